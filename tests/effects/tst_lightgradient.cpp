/*
 * Tests the lens flare and light glow filters and the gradient fill generator under Qt Test; the
 * glow is also a LensFlareFilter, so both share one kernel. Flare output must match referenceIris
 * and referenceLight bit for bit. Those two rebuild the element layer and the light pass from the
 * filter's own pass-1 state, while gradient output is checked against a direct render of its ramp.
 * Other cases compare the vector row kernels with the scalar one and tiled runs with untiled and
 * single-threaded ones. They also drive pointer handling, presets, parameter round trips,
 * malformed values and aborts. initTestCase must run first, because it creates the texture cache,
 * fixes the seed source and fills the preset and filter registries every test relies on;
 * cleanupTestCase tears them down.
 */
#include "effects/EffectsRegistry.h"
#include "effects/generate/GenerateGradient.h"
#include "effects/generate/LensFlareFilter.h"
#include "effects/generate/LensFlareRows.h"
#include "filters/FilterPreviewProvider.h"
#include "filters/FilterRegistry.h"
#include "filters/ImageCanvas.h"
#include "imaging/BlendOp.h"
#include "imaging/Gradient.h"
#include "imaging/KissRandom.h"
#include "imaging/ObjectModel.h"
#include "imaging/PaintDab.h"
#include "imaging/SeedSource.h"
#include "imaging/TextureCache.h"
#include "support/EffectTesting.h"
#include "support/FlareRowFixture.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace EffectTesting;

namespace {

// Minimal canvas for the pointer tests. An image point maps to a view point by scale plus a fixed
// (10, 20) offset, so the offset cancels in distances while scale changes them. redrawAll only
// counts calls, so a test can tell whether a drag asked for a repaint.
class TestCanvas : public ImageCanvas
{
public:
    QPointF imageToView(float x, float y) const override { return QPointF(x * scale + 10.0, y * scale + 20.0); }
    void redrawAll() override { ++redraws; }
    float zoom() const override { return scale; }
    float scale = 1.0f;
    int redraws = 0;
};

// Converts a float channel to a byte by truncation. The negated comparison also sends NaN to 0,
// because NaN fails every comparison. For example 254.9 gives 254, 300 gives 255 and -3 gives 0.
quint32 truncByte(float v)
{
    if (!(v > 0.0f)) return 0;
    return v >= 255.0f ? 255u : quint32(v);
}

// Pass 1 of the flare written out from its formulas over the whole work rectangle (one dither
// sequence in row order), then the element layer screened over it.
void referenceLight(const LensFlareFilter::FlareState& s, const ImageSurface* source, const ImageSurface* iris,
                    ImageSurface* out, const QRect& r, int step)
{
    // The flare's radii are fractions of canvasWidth, so the same settings scale with the canvas
    // the first pass saw.
    const float W = float(s.canvasWidth);
    // One generator feeds the dither for every sample of the rectangle in row-major order. The
    // kernel must consume its dither in that same order for the bit-exact comparison to hold.
    KissRandom random(13373);
    // Each falloff is strength / (d² · k + 1) with k = 1 / (radius² + 1). At the light it gives
    // the full strength, and at distance radius it is close to half. The +1 keeps k finite when a
    // size is 0.
    const float kGlow = 1.0f / ((0.5f * s.glowSize * W) * (0.5f * s.glowSize * W) + 1.0f);
    const float sp = 0.5f * s.sparkleSize * W;
    // The second sparkle falloff divides by 0.1 · sp² + 1, so its radius is about a third of sp,
    // giving a tighter core.
    const float kS1 = 1.0f / (sp * sp + 1.0f), kS2 = 1.0f / (0.1f * sp * sp + 1.0f);
    // The streak's falloff scale is the whole canvas width, not a size parameter; the ellipse
    // terms below shape it instead.
    const float kStreak = 1.0f / (W * W + 1.0f);
    for (int y = r.top(); y <= r.bottom(); y += step)
        for (int x = r.left(); x <= r.right(); x += step) {
            const quint32 p = source->pixel(x, y);
            // Unpacks an ARGB pixel: red from bits 16 to 23, green from 8 to 15, blue from 0 to 7;
            // alpha comes from the top byte and is scaled down on the next line.
            float ch[3] = {float((p >> 16) & 255), float((p >> 8) & 255), float(p & 255)};
            float a = float(p >> 24) * 0.003921568859368563f;
            const float dx = float(s.lightPos.x() - x), dy = float(s.lightPos.y() - y);
            const float d2 = dx * dx + dy * dy;
            // Adds one light term: each channel gains colour · g plus one dither draw, and alpha
            // becomes a + g - a·g. An opaque source stays opaque, and g = 1 makes any alpha
            // opaque. Each term takes three draws, so three terms take nine per sample, the nine
            // per sample the row kernels are given.
            auto apply = [&](const QColor& c, float g) {
                const float cc[3] = {float(c.red()), float(c.green()), float(c.blue())};
                for (int k = 0; k < 3; ++k)
                    ch[k] = ch[k] + cc[k] * g + float(double(random.next()) * 4.6566128719931904e-10 - 1.0);
                a = a + g - a * g;
            };
            if (s.hasGlow) apply(s.glowCol, s.glowStrength * s.globalOpacity / (d2 * kGlow + 1.0f));
            if (s.hasSparkle) {
                const float s1 = s.sparkleStrength * s.globalOpacity / (d2 * kS1 + 1.0f);
                const float s2 = 1.0f / (d2 * kS2 + 1.0f);
                // atan2 takes dx first here, so the angle is measured from the vertical axis.
                // Negative results move up by 2π so the table position computed below is never
                // negative.
                double theta = std::atan2(double(dx), double(dy));
                if (theta < 0) theta += 2.0 * M_PI;
                // The angle becomes a position along the 1024-entry sparkle table and is
                // interpolated linearly between neighbouring entries. j % 1024 and (j + 1) % 1024
                // carry the last entry onto the first, which is why flareFacts requires the
                // table's ends to meet.
                const float f = float(theta * 0.15915494309189535) * 1024.0f;
                const int j = int(f);
                const float v = s.sparkleTable[j % 1024] +
                                (s.sparkleTable[(j + 1) % 1024] - s.sparkleTable[j % 1024]) * (f - float(j));
                // Near the light s2 approaches 1, so v + (1 - v) · s2 approaches 1 and the rays
                // merge into a solid core. Far away s2 falls towards 0 and the ray value v alone
                // remains.
                apply(s.sparkleCol, s1 * (v + (1.0f - v) * s2));
            }
            if (s.hasStreak) {
                // The streak is an ellipse: its horizontal radius is streakSize + h and its
                // vertical radius is h. The 0.001 terms keep both divisors non-zero for zero
                // sizes; for example streakHeight 0 gives ey = dy / 0.001.
                const float h = 0.05f * s.streakHeight * s.streakHeight;
                const float ex = dx / (s.streakSize + 0.001f + h), ey = dy / (h + 0.001f);
                apply(s.streakCol, s.streakStrength * s.globalOpacity / ((ex * ex + ey * ey) * kStreak + 1.0f));
            }
            // Dither can push a channel below 0 or above 255; truncByte clips both, then the bytes
            // are packed back as ARGB.
            quint32 v = truncByte(a * 255.0f) << 24 | truncByte(ch[0]) << 16 | truncByte(ch[1]) << 8 | truncByte(ch[2]);
            // The element layer is screened over the lit pixel at irisStrength · globalOpacity.
            // Screening with black leaves a pixel unchanged, which flareNoIrisOnTinyCanvas relies
            // on.
            if (s.hasIris)
                v = createBlendOp(BlendIndex_Screen)->blendPixel(v, iris->pixel(x, y), s.irisStrength * s.globalOpacity);
            out->setPixel(x, y, v);
        }
}

// The iris elements stamped over the whole work rectangle.
void referenceIris(const LensFlareFilter::FlareState& s, const ImageSurface* circle, ImageSurface* out,
                   const QRect& canvas, const QRect& r, int step)
{
    // Opaque black start, so wherever no element lands the later screen changes nothing.
    out->fill(0xff000000u);
    // Count and dab placement come from the filter's own helpers with a generator seeded by
    // irisSeed, so the same seed gives the same elements. A dab rejected by irisDab is skipped
    // while the loop still runs on to n.
    const int n = LensFlareFilter::irisCount(s.irisDensity);
    KissRandom random(s.irisSeed);
    for (int i = 0; i < n; ++i) {
        PaintDab dab;
        if (!LensFlareFilter::irisDab(s, canvas, i, n, random, dab)) continue;
        // Each element uses the caller's circle texture and is stamped only on the step grid of r.
        dab.image = circle;
        stampImageDab(out, dab, StepRect(r, step), nullptr);
    }
}

// qobject_cast yields null when the registered class is not a T, so callers' QVERIFY(f) catches a
// name that maps to the wrong class.
template <typename T> T* newFilter(const char* className)
{
    return qobject_cast<T*>(createFilter(QString::fromLatin1(className)));
}

} // namespace

