#pragma once

#include <QtGlobal>

#include <emmintrin.h>

#include <cstdint>

// The row kernels of Gradient::render. Every kernel gives, sample for sample, the result of the
// per-sample evaluation it replaces; the vector forms run where the processor has AVX2.
namespace GradientRows {

constexpr int TableSize = 1024;

// One table entry's channel in 0..1 to a byte: x 255, clamped, rounded half to even.
inline quint32 channelByte(float v)
{
    v *= 255.0f;
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return quint32(_mm_cvtss_si32(_mm_set_ss(v)));
}

// The table index of a position m along the ramp (in table units), wrapped or clamped, reversed.
inline int toIndex(double m, bool repeat, bool reverse)
{
    constexpr double limit = 1.0e9; // far beyond any index, small enough for an int
    const double c = m < -limit ? -limit : m > limit ? limit : m;
    const int M = int(c);
    const int n = repeat ? (M & (TableSize - 1)) : (M < 0 ? 0 : M > TableSize - 1 ? TableSize - 1 : M);
    return reverse ? TableSize - 1 - n : n;
}

// The ramp's colour channels per entry, apart, and its alpha bytes.
struct Tables
{
    alignas(32) float blue[TableSize];
    alignas(32) float green[TableSize];
    alignas(32) float red[TableSize];
    alignas(32) std::int32_t alphaByte[TableSize];
};

// n[i] for a linear ramp: the position (px[i] * ux + rowPart) * scale.
void linearIndices(const float* px, float ux, float rowPart, float scale, bool repeat, bool reverse, int count,
                   int* n);
// n[i] for a radial ramp: the distance sqrt(px[i]^2 + py2) * scale.
void radialIndices(const float* px, float py2, float scale, bool repeat, bool reverse, int count, int* n);
// n[i] for an angle ramp: the turn from a0 of the direction (px[i], py), in [0, 2 pi), over 2 pi, times
// the table size. The vector form approximates the turn and falls back to the library's atan2 for the
// samples whose index the approximation cannot decide.
void angleIndices(const float* px, float py, float a0, bool repeat, bool reverse, int count, int* n);
// The exact per-sample form of angleIndices.
int angleIndex(float px, float py, float a0, bool repeat, bool reverse);
// row[i * step] = the dithered pixel of entry n[i] with noise u[3 i], u[3 i + 1], u[3 i + 2] (each in
// 0..1, one unit at most) added to blue, green and red.
void ditherRow(const Tables& t, const int* n, const float* u, int count, quint32* row, int step);

} // namespace GradientRows
