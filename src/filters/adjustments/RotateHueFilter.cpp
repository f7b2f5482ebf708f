/*
 * Rotates each pixel's colour differences by hueShift. setHueShift stores the angle, preparePass
 * snapshots it, and processTile passes the pass value to rotateHueKernel. With vector rows the
 * kernel reuses the saturation row routine, with a unit gain table and rotation switched on.
 * Otherwise it splits each pixel into luma and differences, rotates them with HueRotation and
 * joins them again.
 */
#include "filters/adjustments/RotateHueFilter.h"

#include "filters/adjustments/ColourKernelSupport.h"
#include "filters/adjustments/ColourRows.h"
#include "filters/adjustments/SaturationLightnessFilter.h"

#include <algorithm>
#include <iterator>

using namespace ColourKernel;

RotateHueFilter::RotateHueFilter() : PointFilter(tr("Rotate Hue")) {}

void RotateHueFilter::setHueShift(float v)
{
    // The setter returns unless v differs from the stored value. A NaN argument is ignored because
    // both compares are false.
    if (!(v < m_hueShift || v > m_hueShift)) return;
    m_hueShift = v;
    Q_EMIT hueShiftChanged();
    Q_EMIT parameterChanged();
}

QString RotateHueFilter::controls() const
{
    return QStringLiteral("FilterDialogs/RotateHueControls.qml");
}

bool RotateHueFilter::supportsMonochrome() const
{
    return false;
}

FilterPassStatePtr RotateHueFilter::preparePass(int)
{
    return makeState(m_hueShift);
}

void RotateHueFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    rotateHueKernel(dst, src, item->region, passParams(item, m_hueShift), item);
}

void rotateHueKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region, float hueShift,
                     FilterProcess* item)
{
    // A non-finite shift yields the identity rotation.
    const HueRotation rotation(hueShift);
    static const SaturationRowFn vectorRowAvx512 = saturationRowAvx512();
    const SaturationRowFn vectorRow = colourVectorRows() ? vectorRowAvx512 : nullptr;
    if (vectorRow) {
        // A gain of 1 (65536) leaves both differences as they are; then the rotation.
        int gainOf[256];
        std::fill(std::begin(gainOf), std::end(gainOf), 65536);
        SaturationRowParams p;
        p.gainOf = gainOf;
        p.rotC = rotation.c;
        p.rotS = rotation.s;
        p.rotate = true;
        rowWalk(dst, src, region, item, [&](const quint32* in, quint32* out, int count, int step, int, int) {
            vectorRow(p, in, out, count, step);
        });
        return;
    }
    pointWalk(dst, src, region, item, [&](quint32 p, int, int) {
        const int r = red(p), g = green(p), b = blue(p);
        // Only cb and cr are rotated, so luma and alpha stay as they were.
        int cb = cbOf(r, g, b), cr = crOf(r, g, b);
        rotation.apply(cb, cr);
        return fromLumaChroma(p >> 24, lumaOf(r, g, b), cb, cr);
    });
}
