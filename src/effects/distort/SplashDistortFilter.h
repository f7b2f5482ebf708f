#pragma once

#include "effects/distort/DistortFilter.h"

// "Splash": the texture distortion through ":/Textures/Images/Filters/Distort_Marble.png" (a fine web of veins).
// Defaults: scale 1.0, amount 20.
// Controls: "FilterDialogs/DistortControls.qml"
class SplashDistortFilter : public DistortFilter
{
    Q_OBJECT

public:
    SplashDistortFilter();

    QString texturePath() const override;
};
