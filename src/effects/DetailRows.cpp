#include "effects/DetailRows.h"

#include <atomic>

namespace {
std::atomic<int> vectorBits{0};
} // namespace

const DetailRowKernels& detailRowKernels()
{
    static const DetailRowKernels* const avx512 = detailRowsAvx512();
    static const DetailRowKernels* const avx2 = detailRowsAvx2();
    const int bits = vectorBits.load(std::memory_order_relaxed);
    if (avx512 && (bits == 0 || bits >= 512)) return *avx512;
    if (avx2 && (bits == 0 || bits >= 256)) return *avx2;
    return detailRowsBaseline();
}

int setDetailRowsVectorBits(int bits)
{
    vectorBits.store(bits);
    const DetailRowKernels& k = detailRowKernels();
    return &k == detailRowsAvx512() ? 512 : &k == detailRowsAvx2() ? 256 : 128;
}
