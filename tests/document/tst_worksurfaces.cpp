// The project's canvas-size working surfaces come when first needed and go on deactivation; the
// composite made through per-block surfaces equals the plain flatten; a refused allocation says
// "Out Of Memory" and changes nothing.
#include "document/layers/AdjustmentLayer.h"
#include "document/layers/BitmapLayer.h"
#include "document/commands/HistoryCommand.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/Tool.h"
#include "filters/FilterProcess.h"
#include "filters/PointFilter.h"
#include "imaging/BlendOp.h"
#include "imaging/Paint16Surface.h"
#include "imaging/PaintDab.h"
#include "support/CommandShell.h"
#include "support/TestPixels.h"

#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// Inverts the colour of each step-th pixel of the work item's region. It is used both as the
// adjustment layer's content and as the filter that filterStep previews and applies.
class InvertFilter : public PointFilter
{
    Q_OBJECT
public:
    InvertFilter() : PointFilter(QStringLiteral("Invert")) {}
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override
    {
        const int step = item->region.effectiveStep();
        // Only pixels on the step grid inside both the work region and the destination are
        // written; the other pixels of dst keep what they held.
        const QRect r = StepRect::alignToStep(item->region.rect & dst->rect(), step);
        item->beginRows(item->rowSteps());
        for (int y = r.top(); y <= r.bottom(); y += step) {
            // When nextRow reports false the tile stops at once, and its remaining rows are left
            // unwritten.
            if (!item->nextRow()) return;
            for (int x = r.left(); x <= r.right(); x += step) dst->setPixel(x, y, invertRgb(src->pixel(x, y)));
        }
    }
};

// A brush: the stroke buffer over the layer pixels.
class StrokeTool : public Tool
{
public:
    // Reporting a layer preview is what the "brush preview" row of allocatedWhenFirstNeeded relies
    // on, where setting this tool alone must bring both the stroke buffer and the scratch surface.
    bool hasLayerPreview() const override { return true; }
    ImageSurface* applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* stroke, ImageSurface*,
                               const StepRect& region) override
    {
        // Blend op 0 lays the stroke buffer over the layer pixels at full opacity, only within
        // region. It returns out, so the project shows the blended result in place of the layer.
        createBlendOp(0)->composite(out, layerPixels, stroke, region, 1.0f);
        return out;
    }
};

// Commits a painted rectangle: fills it on the layer (undo restores the old pixels).
class FillRectCommand : public HistoryCommand
{
public:
    FillRectCommand(BitmapLayer* layer, const QRect& rect, unsigned int colour)
        : m_layer(layer), m_rect(rect), m_colour(colour)
    {
    }
    // Restores the snapshot that the last redo took, so undo is only meaningful after at least one
    // redo.
    void undo() override { m_layer->pixels()->copyRegionFrom(m_old.get(), StepRect(m_rect, 1)); }
    void redo() override
    {
        // Each redo snapshots the rectangle before filling it, so the undo that follows restores
        // exactly the state that this redo overwrote.
        m_old = std::make_unique<ImageSurface>(m_rect);
        m_old->copyRegionFrom(m_layer->pixels(), StepRect(m_rect, 1));
        m_layer->pixels()->fillRect(m_colour, StepRect(m_rect, 1));
        // Without markChanged the composite would not know the layer's pixels differ.
        m_layer->pixels()->markChanged();
    }

private:
    BitmapLayer* m_layer;
    QRect m_rect;
    unsigned int m_colour;
    std::unique_ptr<ImageSurface> m_old;
};

// Keeps only message titles, in order. The tests look for "Out Of Memory" or require that no
// message was shown at all.
class RecordingShell : public CommandShell
{
public:
    using CommandShell::CommandShell;
    void showMessage(const QString& title, const QString&) override { messages.append(title); }
    QStringList messages;
};

