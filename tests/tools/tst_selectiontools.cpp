/*
 * Drives the box, ellipse and lasso selection tools with synthetic pointer and key input on a
 * small bitmap project, then checks the pending shape, the committed selection mask and the undo
 * stack. Each test builds a fresh Doc and hands it a tool through Doc::use. It then calls press,
 * drag, release and key, which set the global input modifiers before reaching the tool. Release
 * and key also flush the project's command queue, so undo counts and mask pixels are current when
 * read. Results are read back through coverage, selectedBox and lastStep.
 */
#include "support/TestCanvas.h"
#include "support/TestMainWindow.h"

#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/UndoStack.h"
#include "document/commands/SelectionCommands.h"
#include "tools/selection/BoxSelectTool.h"
#include "tools/selection/LassoSelectTool.h"

#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {
// Canvas size in pixels. coverage and selectedBox scan exactly this area, and expected rectangles
// are clipped to it.
constexpr int W = 200;
constexpr int H = 150;

struct Doc
{
    Doc()
    {
        // The layer is given the project as its parent and is inserted with no layer before it, so
        // it becomes the project's only layer.
        project = std::make_unique<Project>(W, H);
        layer = new BitmapLayer(project.get(), W, H);
        project->insertLayer(layer, nullptr);
        // The project is made active and the window's project is set so that commands run through
        // the window land on this project.
        project->setIsActive(true);
        window.project = project.get();
    }
    ~Doc()
    {
        // Detaching the tool first gives it the chance to commit or drop whatever it still holds
        // while the project is alive. Modifiers are static on Tool, so they are reset to keep one
        // test's keys out of the next.
        project->setTool(nullptr);
        Tool::setInputModifiers(Qt::NoModifier);
    }
    void use(Tool* tool)
    {
        // The window's current tool is set alongside the project's, so both sides agree on which
        // tool receives input.
        window.currentTool = tool;
        project->setTool(tool);
    }
    Project* p() const { return project.get(); }

    // Declared before the window and canvas, so it is destroyed after them.
    std::unique_ptr<Project> project;
    BitmapLayer* layer = nullptr;
    TestMainWindow window;
    TestCanvas canvas;
};

// The selection coverage at a pixel, 0..255.
int coverage(Project* p, int x, int y)
{
    // The low 8 bits of the mask pixel's value are read as coverage, so a fully selected pixel
    // reads 255 and an unselected one reads 0.
    return int(p->selection()->mask()->pixel(x, y) & 0xff);
}

// The pixels whose coverage is above 127, as a rectangle list's bounding box.
QRect selectedBox(Project* p)
{
    // An empty QRect is returned when no pixel passes the threshold. Otherwise 1×1 rectangles are
    // united into their bounding box, so holes inside the selection do not show.
    QRect r;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (coverage(p, x, y) > 127) r |= QRect(x, y, 1, 1);
    return r;
}

// Selects rect directly (a Replace box command run on the project).
void selectRect(Project* p, const QRect& rect)
{
    // Runs the same command a committed box selection uses, without going through a tool. The
    // flush makes the mask and undo stack reflect it before the caller reads undo counts.
    auto* command = new SelectBoxCommand;
    command->setBound(rect);
    mainWindow->runCommand(command, nullptr);
    p->flushCommands();
}

// Pressure 1.0 makes the tool treat this as a press. The modifiers are set first because tools
// read them from the static state rather than from the call.
void press(Doc& d, SelectionToolBase& tool, float x, float y, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    Tool::setInputModifiers(mods);
    tool.mousePressed(&d.canvas, d.p(), Vec2f(x, y), 1.0f);
}

// Unlike release, this does not flush, so a drag alone never completes a command.
void drag(Doc& d, SelectionToolBase& tool, float x, float y, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    Tool::setInputModifiers(mods);
    tool.mouseMoved(&d.canvas, d.p(), Vec2f(x, y), 1.0f);
}

// A release is a move with zero pressure. Sent without a prior press, it acts as a hover that lets
// the tool update its hovered handle and cursor. The flush commits anything the release queued.
void release(Doc& d, SelectionToolBase& tool, float x, float y, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    Tool::setInputModifiers(mods);
    tool.mouseMoved(&d.canvas, d.p(), Vec2f(x, y), 0.0f);
    d.p()->flushCommands();
}

// A key event as the window system delivers it: mods is the state after the event; a modifier key's
// own event carries the state before it (QKeyEvent::modifiers() turns it into the state after).
bool key(Doc& d, SelectionToolBase& tool, int k, Qt::KeyboardModifiers mods, bool down = true)
{
    // Worked case: pressing Shift with mods = Shift sends raw = NoModifier, and releasing Shift
    // while Alt stays down (mods = Alt) sends raw = Alt|Shift. The assert confirms Qt turns raw
    // back into mods.
    Qt::KeyboardModifiers raw = mods;
    if (k == Qt::Key_Shift) raw ^= Qt::ShiftModifier;
    if (k == Qt::Key_Control) raw ^= Qt::ControlModifier;
    if (k == Qt::Key_Alt) raw ^= Qt::AltModifier;
    QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, k, raw);
    Q_ASSERT(event.modifiers() == mods);
    // Returns whether the tool handled the key. Tests use this to tell Return and Escape, which
    // are handled, from Key_A, which is not.
    const bool handled = down ? tool.keyPressed(&d.canvas, d.p(), &event) : tool.keyReleased(&d.canvas, d.p(), &event);
    d.p()->flushCommands();
    return handled;
}

QString lastStep(Project* p)
{
    UndoStack* stack = p->undoStack();
    // Returns an empty string when nothing has been recorded.
    return stack->count() ? stack->command(stack->count() - 1)->name() : QString();
}