// Qt Test runs these private slots in declaration order, each *_data slot feeding the rows of the
// slot after it.
class TestLightGradient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void flareFacts();
    void flareTargetAndPresets();
    void flarePresetIndex();
    void flarePointer();
    void flareOracle_data();
    void flareOracle();
    void flareRowsAgree_data();
    void flareRowsAgree();
    void glowDitherOnly();
    void glowColour();
    void flareNoIrisOnTinyCanvas();

    void gradientTarget();
    void gradientCanvasEdits_data();
    void gradientCanvasEdits();
    void gradientHits_data();
    void gradientHits();
    void gradientHandles_data();
    void gradientHandles();
    void gradientOracle_data();
    void gradientOracle();
    void gradientParams();

    void tiledAgainstUntiled_data();
    void tiledAgainstUntiled();
    void threadsEqualOne_data();
    void threadsEqualOne();
    void hostileParameters_data();
    void hostileParameters();
    void abortWritesNothing_data();
    void abortWritesNothing();
};

void TestLightGradient::initTestCase()
{
    // Textures, the seed source and the preset list come before registering filters and effects;
    // every later test creates filters through the registry.
    TextureCache::create();
    setSeedSourceSeed(99);
    loadGradientPresets(QStringLiteral(":/Presets/Gradients.xml"));
    registerFilters();
    registerEffects();
}

void TestLightGradient::cleanupTestCase()
{
    // Teardown runs roughly in reverse: live filters go before the presets and textures they may
    // hold.
    deleteLiveFilters();
    freeGradientPresets();
    TextureCache::destroy();
}

void TestLightGradient::flareFacts()
{
    // The three finite densities fit 1 + 100 · d²: 0 gives 1, 0.5 gives 26 and 1 gives 101. NaN
    // falls back to one element, and a huge density is capped at maxIrisElements.
    QCOMPARE(LensFlareFilter::irisCount(0.0f), 1);
    QCOMPARE(LensFlareFilter::irisCount(1.0f), 101);
    QCOMPARE(LensFlareFilter::irisCount(0.5f), 26);
    QCOMPARE(LensFlareFilter::irisCount(std::numeric_limits<float>::quiet_NaN()), 1);
    QCOMPARE(LensFlareFilter::irisCount(1e30f), LensFlareFilter::maxIrisElements);

    // The noise table: the generator's first draws from its fixed states.
    KissRandom k;
    // Setting the generator's four state words directly makes its draws reproducible independent
    // of any seed.
    k.z = k.jsr = 0xb610de45u;
    k.w = k.jcong = 0xf4cd7653u;
    const auto noise = LensFlareFilter::makeNoiseTable();
    for (int i = 0; i < 256; ++i) {
        // Each draw, scaled to a float, must equal the table entry exactly and lie in [0, 1).
        const float v = float(double(k.next()) * 2.3283064359965952e-10);
        QCOMPARE(noise[size_t(i)], v);
        QVERIFY(v >= 0.0f && v < 1.0f);
    }
    // The sparkle table wraps round the circle: its ends meet, and it stays within the noise range.
    for (float density : {0.0f, 0.25f, 0.55f, 1.0f}) {
        const auto t = LensFlareFilter::sparkleTable(noise, density);
        for (float v : t)
            QVERIFY(v >= 0.0f && v <= 1.0f);
        // The first and last entries must differ by under 0.1 for every density, since the table
        // lookup wraps from one end to the other.
        QVERIFY2(std::abs(t[0] - t[1023]) < 0.1f, qPrintable(QString::number(density)));
    }
    // Density 0: period 2 pi, one noise cell per radian; entry 0 = noise(0) exactly.
    const auto t0 = LensFlareFilter::sparkleTable(noise, 0.0f);
    QCOMPARE(t0[0], noise[0]);
    // Defaults and display names.
    LensFlareFilter flare;
    // canvasWidth stays 0 until a target is set; passCount 2 matches the element layer being built
    // before the light pass.
    QCOMPARE(flare.name(), QStringLiteral("Light Effects"));
    QCOMPARE(flare.canvasWidth(), 0);
    QCOMPARE(flare.irisSeed(), 246781);
    QCOMPARE(flare.glowCol(), QColor(250, 240, 210));
    QCOMPARE(flare.passCount(0), 2);
    LightGlowFilter glow;
    QCOMPARE(glow.name(), QStringLiteral("Light Glow"));
    // The glow keeps only the glow and sparkle terms, so it draws two dither values per channel,
    // as glowDitherOnly checks.
    QVERIFY(!glow.hasStreak() && !glow.hasIris() && glow.hasGlow() && glow.hasSparkle());
    // Neither the preset index nor the light position is a saved parameter.
    const QVariantMap params = flare.getParams().toMap();
    // Preset index and light position are derived from the target and the pointer, so they are
    // left out of saved parameters.
    QVERIFY(!params.contains("presetIdx") && !params.contains("lightPos"));
    QVERIFY(params.contains("irisSeed") && params.contains("globalOpacity") && params.contains("irisColVariation"));
}

