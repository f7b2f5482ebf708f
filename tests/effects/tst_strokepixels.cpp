// Brush Strokes and Paint Splatter pinned to their pixels: the outputs of fixed seeds on fixed layers,
// hashed, against the hashes recorded from the kernels as they stood before their speed work (the
// reference is that earlier output, not a formula: any change of a drop's place, size, angle, tip
// sample or "over" shows here). Odd layer sizes with origins off zero, work regions cut at the layer's
// edges, steps 1, 2 and 4, parameter extremes; the run on all threads, on one thread and as one work item
// give the same bits. The live preview through the project's compositor, with and without a selection,
// is pinned the same way at a half and a quarter view.
#include "document/Project.h"
#include "document/Selection.h"
#include "document/layers/BitmapLayer.h"
#include "effects/paintdrops/BrushStrokesFilter.h"
#include "effects/paintdrops/PaintSplatterFilter.h"
#include "imaging/ColourTables.h"
#include "imaging/TextureCache.h"
#include "support/EffectTesting.h"

#include <QTest>

#include <memory>

using namespace EffectTesting;

namespace {

// Pins Brush Strokes and Paint Splatter to recorded 64-bit hashes, both run straight through the
// kernel and seen through a project's live preview. The kernel test builds a filter with fixed
// seeds and renders the same step region three ways: tiled, on one thread and untiled. It requires
// the three results to match, then hashes only the threaded run's sample pixels. The preview test
// builds a small project, composites it once, activates the filter with reseeded strokes and
// composites again. It then copies the view's downscaled pyramid level under the display lock and
// hashes every pixel of that copy. Both hashes use the FNV-1a 64-bit offset basis and prime, so
// any change of pixel value or order changes the result.
quint64 hashOf(const ImageSurface* s, const StepRect& region)
{
    quint64 h = 1469598103934665603ull;
    const int step = region.effectiveStep();
    // The region is clipped to the surface and aligned to the step grid, so pixels lying between
    // samples never enter the hash.
    const QRect al = StepRect::alignToStep(region.rect & s->rect(), step);
    // Rows outer and columns inner: the hash depends on order, so this scan order is part of every
    // recorded value. At step 4 it reads every fourth column of every fourth row.
    for (int y = al.top(); y <= al.bottom(); y += step)
        for (int x = al.left(); x <= al.right(); x += step) {
            h ^= s->pixel(x, y);
            h *= 1099511628211ull;
        }
    return h;
}

// Unlike the region hash above, this takes every entry of the buffer in order, with no stepping or
// clipping.
quint64 hashOf(const std::vector<quint32>& v)
{
    quint64 h = 1469598103934665603ull;
    for (quint32 p : v) {
        h ^= p;
        h *= 1099511628211ull;
    }
    return h;
}

struct Params
{
    float size;
    float variation; // splatter: size variation; brush strokes: rotation variation
    float rotVariation;
};

// Seeds are set after construction so every run draws the same drops. Brush Strokes gets separate
// seeds for its broad and detail passes and reads only size and rotVariation from p. Paint
// Splatter reads all three fields of p.
std::unique_ptr<AreaFilter> makeFilter(const QString& name, const Params& p)
{
    if (name == QLatin1String("BrushStrokesFilter")) {
        auto f = std::make_unique<BrushStrokesFilter>();
        f->setSize(p.size);
        f->setRotVariation(p.rotVariation);
        f->broadStrokes.setSeed(91173);
        f->detailStrokes.setSeed(-4401);
        return f;
    }
    auto f = std::make_unique<PaintSplatterFilter>();
    f->setSize(p.size);
    f->setSizeVariation(p.variation);
    f->setRotVariation(p.rotVariation);
    f->setSeed(5521);
    return f;
}

QString hexHash(quint64 h)
{
    // The value is zero-padded to 16 hex digits, so a got/expected pair in a failure message lines
    // up digit for digit.
    return QStringLiteral("0x%1").arg(h, 16, 16, QLatin1Char('0'));
}

} // namespace

class TestStrokePixels : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void kernelKeepsItsPixels_data();
    void kernelKeepsItsPixels();
    void previewKeepsItsPixels_data();
    void previewKeepsItsPixels();
};

void TestStrokePixels::initTestCase()
{
    initColourTables();
    TextureCache::create();
}

void TestStrokePixels::cleanupTestCase()
{
    TextureCache::destroy();
}

