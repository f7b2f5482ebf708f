/*
 * Checks that the project's composite equals a reference computed pixel by pixel, as seen in its
 * pyramid levels, merged surface, tool and filter previews, thumbnail, histogram and selection
 * display. makeStack builds a project with one layer per blend mode plus offsets, opacities,
 * masks, hidden layers and an adjustment layer. referencePixel walks those layers bottom first
 * with each layer's own BlendOp, and can invert one layer to match what the test tool and filter
 * produce. firstMismatch compares one pyramid level, sampled at its step, against that reference.
 * Each test activates the project, starts passes through setViewport, compositeProject or the
 * full-quality timer, and reads the pyramid only under PyramidDisplayLock.
 */
#include "document/layers/AdjustmentLayer.h"
#include "document/layers/BitmapLayer.h"
#include "document/Histogram.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/Tool.h"
#include "filters/FilterProcess.h"
#include "filters/PointFilter.h"
#include "imaging/BlendOp.h"
#include "imaging/Paint16Surface.h"
#include "imaging/PaintDab.h"
#include "support/TestPixels.h"

#include <QMutex>
#include <QRandomGenerator>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

// An adjustment that inverts red, green and blue.
class InvertTestFilter : public PointFilter
{
    Q_OBJECT
public:
    InvertTestFilter() : PointFilter(QStringLiteral("Invert test")) {}
    // Visits only the pixels on the step grid inside the region, one row per nextRow call, and
    // returns as soon as nextRow reports false, leaving the remaining rows unwritten.
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override
    {
        const int step = item->region.effectiveStep();
        const QRect r = StepRect::alignToStep(item->region.rect & dst->rect(), step);
        item->beginRows(item->rowSteps());
        for (int y = r.top(); y <= r.bottom(); y += step) {
            if (!item->nextRow()) return;
            for (int x = r.left(); x <= r.right(); x += step) dst->setPixel(x, y, invertRgb(src->pixel(x, y)));
        }
    }
};

// A paint-like tool: the current layer is shown with its colours inverted, or (editing the selection)
// the finished composite gets its blue channel cleared.
class PreviewTool : public Tool
{
public:
    bool selectionTool = false;
    bool hasLayerPreview() const override { return true; }
    // With selectionTool set, the tool reports that it edits the selection, and applyToLayer
    // switches to clearing blue instead of inverting.
    bool editsSelection() const override { return selectionTool; }
    ImageSurface* applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface*, ImageSurface*,
                               const StepRect& region) override
    {
        const int step = region.effectiveStep();
        const QRect r = StepRect::alignToStep(region.rect & out->rect(), step);
        for (int y = r.top(); y <= r.bottom(); y += step)
            for (int x = r.left(); x <= r.right(); x += step) {
                const unsigned int p = layerPixels->pixel(x, y);
                // The mask keeps alpha, red and green, e.g. 0xff123456 becomes 0xff123400;
                // otherwise the pixel is inverted exactly as referencePixel does for a substituted
                // layer.
                out->setPixel(x, y, selectionTool ? (p & 0xffffff00u) : invertRgb(p));
            }
        return out;
    }
};

// A brush tool: the stroke buffer composited over the layer pixels.
class StrokeTool : public Tool
{
public:
    bool hasLayerPreview() const override { return true; }
    ImageSurface* applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* stroke, ImageSurface*,
                               const StepRect& region) override
    {
        // Blend op 0 is the normal mode, so the stroke is laid over the layer pixels at full
        // opacity.
        createBlendOp(0)->composite(out, layerPixels, stroke, region, 1.0f);
        return out;
    }
};

struct Stack
{
    std::unique_ptr<Project> project;
    // Raw pointers to the layers handed to the project, in the order referencePixel composites
    // them; the adjustment layer is included.
    std::vector<Layer*> layers; // bottom first
};

