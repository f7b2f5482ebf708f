/*
 * Warps an image region through a WarpOp's inverse mapping. WarpOp keeps the press, the pointer
 * and the deformation that update derives from them; sourcePoint and bounds say where each output
 * pixel reads and which pixels can move at all. warpRect walks the region row by row and copies
 * samples outside the bounds unchanged. Inside the bounds it computes four source positions at a
 * time with SSE, finds their 2 x 2 source cells and blends them, in fixed point for opaque cells
 * and with the alpha-weighted float path otherwise. applyWarp prepares out, warps into a scratch
 * buffer, composites it over out and, for a selection, writes the moved coverage into a mask.
 */
#include "imaging/transform/Warp.h"

#include "imaging/BlendOp.h"
#include "imaging/ColourTables.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Clamping to 2^30 keeps the floors, x0 + 1 and the 32-bit conversions in rowSampleCells inside
// int range.
constexpr float PositionLimit = 1073741824.0f; // 2^30: positions beyond are clamped before rounding
// Capping the half-side keeps 2 * a and left + width within int in bounds.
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
    // Each byte is looked up in byteToFloatTable. Colours are multiplied by their own alpha before
    // blending and divided by the blended alpha afterwards (scale = 1023 / A), giving a 10-bit
    // level that tenBitToByteTable turns back into a byte.
    const float* t = byteToFloatTable.data();
    const float a00 = t[p00 >> 24], a10 = t[p10 >> 24], a01 = t[p01 >> 24], a11 = t[p11 >> 24];
    const float A = lerp(lerp(a00, a10, fx), lerp(a01, a11, fx), fy);
    // A blended alpha of zero or NaN yields fully transparent 0 instead of a division by it.
    if (!(A > 0.0f)) return 0;
    const float scale = 1023.0f / A;
    unsigned int result = unsigned(std::clamp(int(A * 255.0f + 0.5f), 0, 255)) << 24;
    // Shifts 16, 8 and 0 visit the three colour bytes; the alpha byte at 24 is already set.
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
// fixed point: 12-bit weights (wx, wy = the fractions x 4096, rounded), within half a level of the exact blend. With opaque pixels the alpha
// weighting drops out, so this equals blendFour up to rounding.
inline unsigned int blendOpaqueFour(__m128i above, __m128i below, int wx, int wy)
{
    const __m128i zero = _mm_setzero_si128();
    // Widened to 16-bit channels: pixel 0 of the pair fills lanes 0 to 3, pixel 1 fills lanes 4 to
    // 7.
    const __m128i top = _mm_unpacklo_epi8(above, zero);
    const __m128i bottom = _mm_unpacklo_epi8(below, zero);
    // Vertical pass: each channel of each column as (above, below) pairs against (1 - fy, fy).
    const __m128i wyPair = _mm_set1_epi32(int(unsigned(wy) << 16 | unsigned(4096 - wy)));
    __m128i left = _mm_madd_epi16(_mm_unpacklo_epi16(top, bottom), wyPair);
    __m128i right = _mm_madd_epi16(_mm_unpackhi_epi16(top, bottom), wyPair);
    // Down to 7 fraction bits, so the horizontal pass stays within 16-bit operands.
    const __m128i half5 = _mm_set1_epi32(16);
    left = _mm_srli_epi32(_mm_add_epi32(left, half5), 5);
    right = _mm_srli_epi32(_mm_add_epi32(right, half5), 5);
    // Each vertically blended channel is at most 255 x 4096 >> 5 = 32640, so the signed 16-bit
    // pack cannot saturate. The next line interleaves the left and right columns as pairs for the
    // horizontal madd.
    const __m128i columns = _mm_packs_epi32(left, right);
    const __m128i pairs = _mm_unpacklo_epi16(columns, _mm_srli_si128(columns, 8));
    const __m128i wxPair = _mm_set1_epi32(int(unsigned(wx) << 16 | unsigned(4096 - wx)));
    __m128i v = _mm_madd_epi16(pairs, wxPair);
    // 24 fraction bits less the 5 dropped leave 19, so adding 2^18 and shifting by 19 rounds to a
    // byte. Example: colours 200 and 100 with wy = 0, wx = 2048 give 25600 and 12800 after the
    // vertical pass, then (25600 x 2048 + 12800 x 2048 + 262144) >> 19 = 150.
    v = _mm_srli_epi32(_mm_add_epi32(v, _mm_set1_epi32(1 << 18)), 19);
    v = _mm_packs_epi32(v, v);
    return unsigned(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
}

// The two pixels at row[0], row[1] as the low half of a vector.
inline __m128i loadPair(const unsigned int* row)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
}

