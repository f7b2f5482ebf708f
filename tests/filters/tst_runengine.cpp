/*
 * Checks how filter work is cut into pieces and run: splitWork's tiles and strips, their alignment
 * to the step grid and their weights, then run and runTile over one or several passes, with and
 * without a FilterFuture. The helpers let the tests be written compactly: box builds rectangles
 * from inclusive corners, regionsOf reads piece rectangles back in order, and randomSurface with
 * samePixels compares the outputs of different ways of running the same filter. The test filters
 * record calls, prepared passes and counted rows. The gate filter's semaphores let a test hold
 * every item mid-run and read the future's progress. The worker pool gets at least four threads
 * for the whole case, and the count is restored after each test because one test drops it to a
 * single thread.
 */
#include "imaging/WorkerPool.h"
#include "filters/FilterFuture.h"
#include "filters/FilterProcess.h"

#include "support/TestFilters.h"

#include <QRandomGenerator>
#include <QTest>
#include <QThreadPool>

#include <memory>

class TestRunEngine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void tiles_data();
    void tiles();
    void stepAlignment();
    void stepCellsCovered_data();
    void stepCellsCovered();
    void weights();
    void pingPong_data();
    void pingPong();
    void emptyWorkRectangle();
    void progressFormula();
    void cancelStopsBackgroundRun();
    void previewRunIgnoresCancelled();
    void tiledMatchesUntiled_data();
    void tiledMatchesUntiled();
    void asyncMatchesSync();

private:
    // Thread count that cleanup restores after every test; tiledMatchesUntiled lowers it to one.
    int defaultThreads = 0;
};

namespace {
using Regions = QList<QRect>;

// Rectangles are kept in the order splitWork returned the items, so a comparison with an expected
// list also checks order, row by row for tiles.
Regions regionsOf(const std::vector<FilterProcess>& items)
{
    Regions r;
    for (const FilterProcess& item : items)
        r.append(item.region.rect);
    return r;
}

// The same seed gives the same pixels, so runs done in different ways can be fed identical input;
// every byte is random, alpha included.
std::unique_ptr<ImageSurface> randomSurface(const QRect& rect, quint32 seed)
{
    auto s = std::make_unique<ImageSurface>(rect);
    QRandomGenerator gen(seed);
    for (qsizetype i = 0; i < s->pixelCount(); ++i)
        s->bits()[i] = gen.generate();
    return s;
}

bool samePixels(const ImageSurface& a, const ImageSurface& b)
{
    // The rectangles are compared first, which also makes sure both surfaces hold the same pixel
    // count before std::equal walks b.
    return a.rect() == b.rect() && std::equal(a.constBits(), a.constBits() + a.pixelCount(), b.constBits());
}

QRect box(int x1, int y1, int x2, int y2)
{
    // Takes inclusive corners, unlike QRect's x, y, width, height form: box(10, 20, 1009, 619) is
    // 1000 x 600.
    return QRect(QPoint(x1, y1), QPoint(x2, y2));
}
} // namespace

void TestRunEngine::initTestCase()
{
    // At least four threads, so tiled runs are spread over several workers.
    defaultThreads = std::max(4, workerPool()->maxThreadCount());
    workerPool()->setMaxThreadCount(defaultThreads);
}

void TestRunEngine::cleanup()
{
    workerPool()->setMaxThreadCount(defaultThreads);
}

void TestRunEngine::tiles_data()
{
    QTest::addColumn<QRect>("work");
    QTest::addColumn<int>("mode");
    QTest::addColumn<Regions>("expected");
    // Tiles are 512 square from the work rectangle's corner: columns 10..521 are 512 wide, leaving
    // 488 (522..1009); rows 20..531, then 88 (532..619).
    QTest::newRow("tiles 1000 x 600") << box(10, 20, 1009, 619) << 0
                                      << Regions{box(10, 20, 521, 531), box(522, 20, 1009, 531),
                                                 box(10, 532, 521, 619), box(522, 532, 1009, 619)};
    // Mode 1 cuts 128-row strips: 300 rows give 128, 128 and 44, each strip keeping the full
    // width, negative x included.
    QTest::newRow("row strips over 300")
        << box(-5, 0, 99, 299) << 1
        << Regions{box(-5, 0, 99, 127), box(-5, 128, 99, 255), box(-5, 256, 99, 299)};
    QTest::newRow("column strips over 300")
        << box(0, -7, 299, 40) << 2
        << Regions{box(0, -7, 127, 40), box(128, -7, 255, 40), box(256, -7, 299, 40)};
    QTest::newRow("single tile") << box(0, 0, 511, 511) << 0 << Regions{box(0, 0, 511, 511)};
    // Modes 3 and -1 yield no pieces at all.
    QTest::newRow("mode 3: no items") << box(0, 0, 99, 99) << 3 << Regions{};
    QTest::newRow("mode -1: no items") << box(0, 0, 99, 99) << -1 << Regions{};
}