void TestLightGradient::flareTargetAndPresets()
{
    auto* f = newFilter<LensFlareFilter>("LensFlareFilter");
    QVERIFY(f);
    f->setGlobalOpacity(0.5f);
    ImageSurface target(QRect(0, 0, 1001, 603));
    f->setTarget(nullptr, &target);
    QCOMPARE(f->canvasWidth(), 1001);
    // A new target puts the light at the quarter point with integer division: 1001 / 4 = 250 and
    // 603 / 4 = 150.
    QCOMPARE(f->lightPos(), QPoint(250, 150));
    QCOMPARE(f->presetIdx(), 0);
    // "basic": the table's values, opacity kept (the look has none).
    QCOMPARE(f->glowStrength(), 0.56f);
    QCOMPARE(f->irisSize(), 0.89f);
    QCOMPARE(f->streakSize(), 0.0f);
    QCOMPARE(f->globalOpacity(), 0.5f);
    auto* model = qobject_cast<ObjectModel*>(f->presets());
    QVERIFY(model);
    QCOMPARE(model->count(), 9);
    QCOMPARE(f->presetFiles().size(), 9);
    // Thumbnails: 128 x 80, lit near the light at (20, 20), not all black.
    for (int i = 0; i < model->count(); ++i) {
        auto* provider = qobject_cast<FilterPreviewProvider*>(model->get(i));
        QVERIFY(provider);
        const QImage img = provider->image();
        QCOMPARE(img.size(), QSize(128, 80));
        // Each thumbnail must be lit near (20, 20), checked through gray level above 60, so a
        // preset that renders nothing fails with its index.
        QVERIFY2(qGray(img.pixel(20, 20)) > 60, qPrintable(QString::number(i)));
    }
    // The light moves by hand; the same canvas keeps it, and a new one moves it to the quarter point.
    const float at[2] = {700.9f, 33.2f};
    // The press moves the light to (700, 33), and the preset change then sets opacity.
    // Re-targeting the same canvas must keep the hand-placed light while resetting the preset
    // index to 0.
    f->onMousePressed(nullptr, nullptr, at, 1.0f);
    f->setPresetIdx(4);
    QCOMPARE(f->globalOpacity(), 1.0f); // "Sunny" holds an opacity
    f->setTarget(nullptr, &target);
    QCOMPARE(f->lightPos(), QPoint(700, 33));
    QCOMPARE(f->presetIdx(), 0);
    QCOMPARE(f->sparkleCol(), QColor(250, 240, 210));
    // The preset model is not rebuilt on re-targeting; its count stays 9.
    QCOMPARE(model->count(), 9); // built once
    ImageSurface other(QRect(0, 0, 400, 100));
    f->setTarget(nullptr, &other);
    // A different canvas moves the light again: 400 / 4 = 100 and 100 / 4 = 25.
    QCOMPARE(f->lightPos(), QPoint(100, 25));
}

void TestLightGradient::flarePresetIndex()
{
    auto* f = newFilter<LensFlareFilter>("LensFlareFilter");
    ImageSurface target(QRect(0, 0, 300, 200));
    f->setTarget(nullptr, &target);
    // The load count is read after setTarget, so only loads triggered below are counted.
    const int loads = f->presetLoads();
    QSignalSpy idx(f, &LensFlareFilter::presetIdxChanged), changed(f, &Filter::parameterChanged);
    f->setPresetIdx(2);
    // Setting the same index twice must load and signal once.
    f->setPresetIdx(2);
    QCOMPARE(f->presetLoads(), loads + 1);
    QCOMPARE(idx.count(), 1);
    QCOMPARE(f->glowCol(), QColor(255, 226, 137));
    // -1 and past the end load nothing but still signal.
    const int before = changed.count();
    // Out-of-range indices each change the stored index and signal, hence idx reaches 3, yet load
    // nothing and keep preset 2's colours.
    f->setPresetIdx(-1);
    f->setPresetIdx(9);
    QCOMPARE(f->presetLoads(), loads + 1);
    QCOMPARE(idx.count(), 3);
    QVERIFY(changed.count() >= before + 2);
    QCOMPARE(f->glowCol(), QColor(255, 226, 137));
}

void TestLightGradient::flarePointer()
{
    LensFlareFilter f;
    QSignalSpy moved(&f, &LensFlareFilter::lightPosChanged);
    const float a[2] = {12.9f, -3.7f};
    // Positions truncate toward zero: 12.9 gives 12 and -3.7 gives -3.
    f.onMousePressed(nullptr, nullptr, a, 1.0f);
    QCOMPARE(f.lightPos(), QPoint(12, -3));
    const float b[2] = {50.0f, 60.0f};
    // The fourth argument acts as button pressure: 0 is a hover and leaves the light alone, while
    // 0.4 still drags. Only the press and the drag emit, so two signals.
    f.onMouseMoved(nullptr, nullptr, b, 0.0f); // button up: hover
    QCOMPARE(f.lightPos(), QPoint(12, -3));
    f.onMouseMoved(nullptr, nullptr, b, 0.4f);
    QCOMPARE(f.lightPos(), QPoint(50, 60));
    QCOMPARE(moved.count(), 2);
    const float bad[2] = {std::numeric_limits<float>::quiet_NaN(), 1e30f};
    // A NaN coordinate must not yield garbage; x ends at 0.
    f.onMousePressed(nullptr, nullptr, bad, 1.0f);
    QCOMPARE(f.lightPos().x(), 0);
}

void TestLightGradient::flareOracle_data()
{
    // alphaMode is passed through to randomSurface to choose opaque or translucent sources.
    QTest::addColumn<QString>("className");
    QTest::addColumn<int>("preset");
    QTest::addColumn<QPoint>("light");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("alphaMode");
    QTest::addColumn<QRect>("source");
    QTest::addColumn<QRect>("work");
    QTest::addColumn<QVariantMap>("params");
    const QRect plain(0, 0, 320, 210);
    // Each row names a class, a preset (-1 keeps defaults), the light position, the sampling step,
    // the source rectangle, the work rectangle and parameter overrides.
    QTest::newRow("basic") << "LensFlareFilter" << 0 << QPoint(90, 60) << 1 << 0 << plain << plain << QVariantMap();
    QTest::newRow("headlight, light off the canvas")
        << "LensFlareFilter" << 2 << QPoint(-40, 250) << 1 << 1 << plain << plain << QVariantMap();
    QTest::newRow("fat, step 2") << "LensFlareFilter" << 6 << QPoint(200, 30) << 2 << 0 << plain << plain
                                 << QVariantMap();
    QTest::newRow("cool, translucent source")
        << "LensFlareFilter" << 8 << QPoint(0, 0) << 1 << 1 << plain << plain << QVariantMap();
    QTest::newRow("glow") << "LightGlowFilter" << -1 << QPoint(150, 100) << 1 << 1 << plain << plain << QVariantMap();
    QTest::newRow("glow step 3") << "LightGlowFilter" << -1 << QPoint(7, 190) << 3 << 0 << plain << plain
                                 << QVariantMap();
    // Odd sizes, a surface away from the origin and work areas cut out of it (a selection's bounds or
    // a view's region), the light on a row and on a column of the work (the angle's axes), steps 2
    // and 4, and parameters at their extremes.
    const QRect odd(13, 7, 301, 203);
    QTest::newRow("odd sizes, offset work, step 1")
        << "LensFlareFilter" << 1 << QPoint(100, 80) << 1 << 1 << odd << QRect(40, 20, 211, 151) << QVariantMap();
    QTest::newRow("odd sizes, offset work, step 2")
        << "LensFlareFilter" << 3 << QPoint(57, 107) << 2 << 0 << odd << QRect(41, 21, 207, 149) << QVariantMap();
    QTest::newRow("odd sizes, work to the far edges, step 4")
        << "LensFlareFilter" << 5 << QPoint(313, 209) << 4 << 1 << odd << QRect(17, 9, 297, 201) << QVariantMap();
    QTest::newRow("glow, light on the work's axes, step 2")
        << "LightGlowFilter" << -1 << QPoint(61, 45) << 2 << 1 << odd << QRect(21, 13, 93, 65) << QVariantMap();
    QTest::newRow("glow, one column") << "LightGlowFilter" << -1 << QPoint(30, 5) << 1 << 0 << odd
                                      << QRect(30, 7, 1, 203) << QVariantMap();
    QTest::newRow("glow, one row, step 2") << "LightGlowFilter" << -1 << QPoint(-500, 90) << 2 << 1 << odd
                                           << QRect(13, 90, 301, 1) << QVariantMap();
    QTest::newRow("glow at full strength, dense sparkle")
        << "LightGlowFilter" << -1 << QPoint(160, 100) << 1 << 1 << plain << plain
        << QVariantMap{{"glowStrength", 1.0f}, {"glowSize", 1.0f}, {"sparkleStrength", 1.0f},
                       {"sparkleSize", 1.0f}, {"sparkleDensity", 1.0f}, {"globalOpacity", 1.0f}};
    // A light 100000 pixels away and zero sizes push distances and divisors to their limits.
    QTest::newRow("flare, tiny sizes, far light")
        << "LensFlareFilter" << 4 << QPoint(100000, -70000) << 2 << 0 << plain << QRect(1, 1, 317, 207)
        << QVariantMap{{"glowSize", 0.0f}, {"sparkleSize", 0.001f}, {"streakSize", 0.0f}, {"streakHeight", 0.0f},
                       {"sparkleDensity", 0.0f}, {"irisDensity", 1.0f}};
    // 239,200 samples of nine dither values: past the two million the shared table holds.
    QTest::newRow("flare, one item past the shared dither table")
        << "LensFlareFilter" << 0 << QPoint(260, 200) << 1 << 1 << QRect(0, 0, 520, 460) << QRect(0, 0, 520, 460)
        << QVariantMap();
    // Strengths above one drive channel sums past 255, exercising the clip in truncByte.
    QTest::newRow("flare, strengths past one")
        << "LensFlareFilter" << 7 << QPoint(160, 100) << 1 << 1 << plain << plain
        << QVariantMap{{"glowStrength", 3.0f}, {"sparkleStrength", 2.5f}, {"streakStrength", 4.0f},
                       {"globalOpacity", 1.0f}, {"sparkleDensity", 0.8f}};
}