// Whether all four pixels of two loaded pairs are opaque.
inline bool opaquePairs(__m128i above, __m128i below)
{
    // The AND keeps an alpha byte of 0xff only where both the pixel above and the one below are
    // opaque. Movemask bits 3 and 7 are the two columns' alpha bytes.
    const __m128i both = _mm_and_si128(above, below);
    return (_mm_movemask_epi8(_mm_cmpeq_epi8(both, _mm_set1_epi32(-1))) & 0x88) == 0x88;
}

// The bilinear, alpha-weighted sample of source at (sx, sy).
inline unsigned int sampleBilinear(const ImageSurface* source, float sx, float sy)
{
    // Non-finite positions sample as transparent.
    if (!std::isfinite(sx) || !std::isfinite(sy)) return 0;
    sx = std::clamp(sx, -PositionLimit, PositionLimit);
    sy = std::clamp(sy, -PositionLimit, PositionLimit);
    // floor, without a library call: the positions are within int range after the clamp.
    int x0 = int(sx), y0 = int(sy);
    // int() truncates toward zero, so negative non-integers come out one too high. Example: sx =
    // -1.25 gives -1, which is above -1.25, so x0 becomes -2 and fx = 0.75.
    x0 -= float(x0) > sx;
    y0 -= float(y0) > sy;
    const float fx = sx - float(x0), fy = sy - float(y0);
    const int lx = x0 - source->x, ly = y0 - source->y;
    // The direct read needs no wrapping and the whole 2 x 2 block inside the data. Otherwise
    // pixel() reads each corner with the surface's edge rule.
    if (!source->wrap && lx >= 0 && ly >= 0 && lx + 1 < source->w && ly + 1 < source->h) {
        const unsigned int* row = source->data + qsizetype(ly) * source->w + lx;
        const unsigned int p00 = row[0], p10 = row[1], p01 = row[source->w], p11 = row[source->w + 1];
        // All four alphas are 0xff exactly when the AND of the pixels is at least 0xff000000.
        if ((p00 & p10 & p01 & p11) >= 0xff000000u)
            return blendOpaqueFour(loadPair(row), loadPair(row + source->w), int(fx * 4096.0f + 0.5f),
                                   int(fy * 4096.0f + 0.5f));
        return blendFour(p00, p10, p01, p11, fx, fy);
    }
    return blendFour(source->pixel(x0, y0), source->pixel(x0 + 1, y0), source->pixel(x0, y0 + 1),
                     source->pixel(x0 + 1, y0 + 1), fx, fy);
}

// sin and cos of four angles |t| <= pi through the half angle's series (error about 1e-7).
inline void sinCosSmall(__m128 t, __m128& s, __m128& c)
{
    // Halving keeps |h| <= pi/2, where the series for sin h (to h^11) and cos h (to h^12) are
    // accurate; step is one Horner step in h^2. sin t = 2 sin h cos h and cos t = 1 - 2 sin^2 h
    // then give the results.
    const __m128 h = _mm_mul_ps(_mm_set1_ps(0.5f), t), h2 = _mm_mul_ps(h, h);
    auto step = [&h2](__m128 acc, float k) { return _mm_add_ps(_mm_set1_ps(k), _mm_mul_ps(h2, acc)); };
    __m128 sh = _mm_set1_ps(-1.0f / 39916800.0f);
    sh = step(sh, 1.0f / 362880.0f);
    sh = step(sh, -1.0f / 5040.0f);
    sh = step(sh, 1.0f / 120.0f);
    sh = step(sh, -1.0f / 6.0f);
    sh = _mm_mul_ps(h, step(sh, 1.0f));
    __m128 ch = _mm_set1_ps(1.0f / 479001600.0f);
    ch = step(ch, -1.0f / 3628800.0f);
    ch = step(ch, 1.0f / 40320.0f);
    ch = step(ch, -1.0f / 720.0f);
    ch = step(ch, 1.0f / 24.0f);
    ch = step(ch, -0.5f);
    ch = step(ch, 1.0f);
    const __m128 two = _mm_set1_ps(2.0f);
    s = _mm_mul_ps(two, _mm_mul_ps(sh, ch));
    c = _mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(two, _mm_mul_ps(sh, sh)));
}

