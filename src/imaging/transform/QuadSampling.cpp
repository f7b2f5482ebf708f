/*
 * Draws rows of a destination surface by bilinear sampling of a source through the projective
 * mapping held in QuadSampling. An AVX2 kernel does eight pixels at a time; drawPixel takes the
 * tail and every lane the vector arithmetic cannot settle. drawRow picks the kernel: the one set
 * by forceQuadRowKernel if any, else the widest the processor runs (AVX-512, then AVX2, then per
 * pixel), chosen once. Sources of 2^30 pixels or more always go per pixel.
 */
#include "imaging/transform/QuadSampling.h"

#include <immintrin.h>

#include <atomic>
#include <cmath>

// The vector kernel and its helpers (lambdas included) are built for AVX2 and run only where the
// processor has it.
#pragma GCC push_options
#pragma GCC target("avx2")
// Clang ignores the target pragma: it takes the target as an attribute on each function.
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#endif

namespace {

#define QUAD_AVX2

// floor(n / d) for 0 <= n < 2^24 and 0 < d < 2^24 on eight lanes: the float quotient truncated, then
// put right by one step either way (it is never further off).
QUAD_AVX2 inline __m256i divide(__m256i n, __m256i d)
{
    // Were the float quotient of 7 / 7 to truncate to 0, r would be 7 and the second correction
    // would make it 1. A lane already lowered (r < 0) is kept out of that raise.
    __m256i q = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(n), _mm256_cvtepi32_ps(d)));
    const __m256i r = _mm256_sub_epi32(n, _mm256_mullo_epi32(q, d));
    q = _mm256_add_epi32(q, _mm256_srai_epi32(r, 31)); // r < 0: one less
    const __m256i over = _mm256_cmpgt_epi32(_mm256_add_epi32(r, _mm256_set1_epi32(1)), d);
    return _mm256_sub_epi32(q, _mm256_andnot_si256(_mm256_srai_epi32(r, 31), over)); // r >= d: one more
}

