/*
 * Runs every effect of the library through the shared test harness and checks that tiled, untiled
 * and multi-threaded runs give the same pixels. It also checks that extreme parameter values are
 * stored as given and still run, that an aborted run writes nothing, and that a kernel that cannot
 * get scratch memory cancels the run and reports it once. Each test builds its filter by class
 * name through the registry. A case index produced by a _data function picks both the class and
 * its parameters from effectCases. initTestCase must create the texture cache and register the
 * filters before any test runs.
 */
#include "effects/EffectPixels.h"
#include "effects/EffectsRegistry.h"
#include "filters/FilterRegistry.h"
#include "filters/support/FakeMainWindow.h"
#include "imaging/SeedSource.h"
#include "imaging/TextureCache.h"
#include "support/EffectTesting.h"

#include <QMetaProperty>
#include <QTest>

#include <limits>

using namespace EffectTesting;

namespace {

// The effect classes of this library, each with a parameter set that makes it do real work.
struct Case
{
    // The registered class name; registeredClasses checks that it equals the created object's
    // metaObject class name.
    const char* className;
    // Applied with setParams after creation; an empty map keeps the class defaults.
    QVariantMap params;
};

// Builds a fresh list on each call; rows store only an index into it, so the order must be the
// same when the _data function and the test call it.
QList<Case> effectCases()
{
    return {
        {"PixelateFilter", {{QStringLiteral("size"), 13}}},
        {"HalftoneFilter", {{QStringLiteral("size"), 9}}},
        {"TileFilter", {{QStringLiteral("xOffset"), 333}, {QStringLiteral("yOffset"), -71}}},
        {"WaveFilter", {{QStringLiteral("amplitude"), 35.0f}, {QStringLiteral("frequency"), 60.0f}}},
        {"ExpandSelectionFilter", {{QStringLiteral("radius"), 9}}},
        {"DropShadowFilter", {{QStringLiteral("radius"), 7.0f}, {QStringLiteral("distance"), 11.0f}}},
        {"DisplaceFilter", {{QStringLiteral("amount"), 45.0f}}},
        {"FrostedGlassFilter", {{QStringLiteral("scale"), 2.5f}}},
        {"ScratchDistortFilter", {{QStringLiteral("scale"), 0.5f}}},
        {"SplashDistortFilter", {}},
        {"SketchDistortFilter", {}},
        {"CharcoalFilter", {{QStringLiteral("softness"), 0.6f}}},
        {"PaintSplatterFilter", {}},
        {"CirclesFilter", {{QStringLiteral("size"), 45.0f}}},
        {"SquaresFilter", {}},
        {"CharcoalChalkFilter", {}},
        {"BrushStrokesFilter", {{QStringLiteral("size"), 40.0f}}},
    };
}

// Returns null when the name is not registered, leaving the caller's QVERIFY to fail. The tests
// never delete the filter; cleanupTestCase calls deleteLiveFilters for all of them.
Filter* newEffect(const char* className, const QVariantMap& params)
{
    Filter* f = createFilter(QString::fromLatin1(className));
    if (f) f->setParams(params);
    return f;
}

} // namespace

class TestEffectRuns : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void registeredClasses();
    void tiledEqualsUntiled_data();
    void tiledEqualsUntiled();
    void threadsEqualOne_data();
    void threadsEqualOne();
    void hostileParameters_data();
    void hostileParameters();
    void abortStops_data();
    void abortStops();
    void outOfMemoryStopsTheRun_data();
    void outOfMemoryStopsTheRun();
};

void TestEffectRuns::initTestCase()
{
    // The cache is created before any filter is registered or made, and cleanupTestCase destroys
    // it only after the live filters are deleted.
    TextureCache::create();
    // A fixed value for the seed source makes any seed a filter draws the same on every run.
    setSeedSourceSeed(1234);
    registerFilters();
    registerEffects();
}

