// The surface blur's row kernels compiled for one instruction set (see SurfaceBlurRows.inc).

#include "imaging/blocks/VectorTarget.h"
MORVANTA_VECTOR_TARGET_BEGIN("avx512f,avx512dq,avx512bw,avx512vl,avx2,fma")

#include "imaging/blocks/EvenPixelsAvx512.h"
#include "effects/SurfaceBlurRows.h"

#include <cstddef>
#include <cstdint>
#include <immintrin.h>

namespace avx512 {
#define SURFACE_BLUR_FMA_QUOTIENT 1
#include "effects/SurfaceBlurRows.inc"
#undef SURFACE_BLUR_FMA_QUOTIENT

// GCC 12's intrinsics leave their unused merge operand undefined, which its flow analysis reports (also
// where the table below instantiates the output row templates).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// coefficientRow written out on eight lanes: the same double operations in the same order as the
// per-sample code (the compiler's own vectorisation runs sixteen samples at once and spills a third of
// its registers). The covariance matrix is symmetric by construction (c10 is sRG's quotient less m1 m0,
// the same product as m0 m1), so its mirrored terms and the mirrored cofactors are the same doubles and
// are computed once. The remainder of the row goes through the per-sample code.
namespace {
inline __m512d load(const uint32_t* p)
{
    return _mm512_cvtepu32_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

inline __m512d quotient8(__m512d x, __m512d d, __m512d y)
{
    const __m512d q0 = _mm512_mul_pd(x, y);
    const __m512d r0 = _mm512_fnmadd_pd(q0, d, x);
    const __m512d q1 = _mm512_fmadd_pd(r0, y, q0);
    const __m512d r1 = _mm512_fnmadd_pd(q1, d, x);
    return _mm512_fmadd_pd(r1, y, q1);
}

inline void storeFixed(int32_t* p, __m512d v)
{
    // v x 2^20 first (a power of two: exact for every finite v within the clamp, and beyond it the
    // product stays beyond the scaled bound or becomes an infinity of the same sign), a NaN made +0
    // (fixup: both kinds of NaN to +0, every other class passed through), then its magnitude limited to
    // 2^30 keeping its sign (range: the smaller magnitude, the sign of the first operand) - the
    // per-sample clamps to +-1024 with NaN as 0, scaled.
    const __m512d x = _mm512_mul_pd(v, _mm512_set1_pd(1048576.0));
    const __m512d number = _mm512_fixupimm_pd(x, x, _mm512_set1_epi64(0x11111188), 0);
    const __m512d c = _mm512_range_pd(number, _mm512_set1_pd(1073741824.0), 0x2);
    const __m512d half = _mm512_castsi512_pd(_mm512_ternarylogic_epi64(
        _mm512_castpd_si512(c), _mm512_set1_epi64(INT64_MIN), _mm512_castpd_si512(_mm512_set1_pd(0.49999999999999994)),
        0xea)); // (c & sign) | below-half
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_cvttpd_epi32(_mm512_add_pd(c, half)));
}
} // namespace

static void coefficientRow8(const uint32_t* const s[9], int count, double n, double e, int32_t* const out[12])
{
    const double meanDivisor = 255.0 * n;
    const double productDivisor = 255.0 * 255.0 * n;
    const __m512d md = _mm512_set1_pd(meanDivisor), my = _mm512_set1_pd(1.0 / meanDivisor);
    const __m512d pd = _mm512_set1_pd(productDivisor), py = _mm512_set1_pd(1.0 / productDivisor);
    const __m512d ev = _mm512_set1_pd(e), zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1.0);
    const int whole = count & ~7;
    for (int k = 0; k < whole; k += 8) {
        const __m512d m0 = quotient8(load(s[0] + k), md, my);
        const __m512d m1 = quotient8(load(s[1] + k), md, my);
        const __m512d m2 = quotient8(load(s[2] + k), md, my);
        const __m512d c00 = _mm512_sub_pd(quotient8(load(s[3] + k), pd, py), _mm512_mul_pd(m0, m0));
        const __m512d c01 = _mm512_sub_pd(quotient8(load(s[4] + k), pd, py), _mm512_mul_pd(m0, m1));
        const __m512d c02 = _mm512_sub_pd(quotient8(load(s[5] + k), pd, py), _mm512_mul_pd(m0, m2));
        const __m512d c11 = _mm512_sub_pd(quotient8(load(s[6] + k), pd, py), _mm512_mul_pd(m1, m1));
        const __m512d c12 = _mm512_sub_pd(quotient8(load(s[7] + k), pd, py), _mm512_mul_pd(m1, m2));
        const __m512d c22 = _mm512_sub_pd(quotient8(load(s[8] + k), pd, py), _mm512_mul_pd(m2, m2));
        // The per-sample code's additions of 0 to the off-diagonal terms and to the first products of the
        // solve can change only the sign of a zero, and the signs of zeros reach no result: every zero that
        // follows from them is a term of a sum whose value it cannot change unless the sum is zero too, a
        // coefficient stored as 0 either way, or a determinant of 0, whose lanes are replaced by 0. So
        // they are left out here.
        const __m512d M00 = _mm512_add_pd(c00, ev), M01 = c01, M02 = c02;
        const __m512d M11 = _mm512_add_pd(c11, ev), M12 = c12, M22 = _mm512_add_pd(c22, ev);
        const __m512d a00 = _mm512_sub_pd(_mm512_mul_pd(M11, M22), _mm512_mul_pd(M12, M12));
        const __m512d a01 = _mm512_sub_pd(_mm512_mul_pd(M02, M12), _mm512_mul_pd(M01, M22));
        const __m512d a02 = _mm512_sub_pd(_mm512_mul_pd(M01, M12), _mm512_mul_pd(M02, M11));
        const __m512d a11 = _mm512_sub_pd(_mm512_mul_pd(M00, M22), _mm512_mul_pd(M02, M02));
        const __m512d a12 = _mm512_sub_pd(_mm512_mul_pd(M02, M01), _mm512_mul_pd(M00, M12));
        const __m512d a22 = _mm512_sub_pd(_mm512_mul_pd(M00, M11), _mm512_mul_pd(M01, M01));
        const __m512d det = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(M00, a00), _mm512_mul_pd(M01, a01)),
                                          _mm512_mul_pd(M02, a02));
        const __mmask8 invertible = _mm512_cmp_pd_mask(det, zero, _CMP_NEQ_UQ);
        const __m512d dy = _mm512_div_pd(one, det);
        // The rows of the adjugate: (a00 a01 a02), (a01 a11 a12), (a02 a12 a22).
        auto solve = [&](__m512d k0, __m512d k1, __m512d k2, __m512d mc, int32_t* o0, int32_t* o1, int32_t* o2,
                         int32_t* ob) {
            const __m512d v0 =
                _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(a00, k0), _mm512_mul_pd(a01, k1)), _mm512_mul_pd(a02, k2));
            const __m512d v1 =
                _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(a01, k0), _mm512_mul_pd(a11, k1)), _mm512_mul_pd(a12, k2));
            const __m512d v2 =
                _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(a02, k0), _mm512_mul_pd(a12, k1)), _mm512_mul_pd(a22, k2));
            const __m512d av0 = _mm512_maskz_mov_pd(invertible, quotient8(v0, det, dy));
            const __m512d av1 = _mm512_maskz_mov_pd(invertible, quotient8(v1, det, dy));
            const __m512d av2 = _mm512_maskz_mov_pd(invertible, quotient8(v2, det, dy));
            const __m512d b = _mm512_sub_pd(
                mc, _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(av0, m0), _mm512_mul_pd(av1, m1)), _mm512_mul_pd(av2, m2)));
            storeFixed(o0 + k, av0);
            storeFixed(o1 + k, av1);
            storeFixed(o2 + k, av2);
            storeFixed(ob + k, b);
        };
        solve(c00, c01, c02, m0, out[0], out[1], out[2], out[9]);
        solve(c01, c11, c12, m1, out[3], out[4], out[5], out[10]);
        solve(c02, c12, c22, m2, out[6], out[7], out[8], out[11]);
    }
    if (whole == count) return;
    const uint32_t* restS[9];
    int32_t* restOut[12];
    for (int q = 0; q < 9; ++q)
        restS[q] = s[q] + whole;
    for (int q = 0; q < 12; ++q)
        restOut[q] = out[q] + whole;
    coefficientRow(restS, count - whole, n, e, restOut);
}

