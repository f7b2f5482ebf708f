#pragma once

#include "filters/PointFilter.h"

// "Vibrance": scales the chroma of each pixel in integer luma/colour-difference arithmetic.
// Properties: saturation float 0 (-1 greys out, 1 triples the chroma of grey-ish pixels);
// limitOverSaturation bool true (the gain shrinks with the pixel's existing saturation).
// Controls: "FilterDialogs/SaturationControls.qml". Not offered on masks.
class SaturationFilter : public PointFilter
{
    Q_OBJECT
    Q_PROPERTY(float saturation READ saturation WRITE setSaturation NOTIFY saturationChanged)
    Q_PROPERTY(bool limitOverSaturation READ limitOverSaturation WRITE setLimitOverSaturation NOTIFY
                   limitOverSaturationChanged)

public:
    SaturationFilter();

    float saturation() const { return m_params.saturation; }
    void setSaturation(float v);
    bool limitOverSaturation() const { return m_params.limit; }
    void setLimitOverSaturation(bool on);

    QString controls() const override;
    bool supportsMonochrome() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    struct Params
    {
        float saturation = 0.0f;
        bool limit = true;
    };

Q_SIGNALS:
    void saturationChanged();
    void limitOverSaturationChanged();

private:
    Params m_params;
};

// The chroma gain in 16.16 fixed point for saturation s and the per-pixel factor j (the limited gain
// uses j = (256 - m) x 512, the unlimited one 196608). s is clamped to -1..1000 first (NaN gives 0).
int saturationGain(float s, int j);

void saturationKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                      const SaturationFilter::Params& params, FilterProcess* item = nullptr);
