/*
 * Qt Test cases for the paint-drop filters (splatter, circles, squares, charcoal and chalk) and
 * the two-layer brush strokes filter built from them. They check defaults, the bundled drop
 * textures, setter signals, cell size and reach, and the charcoal colour mapping. Output is
 * checked against a plain single-loop reference, against itself when cut into tiles or pieces, and
 * against pinned hashes. initTestCase creates the texture cache the filters load their drop images
 * from and fixes the seed source, so the seeds that setTarget draws repeat from run to run;
 * cleanupTestCase destroys the cache. Drops are placed per grid cell by a generator seeded from
 * the cell and the filter's seed.
 */
#include "effects/paintdrops/BrushStrokesFilter.h"
#include "effects/paintdrops/CharcoalChalkFilter.h"
#include "effects/paintdrops/CirclesFilter.h"
#include "effects/paintdrops/PaintSplatterFilter.h"
#include "effects/paintdrops/SquaresFilter.h"
#include "imaging/KissRandom.h"
#include "imaging/PaintDab.h"
#include "imaging/SeedSource.h"
#include "imaging/TextureCache.h"
#include "support/EffectTesting.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace EffectTesting;

namespace {

// Any class name not listed gets a base PaintDropFilter named "Round"; the "round" row relies on
// this by passing "PaintDropFilter".
std::unique_ptr<PaintDropFilter> makeDrops(const QString& className)
{
    if (className == QLatin1String("PaintSplatterFilter")) return std::make_unique<PaintSplatterFilter>();
    if (className == QLatin1String("CirclesFilter")) return std::make_unique<CirclesFilter>();
    if (className == QLatin1String("SquaresFilter")) return std::make_unique<SquaresFilter>();
    if (className == QLatin1String("CharcoalChalkFilter")) return std::make_unique<CharcoalChalkFilter>();
    return std::make_unique<PaintDropFilter>(QStringLiteral("Round"));
}

// The drops over the whole image the plain way: every cell of a generous range, sorted by key, each
// cell's drops stamped over the whole surface.
void paintDropsReference(const PaintDropFilter& f, const PaintDropFilter::State& st, ImageSurface* dst,
                         const ImageSurface* src)
{
    // The destination starts as a copy of the source or as the flat background, as the pass state
    // says.
    const QRect all = dst->rect();
    for (int y = all.top(); y <= all.bottom(); ++y)
        for (int x = all.left(); x <= all.right(); ++x)
            dst->setPixel(x, y, st.copySource ? src->pixel(x, y) : st.background);
    // The cell side is the size rounded up. The margin adds cells beyond each edge so that drops
    // from neighbouring cells, which can reach about twice the size, are still drawn: size 30
    // gives d 30 and a margin of 4 + 2 = 6 cells.
    const int d = int(std::ceil(st.size));
    const int margin = 4 + int(st.size * 2.0f / float(d));
    struct Cell
    {
        int cx, cy;
        qint32 key;
    };
    std::vector<Cell> cells;
    // The low edge uses floor because layers can start at negative coordinates: left -20 with d 18
    // gives cell -2, where integer division would give -1.
    for (int cy = int(std::floor(double(all.top()) / d)) - margin; cy <= all.bottom() / d + margin; ++cy)
        for (int cx = int(std::floor(double(all.left()) / d)) - margin; cx <= all.right() / d + margin; ++cx) {
            // Each cell's drawing key comes from a generator seeded only by the cell's
            // coordinates, so the order does not depend on the filter's seed.
            KissRandom r;
            r.seed(quint32(cy) * 1268723u + quint32(cx) * 59817u);
            cells.push_back({cx, cy, qint32(r.next())});
        }
    // Cells are drawn in key order, so overlapping drops stack the same way however the image is
    // split; the stable sort keeps scan order for equal keys.
    std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) { return a.key < b.key; });
    for (const Cell& c : cells) {
        KissRandom r;
        // The drop generator depends on the cell, the cell size and the filter seed, so the same
        // seed gives the same drops and a new seed moves them.
        r.seed((quint32(c.cx) * 181u + quint32(c.cy) * 213773u) * quint32(d) + quint32(st.seed));
        for (int k = 0; k < st.dropsPerCell; ++k) {
            // Each drop lies inside its own cell, at the cell's corner plus a random fraction of
            // the cell side.
            const int x = c.cx * d + int(double(r.next()) * (d * 2.3283064359965952e-10));
            const int y = c.cy * d + int(double(r.next()) * (d * 2.3283064359965952e-10));
            // The colour is taken from the source at the drop's position through the filter's own
            // sampling. A fully transparent sample skips the drop before its size and angle are
            // drawn, and the reference keeps this same order of draws.
            const quint32 colour = f.sampleSource(src, x, y, st);
            if ((colour >> 24) == 0) continue;
            PaintDab dab;
            dab.image = st.dropTexture;
            dab.texture = st.paperTexture;
            dab.x = float(x);
            dab.y = float(y);
            // The size is the base size scaled around 1.2 by a random factor weighted by
            // sizeVariation. Likewise the angle is rotVariation times pi times a random factor, so
            // squares, with rotVariation 0, always get angle 0.
            dab.size =
                st.size * float(1.2 + (double(r.next()) * 4.6566128719931904e-10 - 1.0) * 0.8 * st.sizeVariation);
            dab.colour = QColor::fromRgba(colour);
            dab.angle = float(st.rotVariation * M_PI * (double(r.next()) * 4.6566128719931904e-10 - 1.0));
            // A textured dab when the state has a drop image, a round one otherwise, each stamped
            // over the whole surface with no tile clipping.
            if (dab.image)
                stampImageDab(dst, dab, StepRect(all), nullptr);
            else
                stampRoundDab(dst, dab, StepRect(all), nullptr);
        }
    }
}

} // namespace

