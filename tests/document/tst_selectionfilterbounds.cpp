#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "filters/FilterProcess.h"
#include "filters/PointFilter.h"
#include "imaging/Paint16Surface.h"

#include <QSignalSpy>
#include <QtTest>

// A one-pass selection filter's live preview takes the selection's bounds once per edit, not by a
// scan of the whole mask at every pass: the bounds stay those of the mask, and the preview shows the
// same cells.
class TestSelectionFilterBounds : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void boundsTakenOncePerEdit_data();
    void boundsTakenOncePerEdit();
};

namespace {
// A selection filter that inverts the mask's coverage.
class InvertCoverageFilter : public PointFilter
{
    Q_OBJECT
public:
    InvertCoverageFilter() : PointFilter(QStringLiteral("InvertCoverage")) {}
    bool isSelectionFilter() const override { return true; }
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override
    {
        const int step = item->region.effectiveStep();
        const QRect r = StepRect::alignToStep(item->region.rect & dst->rect(), step);
        item->beginRows(item->rowSteps());
        for (int y = r.top(); y <= r.bottom(); y += step) {
            if (!item->nextRow()) return;
            for (int x = r.left(); x <= r.right(); x += step)
                dst->setPixel(x, y, src->pixel(x, y) ^ 0x00ffffffu);
        }
    }
};

// The bounds of the selected pixels, by a plain scan (null when none).
QRect scannedBounds(const ImageSurface* mask)
{
    QRect b;
    for (int y = 0; y < mask->height(); ++y)
        for (int x = 0; x < mask->width(); ++x)
            if (mask->pixel(x, y) & 0xffu) b |= QRect(x, y, 1, 1);
    return b;
}
} // namespace

void TestSelectionFilterBounds::boundsTakenOncePerEdit_data()
{
    QTest::addColumn<QRect>("selected");
    QTest::addColumn<bool>("boundsKept"); // false: the mask was written without its bounds taken
    QTest::addColumn<float>("zoom");
    QTest::newRow("none, 50 %") << QRect() << true << 0.5f;
    QTest::newRow("a square, 50 %") << QRect(13, 7, 21, 30) << true << 0.5f;
    QTest::newRow("a square, 100 %") << QRect(13, 7, 21, 30) << true << 1.0f;
    QTest::newRow("at the corner, 25 %") << QRect(90, 70, 10, 10) << true << 0.25f;
    QTest::newRow("written behind the bounds, 50 %") << QRect(40, 3, 9, 5) << false << 0.5f;
}

void TestSelectionFilterBounds::boundsTakenOncePerEdit()
{
    QFETCH(QRect, selected);
    QFETCH(bool, boundsKept);
    QFETCH(float, zoom);
    Project p(100, 80);
    auto* layer = new BitmapLayer(&p, 100, 80);
    layer->pixels()->fill(0xff204060u);
    p.insertLayer(layer, nullptr);
    p.setIsActive(true);
    Selection* sel = p.selection();
    ImageSurface* mask = sel->mask();
    QVERIFY(mask);
    if (!selected.isEmpty()) mask->fillRect(Selection::Selected, StepRect(selected, 1));
    if (boundsKept) sel->updateBounds();
    InvertCoverageFilter filter;
    filter.setTarget(&p, mask);
    // Passes may also run in the background from here on.
    QSignalSpy changed(sel, &Selection::selectionChanged);
    QVERIFY(p.setActiveFilter(&filter));
    p.setViewport(p.canvasRect(), QPointF(), zoom);
    for (int k = 0; k < 4; ++k) {
        p.filterParamChanged();
        p.compositeProject(true);
        // The bounds are those of the mask as it is, whatever the pass.
        QCOMPARE(sel->bounds(), scannedBounds(mask));
        QCOMPARE(sel->isClear(), selected.isEmpty());
    }
    // Once at the edit's first pass (it may find the mask written without its bounds), then never.
    QCOMPARE(changed.count(), 1);
    // The preview shows every cell's sample: the filter's result at the cell's top-left pixel.
    const int step = p.viewDownscale();
    const Paint16Surface* buffer = p.strokeBuffer();
    QVERIFY(buffer);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x) {
            const quint32 want = mask->pixel(x - x % step, y - y % step) ^ 0x00ffffffu;
            if (buffer->lowPlane()->pixel(x, y) != want)
                QFAIL(qPrintable(QStringLiteral("(%1, %2) shows %3, not %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(buffer->lowPlane()->pixel(x, y), 8, 16, QLatin1Char('0'))
                                     .arg(want, 8, 16, QLatin1Char('0'))));
        }
    // A new edit takes them again.
    QVERIFY(p.setActiveFilter(nullptr));
    p.compositeProject(true);
    mask->fillRect(Selection::Selected, StepRect(QRect(0, 0, 2, 2), 1));
    QVERIFY(p.setActiveFilter(&filter));
    p.filterParamChanged();
    p.compositeProject(true);
    QCOMPARE(sel->bounds(), scannedBounds(mask));
    QVERIFY(p.setActiveFilter(nullptr));
}

QTEST_MAIN(TestSelectionFilterBounds)
#include "tst_selectionfilterbounds.moc"
