#pragma once

#include <QQuickItem>

// Hands wheel turns over its area to the document as wheelMoved(x, y, delta): the position in item
// coordinates and the vertical delta (the horizontal one when there is no vertical). The event is
// taken, so items below get none. Declared to documents as "WheelArea". Paints nothing.
class MouseWheelArea : public QQuickItem
{
    Q_OBJECT
public:
    explicit MouseWheelArea(QQuickItem* parent = nullptr);
    ~MouseWheelArea() override;

    // The delta reported for a wheel event: the vertical angle delta, or the horizontal one when the
    // vertical is 0.
    static int wheelDelta(const QWheelEvent* event);

    void wheelEvent(QWheelEvent* event) override;

Q_SIGNALS:
    void wheelMoved(int x, int y, int delta);
};
