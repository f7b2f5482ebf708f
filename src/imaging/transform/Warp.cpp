#include "imaging/transform/Warp.h"

#include "imaging/BlendOp.h"
#include "imaging/ColourTables.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float PositionLimit = 1073741824.0f; // 2^30: positions beyond are clamped before rounding
constexpr double ExtentLimit = 268435456.0;    // 2^28: the largest half-side of the bounds

inline float lerp(float a, float b, float t)
{
    return a + (b - a) * t;
}

// The bilinear, alpha-weighted sample of source at (sx, sy).
inline unsigned int sampleBilinear(const ImageSurface* source, float sx, float sy)
{
    if (!std::isfinite(sx) || !std::isfinite(sy)) return 0;
    sx = std::clamp(sx, -PositionLimit, PositionLimit);
    sy = std::clamp(sy, -PositionLimit, PositionLimit);
    const float flx = std::floor(sx), fly = std::floor(sy);
    const int x0 = int(flx), y0 = int(fly);
    const float fx = sx - flx, fy = sy - fly;
    unsigned int p00, p10, p01, p11;
    const int lx = x0 - source->x, ly = y0 - source->y;
    if (!source->wrap && lx >= 0 && ly >= 0 && lx + 1 < source->w && ly + 1 < source->h) {
        const unsigned int* row = source->data + qsizetype(ly) * source->w + lx;
        p00 = row[0];
        p10 = row[1];
        p01 = row[source->w];
        p11 = row[source->w + 1];
    } else {
        p00 = source->pixel(x0, y0);
        p10 = source->pixel(x0 + 1, y0);
        p01 = source->pixel(x0, y0 + 1);
        p11 = source->pixel(x0 + 1, y0 + 1);
    }
    const float* t = byteToFloatTable.data();
    const float a00 = t[p00 >> 24], a10 = t[p10 >> 24], a01 = t[p01 >> 24], a11 = t[p11 >> 24];
    const float A = lerp(lerp(a00, a10, fx), lerp(a01, a11, fx), fy);
    if (!(A > 0.0f)) return 0;
    const float scale = 1023.0f / A;
    unsigned int result = unsigned(std::clamp(int(A * 255.0f + 0.5f), 0, 255)) << 24;
    for (int shift = 16; shift >= 0; shift -= 8) {
        const float c00 = t[(p00 >> shift) & 255] * a00, c10 = t[(p10 >> shift) & 255] * a10;
        const float c01 = t[(p01 >> shift) & 255] * a01, c11 = t[(p11 >> shift) & 255] * a11;
        const float C = lerp(lerp(c00, c10, fx), lerp(c01, c11, fx), fy);
        const int level = std::clamp(int(C * scale + 0.5f), 0, 1023);
        result |= unsigned(tenBitToByteTable[size_t(level)]) << shift;
    }
    return result;
}

} // namespace

WarpOp WarpOp::pressedAt(float x, float y, float radius, int mode)
{
    WarpOp op;
    op.centreX = op.targetX = x;
    op.centreY = op.targetY = y;
    op.radius = radius;
    op.mode = mode;
    return op;
}

void WarpOp::update(float x, float y, float strength)
{
    targetX = x;
    targetY = y;
    switch (mode) {
    case Scale:
        amount = std::clamp((x - centreX) * 0.5f * strength / radius, -1.0f, 1.0f);
        if (std::isnan(amount)) amount = 0.0f;
        break;
    case Rotate: {
        const double dx = double(x) - centreX, dy = double(y) - centreY;
        const double d = std::sqrt(dx * dx + dy * dy);
        if (!angleSet) {
            if (!(d > 20.0)) break;
            startAngle = float(std::atan2(dy, dx));
            angleSet = true;
        }
        double v = double(startAngle) - std::atan2(dy, dx);
        if (v > M_PI) v -= 2.0 * M_PI;
        if (v < -M_PI) v += 2.0 * M_PI;
        angle = float(v) * strength;
        break;
    }
    default: {
        targetX = centreX + (x - centreX) * strength;
        targetY = centreY + (y - centreY) * strength;
        const float dx = targetX - centreX, dy = targetY - centreY;
        reach = 2.0f * std::sqrt(dx * dx + dy * dy);
        break;
    }
    }
}

