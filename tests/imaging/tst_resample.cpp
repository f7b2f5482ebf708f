/*
 * Qt Test suite for the image resampler and for drawing a source image through a quadrilateral. It
 * checks the kernel functions at sample points and how rescalePieces tiles a target. It then
 * checks that ImageSurface::rescale keeps or replaces its buffer, preserves flat colour and
 * alpha-weighted colour, and matches a slow double-precision reference on every pixel. Threaded
 * rescaling is compared with running each piece by hand and with a one-thread pool. The
 * drawTransformed tests cover quad-to-rectangle maps, exact copies, clipping to a stepped region,
 * and degenerate, NaN and huge corners. initColourTables runs before the tests and
 * freeColourTables after them.
 */
#include "imaging/WorkerPool.h"
#include "imaging/ColourTables.h"
#include "imaging/QuadTransform.h"
#include "imaging/Resample.h"

#include <QRandomGenerator>
#include <QTest>
#include <QThreadPool>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// Fills every pixel with a seeded pseudo-random ARGB word, so each run sees the same image. With
// opaque set, the top byte is forced to 0xff so alpha is 255 everywhere and colour comparisons
// need no alpha tolerance.
void fillRandom(ImageSurface& s, quint32 seed, bool opaque = false)
{
    QRandomGenerator rng(seed);
    for (qsizetype i = 0; i < s.pixelCount(); ++i) {
        quint32 v = rng.generate();
        if (opaque) v |= 0xff000000u;
        s.bits()[i] = v;
    }
}

// Straightforward resampler written from the description: for each target pixel, the product of the
// two axis windows over source pixel centres, colours weighted by alpha, then un-premultiplied through
// ten bits.
double kernelWeight(bool mitchell, double x)
{
    // Piecewise cubics in |x| with support (-2, 2). Mitchell gives 8/9 at 0 and 1/18 at |x| = 1;
    // Catmull-Rom gives 1 at 0 and 0 at 1. At 0.5, Catmull-Rom gives (0.25 * (1.5 - 5) + 2) * 0.5
    // = 0.5625, matching kernels_data.
    const double ax = std::fabs(x);
    if (mitchell) {
        if (ax < 1) return x * x * (7.0 / 6.0 * ax - 2) + 8.0 / 9.0;
        if (ax < 2) return ((-7.0 / 18.0 * ax + 2) * ax - 10.0 / 3.0) * ax + 16.0 / 9.0;
        return 0;
    }
    if (ax < 1) return (x * x * (3 * ax - 5) + 2) * 0.5;
    if (ax < 2) return (((5 - ax) * ax - 8) * ax + 4) * 0.5;
    return 0;
}

// One source pixel's share along one axis: its index and a weight that is normalised so a window's
// weights sum to 1.
struct Tap
{
    int index;
    double weight;
};

// Gathers the taps for one output coordinate. s is the scale, d stretches the kernel by 1/s when
// shrinking (capped at 4) and is 2 when enlarging, and c maps the output pixel centre back into
// source space. Example: 100 to 10 gives s = 0.1, d = 4 and c = 5 for output 0, so source centres
// 1.5 through 8.5 are kept.
std::vector<Tap> window(int out, int outSize, int srcSize, bool mitchell)
{
    const float s = float(outSize) / float(srcSize);
    const float d = s <= 1.0f ? std::min(1.0f / s, 4.0f) : 2.0f;
    const float c = (float(out) + 0.5f) * (1.0f / s);
    std::vector<Tap> taps;
    double sum = 0;
    for (int j = 0; j < srcSize; ++j) {
        const float pos = float(j) + 0.5f;
        if (pos < c - d || pos > c + d) continue;
        const double w = kernelWeight(mitchell, (double(pos) - c) / d);
        taps.push_back({j, w});
        sum += w;
    }
    // Normalising keeps the weights summing to 1, so a flat image comes out unchanged whatever the
    // window's shape.
    for (Tap& t : taps)
        t.weight /= sum;
    return taps;
}

