/*
 * Tests the four transform tools (basic, free, perspective and skew) on a small document. It
 * checks what they lift, how the corner quad follows the basic pose or handle drags, hit testing,
 * nudges, and the accept, cancel, switch and hand-back paths. Doc builds a 96×80 project with one
 * bitmap layer, filled by patternPixel over a rectangle, and an optional soft-edged selection. It
 * wires this to SwitchingWindow, which switches tools as the editor does and never stores a
 * transient tool as previous. Selecting a transform tool through Doc::select lifts the content.
 * Ending the session posts a hand-back, which Doc::settle runs before the test checks the current
 * tool and the undo count. key and drag set the static input modifiers around synthetic events and
 * clear them afterwards.
 */
#include "support/TestMainWindow.h"

#include "document/layers/BitmapLayer.h"
#include "document/commands/HistoryCommand.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/UndoStack.h"
#include "filters/ImageCanvas.h"
#include "imaging/Paint16Surface.h"
#include "tools/transform/TransformTool.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTest>

#include <cmath>
#include <memory>

namespace {
// Canvas size. The default layer rectangle of Doc, 40×30 at (20, 16), sits inside it with room to
// move.
constexpr int W = 96;
constexpr int H = 80;
constexpr double Pi = 3.14159265358979323846;

// Gives each coordinate a fixed, fully opaque colour, so that a shifted pixel differs from its
// neighbours and a restored pixel can be compared exactly; only the low 24 bits come from the mix
// and the alpha byte is forced to 0xff.
unsigned int patternPixel(int x, int y)
{
    unsigned int v = unsigned(x) * 2654435761u ^ unsigned(y) * 40503u;
    v ^= v >> 13;
    return 0xff000000u | (v & 0x00ffffffu);
}

// A plain tool to hand back to.
class PlainTool : public Tool
{
public:
    // Non-transient, with no behaviour beyond its name, so it is a neutral tool to start from and
    // hand back to.
    QString toolName() const override { return QStringLiteral("Plain"); }
};

// Switches tools the way the window does: a transient tool is never remembered as the previous one.
class SwitchingWindow : public TestMainWindow
{
public:
    Tool* current = nullptr;
    Tool* previous = nullptr;
    int switches = 0;

    // Reselecting the current tool returns early without counting a switch. The outgoing tool is
    // stored as previous only when it is not transient, and the new tool is then mirrored into the
    // base window and handed to the project.
    void setTool(Tool* tool) override
    {
        if (tool == current) return;
        ++switches;
        if (current && !current->isTransient()) previous = current;
        current = tool;
        TestMainWindow::currentTool = tool;
        project->setTool(tool);
    }
    Tool* currentTool() const override { return current; }
    Tool* previousTool() const override { return previous; }
};

// Maps image to view as a plain scale by z. Tests set z to change the zoom the tools see, for
// example for nudge steps, and redrawAll does nothing, so no real view is needed.
class StubCanvas : public ImageCanvas
{
public:
    float z = 1.0f;
    QPointF imageToView(float x, float y) const override { return QPointF(x * z, y * z); }
    void redrawAll() override {}
    float zoom() const override { return z; }
};

struct Doc
{
    // Declared before window, plain and canvas, so those members are destroyed first and the
    // project is destroyed last.
    std::unique_ptr<Project> project;
    BitmapLayer* layer = nullptr;
    SwitchingWindow window;
    PlainTool plain;
    StubCanvas canvas;

    // A layer with content over layerRect; optionally a soft-edged selection over selRect.
    explicit Doc(const QRect& layerRect = QRect(20, 16, 40, 30), const QRect& selRect = QRect())
    {
        project = std::make_unique<Project>(W, H);
        layer = new BitmapLayer(project.get(), W, H);
        // Only pixels inside layerRect are set, so Doc{QRect()} leaves a layer with no content,
        // which nothingToLiftHandsBack relies on.
        layer->pixels()->resizeTo(layerRect);
        for (int y = layerRect.top(); y <= layerRect.bottom(); ++y)
            for (int x = layerRect.left(); x <= layerRect.right(); ++x)
                layer->pixels()->setPixel(x, y, patternPixel(x, y));
        project->insertLayer(layer, nullptr);
        project->setIsActive(true);
        if (!selRect.isEmpty()) {
            ImageSurface* sel = project->selection()->mask();
            for (int y = selRect.top(); y <= selRect.bottom(); ++y)
                for (int x = selRect.left(); x <= selRect.right(); ++x) {
                    // The left column and bottom row get coverage 0, and the inside gets coverage
                    // 60 to 255 that varies with position. For example, at (26, 21): 26*13 + 21*7
                    // = 485, 485 % 196 = 93, so the coverage is 153. The grey value is copied into
                    // all three colour channels.
                    const bool edge = x == selRect.left() || y == selRect.bottom();
                    const unsigned v = edge ? 0u : 60u + unsigned(x * 13 + y * 7) % 196u;
                    sel->setPixel(x, y, 0xff000000u | v * 0x010101u);
                }
            // Needed after writing the mask pixels directly, so that bounds() matches them;
            // liftsWholeLayerOrSelection compares liftedBounds with these bounds.
            project->selection()->updateBounds();
        }
        // The window needs the project before its first setTool, because setTool hands every tool
        // to the project.
        window.project = project.get();
        window.setTool(&plain);
    }
    // Every test here declares its transform tool before its Doc, so the tool still exists when
    // this switches away from it; clearing the project's tool afterwards leaves the project
    // holding no tool pointer when the other members go.
    ~Doc()
    {
        window.setTool(&plain);
        project->setTool(nullptr);
    }

