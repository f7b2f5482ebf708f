// AVX2 form of the tip-image dab row: eight samples per iteration, the portable stamper's arithmetic
// lane by lane (the bilinear tip read in 32-bit integers, where its products and sums fit exactly; the
// 16-bit "over" through exact integer quotients), so the results are its bits. Samples two pixels apart
// are read and written with masked loads and stores over the sixteen pixels they span, wider steps
// gathered and written one by one; unit steps load and store whole groups. Only painted pixels are
// written (whole unit-step groups store the others' old values back, inside the caller's run).

#include "imaging/PaintDabImageRow.h"

#if defined(__x86_64__) && defined(__GNUC__)
#pragma GCC target("avx2")

#include <immintrin.h>

// Clang ignores the target pragma above: its kernels take the target as an attribute.
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#endif

namespace {

// n as a float, rounded once: n < 2^32 does not fit the signed conversion, its two 16-bit halves do.
inline __m256 toFloat(__m256i n)
{
    const __m256 high = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(n, 16)), _mm256_set1_ps(65536.0f));
    return _mm256_add_ps(high, _mm256_cvtepi32_ps(_mm256_and_si256(n, _mm256_set1_epi32(0xffff))));
}

// a > b for unsigned 32-bit lanes.
inline __m256i greaterUnsigned(__m256i a, __m256i b)
{
    const __m256i bias = _mm256_set1_epi32(int(0x80000000u));
    return _mm256_cmpgt_epi32(_mm256_xor_si256(a, bias), _mm256_xor_si256(b, bias));
}

// floor(n / d), exact, for n <= 65535 d and 1 <= d <= 65535 (so the quotient is at most 65535 and every
// product below stays under 2^32): the truncated single-precision quotient is off by less than 0.02
// (three roundings of 2^-24 on a quotient below 2^16), then one correction either way. The same
// integers as the portable stamper's double-precision quotients, which are exact floors too.
inline __m256i divideExact(__m256i n, __m256i d, __m256 inv)
{
    __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(toFloat(n), inv));
    q = _mm256_add_epi32(q, greaterUnsigned(_mm256_mullo_epi32(q, d), n)); // -1 where q d > n
    // +1 where (q + 1) d <= n.
    const __m256i next = _mm256_add_epi32(q, _mm256_set1_epi32(1));
    const __m256i notOver = _mm256_xor_si256(greaterUnsigned(_mm256_mullo_epi32(next, d), n), _mm256_set1_epi32(-1));
    return _mm256_sub_epi32(q, notOver);
}

// The blue byte of the tip at the given indices, widened to 16 bits.
inline __m256i tip16(const quint32* tip, __m256i index)
{
    const __m256i v = _mm256_i32gather_epi32(reinterpret_cast<const int*>(tip), index, 4);
    return _mm256_mullo_epi32(_mm256_and_si256(v, _mm256_set1_epi32(0xff)), _mm256_set1_epi32(257));
}

// (a (65535 - f) + b f) >> 16 in unsigned 32 bits: with a, b <= 65535 and f <= 65535 the sum stays
// below 2^32.
inline __m256i lerp16(__m256i a, __m256i b, __m256i f)
{
    const __m256i g = _mm256_sub_epi32(_mm256_set1_epi32(65535), f);
    return _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(a, g), _mm256_mullo_epi32(b, f)), 16);
}

// The mask of eight samples two pixels apart spread over the sixteen pixels they lie in: the lower
// four samples (half 0) or the upper four (half 1), on the even pixels.
inline __m256i spreadMask(__m256i m, int half)
{
    const __m256i index = half ? _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7) : _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    return _mm256_and_si256(_mm256_permutevar8x32_epi32(m, index), _mm256_setr_epi32(-1, 0, -1, 0, -1, 0, -1, 0));
}

// The samples of a group chosen by mask, stride pixels apart from p (the rest read as 0). Only the
// chosen pixels are touched.
inline __m256i loadGroup(const quint32* p, int stride, int n, __m256i mask, __m256i offsets)
{
    if (stride == 1) return _mm256_maskload_epi32(reinterpret_cast<const int*>(p), mask);
    if (stride == 2) {
        const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
        const __m256i lower =
            _mm256_permutevar8x32_epi32(_mm256_maskload_epi32(reinterpret_cast<const int*>(p), spreadMask(mask, 0)), even);
        if (n <= 4) return lower;
        const __m256i upper = _mm256_permutevar8x32_epi32(
            _mm256_maskload_epi32(reinterpret_cast<const int*>(p + 8), spreadMask(mask, 1)), even);
        return _mm256_blend_epi32(lower, upper, 0xf0);
    }
    return _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(p), offsets, mask, 4);
}

