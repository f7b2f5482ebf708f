/*
 * Tests a Selection's mask and the bounds it keeps, then the histogram functions. A selection's
 * mask holds coverage in each pixel's low byte, and its bounds are the inclusive rectangle of
 * pixels with nonzero coverage. Those bounds are updated step by step through turns, flips,
 * resizes and partial edits, and each time they must equal a full pixel scan. The histogram tests
 * check counts per channel and per luma, sampling by step and region, the ceiling taken from
 * ranked counts, and that a null surface leaves earlier counts alone and emits nothing.
 */
#include "document/Histogram.h"
#include "document/Selection.h"

#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <vector>

class TestSelection : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void newSelectionIsClear();
    void selectAllBounds();
    void singlePixelBounds_data();
    void singlePixelBounds();
    void resizeKeepsOverlap();
    void isFilledWith();
    void signalsOnEveryUpdate();
    void keptBoundsMatchScan_data();
    void keptBoundsMatchScan();
    void histogramTransparent();
    void histogramOneColour();
    void histogramLuma_data();
    void histogramLuma();
    void histogramStepAndRegion();
    void histogramCeilingIgnoresLargest();
    void histogramNullSurfaceKeepsCounts();
};

// A selection is clear both before and after its first resize, and the resized mask starts filled
// with the opaque black that means unselected.
void TestSelection::newSelectionIsClear()
{
    Selection s;
    QVERIFY(s.isClear());
    QVERIFY(s.bounds().isNull());
    QCOMPARE(s.mask()->width(), 0);
    QCOMPARE(s.mask()->outsideColour(), 0xff000000u);
    QVERIFY(s.mask()->isMono());
    s.resize(QRect(0, 0, 40, 30));
    QVERIFY(s.isClear());
    QCOMPARE(s.mask()->rect(), QRect(0, 0, 40, 30));
    QCOMPARE(s.mask()->pixel(5, 5), 0xff000000u);
}

void TestSelection::selectAllBounds()
{
    Selection s;
    s.resize(QRect(0, 0, 100, 50));
    s.selectAll();
    QVERIFY(!s.isClear());
    // The bounds are built from inclusive corners, so (0,0)-(99,49) covers the whole 100 by 50
    // mask.
    QCOMPARE(s.bounds(), QRect(QPoint(0, 0), QPoint(99, 49)));
    s.updateBounds();
    QCOMPARE(s.bounds(), QRect(QPoint(0, 0), QPoint(99, 49)));
    s.clear();
    QVERIFY(s.isClear());
    QVERIFY(s.bounds().isNull());
}

void TestSelection::singlePixelBounds_data()
{
    QTest::addColumn<QPoint>("p");
    QTest::addColumn<unsigned int>("value");
    QTest::newRow("coverage 1") << QPoint(10, 20) << 0xff000001u;
    QTest::newRow("corner") << QPoint(0, 0) << 0xffffffffu;
    QTest::newRow("last pixel") << QPoint(63, 47) << 0xff808080u;
}

// Any nonzero low byte selects a pixel, so a single pixel's bounds are QRect(p, p), one pixel wide
// and high.
void TestSelection::singlePixelBounds()
{
    QFETCH(QPoint, p);
    QFETCH(unsigned int, value);
    Selection s;
    s.resize(QRect(0, 0, 64, 48));
    s.mask()->setPixel(p.x(), p.y(), value);
    s.updateBounds();
    QVERIFY(!s.isClear());
    QCOMPARE(s.bounds(), QRect(p, p));
    // Only the low byte counts as coverage.
    s.mask()->setPixel(p.x(), p.y(), 0xffffff00u);
    s.updateBounds();
    QVERIFY(s.isClear());
}

void TestSelection::resizeKeepsOverlap()
{
    Selection s;
    s.resize(QRect(0, 0, 20, 20));
    s.mask()->setPixel(15, 15, Selection::Selected);
    s.resize(QRect(10, 10, 30, 30)); // new canvas rectangle in old coordinates
    QCOMPARE(s.mask()->rect(), QRect(0, 0, 30, 30));
    // The pixel at old (15, 15) minus the new origin (10, 10) lands at (5, 5) in the mask, which
    // is moved back to the origin.
    QCOMPARE(s.bounds(), QRect(5, 5, 1, 1));
    // New (29, 29) is old (39, 39), past the old 20 by 20 mask, so it is filled unselected.
    QCOMPARE(s.mask()->pixel(29, 29), Selection::Unselected);
    QVERIFY(!s.mask()->isResizable());
}