    void select(Tool* tool) { window.setTool(tool); }
    // Runs the posted hand-back.
    static void settle() { QCoreApplication::sendPostedEvents(); }
    // The number of undo commands, used to count commits.
    int steps() const { return project->undoStack()->count(); }
};

// Flattens the whole canvas row by row, so that two surfaces compare with one vector equality.
std::vector<unsigned int> grab(const ImageSurface* s)
{
    std::vector<unsigned int> out;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            out.push_back(s->pixel(x, y));
    return out;
}

// Sets the modifiers both on the event and as the static Tool modifiers, and clears the static
// ones after, so later calls start with none.
void key(Tool& tool, ImageCanvas* canvas, Project* p, int k, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    Tool::setInputModifiers(mods);
    QKeyEvent event(QEvent::KeyPress, k, mods);
    tool.keyPressed(canvas, p, &event);
    Tool::setInputModifiers(Qt::NoModifier);
}

// A hover at the start point with zero pressure lets the tool find the handle under the cursor.
// The press and the pressed move then drag, and the final zero-pressure move ends the drag without
// a mouseReleased call; freeFamilyDrags checks that dragMode is back to 0.
void drag(Tool& tool, ImageCanvas* canvas, Project* p, QPointF from, QPointF to,
          Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    Tool::setInputModifiers(mods);
    tool.mouseMoved(canvas, p, Vec2f(float(from.x()), float(from.y())), 0.0f);
    tool.mousePressed(canvas, p, Vec2f(float(from.x()), float(from.y())), 1.0f);
    tool.mouseMoved(canvas, p, Vec2f(float(to.x()), float(to.y())), 1.0f);
    tool.mouseMoved(canvas, p, Vec2f(float(to.x()), float(to.y())), 0.0f);
    Tool::setInputModifiers(Qt::NoModifier);
}

// Per-axis tolerance, not a distance.
bool near(const QPointF& a, const QPointF& b, double eps = 1e-3)
{
    return std::abs(a.x() - b.x()) < eps && std::abs(a.y() - b.y()) < eps;
}

// Formats a quad for failure messages.
QString show(const Quad& q)
{
    QString s;
    for (const QPointF& p : q)
        s += QStringLiteral("(%1, %2) ").arg(p.x()).arg(p.y());
    return s;
}
} // namespace

class TestTransformTool : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void namesAndFlags();
    void liftsWholeLayerOrSelection();
    void nothingToLiftHandsBack();
    void basicCorners_data();
    void basicCorners();
    void rotationFloors_data();
    void rotationFloors();
    void edgeScaling_data();
    void edgeScaling();
    void pivotDragKeepsQuad();
    void nudges_data();
    void nudges();
    void freeFamilyDrags_data();
    void freeFamilyDrags();
    void handleHits_data();
    void handleHits();
    void acceptUnchangedRecordsNothing();
    void cancelRestoresPixelsAndMask_data();
    void cancelRestoresPixelsAndMask();
    void previewEqualsCommit_data();
    void previewEqualsCommit();
    void switchCommitsOnce();
    void otherCommandCommitsOnce();
    void keyboardBlocked();
    void hostileValues_data();
    void hostileValues();
};

void TestTransformTool::namesAndFlags()
{
    BasicTransformTool basic;
    FreeTransformTool free;
    PerspectiveTransformTool perspective;
    SkewTransformTool skew;
    QCOMPARE(basic.toolName(), QStringLiteral("Transform"));
    QCOMPARE(free.toolName(), QStringLiteral("Free Transform"));
    QCOMPARE(perspective.toolName(), QStringLiteral("Perspective Transform"));
    QCOMPARE(skew.toolName(), QStringLiteral("Skew Transform"));
    QCOMPARE(basic.basicControls(), QStringLiteral("ToolControls/BasicTransform.qml"));
    for (Tool* t : std::initializer_list<Tool*>{&basic, &free, &perspective, &skew}) {
        QVERIFY(t->isTransient());
        QVERIFY(!t->showInToolPanel());
        QVERIFY(t->shortcut().isEmpty());
        QVERIFY(t->icon().isEmpty());
        QVERIFY(!t->hasLayerPreview());
    }
    // The free tool has no basic controls file, unlike the basic tool.
    QVERIFY(free.basicControls().isEmpty());
    // The modifier tests of the family: constrain corner, constrain edge, link corner, link edge.
    const Qt::KeyboardModifiers none = Qt::NoModifier, ctrl = Qt::ControlModifier, alt = Qt::AltModifier;
    // The defaults differ per tool: the free tool moves freely unless Ctrl is held, the
    // perspective tool constrains and links corners unless Alt is held, and the skew tool
    // constrains corners and links them only with Alt. freeFamilyDrags checks the drags that
    // result.
    QCOMPARE(free.constrainCornerDrag(none), false);
    QCOMPARE(free.constrainCornerDrag(ctrl), true);
    QCOMPARE(free.linkEdgeDrag(alt), true);
    QCOMPARE(perspective.constrainCornerDrag(none), true);
    QCOMPARE(perspective.constrainEdgeDrag(ctrl), false);
    QCOMPARE(perspective.linkCornerDrag(none), true);
    QCOMPARE(perspective.linkCornerDrag(alt), false);
    QCOMPARE(perspective.linkEdgeDrag(none), false);
    QCOMPARE(skew.constrainCornerDrag(none), true);
    QCOMPARE(skew.linkCornerDrag(none), false);
    QCOMPARE(skew.linkCornerDrag(alt), true);
}

