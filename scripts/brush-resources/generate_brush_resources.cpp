// Writes the brush resources of the editor: the three built-in preset pages (resources/Presets/
// Basic.mvb, Paint.mvb, DryMedia.mvb) with their dab images, and two of the three tileable paper
// textures (resources/Textures/Images/Patterns/Paper.png, Canvas.png; RoughPaper.png, shared with the
// charcoal-and-chalk effect, comes from scripts/make-effect-textures.py). Everything is drawn here
// from seeded noise, so the output is the same on every run.
//
//   generate_brush_resources <resources directory>
//
// Built by the target of the same name; scripts/generate-brush-resources.sh builds and runs it.

#include "imaging/KissRandom.h"
#include "tools/BrushPresetManager.h"
#include "tools/BrushSettings.h"

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

constexpr double Pi = 3.14159265358979323846;

// ---- Periodic value noise ----

class ValueNoise
{
public:
    // A lattice of period x period random values.
    ValueNoise(int period, unsigned seed) : m_period(period), m_values(size_t(period) * period)
    {
        // The lattice depends only on the seed, so the same seed gives the same values on every
        // run.
        KissRandom rng{int(seed)};
        for (float& v : m_values)
            v = float(rng.uniform());
    }
    // Smoothly interpolated value at (x, y) in lattice units; wraps with the period.
    float at(double x, double y) const
    {
        // floor rather than truncation, so a negative coordinate falls into the cell below it: x =
        // -0.25 gives fx = -1 and a fraction of 0.75.
        const double fx = std::floor(x), fy = std::floor(y);
        const int x0 = wrap(int(fx)), y0 = wrap(int(fy));
        const int x1 = wrap(x0 + 1), y1 = wrap(y0 + 1);
        // Smoothstep 3t² − 2t³ has zero slope at t = 0 and t = 1, so no crease shows along the
        // cell edges; t = 0.25 gives 0.15625 and t = 0.5 gives 0.5.
        auto smooth = [](double t) { return t * t * (3.0 - 2.0 * t); };
        const double tx = smooth(x - fx), ty = smooth(y - fy);
        // Bilinear blend of the four corner values, using the smoothed weights instead of the raw
        // fractions.
        const double a = lerp(value(x0, y0), value(x1, y0), tx);
        const double b = lerp(value(x0, y1), value(x1, y1), tx);
        return float(lerp(a, b, ty));
    }

private:
    // The second modulo brings negative indices into [0, period): with period 4, -1 % 4 is -1,
    // plus 4 is 3, and 3 % 4 is 3.
    int wrap(int i) const { return ((i % m_period) + m_period) % m_period; }
    // Row-major lookup; x and y must already be wrapped into [0, period).
    double value(int x, int y) const { return m_values[size_t(y) * m_period + x]; }
    static double lerp(double a, double b, double t) { return a + (b - a) * t; }
    // Must be positive, because wrap divides by it.
    int m_period;
    std::vector<float> m_values;
};

// Fractal sum of octaves over an image of side `side`, tileable: octave k has a lattice period of
// base << k cells across the image. Result roughly in [0, 1].
float fractal(const std::vector<ValueNoise>& octaves, int base, int side, int x, int y, double persistence)
{
    // norm adds up the amplitudes so that the weighted sum is scaled back into the range of a
    // single octave.
    double sum = 0.0, norm = 0.0, amp = 1.0;
    for (size_t k = 0; k < octaves.size(); ++k) {
        // The cells across the image double with each octave; x = side maps to exactly `cells`,
        // which wraps to lattice cell 0, and that makes the texture tile. With base 32 and side
        // 256, octave 0 maps x = 128 to 16.
        const double cells = double(base << k);
        sum += amp * octaves[k].at(x * cells / side, y * cells / side);
        norm += amp;
        // With persistence 0.5 and 3 octaves the amplitudes are 1, 0.5 and 0.25, and norm is 1.75.
        amp *= persistence;
    }
    return float(sum / norm);
}

std::vector<ValueNoise> makeOctaves(int base, int count, unsigned seed)
{
    std::vector<ValueNoise> octaves;
    for (int k = 0; k < count; ++k)
        octaves.emplace_back(base << k, seed * 131u + unsigned(k) * 7919u);
    return octaves;
}

