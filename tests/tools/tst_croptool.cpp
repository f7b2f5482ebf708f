/*
 * Drives CropTool the way a view would, through a Doc fixture that joins a Project, a
 * TestMainWindow and a StubCanvas and feeds the tool moves with a pressure, presses and key
 * events. Most tests set a starting crop rectangle, an aspect lock or a zoom, send one kind of
 * input, and compare the resulting inclusive rectangle with worked numbers from a data table.
 * Modifiers reach the tool through the static Tool::setInputModifiers, so release and key put them
 * back to none. The last tests check what accepting, switching tools and undoing do to the
 * project's size and undo stack.
 */
#include "support/TestMainWindow.h"

#include "document/layers/BitmapLayer.h"
#include "document/commands/HistoryCommand.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/UndoStack.h"
#include "filters/ImageCanvas.h"
#include "tools/CropTool.h"

#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {
// A view of size item at a zoom, the image's top-left at offset (plus the pan, in view pixels).
class StubCanvas : public ImageCanvas
{
public:
    // Zoom factor; imageToView multiplies by it after the pan is subtracted.
    float z = 1.0f;
    QPointF offset;
    // Pan in image pixels: it is subtracted from the image coordinate before scaling, so panX 10
    // at zoom 2 shifts the view by 20 view pixels.
    float px = 0, py = 0;
    // Size of the view in view pixels; together with zoom, pan and offset it decides
    // visibleImageRect.
    QSizeF item{800, 600};
    QPointF imageToView(float x, float y) const override
    {
        // At zoom 2 with no pan or offset, image (380, 200) lands at view (760, 400), which
        // autoScroll uses to reach the right edge band.
        return QPointF((x - px) * z + offset.x(), (y - py) * z + offset.y());
    }
    void redrawAll() override {}
    float zoom() const override { return z; }
    float panX() const override { return px; }
    float panY() const override { return py; }
    void setPanX(float v) override { px = v; }
    void setPanY(float v) override { py = v; }
    QSizeF canvasSize() const override { return item; }
    // Inverse of imageToView at the view's top-left corner and at its far corner minus one,
    // truncated to ints: at zoom 2, no pan and 800 x 600 it gives (0, 0)-(399, 299).
    QRect visibleImageRect() const override
    {
        const double x1 = px - offset.x() / z, y1 = py - offset.y() / z;
        return QRect(QPoint(int(x1), int(y1)),
                     QPoint(int(x1 + item.width() / z) - 1, int(y1 + item.height() / z) - 1));
    }
};

// Members are destroyed in reverse order, so tool and canvas go before project; the destructor
// first unhooks the tool so the project and window hold no pointer to a destroyed CropTool.
struct Doc
{
    std::unique_ptr<Project> project;
    BitmapLayer* layer = nullptr;
    TestMainWindow window;
    CropTool tool;
    StubCanvas canvas;

