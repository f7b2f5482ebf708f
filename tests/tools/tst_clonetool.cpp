/*
 * Checks the clone tool in Qt tests. Each test builds a project with one bitmap layer filled by a
 * fixed per-pixel pattern, sets a sample point with an Alt-click, and drags a stroke through the
 * tool's mouse handlers. It then compares the layer's pixels with copies saved beforehand. All
 * helpers share the W×H canvas, so pixel (x, y) of a saved dump sits at index y * W + x. A stroke
 * ends with a zero-pressure move, then the project's commands are flushed and the test waits for
 * one new undo step. Two tests call the compositing entry points directly, and one of them checks
 * against a per-pixel reference built with the matching blend op.
 */
#include "support/TestMainWindow.h"

#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "document/commands/StrokeCommand.h"
#include "document/compositing/StrokeCompositor.h"
#include "imaging/BlendOp.h"
#include "imaging/Paint16Surface.h"
#include "tools/CloneTool.h"

#include <QKeyEvent>
#include <QMutexLocker>
#include <QTest>

#include <memory>

namespace {
// Canvas size shared by every document, surface and pixel dump in this file.
constexpr int W = 480;
constexpr int H = 160;

// Mixes x and y into a 32-bit value with multiplications, an xor and a shift, all wrapping in
// unsigned arithmetic, then forces alpha to 0xff. Every pattern pixel is opaque, and neighbouring
// pixels differ, so a copy taken from a wrong offset shows up as a mismatch.
unsigned int patternPixel(int x, int y)
{
    unsigned int v = unsigned(x) * 2654435761u ^ unsigned(y) * 40503u;
    v ^= v >> 13;
    return 0xff000000u | (v & 0x00ffffffu);
}

// Keeps the project alive for the test's scope, together with a direct pointer to its only bitmap
// layer.
struct Doc
{
    std::unique_ptr<Project> project;
    BitmapLayer* layer = nullptr;
};

Doc makeDoc()
{
    Doc d;
    d.project = std::make_unique<Project>(W, H);
    // The layer is filled with the pattern before it is inserted, so the project's first and only
    // layer already holds the full pattern.
    d.layer = new BitmapLayer(d.project.get(), W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            d.layer->pixels()->setPixel(x, y, patternPixel(x, y));
    d.project->insertLayer(d.layer, nullptr);
    d.project->setIsActive(true);
    return d;
}

// Reads the surface row by row into a flat vector of W*H values, so index y * W + x holds pixel
// (x, y). The surface must be at least W×H.
std::vector<unsigned int> pixels(const ImageSurface* s)
{
    std::vector<unsigned int> out;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            out.push_back(s->pixel(x, y));
    return out;
}

// A hard, full-strength brush so that the middle of a stroke copies its source exactly.
void hardBrush(CloneTool& tool, float size = 20.0f)
{
    tool.settings()->setSize(size);
    tool.settings()->setHardness(1.0f);
    tool.settings()->setFlowControl(BrushSettings::Constant);
}

// Sets the sample point the way a user would: an Alt press that the tool must accept, a
// full-pressure click at (x, y), then the Alt release. QVERIFY records a failure and returns from
// this helper only.
void altClick(CloneTool& tool, Project* p, float x, float y)
{
    QKeyEvent alt(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    QVERIFY(tool.keyPressed(nullptr, p, &alt));
    tool.mousePressed(nullptr, p, Vec2f(x, y), 1.0f);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    tool.keyReleased(nullptr, p, &up);
}

// Draws a straight full-pressure stroke from a to b and ends it with a zero-pressure move at b.
// The undo count is read just before that closing move, so the check expects exactly one new step
// from this stroke.
void stroke(CloneTool& tool, Project* p, Vec2f a, Vec2f b)
{
    tool.mousePressed(nullptr, p, a, 1.0f);
    tool.mouseMoved(nullptr, p, b, 1.0f);
    const int before = p->undoStack()->count();
    tool.mouseMoved(nullptr, p, b, 0.0f);
    p->flushCommands();
    // A commit already under way on the command thread may finish just after the flush.
    QTRY_COMPARE(p->undoStack()->count(), before + 1);
}

// Transparent pixels are all alike (the layer may be cropped to its content after a commit).
std::vector<unsigned int> visible(std::vector<unsigned int> v)
{
    // Only the alpha byte decides. Any pixel with alpha 0 is rewritten to 0 whatever its colour
    // bits, e.g. 0x00123456 becomes 0, while opaque pixels stay as they are.
    for (unsigned int& p : v)
        if ((p >> 24) == 0) p = 0;
    return v;
}
} // namespace

class TestCloneTool : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test function and resets the modifiers kept by Tool, so an Alt left over
    // from one test cannot turn the next test's presses into sampling.
    void init() { Tool::setInputModifiers(Qt::NoModifier); }
    void identity();
    void paintsFromSamplePoint();
    void keepSamplePoint_data();
    void keepSamplePoint();
    void sameLayerEqualsCopy();
    void maskClonesMask();
    void sampleOutsideCanvasIgnored();
    void pressWithoutSourceTips();
    void transparentSourceLeavesLayer();
    void queuedStrokeIsFrozen();
    void referenceComposite_data();
    void referenceComposite();
};

// Checks the defaults of a freshly built tool. It then checks that selecting the tool with no
// sample point enters source-choosing mode, shows the cross cursor and posts the clone-source tip
// to the window created just before.
void TestCloneTool::identity()
{
    CloneTool tool;
    QCOMPARE(tool.toolName(), QStringLiteral("Clone"));
    QCOMPARE(tool.shortcutText(), QStringLiteral("C"));
    QCOMPARE(tool.settings()->size(), 40.0f);
    QCOMPARE(tool.settings()->hardness(), 0.0f);
    QCOMPARE(tool.settings()->flowControl(), int(BrushSettings::Pressure));
    QCOMPARE(tool.basicControls(), QStringLiteral("ToolControls/CloneTool.qml"));
    QCOMPARE(tool.icon(), QStringLiteral("Images/Icons/Stamp"));
    QVERIFY(!tool.hasLayerPreview());
    TestMainWindow window;
    tool.onSelected(nullptr);
    QVERIFY(tool.isChoosingSource());
    QCOMPARE(tool.cursorIndex(), int(CloneTool::CrossCursor));
    QCOMPARE(window.tips, QStringList{QStringLiteral("Left click to set the clone source")});
}

// A sample at (100,50) and a stroke starting at (300,50) give the offset (-200,0). Each painted
// pixel (x, y) must therefore equal the original at (x-200, y). The checked band y 46..54 stays
// within 4 pixels of the stroke line, inside the 20-pixel hard brush.
void TestCloneTool::paintsFromSamplePoint()
{
    TestMainWindow window;
    Doc doc = makeDoc();
    Project* p = doc.project.get();
    window.project = p;
    CloneTool tool;
    window.currentTool = &tool;
    p->setTool(&tool);
    hardBrush(tool);
    const auto original = pixels(doc.layer->pixels());
    altClick(tool, p, 100.0f, 50.0f);
    QCOMPARE(tool.samplePoint(), QPoint(100, 50));
    QVERIFY(tool.source() == doc.layer->pixels());
    QCOMPARE(p->cloneSourceLayer(), static_cast<Layer*>(doc.layer));
    stroke(tool, p, Vec2f(300.0f, 50.0f), Vec2f(340.0f, 50.0f));
    QCOMPARE(tool.offset(), QPoint(-200, 0));
    for (int x = 300; x <= 340; x += 4)
        for (int y = 46; y <= 54; y += 2)
            QCOMPARE(doc.layer->pixels()->pixel(x, y), original[size_t(y) * W + size_t(x - 200)]);
    // Far from the stroke nothing changed.
    QCOMPARE(doc.layer->pixels()->pixel(300, 120), original[size_t(120) * W + 300]);
    // Undo must restore every pixel of the layer, not just the sampled ones.
    p->undo();
    QVERIFY(pixels(doc.layer->pixels()) == original);
    p->setTool(nullptr);
}

// With the sample at (100,50) and the first stroke starting at (300,50), the offset is (-200,0).
// Kept for the second stroke at (400,80), that offset reads from (200,80).
void TestCloneTool::keepSamplePoint_data()
{
    QTest::addColumn<bool>("keep");
    QTest::addColumn<QPoint>("sourceOfSecond");
    // Aligned: the offset of the first stroke stays; kept: the second stroke starts at the sample.
    QTest::newRow("aligned") << false << QPoint(200, 80);
    QTest::newRow("keep sample point") << true << QPoint(100, 50);
}

void TestCloneTool::keepSamplePoint()
{
    QFETCH(bool, keep);
    QFETCH(QPoint, sourceOfSecond);
    TestMainWindow window;
    Doc doc = makeDoc();
    Project* p = doc.project.get();
    window.project = p;
    CloneTool tool;
    window.currentTool = &tool;
    p->setTool(&tool);
    hardBrush(tool, 12.0f);
    tool.setKeepSamplePoint(keep);
    const auto original = pixels(doc.layer->pixels());
    altClick(tool, p, 100.0f, 50.0f);
    stroke(tool, p, Vec2f(300.0f, 50.0f), Vec2f(310.0f, 50.0f));
    // isOffsetSet being the opposite of keep shows that the kept mode forgets the offset after
    // each stroke.
    QCOMPARE(tool.isOffsetSet(), !keep);
    stroke(tool, p, Vec2f(400.0f, 80.0f), Vec2f(420.0f, 80.0f));
    // d walks along the second stroke's run from 400 to 420, and the expected source pixel moves
    // by the same d from the source start.
    for (int d = 0; d <= 20; d += 5)
        QCOMPARE(doc.layer->pixels()->pixel(400 + d, 80),
                 original[size_t(sourceOfSecond.y()) * W + size_t(sourceOfSecond.x() + d)]);
    p->setTool(nullptr);
}

void TestCloneTool::sameLayerEqualsCopy()
{
    // A stroke whose source overlaps it: cloning from the layer itself gives what cloning from an
    // untouched copy of it gives.
    std::vector<unsigned int> results[2];
    // Run 0 samples and paints on the pattern layer itself. Run 1 samples on a copy layer made
    // current only for the Alt-click, then switches back so the stroke paints the original. The
    // source lies 15 pixels left of and 5 up from the stroke start, within the 30-pixel soft
    // brush, so dabs overlap their own source area.
    for (int fromCopy = 0; fromCopy < 2; ++fromCopy) {
        TestMainWindow window;
        Doc doc = makeDoc();
        Project* p = doc.project.get();
        window.project = p;
        BitmapLayer* copy = nullptr;
        if (fromCopy) {
            copy = new BitmapLayer(p, W, H);
            copy->pixels()->copyFrom(doc.layer->pixels());
            p->insertLayer(copy, nullptr);
        }
        CloneTool tool;
        window.currentTool = &tool;
        p->setTool(&tool);
        tool.settings()->setSize(30.0f);
        tool.settings()->setHardness(0.4f);
        if (copy) p->setCurrentLayer(copy);
        altClick(tool, p, 60.0f, 50.0f);
        p->setCurrentLayer(doc.layer);
        tool.mousePressed(nullptr, p, Vec2f(75.0f, 55.0f), 1.0f);
        tool.mouseMoved(nullptr, p, Vec2f(120.0f, 60.0f), 0.8f);
        tool.mouseMoved(nullptr, p, Vec2f(200.0f, 70.0f), 0.6f);
        tool.mouseMoved(nullptr, p, Vec2f(200.0f, 70.0f), 0.0f);
        p->flushCommands();
        // Exactly one step, because each pass builds a fresh project with no earlier history.
        QTRY_COMPARE(p->undoStack()->count(), 1);
        results[fromCopy] = pixels(doc.layer->pixels());
        p->setTool(nullptr);
    }
    QVERIFY(results[0] == results[1]);
}

// The mask is a mono ramp holding (7x + 3y) & 0xff in each colour channel. With the mask selected,
// the tool must sample from and paint into the mask rather than the layer's pixels. Only the low
// byte is compared, since the ramp puts the same value in all three channels.
void TestCloneTool::maskClonesMask()
{
    TestMainWindow window;
    Doc doc = makeDoc();
    Project* p = doc.project.get();
    window.project = p;
    auto* mask = new ImageSurface(W, H);
    mask->setMono(true);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const unsigned v = unsigned((x * 7 + y * 3) & 0xff);
            mask->setPixel(x, y, 0xff000000u | v * 0x010101u);
        }
    doc.layer->setMask(mask);
    doc.layer->setIsMaskSelected(true);
    // No source has been chosen yet, so the static lookup gives null even though a mask is
    // selected.
    QCOMPARE(CloneTool::sourceSurface(p), static_cast<ImageSurface*>(nullptr));
    CloneTool tool;
    window.currentTool = &tool;
    p->setTool(&tool);
    hardBrush(tool);
    std::vector<unsigned int> before = pixels(mask);
    altClick(tool, p, 100.0f, 50.0f);
    QVERIFY(tool.source() == mask);
    stroke(tool, p, Vec2f(300.0f, 50.0f), Vec2f(330.0f, 50.0f));
    for (int x = 300; x <= 330; x += 5)
        QCOMPARE(mask->pixel(x, 50) & 0xffu, before[size_t(50) * W + size_t(x - 200)] & 0xffu);
    p->setTool(nullptr);
}

