// The median's whole-window networks (columns sorted once, their merge pruned to the rank) against
// sorted windows: every window size they serve, every step, ranks from the lowest to the highest,
// images with many equal values, regions reaching the surface's edges, and the sliding histograms
// (the path the networks replace) on the same rows.

#include "filters/FilterRegistry.h"
#include "filters/blurs/HistogramFilter.h"
#include "filters/blurs/MedianRows.h"
#include "support/FilterTestImages.h"

#include <QTest>

#include <algorithm>
#include <vector>

using namespace FilterTest;

namespace {

// Each channel's value of rank C = trunc(n x percentile) (1-based; 0 when C < 1) over the window's
// samples inside the surface, by sorting them.
quint32 sortedWindow(const ImageSurface* src, int x, int y, int r, int s, float percentile)
{
    // span rounds the window of 2r + 1 pixels to whole steps: it holds (2r)/s + 1 samples spaced s
    // apart from x - r. For r = 3 and s = 2 that is 6/2 + 1 = 4 samples and a span of 8, at x-3,
    // x-1, x+1 and x+3.
    const int span = s * ((2 * r) / s + 1);
    std::vector<int> ch[4];
    for (int wy = y - r; wy < y - r + span; wy += s)
        for (int wx = x - r; wx < x - r + span; wx += s) {
            // Samples outside the surface are dropped, so windows at the edges hold fewer samples
            // and n shrinks with them.
            if (!src->rect().contains(wx, wy)) continue;
            const quint32 p = src->pixel(wx, wy);
            for (int c = 0; c < 4; ++c) ch[c].push_back(int((p >> (8 * c)) & 0xff));
        }
    const int n = int(ch[0].size());
    // The percentile is clamped to [0.01, 1] before scaling. For n = 49 and 0.5, C = int(24.5) =
    // 24, so the 24th smallest value is taken. A small n with a low percentile gives C = 0, and
    // then the whole pixel is 0.
    const int C = int(float(n) * std::clamp(percentile, 0.01f, 1.0f));
    if (C < 1) return 0;
    quint32 out = 0;
    for (int c = 0; c < 4; ++c) {
        std::sort(ch[c].begin(), ch[c].end());
        // Each channel is sorted on its own, so the result may combine channels from different
        // samples.
        out |= quint32(ch[c][size_t(C - 1)]) << (8 * c);
    }
    return out;
}

// Channels drawn from a few values, so windows hold many equal ones.
SurfacePtr fewValues(const QRect& rect, quint32 seed)
{
    auto s = std::make_unique<ImageSurface>(rect);
    // The seed is mixed with a fixed multiplier, so nearby seeds start from different states.
    quint32 state = seed * 2654435761u + 7;
    const quint32 levels[4] = {0, 1, 128, 255};
    for (qsizetype i = 0; i < s->pixelCount(); ++i) {
        const quint32 v = nextRandom(state);
        // Each 2-bit field of the random value picks one of four levels for one channel, so
        // windows are full of ties, including the extremes 0 and 255.
        s->bits()[i] = levels[v & 3] | levels[(v >> 2) & 3] << 8 | levels[(v >> 4) & 3] << 16 | levels[(v >> 6) & 3] << 24;
    }
    return s;
}

} // namespace