inline __m128 select(__m128 mask, __m128 a, __m128 b)
{
    // Per lane: a where mask is all ones, b where it is zero.
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// The source positions of n pixels of row y, from x0 on every step pixels: the deformation of
// WarpOp::sourcePoint, four pixels at a time. sxs and sys hold n rounded up to a multiple of 4.
void rowSourcePoints(const WarpOp& op, int y, int x0, int step, int n, float* sxs, float* sys)
{
    const float fy = float(y);
    const __m128 cx = _mm_set1_ps(op.centreX), cy = _mm_set1_ps(op.centreY), rowY = _mm_set1_ps(fy);
    const __m128 dy = _mm_sub_ps(rowY, cy), dy2 = _mm_mul_ps(dy, dy);
    const __m128 one = _mm_set1_ps(1.0f);
    // Lane j of the group starting at i is pixel x0 + (i + j) * step. The last group may run past
    // n and writes up to three extra positions.
    const __m128i lane = _mm_set_epi32(3 * step, 2 * step, step, 0);
    auto xs = [&](int i) { return _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(x0 + i * step), lane)); };
    switch (op.mode) {
    case WarpOp::Scale: {
        const __m128 radius = _mm_set1_ps(op.radius), amount = _mm_set1_ps(op.amount);
        const __m128 nearest = _mm_set1_ps(0.01f), three = _mm_set1_ps(3.0f), two = _mm_set1_ps(2.0f);
        for (int i = 0; i < n; i += 4) {
            const __m128 x = xs(i), dx = _mm_sub_ps(x, cx);
            const __m128 d = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(dx, dx), dy2));
            // Points nearer than 0.01 to the centre, or at or beyond the radius, keep their own
            // position, as in sourcePoint. The division still runs for them, but select discards
            // it.
            const __m128 inside = _mm_and_ps(_mm_cmpge_ps(d, nearest), _mm_cmplt_ps(d, radius));
            const __m128 t = _mm_sub_ps(one, _mm_div_ps(d, radius));
            // k = 1 + amount t^2 (2t - 3) is 1 - amount at the centre (t = 1) and 1 at the edge (t
            // = 0). Example: amount 0.5 at half the radius gives t = 0.5 and k = 1 - 0.5 x 0.25 x
            // 2 = 0.75. The pixel then reads from nearer the centre, which magnifies the content.
            const __m128 k = _mm_add_ps(
                one, _mm_mul_ps(amount, _mm_mul_ps(_mm_mul_ps(t, t), _mm_sub_ps(_mm_mul_ps(two, t), three))));
            _mm_storeu_ps(sxs + i, select(inside, _mm_add_ps(cx, _mm_mul_ps(dx, k)), x));
            _mm_storeu_ps(sys + i, select(inside, _mm_add_ps(cy, _mm_mul_ps(dy, k)), rowY));
        }
        break;
    }
    case WarpOp::Rotate: {
        const float r2 = op.radius * op.radius;
        // Inside the radius w*w <= 1, so |theta| never exceeds |angle|. sinCosSmall needs |theta|
        // <= pi, so larger angles, and NaN, take this scalar loop, which writes exactly n
        // positions.
        if (!(std::fabs(op.angle) <= 3.1416f)) {
            // Turns the pointer cannot give (a stored operation) take the library's sin and cos.
            const float dys = fy - op.centreY;
            for (int i = 0; i < n; ++i) {
                const float x = float(x0 + i * step), dx = x - op.centreX;
                const float d2 = dx * dx + dys * dys;
                if (!(d2 < r2)) {
                    sxs[i] = x;
                    sys[i] = fy;
                    continue;
                }
                const float w = 1.0f - d2 / r2, theta = w * w * op.angle;
                const float c = std::cos(theta), sn = std::sin(theta);
                sxs[i] = op.centreX + (c * dx - sn * dys);
                sys[i] = op.centreY + (sn * dx + c * dys);
            }
            break;
        }
        const __m128 radius2 = _mm_set1_ps(r2), angle = _mm_set1_ps(op.angle);
        for (int i = 0; i < n; i += 4) {
            const __m128 x = xs(i), dx = _mm_sub_ps(x, cx);
            const __m128 d2 = _mm_add_ps(_mm_mul_ps(dx, dx), dy2);
            const __m128 inside = _mm_cmplt_ps(d2, radius2);
            const __m128 w = _mm_sub_ps(one, _mm_div_ps(d2, radius2));
            // Outside the radius w grows without limit, so those lanes get theta 0 to stay in
            // sinCosSmall's range; select replaces them anyway.
            const __m128 theta = _mm_and_ps(inside, _mm_mul_ps(_mm_mul_ps(w, w), angle));
            __m128 sn, c;
            sinCosSmall(theta, sn, c);
            const __m128 rx = _mm_add_ps(cx, _mm_sub_ps(_mm_mul_ps(c, dx), _mm_mul_ps(sn, dy)));
            const __m128 ry = _mm_add_ps(cy, _mm_add_ps(_mm_mul_ps(sn, dx), _mm_mul_ps(c, dy)));
            _mm_storeu_ps(sxs + i, select(inside, rx, x));
            _mm_storeu_ps(sys + i, select(inside, ry, rowY));
        }
        break;
    }
    default: {
        const float rmax = std::max(op.radius, op.reach);
        const __m128 rmax2 = _mm_set1_ps(rmax * rmax);
        const float tyf = fy - op.targetY;
        const __m128 ty2 = _mm_set1_ps(tyf * tyf), targetX = _mm_set1_ps(op.targetX);
        const __m128 mx = _mm_set1_ps(op.centreX - op.targetX), my = _mm_set1_ps(op.centreY - op.targetY);
        const __m128 zero = _mm_setzero_ps(), tiny = _mm_set1_ps(1e-30f);
        for (int i = 0; i < n; i += 4) {
            const __m128 x = xs(i), dx = _mm_sub_ps(x, cx);
            // f is zero beyond rmax from the centre, so pixels there keep their position.
            __m128 f = _mm_max_ps(zero, _mm_sub_ps(rmax2, _mm_add_ps(_mm_mul_ps(dx, dx), dy2)));
            const __m128 tx = _mm_sub_ps(x, targetX);
            const __m128 denominator = _mm_add_ps(_mm_add_ps(_mm_mul_ps(tx, tx), ty2), f);
            // f <= denominator, so a zero denominator gives 0.
            f = _mm_div_ps(f, _mm_max_ps(denominator, tiny));
            // Squaring twice gives (f / denominator)^4. At the target tx = ty = 0, so the ratio is
            // 1 and the pixel reads the centre: the content under the press lands on the target.
            f = _mm_mul_ps(f, f);
            f = _mm_mul_ps(f, f);
            _mm_storeu_ps(sxs + i, _mm_add_ps(x, _mm_mul_ps(mx, f)));
            _mm_storeu_ps(sys + i, _mm_add_ps(rowY, _mm_mul_ps(my, f)));
        }
        break;
    }
    }
}

