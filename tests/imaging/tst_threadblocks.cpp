#include "imaging/blocks/ThreadBlocks.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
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
};

void TestThreadBlocks::surfaceFreedAfterStaticDestruction()
{
    const int before = liveImageBufferCount();
    keptUntilExit.surface = std::make_unique<ImageSurface>(64, 64);
    QCOMPARE(liveImageBufferCount(), before + 1);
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
    QThread* thread = QThread::create([&] { other = threadBlock(r, ToolPreviewBlock); });
    thread->start();
    thread->wait();
    delete thread;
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
    std::vector<QThread*> threads;
    for (int i = 0; i < 12; ++i) {
        QThread* t = QThread::create([&given, big] {
            for (ThreadBlockSlot slot : {ToolPreviewBlock, ToolResultBlock})
                if (threadBlock(big, slot)) ++given;
        });
        t->start();
        t->wait(); // one after another: each thread's blocks go when it ends
        threads.push_back(t);
    }
    QCOMPARE(given.load(), 24); // every thread had both, since each gave its share back on ending
    for (QThread* t : threads)
        delete t;
    // Held at once on threads that stay: at most eight blocks of 4 MiB (fewer by what this thread
    // keeps from the tests before), though 36 were asked for.
    std::atomic<int> held{0}, asked{0};
    std::atomic<bool> release{false};
    std::vector<QThread*> holders;
    for (int i = 0; i < 12; ++i) {
        holders.push_back(QThread::create([&] {
            for (ThreadBlockSlot slot : {ToolPreviewBlock, ToolResultBlock, PassBlock})
                if (threadBlock(big, slot)) ++held;
            ++asked;
            while (!release) QThread::msleep(1);
        }));
        holders.back()->start();
    }
    QTRY_COMPARE(asked.load(), 12);
    QVERIFY2(held.load() >= 6 && held.load() <= 8, qPrintable(QString::number(held.load())));
    release = true;
    for (QThread* t : holders) {
        t->wait();
        delete t;
    }
}

QTEST_GUILESS_MAIN(TestThreadBlocks)
#include "tst_threadblocks.moc"
