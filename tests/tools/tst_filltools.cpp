// The live fill preview against the exact fill (its map thresholded at any tolerance is the region the
// scanline fill finds), its restart and its cleanup; the flood fill tool and the magic wand driven
// through press, drag and release on a project: tolerance from the drag in view pixels, the commands
// they commit, the tints, the modifiers, the sample surfaces and the clicks beside the image.
#include "support/TestCanvas.h"
#include "support/TestMainWindow.h"

#include "document/layers/BitmapLayer.h"
#include "document/commands/HistoryCommand.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/layers/TextLayer.h"
#include "document/UndoStack.h"
#include "imaging/BlendOp.h"
#include "imaging/Paint16Surface.h"
#include "imaging/fill/ColourDistance.h"
#include "imaging/fill/FillRegion.h"
#include "tools/fill/FloodFillTool.h"
#include "tools/fill/InteractiveFloodFillPreview.h"
#include "tools/selection/MagicWandTool.h"

#include <QKeyEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// Image size and the three colours used by Doc's picture; the wand tint tests treat Mid as a dark
// seed.
constexpr int W = 120, H = 90;
constexpr quint32 Light = 0xffe0e0d0u, Dark = 0xff202040u, Mid = 0xff808080u;

// A canvas whose pointer pixel the test sets; image to view is zoom and origin.
class PointerCanvas : public TestCanvas
{
public:
    // Pointer position in image pixels that the tools read through mousePos(); the helpers set it
    // before each event.
    QPoint pointer;
    // Left null unless a test sets it; secondPressWhileThePreviewComputes sets it to the whole
    // image.
    QRect visible;
    QPoint mousePos() const override { return pointer; }
    QRect visibleImageRect() const override { return visible; }
};

// A Paint16Surface has two planes; both must be zero, since the preview keeps its map in the low
// plane.
bool isAllZero(Paint16Surface* s)
{
    for (qsizetype i = 0; i < s->pixelCount(); ++i)
        if (s->constBits()[i]) return false;
    for (qsizetype i = 0; i < s->lowPlane()->pixelCount(); ++i)
        if (s->lowPlane()->constBits()[i]) return false;
    return true;
}

// Deterministic for a given seed, so a failing pixel can be reproduced by seed and coordinates.
std::unique_ptr<ImageSurface> randomImage(const QRect& r, quint32 seed)
{
    auto s = std::make_unique<ImageSurface>(r);
    QRandomGenerator rng(seed);
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            // Mostly runs of similar colours, with jumps.
            const quint32 prev = x > r.left() ? s->pixel(x - 1, y) : rng.generate();
            quint32 c = prev;
            // One pixel in three drifts a little in its colour bits, with the sum wrapped to 24
            // bits and alpha kept.
            if (rng.bounded(3) == 0) c = (prev & 0xff000000u) | ((prev + rng.bounded(0x0a0a0au)) & 0xffffffu);
            // About one pixel in twelve jumps to a new random colour, half the time forced opaque
            // and otherwise with a random alpha.
            if (rng.bounded(12) == 0) c = rng.generate() | (rng.bounded(2) ? 0xff000000u : 0u);
            s->setPixel(x, y, c);
        }
    return s;
}