void TestLightGradient::flareOracle()
{
    // The reference is written out from the formulas; the kernel must match it bit for bit.
    QFETCH(QString, className);
    QFETCH(int, preset);
    QFETCH(QPoint, light);
    QFETCH(int, step);
    QFETCH(int, alphaMode);
    QFETCH(QRect, source);
    QFETCH(QRect, work);
    QFETCH(QVariantMap, params);
    // Both class names cast to LensFlareFilter, so one reference covers the flare and the glow.
    auto* f = newFilter<LensFlareFilter>(className.toLatin1().constData());
    QVERIFY(f);
    auto src = randomSurface(source, 77, alphaMode);
    f->setTarget(nullptr, src.get());
    // The preset is applied before the overrides so explicit parameters win, and the light is set
    // last because setTarget moves it.
    if (preset >= 0) f->setPresetIdx(preset);
    if (!params.isEmpty()) f->setParams(params);
    f->setLightPos(light);
    ImageSurface dst(work);
    // runUntiled renders the whole work area in one go, which keeps the dither in one row-major
    // sequence like the reference.
    runUntiled(f, &dst, src.get(), StepRect(work, step));

    // beginPass(1) is asked again after the run; the reference reads the pass's precomputed
    // tables, strengths and positions from it.
    const auto state = std::static_pointer_cast<const LensFlareFilter::FlareState>(f->beginPass(1));
    // Only samples on the step grid of the aligned rectangle are written and compared.
    const QRect r = StepRect::alignToStep(work, step);
    // acquire and release are paired so the cached texture's use count returns to where it was.
    ImageSurface* circle = TextureCache::acquire(QStringLiteral(":/Textures/Images/Filters/CircleSoft.png"));
    QVERIFY(circle);
    ImageSurface iris(work), ref(work);
    // The elements are strung through the centre of the canvas the first pass sees: the source's.
    referenceIris(*state, circle, &iris, source, r, step);
    referenceLight(*state, src.get(), &iris, &ref, r, step);
    TextureCache::release(circle);
    QString where;
    QVERIFY2(sameRegion(&dst, &ref, r, step, &where), qPrintable(where));
    // The flare brightens around the light where it falls on the canvas.
    if (work == source && work.contains(light) && className == "LensFlareFilter" && params.isEmpty())
        QVERIFY(qGray(dst.pixel(light.x() / step * step, light.y() / step * step)) > 150);
}

void TestLightGradient::flareRowsAgree_data()
{
    QTest::addColumn<int>("lanes");
    QTest::addColumn<int>("n");
    // 203 samples leave a tail of 3 with 8 lanes and 11 with 16, which the vector call must not
    // process.
    QTest::newRow("AVX2") << 8 << 203;
    QTest::newRow("AVX-512") << 16 << 203;
    // The last vector's dither values end where the row's buffer ends (the sanitizer sees any read past).
    QTest::newRow("AVX2, whole vectors") << 8 << 200;
    QTest::newRow("AVX-512, whole vectors") << 16 << 208;
}

void TestLightGradient::flareRowsAgree()
{
    // The vector rows against the scalar ones over every angle around the light (each row of a
    // 200 x 200 block around it, light positions off the pixel grid's axes and between pixels too), with
    // every term on.
    QFETCH(int, lanes);
    QFETCH(int, n);
    // A null function means the processor lacks the instruction set, so the row is skipped rather
    // than failed.
    const FlareRowFn vector = lanes == 16 ? flareRowAvx512() : flareRowAvx2();
    if (!vector) QSKIP("the processor lacks these instructions");
    const auto table = LensFlareFilter::sparkleTable(LensFlareFilter::makeNoiseTable(), 0.7f);
    // Shared fixture values supply every row parameter except light position and enabled terms,
    // which the loops below set.
    FlareRowParams p = flareRowFixture(table.data());
    KissRandom random(5);
    std::vector<quint32> source(n), scalar(n), vectorOut(n);
    // Nine dither values per sample: three channels for each of the three terms.
    std::vector<float> dither(size_t(n) * 9);
    for (float& d : dither)
        d = float(random.signedUniform());
    for (quint32& px : source)
        px = random.next();
    // terms runs over every non-empty combination of glow (bit 0), sparkle (bit 1) and streak (bit
    // 2).
    for (int terms = 1; terms < 8; ++terms) {
        p.glow = terms & 1;
        p.sparkle = terms & 2;
        p.streak = terms & 4;
        for (const QPointF light : {QPointF(100, 100), QPointF(-3, 7), QPointF(250, -40), QPointF(99.37, 100.61),
                                    QPointF(0.5, 150.125)})
            for (int step : {1, 2, 3}) {
                p.lx = float(light.x());
                p.ly = float(light.y());
                // Rows start at -1, above the block, and stride 1 + step / 2, so steps 2 and 3
                // skip every other row and still cover the angles round the light.
                for (int y = -1; y < 200; y += 1 + step / 2) {
                    // The first sample sits at x = 1 - step: 0 for step 1, -1 for step 2, -2 for
                    // step 3, so samples fall on both sides of x = 0.
                    const int done = vector(p, source.data(), n, 1 - step, step, y, dither.data(), vectorOut.data());
                    // The vector kernel handles whole vectors only: 203 samples with 8 lanes gives
                    // 200.
                    QCOMPARE(done, n / lanes * lanes);
                    flareRowScalar(p, source.data(), n, 1 - step, step, y, dither.data(), scalar.data());
                    // Only the vector-handled prefix is compared; the first mismatch is reported
                    // in hexadecimal with its terms, light, step, row and sample.
                    for (int i = 0; i < done; ++i)
                        if (scalar[size_t(i)] != vectorOut[size_t(i)])
                            QFAIL(qPrintable(QStringLiteral("terms %1, light (%2, %3), step %4, row %5, sample %6: "
                                                            "scalar %7, vector %8")
                                                 .arg(terms)
                                                 .arg(light.x())
                                                 .arg(light.y())
                                                 .arg(step)
                                                 .arg(y)
                                                 .arg(i)
                                                 .arg(scalar[size_t(i)], 8, 16, QLatin1Char('0'))
                                                 .arg(vectorOut[size_t(i)], 8, 16, QLatin1Char('0'))));
                }
            }
    }
}