// For n source positions (n rounded up to 4 in every array): the top-left pixel of each position's
// 2 x 2 block as a column (lx) and row (ly) of source's data, lx = -1 where the block is not wholly
// inside source or the position is not finite or beyond the position limit (those take
// sampleBilinear); and the 12-bit weights as wx | wy << 16, rounded as sampleBilinear rounds them.
void rowSampleCells(const float* sxs, const float* sys, int n, const ImageSurface* source, int* lxs, int* lys,
                    int* weights)
{
    const __m128 limit = _mm_set1_ps(PositionLimit), scale = _mm_set1_ps(4096.0f), half = _mm_set1_ps(0.5f);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128i originX = _mm_set1_epi32(source->x), originY = _mm_set1_epi32(source->y);
    const __m128i lastX = _mm_set1_epi32(source->w - 1), lastY = _mm_set1_epi32(source->h - 1);
    const __m128i minusOne = _mm_set1_epi32(-1);
    for (int i = 0; i < n; i += 4) {
        const __m128 sx = _mm_loadu_ps(sxs + i), sy = _mm_loadu_ps(sys + i);
        // Lanes whose |sx| or |sy| is not below the limit, NaN and infinities included, fail ok.
        // They are zeroed before conversion, so cvttps stays in range, and they end with lx = -1.
        const __m128 ok = _mm_and_ps(_mm_cmplt_ps(_mm_and_ps(sx, magnitude), limit),
                                     _mm_cmplt_ps(_mm_and_ps(sy, magnitude), limit));
        const __m128 x = _mm_and_ps(ok, sx), y = _mm_and_ps(ok, sy);
        __m128i xi = _mm_cvttps_epi32(x), yi = _mm_cvttps_epi32(y);
        // cmpgt is -1 where truncation rounded up (negative non-integers), so adding it floors, as
        // sampleBilinear does.
        xi = _mm_add_epi32(xi, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(xi), x)));
        yi = _mm_add_epi32(yi, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(yi), y)));
        const __m128i wx = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(x, _mm_cvtepi32_ps(xi)), scale), half));
        const __m128i wy = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(y, _mm_cvtepi32_ps(yi)), scale), half));
        const __m128i lx = _mm_sub_epi32(xi, originX), ly = _mm_sub_epi32(yi, originY);
        // lx > -1 and lx < w - 1 mean the whole block is inside, the same test as sampleBilinear's
        // direct path.
        __m128i inside = _mm_and_si128(_mm_cmpgt_epi32(lx, minusOne), _mm_cmpgt_epi32(ly, minusOne));
        inside = _mm_and_si128(inside, _mm_and_si128(_mm_cmplt_epi32(lx, lastX), _mm_cmplt_epi32(ly, lastY)));
        inside = _mm_and_si128(inside, _mm_castps_si128(ok));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lxs + i), _mm_or_si128(_mm_and_si128(inside, lx), _mm_andnot_si128(inside, minusOne)));
        // lys is stored for every lane but read only where lxs is not -1.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lys + i), ly);
        // A fraction below 1 gives at most 4096, which fits the low 16 bits.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(weights + i), _mm_or_si128(wx, _mm_slli_epi32(wy, 16)));
    }
}

