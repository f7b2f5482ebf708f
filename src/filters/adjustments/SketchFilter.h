#pragma once

#include "filters/PointFilter.h"

// "Sketch": pencil shading from a texture whose red, green and blue channels hold light, middle and
// dark strokes, mixed by the pixel's luma. No parameters, no controls document: applied at once.
// The texture is the texture cache's shared, wrapping surface of pencilTexturePath, held for the
// filter's life.
class SketchFilter : public PointFilter
{
    Q_OBJECT

public:
    SketchFilter();
    ~SketchFilter() override;

    static const char* const pencilTexturePath;

    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

private:
    ImageSurface* m_texture = nullptr;
};

// The weights of the light, middle and dark channels for a luma.
void sketchWeights(int luma, float& light, float& middle, float& dark);
// Without a texture (not loadable) the pixels are copied unchanged.
void sketchKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region, const ImageSurface* texture,
                  FilterProcess* item = nullptr);
