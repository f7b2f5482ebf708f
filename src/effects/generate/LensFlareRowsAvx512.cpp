// The flare's light rows sixteen samples at a time (AVX-512): the AVX2 rows' operations on wider
// registers, so lane by lane the scalar formula's float operations (this file is compiled without
// contraction into fused multiply-adds). The sparkle's angle is the same series (in fused steps, its
// quotients by refined reciprocals: within 1e-14 of the angle, far inside the margin) with the same
// 2^-36 settling test; unsettled lanes take the library's atan2.

#include "imaging/blocks/VectorTarget.h"
MORVANTA_VECTOR_TARGET_BEGIN("avx512f,avx512dq")
// GCC 12's gather intrinsics start from a self-initialised register.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include "imaging/blocks/EvenPixelsAvx512.h"
#include "effects/generate/LensFlareRows.h"

#include <immintrin.h>

#include <cmath>

namespace {

constexpr double twoPi = 6.283185307179586;
constexpr double pi = 3.141592653589793;
constexpr double halfPi = 1.5707963267948966;
constexpr double sixthPi = 0.5235987755982988;
constexpr double tan12th = 0.2679491924311227; // tan(pi / 12)
constexpr double sqrt3 = 1.7320508075688772;
constexpr double inverseTwoPi = 0.15915494309189535;

// atan(u) for |u| <= tan(pi / 12): the series to u^23, whose remainder is below 1e-15 of the result,
// in u^4 as two fused Horner chains (the even and odd powers of u^2) so the two run side by side.
inline __m512d atanSmall(__m512d u)
{
    const __m512d u2 = _mm512_mul_pd(u, u);
    const __m512d u4 = _mm512_mul_pd(u2, u2);
    // sum_{k=0}^{11} (-1)^k u^2k / (2k + 1) = E(u^4) + u^2 O(u^4), E the even k, O the odd k.
    __m512d e = _mm512_set1_pd(1.0 / 21.0), o = _mm512_set1_pd(-1.0 / 23.0);
    for (int k = 8; k >= 0; k -= 2) {
        e = _mm512_fmadd_pd(e, u4, _mm512_set1_pd(1.0 / double(2 * k + 1)));
        o = _mm512_fmadd_pd(o, u4, _mm512_set1_pd(-1.0 / double(2 * k + 3)));
    }
    return _mm512_mul_pd(u, _mm512_fmadd_pd(o, u2, e));
}

// 1 / d for positive normal d within a relative 2^-50: the 2^-14 estimate refined by two Newton steps.
inline __m512d reciprocal(__m512d d)
{
    const __m512d one = _mm512_set1_pd(1.0);
    __m512d r = _mm512_rcp14_pd(d);
    r = _mm512_fmadd_pd(r, _mm512_fnmadd_pd(d, r, one), r);
    r = _mm512_fmadd_pd(r, _mm512_fnmadd_pd(d, r, one), r);
    return r;
}

// The table position float(theta / 2 pi) of eight samples, theta = atan2(dx, dy) moved into [0, 2 pi);
// ok holds the lanes the approximation settles.
inline __m256 anglePosition(__m512d dx, __m512d dy, __mmask8& ok)
{
    const __m512d zero = _mm512_setzero_pd();
    const __m512d ay = _mm512_abs_pd(dx), ax = _mm512_abs_pd(dy);
    const __m512d num = _mm512_min_pd(ay, ax), den = _mm512_max_pd(ay, ax);
    const __mmask8 swap = _mm512_cmp_pd_mask(ay, ax, _CMP_GT_OQ);
    // den is a float's magnitude, at least its least subnormal (0 goes to the library): 1 / den is normal.
    const __m512d t = _mm512_mul_pd(num, reciprocal(_mm512_max_pd(den, _mm512_set1_pd(1e-300))));
    const __mmask8 big = _mm512_cmp_pd_mask(t, _mm512_set1_pd(tan12th), _CMP_GT_OQ);
    const __m512d reduced = _mm512_mul_pd(_mm512_sub_pd(_mm512_mul_pd(t, _mm512_set1_pd(sqrt3)), _mm512_set1_pd(1.0)),
                                          reciprocal(_mm512_add_pd(t, _mm512_set1_pd(sqrt3))));
    const __m512d u = _mm512_mask_blend_pd(big, t, reduced);
    __m512d r = _mm512_add_pd(_mm512_maskz_mov_pd(big, _mm512_set1_pd(sixthPi)), atanSmall(u));
    r = _mm512_mask_blend_pd(swap, r, _mm512_sub_pd(_mm512_set1_pd(halfPi), r));
    r = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(dy, zero, _CMP_LT_OQ), r, _mm512_sub_pd(_mm512_set1_pd(pi), r));
    r = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(dx, zero, _CMP_LT_OQ), r, _mm512_sub_pd(zero, r));
    r = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(r, zero, _CMP_LT_OQ), r, _mm512_add_pd(r, _mm512_set1_pd(twoPi)));
    const __m512d p = _mm512_mul_pd(r, _mm512_set1_pd(inverseTwoPi));
    const __m512d margin = _mm512_mul_pd(p, _mm512_set1_pd(1.0 / 68719476736.0)); // 2^-36
    const __m256 low = _mm512_cvtpd_ps(_mm512_sub_pd(p, margin));
    const __m256 high = _mm512_cvtpd_ps(_mm512_add_pd(p, margin));
    const __mmask8 same = __mmask8(_mm256_movemask_ps(_mm256_castsi256_ps(
        _mm256_cmpeq_epi32(_mm256_castps_si256(low), _mm256_castps_si256(high)))));
    // Two zero coordinates (no angle) go to the library too.
    ok = same & _mm512_cmp_pd_mask(den, zero, _CMP_GT_OQ);
    return _mm512_cvtpd_ps(p);
}