    Doc(int w, int h)
    {
        // Built with the same size as the layer so the crop tests can compare the project size
        // with the layer's pixels.
        project = std::make_unique<Project>(w, h);
        layer = new BitmapLayer(project.get(), w, h);
        // Each pixel gets a distinct opaque value from its coordinates, so after a crop the new
        // (0, 0) can be checked against the old position: (10, 20) holds 10 * 7 + 20 * 3 = 130.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                layer->pixels()->setPixel(x, y, 0xff000000u | unsigned(x * 7 + y * 3));
        project->insertLayer(layer, nullptr);
        project->setIsActive(true);
        window.project = project.get();
        // The window and the project both point at the tool, which matters when switchingAwayCrops
        // takes it away again.
        window.currentTool = &tool;
        project->setTool(&tool);
    }
    ~Doc()
    {
        window.currentTool = nullptr;
        project->setTool(nullptr);
    }
    Project* p() { return project.get(); }
    // Moves to the point with zero pressure first so the tool sees the pointer there, then presses
    // with full pressure; the modifiers stay set for the following move and release.
    void press(QPointF at, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        Tool::setInputModifiers(mods);
        tool.mouseMoved(&canvas, p(), Vec2f(float(at.x()), float(at.y())), 0.0f);
        tool.mousePressed(&canvas, p(), Vec2f(float(at.x()), float(at.y())), 1.0f);
    }
    void move(QPointF to, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        Tool::setInputModifiers(mods);
        // Pressure 1 keeps the button held, so the tool treats this as part of the drag.
        tool.mouseMoved(&canvas, p(), Vec2f(float(to.x()), float(to.y())), 1.0f);
    }
    void release(QPointF at)
    {
        // No separate release call exists: a move with zero pressure after a press is what ends
        // the drag, and it still sees the drag's modifiers because they are cleared only
        // afterwards.
        tool.mouseMoved(&canvas, p(), Vec2f(float(at.x()), float(at.y())), 0.0f);
        Tool::setInputModifiers(Qt::NoModifier);
    }
    // Exactly one intermediate move, so a drag's result depends only on the press point, the end
    // point and the modifiers.
    void drag(QPointF from, QPointF to, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        press(from, mods);
        move(to, mods);
        release(to);
    }
    // Returns whether the tool took the key; the modifiers are set only for the duration of the
    // call.
    bool key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        Tool::setInputModifiers(mods);
        QKeyEvent event(QEvent::KeyPress, k, mods);
        const bool handled = tool.keyPressed(&canvas, p(), &event);
        Tool::setInputModifiers(Qt::NoModifier);
        return handled;
    }
};

// Inclusive rectangles read better in the tables.
QRect box(int l, int t, int r, int b)
{
    // QRect(QPoint, QPoint) treats both points as inclusive, so box(10, 20, 19, 29) is 10 x 10.
    return QRect(QPoint(l, t), QPoint(r, b));
}
} // namespace

class TestCropTool : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void basics();
    void clickWithoutDragLeavesNoCrop();
    void drags_data();
    void drags();
    void landscapeSwap_data();
    void landscapeSwap();
    void typedValues_data();
    void typedValues();
    void arrowSteps_data();
    void arrowSteps();
    void autoScroll();
    void acceptCropsAndUndoes();
    void switchingAwayCrops();
    void selectionStartsCrop();
    void overlayPaints();
};

void TestCropTool::basics()
{
    CropTool tool;
    // The names, shortcut, icon path and controls file are compared as fixed strings, so renaming
    // any of them fails here.
    QCOMPARE(tool.toolName(), QStringLiteral("Crop"));
    QCOMPARE(tool.shortcutText(), QStringLiteral("Q"));
    QCOMPARE(tool.icon(), QStringLiteral("Images/Icons/Crop"));
    QCOMPARE(tool.basicControls(), QStringLiteral("ToolControls/Crop.qml"));
    QVERIFY(!tool.hasActiveCrop());
    // (-1, -1) is the unlocked value; the data tables below use it as free.
    QCOMPARE(tool.aspectLock(), QSize(-1, -1));
    QVERIFY(tool.aspectLandscape());
    // With no crop the typed-value properties read 0.
    QCOMPARE(tool.sizeX(), 0);
    QCOMPARE(tool.positionX(), 0);
    // Handle points of (10, 20)-(19, 29): corners on the outer edges, centres in between.
    const QRect r = box(10, 20, 19, 29);
    QCOMPARE(CropTool::handlePoint(r, 0), QPointF(10, 20));
    // Corner 2 is the outer corner after the last pixel, so right + 1 and bottom + 1: (20, 30) for
    // a box ending at (19, 29).
    QCOMPARE(CropTool::handlePoint(r, 2), QPointF(20, 30));
    QCOMPARE(CropTool::handlePoint(r, 4), QPointF(15, 20));
    QCOMPARE(CropTool::handlePoint(r, 7), QPointF(10, 25));
}

void TestCropTool::clickWithoutDragLeavesNoCrop()
{
    Doc doc(300, 200);
    doc.press(QPointF(50.5, 60.2));
    // The press alone already starts a crop, before any movement.
    QVERIFY(doc.tool.hasActiveCrop());
    doc.release(QPointF(50.5, 60.2));
    // A release at the press point gives a rectangle with no area, which the tool drops instead of
    // keeping.
    QVERIFY(!doc.tool.hasActiveCrop());
    // No command reaches the window either.
    QCOMPARE(doc.window.commandsRun, 0);
}

