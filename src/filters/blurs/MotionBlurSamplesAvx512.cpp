// The motion blur's bilinear samples sixteen at a time (AVX-512), lane by lane the operations of the
// scalar sample (this file is compiled without contraction into fused multiply-adds).

#include "imaging/blocks/VectorTarget.h"
MORVANTA_VECTOR_TARGET_BEGIN("avx512f")
// GCC 12's gather and rounding intrinsics start from a self-initialised register.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include "filters/blurs/MotionBlurSamples.h"

#include <immintrin.h>

#include <utility>

namespace {

// (B, G, R, A) lanes of sixteen pixels, each channel i times the float nearest 1/255, colours times
// alpha.
struct Planes
{
    __m512 b, g, r, a;
};

inline Planes premultiplied(__m512i p)
{
    const __m512i byte = _mm512_set1_epi32(0xff);
    const __m512 unit = _mm512_set1_ps(1.0f / 255.0f);
    Planes q;
    q.a = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_srli_epi32(p, 24)), unit);
    q.b = _mm512_mul_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(p, byte)), unit), q.a);
    q.g = _mm512_mul_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(p, 8), byte)), unit), q.a);
    q.r = _mm512_mul_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(p, 16), byte)), unit), q.a);
    return q;
}

inline __m512 lerp(__m512 a, __m512 b, __m512 t)
{
    return _mm512_add_ps(a, _mm512_mul_ps(_mm512_sub_ps(b, a), t));
}

inline Planes lerp(const Planes& p, const Planes& q, __m512 t)
{
    return {lerp(p.b, q.b, t), lerp(p.g, q.g, t), lerp(p.r, q.r, t), lerp(p.a, q.a, t)};
}

// The premultiplied planes of the pixels at (column, row) index vectors, clamped to the surface when
// the source clamps (the bounds were checked otherwise).
inline Planes fetch(const MotionSampleSource& s, __m512i column, __m512i row)
{
    if (s.clampEdges) {
        column = _mm512_min_epi32(_mm512_max_epi32(column, _mm512_set1_epi32(s.x)), _mm512_set1_epi32(s.x + s.width - 1));
        row = _mm512_min_epi32(_mm512_max_epi32(row, _mm512_set1_epi32(s.y)), _mm512_set1_epi32(s.y + s.height - 1));
    }
    const __m512i index = _mm512_add_epi32(_mm512_mullo_epi32(_mm512_sub_epi32(row, _mm512_set1_epi32(s.y)),
                                                              _mm512_set1_epi32(s.width)),
                                           _mm512_sub_epi32(column, _mm512_set1_epi32(s.x)));
    // Sixteen neighbouring pixels of one row (lines started side by side along the top edge) are one
    // load; any other pattern is gathered.
    const int first = _mm_cvtsi128_si32(_mm512_castsi512_si128(index));
    const __m512i run = _mm512_add_epi32(_mm512_set1_epi32(first), _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    if (_mm512_cmpeq_epi32_mask(index, run) == 0xffff) return premultiplied(_mm512_loadu_si512(s.bits + first));
    return premultiplied(_mm512_i32gather_epi32(index, reinterpret_cast<const int*>(s.bits), 4));
}

// Lane j of the result: (B, G, R, A) of the bilinear sample j from its four corner planes.
inline Planes bilinear(const Planes& p00, const Planes& p10, const Planes& p01, const Planes& p11, __m512 tx,
                       __m512 ty)
{
    Planes q;
    q.b = lerp(lerp(p00.b, p10.b, tx), lerp(p01.b, p11.b, tx), ty);
    q.g = lerp(lerp(p00.g, p10.g, tx), lerp(p01.g, p11.g, tx), ty);
    q.r = lerp(lerp(p00.r, p10.r, tx), lerp(p01.r, p11.r, tx), ty);
    q.a = lerp(lerp(p00.a, p10.a, tx), lerp(p01.a, p11.a, tx), ty);
    return q;
}

// Lane j of the planes to out[j * stride] as one (B, G, R, A) vector.
inline void store(const Planes& q, __m128* out, qptrdiff stride)
{
    const __m512 b = q.b, g = q.g, r = q.r, a = q.a;
    // Planes to one (B, G, R, A) vector per sample: 4 x 4 transposes within each 128-bit lane.
    const __m512 bg0 = _mm512_unpacklo_ps(b, g), bg1 = _mm512_unpackhi_ps(b, g);
    const __m512 ra0 = _mm512_unpacklo_ps(r, a), ra1 = _mm512_unpackhi_ps(r, a);
    const __m512 s0 = _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(bg0), _mm512_castps_pd(ra0)));
    const __m512 s1 = _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(bg0), _mm512_castps_pd(ra0)));
    const __m512 s2 = _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(bg1), _mm512_castps_pd(ra1)));
    const __m512 s3 = _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(bg1), _mm512_castps_pd(ra1)));
    // Lane group j of s_i holds sample 4j + i.
    out[0 * stride] = _mm512_castps512_ps128(s0);
    out[1 * stride] = _mm512_castps512_ps128(s1);
    out[2 * stride] = _mm512_castps512_ps128(s2);
    out[3 * stride] = _mm512_castps512_ps128(s3);
    out[4 * stride] = _mm512_extractf32x4_ps(s0, 1);
    out[5 * stride] = _mm512_extractf32x4_ps(s1, 1);
    out[6 * stride] = _mm512_extractf32x4_ps(s2, 1);
    out[7 * stride] = _mm512_extractf32x4_ps(s3, 1);
    out[8 * stride] = _mm512_extractf32x4_ps(s0, 2);
    out[9 * stride] = _mm512_extractf32x4_ps(s1, 2);
    out[10 * stride] = _mm512_extractf32x4_ps(s2, 2);
    out[11 * stride] = _mm512_extractf32x4_ps(s3, 2);
    out[12 * stride] = _mm512_extractf32x4_ps(s0, 3);
    out[13 * stride] = _mm512_extractf32x4_ps(s1, 3);
    out[14 * stride] = _mm512_extractf32x4_ps(s2, 3);
    out[15 * stride] = _mm512_extractf32x4_ps(s3, 3);
}