void TestSelection::isFilledWith()
{
    Selection s;
    QVERIFY(s.isFilledWith(0xff000000u)); // empty mask: the outside colour
    QVERIFY(!s.isFilledWith(0xffffffffu));
    s.resize(QRect(0, 0, 8, 8));
    s.clear();
    QVERIFY(s.isFilledWith(0xff000000u));
    s.mask()->setPixel(3, 3, 0xfe000000u); // differs only in a high byte
    QVERIFY(!s.isFilledWith(0xff000000u));
    s.selectAll();
    QVERIFY(s.isFilledWith(0xffffffffu));
}

void TestSelection::signalsOnEveryUpdate()
{
    Selection s;
    s.resize(QRect(0, 0, 4, 4));
    // Each updateBounds emits both signals even when nothing changed, so two calls give two of
    // each.
    QSignalSpy changed(&s, &Selection::selectionChanged);
    QSignalSpy clear(&s, &Selection::isClearChanged);
    s.updateBounds();
    s.updateBounds();
    QCOMPARE(changed.count(), 2);
    QCOMPARE(clear.count(), 2);
}

namespace {

// The bounds of the pixels with a coverage above 0, pixel by pixel.
QRect scannedBounds(const ImageSurface* mask)
{
    // b starts null, and uniting a null QRect with a pixel gives that pixel, so the first covered
    // pixel starts the bounds.
    QRect b;
    for (int y = mask->y; y < mask->y + mask->height(); ++y)
        for (int x = mask->x; x < mask->x + mask->width(); ++x)
            if (mask->pixel(x, y) & 0xffu) b |= QRect(x, y, 1, 1);
    return b;
}

void paintCoverage(ImageSurface* mask, const QRect& r, unsigned int c)
{
    // Both edges of r are inclusive; c * 0x010101 repeats the coverage into the three low bytes,
    // so c = 40 gives 0xff282828, and only c up to 255 fits.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) mask->setPixel(x, y, 0xff000000u | c * 0x010101u);
}

} // namespace

void TestSelection::keptBoundsMatchScan_data()
{
    // Each step changes the mask and the bounds kept without a full scan, which must equal a scan.
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<QString>("steps");
    // Each of three canvases, odd, square and tall, runs all five step lists.
    for (const QSize& c : {QSize(37, 23), QSize(64, 64), QSize(21, 50)}) {
        const QString name = QStringLiteral("%1x%2 ").arg(c.width()).arg(c.height());
        QTest::newRow(qPrintable(name + "turns")) << c << "cw ccw 180 h v cw cw 180";
        QTest::newRow(qPrintable(name + "resizes")) << c << "grow shrink shift cut cw";
        QTest::newRow(qPrintable(name + "edits")) << c << "add remove clearall add cw h remove";
        // Resizes that leave every selected pixel out, or reach only past the old rectangle.
        QTest::newRow(qPrintable(name + "resizes away")) << c << "corner grow outside cut clearall grow";
        // A pixel selected outside the bounds without taking them again: a resize not told its bounds
        // are exact scans the whole mask.
        QTest::newRow(qPrintable(name + "stray then resizes")) << c << "stray grow stray shrink stray shift";
    }
}

