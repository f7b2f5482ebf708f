#pragma once

#include "filters/GeneratorFilter.h"

#include <array>

// "Lens Bokeh": screens a bokeh texture over the image. The texture is scaled uniformly to cover the
// canvas (a canvas wider than the texture uses a vertically centred band of it, a taller one a band
// from its left edge), nearest texel, its colour channels reshaped by a tone curve through (0, 0),
// (0.5, 0.75 density) and (1, min(4 density, 1)), then blended in Screen mode at the opacity.
//
// Properties: density float 0.5 (beyond +-1e30, infinities too, it acts as +-1e30); opacity float 1;
//   seed int (a fresh value at construction and every target change; the image does not depend on it).
//   Invokable randomiseSeed().
// Controls: "FilterDialogs/BokehControls.qml". One pass, 512 x 512 tiles.
// The texture ":/Textures/Images/Filters/Bokeh/Bokeh1.jpg" is held from construction to destruction;
// texels outside it (or no texture) leave the image unchanged.
class TextureOverlayFilter : public GeneratorFilter
{
    Q_OBJECT
    Q_PROPERTY(float density READ density WRITE setDensity NOTIFY densityChanged)
    Q_PROPERTY(float opacity READ opacity WRITE setOpacity NOTIFY opacityChanged)
    Q_PROPERTY(int seed READ seed WRITE setSeed NOTIFY seedChanged)

public:
    TextureOverlayFilter();
    ~TextureOverlayFilter() override;

    float density() const { return m_density; }
    void setDensity(float v);
    float opacity() const { return m_opacity; }
    void setOpacity(float v);
    int seed() const { return m_seed; }
    void setSeed(int v);
    Q_INVOKABLE void randomiseSeed();

    QString controls() const override;
    void onTargetChanged(Project* project, ImageSurface* target) override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    const ImageSurface* bokehTexture() const { return m_texture; }

    // The tone table of a density.
    static std::array<quint8, 256> toneTable(float density);

    // How canvas coordinates map to texture coordinates: column = int(x su tw), row =
    // int((y sv + a) th).
    struct Mapping
    {
        float a = 0.0f, su = 0.0f, sv = 0.0f;
    };
    static Mapping mapping(int canvasWidth, int canvasHeight, int textureWidth, int textureHeight);

Q_SIGNALS:
    void densityChanged();
    void opacityChanged();
    void seedChanged();

private:
    float m_density = 0.5f;
    float m_opacity = 1.0f;
    int m_seed = 0;
    ImageSurface* m_texture = nullptr;
};
