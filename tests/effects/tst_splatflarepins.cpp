// Grunge, Light Leaks and Lens Flare pinned to the bits of their output before their stamping and light
// passes were reworked for speed: the hashes are that code's output (not an independent formula; the
// lens flare's light also has its slow oracle in tst_lightgradient). Each row runs on the pool, on one
// thread and as one work item, which must agree, then compares the pool's pixels with the hash. The
// rows add to tst_texturepins the densities of a live preview (a few splats, the fraction of one, none),
// regions cut at the layer's edges, selections at steps 1, 2 and 4, opacity extremes and flares with
// their light inside, on the edge of and far outside the canvas. A table also checks the flare's plane
// rows (dither in planes, pixels read and written at the step) against the scalar row, and the step-2
// blend rows the generators composite through against the blend operator's region composite.

#include "effects/generate/GrungifyFilter.h"
#include "effects/generate/LensFlareFilter.h"
#include "effects/generate/LensFlareRows.h"
#include "effects/generate/SteppedBlend.h"
#include "effects/generate/LightLeaksFilter.h"
#include "imaging/BlendOp.h"
#include "imaging/KissRandom.h"
#include "imaging/TextureCache.h"
#include "support/EffectTesting.h"
#include "support/FlareRowFixture.h"

#include <QTest>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

using namespace EffectTesting;

namespace {

std::unique_ptr<Filter> makeFilter(const QString& className)
{
    std::unique_ptr<Filter> f;
    if (className == QLatin1String("GrungifyFilter")) f = std::make_unique<GrungifyFilter>();
    if (className == QLatin1String("LightLeaksFilter")) f = std::make_unique<LightLeaksFilter>();
    if (className == QLatin1String("LensFlareFilter")) f = std::make_unique<LensFlareFilter>();
    // Attaching takes the textures (and draws a seed; the rows set theirs).
    if (f) f->setTarget(nullptr, nullptr);
    return f;
}

} // namespace

class TestSplatFlarePins : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { TextureCache::create(); }
    void cleanupTestCase() { TextureCache::destroy(); }
    void pixelsPinned_data();
    void pixelsPinned();
    void flarePlaneRowsAgree_data();
    void flarePlaneRowsAgree();
    void steppedBlendAgrees_data();
    void steppedBlendAgrees();
};

