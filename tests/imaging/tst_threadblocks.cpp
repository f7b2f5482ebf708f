#include "imaging/blocks/ThreadBlocks.h"
#include "imaging/blocks/ThreadScratch.h"

#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Destroyed after the imaging library's own statics (this file's initialisers run first: it comes
// before the libraries at link time), like the blocks a worker-pool thread keeps and frees as it exits
// once static destruction has begun. Freeing a surface then must not reach destroyed image-memory
// statistics; under the sanitizers a fault shows at the end of the run.
struct KeptUntilExit
{
    std::unique_ptr<ImageSurface> surface;
    ~KeptUntilExit() { surface.reset(); }
} keptUntilExit;

} // namespace

class TestThreadBlocks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void blocks_data();
    void blocks();
    void slotsAndThreadsAreApart();
    void keptBlocksHaveABudget();
    void surfaceFreedAfterStaticDestruction();
    void scratch_data();
    void scratch();
};

void TestThreadBlocks::surfaceFreedAfterStaticDestruction()
{
    const int before = liveImageBufferCount();
    keptUntilExit.surface = std::make_unique<ImageSurface>(64, 64);
    QCOMPARE(liveImageBufferCount(), before + 1);
}

// A work item's scratch: the thread's kept block comes back for the next item, a scratch made while
// another lives gets memory of its own (both whole and apart), a large block is given back at the end
// (the sanitizer sees any later use), and other threads have blocks of their own.
void TestThreadBlocks::scratch_data()
{
    QTest::addColumn<qint64>("outerBytes");
    QTest::addColumn<qint64>("innerBytes");
    QTest::newRow("small, nested small") << qint64(1000) << qint64(1000);
    QTest::newRow("small, nested large") << qint64(4096) << qint64(ThreadScratchKeptBytes + 1);
    QTest::newRow("large, nested small") << qint64(3 << 20) << qint64(100);
    QTest::newRow("empty") << qint64(0) << qint64(0);
}

void TestThreadBlocks::scratch()
{
    QFETCH(qint64, outerBytes);
    QFETCH(qint64, innerBytes);
    const uint8_t* first = nullptr;
    for (int round = 0; round < 2; ++round) {
        ThreadScratch outer{size_t(outerBytes)};
        QVERIFY(outer.data());
        QCOMPARE(quintptr(outer.data()) % 64, quintptr(0));
        if (round == 0)
            first = outer.data();
        else if (outerBytes <= qint64(ThreadScratchKeptBytes))
            QCOMPARE(outer.data(), first); // the kept block again
        std::memset(outer.data(), 0x5a, size_t(outerBytes));
        {
            ThreadScratch inner{size_t(innerBytes)};
            QVERIFY(inner.data());
            QVERIFY(inner.data() != outer.data());
            std::memset(inner.data(), 0xa5, size_t(innerBytes));
        }
        QVERIFY(std::all_of(outer.data(), outer.data() + outerBytes, [](uint8_t b) { return b == 0x5a; }));
        const uint8_t* mine = outer.data();
        const uint8_t* theirs = nullptr;
        std::thread([&] { theirs = ThreadScratch{size_t(outerBytes)}.data(); }).join();
        QVERIFY(theirs != mine);
    }
}

void TestThreadBlocks::blocks_data()
{
    QTest::addColumn<QRect>("first");
    QTest::addColumn<QRect>("second");
    QTest::addColumn<bool>("sameSurface");
    QTest::newRow("moved block") << QRect(0, 0, 512, 512) << QRect(-512, 1024, 512, 512) << true;
    QTest::newRow("edge block") << QRect(0, 0, 512, 512) << QRect(5888, 0, 112, 512) << false;
}

// A block covers exactly the rectangle asked for; one of the same size is the same surface moved.
void TestThreadBlocks::blocks()
{
    QFETCH(QRect, first);
    QFETCH(QRect, second);
    QFETCH(bool, sameSurface);
    ImageSurface* a = threadBlock(first, PassBlock);
    QVERIFY(a);
    QCOMPARE(a->rect(), first);
    a->fill(0x01020304u);
    ImageSurface* b = threadBlock(second, PassBlock);
    QVERIFY(b);
    QCOMPARE(b->rect(), second);
    QCOMPARE(b == a, sameSurface);
    b->setPixel(second.right(), second.bottom(), 7u);
    QCOMPARE(b->pixel(second.right(), second.bottom()), 7u);
}

// Slots and threads never share a surface; rectangles beyond the limit and empty ones get none.
void TestThreadBlocks::slotsAndThreadsAreApart()
{
    const QRect r(0, 0, 64, 64);
    ImageSurface* preview = threadBlock(r, ToolPreviewBlock);
    ImageSurface* result = threadBlock(r, ToolResultBlock);
    QVERIFY(preview && result && preview != result);
    ImageSurface* other = nullptr;
    std::thread([&] { other = threadBlock(r, ToolPreviewBlock); }).join();
    QVERIFY(other != preview);
    QVERIFY(!threadBlock(QRect(0, 0, 2048, 1024), PassBlock));
    QVERIFY(!threadBlock(QRect(), PassBlock));
    QVERIFY(threadBlock(QRect(0, 0, 1024, 1024), PassBlock));
}

// The blocks kept by all threads together stay within 32 MiB: past it a caller gets none (and
// allocates its own); a thread's end gives its blocks' share back.
void TestThreadBlocks::keptBlocksHaveABudget()
{
    const QRect big(0, 0, 1024, 1024); // 4 MiB
    std::atomic<int> given{0};
    for (int i = 0; i < 12; ++i) {
        // One after another: each thread's blocks go when it ends (a join returns after its
        // thread-local blocks are destroyed; QThread::wait may return before).
        std::thread([&given, big] {
            for (ThreadBlockSlot slot : {ToolPreviewBlock, ToolResultBlock})
                if (threadBlock(big, slot)) ++given;
        }).join();
    }
    QCOMPARE(given.load(), 24); // every thread had both, since each gave its share back on ending
    // Held at once on threads that stay: at most eight blocks of 4 MiB (fewer by what this thread
    // keeps from the tests before), though 36 were asked for.
    std::atomic<int> held{0}, asked{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> holders;
    for (int i = 0; i < 12; ++i) {
        holders.emplace_back([&] {
            for (ThreadBlockSlot slot : {ToolPreviewBlock, ToolResultBlock, PassBlock})
                if (threadBlock(big, slot)) ++held;
            ++asked;
            while (!release) QThread::msleep(1);
        });
    }
    QTRY_COMPARE(asked.load(), 12);
    QVERIFY2(held.load() >= 6 && held.load() <= 8, qPrintable(QString::number(held.load())));
    release = true;
    for (std::thread& t : holders)
        t.join();
}

QTEST_GUILESS_MAIN(TestThreadBlocks)
#include "tst_threadblocks.moc"
