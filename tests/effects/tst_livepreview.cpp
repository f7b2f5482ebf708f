// Every registered filter's live preview through the project's compositor at a zoomed-out view, the
// way the filter dialog shows it: the view owes nothing to what the working surfaces held before the
// pass; every cell shows the filter's sample composited as the layer is drawn (alone or over another
// layer, opaque or translucent, with a selection); a selection filter's preview covers every cell of
// the view with its sample, on the display plane too; a filter reading the merged image sees the
// image as it is after a change.
#include "document/Project.h"
#include "document/Selection.h"
#include "document/layers/BitmapLayer.h"
#include "effects/EffectsRegistry.h"
#include "filters/Filter.h"
#include "filters/FilterProcess.h"
#include "filters/FilterRegistry.h"
#include "imaging/BlendOp.h"
#include "imaging/BlendRow.h"
#include "imaging/ColourTables.h"
#include "imaging/Gradient.h"
#include "imaging/Paint16Surface.h"
#include "imaging/SeedSource.h"
#include "imaging/TextureCache.h"

#include <QTest>

#include <memory>
#include <vector>

namespace {

constexpr int W = 333;
constexpr int H = 251;

quint32 hashPixel(int x, int y, int seed)
{
    quint32 h = quint32(x) * 0x9e3779b1u ^ quint32(y) * 0x85ebca77u ^ quint32(seed) * 0xc2b2ae3du;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return h;
}

// A photo-like layer: smooth gradients with some noise, opaque.
quint32 photo(int x, int y)
{
    const quint32 n = hashPixel(x, y, 7) & 15;
    return 0xff000000u | quint32((x * 255 / W + n) & 0xff) << 16 | quint32((y * 255 / H + n) & 0xff) << 8 |
           quint32((x ^ y) & 0xff);
}

// The photo with every alpha from 0 to 255, fully transparent every seventh pixel.
quint32 translucentPhoto(int x, int y)
{
    const quint32 a = (x + 3 * y) % 7 == 0 ? 0u : hashPixel(x, y, 11) >> 24;
    return a << 24 | (photo(x, y) & 0x00ffffffu);
}

struct Doc
{
    std::unique_ptr<Project> project;
    BitmapLayer* layer = nullptr;
};

Doc makeDoc(quint32 (*pixel)(int, int), const QRect& selection)
{
    Doc d;
    d.project = std::make_unique<Project>(W, H);
    Project* p = d.project.get();
    d.layer = new BitmapLayer(p, W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) d.layer->pixels()->setPixel(x, y, pixel(x, y));
    p->insertLayer(d.layer, nullptr);
    p->setCurrentLayer(d.layer);
    p->setIsActive(true);
    if (!selection.isNull()) {
        p->selection()->mask()->fillRect(Selection::Selected, StepRect(selection, 1));
        p->selection()->updateBounds();
    }
    return d;
}

// The rectangle an interactive pass composites for view at the step: the 64 x 64 tiles touching the
// view, on the canvas, their step x step cells.
QRect compositedRegion(const QRect& view, int step)
{
    QRect u;
    for (int ty = 0; ty < H; ty += 64)
        for (int tx = 0; tx < W; tx += 64) {
            const QRect t(tx, ty, 64, 64);
            if (t.left() <= view.right() && t.left() + t.width() >= view.left() && t.top() <= view.bottom() &&
                t.top() + t.height() >= view.top())
                u |= t;
        }
    return StepRect::alignToStep(u & QRect(0, 0, W, H), step);
}

// The view's level as the canvas would show it, copied under the display lock.
std::vector<quint32> shownLevel(Project* p)
{
    Project::PyramidDisplayLock lock(p);
    const ImageSurface* level = p->pyramid().at(p->compositeLevel(p->viewDownscale()));
    return std::vector<quint32>(level->constBits(), level->constBits() + level->pixelCount());
}

void poisonWorkingSurfaces(Project* p, quint32 colour)
{
    WorkingSurfaces& s = p->compositor()->surfaces();
    if (ImageSurface* fp = s.allocatedFilterPreviewSurface()) fp->fillRect(colour, StepRect(fp->rect(), 1));
    if (ImageSurface* scratch = s.allocatedLayerScratch()) scratch->fillRect(colour, StepRect(scratch->rect(), 1));
}

} // namespace