void TestSplatFlarePins::pixelsPinned_data()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Odd sizes; the grunge layer is larger than one grunge texture, so whole dabs and cut ones mix.
    const QRect photo(0, 0, 151, 109), large(0, 0, 701, 523), offset(-9, 5, 133, 97);
    // Within one work item: the flare's dither restarts in every item.
    const QRect flareLayer(0, 0, 487, 301);
    const QRect selection(23, 17, 61, 45), edges(-30, 40, 120, 200), largeCut(-40, 100, 500, 600);
    const QVariantMap grungeDefault{{"seed", 11}}, grungeLight{{"density", 0.05f}, {"seed", 3}};
    const QVariantMap grungeOpaque{{"density", 2.0f}, {"opacity", 1.0f}, {"seed", 19}};
    const QVariantMap grungeNaN{{"density", nan}, {"opacity", nan}, {"seed", 4}};
    const QVariantMap leaksDefault{{"seed", 12}}, leaksFraction{{"density", 0.06f}, {"seed", 8}};
    const QVariantMap leaksDense{{"density", 5.0f}, {"opacity", 1.0f}, {"seed", 21}};
    const QVariantMap leaksNone{{"density", 0.0f}, {"seed", 2}}, leaksClear{{"density", 1.0f}, {"opacity", 0.0f}, {"seed", 2}};
    const QVariantMap flareInside{{"lightPos", QPoint(90, 40)}};
    const QVariantMap flareEdge{{"lightPos", QPoint(150, 0)}, {"presetIdx", 3}};
    const QVariantMap flareFar{{"lightPos", QPoint(-2000, 900)}, {"presetIdx", 6}};
    const QVariantMap flareLarge{{"lightPos", QPoint(333, 201)}, {"presetIdx", 1}};
    const PinnedRun rows[] = {
        {"grunge, default, large, step 1", "GrungifyFilter", grungeDefault, large, 1, large, 1, 0xa344cb0a5213ce2cull},
        {"grunge, default, large, step 2", "GrungifyFilter", grungeDefault, large, 2, large, 2, 0xef217a9a47cb119full},
        {"grunge, default, large, cut, step 2", "GrungifyFilter", grungeDefault, large, 1, largeCut, 2, 0x2587457875d626e4ull},
        {"grunge, default, large, step 4", "GrungifyFilter", grungeDefault, large, 0, large, 4, 0x274adba6cc141fd1ull},
        {"grunge, light, large, step 2", "GrungifyFilter", grungeLight, large, 1, large, 2, 0x18404cf38e59f89cull},
        {"grunge, opaque, selection, step 1", "GrungifyFilter", grungeOpaque, photo, 0, selection, 1, 0xd1dd903e8e214be7ull},
        {"grunge, opaque, selection, step 4", "GrungifyFilter", grungeOpaque, photo, 1, QRect(21, 13, 63, 47), 4, 0x50b363da40ba1721ull},
        {"grunge, NaN parameters, step 2", "GrungifyFilter", grungeNaN, offset, 2, offset, 2, 0xbfd83c323531ab0dull},
        {"light leaks, default, step 2", "LightLeaksFilter", leaksDefault, photo, 1, photo, 2, 0xf64416301d5ddd19ull},
        {"light leaks, default, large, step 2", "LightLeaksFilter", leaksDefault, large, 2, large, 2, 0xea67df3cb7e44b88ull},
        {"light leaks, default, cut at the edges, step 2", "LightLeaksFilter", leaksDefault, photo, 1, edges, 2, 0xbecd654f7726f313ull},
        {"light leaks, fraction of one, step 1", "LightLeaksFilter", leaksFraction, photo, 2, photo, 1, 0x1986ca6491cb048dull},
        {"light leaks, dense, offset layer, step 2", "LightLeaksFilter", leaksDense, offset, 1, offset, 2, 0xecd0547f1523e2d6ull},
        {"light leaks, dense, selection, step 1", "LightLeaksFilter", leaksDense, photo, 0, selection, 1, 0xad5071a6c7fdd5e9ull},
        {"light leaks, dense, selection, step 2", "LightLeaksFilter", leaksDense, photo, 0, selection, 2, 0x8ff578bb271228ebull},
        {"light leaks, dense, selection, step 4", "LightLeaksFilter", leaksDense, photo, 1, QRect(21, 13, 63, 47), 4, 0xadcd041f9c89c4afull},
        {"light leaks, none", "LightLeaksFilter", leaksNone, photo, 1, photo, 2, 0xe2de9a5d737875a0ull},
        {"light leaks, no opacity", "LightLeaksFilter", leaksClear, photo, 1, photo, 1, 0x090667e7cf79908eull},
        {"lens flare, light inside, step 1", "LensFlareFilter", flareInside, photo, 1, photo, 1, 0x5511dbe2fe38629aull},
        {"lens flare, light inside, step 2", "LensFlareFilter", flareInside, photo, 2, photo, 2, 0x0a03b590e735b26bull},
        {"lens flare, light on the edge, cut, step 2", "LensFlareFilter", flareEdge, photo, 1, edges, 2, 0x5fe88d8dfb87d1faull},
        {"lens flare, far light, offset layer, step 4", "LensFlareFilter", flareFar, offset, 0, offset, 4, 0x2ec6778859b6a87cull},
        {"lens flare, large, step 2", "LensFlareFilter", flareLarge, flareLayer, 1, flareLayer, 2, 0xab5cb4698fd94cffull},
        {"lens flare, selection, step 2", "LensFlareFilter", flareInside, photo, 0, selection, 2, 0x916cbf2f445c0ec1ull},
    };
    addPinnedRuns(rows);
}

