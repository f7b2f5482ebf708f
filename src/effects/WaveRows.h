#pragma once

#include "effects/SimplexNoise.h"

#include <QtGlobal>

// One row of the wave, as WaveFilter::processTile computes it: sample k lies at x = x0 + k step on row y,
// moves to yy = y + amplitude noise(x / frequency, y variation / frequency) and reads the source column x
// between rows floor(yy) and floor(yy) + 1 on premultiplied colour (the bilinear sample at a whole x).
struct WaveRow
{
    const SimplexNoise* noise;
    float amplitude, frequency, variation; // sane values (finite, frequency >= 0.01)
    int count;
    int x0, step, y;
    // The source buffer: width w, height h, origin (sx, sy); w h below 2^31; not wrapping.
    const quint32* bits;
    int w, h, sx, sy;
    // How many source rows ahead of the ones read to hint to the cache.
    int prefetchRows = 0;
};

// Writes out[k] for every sample whose two source pixels lie inside the buffer, with the bits of the
// portable kernel (EffectMath::bilinear, then EffectMath::unpremultiply); sets fallback[k] to 1 for the
// others (and 0 for those written), which the caller computes the portable way.
using WaveRowKernel = void (*)(const WaveRow& row, quint32* out, unsigned char* fallback);

// The AVX-512 and AVX2 kernels; null when the processor lacks the instructions.
WaveRowKernel avx512WaveRow();
WaveRowKernel avx2WaveRow();