// Expected output at (X, Y) for a Wt x Ht target, built as a product of two separable windows.
// Mitchell is used when the target has fewer pixels than the source, Catmull-Rom otherwise: 37x23
// to 11x7 uses Mitchell, and 13x9 to 40x29 uses Catmull-Rom.
unsigned referencePixel(const ImageSurface& src, int X, int Y, int Wt, int Ht)
{
    const int Ws = src.width(), Hs = src.height();
    const bool mitchell = qint64(Ws) * Hs > qint64(Wt) * Ht;
    double acc[4] = {0, 0, 0, 0}; // b, g, r premultiplied; alpha
    for (const Tap& ty : window(Y, Ht, Hs, mitchell))
        for (const Tap& tx : window(X, Wt, Ws, mitchell)) {
            const unsigned p = src.constBits()[ty.index * Ws + tx.index];
            const double a = (p >> 24) / 255.0, w = tx.weight * ty.weight;
            for (int c = 0; c < 3; ++c)
                acc[c] += w * a * ((p >> (8 * c)) & 0xff) / 255.0;
            acc[3] += w * a;
        }
    // No alpha under the window means a fully transparent result, returned as 0 whatever the
    // colours were.
    if (acc[3] <= 0) return 0;
    unsigned out = unsigned(std::clamp(int(acc[3] * 255 + 0.5), 0, 255)) << 24;
    for (int c = 0; c < 3; ++c) {
        // Un-premultiplied colour is quantised to 1024 levels, then scaled to 8 bits. A colour
        // fraction of 0.5 gives level 512, and lround(512 * 255 / 1023) = 128.
        const int level = std::clamp(int(acc[c] / acc[3] * 1023 + 0.5), 0, 1023);
        out |= unsigned(std::lround(level * 255.0 / 1023.0)) << (8 * c);
    }
    return out;
}

// Absolute difference of byte c in a 0xAARRGGBB word, where 0 is blue, 1 green, 2 red and 3 alpha.
int channelDiff(unsigned a, unsigned b, int c)
{
    return std::abs(int((a >> (8 * c)) & 0xff) - int((b >> (8 * c)) & 0xff));
}

// A 1e-3 tolerance absorbs rounding in the projective map, which an exact QPointF comparison would
// not.
bool sameQuadrilateralCorner(const QPointF& a, const QPointF& b)
{
    return std::fabs(a.x() - b.x()) < 1e-3 && std::fabs(a.y() - b.y()) < 1e-3;
}

} // namespace

class TestResample : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { initColourTables(); }
    void cleanupTestCase() { freeColourTables(); }
    void kernels_data();
    void kernels();
    void pieces_data();
    void pieces();
    void sameRectangleKeepsBuffer();
    void sameSizeIsIdentity();
    void singleColourStays_data();
    void singleColourStays();
    void alphaWeighting_data();
    void alphaWeighting();
    void matchesReference_data();
    void matchesReference();
    void threadedEqualsSingleThreaded();
    void emptySource_data();
    void emptySource();
    void boundingRect();
    void quadMapsOntoRectangle();
    void identityQuadCopies();
    void integerShift();
    void drawAlphaWeighting();
    void staysInsideRegionAndBox();
    void degenerateQuads_data();
    void degenerateQuads();
};

void TestResample::kernels_data()
{
    QTest::addColumn<float>("x");
    QTest::addColumn<float>("catmullRom");
    QTest::addColumn<float>("mitchell");
    QTest::newRow("0") << 0.0f << 1.0f << 8.0f / 9.0f;
    QTest::newRow("0.5") << 0.5f << 0.5625f << 0.5f * 0.5f * (7.0f / 12.0f - 2.0f) + 8.0f / 9.0f;
    // A negative argument checks that the kernels are even. At |x| = 1, Catmull-Rom is 0 while
    // Mitchell is 1/18.
    QTest::newRow("-1") << -1.0f << 0.0f << 1.0f / 18.0f;
    QTest::newRow("1.5") << 1.5f << -0.0625f
                         << ((-7.0f / 18.0f * 1.5f + 2.0f) * 1.5f - 10.0f / 3.0f) * 1.5f + 16.0f / 9.0f;
    QTest::newRow("2") << 2.0f << 0.0f << 0.0f;
}

void TestResample::kernels()
{
    QFETCH(float, x);
    QFETCH(float, catmullRom);
    QFETCH(float, mitchell);
    QVERIFY(std::fabs(catmullRomKernel(x) - catmullRom) < 1e-6f);
    QVERIFY(std::fabs(mitchellKernel(x) - mitchell) < 1e-6f);
}

