// Grunge, Light Leaks and Lens Flare pinned to the bits of their output before their stamping and light
// passes were reworked for speed: the hashes are that code's output (not an independent formula; the
// lens flare's light also has its slow oracle in tst_lightgradient). Each row runs on the pool, on one
// thread and as one work item, which must agree, then compares the pool's pixels with the hash. The
// rows add to tst_texturepins the densities of a live preview (a few splats, the fraction of one, none),
// regions cut at the layer's edges, selections at steps 1, 2 and 4, opacity extremes and flares with
// their light inside, on the edge of and far outside the canvas.

#include "effects/generate/GrungifyFilter.h"
#include "effects/generate/LensFlareFilter.h"
#include "effects/generate/LightLeaksFilter.h"
#include "imaging/TextureCache.h"
#include "support/EffectTesting.h"

#include <QTest>

#include <limits>
#include <memory>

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

QTEST_GUILESS_MAIN(TestSplatFlarePins)
#include "tst_splatflarepins.moc"
