#pragma once

#include "effects/generate/TextureSplatFilter.h"

// "Light Spots": soft round spots tinted by the image under them, screened over it. density^3 x 0.25 x
// (W + H) spots. Properties (besides the splat ones; opacity starts at 0.5): size float 100,
// sizeVariation float 0.4, softness float 0.5. Controls: "FilterDialogs/LightSpotsControls.qml".
class LightSpotsFilter : public TextureSplatFilter
{
    Q_OBJECT
    Q_PROPERTY(float size READ size WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(float sizeVariation READ sizeVariation WRITE setSizeVariation NOTIFY sizeVariationChanged)
    Q_PROPERTY(float softness READ softness WRITE setSoftness NOTIFY softnessChanged)

public:
    class SpotState : public SplatState
    {
    public:
        float size = 100.0f;
        float sizeVariation = 0.4f;
        float softness = 0.5f;
    };

    LightSpotsFilter();

    float size() const { return m_size; }
    void setSize(float v);
    float sizeVariation() const { return m_sizeVariation; }
    void setSizeVariation(float v);
    float softness() const { return m_softness; }
    void setSoftness(float v);

    QString controls() const override;
    double splatCount(const SplatState& state, int width, int height) const override;
    void drawSplat(const SplatState& state, KissRandom& random, PaintDab& dab, const QSize& canvas,
                   const ImageSurface* input) const override;
    const BlendOp* blendOp() const override;

Q_SIGNALS:
    void sizeChanged();
    void sizeVariationChanged();
    void softnessChanged();

protected:
    std::shared_ptr<SplatState> makeState() const override;

private:
    float m_size = 100.0f;
    float m_sizeVariation = 0.4f;
    float m_softness = 0.5f;
};
