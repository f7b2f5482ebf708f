/*
 * Checks the warp operation against a double-precision model of the same maths. Helpers fill a
 * surface with a hashed pattern, map a destination pixel back to its source point for Pull, Scale
 * and Rotate, and take a premultiplied bilinear sample. Each test builds a WarpOp with pressedAt
 * and moves it with update, as a pointer drag would. It then checks the stored fields, bounds and
 * sourcePoint, and the pixels warpRect writes. Inside the bounds each pixel must be within one
 * level of the model; outside them it must equal the source.
 */
#include "imaging/transform/Warp.h"

#include <QTest>

#include <cmath>

namespace {

// Hashes the coordinates so that neighbouring pixels differ in every channel, which makes a
// sampling error at any offset show up.
unsigned int patternPixel(int x, int y)
{
    unsigned int v = unsigned(x) * 2654435761u ^ unsigned(y) * 40503u;
    // Folds the high bits down so the low colour bytes also depend on both coordinates.
    v ^= v >> 13;
    // Alpha 60..255, so colours stay well defined after the alpha-weighted blend.
    const unsigned a = 60 + (v >> 24) % 196;
    // The top byte is replaced by the alpha; the low 24 bits of the hash are kept as the colour.
    return a << 24 | (v & 0x00ffffffu);
}

// Opaque: every pixel at alpha 255; mixed: the left half opaque, the right half as the pattern gives.
enum class Alpha { Pattern, Opaque, Mixed };

// Walks the surface's own rect, which need not start at 0,0 (the warp rows use a source at 90,60).
void fillPattern(ImageSurface& s, Alpha alpha = Alpha::Pattern)
{
    const QRect r = s.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            // The Mixed split at x < 100 is in canvas coordinates, so it falls inside the 0..199
            // canvas rows.
            const bool opaque = alpha == Alpha::Opaque || (alpha == Alpha::Mixed && x < 100);
            // ORing 0xff000000 forces alpha to 255 and leaves the colour alone; ORing 0 keeps the
            // pattern's alpha.
            s.setPixel(x, y, patternPixel(x, y) | (opaque ? 0xff000000u : 0u));
        }
}

// The deformation in double precision, written from the formulas directly.
void referencePoint(const WarpOp& op, double x, double y, double& sx, double& sy)
{
    // Maps backwards: given a destination pixel it yields the source point to sample. It starts
    // from the identity, so points the effect does not reach sample themselves.
    const double cx = op.centreX, cy = op.centreY, dx = x - cx, dy = y - cy;
    const double d2 = dx * dx + dy * dy;
    sx = x;
    sy = y;
    if (op.mode == WarpOp::Pull) {
        // The falloff radius is the larger of radius and reach, and f is zero beyond it, so
        // nothing past that circle moves.
        const double rmax = std::max(double(op.radius), double(op.reach));
        double f = std::max(0.0, rmax * rmax - d2);
        const double tx = x - op.targetX, ty = y - op.targetY;
        // At the target itself the distance term is 0, so f becomes 1 and the target samples the
        // centre. In pullFacts, (130,100) gives 130 + (100 − 130) = 100. At (100,161), d2 = 3721
        // exceeds 60² = 3600, so f = 0 and the point stays.
        f = f / (tx * tx + ty * ty + f);
        f = std::pow(f, 4.0);
        sx = x + (cx - op.targetX) * f;
        sy = y + (cy - op.targetY) * f;
    } else if (op.mode == WarpOp::Scale) {
        const double d = std::sqrt(d2);
        // Points closer than 0.01 are skipped because the step below divides by d. Points at or
        // past the radius keep the identity.
        if (d >= 0.01 && d < op.radius) {
            const double t = 1.0 - d / op.radius;
            // t is 1 at the centre and 0 at the rim, and t²(2t − 3) runs from −1 to 0. With amount
            // 1, radius 60 and d = 30: t = 0.5 and dd = 30·(1 − 0.5) = 15, so the pixel samples
            // nearer the centre and the content is enlarged.
            const double dd = d * (1.0 + op.amount * t * t * (2.0 * t - 3.0));
            sx = cx + dx * dd / d;
            sy = cy + dy * dd / d;
        }
    } else if (d2 < double(op.radius) * op.radius) {
        // The weight falls from 1 at the centre to 0 at the rim. Squaring it makes the turn fade
        // out smoothly towards the edge.
        const double w = 1.0 - d2 / (double(op.radius) * op.radius);
        const double th = w * w * op.angle;
        sx = cx + std::cos(th) * dx - std::sin(th) * dy;
        sy = cy + std::sin(th) * dx + std::cos(th) * dy;
    }
}

