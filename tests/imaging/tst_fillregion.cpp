/*
 * Checks the flood-fill code against slow references built here: colourDistance and the row
 * kernel's match bits against a 64-bit floor-arithmetic distance, fillThreshold's mapping of
 * tolerance, and computeFillRegion's hard and antialiased coverage against a plain breadth-first
 * search. Images come from seeded generators, so every run sees the same pixels. Coverage maps
 * hold 256 for inside pixels, 0 outside, and at most 150 for partly covered rim pixels, while an
 * empty layer gives 255 everywhere. Tests that switch the DistanceRow kernel width restore the
 * default kernels before returning or skipping. Two tests reuse one FillRegion record to catch
 * state left over from an earlier computation.
 */
#include "imaging/ImageSurface.h"
#include "imaging/fill/ColourDistance.h"
#include "imaging/fill/DistanceRow.h"
#include "imaging/fill/FillRegion.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

#include <cmath>
#include <deque>
#include <memory>
#include <vector>

namespace {

// The distance written out from its definition, in 64-bit floor arithmetic.
qint64 floorShift(qint64 v, int s)
{
    // Dividing in double and flooring rounds toward minus infinity, unlike integer division, which
    // truncates toward zero: -83 with s = 8 gives -1, not 0. Every value here is far below 2^53,
    // so the double holds it exactly.
    return qint64(std::floor(double(v) / double(qint64(1) << s)));
}

// Distance between two ARGB words. In full colour, luma keeps two extra bits (shift 6) and the two
// chroma terms are weighted twice; the sum is halved, six times the squared alpha difference is
// added, and the whole is divided by 16, each division floored. Luma only drops the chroma terms
// and uses luma at shift 8. Example: 0x00ff0000 against 0xffff0000 has equal colour and da = -255,
// so 6 * 65025 = 390150, and 390150 / 16 floors to 24384.
qint64 referenceDistance(quint32 p, quint32 r, bool lumaOnly)
{
    // Byte at the given shift: 24 alpha, 16 red, 8 green, 0 blue.
    auto ch = [](quint32 c, int shift) { return qint64((c >> shift) & 0xff); };
    // The weights 77 + 150 + 29 sum to 256, and 128 is added before the shift, so a grey keeps its
    // level at shift 8: grey 0x4d gives (77 * 256 + 128) >> 8 = 77.
    auto luma = [&](quint32 c, int s) { return floorShift(ch(c, 16) * 77 + ch(c, 8) * 150 + ch(c, 0) * 29 + 128, s); };
    // The chroma weights sum to zero (512 - 172 - 340 and 512 - 429 - 83), so any grey has u = v =
    // 0.
    auto u = [&](quint32 c) { return floorShift(ch(c, 0) * 512 - ch(c, 16) * 172 - ch(c, 8) * 340, 8); };
    auto v = [&](quint32 c) { return floorShift(ch(c, 16) * 512 - ch(c, 8) * 429 - ch(c, 0) * 83, 8); };
    const qint64 da = ch(p, 24) - ch(r, 24);
    if (lumaOnly) {
        const qint64 dy = luma(p, 8) - luma(r, 8);
        // Red 0xffff0000 has luma (255 * 77 + 128) >> 8 = 77, the same as grey 0x4d, so with equal
        // alpha this returns 0 for that pair.
        return floorShift(floorShift(dy * dy, 1) + 6 * da * da, 4);
    }
    // White against black: luma at shift 6 is 1022 and 2, chroma is 0, so dy = 1020, 1040400 / 2 =
    // 520200, and / 16 floors to 32512.
    const qint64 dy = luma(p, 6) - luma(r, 6), du = u(p) - u(r), dv = v(p) - v(r);
    return floorShift(floorShift(dy * dy + 2 * (du * du + dv * dv), 1) + 6 * da * da, 4);
}

// The slow region: a plain 4-neighbour breadth-first search (or every pixel for the global fill) with
// the reference distance. 256 inside, 0 outside.
std::vector<int> slowRegion(const ImageSurface& s, const QRect& work, QPoint seed, float t, bool contiguous,
                            bool lumaOnly)
{
    // Builds a row-major map of width w in work coordinates. The surface is read in its own
    // coordinates, so work pixels outside the sample read whatever ImageSurface::pixel returns
    // there.
    const int w = work.width(), h = work.height();
    std::vector<int> map(std::size_t(w) * std::size_t(h), 0);
    // The seed is in surface coordinates and must lie inside work for the map index below to be in
    // range.
    const quint32 ref = s.pixel(seed.x(), seed.y());
    // Tolerance squared times 65535, the same mapping thresholds() expects from fillThreshold for
    // tolerances from 0 to 1.
    const double threshold = double(t) * double(t) * 65535.0;
    auto inside = [&](int x, int y) { return double(referenceDistance(s.pixel(x, y), ref, lumaOnly)) <= threshold; };
    // In the global fill each work pixel is tested on its own, with no connectivity.
    if (!contiguous) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (inside(x + work.left(), y + work.top())) map[std::size_t(y * w + x)] = 256;
        return map;
    }
    std::deque<QPoint> queue;
    // A pixel's distance to itself is 0, so for any non-NaN tolerance the seed passes and starts
    // the region.
    if (!inside(seed.x(), seed.y())) return map;
    map[std::size_t((seed.y() - work.top()) * w + seed.x() - work.left())] = 256;
    queue.push_back(seed);
    while (!queue.empty()) {
        const QPoint p = queue.front();
        queue.pop_front();
        for (QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
            const QPoint n = p + d;
            // Neighbours off the work rectangle are skipped. Only the four edge neighbours are
            // tried, so regions that touch at a corner stay apart.
            if (!work.contains(n)) continue;
            int& m = map[std::size_t((n.y() - work.top()) * w + n.x() - work.left())];
            // A nonzero entry marks a pixel already queued, so each pixel enters the queue at most
            // once and the loop ends after at most w * h pops.
            if (m || !inside(n.x(), n.y())) continue;
            m = 256;
            queue.push_back(n);
        }
    }
    return map;
}

