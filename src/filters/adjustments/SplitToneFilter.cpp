/*
 * Tones the highlights and the shadows with two full-saturation HSL ramps. The setters fill
 * m_params, preparePass snapshots them, and processTile passes them to splitToneKernel. For each
 * luma the kernel builds six weights once: the keep and tone shares of each ramp, plus the
 * highlight/shadow mix from the balance. Both the vector row path and the per-pixel path read
 * these same weights.
 */
#include "filters/adjustments/SplitToneFilter.h"

#include "filters/adjustments/ColourKernelSupport.h"
#include "filters/adjustments/ColourRows.h"

using namespace ColourKernel;

SplitToneFilter::SplitToneFilter() : PointFilter(tr("Split Tone")) {}

MORVANTA_PARAM_SETTER_FLOAT(SplitToneFilter, setHighlightHue, m_params.highlightHue, highlightHueChanged)
MORVANTA_PARAM_SETTER_FLOAT(SplitToneFilter, setHighlightSat, m_params.highlightSat, highlightSatChanged)
MORVANTA_PARAM_SETTER_FLOAT(SplitToneFilter, setShadowHue, m_params.shadowHue, shadowHueChanged)
MORVANTA_PARAM_SETTER_FLOAT(SplitToneFilter, setShadowSat, m_params.shadowSat, shadowSatChanged)
MORVANTA_PARAM_SETTER_FLOAT(SplitToneFilter, setBalance, m_params.balance, balanceChanged)

QString SplitToneFilter::controls() const
{
    return QStringLiteral("FilterDialogs/SplitToneControls.qml");
}

bool SplitToneFilter::supportsMonochrome() const
{
    return false;
}

FilterPassStatePtr SplitToneFilter::preparePass(int)
{
    return makeState(m_params);
}

void SplitToneFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    splitToneKernel(dst, src, item->region, passParams(item, m_params), item);
}

void splitToneKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                     const SplitToneFilter::Params& params, FilterProcess* item)
{
    // Both held: making the second may put it in the first one's place in the thread's few.
    const std::shared_ptr<const HslRamp> heldHighlight = hslRamp(params.highlightHue, 1.0f);
    const std::shared_ptr<const HslRamp> heldShadow = hslRamp(params.shadowHue, 1.0f);
    const HslRamp& highlight = *heldHighlight;
    const HslRamp& shadow = *heldShadow;
    const float hs = clampUnit(params.highlightSat), ss = clampUnit(params.shadowSat);
    // A NaN balance becomes 0.5. The clamp keeps q finite: m = 0.5 gives q = 0 and m = 0.25 gives
    // q = 2.
    const float m = clampF(std::isnan(params.balance) ? 0.5f : params.balance, 0.01f, 0.99f);
    const double q = 1.0 / double(m) - 2.0;
    // The weights depend on the luma alone: worked out once per level, as lanes.
    struct Weights
    {
        __m128 keepHighlight, highlight, keepShadow, shadow, o, notO;
    };
    // There are 256 weight sets, one for each luma, each holding six SSE lanes.
    std::unique_ptr<Weights[]> weights(new Weights[256]);
    for (int y = 0; y < 256; ++y) {
        const float k = float(y) * inv255;
        // o is the highlight share and is 0 at black and 1 at white. With q = 0 it equals k. With
        // q = 2, k = 0.5 gives 0.5 / (0.5 * 2 + 1) = 0.25, which shifts the mid-tones towards the
        // shadow tone.
        const float o = float(double(k) / ((1.0 - double(k)) * q + 1.0));
        // The highlight tone strengthens with luma and the shadow tone with its inverse, each
        // scaled by its saturation.
        const float wh = k * hs, ws = (1.0f - k) * ss;
        weights[size_t(y)] = {_mm_set1_ps(1.0f - wh), _mm_set1_ps(wh), _mm_set1_ps(1.0f - ws), _mm_set1_ps(ws),
                              _mm_set1_ps(o), _mm_set1_ps(1.0f - o)};
    }
    static const SplitToneRowFn vectorRowAvx512 = splitToneRowAvx512();
    if (const SplitToneRowFn vectorRow = colourVectorRows() ? vectorRowAvx512 : nullptr) {
        // The same weights, one array each.
        std::unique_ptr<float[]> columns(new float[6 * 256]);
        SplitToneRowParams p{{}, reinterpret_cast<const float*>(highlight.lanes),
                             reinterpret_cast<const float*>(shadow.lanes)};
        // The tables go in the order keepHighlight, highlight, keepShadow, shadow, o, notO; each
        // value is lane 0 of its broadcast vector.
        for (int i = 0; i < 6; ++i) {
            float* c = columns.get() + i * 256;
            for (int y = 0; y < 256; ++y) {
                const Weights& w = weights[size_t(y)];
                const __m128 v = i == 0 ? w.keepHighlight : i == 1 ? w.highlight : i == 2 ? w.keepShadow
                                                         : i == 3 ? w.shadow : i == 4 ? w.o : w.notO;
                c[y] = _mm_cvtss_f32(v);
            }
            p.weights[i] = c;
        }
        rowWalk(dst, src, region, item, [&](const quint32* in, quint32* out, int count, int step, int, int) {
            vectorRow(p, in, out, count, step);
        });
        return;
    }
    pointWalk(dst, src, region, item, [&](quint32 p, int, int) {
        const int y = lumaOf(red(p), green(p), blue(p));
        const Weights& w = weights[size_t(y)];
        const __m128 lanes = loadLanes(p);
        // Each tone mixes the pixel with its ramp colour for this luma, and o then blends the two
        // results.
        const __m128 hl = _mm_add_ps(_mm_mul_ps(w.keepHighlight, lanes), _mm_mul_ps(w.highlight, highlight.lanes[y]));
        const __m128 sh = _mm_add_ps(_mm_mul_ps(w.keepShadow, lanes), _mm_mul_ps(w.shadow, shadow.lanes[y]));
        const __m128 v = _mm_add_ps(_mm_mul_ps(hl, w.o), _mm_mul_ps(sh, w.notO));
        // Alpha comes from the source pixel.
        return storeLanes(withAlphaOf(v, p));
    });
}
