/*
 * Tests for the paintbrush and eraser tools, driven through their public press, move, key and
 * wheel methods against a Project holding one bitmap layer filled with a fixed pattern, with a
 * TestMainWindow that counts the commands run and collects error tips. Stroke tests press, move
 * and release with pressure 0, then flush the project's commands and wait on the undo stack,
 * because the commit may still be finishing on the command thread. The expected result is built by
 * compositing the project's stroke buffer onto a copy of the layer with the same blend operation
 * the commit should use, then compared pixel for pixel, and again after undo and redo.
 * Tool::setInputModifiers is global state, so init resets it before each test.
 */
#include "support/TestMainWindow.h"

#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "document/commands/StrokeCommand.h"
#include "document/compositing/StrokeCompositor.h"
#include "imaging/BlendOp.h"
#include "imaging/Paint16Surface.h"
#include "tools/EraserBrush.h"
#include "tools/PaintBrush.h"

#include <QKeyEvent>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

namespace {
// Canvas size shared by the document, the pixel copies and the expected composites.
constexpr int W = 160;
constexpr int H = 120;

// Fills the layer with an opaque pattern that differs from pixel to pixel, so any change or bad
// undo shows up in a whole-canvas comparison.
unsigned int patternPixel(int x, int y)
{
    unsigned int v = unsigned(x) * 2654435761u ^ unsigned(y) * 40503u;
    v ^= v >> 13;
    return 0xff000000u | (v & 0x00ffffffu);
}

// The project owns the document's lifetime; layer points at the layer handed to it.
struct Doc
{
    std::unique_ptr<Project> project;
    BitmapLayer* layer = nullptr;
};

// Passing false fills the layer with uniform grey instead, which the eyedropper test uses so any
// sample gives the same colour.
Doc makeDoc(bool opaquePattern = true)
{
    Doc d;
    d.project = std::make_unique<Project>(W, H);
    d.layer = new BitmapLayer(d.project.get(), W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            d.layer->pixels()->setPixel(x, y, opaquePattern ? patternPixel(x, y) : 0xff808080u);
    d.project->insertLayer(d.layer, nullptr);
    d.project->setIsActive(true);
    return d;
}

// Copies the canvas row by row into W x H values, so two copies compare equal only when every
// pixel matches.
std::vector<unsigned int> canvasPixels(const ImageSurface* s)
{
    std::vector<unsigned int> out;
    out.reserve(size_t(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            out.push_back(s->pixel(x, y));
    return out;
}

// A key press with no modifiers unless given.
QKeyEvent key(int k, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    return QKeyEvent(QEvent::KeyPress, k, m);
}

// The layer pixels the stroke in the stroke buffer should give when committed by compositor.
std::vector<unsigned int> expectedCommit(Project* p, ImageSurface* layerPixels,
                                         const std::function<void(ImageSurface*, ImageSurface*)>& compositor)
{
    // The project mutex is held while pending dabs are composited into the stroke buffer and while
    // the buffer is copied.
    QMutexLocker lock(&p->mutex());
    p->compositePendingDabs();
    ImageSurface stroke(W, H);
    stroke.copyFrom(p->strokeBuffer());
    ImageSurface expected(W, H);
    expected.copyFrom(layerPixels);
    // The compositor writes its result into expected in place, with the layer copy as both
    // destination and base.
    compositor(&expected, &stroke);
    return canvasPixels(&expected);
}
} // namespace

class TestBrushTools : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Resets the global modifiers so a Shift set by one test cannot leak into the next.
    void init() { Tool::setInputModifiers(Qt::NoModifier); }
    void identity();
    void sizeKeys_data();
    void sizeKeys();
    void wheel_data();
    void wheel();
    void strokeCommitsAndUndoes_data();
    void strokeCommitsAndUndoes();
    void commitUsesSettingsAtRelease();
    void eraserStencil();
    void eraserOnMaskPaintsBlack();
    void strokeOutsideCanvasLeavesNoStep();
    void noPaintSurface();
    void shiftPressContinuesFromLastPoint();
    void eyedropper();
    void altDuringStroke();
    void zSwapsBlackAndWhite_data();
    void zSwapsBlackAndWhite();
    void outlineRepaints();
};

// Checks the tools' names, shortcuts, control files, icons and flags. The brush defaults to
// pressure for size and flow, the eraser to constant size, and the brush radius 8 is half of the
// default size 16.
void TestBrushTools::identity()
{
    PaintBrush brush;
    EraserBrush eraser;
    QCOMPARE(brush.toolName(), QStringLiteral("Paintbrush"));
    QCOMPARE(eraser.toolName(), QStringLiteral("Eraser"));
    QCOMPARE(brush.shortcutText(), QStringLiteral("B"));
    QCOMPARE(eraser.shortcutText(), QStringLiteral("X"));
    QCOMPARE(brush.basicControls(), QStringLiteral("ToolControls/Brush.qml"));
    QCOMPARE(eraser.basicControls(), QStringLiteral("ToolControls/Eraser.qml"));
    QCOMPARE(brush.icon(), QStringLiteral("Images/Icons/Brush"));
    QCOMPARE(eraser.icon(), QStringLiteral("Images/Icons/Eraser"));
    QVERIFY(!brush.hasAdvancedControls());
    QVERIFY(brush.hasLayerPreview());
    QVERIFY(!brush.editsSelection());
    QCOMPARE(brush.cursorIndex(), int(Tool::Blank));
    QCOMPARE(brush.settings()->sizeControl(), int(BrushSettings::Pressure));
    QCOMPARE(brush.settings()->flowControl(), int(BrushSettings::Pressure));
    QCOMPARE(eraser.settings()->sizeControl(), int(BrushSettings::Constant));
    QCOMPARE(brush.brushRadius(), QSize(8, 8));
    QCOMPARE(brush.property("toolName").toString(), QStringLiteral("Paintbrush"));
}

void TestBrushTools::sizeKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<float>("before");
    QTest::addColumn<float>("after");
    // ] multiplies by 1.1: 16 becomes 17.6.
    QTest::newRow("] on 16") << int(Qt::Key_BracketRight) << 16.0f << 16.0f * 1.1f;
    // } multiplies by 1.5, and 400 x 1.5 = 600 is held at the 500 maximum.
    QTest::newRow("} on 400") << int(Qt::Key_BraceRight) << 400.0f << 500.0f;
    // [ divides by 1.1; 1 / 1.1 = 0.91 is held at the minimum of 1.
    QTest::newRow("[ on 1") << int(Qt::Key_BracketLeft) << 1.0f << 1.0f;
    QTest::newRow("[ on 22") << int(Qt::Key_BracketLeft) << 22.0f << 22.0f * (10.0f / 11.0f);
    // { divides by 1.5: 30 becomes 20.
    QTest::newRow("{ on 30") << int(Qt::Key_BraceLeft) << 30.0f << 30.0f * (2.0f / 3.0f);
}

void TestBrushTools::sizeKeys()
{
    QFETCH(int, key);
    QFETCH(float, before);
    QFETCH(float, after);
    EraserBrush tool;
    tool.settings()->setSize(before);
    QKeyEvent e = ::key(key, Qt::ControlModifier); // modifiers are not looked at
    QVERIFY(tool.keyPressed(nullptr, nullptr, &e));
    QCOMPARE(tool.settings()->size(), after);
    if (key == Qt::Key_BracketRight) QVERIFY(std::fabs(after - 17.6f) < 1e-5f);
    QKeyEvent other = ::key(Qt::Key_Q);
    // An unrelated key is not handled and returns false.
    QVERIFY(!tool.keyPressed(nullptr, nullptr, &other));
}

void TestBrushTools::wheel_data()
{
    QTest::addColumn<int>("delta");
    QTest::addColumn<float>("before");
    QTest::addColumn<float>("after");
    // One notch of 120 changes the size by 12 percent: 100 becomes 88 or 112.
    QTest::newRow("-120 on 100") << -120 << 100.0f << 88.0f;
    QTest::newRow("+120 on 100") << 120 << 100.0f << 112.0f;
    // 480 x 1.12 = 537.6 is held at the 500 maximum.
    QTest::newRow("+120 on 480") << 120 << 480.0f << 500.0f;
}

void TestBrushTools::wheel()
{
    QFETCH(int, delta);
    QFETCH(float, before);
    QFETCH(float, after);
    PaintBrush tool;
    tool.settings()->setSize(before);
    tool.wheel(nullptr, nullptr, delta);
    QCOMPARE(tool.settings()->size(), after);
}

void TestBrushTools::strokeCommitsAndUndoes_data()
{
    QTest::addColumn<bool>("eraser");
    QTest::addColumn<int>("blendMode");
    QTest::addColumn<float>("opacity");
    // Blend modes are passed as integers to createBlendOp; the eraser rows ignore them and use the
    // stencil blend.
    QTest::newRow("paint normal") << false << 0 << 1.0f;
    QTest::newRow("paint multiply half") << false << 1 << 0.5f;
    QTest::newRow("paint difference") << false << 11 << 0.8f;
    QTest::newRow("erase") << true << 0 << 1.0f;
    QTest::newRow("erase third") << true << 0 << 0.33f;
}

void TestBrushTools::strokeCommitsAndUndoes()
{
    QFETCH(bool, eraser);
    QFETCH(int, blendMode);
    QFETCH(float, opacity);
    TestMainWindow window;
    Doc doc = makeDoc();
    Project* p = doc.project.get();
    window.project = p;
    // Both tools share the BrushTool base, so the rest of the test is the same for each.
    std::unique_ptr<BrushTool> tool(eraser ? static_cast<BrushTool*>(new EraserBrush) : new PaintBrush);
    tool->settings()->setBaseCol(QColor(200, 40, 90));
    tool->settings()->setSize(14.0f);
    tool->settings()->setHardness(0.5f);
    tool->settings()->setBlendMode(blendMode);
    tool->settings()->setOpacity(opacity);
    window.currentTool = tool.get();
    p->setTool(tool.get());
    const auto original = canvasPixels(doc.layer->pixels());
    const int stepsBefore = p->undoStack()->count();

    // Three events with changing pressure and no release yet, so the stroke is still active.
    tool->mousePressed(nullptr, p, Vec2f(20.0f, 30.0f), 1.0f);
    tool->mouseMoved(nullptr, p, Vec2f(70.0f, 60.0f), 0.7f);
    tool->mouseMoved(nullptr, p, Vec2f(150.0f, 20.0f), 0.9f);
    QVERIFY(tool->isStrokeActive());
    // The expected pixels are built before the release, while the stroke buffer still holds the
    // whole stroke.
    const auto expected =
        expectedCommit(p, doc.layer->pixels(), [&](ImageSurface* out, ImageSurface* stroke) {
            const StepRect all(QRect(0, 0, W, H), 1);
            if (eraser)
                BlendStencilInvAlpha().composite(out, out, stroke, all, opacity);
            else
                createBlendOp(blendMode)->composite(out, out, stroke, all, opacity);
        });
    // Pressure 0 at the same point releases the stroke.
    tool->mouseMoved(nullptr, p, Vec2f(150.0f, 20.0f), 0.0f);
    QVERIFY(!tool->isStrokeActive());
    // The release submits exactly one command.
    QCOMPARE(window.commandsRun, 1);
    p->flushCommands();
    // A commit already under way on the command thread may finish just after the flush.
    QTRY_COMPARE(p->undoStack()->count(), stepsBefore + 1);
    const auto committed = canvasPixels(doc.layer->pixels());
    // The commit must change the layer and match the expected composite exactly.
    QVERIFY(committed != original);
    QVERIFY(committed == expected);
    // The stroke buffer is clear again for the next stroke.
    for (int y = 0; y < H; y += 7)
        for (int x = 0; x < W; x += 7)
            QCOMPARE(p->strokeBuffer()->pixel(x, y), 0u);

    // Undo must restore the original pixels exactly, and redo must give back the committed ones.
    p->undo();
    QVERIFY(canvasPixels(doc.layer->pixels()) == original);
    p->redo();
    QVERIFY(canvasPixels(doc.layer->pixels()) == expected);
    // Detaches the tool before it is destroyed, since it was declared after the document and so
    // dies before the project.
    p->setTool(nullptr);
}

void TestBrushTools::commitUsesSettingsAtRelease()
{
    PaintBrush tool;
    tool.settings()->setOpacity(1.0f);
    tool.settings()->setBlendMode(0);
    // The command takes a snapshot of the blend settings when created; changing opacity and mode
    // afterwards must not reach it.
    std::unique_ptr<StrokeCommand> command(tool.createStrokeCommand());
    QVERIFY(command->snapshot());
    tool.settings()->setOpacity(0.1f);
    tool.settings()->setBlendMode(2);

    Paint16Surface stroke(8, 8);
    // A half-alpha red stroke over opaque blue, so opacity and blend mode affect the result.
    stroke.fill(0x80ff0000u);
    ImageSurface a(8, 8), b(8, 8);
    a.fill(0xff0000ffu);
    b.fill(0xff0000ffu);
    const StepRect all(QRect(0, 0, 8, 8), 1);
    command->snapshot()->applyToLayer(&a, &a, &stroke, nullptr, all);
    BlendNormal().composite(&b, &b, &stroke, all, 1.0f);
    // The snapshot's result equals a normal blend at full opacity, the settings at the time it was
    // taken.
    QCOMPARE(a.pixel(3, 3), b.pixel(3, 3));
    // The command keeps a pointer to the tool that created it.
    QCOMPARE(command->tool(), static_cast<Tool*>(&tool));
}

void TestBrushTools::eraserStencil()
{
    // Erasing keeps the colour and takes the stroke's alpha times the opacity off the layer's.
    Paint16Surface stroke(4, 1);
    ImageSurface layer(4, 1), out(4, 1);
    // Full, half, empty and full stroke alpha; the last pixel of the layer gets alpha 0x40 below.
    const unsigned int strokePixels[4] = {0xff000000u, 0x80000000u, 0x00000000u, 0xff000000u};
    for (int x = 0; x < 4; ++x) {
        stroke.setPixel(x, 0, strokePixels[x]);
        layer.setPixel(x, 0, 0xff336699u);
    }
    layer.setPixel(3, 0, 0x40336699u);
    EraserBrush::eraseStroke(&out, &layer, &stroke, nullptr, StepRect(QRect(0, 0, 4, 1), 1), 1.0f);
    // A full stroke takes the alpha to 0 and keeps the colour bytes.
    QCOMPARE(out.pixel(0, 0), 0x00336699u);
    // An empty stroke leaves the pixel unchanged.
    QCOMPARE(out.pixel(2, 0), 0xff336699u);
    // A full stroke over alpha 0x40 also ends at 0, not below.
    QCOMPARE(out.pixel(3, 0), 0x00336699u);
    // Half coverage: ((255 - c) dA + 255) >> 8 with c = 128 x 255 >> 8 = 127 gives 128 or so.
    const unsigned int half = out.pixel(1, 0);
    QCOMPARE(half & 0x00ffffffu, 0x336699u);
    QCOMPARE(half, BlendStencilInvAlpha().blendPixel(0xff336699u, 0x80000000u, 1.0f));
    QVERIFY((half >> 24) > 120 && (half >> 24) < 135);
    // Half opacity on a full stroke removes about half the alpha.
    EraserBrush::eraseStroke(&out, &layer, &stroke, nullptr, StepRect(QRect(0, 0, 1, 1), 1), 0.5f);
    QVERIFY((out.pixel(0, 0) >> 24) > 120 && (out.pixel(0, 0) >> 24) < 135);
}

void TestBrushTools::eraserOnMaskPaintsBlack()
{
    TestMainWindow window;
    Doc doc = makeDoc();
    Project* p = doc.project.get();
    window.project = p;
    // A white single-channel mask, white outside the canvas too; once set, it becomes the layer's
    // paint surface.
    auto* mask = new ImageSurface(W, H);
    mask->fill(0xffffffffu);
    mask->setMono(true);
    mask->setOutsideColour(0xffffffffu);
    doc.layer->setMask(mask);
    QVERIFY(doc.layer->paintSurface() == mask);
    EraserBrush tool;
    tool.settings()->setSize(10.0f);
    window.currentTool = &tool;
    p->setTool(&tool);
    tool.mousePressed(nullptr, p, Vec2f(80.0f, 60.0f), 1.0f);
    tool.mouseMoved(nullptr, p, Vec2f(80.0f, 60.0f), 0.0f);
    p->flushCommands();
    // Waits for the commit, which may finish on the command thread after the flush.
    QTRY_COMPARE(p->undoStack()->count(), 1);
    // Erasing on the mask writes black under the click and leaves distant mask pixels white.
    QCOMPARE(mask->pixel(80, 60), 0xff000000u);
    QCOMPARE(mask->pixel(5, 5), 0xffffffffu);
    // The layer's own pixels are untouched.
    QCOMPARE(doc.layer->pixels()->pixel(80, 60), patternPixel(80, 60));
    p->setTool(nullptr);
}

void TestBrushTools::strokeOutsideCanvasLeavesNoStep()
{
    TestMainWindow window;
    Doc doc = makeDoc();
    Project* p = doc.project.get();
    window.project = p;
    PaintBrush tool;
    tool.settings()->setSize(10.0f);
    p->setTool(&tool);
    const int steps = p->undoStack()->count();
    // With size 10 every dab stays well left of and above the canvas, so no command runs and no
    // undo step is added.
    tool.mousePressed(nullptr, p, Vec2f(-100.0f, -100.0f), 1.0f);
    tool.mouseMoved(nullptr, p, Vec2f(-40.0f, -60.0f), 1.0f);
    tool.mouseMoved(nullptr, p, Vec2f(-40.0f, -60.0f), 0.0f);
    p->flushCommands();
    QCOMPARE(window.commandsRun, 0);
    QCOMPARE(p->undoStack()->count(), steps);
    p->setTool(nullptr);
}

void TestBrushTools::noPaintSurface()
{
    TestMainWindow window;
    // A project with no layers has no surface to paint on, so pressing reports an error tip and
    // starts no stroke.
    Project p(50, 50);
    window.project = &p;
    PaintBrush tool;
    tool.mousePressed(nullptr, &p, Vec2f(10.0f, 10.0f), 1.0f);
    QCOMPARE(window.errorTips, QStringList{QStringLiteral("Please select a Bitmap Layer to paint on")});
    QVERIFY(!tool.isStrokeActive());
}

void TestBrushTools::shiftPressContinuesFromLastPoint()
{
    TestMainWindow window;
    Doc doc = makeDoc();
    Project* p = doc.project.get();
    window.project = p;
    PaintBrush tool;
    tool.settings()->setSize(6.0f);
    p->setTool(&tool);
    tool.mousePressed(nullptr, p, Vec2f(20.0f, 20.0f), 1.0f);
    tool.mouseMoved(nullptr, p, Vec2f(60.0f, 20.0f), 1.0f);
    tool.mouseMoved(nullptr, p, Vec2f(60.0f, 20.0f), 0.0f);
    // The release point is kept as the last stroke point.
    QCOMPARE(tool.lastStrokePoint().x, 60.0f);
    // Shift is set globally; it is reset after the stroke, and init resets it too.
    Tool::setInputModifiers(Qt::ShiftModifier);
    tool.mousePressed(nullptr, p, Vec2f(100.0f, 100.0f), 1.0f);
    // The new stroke's first dab lies at the previous release point.
    QVERIFY(tool.stroke().dirtyRect().contains(60, 20));
    QVERIFY(!tool.stroke().dirtyRect().contains(100, 100));
    // Dragging then draws the straight line from there.
    tool.mouseMoved(nullptr, p, Vec2f(100.0f, 100.0f), 1.0f);
    QVERIFY(tool.stroke().dirtyRect().contains(100, 100));
    // The dirty rectangle also covers (80, 60), a point midway along the line from (60, 20) to
    // (100, 100).
    QVERIFY(tool.stroke().dirtyRect().contains(80, 60));
    tool.mouseMoved(nullptr, p, Vec2f(100.0f, 100.0f), 0.0f);
    Tool::setInputModifiers(Qt::NoModifier);
    p->flushCommands();
    p->setTool(nullptr);
}

void TestBrushTools::eyedropper()
{
    TestMainWindow window;
    // The grey layer makes the picked colour 0x808080 wherever the dropper lands.
    Doc doc = makeDoc(false);
    Project* p = doc.project.get();
    window.project = p;
    PaintBrush tool;
    p->setTool(&tool);
    // Composites the project before sampling.
    p->compositeProject(false);
    QSignalSpy cursor(&tool, &Tool::cursorChanged);
    QKeyEvent alt = key(Qt::Key_Alt, Qt::AltModifier);
    // Pressing Alt is handled, turns the dropper on and changes the cursor once.
    QVERIFY(tool.keyPressed(nullptr, p, &alt));
    QVERIFY(tool.isEyedropperOn());
    QCOMPARE(tool.cursorIndex(), int(Tool::ColourDropper));
    QCOMPARE(cursor.count(), 1);
    // With the dropper on, a press starts no stroke, and moving picks the colour under the
    // pointer.
    tool.mousePressed(nullptr, p, Vec2f(30.0f, 30.0f), 1.0f);
    QVERIFY(!tool.isStrokeActive());
    tool.mouseMoved(nullptr, p, Vec2f(35.0f, 30.0f), 1.0f);
    QCOMPARE(tool.settings()->baseCol(), QColor(0x80, 0x80, 0x80, 255));
    tool.mouseMoved(nullptr, p, Vec2f(35.0f, 30.0f), 0.0f);
    QKeyEvent altUp(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    // Releasing Alt turns the dropper off and restores the blank cursor; releasing another key is
    // not handled.
    QVERIFY(tool.keyReleased(nullptr, p, &altUp));
    QVERIFY(!tool.isEyedropperOn());
    QCOMPARE(tool.cursorIndex(), int(Tool::Blank));
    QKeyEvent otherUp(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier);
    QVERIFY(!tool.keyReleased(nullptr, p, &otherUp));
    // Picking a colour adds no undo step.
    QCOMPARE(p->undoStack()->count(), 0);
    p->setTool(nullptr);
}

void TestBrushTools::altDuringStroke()
{
    TestMainWindow window;
    Doc doc = makeDoc();
    Project* p = doc.project.get();
    window.project = p;
    PaintBrush tool;
    p->setTool(&tool);
    tool.mousePressed(nullptr, p, Vec2f(30.0f, 30.0f), 1.0f);
    QVERIFY(tool.isPainting());
    QKeyEvent alt = key(Qt::Key_Alt, Qt::AltModifier);
    // Alt during a stroke is not handled and does not switch to the dropper.
    QVERIFY(!tool.keyPressed(nullptr, p, &alt));
    QVERIFY(!tool.isEyedropperOn());
    // The release still ends the painting.
    tool.mouseMoved(nullptr, p, Vec2f(40.0f, 30.0f), 0.0f);
    QVERIFY(!tool.isPainting());
    p->flushCommands();
    p->setTool(nullptr);
}

void TestBrushTools::zSwapsBlackAndWhite_data()
{
    QTest::addColumn<QColor>("before");
    QTest::addColumn<QColor>("after");
    QTest::newRow("white") << QColor(255, 255, 255) << QColor(0, 0, 0);
    QTest::newRow("black") << QColor(0, 0, 0) << QColor(255, 255, 255);
    // Any colour other than white, such as red, becomes white.
    QTest::newRow("red") << QColor(255, 0, 0) << QColor(255, 255, 255);
}

void TestBrushTools::zSwapsBlackAndWhite()
{
    QFETCH(QColor, before);
    QFETCH(QColor, after);
    PaintBrush tool;
    tool.settings()->setBaseCol(before);
    QKeyEvent z = key(Qt::Key_Z);
    QVERIFY(tool.keyPressed(nullptr, nullptr, &z));
    QCOMPARE(tool.settings()->baseCol(), after);
    // With a modifier it is not the swap key.
    QKeyEvent ctrlZ = key(Qt::Key_Z, Qt::ControlModifier);
    // Ctrl+Z is not handled and leaves the colour as it was.
    QVERIFY(!tool.keyPressed(nullptr, nullptr, &ctrlZ));
    QCOMPARE(tool.settings()->baseCol(), after);
}

void TestBrushTools::outlineRepaints()
{
    PaintBrush tool;
    QSignalSpy repaint(&tool, &Tool::repaintRequired);
    // Moving with no project only repaints the brush outline around the old and new pointer
    // positions.
    tool.mouseMoved(nullptr, nullptr, Vec2f(50.0f, 40.0f), 0.0f);
    QCOMPARE(repaint.count(), 1);
    // Previous pointer (0, 0) and (50, 40), half-size 8, grown by 16 on every side.
    QCOMPARE(repaint.at(0).at(0).toRectF(), QRectF(-24.0, -24.0, 98.0, 88.0));
    repaint.clear();
    // Changing the size repaints an 80 by 80 box centred on the current pointer (50, 40).
    tool.settings()->setSize(20.0f);
    QCOMPARE(repaint.count(), 1);
    QCOMPARE(repaint.at(0).at(0).toRectF(), QRectF(10.0, 0.0, 80.0, 80.0));
    repaint.clear();
    // Changing the preview opacity emits a null rectangle rather than an outline box.
    tool.setSizePreviewOpacity(1.0f);
    QCOMPARE(repaint.count(), 1);
    QVERIFY(repaint.at(0).at(0).toRectF().isNull());
}

QTEST_MAIN(TestBrushTools)
#include "tst_brushtools.moc"