// Random pixels from a small palette (so regions have real extents), or a smooth photo-like ramp with
// noise; palette colours include transparent and half-transparent ones.
std::unique_ptr<ImageSurface> makeImage(const QRect& r, int kind, quint32 seed)
{
    // Fills a sample surface over r: kind 0 gives colour runs, kind 1 a noisy ramp, kind 2 long
    // runs with rare specks. The same seed always gives the same image.
    auto s = std::make_unique<ImageSurface>(r);
    QRandomGenerator rng(seed);
    const quint32 palette[] = {0xff204080u, 0xff204081u, 0xff80ff20u, 0x00000000u, 0x80ff0000u,
                               0xffffffffu, 0xff4d4d4du, 0xffff0000u};
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            quint32 c;
            if (kind == 2) {
                // Long runs of one colour broken by short specks, so runs cross many 64-pixel words.
                c = (x * 7 + y * 13 + int(seed)) % 97 < 3 ? palette[rng.bounded(8)] : (y % 9 == 4 ? 0xff4d4d4du : 0xff204080u);
            } else if (kind == 0) {
                // Runs of one colour, so regions are neither single pixels nor the whole image.
                c = rng.bounded(4) == 0 ? palette[rng.bounded(8)] : s->pixel(x - 1, y);
                // A zero copied at the left edge is replaced by a fresh palette draw, which may
                // itself be the transparent 0.
                if (x == r.left() && c == 0) c = palette[rng.bounded(8)];
            } else {
                // Noise runs from -4 to 4. Red grows 3 per column and green 2 per row, blue
                // follows a sine, each channel is clamped to 0..255, and alpha is opaque.
                const int n = int(rng.bounded(9)) - 4;
                const int rr = qBound(0, 40 + x * 3 + n, 255), gg = qBound(0, 90 + y * 2 - n, 255);
                const int bb = qBound(0, 128 + int(40 * std::sin(x * 0.2 + y * 0.1)), 255);
                c = qRgba(rr, gg, bb, 255);
            }
            s->setPixel(x, y, c);
        }
    }
    return s;
}

} // namespace

// Qt Test cases; each foo_data slot fills the rows that its foo slot then runs once each.
class TestFillRegion : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void distanceFacts_data();
    void distanceFacts();
    void distanceMatchesDefinition();
    void matchBitsMatchDefinition_data();
    void matchBitsMatchDefinition();
    void thresholds_data();
    void thresholds();
    void regionMatchesBreadthFirstSearch_data();
    void regionMatchesBreadthFirstSearch();
    void wideRegionMatchesBreadthFirstSearch_data();
    void wideRegionMatchesBreadthFirstSearch();
    void diagonalGapAndEmptySample();
    void reusedMapMatchesFresh();
    void antialiasedEdges();
};

