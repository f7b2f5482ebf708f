#pragma once

#include "effects/distort/DistortFilter.h"

// "Scratch": the texture distortion through ":/Textures/Images/Filters/Distort_Wrinkle.png" (dense, criss-crossing short scratches).
// Defaults: scale 1.0, amount 20.
// Controls: "FilterDialogs/DistortControls.qml"
class ScratchDistortFilter : public DistortFilter
{
    Q_OBJECT

public:
    ScratchDistortFilter();

    QString texturePath() const override;
};
