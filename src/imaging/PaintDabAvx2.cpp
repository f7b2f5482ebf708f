// AVX2 form of the round dab row: eight pixels per iteration, the portable stamper's arithmetic lane
// by lane (single-precision coverage without fused multiply-adds, the 16-bit "over" through exact
// double quotients), so the results are its bits.

#include "imaging/PaintDabRow.h"

#if defined(__x86_64__) && defined(__GNUC__)
#pragma GCC target("avx2")

#include <immintrin.h>

// Clang ignores the target pragma above: its kernels take the target as an attribute.
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#endif

namespace {

// floor(n / d) as the portable stamper computes it: the truncated product with the reciprocal, then
// one correction either way (n < 2^34 and d < 2^16, so every product below is exact in a double).
inline __m256d divideExact(__m256d n, __m256d d, __m256d inv)
{
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d q = _mm256_round_pd(_mm256_mul_pd(n, inv), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d over = _mm256_cmp_pd(_mm256_mul_pd(q, d), n, _CMP_GT_OQ);
    const __m256d under = _mm256_cmp_pd(_mm256_mul_pd(_mm256_add_pd(q, one), d), n, _CMP_LE_OQ);
    return _mm256_add_pd(_mm256_sub_pd(q, _mm256_and_pd(over, one)), _mm256_and_pd(under, one));
}

inline __m256d half(__m256i v, int which)
{
    return _mm256_cvtepi32_pd(which ? _mm256_extracti128_si256(v, 1) : _mm256_castsi256_si128(v));
}

inline __m256i quotient(__m256i sa, __m256i hi, __m256i colour, __m256i dst, __m256d dLo, __m256d dHi,
                        __m256d invLo, __m256d invHi)
{
    __m128i out[2];
    for (int k = 0; k < 2; ++k) {
        const __m256d n = _mm256_add_pd(_mm256_mul_pd(half(sa, k), half(colour, k)),
                                        _mm256_mul_pd(half(hi, k), half(dst, k)));
        out[k] = _mm256_cvttpd_epi32(divideExact(n, k ? dHi : dLo, k ? invHi : invLo));
    }
    return _mm256_set_m128i(out[1], out[0]);
}

// Writes the lanes of v chosen by write. Whole groups store the old value of the other lanes back
// (they lie in the stamped row, which the caller owns), cheaper than a masked store on some processors.
inline void store(quint32* p, __m256i old, __m256i v, __m256i write, bool whole)
{
    if (whole)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_blendv_epi8(old, v, write));
    else
        _mm256_maskstore_epi32(reinterpret_cast<int*>(p), write, v);
}

template <bool WithLow>
void roundRow(quint32* target, quint32* low, int px0, int count, const RoundDabRow& row)
{
    const DabPaint& p = *row.paint;
    const __m256 cx = _mm256_set1_ps(row.cx), inv = _mm256_set1_ps(row.inv), dy2 = _mm256_set1_ps(row.dy2);
    const __m256 core = _mm256_set1_ps(row.core), edge = _mm256_set1_ps(row.edge);
    const __m256 one = _mm256_set1_ps(1.0f), three = _mm256_set1_ps(3.0f), two = _mm256_set1_ps(2.0f);
    const __m256 zero = _mm256_setzero_ps(), full = _mm256_set1_ps(65535.0f);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i scale = _mm256_set1_epi32(int(p.scale)), max16 = _mm256_set1_epi32(65535);
    const __m256i r16 = _mm256_set1_epi32(int(p.r16)), g16 = _mm256_set1_epi32(int(p.g16)),
                  b16 = _mm256_set1_epi32(int(p.b16));
    const __m256i opaqueHigh = _mm256_set1_epi32(int(p.opaqueHigh)), opaqueLow = _mm256_set1_epi32(int(p.opaqueLow));
    const __m256i ff = _mm256_set1_epi32(0xff), zeroI = _mm256_setzero_si256();

    for (int i = 0; i < count; i += 8) {
        const __m256i lane = _mm256_add_epi32(lanes, _mm256_set1_epi32(i));
        const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(count), lane);
        const __m256 dx = _mm256_mul_ps(_mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(lane, _mm256_set1_epi32(px0))), cx), inv);
        const __m256 d = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), dy2));
        const __m256 t = _mm256_mul_ps(_mm256_sub_ps(d, core), edge);
        __m256 f = _mm256_sub_ps(one, _mm256_mul_ps(_mm256_mul_ps(t, t), _mm256_sub_ps(three, _mm256_mul_ps(two, t))));
        f = _mm256_blendv_ps(f, one, _mm256_cmp_ps(d, core, _CMP_LT_OQ));
        // c16: 0 unless f > 0 (NaN too), 65535 from 1 up, else the truncated f x 65535.
        __m256i c16 = _mm256_cvttps_epi32(_mm256_mul_ps(f, full));
        c16 = _mm256_blendv_epi8(c16, max16, _mm256_castps_si256(_mm256_cmp_ps(f, one, _CMP_GE_OQ)));
        c16 = _mm256_and_si256(c16, _mm256_castps_si256(_mm256_cmp_ps(f, zero, _CMP_GT_OQ)));
        // Beyond the rim nothing is painted, unless the core reaches past it.
        const __m256i rim = _mm256_castps_si256(
            _mm256_andnot_ps(_mm256_cmp_ps(d, core, _CMP_LT_OQ), _mm256_cmp_ps(d, one, _CMP_GT_OQ)));
        const __m256i sa = _mm256_srli_epi32(_mm256_mullo_epi32(c16, scale), 16);
        const __m256i write = _mm256_andnot_si256(_mm256_or_si256(rim, _mm256_cmpeq_epi32(sa, zeroI)), inside);
        if (_mm256_testz_si256(write, write)) continue;

        // Whole groups load every lane (the old values go back where nothing is painted).
        const bool whole = i + 8 <= count;
        const __m256i loadMask = whole ? _mm256_set1_epi32(-1) : write;
        const __m256i t32 = whole ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(target + i))
                                  : _mm256_maskload_epi32(reinterpret_cast<const int*>(target + i), write);
        __m256i da, dr, dg, db, l32 = zeroI;
        if constexpr (WithLow) {
            l32 = whole ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(low + i))
                        : _mm256_maskload_epi32(reinterpret_cast<const int*>(low + i), loadMask);
            da = _mm256_or_si256(_mm256_slli_epi32(_mm256_srli_epi32(t32, 24), 8), _mm256_srli_epi32(l32, 24));
            dr = _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(t32, 16), ff), 8),
                                 _mm256_and_si256(_mm256_srli_epi32(l32, 16), ff));
            dg = _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(t32, 8), ff), 8),
                                 _mm256_and_si256(_mm256_srli_epi32(l32, 8), ff));
            db = _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(t32, ff), 8), _mm256_and_si256(l32, ff));
        } else {
            const __m256i k257 = _mm256_set1_epi32(257);
            da = _mm256_mullo_epi32(_mm256_srli_epi32(t32, 24), k257);
            dr = _mm256_mullo_epi32(_mm256_and_si256(_mm256_srli_epi32(t32, 16), ff), k257);
            dg = _mm256_mullo_epi32(_mm256_and_si256(_mm256_srli_epi32(t32, 8), ff), k257);
            db = _mm256_mullo_epi32(_mm256_and_si256(t32, ff), k257);
        }
        const __m256i hi = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(max16, sa), da), 16);
        // outA > 0 wherever a pixel is written; the discarded lanes divide by 1.
        __m256i outA = _mm256_add_epi32(sa, hi);
        const __m256i outAOrOne = _mm256_max_epi32(outA, _mm256_set1_epi32(1));
        const __m256d dLo = _mm256_cvtepi32_pd(_mm256_castsi256_si128(outAOrOne));
        const __m256d dHi = _mm256_cvtepi32_pd(_mm256_extracti128_si256(outAOrOne, 1));
        const __m256d invLo = _mm256_div_pd(_mm256_set1_pd(1.0), dLo);
        const __m256d invHi = _mm256_div_pd(_mm256_set1_pd(1.0), dHi);
        const __m256i outR = quotient(sa, hi, r16, dr, dLo, dHi, invLo, invHi);
        const __m256i outG = quotient(sa, hi, g16, dg, dLo, dHi, invLo, invHi);
        const __m256i outB = quotient(sa, hi, b16, db, dLo, dHi, invLo, invHi);
        const __m256i opaque = _mm256_cmpeq_epi32(sa, max16);
        __m256i high = _mm256_or_si256(
            _mm256_or_si256(_mm256_slli_epi32(_mm256_srli_epi32(outA, 8), 24),
                            _mm256_slli_epi32(_mm256_srli_epi32(outR, 8), 16)),
            _mm256_or_si256(_mm256_slli_epi32(_mm256_srli_epi32(outG, 8), 8), _mm256_srli_epi32(outB, 8)));
        high = _mm256_blendv_epi8(high, opaqueHigh, opaque);
        store(target + i, t32, high, write, whole);
        if constexpr (WithLow) {
            __m256i lowOut = _mm256_or_si256(
                _mm256_or_si256(_mm256_slli_epi32(outA, 24), _mm256_slli_epi32(_mm256_and_si256(outR, ff), 16)),
                _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(outG, ff), 8), _mm256_and_si256(outB, ff)));
            lowOut = _mm256_blendv_epi8(lowOut, opaqueLow, opaque);
            store(low + i, l32, lowOut, write, whole);
        }
        (void)l32;
    }
}

} // namespace

#ifdef __clang__
#pragma clang attribute pop
#endif

RoundDabRowKernel avx2RoundDabRow(bool withLow)
{
    if (!__builtin_cpu_supports("avx2")) return nullptr;
    return withLow ? &roundRow<true> : &roundRow<false>;
}

#else

RoundDabRowKernel avx2RoundDabRow(bool)
{
    return nullptr;
}

#endif
