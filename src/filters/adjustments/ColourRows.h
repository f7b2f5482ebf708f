#pragma once

// Rows of the luma/colour-difference kernels sixteen pixels a vector (AVX-512 F), bit for bit the
// scalar kernels' pixels: Saturation and Saturation/Lightness, Photo Filter keeping luma, and the
// curves lookup with its pre-saturation. Each reads count pixels step apart from in and writes them
// to out at the same places (the pixels between are left alone).

#include <QtGlobal>

struct CurvesPassState;

struct SaturationRowParams
{
    const int* gainOf;  // the chroma gain (16 fraction bits) for each colour spread max(|R - G|, |R - B|)
    int rotC = 65536;   // the hue rotation's cosine and sine (16 fraction bits)
    int rotS = 0;
    bool rotate = false; // false: no rotation step (the identity rotation)
    int lightness = 0;   // -255..255, 0 for none
};
using SaturationRowFn = void (*)(const SaturationRowParams& p, const quint32* in, quint32* out, int count, int step);

// lanes[k x 256 + v]: channel k (0 blue, 1 green, 2 red) of the filtered colour for byte v.
using PhotoPreserveRowFn = void (*)(const qint32* lanes, const quint32* in, quint32* out, int count, int step);

// tables[k x 256 + v]: the curves of alpha (k = 0), red, green and blue for byte v.
using CurvesRowFn = void (*)(const CurvesPassState& state, const qint32* tables, const quint32* in, quint32* out,
                             int count, int step);

// Null when the processor lacks AVX-512 F.
SaturationRowFn saturationRowAvx512();
PhotoPreserveRowFn photoPreserveRowAvx512();
CurvesRowFn curvesRowAvx512();