// Encodes into memory, so the same bytes can either go into a preset page or be written to a file.
QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(image);
    return bytes;
}

// ---- Paper textures: grey height fields, light = high ----

QImage paperTexture(int side, unsigned seed, int base, int octaves, double persistence, double contrast)
{
    const auto noise = makeOctaves(base, octaves, seed);
    QImage image(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const double n = fractal(noise, base, side, x, y, persistence);
            // Maps noise around 0.5 to grey 128, with contrast scaling the spread: n = 0.6 at
            // contrast 1.1 gives 128 + 0.1·1.1·255 ≈ 156.
            const int v = std::clamp(int(std::lround(128.0 + (n - 0.5) * contrast * 255.0)), 0, 255);
            row[x] = qRgb(v, v, v);
        }
    }
    return image;
}

QImage canvasTexture(int side, unsigned seed)
{
    // A plain weave: threads every 8 pixels, warp and weft alternating over and under, with noise.
    const auto noise = makeOctaves(16, 3, seed);
    QImage image(side, side, QImage::Format_RGB32);
    // At side 256 this gives 32 threads each way, an even whole number, so both the threads and
    // the over/under checkerboard line up across the tile's edges.
    const int pitch = 8;
    for (int y = 0; y < side; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const int cx = x / pitch, cy = y / pitch;
            const double u = double(x % pitch) / pitch, v = double(y % pitch) / pitch;
            // Cells alternate like a checkerboard, so the thread on top swaps from one cell to the
            // next in both directions.
            const bool warpOver = ((cx + cy) & 1) == 0;
            // Each thread is a rounded ridge across its cell.
            const double warp = std::sin(u * Pi), weft = std::sin(v * Pi);
            // The thread on top is full height along its ridge and is shaded a little by the
            // crossing thread; the gaps never drop below 0.35. At the cell centre (u = v = 0.5)
            // this gives 0.35 + 0.65·1·1 = 1.0.
            double h = warpOver ? 0.35 + 0.65 * warp * (0.6 + 0.4 * weft) : 0.35 + 0.65 * weft * (0.6 + 0.4 * warp);
            // 80% weave and 20% noise, so h stays within [0, 1] before scaling.
            h = h * 0.8 + 0.2 * fractal(noise, 16, side, x, y, 0.5);
            const int g = std::clamp(int(std::lround(h * 255.0)), 0, 255);
            row[x] = qRgb(g, g, g);
        }
    }
    return image;
}

// ---- Dab images: black paint whose alpha is the shape, transparent elsewhere ----

using Shape = std::function<double(double u, double v, KissRandom&)>;

