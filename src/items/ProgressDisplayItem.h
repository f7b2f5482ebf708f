#pragma once

#include <QPixmap>
#include <QQuickPaintedItem>

// The progress ring of long filter computations: a grey disc, a white arc running clockwise from the
// top with the fraction done and the percentage, under the ring picture. Drawn for a 128 x 128 item.
// Declared to documents as "ProgressRing". GUI thread only.
class ProgressDisplayItem : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(float progress READ progress WRITE setProgress NOTIFY progressChanged)
public:
    explicit ProgressDisplayItem(QQuickItem* parent = nullptr);
    ~ProgressDisplayItem() override;

    float progress() const { return m_progress; }
    void setProgress(float progress);
    // The text shown for a progress (empty when negative or not a number).
    static QString progressText(float progress);
    // The arc's span in sixteenths of a degree (negative is clockwise); 0 for a value that is not a
    // number.
    static int spanAngle(float progress);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void progressChanged();

private:
    float m_progress = 0.0f;
    QPixmap m_ring;
};
