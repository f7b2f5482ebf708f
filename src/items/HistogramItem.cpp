/*
 * Draws per-channel counts as a 512 x 200 bar image that is scaled onto the item over a light
 * grid. Each paint copies the four 256-entry tables and their ceilings under the histogram's lock.
 * It then smooths the counts into bar tops, fills the bars of the selected channels and outlines
 * them. Change notifications arrive queued and only schedule that repaint.
 */
#include "items/HistogramItem.h"

#include "document/Histogram.h"

#include <QMutexLocker>
#include <QPainter>
#include <QPolygon>

#include <algorithm>

HistogramItem::HistogramItem(QQuickItem* parent)
    : QQuickPaintedItem(parent), m_bars(512, 200, QImage::Format_ARGB32_Premultiplied)
{
    setFlag(ItemHasContents, true);
    m_bars.fill(Qt::transparent);
}

HistogramItem::~HistogramItem() = default;

void HistogramItem::setChannelsDisplay(ChannelsDisplay channels)
{
    // An unchanged value emits nothing and causes no repaint.
    if (int(channels) == m_channels) return;
    m_channels = int(channels);
    Q_EMIT channelsDisplayChanged();
    update();
}

void HistogramItem::setHistogram(Histogram* histogram)
{
    if (histogram == m_histogram) return;
    if (m_histogram) disconnect(m_histogram, &Histogram::histogramChanged, this, &HistogramItem::redraw);
    m_histogram = histogram;
    // Render threads announce new counts; the repaint belongs on the GUI thread.
    if (histogram)
        connect(histogram, &Histogram::histogramChanged, this, &HistogramItem::redraw, Qt::QueuedConnection);
    Q_EMIT histogramChanged();
    update();
}

void HistogramItem::redraw()
{
    update();
}

HistogramItem::Tables HistogramItem::copyTables(const Histogram* h)
{
    Tables t;
    if (!h) return t;
    // The lock is held only while copying, so building and painting the bars do not block writers.
    QMutexLocker locker(&h->lock());
    std::copy(h->red, h->red + 256, t.counts[0].begin());
    std::copy(h->green, h->green + 256, t.counts[1].begin());
    std::copy(h->blue, h->blue + 256, t.counts[2].begin());
    std::copy(h->luma, h->luma + 256, t.counts[3].begin());
    // Ceilings are in the same order as counts: red, green, blue, luma.
    t.ceilings = {h->redCeiling, h->greenCeiling, h->blueCeiling, h->lumaCeiling};
    return t;
}

std::array<int, 256> HistogramItem::barTops(const Tables& tables, int channel, int channels)
{
    // The scale comes from the luma ceiling only when channels equals Luminance exactly; otherwise
    // it comes from the largest colour ceiling.
    const int c = channels == Luminance
                      ? tables.ceilings[3]
                      : std::max({tables.ceilings[0], tables.ceilings[1], tables.ceilings[2]});
    // k maps the ceiling to 50 and never enlarges: ceiling 200 gives 0.25, ceiling 30 gives 1, and
    // ceiling 0 gives 1.
    const float k = c != 0 ? std::min(50.0f / float(c), 1.0f) : 1.0f;
    const std::array<int, 256>& h = tables.counts[channel];
    std::array<int, 256> tops{};
    for (int i = 0; i < 256; ++i) {
        // Summed in 64 bits: counts of a large image would overflow the weighted int sum.
        const qint64 s =
            (5 * qint64(h[std::max(i - 1, 0)]) + 6 * qint64(h[i]) + 5 * qint64(h[std::min(i + 1, 255)])) / 16;
        // A count at the ceiling scales to 50 and gives top 100, half way down; a zero count gives
        // 200, the bottom edge.
        const float top = 2.0f * (100.0f - float(s) * k);
        // Far above the picture the top is simply the top edge (keeps the float-to-int in range).
        tops[i] = int(std::max(top, -1.0f));
    }
    return tops;
}

QImage HistogramItem::renderBars(const Tables& tables, int channels)
{
    QImage image(512, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    std::array<std::array<int, 256>, 4> tops;
    for (int ch = 0; ch < 4; ++ch)
        tops[ch] = barTops(tables, ch, channels);
    // The one-pixel vertical bars are filled directly: column 2i from y(i) and column 2i + 1 from
    // y(i + 1) down to the bottom, colours added channel by channel (saturating, as the additive
    // composition mode does), luminance drawn over them.
    const auto bars = [&](int ch, QRgb colour, bool add) {
        const std::array<int, 256>& y = tops[ch];
        for (int column = 0; column < 512; ++column) {
            const int i = column >> 1;
            // An odd column takes the next bin's top, and each top is clamped to the image's
            // 0..200 rows.
            const int top = std::clamp((column & 1) ? y[std::min(i + 1, 255)] : y[i], 0, 200);
            for (int row = top; row < 200; ++row) {
                QRgb& px = reinterpret_cast<QRgb*>(image.scanLine(row))[column];
                px = add ? qRgba(std::min(qRed(px) + qRed(colour), 255),
                                 std::min(qGreen(px) + qGreen(colour), 255),
                                 std::min(qBlue(px) + qBlue(colour), 255), std::min(qAlpha(px) + 255, 255))
                         : colour;
            }
        }
    };
    const QRgb pens[3] = {qRgb(176, 17, 17), qRgb(24, 168, 24), qRgb(41, 56, 200)};
    // Bits 0, 1 and 2 of channels select the red, green and blue bars.
    for (int ch = 0; ch < 3; ++ch)
        if (channels & (1 << ch)) bars(ch, pens[ch], true);
    // Luminance bars overwrite the colour bars beneath them instead of adding to them.
    if (channels & Luminance) bars(3, qRgb(180, 180, 180), false);
    QPainter p(&image);
    p.setBrush(Qt::NoBrush);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QColor(20, 20, 20, 80));
    // One outline per channel whose bit is set, through the tops at the even columns.
    for (int ch = 0; ch < 4; ++ch) {
        if (!(channels & (1 << ch))) continue;
        QPolygon line(256);
        for (int i = 0; i < 256; ++i)
            line[i] = QPoint(2 * i, tops[ch][i]);
        p.drawPolyline(line);
    }
    return image;
}

void HistogramItem::paint(QPainter* painter)
{
    const int w = int(width()), h = int(height());
    if (w <= 0 || h <= 0) return;
    // Grid lines at halves and quarters come first, then fainter ones at eighths.
    painter->fillRect(QRect(QPoint(0, 0), QPoint(w - 1, h - 1)), QColor(50, 50, 50));
    painter->setPen(QColor(20, 20, 20, 60));
    painter->drawLine(0, h / 2, w, h / 2);
    for (int n : {64, 128, 192})
        painter->drawLine(n * w / 256, 0, n * w / 256, h);
    painter->setPen(QColor(20, 20, 20, 20));
    painter->drawLine(0, h / 4, w, h / 4);
    painter->drawLine(0, 3 * h / 4, w, 3 * h / 4);
    for (int n : {32, 96, 160, 224})
        painter->drawLine(n * w / 256, 0, n * w / 256, h);
    if (m_histogram) {
        // Rebuilt from a fresh copy at every paint.
        m_bars = renderBars(copyTables(m_histogram), m_channels);
    } else {
        m_bars.fill(Qt::transparent);
    }
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The 512 x 200 image is stretched to the item's size.
    painter->drawImage(QRectF(0, 0, w, h), m_bars);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
}
