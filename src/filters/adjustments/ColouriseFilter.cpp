/*
 * Implements the Colorize point filter. preparePass wraps the parameters in a pass state, and
 * processTile hands the parameters passParams gives for the item to colouriseKernel. The kernel
 * holds a shared HSL ramp for the hue and saturation and blends each pixel's channels with the
 * ramp entry at its luma by amount. It then moves the result towards white or black by lightness
 * and keeps the source alpha.
 */
#include "filters/adjustments/ColouriseFilter.h"

#include "filters/adjustments/ColourKernelSupport.h"

using namespace ColourKernel;

ColouriseFilter::ColouriseFilter() : PointFilter(tr("Colorize")) {}

MORVANTA_PARAM_SETTER_FLOAT(ColouriseFilter, setHue, m_params.hue, hueChanged)
MORVANTA_PARAM_SETTER_FLOAT(ColouriseFilter, setSaturation, m_params.saturation, saturationChanged)
MORVANTA_PARAM_SETTER_FLOAT(ColouriseFilter, setLightness, m_params.lightness, lightnessChanged)
MORVANTA_PARAM_SETTER_FLOAT(ColouriseFilter, setAmount, m_params.amount, amountChanged)

QString ColouriseFilter::controls() const
{
    return QStringLiteral("FilterDialogs/ColouriseControls.qml");
}

bool ColouriseFilter::supportsMonochrome() const
{
    return false;
}

FilterPassStatePtr ColouriseFilter::preparePass(int)
{
    return makeState(m_params);
}

void ColouriseFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    colouriseKernel(dst, src, item->region, passParams(item, m_params), item);
}

void colouriseKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                     const ColouriseFilter::Params& params, FilterProcess* item)
{
    const std::shared_ptr<const HslRamp> held = hslRamp(params.hue, params.saturation);
    const HslRamp& ramp = *held;
    const float a = clampUnit(params.amount);
    const float lightness = clampZeroNaN(params.lightness, -1.0f, 1.0f);
    const float m = std::abs(lightness) * a;
    // Gives v*(1 - m) + o, where o is m only for positive lightness. For example, lightness 0.5
    // with amount 1 takes 0.2 to 0.6, and -0.5 takes it to 0.1.
    const float o = lightness > 0.0f ? m : 0.0f;
    const __m128 keep = _mm_set1_ps(1.0f - a), take = _mm_set1_ps(a);
    const __m128 scale = _mm_set1_ps(1.0f - m), offset = _mm_set1_ps(o);
    pointWalk(dst, src, region, item, [&](quint32 p, int, int) {
        const int y = lumaOf(red(p), green(p), blue(p));
        __m128 v = _mm_add_ps(_mm_mul_ps(loadLanes(p), keep), _mm_mul_ps(ramp.lanes[y], take));
        v = _mm_add_ps(_mm_mul_ps(v, scale), offset);
        return (storeLanes(v) & 0x00ffffffu) | (p & 0xff000000u);
    });
}