// Pixels px = x0 + i * step (i < n) of row py copied from source unchanged.
void copyRowSegment(unsigned int* out, const ImageSurface* source, int py, int x0, int step, int n)
{
    const int lx = x0 - source->x, ly = py - source->y;
    // memcpy needs unit step, no wrapping and the whole run inside one source row. n = 0 copies
    // nothing on either path.
    if (step == 1 && !source->wrap && lx >= 0 && ly >= 0 && ly < source->h && lx + n <= source->w) {
        std::memcpy(out, source->data + qsizetype(ly) * source->w + lx, size_t(n) * sizeof(unsigned int));
        return;
    }
    for (int i = 0; i < n; ++i) out[qsizetype(i) * step] = source->pixel(x0 + i * step, py);
}

} // namespace

WarpOp WarpOp::pressedAt(float x, float y, float radius, int mode)
{
    // The target starts on the centre, and reach, angle and amount start at zero, so until update
    // runs sourcePoint returns each position unchanged in every mode.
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
        // Only horizontal travel counts: radius 60, pointer 60 pixels right and strength 1 give
        // 0.5. std::clamp passes NaN through (0 / 0 with a zero radius and no travel), so the next
        // line resets it.
        amount = std::clamp((x - centreX) * 0.5f * strength / radius, -1.0f, 1.0f);
        if (std::isnan(amount)) amount = 0.0f;
        break;
    case Rotate: {
        const double dx = double(x) - centreX, dy = double(y) - centreY;
        const double d = std::sqrt(dx * dx + dy * dy);
        // The start angle is taken only once the pointer is more than 20 pixels from the centre;
        // until then angle keeps its value.
        if (!angleSet) {
            if (!(d > 20.0)) break;
            startAngle = float(std::atan2(dy, dx));
            angleSet = true;
        }
        // The turn since the start is wrapped into [-pi, pi], so crossing the negative x axis does
        // not jump by a full turn. With strength up to 1 the angle then stays within the vector
        // sin and cos range.
        double v = double(startAngle) - std::atan2(dy, dx);
        if (v > M_PI) v -= 2.0 * M_PI;
        if (v < -M_PI) v += 2.0 * M_PI;
        angle = float(v) * strength;
        break;
    }
    default: {
        // The target moves strength times the pointer's travel. Example: strength 0.2 and a
        // pointer 50 pixels right give a target 10 pixels right and reach 20.
        targetX = centreX + (x - centreX) * strength;
        targetY = centreY + (y - centreY) * strength;
        const float dx = targetX - centreX, dy = targetY - centreY;
        reach = 2.0f * std::sqrt(dx * dx + dy * dy);
        break;
    }
    }
}

