// AVX-512 form of the quadrilateral draw's row: sixteen pixels per iteration, the pixel path's
// arithmetic lane by lane, so the results are its bits. The mapping is the same single-precision
// sequence (its one division hoisted out of the row for an affine matrix, whose denominator is then
// constant along the row); the weighted sums are whole numbers below 2^24, so they are formed exactly
// in single precision, and every floor(n / d) takes a reciprocal estimate put right by one step
// either way with exact single-precision remainders.

#include "imaging/transform/QuadSampling.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include "imaging/blocks/VectorTarget.h"
MORVANTA_VECTOR_TARGET_BEGIN("avx512f,avx512bw,avx512dq,avx512vl")
// The targets include fused multiply-adds, which an optimising build would otherwise fold the
// mapping's products and sums into: the pixel path rounds each product and each sum.
#ifdef __clang__
#pragma STDC FP_CONTRACT OFF
#else
#pragma GCC optimize("fp-contract=off")
#endif
// GCC 12's AVX-512 headers start some conversions from a deliberately undefined register.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <immintrin.h>

namespace {

// 1 / d to about 28 bits: the 14-bit estimate and one Newton step.
inline __m512 reciprocal(__m512 d)
{
    const __m512 r = _mm512_rcp14_ps(d);
    return _mm512_mul_ps(r, _mm512_sub_ps(_mm512_set1_ps(2.0f), _mm512_mul_ps(d, r)));
}

// floor(n / d) for whole numbers 0 <= n < 2^24 and 1 <= d <= 2^17 with n / d < 257, from the
// reciprocal rd of d: the truncated estimate is off by at most one, and the remainder n - q d is exact
// in single precision, which settles it.
inline __m512i floorDivide(__m512 n, __m512 d, __m512 rd)
{
    const __m512 one = _mm512_set1_ps(1.0f);
    __m512 q = _mm512_roundscale_ps(_mm512_mul_ps(n, rd), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m512 rem = _mm512_sub_ps(n, _mm512_mul_ps(q, d));
    q = _mm512_mask_sub_ps(q, _mm512_cmp_ps_mask(rem, _mm512_setzero_ps(), _CMP_LT_OQ), q, one);
    q = _mm512_mask_add_ps(q, _mm512_cmp_ps_mask(rem, d, _CMP_GE_OQ), q, one);
    return _mm512_cvttps_epi32(q);
}

inline __m512 channelOf(__m512i p, int shift)
{
    return _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(p, unsigned(shift)), _mm512_set1_epi32(0xff)));
}

