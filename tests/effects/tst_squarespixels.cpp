// Squares and Paint Splatter pinned to their pixels over the stepped previews: fixed seeds on fixed
// layers, the whole destination hashed against the hashes recorded from the kernels as they stood before
// their drop stamping was made faster (the reference is that earlier output, not a formula: any change
// of a drop's place, size, tip sample or "over" shows here). Steps 1, 2 and 4, layers offset from the
// canvas origin with odd sizes, regions cut at the layer's edges, an inner rectangle as a selection's
// bounds give it, opaque, partly transparent and smooth layers, and parameter extremes; the run on all
// threads, on one thread and as one work item give the same bits.
#include "effects/paintdrops/PaintSplatterFilter.h"
#include "effects/paintdrops/SquaresFilter.h"
#include "imaging/TextureCache.h"
#include "support/EffectTesting.h"

#include <QTest>

#include <memory>

using namespace EffectTesting;

class TestSquaresPixels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { TextureCache::create(); }
    void cleanupTestCase() { TextureCache::destroy(); }
    void pixelsPinned_data();
    void pixelsPinned();
};

void TestSquaresPixels::pixelsPinned_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QVariantMap>("parameters");
    QTest::addColumn<QRect>("layer");
    QTest::addColumn<int>("alphaMode");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<int>("step");
    QTest::addColumn<quint64>("hash");

    struct Row
    {
        const char* name;
        const char* className;
        QVariantMap parameters;
        QRect layer;
        int alphaMode; // 0 opaque noise, 1 noise with any alpha, 2 smooth opaque
        QRect region;
        quint64 hash[3]; // steps 1, 2, 4
    };
    const QRect photo(0, 0, 151, 109), offset(-9, 5, 133, 97), selection(23, 17, 61, 45);
    const QVariantMap none;
    const QVariantMap small{{"size", 10.0f}, {"sizeVariation", 0.0f}};
    const QVariantMap large{{"size", 70.0f}, {"sizeVariation", 1.0f}, {"rotVariation", 1.0f}};
    const QVariantMap turned{{"size", 23.5f}, {"sizeVariation", 0.5f}, {"rotVariation", 0.3f}};
    const QVariantMap tiny{{"size", 1.0f}, {"sizeVariation", 1.0f}};
    const QVariantMap huge{{"size", 100.0f}, {"sizeVariation", 0.0f}};
    const Row rows[] = {
        {"squares",
         "SquaresFilter",
         none,
         photo,
         2,
         photo,
         {0xaa93734b14101d42ull, 0x6c0616aabae2cc9dull, 0x09f59e4c5e48a31eull}},
        {"squares, noise",
         "SquaresFilter",
         none,
         photo,
         0,
         photo,
         {0x71ba4511e311c1a0ull, 0x3a9fa417ff69ae52ull, 0x604ad4e09b85116aull}},
        {"squares, any alpha, offset layer",
         "SquaresFilter",
         none,
         offset,
         1,
         offset,
         {0x1ddfbb6e53990e55ull, 0x2e891b977113a5d9ull, 0x96904243d3337848ull}},
        {"squares, small, offset layer",
         "SquaresFilter",
         small,
         offset,
         2,
         offset,
         {0xc9153ebc33ff314aull, 0x2712ef6c398be63dull, 0x7e0abb1295a16180ull}},
        {"squares, large, cut at the edges",
         "SquaresFilter",
         large,
         photo,
         2,
         QRect(-30, 40, 120, 200),
         {0xcc49bfb520762c7cull, 0x528851fb028ed795ull, 0x276fec5e7319820aull}},
        {"squares, turned, any alpha",
         "SquaresFilter",
         turned,
         photo,
         1,
         photo,
         {0x3cb0cd7a46782ab9ull, 0xa6548aa1ed5dfb30ull, 0xdaf1c14d29620300ull}},
        {"squares, selection",
         "SquaresFilter",
         none,
         photo,
         2,
         selection,
         {0x0d4dc6f65248e88aull, 0x80eea1706fc250fdull, 0x847f489c60ad2618ull}},
        {"squares, turned, selection",
         "SquaresFilter",
         turned,
         offset,
         0,
         QRect(-2, 11, 47, 39),
         {0xfd9a5b6cb85ebb54ull, 0x5ff8073ddbbe2003ull, 0xa17b8d54e3e273d7ull}},
        {"squares, size 1",
         "SquaresFilter",
         tiny,
         QRect(3, -4, 37, 29),
         0,
         QRect(3, -4, 37, 29),
         {0x1e4091187df80907ull, 0xa14ec962af84f563ull, 0x8ae0b84b20eee7ceull}},
        {"squares, 100, small region",
         "SquaresFilter",
         huge,
         photo,
         2,
         QRect(37, 29, 9, 7),
         {0xc55888fd63607a95ull, 0x88d0d2f1b2a092a2ull, 0x89f0ea2ef6e1cdf5ull}},
        {"splatter, selection",
         "PaintSplatterFilter",
         none,
         photo,
         2,
         selection,
         {0x2e4794d029384752ull, 0x047ee105debe3b9full, 0x70379daa8875de4full}},
        {"splatter, large, any alpha, cut",
         "PaintSplatterFilter",
         large,
         offset,
         1,
         QRect(50, -20, 300, 77),
         {0xf6433791d109cac1ull, 0x2df4e24f9e67249dull, 0xa4f479b4c486eb23ull}},
    };
    const int steps[] = {1, 2, 4};
    for (const Row& r : rows)
        for (int k = 0; k < 3; ++k)
            QTest::addRow("%s, step %d", r.name, steps[k])
                << QString::fromLatin1(r.className) << r.parameters << r.layer << r.alphaMode << r.region
                << steps[k] << r.hash[k];
}

void TestSquaresPixels::pixelsPinned()
{
    QFETCH(QString, className);
    QFETCH(QVariantMap, parameters);
    QFETCH(QRect, layer);
    QFETCH(int, alphaMode);
    QFETCH(QRect, region);
    QFETCH(int, step);
    QFETCH(quint64, hash);
    std::unique_ptr<PaintDropFilter> f;
    if (className == QLatin1String("SquaresFilter"))
        f = std::make_unique<SquaresFilter>();
    else
        f = std::make_unique<PaintSplatterFilter>();
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        QVERIFY(f->setProperty(qPrintable(it.key()), it.value()));
    f->setSeed(90210);
    auto src = randomSurface(layer, 53, alphaMode);
    const QString mismatch = pinnedRunMismatch(f.get(), src.get(), StepRect(region, step), hash);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

QTEST_GUILESS_MAIN(TestSquaresPixels)
#include "tst_squarespixels.moc"