void clickLasso(Doc& d, LassoSelectTool& tool, float x, float y)
{
    // The pointer arrives over the point first, as it does on screen.
    release(d, tool, x, y);
    // Hover, press and release at one point. In the lasso tool this adds a vertex, or closes the
    // polygon when it lands on the first vertex.
    press(d, tool, x, y);
    release(d, tool, x, y);
}
} // namespace

// Qt Test runs each private slot as a test. Each slot ending in _data supplies the rows for the
// test of the same name, which reads them back with QFETCH.
class TestSelectionTools : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void modeFromModifiers_data();
    void modeFromModifiers();
    void boxDrag_data();
    void boxDrag();
    void modifiersMidDrag();
    void handleDrags_data();
    void handleDrags();
    void handleDragKeepsSubtract();
    void pendingShapeCommits_data();
    void pendingShapeCommits();
    void modifierAtThePressHolds_data();
    void modifierAtThePressHolds();
    void clickWithoutDrag_data();
    void clickWithoutDrag();
    void returnAndEscape();
    void ctrlDragMovesSelection_data();
    void ctrlDragMovesSelection();
    void ellipseIsAntialiased();
    void lassoClosing_data();
    void lassoClosing();
    void lassoVertexPressAddsNothing();
    void lassoEscapeAndShortSwitch();
    void lassoOddEven();
    void lassoPointBounds_data();
    void lassoPointBounds();
    void lassoDropsClosePointsBelowZoomOne();
    void overlaysPaint();
};

void TestSelectionTools::modeFromModifiers_data()
{
    // Mode numbers used across these tests: 0 replaces, 1 adds, 2 subtracts. The state column
    // holds drag states; 3 marks a Ctrl-drag that moves the selection. The cursor values are
    // compared as given.
    QTest::addColumn<bool>("withSelection");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<int>("lassoCursor");
    const int shift = Qt::ShiftModifier, alt = Qt::AltModifier, ctrl = Qt::ControlModifier;
    // With no selection, every row resolves to Replace (0), whatever the modifiers or chosen mode.
    QTest::newRow("clear, shift") << false << shift << 0 << 0 << 1 << 15 << 18;
    QTest::newRow("clear, ctrl draws") << false << ctrl << 0 << 0 << 1 << 15 << 18;
    QTest::newRow("clear, chosen subtract") << false << 0 << 2 << 0 << 1 << 15 << 18;
    QTest::newRow("shift adds") << true << shift << 0 << 1 << 1 << 16 << 19;
    QTest::newRow("alt subtracts") << true << alt << 0 << 2 << 1 << 17 << 20;
    // When both are held, Shift wins over Alt.
    QTest::newRow("shift before alt") << true << (shift | alt) << 0 << 1 << 1 << 16 << 19;
    // Ctrl only moves the selection when held alone; with Shift or Alt it still draws. When it
    // moves, the box and lasso tools share one cursor.
    QTest::newRow("shift+ctrl adds") << true << (shift | ctrl) << 0 << 1 << 1 << 16 << 19;
    QTest::newRow("alt+ctrl subtracts") << true << (alt | ctrl) << 0 << 2 << 1 << 17 << 20;
    QTest::newRow("ctrl moves") << true << ctrl << 0 << 0 << 3 << 21 << 21;
    QTest::newRow("chosen add") << true << 0 << 1 << 1 << 1 << 16 << 19;
}

// The mode and the drag state a press starts with, and the cursor the modifier keys choose before.
void TestSelectionTools::modeFromModifiers()
{
    QFETCH(bool, withSelection);
    QFETCH(int, modifiers);
    QFETCH(int, chosen);
    QFETCH(int, mode);
    QFETCH(int, state);
    QFETCH(int, cursor);
    QFETCH(int, lassoCursor);
    const auto mods = Qt::KeyboardModifiers(modifiers);
    // Runs each row twice, first with the box tool and then with the lasso tool, each on a fresh
    // Doc.
    for (int lasso = 0; lasso < 2; ++lasso) {
        std::unique_ptr<SelectionToolBase> tool;
        Doc d;
        if (lasso)
            tool = std::make_unique<LassoSelectTool>();
        else
            tool = std::make_unique<BoxSelectTool>();
        d.use(tool.get());
        if (withSelection) selectRect(d.p(), QRect(5, 5, 20, 20));
        tool->setCombineMode(chosen);
        // Picks a key event whose resulting state is mods. For rows with no modifiers, this is a
        // Control event whose resulting state holds no modifiers.
        const int k = mods & Qt::ShiftModifier ? Qt::Key_Shift : mods & Qt::AltModifier ? Qt::Key_Alt : Qt::Key_Control;
        QVERIFY(key(d, *tool, k, mods));
        QCOMPARE(tool->effectiveMode(), mode);
        QCOMPARE(tool->cursorIndex(), lasso ? lassoCursor : cursor);
        // The static modeFor must agree with the live tool. Its first argument says whether the
        // selection is clear.
        QCOMPARE(SelectionToolBase::modeFor(!withSelection, mods, chosen, nullptr), mode);
        press(d, *tool, 50, 50, mods);
        QCOMPARE(tool->effectiveMode(), mode);
        QCOMPARE(tool->dragState(), state);
        // Any press, including a Ctrl press that moves the selection, reports a shape as made.
        QVERIFY(tool->hasMadeSelection());
    }
}