class TestLivePreview : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void previewOwesNothingToStaleSurfaces_data();
    void previewOwesNothingToStaleSurfaces();
    void selectionPreviewFillsEveryCell_data();
    void selectionPreviewFillsEveryCell();
    void splatPreviewShowsTheAppliedResult_data();
    void splatPreviewShowsTheAppliedResult();
    void previewIsTheFiltersSamplesComposited_data();
    void previewIsTheFiltersSamplesComposited();
    void mergedImageFollowsTheImage();
};

void TestLivePreview::initTestCase()
{
    initColourTables();
    TextureCache::create();
    loadGradientPresets(QStringLiteral(":/Presets/Gradients.xml"));
    setSeedSourceSeed(1234);
    registerFilters();
    registerEffects();
}

void TestLivePreview::cleanupTestCase()
{
    deleteLiveFilters();
    TextureCache::destroy();
    freeGradientPresets();
}

void TestLivePreview::previewOwesNothingToStaleSurfaces_data()
{
    QTest::addColumn<QString>("filterName");
    QTest::addColumn<float>("zoom");
    QTest::addColumn<QRect>("view");
    QTest::addColumn<QRect>("selection");
    QTest::addColumn<bool>("translucent");
    const QRect canvas(0, 0, W, H);
    for (const QString& name : registeredFilterNames()) {
        QTest::addRow("%s, 50 %%", qPrintable(name)) << name << 0.5f << canvas << QRect() << false;
        QTest::addRow("%s, 25 %% odd view", qPrintable(name))
            << name << 0.25f << QRect(71, 37, 181, 150) << QRect() << false;
        QTest::addRow("%s, 50 %% odd selection", qPrintable(name))
            << name << 0.5f << canvas << QRect(13, 21, 201, 147) << false;
        // A translucent layer shows what a filter draws under its pixels (a shadow): up to the canvas
        // edge (its last pixel a cell's sample at 50 %, off the step grid at 12.5 %), the view's edge
        // and the selection's.
        QTest::addRow("%s, 50 %% translucent", qPrintable(name)) << name << 0.5f << canvas << QRect() << true;
        QTest::addRow("%s, 12.5 %% translucent", qPrintable(name)) << name << 0.125f << canvas << QRect() << true;
        QTest::addRow("%s, 25 %% odd view translucent", qPrintable(name))
            << name << 0.25f << QRect(71, 37, 181, 150) << QRect() << true;
        QTest::addRow("%s, 50 %% odd selection translucent", qPrintable(name))
            << name << 0.5f << canvas << QRect(13, 21, 201, 147) << true;
    }
}

// The preview is the same whatever the preview surface and the layer scratch held before the pass
// (another filter's preview, a tool's stroke): every sample shown is written by the pass.
void TestLivePreview::previewOwesNothingToStaleSurfaces()
{
    QFETCH(QString, filterName);
    QFETCH(float, zoom);
    QFETCH(QRect, view);
    QFETCH(QRect, selection);
    QFETCH(bool, translucent);
    Doc d = makeDoc(translucent ? translucentPhoto : photo, selection);
    Project* p = d.project.get();
    p->setViewport(view, QPointF(), zoom);
    p->compositeProject(false);
    Filter* filter = createFilter(filterName);
    QVERIFY(filter);
    ImageSurface* target = filter->isSelectionFilter() ? p->selection()->mask() : d.layer->pixels();
    filter->setTarget(p, target);
    QVERIFY(p->setActiveFilter(filter));
    p->setViewport(view, QPointF(), zoom);
    QVERIFY(p->viewDownscale() > 1);
    std::vector<quint32> shown[2];
    const quint32 poisons[2] = {0x5a3c96e1u, 0xa5c3691eu};
    for (int k = 0; k < 2; ++k) {
        poisonWorkingSurfaces(p, poisons[k]);
        p->filterParamChanged();
        p->compositeProject(true);
        shown[k] = shownLevel(p);
    }
    p->setActiveFilter(nullptr);
    destroyFilter(filter);
    QCOMPARE(shown[0].size(), shown[1].size());
    const int step = p->viewDownscale();
    const int levelWidth = W / step;
    for (size_t i = 0; i < shown[0].size(); ++i)
        if (shown[0][i] != shown[1][i])
            QFAIL(qPrintable(QStringLiteral("the cell at (%1, %2) shows %3 after one stale surface, %4 after another")
                                 .arg(int(i % size_t(levelWidth)) * step)
                                 .arg(int(i / size_t(levelWidth)) * step)
                                 .arg(shown[0][i], 8, 16, QLatin1Char('0'))
                                 .arg(shown[1][i], 8, 16, QLatin1Char('0'))));
}

