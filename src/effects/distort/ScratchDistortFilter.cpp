/*
 * Scratch texture distortion: names its texture and acquires it at construction.
 */
#include "effects/distort/ScratchDistortFilter.h"

ScratchDistortFilter::ScratchDistortFilter() : DistortFilter(tr("Scratch"))
{
    acquireDisplacementTexture();
}

QString ScratchDistortFilter::texturePath() const
{
    return QStringLiteral(":/Textures/Images/Filters/Distort_Wrinkle.png");
}
