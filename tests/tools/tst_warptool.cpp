/*
 * Qt tests for WarpTool, run against a Project holding one BitmapLayer filled with a
 * coordinate-derived colour pattern. Each test builds a Session that wires the project, a
 * TestMainWindow and the tool together, then drives the tool through press, move and release calls
 * and inspects the layer, the selection mask, the stroke buffer and the undo stack. The core check
 * renders the tool's preview in 64-row strips and requires the committed layer and mask to match
 * it exactly, then undoes and redoes. Other tests cover radius keys, wheel and clamping, Shift
 * damping, published-operation snapshots and committing on tool switch.
 */
#include "support/TestMainWindow.h"

#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/layers/TextLayer.h"
#include "document/commands/HistoryCommand.h"
#include "document/UndoStack.h"
#include "document/commands/WarpCommand.h"
#include "imaging/Paint16Surface.h"
#include "tools/WarpTool.h"

#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {
constexpr int W = 300;
constexpr int H = 560; // more than two strips of the command

// Derives a colour from x and y alone, so the same coordinates always give the same value and
// before/after snapshots compare deterministically; the top byte is forced to ff, so every pattern
// pixel is opaque.
unsigned int patternPixel(int x, int y)
{
    unsigned int v = unsigned(x) * 2654435761u ^ unsigned(y) * 40503u;
    v ^= v >> 13;
    return 0xff000000u | (v & 0x00ffffffu);
}

// Bundles the project with a raw pointer to its single bitmap layer so tests can read the layer's
// pixels directly.
struct Doc
{
    std::unique_ptr<Project> project;
    BitmapLayer* layer = nullptr;
};

// The layer is created at full canvas size and then resized to layerRect, so only that rectangle
// holds pattern pixels; for QRect(100, 100, 60, 50) that is x 100..159 and y 100..149, since
// QRect's right and bottom are inclusive.
Doc makeDoc(const QRect& layerRect = QRect(0, 0, W, H))
{
    Doc d;
    d.project = std::make_unique<Project>(W, H);
    d.layer = new BitmapLayer(d.project.get(), W, H);
    d.layer->pixels()->resizeTo(layerRect);
    for (int y = layerRect.top(); y <= layerRect.bottom(); ++y)
        for (int x = layerRect.left(); x <= layerRect.right(); ++x)
            d.layer->pixels()->setPixel(x, y, patternPixel(x, y));
    d.project->insertLayer(d.layer, nullptr);
    d.project->setIsActive(true);
    return d;
}

// Flattens the rectangle row by row, so with the default full rectangle the value at (x, y) sits
// at index y * W + x, which the tests use to index their before snapshots.
std::vector<unsigned int> pixels(const ImageSurface* s, const QRect& r = QRect(0, 0, W, H))
{
    std::vector<unsigned int> out;
    out.reserve(size_t(r.width()) * size_t(r.height()));
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) out.push_back(s->pixel(x, y));
    return out;
}

// A stroke buffer counts as clear only when both its main surface and its low plane are zero over
// the whole canvas.
bool bufferClear(Paint16Surface* buffer)
{
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (buffer->pixel(x, y) != 0u || buffer->lowPlane()->pixel(x, y) != 0u) return false;
    return true;
}

// Marks every mask pixel as unselected (0xff000000), then marks r as selected (0xffffffff);
// updateBounds must follow so the selection's bounds match the new mask.
void selectRect(Project* p, const QRect& r)
{
    ImageSurface* mask = p->selection()->mask();
    mask->fill(0xff000000u);
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) mask->setPixel(x, y, 0xffffffffu);
    p->selection()->updateBounds();
}