// Bilinear blend of premultiplied colour, then unpremultiplied and rounded.
unsigned int referenceSample(const ImageSurface& src, double sx, double sy)
{
    // floor rather than a cast, so that negative coordinates fall into the cell below and fx, fy
    // stay in 0..1.
    const double fx0 = std::floor(sx), fy0 = std::floor(sy);
    const int x0 = int(fx0), y0 = int(fy0);
    const double fx = sx - fx0, fy = sy - fy0;
    const unsigned int p[4] = {src.pixel(x0, y0), src.pixel(x0 + 1, y0), src.pixel(x0, y0 + 1),
                               src.pixel(x0 + 1, y0 + 1)};
    // The four bilinear weights always sum to 1.
    const double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    double A = 0, C[3] = {0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        // Each channel is weighted by its pixel's alpha (premultiplied), so a nearly transparent
        // neighbour adds little colour.
        const double a = (p[i] >> 24) / 255.0;
        A += w[i] * a;
        for (int c = 0; c < 3; ++c) C[c] += w[i] * a * ((p[i] >> (16 - 8 * c)) & 255) / 255.0;
    }
    // A fully transparent blend has no defined colour and would divide by zero below.
    if (A <= 0) return 0;
    unsigned int out = unsigned(std::lround(A * 255.0)) << 24;
    // Dividing by A undoes the premultiplication. The clamp keeps a value rounded above 255 inside
    // the channel.
    for (int c = 0; c < 3; ++c) out |= unsigned(std::clamp(std::lround(C[c] / A * 255.0), 0L, 255L)) << (16 - 8 * c);
    return out;
}

// Returns the largest absolute difference over the four 8-bit channels, alpha included. For
// example, 0xff102030 against 0xfe112030 gives 1.
int channelDistance(unsigned int a, unsigned int b)
{
    int worst = 0;
    for (int shift = 0; shift < 32; shift += 8)
        worst = std::max(worst, std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)));
    return worst;
}

// A press followed by one full-strength move to (px, py).
WarpOp opFor(int mode, float cx, float cy, float radius, float px, float py)
{
    WarpOp op = WarpOp::pressedAt(cx, cy, radius, mode);
    op.update(px, py, 1.0f);
    return op;
}

} // namespace

class TestWarp : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pullFacts();
    void update_data();
    void update();
    void rotateDeadZone();
    void boundsOfDegenerateAndFarOperations();
    void warpRectMatchesReference_data();
    void warpRectMatchesReference();
    void stepSamplesOnlyTheGrid();
    void identityWarpKeepsPixels();
};

// Centre (100,100), radius 60, pointer 30 px right. The bounds span centre ± 60, and the
// bottom-right corner is inclusive at 159.
void TestWarp::pullFacts()
{
    const WarpOp op = opFor(WarpOp::Pull, 100, 100, 60, 130, 100);
    QCOMPARE(op.reach, 60.0f);
    QCOMPARE(op.bounds(), QRect(QPoint(40, 40), QPoint(159, 159)));
    const QPointF s = op.sourcePoint(130, 100);
    QCOMPARE(s, QPointF(100, 100));
    // Outside the reach nothing moves.
    QCOMPARE(op.sourcePoint(100, 161), QPointF(100, 161));
}