void TestTransformTool::liftsWholeLayerOrSelection()
{
    {
        BasicTransformTool tool;
        Doc doc;
        doc.select(&tool);
        QVERIFY(tool.hasLayerPreview());
        QVERIFY(tool.isWholeLayer());
        // The layer rectangle (20, 16, 40, 30) gives corners at x 20 and 60 and y 16 and 46, and a
        // centre of (40, 31) that becomes the initial position.
        QCOMPARE(tool.liftedBounds(), QRect(20, 16, 40, 30));
        QCOMPARE(tool.positionX(), 40.0f);
        QCOMPARE(tool.positionY(), 31.0f);
        const Quad expect{QPointF(20, 16), QPointF(60, 16), QPointF(60, 46), QPointF(20, 46)};
        QCOMPARE(tool.corners(), expect);
        QCOMPARE(tool.sourceCorners(), expect);
        // Handles 0 to 3 are edge midpoints (top, right, bottom, left), and handles 4 to 7 are the
        // corners; handle(3) is the left midpoint (20, 31) and handle(6) is the bottom-right
        // corner.
        QCOMPARE(tool.handle(0), QPointF(40, 16));
        QCOMPARE(tool.handle(3), QPointF(20, 31));
        QCOMPARE(tool.handle(6), QPointF(60, 46));
    }
    {
        FreeTransformTool tool;
        Doc doc(QRect(20, 16, 40, 30), QRect(30, 20, 10, 12));
        doc.select(&tool);
        QVERIFY(!tool.isWholeLayer());
        // With a selection, only the selection is lifted, not the whole layer.
        QCOMPARE(tool.liftedBounds(), doc.project->selection()->bounds());
    }
}

void TestTransformTool::nothingToLiftHandsBack()
{
    BasicTransformTool tool;
    Doc doc{QRect()};
    doc.select(&tool);
    // An empty layer lifts nothing, so there is no preview. The tool stays current until the
    // posted hand-back runs and records no undo step.
    QVERIFY(!tool.hasLayerPreview());
    QCOMPARE(doc.window.current, &tool);
    Doc::settle();
    QCOMPARE(doc.window.current, static_cast<Tool*>(&doc.plain));
    QCOMPARE(doc.steps(), 0);
}

void TestTransformTool::basicCorners_data()
{
    QTest::addColumn<float>("scaleX");
    QTest::addColumn<float>("scaleY");
    QTest::addColumn<float>("degrees");
    QTest::addColumn<QPointF>("position");
    QTest::newRow("identity") << 1.0f << 1.0f << 0.0f << QPointF(40, 31);
    QTest::newRow("moved") << 1.0f << 1.0f << 0.0f << QPointF(10.5, -3);
    QTest::newRow("scaled") << 2.0f << 0.5f << 0.0f << QPointF(40, 31);
    QTest::newRow("mirrored") << -1.0f << 1.0f << 0.0f << QPointF(40, 31);
    QTest::newRow("turned") << 1.0f << 1.0f << 30.0f << QPointF(40, 31);
    QTest::newRow("all") << 1.5f << 0.75f << -100.0f << QPointF(12, 60);
}

void TestTransformTool::basicCorners()
{
    QFETCH(float, scaleX);
    QFETCH(float, scaleY);
    QFETCH(float, degrees);
    QFETCH(QPointF, position);
    BasicTransformTool tool;
    Doc doc;
    doc.select(&tool);
    // The tool takes its rotation in radians.
    const float a = float(degrees * Pi / 180);
    tool.setScaleX(scaleX);
    tool.setScaleY(scaleY);
    tool.setRotation(a);
    tool.setPositionX(float(position.x()));
    tool.setPositionY(float(position.y()));
    // corner = R(a) S (source - centre) + position, written out here.
    const QPointF src[4] = {QPointF(20, 16), QPointF(60, 16), QPointF(60, 46), QPointF(20, 46)};
    const Quad c = tool.corners();
    for (int i = 0; i < 4; ++i) {
        const double vx = (src[i].x() - 40) * scaleX, vy = (src[i].y() - 31) * scaleY;
        const QPointF expect(vx * std::cos(a) - vy * std::sin(a) + position.x(),
                             vx * std::sin(a) + vy * std::cos(a) + position.y());
        // For the "scaled" row, corner 0 at (20, 16) gives (-20*2, -15*0.5) = (-40, -7.5), plus
        // the position (40, 31), which is (0, 23.5).
        QVERIFY2(near(c[size_t(i)], expect), qPrintable(show(c)));
        QVERIFY(near(tool.handle(i + 4), expect));
    }
    // Each edge handle i lies halfway between corner i and corner i+1, wrapping from 3 to 0.
    for (int i = 0; i < 4; ++i)
        QVERIFY(near(tool.handle(i), (c[size_t(i)] + c[size_t((i + 1) % 4)]) / 2));
}

void TestTransformTool::rotationFloors_data()
{
    QTest::addColumn<double>("degrees");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<double>("expected");
    // Expected angles: with Shift, 7 becomes 5, -3 becomes -5 and 10 stays 10; with Ctrl, 12
    // becomes 10; without a modifier, the angle is kept exactly.
    QTest::newRow("7 shift") << 7.0 << int(Qt::ShiftModifier) << 5.0;
    QTest::newRow("-3 shift") << -3.0 << int(Qt::ShiftModifier) << -5.0;
    QTest::newRow("12 ctrl") << 12.0 << int(Qt::ControlModifier) << 10.0;
    QTest::newRow("10 shift") << 10.0 << int(Qt::ShiftModifier) << 10.0;
    QTest::newRow("7 free") << 7.0 << int(Qt::NoModifier) << 7.0;
    QTest::newRow("-93 free") << -93.0 << int(Qt::NoModifier) << -93.0;
}