void drawRowAvx512(const QuadSampling& q, unsigned int* row, int x0, int py, int count, int step, int stride)
{
    const ImageSurface* src = q.source;
    const int* base = reinterpret_cast<const int*>(src->constBits());
    const __m512i sw = _mm512_set1_epi32(src->width());
    const float fpyS = float(py) + 0.5f;
    const float rowWS = q.m23 * fpyS, rowXS = q.m21 * fpyS, rowYS = q.m22 * fpyS;
    const __m512 half = _mm512_set1_ps(0.5f);
    const __m512 rowW = _mm512_set1_ps(rowWS), rowX = _mm512_set1_ps(rowXS), rowY = _mm512_set1_ps(rowYS);
    const __m512 m11 = _mm512_set1_ps(q.m11), m12 = _mm512_set1_ps(q.m12), m13 = _mm512_set1_ps(q.m13);
    const __m512 m31 = _mm512_set1_ps(q.m31), m32 = _mm512_set1_ps(q.m32), m33 = _mm512_set1_ps(q.m33);
    const __m512 loX = _mm512_set1_ps(q.loX), hiX = _mm512_set1_ps(q.hiX);
    const __m512 loY = _mm512_set1_ps(q.loY), hiY = _mm512_set1_ps(q.hiY);
    const __m512 near = _mm512_set1_ps(32767.0f), fixed = _mm512_set1_ps(65536.0f);
    const __m512 c255 = _mm512_set1_ps(255.0f);
    const __m512i sx1 = _mm512_set1_epi32(q.sx1), sy1 = _mm512_set1_epi32(q.sy1);
    const __m512i sx2 = _mm512_set1_epi32(q.sx2), sy2 = _mm512_set1_epi32(q.sy2);
    const __m512i one = _mm512_set1_epi32(1), low16 = _mm512_set1_epi32(0xffff), full = _mm512_set1_epi32(65536);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i laneStep = _mm512_mullo_epi32(
        _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), _mm512_set1_epi32(step));
    // An affine matrix (m13 = 0, either sign) keeps the denominator of the row constant: m13 * x is a
    // zero, which adds nothing unless the row's term is a zero too, and then the denominator is a zero
    // either way, whose reciprocal (an infinity) leaves every pixel out of range.
    const bool affine = q.m13 == 0.0f;
    const __m512 rowInvW = _mm512_set1_ps(1.0f / ((rowWS + 0.0f) + q.m33));

    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m512i pxv = _mm512_add_epi32(_mm512_set1_epi32(x0 + i * step), laneStep);
        const __m512 fpx = _mm512_add_ps(_mm512_cvtepi32_ps(pxv), half);
        const __m512 invW = affine ? rowInvW
                                   : _mm512_div_ps(_mm512_set1_ps(1.0f),
                                                   _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(m13, fpx), rowW), m33));
        const __m512 sxf =
            _mm512_sub_ps(_mm512_mul_ps(_mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(m11, fpx), rowX), m31), invW), half);
        const __m512 syf =
            _mm512_sub_ps(_mm512_mul_ps(_mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(m12, fpx), rowY), m32), invW), half);
        const __mmask16 inRange = _mm512_cmp_ps_mask(sxf, loX, _CMP_GE_OQ) & _mm512_cmp_ps_mask(sxf, hiX, _CMP_LT_OQ) &
                                  _mm512_cmp_ps_mask(syf, loY, _CMP_GE_OQ) & _mm512_cmp_ps_mask(syf, hiY, _CMP_LT_OQ);
        if (!inRange) continue;
        // Coordinates below 2^15 in size: their 16-bit fixed-point forms fit an int exactly, giving
        // floor and fraction without the double-precision step. Others take the pixel path.
        const __mmask16 small = _mm512_cmp_ps_mask(_mm512_abs_ps(sxf), near, _CMP_LT_OQ) &
                                _mm512_cmp_ps_mask(_mm512_abs_ps(syf), near, _CMP_LT_OQ);
        const __mmask16 vec = inRange & small;
        const __m512i F = _mm512_cvttps_epi32(
            _mm512_roundscale_ps(_mm512_mul_ps(_mm512_maskz_mov_ps(small, sxf), fixed), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
        const __m512i G = _mm512_cvttps_epi32(
            _mm512_roundscale_ps(_mm512_mul_ps(_mm512_maskz_mov_ps(small, syf), fixed), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
        const __m512i ix = _mm512_srai_epi32(F, 16), iy = _mm512_srai_epi32(G, 16);
        const __m512i fx = _mm512_and_si512(F, low16), fy = _mm512_and_si512(G, low16);
        const __m512i A = _mm512_sub_epi32(full, fx), B = _mm512_sub_epi32(full, fy);
        // A * B reaches 2^32 only at fx = fy = 0, where the weight is B.
        const __m512i w00 = _mm512_mask_blend_epi32(_mm512_cmpeq_epi32_mask(fx, zero),
                                                    _mm512_srli_epi32(_mm512_mullo_epi32(A, B), 16), B);
        const __m512i w10 = _mm512_srli_epi32(_mm512_mullo_epi32(fx, B), 16);
        const __m512i w01 = _mm512_srli_epi32(_mm512_mullo_epi32(A, fy), 16);
        const __m512i w11 = _mm512_srli_epi32(_mm512_mullo_epi32(fx, fy), 16);

        const __mmask16 inX0 = _mm512_cmpge_epi32_mask(ix, sx1), inX1 = _mm512_cmplt_epi32_mask(ix, sx2);
        const __mmask16 inY0 = _mm512_cmpge_epi32_mask(iy, sy1), inY1 = _mm512_cmplt_epi32_mask(iy, sy2);
        const __m512i offset = _mm512_add_epi32(_mm512_mullo_epi32(_mm512_sub_epi32(iy, sy1), sw), _mm512_sub_epi32(ix, sx1));
        const __m512i below = _mm512_add_epi32(offset, sw);
        const __m512i p00 = _mm512_mask_i32gather_epi32(zero, vec & inX0 & inY0, offset, base, 4);
        const __m512i p10 = _mm512_mask_i32gather_epi32(zero, vec & inX1 & inY0, offset, base + 1, 4);
        const __m512i p01 = _mm512_mask_i32gather_epi32(zero, vec & inX0 & inY1, below, base, 4);
        const __m512i p11 = _mm512_mask_i32gather_epi32(zero, vec & inX1 & inY1, below, base + 1, 4);
        auto channels = [&](__m512 f00, __m512 f10, __m512 f01, __m512 f11, __m512 total) {
            const __m512 r = reciprocal(total);
            auto channel = [&](int shift) {
                // Each product and every partial sum is a whole number below 2^24: exact in any order.
                const __m512 sum = _mm512_add_ps(
                    _mm512_add_ps(_mm512_mul_ps(channelOf(p00, shift), f00), _mm512_mul_ps(channelOf(p10, shift), f10)),
                    _mm512_add_ps(_mm512_mul_ps(channelOf(p01, shift), f01), _mm512_mul_ps(channelOf(p11, shift), f11)));
                return floorDivide(sum, total, r);
            };
            return _mm512_or_si512(_mm512_slli_epi32(channel(16), 16),
                                   _mm512_or_si512(_mm512_slli_epi32(channel(8), 8), channel(0)));
        };
        const __m512i wsum = _mm512_add_epi32(_mm512_add_epi32(w00, w10), _mm512_add_epi32(w01, w11));
        __m512i pixel;
        __mmask16 opaque, over;
        const __m512i allAlpha = _mm512_and_si512(_mm512_and_si512(p00, p10), _mm512_and_si512(p01, p11));
        if (!_mm512_mask_cmplt_epu32_mask(vec, allAlpha, _mm512_set1_epi32(int(0xff000000u)))) {
            // Four opaque samples in every lane (any sample outside the source reads clear): each
            // weight counts whole, the total is the weights' sum (at least 2^16 - 3) and the result
            // is opaque.
            const __m512 Wf = _mm512_cvtepi32_ps(wsum);
            pixel = _mm512_or_si512(channels(_mm512_cvtepi32_ps(w00), _mm512_cvtepi32_ps(w10), _mm512_cvtepi32_ps(w01),
                                             _mm512_cvtepi32_ps(w11), Wf),
                                    _mm512_set1_epi32(int(0xff000000u)));
            opaque = vec;
            over = 0;
        } else {
            auto weighted = [&](__m512i p, __m512i wt) {
                const __m512i a = _mm512_srli_epi32(p, 24);
                return _mm512_srli_epi32(_mm512_mullo_epi32(_mm512_add_epi32(a, _mm512_srli_epi32(a, 7)), wt), 8);
            };
            const __m512i a00 = weighted(p00, w00), a10 = weighted(p10, w10);
            const __m512i a01 = weighted(p01, w01), a11 = weighted(p11, w11);
            const __m512i S = _mm512_add_epi32(_mm512_add_epi32(a00, a10), _mm512_add_epi32(a01, a11));
            const __mmask16 live = vec & _mm512_cmpneq_epi32_mask(S, zero);
            if (!live && !(inRange & ~vec)) continue;
            const __m512 Sf = _mm512_cvtepi32_ps(_mm512_mask_blend_epi32(live, one, S));
            const __m512i colour = channels(_mm512_cvtepi32_ps(a00), _mm512_cvtepi32_ps(a10), _mm512_cvtepi32_ps(a01),
                                            _mm512_cvtepi32_ps(a11), Sf);
            const __m512 Wf = _mm512_cvtepi32_ps(_mm512_mask_blend_epi32(live, one, wsum));
            const __m512i sa = floorDivide(_mm512_mul_ps(_mm512_cvtepi32_ps(S), c255), Wf, reciprocal(Wf));
            pixel = _mm512_or_si512(_mm512_slli_epi32(_mm512_min_epi32(sa, _mm512_set1_epi32(255)), 24), colour);
            opaque = live & _mm512_cmpgt_epi32_mask(sa, _mm512_set1_epi32(254));
            over = live & ~opaque & _mm512_cmpgt_epi32_mask(sa, zero);
        }
        const __mmask16 scalar = inRange & ~vec;

        unsigned int* dst = row + qsizetype(i) * stride;
        if (stride == 1) {
            _mm512_mask_storeu_epi32(dst, opaque, pixel);
            if (over) {
                // Over a clear pixel the source comes out as it is; over any other, the pixel path.
                const __m512i d = _mm512_maskz_loadu_epi32(over, dst);
                const __mmask16 ontoClear = over & _mm512_cmpeq_epi32_mask(_mm512_srli_epi32(d, 24), zero);
                _mm512_mask_storeu_epi32(dst, ontoClear, pixel);
                for (unsigned m = over & ~ontoClear; m; m &= m - 1) {
                    const int k = __builtin_ctz(m);
                    q.drawPixel(dst[k], x0 + (i + k) * step, py);
                }
            }
        } else {
            alignas(64) unsigned int out[16];
            _mm512_store_si512(out, pixel);
            for (unsigned m = opaque | over; m; m &= m - 1) {
                const int k = __builtin_ctz(m);
                unsigned int& dp = dst[qsizetype(k) * stride];
                if (((opaque >> k) & 1) || (dp >> 24) == 0)
                    dp = out[k];
                else
                    q.drawPixel(dp, x0 + (i + k) * step, py);
            }
        }
        for (unsigned m = scalar; m; m &= m - 1) {
            const int k = __builtin_ctz(m);
            q.drawPixel(dst[qsizetype(k) * stride], x0 + (i + k) * step, py);
        }
    }
    for (; i < count; ++i) q.drawPixel(row[qsizetype(i) * stride], x0 + i * step, py);
}

} // namespace

MORVANTA_VECTOR_TARGET_END

QuadRowKernel avx512QuadRow()
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw") ||
        !__builtin_cpu_supports("avx512dq") || !__builtin_cpu_supports("avx512vl"))
        return nullptr;
    return &drawRowAvx512;
}

#else

QuadRowKernel avx512QuadRow()
{
    return nullptr;
}

#endif
