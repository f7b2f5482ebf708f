/*
 * Drives ImageCanvasItem directly through its setters and its mouse and key entry points, with no
 * window, and checks the stored state and the change signals. Colour tables are set up once before
 * all tests and freed after them. Tests that attach a project detach it again with
 * setProject(nullptr) before the end of the test. The unique_ptr is declared after the canvas and
 * is therefore destroyed first, so the canvas is left holding no pointer to a deleted project.
 */
#include "document/Project.h"
#include "imaging/ColourTables.h"
#include "items/ImageCanvasItem.h"
#include "items/PenState.h"

#include <QtTest>

namespace {

// Returns a new grey project with no parent; the caller owns it, and each test wraps it in a
// unique_ptr.
Project* makeProject(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(0xff808080u);
    return new Project(image, nullptr);
}

// Exposes the grab-loss notification the framework sends.
class TestableCanvas : public ImageCanvasItem
{
public:
    using ImageCanvasItem::mouseUngrabEvent;
};

} // namespace

class TestImageCanvasItem : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { initColourTables(); }
    void cleanupTestCase() { freeColourTables(); }

    void settersStoreAndSignal()
    {
        ImageCanvasItem canvas;
        QSignalSpy grid(&canvas, &ImageCanvasItem::showGridChanged);
        QSignalSpy snap(&canvas, &ImageCanvasItem::snapToGridChanged);
        QSignalSpy opacity(&canvas, &ImageCanvasItem::gridOpacityChanged);
        canvas.setShowGrid(true);
        canvas.setShowGrid(true);
        QCOMPARE(grid.count(), 1);
        canvas.setSnapToGrid(true);
        QCOMPARE(snap.count(), 1);
        // Opacity is clamped to 0..1 and NaN reads as 0; the NaN call leaves 0 unchanged, so only
        // the first two calls signal, giving a count of 2.
        canvas.setGridOpacity(2.5f);
        QCOMPARE(canvas.gridOpacity(), 1.0f);
        canvas.setGridOpacity(-1.0f);
        QCOMPARE(canvas.gridOpacity(), 0.0f);
        canvas.setGridOpacity(std::numeric_limits<float>::quiet_NaN());
        QCOMPARE(canvas.gridOpacity(), 0.0f);
        QCOMPARE(opacity.count(), 2);
    }

    void snappingPerAxis()
    {
        ImageCanvasItem canvas;
        canvas.setSnapToGrid(true);
        // X snaps to a 10 pixel grid, so 14 lands on 10.
        canvas.setGridSizeX(10);
        canvas.setGridSizeY(0);
        const Vec2f p = canvas.snapPosition(Vec2f(14.0f, 17.3f));
        QCOMPARE(p.x, 10.0f);
        QCOMPARE(p.y, 17.3f); // a grid size below 1 leaves that axis free
        canvas.setSnapToGrid(false);
        QCOMPARE(canvas.snapPosition(Vec2f(14.0f, 17.3f)).x, 14.0f);
    }

    void zoomIsClampedOnlyWithAProject()
    {
        ImageCanvasItem canvas;
        canvas.setSize(QSizeF(800, 600));
        // With no project there is nothing to clamp against, so 100 is kept; with a 4000 x 3000
        // project, zoom is held to 1/32..32 and a pan far beyond the image stops at (1800, -1350).
        canvas.setZoom(100.0f);
        QCOMPARE(canvas.zoom(), 100.0f);
        std::unique_ptr<Project> p(makeProject(4000, 3000));
        canvas.setProject(p.get());
        canvas.setZoom(100.0f);
        QCOMPARE(canvas.zoom(), 32.0f);
        canvas.setZoom(0.001f);
        QCOMPARE(canvas.zoom(), 1.0f / 32.0f);
        canvas.setZoom(1.0f);
        canvas.setPan(1.0e6f, -1.0e6f);
        QCOMPARE(canvas.panX(), 1800.0f);
        QCOMPARE(canvas.panY(), -1350.0f);
        // The clamped zoom and pan are also written back into the project's own view state.
        QCOMPARE(p->viewZoom(), 1.0f);
        QCOMPARE(p->viewPan(), QPointF(1800, -1350));
        canvas.setProject(nullptr);
    }

    void newProjectOpensAtFitNeverAbove100()
    {
        ImageCanvasItem canvas;
        canvas.setSize(QSizeF(1000, 800));
        std::unique_ptr<Project> small(makeProject(200, 200));
        std::unique_ptr<Project> big(makeProject(3000, 1000));
        canvas.setProject(small.get());
        QCOMPARE(canvas.zoom(), 1.0f);
        canvas.setProject(big.get());
        // min((1000 - 40) / 3000, (800 - 40) / 1000) = 0.32 -> 1/4
        QCOMPARE(canvas.zoom(), 0.25f);
        // Each project keeps its own view: after zoom 0.5 and pan 100 on the big project, the
        // small one reopens at 1 and the big one comes back with 0.5 and pan 100.
        canvas.setZoom(0.5f);
        canvas.setPan(100.0f, 0.0f);
        canvas.setProject(small.get());
        QCOMPARE(canvas.zoom(), 1.0f);
        canvas.setProject(big.get());
        QCOMPARE(canvas.zoom(), 0.5f);
        QCOMPARE(canvas.panX(), 100.0f);
        canvas.setProject(nullptr);
    }

    void lostGrabCountsAsRelease()
    {
        TestableCanvas canvas;
        PenState pen;
        canvas.setPenState(&pen);
        QVERIFY(canvas.isAntsTimerActive());
        // A press stops the ants timer and sets full pen pressure; the lost grab below must undo
        // both, as a release would.
        canvas.onMousePressed(10, 10, Qt::LeftButton);
        QVERIFY(!canvas.isAntsTimerActive());
        QCOMPARE(pen.pressure, 1.0f);
        canvas.onMouseMoved(12, 12, Qt::LeftButton);
        // The framework takes the grab away (another window, a popup): the drag ends there.
        canvas.mouseUngrabEvent();
        QVERIFY(canvas.isAntsTimerActive());
        QCOMPARE(pen.pressure, 0.0f);
    }

    void inputWithoutToolOrProjectIsIgnored()
    {
        ImageCanvasItem canvas;
        canvas.setSize(QSizeF(100, 100));
        canvas.onMousePressed(5, 5, Qt::LeftButton);
        canvas.onMouseMoved(6, 6, Qt::LeftButton);
        canvas.onMouseReleased(6, 6, Qt::LeftButton);
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
        QVERIFY(!canvas.dispatchKeyPress(&key));
        QVERIFY(!canvas.dispatchKeyRelease(&key));
        // Once a 50 x 50 project is shown, a plain move with no buttons updates the pointer
        // position, and the widget point (50, 50) comes out as image pixel (25, 25).
        std::unique_ptr<Project> p(makeProject(50, 50));
        canvas.setProject(p.get());
        canvas.onMouseMoved(50, 50, 0);
        QCOMPARE(canvas.mousePos(), QPoint(25, 25));
        QVERIFY(!canvas.dispatchKeyPress(&key));
        canvas.setProject(nullptr);
    }
};

QTEST_MAIN(TestImageCanvasItem)
#include "tst_imagecanvasitem.moc"