void TestRunEngine::tiles()
{
    QFETCH(QRect, work);
    QFETCH(int, mode);
    QFETCH(Regions, expected);
    TestOffsetFilter filter;
    // Splitting needs only the filter; the project and surfaces are null, and runMode 1 is passed
    // in the eighth argument to be copied into every item.
    const auto items = splitWork(nullptr, &filter, nullptr, nullptr, nullptr, StepRect(work, 1), mode, 1, 0);
    QCOMPARE(regionsOf(items), expected);
    for (const FilterProcess& item : items) {
        QCOMPARE(item.region.step, 1);
        QCOMPARE(item.rowsDone.load(), 0);
        QCOMPARE(item.rowsTotal.load(), 1);
        QCOMPARE(item.runMode, 1);
    }
}

void TestRunEngine::stepAlignment()
{
    TestOffsetFilter filter;
    auto items =
        splitWork(nullptr, &filter, nullptr, nullptr, nullptr, StepRect(box(1, 1, 10, 10), 2), 0, 0, 0);
    // Step 2 aligns inwards: the left edge 1 rounds up to 2 and the exclusive end 11 rounds down
    // to 10, so 1..10 becomes 2..9.
    QCOMPARE(regionsOf(items), Regions{box(2, 2, 9, 9)});
    QCOMPARE(items.front().region.step, 2);
    // Weight is the aligned piece's area over the unaligned work area: 8 x 8 / (10 x 10) = 0.64,
    // so the weights need not sum to 1 when alignment trims pixels.
    QCOMPARE(items.front().weight, 0.64f);

    // Negative coordinates round mathematically: [-7, 1) at step 4 becomes -4 .. -1.
    items = splitWork(nullptr, &filter, nullptr, nullptr, nullptr, StepRect(box(-7, -7, 0, 0), 4), 1, 0, 0);
    QCOMPARE(regionsOf(items), Regions{box(-4, -4, -1, -1)});
}

void TestRunEngine::stepCellsCovered_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("step");
    QTest::addColumn<QRect>("work");
    for (int mode = 0; mode < 3; ++mode) {
        QTest::addRow("mode %d, step 3 from the origin", mode) << mode << 3 << box(0, 0, 1299, 700);
        QTest::addRow("mode %d, step 2 off the grid", mode) << mode << 2 << box(5, 7, 1100, 900);
        QTest::addRow("mode %d, step 4 off the grid", mode) << mode << 4 << box(5, 3, 1302, 1030);
        QTest::addRow("mode %d, step 5, negative corner", mode) << mode << 5 << box(-133, -601, 700, 300);
        QTest::addRow("mode %d, step 200 past a strip", mode) << mode << 200 << box(17, 9, 1500, 1300);
    }
}

// Each step cell inside the work area (aligned inwards, as a single piece would be) lies in exactly one
// piece, and every piece is aligned to the grid: none is dropped between two pieces, none is done twice.
void TestRunEngine::stepCellsCovered()
{
    QFETCH(int, mode);
    QFETCH(int, step);
    QFETCH(QRect, work);
    TestOffsetFilter filter;
    const auto items = splitWork(nullptr, &filter, nullptr, nullptr, nullptr, StepRect(work, step), mode, 0, 0);
    // The reference grid is the whole work area aligned once; its width and height are multiples
    // of step, so columns and rows count cells exactly.
    const QRect all = StepRect::alignToStep(work, step);
    const int columns = (all.width()) / step, rows = all.height() / step;
    std::vector<int> seen(size_t(columns) * size_t(rows), 0);
    for (const FilterProcess& item : items) {
        const QRect r = item.region.rect;
        QCOMPARE(item.region.step, step);
        // An inverted rectangle holds no cell, so it is skipped rather than checked for alignment.
        if (r.right() < r.left() || r.bottom() < r.top()) continue;
        QCOMPARE(StepRect::alignToStep(r, step), r);
        QVERIFY(all.contains(r));
        // For example, at step 3 from the origin the cell at x 6, y 3 is column 2 of row 1, so it
        // has index columns + 2.
        for (int y = r.top(); y <= r.bottom(); y += step)
            for (int x = r.left(); x <= r.right(); x += step)
                ++seen[size_t((y - all.top()) / step) * size_t(columns) + size_t((x - all.left()) / step)];
    }
    // A count of 0 means a cell was dropped between pieces; 2 or more means it was done twice.
    for (size_t i = 0; i < seen.size(); ++i)
        if (seen[i] != 1)
            QFAIL(qPrintable(QStringLiteral("cell %1, %2 is in %3 pieces")
                                 .arg(all.left() + int(i % size_t(columns)) * step)
                                 .arg(all.top() + int(i / size_t(columns)) * step)
                                 .arg(seen[i])));
}

