#pragma once

// The colour distance of the colour selection, colour replacement and fill tolerance: luma at four
// times its scale and the two colour differences, alpha weighted six times.

#include <QtGlobal>

struct ColourDistanceTarget
{
    int y4 = 0, cb = 0, cr = 0, a = 0;
    explicit ColourDistanceTarget(quint32 argb);
    // d = (6 dA^2 + ((dY^2 + 2 (dCb^2 + dCr^2)) >> 1)) >> 4; at most 28 bits for any two colours.
    int distance(quint32 argb) const
    {
        const int r = int((argb >> 16) & 0xff), g = int((argb >> 8) & 0xff), b = int(argb & 0xff);
        const int dy = y4 - ((77 * r + 150 * g + 29 * b + 128) >> 6);
        const int dcb = cb - ((512 * b - 172 * r - 340 * g) >> 8);
        const int dcr = cr - ((512 * r - 429 * g - 83 * b) >> 8);
        const int da = a - int(argb >> 24);
        return (6 * da * da + ((dy * dy + 2 * (dcb * dcb + dcr * dcr)) >> 1)) >> 4;
    }
};

inline ColourDistanceTarget::ColourDistanceTarget(quint32 argb)
{
    const int r = int((argb >> 16) & 0xff), g = int((argb >> 8) & 0xff), b = int(argb & 0xff);
    y4 = (77 * r + 150 * g + 29 * b + 128) >> 6;
    cb = (512 * b - 172 * r - 340 * g) >> 8;
    cr = (512 * r - 429 * g - 83 * b) >> 8;
    a = int(argb >> 24);
}

// A percentage parameter (tolerance, softness) as the integer 0..1e6 of trunc(100 x v), NaN 0, and
// its square in 64 bits.
qint64 squaredPercent(float v);