// Each expected value is traced through referenceDistance. 24384 is floor(6 * 255² / 16) from
// alpha alone, and 32512 is floor(1020² / 2 / 16) for white against black.
void TestFillRegion::distanceFacts_data()
{
    QTest::addColumn<quint32>("pixel");
    QTest::addColumn<quint32>("reference");
    QTest::addColumn<bool>("lumaOnly");
    QTest::addColumn<int>("expected");
    QTest::newRow("transparent against opaque of one colour") << 0x00ff0000u << 0xffff0000u << false << 24384;
    QTest::newRow("same, luma only") << 0x00ff0000u << 0xffff0000u << true << 24384;
    QTest::newRow("white against black") << 0xffffffffu << 0xff000000u << false << 32512;
    QTest::newRow("equal colours") << 0xff123456u << 0xff123456u << false << 0;
    // Red and the grey of the same luma (77) are one colour to the luma-only distance.
    QTest::newRow("red and grey of equal luma, luma only") << 0xffff0000u << 0xff4d4d4du << true << 0;
    // One step of blue keeps luma at 514 but gives du = 2 and dv = -1 (the floor of -83 / 256). So
    // 2 * (4 + 1) = 10, halved to 5, and 5 / 16 floors to 0.
    QTest::newRow("one step of blue rounds to 0") << 0xff808081u << 0xff808080u << false << 0;
}

void TestFillRegion::distanceFacts()
{
    QFETCH(quint32, pixel);
    QFETCH(quint32, reference);
    QFETCH(bool, lumaOnly);
    QFETCH(int, expected);
    // The distance must be symmetric, so each row is checked with its arguments swapped.
    QCOMPARE(colourDistance(pixel, reference, lumaOnly), expected);
    QCOMPARE(colourDistance(reference, pixel, lumaOnly), expected);
    // For the red/grey row, also checks that the full-colour distance still tells the two apart.
    if (QByteArray(QTest::currentDataTag()).startsWith("red and grey"))
        QVERIFY(colourDistance(pixel, reference, false) > 1000);
}

void TestFillRegion::distanceMatchesDefinition()
{
    QRandomGenerator rng(2211);
    for (int i = 0; i < 20000; ++i) {
        // Every seventh pair differs from p in one random bit, which gives small distances that
        // random pairs rarely reach.
        const quint32 p = rng.generate(), r = i % 7 == 0 ? p ^ (1u << rng.bounded(32)) : rng.generate();
        for (bool luma : {false, true})
            QCOMPARE(qint64(colourDistance(p, r, luma)), referenceDistance(p, r, luma));
    }
    // The extremes stay within 28 bits.
    QVERIFY(colourDistance(0xff0000ffu, 0x00ffff00u) < (1 << 28));
}

// The row kernel's match bits (the 512- and 256-bit lanes and the portable loop) against the
// definition: random and extreme pixels and references, limits from nothing to everything, every
// count of pixels in a word (the tails past a multiple of eight and of sixteen included).
void TestFillRegion::matchBitsMatchDefinition_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("lumaOnly");
    QTest::newRow("portable") << 0 << false;
    QTest::newRow("portable, luma") << 0 << true;
    QTest::newRow("256-bit") << 256 << false;
    QTest::newRow("256-bit, luma") << 256 << true;
    QTest::newRow("512-bit") << 512 << false;
    QTest::newRow("512-bit, luma") << 512 << true;
}