void TestCropTool::drags_data()
{
    QTest::addColumn<QSize>("lock");
    QTest::addColumn<QRect>("start"); // null: drawn from nothing
    QTest::addColumn<QPointF>("from");
    QTest::addColumn<QPointF>("to");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QRect>("expected");
    // threeTwo is a landscape 3:2 lock, the same ratio as the 300 x 200 canvas.
    const QSize free(-1, -1), threeTwo(3, 2);
    const QRect s = box(100, 50, 159, 89); // 60 x 40, in a 300 x 200 canvas
    // A new rectangle spans the pixel corners nearest the press and the release ((x + 0.5)
    // truncated), the same whichever way it is drawn.
    QTest::newRow("new rectangle") << free << QRect() << QPointF(10.7, 20.2) << QPointF(50.4, 40.6) << 0
                                   << box(11, 20, 49, 40);
    QTest::newRow("new rectangle up-left")
        << free << QRect() << QPointF(50.2, 40.2) << QPointF(20.2, 10.2) << 0 << box(20, 10, 49, 39);
    QTest::newRow("new rectangle down-left")
        << free << QRect() << QPointF(50.2, 10.2) << QPointF(20.2, 40.2) << 0 << box(20, 10, 49, 39);
    QTest::newRow("new rectangle up-right")
        << free << QRect() << QPointF(20.2, 40.2) << QPointF(50.2, 10.2) << 0 << box(20, 10, 49, 39);
    // The release (400, -50) is clamped to the canvas corner (300, 0), giving columns 250-299 and
    // rows 0-149.
    QTest::newRow("new rectangle past the canvas")
        << free << QRect() << QPointF(250, 150) << QPointF(400, -50) << 0 << box(250, 0, 299, 149);
    // 3:2 landscape, drawn up and left from the corner (100, 100): 60 wide, so 40 high above it.
    QTest::newRow("3:2 new rectangle up-left")
        << threeTwo << QRect() << QPointF(100.2, 100.2) << QPointF(40, 20) << 0 << box(40, 60, 99, 99);
    // The pointer moves by (11.4, -5.4) and the rectangle by whole pixels (11, -5).
    QTest::newRow("move") << free << s << QPointF(130.5, 70.5) << QPointF(141.9, 65.1) << 0
                          << s.translated(11, -5);
    // With Shift the vertical part of the same move is dropped here, leaving (11, 0).
    QTest::newRow("move shift") << free << s << QPointF(130.5, 70.5) << QPointF(141.9, 65.1)
                                << int(Qt::ShiftModifier) << s.translated(11, 0);
    // The move stops at the canvas edges: 140 to the right puts the right side at 299, and -50
    // puts the top at 0.
    QTest::newRow("move clamped") << free << s << QPointF(130, 70) << QPointF(500, -500) << 0
                                  << s.translated(140, -50);
    // The press at x 160 hits the right edge handle, which sits one past the last column 159; the
    // release at 180 puts that handle at 180, so the last column is 179.
    QTest::newRow("right edge") << free << s << QPointF(160, 70) << QPointF(180, 75) << 0
                                << box(100, 50, 179, 89);
    // The press at (160, 90) is the bottom-right handle; dragging it past (100, 50) makes (100,
    // 50) the other corner, leaving columns 80-99 and rows 30-49.
    QTest::newRow("corner past the opposite corner flips")
        << free << s << QPointF(160, 90) << QPointF(80, 30) << 0 << box(80, 30, 99, 49);
    // With Alt the opposite corner moves by the mirror of the drag: +10 at the bottom-right gives
    // -10 at the top-left, (90, 40).
    QTest::newRow("alt corner symmetric")
        << free << s << QPointF(160, 90) << QPointF(170, 100) << int(Qt::AltModifier) << box(90, 40, 169, 99);
    // 3:2 landscape: dragging the right edge to width 90 makes the height 60, centred vertically.
    QTest::newRow("3:2 right edge") << threeTwo << s << QPointF(160, 70) << QPointF(190, 70) << 0
                                    << box(100, 40, 189, 99);
    // Shift lifts the lock, so only the width changes and rows 50-89 stay.
    QTest::newRow("3:2 right edge shift is free") << threeTwo << s << QPointF(160, 70) << QPointF(190, 70)
                                                  << int(Qt::ShiftModifier) << box(100, 50, 189, 89);
    // Free with Shift keeps the canvas's 3:2 on a corner drag: width 80 gives height 53.33.
    QTest::newRow("free shift corner keeps canvas ratio")
        << free << s << QPointF(160, 90) << QPointF(180, 120) << int(Qt::ShiftModifier)
        << box(100, 50, 179, 102);
    // Never leaves the canvas: the locked rectangle shrinks about its anchor.
    QTest::newRow("3:2 corner at the border")
        << threeTwo << s << QPointF(160, 90) << QPointF(400, 300) << 0 << box(100, 50, 299, 182);
}