// Members are built in order: document, window, tool. They are destroyed in reverse, so the tool
// goes before the window and the project it was attached to.
struct Session
{
    Doc doc;
    TestMainWindow window;
    WarpTool tool;
    Project* p = nullptr;
    explicit Session(const QRect& layerRect = QRect(0, 0, W, H)) : doc(makeDoc(layerRect))
    {
        p = doc.project.get();
        window.project = p;
        window.currentTool = &tool;
        p->setTool(&tool);
    }
    ~Session()
    {
        // Input modifiers are set through a static on Tool, so they are reset here to keep a Shift
        // set by one test from reaching the next.
        Tool::setInputModifiers(Qt::NoModifier);
        p->setTool(nullptr);
    }
    // Passes no view and 1.0f as the last argument, as each press and move in these tests does.
    void press(float x, float y) { tool.mousePressed(nullptr, p, Vec2f(x, y), 1.0f); }
    void move(float x, float y) { tool.mouseMoved(nullptr, p, Vec2f(x, y), 1.0f); }
    // Ending a drag is a move with 0.0f as the last argument. Flushing afterwards runs the queued
    // commands, so undo-stack and pixel checks see the committed result.
    void release(float x, float y)
    {
        tool.mouseMoved(nullptr, p, Vec2f(x, y), 0.0f);
        p->flushCommands();
    }
};

// Requires the tool to report that it handled the key; the tests use this for the radius bracket
// and brace keys.
void sendKey(WarpTool& tool, Project* p, int key, const QString& text)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
    QVERIFY(tool.keyPressed(nullptr, p, &event));
}
} // namespace

class TestWarpTool : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pressWithoutPaintSurfaceShowsError();
    void clickAddsStepKeepingPixels();
    void previewEqualsCommit_data();
    void previewEqualsCommit();
    void shiftPullsAFifth();
    void radiusKeysMidDragGrowTheWarp();
    void radiusStaysInRange_data();
    void radiusStaysInRange();
    void publishedOperationIsImmutable();
    void selectionMovesOnlySelectedContent();
    void toolSwitchCommits();
    void pressWhileWarpingIsIgnored();
};

// A text layer offers nothing to warp, so the press must raise one error tip and start no warp,
// and the drag-ending move that follows must run no command.
void TestWarpTool::pressWithoutPaintSurfaceShowsError()
{
    Project project(W, H);
    auto* text = new TextLayer(&project);
    project.insertLayer(text, nullptr);
    project.setCurrentLayer(text);
    project.setIsActive(true);
    TestMainWindow window;
    window.project = &project;
    WarpTool tool;
    tool.mousePressed(nullptr, &project, Vec2f(10.0f, 10.0f), 1.0f);
    QVERIFY(!tool.isWarping());
    QVERIFY(!tool.hasLayerPreview());
    QCOMPARE(window.errorTips, QStringList{QStringLiteral("Please select a Bitmap Layer to warp")});
    tool.mouseMoved(nullptr, &project, Vec2f(40.0f, 10.0f), 0.0f);
    QCOMPARE(window.commandsRun, 0);
}

// A click with no movement still records one undo step named "Warp", but the layer pixels stay
// identical. The preview exists only between press and release.
void TestWarpTool::clickAddsStepKeepingPixels()
{
    Session s;
    const auto before = pixels(s.doc.layer->pixels());
    s.press(100.0f, 100.0f);
    QVERIFY(s.tool.hasLayerPreview());
    s.release(100.0f, 100.0f);
    QVERIFY(!s.tool.hasLayerPreview());
    QCOMPARE(s.p->undoStack()->count(), 1);
    QCOMPARE(s.p->undoStack()->command(0)->name(), QStringLiteral("Warp"));
    QVERIFY(pixels(s.doc.layer->pixels()) == before);
}

