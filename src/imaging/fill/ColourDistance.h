#pragma once

// The colour distance of the fill tolerance, the magic wand and the colour selection: luma at four
// times its scale and the two colour differences, alpha weighted six times, in integers (">>" is an
// arithmetic shift). Pixels are 0xAARRGGBB with straight alpha.
//
//   full:      ((((dY^2 + 2 (dU^2 + dV^2)) >> 1) + 6 dA^2) >> 4
//   luma only: (((dY8^2) >> 1) + 6 dA^2) >> 4
//
// with Y = (77 R + 150 G + 29 B + 128) >> 6, Y8 the same >> 8, U = (512 B - 172 R - 340 G) >> 8 and
// V = (512 R - 429 G - 83 B) >> 8. Any two colours give at most 28 bits. A tolerance t in 0..1 matches
// distances up to t * t * 65535.

#include <QtGlobal>

#include <cmath>
#include <cstdint>

// A reference colour with its terms computed once.
struct ColourDistanceRef
{
    int y4 = 0, y8 = 0, u = 0, v = 0, a = 0;

    ColourDistanceRef() = default;
    explicit ColourDistanceRef(quint32 argb)
    {
        const int r = int((argb >> 16) & 0xff), g = int((argb >> 8) & 0xff), b = int(argb & 0xff);
        const int luma = 77 * r + 150 * g + 29 * b + 128;
        y4 = luma >> 6;
        y8 = luma >> 8;
        u = (512 * b - 172 * r - 340 * g) >> 8;
        v = (512 * r - 429 * g - 83 * b) >> 8;
        a = int(argb >> 24);
    }

    int distance(quint32 argb) const
    {
        const int r = int((argb >> 16) & 0xff), g = int((argb >> 8) & 0xff), b = int(argb & 0xff);
        const int dy = y4 - ((77 * r + 150 * g + 29 * b + 128) >> 6);
        const int du = u - ((512 * b - 172 * r - 340 * g) >> 8);
        const int dv = v - ((512 * r - 429 * g - 83 * b) >> 8);
        const int da = a - int(argb >> 24);
        return (((dy * dy + 2 * (du * du + dv * dv)) >> 1) + 6 * da * da) >> 4;
    }
    int lumaDistance(quint32 argb) const
    {
        const int r = int((argb >> 16) & 0xff), g = int((argb >> 8) & 0xff), b = int(argb & 0xff);
        const int dy = y8 - ((77 * r + 150 * g + 29 * b + 128) >> 8);
        const int da = a - int(argb >> 24);
        return (((dy * dy) >> 1) + 6 * da * da) >> 4;
    }
    int distance(quint32 argb, bool lumaOnly) const { return lumaOnly ? lumaDistance(argb) : distance(argb); }
};

// The distance between a pixel and a reference colour.
inline int colourDistance(quint32 pixel, quint32 reference, bool lumaOnly = false)
{
    return ColourDistanceRef(reference).distance(pixel, lumaOnly);
}

// The threshold of a tolerance: t * t * 65535 in single precision. Tolerances that are not finite
// count as 0, and the tolerance is kept within 0..1.
inline float fillThreshold(float tolerance)
{
    const float t = std::isfinite(tolerance) ? (tolerance < 0.0f ? 0.0f : (tolerance > 1.0f ? 1.0f : tolerance)) : 0.0f;
    return t * t * 65535.0f;
}
