/*
 * Qt Test suite for Spline1D, a curve of control points with a per-point smooth flag, and for
 * catmullRomPoint. referenceEvaluate re-derives each segment in double: flat outside the end
 * points, linear with two points or a non-smooth left point, otherwise a uniform Catmull-Rom cubic
 * whose outer values are extrapolated from neighbouring slopes. The tests compare hand-worked
 * values and zero-width neighbours, and check agreement with the reference on random curves. They
 * also count shapeChanged emissions per edit and cover the QVariant round trip and
 * catmullRomPoint.
 */
#include "imaging/Spline1D.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>

namespace {

// The curve's formula in double precision, written out from its definition, as an oracle.
double referenceEvaluate(const QList<QPointF>& p, const QList<bool>& smooth, double x)
{
    const int n = int(p.size());
    if (n == 0) return 0;
    // Before the first point, and with a single point, the curve holds the first y; after the last
    // point it holds the last y.
    if (n == 1 || x <= p[0].x()) return p[0].y();
    if (x >= p[n - 1].x()) return p[n - 1].y();
    int i = 1;
    // Finds the first point at or right of x. i starts at 1 because x already exceeds p[0].x, and
    // the loop stops before n because x is below the last x.
    while (p[i].x() < x)
        ++i;
    const double y0 = p[i - 1].y(), y1 = p[i].y(), dx = p[i].x() - p[i - 1].x();
    const double t = (x - p[i - 1].x()) / dx;
    // The smooth flag of a segment's left point decides its shape, so a non-smooth point makes the
    // following segment a straight chord.
    if (n == 2 || !smooth[i - 1]) return y0 + (y1 - y0) * t;
    double p0, p3;
    if (i == 1) {
        // First segment: p3 continues the next segment's slope scaled to this width, and p0 is
        // derived from y0, y1 and p3. For (0,0), (0.5,0.75), (1,1) this gives p3 = 1 and p0 = -1,
        // and t = 0.5 yields 0.421875.
        p3 = y1 + (p[2].y() - y1) * dx / (p[2].x() - p[1].x());
        p0 = y0 - 2 * ((y1 - y0) + 0.25 * (y0 - p3));
    } else if (i == n - 1) {
        p0 = y0 + (p[i - 2].y() - y0) * dx / (p[i - 1].x() - p[i - 2].x());
        p3 = y1 - 2 * ((y0 - y1) + 0.25 * (y1 - p0));
    } else {
        // Inner segments treat neighbour widths under 0.1 as 0.1, so coincident neighbours do not
        // divide by zero.
        p0 = y0 + (p[i - 2].y() - y0) * dx / std::max(0.1, p[i - 1].x() - p[i - 2].x());
        p3 = y1 + (p[i + 1].y() - y1) * dx / std::max(0.1, p[i + 1].x() - p[i].x());
    }
    // Uniform Catmull-Rom through p0, y0, y1, p3.
    return 0.5 * ((2 * y0) + (-p0 + y1) * t + (2 * p0 - 5 * y0 + 4 * y1 - p3) * t * t +
                  (-p0 + 3 * y0 - 3 * y1 + p3) * t * t * t);
}

// Appends points in order through addPoint, narrowing them to float as Spline1D stores them.
void fill(Spline1D& s, const QList<QPointF>& points)
{
    for (const QPointF& p : points)
        s.addPoint(float(p.x()), float(p.y()));
}

} // namespace

class TestSpline1D : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void values_data();
    void values();
    void emptyAndSingle();
    void twoPointsAreLinear();
    void notSmoothIsLinear();
    void zeroWidthEndNeighbourFallsBackToLinear_data();
    void zeroWidthEndNeighbourFallsBackToLinear();
    void matchesReference();
    void outOfOrderPointsDoNotFail();
    void editsEmitShapeChanged();
    void variantRoundTrip();
    void fromVariantNotAList();
    void catmullRom();
    void catmullRomFewPoints();
};

void TestSpline1D::values_data()
{
    QTest::addColumn<QList<QPointF>>("points");
    QTest::addColumn<float>("x");
    QTest::addColumn<float>("expected");
    const QList<QPointF> diagonal{{0, 0}, {1, 1}};
    const QList<QPointF> three{{0, 0}, {0.5, 0.75}, {1, 1}};
    QTest::newRow("diagonal 0") << diagonal << 0.0f << 0.0f;
    QTest::newRow("diagonal 0.3") << diagonal << 0.3f << 0.3f;
    QTest::newRow("diagonal 0.77") << diagonal << 0.77f << 0.77f;
    QTest::newRow("diagonal 1") << diagonal << 1.0f << 1.0f;
    QTest::newRow("diagonal below") << diagonal << -0.5f << 0.0f;
    QTest::newRow("diagonal above") << diagonal << 2.0f << 1.0f;
    QTest::newRow("three at point") << three << 0.5f << 0.75f;
    QTest::newRow("three first segment") << three << 0.25f << 0.421875f;
    QTest::newRow("three last segment") << three << 0.75f << 0.921875f;
    // Inner segment whose left neighbours share an x: their width counts as 0.1.
    const QList<QPointF> five{{0, 0}, {0.2, 0.3}, {0.2, 0.5}, {0.6, 0.7}, {1, 1}};
    QTest::newRow("inner, coincident neighbours") << five << 0.4f << 0.63125f;
}

