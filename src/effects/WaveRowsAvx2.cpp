// AVX2 form of the wave row: eight samples per iteration, the portable kernel's single-precision
// operations lane by lane in the same order (this file is compiled without contraction; the target has
// no fused multiply-adds either), the colour tables computed by their own formulas (checked entry by
// entry against the tables before use).

#include "effects/WaveRows.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include "imaging/blocks/VectorTarget.h"
MORVANTA_VECTOR_TARGET_BEGIN("avx2")

#include "effects/PremulLanesAvx2.h"
#include <immintrin.h>

namespace {

using namespace PremulLanes8;

// SimplexNoise::sample at eight finite points, the scalar's operations lane by lane.
inline __m256 simplexSample8(const SimplexNoise& noise, __m256 x, __m256 y)
{
    const __m256 skew = _mm256_set1_ps(noise.skew), unskew = _mm256_set1_ps(noise.unskew);
    const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
    // Holding both coordinates at ±1e8 keeps the floors below well inside the int range of the
    // truncating conversion, which saturates to a wrong value past about 2.1e9.
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-1e8f)), _mm256_set1_ps(1e8f));
    y = _mm256_min_ps(_mm256_max_ps(y, _mm256_set1_ps(-1e8f)), _mm256_set1_ps(1e8f));
    // Skewing (x + y) by skew and flooring picks the simplex cell (i, j); x0, y0 below are the
    // point's offset from that cell's first corner in unskewed space.
    const __m256 s = _mm256_mul_ps(_mm256_add_ps(x, y), skew);
    const __m256i i = _mm256_cvttps_epi32(_mm256_floor_ps(_mm256_add_ps(x, s)));
    const __m256i j = _mm256_cvttps_epi32(_mm256_floor_ps(_mm256_add_ps(y, s)));
    const __m256 fi = _mm256_cvtepi32_ps(i), fj = _mm256_cvtepi32_ps(j);
    const __m256 t = _mm256_mul_ps(_mm256_add_ps(fi, fj), unskew);
    const __m256 x0 = _mm256_sub_ps(x, _mm256_sub_ps(fi, t));
    const __m256 y0 = _mm256_sub_ps(y, _mm256_sub_ps(fj, t));
    // The compare mask is all ones or all zeros per lane, so ANDing it with 1.0f or 1 gives the
    // middle corner's step (1, 0) when x0 > y0 and (0, 1) otherwise, as floats for the offsets and
    // as ints for the hash.
    const __m256 upper = _mm256_cmp_ps(x0, y0, _CMP_GT_OQ); // x0 > y0: (i1, j1) = (1, 0)
    const __m256 fi1 = _mm256_and_ps(upper, one);
    const __m256 fj1 = _mm256_andnot_ps(upper, one);
    const __m256i i1 = _mm256_and_si256(_mm256_castps_si256(upper), _mm256_set1_epi32(1));
    const __m256i j1 = _mm256_andnot_si256(_mm256_castps_si256(upper), _mm256_set1_epi32(1));
    const __m256 x1 = _mm256_add_ps(_mm256_sub_ps(x0, fi1), unskew);
    const __m256 y1 = _mm256_add_ps(_mm256_sub_ps(y0, fj1), unskew);
    // The third corner is (1, 1) away: x0 - 1 + 2 unskew, folded into one constant per call.
    const __m256 last = _mm256_set1_ps(2.0f * noise.unskew - 1.0f);
    const __m256 x2 = _mm256_add_ps(x0, last);
    const __m256 y2 = _mm256_add_ps(y0, last);
    const __m256i mask = _mm256_set1_epi32(255);
    // Only the low eight bits of the cell take part in the hash, so cells 256 apart share
    // gradients.
    const __m256i ii = _mm256_and_si256(i, mask), jj = _mm256_and_si256(j, mask);
    const int* perm = noise.perm.data();
    const __m256i p0 = _mm256_i32gather_epi32(perm, jj, 4);
    const __m256i p1 = _mm256_i32gather_epi32(perm, _mm256_add_epi32(jj, j1), 4);
    const __m256i p2 = _mm256_i32gather_epi32(perm, _mm256_add_epi32(jj, _mm256_set1_epi32(1)), 4);
    const __m256i fifteen = _mm256_set1_epi32(15);
    // Each corner's gradient index is perm[ii + i-step + perm[jj + j-step]] & 15, the same
    // two-level lookup for all three corners.
    const __m256i g0 = _mm256_and_si256(_mm256_i32gather_epi32(perm, _mm256_add_epi32(ii, p0), 4), fifteen);
    const __m256i g1 =
        _mm256_and_si256(_mm256_i32gather_epi32(perm, _mm256_add_epi32(_mm256_add_epi32(ii, i1), p1), 4), fifteen);
    const __m256i g2 = _mm256_and_si256(
        _mm256_i32gather_epi32(perm, _mm256_add_epi32(_mm256_add_epi32(ii, _mm256_set1_epi32(1)), p2), 4), fifteen);
    const __m256 half = _mm256_set1_ps(0.5f);
    // A corner adds r^4 times the gradient's dot product with its offset, where r = 0.5 - cx² -
    // cy² held at 0, so corners farther than sqrt(0.5) add nothing.
    auto corner = [&](__m256 cx, __m256 cy, __m256i g) {
        __m256 r = _mm256_sub_ps(_mm256_sub_ps(half, _mm256_mul_ps(cx, cx)), _mm256_mul_ps(cy, cy));
        r = _mm256_max_ps(r, zero);
        const __m256 r2 = _mm256_mul_ps(r, r);
        const __m256 dot = _mm256_add_ps(_mm256_mul_ps(_mm256_i32gather_ps(simplexGradientX.data(), g, 4), cx),
                                         _mm256_mul_ps(_mm256_i32gather_ps(simplexGradientY.data(), g, 4), cy));
        return _mm256_mul_ps(_mm256_mul_ps(r2, r2), dot);
    };
    const __m256 c0 = corner(x0, y0, g0);
    const __m256 c1 = corner(x1, y1, g1);
    const __m256 c2 = corner(x2, y2, g2);
    // Float addition is not associative, so the order c2 + c0 + c1 is part of matching the scalar
    // result bit for bit.
    return _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(c2, c0), c1), _mm256_set1_ps(90.0f));
}

