#pragma once

#include "effects/distort/DistortFilter.h"

// "Sketch": the texture distortion through ":/Textures/Images/Filters/Distort_Sketch.png" (short parallel strokes slanting up to the right).
// Defaults: scale 1.0, amount 20.
// Controls: "FilterDialogs/SketchControls.qml"
class SketchDistortFilter : public DistortFilter
{
    Q_OBJECT

public:
    SketchDistortFilter();

    QString texturePath() const override;
    QString controls() const override;
};