struct Doc
{
    // Builds the project with one bitmap layer as the current layer and marks the project active,
    // which is what gives it a stroke buffer.
    Doc()
    {
        project = std::make_unique<Project>(W, H);
        layer = new BitmapLayer(project.get(), W, H);
        project->insertLayer(layer, nullptr);
        project->setCurrentLayer(layer);
        project->setIsActive(true);
        window.project = project.get();
        // Light with a dark rectangle and a mid-grey square inside it.
        ImageSurface* s = layer->pixelSurface();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                quint32 c = Light;
                // Dark covers columns 20-79 and rows 20-69; Mid then replaces columns 40-49 and
                // rows 40-49, leaving a hole in the dark region.
                if (x >= 20 && x < 80 && y >= 20 && y < 70) c = Dark;
                if (x >= 40 && x < 50 && y >= 40 && y < 50) c = Mid;
                s->setPixel(x, y, c);
            }
    }
    ~Doc()
    {
        // Modifiers are static, so they are reset here so that the next test does not inherit
        // them.
        project->setTool(nullptr);
        Tool::setInputModifiers(Qt::NoModifier);
    }
    void use(Tool* tool)
    {
        window.currentTool = tool;
        project->setTool(tool);
        // Tools are activated after being set on the project, matching the order in which
        // deactivate is later called.
        tool->activate(project.get());
    }
    void press(Tool& tool, QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        Tool::setInputModifiers(mods);
        canvas.pointer = p;
        // The pointer is stored before the event because the tools can read it back from the
        // canvas.
        tool.mousePressed(&canvas, project.get(), Vec2f(float(p.x()), float(p.y())), 1.0f);
    }
    void drag(Tool& tool, QPoint p)
    {
        canvas.pointer = p;
        // Pressure 1 keeps the drag going; the drag distance is what sets the tolerance.
        tool.mouseMoved(&canvas, project.get(), Vec2f(float(p.x()), float(p.y())), 1.0f);
    }
    void release(Tool& tool, QPoint p)
    {
        canvas.pointer = p;
        // A zero-pressure move ends the press; flushCommands then puts queued commands on the undo
        // stack before the test reads it.
        tool.mouseMoved(&canvas, project.get(), Vec2f(float(p.x()), float(p.y())), 0.0f);
        project->flushCommands();
        Tool::setInputModifiers(Qt::NoModifier);
    }
    // Low byte of the selection mask pixel: 255 fully selected, 0 not at all.
    int coverage(int x, int y) const { return int(project->selection()->mask()->pixel(x, y) & 0xff); }
    QString lastStep() const
    {
        UndoStack* stack = project->undoStack();
        // Empty when nothing can be undone, otherwise the name of the command just below the undo
        // index.
        return stack->index() ? stack->command(stack->index() - 1)->name() : QString();
    }

    std::unique_ptr<Project> project;
    BitmapLayer* layer = nullptr;
    TestMainWindow window;
    PointerCanvas canvas;
};

} // namespace

class TestFillTools : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void previewMatchesScanlineFill_data();
    void previewMatchesScanlineFill();
    void secondStartGivesFreshMap();
    void stopClearsStrokeBuffer();
    void dragToleranceInViewPixels_data();
    void dragToleranceInViewPixels();
    void floodFillClickAndDrag();
    void floodFillWithoutPaintLayer();
    void floodFillSamplesMergedImage();
    void floodFillSwitchMidDragCommitsNothing();
    void wandClickSelectsColour();
    void wandModifiers();
    void wandClickBesideImage();
    void wandSamples();
    void wandTints_data();
    void wandTints();
    void withoutStrokeBufferNothingStarts();
    void secondPressWhileThePreviewComputes_data();
    void secondPressWhileThePreviewComputes();
};

void TestFillTools::previewMatchesScanlineFill_data()
{
    QTest::addColumn<bool>("contiguous");
    QTest::addColumn<bool>("lumaOnly");
    QTest::newRow("contiguous") << true << false;
    QTest::newRow("contiguous, luma") << true << true;
    QTest::newRow("global") << false << false;
}

