// AVX2 form of the round dab row: eight pixels per iteration, the portable stamper's arithmetic lane
// by lane (single-precision coverage without fused multiply-adds, the 16-bit "over" through exact
// double quotients), so the results are its bits.

#include "imaging/PaintDabRow.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include "imaging/blocks/VectorTarget.h"
MORVANTA_VECTOR_TARGET_BEGIN("avx2")

#include <immintrin.h>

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

// The destination's 16-bit channels: each high-plane byte above its low-plane byte, or without a low
// plane the high byte repeated (x 257).
template <bool WithLow>
inline void unpack16(__m256i t32, __m256i l32, __m256i& da, __m256i& dr, __m256i& dg, __m256i& db)
{
    const __m256i ff = _mm256_set1_epi32(0xff);
    if constexpr (WithLow) {
        da = _mm256_or_si256(_mm256_slli_epi32(_mm256_srli_epi32(t32, 24), 8), _mm256_srli_epi32(l32, 24));
        dr = _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(t32, 16), ff), 8),
                             _mm256_and_si256(_mm256_srli_epi32(l32, 16), ff));
        dg = _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(t32, 8), ff), 8),
                             _mm256_and_si256(_mm256_srli_epi32(l32, 8), ff));
        db = _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(t32, ff), 8), _mm256_and_si256(l32, ff));
    } else {
        (void)l32;
        const __m256i k257 = _mm256_set1_epi32(257);
        da = _mm256_mullo_epi32(_mm256_srli_epi32(t32, 24), k257);
        dr = _mm256_mullo_epi32(_mm256_and_si256(_mm256_srli_epi32(t32, 16), ff), k257);
        dg = _mm256_mullo_epi32(_mm256_and_si256(_mm256_srli_epi32(t32, 8), ff), k257);
        db = _mm256_mullo_epi32(_mm256_and_si256(t32, ff), k257);
    }
}

// The high plane's pixels of 16-bit channels (their upper bytes), opaqueHigh where the dab is opaque.
inline __m256i packHigh(__m256i a, __m256i r, __m256i g, __m256i b, __m256i opaque, __m256i opaqueHigh)
{
    const __m256i high = _mm256_or_si256(
        _mm256_or_si256(_mm256_slli_epi32(_mm256_srli_epi32(a, 8), 24), _mm256_slli_epi32(_mm256_srli_epi32(r, 8), 16)),
        _mm256_or_si256(_mm256_slli_epi32(_mm256_srli_epi32(g, 8), 8), _mm256_srli_epi32(b, 8)));
    return _mm256_blendv_epi8(high, opaqueHigh, opaque);
}

// The low plane's pixels (the lower bytes; alpha's shifted out above bit 31 as the stamper stores it),
// opaqueLow where the dab is opaque.
inline __m256i packLow(__m256i a, __m256i r, __m256i g, __m256i b, __m256i opaque, __m256i opaqueLow)
{
    const __m256i ff = _mm256_set1_epi32(0xff);
    const __m256i low = _mm256_or_si256(
        _mm256_or_si256(_mm256_slli_epi32(a, 24), _mm256_slli_epi32(_mm256_and_si256(r, ff), 16)),
        _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(g, ff), 8), _mm256_and_si256(b, ff)));
    return _mm256_blendv_epi8(low, opaqueLow, opaque);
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
    const __m256i zeroI = _mm256_setzero_si256();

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
        if constexpr (WithLow)
            l32 = whole ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(low + i))
                        : _mm256_maskload_epi32(reinterpret_cast<const int*>(low + i), loadMask);
        unpack16<WithLow>(t32, l32, da, dr, dg, db);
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
        store(target + i, t32, packHigh(outA, outR, outG, outB, opaque, opaqueHigh), write, whole);
        if constexpr (WithLow)
            store(low + i, l32, packLow(outA, outR, outG, outB, opaque, opaqueLow), write, whole);
        (void)l32;
    }
}

