#pragma once

#include "filters/GaussianBlurFilter.h"

// "Sharpen": unsharp masking of the luminance. Passes 0 and 1 are the Gaussian blur; pass 2 (row
// strips, so that its rows are long) then raises each pixel's quarter-step luminance by its difference
// from the blur times `amount` (with a linear ramp over a band around `threshold`) and recombines it
// with the source chroma.
//
// Properties: amount float 1.5, threshold int 0 (no control; clamped to 0..255 when used),
// radius float 3.0 (inherited). Controls: "FilterDialogs/UnsharpMaskControls.qml".
class UnsharpMaskFilter : public GaussianBlurFilter
{
    Q_OBJECT
    Q_PROPERTY(float amount READ amount WRITE setAmount NOTIFY amountChanged)
    Q_PROPERTY(int threshold READ threshold WRITE setThreshold NOTIFY thresholdChanged)

public:
    UnsharpMaskFilter();

    float amount() const { return m_amount; }
    void setAmount(float value);
    int threshold() const { return m_threshold; }
    void setThreshold(int value);

    int passCount(int runMode) override;
    int splitMode(int pass) override;
    QString controls() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

Q_SIGNALS:
    void amountChanged();
    void thresholdChanged();

private:
    float m_amount = 1.5f;
    int m_threshold = 0;
};

// The snapshot an unsharp pass reads.
class UnsharpPassState : public GaussianBlurPassState
{
public:
    UnsharpPassState(float radius, float a, int t) : GaussianBlurPassState(radius), amount(a), threshold(t) {}
    const float amount;
    const int threshold;
};

// The ramp's correction of a quarter-step luminance difference d.
float unsharpCorrection(int d, float amount, int threshold);
// The finishing of one pixel: source s, blurred q.
quint32 unsharpPixel(quint32 s, quint32 q, float amount, int threshold);

// The finishing pass over the item's region: blurred holds the blur, the run source the original.
void unsharpFinish(ImageSurface* dst, const ImageSurface* blurred, FilterProcess* item, float amount, int threshold);
