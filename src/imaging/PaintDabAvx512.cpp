// AVX-512 form of the round dab row: sixteen pixels per iteration with masked loads and stores, the
// portable stamper's arithmetic lane by lane (single-precision coverage without fused multiply-adds,
// the 16-bit "over" through exact double quotients), so the results are its bits.

#include "imaging/PaintDabRow.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include "imaging/blocks/VectorTarget.h"
MORVANTA_VECTOR_TARGET_BEGIN("avx512f,avx512bw,avx512dq,avx512vl")
// GCC 12's AVX-512 headers start some conversions from a deliberately undefined register.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

namespace {

// floor(n / d) as the portable stamper computes it: the truncated product with the reciprocal, then
// one correction either way (n < 2^34 and d < 2^16, so every product below is exact in a double).
inline __m512d divideExact(__m512d n, __m512d d, __m512d inv)
{
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d q = _mm512_roundscale_pd(_mm512_mul_pd(n, inv), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __mmask8 over = _mm512_cmp_pd_mask(_mm512_mul_pd(q, d), n, _CMP_GT_OQ);
    const __mmask8 under = _mm512_cmp_pd_mask(_mm512_mul_pd(_mm512_add_pd(q, one), d), n, _CMP_LE_OQ);
    return _mm512_mask_add_pd(_mm512_mask_sub_pd(q, over, q, one), under, q, one);
}

inline __m512d half(__m512i v, int which)
{
    return _mm512_cvtepi32_pd(which ? _mm512_extracti64x4_epi64(v, 1) : _mm512_castsi512_si256(v));
}

inline __m512i quotient(__m512i sa, __m512i hi, __m512i colour, __m512i dst, const __m512d* d, const __m512d* inv)
{
    __m256i out[2];
    for (int k = 0; k < 2; ++k) {
        const __m512d n =
            _mm512_add_pd(_mm512_mul_pd(half(sa, k), half(colour, k)), _mm512_mul_pd(half(hi, k), half(dst, k)));
        out[k] = _mm512_cvttpd_epi32(divideExact(n, d[k], inv[k]));
    }
    return _mm512_inserti64x4(_mm512_castsi256_si512(out[0]), out[1], 1);
}

inline __m512i channel(__m512i v, int shift)
{
    return _mm512_and_si512(_mm512_srli_epi32(v, unsigned(shift)), _mm512_set1_epi32(0xff));
}

template <bool WithLow>
void roundRow(quint32* target, quint32* low, int px0, int count, const RoundDabRow& row)
{
    const DabPaint& p = *row.paint;
    const __m512 cx = _mm512_set1_ps(row.cx), inv = _mm512_set1_ps(row.inv), dy2 = _mm512_set1_ps(row.dy2);
    const __m512 core = _mm512_set1_ps(row.core), edge = _mm512_set1_ps(row.edge);
    const __m512 one = _mm512_set1_ps(1.0f), three = _mm512_set1_ps(3.0f), two = _mm512_set1_ps(2.0f);
    const __m512 zero = _mm512_setzero_ps(), full = _mm512_set1_ps(65535.0f);
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i scale = _mm512_set1_epi32(int(p.scale)), max16 = _mm512_set1_epi32(65535);
    const __m512i r16 = _mm512_set1_epi32(int(p.r16)), g16 = _mm512_set1_epi32(int(p.g16)),
                  b16 = _mm512_set1_epi32(int(p.b16));
    const __m512i opaqueHigh = _mm512_set1_epi32(int(p.opaqueHigh)), opaqueLow = _mm512_set1_epi32(int(p.opaqueLow));
    const __m512i ff = _mm512_set1_epi32(0xff);

    for (int i = 0; i < count; i += 16) {
        const __mmask16 inside = count - i >= 16 ? __mmask16(0xffff) : __mmask16((1u << (count - i)) - 1);
        const __m512i lane = _mm512_add_epi32(lanes, _mm512_set1_epi32(px0 + i));
        const __m512 dx = _mm512_mul_ps(_mm512_sub_ps(_mm512_cvtepi32_ps(lane), cx), inv);
        const __m512 d = _mm512_sqrt_ps(_mm512_add_ps(_mm512_mul_ps(dx, dx), dy2));
        const __m512 t = _mm512_mul_ps(_mm512_sub_ps(d, core), edge);
        const __mmask16 inCore = _mm512_cmp_ps_mask(d, core, _CMP_LT_OQ);
        __m512 f = _mm512_sub_ps(one, _mm512_mul_ps(_mm512_mul_ps(t, t), _mm512_sub_ps(three, _mm512_mul_ps(two, t))));
        f = _mm512_mask_mov_ps(f, inCore, one);
        // c16: 0 unless f > 0 (NaN too), 65535 from 1 up, else the truncated f x 65535.
        __m512i c16 = _mm512_cvttps_epi32(_mm512_mul_ps(f, full));
        c16 = _mm512_mask_mov_epi32(c16, _mm512_cmp_ps_mask(f, one, _CMP_GE_OQ), max16);
        c16 = _mm512_maskz_mov_epi32(_mm512_cmp_ps_mask(f, zero, _CMP_GT_OQ), c16);
        // Beyond the rim nothing is painted, unless the core reaches past it.
        const __mmask16 rim = __mmask16(~inCore & _mm512_cmp_ps_mask(d, one, _CMP_GT_OQ));
        const __m512i sa = _mm512_srli_epi32(_mm512_mullo_epi32(c16, scale), 16);
        const __mmask16 write = __mmask16(inside & ~rim & _mm512_test_epi32_mask(sa, sa));
        if (!write) continue;

        const __m512i t32 = _mm512_maskz_loadu_epi32(write, target + i);
        __m512i da, dr, dg, db;
        if constexpr (WithLow) {
            const __m512i l32 = _mm512_maskz_loadu_epi32(write, low + i);
            da = _mm512_or_si512(_mm512_slli_epi32(_mm512_srli_epi32(t32, 24), 8), _mm512_srli_epi32(l32, 24));
            dr = _mm512_or_si512(_mm512_slli_epi32(channel(t32, 16), 8), channel(l32, 16));
            dg = _mm512_or_si512(_mm512_slli_epi32(channel(t32, 8), 8), channel(l32, 8));
            db = _mm512_or_si512(_mm512_slli_epi32(channel(t32, 0), 8), channel(l32, 0));
        } else {
            const __m512i k257 = _mm512_set1_epi32(257);
            da = _mm512_mullo_epi32(_mm512_srli_epi32(t32, 24), k257);
            dr = _mm512_mullo_epi32(channel(t32, 16), k257);
            dg = _mm512_mullo_epi32(channel(t32, 8), k257);
            db = _mm512_mullo_epi32(channel(t32, 0), k257);
        }
        const __m512i hi = _mm512_srli_epi32(_mm512_mullo_epi32(_mm512_sub_epi32(max16, sa), da), 16);
        // outA > 0 wherever a pixel is written; the discarded lanes divide by 1.
        const __m512i outA = _mm512_add_epi32(sa, hi);
        const __m512i outAOrOne = _mm512_max_epi32(outA, _mm512_set1_epi32(1));
        const __m512d dd[2] = {half(outAOrOne, 0), half(outAOrOne, 1)};
        const __m512d invs[2] = {_mm512_div_pd(_mm512_set1_pd(1.0), dd[0]), _mm512_div_pd(_mm512_set1_pd(1.0), dd[1])};
        const __m512i outR = quotient(sa, hi, r16, dr, dd, invs);
        const __m512i outG = quotient(sa, hi, g16, dg, dd, invs);
        const __m512i outB = quotient(sa, hi, b16, db, dd, invs);
        const __mmask16 opaque = _mm512_cmpeq_epi32_mask(sa, max16);
        __m512i high = _mm512_or_si512(
            _mm512_or_si512(_mm512_slli_epi32(_mm512_srli_epi32(outA, 8), 24),
                            _mm512_slli_epi32(_mm512_srli_epi32(outR, 8), 16)),
            _mm512_or_si512(_mm512_slli_epi32(_mm512_srli_epi32(outG, 8), 8), _mm512_srli_epi32(outB, 8)));
        high = _mm512_mask_mov_epi32(high, opaque, opaqueHigh);
        _mm512_mask_storeu_epi32(target + i, write, high);
        if constexpr (WithLow) {
            __m512i lowOut = _mm512_or_si512(
                _mm512_or_si512(_mm512_slli_epi32(outA, 24), _mm512_slli_epi32(_mm512_and_si512(outR, ff), 16)),
                _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(outG, ff), 8), _mm512_and_si512(outB, ff)));
            lowOut = _mm512_mask_mov_epi32(lowOut, opaque, opaqueLow);
            _mm512_mask_storeu_epi32(low + i, write, lowOut);
        }
    }
}

