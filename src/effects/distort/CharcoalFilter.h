#pragma once

#include "effects/distort/DistortFilter.h"

// "Charcoal": the displacement through the sketch strokes, then grey charcoal tones: a smooth threshold
// band of the luminance (lightness moves it, softness widens it) overlaid on a grey paper grain
// (":/Textures/Images/Filters/CharcoalOverlay.png", tiled). Strokes fade in with the amount up to a
// length of 75 pixels; the alpha is kept. Without the paper the grain reads as 128 everywhere.
//
// Properties (besides the inherited scale 1.0 and amount, written 80 by the constructor):
//   lightness  float  default 0.4  (controls 0..1)
//   softness   float  default 0.3  (controls 0..1)
//   The setters store any value; the kernel clamps both to 0..1 and reads NaN as the default.
// Signals: lightnessChanged(), softnessChanged()
// Controls: "FilterDialogs/CharcoalControls.qml"
class CharcoalFilter : public DistortFilter
{
    Q_OBJECT
    Q_PROPERTY(float lightness READ lightness WRITE setLightness NOTIFY lightnessChanged)
    Q_PROPERTY(float softness READ softness WRITE setSoftness NOTIFY softnessChanged)

public:
    CharcoalFilter();
    ~CharcoalFilter() override;

    float lightness() const { return m_lightness; }
    void setLightness(float value);
    float softness() const { return m_softness; }
    void setSoftness(float value);

    QString texturePath() const override;
    QString controls() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    const ImageSurface* overlayTexture() const { return m_overlay; }

    // The tone of one pixel: luminance L, paper value p, threshold band lo..hi and stroke weight k.
    static int charcoalValue(int L, int p, int lo, int hi, float k);
    // The band and weight of a lightness, softness and amount: lo, hi and k.
    struct Band
    {
        int lo;
        int hi;
        float k;
    };
    static Band band(float lightness, float softness, float amount);

Q_SIGNALS:
    void lightnessChanged();
    void softnessChanged();

private:
    float m_lightness = 0.4f;
    float m_softness = 0.3f;
    ImageSurface* m_overlay = nullptr;
};
