#pragma once

#include <QtGlobal>

// One row of the flare's light pass (glow, sparkle and streak added to the source with the dither),
// n samples step pixels apart from column x0 on row y. The constants are the pass's; every float
// operation is the scalar formula's, in its order, so every instruction set gives the same bits.
struct FlareRowParams
{
    float lx, ly;
    float kGlow, kS1, kS2, kStreak;
    float streakX, streakY;
    float glowAmount, sparkleAmount, streakAmount;
    float glowC[3], sparkleC[3], streakC[3];
    bool glow, sparkle, streak;
    // The angular sparkle table (1024 entries).
    const float* table;
};

// source: the n source pixels of the samples; dither: the pass's dither values from this row's first
// sample on, three per enabled term per sample (glow, sparkle, streak; red, green, blue), sample
// after sample; out: n pixels. Returns how many leading samples it wrote (the caller does the rest).
using FlareRowFn = int (*)(const FlareRowParams& p, const quint32* source, int n, int x0, int step, int y,
                           const float* dither, quint32* out);

// The whole row on any processor.
int flareRowScalar(const FlareRowParams& p, const quint32* source, int n, int x0, int step, int y,
                   const float* dither, quint32* out);
// Eight samples at a time; null when the processor lacks AVX2.
FlareRowFn flareRowAvx2();
// Sixteen samples at a time; null when the processor lacks AVX-512 (F and DQ).
FlareRowFn flareRowAvx512();

// The row sixteen samples at a time with its dither in planes and its pixels step apart: plane j holds
// the row's value j of sample k (j as in the dither above) at planes[j][k], sample k's source pixel is
// source[k sourceStep] and its result goes to out[k outStep] (the pixels between are left alone). The
// same bits as the rows above; returns how many leading samples it wrote.
using FlarePlaneRowFn = int (*)(const FlareRowParams& p, const quint32* source, int sourceStep, int n, int x0,
                                int step, int y, const float* const* planes, quint32* out, int outStep);
// Null when the processor lacks AVX-512 (F and DQ).
FlarePlaneRowFn flarePlaneRowAvx512();
