/*
 * Turns rows of gradient sample positions into colour-table indices, then turns those indices plus
 * per-channel noise into packed pixels. Each public function checks once whether the processor has
 * AVX2. If it does, it runs an eight-lane vector kernel whose tail uses the scalar expression; if
 * not, it runs the scalar loop alone. Callers fill an index row with linearIndices, radialIndices
 * or angleIndices, then pass that row and the noise to ditherRow. The vector angle kernel
 * approximates atan2 and recomputes, through angleIndex, every lane whose index it cannot be sure
 * of.
 */
#include "imaging/gradient/GradientRows.h"

#include <immintrin.h>

#include <cmath>

namespace GradientRows {

namespace {

bool haveAvx2()
{
    // A function-local static, so the processor is queried once and its initialisation is
    // thread-safe under C++ rules.
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

// Enables AVX2 code generation only on the marked functions, so the rest of the file runs on any
// x86 processor; the marked kernels are reached only after haveAvx2 returns true.
#define GRADIENT_AVX2 __attribute__((target("avx2")))

// toIndex on eight positions already clamped to +-1e9 (where a float clamp equals the double one).
GRADIENT_AVX2 inline __m256i indexOf(__m256 m, bool repeat, bool reverse)
{
    const __m256 limit = _mm256_set1_ps(1.0e9f);
    m = _mm256_min_ps(_mm256_max_ps(m, _mm256_sub_ps(_mm256_setzero_ps(), limit)), limit);
    // cvttps truncates toward zero, as int(c) does in toIndex.
    __m256i M = _mm256_cvttps_epi32(m);
    const __m256i top = _mm256_set1_epi32(TableSize - 1);
    // The mask wraps negatives too, as in toIndex: -1 becomes 1023. The clamp sends 1500 to 1023
    // and -5 to 0.
    M = repeat ? _mm256_and_si256(M, top) : _mm256_min_epi32(_mm256_max_epi32(M, _mm256_setzero_si256()), top);
    return reverse ? _mm256_sub_epi32(top, M) : M;
}

GRADIENT_AVX2 void linearAvx2(const float* px, float ux, float rowPart, float scale, bool repeat, bool reverse,
                              int count, int* n)
{
    const __m256 vux = _mm256_set1_ps(ux), vrow = _mm256_set1_ps(rowPart), vscale = _mm256_set1_ps(scale);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        // Same operations in the same order as the scalar tail: (px * ux + rowPart) * scale.
        const __m256 m = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(px + i), vux), vrow), vscale);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(n + i), indexOf(m, repeat, reverse));
    }
    // Fewer than eight samples remain; they take the scalar form.
    for (; i < count; ++i)
        n[i] = toIndex(double((px[i] * ux + rowPart) * scale), repeat, reverse);
}

GRADIENT_AVX2 void radialAvx2(const float* px, float py2, float scale, bool repeat, bool reverse, int count, int* n)
{
    const __m256 vpy2 = _mm256_set1_ps(py2), vscale = _mm256_set1_ps(scale);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 x = _mm256_loadu_ps(px + i);
        const __m256 m = _mm256_mul_ps(_mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(x, x), vpy2)), vscale);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(n + i), indexOf(m, repeat, reverse));
    }
    for (; i < count; ++i)
        n[i] = toIndex(double(std::sqrt(px[i] * px[i] + py2) * scale), repeat, reverse);
}

// The approximate turn is within about 6e-4 table units of the exact one (arctangent polynomial within
// 1.8e-6 rad, a few roundings of 2.4e-7 rad each, at 163 units per radian); a sample whose position is
// nearer than Margin to a whole index, or to either end of the table, takes the exact path.
constexpr float Margin = 4.0e-3f;