void TestTransformTool::rotationFloors()
{
    QFETCH(double, degrees);
    QFETCH(int, modifiers);
    QFETCH(double, expected);
    BasicTransformTool tool;
    Doc doc;
    doc.select(&tool);
    // Pressed outside the lifted rectangle, level with the pivot: a rotation drag from angle 0.
    const QPointF pivot(tool.positionX(), tool.positionY());
    const double r = 35, a = degrees * Pi / 180;
    // The press at (75, 31) is 15 pixels right of the right edge handle. The end point stays at
    // radius 35, so only the angle changes.
    drag(tool, &doc.canvas, doc.project.get(), pivot + QPointF(r, 0),
         pivot + QPointF(r * std::cos(a), r * std::sin(a)), Qt::KeyboardModifiers(modifiers));
    QVERIFY2(std::abs(tool.rotation() * 180 / Pi - expected) < 1e-3,
             qPrintable(QString::number(tool.rotation() * 180 / Pi)));
}

void TestTransformTool::edgeScaling_data()
{
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<float>("scaleX");
    QTest::addColumn<float>("scaleY");
    QTest::addColumn<QPointF>("fixedPoint"); // a point that must not move
    // The right edge at x 60 dragged to 100 doubles the 40-pixel width.
    QTest::newRow("keeps ratio, left edge fixed") << int(Qt::NoModifier) << 2.0f << 2.0f << QPointF(20, 31);
    QTest::newRow("shift: width only") << int(Qt::ShiftModifier) << 2.0f << 1.0f << QPointF(20, 31);
    // About the pivot (40, 31): the handle's distance 20 becomes 60.
    QTest::newRow("alt: about the pivot") << int(Qt::AltModifier) << 3.0f << 3.0f << QPointF(40, 31);
}

void TestTransformTool::edgeScaling()
{
    QFETCH(int, modifiers);
    QFETCH(float, scaleX);
    QFETCH(float, scaleY);
    QFETCH(QPointF, fixedPoint);
    BasicTransformTool tool;
    Doc doc;
    doc.select(&tool);
    drag(tool, &doc.canvas, doc.project.get(), QPointF(60, 31), QPointF(100, 31),
         Qt::KeyboardModifiers(modifiers));
    // In the default row the width goes from 40 to 80 while the ratio is kept, so both scales are
    // 2; Shift changes only scaleX.
    QCOMPARE(tool.scaleX(), scaleX);
    QCOMPARE(tool.scaleY(), scaleY);
    // The fixed point is where the left edge's midpoint (or the pivot) was, and still is.
    const Quad c = tool.corners();
    // The left edge midpoint is the average of corners 0 and 3.
    if (fixedPoint == QPointF(20, 31))
        QVERIFY2(near((c[0] + c[3]) / 2, fixedPoint), qPrintable(show(c)));
    else
        QVERIFY(near(QPointF(tool.positionX(), tool.positionY()), fixedPoint));
}

void TestTransformTool::pivotDragKeepsQuad()
{
    BasicTransformTool tool;
    Doc doc;
    doc.select(&tool);
    tool.setRotation(float(20 * Pi / 180));
    tool.setScaleX(1.5f);
    const Quad before = tool.corners();
    // Starts on the pivot at (40, 31), so the drag moves the pivot and leaves the rotated, scaled
    // quad where it was.
    drag(tool, &doc.canvas, doc.project.get(), QPointF(40, 31), QPointF(52, 27));
    QCOMPARE(tool.positionX(), 52.0f);
    QCOMPARE(tool.positionY(), 27.0f);
    const Quad after = tool.corners();
    for (size_t i = 0; i < 4; ++i)
        QVERIFY2(near(before[i], after[i], 1e-2), qPrintable(show(before) + show(after)));
    // Rotating now turns about the new pivot: it stays put.
    tool.setRotation(float(60 * Pi / 180));
    QCOMPARE(tool.positionX(), 52.0f);
}

void TestTransformTool::nudges_data()
{
    QTest::addColumn<float>("zoom");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<float>("step");
    // Expected steps: zoom 1 gives 1 and zoom 0.5 gives 2, while zoom 4 still gives 1 without a
    // modifier and 0.25 with Ctrl. Shift gives 20 at zoom 0.5 and 3 at zoom 3.
    QTest::newRow("zoom 1") << 1.0f << int(Qt::NoModifier) << 1.0f;
    QTest::newRow("zoom 0.5") << 0.5f << int(Qt::NoModifier) << 2.0f;
    QTest::newRow("zoom 0.5 shift") << 0.5f << int(Qt::ShiftModifier) << 20.0f;
    QTest::newRow("zoom 4") << 4.0f << int(Qt::NoModifier) << 1.0f;
    QTest::newRow("zoom 4 ctrl") << 4.0f << int(Qt::ControlModifier) << 0.25f;
    QTest::newRow("zoom 3 shift") << 3.0f << int(Qt::ShiftModifier) << 3.0f;
}

void TestTransformTool::nudges()
{
    QFETCH(float, zoom);
    QFETCH(int, modifiers);
    QFETCH(float, step);
    const auto mods = Qt::KeyboardModifiers(modifiers);
    QCOMPARE(TransformTool::nudgeStep(zoom, mods), step);
    {
        BasicTransformTool tool;
        Doc doc;
        doc.canvas.z = zoom;
        doc.select(&tool);
        key(tool, &doc.canvas, doc.project.get(), Qt::Key_Right, mods);
        key(tool, &doc.canvas, doc.project.get(), Qt::Key_Up, mods);
        // Right adds the step to x, and Up subtracts it from y, because image y grows downward.
        QCOMPARE(tool.positionX(), 40.0f + step);
        QCOMPARE(tool.positionY(), 31.0f - step);
        QVERIFY(near(tool.corners()[0], QPointF(20 + step, 16 - step)));
    }
    {
        PerspectiveTransformTool tool;
        Doc doc;
        doc.canvas.z = zoom;
        doc.select(&tool);
        key(tool, &doc.canvas, doc.project.get(), Qt::Key_Left, mods);
        key(tool, &doc.canvas, doc.project.get(), Qt::Key_Down, mods);
        // The perspective tool has no basic pose; an arrow key moves all four corners.
        const Quad c = tool.corners();
        QVERIFY(near(c[0], QPointF(20 - step, 16 + step)));
        QVERIFY(near(c[2], QPointF(60 - step, 46 + step)));
    }
}

