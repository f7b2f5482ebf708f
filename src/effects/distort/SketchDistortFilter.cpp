/*
 * Sketch texture distortion: names its texture, acquires it at construction and uses its own
 * controls file.
 */
#include "effects/distort/SketchDistortFilter.h"

SketchDistortFilter::SketchDistortFilter() : DistortFilter(tr("Sketch"))
{
    acquireDisplacementTexture();
}

QString SketchDistortFilter::texturePath() const
{
    return QStringLiteral(":/Textures/Images/Filters/Distort_Sketch.png");
}

QString SketchDistortFilter::controls() const
{
    return QStringLiteral("FilterDialogs/SketchControls.qml");
}
