#pragma once

#include <cstdint>
#include <climits>

#include <QtGlobal>

// The tent blur's row steps eight 64-bit lanes a vector (AVX-512), each the scalar kernel's integer
// sums and its double rounding, so the pixels are the same bits.
struct TentBlurRows
{
    // conv (4 channels a pixel) from pixels[k x step], k < count (a multiple of 4): colours times
    // alpha, alpha times 255.
    void (*premultiply)(const quint32* pixels, int step, int count, int32_t* conv);
    // Horizontal tent of one row: conv holds columnsRead premultiplied pixels (4 channels each), with
    // 2n zero pixels before it; the running second differences give slot's columnsRead - 2n + 2
    // sums (4 channels each).
    void (*horizontal)(const int32_t* conv, int n, int columnsRead, int64_t* slot);
    // Vertical running sums over count values: t = slot - 2 back1 + back2 (either may be null;
    // back2 only with back1), d2 += t, e2 += d2.
    void (*vertical)(const int64_t* slot, const int64_t* back1, const int64_t* back2, int64_t* d2, int64_t* e2,
                     int count);
    // Pixels 0 .. count - 1 (count a multiple of 8) from their channel sums, the tent's weight sum
    // being weight.
    void (*output)(const int64_t* e2, double weight, int count, quint32* out);
    // horizontal and vertical with the horizontal tents and the vertical first sums in 32 bits (e2 stays
    // 64): exact while every such sum fits, which holds when 65025 n^2 m <= INT32_MAX (a horizontal
    // tent is at most 65025 n^2, a first sum at most m of them); tentFitsNarrowSums says so.
    void (*horizontal32)(const int32_t* conv, int n, int columnsRead, int32_t* slot);
    void (*vertical32)(const int32_t* slot, const int32_t* back1, const int32_t* back2, int32_t* d2, int64_t* e2,
                       int count);
    // vertical with 32-bit horizontal tents and 64-bit first sums: exact while slot - 2 back1 + back2
    // fits 32 bits, which holds when 2 x 65025 n^2 <= INT32_MAX (tentFitsNarrowTents).
    void (*verticalTents32)(const int32_t* slot, const int32_t* back1, const int32_t* back2, int64_t* d2, int64_t* e2,
                            int count);
    // line[i x step] = out[i] for i < count, step 1 or 2 (for 2 the pixels between are left alone).
    void (*store)(const quint32* out, int count, int step, quint32* line);
};
// Whether horizontal32 and verticalTents32 are exact for half-width n across.
constexpr bool tentFitsNarrowTents(int n)
{
    return int64_t(2 * 65025) * n * n <= int64_t(INT32_MAX);
}
// Whether the 32-bit horizontal and vertical steps are exact for half-widths n (across) and m (down).
constexpr bool tentFitsNarrowSums(int n, int m)
{
    return int64_t(65025) * n * n * m <= int64_t(INT32_MAX);
}
// Null when the processor lacks AVX-512 (F, BW, DQ, VL).
const TentBlurRows* tentBlurRowsAvx512();