// Whether the pairs whose blocks start at the floors (afx, afy) and (bfx, bfy) can be taken.
inline bool sampleable(const MotionSampleSource& s, __m512 afx, __m512 afy, __m512 bfx, __m512 bfy)
{
    __mmask16 ok;
    if (s.clampEdges) {
        // Any block within 2^30 of the surface converts to int; the clamp does the rest.
        const __m512 low = _mm512_set1_ps(-1073741824.0f), high = _mm512_set1_ps(1073741824.0f);
        ok = _mm512_cmp_ps_mask(afx, low, _CMP_GT_OQ) & _mm512_cmp_ps_mask(afx, high, _CMP_LT_OQ) &
             _mm512_cmp_ps_mask(afy, low, _CMP_GT_OQ) & _mm512_cmp_ps_mask(afy, high, _CMP_LT_OQ) &
             _mm512_cmp_ps_mask(bfx, low, _CMP_GT_OQ) & _mm512_cmp_ps_mask(bfy, low, _CMP_GT_OQ);
    } else {
        const __m512 left = _mm512_set1_ps(float(s.x)), right = _mm512_set1_ps(float(s.x + s.width - 1));
        const __m512 top = _mm512_set1_ps(float(s.y)), bottom = _mm512_set1_ps(float(s.y + s.height - 1));
        ok = _mm512_cmp_ps_mask(afx, left, _CMP_GE_OQ) & _mm512_cmp_ps_mask(afx, right, _CMP_LT_OQ) &
             _mm512_cmp_ps_mask(afy, top, _CMP_GE_OQ) & _mm512_cmp_ps_mask(afy, bottom, _CMP_LT_OQ) &
             _mm512_cmp_ps_mask(bfx, left, _CMP_GE_OQ) & _mm512_cmp_ps_mask(bfx, right, _CMP_LT_OQ) &
             _mm512_cmp_ps_mask(bfy, top, _CMP_GE_OQ) & _mm512_cmp_ps_mask(bfy, bottom, _CMP_LT_OQ);
    }
    return ok == 0xffff;
}

// What one step of a line's samples leaves for the next at step 1: the block's far column (or row)
// of A and the matching pixels of B. A block one pixel further on in every lane starts with them.
struct Carry
{
    __m512i ax0, ay0;
    Planes far0, far1, farB;
    bool valid = false;
};

