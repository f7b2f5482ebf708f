/*
 * Computes the colour distance of ColourDistance.h for a row of 0xAARRGGBB pixels against one
 * reference: as clamped 16-bit distances, as one 0/1 byte per pixel, or as a 64-bit word of match
 * bits. The distance and match-byte kernels are plain loops that the compiler clones for AVX2 and
 * for the default target. matchBits picks its own AVX-512, AVX2 or scalar path from the processor
 * and from g_vectorKernels, which setVectorWidth and restoreVectorKernels set. samplePixels
 * gathers the row these functions read, pointing into the surface itself when the pixels lie there
 * side by side.
 */
#include "imaging/fill/DistanceRow.h"

// GCC 12's AVX-512 headers start some broadcasts from a deliberately undefined register.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// The same integers as ColourDistanceRef::distance and lumaDistance, with the reference's terms
// passed one by one. A distance can reach 28 bits, so each is cut to 0xfffe before it is stored;
// the stored value is never 0xffff.
__attribute__((target_clones("avx2", "default"))) void distanceKernel(const quint32* px, int n, int ry4, int ry8,
                                                                      int ru, int rv, int ra, bool lumaOnly,
                                                                      std::uint16_t* out)
{
    if (lumaOnly) {
        for (int i = 0; i < n; ++i) {
            const quint32 c = px[i];
            const int r = int((c >> 16) & 0xff), g = int((c >> 8) & 0xff), b = int(c & 0xff);
            const int dy = ry8 - ((77 * r + 150 * g + 29 * b + 128) >> 8);
            const int da = ra - int(c >> 24);
            out[i] = std::uint16_t(std::min((((dy * dy) >> 1) + 6 * da * da) >> 4, 0xfffe));
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        const quint32 c = px[i];
        const int r = int((c >> 16) & 0xff), g = int((c >> 8) & 0xff), b = int(c & 0xff);
        const int dy = ry4 - ((77 * r + 150 * g + 29 * b + 128) >> 6);
        const int du = ru - ((512 * b - 172 * r - 340 * g) >> 8);
        const int dv = rv - ((512 * r - 429 * g - 83 * b) >> 8);
        const int da = ra - int(c >> 24);
        out[i] = std::uint16_t(std::min((((dy * dy + 2 * (du * du + dv * dv)) >> 1) + 6 * da * da) >> 4, 0xfffe));
    }
}

// out[i] is 1 when pixel i's distance is at most limit, else 0; nothing is clamped first, so any
// int limit compares with the full distance.
__attribute__((target_clones("avx2", "default"))) void matchKernel(const quint32* px, int n, int ry4, int ry8, int ru,
                                                                   int rv, int ra, int limit, bool lumaOnly,
                                                                   std::uint8_t* out)
{
    if (lumaOnly) {
        for (int i = 0; i < n; ++i) {
            const quint32 c = px[i];
            const int r = int((c >> 16) & 0xff), g = int((c >> 8) & 0xff), b = int(c & 0xff);
            const int dy = ry8 - ((77 * r + 150 * g + 29 * b + 128) >> 8);
            const int da = ra - int(c >> 24);
            out[i] = std::uint8_t(((((dy * dy) >> 1) + 6 * da * da) >> 4) <= limit);
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        const quint32 c = px[i];
        const int r = int((c >> 16) & 0xff), g = int((c >> 8) & 0xff), b = int(c & 0xff);
        const int dy = ry4 - ((77 * r + 150 * g + 29 * b + 128) >> 6);
        const int du = ru - ((512 * b - 172 * r - 340 * g) >> 8);
        const int dv = rv - ((512 * r - 429 * g - 83 * b) >> 8);
        const int da = ra - int(c >> 24);
        out[i] = std::uint8_t(((((dy * dy + 2 * (du * du + dv * dv)) >> 1) + 6 * da * da) >> 4) <= limit);
    }
}

// The match bits of 8 pixels with 256-bit integer lanes, the same integers as matchKernel. Each
// pixel's even bytes (blue, red) and odd bytes (green, alpha) as 16-bit pairs, so the luma and colour
// differences come from pairwise multiply-adds; the squared sum comes from one multiply-add of
// (dy, du) against (dy, 2 du) and one of (dv, da) against (2 dv, 12 da):
//   ((dy^2 + 2 du^2 + 2 dv^2) >> 1) + 6 da^2) >> 4 == (dy^2 + 2 du^2 + 2 dv^2 + 12 da^2) >> 5,
// as 12 da^2 is even; all terms fit 16 bits and the sums 32.
struct MatchLanes
{
    // Coefficient pairs for the 16-bit (blue, red) and (green, alpha) halves of each lane; the
    // alpha coefficients are 0, so the odd products give green alone.
    __m256i yEven, yOdd, uEven, uOdd, vEven, vOdd;
    // refY holds the reference's y8 in luma-only mode and y4 otherwise, as matchBitsAvx2 fills it.
    __m256i refY, refU, refV, refA, limit;
};

// Bit j of the result is set when pixel j of the eight matches; the upper 24 bits are always 0.
__attribute__((target("avx2"))) inline std::uint32_t matchEight(const quint32* px, const MatchLanes& k, bool lumaOnly)
{
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px));
    // Keeps bytes 0 and 2 of each pixel as two 16-bit values, so one pairwise multiply-add gives
    // 29 B + 77 R.
    const __m256i low16 = _mm256_set1_epi32(0x00ff00ff);
    const __m256i even = _mm256_and_si256(p, low16);                       // blue, red
    const __m256i odd = _mm256_and_si256(_mm256_srli_epi32(p, 8), low16);  // green, alpha
    const __m256i a = _mm256_srli_epi32(p, 24);
    const __m256i lumaSum = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(even, k.yEven), _mm256_madd_epi16(odd, k.yOdd)),
                                             _mm256_set1_epi32(128));
    const __m256i da = _mm256_sub_epi32(k.refA, a);
    const __m256i lowHalf = _mm256_set1_epi32(0xffff);
    __m256i sum;
    if (lumaOnly) {
        const __m256i dy = _mm256_sub_epi32(k.refY, _mm256_srai_epi32(lumaSum, 8));
        // dy stays within about ±1022, so its low 16 bits hold it exactly, and 12 da is at most
        // 3060 in size; the multiply-add then gives dy^2 + 12 da^2 in each lane.
        const __m256i t = _mm256_or_si256(_mm256_and_si256(dy, lowHalf), _mm256_slli_epi32(da, 16));
        const __m256i t2 = _mm256_or_si256(_mm256_and_si256(dy, lowHalf), _mm256_slli_epi32(_mm256_mullo_epi16(da, _mm256_set1_epi32(12)), 16));
        sum = _mm256_madd_epi16(t, t2);
    } else {
        const __m256i dy = _mm256_sub_epi32(k.refY, _mm256_srai_epi32(lumaSum, 6));
        const __m256i u = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(even, k.uEven), _mm256_madd_epi16(odd, k.uOdd)), 8);
        const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(even, k.vEven), _mm256_madd_epi16(odd, k.vOdd)), 8);
        const __m256i du = _mm256_sub_epi32(k.refU, u), dv = _mm256_sub_epi32(k.refV, v);
        const __m256i dyLow = _mm256_and_si256(dy, lowHalf);
        const __m256i t1 = _mm256_or_si256(dyLow, _mm256_slli_epi32(du, 16));
        // Shifting du by 17 rather than 16 places 2 du in the high half; du stays within about
        // ±1020, so 2 du still fits 16 bits.
        const __m256i t1b = _mm256_or_si256(dyLow, _mm256_slli_epi32(du, 17));
        const __m256i t2 = _mm256_or_si256(_mm256_and_si256(dv, lowHalf), _mm256_slli_epi32(da, 16));
        // dv is doubled before it is masked, so the low half carries 2 dv for the dv * 2 dv
        // product.
        const __m256i t2b = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi32(dv, 1), lowHalf),
                                            _mm256_slli_epi32(_mm256_mullo_epi16(da, _mm256_set1_epi32(12)), 16));
        sum = _mm256_add_epi32(_mm256_madd_epi16(t1, t1b), _mm256_madd_epi16(t2, t2b));
    }
    const __m256i d = _mm256_srai_epi32(sum, 5);
    // The compare marks lanes over the limit; movemask takes each lane's sign bit, and the
    // inversion turns them into match bits.
    const __m256i over = _mm256_cmpgt_epi32(d, k.limit);
    return ~std::uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(over))) & 0xffu;
}

