// The flare's light rows eight samples at a time (AVX2), lane by lane the scalar formula's float
// operations (this file is compiled without contraction into fused multiply-adds).
//
// The sparkle's angle is the one transcendental: atan2 in double, turned into a float table position.
// Here it is a polynomial whose error is far below 2^-36 of the result; a lane is kept only when every
// value within 2^-36 of its position rounds to the same float (so the library's atan2, within an ulp
// of the true angle, gives that float too). The rare lanes near a float's rounding edge take the
// library's atan2.

#include "imaging/blocks/VectorTarget.h"
MORVANTA_VECTOR_TARGET_BEGIN("avx2")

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

// atan(u) for |u| <= tan(pi / 12): the series to u^23, whose remainder is below 1e-15 of the result.
inline __m256d atanSmall(__m256d u)
{
    const __m256d u2 = _mm256_mul_pd(u, u);
    // sum_{k=0}^{11} (-1)^k u^2k / (2k + 1) by Horner's rule.
    __m256d p = _mm256_set1_pd(-1.0 / 23.0);
    for (int k = 10; k >= 0; --k)
        p = _mm256_add_pd(_mm256_mul_pd(p, u2), _mm256_set1_pd((k % 2 ? -1.0 : 1.0) / double(2 * k + 1)));
    return _mm256_mul_pd(u, p);
}

// The table position float(theta / 2 pi) of four samples, theta = atan2(dx, dy) moved into [0, 2 pi);
// ok holds the lanes the approximation settles.
inline __m128 anglePosition(__m256d dx, __m256d dy, __m256d& ok)
{
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d ay = _mm256_andnot_pd(signBit, dx), ax = _mm256_andnot_pd(signBit, dy);
    const __m256d num = _mm256_min_pd(ay, ax), den = _mm256_max_pd(ay, ax);
    const __m256d swap = _mm256_cmp_pd(ay, ax, _CMP_GT_OQ);
    const __m256d t = _mm256_div_pd(num, den);
    const __m256d big = _mm256_cmp_pd(t, _mm256_set1_pd(tan12th), _CMP_GT_OQ);
    const __m256d reduced = _mm256_div_pd(_mm256_sub_pd(_mm256_mul_pd(t, _mm256_set1_pd(sqrt3)), _mm256_set1_pd(1.0)),
                                          _mm256_add_pd(t, _mm256_set1_pd(sqrt3)));
    const __m256d u = _mm256_blendv_pd(t, reduced, big);
    __m256d r = _mm256_add_pd(_mm256_and_pd(big, _mm256_set1_pd(sixthPi)), atanSmall(u));
    r = _mm256_blendv_pd(r, _mm256_sub_pd(_mm256_set1_pd(halfPi), r), swap);
    r = _mm256_blendv_pd(r, _mm256_sub_pd(_mm256_set1_pd(pi), r), _mm256_cmp_pd(dy, zero, _CMP_LT_OQ));
    r = _mm256_blendv_pd(r, _mm256_sub_pd(zero, r), _mm256_cmp_pd(dx, zero, _CMP_LT_OQ));
    r = _mm256_blendv_pd(r, _mm256_add_pd(r, _mm256_set1_pd(twoPi)), _mm256_cmp_pd(r, zero, _CMP_LT_OQ));
    const __m256d p = _mm256_mul_pd(r, _mm256_set1_pd(inverseTwoPi));
    const __m256d margin = _mm256_mul_pd(p, _mm256_set1_pd(1.0 / 68719476736.0)); // 2^-36
    const __m128 low = _mm256_cvtpd_ps(_mm256_sub_pd(p, margin));
    const __m128 high = _mm256_cvtpd_ps(_mm256_add_pd(p, margin));
    const __m256d same = _mm256_castsi256_pd(
        _mm256_cvtepi32_epi64(_mm_cmpeq_epi32(_mm_castps_si128(low), _mm_castps_si128(high))));
    // Two zero coordinates (no angle) go to the library too.
    ok = _mm256_and_pd(same, _mm256_cmp_pd(den, zero, _CMP_GT_OQ));
    return _mm256_cvtpd_ps(p);
}

// The library's position for one sample (the scalar formula).
inline float libraryPosition(float dx, float dy)
{
    double theta = std::atan2(double(dx), double(dy));
    if (theta < 0.0) theta += twoPi;
    return float(theta * inverseTwoPi);
}

// Truncated into 0..255, NaN to 0.
inline __m256i toByte(__m256 v)
{
    return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f)));
}

struct Lanes
{
    __m256 c[3];
    __m256 a;
};

// One term: every channel plus colour x g plus its dither value, alpha screened with g.
inline void add(Lanes& s, const float* colour, __m256 g, const float* dither, __m256i index)
{
    for (int k = 0; k < 3; ++k) {
        const __m256 r = _mm256_i32gather_ps(dither + k, index, 4);
        s.c[k] = _mm256_add_ps(_mm256_add_ps(s.c[k], _mm256_mul_ps(_mm256_set1_ps(colour[k]), g)), r);
    }
    s.a = _mm256_sub_ps(_mm256_add_ps(s.a, g), _mm256_mul_ps(s.a, g));
}