// fixedPoints with the row's whole vectors through storeFixed.
static void fixedPoints8(const double* v, int count, int32_t* out)
{
    const int whole = count & ~7;
    for (int i = 0; i < whole; i += 8)
        storeFixed(out + i, _mm512_loadu_pd(v + i));
    fixedPoints(v + whole, count - whole, out + whole);
}

// Box sums along a row as a running sum, eight (sixty-four-bit) or sixteen (thirty-two-bit) at a time:
// out[j] = out[j - 1] + in[j + 2r] - in[j - 1]. A vector of those differences is summed into its prefix
// sums by three or four shifted additions, then offset by the last sum of the vector before. The sums
// are integers in modular arithmetic, so they equal the directly added windows whatever the order; the
// direct sums load every term of every window (nine loads per vector at r = 4, most of them across two
// cache lines), the running sum two.
static void runningBox64(const int64_t* in, int count, int r, int64_t* out)
{
    if (count <= 0) return;
    int64_t sum = 0;
    for (int k = 0; k <= 2 * r; ++k)
        sum += in[k];
    out[0] = sum;
    int j = 1;
    if (count > 9) {
        const __m512i zero = _mm512_setzero_si512(), last = _mm512_set1_epi64(7);
        __m512i carry = _mm512_set1_epi64(sum);
        for (; j + 8 <= count; j += 8) {
            __m512i d = _mm512_sub_epi64(_mm512_loadu_si512(in + j + 2 * r), _mm512_loadu_si512(in + j - 1));
            d = _mm512_add_epi64(d, _mm512_alignr_epi64(d, zero, 7));
            d = _mm512_add_epi64(d, _mm512_alignr_epi64(d, zero, 6));
            d = _mm512_add_epi64(d, _mm512_alignr_epi64(d, zero, 4));
            const __m512i o = _mm512_add_epi64(d, carry);
            _mm512_storeu_si512(out + j, o);
            carry = _mm512_permutexvar_epi64(last, o);
        }
        sum = out[j - 1];
    }
    for (; j < count; ++j) {
        sum += in[j + 2 * r] - in[j - 1];
        out[j] = sum;
    }
}