void TestSpline1D::values()
{
    QFETCH(QList<QPointF>, points);
    QFETCH(float, x);
    QFETCH(float, expected);
    Spline1D s;
    fill(s, points);
    QCOMPARE(s.evaluate(x), expected);
}

void TestSpline1D::emptyAndSingle()
{
    Spline1D s;
    QCOMPARE(s.evaluate(0.5f), 0.0f);
    s.addPoint(0.3f, 0.6f);
    QCOMPARE(s.evaluate(-1.0f), 0.6f);
    QCOMPARE(s.evaluate(0.9f), 0.6f);
}

void TestSpline1D::twoPointsAreLinear()
{
    Spline1D s;
    fill(s, {{0.2, 0.1}, {0.8, 0.9}});
    // Points added with addPoint start smooth, yet two points still evaluate as a straight line.
    QVERIFY(s.point(0).smooth);
    QVERIFY(s.point(1).smooth);
    for (int i = 0; i <= 10; ++i) {
        const float x = 0.2f + 0.06f * float(i);
        QVERIFY(std::fabs(s.evaluate(x) - (0.1f + (x - 0.2f) * (0.8f / 0.6f))) < 1e-6f);
    }
}

void TestSpline1D::notSmoothIsLinear()
{
    Spline1D s;
    fill(s, {{0, 0}, {0.5, 0.75}, {1, 1}});
    s.setPointSmooth(0, false);
    // With point 0 not smooth, the first segment is the chord: 0.75 * 0.5 = 0.375.
    QCOMPARE(s.evaluate(0.25f), 0.375f);
    QCOMPARE(s.evaluate(0.75f), 0.921875f); // the second segment stays a cubic
}

void TestSpline1D::zeroWidthEndNeighbourFallsBackToLinear_data()
{
    QTest::addColumn<float>("x");
    QTest::addColumn<float>("expected");
    // Points (0, 0), (0.5, 0.6), (0.5, 0.8), (1, 1): both end segments borrow a zero-width slope.
    QTest::newRow("first segment") << 0.25f << 0.3f;
    QTest::newRow("last segment") << 0.75f << 0.9f;
}

void TestSpline1D::zeroWidthEndNeighbourFallsBackToLinear()
{
    QFETCH(float, x);
    QFETCH(float, expected);
    Spline1D s;
    fill(s, {{0, 0}, {0.5, 0.6}, {0.5, 0.8}, {1, 1}});
    const float y = s.evaluate(x);
    // A zero-width end neighbour must not yield inf or NaN. The result is the chord, so 0.25
    // halfway along 0 to 0.6 gives 0.3.
    QVERIFY(std::isfinite(y));
    QCOMPARE(y, expected);
}

void TestSpline1D::matchesReference()
{
    QRandomGenerator rng(1234);
    for (int round = 0; round < 200; ++round) {
        // Two to seven points with strictly increasing x, gaps from 0.02 to 0.42, and about three
        // in four points smooth.
        const int n = 2 + int(rng.bounded(6));
        QList<QPointF> pts;
        QList<bool> smooth;
        double x = 0;
        for (int i = 0; i < n; ++i) {
            pts.append(QPointF(x, rng.generateDouble()));
            smooth.append(rng.bounded(4) != 0);
            x += 0.02 + rng.generateDouble() * 0.4;
        }
        Spline1D s;
        for (int i = 0; i < n; ++i) {
            s.addPoint(float(pts[i].x()), float(pts[i].y()));
            s.setPointSmooth(i, smooth[i]);
            // The reference gets the float-rounded coordinates, so only evaluation precision can
            // differ.
            pts[i] = QPointF(double(float(pts[i].x())), double(float(pts[i].y())));
        }
        for (int k = 0; k <= 64; ++k) {
            // 65 samples from -0.1 to 0.1 beyond the last point, covering both flat ends.
            const double at = -0.1 + (x + 0.2) * k / 64.0;
            const double expected = referenceEvaluate(pts, smooth, double(float(at)));
            const float got = s.evaluate(float(at));
            QVERIFY2(
                std::fabs(got - expected) < 1e-4 * std::max(1.0, std::fabs(expected)),
                qPrintable(
                    QStringLiteral("round %1 x %2: %3 vs %4").arg(round).arg(at).arg(got).arg(expected)));
        }
    }
}

