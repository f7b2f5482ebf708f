/*
 * Tests the zoom and pan arithmetic of CanvasView directly on its public fields, with no painting
 * or events. The makeView helper sets the item size, image size, zoom and pan, and marks an image
 * as loaded. Each test then calls one calculation: the zoom-step table and its neighbours, the
 * fit-to-screen zoom, pan clamping through constrainPan, and the mapping between image and view
 * pixels. Cases without an image check the fallbacks: fit gives 1, zoom is not clamped, and
 * mapping ignores zoom.
 */
#include "items/CanvasView.h"

#include <QtTest>

namespace {

// Sets hasImage so the image-dependent branches run. It does not call constrainPan, so a test can
// start from an out-of-range zoom or pan and then clamp it itself.
CanvasView makeView(double w, double h, int pw, int ph, float zoom = 1.0f, float panX = 0, float panY = 0)
{
    CanvasView v;
    v.w = w;
    v.h = h;
    v.pw = pw;
    v.ph = ph;
    v.zoom = zoom;
    v.panX = panX;
    v.panY = panY;
    v.hasImage = true;
    return v;
}

} // namespace

class TestCanvasView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void zoomTable()
    {
        // The table has 21 strictly rising steps from 1/32 up to 32; the next-zoom and fit tests
        // below snap to these steps.
        const auto& s = CanvasView::zoomSteps();
        QCOMPARE(int(s.size()), 21);
        for (size_t i = 1; i < s.size(); ++i)
            QVERIFY(s[i - 1] < s[i]);
        QCOMPARE(s.front(), 1.0f / 32.0f);
        QCOMPARE(s.back(), 32.0f);
    }

    void nextZoom_data()
    {
        QTest::addColumn<float>("zoom");
        QTest::addColumn<float>("in");
        QTest::addColumn<float>("out");
        // A zoom on a step moves one step either way, and a zoom between steps (1.5) moves to the
        // neighbouring steps 2 and 1. At either end of the table, or outside it, the zoom stays
        // where it is in the blocked direction: 0.01 zooms in to 1/32 but keeps 0.01 when zooming
        // out.
        QTest::newRow("1") << 1.0f << 2.0f << 2.0f / 3.0f;
        QTest::newRow("32") << 32.0f << 32.0f << 16.0f;
        QTest::newRow("1.5") << 1.5f << 2.0f << 1.0f;
        QTest::newRow("1/32") << 1.0f / 32.0f << 1.0f / 24.0f << 1.0f / 32.0f;
        QTest::newRow("below table") << 0.01f << 1.0f / 32.0f << 0.01f;
        QTest::newRow("above table") << 40.0f << 40.0f << 32.0f;
        QTest::newRow("2/3") << 2.0f / 3.0f << 1.0f << 0.5f;
    }
    void nextZoom()
    {
        QFETCH(float, zoom);
        QFETCH(float, in);
        QFETCH(float, out);
        QCOMPARE(CanvasView::nextZoomInFactor(zoom), in);
        QCOMPARE(CanvasView::nextZoomOutFactor(zoom), out);
    }

    void fitZoom_data()
    {
        QTest::addColumn<double>("w");
        QTest::addColumn<double>("h");
        QTest::addColumn<int>("pw");
        QTest::addColumn<int>("ph");
        QTest::addColumn<float>("fit");
        // An exact step fit gives the next smaller step.
        QTest::newRow("exact 1") << 1040.0 << 540.0 << 1000 << 500 << 2.0f / 3.0f;
        QTest::newRow("exact 0.5") << 540.0 << 540.0 << 1000 << 1000 << 1.0f / 3.0f;
        QTest::newRow("between") << 640.0 << 640.0 << 1000 << 500 << 0.5f;
        QTest::newRow("small image") << 1640.0 << 1240.0 << 200 << 200 << 5.0f;
        QTest::newRow("huge image") << 840.0 << 640.0 << 60000 << 40000 << 0.0133333337f;
    }
    void fitZoom()
    {
        QFETCH(double, w);
        QFETCH(double, h);
        QFETCH(int, pw);
        QFETCH(int, ph);
        QFETCH(float, fit);
        const CanvasView v = makeView(w, h, pw, ph);
        QCOMPARE(v.fitScreenZoom(), fit);
    }

    void fitZoomWithoutImage()
    {
        // hasImage stays false here, so the fit falls back to zoom 1 whatever the item size.
        CanvasView v;
        v.w = 800;
        v.h = 600;
        QCOMPARE(v.fitScreenZoom(), 1.0f);
    }

    void panLimits_data()
    {
        QTest::addColumn<int>("pw");
        QTest::addColumn<int>("ph");
        QTest::addColumn<float>("zoom");
        QTest::addColumn<float>("maxX");
        QTest::addColumn<float>("maxY");
        QTest::newRow("small image stays centred") << 100 << 100 << 1.0f << 0.0f << 0.0f;
        QTest::newRow("4000x3000") << 4000 << 3000 << 1.0f << 1800.0f << 1350.0f;
        // (trunc(4000 * 0.5) - 800) / 2 + 200 = 800 view pixels = 1600 image pixels.
        QTest::newRow("4000x3000 at 1/2") << 4000 << 3000 << 0.5f << 1600.0f << 1200.0f;
        // Narrower than the item by 400: bx = 0, so x stays centred; y still pans.
        QTest::newRow("400 narrower") << 400 << 1000 << 1.0f << 0.0f << 350.0f;
        // By the formula above, (401 - 800) / 2 truncates to -199, and -199 + 200 = 1; y gives
        // (600 - 600) / 2 + 150 = 150.
        QTest::newRow("399 narrower") << 401 << 600 << 1.0f << 1.0f << 150.0f;
    }
    void panLimits()
    {
        QFETCH(int, pw);
        QFETCH(int, ph);
        QFETCH(float, zoom);
        QFETCH(float, maxX);
        QFETCH(float, maxY);
        // Very large pans in both directions are clamped to plus or minus the limit. A pan already
        // inside the limits, below, must be left unchanged.
        for (float sign : {1.0f, -1.0f}) {
            CanvasView v = makeView(800, 600, pw, ph, zoom, sign * 1.0e6f, sign * 1.0e6f);
            v.constrainPan();
            QCOMPARE(v.panX, sign * maxX);
            QCOMPARE(v.panY, sign * maxY);
        }
        CanvasView inside = makeView(800, 600, pw, ph, zoom, maxX / 2, -maxY / 2);
        inside.constrainPan();
        QCOMPARE(inside.panX, maxX / 2);
        QCOMPARE(inside.panY, -maxY / 2);
    }

    void zoomClamp_data()
    {
        QTest::addColumn<float>("zoom");
        QTest::addColumn<float>("stored");
        QTest::newRow("100") << 100.0f << 32.0f;
        QTest::newRow("0.001") << 0.001f << 1.0f / 32.0f;
        QTest::newRow("3") << 3.0f << 3.0f;
        // With an image, a NaN zoom is stored as the smallest step, 1/32.
        QTest::newRow("nan") << std::numeric_limits<float>::quiet_NaN() << 1.0f / 32.0f;
    }
    void zoomClamp()
    {
        QFETCH(float, zoom);
        QFETCH(float, stored);
        CanvasView v = makeView(800, 600, 1000, 1000, zoom);
        v.constrainPan();
        QCOMPARE(v.zoom, stored);
        CanvasView none;
        none.zoom = zoom;
        none.constrainPan();
        // NaN compares unequal to itself, so the unclamped check is skipped for the NaN row.
        if (zoom == zoom) QCOMPARE(none.zoom, zoom); // no image: the zoom is not clamped
    }

    void offsetAndMapping()
    {
        // 1000 x 500 at zoom 1 centred in 800 x 600: the image's corner sits at (-100, 50).
        CanvasView v = makeView(800, 600, 1000, 500);
        // At zoom 1, offset() is the negated corner position. The visible rectangle is clipped to
        // the image, so its y range ends at 499 even though the item is 600 tall.
        QCOMPARE(v.offset(), QPoint(100, -50));
        QCOMPARE(v.imageToView(Vec2f(0, 0)), QPoint(-100, 50));
        QCOMPARE(v.imageToView(Vec2f(100, 10)), QPoint(0, 60));
        const Vec2f p = v.viewToImage(QPoint(0, 60));
        QCOMPARE(p.x, 100.0f);
        QCOMPARE(p.y, 10.0f);
        QCOMPARE(v.visibleImageRect(), QRect(QPoint(100, 0), QPoint(899, 499)));

        // Zoom 2 with a pan: vw = 400, ox = trunc((500 - 200 + 10) * 2) = 620;
        // vh = 300, oy = trunc((250 - 150 - 5) * 2) = 190.
        CanvasView z = makeView(800, 600, 1000, 500, 2.0f, 10.0f, -5.0f);
        QCOMPARE(z.offset(), QPoint(620, 190));
        // The offset divided by the zoom gives (310, 95), which is the image point shown at the
        // view origin. The visible rectangle is 400 x 300 image pixels from there.
        QCOMPARE(z.imageToView(Vec2f(310, 95)), QPoint(0, 0));
        // imageToView rounds up: a quarter pixel inside goes to the next view pixel.
        QCOMPARE(z.imageToView(Vec2f(310.25f, 95.25f)), QPoint(1, 1));
        QCOMPARE(z.viewToImage(QPoint(1, 1)).x, 310.5f);
        QCOMPARE(z.visibleImageRect(), QRect(QPoint(310, 95), QPoint(709, 394)));
        // Image pixels map to view pixels and back exactly.
        for (int ix : {310, 311, 500, 709}) {
            const QPoint q = z.imageToView(Vec2f(float(ix), 100.0f));
            QCOMPARE(z.viewToImage(q).x, float(ix));
        }
    }

    void mappingWithoutImage()
    {
        CanvasView v;
        v.w = 800;
        v.h = 600;
        v.zoom = 4.0f;
        // Without an image the zoom of 4 is ignored: image coordinates pass through, truncated
        // towards zero, so -3.9 becomes -3.
        QCOMPARE(v.imageToView(Vec2f(12.7f, -3.9f)), QPoint(12, -3));
        QCOMPARE(v.viewToImage(QPoint(5, 6)).x, 5.0f);
    }
};

// Runs without a GUI application, because these tests only do arithmetic.
QTEST_GUILESS_MAIN(TestCanvasView)
#include "tst_canvasview.moc"