static void runningBox32(const uint32_t* in, int count, int r, uint32_t* out)
{
    if (count <= 0) return;
    uint32_t sum = 0;
    for (int k = 0; k <= 2 * r; ++k)
        sum += in[k];
    out[0] = sum;
    int j = 1;
    if (count > 17) {
        const __m512i zero = _mm512_setzero_si512(), last = _mm512_set1_epi32(15);
        __m512i carry = _mm512_set1_epi32(int32_t(sum));
        for (; j + 16 <= count; j += 16) {
            __m512i d = _mm512_sub_epi32(_mm512_loadu_si512(in + j + 2 * r), _mm512_loadu_si512(in + j - 1));
            d = _mm512_add_epi32(d, _mm512_alignr_epi32(d, zero, 15));
            d = _mm512_add_epi32(d, _mm512_alignr_epi32(d, zero, 14));
            d = _mm512_add_epi32(d, _mm512_alignr_epi32(d, zero, 12));
            d = _mm512_add_epi32(d, _mm512_alignr_epi32(d, zero, 8));
            const __m512i o = _mm512_add_epi32(d, carry);
            _mm512_storeu_si512(out + j, o);
            carry = _mm512_permutexvar_epi32(last, o);
        }
        sum = out[j - 1];
    }
    for (; j < count; ++j) {
        sum += in[j + 2 * r] - in[j - 1];
        out[j] = sum;
    }
}