// The sample pairs at sixteen positions as planes; false when one cannot be taken. With a carry, the
// pixels a block shares with the previous step's are taken from it (the same pixels, so the same
// planes) and the carry is left for the next step; lanes outside live are not kept by the caller.
inline bool pairs(const MotionSampleSource& s, __m512 ax, __m512 ay, float ox, float oy, Planes& outA, Planes& outB,
                  Carry* carry = nullptr, __mmask16 live = 0xffff)
{
    const __m512 bx = _mm512_add_ps(ax, _mm512_set1_ps(ox)), by = _mm512_add_ps(ay, _mm512_set1_ps(oy));
    constexpr int down = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
    const __m512 afx = _mm512_roundscale_ps(ax, down), afy = _mm512_roundscale_ps(ay, down);
    const __m512 bfx = _mm512_roundscale_ps(bx, down), bfy = _mm512_roundscale_ps(by, down);
    if (!sampleable(s, afx, afy, bfx, bfy)) return false;
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i ax0 = _mm512_cvttps_epi32(afx), ay0 = _mm512_cvttps_epi32(afy);
    const __m512i ax1 = _mm512_add_epi32(ax0, one), ay1 = _mm512_add_epi32(ay0, one);
    const __m512i bx0 = _mm512_cvttps_epi32(bfx), by0 = _mm512_cvttps_epi32(bfy);
    const __m512i bx1 = _mm512_add_epi32(bx0, one), by1 = _mm512_add_epi32(by0, one);
    const __m512 btx = _mm512_sub_ps(bx, bfx), bty = _mm512_sub_ps(by, bfy);
    // B's block is A's moved by one row up (or one column left) wherever the floors say so: the
    // shared corners are A's, already fetched.
    if (carry) {
        const __mmask16 dead = __mmask16(~live);
        const bool rows = oy != 0.0f;
        const bool shared = rows ? ((_mm512_cmpeq_epi32_mask(by1, ay0) & _mm512_cmpeq_epi32_mask(bx0, ax0)) | dead) == 0xffff
                                 : ((_mm512_cmpeq_epi32_mask(bx1, ax0) & _mm512_cmpeq_epi32_mask(by0, ay0)) | dead) == 0xffff;
        if (shared) {
            const bool on = carry->valid &&
                            ((rows ? _mm512_cmpeq_epi32_mask(ax0, _mm512_add_epi32(carry->ax0, one)) &
                                         _mm512_cmpeq_epi32_mask(ay0, carry->ay0)
                                   : _mm512_cmpeq_epi32_mask(ay0, _mm512_add_epi32(carry->ay0, one)) &
                                         _mm512_cmpeq_epi32_mask(ax0, carry->ax0)) |
                             dead) == 0xffff;
            const __m512 atx = _mm512_sub_ps(ax, afx), aty = _mm512_sub_ps(ay, afy);
            if (rows) {
                // Columns ax0, ax0 + 1 at rows ay0 - 1 (B's top), ay0 and ay0 + 1.
                const Planes a00 = on ? carry->far0 : fetch(s, ax0, ay0), a01 = on ? carry->far1 : fetch(s, ax0, ay1);
                const Planes b00 = on ? carry->farB : fetch(s, bx0, by0);
                const Planes a10 = fetch(s, ax1, ay0), a11 = fetch(s, ax1, ay1), b10 = fetch(s, bx1, by0);
                outA = bilinear(a00, a10, a01, a11, atx, aty);
                outB = bilinear(b00, b10, a00, a10, btx, bty);
                carry->far0 = a10;
                carry->far1 = a11;
                carry->farB = b10;
            } else {
                // Rows ay0, ay0 + 1 at columns ax0 - 1 (B's left), ax0 and ax0 + 1.
                const Planes a00 = on ? carry->far0 : fetch(s, ax0, ay0), a10 = on ? carry->far1 : fetch(s, ax1, ay0);
                const Planes b00 = on ? carry->farB : fetch(s, bx0, by0);
                const Planes a01 = fetch(s, ax0, ay1), a11 = fetch(s, ax1, ay1), b01 = fetch(s, bx0, by1);
                outA = bilinear(a00, a10, a01, a11, atx, aty);
                outB = bilinear(b00, a00, b01, a01, btx, bty);
                carry->far0 = a01;
                carry->far1 = a11;
                carry->farB = b01;
            }
            carry->ax0 = ax0;
            carry->ay0 = ay0;
            carry->valid = true;
            return true;
        }
        carry->valid = false;
    } else {
        // Where every lane's fraction across (or along) the block is 0, the lerp towards the far pixels
        // gives the near ones unchanged (p + (q - p) x 0 is p: the planes are finite and never -0), so
        // the far pixels are not read: a sample on the pixel grid is its pixel (lines along a row or a
        // column at a whole start, the default angle's case).
        const __m512 zero = _mm512_setzero_ps();
        const __m512 atx = _mm512_sub_ps(ax, afx), aty = _mm512_sub_ps(ay, afy);
        const bool flatX = (_mm512_cmp_ps_mask(atx, zero, _CMP_EQ_OQ) & _mm512_cmp_ps_mask(btx, zero, _CMP_EQ_OQ)) == 0xffff;
        const bool flatY = (_mm512_cmp_ps_mask(aty, zero, _CMP_EQ_OQ) & _mm512_cmp_ps_mask(bty, zero, _CMP_EQ_OQ)) == 0xffff;
        if (flatX && flatY) {
            outA = fetch(s, ax0, ay0);
            outB = fetch(s, bx0, by0);
            return true;
        }
        if (flatY) {
            outA = lerp(fetch(s, ax0, ay0), fetch(s, ax1, ay0), atx);
            outB = lerp(fetch(s, bx0, by0), fetch(s, bx1, by0), btx);
            return true;
        }
        if (flatX) {
            outA = lerp(fetch(s, ax0, ay0), fetch(s, ax0, ay1), aty);
            outB = lerp(fetch(s, bx0, by0), fetch(s, bx0, by1), bty);
            return true;
        }
    }
    const Planes a00 = fetch(s, ax0, ay0), a10 = fetch(s, ax1, ay0);
    const Planes a01 = fetch(s, ax0, ay1), a11 = fetch(s, ax1, ay1);
    outA = bilinear(a00, a10, a01, a11, _mm512_sub_ps(ax, afx), _mm512_sub_ps(ay, afy));
    if (oy != 0.0f && _mm512_cmpeq_epi32_mask(by1, ay0) == 0xffff && _mm512_cmpeq_epi32_mask(bx0, ax0) == 0xffff) {
        outB = bilinear(fetch(s, bx0, by0), fetch(s, bx1, by0), a00, a10, btx, bty);
    } else if (ox != 0.0f && _mm512_cmpeq_epi32_mask(bx1, ax0) == 0xffff &&
               _mm512_cmpeq_epi32_mask(by0, ay0) == 0xffff) {
        outB = bilinear(fetch(s, bx0, by0), a00, fetch(s, bx0, by1), a01, btx, bty);
    } else {
        outB = bilinear(fetch(s, bx0, by0), fetch(s, bx1, by0), fetch(s, bx0, by1), fetch(s, bx1, by1), btx, bty);
    }
    return true;
}

