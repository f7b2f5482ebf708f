// compositeTransformed and rotateRectCorners against slow per-pixel models: the source is sampled
// bilinearly (alpha-weighted, zero outside) through a double-precision inverse of the corner mapping,
// and the stencil and Normal steps use the literal blend model.

#include "BlendReference.h"

#include "imaging/BlendOp.h"
#include "imaging/ImageSurface.h"
#include "imaging/transform/StepBands.h"

#include <QPolygonF>
#include <QTest>
#include <QTransform>

#include <cmath>
#include <memory>

// Lets Quad serve as a QTest data column, as the corner columns and the QFETCH calls below
// require.
Q_DECLARE_METATYPE(Quad)

namespace {

// The straight-alpha bilinear sample of src at the canvas pixel (px, py) drawn onto the corners, or 0
// when the pixel maps outside the source (or touches it with zero weight only).
unsigned int slowSample(const ImageSurface& src, const QTransform& toSource, int px, int py)
{
    // Pixel centres map to pixel centres.
    const QPointF s = toSource.map(QPointF(px + 0.5, py + 0.5)) - QPointF(0.5, 0.5);
    // A perspective mapping can send a point to infinity; such pixels sample nothing.
    if (!std::isfinite(s.x()) || !std::isfinite(s.y())) return 0;
    const double fx0 = std::floor(s.x()), fy0 = std::floor(s.y());
    // The 2×2 taps start at the floor. If it lies more than one pixel left of or above the source,
    // or past its last pixel, no tap is inside. With the source at x 14, width 33, the allowed
    // floors are 13 to 46; at 13 only the right taps fall inside.
    if (fx0 < src.x - 1 || fx0 > src.x + src.w - 1 || fy0 < src.y - 1 || fy0 > src.y + src.h - 1) return 0;
    const int x0 = int(fx0), y0 = int(fy0);
    // fx and fy lie in [0, 1) and weight the right and lower taps.
    const double fx = s.x() - x0, fy = s.y() - y0;
    double a = 0, c[3] = {0, 0, 0};
    // Ordered as the taps below: bit 0 of i steps right, bit 1 steps down.
    const double weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    for (int i = 0; i < 4; ++i) {
        const int sx = x0 + (i & 1), sy = y0 + (i >> 1);
        const bool inside = sx >= src.x && sx < src.x + src.w && sy >= src.y && sy < src.y + src.h;
        const unsigned p = inside ? src.pixel(sx, sy) : 0u;
        // Each tap is weighted by its alpha and colour is summed premultiplied, then divided by
        // the total alpha, so transparent or outside taps lower coverage without darkening the
        // colour.
        const double wa = weights[i] * (p >> 24);
        a += wa;
        for (int k = 0; k < 3; ++k)
            c[k] += wa * ((p >> (16 - 8 * k)) & 0xff);
    }
    // All weight is on transparent or outside taps.
    if (a <= 0) return 0;
    // Alpha is the weighted sum, rounded: with fx 0.5, fy 0 and one opaque tap beside an outside
    // one, a is 127.5 and rounds to 128, while the colour is that tap's own.
    unsigned out = unsigned(std::lround(a)) << 24;
    for (int k = 0; k < 3; ++k)
        out |= unsigned(std::clamp(std::lround(c[k] / a), 0L, 255L)) << (16 - 8 * k);
    return out;
}

// Maps the corners, taken as top-left, top-right, bottom-right, bottom-left, onto the source's
// outer edges (right() + 1, bottom() + 1), giving the canvas-to-source mapping that slowSample
// samples through.
QTransform cornersToSource(const Quad& corners, const QRect& source)
{
    QPolygonF from, to;
    for (const QPointF& p : corners)
        from << p;
    to << QPointF(source.left(), source.top()) << QPointF(source.right() + 1, source.top())
       << QPointF(source.right() + 1, source.bottom() + 1) << QPointF(source.left(), source.bottom() + 1);
    QTransform t;
    QTransform::quadToQuad(from, to, t);
    return t;
}

// Red and green follow coordinate ramps wrapped to a byte and blue is random; with withTransparent
// about one pixel in four takes a random alpha and the rest are opaque.
void fillPattern(ImageSurface& s, quint32 seed, bool withTransparent)
{
    QRandomGenerator rng(seed);
    // Smooth colour ramps with noise so that bilinear differences stay small where they should.
    for (int py = s.y; py < s.y + s.h; ++py)
        for (int px = s.x; px < s.x + s.w; ++px) {
            const unsigned r = unsigned(px * 7 + py * 3) & 0xff, g = unsigned(px * 2 + 5 * py) & 0xff;
            const unsigned b = rng.bounded(256);
            unsigned a = 255;
            if (withTransparent) a = rng.bounded(4) == 0 ? rng.bounded(256) : 255;
            s.setPixel(px, py, a << 24 | r << 16 | g << 8 | b);
        }
}

// A graded selection mask: a ramp of coverage over a disc, unselected elsewhere.
void fillGradedMask(ImageSurface& mask, const QPoint& centre, int radius)
{
    // Opaque black is unselected; coverage is the grey level.
    mask.fill(0xff000000u);
    for (int py = mask.y; py < mask.y + mask.h; ++py)
        for (int px = mask.x; px < mask.x + mask.w; ++px) {
            const double d = std::hypot(px - centre.x(), py - centre.y());
            if (d >= radius) continue;
            // The 1.6 factor saturates the centre: coverage is full for d up to 0.375 × radius
            // (6.75 for radius 18), and at d 9 of 18 it is 255 × 0.5 × 1.6 = 204.
            const unsigned v = unsigned(std::clamp(255.0 * (1.0 - d / radius) * 1.6, 0.0, 255.0));
            mask.setPixel(px, py, 0xff000000u | v << 16 | v << 8 | v);
        }
}

// Alpha must be within alphaTolerance; the colour bytes are checked, each within colourTolerance,
// only when both alphas are at least 32.
bool close(unsigned a, unsigned b, int alphaTolerance, int colourTolerance)
{
    const int aa = int(a >> 24), ab = int(b >> 24);
    if (std::abs(aa - ab) > alphaTolerance) return false;
    if (std::min(aa, ab) < 32) return true; // the colour of a nearly transparent pixel is not stable
    for (int k = 0; k < 24; k += 8)
        if (std::abs(int((a >> k) & 0xff) - int((b >> k) & 0xff)) > colourTolerance) return false;
    return true;
}

QString hex(unsigned v)
{
    return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0'));
}

} // namespace