void TestRunEngine::weights()
{
    TestOffsetFilter filter;
    ImageSurface input(box(3, 4, 50, 60));
    // The same surface is passed as both inputs, and no project is given.
    const auto items =
        splitWork(nullptr, &filter, &input, &input, nullptr, StepRect(box(10, 20, 1009, 619), 1), 0, 1, 0);
    float sum = 0.0f;
    for (const FilterProcess& item : items) {
        sum += item.weight;
        // Without a project the canvas bounds are the pass input's rectangle.
        QCOMPARE(item.canvasBounds, input.rect());
    }
    // The first tile is 512 x 512 of a 1000 x 600 work area: 262144 / 600000, about 0.437.
    QCOMPARE(items[0].weight, float(512.0 * 512.0 / 600000.0));
    // At step 1 nothing is trimmed, so the weights sum to 1 up to float rounding.
    QVERIFY(qAbs(sum - 1.0f) < 1e-5f);
}

void TestRunEngine::pingPong_data()
{
    QTest::addColumn<int>("passes");
    QTest::newRow("1 pass") << 1;
    QTest::newRow("2 passes") << 2;
    QTest::newRow("3 passes") << 3;
}

void TestRunEngine::pingPong()
{
    QFETCH(int, passes);
    const QRect rect = box(0, 0, 599, 299);
    auto src = randomSurface(rect, 7);
    ImageSurface dst(rect), scratch(rect);
    dst.fill(0x11111111u);
    scratch.fill(0x22222222u);
    TestOffsetFilter filter;
    filter.passes = passes;
    filter.setOffset(3);
    // Run mode 0 without a future has done every pass when run returns, so the recorded calls are
    // read straight away.
    filter.run(nullptr, &dst, &scratch, src.get(), StepRect(rect, 1), 0, nullptr);

    // src -> dst; src -> scratch -> dst; src -> dst -> scratch -> dst.
    QList<const ImageSurface*> expectedOut;
    // Outputs alternate so that the last pass lands in dst: an even distance from the last pass
    // writes dst and an odd one writes scratch, giving dst, scratch, dst for 3 passes.
    for (int k = 0; k < passes; ++k)
        expectedOut.append((passes - 1 - k) % 2 == 0 ? &dst : &scratch);
    for (const TestOffsetFilter::Call& call : filter.calls()) {
        QCOMPARE(call.output, expectedOut.at(call.pass));
        // Pass 0 reads src, and each later pass reads the previous pass's output.
        QCOMPARE(call.input, call.pass == 0 ? src.get() : expectedOut.at(call.pass - 1));
    }
    QCOMPARE(filter.preparedPasses, (passes == 1   ? std::vector<int>{0}
                                     : passes == 2 ? std::vector<int>{0, 1}
                                                   : std::vector<int>{0, 1, 2}));
    // With one pass scratch is never written and keeps its fill.
    if (passes == 1) QCOMPARE(scratch.constBits()[0], 0x22222222u);

    // Each pass adds offset + pass to every colour channel of its input.
    unsigned int add = 0;
    // With offset 3 the total is 3, 3 + 4 = 7 or 3 + 4 + 5 = 12.
    for (int k = 0; k < passes; ++k)
        add += 3 + k;
    for (int i : {0, 12345, int(src->pixelCount() - 1)}) {
        const unsigned int p = src->constBits()[i], q = dst.constBits()[i];
        // Alpha is left as it is, and each of the three lower bytes wraps modulo 256.
        QCOMPARE(q >> 24, p >> 24);
        for (int shift = 0; shift < 24; shift += 8)
            QCOMPARE((q >> shift) & 0xff, (((p >> shift) & 0xff) + add) & 0xff);
    }
}

