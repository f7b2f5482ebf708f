/*
 * Integer reference for compositing one surface onto another, which tests can hold the real
 * kernels to. composite clips the requested rectangle to the output and snaps it to a grid of the
 * step size. For each grid pixel it derives a coverage from the opacity, the top pixel's alpha and
 * an optional mask pixel, then calls apply. apply sends ids 20 to 23 to stencil, which rewrites
 * only the destination alpha, and every other id to blend. blend mixes destination, source and a
 * per-channel blend term by coverage and destination alpha. randomPixel and fillRandom make inputs
 * weighted toward alpha 0 and 255.
 */
#pragma once

// A slow, literal model of the blend and stencil arithmetic for the tests: 64-bit integers, explicit
// branches, one pixel at a time, sharing no code with the kernels.

#include "imaging/ImageSurface.h"

#include <QRandomGenerator>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace blendref {

// Ids that apply sends to stencil, since they start at 20, just past the colour modes 0 to 19.
enum Stencil
{
    InvAlpha = 20,
    Blue = 21,
    StepLuma = 22,
    InvStepLuma = 23
};

inline std::int64_t recip(std::int64_t i)
{
    // A 16.16 reciprocal rounded up, so multiplying by it and then dividing by 65536 approximates
    // division by i; for example recip(255) is 65536 / 255 + 1 = 258, and zero maps to 0 instead
    // of faulting.
    return i == 0 ? 0 : 65536 / i + 1;
}
inline std::int64_t clampByte(std::int64_t v)
{
    return std::clamp<std::int64_t>(v, 0, 255);
}
inline int channel(std::uint32_t p, int shift)
{
    return int((p >> shift) & 0xFF);
}

inline int opacityFixed(float opacity)
{
    // NaN gives 0; other values are truncated toward zero and clamped to 0..256, so 1.0 gives 256,
    // 0.5 gives 128 and anything negative gives 0.
    if (std::isnan(opacity)) return 0;
    const float scaled = opacity * 256.0f;
    return int(std::clamp<double>(std::trunc(double(scaled)), 0.0, 256.0));
}

// B(D, S) of a separable mode, by blend-mode index.
inline std::int64_t term(int mode, std::int64_t D, std::int64_t S)
{
    // Case 1 with S = D = 255 gives (65025 + 255) / 256 = 255, so full intensity is kept. Any
    // unlisted index, including 0, returns the source channel unchanged.
    switch (mode) {
    case 1:
        return (S * D + 255) / 256;
    case 2:
        return 255 - ((255 - S) * (255 - D) + 255) / 256;
    case 3:
        // The branch is chosen by the destination's top bit, which is set when D is 128 or more;
        // case 5 makes the same split on the source instead.
        if (D & 0x80) return 255 - ((255 - S) * (255 - D) + 127) / 128;
        return (S * D + 127) / 128;
    case 4:
        return clampByte((D * (D + 2 * S) - (D * S * D) / 128) >> 8);
    case 5:
        if (S & 0x80) return 255 - ((255 - S) * (255 - D) + 127) / 128;
        return (S * D + 127) / 128;
    case 6:
        return S == 0 ? 0 : clampByte(255 - ((255 - D) * recip(S)) / 256);
    case 7:
        return S == 255 ? 255 : std::min<std::int64_t>((D * recip(255 - S)) / 256, 255);
    case 8:
        return std::max<std::int64_t>(S + D - 255, 0);
    case 9:
        return std::min<std::int64_t>(S + D, 255);
    case 10:
        return std::max<std::int64_t>(D - S, 0);
    case 11:
        return std::abs(D - S);
    case 12:
        return std::max(S, D);
    case 13:
        return std::min(S, D);
    case 16:
        return S >= 128 ? std::min<std::int64_t>(D + 2 * S - 256, 255)
                        : std::max<std::int64_t>(D + 2 * S - 255, 0);
    case 17:
        return S >= 128 ? std::max<std::int64_t>(D, 2 * S - 256) : std::min<std::int64_t>(D, 2 * S);
    case 18:
        if (S >= 128) return std::min<std::int64_t>((D * recip(511 - 2 * S)) / 256, 255);
        if (S == 0) return 0;
        return clampByte(255 - ((255 - D) * recip(2 * S)) / 256);
    case 19:
        return clampByte(S + D - (S * D + 127) / 128);
    default:
        return S;
    }
}