void TestFillRegion::matchBitsMatchDefinition()
{
    QFETCH(int, width);
    QFETCH(bool, lumaOnly);
    // setVectorWidth reports whether the processor has a kernel of that width, and width 0 selects
    // the portable loop. The kernels are restored before skipping so that later tests run with the
    // default selection.
    if (!DistanceRow::setVectorWidth(width)) {
        DistanceRow::restoreVectorKernels();
        QSKIP("the processor has no kernel of this width");
    }
    QRandomGenerator rng(4711);
    const quint32 extremes[] = {0x00000000u, 0xffffffffu, 0xff000000u, 0x00ffffffu, 0xffff0000u,
                                0xff00ff00u, 0xff0000ffu, 0x80ff00ffu, 0x7f00ff00u, 0x01010101u};
    for (int round = 0; round < 3000; ++round) {
        quint32 px[64];
        for (quint32& p : px)
            p = rng.bounded(5) == 0 ? extremes[rng.bounded(10)] : rng.generate();
        // The reference cycles through an extreme, one of the row's own pixels (so at least one
        // distance is 0) and a random word.
        const quint32 ref = round % 3 == 0 ? extremes[round % 10] : (round % 3 == 1 ? px[rng.bounded(64)] : rng.generate());
        // Limits run from 0, where only exact matches pass, to 1 << 27 and 1000000000, which every
        // distance passes.
        const int limits[] = {0, 1, 7, 100, 4000, 65534, 65535, 1 << 27, 1000000000};
        const int limit = limits[round % 9];
        // n runs through 0 to 64 over the rounds, so every partial word is tried, and bits at and
        // above n must stay 0.
        const int n = round % 65;
        const ColourDistanceRef r(ref);
        std::uint64_t expected = 0;
        for (int i = 0; i < n; ++i)
            if (referenceDistance(px[i], ref, lumaOnly) <= limit) expected |= std::uint64_t(1) << i;
        const std::uint64_t got = DistanceRow::matchBits(px, n, r, limit, lumaOnly);
        if (got != expected)
            QFAIL(qPrintable(QStringLiteral("reference %1, limit %2, %3 pixels: %4, expected %5")
                                 .arg(ref, 8, 16, QLatin1Char('0'))
                                 .arg(limit)
                                 .arg(n)
                                 .arg(got, 16, 16, QLatin1Char('0'))
                                 .arg(expected, 16, 16, QLatin1Char('0'))));
    }
    // Restores the default kernels for the tests that follow.
    DistanceRow::restoreVectorKernels();
}

void TestFillRegion::thresholds_data()
{
    // Each expected value is tolerance² × 65535, with tolerance clamped to 0..1 first and NaN
    // taken as 0. So 0.5 gives 0.25 × 65535 = 16383.75, 3 gives 65535, and -0.5 gives 0.
    QTest::addColumn<float>("tolerance");
    QTest::addColumn<float>("threshold");
    QTest::newRow("0") << 0.0f << 0.0f;
    QTest::newRow("1") << 1.0f << 65535.0f;
    QTest::newRow("0.5") << 0.5f << 16383.75f;
    QTest::newRow("above 1") << 3.0f << 65535.0f;
    QTest::newRow("negative") << -0.5f << 0.0f;
    QTest::newRow("NaN") << std::nanf("") << 0.0f;
}

void TestFillRegion::thresholds()
{
    QFETCH(float, tolerance);
    QFETCH(float, threshold);
    QCOMPARE(fillThreshold(tolerance), threshold);
}

void TestFillRegion::regionMatchesBreadthFirstSearch_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<float>("tolerance");
    QTest::addColumn<bool>("contiguous");
    QTest::addColumn<bool>("lumaOnly");
    QTest::addColumn<QRect>("sampleRect");
    // Tolerances run from 0 (exact colour only) to 1, for both the run images and the ramp,
    // contiguous and global.
    const float tolerances[] = {0.0f, 0.05f, 0.3f, 0.62f, 1.0f};
    for (int kind : {0, 1})
        for (float t : tolerances)
            for (bool contiguous : {true, false}) {
                const QByteArray tag = QByteArray(kind ? "photo" : "random") + " t=" + QByteArray::number(t) +
                                       (contiguous ? " contiguous" : " global");
                // These rows use a sample the size of the work rectangle.
                QTest::newRow(tag.constData()) << kind << t << contiguous << false << QRect(0, 0, 61, 47);
            }
    QTest::newRow("luma only, contiguous") << 0 << 0.2f << true << true << QRect(0, 0, 61, 47);
    QTest::newRow("luma only, global") << 1 << 0.1f << false << true << QRect(0, 0, 61, 47);
    // A layer smaller than the canvas reads transparent around its content.
    QTest::newRow("small layer, contiguous") << 0 << 0.3f << true << false << QRect(10, 5, 30, 20);
    QTest::newRow("small layer, global") << 0 << 0.3f << false << false << QRect(10, 5, 30, 20);
}

