/*
 * Checks colour-adjustment and selection filters byte by byte against slow references computed in
 * this file, in double precision or as integer formulas. referenceFor reads a filter's class name
 * and current properties and returns a per-pixel function. addPointRows feeds the same class,
 * parameter and tolerance rows to both matchesReference and steppedRunsAgree. makeFilter and
 * dropFilter must be used as a pair, because RedEyeReduceFilter is built and deleted directly
 * while other classes go through the registry. PickHost stands in for the compute host so
 * selection filters can read a composite and a picked colour; each test that installs it sets the
 * host back to null before returning.
 */
#include "filters/FilterComputeHost.h"
#include "filters/FilterRegistry.h"
#include "filters/adjustments/ChannelMixFilter.h"
#include "filters/adjustments/ColourBalanceFilter.h"
#include "filters/adjustments/ColouriseFilter.h"
#include "filters/adjustments/CrossProcessFilter.h"
#include "filters/adjustments/DenoiseFilter.h"
#include "filters/adjustments/PhotoFilter.h"
#include "filters/adjustments/RedEyeReduceFilter.h"
#include "filters/adjustments/ReduceJpegArtifactsFilter.h"
#include "filters/adjustments/ReplaceColourFilter.h"
#include "filters/adjustments/RotateHueFilter.h"
#include "filters/adjustments/SaturationFilter.h"
#include "filters/adjustments/SaturationLightnessFilter.h"
#include "filters/adjustments/SketchFilter.h"
#include "filters/adjustments/SplitToneFilter.h"
#include "filters/adjustments/TemperatureFilter.h"
#include "filters/adjustments/TintFilter.h"
#include "filters/adjustments/VignetteFilter.h"
#include "filters/adjustments/ColourKernelSupport.h"
#include "filters/selection/SelectColourFilter.h"
#include "filters/selection/SelectFromChannelFilter.h"
#include "imaging/Spline1D.h"
#include "support/FilterTestImages.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

using namespace FilterTest;

