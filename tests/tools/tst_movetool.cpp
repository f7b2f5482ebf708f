/*
 * Tests the move tool in two modes: moving the current layer's bounds, and lifting a layer's
 * selected pixels to move them together with the selection. Doc owns a project, a TestMainWindow
 * and a TestCanvas. The press, drag and release helpers set the static input modifiers before each
 * event, and release, arrow and selectRect flush the project's commands before results are read.
 * Layer moves are checked through bounds and undo step names. Selection moves are checked through
 * pixels, mask coverage and the stroke buffer. Doc's destructor detaches the tool and resets the
 * modifiers, so no state carries into the next test.
 */
#include "support/TestCanvas.h"
#include "support/TestMainWindow.h"

#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/UndoStack.h"
#include "document/commands/SelectionCommands.h"
#include "imaging/Paint16Surface.h"
#include "tools/MoveTool.h"

#include <QKeyEvent>
#include <QTest>

#include <memory>

namespace {
constexpr int W = 400;
constexpr int H = 300;

unsigned int patternPixel(int x, int y)
{
    // The same opaque mixed pattern as the other test, so a moved pixel can be traced back to its
    // source by its value.
    unsigned int v = unsigned(x) * 2654435761u ^ unsigned(y) * 40503u;
    v ^= v >> 13;
    return 0xff000000u | (v & 0x00ffffffu);
}

struct Doc
{
    Doc()
    {
        // The window is pointed at the project as soon as the project exists.
        project = std::make_unique<Project>(W, H);
        window.project = project.get();
    }
    ~Doc()
    {
        // The tool is detached here even when a failed check returns early. The modifiers are
        // reset because setInputModifiers is static and would carry over into the next test.
        project->setTool(nullptr);
        Tool::setInputModifiers(Qt::NoModifier);
    }
    // A layer covering rect with the pattern, made current.
    BitmapLayer* addLayer(const QRect& rect)
    {
        auto* layer = new BitmapLayer(project.get(), W, H);
        layer->pixels()->resizeTo(rect);
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                layer->pixels()->setPixel(x, y, patternPixel(x, y));
        project->insertLayer(layer, nullptr);
        project->setCurrentLayer(layer);
        return layer;
    }
    void start(MoveTool* tool)
    {
        // The project is made active before the tool is set, and window.currentTool is kept equal
        // to the project's tool.
        project->setIsActive(true);
        window.currentTool = tool;
        project->setTool(tool);
    }
    Project* p() const { return project.get(); }

