#pragma once

#include "filters/blurs/DirectionalBlurFilter.h"

// The radial and zoom blurs' samples for many pixels of a row at once (eight pixels a vector on AVX2,
// sixteen on AVX-512), bit for bit the scalar kernel's pixels in directionalBlurKernel.
struct PathBlurRowSource
{
    const ImageSurface* surface; // for the reads outside the surface (the edge rules)
    const quint32* bits;
    int x, y, width, height;
    int canvasWidth, canvasHeight;
    // The surface reaches the canvas border on every side: every read outside it repeats an edge pixel.
    bool clampEdges;
    // Optional: the reads at the step's grid points of a box, edge rules applied, packed row after row
    // (entry (i, j) the read at (gridX + i x step, gridY + j x step)). Vectors whose reads all fall in
    // the box read it instead of the surface.
    const quint32* grid = nullptr;
    int gridX = 0, gridY = 0, gridColumns = 0, gridRows = 0;
};

struct PathBlurRowPass
{
    DirectionalBlurFilter::Path path;
    int n;            // samples -n..n
    float base;       // the pass's parameter scale
    float limit;      // paths longer than this are shortened to it
    int stepShift;    // the step is 1 << stepShift
    const float* cosT; // the pass's rotations at the base scale, 2n + 1 each
    const float* sinT;
    const float* zoomT;
    // False when every sample position is known finite and within +-10^9 (no clamp or NaN rule needed).
    bool guarded = true;
};

// Pixels x0 + j x step (j < count) of row y, to out[j x step] (the pixels between are left alone).
// Reads a non-wrapping surface of fewer than 2^31 pixels whose coordinates lie within +-2^30.
using PathBlurRowFn = void (*)(const PathBlurRowPass& pass, const PathBlurRowSource& source, int y, int x0,
                               int count, quint32* out);
// Null when the processor lacks AVX2, or AVX-512 F and BW.
PathBlurRowFn pathBlurRowAvx2();
PathBlurRowFn pathBlurRowAvx512();

// directionalBlurKernel with the given rows where they can read the surface (null: the scalar kernel
// throughout), so each can be checked on its own.
void directionalBlurKernelWith(PathBlurRowFn rows, ImageSurface* dst, const ImageSurface* src,
                               const StepRect& region, const DirectionalBlurFilter::Path& path, int pass,
                               const QSize& canvas, FilterProcess* item);