// Samples past the right edge (x = W + 5) and at x = -0.5 must leave no source in either the tool
// or the project. Truncating -0.5 toward zero would give column 0, yet it still counts as outside.
void TestCloneTool::sampleOutsideCanvasIgnored()
{
    TestMainWindow window;
    Doc doc = makeDoc();
    Project* p = doc.project.get();
    CloneTool tool;
    p->setTool(&tool);
    altClick(tool, p, float(W) + 5.0f, 10.0f);
    QVERIFY(tool.source() == nullptr);
    QCOMPARE(p->cloneSourceLayer(), static_cast<Layer*>(nullptr));
    altClick(tool, p, -0.5f, 10.0f);
    QCOMPARE(p->cloneSourceLayer(), static_cast<Layer*>(nullptr));
    p->setTool(nullptr);
}

void TestCloneTool::pressWithoutSourceTips()
{
    TestMainWindow window;
    Doc doc = makeDoc();
    Project* p = doc.project.get();
    window.project = p;
    CloneTool tool;
    p->setTool(&tool);
    // A press with no source must start no stroke. last() reads the most recent tip, which must
    // name the Alt-click.
    tool.mousePressed(nullptr, p, Vec2f(10.0f, 10.0f), 1.0f);
    QVERIFY(!tool.isStrokeActive());
    QCOMPARE(window.tips.last(), QStringLiteral("Alt left click to set the clone source"));
    p->setTool(nullptr);
}

