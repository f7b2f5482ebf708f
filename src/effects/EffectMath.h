#pragma once

#include "filters/AreaFilter.h"
#include "filters/FilterProcess.h"
#include "imaging/ColourTables.h"

#include <QSize>

#include <algorithm>
#include <cmath>

// Small helpers shared by the effect kernels.
namespace EffectMath {

// A parameter as the kernels use it: NaN gives the default, everything else is clamped to lo..hi.
inline float sane(float v, float fallback, float lo, float hi)
{
    if (!(v == v)) return fallback;
    return std::clamp(v, lo, hi);
}
inline int saneInt(int v, int lo, int hi)
{
    return std::clamp(v, lo, hi);
}

// Stores value in field when they differ (NaN differs from a number, not from NaN); true when stored.
inline bool storeChanged(float& field, float value)
{
    const bool bothNaN = !(value == value) && !(field == field);
    if (bothNaN || value == field) return false;
    field = value;
    return true;
}

// The canvas size of a work item: its canvas bounds' right and bottom edges plus one.
inline QSize canvasSize(const FilterProcess* item)
{
    return QSize(item->canvasBounds.right() + 1, item->canvasBounds.bottom() + 1);
}

// Luminance (77 R + 150 G + 29 B + 128) >> 8 of a 0xAARRGGBB pixel.
inline int luminance(unsigned int p)
{
    return int((77u * ((p >> 16) & 0xffu) + 150u * ((p >> 8) & 0xffu) + 29u * (p & 0xffu) + 128u) >> 8);
}

// A premultiplied float colour: channels through byteToFloatTable times alpha / 255.
struct PremulF
{
    float b = 0.0f, g = 0.0f, r = 0.0f, a = 0.0f;
};

inline PremulF premultiply(unsigned int p)
{
    const float a = byteToFloatTable[p >> 24];
    return {byteToFloatTable[p & 0xffu] * a, byteToFloatTable[(p >> 8) & 0xffu] * a,
            byteToFloatTable[(p >> 16) & 0xffu] * a, a};
}

inline PremulF lerp(const PremulF& p, const PremulF& q, float t)
{
    const float u = 1.0f - t;
    return {p.b * u + q.b * t, p.g * u + q.g * t, p.r * u + q.r * t, p.a * u + q.a * t};
}

// Back to a pixel: 0 when the alpha is not above 0; colour through the ten-bit table, alpha rounded.
inline unsigned int unpremultiply(const PremulF& c)
{
    if (!(c.a > 0.0f)) return 0u;
    const float k = 1023.0f / c.a;
    auto channel = [k](float v) {
        const float t = v * k + 0.5f;
        const int i = t >= 1023.0f ? 1023 : (t > 0.0f ? int(t) : 0);
        return unsigned(tenBitToByteTable[size_t(i)]);
    };
    const float at = c.a * 255.0f + 0.5f;
    const unsigned a = at >= 255.0f ? 255u : unsigned(at);
    return (a << 24) | (channel(c.r) << 16) | (channel(c.g) << 8) | channel(c.b);
}

// The bilinear premultiplied sample of a surface at (x, y), corners read with AreaFilter::samplePixel
// for a canvas of the given size; interpolated along x first, then along y. Coordinates are clamped to
// +-1e8 and NaN reads as 0.
inline PremulF bilinear(const ImageSurface* s, float x, float y, int canvasWidth, int canvasHeight)
{
    if (!(x == x)) x = 0.0f;
    if (!(y == y)) y = 0.0f;
    x = std::clamp(x, -1e8f, 1e8f);
    y = std::clamp(y, -1e8f, 1e8f);
    const float fx = std::floor(x), fy = std::floor(y);
    const int ix = int(fx), iy = int(fy);
    const float u = x - fx, v = y - fy;
    const PremulF p00 = premultiply(AreaFilter::samplePixel(s, ix, iy, canvasWidth, canvasHeight));
    const PremulF p10 = premultiply(AreaFilter::samplePixel(s, ix + 1, iy, canvasWidth, canvasHeight));
    const PremulF p01 = premultiply(AreaFilter::samplePixel(s, ix, iy + 1, canvasWidth, canvasHeight));
    const PremulF p11 = premultiply(AreaFilter::samplePixel(s, ix + 1, iy + 1, canvasWidth, canvasHeight));
    return lerp(lerp(p00, p10, u), lerp(p01, p11, u), v);
}

} // namespace EffectMath