class TestTransformComposite : public QObject
{
    Q_OBJECT
private slots:
    void againstSlowModel_data();
    void againstSlowModel();
    void identityCornersCopyExactly();
    void bandsMatchOneCall_data();
    void bandsMatchOneCall();
    void wholeLayerDrawnStraight_data();
    void wholeLayerDrawnStraight();
    void rotateRectCorners_data();
    void rotateRectCorners();
};

void TestTransformComposite::againstSlowModel_data()
{
    // Rows pair the mode (whole layer or through a selection) with the step, the region and the
    // corners; 'beyond' puts every corner outside the 72×60 target and 'mirrored' swaps left and
    // right.
    QTest::addColumn<bool>("wholeLayer");
    QTest::addColumn<int>("step");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<Quad>("corners");

    const Quad rotated{QPointF(30.2, 4.7), QPointF(61.4, 22.7), QPointF(47.4, 46.9), QPointF(16.2, 28.9)};
    const Quad perspective{QPointF(6, 3), QPointF(70.5, 10), QPointF(58, 55.25), QPointF(1, 44)};
    const Quad mirrored{QPointF(50, 2), QPointF(10, 2), QPointF(10, 30), QPointF(50, 30)};
    const Quad beyond{QPointF(-12, -9), QPointF(85, -3), QPointF(90, 70), QPointF(-5, 66)};
    QTest::newRow("whole layer, 30 degrees") << true << 1 << QRect(0, 0, 72, 60) << rotated;
    QTest::newRow("whole layer, perspective") << true << 1 << QRect(0, 0, 72, 60) << perspective;
    QTest::newRow("whole layer, mirrored, part region") << true << 1 << QRect(12, 5, 30, 21) << mirrored;
    QTest::newRow("whole layer, corners beyond the surface")
        << true << 1 << QRect(-20, -20, 120, 100) << beyond;
    QTest::newRow("selection, perspective") << false << 1 << QRect(0, 0, 72, 60) << perspective;
    QTest::newRow("selection, 30 degrees, odd region") << false << 1 << QRect(3, 1, 61, 53) << rotated;
    QTest::newRow("selection, step 2") << false << 2 << QRect(1, 1, 70, 57) << perspective;
    QTest::newRow("selection, step 4, beyond") << false << 4 << QRect(-20, -20, 120, 100) << beyond;
}