// Two 16-bit coefficients as one 32-bit lane, low first.
constexpr int pairOf(int lo, int hi)
{
    // Negative coefficients become their 16-bit two's complement: pairOf(512, -172) is 0xff540200.
    return int((quint32(quint16(hi)) << 16) | quint16(lo));
}

// Pixel i's match goes to bit i. For n = 13, the loop makes bits 0 to 7, and the tail's five
// pixels are masked with 0x1f and shifted up by 8.
__attribute__((target("avx2"))) std::uint64_t matchBitsAvx2(const quint32* px, int n, const ColourDistanceRef& ref,
                                                            int limit, bool lumaOnly)
{
    MatchLanes k;
    // 16-bit pairs: (blue, red) and (green, alpha) coefficients, low half first.
    k.yEven = _mm256_set1_epi32(pairOf(29, 77));
    k.yOdd = _mm256_set1_epi32(pairOf(150, 0));
    k.uEven = _mm256_set1_epi32(pairOf(512, -172));
    k.uOdd = _mm256_set1_epi32(pairOf(-340, 0));
    k.vEven = _mm256_set1_epi32(pairOf(-83, 512));
    k.vOdd = _mm256_set1_epi32(pairOf(-429, 0));
    k.refY = _mm256_set1_epi32(lumaOnly ? ref.y8 : ref.y4);
    k.refU = _mm256_set1_epi32(ref.u);
    k.refV = _mm256_set1_epi32(ref.v);
    k.refA = _mm256_set1_epi32(ref.a);
    k.limit = _mm256_set1_epi32(limit);
    std::uint64_t bits = 0;
    int i = 0;
    for (; i + 8 <= n; i += 8)
        bits |= std::uint64_t(matchEight(px + i, k, lumaOnly)) << i;
    if (i < n) {
        // The tail is read through a zeroed copy so that the 256-bit load never goes past px + n;
        // the padding's bits are masked off.
        quint32 tail[8] = {};
        std::memcpy(tail, px + i, std::size_t(n - i) * sizeof(quint32));
        bits |= std::uint64_t(matchEight(tail, k, lumaOnly) & ((1u << (n - i)) - 1u)) << i;
    }
    return bits;
}