void TestSplatFlarePins::pixelsPinned()
{
    const auto [className, parameters, layer, alphaMode, region, step, hash] = currentPinnedRun();
    auto f = makeFilter(className);
    QVERIFY(f);
    // The preset first: it sets every other parameter.
    if (parameters.contains(QStringLiteral("presetIdx")))
        QVERIFY(f->setProperty("presetIdx", parameters.value(QStringLiteral("presetIdx"))));
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        if (it.key() != QLatin1String("presetIdx")) QVERIFY2(f->setProperty(qPrintable(it.key()), it.value()), qPrintable(it.key()));
    auto src = randomSurface(layer, 91, alphaMode);
    const QString mismatch = pinnedRunMismatch(f.get(), src.get(), StepRect(region, step), hash);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void TestSplatFlarePins::flarePlaneRowsAgree_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("steppedSource");
    QTest::newRow("whole vectors, step 1") << 208 << 1 << true;
    QTest::newRow("a remainder, step 1") << 203 << 1 << true;
    QTest::newRow("step 2, source at the step") << 203 << 2 << true;
    QTest::newRow("step 2, source gathered") << 96 << 2 << false;
    QTest::newRow("step 3, source at the step") << 77 << 3 << true;
    QTest::newRow("step 4, source gathered") << 64 << 4 << false;
    QTest::newRow("less than a vector") << 15 << 2 << true;
}

void TestSplatFlarePins::flarePlaneRowsAgree()
{
    // The plane row against the scalar row over every angle around the light, every set of terms:
    // the dither turned into planes, the source read and the result written at the step, the pixels
    // between the samples left as they were.
    QFETCH(int, n);
    QFETCH(int, step);
    QFETCH(bool, steppedSource);
    const FlarePlaneRowFn planeRow = flarePlaneRowAvx512();
    if (!planeRow) QSKIP("the processor lacks AVX-512");
    const auto table = LensFlareFilter::sparkleTable(LensFlareFilter::makeNoiseTable(), 0.7f);
    FlareRowParams p = flareRowFixture(table.data());
    KissRandom random(9);
    const int sourceStep = steppedSource ? step : 1;
    std::vector<quint32> samples(static_cast<size_t>(n)), source(static_cast<size_t>(n * sourceStep)),
        scalar(static_cast<size_t>(n));
    std::vector<float> dither(size_t(n) * 9);
    for (float& d : dither)
        d = float(random.signedUniform());
    for (quint32& px : source)
        px = random.next();
    for (int k = 0; k < n; ++k)
        samples[size_t(k)] = source[size_t(k) * size_t(sourceStep)];
    const quint32 between = 0x5a3c1e0fu;
    for (int terms = 0; terms < 8; ++terms) {
        p.glow = terms & 1;
        p.sparkle = terms & 2;
        p.streak = terms & 4;
        const int perSample = 3 * (int(p.glow) + int(p.sparkle) + int(p.streak));
        std::vector<float> planeValues(size_t(n) * size_t(std::max(perSample, 1)));
        const float* planes[9] = {};
        for (int j = 0; j < perSample; ++j) {
            for (int k = 0; k < n; ++k)
                planeValues[size_t(j) * size_t(n) + size_t(k)] = dither[size_t(k) * size_t(perSample) + size_t(j)];
            planes[j] = planeValues.data() + size_t(j) * size_t(n);
        }
        for (const QPointF light : {QPointF(100, 100), QPointF(-3, 7), QPointF(250, -40), QPointF(99.37, 100.61)}) {
            p.lx = float(light.x());
            p.ly = float(light.y());
            for (int y = -1; y < 200; y += 3) {
                std::vector<quint32> out(size_t(n) * size_t(step), between);
                const int done = planeRow(p, source.data(), sourceStep, n, 1 - step, step, y, planes, out.data(), step);
                QCOMPARE(done, n / 16 * 16);
                flareRowScalar(p, samples.data(), n, 1 - step, step, y, dither.data(), scalar.data());
                for (int x = 0; x < n * step; ++x) {
                    const bool sample = x % step == 0 && x / step < done;
                    const quint32 want = sample ? scalar[size_t(x / step)] : between;
                    if (out[size_t(x)] != want)
                        QFAIL(qPrintable(QStringLiteral("terms %1, light (%2, %3), row %4, pixel %5: want %6, got %7")
                                             .arg(terms)
                                             .arg(light.x())
                                             .arg(light.y())
                                             .arg(y)
                                             .arg(x)
                                             .arg(want, 8, 16, QLatin1Char('0'))
                                             .arg(out[size_t(x)], 8, 16, QLatin1Char('0'))));
                }
            }
        }
    }
}