// Fills count destination pixels x0, x0 + step, ... of row py, the i-th at row[i * stride].
QUAD_AVX2 void drawRowAvx2(const QuadSampling& q, unsigned int* row, int x0, int py, int count, int step,
                           int stride)
{
    const ImageSurface* src = q.source;
    const int* base = reinterpret_cast<const int*>(src->constBits());
    const __m256i sw = _mm256_set1_epi32(src->width());
    const __m256 fpy = _mm256_set1_ps(float(py) + 0.5f), half = _mm256_set1_ps(0.5f);
    // Each pixel centre (px + 0.5, py + 0.5) maps to (m11 x + m21 y + m31, m12 x + m22 y + m32)
    // over m13 x + m23 y + m33; the y terms are worked out once per row.
    const __m256 rowW = _mm256_mul_ps(_mm256_set1_ps(q.m23), fpy);
    const __m256 rowX = _mm256_mul_ps(_mm256_set1_ps(q.m21), fpy);
    const __m256 rowY = _mm256_mul_ps(_mm256_set1_ps(q.m22), fpy);
    const __m256 m11 = _mm256_set1_ps(q.m11), m12 = _mm256_set1_ps(q.m12), m13 = _mm256_set1_ps(q.m13);
    const __m256 m31 = _mm256_set1_ps(q.m31), m32 = _mm256_set1_ps(q.m32), m33 = _mm256_set1_ps(q.m33);
    const __m256 loX = _mm256_set1_ps(q.loX), hiX = _mm256_set1_ps(q.hiX);
    const __m256 loY = _mm256_set1_ps(q.loY), hiY = _mm256_set1_ps(q.hiY);
    const __m256 near = _mm256_set1_ps(32767.0f), signBit = _mm256_set1_ps(-0.0f);
    const __m256 fixed = _mm256_set1_ps(65536.0f);
    const __m256i sx1 = _mm256_set1_epi32(q.sx1), sy1 = _mm256_set1_epi32(q.sy1);
    const __m256i sx2 = _mm256_set1_epi32(q.sx2), sy2 = _mm256_set1_epi32(q.sy2);
    const __m256i one = _mm256_set1_epi32(1), low16 = _mm256_set1_epi32(0xffff), full = _mm256_set1_epi32(65536);
    const __m256i byte = _mm256_set1_epi32(0xff), c255 = _mm256_set1_epi32(255), zero = _mm256_setzero_si256();
    const __m256i laneStep = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(step));

    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i pxv = _mm256_add_epi32(_mm256_set1_epi32(x0 + i * step), laneStep);
        const __m256 fpx = _mm256_add_ps(_mm256_cvtepi32_ps(pxv), half);
        const __m256 w = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m13, fpx), rowW), m33);
        const __m256 invW = _mm256_div_ps(_mm256_set1_ps(1.0f), w);
        // Less 0.5, the mapped centre becomes a position where source pixel j sits at j, so its
        // floor and fraction give the bilinear taps.
        const __m256 sxf = _mm256_sub_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m11, fpx), rowX), m31), invW), half);
        const __m256 syf = _mm256_sub_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m12, fpx), rowY), m32), invW), half);
        // Ordered comparisons are false for NaN, so a lane whose w is zero or whose position is
        // not finite counts as out of range; such lanes, like all outside lo..hi, are left
        // unwritten.
        const __m256 inRange = _mm256_and_ps(
            _mm256_and_ps(_mm256_cmp_ps(sxf, loX, _CMP_GE_OQ), _mm256_cmp_ps(sxf, hiX, _CMP_LT_OQ)),
            _mm256_and_ps(_mm256_cmp_ps(syf, loY, _CMP_GE_OQ), _mm256_cmp_ps(syf, hiY, _CMP_LT_OQ)));
        const int inMask = _mm256_movemask_ps(inRange);
        if (!inMask) continue;
        // Coordinates below 2^15 in size: their 16-bit fixed-point forms fit an int exactly, giving
        // floor and fraction without the double-precision step. Others take the pixel path.
        const __m256 small = _mm256_and_ps(_mm256_cmp_ps(_mm256_andnot_ps(signBit, sxf), near, _CMP_LT_OQ),
                                           _mm256_cmp_ps(_mm256_andnot_ps(signBit, syf), near, _CMP_LT_OQ));
        // Lanes that are not small are zeroed so that the conversion stays within int. With sx =
        // 2.25, F is 147456, ix 2 and fx 16384; with sx = -0.25, F is -16384, the arithmetic shift
        // gives ix = -1 and fx = 49152.
        const __m256i F = _mm256_cvttps_epi32(_mm256_floor_ps(_mm256_mul_ps(_mm256_and_ps(sxf, small), fixed)));
        const __m256i G = _mm256_cvttps_epi32(_mm256_floor_ps(_mm256_mul_ps(_mm256_and_ps(syf, small), fixed)));
        const __m256i ix = _mm256_srai_epi32(F, 16), iy = _mm256_srai_epi32(G, 16);
        const __m256i fx = _mm256_and_si256(F, low16), fy = _mm256_and_si256(G, low16);
        const __m256i A = _mm256_sub_epi32(full, fx), B = _mm256_sub_epi32(full, fy);
        // A * B reaches 2^32 only at fx = fy = 0, where the weight is B.
        const __m256i w00 = _mm256_blendv_epi8(_mm256_srli_epi32(_mm256_mullo_epi32(A, B), 16), B,
                                               _mm256_cmpeq_epi32(fx, zero));
        const __m256i w10 = _mm256_srli_epi32(_mm256_mullo_epi32(fx, B), 16);
        const __m256i w01 = _mm256_srli_epi32(_mm256_mullo_epi32(A, fy), 16);
        const __m256i w11 = _mm256_srli_epi32(_mm256_mullo_epi32(fx, fy), 16);

        // sx1..sx2 and sy1..sy2 are inclusive source bounds and base is pixel (sx1, sy1), rows sw
        // ints apart. A tap is gathered only where its column (ix or ix + 1) and row (iy or iy +
        // 1) lie inside; otherwise it reads as 0, fully clear.
        const __m256i inX0 = _mm256_cmpgt_epi32(_mm256_add_epi32(ix, one), sx1);
        const __m256i inX1 = _mm256_cmpgt_epi32(sx2, ix);
        const __m256i inY0 = _mm256_cmpgt_epi32(_mm256_add_epi32(iy, one), sy1);
        const __m256i inY1 = _mm256_cmpgt_epi32(sy2, iy);
        const __m256i vec = _mm256_castps_si256(_mm256_and_ps(inRange, small));
        const __m256i offset = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(iy, sy1), sw), _mm256_sub_epi32(ix, sx1));
        const __m256i m00 = _mm256_and_si256(vec, _mm256_and_si256(inX0, inY0));
        const __m256i m10 = _mm256_and_si256(vec, _mm256_and_si256(inX1, inY0));
        const __m256i m01 = _mm256_and_si256(vec, _mm256_and_si256(inX0, inY1));
        const __m256i m11v = _mm256_and_si256(vec, _mm256_and_si256(inX1, inY1));
        const __m256i p00 = _mm256_mask_i32gather_epi32(zero, base, offset, m00, 4);
        const __m256i p10 = _mm256_mask_i32gather_epi32(zero, base + 1, offset, m10, 4);
        const __m256i p01 = _mm256_mask_i32gather_epi32(zero, base, _mm256_add_epi32(offset, sw), m01, 4);
        const __m256i p11 = _mm256_mask_i32gather_epi32(zero, base + 1, _mm256_add_epi32(offset, sw), m11v, 4);
        auto weighted = [&](__m256i p, __m256i wt) {
            // Alpha 0..255 is stretched to 0..256 by adding its top bit (255 becomes 256), so a
            // full-weight opaque tap weighs 256 * 65536 >> 8 = 65536.
            const __m256i a = _mm256_srli_epi32(p, 24);
            return _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_add_epi32(a, _mm256_srli_epi32(a, 7)), wt), 8);
        };
        const __m256i a00 = weighted(p00, w00), a10 = weighted(p10, w10);
        const __m256i a01 = weighted(p01, w01), a11 = weighted(p11, w11);
        // Each channel below is divided by S, making it the alpha-weighted mean of the taps, so
        // clear taps add no colour.
        const __m256i S = _mm256_add_epi32(_mm256_add_epi32(a00, a10), _mm256_add_epi32(a01, a11));
        const __m256i live = _mm256_andnot_si256(_mm256_cmpeq_epi32(S, zero), vec);
        // Lanes without weight divide by one and are not written.
        const __m256i Sd = _mm256_blendv_epi8(one, S, live);
        auto channel = [&](int shift) {
            auto c = [&](__m256i p) { return _mm256_and_si256(_mm256_srli_epi32(p, shift), byte); };
            const __m256i sum = _mm256_add_epi32(
                _mm256_add_epi32(_mm256_mullo_epi32(c(p00), a00), _mm256_mullo_epi32(c(p10), a10)),
                _mm256_add_epi32(_mm256_mullo_epi32(c(p01), a01), _mm256_mullo_epi32(c(p11), a11)));
            return divide(_mm256_and_si256(sum, live), Sd);
        };
        const __m256i cr = channel(16), cg = channel(8), cb = channel(0);
        const __m256i wsum = _mm256_add_epi32(_mm256_add_epi32(w00, w10), _mm256_add_epi32(w01, w11));
        // The result's alpha is S measured against the plain weights: four opaque taps give 255,
        // and two opaque taps with the other two clear or outside give about 127.
        const __m256i sa = divide(_mm256_and_si256(_mm256_mullo_epi32(S, c255), live), _mm256_blendv_epi8(one, wsum, live));
        const __m256i colour = _mm256_or_si256(_mm256_slli_epi32(cr, 16), _mm256_or_si256(_mm256_slli_epi32(cg, 8), cb));
        const __m256i opaque = _mm256_cmpgt_epi32(sa, _mm256_set1_epi32(254));
        const __m256i someAlpha = _mm256_cmpgt_epi32(sa, zero);
        const __m256i pixel = _mm256_or_si256(_mm256_slli_epi32(_mm256_min_epi32(sa, c255), 24), colour);

        // Results and lane masks go to memory so that each lane can be written, or handed to
        // drawPixel, one at a time.
        alignas(32) unsigned int out[8];
        alignas(32) int writeOpaque[8], writeOver[8], scalar[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(out), pixel);
        _mm256_store_si256(reinterpret_cast<__m256i*>(writeOpaque), _mm256_and_si256(live, opaque));
        _mm256_store_si256(reinterpret_cast<__m256i*>(writeOver), _mm256_andnot_si256(opaque, _mm256_and_si256(live, someAlpha)));
        // Lanes in range but too far out for the fixed-point form.
        _mm256_store_si256(reinterpret_cast<__m256i*>(scalar), _mm256_andnot_si256(vec, _mm256_castps_si256(inRange)));
        unsigned int* dst = row + qsizetype(i) * stride;
        for (int k = 0; k < 8; ++k) {
            unsigned int& dp = dst[qsizetype(k) * stride];
            // Lanes with no alpha-weighted weight, or a result alpha of 0, match no case and leave
            // the destination pixel as it was.
            if (writeOpaque[k]) {
                dp = out[k];
            } else if (writeOver[k]) {
                // Over a clear pixel the source comes out as it is; over any other, the pixel path.
                if ((dp >> 24) == 0)
                    dp = out[k];
                else
                    q.drawPixel(dp, x0 + (i + k) * step, py);
            } else if (scalar[k]) {
                q.drawPixel(dp, x0 + (i + k) * step, py);
            }
        }
    }
    // The last count % 8 pixels, one at a time.
    for (; i < count; ++i) q.drawPixel(row[qsizetype(i) * stride], x0 + i * step, py);
}

} // namespace