// Lifts an injected allocation limit however the test leaves.
struct MemoryLimit
{
    explicit MemoryLimit(qint64 bytes) { setImageMemoryLimit(bytes); }
    // The destructor also runs when a QVERIFY returns early from the test, so later tests never
    // inherit the limit.
    ~MemoryLimit() { setImageMemoryLimit(-1); }
};

// 300 x 200 (blocks cut at the canvas edge): a background, a half-transparent multiply layer and an
// inverting adjustment layer on top (its content needs a scratch surface), the middle layer current.
struct Document
{
    std::unique_ptr<Project> project;
    BitmapLayer* background = nullptr;
    BitmapLayer* paint = nullptr;
    QImage model; // what the paint layer's pixels must be

    Document()
    {
        project = std::make_unique<Project>(300, 200);
        Project* p = project.get();
        background = new BitmapLayer(p, 300, 200);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x) background->pixels()->setPixel(x, y, 0xff000000u | hashPixel(x, y, 1));
        p->insertLayer(background, nullptr);
        paint = new BitmapLayer(p, 300, 200);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x) paint->pixels()->setPixel(x, y, hashPixel(x, y, 2) | 0x80000000u);
        paint->setBlendMode(2);
        paint->setOpacity(0.75f);
        // Each layer is inserted above the one named, giving background, then paint, then
        // adjustment from bottom to top.
        p->insertLayer(paint, background);
        auto* adjustment = new AdjustmentLayer(p, new InvertFilter);
        adjustment->setOpacity(0.5f);
        p->insertLayer(adjustment, paint);
        p->setCurrentLayer(paint);
        // The model starts as a copy of the paint layer, and every step that changes the layer
        // mirrors its change here.
        model = paint->pixels()->toImage();
    }

    // The full-resolution composite made current, compared with the plain single-region flatten.
    QString compositeMismatch()
    {
        Project* p = project.get();
        // Marking every tile dirty forces the full pass to recompute the whole canvas rather than
        // only the tiles changed since the last pass.
        p->setTilesDirty(p->canvasRect(), true);
        p->compositeProject(false);
        ImageSurface reference(p->width(), p->height());
        p->renderVisibleLayers(&reference, StepRect(p->canvasRect(), 1));
        // The pyramid is read only under its display lock, held until the comparison returns.
        Project::PyramidDisplayLock lock(p);
        // Returns the first differing pixel as "(x, y): composite vs reference" in hex, or an
        // empty string when all pixels agree.
        const ImageSurface* level = p->pyramid().at(0);
        for (int y = 0; y < p->height(); ++y)
            for (int x = 0; x < p->width(); ++x)
                if (level->pixel(x, y) != reference.pixel(x, y))
                    return QStringLiteral("(%1, %2): %3 vs %4")
                        .arg(x)
                        .arg(y)
                        .arg(level->pixel(x, y), 8, 16)
                        .arg(reference.pixel(x, y), 8, 16);
        return QString();
    }

    QString layerMismatch() const
    {
        // Compares the paint layer with the model and reports the first difference in the same
        // form as compositeMismatch.
        const QImage now = paint->pixels()->toImage();
        for (int y = 0; y < model.height(); ++y)
            for (int x = 0; x < model.width(); ++x)
                if (now.pixel(x, y) != model.pixel(x, y))
                    return QStringLiteral("layer (%1, %2): %3 vs %4")
                        .arg(x)
                        .arg(y)
                        .arg(now.pixel(x, y), 8, 16)
                        .arg(model.pixel(x, y), 8, 16);
        return QString();
    }

    QImage level0()
    {
        // Copies level 0 into a QImage while the lock is held, so callers can compare snapshots
        // after the lock is released.
        Project::PyramidDisplayLock lock(project.get());
        return project->pyramid().at(0)->toImage();
    }
};