int row8(const FlareRowParams& p, const quint32* source, int n, int x0, int step, int y, const float* dither,
         quint32* out)
{
    const int terms = int(p.glow) + int(p.sparkle) + int(p.streak);
    const int perSample = 3 * terms;
    const __m256i laneIndex = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(perSample));
    const __m256i laneX = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(step));
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 dy = _mm256_sub_ps(_mm256_set1_ps(p.ly), _mm256_set1_ps(float(y)));
    const __m256i mask = _mm256_set1_epi32(0xff);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i));
        Lanes s;
        s.c[0] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 16), mask));
        s.c[1] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 8), mask));
        s.c[2] = _mm256_cvtepi32_ps(_mm256_and_si256(px, mask));
        s.a = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(px, 24)), _mm256_set1_ps(0.003921568859368563f));
        const __m256 xf = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x0 + i * step), laneX));
        const __m256 dx = _mm256_sub_ps(_mm256_set1_ps(p.lx), xf);
        const __m256 d2 = _mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy));
        const float* d = dither + size_t(i) * size_t(perSample);
        if (p.glow) {
            add(s, p.glowC, _mm256_div_ps(_mm256_set1_ps(p.glowAmount), _mm256_add_ps(_mm256_mul_ps(d2, _mm256_set1_ps(p.kGlow)), one)),
                d, laneIndex);
            d += 3;
        }
        if (p.sparkle) {
            const __m256 s1 = _mm256_div_ps(_mm256_set1_ps(p.sparkleAmount),
                                            _mm256_add_ps(_mm256_mul_ps(d2, _mm256_set1_ps(p.kS1)), one));
            const __m256 s2 = _mm256_div_ps(one, _mm256_add_ps(_mm256_mul_ps(d2, _mm256_set1_ps(p.kS2)), one));
            __m256d okLow, okHigh;
            const __m128 posLow = anglePosition(_mm256_cvtps_pd(_mm256_castps256_ps128(dx)),
                                                _mm256_cvtps_pd(_mm256_castps256_ps128(dy)), okLow);
            const __m128 posHigh = anglePosition(_mm256_cvtps_pd(_mm256_extractf128_ps(dx, 1)),
                                                 _mm256_cvtps_pd(_mm256_extractf128_ps(dy, 1)), okHigh);
            __m256 pos = _mm256_set_m128(posHigh, posLow);
            const int settled = _mm256_movemask_pd(okLow) | _mm256_movemask_pd(okHigh) << 4;
            if (settled != 0xff) {
                alignas(32) float lanes[8], dxs[8], dys[8];
                _mm256_store_ps(lanes, pos);
                _mm256_store_ps(dxs, dx);
                _mm256_store_ps(dys, dy);
                for (int k = 0; k < 8; ++k)
                    if (!(settled >> k & 1)) lanes[k] = libraryPosition(dxs[k], dys[k]);
                pos = _mm256_load_ps(lanes);
            }
            const __m256 f = _mm256_mul_ps(pos, _mm256_set1_ps(1024.0f));
            const __m256i j = _mm256_cvttps_epi32(f);
            const __m256i wrap = _mm256_set1_epi32(1023);
            const __m256 t0 = _mm256_i32gather_ps(p.table, _mm256_and_si256(j, wrap), 4);
            const __m256 t1 = _mm256_i32gather_ps(p.table, _mm256_and_si256(_mm256_add_epi32(j, _mm256_set1_epi32(1)), wrap), 4);
            const __m256 v = _mm256_add_ps(t0, _mm256_mul_ps(_mm256_sub_ps(t1, t0), _mm256_sub_ps(f, _mm256_cvtepi32_ps(j))));
            add(s, p.sparkleC, _mm256_mul_ps(s1, _mm256_add_ps(v, _mm256_mul_ps(_mm256_sub_ps(one, v), s2))), d, laneIndex);
            d += 3;
        }
        if (p.streak) {
            const __m256 ex = _mm256_div_ps(dx, _mm256_set1_ps(p.streakX));
            const __m256 ey = _mm256_div_ps(dy, _mm256_set1_ps(p.streakY));
            const __m256 e2 = _mm256_add_ps(_mm256_mul_ps(ex, ex), _mm256_mul_ps(ey, ey));
            add(s, p.streakC,
                _mm256_div_ps(_mm256_set1_ps(p.streakAmount), _mm256_add_ps(_mm256_mul_ps(e2, _mm256_set1_ps(p.kStreak)), one)),
                d, laneIndex);
        }
        const __m256i alpha = toByte(_mm256_mul_ps(s.a, _mm256_set1_ps(255.0f)));
        const __m256i result = _mm256_or_si256(
            _mm256_or_si256(_mm256_slli_epi32(alpha, 24), _mm256_slli_epi32(toByte(s.c[0]), 16)),
            _mm256_or_si256(_mm256_slli_epi32(toByte(s.c[1]), 8), toByte(s.c[2])));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), result);
    }
    return i;
}

} // namespace

FlareRowFn flareRowAvx2()
{
    if (!__builtin_cpu_supports("avx2")) return nullptr;
    return row8;
}

MORVANTA_VECTOR_TARGET_END