void TestLightGradient::glowDitherOnly()
{
    // Strengths 0: alpha stays, every channel moves by the sum of two dither values in [-1, 1).
    auto* f = newFilter<LensFlareFilter>("LightGlowFilter");
    auto src = randomSurface(QRect(0, 0, 60, 40), 5, 1);
    f->setTarget(nullptr, src.get());
    // With both strengths 0 each term adds only its dither, so a channel can move by at most the
    // two dither values and truncation.
    f->setGlowStrength(0.0f);
    f->setSparkleStrength(0.0f);
    ImageSurface dst(src->rect());
    runUntiled(f, &dst, src.get(), StepRect(src->rect()));
    for (int i = 0; i < dst.pixelCount(); ++i) {
        const quint32 a = src->constBits()[i], b = dst.constBits()[i];
        QCOMPARE(b >> 24, a >> 24);
        for (int shift : {0, 8, 16}) {
            const int d = int((b >> shift) & 255) - int((a >> shift) & 255);
            QVERIFY(d >= -2 && d <= 1);
        }
    }
    // Glow 1 on opaque black: at the light the glow colour plus two dither values.
    f->setGlowStrength(1.0f);
    f->setGlobalOpacity(1.0f);
    f->setLightPos(QPoint(30, 20));
    auto black = filledSurface(QRect(0, 0, 60, 40), 0xff000000u);
    runUntiled(f, &dst, black.get(), StepRect(black->rect()));
    const quint32 p = dst.pixel(30, 20);
    QCOMPARE(p >> 24, 0xffu);
    const QColor glow = f->glowCol();
    QVERIFY(std::abs(int((p >> 16) & 255) - glow.red()) <= 2);
    QVERIFY(std::abs(int((p >> 8) & 255) - glow.green()) <= 2);
    QVERIFY(std::abs(int(p & 255) - glow.blue()) <= 2);
}

void TestLightGradient::glowColour()
{
    auto* f = newFilter<LightGlowFilter>("LightGlowFilter");
    QVERIFY(f);
    QSignalSpy spy(f, &LightGlowFilter::lightColChanged);
    // The light colour sets glow and sparkle colours together and emits once.
    f->setLightCol(QColor(10, 20, 30));
    QCOMPARE(f->glowCol(), QColor(10, 20, 30));
    QCOMPARE(f->sparkleCol(), QColor(10, 20, 30));
    QCOMPARE(f->lightCol(), QColor(10, 20, 30));
    QCOMPARE(spy.count(), 1);
    // Editing the glow colour alone also emits lightColChanged, since the light colour reads from
    // it.
    f->setGlowCol(QColor(1, 2, 3));
    QCOMPARE(spy.count(), 2);
    // The glow keeps its settings and has no looks.
    ImageSurface target(QRect(0, 0, 100, 100));
    // Unlike the flare, re-targeting the glow applies no preset, so its colour survives.
    f->setTarget(nullptr, &target);
    QCOMPARE(f->glowCol(), QColor(1, 2, 3));
    QCOMPARE(qobject_cast<ObjectModel*>(f->presets())->count(), 0);
    QCOMPARE(f->controls(), QStringLiteral("FilterDialogs/LightGlowControls.qml"));
}

void TestLightGradient::flareNoIrisOnTinyCanvas()
{
    // Width 3: R0 = 0, no elements; the element layer stays black and the screen leaves the light.
    auto* f = newFilter<LensFlareFilter>("LensFlareFilter");
    // A 3-pixel-wide canvas with full element strength: the output must equal the light pass
    // screened with an all-black layer.
    auto src = randomSurface(QRect(0, 0, 3, 50), 9, 0);
    f->setTarget(nullptr, src.get());
    f->setIrisStrength(1.0f);
    ImageSurface dst(src->rect());
    runUntiled(f, &dst, src.get(), StepRect(src->rect()));
    const auto state = std::static_pointer_cast<const LensFlareFilter::FlareState>(f->beginPass(1));
    auto black = filledSurface(src->rect(), 0xff000000u);
    ImageSurface ref(src->rect());
    referenceLight(*state, src.get(), black.get(), &ref, src->rect(), 1);
    QString where;
    QVERIFY2(sameRegion(&dst, &ref, src->rect(), 1, &where), qPrintable(where));
}

void TestLightGradient::gradientTarget()
{
    auto* g = newFilter<GenerateGradient>("GenerateGradient");
    QVERIFY(g);
    QCOMPARE(g->name(), QStringLiteral("Gradient Fill"));
    QVERIFY(g->gradient()->numStops() >= 2);
    ImageSurface target(QRect(0, 0, 1000, 600));
    g->setTarget(nullptr, &target);
    // The default handles sit at half the width and at one and two thirds of the height.
    QCOMPARE(g->startPos(), QPoint(500, 200));
    QCOMPARE(g->endPos(), QPoint(500, 400));
    g->setStartPos(QPoint(1, 2));
    g->setTarget(nullptr, &target);
    // Re-targeting resets hand-moved handles, unlike the flare's light on the same canvas.
    QCOMPARE(g->startPos(), QPoint(500, 200));
    ImageSurface odd(QRect(0, 0, 7, 5));
    g->setTarget(nullptr, &odd);
    // Integer division on 7 x 5: 7 / 2 = 3, 5 / 3 = 1 and 10 / 3 = 3.
    QCOMPARE(g->startPos(), QPoint(3, 1));
    QCOMPARE(g->endPos(), QPoint(3, 3));
}

void TestLightGradient::gradientCanvasEdits_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<QPoint>("start");
    QTest::addColumn<QPoint>("end");
    // On a 1000 x 600 canvas from (500, 200) and (500, 400).
    QTest::newRow("rotate clockwise") << 0 << QPoint(400, 500) << QPoint(200, 500);
    QTest::newRow("rotate 180") << 1 << QPoint(500, 400) << QPoint(500, 200);
    QTest::newRow("rotate anticlockwise") << 2 << QPoint(200, 500) << QPoint(400, 500);
    QTest::newRow("flip horizontally") << 3 << QPoint(500, 200) << QPoint(500, 400);
    QTest::newRow("flip vertically") << 4 << QPoint(500, 400) << QPoint(500, 200);
    QTest::newRow("unknown") << 9 << QPoint(500, 200) << QPoint(500, 400);
}

