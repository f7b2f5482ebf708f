#include "imaging/Spline1D.h"
#include "items/CurveEditorItem.h"

#include <QImage>
#include <QMutex>
#include <QPainter>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

// Grid origin of a 300 x 300 item: (22, 22).
constexpr int O = 22;

void identity(Spline1D& c)
{
    c.addPoint(0.0f, 0.0f);
    c.addPoint(1.0f, 1.0f);
}

QList<QPointF> pointsOf(const Spline1D& c)
{
    QList<QPointF> list;
    for (int i = 0; i < c.count(); ++i)
        list << QPointF(c.point(i).x, c.point(i).y);
    return list;
}

bool near(const QPointF& a, const QPointF& b, double eps = 1e-4)
{
    return std::fabs(a.x() - b.x()) < eps && std::fabs(a.y() - b.y()) < eps;
}

struct Fixture
{
    Spline1D curve;
    CurveEditorItem editor;
    Fixture()
    {
        identity(curve);
        editor.setSize(QSizeF(300, 300));
        editor.setRgbCurve(&curve);
    }
    // Grid positions (0..256, y downward) as the document reports them: a press and a move there.
    void press(int gx, int gy)
    {
        editor.onMousePressed(O + gx, O + gy, Qt::LeftButton);
        editor.onMouseMoved(O + gx, O + gy, Qt::LeftButton);
    }
    void move(int gx, int gy) { editor.onMouseMoved(O + gx, O + gy, Qt::LeftButton); }
    void release() { editor.onMouseReleased(0, 0, Qt::LeftButton); }
};

QImage paintItem(CurveEditorItem& item)
{
    QImage image(300, 300, QImage::Format_ARGB32);
    image.fill(0xffffffffu);
    QPainter painter(&image);
    item.paint(&painter);
    painter.end();
    return image;
}

} // namespace

class TestCurveEditor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void origin();
    void pressInserts_data();
    void pressInserts();
    void noInsertNextToEndPoints_data();
    void noInsertNextToEndPoints();
    void pressGrabsNearPoint();
    void dragRemovesAndRestores();
    void endPoints_data();
    void endPoints();
    void tooFewPoints_data();
    void tooFewPoints();
    void paintsActiveAndEditedCurves();
    void editsRaceWithPreviewPasses();
};

void TestCurveEditor::origin()
{
    CurveEditorItem e;
    e.setSize(QSizeF(300, 301));
    QCOMPARE(e.gridOrigin(), QPoint(22, 22));
    QSignalSpy curve(&e, &CurveEditorItem::curveChanged);
    QSignalSpy active(&e, &CurveEditorItem::activeCurveChanged);
    Spline1D c;
    e.setGCurve(&c);
    e.setGCurve(&c);
    e.setActiveCurve(2);
    e.setActiveCurve(2);
    QCOMPARE(curve.count(), 1);
    QCOMPARE(active.count(), 1);
    QCOMPARE(e.property("gCurve").value<Spline1D*>(), &c);
}

void TestCurveEditor::pressInserts_data()
{
    QTest::addColumn<QPoint>("grid");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("x"); // of the inserted point
    QTest::newRow("on the line") << QPoint(128, 128) << 3 << 0.5;
    QTest::newRow("three below the line") << QPoint(128, 131) << 3 << 0.5;
    QTest::newRow("far from the line") << QPoint(128, 100) << 2 << 0.0;
    QTest::newRow("four right of the first point") << QPoint(10, 246) << 3 << 10.0 / 256;
    QTest::newRow("left of the grid") << QPoint(-30, 256) << 2 << 0.0;
}

void TestCurveEditor::pressInserts()
{
    QFETCH(QPoint, grid);
    QFETCH(int, count);
    QFETCH(double, x);
    Fixture f;
    QSignalSpy shape(&f.curve, &Spline1D::shapeChanged);
    f.editor.onMousePressed(O + grid.x(), O + grid.y(), Qt::LeftButton);
    QCOMPARE(f.curve.count(), count);
    QCOMPARE(f.editor.isDragging(), count == 3);
    if (count == 3) {
        QCOMPARE(f.editor.selected(), 1);
        QVERIFY(std::fabs(f.curve.point(1).x - x) < 1e-6);
        QVERIFY(std::fabs(f.curve.point(1).y - x) < 1e-3); // on the identity line
        QCOMPARE(shape.count(), 1);
    } else {
        QCOMPARE(shape.count(), 0);
    }
}

void TestCurveEditor::noInsertNextToEndPoints_data()
{
    QTest::addColumn<QPoint>("grid");
    // Steep ends keep the line far from the end points' grab squares: (0, 0) - (0.05, 1) - (0.95, 1)
    // - (1, 0). The line passes grid (3, ~196) and (253, ~196).
    QTest::newRow("three right of the first point") << QPoint(3, 196);
    QTest::newRow("three left of the last point") << QPoint(253, 196);
}