// The scalar form of the formulas rowSourcePoints evaluates four at a time for warpRect.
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
        // f <= denominator, so f ends between 0 and 1; a zero denominator occurs only with f = 0.
        f = denominator > 0.0f ? f / denominator : 0.0f;
        f = f * f;
        f = f * f;
        return QPointF(x + (centreX - targetX) * f, y + (centreY - targetY) * f);
    }
    }
}

QRect WarpOp::bounds() const
{
    // Pull moves pixels up to max(reach, radius) from the centre, the other modes only within
    // radius. A zero, negative or NaN extent gives an empty rect.
    double a = mode == Pull ? std::ceil(double(std::max(reach, radius))) : std::ceil(double(radius));
    if (!(a > 0.0)) return QRect();
    a = std::min(a, ExtentLimit);
    auto edge = [](double v) {
        if (!std::isfinite(v)) return 0;
        return int(std::trunc(std::clamp(v, -double(PositionLimit), double(PositionLimit))));
    };
    // Example: centre (100.4, 50) and radius 60 give a = 60, left = trunc(40.4) = 40, top = -10,
    // and a 120 x 120 rect.
    const int left = edge(double(centreX) - a), top = edge(double(centreY) - a);
    return QRect(left, top, int(2 * a), int(2 * a));
}