// The same match bits as matchEight with 512-bit lanes: 16 pixels a step, the comparison straight
// into a mask register. Four steps make a word; a short word reads its pixels through a zeroed copy.
__attribute__((target("avx512f,avx512bw"))) std::uint64_t matchBitsAvx512(const quint32* px, int n,
                                                                        const ColourDistanceRef& ref, int limit,
                                                                        bool lumaOnly)
{
    const __m512i low16 = _mm512_set1_epi32(0x00ff00ff);
    const __m512i lowHalf = _mm512_set1_epi32(0xffff);
    const __m512i yEven = _mm512_set1_epi32(pairOf(29, 77)), yOdd = _mm512_set1_epi32(pairOf(150, 0));
    const __m512i uEven = _mm512_set1_epi32(pairOf(512, -172)), uOdd = _mm512_set1_epi32(pairOf(-340, 0));
    const __m512i vEven = _mm512_set1_epi32(pairOf(-83, 512)), vOdd = _mm512_set1_epi32(pairOf(-429, 0));
    const __m512i refY = _mm512_set1_epi32(lumaOnly ? ref.y8 : ref.y4);
    const __m512i refU = _mm512_set1_epi32(ref.u), refV = _mm512_set1_epi32(ref.v), refA = _mm512_set1_epi32(ref.a);
    const __m512i lim = _mm512_set1_epi32(limit), round = _mm512_set1_epi32(128), twelve = _mm512_set1_epi32(12);
    // Each step loads 16 pixels, so a word shorter than 64 pixels is copied into this zero-padded
    // buffer first; for n = 0 nothing is copied and every pixel read is padding.
    quint32 tail[64];
    if (n < 64) {
        std::memcpy(tail, px, std::size_t(n) * sizeof(quint32));
        std::memset(tail + n, 0, std::size_t(64 - n) * sizeof(quint32));
        px = tail;
    }
    std::uint64_t bits = 0;
    for (int i = 0; i < 64; i += 16) {
        const __m512i p = _mm512_loadu_si512(px + i);
        const __m512i even = _mm512_and_si512(p, low16);                      // blue, red
        const __m512i odd = _mm512_and_si512(_mm512_srli_epi32(p, 8), low16); // green, alpha
        const __m512i lumaSum =
            _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(even, yEven), _mm512_madd_epi16(odd, yOdd)), round);
        const __m512i da = _mm512_sub_epi32(refA, _mm512_srli_epi32(p, 24));
        const __m512i da12 = _mm512_slli_epi32(_mm512_mullo_epi16(da, twelve), 16);
        __m512i sum;
        if (lumaOnly) {
            const __m512i dy = _mm512_and_si512(_mm512_sub_epi32(refY, _mm512_srai_epi32(lumaSum, 8)), lowHalf);
            sum = _mm512_madd_epi16(_mm512_or_si512(dy, _mm512_slli_epi32(da, 16)), _mm512_or_si512(dy, da12));
        } else {
            const __m512i dy = _mm512_and_si512(_mm512_sub_epi32(refY, _mm512_srai_epi32(lumaSum, 6)), lowHalf);
            const __m512i u =
                _mm512_srai_epi32(_mm512_add_epi32(_mm512_madd_epi16(even, uEven), _mm512_madd_epi16(odd, uOdd)), 8);
            const __m512i v =
                _mm512_srai_epi32(_mm512_add_epi32(_mm512_madd_epi16(even, vEven), _mm512_madd_epi16(odd, vOdd)), 8);
            const __m512i du = _mm512_sub_epi32(refU, u), dv = _mm512_sub_epi32(refV, v);
            const __m512i t1 = _mm512_or_si512(dy, _mm512_slli_epi32(du, 16));
            const __m512i t1b = _mm512_or_si512(dy, _mm512_slli_epi32(du, 17));
            const __m512i t2 = _mm512_or_si512(_mm512_and_si512(dv, lowHalf), _mm512_slli_epi32(da, 16));
            const __m512i t2b = _mm512_or_si512(_mm512_and_si512(_mm512_slli_epi32(dv, 1), lowHalf), da12);
            sum = _mm512_add_epi32(_mm512_madd_epi16(t1, t1b), _mm512_madd_epi16(t2, t2b));
        }
        // The less-or-equal compare yields the match bits directly, 16 per step, placed at bit i.
        bits |= std::uint64_t(_mm512_cmple_epi32_mask(_mm512_srai_epi32(sum, 5), lim)) << i;
    }
    // The padding pixels may match, so their bits are cleared; for n = 0 the mask is 0 and the
    // result is 0.
    return n < 64 ? bits & ((std::uint64_t(1) << n) - 1) : bits;
}