void TestCropTool::drags()
{
    QFETCH(QSize, lock);
    QFETCH(QRect, start);
    QFETCH(QPointF, from);
    QFETCH(QPointF, to);
    QFETCH(int, modifiers);
    QFETCH(QRect, expected);
    Doc doc(300, 200);
    // The rectangle is set before the lock as well as after it, because setting a lock reshapes
    // any crop in place and the test wants the exact start.
    if (!start.isNull()) doc.tool.setCropRect(start);
    doc.tool.setAspectLock(lock);
    if (!start.isNull())
        doc.tool.setCropRect(start);
    else
        doc.tool.cancel(); // the lock starts a crop over the whole canvas
    doc.drag(from, to, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(doc.tool.cropRect(), expected);
    // Whatever the row, the result must stay inside the 300 x 200 canvas.
    QVERIFY(QRect(0, 0, 300, 200).contains(doc.tool.cropRect()));
}

void TestCropTool::landscapeSwap_data()
{
    QTest::addColumn<QRect>("start");
    QTest::addColumn<QRect>("expected");
    // 300 x 200 around (200, 200) turns into 200 x 300 around the same centre.
    QTest::newRow("room enough") << box(50, 100, 349, 299) << box(100, 50, 299, 349);
    // Centred at y 120 the tall rectangle would leave the top: both sides shrink about the centre.
    QTest::newRow("near the top") << box(50, 20, 349, 219) << box(120, 0, 279, 239);
}

void TestCropTool::landscapeSwap()
{
    QFETCH(QRect, start);
    QFETCH(QRect, expected);
    Doc doc(400, 400);
    doc.tool.setCropRect(start);
    doc.tool.setAspectLock(QSize(3, 2));
    // A rectangle that already has the ratio is left as it is by the lock.
    QCOMPARE(doc.tool.cropRect(), start); // already 3:2
    QSignalSpy sizes(&doc.tool, &CropTool::sizeChanged);
    doc.tool.setAspectLandscape(false);
    QCOMPARE(doc.tool.cropRect(), expected);
    // At least one sizeChanged is expected when the orientation swaps; the exact count is not
    // fixed.
    QVERIFY(sizes.count() >= 1);
    // Turning it back keeps a landscape rectangle inside the canvas.
    doc.tool.setAspectLandscape(true);
    QVERIFY(doc.tool.cropRect().width() > doc.tool.cropRect().height());
    QVERIFY(QRect(0, 0, 400, 400).contains(doc.tool.cropRect()));
}

void TestCropTool::typedValues_data()
{
    QTest::addColumn<QSize>("lock");
    QTest::addColumn<QString>("property");
    QTest::addColumn<int>("value");
    QTest::addColumn<QRect>("expected");
    const QSize free(-1, -1);
    // Crop (100, 350)-(149, 379) in a 400 x 400 canvas.
    QTest::newRow("width clamps to the space right") << free << "sizeX" << 1000 << box(100, 350, 399, 379);
    QTest::newRow("width fits") << free << "sizeX" << 120 << box(100, 350, 219, 379);
    // Negative sizes give one pixel, not an empty or flipped rectangle.
    QTest::newRow("width -5") << free << "sizeX" << -5 << box(100, 350, 100, 379);
    QTest::newRow("width 100000") << free << "sizeX" << 100000 << box(100, 350, 399, 379);
    QTest::newRow("height -100000") << free << "sizeY" << -100000 << box(100, 350, 149, 350);
    QTest::newRow("height clamps") << free << "sizeY" << 100000 << box(100, 350, 149, 399);
    // The position clamps so the whole rectangle fits: the right limit for x is 400 - 50 = 350 and
    // the lower limit for y is 400 - 30 = 370.
    QTest::newRow("x -100000") << free << "positionX" << -100000 << box(0, 350, 49, 379);
    QTest::newRow("x 100000") << free << "positionX" << 100000 << box(350, 350, 399, 379);
    QTest::newRow("y 100000") << free << "positionY" << 100000 << box(100, 370, 149, 399);
    // 1:1 locked: a typed width shrinks to the 50 rows left below the top, and the width with it.
    QTest::newRow("locked width stays inside") << QSize(1, 1) << "sizeX" << 200 << box(100, 350, 149, 399);
    // Locked 1:1, a negative width gives a single pixel in both directions.
    QTest::newRow("locked width -100000") << QSize(1, 1) << "sizeX" << -100000 << box(100, 350, 100, 350);
    // Height 20 at 3:2 gives width 30, so columns 100-129 and rows 350-369.
    QTest::newRow("locked 3:2 height 20") << QSize(3, 2) << "sizeY" << 20 << box(100, 350, 129, 369);
    // The height is cut to the 50 rows below the top, and the width follows as 75, so the right
    // column is 174.
    QTest::newRow("locked 3:2 height 100000") << QSize(3, 2) << "sizeY" << 100000 << box(100, 350, 174, 399);
}

void TestCropTool::typedValues()
{
    QFETCH(QSize, lock);
    QFETCH(QString, property);
    QFETCH(int, value);
    QFETCH(QRect, expected);
    Doc doc(400, 400);
    const QRect start = box(100, 350, 149, 379);
    doc.tool.setCropRect(start);
    if (lock.width() > 0) {
        // Keep the start rectangle; only the lock matters to the typed value.
        doc.tool.setAspectLock(lock);
        doc.tool.setCropRect(start);
    }
    // QObject::setProperty returns true only for a declared Q_PROPERTY, so this also checks that
    // each name is a real property of the tool.
    QVERIFY(doc.tool.setProperty(property.toLatin1().constData(), value));
    QCOMPARE(doc.tool.cropRect(), expected);
    // Without a crop, typed values change nothing.
    doc.tool.cancel();
    // Writing a value with no crop still succeeds as a property write but does not start a crop.
    QVERIFY(doc.tool.setProperty(property.toLatin1().constData(), value));
    QVERIFY(!doc.tool.hasActiveCrop());
}

void TestCropTool::arrowSteps_data()
{
    QTest::addColumn<float>("zoom");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QPoint>("topLeft");
    // Crop (100, 100) 50 x 40 in a 300 x 200 canvas.
    QTest::newRow("zoom 1/4 right") << 0.25f << int(Qt::Key_Right) << 0 << QPoint(104, 100);
    QTest::newRow("zoom 1/4 shift left")
        << 0.25f << int(Qt::Key_Left) << int(Qt::ShiftModifier) << QPoint(60, 100);
    QTest::newRow("zoom 1/4 shift up clamps")
        << 0.25f << int(Qt::Key_Up) << int(Qt::ShiftModifier) << QPoint(100, 60);
    // Half a pixel at zoom 2 still gives a whole pixel step.
    QTest::newRow("zoom 2 down") << 2.0f << int(Qt::Key_Down) << 0 << QPoint(100, 101);
    // At zoom 1/100 a step of 100 moves x from 100 to 200; Shift's 1000 is clamped to 300 - 50 =
    // 250.
    QTest::newRow("zoom 1/100 right") << 0.01f << int(Qt::Key_Right) << 0 << QPoint(200, 100);
    QTest::newRow("zoom 1/100 shift right clamps")
        << 0.01f << int(Qt::Key_Right) << int(Qt::ShiftModifier) << QPoint(250, 100);
    // Down by 100 is clamped to 200 - 40 = 160, and up by 100 to 0.
    QTest::newRow("zoom 1/100 down clamps") << 0.01f << int(Qt::Key_Down) << 0 << QPoint(100, 160);
    QTest::newRow("zoom 1/100 up clamps") << 0.01f << int(Qt::Key_Up) << 0 << QPoint(100, 0);
}

void TestCropTool::arrowSteps()
{
    QFETCH(float, zoom);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QPoint, topLeft);
    Doc doc(300, 200);
    // Only the zoom changes; the stub canvas keeps its default pan and offset.
    doc.canvas.z = zoom;
    doc.tool.setCropRect(QRect(100, 100, 50, 40));
    QVERIFY(doc.key(key, Qt::KeyboardModifiers(modifiers)));
    QCOMPARE(doc.tool.cropRect(), QRect(topLeft, QSize(50, 40)));
    // Blocked while a number is edited, and nothing without a crop.
    doc.tool.blockKeyboardInput(true);
    // While keyboard input is blocked the arrow key is passed on, not handled.
    QVERIFY(!doc.key(key));
    doc.tool.blockKeyboardInput(false);
    QVERIFY(!doc.key(Qt::Key_A));
    // Escape is handled and ends the crop, after which arrows are no longer taken.
    QVERIFY(doc.key(Qt::Key_Escape));
    QVERIFY(!doc.tool.hasActiveCrop());
    QVERIFY(!doc.key(key));
}