// outputRow eight samples a vector, the same double operations in the same order (the compiler's own
// loop runs sixty-four samples at once from the guide's bytes and spills). A channel's clamp to 0..255
// by max and min gives the same whole number as the per-sample selects (a negative zero becomes zero),
// and the conversion rounds to nearest, ties to even, as nearbyint does in the default rounding mode.
namespace {
inline __m256i bytes(const uint8_t* p)
{
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

inline __m512d term(const int64_t* p, int i, __m512d scale)
{
    return _mm512_mul_pd(_mm512_cvtepi64_pd(_mm512_loadu_si512(p + i)), scale);
}

// A 32-bit modular sum read as signed, as sumValue does.
inline __m512d term(const uint32_t* p, int i, __m512d scale)
{
    return _mm512_mul_pd(_mm512_cvtepi32_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i))), scale);
}

inline __m256i channel(__m512d v)
{
    const __m512d d255 = _mm512_set1_pd(255.0);
    const __m512d c = _mm512_min_pd(_mm512_max_pd(_mm512_mul_pd(v, d255), _mm512_setzero_pd()), d255);
    return _mm512_cvt_roundpd_epi32(c, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}
} // namespace

template <typename Sum>
static void outputRow8(const Sum* const h[12], const uint8_t* r, const uint8_t* g, const uint8_t* b,
                       const uint8_t* a, int count, double n, uint32_t* out)
{
    const double scalar = 1.0 / (n * 1048576.0);
    const __m512d scale = _mm512_set1_pd(scalar);
    const __m512d d255 = _mm512_set1_pd(255.0), y255 = _mm512_set1_pd(1.0 / 255.0);
    const int whole = count & ~7;
    for (int i = 0; i < whole; i += 8) {
        const __m512d I0 = quotient8(_mm512_cvtepi32_pd(bytes(r + i)), d255, y255);
        const __m512d I1 = quotient8(_mm512_cvtepi32_pd(bytes(g + i)), d255, y255);
        const __m512d I2 = quotient8(_mm512_cvtepi32_pd(bytes(b + i)), d255, y255);
        __m512d v0 = term(h[9], i, scale);
        v0 = _mm512_add_pd(v0, _mm512_mul_pd(term(h[0], i, scale), I0));
        v0 = _mm512_add_pd(v0, _mm512_mul_pd(term(h[1], i, scale), I1));
        v0 = _mm512_add_pd(v0, _mm512_mul_pd(term(h[2], i, scale), I2));
        __m512d v1 = term(h[10], i, scale);
        v1 = _mm512_add_pd(v1, _mm512_mul_pd(term(h[3], i, scale), I0));
        v1 = _mm512_add_pd(v1, _mm512_mul_pd(term(h[4], i, scale), I1));
        v1 = _mm512_add_pd(v1, _mm512_mul_pd(term(h[5], i, scale), I2));
        __m512d v2 = term(h[11], i, scale);
        v2 = _mm512_add_pd(v2, _mm512_mul_pd(term(h[6], i, scale), I0));
        v2 = _mm512_add_pd(v2, _mm512_mul_pd(term(h[7], i, scale), I1));
        v2 = _mm512_add_pd(v2, _mm512_mul_pd(term(h[8], i, scale), I2));
        const __m256i pixel = _mm256_or_si256(
            _mm256_or_si256(_mm256_slli_epi32(bytes(a + i), 24), _mm256_slli_epi32(channel(v0), 16)),
            _mm256_or_si256(_mm256_slli_epi32(channel(v1), 8), channel(v2)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), pixel);
    }
    if (whole == count) return;
    const Sum* rest[12];
    for (int q = 0; q < 12; ++q)
        rest[q] = h[q] + whole;
    outputRowOf(rest, r + whole, g + whole, b + whole, a + whole, count - whole, n, out + whole);
}
// slideStats thirty-two columns a step with 16-bit multiply-adds: the entering and leaving levels of a
// channel interleaved as pairs (X, LX), multiplied by the pairs (Y, -LY) and summed per pair, give
// X Y - LX LY in one instruction, and the pairs (X, LX) times (1, -1) give X - LX (all exact: levels and
// products fit the 16- and 32-bit lanes). The columns are first placed so that the low and the high
// interleaving hold columns 0..15 and 16..31 in order. The column sums take the differences in 32-bit
// modular arithmetic, as the per-sample code does.
static void slideStats32(const uint8_t* r, const uint8_t* g, const uint8_t* b, const uint8_t* lr, const uint8_t* lg,
                         const uint8_t* lb, int count, uint32_t* const v[9])
{
    alignas(64) static const int16_t columns[32] = {0,  1,  2,  3,  16, 17, 18, 19, 4,  5,  6,  7,  20, 21, 22, 23,
                                                     8,  9,  10, 11, 24, 25, 26, 27, 12, 13, 14, 15, 28, 29, 30, 31};
    const __m512i order = _mm512_load_si512(columns);
    const __m512i plusMinus = _mm512_set1_epi32(int32_t(0xffff0001)); // the pair (1, -1)
    const __m512i zero = _mm512_setzero_si512();
    const auto levels = [&](const uint8_t* p, int x) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + x));
        return _mm512_permutexvar_epi16(order, _mm512_cvtepu8_epi16(bytes));
    };
    const auto add = [](uint32_t* column, int x, __m512i low, __m512i high) {
        __m512i* p = reinterpret_cast<__m512i*>(column + x);
        _mm512_storeu_si512(p, _mm512_add_epi32(_mm512_loadu_si512(p), low));
        _mm512_storeu_si512(p + 1, _mm512_add_epi32(_mm512_loadu_si512(p + 1), high));
    };
    int x = 0;
    for (; x + 32 <= count; x += 32) {
        const __m512i R = levels(r, x), G = levels(g, x), B = levels(b, x);
        const __m512i LR = levels(lr, x), LG = levels(lg, x), LB = levels(lb, x);
        const __m512i aR0 = _mm512_unpacklo_epi16(R, LR), aR1 = _mm512_unpackhi_epi16(R, LR);
        const __m512i aG0 = _mm512_unpacklo_epi16(G, LG), aG1 = _mm512_unpackhi_epi16(G, LG);
        const __m512i aB0 = _mm512_unpacklo_epi16(B, LB), aB1 = _mm512_unpackhi_epi16(B, LB);
        const __m512i nR = _mm512_sub_epi16(zero, LR), nG = _mm512_sub_epi16(zero, LG), nB = _mm512_sub_epi16(zero, LB);
        const __m512i bR0 = _mm512_unpacklo_epi16(R, nR), bR1 = _mm512_unpackhi_epi16(R, nR);
        const __m512i bG0 = _mm512_unpacklo_epi16(G, nG), bG1 = _mm512_unpackhi_epi16(G, nG);
        const __m512i bB0 = _mm512_unpacklo_epi16(B, nB), bB1 = _mm512_unpackhi_epi16(B, nB);
        add(v[0], x, _mm512_madd_epi16(aR0, plusMinus), _mm512_madd_epi16(aR1, plusMinus));
        add(v[1], x, _mm512_madd_epi16(aG0, plusMinus), _mm512_madd_epi16(aG1, plusMinus));
        add(v[2], x, _mm512_madd_epi16(aB0, plusMinus), _mm512_madd_epi16(aB1, plusMinus));
        add(v[3], x, _mm512_madd_epi16(aR0, bR0), _mm512_madd_epi16(aR1, bR1));
        add(v[4], x, _mm512_madd_epi16(aR0, bG0), _mm512_madd_epi16(aR1, bG1));
        add(v[5], x, _mm512_madd_epi16(aR0, bB0), _mm512_madd_epi16(aR1, bB1));
        add(v[6], x, _mm512_madd_epi16(aG0, bG0), _mm512_madd_epi16(aG1, bG1));
        add(v[7], x, _mm512_madd_epi16(aG0, bB0), _mm512_madd_epi16(aG1, bB1));
        add(v[8], x, _mm512_madd_epi16(aB0, bB0), _mm512_madd_epi16(aB1, bB1));
    }
    if (x == count) return;
    uint32_t* rest[9];
    for (int q = 0; q < 9; ++q)
        rest[q] = v[q] + x;
    slideStats(r + x, g + x, b + x, lr + x, lg + x, lb + x, count - x, rest);
}

