/*
 * Recolours the pixels close to a target colour. The setters store into m_params, preparePass
 * snapshots them as the pass state, and processTile hands replaceColourKernel the parameters that
 * passParams gives it. A mouse press on the canvas sets the target from the composite colour under
 * the cursor. The kernel uses the vector row routine when colourVectorRows() allows it and
 * otherwise blends each pixel in SSE lanes. Both paths take the same ramp, distance target and
 * weights.
 */
#include "filters/adjustments/ReplaceColourFilter.h"

#include "filters/FilterComputeHost.h"
#include "filters/adjustments/ColourDistance.h"
#include "filters/adjustments/ColourKernelSupport.h"
#include "filters/adjustments/ColourRows.h"

using namespace ColourKernel;

ReplaceColourFilter::ReplaceColourFilter() : PointFilter(tr("Replace Color")) {}

MORVANTA_PARAM_SETTER(ReplaceColourFilter, setTargetCol, const QColor&, m_params.target, targetColChanged)
MORVANTA_PARAM_SETTER_FLOAT(ReplaceColourFilter, setHue, m_params.hue, hueChanged)
MORVANTA_PARAM_SETTER_FLOAT(ReplaceColourFilter, setSaturation, m_params.saturation, saturationChanged)
MORVANTA_PARAM_SETTER_FLOAT(ReplaceColourFilter, setLightness, m_params.lightness, lightnessChanged)
MORVANTA_PARAM_SETTER_FLOAT(ReplaceColourFilter, setSoftness, m_params.softness, softnessChanged)

QString ReplaceColourFilter::controls() const
{
    return QStringLiteral("FilterDialogs/ReplaceColourControls.qml");
}

int ReplaceColourFilter::cursor() const
{
    return 23;
}

bool ReplaceColourFilter::supportsMonochrome() const
{
    return false;
}

// Without a compute host or a project the press is ignored.
void ReplaceColourFilter::onMousePressed(ImageCanvas*, Project* project, const float position[2], float)
{
    FilterComputeHost* host = filterComputeHost();
    if (!host || !project) return;
    setTargetCol(host->compositeColourAt(project, QPointF(position[0], position[1])));
}

FilterPassStatePtr ReplaceColourFilter::preparePass(int)
{
    return makeState(m_params);
}

void ReplaceColourFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    replaceColourKernel(dst, src, item->region, passParams(item, m_params), item);
}

void replaceColourKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                         const ReplaceColourFilter::Params& params, FilterProcess* item)
{
    const std::shared_ptr<const HslRamp> held = hslRamp(params.hue, params.saturation);
    const HslRamp& ramp = *held;
    // An invalid target colour falls back to black.
    const QColor target = params.target.isValid() ? params.target : QColor(0, 0, 0);
    const ColourDistanceTarget t(target.rgba());
    // The weight of the original is e = min(distance * k, 1), so e is 0 at the target and reaches
    // 1 at a distance of squaredPercent(softness) + 1. For example, if that sum is 10, then k =
    // 0.1, and a distance of 5 gives e = 0.5.
    const float k = 1.0f / (float(squaredPercent(params.softness)) + 1.0f);
    const float lightness = clampZeroNaN(params.lightness, -1.0f, 1.0f);
    // u is how strongly the replaced share moves, and white holds 1 for positive lightness or 0
    // (black) otherwise.
    const float u = std::abs(lightness);
    const __m128 white = _mm_set1_ps(lightness > 0.0f ? 1.0f : 0.0f);
    // The AVX-512 row routine is looked up once, at the first call, and used only while
    // colourVectorRows() is true.
    static const ReplaceColourRowFn vectorRowAvx512 = replaceColourRowAvx512();
    const ReplaceColourRowFn vectorRow = colourVectorRows() ? vectorRowAvx512 : nullptr;
    if (vectorRow) {
        // The row routine gets the same distance target, k, u and white level, with the ramp's
        // lanes as a flat float array.
        const ReplaceColourRowParams p{t.y4, t.u, t.v, t.a, k, u, lightness > 0.0f ? 1.0f : 0.0f,
                                       reinterpret_cast<const float*>(ramp.lanes)};
        rowWalk(dst, src, region, item, [&](const quint32* in, quint32* out, int count, int step, int, int) {
            vectorRow(p, in, out, count, step);
        });
        return;
    }
    pointWalk(dst, src, region, item, [&](quint32 p, int, int) {
        const float e = std::min(float(t.distance(p)) * k, 1.0f);
        // w is the replaced share: e = 0.25 keeps 25 % of the pixel and takes 75 % of the ramp
        // colour for its luma.
        const float w = 1.0f - e;
        const int y = lumaOf(red(p), green(p), blue(p));
        __m128 v = _mm_add_ps(_mm_mul_ps(loadLanes(p), _mm_set1_ps(e)), _mm_mul_ps(ramp.lanes[y], _mm_set1_ps(w)));
        // Only the replaced share moves towards white or black. A pixel far from the target (w =
        // 0) is untouched, while one on the target with lightness 0.5 goes halfway to white.
        const float a = w * u;
        v = _mm_add_ps(_mm_mul_ps(v, _mm_set1_ps(1.0f - a)), _mm_mul_ps(white, _mm_set1_ps(a)));
        // Alpha comes from the source pixel.
        return storeLanes(withAlphaOf(v, p));
    });
}
