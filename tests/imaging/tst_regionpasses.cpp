#include "imaging/ImageSurface.h"
#include "imaging/WorkerPool.h"
#include "imaging/blocks/RegionPasses.h"

#include <QRandomGenerator>
#include <QTest>
#include <QThreadPool>

#include <QScopeGuard>

#include <cstring>
#include <vector>

namespace {

void fillRandom(ImageSurface& s, quint32 seed)
{
    QRandomGenerator rng(seed);
    rng.fillRange(s.bits(), size_t(s.pixelCount()));
}

// Every pixel of the rectangle through the edge rule, row by row.
std::vector<unsigned int> pixelsOf(const ImageSurface& s, const QRect& r)
{
    std::vector<unsigned int> v;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) v.push_back(s.pixel(x, y));
    return v;
}

} // namespace

class TestRegionPasses : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void moveRows_data();
    void moveRows();
    void cropInPlaceAndBack_data();
    void cropInPlaceAndBack();
    void uniformRegions();
    void clearOnlyWhatIsSet();
    void bandsMatchOnePiece();
    void copyFromImage_data();
    void copyFromImage();
};

// Rows moved inside one buffer end where a copy from a snapshot puts them, whether the waves (rows
// moving at the same time) run on one pool thread or four; every wave of two rows or more goes to the
// pool here. Offsets and strides in bytes, row lengths odd; the distance a row moves gives waves of
// one row (each destination meets the next row's source), of two, or of many. Mixed directions and
// strides shorter than a row are refused with nothing moved.
void TestRegionPasses::moveRows_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("rowBytes");
    QTest::addColumn<int>("from0");
    QTest::addColumn<int>("fromStride");
    QTest::addColumn<int>("to0");
    QTest::addColumn<int>("toStride");
    QTest::addColumn<bool>("accepted");
    const struct
    {
        const char* name;
        int count, rowBytes, from0, fromStride, to0, toStride;
        bool accepted;
    } cases[] = {
        {"back, waves of one row", 60, 37, 0, 41, 3, 42, true},
        {"back, waves of two rows", 60, 37, 5, 37, 5 + 2 * 37, 37, true},
        {"back, waves of many rows, stride growing", 200, 37, 11, 40, 11 + 40 * 25 + 1, 47, true},
        {"back, one wave", 30, 37, 0, 37, 37 * 30, 37, true},
        {"forward, waves of one row", 60, 37, 3, 42, 0, 41, true},
        {"forward, waves of two rows", 60, 37, 5 + 2 * 37, 37, 5, 37, true},
        {"forward, waves of many rows, stride shrinking", 200, 37, 11 + 47 * 25 + 1, 47, 11, 40, true},
        {"in place", 20, 37, 9, 40, 9, 40, true},
        {"one row", 1, 37, 50, 37, 0, 37, true},
        {"back but the stride shrinks", 20, 37, 0, 45, 500, 40, false},
        {"forward but the stride grows", 20, 37, 500, 40, 0, 45, false},
        {"a stride shorter than a row", 20, 37, 0, 36, 200, 37, false},
    };
    for (int threads : {1, 4})
        for (const auto& c : cases)
            QTest::addRow("%s, %d threads", c.name, threads) << threads << c.count << c.rowBytes << c.from0 << c.fromStride << c.to0
                                                             << c.toStride << c.accepted;
}

void TestRegionPasses::moveRows()
{
    QFETCH(int, threads);
    QFETCH(int, count);
    QFETCH(int, rowBytes);
    QFETCH(int, from0);
    QFETCH(int, fromStride);
    QFETCH(int, to0);
    QFETCH(int, toStride);
    QFETCH(bool, accepted);
    const int saved = workerPool()->maxThreadCount();
    workerPool()->setMaxThreadCount(threads);
    const auto restore = qScopeGuard([saved] { workerPool()->setMaxThreadCount(saved); });
    const size_t size = size_t(std::max(from0 + (count - 1) * fromStride, to0 + (count - 1) * toStride) + rowBytes);
    std::vector<unsigned char> buffer(size);
    QRandomGenerator rng(11);
    for (unsigned char& b : buffer) b = static_cast<unsigned char>(rng.generate());
    const std::vector<unsigned char> before = buffer;
    // Several rounds: a race between pieces of a wave would show only now and then.
    for (int round = 0; round < (threads > 1 ? 8 : 1); ++round) {
        buffer = before;
        QCOMPARE(moveRowsInPlace(buffer.data(), count, size_t(rowBytes), from0, fromStride, to0, toStride, threads > 1, 0),
                 accepted);
        if (!accepted) {
            QVERIFY(buffer == before);
            continue;
        }
        for (int i = 0; i < count; ++i)
            if (std::memcmp(buffer.data() + to0 + i * toStride, before.data() + from0 + i * fromStride, size_t(rowBytes)))
                QFAIL(qPrintable(QStringLiteral("round %1: row %2 differs").arg(round).arg(i)));
    }
}