void TestFillTools::previewMatchesScanlineFill()
{
    QFETCH(bool, contiguous);
    QFETCH(bool, lumaOnly);
    const QRect rect(0, 0, 97, 71);
    for (quint32 imageSeed = 1; imageSeed <= 5; ++imageSeed) {
        auto image = randomImage(rect, imageSeed);
        ImageSurface map(rect);
        QRandomGenerator rng(imageSeed * 7);
        // The seed point comes from its own generator, so each image has a fixed seed point.
        const QPoint seed(int(rng.bounded(rect.width())), int(rng.bounded(rect.height())));
        InteractiveFloodFillPreview preview;
        // One computation per seed, with no canvas or project; the map it fills then answers every
        // tolerance in the loop below.
        preview.start(nullptr, nullptr, QPointF(seed), &map, image.get(), 1.0f, 0xffff0000u, 0, contiguous, lumaOnly);
        QVERIFY(preview.waitForCompute(60000));
        for (float t : {0.0f, 0.02f, 0.1f, 0.25f, 0.5f, 0.8f, 0.99f}) {
            std::vector<std::uint8_t> exact(std::size_t(rect.width() * rect.height()), 0);
            const float threshold = fillThreshold(t);
            // The reference fill uses the same threshold for the same t, either contiguous from
            // the seed or over the whole image.
            if (contiguous)
                scanlineFill(exact.data(), image.get(), rect, seed, image->pixel(seed.x(), seed.y()), threshold, lumaOnly);
            else
                globalThresholdFill(exact.data(), image.get(), rect, image->pixel(seed.x(), seed.y()), threshold, lumaOnly);
            // A pixel counts as previewed when its map value is at or below the limit for t, so
            // one map serves every tolerance.
            const quint32 limit = InteractiveFloodFillPreview::thresholdFor(t);
            int inside = 0;
            for (int y = 0; y < rect.height(); ++y)
                for (int x = 0; x < rect.width(); ++x) {
                    const bool previewed = InteractiveFloodFillPreview::wordValue(map.pixel(x, y)) <= limit;
                    const bool filled = exact[std::size_t(y * rect.width() + x)] == FillRegion::Inside;
                    if (previewed != filled)
                        QFAIL(qPrintable(QStringLiteral("t %1 pixel %2,%3").arg(t).arg(x).arg(y)));
                    inside += filled;
                }
            // The seed matches its own colour, so even t 0 fills at least one pixel.
            QVERIFY(inside >= 1);
        }
        preview.stop();
    }
}

void TestFillTools::secondStartGivesFreshMap()
{
    // Large enough that the first computation is likely still running when the second start comes.
    const QRect rect(0, 0, 700, 500);
    auto first = randomImage(rect, 11);
    auto second = randomImage(rect, 12);
    ImageSurface map(rect), fresh(rect);
    InteractiveFloodFillPreview preview;
    preview.start(nullptr, nullptr, QPointF(5, 5), &map, first.get(), 1.0f, 0xff00ff00u, 0, true, false);
    // Started again while the first computation may still run.
    preview.start(nullptr, nullptr, QPointF(300, 200), &map, second.get(), 1.0f, 0xff00ff00u, 0, true, false);
    QVERIFY(preview.waitForCompute(120000));
    InteractiveFloodFillPreview reference;
    reference.start(nullptr, nullptr, QPointF(300, 200), &fresh, second.get(), 1.0f, 0xff00ff00u, 0, true, false);
    QVERIFY(reference.waitForCompute(120000));
    // Bit for bit equal to a map computed fresh, so the restart leaves nothing from the first run
    // in the shared map.
    QVERIFY(std::equal(map.constBits(), map.constBits() + map.pixelCount(), fresh.constBits()));
    preview.stop();
    reference.stop();
}

void TestFillTools::stopClearsStrokeBuffer()
{
    Doc d;
    Paint16Surface* stroke = d.project->strokeBuffer();
    QVERIFY(stroke);
    InteractiveFloodFillPreview preview;
    // The preview writes its map into the stroke buffer's low plane, which is why stopping must
    // clear that buffer.
    preview.start(&d.canvas, d.project.get(), QPointF(30, 30), stroke->lowPlane(), d.layer->pixelSurface(), 0.5f,
                  0xffff0000u, 0, true, false);
    QVERIFY(preview.waitForCompute(60000));
    preview.setTolerance(0.3f);
    ImageSurface out(W, H);
    // With something to show, applyToLayer returns the output surface it drew into.
    QCOMPARE(preview.applyToLayer(&out, d.layer->pixelSurface(), stroke, nullptr, StepRect(QRect(0, 0, W, H), 1)),
             &out);
    // The dark rectangle is tinted at half strength; the light outside is not.
    const quint32 tinted = BlendNormal().blendPixel(Dark, 0xffff0000u, 0.5f);
    QCOMPARE(out.pixel(30, 30), tinted);
    QCOMPARE(out.pixel(5, 5), Light);
    QVERIFY(!isAllZero(stroke));
    // stop() both ends the preview and clears the stroke buffer it used.
    preview.stop();
    QVERIFY(isAllZero(stroke));
    // Stopped, the preview shows nothing more.
    QCOMPARE(preview.applyToLayer(&out, d.layer->pixelSurface(), stroke, nullptr, StepRect(QRect(0, 0, W, H), 1)),
             d.layer->pixelSurface());
}

