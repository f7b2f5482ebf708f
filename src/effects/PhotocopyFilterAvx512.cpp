// AVX-512 form of the photocopy step: sixteen samples per iteration with the pixel formula's integer
// lumas, its one single-precision product and its truncation and clamps lane by lane.

#include "effects/PhotocopyFilter.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include "imaging/blocks/VectorTarget.h"
MORVANTA_VECTOR_TARGET_BEGIN("avx512f,avx512bw")
// GCC 12's shift intrinsics start from a self-initialised register.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include "imaging/blocks/EvenPixelsAvx512.h"
#include <immintrin.h>

namespace {

// (77 red + 150 green + 29 blue + 128) >> 8 of each pixel.
inline __m512i luma(__m512i p)
{
    const __m512i ff = _mm512_set1_epi32(0xff);
    const __m512i sum = _mm512_add_epi32(
        _mm512_add_epi32(_mm512_mullo_epi32(_mm512_and_si512(_mm512_srli_epi32(p, 16), ff), _mm512_set1_epi32(77)),
                         _mm512_mullo_epi32(_mm512_and_si512(_mm512_srli_epi32(p, 8), ff), _mm512_set1_epi32(150))),
        _mm512_add_epi32(_mm512_mullo_epi32(_mm512_and_si512(p, ff), _mm512_set1_epi32(29)), _mm512_set1_epi32(128)));
    return _mm512_srli_epi32(sum, 8);
}

// Source s over blur q: t = (luma(q) - luma(s)) strength, 0 unless above 0 (NaN too), 255 from 255 up,
// else truncated; grey 255 - t with s's alpha.
inline __m512i copyPixels(__m512i s, __m512i q, __m512 strength)
{
    const __m512 f = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_sub_epi32(luma(q), luma(s))), strength);
    __m512i t = _mm512_maskz_cvttps_epi32(_mm512_cmp_ps_mask(f, _mm512_setzero_ps(), _CMP_GT_OQ), f);
    t = _mm512_mask_mov_epi32(t, _mm512_cmp_ps_mask(f, _mm512_set1_ps(255.0f), _CMP_GE_OQ), _mm512_set1_epi32(255));
    const __m512i v = _mm512_mullo_epi32(_mm512_sub_epi32(_mm512_set1_epi32(255), t), _mm512_set1_epi32(0x010101));
    return _mm512_or_si512(_mm512_and_si512(s, _mm512_set1_epi32(int(0xff000000u))), v);
}

void photocopyRow(quint32* line, const quint32* in, int count, int step, float strength)
{
    const __m512 k = _mm512_set1_ps(strength);
    int i = 0;
    if (step == 1) {
        for (; i < count; i += 16) {
            const __mmask16 m = count - i >= 16 ? __mmask16(0xffff) : __mmask16((1u << (count - i)) - 1u);
            const __m512i s = _mm512_maskz_loadu_epi32(m, in + i);
            const __m512i q = _mm512_maskz_loadu_epi32(m, line + i);
            _mm512_mask_storeu_epi32(line + i, m, copyPixels(s, q, k));
        }
        return;
    }
    // Step 2: the even pixels of 32, written back to the even places.
    for (; i < count; i += 16) {
        const int n = count - i >= 16 ? 16 : count - i;
        // Pixels 0 .. 2 (n - 1) of this block: the last one read is the last sample.
        const EvenPixels16 even(n);
        const quint32* s0 = in + 2 * ptrdiff_t(i);
        quint32* q0 = line + 2 * ptrdiff_t(i);
        const __m512i s = loadEvenPixels(s0, even);
        const __m512i q = loadEvenPixels(q0, even);
        const __m512i r = copyPixels(s, q, k);
        storeEvenPixels(q0, even, r);
    }
}

} // namespace

PhotocopyRowKernel avx512PhotocopyRow()
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw")) return nullptr;
    return &photocopyRow;
}

MORVANTA_VECTOR_TARGET_END

#else

PhotocopyRowKernel avx512PhotocopyRow()
{
    return nullptr;
}

#endif