bool samples16(const MotionSampleSource& s, const float* px, const float* py, float ox, float oy, __m128* outA,
               __m128* outB)
{
    Planes a, b;
    if (!pairs(s, _mm512_loadu_ps(px), _mm512_loadu_ps(py), ox, oy, a, b)) return false;
    store(a, outA, 1);
    store(b, outB, 1);
    return true;
}

bool windows16(const MotionSampleSource& s, float* px, float* py, float sx, float sy, float ox, float oy, int m,
               __m128* ringA, __m128* ringB, qptrdiff stride, __m128* sums)
{
    __m512 x = _mm512_loadu_ps(px), y = _mm512_loadu_ps(py);
    const __m512 stepX = _mm512_set1_ps(sx), stepY = _mm512_set1_ps(sy);
    Planes sa{_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps()};
    Planes sb = sa;
    for (int k = 0; k < m; ++k) {
        Planes a, b;
        if (!pairs(s, x, y, ox, oy, a, b)) return false;
        store(a, ringA + k, stride);
        store(b, ringB + k, stride);
        sa.b = _mm512_add_ps(sa.b, a.b);
        sa.g = _mm512_add_ps(sa.g, a.g);
        sa.r = _mm512_add_ps(sa.r, a.r);
        sa.a = _mm512_add_ps(sa.a, a.a);
        sb.b = _mm512_add_ps(sb.b, b.b);
        sb.g = _mm512_add_ps(sb.g, b.g);
        sb.r = _mm512_add_ps(sb.r, b.r);
        sb.a = _mm512_add_ps(sb.a, b.a);
        x = _mm512_add_ps(x, stepX);
        y = _mm512_add_ps(y, stepY);
    }
    _mm512_storeu_ps(px, x);
    _mm512_storeu_ps(py, y);
    store(sa, sums, 1);
    store(sb, sums + 16, 1);
    return true;
}


// The scalar fromAverage of sixteen averages (planes): colour over alpha through the ten-bit table,
// alpha rounded, 0 where alpha is not positive.
inline __m512i fromAverage(const Planes& v, const quint32* tenBit)
{
    const __m512 zero = _mm512_setzero_ps();
    const __mmask16 valid = _mm512_cmp_ps_mask(v.a, zero, _CMP_GT_OQ);
    const __m512 limit = _mm512_set1_ps(1023.0f), half = _mm512_set1_ps(0.5f), scale = _mm512_set1_ps(1023.0f);
    auto colour = [&](__m512 c) {
        const __m512 t = _mm512_add_ps(_mm512_div_ps(_mm512_mul_ps(c, scale), v.a), half);
        // NaN and values at or below 0 give 0, values at or past 1023 give 1023.
        const __m512 clamped = _mm512_min_ps(_mm512_max_ps(t, zero), limit);
        return _mm512_i32gather_epi32(_mm512_cvttps_epi32(clamped), reinterpret_cast<const int*>(tenBit), 4);
    };
    const __m512 ta = _mm512_add_ps(_mm512_mul_ps(v.a, _mm512_set1_ps(255.0f)), half);
    const __m512i alpha = _mm512_cvttps_epi32(_mm512_min_ps(_mm512_max_ps(ta, zero), _mm512_set1_ps(255.0f)));
    const __m512i packed = _mm512_or_si512(
        _mm512_or_si512(_mm512_slli_epi32(alpha, 24), _mm512_slli_epi32(colour(v.r), 16)),
        _mm512_or_si512(_mm512_slli_epi32(colour(v.g), 8), colour(v.b)));
    return _mm512_maskz_mov_epi32(valid, packed);
}

// v divided by step, rounded up (v and step ints; exact in double).
inline __m512i ceilQuotient(__m512i v, int step)
{
    if (step == 1) return v;
    if ((step & (step - 1)) == 0 && step <= (1 << 20)) {
        // A power of two: (v + step - 1) shifted down is the ceiling (v stays far from the int range's end).
        return _mm512_srai_epi32(_mm512_add_epi32(v, _mm512_set1_epi32(step - 1)), __builtin_ctz(unsigned(step)));
    }
    const __m512d s = _mm512_set1_pd(double(step));
    constexpr int up = _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC;
    const __m512d lo = _mm512_roundscale_pd(_mm512_div_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(v)), s), up);
    const __m512d hi = _mm512_roundscale_pd(_mm512_div_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(v, 1)), s), up);
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(lo)), _mm512_cvttpd_epi32(hi), 1);
}