void TestTransformTool::freeFamilyDrags_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QPointF>("from");
    QTest::addColumn<QPointF>("to");
    QTest::addColumn<Quad>("expected");
    const Quad o{QPointF(20, 16), QPointF(60, 16), QPointF(60, 46), QPointF(20, 46)};
    // Builds an expected quad by adding the listed offsets to the listed corners of the unmoved
    // rectangle.
    auto moved = [&](std::initializer_list<std::pair<int, QPointF>> deltas) {
        Quad q = o;
        for (const auto& [i, d] : deltas)
            q[size_t(i)] += d;
        return q;
    };
    const QPointF tl(20, 16), right(60, 31);
    // The perspective tool slides the top-left corner right; its partner moves left by as much.
    QTest::newRow("perspective corner") << "perspective" << int(Qt::NoModifier) << tl << QPointF(30, 18)
                                        << moved({{0, QPointF(10, 0)}, {1, QPointF(-10, 0)}});
    // A mostly vertical drag of 8 keeps only the y move, and the linked partner is then corner 3
    // on the same side.
    QTest::newRow("perspective corner down") << "perspective" << int(Qt::NoModifier) << tl << QPointF(21, 24)
                                             << moved({{0, QPointF(0, 8)}, {3, QPointF(0, -8)}});
    QTest::newRow("perspective alt") << "perspective" << int(Qt::AltModifier) << tl << QPointF(30, 18)
                                     << moved({{0, QPointF(10, 0)}});
    // With Ctrl the full (10, 2) move is kept, and only corner 0 moves.
    QTest::newRow("perspective ctrl")
        << "perspective" << int(Qt::ControlModifier) << tl << QPointF(30, 18) << moved({{0, QPointF(10, 2)}});
    // Skew constrains to the horizontal by default, and only Alt links corner 1.
    QTest::newRow("skew corner") << "skew" << int(Qt::NoModifier) << tl << QPointF(30, 18)
                                 << moved({{0, QPointF(10, 0)}});
    QTest::newRow("skew corner alt") << "skew" << int(Qt::AltModifier) << tl << QPointF(30, 18)
                                     << moved({{0, QPointF(10, 0)}, {1, QPointF(-10, 0)}});
    QTest::newRow("free corner") << "free" << int(Qt::NoModifier) << tl << QPointF(30, 18)
                                 << moved({{0, QPointF(10, 2)}});
    QTest::newRow("free corner ctrl")
        << "free" << int(Qt::ControlModifier) << tl << QPointF(30, 18) << moved({{0, QPointF(10, 0)}});
    // Edges: the right edge is corners 1 and 2.
    QTest::newRow("free edge") << "free" << int(Qt::NoModifier) << right << QPointF(65, 33)
                               << moved({{1, QPointF(5, 2)}, {2, QPointF(5, 2)}});
    QTest::newRow("free edge alt")
        << "free" << int(Qt::AltModifier) << right << QPointF(65, 33)
        << moved({{1, QPointF(5, 2)}, {2, QPointF(5, 2)}, {3, QPointF(-5, -2)}, {0, QPointF(-5, -2)}});
    // Skew keeps only the larger axis of an edge drag: along the right edge (y) in the first row,
    // across it (x) in the second.
    QTest::newRow("skew edge along") << "skew" << int(Qt::NoModifier) << right << QPointF(61, 39)
                                     << moved({{1, QPointF(0, 8)}, {2, QPointF(0, 8)}});
    QTest::newRow("skew edge across") << "skew" << int(Qt::NoModifier) << right << QPointF(68, 32)
                                      << moved({{1, QPointF(8, 0)}, {2, QPointF(8, 0)}});
    QTest::newRow("perspective edge alt")
        << "perspective" << int(Qt::AltModifier) << right << QPointF(61, 39)
        << moved({{1, QPointF(0, 8)}, {2, QPointF(0, 8)}, {3, QPointF(0, -8)}, {0, QPointF(0, -8)}});
    // A drag from the centre moves the whole quad; Shift keeps only the larger axis, 9 down and
    // not 3 across.
    QTest::newRow("move shift")
        << "free" << int(Qt::ShiftModifier) << QPointF(40, 31) << QPointF(43, 40)
        << moved({{0, QPointF(0, 9)}, {1, QPointF(0, 9)}, {2, QPointF(0, 9)}, {3, QPointF(0, 9)}});
}

void TestTransformTool::freeFamilyDrags()
{
    QFETCH(QString, kind);
    QFETCH(int, modifiers);
    QFETCH(QPointF, from);
    QFETCH(QPointF, to);
    QFETCH(Quad, expected);
    // Held through the free tool type, which the perspective and skew tools derive from.
    std::unique_ptr<FreeTransformTool> tool;
    Doc doc;
    if (kind == "perspective")
        tool = std::make_unique<PerspectiveTransformTool>();
    else if (kind == "skew")
        tool = std::make_unique<SkewTransformTool>();
    else
        tool = std::make_unique<FreeTransformTool>();
    doc.select(tool.get());
    drag(*tool, &doc.canvas, doc.project.get(), from, to, Qt::KeyboardModifiers(modifiers));
    const Quad c = tool->corners();
    for (size_t i = 0; i < 4; ++i)
        QVERIFY2(near(c[i], expected[i]), qPrintable(show(c) + " expected " + show(expected)));
    QCOMPARE(tool->dragMode(), 0);
    // Switching away here commits the drag while the tool and the document both exist.
    doc.select(&doc.plain);
}

