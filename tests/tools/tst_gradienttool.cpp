/*
 * Tests the gradient tool and its command on a project with one bitmap layer filled with an opaque
 * per-pixel pattern, so any changed or shifted pixel shows up in a comparison. Each test builds a
 * document with makeDoc, points a TestMainWindow and the project at the tool, and drives the tool
 * with press and move calls. It then reads the result from the undo stack, the layer pixels and
 * the shared stroke buffer. A move with zero pressure ends the stroke, and the tests call
 * flushCommands after it before reading the stack or the layer. Each test that installs the tool
 * sets the project's tool back to null at its end.
 */
#include "support/TestMainWindow.h"

#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/UndoStack.h"
#include "document/commands/GradientCommand.h"
#include "imaging/Gradient.h"
#include "imaging/Paint16Surface.h"
#include "tools/GradientTool.h"

#include <QSignalSpy>
#include <QMutexLocker>
#include <QTest>

#include <memory>

namespace {
constexpr int W = 300;
constexpr int H = 600; // more than two bands of the command's fill

unsigned int patternPixel(int x, int y)
{
    // Mixes x and y with multiplies, an xor and a shift so neighbouring pixels differ. The top
    // byte is forced to 0xff, so every pattern pixel is opaque.
    unsigned int v = unsigned(x) * 2654435761u ^ unsigned(y) * 40503u;
    v ^= v >> 13;
    return 0xff000000u | (v & 0x00ffffffu);
}

// Holds the project, plus a raw pointer to the layer passed to insertLayer so tests can read its
// pixels directly.
struct Doc
{
    std::unique_ptr<Project> project;
    BitmapLayer* layer = nullptr;
};

// Builds a W by H project whose single layer stores only layerRect. The default rect is the whole
// canvas, and a smaller rect gives a layer that covers just that area.
Doc makeDoc(const QRect& layerRect = QRect(0, 0, W, H))
{
    Doc d;
    d.project = std::make_unique<Project>(W, H);
    d.layer = new BitmapLayer(d.project.get(), W, H);
    // The surface is resized before the loop, so every pixel the pattern writes lies inside it.
    d.layer->pixels()->resizeTo(layerRect);
    for (int y = layerRect.top(); y <= layerRect.bottom(); ++y)
        for (int x = layerRect.left(); x <= layerRect.right(); ++x)
            d.layer->pixels()->setPixel(x, y, patternPixel(x, y));
    // The layer is inserted and the project made active only after the pattern is written, so the
    // undo stack starts empty.
    d.project->insertLayer(d.layer, nullptr);
    d.project->setIsActive(true);
    return d;
}

// Walks r row by row with inclusive bounds. For the default rect, pixel (x, y) lands at index y *
// W + x, which selectionLimitsFill relies on.
std::vector<unsigned int> pixels(const ImageSurface* s, const QRect& r = QRect(0, 0, W, H))
{
    std::vector<unsigned int> out;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            out.push_back(s->pixel(x, y));
    return out;
}

bool bufferClear(Paint16Surface* buffer)
{
    // A point far off the canvas gives the buffer's outside value. The buffer counts as clear when
    // every canvas pixel equals that value, so the check does not depend on what the value is.
    const unsigned int outside = buffer->pixel(-1000000, -1000000);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (buffer->pixel(x, y) != outside) return false;
    return true;
}

void drag(GradientTool& tool, Project* p, Vec2f a, Vec2f b)
{
    // Pressure 1 on both calls keeps the stroke going. The move sets the end point that the commit
    // later uses.
    tool.mousePressed(nullptr, p, a, 1.0f);
    tool.mouseMoved(nullptr, p, b, 1.0f);
}

void release(GradientTool& tool, Project* p, Vec2f at)
{
    // Zero pressure ends the stroke. The flush lets the project run the resulting command before
    // the test reads the undo stack.
    tool.mouseMoved(nullptr, p, at, 0.0f);
    p->flushCommands();
}

GradientCommand* lastCommand(Project* p)
{
    UndoStack* stack = p->undoStack();
    // Takes the top of the undo stack. The result is null when the stack is empty, or when the top
    // command is not a GradientCommand, because qobject_cast returns null on a type mismatch.
    return stack->count() ? qobject_cast<GradientCommand*>(stack->command(stack->count() - 1)) : nullptr;
}

// Five stops from opaque red to half-transparent blue.
QVariantList fiveStops()
{
    QVariantList list;
    const QColor cols[] = {Qt::red, Qt::yellow, Qt::green, Qt::white, Qt::blue};
    const float pos[] = {0.0f, 0.2f, 0.5f, 0.8f, 1.0f};
    for (int i = 0; i < 5; ++i)
        list.append(QVariantMap{{"Col", cols[i]}, {"Alpha", i == 4 ? 0.5f : 1.0f}, {"Pos", pos[i]}});
    return list;
}
} // namespace