// One layer per blend mode over an opaque background, with offsets, opacities, masks (hard and soft),
// hidden layers and an adjustment layer in the middle.
Stack makeStack(int w, int h)
{
    Stack s;
    s.project = std::make_unique<Project>(w, h);
    Project* p = s.project.get();
    auto* bg = new BitmapLayer(p, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bg->pixels()->setPixel(x, y, 0xff000000u | (hashPixel(x, y, 0) & 0xffffff));
    p->insertLayer(bg, nullptr);
    s.layers.push_back(bg);
    // Each mode gets a layer smaller than the canvas and shifted; for mode 4 the size is (w - 32)
    // x (h - 18) and the position (16, 9), while mode 0 sits at (-4, -3), partly off the canvas.
    for (int mode = 0; mode < 20; ++mode) {
        const int lw = w - 20 - (mode * 3) % 30, lh = h - 10 - (mode * 7) % 20;
        auto* layer = new BitmapLayer(p, lw, lh);
        layer->pixels()->setPos((mode * 5) % 23 - 4, (mode * 3) % 17 - 3);
        for (int y = 0; y < lh; ++y)
            for (int x = 0; x < lw; ++x) {
                unsigned int v = hashPixel(x, y, mode + 1);
                if ((v >> 24) < 40) v &= 0x00ffffffu; // some fully transparent pixels
                // setPixel takes canvas coordinates, hence the layer's position is added to the
                // local x and y.
                layer->pixels()->setPixel(x + layer->pixels()->x, y + layer->pixels()->y, v);
            }
        layer->setBlendMode(mode);
        if (mode == 3) layer->setOpacity(0.5f);
        // Modes 1, 5, 9, 13 and 17 get 0.25 + 0.03 x mode, e.g. 0.4 for mode 5; mode 9 is then set
        // to 0 below, so it is skipped like the hidden mode 7.
        if (mode % 4 == 1) layer->setOpacity(0.25f + 0.03f * mode);
        if (mode == 7) layer->setIsVisible(false);
        if (mode == 9) layer->setOpacity(0.0f);
        // Masks go on modes 2, 7, 12 and 17: mode 2 gets a hard checkerboard of 7 x 5 cells, the
        // others soft hashed values; only mode 12 is white outside its rectangle, and mode 17's
        // mask is disabled.
        if (mode % 5 == 2) {
            auto* mask = new ImageSurface(QRect(5, 3, w - 15, h - 9));
            mask->setMono(true);
            mask->setOutsideColour(mode == 12 ? 0xffffffffu : 0xff000000u);
            for (int y = mask->y; y < mask->y + mask->height(); ++y)
                for (int x = mask->x; x < mask->x + mask->width(); ++x) {
                    const unsigned int m = mode == 2 ? ((x / 7 + y / 5) % 2 ? 255u : 0u) : hashPixel(x, y, 99) & 0xff;
                    mask->setPixel(x, y, 0xff000000u | m * 0x010101u);
                }
            layer->setMask(mask);
            layer->setIsMaskSelected(false);
            if (mode == 17) layer->setIsMaskEnabled(false);
        }
        p->insertLayer(layer, p->currentLayer());
        s.layers.push_back(layer);
        // The adjustment layer is inserted right after the mode 10 layer at opacity 0.6, so it
        // inverts everything composited beneath it.
        if (mode == 10) {
            auto* adj = new AdjustmentLayer(p, new InvertTestFilter);
            adj->setOpacity(0.6f);
            p->insertLayer(adj, p->currentLayer());
            s.layers.push_back(adj);
        }
    }
    return s;
}

unsigned int compositeOnePixel(const BlendOp* op, unsigned int dst, unsigned int src, const ImageSurface* mask,
                               int x, int y, float opacity)
{
    // Without a mask the plain per-pixel blend is used; with one, 1 x 1 surfaces at (x, y) let the
    // masked path run on a single pixel, with d as both destination and backdrop.
    if (!mask) return op->blendPixel(dst, src, opacity);
    ImageSurface d(QRect(x, y, 1, 1)), t(QRect(x, y, 1, 1)), m(QRect(x, y, 1, 1));
    d.setPixel(x, y, dst);
    t.setPixel(x, y, src);
    m.setPixel(x, y, mask->pixel(x, y));
    op->compositeMasked(&d, &d, &t, &m, StepRect(QRect(x, y, 1, 1), 1), opacity);
    return d.pixel(x, y);
}

// The composite of one pixel, walking the layers from the bottom as the document says.
unsigned int referencePixel(const Stack& s, int x, int y, Layer* substituted = nullptr)
{
    // Compositing starts from fully transparent 0 and accumulates layer by layer.
    unsigned int v = 0;
    for (Layer* layer : s.layers) {
        // The negated comparison also skips a NaN opacity, not only zero.
        if (!layer->isVisible() || !(layer->opacity() > 0.0f)) continue;
        unsigned int src;
        if (auto* b = qobject_cast<BitmapLayer*>(layer))
            src = b->pixels()->pixel(x, y);
        else
            src = invertRgb(v);
        // The substituted layer's pixels are inverted, the result both PreviewTool and
        // InvertTestFilter give for the current layer.
        if (layer == substituted) src = invertRgb(src);
        // A disabled mask is ignored, so mode 17 composites unmasked.
        const ImageSurface* mask = layer->isMaskEnabled() ? layer->mask() : nullptr;
        v = compositeOnePixel(layer->blendOp(), v, src, mask, x, y, layer->opacity());
    }
    return v;
}

QImage referenceImage(const Stack& s, Layer* substituted = nullptr)
{
    const int w = s.project->width(), h = s.project->height();
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, referencePixel(s, x, y, substituted));
    return img;
}

int firstMismatch(const QImage& ref, const ImageSurface* level, int step, QString* where)
{
    // Pixel (i, j) of the level is compared with reference pixel (i * step, j * step); the message
    // is set only for the first mismatch, and the return value counts them all.
    int bad = 0;
    for (int j = 0; j < level->height(); ++j)
        for (int i = 0; i < level->width(); ++i) {
            const int x = i * step, y = j * step;
            // Cells whose step x step block would pass the canvas edge are skipped, e.g. at width
            // 150 and step 4, i = 37 gives x = 148 and 152 > 150.
            if (x + step > ref.width() || y + step > ref.height()) continue;
            if (level->pixel(i, j) != ref.pixel(x, y)) {
                if (!bad)
                    *where = QStringLiteral("(%1, %2): %3 vs %4")
                                 .arg(x)
                                 .arg(y)
                                 .arg(level->pixel(i, j), 8, 16)
                                 .arg(ref.pixel(x, y), 8, 16);
                ++bad;
            }
        }
    return bad;
}

} // namespace