QPointF WarpOp::sourcePoint(float x, float y) const
{
    const float dx = x - centreX, dy = y - centreY;
    const float d2 = dx * dx + dy * dy;
    switch (mode) {
    case Scale: {
        const float d = std::sqrt(d2);
        if (d >= 0.01f && d < radius) {
            const float t = 1.0f - d / radius;
            const float dd = d * (1.0f + amount * t * t * (2.0f * t - 3.0f));
            const float k = dd / d;
            return QPointF(centreX + dx * k, centreY + dy * k);
        }
        return QPointF(x, y);
    }
    case Rotate: {
        const float r2 = radius * radius;
        if (d2 < r2) {
            const float w = 1.0f - d2 / r2;
            const float theta = w * w * angle;
            const float c = std::cos(theta), s = std::sin(theta);
            return QPointF(centreX + (c * dx - s * dy), centreY + (s * dx + c * dy));
        }
        return QPointF(x, y);
    }
    default: {
        const float rmax = std::max(radius, reach);
        float f = std::max(0.0f, rmax * rmax - d2);
        const float tx = x - targetX, ty = y - targetY;
        const float denominator = tx * tx + ty * ty + f;
        f = denominator > 0.0f ? f / denominator : 0.0f;
        f = f * f;
        f = f * f;
        return QPointF(x + (centreX - targetX) * f, y + (centreY - targetY) * f);
    }
    }
}

QRect WarpOp::bounds() const
{
    double a = mode == Pull ? std::ceil(double(std::max(reach, radius))) : std::ceil(double(radius));
    if (!(a > 0.0)) return QRect();
    a = std::min(a, ExtentLimit);
    auto edge = [](double v) {
        if (!std::isfinite(v)) return 0;
        return int(std::trunc(std::clamp(v, -double(PositionLimit), double(PositionLimit))));
    };
    const int left = edge(double(centreX) - a), top = edge(double(centreY) - a);
    return QRect(left, top, int(2 * a), int(2 * a));
}

void warpRect(ImageSurface* dest, const ImageSurface* source, const WarpOp& op, const StepRect& region)
{
    if (!dest || !source) return;
    const int step = region.effectiveStep();
    const QRect r = StepRect::alignToStep(dest->rect() & region.rect, step);
    if (r.isEmpty()) return;
    const QRect b = op.bounds();
    for (int py = r.top(); py <= r.bottom(); py += step) {
        unsigned int* row = dest->scanLine(py);
        const bool rowInside = py >= b.top() && py <= b.bottom() && !b.isEmpty();
        for (int px = r.left(); px <= r.right(); px += step) {
            if (rowInside && px >= b.left() && px <= b.right()) {
                const QPointF s = op.sourcePoint(float(px), float(py));
                row[px - dest->x] = sampleBilinear(source, float(s.x()), float(s.y()));
            } else {
                row[px - dest->x] = source->pixel(px, py);
            }
        }
    }
    dest->invalidatePng();
}

void applyWarp(ImageSurface* out, const ImageSurface* layerPixels, const ImageSurface* sourceCopy,
               ImageSurface* warpBuffer, ImageSurface* maskScratch, const ImageSurface* savedMask, const WarpOp& op,
               bool wholeLayer, const StepRect& region)
{
    if (!out || !warpBuffer || !sourceCopy) return;
    BlendNormal normal;
    if (wholeLayer) {
        out->clearRect(region);
    } else {
        BlendStencilInvStepLuma cut;
        cut.composite(out, layerPixels ? layerPixels : out, savedMask, region, 1.0f);
    }
    warpBuffer->clearRect(region);
    warpRect(warpBuffer, sourceCopy, op, region);
    normal.composite(out, out, warpBuffer, region, 1.0f);
    out->invalidatePng();
    if (wholeLayer || !maskScratch) return;

    // The coverage of the moved content; with a step above 1 each sample fills its whole cell.
    const int step = region.effectiveStep();
    const QRect cells = StepRect::alignToStep(region.rect & maskScratch->rect(), step);
    if (cells.isEmpty()) return;
    const QRect maskRect = maskScratch->rect();
    for (int py = cells.top(); py <= cells.bottom(); py += step) {
        for (int px = cells.left(); px <= cells.right(); px += step) {
            const unsigned a = warpBuffer->pixel(px, py) >> 24;
            const unsigned value = 0xff000000u | a << 16 | a << 8 | a;
            const int yEnd = std::min(py + step - 1, maskRect.bottom());
            const int xEnd = std::min(px + step - 1, maskRect.right());
            for (int qy = py; qy <= yEnd; ++qy) {
                unsigned int* mrow = maskScratch->scanLine(qy);
                std::fill(mrow + (px - maskScratch->x), mrow + (xEnd - maskScratch->x) + 1, value);
            }
        }
    }
    maskScratch->invalidatePng();
}
