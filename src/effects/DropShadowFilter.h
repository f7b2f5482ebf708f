#pragma once

#include "effects/AlphaBlurFilter.h"

// "DropShadow": the alpha blur under the layer with its own controls (distance, softness, opacity and
// an angle dial).
// Controls: "FilterDialogs/DropShadowControls.qml"
class DropShadowFilter : public AlphaBlurFilter
{
    Q_OBJECT

public:
    DropShadowFilter();

    QString controls() const override;
};