class TestCompositing : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fullResolutionEqualsReference();
    void viewStepEqualsReference_data();
    void viewStepEqualsReference();
    void backgroundViewportNeverWaitsForTheLock_data();
    void backgroundViewportNeverWaitsForTheLock();
    void fullQualityPassEqualsReference();
    void renderVisibleLayersEqualsReference();
    void onlyDirtyTilesRecomposite();
    void viewOutsideDirtyTiles();
    void toolPreviewOnCurrentLayer();
    void selectionToolPreviewOnComposite();
    void filterPreviewOnCurrentLayer();
    void previewOfTheLowestLayer_data();
    void previewOfTheLowestLayer();
    void dabsReachTheStrokeBuffer();
    void pendingDabsMatchOneByOne_data();
    void pendingDabsMatchOneByOne();
    void deferredSettersRunBetweenPasses();
    void propertyChangesWhileRendering();
    void thumbnailAndHistogram_data();
    void thumbnailAndHistogram();
    void layerMaskView();
    void selectionFilterPreview();
};

void TestCompositing::fullResolutionEqualsReference()
{
    Stack s = makeStack(150, 90);
    Project* p = s.project.get();
    p->setIsActive(true);
    p->setViewport(p->canvasRect(), QPointF(), 1.0f);
    const QImage ref = referenceImage(s);
    Project::PyramidDisplayLock lock(p);
    QString where;
    QCOMPARE(firstMismatch(ref, p->pyramid().at(0), 1, &where), 0);
    // At zoom 1 every tile was composited at full resolution.
    for (int i = 0; i < p->tileCount(); ++i) QCOMPARE(p->tileState(i).downscale, 1);
}

void TestCompositing::viewStepEqualsReference_data()
{
    QTest::addColumn<float>("zoom");
    QTest::addColumn<int>("step");
    QTest::newRow("zoom 0.5") << 0.5f << 2;
    QTest::newRow("zoom 0.25") << 0.25f << 4;
}

void TestCompositing::viewStepEqualsReference()
{
    QFETCH(float, zoom);
    QFETCH(int, step);
    Stack s = makeStack(300, 170);
    Project* p = s.project.get();
    p->setIsActive(true);
    p->setViewport(p->canvasRect(), QPointF(), zoom);
    // Zoom 0.5 gives step 2 and zoom 0.25 step 4; compositeLevel maps that step to its pyramid
    // level.
    QCOMPARE(p->viewDownscale(), step);
    const QImage ref = referenceImage(s);
    Project::PyramidDisplayLock lock(p);
    const int level = p->compositeLevel(step);
    QString where;
    QCOMPARE(firstMismatch(ref, p->pyramid().at(level), step, &where), 0);
}

void TestCompositing::backgroundViewportNeverWaitsForTheLock_data()
{
    viewStepEqualsReference_data();
}

// The canvas's zoom and pan: while another thread holds the project lock (a stroke being committed), the
// viewport change returns at once; the render thread composites the new view once the lock is free, and
// it equals the reference.
void TestCompositing::backgroundViewportNeverWaitsForTheLock()
{
    QFETCH(float, zoom);
    QFETCH(int, step);
    Stack s = makeStack(300, 170);
    Project* p = s.project.get();
    p->setIsActive(true);
    p->setViewport(p->canvasRect(), QPointF(), 1.0f);
    std::atomic<bool> held{false}, returned{false}, gaveUp{false};
    // This thread takes the project lock and keeps it until the viewport change has returned or a
    // minute has passed.
    std::thread holder([&] {
        QMutexLocker lock(&p->mutex());
        held = true;
        // A viewport change that waited for this lock would never return; give up after a minute.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!returned && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        gaveUp = !returned;
    });
    // The viewport change is made only once the lock is surely held by the other thread.
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The final true asks for the background path, which must not wait for the project lock.
    p->setViewport(p->canvasRect(), QPointF(), zoom, true);
    returned = true;
    holder.join();
    QVERIFY2(!gaveUp, "the viewport change waited for the project lock");
    QCOMPARE(p->viewDownscale(), step);
    const QImage ref = referenceImage(s);
    const int level = p->compositeLevel(step);
    auto mismatches = [&] {
        Project::PyramidDisplayLock lock(p);
        QString where;
        return firstMismatch(ref, p->pyramid().at(level), step, &where);
    };
    // Compositing the new view needs the lock, now released; the level is polled for up to 30
    // seconds until it matches.
    QTRY_COMPARE_WITH_TIMEOUT(mismatches(), 0, 30000);
}

void TestCompositing::fullQualityPassEqualsReference()
{
    Stack s = makeStack(150, 90);
    Project* p = s.project.get();
    p->setIsActive(true);
    p->setViewport(QRect(0, 0, 10, 10), QPointF(), 0.5f); // only one tile in view, at step 2
    p->startHqTimer();
    // After the full-quality pass is started with one tile in view, the merged surface matches the
    // reference at full resolution over the whole canvas and no such pass is left pending.
    ImageSurface* merged = p->mergedSurface();
    QVERIFY(!p->isHqPending());
    const QImage ref = referenceImage(s);
    Project::PyramidDisplayLock lock(p);
    QString where;
    const int bad = firstMismatch(ref, merged, 1, &where);
    QVERIFY2(bad == 0, qPrintable(where));
}

