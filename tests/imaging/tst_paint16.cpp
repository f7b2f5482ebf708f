/*
 * Tests a surface that holds 16-bit channels as two 8-bit images: the high bytes are in the
 * surface itself and the low bytes in lowPlane(). Every fill, clear, masked operation, dab stamp
 * and rescale is checked on both planes together. Round dabs are checked for coverage at the core
 * and edge, for soft centres, for invalid input that must paint nothing, and for clamped
 * parameters. Image dabs are checked for tip sampling, rotated bounds and non-square tips. The
 * tests also cover stepped regions, paper textures and 8-bit targets, and require that stamping
 * the same dabs tile by tile on pool threads equals one pass over the whole surface.
 */
#include "imaging/Paint16Surface.h"

#include <QRandomGenerator>
#include <QTest>
#include <QtConcurrent/QtConcurrentMap>

#include <cmath>
#include <limits>

namespace {

// 16-bit value of channel c (0 blue .. 3 alpha) at canvas (px, py).
unsigned channel16(const Paint16Surface& s, int px, int py, int c)
{
    // The shift by 8 * c selects the channel's byte, so c = 3 reads bits 24 to 31 (the alpha byte)
    // of the high-plane pixel.
    const unsigned hi = (s.pixel(px, py) >> (8 * c)) & 0xff;
    const unsigned lo = (s.lowPlane()->pixel(px, py) >> (8 * c)) & 0xff;
    // The high byte goes above the low byte; for example hi 0x80 and lo 0x80 give 0x8080, which is
    // 32896.
    return hi << 8 | lo;
}

// Only position, size, hardness and colour are set; every other field keeps PaintDab's own
// default.
PaintDab roundDab(float x, float y, float size, float hardness, const QColor& colour)
{
    PaintDab d;
    d.x = x;
    d.y = y;
    d.size = size;
    d.hardness = hardness;
    d.colour = colour;
    return d;
}

bool samePlanes(const Paint16Surface& a, const Paint16Surface& b)
{
    // The pixel counts are compared first, so reading n words from b's planes is only done when b
    // has the same length as a.
    const qsizetype n = a.pixelCount();
    return n == b.pixelCount() && std::equal(a.constBits(), a.constBits() + n, b.constBits()) &&
           std::equal(a.lowPlane()->constBits(), a.lowPlane()->constBits() + n, b.lowPlane()->constBits());
}

} // namespace

class TestPaint16 : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fillWritesBothPlanes();
    void clearAndFixedSize();
    void maskedOperationsWriteBothPlanes();
    void twoHalfAlphaDabs();
    void coreSizes_data();
    void coreSizes();
    void softCentreCoverage();
    void zeroAlphaPaintsNothing();
    void invalidDabsSkipped_data();
    void invalidDabsSkipped();
    void parametersClamped();
    void imageDabSamplesTip();
    void imageDabBounds_data();
    void imageDabBounds();
    void nonSquareTip();
    void eightBitTarget();
    void stampDabDispatches();
    void steppedRegion();
    void textureReducesPartialCoverage();
    void disjointRegionsInParallel();
    void rescaleKeepsPlanesTogether();
};

void TestPaint16::fillWritesBothPlanes()
{
    Paint16Surface s(4, 3);
    // Both planes get the same word, so each 16-bit channel is that byte repeated: alpha 0x80
    // becomes 0x8080.
    s.fill(0x80ff0000u);
    QCOMPARE(uint(s.pixel(3, 2)), 0x80ff0000u);
    QCOMPARE(uint(s.lowPlane()->pixel(3, 2)), 0x80ff0000u);
    QCOMPARE(channel16(s, 0, 0, 3), 0x8080u);
    // QRect(1, 1, 2, 1) covers x = 1 and 2 on row 1 only, so (0, 1) must still hold the earlier
    // fill.
    s.fillRect(0xff00ff00u, StepRect(QRect(1, 1, 2, 1)));
    QCOMPARE(uint(s.lowPlane()->pixel(2, 1)), 0xff00ff00u);
    QCOMPARE(uint(s.lowPlane()->pixel(0, 1)), 0x80ff0000u);
}