GRADIENT_AVX2 void angleAvx2(const float* px, float py, float a0, bool repeat, bool reverse, int count, int* n)
{
    const __m256 ay = _mm256_set1_ps(std::fabs(py));
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 halfPi = _mm256_set1_ps(1.57079632679489662f), pi = _mm256_set1_ps(3.14159265358979324f);
    const __m256 twoPi = _mm256_set1_ps(6.28318530717958648f), va0 = _mm256_set1_ps(a0);
    const __m256 units = _mm256_set1_ps(float(TableSize / 6.283185307179586));
    const __m256 lo = _mm256_set1_ps(Margin), hi = _mm256_set1_ps(float(TableSize) - Margin);
    const __m256 fracHi = _mm256_set1_ps(1.0f - Margin);
    const __m256 c0 = _mm256_set1_ps(0.99997726f), c1 = _mm256_set1_ps(-0.33262347f);
    const __m256 c2 = _mm256_set1_ps(0.19354346f), c3 = _mm256_set1_ps(-0.11643287f);
    const __m256 c4 = _mm256_set1_ps(0.05265332f), c5 = _mm256_set1_ps(-0.01172120f);
    const bool yNegative = py < 0.0f;
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 x = _mm256_loadu_ps(px + i);
        const __m256 ax = _mm256_andnot_ps(signBit, x);
        const __m256 big = _mm256_max_ps(ax, ay), small = _mm256_min_ps(ax, ay);
        // t = min/max of |x| and |y| lies in [0, 1], where the odd polynomial below approximates
        // atan(t). When x and py are both zero, t is NaN, every comparison in sure fails, and the
        // lane takes the exact path.
        const __m256 t = _mm256_div_ps(small, big);
        const __m256 t2 = _mm256_mul_ps(t, t);
        __m256 p = _mm256_add_ps(_mm256_mul_ps(c5, t2), c4);
        p = _mm256_add_ps(_mm256_mul_ps(p, t2), c3);
        p = _mm256_add_ps(_mm256_mul_ps(p, t2), c2);
        p = _mm256_add_ps(_mm256_mul_ps(p, t2), c1);
        p = _mm256_add_ps(_mm256_mul_ps(p, t2), c0);
        p = _mm256_mul_ps(p, t);
        // Where |y| > |x|, t was |x|/|y|, so the angle is pi/2 minus the approximation.
        p = _mm256_blendv_ps(p, _mm256_sub_ps(halfPi, p), _mm256_cmp_ps(ay, ax, _CMP_GT_OQ));
        // A negative x mirrors the angle to pi - p; a negative py then flips its sign, giving an
        // atan2-like angle in (-pi, pi].
        p = _mm256_blendv_ps(p, _mm256_sub_ps(pi, p), _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_LT_OQ));
        if (yNegative) p = _mm256_xor_ps(p, signBit);
        __m256 a = _mm256_sub_ps(p, va0);
        // Adds 2 pi only where the turn is negative, the same single wrap that angleIndex applies.
        a = _mm256_add_ps(a, _mm256_and_ps(twoPi, _mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_LT_OQ)));
        const __m256 m = _mm256_mul_ps(a, units);
        const __m256 whole = _mm256_floor_ps(m);
        const __m256 frac = _mm256_sub_ps(m, whole);
        // A lane is sure only when m lies in [Margin, TableSize - Margin] and its fraction lies in
        // [Margin, 1 - Margin]; the approximation error cannot then move floor(m) to another
        // index.
        const __m256 sure = _mm256_and_ps(
            _mm256_and_ps(_mm256_cmp_ps(m, lo, _CMP_GE_OQ), _mm256_cmp_ps(m, hi, _CMP_LE_OQ)),
            _mm256_and_ps(_mm256_cmp_ps(frac, lo, _CMP_GE_OQ), _mm256_cmp_ps(frac, fracHi, _CMP_LE_OQ)));
        // Stores every lane, then overwrites only the unsure ones.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(n + i), indexOf(whole, repeat, reverse));
        // Example: a sure mask of 0b11111011 leaves unsure = 0b100, so k = 2 and only sample i + 2
        // is recomputed; unsure &= unsure - 1 clears that lowest bit.
        int unsure = ~_mm256_movemask_ps(sure) & 0xff;
        while (unsure) {
            const int k = __builtin_ctz(unsigned(unsure));
            unsure &= unsure - 1;
            n[i + k] = angleIndex(px[i + k], py, a0, repeat, reverse);
        }
    }
    for (; i < count; ++i)
        n[i] = angleIndex(px[i], py, a0, repeat, reverse);
}

GRADIENT_AVX2 inline __m256i bytesOf(__m256 channel, __m256 noise)
{
    // channelByte(channel + noise / 255) on eight lanes: the same operations in the same order.
    const __m256 v = _mm256_mul_ps(_mm256_add_ps(channel, _mm256_div_ps(noise, _mm256_set1_ps(255.0f))),
                                   _mm256_set1_ps(255.0f));
    // A non-positive or NaN v is masked to 0, and v >= 255 gives 255, matching channelByte's two
    // early returns.
    const __m256 positive = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GT_OQ);
    const __m256 full = _mm256_cmp_ps(v, _mm256_set1_ps(255.0f), _CMP_GE_OQ);
    // Converts with the current rounding mode, as _mm_cvtss_si32 does in channelByte: under the
    // default round-half-to-even mode, 127.5 becomes 128.
    __m256i b = _mm256_cvtps_epi32(v);
    b = _mm256_blendv_epi8(b, _mm256_set1_epi32(255), _mm256_castps_si256(full));
    return _mm256_and_si256(b, _mm256_castps_si256(positive));
}