#ifdef __clang__
#pragma clang attribute pop
#endif
#pragma GCC pop_options

QuadRowKernel avx2QuadRow()
{
    // Null when the processor lacks AVX2, so widestRow falls through to the per-pixel kernel.
    return __builtin_cpu_supports("avx2") ? &drawRowAvx2 : nullptr;
}

// One drawPixel per destination pixel: the fallback whenever no vector kernel is used.
void drawRowPixels(const QuadSampling& q, unsigned int* row, int x0, int py, int count, int step, int stride)
{
    for (int i = 0; i < count; ++i) q.drawPixel(row[qsizetype(i) * stride], x0 + i * step, py);
}

namespace {

// Null means that no kernel is forced; being atomic, it can be set while other threads draw.
std::atomic<QuadRowKernel> g_forcedRow{nullptr};

QuadRowKernel widestRow()
{
    // Chosen on first use and kept; the static's initialisation runs once even when threads reach
    // it together.
    static const QuadRowKernel widest = [] {
        if (QuadRowKernel k = avx512QuadRow()) return k;
        if (QuadRowKernel k = avx2QuadRow()) return k;
        return &drawRowPixels;
    }();
    return widest;
}

} // namespace

// Null hands drawRow back to the widest kernel.
void forceQuadRowKernel(QuadRowKernel kernel)
{
    g_forcedRow.store(kernel);
}

void QuadSampling::drawRow(unsigned int* row, int x0, int py, int count, int step, int stride) const
{
    // The vector forms index the source with 32-bit offsets.
    if (qint64(source->width()) * source->height() >= (qint64(1) << 30))
        return drawRowPixels(*this, row, x0, py, count, step, stride);
    // A 32768 x 32768 source is already past the limit above. Below it, a forced kernel takes
    // precedence over widestRow's choice.
    const QuadRowKernel forced = g_forcedRow.load(std::memory_order_relaxed);
    (forced ? forced : widestRow())(*this, row, x0, py, count, step, stride);
}