inline Planes scaled(const Planes& p, __m512 k)
{
    return {_mm512_mul_ps(p.b, k), _mm512_mul_ps(p.g, k), _mm512_mul_ps(p.r, k), _mm512_mul_ps(p.a, k)};
}

inline Planes plus(const Planes& p, const Planes& q)
{
    return {_mm512_add_ps(p.b, q.b), _mm512_add_ps(p.g, q.g), _mm512_add_ps(p.r, q.r), _mm512_add_ps(p.a, q.a)};
}

inline Planes minus(const Planes& p, const Planes& q)
{
    return {_mm512_sub_ps(p.b, q.b), _mm512_sub_ps(p.g, q.g), _mm512_sub_ps(p.r, q.r), _mm512_sub_ps(p.a, q.a)};
}

// The starts of sixteen lines along rows (|dirX| 1, step 1), where a batch's lanes share more than
// one line's blocks. A pair's sample is lerp(H(c, r0), H(c, r0 + 1), ty), H(c, r) being the lerp of
// pixels (c, r) and (c + 1, r) by the x fraction tx; while px moves by exactly 1 a step, tx stays the
// same, and every lane of a batch has the same tx:
// - lines side by side on the top edge (lane j one column right of lane j - 1, all on the same float
//   row) read the same few rows across the window, each row's H used by every lane over a dozen steps:
//   H is made once per row for 32 columns (`RowCache`) and loaded from there;
// - lines one under another on a side edge (lane j one row below lane j - 1, all at the same float
//   column) read one column's H at 18 rows a step, made once from the column's and its neighbour's
//   pixels (the neighbour being the next step's column, its planes are kept for it).
// The values are those of pairs(), the same lerps of the same planes in the same order; a step the
// lanes do not fit goes through pairs().

// Lanes 0..15 counting up.
inline __m512i laneIndex()
{
    return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

inline int lane0(__m512i v)
{
    return _mm_cvtsi128_si32(_mm512_castsi512_si128(v));
}

inline float lane0(__m512 v)
{
    return _mm512_cvtss_f32(v);
}

inline bool sameInEveryLane(__m512 v)
{
    const __m512i bits = _mm512_castps_si512(v);
    return _mm512_cmpeq_epi32_mask(bits, _mm512_set1_epi32(lane0(bits))) == 0xffff;
}

// The planes of the pixels at (column, row), both clamped to the surface (which leaves the pixels
// inside it as they are).
inline Planes fetchClamped(const MotionSampleSource& s, __m512i column, __m512i row)
{
    const MotionSampleSource clamped{s.bits, s.x, s.y, s.width, s.height, true};
    return fetch(clamped, column, row);
}

inline Planes alignPlanes(const Planes& hi, const Planes& lo, int n)
{
    auto shift = [&](__m512 h, __m512 l) {
        const __m512i hb = _mm512_castps_si512(h), lb = _mm512_castps_si512(l);
        return _mm512_castsi512_ps(n == 1 ? _mm512_alignr_epi32(hb, lb, 1) : _mm512_alignr_epi32(hb, lb, 2));
    };
    return {shift(hi.b, lo.b), shift(hi.g, lo.g), shift(hi.r, lo.r), shift(hi.a, lo.a)};
}

// H of one row for 32 columns from `start`, made with the x fraction whose bits are `tx`.
struct RowSlot
{
    alignas(64) float h[4][32];
    int row = 0, start = 0;
    quint32 tx = 0;
    bool valid = false;
};

struct RowCache
{
    RowSlot slot[4]; // by row modulo 4 (a step reads at most four neighbouring rows)

    const RowSlot& at(const MotionSampleSource& s, int row, int column, bool forward, __m512 tx)
    {
        RowSlot& slot = this->slot[row & 3];
        const quint32 bits = quint32(_mm_cvtsi128_si32(_mm_castps_si128(_mm512_castps512_ps128(tx))));
        if (slot.valid && slot.row == row && slot.tx == bits && column >= slot.start && column <= slot.start + 16)
            return slot;
        {
            // The window reaches the rows below over the next steps, a few columns on: their pixels
            // are asked for now, so that they have arrived by then.
            const int ahead = row + 3, from = forward ? column + 8 : column - 24;
            if (ahead >= s.y && ahead < s.y + s.height && from >= s.x && from + 48 <= s.x + s.width) {
                const quint32* p = s.bits + qptrdiff(ahead - s.y) * s.width + (from - s.x);
                _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(p + 16), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(p + 32), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(p + 47), _MM_HINT_T0);
            }
        }
        // A window moving right reads this row further right over its next steps, one moving left
        // further left.
        slot.row = row;
        slot.start = forward ? column : column - 16;
        slot.tx = bits;
        slot.valid = true;
        const __m512i rows = _mm512_set1_epi32(row);
        const __m512i c0 = _mm512_add_epi32(_mm512_set1_epi32(slot.start), laneIndex());
        const __m512i c16 = _mm512_add_epi32(c0, _mm512_set1_epi32(16));
        const Planes p0 = fetchClamped(s, c0, rows), p1 = fetchClamped(s, c16, rows);
        const Planes p2 = fetchClamped(s, _mm512_add_epi32(c16, _mm512_set1_epi32(16)), rows);
        const Planes h0 = lerp(p0, alignPlanes(p1, p0, 1), tx), h1 = lerp(p1, alignPlanes(p2, p1, 1), tx);
        _mm512_store_ps(slot.h[0], h0.b);
        _mm512_store_ps(slot.h[1], h0.g);
        _mm512_store_ps(slot.h[2], h0.r);
        _mm512_store_ps(slot.h[3], h0.a);
        _mm512_store_ps(slot.h[0] + 16, h1.b);
        _mm512_store_ps(slot.h[1] + 16, h1.g);
        _mm512_store_ps(slot.h[2] + 16, h1.r);
        _mm512_store_ps(slot.h[3] + 16, h1.a);
        return slot;
    }
};