// The lanes of v (a mask vector) spread two to a lane: lane k at lanes 2k (from the first eight lanes,
// high false, or the last eight) as a mask of the even lanes.
inline __mmask16 spreadMask(__mmask16 m, bool high)
{
    const __m512i idx = high ? _mm512_setr_epi32(8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15)
                             : _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
    const __m512i even = _mm512_setr_epi32(-1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0);
    return _mm512_test_epi32_mask(_mm512_permutexvar_epi32(idx, _mm512_movm_epi32(m)), even);
}

inline __m512i spread(__m512i v, bool high)
{
    const __m512i idx = high ? _mm512_setr_epi32(8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15)
                             : _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
    return _mm512_permutexvar_epi32(idx, v);
}

// The stride-apart row pixels at p of the lanes of want (others 0); only those pixels are read.
inline __m512i loadRow(const quint32* p, int stride, __m512i offsets, __mmask16 want)
{
    if (stride == 1) return _mm512_maskz_loadu_epi32(want, p);
    if (stride == 2) {
        const __m512i a = _mm512_maskz_loadu_epi32(spreadMask(want, false), p);
        const __m512i b = _mm512_maskz_loadu_epi32(spreadMask(want, true), p + 16);
        const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
        return _mm512_permutex2var_epi32(a, even, b);
    }
    return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), want, offsets, p, 4);
}