// Lane k of v at lanes 2k and 2k + 1 of the pair: from the first four lanes (high false) or the last.
inline __m256i spread(__m256i v, bool high)
{
    return _mm256_permutevar8x32_epi32(v, high ? _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7)
                                               : _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
}

inline __m256i evenLanes()
{
    return _mm256_setr_epi32(-1, 0, -1, 0, -1, 0, -1, 0);
}

// Lanes of the stride-apart row pixels at p (the lanes of want; the others read 0). Only the pixels of
// the lanes asked for are read: a step of two reads its sixteen pixels with two masked loads.
inline __m256i loadRow(const quint32* p, int stride, __m256i offsets, __m256i want, bool whole)
{
    if (stride == 1)
        return whole ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))
                     : _mm256_maskload_epi32(reinterpret_cast<const int*>(p), want);
    if (stride == 2) {
        const __m256i even = evenLanes();
        const __m256i a =
            _mm256_maskload_epi32(reinterpret_cast<const int*>(p), _mm256_and_si256(spread(want, false), even));
        const __m256i b =
            _mm256_maskload_epi32(reinterpret_cast<const int*>(p + 8), _mm256_and_si256(spread(want, true), even));
        // Even lanes of a then of b: 0 2 | 0 2 of each half, then the halves' quarters in order.
        const __m256i pairs = _mm256_castps_si256(
            _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
        return _mm256_permute4x64_epi64(pairs, _MM_SHUFFLE(3, 1, 2, 0));
    }
    return _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(p), offsets, want, 4);
}

// Writes the lanes of v chosen by write to the stride-apart pixels at p; no other pixel is written
// except, at unit stride over a whole group, the old values of the other lanes (the caller's row).
inline void storeRow(quint32* p, int stride, __m256i old, __m256i v, __m256i write, bool whole)
{
    if (stride == 1) {
        store(p, old, v, write, whole);
        return;
    }
    if (stride == 2) {
        const __m256i even = evenLanes();
        _mm256_maskstore_epi32(reinterpret_cast<int*>(p), _mm256_and_si256(spread(write, false), even),
                               spread(v, false));
        _mm256_maskstore_epi32(reinterpret_cast<int*>(p + 8), _mm256_and_si256(spread(write, true), even),
                               spread(v, true));
        return;
    }
    alignas(32) quint32 values[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(values), v);
    for (unsigned bits = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(write))); bits; bits &= bits - 1) {
        const int k = __builtin_ctz(bits);
        p[qsizetype(k) * stride] = values[k];
    }
}

// floor((sa c + hi dst) / outA) in eight 32-bit lanes, where outA = sa + hi > 0 and every value is
// below 2^16 (so the numerator n and every product below stay under 2^32). n = outA dst + sa (c - dst),
// so the quotient is dst + floor(sa (c - dst) / outA); single precision estimates that second part to
// within 0.02 (three roundings of 2^-24 of at most 65535), and one exact unsigned correction either way
// makes it the floor (keeping every product of the checks under 2^32).
inline __m256i overChannel(__m256i sa, __m256 saF, __m256i hi, __m256i outA, __m256 invA, __m256i c, __m256i dst)
{
    const __m256 part = _mm256_floor_ps(
        _mm256_mul_ps(_mm256_mul_ps(saF, _mm256_cvtepi32_ps(_mm256_sub_epi32(c, dst))), invA));
    // The estimate has the sign of the exact part, but may fall one below zero where dst + part is
    // just below one; the floor is never negative.
    __m256i q = _mm256_max_epi32(_mm256_add_epi32(dst, _mm256_cvttps_epi32(part)), _mm256_setzero_si256());
    const __m256i n = _mm256_add_epi32(_mm256_mullo_epi32(sa, c), _mm256_mullo_epi32(hi, dst));
    const __m256i below = _mm256_mullo_epi32(q, outA); // q outA, at most 65536 x 65535
    // below > n: one too many; below + outA <= n: one too few (unsigned comparisons).
    const __m256i over = _mm256_xor_si256(_mm256_cmpeq_epi32(_mm256_max_epu32(below, n), n), _mm256_set1_epi32(-1));
    const __m256i next = _mm256_add_epi32(below, outA);
    const __m256i under = _mm256_cmpeq_epi32(_mm256_max_epu32(next, n), n);
    q = _mm256_add_epi32(q, over);   // over is -1 where set
    return _mm256_sub_epi32(q, under); // under is -1 where set
}

