// AVX-512 form of the charcoal's grey step: sixteen samples per iteration, the integer luminance of
// the pixel formula and the grey table read by a gather (four bytes at each entry, the low one kept).

#include "effects/distort/CharcoalRows.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC target("avx512f,avx512bw")
// GCC 12's gather and shift intrinsics start from a self-initialised register.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include <immintrin.h>

namespace {

inline __m512i greyPixels(__m512i p, __m512i paper, const quint8* greys)
{
    const __m512i ff = _mm512_set1_epi32(0xff);
    const __m512i sum = _mm512_add_epi32(
        _mm512_add_epi32(_mm512_mullo_epi32(_mm512_and_si512(_mm512_srli_epi32(p, 16), ff), _mm512_set1_epi32(77)),
                         _mm512_mullo_epi32(_mm512_and_si512(_mm512_srli_epi32(p, 8), ff), _mm512_set1_epi32(150))),
        _mm512_add_epi32(_mm512_mullo_epi32(_mm512_and_si512(p, ff), _mm512_set1_epi32(29)), _mm512_set1_epi32(128)));
    // luminance * 256 + paper: the luminance is sum >> 8, so its product with 256 is sum with the low byte cleared.
    const __m512i index = _mm512_or_si512(_mm512_andnot_si512(ff, sum), _mm512_and_si512(paper, ff));
    const __m512i v = _mm512_and_si512(_mm512_i32gather_epi32(index, greys, 1), ff);
    return _mm512_or_si512(_mm512_and_si512(p, _mm512_set1_epi32(int(0xff000000u))),
                           _mm512_mullo_epi32(v, _mm512_set1_epi32(0x010101)));
}

void charcoalRow(quint32* line, int count, int step, const quint32* paper, const quint8* greys)
{
    int i = 0;
    if (step == 1) {
        for (; i < count; i += 16) {
            const __mmask16 m = count - i >= 16 ? __mmask16(0xffff) : __mmask16((1u << (count - i)) - 1u);
            const __m512i p = _mm512_maskz_loadu_epi32(m, line + i);
            const __m512i q = _mm512_maskz_loadu_epi32(m, paper + i);
            _mm512_mask_storeu_epi32(line + i, m, greyPixels(p, q, greys));
        }
        return;
    }
    // Step 2: the even pixels of 32 (and of the paper's), written back to the even places.
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i spreadLow = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
    const __m512i spreadHigh = _mm512_setr_epi32(8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15);
    for (; i < count; i += 16) {
        const int n = count - i >= 16 ? 16 : count - i;
        const int pixels = 2 * n - 1; // the last pixel read is the last sample
        const __mmask16 m0 = pixels >= 16 ? __mmask16(0xffff) : __mmask16((1u << pixels) - 1u);
        const __mmask16 m1 = pixels <= 16 ? __mmask16(0) : __mmask16((1u << (pixels - 16)) - 1u);
        quint32* at = line + 2 * ptrdiff_t(i);
        const __m512i p = _mm512_permutex2var_epi32(_mm512_maskz_loadu_epi32(m0, at), even,
                                                    _mm512_maskz_loadu_epi32(m1, at + 16));
        const quint32* under = paper + 2 * ptrdiff_t(i);
        const __m512i q = _mm512_permutex2var_epi32(_mm512_maskz_loadu_epi32(m0, under), even,
                                                    _mm512_maskz_loadu_epi32(m1, under + 16));
        const __m512i r = greyPixels(p, q, greys);
        _mm512_mask_storeu_epi32(at, m0 & __mmask16(0x5555), _mm512_permutexvar_epi32(spreadLow, r));
        _mm512_mask_storeu_epi32(at + 16, m1 & __mmask16(0x5555), _mm512_permutexvar_epi32(spreadHigh, r));
    }
}

} // namespace

CharcoalRowKernel avx512CharcoalRow()
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw")) return nullptr;
    return &charcoalRow;
}

#else

CharcoalRowKernel avx512CharcoalRow()
{
    return nullptr;
}

#endif
