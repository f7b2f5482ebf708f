// AVX-512 form of the wave row: sixteen samples per iteration, the portable kernel's single-precision
// operations lane by lane in the same order (this file is compiled without contraction), the colour
// tables computed by their own formulas (checked entry by entry against the tables before use).

#include "effects/WaveRows.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include "imaging/blocks/VectorTarget.h"
MORVANTA_VECTOR_TARGET_BEGIN("avx512f,avx512dq")
// GCC 12's gather and rounding intrinsics start from a self-initialised register.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include "effects/SimplexNoiseAvx512.h"

#include "effects/PremulLanesAvx512.h"
#include "imaging/blocks/EvenPixelsAvx512.h"
#include <immintrin.h>

namespace {

using namespace PremulLanes16;

void waveRow(const WaveRow& row, quint32* out, unsigned char* fallback)
{
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512 gx = _mm512_loadu_ps(simplexGradientX.data());
    const __m512 gy = _mm512_loadu_ps(simplexGradientY.data());
    const __m512 frequency = _mm512_set1_ps(row.frequency), amplitude = _mm512_set1_ps(row.amplitude);
    const float yf = float(row.y);
    // The noise's second coordinate, y variation / frequency, is the row's.
    const __m512 ny = _mm512_set1_ps(yf * row.variation / row.frequency);
    const __m512 y = _mm512_set1_ps(yf);
    const __m512i w = _mm512_set1_epi32(row.w), lastY = _mm512_set1_epi32(row.h - 1);
    const __m512i sy = _mm512_set1_epi32(row.sy);
    const int* bits = reinterpret_cast<const int*>(row.bits);
    for (int i = 0; i < row.count; i += 16) {
        const int n = row.count - i < 16 ? row.count - i : 16;
        const __mmask16 inside = __mmask16((1u << n) - 1u);
        const __m512i xi = _mm512_add_epi32(_mm512_set1_epi32(row.x0 + i * row.step),
                                            _mm512_mullo_epi32(lanes, _mm512_set1_epi32(row.step)));
        const __m512 X = _mm512_cvtepi32_ps(xi);
        const __m512 noise = simplexSample16(*row.noise, _mm512_div_ps(X, frequency), ny, gx, gy);
        // The displaced row: finite here, held at +-1e8 like the sampler's coordinates.
        __m512 Y = _mm512_add_ps(y, _mm512_mul_ps(noise, amplitude));
        Y = _mm512_min_ps(_mm512_max_ps(Y, _mm512_set1_ps(-1e8f)), _mm512_set1_ps(1e8f));
        const __m512 fy = _mm512_roundscale_ps(Y, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m512i lx = _mm512_sub_epi32(xi, _mm512_set1_epi32(row.sx));
        const __m512i ly = _mm512_sub_epi32(_mm512_cvttps_epi32(fy), sy);
        // Inside: 0 <= lx < w and 0 <= ly < h - 1.
        const __mmask16 ok = _mm512_mask_cmpge_epi32_mask(inside, lx, _mm512_setzero_si512()) &
                             _mm512_cmplt_epi32_mask(lx, w) & _mm512_cmpge_epi32_mask(ly, _mm512_setzero_si512()) &
                             _mm512_cmplt_epi32_mask(ly, lastY);
        __m512i result = _mm512_setzero_si512();
        if (ok) {
            const __m512i index = _mm512_maskz_add_epi32(ok, _mm512_mullo_epi32(ly, w), lx);
            // The rows a few output rows further down read about the same columns a few source rows
            // lower: ask for them now (a hint; it never faults).
            alignas(64) unsigned lane[16];
            _mm512_store_si512(lane, index);
            const uintptr_t rowBytes = 4u * uintptr_t(unsigned(row.w));
            const uintptr_t ahead = uintptr_t(row.bits) + uintptr_t(unsigned(row.prefetchRows)) * rowBytes;
            for (int k : {0, 8, 15}) {
                const uintptr_t at = ahead + 4u * uintptr_t(lane[k]);
                _mm_prefetch(reinterpret_cast<const char*>(at), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(at + rowBytes), _MM_HINT_T0);
            }
            const __m512i p0 = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), ok, index, bits, 4);
            const __m512i p1 =
                _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), ok, _mm512_add_epi32(index, w), bits, 4);
            // The sample lies on a whole column: the bilinear's step along x keeps the left pixels as
            // they are (p 1 + q 0 is p), so only the step along y remains.
            const Premul a = premultiply(p0), b = premultiply(p1);
            const __m512 t = _mm512_sub_ps(Y, fy);
            const __m512 u = _mm512_sub_ps(_mm512_set1_ps(1.0f), t);
            result = unpremultiply({lerp1(a.b, b.b, t, u), lerp1(a.g, b.g, t, u), lerp1(a.r, b.r, t, u),
                                    lerp1(a.a, b.a, t, u)});
        }
        storeSteppedPixels(out + ptrdiff_t(i) * row.outStep, n, row.outStep, result);
        const unsigned missing = unsigned(inside & ~ok);
        for (int k = 0; k < n; ++k)
            fallback[i + k] = (missing >> k) & 1u;
    }
}

} // namespace

WaveRowKernel avx512WaveRow()
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512dq")) return nullptr;
    return PremulLanes::matchTables() ? &waveRow : nullptr;
}

MORVANTA_VECTOR_TARGET_END

#else

WaveRowKernel avx512WaveRow()
{
    return nullptr;
}

#endif