void TestFillRegion::regionMatchesBreadthFirstSearch()
{
    QFETCH(int, kind);
    QFETCH(float, tolerance);
    QFETCH(bool, contiguous);
    QFETCH(bool, lumaOnly);
    QFETCH(QRect, sampleRect);
    // The work rectangle starts at the origin, so work and surface coordinates coincide and
    // region.at and the expected map share indices.
    const QRect work(0, 0, 61, 47);
    for (quint32 imageSeed = 1; imageSeed <= 4; ++imageSeed) {
        // The image seed includes kind, so the two kinds never share a seed.
        auto image = makeImage(sampleRect, kind, imageSeed * 31 + quint32(kind));
        QRandomGenerator rng(imageSeed);
        for (int s = 0; s < 6; ++s) {
            // Seeds can fall anywhere in work, including pixels outside a small sample.
            const QPoint seed(int(rng.bounded(work.width())), int(rng.bounded(work.height())));
            FillRegion region;
            region.tolerance = tolerance;
            region.contiguous = contiguous;
            region.lumaOnly = lumaOnly;
            // Without antialias the map holds only 0 and 256, which is what the slow search
            // produces.
            region.antialias = false;
            QVERIFY(computeFillRegion(region, image.get(), seed, work));
            const std::vector<int> expected = slowRegion(*image, work, seed, tolerance, contiguous, lumaOnly);
            // Bounding box of the expected inside pixels; the record's bounds must equal it
            // exactly.
            QRect box;
            for (int y = 0; y < work.height(); ++y)
                for (int x = 0; x < work.width(); ++x) {
                    const int want = expected[std::size_t(y * work.width() + x)];
                    if (region.at(x, y) != want)
                        QFAIL(qPrintable(QStringLiteral("pixel %1,%2 seed %3,%4: %5, expected %6")
                                             .arg(x).arg(y).arg(seed.x()).arg(seed.y()).arg(region.at(x, y)).arg(want)));
                    if (want) box |= QRect(x, y, 1, 1);
                }
            QCOMPARE(region.bounds, box);
            // The record keeps the seed's pixel as its reference colour.
            QCOMPARE(region.reference, image->pixel(seed.x(), seed.y()));
            // With soft edges: the same inside, and each outside pixel beside it (in the box grown by
            // one) partly covered by its distance past the threshold over its count of inside
            // neighbours, in single precision: (1 - clamp((d - T) / T / n, 0, 1)) * 150, truncated;
            // 0 at tolerance 0.
            FillRegion soft;
            soft.tolerance = tolerance;
            soft.contiguous = contiguous;
            soft.lumaOnly = lumaOnly;
            QVERIFY(computeFillRegion(soft, image.get(), seed, work));
            // Soft edges reach one pixel past the inside pixels, clipped to work; with no inside
            // pixel the bounds stay null.
            const QRect grown = box.isNull() ? QRect() : box.adjusted(-1, -1, 1, 1) & work;
            QCOMPARE(soft.bounds, grown);
            const float threshold = fillThreshold(tolerance);
            const quint32 ref = image->pixel(seed.x(), seed.y());
            auto in = [&](int x, int y) {
                return work.contains(x, y) && expected[std::size_t(y * work.width() + x)] == 256 ? 1 : 0;
            };
            for (int y = 0; y < work.height(); ++y)
                for (int x = 0; x < work.width(); ++x) {
                    int want = expected[std::size_t(y * work.width() + x)];
                    const int n = in(x - 1, y) + in(x + 1, y) + in(x, y - 1) + in(x, y + 1);
                    // Only outside pixels with an inside edge neighbour get partial cover, and
                    // tolerance 0 skips the division by a zero threshold. Example at tolerance
                    // 0.5: T = 16383.75, and a pixel at d = 1.5 T with two inside neighbours gets
                    // m = 0.5 / 2 = 0.25 and coverage int(0.75 × 150) = 112.
                    if (want == 0 && n > 0 && threshold > 0.0f) {
                        const float d = float(referenceDistance(image->pixel(x, y), ref, lumaOnly));
                        const float m = std::clamp((d - threshold) / threshold / float(n), 0.0f, 1.0f);
                        want = int((1.0f - m) * 150.0f);
                    }
                    if (soft.at(x, y) != want)
                        QFAIL(qPrintable(QStringLiteral("soft pixel %1,%2 seed %3,%4: %5, expected %6")
                                             .arg(x).arg(y).arg(seed.x()).arg(seed.y()).arg(soft.at(x, y)).arg(want)));
                }
        }
    }
}