void TestSpline1D::outOfOrderPointsDoNotFail()
{
    Spline1D s;
    // x values out of order and duplicated must still evaluate to finite values everywhere.
    fill(s, {{0, 0}, {0.7, 0.2}, {0.3, 0.9}, {0.3, 0.4}, {1, 1}});
    for (int k = 0; k <= 100; ++k)
        QVERIFY(std::isfinite(s.evaluate(float(k) / 100.0f)));
    QVERIFY(std::isfinite(s.evaluate(std::nanf(""))));
}

void TestSpline1D::editsEmitShapeChanged()
{
    Spline1D s;
    QSignalSpy spy(&s, &Spline1D::shapeChanged);
    s.addPoint(0, 0);
    s.addPoint(1, 1);
    s.insertPoint(1, 0.5f, 0.2f);
    QCOMPARE(s.count(), 3);
    QCOMPARE(s.point(1).x, 0.5f);
    QVERIFY(s.point(1).smooth);
    s.movePoint(1, 0.4f, 0.3f);
    QCOMPARE(s.point(1).y, 0.3f);
    s.setPointSmooth(1, false);
    // Two adds, an insert, a move and setPointSmooth: five edits, five signals.
    QCOMPARE(spy.count(), 5);
    // An out-of-range index still emits shapeChanged but leaves the count at 3.
    s.removePoint(7);
    QCOMPARE(spy.count(), 6);
    QCOMPARE(s.count(), 3);
    s.removePoint(-1);
    QCOMPARE(spy.count(), 7);
    s.removePoint(1);
    QCOMPARE(s.count(), 2);
    QCOMPARE(spy.count(), 8);
    // Neither fromVariant nor evaluate emits here, so the count stays at 8.
    s.fromVariant(QVariantList{QPointF(0, 0)});
    s.evaluate(0.5f);
    QCOMPARE(spy.count(), 8);
}

void TestSpline1D::variantRoundTrip()
{
    Spline1D a;
    fill(a, {{0, 0.1}, {0.25, 0.5}, {0.6, 0.4}, {1, 0.95}});
    a.setPointSmooth(1, false);
    const QVariant v = a.toVariant();
    QCOMPARE(v.typeId(), int(QMetaType::QVariantList));
    QCOMPARE(v.toList().at(2).toPointF(), QPointF(double(0.6f), double(0.4f)));
    Spline1D b;
    b.addPoint(0.5f, 0.5f);
    // fromVariant replaces b's existing point. Point 1's non-smooth flag is not restored, so every
    // point comes back smooth.
    b.fromVariant(v);
    QCOMPARE(b.count(), 4);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(b.point(i).x, a.point(i).x);
        QCOMPARE(b.point(i).y, a.point(i).y);
        QVERIFY(b.point(i).smooth);
    }
}

void TestSpline1D::fromVariantNotAList()
{
    Spline1D s;
    fill(s, {{0, 0}, {1, 1}});
    // A variant that is not a list clears the spline, which then evaluates to 0.
    s.fromVariant(QVariant(42));
    QCOMPARE(s.count(), 0);
    QCOMPARE(s.evaluate(0.5f), 0.0f);
}

void TestSpline1D::catmullRom()
{
    const QList<QPointF> line{{0, 0}, {1, 2}, {2, 4}, {3, 6}, {4, 8}};
    QPointF out;
    // t from 0 to 1 spans the second to the fourth of the five points. On a straight line, t =
    // 0.25 lands midway between (1,2) and (2,4).
    catmullRomPoint(out, line, 0.0f);
    QCOMPARE(out, QPointF(1, 2));
    catmullRomPoint(out, line, 1.0f);
    QCOMPARE(out, QPointF(3, 6));
    catmullRomPoint(out, line, 0.25f);
    QCOMPARE(out, QPointF(1.5, 3));
    catmullRomPoint(out, line, 5.0f); // clamped
    QCOMPARE(out, QPointF(3, 6));
    // A bend: the curve passes through the inner control points.
    const QList<QPointF> bend{{0, 0}, {1, 0}, {2, 1}, {3, 3}, {4, 3}};
    catmullRomPoint(out, bend, 0.5f);
    QCOMPARE(out, QPointF(2, 1));
}

void TestSpline1D::catmullRomFewPoints()
{
    QPointF out(5, 5);
    catmullRomPoint(out, {}, 0.5f);
    QCOMPARE(out, QPointF());
    catmullRomPoint(out, {{1, 1}}, 0.5f);
    QCOMPARE(out, QPointF(1, 1));
    // With three points, t = 0.75 lands at (3, 1), midway along the second chord.
    catmullRomPoint(out, {{0, 0}, {2, 2}, {4, 0}}, 0.75f);
    QCOMPARE(out, QPointF(3, 1));
}

QTEST_GUILESS_MAIN(TestSpline1D)
#include "tst_spline1d.moc"