void TestFillTools::dragToleranceInViewPixels_data()
{
    QTest::addColumn<float>("zoom");
    QTest::addColumn<int>("viewDistance");
    QTest::addColumn<QString>("label");
    // The same 200 view pixels give 50% at every zoom, so tolerance follows view distance, not
    // image distance.
    QTest::newRow("200 at 25%") << 0.25f << 200 << QStringLiteral("Tolerance 50%");
    QTest::newRow("200 at 100%") << 1.0f << 200 << QStringLiteral("Tolerance 50%");
    QTest::newRow("200 at 400%") << 4.0f << 200 << QStringLiteral("Tolerance 50%");
    // 400 view pixels reach 100%; anything further stays there.
    QTest::newRow("400 at 200%") << 2.0f << 400 << QStringLiteral("Tolerance 100%");
    QTest::newRow("beyond 400 stays at 100%") << 2.0f << 1000 << QStringLiteral("Tolerance 100%");
    QTest::newRow("none") << 1.0f << 0 << QStringLiteral("Tolerance 0%");
}

void TestFillTools::dragToleranceInViewPixels()
{
    QFETCH(float, zoom);
    QFETCH(int, viewDistance);
    QFETCH(QString, label);
    // Converts to image pixels so the view distance is the same at every zoom: 200 view pixels at
    // zoom 1/4 is an 800 pixel drag in the image.
    const int imageDistance = int(float(viewDistance) / zoom);
    // Runs once with the flood fill tool and once with the magic wand, each with a new Doc.
    for (int which = 0; which < 2; ++which) {
        FloodFillTool fill;
        MagicWandTool wand;
        Doc d;
        d.canvas.z = zoom;
        Tool* tool = which ? static_cast<Tool*>(&wand) : &fill;
        d.use(tool);
        d.press(*tool, QPoint(2, 2));
        // The pointer may leave the image while dragging.
        d.drag(*tool, QPoint(2 + imageDistance, 2));
        const float t = which ? wand.tolerance() : fill.tolerance();
        QCOMPARE(InteractiveFloodFillPreview::toleranceText(t), label);
        QImage overlay(900, 400, QImage::Format_ARGB32);
        overlay.fill(Qt::transparent);
        QPainter painter(&overlay);
        // Painting the overlay only has to succeed; its pixels are not checked.
        tool->paintOverlay(&painter, &d.canvas);
        painter.end();
        d.release(*tool, QPoint(2 + imageDistance, 2));
        const HistoryCommand* step = d.project->undoStack()->command(d.project->undoStack()->index() - 1);
        QVERIFY(step);
        // The committed command records the tolerance the drag ended with.
        QCOMPARE(step->property("tolerance").toFloat(), t);
        tool->deactivate(d.project.get());
    }
}