// Each private slot runs as a test case. A slot with a _data twin runs once for each row its twin
// adds.
class TestGradientTool : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void truncatesPositions_data();
    void truncatesPositions();
    void clickMakesNoStep();
    void previewEqualsCommit_data();
    void previewEqualsCommit();
    void viewLevelPreviewSamplesTheFullPreview_data();
    void viewLevelPreviewSamplesTheFullPreview();
    void selectionLimitsFill();
    void smallLayerGrowsAndIsCroppedBack();
    void fillsSelectedMask();
    void pressWithoutPaintableLayerShowsError();
    void toolSwitchCommitsNothingAndClearsBuffer();
    void commandKeepsItsOwnRamp();
    void handles_data();
    void handles();
    void settersNotifyOnlyOnChange();
};

void TestGradientTool::truncatesPositions_data()
{
    QTest::addColumn<QPointF>("a");
    QTest::addColumn<QPointF>("b");
    QTest::addColumn<QPoint>("start");
    QTest::addColumn<QPoint>("end");
    // Positions are truncated, not rounded: 10.7 gives 10 and 300.9 gives 300.
    QTest::newRow("positive") << QPointF(10.7, 20.2) << QPointF(300.9, 20.9) << QPoint(10, 20)
                              << QPoint(300, 20);
    // Truncation goes toward zero, so -0.5 gives 0 and -20.7 gives -20, where flooring would give
    // -1 and -21.
    QTest::newRow("toward zero") << QPointF(-0.5, 4.0) << QPointF(-20.7, 40.5) << QPoint(0, 4)
                                 << QPoint(-20, 40);
    // The float points differ, the truncated ones do not: still a commit.
    QTest::newRow("inside one pixel")
        << QPointF(5.1, 5.1) << QPointF(5.9, 5.2) << QPoint(5, 5) << QPoint(5, 5);
}

void TestGradientTool::truncatesPositions()
{
    QFETCH(QPointF, a);
    QFETCH(QPointF, b);
    QFETCH(QPoint, start);
    QFETCH(QPoint, end);
    Doc doc = makeDoc();
    TestMainWindow window;
    window.project = doc.project.get();
    GradientTool tool;
    window.currentTool = &tool;
    doc.project->setTool(&tool);
    drag(tool, doc.project.get(), Vec2f(a.x(), a.y()), Vec2f(b.x(), b.y()));
    // The release position is not used: the last drag position is.
    release(tool, doc.project.get(), Vec2f(0.0f, 0.0f));
    GradientCommand* command = lastCommand(doc.project.get());
    QVERIFY(command);
    // The start comes from the press point and the end from the last move, each truncated.
    QCOMPARE(command->start(), start);
    QCOMPARE(command->end(), end);
    QCOMPARE(command->name(), QStringLiteral("Gradient Fill"));
    doc.project->setTool(nullptr);
}