class TestPaintDrops : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void members_data();
    void members();
    void dropImagesAreOurs_data();
    void dropImagesAreOurs();
    void brushStrokesMembers();
    void setters();
    void cellsAndReach_data();
    void cellsAndReach();
    void chalkColour_data();
    void chalkColour();

    void matchesPlainLoop_data();
    void matchesPlainLoop();
    void seedReproducesAndTargetRedraws();
    void transparentSourceKeepsBackground_data();
    void transparentSourceKeepsBackground();
    void brushStrokesComposite();
    void pixelsPinned_data();
    void pixelsPinned();
};

void TestPaintDrops::initTestCase()
{
    TextureCache::create();
    setSeedSourceSeed(424242);
}

void TestPaintDrops::cleanupTestCase()
{
    TextureCache::destroy();
}

void TestPaintDrops::members_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("controls");
    QTest::addColumn<float>("rotVariation");
    QTest::addColumn<int>("dropsPerCell");
    QTest::addColumn<bool>("copySource");
    QTest::addColumn<QColor>("background");
    const QString drops = QStringLiteral("FilterDialogs/PaintDropControls.qml");
    const QColor clear(0, 0, 0, 0);
    // Splatter, circles and squares share one controls file and copy the source, and only squares
    // has no rotation. Charcoal and chalk draws 8 drops per cell over an opaque tan background
    // instead of a copy.
    QTest::newRow("splatter") << "PaintSplatterFilter" << "Paint Splatter" << drops << 1.0f << 4 << true << clear;
    QTest::newRow("circles") << "CirclesFilter" << "Circles" << drops << 1.0f << 4 << true << clear;
    QTest::newRow("squares") << "SquaresFilter" << "Squares" << drops << 0.0f << 4 << true << clear;
    QTest::newRow("charcoal and chalk") << "CharcoalChalkFilter" << "Charcoal and Chalk"
                                        << "FilterDialogs/CharcoalChalkControls.qml" << 1.0f << 8 << false
                                        << QColor(165, 145, 107, 255);
}

void TestPaintDrops::members()
{
    QFETCH(QString, className);
    QFETCH(QString, name);
    QFETCH(QString, controls);
    QFETCH(float, rotVariation);
    QFETCH(int, dropsPerCell);
    QFETCH(bool, copySource);
    QFETCH(QColor, background);
    auto f = makeDrops(className);
    QCOMPARE(QString::fromLatin1(f->metaObject()->className()), className);
    QCOMPARE(f->name(), name);
    QCOMPARE(f->controls(), controls);
    QCOMPARE(f->size(), 30.0f);
    QCOMPARE(f->sizeVariation(), 1.0f);
    QCOMPARE(f->rotVariation(), rotVariation);
    QCOMPARE(f->dropsPerCell(), dropsPerCell);
    QCOMPARE(f->copySource(), copySource);
    QCOMPARE(f->bgCol(), background);
    QCOMPARE(f->seed(), 263871);
    QVERIFY(f->dropTexture());
    QCOMPARE(f->dropTexture()->size(), QSize(256, 256));
    // Only the charcoal row passes this cast, and it also checks that row's paper texture and
    // extra defaults.
    if (auto* chalk = qobject_cast<CharcoalChalkFilter*>(f.get())) {
        QVERIFY(chalk->paperTexture());
        QCOMPARE(chalk->brightness(), 0.5f);
        QCOMPARE(chalk->strokeDensity(), 0.7f);
    }
}

