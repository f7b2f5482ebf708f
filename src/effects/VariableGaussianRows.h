#pragma once

// Sixteen lanes of the variable recursion at once (AVX-512). Pixels and table indices are interleaved
// sample by sample: in[i x 16 + j] and idx[i x 16 + j] are lane j's sample i, out likewise. Each channel
// of sixteen lanes is one vector and takes the four-lane kernel's single-precision operations in its
// order (no contraction), so the pixels are the same bits.

#include "effects/VariableGaussian.h"

#include "filters/PixelLanes.h"

#include <QtGlobal>

#include <cstddef>

// buf holds n x 64 floats (the causal results).
using VariableLanes16 = void (*)(const quint32* in, const int* idx, quint32* out, int n,
                                 const VariableCoefficients* table, float* buf);

// Null when the processor lacks AVX-512 (F, BW, DQ, VL).
VariableLanes16 variableLanes16Avx512();

// Moves between the surfaces and the sixteen-lane kernel's interleaved samples for a whole group of
// sixteen lanes whose pixels lie spread (1 or 2, the view's step 2) apart, sixteen pixels a vector
// (AVX-512; the pixels are only moved, so the results are the same).
struct VariableMoves16
{
    // Columns: g[i x 16 + j] = the pixel spread x j right of first in source row along.index(i) (rows
    // width pixels apart), or outside where that index is negative; the rows are asked for twelve
    // samples ahead.
    void (*gatherColumns)(const quint32* bits, ptrdiff_t width, const PixelLanes::AxisMap& along, int first,
                          int spread, int n, quint32 outside, quint32* g);
    // Columns: sample i (o[i x 16 + j]) to line + i x lineStride, lane j at spread x j; lines asked for
    // twelve samples ahead.
    void (*scatterColumns)(const quint32* o, quint32* line, ptrdiff_t lineStride, int n, int spread);
    // Rows: g[i x 16 + j] = lines[j][i x spread] for i in 0..n-1.
    void (*gatherRows)(const quint32* const* lines, int spread, int n, quint32* g);
    // Rows: lines[j][i x spread] = o[i x 16 + j] for i in first..last.
    void (*scatterRows)(const quint32* o, quint32* const* lines, int spread, int first, int last);
};
// Null when the processor lacks AVX-512 (F, BW, DQ, VL).
const VariableMoves16* variableMoves16Avx512();

// The vignette's table indices of count samples (a multiple of sixteen), sixteen a step (AVX-512):
// out[i] = the float (c - position)^2 + dd (position = alongStart + i x step, the sum in double
// rounded to float) times k, 0 where it is not positive (NaN too), at most cap, truncated; the SSE2
// rows' operations in their order.
using VignetteIndexRow = void (*)(double c, double dd, float k, float cap, int alongStart, int step, int count,
                                  int* out);
// Null when the processor lacks AVX-512 (F, BW, DQ, VL).
VignetteIndexRow vignetteIndexRowAvx512();
