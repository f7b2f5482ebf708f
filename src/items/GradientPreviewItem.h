#pragma once

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QQuickPaintedItem>

class Gradient;

// Paints a gradient as a horizontal strip over the transparency checkerboard. The one-pixel-high
// strip is rebuilt lazily at the next paint after the gradient changes, after redraw() or when the
// item's width changes. Without a gradient, or at a width below two pixels, only the checkerboard is
// drawn. GUI thread only.
class GradientPreviewItem : public QQuickPaintedItem
{
    Q_OBJECT
    Q_MOC_INCLUDE("imaging/Gradient.h")
    Q_PROPERTY(Gradient* gradient READ gradient WRITE setGradient NOTIFY gradientChanged)
public:
    explicit GradientPreviewItem(QQuickItem* parent = nullptr);
    ~GradientPreviewItem() override;

    Gradient* gradient() const { return m_gradient; }
    void setGradient(Gradient* gradient);
    bool isValid() const { return m_valid; }
    // The premultiplied strip of the last paint (100 x 1 and empty before the first).
    const QImage& strip() const { return m_strip; }

    void paint(QPainter* painter) override;
    // Rebuilds the strip for a width when it is not valid or its width differs; false when the
    // item draws no strip (no gradient, or a width below two pixels).
    bool updateStrip(int width);

public Q_SLOTS:
    void redraw();

Q_SIGNALS:
    void gradientChanged();

private:
    QPointer<Gradient> m_gradient;
    QImage m_strip;
    bool m_valid = false;
};
