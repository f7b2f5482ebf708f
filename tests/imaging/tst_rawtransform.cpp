// Turns, mirrors, copies and resizes of 48-bit images against slow references written here from their
// definitions.
//
// Turns and mirrors: with (x, y) a column and row (row 0 the first scan line) of a w x h source, the
// result's pixel (x, y) is src(y, h - 1 - x) for a clockwise quarter turn (the result h x w),
// src(w - 1 - y, x) anticlockwise, src(w - 1 - x, h - 1 - y) for a half turn, src(w - 1 - x, y)
// mirrored left to right and src(x, h - 1 - y) top to bottom; checked sample for sample.
//
// Resize: along a side of n samples made m, output sample i is centred on (i + 0.5) * n / m, source
// sample j lies at j + 0.5 and weighs k(d) with d its distance from the centre, divided by n / m when
// shrinking; k is Mitchell and Netravali's cubic with B = C = 1/3 (zero from 2), evaluated here from
// its published B, C form. The weights of the samples inside the image are scaled to sum to 1. The
// reference sums every source pixel's product of its row and column weights in double precision,
// rounds to nearest and clamps; the code under test weights rows, then columns, in floats, so the two
// may differ by one where a value lands near a half.
#include "imaging/pyramid/RawTransform.h"

#include <FreeImage.h>

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Rgb16Image
{
    int w = 0, h = 0;
    std::vector<uint16_t> samples; // row after row, red, green, blue
    uint16_t at(int x, int y, int c) const
    {
        return samples[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)];
    }
    uint16_t& at(int x, int y, int c) { return samples[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)]; }
};

// Every sample of the first 65536 different (an odd multiplier permutes the 16-bit values), with no
// pattern along rows or columns.
Rgb16Image distinct(int w, int h)
{
    Rgb16Image img{w, h, std::vector<uint16_t>(size_t(w) * size_t(h) * 3)};
    for (size_t i = 0; i < img.samples.size(); ++i)
        img.samples[i] = uint16_t((i * 40503u + 17u) & 0xffffu);
    return img;
}

// Noise over the whole 16-bit range, with runs of the largest value (sums past 16 bits, negative lobes
// clamped at both ends).
Rgb16Image noise(int w, int h, quint32 seed)
{
    Rgb16Image img{w, h, std::vector<uint16_t>(size_t(w) * size_t(h) * 3)};
    for (uint16_t& s : img.samples) {
        seed = seed * 1664525u + 1013904223u;
        s = (seed >> 29) == 0 ? uint16_t(65535) : (seed >> 29) == 1 ? uint16_t(0) : uint16_t(seed >> 16);
    }
    return img;
}

// Smooth content: slow waves of a few periods across the image, away from both ends of the range.
Rgb16Image smooth(int w, int h)
{
    Rgb16Image img{w, h, std::vector<uint16_t>(size_t(w) * size_t(h) * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const double v = 32768.0 + 12000.0 * std::sin(x * (0.11 + 0.03 * c) + 0.5 * c) +
                                 9000.0 * std::cos(y * (0.07 + 0.02 * c)) +
                                 4000.0 * std::sin((x + 2 * y) * 0.05);
                img.at(x, y, c) = uint16_t(std::lround(v));
            }
    return img;
}

FIBITMAP* toBitmap(const Rgb16Image& img)
{
    FIBITMAP* bmp = FreeImage_AllocateT(FIT_RGB16, img.w, img.h);
    if (!bmp) return nullptr;
    for (int y = 0; y < img.h; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(FreeImage_GetScanLine(bmp, y));
        std::memcpy(row, &img.samples[size_t(y) * size_t(img.w) * 3], size_t(img.w) * 6);
    }
    return bmp;
}

Rgb16Image fromBitmap(FIBITMAP* bmp)
{
    Rgb16Image img{int(FreeImage_GetWidth(bmp)), int(FreeImage_GetHeight(bmp)), {}};
    img.samples.resize(size_t(img.w) * size_t(img.h) * 3);
    for (int y = 0; y < img.h; ++y) {
        const auto* row = reinterpret_cast<const uint16_t*>(FreeImage_GetScanLine(bmp, y));
        std::memcpy(&img.samples[size_t(y) * size_t(img.w) * 3], row, size_t(img.w) * 6);
    }
    return img;
}

// The turn or mirror from its definition, pixel by pixel.
Rgb16Image referenceTurn(const Rgb16Image& s, int op)
{
    const bool quarter = op == 0 || op == 2;
    Rgb16Image out{quarter ? s.h : s.w, quarter ? s.w : s.h, {}};
    out.samples.resize(s.samples.size());
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x) {
            int sx = 0, sy = 0;
            switch (op) {
            case 0:
                sx = y, sy = s.h - 1 - x;
                break;
            case 1:
                sx = s.w - 1 - x, sy = s.h - 1 - y;
                break;
            case 2:
                sx = s.w - 1 - y, sy = x;
                break;
            case 3:
                sx = s.w - 1 - x, sy = y;
                break;
            default:
                sx = x, sy = s.h - 1 - y;
                break;
            }
            for (int c = 0; c < 3; ++c)
                out.at(x, y, c) = s.at(sx, sy, c);
        }
    return out;
}

