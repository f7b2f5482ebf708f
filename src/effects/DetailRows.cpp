/*
 * Picks among vector implementations of the detail row kernels and supplies per-thread scratch
 * rows and row load and store helpers. detailRowKernels chooses the widest available set that the
 * limit stored by setDetailRowsVectorBits allows, where 0 means no limit. loadDetailRow uses the
 * vector load when the whole sampled row lies inside the surface, and reads pixel by pixel
 * otherwise.
 */
#include "effects/DetailRows.h"

#include "imaging/ImageSurface.h"

#include <atomic>
#include <vector>

namespace {
std::atomic<int> vectorBits{0};
} // namespace

const DetailRowKernels& detailRowKernels()
{
    static const DetailRowKernels* const avx512 = detailRowsAvx512();
    static const DetailRowKernels* const avx2 = detailRowsAvx2();
    const int bits = vectorBits.load(std::memory_order_relaxed);
    // A limit of 256 skips AVX-512 and takes AVX2 if it is present. Any nonzero limit below 256
    // falls through to the baseline.
    if (avx512 && (bits == 0 || bits >= 512)) return *avx512;
    if (avx2 && (bits == 0 || bits >= 256)) return *avx2;
    return detailRowsBaseline();
}

int setDetailRowsVectorBits(int bits)
{
    vectorBits.store(bits);
    const DetailRowKernels& k = detailRowKernels();
    // The width actually chosen is returned, so asking for 512 on a machine without AVX-512
    // returns 256 or 128.
    return &k == detailRowsAvx512() ? 512 : &k == detailRowsAvx2() ? 256 : 128;
}

uint32_t* detailRowBuffer(int index, int count)
{
    thread_local std::vector<uint32_t> buffers[2];
    // index & 1 maps any index to one of the two buffers. They only grow, so a pointer stays valid
    // until a larger request for the same index on the same thread.
    std::vector<uint32_t>& b = buffers[index & 1];
    if (b.size() < size_t(count)) b.resize(size_t(count));
    return b.data();
}

void loadDetailRow(const ImageSurface* surface, int y, int x0, int step, int count, uint32_t* out)
{
    if (count <= 0) return;
    const int x1 = x0 + (count - 1) * step;
    // The vector load is used only when the wrap mode is not 1 and row y and every sample from x0
    // to x1 lie inside the surface. Otherwise each pixel goes through the surface's own edge rule.
    if (surface->wrapMode() != 1 && !surface->isEmpty() && y >= surface->y &&
        y < surface->y + surface->height() && x0 >= surface->x && x1 < surface->x + surface->width()) {
        detailRowKernels().loadRow(surface->scanLine(y) + (x0 - surface->x), step, count, out);
        return;
    }
    for (int i = 0; i < count; ++i)
        out[i] = surface->pixel(x0 + i * step, y);
}

void storeDetailRow(const uint32_t* in, int count, int step, ImageSurface* surface, int y, int x0)
{
    if (count <= 0) return;
    // This writes straight into the scanline, so the caller must keep row y and samples x0 to x0 +
    // (count - 1) x step inside the surface.
    detailRowKernels().storeRow(in, count, step, surface->scanLine(y) + (x0 - surface->x));
}
