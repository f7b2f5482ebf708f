#pragma once

// Premultiplied float pixels 16 lanes a vector, as the displacement and wave rows take them: a packed
// ARGB word to premultiplied unit floats, the linear blend p u + q t, and back through the ten-bit level
// to a packed word (0 where alpha is not above 0), each the portable kernels' single-precision
// operations in the same order. Only for files compiled for AVX-512 (F and DQ) without fused multiply-adds.

#include "effects/PremulLanes.h"

#include <immintrin.h>

namespace PremulLanes16 {

using PremulLanes::kByteToUnit;
using PremulLanes::kTenBitToByte;

struct Premul
{
    __m512 b, g, r, a;
};

static inline __m512 byteToFloat(__m512i v)
{
    return _mm512_mul_ps(_mm512_cvtepi32_ps(v), _mm512_set1_ps(kByteToUnit));
}

static inline Premul premultiply(__m512i p)
{
    const __m512i ff = _mm512_set1_epi32(0xff);
    const __m512 a = byteToFloat(_mm512_srli_epi32(p, 24));
    return {_mm512_mul_ps(byteToFloat(_mm512_and_si512(p, ff)), a),
            _mm512_mul_ps(byteToFloat(_mm512_and_si512(_mm512_srli_epi32(p, 8), ff)), a),
            _mm512_mul_ps(byteToFloat(_mm512_and_si512(_mm512_srli_epi32(p, 16), ff)), a), a};
}

// p u + q t with u = 1 - t.
static inline __m512 lerp1(__m512 p, __m512 q, __m512 t, __m512 u)
{
    return _mm512_add_ps(_mm512_mul_ps(p, u), _mm512_mul_ps(q, t));
}

static inline Premul lerp(const Premul& p, const Premul& q, __m512 t)
{
    const __m512 u = _mm512_sub_ps(_mm512_set1_ps(1.0f), t);
    return {lerp1(p.b, q.b, t, u), lerp1(p.g, q.g, t, u), lerp1(p.r, q.r, t, u), lerp1(p.a, q.a, t, u)};
}

// A channel through the ten-bit level: t = v k + 0.5, level 1023 from 1023 up, 0 unless t > 0 (NaN too),
// else the truncated t; then the byte of the level.
static inline __m512i channel(__m512 v, __m512 k)
{
    const __m512 t = _mm512_add_ps(_mm512_mul_ps(v, k), _mm512_set1_ps(0.5f));
    __m512i level = _mm512_maskz_cvttps_epi32(_mm512_cmp_ps_mask(t, _mm512_setzero_ps(), _CMP_GT_OQ), t);
    level = _mm512_mask_mov_epi32(level, _mm512_cmp_ps_mask(t, _mm512_set1_ps(1023.0f), _CMP_GE_OQ),
                                  _mm512_set1_epi32(1023));
    const __m512 byte = _mm512_add_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(level), _mm512_set1_ps(kTenBitToByte)),
                                      _mm512_set1_ps(0.5f));
    return _mm512_min_epi32(_mm512_max_epi32(_mm512_cvttps_epi32(byte), _mm512_setzero_si512()),
                            _mm512_set1_epi32(255));
}

static inline __m512i unpremultiply(const Premul& c)
{
    const __mmask16 valid = _mm512_cmp_ps_mask(c.a, _mm512_setzero_ps(), _CMP_GT_OQ);
    const __m512 k = _mm512_div_ps(_mm512_set1_ps(1023.0f), c.a);
    const __m512 at = _mm512_add_ps(_mm512_mul_ps(c.a, _mm512_set1_ps(255.0f)), _mm512_set1_ps(0.5f));
    __m512i a = _mm512_cvttps_epi32(at);
    a = _mm512_mask_mov_epi32(a, _mm512_cmp_ps_mask(at, _mm512_set1_ps(255.0f), _CMP_GE_OQ), _mm512_set1_epi32(255));
    const __m512i out = _mm512_or_si512(
        _mm512_or_si512(_mm512_slli_epi32(a, 24), _mm512_slli_epi32(channel(c.r, k), 16)),
        _mm512_or_si512(_mm512_slli_epi32(channel(c.g, k), 8), channel(c.b, k)));
    return _mm512_maskz_mov_epi32(valid, out);
}

} // namespace PremulLanes16