// The first sample that differs, as text; empty when none does (sizes included).
QString firstDifference(const Rgb16Image& got, const Rgb16Image& want, int tolerance = 0)
{
    if (got.w != want.w || got.h != want.h)
        return QStringLiteral("size %1 x %2, expected %3 x %4").arg(got.w).arg(got.h).arg(want.w).arg(want.h);
    for (int y = 0; y < want.h; ++y)
        for (int x = 0; x < want.w; ++x)
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(got.at(x, y, c)) - int(want.at(x, y, c))) > tolerance)
                    return QStringLiteral("pixel (%1, %2), channel %3: %4, expected %5")
                        .arg(x)
                        .arg(y)
                        .arg(c)
                        .arg(got.at(x, y, c))
                        .arg(want.at(x, y, c));
    return {};
}

int largestDifference(const Rgb16Image& a, const Rgb16Image& b)
{
    int d = 0;
    for (size_t i = 0; i < a.samples.size(); ++i)
        d = std::max(d, std::abs(int(a.samples[i]) - int(b.samples[i])));
    return d;
}

// Mitchell and Netravali's family of cubics, from its published B, C form.
double cubicBC(double x, double B, double C)
{
    x = std::fabs(x);
    if (x < 1.0)
        return ((12.0 - 9.0 * B - 6.0 * C) * x * x * x + (-18.0 + 12.0 * B + 6.0 * C) * x * x +
                (6.0 - 2.0 * B)) /
               6.0;
    if (x < 2.0)
        return ((-B - 6.0 * C) * x * x * x + (6.0 * B + 30.0 * C) * x * x + (-12.0 * B - 48.0 * C) * x +
                (8.0 * B + 24.0 * C)) /
               6.0;
    return 0.0;
}

// The weight of every source sample (0 where it is out of reach) for output sample i of n -> m.
std::vector<double> sideWeights(int n, int m, int i)
{
    const double centre = (i + 0.5) * n / m;
    const double spread = m < n ? double(n) / m : 1.0;
    std::vector<double> w(size_t(n), 0.0);
    double sum = 0.0;
    for (int j = 0; j < n; ++j) {
        w[size_t(j)] = cubicBC((j + 0.5 - centre) / spread, 1.0 / 3.0, 1.0 / 3.0);
        sum += w[size_t(j)];
    }
    for (double& v : w)
        v /= sum;
    return w;
}

