// The mask painters against slow per-pixel references: rectangles exactly, polygons by the odd-even
// rule at pixel centres, ellipses exactly away from the rim and antialiased only on it.
#include "imaging/ImageSurface.h"
#include "imaging/WorkerPool.h"

#include <QRandomGenerator>
#include <QThreadPool>
#include <QtTest>

#include <cmath>
#include <cstring>

namespace {

// Packs v into an opaque grey pixel: alpha 0xff and v in each of red, green and blue, so grey(255)
// is 0xffffffff and grey(0) is 0xff000000. It does not clamp, so callers pass 0 to 255.
unsigned int grey(int v)
{
    return 0xff000000u | unsigned(v) << 16 | unsigned(v) << 8 | unsigned(v);
}

// Odd-even test of a point against a closed polygon.
bool insideOddEven(const QPolygonF& poly, double px, double py)
{
    bool inside = false;
    // j starts at the last vertex, so each edge is paired with the one before it and the closing
    // edge from the last vertex to the first is tested too.
    for (qsizetype i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const QPointF a = poly.at(i), b = poly.at(j);
        // An edge counts only when exactly one end lies strictly below py. This skips horizontal
        // edges, so the division below never has a zero denominator, and a vertex on the line is
        // counted once.
        if ((a.y() > py) != (b.y() > py)) {
            const double x = a.x() + (py - a.y()) * (b.x() - a.x()) / (b.y() - a.y());
            // Only crossings strictly to the right of the point toggle, so an odd count of them
            // means inside.
            if (px < x) inside = !inside;
        }
    }
    return inside;
}

// Joins five points on a circle, stepping 144 degrees each time, so the edges cross. Under the
// odd-even rule the inner pentagon lies outside the shape.
QPolygonF pentagram(double cx, double cy, double r)
{
    QPolygonF p;
    for (int k = 0; k < 5; ++k) {
        const double a = -M_PI / 2 + k * 4 * M_PI / 5;
        p << QPointF(cx + r * std::cos(a) + 0.13, cy + r * std::sin(a) + 0.27);
    }
    return p;
}

} // namespace

