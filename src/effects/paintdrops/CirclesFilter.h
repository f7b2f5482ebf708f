#pragma once

#include "effects/paintdrops/PaintDropFilter.h"

// "Circles": paint drops stamped with ":/Textures/Images/Filters/PaintDropCircle.png" (a disc).
// Controls: "FilterDialogs/PaintDropControls.qml"
class CirclesFilter : public PaintDropFilter
{
    Q_OBJECT

public:
    CirclesFilter();
};
