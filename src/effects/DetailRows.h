#pragma once

#include <cstdint>

// The finishing rows of the detail filters (Sharpen and Local Contrast, High Pass, Enhance Clarity and
// Soften Skin, Boost Detail): one table per instruction set, every table giving the same bits as the
// per-pixel functions of those filters (DetailRows.inc). Each kernel reads count source pixels s and
// count filtered pixels q (the blur the filter made) and writes count pixels to out; out may be q.
struct DetailRowKernels
{
    // unsharpPixel: correction[d + 1020] is the ramp's float correction for a quarter-step luminance
    // difference d (-1020..1020).
    void (*unsharpRow)(const uint32_t* s, const uint32_t* q, int count, const float* correction, uint32_t* out);
    // highPassPixel: level[d + 255] is the output channel for a channel difference d (-255..255).
    void (*highPassRow)(const uint32_t* s, const uint32_t* q, int count, const int32_t* level, uint32_t* out);
    // clarityHighPassPixel, inverted for a negative amount.
    void (*clarityRow)(const uint32_t* s, const uint32_t* q, int count, bool invert, uint32_t* out);
    // boostDetailPixel with gain = 1 + boost.
    void (*boostRow)(const uint32_t* s, const uint32_t* q, int count, float gain, uint32_t* out);
};

const DetailRowKernels& detailRowKernels();
const DetailRowKernels& detailRowsBaseline();
// Null when the processor lacks the instructions.
const DetailRowKernels* detailRowsAvx2();
const DetailRowKernels* detailRowsAvx512();

// Row buffer index (0 or 1) of the calling thread, at least count pixels; kept for the thread's next rows.
uint32_t* detailRowBuffer(int index, int count);

// Test and benchmark hook: the widest row kernels to use (0 = the best the processor has, 128 = the
// SSE2 baseline, 256 = AVX2, 512 = AVX-512); returns the width chosen. Every width gives the same bits.
int setDetailRowsVectorBits(int bits);