// splitRow sixteen pixels a step at steps 1 and 2 (the even pixels of 32 at step 2, reading none past
// the last sample), each channel narrowed from its lanes to bytes; other steps and the rest one by one.
static void splitRow16(const uint32_t* row, int step, int count, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t* a)
{
    int i = 0;
    if (step <= 2) {
        for (; i + 16 <= count; i += 16) {
            const __m512i v = step == 1 ? _mm512_loadu_si512(row + i) : loadEvenPixels(row + 2 * i, EvenPixels16(16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(r + i), _mm512_cvtepi32_epi8(_mm512_srli_epi32(v, 16)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(g + i), _mm512_cvtepi32_epi8(_mm512_srli_epi32(v, 8)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(b + i), _mm512_cvtepi32_epi8(v));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(a + i), _mm512_cvtepi32_epi8(_mm512_srli_epi32(v, 24)));
        }
    }
    splitRow(row + ptrdiff_t(i) * step, step, count - i, r + i, g + i, b + i, a + i);
}

namespace {
inline __m512i lanes(const uint8_t* p)
{
    return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
} // namespace

// joinRow sixteen pixels a step.
static void joinRow16(const uint8_t* r, const uint8_t* g, const uint8_t* b, const uint8_t* a, int count, uint32_t* out)
{
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m512i v = _mm512_or_si512(
            _mm512_or_si512(_mm512_slli_epi32(lanes(a + i), 24), _mm512_slli_epi32(lanes(r + i), 16)),
            _mm512_or_si512(_mm512_slli_epi32(lanes(g + i), 8), lanes(b + i)));
        _mm512_storeu_si512(out + i, v);
    }
    joinRow(r + i, g + i, b + i, a + i, count - i, out + i);
}

// storeRow sixteen pixels a step at steps 1 and 2 (the even places under a mask, as EvenPixels16).
static void storeRow16(const uint32_t* pixels, int count, int step, uint32_t* row)
{
    int i = 0;
    if (step <= 2) {
        for (; i < count; i += 16) {
            const int n = count - i < 16 ? count - i : 16;
            const __m512i v = _mm512_maskz_loadu_epi32(__mmask16((1u << n) - 1u), pixels + i);
            storeSteppedPixels(row + ptrdiff_t(i) * step, n, step, v);
        }
        return;
    }
    storeRow(pixels, count, step, row);
}
} // namespace avx512

const SurfaceBlurRowKernels* surfaceBlurRowsAvx512()
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512dq") || !__builtin_cpu_supports("avx512bw") ||
        !__builtin_cpu_supports("avx512vl"))
        return nullptr;
    static const SurfaceBlurRowKernels kernels = {avx512::verticalStats, avx512::runningBox32,
                                                  avx512::coefficientRow8, avx512::verticalCoefficients,
                                                  avx512::runningBox64, avx512::outputRow8<int64_t>, avx512::quotients,
                                                  avx512::slideStats32, avx512::slideCoefficients, avx512::fixedPoints8,
                                                  avx512::verticalCoefficients32, avx512::slideCoefficients32,
                                                  avx512::outputRow8<uint32_t>, avx512::splitRow16,
                                                  avx512::joinRow16, avx512::storeRow16};
    return &kernels;
}
#pragma GCC diagnostic pop

MORVANTA_VECTOR_TARGET_END
