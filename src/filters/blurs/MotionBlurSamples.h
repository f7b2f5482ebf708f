#pragma once

#include <QtGlobal>

#include <xmmintrin.h>

// Sixteen of the motion blur's sample pairs at once: A at (px[k], py[k]) and B at (px[k] + ox,
// py[k] + oy), k < 16, (ox, oy) being (0, -1) or (-1, 0), each the premultiplied (B, G, R, A) lanes of
// the scalar bilinear sample, bit for bit. Reads a plain (non-wrapping) surface of fewer than 2^31
// pixels whose coordinates a float holds exactly. With clampEdges (the surface reaches the canvas
// border on every side, so the edge rule repeats its edge pixels) blocks past an edge read the edge;
// otherwise the call returns false, writing nothing, when any block reaches outside the surface.
struct MotionSampleSource
{
    const quint32* bits;
    int x, y, width, height;
    bool clampEdges;
};
using MotionSamplesFn = bool (*)(const MotionSampleSource& source, const float* px, const float* py, float ox,
                                 float oy, __m128* outA, __m128* outB);
// Null when the processor lacks AVX-512 (F).
MotionSamplesFn motionSamplesAvx512();

// The running windows of sixteen lines at once, lane j a line: it starts at (px[j], py[j]) and takes m
// steps of (sx, sy), one float sum after another as the scalar walk does. Sample k of line j goes to
// ringA[j * stride + k] (its neighbour to ringB), the lines' sums in sample order to sums[j] (A) and
// sums[16 + j] (B), and px, py are left where the m-th step ends. Returns false (the rings and sums
// then hold nothing of use) when a sample cannot be taken as MotionSamplesFn describes.
using MotionWindowsFn = bool (*)(const MotionSampleSource& source, float* px, float* py, float sx, float sy,
                                 float ox, float oy, int m, __m128* ringA, __m128* ringB, qptrdiff stride,
                                 __m128* sums);
MotionWindowsFn motionWindowsAvx512();

// Sixteen whole lines of the blur: each lane's window as MotionWindowsFn makes it, then its walk across
// the work rectangle as the scalar walk does it, the same float operations in the same order. Lane
// j's line starts at pixel (x0[j], y0[j]) with its first sample at (px[j], py[j]); the pixels it
// writes go, in walk order, to outCell (the pixel's cell in the work grid, row by row),
// outOffset (its offset in the destination) and outValue, at [t * 16 + j] for t < count[j] (each
// array holds 16 x capacity values; later entries of an ended line hold nothing of use)
// (nothing is written to the image: the caller stores the lines in order, so a later line still wins
// a pixel two lines reach). ring holds 8 x m vectors. tenBit: the ten-bit-to-byte table widened to
// 32 bits. Returns false (the outputs then hold nothing of use) when a sample cannot be taken as
// MotionSamplesFn describes or a line would write more than capacity pixels (limit past capacity).
struct MotionLineWalk
{
    float sx, sy;   // one step along the line
    float ox, oy;   // the second sample's offset
    float invM;     // 1 / m
    int m;
    int step;
    bool horizontal;
    int left, top, right, bottom; // the work rectangle, inclusive, its corner on the step grid
    int cols;                     // work grid cells per row
    int dstX, dstY, dstWidth;     // the destination's rectangle (fewer than 2^31 pixels)
    const quint32* tenBit;
    int limit; // pixels a line writes at most (its walk ends there)
};
using MotionLinesFn = bool (*)(const MotionSampleSource& source, const MotionLineWalk& walk, const int* x0,
                               const int* y0, const float* px, const float* py, void* ring, int capacity,
                               qint32* outCell, qint32* outOffset, quint32* outValue, int* count);
MotionLinesFn motionLinesAvx512();