Rgb16Image referenceResize(const Rgb16Image& src, int ow, int oh)
{
    Rgb16Image out{ow, oh, std::vector<uint16_t>(size_t(ow) * size_t(oh) * 3)};
    std::vector<std::vector<double>> across(static_cast<size_t>(ow)), down(static_cast<size_t>(oh));
    for (int i = 0; i < ow; ++i)
        across[size_t(i)] = sideWeights(src.w, ow, i);
    for (int j = 0; j < oh; ++j)
        down[size_t(j)] = sideWeights(src.h, oh, j);
    for (int j = 0; j < oh; ++j)
        for (int i = 0; i < ow; ++i)
            for (int c = 0; c < 3; ++c) {
                double v = 0.0;
                for (int y = 0; y < src.h; ++y) {
                    const double wy = down[size_t(j)][size_t(y)];
                    if (wy == 0.0) continue;
                    for (int x = 0; x < src.w; ++x)
                        v += wy * across[size_t(i)][size_t(x)] * src.at(x, y, c);
                }
                out.at(i, j, c) = uint16_t(std::clamp(std::floor(v + 0.5), 0.0, 65535.0));
            }
    return out;
}

struct Unloader
{
    FIBITMAP* bmp;
    ~Unloader()
    {
        if (bmp) FreeImage_Unload(bmp);
    }
};

void addSizes(const QList<QSize>& sizes, const QList<int>& threads)
{
    for (const QSize& s : sizes)
        for (int op = 0; op <= 4; ++op)
            for (int t : threads)
                QTest::addRow("%d x %d, op %d, threads %d", s.width(), s.height(), op, t)
                    << s.width() << s.height() << op << t;
}

} // namespace