// Writes the samples of v chosen by mask, stride pixels apart from p; n samples of the group lie in the
// run. Only the chosen pixels are written.
inline void storeGroup(quint32* p, int stride, int n, __m256i mask, __m256i v)
{
    if (stride == 1) {
        _mm256_maskstore_epi32(reinterpret_cast<int*>(p), mask, v);
    } else if (stride == 2) {
        const __m256i lower = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
        _mm256_maskstore_epi32(reinterpret_cast<int*>(p), spreadMask(mask, 0), lower);
        if (n <= 4) return;
        const __m256i upper = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7));
        _mm256_maskstore_epi32(reinterpret_cast<int*>(p + 8), spreadMask(mask, 1), upper);
    } else {
        alignas(32) quint32 lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
        unsigned bits = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(mask)));
        while (bits) {
            const int k = __builtin_ctz(bits);
            bits &= bits - 1;
            p[qsizetype(k) * stride] = lanes[k];
        }
    }
}

template <bool WithLow>
void imageRow(quint32* target, quint32* low, int count, int stride, const ImageDabRow& row)
{
    const DabPaint& p = *row.paint;
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i offsets = _mm256_mullo_epi32(lanes, _mm256_set1_epi32(stride));
    const __m256i W = _mm256_set1_epi32(row.W), H = _mm256_set1_epi32(row.H);
    const __m256i lastColumn = _mm256_set1_epi32(row.W - 1);
    const __m256i low16 = _mm256_set1_epi32(0xffff), oneI = _mm256_set1_epi32(1);
    const __m256i scale = _mm256_set1_epi32(int(p.scale)), max16 = _mm256_set1_epi32(65535);
    const __m256i r16 = _mm256_set1_epi32(int(p.r16)), g16 = _mm256_set1_epi32(int(p.g16)),
                  b16 = _mm256_set1_epi32(int(p.b16));
    const __m256i opaqueHigh = _mm256_set1_epi32(int(p.opaqueHigh)), opaqueLow = _mm256_set1_epi32(int(p.opaqueLow));
    const __m256i ff = _mm256_set1_epi32(0xff), zeroI = _mm256_setzero_si256();
    // The tip positions of the lanes, modulo 2^32: every sample inside the run lies in 0 .. 2^31 - 1,
    // where the wrapped value is the true one.
    __m256i L = _mm256_add_epi32(_mm256_set1_epi32(int(quint32(row.L))),
                                 _mm256_mullo_epi32(lanes, _mm256_set1_epi32(int(quint32(row.dL)))));
    __m256i M = _mm256_add_epi32(_mm256_set1_epi32(int(quint32(row.M))),
                                 _mm256_mullo_epi32(lanes, _mm256_set1_epi32(int(quint32(row.dM)))));
    const __m256i stepL = _mm256_set1_epi32(int(quint32(quint64(row.dL) * 8))),
                  stepM = _mm256_set1_epi32(int(quint32(quint64(row.dM) * 8)));

    for (int i = 0; i < count; i += 8, L = _mm256_add_epi32(L, stepL), M = _mm256_add_epi32(M, stepM)) {
        const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(count - i), lanes);
        // Lanes past the run read the tip's first texel.
        const __m256i Li = _mm256_and_si256(L, inside), Mi = _mm256_and_si256(M, inside);
        const __m256i ix = _mm256_srli_epi32(Li, 16), iy = _mm256_srli_epi32(Mi, 16);
        const __m256i fx = _mm256_and_si256(Li, low16), fy = _mm256_and_si256(Mi, low16);
        const __m256i i00 = _mm256_add_epi32(_mm256_mullo_epi32(iy, W), ix);
        const __m256i right = _mm256_sub_epi32(_mm256_min_epi32(_mm256_add_epi32(ix, oneI), lastColumn), ix);
        const __m256i down = _mm256_and_si256(_mm256_cmpgt_epi32(H, _mm256_add_epi32(iy, oneI)), W);
        const __m256i g00 = tip16(row.tip, i00), g10 = tip16(row.tip, _mm256_add_epi32(i00, right));
        const __m256i i01 = _mm256_add_epi32(i00, down);
        const __m256i g01 = tip16(row.tip, i01), g11 = tip16(row.tip, _mm256_add_epi32(i01, right));
        __m256i sample = lerp16(lerp16(g00, g10, fx), lerp16(g01, g11, fx), fy);
        const __m256i onGrid = _mm256_cmpeq_epi32(_mm256_or_si256(fx, fy), zeroI);
        sample = _mm256_blendv_epi8(sample, g00, onGrid);
        const __m256i c16 = _mm256_sub_epi32(max16, sample);
        const __m256i sa = _mm256_srli_epi32(_mm256_mullo_epi32(c16, scale), 16);
        const __m256i write = _mm256_andnot_si256(_mm256_cmpeq_epi32(sa, zeroI), inside);
        if (_mm256_testz_si256(write, write)) continue;

        quint32* tp = target + qsizetype(i) * stride;
        quint32* lp = WithLow ? low + qsizetype(i) * stride : nullptr;
        const int n = count - i < 8 ? count - i : 8;
        const bool whole = stride == 1 && n == 8;
        const __m256i opaque = _mm256_cmpeq_epi32(sa, max16);
        if (_mm256_testc_si256(opaque, write)) {
            // Full strength everywhere it paints: the paint's own pixels, nothing to read.
            storeGroup(tp, stride, n, write, opaqueHigh);
            if constexpr (WithLow) storeGroup(lp, stride, n, write, opaqueLow);
            continue;
        }
        __m256i t32, l32 = zeroI;
        if (whole) {
            t32 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tp));
            if constexpr (WithLow) l32 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lp));
        } else {
            t32 = loadGroup(tp, stride, n, write, offsets);
            if constexpr (WithLow) l32 = loadGroup(lp, stride, n, write, offsets);
        }
        __m256i da, dr, dg, db;
        if constexpr (WithLow) {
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
        // outA > 0 wherever a pixel is written; the discarded lanes divide by 1. Each numerator
        // sa colour + hi dst is at most 65535 outA.
        const __m256i outA = _mm256_add_epi32(sa, hi);
        const __m256i d = _mm256_max_epi32(outA, oneI);
        const __m256 inv = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_cvtepi32_ps(d));
        auto channel = [&](__m256i colour, __m256i dst) {
            return divideExact(_mm256_add_epi32(_mm256_mullo_epi32(sa, colour), _mm256_mullo_epi32(hi, dst)), d, inv);
        };
        const __m256i outR = channel(r16, dr), outG = channel(g16, dg), outB = channel(b16, db);
        __m256i high = _mm256_or_si256(
            _mm256_or_si256(_mm256_slli_epi32(_mm256_srli_epi32(outA, 8), 24),
                            _mm256_slli_epi32(_mm256_srli_epi32(outR, 8), 16)),
            _mm256_or_si256(_mm256_slli_epi32(_mm256_srli_epi32(outG, 8), 8), _mm256_srli_epi32(outB, 8)));
        high = _mm256_blendv_epi8(high, opaqueHigh, opaque);
        __m256i lowOut = zeroI;
        if constexpr (WithLow) {
            lowOut = _mm256_or_si256(
                _mm256_or_si256(_mm256_slli_epi32(outA, 24), _mm256_slli_epi32(_mm256_and_si256(outR, ff), 16)),
                _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(outG, ff), 8), _mm256_and_si256(outB, ff)));
            lowOut = _mm256_blendv_epi8(lowOut, opaqueLow, opaque);
        }
        if (whole) {
            // The other lanes lie in the stamped run, which the caller owns: their old values go back.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(tp), _mm256_blendv_epi8(t32, high, write));
            if constexpr (WithLow)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(lp), _mm256_blendv_epi8(l32, lowOut, write));
            continue;
        }
        storeGroup(tp, stride, n, write, high);
        if constexpr (WithLow) storeGroup(lp, stride, n, write, lowOut);
    }
}

} // namespace

#ifdef __clang__
#pragma clang attribute pop
#endif

ImageDabRowKernel avx2ImageDabRow(bool withLow)
{
    if (!__builtin_cpu_supports("avx2")) return nullptr;
    return withLow ? &imageRow<true> : &imageRow<false>;
}

#else

ImageDabRowKernel avx2ImageDabRow(bool)
{
    return nullptr;
}

#endif