void TestWarpTool::previewEqualsCommit_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QRect>("layerRect");
    QTest::addColumn<QRect>("selection");
    QTest::addColumn<QPointF>("from");
    QTest::addColumn<QPointF>("to");
    const QRect full(0, 0, W, H);
    // Each row gives a mode, the layer's extent, an optional selection (an empty QRect means none)
    // and the press and target points of the drag.
    QTest::newRow("pull") << int(WarpTool::Pull) << full << QRect() << QPointF(150, 250) << QPointF(190, 330);
    // y = 256 is a strip boundary (4 × 64), so the press sits on the edge of two strips and the
    // pull reaches upward into the strip above.
    QTest::newRow("pull across strips") << int(WarpTool::Pull) << full << QRect() << QPointF(150, 256)
                                        << QPointF(150, 200);
    QTest::newRow("scale") << int(WarpTool::Scale) << full << QRect() << QPointF(120, 300) << QPointF(170, 300);
    QTest::newRow("rotate") << int(WarpTool::Rotate) << full << QRect() << QPointF(150, 300) << QPointF(150, 340);
    // The layer spans x 100..159 and y 100..149, so the target (190, 170) lies outside it.
    QTest::newRow("small layer, pulled outwards")
        << int(WarpTool::Pull) << QRect(100, 100, 60, 50) << QRect() << QPointF(150, 120) << QPointF(190, 170);
    QTest::newRow("selection, pull") << int(WarpTool::Pull) << full << QRect(110, 220, 80, 70)
                                     << QPointF(150, 250) << QPointF(170, 290);
    QTest::newRow("selection, rotate") << int(WarpTool::Rotate) << full << QRect(100, 230, 60, 100)
                                       << QPointF(150, 280) << QPointF(150, 320);
}

// The preview at step 1 over the command's strips gives exactly the pixels and the selection the
// commit writes; the commit clears the stroke buffer, and undo brings everything back.
void TestWarpTool::previewEqualsCommit()
{
    QFETCH(int, mode);
    QFETCH(QRect, layerRect);
    QFETCH(QRect, selection);
    QFETCH(QPointF, from);
    QFETCH(QPointF, to);
    Session s(layerRect);
    if (!selection.isEmpty()) selectRect(s.p, selection);
    const auto before = pixels(s.doc.layer->pixels());
    const auto maskBefore = pixels(s.p->selection()->mask());
    // Radius 45 keeps every row's warp well inside the 300-pixel canvas width.
    s.tool.setMode(WarpTool::WarpMode(mode));
    s.tool.setRadius(45.0f);
    s.press(float(from.x()), float(from.y()));
    // A rotate drag gets a first leg 30 px to the right of the press before it turns to the
    // target.
    if (mode == WarpTool::Rotate) s.move(float(from.x()) + 30.0f, float(from.y()));
    s.move(float(to.x()), float(to.y()));
    QVERIFY(s.tool.hasLayerPreview());

    // The preview is rendered into separate surfaces. The mask copy lets applyToLayer update a
    // selection exactly as the commit would, without touching the real one.
    ImageSurface preview(QRect(0, 0, W, H));
    ImageSurface previewMask(QRect(0, 0, W, H));
    previewMask.copyFrom(s.p->selection()->mask());
    Paint16Surface work(W, H);
    // 560 rows give nine strips: eight of 64 rows and a last one from y = 512 with 48 rows. Each
    // strip is rendered at step 1.
    for (int y = 0; y < H; y += 64)
        s.tool.applyToLayer(&preview, s.doc.layer->pixels(), &work, &previewMask,
                            StepRect(QRect(0, y, W, qMin(64, H - y)), 1));
    // Rendering the preview must not write into the layer itself.
    QVERIFY(pixels(s.doc.layer->pixels()) == before);

    s.release(float(to.x()), float(to.y()));
    QCOMPARE(s.p->undoStack()->count(), 1);
    QVERIFY(pixels(s.doc.layer->pixels()) != before);
    {
        const auto got = pixels(s.doc.layer->pixels()), want = pixels(&preview);
        // On the first mismatch the flat index is turned back into x = i % W and y = i / W; this
        // holds because the comparison covers the full canvas.
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i] != want[i])
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2: %3 vs preview %4")
                                     .arg(i % W).arg(i / W).arg(got[i], 8, 16).arg(want[i], 8, 16)));
    }
    if (!selection.isEmpty()) {
        QVERIFY(pixels(s.p->selection()->mask()) == pixels(&previewMask));
        QVERIFY(pixels(s.p->selection()->mask()) != maskBefore);
        QVERIFY(!s.p->selection()->isClear());
    }
    QVERIFY(bufferClear(s.p->strokeBuffer()));
    s.p->undo();
    s.p->flushCommands();
    QVERIFY(pixels(s.doc.layer->pixels()) == before);
    QVERIFY(pixels(s.p->selection()->mask()) == maskBefore);
    // Undo restores the selection's bounds exactly: the original rectangle, or an empty QRect when
    // nothing was selected.
    QCOMPARE(s.p->selection()->bounds(), selection.isEmpty() ? QRect() : selection);
    s.p->redo();
    s.p->flushCommands();
    QVERIFY(pixels(s.doc.layer->pixels()) == pixels(&preview));
}

