#pragma once

#include "imaging/ImageSurface.h"

#include <cmath>

// One destination pixel of ImageSurface::drawTransformed, and rows of them: the pixel's centre mapped
// back through the projective matrix and the source sampled bilinearly about its pixel centres, with
// 16-bit fixed-point weights, alpha-weighted colour and an over composite onto the destination.
struct QuadSampling
{
    float m11, m12, m13, m21, m22, m23, m31, m32, m33;
    const ImageSurface* source;
    int sx1, sy1, sx2, sy2; // the source's inclusive rectangle
    float loX, hiX, loY, hiY;

    // Draws the pixel (px, py) into dp.
    inline void drawPixel(unsigned int& dp, int px, int py) const
    {
        drawPixelFrom(dp, px, py, [this](int x, int y) { return *source->pixelAddress(x, y); });
    }
    // The same with the source pixels given by fetch(x, y), called only for pixels inside the source's
    // rectangle (sx1, sy1)-(sx2, sy2): for sources that are not one surface.
    template <typename Fetch>
    inline void drawPixelFrom(unsigned int& dp, int px, int py, const Fetch& fetch) const;
    // Draws the pixels (x0 + i * step, py), i < count, into row[i * stride]; the vector form where the
    // processor has AVX-512 or AVX2, with the same result.
    void drawRow(unsigned int* row, int x0, int py, int count, int step, int stride) const;
};

// A row kernel of the widest vector form, or null where the processor lacks it: the same pixels as
// drawRow's other forms.
using QuadRowKernel = void (*)(const QuadSampling& q, unsigned int* row, int x0, int py, int count, int step,
                               int stride);
QuadRowKernel avx512QuadRow();
QuadRowKernel avx2QuadRow();
// The pixel path over a row.
void drawRowPixels(const QuadSampling& q, unsigned int* row, int x0, int py, int count, int step, int stride);
// For tests: drawRow takes kernel from now on; null goes back to the widest the processor has.
void forceQuadRowKernel(QuadRowKernel kernel);

template <typename Fetch>
inline void QuadSampling::drawPixelFrom(unsigned int& dp, int px, int py, const Fetch& fetch) const
{
    // The pixel's centre is mapped and the source sampled at its pixel centres, so a mirror or a
    // quarter turn onto whole-pixel corners moves every pixel exactly (sampling at the corner instead
    // loses a row or column to the far edge and shifts the rest by one).
    const float fpx = float(px) + 0.5f, fpy = float(py) + 0.5f;
    const float w = m13 * fpx + m23 * fpy + m33;
    if (w == 0.0f) return;
    const float invW = 1.0f / w;
    const float sxf = (m11 * fpx + m21 * fpy + m31) * invW - 0.5f;
    const float syf = (m12 * fpx + m22 * fpy + m32) * invW - 0.5f;
    // x1 - 1 <= floor(sx) <= x2, checked in float (NaN fails too) before any conversion.
    if (!(sxf >= loX && sxf < hiX && syf >= loY && syf < hiY)) return;
    const int ix = int(std::floor(sxf)), iy = int(std::floor(syf));

    const qint64 fx = qint64((double(sxf) - ix) * 65536.0), fy = qint64((double(syf) - iy) * 65536.0);
    const qint64 w00 = ((65536 - fx) * (65536 - fy)) >> 16, w10 = (fx * (65536 - fy)) >> 16;
    const qint64 w01 = ((65536 - fx) * fy) >> 16, w11 = (fx * fy) >> 16;

    const bool inX0 = ix >= sx1, inX1 = ix + 1 <= sx2, inY0 = iy >= sy1, inY1 = iy + 1 <= sy2;
    const unsigned p00 = inX0 && inY0 ? unsigned(fetch(ix, iy)) : 0u;
    const unsigned p10 = inX1 && inY0 ? unsigned(fetch(ix + 1, iy)) : 0u;
    const unsigned p01 = inX0 && inY1 ? unsigned(fetch(ix, iy + 1)) : 0u;
    const unsigned p11 = inX1 && inY1 ? unsigned(fetch(ix + 1, iy + 1)) : 0u;
    auto alpha256 = [](unsigned p) {
        const qint64 a = p >> 24;
        return a + (a >> 7);
    };
    const qint64 a00 = (alpha256(p00) * w00) >> 8, a10 = (alpha256(p10) * w10) >> 8;
    const qint64 a01 = (alpha256(p01) * w01) >> 8, a11 = (alpha256(p11) * w11) >> 8;
    const qint64 S = a00 + a10 + a01 + a11;
    if (S == 0) return;
    auto channel = [&](int shift) {
        const qint64 sum = ((p00 >> shift) & 0xff) * a00 + ((p10 >> shift) & 0xff) * a10 +
                           ((p01 >> shift) & 0xff) * a01 + ((p11 >> shift) & 0xff) * a11;
        return unsigned(sum / S);
    };
    const unsigned cr = channel(16), cg = channel(8), cb = channel(0);
    const unsigned sa = unsigned((S * 255) / (w00 + w10 + w01 + w11));

    if (sa >= 255) {
        dp = 0xff000000u | cr << 16 | cg << 8 | cb;
    } else if (sa > 0) {
        const unsigned d = dp, da = d >> 24;
        const unsigned db = ((255 - sa) * da) / 255;
        const unsigned outA = sa + db;
        const unsigned r = (((d >> 16) & 0xff) * db + cr * sa) / outA;
        const unsigned g = (((d >> 8) & 0xff) * db + cg * sa) / outA;
        const unsigned b = ((d & 0xff) * db + cb * sa) / outA;
        dp = outA << 24 | r << 16 | g << 8 | b;
    }
}