inline std::int64_t lumaSum(std::uint32_t p)
{
    // The weights add up to 256, so the sum ranges from 0 to 255 * 256 = 65280. relight relies on
    // this when it measures headroom as 65280 - t.
    return 77 * channel(p, 16) + 150 * channel(p, 8) + 29 * channel(p, 0);
}

// The colour of pixel colourOf re-lit to the luma sum t; b receives red, green, blue.
inline void relight(std::uint32_t colourOf, std::int64_t t, std::int64_t b[3])
{
    // Below the target, each channel is scaled up roughly by t / lc. At or above it, the distance
    // to 255 is scaled by (65280 - t) / (65280 - lc). When lc / 256 is 0 or 255, recip returns 0,
    // so the result becomes 0 or 255.
    const std::int64_t lc = lumaSum(colourOf);
    for (int i = 0; i < 3; ++i) {
        const std::int64_t c = channel(colourOf, 16 - 8 * i);
        if (t < lc)
            b[i] = std::min<std::int64_t>((recip(lc / 256) * ((c * t) / 256)) / 65536, 255);
        else
            b[i] = std::max<std::int64_t>(
                255 - (recip(255 - lc / 256) * (((255 - c) * (65280 - t)) / 256)) / 65536, 0);
    }
}

// The pixel a colour mode writes for coverage c.
inline std::uint32_t blend(int mode, std::uint32_t dst, std::uint32_t src, std::int64_t c)
{
    // An out-of-range mode falls back to 0, and term returns the source for it.
    if (mode < 0 || mode > 19) mode = 0;
    if (c == 0) return dst;
    const std::int64_t d = dst >> 24;
    // 65790 equals 258 * 255, so h is about (255 - d) * c / 255 and k is about d * c / 255. For an
    // opaque destination with c = 255, h = 0 and k = 255, so outA stays 255.
    const std::int64_t h = ((65790 - 258 * d) * c) / 65536;
    const std::int64_t k = (258 * d * c) / 65536;
    const std::int64_t outA = d + h;
    const std::int64_t e = recip(outA);
    std::int64_t b[3];
    // Modes 14 and 15 do not use term. They take the colour of one pixel re-lit to the luma of the
    // other.
    if (mode == 14) {
        relight(dst, lumaSum(src), b);
    } else if (mode == 15) {
        relight(src, lumaSum(dst), b);
    } else {
        for (int i = 0; i < 3; ++i)
            b[i] = term(mode, channel(dst, 16 - 8 * i), channel(src, 16 - 8 * i));
    }
    std::uint32_t result = std::uint32_t(outA) << 24;
    for (int i = 0; i < 3; ++i) {
        const std::int64_t D = channel(dst, 16 - 8 * i), S = channel(src, 16 - 8 * i);
        // A weighted sum divided by the output alpha through e. With d = 255, c = 255 and b = 100,
        // this gives 258 * 255 * 100 / 65536 = 100.
        const std::int64_t v = (e * (h * S + k * b[i] + (d - k) * D)) / 65536;
        result |= std::uint32_t(v & 0xFF) << (16 - 8 * i);
    }
    return result;
}

inline std::uint32_t stencil(int which, std::uint32_t dst, std::uint32_t src, std::int64_t c)
{
    // The colour bytes are always copied from dst. Only InvAlpha uses c beyond this zero test, and
    // an unlisted id keeps the destination alpha.
    if (c == 0) return dst;
    const std::int64_t dA = dst >> 24;
    const std::int64_t ls = lumaSum(src) / 256;
    std::int64_t a = dA;
    switch (which) {
    case InvAlpha:
        a = ((255 - c) * dA + 255) / 256;
        break;
    case Blue:
        a = (channel(src, 0) * dA + 255) / 256;
        break;
    case StepLuma:
        a = std::min(dA, ls);
        break;
    case InvStepLuma:
        a = dA - std::min(dA, ls);
        break;
    }
    return (std::uint32_t(a) << 24) | (dst & 0x00FFFFFF);
}