void TestResample::pieces_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("target");
    QTest::addColumn<QSize>("pieceSize");
    QTest::addColumn<int>("count");
    // 1500 columns split into three pieces, the first 512 wide, and 1000 rows into two 500-row
    // bands: six pieces, the first 512x500. In the last row, 3000x1500 gives 6 columns times 3
    // bands, 18 pieces.
    QTest::newRow("6000x4000 to 1500x1000") << QSize(6000, 4000) << QSize(1500, 1000) << QSize(512, 500) << 6;
    QTest::newRow("small target, two by two") << QSize(10, 10) << QSize(7, 5) << QSize(4, 3) << 4;
    QTest::newRow("one pixel") << QSize(10, 10) << QSize(1, 1) << QSize(1, 1) << 1;
    QTest::newRow("3000x1500") << QSize(100, 100) << QSize(3000, 1500) << QSize(512, 512) << 18;
}

void TestResample::pieces()
{
    QFETCH(QSize, source);
    QFETCH(QSize, target);
    QFETCH(QSize, pieceSize);
    QFETCH(int, count);
    ImageSurface src(source.width(), source.height());
    unsigned int dummy = 0;
    // The target is offset from the origin. Each piece must still lie in target-local coordinates
    // from 0,0, while p.target keeps the offset.
    const QRect t(QPoint(-3, 7), target);
    const QList<RescaleProcess> items = rescalePieces(&src, t, &dummy);
    QCOMPARE(items.size(), count);
    QCOMPARE(items.first().piece.size(), pieceSize);
    // The pieces tile the target exactly, rows from the top, left to right.
    qint64 area = 0;
    for (int i = 0; i < items.size(); ++i) {
        const RescaleProcess& p = items[i];
        QCOMPARE(p.target, t);
        QVERIFY(QRect(QPoint(0, 0), target).contains(p.piece));
        QVERIFY(p.piece.width() <= 512 && p.piece.height() <= 512);
        for (int j = 0; j < i; ++j)
            QVERIFY(!p.piece.intersects(items[j].piece));
        // Each piece starts lower than, or to the right of, the one before, so pieces come in
        // row-major order.
        if (i)
            QVERIFY(p.piece.top() > items[i - 1].piece.top() || p.piece.left() > items[i - 1].piece.left());
        // sourceRows is an inclusive pair of source rows that a piece reads, and it must stay
        // within the source.
        QVERIFY(p.sourceRows[0] >= 0 && p.sourceRows[0] <= p.sourceRows[1] &&
                p.sourceRows[1] < source.height());
        area += qint64(p.piece.width()) * p.piece.height();
    }
    QCOMPARE(area, qint64(target.width()) * target.height());
    // The last piece must reach the source's bottom row.
    QCOMPARE(items.last().sourceRows[1], source.height() - 1);
}

void TestResample::sameRectangleKeepsBuffer()
{
    ImageSurface s(QRect(4, 5, 20, 10));
    fillRandom(s, 1);
    // toPng runs first, so the test can check that a no-op rescale leaves the encoded PNG valid.
    s.toPng();
    const unsigned int* before = s.constBits();
    // Rescaling to the identical rectangle must return early, so the pixel pointer stays the same.
    s.rescale(QRect(4, 5, 20, 10), 0);
    QCOMPARE(s.constBits(), before);
    QVERIFY(s.isPngValid());
}

void TestResample::sameSizeIsIdentity()
{
    ImageSurface s(QRect(0, 0, 33, 17)), copy(QRect(0, 0, 33, 17));
    fillRandom(s, 2);
    for (qsizetype i = 0; i < s.pixelCount(); ++i)
        if ((s.bits()[i] >> 24) == 0) s.bits()[i] = 0; // transparent pixels come back as 0
    copy.copyFrom(&s);
    // The same size at a new position still counts as a change. The rect moves and the PNG is
    // marked invalid, while the pixels must match the copy.
    s.rescale(QRect(-8, 3, 33, 17), 0);
    QCOMPARE(s.rect(), QRect(-8, 3, 33, 17));
    QVERIFY(!s.isPngValid());
    for (qsizetype i = 0; i < s.pixelCount(); ++i) {
        const unsigned a = s.constBits()[i], b = copy.constBits()[i];
        QCOMPARE(a >> 24, b >> 24);
        // Colour survives to within the ten-bit round trip, exactly for all but the faintest alphas.
        if ((b >> 24) >= 8)
            for (int c = 0; c < 3; ++c)
                QVERIFY2(channelDiff(a, b, c) == 0, qPrintable(QString::number(i)));
    }
}