void TestPaintDrops::dropImagesAreOurs_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("size");
    // Every drop image is a 256 x 256 resource; the rough paper is 512 x 512.
    for (const char* f : {"PaintDrop.png", "PaintDropCircle.png", "PaintDropSquare.png", "CharcoalStroke.png",
                          "StrokeBroad.png", "StrokeDetail.png"})
        QTest::newRow(f) << QStringLiteral(":/Textures/Images/Filters/") + QLatin1String(f) << 256;
    QTest::newRow("rough paper") << ":/Textures/Images/Patterns/RoughPaper.png" << 512;
}

void TestPaintDrops::dropImagesAreOurs()
{
    QFETCH(QString, file);
    QFETCH(int, size);
    const QImage image(file);
    QCOMPARE(image.size(), QSize(size, size));
    // Drop images must be grey or 1-bit.
    QVERIFY(image.isGrayscale() || image.depth() == 1);
    int dark = 0, light = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int v = qGray(image.pixel(x, y));
            dark += v < 100;
            light += v > 200;
        }
    // A dark shape on white (or for the paper, a spread of tones).
    QVERIFY(dark > 0 || file.contains(QLatin1String("Paper")));
    QVERIFY(light > 0);
    // The square drop is stored at 1 bit per pixel.
    if (file.contains(QLatin1String("Square"))) QCOMPARE(image.depth(), 1);
}

void TestPaintDrops::brushStrokesMembers()
{
    BrushStrokesFilter f;
    QCOMPARE(QString::fromLatin1(f.metaObject()->className()), QStringLiteral("BrushStrokesFilter"));
    QCOMPARE(f.name(), QStringLiteral("Brush Strokes"));
    QCOMPARE(f.controls(), QStringLiteral("FilterDialogs/BrushStrokeControls.qml"));
    QCOMPARE(f.passCount(0), 2);
    QCOMPARE(f.size(), 80.0f);
    QCOMPARE(f.rotVariation(), 0.5f);
    // The broad layer is twice the filter's size and the detail layer equals it; setSize(30) below
    // gives 60 and 30.
    QCOMPARE(f.broadStrokes.size(), 160.0f);
    QCOMPARE(f.detailStrokes.size(), 80.0f);
    QCOMPARE(f.broadStrokes.rotVariation(), 1.0f);
    QCOMPARE(f.detailStrokes.rotVariation(), 0.5f);
    QVERIFY(f.broadStrokes.copySource());
    QVERIFY(!f.detailStrokes.copySource());
    QVERIFY(f.broadStrokes.dropTexture() && f.detailStrokes.dropTexture());
    QSignalSpy size(&f, &BrushStrokesFilter::sizeChanged);
    QSignalSpy params(&f, &Filter::parameterChanged);
    f.setSize(30.0f);
    QCOMPARE(f.broadStrokes.size(), 60.0f);
    QCOMPARE(f.detailStrokes.size(), 30.0f);
    // The rotation setting reaches only the detail layer; the broad layer stays at 1.
    f.setRotVariation(0.2f);
    QCOMPARE(f.broadStrokes.rotVariation(), 1.0f);
    QCOMPARE(f.detailStrokes.rotVariation(), 0.2f);
    QCOMPARE(size.count(), 1);
    // sizeChanged fires once, and parameterChanged once for each of the two setters.
    QCOMPARE(params.count(), 2);
    // The union of both layers' reach.
    QCOMPARE(f.inputRect(QRect(0, 0, 10, 10)), QRect(0, 0, 10, 10).adjusted(-120, -120, 120, 120));
    // A target change draws a new seed for each layer.
    ImageSurface target(QRect(0, 0, 8, 8));
    const int broad = f.broadStrokes.seed(), detail = f.detailStrokes.seed();
    // Setting a target draws a fresh, non-negative seed for each layer from the seed source.
    f.setTarget(nullptr, &target);
    QVERIFY(f.broadStrokes.seed() != broad);
    QVERIFY(f.detailStrokes.seed() != detail);
    QVERIFY(f.broadStrokes.seed() >= 0 && f.detailStrokes.seed() >= 0);
}