void TestWarpTool::shiftPullsAFifth()
{
    Session s;
    // Press at 100 and a move to 150 with Shift held is a 50 px drag. Only a fifth, 10 px, is
    // applied, giving target x 110, and reach is checked at 20. Without Shift the same point gives
    // the full target 150.
    s.press(100.0f, 100.0f);
    Tool::setInputModifiers(Qt::ShiftModifier);
    s.move(150.0f, 100.0f);
    const auto op = s.tool.publishedOperation();
    QVERIFY(op);
    QCOMPARE(QPointF(op->targetX, op->targetY), QPointF(110, 100));
    QCOMPARE(op->reach, 20.0f);
    Tool::setInputModifiers(Qt::NoModifier);
    s.move(150.0f, 100.0f);
    QCOMPARE(s.tool.publishedOperation()->targetX, 150.0f);
    s.release(150.0f, 100.0f);
}

void TestWarpTool::radiusKeysMidDragGrowTheWarp()
{
    Session s;
    s.tool.setMode(WarpTool::Scale);
    // A 30 px scale drag gives amount 0.25, which matches 30 × 0.5 / 60 at the starting radius of
    // 60.
    s.press(150.0f, 200.0f);
    s.move(180.0f, 200.0f);
    const auto before = s.tool.publishedOperation();
    QCOMPARE(before->amount, 0.25f);
    QSignalSpy radius(&s.tool, &WarpTool::radiusChanged);
    QSignalSpy repaint(&s.tool, &Tool::repaintRequired);
    // One "]" press must emit radiusChanged once and bring the radius to 66. The amount is then 15
    // / 66 ≈ 0.227, and the operation's bounds grow around the old ones.
    sendKey(s.tool, s.p, Qt::Key_BracketRight, QStringLiteral("]"));
    QCOMPARE(radius.count(), 1);
    QVERIFY(repaint.count() >= 1);
    const auto after = s.tool.publishedOperation();
    QCOMPARE(after->radius, s.tool.radius());
    QVERIFY(std::fabs(s.tool.radius() - 66.0f) < 1e-4f);
    QVERIFY(after->bounds().contains(before->bounds()) && after->bounds() != before->bounds());
    // The deformation is recomputed for the new radius from the last pointer position.
    QVERIFY(std::fabs(after->amount - 30.0f * 0.5f / s.tool.radius()) < 1e-6f);
    // The radius is traced through the remaining keys: "[" brings 66 back to 60, "}" goes to 90
    // and "{" returns to 60. An unrelated key must not be handled.
    sendKey(s.tool, s.p, Qt::Key_BracketLeft, QStringLiteral("["));
    QVERIFY(std::fabs(s.tool.radius() - 60.0f) < 1e-3f);
    sendKey(s.tool, s.p, Qt::Key_BraceRight, QStringLiteral("}"));
    QVERIFY(std::fabs(s.tool.radius() - 90.0f) < 1e-3f);
    sendKey(s.tool, s.p, Qt::Key_BraceLeft, QStringLiteral("{"));
    QVERIFY(std::fabs(s.tool.radius() - 60.0f) < 1e-3f);
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QVERIFY(!s.tool.keyPressed(nullptr, s.p, &other));
    s.release(180.0f, 200.0f);
    QCOMPARE(s.p->undoStack()->count(), 1);
}

