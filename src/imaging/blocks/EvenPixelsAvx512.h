#pragma once

// The samples of a step-2 row sixteen at a time: sample k of a block of n (n at most 16) is pixel 2k of
// the block's 32. Loads read only pixels 0 .. 2n - 2 and stores write only the even ones of them, so
// the pixels between samples and past the row's last sample are never touched. The helpers carry their
// own AVX-512 target, so files that enable it per function (and files compiled for it) can call them.

#include <QtGlobal>

#include <immintrin.h>

#define EVEN_PIXELS_TARGET __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))

struct EvenPixels16
{
    __mmask16 low, high; // pixels 0 .. 2n - 2 of the block, in its first and second sixteen

    explicit EvenPixels16(int n)
    {
        const int pixels = 2 * n - 1;
        low = pixels >= 16 ? __mmask16(0xffff) : __mmask16((1u << pixels) - 1u);
        high = pixels <= 16 ? __mmask16(0) : __mmask16((1u << (pixels - 16)) - 1u);
    }
};

// The block's samples from pixels 0, 2, .., 2n - 2 at p; lanes n and up are 0.
EVEN_PIXELS_TARGET static inline __m512i loadEvenPixels(const quint32* p, const EvenPixels16& m)
{
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    return _mm512_permutex2var_epi32(_mm512_maskz_loadu_epi32(m.low, p), even,
                                     _mm512_maskz_loadu_epi32(m.high, p + 16));
}

// Lanes 0 .. n - 1 of v to pixels 0, 2, .., 2n - 2 at p.
EVEN_PIXELS_TARGET static inline void storeEvenPixels(quint32* p, const EvenPixels16& m, __m512i v)
{
    const __m512i spreadLow = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
    const __m512i spreadHigh = _mm512_setr_epi32(8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15);
    _mm512_mask_storeu_epi32(p, m.low & __mmask16(0x5555), _mm512_permutexvar_epi32(spreadLow, v));
    _mm512_mask_storeu_epi32(p + 16, m.high & __mmask16(0x5555), _mm512_permutexvar_epi32(spreadHigh, v));
}

// Lanes 0 .. n - 1 of v to p[k step]: a masked store at step 1, the even places at step 2, one by one
// otherwise; the places between are left alone.
EVEN_PIXELS_TARGET static inline void storeSteppedPixels(quint32* p, int n, int step, __m512i v)
{
    if (step == 1) {
        _mm512_mask_storeu_epi32(p, __mmask16((1u << n) - 1u), v);
    } else if (step == 2) {
        storeEvenPixels(p, EvenPixels16(n), v);
    } else {
        alignas(64) quint32 lanes[16];
        _mm512_store_si512(lanes, v);
        for (int k = 0; k < n; ++k)
            p[ptrdiff_t(k) * step] = lanes[k];
    }
}

// Sixteen samples spread 1 or 2 pixels apart from p: one load, or the even pixels of the next 31.
EVEN_PIXELS_TARGET static inline __m512i loadSpread16(const quint32* p, int spread)
{
    return spread == 1 ? _mm512_loadu_si512(p) : loadEvenPixels(p, EvenPixels16(16));
}

// Sixteen samples to places spread 1 or 2 pixels apart from p (for 2 the even places, the pixels
// between them left as they are).
EVEN_PIXELS_TARGET static inline void storeSpread16(quint32* p, int spread, __m512i v)
{
    if (spread == 1)
        _mm512_storeu_si512(p, v);
    else
        storeEvenPixels(p, EvenPixels16(16), v);
}
