// The median's whole-window rows sixteen pixels a vector (AVX-512 BW): byte-wise min and max.

#include "imaging/blocks/VectorTarget.h"
// Everything from here to MORVANTA_VECTOR_TARGET_END sits inside this target region for AVX-512 F
// and BW, so the closing macro at the end must stay.
MORVANTA_VECTOR_TARGET_BEGIN("avx512f,avx512bw")

#include "filters/blurs/MedianRows.h"

#include <immintrin.h>

#include <array>
#include <utility>

namespace {

// Each of the 64 bytes is compared on its own, so the four channels of sixteen pixels are ranked
// independently; afterwards w[low] holds the minimum and w[high] the maximum.
inline void exchange(__m512i* w, MedianNetwork::Exchange e)
{
    const __m512i a = w[e.low], b = w[e.high];
    w[e.low] = _mm512_min_epu8(a, b);
    w[e.high] = _mm512_max_epu8(a, b);
}

// Writes width / 16 whole vectors; lanes at or past cols come out zero through the masks, which
// fills the padding up to width.
void pack(const quint32* row, int step, int cols, quint32* out, int width)
{
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i stride = _mm512_mullo_epi32(lanes, _mm512_set1_epi32(step));
    const __m512i evens = _mm512_add_epi32(lanes, lanes);
    auto mask = [](int left) {
        // The lowest `left` lanes, e.g. left 5 gives 0x1f; none when left <= 0, all sixteen from
        // 16 on.
        return left >= 16 ? __mmask16(0xffff) : left <= 0 ? __mmask16(0) : __mmask16((1u << left) - 1);
    };
    for (int j = 0; j < width; j += 16) {
        const int left = cols - j;
        __m512i v;
        if (step == 1) {
            v = _mm512_maskz_loadu_epi32(mask(left), row + j);
        } else if (step == 2) {
            // Samples 2j .. 2j + 30: the even pixels of two vectors (the masks keep to the row).
            const __m512i lo = _mm512_maskz_loadu_epi32(mask(2 * left - 1), row + 2 * j);
            // Output lane i needs pixel 2i, so the last of `left` lanes needs 2 x left - 1 pixels;
            // this vector starts 16 pixels on. For left 10: lo loads all 16, hi loads 3 (pixels
            // 16..18, sample 18 being lane 9).
            const __m512i hi = _mm512_maskz_loadu_epi32(mask(2 * left - 17), row + 2 * j + 16);
            // Indices 0, 2, ..., 30 pick the even pixels of lo followed by hi; lanes past `left`
            // are zeroed.
            v = _mm512_maskz_permutex2var_epi32(mask(left), lo, evens, hi);
        } else {
            v = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), mask(left), stride,
                                            reinterpret_cast<const int*>(row + qptrdiff(j) * step), 4);
        }
        // An aligned store, so out must be 64-byte aligned and width a multiple of 16.
        _mm512_store_si512(out + j, v);
    }
}

// The plain medians' merges (rank trunc(n / 2) of 3 x 3, 5 x 5 and 7 x 7 windows) built at compile
// time and unrolled, so the wires stay in registers.
template <int Side, int Rank> struct FixedMerge
{
    static constexpr int wires = Side * Side;
    static constexpr int size = int(MedianNetworks::prunedMerge(Side, Rank).ops.size());
    static constexpr std::array<MedianNetworks::Op, size> ops = [] {
        const auto m = MedianNetworks::prunedMerge(Side, Rank);
        std::array<MedianNetworks::Op, size> a{};
        for (int i = 0; i < size; ++i)
            a[std::size_t(i)] = m.ops[std::size_t(i)];
        return a;
    }();
    static constexpr std::array<bool, wires> needed = [] {
        const auto m = MedianNetworks::prunedMerge(Side, Rank);
        std::array<bool, wires> a{};
        for (int i = 0; i < wires; ++i)
            a[std::size_t(i)] = m.needed[std::size_t(i)] != 0;
        return a;
    }();
    static constexpr int output = MedianNetworks::prunedMerge(Side, Rank).output;

    template <std::size_t... I> static inline void load(__m512i* w, const quint32* sorted, int width, int j, std::index_sequence<I...>)
    {
        ((needed[I] ? void(w[I] = _mm512_loadu_si512(sorted + std::size_t(int(I) % Side) * std::size_t(width) +
                                                      std::size_t(j + int(I) / Side)))
                    : void()),
         ...);
    }
    // Expands into one exchange per op with constant wire numbers, so the array can be kept in
    // registers.
    template <std::size_t... I> static inline void apply(__m512i* w, std::index_sequence<I...>)
    {
        ((exchangeAt<ops[I].low, ops[I].high>(w)), ...);
    }
    template <int Low, int High> static inline void exchangeAt(__m512i* w)
    {
        const __m512i a = w[Low], b = w[High];
        w[Low] = _mm512_min_epu8(a, b);
        w[High] = _mm512_max_epu8(a, b);
    }

    // Output j .. j + 15 of the row.
    static inline __m512i block(const quint32* sorted, int width, int j)
    {
        __m512i w[wires];
        load(w, sorted, width, j, std::make_index_sequence<wires>());
        apply(w, std::make_index_sequence<std::size_t(size)>());
        return w[output];
    }
};

