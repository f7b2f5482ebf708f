/*
 * Moves each pixel vertically by a fixed-seed simplex noise field and resamples it bilinearly on
 * premultiplied colour. preparePass clamps the parameters into a WavePassState shared by the
 * tiles, and processTile builds one when the pass has none. Each stepped row goes either through a
 * vector row kernel, AVX-512 preferred over AVX2, or through the portable sampler pixel by pixel.
 * Pixels that the vector kernel flags in fallback are recomputed with the portable sampler.
 */
#include "effects/WaveFilter.h"

#include "effects/EffectMath.h"
#include "effects/SimplexNoise.h"
#include "effects/WaveRows.h"
#include "filters/FilterProcess.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {
class WavePassState : public FilterPassState
{
public:
    WavePassState(float a, float f, float v) : amplitude(a), frequency(f), variation(v), noise(WaveFilter::noiseSeed)
    {
    }
    const float amplitude;
    const float frequency;
    const float variation;
    const SimplexNoise noise;
};

float saneAmplitude(float v)
{
    // NaN reads as the default; other values are clamped to the range given, here 0..200.
    return EffectMath::sane(v, 20.0f, 0.0f, 200.0f);
}
float saneFrequency(float v)
{
    return EffectMath::sane(v, 100.0f, 0.01f, 1e9f);
}
float saneVariation(float v)
{
    return EffectMath::sane(v, 1.0f, -1000.0f, 1000.0f);
}
} // namespace

WaveFilter::WaveFilter() : AreaFilter(tr("Wave")) {}

void WaveFilter::setAmplitude(float value)
{
    // Equal values emit nothing.
    if (!EffectMath::storeChanged(m_amplitude, value)) return;
    Q_EMIT amplitudeChanged();
    Q_EMIT parameterChanged();
}

void WaveFilter::setFrequency(float value)
{
    if (!EffectMath::storeChanged(m_frequency, value)) return;
    Q_EMIT frequencyChanged();
    Q_EMIT parameterChanged();
}

void WaveFilter::setVariation(float value)
{
    if (!EffectMath::storeChanged(m_variation, value)) return;
    Q_EMIT variationChanged();
    Q_EMIT parameterChanged();
}

QRect WaveFilter::inputRect(const QRect& rect)
{
    // No pixel moves farther than the amplitude, so the input rectangle grows by its ceiling: 12.3
    // gives 13.
    const int g = int(std::ceil(saneAmplitude(m_amplitude)));
    return rect.adjusted(-g, -g, g, g);
}

QString WaveFilter::controls() const
{
    return QStringLiteral("FilterDialogs/WaveControls.qml");
}

FilterPassStatePtr WaveFilter::preparePass(int)
{
    return std::make_shared<WavePassState>(saneAmplitude(m_amplitude), saneFrequency(m_frequency),
                                           saneVariation(m_variation));
}

void WaveFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    std::shared_ptr<const WavePassState> local;
    const auto* state = dynamic_cast<const WavePassState*>(item->passState.get());
    if (!state) {
        local = std::static_pointer_cast<const WavePassState>(preparePass(0));
        state = local.get();
    }
    const int step = item->region.effectiveStep();
    const QRect a = StepRect::alignToStep(item->region.alignToStep() & dst->rect(), step);
    // Rows are announced before the empty check, so an empty tile still starts its row count.
    item->beginRows(item->rowSteps());
    if (a.isEmpty()) return;
    const QSize canvas = EffectMath::canvasSize(item);
    const float f = state->frequency, v = state->variation;
    // The bilinear sample at a whole x: its step along x keeps the left pixels as they are (p 1 + q 0 is
    // p for the finite, non-negative premultiplied channels), so only the step along y between two rows
    // of column x remains.
    auto portable = [&](int x, int y) {
        // Noise coordinates are x / f and y × v / f; with f 100, x = 250 samples at 2.5.
        const float n = state->noise.sample(float(x) / f, float(y) * v / f);
        float yy = float(y) + n * state->amplitude;
        // NaN becomes 0, and the clamp keeps int(fy) in range.
        if (!(yy == yy)) yy = 0.0f;
        yy = std::clamp(yy, -1e8f, 1e8f);
        const float fy = std::floor(yy);
        const int iy = int(fy);
        const EffectMath::PremulF upper =
            EffectMath::premultiply(AreaFilter::samplePixel(src, x, iy, canvas.width(), canvas.height()));
        const EffectMath::PremulF lower =
            EffectMath::premultiply(AreaFilter::samplePixel(src, x, iy + 1, canvas.width(), canvas.height()));
        // Example: yy 10.25 blends rows 10 and 11 with weight 0.25 toward row 11.
        return EffectMath::unpremultiply(EffectMath::lerp(upper, lower, yy - fy));
    };
    // Chosen once per process; null when neither kernel is available.
    static const WaveRowKernel vector = [] {
        const WaveRowKernel wide = avx512WaveRow();
        return wide ? wide : avx2WaveRow();
    }();
    // Stepped columns in a: left 3, right 10 and step 2 give 7 / 2 + 1 = 4 (3, 5, 7, 9).
    const int count = (a.right() - a.left()) / step + 1;
    // The vector path runs only when the wrap mode is not 1 and the source is non-empty.
    if (vector && src->wrapMode() != 1 && src->width() > 0 && src->height() > 0) {
        std::vector<quint32> out(static_cast<size_t>(count));
        std::vector<unsigned char> fallback(static_cast<size_t>(count));
        WaveRow row{&state->noise, state->amplitude, f, v, count, a.left(), step, 0,
                    src->constBits(), src->width(), src->height(), src->x, src->y, 8 * step};
        for (int y = a.top(); y <= a.bottom(); y += step) {
            // Stops the tile when nextRow returns false.
            if (!item->nextRow()) return;
            row.y = y;
            vector(row, out.data(), fallback.data());
            quint32* line = dst->scanLine(y) + (a.left() - dst->x);
            for (int k = 0; k < count; ++k)
                line[ptrdiff_t(k) * step] = fallback[size_t(k)] ? portable(a.left() + k * step, y) : out[size_t(k)];
        }
        return;
    }
    for (int y = a.top(); y <= a.bottom(); y += step) {
        if (!item->nextRow()) return;
        quint32* line = dst->scanLine(y);
        for (int x = a.left(); x <= a.right(); x += step)
            line[x - dst->x] = portable(x, y);
    }
}
