#pragma once

// Sixteen lanes of the variable recursion at once (AVX-512). Pixels and table indices are interleaved
// sample by sample: in[i x 16 + j] and idx[i x 16 + j] are lane j's sample i, out likewise. Each channel
// of sixteen lanes is one vector and takes the four-lane kernel's single-precision operations in its
// order (no contraction), so the pixels are the same bits.

#include "effects/VariableGaussian.h"

#include <QtGlobal>

// buf holds n x 64 floats (the causal results).
using VariableLanes16 = void (*)(const quint32* in, const int* idx, quint32* out, int n,
                                 const VariableCoefficients* table, float* buf);

// Null when the processor lacks AVX-512 (F, BW, DQ, VL).
VariableLanes16 variableLanes16Avx512();
