#include "imaging/transform/QuarterTurn.h"

#include "imaging/ImageSurface.h"
#include "imaging/WorkerPool.h"
#include "imaging/blocks/RegionPasses.h"

#include <QThreadPool>

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace {

using Pixel = unsigned int;

// ---- Plain forms ----

// Turns the source columns [c0, c1) of every row: the destination rows they become.
void turnColumnsPlain(int op, int width, int height, const Pixel* src, Pixel* dst, int c0, int c1, int r0 = 0,
                      int r1 = -1)
{
    if (r1 < 0) r1 = height;
    for (int r = r0; r < r1; ++r) {
        const Pixel* s = src + qsizetype(r) * width;
        if (op == RotateCW90) {
            for (int c = c0; c < c1; ++c) dst[qsizetype(c) * height + (height - 1 - r)] = s[c];
        } else {
            for (int c = c0; c < c1; ++c) dst[qsizetype(width - 1 - c) * height + r] = s[c];
        }
    }
}

// Rows [r0, r1) of the top half (and their partners), plus the middle row of an odd height when r1
// reaches it.
void flipRowsPlain(int op, int width, int height, Pixel* data, int r0, int r1)
{
    const int pairs = height / 2;
    for (int r = r0; r < r1; ++r) {
        Pixel* row = data + qsizetype(r) * width;
        if (op == FlipHorizontal) {
            std::reverse(row, row + width);
            continue;
        }
        if (r >= pairs) {
            // The middle row of an odd height: only a half turn moves it.
            if (op == Rotate180) std::reverse(row, row + width);
            continue;
        }
        Pixel* partner = data + qsizetype(height - 1 - r) * width;
        if (op == FlipVertical) {
            std::swap_ranges(row, row + width, partner);
        } else {
            for (int c = 0; c < width; ++c) std::swap(row[c], partner[width - 1 - c]);
        }
    }
}

// ---- AVX2 forms ----

#pragma GCC push_options
#pragma GCC target("avx2")
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#endif

inline __m256i reversed8(__m256i v)
{
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

// Rows r[0..7] become columns: afterwards r[j] holds lane j of every input row, in row order.
inline void transpose8(__m256i r[8])
{
    const __m256 t0 = _mm256_unpacklo_ps(_mm256_castsi256_ps(r[0]), _mm256_castsi256_ps(r[1]));
    const __m256 t1 = _mm256_unpackhi_ps(_mm256_castsi256_ps(r[0]), _mm256_castsi256_ps(r[1]));
    const __m256 t2 = _mm256_unpacklo_ps(_mm256_castsi256_ps(r[2]), _mm256_castsi256_ps(r[3]));
    const __m256 t3 = _mm256_unpackhi_ps(_mm256_castsi256_ps(r[2]), _mm256_castsi256_ps(r[3]));
    const __m256 t4 = _mm256_unpacklo_ps(_mm256_castsi256_ps(r[4]), _mm256_castsi256_ps(r[5]));
    const __m256 t5 = _mm256_unpackhi_ps(_mm256_castsi256_ps(r[4]), _mm256_castsi256_ps(r[5]));
    const __m256 t6 = _mm256_unpacklo_ps(_mm256_castsi256_ps(r[6]), _mm256_castsi256_ps(r[7]));
    const __m256 t7 = _mm256_unpackhi_ps(_mm256_castsi256_ps(r[6]), _mm256_castsi256_ps(r[7]));
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    r[0] = _mm256_castps_si256(_mm256_permute2f128_ps(s0, s4, 0x20));
    r[1] = _mm256_castps_si256(_mm256_permute2f128_ps(s1, s5, 0x20));
    r[2] = _mm256_castps_si256(_mm256_permute2f128_ps(s2, s6, 0x20));
    r[3] = _mm256_castps_si256(_mm256_permute2f128_ps(s3, s7, 0x20));
    r[4] = _mm256_castps_si256(_mm256_permute2f128_ps(s0, s4, 0x31));
    r[5] = _mm256_castps_si256(_mm256_permute2f128_ps(s1, s5, 0x31));
    r[6] = _mm256_castps_si256(_mm256_permute2f128_ps(s2, s6, 0x31));
    r[7] = _mm256_castps_si256(_mm256_permute2f128_ps(s3, s7, 0x31));
}

// Source columns [c0, c1) (c0 a multiple of 8) of every row, in bands of 16 source rows taken in the
// destination's order: a band gives each destination row of the piece 16 consecutive pixels, read as
// long runs of 16 source rows and turned in 8 x 8 tiles. Destination lines go out whole with
// non-temporal stores (the buffer is not read first, and the turn runs at the speed of a copy). A row
// that does not start on a cache line finishes a line in every band: the pixels beyond it wait in
// pending (one line per destination row), turned into place in registers, until the next band
// completes them. Blocks below a megapixel take plain stores.
void turnColumnsAvx2(int op, int width, int height, const Pixel* src, Pixel* dst, int c0, int c1)
{
    const bool cw = op == RotateCW90;
    const int cols8 = c0 + ((c1 - c0) & ~7);
    const int bands = height / 16;
    const qsizetype W = width, H = height;
    // Streaming pays on blocks far beyond the caches; small ones stay in the caches for their reader.
    const bool stream = W * H >= (qsizetype(1) << 20) && (reinterpret_cast<std::uintptr_t>(dst) & 3) == 0;
    std::unique_ptr<Pixel, decltype(&std::free)> pendingBuffer(
        stream ? static_cast<Pixel*>(std::aligned_alloc(64, size_t(std::max(1, cols8 - c0)) * 64)) : nullptr,
        &std::free);
    Pixel* pending = pendingBuffer.get();
    const bool staged = stream && pending;
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), eight = _mm256_set1_epi32(8);
    const __m256i fifteen = _mm256_set1_epi32(15);

    for (int b = 0; b < bands; ++b) {
        const int X = b * 16; // destination columns X .. X + 15
        for (int c = c0; c < cols8; c += 8) {
            __m256i t0[8], t1[8];
            for (int k = 0; k < 8; ++k) {
                const qsizetype r0 = cw ? H - 1 - X - k : X + k, r1 = cw ? H - 9 - X - k : X + 8 + k;
                t0[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + r0 * W + c));
                t1[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + r1 * W + c));
            }
            transpose8(t0);
            transpose8(t1);
            for (int j = 0; j < 8; ++j) {
                Pixel* rowStart = dst + (cw ? qsizetype(c + j) : W - 1 - c - j) * H;
                Pixel* d = rowStart + X;
                // The row's first line boundary lies at destination column split (mod 16).
                const int split = int(16 - ((reinterpret_cast<std::uintptr_t>(rowStart) >> 2) & 15)) & 15;
                if (!staged) {
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), t0[j]);
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 8), t1[j]);
                    continue;
                }
                if (split == 0) {
                    _mm256_stream_si256(reinterpret_cast<__m256i*>(d), t0[j]);
                    _mm256_stream_si256(reinterpret_cast<__m256i*>(d + 8), t1[j]);
                    continue;
                }
                // The band's pixels turned right by s = 16 - split: lanes s.. end the unfinished line,
                // lanes ..s - 1 begin the next one and become its pending pixels.
                Pixel* p = pending + qsizetype(c + j - c0) * 16;
                const __m256i s = _mm256_set1_epi32(16 - split);
                const __m256i i0 = _mm256_and_si256(_mm256_sub_epi32(lane, s), fifteen);
                const __m256i i1 = _mm256_and_si256(_mm256_sub_epi32(_mm256_add_epi32(lane, eight), s), fifteen);
                // Bit 3 of the index picks the second register: moved to the sign bit for the blend.
                const __m256 hi0 = _mm256_castsi256_ps(_mm256_slli_epi32(i0, 28));
                const __m256 hi1 = _mm256_castsi256_ps(_mm256_slli_epi32(i1, 28));
                const __m256i r0 = _mm256_castps_si256(
                    _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(t0[j], i0)),
                                     _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(t1[j], i0)), hi0));
                const __m256i r1 = _mm256_castps_si256(
                    _mm256_blendv_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(t0[j], i1)),
                                     _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(t1[j], i1)), hi1));
                if (X > 0) {
                    const __m256i keep0 = _mm256_cmpgt_epi32(s, lane);
                    const __m256i keep1 = _mm256_cmpgt_epi32(s, _mm256_add_epi32(lane, eight));
                    Pixel* line = d - (16 - split);
                    _mm256_stream_si256(reinterpret_cast<__m256i*>(line),
                                        _mm256_blendv_epi8(r0, _mm256_load_si256(reinterpret_cast<const __m256i*>(p)), keep0));
                    _mm256_stream_si256(reinterpret_cast<__m256i*>(line + 8),
                                        _mm256_blendv_epi8(r1, _mm256_load_si256(reinterpret_cast<const __m256i*>(p + 8)), keep1));
                } else {
                    // The row's first pixels share a line with the row before: plain stores.
                    alignas(32) Pixel head[16];
                    _mm256_store_si256(reinterpret_cast<__m256i*>(head), t0[j]);
                    _mm256_store_si256(reinterpret_cast<__m256i*>(head + 8), t1[j]);
                    std::memcpy(d, head, size_t(split) * sizeof(Pixel));
                }
                _mm256_store_si256(reinterpret_cast<__m256i*>(p), r0);
                _mm256_store_si256(reinterpret_cast<__m256i*>(p + 8), r1);
            }
        }
    }
    if (staged) {
        _mm_sfence();
        // The last band's pending pixels, up to the end of the banded columns.
        for (int c = c0; bands > 0 && c < cols8; ++c) {
            Pixel* rowStart = dst + (cw ? qsizetype(c) : W - 1 - c) * H;
            const int split = int(16 - ((reinterpret_cast<std::uintptr_t>(rowStart) >> 2) & 15)) & 15;
            if (split)
                std::memcpy(rowStart + bands * 16 - 16 + split, pending + qsizetype(c - c0) * 16,
                            size_t(16 - split) * sizeof(Pixel));
        }
    }
    // The rows below the last whole band, then the columns beyond the last whole tile.
    const int rest = height - bands * 16;
    if (rest > 0) turnColumnsPlain(op, width, height, src, dst, c0, cols8, cw ? 0 : bands * 16, cw ? rest : height);
    if (cols8 < c1) turnColumnsPlain(op, width, height, src, dst, cols8, c1);
}