void TestFillTools::floodFillClickAndDrag()
{
    FloodFillTool tool;
    Doc d;
    // QColor(0, 200, 0) is the colour checked below as 0xff00c800.
    tool.setFillColour(QColor(0, 200, 0));
    // Without antialiasing the filled pixels take the colour exactly, so the comparisons can be
    // exact.
    tool.setAntialias(false);
    d.use(&tool);
    // A click fills the dark rectangle only: tolerance 0.
    d.press(tool, QPoint(25, 25));
    QVERIFY(tool.hasLayerPreview());
    d.release(tool, QPoint(25, 25));
    QVERIFY(!tool.hasLayerPreview());
    QCOMPARE(d.lastStep(), QStringLiteral("Flood Fill"));
    QCOMPARE(d.layer->pixelSurface()->pixel(25, 25), 0xff00c800u);
    // Mid differs from Dark, so at tolerance 0 the square inside stays as it was.
    QCOMPARE(d.layer->pixelSurface()->pixel(45, 45), Mid);
    QCOMPARE(d.layer->pixelSurface()->pixel(5, 5), Light);
    // Committing the fill leaves the stroke buffer clear.
    QVERIFY(isAllZero(d.project->strokeBuffer()));
    d.project->undo();
    QCOMPARE(d.layer->pixelSurface()->pixel(25, 25), Dark);
    // A drag far enough takes the grey square too.
    d.press(tool, QPoint(25, 25));
    // A 150 pixel drag raises the tolerance so the grey square is taken, while the light outside
    // stays.
    d.drag(tool, QPoint(25 + 150, 25));
    d.release(tool, QPoint(25 + 150, 25));
    QCOMPARE(d.layer->pixelSurface()->pixel(45, 45), 0xff00c800u);
    QCOMPARE(d.layer->pixelSurface()->pixel(5, 5), Light);
    // A press beside the image does nothing.
    const int steps = d.project->undoStack()->index();
    // (-3, 10) is left of the image: no preview starts and no step is added.
    d.press(tool, QPoint(-3, 10));
    QVERIFY(!tool.hasLayerPreview());
    d.release(tool, QPoint(-3, 10));
    QCOMPARE(d.project->undoStack()->index(), steps);
}

void TestFillTools::floodFillWithoutPaintLayer()
{
    FloodFillTool tool;
    Doc d;
    d.use(&tool);
    d.project->setCurrentLayer(nullptr);
    d.press(tool, QPoint(25, 25));
    QVERIFY(!tool.hasLayerPreview());
    // The user is told why nothing happened, with this exact message.
    QCOMPARE(d.window.errorTips, QStringList{QStringLiteral("Please select a Bitmap Layer to paint on")});
    d.release(tool, QPoint(25, 25));
    QCOMPARE(d.project->undoStack()->index(), 0);
}

void TestFillTools::floodFillSamplesMergedImage()
{
    // A transparent layer on top: its own pixels are one flat region, the merged image shows the
    // rectangle below.
    for (bool merged : {false, true}) {
        FloodFillTool tool;
        Doc d;
        auto* top = new BitmapLayer(d.project.get(), W, H);
        // The new layer goes above the picture and is made current, so the fill paints on it.
        d.project->insertLayer(top, d.layer);
        d.project->setCurrentLayer(top);
        tool.setFillColour(QColor(255, 0, 0));
        tool.setAntialias(false);
        tool.setSampleAllLayers(merged);
        d.use(&tool);
        d.press(tool, QPoint(25, 25));
        d.release(tool, QPoint(25, 25));
        QCOMPARE(d.lastStep(), QStringLiteral("Flood Fill"));
        QCOMPARE(top->pixelSurface()->pixel(25, 25), 0xffff0000u);
        // Sampling the empty top layer alone makes the whole layer one region, so (5, 5) is filled
        // too; the merged image bounds the fill by the dark rectangle.
        QCOMPARE(top->pixelSurface()->pixel(5, 5), merged ? 0u : 0xffff0000u);
        // The layer below is sampled but never painted.
        QCOMPARE(d.layer->pixelSurface()->pixel(25, 25), Dark);
    }
}

void TestFillTools::floodFillSwitchMidDragCommitsNothing()
{
    FloodFillTool tool;
    Doc d;
    d.use(&tool);
    d.press(tool, QPoint(25, 25));
    d.drag(tool, QPoint(60, 25));
    // Deactivating in the middle of a drag drops the fill: no step, unchanged pixels and a clear
    // stroke buffer.
    tool.deactivate(d.project.get());
    QVERIFY(!tool.hasLayerPreview());
    QCOMPARE(d.project->undoStack()->index(), 0);
    QCOMPARE(d.layer->pixelSurface()->pixel(25, 25), Dark);
    QVERIFY(isAllZero(d.project->strokeBuffer()));
}