void TestPaintDrops::setters()
{
    CharcoalChalkFilter f;
    // Fresh spies for each property. 1234.5 is read back unclamped, and the repeated identical set
    // adds no signal.
    for (const char* property : {"size", "sizeVariation", "rotVariation", "strokeDensity", "brightness"}) {
        const QByteArray signal = QByteArray("2") + property + "Changed()";
        QSignalSpy own(&f, signal.constData());
        QSignalSpy params(&f, &Filter::parameterChanged);
        f.setProperty(property, 1234.5f);
        QCOMPARE(f.property(property).toFloat(), 1234.5f);
        f.setProperty(property, 1234.5f);
        QCOMPARE(own.count(), 1);
        QCOMPARE(params.count(), 1);
    }
    QSignalSpy bg(&f, &PaintDropFilter::bgColChanged);
    f.setBgCol(Qt::red);
    f.setBgCol(Qt::red);
    QCOMPARE(bg.count(), 1);
}

void TestPaintDrops::cellsAndReach_data()
{
    QTest::addColumn<float>("size");
    QTest::addColumn<float>("sizeVariation");
    QTest::addColumn<int>("cell");
    QTest::addColumn<int>("grow");
    // The cell is the size rounded up (10.5 gives 11), with 0 treated as 1, NaN as the default 30
    // and huge sizes clamped to 1000. The growth rows agree with size times (1 + variation),
    // truncated: 10.5 gives 10 and 30 gives 60.
    QTest::newRow("30, variation 1") << 30.0f << 1.0f << 30 << 60;
    QTest::newRow("10.5") << 10.5f << 0.0f << 11 << 10;
    QTest::newRow("0 acts as 1") << 0.0f << 0.5f << 1 << 1;
    QTest::newRow("NaN is default") << std::numeric_limits<float>::quiet_NaN() << 1.0f << 30 << 60;
    QTest::newRow("huge clamps") << 1e30f << 1e30f << 1000 << 2000;
}

void TestPaintDrops::cellsAndReach()
{
    QFETCH(float, size);
    QFETCH(float, sizeVariation);
    QFETCH(int, cell);
    QFETCH(int, grow);
    QCOMPARE(PaintDropFilter::cellSize(size), cell);
    PaintSplatterFilter f;
    f.setSize(size);
    f.setSizeVariation(sizeVariation);
    QCOMPARE(f.inputRect(QRect(0, 0, 5, 5)), QRect(0, 0, 5, 5).adjusted(-grow, -grow, grow, grow));
}

void TestPaintDrops::chalkColour_data()
{
    QTest::addColumn<int>("luma");
    QTest::addColumn<float>("brightness");
    QTest::addColumn<float>("density");
    QTest::addColumn<quint32>("colour");
    // brightness 0.5, density 0.7: d 127, e 88, c 165.
    QTest::newRow("black charcoal") << 0 << 0.5f << 0.7f << 0xff0c0c0du;
    // Charcoal alpha falls linearly from 255 at luma 0 to 0 at e: luma 44 is halfway to 88, giving
    // 0x7f. Luma between e and c gives a fully transparent result.
    QTest::newRow("charcoal fades") << 44 << 0.5f << 0.7f << 0x7f0c0c0du;
    QTest::newRow("88 last charcoal") << 88 << 0.5f << 0.7f << 0x000c0c0du;
    QTest::newRow("89 paper") << 89 << 0.5f << 0.7f << 0u;
    QTest::newRow("164 paper") << 164 << 0.5f << 0.7f << 0u;
    // Chalk alpha rises from 0 at c to 255 at white, in a fixed light colour.
    QTest::newRow("165 first chalk") << 165 << 0.5f << 0.7f << 0x00e6e7e9u;
    QTest::newRow("white chalk") << 255 << 0.5f << 0.7f << 0xffe6e7e9u;
    // Brightness 1 and density 0 move e and c to their limits, yet pure black still gives full
    // charcoal and pure white full chalk.
    QTest::newRow("e 0 with black") << 0 << 1.0f << 0.7f << 0xff0c0c0du;
    QTest::newRow("c 255 with white") << 255 << 0.5f << 0.0f << 0xffe6e7e9u;
}

