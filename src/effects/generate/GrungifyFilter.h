#pragma once

#include "effects/generate/TextureSplatFilter.h"

#include <vector>

// "Generate Grunge": black grunge textures multiplied over the image, density x 5 x the canvas area /
// the first texture's area of them. The textures are loaded at the first target change; a missing one
// is dropped, and without any the count is 0. Controls: "FilterDialogs/GrungifyControls.qml".
class GrungifyFilter : public TextureSplatFilter
{
    Q_OBJECT

public:
    GrungifyFilter();
    ~GrungifyFilter() override;

    QString controls() const override;
    void onTargetChanged(Project* project, ImageSurface* target) override;
    double splatCount(const SplatState& state, int width, int height) const override;
    void drawSplat(const SplatState& state, KissRandom& random, PaintDab& dab, const QSize& canvas,
                   const ImageSurface* input) const override;
    const BlendOp* blendOp() const override;

    const std::vector<ImageSurface*>& grungeTextures() const { return m_textures; }
    void loadTextures();

private:
    std::vector<ImageSurface*> m_textures;
};