void TestFillTools::wandClickSelectsColour()
{
    MagicWandTool tool;
    Doc d;
    d.use(&tool);
    d.press(tool, QPoint(25, 25));
    QVERIFY(tool.hasLayerPreview());
    d.release(tool, QPoint(25, 25));
    QVERIFY(!tool.hasLayerPreview());
    // A click alone does not leave the wand holding a selection of its own.
    QVERIFY(!tool.hasMadeSelection());
    QCOMPARE(d.lastStep(), QStringLiteral("Magic Wand"));
    QCOMPARE(d.coverage(25, 25), 255);
    // (79, 69) is the last pixel of the dark rectangle, so the region reaches its far corner.
    QCOMPARE(d.coverage(79, 69), 255);
    // The grey square stays out, leaving a hole in the selection.
    QCOMPARE(d.coverage(45, 45), 0);
    QCOMPARE(d.coverage(5, 5), 0);
    // Bounds are exactly the dark rectangle, 60 x 50 from (20, 20).
    QCOMPARE(d.project->selection()->bounds(), QRect(20, 20, 60, 50));
    QVERIFY(isAllZero(d.project->strokeBuffer()));
}

void TestFillTools::wandModifiers()
{
    MagicWandTool tool;
    Doc d;
    d.use(&tool);
    d.press(tool, QPoint(25, 25));
    d.release(tool, QPoint(25, 25));
    // Shift adds the grey square.
    d.press(tool, QPoint(45, 45), Qt::ShiftModifier);
    d.release(tool, QPoint(45, 45));
    QCOMPARE(d.coverage(45, 45), 255);
    QCOMPARE(d.coverage(25, 25), 255);
    // Alt removes the dark rectangle again.
    d.press(tool, QPoint(30, 60), Qt::AltModifier);
    d.release(tool, QPoint(30, 60));
    QCOMPARE(d.coverage(25, 25), 0);
    QCOMPARE(d.coverage(45, 45), 255);
    QCOMPARE(d.project->selection()->bounds(), QRect(40, 40, 10, 10));
    // Undo brings back the rectangle.
    d.project->undo();
    QCOMPARE(d.coverage(25, 25), 255);
    // A Ctrl-drag moves the selection; a tool switch in the middle commits the move.
    const int steps = d.project->undoStack()->index();
    // Ctrl on a selected pixel starts a move of the selection, not a new wand preview.
    d.press(tool, QPoint(25, 25), Qt::ControlModifier);
    QVERIFY(!tool.hasLayerPreview());
    d.drag(tool, QPoint(35, 25));
    // A second move to the same point, before the tool is switched away.
    tool.mouseMoved(&d.canvas, d.project.get(), Vec2f(35.0f, 25.0f), 1.0f);
    tool.deactivate(d.project.get());
    d.project->flushCommands();
    // The move becomes one step even though it never got a release.
    QCOMPARE(d.project->undoStack()->index(), steps + 1);
    QCOMPARE(d.lastStep(), QStringLiteral("Move Selection"));
    // After undo the selection covers columns 20-79; moved 10 to the right it reaches 85, which
    // was outside before.
    QCOMPARE(d.coverage(85, 65), 255);
}

void TestFillTools::wandClickBesideImage()
{
    MagicWandTool tool;
    Doc d;
    d.use(&tool);
    d.press(tool, QPoint(25, 25));
    d.release(tool, QPoint(25, 25));
    const int steps = d.project->undoStack()->index();
    // (W + 5, 10) is right of the image.
    d.press(tool, QPoint(W + 5, 10));
    QVERIFY(!tool.hasLayerPreview());
    d.release(tool, QPoint(W + 5, 10));
    QVERIFY(!tool.hasMadeSelection());
    // The click beside the image leaves the tool idle.
    QCOMPARE(tool.dragState(), int(SelectionToolBase::Idle));
    QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Return with nothing pending adds no step and keeps the earlier selection.
    tool.keyPressed(&d.canvas, d.project.get(), &ret);
    d.project->flushCommands();
    QCOMPARE(d.project->undoStack()->index(), steps);
    QCOMPARE(d.coverage(25, 25), 255);
}

