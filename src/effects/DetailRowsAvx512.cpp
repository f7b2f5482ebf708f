// The detail filters' finishing rows compiled for one instruction set (see DetailRows.inc).

#include "imaging/blocks/VectorTarget.h"
MORVANTA_VECTOR_TARGET_BEGIN("avx512f,avx512dq,avx512bw,avx512vl,avx2")

#include "effects/DetailRows.h"
#include "imaging/blocks/EvenPixelsAvx512.h"

#include <cstddef>
#include <cstdint>

namespace avx512 {
#include "effects/DetailRows.inc"

// GCC 12's intrinsics leave their unused merge operand undefined, which its flow analysis reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// loadRow and storeRow sixteen pixels a step at steps 1 and 2 (the even pixels of a step-2 block read
// and written under masks, nothing past the last sample touched); other steps one by one.
static void loadRow16(const uint32_t* row, int step, int count, uint32_t* out)
{
    if (step > 2) return loadRow(row, step, count, out);
    for (int i = 0; i < count; i += 16) {
        const int n = count - i < 16 ? count - i : 16;
        const __m512i v = step == 1 ? _mm512_maskz_loadu_epi32(__mmask16((1u << n) - 1u), row + i)
                                    : loadEvenPixels(row + 2 * ptrdiff_t(i), EvenPixels16(n));
        _mm512_mask_storeu_epi32(out + i, __mmask16((1u << n) - 1u), v);
    }
}

static void storeRow16(const uint32_t* in, int count, int step, uint32_t* row)
{
    if (step > 2) return storeRow(in, count, step, row);
    for (int i = 0; i < count; i += 16) {
        const int n = count - i < 16 ? count - i : 16;
        const __m512i v = _mm512_maskz_loadu_epi32(__mmask16((1u << n) - 1u), in + i);
        storeSteppedPixels(row + ptrdiff_t(i) * step, n, step, v);
    }
}
} // namespace avx512

const DetailRowKernels* detailRowsAvx512()
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512dq") || !__builtin_cpu_supports("avx512bw") ||
        !__builtin_cpu_supports("avx512vl"))
        return nullptr;
    static const DetailRowKernels kernels = {avx512::unsharpRow, avx512::highPassRow, avx512::clarityRow,
                                             avx512::boostRow, avx512::loadRow16, avx512::storeRow16};
    return &kernels;
}
#pragma GCC diagnostic pop

MORVANTA_VECTOR_TARGET_END