void TestTransformTool::handleHits_data()
{
    QTest::addColumn<float>("zoom");
    QTest::addColumn<QPointF>("at");
    QTest::addColumn<int>("handle");
    // The tolerance is 8/zoom image pixels. (56, 42) is 4 pixels from corner (60, 46) on each
    // axis: a hit at zoom 1, where the tolerance is 8, and a miss at zoom 2, where it is 4.
    QTest::newRow("top-left corner") << 1.0f << QPointF(21, 17) << 4;
    QTest::newRow("bottom-right corner") << 1.0f << QPointF(56, 42) << 6;
    QTest::newRow("near bottom-right zoomed in") << 2.0f << QPointF(56, 42) << -1;
    // Edge handles hit 6 pixels outside their midpoints. A point inside the quad but away from
    // every handle, or far outside it, hits nothing (-1).
    QTest::newRow("top edge") << 1.0f << QPointF(40, 10) << 0;
    QTest::newRow("right edge") << 1.0f << QPointF(66, 31) << 1;
    QTest::newRow("bottom edge") << 1.0f << QPointF(40, 52) << 2;
    QTest::newRow("left edge") << 1.0f << QPointF(14, 31) << 3;
    QTest::newRow("pivot") << 1.0f << QPointF(41, 30) << 8;
    QTest::newRow("inside") << 1.0f << QPointF(30, 25) << -1;
    QTest::newRow("far away") << 1.0f << QPointF(90, 5) << -1;
}

void TestTransformTool::handleHits()
{
    QFETCH(float, zoom);
    QFETCH(QPointF, at);
    QFETCH(int, handle);
    BasicTransformTool tool;
    Doc doc;
    doc.select(&tool);
    QCOMPARE(tool.handleAt(at, 8.0f / zoom), handle);
    // Turned a quarter about the centre, the top edge's handle follows the corner it now sits at.
    tool.setRotation(float(Pi / 2));
    const QPointF topMid = tool.handle(0);
    // The handle is taken from the turned quad, so the hit test has to use the turned positions.
    QCOMPARE(tool.handleAt(topMid, 8.0f), 0);
    // A quadrilateral without area hits nothing.
    tool.setScaleY(0.0f);
    // scaleY 0 makes the quad flat: its corner handles no longer hit, but the pivot (handle 8)
    // still does.
    QCOMPARE(tool.handleAt(tool.handle(4), 8.0f), -1);
    QCOMPARE(tool.handleAt(QPointF(tool.positionX(), tool.positionY()), 8.0f), 8);
}

void TestTransformTool::acceptUnchangedRecordsNothing()
{
    BasicTransformTool tool;
    Doc doc(QRect(20, 16, 40, 30), QRect(25, 20, 12, 9));
    const auto pixels = grab(doc.layer->pixels());
    const auto mask = grab(doc.project->selection()->mask());
    doc.select(&tool);
    // Accepting with no change hands back to the plain tool, records no undo step, and leaves the
    // pixels and the mask byte-identical.
    tool.accept();
    Doc::settle();
    QCOMPARE(doc.window.current, static_cast<Tool*>(&doc.plain));
    QVERIFY(!tool.hasLayerPreview());
    QCOMPARE(doc.steps(), 0);
    QCOMPARE(grab(doc.layer->pixels()), pixels);
    QCOMPARE(grab(doc.project->selection()->mask()), mask);
    // A move there and back is unchanged too.
    doc.select(&tool);
    // Moving 5 and back leaves the pose equal to the start, which counts as unchanged when Return
    // accepts it.
    tool.setPositionX(tool.positionX() + 5);
    tool.setPositionX(tool.positionX() - 5);
    key(tool, &doc.canvas, doc.project.get(), Qt::Key_Return);
    Doc::settle();
    QCOMPARE(doc.window.current, static_cast<Tool*>(&doc.plain));
    QCOMPARE(doc.steps(), 0);
}

void TestTransformTool::cancelRestoresPixelsAndMask_data()
{
    QTest::addColumn<QRect>("selection");
    QTest::addColumn<bool>("free");
    QTest::newRow("whole layer, basic") << QRect() << false;
    QTest::newRow("soft selection, basic") << QRect(25, 20, 12, 9) << false;
    QTest::newRow("soft selection, free") << QRect(25, 20, 12, 9) << true;
}

void TestTransformTool::cancelRestoresPixelsAndMask()
{
    QFETCH(QRect, selection);
    QFETCH(bool, free);
    std::unique_ptr<TransformTool> tool;
    Doc doc(QRect(20, 16, 40, 30), selection);
    const auto pixels = grab(doc.layer->pixels());
    const auto mask = grab(doc.project->selection()->mask());
    const QRect bounds = doc.project->selection()->bounds();
    if (free)
        tool = std::make_unique<FreeTransformTool>();
    else
        tool = std::make_unique<BasicTransformTool>();
    doc.select(tool.get());
    // The press at (30, 25) is inside the quad and away from its handles, so the drag moves the
    // lifted content by (11, 12).
    drag(*tool, &doc.canvas, doc.project.get(), QPointF(30, 25), QPointF(41, 37));
    // The preview moves the pixels and the selection along.
    auto out = std::make_unique<ImageSurface>(W, H);
    // Renders a preview. With a selection this also moves the selection mask, which the next line
    // checks.
    tool->applyToLayer(out.get(), doc.layer->pixels(), doc.project->strokeBuffer(),
                       selection.isEmpty() ? nullptr : doc.project->selection()->mask(),
                       StepRect(QRect(0, 0, W, H), 1));
    if (!selection.isEmpty()) QVERIFY(grab(doc.project->selection()->mask()) != mask);
    key(*tool, &doc.canvas, doc.project.get(), Qt::Key_Escape);
    Doc::settle();
    QCOMPARE(doc.window.current, static_cast<Tool*>(&doc.plain));
    QCOMPARE(doc.steps(), 0);
    // Escape undoes both the preview's pixels and its mask changes and restores the selection
    // bounds. It records no step and leaves the stroke buffer a single uniform value.
    QCOMPARE(grab(doc.layer->pixels()), pixels);
    QCOMPARE(grab(doc.project->selection()->mask()), mask);
    QCOMPARE(doc.project->selection()->bounds(), bounds);
    const auto buffer = grab(doc.project->strokeBuffer());
    QVERIFY(std::all_of(buffer.begin(), buffer.end(), [&](unsigned v) { return v == buffer.front(); }));
}