void TestPaintDrops::chalkColour()
{
    QFETCH(int, luma);
    QFETCH(float, brightness);
    QFETCH(float, density);
    QFETCH(quint32, colour);
    const quint32 grey = 0xff000000u | quint32(luma) * 0x010101u;
    QCOMPARE(CharcoalChalkFilter::chalkColour(grey, brightness, density), colour);
    // A source pixel with zero alpha maps to 0 whatever its grey.
    QCOMPARE(CharcoalChalkFilter::chalkColour(grey & 0x00ffffffu, brightness, density), 0u);
}

void TestPaintDrops::matchesPlainLoop_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<float>("size");
    QTest::addColumn<QRect>("source");
    // The rows cover the base round filter and a layer whose left edge is negative.
    QTest::newRow("round") << "PaintDropFilter" << 12.0f << QRect(0, 0, 90, 70);
    QTest::newRow("splatter") << "PaintSplatterFilter" << 30.0f << QRect(0, 0, 120, 90);
    QTest::newRow("squares offset layer") << "SquaresFilter" << 17.5f << QRect(-20, 13, 100, 80);
    QTest::newRow("charcoal and chalk") << "CharcoalChalkFilter" << 20.0f << QRect(0, 0, 110, 70);
}

void TestPaintDrops::matchesPlainLoop()
{
    QFETCH(QString, className);
    QFETCH(float, size);
    QFETCH(QRect, source);
    auto f = makeDrops(className);
    f->setSize(size);
    // A fixed seed, so the tiled run, the reference and the pieces all place the same drops.
    f->setSeed(987654);
    auto src = randomSurface(source, 44, 1);
    ImageSurface dst(source), expected(source);
    // Tiles small enough that drops cross their borders.
    ImageSurface scratch(source);
    runTiled(f.get(), &dst, src.get(), StepRect(source));
    // The pass-0 state is cast to the drop filter's state and shared by the reference and every
    // piece below.
    auto state = std::static_pointer_cast<const PaintDropFilter::State>(f->beginPass(0));
    paintDropsReference(*f, *state, &expected, src.get());
    QString where;
    QVERIFY2(sameRegion(&dst, &expected, source, 1, &where), qPrintable(where));
    // And in pieces of 37 x 29 pixels, each its own work item.
    ImageSurface pieces(source);
    // Edge pieces are clipped to the source. Every piece gets its own work item over the shared
    // state, so drops that cross piece borders must come out the same in each piece.
    for (int y = source.top(); y <= source.bottom(); y += 29)
        for (int x = source.left(); x <= source.right(); x += 37) {
            const QRect piece = QRect(x, y, 37, 29) & source;
            FilterProcess item(nullptr, f.get(), src.get(), src.get(), &pieces, StepRect(piece), 1, 0, source);
            item.passState = state;
            f->runTile(&pieces, src.get(), &item);
        }
    QVERIFY2(sameRegion(&pieces, &expected, source, 1, &where), qPrintable(where));
}

void TestPaintDrops::seedReproducesAndTargetRedraws()
{
    PaintSplatterFilter f;
    auto src = randomSurface(QRect(0, 0, 80, 60), 5, 0);
    ImageSurface a(src->rect()), b(src->rect());
    ImageSurface target(src->rect());
    // setTarget draws the seed; two runs with it must match exactly.
    f.setTarget(nullptr, &target);
    const int first = f.seed();
    runTiled(&f, &a, src.get(), StepRect(src->rect()));
    runTiled(&f, &b, src.get(), StepRect(src->rect()));
    QString where;
    QVERIFY2(sameRegion(&a, &b, src->rect(), 1, &where), qPrintable(where));
    f.setTarget(nullptr, &target);
    QVERIFY(f.seed() != first);
    runTiled(&f, &b, src.get(), StepRect(src->rect()));
    // After a second setTarget the seed has changed, and so has the output.
    QVERIFY(!sameRegion(&a, &b, src->rect(), 1, &where));
    // A fixed seed source repeats the seeds.
    setSeedSourceSeed(77);
    f.setTarget(nullptr, &target);
    const int again = f.seed();
    setSeedSourceSeed(77);
    f.setTarget(nullptr, &target);
    QCOMPARE(f.seed(), again);
}