void TestRegionPasses::cropInPlaceAndBack_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QRect>("keep");
    QTest::addColumn<bool>("ownBufferBack"); // undo into the same buffer, or one that holds only keep
    const QRect r(-7, 3, 61, 47);
    const struct
    {
        const char* name;
        QRect keep;
    } keeps[] = {{"inside", QRect(2, 10, 30, 20)},       {"top left corner", QRect(-7, 3, 10, 9)},
                 {"bottom right corner", QRect(40, 41, 14, 9)}, {"one pixel", QRect(13, 17, 1, 1)},
                 {"full rows", QRect(-7, 20, 61, 5)},     {"full columns", QRect(5, 3, 3, 47)},
                 {"all", r}};
    // Surfaces so narrow that the strips' padding to 16 bytes outgrows the cut pixels, and one whose
    // strips together pass 8 MiB. The kept rows close up (and move back) in waves of rows moving at the
    // same time: below one cut-off row they move a row a wave, below two rows two; the larger crops
    // move hundreds of rows a wave, on the pool when it has several threads.
    const struct
    {
        const char* name;
        QRect rect, keep;
    } shapes[] = {{"one column, one pixel kept", QRect(0, 0, 1, 9), QRect(0, 4, 1, 1)},
                  {"three columns, the middle pixel kept", QRect(5, -2, 3, 3), QRect(6, -1, 1, 1)},
                  {"two columns, the right one kept", QRect(-4, 0, 2, 5), QRect(-3, 0, 1, 5)},
                  {"strips past 8 MiB", QRect(0, 0, 2000, 1500), QRect(101, 97, 1001, 499)},
                  {"the top row off: waves of one row", QRect(-3, 2, 1500, 900), QRect(-3, 3, 1500, 899)},
                  {"the top two rows off: waves of two rows", QRect(-3, 2, 1500, 900), QRect(-3, 4, 1500, 898)},
                  {"a tenth off every side: waves of hundreds of rows", QRect(0, 0, 2400, 1600),
                   QRect(240, 160, 1920, 1280)}};
    for (int threads : {1, 4}) {
        for (const auto& k : keeps)
            for (bool own : {true, false})
                QTest::addRow("%s%s, %d threads", k.name, own ? "" : ", undone into a new buffer", threads)
                    << threads << r << k.keep << own;
        for (const auto& k : shapes)
            for (bool own : {true, false})
                QTest::addRow("%s%s, %d threads", k.name, own ? "" : ", undone into a new buffer", threads)
                    << threads << k.rect << k.keep << own;
    }
}

void TestRegionPasses::cropInPlaceAndBack()
{
    QFETCH(int, threads);
    const int saved = workerPool()->maxThreadCount();
    workerPool()->setMaxThreadCount(threads);
    const auto restore = qScopeGuard([saved] { workerPool()->setMaxThreadCount(saved); });
    QFETCH(QRect, rect);
    QFETCH(QRect, keep);
    QFETCH(bool, ownBufferBack);
    ImageSurface s(rect);
    fillRandom(s, 3);
    s.setOutsideColour(0x12345678u);
    const std::vector<unsigned int> before = pixelsOf(s, rect);
    const unsigned int* buffer = s.constBits();

    CutStrips strips;
    QVERIFY(cropInPlace(&s, keep, strips, true));
    QCOMPARE(s.rect(), keep);
    QCOMPARE(s.constBits(), buffer);
    std::vector<unsigned int> kept;
    for (int y = keep.top(); y <= keep.bottom(); ++y)
        for (int x = keep.left(); x <= keep.right(); ++x)
            kept.push_back(before[size_t(y - rect.top()) * size_t(rect.width()) + size_t(x - rect.left())]);
    QVERIFY(pixelsOf(s, keep) == kept);
    qint64 stripPixels = 0;
    for (const auto& strip : strips) {
        QVERIFY(rect.contains(strip->rect()) && !strip->rect().intersects(keep));
        QCOMPARE(strip->outsideColour(), 0x12345678u);
        stripPixels += strip->pixelCount();
    }
    QCOMPARE(stripPixels + qint64(keep.width()) * keep.height(), qint64(rect.width()) * rect.height());

    if (!ownBufferBack) {
        // A surface holding just the kept pixels (a later edit's undo reallocated it).
        ImageSurface other(keep);
        other.copyFrom(&s);
        s.adoptPixels(other);
        QVERIFY(keep == rect || s.capacity() < qsizetype(rect.width()) * rect.height());
    }
    QVERIFY(uncrop(&s, rect, strips, true));
    QVERIFY(strips.empty());
    QCOMPARE(s.rect(), rect);
    QVERIFY(pixelsOf(s, rect) == before);
    if (ownBufferBack) QCOMPARE(s.constBits(), buffer);
}

