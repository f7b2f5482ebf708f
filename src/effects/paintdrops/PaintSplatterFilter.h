#pragma once

#include "effects/paintdrops/PaintDropFilter.h"

// "Paint Splatter": paint drops stamped with ":/Textures/Images/Filters/PaintDrop.png" (a splash).
// Controls: "FilterDialogs/PaintDropControls.qml"
class PaintSplatterFilter : public PaintDropFilter
{
    Q_OBJECT

public:
    PaintSplatterFilter();
};
