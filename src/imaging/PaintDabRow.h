#pragma once

// The row layer under the round dab stamper, shared by the portable kernel and the vector one.

#include "imaging/PaintDab.h"

#include <QColor>
#include <QtGlobal>

// The dab colour prepared for 16-bit compositing.
struct DabPaint
{
    quint32 r16, g16, b16;
    quint32 scale; // opacity scale S: 0..65536
    quint32 opaqueHigh, opaqueLow;

    explicit DabPaint(const QColor& colour)
    {
        const QRgb v = colour.rgba();
        r16 = quint32(qRed(v)) * 257;
        g16 = quint32(qGreen(v)) * 257;
        b16 = quint32(qBlue(v)) * 257;
        const quint32 a16 = quint32(qAlpha(v)) * 257;
        scale = a16 >= 32768 ? a16 + 1 : a16;
        opaqueLow = 0xff000000u | (r16 & 0xff) << 16 | (g16 & 0xff) << 8 | (b16 & 0xff);
        opaqueHigh = 0xff000000u | (r16 >> 8) << 16 | (g16 >> 8) << 8 | (b16 >> 8);
    }
};

// One row of a round dab without texture, at every column from px0 to px0 + count - 1: target and low
// point at the row's first pixel (low null for an 8-bit target). Coverage as the portable stamper
// computes it: d = sqrt(dx^2 + dy2) with dx = (px - cx) * inv, full below core, a smooth step from core
// to 1, nothing beyond 1. Pixels that get no paint are not written.
struct RoundDabRow
{
    float cx, inv, dy2, core, edge;
    const DabPaint* paint;
};
using RoundDabRowKernel = void (*)(quint32* target, quint32* low, int px0, int count, const RoundDabRow& row);

// The vector kernels, bit-exact to the portable one; null when the processor lacks the instructions.
RoundDabRowKernel avx2RoundDabRow(bool withLow);
RoundDabRowKernel avx512RoundDabRow(bool withLow);
// The widest of them the processor runs, or null.
RoundDabRowKernel simdRoundDabRow(bool withLow);

// The round stamper with the given row kernel for unit steps without texture (null: one pixel at a
// time throughout); the kernel must match the target's kind (with or without a low plane).
void stampRoundDabWithRows(ImageSurface* target, const PaintDab& dab, const StepRect& region, ImageSurface* low,
                           RoundDabRowKernel rows);
