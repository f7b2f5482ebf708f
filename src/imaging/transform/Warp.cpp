#include "imaging/transform/Warp.h"

#include "imaging/BlendOp.h"
#include "imaging/ColourTables.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr float PositionLimit = 1073741824.0f; // 2^30: positions beyond are clamped before rounding
constexpr double ExtentLimit = 268435456.0;    // 2^28: the largest half-side of the bounds

inline float lerp(float a, float b, float t)
{
    return a + (b - a) * t;
}

// The alpha-weighted bilinear blend of four pixels: colours are weighted by their alpha, so transparent
// pixels lend no colour to their neighbours.
inline unsigned int blendFour(unsigned int p00, unsigned int p10, unsigned int p01, unsigned int p11, float fx,
                              float fy)
{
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

// The bilinear blend of a 2 x 2 block of opaque pixels (row[0], row[1] above row[w], row[w + 1]) in
// fixed point: 12-bit weights, within half a level of the exact blend. With opaque pixels the alpha
// weighting drops out, so this equals blendFour up to rounding.
inline unsigned int blendOpaqueFour(const unsigned int* row, int w, float fx, float fy)
{
    const int wx = int(fx * 4096.0f + 0.5f), wy = int(fy * 4096.0f + 0.5f);
    const __m128i zero = _mm_setzero_si128();
    const __m128i top = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)), zero);
    const __m128i bottom = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + w)), zero);
    // Vertical pass: each channel of each column as (above, below) pairs against (1 - fy, fy).
    const __m128i wyPair = _mm_set1_epi32(int(unsigned(wy) << 16 | unsigned(4096 - wy)));
    __m128i left = _mm_madd_epi16(_mm_unpacklo_epi16(top, bottom), wyPair);
    __m128i right = _mm_madd_epi16(_mm_unpackhi_epi16(top, bottom), wyPair);
    // Down to 7 fraction bits, so the horizontal pass stays within 16-bit operands.
    const __m128i half5 = _mm_set1_epi32(16);
    left = _mm_srli_epi32(_mm_add_epi32(left, half5), 5);
    right = _mm_srli_epi32(_mm_add_epi32(right, half5), 5);
    const __m128i columns = _mm_packs_epi32(left, right);
    const __m128i pairs = _mm_unpacklo_epi16(columns, _mm_srli_si128(columns, 8));
    const __m128i wxPair = _mm_set1_epi32(int(unsigned(wx) << 16 | unsigned(4096 - wx)));
    __m128i v = _mm_madd_epi16(pairs, wxPair);
    v = _mm_srli_epi32(_mm_add_epi32(v, _mm_set1_epi32(1 << 18)), 19);
    v = _mm_packs_epi32(v, v);
    return unsigned(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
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
    const int lx = x0 - source->x, ly = y0 - source->y;
    if (!source->wrap && lx >= 0 && ly >= 0 && lx + 1 < source->w && ly + 1 < source->h) {
        const unsigned int* row = source->data + qsizetype(ly) * source->w + lx;
        const unsigned int p00 = row[0], p10 = row[1], p01 = row[source->w], p11 = row[source->w + 1];
        if ((p00 & p10 & p01 & p11) >= 0xff000000u) return blendOpaqueFour(row, source->w, fx, fy);
        return blendFour(p00, p10, p01, p11, fx, fy);
    }
    return blendFour(source->pixel(x0, y0), source->pixel(x0 + 1, y0), source->pixel(x0, y0 + 1),
                     source->pixel(x0 + 1, y0 + 1), fx, fy);
}

// sin and cos of t for |t| <= pi through the half angle's series (error about 1e-7).
inline void sinCosSmall(float t, float& s, float& c)
{
    const float h = 0.5f * t, h2 = h * h;
    const float sh =
        h * (1.0f + h2 * (-1.0f / 6.0f + h2 * (1.0f / 120.0f + h2 * (-1.0f / 5040.0f +
                                                                      h2 * (1.0f / 362880.0f - h2 / 39916800.0f)))));
    const float ch =
        1.0f + h2 * (-0.5f + h2 * (1.0f / 24.0f + h2 * (-1.0f / 720.0f +
                                                          h2 * (1.0f / 40320.0f + h2 * (-1.0f / 3628800.0f +
                                                                                        h2 / 479001600.0f)))));
    s = 2.0f * sh * ch;
    c = 1.0f - 2.0f * sh * sh;
}