    std::unique_ptr<Project> project;
    TestMainWindow window;
    TestCanvas canvas;
};

void press(Doc& d, MoveTool& tool, float x, float y, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // Modifiers are set before the event because the mouse calls take no modifier argument, and
    // the tool reads them from Tool's static state.
    Tool::setInputModifiers(mods);
    tool.mousePressed(&d.canvas, d.p(), Vec2f(x, y), 1.0f);
}

void drag(Doc& d, MoveTool& tool, float x, float y, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    Tool::setInputModifiers(mods);
    tool.mouseMoved(&d.canvas, d.p(), Vec2f(x, y), 1.0f);
}

void release(Doc& d, MoveTool& tool, float x, float y)
{
    // Modifiers go back to none and pressure drops to zero, which ends the drag. Then the
    // project's commands are flushed.
    Tool::setInputModifiers(Qt::NoModifier);
    tool.mouseMoved(&d.canvas, d.p(), Vec2f(x, y), 0.0f);
    d.p()->flushCommands();
}

bool arrow(Doc& d, MoveTool& tool, int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // Returns whether the tool took the key, flushing first so any step it made is on the stack.
    QKeyEvent event(QEvent::KeyPress, key, mods);
    const bool handled = tool.keyPressed(&d.canvas, d.p(), &event);
    d.p()->flushCommands();
    return handled;
}

QString lastStep(Project* p)
{
    UndoStack* stack = p->undoStack();
    // Returns an empty string when nothing has been recorded.
    return stack->count() ? stack->command(stack->count() - 1)->name() : QString();
}

std::vector<unsigned int> canvasPixels(const ImageSurface* s)
{
    std::vector<unsigned int> out;
    out.reserve(size_t(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            out.push_back(s->pixel(x, y));
    return out;
}

std::vector<unsigned int> maskCoverage(Project* p)
{
    std::vector<unsigned int> out;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            out.push_back(p->selection()->mask()->pixel(x, y) & 0xff);
    return out;
}

void selectRect(Project* p, const QRect& rect)
{
    // Builds a box selection command and runs it through mainWindow, then flushes so the selection
    // exists before the next line.
    auto* command = new SelectBoxCommand;
    command->setBound(rect);
    mainWindow->runCommand(command, nullptr);
    p->flushCommands();
}

bool strokeBufferClear(Project* p)
{
    Paint16Surface* buffer = p->strokeBuffer();
    // The far-off point gives the buffer's outside value, and a clear buffer matches it on every
    // canvas pixel.
    const unsigned int clear = buffer->pixel(-1000000, -1000000);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (buffer->pixel(x, y) != clear) return false;
    return true;
}
} // namespace

class TestMoveTool : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void basics();
    void snapping_data();
    void snapping();
    void axisLock_data();
    void axisLock();
    void fractionCarriesOver();
    void arrowSteps_data();
    void arrowSteps();
    void selectionMove();
    void zeroNetSelectionMoveRecordsNothing();
    void switchMidDragCommitsWholeOffset();
    void noCurrentLayer();
};

void TestMoveTool::basics()
{
    MoveTool tool;
    QCOMPARE(tool.shortcutText(), QStringLiteral("V"));
    QCOMPARE(tool.cursorIndex(), 21);
    QCOMPARE(tool.toolName(), QStringLiteral("Move"));
    QCOMPARE(tool.basicControls(), QStringLiteral("ToolControls/Move.qml"));
    // By default snapping is on and the tool does not edit the selection.
    QVERIFY(tool.snapEnabled());
    QVERIFY(!tool.editsSelection());
    Doc d;
    d.addLayer(QRect(0, 0, W, H));
    d.start(&tool);
    // With a current layer and no selection, the tool starts in layer mode.
    QVERIFY(tool.isLayerMode());
    press(d, tool, 10, 10);
    drag(d, tool, 30, 10);
    QVERIFY(!tool.hasLayerPreview()); // a layer move moves the layer itself
}

void TestMoveTool::snapping_data()
{
    QTest::addColumn<float>("zoom");
    QTest::addColumn<QRect>("moving");
    QTest::addColumn<QRect>("other");
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("guide");
    const QRect moving(20, 200, 40, 40), other(100, 0, 50, 50);
    const int ctrl = Qt::ControlModifier;
    // The left edge comes near the other layer's right edge + 1 (150).
    QTest::newRow("zoom 1, 4 away") << 1.0f << moving << other << 126 << 0 << true << 130 << 150;
    QTest::newRow("zoom 1, 4 past") << 1.0f << moving << other << 134 << 0 << true << 130 << 150;
    // At 5 away, dx 125 leaves the edge at 145 unsnapped. A guide of -1 means no snap is expected.
    QTest::newRow("zoom 1, 5 away") << 1.0f << moving << other << 125 << 0 << true << 125 << -1;
    // At zoom 2, being 2 away (148) snaps but 3 away (147) does not. At zoom 1 the cut falls
    // between 4 and 5, so the reach shrinks in canvas pixels as zoom grows.
    QTest::newRow("zoom 2, 2 away") << 2.0f << moving << other << 128 << 0 << true << 130 << 150;
    QTest::newRow("zoom 2, 3 away") << 2.0f << moving << other << 127 << 0 << true << 127 << -1;
    // Ctrl inverts the snap setting: it turns snapping off when enabled and on when disabled.
    QTest::newRow("ctrl turns it off") << 1.0f << moving << other << 126 << ctrl << true << 126 << -1;
    QTest::newRow("ctrl turns it on") << 1.0f << moving << other << 126 << ctrl << false << 130 << 150;
    QTest::newRow("disabled") << 1.0f << moving << other << 126 << 0 << false << 126 << -1;
    // Boxes of one width snap centre to centre exactly.
    QTest::newRow("even widths") << 1.0f << QRect(0, 200, 40, 40) << QRect(101, 0, 40, 50) << 99 << 0 << true
                                 << 101 << 141;
    // With width 41, dx 103 is 2 past and snaps back to 101, with the guide at 142.
    QTest::newRow("odd widths") << 1.0f << QRect(0, 200, 41, 41) << QRect(101, 0, 41, 50) << 103 << 0 << true
                                << 101 << 142;
    // The centre snaps to the canvas centre width / 2.
    QTest::newRow("canvas centre") << 1.0f << QRect(0, 200, 40, 40) << QRect(300, 0, 10, 10) << 183 << 0
                                   << true << 180 << 200;
}

void TestMoveTool::snapping()
{
    QFETCH(float, zoom);
    QFETCH(QRect, moving);
    QFETCH(QRect, other);
    QFETCH(int, dx);
    QFETCH(int, modifiers);
    QFETCH(bool, enabled);
    QFETCH(int, offset);
    QFETCH(int, guide);
    MoveTool tool;
    Doc d;
    d.canvas.z = zoom;
    d.addLayer(other);
    // The moving layer is added last so it becomes current. The other layer only supplies snap
    // targets.
    BitmapLayer* layer = d.addLayer(moving);
    tool.setSnapEnabled(enabled);
    d.start(&tool);
    const auto mods = Qt::KeyboardModifiers(modifiers);
    // The press lands 10.5 pixels in from the moving layer's top-left corner, so it hits that
    // layer.
    const float x0 = moving.left() + 10.5f, y0 = moving.top() + 10.5f;
    press(d, tool, x0, y0, mods);
    drag(d, tool, x0 + float(dx), y0, mods);
    QCOMPARE(tool.offset(), QPoint(offset, 0));
    QCOMPARE(tool.snappedX(), guide >= 0);
    QVERIFY(!tool.snappedY());
    if (guide >= 0) QCOMPARE(tool.guide().x(), guide);
    release(d, tool, x0 + float(dx), y0);
    // The release moves the bounds by the offset as one "Move Layer" step and resets the offset to
    // zero.
    QCOMPARE(layer->bounds(), moving.translated(offset, 0));
    QCOMPARE(lastStep(d.p()), QStringLiteral("Move Layer"));
    QCOMPARE(tool.offset(), QPoint(0, 0));
}

void TestMoveTool::axisLock_data()
{
    QTest::addColumn<QPointF>("first");
    QTest::addColumn<QPoint>("afterFirst");
    QTest::addColumn<QPointF>("second");
    QTest::addColumn<QPoint>("afterSecond");
    // Before the first move there is no travel: the tie locks x.
    QTest::newRow("x dominates") << QPointF(10, 3) << QPoint(0, 3) << QPointF(15, 4) << QPoint(15, 0);
    QTest::newRow("y dominates") << QPointF(3, 10) << QPoint(0, 10) << QPointF(6, 20) << QPoint(0, 20);
    // The travel before the second move is (2, 8), so y stays the moving axis even though that
    // move goes 30 in x. This gives (0, 8).
    QTest::newRow("back to x") << QPointF(2, 8) << QPoint(0, 8) << QPointF(30, 8) << QPoint(0, 8);
}

// With Shift only the axis of the larger whole-pixel travel before the move moves; the other goes
// back to its value at the press.
void TestMoveTool::axisLock()
{
    QFETCH(QPointF, first);
    QFETCH(QPoint, afterFirst);
    QFETCH(QPointF, second);
    QFETCH(QPoint, afterSecond);
    MoveTool tool;
    Doc d;
    BitmapLayer* layer = d.addLayer(QRect(100, 100, 50, 50));
    // Snapping is off so that only the lock shapes the offset.
    tool.setSnapEnabled(false);
    d.start(&tool);
    const float x0 = 120.5f, y0 = 120.5f;
    press(d, tool, x0, y0, Qt::ShiftModifier);
    drag(d, tool, x0 + float(first.x()), y0 + float(first.y()), Qt::ShiftModifier);
    QCOMPARE(tool.offset(), afterFirst);
    drag(d, tool, x0 + float(second.x()), y0 + float(second.y()), Qt::ShiftModifier);
    QCOMPARE(tool.offset(), afterSecond);
    release(d, tool, 0, 0);
    QCOMPARE(layer->bounds().topLeft(), QPoint(100, 100) + afterSecond);
}

void TestMoveTool::fractionCarriesOver()
{
    MoveTool tool;
    Doc d;
    BitmapLayer* layer = d.addLayer(QRect(0, 0, 50, 50));
    tool.setSnapEnabled(false);
    d.start(&tool);
    press(d, tool, 10.0f, 10.0f);
    // The offset counts whole pixels of total travel since the press, so fractions carry over:
    // travel of 0.6, 1.2, 1.9 and 2.0 gives 0, 1, 1 and 2.
    const float xs[] = {10.6f, 11.2f, 11.9f, 12.0f};
    const int expected[] = {0, 1, 1, 2};
    for (int i = 0; i < 4; ++i) {
        drag(d, tool, xs[i], 10.0f);
        QCOMPARE(tool.offset().x(), expected[i]);
    }
    release(d, tool, 12.0f, 10.0f);
    QCOMPARE(layer->bounds(), QRect(2, 0, 50, 50));
}

void TestMoveTool::arrowSteps_data()
{
    QTest::addColumn<float>("zoom");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("shift");
    QTest::addColumn<QPoint>("step");
    // At zoom 1 a key moves 1 pixel, and 10 with Shift.
    QTest::newRow("zoom 1 right") << 1.0f << int(Qt::Key_Right) << false << QPoint(1, 0);
    QTest::newRow("zoom 1 shift left") << 1.0f << int(Qt::Key_Left) << true << QPoint(-10, 0);
    // At lower zoom the step grows: zoom 1/4 gives 4 and zoom 0.3 gives 3. Zoom 4 still gives 1,
    // so in these rows a step never drops below one pixel.
    QTest::newRow("zoom 1/4 down") << 0.25f << int(Qt::Key_Down) << false << QPoint(0, 4);
    QTest::newRow("zoom 1/4 shift up") << 0.25f << int(Qt::Key_Up) << true << QPoint(0, -40);
    QTest::newRow("zoom 0.3 right") << 0.3f << int(Qt::Key_Right) << false << QPoint(3, 0);
    QTest::newRow("zoom 4 down") << 4.0f << int(Qt::Key_Down) << false << QPoint(0, 1);
}

// Every arrow key records a step; successive ones merge into one history step.
void TestMoveTool::arrowSteps()
{
    QFETCH(float, zoom);
    QFETCH(int, key);
    QFETCH(bool, shift);
    QFETCH(QPoint, step);
    MoveTool tool;
    Doc d;
    d.canvas.z = zoom;
    BitmapLayer* layer = d.addLayer(QRect(50, 50, 60, 40));
    d.start(&tool);
    const auto mods = shift ? Qt::ShiftModifier : Qt::NoModifier;
    QVERIFY(arrow(d, tool, key, mods));
    QVERIFY(arrow(d, tool, key, mods));
    // Both key presses moved the layer, by twice the step in total.
    QCOMPARE(layer->bounds(), QRect(50, 50, 60, 40).translated(step * 2));
    // The two presses share one undo step.
    QCOMPARE(d.p()->undoStack()->count(), 1);
    QCOMPARE(lastStep(d.p()), QStringLiteral("Move Layer"));
    // Escape is not taken.
    QVERIFY(!arrow(d, tool, Qt::Key_Escape));
    d.p()->undo();
    QCOMPARE(layer->bounds(), QRect(50, 50, 60, 40));
    // Keys are not taken during a drag.
    press(d, tool, 60, 60);
    QVERIFY(!arrow(d, tool, key, mods));
}

// The selected pixels move; the preview equals the committed step pixel for pixel; leaving the tool
// records one "Move Selection" step, whose undo restores every pixel and the selection.
void TestMoveTool::selectionMove()
{
    MoveTool tool;
    Doc d;
    BitmapLayer* layer = d.addLayer(QRect(0, 0, W, H));
    tool.setSnapEnabled(false);
    d.project->setIsActive(true);
    // The 20 by 20 selection at (10, 10) is made before the tool is set, so the tool finds it at
    // start.
    selectRect(d.p(), QRect(10, 10, 20, 20));
    const auto before = canvasPixels(layer->pixels());
    const auto maskBefore = maskCoverage(d.p());
    d.start(&tool);
    QVERIFY(tool.hasSelectionToLift());
    // The selection step is already on the stack, and the move must add exactly one more.
    const int steps = d.p()->undoStack()->count();
    press(d, tool, 15.5f, 15.5f);
    QVERIFY(!tool.isLayerMode()); // lifted at the first press
    // Two drags, of (40, 5) and then (20, 0), add up to (60, 5). The lifted pixels stay pending
    // across both releases.
    drag(d, tool, 55.5f, 20.5f);
    release(d, tool, 55.5f, 20.5f);
    press(d, tool, 55.5f, 20.5f);
    drag(d, tool, 75.5f, 20.5f);
    release(d, tool, 75.5f, 20.5f);
    QCOMPARE(tool.offset(), QPoint(60, 5));
    QVERIFY(tool.hasLayerPreview());
    // Arrow keys add to the same pending move.
    QVERIFY(arrow(d, tool, Qt::Key_Up));
    // Up takes one from y, giving (60, 4), still with no new step.
    QCOMPARE(tool.offset(), QPoint(60, 4));
    QCOMPARE(d.p()->undoStack()->count(), steps);

    ImageSurface preview(QRect(0, 0, W, H));
    {
        QMutexLocker lock(&d.p()->mutex());
        ImageSurface* result = tool.applyToLayer(&preview, layer->pixels(), d.p()->strokeBuffer(),
                                                 d.p()->selection()->mask(), StepRect(QRect(0, 0, W, H), 1));
        // In selection mode the call returns the very surface it was handed.
        QCOMPARE(result, &preview);
    }
    // The preview carries the selection with the pixels.
    QCOMPARE(d.p()->selection()->mask()->pixel(75, 20) & 0xff, 255u);
    // The old spot at (15, 15) is no longer selected, since the box now spans x 70 to 89 and y 14
    // to 33.
    QCOMPARE(d.p()->selection()->mask()->pixel(15, 15) & 0xff, 0u);

    // Detaching the tool commits the whole pending move as a single step.
    d.project->setTool(nullptr);
    d.p()->flushCommands();
    QCOMPARE(d.p()->undoStack()->count(), steps + 1);
    QCOMPARE(lastStep(d.p()), QStringLiteral("Move Selection"));
    QVERIFY(canvasPixels(layer->pixels()) == canvasPixels(&preview));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const unsigned int got = layer->pixels()->pixel(x, y);
            // The moved area holds the pattern from 60 pixels left and 4 pixels up.
            if (x >= 70 && x < 90 && y >= 14 && y < 34)
                QCOMPARE(got, patternPixel(x - 60, y - 4));
            else if (x >= 10 && x < 30 && y >= 10 && y < 30)
                QCOMPARE(got >> 24, 0u);
            else
                QCOMPARE(got, patternPixel(x, y));
        }
    QCOMPARE(d.p()->selection()->bounds(), QRect(70, 14, 20, 20));
    QVERIFY(strokeBufferClear(d.p()));
    // One undo brings back every pixel and the selection mask.
    d.p()->undo();
    QVERIFY(canvasPixels(layer->pixels()) == before);
    QVERIFY(maskCoverage(d.p()) == maskBefore);
}