void TestCloneTool::transparentSourceLeavesLayer()
{
    TestMainWindow window;
    Doc doc = makeDoc();
    Project* p = doc.project.get();
    window.project = p;
    // Columns 0..199 get alpha 0. With the offset (-200,0), the 30-pixel stroke from x 300 to 340
    // reads source x of about 85..155, all inside that transparent block, so no visible pixel may
    // change.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < 200; ++x)
            doc.layer->pixels()->setPixel(x, y, 0x00123456u);
    CloneTool tool;
    window.currentTool = &tool;
    p->setTool(&tool);
    hardBrush(tool, 30.0f);
    const auto original = pixels(doc.layer->pixels());
    altClick(tool, p, 100.0f, 50.0f);
    stroke(tool, p, Vec2f(300.0f, 50.0f), Vec2f(340.0f, 60.0f));
    QVERIFY(visible(pixels(doc.layer->pixels())) == visible(original));
    p->setTool(nullptr);
}

// The compositor is taken mid-stroke and owned here. Pending dabs are composited into the
// project's stroke buffer with the project mutex held, and the buffer is copied. The sample point
// is then moved and the old source painted green. Applying the frozen compositor onto an opaque
// black layer must still give, at (310,50), the original pixel at (110,50).
void TestCloneTool::queuedStrokeIsFrozen()
{
    // The compositing made at the release keeps its offset and source pixels whatever happens next.
    Doc doc = makeDoc();
    Project* p = doc.project.get();
    CloneTool tool;
    p->setTool(&tool);
    hardBrush(tool);
    altClick(tool, p, 100.0f, 50.0f);
    tool.mousePressed(nullptr, p, Vec2f(300.0f, 50.0f), 1.0f);
    tool.mouseMoved(nullptr, p, Vec2f(320.0f, 50.0f), 1.0f);
    std::unique_ptr<StrokeCompositor> frozen(tool.createStrokeCompositor());
    {
        QMutexLocker lock(&p->mutex());
        p->compositePendingDabs();
    }
    Paint16Surface strokeCopy(W, H);
    strokeCopy.copyFrom(p->strokeBuffer());
    const auto original = pixels(doc.layer->pixels());
    // A new sample point and new pixels at the old source.
    altClick(tool, p, 10.0f, 10.0f);
    doc.layer->pixels()->fillRect(0xff00ff00u, StepRect(QRect(0, 0, 200, H)));
    ImageSurface out(W, H);
    ImageSurface layer(W, H);
    // Opaque black destination; at the hard dab's centre the result must be exactly the cloned
    // source pixel.
    layer.fill(0xff000000u);
    frozen->applyToLayer(&out, &layer, &strokeCopy, nullptr, StepRect(QRect(0, 0, W, H)));
    QCOMPARE(out.pixel(310, 50), original[size_t(50) * W + 110]);
    p->setTool(nullptr);
}

