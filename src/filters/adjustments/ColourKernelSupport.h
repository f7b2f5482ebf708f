#pragma once

// Shared pieces of the colour kernels: the parameter snapshot a pass carries, the point walk over a
// StepRect, integer luma and colour differences, four-lane straight-alpha float pixels and the guards
// that keep parameter values read from files safe before they reach QColor or an integer conversion.

#include "filters/Filter.h"
#include "filters/FilterProcess.h"

#include <QColor>

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

// Setters of the parameter convention: store only a changed value (floats compare unequal, so NaN
// counts as equal to NaN), emit the property's own signal, then parameterChanged().
#define MORVANTA_PARAM_SETTER_FLOAT(Class, setter, field, signal)                                            \
    void Class::setter(float v)                                                                              \
    {                                                                                                        \
        if (!(v < field || v > field)) return;                                                               \
        field = v;                                                                                           \
        Q_EMIT signal();                                                                                     \
        Q_EMIT parameterChanged();                                                                           \
    }
#define MORVANTA_PARAM_SETTER(Class, setter, Type, field, signal)                                            \
    void Class::setter(Type v)                                                                               \
    {                                                                                                        \
        if (v == field) return;                                                                              \
        field = v;                                                                                           \
        Q_EMIT signal();                                                                                     \
        Q_EMIT parameterChanged();                                                                           \
    }

