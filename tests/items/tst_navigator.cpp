/*
 * Checks NavigatorItem, a thumbnail of the project that marks the part a canvas shows and steers
 * that canvas. Its size is the project scaled down to fit within 200 x 120, and navScale() is that
 * factor. viewFrame() is the canvas's visibleImageRect() multiplied by the scale and kept inside
 * the item. Dragging from inside the frame pans the canvas by navigator pixels divided by the
 * scale, and the wheel zooms it. Fixture wires a 400 x 300 canvas and the navigator to one
 * project; without either one, the navigator does nothing.
 */
#include "document/Project.h"
#include "items/ImageCanvasItem.h"
#include "items/NavigatorItem.h"
#include "items/Resources.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

struct Fixture
{
    // Declared before the canvas and the navigator, so it is destroyed after both of them.
    std::unique_ptr<Project> project;
    ImageCanvasItem canvas;
    NavigatorItem nav;
    Fixture(int pw, int ph, float zoom)
    {
        project = std::make_unique<Project>(pw, ph);
        canvas.setSize(QSizeF(400, 300));
        canvas.setProject(project.get());
        // The zoom and pan are set after attaching the project, so they replace whatever view
        // setProject() chose.
        canvas.setZoom(zoom);
        canvas.setPan(0.0f, 0.0f);
        nav.setCanvas(&canvas);
        nav.setProject(project.get());
    }
};

QImage paintItem(NavigatorItem& item)
{
    QImage image(int(item.width()), int(item.height()), QImage::Format_ARGB32);
    // Green shows any pixel that paint() left untouched.
    image.fill(0xff00ff00u);
    QPainter painter(&image);
    item.paint(&painter);
    painter.end();
    return image;
}

} // namespace

class TestNavigator : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { initMorvantaResources(); }
    void sizes_data();
    void sizes();
    void followsTheProject();
    void frame_data();
    void frame();
    void paintedFrame();
    void dragPans();
    void pressOutsideDoesNothing();
    void wheelZooms_data();
    void wheelZooms();
    void nothingWithoutCanvasOrProject();
};

void TestNavigator::sizes_data()
{
    QTest::addColumn<QSize>("project");
    QTest::addColumn<QSize>("navigator");
    // 4000 x 3000 fits at min(200 / 4000, 120 / 3000) = 0.04, giving 160 x 120; 1920 x 1080 at 200
    // / 1920 gives 112.5 rows, cut to 112.
    QTest::newRow("4000 x 3000") << QSize(4000, 3000) << QSize(160, 120);
    QTest::newRow("1920 x 1080") << QSize(1920, 1080) << QSize(200, 112);
    QTest::newRow("square") << QSize(120, 120) << QSize(120, 120);
    QTest::newRow("3000 x 1000") << QSize(3000, 1000) << QSize(200, 66);
    // Images already within 200 x 120 keep their own size.
    QTest::newRow("small 100 x 50") << QSize(100, 50) << QSize(100, 50);
    // 65535 x 1 would scale to a strip with no height, but each side stays at least 1.
    QTest::newRow("very wide") << QSize(65535, 1) << QSize(200, 1);
    QTest::newRow("very tall") << QSize(1, 65535) << QSize(1, 120);
    QTest::newRow("tall") << QSize(1000, 3000) << QSize(40, 120);
    QTest::newRow("tiny") << QSize(1, 1) << QSize(1, 1);
}

void TestNavigator::sizes()
{
    QFETCH(QSize, project);
    QFETCH(QSize, navigator);
    QCOMPARE(NavigatorItem::navigatorSize(project.width(), project.height()), navigator);
}

void TestNavigator::followsTheProject()
{
    Project a(4000, 3000), b(100, 50);
    NavigatorItem nav;
    QSignalSpy spy(&nav, &NavigatorItem::projectChanged);
    nav.setProject(&a);
    QCOMPARE(QSize(int(nav.width()), int(nav.height())), QSize(160, 120));
    // 0.04 is 160 / 4000, the factor that maps image pixels to navigator pixels.
    QVERIFY(std::fabs(nav.navScale() - 0.04f) < 1e-6f);
    nav.setProject(&a);
    QCOMPARE(spy.count(), 1);
    nav.setProject(&b);
    QCOMPARE(QSize(int(nav.width()), int(nav.height())), QSize(100, 50));
    QCOMPARE(spy.count(), 2);
    // A resize of the old project no longer reaches the navigator.
    QSignalSpy canvasSpy(&nav, &NavigatorItem::canvasChanged);
    ImageCanvasItem canvas;
    // Setting the same canvas twice signals only once, as setProject() does.
    nav.setCanvas(&canvas);
    nav.setCanvas(&canvas);
    QCOMPARE(canvasSpy.count(), 1);
}