PaintDab* redDab(float x, float y, float size)
{
    auto* dab = new PaintDab;
    dab->x = x;
    dab->y = y;
    dab->size = size;
    // Hardness 1 gives the dab a hard edge, so its centre is fully covered and reads back as
    // opaque red.
    dab->hardness = 1.0f;
    dab->colour = QColor(255, 0, 0);
    return dab;
}

// One step of a session. Each checks what it can see at once and keeps the model in step.
void paintStep(Document& d)
{
    Project* p = d.project.get();
    StrokeTool tool;
    p->setTool(&tool);
    p->brushSurface()->paintDab(redDab(150, 100, 30));
    // The first dab is what brings the stroke buffer into being.
    QVERIFY(p->strokeBuffer());
    p->setViewport(p->canvasRect(), QPointF(), 1.0f);
    // The interactive pass, with the whole canvas in view at zoom 1, is what draws the stroke
    // through StrokeTool's layer preview.
    p->compositeProject(true);
    QCOMPARE(p->strokeBuffer()->pixel(150, 100), 0xffff0000u);
    // The stroke is committed as the square it covered; the buffer is emptied for the next one.
    const QRect square(140, 90, 21, 21);
    p->submitCommand(new FillRectCommand(d.paint, square, 0xffff0000u));
    // Clearing the buffer here is what filterStep later checks with strokeBufferLeftovers.
    p->strokeBuffer()->clear();
    // Dropping the tool removes the stroke preview, so the following full composite compares only
    // the committed layer.
    p->setTool(nullptr);
    // Mirrors FillRectCommand on the model pixel for pixel.
    for (int y = square.top(); y <= square.bottom(); ++y)
        for (int x = square.left(); x <= square.right(); ++x) d.model.setPixel(x, y, 0xffff0000u);
}

void selectStep(Document& d)
{
    Project* p = d.project.get();
    // A mask may exist only while something is selected.
    QVERIFY(!p->selection()->hasMask() || p->hasSelection());
    // Writing the mask directly marks x 20 to 219 and y 30 to 149 as selected. updateBounds then
    // has to run before hasSelection is asked.
    p->selection()->mask()->fillRect(Selection::Selected, StepRect(QRect(20, 30, 200, 120), 1));
    p->selection()->updateBounds();
    QVERIFY(p->hasSelection());
    QVERIFY(p->selection()->hasMask());
}

// The pixels of the stroke buffer's two planes that are not their outside colour, as "(x, y)" list.
QString strokeBufferLeftovers(Project* p)
{
    QString found;
    Paint16Surface* buffer = p->strokeBuffer();
    if (!buffer) return QStringLiteral("no stroke buffer");
    // Checks both planes of the 16-bit buffer: the surface itself and its low plane. Each plane is
    // walked in its own canvas coordinates, starting from its x and y.
    const ImageSurface* planes[] = {buffer, buffer->lowPlane()};
    for (const ImageSurface* plane : planes)
        for (int y = plane->y; y < plane->y + plane->height(); ++y)
            for (int x = plane->x; x < plane->x + plane->width(); ++x)
                if (plane->pixel(x, y) != plane->outsideColour() && found.size() < 80)
                    found += QStringLiteral("(%1, %2) ").arg(x).arg(y);
    return found;
}