void TestSelectionTools::boxDrag_data()
{
    QTest::addColumn<QPointF>("from");
    QTest::addColumn<QPointF>("to");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QString>("label");
    // End points round to the nearest pixel: 30.6 → 31 and 20.2 → 20, so the box spans 10..31 by
    // 10..20, which is 21×10.
    QTest::newRow("plain") << QPointF(10, 10) << QPointF(30.6, 20.2) << 0 << QRect(10, 10, 21, 10) << "21x10";
    // A drag up and left is normalised: 10.2 → 10 and 20.7 → 21 give the box from (10, 21) to (30,
    // 30).
    QTest::newRow("up and left") << QPointF(30, 30) << QPointF(10.2, 20.7) << 0 << QRect(10, 21, 20, 9) << "20x9";
    // Shift keeps the shorter side: |dx| = 30 and |dy| = 12 give a 12×12 square from the press
    // corner.
    QTest::newRow("shift square") << QPointF(10, 10) << QPointF(40, 22) << int(Qt::ShiftModifier)
                                  << QRect(10, 10, 12, 12) << "12x12";
    // Alt makes the press point the centre, with half-extents 30 and 12. The box runs from -20 to
    // 40 and from -2 to 22, partly off the canvas.
    QTest::newRow("alt from centre") << QPointF(10, 10) << QPointF(40, 22) << int(Qt::AltModifier)
                                     << QRect(-20, -2, 60, 24) << "60x24";
    // Both keys: the shorter half-extent, 12, makes a 24×24 square centred on (60, 60).
    QTest::newRow("shift+alt centred square") << QPointF(60, 60) << QPointF(90, 72)
                                              << int(Qt::ShiftModifier | Qt::AltModifier) << QRect(48, 48, 24, 24)
                                              << "24x24";
    // The square grows toward the pointer: dx = -30 and dy = -10 give a side of 10 ending at the
    // press point.
    QTest::newRow("square upward") << QPointF(50, 50) << QPointF(20, 40) << int(Qt::ShiftModifier)
                                   << QRect(40, 40, 10, 10) << "10x10";
}

// The rectangle a drag gives, its label, and the committed selection (clipped to the canvas).
void TestSelectionTools::boxDrag()
{
    QFETCH(QPointF, from);
    QFETCH(QPointF, to);
    QFETCH(int, modifiers);
    QFETCH(QRect, rect);
    QFETCH(QString, label);
    BoxSelectTool tool;
    Doc d;
    d.use(&tool);
    const auto mods = Qt::KeyboardModifiers(modifiers);
    press(d, tool, float(from.x()), float(from.y()), mods);
    drag(d, tool, float(to.x()), float(to.y()), mods);
    // The box follows the drag before any release.
    QCOMPARE(tool.rect(), rect);
    QCOMPARE(BoxSelectTool::sizeText(tool.rect()), label);
    release(d, tool, float(to.x()), float(to.y()), mods);
    // After the release the shape stays pending: the tool is idle but holds a shape, and no undo
    // step exists yet.
    QCOMPARE(tool.dragState(), int(SelectionToolBase::Idle));
    QVERIFY(tool.hasMadeSelection());
    QCOMPARE(d.p()->undoStack()->count(), 0);
    // Return commits the pending box as one "Select Box" step. The mask is clipped to the canvas,
    // so the "alt from centre" row selects (0, 0, 40, 22).
    QVERIFY(key(d, tool, Qt::Key_Return, Qt::NoModifier));
    QVERIFY(!tool.hasMadeSelection());
    QCOMPARE(lastStep(d.p()), QStringLiteral("Select Box"));
    QCOMPARE(selectedBox(d.p()), rect & d.p()->canvasRect());
    QCOMPARE(d.p()->selection()->bounds(), rect & d.p()->canvasRect());
}

void TestSelectionTools::modifiersMidDrag()
{
    BoxSelectTool tool;
    Doc d;
    d.use(&tool);
    press(d, tool, 50, 50);
    // Without modifiers the box spans (50, 50) to (80, 62).
    drag(d, tool, 80, 62);
    QCOMPARE(tool.rect(), QRect(50, 50, 30, 12));
    QSignalSpy repaint(&tool, &Tool::repaintRequired);
    // Pressing a modifier mid-drag reshapes the box at once, with no pointer move, and asks for a
    // repaint.
    key(d, tool, Qt::Key_Shift, Qt::ShiftModifier);
    QCOMPARE(tool.rect(), QRect(50, 50, 12, 12));
    QVERIFY(!repaint.isEmpty());
    // Shift+Alt: the shorter half-extent, 12, gives a 24×24 square centred on the press point.
    key(d, tool, Qt::Key_Alt, Qt::ShiftModifier | Qt::AltModifier);
    QCOMPARE(tool.rect(), QRect(38, 38, 24, 24));
    // Letting go of Shift leaves Alt alone: half-extents 30 and 12 around (50, 50).
    key(d, tool, Qt::Key_Shift, Qt::AltModifier, false);
    QCOMPARE(tool.rect(), QRect(20, 38, 60, 24));
    key(d, tool, Qt::Key_Alt, Qt::NoModifier, false);
    QCOMPARE(tool.rect(), QRect(50, 50, 30, 12));
    // The modifiers do not change the mode during a drag.
    QCOMPARE(tool.effectiveMode(), 0);
}

void TestSelectionTools::handleDrags_data()
{
    QTest::addColumn<QPointF>("hover");
    QTest::addColumn<QPointF>("to");
    QTest::addColumn<int>("handle");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QRect>("rect");
    // The pending rectangle is columns 20..59 and rows 20..49.
    QTest::newRow("right edge") << QPointF(59, 35) << QPointF(80.2, 10) << 5 << 5 << QRect(20, 20, 60, 30);
    QTest::newRow("bottom edge") << QPointF(40, 49) << QPointF(5, 70.2) << 6 << 6 << QRect(20, 20, 40, 50);
    // The left-edge handle is hit one pixel inside the box. 9.6 rounds to 10, which widens the box
    // to 50.
    QTest::newRow("left edge") << QPointF(21, 35) << QPointF(9.6, 90) << 7 << 5 << QRect(10, 20, 50, 30);
    // Dragging the top-left corner past the opposite corner flips the box. The normalised result
    // runs from the old bottom-right (60, 50) to the rounded pointer (70, 70).
    QTest::newRow("top-left past bottom-right") << QPointF(20, 20) << QPointF(70.4, 60.4) << 0 << 8
                                                << QRect(60, 50, 10, 10);
    // The hover at y = 19 lies one row above the box and still hits the corner. Only the top and
    // right sides move.
    QTest::newRow("top-right corner") << QPointF(60, 19) << QPointF(30, 10) << 1 << 7 << QRect(20, 10, 10, 40);
    // A press and release on a handle with no drag leaves the box as it was.
    QTest::newRow("press without move") << QPointF(59, 49) << QPointF(-1, -1) << 2 << 8 << QRect(20, 20, 40, 30);
    QTest::newRow("away from the box") << QPointF(120, 120) << QPointF(-1, -1) << -1 << 15 << QRect(20, 20, 40, 30);
}

