/*
 * Checks that the navigator thumbnail and the current layer's histogram, produced by
 * compositeProject(true), do not depend on the worker pool's thread count. composite builds the
 * same project with one thread and then with four, and the two results must match sample for
 * sample and bin for bin. The rows cover no filter, a point filter on the layer or on the
 * selection mask, three translucent layers, and a hidden current layer. For a single opaque layer
 * the expected samples and counts are also rebuilt directly from hashPixel.
 */
#include "document/layers/BitmapLayer.h"
#include "document/Histogram.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "filters/FilterProcess.h"
#include "filters/PointFilter.h"
#include "imaging/WorkerPool.h"
#include "support/TestPixels.h"

#include <QtTest>

#include <array>
#include <memory>
#include <vector>

// The navigator's thumbnail and the current layer's histogram, composited in bands of rows on the
// pool: the same samples and counts as one walk of the whole thumbnail on one thread, and (for one
// opaque layer) as the samples and counts taken here from the layer itself.
class TestThumbnailBands : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // composite changes the pool's thread count, so the default is recorded once, and cleanup
    // restores it after every row.
    void initTestCase() { defaultThreads = workerPool()->maxThreadCount(); }
    void cleanup() { workerPool()->setMaxThreadCount(defaultThreads); }
    void bandsMatchOneWalk_data();
    void bandsMatchOneWalk();

private:
    int defaultThreads = 0;
};

namespace {
// A point adjustment (of the layer, or of the selection's coverage) that inverts red, green and blue.
class InvertPoints : public PointFilter
{
    Q_OBJECT
public:
    // The flag only changes what isSelectionFilter reports, so the same inversion can be aimed at
    // the selection mask or at the layer.
    explicit InvertPoints(bool selection) : PointFilter(QStringLiteral("InvertPoints")), m_selection(selection) {}
    bool isSelectionFilter() const override { return m_selection; }
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override
    {
        const int step = item->region.effectiveStep();
        // Only the samples on the region's step grid inside dst are visited. When nextRow returns
        // false, the tile is left unfinished.
        const QRect r = StepRect::alignToStep(item->region.rect & dst->rect(), step);
        item->beginRows(item->rowSteps());
        for (int y = r.top(); y <= r.bottom(); y += step) {
            if (!item->nextRow()) return;
            for (int x = r.left(); x <= r.right(); x += step) dst->setPixel(x, y, invertRgb(src->pixel(x, y)));
        }
    }

private:
    bool m_selection;
};

enum Filtering { NoFilter, LayerFilter, SelectionFilter };

struct Shown
{
    std::vector<quint32> thumbnail;
    std::array<std::vector<int>, 4> histogram; // red, green, blue, luma of the current layer
    int step = 0;
};

// 997 and 701 are prime, so neither is a whole number of thumbnail steps for any step above 1, and
// the last partial band is always exercised.
constexpr int W = 997, H = 701;
const QRect selected(100, 50, 600, 400);

Shown composite(int threads, Filtering filtering, int layers, bool currentHidden, bool translucent)
{
    workerPool()->setMaxThreadCount(threads);
    Project p(W, H);
    std::vector<BitmapLayer*> made;
    for (int k = 0; k < layers; ++k) {
        auto* layer = new BitmapLayer(&p, W, H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // Layer k is seeded with k + 1, so the single layer uses seed 1, matching the
                // expected samples rebuilt in bandsMatchOneWalk.
                unsigned int v = hashPixel(x, y, k + 1);
                // The upper layers cover only part of the canvas; a translucent layer has every alpha.
                if (k > 0 && ((x / 97 + y / 61 + k) & 1)) v &= 0x00ffffffu;
                else if (!translucent) v |= 0xff000000u;
                layer->pixels()->setPixel(x, y, v);
            }
        p.insertLayer(layer, made.empty() ? nullptr : made.back());
        made.push_back(layer);
    }
    // Picks the middle layer: index 0 with one layer, index 1 with three.
    BitmapLayer* current = made[made.size() / 2];
    p.setCurrentLayer(current);
    if (currentHidden) current->setIsVisible(false);
    p.setIsActive(true);
    p.selection()->mask()->fillRect(Selection::Selected, StepRect(selected, 1));
    p.selection()->updateBounds();
    // The histogram before: only a pass that draws the current layer may change it.
    {
        Histogram* h = p.currentLayerHistogram();
        QMutexLocker lock(&h->lock());
        // Every bin is set to -1 so that any bin the pass writes shows, and a pass that skips the
        // current layer leaves all -1.
        for (int i = 0; i < 256; ++i) h->red[i] = h->green[i] = h->blue[i] = h->luma[i] = -1;
    }
    // The filter lives on the stack, so it is cleared from the project before composite returns
    // and it goes out of scope.
    InvertPoints filter(filtering == SelectionFilter);
    if (filtering != NoFilter) {
        filter.setTarget(&p, filtering == SelectionFilter ? p.selection()->mask() : current->pixels());
        p.setActiveFilter(&filter);
    }
    p.setViewport(p.canvasRect(), QPointF(), 0.5f);
    p.filterParamChanged();
    p.compositeProject(true);
    Shown shown;
    shown.step = p.thumbnailStep();
    const ImageSurface* t = p.previewSurface();
    for (int y = 0; y < t->height(); ++y)
        for (int x = 0; x < t->width(); ++x) shown.thumbnail.push_back(t->pixel(x, y));
    Histogram* h = p.currentLayerHistogram();
    {
        QMutexLocker lock(&h->lock());
        shown.histogram = {std::vector<int>(h->red, h->red + 256), std::vector<int>(h->green, h->green + 256),
                           std::vector<int>(h->blue, h->blue + 256), std::vector<int>(h->luma, h->luma + 256)};
    }
    if (filtering != NoFilter) p.setActiveFilter(nullptr);
    return shown;
}
} // namespace