void TestResample::singleColourStays_data()
{
    QTest::addColumn<QSize>("from");
    QTest::addColumn<QSize>("to");
    QTest::newRow("down") << QSize(100, 80) << QSize(13, 9);
    QTest::newRow("up") << QSize(7, 5) << QSize(40, 33);
    QTest::newRow("mixed") << QSize(30, 10) << QSize(12, 50);
    QTest::newRow("far down") << QSize(1000, 1000) << QSize(100, 100);
}

void TestResample::singleColourStays()
{
    QFETCH(QSize, from);
    QFETCH(QSize, to);
    ImageSurface s(from.width(), from.height());
    // With one opaque colour, every normalised weighting must return it bit for bit, even though
    // both kernels have negative lobes.
    s.fill(0xff3c7a11u);
    s.rescale(QRect(QPoint(0, 0), to), 0);
    QCOMPARE(s.size(), to);
    for (qsizetype i = 0; i < s.pixelCount(); ++i)
        QCOMPARE(uint(s.constBits()[i]), 0xff3c7a11u);
}

void TestResample::alphaWeighting_data()
{
    QTest::addColumn<QSize>("to");
    QTest::newRow("up") << QSize(9, 4);
    QTest::newRow("down") << QSize(1, 1);
    QTest::newRow("wide") << QSize(23, 1);
}

void TestResample::alphaWeighting()
{
    // Opaque red beside transparent white: partly transparent red, never pink.
    QFETCH(QSize, to);
    ImageSurface s(2, 1);
    s.bits()[0] = 0xffff0000u;
    s.bits()[1] = 0x00ffffffu;
    s.rescale(QRect(QPoint(0, 0), to), 0);
    bool sawPartial = false;
    for (qsizetype i = 0; i < s.pixelCount(); ++i) {
        const unsigned p = s.constBits()[i];
        if ((p >> 24) == 0) continue;
        // Any visible pixel must be pure red, because the transparent white carries zero alpha and
        // so adds nothing to colour.
        QCOMPARE(p & 0x00ffffffu, 0x00ff0000u);
        sawPartial |= (p >> 24) < 255;
    }
    // At least one blended pixel proves alpha was interpolated rather than simply copied.
    QVERIFY(sawPartial);
}

void TestResample::matchesReference_data()
{
    QTest::addColumn<QSize>("from");
    QTest::addColumn<QSize>("to");
    QTest::newRow("down 37x23 to 11x7") << QSize(37, 23) << QSize(11, 7);
    QTest::newRow("up 13x9 to 40x29") << QSize(13, 9) << QSize(40, 29);
    QTest::newRow("mixed 50x20 to 20x45") << QSize(50, 20) << QSize(20, 45);
    // 100 to 10 would want d = 10, but the window is capped at 4 source pixels.
    QTest::newRow("far down 100 to 10 (window 4)") << QSize(100, 100) << QSize(10, 10);
    // 30x30 to 30x12 has fewer target pixels, so Mitchell runs on both axes, including the
    // unchanged width.
    QTest::newRow("one axis kept, Mitchell") << QSize(30, 30) << QSize(30, 12);
    QTest::newRow("one axis kept, Catmull-Rom") << QSize(30, 12) << QSize(30, 31);
    QTest::newRow("pieces 1100x40 to 1300x41") << QSize(1100, 40) << QSize(1300, 41);
}