// Runs the named steps in order; after each step except stray and clearall, the kept bounds are
// compared with a scan of the mask.
void TestSelection::keptBoundsMatchScan()
{
    QFETCH(QSize, canvas);
    QFETCH(QString, steps);
    Selection s;
    s.resize(QRect(QPoint(0, 0), canvas));
    ImageSurface* mask = s.mask();
    // An L of full and partial coverage touching the left edge, and one faint pixel.
    paintCoverage(mask, QRect(0, 3, 5, 9), 255);
    paintCoverage(mask, QRect(4, 10, 9, 2), 40);
    // Coverage 1 near the top right, the faintest value that still counts, keeps the right edge of
    // the bounds far from the L.
    paintCoverage(mask, QRect(canvas.width() - 3, 1, 1, 1), 1);
    s.updateBounds();
    QCOMPARE(s.bounds(), scannedBounds(mask));
    // k counts the checked steps and moves each add or remove area one pixel to the right.
    int k = 0;
    // exact turns false after a stray pixel makes the kept bounds stale; the next resize receives
    // it and sets it back to true.
    bool exact = true;
    for (const QString& step : steps.split(QLatin1Char(' '))) {
        const QRect canvasRect = mask->rect();
        const auto resize = [&](const QRect& r) {
            s.resize(r, exact);
            exact = true;
        };
        if (step == QLatin1String("cw")) s.rotateFlip(RotateCW90);
        else if (step == QLatin1String("ccw")) s.rotateFlip(RotateCCW90);
        else if (step == QLatin1String("180")) s.rotateFlip(Rotate180);
        else if (step == QLatin1String("h")) s.rotateFlip(FlipHorizontal);
        else if (step == QLatin1String("v")) s.rotateFlip(FlipVertical);
        else if (step == QLatin1String("grow")) resize(canvasRect.adjusted(-3, -2, 4, 1));
        else if (step == QLatin1String("shrink")) resize(canvasRect.adjusted(0, 0, -2, -1));
        else if (step == QLatin1String("shift")) resize(canvasRect.translated(2, -1));
        else if (step == QLatin1String("cut")) resize(QRect(3, 5, canvasRect.width() / 2, canvasRect.height() / 2));
        else if (step == QLatin1String("corner")) resize(QRect(canvasRect.bottomRight() - QPoint(1, 1), QSize(9, 6)));
        else if (step == QLatin1String("outside")) resize(QRect(canvasRect.bottomRight() + QPoint(5, 5), QSize(20, 30)));
        else if (step == QLatin1String("stray")) {
            // Past the bounds and inside whatever the resize after keeps.
            paintCoverage(mask, QRect(canvasRect.center(), QSize(1, 1)), 3);
            paintCoverage(mask, QRect(canvasRect.bottomRight() - QPoint(2, 2), QSize(1, 1)), 70);
            // The checks are skipped here because the kept bounds are knowingly out of date until
            // the next resize.
            exact = false;
            continue;
        } else {
            const QRect area(1 + k, 4, 7, 5);
            if (step == QLatin1String("add")) paintCoverage(mask, area, 200);
            else if (step == QLatin1String("remove")) paintCoverage(mask, area.adjusted(-1, -1, 1, 1), 0);
            else {
                paintCoverage(mask, mask->rect(), 0);
                // After zeroing the whole mask, updating within its full rectangle must leave the
                // selection clear.
                s.updateBoundsWithin(mask->rect());
                QVERIFY(s.isClear());
                continue;
            }
            // The update is limited to the grown area, the only pixels an add or remove touched.
            s.updateBoundsWithin(area.adjusted(-1, -1, 1, 1));
        }
        ++k;
        // Turns and resizes must always leave the mask at the origin.
        QCOMPARE(mask->pos(), QPoint(0, 0));
        QVERIFY2(s.bounds() == scannedBounds(mask), qPrintable(step));
        QCOMPARE(s.isClear(), s.bounds().isEmpty());
    }
}

void TestSelection::histogramTransparent()
{
    ImageSurface surface(20, 10);
    // Pixels with alpha 0 are not counted in any bin, and an all-zero histogram has zero ceilings.
    surface.fill(0x00ffffffu);
    Histogram h;
    computeHistogramOfSurface(&h, &surface);
    for (int i = 0; i < 256; ++i) {
        QCOMPARE(h.red[i], 0);
        QCOMPARE(h.luma[i], 0);
    }
    QCOMPARE(h.redCeiling, 0);
    QCOMPARE(h.lumaCeiling, 0);
}