void TestTransformComposite::againstSlowModel()
{
    QFETCH(bool, wholeLayer);
    QFETCH(int, step);
    QFETCH(QRect, region);
    QFETCH(Quad, corners);

    // Target, the floating source (a part of the target, alpha limited as the lift leaves it), masks.
    ImageSurface target(QRect(0, 0, 72, 60));
    fillPattern(target, 11, true);
    // The source, 33×24 at (14, 9), lies inside the target.
    ImageSurface source(QRect(14, 9, 33, 24));
    fillPattern(source, 12, true);
    ImageSurface selection(QRect(0, 0, 72, 60));
    fillGradedMask(selection, QPoint(30, 20), 18);
    // Reads beyond the mask then give opaque black, the same as its unselected fill.
    selection.setOutsideColour(0xff000000u);
    ImageSurface lift(QRect(0, 0, 72, 60));
    // The lift mask starts as a copy of the selection; compositeTransformed gets both.
    lift.copyFrom(&selection);
    // Larger than the target so that every region in the data fits, e.g. 'beyond' reaching -20..99
    // by -20..79.
    ImageSurface work(QRect(-30, -30, 140, 130));

    // The model: lift (selection mode) or clear (whole layer), slow bilinear draw, Normal over.
    ImageSurface expected(target.rect());
    expected.copyFrom(&target);
    ImageSurface expectedWork(work.rect());
    // The model works on cell origins: with a step, each step × step cell is represented by its
    // top-left pixel.
    const QRect aligned = StepRect::alignToStep(region, step);
    const QTransform toSource = cornersToSource(corners, source.rect());
    // Whole-layer mode clears the region in the model before the draw.
    if (wholeLayer) {
        for (int py = aligned.top(); py <= aligned.bottom(); py += step)
            for (int px = aligned.left(); px <= aligned.right(); px += step)
                expected.setPixel(px, py, 0);
    } else {
        // Selection mode applies the lift with the reference InvStepLuma step over the region.
        blendref::composite(blendref::InvStepLuma, &expected, &expected, &lift, nullptr, region, step, 1.0f);
    }
    // The draw visits only the corners' bounding box, each of x, y, width and height rounded.
    double minX = corners[0].x(), maxX = minX, minY = corners[0].y(), maxY = minY;
    for (const QPointF& p : corners) {
        minX = std::min(minX, p.x()), maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y()), maxY = std::max(maxY, p.y());
    }
    // With a step, only whole cells inside both.
    const QRect box(qRound(minX), qRound(minY), qRound(maxX - minX), qRound(maxY - minY));
    const QRect drawn = StepRect::alignToStep(region & box, step);
    for (int py = drawn.top(); py <= drawn.bottom(); py += step)
        for (int px = drawn.left(); px <= drawn.right(); px += step)
            expectedWork.setPixel(px, py, slowSample(source, toSource, px, py));
    // The model's work is composited over the cleared or lifted target, op 0 being the Normal step
    // named above.
    blendref::composite(0, &expected, &expected, &expectedWork, nullptr, region, step, 1.0f);

    // Kept so the checks below can confirm that cells outside the region keep their mask values.
    ImageSurface selectionBefore(selection.rect());
    selectionBefore.copyFrom(&selection);
    // The target is both the base and the destination; the masks are passed only in selection
    // mode.
    target.compositeTransformed(&target, &source, &work, wholeLayer ? nullptr : &selection,
                                wholeLayer ? nullptr : &lift, corners, wholeLayer, StepRect(region, step));

    // Tolerances: 2 in alpha, and 3 in each colour byte where both alphas reach 32.
    int worst = 0;
    for (int py = target.y; py < target.y + target.h; ++py)
        for (int px = target.x; px < target.x + target.w; ++px) {
            const unsigned got = target.pixel(px, py), want = expected.pixel(px, py);
            // The first pixel outside tolerance fails with both work surfaces' values at that
            // pixel, which tells a sampling difference from a blending one.
            if (!close(got, want, 2, 3))
                QFAIL(qPrintable(
                    QStringLiteral("pixel (%1, %2): %3, expected %4 (work %5, model work %6)")
                        .arg(px)
                        .arg(py)
                        .arg(hex(got), hex(want), hex(work.pixel(px, py)), hex(expectedWork.pixel(px, py)))));
            worst = std::max(worst, std::abs(int(got >> 24) - int(want >> 24)));
        }
    QVERIFY(worst <= 2);

    if (wholeLayer) return;
    // The selection follows the drawn pixels: over the region each cell takes the drawn alpha (grey,
    // opaque); outside the region nothing changes.
    for (int py = selection.y; py < selection.y + selection.h; ++py)
        for (int px = selection.x; px < selection.x + selection.w; ++px) {
            const unsigned got = selection.pixel(px, py);
            // Cell origins come from floor division, so negative coordinates fall into the cell
            // below: with step 4, px -1 gives cx -4.
            const int cx = step * blendref::floorDiv(px, step), cy = step * blendref::floorDiv(py, step);
            // The test is made on the cell, not the pixel, against the aligned region, so every
            // pixel of a region cell is checked against that cell's drawn value.
            const bool inCell = cx >= aligned.left() && cx <= aligned.right() && cy >= aligned.top() &&
                                cy <= aligned.bottom();
            if (!inCell) {
                QCOMPARE(hex(got), hex(selectionBefore.pixel(px, py)));
                continue;
            }
            // The expected mask level is the drawn alpha of the model's work at the cell origin,
            // within 2.
            const int a = int(expectedWork.pixel(cx, cy) >> 24);
            QCOMPARE(got >> 24, 0xffu);
            QVERIFY2(((got >> 16) & 0xff) == (got & 0xff) && ((got >> 8) & 0xff) == (got & 0xff),
                     qPrintable(hex(got)));
            QVERIFY2(std::abs(int(got & 0xff) - a) <= 2,
                     qPrintable(QStringLiteral("mask (%1, %2): %3, drawn alpha %4")
                                    .arg(px)
                                    .arg(py)
                                    .arg(hex(got))
                                    .arg(a)));
        }
    QVERIFY(!selection.isPngValid());
}

