/*
 * Implements Despeckle. preparePass captures the threshold in a DespecklePassState. processTile
 * walks the tile's region and writes despecklePixel for each sampled pixel, reading the neighbours
 * from src. A pixel is kept unless every non-transparent neighbour differs from it in luminance by
 * at least the limit. Otherwise it becomes the alpha-weighted mean of those neighbours.
 */
#include "effects/DespeckleFilter.h"

#include "effects/EffectPixels.h"
#include "filters/FilterProcess.h"

#include <cmath>
#include <cstdlib>

using namespace EffectPixels;

DespeckleFilter::DespeckleFilter() : AreaFilter(tr("Despeckle"))
{
    setThreshold(50);
}

void DespeckleFilter::setThreshold(int value)
{
    // An integer comparison, so the signals are sent only on a real change.
    if (value == m_threshold) return;
    m_threshold = value;
    Q_EMIT thresholdChanged();
    Q_EMIT parameterChanged();
}

QRect DespeckleFilter::inputRect(const QRect& rect)
{
    // The rect is not grown, because neighbours outside it come from src->pixel and its edge rule.
    return rect;
}

QString DespeckleFilter::controls() const
{
    return QStringLiteral("FilterDialogs/DespeckleControls.qml");
}

FilterPassStatePtr DespeckleFilter::preparePass(int)
{
    return std::make_shared<DespecklePassState>(m_threshold);
}

quint32 despecklePixel(const ImageSurface* src, int x, int y, int threshold)
{
    const quint32 p = src->pixel(x, y);
    const int l = luma(p);
    // 64-bit so that a hostile threshold cannot overflow.
    const qint64 limit = 105 - qint64(threshold);
    float sum[4] = {0, 0, 0, 0};
    int counted = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            // The surface's own edge rule: beyond the layer its outside colour (transparent, so
            // skipped), not the edge pixel repeated, which would keep every border speckle.
            const quint32 q = src->pixel(x + dx, y + dy);
            if (alpha(q) == 0) continue;
            // A single close neighbour is enough to keep the pixel unchanged.
            if (std::abs(l - luma(q)) < limit) return p;
            const float a = float(alpha(q)) / 255.0f;
            sum[0] += float(red(q)) / 255.0f * a;
            sum[1] += float(green(q)) / 255.0f * a;
            sum[2] += float(blue(q)) / 255.0f * a;
            sum[3] += a;
            ++counted;
        }
    // When all eight neighbours are transparent, the pixel is kept.
    if (counted == 0) return p;
    // a is the mean alpha. Each channel is the premultiplied sum divided by count and then by a.
    // For example, red 255 at alpha 255 plus red 0 at alpha 85 gives alpha 170 and red 191.
    const float a = sum[3] / float(counted);
    auto channel = [&](float v) {
        const float c = a > 0.0f ? v / float(counted) / a : 0.0f;
        return int(std::nearbyint(std::clamp(c * 255.0f, 0.0f, 255.0f)));
    };
    return pack(int(std::nearbyint(std::clamp(a * 255.0f, 0.0f, 255.0f))), channel(sum[0]), channel(sum[1]),
                channel(sum[2]));
}

void DespeckleFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    int threshold = m_threshold;
    if (const auto* state = dynamic_cast<const DespecklePassState*>(item->passState.get()))
        threshold = state->threshold;
    const RegionWalk w = regionWalk(item->region, dst->rect());
    // The sampled rows are registered for progress before the walk starts.
    item->beginRows(w.rows);
    for (int y = w.y0; y <= w.y1; y += w.step) {
        if (!item->nextRow()) return;
        quint32* line = dst->scanLine(y);
        for (int x = w.x0; x <= w.x1; x += w.step)
            line[x - dst->x] = despecklePixel(src, x, y, threshold);
    }
}