// A selection move that comes back to where it started records nothing and leaves the pixels, the
// selection and the stroke buffer as they were, also after the preview drew the moved pixels.
void TestMoveTool::zeroNetSelectionMoveRecordsNothing()
{
    MoveTool tool;
    Doc d;
    BitmapLayer* layer = d.addLayer(QRect(0, 0, W, H));
    tool.setSnapEnabled(false);
    d.project->setIsActive(true);
    selectRect(d.p(), QRect(10, 10, 20, 20));
    const auto before = canvasPixels(layer->pixels());
    const auto maskBefore = maskCoverage(d.p());
    d.start(&tool);
    const int steps = d.p()->undoStack()->count();
    press(d, tool, 15.5f, 15.5f);
    // The move goes 30 pixels right and is drawn by the preview before it returns to the press
    // point.
    drag(d, tool, 45.5f, 15.5f);
    {
        QMutexLocker lock(&d.p()->mutex());
        ImageSurface preview(QRect(0, 0, W, H));
        tool.applyToLayer(&preview, layer->pixels(), d.p()->strokeBuffer(), d.p()->selection()->mask(),
                          StepRect(QRect(0, 0, W, H), 1));
    }
    drag(d, tool, 15.5f, 15.5f);
    release(d, tool, 15.5f, 15.5f);
    // After the return there is no pending preview.
    QVERIFY(!tool.hasLayerPreview());
    d.project->setTool(nullptr);
    d.p()->flushCommands();
    // Nothing is recorded, and the pixels, mask and stroke buffer all match their state before the
    // move.
    QCOMPARE(d.p()->undoStack()->count(), steps);
    QVERIFY(canvasPixels(layer->pixels()) == before);
    QVERIFY(maskCoverage(d.p()) == maskBefore);
    QVERIFY(strokeBufferClear(d.p()));
}