void TestCurveEditor::noInsertNextToEndPoints()
{
    QFETCH(QPoint, grid);
    Spline1D curve;
    curve.addPoint(0.0f, 0.0f);
    curve.addPoint(0.05f, 1.0f);
    curve.addPoint(0.95f, 1.0f);
    curve.addPoint(1.0f, 0.0f);
    CurveEditorItem editor;
    editor.setSize(QSizeF(300, 300));
    editor.setRgbCurve(&curve);
    for (int dy = -8; dy <= 8; ++dy) {
        editor.onMousePressed(O + grid.x(), O + grid.y() + dy, Qt::LeftButton);
        QCOMPARE(curve.count(), 4);
        QVERIFY(!editor.isDragging());
    }
}

void TestCurveEditor::pressGrabsNearPoint()
{
    Fixture f;
    f.press(128, 128);
    f.release();
    QCOMPARE(f.curve.count(), 3);
    // Within 6 pixels of the middle point: grabbed, not inserted.
    f.editor.onMousePressed(O + 133, O + 123, Qt::LeftButton);
    QCOMPARE(f.curve.count(), 3);
    QCOMPARE(f.editor.selected(), 1);
    QVERIFY(f.editor.isDragging());
    f.move(100, 60);
    QVERIFY(near(pointsOf(f.curve).at(1), QPointF(100.0 / 256, 1.0 - 60.0 / 256)));
    // The end points are grabbed the same way.
    f.release();
    f.editor.onMousePressed(O + 2, O + 254, Qt::LeftButton);
    QCOMPARE(f.editor.selected(), 0);
}

void TestCurveEditor::dragRemovesAndRestores()
{
    Fixture f;
    f.press(64, 192);
    f.move(64, 192);
    f.release();
    f.press(192, 64);
    f.release();
    QCOMPARE(f.curve.count(), 4);
    // Grab the point at x 0.25 and drag it past its right neighbour (0.75): removed.
    f.press(64, 192);
    QCOMPARE(f.editor.selected(), 1);
    f.move(220, 100);
    QCOMPARE(f.curve.count(), 3);
    QVERIFY(f.editor.isRemoved());
    // Further moves outside do nothing; back between the neighbours it is restored at its index.
    f.move(250, 100);
    QCOMPARE(f.curve.count(), 3);
    f.move(100, 150);
    QCOMPARE(f.curve.count(), 4);
    QVERIFY(!f.editor.isRemoved());
    QVERIFY(near(pointsOf(f.curve).at(1), QPointF(100.0 / 256, 1.0 - 150.0 / 256)));
    // Dragging above the grid removes it too; released while removed, it stays removed.
    f.move(100, -20);
    QCOMPARE(f.curve.count(), 3);
    f.release();
    f.press(30, 30); // far from everything: a fresh press clears the removed state
    QVERIFY(!f.editor.isRemoved());
    QCOMPARE(f.curve.count(), 3);
    QCOMPARE(pointsOf(f.curve).at(1).x(), 0.75);
}

void TestCurveEditor::endPoints_data()
{
    QTest::addColumn<int>("which"); // 0 first, 1 last
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QPointF>("expected");
    // The neighbour is the middle point at x 0.5.
    QTest::newRow("first dragged right stops short") << 0 << QPoint(200, 256) << QPointF(0.499, 0.0);
    QTest::newRow("first dragged above the grid") << 0 << QPoint(20, -50) << QPointF(20.0 / 256, 1.0);
    QTest::newRow("first dragged left of the grid") << 0 << QPoint(-50, 300) << QPointF(0.0, 0.0);
    QTest::newRow("last dragged left stops short") << 1 << QPoint(10, 0) << QPointF(0.501, 1.0);
    QTest::newRow("last dragged below the grid") << 1 << QPoint(240, 400) << QPointF(240.0 / 256, 0.0);
}