void TestPaint16::clearAndFixedSize()
{
    Paint16Surface s(5, 5);
    s.fill(0xffffffffu);
    // The 2 x 2 rect clears (0, 0) to (1, 1) on both planes; (2, 2) lies just outside it.
    s.clearRect(StepRect(QRect(0, 0, 2, 2)));
    QCOMPARE(uint(s.pixel(1, 1)), 0u);
    QCOMPARE(uint(s.lowPlane()->pixel(1, 1)), 0u);
    QCOMPARE(uint(s.lowPlane()->pixel(2, 2)), 0xffffffffu);
    s.clear();
    for (int i = 0; i < 25; ++i) {
        QCOMPARE(s.constBits()[i], 0u);
        QCOMPARE(s.lowPlane()->constBits()[i], 0u);
    }
    s.fillRect(0xff000000u, StepRect(QRect(2, 2, 1, 1)));
    // The surface keeps its size: neither a larger resizeTo nor cropToContent around the single
    // pixel at (2, 2) changes rect().
    s.resizeTo(QRect(0, 0, 9, 9));
    QCOMPARE(s.rect(), QRect(0, 0, 5, 5));
    s.cropToContent();
    QCOMPARE(s.rect(), QRect(0, 0, 5, 5));
}

void TestPaint16::maskedOperationsWriteBothPlanes()
{
    Paint16Surface s(4, 4);
    ImageSurface mask(4, 4);
    // An opaque mask of grey 128 in each colour byte weights the masked operations by 128 / 255.
    mask.fill(0xff000000u | 128u * 0x010101u);
    s.fill(0xff000000u);
    // Over opaque black, white weighted by 128 / 255 gives 65535 * 128 / 255 = 32896 = 0x8080 per
    // colour, so each plane reads 0x80.
    s.fillMasked(0xffffffffu, &mask, StepRect(s.rect()));
    QCOMPARE(uint(s.pixel(2, 2)), 0xff808080u);
    QCOMPARE(uint(s.lowPlane()->pixel(2, 2)), 0xff808080u);
    // An alpha above 255 is clamped, so 300 reads back as 255.
    s.setAlpha(300, StepRect(QRect(0, 0, 1, 1)));
    QCOMPARE(uint(s.lowPlane()->pixel(0, 0)) >> 24, 255u);
    // The alpha is taken from 65535 toward 0 by the 128 weight: 65535 - 32896 = 32639 = 0x7f7f, so
    // both planes read 127.
    s.setAlphaMasked(0, &mask, StepRect(s.rect()));
    QCOMPARE(uint(s.pixel(3, 3)) >> 24, 127u);
    QCOMPARE(uint(s.lowPlane()->pixel(3, 3)) >> 24, 127u);
    // A non-zero outside colour fills the high plane; the low plane clears to its own outside colour.
    s.setOutsideColour(0xff000000u);
    s.clear();
    QCOMPARE(uint(s.pixel(1, 1)), 0xff000000u);
    QCOMPARE(uint(s.lowPlane()->pixel(1, 1)), 0u);
}

void TestPaint16::twoHalfAlphaDabs()
{
    Paint16Surface s(64, 64);
    // A hard dab of size 40 fully covers its centre, so the centre gets exactly the colour's alpha
    // 128 as 128 * 257 = 32896.
    const PaintDab d = roundDab(32, 32, 40, 1.0f, QColor(10, 20, 30, 128));
    s.stampDab(d, StepRect(s.rect()));
    QCOMPARE(channel16(s, 32, 32, 3), 32896u);
    QCOMPARE(uint(s.pixel(32, 32)) >> 24, 0x80u);
    QCOMPARE(uint(s.lowPlane()->pixel(32, 32)) >> 24, 0x80u);
    // The second over adds 32896 * (65535 - 32896) / 65535, which is about 16383, giving 49279 =
    // 0xc07f: a high byte of 0xc0 and a low byte of 0x7f.
    s.stampDab(d, StepRect(s.rect()));
    QCOMPARE(channel16(s, 32, 32, 3), 49279u);
    QCOMPARE(uint(s.pixel(32, 32)) >> 24, 0xc0u);
    QCOMPARE(uint(s.lowPlane()->pixel(32, 32)) >> 24, 0x7fu);
    // The colour of a single paint stays exact through the over operation.
    QCOMPARE(channel16(s, 32, 32, 2), 10u * 257);
    // The blue channel, like red, stays exactly 30 * 257 in 16 bits.
    QCOMPARE(channel16(s, 32, 32, 0), 30u * 257);
}