void TestWarp::update_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QPointF>("pointer");
    QTest::addColumn<float>("strength");
    QTest::addColumn<QPointF>("target");
    QTest::addColumn<float>("reach");
    QTest::addColumn<float>("amount");
    // Centre (100, 100), radius 60.
    QTest::newRow("pull") << int(WarpOp::Pull) << QPointF(130, 140) << 1.0f << QPointF(130, 140) << 100.0f << 0.0f;
    QTest::newRow("pull fine: a fifth") << int(WarpOp::Pull) << QPointF(150, 100) << 0.2f << QPointF(110, 100)
                                        << 20.0f << 0.0f;
    // The scale rows expect amount = horizontal offset / 120, limited to ±1 and multiplied by
    // strength. With reach 0, the target simply follows the pointer.
    QTest::newRow("scale right 120") << int(WarpOp::Scale) << QPointF(220, 100) << 1.0f << QPointF(220, 100)
                                     << 0.0f << 1.0f;
    QTest::newRow("scale left 120") << int(WarpOp::Scale) << QPointF(-20, 100) << 1.0f << QPointF(-20, 100)
                                    << 0.0f << -1.0f;
    QTest::newRow("scale beyond the limit") << int(WarpOp::Scale) << QPointF(900, 50) << 1.0f << QPointF(900, 50)
                                            << 0.0f << 1.0f;
    QTest::newRow("scale right 60, vertical ignored") << int(WarpOp::Scale) << QPointF(160, 300) << 1.0f
                                                      << QPointF(160, 300) << 0.0f << 0.5f;
    QTest::newRow("scale fine") << int(WarpOp::Scale) << QPointF(220, 100) << 0.2f << QPointF(220, 100) << 0.0f
                                << 0.2f;
}

void TestWarp::update()
{
    QFETCH(int, mode);
    QFETCH(QPointF, pointer);
    QFETCH(float, strength);
    QFETCH(QPointF, target);
    QFETCH(float, reach);
    QFETCH(float, amount);
    WarpOp op = WarpOp::pressedAt(100, 100, 60, mode);
    op.update(float(pointer.x()), float(pointer.y()), strength);
    QCOMPARE(QPointF(op.targetX, op.targetY), target);
    QCOMPARE(op.reach, reach);
    // amount is compared with a tolerance because it comes out of float arithmetic.
    QVERIFY(std::fabs(op.amount - amount) < 1e-6f);
}

void TestWarp::rotateDeadZone()
{
    WarpOp op = WarpOp::pressedAt(100, 100, 60, WarpOp::Rotate);
    op.update(110, 112, 1.0f); // 15.6 px away: nothing yet
    QVERIFY(!op.angleSet);
    QCOMPARE(op.angle, 0.0f);
    QCOMPARE(op.sourcePoint(90, 95), QPointF(90, 95));
    op.update(130, 100, 1.0f); // first time beyond 20 px: the start angle is 0
    QVERIFY(op.angleSet);
    QCOMPARE(op.startAngle, 0.0f);
    QCOMPARE(op.angle, 0.0f);
    // In these steps the angle equals the start angle minus atan2(dy, dx): (0, 30) gives −π/2, and
    // (5, −5) gives π/4.
    op.update(100, 130, 1.0f); // a quarter turn clockwise on screen
    QVERIFY(std::fabs(op.angle + float(M_PI / 2)) < 1e-6f);
    op.update(105, 95, 1.0f); // back inside 20 px, the angle still follows
    QVERIFY(std::fabs(op.angle - float(M_PI / 4)) < 1e-6f);
    op.update(90, 99, 0.2f); // near half a turn: wrapped into -pi..pi, then scaled
    QVERIFY(std::fabs(op.angle) <= float(M_PI) * 0.2f + 1e-6f);
    // The content turns clockwise: a point right of the centre samples from above it.
    WarpOp quarter = WarpOp::pressedAt(100, 100, 60, WarpOp::Rotate);
    quarter.update(130, 100, 1.0f);
    quarter.update(100, 130, 1.0f);
    // With the angle near −π/2 and w ≈ 1 this close to the centre: sx = 100 + cos·0.5 ≈ 100 and sy
    // = 100 + sin·0.5 ≈ 99.5.
    const QPointF s = quarter.sourcePoint(100.5f, 100.0f);
    QVERIFY(s.y() < 100.0 && std::fabs(s.x() - 100.0) < 0.01);
}

