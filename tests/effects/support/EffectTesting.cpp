/*
 * Shared helpers for the effect tests. They generate seeded surfaces, run a filter three ways
 * (through Filter::run on the worker pool, on that pool limited to one thread, and as one work
 * item per pass on the calling thread), and compare the outputs by region, by largest channel
 * difference or by hash. pinnedRunMismatch joins these three runs and the hash into a single check
 * against a recorded value. addPinnedRuns and currentPinnedRun declare and read the matching QTest
 * data columns, so they must keep the same column names.
 */
#include "EffectTesting.h"

#include "imaging/WorkerPool.h"

#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace EffectTesting {

namespace {
quint32 nextRandom(quint32& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}
} // namespace

SurfacePtr randomSurface(const QRect& rect, quint32 seed, int alphaMode)
{
    auto s = std::make_unique<ImageSurface>(rect);
    // This starting state and this generator match EffectRuns::noiseSurface, and pixels are stored
    // in the same row-major order. For the same rectangle and seed, modes 0 and 1 therefore give
    // the same pixels as that function.
    quint32 state = seed * 2654435761u + 1;
    for (int y = 0; y < s->height(); ++y)
        for (int x = 0; x < s->width(); ++x) {
            quint32 p = nextRandom(state);
            if (alphaMode == 0) {
                p |= 0xff000000u;
            } else if (alphaMode == 1) {
                if ((p >> 24) < 40) p &= 0x00ffffffu;
            } else {
                // Mode 2 keeps the generator running only for a little green noise. For example,
                // at x = 10, y = 4 red is 82 and blue is 10 xor 4 = 14.
                const quint32 r = quint32((x * 7 + y * 3) & 0xff), g = quint32((x * 2 + y * 5 + (p & 15)) & 0xff);
                const quint32 b = quint32((x ^ y) & 0xff);
                p = 0xff000000u | (r << 16) | (g << 8) | b;
            }
            s->bits()[qsizetype(y) * s->width() + x] = p;
        }
    return s;
}

SurfacePtr filledSurface(const QRect& rect, quint32 colour)
{
    auto s = std::make_unique<ImageSurface>(rect);
    s->fill(colour);
    return s;
}

void runUntiled(Filter* filter, ImageSurface* dst, const ImageSurface* src, const StepRect& work,
                const QRect& canvas, int runMode)
{
    const int n = filter->passCount(runMode);
    ImageSurface scratch(dst->rect());
    // The scratch surface takes dst's outside colour, so a pass that reads beyond the edges sees
    // the same colour whichever surface it reads from.
    scratch.setOutsideColour(dst->outsideColour());
    const ImageSurface* input = src;
    for (int k = 0; k < n; ++k) {
        // The outputs alternate as in EffectRuns::runUntiled, so that the last pass lands in dst.
        ImageSurface* output = ((n - 1 - k) % 2 == 0) ? dst : &scratch;
        FilterProcess item(nullptr, filter, src, input, output, work, runMode, k, work.rect);
        // With a null canvas the bounds are left as FilterProcess sets them.
        if (!canvas.isNull()) item.canvasBounds = canvas;
        item.passState = filter->beginPass(k);
        filter->runTile(output, input, &item);
        input = output;
    }
}

void runTiled(Filter* filter, ImageSurface* dst, const ImageSurface* src, const StepRect& work)
{
    ImageSurface scratch(dst->rect());
    scratch.setOutsideColour(dst->outsideColour());
    // Always runs in run mode 1.
    filter->run(nullptr, dst, &scratch, src, work, 1, nullptr);
}

void runSingleThreaded(Filter* filter, ImageSurface* dst, const ImageSurface* src, const StepRect& work)
{
    // The pool the filters' work items run on (not Qt's global one).
    QThreadPool* pool = workerPool();
    const int threads = pool->maxThreadCount();
    // The previous thread count is put back afterwards, so later runs use the full pool again.
    pool->setMaxThreadCount(1);
    runTiled(filter, dst, src, work);
    pool->setMaxThreadCount(threads);
}