QImage dabImage(int width, int height, unsigned seed, int kind)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    KissRandom rng{int(seed)};
    // The noise lattice spans the longer side, so a non-square dab has square noise cells.
    const int side = std::max(width, height);
    const auto noise = makeOctaves(4, 4, seed + 17u);
    // Each shape writes a coverage value for every pixel here; the values are turned into 8-bit
    // alpha only at the end.
    std::vector<double> alpha(size_t(width) * height, 0.0);
    // Distance from the centre in units of the half width and half height, so 1.0 is the edge of
    // the ellipse inscribed in the image.
    auto radial = [&](int x, int y) {
        const double u = (x + 0.5 - width / 2.0) / (width / 2.0);
        const double v = (y + 0.5 - height / 2.0) / (height / 2.0);
        return std::sqrt(u * u + v * v);
    };
    // Only kind % 5 matters: kinds 0 to 13 go through the five shapes in turn, so kind 5 is a
    // ragged disc again.
    switch (kind % 5) {
    case 0: { // a disc with a ragged, noisy edge
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const double n = fractal(noise, 4, side, x, y, 0.55);
                const double r = radial(x, y) + (n - 0.5) * 0.45;
                // The edge ramp is full alpha where r ≤ 0.85 − 1/6 ≈ 0.68 and zero from r = 0.85
                // outward.
                alpha[size_t(y) * width + x] = std::clamp((0.85 - r) * 6.0, 0.0, 1.0);
            }
        break;
    }
    case 1: { // bristles: many thin strokes across the tip
        // 18 to 37 bristles; the random values are drawn in a fixed order, so a seed always gives
        // the same strokes.
        const int bristles = 18 + int(rng.next() % 20u);
        for (int b = 0; b < bristles; ++b) {
            const double cx = rng.uniform() * 1.6 - 0.8;
            const double wdt = 0.02 + rng.uniform() * 0.05;
            const double strength = 0.5 + 0.5 * rng.uniform();
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const double u = (x + 0.5 - width / 2.0) / (width / 2.0);
                    const double v = (y + 0.5 - height / 2.0) / (height / 2.0);
                    const double d = std::fabs(u - cx) / wdt;
                    // Each bristle is a vertical band of half-width wdt around cx, cut off at |v|
                    // > 0.9.
                    if (d > 1.0 || std::fabs(v) > 0.9) continue;
                    double& a = alpha[size_t(y) * width + x];
                    // Overlapping bristles add up to at most 1; each one fades towards its band's
                    // edges and, through 1 − v², towards the top and bottom.
                    a = std::min(1.0, a + strength * (1.0 - d) * (1.0 - v * v));
                }
        }
        break;
    }
    case 2: { // splatter: dots of many sizes clustered near the centre
        const int dots = 40 + int(rng.next() % 40u);
        for (int i = 0; i < dots; ++i) {
            const double angle = rng.uniform() * 2.0 * Pi;
            // Raising the uniform value to the power 1.5 pulls dist towards 0, so the dots
            // cluster; the radius shrinks with 1 − dist, so outer dots are smaller.
            const double dist = std::pow(rng.uniform(), 1.5) * 0.8;
            const double cx = std::cos(angle) * dist, cy = std::sin(angle) * dist;
            const double r = 0.03 + rng.uniform() * 0.14 * (1.0 - dist);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const double u = (x + 0.5 - width / 2.0) / (width / 2.0);
                    const double v = (y + 0.5 - height / 2.0) / (height / 2.0);
                    const double d = std::hypot(u - cx, v - cy) / r;
                    // max instead of a sum, so overlapping dots do not build up; (1 − d)·4 gives
                    // full alpha inside three quarters of the radius.
                    if (d < 1.0) alpha[size_t(y) * width + x] = std::max(alpha[size_t(y) * width + x], std::min(1.0, (1.0 - d) * 4.0));
                }
        }
        break;
    }
    case 3: { // chalk: a soft disc broken up by fine grain
        const auto grain = makeOctaves(32, 2, seed + 5u);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const double disc = std::clamp((0.9 - radial(x, y)) * 3.0, 0.0, 1.0);
                const double g = fractal(grain, 32, side, x, y, 0.6);
                // Grain values below 0.35 leave holes in the disc: with disc = 1 and g = 0.7, the
                // value is 1.05, clamped to 1.
                alpha[size_t(y) * width + x] = std::clamp(disc * (g - 0.35) * 3.0, 0.0, 1.0);
            }
        break;
    }
    default: { // hatching: jittered parallel lines inside an ellipse
        const double slope = 0.4 + rng.uniform();
        const double spacing = 0.12 + rng.uniform() * 0.1;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const double u = (x + 0.5 - width / 2.0) / (width / 2.0);
                const double v = (y + 0.5 - height / 2.0) / (height / 2.0);
                const double n = fractal(noise, 4, side, x, y, 0.5);
                // t counts lines across the tip; the noise term shifts them so the lines waver.
                const double t = (u * slope + v) / spacing + n * 1.5;
                // 1 on a line and 0 once t is a third of a spacing away, so each line fills two
                // thirds of its spacing.
                const double line = 1.0 - std::fabs(t - std::round(t)) * 3.0;
                const double inside = std::clamp((0.95 - radial(x, y)) * 5.0, 0.0, 1.0);
                alpha[size_t(y) * width + x] = std::clamp(line, 0.0, 1.0) * inside;
            }
        break;
    }
    }
    for (int y = 0; y < height; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // The colour stays black; only alpha carries the shape.
            const int a = std::clamp(int(std::lround(alpha[size_t(y) * width + x] * 255.0)), 0, 255);
            row[x] = qRgba(0, 0, 0, a);
        }
    }
    return image;
}

// ---- Page tables ----

QUuid dabId(const char* name)
{
    // Our own fixed namespace for the built-in dab ids.
    static const QUuid ns = QUuid::fromString(QStringLiteral("{6a3e3f0c-51d2-4e7b-9a55-2c8f7d1b9e40}"));
    // A name-based (version 5) id, so a dab name always gives the same id; this lets the Dry Media
    // page refer to Paint's dabs.
    return QUuid::createUuidV5(ns, QByteArray(name));
}