void reverseRowAvx2(Pixel* row, int width)
{
    int i = 0, j = width - 8;
    for (; i + 8 <= j; i += 8, j -= 8) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + j));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i), reversed8(b));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + j), reversed8(a));
    }
    std::reverse(row + i, row + j + 8);
}

void flipRowsAvx2(int op, int width, int height, Pixel* data, int r0, int r1)
{
    const int pairs = height / 2;
    const int cols8 = width & ~7;
    for (int r = r0; r < r1; ++r) {
        Pixel* row = data + qsizetype(r) * width;
        if (op == FlipHorizontal) {
            reverseRowAvx2(row, width);
            continue;
        }
        if (r >= pairs) {
            if (op == Rotate180) reverseRowAvx2(row, width);
            continue;
        }
        Pixel* partner = data + qsizetype(height - 1 - r) * width;
        if (op == FlipVertical) {
            int c = 0;
            for (; c < cols8; c += 8) {
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + c));
                const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(partner + c));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + c), b);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(partner + c), a);
            }
            std::swap_ranges(row + c, row + width, partner + c);
            continue;
        }
        // A half turn: each pixel of the row trades places with its mirror in the partner row.
        int c = 0;
        for (; c < cols8; c += 8) {
            Pixel* mirror = partner + (width - 8 - c);
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + c));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mirror));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + c), reversed8(b));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(mirror), reversed8(a));
        }
        for (; c < width; ++c) std::swap(row[c], partner[width - 1 - c]);
    }
}