// The low 32 bits of v in every lane.
inline __m256i low32(qint64 v)
{
    return _mm256_set1_epi32(int(quint32(quint64(v))));
}

// The tip's blue byte x 257 at the texel indices.
inline __m256i texels(const quint32* tip, __m256i index)
{
    const __m256i v = _mm256_i32gather_epi32(reinterpret_cast<const int*>(tip), index, 4);
    return _mm256_mullo_epi32(_mm256_and_si256(v, _mm256_set1_epi32(0xff)), _mm256_set1_epi32(257));
}

// The image stamper's row, eight samples at a time: the tip positions in 32-bit lanes (every one the
// row visits lies inside the tip, below 2^31, so the wrapping sums are exact), the bilinear sample with
// 32-bit products (each sum of two weighted texels is at most 65535 x 65535), then the round row's "over".
template <bool WithLow>
void imageRows(const ImageDabSpan* spans, int spanCount, const ImageDabRows& row)
{
    const DabPaint& p = *row.paint;
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i dL = low32(row.dL), dM = low32(row.dM);
    const __m256i dL8 = _mm256_slli_epi32(dL, 3), dM8 = _mm256_slli_epi32(dM, 3);
    const int stride = row.stride;
    const __m256i offsets = _mm256_mullo_epi32(lanes, _mm256_set1_epi32(stride));
    const __m256i width = _mm256_set1_epi32(row.width);
    const __m256i lastColumn = _mm256_set1_epi32(row.width - 1), lastRow = _mm256_set1_epi32(row.height - 1);
    const __m256i low16 = _mm256_set1_epi32(0xffff), max16 = _mm256_set1_epi32(65535), zeroI = _mm256_setzero_si256();
    const __m256i scale = _mm256_set1_epi32(int(p.scale));
    const __m256i r16 = _mm256_set1_epi32(int(p.r16)), g16 = _mm256_set1_epi32(int(p.g16)),
                  b16 = _mm256_set1_epi32(int(p.b16));
    const __m256i opaqueHigh = _mm256_set1_epi32(int(p.opaqueHigh)), opaqueLow = _mm256_set1_epi32(int(p.opaqueLow));

    for (int s = 0; s < spanCount; ++s) {
        const ImageDabSpan& span = spans[s];
        quint32* const target = span.target;
        quint32* const low = span.low;
        const int count = span.count;
        __m256i L = _mm256_add_epi32(low32(span.L), _mm256_mullo_epi32(lanes, dL));
        __m256i M = _mm256_add_epi32(low32(span.M), _mm256_mullo_epi32(lanes, dM));
        for (int i = 0; i < count; i += 8, L = _mm256_add_epi32(L, dL8), M = _mm256_add_epi32(M, dM8)) {
            const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(count - i), lanes);
            // Lanes past the row's end read texel (0, 0).
            const __m256i l = _mm256_and_si256(L, inside), m = _mm256_and_si256(M, inside);
            const __m256i ix = _mm256_srli_epi32(l, 16), iy = _mm256_srli_epi32(m, 16);
            const __m256i fx = _mm256_and_si256(l, low16), fy = _mm256_and_si256(m, low16);
            const __m256i ix1 = _mm256_min_epi32(_mm256_add_epi32(ix, _mm256_set1_epi32(1)), lastColumn);
            const __m256i iy1 = _mm256_min_epi32(_mm256_add_epi32(iy, _mm256_set1_epi32(1)), lastRow);
            const __m256i r0 = _mm256_mullo_epi32(iy, width), r1 = _mm256_mullo_epi32(iy1, width);
            const __m256i g00 = texels(row.tip, _mm256_add_epi32(r0, ix));
            const __m256i g10 = texels(row.tip, _mm256_add_epi32(r0, ix1));
            const __m256i g01 = texels(row.tip, _mm256_add_epi32(r1, ix));
            const __m256i g11 = texels(row.tip, _mm256_add_epi32(r1, ix1));
            const __m256i wx = _mm256_sub_epi32(max16, fx), wy = _mm256_sub_epi32(max16, fy);
            const __m256i top = _mm256_srli_epi32(
                _mm256_add_epi32(_mm256_mullo_epi32(g00, wx), _mm256_mullo_epi32(g10, fx)), 16);
            const __m256i bottom = _mm256_srli_epi32(
                _mm256_add_epi32(_mm256_mullo_epi32(g01, wx), _mm256_mullo_epi32(g11, fx)), 16);
            __m256i sample = _mm256_srli_epi32(
                _mm256_add_epi32(_mm256_mullo_epi32(top, wy), _mm256_mullo_epi32(bottom, fy)), 16);
            // A whole position reads its texel as it is.
            sample = _mm256_blendv_epi8(sample, g00, _mm256_cmpeq_epi32(_mm256_or_si256(fx, fy), zeroI));
            const __m256i c16 = _mm256_sub_epi32(max16, sample);
            const __m256i sa = _mm256_srli_epi32(_mm256_mullo_epi32(c16, scale), 16);
            const __m256i write = _mm256_andnot_si256(_mm256_cmpeq_epi32(sa, zeroI), inside);
            if (_mm256_testz_si256(write, write)) continue;

            const bool whole = i + 8 <= count;
            const __m256i t32 = loadRow(target + qsizetype(i) * stride, stride, offsets, whole ? inside : write, whole);
            __m256i da, dr, dg, db, l32 = zeroI;
            if constexpr (WithLow)
                l32 = loadRow(low + qsizetype(i) * stride, stride, offsets, whole ? inside : write, whole);
            unpack16<WithLow>(t32, l32, da, dr, dg, db);
            const __m256i hi = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(max16, sa), da), 16);
            // outA > 0 wherever a pixel is written; the discarded lanes divide by 1.
            const __m256i outA = _mm256_max_epi32(_mm256_add_epi32(sa, hi), _mm256_set1_epi32(1));
            const __m256 invA = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_cvtepi32_ps(outA));
            const __m256 saF = _mm256_cvtepi32_ps(sa);
            const __m256i outR = overChannel(sa, saF, hi, outA, invA, r16, dr);
            const __m256i outG = overChannel(sa, saF, hi, outA, invA, g16, dg);
            const __m256i outB = overChannel(sa, saF, hi, outA, invA, b16, db);
            const __m256i opaque = _mm256_cmpeq_epi32(sa, max16);
            storeRow(target + qsizetype(i) * stride, stride, t32, packHigh(outA, outR, outG, outB, opaque, opaqueHigh),
                     write, whole);
            if constexpr (WithLow)
                storeRow(low + qsizetype(i) * stride, stride, l32, packLow(outA, outR, outG, outB, opaque, opaqueLow),
                         write, whole);
            (void)l32;
        }
    }
}

} // namespace

MORVANTA_VECTOR_TARGET_END

RoundDabRowKernel avx2RoundDabRow(bool withLow)
{
    if (!__builtin_cpu_supports("avx2")) return nullptr;
    return withLow ? &roundRow<true> : &roundRow<false>;
}

ImageDabRowKernel avx2ImageDabRow(bool withLow)
{
    if (!__builtin_cpu_supports("avx2")) return nullptr;
    return withLow ? &imageRows<true> : &imageRows<false>;
}

#else

RoundDabRowKernel avx2RoundDabRow(bool)
{
    return nullptr;
}

ImageDabRowKernel avx2ImageDabRow(bool)
{
    return nullptr;
}

#endif