void TestWarpTool::radiusStaysInRange_data()
{
    QTest::addColumn<int>("wheel");
    QTest::addColumn<float>("write");
    QTest::addColumn<float>("expected");
    // A wheel delta of 100 gives 66, the same as one "]" press. Large negative deltas, zero,
    // negative and huge writes clamp to MinRadius or MaxRadius.
    QTest::newRow("large negative wheel") << -5000 << 0.0f << WarpTool::MinRadius;
    QTest::newRow("wheel to exactly zero") << -1000 << 0.0f << WarpTool::MinRadius;
    QTest::newRow("write zero") << 0 << 0.0f << WarpTool::MinRadius;
    QTest::newRow("write negative") << 0 << -3.0f << WarpTool::MinRadius;
    QTest::newRow("write huge") << 0 << 1e9f << WarpTool::MaxRadius;
    QTest::newRow("wheel up") << 100 << 0.0f << 66.0f;
}

void TestWarpTool::radiusStaysInRange()
{
    QFETCH(int, wheel);
    QFETCH(float, write);
    QFETCH(float, expected);
    Session s;
    s.tool.setMode(WarpTool::Rotate);
    s.press(150.0f, 200.0f);
    s.move(190.0f, 200.0f);
    s.move(150.0f, 240.0f);
    if (wheel)
        s.tool.wheel(nullptr, s.p, wheel);
    else
        s.tool.setRadius(write);
    QVERIFY(std::fabs(s.tool.radius() - expected) < 1e-3f);
    // A NaN write is ignored, so the radius keeps the value just checked.
    s.tool.setRadius(std::numeric_limits<float>::quiet_NaN());
    QVERIFY(std::fabs(s.tool.radius() - expected) < 1e-3f);
    QCOMPARE(s.tool.publishedOperation()->radius, s.tool.radius());
    // Every preview pixel is defined: a tiny radius divides by nothing.
    ImageSurface out(QRect(0, 0, W, H));
    Paint16Surface work(W, H);
    // The layer pattern is fully opaque, so alpha 255 everywhere in the rendered 100 × 100 patch
    // shows that each output pixel received a sampled value.
    s.tool.applyToLayer(&out, s.doc.layer->pixels(), &work, nullptr, StepRect(QRect(100, 150, 100, 100), 1));
    for (int y = 150; y < 250; ++y)
        for (int x = 100; x < 200; ++x) QCOMPARE(qAlpha(out.pixel(x, y)), 255);
    s.release(150.0f, 240.0f);
}

// What a preview has read stays as it was while the drag goes on.
void TestWarpTool::publishedOperationIsImmutable()
{
    Session s;
    s.press(100.0f, 100.0f);
    s.move(120.0f, 100.0f);
    // The shared pointer keeps the snapshot alive; the field-by-field copy is the reference the
    // snapshot must still match after the next move and radius change.
    const std::shared_ptr<const WarpOp> first = s.tool.publishedOperation();
    const WarpOp copy = *first;
    s.move(160.0f, 130.0f);
    s.tool.setRadius(90.0f);
    QCOMPARE(first->targetX, copy.targetX);
    QCOMPARE(first->reach, copy.reach);
    QCOMPARE(first->radius, copy.radius);
    const auto now = s.tool.publishedOperation();
    // Every change publishes a new object instead of editing the old one.
    QVERIFY(now != first);
    QCOMPARE(now->targetX, 160.0f);
    QCOMPARE(now->radius, 90.0f);
    s.release(160.0f, 130.0f);
    // After release no operation is published.
    QVERIFY(!s.tool.publishedOperation());
    // With no warp under way the preview is the layer itself.
    ImageSurface scratch(QRect(0, 0, W, H));
    Paint16Surface work(W, H);
    // applyToLayer then hands back the layer's own surface pointer rather than writing into the
    // scratch surface.
    QCOMPARE(s.tool.applyToLayer(&scratch, s.doc.layer->pixels(), &work, nullptr, StepRect(QRect(0, 0, 64, 64), 1)),
             s.doc.layer->pixels());
}