void warpRect(ImageSurface* dest, const ImageSurface* source, const WarpOp& op, const StepRect& region)
{
    if (!dest || !source) return;
    // Only every step-th pixel of r, counted from its left and top, is written.
    const int step = region.effectiveStep();
    const QRect r = StepRect::alignToStep(dest->rect() & region.rect, step);
    if (r.isEmpty()) return;
    const QRect b = op.bounds();
    // The samples of a row inside the bounds: [first, first + inner) of the row's count.
    const int count = (r.right() - r.left()) / step + 1;
    // With no horizontal overlap, first = count and inner = 0, so every row is copied whole.
    int first = count, inner = 0;
    if (!b.isEmpty() && b.right() >= r.left() && b.left() <= r.right()) {
        // Example: r from 0 to 98 with step 2 gives count 50. Bounds from 11 to 70 give first =
        // (11 + 1) / 2 = 6 (pixel 12) and last = min(49, 35) = 35, so inner = 30 samples.
        first = b.left() <= r.left() ? 0 : (b.left() - r.left() + step - 1) / step;
        const int last = std::min(count - 1, (b.right() - r.left()) / step);
        inner = std::max(0, last - first + 1);
    }
    // The SSE loops write whole groups of four, so the arrays hold inner rounded up to 4, plus 4.
    // They are allocated once and reused for every row.
    const size_t rounded = size_t(inner + 3) / 4 * 4 + 4;
    std::vector<float> sxs(rounded), sys(rounded);
    std::vector<int> lxs(rounded), lys(rounded), weights(rounded);
    const unsigned int* data = source->data;
    const int sourceW = source->w;
    for (int py = r.top(); py <= r.bottom(); py += step) {
        unsigned int* row = dest->scanLine(py) + (r.left() - dest->x);
        // Rows outside the bounds' vertical range cannot change and are copied straight from
        // source.
        const bool rowInside = inner > 0 && py >= b.top() && py <= b.bottom();
        if (!rowInside) {
            copyRowSegment(row, source, py, r.left(), step, count);
            continue;
        }
        copyRowSegment(row, source, py, r.left(), step, first);
        const int x0 = r.left() + first * step;
        rowSourcePoints(op, py, x0, step, inner, sxs.data(), sys.data());
        unsigned int* out = row + qsizetype(first) * step;
        // A wrapping source can have blocks across its edge, so every sample takes
        // sampleBilinear's edge rule.
        if (source->wrap) {
            for (int i = 0; i < inner; ++i) out[qsizetype(i) * step] = sampleBilinear(source, sxs[size_t(i)], sys[size_t(i)]);
        } else {
            rowSampleCells(sxs.data(), sys.data(), inner, source, lxs.data(), lys.data(), weights.data());
            for (int i = 0; i < inner; ++i) {
                const int lx = lxs[size_t(i)];
                unsigned int value;
                if (lx >= 0) {
                    const unsigned int* q = data + qsizetype(lys[size_t(i)]) * sourceW + lx;
                    const __m128i above = loadPair(q), below = loadPair(q + sourceW);
                    const int w = weights[size_t(i)];
                    // Opaque cells are blended in fixed point with the precomputed weights. The
                    // rest recompute from the position, so both paths match sampleBilinear.
                    value = opaquePairs(above, below) ? blendOpaqueFour(above, below, w & 0xffff, w >> 16)
                                                      : sampleBilinear(source, sxs[size_t(i)], sys[size_t(i)]);
                } else {
                    value = sampleBilinear(source, sxs[size_t(i)], sys[size_t(i)]);
                }
                out[qsizetype(i) * step] = value;
            }
        }
        // The samples right of the bounds are copied unchanged.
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
        // Clearing the region first means only the warped content shows there.
        out->clearRect(region);
    } else {
        BlendStencilInvStepLuma cut;
        // The coverage of savedMask is cut out of layerPixels (or of out itself when null) into
        // out.
        cut.composite(out, layerPixels ? layerPixels : out, savedMask, region, 1.0f);
    }
    // Cleared first, so pixels that warpRect leaves unwritten (between samples when step > 1) hold
    // nothing from earlier calls.
    warpBuffer->clearRect(region);
    warpRect(warpBuffer, sourceCopy, op, region);
    normal.composite(out, out, warpBuffer, region, 1.0f);
    out->invalidatePng();
    // Only a selection with a mask scratch records coverage.
    if (wholeLayer || !maskScratch) return;

    // The coverage of the moved content; with a step above 1 each sample fills its whole cell.
    const int step = region.effectiveStep();
    const QRect cells = StepRect::alignToStep(region.rect & maskScratch->rect(), step);
    if (cells.isEmpty()) return;
    const QRect maskRect = maskScratch->rect();
    for (int py = cells.top(); py <= cells.bottom(); py += step) {
        for (int px = cells.left(); px <= cells.right(); px += step) {
            const unsigned a = warpBuffer->pixel(px, py) >> 24;
            // The sample's alpha spread into opaque grey: alpha 0x80 gives 0xff808080.
            const unsigned value = 0xff000000u | a << 16 | a << 8 | a;
            // Each sample fills its step x step cell, cut at the mask's right and bottom. Example:
            // step 4 and a sample at (8, 12) fill columns 8 to 11 of rows 12 to 15.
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