// One record computed again and again (its map reused, only the last region's part cleared) gives
// what a fresh record gives: a random walk of seeds, tolerances, both kinds, rims on and off, work
// rectangles moved and of another shape with the same number of pixels, an empty sample between.
void TestFillRegion::reusedMapMatchesFresh()
{
    // Both images cover (-10,-5) to (189,144), which holds every work rectangle below.
    auto image = makeImage(QRect(-10, -5, 200, 150), 0, 77);
    auto ramp = makeImage(QRect(-10, -5, 200, 150), 1, 78);
    ImageSurface empty(QRect(0, 0, 0, 0));
    // 130 × 70, 70 × 130 and 91 × 100 all hold 9100 pixels, so the reused map can keep its size
    // while its shape and origin change.
    const QRect works[] = {QRect(0, 0, 130, 70), QRect(5, 3, 130, 70), QRect(0, 0, 70, 130), QRect(-10, -5, 91, 100),
                           QRect(20, 40, 130, 70)};
    QRandomGenerator rng(99);
    FillRegion reused;
    for (int step = 0; step < 150; ++step) {
        const QRect work = works[rng.bounded(5)];
        // Every 37th step (36, 73, 110, 147) uses the empty sample; the other steps pick the run
        // image or the ramp at random.
        const ImageSurface* sample = step % 37 == 36 ? &empty : (rng.bounded(2) ? image.get() : ramp.get());
        const QPoint seed = work.topLeft() + QPoint(int(rng.bounded(work.width())), int(rng.bounded(work.height())));
        const float tolerances[] = {0.0f, 0.02f, 0.1f, 0.3f, 0.7f, 1.0f};
        reused.tolerance = tolerances[rng.bounded(6)];
        reused.contiguous = rng.bounded(4) != 0;
        reused.antialias = rng.bounded(2) != 0;
        reused.lumaOnly = rng.bounded(5) == 0;
        FillRegion fresh;
        fresh.tolerance = reused.tolerance;
        fresh.contiguous = reused.contiguous;
        fresh.antialias = reused.antialias;
        fresh.lumaOnly = reused.lumaOnly;
        // The return values must match as well as the maps.
        QCOMPARE(computeFillRegion(reused, sample, seed, work), computeFillRegion(fresh, sample, seed, work));
        QCOMPARE(reused.bounds, fresh.bounds);
        // The whole fresh coverage buffer is compared with the reused one, so any pixel left from
        // an earlier step shows up.
        QVERIFY2(std::equal(fresh.coverage.get(), fresh.coverage.get() + fresh.coverageSize, reused.coverage.get()),
                 qPrintable(QStringLiteral("step %1").arg(step)));
    }
}

void TestFillRegion::wideRegionMatchesBreadthFirstSearch_data()
{
    // Widths around the 64-pixel words the scanline fill works in, work rectangles away from the
    // origin and samples smaller than the work rectangle.
    QTest::addColumn<int>("kind");
    QTest::addColumn<float>("tolerance");
    QTest::addColumn<QRect>("work");
    QTest::addColumn<QRect>("sampleRect");
    // 63, 64 and 65 straddle one word, 128 and 130 two words, and 257 four words and one pixel.
    for (int width : {63, 64, 65, 128, 130, 257})
        for (int kind : {0, 1, 2}) {
            const float t = kind == 1 ? 0.05f : 0.3f;
            const QByteArray tag = "width " + QByteArray::number(width) + " kind " + QByteArray::number(kind);
            QTest::newRow(tag.constData()) << kind << t << QRect(0, 0, width, 23) << QRect(0, 0, width, 23);
        }
    QTest::newRow("offset work") << 2 << 0.3f << QRect(-37, 11, 200, 30) << QRect(-37, 11, 200, 30);
    // The sample covers only part of a work rectangle that also reaches negative x.
    QTest::newRow("offset work, small sample") << 2 << 0.3f << QRect(-37, 11, 200, 30) << QRect(0, 15, 120, 20);
    QTest::newRow("photo, t=0.62") << 1 << 0.62f << QRect(3, 0, 190, 40) << QRect(3, 0, 190, 40);
}