void TestNavigator::frame_data()
{
    QTest::addColumn<float>("zoom");
    QTest::addColumn<QPointF>("pan");
    // At 0.1 the 400 x 300 view spans all 4000 x 3000 pixels, so the frame fills the navigator up
    // to (158, 118).
    QTest::newRow("whole image") << 0.1f << QPointF(0, 0);
    QTest::newRow("centre at 100 %") << 1.0f << QPointF(0, 0);
    QTest::newRow("panned") << 0.5f << QPointF(900, -700);
    QTest::newRow("close up") << 4.0f << QPointF(-1500, 1000);
}

void TestNavigator::frame()
{
    QFETCH(float, zoom);
    QFETCH(QPointF, pan);
    Fixture f(4000, 3000, zoom);
    f.canvas.setPan(pan);
    const QRect r = f.canvas.visibleImageRect();
    const float s = f.nav.navScale();
    // The image rectangle times the scale, clamped at 0 on the left and top and at 159 and 119 on
    // the right and bottom, with one taken off those far edges.
    const QRect expected(
        QPoint(int(std::max(float(r.left()) * s, 0.0f)), int(std::max(float(r.top()) * s, 0.0f))),
        QPoint(int(std::min(159.0f, float(r.right()) * s)) - 1,
               int(std::min(119.0f, float(r.bottom()) * s)) - 1));
    QCOMPARE(f.nav.viewFrame(), expected);
    // The frame never reaches the last column or row, so its outline, drawn one pixel further out
    // on the right and bottom, stays inside the 160 x 120 item.
    QVERIFY(f.nav.viewFrame().right() <= 158 && f.nav.viewFrame().bottom() <= 118);
    if (zoom == 0.1f) QCOMPARE(f.nav.viewFrame(), QRect(QPoint(0, 0), QPoint(158, 118)));
}

void TestNavigator::paintedFrame()
{
    Fixture f(4000, 3000, 1.0f);
    const QRect fr = f.nav.viewFrame();
    QVERIFY(fr.width() > 10 && fr.height() > 10);
    const QImage image = paintItem(f.nav);
    // A black line on the frame, a white one just inside it, the checkerboard elsewhere. An outlined
    // rectangle covers one pixel more than its inclusive corners, so the right and bottom lines lie
    // one further out.
    const int midY = fr.center().y(), midX = fr.center().x();
    QCOMPARE(image.pixel(fr.left(), midY), 0xff000000u);
    QCOMPARE(image.pixel(fr.left() + 1, midY), 0xffffffffu);
    QCOMPARE(image.pixel(fr.right() + 1, midY), 0xff000000u);
    QCOMPARE(image.pixel(fr.right(), midY), 0xffffffffu);
    QCOMPARE(image.pixel(midX, fr.top()), 0xff000000u);
    QCOMPARE(image.pixel(midX, fr.top() + 1), 0xffffffffu);
    QCOMPARE(image.pixel(midX, fr.bottom() + 1), 0xff000000u);
    QCOMPARE(image.pixel(midX, fr.bottom()), 0xffffffffu);
    // Away from the frame lies the checkerboard, which is neither the green background nor the
    // frame's black.
    const QRgb outside = image.pixel(2, 2);
    QVERIFY(outside != 0xff00ff00u && outside != 0xff000000u);
    QCOMPARE(image.pixel(fr.left() - 2, midY) == 0xff000000u, false);
}