void TestTransformComposite::identityCornersCopyExactly()
{
    // Corners on an opaque source's own outer edges reproduce it bit for bit; the rest of the region is
    // cleared in whole-layer mode.
    ImageSurface target(QRect(0, 0, 50, 40));
    fillPattern(target, 3, true);
    ImageSurface source(QRect(7, 5, 21, 17));
    fillPattern(source, 4, false);
    ImageSurface work(target.rect());
    // The corners sit on the source's outer edges, (7, 5) to (7 + 21, 5 + 17), so the mapping is
    // the identity and every target pixel centre lands on a source pixel centre.
    const Quad corners{QPointF(7, 5), QPointF(28, 5), QPointF(28, 22), QPointF(7, 22)};
    // The region is the whole target, so pixels outside the source must come out as 0.
    target.compositeTransformed(&target, &source, &work, nullptr, nullptr, corners, true,
                                StepRect(target.rect()));
    for (int py = 0; py < 40; ++py)
        for (int px = 0; px < 50; ++px)
            QCOMPARE(hex(target.pixel(px, py)),
                     hex(source.rect().contains(px, py) ? source.pixel(px, py) : 0u));
}

void TestTransformComposite::bandsMatchOneCall_data()
{
    QTest::addColumn<bool>("wholeLayer");
    QTest::addColumn<int>("step");
    QTest::newRow("whole layer") << true << 1;
    QTest::newRow("selection") << false << 1;
    QTest::newRow("selection, step 3") << false << 3;
}