void TestTransformTool::previewEqualsCommit_data()
{
    QTest::addColumn<QRect>("selection");
    QTest::addColumn<Quad>("corners"); // empty x of corner 0 < -1000 means: a basic pose below
    QTest::addColumn<float>("degrees");
    QTest::addColumn<float>("scale");
    const Quad basic{QPointF(-9999, 0), QPointF(), QPointF(), QPointF()};
    QTest::newRow("whole layer turned 10") << QRect() << basic << 10.0f << 1.0f;
    QTest::newRow("whole layer scaled and turned") << QRect() << basic << -35.0f << 1.37f;
    QTest::newRow("selection turned 10") << QRect(25, 20, 20, 15) << basic << 10.0f << 1.0f;
    QTest::newRow("selection mirrored") << QRect(25, 20, 20, 15) << basic << 180.0f << -0.8f;
    // Corners for drags of the free tool. In offCanvas, corners lie outside the 96×80 canvas.
    const Quad keystone{QPointF(28, 12), QPointF(52, 18), QPointF(70, 50), QPointF(10, 44)};
    QTest::newRow("whole layer perspective") << QRect() << keystone << 0.0f << 1.0f;
    QTest::newRow("selection perspective") << QRect(25, 20, 20, 15) << keystone << 0.0f << 1.0f;
    const Quad offCanvas{QPointF(-20, -10), QPointF(70, 5), QPointF(120, 95), QPointF(-5, 70)};
    QTest::newRow("selection past the canvas") << QRect(25, 20, 20, 15) << offCanvas << 0.0f << 1.0f;
}

void TestTransformTool::previewEqualsCommit()
{
    QFETCH(QRect, selection);
    QFETCH(Quad, corners);
    QFETCH(float, degrees);
    QFETCH(float, scale);
    std::unique_ptr<TransformTool> tool;
    Doc doc(QRect(20, 16, 40, 30), selection);
    if (corners[0].x() < -1000) {
        auto basic = std::make_unique<BasicTransformTool>();
        doc.select(basic.get());
        basic->setRotation(float(degrees * Pi / 180));
        basic->setScaleX(scale);
        // Only scaleX carries the sign, so a negative scale mirrors just horizontally. The 3.25
        // shift puts the content at a quarter-pixel offset.
        basic->setScaleY(std::abs(scale));
        basic->setPositionX(basic->positionX() + 3.25f);
        tool = std::move(basic);
    } else {
        auto free = std::make_unique<FreeTransformTool>();
        doc.select(free.get());
        // Corner by corner, as drags of the four corners.
        for (size_t i = 0; i < 4; ++i)
            drag(*free, &doc.canvas, doc.project.get(), free->corners()[i], corners[i]);
        const Quad c = free->corners();
        for (size_t i = 0; i < 4; ++i)
            QVERIFY2(near(c[i], corners[i]), qPrintable(show(c)));
        tool = std::move(free);
    }
    auto out = std::make_unique<ImageSurface>(W, H);
    ImageSurface* mask = selection.isEmpty() ? nullptr : doc.project->selection()->mask();
    // Renders the full canvas at step 1 into out, the image the commit must match.
    tool->applyToLayer(out.get(), doc.layer->pixels(), doc.project->strokeBuffer(), mask,
                       StepRect(QRect(0, 0, W, H), 1));
    const auto preview = grab(out.get());
    const auto previewMask = grab(doc.project->selection()->mask());
    // Switching away commits: exactly one undo command, named after the tool.
    doc.select(&doc.plain);
    Doc::settle();
    QCOMPARE(doc.steps(), 1);
    QCOMPARE(doc.project->undoStack()->command(0)->name(), tool->toolName());
    const auto committed = grab(doc.layer->pixels());
    int differ = 0;
    // The commit must match the preview exactly, with every pixel equal.
    for (size_t i = 0; i < preview.size(); ++i)
        differ += preview[i] != committed[i];
    QCOMPARE(differ, 0);
    if (mask) {
        // The coverage (the low byte) the preview showed is the one the command left.
        const auto after = grab(doc.project->selection()->mask());
        int maskDiffer = 0;
        for (size_t i = 0; i < after.size(); ++i)
            maskDiffer += (after[i] & 0xffu) != (previewMask[i] & 0xffu);
        QCOMPARE(maskDiffer, 0);
    }
    // Guards against an empty preview, so that the equality above cannot pass on two empty images.
    QVERIFY(preview != std::vector<unsigned int>(preview.size(), 0u));
}

void TestTransformTool::switchCommitsOnce()
{
    BasicTransformTool tool;
    PlainTool other;
    Doc doc;
    doc.select(&tool);
    tool.setPositionX(tool.positionX() + 7);
    doc.select(&other);
    Doc::settle();
    QCOMPARE(doc.steps(), 1);
    QCOMPARE(doc.window.current, static_cast<Tool*>(&other));
    // Three switches: to plain in the constructor, to the transform tool, then to other. The
    // hand-back after the commit adds none and does not replace other.
    QCOMPARE(doc.window.switches, 3);
    QVERIFY(!tool.isActive());
    QVERIFY(other.isActive());
}