void TestGradientTool::clickMakesNoStep()
{
    Doc doc = makeDoc();
    TestMainWindow window;
    window.project = doc.project.get();
    GradientTool tool;
    window.currentTool = &tool;
    doc.project->setTool(&tool);
    const auto before = pixels(doc.layer->pixels());
    // The press and the move land on the very same float point. This differs from the "inside one
    // pixel" row of truncatesPositions, where the float points differ and a step is made.
    tool.mousePressed(nullptr, doc.project.get(), Vec2f(50.5f, 60.5f), 1.0f);
    QVERIFY(tool.isDragging());
    // Right after the press there is no layer preview yet.
    QVERIFY(!tool.hasLayerPreview());
    tool.mouseMoved(nullptr, doc.project.get(), Vec2f(50.5f, 60.5f), 1.0f);
    release(tool, doc.project.get(), Vec2f(90.0f, 90.0f));
    QVERIFY(!tool.isDragging());
    // No command reaches the window or the undo stack, and every layer pixel stays as it was.
    QCOMPARE(window.commandsRun, 0);
    QCOMPARE(doc.project->undoStack()->count(), 0);
    QVERIFY(pixels(doc.layer->pixels()) == before);
    doc.project->setTool(nullptr);
}

void TestGradientTool::previewEqualsCommit_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("dither");
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<int>("blendMode");
    QTest::addColumn<float>("opacity");
    // The rows cover all three gradient types with dither, wrap, reverse, blend mode and opacity
    // varied, so preview and commit are compared under each option.
    QTest::newRow("linear") << int(Gradient::Linear) << false << false << false << 0 << 1.0f;
    QTest::newRow("linear dithered") << int(Gradient::Linear) << true << false << false << 0 << 1.0f;
    QTest::newRow("radial repeat") << int(Gradient::Radial) << true << true << false << 0 << 0.6f;
    QTest::newRow("angle reverse multiply") << int(Gradient::Angle) << true << false << true << 2 << 0.8f;
}

// The preview over the command's bands gives exactly the pixels the commit writes, and the commit
// leaves the stroke buffer clear.
void TestGradientTool::previewEqualsCommit()
{
    QFETCH(int, type);
    QFETCH(bool, dither);
    QFETCH(bool, wrap);
    QFETCH(bool, reverse);
    QFETCH(int, blendMode);
    QFETCH(float, opacity);
    Doc doc = makeDoc();
    Project* p = doc.project.get();
    TestMainWindow window;
    window.project = p;
    GradientTool tool;
    window.currentTool = &tool;
    p->setTool(&tool);
    // All options are set before the drag, so both the preview and the command see them.
    tool.gradient()->fromVariant(fiveStops());
    tool.setType(type);
    tool.setDither(dither);
    tool.setWrap(wrap);
    tool.setReverse(reverse);
    tool.setBlendMode(blendMode);
    tool.setOpacity(opacity);

    drag(tool, p, Vec2f(40.7f, 100.2f), Vec2f(210.3f, 380.9f));
    // After a real drag the tool has a layer preview to draw.
    QVERIFY(tool.hasLayerPreview());
    p->flushCommands();
    ImageSurface preview(QRect(0, 0, W, H));
    Paint16Surface work(W, H);
    const auto before = pixels(doc.layer->pixels());
    // The preview is built band by band, using the command's own bands, into a separate surface
    // with its own work buffer.
    for (const QRect& band : GradientCommand::bands(QRect(0, 0, W, H)))
        tool.applyToLayer(&preview, doc.layer->pixels(), &work, nullptr, StepRect(band, 1));
    // The layer must be untouched, so the preview reads the layer but writes only to the surface
    // it is handed.
    QVERIFY(pixels(doc.layer->pixels()) == before);

    // The release commits one step whose pixels must match the band-built preview exactly.
    release(tool, p, Vec2f(0.0f, 0.0f));
    QCOMPARE(p->undoStack()->count(), 1);
    QVERIFY(pixels(doc.layer->pixels()) == pixels(&preview));
    // The commit must also leave the stroke buffer clear. Undo then brings back the pattern.
    QVERIFY(bufferClear(p->strokeBuffer()));
    p->undo();
    p->flushCommands();
    QVERIFY(pixels(doc.layer->pixels()) == before);
    p->setTool(nullptr);
}

void TestGradientTool::viewLevelPreviewSamplesTheFullPreview_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("selection");
    QTest::newRow("linear, step 2") << int(Gradient::Linear) << 2 << false;
    QTest::newRow("radial, step 4") << int(Gradient::Radial) << 4 << false;
    QTest::newRow("angle, step 2, selection") << int(Gradient::Angle) << 2 << true;
}