void filterStep(Document& d)
{
    Project* p = d.project.get();
    InvertFilter filter;
    // setActiveFilter reports false when the preview surfaces cannot be allocated;
    // refusedAllocationChangesNothing depends on that.
    QVERIFY(p->setActiveFilter(&filter));
    QVERIFY(p->filterPreviewSurface());
    // The preview starts from an empty stroke buffer, whether it was just allocated or used before.
    QCOMPARE(strokeBufferLeftovers(p), QString());
    p->setTilesDirty(p->canvasRect(), true);
    p->setViewport(p->canvasRect(), QPointF(), 1.0f);
    p->compositeProject(true);
    // The preview as shown is kept, to be compared with the applied result.
    const QImage preview = d.level0();
    QVERIFY(p->setActiveFilter(nullptr));
    QCOMPARE(strokeBufferLeftovers(p), QString());
    // Applying it: the layer inverted within the selection (everywhere without one).
    const Selection* sel = p->selection();
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) {
            // Only fully selected pixels, whose mask low byte is 0xff, are inverted. Partly
            // selected pixels are left as they were, and with no selection every pixel is
            // inverted.
            const bool inside = sel->isClear() || (sel->mask()->pixel(x, y) & 0xff) == 0xff;
            if (!inside) continue;
            d.paint->pixels()->setPixel(x, y, invertRgb(d.paint->pixels()->pixel(x, y)));
            d.model.setPixel(x, y, invertRgb(d.model.pixel(x, y)));
        }
    d.paint->pixels()->markChanged();
    // The preview showed exactly what applying gives.
    QCOMPARE(d.compositeMismatch(), QString());
    // Comparing after the full composite shows that the preview matched the real result pixel for
    // pixel.
    QVERIFY(d.level0() == preview);
}

void switchStep(Document& d)
{
    Project* p = d.project.get();
    Project other(64, 48);
    // Deactivation must free every work surface, the stroke buffer included.
    p->setIsActive(false);
    QVERIFY(!p->hasAllocatedWorkSurfaces());
    QVERIFY(!p->strokeBuffer());
    // Another project is activated and composited in between, and only then is the first one
    // reactivated.
    other.setIsActive(true);
    other.compositeProject(false);
    other.setIsActive(false);
    p->setIsActive(true);
}

} // namespace

class TestWorkSurfaces : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void allocatedWhenFirstNeeded_data();
    void allocatedWhenFirstNeeded();
    void everyOrderGivesTheSamePixels_data();
    void everyOrderGivesTheSamePixels();
    void viewStepsEqualTheFlatten_data();
    void viewStepsEqualTheFlatten();
    void refusedAllocationChangesNothing_data();
    void refusedAllocationChangesNothing();
};

void TestWorkSurfaces::allocatedWhenFirstNeeded_data()
{
    // Each row names an operation, then whether it should leave a stroke buffer, a scratch surface
    // and a selection mask allocated.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("stroke");
    QTest::addColumn<bool>("scratch");
    QTest::addColumn<bool>("selectionMask");
    QTest::newRow("open and view") << "view" << false << false << false;
    QTest::newRow("stroke") << "dab" << true << false << false;
    QTest::newRow("brush preview") << "brush" << true << true << false;
    QTest::newRow("filter edit") << "filter" << true << true << false;
    QTest::newRow("selection") << "select" << false << false << true;
}

void TestWorkSurfaces::allocatedWhenFirstNeeded()
{
    QFETCH(QString, operation);
    QFETCH(bool, stroke);
    QFETCH(bool, scratch);
    QFETCH(bool, selectionMask);
    Document d;
    Project* p = d.project.get();
    p->setIsActive(true);
    p->setViewport(p->canvasRect(), QPointF(), 1.0f);
    p->compositeProject(false);
    // Opening and viewing alone must allocate neither work surfaces nor a selection mask.
    QVERIFY(!p->hasAllocatedWorkSurfaces());
    QVERIFY(!p->selection()->hasMask());
    StrokeTool tool;
    InvertFilter filter;
    if (operation == "dab") {
        p->brushSurface()->paintDab(redDab(30, 30, 9));
        p->compositeProject(true);
    } else if (operation == "brush") {
        p->setTool(&tool);
        p->setTilesDirty(p->canvasRect(), true);
        p->compositeProject(true);
    } else if (operation == "filter") {
        QVERIFY(p->setActiveFilter(&filter));
        p->compositeProject(true);
    } else if (operation == "select") {
        p->selection()->selectAll();
        p->compositeProject(true);
    }
    // Asked without allocating: the pointers the project holds now.
    QCOMPARE(p->hasAllocatedWorkSurfaces(), stroke || scratch);
    QCOMPARE(p->selection()->hasMask(), selectionMask);
    // (With the previews gone, so no interactive pass can show one while the composite is compared.)
    p->setActiveFilter(nullptr);
    p->setTool(nullptr);
    QCOMPARE(d.compositeMismatch(), QString());
    // Deactivation frees all three surfaces whatever the operation allocated.
    p->setIsActive(false);
    QVERIFY(!p->hasAllocatedWorkSurfaces());
    QVERIFY(!p->strokeBuffer());
    QVERIFY(!p->layerScratch());
    QVERIFY(!p->filterPreviewSurface());
}