void TestPaintDrops::transparentSourceKeepsBackground_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<quint32>("background");
    QTest::newRow("splatter copies") << "PaintSplatterFilter" << 0u;
    QTest::newRow("charcoal and chalk paper") << "CharcoalChalkFilter" << 0xffa5916bu;
}

// With a fully transparent source every sample is skipped, so no drops are drawn. The result is
// the plain copy (0) or the opaque background, which is the members row's 165, 145, 107 written as
// ARGB.
void TestPaintDrops::transparentSourceKeepsBackground()
{
    QFETCH(QString, className);
    QFETCH(quint32, background);
    auto f = makeDrops(className);
    auto src = filledSurface(QRect(0, 0, 70, 50), 0);
    ImageSurface dst(src->rect());
    runTiled(f.get(), &dst, src.get(), StepRect(src->rect()));
    for (int i = 0; i < dst.pixelCount(); ++i)
        QCOMPARE(dst.constBits()[i], background);
}

void TestPaintDrops::brushStrokesComposite()
{
    // Pass 1 composites detail strokes drawn from the original layer over pass 0's broad strokes; with
    // one colour everywhere the result is that colour wherever a stroke or the copy lies.
    BrushStrokesFilter f;
    f.setSize(20.0f);
    auto src = filledSurface(QRect(0, 0, 90, 60), 0xff336699u);
    ImageSurface dst(src->rect());
    runTiled(&f, &dst, src.get(), StepRect(src->rect()));
    for (int i = 0; i < dst.pixelCount(); ++i)
        QCOMPARE(dst.constBits()[i], 0xff336699u);
    // A random layer: tiled equals one item.
    auto noisy = randomSurface(QRect(0, 0, 100, 80), 6, 1);
    ImageSurface tiled(noisy->rect()), whole(noisy->rect());
    runTiled(&f, &tiled, noisy.get(), StepRect(noisy->rect()));
    runUntiled(&f, &whole, noisy.get(), StepRect(noisy->rect()));
    QString where;
    QVERIFY2(sameRegion(&tiled, &whole, noisy->rect(), 1, &where), qPrintable(where));
}