inline Planes loadRow(const RowSlot& slot, int column)
{
    const int o = column - slot.start;
    return {_mm512_loadu_ps(slot.h[0] + o), _mm512_loadu_ps(slot.h[1] + o), _mm512_loadu_ps(slot.h[2] + o),
            _mm512_loadu_ps(slot.h[3] + o)};
}

// One start step of lines side by side along a row, the pair's second sample one row up; false
// (nothing written) when the lanes do not fit or a sample cannot be taken.
inline bool rowStep(const MotionSampleSource& s, RowCache& cache, bool forward, __m512 ax, __m512 ay, Planes& outA,
                    Planes& outB)
{
    constexpr int down = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
    // B's position is (ax + 0, ay - 1): its x floor and fraction are A's.
    const __m512 by = _mm512_add_ps(ay, _mm512_set1_ps(-1.0f));
    const __m512 afx = _mm512_roundscale_ps(ax, down), afy = _mm512_roundscale_ps(ay, down);
    const __m512 bfy = _mm512_roundscale_ps(by, down);
    const __m512 bx = _mm512_add_ps(ax, _mm512_setzero_ps());
    if (!sampleable(s, afx, afy, _mm512_roundscale_ps(bx, down), bfy)) return false;
    const __m512 tx = _mm512_sub_ps(ax, afx);
    const __m512i ax0 = _mm512_cvttps_epi32(afx);
    const int c = lane0(ax0);
    if (!sameInEveryLane(ay) || !sameInEveryLane(tx) ||
        _mm512_cmpeq_epi32_mask(ax0, _mm512_add_epi32(_mm512_set1_epi32(c), laneIndex())) != 0xffff)
        return false;
    const int ra = int(lane0(afy)), rb = int(lane0(bfy));
    const __m512 aty = _mm512_sub_ps(ay, afy), bty = _mm512_sub_ps(by, bfy);
    const __m512 txv = _mm512_set1_ps(lane0(tx));
    const Planes a0 = loadRow(cache.at(s, ra, c, forward, txv), c);
    const Planes a1 = loadRow(cache.at(s, ra + 1, c, forward, txv), c);
    outA = lerp(a0, a1, aty);
    if (rb == ra - 1) {
        outB = lerp(loadRow(cache.at(s, rb, c, forward, txv), c), a0, bty);
    } else {
        const Planes b0 = loadRow(cache.at(s, rb, c, forward, txv), c);
        outB = lerp(b0, loadRow(cache.at(s, rb + 1, c, forward, txv), c), bty);
    }
    return true;
}

// The planes of one column at rows `row` - 1 .. `row` + 14 (lo) and `row` + 15 .. `row` + 17 (the
// first three lanes of hi), kept from one step for the next.
struct ColumnPlanes
{
    Planes lo, hi;
    int column = 0, row = 0;
    bool valid = false;
};

inline void fetchColumn(const MotionSampleSource& s, int column, int row, ColumnPlanes& out)
{
    const __m512i c = _mm512_set1_epi32(column);
    const __m512i r = _mm512_add_epi32(_mm512_set1_epi32(row - 1), laneIndex());
    out.lo = fetchClamped(s, c, r);
    // The three rows below lo, read one by one.
    const int x = std::min(std::max(column, s.x), s.x + s.width - 1) - s.x, last = s.y + s.height - 1;
    auto at = [&](int q) {
        return int(s.bits[qptrdiff(std::min(std::max(q, s.y), last) - s.y) * s.width + x]);
    };
    const __m128i three = _mm_insert_epi32(_mm_insert_epi32(_mm_cvtsi32_si128(at(row + 15)), at(row + 16), 1), at(row + 17), 2);
    out.hi = premultiplied(_mm512_zextsi128_si512(three));
    out.column = column;
    out.row = row;
    out.valid = true;
}