void TestCurveEditor::endPoints()
{
    QFETCH(int, which);
    QFETCH(QPoint, to);
    QFETCH(QPointF, expected);
    Fixture f;
    f.press(128, 128);
    f.release();
    if (which == 0)
        f.press(0, 256);
    else
        f.press(256, 0);
    f.move(to.x(), to.y());
    QCOMPARE(f.curve.count(), 3);
    const QPointF p = pointsOf(f.curve).at(which == 0 ? 0 : 2);
    QVERIFY2(near(p, expected, 1e-5), qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
}

void TestCurveEditor::tooFewPoints_data()
{
    QTest::addColumn<int>("points");
    QTest::newRow("empty") << 0;
    QTest::newRow("one point") << 1;
}

void TestCurveEditor::tooFewPoints()
{
    QFETCH(int, points);
    Spline1D curve;
    if (points) curve.addPoint(0.5f, 0.5f);
    CurveEditorItem editor;
    editor.setSize(QSizeF(300, 300));
    editor.setRgbCurve(&curve);
    for (QPoint p : {QPoint(150, 150), QPoint(22, 278), QPoint(0, 0)}) {
        editor.onMousePressed(p.x(), p.y(), Qt::LeftButton);
        editor.onMouseMoved(p.x() + 5, p.y() - 5, Qt::LeftButton);
        editor.onMouseReleased(p.x(), p.y(), Qt::LeftButton);
    }
    QCOMPARE(curve.count(), points);
    // Still drawn: the grid and the curve's flat line.
    const QImage image = paintItem(editor);
    QVERIFY(image.pixel(O, O + 100) != 0xffffffffu);
    // Without an active curve nothing at all.
    editor.setActiveCurve(3);
    QVERIFY(paintItem(editor).pixel(O, O + 100) == 0xffffffffu);
    editor.onMousePressed(150, 150, Qt::LeftButton);
    editor.onMouseMoved(160, 150, Qt::LeftButton);
}

void TestCurveEditor::paintsActiveAndEditedCurves()
{
    Spline1D rgb, red, green, blue;
    identity(rgb);
    identity(red);
    identity(green);
    identity(blue);
    CurveEditorItem editor;
    editor.setSize(QSizeF(300, 300));
    editor.setRgbCurve(&rgb);
    editor.setRCurve(&red);
    editor.setGCurve(&green);
    editor.setBCurve(&blue);
    // Green edited: a flat line at y 0.75 (grid row 64).
    green.movePoint(0, 0.0f, 0.75f);
    green.movePoint(1, 1.0f, 0.75f);
    const QImage image = paintItem(editor);
    // The active RGB curve in black along the diagonal (grid (64, 192)).
    const QColor diag = QColor::fromRgba(image.pixel(O + 64, O + 192));
    QVERIFY(diag.value() < 100);
    // The edited inactive green curve faintly in green; red and blue, still identities, not drawn
    // (they would lie under the black diagonal, so look at the green line only).
    const QColor g = QColor::fromRgba(image.pixel(O + 100, O + 64));
    QVERIFY2(g.green() > 150 && g.red() < 180 && g.blue() < 180, qPrintable(g.name()));
    // Active curve points are dark dots at the end points.
    QVERIFY(QColor::fromRgba(image.pixel(O + 1, O + 255)).value() < 80);
    // Red active instead: the diagonal is drawn in red, the black RGB identity disappears.
    editor.setActiveCurve(1);
    const QColor r = QColor::fromRgba(paintItem(editor).pixel(O + 64, O + 192));
    QVERIFY2(r.red() > 150 && r.green() < 80, qPrintable(r.name()));
}

void TestCurveEditor::editsRaceWithPreviewPasses()
{
    // A preview pass copies the curve under the owner's lock while the editor inserts, moves and
    // removes points on this thread. Without the lock the copy would read freed points.
    QReadWriteLock ownerLock;
    Fixture f;
    f.curve.setOwnerLock(&ownerLock);
    std::atomic<bool> stop{false};
    std::atomic<int> copies{0};
    std::thread pass([&] {
        while (!stop.load()) {
            QReadLocker locker(&ownerLock);
            const QVariant v = f.curve.toVariant();
            float sum = 0.0f;
            for (int i = 0; i <= 16; ++i)
                sum += f.curve.evaluate(float(i) / 16.0f);
            if (v.toList().size() >= 2 && std::isfinite(sum)) copies.fetch_add(1);
        }
    });
    for (int n = 0; n < 400; ++n) {
        f.press(128, 128);
        f.move(100 + n % 50, 120);
        f.move(250, 120); // past the neighbour: removed
        f.move(120, 130); // restored
        f.release();
        f.press(255, 255); // nothing
        f.release();
        if (f.curve.count() > 6) {
            f.press(int(256 * f.curve.point(1).x), int(256 * (1 - f.curve.point(1).y)));
            f.move(-40, 128);
            f.release();
        }
    }
    stop = true;
    pass.join();
    QVERIFY(f.curve.count() >= 2);
    QVERIFY(f.curve.ownerLock() == &ownerLock);
    // Without an owner lock the curve locks nothing (a held mutex does not block it).
    Spline1D free;
    QMutex held;
    held.lock();
    free.addPoint(0.0f, 0.0f);
    free.insertPoint(1, 1.0f, 1.0f);
    free.removePoint(0);
    held.unlock();
    QCOMPARE(free.count(), 1);
}

QTEST_MAIN(TestCurveEditor)
#include "tst_curveeditor.moc"
