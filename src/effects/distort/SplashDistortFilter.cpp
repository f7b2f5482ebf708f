/*
 * Splash texture distortion: names its texture and acquires it at construction.
 */
#include "effects/distort/SplashDistortFilter.h"

SplashDistortFilter::SplashDistortFilter() : DistortFilter(tr("Splash"))
{
    acquireDisplacementTexture();
}

QString SplashDistortFilter::texturePath() const
{
    return QStringLiteral(":/Textures/Images/Filters/Distort_Marble.png");
}
