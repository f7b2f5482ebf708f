/*
 * Builds a 256-entry grey ramp from threshold and softness, and maps each pixel's luma through it
 * to a grey with its alpha kept. preparePass snapshots the ramp, preBlur and the adjustment-layer
 * flag into a pass state, so processTile only reads that state and never the live properties. Each
 * setter emits its own signal and then parameterChanged, and does so only when the value differs.
 */
#include "filters/adjustments/ThresholdFilter.h"

#include "filters/BlurFilter.h"
#include "filters/adjustments/PointKernel.h"

namespace {

class ThresholdPassState : public FilterPassState
{
public:
    ThresholdPassState(const ThresholdRamp& r, float blur, bool adjustment)
        : ramp(r), preBlur(blur), isAdjustmentLayer(adjustment)
    {
    }
    const ThresholdRamp ramp;
    const float preBlur;
    const bool isAdjustmentLayer;
};

} // namespace

ThresholdFilter::ThresholdFilter() : PointFilter(tr("Threshold")) {}

void ThresholdFilter::setThreshold(int v)
{
    if (v == m_threshold) return;
    m_threshold = v;
    Q_EMIT thresholdChanged();
    Q_EMIT parameterChanged();
}

void ThresholdFilter::setSoftness(float v)
{
    // Written as "neither below nor above" so that an equal value returns early; a NaN also
    // compares neither way, so a NaN never gets stored.
    if (!(v < m_softness || v > m_softness)) return;
    m_softness = v;
    Q_EMIT softnessChanged();
    Q_EMIT parameterChanged();
}

void ThresholdFilter::setPreBlur(float v)
{
    if (!(v < m_preBlur || v > m_preBlur)) return;
    m_preBlur = v;
    Q_EMIT preBlurChanged();
    Q_EMIT parameterChanged();
}

QString ThresholdFilter::controls() const
{
    return QStringLiteral("FilterDialogs/ThresholdControls.qml");
}

// Example: threshold 128 with softness 0 gives u 0, low 128 and high 129, a hard step from 0 to
// 255. Softness 0.5 gives u 64, low 64 and high 193; luma 128 then has x ≈ 0.496, s ≈ 0.494 and
// grey 126.
ThresholdRamp thresholdRamp(int threshold, float softness)
{
    // Wide enough that any threshold reaches both ends, small enough that nothing overflows.
    const int u = PointKernel::truncClamp(128.0 * double(softness), -4096, 4096);
    const qint64 t = threshold;
    const int low = int(std::clamp<qint64>(t - u, 0, 254));
    const int high = int(std::clamp<qint64>(t + u + 1, 1, 255));
    const double inv = 1.0 / double(high - low);
    ThresholdRamp ramp{};
    for (int l = 0; l < 256; ++l) {
        int v;
        if (l <= low) {
            v = 0;
        } else if (l >= high) {
            v = 255;
        } else {
            const double x = double(l - low) * inv;
            const double s = x * x * (3.0 - 2.0 * x);
            v = int(float(s) * 255.0f);
        }
        ramp.level[l] = quint8(v);
    }
    return ramp;
}

FilterPassStatePtr ThresholdFilter::preparePass(int)
{
    return std::make_shared<ThresholdPassState>(thresholdRamp(m_threshold, m_softness), m_preBlur,
                                                isAdjustmentLayer());
}

void ThresholdFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    const auto* state = item->state<ThresholdPassState>();
    // Without a pass state the tile is left untouched.
    if (!state) return;
    const ImageSurface* input = src;
    if (!state->isAdjustmentLayer) {
        // A radius the tent blur treats as the identity needs no blur pass.
        const int s = item->region.effectiveStep();
        if (tentBlurRadius(state->preBlur, s) / s > 1) {
            // canvasBounds is inclusive, so its right and bottom plus one give the canvas size as
            // measured from the origin.
            const QSize canvas(item->canvasBounds.right() + 1, item->canvasBounds.bottom() + 1);
            tentBlur(dst, src, item->region, state->preBlur, state->preBlur, canvas, item);
            // Returning here avoids thresholding a blur that was stopped partway.
            if (item->stopRequested()) return;
            // The ramp then reads dst and writes it in place; every pixel reads only its own
            // input, so this is sound.
            input = dst;
        }
    }
    const quint8* level = state->ramp.level;
    PointKernel::forEachRow(dst, input, item, [level](const quint32* in, quint32* out, int count, int step, int, int) {
        for (int i = 0; i < count; ++i) {
            const ptrdiff_t k = ptrdiff_t(i) * step;
            const quint32 p = in[k];
            const quint32 v = level[PointKernel::luma(int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff))];
            out[k] = (p & 0xff000000u) | (v << 16) | (v << 8) | v;
        }
    });
}