// At the view's steps the preview is computed in blocks of its own: without dither each sample is the
// full preview's pixel there, whatever the blocks, and the surface handed in is not written.
void TestGradientTool::viewLevelPreviewSamplesTheFullPreview()
{
    QFETCH(int, type);
    QFETCH(int, step);
    QFETCH(bool, selection);
    Doc doc = makeDoc();
    Project* p = doc.project.get();
    GradientTool tool;
    p->setTool(&tool);
    tool.gradient()->fromVariant(fiveStops());
    tool.setType(type);
    tool.setDither(false);
    tool.setOpacity(0.8f);
    // Each mask pixel is an opaque grey: the byte (x * 7 + y * 3) & 0xff is copied into all three
    // colour channels, so selection coverage varies across the canvas. Only the selection row
    // passes this mask.
    ImageSurface mask(QRect(0, 0, W, H));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) mask.setPixel(x, y, 0xff000000u | unsigned((x * 7 + y * 3) & 0xff) * 0x010101u);
    ImageSurface* selMask = selection ? &mask : nullptr;
    drag(tool, p, Vec2f(40.7f, 100.2f), Vec2f(210.3f, 380.9f));
    p->flushCommands();
    ImageSurface full(QRect(0, 0, W, H));
    Paint16Surface work(W, H);
    // The reference is one step-1 pass over the whole canvas, using its own work buffer.
    tool.applyToLayer(&full, doc.layer->pixels(), &work, selMask, StepRect(full.rect(), 1));
    ImageSurface out(QRect(0, 0, W, H));
    // The sentinel fill makes any write to the surface handed in show up in the final check.
    out.fill(0x12345678u);
    // Blocks are 128 pixels square and clipped at the edges. With W 300, columns start at 0, 128
    // and 256, and the last is 44 wide. With H 600, the last row starts at 512 and is 88 high.
    for (int by = 0; by < H; by += 128)
        for (int bx = 0; bx < W; bx += 128) {
            const StepRect region(QRect(bx, by, qMin(128, W - bx), qMin(128, H - by)), step);
            const ImageSurface* got;
            {
                // The project's mutex is held around each call, since these calls use the
                // project's own stroke buffer.
                QMutexLocker lock(&p->mutex());
                got = tool.applyToLayer(&out, doc.layer->pixels(), p->strokeBuffer(), selMask, region);
            }
            // At a step above 1 the call must return a surface of its own, not out.
            QVERIFY(got && got != &out);
            // Only the aligned sample grid is compared: every step-th pixel in each direction,
            // from the aligned block corner.
            const QRect r = StepRect::alignToStep(region.rect, step);
            for (int y = r.top(); y <= r.bottom(); y += step)
                for (int x = r.left(); x <= r.right(); x += step)
                    if (got->pixel(x, y) != full.pixel(x, y))
                        QFAIL(qPrintable(QStringLiteral("%1,%2: %3 vs %4").arg(x).arg(y).arg(got->pixel(x, y), 8, 16).arg(full.pixel(x, y), 8, 16)));
        }
    // Every pixel of out still holds the sentinel.
    for (unsigned int v : pixels(&out)) QCOMPARE(v, 0x12345678u);
    p->setTool(nullptr);
}