void TestCompositing::renderVisibleLayersEqualsReference()
{
    Stack s = makeStack(90, 70);
    const QImage ref = referenceImage(s);
    // The result must not depend on whether the project is active.
    for (bool active : {false, true}) {
        s.project->setIsActive(active);
        ImageSurface out(90, 70);
        s.project->renderVisibleLayers(&out, StepRect(QRect(0, 0, 90, 70), 1));
        QString where;
        const int bad = firstMismatch(ref, &out, 1, &where);
        QVERIFY2(bad == 0, qPrintable(where));
    }
}

void TestCompositing::onlyDirtyTilesRecomposite()
{
    Stack s = makeStack(200, 130);
    Project* p = s.project.get();
    p->setIsActive(true);
    p->setViewport(p->canvasRect(), QPointF(), 1.0f);
    // The top layer is made normal and opaque so that a changed pixel shows in the composite
    // exactly as written; the second setViewport composites that change.
    auto* top = qobject_cast<BitmapLayer*>(s.layers.back());
    top->setBlendMode(Layer::BlendMode_Normal);
    top->setOpacity(1.0f);
    p->setViewport(p->canvasRect(), QPointF(), 1.0f);
    // Let the interactive thread finish what the edits above asked of it.
    QVERIFY2(QTest::qWaitFor([&] { return p->dirtyTiles().isEmpty(); }, 60000),
             qPrintable(QStringLiteral("%1 tiles still dirty after a minute").arg(p->dirtyTiles().size())));
    // Taking and releasing the lock waits for any pass that is still holding it before the redraw
    // listener is connected.
    p->mutex().lock();
    p->mutex().unlock();
    QMutex lock;
    QList<QRectF> redraws;
    // Direct connection: the signal may come from the render thread, so the slot records under its
    // own lock.
    connect(p, &Project::redrawRequired, this, [&](const QRectF& r) {
        QMutexLocker l(&lock);
        redraws.append(r);
    }, Qt::DirectConnection);
    // Both changes are in the layer; only the first is announced.
    top->pixels()->setPixel(10, 10, 0xff123456u);
    top->pixels()->setPixel(150, 100, 0xff654321u);
    p->recompositeRect(QRect(10, 10, 1, 1));
    // Only the tile holding (10, 10) was made dirty, so the change at (150, 100) stays out of the
    // pyramid.
    p->setViewport(p->canvasRect(), QPointF(), 1.0f);
    {
        Project::PyramidDisplayLock pl(p);
        QCOMPARE(p->pyramid().at(0)->pixel(10, 10), 0xff123456u);
        QVERIFY(p->pyramid().at(0)->pixel(150, 100) != 0xff654321u);
    }
    QMutexLocker l(&lock);
    QVERIFY(!redraws.isEmpty());
    // Every redraw covers only the first tile, which is 64 pixels square.
    for (const QRectF& r : std::as_const(redraws)) QCOMPARE(r, QRectF(0, 0, 64, 64));
}

void TestCompositing::viewOutsideDirtyTiles()
{
    Project p(200, 100);
    auto* layer = new BitmapLayer(&p, 200, 100);
    layer->pixels()->fill(0xff00ff00u);
    p.insertLayer(layer, nullptr);
    p.setIsActive(true);
    // Both spies are in place before a pass can start or end: a pass (the insert's, say) emits both
    // signals under the project lock, and one caught between the two spies would count only its start.
    p.mutex().lock();
    QSignalSpy started(&p, &Project::compStarted);
    QSignalSpy completed(&p, &Project::compCompleted);
    p.mutex().unlock();
    // A view far from every tile composites nothing; the tiles stay owed. The pass still completes, so
    // whoever waits for a pass to end (a live filter computation) is not left waiting.
    p.setViewport(QRect(1000, 1000, 10, 10), QPointF(), 1.0f);
    QVERIFY(started.count() >= 1);
    // A pass started on the interactive thread may still be running on a loaded machine (seen past
    // half a minute with the whole suite and more beside it under the sanitizers): each ends.
    QTRY_COMPARE_WITH_TIMEOUT(completed.count(), started.count(), 180000);
    // Tile 0 was not composited while the view was away from it.
    QVERIFY(p.tileState(0).dirty);
    p.setViewport(QRect(0, 0, 10, 10), QPointF(), 1.0f); // tile 0 and its touching neighbours
    QVERIFY(!p.tileState(0).dirty);
    // Tile 3 is still owed after the view moved to the corner.
    QVERIFY(p.tileState(3).dirty);
    Project::PyramidDisplayLock lock(&p);
    // The freshly composited tile shows the layer's green.
    QCOMPARE(p.pyramid().at(0)->pixel(5, 5), 0xff00ff00u);
}

void TestCompositing::toolPreviewOnCurrentLayer()
{
    Stack s = makeStack(100, 80);
    Project* p = s.project.get();
    // Index 0 is the background, so s.layers[6] is the mode 5 layer at opacity 0.4 (0.25 + 0.03 x
    // 5).
    Layer* current = s.layers[6];
    p->setCurrentLayer(current);
    PreviewTool tool;
    p->setTool(&tool);
    p->setIsActive(true);
    p->setViewport(p->canvasRect(), QPointF(), 1.0f);
    // The expected image inverts the current layer, as PreviewTool does outside selection mode.
    const QImage ref = referenceImage(s, current);
    {
        Project::PyramidDisplayLock lock(p);
        QString where;
        const int bad = firstMismatch(ref, p->pyramid().at(0), 1, &where);
        QVERIFY2(bad == 0, qPrintable(where));
    }
    // Without the tool, a full-quality pass over changed tiles shows the layer as it is.
    p->setTool(nullptr);
    // All tiles are marked dirty so the full-quality pass recomposites them without the tool.
    p->setTilesDirty(p->canvasRect(), true);
    p->startHqTimer();
    ImageSurface* merged = p->mergedSurface();
    const QImage plain = referenceImage(s);
    QString where;
    const int bad = firstMismatch(plain, merged, 1, &where);
    QVERIFY2(bad == 0, qPrintable(where));
}