void TestFillTools::wandSamples()
{
    // A light layer over the picture whose left half is transparent: the merged image shows the dark
    // rectangle's left part, the layer's pixels do not.
    struct Case
    {
        const char* name;
        bool sampleAll;
        // Chooses what is current when the wand is used.
        int current; // 0 the top bitmap layer, 1 none, 2 an empty text layer
    };
    const Case cases[] = {{"layer pixels", false, 0},
                          {"merged", true, 0},
                          {"no current layer samples merged", false, 1},
                          {"a text layer samples merged", false, 2}};
    for (const Case& c : cases) {
        MagicWandTool tool;
        Doc d;
        auto* top = new BitmapLayer(d.project.get(), W, H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                top->pixelSurface()->setPixel(x, y, x >= 30 ? Light : 0u);
        d.project->insertLayer(top, d.layer);
        d.project->setCurrentLayer(top);
        if (c.current == 1) d.project->setCurrentLayer(nullptr);
        if (c.current == 2) {
            auto* text = new TextLayer(d.project.get());
            d.project->insertLayer(text, top);
            d.project->setCurrentLayer(text);
        }
        tool.setSampleAllLayers(c.sampleAll);
        d.use(&tool);
        // The transparent half of the top layer around (25, 25) differs from its light half at the
        // seed; the merged image has light at (100, 25) and dark at (25, 25).
        d.press(tool, QPoint(100, 25));
        // Dragging back to the press point keeps the tolerance at zero.
        d.drag(tool, QPoint(100, 25));
        d.release(tool, QPoint(100, 25));
        QVERIFY2(d.coverage(100, 25) == 255, c.name);
        QVERIFY2(d.coverage(35, 25) == 255, c.name);
        // (5, 5) is reached only when sampling the merged image, where it shows Light from the
        // layer below; with no current layer, or an empty text layer current, the wand samples the
        // merged image too.
        QVERIFY2(d.coverage(5, 5) == (c.sampleAll || c.current != 0 ? 255 : 0), c.name);
        tool.deactivate(d.project.get());
    }
}

void TestFillTools::wandTints_data()
{
    QTest::addColumn<QPoint>("seed");
    QTest::addColumn<quint32>("tint");
    // A light seed gets the light tint and a dark one the dark tint; Mid counts as dark.
    QTest::newRow("light seed, purple") << QPoint(5, 5) << MagicWandTool::LightSeedTint;
    QTest::newRow("dark seed, orange") << QPoint(25, 25) << MagicWandTool::DarkSeedTint;
    QTest::newRow("mid grey is dark") << QPoint(45, 45) << MagicWandTool::DarkSeedTint;
}

void TestFillTools::wandTints()
{
    QFETCH(QPoint, seed);
    QFETCH(quint32, tint);
    QCOMPARE(MagicWandTool::tintFor(0xffffffffu), MagicWandTool::LightSeedTint);
    QCOMPARE(MagicWandTool::tintFor(0xff000000u), MagicWandTool::DarkSeedTint);
    QCOMPARE(MagicWandTool::LightSeedTint, quint32(qRgb(76, 23, 95)));
    QCOMPARE(MagicWandTool::DarkSeedTint, quint32(qRgb(229, 139, 10)));
    for (bool withSelection : {false, true}) {
        MagicWandTool tool;
        Doc d;
        d.use(&tool);
        if (withSelection) {
            // Select the left half first: the tint shows only there.
            d.press(tool, QPoint(2, 2));
            d.release(tool, QPoint(2, 2));
            QCOMPARE(d.coverage(5, 5), 255);
        }
        d.press(tool, seed);
        // Waiting lets applyToLayer run on a finished map.
        QVERIFY(tool.preview()->waitForCompute(60000));
        ImageSurface block(W, H);
        // Draws on a copy of the layer, so the original seed pixel is still there to compare.
        block.copyFrom(d.layer->pixelSurface());
        const ImageSurface* mask = withSelection ? d.project->selection()->mask() : nullptr;
        // With a selection, its mask limits the tint to selected pixels; applyToLayer takes a
        // non-const pointer, hence the cast.
        tool.applyToLayer(&block, &block, d.project->strokeBuffer(), const_cast<ImageSurface*>(mask),
                          StepRect(QRect(0, 0, W, H), 1));
        const quint32 original = d.layer->pixelSurface()->pixel(seed.x(), seed.y());
        const bool shown = !withSelection || d.coverage(seed.x(), seed.y()) == 255;
        // A shown seed pixel is the original blended with the tint at 0.75; one outside the
        // selection keeps its original value.
        QCOMPARE(block.pixel(seed.x(), seed.y()), shown ? BlendNormal().blendPixel(original, tint, 0.75f) : original);
        d.release(tool, seed);
    }
}

void TestFillTools::withoutStrokeBufferNothingStarts()
{
    // An inactive project has no working surfaces: both tools report it and change nothing.
    FloodFillTool fill;
    MagicWandTool wand;
    Doc d;
    // Without the active flag the project has no stroke buffer.
    d.project->setIsActive(false);
    QVERIFY(!d.project->strokeBuffer());
    for (Tool* tool : {static_cast<Tool*>(&fill), static_cast<Tool*>(&wand)}) {
        d.use(tool);
        d.press(*tool, QPoint(25, 25));
        QVERIFY(!tool->hasLayerPreview());
        // A drag and release without a started preview still commits nothing.
        d.drag(*tool, QPoint(125, 25));
        d.release(*tool, QPoint(125, 25));
        QCOMPARE(d.project->undoStack()->index(), 0);
        tool->deactivate(d.project.get());
    }
    QVERIFY(!wand.hasMadeSelection());
    // The picture is left as it was.
    QCOMPARE(d.layer->pixelSurface()->pixel(25, 25), Dark);
}

void TestFillTools::secondPressWhileThePreviewComputes_data()
{
    QTest::addColumn<bool>("wand");
    QTest::newRow("flood fill") << false;
    QTest::newRow("magic wand") << true;
}

// A press that comes while the last press's preview is still computing (its release never came):
// the old computation is stopped before the merged copy it reads is let go.
void TestFillTools::secondPressWhileThePreviewComputes()
{
    QFETCH(bool, wand);
    const int w = 1400, h = 1000;
    auto project = std::make_unique<Project>(w, h);
    auto* layer = new BitmapLayer(project.get(), w, h);
    project->insertLayer(layer, nullptr);
    project->setCurrentLayer(layer);
    project->setIsActive(true);
    const std::unique_ptr<ImageSurface> noise = randomImage(QRect(0, 0, w, h), 7u);
    layer->pixelSurface()->copyFrom(noise.get());
    TestMainWindow window;
    window.project = project.get();
    PointerCanvas canvas;
    // The whole image is visible, and each pointer below is inside it.
    canvas.visible = QRect(0, 0, w, h);
    FloodFillTool fill;
    MagicWandTool magic;
    // Both tools sample the merged image, so each preview reads a merged copy that a new press
    // replaces.
    fill.setSampleAllLayers(true);
    magic.setSampleAllLayers(true);
    Tool& tool = wand ? static_cast<Tool&>(magic) : static_cast<Tool&>(fill);
    InteractiveFloodFillPreview* preview = wand ? magic.preview() : fill.preview();
    window.currentTool = &tool;
    project->setTool(&tool);
    tool.activate(project.get());
    for (int i = 0; i < 3; ++i) {
        canvas.pointer = QPoint(100 + 300 * i, 200 + 200 * i);
        // Three presses with no release in between, each at a new point: (100, 200), (400, 400)
        // and (700, 600).
        tool.mousePressed(&canvas, project.get(), Vec2f(float(canvas.pointer.x()), float(canvas.pointer.y())), 1.0f);
    }
    QVERIFY(preview->waitForCompute(60000));
    // Only the last press gets a release.
    tool.mouseMoved(&canvas, project.get(), Vec2f(float(canvas.pointer.x()), float(canvas.pointer.y())), 0.0f);
    project->flushCommands();
    // Exactly one step: the earlier presses that were cut off commit nothing.
    QCOMPARE(project->undoStack()->index(), 1);
    // The tool is removed before the stack-allocated tools go out of scope.
    project->setTool(nullptr);
}

QTEST_MAIN(TestFillTools)
#include "tst_filltools.moc"