void TestLivePreview::selectionPreviewFillsEveryCell_data()
{
    QTest::addColumn<QString>("filterName");
    QTest::addColumn<float>("zoom");
    QTest::addColumn<QRect>("view");
    const QRect canvas(0, 0, W, H), odd(71, 37, 181, 150);
    for (const char* name : {"InvertSelectionFilter", "SelectColourFilter", "ExpandSelectionFilter",
                             "FeatherSelectionFilter", "SelectFromChannelFilter"}) {
        QTest::addRow("%s, 100 %%", name) << QString::fromLatin1(name) << 1.0f << canvas;
        QTest::addRow("%s, 50 %%", name) << QString::fromLatin1(name) << 0.5f << canvas;
        QTest::addRow("%s, 25 %% odd view", name) << QString::fromLatin1(name) << 0.25f << odd;
        QTest::addRow("%s, 12.5 %% odd view", name) << QString::fromLatin1(name) << 0.125f << odd;
    }
}

// A selection filter's preview is shown at full resolution from the selection display planes: every
// pixel of the composited region holds its cell's sample (the filter's result at the cell's top-left
// pixel, computed here by the filter on a surface of its own) on both planes.
void TestLivePreview::selectionPreviewFillsEveryCell()
{
    QFETCH(QString, filterName);
    QFETCH(float, zoom);
    QFETCH(QRect, view);
    Doc d = makeDoc(photo, QRect(40, 30, 170, 120));
    Project* p = d.project.get();
    p->setViewport(view, QPointF(), zoom);
    p->compositeProject(false);
    Filter* filter = createFilter(filterName);
    QVERIFY(filter);
    filter->setTarget(p, p->selection()->mask());
    QVERIFY(p->setActiveFilter(filter));
    p->setViewport(view, QPointF(), zoom);
    poisonWorkingSurfaces(p, 0x5a3c96e1u);
    p->filterParamChanged();
    p->compositeProject(true);
    const int step = p->viewDownscale();
    const QRect region = compositedRegion(view, step);
    QVERIFY(!region.isEmpty());
    // The filter's own samples over the region at the step, from the selection as it stands.
    ImageSurface samples(region);
    {
        QMutexLocker lock(&p->mutex());
        ImageSurface* mask = p->selection()->mask();
        if (filter->passCount(0) > 1) {
            ImageSurface scratch(region);
            filter->run(p, &samples, &scratch, mask, StepRect(region, step), 0, nullptr);
        } else {
            FilterProcess process(p, filter, mask, mask, &samples, StepRect(region, step), 0, 0, QRect());
            filter->runTile(&samples, mask, &process);
        }
    }
    const ImageSurface* fp = p->compositor()->surfaces().allocatedFilterPreviewSurface();
    const Paint16Surface* buffer = p->compositor()->surfaces().allocatedStrokeBuffer();
    QVERIFY(fp && buffer);
    const ImageSurface* low = buffer->lowPlane();
    int bad = 0;
    QString first;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x) {
            const int sx = x - (x - region.left()) % step, sy = y - (y - region.top()) % step;
            const quint32 want = samples.pixel(sx, sy);
            if (fp->pixel(x, y) == want && low->pixel(x, y) == want) continue;
            if (!bad++)
                first = QStringLiteral("(%1, %2): preview %3, display plane %4, the cell's sample %5")
                            .arg(x)
                            .arg(y)
                            .arg(fp->pixel(x, y), 8, 16, QLatin1Char('0'))
                            .arg(low->pixel(x, y), 8, 16, QLatin1Char('0'))
                            .arg(want, 8, 16, QLatin1Char('0'));
        }
    p->setActiveFilter(nullptr);
    destroyFilter(filter);
    QVERIFY2(bad == 0, qPrintable(QStringLiteral("%1 pixels wrong; first %2").arg(bad).arg(first)));
}

