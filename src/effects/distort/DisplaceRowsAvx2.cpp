// AVX2 form of the displacement row: eight samples per iteration, the portable kernel's single-precision
// operations lane by lane in the same order (no fused multiply-adds: the target has none), the colour
// tables computed by their own formulas (checked entry by entry against the tables before use).

#include "effects/distort/DisplaceRows.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include "imaging/blocks/VectorTarget.h"
MORVANTA_VECTOR_TARGET_BEGIN("avx2")

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "effects/PremulLanesAvx2.h"

namespace {

using namespace PremulLanes8;

// How many output rows ahead the source rows are hinted to the cache.
constexpr int kPrefetchRows = 4;
// A coordinate as the portable sampler takes it: NaN reads as 0, then clamped to +-1e8.
inline __m256 saneCoordinate(__m256 v)
{
    v = _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q));
    return _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(-1e8f)), _mm256_set1_ps(1e8f));
}

void displaceRow(const DisplaceRow& row, quint32* out, unsigned char* fallback)
{
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i ff = _mm256_set1_epi32(0xff);
    const __m256 amount = _mm256_set1_ps(row.amount), unit = _mm256_set1_ps(kByteToUnit),
                 half = _mm256_set1_ps(0.5f);
    const __m256 y = _mm256_set1_ps(float(row.y));
    const __m256i w = _mm256_set1_epi32(row.w), lastX = _mm256_set1_epi32(row.w - 1),
                  lastY = _mm256_set1_epi32(row.h - 1);
    const __m256i sx = _mm256_set1_epi32(row.sx), sy = _mm256_set1_epi32(row.sy);
    const int* bits = reinterpret_cast<const int*>(row.bits);
    // The samples read at most |amount| / 2 rows away: the source rows that the rows a few output rows
    // further down will read first are hinted to the cache now (a hint never faults; rows and columns
    // outside the buffer are skipped).
    const float halfAmount = std::fabs(row.amount) * 0.5f;
    const int reach = halfAmount < 1e6f ? int(std::ceil(halfAmount)) : 0;
    const int firstAhead = row.y - row.sy + reach + kPrefetchRows * row.step;
    const char* base = reinterpret_cast<const char*>(row.bits);
    for (int i = 0; i < row.count; i += 8) {
        const int n = row.count - i < 8 ? row.count - i : 8;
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
        const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(n), lanes);
        const __m256i t = _mm256_maskload_epi32(reinterpret_cast<const int*>(row.texels + i), inside);
        const __m256 dx = _mm256_mul_ps(
            amount, _mm256_sub_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(t, 16), ff)), unit), half));
        const __m256 dy = _mm256_mul_ps(
            amount, _mm256_sub_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(t, 8), ff)), unit), half));
        const __m256i xi = _mm256_add_epi32(_mm256_set1_epi32(row.x0 + i * row.step),
                                            _mm256_mullo_epi32(lanes, _mm256_set1_epi32(row.step)));
        const __m256 X = saneCoordinate(_mm256_add_ps(_mm256_cvtepi32_ps(xi), dx));
        const __m256 Y = saneCoordinate(_mm256_add_ps(y, dy));
        const __m256 fx = _mm256_floor_ps(X), fy = _mm256_floor_ps(Y);
        const __m256i lx = _mm256_sub_epi32(_mm256_cvttps_epi32(fx), sx);
        const __m256i ly = _mm256_sub_epi32(_mm256_cvttps_epi32(fy), sy);
        // Inside: 0 <= lx < w - 1 and 0 <= ly < h - 1.
        const __m256i neg = _mm256_or_si256(lx, ly);
        const __m256i beyond = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_add_epi32(lx, _mm256_set1_epi32(1)), lastX),
                                               _mm256_cmpgt_epi32(_mm256_add_epi32(ly, _mm256_set1_epi32(1)), lastY));
        const __m256i outside = _mm256_and_si256(_mm256_or_si256(beyond, _mm256_srai_epi32(neg, 31)), inside);
        const unsigned outsideBits = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(outside)));
        const __m256i ok = _mm256_andnot_si256(outside, inside);
        __m256i result = _mm256_setzero_si256();
        if (!_mm256_testz_si256(ok, ok)) {
            const __m256i index = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_and_si256(ly, ok), w), _mm256_and_si256(lx, ok));
            const __m256i p00 = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), bits, index, ok, 4);
            const __m256i p10 =
                _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), bits + 1, index, ok, 4);
            const __m256i p01 = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), bits, _mm256_add_epi32(index, w), ok, 4);
            const __m256i p11 =
                _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), bits + 1, _mm256_add_epi32(index, w), ok, 4);
            const __m256 u = _mm256_sub_ps(X, fx), v = _mm256_sub_ps(Y, fy);
            result = unpremultiply(lerp(lerp(premultiply(p00), premultiply(p10), u), lerp(premultiply(p01), premultiply(p11), u), v));
        }
        alignas(32) quint32 lanesOut[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanesOut), result);
        for (int k = 0; k < n; ++k) {
            out[ptrdiff_t(i + k) * row.outStep] = lanesOut[k];
            fallback[i + k] = (outsideBits >> k) & 1u;
        }
    }
}

} // namespace

MORVANTA_VECTOR_TARGET_END

DisplaceRowKernel avx2DisplaceRow()
{
    if (!__builtin_cpu_supports("avx2")) return nullptr;
    return PremulLanes::matchTables() ? &displaceRow : nullptr;
}

#else

DisplaceRowKernel avx2DisplaceRow()
{
    return nullptr;
}

#endif
