// Whole images fitted to a size by areaReduced, in every input format the interface hands it, against
// an area average computed here in doubles.
#include "imaging/AreaReduce.h"

#include <QtTest>

#include <cmath>
#include <vector>

namespace {

// Mixes the coordinates and a seed through multiply and xor-shift steps into repeatable noise. The
// same (x, y, seed) always gives the same value, and separate seeds feed colour, alpha and the
// palette.
unsigned int hashPixel(int x, int y, int seed)
{
    unsigned int h = unsigned(x) * 0x9e3779b1u ^ unsigned(y) * 0x85ebca77u ^ unsigned(seed) * 0xc2b2ae3du;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return h;
}

// Every format starts from the same ARGB32 pixels and is converted only at the end. Indexed8 is
// the exception: it gets its own random palette and indices.
QImage makeImage(QSize size, QImage::Format format)
{
    QImage argb(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<unsigned int*>(argb.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const unsigned int n = hashPixel(x, y, 1);
            // Red ramps with x and green with y, each plus five bits of noise wrapped to a byte;
            // blue is pure noise. For x = 10 with noise 7, red is (50 + 7) & 0xff = 57.
            const unsigned int rgb = ((unsigned(x) * 5 + (n & 0x1f)) & 0xff) << 16 |
                                     ((unsigned(y) * 3 + ((n >> 5) & 0x1f)) & 0xff) << 8 | ((n >> 10) & 0xff);
            // RGB32 gets opaque pixels. Every other format gets a random alpha from seed 2, which
            // the conversion keeps or drops as the target format allows.
            line[x] = (format == QImage::Format_RGB32 ? 0xff000000u : (hashPixel(x, y, 2) & 0xff000000u)) | rgb;
        }
    }
    if (format == QImage::Format_Indexed8) {
        QImage indexed(size, QImage::Format_Indexed8);
        QList<QRgb> table;
        // Each palette entry takes its alpha from one hash and its colour from the top 24 bits of
        // another, so palette entries can be partly transparent.
        for (int i = 0; i < 256; ++i) table << ((hashPixel(i, 0, 3) & 0xff000000u) | hashPixel(i, 1, 4) >> 8);
        indexed.setColorTable(table);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) indexed.scanLine(y)[x] = uchar(hashPixel(x, y, 5));
        return indexed;
    }
    return argb.convertToFormat(format);
}

// Returns the source indices along one axis that feed target index t, each with its weight. When
// reducing, a weight is the overlap with [t S / L, (t + 1) S / L). For S = 1001, L = 203, t = 0
// the span is [0, 4.931), so pixels 0..3 weigh 1 and pixel 4 weighs 0.931. Overlaps up to 1e-12
// are dropped.
std::vector<std::pair<int, double>> axisWeights(int t, int S, int L)
{
    std::vector<std::pair<int, double>> w;
    if (L <= S) {
        const double lo = double(t) * S / L, hi = double(t + 1) * S / L;
        for (int s = int(std::floor(lo)); s < S && s < hi; ++s) {
            const double cover = std::min(hi, double(s + 1)) - std::max(lo, double(s));
            if (cover > 1e-12) w.push_back({s, cover});
        }
        return w;
    }
    // When enlarging, the target centre is mapped back, clamped into 0..S - 1 and split linearly
    // between two neighbours. With S = 40, L = 97, t = 0 the centre is 0.5 x 40 / 97 - 0.5 =
    // -0.29, clamped to 0, giving pixel 0 with weight 1.
    const double c = std::clamp((t + 0.5) * S / L - 0.5, 0.0, double(S - 1));
    const int s0 = int(std::floor(c));
    const double f = c - s0;
    w.push_back({s0, 1.0 - f});
    if (f > 0 && s0 + 1 < S) w.push_back({s0 + 1, f});
    return w;
}