int channelDistance(quint32 a, quint32 b)
{
    int d = 0;
    for (int shift = 0; shift < 32; shift += 8)
        d = std::max(d, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
    return d;
}

bool sameRegion(const ImageSurface* a, const ImageSurface* b, const QRect& r, int step, QString* where)
{
    // The region is clipped to both surfaces and aligned to the step. where is written only when a
    // difference is found.
    const QRect al = StepRect::alignToStep(r & a->rect() & b->rect(), step);
    for (int y = al.top(); y <= al.bottom(); y += step)
        for (int x = al.left(); x <= al.right(); x += step)
            if (a->pixel(x, y) != b->pixel(x, y)) {
                *where = QStringLiteral("(%1, %2): %3 vs %4")
                             .arg(x)
                             .arg(y)
                             .arg(a->pixel(x, y), 8, 16, QLatin1Char('0'))
                             .arg(b->pixel(x, y), 8, 16, QLatin1Char('0'));
                return false;
            }
    return true;
}

int largestDifference(const ImageSurface* a, const ImageSurface* b, const QRect& r, int step)
{
    int d = 0;
    const QRect al = StepRect::alignToStep(r & a->rect() & b->rect(), step);
    for (int y = al.top(); y <= al.bottom(); y += step)
        for (int x = al.left(); x <= al.right(); x += step)
            d = std::max(d, channelDistance(a->pixel(x, y), b->pixel(x, y)));
    return d;
}

quint64 surfaceHash(const ImageSurface& s)
{
    quint64 h = 14695981039346656037ull;
    for (qsizetype i = 0; i < s.pixelCount(); ++i) {
        const quint32 p = s.constBits()[i];
        for (int k = 0; k < 4; ++k) {
            // Feeds the four bytes of each pixel lowest first: for 0xAABBCCDD the order is DD, CC,
            // BB, AA. The hash therefore depends on both the pixel order and the byte order.
            h ^= (p >> (8 * k)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    return h;
}

QString pinnedRunMismatch(Filter* filter, const ImageSurface* src, const StepRect& work, quint64 expected)
{
    const QRect layer = src->rect();
    ImageSurface pooled(layer), single(layer), whole(layer);
    for (ImageSurface* s : {&pooled, &single, &whole})
        s->fill(0x5a3c1e0fu);
    runTiled(filter, &pooled, src, work);
    runSingleThreaded(filter, &single, src, work);
    // Passing the layer as the canvas gives the one-item run the same canvas bounds as the other
    // two runs.
    runUntiled(filter, &whole, src, work, layer);
    QString where;
    // Checks the single-threaded run, then the one-item run, then the hash. It reports the first
    // check that fails, and prints the hash as 16 hex digits.
    if (!sameRegion(&pooled, &single, layer, 1, &where)) return QStringLiteral("one thread: ") + where;
    if (!sameRegion(&pooled, &whole, layer, 1, &where)) return QStringLiteral("one work item: ") + where;
    const quint64 got = surfaceHash(pooled);
    if (got != expected) return QStringLiteral("hash 0x%1").arg(got, 16, 16, QLatin1Char('0'));
    return QString();
}

void addPinnedRuns(std::span<const PinnedRun> runs)
{
    // The column names must match the QFETCH names in currentPinnedRun, and each row is named
    // after its run.
    QTest::addColumn<QString>("className");
    QTest::addColumn<QVariantMap>("parameters");
    QTest::addColumn<QRect>("layer");
    QTest::addColumn<int>("alphaMode");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<int>("step");
    QTest::addColumn<quint64>("hash");
    for (const PinnedRun& r : runs)
        QTest::newRow(r.name) << QString::fromLatin1(r.className) << r.parameters << r.layer << r.alphaMode
                              << r.region << r.step << r.hash;
}

PinnedRunRow currentPinnedRun()
{
    // QFETCH reads the current row, so this works only when called from the data-driven test
    // function itself.
    QFETCH(QString, className);
    QFETCH(QVariantMap, parameters);
    QFETCH(QRect, layer);
    QFETCH(int, alphaMode);
    QFETCH(QRect, region);
    QFETCH(int, step);
    QFETCH(quint64, hash);
    return {className, parameters, layer, alphaMode, region, step, hash};
}

} // namespace EffectTesting