// Stored as float, so every number in the parameter maps has float type.
QVariant f(double v)
{
    return QVariant::fromValue(float(v));
}

QVariant i(int v)
{
    return QVariant::fromValue(v);
}

QVariant b(bool v)
{
    return QVariant::fromValue(v);
}

constexpr int C = BrushSettings::Constant;
constexpr int P = BrushSettings::Pressure;

// The fields after flowControl have defaults, so a row can stop after six values, as Basic's rows
// do: no scatter, no orientation and no texture.
struct Values
{
    double size, spacing, hardness, flow;
    int sizeControl, flowControl;
    double posScatter = 0;
    int posScatterControl = C;
    double sizeScatter = 0, angleScatter = 0;
    bool orient = false;
    int surface = BrushSettings::NoTexture;
};

QVariantMap parameters(const Values& v, const QColor& colour)
{
    // Every preset gets the full set of keys; opacity, angle, colour scatter, smudge and blend
    // mode are the same for all of them, and so are the hardness, angle-scatter and size-scatter
    // controls.
    QVariantMap m;
    m.insert(QStringLiteral("size"), f(v.size));
    m.insert(QStringLiteral("spacing"), f(v.spacing));
    m.insert(QStringLiteral("opacity"), f(1.0));
    m.insert(QStringLiteral("hardness"), f(v.hardness));
    m.insert(QStringLiteral("flow"), f(v.flow));
    m.insert(QStringLiteral("angle"), f(0.0));
    m.insert(QStringLiteral("posScatter"), f(v.posScatter));
    m.insert(QStringLiteral("angleScatter"), f(v.angleScatter));
    m.insert(QStringLiteral("sizeScatter"), f(v.sizeScatter));
    m.insert(QStringLiteral("colScatter"), f(0.0));
    m.insert(QStringLiteral("smudge"), f(0.0));
    m.insert(QStringLiteral("blendMode"), i(0));
    m.insert(QStringLiteral("surfaceType"), i(v.surface));
    m.insert(QStringLiteral("sizeControl"), i(v.sizeControl));
    m.insert(QStringLiteral("hardnessControl"), i(C));
    m.insert(QStringLiteral("flowControl"), i(v.flowControl));
    m.insert(QStringLiteral("posScatterControl"), i(v.posScatterControl));
    m.insert(QStringLiteral("angleScatterControl"), i(C));
    m.insert(QStringLiteral("sizeScatterControl"), i(C));
    m.insert(QStringLiteral("colScatterControl"), i(C));
    m.insert(QStringLiteral("smudgeControl"), i(C));
    m.insert(QStringLiteral("orientAlongPath"), b(v.orient));
    m.insert(QStringLiteral("baseCol"), QVariant::fromValue(colour));
    return m;
}

QByteArray basicPage()
{
    const Values rows[] = {
        {2.171, 0.1997, 1, 1, C, P}, {4.765, 0.1997, 1, 1, P, P}, {10, 0.1997, 1, 1, P, P},
        {20, 0.1997, 1, 1, P, P},    {150, 0.1, 1, 1, C, C},      {10, 0.2, 0, 1, P, P},
        {20, 0.2, 0, 1, P, P},       {50, 0.2, 0, 1, P, P},       {150, 0.2, 0, 1, C, P},
        {250, 0.1, 0, 1, C, P},      {5, 0.2, 0, 0.2, C, P},      {20, 0.2, 0, 0.2, C, P},
        {50, 0.2, 0, 0.2, C, P},     {200, 0.2, 0, 0.2, C, P},    {500, 0.3, 0, 0.2, C, P},
    };
    QList<BrushPresetManager::PresetRecord> presets;
    for (const Values& v : rows)
        presets.append({QString(), QUuid(), parameters(v, QColor(0, 0, 0))});
    return BrushPresetManager::writePage(QStringLiteral("Basic"), {}, presets);
}

struct DabSpec
{
    const char* name;
    int width, height;
};