std::atomic<int> g_vectorKernels{-1}; // -1: as the processor allows, else the widest lanes allowed (0, 256, 512)

bool hasAvx512()
{
    // The function-local static runs the processor check once, on first use.
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return has;
}

bool useAvx2()
{
    const int forced = g_vectorKernels.load(std::memory_order_relaxed);
    static const bool avx2 = __builtin_cpu_supports("avx2");
    // Any forced width of 256 or more allows AVX2 where the processor has it; 0 or any other value
    // below 256 leaves only the scalar path. useAvx512 is asked first, so 512 reaches AVX2 only on
    // a processor without AVX-512.
    return forced < 0 ? avx2 : (forced >= 256 && avx2);
}

bool useAvx512()
{
    const int forced = g_vectorKernels.load(std::memory_order_relaxed);
    return (forced < 0 || forced >= 512) && hasAvx512();
}

} // namespace

namespace DistanceRow {

// The width is stored even when the processor lacks it, and the return value only reports whether
// it is available. In this file the setting steers matchBits alone; distances and matches keep
// their cloned kernels.
bool setVectorWidth(int bits)
{
    g_vectorKernels.store(bits, std::memory_order_relaxed);
    // Only 0, 256 and 512 can give true; 0 is always available.
    return bits == 0 || (bits == 256 && __builtin_cpu_supports("avx2")) || (bits == 512 && hasAvx512());
}

void restoreVectorKernels()
{
    // -1 returns matchBits to the widest lanes the processor offers.
    g_vectorKernels.store(-1, std::memory_order_relaxed);
}

void distances(const quint32* px, int n, const ColourDistanceRef& ref, bool lumaOnly, std::uint16_t* out)
{
    // The clone that runs is picked at load time from the processor's features, whatever
    // g_vectorKernels holds.
    distanceKernel(px, n, ref.y4, ref.y8, ref.u, ref.v, ref.a, lumaOnly, out);
}

void matches(const quint32* px, int n, const ColourDistanceRef& ref, int limit, bool lumaOnly, std::uint8_t* out)
{
    matchKernel(px, n, ref.y4, ref.y8, ref.u, ref.v, ref.a, limit, lumaOnly, out);
}

std::uint64_t matchBits(const quint32* px, int n, const ColourDistanceRef& ref, int limit, bool lumaOnly)
{
    // A negative n counts as none and anything above 64 is cut to one word, so each path fills at
    // most 64 bits.
    n = std::clamp(n, 0, 64);
    if (useAvx512()) return matchBitsAvx512(px, n, ref, limit, lumaOnly);
    if (useAvx2()) return matchBitsAvx2(px, n, ref, limit, lumaOnly);
    // Zeroed so that the bytes past n add nothing to the packed word.
    alignas(8) std::uint8_t flags[64] = {};
    matchKernel(px, n, ref.y4, ref.y8, ref.u, ref.v, ref.a, limit, lumaOnly, flags);
    // Eight 0/1 bytes to eight bits in one multiplication: byte k lands on bit 56 + k, and no two
    // products share a bit, so nothing carries.
    std::uint64_t bits = 0;
    for (int k = 0; k < 8; ++k) {
        std::uint64_t eight;
        std::memcpy(&eight, flags + 8 * k, 8);
        // As an example, a word with only byte 7 set is 1 << 56; its product keeps 0x80 in the top
        // byte, which lands on bit 7 of the group. The bytes are read in little-endian order,
        // which matches the x86 target that immintrin.h assumes.
        bits |= ((eight * 0x0102040810204080ull) >> 56) << (8 * k);
    }
    return bits;
}

// Returns n pixels spaced step apart from row y, starting at x0: a pointer into the surface's own
// row when they lie inside it and step is 1, else buffer filled with them, so buffer must hold n
// pixels. In wrap mode, or when any pixel is outside the rect, every pixel comes from
// sample->pixel.
const quint32* samplePixels(const ImageSurface* sample, int x0, int y, int n, int step, quint32* buffer)
{
    const QRect r = sample->rect();
    // Counted in 64 bits so that a large n times step cannot overflow before the bounds test.
    const qint64 xLast = qint64(x0) + qint64(n - 1) * step;
    const bool inside = !sample->wrapMode() && y >= r.top() && y <= r.bottom() && x0 >= r.left() && xLast <= r.right();
    if (inside && step == 1) return sample->scanLine(y) + (x0 - r.left());
    if (inside) {
        const quint32* row = sample->scanLine(y) + (x0 - r.left());
        for (int i = 0; i < n; ++i)
            buffer[i] = row[qsizetype(i) * step];
        return buffer;
    }
    for (int i = 0; i < n; ++i)
        buffer[i] = sample->pixel(x0 + i * step, y);
    return buffer;
}

} // namespace DistanceRow
