// AVX-512 form of the displacement row: sixteen samples per iteration, the portable kernel's
// single-precision operations lane by lane in the same order (this file is compiled without
// contraction), the colour tables computed by their own formulas (checked entry by entry against the
// tables before use). Each sample's two horizontal neighbours are adjacent in the buffer, so a row's
// pair is read as one 64-bit element: four gathers of eight pairs serve sixteen samples where
// 32-bit gathers would take eight.

#include "effects/distort/DisplaceRows.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include "imaging/blocks/VectorTarget.h"
MORVANTA_VECTOR_TARGET_BEGIN("avx512f,avx512dq,avx512bw,avx512vl")
// GCC 12's gather and rounding intrinsics start from a self-initialised register.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include "effects/PremulLanesAvx512.h"
#include "imaging/blocks/EvenPixelsAvx512.h"
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

using namespace PremulLanes16;

// How many output rows ahead the source rows are hinted to the cache.
constexpr int kPrefetchRows = 4;
// A coordinate as the portable sampler takes it: NaN reads as 0, then clamped to +-1e8.
inline __m512 saneCoordinate(__m512 v)
{
    v = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(v, v, _CMP_ORD_Q), v);
    return _mm512_min_ps(_mm512_max_ps(v, _mm512_set1_ps(-1e8f)), _mm512_set1_ps(1e8f));
}

// The pixels at index and index + 1 of the lanes in ok: the left ones and the right ones.
inline void gatherPairs(const long long* bits, __m512i index, __mmask16 ok, __m512i& left, __m512i& right)
{
    const __m512i low = _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), __mmask8(ok),
                                                    _mm512_castsi512_si256(index), bits, 4);
    const __m512i high = _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), __mmask8(ok >> 8),
                                                     _mm512_extracti64x4_epi64(index, 1), bits, 4);
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    left = _mm512_permutex2var_epi32(low, even, high);
    right = _mm512_permutex2var_epi32(low, _mm512_add_epi32(even, _mm512_set1_epi32(1)), high);
}

void displaceRow(const DisplaceRow& row, quint32* out, unsigned char* fallback)
{
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i ff = _mm512_set1_epi32(0xff);
    const __m512 amount = _mm512_set1_ps(row.amount), unit = _mm512_set1_ps(kByteToUnit),
                 half = _mm512_set1_ps(0.5f);
    const __m512 y = _mm512_set1_ps(float(row.y));
    const __m512i w = _mm512_set1_epi32(row.w), lastX = _mm512_set1_epi32(row.w - 1),
                  lastY = _mm512_set1_epi32(row.h - 1), one = _mm512_set1_epi32(1);
    const __m512i sx = _mm512_set1_epi32(row.sx), sy = _mm512_set1_epi32(row.sy);
    const __m512i laneSteps = _mm512_mullo_epi32(lanes, _mm512_set1_epi32(row.step));
    const long long* bits = reinterpret_cast<const long long*>(row.bits);
    // The samples read at most |amount| / 2 rows away: the source rows that the rows a few output rows
    // further down will read first are hinted to the cache now (a hint never faults; rows and columns
    // outside the buffer are skipped).
    const float halfAmount = std::fabs(row.amount) * 0.5f;
    const int reach = halfAmount < 1e6f ? int(std::ceil(halfAmount)) : 0;
    const int firstAhead = row.y - row.sy + reach + kPrefetchRows * row.step;
    const char* base = reinterpret_cast<const char*>(row.bits);
    for (int i = 0; i < row.count; i += 16) {
        const int n = row.count - i < 16 ? row.count - i : 16;
        {
            const int c0 = std::max(row.x0 + i * row.step - row.sx, 0);
            const int c1 = std::min(row.x0 + (i + n - 1) * row.step - row.sx + 1, row.w - 1);
            for (int r = firstAhead; r < firstAhead + row.step; ++r) {
                if (r < 0 || r >= row.h || c0 > c1) continue;
                const qsizetype line = qsizetype(r) * row.w;
                const uintptr_t from = uintptr_t(base + 4 * (line + c0)) & ~uintptr_t(63);
                const uintptr_t to = uintptr_t(base + 4 * (line + c1));
                for (uintptr_t at = from; at <= to; at += 64)
                    _mm_prefetch(reinterpret_cast<const char*>(at), _MM_HINT_T0);
            }
        }
        const __mmask16 inside = __mmask16((1u << n) - 1u);
        const __m512i t = _mm512_maskz_loadu_epi32(inside, row.texels + i);
        const __m512 dx = _mm512_mul_ps(
            amount, _mm512_sub_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(t, 16), ff)), unit), half));
        const __m512 dy = _mm512_mul_ps(
            amount, _mm512_sub_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(t, 8), ff)), unit), half));
        const __m512i xi = _mm512_add_epi32(_mm512_set1_epi32(row.x0 + i * row.step), laneSteps);
        const __m512 X = saneCoordinate(_mm512_add_ps(_mm512_cvtepi32_ps(xi), dx));
        const __m512 Y = saneCoordinate(_mm512_add_ps(y, dy));
        const __m512 fx = _mm512_floor_ps(X), fy = _mm512_floor_ps(Y);
        const __m512i lx = _mm512_sub_epi32(_mm512_cvttps_epi32(fx), sx);
        const __m512i ly = _mm512_sub_epi32(_mm512_cvttps_epi32(fy), sy);
        // Inside: 0 <= lx < w - 1 and 0 <= ly < h - 1.
        const __mmask16 ok = _mm512_mask_cmpge_epi32_mask(inside, _mm512_or_si512(lx, ly), _mm512_setzero_si512()) &
                             _mm512_cmple_epi32_mask(_mm512_add_epi32(lx, one), lastX) &
                             _mm512_cmple_epi32_mask(_mm512_add_epi32(ly, one), lastY);
        __m512i result = _mm512_setzero_si512();
        if (ok) {
            const __m512i index = _mm512_maskz_add_epi32(ok, _mm512_mullo_epi32(ly, w), lx);
            __m512i p00, p10, p01, p11;
            gatherPairs(bits, index, ok, p00, p10);
            gatherPairs(bits, _mm512_add_epi32(index, w), ok, p01, p11);
            const __m512 u = _mm512_sub_ps(X, fx), v = _mm512_sub_ps(Y, fy);
            result = unpremultiply(lerp(lerp(premultiply(p00), premultiply(p10), u), lerp(premultiply(p01), premultiply(p11), u), v));
        }
        storeSteppedPixels(out + ptrdiff_t(i) * row.outStep, n, row.outStep, result);
        _mm_mask_storeu_epi8(fallback + i, inside, _mm_maskz_mov_epi8(__mmask16(inside & ~ok), _mm_set1_epi8(1)));
    }
}

} // namespace

DisplaceRowKernel avx512DisplaceRow()
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512dq") ||
        !__builtin_cpu_supports("avx512bw") || !__builtin_cpu_supports("avx512vl"))
        return nullptr;
    return PremulLanes::matchTables() ? &displaceRow : nullptr;
}

MORVANTA_VECTOR_TARGET_END

#else

DisplaceRowKernel avx512DisplaceRow()
{
    return nullptr;
}

#endif
