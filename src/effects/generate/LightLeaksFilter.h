#pragma once

#include "effects/generate/TextureSplatFilter.h"

#include <vector>

// "Light Leaks": coloured light-leak textures screened over the image, density x 8 of them. Five
// full-frame leaks (scaled to cover the canvas, turned by a multiple of 90 degrees) and one free streak
// listed twice. The textures are loaded at the first target change; a missing one is dropped.
// Controls: "FilterDialogs/LightLeaksControls.qml".
class LightLeaksFilter : public TextureSplatFilter
{
    Q_OBJECT

public:
    struct Leak
    {
        ImageSurface* texture = nullptr;
        bool fullFrame = false;
    };

    LightLeaksFilter();
    ~LightLeaksFilter() override;

    QString controls() const override;
    void onTargetChanged(Project* project, ImageSurface* target) override;
    double splatCount(const SplatState& state, int width, int height) const override;
    void drawSplat(const SplatState& state, KissRandom& random, PaintDab& dab, const QSize& canvas,
                   const ImageSurface* input) const override;
    const BlendOp* blendOp() const override;

    const std::vector<Leak>& leakTextures() const { return m_leaks; }
    void loadTextures();

private:
    std::vector<Leak> m_leaks;
};