void TestTransformComposite::bandsMatchOneCall()
{
    // Threaded bands over the worker pool give the same bits as one call over the whole region.
    QFETCH(bool, wholeLayer);
    QFETCH(int, step);
    const QRect rect(-3, -2, 300, 410);
    // The corners reach past the region on several sides, so bands near the edges cross the quad's
    // boundary.
    const Quad corners{QPointF(40.5, -10), QPointF(290, 35.75), QPointF(250, 400), QPointF(-2, 380)};
    ImageSurface source(QRect(20, 30, 200, 260));
    fillPattern(source, 7, true);
    // Run 0 draws in one call and run 1 in bands; both start from the same pattern and mask.
    std::unique_ptr<ImageSurface> results[2], masks[2];
    for (int i = 0; i < 2; ++i) {
        results[i] = std::make_unique<ImageSurface>(rect);
        fillPattern(*results[i], 8, true);
        masks[i] = std::make_unique<ImageSurface>(rect);
        fillGradedMask(*masks[i], QPoint(120, 150), 110);
        ImageSurface lift(rect);
        lift.copyFrom(masks[i].get());
        ImageSurface work(rect);
        ImageSurface* target = results[i].get();
        ImageSurface* mask = wholeLayer ? nullptr : masks[i].get();
        const ImageSurface* liftMask = wholeLayer ? nullptr : &lift;
        // The region is inset from the surface by 1 at the left and right, 2 at the top and 3 at
        // the bottom.
        const StepRect region(rect.adjusted(1, 2, -1, -3), step);
        if (i == 0) {
            target->compositeTransformed(target, &source, &work, mask, liftMask, corners, wholeLayer, region);
        } else {
            // Guards that the split is real: with bands of 64 the region gives more than two.
            QVERIFY(stepBands(region, 64).size() > 2);
            forEachStepBand(region, true, [&](const StepRect& band) {
                target->compositeTransformed(target, &source, &work, mask, liftMask, corners, wholeLayer,
                                             band);
            });
        }
    }
    // Every pixel word must be exactly equal, both in the target and in the mask that selection
    // mode rewrites.
    QVERIFY(std::equal(results[0]->constBits(), results[0]->constBits() + results[0]->pixelCount(),
                       results[1]->constBits()));
    QVERIFY(std::equal(masks[0]->constBits(), masks[0]->constBits() + masks[0]->pixelCount(),
                       masks[1]->constBits()));
}

void TestTransformComposite::wholeLayerDrawnStraight_data()
{
    QTest::addColumn<int>("step");
    // Each step runs with an outside colour of clear, opaque white and transparent white.
    QTest::addColumn<unsigned int>("outside");
    for (int step : {1, 2, 3})
        for (unsigned int outside : {0u, 0xffffffffu, 0x00ffffffu})
            QTest::addRow("step %d outside %08x", step, outside) << step << outside;
}

