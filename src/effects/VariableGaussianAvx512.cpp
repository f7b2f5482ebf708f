#pragma GCC target("avx512f,avx512bw,avx512dq,avx512vl")
// GCC 12's conversion and gather intrinsics start from a self-initialised register.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include "effects/VariableGaussianRows.h"

#include <immintrin.h>

namespace {

// Channels B, G, R, A of sixteen pixels as floats times the float nearest 1/255, colours times alpha
// (loadPremultiplied's products in its order; its alpha times 1 is alpha).
inline void loadPixels(const quint32* p, __m512 (&x)[4])
{
    const __m512i v = _mm512_loadu_si512(p);
    const __m512i byte = _mm512_set1_epi32(0xff);
    const __m512 scale = _mm512_set1_ps(1.0f / 255.0f);
    const __m512 a = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_srli_epi32(v, 24)), scale);
    x[0] = _mm512_mul_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(v, byte)), scale), a);
    x[1] = _mm512_mul_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(v, 8), byte)), scale), a);
    x[2] = _mm512_mul_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(v, 16), byte)), scale), a);
    x[3] = a;
}

// storeUnpremultiplied for sixteen pixels: colours divided by alpha where alpha > 0 (else the pixel is
// 0), times 255, NaN to 0, clamped, rounded to nearest even and packed.
inline void storePixels(const __m512 (&y)[4], quint32* p)
{
    const __m512 zero = _mm512_setzero_ps();
    const __m512 top = _mm512_set1_ps(255.0f);
    const __mmask16 positive = _mm512_cmp_ps_mask(y[3], zero, _CMP_GT_OQ);
    __m512i packed = _mm512_setzero_si512();
    for (int ch = 0; ch < 4; ++ch) {
        const __m512 c = ch == 3 ? _mm512_maskz_mov_ps(positive, y[3]) : _mm512_maskz_div_ps(positive, y[ch], y[3]);
        // max returns its second operand for a NaN first operand.
        const __m512 clamped = _mm512_min_ps(_mm512_max_ps(_mm512_mul_ps(c, top), zero), top);
        packed = _mm512_or_si512(packed, _mm512_slli_epi32(_mm512_cvtps_epi32(clamped), 8 * ch));
    }
    _mm512_storeu_si512(p, packed);
}

inline __m512 field(__m512i offsets, const VariableCoefficients* table, int member)
{
    return _mm512_i32gather_ps(offsets, reinterpret_cast<const float*>(table) + member, 4);
}

constexpr int A0 = 0, A1 = 1, A2 = 2, A3 = 3, B1 = 4, B2 = 5, CausalStart = 6, AntiCausalStart = 7;
static_assert(sizeof(VariableCoefficients) == 8 * sizeof(float));

void lanes16(const quint32* in, const int* idx, quint32* out, int n, const VariableCoefficients* table, float* buf)
{
    // Record offsets in floats; a sample whose sixteen indices repeat the last ones keeps their weights.
    auto offsetsAt = [&](int i) { return _mm512_slli_epi32(_mm512_loadu_si512(idx + ptrdiff_t(i) * 16), 3); };
    __m512 x[4], xp[4], y1[4], y2[4];
    __m512i offsets = offsetsAt(0);
    loadPixels(in, x);
    const __m512 causalStart = field(offsets, table, CausalStart);
    for (int ch = 0; ch < 4; ++ch) {
        xp[ch] = x[ch];
        y1[ch] = y2[ch] = _mm512_mul_ps(x[ch], causalStart);
    }
    __m512 a0 = field(offsets, table, A0), a1 = field(offsets, table, A1);
    __m512 b1 = field(offsets, table, B1), b2 = field(offsets, table, B2);
    for (int i = 0; i < n; ++i) {
        const __m512i o = offsetsAt(i);
        if (_mm512_cmpneq_epi32_mask(o, offsets)) {
            offsets = o;
            a0 = field(o, table, A0);
            a1 = field(o, table, A1);
            b1 = field(o, table, B1);
            b2 = field(o, table, B2);
        }
        loadPixels(in + ptrdiff_t(i) * 16, x);
        float* b = buf + ptrdiff_t(i) * 64;
        for (int ch = 0; ch < 4; ++ch) {
            __m512 y = _mm512_add_ps(_mm512_mul_ps(a0, x[ch]), _mm512_mul_ps(a1, xp[ch]));
            y = _mm512_sub_ps(y, _mm512_mul_ps(b1, y1[ch]));
            y = _mm512_sub_ps(y, _mm512_mul_ps(b2, y2[ch]));
            _mm512_storeu_ps(b + ch * 16, y);
            y2[ch] = y1[ch];
            y1[ch] = y;
            xp[ch] = x[ch];
        }
    }

    __m512 x1[4], x2[4];
    offsets = offsetsAt(n - 1);
    loadPixels(in + ptrdiff_t(n - 1) * 16, x);
    const __m512 antiCausalStart = field(offsets, table, AntiCausalStart);
    for (int ch = 0; ch < 4; ++ch) {
        x1[ch] = x2[ch] = x[ch];
        y1[ch] = y2[ch] = _mm512_mul_ps(x[ch], antiCausalStart);
    }
    __m512 a2 = field(offsets, table, A2), a3 = field(offsets, table, A3);
    b1 = field(offsets, table, B1);
    b2 = field(offsets, table, B2);
    for (int i = n - 1; i >= 0; --i) {
        const __m512i o = offsetsAt(i);
        if (_mm512_cmpneq_epi32_mask(o, offsets)) {
            offsets = o;
            a2 = field(o, table, A2);
            a3 = field(o, table, A3);
            b1 = field(o, table, B1);
            b2 = field(o, table, B2);
        }
        loadPixels(in + ptrdiff_t(i) * 16, x);
        const float* b = buf + ptrdiff_t(i) * 64;
        __m512 sum[4];
        for (int ch = 0; ch < 4; ++ch) {
            __m512 y = _mm512_add_ps(_mm512_mul_ps(a2, x1[ch]), _mm512_mul_ps(a3, x2[ch]));
            y = _mm512_sub_ps(y, _mm512_mul_ps(b1, y1[ch]));
            y = _mm512_sub_ps(y, _mm512_mul_ps(b2, y2[ch]));
            sum[ch] = _mm512_add_ps(_mm512_loadu_ps(b + ch * 16), y);
            y2[ch] = y1[ch];
            y1[ch] = y;
            x2[ch] = x1[ch];
            x1[ch] = x[ch];
        }
        storePixels(sum, out + ptrdiff_t(i) * 16);
    }
}

} // namespace

VariableLanes16 variableLanes16Avx512()
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw") ||
        !__builtin_cpu_supports("avx512dq") || !__builtin_cpu_supports("avx512vl"))
        return nullptr;
    return lanes16;
}