void TestSelectionTools::handleDrags()
{
    QFETCH(QPointF, hover);
    QFETCH(QPointF, to);
    QFETCH(int, handle);
    QFETCH(int, cursor);
    QFETCH(QRect, rect);
    BoxSelectTool tool;
    Doc d;
    d.use(&tool);
    press(d, tool, 20, 20);
    drag(d, tool, 60, 50);
    release(d, tool, 60, 50);
    QCOMPARE(tool.rect(), QRect(20, 20, 40, 30));
    // A zero-pressure move with no press acts as a hover, setting the hovered handle and the
    // cursor.
    release(d, tool, float(hover.x()), float(hover.y())); // hover
    QCOMPARE(tool.hoveredHandle(), handle);
    QCOMPARE(tool.cursorIndex(), cursor);
    // Rows with no handle end here, after checking that the hover found nothing.
    if (handle < 0) return;
    press(d, tool, float(hover.x()), float(hover.y()));
    QCOMPARE(tool.dragState(), int(SelectionToolBase::DraggingHandle));
    if (to.x() >= 0) drag(d, tool, float(to.x()), float(to.y()));
    // For the "press without move" row the release goes to (-1, -1). The box is unchanged, so the
    // release position does not move the handle.
    release(d, tool, float(to.x()), float(to.y()));
    QCOMPARE(tool.rect(), rect);
    QVERIFY(tool.hasMadeSelection());
    // Handle drags only edit the pending shape; nothing is recorded until a commit.
    QCOMPARE(d.p()->undoStack()->count(), 0);
}

void TestSelectionTools::handleDragKeepsSubtract()
{
    BoxSelectTool tool;
    Doc d;
    d.use(&tool);
    selectRect(d.p(), QRect(0, 0, 100, 100));
    // Alt subtracts and grows the box around the press point: columns 20..59, rows 10..49.
    press(d, tool, 40, 30, Qt::AltModifier);
    drag(d, tool, 60, 50, Qt::AltModifier);
    release(d, tool, 60, 50, Qt::AltModifier);
    QCOMPARE(tool.rect(), QRect(20, 10, 40, 40));
    release(d, tool, 59, 30); // hover the right edge with no key held
    QCOMPARE(tool.hoveredHandle(), 5);
    press(d, tool, 59, 30);
    // The hover and press carry no modifiers, yet the shape keeps the Subtract mode it was drawn
    // with.
    QCOMPARE(tool.effectiveMode(), 2);
    drag(d, tool, 70, 30);
    release(d, tool, 70, 30);
    QCOMPARE(tool.rect(), QRect(20, 10, 50, 40));
    // Enter commits like Return. The checks read a point inside the stretched box (cleared), a
    // point of the old selection outside it, and a point just right of the new right edge at 70.
    key(d, tool, Qt::Key_Enter, Qt::NoModifier);
    QCOMPARE(coverage(d.p(), 65, 30), 0);
    QCOMPARE(coverage(d.p(), 10, 10), 255);
    QCOMPARE(coverage(d.p(), 75, 30), 255);
}

void TestSelectionTools::pendingShapeCommits_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<int>("expectAt15");
    QTest::addColumn<int>("expectAt45");
    // 0: Shift pressed (reaching the tool) before the next click: the first shape is added.
    QTest::newRow("click elsewhere after shift") << 0 << 255 << 255;
    // 1: a click elsewhere without keys: the first shape replaces.
    QTest::newRow("click elsewhere") << 1 << 0 << 255;
    // 2: combineMode changed to Add while pending: committed in the new mode by a tool switch.
    QTest::newRow("mode changed then switch") << 2 << 255 << 255;
    // 3: accept() commits in Replace.
    QTest::newRow("accept") << 3 << 0 << 255;
}

// A pending shape is committed with the mode in force when it is committed.
void TestSelectionTools::pendingShapeCommits()
{
    QFETCH(int, how);
    QFETCH(int, expectAt15);
    QFETCH(int, expectAt45);
    BoxSelectTool tool;
    Doc d;
    d.use(&tool);
    // The earlier selection covers (15, 15); the pending box drawn next covers (45, 45). The
    // expected values show which mode the commit used.
    selectRect(d.p(), QRect(10, 10, 10, 10));
    press(d, tool, 40, 40);
    drag(d, tool, 50, 50);
    release(d, tool, 50, 50);
    const int before = d.p()->undoStack()->count();
    switch (how) {
    case 0:
        // Shift arriving while a shape is pending switches the mode that shape will commit with.
        key(d, tool, Qt::Key_Shift, Qt::ShiftModifier);
        QCOMPARE(tool.effectiveMode(), 1);
        release(d, tool, 100, 100, Qt::ShiftModifier); // the pointer leaves the handles
        // A press away from the handles commits the pending shape (one step) and starts the second
        // shape, which stays pending, so it adds no further step.
        press(d, tool, 100, 100, Qt::ShiftModifier);
        QCOMPARE(d.p()->undoStack()->count(), before + 1);
        QVERIFY(tool.hasMadeSelection()); // the second shape
        break;
    case 1:
        release(d, tool, 100, 100);
        press(d, tool, 100, 100);
        break;
    case 2:
        // Changing the combine mode alone commits nothing; the shape waits for the tool switch
        // below.
        tool.setCombineMode(1);
        QCOMPARE(d.p()->undoStack()->count(), before);
        QVERIFY(tool.hasMadeSelection());
        d.project->setTool(nullptr);
        break;
    case 3: tool.accept(); break;
    }
    d.p()->flushCommands();
    // In every case exactly one step has been recorded by this point.
    QCOMPARE(d.p()->undoStack()->count(), before + 1);
    QCOMPARE(coverage(d.p(), 15, 15), expectAt15);
    QCOMPARE(coverage(d.p(), 45, 45), expectAt45);
    // Undo brings back the selection before the shape.
    d.p()->undo();
    QCOMPARE(selectedBox(d.p()), QRect(10, 10, 10, 10));
}

