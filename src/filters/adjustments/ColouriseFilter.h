#pragma once

#include "filters/PointFilter.h"

// "Colorize": maps each pixel's luma through a ramp of HSL colours of one hue and saturation, blended
// with the source by amount, then towards white (positive lightness) or black (negative).
// Properties: hue float 0.13 (fraction of the circle), saturation float 0.4, lightness float 0,
// amount float 1. Controls: "FilterDialogs/ColouriseControls.qml". Not offered on masks.
class ColouriseFilter : public PointFilter
{
    Q_OBJECT
    Q_PROPERTY(float hue READ hue WRITE setHue NOTIFY hueChanged)
    Q_PROPERTY(float saturation READ saturation WRITE setSaturation NOTIFY saturationChanged)
    Q_PROPERTY(float lightness READ lightness WRITE setLightness NOTIFY lightnessChanged)
    Q_PROPERTY(float amount READ amount WRITE setAmount NOTIFY amountChanged)

public:
    ColouriseFilter();

    float hue() const { return m_params.hue; }
    void setHue(float v);
    float saturation() const { return m_params.saturation; }
    void setSaturation(float v);
    float lightness() const { return m_params.lightness; }
    void setLightness(float v);
    float amount() const { return m_params.amount; }
    void setAmount(float v);

    QString controls() const override;
    bool supportsMonochrome() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    struct Params
    {
        float hue = 0.13f;
        float saturation = 0.4f;
        float lightness = 0.0f;
        float amount = 1.0f;
    };

Q_SIGNALS:
    void hueChanged();
    void saturationChanged();
    void lightnessChanged();
    void amountChanged();

private:
    Params m_params;
};

// Hue wrapped, saturation and amount clamped to 0..1, lightness to -1..1 (NaN gives 0).
void colouriseKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                     const ColouriseFilter::Params& params, FilterProcess* item = nullptr);