#ifdef __clang__
#pragma clang attribute pop
#endif
#pragma GCC pop_options

bool hasAvx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

} // namespace

void turnPixelsPlain(int op, int width, int height, const unsigned int* src, unsigned int* dst)
{
    if ((op != RotateCW90 && op != RotateCCW90) || width <= 0 || height <= 0) return;
    turnColumnsPlain(op, width, height, src, dst, 0, width);
}

void flipPixelsPlain(int op, int width, int height, unsigned int* data)
{
    if ((op != Rotate180 && op != FlipHorizontal && op != FlipVertical) || width <= 0 || height <= 0) return;
    flipRowsPlain(op, width, height, data, 0, op == FlipHorizontal ? height : (height + 1) / 2);
}

void turnPixels(int op, int width, int height, const unsigned int* src, unsigned int* dst, bool threaded)
{
    if ((op != RotateCW90 && op != RotateCCW90) || width <= 0 || height <= 0) return;
    const bool avx2 = hasAvx2();
    // Wide pieces keep the source runs long: about one per pool thread.
    const int threads = threaded ? std::max(1, workerPool()->maxThreadCount()) : 1;
    const int grain = std::max(64, (width / threads + 7) & ~7);
    forEachPiece(width, grain, qint64(width) * height, threaded, [=](int c0, int c1) {
        if (avx2)
            turnColumnsAvx2(op, width, height, src, dst, c0, c1);
        else
            turnColumnsPlain(op, width, height, src, dst, c0, c1);
    });
}

void flipPixelsInPlace(int op, int width, int height, unsigned int* data, bool threaded)
{
    if ((op != Rotate180 && op != FlipHorizontal && op != FlipVertical) || width <= 0 || height <= 0) return;
    // A mirror of the rows moves each row alone; the others trade the rows of the top half with their
    // partners (the middle row of an odd height goes with the last piece).
    const int rows = op == FlipHorizontal ? height : (height + 1) / 2;
    const bool avx2 = hasAvx2();
    forEachPiece(rows, 8, qint64(width) * height, threaded, [=](int r0, int r1) {
        if (avx2)
            flipRowsAvx2(op, width, height, data, r0, r1);
        else
            flipRowsPlain(op, width, height, data, r0, r1);
    });
}