void TestSelectionTools::modifierAtThePressHolds_data()
{
    QTest::addColumn<bool>("ellipse");
    QTest::addColumn<int>("modifierKey");
    // With Shift, the second shape is the square (30, 30)-(70, 70). With Alt, it is centred on
    // (30, 30) with half-extents of 40. Both reach (40, 40) and neither reaches (85, 85).
    QTest::addColumn<int>("firstOnly"); // at (85, 85): inside the first shape only
    QTest::addColumn<int>("both");      // at (40, 40): inside both shapes
    // The first shape spans (10, 10)-(100, 100); the second is pressed at (30, 30) and dragged to
    // (70, 70) with the key held (Shift: a square from the corner; Alt: from the centre).
    QTest::newRow("box shift adds") << false << int(Qt::Key_Shift) << 255 << 255;
    QTest::newRow("box alt subtracts") << false << int(Qt::Key_Alt) << 255 << 0;
    QTest::newRow("ellipse shift adds") << true << int(Qt::Key_Shift) << 255 << 255;
    QTest::newRow("ellipse alt subtracts") << true << int(Qt::Key_Alt) << 255 << 0;
}

// After a first shape (pending, not yet committed), Shift or Alt held at the next press makes the
// second shape Add or Subtract, and letting go of the key before committing it keeps that mode.
void TestSelectionTools::modifierAtThePressHolds()
{
    QFETCH(bool, ellipse);
    QFETCH(int, modifierKey);
    QFETCH(int, firstOnly);
    QFETCH(int, both);
    BoxSelectTool box;
    EllipseSelectTool ellipseTool;
    // EllipseSelectTool binds to a BoxSelectTool reference, so both run through the same calls.
    BoxSelectTool& tool = ellipse ? ellipseTool : box;
    Doc d;
    d.use(&tool);
    const Qt::KeyboardModifiers held = modifierKey == Qt::Key_Shift ? Qt::ShiftModifier : Qt::AltModifier;
    // The first shape, on an empty selection; pending after the release.
    release(d, tool, 10, 10);
    press(d, tool, 10, 10);
    drag(d, tool, 100, 100);
    release(d, tool, 100, 100);
    QVERIFY(tool.hasMadeSelection());
    // The key goes down away from the handles, the second shape is dragged with it held, then the
    // key comes up and Return commits.
    release(d, tool, 30, 30);
    key(d, tool, modifierKey, held);
    // This press commits the first shape in Replace, making the first of the two undo steps.
    press(d, tool, 30, 30, held);
    drag(d, tool, 70, 70, held);
    release(d, tool, 70, 70, held);
    // The key goes up before the commit; the second shape keeps the mode it was started with.
    key(d, tool, modifierKey, Qt::NoModifier, false);
    QVERIFY(tool.hasMadeSelection());
    QVERIFY(key(d, tool, Qt::Key_Return, Qt::NoModifier));
    QVERIFY(!tool.hasMadeSelection());
    // One step for each shape: the first was committed at the second press and the second by
    // Return.
    QCOMPARE(d.p()->undoStack()->count(), 2);
    QCOMPARE(coverage(d.p(), 85, 85) > 127 ? 255 : 0, firstOnly);
    QCOMPARE(coverage(d.p(), 40, 40) > 127 ? 255 : 0, both);
}

void TestSelectionTools::clickWithoutDrag_data()
{
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QRect>("after");
    QTest::newRow("replace clears") << 0 << QRect();
    QTest::newRow("add keeps") << int(Qt::ShiftModifier) << QRect(10, 10, 10, 10);
    QTest::newRow("subtract keeps") << int(Qt::AltModifier) << QRect(10, 10, 10, 10);
}

void TestSelectionTools::clickWithoutDrag()
{
    QFETCH(int, modifiers);
    QFETCH(QRect, after);
    BoxSelectTool tool;
    Doc d;
    d.use(&tool);
    selectRect(d.p(), QRect(10, 10, 10, 10));
    const int before = d.p()->undoStack()->count();
    // A press and release on one spot leaves an empty box.
    press(d, tool, 60, 60, Qt::KeyboardModifiers(modifiers));
    release(d, tool, 60, 60, Qt::KeyboardModifiers(modifiers));
    QVERIFY(tool.rect().isEmpty());
    key(d, tool, Qt::Key_Return, Qt::NoModifier);
    // Return still records a step for the empty box. Replace with nothing clears the selection,
    // while Add and Subtract leave it unchanged.
    QCOMPARE(d.p()->undoStack()->count(), before + 1);
    QCOMPARE(selectedBox(d.p()), after);
    QCOMPARE(d.p()->selection()->isClear(), after.isEmpty());
}

