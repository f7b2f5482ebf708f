#pragma once

// The row layer under the tip-image dab stamper: a run of samples of one row that all map inside the
// tip, so a row kernel needs no bounds test per sample.

#include "imaging/PaintDabRow.h"

#include <QtGlobal>

// count samples of one row, stride pixels apart: target (and low, null for an 8-bit target) point at the
// first. Sample k reads the tip at the 16.16 fixed-point position (L + k dL, M + k dM), which lies in
// 0 .. (W - 1) << 16 by 0 .. (H - 1) << 16 for every k < count; the blue byte is read bilinearly in
// 16 bits (an exact grid point directly), and the coverage 65535 - sample composites the paint with the
// 16-bit "over". Samples that get no paint keep their values (whole unit-step groups may store them
// back; only the run's own pixels are touched).
struct ImageDabRow
{
    const quint32* tip;
    int W, H;
    qint64 L, M, dL, dM;
    const DabPaint* paint;
};
using ImageDabRowKernel = void (*)(quint32* target, quint32* low, int count, int stride, const ImageDabRow& row);

// The AVX2 kernel, bit-exact to the portable stamper, for tips of at most kMaxVectorTip pixels a side;
// null when the processor lacks the instructions.
constexpr int kMaxVectorTip = 32768;
ImageDabRowKernel avx2ImageDabRow(bool withLow);
