#include "imaging/pyramid/AreaScale.h"

#include <QtTest>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Pixels of every kind: smooth colour, noise, transparent and half-transparent patches (whose colour
// must not leak), and opaque ones.
std::vector<quint32> testPixels(int w, int h, quint32 seed)
{
    std::vector<quint32> p(std::size_t(w) * std::size_t(h));
    quint32 state = seed;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            const quint32 noise = state >> 24;
            quint32 a = 255;
            if ((x / 7 + y / 5) % 4 == 0) a = 0;
            else if ((x / 3 + y / 11) % 3 == 0) a = noise;
            const quint32 r = (x * 255 / std::max(1, w - 1)) & 0xff, g = noise, b = (y * 37 + x) & 0xff;
            p[std::size_t(y) * std::size_t(w) + std::size_t(x)] = a << 24 | r << 16 | g << 8 | b;
        }
    return p;
}

// The definition, by a different road. In full-image coordinates target pixel (ox, oy) covers
// [ox W / tw, (ox + 1) W / tw) x [oy H / th, (oy + 1) H / th) of the W x H full image, and source pixel
// (x, y) the block [x b - offX, (x + 1) b - offX) x [...] cut to the image; each source pixel counts
// by the area of its part inside the cell, its colour by that area times its alpha. Areas are
// measured in units of 1 / (tw th) of a full pixel, so they are whole numbers and the sums exact.
quint32 referencePixel(const std::vector<quint32>& src, int w, int h, const AreaGeometry& g, int tw, int th, int ox,
                       int oy)
{
    const auto overlap = [](std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
        return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
    };
    const auto clampTo = [](std::int64_t v, std::int64_t full) { return std::clamp<std::int64_t>(v, 0, full); };
    std::int64_t sa = 0, sr = 0, sg = 0, sb = 0;
    for (int y = 0; y < h; ++y) {
        const std::int64_t y0 = clampTo(std::int64_t(y) * g.block - g.offsetY, g.fullHeight) * th;
        const std::int64_t y1 = clampTo(std::int64_t(y + 1) * g.block - g.offsetY, g.fullHeight) * th;
        const std::int64_t wy = overlap(std::int64_t(oy) * g.fullHeight, std::int64_t(oy + 1) * g.fullHeight, y0, y1);
        if (!wy) continue;
        for (int x = 0; x < w; ++x) {
            const std::int64_t x0 = clampTo(std::int64_t(x) * g.block - g.offsetX, g.fullWidth) * tw;
            const std::int64_t x1 = clampTo(std::int64_t(x + 1) * g.block - g.offsetX, g.fullWidth) * tw;
            const std::int64_t wx = overlap(std::int64_t(ox) * g.fullWidth, std::int64_t(ox + 1) * g.fullWidth, x0, x1);
            if (!wx) continue;
            const quint32 p = src[std::size_t(y) * std::size_t(w) + std::size_t(x)];
            const std::int64_t weight = wx * wy * std::int64_t(p >> 24);
            sa += weight;
            sr += weight * ((p >> 16) & 0xff);
            sg += weight * ((p >> 8) & 0xff);
            sb += weight * (p & 0xff);
        }
    }
    if (sa == 0) return 0;
    // Rounded to nearest, halves up: the area of a cell is W H units.
    const auto round = [](std::int64_t n, std::int64_t d) { return quint32((2 * n + d) / (2 * d)); };
    return round(sa, std::int64_t(g.fullWidth) * g.fullHeight) << 24 | round(sr, sa) << 16 | round(sg, sa) << 8 |
           round(sb, sa);
}

} // namespace

