/*
 * Builds one pyramid level by replacing each 2 x 2 block of source pixels with its alpha-weighted
 * mean. halveAreaAverage clips the requested rectangle, then works through each output row four
 * pixels at a time, reading eight pixels from each of the two source rows. When all sixteen are
 * opaque it takes the SSE2 plain-mean path; otherwise, and for leftover columns, it calls
 * averageFourPixels per pixel. Both paths agree on opaque input, because equal alphas reduce a
 * weighted mean to a plain one.
 */
#include "imaging/pyramid/AreaAverage.h"

#include <emmintrin.h>

unsigned int averageFourPixels(unsigned int p0, unsigned int p1, unsigned int p2, unsigned int p3)
{
    const unsigned int a0 = p0 >> 24, a1 = p1 >> 24, a2 = p2 >> 24, a3 = p3 >> 24;
    const unsigned int sumA = a0 + a1 + a2 + a3;
    // All four fully transparent: the result is 0, which also keeps sumA from being a divisor of
    // zero below.
    if (sumA == 0) return 0;
    // Rounded mean of the alphas, e.g. 255, 255, 255, 0 sum to 765 and give (767) >> 2 = 191.
    const unsigned int alpha = (sumA + 2) >> 2;
    unsigned int out = alpha << 24;
    // With equal alphas the weights cancel, so a plain rounded mean gives the same value with no
    // division.
    if (a0 == a1 && a1 == a2 && a2 == a3) {
        for (int shift = 0; shift < 24; shift += 8) {
            const unsigned int s = ((p0 >> shift) & 0xff) + ((p1 >> shift) & 0xff) + ((p2 >> shift) & 0xff) +
                                   ((p3 >> shift) & 0xff);
            out |= ((s + 2) >> 2) << shift;
        }
        return out;
    }
    for (int shift = 0; shift < 24; shift += 8) {
        const unsigned int s = ((p0 >> shift) & 0xff) * a0 + ((p1 >> shift) & 0xff) * a1 +
                               ((p2 >> shift) & 0xff) * a2 + ((p3 >> shift) & 0xff) * a3;
        // Adding half the divisor rounds to nearest; e.g. colour 200 at alpha 255 with three
        // alpha-0 pixels gives (51000 + 127) / 255 = 200, so transparent pixels add no colour.
        out |= ((s + sumA / 2) / sumA) << shift;
    }
    return out;
}

namespace {

// Four output pixels from eight pixels of each source row, all opaque: plain rounded means.
inline __m128i averageOpaque(__m128i t0, __m128i t1, __m128i b0, __m128i b1)
{
    const __m128i zero = _mm_setzero_si128();
    // Vertical sums as 16-bit lanes: one vector per two source columns.
    const __m128i v0 = _mm_add_epi16(_mm_unpacklo_epi8(t0, zero), _mm_unpacklo_epi8(b0, zero)); // px 0, 1
    const __m128i v1 = _mm_add_epi16(_mm_unpackhi_epi8(t0, zero), _mm_unpackhi_epi8(b0, zero)); // px 2, 3
    const __m128i v2 = _mm_add_epi16(_mm_unpacklo_epi8(t1, zero), _mm_unpacklo_epi8(b1, zero)); // px 4, 5
    const __m128i v3 = _mm_add_epi16(_mm_unpackhi_epi8(t1, zero), _mm_unpackhi_epi8(b1, zero)); // px 6, 7
    // Horizontal pairs: the low half of each gets the sum of its two columns.
    const __m128i h0 = _mm_add_epi16(v0, _mm_srli_si128(v0, 8));
    const __m128i h1 = _mm_add_epi16(v1, _mm_srli_si128(v1, 8));
    const __m128i h2 = _mm_add_epi16(v2, _mm_srli_si128(v2, 8));
    const __m128i h3 = _mm_add_epi16(v3, _mm_srli_si128(v3, 8));
    const __m128i two = _mm_set1_epi16(2);
    // Each lane holds four channel values, at most 1020, so 16 bits never overflow; + 2 >> 2
    // matches the scalar rounding.
    const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(h0, h1), two), 2);
    const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(h2, h3), two), 2);
    return _mm_packus_epi16(lo, hi);
}

} // namespace

void halveAreaAverage(const ImageSurface* src, ImageSurface* dst, const QRect& rect)
{
    if (!src || !dst || src->x < 0 || src->y < 0 || dst->x != 0 || dst->y != 0 || src->isEmpty()) return;
    // Output pixels whose whole block lies in src, e.g. src->x = 3, w = 6 (columns 3..8) gives
    // outputs 2..3, leaving columns 3 and 8 unused.
    const QRect whole(QPoint((src->x + 1) / 2, (src->y + 1) / 2),
                      QPoint((src->x + src->w) / 2 - 1, (src->y + src->h) / 2 - 1));
    const QRect r = rect & QRect(0, 0, dst->w, dst->h) & whole;
    if (r.isEmpty()) return;
    const __m128i alphaMask = _mm_set1_epi32(int(0xff000000u));
    for (int j = r.top(); j <= r.bottom(); ++j) {
        // Indexed by source column: top[2 * i] is source pixel (2i, 2j).
        const unsigned int* top = src->data + qsizetype(2 * j - src->y) * src->w - src->x;
        const unsigned int* bottom = top + src->w;
        unsigned int* out = dst->data + qsizetype(j) * dst->w;
        int i = r.left();
        for (; i + 4 <= r.right() + 1; i += 4) {
            const __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + 2 * i));
            const __m128i t1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + 2 * i + 4));
            const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + 2 * i));
            const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + 2 * i + 4));
            // An alpha byte survives the AND as 0xff only if it is 0xff in all sixteen pixels;
            // 0xffff means all four lanes matched.
            const __m128i all = _mm_and_si128(_mm_and_si128(t0, t1), _mm_and_si128(b0, b1));
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(all, alphaMask), alphaMask)) == 0xffff) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), averageOpaque(t0, t1, b0, b1));
                continue;
            }
            for (int k = i; k < i + 4; ++k)
                out[k] = averageFourPixels(top[2 * k], top[2 * k + 1], bottom[2 * k], bottom[2 * k + 1]);
        }
        // Columns left over after the groups of four.
        for (; i <= r.right(); ++i)
            out[i] = averageFourPixels(top[2 * i], top[2 * i + 1], bottom[2 * i], bottom[2 * i + 1]);
    }
}