inline std::int64_t coverage(int o, std::uint32_t src)
{
    // o runs from 0 to 256, so full opacity with source alpha 255 gives 255, and half opacity
    // (128) gives 127.
    return (std::int64_t(o) * (src >> 24)) / 256;
}
inline std::int64_t maskedCoverage(int o, std::uint32_t src, std::uint32_t maskPixel)
{
    // The factor 258 / 65536 approximates 1 / 255 for the mask byte, so mask 255 on coverage 255
    // gives 255.
    return (coverage(o, src) * 258 * (maskPixel & 0xFF)) / 65536;
}

// Kernel id: 0..19 colour modes, 20..23 stencils.
inline std::uint32_t apply(int id, std::uint32_t dst, std::uint32_t src, std::int64_t c)
{
    // Ids 0 to 19 go to blend and 20 and up go to stencil, as the kernel-id comment lays out.
    return id >= 20 ? stencil(id, dst, src, c) : blend(id, dst, src, c);
}

// Ceiling and floor divisions for any sign.
inline int ceilDiv(int a, int n)
{
    // Dividing in double rounds negative values correctly, where integer division truncates toward
    // zero: ceilDiv(-3, 2) is -1 and floorDiv(-3, 2) is -2.
    return int(std::ceil(double(a) / n));
}
inline int floorDiv(int a, int n)
{
    return int(std::floor(double(a) / n));
}

// The whole region operation, pixel by pixel through the surfaces' own pixel() reads.
inline void composite(int id, ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                      const ImageSurface* mask, const QRect& rect, int step, float opacity)
{
    // Clipped without normalising: an inverted rectangle is empty.
    const QRect r(
        QPoint(std::max(rect.left(), out->x), std::max(rect.top(), out->y)),
        QPoint(std::min(rect.right(), out->x + out->w - 1), std::min(rect.bottom(), out->y + out->h - 1)));
    // The corners are built from the clipped edges, so a rectangle that misses the output has
    // right below left and returns here.
    if (r.right() < r.left() || r.bottom() < r.top()) return;
    // A step of zero or less is treated as 1.
    const int n = std::max(step, 1);
    // Only multiples of n are visited, and only when their whole n-wide block fits. For columns 3
    // to 10 with n = 4, left is 4 and right is 4 * 2 - 1 = 7, so only x = 4 runs.
    const int left = n * ceilDiv(r.left(), n), top_ = n * ceilDiv(r.top(), n);
    const int right = n * floorDiv(r.right() + 1, n) - 1, bottom_ = n * floorDiv(r.bottom() + 1, n) - 1;
    const int o = opacityFixed(opacity);
    for (int y = top_; y <= bottom_; y += n) {
        for (int x = left; x <= right; x += n) {
            const std::uint32_t dst = bottom->pixel(x, y), src = top->pixel(x, y);
            // Every surface, including the mask, is read at the same coordinates as the output.
            const std::int64_t c = mask ? maskedCoverage(o, src, mask->pixel(x, y)) : coverage(o, src);
            out->setPixel(x, y, apply(id, dst, src, c));
        }
    }
}

// Random pixels with plenty of the special alphas 0 and 255.
inline std::uint32_t randomPixel(QRandomGenerator& rng)
{
    std::uint32_t p = rng.generate();
    // Of six outcomes, one clears alpha but keeps a random colour, two force alpha 255, and three
    // leave the word fully random.
    switch (rng.bounded(6)) {
    case 0:
        return p & 0x00FFFFFF;
    case 1:
    case 2:
        return p | 0xFF000000;
    default:
        return p;
    }
}
inline void fillRandom(ImageSurface& s, QRandomGenerator& rng)
{
    // Fills every pixel through the raw buffer, with one draw from rng per pixel.
    for (qsizetype i = 0; i < s.pixelCount(); ++i)
        s.bits()[i] = randomPixel(rng);
}

} // namespace blendref