// Two phases: every column is sorted once into the scratch rows, then each window merges its side
// sorted columns down to the one rank.
void row(const MedianNetwork& net, const quint32* const* rows, int count, int step, quint32* out, quint32* scratch)
{
    const int side = net.side;
    const int width = medianRowWidth(side, count);
    // Aligned to 64 bytes.
    quint32* const sorted = reinterpret_cast<quint32*>((reinterpret_cast<quintptr>(scratch) + 63) & ~quintptr(63));
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i stride = _mm512_mullo_epi32(lanes, _mm512_set1_epi32(step));
    // Each column sorted once.
    __m512i w[MedianNetwork::maxNetworkSide * MedianNetwork::maxNetworkSide];
    // For each block of 16 positions, w[k] holds row k; after the column network, sorted row k
    // holds the k-th smallest of each column.
    for (int j = 0; j < width; j += 16) {
        for (int k = 0; k < side; ++k)
            w[k] = _mm512_load_si512(rows[k] + j);
        for (const MedianNetwork::Exchange e : net.column)
            exchange(w, e);
        for (int k = 0; k < side; ++k)
            _mm512_store_si512(sorted + size_t(k) * size_t(width) + j, w[k]);
    }
    // The merge of each window's columns, two vectors at once where the row has them (independent
    // exchanges side by side).
    __m512i w2[MedianNetwork::maxNetworkSide * MedianNetwork::maxNetworkSide];
    auto put = [&](int j, __m512i v) {
        const int left = count - j;
        // Only count - j lanes remain in the last block; the rest are masked off.
        const __mmask16 m = left >= 16 ? __mmask16(0xffff) : __mmask16((1u << left) - 1);
        // Full resolution stores contiguously; otherwise a scatter writes lane i to out[(j + i) x
        // step] and leaves the pixels between untouched.
        if (step == 1)
            _mm512_mask_storeu_epi32(out + j, m, v);
        else
            _mm512_mask_i32scatter_epi32(out + qptrdiff(j) * step, m, stride, v, 4);
    };
    int j = 0;
    // Runs every remaining output, so j ends at or past count and the general loops below do
    // nothing.
    auto fixed = [&](auto merge) {
        for (; j < count; j += 16)
            put(j, merge.block(sorted, width, j));
    };
    // These are the medianKernel ranks for percentile 0.5: int(9 x 0.5) = 4, int(25 x 0.5) = 12,
    // int(49 x 0.5) = 24.
    if (side == 3 && net.rank == 4) fixed(FixedMerge<3, 4>());
    if (side == 5 && net.rank == 12) fixed(FixedMerge<5, 12>());
    if (side == 7 && net.rank == 24) fixed(FixedMerge<7, 24>());
    // Four vectors at once: wire i of vector q at lanes[i][q].
    alignas(64) __m512i lanes4[MedianNetwork::maxNetworkSide * MedianNetwork::maxNetworkSide][4];
    // At least 49 outputs remain, so the fourth vector has a valid lane; j stays a multiple of 16,
    // so reads end by j + 63 + side - 1, within width.
    for (; j + 48 < count; j += 64) {
        for (const quint8 i : net.inputs) {
            // Wire i is entry i % side of column i / side: sorted row i % side, offset j + i /
            // side.
            const quint32* p = sorted + size_t(i % side) * size_t(width) + size_t(j + i / side);
            for (int q = 0; q < 4; ++q)
                lanes4[i][q] = _mm512_loadu_si512(p + 16 * q);
        }
        for (const MedianNetwork::Exchange e : net.merge) {
            __m512i* const a = lanes4[e.low];
            __m512i* const b = lanes4[e.high];
            for (int q = 0; q < 4; ++q) {
                const __m512i x = a[q], y = b[q];
                a[q] = _mm512_min_epu8(x, y);
                b[q] = _mm512_max_epu8(x, y);
            }
        }
        for (int q = 0; q < 4; ++q)
            put(j + 16 * q, lanes4[net.output][q]);
    }
    // At least 17 outputs remain, so the second vector has a valid lane.
    for (; j + 16 < count; j += 32) {
        for (const quint8 i : net.inputs) {
            const quint32* p = sorted + size_t(i % side) * size_t(width) + size_t(j + i / side);
            w[i] = _mm512_loadu_si512(p);
            w2[i] = _mm512_loadu_si512(p + 16);
        }
        for (const MedianNetwork::Exchange e : net.merge) {
            const __m512i a = w[e.low], b = w[e.high], a2 = w2[e.low], b2 = w2[e.high];
            w[e.low] = _mm512_min_epu8(a, b);
            w2[e.low] = _mm512_min_epu8(a2, b2);
            w[e.high] = _mm512_max_epu8(a, b);
            w2[e.high] = _mm512_max_epu8(a2, b2);
        }
        put(j, w[net.output]);
        put(j + 16, w2[net.output]);
    }
    // The last block of up to 16 outputs, one vector at a time.
    for (; j < count; j += 16) {
        for (const quint8 i : net.inputs)
            w[i] = _mm512_loadu_si512(sorted + size_t(i % side) * size_t(width) + size_t(j + i / side));
        for (const MedianNetwork::Exchange e : net.merge)
            exchange(w, e);
        put(j, w[net.output]);
    }
}

} // namespace

MedianPackFn medianPackAvx512()
{
    // The check is made at run time; a null result makes medianKernel keep to its histogram path.
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw")) return nullptr;
    return pack;
}

MedianRowFn medianRowAvx512()
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw")) return nullptr;
    return row;
}

MORVANTA_VECTOR_TARGET_END