void TestSelectionTools::returnAndEscape()
{
    BoxSelectTool tool;
    Doc d;
    d.use(&tool);
    selectRect(d.p(), QRect(10, 10, 10, 10));
    const int before = d.p()->undoStack()->count();
    // Return with nothing pending is handled and changes nothing.
    QVERIFY(key(d, tool, Qt::Key_Return, Qt::NoModifier));
    QCOMPARE(d.p()->undoStack()->count(), before);
    // A key the tool does not use is reported unhandled.
    QVERIFY(!key(d, tool, Qt::Key_A, Qt::NoModifier));
    press(d, tool, 40, 40);
    drag(d, tool, 80, 80);
    release(d, tool, 80, 80);
    // Created after the shape is drawn, so it counts only the change caused by Escape.
    QSignalSpy pending(&tool, &SelectionToolBase::hasMadeSelectionChanged);
    QVERIFY(key(d, tool, Qt::Key_Escape, Qt::NoModifier));
    QVERIFY(!tool.hasMadeSelection());
    QCOMPARE(pending.count(), 1);
    // Leaving the tool now commits nothing.
    d.project->setTool(nullptr);
    QCOMPARE(d.p()->undoStack()->count(), before);
    QCOMPARE(selectedBox(d.p()), QRect(10, 10, 10, 10));
}

void TestSelectionTools::ctrlDragMovesSelection_data()
{
    QTest::addColumn<QPointF>("to");
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<QRect>("after");
    // Press at (50, 50). The offset is the pointer delta truncated toward zero: 10.7 → 10 and -4.8
    // → -4.
    QTest::newRow("move") << QPointF(60.7, 45.2) << QPoint(10, -4) << QRect(20, 16, 10, 10);
    // Deltas of -0.8 and -0.1 both truncate to 0.
    QTest::newRow("truncated toward zero") << QPointF(49.2, 49.9) << QPoint(0, 0) << QRect(10, 20, 10, 10);
    QTest::newRow("click without move") << QPointF(-1, -1) << QPoint(0, 0) << QRect(10, 20, 10, 10);
    // -4.5 → -4 and -14.5 → -14 move the box at (10, 20) to (6, 6).
    QTest::newRow("partly off the canvas") << QPointF(45.5, 35.5) << QPoint(-4, -14) << QRect(6, 6, 10, 10);
    // A -15 shift puts the box at x -5..5. Only the on-canvas part, 0..5, is selected.
    QTest::newRow("off the left edge") << QPointF(35, 50) << QPoint(-15, 0) << QRect(0, 20, 5, 10);
}

// A Ctrl-drag moves the mask's origin live and records one "Move Selection" step at the release.
void TestSelectionTools::ctrlDragMovesSelection()
{
    QFETCH(QPointF, to);
    QFETCH(QPoint, offset);
    QFETCH(QRect, after);
    BoxSelectTool tool;
    Doc d;
    d.use(&tool);
    selectRect(d.p(), QRect(10, 20, 10, 10));
    const int before = d.p()->undoStack()->count();
    press(d, tool, 50, 50, Qt::ControlModifier);
    QCOMPARE(tool.dragState(), int(SelectionToolBase::MovingSelection));
    if (to.x() >= 0) {
        drag(d, tool, float(to.x()), float(to.y()), Qt::ControlModifier);
        // While dragging, only the mask's origin moves, and the canvas is asked to recompute the
        // selection boundary.
        QCOMPARE(d.p()->selection()->mask()->pos(), offset);
        QVERIFY(d.canvas.boundaryRecalcs > 0);
    }
    // The release goes to (0, 0), yet the result matches the last drag offset, so the release
    // position does not change the move.
    release(d, tool, 0, 0);
    // The offset is baked into the mask, which returns to origin (0, 0), and one step is recorded.
    // A Ctrl click without a move records a step too.
    QCOMPARE(d.p()->selection()->mask()->pos(), QPoint(0, 0));
    QCOMPARE(d.p()->undoStack()->count(), before + 1);
    QCOMPARE(lastStep(d.p()), QStringLiteral("Move Selection"));
    QCOMPARE(selectedBox(d.p()), after);
    QVERIFY(!tool.hasMadeSelection());
    d.p()->undo();
    QCOMPARE(selectedBox(d.p()), QRect(10, 20, 10, 10));
}

void TestSelectionTools::ellipseIsAntialiased()
{
    for (int ellipse = 0; ellipse < 2; ++ellipse) {
        // Runs the same drag with the box tool and then the ellipse tool, each on a fresh Doc.
        std::unique_ptr<BoxSelectTool> tool(ellipse ? new EllipseSelectTool : new BoxSelectTool);
        Doc d;
        QCOMPARE(tool->shortcutText(), QString(ellipse ? "E" : "M"));
        d.use(tool.get());
        press(d, *tool, 20, 20);
        drag(d, *tool, 80, 60);
        release(d, *tool, 80, 60);
        key(d, *tool, Qt::Key_Return, Qt::NoModifier);
        QCOMPARE(lastStep(d.p()), QString(ellipse ? "Select Ellipse" : "Select Box"));
        int partial = 0, full = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int c = coverage(d.p(), x, y);
                // Pixels with full coverage and pixels with partial coverage are counted apart.
                if (c == 255) ++full;
                if (c > 0 && c < 255) ++partial;
            }
        if (ellipse) {
            QVERIFY(partial > 0);
            QCOMPARE(coverage(d.p(), 50, 40), 255);
            // The ellipse fills its centre (50, 40) fully, leaves the bounding box's corner empty
            // and has some partially covered edge pixels.
            QCOMPARE(coverage(d.p(), 20, 20), 0); // the rectangle's corner lies outside
        } else {
            QCOMPARE(partial, 0);
            // The box is hard-edged and fills exactly 60×40 pixels, 20..80 by 20..60.
            QCOMPARE(full, 60 * 40);
        }
    }
}