void TestWarp::boundsOfDegenerateAndFarOperations()
{
    // Radius 0 gives empty bounds.
    WarpOp op = WarpOp::pressedAt(10, 10, 0.0f, WarpOp::Scale);
    QVERIFY(op.bounds().isEmpty());
    // A pointer dragged absurdly far keeps the bounds representable.
    WarpOp far = WarpOp::pressedAt(10, 10, 60, WarpOp::Pull);
    far.update(3e9f, -3e9f, 1.0f);
    const QRect b = far.bounds();
    QVERIFY(!b.isEmpty());
    QVERIFY(b.contains(10, 10));
    ImageSurface src(QRect(0, 0, 32, 32));
    fillPattern(src);
    ImageSurface dst(QRect(0, 0, 32, 32));
    // No check follows: the test only requires that warpRect completes for such an operation.
    warpRect(&dst, &src, far, StepRect(dst.rect(), 1));
}

void TestWarp::warpRectMatchesReference_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QPointF>("pointer");
    QTest::addColumn<QRect>("sourceRect");
    QTest::addColumn<int>("alpha");
    QTest::addColumn<float>("angle");
    const QRect inside(0, 0, 200, 160);
    const int pattern = int(Alpha::Pattern), opaque = int(Alpha::Opaque), mixed = int(Alpha::Mixed);
    const float none = 0.0f;
    QTest::newRow("pull") << int(WarpOp::Pull) << QPointF(130, 95) << inside << pattern << none;
    // The source covers only 90..179 × 60..149 of the canvas, so both the warp and the model read
    // source pixels outside its rect through the same src.pixel.
    QTest::newRow("pull from beyond the copy") << int(WarpOp::Pull) << QPointF(60, 70) << QRect(90, 60, 90, 90) << pattern << none;
    QTest::newRow("scale up") << int(WarpOp::Scale) << QPointF(160, 80) << inside << pattern << none;
    QTest::newRow("scale down") << int(WarpOp::Scale) << QPointF(30, 80) << inside << pattern << none;
    QTest::newRow("rotate") << int(WarpOp::Rotate) << QPointF(100, 130) << inside << pattern << none;
    // Opaque blocks take the fixed-point path; the mixed image switches between paths within a row.
    QTest::newRow("pull opaque") << int(WarpOp::Pull) << QPointF(130, 95) << inside << opaque << none;
    QTest::newRow("pull opaque from beyond the copy") << int(WarpOp::Pull) << QPointF(60, 70) << QRect(90, 60, 90, 90) << opaque << none;
    QTest::newRow("scale up opaque") << int(WarpOp::Scale) << QPointF(160, 80) << inside << opaque << none;
    QTest::newRow("scale down mixed") << int(WarpOp::Scale) << QPointF(30, 80) << inside << mixed << none;
    QTest::newRow("rotate opaque") << int(WarpOp::Rotate) << QPointF(100, 130) << inside << opaque << none;
    QTest::newRow("rotate mixed") << int(WarpOp::Rotate) << QPointF(100, 130) << inside << mixed << none;
    // Turns the pointer cannot give (a stored operation): a half turn and beyond.
    QTest::newRow("rotate half turn") << int(WarpOp::Rotate) << QPointF(100, 130) << inside << opaque << float(M_PI);
    // 7.5 rad is more than a full turn.
    QTest::newRow("rotate beyond a turn") << int(WarpOp::Rotate) << QPointF(100, 130) << inside << mixed << 7.5f;
}