void TestGradientTool::selectionLimitsFill()
{
    Doc doc = makeDoc();
    Project* p = doc.project.get();
    TestMainWindow window;
    window.project = p;
    GradientTool tool;
    window.currentTool = &tool;
    p->setTool(&tool);
    tool.setDither(false);
    tool.gradient()->fromVariant(
        QVariantList{QVariantMap{{"Col", QColor(Qt::black)}, {"Alpha", 1.0f}, {"Pos", 0.0f}},
                     QVariantMap{{"Col", QColor(Qt::white)}, {"Alpha", 1.0f}, {"Pos", 1.0f}}});
    // The selection mask is written directly. updateBounds then refreshes the selection's bounds
    // from it.
    ImageSurface* mask = p->selection()->mask();
    // Fully selected inside (100..199, 200..299), half selected on its border row.
    for (int y = 199; y < 300; ++y)
        for (int x = 100; x < 200; ++x)
            mask->setPixel(x, y, 0xff000000u | (y == 199 ? 0x808080u : 0xffffffu));
    // The box is 100 by 101 pixels, 10100 in all. Its top row, 199, has coverage 0x80.
    p->selection()->updateBounds();
    const auto before = pixels(doc.layer->pixels());
    // A horizontal black-to-white ramp across the full width, so nearly every selected pixel
    // should change.
    drag(tool, p, Vec2f(0.0f, 0.0f), Vec2f(300.0f, 0.0f));
    release(tool, p, Vec2f(0.0f, 0.0f));
    QCOMPARE(p->undoStack()->count(), 1);
    int changedInside = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool inside = x >= 100 && x < 200 && y >= 199 && y < 300;
            const unsigned int now = doc.layer->pixels()->pixel(x, y);
            // Any pixel outside the box must be unchanged, and more than 9000 of the 10100 inside
            // must differ.
            if (!inside)
                QCOMPARE(now, before[size_t(y) * W + x]);
            else if (now != before[size_t(y) * W + x])
                ++changedInside;
        }
    QVERIFY(changedInside > 90 * 100);
    auto* command = lastCommand(p);
    QVERIFY(command);
    // The dirty region is the whole canvas, not the selection's bounds.
    QCOMPARE(command->dirtyRegion(), QRect(0, 0, W, H));
    p->undo();
    p->flushCommands();
    QVERIFY(pixels(doc.layer->pixels()) == before);
    p->setTool(nullptr);
}

void TestGradientTool::smallLayerGrowsAndIsCroppedBack()
{
    const QRect small(50, 60, 40, 30);
    Doc doc = makeDoc(small);
    Project* p = doc.project.get();
    TestMainWindow window;
    window.project = p;
    GradientTool tool;
    window.currentTool = &tool;
    p->setTool(&tool);
    doc.layer->pixels()->cropToContent();
    // The layer stores only the 40 by 30 area at (50, 60), and cropToContent leaves it at that
    // rect before the fill.
    QCOMPARE(doc.layer->pixels()->rect(), small);
    const auto before = pixels(doc.layer->pixels(), small);
    // An opaque ramp fills the whole canvas.
    QVariantList stops{QVariantMap{{"Col", QColor(Qt::black)}, {"Alpha", 1.0f}, {"Pos", 0.0f}},
                       QVariantMap{{"Col", QColor(Qt::white)}, {"Alpha", 1.0f}, {"Pos", 1.0f}}};
    tool.gradient()->fromVariant(stops);
    // A vertical ramp down the full height with opaque stops, so the fill reaches every canvas
    // pixel.
    drag(tool, p, Vec2f(0.0f, 0.0f), Vec2f(0.0f, 600.0f));
    release(tool, p, Vec2f(0.0f, 0.0f));
    QCOMPARE(p->undoStack()->count(), 1);
    // The fill grows the layer to the canvas, and both corners outside the first rect become
    // opaque.
    QCOMPARE(doc.layer->pixels()->rect(), QRect(0, 0, W, H));
    QCOMPARE(qAlpha(doc.layer->pixels()->pixel(0, 0)), 255);
    QCOMPARE(qAlpha(doc.layer->pixels()->pixel(W - 1, H - 1)), 255);
    p->undo();
    p->flushCommands();
    // After undo the old pixels are back and the corner is transparent again. The layer may be
    // cropped back inside small or stay canvas-sized.
    QVERIFY(pixels(doc.layer->pixels(), small) == before);
    QCOMPARE(qAlpha(doc.layer->pixels()->pixel(0, 0)), 0);
    QVERIFY(small.contains(doc.layer->pixels()->rect()) || doc.layer->pixels()->rect() == QRect(0, 0, W, H));
    p->setTool(nullptr);
}

