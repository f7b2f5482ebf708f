#include "imaging/ImageSurface.h"
#include "imaging/WorkerPool.h"
#include "imaging/blocks/RegionPasses.h"
#include "imaging/transform/QuarterTurn.h"

#include <QRandomGenerator>
#include <QTest>
#include <QThreadPool>

#include <cstring>
#include <vector>

namespace {

std::vector<unsigned int> randomPixels(int width, int height, quint32 seed)
{
    std::vector<unsigned int> v(size_t(width) * size_t(height));
    QRandomGenerator(seed).fillRange(v.data(), v.size());
    return v;
}

// Where source pixel (x, y) of a width x height block lands, written from the definition of each
// move: turned a quarter clockwise the left column becomes the top row read bottom to top.
QPoint moved(int op, int x, int y, int width, int height)
{
    switch (op) {
    case RotateCW90: return QPoint(height - 1 - y, x);
    case RotateCCW90: return QPoint(y, width - 1 - x);
    case Rotate180: return QPoint(width - 1 - x, height - 1 - y);
    case FlipHorizontal: return QPoint(width - 1 - x, y);
    default: return QPoint(x, height - 1 - y);
    }
}

std::vector<unsigned int> reference(int op, int width, int height, const std::vector<unsigned int>& src)
{
    const bool turned = op == RotateCW90 || op == RotateCCW90;
    const int dw = turned ? height : width;
    std::vector<unsigned int> out(src.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const QPoint p = moved(op, x, y, width, height);
            out[size_t(p.y()) * size_t(dw) + size_t(p.x())] = src[size_t(y) * size_t(width) + size_t(x)];
        }
    return out;
}

// The first differing pixel, for the failure message.
QString firstDifference(const std::vector<unsigned int>& a, const unsigned int* b, int rowWidth)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return QStringLiteral("first difference at (%1, %2): %3 instead of %4")
                .arg(i % size_t(rowWidth))
                .arg(i / size_t(rowWidth))
                .arg(b[i], 8, 16, QLatin1Char('0'))
                .arg(a[i], 8, 16, QLatin1Char('0'));
    return QString();
}

class PoolThreads
{
public:
    explicit PoolThreads(int n) : m_saved(workerPool()->maxThreadCount()) { workerPool()->setMaxThreadCount(n); }
    ~PoolThreads() { workerPool()->setMaxThreadCount(m_saved); }

private:
    int m_saved;
};

} // namespace

class TestQuarterTurn : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void againstDefinition_data();
    void againstDefinition();
    void destinationOffLineBoundary();
    void surfaceTurnAccountsMemory();
    void recycledBuffers();
};

void TestQuarterTurn::againstDefinition_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("threads");
    const char* names[] = {"cw", "180", "ccw", "mirror rows", "mirror columns"};
    // Below a tile, whole tiles, odd remainders on either side; above a megapixel the turns stream
    // whole cache lines and every move is cut into pieces for the pool.
    const QSize sizes[] = {{1, 1}, {3, 1}, {1, 5}, {8, 8}, {16, 16}, {17, 9}, {9, 17}, {64, 48},
                           {67, 131}, {1031, 1019}, {1040, 1008}, {1201, 1013}, {2050, 517}};
    for (int op = 0; op < 5; ++op)
        for (const QSize& s : sizes)
            for (int threads : {1, 3}) {
                if (threads > 1 && qint64(s.width()) * s.height() < (1 << 20)) continue;
                QTest::addRow("%s %dx%d %d thread(s)", names[op], s.width(), s.height(), threads)
                    << op << s.width() << s.height() << threads;
            }
}