void TestRunEngine::emptyWorkRectangle()
{
    const QRect rect = box(0, 0, 9, 9);
    ImageSurface src(rect), dst(rect), scratch(rect);
    TestOffsetFilter filter;
    filter.passes = 2;
    FilterFuture future;
    // box(5, 5, 4, 4) has zero width and height.
    filter.run(nullptr, &dst, &scratch, &src, StepRect(box(5, 5, 4, 4), 1), 1, &future);
    // The future still holds one empty item list for each pass and every pass is prepared, but no
    // tile runs; completion may be signalled from the pool, hence QTRY.
    QCOMPARE(future.passCount(), 2);
    QVERIFY(future.passes()[0].empty() && future.passes()[1].empty());
    QTRY_VERIFY(future.isComplete());
    QCOMPARE(future.progress(), 1.0f);
    QCOMPARE(filter.preparedPasses, (std::vector<int>{0, 1}));
    QVERIFY(filter.calls().empty());
}

void TestRunEngine::progressFormula()
{
    // Two passes of two 128-row strips each (weight 0.5); every item counts 4 rows and waits at a
    // gate after 2.
    const QRect rect = box(0, 0, 9, 255);
    ImageSurface src(rect), dst(rect), scratch(rect);
    TestGateFilter filter;
    filter.passes = 2;
    filter.rows = 4;
    filter.rowsBeforeGate = 2;
    FilterFuture future;
    QCOMPARE(future.progress(), 0.0f);

    // Row strips over 256 rows give two items per pass.
    filter.run(nullptr, &dst, &scratch, &src, StepRect(rect, 1), 1, &future);
    QCOMPARE(future.passes()[0].size(), size_t(2));
    // Blocks until both items of pass 0 have counted 2 of their 4 rows and are waiting at the
    // gate.
    filter.arrived.acquire(2);
    QCOMPARE(future.currentPass(), 0);
    QVERIFY(future.isRunning());
    QVERIFY(!future.isComplete());
    // Progress is (finished passes + sum of weight x rowsDone / rowsTotal) / passes: (0 + 0.5 x
    // 2/4 + 0.5 x 2/4) / 2 = 0.25.
    QCOMPARE(future.progress(), (0.0f + 0.5f * 0.5f + 0.5f * 0.5f) / 2.0f);

    filter.gate.release(2);
    // Opening the gate lets pass 0 finish; the two items of the second pass then arrive at the
    // gate.
    QTRY_VERIFY_WITH_TIMEOUT(filter.arrived.available() == 2, 60000);
    filter.arrived.acquire(2);
    QCOMPARE(future.currentPass(), 1);
    // One finished pass plus the same half-way sum: (1 + 0.25 + 0.25) / 2 = 0.75.
    QCOMPARE(future.progress(), (1.0f + 0.5f) / 2.0f);

    filter.gate.release(2);
    QTRY_VERIFY_WITH_TIMEOUT(future.isComplete(), 60000);
    QCOMPARE(future.progress(), 1.0f);
    QVERIFY(!future.isRunning());
    QVERIFY(!future.isStopped());
}

void TestRunEngine::cancelStopsBackgroundRun()
{
    // Items that would count rows for ever; only the stop flags end them.
    const QRect rect = box(0, 0, 9, 299);
    ImageSurface src(rect), dst(rect), scratch(rect);
    TestGateFilter filter;
    filter.passes = 2;
    filter.rowsBeforeGate = 1;
    FilterFuture future;
    // 300 rows give three strips of 128, 128 and 44 rows.
    filter.run(nullptr, &dst, &scratch, &src, StepRect(rect, 1), 1, &future);
    const int items = int(future.passes()[0].size());
    QCOMPARE(items, 3);
    // Waits until every item is held at the gate after one row.
    filter.arrived.acquire(items);

    // Both the filter's cancelled flag and the future's cancel are set before the gate opens, so
    // no item goes back to counting rows.
    filter.cancelled = true;
    future.cancel();
    filter.gate.release(items);
    future.waitForFinished();

    // Every item returned; none is left running.
    QCOMPARE(filter.itemsReturned.load(), items);
    QVERIFY(future.isComplete());
    QVERIFY(future.isStopped());
    QVERIFY(!future.isRunning());
    // Pass 0 stopped early and pass 1 never ran, so progress stays below half.
    QVERIFY(future.progress() < 0.5f);
    // Let a late finished() arrive: the second pass never starts.
    QTRY_COMPARE(future.currentPass(), 1);
    // Only pass 0 was ever prepared.
    QCOMPARE(filter.prepared.load(), 1);
    QVERIFY(future.isComplete());
}

