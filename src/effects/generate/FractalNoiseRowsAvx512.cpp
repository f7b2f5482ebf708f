// The fractal noise sixteen pixels at a time (AVX-512): the scalar sample's operations lane by lane,
// without fused multiply-adds (this file is compiled without contraction).

#pragma GCC target("avx512f,avx512dq")
// GCC 12's gather and rounding intrinsics start from a self-initialised register.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include "effects/generate/FractalNoiseRows.h"

#include <immintrin.h>

namespace {

inline __m512 sample16(const SimplexNoise& noise, __m512 x, __m512 y, __m512 gx, __m512 gy)
{
    const __m512 skew = _mm512_set1_ps(noise.skew), unskew = _mm512_set1_ps(noise.unskew);
    const __m512 one = _mm512_set1_ps(1.0f);
    // Coordinates held at +-1e8 (they are finite here).
    x = _mm512_min_ps(_mm512_max_ps(x, _mm512_set1_ps(-1e8f)), _mm512_set1_ps(1e8f));
    y = _mm512_min_ps(_mm512_max_ps(y, _mm512_set1_ps(-1e8f)), _mm512_set1_ps(1e8f));
    const __m512 s = _mm512_mul_ps(_mm512_add_ps(x, y), skew);
    const __m512i i = _mm512_cvttps_epi32(_mm512_roundscale_ps(_mm512_add_ps(x, s), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
    const __m512i j = _mm512_cvttps_epi32(_mm512_roundscale_ps(_mm512_add_ps(y, s), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
    const __m512 fi = _mm512_cvtepi32_ps(i), fj = _mm512_cvtepi32_ps(j);
    const __m512 t = _mm512_mul_ps(_mm512_add_ps(fi, fj), unskew);
    const __m512 x0 = _mm512_sub_ps(x, _mm512_sub_ps(fi, t));
    const __m512 y0 = _mm512_sub_ps(y, _mm512_sub_ps(fj, t));
    const __mmask16 upper = _mm512_cmp_ps_mask(x0, y0, _CMP_GT_OQ); // x0 > y0: (i1, j1) = (1, 0)
    const __m512 fi1 = _mm512_mask_blend_ps(upper, _mm512_setzero_ps(), one);
    const __m512 fj1 = _mm512_mask_blend_ps(upper, one, _mm512_setzero_ps());
    const __m512i i1 = _mm512_mask_blend_epi32(upper, _mm512_setzero_si512(), _mm512_set1_epi32(1));
    const __m512i j1 = _mm512_mask_blend_epi32(upper, _mm512_set1_epi32(1), _mm512_setzero_si512());
    const __m512 x1 = _mm512_add_ps(_mm512_sub_ps(x0, fi1), unskew);
    const __m512 y1 = _mm512_add_ps(_mm512_sub_ps(y0, fj1), unskew);
    const __m512 last = _mm512_set1_ps(2.0f * noise.unskew - 1.0f);
    const __m512 x2 = _mm512_add_ps(x0, last);
    const __m512 y2 = _mm512_add_ps(y0, last);
    const __m512i mask = _mm512_set1_epi32(255);
    const __m512i ii = _mm512_and_si512(i, mask), jj = _mm512_and_si512(j, mask);
    const int* perm = noise.perm.data();
    const __m512i p0 = _mm512_i32gather_epi32(jj, perm, 4);
    const __m512i p1 = _mm512_i32gather_epi32(_mm512_add_epi32(jj, j1), perm, 4);
    const __m512i p2 = _mm512_i32gather_epi32(_mm512_add_epi32(jj, _mm512_set1_epi32(1)), perm, 4);
    const __m512i fifteen = _mm512_set1_epi32(15);
    const __m512i g0 = _mm512_and_si512(_mm512_i32gather_epi32(_mm512_add_epi32(ii, p0), perm, 4), fifteen);
    const __m512i g1 = _mm512_and_si512(
        _mm512_i32gather_epi32(_mm512_add_epi32(_mm512_add_epi32(ii, i1), p1), perm, 4), fifteen);
    const __m512i g2 = _mm512_and_si512(
        _mm512_i32gather_epi32(_mm512_add_epi32(_mm512_add_epi32(ii, _mm512_set1_epi32(1)), p2), perm, 4), fifteen);
    const __m512 half = _mm512_set1_ps(0.5f);
    auto corner = [&](__m512 cx, __m512 cy, __m512i g) {
        __m512 r = _mm512_sub_ps(_mm512_sub_ps(half, _mm512_mul_ps(cx, cx)), _mm512_mul_ps(cy, cy));
        r = _mm512_max_ps(r, _mm512_setzero_ps());
        const __m512 r2 = _mm512_mul_ps(r, r);
        const __m512 dot = _mm512_add_ps(_mm512_mul_ps(_mm512_permutexvar_ps(g, gx), cx),
                                         _mm512_mul_ps(_mm512_permutexvar_ps(g, gy), cy));
        return _mm512_mul_ps(_mm512_mul_ps(r2, r2), dot);
    };
    const __m512 c0 = corner(x0, y0, g0);
    const __m512 c1 = corner(x1, y1, g1);
    const __m512 c2 = corner(x2, y2, g2);
    return _mm512_mul_ps(_mm512_add_ps(_mm512_add_ps(c2, c0), c1), _mm512_set1_ps(90.0f));
}

void row16(const FractalNoiseRow& row, int x0, int y, int step, int count, uint32_t* out)
{
    const __m512 gx = _mm512_loadu_ps(simplexGradientX.data());
    const __m512 gy = _mm512_loadu_ps(simplexGradientY.data());
    const __m512 inverse = _mm512_set1_ps(row.inverseSize);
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
        float w = 1.0f;
        __m512 sum = _mm512_setzero_ps();
        for (int o = 0; o < row.octaves; ++o) {
            sum = _mm512_add_ps(sum, _mm512_mul_ps(sample16(*row.noise, u, v, gx, gy), _mm512_set1_ps(w)));
            u = _mm512_mul_ps(u, two);
            v = _mm512_mul_ps(v, two);
            w *= 0.5f;
        }
        if (row.fraction > 0.0f)
            sum = _mm512_add_ps(sum, _mm512_mul_ps(sample16(*row.noise, u, v, gx, gy), _mm512_set1_ps(w * row.fraction)));
        const __m512 g = _mm512_mul_ps(_mm512_add_ps(_mm512_div_ps(sum, norm), _mm512_set1_ps(1.0f)), _mm512_set1_ps(127.5f));
        // 0 unless g > 0, 255 from 255 on, else truncated.
        __m512i level = _mm512_cvttps_epi32(_mm512_min_ps(g, _mm512_set1_ps(255.0f)));
        level = _mm512_maskz_mov_epi32(_mm512_cmp_ps_mask(g, _mm512_setzero_ps(), _CMP_GT_OQ), level);
        const __m512i pixel = _mm512_or_si512(
            _mm512_set1_epi32(int(0xff000000u)),
            _mm512_or_si512(_mm512_slli_epi32(level, 16), _mm512_or_si512(_mm512_slli_epi32(level, 8), level)));
        const int n = count - i < 16 ? count - i : 16;
        if (step == 1) {
            _mm512_mask_storeu_epi32(out + i, __mmask16((1u << n) - 1u), pixel);
        } else {
            _mm512_store_si512(grey, pixel);
            for (int k = 0; k < n; ++k)
                out[ptrdiff_t(i + k) * step] = grey[k];
        }
    }
}

} // namespace

FractalNoiseRowFn fractalNoiseRowAvx512()
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512dq")) return nullptr;
    return row16;
}