void TestResample::matchesReference()
{
    QFETCH(QSize, from);
    QFETCH(QSize, to);
    ImageSurface s(from.width(), from.height());
    fillRandom(s, 3);
    ImageSurface original(from.width(), from.height());
    original.copyFrom(&s);
    // The offset target shows that position does not affect sampling; only the size does.
    s.rescale(QRect(QPoint(2, -1), to), 0);
    QCOMPARE(s.rect(), QRect(QPoint(2, -1), to));
    for (int Y = 0; Y < to.height(); ++Y)
        for (int X = 0; X < to.width(); ++X) {
            const unsigned got = s.constBits()[Y * to.width() + X];
            const unsigned want = referencePixel(original, X, Y, to.width(), to.height());
            const QString where =
                QStringLiteral("at %1,%2: %3 vs %4").arg(X).arg(Y).arg(got, 8, 16).arg(want, 8, 16);
            // Alpha may differ by one level from rounding. Colour is checked only where alpha is
            // at least 32, because dividing by a small alpha magnifies the error.
            QVERIFY2(channelDiff(got, want, 3) <= 1, qPrintable(where));
            if ((want >> 24) >= 32)
                for (int c = 0; c < 3; ++c)
                    QVERIFY2(channelDiff(got, want, c) <= 1, qPrintable(where));
        }
}

void TestResample::threadedEqualsSingleThreaded()
{
    ImageSurface s(700, 530);
    fillRandom(s, 4);
    const QRect target(0, 0, 1210, 377);
    // Runs every piece in order on this thread into a separate buffer, giving a baseline for both
    // threaded runs.
    std::unique_ptr<unsigned int[]> sequential(new unsigned int[1210 * 377]);
    for (const RescaleProcess& item : rescalePieces(&s, target, sequential.get()))
        rescaleStrip(item);

    ImageSurface threaded(700, 530);
    threaded.copyFrom(&s);
    threaded.rescale(target, 0);
    QVERIFY(std::equal(threaded.constBits(), threaded.constBits() + 1210 * 377, sequential.get()));

    QThreadPool* pool = workerPool();
    const int saved = pool->maxThreadCount();
    // A one-thread pool forces the pieces to run serially. The saved limit is restored before the
    // check, so a failure cannot leave the shared pool limited.
    pool->setMaxThreadCount(1);
    ImageSurface oneThread(700, 530);
    oneThread.copyFrom(&s);
    oneThread.rescale(target, 0);
    pool->setMaxThreadCount(saved);
    QVERIFY(std::equal(oneThread.constBits(), oneThread.constBits() + 1210 * 377, sequential.get()));
}

void TestResample::emptySource_data()
{
    QTest::addColumn<QSize>("from");
    QTest::addColumn<QRect>("to");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("0 wide source") << QSize(0, 5) << QRect(1, 1, 6, 4) << QSize(6, 4);
    QTest::newRow("0 high source") << QSize(5, 0) << QRect(0, 0, 3, 3) << QSize(3, 3);
    QTest::newRow("empty target") << QSize(5, 5) << QRect(0, 0, 0, 7) << QSize(0, 7);
    // Swapped corners give a rectangle of width -1, which must yield a 0x0 surface.
    QTest::newRow("inverted target") << QSize(5, 5) << QRect(QPoint(3, 3), QPoint(1, 1)) << QSize(0, 0);
}

void TestResample::emptySource()
{
    QFETCH(QSize, from);
    QFETCH(QRect, to);
    QFETCH(QSize, expected);
    ImageSurface s(from.width(), from.height());
    s.rescale(to, 0);
    QCOMPARE(s.width(), expected.width());
    QCOMPARE(s.height(), expected.height());
    // Any pixels produced from an empty source or target must be transparent zero.
    for (qsizetype i = 0; i < s.pixelCount(); ++i)
        QCOMPARE(s.constBits()[i], 0u);
}

void TestResample::boundingRect()
{
    const Quad q{QPointF(3.5, 1), QPointF(10, -2), QPointF(12.25, 8), QPointF(-1, 6)};
    // The box spans the minimum and maximum corners: x from -1 to 12.25 and y from -2 to 8.
    QCOMPARE(quadBoundingRect(q), QRectF(-1, -2, 13.25, 10));
}

