#include "effects/BoostDetailFilter.h"

#include "effects/EffectPixels.h"
#include "filters/FilterProcess.h"

using namespace EffectPixels;

BoostDetailFilter::BoostDetailFilter()
{
    setName(QStringLiteral("Boost Detail"));
    setRadius(8.0f);
    setThreshold(0.4f);
}

void BoostDetailFilter::setBoost(float value)
{
    if (!(value < m_boost || value > m_boost)) return;
    m_boost = value;
    Q_EMIT boostChanged();
    Q_EMIT parameterChanged();
}

QString BoostDetailFilter::controls() const
{
    return QStringLiteral("FilterDialogs/BoostDetailControls.qml");
}

FilterPassStatePtr BoostDetailFilter::preparePass(int)
{
    return std::make_shared<SurfaceBlurPassState>(radius(), threshold(), m_boost);
}

quint32 boostDetailPixel(quint32 s, quint32 b, float boost)
{
    const int ls = lumaQuarter(s), lb = lumaQuarter(b);
    const float v = float(ls - lb) * (1.0f + boost) + float(lb);
    const int y = clampByte(truncClamped(double(v), -(1 << 20), 1 << 20) >> 2);
    return recombine(y, s);
}

void BoostDetailFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    if (!surfaceBlur(dst, src, item)) return;
    float boost = m_boost;
    if (const auto* state = dynamic_cast<const SurfaceBlurPassState*>(item->passState.get()))
        boost = state->boost;
    const int W = item->canvasBounds.right() + 1, H = item->canvasBounds.bottom() + 1;
    const RegionWalk w = regionWalk(item->region, dst->rect());
    item->rowsTotal.fetch_add(w.rows, std::memory_order_relaxed);
    for (int y = w.y0; y <= w.y1; y += w.step) {
        if (!item->nextRow()) return;
        quint32* line = dst->scanLine(y);
        for (int x = w.x0; x <= w.x1; x += w.step) {
            quint32& p = line[x - dst->x];
            p = boostDetailPixel(samplePixel(src, x, y, W, H), p, boost);
        }
    }
}
