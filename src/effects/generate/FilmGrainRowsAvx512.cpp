// AVX-512 form of the film grain: sixteen samples per iteration, the texel's level read by a gather
// from the tile's table and the channel blend in 32-bit integers (exact for levels up to 10^6), its two
// branches selected per lane.

#include "effects/generate/FilmGrainRows.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include "imaging/blocks/VectorTarget.h"
MORVANTA_VECTOR_TARGET_BEGIN("avx512f,avx512bw")
// GCC 12's gather and shift intrinsics start from a self-initialised register.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include "imaging/blocks/EvenPixelsAvx512.h"
#include <immintrin.h>

namespace {

// c <= 127: (c u + 127) >> 7, else 255 - (((255 - u) (255 - c) + 127) >> 7), arithmetic shifts; held
// at 0..255.
inline __m512i blend(__m512i c, __m512i u)
{
    const __m512i k127 = _mm512_set1_epi32(127), k255 = _mm512_set1_epi32(255);
    const __m512i dark = _mm512_srai_epi32(_mm512_add_epi32(_mm512_mullo_epi32(c, u), k127), 7);
    const __m512i light = _mm512_sub_epi32(
        k255, _mm512_srai_epi32(
                  _mm512_add_epi32(_mm512_mullo_epi32(_mm512_sub_epi32(k255, u), _mm512_sub_epi32(k255, c)), k127), 7));
    const __m512i v = _mm512_mask_blend_epi32(_mm512_cmple_epi32_mask(c, k127), light, dark);
    return _mm512_min_epi32(_mm512_max_epi32(v, _mm512_setzero_si512()), k255);
}

inline __m512i grainPixels(__m512i p, __m512i texel, const int* level)
{
    const __m512i ff = _mm512_set1_epi32(0xff);
    const __m512i u = _mm512_i32gather_epi32(_mm512_and_si512(texel, ff), level, 4);
    const __m512i r = blend(_mm512_and_si512(_mm512_srli_epi32(p, 16), ff), u);
    const __m512i g = blend(_mm512_and_si512(_mm512_srli_epi32(p, 8), ff), u);
    const __m512i b = blend(_mm512_and_si512(p, ff), u);
    return _mm512_or_si512(_mm512_or_si512(_mm512_and_si512(p, _mm512_set1_epi32(int(0xff000000u))),
                                           _mm512_slli_epi32(r, 16)),
                           _mm512_or_si512(_mm512_slli_epi32(g, 8), b));
}

void filmGrainRow(quint32* out, const quint32* in, int count, int step, const quint32* texels, const int* level)
{
    int i = 0;
    if (step == 1) {
        for (; i < count; i += 16) {
            const __mmask16 m = count - i >= 16 ? __mmask16(0xffff) : __mmask16((1u << (count - i)) - 1u);
            const __m512i p = _mm512_maskz_loadu_epi32(m, in + i);
            const __m512i t = _mm512_maskz_loadu_epi32(m, texels + i);
            _mm512_mask_storeu_epi32(out + i, m, grainPixels(p, t, level));
        }
        return;
    }
    // Step 2: the even pixels (and texels) of 32, written to the even places.
    for (; i < count; i += 16) {
        const int n = count - i >= 16 ? 16 : count - i;
        const EvenPixels16 even(n);
        const quint32* from = in + 2 * ptrdiff_t(i);
        const quint32* under = texels + 2 * ptrdiff_t(i);
        const __m512i p = loadEvenPixels(from, even);
        const __m512i t = loadEvenPixels(under, even);
        const __m512i r = grainPixels(p, t, level);
        quint32* at = out + 2 * ptrdiff_t(i);
        storeEvenPixels(at, even, r);
    }
}

} // namespace

FilmGrainRowKernel avx512FilmGrainRow()
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw")) return nullptr;
    return &filmGrainRow;
}

MORVANTA_VECTOR_TARGET_END

#else

FilmGrainRowKernel avx512FilmGrainRow()
{
    return nullptr;
}

#endif
