/*
 * Frosted Glass texture distortion: names its texture and acquires it at construction.
 */
#include "effects/distort/FrostedGlassFilter.h"

FrostedGlassFilter::FrostedGlassFilter() : DistortFilter(tr("Frosted Glass"))
{
    acquireDisplacementTexture();
}

QString FrostedGlassFilter::texturePath() const
{
    return QStringLiteral(":/Textures/Images/Filters/Distort_FrostedGlass.png");
}