void TestLightGradient::gradientCanvasEdits()
{
    QFETCH(int, op);
    QFETCH(QPoint, start);
    QFETCH(QPoint, end);
    GenerateGradient g;
    ImageSurface target(QRect(0, 0, 1000, 600));
    g.setTarget(nullptr, &target);
    g.rotateFlip(QRect(0, 0, 1000, 600), op);
    QCOMPARE(g.startPos(), start);
    QCOMPARE(g.endPos(), end);
    // Moves and resizes.
    g.setStartPos(QPoint(10, 20));
    g.setEndPos(QPoint(-5, 7));
    // The result equals point + first - second: (10, 20) + (3, -4) - (1, 1) = (12, 15).
    g.translate(QPoint(3, -4), QPoint(1, 1));
    QCOMPARE(g.startPos(), QPoint(12, 15));
    QCOMPARE(g.endPos(), QPoint(-3, 2));
    // Coordinates scale by the size ratio and truncate toward zero: 12 · 1.5 = 18, 15 · 0.5 = 7.5
    // gives 7, and -3 · 1.5 = -4.5 gives -4.
    g.rescale(QRect(0, 0, 100, 50), QRect(0, 0, 150, 25));
    QCOMPARE(g.startPos(), QPoint(18, 7));
    QCOMPARE(g.endPos(), QPoint(-4, 1));
    // Extreme points never overflow.
    g.setStartPos(QPoint(INT_MIN, INT_MAX));
    g.rotateFlip(QRect(0, 0, 1000, 600), 1);
    g.translate(QPoint(INT_MAX, INT_MIN), QPoint(INT_MIN, INT_MAX));
    g.rescale(QRect(0, 0, 1, 1), QRect(0, 0, INT_MAX, INT_MAX));
    g.rescale(QRect(0, 0, 0, 0), QRect(0, 0, 10, 10));
}

void TestLightGradient::gradientHits_data()
{
    QTest::addColumn<QPointF>("press");
    QTest::addColumn<float>("scale");
    QTest::addColumn<int>("handle");
    // Start (500, 200), end (500, 400); the view is offset by (10, 20) and scaled.
    QTest::newRow("on start") << QPointF(500, 200) << 1.0f << 1;
    QTest::newRow("9 px off start") << QPointF(509, 191) << 1.0f << 1;
    QTest::newRow("10 px off start") << QPointF(510, 200) << 1.0f << 0;
    QTest::newRow("near end") << QPointF(495, 408) << 1.0f << 2;
    QTest::newRow("between") << QPointF(500, 300) << 1.0f << 0;
    // At scale 0.04 the midpoint is 4 view pixels from both handles, and the start handle is
    // preferred.
    QTest::newRow("zoomed out, both near: start wins") << QPointF(500, 300) << 0.04f << 1;
    // At scale 4, 5 image pixels are 20 view pixels, too far to hit.
    QTest::newRow("zoomed in, 5 image px is 20 view px") << QPointF(505, 200) << 4.0f << 0;
}

void TestLightGradient::gradientHits()
{
    QFETCH(QPointF, press);
    QFETCH(float, scale);
    QFETCH(int, handle);
    GenerateGradient g;
    ImageSurface target(QRect(0, 0, 1000, 600));
    g.setTarget(nullptr, &target);
    TestCanvas canvas;
    canvas.scale = scale;
    const float at[2] = {float(press.x()), float(press.y())};
    g.onMousePressed(&canvas, nullptr, at, 1.0f);
    QCOMPARE(g.dragHandle(), handle);
    const float to[2] = {123.7f, 456.2f};
    // The drag truncates the position to (123, 456); a picked handle moves there and requests
    // exactly one redraw.
    g.onMouseMoved(&canvas, nullptr, to, 1.0f);
    if (handle == 1) QCOMPARE(g.startPos(), QPoint(123, 456));
    if (handle == 2) QCOMPARE(g.endPos(), QPoint(123, 456));
    if (handle == 0) {
        QCOMPARE(g.startPos(), QPoint(500, 200));
        QCOMPARE(g.endPos(), QPoint(500, 400));
        QCOMPARE(canvas.redraws, 0);
    } else {
        QCOMPARE(canvas.redraws, 1);
    }
    // Release clears the pick; later moves change nothing.
    g.onMouseMoved(&canvas, nullptr, to, 0.0f);
    QCOMPARE(g.dragHandle(), 0);
    const float again[2] = {1.0f, 1.0f};
    g.onMouseMoved(&canvas, nullptr, again, 1.0f);
    QVERIFY(g.startPos() != QPoint(1, 1) && g.endPos() != QPoint(1, 1));
}

void TestLightGradient::gradientHandles_data()
{
    QTest::addColumn<QList<float>>("positions");
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<int>("type");
    QTest::addColumn<QList<int>>("radii");
    // Each row lists the expected handle radii in order: 8 and 5 both appear, angle gradients give
    // only two, and ends inside the line add extra handles.
    QTest::newRow("linear, five stops") << QList<float>{0, 0.2f, 0.5f, 0.7f, 1} << false << 0
                                        << QList<int>{8, 5, 5, 5, 8};
    QTest::newRow("angle, five stops") << QList<float>{0, 0.2f, 0.5f, 0.7f, 1} << false << 2 << QList<int>{8, 8};
    QTest::newRow("ends inside: extra circles") << QList<float>{0.1f, 0.5f, 0.9f} << false << 1
                                                << QList<int>{5, 8, 5, 5, 8};
    QTest::newRow("reversed") << QList<float>{0, 0.5f, 1} << true << 0 << QList<int>{8, 5, 8};
}

void TestLightGradient::gradientHandles()
{
    QFETCH(QList<float>, positions);
    QFETCH(bool, reverse);
    QFETCH(int, type);
    QFETCH(QList<int>, radii);
    QList<GradientStopValue> stops;
    // Stops alternate dark and light, so even indices are dark and odd ones light.
    for (int i = 0; i < positions.size(); ++i)
        stops.append({positions[i], 1.0f, i % 2 ? QColor(240, 240, 240) : QColor(20, 20, 20)});
    const QPointF s(100, 50), e(300, 50);
    const auto list = GenerateGradient::handles(stops, s, e, reverse, type);
    QList<int> got;
    for (const auto& h : list)
        got << h.radius;
    QCOMPARE(got, radii);
    // The first handle is the first stop's, at its place on the line, filled with its colour and
    // outlined in the contrast colour.
    const float p0 = reverse ? 1.0f - positions.front() : positions.front();
    QCOMPARE(list.front().centre, s + (e - s) * double(p0));
    QCOMPARE(list.front().fill, QColor(20, 20, 20));
    QCOMPARE(list.front().outline, QColor(Qt::white));
    QVERIFY(list.front().endHandle);
    // A middle stop handle: contrast fill (its stop is light: black), no outline.
    if (type != 2 && positions.size() >= 3) {
        // In the "ends inside" row the first stop's handle is at index 2; otherwise it is at index
        // 1.
        const auto& mid = list[radii.size() == 5 && positions.size() == 3 ? 2 : 1];
        QVERIFY(!mid.endHandle);
        QCOMPARE(mid.fill, QColor(Qt::black));
    }
}

void TestLightGradient::gradientOracle_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<bool>("keepAlpha");
    QTest::addColumn<QPoint>("start");
    QTest::addColumn<QPoint>("end");
    QTest::addColumn<int>("step");
    QTest::newRow("linear") << 0 << false << false << false << QPoint(20, 30) << QPoint(200, 150) << 1;
    QTest::newRow("radial repeat keep alpha") << 1 << true << false << true << QPoint(100, 90) << QPoint(130, 90) << 1;
    QTest::newRow("angle reverse step 2") << 2 << false << true << false << QPoint(120, 80) << QPoint(0, 0) << 2;
    QTest::newRow("equal points keep alpha") << 0 << false << false << true << QPoint(50, 50) << QPoint(50, 50) << 1;
    // Type 7 has no meaning; the filter and the direct render must still agree on it.
    QTest::newRow("unknown type") << 7 << false << false << false << QPoint(0, 0) << QPoint(9, 9) << 1;
}