// The library's position for one sample (the scalar formula).
inline float libraryPosition(float dx, float dy)
{
    double theta = std::atan2(double(dx), double(dy));
    if (theta < 0.0) theta += twoPi;
    return float(theta * inverseTwoPi);
}

// Truncated into 0..255, NaN to 0.
inline __m512i toByte(__m512 v)
{
    return _mm512_cvttps_epi32(_mm512_min_ps(_mm512_max_ps(v, _mm512_setzero_ps()), _mm512_set1_ps(255.0f)));
}

struct Lanes
{
    __m512 c[3];
    __m512 a;
};

// One term: every channel plus colour x g plus its dither value r[k], alpha screened with g.
inline void add(Lanes& s, const float* colour, __m512 g, const __m512 (&r)[3])
{
    for (int k = 0; k < 3; ++k)
        s.c[k] = _mm512_add_ps(_mm512_add_ps(s.c[k], _mm512_mul_ps(_mm512_set1_ps(colour[k]), g)), r[k]);
    s.a = _mm512_sub_ps(_mm512_add_ps(s.a, g), _mm512_mul_ps(s.a, g));
}

// The dither values of the samples i .. i + 15, three per term: gathered from the row's values in
// sample order, or loaded from planes (plane j holds value j of sample k at k).
struct GatheredDither
{
    const float* values;
    __m512i laneIndex;
    int perSample;
    void load(int i, int term, __m512 (&r)[3]) const
    {
        const float* d = values + size_t(i) * size_t(perSample) + 3 * term;
        for (int k = 0; k < 3; ++k)
            r[k] = _mm512_i32gather_ps(laneIndex, d + k, 4);
    }
};

struct PlaneDither
{
    const float* const* planes;
    void load(int i, int term, __m512 (&r)[3]) const
    {
        for (int k = 0; k < 3; ++k)
            r[k] = _mm512_loadu_ps(planes[3 * term + k] + i);
    }
};

// Sixteen source pixels of samples sourceStep apart.
inline __m512i loadSource(const quint32* source, int sourceStep, const __m512i& sourceOffsets)
{
    if (sourceStep == 1) return _mm512_loadu_si512(source);
    if (sourceStep == 2) return loadEvenPixels(source, EvenPixels16(16));
    return _mm512_i32gather_epi32(sourceOffsets, source, 4);
}

