#pragma once

#include "filters/GeneratorFilter.h"

// "Film Grain": overlays the tiled grey grain texture on the image. Per channel c with the grain
// value u = trunc((g - 128) x amount + 128): c <= 127 gives (c u + 127) >> 7, else
// 255 - (((255 - u)(255 - c) + 127) >> 7); results are clamped to 0..255. Alpha is kept.
//
// Properties: amount float 0.5 (the dialog offers 0..1; NaN acts as 0, other values are used as they
//   stand with the result clamped). Controls: "FilterDialogs/FilmGrainControls.qml". One pass.
// The grain texture ":/Textures/Images/Filters/FilmGrain.png" is held from construction to
// destruction; without it the filter leaves the image unchanged.
class FilmGrainFilter : public GeneratorFilter
{
    Q_OBJECT
    Q_PROPERTY(float amount READ amount WRITE setAmount NOTIFY amountChanged)

public:
    FilmGrainFilter();
    ~FilmGrainFilter() override;

    float amount() const { return m_amount; }
    void setAmount(float v);

    QString controls() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    const ImageSurface* grainTexture() const { return m_grain; }

    // The grain value u of a texture byte at an amount.
    static int grainOf(int g, float amount);
    // One channel blended with a grain value.
    static int blendChannel(int c, int u);

Q_SIGNALS:
    void amountChanged();

private:
    float m_amount = 0.5f;
    ImageSurface* m_grain = nullptr;
};