void TestLightGradient::gradientOracle()
{
    QFETCH(int, type);
    QFETCH(bool, wrap);
    QFETCH(bool, reverse);
    QFETCH(bool, keepAlpha);
    QFETCH(QPoint, start);
    QFETCH(QPoint, end);
    QFETCH(int, step);
    auto* g = newFilter<GenerateGradient>("GenerateGradient");
    auto src = randomSurface(QRect(0, 0, 240, 180), 12, 1);
    g->setTarget(nullptr, src.get());
    // A ramp with translucent stops, so keep-alpha multiplies.
    g->setParams(QVariantMap{{"Gradient", QVariantList{
        QVariantMap{{"Col", QColor(200, 10, 10)}, {"Alpha", 1.0f}, {"Pos", 0.0f}},
        QVariantMap{{"Col", QColor(10, 200, 90)}, {"Alpha", 0.4f}, {"Pos", 0.6f}},
        QVariantMap{{"Col", QColor(20, 20, 250)}, {"Alpha", 0.9f}, {"Pos", 1.0f}},
    }}});
    g->setType(type);
    g->setWrap(wrap);
    g->setReverse(reverse);
    g->setKeepAlpha(keepAlpha);
    g->setStartPos(start);
    g->setEndPos(end);
    const QRect work = src->rect();
    ImageSurface dst(work), ref(work);
    runUntiled(g, &dst, src.get(), StepRect(work, step));
    // The reference renders the same ramp straight from the gradient object; keep-alpha is then
    // applied by hand below.
    g->gradient()->render(&ref, start, end, true, wrap, reverse, type, StepRect(work, step));
    const QRect r = StepRect::alignToStep(work, step);
    // Keep-alpha multiplies the ramp alpha by the source alpha and rounds. For example, source 128
    // and ramp 102 give 255 · (128/255) · (102/255) = 51.2, so 51.
    if (keepAlpha)
        for (int y = r.top(); y <= r.bottom(); y += step)
            for (int x = r.left(); x <= r.right(); x += step) {
                const quint32 p = ref.pixel(x, y);
                const double a = 255.0 * (double(src->pixel(x, y) >> 24) / 255.0) * (double(p >> 24) / 255.0);
                ref.setPixel(x, y, quint32(std::nearbyint(std::clamp(a, 0.0, 255.0))) << 24 | (p & 0xffffffu));
            }
    QString where;
    QVERIFY2(sameRegion(&dst, &ref, r, step, &where), qPrintable(where));
    // Keep-alpha extremes over the whole surface: a transparent source stays transparent, and an
    // opaque one takes the ramp's alpha.
    if (keepAlpha)
        for (int i = 0; i < dst.pixelCount(); ++i) {
            const quint32 s = src->constBits()[i] >> 24;
            if (s == 0) QCOMPARE(dst.constBits()[i] >> 24, 0u);
            if (s == 255) QCOMPARE(dst.constBits()[i] >> 24, ref.constBits()[i] >> 24);
        }
}

void TestLightGradient::gradientParams()
{
    GenerateGradient g;
    g.setType(1);
    g.setReverse(true);
    g.gradient()->fromVariant(QVariantList{
        QVariantMap{{"Col", QColor(1, 2, 3)}, {"Alpha", 1.0f}, {"Pos", 0.0f}},
        QVariantMap{{"Col", QColor(4, 5, 6)}, {"Alpha", 0.5f}, {"Pos", 1.0f}},
    });
    // Scalar settings are nested under "Base" and the stops under "Gradient", the shape setParams
    // reads back.
    const QVariantMap params = g.getParams().toMap();
    QVERIFY(params.value("Base").toMap().contains("reverse"));
    QCOMPARE(params.value("Gradient").toList().size(), 2);
    GenerateGradient h;
    QSignalSpy changed(&h, &Filter::parameterChanged);
    h.setParams(params);
    QCOMPARE(h.type(), 1);
    QVERIFY(h.reverse());
    QCOMPARE(h.gradient()->numStops(), 2);
    QCOMPARE(h.gradient()->getStop(1)->col(), QColor(4, 5, 6));
    QVERIFY(changed.count() >= 1);
    // Junk keeps the ramp; editing the ramp refreshes the preview.
    h.setParams(QVariant(42));
    h.setParams(QVariantMap{{"Gradient", QVariantList{1, "x"}}});
    QCOMPARE(h.gradient()->numStops(), 2);
    // A pass prepared before an edit keeps its own ramp; the next pass sees the edit.
    ImageSurface a(QRect(0, 0, 64, 4)), b(QRect(0, 0, 64, 4)), c(QRect(0, 0, 64, 4));
    h.setParams(QVariantMap{{"Gradient", QVariantList{
        QVariantMap{{"Col", QColor(0, 0, 0)}, {"Alpha", 1.0f}, {"Pos", 0.0f}},
        QVariantMap{{"Col", QColor(255, 255, 255)}, {"Alpha", 1.0f}, {"Pos", 1.0f}},
    }}});
    h.setType(0);
    h.setReverse(false);
    h.setStartPos(QPoint(0, 0));
    h.setEndPos(QPoint(63, 0));
    // first holds pass state prepared before the stop moves. The edit emits parameterChanged once,
    // and old renders with that earlier snapshot.
    FilterProcess first(nullptr, &h, &a, &a, &a, StepRect(a.rect()), 0, 0, a.rect());
    first.passState = h.beginPass(0);
    const int before = int(changed.count());
    h.gradient()->getStop(0)->setPos(0.3f);
    QCOMPARE(int(changed.count()), before + 1);
    FilterProcess old(nullptr, &h, &b, &b, &b, StepRect(b.rect()), 0, 0, b.rect());
    old.passState = first.passState;
    h.runTile(&b, &b, &old);
    FilterProcess fresh(nullptr, &h, &c, &c, &c, StepRect(c.rect()), 0, 0, c.rect());
    fresh.passState = h.beginPass(0);
    h.runTile(&c, &c, &fresh);
    // A black-to-white ramp over 64 columns; moving stop 0 to 0.3 makes the new pass black up to
    // about 0.3 · 63, near column 19. The old pass at column 16 is about 16/63 of full brightness,
    // well above 50.
    QVERIFY(largestDifference(&b, &c, b.rect(), 1) > 20);
    // The old pass still ramps from column 0; the new one is black up to column 19.
    QVERIFY(qGray(b.pixel(16, 0)) > 50);
    QVERIFY(qGray(c.pixel(16, 0)) <= 1);
}

namespace {
// Each case pairs a registry class name with parameters; the gradient's options go under "Base" as
// in gradientParams.
QList<QPair<const char*, QVariantMap>> runCases()
{
    return {
        {"LensFlareFilter", {{"irisDensity", 0.9f}, {"irisStrength", 1.0f}}},
        {"LightGlowFilter", {{"glowStrength", 0.8f}}},
        {"GenerateGradient", {{"Base", QVariantMap{{"type", 1}, {"keepAlpha", true}}}}},
        {"GenerateGradient", {{"Base", QVariantMap{{"type", 2}, {"wrap", true}}}}},
    };
}

// Creates a fresh filter per call and targets it to one static 1100 x 1050 surface, so
// canvas-derived defaults match the sources the tests use.
Filter* runFilter(int index)
{
    const auto c = runCases()[index];
    Filter* f = createFilter(QString::fromLatin1(c.first));
    static ImageSurface target(QRect(0, 0, 1100, 1050));
    f->setTarget(nullptr, &target);
    f->setParams(c.second);
    return f;
}
} // namespace

