// The median's whole-window rows sixteen pixels a vector (AVX-512 BW): byte-wise min and max.

#pragma GCC target("avx512f,avx512bw")

#include "filters/blurs/MedianRows.h"

#include <immintrin.h>

namespace {

inline void exchange(__m512i* w, MedianNetwork::Exchange e)
{
    const __m512i a = w[e.low], b = w[e.high];
    w[e.low] = _mm512_min_epu8(a, b);
    w[e.high] = _mm512_max_epu8(a, b);
}

void row(const MedianNetwork& net, const quint32* const* rows, int step, int count, quint32* out, quint32* scratch)
{
    const int side = net.side;
    const int cols = count + side - 1;                               // sample columns the row reads
    const int width = (((count + 15) & ~15) + side - 1 + 15) & ~15; // columns sorted (the tail zero)
    // Aligned to 64 bytes.
    quint32* const packed = reinterpret_cast<quint32*>((reinterpret_cast<quintptr>(scratch) + 63) & ~quintptr(63));
    quint32* const sorted = packed + size_t(side) * size_t(width);
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i stride = _mm512_mullo_epi32(lanes, _mm512_set1_epi32(step));
    // The window rows' samples side by side.
    for (int k = 0; k < side; ++k) {
        const quint32* src = rows[k];
        quint32* dst = packed + size_t(k) * size_t(width);
        for (int j = 0; j < width; j += 16) {
            const int left = cols - j;
            const __mmask16 m = left >= 16 ? __mmask16(0xffff) : left <= 0 ? __mmask16(0) : __mmask16((1u << left) - 1);
            __m512i v;
            if (step == 1)
                v = _mm512_maskz_loadu_epi32(m, src + j);
            else
                v = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), m, stride,
                                                reinterpret_cast<const int*>(src + qptrdiff(j) * step), 4);
            _mm512_store_si512(dst + j, v);
        }
    }
    // Each column sorted once.
    __m512i w[MedianNetwork::maxNetworkSide * MedianNetwork::maxNetworkSide];
    for (int j = 0; j < width; j += 16) {
        for (int k = 0; k < side; ++k)
            w[k] = _mm512_load_si512(packed + size_t(k) * size_t(width) + j);
        for (const MedianNetwork::Exchange e : net.column)
            exchange(w, e);
        for (int k = 0; k < side; ++k)
            _mm512_store_si512(sorted + size_t(k) * size_t(width) + j, w[k]);
    }
    // The merge of each window's columns.
    for (int j = 0; j < count; j += 16) {
        for (const quint8 i : net.inputs)
            w[i] = _mm512_loadu_si512(sorted + size_t(i % side) * size_t(width) + size_t(j + i / side));
        for (const MedianNetwork::Exchange e : net.merge)
            exchange(w, e);
        const int left = count - j;
        const __mmask16 m = left >= 16 ? __mmask16(0xffff) : __mmask16((1u << left) - 1);
        if (step == 1)
            _mm512_mask_storeu_epi32(out + j, m, w[net.output]);
        else
            _mm512_mask_i32scatter_epi32(out + qptrdiff(j) * step, m, stride, w[net.output], 4);
    }
}

} // namespace

MedianRowFn medianRowAvx512()
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw")) return nullptr;
    return row;
}