void TestSplatFlarePins::steppedBlendAgrees_data()
{
    QTest::addColumn<int>("kernelId");
    QTest::addColumn<float>("opacity");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<bool>("inPlace");
    // Rows of whole vectors, a remainder, one cell, more than one batch (512 samples); rectangles
    // starting off the step grid; every operator the generators use and a few others.
    QTest::newRow("screen, full") << int(BlendIndex_Screen) << 1.0f << QRect(0, 0, 64, 9) << false;
    QTest::newRow("screen, odd, in place") << int(BlendIndex_Screen) << 0.37f << QRect(3, 1, 99, 13) << true;
    QTest::newRow("multiply, odd") << int(BlendIndex_Multiply) << 0.8f << QRect(1, 2, 57, 7) << false;
    QTest::newRow("multiply, one cell") << int(BlendIndex_Multiply) << 0.5f << QRect(4, 4, 2, 2) << false;
    QTest::newRow("screen, beyond one batch") << int(BlendIndex_Screen) << 0.9f << QRect(2, 0, 1101, 5) << false;
    QTest::newRow("normal, no opacity") << int(BlendIndex_Normal) << 0.0f << QRect(0, 0, 40, 6) << false;
    QTest::newRow("overlay, NaN opacity") << int(BlendIndex_Overlay) << std::numeric_limits<float>::quiet_NaN()
                                          << QRect(5, 3, 77, 11) << true;
    QTest::newRow("colour dodge") << int(BlendIndex_ColourDodge) << 0.6f << QRect(0, 1, 33, 4) << false;
}

void TestSplatFlarePins::steppedBlendAgrees()
{
    // The step-2 rows against the operator's region composite on random pixels of every alpha: the
    // same pixels at the samples, the pixels between them and around the rectangle left alone.
    QFETCH(int, kernelId);
    QFETCH(float, opacity);
    QFETCH(QRect, rect);
    QFETCH(bool, inPlace);
    const QRect area(-3, -2, rect.right() + 9, rect.bottom() + 8);
    auto bottom = randomSurface(area, 5, 1), top = randomSurface(area, 6, 1), start = randomSurface(area, 7, 1);
    ImageSurface expected(area), got(area);
    for (ImageSurface* s : {&expected, &got})
        std::copy(start->constBits(), start->constBits() + start->pixelCount(), s->bits());
    if (inPlace) {
        for (ImageSurface* s : {&expected, &got})
            std::copy(bottom->constBits(), bottom->constBits() + bottom->pixelCount(), s->bits());
    }
    const BlendOp* op = createBlendOp(kernelId);
    op->composite(&expected, inPlace ? &expected : bottom.get(), top.get(), StepRect(rect, 2), opacity);
    const bool fast = blendStep2Rows(kernelId, &got, inPlace ? &got : bottom.get(), top.get(), StepRect(rect, 2), opacity);
    if (!fast) QSKIP("the processor lacks AVX-512");
    QString where;
    QVERIFY2(sameRegion(&expected, &got, area, 1, &where), qPrintable(where));
    // Not taken: another step, a rectangle past a surface, a wrapped surface.
    QVERIFY(!blendStep2Rows(kernelId, &got, bottom.get(), top.get(), StepRect(rect, 1), opacity));
    QVERIFY(!blendStep2Rows(kernelId, &got, bottom.get(), top.get(), StepRect(rect.adjusted(-10, 0, 0, 0), 2), opacity));
    top->setWrap(1);
    QVERIFY(!blendStep2Rows(kernelId, &got, bottom.get(), top.get(), StepRect(rect, 2), opacity));
}

QTEST_GUILESS_MAIN(TestSplatFlarePins)
#include "tst_splatflarepins.moc"
