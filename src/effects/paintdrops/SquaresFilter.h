#pragma once

#include "effects/paintdrops/PaintDropFilter.h"

// "Squares": paint drops stamped with ":/Textures/Images/Filters/PaintDropSquare.png" (a square, never rotated).
// Controls: "FilterDialogs/PaintDropControls.qml"
class SquaresFilter : public PaintDropFilter
{
    Q_OBJECT

public:
    SquaresFilter();
};