void TestTransformComposite::wholeLayerDrawnStraight()
{
    // A whole layer bit for bit as clearing it, drawing into a cleared work surface and compositing
    // that with Normal: whether drawn straight (a clear outside) or through the work surface.
    QFETCH(int, step);
    QFETCH(unsigned int, outside);
    const QRect rect(-3, -2, 230, 170);
    const Quad corners{QPointF(40.5, -10), QPointF(220, 35.75), QPointF(190, 160), QPointF(-2, 140)};
    ImageSurface source(QRect(20, 30, 150, 110));
    fillPattern(source, 7, true);
    ImageSurface got(rect), expected(rect);
    fillPattern(got, 8, true);
    got.setOutsideColour(outside);
    expected.copyFrom(&got);
    expected.setOutsideColour(outside);
    const StepRect region(rect.adjusted(1, 2, -1, -3), step);
    ImageSurface work(rect);
    // Only a zero outside colour goes without a work surface; transparent white, 0x00ffffff, is
    // nonzero and so takes the work path.
    got.compositeTransformed(&got, &source, outside ? &work : nullptr, nullptr, nullptr, corners, true, region);

    // The model clears the region in both surfaces, draws the quad into the cleared model and
    // composites it with Normal; the result must match bit for bit.
    ImageSurface model(rect);
    expected.clearRect(region);
    model.clearRect(region);
    model.drawTransformed(&source, corners, region);
    BlendNormal().composite(&expected, &expected, &model, region, 1.0f);
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (got.pixel(x, y) != expected.pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2): %3, expected %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(hex(got.pixel(x, y)), hex(expected.pixel(x, y)))));
}

void TestTransformComposite::rotateRectCorners_data()
{
    // Corners rotate about the rect's centre, taken from its outer edges (right() + 1, bottom() +
    // 1), in the order top-left, top-right, bottom-right, bottom-left.
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<double>("angle");
    QTest::addColumn<Quad>("expected");
    const double pi = 3.14159265358979323846;
    QTest::newRow("no turn") << QRect(2, 3, 10, 4) << 0.0
                             << Quad{QPointF(2, 3), QPointF(12, 3), QPointF(12, 7), QPointF(2, 7)};
    // Centre (5, 2); a quarter turn clockwise on the canvas takes the top-left corner up to the right.
    QTest::newRow("quarter turn") << QRect(0, 0, 10, 4) << pi / 2
                                  << Quad{QPointF(7, -3), QPointF(7, 7), QPointF(3, 7), QPointF(3, -3)};
    // The rect spans -4..1 by 1..4, so its centre is (-1.5, 2.5), and the top-left corner (-4, 1)
    // lands on (1, 4).
    QTest::newRow("half turn") << QRect(-4, 1, 5, 3) << pi
                               << Quad{QPointF(1, 4), QPointF(-4, 4), QPointF(-4, 1), QPointF(1, 1)};
    QTest::newRow("back a quarter") << QRect(0, 0, 10, 4) << -pi / 2
                                    << Quad{QPointF(3, 7), QPointF(3, -3), QPointF(7, -3), QPointF(7, 7)};
    // The 2×2 rect has its centre at (1, 1), and each corner offset (dx, dy) turns to (dx cos − dy
    // sin, dx sin + dy cos): the top-left offset (−1, −1) gives (1 − c + s, 1 − s − c).
    const double c = std::cos(pi / 6), s = std::sin(pi / 6);
    QTest::newRow("30 degrees") << QRect(0, 0, 2, 2) << pi / 6
                                << Quad{QPointF(1 - c + s, 1 - s - c), QPointF(1 + c + s, 1 + s - c),
                                        QPointF(1 + c - s, 1 + s + c), QPointF(1 - c - s, 1 - s + c)};
}

void TestTransformComposite::rotateRectCorners()
{
    QFETCH(QRect, rect);
    QFETCH(double, angle);
    QFETCH(Quad, expected);
    Quad corners;
    // The angle is passed as float, so the corners are compared within 1e-4 rather than exactly.
    ImageSurface::rotateRectCorners(rect, corners, float(angle));
    for (int i = 0; i < 4; ++i) {
        QVERIFY2(std::abs(corners[size_t(i)].x() - expected[size_t(i)].x()) < 1e-4 &&
                     std::abs(corners[size_t(i)].y() - expected[size_t(i)].y()) < 1e-4,
                 qPrintable(QStringLiteral("corner %1: (%2, %3)")
                                .arg(i)
                                .arg(corners[size_t(i)].x())
                                .arg(corners[size_t(i)].y())));
    }
}

QTEST_GUILESS_MAIN(TestTransformComposite)
#include "tst_transformcomposite.moc"
