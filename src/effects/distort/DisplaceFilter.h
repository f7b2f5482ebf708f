#pragma once

#include "effects/distort/DistortFilter.h"

// "Displace": the texture distortion through ":/Textures/Images/Filters/Distort_Noise.png" (soft cloud noise in which red and green vary independently).
// Defaults: scale 1.0, amount 20.
// Controls: "FilterDialogs/DistortControls.qml"
class DisplaceFilter : public DistortFilter
{
    Q_OBJECT

public:
    DisplaceFilter();

    QString texturePath() const override;
};