void TestLivePreview::splatPreviewShowsTheAppliedResult_data()
{
    QTest::addColumn<QString>("filterName");
    QTest::addColumn<float>("zoom");
    QTest::addColumn<QRect>("view");
    const QRect canvas(0, 0, W, H), odd(71, 37, 181, 150);
    for (const char* name : {"LightSpotsFilter", "LightLeaksFilter", "GrungifyFilter"}) {
        QTest::addRow("%s, 100 %%", name) << QString::fromLatin1(name) << 1.0f << canvas;
        QTest::addRow("%s, 50 %%", name) << QString::fromLatin1(name) << 0.5f << canvas;
        QTest::addRow("%s, 25 %% odd view", name) << QString::fromLatin1(name) << 0.25f << odd;
    }
}

// The splat effects' preview at a zoomed-out view shows, in every cell of the view's level, the
// applied result at the cell's sample: the splats over the image, not the image left out.
void TestLivePreview::splatPreviewShowsTheAppliedResult()
{
    QFETCH(QString, filterName);
    QFETCH(float, zoom);
    QFETCH(QRect, view);
    Doc d = makeDoc(photo, QRect());
    Project* p = d.project.get();
    p->setViewport(view, QPointF(), zoom);
    p->compositeProject(false);
    Filter* filter = createFilter(filterName);
    QVERIFY(filter);
    filter->setTarget(p, d.layer->pixels());
    // Applied at full resolution over the canvas, as the background computation runs it.
    const QRect canvas(0, 0, W, H);
    ImageSurface applied(canvas), scratch(canvas);
    filter->run(p, &applied, &scratch, d.layer->pixels(), StepRect(canvas, 1), 1, nullptr);
    QVERIFY(p->setActiveFilter(filter));
    p->setViewport(view, QPointF(), zoom);
    p->filterParamChanged();
    p->compositeProject(true);
    const int step = p->viewDownscale();
    const QRect region = compositedRegion(view, step);
    const std::vector<quint32> level = shownLevel(p);
    p->setActiveFilter(nullptr);
    destroyFilter(filter);
    const int levelWidth = step == 1 ? W : W / step;
    int bad = 0, cells = 0, unfiltered = 0;
    QString first;
    for (int y = region.top(); y <= region.bottom(); y += step)
        for (int x = region.left(); x <= region.right(); x += step) {
            ++cells;
            const quint32 got = level[size_t(y / step) * size_t(levelWidth) + size_t(x / step)];
            const quint32 want = applied.pixel(x, y);
            unfiltered += want != d.layer->pixels()->pixel(x, y);
            if (got == want) continue;
            if (!bad++)
                first = QStringLiteral("cell at (%1, %2) shows %3, applied %4")
                            .arg(x)
                            .arg(y)
                            .arg(got, 8, 16, QLatin1Char('0'))
                            .arg(want, 8, 16, QLatin1Char('0'));
        }
    QVERIFY2(unfiltered > cells / 20, "the effect changes the image");
    QVERIFY2(bad == 0, qPrintable(QStringLiteral("%1 of %2 cells wrong; first %3").arg(bad).arg(cells).arg(first)));
}

// How the filtered layer lies in the project.
enum LayerSetup
{
    OpaqueAlone,      // the only layer, Normal, full opacity
    TranslucentAlone, // the only layer, every alpha, fully transparent in places
    MultiplyOver,     // at 60 % in Multiply over an opaque layer below it
    UnderALayer,      // translucent at the bottom, an opaque layer at 50 % over it
};

