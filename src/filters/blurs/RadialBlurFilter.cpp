/*
 * Builds the rotation path (kind 0) about the centre from the angle property. blurLength and
 * pathPoint rebuild that path on every call and hand it the position, so a changed centre or angle
 * takes effect at once.
 */
#include "filters/blurs/RadialBlurFilter.h"

#include "filters/adjustments/ColourKernelSupport.h"

RadialBlurFilter::RadialBlurFilter() : DirectionalBlurFilter(tr("Radial Blur")) {}

MORVANTA_PARAM_SETTER_FLOAT(RadialBlurFilter, setAngle, m_angle, angleChanged)

DirectionalBlurFilter::Path RadialBlurFilter::path() const
{
    Path p;
    p.kind = 0;
    p.cx = float(centre().x());
    p.cy = float(centre().y());
    // A full turn either way is the most an arc can sweep.
    p.amount = ColourKernel::clampZeroNaN(m_angle, -7.0f, 7.0f);
    return p;
}

float RadialBlurFilter::blurLength(const float position[2])
{
    return path().length(position);
}

void RadialBlurFilter::pathPoint(const float position[2], float t, float out[2])
{
    path().point(position, t, out);
}

QString RadialBlurFilter::controls() const
{
    return QStringLiteral("FilterDialogs/RadialBlurControls.qml");
}
