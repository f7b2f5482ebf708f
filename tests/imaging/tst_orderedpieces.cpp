// Pieces made on the pool and taken in order: every piece is made once and taken once, in order, after
// it was made; no more than `ahead` pieces are made past the last taken; a take that refuses stops the
// run with nothing of it still running when the call returns; a pool whose every thread is busy does
// not hold the run up (the caller makes the pieces itself); a failed allocation in a piece made on a
// pool thread or on the calling thread, or in a take, stops the run and reaches the caller as
// std::bad_alloc only once nothing of the run is running.
#include "imaging/WorkerPool.h"
#include "imaging/blocks/OrderedPieces.h"

#include <QSemaphore>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

class TestOrderedPieces : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void piecesTakenInOrder_data();
    void piecesTakenInOrder();
    void refusedTakeStopsTheRun_data();
    void refusedTakeStopsTheRun();
    void busyPoolDoesNotHoldTheRunUp();
    void failedAllocationStopsTheRun_data();
    void failedAllocationStopsTheRun();
};

void TestOrderedPieces::piecesTakenInOrder_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("ahead");
    QTest::addColumn<int>("threads");
    QTest::newRow("one piece") << 1 << 4 << 0;
    QTest::newRow("many pieces, all threads") << 300 << 32 << 0;
    QTest::newRow("one ahead") << 50 << 1 << 0;
    QTest::newRow("two threads") << 80 << 8 << 2;
    QTest::newRow("the caller alone") << 40 << 8 << 1;
}

void TestOrderedPieces::piecesTakenInOrder()
{
    QFETCH(int, count);
    QFETCH(int, ahead);
    QFETCH(int, threads);
    std::vector<std::atomic<int>> made(static_cast<size_t>(count));
    std::vector<int> value(size_t(count), -1);
    std::atomic<int> taken{0}, worstAhead{0}, failures{0};
    std::vector<int> order;
    const bool ok = runOrderedPieces(
        count, ahead,
        [&](int i) {
            // How far past the last taken piece this one is (taken is only read here).
            const int distance = i - taken.load();
            int worst = worstAhead.load();
            while (distance > worst && !worstAhead.compare_exchange_weak(worst, distance)) {
            }
            if (made[size_t(i)].fetch_add(1) != 0) failures.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds((i * 37) % 200));
            value[size_t(i)] = i * 3;
        },
        [&](int i) {
            order.push_back(i);
            if (value[size_t(i)] != i * 3) failures.fetch_add(1);
            taken.store(i + 1);
            return true;
        },
        threads);
    QVERIFY(ok);
    QCOMPARE(failures.load(), 0);
    QCOMPARE(int(order.size()), count);
    for (int i = 0; i < count; ++i) {
        QCOMPARE(order[size_t(i)], i);
        QCOMPARE(made[size_t(i)].load(), 1);
    }
    QVERIFY2(worstAhead.load() < ahead, qPrintable(QString::number(worstAhead.load())));
}

void TestOrderedPieces::refusedTakeStopsTheRun_data()
{
    QTest::addColumn<int>("refuseAt");
    QTest::newRow("the first") << 0;
    QTest::newRow("in the middle") << 17;
    QTest::newRow("the last") << 59;
}

void TestOrderedPieces::refusedTakeStopsTheRun()
{
    QFETCH(int, refuseAt);
    const int count = 60;
    std::atomic<int> running{0}, madeCount{0};
    int takes = 0;
    const bool ok = runOrderedPieces(
        count, 8,
        [&](int) {
            running.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            madeCount.fetch_add(1);
            running.fetch_sub(1);
        },
        [&](int i) {
            ++takes;
            return i != refuseAt;
        });
    QVERIFY(!ok);
    QCOMPARE(takes, refuseAt + 1);
    // Nothing of the run is left running, and no piece far past the refusal was started.
    QCOMPARE(running.load(), 0);
    QVERIFY(madeCount.load() <= refuseAt + 1 + 8);
    const int after = madeCount.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QCOMPARE(madeCount.load(), after);
}

void TestOrderedPieces::busyPoolDoesNotHoldTheRunUp()
{
    QThreadPool* pool = workerPool();
    const int threads = pool->maxThreadCount();
    QSemaphore release, started;
    for (int t = 0; t < threads; ++t)
        pool->start([&] {
            started.release();
            release.acquire();
        });
    QVERIFY(started.tryAcquire(threads, 10000));
    std::vector<int> order;
    const bool ok = runOrderedPieces(
        20, 8, [](int) {},
        [&](int i) {
            order.push_back(i);
            return true;
        });
    release.release(threads);
    QVERIFY(ok);
    QCOMPARE(int(order.size()), 20);
    pool->waitForDone();
}

void TestOrderedPieces::failedAllocationStopsTheRun_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("a piece made on a pool thread") << "helper";
    QTest::newRow("a piece made on the calling thread") << "caller";
    QTest::newRow("a take") << "take";
}

void TestOrderedPieces::failedAllocationStopsTheRun()
{
    QFETCH(QString, where);
    const int count = 60, ahead = 8, failingTake = 5;
    const std::thread::id caller = std::this_thread::get_id();
    // The failing piece is made on the thread the row names: pieces made on the other kind of thread
    // wait until it has failed (at most ten seconds), so it is the first made there that fails.
    std::atomic<bool> failed{false};
    std::atomic<int> running{0}, madeCount{0}, takes{0};
    auto waitForFailure = [&] {
        for (int i = 0; i < 10000 && !failed.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    bool threw = false;
    try {
        runOrderedPieces(
            count, ahead,
            [&](int) {
                running.fetch_add(1);
                const bool onCaller = std::this_thread::get_id() == caller;
                if (where != QLatin1String("take") && onCaller == (where == QLatin1String("caller")) &&
                    !failed.exchange(true)) {
                    running.fetch_sub(1);
                    throw std::bad_alloc();
                }
                if (where != QLatin1String("take")) waitForFailure();
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                madeCount.fetch_add(1);
                running.fetch_sub(1);
            },
            [&](int i) {
                takes.fetch_add(1);
                if (where == QLatin1String("take") && i == failingTake) {
                    failed.store(true);
                    throw std::bad_alloc();
                }
                return true;
            },
            4);
    } catch (const std::bad_alloc&) {
        threw = true;
        // Thrown only once nothing of the run is running.
        QCOMPARE(running.load(), 0);
    }
    QVERIFY(threw);
    QVERIFY(failed.load());
    QCOMPARE(running.load(), 0);
    if (where == QLatin1String("take")) QCOMPARE(takes.load(), failingTake + 1);
    // The run stopped: not every piece was made, and none is made after the call.
    const int after = madeCount.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QCOMPARE(madeCount.load(), after);
    QVERIFY(madeCount.load() < count);
}

QTEST_GUILESS_MAIN(TestOrderedPieces)
#include "tst_orderedpieces.moc"
