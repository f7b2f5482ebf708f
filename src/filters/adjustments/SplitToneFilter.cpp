#include "filters/adjustments/SplitToneFilter.h"

#include "filters/adjustments/ColourKernelSupport.h"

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
    const HslRamp highlight(params.highlightHue, 1.0f);
    const HslRamp shadow(params.shadowHue, 1.0f);
    const float hs = clampUnit(params.highlightSat), ss = clampUnit(params.shadowSat);
    const float m = clampF(std::isnan(params.balance) ? 0.5f : params.balance, 0.01f, 0.99f);
    const double q = 1.0 / double(m) - 2.0;
    pointWalk(dst, src, region, item, [&](quint32 p, int, int) {
        const int y = lumaOf(red(p), green(p), blue(p));
        const float k = float(y) * inv255;
        const __m128 lanes = loadLanes(p);
        const float o = float(double(k) / ((1.0 - double(k)) * q + 1.0));
        const float wh = k * hs, ws = (1.0f - k) * ss;
        const __m128 hl = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(1.0f - wh), lanes),
                                     _mm_mul_ps(_mm_set1_ps(wh), highlight.lanes[y]));
        const __m128 sh = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(1.0f - ws), lanes),
                                     _mm_mul_ps(_mm_set1_ps(ws), shadow.lanes[y]));
        const __m128 v = _mm_add_ps(_mm_mul_ps(hl, _mm_set1_ps(o)), _mm_mul_ps(sh, _mm_set1_ps(1.0f - o)));
        return storeLanes(withAlphaOf(v, p));
    });
}