void TestSelectionTools::lassoClosing_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<int>("pointCount");
    // 0: three clicks, then a click on the first vertex.
    QTest::newRow("click on first vertex") << 0 << true << 3;
    // 1: two clicks, then a click on the first vertex: a third vertex instead.
    QTest::newRow("two clicks then first") << 1 << false << 3;
    // 2: a freehand drag released over the first vertex.
    QTest::newRow("freehand to first") << 2 << true << 0;
    // 3: three clicks and Return.
    QTest::newRow("return") << 3 << true << 3;
    // 4: three clicks and a tool switch.
    QTest::newRow("tool switch") << 4 << true << 3;
}

void TestSelectionTools::lassoClosing()
{
    QFETCH(int, how);
    QFETCH(bool, closed);
    QFETCH(int, pointCount);
    LassoSelectTool tool;
    Doc d;
    QCOMPARE(tool.shortcutText(), QStringLiteral("L"));
    d.use(&tool);
    if (how == 2) {
        release(d, tool, 10, 10);
        press(d, tool, 10, 10);
        // Freehand: each move of the held pointer adds a point, and the drag returns to (11, 12),
        // next to the start.
        for (const QPointF& p : {QPointF(30, 12), QPointF(60, 10), QPointF(60, 40), QPointF(30, 60), QPointF(12, 40)})
            drag(d, tool, float(p.x()), float(p.y()));
        drag(d, tool, 11, 12);
        // The polygon is still open before the release; the release near the first point closes
        // it.
        QVERIFY(tool.isBuilding());
        release(d, tool, 11, 12);
    } else {
        clickLasso(d, tool, 10, 10);
        clickLasso(d, tool, 60, 10);
        if (how != 1) clickLasso(d, tool, 35, 50);
        switch (how) {
        case 0:
        // The click at (11, 11) lands next to the first vertex. With three vertices it closes the
        // polygon; with two it is added as a third.
        case 1: clickLasso(d, tool, 11, 11); break;
        case 3: key(d, tool, Qt::Key_Return, Qt::NoModifier); break;
        case 4: d.project->setTool(nullptr); break;
        }
    }
    d.p()->flushCommands();
    // For open rows, the vertex count is checked and nothing is recorded.
    QCOMPARE(!tool.isBuilding(), closed);
    if (!closed) {
        QCOMPARE(int(tool.points().size()), pointCount);
        QCOMPARE(d.p()->undoStack()->count(), 0);
        return;
    }
    QCOMPARE(d.p()->undoStack()->count(), 1);
    QCOMPARE(lastStep(d.p()), QStringLiteral("Lasso Select"));
    // (35, 25) lies inside the triangle (10, 10), (60, 10), (35, 50); the other two points lie
    // outside it.
    QCOMPARE(coverage(d.p(), 35, 25), 255);
    QCOMPARE(coverage(d.p(), 100, 100), 0);
    QCOMPARE(coverage(d.p(), 5, 5), 0);
    QVERIFY(!tool.hasMadeSelection());
    // The next click starts a new polygon.
    if (how != 4) {
        clickLasso(d, tool, 100, 100);
        QCOMPARE(int(tool.points().size()), 1);
    }
}

void TestSelectionTools::lassoVertexPressAddsNothing()
{
    LassoSelectTool tool;
    Doc d;
    d.use(&tool);
    clickLasso(d, tool, 10, 10);
    clickLasso(d, tool, 60, 10);
    clickLasso(d, tool, 35, 50);
    // A zero-pressure move over the second vertex, one pixel off, hovers it.
    release(d, tool, 60, 11); // over vertex 1
    QCOMPARE(tool.hoveredHandle(), 1);
    press(d, tool, 60, 11);
    drag(d, tool, 90, 90);
    release(d, tool, 90, 90);
    // A press and drag on a vertex neither adds a point nor moves it, and the polygon stays open.
    QCOMPARE(int(tool.points().size()), 3);
    QCOMPARE(tool.points().at(1), QPointF(60, 10));
    QVERIFY(tool.isBuilding());
}

void TestSelectionTools::lassoEscapeAndShortSwitch()
{
    LassoSelectTool tool;
    Doc d;
    d.use(&tool);
    selectRect(d.p(), QRect(100, 100, 10, 10));
    const int before = d.p()->undoStack()->count();
    clickLasso(d, tool, 10, 10);
    clickLasso(d, tool, 60, 10);
    clickLasso(d, tool, 35, 50);
    // Escape drops the three-vertex polygon without recording anything.
    QVERIFY(key(d, tool, Qt::Key_Escape, Qt::NoModifier));
    QVERIFY(!tool.isBuilding());
    QVERIFY(!tool.hasMadeSelection());
    QCOMPARE(d.p()->undoStack()->count(), before);
    clickLasso(d, tool, 20, 20);
    // The next click starts over with a single vertex.
    QCOMPARE(int(tool.points().size()), 1);
    clickLasso(d, tool, 40, 20);
    // Only two points: a switch drops them.
    d.project->setTool(nullptr);
    QCOMPARE(d.p()->undoStack()->count(), before);
    QCOMPARE(selectedBox(d.p()), QRect(100, 100, 10, 10));
}

