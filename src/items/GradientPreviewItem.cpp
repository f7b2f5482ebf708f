/*
 * Keeps a one-pixel-high premultiplied image of the gradient, sampled across the item's width, and
 * draws it stretched over a tiled checkerboard. setGradient and redraw only mark the image stale
 * and schedule a paint; paint rebuilds it through updateStrip.
 */
#include "items/GradientPreviewItem.h"

#include "imaging/Gradient.h"

#include <QPainter>

namespace {
// Loaded on first use; if the resource cannot be loaded it stays null, loading is tried again on
// each call, and paint skips it.
const QPixmap& checkerboard()
{
    static QPixmap pixmap;
    if (pixmap.isNull()) pixmap = QPixmap(QStringLiteral(":/UI/Images/AlphaGrid.png"));
    return pixmap;
}
} // namespace

GradientPreviewItem::GradientPreviewItem(QQuickItem* parent)
    : QQuickPaintedItem(parent), m_strip(100, 1, QImage::Format_ARGB32_Premultiplied)
{
    setFlag(QQuickItem::ItemHasContents, true);
    m_strip.fill(0);
}

GradientPreviewItem::~GradientPreviewItem() = default;

void GradientPreviewItem::setGradient(Gradient* gradient)
{
    if (gradient == m_gradient) return;
    if (m_gradient) disconnect(m_gradient, &Gradient::gradientChanged, this, &GradientPreviewItem::redraw);
    m_gradient = gradient;
    m_valid = false;
    if (m_gradient) connect(m_gradient, &Gradient::gradientChanged, this, &GradientPreviewItem::redraw);
    Q_EMIT gradientChanged();
    update();
}

void GradientPreviewItem::redraw()
{
    m_valid = false;
    update();
}

bool GradientPreviewItem::updateStrip(int width)
{
    if (!m_gradient || width < 2) return false;
    if (m_valid && m_strip.width() == width) return true;
    m_strip = QImage(width, 1, QImage::Format_ARGB32_Premultiplied);
    m_strip.fill(0);
    auto* line = reinterpret_cast<quint32*>(m_strip.scanLine(0));
    for (int i = 0; i < width; ++i) {
        // The ends sample exactly 0 and 1; at width 100, pixel i samples i / 99.
        const QColor c = m_gradient->evaluate(float(i) / float(width - 1));
        const quint32 a = quint32(c.alpha());
        // Premultiplies each colour by alpha: alpha 128 with red 255 stores red 128 * 255 / 255 =
        // 128.
        line[i] = (a << 24) | ((a * quint32(c.red()) / 255) << 16) | ((a * quint32(c.green()) / 255) << 8) |
                  (a * quint32(c.blue()) / 255);
    }
    m_valid = true;
    return true;
}

void GradientPreviewItem::paint(QPainter* painter)
{
    const int w = int(width());
    const int h = int(height());
    if (w <= 0 || h <= 0) return;
    const QRectF area(0, 0, w, h);
    if (!checkerboard().isNull()) painter->drawTiledPixmap(area, checkerboard());
    // The one-row strip is stretched to the full item height.
    if (updateStrip(w)) painter->drawImage(area, m_strip);
}
