/*
 * Tests how ImageCanvasItem turns view input into image coordinates and sends it to the current
 * Tool, or to an edited PointFilter when one is set. The tests cover pressure (pen pressure handed
 * on as it is, 1 for a plain left press, 0 on release), modifiers taken from each event, grid
 * snapping, panning by right drag, zooming by Ctrl+wheel, key dispatch and the cursor. Rig puts
 * together a canvas, pen, project and recording tool at zoom 1 with no pan. RecordingTool and
 * RecordingFilter log every call as a Call for the tests to inspect. Colour tables are set up once
 * for the whole test case and freed at its end.
 */
#include "document/Project.h"
#include "document/Tool.h"
#include "filters/PointFilter.h"
#include "imaging/ColourTables.h"
#include "items/ImageCanvasItem.h"
#include "items/PenState.h"

#include <QKeyEvent>
#include <QPointingDevice>
#include <QtTest>

#include <memory>

namespace {

// Returns a new grey project that the caller owns; Rig keeps it in a unique_ptr.
Project* makeProject(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(0xff808080u);
    return new Project(image, nullptr);
}

// One logged input call; the filter's callbacks receive no modifiers, so its entries leave them
// empty.
struct Call
{
    QString what;
    float x = 0.0f;
    float y = 0.0f;
    float pressure = 0.0f;
    Qt::KeyboardModifiers modifiers;
};

// Records every input it receives; handles the key K.
class RecordingTool : public Tool
{
public:
    QList<Call> calls;
    int wheelDelta = 0;
    // Stores inputModifiers() at the moment of the call, which shows what the canvas took from the
    // triggering event.
    void mousePressed(ImageCanvas*, Project*, const Vec2f& p, float pressure) override
    {
        calls.append({QStringLiteral("press"), p.x, p.y, pressure, inputModifiers()});
    }
    void mouseMoved(ImageCanvas*, Project*, const Vec2f& p, float pressure) override
    {
        calls.append({QStringLiteral("move"), p.x, p.y, pressure, inputModifiers()});
    }
    void wheel(ImageCanvas*, Project*, int delta) override { wheelDelta += delta; }
    // Accepts only K, so a test can tell whether the canvas passes on the tool's answer.
    bool keyPressed(ImageCanvas*, Project*, QKeyEvent* e) override { return e->key() == Qt::Key_K; }
    bool keyReleased(ImageCanvas*, Project*, QKeyEvent* e) override { return e->key() == Qt::Key_K; }
};

class RecordingFilter : public PointFilter
{
public:
    RecordingFilter() : PointFilter(QStringLiteral("Recording")) {}
    QList<Call> calls;
    // Does nothing, because this filter exists only to record pointer and key input.
    void processTile(ImageSurface*, const ImageSurface*, FilterProcess*) override {}
    void onMousePressed(ImageCanvas*, Project*, const float p[2], float pressure) override
    {
        calls.append({QStringLiteral("press"), p[0], p[1], pressure, {}});
    }
    void onMouseMoved(ImageCanvas*, Project*, const float p[2], float pressure) override
    {
        calls.append({QStringLiteral("move"), p[0], p[1], pressure, {}});
    }
    // Accepts every key, unlike the tool, so the key A shows where key input is routed.
    bool keyPressed(ImageCanvas*, Project*, QKeyEvent*) override { return true; }
};

// Members are destroyed in reverse order (tool, project, pen, canvas), and the destructor body
// runs before them, detaching the tool and project while both still exist.
struct Rig
{
    ImageCanvasItem canvas;
    PenState pen;
    std::unique_ptr<Project> project;
    RecordingTool tool;
    explicit Rig(int w = 200, int h = 100)
    {
        // The view is 400 x 200, and the default image is 200 x 100.
        canvas.setSize(QSizeF(400, 200));
        canvas.setPenState(&pen);
        project.reset(makeProject(w, h));
        canvas.setProject(project.get());
        canvas.setZoom(1.0f);
        canvas.setPan(0.0f, 0.0f);
        // Set after setProject: setToolAttachesToProject checks that the project then reports this
        // tool.
        canvas.setTool(&tool);
    }
    ~Rig()
    {
        canvas.setTool(nullptr);
        canvas.setProject(nullptr);
    }
    // The view position of an image position.
    QPoint view(float x, float y) const { return canvas.imageToView(Vec2f(x, y)); }
};

} // namespace

