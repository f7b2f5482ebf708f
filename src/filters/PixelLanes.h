#pragma once

// Small helpers shared by the separable blurs: four-lane float pixels and per-axis sample maps.

#include <QtGlobal>

#include <emmintrin.h>

#include <vector>

namespace PixelLanes {

inline int floorDiv(int a, int b)
{
    const int q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
inline int ceilDiv(int a, int b)
{
    return -floorDiv(-a, b);
}

// 0xAARRGGBB as four floats in lanes (B, G, R, A), each times the float nearest 1/255, the colour
// lanes premultiplied by alpha.
inline __m128 loadPremultiplied(quint32 p)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(p)), zero), zero);
    const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(1.0f / 255.0f));
    const __m128 alpha = _mm_shuffle_ps(f, f, _MM_SHUFFLE(3, 3, 3, 3));
    // (a, a, a, 1): alpha itself stays unscaled.
    const __m128 scale = _mm_or_ps(_mm_and_ps(alpha, _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0))),
                                   _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f));
    return _mm_mul_ps(f, scale);
}

// The inverse: colour divided by alpha where alpha > 0 (else the whole pixel is 0), times 255,
// clamped to 0..255, rounded to nearest with ties to even, packed as 0xAARRGGBB.
inline quint32 storeUnpremultiplied(__m128 v)
{
    const __m128 zero = _mm_setzero_ps();
    const __m128 alpha = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 divisor = _mm_or_ps(_mm_and_ps(alpha, _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0))),
                                     _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f));
    __m128 c = _mm_and_ps(_mm_div_ps(v, divisor), _mm_cmpgt_ps(alpha, zero));
    // max returns its second operand for a NaN first operand, so NaN becomes 0.
    c = _mm_min_ps(_mm_max_ps(_mm_mul_ps(c, _mm_set1_ps(255.0f)), zero), _mm_set1_ps(255.0f));
    __m128i i = _mm_cvtps_epi32(c);
    i = _mm_packs_epi32(i, i);
    i = _mm_packus_epi16(i, i);
    return quint32(_mm_cvtsi128_si32(i));
}

// Buffer coordinates along one axis of a surface for the samples origin + i x step, 0 <= i < count;
// -1 stands for the surface's outside colour. A direct map reads consecutive samples in place.
struct AxisMap
{
    bool direct = true;
    int first = 0;
    int step = 1;
    std::vector<int> map;

    int index(int i) const { return direct ? first + i * step : map[size_t(i)]; }

    // ImageSurface::pixel's rule: wrapped on a wrapping surface, else the outside colour beyond it.
    AxisMap(int origin, int stepSize, int count, int surfaceOrigin, int surfaceSize, bool wrap)
        : step(stepSize)
    {
        build(origin, count, surfaceOrigin, surfaceSize, wrap,
              [&](int local) { return local >= 0 && local < surfaceSize ? local : -1; });
    }

    // AreaFilter::samplePixel's rule: beyond an edge that lies inside the canvas the outside colour,
    // beyond an edge that reaches the canvas border the edge sample.
    AxisMap(int origin, int stepSize, int count, int surfaceOrigin, int surfaceSize, bool wrap,
            int canvasSize)
        : step(stepSize)
    {
        build(origin, count, surfaceOrigin, surfaceSize, wrap, [&](int local) {
            if (local < 0) return surfaceOrigin > 0 ? -1 : 0;
            if (local >= surfaceSize) return surfaceOrigin + surfaceSize < canvasSize ? -1 : surfaceSize - 1;
            return local;
        });
    }

private:
    template <typename Edge>
    void build(int origin, int count, int surfaceOrigin, int surfaceSize, bool wrap, Edge edge)
    {
        const qint64 firstLocal = qint64(origin) - surfaceOrigin;
        const qint64 lastLocal = firstLocal + qint64(count - 1) * step;
        first = int(firstLocal);
        if (surfaceSize > 0 && !wrap && count > 0 && firstLocal >= 0 && lastLocal < surfaceSize) return;
        direct = false;
        map.resize(size_t(count > 0 ? count : 0));
        for (int i = 0; i < count; ++i) {
            const int local = origin + i * step - surfaceOrigin;
            if (surfaceSize <= 0) {
                map[size_t(i)] = -1;
            } else if (wrap) {
                int m = local % surfaceSize;
                map[size_t(i)] = m < 0 ? m + surfaceSize : m;
            } else {
                map[size_t(i)] = edge(local);
            }
        }
    }
};

} // namespace PixelLanes