void TestCropTool::autoScroll()
{
    Doc doc(2000, 1500);
    doc.canvas.z = 2.0f;
    // The view shows (0, 0)-(399, 299); its outer tenth begins at view x 720 (image x 360).
    doc.press(QPointF(100, 100));
    // View x 600 is below the 720 band, so no scrolling yet.
    doc.move(QPointF(300, 200));
    QVERIFY(!doc.tool.isScrolling());
    // View x 760 is in the right band and the pointer is level vertically, so the direction is (1,
    // 0).
    doc.move(QPointF(380, 200));
    QVERIFY(doc.tool.isScrolling());
    QCOMPARE(doc.tool.scrollDirection(), QPointF(1, 0));
    // Each tick pans 10 view pixels: 5 image pixels at zoom 2.
    doc.tool.onAutoScroll();
    doc.tool.onAutoScroll();
    QCOMPARE(doc.canvas.panX(), 10.0f);
    QCOMPARE(doc.canvas.panY(), 0.0f);
    // Into the bottom-left corner: left and down.
    doc.move(QPointF(10, 290));
    QCOMPARE(doc.tool.scrollDirection(), QPointF(-1, 1));
    doc.tool.onAutoScroll();
    // One tick moves the pan 5 image pixels on each axis: x from 10 to 5 and y from 0 to 5.
    QCOMPARE(doc.canvas.panX(), 5.0f);
    QCOMPARE(doc.canvas.panY(), 5.0f);
    // The release stops it.
    doc.release(QPointF(10, 290));
    QVERIFY(!doc.tool.isScrolling());
    // After the release a tick no longer changes the pan.
    doc.tool.onAutoScroll();
    QCOMPARE(doc.canvas.panX(), 5.0f);
}