void TestEffectRuns::cleanupTestCase()
{
    deleteLiveFilters();
    TextureCache::destroy();
}

void TestEffectRuns::registeredClasses()
{
    for (const Case& c : effectCases()) {
        Filter* f = createFilter(QString::fromLatin1(c.className));
        // On failure the class name is the message, naming the case that is not registered.
        QVERIFY2(f, c.className);
        // The key is the class itself, made with its name and defaults.
        QCOMPARE(QString::fromLatin1(f->metaObject()->className()), QString::fromLatin1(c.className));
        QVERIFY(!f->name().isEmpty());
        QVERIFY(!f->controls().isEmpty());
        // Every parameter round-trips through the parameter map.
        const QVariant params = f->getParams();
        f->setParams(params);
        QCOMPARE(f->getParams(), params);
    }
    // The family bases are not registered.
    for (const char* base : {"MinMaxFilter", "AlphaBlurFilter", "DistortFilter", "PaintDropFilter"})
        QVERIFY(!createFilter(QString::fromLatin1(base)));
}

void TestEffectRuns::tiledEqualsUntiled_data()
{
    // index selects a case from effectCases and step is the preview step given to StepRect. Each
    // class gets one row at step 1 and one named with " step 2" appended.
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("step");
    const QList<Case> cases = effectCases();
    for (int i = 0; i < cases.size(); ++i) {
        QTest::newRow(cases[i].className) << i << 1;
        QTest::newRow(QByteArray(QByteArray(cases[i].className) + " step 2").constData()) << i << 2;
    }
}

void TestEffectRuns::tiledEqualsUntiled()
{
    QFETCH(int, index);
    QFETCH(int, step);
    const Case c = effectCases()[index];
    Filter* f = newEffect(c.className, c.params);
    QVERIFY(f);
    // Larger than two tiles each way, with a transparent margin, offset from the origin.
    auto src = randomSurface(QRect(0, 0, 1100, 1050), 21, 2);
    // Pixels with x < 40, y < 30, x > 1050 or y > 1000 are set to 0, so both runs see the same
    // transparent border around the random content.
    for (int y = 0; y < 1050; ++y)
        for (int x = 0; x < 1100; ++x)
            if (x < 40 || y < 30 || x > 1050 || y > 1000) src->setPixel(x, y, 0);
    const QRect work(0, 0, 1100, 1050);
    ImageSurface untiled(work), tiled(work);
    // Both runs read the same source and write the same rectangle at the same step; only the way
    // the work is split differs.
    runUntiled(f, &untiled, src.get(), StepRect(work, step));
    runTiled(f, &tiled, src.get(), StepRect(work, step));
    QString where;
    // sameRegion writes a description of the mismatch into where, which becomes the failure
    // message.
    QVERIFY2(sameRegion(&tiled, &untiled, work, step, &where), qPrintable(where));
}

void TestEffectRuns::threadsEqualOne_data()
{
    QTest::addColumn<int>("index");
    const QList<Case> cases = effectCases();
    for (int i = 0; i < cases.size(); ++i)
        QTest::newRow(cases[i].className) << i;
}

void TestEffectRuns::threadsEqualOne()
{
    QFETCH(int, index);
    const Case c = effectCases()[index];
    Filter* f = newEffect(c.className, c.params);
    auto src = randomSurface(QRect(0, 0, 1300, 700), 31, 1);
    ImageSurface one(src->rect()), many(src->rect());
    // The single-threaded run is the reference; the tiled run must match it at every pixel, at
    // step 1.
    runSingleThreaded(f, &one, src.get(), StepRect(src->rect()));
    runTiled(f, &many, src.get(), StepRect(src->rect()));
    QString where;
    QVERIFY2(sameRegion(&one, &many, src->rect(), 1, &where), qPrintable(where));
}

