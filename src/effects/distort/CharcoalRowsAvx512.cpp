// AVX-512 form of the charcoal's grey step: sixteen samples per iteration, the integer luminance of
// the pixel formula and the grey table read by a gather (four bytes at each entry, the low one kept).

#include "effects/distort/CharcoalRows.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include "imaging/blocks/VectorTarget.h"
MORVANTA_VECTOR_TARGET_BEGIN("avx512f,avx512bw")
// GCC 12's gather and shift intrinsics start from a self-initialised register.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include "imaging/blocks/EvenPixelsAvx512.h"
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
    for (; i < count; i += 16) {
        const int n = count - i >= 16 ? 16 : count - i;
        const EvenPixels16 even(n);
        quint32* at = line + 2 * ptrdiff_t(i);
        const __m512i p = loadEvenPixels(at, even);
        const quint32* under = paper + 2 * ptrdiff_t(i);
        const __m512i q = loadEvenPixels(under, even);
        const __m512i r = greyPixels(p, q, greys);
        storeEvenPixels(at, even, r);
    }
}

} // namespace

CharcoalRowKernel avx512CharcoalRow()
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw")) return nullptr;
    return &charcoalRow;
}

MORVANTA_VECTOR_TARGET_END

#else

CharcoalRowKernel avx512CharcoalRow()
{
    return nullptr;
}

#endif
