// The reduced copies of a 48-bit image against a slow filter written from their definition.
//
// Definition: a w x h image halves to max(1, w / 2) x max(1, h / 2). Along a side of n samples
// reduced to m, output sample i is centred on source position (i + 0.5) * n / m, source sample j lies
// at j + 0.5, and j weighs k((j + 0.5 - centre) * m / n), k being Mitchell and Netravali's cubic
// with B = C = 1/3 (support 2); the weights of the samples inside the image are scaled to sum to 1.
// The reference below evaluates the cubic from its general B, C form, sums every source pixel's
// product of its row and column weights in double precision (the code under test weights rows, then
// columns, in floats), rounds to nearest and clamps; each level comes from the reference's own level
// above, never from the code under test. The two may differ by one where a float lands near a half.
#include "imaging/AllocationFault.h"
#include "imaging/pyramid/RawHalving.h"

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
};

// Noise over the whole 16-bit range, with runs of the largest value (sums that overflow 16 bits).
Rgb16Image noise(int w, int h, quint32 seed)
{
    Rgb16Image img{w, h, std::vector<uint16_t>(size_t(w) * size_t(h) * 3)};
    for (uint16_t& s : img.samples) {
        seed = seed * 1664525u + 1013904223u;
        s = (seed >> 29) == 0 ? uint16_t(65535) : uint16_t(seed >> 16);
    }
    return img;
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
    const double scale = double(m) / n, centre = (i + 0.5) * n / m;
    std::vector<double> w(size_t(n), 0.0);
    double sum = 0.0;
    for (int j = 0; j < n; ++j) {
        w[size_t(j)] = cubicBC((j + 0.5 - centre) * scale, 1.0 / 3.0, 1.0 / 3.0);
        sum += w[size_t(j)];
    }
    for (double& v : w)
        v /= sum;
    return w;
}

Rgb16Image referenceHalf(const Rgb16Image& src)
{
    const int ow = std::max(1, src.w / 2), oh = std::max(1, src.h / 2);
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
                out.samples[(size_t(j) * size_t(ow) + size_t(i)) * 3 + size_t(c)] =
                    uint16_t(std::clamp(std::floor(v + 0.5), 0.0, 65535.0));
            }
    return out;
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

} // namespace