void TestPaint16::coreSizes_data()
{
    QTest::addColumn<float>("size");
    QTest::addColumn<int>("lastFull");   // largest distance (pixels, along a row) at full coverage
    QTest::addColumn<int>("firstEmpty"); // smallest distance left unchanged
    // size 200, hardness 1: core 0.9703 -> full up to 97 pixels, edge to 100.
    QTest::newRow("200") << 200.0f << 97 << 101;
    // size 10, hardness 1: core 0.5 -> full below 2.5 pixels.
    QTest::newRow("10") << 10.0f << 2 << 6;
}

void TestPaint16::coreSizes()
{
    QFETCH(float, size);
    QFETCH(int, lastFull);
    QFETCH(int, firstEmpty);
    // A 260-pixel surface with the dab centred at 130 leaves room for the size-200 dab's radius of
    // 100 on every side.
    Paint16Surface s(260, 260);
    s.stampDab(roundDab(130, 130, size, 1.0f, QColor(255, 0, 0)), StepRect(s.rect()));
    // The high plane is checked to the right of the centre and the low plane to the left, so both
    // planes and both directions are sampled.
    for (int dx = 0; dx <= lastFull; ++dx) {
        QCOMPARE(uint(s.pixel(130 + dx, 130)), 0xffff0000u);
        QCOMPARE(uint(s.lowPlane()->pixel(130 - dx, 130)), 0xffff0000u);
    }
    // The first pixel past the full core and the last pixel before the empty zone must both be
    // short of full alpha.
    QVERIFY(channel16(s, 130 + lastFull + 1, 130, 3) < 65535);
    QVERIFY(channel16(s, 130 + firstEmpty - 1, 130, 3) < 65535);
    // The high plane is checked empty along the row and the low plane along the column at the same
    // distance.
    QCOMPARE(uint(s.pixel(130 + firstEmpty, 130)), 0u);
    QCOMPARE(uint(s.lowPlane()->pixel(130, 130 + firstEmpty)), 0u);
}

void TestPaint16::softCentreCoverage()
{
    Paint16Surface s(200, 200);
    s.stampDab(roundDab(100, 100, 150, 0.0f, QColor(0, 0, 255)), StepRect(s.rect()));
    // With hardness 0 the core here is -0.5, so at the centre t = 0.5 / 1.5 = 1 / 3. The
    // smoothstep 3t² - 2t³ is then 7 / 27, and the coverage is f = 20 / 27, about 0.7407.
    const float core = -0.5f, edge = 1.0f / (1.0f - core);
    const float t = (0.0f - core) * edge;
    const float f = 1.0f - t * t * (3.0f - 2.0f * t);
    QVERIFY(std::fabs(f - 0.7407f) < 1e-4f);
    // The centre alpha must be f * 65535 truncated, about 48544, which is short of full even at
    // the centre.
    QCOMPARE(channel16(s, 100, 100, 3), unsigned(f * 65535.0f));
    QVERIFY(channel16(s, 100, 100, 3) < 65535);
}

void TestPaint16::zeroAlphaPaintsNothing()
{
    Paint16Surface s(32, 32);
    s.fill(0x40102030u);
    // A colour with alpha 0 must leave every word of both planes as filled.
    s.stampDab(roundDab(16, 16, 20, 1.0f, QColor(255, 255, 255, 0)), StepRect(s.rect()));
    for (int i = 0; i < 32 * 32; ++i) {
        QCOMPARE(s.constBits()[i], 0x40102030u);
        QCOMPARE(s.lowPlane()->constBits()[i], 0x40102030u);
    }
}

void TestPaint16::invalidDabsSkipped_data()
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    QTest::addColumn<float>("x");
    QTest::addColumn<float>("y");
    QTest::addColumn<float>("size");
    // Each row must paint nothing: zero, negative or non-finite sizes, non-finite coordinates, a
    // centre far outside the surface, and a size of 1e30.
    QTest::newRow("size 0") << 10.f << 10.f << 0.f;
    QTest::newRow("negative size") << 10.f << 10.f << -5.f;
    QTest::newRow("NaN size") << 10.f << 10.f << nan;
    QTest::newRow("infinite size") << 10.f << 10.f << inf;
    QTest::newRow("NaN x") << nan << 10.f << 8.f;
    QTest::newRow("infinite y") << 10.f << -inf << 8.f;
    QTest::newRow("far away") << 3e9f << 10.f << 8.f;
    QTest::newRow("huge size") << 10.f << 10.f << 1e30f;
}