void TestRunEngine::previewRunIgnoresCancelled()
{
    // Run mode 0 is not stopped by cancelled, only by aborted.
    const QRect rect = box(0, 0, 9, 9);
    ImageSurface src(rect), dst(rect), scratch(rect);
    TestGateFilter filter;
    filter.passes = 1;
    filter.rows = 50;
    filter.cancelled = true;
    filter.run(nullptr, &dst, &scratch, &src, StepRect(rect, 1), 0, nullptr);
    // The seventh argument is the run mode: 0 here and 1 for the background item below.
    FilterProcess item(nullptr, &filter, &src, &src, &dst, StepRect(rect, 1), 0, 0, rect);
    filter.runTile(&dst, &src, &item);
    // All 50 rows are counted although cancelled is set.
    QCOMPARE(item.rowsDone.load(), 50);

    FilterProcess background(nullptr, &filter, &src, &src, &dst, StepRect(rect, 1), 1, 0, rect);
    filter.runTile(&dst, &src, &background);
    // In background mode the item stops after its first row once cancelled is set.
    QCOMPARE(background.rowsDone.load(), 1);

    filter.cancelled = false;
    filter.aborted = true;
    filter.runTile(&dst, &src, &item);
    // aborted stops run mode 0 too; rowsDone restarts with each call, giving 1 rather than 51.
    QCOMPARE(item.rowsDone.load(), 1);
}

void TestRunEngine::tiledMatchesUntiled_data()
{
    QTest::addColumn<int>("split");
    QTest::addColumn<int>("step");
    for (int split : {0, 1, 2})
        for (int step : {1, 2, 4})
            QTest::addRow("split %d step %d", split, step) << split << step;
}

void TestRunEngine::tiledMatchesUntiled()
{
    QFETCH(int, split);
    QFETCH(int, step);
    // A surface inside the canvas on two sides, so both edge rules of samplePixel are read.
    const QRect rect = box(5, 0, 1204, 700);
    auto src = randomSurface(rect, 1234);
    // Pixels sampled outside the surface read this colour.
    src->setOutsideColour(0x80402010u);
    // Tiles and strips cover the same pixels as the whole rectangle when the work rectangle starts on
    // the step grid and the step divides 128 (a cell across a tile border belongs to neither tile).
    const QRect work = box(-4, 0, 1200, 705);

    TestBoxFilter filter;
    filter.split = split;
    ImageSurface untiled(rect), threaded(rect), single(rect), scratch(rect);
    for (ImageSurface* s : {&untiled, &threaded, &single})
        s->fill(0);

    // The reference is one item over the whole aligned work area, with the unaligned work
    // rectangle as its canvas bounds.
    FilterProcess whole(nullptr, &filter, src.get(), src.get(), &untiled,
                        StepRect(StepRect::alignToStep(work, step), step), 1, 0, work);
    filter.runTile(&untiled, src.get(), &whole);
    QCOMPARE(whole.rowsDone.load(), whole.rowsTotal.load());

    // Runs first on the default pool of at least four threads, then on a single thread; cleanup
    // restores the count.
    filter.run(nullptr, &threaded, &scratch, src.get(), StepRect(work, step), 1, nullptr);
    workerPool()->setMaxThreadCount(1);
    filter.run(nullptr, &single, &scratch, src.get(), StepRect(work, step), 1, nullptr);

    QVERIFY(samePixels(untiled, threaded));
    QVERIFY(samePixels(untiled, single));
}

void TestRunEngine::asyncMatchesSync()
{
    const QRect rect = box(0, 0, 1299, 777);
    auto src = randomSurface(rect, 99);
    TestOffsetFilter filter;
    filter.passes = 3;
    filter.split = 1;
    ImageSurface syncDst(rect), asyncDst(rect), scratch(rect);
    // The synchronous reference, run without a future.
    filter.run(nullptr, &syncDst, &scratch, src.get(), StepRect(rect, 1), 1, nullptr);

    FilterFuture future;
    filter.run(nullptr, &asyncDst, &scratch, src.get(), StepRect(rect, 1), 1, &future);
    // Chains the remaining passes itself, without the event loop.
    future.waitForFinished();
    QVERIFY(future.isComplete());
    // currentPass counts finished passes, so it reads 3 after the last one.
    QCOMPARE(future.currentPass(), 3);
    QVERIFY(samePixels(syncDst, asyncDst));
    // A late finished() of the last pass changes nothing.
    QTest::qWait(1);
    QCOMPARE(future.currentPass(), 3);
}

QTEST_GUILESS_MAIN(TestRunEngine)
#include "tst_runengine.moc"