// Each group of eight samples gets its columns, its noise, a displaced row, a bounds test, two
// masked gathers (rows floor(Y) and floor(Y) + 1 of the same column) and a blend along y;
// in-bounds lanes are written, and the rest are flagged for the caller.
void waveRow(const WaveRow& row, quint32* out, unsigned char* fallback)
{
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 frequency = _mm256_set1_ps(row.frequency), amplitude = _mm256_set1_ps(row.amplitude);
    const float yf = float(row.y);
    // The noise's second coordinate, y variation / frequency, is the row's.
    const __m256 ny = _mm256_set1_ps(yf * row.variation / row.frequency);
    const __m256 y = _mm256_set1_ps(yf);
    // Reading row ly + 1 as well needs ly < h - 1, hence lastY.
    const __m256i w = _mm256_set1_epi32(row.w), lastY = _mm256_set1_epi32(row.h - 1);
    const __m256i sy = _mm256_set1_epi32(row.sy), minusOne = _mm256_set1_epi32(-1);
    const int* bits = reinterpret_cast<const int*>(row.bits);
    const uintptr_t rowBytes = 4u * uintptr_t(unsigned(row.w));
    // Unsigned arithmetic: the hinted address may lie past the buffer, but a prefetch does not
    // fault.
    const uintptr_t ahead = uintptr_t(row.bits) + uintptr_t(unsigned(row.prefetchRows)) * rowBytes;
    for (int i = 0; i < row.count; i += 8) {
        // With count 20 the groups hold 8, 8 and 4 samples; in the last, inside is set only in
        // lanes 0 to 3.
        const int n = row.count - i < 8 ? row.count - i : 8;
        const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(n), lanes);
        // Lane k's column is x0 + (i + k) step; with x0 10, step 2 and i 8, lane 3 reads column
        // 32.
        const __m256i xi = _mm256_add_epi32(_mm256_set1_epi32(row.x0 + i * row.step),
                                            _mm256_mullo_epi32(lanes, _mm256_set1_epi32(row.step)));
        const __m256 X = _mm256_cvtepi32_ps(xi);
        const __m256 noise = simplexSample8(*row.noise, _mm256_div_ps(X, frequency), ny);
        __m256 Y = _mm256_add_ps(y, _mm256_mul_ps(noise, amplitude));
        Y = _mm256_min_ps(_mm256_max_ps(Y, _mm256_set1_ps(-1e8f)), _mm256_set1_ps(1e8f));
        const __m256 fy = _mm256_floor_ps(Y);
        const __m256i lx = _mm256_sub_epi32(xi, _mm256_set1_epi32(row.sx));
        // fy is already whole, so truncation here equals the floor.
        const __m256i ly = _mm256_sub_epi32(_mm256_cvttps_epi32(fy), sy);
        // Inside: 0 <= lx < w and 0 <= ly < h - 1.
        const __m256i good = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpgt_epi32(lx, minusOne), _mm256_cmpgt_epi32(w, lx)),
            _mm256_and_si256(_mm256_cmpgt_epi32(ly, minusOne), _mm256_cmpgt_epi32(lastY, ly)));
        // Masking with inside keeps lanes past count out of the gathers and out of okBits.
        const __m256i ok = _mm256_and_si256(good, inside);
        const unsigned okBits = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(ok)));
        __m256i result = _mm256_setzero_si256();
        if (okBits) {
            // Lanes that fail the test get index 0, so the prefetch addresses below stay near the
            // buffer.
            const __m256i index = _mm256_and_si256(_mm256_add_epi32(_mm256_mullo_epi32(ly, w), lx), ok);
            alignas(32) unsigned lane[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(lane), index);
            // Lanes 0 and 7 stand in for the group; each gets hints for its row and the row below.
            for (int k : {0, 7}) {
                const uintptr_t at = ahead + 4u * uintptr_t(lane[k]);
                _mm_prefetch(reinterpret_cast<const char*>(at), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(at + rowBytes), _MM_HINT_T0);
            }
            // A masked gather leaves 0 in failed lanes and does not read memory for them.
            const __m256i p0 = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), bits, index, ok, 4);
            const __m256i p1 =
                _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), bits, _mm256_add_epi32(index, w), ok, 4);
            // The sample lies on a whole column: only the bilinear's step along y remains.
            const Premul a = premultiply(p0), b = premultiply(p1);
            const __m256 t = _mm256_sub_ps(Y, fy);
            const __m256 u = _mm256_sub_ps(_mm256_set1_ps(1.0f), t);
            result = unpremultiply({lerp1(a.b, b.b, t, u), lerp1(a.g, b.g, t, u), lerp1(a.r, b.r, t, u),
                                    lerp1(a.a, b.a, t, u)});
        }
        // Only the first n lanes are copied out; ok lanes get fallback 0 and the others get 1.
        alignas(32) quint32 lanesOut[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanesOut), result);
        for (int k = 0; k < n; ++k) {
            out[ptrdiff_t(i + k) * row.outStep] = lanesOut[k];
            fallback[i + k] = (okBits >> k & 1u) ? 0 : 1;
        }
    }
}

} // namespace

WaveRowKernel avx2WaveRow()
{
    // Null also comes back when PremulLanes::matchTables rejects the lane formulas, so the caller
    // falls back to the portable kernel.
    if (!__builtin_cpu_supports("avx2")) return nullptr;
    return PremulLanes::matchTables() ? &waveRow : nullptr;
}

MORVANTA_VECTOR_TARGET_END

#else

WaveRowKernel avx2WaveRow()
{
    // Builds other than GCC on x86-64 have no AVX2 kernel.
    return nullptr;
}

#endif
