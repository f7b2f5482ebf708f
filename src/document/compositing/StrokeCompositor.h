#pragma once

#include "imaging/ImageSurface.h"

class Paint16Surface;

// A brush tool's stroke compositing frozen at the moment a stroke ends: the colour, opacity, blend mode
// and whatever else the tool's applyToLayer reads, copied, so that a new press or another setting
// before the command thread commits the stroke cannot change it. Runs on pool threads, several calls
// at once on disjoint regions.
class StrokeCompositor
{
public:
    virtual ~StrokeCompositor() = default;
    // As Tool::applyToLayer: writes over region the layer pixels with the stroke buffer composited over
    // them (limited by the selection mask when not null) and returns the surface holding the result;
    // out may be layerPixels itself.
    virtual ImageSurface* applyToLayer(ImageSurface* out, ImageSurface* layerPixels,
                                       Paint16Surface* strokeBuffer, ImageSurface* selectionMask,
                                       const StepRect& region) const = 0;
};