void TestCompositing::selectionToolPreviewOnComposite()
{
    Stack s = makeStack(100, 80);
    Project* p = s.project.get();
    PreviewTool tool;
    tool.selectionTool = true;
    p->setTool(&tool);
    p->setIsActive(true);
    p->setViewport(p->canvasRect(), QPointF(), 1.0f);
    const QImage ref = referenceImage(s);
    Project::PyramidDisplayLock lock(p);
    for (int y = 0; y < 80; y += 7)
        for (int x = 0; x < 100; x += 3) QCOMPARE(p->pyramid().at(0)->pixel(x, y), ref.pixel(x, y) & 0xffffff00u);
    p->setTool(nullptr);
}

void TestCompositing::filterPreviewOnCurrentLayer()
{
    Stack s = makeStack(100, 80);
    Project* p = s.project.get();
    // s.layers[4] is the mode 3 layer at opacity 0.5.
    Layer* current = s.layers[4];
    p->setCurrentLayer(current);
    InvertTestFilter filter;
    p->setIsActive(true);
    p->setActiveFilter(&filter);
    QVERIFY(p->hasActiveFilter());
    p->setViewport(p->canvasRect(), QPointF(), 1.0f);
    p->compositeProject(true); // the view change only requests a pass while a filter is active
    {
        const QImage ref = referenceImage(s, current);
        Project::PyramidDisplayLock lock(p);
        QString where;
        const int bad = firstMismatch(ref, p->pyramid().at(0), 1, &where);
        QVERIFY2(bad == 0, qPrintable(where));
    }
    // Within a selection the preview is limited to it.
    p->setActiveFilter(nullptr);
    // The left half of the canvas is selected, so column 20 shows the inverted layer and column 80
    // the plain composite.
    p->selection()->mask()->fillRect(Selection::Selected, StepRect(QRect(0, 0, 50, 80), 1));
    p->selection()->updateBounds();
    p->setActiveFilter(&filter);
    // The tiles are dirtied again so the pass redraws them under the new selection.
    p->setTilesDirty(p->canvasRect(), true);
    p->setViewport(p->canvasRect(), QPointF(), 1.0f);
    p->compositeProject(true);
    const QImage inverted = referenceImage(s, current), plain = referenceImage(s);
    {
        Project::PyramidDisplayLock lock(p);
        for (int y = 0; y < 80; y += 5) {
            QCOMPARE(p->pyramid().at(0)->pixel(20, y), inverted.pixel(20, y));
            QCOMPARE(p->pyramid().at(0)->pixel(80, y), plain.pixel(80, y));
        }
    }
    p->setActiveFilter(nullptr);
    QVERIFY(!p->hasActiveFilter());
}

void TestCompositing::previewOfTheLowestLayer_data()
{
    QTest::addColumn<QString>("preview");
    QTest::addColumn<float>("zoom");
    QTest::addColumn<int>("mode");
    QTest::addColumn<float>("opacity");
    QTest::addColumn<bool>("masked");
    QTest::newRow("filter, normal, full opacity, step 1") << "filter" << 1.0f << 0 << 1.0f << false;
    QTest::newRow("filter, normal, half opacity, step 2") << "filter" << 0.5f << 0 << 0.5f << false;
    QTest::newRow("filter, multiply, masked, step 2") << "filter" << 0.5f << 1 << 1.0f << true;
    QTest::newRow("filter, screen, opacity 0.4, step 1") << "filter" << 1.0f << 2 << 0.4f << false;
    QTest::newRow("filter, difference, masked, step 4") << "filter" << 0.25f << 11 << 0.7f << true;
    QTest::newRow("tool, normal, half opacity, step 2") << "tool" << 0.5f << 0 << 0.5f << false;
    QTest::newRow("tool, colour dodge, masked, step 1") << "tool" << 1.0f << 7 << 0.8f << true;
    QTest::newRow("none, normal, half opacity, step 2") << "none" << 0.5f << 0 << 0.5f << false;
    QTest::newRow("none, normal, full opacity, step 1") << "none" << 1.0f << 0 << 1.0f << false;
    QTest::newRow("none, overlay, masked, step 1") << "none" << 1.0f << 3 << 0.9f << true;
    QTest::newRow("none, subtract, masked, step 4") << "none" << 0.25f << 10 << 1.0f << true;
}