void TestQuarterTurn::againstDefinition()
{
    QFETCH(int, op);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, threads);
    PoolThreads pool(threads);
    const std::vector<unsigned int> src = randomPixels(width, height, quint32(width * 31 + height));
    const std::vector<unsigned int> want = reference(op, width, height, src);
    const bool turned = op == RotateCW90 || op == RotateCCW90;
    const int dw = turned ? height : width;
    std::vector<unsigned int> out(src.size(), 0xdeadbeefu);
    if (turned) {
        turnPixels(op, width, height, src.data(), out.data(), true);
    } else {
        out = src;
        flipPixelsInPlace(op, width, height, out.data(), true);
    }
    QVERIFY2(out == want, qPrintable(firstDifference(want, out.data(), dw)));

    // The plain forms agree.
    std::vector<unsigned int> plain = src;
    if (turned)
        turnPixelsPlain(op, width, height, src.data(), plain.data());
    else
        flipPixelsPlain(op, width, height, plain.data());
    QVERIFY(plain == want);

    // The surface operation: the same pixels, and the position of a block turned within a canvas.
    ImageSurface s(QRect(5, 3, width, height));
    std::memcpy(s.bits(), src.data(), src.size() * 4);
    s.rotateFlip(op, QRect(0, 0, width + 10, height + 7));
    QCOMPARE(s.width(), dw);
    QVERIFY(std::memcmp(s.constBits(), want.data(), want.size() * 4) == 0);
}

void TestQuarterTurn::destinationOffLineBoundary()
{
    // Destination rows starting anywhere within a cache line: every offset of the block's start.
    PoolThreads pool(2);
    const int width = 1027, height = 1033;
    const std::vector<unsigned int> src = randomPixels(width, height, 7);
    for (int op : {int(RotateCW90), int(RotateCCW90)}) {
        const std::vector<unsigned int> want = reference(op, width, height, src);
        std::vector<unsigned int> buffer(src.size() + 32, 0u);
        for (int shift : {1, 5, 15}) {
            std::fill(buffer.begin(), buffer.end(), 0u);
            turnPixels(op, width, height, src.data(), buffer.data() + shift, true);
            QVERIFY2(std::memcmp(buffer.data() + shift, want.data(), want.size() * 4) == 0,
                     qPrintable(QStringLiteral("op %1 shift %2: %3").arg(op).arg(shift)
                                    .arg(firstDifference(want, buffer.data() + shift, height))));
            // Nothing outside the block is written.
            for (int k = 0; k < shift; ++k) QCOMPARE(buffer[size_t(k)], 0u);
            for (size_t k = src.size() + size_t(shift); k < buffer.size(); ++k) QCOMPARE(buffer[k], 0u);
        }
    }
}

void TestQuarterTurn::surfaceTurnAccountsMemory()
{
    // A turned surface owning its pixels gets a new buffer; image memory stays as it was.
    const qint64 before = currentImageMemory();
    {
        ImageSurface s(QRect(0, 0, 1500, 900));
        s.fill(0xff112233u);
        *s.pixelAddress(0, 0) = 7;
        s.rotateFlip(RotateCW90, s.rect());
        QCOMPARE(s.rect().size(), QSize(900, 1500));
        QCOMPARE(uint(*s.pixelAddress(s.x + 899, s.y)), 7u);
        QCOMPARE(currentImageMemory(), before + qint64(1500) * 900 * 4);
    }
    QCOMPARE(currentImageMemory(), before);
}

void TestQuarterTurn::recycledBuffers()
{
    // A large buffer given back is kept for the next uninitialised one of its size, which then has
    // every pixel written by its user; a cleared allocation never takes one.
    releaseRecycledImageMemory();
    const QRect r(0, 0, 2048, 1536); // 12 MiB, a mapped buffer
    const unsigned int* first = nullptr;
    {
        ImageSurface a(ImageSurface::Uninitialised{}, r);
        fillRegion(&a, 0x12345678u, r, false);
        first = a.constBits();
    }
    QCOMPARE(recycledImageMemory(), qint64(12) << 20);
    {
        ImageSurface zeroed(r);
        QVERIFY(zeroed.constBits() != first);
        QCOMPARE(uint(*zeroed.pixelAddress(100, 100)), 0u);
        QCOMPARE(recycledImageMemory(), qint64(12) << 20);
        ImageSurface b(ImageSurface::Uninitialised{}, r);
        QCOMPARE(b.constBits(), first);
        QCOMPARE(recycledImageMemory(), qint64(0));
    }
    // A buffer never written is not worth keeping.
    releaseRecycledImageMemory();
    { ImageSurface unused(ImageSurface::Uninitialised{}, r); }
    QCOMPARE(recycledImageMemory(), qint64(0));
    releaseRecycledImageMemory();
}

QTEST_GUILESS_MAIN(TestQuarterTurn)
#include "tst_quarterturn.moc"
