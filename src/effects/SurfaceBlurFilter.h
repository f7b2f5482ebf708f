#pragma once

#include "filters/AreaFilter.h"

#include <cstddef>
#include <cstdint>

// "Surface Blur": a colour guided filter with the image as its own guide. Flat regions are averaged;
// edges whose local variance is large beside the regularisation e = max(threshold^4, 0.0001) stay.
//
// Properties: radius float 8.0 (window half-size in pixels; clamped to 0..100 when used), threshold
// float 0.4. Controls: "FilterDialogs/SurfaceBlurControls.qml". One pass in 512 x 512 tiles;
// inputRect is the output rect: the kernel reads its neighbourhood (twice the window) straight from
// the source through samplePixel with the canvas bounds.
//
// Every box mean is an exact integer running sum (the guide's bytes and their products, then the
// coefficients in 2^-20 fixed point), so a pixel's result does not depend on the tile it is
// computed in. A work item streams down its rows: the statistics and coefficients of a row are made
// when the first output row needs them and kept only while a window still covers them. A work item whose planes cannot be allocated stops the run (reportKernelOutOfMemory).
class SurfaceBlurFilter : public AreaFilter
{
    Q_OBJECT
    Q_PROPERTY(float radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(float threshold READ threshold WRITE setThreshold NOTIFY thresholdChanged)

public:
    SurfaceBlurFilter();

    float radius() const { return m_radius; }
    void setRadius(float value);
    float threshold() const { return m_threshold; }
    void setThreshold(float value);

    QRect inputRect(const QRect& rect) override;
    QString controls() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

Q_SIGNALS:
    void radiusChanged();
    void thresholdChanged();

protected:
    // The surface blur of the item's region into dst; false when it stopped or failed. With finishing,
    // each output row passes through finishRow before it is written.
    bool surfaceBlur(ImageSurface* dst, const ImageSurface* src, FilterProcess* item, bool finishing = false);
    // Turns count blurred pixels of a row into the filter's output in place; source holds the source
    // pixels at the same places (as samplePixel reads them).
    virtual void finishRow(const uint32_t* source, uint32_t* blurred, int count, FilterProcess* item);

private:
    float m_radius = 8.0f;
    float m_threshold = 0.4f;
};

class SurfaceBlurPassState : public FilterPassState
{
public:
    SurfaceBlurPassState(float r, float t, float b) : radius(r), threshold(t), boost(b) {}
    const float radius;
    const float threshold;
    const float boost;
};

// Largest window radius the kernel uses (the controls' maximum).
constexpr float maxSurfaceBlurRadius = 100.0f;
// The window in pixels at a step: R = step x ceil(ceil(radius) / step), radius clamped to 0..100.
int surfaceBlurWindow(float radius, int step);
// The regularisation: max(threshold^4, 0.0001), non-finite values as the nearest bound of
// 0.0001..1e6.
double surfaceBlurEpsilon(float threshold);

// Test hook: the largest coefficient magnitude (2^-20 units) whose windows are summed in 32 bits; below
// the window's own bound it moves work items to 64-bit sums sooner (-1 = the window's bound).
void setSurfaceBlurNarrowSumBound(int64_t bound);
// Test hook: the most bytes one work item may allocate (0 = no limit beyond the allocator's).
void setSurfaceBlurAllocationLimit(std::size_t bytes);
// Test and benchmark hook: the widest row kernels to use (0 = the best the processor has, 128 = the
// SSE2 baseline, 256 = AVX2, 512 = AVX-512); returns the width chosen. Every width gives the same bits.
int setSurfaceBlurVectorBits(int bits);
// Test hook: out[i] = x[i] / d[i] as the coefficient rows of the chosen width compute their quotients.
void surfaceBlurQuotients(const double* x, const double* d, int count, double* out);
// Test hook: out[i] = v[i] in 2^-20 fixed point (clamped to +-1024, NaN as 0, rounded half away from
// zero) as the coefficient rows of the chosen width store their coefficients.
void surfaceBlurFixedPoints(const double* v, int count, int32_t* out);
