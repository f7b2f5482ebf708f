#pragma once

#include "filters/AreaFilter.h"

#include <cstddef>

// "Gaussian Blur": a recursive (infinite-impulse-response) approximation of a Gaussian, run over
// whole rows of the work rectangle in pass 0 and over whole columns in pass 1, on premultiplied
// single-precision colour. The cost per pixel does not depend on the radius.
//
// Properties (parameters):
//   radius  float  default 4.0  standard deviation in canvas pixels. The controls offer 0..1000
//                               (slider range up to 250, midpoint 20); the setter stores any value
//                               so parameter maps round-trip, and the kernel clamps negative,
//                               non-finite and larger values to 0..maxGaussianRadius.
// Signals: radiusChanged()
// Controls: "FilterDialogs/GaussianBlurControls.qml"
// Passes: 2. Pass 0 in 128-row strips (split mode 1), later passes in 128-column strips (2).
// inputRect: rect grown on every side by trunc(radius x 4).
//
// Each row (column) is filtered over the full width (height) of the work rectangle, whose edges act
// as replicated edges of the signal: the causal and anti-causal runs start from the steady state of
// their edge sample, so a flat region stays flat up to the edges.
class GaussianBlurFilter : public AreaFilter
{
    Q_OBJECT
    Q_PROPERTY(float radius READ radius WRITE setRadius NOTIFY radiusChanged)

public:
    GaussianBlurFilter();

    float radius() const { return m_radius; }
    void setRadius(float radius);

    QRect inputRect(const QRect& rect) override;
    int passCount(int runMode) override;
    int splitMode(int pass) override;
    QString controls() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

Q_SIGNALS:
    void radiusChanged();

protected:
    // The radius a work item uses: its pass state's snapshot, or the current value for an item run
    // without a prepared pass.
    float passRadius(const FilterProcess* item) const;

private:
    float m_radius = 4.0f;
};

// The snapshot a Gaussian pass reads.
class GaussianBlurPassState : public FilterPassState
{
public:
    explicit GaussianBlurPassState(float r) : radius(r) {}
    const float radius;
};

// Largest standard deviation the kernel uses (the controls' maximum). Beyond it the single-precision
// recursion loses its unit gain and, far beyond, its stability.
constexpr float maxGaussianRadius = 1000.0f;
// radius clamped to 0..maxGaussianRadius; NaN gives 0.
float clampGaussianRadius(float radius);

// Coefficients of the second-order recursive Gaussian: causal input weights a0, a1, anti-causal input
// weights a2, a3, feedback weights b1, b2. sigma 0 or NaN gives the identity (a0 = 1, the rest 0), and
// so do the sigmas whose quotient 1.695 / sigma is not a finite non-zero float (|sigma| < 5e-39, infinity).
struct GaussianCoefficients
{
    double a0 = 1.0, a1 = 0.0, a2 = 0.0, a3 = 0.0, b1 = 0.0, b2 = 0.0;
};
GaussianCoefficients gaussianCoefficients(double sigma);

enum class GaussianDirection
{
    Rows,
    Columns
};

// The kernel: blurs the pixels of region (at its step) along rows or columns with sigma =
// clampGaussianRadius(radius) / step. Each row (column) spans the region's full width (height);
// samples outside src read src's outside colour, or wrap on a wrapping src; only pixels inside dst
// are written. dst may be src. With an item, follows its row-loop contract (rows-total = the rows
// or columns filtered, one count and one stop check per row or column).
void gaussianBlurPass(ImageSurface* dst, const ImageSurface* src, const StepRect& region, float radius,
                      GaussianDirection direction, FilterProcess* item = nullptr);
// GaussianBlurFilter's passes (and the vignette blur's and tilt shift's) at steps above 1 keep their intermediate compact: the row pass into a
// surface other than its source that holds the whole work rectangle (aligned to the step) writes
// the samples side by side as gaussianPass below, and the column pass from a surface other than its
// destination that holds it reads them so. The two passes of a run therefore both go in place or both
// not (Filter::run: the scratch between dst and src).
// gaussianBlurPass with the intermediate of a run of both passes compact when compact is not null
// (the work rectangle aligned to the region's step, lying wholly in that surface): the row pass writes
// sample (x, y) to compact's top-left corner c + ((x, y) - c) / step, the column pass reads it there.
void gaussianPass(ImageSurface* dst, const ImageSurface* src, const StepRect& region, float radius,
                  GaussianDirection direction, FilterProcess* item, const QRect* compact);
// Whether the pass of item (of a filter of passes passes, rows then columns) keeps the intermediate
// compact as above, and the aligned work rectangle it is compact in. The variable Gaussian's filters
// decide it alike.
bool compactIntermediate(const FilterProcess* item, int passes, const ImageSurface* dst, const ImageSurface* src,
                         QRect* grid);

// Whether the kernel may use vectors wider than 128 bits on processors that have them (the default).
// The results are identical either way; tests and benchmarks compare the paths.
void setGaussianWideVectors(bool on);
// The widest vectors the kernel may use: 128, 256 or 512 bits (the default), as far as the processor
// has them.
void setGaussianVectorBits(int bits);
// Whether opaque grey lanes (selection masks) may go sixteen a vector in the widest vectors (the
// default); the pixels are the same either way.
void setGaussianGreyLanes(bool on);
// The largest buffer of causal results (bytes) a group of lanes keeps whole (a group of columns a
// quarter of it, its lines sharing the cache); longer lanes go in blocks whose causal results are
// recomputed from saved states, giving identical results in less memory. Default gaussianWholeLaneBytes(); tests set 0 (always blocks) to compare the paths.
void setGaussianWholeLaneBytes(size_t bytes);
size_t gaussianWholeLaneBytes();
// The smallest destination (bytes) whose column pass streams its output lines past the caches (in the
// widest vectors, for aligned groups of sixteen neighbouring columns). Default gaussianStreamingBytes();
// the pixels are the same either way.
void setGaussianStreamingBytes(qint64 bytes);
qint64 gaussianStreamingBytes();