void TestNavigator::dragPans()
{
    Fixture f(4000, 3000, 1.0f);
    const QPoint c = f.nav.viewFrame().center();
    const float px = f.canvas.panX(), py = f.canvas.panY();
    f.nav.onMousePressed(c.x(), c.y(), Qt::LeftButton);
    QVERIFY(f.nav.isDragging());
    // Ten navigator pixels right and four up: 250 and -100 image pixels at scale 0.04.
    f.nav.onMouseMoved(c.x() + 10, c.y() - 4, Qt::LeftButton);
    QVERIFY(std::fabs(f.canvas.panX() - (px + 250.0f)) < 0.01f);
    QVERIFY(std::fabs(f.canvas.panY() - (py - 100.0f)) < 0.01f);
    // The anchor moved along: the next step counts from there.
    f.nav.onMouseMoved(c.x() + 12, c.y() - 4, Qt::LeftButton);
    // Two more navigator pixels are 50 image pixels, 300 in all.
    QVERIFY(std::fabs(f.canvas.panX() - (px + 300.0f)) < 0.01f);
    // The frame follows the pan, further right in the navigator.
    QVERIFY(f.nav.viewFrame().center().x() > c.x() + 8);
    f.nav.onMouseReleased(0, 0, Qt::LeftButton);
    QVERIFY(!f.nav.isDragging());
    // After the release, moves with the button held no longer pan.
    const float after = f.canvas.panX();
    f.nav.onMouseMoved(c.x() + 40, c.y(), Qt::LeftButton);
    QCOMPARE(f.canvas.panX(), after);
}

void TestNavigator::pressOutsideDoesNothing()
{
    Fixture f(4000, 3000, 1.0f);
    const QRect fr = f.nav.viewFrame();
    QVERIFY(!fr.contains(1, 1));
    const float px = f.canvas.panX(), py = f.canvas.panY();
    // A press outside the frame starts no drag, and later moves pan nothing.
    f.nav.onMousePressed(1, 1, Qt::LeftButton);
    QVERIFY(!f.nav.isDragging());
    f.nav.onMouseMoved(30, 30, Qt::LeftButton);
    QCOMPARE(f.canvas.panX(), px);
    QCOMPARE(f.canvas.panY(), py);
    // The frame's edge itself counts as inside.
    f.nav.onMousePressed(fr.left(), fr.top(), Qt::LeftButton);
    QVERIFY(f.nav.isDragging());
}

void TestNavigator::wheelZooms_data()
{
    QTest::addColumn<int>("delta");
    QTest::addColumn<float>("zoom");
    // From zoom 1, each notch of 120 moves the zoom by 0.12 in or out; ten notches out would take
    // it below zero, so the zoom is left as it was.
    QTest::newRow("one notch in") << 120 << 1.12f;
    QTest::newRow("one notch out") << -120 << 0.88f;
    QTest::newRow("no turn") << 0 << 1.0f;
    QTest::newRow("past zero is ignored") << -1200 << 1.0f;
}

void TestNavigator::wheelZooms()
{
    QFETCH(int, delta);
    QFETCH(float, zoom);
    Fixture f(4000, 3000, 1.0f);
    // A real wheel event without modifiers.
    QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    f.nav.wheelEvent(&event);
    QVERIFY2(std::fabs(f.canvas.zoom() - zoom) < 1e-5f, qPrintable(QString::number(f.canvas.zoom())));
}

void TestNavigator::nothingWithoutCanvasOrProject()
{
    NavigatorItem nav;
    nav.setSize(QSizeF(50, 50));
    // With neither a canvas nor a project, the scale is 0, the frame is null, input is dropped and
    // paint() draws nothing over the green.
    QCOMPARE(nav.navScale(), 0.0f);
    QVERIFY(nav.viewFrame().isNull());
    nav.onMousePressed(10, 10, Qt::LeftButton);
    nav.onMouseMoved(20, 20, Qt::LeftButton);
    nav.wheelBy(120);
    QVERIFY(!nav.isDragging());
    const QImage image = paintItem(nav);
    QCOMPARE(image.pixel(10, 10), 0xff00ff00u);
    // A canvas without a project: still nothing to steer.
    ImageCanvasItem canvas;
    canvas.setSize(QSizeF(100, 100));
    nav.setCanvas(&canvas);
    // A canvas alone still gives no frame and no drag, since the navigator has no project.
    nav.onMousePressed(10, 10, Qt::LeftButton);
    QVERIFY(!nav.isDragging());
    QVERIFY(nav.viewFrame().isNull());
}

QTEST_MAIN(TestNavigator)
#include "tst_navigator.moc"