void TestResample::quadMapsOntoRectangle()
{
    const QRect rect(-5, 10, 40, 30);
    const Quad q{QPointF(2, 3), QPointF(50, 8), QPointF(44, 61), QPointF(-3, 40)};
    const QTransform t = quadToRectTransform(q, rect);
    const QPointF corners[4] = {QPointF(-5, 10), QPointF(35, 10), QPointF(35, 40), QPointF(-5, 40)};
    for (int i = 0; i < 4; ++i) {
        // Applies the transform by hand, with m13, m23 and m33 giving the homogeneous w. This
        // checks the perspective row directly.
        const double w = t.m13() * q[i].x() + t.m23() * q[i].y() + t.m33();
        const QPointF mapped((t.m11() * q[i].x() + t.m21() * q[i].y() + t.m31()) / w,
                             (t.m12() * q[i].x() + t.m22() * q[i].y() + t.m32()) / w);
        QVERIFY2(sameQuadrilateralCorner(mapped, corners[i]), qPrintable(QStringLiteral("corner %1").arg(i)));
    }
    // Empty rectangle and a quadrilateral whose corners P1, P2, P3 are collinear give the identity.
    QVERIFY(quadToRectTransform(q, QRect(0, 0, 0, 5)).isIdentity());
    const Quad collinear{QPointF(0, 7), QPointF(5, 0), QPointF(10, 0), QPointF(15, 0)};
    QVERIFY(quadToRectTransform(collinear, rect).isIdentity());
}

void TestResample::identityQuadCopies()
{
    ImageSurface src(QRect(3, 5, 21, 13));
    fillRandom(src, 5, true);
    // Clears every seventh word from 0 to 273, the last pixel of the 21x13 source, spreading
    // transparent zeros through the image.
    for (int i = 0; i < 40; ++i)
        src.bits()[i * 7] = 0; // some fully transparent pixels
    ImageSurface dst(QRect(0, 0, 40, 30));
    const Quad q{QPointF(3, 5), QPointF(24, 5), QPointF(24, 18), QPointF(3, 18)};
    // The quad is the source's own rectangle, so the map is the identity. Every destination pixel
    // must equal src.pixel at the same coordinates.
    dst.drawTransformed(&src, q, StepRect(dst.rect()));
    for (int py = 0; py < 30; ++py)
        for (int px = 0; px < 40; ++px)
            QCOMPARE(uint(dst.pixel(px, py)), uint(src.pixel(px, py)));
}

void TestResample::integerShift()
{
    ImageSurface src(QRect(0, 0, 8, 6));
    fillRandom(src, 6, true);
    ImageSurface dst(QRect(0, 0, 20, 20));
    dst.fill(0xff000000u);
    // An 8x6 quad with integer corners at (5, 2) must copy the source shifted by (5, 2) with no
    // blurring. Pixels outside keep the opaque black fill.
    const Quad q{QPointF(5, 2), QPointF(13, 2), QPointF(13, 8), QPointF(5, 8)};
    dst.drawTransformed(&src, q, StepRect(dst.rect()));
    for (int py = 0; py < 20; ++py)
        for (int px = 0; px < 20; ++px) {
            const bool inside = px >= 5 && px < 13 && py >= 2 && py < 8;
            QCOMPARE(uint(dst.pixel(px, py)), inside ? uint(src.pixel(px - 5, py - 2)) : 0xff000000u);
        }
}

void TestResample::drawAlphaWeighting()
{
    ImageSurface src(2, 2);
    src.fill(0x00ffffffu);
    src.bits()[0] = 0xffff0000u;
    ImageSurface dst(QRect(0, 0, 20, 20));
    // A slightly skewed quad over a 2x2 source with one opaque red pixel. As in alphaWeighting,
    // visible output must be pure red with some partial alpha.
    const Quad q{QPointF(0.3, 0.2), QPointF(15.7, 1.1), QPointF(16.2, 14.9), QPointF(-0.4, 16)};
    dst.drawTransformed(&src, q, StepRect(dst.rect()));
    bool sawPartial = false;
    for (qsizetype i = 0; i < dst.pixelCount(); ++i) {
        const unsigned p = dst.constBits()[i];
        if ((p >> 24) == 0) continue;
        QCOMPARE(p & 0x00ffffffu, 0x00ff0000u);
        sawPartial |= (p >> 24) < 255;
    }
    QVERIFY(sawPartial);
}