// The current layer is the lowest one drawn, with transparent and translucent pixels: its live
// result, or without a preview its pixels, are composited over nothing (the view's blocks still hold
// the previous frame's pixels).
void TestCompositing::previewOfTheLowestLayer()
{
    QFETCH(QString, preview);
    QFETCH(float, zoom);
    QFETCH(int, mode);
    QFETCH(float, opacity);
    QFETCH(bool, masked);
    Stack s = makeStack(300, 170);
    Project* p = s.project.get();
    Layer* bottom = s.layers[0];
    ImageSurface* px = bottom->paintSurface();
    // About a third of the pixels get a hashed alpha and about one in eleven become fully
    // transparent, so the lowest layer has both translucent and empty pixels.
    for (int y = 0; y < 170; ++y)
        for (int x = 0; x < 300; ++x) {
            const unsigned int h = hashPixel(x, y, 7);
            if (h % 3 == 0) px->setPixel(x, y, (px->pixel(x, y) & 0x00ffffffu) | (h & 0xff000000u));
            if (h % 11 == 0) px->setPixel(x, y, px->pixel(x, y) & 0x00ffffffu);
        }
    bottom->setBlendMode(mode);
    bottom->setOpacity(opacity);
    if (masked) {
        auto* mask = new ImageSurface(QRect(7, 4, 250, 140));
        mask->setMono(true);
        mask->setOutsideColour(0xff000000u);
        for (int y = mask->y; y < mask->y + mask->height(); ++y)
            for (int x = mask->x; x < mask->x + mask->width(); ++x)
                mask->setPixel(x, y, 0xff000000u | (hashPixel(x, y, 5) & 0xff) * 0x010101u);
        bottom->setMask(mask);
        bottom->setIsMaskSelected(false);
    }
    p->setCurrentLayer(bottom);
    p->setIsActive(true);
    p->setViewport(p->canvasRect(), QPointF(), zoom);
    const int step = p->viewDownscale();
    // The step follows the zoom: 0.25 gives 4, 0.5 gives 2 and 1 gives 1.
    QCOMPARE(step, zoom < 0.3f ? 4 : zoom < 1.0f ? 2 : 1);
    InvertTestFilter filter;
    PreviewTool previewTool;
    if (preview == "tool")
        p->setTool(&previewTool);
    else if (preview == "filter")
        QVERIFY(p->setActiveFilter(&filter));
    // Everything is dirtied so the forced pass composites the whole canvas with the preview in
    // place.
    p->setTilesDirty(p->canvasRect(), true);
    p->compositeProject(true);
    // With no preview the plain reference applies; otherwise the bottom layer is inverted, which
    // is what both the tool and the filter do.
    const QImage ref = referenceImage(s, preview == "none" ? nullptr : bottom);
    {
        Project::PyramidDisplayLock lock(p);
        QString where;
        const int bad = firstMismatch(ref, p->pyramid().at(p->compositeLevel(step)), step, &where);
        QVERIFY2(bad == 0, qPrintable(QStringLiteral("%1 pixels differ, first at %2").arg(bad).arg(where)));
    }
    p->setTool(nullptr);
    p->setActiveFilter(nullptr);
}

void TestCompositing::dabsReachTheStrokeBuffer()
{
    Project p(128, 128);
    auto* layer = new BitmapLayer(&p, 128, 128);
    layer->pixels()->fill(0xffffffffu);
    p.insertLayer(layer, nullptr);
    StrokeTool tool;
    p.setTool(&tool);
    p.setIsActive(true);
    p.setViewport(p.canvasRect(), QPointF(), 1.0f);
    auto* dab = new PaintDab;
    dab->x = 40;
    dab->y = 50;
    dab->size = 20;
    dab->hardness = 1.0f;
    dab->colour = QColor(255, 0, 0);
    // The dab is only queued; the viewport change that follows runs a pass that stamps it.
    p.brushSurface()->paintDab(dab);
    p.setViewport(p.canvasRect(), QPointF(), 1.0f);
    {
        Project::PyramidDisplayLock lock(&p);
        // The pass stamped the pending dab into the stroke buffer and composited it over the white
        // layer; the pixel at (100, 100) lies outside the dab and stays white.
        QCOMPARE(p.pyramid().at(0)->pixel(40, 50), 0xffff0000u);
        QCOMPARE(p.pyramid().at(0)->pixel(100, 100), 0xffffffffu);
    }
    QCOMPARE(p.strokeBuffer()->pixel(40, 50), 0xffff0000u);
    QVERIFY(!p.hasPendingDabs());
    p.setTool(nullptr);
}

void TestCompositing::pendingDabsMatchOneByOne_data()
{
    QTest::addColumn<float>("size");
    QTest::addColumn<int>("count");
    QTest::newRow("size 3") << 3.0f << 300;
    QTest::newRow("size 10") << 10.0f << 300;
    QTest::newRow("size 45") << 45.0f << 60;
}