// Paint/n is at index n − 1, which is what paint(n) relies on.
const DabSpec PaintDabs[14] = {
    {"Paint/1", 108, 104},  {"Paint/2", 229, 224},  {"Paint/3", 256, 256},  {"Paint/4", 512, 512},
    {"Paint/5", 512, 512},  {"Paint/6", 718, 700},  {"Paint/7", 234, 238},  {"Paint/8", 256, 256},
    {"Paint/9", 512, 512},  {"Paint/10", 42, 40},   {"Paint/11", 256, 256}, {"Paint/12", 240, 235},
    {"Paint/13", 512, 512}, {"Paint/14", 256, 256},
};
const DabSpec DryMediaDabs[2] = {{"DryMedia/3", 163, 137}, {"DryMedia/8", 228, 241}};

BrushPresetManager::DabRecord imageDab(const DabSpec& spec, unsigned seed, int kind)
{
    return {dabId(spec.name), png(dabImage(spec.width, spec.height, seed, kind)), 0.0f, 1.0f};
}

QUuid paint(int n)
{
    // n is 1-based and must be between 1 and 14.
    return dabId(PaintDabs[n - 1].name);
}

QByteArray paintPage(const QList<BrushPresetManager::DabRecord>& dabs)
{
    struct Row
    {
        int dab;
        Values v;
    };
    // Each row refers to a dab by its 1-based number; dab 10 is used twice.
    const Row rows[] = {
        {10, {50, 0.076, 1, 0.425, P, P, 0.175, C, 0.171, 0.25, true}},
        {1, {50, 0.116, 1, 0.75, P, P, 0.045, C, 0.055, 0.743, false}},
        {12, {50, 0.163, 1, 0.493, P, P, 0.058, C, 0.062, 1, false}},
        {7, {56.464, 0.099, 1, 0.75, P, C, 0, C, 0, 1, false}},
        {14, {97.942, 0.163, 1, 0.539, P, P, 0.038, C, 0.103, 1, false}},
        {11, {74.999, 0.163, 1, 1, P, P, 0.038, C, 0.103, 1, false}},
        {2, {224.674, 0.102, 1, 0.805, C, P, 0.127, C, 0.178, 1, false}},
        {13, {46, 0.35, 1, 1, C, P, 0.04, P, 0.04, 0.58, true, BrushSettings::Canvas}},
        {5, {82.025, 0.163, 1, 1, C, P, 0.298, P, 0.253, 1, true}},
        {8, {146.063, 0.163, 1, 1, C, P, 0.038, C, 0.103, 1, false}},
        {10, {50, 0.076, 1, 1, C, P, 0.175, C, 0.171, 0.25, true}},
        {3, {100.022, 0.102, 1, 0.582, C, P, 0.089, C, 0.113, 1, false}},
        {9, {97.942, 0.163, 1, 0.8, C, P, 0.038, C, 0.103, 1, false}},
        {6, {120, 0.08, 1, 0.49, C, P, 0.038, C, 0.103, 1, false}},
        {4, {124, 0.163, 1, 1, C, P, 0.298, P, 0.253, 1, true}},
    };
    // Paint's presets store a few colours besides black; applying a preset never uses them.
    const QColor colours[] = {QColor(0, 0, 0), QColor(96, 48, 24), QColor(24, 48, 96)};
    QList<BrushPresetManager::PresetRecord> presets;
    // k cycles through the colours: rows 0, 3, 6 and so on get black, row 1 gets (96, 48, 24) and
    // row 2 gets (24, 48, 96).
    int k = 0;
    for (const Row& r : rows)
        presets.append({QString(), paint(r.dab), parameters(r.v, colours[k++ % 3])});
    return BrushPresetManager::writePage(QStringLiteral("Paint"), dabs, presets);
}