class TestAreaScale : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every target pixel against the definition: reductions by whole and fractional factors (cells
    // cut through pixels), odd sizes, one row or column, the same size, enlargement, a single pixel.
    void matchesTheDefinition_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("target");
        QTest::addColumn<int>("block");
        QTest::addColumn<QSize>("full");
        QTest::addColumn<QPoint>("offset");
        QTest::newRow("600 x 400 -> 200 x 133") << QSize(600, 400) << QSize(200, 133) << 1 << QSize() << QPoint();
        QTest::newRow("601 x 401 -> 200 x 133 (odd)") << QSize(601, 401) << QSize(200, 133) << 1 << QSize() << QPoint();
        QTest::newRow("750 x 500 -> 200 x 133") << QSize(750, 500) << QSize(200, 133) << 1 << QSize() << QPoint();
        QTest::newRow("by 8 exactly") << QSize(160, 96) << QSize(20, 12) << 1 << QSize() << QPoint();
        QTest::newRow("by 1.5") << QSize(93, 61) << QSize(62, 41) << 1 << QSize() << QPoint();
        QTest::newRow("portrait 333 x 1001 -> 40 x 120") << QSize(333, 1001) << QSize(40, 120) << 1 << QSize() << QPoint();
        QTest::newRow("one row") << QSize(1001, 1) << QSize(200, 1) << 1 << QSize() << QPoint();
        QTest::newRow("one column") << QSize(1, 997) << QSize(1, 120) << 1 << QSize() << QPoint();
        QTest::newRow("to one pixel") << QSize(37, 23) << QSize(1, 1) << 1 << QSize() << QPoint();
        QTest::newRow("same size") << QSize(31, 17) << QSize(31, 17) << 1 << QSize() << QPoint();
        QTest::newRow("enlarged 20 x 10 -> 200 x 100") << QSize(20, 10) << QSize(200, 100) << 1 << QSize() << QPoint();
        QTest::newRow("enlarged by 1.7") << QSize(13, 7) << QSize(22, 12) << 1 << QSize() << QPoint();
        QTest::newRow("one pixel to many") << QSize(1, 1) << QSize(5, 3) << 1 << QSize() << QPoint();
        QTest::newRow("wider, shorter") << QSize(50, 9) << QSize(20, 27) << 1 << QSize() << QPoint();
        // Reduced images: blocks of 2, 4 and 8, cut by the image's far or near edge.
        QTest::newRow("1/8 of 3201 x 2001, far edges cut") << QSize(401, 251) << QSize(200, 125) << 8 << QSize(3201, 2001)
                                                          << QPoint(0, 0);
        QTest::newRow("1/8 of 3201 x 2001, near edges cut") << QSize(401, 251) << QSize(200, 125) << 8
                                                           << QSize(3201, 2001) << QPoint(7, 7);
        QTest::newRow("1/4 of 1602 x 1199, mixed") << QSize(401, 300) << QSize(200, 150) << 4 << QSize(1602, 1199)
                                                  << QPoint(2, 0);
        QTest::newRow("1/2 of 801 x 599") << QSize(401, 300) << QSize(200, 150) << 2 << QSize(801, 599) << QPoint(0, 1);
        QTest::newRow("1/8, whole blocks") << QSize(100, 60) << QSize(37, 22) << 8 << QSize(800, 480) << QPoint(0, 0);
        QTest::newRow("1/8 of 9 x 9 to one pixel") << QSize(2, 2) << QSize(1, 1) << 8 << QSize(9, 9) << QPoint(7, 0);
    }
    void matchesTheDefinition()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, target);
        QFETCH(int, block);
        QFETCH(QSize, full);
        QFETCH(QPoint, offset);
        const int w = source.width(), h = source.height(), tw = target.width(), th = target.height();
        const AreaGeometry g = block > 1 ? AreaGeometry{block, full.width(), full.height(), offset.x(), offset.y()}
                                         : AreaGeometry{1, w, h, 0, 0};
        const std::vector<quint32> src = testPixels(w, h, quint32(w * 31 + h));
        // Rows padded, to see that the strides are used.
        const int targetStride = tw + 3;
        std::vector<quint32> out(std::size_t(targetStride) * std::size_t(th), 0xdeadbeefu);
        QVERIFY(scaleByArea([&](int y) { return src.data() + std::size_t(y) * std::size_t(w); }, w, h, g, out.data(), tw,
                            th, qptrdiff(targetStride) * 4));
        for (int oy = 0; oy < th; ++oy)
            for (int ox = 0; ox < tw; ++ox) {
                const quint32 got = out[std::size_t(oy) * std::size_t(targetStride) + std::size_t(ox)];
                const quint32 want = referencePixel(src, w, h, g, tw, th, ox, oy);
                if (got != want)
                    QFAIL(qPrintable(QStringLiteral("pixel (%1, %2): %3, expected %4")
                                         .arg(ox)
                                         .arg(oy)
                                         .arg(got, 8, 16, QLatin1Char('0'))
                                         .arg(want, 8, 16, QLatin1Char('0'))));
            }
        // The padding is untouched.
        for (int oy = 0; oy < th; ++oy)
            for (int ox = tw; ox < targetStride; ++ox)
                QCOMPARE(out[std::size_t(oy) * std::size_t(targetStride) + std::size_t(ox)], 0xdeadbeefu);
    }

    // Rows come once each, top first; a bottom-up buffer (negative stride) gives the same image.
    void rowsInOrderAndStrides()
    {
        const int w = 211, h = 157, tw = 40, th = 30;
        const std::vector<quint32> src = testPixels(w, h, 5);
        std::vector<int> asked;
        std::vector<quint32> viaRows(std::size_t(tw) * th), viaMemory(std::size_t(tw) * th),
            flipped(std::size_t(w) * h), viaFlipped(std::size_t(tw) * th);
        QVERIFY(scaleByArea(
            [&](int y) {
                asked.push_back(y);
                return src.data() + std::size_t(y) * std::size_t(w);
            },
            w, h, viaRows.data(), tw, th, qptrdiff(tw) * 4));
        std::vector<int> expected(static_cast<std::size_t>(h));
        for (int y = 0; y < h; ++y)
            expected[std::size_t(y)] = y;
        QCOMPARE(asked, expected);
        QVERIFY(scaleByArea(src.data(), w, h, qptrdiff(w) * 4, viaMemory.data(), tw, th, qptrdiff(tw) * 4));
        for (int y = 0; y < h; ++y)
            std::copy_n(src.data() + std::size_t(y) * w, w, flipped.data() + std::size_t(h - 1 - y) * w);
        QVERIFY(scaleByArea(flipped.data() + std::size_t(h - 1) * w, w, h, -qptrdiff(w) * 4, viaFlipped.data(), tw,
                            th, qptrdiff(tw) * 4));
        QVERIFY(viaRows == viaMemory);
        QVERIFY(viaFlipped == viaMemory);
    }

    // Large reductions of the extremes stay exact: all opaque white, all transparent, one opaque pixel.
    void extremes()
    {
        const int w = 4001, h = 3001, tw = 200, th = 150;
        std::vector<quint32> src(std::size_t(w) * h, 0xffffffffu), out(std::size_t(tw) * th);
        QVERIFY(scaleByArea(src.data(), w, h, qptrdiff(w) * 4, out.data(), tw, th, qptrdiff(tw) * 4));
        QVERIFY(std::all_of(out.begin(), out.end(), [](quint32 p) { return p == 0xffffffffu; }));
        std::fill(src.begin(), src.end(), 0x00ff00ffu);
        QVERIFY(scaleByArea(src.data(), w, h, qptrdiff(w) * 4, out.data(), tw, th, qptrdiff(tw) * 4));
        QVERIFY(std::all_of(out.begin(), out.end(), [](quint32 p) { return p == 0; }));
        // One opaque red pixel in a transparent image keeps its colour where it falls, alpha rounded to 0.
        src[std::size_t(1500) * w + 2000] = 0xffff0000u;
        QVERIFY(scaleByArea(src.data(), w, h, qptrdiff(w) * 4, out.data(), tw, th, qptrdiff(tw) * 4));
        QCOMPARE(out[std::size_t(74) * tw + 99], 0x00ff0000u);
    }

    void refusals()
    {
        // Geometries that do not describe the source: offsets out of range, a full size the blocks
        // do not cover or cover with a whole block to spare.
        std::vector<quint32> src(16, 0xffffffffu), dst(4);
        const auto rows = [&](int y) { return src.data() + 4 * y; };
        QVERIFY(scaleByArea(rows, 4, 4, AreaGeometry{8, 32, 25, 0, 7}, dst.data(), 2, 2, 8));
        for (const AreaGeometry& bad : {AreaGeometry{8, 32, 32, 8, 0}, AreaGeometry{8, 33, 32, 0, 0},
                                        AreaGeometry{8, 24, 32, 0, 0}, AreaGeometry{8, 32, 32, -1, 0},
                                        AreaGeometry{0, 4, 4, 0, 0}, AreaGeometry{8, 30, 32, 3, 0}})
            QVERIFY(!scaleByArea(rows, 4, 4, bad, dst.data(), 2, 2, 8));
        quint32 p = 0xffffffffu, out = 0;
        QVERIFY(!scaleByArea(&p, 0, 1, 4, &out, 1, 1, 4));
        QVERIFY(!scaleByArea(&p, 1, 1, 4, &out, 0, 1, 4));
        QVERIFY(!scaleByArea(&p, 1, 1, 4, nullptr, 1, 1, 4));
        QVERIFY(!scaleByArea(static_cast<const quint32*>(nullptr), 1, 1, 4, &out, 1, 1, 4));
        // A row source that gives up stops the scaling.
        std::vector<quint32> o(4);
        QVERIFY(!scaleByArea([](int y) -> const quint32* { return y < 3 ? nullptr : nullptr; }, 4, 4, o.data(), 2, 2, 8));
        QCOMPARE(out, 0u);
    }
};

QTEST_APPLESS_MAIN(TestAreaScale)
#include "tst_areascale.moc"
