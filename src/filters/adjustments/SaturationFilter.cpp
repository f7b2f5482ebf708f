/*
 * Scales each pixel's chroma by a 16.16 fixed-point gain from saturationGain. The setters store
 * into m_params and emit their signals, preparePass snapshots the parameters, and processTile
 * passes them to saturationKernel. With limitOverSaturation on and a non-negative saturation, the
 * gain shrinks as the pixel's own saturation grows; otherwise one fixed gain applies to every
 * pixel.
 */
#include "filters/adjustments/SaturationFilter.h"

#include "filters/adjustments/ColourKernelSupport.h"
#include "filters/adjustments/ColourRows.h"

using namespace ColourKernel;

SaturationFilter::SaturationFilter() : PointFilter(tr("Vibrance")) {}

void SaturationFilter::setSaturation(float v)
{
    // The setter returns unless v differs from the stored value, so a NaN argument is ignored.
    if (!(v < m_params.saturation || v > m_params.saturation)) return;
    m_params.saturation = v;
    Q_EMIT saturationChanged();
    Q_EMIT parameterChanged();
}

void SaturationFilter::setLimitOverSaturation(bool on)
{
    if (on == m_params.limit) return;
    m_params.limit = on;
    Q_EMIT limitOverSaturationChanged();
    Q_EMIT parameterChanged();
}

QString SaturationFilter::controls() const
{
    return QStringLiteral("FilterDialogs/SaturationControls.qml");
}

bool SaturationFilter::supportsMonochrome() const
{
    return false;
}

FilterPassStatePtr SaturationFilter::preparePass(int)
{
    return makeState(m_params);
}

void SaturationFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    saturationKernel(dst, src, item->region, passParams(item, m_params), item);
}

int saturationGain(float s, int j)
{
    s = clampZeroNaN(s, -1.0f, 1000.0f);
    // A negative s ignores j: s = -0.5 gives 32768 (half chroma) and s = -1 gives 0 (grey).
    if (s < 0.0f) return int((s + 1.0f) * 65536.0f);
    // A non-negative s adds j * s to 1.0. With j = 196608 and s = 1 the gain is 262144, which is
    // four times the chroma.
    return truncClamped(float(j) * s + 65536.0f, 0, 0x7fffffff);
}

void saturationKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                      const SaturationFilter::Params& params, FilterProcess* item)
{
    const float s = clampZeroNaN(params.saturation, -1.0f, 1000.0f);
    // A negative s always uses fixedGain, because j plays no part there.
    const bool perPixel = s >= 0.0f && params.limit;
    const int fixedGain = saturationGain(s, 196608);
    static const SaturationRowFn vectorRowAvx512 = saturationRowAvx512();
    const SaturationRowFn vectorRow = colourVectorRows() ? vectorRowAvx512 : nullptr;
    if (vectorRow) {
        int gainOf[256];
        // gainOf[m] holds the gain for a pixel whose largest red difference is m, which spares the
        // row routine any per-pixel gain computation.
        for (int m = 0; m < 256; ++m)
            gainOf[m] = perPixel ? saturationGain(s, (256 - m) * 512) : fixedGain;
        SaturationRowParams p;
        p.gainOf = gainOf;
        rowWalk(dst, src, region, item, [&](const quint32* in, quint32* out, int count, int step, int, int) {
            vectorRow(p, in, out, count, step);
        });
        return;
    }
    pointWalk(dst, src, region, item, [&](quint32 p, int, int) {
        const int r = red(p), g = green(p), b = blue(p);
        int k = fixedGain;
        if (perPixel) {
            // m measures saturation. At m = 0 (grey), j = 131072 and s = 1 gives a gain of 3. At m
            // = 255, j = 512 and the gain barely passes 1.
            const int m = std::max(std::abs(r - g), std::abs(r - b));
            k = saturationGain(s, (256 - m) * 512);
        }
        const int y = lumaOf(r, g, b);
        // The 64-bit product keeps large gains from overflowing, and the shift by 16 drops the
        // fixed-point fraction.
        const int cb = int((qint64(cbOf(r, g, b)) * k) >> 16);
        const int cr = int((qint64(crOf(r, g, b)) * k) >> 16);
        return fromLumaChroma(p >> 24, y, cb, cr);
    });
}