void TestCropTool::acceptCropsAndUndoes()
{
    Doc doc(300, 200);
    doc.drag(QPointF(10, 20), QPointF(110, 80));
    // The drag from corner (10, 20) to corner (110, 80) covers 100 x 60 pixels, the size the
    // project is expected to have after accepting.
    QCOMPARE(doc.tool.cropRect(), box(10, 20, 109, 79));
    // Keys other than Return are not handled and leave the crop pending.
    QVERIFY(!doc.key(Qt::Key_A));
    QVERIFY(doc.key(Qt::Key_Return));
    QCOMPARE(doc.p()->width(), 100);
    QCOMPARE(doc.p()->height(), 60);
    QVERIFY(!doc.tool.hasActiveCrop());
    // canvasRect follows the cropped project at once, starting from (0, 0).
    QCOMPARE(doc.tool.canvasRect(), QRect(0, 0, 100, 60));
    UndoStack* stack = doc.p()->undoStack();
    QCOMPARE(stack->count(), 1);
    // Only one undo step, named Crop Canvas.
    QCOMPARE(stack->command(0)->name(), QStringLiteral("Crop Canvas"));
    // The new (0, 0) holds the old (10, 20) pixel, so the layer is shifted as well as cut.
    QCOMPARE(doc.layer->pixels()->pixel(0, 0), 0xff000000u | unsigned(10 * 7 + 20 * 3));
    stack->undo();
    QCOMPARE(doc.p()->width(), 300);
    // Accept without a crop does nothing.
    doc.tool.accept();
    // commandsRun is still 1 from the earlier accept, so accepting with no crop runs nothing.
    QCOMPARE(doc.window.commandsRun, 1);
}