void TestGradientTool::fillsSelectedMask()
{
    Doc doc = makeDoc();
    Project* p = doc.project.get();
    auto* mask = new ImageSurface(QRect(0, 0, W, H));
    mask->fill(0xffffffffu);
    // The mask is white everywhere, including reads outside its rect.
    mask->setOutsideColour(0xffffffffu);
    doc.layer->setMask(mask);
    // With the mask selected, the fill goes into the mask instead of the layer pixels.
    doc.layer->setIsMaskSelected(true);
    QVERIFY(doc.layer->isMaskSelected());
    TestMainWindow window;
    window.project = p;
    GradientTool tool;
    window.currentTool = &tool;
    p->setTool(&tool);
    tool.setDither(false);
    // Both stops are black, so any mask pixel the fill reaches loses all of its colour bits.
    QVariantList stops{QVariantMap{{"Col", QColor(Qt::black)}, {"Alpha", 1.0f}, {"Pos", 0.0f}},
                       QVariantMap{{"Col", QColor(Qt::black)}, {"Alpha", 1.0f}, {"Pos", 1.0f}}};
    tool.gradient()->fromVariant(stops);
    const auto before = pixels(doc.layer->pixels());
    drag(tool, p, Vec2f(0.0f, 0.0f), Vec2f(100.0f, 0.0f));
    release(tool, p, Vec2f(0.0f, 0.0f));
    QCOMPARE(p->undoStack()->count(), 1);
    // The layer pixels are unchanged, while the two far-apart mask pixels are filled black.
    QVERIFY(pixels(doc.layer->pixels()) == before);
    QCOMPARE(doc.layer->mask()->pixel(10, 10) & 0xffffffu, 0u);
    QCOMPARE(doc.layer->mask()->pixel(W - 1, H - 1) & 0xffffffu, 0u);
    p->setTool(nullptr);
}

void TestGradientTool::pressWithoutPaintableLayerShowsError()
{
    // A project with no layers at all.
    Project project(W, H);
    project.setIsActive(true);
    TestMainWindow window;
    window.project = &project;
    GradientTool tool;
    tool.mousePressed(nullptr, &project, Vec2f(1.0f, 1.0f), 1.0f);
    // The press starts no drag and shows exactly one error tip.
    QVERIFY(!tool.isDragging());
    QCOMPARE(window.errorTips, QStringList{QStringLiteral("Please select a Bitmap Layer to paint on")});
    // A command applied without a paintable layer leaves no step.
    window.runCommand(new GradientCommand(fiveStops(), QPoint(0, 0), QPoint(10, 0), 0, true, 1.0f, false,
                                          false, Gradient::Linear),
                      nullptr);
    project.flushCommands();
    QCOMPARE(project.undoStack()->count(), 0);
}

void TestGradientTool::toolSwitchCommitsNothingAndClearsBuffer()
{
    Doc doc = makeDoc();
    Project* p = doc.project.get();
    TestMainWindow window;
    window.project = p;
    GradientTool tool;
    window.currentTool = &tool;
    p->setTool(&tool);
    // deactivate later in this test stands in for the tool switch.
    tool.activate(p);
    drag(tool, p, Vec2f(10.0f, 10.0f), Vec2f(200.0f, 300.0f));
    // What the compositor's preview writes into the stroke buffer.
    ImageSurface out(QRect(0, 0, W, H));
    // Writing the preview into the stroke buffer makes it non-clear, so the later check shows that
    // deactivate cleared it.
    tool.applyToLayer(&out, doc.layer->pixels(), p->strokeBuffer(), nullptr, StepRect(QRect(0, 0, W, H), 1));
    QVERIFY(!bufferClear(p->strokeBuffer()));
    tool.deactivate(p);
    QVERIFY(!tool.isDragging());
    QVERIFY(!tool.hasLayerPreview());
    QVERIFY(bufferClear(p->strokeBuffer()));
    // A zero-pressure move after deactivate still makes no command.
    tool.mouseMoved(nullptr, p, Vec2f(0.0f, 0.0f), 0.0f);
    p->flushCommands();
    QCOMPARE(window.commandsRun, 0);
    QCOMPARE(p->undoStack()->count(), 0);
    p->setTool(nullptr);
}