class TestRawHalving : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void copiesAreFilteredReductions_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("threads");
        QTest::newRow("1 x 1") << 1 << 1 << 0;
        QTest::newRow("2 x 2") << 2 << 2 << 0;
        QTest::newRow("3 x 3") << 3 << 3 << 0;
        QTest::newRow("5 x 4: odd width") << 5 << 4 << 0;
        QTest::newRow("4 x 5: odd height") << 4 << 5 << 0;
        QTest::newRow("7 x 3") << 7 << 3 << 0;
        QTest::newRow("1 x 9: one column") << 1 << 9 << 0;
        QTest::newRow("9 x 1: one row") << 9 << 1 << 0;
        QTest::newRow("16 x 16") << 16 << 16 << 0;
        QTest::newRow("33 x 17") << 33 << 17 << 0;
        QTest::newRow("257 x 130, pool") << 257 << 130 << 0;
        QTest::newRow("257 x 130, one thread") << 257 << 130 << 1;
        QTest::newRow("523 x 269, three threads") << 523 << 269 << 3;
        QTest::newRow("300 x 201, pool") << 300 << 201 << 0;
    }

    void copiesAreFilteredReductions()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, threads);
        const Rgb16Image source = noise(w, h, quint32(w * 7919 + h));
        FIBITMAP* raw = toBitmap(source);
        QVERIFY(raw);
        RawReducedCopies copies = makeRawReducedCopies(raw, threads);
        FreeImage_Unload(raw);
        QVERIFY(copies.fit(w, h));
        Rgb16Image expected = source;
        for (int level = 1; level <= RawReducedCopies::Levels; ++level) {
            expected = referenceHalf(expected);
            FIBITMAP* made = copies.level[size_t(level - 1)];
            QVERIFY(made);
            QCOMPARE(int(FreeImage_GetImageType(made)), int(FIT_RGB16));
            QCOMPARE(QSize(int(FreeImage_GetWidth(made)), int(FreeImage_GetHeight(made))),
                     QSize(expected.w, expected.h));
            for (int y = 0; y < expected.h; ++y) {
                const auto* row = reinterpret_cast<const uint16_t*>(FreeImage_GetScanLine(made, y));
                for (int x = 0; x < expected.w; ++x)
                    for (int c = 0; c < 3; ++c)
                        if (std::abs(int(row[x * 3 + c]) - int(expected.at(x, y, c))) > 1)
                            QFAIL(qPrintable(
                                QStringLiteral("level %1, pixel (%2, %3), channel %4: %5, expected %6")
                                    .arg(level)
                                    .arg(x)
                                    .arg(y)
                                    .arg(c)
                                    .arg(row[x * 3 + c])
                                    .arg(expected.at(x, y, c))));
            }
        }
    }

    // A flat image stays exactly its colour at every level, and detail finer than a level can hold
    // (a one-pixel checkerboard, and a zone plate's rings past the first level's limit) fades to
    // its mean there instead of folding into coarser patterns.
    void fineDetailFadesToItsMean()
    {
        Rgb16Image flat{64, 48, std::vector<uint16_t>(64 * 48 * 3)};
        for (size_t i = 0; i < flat.samples.size(); ++i)
            flat.samples[i] = uint16_t(i % 3 == 0 ? 65535 : i % 3 == 1 ? 12345 : 0);
        Rgb16Image checker{64, 48, std::vector<uint16_t>(64 * 48 * 3)};
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                for (int c = 0; c < 3; ++c)
                    checker.samples[(size_t(y) * 64 + size_t(x)) * 3 + size_t(c)] =
                        (x + y) % 2 ? 60000 : 20000;
        for (const auto& [image, mean] : {std::pair{flat, -1}, std::pair{checker, 40000}}) {
            FIBITMAP* raw = toBitmap(image);
            QVERIFY(raw);
            RawReducedCopies copies = makeRawReducedCopies(raw);
            FreeImage_Unload(raw);
            for (FIBITMAP* l : copies.level) {
                QVERIFY(l);
                for (int y = 0; y < int(FreeImage_GetHeight(l)); ++y) {
                    const auto* row = reinterpret_cast<const uint16_t*>(FreeImage_GetScanLine(l, y));
                    for (int x = 0; x < int(FreeImage_GetWidth(l)); ++x)
                        for (int c = 0; c < 3; ++c) {
                            const int want = mean >= 0 ? mean : image.samples[size_t(c)];
                            // The checkerboard leans towards its border pixels where the filter is
                            // cut off by the image's edge: its first and last two rows and columns.
                            const bool edge = x < 2 || y < 2 || x >= int(FreeImage_GetWidth(l)) - 2 ||
                                              y >= int(FreeImage_GetHeight(l)) - 2;
                            if (mean >= 0 && edge) continue;
                            QVERIFY2(
                                std::abs(int(row[x * 3 + c]) - want) <= (mean >= 0 ? 2 : 0),
                                qPrintable(QStringLiteral("(%1, %2) %3").arg(x).arg(y).arg(row[x * 3 + c])));
                        }
                }
            }
        }
        // Rings whose frequency rises across the image: beyond the first level's limit (a period of
        // four source pixels), what a level shows there must stay close to flat grey.
        constexpr int kSide = 512;
        Rgb16Image rings{kSide, kSide, std::vector<uint16_t>(size_t(kSide) * kSide * 3)};
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const double r2 = double(x) * x + double(y) * y;
                const uint16_t v =
                    uint16_t(std::lround(32767.5 + 20000.0 * std::cos(M_PI * r2 / (2.0 * kSide))));
                for (int c = 0; c < 3; ++c)
                    rings.samples[(size_t(y) * kSide + size_t(x)) * 3 + size_t(c)] = v;
            }
        FIBITMAP* raw = toBitmap(rings);
        RawReducedCopies copies = makeRawReducedCopies(raw);
        FreeImage_Unload(raw);
        FIBITMAP* half = copies.level[0];
        QVERIFY(half);
        // The local frequency at radius r is r / (2 * kSide) cycles per source pixel: past the half's
        // limit (a quarter) from r = kSide / 2, under the source's own (a half) until r = kSide. The
        // half is measured where its rings are 1.4 to 1.9 times finer than it can hold.
        double sum = 0.0, sum2 = 0.0;
        int n = 0;
        for (int y = 0; y < kSide / 2; ++y) {
            const auto* row = reinterpret_cast<const uint16_t*>(FreeImage_GetScanLine(half, y));
            for (int x = 0; x < kSide / 2; ++x) {
                const double r = std::hypot(2.0 * x + 1, 2.0 * y + 1);
                if (r < 0.7 * kSide || r > 0.95 * kSide) continue;
                sum += row[3 * x];
                sum2 += double(row[3 * x]) * row[3 * x];
                ++n;
            }
        }
        QVERIFY(n > 100);
        const double spread = std::sqrt(std::max(0.0, sum2 / n - (sum / n) * (sum / n)));
        // A 2 x 2 mean leaves a spread of about 4700 here (of a ring contrast of 20000), the cubic about
        // 700.
        QVERIFY2(spread < 2000.0, qPrintable(QString::number(spread)));
    }

    // Memory refused at each allocation point of the copies (test builds' hook, AllocationFault.h): the
    // level's bitmap, the halving's weights, a thread's row of sums, on the calling thread or on a pool
    // worker. Nothing is thrown (a throw out of a worker would end the test), the levels made before the
    // refused one are kept whole (against the reference), none after it is made, and what was begun is
    // given back (the sanitizers' leak check at exit). A 120 x 90 image on four threads passes points
    // 1-5 for level 1 (bitmap, weights, three workers for its three bands), 6-9 for level 2 (two
    // workers), 10-12 for level 3 and 13-15 for level 4 (one band each, on the calling thread).
    void keepsLevelsMadeBeforeMemoryIsRefused_data()
    {
        QTest::addColumn<int>("failing");
        QTest::addColumn<int>("kept");
        QTest::newRow("level 1's bitmap") << 1 << 0;
        QTest::newRow("level 1's weights") << 2 << 0;
        QTest::newRow("a worker of level 1") << 4 << 0;
        QTest::newRow("level 2's bitmap") << 6 << 1;
        QTest::newRow("the last worker of level 2") << 9 << 1;
        QTest::newRow("level 3's row, on the calling thread") << 12 << 2;
        QTest::newRow("level 4's bitmap") << 13 << 3;
        QTest::newRow("level 4's row") << 15 << 3;
        QTest::newRow("none refused") << 1000 << 4;
    }
    void keepsLevelsMadeBeforeMemoryIsRefused()
    {
        QFETCH(int, failing);
        QFETCH(int, kept);
        const Rgb16Image image = noise(120, 90, 7);
        FIBITMAP* raw = toBitmap(image);
        QVERIFY(raw);
        allocation_fault::arm(failing);
        RawReducedCopies copies = makeRawReducedCopies(raw, 4);
        const int passed = allocation_fault::passed();
        allocation_fault::arm(0);
        FreeImage_Unload(raw);
        if (failing <= 15) QVERIFY2(passed >= failing, qPrintable(QString::number(passed)));
        Rgb16Image want = image;
        for (int level = 1; level <= RawReducedCopies::Levels; ++level) {
            FIBITMAP* l = copies.level[size_t(level - 1)];
            if (level > kept) {
                QVERIFY2(!l, qPrintable(QStringLiteral("level %1 made").arg(level)));
                continue;
            }
            QVERIFY2(l, qPrintable(QStringLiteral("level %1 missing").arg(level)));
            want = referenceHalf(want);
            QCOMPARE(int(FreeImage_GetWidth(l)), want.w);
            QCOMPARE(int(FreeImage_GetHeight(l)), want.h);
            for (int y = 0; y < want.h; ++y) {
                const auto* row = reinterpret_cast<const uint16_t*>(FreeImage_GetScanLine(l, y));
                for (int x = 0; x < want.w; ++x)
                    for (int c = 0; c < 3; ++c)
                        QVERIFY2(std::abs(int(row[x * 3 + c]) - int(want.at(x, y, c))) <= 1,
                                 qPrintable(QStringLiteral("level %1 (%2, %3)").arg(level).arg(x).arg(y)));
            }
        }
    }

    // A cancel raised before the copies are made leaves them all out; halveRgb16 answers false.
    void cancelLeavesCopiesOut()
    {
        FIBITMAP* raw = toBitmap(noise(64, 48, 3));
        FIBITMAP* half = FreeImage_AllocateT(FIT_RGB16, 32, 24);
        QVERIFY(raw && half);
        const std::atomic_bool cancel{true};
        QVERIFY(!makeRawReducedCopies(raw, 4, &cancel).level[0]);
        QVERIFY(!halveRgb16(raw, half, 4, &cancel));
        const std::atomic_bool goOn{false};
        QVERIFY(halveRgb16(raw, half, 4, &goOn));
        FreeImage_Unload(half);
        FreeImage_Unload(raw);
    }

    void refusesWhatIsNotItsHalf()
    {
        FIBITMAP* src = FreeImage_AllocateT(FIT_RGB16, 8, 6);
        FIBITMAP* wrong = FreeImage_AllocateT(FIT_RGB16, 4, 4);
        FIBITMAP* grey = FreeImage_AllocateT(FIT_UINT16, 4, 3);
        QVERIFY(src && wrong && grey);
        QVERIFY(!halveRgb16(src, wrong));
        QVERIFY(!halveRgb16(src, grey));
        QVERIFY(!halveRgb16(nullptr, wrong));
        QVERIFY(!makeRawReducedCopies(grey).level[0]);
        FreeImage_Unload(src);
        FreeImage_Unload(wrong);
        FreeImage_Unload(grey);
    }
};

QTEST_GUILESS_MAIN(TestRawHalving)
#include "tst_rawhalving.moc"