class TestMedianWindows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { registerFilters(); }

    // The network of every side and rank sorts: columns first, then the pruned merge, on integers.
    void networksRankEveryWindow()
    {
        quint32 state = 99;
        // Every side up to the largest the networks serve, and every rank from 1 to side * side.
        for (int side = 1; side <= MedianNetwork::maxNetworkSide; ++side)
            for (int rank = 1; rank <= side * side; ++rank) {
                const MedianNetwork net = MedianNetwork::build(side, rank);
                for (int trial = 0; trial < 40; ++trial) {
                    std::vector<int> w(size_t(side * side));
                    // The first 20 trials draw from 4 values to force ties; the rest draw from
                    // 1000 values, which are mostly distinct.
                    for (int& v : w) v = int(nextRandom(state) % (trial < 20 ? 4u : 1000u));
                    std::vector<int> want = w;
                    // nth_element on a copy gives the reference: the value of the given rank in
                    // the window.
                    std::nth_element(want.begin(), want.begin() + rank - 1, want.end());
                    // Stage one applies the column exchanges to each block of side consecutive
                    // wires, starting at c * side.
                    for (int c = 0; c < side; ++c)
                        for (const MedianNetwork::Exchange e : net.column) {
                            int& a = w[size_t(c * side + e.low)];
                            int& b = w[size_t(c * side + e.high)];
                            if (a > b) std::swap(a, b);
                        }
                    // Wires the merge does not read hold nothing of use.
                    for (int i = 0; i < side * side; ++i)
                        if (std::find(net.inputs.begin(), net.inputs.end(), quint8(i)) == net.inputs.end()) w[size_t(i)] = -1;
                    for (const MedianNetwork::Exchange e : net.merge) {
                        int& a = w[e.low];
                        int& b = w[e.high];
                        if (a > b) std::swap(a, b);
                    }
                    // Only net.output is checked, because the pruned merge does not have to order
                    // the other wires.
                    if (w[size_t(net.output)] != want[size_t(rank - 1)])
                        QFAIL(qPrintable(QStringLiteral("side %1 rank %2: %3 vs %4")
                                             .arg(side).arg(rank).arg(w[size_t(net.output)]).arg(want[size_t(rank - 1)])));
                }
            }
    }

    void medianMatchesSortedWindow_data()
    {
        QTest::addColumn<int>("radius");
        QTest::addColumn<int>("step");
        QTest::addColumn<float>("percentile");
        QTest::addColumn<bool>("ties");
        QTest::addColumn<QRect>("surface");
        QTest::addColumn<QRect>("region");
        // Wide enough for several vectors of sixteen samples and a ragged tail at every step.
        const QRect surface(-5, 3, 83, 29), inside(4, 9, 61, 17);
        for (int r = 1; r <= 7; ++r)
            for (int s : {1, 2, 3, 4})
                for (float p : {0.01f, 0.2f, 0.5f, 0.93f, 1.0f})
                    QTest::addRow("r%d s%d p%.2f", r, s, double(p)) << r << s << p << false << surface << inside;
        for (int r : {2, 4, 6})
            for (int s : {1, 2})
                QTest::addRow("r%d s%d, whole surface", r, s) << r << s << 0.5f << false << surface << surface;
        for (int r : {2, 3, 5})
            for (int s : {1, 2})
                QTest::addRow("r%d s%d, few values", r, s) << r << s << 0.5f << true << surface << inside;
        QTest::newRow("r4 s2, few values, 70 %") << 4 << 2 << 0.7f << true << surface << surface;
        QTest::newRow("r4 s2, region on the right edge") << 4 << 2 << 0.5f << false << surface << QRect(40, 3, 38, 29);
        QTest::newRow("r4 s2, region on the left edge") << 4 << 2 << 0.5f << false << surface << QRect(-5, 3, 20, 12);
        // 13 pixels is narrower than one vector of sixteen samples, so no full vector fits.
        QTest::newRow("r3 s1, narrower than a vector") << 3 << 1 << 0.5f << false << QRect(0, 0, 13, 11) << QRect(0, 0, 13, 11);
        // A 7 x 7 surface with r = 3 makes the centre pixel's window exactly the whole surface.
        QTest::newRow("r3 s1, one whole window") << 3 << 1 << 0.5f << false << QRect(0, 0, 7, 7) << QRect(0, 0, 7, 7);
        // At step 2 the region's 33 pixels give 17 samples, one more than a vector.
        QTest::newRow("r6 s2, 17 samples wide") << 6 << 2 << 0.5f << false << QRect(0, 0, 46, 20) << QRect(6, 6, 33, 8);
    }
    void medianMatchesSortedWindow()
    {
        QFETCH(int, radius);
        QFETCH(int, step);
        QFETCH(float, percentile);
        QFETCH(bool, ties);
        QFETCH(QRect, surface);
        QFETCH(QRect, region);
        // The seed depends on the row's parameters, so rows see different images, yet each row is
        // reproducible.
        const quint32 seed = quint32(radius * 13 + step * 5) + quint32(percentile * 100);
        auto src = ties ? fewValues(surface, seed) : randomSurface(surface, seed, 1);
        const StepRect work(region, step);
        const QRect al = work.alignToStep();
        for (bool networks : {true, false}) {
            ImageSurface dst(src->rect());
            // The marker fill makes it unlikely that a sampled pixel the kernel failed to write
            // could match the reference.
            dst.fill(0x12345678u);
            // The same kernel runs once on the networks and once on the sliding histograms, and
            // both must match the sorted reference.
            medianKernel(&dst, src.get(), work, HistogramFilter::Params{radius, percentile}, nullptr, networks);
            for (int y = al.top(); y <= al.bottom(); y += step)
                for (int x = al.left(); x <= al.right(); x += step) {
                    // When the radius is below the step, the kernel is expected to copy the source
                    // pixel instead of ranking a window.
                    const quint32 want = radius < step ? src->pixel(x, y) : sortedWindow(src.get(), x, y, radius, step, percentile);
                    if (dst.pixel(x, y) != want)
                        QFAIL(qPrintable(QStringLiteral("%1 (%2, %3): %4 vs %5")
                                             .arg(networks ? "networks" : "histograms")
                                             .arg(x).arg(y).arg(dst.pixel(x, y), 8, 16).arg(want, 8, 16)));
                }
        }
    }

    // Tiles on the pool give the one-item result.
    void threadsAgree_data()
    {
        QTest::addColumn<int>("radius");
        QTest::addColumn<int>("step");
        QTest::newRow("r4 s2") << 4 << 2;
        QTest::newRow("r3 s1") << 3 << 1;
        // The row name marks this radius as one served by the histograms rather than the networks.
        QTest::newRow("r12 s2 (histograms)") << 12 << 2;
    }
    void threadsAgree()
    {
        QFETCH(int, radius);
        QFETCH(int, step);
        auto src = randomSurface(QRect(0, 0, 301, 203), 5, 1);
        HistogramFilter f;
        f.setRadius(radius);
        const StepRect work(src->rect(), step);
        ImageSurface one(src->rect()), many(src->rect());
        // runOneItem covers the whole surface with one work item, while runEngine spreads the work
        // over the pool, and the two results must agree exactly.
        runOneItem(&f, &one, src.get(), work, 0, src->rect());
        runEngine(&f, &many, src.get(), work, 0, 4);
        QString where;
        QVERIFY2(sameRegion(&one, &many, work, 0, &where), qPrintable(where));
    }
};

QTEST_MAIN(TestMedianWindows)
#include "tst_medianwindows.moc"