void TestThumbnailBands::bandsMatchOneWalk_data()
{
    QTest::addColumn<int>("filtering");
    QTest::addColumn<int>("layers");
    QTest::addColumn<bool>("currentHidden");
    QTest::addColumn<bool>("translucent");
    // The enum goes through an int column and is cast back with Filtering(filtering).
    QTest::newRow("one layer") << int(NoFilter) << 1 << false << false;
    QTest::newRow("one layer, a point filter") << int(LayerFilter) << 1 << false << false;
    QTest::newRow("one layer, a selection filter") << int(SelectionFilter) << 1 << false << false;
    QTest::newRow("three translucent layers, the middle one current") << int(NoFilter) << 3 << false << true;
    QTest::newRow("three layers, a point filter on the middle one") << int(LayerFilter) << 3 << false << true;
    QTest::newRow("three layers, the current one hidden") << int(LayerFilter) << 3 << true << false;
}

void TestThumbnailBands::bandsMatchOneWalk()
{
    QFETCH(int, filtering);
    QFETCH(int, layers);
    QFETCH(bool, currentHidden);
    QFETCH(bool, translucent);
    const Shown one = composite(1, Filtering(filtering), layers, currentHidden, translucent);
    const Shown bands = composite(4, Filtering(filtering), layers, currentHidden, translucent);
    QVERIFY(one.step > 1);
    QVERIFY(!one.thumbnail.empty());
    QCOMPARE(bands.step, one.step);
    QCOMPARE(bands.thumbnail.size(), one.thumbnail.size());
    // Assumes the thumbnail is W / step samples wide; for example, step 4 gives 249 columns.
    const int tw = W / one.step;
    for (size_t i = 0; i < one.thumbnail.size(); ++i)
        if (bands.thumbnail[i] != one.thumbnail[i])
            QFAIL(qPrintable(QStringLiteral("thumbnail (%1, %2): %3 in bands, %4 in one walk")
                                 .arg(int(i % size_t(tw)))
                                 .arg(int(i / size_t(tw)))
                                 .arg(bands.thumbnail[i], 8, 16, QLatin1Char('0'))
                                 .arg(one.thumbnail[i], 8, 16, QLatin1Char('0'))));
    // The histograms are compared before the early returns, so the hidden and multi-layer rows
    // still check bands against one walk.
    for (int c = 0; c < 4; ++c) QCOMPARE(bands.histogram[size_t(c)], one.histogram[size_t(c)]);
    if (currentHidden) {
        // Not drawn: not counted.
        QCOMPARE(bands.histogram[0], std::vector<int>(256, -1));
        return;
    }
    if (layers != 1) return;
    // One opaque layer: the thumbnail shows its samples (inverted by a layer filter inside the
    // selection), and its histogram counts them.
    std::array<std::vector<int>, 4> counts;
    for (auto& c : counts) c.assign(256, 0);
    const int s = one.step;
    for (int y = 0; y < H / s; ++y)
        for (int x = 0; x < tw; ++x) {
            // Single-layer rows are opaque, so each thumbnail sample is the layer pixel at (x·s,
            // y·s). A selection filter acts on the mask and leaves it unchanged; a layer filter
            // inverts it inside the selection.
            unsigned int v = hashPixel(x * s, y * s, 1) | 0xff000000u;
            if (filtering == LayerFilter && selected.contains(x * s, y * s)) v = invertRgb(v);
            QCOMPARE(bands.thumbnail[size_t(y) * size_t(tw) + size_t(x)], v);
        }
    const QRect all = StepRect::alignToStep(QRect(0, 0, W, H), s);
    for (int y = all.top(); y <= all.bottom(); y += s)
        for (int x = all.left(); x <= all.right(); x += s) {
            unsigned int v = hashPixel(x, y, 1) | 0xff000000u;
            if (filtering == LayerFilter && selected.contains(x, y)) v = invertRgb(v);
            const unsigned R = (v >> 16) & 0xff, G = (v >> 8) & 0xff, B = v & 0xff;
            ++counts[0][R];
            ++counts[1][G];
            ++counts[2][B];
            // The luma weights sum to 256 and the +128 rounds before the shift. For white: (256 ×
            // 255 + 128) >> 8 = 255.
            ++counts[3][(77 * R + 150 * G + 29 * B + 128) >> 8];
        }
    for (int c = 0; c < 4; ++c) QCOMPARE(bands.histogram[size_t(c)], counts[size_t(c)]);
}

QTEST_MAIN(TestThumbnailBands)
#include "tst_thumbnailbands.moc"
