#include "effects/BoostDetailFilter.h"

#include "effects/DetailRows.h"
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
    const DetailRowKernels& k = detailRowKernels();
    const float gain = 1.0f + boost;
    const int s = w.step;
    const int count = w.x1 < w.x0 ? 0 : (w.x1 - w.x0) / s + 1;
    for (int y = w.y0; y <= w.y1; y += s) {
        if (!item->nextRow()) return;
        if (count == 0) continue;
        quint32* line = dst->scanLine(y);
        uint32_t* sv = detailRowBuffer(0, count);
        uint32_t* qv = detailRowBuffer(1, count);
        for (int i = 0, x = w.x0; i < count; ++i, x += s) {
            sv[i] = samplePixel(src, x, y, W, H);
            qv[i] = line[x - dst->x];
        }
        k.boostRow(sv, qv, count, gain, qv);
        for (int i = 0, x = w.x0; i < count; ++i, x += s)
            line[x - dst->x] = qv[i];
    }
}