class TestRawTransform : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void turnsAndFlipsFollowTheirDefinition_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("op");
        QTest::addColumn<int>("threads");
        // Even and odd sides, one row, one column, one pixel; sides past a tile (32) and images of
        // several bands.
        addSizes({QSize(1, 1), QSize(1, 7), QSize(7, 1), QSize(2, 2), QSize(4, 6), QSize(5, 3), QSize(33, 47),
                  QSize(70, 65), QSize(301, 203)},
                 {1, 3, 0});
    }

    void turnsAndFlipsFollowTheirDefinition()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, op);
        QFETCH(int, threads);
        const Rgb16Image source = distinct(w, h);
        const Rgb16Image want = referenceTurn(source, op);
        Unloader src{toBitmap(source)};
        QVERIFY(src.bmp);

        Unloader turned{turnedRgb16(src.bmp, op, threads)};
        QVERIFY(turned.bmp);
        QCOMPARE(int(FreeImage_GetImageType(turned.bmp)), int(FIT_RGB16));
        const QString turnedDiff = firstDifference(fromBitmap(turned.bmp), want);
        QVERIFY2(turnedDiff.isEmpty(), qPrintable(turnedDiff));
        QVERIFY2(firstDifference(fromBitmap(src.bmp), source).isEmpty(), "the source changed");

        // In place: the half turn and the mirrors only; the quarter turns are refused, the image left.
        const bool inPlace = flipRgb16InPlace(src.bmp, op, threads);
        QCOMPARE(inPlace, op == 1 || op == 3 || op == 4);
        const QString placeDiff = firstDifference(fromBitmap(src.bmp), inPlace ? want : source);
        QVERIFY2(placeDiff.isEmpty(), qPrintable(placeDiff));
    }

    void turningBackGivesTheOriginal_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("threads");
        QTest::newRow("1 x 1") << 1 << 1 << 0;
        QTest::newRow("9 x 1") << 9 << 1 << 3;
        QTest::newRow("40 x 67, one thread") << 40 << 67 << 1;
        QTest::newRow("129 x 96, pool") << 129 << 96 << 0;
    }

    void turningBackGivesTheOriginal()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, threads);
        const Rgb16Image source = noise(w, h, quint32(w * 31 + h));
        Unloader src{toBitmap(source)};
        QVERIFY(src.bmp);
        for (const auto& [there, back] :
             {std::pair{0, 2}, std::pair{2, 0}, std::pair{1, 1}, std::pair{3, 3}, std::pair{4, 4}}) {
            Unloader once{turnedRgb16(src.bmp, there, threads)};
            QVERIFY(once.bmp);
            Unloader twice{turnedRgb16(once.bmp, back, threads)};
            QVERIFY(twice.bmp);
            const QString diff = firstDifference(fromBitmap(twice.bmp), source);
            QVERIFY2(diff.isEmpty(),
                     qPrintable(QStringLiteral("op %1 then %2: ").arg(there).arg(back) + diff));
            if (there == back) {
                QVERIFY(flipRgb16InPlace(once.bmp, back, threads));
                const QString placeDiff = firstDifference(fromBitmap(once.bmp), source);
                QVERIFY2(placeDiff.isEmpty(), qPrintable(placeDiff));
            }
        }
    }

    void copyHoldsTheSourcesSamples_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("threads");
        QTest::newRow("1 x 1") << 1 << 1 << 0;
        QTest::newRow("1 x 5") << 1 << 5 << 3;
        QTest::newRow("7 x 3, odd row bytes") << 7 << 3 << 0;
        QTest::newRow("301 x 203, one thread") << 301 << 203 << 1;
        QTest::newRow("301 x 203, three threads") << 301 << 203 << 3;
        QTest::newRow("640 x 480, pool") << 640 << 480 << 0;
    }

    void copyHoldsTheSourcesSamples()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, threads);
        const Rgb16Image source = noise(w, h, quint32(w + 7 * h));
        Unloader src{toBitmap(source)};
        QVERIFY(src.bmp);
        QVERIFY(FreeImage_SetMetadataKeyValue(FIMD_COMMENTS, src.bmp, "Comment", "shot at dusk"));
        FreeImage_SetDotsPerMeterX(src.bmp, 2835);
        FreeImage_SetDotsPerMeterY(src.bmp, 5670);
        Unloader copy{copyRgb16(src.bmp, threads)};
        QVERIFY(copy.bmp);
        QVERIFY(copy.bmp != src.bmp);
        QVERIFY(FreeImage_GetBits(copy.bmp) != FreeImage_GetBits(src.bmp));
        QCOMPARE(int(FreeImage_GetImageType(copy.bmp)), int(FIT_RGB16));
        const QString diff = firstDifference(fromBitmap(copy.bmp), source);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        FITAG* tag = nullptr;
        QVERIFY(FreeImage_GetMetadata(FIMD_COMMENTS, copy.bmp, "Comment", &tag) && tag);
        QCOMPARE(QByteArray(static_cast<const char*>(FreeImage_GetTagValue(tag))),
                 QByteArray("shot at dusk"));
        QCOMPARE(FreeImage_GetDotsPerMeterX(copy.bmp), 2835u);
        QCOMPARE(FreeImage_GetDotsPerMeterY(copy.bmp), 5670u);

        // A quarter turn exchanges the resolution's axes and keeps the metadata too.
        Unloader turned{turnedRgb16(src.bmp, 0, threads)};
        QVERIFY(turned.bmp);
        QCOMPARE(FreeImage_GetDotsPerMeterX(turned.bmp), 5670u);
        QCOMPARE(FreeImage_GetMetadataCount(FIMD_COMMENTS, turned.bmp), 1u);
    }

    void resizeFollowsTheFilter_data()
    {
        QTest::addColumn<int>("sw");
        QTest::addColumn<int>("sh");
        QTest::addColumn<int>("ow");
        QTest::addColumn<int>("oh");
        QTest::addColumn<int>("threads");
        for (int t : {1, 3, 0}) {
            const auto row = [t](const char* what, int sw, int sh, int ow, int oh) {
                QTest::addRow("%s %d x %d -> %d x %d, threads %d", what, sw, sh, ow, oh, t)
                    << sw << sh << ow << oh << t;
            };
            row("down", 17, 9, 8, 5);
            row("down", 64, 48, 20, 15);
            row("down by 2", 60, 40, 30, 20);
            row("up", 5, 3, 13, 7);
            row("up", 20, 11, 31, 30);
            row("mixed", 9, 13, 20, 4);
            row("same size", 12, 10, 12, 10);
            row("to one pixel", 17, 9, 1, 1);
            row("one pixel up", 1, 1, 5, 3);
            row("one column down", 1, 9, 1, 4);
            row("one column up", 1, 5, 3, 12);
            row("one row down", 23, 1, 7, 1);
            row("one row to a column", 6, 1, 1, 6);
        }
        QTest::newRow("several bands down, three threads") << 161 << 203 << 80 << 101 << 3;
        QTest::newRow("several bands up, pool") << 70 << 40 << 105 << 97 << 0;
    }

    void resizeFollowsTheFilter()
    {
        QFETCH(int, sw);
        QFETCH(int, sh);
        QFETCH(int, ow);
        QFETCH(int, oh);
        QFETCH(int, threads);
        const Rgb16Image source = noise(sw, sh, quint32(sw * 7919 + sh));
        Unloader src{toBitmap(source)};
        QVERIFY(src.bmp);
        Unloader resized{resampledRgb16(src.bmp, ow, oh, threads)};
        QVERIFY(resized.bmp);
        QCOMPARE(int(FreeImage_GetImageType(resized.bmp)), int(FIT_RGB16));
        const QString diff = firstDifference(fromBitmap(resized.bmp), referenceResize(source, ow, oh), 1);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    // The codec library's bicubic resize is the same filter (the same cubic, spread over the output's
    // spacing when shrinking, weights scaled to sum to 1), rounding its intermediate image to 16 bits;
    // on smooth content the two stay within a unit or two of each other. A kernel not spread when
    // shrinking, or a shifted centre, leaves hundreds.
    void resizeMatchesTheCodecLibrarysBicubic_data()
    {
        QTest::addColumn<int>("sw");
        QTest::addColumn<int>("sh");
        QTest::addColumn<int>("ow");
        QTest::addColumn<int>("oh");
        QTest::newRow("down by 2") << 160 << 120 << 80 << 60;
        QTest::newRow("down by 3.2") << 160 << 120 << 50 << 37;
        QTest::newRow("up by 1.5") << 80 << 60 << 120 << 90;
        QTest::newRow("mixed") << 100 << 70 << 150 << 31;
    }

    void resizeMatchesTheCodecLibrarysBicubic()
    {
        QFETCH(int, sw);
        QFETCH(int, sh);
        QFETCH(int, ow);
        QFETCH(int, oh);
        const Rgb16Image source = smooth(sw, sh);
        Unloader src{toBitmap(source)};
        QVERIFY(src.bmp);
        Unloader ours{resampledRgb16(src.bmp, ow, oh)};
        Unloader theirs{FreeImage_Rescale(src.bmp, ow, oh, FILTER_BICUBIC)};
        QVERIFY(ours.bmp && theirs.bmp);
        const int d = largestDifference(fromBitmap(ours.bmp), fromBitmap(theirs.bmp));
        QVERIFY2(d <= 2, qPrintable(QStringLiteral("largest sample difference %1").arg(d)));
    }

    void refusesWhatItCannotDo()
    {
        Unloader rgb{FreeImage_AllocateT(FIT_RGB16, 8, 6)};
        Unloader grey{FreeImage_AllocateT(FIT_UINT16, 8, 6)};
        Unloader bytes{FreeImage_Allocate(8, 6, 24)};
        QVERIFY(rgb.bmp && grey.bmp && bytes.bmp);
        for (FIBITMAP* wrong : {static_cast<FIBITMAP*>(nullptr), grey.bmp, bytes.bmp}) {
            QVERIFY(!turnedRgb16(wrong, 0));
            QVERIFY(!flipRgb16InPlace(wrong, 3));
            QVERIFY(!copyRgb16(wrong));
            QVERIFY(!resampledRgb16(wrong, 4, 3));
        }
        for (int op : {-1, 5, 100})
            QVERIFY(!turnedRgb16(rgb.bmp, op));
        for (int op : {-1, 0, 2, 5})
            QVERIFY(!flipRgb16InPlace(rgb.bmp, op));
        QVERIFY(!resampledRgb16(rgb.bmp, 0, 3));
        QVERIFY(!resampledRgb16(rgb.bmp, 4, -1));
        QVERIFY(!resampledRgb16(rgb.bmp, 70000, 1));
        QVERIFY(!resampledRgb16(rgb.bmp, 65535, 65535)); // past the pixel limit, refused before allocating
    }
};

QTEST_GUILESS_MAIN(TestRawTransform)
#include "tst_rawtransform.moc"