void TestCompositing::pendingDabsMatchOneByOne()
{
    // Overlapping dabs of many colours, across the quarters the stroke buffer is stamped in and beyond the
    // canvas: the buffer's planes hold what stamping them one by one gives.
    QFETCH(float, size);
    QFETCH(int, count);
    Project p(128, 96);
    auto* layer = new BitmapLayer(&p, 128, 96);
    layer->pixels()->fill(0xffffffffu);
    p.insertLayer(layer, nullptr);
    StrokeTool tool;
    p.setTool(&tool);
    p.setIsActive(true);
    p.setViewport(p.canvasRect(), QPointF(), 1.0f);
    Paint16Surface reference(128, 96);
    // A fixed seed keeps the dabs the same on every run: centres from -10 to beyond each edge,
    // sizes from 0.5 to 1.5 times the row's size, alpha from 30 to 255.
    QRandomGenerator rng(17);
    for (int i = 0; i < count; ++i) {
        auto* dab = new PaintDab;
        dab->x = float(rng.bounded(148.0) - 10.0);
        dab->y = float(rng.bounded(116.0) - 10.0);
        dab->size = size * float(0.5 + rng.bounded(1.0));
        dab->hardness = float(rng.bounded(1.0));
        dab->colour = QColor::fromRgb(rng.generate() | 0xff000000u);
        dab->colour.setAlpha(int(rng.bounded(30u, 256u)));
        // The reference stamps each dab directly, one at a time, over the whole buffer.
        reference.stampDab(*dab, StepRect(reference.rect()));
        p.brushSurface()->paintDab(dab);
    }
    p.setViewport(p.canvasRect(), QPointF(), 1.0f);
    QVERIFY(!p.hasPendingDabs());
    const Paint16Surface* buffer = p.strokeBuffer();
    QVERIFY(buffer);
    // Both the main pixels and the low plane must match, so any difference in precision also
    // fails.
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 128; ++x)
            if (buffer->pixel(x, y) != reference.pixel(x, y) ||
                buffer->lowPlane()->pixel(x, y) != reference.lowPlane()->pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("the stroke buffer differs at (%1, %2)").arg(x).arg(y)));
    p.setTool(nullptr);
}

void TestCompositing::deferredSettersRunBetweenPasses()
{
    struct Move : AsyncSetPropertyFunctor
    {
        Layer* layer;
        QPoint by;
        // Moves the layer when the project runs the deferred setter.
        void apply() override { layer->moveBy(by); }
    };
    Project p(64, 64);
    auto* layer = new BitmapLayer(&p, 8, 8);
    layer->pixels()->fill(0xff0000ffu);
    p.insertLayer(layer, nullptr);
    p.setIsActive(true);
    auto* m = new Move;
    m->layer = layer;
    m->by = QPoint(20, 30);
    {
        // The project is active: a pass may start at any moment and would take the setter before the
        // check. Passes run under the project lock, so holding it shows the setter waiting for one.
        QMutexLocker locked(&p.mutex());
        p.queuePropertyFunctor(m);
        QVERIFY(p.hasPendingWork());
    }
    // After the setter has run, the 8 x 8 blue block covers (20, 30) to (27, 37), so (22, 32) is
    // blue and the old spot (2, 2) is transparent 0.
    p.recomposite();
    p.setViewport(p.canvasRect(), QPointF(), 1.0f);
    QCOMPARE(layer->pixels()->pos(), QPoint(20, 30));
    Project::PyramidDisplayLock lock(&p);
    QCOMPARE(p.pyramid().at(0)->pixel(22, 32), 0xff0000ffu);
    QCOMPARE(p.pyramid().at(0)->pixel(2, 2), 0u);
}

void TestCompositing::propertyChangesWhileRendering()
{
    Stack s = makeStack(400, 300);
    Project* p = s.project.get();
    p->setIsActive(true);
    p->setViewport(p->canvasRect(), QPointF(), 1.0f);
    for (int i = 0; i < 200; ++i) {
        // The changes cycle through indices 1 to 20, never the background; index 12 is the
        // adjustment layer.
        Layer* l = s.layers[size_t(1 + i % 20)];
        l->setBlendMode((i * 7) % 20);
        l->setOpacity(float(i % 10) / 10.0f);
        l->setIsVisible(i % 3 != 0);
        l->setIsMaskEnabled(i % 2 == 0);
        // Each change is followed by an 80 x 80 recomposite, and a short wait every 50 changes
        // lets passes run between them.
        p->recompositeRect(QRect((i * 37) % 400, (i * 53) % 300, 80, 80));
        if (i % 50 == 0) QTest::qWait(5);
    }
    // Settle and compare with the reference of the final state.
    p->setTilesDirty(p->canvasRect(), true);
    p->setViewport(p->canvasRect(), QPointF(), 1.0f);
    const QImage ref = referenceImage(s);
    Project::PyramidDisplayLock lock(p);
    QString where;
    const int bad = firstMismatch(ref, p->pyramid().at(0), 1, &where);
    QVERIFY2(bad == 0, qPrintable(where));
}

void TestCompositing::thumbnailAndHistogram_data()
{
    QTest::addColumn<QSize>("canvas");
    QTest::newRow("400 x 300") << QSize(400, 300);
    // A preview side of less than a pixel by the plain scale: one pixel, composited like any other.
    QTest::newRow("6000 x 4") << QSize(6000, 4);
    QTest::newRow("4 x 6000") << QSize(4, 6000);
}

