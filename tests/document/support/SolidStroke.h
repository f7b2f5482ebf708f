#pragma once

// A stroke's compositing for command tests: one opaque colour wherever the stroke buffer holds paint.
#include "document/compositing/StrokeCompositor.h"
#include "imaging/Paint16Surface.h"

class SolidStroke : public StrokeCompositor
{
public:
    explicit SolidStroke(unsigned int colour) : colour(colour) {}
    ImageSurface* applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                               ImageSurface*, const StepRect& region) const override
    {
        const QRect r = region.rect & out->rect();
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                out->setPixel(x, y, strokeBuffer->pixel(x, y) >> 24 ? colour : layerPixels->pixel(x, y));
        return out;
    }
    unsigned int colour;
};
