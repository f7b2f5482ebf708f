// A filter's live preview at a zoomed-out view covers every cell of the view's level like the applied
// result: each cell (its top-left pixel, the one the level stands for) shows the applied result there,
// whatever the zoom, the view's offset, the selection's edges and the layer's position. The navigator
// shows the previewed image too.
#include "document/Project.h"
#include "document/Selection.h"
#include "document/layers/BitmapLayer.h"
#include "filters/GaussianBlurFilter.h"
#include "filters/adjustments/CurvesFilter.h"
#include "support/TestPixels.h"

#include <QtTest>

#include <cmath>
#include <memory>

namespace {

constexpr int W = 1150;
constexpr int H = 830;

// Noise: a pixel left unfiltered stands out from a blurred neighbourhood, and a curve moves every
// value.
unsigned int noise(int x, int y)
{
    return 0xff000000u | (hashPixel(x, y, 3) & 0xffffff);
}

int channelDistance(unsigned int a, unsigned int b)
{
    int d = 0;
    for (int shift = 0; shift < 32; shift += 8) d += std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff));
    return d;
}

struct Doc
{
    std::unique_ptr<Project> project;
    BitmapLayer* layer = nullptr;
    std::unique_ptr<Filter> filter;
    std::unique_ptr<ImageSurface> applied; // the filter run at full resolution over the layer
};

// A project whose only layer (at layerRect) is noise, an optional selection, and the filter set
// up as the filter editor sets it up (target, then parameters), with its applied result.
Doc makeDoc(const QString& filterName, const QRect& layerRect, const QRect& selection)
{
    Doc d;
    d.project = std::make_unique<Project>(W, H);
    Project* p = d.project.get();
    d.layer = new BitmapLayer(p, layerRect.width(), layerRect.height());
    d.layer->pixels()->setPos(layerRect.x(), layerRect.y());
    for (int y = layerRect.top(); y <= layerRect.bottom(); ++y)
        for (int x = layerRect.left(); x <= layerRect.right(); ++x) d.layer->pixels()->setPixel(x, y, noise(x, y));
    p->insertLayer(d.layer, nullptr);
    p->setCurrentLayer(d.layer);
    p->setIsActive(true);
    if (!selection.isNull()) {
        p->selection()->mask()->fillRect(Selection::Selected, StepRect(selection, 1));
        p->selection()->updateBounds();
    }
    if (filterName == "curves") {
        auto* curves = new CurvesFilter;
        curves->setTarget(p, d.layer->pixels());
        QVariantMap params;
        params["RGBCurve"] = QVariantList{QPointF(0, 0.9), QPointF(0.5, 0.1), QPointF(1, 0.8)};
        curves->setParams(params);
        d.filter.reset(curves);
    } else if (filterName == "untouched curves") {
        auto* curves = new CurvesFilter;
        curves->setTarget(p, d.layer->pixels());
        d.filter.reset(curves);
    } else {
        auto* blur = new GaussianBlurFilter;
        blur->setTarget(p, d.layer->pixels());
        blur->setRadius(24.0f);
        d.filter.reset(blur);
    }
    // Applied over the layer grown by the filter's reach, like the background computation.
    const QRect work = d.filter->inputRect(layerRect) & QRect(0, 0, W, H);
    d.applied = std::make_unique<ImageSurface>(work);
    ImageSurface scratch(work);
    d.filter->run(p, d.applied.get(), &scratch, d.layer->pixels(), StepRect(work, 1), 1, nullptr);
    return d;
}

// What the composite shows at (x, y) once the filter is applied: the filtered pixel inside the
// selection (and the layer), the layer's own pixel elsewhere.
unsigned int appliedAt(const Doc& d, const QRect& selection, int x, int y)
{
    const unsigned int own = d.layer->pixels()->pixel(x, y);
    if (!selection.isNull() && !selection.contains(x, y)) return own;
    return d.applied->rect().contains(x, y) ? d.applied->pixel(x, y) : own;
}

} // namespace

class TestSteppedPreview : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyCellShowsTheAppliedResult_data();
    void everyCellShowsTheAppliedResult();
    void navigatorShowsThePreview_data();
    void navigatorShowsThePreview();
};

void TestSteppedPreview::everyCellShowsTheAppliedResult_data()
{
    QTest::addColumn<QString>("filterName");
    QTest::addColumn<float>("zoom");
    QTest::addColumn<QRect>("view");
    QTest::addColumn<QRect>("layerRect");
    QTest::addColumn<QRect>("selection");
    const QRect canvas(0, 0, W, H), oddView(101, 77, 700, 500), oddLayer(5, 3, 1001, 795);
    const QRect oddSelection(33, 45, 969, 645);
    struct Zoom
    {
        const char* name;
        float zoom;
    };
    const Zoom zooms[] = {{"16.67 %", 1.0f / 6.0f}, {"12.5 %", 0.125f}, {"25 %", 0.25f}, {"8.33 %", 1.0f / 12.0f}};
    for (const char* filter : {"curves", "gaussian"})
        for (const Zoom& z : zooms) {
            const QString n = QStringLiteral("%1 %2").arg(filter, z.name);
            QTest::newRow(qPrintable(n + ", whole view")) << filter << z.zoom << canvas << canvas << QRect();
            QTest::newRow(qPrintable(n + ", odd view")) << filter << z.zoom << oddView << canvas << QRect();
            QTest::newRow(qPrintable(n + ", odd selection")) << filter << z.zoom << canvas << canvas << oddSelection;
            if (QLatin1String(filter) == QLatin1String("curves"))
                QTest::newRow(qPrintable(n + ", odd layer")) << filter << z.zoom << canvas << oddLayer << QRect();
        }
}