void TestLightGradient::tiledAgainstUntiled_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("step");
    for (int i = 0; i < runCases().size(); ++i) {
        // The index is part of each row name because GenerateGradient appears twice in runCases.
        QTest::newRow(QByteArray(runCases()[i].first).append(" ").append(QByteArray::number(i)).constData()) << i << 1;
        QTest::newRow(QByteArray(runCases()[i].first).append(" step 2 ").append(QByteArray::number(i)).constData())
            << i << 2;
    }
}

void TestLightGradient::tiledAgainstUntiled()
{
    // The dither restarts in every tile: colours agree up to the dither, alpha exactly for the flare.
    QFETCH(int, index);
    QFETCH(int, step);
    Filter* f = runFilter(index);
    auto src = randomSurface(QRect(0, 0, 1100, 1050), 21, 1);
    ImageSurface untiled(src->rect()), tiled(src->rect());
    runUntiled(f, &untiled, src.get(), StepRect(src->rect(), step));
    runTiled(f, &tiled, src.get(), StepRect(src->rect(), step));
    const bool flare = qobject_cast<LensFlareFilter*>(f) != nullptr;
    // The dither restarts in each tile, so colours may differ by up to 6 for the flare and 1 for
    // gradients. Flare alpha must match exactly, gradient alpha within 1.
    const int alphaLimit = flare ? 0 : 1, colourLimit = flare ? 6 : 1;
    const QRect r = StepRect::alignToStep(src->rect(), step);
    // Every step-th pixel within the limits; the first one outside them is named.
    for (int y = r.top(); y <= r.bottom(); y += step)
        for (int x = r.left(); x <= r.right(); x += step) {
            const quint32 a = untiled.pixel(x, y), b = tiled.pixel(x, y);
            bool within = std::abs(int(a >> 24) - int(b >> 24)) <= alphaLimit;
            for (int shift : {0, 8, 16})
                within = within && std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) <= colourLimit;
            if (!within)
                QFAIL(qPrintable(QStringLiteral("(%1, %2): untiled %3, tiled %4 (alpha within %5, colour within %6)")
                                     .arg(x)
                                     .arg(y)
                                     .arg(a, 8, 16, QLatin1Char('0'))
                                     .arg(b, 8, 16, QLatin1Char('0'))
                                     .arg(alphaLimit)
                                     .arg(colourLimit)));
        }
}

void TestLightGradient::threadsEqualOne_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < runCases().size(); ++i)
        QTest::newRow(QByteArray::number(i).constData()) << i;
}

void TestLightGradient::threadsEqualOne()
{
    QFETCH(int, index);
    Filter* f = runFilter(index);
    auto src = randomSurface(QRect(0, 0, 1300, 700), 31, 1);
    ImageSurface one(src->rect()), many(src->rect());
    // Single-threaded and tiled runs must agree exactly, so output cannot depend on how tiles are
    // scheduled across threads.
    runSingleThreaded(f, &one, src.get(), StepRect(src->rect()));
    runTiled(f, &many, src.get(), StepRect(src->rect()));
    QString where;
    QVERIFY2(sameRegion(&one, &many, src->rect(), 1, &where), qPrintable(where));
}

void TestLightGradient::hostileParameters_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QVariantMap>("params");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Every float parameter is set to the same extreme in each map, and the seed goes to its
    // integer limits.
    QVariantMap allNan, allInf, allHuge, allNegative;
    for (const char* name : {"glowStrength", "glowSize", "sparkleStrength", "sparkleSize", "sparkleDensity",
                             "streakStrength", "streakSize", "streakHeight", "irisStrength", "irisSize",
                             "irisDensity", "irisSizeVariation", "globalOpacity"}) {
        allNan.insert(name, nan);
        allInf.insert(name, inf);
        allHuge.insert(name, 1e30f);
        allNegative.insert(name, -1e30f);
    }
    allHuge.insert("irisSeed", INT_MAX);
    allNegative.insert("irisSeed", INT_MIN);
    // An invalid QColor probes colour handling alongside the NaNs.
    allNan.insert("glowCol", QColor());
    for (const char* cls : {"LensFlareFilter", "LightGlowFilter"}) {
        QTest::newRow(QByteArray(cls).append(" NaN").constData()) << cls << allNan;
        QTest::newRow(QByteArray(cls).append(" inf").constData()) << cls << allInf;
        QTest::newRow(QByteArray(cls).append(" huge").constData()) << cls << allHuge;
        QTest::newRow(QByteArray(cls).append(" negative").constData()) << cls << allNegative;
    }
    // A streak size of -0.001 cancels the 0.001 in the streak divisor while the height term is 0.
    QTest::newRow("streak division by zero") << "LensFlareFilter"
                                             << QVariantMap{{"streakSize", -0.001f}, {"streakHeight", 0.0f}};
    QTest::newRow("gradient extremes")
        << "GenerateGradient"
        << QVariantMap{{"Base", QVariantMap{{"startPos", QPoint(INT_MIN, INT_MAX)}, {"endPos", QPoint(INT_MAX, INT_MIN)},
                                            {"type", 2}, {"keepAlpha", true}}}};
    QTest::newRow("gradient odd type") << "GenerateGradient"
                                       << QVariantMap{{"Base", QVariantMap{{"type", INT_MIN}, {"wrap", true}}},
                                                      {"Gradient", QVariantList{QVariantMap{{"Pos", nan}}}}};
}

// Only completion is checked: extreme parameters must run through both the tiled and the step-3
// untiled paths.
void TestLightGradient::hostileParameters()
{
    QFETCH(QString, className);
    QFETCH(QVariantMap, params);
    Filter* f = createFilter(className);
    QVERIFY(f);
    auto src = randomSurface(QRect(0, 0, 150, 120), 2, 1);
    f->setTarget(nullptr, src.get());
    f->setParams(params);
    if (auto* flare = qobject_cast<LensFlareFilter*>(f)) {
        // The light position and canvas width are pushed to the integer limits after setParams, so
        // the defaults from setTarget are replaced.
        flare->setLightPos(QPoint(INT_MIN, INT_MAX));
        flare->setCanvasWidth(INT_MAX);
    }
    // The work area reaches 300 pixels past every edge of the 150 x 120 source, so samples fall
    // outside it.
    const QRect work(-300, -300, 800, 800);
    ImageSurface dst(work);
    runTiled(f, &dst, src.get(), StepRect(work));
    runUntiled(f, &dst, src.get(), StepRect(work, 3));
}

void TestLightGradient::abortWritesNothing_data()
{
    // Reuses the same one row per runCases entry.
    threadsEqualOne_data();
}

void TestLightGradient::abortWritesNothing()
{
    QFETCH(int, index);
    Filter* f = runFilter(index);
    auto src = randomSurface(QRect(0, 0, 64, 64), 3, 1);
    ImageSurface dst(src->rect());
    // A distinct fill shows any pixel the aborted run touched.
    dst.fill(0x01020304u);
    // aborted is set before the run and cleared after, so the filter can run normally again.
    f->aborted = true;
    runTiled(f, &dst, src.get(), StepRect(src->rect()));
    f->aborted = false;
    for (int i = 0; i < dst.pixelCount(); ++i)
        QCOMPARE(dst.constBits()[i], 0x01020304u);
}

// QCoreApplication main with no GUI application; the tests use QImage but open no windows.
QTEST_GUILESS_MAIN(TestLightGradient)
#include "tst_lightgradient.moc"