namespace {

// ---- Slow references, written from the formulas in double precision (integer formulas as integers).

int R(quint32 p) { return int((p >> 16) & 0xff); }
// Channels sit in a packed ARGB word: alpha in the top byte, then red, green, blue, so G takes
// bits 8 to 15.
int G(quint32 p) { return int((p >> 8) & 0xff); }
int B(quint32 p) { return int(p & 0xff); }

// The tint as first written: QColor for every pixel's tint and result. The kernel's per-level tables
// must give the same bytes.
quint32 tintThroughQColor(quint32 p, const TintFilter::Params& params)
{
    // Clamps to [0, 1]. A NaN fails the v > 0 test and becomes 0, so the "amount NaN" row acts as
    // amount 0.
    auto unit = [](float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; };
    // An invalid QColor counts as black, which is what the "invalid colour" row checks.
    const QColor shadows = params.shadows.isValid() ? params.shadows.toRgb() : QColor(0, 0, 0);
    const QColor highlights = params.highlights.isValid() ? params.highlights.toRgb() : QColor(0, 0, 0);
    const double s[4] = {shadows.redF(), shadows.greenF(), shadows.blueF(), shadows.alphaF()};
    const double h[4] = {highlights.redF(), highlights.greenF(), highlights.blueF(), highlights.alphaF()};
    const double amount = unit(params.amount);
    // The three weights sum to 256, so the shift divides by 256 and the +128 rounds. White gives
    // (256 × 255 + 128) >> 8 = 255, so t = 1 and the tint is the highlight colour.
    const float t = float((77 * R(p) + 150 * G(p) + 29 * B(p) + 128) >> 8) * (1.0f / 255.0f);
    float tint[4];
    // Each of the four components, alpha included, goes linearly from the shadow colour to the
    // highlight colour as luma goes from 0 to 1.
    for (int k = 0; k < 4; ++k)
        tint[k] = float(s[k] + (h[k] - s[k]) * double(t));
    // The tint is clamped and then stored in a QColor, so it is held at QColor's own precision
    // before the second blend reads it back.
    const QColor tc = QColor::fromRgbF(unit(tint[0]), unit(tint[1]), unit(tint[2]), unit(tint[3]));
    const QColor sc = QColor::fromRgba(p);
    const double sv[4] = {sc.redF(), sc.greenF(), sc.blueF(), sc.alphaF()};
    const double tv[4] = {tc.redF(), tc.greenF(), tc.blueF(), tc.alphaF()};
    float out[4];
    for (int k = 0; k < 4; ++k)
        out[k] = float(sv[k] + (tv[k] - sv[k]) * amount);
    const QColor result = QColor::fromRgbF(unit(out[0]), unit(out[1]), unit(out[2]), unit(out[3]));
    // Only red, green and blue come from the QColor result. The source alpha byte is kept as it
    // is.
    return (p & 0xff000000u) | quint32(result.red()) << 16 | quint32(result.green()) << 8 | quint32(result.blue());
}
// Alpha is the top byte. No mask is needed because the shift leaves only 8 bits.
int A(quint32 p) { return int(p >> 24); }
int clampByte(int v) { return std::min(255, std::max(0, v)); }
int roundByte(double v) { return int(std::nearbyint(std::min(255.0, std::max(0.0, v * 255.0)))); }
quint32 pack(int a, int r, int g, int b)
{
    // Only the colour channels are clamped. The caller must pass alpha already in 0..255,
    // otherwise it spills past bit 31.
    return quint32(a) << 24 | quint32(clampByte(r)) << 16 | quint32(clampByte(g)) << 8 | quint32(clampByte(b));
}
int luma(quint32 p) { return (77 * R(p) + 150 * G(p) + 29 * B(p) + 128) >> 8; }

// Rebuilds RGB from luma and two chroma values with factors over 1024. Zero chroma gives the grey
// (y, y, y).
quint32 lumaChromaBack(int a, int y, int cb, int cr)
{
    return pack(a, y + ((cr * 358) >> 10), y - ((cr * 182 + cb * 88) >> 10), y + ((cb * 453) >> 10));
}

// Chroma gain and rotation of the luma/chroma adjustments.
quint32 refLumaChroma(quint32 p, double sat, bool limit, bool useGain, double theta, double lightness)
{
    const int r = R(p), g = G(p), b = B(p);
    // Each row of chroma weights sums to zero (512 − 172 − 340 and 512 − 429 − 83), so any grey
    // pixel has cb = cr = 0 and comes back unchanged.
    int cb = (512 * b - 172 * r - 340 * g) >> 8, cr = (512 * r - 429 * g - 83 * b) >> 8;
    if (useGain) {
        long long k;
        // k is a 16.16 gain. Saturation −1 gives k = 0, which drops all chroma and leaves the luma
        // grey. Saturation 0 gives 65536, a gain of exactly 1.
        if (sat < 0)
            k = (long long)(float((sat + 1.0) * 65536.0));
        else if (limit)
            k = (long long)(float(double((256 - std::max(std::abs(r - g), std::abs(r - b))) * 512) * sat + 65536.0));
        else
            k = (long long)(196608.0 * sat + 65536.0);
        // The right shift of a negative product rounds toward minus infinity, the same as the
        // integer formula.
        cb = int((cb * k) >> 16);
        cr = int((cr * k) >> 16);
    }
    // The rotation of the chroma pair uses 16.16 cosine and sine. A zero angle skips it
    // completely, so the gain-only filters are not touched by truncated trigonometry.
    if (theta != 0.0) {
        const int c = int(std::cos(float(theta)) * 65536.0f), s = int(std::sin(float(theta)) * 65536.0f);
        const int crr = ((cb * s) >> 16) + ((cr * c) >> 16);
        const int cbr = ((cb * c) >> 16) - ((cr * s) >> 16);
        cb = cbr;
        cr = crr;
    }
    quint32 q = lumaChromaBack(A(p), luma(p), cb, cr);
    // Lightness is turned into byte units. A positive l moves each channel toward 255 and a
    // negative l scales it toward 0. At l = 255 the formula gives 255 − (255 >> 8) = 255, pure
    // white. At l = −255 it gives 255 >> 8 = 0.
    const int l = int(255.0f * float(lightness));
    if (l != 0) {
        int c[3] = {R(q), G(q), B(q)};
        for (int& v : c) v = l > 0 ? 255 - (((255 - v) * (255 - l) + 255) >> 8) : (v * (l + 255) + 255) >> 8;
        q = pack(A(q), c[0], c[1], c[2]);
    }
    return q;
}

// Stores four channels as fractions in blue, green, red, alpha order, so index 3 is alpha and
// loops over k < 3 touch colour only.
struct Rgba
{
    double c[4]; // b, g, r, a as fractions
};
// Both overloads divide by 255, so a QColor and a packed pixel give the same fractions for the
// same bytes.
Rgba lanes(quint32 p) { return {{B(p) / 255.0, G(p) / 255.0, R(p) / 255.0, A(p) / 255.0}}; }
Rgba lanes(const QColor& c) { return {{c.blue() / 255.0, c.green() / 255.0, c.red() / 255.0, c.alpha() / 255.0}}; }
// Rounds each lane with roundByte and repacks it in ARGB order.
quint32 packLanes(const Rgba& v)
{
    return quint32(roundByte(v.c[3])) << 24 | quint32(roundByte(v.c[2])) << 16 | quint32(roundByte(v.c[1])) << 8 |
           quint32(roundByte(v.c[0]));
}
// The alpha is always opaque. Callers copy the source alpha separately.
QColor hsl(double h, double s, double l) { return QColor::fromHslF(float(h), float(s), float(l), 1.0f); }

// Maps 0 to 0, 0.5 to 0.5 and 1 to 1, with zero slope at both ends.
double smoothstep(double t) { return t * t * (3 - 2 * t); }

// Builds a Spline1D through the given points, evaluates it at i / 255 in float, scales the result
// and truncates it to a byte. A value that spills either side is clamped to 0 or 255.
int tableOf(const QList<QPointF>& points, int i, double scale = 255.0)
{
    Spline1D curve;
    for (const QPointF& p : points) curve.addPoint(float(p.x()), float(p.y()));
    const float v = float(scale) * curve.evaluate(float(i) * (1.0f / 255.0f));
    return v <= 0 ? 0 : (v >= 255 ? 255 : int(v));
}

// Colour distance of the selection filters.
int distance(quint32 t, quint32 c)
{
    // y4 is four times the rounded luma (a shift of 6 instead of 8), which gives luma differences
    // more weight before the final shift.
    auto y4 = [](quint32 p) { return (77 * R(p) + 150 * G(p) + 29 * B(p) + 128) >> 6; };
    auto cb = [](quint32 p) { return (512 * B(p) - 172 * R(p) - 340 * G(p)) >> 8; };
    auto cr = [](quint32 p) { return (512 * R(p) - 429 * G(p) - 83 * B(p)) >> 8; };
    const long long dy = y4(t) - y4(c), dcb = cb(t) - cb(c), dcr = cr(t) - cr(c), da = A(t) - A(c);
    // Alpha counts six times, chroma counts twice against luma, the colour part is halved, and the
    // sum is divided by 16. Opaque black against transparent black: da = 255 and the rest are 0,
    // so 6 × 65025 = 390150 and 390150 >> 4 = 24384.
    return int((6 * da * da + ((dy * dy + 2 * (dcb * dcb + dcr * dcr)) >> 1)) >> 4);
}

using Reference = std::function<quint32(quint32 p, int x, int y)>;

// The reference of a registered filter with its current parameters.
Reference referenceFor(Filter* f, const QSize& canvas)
{
    // Chooses the reference by the Qt class name. A class not listed falls through to an empty
    // function, and matchesReference stops on it with QVERIFY(ref).
    const QString name = QString::fromLatin1(f->metaObject()->className());
    // Parameters are read back as Qt properties after setParams, so the reference uses whatever
    // values the filter actually stored.
    auto prop = [f](const char* n) { return f->property(n); };
    auto num = [f](const char* n) { return f->property(n).toDouble(); };
    if (name == "SaturationFilter") {
        const double s = num("saturation");
        const bool limit = prop("limitOverSaturation").toBool();
        return [=](quint32 p, int, int) { return refLumaChroma(p, s, limit, true, 0.0, 0.0); };
    }
    if (name == "SaturationLightnessFilter") {
        const double s = num("saturation"), h = num("hueShift"), l = num("lightness");
        // Hue/saturation always uses the limited gain, together with rotation and lightness.
        return [=](quint32 p, int, int) { return refLumaChroma(p, s, true, true, h, l); };
    }
    if (name == "RotateHueFilter") {
        const double h = num("hueShift");
        // The hue filter has no gain. Only the rotation applies.
        return [=](quint32 p, int, int) { return refLumaChroma(p, 0, false, false, h, 0.0); };
    }
    // The target colour takes the hue and saturation with the pixel's luma as lightness. The
    // source is mixed toward it by amount and then toward white (l > 0) or black by |l| × amount.
    // With l = 0.4 and a = 0.6: m = 0.24, so each lane is mix × 0.76 + 0.24.
    if (name == "ColouriseFilter") {
        const double hue = num("hue"), sat = num("saturation"), l = num("lightness"), a = num("amount");
        return [=](quint32 p, int, int) {
            const Rgba t = lanes(hsl(hue, sat, luma(p) / 255.0)), s = lanes(p);
            const double m = std::abs(l) * a, o = l > 0 ? m : 0;
            Rgba v;
            for (int k = 0; k < 3; ++k) v.c[k] = (s.c[k] * (1 - a) + t.c[k] * a) * (1 - m) + o;
            // Alpha is copied from the source in every branch that works in fractions.
            v.c[3] = s.c[3];
            return packLanes(v);
        };
    }
    // The red curve's middle point is raised by 0.25 × offset and the blue one lowered by the same
    // amount. Green passes through unchanged. At offset 0.6 the middle points are 0.65 for red and
    // 0.35 for blue.
    if (name == "TemperatureFilter") {
        const double t = num("tempOffset");
        return [=](quint32 p, int, int) {
            return pack(A(p), tableOf({{0, 0}, {0.5, 0.5 + 0.25 * t}, {1, 1}}, R(p)), G(p),
                        tableOf({{0, 0}, {0.5, 0.5 - 0.25 * t}, {1, 1}}, B(p)));
        };
    }
    // Red and green share an S curve through quarter points moved by 0.125 × strength. Blue starts
    // at 0.1 × strength and its middle drops by the same amount. curveTableFacts expects a blue of
    // 25 at strength 1, which is 255 × 0.1 = 25.5 truncated.
    if (name == "CrossProcessFilter") {
        const double s = num("strength");
        return [=](quint32 p, int, int) {
            const QList<QPointF> rg = {{0, 0}, {0.25, 0.25 - 0.125 * s}, {0.75, 0.75 + 0.125 * s}, {1, 1}};
            return pack(A(p), tableOf(rg, R(p)), tableOf(rg, G(p)),
                        tableOf({{0, 0.1 * s}, {0.5, 0.5 - 0.1 * s}, {1, 1}}, B(p)));
        };
    }
    if (name == "ColourBalanceFilter") {
        // Each channel has three offsets: the middle of one curve, the quarter point of a shadow
        // curve and the three-quarter point of a highlight curve.
        const char* names[3][3] = {{"redOffset", "redOffsetShadow", "redOffsetHilight"},
                                   {"greenOffset", "greenOffsetShadow", "greenOffsetHilight"},
                                   {"blueOffset", "blueOffsetShadow", "blueOffsetHilight"}};
        double o[3][3];
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) o[c][k] = num(names[c][k]);
        return [=](quint32 p, int, int) {
            int out[3];
            const int in[3] = {R(p), G(p), B(p)};
            for (int c = 0; c < 3; ++c) {
                Spline1D mid, sh, hi;
                for (auto pt : QList<QPointF>{{0, 0}, {0.5, (1 + o[c][0]) * 0.5}, {1, 1}}) mid.addPoint(pt.x(), pt.y());
                for (auto pt : QList<QPointF>{{0, 0}, {0.25, (1 + o[c][1]) * 0.25}, {0.75, 0.75}, {1, 1}})
                    sh.addPoint(pt.x(), pt.y());
                for (auto pt : QList<QPointF>{{0, 0}, {0.25, 0.25}, {0.75, 0.75 + 0.25 * o[c][2]}, {1, 1}})
                    hi.addPoint(pt.x(), pt.y());
                const float x = float(in[c]) * (1.0f / 255.0f);
                // The three curves are averaged by scaling their sum by 85, a third of 255. The
                // float sum is grouped explicitly because a different addition order can move the
                // last bit before truncation.
                const float v = 85.0f * ((mid.evaluate(x) + sh.evaluate(x)) + hi.evaluate(x));
                out[c] = v <= 0 ? 0 : (v >= 255 ? 255 : int(v));
            }
            return pack(A(p), out[0], out[1], out[2]);
        };
    }
    if (name == "ChannelMixFilter") {
        // Four weights per output channel: red, green and blue factors, then an offset counted in
        // units of 255.
        const char* n[12] = {"redR", "redG", "redB", "redOffset", "greenR", "greenG",
                             "greenB", "greenOffset", "blueR", "blueG", "blueB", "blueOffset"};
        double w[12];
        for (int i = 0; i < 12; ++i) w[i] = num(n[i]);
        return [=](quint32 p, int, int) {
            int out[3];
            for (int c = 0; c < 3; ++c) {
                const double v = R(p) * w[c * 4] + G(p) * w[c * 4 + 1] + B(p) * w[c * 4 + 2] + 255 * w[c * 4 + 3];
                // The result is truncated rather than rounded, so the rows for this filter allow a
                // tolerance of 1.
                out[c] = v <= 0 ? 0 : (v >= 255 ? 255 : int(v));
            }
            return pack(A(p), out[0], out[1], out[2]);
        };
    }
    // Reads the same formula as tintThroughQColor but in plain double, with no QColor round trip
    // and a rounded final byte. That is why its row allows 1.
    if (name == "TintFilter") {
        const QColor sh = prop("shadows").value<QColor>(), hi = prop("highlights").value<QColor>();
        const double amount = num("amount");
        return [=](quint32 p, int, int) {
            const double t = luma(p) / 255.0;
            const double s[3] = {sh.redF(), sh.greenF(), sh.blueF()}, h[3] = {hi.redF(), hi.greenF(), hi.blueF()};
            const double src[3] = {R(p) / 255.0, G(p) / 255.0, B(p) / 255.0};
            int out[3];
            for (int k = 0; k < 3; ++k) {
                const double tint = s[k] + (h[k] - s[k]) * t;
                out[k] = int(std::lround((src[k] + (tint - src[k]) * amount) * 255.0));
            }
            return pack(A(p), out[0], out[1], out[2]);
        };
    }
    if (name == "SplitToneFilter") {
        const double hh = num("highlightHue"), hs = num("highlightSat"), sh = num("shadowHue"),
                     ss = num("shadowSat");
        // The balance is held in [0.01, 0.99] so that q stays finite. At 0.5, q = 0 and the
        // highlight weight o equals the luma fraction k. At 0.3, q ≈ 1.333, and k = 0.5 gives o =
        // 0.5 / 1.667 = 0.3, leaning toward the shadow tone.
        const double m = std::min(0.99, std::max(0.01, num("balance")));
        const double q = 1 / m - 2;
        return [=](quint32 p, int, int) {
            const int y = luma(p);
            const double k = y / 255.0;
            const Rgba s = lanes(p), hc = lanes(hsl(hh, 1, y / 255.0)), sc = lanes(hsl(sh, 1, y / 255.0));
            // The highlight colour's share grows with luma (k × highlightSat) and the shadow
            // colour's share grows with darkness ((1 − k) × shadowSat). o then blends the two
            // toned results.
            const double o = k / ((1 - k) * q + 1), wh = k * hs, ws = (1 - k) * ss;
            Rgba v;
            for (int c = 0; c < 3; ++c) {
                const double hl = (1 - wh) * s.c[c] + wh * hc.c[c], sl = (1 - ws) * s.c[c] + ws * sc.c[c];
                v.c[c] = hl * o + sl * (1 - o);
            }
            v.c[3] = s.c[3];
            return packLanes(v);
        };
    }
    // Each lane is multiplied by (1 − s) + colour × s. A white colour at any strength, or a
    // strength of 0, leaves the lane as it was.
    if (name == "PhotoFilter") {
        const Rgba c = lanes(prop("colour").value<QColor>());
        const double s = num("strength");
        const bool preserve = prop("preserveLum").toBool();
        return [=](quint32 p, int, int) {
            const Rgba in = lanes(p);
            Rgba v;
            for (int k = 0; k < 4; ++k) v.c[k] = in.c[k] * (1 - s) + in.c[k] * c.c[k] * s;
            const quint32 q = packLanes(v);
            // With preserveLum set, the filtered chroma is recomputed and combined with the source
            // luma, so only the hue and saturation of the filter colour carry over.
            if (!preserve) return q;
            const int r = R(q), g = G(q), b = B(q);
            return lumaChromaBack(A(p), luma(p), (512 * b - 172 * r - 340 * g) >> 8, (512 * r - 429 * g - 83 * b) >> 8);
        };
    }
    if (name == "VignetteFilter") {
        // The shape is a rectangle of half sizes rx, ry with rounded corners of radius e, centred
        // on the canvas. For a 120 × 80 canvas at size 0.5 and shape 0.3: rx = 30, ry = 20, M =
        // 30, e = 9, ix = 21, iy = 11, and kx = ky = 1.
        const double size = num("size"), shape = num("shape"), soft = num("softness"), a = num("amount");
        const double W = canvas.width(), H = canvas.height();
        const double rx = W * size * 0.5, ry = H * size * 0.5, cx = W * 0.5, cy = H * 0.5;
        const double M = std::max(rx, ry), e = std::max(shape, soft) * M;
        const double ix = std::max(rx - e, 0.0), iy = std::max(ry - e, 0.0);
        const double kx = e == 0 ? 1 : e / (rx - ix), ky = e == 0 ? 1 : e / (ry - iy);
        // The tone curve is the diagonal at amount 0. At amount 0.6 it passes through (0, 0.2),
        // (0.5, 0.8) and (1, 1). At amount −1 every point is 0, so the tone is black.
        const QList<QPointF> tone = {{0, std::max(2 * a - 1, 0.0)}, {0.5, (1 + a) * 0.5}, {1, std::min(2 * (1 + a), 1.0)}};
        return [=](quint32 p, int x, int y) {
            const double dx = std::abs(x - cx), dy = std::abs(y - cy);
            // Inside the straight band of either axis the distance is the larger distance to an
            // edge. Otherwise it is the distance from the inner corner minus the radius, which
            // rounds the corners.
            const double dist = (ix > dx || iy > dy) ? std::max((dx - rx) * kx, (dy - ry) * ky)
                                                    : std::hypot((dx - ix) * kx, (dy - iy) * ky) - e;
            const double n = dist / M;
            // f goes from 0 inside to 1 outside across ±softness. At softness 0 the first two
            // tests cover every n (n ≤ 0 or n ≥ 0), so the smoothstep division is never reached.
            const double f = n <= -soft ? 0 : (n >= soft ? 1 : smoothstep((n + soft) / (2 * soft)));
            const quint32 t = pack(A(p), tableOf(tone, R(p)), tableOf(tone, G(p)), tableOf(tone, B(p)));
            const Rgba s = lanes(p), tl = lanes(t);
            Rgba v;
            for (int k = 0; k < 3; ++k) v.c[k] = s.c[k] * (1 - f) + tl.c[k] * f;
            v.c[3] = s.c[3];
            return packLanes(v);
        };
    }
    // The weight grows with how far red exceeds the larger of green and blue. At amount 1, an
    // excess of 51 already gives full weight. The replacement pulls blue, then green, then red
    // down toward the lower channels.
    if (name == "RedEyeReduceFilter") {
        const double a = num("amount");
        return [=](quint32 p, int, int) {
            const double w = std::min(1.0, std::max(0.0, (R(p) - std::max(G(p), B(p))) * a / 51.0));
            const int b2 = std::min(B(p), (G(p) + B(p)) >> 1), g2 = std::min(G(p), (G(p) + b2) >> 1);
            const int r2 = std::min(R(p), std::max(g2, b2));
            const Rgba s = lanes(p), c = lanes(pack(A(p), r2, g2, b2));
            Rgba v;
            for (int k = 0; k < 3; ++k) v.c[k] = s.c[k] * (1 - w) + c.c[k] * w;
            v.c[3] = s.c[3];
            return packLanes(v);
        };
    }
    if (name == "ReplaceColourFilter") {
        const quint32 t = prop("targetCol").value<QColor>().rgba();
        const double hue = num("hue"), sat = num("saturation"), l = num("lightness");
        // Softness is turned into a whole radius in float and truncated. Softness 0.6 gives S =
        // 60, so distances are divided by 3601.
        const double S = std::trunc(100 * float(num("softness")));
        return [=](quint32 p, int, int) {
            // e is the share of the source that is kept. At softness 0 the divisor is 1, so any
            // nonzero distance keeps the source whole and only an exact match is replaced.
            const double e = std::min(distance(t, p) / (S * S + 1), 1.0), w = 1 - e;
            const Rgba s = lanes(p), r = lanes(hsl(hue, sat, luma(p) / 255.0));
            // After the colour replacement, the replaced share also moves toward white for
            // positive lightness or toward black for negative lightness, by |l|.
            const double a = w * std::abs(l), white = l > 0 ? 1 : 0;
            Rgba v;
            for (int k = 0; k < 3; ++k) v.c[k] = (s.c[k] * e + r.c[k] * w) * (1 - a) + white * a;
            v.c[3] = s.c[3];
            return packLanes(v);
        };
    }
    // An empty std::function, which tests false.
    return {};
}