void TestFillRegion::wideRegionMatchesBreadthFirstSearch()
{
    QFETCH(int, kind);
    QFETCH(float, tolerance);
    QFETCH(QRect, work);
    QFETCH(QRect, sampleRect);
    for (quint32 imageSeed = 1; imageSeed <= 3; ++imageSeed) {
        auto image = makeImage(sampleRect, kind, imageSeed * 7 + quint32(kind));
        QRandomGenerator rng(imageSeed + 100);
        for (int s = 0; s < 6; ++s) {
            // The first two seeds are the work rectangle's corners; the rest are random inside it.
            const QPoint seed = s == 0   ? work.topLeft()
                                : s == 1 ? work.bottomRight()
                                         : QPoint(work.left() + int(rng.bounded(work.width())),
                                                  work.top() + int(rng.bounded(work.height())));
            FillRegion region;
            region.tolerance = tolerance;
            // contiguous and lumaOnly keep their defaults. The slow search below runs as a
            // contiguous full-colour fill, so the test relies on those being the defaults.
            region.antialias = false;
            // Reused records keep their map and scratch: the second computation must not see the first.
            for (int again = 0; again < 2; ++again) {
                // The second pass reuses the same record with the seed at the work corner.
                QVERIFY(computeFillRegion(region, image.get(), again ? work.topLeft() : seed, work));
                const QPoint used = again ? work.topLeft() : seed;
                // The slow search works in work coordinates from the work's corner.
                std::vector<int> expected(std::size_t(work.width()) * std::size_t(work.height()), 0);
                {
                    // Copying the work area into a surface at the origin lets slowRegion index
                    // both surface and map from (0,0). Pixels outside the sample are copied as
                    // pixel returns them.
                    ImageSurface shifted(QRect(QPoint(0, 0), work.size()));
                    for (int y = 0; y < work.height(); ++y)
                        for (int x = 0; x < work.width(); ++x)
                            shifted.setPixel(x, y, image->pixel(x + work.left(), y + work.top()));
                    expected = slowRegion(shifted, shifted.rect(), used - work.topLeft(), tolerance, true, false);
                }
                // The scanline fill on its own, into a cleared map, sets the same pixels.
                std::vector<std::uint8_t> direct(expected.size(), 0);
                // scanlineFill runs alone into a zeroed map of the work's size. It returns its box
                // in surface coordinates, which must equal the record's bounds.
                const QRect directBox = scanlineFill(direct.data(), image.get(), work, used, image->pixel(used.x(), used.y()),
                                                     fillThreshold(tolerance), false);
                QRect box;
                for (int y = 0; y < work.height(); ++y)
                    for (int x = 0; x < work.width(); ++x) {
                        const std::size_t i = std::size_t(y) * std::size_t(work.width()) + std::size_t(x);
                        const int want = expected[i];
                        const int got = region.at(x + work.left(), y + work.top());
                        // The direct map marks inside pixels with FillRegion::Inside, which
                        // becomes 256 here so both maps compare with the same expected value.
                        const int directCoverage = direct[i] == FillRegion::Inside ? 256 : direct[i];
                        if (got != want || directCoverage != want)
                            QFAIL(qPrintable(QStringLiteral("pixel %1,%2 seed %3,%4: %5 (direct %6), expected %7")
                                                 .arg(x).arg(y).arg(used.x()).arg(used.y()).arg(got).arg(direct[i]).arg(want)));
                        if (want) box |= QRect(x, y, 1, 1);
                    }
                // The box was built in work coordinates, while the record's bounds are in surface
                // coordinates.
                QCOMPARE(region.bounds, box.translated(work.topLeft()));
                QCOMPARE(directBox, region.bounds);
            }
        }
    }
}