void TestPaint16::invalidDabsSkipped()
{
    QFETCH(float, x);
    QFETCH(float, y);
    QFETCH(float, size);
    ImageSurface tip(8, 8);
    tip.fill(0xff000000u);
    Paint16Surface s(20, 20);
    // The same dab is stamped three times: as a round dab, then as an image dab, then as an image
    // dab with bounds set. The opaque black tip would paint, so only the dab's own values may keep
    // each stamp from painting.
    PaintDab d = roundDab(x, y, size, 0.5f, QColor(255, 0, 0));
    s.stampDab(d, StepRect(s.rect()));
    d.image = &tip;
    s.stampDab(d, StepRect(s.rect()));
    d.bounds = QRect(0, 0, 20, 20);
    s.stampDab(d, StepRect(s.rect()));
    for (int i = 0; i < 400; ++i) {
        QCOMPARE(s.constBits()[i], 0u);
        QCOMPARE(s.lowPlane()->constBits()[i], 0u);
    }
}

void TestPaint16::parametersClamped()
{
    ImageSurface texture(4, 4);
    texture.fill(0xff404040u);
    texture.setWrap(1);
    Paint16Surface a(40, 40), b(40, 40);
    // A hardness of 7 and a texture depth of 5 must give the same planes as 1 and 1, so both are
    // clamped at 1.
    PaintDab d = roundDab(20, 20, 30, 7.0f, QColor(0, 255, 0, 200));
    d.texture = &texture;
    d.textureDepth = 5.0f;
    a.stampDab(d, StepRect(a.rect()));
    d.hardness = 1.0f;
    d.textureDepth = 1.0f;
    b.stampDab(d, StepRect(b.rect()));
    QVERIFY(samePlanes(a, b));
    // A NaN hardness with a depth of -1 must match hardness 0 with no texture at all.
    d.hardness = std::numeric_limits<float>::quiet_NaN();
    d.textureDepth = -1.0f;
    Paint16Surface c(40, 40), e(40, 40);
    c.stampDab(d, StepRect(c.rect()));
    d.hardness = 0.0f;
    d.texture = nullptr;
    e.stampDab(d, StepRect(e.rect()));
    QVERIFY(samePlanes(c, e));
}

void TestPaint16::imageDabSamplesTip()
{
    // Tip size equal to the dab size at angle 0: tip column i lands on pixel x1 + i without interpolation,
    // and an opaque dab over transparency leaves 16-bit alpha 65535 - blue x 257.
    const int W = 16;
    ImageSurface tip(W, W);
    auto* rng = QRandomGenerator::global();
    for (int i = 0; i < W * W; ++i)
        tip.bits()[i] = 0xff000000u | (rng->bounded(256) * 0x010101u);
    Paint16Surface s(64, 64);
    PaintDab d;
    d.image = &tip;
    d.colour = QColor(200, 100, 50);
    d.x = 30.0f;
    d.y = 20.0f;
    d.size = float(W);
    s.stampDab(d, StepRect(s.rect()));
    // With size equal to the tip width the dab starts at int(30 - 8) = 22 and int(20 - 8) = 12.
    const int x1 = int(d.x - W / 2), y1 = int(d.y - W / 2);
    for (int j = 0; j < W; ++j)
        for (int i = 0; i < W; ++i) {
            const unsigned blue = tip.constBits()[j * W + i] & 0xff;
            // A black tip pixel (blue 0) gives full alpha 65535, and a white one (blue 255) gives
            // 0.
            QCOMPARE(channel16(s, x1 + i, y1 + j, 3), 65535u - blue * 257);
            // The colour is checked only where some alpha was painted; a white tip pixel leaves
            // the pixel empty.
            if (blue < 255) QCOMPARE(channel16(s, x1 + i, y1 + j, 2), 200u * 257);
        }
}

void TestPaint16::imageDabBounds_data()
{
    QTest::addColumn<float>("angle");
    QTest::addColumn<int>("minExtent");
    QTest::addColumn<int>("maxExtent");
    // At angle 0 a size-40 dab spans 38 to 41 pixels; at 45 degrees it spans √2 * 40, about 56.6,
    // so 54 to 57.
    QTest::newRow("0 degrees") << 0.0f << 38 << 41;
    QTest::newRow("45 degrees") << float(M_PI / 4) << 54 << 57;
}

