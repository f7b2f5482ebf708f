#pragma once

#include <cstdint>

// The finishing rows of the detail filters (Sharpen and Local Contrast, High Pass, Enhance Clarity and
// Soften Skin, Boost Detail): one table per instruction set, every table giving the same bits as the
// per-pixel functions of those filters (DetailRows.inc). Each kernel reads count source pixels s and
// count filtered pixels q (the blur the filter made) and writes count pixels to out; out may be q.
struct DetailRowKernels
{
    // unsharpPixel with its amount and threshold (0..255).
    void (*unsharpRow)(const uint32_t* s, const uint32_t* q, int count, float amount, int threshold, uint32_t* out);
    // highPassPixel.
    void (*highPassRow)(const uint32_t* s, const uint32_t* q, int count, uint32_t* out);
    // clarityHighPassPixel, inverted for a negative amount.
    void (*clarityRow)(const uint32_t* s, const uint32_t* q, int count, bool invert, uint32_t* out);
    // boostDetailPixel with gain = 1 + boost.
    void (*boostRow)(const uint32_t* s, const uint32_t* q, int count, float gain, uint32_t* out);
    // out[k] = row[k x step], k < count.
    void (*loadRow)(const uint32_t* row, int step, int count, uint32_t* out);
    // row[k x step] = in[k], k < count; the places between are left alone.
    void (*storeRow)(const uint32_t* in, int count, int step, uint32_t* row);
};

const DetailRowKernels& detailRowKernels();
const DetailRowKernels& detailRowsBaseline();
// Null when the processor lacks the instructions.
const DetailRowKernels* detailRowsAvx2();
const DetailRowKernels* detailRowsAvx512();

template <typename T> class ImageSurfaceBase;
using ImageSurface = ImageSurfaceBase<unsigned int>;
// The pixels x0, x0 + step, .. (count of them) of row y of a surface into out, as ImageSurface::pixel
// reads them (through the row kernel when the span lies inside an unwrapped surface).
void loadDetailRow(const ImageSurface* surface, int y, int x0, int step, int count, uint32_t* out);
// count pixels to x0, x0 + step, .. of row y of a surface, which holds them all; the places between
// are left alone.
void storeDetailRow(const uint32_t* in, int count, int step, ImageSurface* surface, int y, int x0);

// Row buffer index (0 or 1) of the calling thread, at least count pixels; kept for the thread's next rows.
uint32_t* detailRowBuffer(int index, int count);

// Test and benchmark hook: the widest row kernels to use (0 = the best the processor has, 128 = the
// SSE2 baseline, 256 = AVX2, 512 = AVX-512); returns the width chosen. Every width gives the same bits.
int setDetailRowsVectorBits(int bits);