void TestEffectRuns::hostileParameters_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QVariantMap>("params");
    // NaN and the infinities are used for the float parameters, and the int extremes for the
    // integer ones.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const int big = std::numeric_limits<int>::max(), small = std::numeric_limits<int>::min();
    QTest::newRow("pixelate 0") << "PixelateFilter" << QVariantMap{{"size", 0}};
    QTest::newRow("pixelate min") << "PixelateFilter" << QVariantMap{{"size", small}};
    QTest::newRow("pixelate max") << "PixelateFilter" << QVariantMap{{"size", big}};
    QTest::newRow("halftone 0") << "HalftoneFilter" << QVariantMap{{"size", 0}};
    QTest::newRow("halftone max") << "HalftoneFilter" << QVariantMap{{"size", big}};
    QTest::newRow("tile extremes") << "TileFilter" << QVariantMap{{"xOffset", small}, {"yOffset", big}};
    QTest::newRow("wave NaN") << "WaveFilter"
                              << QVariantMap{{"amplitude", nan}, {"frequency", nan}, {"variation", nan}};
    QTest::newRow("wave zero frequency") << "WaveFilter" << QVariantMap{{"frequency", 0.0f}, {"amplitude", inf}};
    QTest::newRow("wave negative") << "WaveFilter"
                                   << QVariantMap{{"frequency", -5.0f}, {"amplitude", -inf}, {"variation", 1e30f}};
    QTest::newRow("expand max") << "ExpandSelectionFilter" << QVariantMap{{"radius", big}};
    QTest::newRow("expand min") << "ExpandSelectionFilter" << QVariantMap{{"radius", small}};
    QTest::newRow("shadow NaN") << "DropShadowFilter"
                                << QVariantMap{{"radius", nan}, {"opacity", nan}, {"distance", nan}, {"angle", nan}};
    QTest::newRow("shadow inf") << "DropShadowFilter"
                                << QVariantMap{{"radius", inf}, {"opacity", inf}, {"distance", -inf}, {"angle", inf}};
    QTest::newRow("displace NaN") << "DisplaceFilter" << QVariantMap{{"amount", nan}, {"scale", nan}};
    QTest::newRow("displace zero scale") << "DisplaceFilter" << QVariantMap{{"amount", inf}, {"scale", 0.0f}};
    QTest::newRow("displace negative") << "FrostedGlassFilter" << QVariantMap{{"amount", -inf}, {"scale", -3.0f}};
    QTest::newRow("charcoal hostile") << "CharcoalFilter"
                                      << QVariantMap{{"lightness", inf}, {"softness", nan}, {"amount", 1e30f}};
    QTest::newRow("drops zero size") << "PaintSplatterFilter" << QVariantMap{{"size", 0.0f}, {"sizeVariation", nan}};
    QTest::newRow("drops negative") << "CirclesFilter"
                                    << QVariantMap{{"size", -inf}, {"sizeVariation", -5.0f}, {"rotVariation", inf}};
    QTest::newRow("chalk hostile") << "CharcoalChalkFilter"
                                   << QVariantMap{{"brightness", nan}, {"strokeDensity", -inf}, {"size", 1e30f}};
    QTest::newRow("brush strokes hostile") << "BrushStrokesFilter"
                                           << QVariantMap{{"size", nan}, {"rotVariation", inf}};
    QTest::newRow("shadow negative") << "DropShadowFilter"
                                     << QVariantMap{{"radius", -9.0f}, {"opacity", -2.0f}, {"distance", -50.0f}};
}