// The output of the stamped filters pinned to the bits today's kernels give (the hashes were taken from
// the code as it stood before its drop stamping was made faster): whole runs on the worker pool at steps
// 1, 2 and 4 of the preview, over a layer offset from the canvas origin, over regions cut at the layer's
// edges and over an inner rectangle as a selection's bounds give it, at the defaults and at extreme
// parameters. The whole destination is hashed, so writes outside the region count too; one thread and
// one work item must give the same bits as the pool.
void TestPaintDrops::pixelsPinned_data()
{
    // An odd-sized photo layer and a layer offset to a negative left edge. Each row gives name,
    // class, parameters, layer, alpha mode, region, step and hash, in the order currentPinnedRun
    // unpacks below.
    const QRect photo(0, 0, 151, 109), offset(-9, 5, 133, 97);
    const QVariantMap none;
    // Parameter sets: small fixes the size with no variation, large maximises both variations, and
    // dark, bright and sparse vary the chalk settings, with sparse using stroke density 0.
    const QVariantMap small{{"size", 10.0f}, {"sizeVariation", 0.0f}, {"rotVariation", 0.0f}};
    const QVariantMap large{{"size", 70.0f}, {"sizeVariation", 1.0f}, {"rotVariation", 1.0f}};
    const QVariantMap dark{{"brightness", 0.0f}, {"strokeDensity", 1.0f}, {"size", 17.5f}};
    const QVariantMap bright{{"brightness", 1.0f}, {"strokeDensity", 0.3f}, {"size", 23.0f}};
    const QVariantMap sparse{{"brightness", 0.5f}, {"strokeDensity", 0.0f}};
    const PinnedRun rows[] = {
        {"circles, step 1", "CirclesFilter", none, photo, 2, photo, 1, 0x17593ccb886554c6ull},
        {"circles, step 2", "CirclesFilter", none, photo, 2, photo, 2, 0x225adf3707d0ea45ull},
        {"circles, step 4", "CirclesFilter", none, photo, 2, photo, 4, 0x2ba62482aa2e0e82ull},
        {"circles, small, offset layer, any alpha", "CirclesFilter", small, offset, 1, offset, 1, 0x764d12a757e9952full},
        {"circles, small, offset layer, step 2", "CirclesFilter", small, offset, 1, offset, 2, 0xfaa9fcd398bafcd2ull},
        {"circles, large, cut at the edges, step 2", "CirclesFilter", large, photo, 2, QRect(-30, 40, 120, 200), 2, 0xbebc5fd3c6f3e601ull},
        {"circles, selection, step 1", "CirclesFilter", none, photo, 0, QRect(23, 17, 61, 45), 1, 0x7abde9369bf1a5d5ull},
        {"circles, selection, step 2", "CirclesFilter", none, photo, 0, QRect(23, 17, 61, 45), 2, 0x88eba47be70482f8ull},
        {"circles, selection, step 4", "CirclesFilter", large, photo, 0, QRect(21, 13, 63, 47), 4, 0x5a437fc06779fb31ull},
        {"chalk, step 1", "CharcoalChalkFilter", none, photo, 2, photo, 1, 0x5f060a5b76255bd3ull},
        {"chalk, step 2", "CharcoalChalkFilter", none, photo, 2, photo, 2, 0x1dedb7a77b6222b5ull},
        {"chalk, step 4", "CharcoalChalkFilter", none, photo, 2, photo, 4, 0x818738055b0fbccaull},
        {"chalk, dark, offset layer", "CharcoalChalkFilter", dark, offset, 1, offset, 1, 0x3ac87a7dfdb3b81bull},
        {"chalk, dark, offset layer, step 2", "CharcoalChalkFilter", dark, offset, 1, offset, 2, 0x508f70928adff074ull},
        {"chalk, bright, cut at the edges, step 2", "CharcoalChalkFilter", bright, photo, 2, QRect(50, -20, 300, 77),
         2, 0x7cd0c6d426035090ull},
        {"chalk, no strokes", "CharcoalChalkFilter", sparse, photo, 2, photo, 2, 0x3bb202904cd39b2eull},
        {"chalk, large, selection, step 1", "CharcoalChalkFilter", large, photo, 0, QRect(23, 17, 61, 45), 1, 0xc9cf510b36c14a9full},
        {"chalk, selection, step 2", "CharcoalChalkFilter", none, photo, 0, QRect(23, 17, 61, 45), 2, 0xa7be1a45f53ec765ull},
        {"chalk, selection, step 4", "CharcoalChalkFilter", none, photo, 0, QRect(21, 13, 63, 47), 4, 0x9c28a42af552f031ull},
        // Regions smaller than a drop's reach: every drop of the cells around is drawn for a few pixels.
        {"circles, small region", "CirclesFilter", none, photo, 2, QRect(37, 29, 9, 7), 1, 0x97520de6f7b5d601ull},
        {"circles, small region, step 2", "CirclesFilter", large, offset, 1, QRect(-9, 5, 10, 8), 2, 0x42e1d9353ffe6cc0ull},
        {"chalk, small region", "CharcoalChalkFilter", none, photo, 2, QRect(37, 29, 9, 7), 1, 0x6292a68c660d109bull},
        {"chalk, small region, step 2", "CharcoalChalkFilter", dark, photo, 2, QRect(74, 58, 6, 10), 2, 0x0e98559ad4865812ull},
    };
    addPinnedRuns(rows);
}

void TestPaintDrops::pixelsPinned()
{
    // The row's fields arrive in the order of the table above.
    const auto [className, parameters, layer, alphaMode, region, step, hash] = currentPinnedRun();
    auto f = makeDrops(className);
    // Every listed parameter must exist as a property and accept the value.
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        QVERIFY(f->setProperty(qPrintable(it.key()), it.value()));
    // A fixed seed, so the hashed output does not depend on the seed source.
    f->setSeed(31337);
    auto src = randomSurface(layer, 71, alphaMode);
    // An empty string means the run matched the pinned hash; otherwise it holds the failure
    // message.
    const QString mismatch = pinnedRunMismatch(f.get(), src.get(), StepRect(region, step), hash);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

QTEST_GUILESS_MAIN(TestPaintDrops)
#include "tst_paintdrops.moc"