void TestSteppedPreview::everyCellShowsTheAppliedResult()
{
    QFETCH(QString, filterName);
    QFETCH(float, zoom);
    QFETCH(QRect, view);
    QFETCH(QRect, layerRect);
    QFETCH(QRect, selection);
    Doc d = makeDoc(filterName, layerRect, selection);
    Project* p = d.project.get();
    p->setViewport(view, QPointF(), zoom);
    p->compositeProject(false);
    QVERIFY(p->setActiveFilter(d.filter.get()));
    p->setViewport(view, QPointF(), zoom);
    p->compositeProject(true);
    const int step = p->viewDownscale();
    QVERIFY(step > 1);
    // The Gaussian's preview blurs the level's samples with the radius scaled down: close to the
    // applied result, and never the unblurred pixel where that is far from it.
    const bool exact = filterName == "curves";
    int bad = 0, cells = 0;
    QString first;
    {
        Project::PyramidDisplayLock lock(p);
        const ImageSurface* level = p->pyramid().at(p->compositeLevel(step));
        for (int j = 0; j < level->height(); ++j)
            for (int i = 0; i < level->width(); ++i) {
                const int x = i * step, y = j * step;
                if (x + step > W || y + step > H || !QRect(x, y, step, step).intersects(view)) continue;
                ++cells;
                const unsigned int want = appliedAt(d, selection, x, y);
                const unsigned int own = d.layer->pixels()->pixel(x, y);
                const unsigned int got = level->pixel(i, j);
                const bool wrong = exact ? got != want
                                         : (got == own && channelDistance(own, want) > 120) ||
                                               channelDistance(got, want) > 160;
                if (!wrong) continue;
                if (!bad++)
                    first = QStringLiteral("cell at (%1, %2) shows %3, applied %4, unfiltered %5")
                                .arg(x)
                                .arg(y)
                                .arg(got, 8, 16, QLatin1Char('0'))
                                .arg(want, 8, 16, QLatin1Char('0'))
                                .arg(own, 8, 16, QLatin1Char('0'));
            }
    }
    QVERIFY(cells > 1000);
    QVERIFY2(bad == 0, qPrintable(QStringLiteral("%1 of %2 cells wrong; first: %3").arg(bad).arg(cells).arg(first)));
    p->setActiveFilter(nullptr);
}

void TestSteppedPreview::navigatorShowsThePreview_data()
{
    QTest::addColumn<QString>("filterName");
    QTest::newRow("curves") << "curves";
    QTest::newRow("untouched curves") << "untouched curves";
}

void TestSteppedPreview::navigatorShowsThePreview()
{
    QFETCH(QString, filterName);
    Doc d = makeDoc(filterName, QRect(0, 0, W, H), QRect());
    Project* p = d.project.get();
    p->setViewport(p->canvasRect(), QPointF(), 1.0f / 6.0f);
    p->compositeProject(false);
    auto thumbnailMismatch = [&](QString* where) {
        Project::PyramidDisplayLock lock(p);
        const ImageSurface* thumb = p->previewSurface();
        const int s = p->thumbnailStep();
        int bad = 0;
        for (int j = 0; j < thumb->height(); ++j)
            for (int i = 0; i < thumb->width(); ++i) {
                const unsigned int want = appliedAt(d, QRect(), i * s, j * s);
                if (thumb->pixel(i, j) != want && !bad++)
                    *where = QStringLiteral("(%1, %2) shows %3, the image with the filter %4")
                                 .arg(i * s)
                                 .arg(j * s)
                                 .arg(thumb->pixel(i, j), 8, 16, QLatin1Char('0'))
                                 .arg(want, 8, 16, QLatin1Char('0'));
            }
        return bad;
    };
    QString where;
    d.filter->setShowPreview(false);
    QVERIFY(p->setActiveFilter(d.filter.get()));
    p->compositeProject(true);
    // The dialog's preview is switched on: the view and the navigator show it.
    d.filter->setShowPreview(true);
    p->compositeProject(true);
    QVERIFY2(thumbnailMismatch(&where) == 0, qPrintable(where));
    // The navigator is refreshed while the preview is shown (a layer setting changed meanwhile): it
    // reads nothing the view's preview did not compute for it.
    p->layerParamChanged();
    p->compositeProject(true);
    QVERIFY2(thumbnailMismatch(&where) == 0, qPrintable(where));
    // A full-resolution pass in between does not take the preview's turn.
    p->filterParamChanged();
    p->compositeProject(false);
    p->compositeProject(true);
    QVERIFY2(thumbnailMismatch(&where) == 0, qPrintable(where));
    {
        Project::PyramidDisplayLock lock(p);
        const ImageSurface* level = p->pyramid().at(p->compositeLevel(p->viewDownscale()));
        const int s = p->viewDownscale();
        for (int j = 0; j < level->height(); j += 7)
            for (int i = 0; i < level->width(); i += 5)
                QCOMPARE(level->pixel(i, j), appliedAt(d, QRect(), i * s, j * s));
    }
    p->setActiveFilter(nullptr);
}

QTEST_MAIN(TestSteppedPreview)
#include "tst_steppedpreview.moc"