// Whether p holds `column` at rows `row` - 1 on, moving kept planes one row down where they start a
// row above (their hi's first three lanes then hold two rows of use).
inline bool holds(ColumnPlanes& p, int column, int row)
{
    if (!p.valid || p.column != column) return false;
    if (p.row == row) return true;
    if (p.row != row - 1) return false;
    p.lo = alignPlanes(p.hi, p.lo, 1);
    p.hi = alignPlanes(p.hi, p.hi, 1);
    p.row = row;
    return true;
}

// One start step of lines one under another (lane j one row below lane j - 1, all at the same float
// column), the pair's second sample one row up; false (nothing written) when the lanes do not fit
// or a sample cannot be taken. near and far: the planes of two columns kept from the last step, one
// of which is this step's column or the next when the lines move by one column.
inline bool columnStep(const MotionSampleSource& s, ColumnPlanes& near, ColumnPlanes& far, __m512 ax, __m512 ay,
                       Planes& outA, Planes& outB)
{
    constexpr int down = _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
    const __m512 by = _mm512_add_ps(ay, _mm512_set1_ps(-1.0f));
    const __m512 afx = _mm512_roundscale_ps(ax, down), afy = _mm512_roundscale_ps(ay, down);
    const __m512 bfy = _mm512_roundscale_ps(by, down);
    const __m512 bx = _mm512_add_ps(ax, _mm512_setzero_ps());
    if (!sampleable(s, afx, afy, _mm512_roundscale_ps(bx, down), bfy)) return false;
    if (!sameInEveryLane(ax)) return false;
    const __m512i ay0 = _mm512_cvttps_epi32(afy);
    const int r = lane0(ay0);
    const __m512i rows = _mm512_add_epi32(_mm512_set1_epi32(r), laneIndex());
    if (_mm512_cmpeq_epi32_mask(ay0, rows) != 0xffff ||
        _mm512_cmpeq_epi32_mask(_mm512_cvttps_epi32(bfy), _mm512_sub_epi32(rows, _mm512_set1_epi32(1))) != 0xffff)
        return false;
    const float fx = lane0(afx);
    const int c = int(fx);
    const __m512 tx = _mm512_set1_ps(lane0(ax) - fx);
    // Moving right, the last step's far column is this step's; moving left, its near one is this far.
    ColumnPlanes* n = &near;
    ColumnPlanes* f = &far;
    if ((f->valid && f->column == c) || (n->valid && n->column == c + 1)) std::swap(n, f);
    if (!holds(*n, c, r)) fetchColumn(s, c, r, *n);
    if (!holds(*f, c + 1, r)) fetchColumn(s, c + 1, r, *f);
    // H at rows r - 1 .. r + 14 (lo) and r + 15, r + 16 (hi).
    const Planes hLo = lerp(n->lo, f->lo, tx), hHi = lerp(n->hi, f->hi, tx);
    const Planes h1 = alignPlanes(hHi, hLo, 1);
    outA = lerp(h1, alignPlanes(hHi, hLo, 2), _mm512_sub_ps(ay, afy));
    outB = lerp(hLo, h1, _mm512_sub_ps(by, bfy));
    return true;
}

