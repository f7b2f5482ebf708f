// The pyramid's 2 x 2 area average against a plain per-pixel reference.
#include "imaging/ImageSurface.h"
#include "imaging/pyramid/AreaAverage.h"

#include <QtTest>

namespace {

// Gives a deterministic 32-bit value for each coordinate and seed, so row data is repeatable
// without a stored image. The multiply and shift steps spread neighbouring inputs apart.
unsigned int hashPixel(int x, int y, int seed)
{
    unsigned int h = unsigned(x) * 0x9e3779b1u ^ unsigned(y) * 0x85ebca77u ^ unsigned(seed) * 0xc2b2ae3du;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return h;
}

// Alpha-weighted mean of four pixels in doubles, rounded half up.
unsigned int referenceMean(const unsigned int p[4])
{
    // The all-transparent case must return early, because dividing by zero alpha later would be
    // undefined. The whole pixel becomes 0, colour included.
    double sumA = 0;
    for (int i = 0; i < 4; ++i) sumA += p[i] >> 24;
    if (sumA == 0) return 0;
    // Alphas 255, 255, 0 and 0 sum to 510, so 127.5 + 0.5 floors to 128.
    unsigned int out = unsigned(std::floor(sumA / 4.0 + 0.5)) << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        double s = 0;
        for (int i = 0; i < 4; ++i) s += double((p[i] >> shift) & 0xff) * double(p[i] >> 24);
        // Each channel is weighted by its pixel's alpha, so transparent pixels add nothing. Two
        // red values of 200 at alpha 255 beside two clear pixels give 2 * 200 * 255 / 510 = 200.
        out |= unsigned(std::floor(s / sumA + 0.5)) << shift;
    }
    return out;
}

unsigned int makePixel(const QString& alpha, int x, int y)
{
    const unsigned int rgb = hashPixel(x, y, 7) & 0x00ffffffu;
    if (alpha == "opaque") return 0xff000000u | rgb;
    if (alpha == "transparent") return rgb; // colour under alpha 0 must not count
    if (alpha == "uniform") return 0x80000000u | rgb;
    if (alpha == "mixed") return hashPixel(x, y, 3) & 0xffffffffu;
    // "patches": opaque runs with the odd clear or faint pixel, so both paths meet in one row
    const unsigned int h = hashPixel(x, y, 5) % 23;
    return (h == 0 ? 0x00000000u : h == 1 ? 0x10000000u : 0xff000000u) | rgb;
}

} // namespace

// Compares halveAreaAverage and averageFourPixels against referenceMean, and checks that unwritten
// destination pixels keep their fill.
class TestAreaAverage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void matchesReference_data();
    void matchesReference();
    void leavesOutsideAlone();
};

void TestAreaAverage::matchesReference_data()
{
    QTest::addColumn<QString>("alpha");
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QRect>("rect");
    // rect is given in destination coordinates and may reach outside both surfaces.
    QTest::addColumn<QPoint>("origin"); // of the source: a block of the level below
    const QStringList alphas = {"opaque", "transparent", "uniform", "mixed", "patches"};
    for (const QString& a : alphas) {
        QTest::newRow(qPrintable(a + " even, whole")) << a << QSize(64, 32) << QRect(0, 0, 32, 16) << QPoint();
        QTest::newRow(qPrintable(a + " odd sizes, whole")) << a << QSize(67, 29) << QRect(0, 0, 33, 14) << QPoint();
        QTest::newRow(qPrintable(a + " odd offset, odd width"))
            << a << QSize(80, 40) << QRect(3, 5, 13, 7) << QPoint();
        QTest::newRow(qPrintable(a + " rect past the edges"))
            << a << QSize(21, 11) << QRect(-4, -2, 40, 40) << QPoint();
        QTest::newRow(qPrintable(a + " one pixel")) << a << QSize(2, 2) << QRect(0, 0, 1, 1) << QPoint();
        // A source starting at (128, 64) puts its pixels at the same coordinates in src, so
        // halving maps them to destination pixels from (64, 32).
        QTest::newRow(qPrintable(a + " block source")) << a << QSize(64, 48) << QRect(0, 0, 200, 200) << QPoint(128, 64);
        QTest::newRow(qPrintable(a + " block source, odd origin and size"))
            << a << QSize(37, 23) << QRect(0, 0, 200, 200) << QPoint(65, 33);
    }
}

void TestAreaAverage::matchesReference()
{
    QFETCH(QString, alpha);
    QFETCH(QSize, source);
    QFETCH(QRect, rect);
    QFETCH(QPoint, origin);
    const QRect area(origin, source);
    ImageSurface src(area);
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) src.setPixel(x, y, makePixel(alpha, x, y));
    // Three pixels of margin past the halved far edge ensure some destination pixels get no four
    // sources and must keep the fill. A 64-wide source at origin 0 gives dw = 32 + 3 = 35.
    const int dw = (area.right() + 1) / 2 + 3, dh = (area.bottom() + 1) / 2 + 3;
    ImageSurface dst(dw, dh);
    // A sentinel fill that the untouched pixels are checked against.
    dst.fill(0x12345678u);
    halveAreaAverage(&src, &dst, rect);
    // The pixels whose four sources all lie in the source.
    const QRect whole(QPoint((area.left() + 1) / 2, (area.top() + 1) / 2),
                      QPoint((area.right() + 1) / 2 - 1, (area.bottom() + 1) / 2 - 1));
    const QRect done = rect & QRect(0, 0, dw, dh) & whole;
    for (int j = 0; j < dh; ++j)
        for (int i = 0; i < dw; ++i) {
            // Every pixel outside the rectangle, the destination bounds or the full-block area
            // must be unchanged.
            if (!done.contains(i, j)) {
                QCOMPARE(dst.pixel(i, j), 0x12345678u);
                continue;
            }
            const unsigned int p[4] = {src.pixel(2 * i, 2 * j), src.pixel(2 * i + 1, 2 * j),
                                       src.pixel(2 * i, 2 * j + 1), src.pixel(2 * i + 1, 2 * j + 1)};
            const unsigned int expected = referenceMean(p);
            // Reports the first mismatch with both values in eight-digit hex, instead of stopping
            // at a bare compare.
            if (dst.pixel(i, j) != expected)
                QFAIL(qPrintable(QStringLiteral("(%1, %2): %3 vs %4")
                                     .arg(i)
                                     .arg(j)
                                     .arg(dst.pixel(i, j), 8, 16)
                                     .arg(expected, 8, 16)));
            // The single-pixel function must give the same answer on the same four pixels.
            QCOMPARE(averageFourPixels(p[0], p[1], p[2], p[3]), expected);
        }
}

void TestAreaAverage::leavesOutsideAlone()
{
    // A destination larger than half the source: the row and column without four sources stay.
    ImageSurface src(9, 7);
    src.fill(0xff204060u);
    ImageSurface dst(6, 5);
    dst.fill(0xdeadbeefu);
    // A 9 x 7 source has full blocks only for destination columns 0 to 3 and rows 0 to 2. A
    // uniform opaque source averages to its own colour there.
    halveAreaAverage(&src, &dst, dst.rect());
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 6; ++i) QCOMPARE(dst.pixel(i, j), (i < 4 && j < 3) ? 0xff204060u : 0xdeadbeefu);
}

QTEST_MAIN(TestAreaAverage)
#include "tst_areaaverage.moc"