void TestRegionPasses::uniformRegions()
{
    ImageSurface s(QRect(-3, -2, 40, 30));
    s.fill(0xff00ff00u);
    unsigned int v = 0;
    QVERIFY(isUniformRegion(&s, s.rect(), v));
    QCOMPARE(v, 0xff00ff00u);
    // One pixel off anywhere, the last of a row included, breaks it; outside the region it does not.
    for (const QPoint p : {QPoint(-3, -2), QPoint(36, 27), QPoint(20, 5), QPoint(12, 27)}) {
        s.fill(0xff00ff00u);
        s.setPixel(p.x(), p.y(), 0xff00ff01u);
        QVERIFY(!isUniformRegion(&s, s.rect(), v));
        QVERIFY(isUniformRegion(&s, s.rect().adjusted(0, 0, 0, -1), v) == (p.y() == 27));
    }
    QVERIFY(!isUniformRegion(&s, QRect(), v));
    QVERIFY(!isUniformRegion(&s, s.rect().adjusted(0, 0, 1, 0), v)); // beyond the surface
}

void TestRegionPasses::clearOnlyWhatIsSet()
{
    ImageSurface s(QRect(0, 0, 53, 31));
    s.setOutsideColour(0x11000000u);
    s.fill(0x11000000u);
    for (const QPoint p : {QPoint(0, 0), QPoint(52, 30), QPoint(17, 9), QPoint(33, 9), QPoint(48, 12)})
        s.setPixel(p.x(), p.y(), 0xffffffffu);
    const QRect r(1, 1, 50, 29);
    clearRegionWhereSet(&s, r, true);
    for (int y = 0; y < 31; ++y)
        for (int x = 0; x < 53; ++x) {
            const bool kept = (x == 0 && y == 0) || (x == 52 && y == 30);
            QCOMPARE(s.pixel(x, y), kept ? 0xffffffffu : 0x11000000u);
        }
}

void TestRegionPasses::bandsMatchOnePiece()
{
    // Copies, swaps and fills over a region of more than a megapixel, in bands on four threads,
    // against the same on one thread.
    const int saved = workerPool()->maxThreadCount();
    const QRect area(-5, 7, 1301, 901);
    const QRect r(3, 11, 1200, 880);
    ImageSurface a(area), b(area), c(area), d(area);
    fillRandom(a, 1);
    fillRandom(b, 2);
    c.copyFrom(&a);
    d.copyFrom(&b);
    workerPool()->setMaxThreadCount(4);
    swapRegion(&a, &b, r, true);
    fillRegion(&a, 0x55aa55aau, QRect(10, 20, 300, 400), true);
    copyRegion(&b, &a, QRect(0, 500, 1000, 300), true);
    workerPool()->setMaxThreadCount(1);
    swapRegion(&c, &d, r, true);
    fillRegion(&c, 0x55aa55aau, QRect(10, 20, 300, 400), true);
    copyRegion(&d, &c, QRect(0, 500, 1000, 300), true);
    workerPool()->setMaxThreadCount(saved);
    QVERIFY(pixelsOf(a, area) == pixelsOf(c, area));
    QVERIFY(pixelsOf(b, area) == pixelsOf(d, area));
    // The swap is a swap: outside the region nothing moved.
    ImageSurface e(area);
    fillRandom(e, 1);
    QCOMPARE(a.pixel(-5, 7), e.pixel(-5, 7));
    QCOMPARE(b.pixel(3, 11), e.pixel(3, 11));
}

// An image's rows into a surface of its size (a paste): every pixel as the image has it, whatever the
// surface held, for widths whose rows start off the 16-byte grid (the streamed stores' edges), on
// one thread and in bands on four.
void TestRegionPasses::copyFromImage_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("threads");
    const QSize sizes[] = {QSize(1, 7), QSize(3, 5), QSize(5, 3), QSize(17, 9), QSize(1301, 901), QSize(1300, 900)};
    for (const QSize& size : sizes)
        for (int threads : {1, 4}) QTest::addRow("%d x %d, %d threads", size.width(), size.height(), threads) << size << threads;
}

void TestRegionPasses::copyFromImage()
{
    QFETCH(QSize, size);
    QFETCH(int, threads);
    QImage image(size, QImage::Format_ARGB32);
    QRandomGenerator rng(size.width() * 7919 + size.height());
    for (int y = 0; y < size.height(); ++y)
        rng.fillRange(reinterpret_cast<quint32*>(image.scanLine(y)), size_t(size.width()));
    ImageSurface s(ImageSurface::Uninitialised{}, QRect(QPoint(0, 0), size));
    fillRandom(s, 99);
    const int saved = workerPool()->maxThreadCount();
    workerPool()->setMaxThreadCount(threads);
    ::copyFromImage(&s, image, true);
    workerPool()->setMaxThreadCount(saved);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            if (uint(s.pixel(x, y)) != uint(image.pixel(x, y)))
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2: %3, expected %4").arg(x).arg(y).arg(s.pixel(x, y), 8, 16).arg(image.pixel(x, y), 8, 16)));
}

QTEST_GUILESS_MAIN(TestRegionPasses)
#include "tst_regionpasses.moc"