void TestLivePreview::previewIsTheFiltersSamplesComposited_data()
{
    QTest::addColumn<QString>("filterName");
    QTest::addColumn<int>("setup");
    QTest::addColumn<float>("zoom");
    QTest::addColumn<QRect>("view");
    QTest::addColumn<QRect>("selection");
    const QRect canvas(0, 0, W, H);
    for (const QString& name : registeredFilterNames()) {
        std::unique_ptr<Filter, void (*)(Filter*)> filter(createFilter(name), destroyFilter);
        if (!filter || filter->isSelectionFilter()) continue;
        const QByteArray latin = name.toLatin1();
        const char* n = latin.constData();
        QTest::addRow("%s, opaque, 50 %%", n) << name << int(OpaqueAlone) << 0.5f << canvas << QRect();
        QTest::addRow("%s, opaque, 25 %% odd view", n)
            << name << int(OpaqueAlone) << 0.25f << QRect(71, 37, 181, 150) << QRect();
        QTest::addRow("%s, opaque, 50 %% odd selection", n)
            << name << int(OpaqueAlone) << 0.5f << canvas << QRect(13, 21, 201, 147);
        QTest::addRow("%s, translucent, 50 %%", n)
            << name << int(TranslucentAlone) << 0.5f << canvas << QRect();
        QTest::addRow("%s, multiply over a layer, 50 %%", n)
            << name << int(MultiplyOver) << 0.5f << canvas << QRect();
        QTest::addRow("%s, translucent under a layer, 50 %%", n)
            << name << int(UnderALayer) << 0.5f << canvas << QRect();
    }
}

