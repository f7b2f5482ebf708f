/*
 * Runs the scalar sample on sixteen lanes. It floors the skewed coordinates per lane and builds
 * the three corner offsets with mask blends in place of branches. Gradient indices come from two
 * rounds of gathers from perm, and the gradients themselves are chosen by permuting gx and gy as
 * sixteen-lane tables. Each step keeps the scalar operation and operand order, and that is what
 * keeps the results bit-identical.
 */
#pragma once

// SimplexNoise::sample sixteen points at a time: the scalar sample's single-precision operations lane
// by lane in the same order, so the bits agree. Only for files compiled for AVX-512 (F and DQ) without
// fused multiply-adds; gx and gy hold simplexGradientX and simplexGradientY. The coordinates must be
// finite (they are clamped to +-1e8 like the scalar's).

#include "effects/SimplexNoise.h"

#include <immintrin.h>

inline __m512 simplexSample16(const SimplexNoise& noise, __m512 x, __m512 y, __m512 gx, __m512 gy)
{
    const __m512 skew = _mm512_set1_ps(noise.skew), unskew = _mm512_set1_ps(noise.unskew);
    const __m512 one = _mm512_set1_ps(1.0f);
    // Coordinates held at +-1e8 (they are finite here).
    x = _mm512_min_ps(_mm512_max_ps(x, _mm512_set1_ps(-1e8f)), _mm512_set1_ps(1e8f));
    y = _mm512_min_ps(_mm512_max_ps(y, _mm512_set1_ps(-1e8f)), _mm512_set1_ps(1e8f));
    const __m512 s = _mm512_mul_ps(_mm512_add_ps(x, y), skew);
    // Rounding toward negative infinity and then truncating gives floor as an integer; the clamp
    // keeps the value within int32.
    const __m512i i = _mm512_cvttps_epi32(_mm512_roundscale_ps(_mm512_add_ps(x, s), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
    const __m512i j = _mm512_cvttps_epi32(_mm512_roundscale_ps(_mm512_add_ps(y, s), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
    const __m512 fi = _mm512_cvtepi32_ps(i), fj = _mm512_cvtepi32_ps(j);
    const __m512 t = _mm512_mul_ps(_mm512_add_ps(fi, fj), unskew);
    const __m512 x0 = _mm512_sub_ps(x, _mm512_sub_ps(fi, t));
    const __m512 y0 = _mm512_sub_ps(y, _mm512_sub_ps(fj, t));
    // Ordered greater-than is false on equal lanes, which gives (0, 1) like the scalar ternary.
    const __mmask16 upper = _mm512_cmp_ps_mask(x0, y0, _CMP_GT_OQ); // x0 > y0: (i1, j1) = (1, 0)
    // The float copies build the corner offsets; the integer ones below feed the gather indices.
    const __m512 fi1 = _mm512_mask_blend_ps(upper, _mm512_setzero_ps(), one);
    const __m512 fj1 = _mm512_mask_blend_ps(upper, one, _mm512_setzero_ps());
    const __m512i i1 = _mm512_mask_blend_epi32(upper, _mm512_setzero_si512(), _mm512_set1_epi32(1));
    const __m512i j1 = _mm512_mask_blend_epi32(upper, _mm512_set1_epi32(1), _mm512_setzero_si512());
    const __m512 x1 = _mm512_add_ps(_mm512_sub_ps(x0, fi1), unskew);
    const __m512 y1 = _mm512_add_ps(_mm512_sub_ps(y0, fj1), unskew);
    // Computed in scalar float exactly as the scalar sample's 2 * unskew - 1.
    const __m512 last = _mm512_set1_ps(2.0f * noise.unskew - 1.0f);
    const __m512 x2 = _mm512_add_ps(x0, last);
    const __m512 y2 = _mm512_add_ps(y0, last);
    const __m512i mask = _mm512_set1_epi32(255);
    const __m512i ii = _mm512_and_si512(i, mask), jj = _mm512_and_si512(j, mask);
    const int* perm = noise.perm.data();
    // Scale 4 is sizeof(int). As in the scalar code, the inner lookup indexes jj (plus j1 or 1),
    // and the outer one indexes ii plus that entry, staying under 512.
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
        // Separate multiply and subtract steps, not fused, round like the scalar (0.5 - cx*cx) -
        // cy*cy.
        __m512 r = _mm512_sub_ps(_mm512_sub_ps(half, _mm512_mul_ps(cx, cx)), _mm512_mul_ps(cy, cy));
        r = _mm512_max_ps(r, _mm512_setzero_ps());
        const __m512 r2 = _mm512_mul_ps(r, r);
        // permutexvar picks lane g of the sixteen-entry table, the same as indexing
        // simplexGradientX and simplexGradientY.
        const __m512 dot = _mm512_add_ps(_mm512_mul_ps(_mm512_permutexvar_ps(g, gx), cx),
                                         _mm512_mul_ps(_mm512_permutexvar_ps(g, gy), cy));
        return _mm512_mul_ps(_mm512_mul_ps(r2, r2), dot);
    };
    const __m512 c0 = corner(x0, y0, g0);
    const __m512 c1 = corner(x1, y1, g1);
    const __m512 c2 = corner(x2, y2, g2);
    return _mm512_mul_ps(_mm512_add_ps(_mm512_add_ps(c2, c0), c1), _mm512_set1_ps(90.0f));
}