void TestEffectRuns::hostileParameters()
{
    QFETCH(QString, className);
    QFETCH(QVariantMap, params);
    Filter* f = newEffect(className.toLatin1().constData(), params);
    QVERIFY(f);
    // Stored as given.
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        const QVariant stored = f->property(it.key().toLatin1().constData());
        if (stored.typeId() == QMetaType::Float && std::isnan(it.value().toFloat()))
            QVERIFY(std::isnan(stored.toFloat()));
        else
            QCOMPARE(stored, it.value());
    }
    auto src = randomSurface(QRect(0, 0, 150, 120), 2, 1);
    // The filter's input rectangle is intersected with an 800 x 800 box around the 150 x 120
    // layer, so the run stays bounded whatever the parameters ask for. An empty intersection fails
    // the row.
    const QRect work = f->inputRect(src->rect()) & QRect(-300, -300, 800, 800);
    QVERIFY(!work.isEmpty());
    ImageSurface dst(work);
    // Both runs write into the same destination and no pixel is checked: the row passes once the
    // tiled run and the untiled run at step 3 return.
    runTiled(f, &dst, src.get(), StepRect(work));
    runUntiled(f, &dst, src.get(), StepRect(work, 3));
}

void TestEffectRuns::abortStops_data()
{
    threadsEqualOne_data();
}

void TestEffectRuns::abortStops()
{
    QFETCH(int, index);
    const Case c = effectCases()[index];
    Filter* f = newEffect(c.className, c.params);
    auto src = randomSurface(QRect(0, 0, 64, 64), 3, 1);
    ImageSurface dst(src->rect());
    // A marker value fills the destination, so any write by the aborted run shows up as a changed
    // pixel.
    dst.fill(0x01020304u);
    // The flag is set before the run starts, so the run begins already aborted. It is cleared
    // afterwards because it stays set on the filter object.
    f->aborted = true;
    runTiled(f, &dst, src.get(), StepRect(src->rect()));
    f->aborted = false;
    // No row was written.
    for (int i = 0; i < dst.pixelCount(); ++i)
        QCOMPARE(dst.constBits()[i], 0x01020304u);
}

void TestEffectRuns::outOfMemoryStopsTheRun_data()
{
    QTest::addColumn<QString>("className");
    QTest::newRow("min/max (expand selection)") << "ExpandSelectionFilter";
    QTest::newRow("paint splatter drops") << "PaintSplatterFilter";
    QTest::newRow("circles drops") << "CirclesFilter";
}

// A work item that cannot get its working memory stops the whole run (nothing is applied) and tells
// the user once, as every other kernel does; it never leaves a tile unwritten or drops missing as if
// the result were whole.
void TestEffectRuns::outOfMemoryStopsTheRun()
{
    QFETCH(QString, className);
    FakeMainWindow window;
    // The parameters come from the effectCases entry for the same class, so the filter does the
    // same work as in the other tests. A class missing from that list keeps its defaults.
    QVariantMap params;
    for (const Case& e : effectCases())
        if (className == QLatin1String(e.className)) params = e.params;
    Filter* f = newEffect(className.toLatin1().constData(), params);
    QVERIFY(f);
    auto src = randomSurface(QRect(0, 0, 300, 200), 5, 0);
    const QRect work(0, 0, 300, 200);
    ImageSurface out(work);
    // A 16-byte scratch limit makes the kernels' working allocations fail. The limit is reset to 0
    // right after the run, before any check that could return early; with 0 the second run below
    // succeeds.
    setKernelScratchLimit(16);
    runTiled(f, &out, src.get(), StepRect(work, 1));
    setKernelScratchLimit(0);
    // The run must end both aborted and cancelled rather than finishing with tiles missing.
    QVERIFY(f->aborted);
    QVERIFY(f->cancelled);
    // Pending events are delivered before the window's calls are counted, so a message posted
    // through the event queue is included; exactly one must be there.
    QCoreApplication::processEvents();
    QCOMPARE(window.calls.filter(QStringLiteral("showMessage Out Of Memory")).size(), 1);
    // With memory the same filter runs whole again.
    f->aborted = false;
    f->cancelled = false;
    ImageSurface again(work);
    runTiled(f, &again, src.get(), StepRect(work, 1));
    QVERIFY(!f->aborted);
}

QTEST_GUILESS_MAIN(TestEffectRuns)
#include "tst_effectruns.moc"