template <class Dither>
int rows16(const FlareRowParams& p, const quint32* source, int sourceStep, int n, int x0, int step, int y,
           const Dither& dither, quint32* out, int outStep)
{
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i laneX = _mm512_mullo_epi32(lanes, _mm512_set1_epi32(step));
    const __m512i sourceOffsets = _mm512_mullo_epi32(lanes, _mm512_set1_epi32(sourceStep));
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 dy = _mm512_sub_ps(_mm512_set1_ps(p.ly), _mm512_set1_ps(float(y)));
    const __m512 dy2 = _mm512_mul_ps(dy, dy);
    // The streak's vertical term is the row's: ey = dy / streakY and its square once.
    const __m512 ey = _mm512_div_ps(dy, _mm512_set1_ps(p.streakY));
    const __m512 ey2 = _mm512_mul_ps(ey, ey);
    const __m512i mask = _mm512_set1_epi32(0xff);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512i px = loadSource(source + qsizetype(i) * sourceStep, sourceStep, sourceOffsets);
        Lanes s;
        s.c[0] = _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(px, 16), mask));
        s.c[1] = _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(px, 8), mask));
        s.c[2] = _mm512_cvtepi32_ps(_mm512_and_si512(px, mask));
        s.a = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_srli_epi32(px, 24)), _mm512_set1_ps(0.003921568859368563f));
        const __m512 xf = _mm512_cvtepi32_ps(_mm512_add_epi32(_mm512_set1_epi32(x0 + i * step), laneX));
        const __m512 dx = _mm512_sub_ps(_mm512_set1_ps(p.lx), xf);
        const __m512 d2 = _mm512_add_ps(_mm512_mul_ps(dx, dx), dy2);
        int term = 0;
        __m512 r[3];
        if (p.glow) {
            dither.load(i, term++, r);
            add(s, p.glowC, _mm512_div_ps(_mm512_set1_ps(p.glowAmount), _mm512_add_ps(_mm512_mul_ps(d2, _mm512_set1_ps(p.kGlow)), one)),
                r);
        }
        if (p.sparkle) {
            const __m512 s1 = _mm512_div_ps(_mm512_set1_ps(p.sparkleAmount),
                                            _mm512_add_ps(_mm512_mul_ps(d2, _mm512_set1_ps(p.kS1)), one));
            const __m512 s2 = _mm512_div_ps(one, _mm512_add_ps(_mm512_mul_ps(d2, _mm512_set1_ps(p.kS2)), one));
            __mmask8 okLow, okHigh;
            const __m256 posLow = anglePosition(_mm512_cvtps_pd(_mm512_castps512_ps256(dx)),
                                                _mm512_cvtps_pd(_mm512_castps512_ps256(dy)), okLow);
            const __m256 posHigh = anglePosition(_mm512_cvtps_pd(_mm512_extractf32x8_ps(dx, 1)),
                                                 _mm512_cvtps_pd(_mm512_extractf32x8_ps(dy, 1)), okHigh);
            __m512 pos = _mm512_insertf32x8(_mm512_castps256_ps512(posLow), posHigh, 1);
            const unsigned settled = unsigned(okLow) | unsigned(okHigh) << 8;
            if (settled != 0xffffu) {
                alignas(64) float lanesOut[16], dxs[16], dys[16];
                _mm512_store_ps(lanesOut, pos);
                _mm512_store_ps(dxs, dx);
                _mm512_store_ps(dys, dy);
                for (int k = 0; k < 16; ++k)
                    if (!(settled >> k & 1u)) lanesOut[k] = libraryPosition(dxs[k], dys[k]);
                pos = _mm512_load_ps(lanesOut);
            }
            const __m512 f = _mm512_mul_ps(pos, _mm512_set1_ps(1024.0f));
            const __m512i j = _mm512_cvttps_epi32(f);
            const __m512i wrap = _mm512_set1_epi32(1023);
            const __m512 t0 = _mm512_i32gather_ps(_mm512_and_si512(j, wrap), p.table, 4);
            const __m512 t1 = _mm512_i32gather_ps(_mm512_and_si512(_mm512_add_epi32(j, _mm512_set1_epi32(1)), wrap), p.table, 4);
            const __m512 v = _mm512_add_ps(t0, _mm512_mul_ps(_mm512_sub_ps(t1, t0), _mm512_sub_ps(f, _mm512_cvtepi32_ps(j))));
            dither.load(i, term++, r);
            add(s, p.sparkleC, _mm512_mul_ps(s1, _mm512_add_ps(v, _mm512_mul_ps(_mm512_sub_ps(one, v), s2))), r);
        }
        if (p.streak) {
            const __m512 ex = _mm512_div_ps(dx, _mm512_set1_ps(p.streakX));
            const __m512 e2 = _mm512_add_ps(_mm512_mul_ps(ex, ex), ey2);
            dither.load(i, term, r);
            add(s, p.streakC,
                _mm512_div_ps(_mm512_set1_ps(p.streakAmount), _mm512_add_ps(_mm512_mul_ps(e2, _mm512_set1_ps(p.kStreak)), one)),
                r);
        }
        const __m512i alpha = toByte(_mm512_mul_ps(s.a, _mm512_set1_ps(255.0f)));
        const __m512i result = _mm512_or_si512(
            _mm512_or_si512(_mm512_slli_epi32(alpha, 24), _mm512_slli_epi32(toByte(s.c[0]), 16)),
            _mm512_or_si512(_mm512_slli_epi32(toByte(s.c[1]), 8), toByte(s.c[2])));
        if (outStep == 1)
            _mm512_storeu_si512(out + i, result);
        else
            storeSteppedPixels(out + qsizetype(i) * outStep, 16, outStep, result);
    }
    return i;
}

int row16(const FlareRowParams& p, const quint32* source, int n, int x0, int step, int y, const float* dither,
          quint32* out)
{
    const int perSample = 3 * (int(p.glow) + int(p.sparkle) + int(p.streak));
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const GatheredDither d{dither, _mm512_mullo_epi32(lanes, _mm512_set1_epi32(perSample)), perSample};
    return rows16(p, source, 1, n, x0, step, y, d, out, 1);
}

int planeRow16(const FlareRowParams& p, const quint32* source, int sourceStep, int n, int x0, int step, int y,
               const float* const* planes, quint32* out, int outStep)
{
    return rows16(p, source, sourceStep, n, x0, step, y, PlaneDither{planes}, out, outStep);
}

} // namespace

FlareRowFn flareRowAvx512()
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512dq")) return nullptr;
    return row16;
}

FlarePlaneRowFn flarePlaneRowAvx512()
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512dq")) return nullptr;
    return planeRow16;
}

MORVANTA_VECTOR_TARGET_END