class TestCanvasInput : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { initColourTables(); }
    void cleanupTestCase() { freeColourTables(); }

    void setToolAttachesToProject()
    {
        Rig rig;
        QCOMPARE(rig.project->tool(), &rig.tool);
        QVERIFY(rig.tool.isActive());
        QSignalSpy changed(&rig.canvas, &ImageCanvasItem::toolChanged);
        // Setting the tool that is already current emits no toolChanged.
        rig.canvas.setTool(&rig.tool);
        QCOMPARE(changed.count(), 0);
        // Removing the tool deactivates it and emits toolChanged once.
        rig.canvas.setTool(nullptr);
        QVERIFY(!rig.tool.isActive());
        QCOMPARE(changed.count(), 1);
        rig.canvas.setTool(&rig.tool);
        QVERIFY(rig.tool.isActive());
    }

    void mouseClickPressures()
    {
        Rig rig;
        const QPoint a = rig.view(10.0f, 20.0f), b = rig.view(30.0f, 20.0f);
        rig.canvas.onMouseMoved(a.x(), a.y(), 0);
        // With the pen's pressure left untouched, a left press reports pressure 1.0.
        rig.canvas.onMousePressed(a.x(), a.y(), Qt::LeftButton);
        rig.canvas.onMouseMoved(b.x(), b.y(), Qt::LeftButton);
        rig.canvas.onMouseReleased(b.x(), b.y(), Qt::LeftButton);
        rig.canvas.onMouseMoved(a.x(), a.y(), 0);
        const QList<Call>& c = rig.tool.calls;
        // Five mouse events give five calls, because the release arrives as a move.
        QCOMPARE(c.size(), 5);
        QCOMPARE(c[0].what, QStringLiteral("move"));
        QCOMPARE(c[0].pressure, 0.0f);
        QCOMPARE(c[1].what, QStringLiteral("press"));
        QCOMPARE(c[1].pressure, 1.0f);
        // At zoom 1 with no pan, the view point maps back to image x = 10.
        QCOMPARE(c[1].x, 10.0f);
        QCOMPARE(c[2].pressure, 1.0f);
        QCOMPARE(c[3].what, QStringLiteral("move")); // the release is a move with pressure 0
        QCOMPARE(c[3].pressure, 0.0f);
        QCOMPARE(c[3].x, 30.0f);
        QCOMPARE(c[4].pressure, 0.0f);
        QCOMPARE(rig.pen.pressure, 0.0f);
    }

    void penPressureIsHandedOn()
    {
        Rig rig;
        const QPoint a = rig.view(10.0f, 20.0f);
        // Pen pressures are handed on as they are, while the release still reports 0.
        rig.pen.pressure = 0.35f;
        rig.canvas.onMousePressed(a.x(), a.y(), Qt::LeftButton);
        rig.pen.pressure = 0.6f;
        rig.canvas.onMouseMoved(a.x() + 4, a.y(), Qt::LeftButton);
        rig.canvas.onMouseReleased(a.x() + 4, a.y(), Qt::LeftButton);
        QCOMPARE(rig.tool.calls.at(0).pressure, 0.35f);
        QCOMPARE(rig.tool.calls.at(1).pressure, 0.6f);
        QCOMPARE(rig.tool.calls.at(2).pressure, 0.0f);
    }

    void modifiersComeFromTheEvent()
    {
        Rig rig;
        const QPoint a = rig.view(10.0f, 20.0f);
        // Shift on the press and Alt on the release show that each call takes the modifiers of its
        // own event.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(a), QPointF(a), Qt::LeftButton, Qt::LeftButton,
                          Qt::ShiftModifier);
        QCoreApplication::sendEvent(&rig.canvas, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(a), QPointF(a), Qt::LeftButton, Qt::NoButton,
                            Qt::AltModifier);
        QCoreApplication::sendEvent(&rig.canvas, &release);
        QCOMPARE(rig.tool.calls.size(), 2);
        QCOMPARE(rig.tool.calls.at(0).modifiers, Qt::KeyboardModifiers(Qt::ShiftModifier));
        QCOMPARE(rig.tool.calls.at(1).modifiers, Qt::KeyboardModifiers(Qt::AltModifier));
    }

    void snapping()
    {
        Rig rig;
        rig.canvas.setSnapToGrid(true);
        rig.canvas.setGridSizeX(32);
        rig.canvas.setGridSizeY(32);
        rig.canvas.setZoom(2.0f);
        rig.canvas.setPan(0.0f, 0.0f);
        // At zoom 2 whole view pixels reach half image pixels: (47, 15.5) and (48, 16).
        QPoint v = rig.view(47.0f, 15.5f);
        QCOMPARE(rig.canvas.viewToImage(v).y, 15.5f);
        rig.canvas.onMousePressed(v.x(), v.y(), Qt::LeftButton);
        // With a 32-pixel grid, each coordinate rounds to the nearest multiple: 47/32 ≈ 1.47 gives
        // 32, and 15.5/32 ≈ 0.48 gives 0.
        QCOMPARE(rig.tool.calls.at(0).x, 32.0f);
        QCOMPARE(rig.tool.calls.at(0).y, 0.0f);
        v = rig.view(48.0f, 16.0f);
        rig.canvas.onMouseMoved(v.x(), v.y(), Qt::LeftButton);
        // The halves round up: 48/32 = 1.5 gives 64, and 16/32 = 0.5 gives 32.
        QCOMPARE(rig.tool.calls.at(1).x, 64.0f);
        QCOMPARE(rig.tool.calls.at(1).y, 32.0f);
        // mousePos keeps the image position before snapping.
        QCOMPARE(rig.canvas.mousePos(), QPoint(48, 16));
        rig.canvas.onMouseReleased(v.x(), v.y(), Qt::LeftButton);
        QCOMPARE(rig.tool.calls.at(2).x, 64.0f);
    }

    void rightDragPans()
    {
        Rig rig(2000, 1000);
        rig.canvas.setZoom(2.0f);
        rig.canvas.setPan(100.0f, 50.0f);
        const float panX = rig.canvas.panX();
        rig.canvas.onMousePressed(100, 100, Qt::RightButton);
        rig.canvas.onMouseMoved(200, 100, Qt::RightButton);
        // At zoom 2, a drag of 100 view pixels to the right lowers panX by 100 / 2 = 50 image
        // pixels.
        QCOMPARE(rig.canvas.panX(), panX - 50.0f);
        rig.canvas.onMouseReleased(200, 100, Qt::RightButton);
        // Nothing but the release reached the tool.
        QCOMPARE(rig.tool.calls.size(), 1);
        // The release reaches the tool with pressure 0.
        QCOMPARE(rig.tool.calls.at(0).pressure, 0.0f);
    }

    void wheel()
    {
        Rig rig;
        rig.canvas.setZoom(1.0f);
        QWheelEvent ctrl(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, 120), Qt::NoButton,
                         Qt::ControlModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&rig.canvas, &ctrl);
        // One Ctrl+wheel notch of 120 zooms 1 to 1.12 and is not passed to the tool; the check
        // uses a tolerance because the zoom is a float.
        QVERIFY(std::fabs(rig.canvas.zoom() - 1.12f) < 1e-6f);
        QCOMPARE(rig.tool.wheelDelta, 0);
        QWheelEvent plain(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&rig.canvas, &plain);
        // A plain wheel notch leaves the zoom alone and hands the tool its raw delta.
        QCOMPARE(rig.tool.wheelDelta, -120);
        QVERIFY(std::fabs(rig.canvas.zoom() - 1.12f) < 1e-6f);
    }

    void keys()
    {
        Rig rig;
        QKeyEvent k(QEvent::ShortcutOverride, Qt::Key_K, Qt::NoModifier);
        QKeyEvent a(QEvent::ShortcutOverride, Qt::Key_A, Qt::NoModifier);
        // The canvas returns the tool's answer: K is accepted and A is not.
        QVERIFY(rig.canvas.dispatchKeyPress(&k));
        QVERIFY(!rig.canvas.dispatchKeyPress(&a));
        QKeyEvent kUp(QEvent::KeyRelease, Qt::Key_K, Qt::NoModifier);
        QVERIFY(rig.canvas.dispatchKeyRelease(&kUp));
        // Without a project no key is handled.
        rig.canvas.setProject(nullptr);
        QVERIFY(!rig.canvas.dispatchKeyPress(&k));
    }

    void filterTakesInputButNotTheWheel()
    {
        Rig rig;
        RecordingFilter filter;
        rig.canvas.setEditedFilter(&filter);
        const QPoint a = rig.view(10.0f, 20.0f);
        rig.canvas.onMousePressed(a.x(), a.y(), Qt::LeftButton);
        rig.canvas.onMouseMoved(a.x() + 2, a.y(), Qt::LeftButton);
        rig.canvas.onMouseReleased(a.x() + 2, a.y(), Qt::LeftButton);
        // While a filter is edited, the press, move and release all go to it, and the tool gets
        // none of them.
        QCOMPARE(filter.calls.size(), 3);
        QCOMPARE(filter.calls.at(0).pressure, 1.0f);
        QCOMPARE(filter.calls.at(2).pressure, 0.0f);
        QVERIFY(rig.tool.calls.isEmpty());
        QKeyEvent a2(QEvent::ShortcutOverride, Qt::Key_A, Qt::NoModifier);
        // The tool refuses A, so a true result shows the key went to the filter.
        QVERIFY(rig.canvas.dispatchKeyPress(&a2));
        QWheelEvent plain(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&rig.canvas, &plain);
        // The wheel still goes to the tool while the filter is edited.
        QCOMPARE(rig.tool.wheelDelta, 120);
        // The filter is a local declared after rig, so it is destroyed first; detaching it here
        // keeps the canvas from holding it past its life.
        rig.canvas.setEditedFilter(nullptr);
    }

    void cursorFollowsTool()
    {
        Rig rig;
        rig.canvas.onMouseEntered();
        rig.tool.setCursorIndex(Tool::Arrow);
        // After the mouse enters, the tool's cursor index decides the shape.
        QCOMPARE(rig.canvas.cursor().shape(), Qt::ArrowCursor);
        rig.canvas.onMouseExited();
        QCOMPARE(rig.canvas.cursor().shape(), Qt::ArrowCursor);
        rig.canvas.onMousePressed(10, 10, Qt::MiddleButton);
        // A middle press shows a closed hand whatever cursor the tool has set.
        QCOMPARE(rig.canvas.cursor().shape(), Qt::ClosedHandCursor);
    }
};

QTEST_MAIN(TestCanvasInput)
#include "tst_canvasinput.moc"