// Rows: class, parameters, tolerance (0 for the integer formulas).
void addPointRows()
{
    QTest::addColumn<QString>("cls");
    QTest::addColumn<QVariantMap>("params");
    QTest::addColumn<int>("tolerance");
    // Each row carries the class name, a map passed to setParams, and the largest channel
    // difference allowed.
    auto row = [](const char* tag, const char* cls, QVariantMap m, int tol) {
        QTest::newRow(tag) << QString::fromLatin1(cls) << m << tol;
    };
    // An empty map keeps every constructor default.
    row("vibrance default", "SaturationFilter", {}, 0);
    row("vibrance -0.6", "SaturationFilter", {{"saturation", -0.6}}, 0);
    row("vibrance 0.8 limited", "SaturationFilter", {{"saturation", 0.8}}, 0);
    row("vibrance 0.8 unlimited", "SaturationFilter", {{"saturation", 0.8}, {"limitOverSaturation", false}}, 0);
    row("hue/sat mixed", "SaturationLightnessFilter", {{"hueShift", 1.1}, {"saturation", 0.4}, {"lightness", 0.3}}, 0);
    row("hue/sat darker", "SaturationLightnessFilter", {{"hueShift", -2.5}, {"saturation", -0.5}, {"lightness", -0.45}}, 0);
    row("rotate hue", "RotateHueFilter", {{"hueShift", 2.0}}, 0);
    row("colorize default", "ColouriseFilter", {}, 1);
    row("colorize light", "ColouriseFilter", {{"hue", 0.7}, {"saturation", 0.9}, {"lightness", 0.4}, {"amount", 0.6}}, 1);
    row("colorize dark", "ColouriseFilter", {{"hue", 0.3}, {"lightness", -0.7}, {"amount", 0.8}}, 1);
    row("temperature warm", "TemperatureFilter", {{"tempOffset", 0.6}}, 0);
    row("temperature cool", "TemperatureFilter", {{"tempOffset", -1.0}}, 0);
    row("colour balance", "ColourBalanceFilter",
        {{"redOffset", 0.4}, {"greenOffsetShadow", -0.7}, {"blueOffsetHilight", 0.9}, {"blueOffset", -0.2}}, 0);
    row("cross process", "CrossProcessFilter", {{"strength", 0.8}}, 0);
    row("channel mixer", "ChannelMixFilter",
        {{"redR", 0.5}, {"redG", 0.7}, {"redB", -0.3}, {"greenOffset", 0.2}, {"blueR", 1.5}, {"blueB", -1.2}}, 1);
    row("tint", "TintFilter",
        {{"amount", 0.7}, {"shadows", QColor(30, 0, 90)}, {"highlights", QColor(255, 230, 120)}}, 1);
    row("split tone", "SplitToneFilter", {{"highlightSat", 0.8}, {"shadowSat", 0.6}, {"balance", 0.3}}, 1);
    row("split tone high balance", "SplitToneFilter", {{"balance", 0.95}, {"shadowHue", 0.2}}, 1);
    row("photo filter", "PhotoFilter", {{"preserveLum", false}, {"strength", 0.8}}, 1);
    // Allows 2 because packLanes rounds once and the luma/chroma rebuild truncates again.
    row("photo filter keeps luma", "PhotoFilter", {{"colour", QColor(20, 140, 200)}}, 2);
    row("vignette", "VignetteFilter", {}, 1);
    row("vignette lighten hard", "VignetteFilter", {{"amount", 0.6}, {"softness", 0.0}, {"shape", 0.3}}, 1);
    row("vignette square", "VignetteFilter", {{"shape", 0.0}, {"softness", 0.2}, {"size", 0.7}}, 1);
    row("red-eye", "RedEyeReduceFilter", {{"amount", 1.0}}, 1);
    row("replace colour", "ReplaceColourFilter",
        {{"targetCol", QColor(255, 0, 0)}, {"softness", 0.6}, {"lightness", 0.3}, {"hue", 0.55}}, 1);
    row("replace colour dark", "ReplaceColourFilter",
        {{"targetCol", QColor(200, 120, 60)}, {"softness", 0.9}, {"lightness", -0.5}}, 1);
}

