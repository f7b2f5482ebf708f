#include "imaging/blocks/ThreadBlocks.h"

#include <QTest>
#include <QThread>

class TestThreadBlocks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void blocks_data();
    void blocks();
    void slotsAndThreadsAreApart();
};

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

QTEST_GUILESS_MAIN(TestThreadBlocks)
#include "tst_threadblocks.moc"