// A path that runs twice around a square leaves the inner part (covered twice) unselected; a
// figure-eight selects both loops.
void TestSelectionTools::lassoOddEven()
{
    LassoSelectTool tool;
    LassoSelectTool eight;
    Doc d;
    d.use(&tool);
    release(d, tool, 10, 10);
    press(d, tool, 10, 10);
    // The path goes around the outer square (10..90), steps in at y = 30 and runs around the inner
    // square (30..70) before returning. Pixels inside the inner square are enclosed twice.
    const QPointF path[] = {QPointF(90, 10), QPointF(90, 90), QPointF(10, 90), QPointF(10, 30),
                            QPointF(30, 30), QPointF(70, 30), QPointF(70, 70), QPointF(30, 70),
                            QPointF(30, 30), QPointF(10, 30)};
    for (const QPointF& p : path)
        drag(d, tool, float(p.x()), float(p.y()));
    // The final move to (10, 11) lands next to the start, so the release closes the path and
    // commits it.
    drag(d, tool, 10, 11);
    release(d, tool, 10, 11);
    QCOMPARE(d.p()->undoStack()->count(), 1);
    QCOMPARE(coverage(d.p(), 20, 50), 255); // covered once
    QCOMPARE(coverage(d.p(), 50, 50), 0);   // covered twice
    QCOMPARE(coverage(d.p(), 50, 20), 255);

    // Figure eight: two triangles meeting at (50, 50).
    d.project->setTool(nullptr);
    d.use(&eight);
    release(d, eight, 110, 10);
    press(d, eight, 110, 10);
    // The edges from (110, 10) to (190, 90) and from (190, 10) to (110, 90) cross, giving a left
    // and a right triangle. Points above and below the crossing lie outside both.
    for (const QPointF& p : {QPointF(190, 90), QPointF(190, 10), QPointF(110, 90)})
        drag(d, eight, float(p.x()), float(p.y()));
    drag(d, eight, 110, 11);
    release(d, eight, 110, 11);
    QCOMPARE(coverage(d.p(), 120, 50), 255);
    QCOMPARE(coverage(d.p(), 180, 50), 255);
    QCOMPARE(coverage(d.p(), 150, 20), 0);
    QCOMPARE(coverage(d.p(), 150, 80), 0);
}

void TestSelectionTools::lassoPointBounds_data()
{
    QTest::addColumn<QPolygonF>("points");
    QTest::addColumn<QRect>("bounds");
    // Each coordinate is floored and the bottom-right corner is inclusive: x 10.5..40.7 → 10..40
    // and y 10.2..30.9 → 10..30.
    QTest::newRow("fractional") << QPolygonF({QPointF(10.5, 10.5), QPointF(40.7, 10.2), QPointF(25.3, 30.9)})
                                << QRect(QPoint(10, 10), QPoint(40, 30));
    // Flooring negative values rounds away from zero: -0.5 → -1 and -3.2 → -4.
    QTest::newRow("negative") << QPolygonF({QPointF(-0.5, -3.2), QPointF(4, 2)}) << QRect(QPoint(-1, -4), QPoint(4, 2));
    QTest::newRow("whole") << QPolygonF({QPointF(3, 4), QPointF(8, 9)}) << QRect(QPoint(3, 4), QPoint(8, 9));
    // Any non-finite coordinate yields an empty QRect, as does an empty polygon.
    QTest::newRow("not finite") << QPolygonF({QPointF(3, 4), QPointF(qInf(), 9)}) << QRect();
    QTest::newRow("empty") << QPolygonF() << QRect();
}

void TestSelectionTools::lassoPointBounds()
{
    QFETCH(QPolygonF, points);
    QFETCH(QRect, bounds);
    QCOMPARE(LassoSelectTool::pointBounds(points), bounds);
}

void TestSelectionTools::lassoDropsClosePointsBelowZoomOne()
{
    LassoSelectTool tool;
    Doc d;
    // At zoom 0.25, one image pixel is a quarter of a view pixel, so point spacing is judged in
    // view pixels.
    d.canvas.z = 0.25f;
    d.use(&tool);
    release(d, tool, 10, 10);
    press(d, tool, 10, 10);
    // 10 image pixels × 0.25 = 2.5 view pixels, which is too close, so no point is added.
    drag(d, tool, 20, 10); // 2.5 view pixels away: dropped
    QCOMPARE(int(tool.points().size()), 1);
    // 12 image pixels from the kept point × 0.25 = 3 view pixels, so the point is kept.
    drag(d, tool, 22, 10); // 3 view pixels: kept
    QCOMPARE(int(tool.points().size()), 2);
    d.canvas.z = 1.0f;
    // Half an image pixel still adds a point at zoom 1.
    drag(d, tool, 22.5f, 10); // at zoom 1 every move adds a point
    QCOMPARE(int(tool.points().size()), 3);
}

// The overlays of every state paint without touching anything outside the painter.
void TestSelectionTools::overlaysPaint()
{
    BoxSelectTool box;
    EllipseSelectTool ellipse;
    LassoSelectTool lasso;
    Doc d;
    QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::gray);
    // For the box and the ellipse, the overlay is painted mid-drag and again after the release,
    // while hovering the top-left corner handle of the pending shape.
    for (BoxSelectTool* tool : {&box, static_cast<BoxSelectTool*>(&ellipse)}) {
        d.use(tool);
        press(d, *tool, 20, 20);
        drag(d, *tool, 60, 50);
        // This painter ends with each loop pass, before the lasso painter below is opened on the
        // same image.
        QPainter painter(&image);
        tool->paintOverlay(&painter, &d.canvas);
        release(d, *tool, 60, 50);
        release(d, *tool, 20, 20);
        tool->paintOverlay(&painter, &d.canvas);
    }
    d.use(&lasso);
    // Two clicks leave an open two-vertex lasso, so this overlay shows the polygon while it is
    // being built.
    clickLasso(d, lasso, 10, 10);
    clickLasso(d, lasso, 60, 10);
    QPainter painter(&image);
    lasso.paintOverlay(&painter, &d.canvas);
    // The overlay for the first vertex at (10, 10) must have changed the gray fill there.
    QVERIFY(image.pixel(10, 10) != QColor(Qt::gray).rgba());
}

// Creates the application object and runs every test slot. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestSelectionTools)
#include "tst_selectiontools.moc"