namespace ColourKernel {

// The parameters of one pass, copied under the filter's mutex by preparePass.
template <typename P> class ParamState : public FilterPassState
{
public:
    explicit ParamState(const P& p) : params(p) {}
    const P params;
};

template <typename P> FilterPassStatePtr makeState(const P& p)
{
    return std::make_shared<ParamState<P>>(p);
}

// The snapshot of an item's pass, or `current` for an item run without one.
template <typename P> const P& passParams(const FilterProcess* item, const P& current)
{
    if (item)
        if (const auto* s = dynamic_cast<const ParamState<P>*>(item->passState.get())) return s->params;
    return current;
}

// The region clipped to both surfaces and snapped to its step grid.
inline QRect pointRegion(const ImageSurface* dst, const ImageSurface* src, const StepRect& region)
{
    QRect r = region.rect & dst->rect();
    if (src) r &= src->rect();
    return StepRect::alignToStep(r, region.effectiveStep());
}

// Calls op(sourcePixel, x, y) for every visited pixel and writes its result to dst at the same place,
// following the row contract of an item (one count and one stop check per row). src may be dst.
template <typename Op>
void pointWalk(ImageSurface* dst, const ImageSurface* src, const StepRect& region, FilterProcess* item, Op op)
{
    const int s = region.effectiveStep();
    const QRect r = pointRegion(dst, src, region);
    if (item) item->beginRows(r.isEmpty() ? 0 : r.height() / s);
    if (r.isEmpty()) return;
    const int count = r.width() / s;
    for (int y = r.top(); y <= r.bottom(); y += s) {
        if (item && !item->nextRow()) return;
        const quint32* in = src->pixelAddress(r.left(), y);
        quint32* out = dst->pixelAddress(r.left(), y);
        int x = r.left();
        for (int i = 0; i < count; ++i, x += s)
            out[ptrdiff_t(i) * s] = op(in[ptrdiff_t(i) * s], x, y);
    }
}

// pointWalk's rows: row(in, out, count, step, x, y) for each visited row, in and out at its first
// visited pixel, count pixels step apart.
template <typename Row>
void rowWalk(ImageSurface* dst, const ImageSurface* src, const StepRect& region, FilterProcess* item, Row row)
{
    const int s = region.effectiveStep();
    const QRect r = pointRegion(dst, src, region);
    if (item) item->beginRows(r.isEmpty() ? 0 : r.height() / s);
    if (r.isEmpty()) return;
    const int count = r.width() / s;
    for (int y = r.top(); y <= r.bottom(); y += s) {
        if (item && !item->nextRow()) return;
        row(src->pixelAddress(r.left(), y), dst->pixelAddress(r.left(), y), count, s, r.left(), y);
    }
}

// Integer luma and colour differences (at four times the usual scale), arithmetic shifts.
inline int lumaOf(int r, int g, int b)
{
    return (77 * r + 150 * g + 29 * b + 128) >> 8;
}
inline int cbOf(int r, int g, int b)
{
    return (512 * b - 172 * r - 340 * g) >> 8;
}
inline int crOf(int r, int g, int b)
{
    return (512 * r - 429 * g - 83 * b) >> 8;
}
inline int clampByte(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}
inline quint32 fromLumaChroma(quint32 alpha, int y, int cb, int cr)
{
    const auto clamp64 = [](qint64 v) { return int(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    const int r = clamp64(y + ((qint64(cr) * 358) >> 10));
    const int g = clamp64(y - ((qint64(cr) * 182 + qint64(cb) * 88) >> 10));
    const int b = clamp64(y + ((qint64(cb) * 453) >> 10));
    return (alpha << 24) | quint32(r) << 16 | quint32(g) << 8 | quint32(b);
}
inline int red(quint32 p)
{
    return int((p >> 16) & 0xff);
}
inline int green(quint32 p)
{
    return int((p >> 8) & 0xff);
}
inline int blue(quint32 p)
{
    return int(p & 0xff);
}
inline int alpha(quint32 p)
{
    return int(p >> 24);
}

// The single-precision constant nearest 1/255.
constexpr float inv255 = 1.0f / 255.0f;

// 0xAARRGGBB as four straight floats in lanes (B, G, R, A), each times inv255.
inline __m128 loadLanes(quint32 p)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(p)), zero), zero);
    return _mm_mul_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(inv255));
}
// Lanes x 255, clamped to 0..255 (NaN gives 0), rounded to nearest with ties to even, packed.
inline quint32 storeLanes(__m128 v)
{
    __m128 c = _mm_mul_ps(v, _mm_set1_ps(255.0f));
    c = _mm_min_ps(_mm_max_ps(c, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    __m128i i = _mm_cvtps_epi32(c);
    i = _mm_packs_epi32(i, i);
    i = _mm_packus_epi16(i, i);
    return quint32(_mm_cvtsi128_si32(i));
}
// The lanes of a QColor's 8-bit components times inv255 (as the ramps store them).
inline __m128 colourLanes(const QColor& c)
{
    return _mm_mul_ps(_mm_setr_ps(float(c.blue()), float(c.green()), float(c.red()), float(c.alpha())),
                      _mm_set1_ps(inv255));
}
// v with its alpha lane replaced by the alpha byte of p.
inline __m128 withAlphaOf(__m128 v, quint32 p)
{
    const __m128 a = _mm_set1_ps(float(p >> 24) * inv255);
    const __m128 mask = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    return _mm_or_ps(_mm_and_ps(mask, v), _mm_andnot_ps(mask, a));
}

// Guards for values that may come from files.
// A hue as a fraction of the circle wrapped into [0, 1); NaN and infinities give 0.
inline float wrapHue(float h)
{
    if (!std::isfinite(h)) return 0.0f;
    float w = h - std::floor(h);
    if (!(w >= 0.0f) || w >= 1.0f) w = 0.0f;
    return w;
}
// Clamped to lo..hi; NaN gives lo.
inline float clampF(float v, float lo, float hi)
{
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}
// Clamped to lo..hi; NaN gives 0 (lo <= 0 <= hi).
inline float clampZeroNaN(float v, float lo, float hi)
{
    return std::isnan(v) ? 0.0f : clampF(v, lo, hi);
}
inline float clampUnit(float v)
{
    return clampF(v, 0.0f, 1.0f);
}
// trunc(v) as a 32-bit integer, v first clamped to lo..hi (NaN gives 0 when 0 is in range, else lo).
inline int truncClamped(float v, int lo, int hi)
{
    if (std::isnan(v)) return std::clamp(0, lo, hi);
    if (v <= float(lo)) return lo;
    if (v >= float(hi)) return hi;
    return int(v);
}
// QColor::fromHslF with its arguments made safe.
inline QColor safeHsl(float h, float s, float l, float a = 1.0f)
{
    return QColor::fromHslF(wrapHue(h), clampUnit(s), clampUnit(l), clampUnit(a));
}
inline QColor safeRgb(float r, float g, float b, float a)
{
    return QColor::fromRgbF(clampUnit(r), clampUnit(g), clampUnit(b), clampUnit(a));
}

// A 256-entry ramp of HSL colours: entry j is safeHsl(hue, saturation, j x inv255) as lanes.
struct HslRamp
{
    __m128 lanes[256];
    HslRamp(float hue, float saturation)
    {
        for (int j = 0; j < 256; ++j)
            lanes[j] = colourLanes(safeHsl(hue, saturation, float(j) * inv255));
    }
};

// The ramp of (hue, saturation): each thread keeps the last few it made, so the tiles of a pass do
// not repeat its 256 colour conversions (equal arguments, bit for bit, give the equal ramp). The caller
// shares the ramp it is given: a later call that makes a new one in its place (a kernel asking for two)
// leaves it to the caller still holding it.
inline std::shared_ptr<const HslRamp> hslRamp(float hue, float saturation)
{
    struct Entry
    {
        std::uint32_t hue = 0, saturation = 0;
        std::shared_ptr<const HslRamp> ramp;
    };
    constexpr int kEntries = 4;
    thread_local Entry cache[kEntries];
    thread_local int nextEntry = 0;
    std::uint32_t h, s;
    std::memcpy(&h, &hue, sizeof h);
    std::memcpy(&s, &saturation, sizeof s);
    for (Entry& e : cache)
        if (e.ramp && e.hue == h && e.saturation == s) return e.ramp;
    Entry& e = cache[nextEntry];
    nextEntry = (nextEntry + 1) % kEntries;
    e.ramp = std::make_shared<const HslRamp>(hue, saturation);
    e.hue = h;
    e.saturation = s;
    return e.ramp;
}

} // namespace ColourKernel