// A tool switch in the middle of a layer drag commits the whole offset as one step.
void TestMoveTool::switchMidDragCommitsWholeOffset()
{
    MoveTool tool;
    Doc d;
    BitmapLayer* layer = d.addLayer(QRect(40, 40, 30, 30));
    tool.setSnapEnabled(false);
    d.start(&tool);
    press(d, tool, 50, 50);
    // The drags sum to (7, 3), which moves the layer from (40, 40) to (47, 43).
    drag(d, tool, 53, 51);
    drag(d, tool, 57, 53);
    // Detaching mid-drag, with no release, commits the full offset.
    d.project->setTool(nullptr);
    d.p()->flushCommands();
    QCOMPARE(d.p()->undoStack()->count(), 1);
    QCOMPARE(lastStep(d.p()), QStringLiteral("Move Layer"));
    QCOMPARE(layer->bounds(), QRect(47, 43, 30, 30));
    QVERIFY(!tool.isDragging());
    d.p()->undo();
    QCOMPARE(layer->bounds(), QRect(40, 40, 30, 30));
}

void TestMoveTool::noCurrentLayer()
{
    MoveTool tool;
    Doc d;
    d.start(&tool);
    press(d, tool, 10, 10);
    // With no current layer the press starts no drag, and the arrow key is still reported as taken
    // but records nothing.
    QVERIFY(!tool.isDragging());
    QVERIFY(arrow(d, tool, Qt::Key_Right));
    QCOMPARE(d.p()->undoStack()->count(), 0);
}

QTEST_MAIN(TestMoveTool)
#include "tst_movetool.moc"