void TestCompositing::thumbnailAndHistogram()
{
    QFETCH(QSize, canvas);
    Project p(canvas.width(), canvas.height());
    auto* layer = new BitmapLayer(&p, canvas.width(), canvas.height());
    layer->pixels()->fill(0xff808080u);
    p.insertLayer(layer, nullptr);
    p.setIsActive(true);
    QSignalSpy thumb(&p, &Project::thumbChanged);
    p.setThumbnailDirty();
    p.setViewport(p.canvasRect(), QPointF(), 1.0f);
    // The pass rebuilt the thumbnail and announced it at least once.
    QVERIFY(thumb.count() >= 1);
    QVERIFY(!p.isThumbnailDirty());
    const QImage preview = p.preview()->image();
    QCOMPARE(preview.size(), p.previewSurface()->size());
    QVERIFY(!preview.isNull());
    // The corners and the centre of the preview all hold the layer's grey.
    for (const QPoint at : {QPoint(0, 0), QPoint(preview.width() / 2, preview.height() / 2),
                            QPoint(preview.width() - 1, preview.height() - 1)})
        QCOMPARE(preview.pixel(at), 0xff808080u);
    const int n = p.previewSurface()->width() * p.previewSurface()->height();
    // Every preview pixel is 0x80 = 128 in each channel, so red bin 128 counts exactly the preview
    // surface's pixels.
    QCOMPARE(p.histogram()->red[128], n);
    QVERIFY(p.currentLayerHistogram()->luma[128] > 0);
}

void TestCompositing::layerMaskView()
{
    Project p(96, 70);
    auto* layer = new BitmapLayer(&p, 96, 70);
    layer->pixels()->fill(0xffff0000u);
    auto* mask = new ImageSurface(QRect(10, 10, 40, 30));
    mask->setMono(true);
    mask->setOutsideColour(0xff000000u);
    mask->fill(0xff606060u);
    // Setting the mask leaves it selected, which with setPreviewLayerMasks shows the mask itself
    // instead of the layer.
    layer->setMask(mask); // selected
    p.insertLayer(layer, nullptr);
    p.setIsActive(true);
    p.setPreviewLayerMasks(true);
    p.setViewport(p.canvasRect(), QPointF(), 1.0f);
    {
        Project::PyramidDisplayLock lock(&p);
        QCOMPARE(p.pyramid().at(0)->pixel(20, 20), 0xff606060u);
        // Outside the mask rectangle the view shows the mask's black outside colour.
        QCOMPARE(p.pyramid().at(0)->pixel(80, 60), 0xff000000u);
    }
    p.setPreviewLayerMasks(false);
    p.setViewport(p.canvasRect(), QPointF(), 1.0f);
    Project::PyramidDisplayLock lock(&p);
    // With mask previews off, the layer is composited over nothing, and the black outside colour
    // hides it completely there.
    QCOMPARE(p.pyramid().at(0)->pixel(80, 60), 0u); // outside the mask: hidden
    // Inside the mask the pixel is red at the mask's grey strength, computed with the same masked
    // blend as the reference.
    QCOMPARE(p.pyramid().at(0)->pixel(20, 20), compositeOnePixel(createBlendOp(0), 0, 0xffff0000u, mask, 20, 20, 1.0f));
}

namespace {
// A selection filter that selects a 20 x 20 square.
class SquareSelectFilter : public PointFilter
{
    Q_OBJECT
public:
    SquareSelectFilter() : PointFilter(QStringLiteral("Square")) {}
    bool isSelectionFilter() const override { return true; }
    void processTile(ImageSurface* dst, const ImageSurface*, FilterProcess* item) override
    {
        const int step = item->region.effectiveStep();
        const QRect r = StepRect::alignToStep(item->region.rect & dst->rect(), step);
        item->beginRows(item->rowSteps());
        for (int y = r.top(); y <= r.bottom(); y += step) {
            if (!item->nextRow()) return;
            for (int x = r.left(); x <= r.right(); x += step)
                dst->setPixel(x, y, x < 20 && y < 20 ? 0xffffffffu : 0xff000000u);
        }
    }
};
} // namespace

void TestCompositing::selectionFilterPreview()
{
    Project p(100, 80);
    auto* layer = new BitmapLayer(&p, 100, 80);
    layer->pixels()->fill(0xff00ff00u);
    p.insertLayer(layer, nullptr);
    p.setIsActive(true);
    SquareSelectFilter filter;
    p.setActiveFilter(&filter);
    QVERIFY(p.isSelectionFilterActive());
    p.setViewport(p.canvasRect(), QPointF(), 0.5f);
    // Zoom 0.5 gives step 2, so the filter writes only every second pixel.
    QCOMPARE(p.viewDownscale(), 2);
    p.compositeProject(true);
    ImageSurface* display = p.selectionDisplaySurface();
    // While the preview shows, the selection display is the stroke buffer's low plane.
    QCOMPARE(display, p.strokeBuffer()->lowPlane());
    {
        Project::PyramidDisplayLock lock(&p);
        // Every pixel of a step-2 cell is filled in.
        QCOMPARE(display->pixel(5, 5), 0xffffffffu);
        // (19, 19) is off the step-2 grid yet still white, and (21, 5) lies outside the square.
        QCOMPARE(display->pixel(19, 19), 0xffffffffu);
        QCOMPARE(display->pixel(21, 5), 0xff000000u);
        // The layer itself is composited plainly.
        QCOMPARE(p.pyramid().at(1)->pixel(2, 2), 0xff00ff00u);
    }
    // The preview leaves the real selection empty.
    QVERIFY(p.selection()->isClear()); // only a preview
    filter.setShowPreview(false);
    // With the preview hidden, the selection display falls back to the selection's own mask.
    QCOMPARE(p.selectionDisplaySurface(), p.selection()->mask());
    p.setActiveFilter(nullptr);
}

QTEST_MAIN(TestCompositing)
#include "tst_compositing.moc"
