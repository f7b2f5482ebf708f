#pragma once

#include <QtGlobal>

// One row of the halftone, as HalftoneFilter::processTile computes it: sample k takes the darkest
// coverage and the largest alpha of six dots, cells cell[k] - 1, cell[k], cell[k] + 1 of the two cell
// rows above it. A dot of cell row r, cell c has squared radii inner[r][c] and outer[r][c], alpha
// alpha[r][c], and lies offset[k] - shift[r] - j size pixels left of the sample (j = -1, 0, 1) and
// dy2[r] squared pixels above (or below) it.
struct HalftoneRow
{
    const float* inner[2];
    const float* outer[2];
    const quint32* alpha[2];
    const int* cell;   // count of them, each at least 1 and below the row's cell count - 1
    const int* offset; // count of them
    int count;
    int size;
    int shift[2];
    float dy2[2];
};

// Writes out[k * step] for every sample, with the bits of the portable kernel.
using HalftoneRowKernel = void (*)(const HalftoneRow& row, quint32* out, int step);

// The AVX-512 kernel; null when the processor lacks the instructions.
HalftoneRowKernel avx512HalftoneRow();