QByteArray dryMediaPage(const QList<BrushPresetManager::DabRecord>& paintDabs)
{
    // Dabs 1, 2, 4, 5, 6 and 7 repeat Paint's 1, 3, 5, 7, 10 and 13 (dropped on loading as known).
    QList<BrushPresetManager::DabRecord> dabs;
    dabs.append(paintDabs[0]);
    dabs.append(paintDabs[2]);
    // Dry Media's own two dabs use seeds 2003 and 2008, with kind 3 (chalk) and kind 1 (bristles).
    dabs.append(imageDab(DryMediaDabs[0], 2003u, 3));
    dabs.append(paintDabs[4]);
    dabs.append(paintDabs[6]);
    dabs.append(paintDabs[9]);
    dabs.append(paintDabs[12]);
    dabs.append(imageDab(DryMediaDabs[1], 2008u, 1));
    // The same names that imageDab turned into ids, so these ids match the dabs just added.
    const QUuid own3 = dabId(DryMediaDabs[0].name), own8 = dabId(DryMediaDabs[1].name);
    struct Row
    {
        QUuid dab;
        Values v;
    };
    using B = BrushSettings;
    // Only the first and last rows have a null dab id; every other row refers to a dab added
    // above.
    const Row rows[] = {
        {QUuid(), {7.799, 0.1997, 0, 0.49, P, P, 0, C, 0, 0, false, B::Paper}},
        {paint(7), {7.701, 0.099, 1, 0.75, P, C, 0, C, 0, 1, false, B::Paper}},
        {paint(7), {9.088, 0.099, 1, 0.75, P, C, 0, C, 0.219, 1, false, B::Canvas}},
        {paint(1), {8.618, 0.203, 1, 0.75, P, C, 0, C, 0, 1, false}},
        {own8, {21.693, 0.163, 1, 0.493, P, P, 0.058, C, 0.062, 0.103, true}},
        {paint(1), {20, 0.203, 1, 0.75, P, C, 0, C, 0, 1, false}},
        {paint(3), {40.086, 0.148, 1, 0.5, P, P, 0, C, 0, 1, true, B::Paper}},
        {own3, {50, 0.116, 1, 0.579, C, P, 0.045, C, 0.055, 0.099, true}},
        {paint(1), {50, 0.203, 1, 0.75, P, C, 0, C, 0, 1, false}},
        {paint(13), {12, 0.099, 1, 0.75, P, C, 0, C, 0, 1, false, B::Paper}},
        {paint(10), {12, 0.099, 1, 0.75, C, P, 0, C, 0, 1, false}},
        {paint(5), {16, 0.099, 1, 1, C, P, 0, C, 0, 0.18, true}},
        {paint(7), {17, 0.099, 1, 0.75, C, P, 0, C, 0, 1, false, B::Paper}},
        {paint(7), {20, 0.099, 1, 0.75, C, P, 0, C, 0.219, 1, false, B::Canvas}},
        {QUuid(), {22, 0.1997, 0, 0.49, C, P, 0, C, 0, 0, false, B::RoughPaper}},
    };
    QList<BrushPresetManager::PresetRecord> presets;
    for (const Row& r : rows)
        presets.append({QString(), r.dab, parameters(r.v, QColor(0, 0, 0))});
    return BrushPresetManager::writePage(QStringLiteral("Dry Media"), dabs, presets);
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    // The parent directories are made first; if that fails, open fails and the function returns
    // false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // True only if every byte was written.
    return file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Exactly one argument is accepted; anything else exits with 2.
    if (argc != 2) return 2;
    const QString root = QString::fromLocal8Bit(argv[1]);
    // The papers first: the pages' presets load them while the pages are being built.
    const QString patterns = root + QStringLiteral("/Textures/Images/Patterns/");
    // Both textures are written as 8-bit grey PNGs.
    bool ok = writeFile(patterns + QStringLiteral("Paper.png"), png(paperTexture(256, 11u, 32, 3, 0.5, 1.1).convertToFormat(QImage::Format_Grayscale8)));
    // Because of the &&, nothing more is written after the first failure, and the program exits
    // with 1.
    ok = ok && writeFile(patterns + QStringLiteral("Canvas.png"), png(canvasTexture(256, 37u).convertToFormat(QImage::Format_Grayscale8)));

    QList<BrushPresetManager::DabRecord> paintDabs;
    for (int n = 0; n < 14; ++n)
        paintDabs.append(imageDab(PaintDabs[n], 1000u + unsigned(n), n));
    const QString presets = root + QStringLiteral("/Presets/");
    ok = ok && writeFile(presets + QStringLiteral("Basic.mvb"), basicPage());
    ok = ok && writeFile(presets + QStringLiteral("Paint.mvb"), paintPage(paintDabs));
    // The same paintDabs list feeds both pages, so the dabs Dry Media repeats are byte-for-byte
    // Paint's.
    ok = ok && writeFile(presets + QStringLiteral("DryMedia.mvb"), dryMediaPage(paintDabs));
    return ok ? 0 : 1;
}