void TestResample::staysInsideRegionAndBox()
{
    ImageSurface src(QRect(0, 0, 30, 30));
    fillRandom(src, 7, true);
    ImageSurface dst(QRect(-10, -10, 80, 80));
    dst.fill(0x12345678u);
    const Quad q{QPointF(-20.6, 3.2), QPointF(40.1, -5), QPointF(30.7, 48.4), QPointF(2, 35.5)};
    // Step 2 limits writes to the region. The allowed area is region ∩ rounded bounding box,
    // aligned to the step, and written pixels must have even coordinates.
    const StepRect region(QRect(-3, 0, 25, 60), 2);
    dst.drawTransformed(&src, q, region);
    const QRectF b = quadBoundingRect(q);
    const QRect box(qRound(b.x()), qRound(b.y()), qRound(b.width()), qRound(b.height()));
    const QRect allowed = StepRect::alignToStep(region.rect & box, 2);
    int written = 0;
    for (int py = -10; py < 70; ++py)
        for (int px = -10; px < 70; ++px) {
            if (dst.pixel(px, py) == 0x12345678u) continue;
            ++written;
            QVERIFY(allowed.contains(px, py) && px % 2 == 0 && py % 2 == 0);
        }
    // Requires real output, so the clipping checks above are not passed by drawing nothing.
    QVERIFY(written > 100);
}

void TestResample::degenerateQuads_data()
{
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    QTest::addColumn<QPointF>("p0");
    QTest::addColumn<QPointF>("p1");
    QTest::addColumn<QPointF>("p2");
    QTest::addColumn<QPointF>("p3");
    QTest::newRow("one point") << QPointF(5, 5) << QPointF(5, 5) << QPointF(5, 5) << QPointF(5, 5);
    QTest::newRow("three collinear") << QPointF(0, 7) << QPointF(5, 0) << QPointF(10, 0) << QPointF(15, 0);
    QTest::newRow("a line") << QPointF(0, 0) << QPointF(10, 10) << QPointF(20, 20) << QPointF(30, 30);
    QTest::newRow("bow tie") << QPointF(0, 0) << QPointF(20, 20) << QPointF(20, 0) << QPointF(0, 20);
    QTest::newRow("NaN corner") << QPointF(nan, 0) << QPointF(10, 0) << QPointF(10, 10) << QPointF(0, 10);
    QTest::newRow("infinite corner") << QPointF(0, 0) << QPointF(inf, 0) << QPointF(10, 10) << QPointF(0, 10);
    QTest::newRow("huge") << QPointF(-1e30, -1e30) << QPointF(1e30, -1e30) << QPointF(1e30, 1e30)
                          << QPointF(-1e30, 1e30);
    QTest::newRow("nearly degenerate")
        << QPointF(0, 0) << QPointF(30, 1e-7) << QPointF(60, 0) << QPointF(0, 40);
    QTest::newRow("horizon inside") << QPointF(0, 0) << QPointF(40, 0) << QPointF(25, 10) << QPointF(15, 10);
}

void TestResample::degenerateQuads()
{
    QFETCH(QPointF, p0);
    QFETCH(QPointF, p1);
    QFETCH(QPointF, p2);
    QFETCH(QPointF, p3);
    ImageSurface src(QRect(0, 0, 12, 12));
    fillRandom(src, 8, true);
    ImageSurface dst(QRect(-5, -5, 50, 50));
    dst.fill(0u);
    const Quad q{p0, p1, p2, p3};
    // Each case is drawn with step 1 and with step 4, and must complete on NaN, infinite,
    // collinear or self-crossing corners.
    dst.drawTransformed(&src, q, StepRect(dst.rect()));
    dst.drawTransformed(&src, q, StepRect(dst.rect(), 4));
    // Corners on one line (or one point) leave nothing drawn.
    const QString row = QString::fromLatin1(QTest::currentDataTag());
    // Only the point and line cases are asserted to be degenerate and to draw nothing; the others
    // only need to finish.
    if (row == QLatin1String("one point") || row == QLatin1String("a line")) {
        QVERIFY(isDegenerateQuad(q));
        for (int y = dst.rect().top(); y <= dst.rect().bottom(); ++y)
            for (int x = dst.rect().left(); x <= dst.rect().right(); ++x)
                QCOMPARE(dst.pixel(x, y), 0u);
    }
    // A zero-size source or destination must also be accepted in either role.
    ImageSurface empty(0, 0);
    dst.drawTransformed(&empty, q, StepRect(dst.rect()));
    empty.drawTransformed(&src, q, StepRect(dst.rect()));
    (void)quadToRectTransform(q, src.rect());
}

QTEST_GUILESS_MAIN(TestResample)
#include "tst_resample.moc"