class TestMaskPaint : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rect_data()
    {
        QTest::addColumn<QRect>("surface");
        QTest::addColumn<QRect>("shape");
        QTest::addColumn<int>("value");
        QTest::addRow("inside") << QRect(0, 0, 40, 30) << QRect(5, 6, 10, 7) << 255;
        QTest::addRow("over the edges") << QRect(0, 0, 40, 30) << QRect(-5, 20, 60, 30) << 255;
        QTest::addRow("offset surface") << QRect(-10, 7, 40, 30) << QRect(-12, 5, 8, 9) << 77;
        QTest::addRow("black") << QRect(0, 0, 40, 30) << QRect(3, 3, 3, 3) << 0;
        QTest::addRow("value clamped") << QRect(0, 0, 40, 30) << QRect(3, 3, 3, 3) << 999;
        QTest::addRow("outside") << QRect(0, 0, 40, 30) << QRect(50, 3, 3, 3) << 255;
        QTest::addRow("null") << QRect(0, 0, 40, 30) << QRect() << 255;
        // With a bottom-right left of and above the top-left, this rectangle is invalid. The
        // isValid check in rect() then expects nothing to be painted.
        QTest::addRow("inverted") << QRect(0, 0, 40, 30) << QRect(QPoint(10, 10), QPoint(5, 5)) << 255;
    }
    void rect()
    {
        QFETCH(QRect, surface);
        QFETCH(QRect, shape);
        QFETCH(int, value);
        ImageSurface s(surface);
        // A background that no grey value can produce tells untouched pixels apart from pixels
        // painted black by the value 0 row.
        s.fill(0x12345678u);
        s.paintMaskRect(shape, value);
        for (int y = surface.top(); y <= surface.bottom(); ++y)
            for (int x = surface.left(); x <= surface.right(); ++x) {
                // QRect::contains also accepts points of an inverted rectangle, so the isValid
                // guard is what keeps null and inverted shapes unpainted.
                const bool in = shape.isValid() && shape.contains(x, y);
                // The expectation is clamped as the painter is expected to clamp, so 999 gives
                // grey(255).
                QCOMPARE(s.pixel(x, y), in ? grey(qBound(0, value, 255)) : 0x12345678u);
            }
    }

    void polygon_data()
    {
        QTest::addColumn<QPolygonF>("poly");
        QTest::addColumn<QPoint>("origin");
        QTest::addRow("triangle") << QPolygonF({QPointF(3.2, 2.3), QPointF(37.7, 9.1), QPointF(12.4, 27.6)})
                                  << QPoint(0, 0);
        QTest::addRow("self-intersecting star") << pentagram(20, 15, 13) << QPoint(0, 0);
        QTest::addRow("bow tie, offset surface")
            << QPolygonF({QPointF(-8.3, 2.2), QPointF(25.1, 26.7), QPointF(25.2, 3.3), QPointF(-8.7, 25.8)})
            << QPoint(-10, 0);
        QTest::addRow("beyond the surface")
            << QPolygonF({QPointF(-20.3, -10.2), QPointF(70.1, 5.7), QPointF(10.2, 60.3)}) << QPoint(0, 0);
    }
    void polygon()
    {
        QFETCH(QPolygonF, poly);
        QFETCH(QPoint, origin);
        ImageSurface s(QRect(origin, QSize(40, 30)));
        s.paintMaskPolygon(poly, 255);
        int filled = 0;
        // The surface coordinates start at its origin, for example x from -10 for the offset bow
        // tie. Each pixel is judged at its centre, x + 0.5 and y + 0.5.
        for (int y = s.y; y < s.y + s.height(); ++y)
            for (int x = s.x; x < s.x + s.width(); ++x) {
                const bool in = insideOddEven(poly, x + 0.5, y + 0.5);
                filled += in;
                QVERIFY2(s.pixel(x, y) == (in ? grey(255) : 0u),
                         qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
            }
        // This stops the test passing when both the painter and the reference find nothing inside.
        QVERIFY(filled > 20);
    }

    // Drawn in bands of rows on the pool, an ellipse gives the pixels of one drawing, over any
    // background: sizes above the megapixel at which the bands start, odd offsets, clipped shapes.
    void ellipseInBands_data()
    {
        QTest::addColumn<QRect>("shape");
        QTest::addColumn<int>("value");
        QTest::addRow("large") << QRect(37, 21, 1301, 923) << 255;
        QTest::addRow("thin and wide") << QRect(-5, 400, 1500, 41) << 0;
        QTest::addRow("clipped") << QRect(-300, -200, 1700, 1300) << 255;
        QTest::addRow("tall") << QRect(600, -3, 80, 1050) << 255;
    }
    void ellipseInBands()
    {
        QFETCH(QRect, shape);
        QFETCH(int, value);
        const int saved = workerPool()->maxThreadCount();
        // The old count is saved first and restored at the end, so the tests that follow see the
        // pool as before.
        workerPool()->setMaxThreadCount(4);
        // The first pass uses zeroed surfaces. The second uses a random background, copied so both
        // surfaces start identical and any blending differs only by how it is drawn.
        for (bool painted : {false, true}) {
            ImageSurface whole(QRect(-2, -1, 1400, 1000)), bands(QRect(-2, -1, 1400, 1000));
            if (painted) {
                QRandomGenerator(5).fillRange(whole.bits(), size_t(whole.pixelCount()));
                bands.copyFrom(&whole);
            }
            whole.paintMaskEllipse(shape, value);
            // The trailing true is the only difference from the call above. The rows below must
            // then match byte for byte, with no tolerance.
            bands.paintMaskEllipse(shape, value, true);
            for (int y = whole.y; y < whole.y + whole.height(); ++y)
                if (std::memcmp(whole.scanLine(y), bands.scanLine(y), size_t(whole.width()) * 4) != 0)
                    QFAIL(qPrintable(QStringLiteral("row %1 differs (painted %2)").arg(y).arg(painted)));
        }
        workerPool()->setMaxThreadCount(saved);
    }

    void ellipse_data()
    {
        QTest::addColumn<QRect>("shape");
        QTest::addColumn<int>("value");
        QTest::addRow("circle") << QRect(10, 8, 30, 30) << 255;
        QTest::addRow("wide, dark") << QRect(4, 12, 50, 16) << 0;
        QTest::addRow("clipped by the surface") << QRect(-15, -5, 40, 30) << 255;
    }
    void ellipse()
    {
        QFETCH(QRect, shape);
        QFETCH(int, value);
        ImageSurface s(60, 45);
        s.paintMaskEllipse(shape, value);
        const double cx = shape.x() + shape.width() / 2.0, cy = shape.y() + shape.height() / 2.0;
        const double rx = shape.width() / 2.0, ry = shape.height() / 2.0;
        // The 1.5-pixel band is given in normalised radius. For the 30 x 30 circle, rx = ry = 15
        // and the margin is 0.1, so rho < 0.9 must be solid and rho > 1.1 empty. For the 50 x 16
        // ellipse, the shorter radius 8 gives 0.1875.
        const double margin = 1.5 / std::min(rx, ry);
        int rim = 0;
        for (int y = 0; y < s.height(); ++y)
            for (int x = 0; x < s.width(); ++x) {
                // rho is the pixel centre's distance from the centre, scaled so the ellipse
                // outline sits at rho = 1.
                const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
                const double rho = std::sqrt(dx * dx + dy * dy);
                const unsigned int p = s.pixel(x, y);
                if (rho < 1 - margin) {
                    QCOMPARE(p, grey(value));
                } else if (rho > 1 + margin) {
                    QCOMPARE(p, 0u);
                } else {
                    // The rim keeps the grey and carries the coverage in alpha.
                    const unsigned int a = p >> 24;
                    // Only partly covered rim pixels are checked. Rim pixels that are fully opaque
                    // or fully empty are accepted as they are.
                    if (a > 0 && a < 255) {
                        ++rim;
                        // p & 0xff is the blue channel, which must stay within 2 of the requested
                        // grey.
                        QVERIFY(qAbs(int(p & 0xff) - value) <= 2);
                    }
                }
            }
        // This proves the rim branch ran and the edge really is antialiased.
        QVERIFY(rim > 10);
    }
};

QTEST_MAIN(TestMaskPaint)
#include "tst_maskpaint.moc"