void TestCropTool::switchingAwayCrops()
{
    Doc doc(300, 200);
    doc.drag(QPointF(10, 20), QPointF(110, 80));
    doc.window.currentTool = nullptr;
    // Taking the tool away from the project while a crop is pending applies it.
    doc.p()->setTool(nullptr);
    QCOMPARE(doc.p()->width(), 100);
    // That apply counts as exactly one command.
    QCOMPARE(doc.window.commandsRun, 1);
    // Back again: the canvas rectangle follows the project.
    doc.window.currentTool = &doc.tool;
    doc.p()->setTool(&doc.tool);
    QCOMPARE(doc.tool.canvasRect(), QRect(0, 0, 100, 60));
}

void TestCropTool::selectionStartsCrop()
{
    Doc doc(300, 200);
    ImageSurface* mask = doc.p()->selection()->mask();
    // Marks columns 40-89 and rows 30-59 as fully selected.
    for (int y = 30; y < 60; ++y)
        for (int x = 40; x < 90; ++x)
            mask->setPixel(x, y, 0xffffffffu);
    // Bounds are recomputed only on request, and onSelected reads them.
    doc.p()->selection()->updateBounds();
    doc.tool.onSelected(doc.p());
    // Selecting the tool with a selection starts a crop over the selection's bounds, 50 x 30.
    QCOMPARE(doc.tool.cropRect(), QRect(40, 30, 50, 30));
    doc.p()->selection()->clear();
    // With the selection cleared, selecting the tool again leaves no crop.
    doc.tool.onSelected(doc.p());
    QVERIFY(!doc.tool.hasActiveCrop());
    // A lock with no crop starts from the whole canvas, fitted.
    doc.tool.setAspectLock(QSize(1, 1));
    // The largest 1:1 square in 300 x 200 is 200 x 200, centred horizontally from column 50 to
    // 249.
    QCOMPARE(doc.tool.cropRect(), box(50, 0, 249, 199));
}

void TestCropTool::overlayPaints()
{
    Doc doc(300, 200);
    // The painter covers only part of the stub's 800 x 600 view, which is enough for the pixels
    // checked.
    QImage image(320, 240, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        doc.tool.paintOverlay(&painter, &doc.canvas); // nothing without a crop
    }
    // (5, 150) is outside any crop and stays white when there is nothing to paint.
    QCOMPARE(image.pixel(5, 150), qRgb(255, 255, 255));
    doc.tool.setCropRect(box(100, 50, 199, 149));
    {
        QPainter painter(&image);
        doc.tool.paintOverlay(&painter, &doc.canvas);
    }
    // Shaded outside, untouched inside, a yellow border.
    QVERIFY(qRed(image.pixel(5, 150)) < 255);
    QCOMPARE(image.pixel(150, 100), qRgb(255, 255, 255));
    // Row 149 is the crop's last row, where the border is drawn.
    QCOMPARE(image.pixel(150, 149), qRgb(255, 255, 0));
}

// Generates main() that runs every private slot of TestCropTool.
QTEST_MAIN(TestCropTool)
#include "tst_croptool.moc"