bool lines16(const MotionSampleSource& s, const MotionLineWalk& w, const int* x0, const int* y0, const float* px0,
             const float* py0, void* ringMemory, int capacity, qint32* outCell, qint32* outOffset, quint32* outValue,
             int* count)
{
    auto* ringA = static_cast<Planes*>(ringMemory);
    Planes* ringB = ringA + w.m;
    __m512 x = _mm512_loadu_ps(px0), y = _mm512_loadu_ps(py0);
    const __m512 stepX = _mm512_set1_ps(w.sx), stepY = _mm512_set1_ps(w.sy);
    Planes sa{_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps()};
    Planes sb = sa;
    // At step 1 each sample's block is the last one moved by one pixel along the line.
    Carry carry;
    Carry* const carried = w.step == 1 ? &carry : nullptr;
    // Lines along rows at step 1: batches on a row or down a column start through the shared blocks.
    const bool alongRows = w.step == 1 && w.horizontal && (w.sx == 1.0f || w.sx == -1.0f) && w.oy == -1.0f && w.ox == 0.0f;
    const bool onRow = alongRows && x0[1] != x0[0];
    const bool downColumn = alongRows && x0[1] == x0[0];
    RowCache rowCache;
    ColumnPlanes near, far;
    for (int k = 0; k < w.m; ++k) {
        Planes a, b;
        if ((onRow && rowStep(s, rowCache, w.sx > 0.0f, x, y, a, b)) ||
            (downColumn && columnStep(s, near, far, x, y, a, b))) {
            carry.valid = false;
        } else if (!pairs(s, x, y, w.ox, w.oy, a, b, carried)) {
            return false;
        }
        // The walk below ends before its capacity-th pixel, so it never takes out the samples past
        // that (with m above capacity, a long window on a small work rectangle).
        if (k < capacity) {
            ringA[k] = a;
            ringB[k] = b;
        }
        sa = plus(sa, a);
        sb = plus(sb, b);
        x = _mm512_add_ps(x, stepX);
        y = _mm512_add_ps(y, stepY);
    }
    const __m512i startX = _mm512_loadu_si512(x0), startY = _mm512_loadu_si512(y0);
    const __m512i stepV = _mm512_set1_epi32(w.step), cols = _mm512_set1_epi32(w.cols);
    const __m512i dstX = _mm512_set1_epi32(w.dstX), dstY = _mm512_set1_epi32(w.dstY);
    const __m512i dstWidth = _mm512_set1_epi32(w.dstWidth);
    const __m512i leftCell = _mm512_set1_epi32(w.left / w.step), topCell = _mm512_set1_epi32(w.top / w.step);
    // A pixel's cell in the work grid and its offset in the destination.
    auto place = [&](__m512i columnCell, __m512i rowCell, __m512i x, __m512i y, int t) {
        _mm512_storeu_si512(outCell + t * 16, _mm512_add_epi32(_mm512_mullo_epi32(_mm512_sub_epi32(rowCell, topCell), cols),
                                                               _mm512_sub_epi32(columnCell, leftCell)));
        _mm512_storeu_si512(outOffset + t * 16, _mm512_add_epi32(_mm512_mullo_epi32(_mm512_sub_epi32(y, dstY), dstWidth),
                                                                 _mm512_sub_epi32(x, dstX)));
    };
    _mm512_storeu_si512(outValue, fromAverage(scaled(sa, _mm512_set1_ps(w.invM)), w.tenBit));
    place(ceilQuotient(startX, w.step), ceilQuotient(startY, w.step), startX, startY, 0);
    __m512i written = _mm512_set1_epi32(1);
    __m512 qx = _mm512_cvtepi32_ps(startX), qy = _mm512_cvtepi32_ps(startY);
    __mmask16 live = 0xffff;
    const __m512i left = _mm512_set1_epi32(w.left), right = _mm512_set1_epi32(w.right);
    const __m512i top = _mm512_set1_epi32(w.top), bottom = _mm512_set1_epi32(w.bottom);
    const __m512 one = _mm512_set1_ps(1.0f), invM = _mm512_set1_ps(w.invM);
    __m512 safeX = x, safeY = y;
    int oldest = 0;
    for (int t = 1;; ++t) {
        if (t == w.limit) {
            _mm512_storeu_si512(count, written);
            return true;
        }
        qx = _mm512_add_ps(qx, stepX);
        qy = _mm512_add_ps(qy, stepY);
        const __m512i cx = ceilQuotient(_mm512_cvttps_epi32(qx), w.step);
        const __m512i cy = ceilQuotient(_mm512_cvttps_epi32(qy), w.step);
        const __m512i pxl = w.step == 1 ? cx : _mm512_mullo_epi32(cx, stepV);
        const __m512i pyl = w.step == 1 ? cy : _mm512_mullo_epi32(cy, stepV);
        live &= _mm512_cmpge_epi32_mask(pxl, left) & _mm512_cmple_epi32_mask(pxl, right) &
                _mm512_cmpge_epi32_mask(pyl, top) & _mm512_cmple_epi32_mask(pyl, bottom);
        if (!live) {
            _mm512_storeu_si512(count, written);
            return true;
        }
        if (t >= capacity) return false;
        // Lines already ended sample where they last did (their results are not kept).
        safeX = _mm512_mask_mov_ps(safeX, live, x);
        safeY = _mm512_mask_mov_ps(safeY, live, y);
        Planes a, b;
        if (!pairs(s, safeX, safeY, w.ox, w.oy, a, b, carried, live)) return false;
        sa = plus(minus(sa, ringA[oldest]), a);
        sb = plus(minus(sb, ringB[oldest]), b);
        ringA[oldest] = a;
        ringB[oldest] = b;
        if (++oldest == w.m) oldest = 0;
        x = _mm512_add_ps(x, stepX);
        y = _mm512_add_ps(y, stepY);
        const __m512 f = w.horizontal ? _mm512_sub_ps(qy, _mm512_cvtepi32_ps(pyl)) : _mm512_sub_ps(qx, _mm512_cvtepi32_ps(pxl));
        const Planes v = plus(scaled(sa, _mm512_sub_ps(one, f)), scaled(sb, f));
        _mm512_storeu_si512(outValue + t * 16, fromAverage(scaled(v, invM), w.tenBit));
        place(cx, cy, pxl, pyl, t);
        written = _mm512_mask_add_epi32(written, live, written, _mm512_set1_epi32(1));
    }
}

} // namespace

MotionSamplesFn motionSamplesAvx512()
{
    if (!__builtin_cpu_supports("avx512f")) return nullptr;
    return samples16;
}

MotionWindowsFn motionWindowsAvx512()
{
    if (!__builtin_cpu_supports("avx512f")) return nullptr;
    return windows16;
}

MotionLinesFn motionLinesAvx512()
{
    if (!__builtin_cpu_supports("avx512f")) return nullptr;
    return lines16;
}

MORVANTA_VECTOR_TARGET_END
