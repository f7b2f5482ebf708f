// The reduced copies of a 48-bit image against a slow mean written from their definition.
//
// Definition: a w x h image halves to max(1, w / 2) x max(1, h / 2); source column x belongs to output
// column min(x / 2, output width - 1) and rows likewise, so along an odd side the last output column
// (row) holds three source columns (rows), each of the same weight, and a side of one pixel stays one.
// Each output sample is the mean of the samples of the source pixels that belong to it, rounded to
// nearest with halves up. The reference below scatters every source pixel into the output pixel it
// belongs to (the code under test gathers blocks) and rounds a double mean; each level comes from the
// reference's own level above, never from the code under test.
#include "imaging/pyramid/RawHalving.h"

#include <FreeImage.h>

#include <QtTest>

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

Rgb16Image referenceHalf(const Rgb16Image& src)
{
    const int ow = std::max(1, src.w / 2), oh = std::max(1, src.h / 2);
    std::vector<double> sums(size_t(ow) * size_t(oh) * 3, 0.0);
    std::vector<int> counts(size_t(ow) * size_t(oh), 0);
    for (int y = 0; y < src.h; ++y)
        for (int x = 0; x < src.w; ++x) {
            const int i = std::min(x / 2, ow - 1), j = std::min(y / 2, oh - 1);
            const size_t o = size_t(j) * size_t(ow) + size_t(i);
            ++counts[o];
            for (int c = 0; c < 3; ++c)
                sums[o * 3 + size_t(c)] += src.at(x, y, c);
        }
    Rgb16Image out{ow, oh, std::vector<uint16_t>(size_t(ow) * size_t(oh) * 3)};
    for (size_t o = 0; o < counts.size(); ++o)
        for (size_t c = 0; c < 3; ++c)
            out.samples[o * 3 + c] = uint16_t(std::floor(sums[o * 3 + c] / counts[o] + 0.5));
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
    void copiesAreMeansOfTheirBlocks_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("threads");
        QTest::newRow("1 x 1") << 1 << 1 << 0;
        QTest::newRow("2 x 2") << 2 << 2 << 0;
        QTest::newRow("3 x 3: a 3 x 3 block") << 3 << 3 << 0;
        QTest::newRow("5 x 4: odd width") << 5 << 4 << 0;
        QTest::newRow("4 x 5: odd height") << 4 << 5 << 0;
        QTest::newRow("7 x 3") << 7 << 3 << 0;
        QTest::newRow("1 x 9: one column") << 1 << 9 << 0;
        QTest::newRow("9 x 1: one row") << 9 << 1 << 0;
        QTest::newRow("16 x 16") << 16 << 16 << 0;
        QTest::newRow("33 x 17") << 33 << 17 << 0;
        QTest::newRow("257 x 130, pool") << 257 << 130 << 0;
        QTest::newRow("257 x 130, one thread") << 257 << 130 << 1;
        QTest::newRow("1023 x 769, three threads") << 1023 << 769 << 3;
        QTest::newRow("600 x 401, pool") << 600 << 401 << 0;
    }

    void copiesAreMeansOfTheirBlocks()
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
                        if (row[x * 3 + c] != expected.at(x, y, c))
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
