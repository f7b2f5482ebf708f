#pragma once

// The recursive Gaussian with per-sample coefficients, for blurs whose strength varies over the image
// (vignette and tilt-shift blurs): a table of 4096 coefficient records for sigmas i x 2^-12 x radius,
// and a row or column pass whose every output sample takes the record of its own index.

#include "filters/GaussianBlurFilter.h"

#include <memory>
#include <vector>

// One table entry as the filtering reads it: single-precision weights and the steady-state gains of
// the causal and anti-causal runs for a constant input (as the plain Gaussian computes them).
struct VariableCoefficients
{
    float a0, a1, a2, a3, b1, b2, causalStart, antiCausalStart;
};

class GaussianTable
{
public:
    static constexpr int Size = 4096;
    // Entry i = gaussianCoefficients(i x 2^-12 x radius); radius clamped with clampGaussianRadius.
    explicit GaussianTable(float radius);

    float radius() const { return m_radius; }
    const GaussianCoefficients& coefficients(int i) const { return m_exact[size_t(i)]; }
    const VariableCoefficients& entry(int i) const { return m_entries[size_t(i)]; }

private:
    float m_radius;
    std::vector<GaussianCoefficients> m_exact;
    std::vector<VariableCoefficients> m_entries;
};
using GaussianTablePtr = std::shared_ptr<const GaussianTable>;

VariableCoefficients variableCoefficients(const GaussianCoefficients& g);

// Fills the table indices of count samples of one lane: the samples are canvas pixels
// (alongStart + i x step, across) for rows, (across, alongStart + i x step) for columns. Indices must
// lie in 0..4095.
class VariableIndex
{
public:
    virtual ~VariableIndex() = default;
    virtual void fill(bool rows, int across, int alongStart, int step, int count, int* out) const = 0;
};

// The kernel of both passes: like gaussianBlurPass (premultiplied float channels, source read with the
// surface's own edge rule, each lane over the region's full width or height, only pixels inside dst
// written, the row-loop contract of the item), each sample's recursion taking the table entry the
// index gives. Each run starts from the steady state of its edge sample with that sample's entry.
// Returns false when the working memory could not be allocated. With compact (the aligned work
// rectangle), the intermediate of a run of both passes is compact as gaussianPass keeps it: the row
// pass writes sample (x, y) to compact's corner c + ((x, y) - c) / step, the column pass reads it there.
bool variableGaussianPass(ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                          const GaussianTable& table, const VariableIndex& index, GaussianDirection direction,
                          FilterProcess* item = nullptr, const QRect* compact = nullptr);

// Whether variableGaussianPass may take sixteen lanes at once where the processor has AVX-512 (on by
// default; the same bits either way). For tests and benchmarks.
void setVariableGaussianVectors(bool on);

// The pass state of the variable blurs: the radius snapshot, the table and the index parameters.
class VariableBlurPassState : public GaussianBlurPassState
{
public:
    VariableBlurPassState(float radius, GaussianTablePtr t, float p0, float p1, int c0, int c1)
        : GaussianBlurPassState(radius), table(std::move(t)), f0(p0), f1(p1), i0(c0), i1(c1)
    {
    }
    const GaussianTablePtr table;
    const float f0, f1; // tilt shift: focusHeight, falloff
    const int i0, i1;   // vignette: centre x, y
};

// A float converted to an index 0..cap: truncation toward zero after clamping; NaN gives 0.
int tableIndex(float v, int cap);