void TestTransformTool::otherCommandCommitsOnce()
{
    BasicTransformTool tool;
    Doc doc;
    doc.select(&tool);
    tool.setPositionX(tool.positionX() + 7);
    // A property change run by someone else suspends the tool: the transform commits first.
    doc.window.setWithUndo(QStringLiteral("Opacity"), doc.layer, QStringLiteral("opacity"), 0.5f);
    // The transform commits before the opacity command, so it is command 0 and the opacity change
    // is the second step.
    QCOMPARE(doc.steps(), 2);
    QCOMPARE(doc.project->undoStack()->command(0)->name(), QStringLiteral("Transform"));
    Doc::settle();
    // After settling, the step count stays at 2, and the tool has handed back to plain, inactive
    // and without a preview.
    QCOMPARE(doc.steps(), 2);
    QCOMPARE(doc.window.current, static_cast<Tool*>(&doc.plain));
    QVERIFY(!tool.isActive());
    QVERIFY(!tool.hasLayerPreview());
}

void TestTransformTool::keyboardBlocked()
{
    BasicTransformTool tool;
    Doc doc;
    doc.select(&tool);
    tool.blockKeyboardInput(true);
    // While the keyboard is blocked, neither the arrow nor Escape reaches the tool: the position
    // stays 40, and the tool stays current even after the posted events run.
    key(tool, &doc.canvas, doc.project.get(), Qt::Key_Right);
    key(tool, &doc.canvas, doc.project.get(), Qt::Key_Escape);
    Doc::settle();
    QCOMPARE(tool.positionX(), 40.0f);
    QCOMPARE(doc.window.current, static_cast<Tool*>(&tool));
    tool.blockKeyboardInput(false);
    key(tool, &doc.canvas, doc.project.get(), Qt::Key_Right);
    // Once unblocked, Right moves by the zoom-1 step of 1.
    QCOMPARE(tool.positionX(), 41.0f);
}

void TestTransformTool::hostileValues_data()
{
    QTest::addColumn<float>("scaleX");
    QTest::addColumn<float>("scaleY");
    QTest::addColumn<float>("degrees");
    QTest::addColumn<bool>("withSelection");
    // Poses with no area, very large or tiny scales, and angles far beyond one turn; the tool must
    // render, drag, commit and undo without failing.
    QTest::newRow("scale 0") << 0.0f << 0.0f << 0.0f << false;
    QTest::newRow("flat, on a line") << 1.0f << 0.0f << 45.0f << true;
    QTest::newRow("1000 %") << 10.0f << 10.0f << 0.0f << false;
    QTest::newRow("-1000 %") << -10.0f << -10.0f << 1000.0f << true;
    QTest::newRow("angle -1000") << 1.0f << 1.0f << -1000.0f << false;
    QTest::newRow("tiny") << 1e-6f << 1e-6f << 3.0f << true;
}

void TestTransformTool::hostileValues()
{
    QFETCH(float, scaleX);
    QFETCH(float, scaleY);
    QFETCH(float, degrees);
    QFETCH(bool, withSelection);
    BasicTransformTool tool;
    Doc doc(QRect(20, 16, 40, 30), withSelection ? QRect(25, 20, 12, 9) : QRect());
    doc.select(&tool);
    tool.setScaleX(scaleX);
    tool.setScaleY(scaleY);
    tool.setRotation(float(degrees * Pi / 180));
    auto out = std::make_unique<ImageSurface>(W, H);
    ImageSurface* mask = withSelection ? doc.project->selection()->mask() : nullptr;
    tool.applyToLayer(out.get(), doc.layer->pixels(), doc.project->strokeBuffer(), mask,
                      StepRect(QRect(0, 0, W, H), 1));
    // A second render of the same pose with a StepRect step of 3.
    tool.applyToLayer(out.get(), doc.layer->pixels(), doc.project->strokeBuffer(), mask,
                      StepRect(QRect(0, 0, W, H), 3));
    if (TransformTool::isDegenerate(tool.corners())) {
        // Nothing is drawn: with the whole layer lifted the preview is empty.
        if (!withSelection) {
            const auto p = grab(out.get());
            QVERIFY(std::all_of(p.begin(), p.end(), [](unsigned v) { return (v >> 24) == 0; }));
        }
        // The qualified name calls TransformTool's handleAt directly, skipping any override in
        // BasicTransformTool.
        QCOMPARE(tool.TransformTool::handleAt(tool.handle(4), 8.0f), -1);
    }
    // Drags start from the original rectangle's handle spots even though the quad may be elsewhere
    // now; the last hover uses huge coordinates.
    drag(tool, &doc.canvas, doc.project.get(), QPointF(60, 31), QPointF(90, 40));
    drag(tool, &doc.canvas, doc.project.get(), QPointF(20, 16), QPointF(-30, 70), Qt::AltModifier);
    tool.mouseMoved(&doc.canvas, doc.project.get(), Vec2f(1e9f, -1e9f), 0.0f);
    doc.select(&doc.plain);
    Doc::settle();
    // Whether the pose counts as a change varies by row, so at most one commit is required.
    QVERIFY(doc.steps() <= 1);
    if (doc.steps() == 1) {
        {
            // Under the document lock, as the editor undoes: the layer thumbnail may be reading the
            // layer on the worker pool.
            QMutexLocker lock(&doc.project->mutex());
            doc.project->undoStack()->undo();
        }
        // (30, 30) is inside the original layer rectangle, so after the undo it must hold its
        // original pattern value.
        QCOMPARE(doc.layer->pixels()->pixel(30, 30), patternPixel(30, 30));
    }
}

QTEST_MAIN(TestTransformTool)
#include "tst_transformtool.moc"