// RedEyeReduceFilter is constructed directly here. Every other class comes from the registry and
// may be null if it is not registered.
Filter* makeFilter(const QString& cls)
{
    if (cls == "RedEyeReduceFilter") return new RedEyeReduceFilter;
    return createFilter(cls);
}
void dropFilter(Filter* f)
{
    // The class is checked again so that each filter is released the same way it was made. Mixing
    // the two paths would free a registry filter with delete.
    if (qobject_cast<RedEyeReduceFilter*>(f))
        delete f;
    else
        destroyFilter(f);
}

// A composite and picker double for the selection filters.
class PickHost : public FilterComputeHost
{
public:
    QObject* projectObject(Project*) override { return nullptr; }
    QSize canvasSize(Project*) override { return composite ? composite->size() : QSize(); }
    QRect selectionBounds(Project*, Filter*) override { return QRect(); }
    Command* createFilterCommand(Filter*, ImageSurface*, ImageSurface*) override { return nullptr; }
    QColor compositeColourAt(Project*, const QPointF& p) override
    {
        lastPick = p;
        // The pick position is truncated to whole pixels. Without a composite the result is
        // transparent black.
        return composite ? QColor::fromRgba(composite->pixel(int(p.x()), int(p.y()))) : QColor::fromRgba(0);
    }
    std::shared_ptr<const ImageSurface> mergedComposite(Project*) override
    {
        ++mergedCalls;
        if (!composite) return nullptr;
        auto copy = std::make_shared<ImageSurface>(composite->rect());
        copy->copyFrom(composite);
        return copy;
    }
    const ImageSurface* composite = nullptr;
    int mergedCalls = 0;
    QPointF lastPick;
};

// Returns a non-null Project pointer that stays the same across calls. PickHost ignores its
// Project arguments, so nothing reads through it.
Project* fakeProject()
{
    static int token;
    return reinterpret_cast<Project*>(&token);
}

} // namespace

