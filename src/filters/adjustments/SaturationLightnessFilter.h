#pragma once

#include "filters/PointFilter.h"

// "Hue/Saturation": the limited chroma gain of Vibrance, a hue rotation and a lightness blend towards
// white (positive) or black (negative), in integer arithmetic.
// Properties: hueShift float 0 (radians), saturation float 0 (-1..1), lightness float 0 (-1..1).
// Controls: "FilterDialogs/SaturationLightnessControls.qml". Not offered on masks.
class SaturationLightnessFilter : public PointFilter
{
    Q_OBJECT
    Q_PROPERTY(float hueShift READ hueShift WRITE setHueShift NOTIFY hueShiftChanged)
    Q_PROPERTY(float saturation READ saturation WRITE setSaturation NOTIFY saturationChanged)
    Q_PROPERTY(float lightness READ lightness WRITE setLightness NOTIFY lightnessChanged)

public:
    SaturationLightnessFilter();

    float hueShift() const { return m_params.hueShift; }
    void setHueShift(float v);
    float saturation() const { return m_params.saturation; }
    void setSaturation(float v);
    float lightness() const { return m_params.lightness; }
    void setLightness(float v);

    QString controls() const override;
    bool supportsMonochrome() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    struct Params
    {
        float hueShift = 0.0f;
        float saturation = 0.0f;
        float lightness = 0.0f;
    };

Q_SIGNALS:
    void hueShiftChanged();
    void saturationChanged();
    void lightnessChanged();

private:
    Params m_params;
};

// The fixed-point rotation of the colour differences: cos and sin of theta (single precision) times
// 65536, truncated; a non-finite angle rotates by 0.
struct HueRotation
{
    int c = 65536;
    int s = 0;
    explicit HueRotation(float theta);
    void apply(int& cb, int& cr) const
    {
        // 64-bit products: the gain of a saturation far outside the panel's range makes large chroma.
        const int crr = int(((qint64(cb) * s) >> 16) + ((qint64(cr) * c) >> 16));
        const int cbr = int(((qint64(cb) * c) >> 16) - ((qint64(cr) * s) >> 16));
        cb = cbr;
        cr = crr;
    }
};

void saturationLightnessKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                               const SaturationLightnessFilter::Params& params, FilterProcess* item = nullptr);