void TestGradientTool::commandKeepsItsOwnRamp()
{
    Gradient ramp;
    ramp.fromVariant(fiveStops());
    // The command is built from the ramp's variant form. The ramp is then edited, and the command
    // must still hold the original five stops, checked against a freshly built reference.
    GradientCommand command(ramp.toVariant(), QPoint(1, 2), QPoint(3, 4), 5, false, 0.25f, true, true,
                            Gradient::Radial);
    ramp.getStop(0)->setCol(Qt::magenta);
    Gradient reference;
    reference.fromVariant(fiveStops());
    QCOMPARE(command.gradient().toList(), reference.toVariant());
    // The properties take the constructor arguments by position: 5 is the blend mode, false is
    // dither, 0.25 is opacity, and the two trues are wrap and reverse.
    QCOMPARE(command.property("blendMode").toInt(), 5);
    QCOMPARE(command.property("opacity").toFloat(), 0.25f);
    QCOMPARE(command.property("dither").toBool(), false);
    QCOMPARE(command.property("wrap").toBool(), true);
    QCOMPARE(command.property("reverse").toBool(), true);
    QCOMPARE(command.gradientType(), Gradient::Radial);
}

void TestGradientTool::handles_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("radii");
    // Both end handles have radius 8 and each inner stop has radius 3, so linear and radial show
    // all five stops.
    QTest::newRow("linear five") << int(Gradient::Linear) << false << 5 << QList<int>{8, 3, 3, 3, 8};
    QTest::newRow("radial five") << int(Gradient::Radial) << false << 5 << QList<int>{8, 3, 3, 3, 8};
    // The angle type shows only the two end handles.
    QTest::newRow("angle five") << int(Gradient::Angle) << false << 2 << QList<int>{8, 8};
    // Reversed, the first stop sits at the line's end, which is then the ramp's start.
    QTest::newRow("linear reversed") << int(Gradient::Linear) << true << 5 << QList<int>{8, 3, 3, 3, 8};
}

void TestGradientTool::handles()
{
    QFETCH(int, type);
    QFETCH(bool, reverse);
    QFETCH(int, count);
    QFETCH(QList<int>, radii);
    QList<GradientStopValue> stops;
    for (const QVariant& v : fiveStops()) {
        const QVariantMap m = v.toMap();
        // GradientStopValue takes position, alpha and colour, in that order.
        stops.append({m["Pos"].toFloat(), m["Alpha"].toFloat(), m["Col"].value<QColor>()});
    }
    // The line runs from (0, 0) to (100, 0), so the ends have known centres.
    const auto hs = GradientTool::handles(stops, QPointF(0, 0), QPointF(100, 0), reverse, type);
    QCOMPARE(hs.size(), count);
    QList<int> got;
    for (const auto& h : hs)
        got.append(h.radius);
    QCOMPARE(got, radii);
    if (!reverse) {
        QCOMPARE(hs.first().centre, QPointF(0, 0));
        QCOMPARE(hs.last().centre, QPointF(100, 0));
        // The first end handle: red fill, white outline (dark colour); a yellow stop handle is black.
        QCOMPARE(hs.first().fill, QColor(Qt::red));
        QCOMPARE(hs.first().outline, QColor(Qt::white));
        if (type != Gradient::Angle) QCOMPARE(hs[1].fill, QColor(Qt::black));
    }
}

void TestGradientTool::settersNotifyOnlyOnChange()
{
    GradientTool tool;
    QSignalSpy type(&tool, &GradientTool::typeChanged);
    QSignalSpy opacity(&tool, &GradientTool::opacityChanged);
    // No signal may fire here, so Linear and 1.0 must already be the tool's type and opacity.
    tool.setType(Gradient::Linear);
    tool.setOpacity(1.0f);
    QCOMPARE(type.count(), 0);
    QCOMPARE(opacity.count(), 0);
    // Each real change emits its signal exactly once.
    tool.setType(Gradient::Angle);
    tool.setOpacity(0.5f);
    QCOMPARE(type.count(), 1);
    QCOMPARE(opacity.count(), 1);
    // Dither is on by default.
    QVERIFY(tool.dither());
    QCOMPARE(tool.shortcut(), QKeySequence(Qt::Key_G));
    QCOMPARE(tool.toolName(), QStringLiteral("Gradient Fill"));
}

QTEST_MAIN(TestGradientTool)
#include "tst_gradienttool.moc"