// The source positions of n pixels of row y, from x0 on every step pixels: the deformation of
// WarpOp::sourcePoint, written as plain loops over the row.
void rowSourcePoints(const WarpOp& op, int y, int x0, int step, int n, float* sxs, float* sys)
{
    const float cx = op.centreX, cy = op.centreY, fy = float(y);
    const float dy = fy - cy, dy2 = dy * dy;
    switch (op.mode) {
    case WarpOp::Scale: {
        const float radius = op.radius, amount = op.amount;
        for (int i = 0; i < n; ++i) {
            const float x = float(x0 + i * step), dx = x - cx;
            const float d = std::sqrt(dx * dx + dy2);
            const bool inside = d >= 0.01f && d < radius;
            const float t = 1.0f - d / radius;
            const float k = (1.0f + amount * t * t * (2.0f * t - 3.0f));
            sxs[i] = inside ? cx + dx * k : x;
            sys[i] = inside ? cy + dy * k : fy;
        }
        break;
    }
    case WarpOp::Rotate: {
        const float r2 = op.radius * op.radius, angle = op.angle;
        const bool series = std::fabs(angle) <= 3.1416f;
        for (int i = 0; i < n; ++i) {
            const float x = float(x0 + i * step), dx = x - cx;
            const float d2 = dx * dx + dy2;
            const bool inside = d2 < r2;
            const float w = 1.0f - d2 / r2;
            const float theta = inside ? w * w * angle : 0.0f;
            float s, c;
            if (series) {
                sinCosSmall(theta, s, c);
            } else {
                s = std::sin(theta);
                c = std::cos(theta);
            }
            sxs[i] = inside ? cx + (c * dx - s * dy) : x;
            sys[i] = inside ? cy + (s * dx + c * dy) : fy;
        }
        break;
    }
    default: {
        const float rmax = std::max(op.radius, op.reach), rmax2 = rmax * rmax;
        const float ty = fy - op.targetY, ty2 = ty * ty;
        const float mx = cx - op.targetX, my = cy - op.targetY;
        for (int i = 0; i < n; ++i) {
            const float x = float(x0 + i * step), dx = x - cx;
            float f = std::max(0.0f, rmax2 - (dx * dx + dy2));
            const float tx = x - op.targetX;
            const float denominator = tx * tx + ty2 + f;
            f = denominator > 0.0f ? f / std::max(denominator, 1e-30f) : 0.0f;
            f = f * f;
            f = f * f;
            sxs[i] = x + mx * f;
            sys[i] = fy + my * f;
        }
        break;
    }
    }
}

// Pixels px = x0 + i * step (i < n) of row py copied from source unchanged.
void copyRowSegment(unsigned int* out, const ImageSurface* source, int py, int x0, int step, int n)
{
    const int lx = x0 - source->x, ly = py - source->y;
    if (step == 1 && !source->wrap && lx >= 0 && ly >= 0 && ly < source->h && lx + n <= source->w) {
        std::memcpy(out, source->data + qsizetype(ly) * source->w + lx, size_t(n) * sizeof(unsigned int));
        return;
    }
    for (int i = 0; i < n; ++i) out[qsizetype(i) * step] = source->pixel(x0 + i * step, py);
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
    // The samples of a row inside the bounds: [first, first + inner) of the row's count.
    const int count = (r.right() - r.left()) / step + 1;
    int first = count, inner = 0;
    if (!b.isEmpty() && b.right() >= r.left() && b.left() <= r.right()) {
        first = b.left() <= r.left() ? 0 : (b.left() - r.left() + step - 1) / step;
        const int last = std::min(count - 1, (b.right() - r.left()) / step);
        inner = std::max(0, last - first + 1);
    }
    std::vector<float> sxs(size_t(std::max(inner, 1))), sys(size_t(std::max(inner, 1)));
    for (int py = r.top(); py <= r.bottom(); py += step) {
        unsigned int* row = dest->scanLine(py) + (r.left() - dest->x);
        const bool rowInside = inner > 0 && py >= b.top() && py <= b.bottom();
        if (!rowInside) {
            copyRowSegment(row, source, py, r.left(), step, count);
            continue;
        }
        copyRowSegment(row, source, py, r.left(), step, first);
        const int x0 = r.left() + first * step;
        rowSourcePoints(op, py, x0, step, inner, sxs.data(), sys.data());
        unsigned int* out = row + qsizetype(first) * step;
        for (int i = 0; i < inner; ++i) out[qsizetype(i) * step] = sampleBilinear(source, sxs[size_t(i)], sys[size_t(i)]);
        const int rest = count - first - inner;
        if (rest > 0) copyRowSegment(out + qsizetype(inner) * step, source, py, x0 + inner * step, step, rest);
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
