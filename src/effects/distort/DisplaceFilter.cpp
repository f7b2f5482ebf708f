/*
 * Texture displacement that changes only the texture DistortFilter distorts through.
 */
#include "effects/distort/DisplaceFilter.h"

DisplaceFilter::DisplaceFilter() : DistortFilter(tr("Displace"))
{
    acquireDisplacementTexture();
}

QString DisplaceFilter::texturePath() const
{
    return QStringLiteral(":/Textures/Images/Filters/Distort_Noise.png");
}
