#pragma once

#include <QtGlobal>

// One row of the displacement, as DistortFilter::displace computes it: sample k lies at
// x = x0 + k step on row y and reads the source bilinearly on premultiplied colour at
// (x + amount (red(t[k]) / 255 - 1/2), y + amount (green(t[k]) / 255 - 1/2)).
struct DisplaceRow
{
    const quint32* texels; // t[k], count of them
    int count;
    int x0, step, y;
    float amount;
    // The source buffer: width w, height h, origin (sx, sy); w h below 2^31.
    const quint32* bits;
    int w, h, sx, sy;
    // Sample k is written to out[k outStep] (the places between are left alone).
    int outStep = 1;
};

// Writes out[k outStep] for every sample whose four source corners lie inside the buffer, with the bits of
// the portable kernel (EffectMath::bilinear, then EffectMath::unpremultiply); sets fallback[k] to 1
// for the others (and 0 for those written), which the caller computes the portable way.
using DisplaceRowKernel = void (*)(const DisplaceRow& row, quint32* out, unsigned char* fallback);

// The AVX2 and AVX-512 kernels; null when the processor lacks the instructions.
DisplaceRowKernel avx2DisplaceRow();
DisplaceRowKernel avx512DisplaceRow();
