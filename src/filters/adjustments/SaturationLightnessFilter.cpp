/*
 * Adds a hue rotation and a lightness blend to the limited chroma gain of Vibrance. The setters
 * fill m_params, preparePass snapshots them, and processTile hands them to
 * saturationLightnessKernel. The kernel applies the gain, then the rotation, and then the
 * lightness, either through the vector row routine or pixel by pixel. HueRotation turns the angle
 * into fixed-point cos and sin for both paths.
 */
#include "filters/adjustments/SaturationLightnessFilter.h"

#include "filters/adjustments/ColourKernelSupport.h"
#include "filters/adjustments/ColourRows.h"
#include "filters/adjustments/SaturationFilter.h"

using namespace ColourKernel;

SaturationLightnessFilter::SaturationLightnessFilter() : PointFilter(tr("Hue/Saturation")) {}

MORVANTA_PARAM_SETTER_FLOAT(SaturationLightnessFilter, setHueShift, m_params.hueShift, hueShiftChanged)
MORVANTA_PARAM_SETTER_FLOAT(SaturationLightnessFilter, setSaturation, m_params.saturation, saturationChanged)
MORVANTA_PARAM_SETTER_FLOAT(SaturationLightnessFilter, setLightness, m_params.lightness, lightnessChanged)

QString SaturationLightnessFilter::controls() const
{
    return QStringLiteral("FilterDialogs/SaturationLightnessControls.qml");
}

bool SaturationLightnessFilter::supportsMonochrome() const
{
    return false;
}

FilterPassStatePtr SaturationLightnessFilter::preparePass(int)
{
    return makeState(m_params);
}

void SaturationLightnessFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    saturationLightnessKernel(dst, src, item->region, passParams(item, m_params), item);
}

HueRotation::HueRotation(float theta)
{
    // A non-finite angle keeps the default identity (c = 65536, s = 0).
    if (!std::isfinite(theta)) return;
    c = int(std::cos(theta) * 65536.0f);
    s = int(std::sin(theta) * 65536.0f);
}

void saturationLightnessKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                               const SaturationLightnessFilter::Params& params, FilterProcess* item)
{
    const float s = clampZeroNaN(params.saturation, -1.0f, 1000.0f);
    // fixedGain is used only for negative s, where j has no effect, so j = 0 is enough.
    const int fixedGain = saturationGain(s, 0);
    const HueRotation rotation(params.hueShift);
    // Lightness -1..1 maps to a truncated -255..255, so 0.5 gives 127.
    const int l = truncClamped(255.0f * params.lightness, -255, 255);
    static const SaturationRowFn vectorRowAvx512 = saturationRowAvx512();
    const SaturationRowFn vectorRow = colourVectorRows() ? vectorRowAvx512 : nullptr;
    if (vectorRow) {
        int gainOf[256];
        for (int m = 0; m < 256; ++m)
            gainOf[m] = s >= 0.0f ? saturationGain(s, (256 - m) * 512) : fixedGain;
        SaturationRowParams p;
        p.gainOf = gainOf;
        p.rotC = rotation.c;
        p.rotS = rotation.s;
        // The identity rotation leaves both differences as they are.
        p.rotate = !(rotation.c == 65536 && rotation.s == 0);
        p.lightness = l;
        rowWalk(dst, src, region, item, [&](const quint32* in, quint32* out, int count, int step, int, int) {
            vectorRow(p, in, out, count, step);
        });
        return;
    }
    pointWalk(dst, src, region, item, [&](quint32 p, int, int) {
        const int r = red(p), g = green(p), b = blue(p);
        int k = fixedGain;
        if (s >= 0.0f) k = saturationGain(s, (256 - std::max(std::abs(r - g), std::abs(r - b))) * 512);
        const int y = lumaOf(r, g, b);
        int cb = int((qint64(cbOf(r, g, b)) * k) >> 16);
        int cr = int((qint64(crOf(r, g, b)) * k) >> 16);
        // The rotation runs after the gain, on the scaled differences.
        rotation.apply(cb, cr);
        quint32 q = fromLumaChroma(p >> 24, y, cb, cr);
        // A lightness of 0 leaves the converted pixel as it is.
        if (l != 0) {
            int c[3] = {red(q), green(q), blue(q)};
            for (int& v : c)
                v = l > 0 ? 255 - (((255 - v) * (255 - l) + 255) >> 8) : (v * (l + 255) + 255) >> 8;
            // Alpha is kept from q.
            q = (q & 0xff000000u) | quint32(c[0]) << 16 | quint32(c[1]) << 8 | quint32(c[2]);
        }
        return q;
    });
}