void TestCloneTool::referenceComposite_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("blendMode");
    QTest::addColumn<float>("opacity");
    QTest::newRow("normal") << 1 << 0 << 1.0f;
    QTest::newRow("multiply half") << 1 << 1 << 0.5f;
    QTest::newRow("step 3 screen") << 3 << 2 << 0.8f;
}

// The reference clone pixel at (x, y) takes the source pixel at (x+dx, y+dy) and scales its alpha
// by the stroke buffer's alpha. For example, stroke alpha 128 and source alpha 200 give
// 128*200/255 = 100. That clone layer is then composited by a blend op of the same mode and
// opacity.
void TestCloneTool::referenceComposite()
{
    // Against the obvious per-pixel reading of the clone rule.
    QFETCH(int, step);
    QFETCH(int, blendMode);
    QFETCH(float, opacity);
    const int w = 40, h = 30;
    ImageSurface source(w, h), layer(w, h), out(w, h), expected(w, h);
    Paint16Surface strokeBuffer(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            source.setPixel(x, y, (unsigned(x * 37 + y * 11) % 256u) << 24 | (patternPixel(x, y) & 0xffffffu));
            layer.setPixel(x, y, patternPixel(y, x));
            strokeBuffer.setPixel(x, y, unsigned((x * 13 + y * 7) % 256) << 24 | 0xffffffu);
        }
    const int dx = -5, dy = 3;
    const StepRect region(QRect(2, 1, 33, 25), step);
    CloneTool::cloneStroke(&out, &layer, &strokeBuffer, nullptr, region, &source, dx, dy, blendMode, opacity);
    ImageSurface clone(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned a = strokeBuffer.pixel(x, y) >> 24;
            const unsigned s = source.pixel(x + dx, y + dy);
            clone.setPixel(x, y, ((a * (s >> 24)) / 255u) << 24 | (s & 0xffffffu));
        }
    createBlendOp(blendMode)->composite(&expected, &layer, &clone, region, opacity);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Only pixels the step grid visits are compared: those inside the step-aligned region
            // whose x and y are multiples of step. With step 3 that means columns and rows 0, 3,
            // 6, and so on.
            const QRect aligned = region.alignToStep();
            const bool visited = aligned.contains(x, y) && (x % step) == 0 && (y % step) == 0 &&
                                 x + step - 1 <= aligned.right() + step - 1;
            if (!visited) continue;
            QCOMPARE(out.pixel(x, y), expected.pixel(x, y));
        }
}

QTEST_MAIN(TestCloneTool)
#include "tst_clonetool.moc"
