#pragma once

#include "effects/distort/DistortFilter.h"

// "Frosted Glass": the texture distortion through ":/Textures/Images/Filters/Distort_FrostedGlass.png" (small rippled blobs).
// Defaults: scale 1.0, amount 20.
// Controls: "FilterDialogs/DistortControls.qml"
class FrostedGlassFilter : public DistortFilter
{
    Q_OBJECT

public:
    FrostedGlassFilter();

    QString texturePath() const override;
};