void TestStrokePixels::kernelKeepsItsPixels_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<float>("size");
    QTest::addColumn<float>("variation");
    QTest::addColumn<float>("rotVariation");
    QTest::addColumn<QRect>("layer");
    QTest::addColumn<QRect>("work");
    QTest::addColumn<int>("alphaMode");
    QTest::addColumn<int>("step");
    QTest::addColumn<quint64>("expected");
    struct Row
    {
        const char* name;
        const char* filter;
        Params params;
        QRect layer, work;
        int alphaMode;
        // expected[k] belongs to steps[k] below, so the order 1, 2, 4 must stay in step with that
        // array.
        quint64 expected[3]; // steps 1, 2, 4
    };
    const QRect odd(-17, 9, 151, 113);
    const Row rows[] = {
        {"strokes defaults",
         "BrushStrokesFilter",
         {80.0f, 0.0f, 0.5f},
         odd,
         odd,
         0,
         {0xa2baa5c49e557e91ull, 0x9a595ae9b3c23f63ull, 0xd496fb7783319059ull}},
        {"strokes small, cut region",
         "BrushStrokesFilter",
         {10.0f, 0.0f, 1.0f},
         odd,
         QRect(-30, 40, 120, 200),
         2,
         {0x4db0019dd3223286ull, 0xc5084d76f2011325ull, 0x66bdc5ef367bb4dfull}},
        {"strokes large, no rotation, transparent",
         "BrushStrokesFilter",
         {100.0f, 0.0f, 0.0f},
         QRect(3, -5, 97, 71),
         QRect(3, -5, 97, 71),
         1,
         {0xb2eda53847c6c872ull, 0xca1cef1d0df8cb86ull, 0x8da3ae9f518618e6ull}},
        {"strokes size 1",
         "BrushStrokesFilter",
         {1.0f, 0.0f, 0.5f},
         QRect(0, 0, 37, 29),
         QRect(0, 0, 37, 29),
         1,
         {0xa2e86b8e38b66976ull, 0xa086544360e49099ull, 0xcb137890c4af2606ull}},
        {"splatter defaults",
         "PaintSplatterFilter",
         {30.0f, 1.0f, 1.0f},
         odd,
         odd,
         0,
         {0x53a66eb215ea506dull, 0x0bf8128d6eefafd1ull, 0x89c70fd079019923ull}},
        {"splatter 10, no variation",
         "PaintSplatterFilter",
         {10.0f, 0.0f, 0.0f},
         odd,
         QRect(50, -40, 300, 90),
         2,
         {0xac53413b87ccd063ull, 0xe1995c730342e424ull, 0x0b2a17a3418c2f7eull}},
        {"splatter 100, transparent",
         "PaintSplatterFilter",
         {100.0f, 1.0f, 0.3f},
         QRect(-40, -41, 129, 87),
         QRect(-40, -41, 129, 87),
         1,
         {0xfdfed64dd6ed0d8dull, 0x6cd46092ddd0894cull, 0x0fc53fc284b66f4full}},
        {"splatter 2.5, every angle",
         "PaintSplatterFilter",
         {2.5f, 0.5f, 1.0f},
         QRect(5, 6, 41, 33),
         QRect(5, 6, 41, 33),
         0,
         {0x8c2e912d82775fb5ull, 0xadfc90cb10b4d86dull, 0x2ee4b1bf520802f8ull}},
    };
    const int steps[] = {1, 2, 4};
    for (const Row& r : rows)
        for (int k = 0; k < 3; ++k)
            QTest::addRow("%s, step %d", r.name, steps[k])
                << QString::fromLatin1(r.filter) << r.params.size << r.params.variation
                << r.params.rotVariation << r.layer << r.work << r.alphaMode << steps[k] << r.expected[k];
}

void TestStrokePixels::kernelKeepsItsPixels()
{
    QFETCH(QString, filter);
    QFETCH(float, size);
    QFETCH(float, variation);
    QFETCH(float, rotVariation);
    QFETCH(QRect, layer);
    QFETCH(QRect, work);
    QFETCH(int, alphaMode);
    QFETCH(int, step);
    QFETCH(quint64, expected);
    auto f = makeFilter(filter, {size, variation, rotVariation});
    auto src = randomSurface(layer, 31, alphaMode);
    // Clipping to the layer keeps the cut rows inside it. For example, odd spans x -17..133 and y
    // 9..121, while the work rect (-30, 40, 120, 200) spans x -30..89 and y 40..239. Their
    // intersection is QRect(-17, 40, 107, 82).
    const StepRect region(work & layer, step);
    // Each run writes its own destination, so a disagreement between the three runs cannot be
    // hidden by a shared buffer.
    ImageSurface threaded(layer), single(layer), whole(layer);
    runTiled(f.get(), &threaded, src.get(), region);
    runSingleThreaded(f.get(), &single, src.get(), region);
    runUntiled(f.get(), &whole, src.get(), region);
    QString where;
    // The threaded run is the reference for both comparisons, and only it is hashed. A tiling or
    // threading difference therefore fails here with a location, before any hash mismatch.
    QVERIFY2(sameRegion(&threaded, &single, region.rect, step, &where), qPrintable(where));
    QVERIFY2(sameRegion(&threaded, &whole, region.rect, step, &where), qPrintable(where));
    const quint64 h = hashOf(&threaded, region);
    QVERIFY2(h == expected,
             qPrintable(QStringLiteral("hash %1, expected %2").arg(hexHash(h), hexHash(expected))));
}