// The premultiplied mean of the covered pixels.
QImage reference(const QImage& image, QSize size)
{
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    for (int j = 0; j < size.height(); ++j) {
        const auto wy = axisWeights(j, image.height(), size.height());
        for (int i = 0; i < size.width(); ++i) {
            const auto wx = axisWeights(i, image.width(), size.width());
            double total = 0, sa = 0, sc[3] = {0, 0, 0};
            for (const auto& [y, fy] : wy)
                for (const auto& [x, fx] : wx) {
                    // QImage::pixel hands premultiplied formats' pixels over as they are stored.
                    const QRgb stored = image.pixel(x, y);
                    // Other formats come back from pixel as unpremultiplied values, so only this
                    // format needs unpremultiplying before alpha weighting.
                    const QRgb p = image.format() == QImage::Format_ARGB32_Premultiplied ? qUnpremultiply(stored) : stored;
                    const double w = fx * fy, a = qAlpha(p);
                    total += w;
                    sa += w * a;
                    // The colour sums are weighted by alpha and so are already premultiplied.
                    // Dividing by the total weight gives premultiplied means, and an area with all
                    // alpha 0 gives 0 everywhere.
                    sc[0] += w * a * qRed(p) / 255.0;
                    sc[1] += w * a * qGreen(p) / 255.0;
                    sc[2] += w * a * qBlue(p) / 255.0;
                }
            // On a premultiplied image, setPixel stores the rounded premultiplied channels as
            // given.
            out.setPixel(i, j, qRgba(int(std::lround(sc[0] / total)), int(std::lround(sc[1] / total)),
                                     int(std::lround(sc[2] / total)), int(std::lround(sa / total))));
        }
    }
    return out;
}

} // namespace

class TestAreaReduce : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void matchesReference_data();
    void matchesReference();
    void nothingToReduce();
};

void TestAreaReduce::matchesReference_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("size");
    QTest::newRow("ARGB32 odd") << int(QImage::Format_ARGB32) << QSize(1001, 367) << QSize(203, 74);
    QTest::newRow("premultiplied, a layer thumbnail into its box")
        << int(QImage::Format_ARGB32_Premultiplied) << QSize(160, 106) << QSize(50, 33);
    QTest::newRow("RGB32 photo-shaped") << int(QImage::Format_RGB32) << QSize(1500, 1000) << QSize(188, 125);
    QTest::newRow("RGB32, spans of thousands of pixels") << int(QImage::Format_RGB32) << QSize(20000, 3) << QSize(9, 1);
    QTest::newRow("RGB888") << int(QImage::Format_RGB888) << QSize(641, 479) << QSize(200, 149);
    QTest::newRow("Grayscale8") << int(QImage::Format_Grayscale8) << QSize(300, 700) << QSize(30, 71);
    QTest::newRow("Indexed8") << int(QImage::Format_Indexed8) << QSize(257, 129) << QSize(64, 32);
    QTest::newRow("1 px wide") << int(QImage::Format_ARGB32) << QSize(1, 999) << QSize(1, 100);
    QTest::newRow("1 px tall") << int(QImage::Format_ARGB32) << QSize(999, 1) << QSize(100, 1);
    QTest::newRow("wider, shorter") << int(QImage::Format_ARGB32) << QSize(40, 400) << QSize(97, 41);
    QTest::newRow("same size") << int(QImage::Format_ARGB32) << QSize(33, 17) << QSize(33, 17);
}

void TestAreaReduce::matchesReference()
{
    QFETCH(int, format);
    QFETCH(QSize, source);
    QFETCH(QSize, size);
    const QImage image = makeImage(source, QImage::Format(format));
    const QImage got = areaReduced(image, size);
    QCOMPARE(got.size(), size);
    // The result must be premultiplied ARGB32 of exactly the requested size, whatever the input
    // format.
    QCOMPARE(got.format(), QImage::Format_ARGB32_Premultiplied);
    const QImage want = reference(image, size);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const QRgb a = got.pixel(x, y), b = want.pixel(x, y);
            // Each of the four bytes may differ by at most 1, which allows for rounding
            // differences against the double-precision reference.
            for (int shift = 0; shift < 32; shift += 8)
                QVERIFY2(std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) <= 1,
                         qPrintable(QStringLiteral("(%1, %2): %3, want %4")
                                        .arg(x).arg(y).arg(a, 8, 16, QLatin1Char('0')).arg(b, 8, 16, QLatin1Char('0'))));
        }
}

void TestAreaReduce::nothingToReduce()
{
    // A null source, or a target with a zero dimension, must yield a null image.
    QVERIFY(areaReduced(QImage(), QSize(10, 10)).isNull());
    QVERIFY(areaReduced(makeImage(QSize(5, 5), QImage::Format_ARGB32), QSize(0, 3)).isNull());
}

QTEST_MAIN(TestAreaReduce)
#include "tst_areareduce.moc"