// Every pixel within one level of a double-precision evaluation of the same resampling.
void TestWarp::warpRectMatchesReference()
{
    QFETCH(int, mode);
    QFETCH(QPointF, pointer);
    QFETCH(QRect, sourceRect);
    QFETCH(int, alpha);
    QFETCH(float, angle);
    ImageSurface src(sourceRect);
    fillPattern(src, Alpha(alpha));
    // Centre (100,80), radius 45. The bounds lie within the 200×160 canvas.
    WarpOp op = WarpOp::pressedAt(100, 80, 45, mode);
    // Rotate sets its start angle only on the first move beyond 20 px. Here that is 30 px right,
    // giving start angle 0, so the second update alone sets the turn.
    if (mode == WarpOp::Rotate) op.update(130, 80, 1.0f);
    op.update(float(pointer.x()), float(pointer.y()), 1.0f);
    // Writes a turn the pointer cannot produce directly on the operation.
    if (angle != 0.0f) op.angle = angle;
    const QRect canvas(0, 0, 200, 160);
    ImageSurface dst(canvas);
    // A marker colour, so that a pixel warpRect fails to write shows up as a mismatch.
    dst.fill(0x12345678u);
    warpRect(&dst, &src, op, StepRect(canvas, 1));
    const QRect b = op.bounds();
    int worst = 0;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) {
            unsigned int expected;
            // Pixels inside the bounds go through the model; pixels outside must be a plain copy
            // of the source.
            if (b.contains(x, y)) {
                double sx, sy;
                referencePoint(op, x, y, sx, sy);
                expected = referenceSample(src, sx, sy);
            } else {
                expected = src.pixel(x, y);
            }
            const unsigned int got = dst.pixel(x, y);
            // When either alpha is 0 the colour means nothing, so only the alphas are compared,
            // within one level.
            if (qAlpha(expected) == 0 || qAlpha(got) == 0) {
                if (std::abs(qAlpha(expected) - qAlpha(got)) > 1) QFAIL(qPrintable(QStringLiteral("alpha at %1,%2").arg(x).arg(y)));
                continue;
            }
            worst = std::max(worst, channelDistance(expected, got));
            // worst is a running maximum, so the first pixel off by more than one level fails the
            // test.
            if (worst > 1)
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2: %3 vs %4").arg(x).arg(y).arg(got, 8, 16).arg(expected, 8, 16)));
        }
}

void TestWarp::stepSamplesOnlyTheGrid()
{
    ImageSurface src(QRect(0, 0, 64, 64));
    fillPattern(src);
    const WarpOp op = opFor(WarpOp::Pull, 30, 30, 20, 40, 35);
    ImageSurface full(src.rect()), stepped(src.rect());
    warpRect(&full, &src, op, StepRect(src.rect(), 1));
    stepped.fill(0xdeadbeefu);
    // Step 4 writes only pixels whose x and y are both multiples of 4 (the rect starts at 0). The
    // rest must keep the fill value.
    warpRect(&stepped, &src, op, StepRect(src.rect(), 4));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            if (x % 4 == 0 && y % 4 == 0)
                QCOMPARE(stepped.pixel(x, y), full.pixel(x, y));
            else
                QCOMPARE(stepped.pixel(x, y), 0xdeadbeefu);
        }
}

// A press without a move warps nothing: every visible pixel comes back unchanged.
void TestWarp::identityWarpKeepsPixels()
{
    ImageSurface src(QRect(0, 0, 80, 80));
    fillPattern(src);
    for (int mode : {int(WarpOp::Pull), int(WarpOp::Scale), int(WarpOp::Rotate)}) {
        // Without an update, Pull's target is the centre, Scale's amount is 0 and the angle is 0.
        // In the model each of these is the identity.
        const WarpOp op = WarpOp::pressedAt(40, 40, 30, mode);
        ImageSurface dst(src.rect());
        warpRect(&dst, &src, op, StepRect(src.rect(), 1));
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 80; ++x) QCOMPARE(dst.pixel(x, y), src.pixel(x, y));
    }
}

QTEST_GUILESS_MAIN(TestWarp)
#include "tst_warp.moc"