// Writes the lanes of v chosen by write to the stride-apart pixels at p, and no other pixel.
inline void storeRow(quint32* p, int stride, __m512i offsets, __m512i v, __mmask16 write)
{
    if (stride == 1) {
        _mm512_mask_storeu_epi32(p, write, v);
    } else if (stride == 2) {
        _mm512_mask_storeu_epi32(p, spreadMask(write, false), spread(v, false));
        _mm512_mask_storeu_epi32(p + 16, spreadMask(write, true), spread(v, true));
    } else {
        _mm512_mask_i32scatter_epi32(p, write, offsets, v, 4);
    }
}

// The texels at index of the lanes of read (others 0), each blue byte b as b x 257.
inline __m512i texels(const quint32* tip, __m512i index, __mmask16 read)
{
    const __m512i v = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), read, index, tip, 4);
    return _mm512_mullo_epi32(_mm512_and_si512(v, _mm512_set1_epi32(0xff)), _mm512_set1_epi32(257));
}

// floor((sa c + hi dst) / outA) with outA = sa + hi: that is dst + floor(sa (c - dst) / outA). The
// quotient is estimated in single precision (within 0.02 of the true one, |sa (c - dst) / outA| being at
// most 65535) and its floor k corrected once either way by the sign of the remainder sa (c - dst) - k outA
// and whether it reaches outA. The remainder is worked out modulo 2^32, where its true value (between
// -2 outA and 2 outA) lies whole.
template <bool OverOpaque>
inline __m512i overChannel(__m512i sa, __m512 saF, __m512i outA, __m512 invA, __m512i c, __m512i dst)
{
    const __m512i e = _mm512_sub_epi32(c, dst);
    // The floor taken by the conversion itself.
    const __m512i k = _mm512_cvt_roundps_epi32(_mm512_mul_ps(_mm512_mul_ps(saF, _mm512_cvtepi32_ps(e)), invA),
                                               _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    // Over full alpha outA is 65534: k outA is k 2^16 - 2 k.
    const __m512i kOutA = OverOpaque ? _mm512_sub_epi32(_mm512_slli_epi32(k, 16), _mm512_add_epi32(k, k))
                                     : _mm512_mullo_epi32(k, outA);
    const __m512i r = _mm512_sub_epi32(_mm512_mullo_epi32(sa, e), kOutA);
    const __mmask16 over = _mm512_cmplt_epi32_mask(r, _mm512_setzero_si512());
    const __mmask16 under = _mm512_cmpge_epi32_mask(r, outA);
    const __m512i one = _mm512_set1_epi32(1);
    __m512i q = _mm512_add_epi32(dst, k);
    q = _mm512_mask_sub_epi32(q, over, q, one);
    return _mm512_mask_add_epi32(q, under, q, one);
}

// 1 / d for d in 1 .. 65535 within a relative 2^-22 (the 14-bit estimate's error squared and two
// roundings): the processor's estimate and one Newton step, cheaper than a division.
inline __m512 reciprocal(__m512 d)
{
    const __m512 r = _mm512_rcp14_ps(d);
    return _mm512_mul_ps(r, _mm512_fnmadd_ps(d, r, _mm512_set1_ps(2.0f)));
}

// (a (65535 - f) + b f) >> 16 for a, b, f in 0 .. 65535, as a 2^16 - a + (b - a) f: one multiply. The
// sum lies in 0 .. 2^32 - 1, so working it out modulo 2^32 gives it whole.
inline __m512i lerp(__m512i a, __m512i b, __m512i f)
{
    const __m512i a65535 = _mm512_sub_epi32(_mm512_slli_epi32(a, 16), a);
    return _mm512_srli_epi32(_mm512_add_epi32(a65535, _mm512_mullo_epi32(_mm512_sub_epi32(b, a), f)), 16);
}

// The image stamper's row, sixteen samples at a time: the AVX2 row's arithmetic with masks.
// With Cover 1 the row records full paint in the span's cover (where no later dab paints in full yet)
// and paints nothing; with 2 it paints only where the cover is at most the row's cover index.
template <bool WithLow, bool Packed, int Cover>
void imageRowsOf(const ImageDabSpan* spans, int spanCount, const ImageDabRows& row)
{
    const DabPaint& p = *row.paint;
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i dL = _mm512_set1_epi32(int(quint32(quint64(row.dL))));
    const __m512i dM = _mm512_set1_epi32(int(quint32(quint64(row.dM))));
    const __m512i sixteen = _mm512_set1_epi32(16);
    const __m512i dL16 = _mm512_mullo_epi32(dL, sixteen), dM16 = _mm512_mullo_epi32(dM, sixteen);
    const int stride = row.stride;
    const __m512i offsets = _mm512_mullo_epi32(lanes, _mm512_set1_epi32(stride));
    const __m512i width = _mm512_set1_epi32(row.width), pairStride = _mm512_set1_epi32(row.width + 1);
    const __m512i lastColumn = _mm512_set1_epi32(row.width - 1), lastRow = _mm512_set1_epi32(row.height - 1);
    const __m512i low16 = _mm512_set1_epi32(0xffff), max16 = _mm512_set1_epi32(65535), zero = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i scale = _mm512_set1_epi32(int(p.scale));
    const bool fullScale = p.scale == 65536;
    const __m512i r16 = _mm512_set1_epi32(int(p.r16)), g16 = _mm512_set1_epi32(int(p.g16)),
                  b16 = _mm512_set1_epi32(int(p.b16));
    const __m512i opaqueHigh = _mm512_set1_epi32(int(p.opaqueHigh)), opaqueLow = _mm512_set1_epi32(int(p.opaqueLow));
    const __m512i ff = _mm512_set1_epi32(0xff);
    const __m512i coverIndex = _mm512_set1_epi32(row.coverIndex), none = _mm512_set1_epi32(-1);
    const __m512i rgbHigh = _mm512_set1_epi32(int(p.opaqueHigh & 0xffffffu));
    const __m512i rgbLow = _mm512_set1_epi32(int(p.opaqueLow & 0xffffffu));
    const __m512i opaqueSum = _mm512_set1_epi32(65534);
    // The quotient estimate's reciprocal for that sum, worked out as for any other.
    const __m512 invOpaqueSum = reciprocal(_mm512_cvtepi32_ps(opaqueSum));
    const __m512i blankSample = _mm512_set1_epi32(65533), allOnes = _mm512_set1_epi32(-1);
    // Byte shuffles (within each 16-byte lane): byte k of every word doubled into its low 16 bits (b x 257,
    // the rest zero); and bytes 1 and 3 of every word into bytes 0 and 1, or into bytes 2 and 3.
    const __m512i widenByte0 = _mm512_set4_epi32(int(0x80800c0cu), int(0x80800808u), int(0x80800404u), int(0x80800000u));
    const __m512i widenByte1 = _mm512_add_epi32(widenByte0, _mm512_set1_epi32(0x0101));
    const __m512i widenByte2 = _mm512_add_epi32(widenByte0, _mm512_set1_epi32(0x0202));
    const __m512i widenByte3 = _mm512_add_epi32(widenByte0, _mm512_set1_epi32(0x0303));
    const __m512i highBytesLow = _mm512_set4_epi32(int(0x80800f0du), int(0x80800b09u), int(0x80800705u), int(0x80800301u));
    const __m512i highBytesHigh = _mm512_set4_epi32(int(0x0f0d8080u), int(0x0b098080u), int(0x07058080u), int(0x03018080u));

    for (int s = 0; s < spanCount; ++s) {
        const ImageDabSpan& span = spans[s];
        quint32* const target = span.target;
        quint32* const low = span.low;
        const int count = span.count;
        __m512i L = _mm512_add_epi32(_mm512_set1_epi32(int(quint32(quint64(span.L)))), _mm512_mullo_epi32(lanes, dL));
        __m512i M = _mm512_add_epi32(_mm512_set1_epi32(int(quint32(quint64(span.M)))), _mm512_mullo_epi32(lanes, dM));
        for (int i = 0; i < count; i += 16, L = _mm512_add_epi32(L, dL16), M = _mm512_add_epi32(M, dM16)) {
            __mmask16 inside = count - i >= 16 ? __mmask16(0xffff) : __mmask16((1u << (count - i)) - 1);
            // The lanes whose tip texels are read (others take four texels of full coverage).
            __mmask16 read = inside;
            if constexpr (Cover != 0) {
                const __m512i covered = _mm512_maskz_loadu_epi32(inside, span.cover + i);
                if constexpr (Cover == 1) {
                    inside = _mm512_mask_cmpeq_epi32_mask(inside, covered, none);
                    read = inside;
                } else {
                    inside = _mm512_mask_cmple_epi32_mask(inside, covered, coverIndex);
                    // A sample whose cover is this dab's own was recorded by it as full: an opaque colour
                    // (the cover records no other) over a tip sample of 0, so sa is 65535 and the pixel
                    // the colour. Its texels need not be read.
                    read = _mm512_mask_cmpneq_epi32_mask(inside, covered, coverIndex);
                    if (!read) {
                        if (!inside) continue;
                        storeRow(target + qsizetype(i) * stride, stride, offsets, opaqueHigh, inside);
                        if constexpr (WithLow) storeRow(low + qsizetype(i) * stride, stride, offsets, opaqueLow, inside);
                        continue;
                    }
                }
                if (!inside) continue;
            }
            // Lanes past the row's end read texel (0, 0).
            const __m512i l = _mm512_maskz_mov_epi32(inside, L), m = _mm512_maskz_mov_epi32(inside, M);
            const __m512i ix = _mm512_srli_epi32(l, 16), iy = _mm512_srli_epi32(m, 16);
            const __m512i fx = _mm512_and_si512(l, low16), fy = _mm512_and_si512(m, low16);
            const __m512i fraction = _mm512_or_si512(fx, fy);
            const __mmask16 whole = _mm512_testn_epi32_mask(fraction, fraction);
            __m512i sample, g00, g10, g01, g11;
            bool blank = false;
            if constexpr (Packed) {
                // The four texels in one word (two neighbouring pairs: the texel, the one below, the next
                // column's two), each byte b widened to b x 257.
                const __m512i q = _mm512_mask_i32gather_epi32(
                    zero, read, _mm512_add_epi32(_mm512_mullo_epi32(iy, pairStride), ix), row.pairs, 2);
                if constexpr (Cover == 1) {
                    // Four texels of full coverage give a full sample whatever the weights. A full sample
                    // between other texels is left unrecorded: it is then painted under the later dab too,
                    // which paints over it in full, so the pixels do not change.
                    _mm512_mask_storeu_epi32(span.cover + i, _mm512_mask_testn_epi32_mask(inside, q, q), coverIndex);
                    continue;
                }
                // Every lane on a blank quad: the sample is known without the bilinear steps.
                blank = _mm512_mask_cmpneq_epi32_mask(inside, q, allOnes) == 0;
                g00 = _mm512_shuffle_epi8(q, widenByte0);
                g01 = _mm512_shuffle_epi8(q, widenByte1);
                g10 = _mm512_shuffle_epi8(q, widenByte2);
                g11 = _mm512_shuffle_epi8(q, widenByte3);
            } else {
                const __m512i ix1 = _mm512_min_epi32(_mm512_add_epi32(ix, one), lastColumn);
                const __m512i iy1 = _mm512_min_epi32(_mm512_add_epi32(iy, one), lastRow);
                const __m512i r0 = _mm512_mullo_epi32(iy, width), r1 = _mm512_mullo_epi32(iy1, width);
                g00 = texels(row.tip, _mm512_add_epi32(r0, ix), read);
                g10 = texels(row.tip, _mm512_add_epi32(r0, ix1), read);
                g01 = texels(row.tip, _mm512_add_epi32(r1, ix), read);
                g11 = texels(row.tip, _mm512_add_epi32(r1, ix1), read);
            }
            if (blank) {
                sample = _mm512_mask_mov_epi32(blankSample, whole, max16);
            } else {
                const __m512i top = lerp(g00, g10, fx), bottom = lerp(g01, g11, fx);
                sample = lerp(top, bottom, fy);
                // A whole position reads its texel as it is.
                sample = _mm512_mask_mov_epi32(sample, whole, g00);
            }
            // At full opacity (scale 65536) the product and shift give the coverage itself.
            const __m512i coverage = _mm512_sub_epi32(max16, sample);
            const __m512i sa =
                fullScale ? coverage : _mm512_srli_epi32(_mm512_mullo_epi32(coverage, scale), 16);
            if constexpr (Cover == 1) {
                _mm512_mask_storeu_epi32(span.cover + i, _mm512_mask_cmpeq_epi32_mask(inside, sa, max16), coverIndex);
                continue;
            }
            __mmask16 write = _mm512_mask_test_epi32_mask(inside, sa, sa);
            if (!write) continue;
            const __mmask16 opaque = _mm512_cmpeq_epi32_mask(sa, max16);
            if ((write & ~opaque) == 0) {
                // Full paint replaces whatever lies under it.
                storeRow(target + qsizetype(i) * stride, stride, offsets, opaqueHigh, write);
                if constexpr (WithLow) storeRow(low + qsizetype(i) * stride, stride, offsets, opaqueLow, write);
                continue;
            }

            const __m512i t32 = loadRow(target + qsizetype(i) * stride, stride, offsets, write);
            __m512i da, dr, dg, db, l32 = zero;
            if constexpr (!WithLow) {
                // On an 8-bit target paint of sa below the destination's alpha byte leaves every byte as it
                // is (the over's changes stay under the low byte), so those lanes are not written.
                write = _mm512_mask_cmpge_epu32_mask(write, sa, _mm512_srli_epi32(t32, 24));
                if (!write) continue;
            }
            if constexpr (WithLow) {
                l32 = loadRow(low + qsizetype(i) * stride, stride, offsets, write);
                da = _mm512_or_si512(_mm512_slli_epi32(_mm512_srli_epi32(t32, 24), 8), _mm512_srli_epi32(l32, 24));
                dr = _mm512_or_si512(_mm512_slli_epi32(channel(t32, 16), 8), channel(l32, 16));
                dg = _mm512_or_si512(_mm512_slli_epi32(channel(t32, 8), 8), channel(l32, 8));
                db = _mm512_or_si512(_mm512_slli_epi32(channel(t32, 0), 8), channel(l32, 0));
            } else {
                da = _mm512_shuffle_epi8(t32, widenByte3);
                dr = _mm512_shuffle_epi8(t32, widenByte2);
                dg = _mm512_shuffle_epi8(t32, widenByte1);
                db = _mm512_shuffle_epi8(t32, widenByte0);
            }
            // Over nothing (alpha 0) the paint lands as it is: alpha sa, channels the colour's.
            if (_mm512_mask_cmpeq_epi32_mask(write, da, zero) == write) {
                const __m512i a = _mm512_srli_epi32(sa, 8);
                storeRow(target + qsizetype(i) * stride, stride, offsets,
                         _mm512_or_si512(_mm512_slli_epi32(a, 24), rgbHigh), write);
                if constexpr (WithLow)
                    storeRow(low + qsizetype(i) * stride, stride, offsets,
                             _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(sa, ff), 24), rgbLow), write);
                continue;
            }
            const __m512 saF = _mm512_cvtepi32_ps(sa);
            __m512i outA, outR, outG, outB;
            if (_mm512_mask_cmpeq_epi32_mask(write, da, max16) == write) {
                // Over full alpha: (65535 - sa) x 65535 >> 16 is 65534 - sa, so the sum is always 65534.
                outA = opaqueSum;
                outR = overChannel<true>(sa, saF, outA, invOpaqueSum, r16, dr);
                outG = overChannel<true>(sa, saF, outA, invOpaqueSum, g16, dg);
                outB = overChannel<true>(sa, saF, outA, invOpaqueSum, b16, db);
            } else {
                const __m512i hi = _mm512_srli_epi32(_mm512_mullo_epi32(_mm512_sub_epi32(max16, sa), da), 16);
                // outA > 0 wherever a pixel is written; the discarded lanes divide by 1.
                outA = _mm512_max_epi32(_mm512_add_epi32(sa, hi), one);
                const __m512 invA = reciprocal(_mm512_cvtepi32_ps(outA));
                outR = overChannel<false>(sa, saF, outA, invA, r16, dr);
                outG = overChannel<false>(sa, saF, outA, invA, g16, dg);
                outB = overChannel<false>(sa, saF, outA, invA, b16, db);
            }
            // The high bytes of the four 16-bit results: B and G side by side, R and A side by side, each
            // pair's high bytes moved into place.
            const __m512i bg = _mm512_or_si512(outB, _mm512_slli_epi32(outG, 16));
            const __m512i ra = _mm512_or_si512(outR, _mm512_slli_epi32(outA, 16));
            __m512i high = _mm512_or_si512(_mm512_shuffle_epi8(bg, highBytesLow), _mm512_shuffle_epi8(ra, highBytesHigh));
            high = _mm512_mask_mov_epi32(high, opaque, opaqueHigh);
            storeRow(target + qsizetype(i) * stride, stride, offsets, high, write);
            if constexpr (WithLow) {
                __m512i lowOut = _mm512_or_si512(
                    _mm512_or_si512(_mm512_slli_epi32(outA, 24), _mm512_slli_epi32(_mm512_and_si512(outR, ff), 16)),
                    _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(outG, ff), 8), _mm512_and_si512(outB, ff)));
                lowOut = _mm512_mask_mov_epi32(lowOut, opaque, opaqueLow);
                storeRow(low + qsizetype(i) * stride, stride, offsets, lowOut, write);
            }
            (void)l32;
        }
    }
}