GRADIENT_AVX2 void ditherAvx2(const Tables& t, const int* n, const float* u, int count, quint32* row, int step)
{
    // The noise of eight samples is 24 values, blue, green, red in turn: each channel's eight are
    // blended from the three loads and put in order.
    const __m256i order0 = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
    const __m256i order1 = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
    const __m256i order2 = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i idx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(n + i));
        const float* ui = u + 3 * i;
        const __m256 v0 = _mm256_loadu_ps(ui), v1 = _mm256_loadu_ps(ui + 8), v2 = _mm256_loadu_ps(ui + 16);
        // Blue of sample j sits at u[3j], so at lanes 0,3,6 of v0, lanes 1,4,7 of v1 (mask 0x92)
        // and lanes 2,5 of v2 (mask 0x24). After blending, lane 1 holds sample 3, and order0 puts
        // samples 0 to 7 back in order.
        const __m256 u0 = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(v0, v1, 0x92), v2, 0x24), order0);
        const __m256 u1 = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(v0, v1, 0x24), v2, 0x49), order1);
        const __m256 u2 = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(v0, v1, 0x49), v2, 0x92), order2);
        const __m256i b = bytesOf(_mm256_i32gather_ps(t.blue, idx, 4), u0);
        const __m256i g = bytesOf(_mm256_i32gather_ps(t.green, idx, 4), u1);
        const __m256i r = bytesOf(_mm256_i32gather_ps(t.red, idx, 4), u2);
        const __m256i a = _mm256_i32gather_epi32(t.alphaByte, idx, 4);
        // Packs alpha << 24 | red << 16 | green << 8 | blue, the same layout as the scalar tail.
        const __m256i pixel = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(a, 24), _mm256_slli_epi32(r, 16)),
                                              _mm256_or_si256(_mm256_slli_epi32(g, 8), b));
        // Unit stride allows one unaligned store; any other stride goes through an aligned lane
        // buffer, written sample by sample. qsizetype keeps i * step from overflowing int.
        if (step == 1) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i), pixel);
        } else {
            alignas(32) quint32 lanes[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), pixel);
            quint32* dst = row + qsizetype(i) * step;
            for (int k = 0; k < 8; ++k) dst[qsizetype(k) * step] = lanes[k];
        }
    }
    // The remaining samples, written as ditherRow's scalar loop writes them.
    for (; i < count; ++i) {
        const int e = n[i];
        row[qsizetype(i) * step] = quint32(t.alphaByte[e]) << 24 | channelByte(t.red[e] + u[3 * i + 2] / 255.0f) << 16 |
                                   channelByte(t.green[e] + u[3 * i + 1] / 255.0f) << 8 |
                                   channelByte(t.blue[e] + u[3 * i] / 255.0f);
    }
}

} // namespace

int angleIndex(float px, float py, float a0, bool repeat, bool reverse)
{
    // atan2 is taken in double and the difference is rounded to float before the wrap. Example: px
    // = 0, py = -1, a0 = 0 gives -pi/2, wrapped to 3 pi/2, which becomes 768 table units.
    float a = float(std::atan2(double(py), double(px)) - double(a0));
    if (a < 0.0f) a = float(double(a) + 6.283185307179586);
    return toIndex(double(a) * 0.15915494309189535 * 1024.0, repeat, reverse);
}

void linearIndices(const float* px, float ux, float rowPart, float scale, bool repeat, bool reverse, int count,
                   int* n)
{
    // Returns the void kernel call directly, so the scalar loop runs only without AVX2.
    if (haveAvx2()) return linearAvx2(px, ux, rowPart, scale, repeat, reverse, count, n);
    for (int i = 0; i < count; ++i)
        n[i] = toIndex(double((px[i] * ux + rowPart) * scale), repeat, reverse);
}

void radialIndices(const float* px, float py2, float scale, bool repeat, bool reverse, int count, int* n)
{
    if (haveAvx2()) return radialAvx2(px, py2, scale, repeat, reverse, count, n);
    for (int i = 0; i < count; ++i)
        n[i] = toIndex(double(std::sqrt(px[i] * px[i] + py2) * scale), repeat, reverse);
}

void angleIndices(const float* px, float py, float a0, bool repeat, bool reverse, int count, int* n)
{
    if (haveAvx2()) return angleAvx2(px, py, a0, repeat, reverse, count, n);
    for (int i = 0; i < count; ++i)
        n[i] = angleIndex(px[i], py, a0, repeat, reverse);
}

void ditherRow(const Tables& t, const int* n, const float* u, int count, quint32* row, int step)
{
    if (haveAvx2()) return ditherAvx2(t, n, u, count, row, step);
    // Each channel gets its table value plus noise / 255, at most one byte step, before
    // channelByte rounds it.
    for (int i = 0; i < count; ++i) {
        const int e = n[i];
        row[qsizetype(i) * step] = quint32(t.alphaByte[e]) << 24 | channelByte(t.red[e] + u[3 * i + 2] / 255.0f) << 16 |
                                   channelByte(t.green[e] + u[3 * i + 1] / 255.0f) << 8 |
                                   channelByte(t.blue[e] + u[3 * i] / 255.0f);
    }
}

} // namespace GradientRows
