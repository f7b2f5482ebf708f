// AVX-512 form of the halftone row: sixteen samples per iteration, the portable kernel's
// single-precision operations lane by lane in the same order (this file is compiled without
// contraction).

#include "effects/HalftoneRows.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include "imaging/blocks/VectorTarget.h"
// Only the code up to MORVANTA_VECTOR_TARGET_END is built for these features; avx512HalftoneRow
// checks them at run time before handing out the kernel.
MORVANTA_VECTOR_TARGET_BEGIN("avx512f,avx512dq")
// GCC 12's gather intrinsics start from a self-initialised register.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include <immintrin.h>

namespace {

void halftoneRow(const HalftoneRow& row, quint32* out, int step)
{
    const __m512 tenth = _mm512_set1_ps(0.1f), scale = _mm512_set1_ps(255.0f);
    const __m512 three = _mm512_set1_ps(3.0f), two = _mm512_set1_ps(2.0f);
    const __m512i paper = _mm512_set1_epi32(255);
    alignas(64) quint32 lanes[16];
    // For count 37 the last pass has i = 32 and n = 5, so the mask is 0x1f. When n = 16, (1u <<
    // 16) - 1 is 0xffff and still fits the mask.
    for (int i = 0; i < row.count; i += 16) {
        const int n = row.count - i < 16 ? row.count - i : 16;
        const __mmask16 inside = __mmask16((1u << n) - 1u);
        // Lanes beyond the row read cell 1 and its neighbours, inside the arrays.
        const __m512i cell = _mm512_mask_loadu_epi32(_mm512_set1_epi32(1), inside, row.cell + i);
        // Lanes past the row get offset 0. Their results are computed but never stored.
        const __m512i offset = _mm512_maskz_loadu_epi32(inside, row.offset + i);
        __m512i grey = paper, alpha = _mm512_setzero_si512();
        for (int r = 0; r < 2; ++r) {
            const __m512 dy2 = _mm512_set1_ps(row.dy2[r]);
            // The subtractions run in the portable kernel's order: first the shift, then j x size.
            const __m512i shifted = _mm512_sub_epi32(offset, _mm512_set1_epi32(row.shift[r]));
            for (int j : {0, 1, -1}) {
                const __m512i c = _mm512_add_epi32(cell, _mm512_set1_epi32(j));
                // The gathers use scale 4 (four-byte elements) and index the table of cell row r
                // by cell + j.
                const __m512 inner = _mm512_i32gather_ps(c, row.inner[r], 4);
                const __m512 outer = _mm512_i32gather_ps(c, row.outer[r], 4);
                // Alpha is an unsigned max over the six samples.
                alpha = _mm512_max_epu32(alpha, _mm512_i32gather_epi32(c, reinterpret_cast<const int*>(row.alpha[r]), 4));
                const __m512 dx = _mm512_cvtepi32_ps(_mm512_sub_epi32(shifted, _mm512_set1_epi32(j * row.size)));
                const __m512 d = _mm512_add_ps(_mm512_add_ps(dy2, _mm512_mul_ps(dx, dx)), tenth);
                // 0 where inner >= d, else 255 where outer <= d, else the smooth step.
                const __mmask16 ink = _mm512_cmp_ps_mask(inner, d, _CMP_GE_OQ);
                const __mmask16 blank = _mm512_cmp_ps_mask(outer, d, _CMP_LE_OQ);
                // Where outer equals inner, t may be infinite or NaN. Such a lane always falls
                // under one of the two masks, since either inner >= d or outer <= d.
                const __m512 t = _mm512_div_ps(_mm512_sub_ps(d, inner), _mm512_sub_ps(outer, inner));
                const __m512 smooth =
                    _mm512_mul_ps(_mm512_mul_ps(_mm512_mul_ps(t, t), scale), _mm512_sub_ps(three, _mm512_mul_ps(two, t)));
                __m512i coverage = _mm512_mask_mov_epi32(_mm512_cvttps_epi32(smooth), blank, paper);
                // The ink mask is applied last, so it wins where both masks hold, as the portable
                // test of inner >= d does.
                coverage = _mm512_mask_mov_epi32(coverage, ink, _mm512_setzero_si512());
                grey = _mm512_min_epi32(grey, coverage);
            }
        }
        const __m512i pixel = _mm512_or_si512(_mm512_slli_epi32(alpha, 24),
                                              _mm512_mullo_epi32(grey, _mm512_set1_epi32(0x010101)));
        // Step 1 writes the n lanes with one masked store. Other steps spill the lanes to the
        // aligned buffer and write n pixels step apart.
        if (step == 1) {
            _mm512_mask_storeu_epi32(out + i, inside, pixel);
        } else {
            _mm512_store_si512(lanes, pixel);
            for (int k = 0; k < n; ++k)
                out[ptrdiff_t(i + k) * step] = lanes[k];
        }
    }
}

} // namespace

HalftoneRowKernel avx512HalftoneRow()
{
    // A null kernel makes processTile use its portable loop.
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512dq")) return nullptr;
    return &halftoneRow;
}

MORVANTA_VECTOR_TARGET_END

#else

HalftoneRowKernel avx512HalftoneRow()
{
    // Builds that are not GCC on x86-64 always use the portable loop.
    return nullptr;
}

#endif