void TestSelection::histogramOneColour()
{
    ImageSurface surface(20, 10);
    surface.fill(0xff102030u);
    Histogram h;
    QSignalSpy spy(&h, &Histogram::histogramChanged);
    computeHistogramOfSurface(&h, &surface);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(h.red[0x10], 200);
    QCOMPARE(h.green[0x20], 200);
    QCOMPARE(h.blue[0x30], 200);
    // Luma weights 77, 150 and 29 sum to 256; here (1232 + 4800 + 1392 + 128) >> 8 = 29.
    QCOMPARE(h.luma[(77 * 0x10 + 150 * 0x20 + 29 * 0x30 + 128) >> 8], 200);
    // One full bin sorts to the top rank, past the ranks the ceiling averages, so every ceiling
    // stays 0.
    QCOMPARE(h.redCeiling, 0);
    QCOMPARE(h.greenCeiling, 0);
    QCOMPARE(h.blueCeiling, 0);
    QCOMPARE(h.lumaCeiling, 0);
}

void TestSelection::histogramLuma_data()
{
    QTest::addColumn<unsigned int>("pixel");
    QTest::addColumn<int>("bin");
    QTest::newRow("white") << 0xffffffffu << 255;
    QTest::newRow("black") << 0xff000000u << 0;
    QTest::newRow("red") << 0xffff0000u << ((77 * 255 + 128) >> 8);
    // An alpha of just 1 still counts the pixel at full weight: (150 * 255 + 128) >> 8 = 149.
    QTest::newRow("half-transparent green") << 0x0100ff00u << ((150 * 255 + 128) >> 8);
}

void TestSelection::histogramLuma()
{
    QFETCH(unsigned int, pixel);
    QFETCH(int, bin);
    ImageSurface surface(1, 1);
    surface.fill(pixel);
    Histogram h;
    computeHistogramOfSurface(&h, &surface);
    QCOMPARE(h.luma[bin], 1);
}

void TestSelection::histogramStepAndRegion()
{
    // The surface covers x and y from 5 to 14.
    ImageSurface surface(QRect(5, 5, 10, 10));
    surface.fill(0xff000000u);
    Histogram h;
    // Region (0,0)-(13,13) at step 4 is clipped to (5,5)-(13,13) and snapped to (8,8)-(11,11): one pixel.
    computeHistogram(&h, &surface, StepRect(QRect(QPoint(0, 0), QPoint(13, 13)), 4));
    QCOMPARE(h.red[0], 1);
    computeHistogram(&h, &surface, StepRect(QRect(QPoint(0, 0), QPoint(30, 30)), 2));
    QCOMPARE(h.red[0], 16); // x, y in 6, 8, 10, 12: the cell of 14 reaches past the surface
}

void TestSelection::histogramCeilingIgnoresLargest()
{
    int table[256];
    for (int i = 0; i < 256; ++i) table[i] = i; // sorted already: ranks 200..234 hold 200..234
    // The mean of 200 to 234 is 217.
    QCOMPARE(histogramCeiling(table), (200 + 234) * 35 / 2 / 35);
    // With every bin at 7, every ranked value is 7.
    std::vector<int> t(256, 7);
    for (int i = 0; i < 21; ++i) t[size_t(i)] = 1000000; // the 21 largest are ignored
    QCOMPARE(histogramCeiling(t.data()), 7);
    t[21] = 35000; // the 22nd largest lands at rank 234
    QCOMPARE(histogramCeiling(t.data()), (34 * 7 + 35000) / 35);
}

void TestSelection::histogramNullSurfaceKeepsCounts()
{
    ImageSurface surface(2, 2);
    surface.fill(0xffffffffu);
    Histogram h;
    computeHistogramOfSurface(&h, &surface);
    // The spy is attached after the first computation, so only the two null-surface calls are
    // counted.
    QSignalSpy spy(&h, &Histogram::histogramChanged);
    computeHistogramOfSurface(&h, nullptr);
    computeHistogram(&h, nullptr, StepRect(QRect(0, 0, 2, 2), 1));
    QCOMPARE(spy.count(), 0);
    // The four white pixels counted before are still there.
    QCOMPARE(h.red[255], 4);
}

QTEST_GUILESS_MAIN(TestSelection)
#include "tst_selection.moc"
