#pragma once

// Premultiplied float pixels 8 lanes a vector, as the displacement and wave rows take them: a packed
// ARGB word to premultiplied unit floats, the linear blend p u + q t, and back through the ten-bit level
// to a packed word (0 where alpha is not above 0), each the portable kernels' single-precision
// operations in the same order. Only for files compiled for AVX2 without fused multiply-adds.

#include "effects/PremulLanes.h"

#include <immintrin.h>

namespace PremulLanes8 {

using PremulLanes::kByteToUnit;
using PremulLanes::kTenBitToByte;

struct Premul
{
    __m256 b, g, r, a;
};

static inline __m256 byteToFloat(__m256i v)
{
    return _mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_set1_ps(kByteToUnit));
}

static inline Premul premultiply(__m256i p)
{
    const __m256i ff = _mm256_set1_epi32(0xff);
    const __m256 a = byteToFloat(_mm256_srli_epi32(p, 24));
    return {_mm256_mul_ps(byteToFloat(_mm256_and_si256(p, ff)), a),
            _mm256_mul_ps(byteToFloat(_mm256_and_si256(_mm256_srli_epi32(p, 8), ff)), a),
            _mm256_mul_ps(byteToFloat(_mm256_and_si256(_mm256_srli_epi32(p, 16), ff)), a), a};
}

static inline __m256 lerp1(__m256 p, __m256 q, __m256 t, __m256 u)
{
    return _mm256_add_ps(_mm256_mul_ps(p, u), _mm256_mul_ps(q, t));
}

static inline Premul lerp(const Premul& p, const Premul& q, __m256 t)
{
    const __m256 u = _mm256_sub_ps(_mm256_set1_ps(1.0f), t);
    return {lerp1(p.b, q.b, t, u), lerp1(p.g, q.g, t, u), lerp1(p.r, q.r, t, u), lerp1(p.a, q.a, t, u)};
}

// A channel through the ten-bit level: t = v k + 0.5, level 1023 from 1023 up, 0 unless t > 0 (NaN too),
// else the truncated t; then the byte of the level.
static inline __m256i channel(__m256 v, __m256 k)
{
    const __m256 t = _mm256_add_ps(_mm256_mul_ps(v, k), _mm256_set1_ps(0.5f));
    __m256i level = _mm256_cvttps_epi32(t);
    level = _mm256_and_si256(level, _mm256_castps_si256(_mm256_cmp_ps(t, _mm256_setzero_ps(), _CMP_GT_OQ)));
    level = _mm256_blendv_epi8(level, _mm256_set1_epi32(1023),
                               _mm256_castps_si256(_mm256_cmp_ps(t, _mm256_set1_ps(1023.0f), _CMP_GE_OQ)));
    const __m256 byte = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(level), _mm256_set1_ps(kTenBitToByte)),
                                      _mm256_set1_ps(0.5f));
    return _mm256_min_epi32(_mm256_max_epi32(_mm256_cvttps_epi32(byte), _mm256_setzero_si256()),
                            _mm256_set1_epi32(255));
}

static inline __m256i unpremultiply(const Premul& c)
{
    const __m256 valid = _mm256_cmp_ps(c.a, _mm256_setzero_ps(), _CMP_GT_OQ);
    const __m256 k = _mm256_div_ps(_mm256_set1_ps(1023.0f), c.a);
    const __m256 at = _mm256_add_ps(_mm256_mul_ps(c.a, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f));
    __m256i a = _mm256_cvttps_epi32(at);
    a = _mm256_blendv_epi8(a, _mm256_set1_epi32(255),
                           _mm256_castps_si256(_mm256_cmp_ps(at, _mm256_set1_ps(255.0f), _CMP_GE_OQ)));
    const __m256i out = _mm256_or_si256(
        _mm256_or_si256(_mm256_slli_epi32(a, 24), _mm256_slli_epi32(channel(c.r, k), 16)),
        _mm256_or_si256(_mm256_slli_epi32(channel(c.g, k), 8), channel(c.b, k)));
    return _mm256_and_si256(out, _mm256_castps_si256(valid));
}

} // namespace PremulLanes8