void TestFillRegion::diagonalGapAndEmptySample()
{
    // Two white squares touching only at a corner: the contiguous fill stays in one, the global one
    // takes both.
    ImageSurface s(10, 10);
    // A black background holds two 5×5 white squares, one from (0,0) to (4,4) and one from (5,5)
    // to (9,9).
    s.fill(0xff000000u);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            s.setPixel(x, y, 0xffffffffu);
            s.setPixel(x + 5, y + 5, 0xffffffffu);
        }
    for (bool contiguous : {true, false}) {
        FillRegion region;
        region.antialias = false;
        region.contiguous = contiguous;
        // The seed (1,1) lies in the upper square.
        QVERIFY(computeFillRegion(region, &s, QPoint(1, 1), s.rect()));
        QCOMPARE(region.at(4, 4), 256);
        // (5,5) touches (4,4) only diagonally, so only the global fill reaches it.
        QCOMPARE(region.at(5, 5), contiguous ? 0 : 256);
        QCOMPARE(region.at(5, 4), 0);
        QCOMPARE(region.bounds, contiguous ? QRect(0, 0, 5, 5) : QRect(0, 0, 10, 10));
    }
    // An empty layer covers the whole work rectangle at 255, antialiased or not.
    ImageSurface empty(QRect(0, 0, 0, 0));
    for (bool antialias : {true, false}) {
        FillRegion region;
        region.antialias = antialias;
        // The seed (3,3) lies outside the empty layer, yet the result still spans the whole 8×6
        // work rectangle.
        QVERIFY(computeFillRegion(region, &empty, QPoint(3, 3), QRect(0, 0, 8, 6)));
        QCOMPARE(region.bounds, QRect(0, 0, 8, 6));
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x)
                QCOMPARE(region.at(x, y), 255);
    }
    // A seed beside the work rectangle fills nothing.
    FillRegion outside;
    // (20,3) lies outside the 10×10 rectangle; the call still succeeds but marks nothing.
    QVERIFY(computeFillRegion(outside, &s, QPoint(20, 3), s.rect()));
    QVERIFY(outside.bounds.isNull());
}

void TestFillRegion::antialiasedEdges()
{
    // An L of one colour on a background of one other colour: the outside pixel in the L's inner
    // corner has two inside neighbours, the pixels along its straight edges one.
    ImageSurface s(20, 20);
    // The L covers columns 2 to 5 for rows 2 to 14, plus rows 11 to 14 for columns 2 to 14, on a
    // 0xff303030 background.
    s.fill(0xff303030u);
    for (int y = 2; y < 15; ++y)
        for (int x = 2; x < 15; ++x)
            if (x < 6 || y > 10) s.setPixel(x, y, 0xff707070u);
    // (6,10) has inside neighbours to its left (5,10) and below (6,11); (6,4) has one, on its left
    // at (5,4).
    const QPoint corner(6, 10), edge(6, 4);
    // The two colours are 2048 apart (luma 194 against 450 at shift 6, then 256² / 2 / 16), above
    // thresholds of about 1678 and 1894 for these tolerances. So the background stays outside and
    // only the rim is partial. By the formula in regionMatchesBreadthFirstSearch, tolerance 0.16
    // gives about 116 on a straight edge and 133 in the corner.
    for (float t : {0.16f, 0.17f}) {
        FillRegion region;
        region.tolerance = t;
        QVERIFY(computeFillRegion(region, &s, QPoint(3, 3), s.rect()));
        QVERIFY(colourDistance(0xff303030u, 0xff707070u) > fillThreshold(t));
        // The L spans (2,2) to (14,14), and the rim grows that by one on each side.
        QCOMPARE(region.bounds, QRect(QPoint(1, 1), QPoint(15, 15)));
        int partial = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                const int v = region.at(x, y);
                // Inside pixels are 256, and partial cover never exceeds 150.
                QVERIFY2(v == 256 || v <= 150, qPrintable(QStringLiteral("%1,%2: %3").arg(x).arg(y).arg(v)));
                if (v > 0 && v < 256) ++partial;
            }
        // The record keeps its default antialias setting here, and at least one rim pixel must
        // come out partial.
        QVERIFY(partial > 0);
        QVERIFY2(region.at(corner.x(), corner.y()) > region.at(edge.x(), edge.y()),
                 qPrintable(QStringLiteral("%1 %2").arg(region.at(corner.x(), corner.y())).arg(region.at(edge.x(), edge.y()))));
        // Diagonal neighbours only do not count.
        QCOMPARE(region.at(1, 1), 0);
    }
    // At tolerance 0 no pixel is partly covered.
    FillRegion exact;
    exact.tolerance = 0.0f;
    QVERIFY(computeFillRegion(exact, &s, QPoint(3, 3), s.rect()));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            QVERIFY(exact.at(x, y) == 0 || exact.at(x, y) == 256);
    // (2,2) is the L's outer corner and joins the seed's region.
    QCOMPARE(exact.at(2, 2), 256);
}

QTEST_GUILESS_MAIN(TestFillRegion)
#include "tst_fillregion.moc"