template <bool WithLow>
void imageRows(const ImageDabSpan* spans, int spanCount, const ImageDabRows& row)
{
    if (row.pairs) {
        if (row.coverMode == 1)
            imageRowsOf<WithLow, true, 1>(spans, spanCount, row);
        else if (row.coverMode == 2)
            imageRowsOf<WithLow, true, 2>(spans, spanCount, row);
        else
            imageRowsOf<WithLow, true, 0>(spans, spanCount, row);
    } else {
        if (row.coverMode == 1)
            imageRowsOf<WithLow, false, 1>(spans, spanCount, row);
        else if (row.coverMode == 2)
            imageRowsOf<WithLow, false, 2>(spans, spanCount, row);
        else
            imageRowsOf<WithLow, false, 0>(spans, spanCount, row);
    }
}

} // namespace

MORVANTA_VECTOR_TARGET_END

RoundDabRowKernel avx512RoundDabRow(bool withLow)
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw") ||
        !__builtin_cpu_supports("avx512dq") || !__builtin_cpu_supports("avx512vl"))
        return nullptr;
    return withLow ? &roundRow<true> : &roundRow<false>;
}

ImageDabRowKernel avx512ImageDabRow(bool withLow)
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw") ||
        !__builtin_cpu_supports("avx512dq") || !__builtin_cpu_supports("avx512vl"))
        return nullptr;
    return withLow ? &imageRows<true> : &imageRows<false>;
}

bool imageDabRowTakesCover(ImageDabRowKernel rows)
{
    return rows && (rows == &imageRows<true> || rows == &imageRows<false>);
}

#else

RoundDabRowKernel avx512RoundDabRow(bool)
{
    return nullptr;
}

ImageDabRowKernel avx512ImageDabRow(bool)
{
    return nullptr;
}

bool imageDabRowTakesCover(ImageDabRowKernel)
{
    return false;
}

#endif