void TestWorkSurfaces::everyOrderGivesTheSamePixels_data()
{
    QTest::addColumn<QString>("order");
    QString steps = QStringLiteral("fpsw"); // filter, paint, select, switch
    // next_permutation stops after the last permutation in lexicographic order, so starting from
    // the sorted string yields all 4! = 24 orders, each named by its letters, for example "pswf".
    std::sort(steps.begin(), steps.end());
    do {
        QTest::newRow(qPrintable(steps)) << steps;
    } while (std::next_permutation(steps.begin(), steps.end()));
}

void TestWorkSurfaces::everyOrderGivesTheSamePixels()
{
    QFETCH(QString, order);
    Document d;
    // The shell records any message shown during the session; the test ends by requiring that
    // there were none.
    RecordingShell shell(d.project.get());
    d.project->setIsActive(true);
    QCOMPARE(d.compositeMismatch(), QString());
    for (const QChar step : order) {
        switch (step.toLatin1()) {
        case 'p': paintStep(d); break;
        case 's': selectStep(d); break;
        case 'f': filterStep(d); break;
        case 'w': switchStep(d); break;
        }
        // A failed QVERIFY inside a step returns only from that helper, so the test checks for
        // failure here and names the step that failed.
        if (QTest::currentTestFailed()) QFAIL(qPrintable(QStringLiteral("at step %1").arg(step)));
        // Pending commands are flushed before the layer is compared, so the paint step's
        // FillRectCommand has reached the layer by the time of the check.
        d.project->flushCommands();
        QCOMPARE(d.layerMismatch(), QString());
        QCOMPARE(d.compositeMismatch(), QString());
    }
    // An empty list means no allocation was refused in any order.
    QVERIFY(shell.messages.isEmpty());
}

void TestWorkSurfaces::viewStepsEqualTheFlatten_data()
{
    // Maps each zoom to its expected downscale: 1 gives 1, 0.5 gives 2, 0.25 gives 4, and 0.125
    // stays at 4.
    QTest::addColumn<float>("zoom");
    QTest::addColumn<int>("step");
    QTest::newRow("100 %") << 1.0f << 1;
    QTest::newRow("50 %") << 0.5f << 2;
    QTest::newRow("25 %") << 0.25f << 4;
    QTest::newRow("12.5 %, past the last level") << 0.125f << 4;
}

void TestWorkSurfaces::viewStepsEqualTheFlatten()
{
    QFETCH(float, zoom);
    QFETCH(int, step);
    Document d;
    Project* p = d.project.get();
    p->setIsActive(true);
    p->setViewport(p->canvasRect(), QPointF(), zoom);
    p->setTilesDirty(p->canvasRect(), true);
    p->compositeProject(true);
    QCOMPARE(p->viewDownscale(), step);
    ImageSurface reference(p->width(), p->height());
    p->renderVisibleLayers(&reference, StepRect(p->canvasRect(), 1));
    Project::PyramidDisplayLock lock(p);
    // Level pixel (i, j) must equal the reference at (i * step, j * step). At step 2, for example,
    // level pixel (10, 5) is compared with reference pixel (20, 10).
    const ImageSurface* level = p->pyramid().at(p->compositeLevel(step));
    for (int j = 0; j < level->height(); ++j)
        for (int i = 0; i < level->width(); ++i)
            QCOMPARE(level->pixel(i, j), reference.pixel(i * step, j * step));
}