// Every cell of the view's level shows the filter's sample there (computed here by the filter into a
// canvas-size surface of its own over the composited region, the layer's pixel outside a selection)
// composited the way the layer is drawn, pixel by pixel with the reference blend: the preview owes
// nothing to where the pass keeps it, and the layers below and the layer's alpha, mode and opacity
// come through.
void TestLivePreview::previewIsTheFiltersSamplesComposited()
{
    QFETCH(QString, filterName);
    QFETCH(int, setup);
    QFETCH(float, zoom);
    QFETCH(QRect, view);
    QFETCH(QRect, selection);
    Doc d = makeDoc(setup == TranslucentAlone || setup == UnderALayer ? translucentPhoto : photo, selection);
    Project* p = d.project.get();
    BitmapLayer* lower = nullptr;
    BitmapLayer* upper = nullptr;
    if (setup == UnderALayer) {
        upper = new BitmapLayer(p, W, H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) upper->pixels()->setPixel(x, y, photo(x, H - 1 - y) ^ 0x00505050u);
        upper->setOpacity(0.5f);
        p->insertLayer(upper, d.layer);
        p->setCurrentLayer(d.layer);
        QCOMPARE(p->layers().size(), 2);
        QCOMPARE(p->layers().first(), static_cast<Layer*>(upper)); // drawn last
    }
    if (setup == MultiplyOver) {
        lower = d.layer;
        d.layer = new BitmapLayer(p, W, H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                d.layer->pixels()->setPixel(x, y, photo(W - 1 - x, y) ^ 0x00a0a0a0u);
        d.layer->setBlendMode(Layer::BlendMode_Multiply);
        d.layer->setOpacity(0.6f);
        p->insertLayer(d.layer, lower);
        p->setCurrentLayer(d.layer);
        QCOMPARE(p->layers().size(), 2);
        QCOMPARE(p->layers().last(), static_cast<Layer*>(lower)); // drawn first
    }
    p->setViewport(view, QPointF(), zoom);
    p->compositeProject(false);
    Filter* filter = createFilter(filterName);
    QVERIFY(filter);
    filter->setTarget(p, d.layer->pixels());
    QVERIFY(p->setActiveFilter(filter));
    p->setViewport(view, QPointF(), zoom);
    p->filterParamChanged();
    p->compositeProject(true);
    const int step = p->viewDownscale();
    QVERIFY(step > 1);
    const QRect region = compositedRegion(view, step);
    QVERIFY(!region.isEmpty());
    const std::vector<quint32> level = shownLevel(p);
    // The filter runs over the cells it previews: those of the region whose sample lies in the
    // selection, as the applied result filters the selected pixels.
    QRect work = region;
    if (!selection.isNull()) {
        const auto up = [step](int v) { return (v + step - 1) / step * step; };
        work &= QRect(
            QPoint(up(selection.left()), up(selection.top())),
            QPoint(selection.right() / step * step + step - 1, selection.bottom() / step * step + step - 1));
    }
    const ImageSurface* src = d.layer->pixels();
    ImageSurface samples(QRect(0, 0, W, H));
    {
        QMutexLocker lock(&p->mutex());
        if (filter->passCount(0) > 1) {
            // Its passes may keep on the canvas beyond the cells what a later pass reads there.
            ImageSurface scratch(QRect(0, 0, W, H));
            filter->run(p, &samples, &scratch, src, StepRect(work, step), 0, nullptr, samples.rect());
        } else {
            FilterProcess process(p, filter, src, src, &samples, StepRect(work, step), 0, 0, QRect());
            filter->runTile(&samples, src, &process);
        }
    }
    p->setActiveFilter(nullptr);
    destroyFilter(filter);
    const int levelWidth = W / step;
    const int opacity = blendOpacityToFixed(d.layer->opacity());
    int bad = 0, cells = 0;
    QString first;
    for (int y = region.top(); y <= region.bottom(); y += step)
        for (int x = region.left(); x <= region.right(); x += step) {
            ++cells;
            const quint32 filtered =
                selection.isNull() || selection.contains(x, y) ? samples.pixel(x, y) : src->pixel(x, y);
            const quint32 below =
                lower ? blendPixelFixed(BlendIndex_Normal, 0u, lower->pixels()->pixel(x, y), 256) : 0u;
            quint32 want = blendPixelFixed(lower ? BlendIndex_Multiply : BlendIndex_Normal, below, filtered, opacity);
            if (upper) want = blendPixelFixed(BlendIndex_Normal, want, upper->pixels()->pixel(x, y), 128);
            const quint32 got = level[size_t(y / step) * size_t(levelWidth) + size_t(x / step)];
            if (got == want) continue;
            if (!bad++)
                first = QStringLiteral("cell at (%1, %2) shows %3, the sample %4 composited gives %5")
                            .arg(x)
                            .arg(y)
                            .arg(got, 8, 16, QLatin1Char('0'))
                            .arg(filtered, 8, 16, QLatin1Char('0'))
                            .arg(want, 8, 16, QLatin1Char('0'));
        }
    QVERIFY2(bad == 0,
             qPrintable(QStringLiteral("%1 of %2 cells wrong; first %3").arg(bad).arg(cells).arg(first)));
}

// Select Colour reads the merged image: after the image changes and the view catches up, its preview
// is the one a project holding the new image from the start shows.
void TestLivePreview::mergedImageFollowsTheImage()
{
    auto red = [](int, int) -> quint32 { return 0xffff0000u; };
    auto blue = [](int, int) -> quint32 { return 0xff0000ffu; };
    auto previewOf = [](Project* p) {
        Project::PyramidDisplayLock lock(p);
        return p->compositor()->surfaces().allocatedFilterPreviewSurface()->pixel(10, 10);
    };
    auto startSelectColour = [](Project* p) {
        Filter* filter = createFilter(QStringLiteral("SelectColourFilter"));
        filter->setTarget(p, p->selection()->mask());
        QVariantMap params;
        params[QStringLiteral("targetCol")] = QColor(255, 0, 0);
        params[QStringLiteral("tolerance")] = 0.1f;
        filter->setParams(params);
        return filter;
    };
    const float zoom = 0.5f;
    Doc d = makeDoc(red, QRect());
    Project* p = d.project.get();
    p->setViewport(p->canvasRect(), QPointF(), zoom);
    p->compositeProject(false);
    Filter* filter = startSelectColour(p);
    QVERIFY(p->setActiveFilter(filter));
    p->filterParamChanged();
    p->compositeProject(true);
    const quint32 onRed = previewOf(p);
    // The image changes under the open filter and is composited again at full resolution.
    d.layer->pixels()->fillRect(blue(0, 0), StepRect(d.layer->pixels()->rect(), 1));
    p->recomposite();
    p->compositeProject(false);
    p->filterParamChanged();
    p->compositeProject(true);
    const quint32 afterChange = previewOf(p);
    p->setActiveFilter(nullptr);
    destroyFilter(filter);

    Doc fresh = makeDoc(blue, QRect());
    Project* q = fresh.project.get();
    q->setViewport(q->canvasRect(), QPointF(), zoom);
    q->compositeProject(false);
    Filter* other = startSelectColour(q);
    QVERIFY(q->setActiveFilter(other));
    q->filterParamChanged();
    q->compositeProject(true);
    const quint32 onBlue = previewOf(q);
    q->setActiveFilter(nullptr);
    destroyFilter(other);
    QVERIFY2(onRed != onBlue, "the colour chosen selects red and not blue");
    QCOMPARE(afterChange, onBlue);
}

QTEST_MAIN(TestLivePreview)
#include "tst_livepreview.moc"
