#include "effects/DetailRows.h"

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

uint32_t* detailRowBuffer(int index, int count)
{
    thread_local std::vector<uint32_t> buffers[2];
    std::vector<uint32_t>& b = buffers[index & 1];
    if (b.size() < size_t(count)) b.resize(size_t(count));
    return b.data();
}
