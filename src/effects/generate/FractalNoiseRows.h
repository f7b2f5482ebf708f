#pragma once

#include "effects/SimplexNoise.h"

#include <cstdint>

// One row of the fractal noise: count pixels at x0, x0 + step, ... of canvas row y, written to
// out[0], out[step], ... as opaque grey. The octave sums repeat GenerateFractalNoise::fractalSum and
// greyOf operation for operation in single precision, so every path gives the same bits.
struct FractalNoiseRow
{
    const SimplexNoise* noise;
    float inverseSize;
    int octaves;      // whole octaves
    float fraction;   // weight of the partial octave (0: none)
    float norm;       // the sum's normaliser
};

// Null when the processor lacks AVX-512 (F and DQ).
using FractalNoiseRowFn = void (*)(const FractalNoiseRow& row, int x0, int y, int step, int count, uint32_t* out);
FractalNoiseRowFn fractalNoiseRowAvx512();