void TestWarpTool::selectionMovesOnlySelectedContent()
{
    Session s;
    const QRect sel(100, 200, 60, 60);
    selectRect(s.p, sel);
    const auto before = pixels(s.doc.layer->pixels());
    const auto maskBefore = pixels(s.p->selection()->mask());
    s.press(130.0f, 230.0f);
    s.move(175.0f, 230.0f);
    s.release(175.0f, 230.0f);
    QCOMPARE(s.p->undoStack()->count(), 1);
    ImageSurface* layer = s.doc.layer->pixels();
    ImageSurface* mask = s.p->selection()->mask();
    // Pixels can change only inside the old selection or the new selection's bounds; outside their
    // union both layer and mask must be untouched.
    const QRect touched = s.p->selection()->bounds() | sel;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const unsigned int now = layer->pixel(x, y);
            // The before snapshot covers the whole canvas, so y * W + x addresses it directly.
            const unsigned int was = before[size_t(y) * W + x];
            // Unselected content outside the selection stays where it was (the moved content may
            // come to lie over it).
            if (!touched.contains(x, y)) {
                QCOMPARE(now, was);
                QCOMPARE(mask->pixel(x, y), 0xff000000u);
            }
        }
    // The pixel at the press was dragged to the target, and the selection went with it.
    QCOMPARE(layer->pixel(175, 230), before[size_t(230) * W + 130]);
    QCOMPARE(mask->pixel(175, 230), 0xffffffffu);
    // Outside the selection, where the warp samples unselected places, nothing arrives: the old pixels
    // stay and stay unselected.
    QCOMPARE(layer->pixel(165, 190), before[size_t(190) * W + 165]);
    QCOMPARE(mask->pixel(165, 190), 0xff000000u);
    // Where the content left, inside the old selection, the layer is now transparent and unselected.
    QCOMPARE(qAlpha(layer->pixel(101, 230)), 0);
    // Only the low byte of the mask is checked here; zero means unselected.
    QCOMPARE(mask->pixel(101, 230) & 0xff, 0u);
    s.p->undo();
    s.p->flushCommands();
    QVERIFY(pixels(layer) == before);
    QVERIFY(pixels(mask) == maskBefore);
    QCOMPARE(s.p->selection()->bounds(), sel);
}

void TestWarpTool::toolSwitchCommits()
{
    // Detaching the tool in the middle of a drag must commit the warp as a single undo step, move
    // the pressed pixel at (100, 100) to (130, 100) and leave the stroke buffer clear.
    Session s;
    const auto before = pixels(s.doc.layer->pixels());
    s.press(100.0f, 100.0f);
    s.move(130.0f, 100.0f);
    s.p->setTool(nullptr);
    s.p->flushCommands();
    QVERIFY(!s.tool.isWarping());
    QCOMPARE(s.p->undoStack()->count(), 1);
    QCOMPARE(s.doc.layer->pixels()->pixel(130, 100), before[size_t(100) * W + 100]);
    QVERIFY(bufferClear(s.p->strokeBuffer()));
}

// A second press during a drag must not restart the warp: the operation's centre stays at the
// first press point, and release still gives one undo step.
void TestWarpTool::pressWhileWarpingIsIgnored()
{
    Session s;
    s.press(100.0f, 100.0f);
    s.move(130.0f, 100.0f);
    s.press(10.0f, 10.0f);
    const auto op = s.tool.publishedOperation();
    QCOMPARE(QPointF(op->centreX, op->centreY), QPointF(100, 100));
    s.release(130.0f, 100.0f);
    QCOMPARE(s.p->undoStack()->count(), 1);
}

// Creates the Qt test application and runs every private slot of TestWarpTool in declaration
// order, feeding data-driven tests row by row.
QTEST_MAIN(TestWarpTool)
#include "tst_warptool.moc"