void TestPaint16::imageDabBounds()
{
    QFETCH(float, angle);
    QFETCH(int, minExtent);
    QFETCH(int, maxExtent);
    ImageSurface tip(64, 64);
    tip.fill(0xff000000u); // paints everywhere
    Paint16Surface s(120, 120);
    PaintDab d;
    d.image = &tip;
    d.colour = QColor(0, 0, 0);
    d.x = 60.3f;
    d.y = 59.6f;
    d.size = 40.0f;
    d.angle = angle;
    s.stampDab(d, StepRect(s.rect()));
    const QRect painted = s.contentBounds();
    // For a square turned by `angle`, the extent along an axis is the larger of |cos - sin| and
    // |sin + cos|, times the size: 40 at angle 0 and about 56.57 at π / 4.
    const float e = float(std::max(std::fabs(std::cos(angle) - std::sin(angle)),
                                   std::fabs(std::sin(angle) + std::cos(angle)))) *
                    d.size;
    // At angle 0 this gives x from int(60.3 - 20) = 40 with width int(41) = 41, and y from
    // int(59.6 - 20) = 39.
    const QRect bounds(int(d.x - 0.5f * e), int(d.y - 0.5f * e), int(e + 1.0f), int(e + 1.0f));
    QVERIFY2(bounds.contains(painted),
             qPrintable(QStringLiteral("%1 %2").arg(painted.width()).arg(bounds.width())));
    QVERIFY(painted.width() >= minExtent && painted.width() <= maxExtent);
    QVERIFY(painted.height() >= minExtent && painted.height() <= maxExtent);
}

void TestPaint16::nonSquareTip()
{
    // A 16 x 4 tip is placed as 16 x 16 but read only within its 4 rows.
    ImageSurface tip(16, 4);
    tip.fill(0xff000000u);
    Paint16Surface s(40, 40);
    PaintDab d;
    d.image = &tip;
    d.colour = QColor(255, 255, 255);
    d.x = 20.0f;
    d.y = 20.0f;
    d.size = 16.0f;
    s.stampDab(d, StepRect(s.rect()));
    const QRect painted = s.contentBounds();
    QVERIFY(!painted.isEmpty());
    // The painted box is the tip's 4 rows high and its full 16 columns wide.
    QCOMPARE(painted.height(), 4);
    QCOMPARE(painted.width(), 16);
}

void TestPaint16::eightBitTarget()
{
    // With a null low plane the target is painted as an 8-bit surface: one dab over transparency gives
    // the high bytes of the 16-bit result, a second one is an 8-bit over.
    ImageSurface plain(50, 50);
    Paint16Surface wide(50, 50);
    const PaintDab d = roundDab(25, 25, 30, 0.3f, QColor(90, 180, 30, 160));
    // A null low plane makes stampRoundDab paint `plain` as an ordinary 8-bit surface.
    stampRoundDab(&plain, d, StepRect(plain.rect()), nullptr);
    wide.stampDab(d, StepRect(wide.rect()));
    // After one dab over transparency, the 8-bit result must equal the high plane of the 16-bit
    // surface word for word.
    QVERIFY(std::equal(plain.constBits(), plain.constBits() + 2500, wide.constBits()));
    stampRoundDab(&plain, d, StepRect(plain.rect()), nullptr);
    const unsigned a = plain.pixel(25, 25) >> 24;
    // A second over with alpha 160 must raise the centre alpha above 160 without reaching 255.
    QVERIFY(a > 160 && a < 255);
}

void TestPaint16::stampDabDispatches()
{
    ImageSurface tip(8, 8);
    tip.fill(0xffffffffu); // white paints nothing
    Paint16Surface s(30, 30);
    PaintDab d = roundDab(15, 15, 10, 1.0f, QColor(1, 2, 3));
    d.image = &tip;
    // While an image is set, the tip decides the coverage, so the white tip leaves alpha 0 even
    // though the round dab would cover the centre.
    s.stampDab(d, StepRect(s.rect()));
    QCOMPARE(channel16(s, 15, 15, 3), 0u);
    d.image = nullptr;
    // Clearing the image switches to the round dab, whose hard size-10 core fully covers the
    // centre.
    s.stampDab(d, StepRect(s.rect()));
    QCOMPARE(channel16(s, 15, 15, 3), 65535u);
}