void TestStrokePixels::previewKeepsItsPixels_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<float>("zoom");
    QTest::addColumn<QRect>("selection");
    QTest::addColumn<quint64>("expected");
    const QRect none, odd(13, 21, 201, 147);
    QTest::addRow("strokes, 50 %%") << "BrushStrokesFilter" << 0.5f << none << quint64(0x641eeb65d2141428ull);
    QTest::addRow("strokes, 25 %%, selection")
        << "BrushStrokesFilter" << 0.25f << odd << quint64(0x855e6a2c9a54a436ull);
    QTest::addRow("strokes, 50 %%, selection")
        << "BrushStrokesFilter" << 0.5f << odd << quint64(0x0240359747617cedull);
    QTest::addRow("splatter, 50 %%") << "PaintSplatterFilter" << 0.5f << none
                                     << quint64(0x51e35ce4ba115e93ull);
    QTest::addRow("splatter, 50 %%, selection")
        << "PaintSplatterFilter" << 0.5f << odd << quint64(0xaa76accaaf3b2761ull);
    QTest::addRow("splatter, 25 %%") << "PaintSplatterFilter" << 0.25f << none
                                     << quint64(0x509208f62585f863ull);
}

// The view's level after a preview pass of the filter over an odd photo-like layer.
void TestStrokePixels::previewKeepsItsPixels()
{
    QFETCH(QString, filter);
    QFETCH(float, zoom);
    QFETCH(QRect, selection);
    QFETCH(quint64, expected);
    // The 333 by 251 canvas is odd in both directions, so the half and quarter views leave a
    // remainder at the edges.
    const int W = 333, H = 251;
    Project project(W, H);
    auto* layer = new BitmapLayer(&project, W, H);
    // A deterministic opaque pattern: red rises with x plus an (x*y) mod 13 ripple, green rises
    // with y, and blue is x^y. This gives the strokes varied colour to sample without any random
    // source.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            layer->pixels()->setPixel(x, y,
                                      0xff000000u | quint32((x * 255 / W + (x * y) % 13) & 0xff) << 16 |
                                          quint32((y * 255 / H) & 0xff) << 8 | quint32((x ^ y) & 0xff));
    project.insertLayer(layer, nullptr);
    project.setCurrentLayer(layer);
    project.setIsActive(true);
    if (!selection.isNull()) {
        // The selection is filled at step 1, then updateBounds is called so the project sees the
        // new mask's extent before the preview runs.
        project.selection()->mask()->fillRect(Selection::Selected, StepRect(selection, 1));
        project.selection()->updateBounds();
    }
    const QRect view(0, 0, W, H);
    project.setViewport(view, QPointF(), zoom);
    // This first composite runs with no filter active.
    project.compositeProject(false);
    // The brush size is 40 for strokes and 30 for splatter; variation is 1 and rotVariation 0.7 in
    // both cases.
    auto f = makeFilter(filter, {filter == QLatin1String("BrushStrokesFilter") ? 40.0f : 30.0f, 1.0f, 0.7f});
    f->setTarget(&project, layer->pixels());
    // The target change drew new seeds: fixed ones again.
    if (auto* strokes = qobject_cast<BrushStrokesFilter*>(f.get())) {
        strokes->broadStrokes.setSeed(1201);
        strokes->detailStrokes.setSeed(77);
    } else {
        static_cast<PaintSplatterFilter*>(f.get())->setSeed(313);
    }
    QVERIFY(project.setActiveFilter(f.get()));
    // The viewport is set again and filterParamChanged is called after the filter becomes active.
    // The composite with true is then the preview pass whose result is hashed.
    project.setViewport(view, QPointF(), zoom);
    project.filterParamChanged();
    project.compositeProject(true);
    // At zooms 0.5 and 0.25 the shown level must be a reduced one. If the downscale were 1, the
    // hash would be taken from a different level than the one recorded.
    QVERIFY(project.viewDownscale() > 1);
    std::vector<quint32> shown;
    {
        // The copy is taken while the display lock is held, and the lock is released at the end of
        // the block, before the filter is detached.
        Project::PyramidDisplayLock lock(&project);
        const ImageSurface* level = project.pyramid().at(project.compositeLevel(project.viewDownscale()));
        shown.assign(level->constBits(), level->constBits() + level->pixelCount());
    }
    // f is declared after project and is therefore destroyed first. Clearing the active filter
    // here leaves the project holding no pointer to it.
    project.setActiveFilter(nullptr);
    // The whole level is hashed, including areas outside the selection, so pixels the preview must
    // leave unchanged are pinned too.
    const quint64 h = hashOf(shown);
    QVERIFY2(h == expected,
             qPrintable(QStringLiteral("hash %1, expected %2").arg(hexHash(h), hexHash(expected))));
}

QTEST_GUILESS_MAIN(TestStrokePixels)
#include "tst_strokepixels.moc"