void TestWorkSurfaces::refusedAllocationChangesNothing_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("stroke") << "dab";
    QTest::newRow("filter edit") << "filter";
    QTest::newRow("selection") << "select";
    QTest::newRow("composite blocks") << "composite";
}

void TestWorkSurfaces::refusedAllocationChangesNothing()
{
    QFETCH(QString, operation);
    Document d;
    Project* p = d.project.get();
    RecordingShell shell(p);
    p->setIsActive(true);
    p->setViewport(p->canvasRect(), QPointF(), 1.0f);
    QCOMPARE(d.compositeMismatch(), QString());
    const QImage before = d.level0();
    // The undo index is recorded so the test can prove that a refused operation pushed no command.
    const int steps = p->undoStack()->index();
    InvertFilter filter;
    {
        // The limit is the memory in use right now, so any surface buffer requested after this
        // point is refused.
        MemoryLimit limit(currentImageMemory()); // no new surface buffer from here
        if (operation == "dab") {
            p->brushSurface()->paintDab(redDab(150, 100, 30));
            // A refused dab leaves neither queued dabs nor a stroke buffer behind.
            QVERIFY(!p->hasPendingDabs());
            QVERIFY(!p->strokeBuffer());
        } else if (operation == "filter") {
            QVERIFY(!p->setActiveFilter(&filter));
            QVERIFY(!p->hasActiveFilter());
        } else if (operation == "select") {
            p->selection()->selectAll();
            QVERIFY(!p->hasSelection());
            QVERIFY(!p->selection()->hasMask());
        } else if (operation == "composite") {
            // An interactive pass may show the change with the blocks its threads already hold; with
            // the view away from the canvas the render thread's passes show nothing and only the full
            // pass below could.
            p->setViewport(QRect(-4096, -4096, 16, 16), QPointF(), 1.0f);
            {
                // The layer is written under the project mutex, so no render pass reads it while
                // it is half filled.
                QMutexLocker lock(&p->mutex());
                d.paint->pixels()->fillRect(0xff00ff00u, StepRect(QRect(0, 0, 10, 10), 1));
            }
            p->setTilesDirty(p->canvasRect(), true);
            p->compositeProject(false);
            // The shown composite stays as it was; the tiles stay owed.
            QVERIFY(d.level0() == before);
            // The fill did change the layer, so the model takes the layer's new pixels. Only the
            // composite was refused.
            d.model = d.paint->pixels()->toImage();
        }
        p->compositeProject(true);
        // QTRY_VERIFY keeps processing events until the message arrives or the timeout passes,
        // because the message may be shown after this call returns.
        QTRY_VERIFY(shell.messages.contains(QStringLiteral("Out Of Memory")));
    }
    QCOMPARE(p->undoStack()->index(), steps);
    QCOMPARE(d.layerMismatch(), QString());
    // In the composite case the shown level was already checked inside the limit, and the tiles
    // are still owed.
    if (operation != "composite") QVERIFY(d.level0() == before);
    // Memory back: the same operation goes through and the composite is right.
    if (operation == "dab") {
        p->brushSurface()->paintDab(redDab(150, 100, 30));
        QVERIFY(p->strokeBuffer());
    } else if (operation == "filter") {
        QVERIFY(p->setActiveFilter(&filter));
        QVERIFY(p->setActiveFilter(nullptr));
    } else if (operation == "select") {
        p->selection()->selectAll();
        QVERIFY(p->hasSelection());
    }
    // In the composite case this full pass, with memory back, must finally show the green fill
    // that the refused pass skipped.
    QCOMPARE(d.compositeMismatch(), QString());
}

QTEST_MAIN(TestWorkSurfaces)
#include "tst_worksurfaces.moc"