void TestPaint16::steppedRegion()
{
    Paint16Surface s(20, 20);
    // With step 2, every pixel with an odd x or y must stay untouched, while (10, 10), where both
    // are even, is painted.
    s.stampDab(roundDab(10, 10, 16, 1.0f, QColor(255, 255, 255)), StepRect(QRect(0, 0, 20, 20), 2));
    for (int py = 0; py < 20; ++py)
        for (int px = 0; px < 20; ++px)
            if ((px | py) & 1) QCOMPARE(uint(s.pixel(px, py)), 0u);
    QCOMPARE(uint(s.pixel(10, 10)), 0xffffffffu);
}

void TestPaint16::textureReducesPartialCoverage()
{
    ImageSurface low(8, 8), high(8, 8);
    low.fill(0xff808080u);
    high.fill(0xffffffffu);
    // Both paper textures are opaque and differ only in grey level, 0x80 against white.
    low.setWrap(1);
    high.setWrap(1);
    Paint16Surface a(60, 60), b(60, 60), c(60, 60);
    // A hardness of 0.2 leaves partial coverage even at the centre, which is where the texture
    // takes effect.
    PaintDab d = roundDab(30, 30, 40, 0.2f, QColor(255, 0, 0));
    a.stampDab(d, StepRect(a.rect()));
    d.textureDepth = 1.0f;
    d.texture = &high;
    b.stampDab(d, StepRect(b.rect()));
    QVERIFY(samePlanes(a, b)); // high paper receives the full paint
    d.texture = &low;
    c.stampDab(d, StepRect(c.rect()));
    // The grey paper lowers the centre alpha below the untextured dab's but not to zero.
    QVERIFY(channel16(c, 30, 30, 3) < channel16(a, 30, 30, 3));
    QVERIFY(channel16(c, 30, 30, 3) > 0);
}

void TestPaint16::disjointRegionsInParallel()
{
    // Many overlapping dabs stamped block by block on pool threads, each block taking the dabs in queue
    // order, give exactly the single-threaded result.
    QList<PaintDab> dabs;
    ImageSurface tip(32, 32);
    for (int j = 0; j < 32; ++j)
        for (int i = 0; i < 32; ++i)
            tip.bits()[j * 32 + i] = 0xff000000u | (((i * 8) ^ (j * 8)) & 0xff) * 0x010101u;
    // A fixed seed makes the 200 dabs the same on every run.
    QRandomGenerator rng(42);
    for (int k = 0; k < 200; ++k) {
        PaintDab d =
            roundDab(float(rng.bounded(256.0)), float(rng.bounded(256.0)), float(4 + rng.bounded(60.0)),
                     float(rng.bounded(1.0)), QColor::fromRgb(rng.generate() | 0x20000000u));
        // Every third dab becomes an image dab with a random angle, so both dab kinds take part.
        if (k % 3 == 0) {
            d.image = &tip;
            d.angle = float(rng.bounded(6.3));
        }
        dabs.append(d);
    }
    Paint16Surface whole(256, 256), blocks(256, 256);
    for (const PaintDab& d : dabs)
        whole.stampDab(d, StepRect(whole.rect()));
    QList<QRect> tiles;
    // Sixteen 64 x 64 tiles cover the 256 x 256 surface without overlapping.
    for (int y = 0; y < 256; y += 64)
        for (int x = 0; x < 256; x += 64)
            tiles.append(QRect(x, y, 64, 64));
    // Each tile runs on a pool thread and clips every dab to its own tile, so no two threads write
    // the same pixel. Within one tile the dabs are still applied in list order.
    QtConcurrent::blockingMap(tiles, [&](const QRect& tile) {
        for (const PaintDab& d : dabs)
            blocks.stampDab(d, StepRect(tile));
    });
    QVERIFY(samePlanes(whole, blocks));
}

void TestPaint16::rescaleKeepsPlanesTogether()
{
    Paint16Surface s(10, 10);
    s.fill(0xff808080u);
    // After the rescale, the low plane must share the new rect and not keep the old 10 x 10 one.
    s.rescale(QRect(5, 5, 20, 20), 0);
    QCOMPARE(s.rect(), QRect(5, 5, 20, 20));
    QCOMPARE(s.lowPlane()->rect(), s.rect());
    // The dab is given in canvas coordinates, and (10, 10) lies inside the new rect that starts at
    // (5, 5).
    s.stampDab(roundDab(10, 10, 8, 1.0f, QColor(0, 0, 0)), StepRect(s.rect()));
    QCOMPARE(uint(s.pixel(10, 10)), 0xff000000u);
}

QTEST_GUILESS_MAIN(TestPaint16)
#include "tst_paint16.moc"