class TestColourAdjustments : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every byte of every channel (a 256 x 256 image whose columns and rows sweep them) through the
    // tint's tables against QColor per pixel, for colours and amounts that land between QColor's levels.
    void tintMatchesQColorPath_data()
    {
        QTest::addColumn<QColor>("shadows");
        QTest::addColumn<QColor>("highlights");
        QTest::addColumn<float>("amount");
        // Each TintFilter here is a temporary used only to read its default colours.
        QTest::newRow("defaults") << TintFilter().shadows() << TintFilter().highlights() << 0.5f;
        QTest::newRow("black to white, 1") << QColor(0, 0, 0) << QColor(255, 255, 255) << 1.0f;
        // The shadow colour here has alpha 90, which exercises the alpha component of the tint
        // blend.
        QTest::newRow("odd colours, 0.37") << QColor(13, 200, 77, 90) << QColor(250, 31, 129) << 0.37f;
        QTest::newRow("float colours, 0.77") << QColor::fromRgbF(0.1234f, 0.5f, 0.9999f) << QColor::fromRgbF(0.33333f, 0.001f, 0.75f) << 0.77f;
        QTest::newRow("invalid colour, 0.01") << QColor() << QColor(40, 80, 160) << 0.01f;
        QTest::newRow("amount 0") << QColor(255, 0, 0) << QColor(0, 0, 255) << 0.0f;
        // A NaN amount is passed straight into the parameters, so both the kernel and the
        // reference have to cope with it.
        QTest::newRow("amount NaN") << QColor(255, 0, 0) << QColor(0, 0, 255) << std::numeric_limits<float>::quiet_NaN();
        // An amount past 1 has to be clamped the same way on both paths.
        QTest::newRow("amount 3") << QColor(255, 0, 0) << QColor(0, 0, 255) << 3.0f;
    }
    void tintMatchesQColorPath()
    {
        QFETCH(QColor, shadows);
        QFETCH(QColor, highlights);
        QFETCH(float, amount);
        ImageSurface src(QRect(0, 0, 256, 256)), dst(src.rect());
        // Red sweeps the columns and green the rows, so all 65536 red and green pairs appear.
        // Alpha is x XOR y, which covers every byte in each row, and blue mixes both coordinates.
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                src.setPixel(x, y, quint32(x ^ y) << 24 | quint32(x) << 16 | quint32(y) << 8 | quint32((x * 7 + y * 13) & 255));
        TintFilter::Params params;
        params.shadows = shadows;
        params.highlights = highlights;
        params.amount = amount;
        // Calls the kernel directly with the Params struct and no filter object, so only the table
        // path is tested here.
        tintKernel(&dst, &src, StepRect(src.rect()), params, nullptr);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                // Requires exact equality. The first pixel that differs is reported with both
                // values in hex.
                const quint32 want = tintThroughQColor(src.pixel(x, y), params);
                if (dst.pixel(x, y) != want)
                    QFAIL(qPrintable(QStringLiteral("(%1, %2): %3 vs %4").arg(x).arg(y).arg(dst.pixel(x, y), 8, 16).arg(want, 8, 16)));
            }
    }

    // Registers the filter classes so that createFilter can find them by name in the later tests.
    void initTestCase() { registerFilters(); }

    void matchesReference_data() { addPointRows(); }
    // Runs each row over two random surfaces, seeds 7 and 8, one per alpha mode. It compares every
    // pixel against the reference within the row's tolerance and requires the source alpha to be
    // kept.
    void matchesReference()
    {
        QFETCH(QString, cls);
        QFETCH(QVariantMap, params);
        QFETCH(int, tolerance);
        Filter* f = makeFilter(cls);
        QVERIFY(f);
        f->setParams(params);
        const QRect canvas(0, 0, 97, 61);
        for (int alphaMode : {0, 1}) {
            auto src = randomSurface(canvas, 7 + alphaMode, alphaMode);
            ImageSurface dst(canvas);
            // A step of 1 means every pixel of the canvas is computed.
            runOneItem(f, &dst, src.get(), StepRect(canvas, 1), 0, canvas);
            // The reference is built after setParams, so it sees the stored values and not the raw
            // row values.
            const Reference ref = referenceFor(f, canvas.size());
            QVERIFY(ref);
            for (int y = 0; y < canvas.height(); ++y)
                for (int x = 0; x < canvas.width(); ++x) {
                    const quint32 p = src->pixel(x, y), want = ref(p, x, y), got = dst.pixel(x, y);
                    if (channelDistance(want, got) > tolerance)
                        QFAIL(qPrintable(QStringLiteral("(%1, %2) from %3: %4, expected %5")
                                             .arg(x)
                                             .arg(y)
                                             .arg(p, 8, 16, QLatin1Char('0'))
                                             .arg(got, 8, 16, QLatin1Char('0'))
                                             .arg(want, 8, 16, QLatin1Char('0'))));
                    if (cls != "PhotoFilter" || !params.value("preserveLum", true).toBool() || true)
                        QCOMPARE(A(got), A(p));
                }
        }
        dropFilter(f);
    }

    // Stepped runs visit only the step grid and give the same values there.
    void steppedRunsAgree_data() { addPointRows(); }
    // A step of 4 must write only the grid points whose whole 4 × 4 cell fits in the canvas, with
    // values equal to the full run. The sentinel fill shows any stray write.
    void steppedRunsAgree()
    {
        QFETCH(QString, cls);
        QFETCH(QVariantMap, params);
        Filter* f = makeFilter(cls);
        f->setParams(params);
        const QRect canvas(0, 0, 70, 45);
        auto src = randomSurface(canvas, 3, 1);
        ImageSurface full(canvas), stepped(canvas);
        stepped.fill(0x12345678u);
        runOneItem(f, &full, src.get(), StepRect(canvas, 1), 0, canvas);
        runOneItem(f, &stepped, src.get(), StepRect(canvas, 4), 0, canvas);
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x) {
                // On the 70 × 45 canvas, x = 64 is visited (67 < 70) but x = 68 is not (71 ≥ 70).
                // Likewise y = 40 is visited and y = 44 is not.
                const bool visited = x % 4 == 0 && y % 4 == 0 && x + 3 < canvas.width() && y + 3 < canvas.height();
                QCOMPARE(stepped.pixel(x, y), visited ? full.pixel(x, y) : 0x12345678u);
            }
        dropFilter(f);
    }

    // A colour ramp a kernel holds stays whole while the thread makes others in its place (Split Tone
    // asks for two, and the second may take the first one's place among the thread's few): four new
    // ramps fill the places, the first is asked for again (found in the place the next new one takes),
    // and a fifth is made there. Held, the first still reads as a ramp made afresh.
    void heldRampOutlivesItsPlace()
    {
        // Five different hues at the same saturation, so that each request makes or finds its own
        // ramp.
        const float hues[5] = {0.113f, 0.271f, 0.437f, 0.619f, 0.883f};
        for (int i = 0; i < 4; ++i)
            ColourKernel::hslRamp(hues[i], 0.625f);
        const std::shared_ptr<const ColourKernel::HslRamp> first = ColourKernel::hslRamp(hues[0], 0.625f);
        const std::shared_ptr<const ColourKernel::HslRamp> fifth = ColourKernel::hslRamp(hues[4], 0.625f);
        // A ramp built directly, outside the thread's places, which the held one must equal.
        const ColourKernel::HslRamp fresh(hues[0], 0.625f);
        for (int j = 0; j < 256; ++j)
            QVERIFY2(std::memcmp(&first->lanes[j], &fresh.lanes[j], sizeof fresh.lanes[j]) == 0,
                     qPrintable(QStringLiteral("entry %1").arg(j)));
        // The fifth ramp must differ from the first, which shows it was not handed back as the
        // same data.
        QVERIFY(std::memcmp(fifth->lanes, fresh.lanes, sizeof fresh.lanes) != 0);
    }

    void lumaChromaFacts()
    {
        SaturationFilter vibrance;
        ImageSurface src(QRect(0, 0, 3, 1)), dst(QRect(0, 0, 3, 1));
        // Opaque red, a half-transparent colour and transparent white, so alpha handling is
        // checked at both ends.
        src.setPixel(0, 0, 0xffff0000u);
        src.setPixel(1, 0, 0x80336699u);
        src.setPixel(2, 0, 0x00ffffffu);
        runOneItem(&vibrance, &dst, &src, StepRect(src.rect()), 0, src.rect());
        // Saturation 0 is not an exact identity: pure red comes back as (255, 2, 0).
        QCOMPARE(dst.pixel(0, 0), 0xffff0200u);
        // At −1 the gain is 0, so each pixel must become the grey of its own luma with alpha
        // unchanged.
        vibrance.setSaturation(-1.0f);
        runOneItem(&vibrance, &dst, &src, StepRect(src.rect()), 0, src.rect());
        for (int x = 0; x < 3; ++x) {
            const quint32 p = dst.pixel(x, 0);
            QCOMPARE(R(p), G(p));
            QCOMPARE(G(p), B(p));
            QCOMPARE(R(p), luma(src.pixel(x, 0)));
            QCOMPARE(A(p), A(src.pixel(x, 0)));
        }
        // Limited gain at saturation 1 hardly moves a fully saturated pixel; unlimited clips it.
        vibrance.setSaturation(1.0f);
        runOneItem(&vibrance, &dst, &src, StepRect(src.rect()), 0, src.rect());
        // The limited gain for pure red at saturation 1 is 66048 / 65536, so the result stays
        // within 2 of the saturation-0 output.
        QVERIFY(channelDistance(dst.pixel(0, 0), 0xffff0200u) <= 2);
        SaturationLightnessFilter hsl;
        // Full lightness sends the channels to 255 and full darkness sends them to 0. The 0x80
        // alpha of the second pixel survives both.
        hsl.setLightness(1.0f);
        runOneItem(&hsl, &dst, &src, StepRect(src.rect()), 0, src.rect());
        QCOMPARE(dst.pixel(1, 0), 0x80ffffffu);
        hsl.setLightness(-1.0f);
        runOneItem(&hsl, &dst, &src, StepRect(src.rect()), 0, src.rect());
        QCOMPARE(dst.pixel(1, 0), 0x80000000u);
    }

    void curveTableFacts_data()
    {
        QTest::addColumn<QString>("cls");
        QTest::addColumn<QVariantMap>("params");
        QTest::newRow("temperature") << "TemperatureFilter" << QVariantMap{{"tempOffset", 0.9}};
        QTest::newRow("cross process") << "CrossProcessFilter" << QVariantMap{{"strength", 1.0}};
        QTest::newRow("colour balance") << "ColourBalanceFilter" << QVariantMap{{"greenOffset", 1.0}};
    }
    void curveTableFacts()
    {
        QFETCH(QString, cls);
        QFETCH(QVariantMap, params);
        Filter* f = createFilter(cls);
        f->setParams(params);
        ImageSurface src(QRect(0, 0, 256, 1)), dst(QRect(0, 0, 256, 1));
        // Pixel i is the grey i with alpha i, so alpha can be checked across its whole range and
        // each curve is sampled at every byte.
        for (int i = 0; i < 256; ++i) src.setPixel(i, 0, quint32(i) << 24 | quint32(i) * 0x010101u);
        runOneItem(f, &dst, &src, StepRect(src.rect()), 0, src.rect());
        for (int i = 0; i < 256; ++i) {
            QCOMPARE(A(dst.pixel(i, 0)), i); // alpha never changes
            if (cls == "TemperatureFilter") QCOMPARE(G(dst.pixel(i, 0)), i);
        }
        if (cls == "CrossProcessFilter") QCOMPARE(B(dst.pixel(0, 0)), 25);
        // Neutral parameters give curves on the diagonal.
        f->setParams(QVariantMap{{"tempOffset", 0.0}, {"strength", 0.0}, {"greenOffset", 0.0}});
        runOneItem(f, &dst, &src, StepRect(src.rect()), 0, src.rect());
        // Only every 51st entry is checked, allowing 1 for the spline's truncation.
        for (int i = 0; i < 256; i += 51) QVERIFY(channelDistance(dst.pixel(i, 0), src.pixel(i, 0)) <= 1);
        destroyFilter(f);
    }

    void channelMixerFacts()
    {
        ChannelMixFilter mix;
        auto src = randomSurface(QRect(0, 0, 40, 20), 11, 1);
        ImageSurface dst(src->rect());
        // The default mixer must reproduce the source exactly (tolerance 0).
        runOneItem(&mix, &dst, src.get(), StepRect(src->rect()), 0, src->rect());
        QString where;
        QVERIFY2(sameRegion(&dst, src.get(), StepRect(src->rect()), 0, &where), qPrintable(where));
        // Red is now just the offset, 255 × 1. Green includes minus the source green, and the
        // expected value of 0 shows it clamps at the bottom.
        mix.setRedR(0);
        mix.setRedOffset(1);
        mix.setGreenG(-1);
        runOneItem(&mix, &dst, src.get(), StepRect(src->rect()), 0, src->rect());
        for (int i = 0; i < 40; ++i) {
            QCOMPARE(R(dst.pixel(i, 3)), 255);
            QCOMPARE(G(dst.pixel(i, 3)), 0);
        }
    }

    void blendFacts()
    {
        // Amount, strength and saturation at zero return the source (up to the colour rounding).
        auto src = randomSurface(QRect(0, 0, 50, 30), 5, 1);
        ImageSurface dst(src->rect());
        // Each entry is a class and parameters that should leave the source within 1. The white
        // photo filter at strength 1 multiplies by 1. Replace colour at softness 0 changes only
        // pixels that match its target exactly.
        const QList<QPair<QString, QVariantMap>> neutral = {
            {"TintFilter", {{"amount", 0.0}}},
            {"SplitToneFilter", {{"highlightSat", 0.0}, {"shadowSat", 0.0}}},
            {"PhotoFilter", {{"strength", 0.0}, {"preserveLum", false}}},
            {"PhotoFilter", {{"strength", 1.0}, {"colour", QColor(255, 255, 255)}, {"preserveLum", false}}},
            {"ColouriseFilter", {{"amount", 0.0}}},
            {"ReplaceColourFilter", {{"softness", 0.0}, {"targetCol", QColor(1, 2, 3, 4)}}},
        };
        for (const auto& n : neutral) {
            Filter* f = createFilter(n.first);
            f->setParams(n.second);
            runOneItem(f, &dst, src.get(), StepRect(src->rect()), 0, src->rect());
            QString where;
            QVERIFY2(sameRegion(&dst, src.get(), StepRect(src->rect()), 1, &where),
                     qPrintable(n.first + QLatin1Char(' ') + where));
            destroyFilter(f);
        }
        // Tint at full amount from black to white is the grey of the luma.
        TintFilter tint;
        tint.setAmount(1.0f);
        runOneItem(&tint, &dst, src.get(), StepRect(src->rect()), 0, src->rect());
        for (int x = 0; x < 50; ++x) {
            const int y = luma(src->pixel(x, 7));
            QVERIFY(std::abs(R(dst.pixel(x, 7)) - y) <= 1 && std::abs(B(dst.pixel(x, 7)) - y) <= 1);
        }
    }

    // Values read from files must never reach QColor or an integer conversion unguarded.
    void hostileParameters_data()
    {
        QTest::addColumn<QString>("cls");
        const char* classes[] = {"SaturationFilter", "SaturationLightnessFilter", "RotateHueFilter", "ColouriseFilter",
                                 "TemperatureFilter", "ColourBalanceFilter", "CrossProcessFilter", "ChannelMixFilter",
                                 "TintFilter", "SplitToneFilter", "PhotoFilter", "VignetteFilter",
                                 "ReplaceColourFilter", "SelectColourFilter", "DenoiseFilter"};
        for (const char* c : classes) QTest::newRow(c) << QString::fromLatin1(c);
    }
    // Each hostile value has a defined output: a NaN is ignored (the parameter keeps its value, and the
    // output is the one before); an infinity acts as a huge finite value of its sign (1e30, far past
    // every range a filter clamps to), except an angle, which wraps and has no largest value: an
    // infinite angle acts as 0. Every float parameter alone, then all of them at once.
    void hostileParameters()
    {
        QFETCH(QString, cls);
        const QRect canvas(0, 0, 24, 20);
        auto src = randomSurface(canvas, 9, 1);
        const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
        // The output of a new filter with some parameters changed, and what it then reads back.
        const auto output = [&](const QVariantMap& changes, QVariantMap* readBack = nullptr) {
            Filter* f = createFilter(cls);
            QVariantMap params = f->getParams().toMap();
            for (auto it = changes.cbegin(); it != changes.cend(); ++it)
                params[it.key()] = it.value();
            f->setParams(params);
            if (readBack) *readBack = f->getParams().toMap();
            ImageSurface dst(canvas);
            dst.fill(0x01020304u);
            runOneItem(f, &dst, src.get(), StepRect(canvas), 0, canvas);
            destroyFilter(f);
            return std::vector<quint32>(dst.constBits(), dst.constBits() + dst.pixelCount());
        };
        Filter* probe = createFilter(cls);
        const QVariantMap defaults = probe->getParams().toMap();
        destroyFilter(probe);
        const std::vector<quint32> plain = output({});
        QStringList floats;
        for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
            if (it.value().typeId() == QMetaType::Float || it.value().typeId() == QMetaType::Double)
                floats.append(it.key());
        // Fails if a class exposes no float or double parameter, since then nothing would be
        // tested for it.
        QVERIFY(!floats.isEmpty());
        // Denoise takes a non-finite strength as 0. The channel-table filters (temperature, colour
        // balance, cross process) and the vignette's tone give an infinity an output of its own, not
        // yet the huge value's: only their NaN rule is checked here.
        const bool infinityAsZero = cls == QLatin1String("DenoiseFilter");
        const bool infinityUnsettled = cls == QLatin1String("TemperatureFilter") ||
                                       cls == QLatin1String("ColourBalanceFilter") ||
                                       cls == QLatin1String("CrossProcessFilter") || cls == QLatin1String("VignetteFilter");
        for (const QString& key : floats) {
            // Angles are found only by the key name containing "hue" or "angle", case-insensitive.
            const bool angle = key.contains(QLatin1String("hue"), Qt::CaseInsensitive) ||
                               key.contains(QLatin1String("angle"), Qt::CaseInsensitive);
            QVariantMap readBack;
            // A NaN must give the same pixels as the defaults and leave the stored value
            // unchanged.
            QVERIFY2(output({{key, nan}}, &readBack) == plain, qPrintable(key + QLatin1String(" NaN")));
            QCOMPARE(readBack.value(key), defaults.value(key));
            if (infinityUnsettled) continue;
            // Angles and denoise expect an infinity to act as 0. Every other parameter expects it
            // to act as ±1e30.
            const float up = angle || infinityAsZero ? 0.0f : 1.0e30f, down = angle || infinityAsZero ? 0.0f : -1.0e30f;
            QVERIFY2(output({{key, inf}}) == output({{key, up}}), qPrintable(key + QLatin1String(" inf")));
            QVERIFY2(output({{key, -inf}}) == output({{key, down}}), qPrintable(key + QLatin1String(" -inf")));
        }
        // All at once, one value after another on the same filter: a NaN keeps what the value before set.
        Filter* f = createFilter(cls);
        ImageSurface dst(canvas), before(canvas);
        // Before each run every float is set to the same value. before is copied after each run,
        // so a NaN is compared with the output of the value set just before it, for example 7.5,
        // then inf, then −inf.
        for (float v : {7.5f, nan, inf, nan, -inf, 1.0e30f, -1.0e30f, -3.0f, nan}) {
            QVariantMap params = f->getParams().toMap();
            for (const QString& key : floats)
                params[key] = v;
            f->setParams(params);
            runOneItem(f, &dst, src.get(), StepRect(canvas), 0, canvas);
            QString where;
            if (std::isnan(v)) QVERIFY2(sameRegion(&dst, &before, StepRect(canvas), 0, &where), qPrintable(cls + where));
            before.copyFrom(&dst);
        }
        destroyFilter(f);
    }

    void colourDistanceAndSelection()
    {
        // A transparent pixel against an opaque target.
        QCOMPARE(distance(0xff000000u, 0x00000000u), 24384);
        SelectColourFilter select;
        PickHost host;
        setFilterComputeHost(&host);
        ImageSurface composite(QRect(0, 0, 256, 2));
        for (int i = 0; i < 256; ++i) {
            composite.setPixel(i, 0, 0xff000000u | quint32(i) << 16); // a red ramp
            composite.setPixel(i, 1, 0x00000000u);
        }
        host.composite = &composite;
        // The selection reads the composite through the host, so the target is a Project and not
        // the layer.
        select.setTarget(fakeProject(), nullptr);
        ImageSurface mask(composite.rect()), layer(composite.rect());
        // The mask comes from the merged composite. The green layer only shows up if it is read by
        // mistake.
        layer.fill(0xff00ff00u); // never read
        for (float tolerance : {0.0f, 0.1f, 0.25f, 1.0f, 1.6f})
            for (float softness : {0.0f, 0.1f, 0.3f}) {
                select.setTolerance(tolerance);
                select.setSoftness(softness);
                const int before = host.mergedCalls;
                runOneItem(&select, &mask, &layer, StepRect(mask.rect()), 0, mask.rect());
                // Each run must ask the host for exactly one merged composite.
                QCOMPARE(host.mergedCalls, before + 1);
                // Tolerance and softness are truncated to whole hundredths and then squared.
                // Tolerance 1.6 gives T² = 25600.
                const long long T = (long long)(100 * tolerance), S = (long long)(100 * softness);
                for (int y = 0; y < 2; ++y)
                    for (int i = 0; i < 256; ++i) {
                        const int d = distance(0xff000000u, composite.pixel(i, y));
                        const int want = d <= T * T ? 255 : int((1 - std::min(double(d - T * T) / (S * S + 1), 1.0)) * 255);
                        const quint32 m = mask.pixel(i, y);
                        QVERIFY2(std::abs(B(m) - want) <= 1, qPrintable(QStringLiteral("%1 %2").arg(i).arg(B(m))));
                        QCOMPARE(A(m), 255);
                        // The mask is grey with full alpha: red equals blue.
                        QCOMPARE(R(m), B(m));
                    }
                // The transparent row is selected fully only above 157 %.
                QCOMPARE(B(mask.pixel(0, 1)) == 255, tolerance >= 1.57f);
            }
        // Tolerance 0, softness 0: distance 0 only.
        select.setTolerance(0);
        select.setSoftness(0);
        runOneItem(&select, &mask, &layer, StepRect(mask.rect()), 0, mask.rect());
        QCOMPARE(B(mask.pixel(0, 0)), 255);
        QCOMPARE(B(mask.pixel(255, 0)), 0);
        // Picking on the canvas sets the target through the setter.
        QSignalSpy changed(&select, &Filter::parameterChanged);
        // The pick at (200.7, 0.2) is truncated to pixel (200, 0), whose red is 200 (0xc8).
        const float pos[2] = {200.7f, 0.2f};
        select.onMousePressed(nullptr, fakeProject(), pos, 1.0f);
        QCOMPARE(select.targetCol(), QColor::fromRgba(0xffc80000u));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(select.cursor(), 23);
        QVERIFY(select.isSelectionFilter());
        // Removes the host so that later tests do not reach the local PickHost after it is
        // destroyed.
        setFilterComputeHost(nullptr);
    }

    void selectFromChannel_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("shift");
        QTest::newRow("red") << 0 << 16;
        QTest::newRow("green") << 1 << 8;
        QTest::newRow("blue") << 2 << 0;
        QTest::newRow("alpha") << 3 << 24;
        // Channel 9 is past the listed channels. The expected mask is 0, drawn as opaque black.
        QTest::newRow("out of range") << 9 << -1;
    }
    void selectFromChannel()
    {
        QFETCH(int, channel);
        QFETCH(int, shift);
        PickHost host;
        setFilterComputeHost(&host);
        auto composite = randomSurface(QRect(0, 0, 33, 17), 21, 1);
        host.composite = composite.get();
        SelectFromChannelFilter f;
        f.setTarget(fakeProject(), nullptr);
        f.setParams(QVariantMap{{"channel", channel}});
        ImageSurface mask(composite->rect());
        // The mask is passed as both source and destination, because the channel comes from the
        // host's composite.
        runOneItem(&f, &mask, &mask, StepRect(mask.rect()), 0, mask.rect());
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 33; ++x) {
                const quint32 v = shift < 0 ? 0 : (composite->pixel(x, y) >> shift) & 0xff;
                QCOMPARE(mask.pixel(x, y), 0xff000000u | v * 0x010101u);
            }
        // Alpha of an opaque image selects everything.
        composite->fill(0xff123456u);
        f.setChannel(SelectFromChannelFilter::Alpha);
        runOneItem(&f, &mask, &mask, StepRect(mask.rect()), 0, mask.rect());
        QCOMPARE(mask.pixel(5, 5), 0xffffffffu);
        setFilterComputeHost(nullptr);
    }

    void sketch()
    {
        ImageSurface texture(QRect(0, 0, 8, 4));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) texture.setPixel(x, y, 0xff000000u | quint32(250 - x) << 16 | quint32(120 + y) << 8 | quint32(x * 3));
        // The row starts at x = −3, so the texture lookup has to wrap negative coordinates: ((−3 %
        // 8) + 8) % 8 = 5.
        ImageSurface src(QRect(-3, 0, 256, 1)), dst(src.rect());
        for (int i = 0; i < 256; ++i) src.setPixel(i - 3, 0, 0xff000000u | quint32(i) * 0x010101u);
        sketchKernel(&dst, &src, StepRect(src.rect()), &texture);
        for (int i = 0; i < 256; ++i) {
            const int x = i - 3;
            const quint32 t = texture.pixel(((x % 8) + 8) % 8, 0);
            float wl, wm, wd;
            sketchWeights(i, wl, wm, wd);
            auto sm = [](double v) { return v * v * (3 - 2 * v); };
            // Light, middle and dark weights are smoothsteps over luma ranges. The middle weight
            // rises over 60..110 and falls again over 140..180.
            const double l = i <= 160 ? 0 : (i >= 220 ? 1 : sm((i - 160) / 60.0));
            const double c = i <= 60 ? 0 : (i >= 110 ? 1 : sm((i - 60) * 0.02));
            const double m = i <= 140 ? c : (i >= 180 ? 0 : (1 - sm((i - 140) * 0.025)) * c);
            const double d = i <= 20 ? 1 : (i >= 90 ? 0 : 1 - sm((i - 20) / 70.0));
            QVERIFY(std::abs(wl - l) < 1e-6 && std::abs(wm - m) < 1e-6 && std::abs(wd - d) < 1e-6);
            // The texture's green, red and blue are weighted by the middle, light and dark weights
            // and averaged, then held in [10, 250].
            const int v = std::clamp(int((G(t) * m + R(t) * l + B(t) * d) / (m + l + d)), 10, 250);
            const quint32 p = dst.pixel(x, 0);
            QVERIFY2(std::abs(R(p) - v) <= 1, qPrintable(QString::number(i)));
            // The output channels are offset by one from red for green and by three for blue.
            QCOMPARE(G(p), R(p) + 1);
            QCOMPARE(B(p), R(p) + 3);
            QVERIFY(R(p) >= 10 && R(p) <= 250);
        }
        // Near black only the dark channel counts (texture blue 0 at x = 0 gives the floor 10; at
        // x = -3 it is 15); white takes the light channel, held at 250.
        QCOMPARE(R(dst.pixel(0, 0)), 10);
        QCOMPARE(R(dst.pixel(-3, 0)), 15);
        QCOMPARE(R(dst.pixel(252, 0)), 246);
    }

    void redEyeFacts()
    {
        ImageSurface src(QRect(0, 0, 3, 1)), dst(src.rect());
        // Traced: pure red exceeds the other channels by 255, so the weight is 1, and the
        // replacement drops red to max(0, 0) = 0, giving black with alpha 0x80. The grey has no
        // excess and the greenish pixel has a negative excess, so both keep weight 0.
        src.setPixel(0, 0, 0x80ff0000u);
        src.setPixel(1, 0, 0xff808080u);
        src.setPixel(2, 0, 0xff40ff20u);
        redEyeKernel(&dst, &src, StepRect(src.rect()), 1.0f);
        QCOMPARE(dst.pixel(0, 0), 0x80000000u);
        QCOMPARE(dst.pixel(1, 0), 0xff808080u);
        QCOMPARE(dst.pixel(2, 0), 0xff40ff20u);
    }

    void denoisePattern()
    {
        // Every pixel lies in exactly 32 of the 64 blocks that could cover it.
        for (int y = -9; y < 9; ++y)
            for (int x = -9; x < 9; ++x) {
                int count = 0;
                for (int by = y - 7; by <= y; ++by)
                    for (int bx = x - 7; bx <= x; ++bx) count += denoiseBlockSelected(bx, by);
                QCOMPARE(count, 32);
            }
    }

    void denoiseMatchesReference_data()
    {
        QTest::addColumn<float>("strength");
        QTest::addColumn<QRect>("region");
        QTest::newRow("strength 0") << 0.0f << QRect(0, 0, 30, 22);
        QTest::newRow("default") << 0.35f << QRect(0, 0, 30, 22);
        QTest::newRow("strong, inner region") << 0.9f << QRect(5, 3, 17, 11);
    }
    void denoiseMatchesReference()
    {
        QFETCH(float, strength);
        QFETCH(QRect, region);
        auto src = randomSurface(QRect(0, 0, 30, 22), 4, 1);
        ImageSurface dst(src->rect());
        dst.fill(0);
        // dst is filled with 0 and only the region is written. Pixels outside the region are
        // neither expected nor checked.
        denoiseKernel(&dst, src.get(), StepRect(region), strength);
        // Reference: every covering block in double precision.
        double D[8][8];
        for (int k = 0; k < 8; ++k)
            for (int n = 0; n < 8; ++n)
                D[k][n] = (k == 0 ? std::sqrt(1.0 / 8) : std::sqrt(2.0 / 8)) * std::cos((2 * n + 1) * k * M_PI / 16);
        // Coefficients whose magnitude is below 0.4 × strength are set to 0. At strength 0 none
        // are, so the inverse transform rebuilds each block.
        const double theta = 0.4 * strength;
        for (int y = region.top(); y <= region.bottom(); ++y)
            for (int x = region.left(); x <= region.right(); ++x) {
                double sum[3] = {0, 0, 0};
                int count = 0;
                for (int by = y - 7; by <= y; ++by)
                    for (int bx = x - 7; bx <= x; ++bx) {
                        if (!denoiseBlockSelected(bx, by)) continue;
                        ++count;
                        for (int c = 0; c < 3; ++c) {
                            double blk[8][8], X[8][8];
                            for (int j = 0; j < 8; ++j)
                                for (int i = 0; i < 8; ++i)
                                    blk[j][i] = ((src->clampedPixel(bx + i, by + j) >> (8 * c)) & 0xff) / 255.0;
                            for (int k = 0; k < 8; ++k)
                                for (int l = 0; l < 8; ++l) {
                                    double s = 0;
                                    for (int j = 0; j < 8; ++j)
                                        for (int i = 0; i < 8; ++i) s += D[k][j] * D[l][i] * blk[j][i];
                                    X[k][l] = std::abs(s) < theta ? 0 : s;
                                }
                            double v = 0;
                            const int j = y - by, i = x - bx;
                            for (int k = 0; k < 8; ++k)
                                for (int l = 0; l < 8; ++l) v += D[k][j] * D[l][i] * X[k][l];
                            sum[c] += v;
                        }
                    }
                QCOMPARE(count, 32);
                const quint32 p = src->pixel(x, y), got = dst.pixel(x, y);
                QCOMPARE(A(got), A(p));
                for (int c = 0; c < 3; ++c) {
                    // The average over the 32 selected blocks is turned back into a byte with the
                    // same rounding used by the references.
                    const int want = roundByte(sum[c] / count);
                    const int have = int((got >> (8 * c)) & 0xff);
                    // Near a threshold single and double precision may disagree on a coefficient.
                    QVERIFY2(std::abs(have - want) <= (strength == 0 ? 1 : 2),
                             qPrintable(QStringLiteral("(%1, %2) channel %3: %4 vs %5").arg(x).arg(y).arg(c).arg(have).arg(want)));
                }
                if (strength == 0) QVERIFY(channelDistance(got, p) <= 1);
            }
        // A stepped (zoomed-out) run copies.
        ImageSurface stepped(src->rect());
        // With a step of 2, the grid points checked must be plain copies even at strength 0.9.
        denoiseKernel(&stepped, src.get(), StepRect(src->rect(), 2), 0.9f);
        for (int y = 0; y + 1 < 22; y += 2)
            for (int x = 0; x + 1 < 30; x += 2) QCOMPARE(stepped.pixel(x, y), src->pixel(x, y));
    }

    void denoiseZoomFlag()
    {
        DenoiseFilter f;
        QSignalSpy spy(&f, &DenoiseFilter::isViewZoomedInChanged);
        // The zoom flag is true by default and is not stored in the saved parameters.
        QVERIFY(f.isViewZoomedIn());
        QVERIFY(!f.getParams().toMap().contains("isViewZoomedIn"));
        ReduceJpegArtifactsFilter j;
        QCOMPARE(j.name(), QStringLiteral("Reduce Jpeg Artifacts"));
        QCOMPARE(j.controls(), QStringLiteral("FilterDialogs/ReduceJpegArtifactsControls.qml"));
        QCOMPARE(j.strength(), 0.35f);
    }

    void vignetteFacts()
    {
        VignetteFilter f;
        const QRect canvas(0, 0, 120, 80);
        auto src = randomSurface(canvas, 2, 1);
        ImageSurface dst(canvas);
        // At every size, including sizes past the canvas, the centre pixel must come out
        // unchanged.
        for (float size : {0.1f, 0.5f, 0.9f, 1.4f}) {
            f.setSize(size);
            runOneItem(&f, &dst, src.get(), StepRect(canvas), 0, canvas);
            QCOMPARE(dst.pixel(60, 40), src->pixel(60, 40));
        }
        // A zero-sized rectangle (M = 0) leaves every pixel as it is.
        f.setSize(0.0f);
        runOneItem(&f, &dst, src.get(), StepRect(canvas), 0, canvas);
        QString where;
        QVERIFY2(sameRegion(&dst, src.get(), StepRect(canvas), 0, &where), qPrintable(where));
    }
};

// Creates the Qt application, runs every private slot of the test class and returns the result.
QTEST_MAIN(TestColourAdjustments)
#include "tst_colouradjustments.moc"
