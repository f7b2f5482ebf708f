// The fractal noise sixteen pixels at a time (AVX-512): the scalar sample's operations lane by lane,
// without fused multiply-adds (this file is compiled without contraction).

#include "imaging/blocks/VectorTarget.h"
MORVANTA_VECTOR_TARGET_BEGIN("avx512f,avx512dq")
// GCC 12's gather and rounding intrinsics start from a self-initialised register.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include "effects/generate/FractalNoiseRows.h"
#include "effects/SimplexNoiseAvx512.h"

#include <immintrin.h>

#include <cstddef>

namespace {

// Each outer iteration fills sixteen output pixels; lane k of block i samples canvas x = x0 + (i +
// k) * step. For example, x0 = 10 and step = 2 make the first block cover x = 10, 12, ..., 40.
void row16(const FractalNoiseRow& row, int x0, int y, int step, int count, uint32_t* out)
{
    // The gradient tables are loaded once per row and shared by every simplexSample16 call.
    const __m512 gx = _mm512_loadu_ps(simplexGradientX.data());
    const __m512 gy = _mm512_loadu_ps(simplexGradientY.data());
    const __m512 inverse = _mm512_set1_ps(row.inverseSize);
    // v depends only on y, so every block starts from this one vector and doubles it per octave.
    const __m512 vRow = _mm512_mul_ps(_mm512_set1_ps(float(y)), inverse);
    const __m512i lanes = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                             _mm512_set1_epi32(step));
    const __m512 two = _mm512_set1_ps(2.0f);
    const __m512 norm = _mm512_set1_ps(row.norm);
    alignas(64) uint32_t grey[16];
    for (int i = 0; i < count; i += 16) {
        const __m512i xs = _mm512_add_epi32(_mm512_set1_epi32(x0 + i * step), lanes);
        __m512 u = _mm512_mul_ps(_mm512_cvtepi32_ps(xs), inverse);
        __m512 v = vRow;
        // The octave weight is the same in every lane, so it stays scalar and is broadcast where
        // it is used.
        float w = 1.0f;
        __m512 sum = _mm512_setzero_ps();
        for (int o = 0; o < row.octaves; ++o) {
            sum = _mm512_add_ps(sum, _mm512_mul_ps(simplexSample16(*row.noise, u, v, gx, gy), _mm512_set1_ps(w)));
            u = _mm512_mul_ps(u, two);
            v = _mm512_mul_ps(v, two);
            w *= 0.5f;
        }
        if (row.fraction > 0.0f)
            sum = _mm512_add_ps(sum, _mm512_mul_ps(simplexSample16(*row.noise, u, v, gx, gy), _mm512_set1_ps(w * row.fraction)));
        // Divide, add 1, then scale by 127.5, in the same order as greyOfNormalised, so the
        // rounding matches.
        const __m512 g = _mm512_mul_ps(_mm512_add_ps(_mm512_div_ps(sum, norm), _mm512_set1_ps(1.0f)), _mm512_set1_ps(127.5f));
        // 0 unless g > 0, 255 from 255 on, else truncated.
        __m512i level = _mm512_cvttps_epi32(_mm512_min_ps(g, _mm512_set1_ps(255.0f)));
        // The ordered greater-than comparison is false for NaN, so a NaN lane becomes 0, just as
        // the scalar !(g > 0) test does. For example, g = 254.7 truncates to 254.
        level = _mm512_maskz_mov_epi32(_mm512_cmp_ps_mask(g, _mm512_setzero_ps(), _CMP_GT_OQ), level);
        const __m512i pixel = _mm512_or_si512(
            _mm512_set1_epi32(int(0xff000000u)),
            _mm512_or_si512(_mm512_slli_epi32(level, 16), _mm512_or_si512(_mm512_slli_epi32(level, 8), level)));
        // Only the last block can be partial: with count = 20, the second block has n = 4 and the
        // mask 0xF.
        const int n = count - i < 16 ? count - i : 16;
        if (step == 1) {
            // The masked store writes just n lanes, so nothing past count pixels is touched.
            _mm512_mask_storeu_epi32(out + i, __mmask16((1u << n) - 1u), pixel);
        } else {
            // Strided output goes through the aligned buffer, and only the first n lanes are
            // copied out, step pixels apart.
            _mm512_store_si512(grey, pixel);
            for (int k = 0; k < n; ++k)
                out[std::ptrdiff_t(i + k) * step] = grey[k];
        }
    }
}

} // namespace

FractalNoiseRowFn fractalNoiseRowAvx512()
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512dq")) return nullptr;
    return row16;
}

MORVANTA_VECTOR_TARGET_END
