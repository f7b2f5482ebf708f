// The zoomed-out view once the full-resolution pass has settled: each shown pyramid level is the
// area average of the composite, not a point sample of it (which turns a fine weave into moiré).
#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "imaging/pyramid/AreaAverage.h"
#include "support/TestPixels.h"

#include <QtTest>

#include <cmath>

namespace {

QImage pattern(const QString& name, int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned int v;
            if (name == "weave") // a one-pixel canvas weave: the worst case for point sampling
                v = ((x + y) & 1) ? 0xffe8e0d0u : 0xff302820u;
            else if (name == "stripes")
                v = (x % 3 == 0) ? 0xff0000ffu : 0xffffff00u;
            else // "photo": smooth gradients with noise and a half-transparent corner
                v = (x < w / 3 && y < h / 3 ? 0x80000000u : 0xff000000u) |
                    (((x * 255 / w) + (hashPixel(x, y, 1) & 15)) & 0xff) << 16 |
                    (((y * 255 / h) + (hashPixel(x, y, 2) & 15)) & 0xff) << 8 | ((x + y) & 0xff);
            img.setPixel(x, y, v);
        }
    return img;
}

// Mean absolute difference per channel between a pyramid level and the direct alpha-weighted
// average of each step x step block of the image.
double meanDifference(const QImage& image, const ImageSurface* level, int step)
{
    double total = 0;
    qint64 count = 0;
    for (int j = 0; j < level->height() && (j + 1) * step <= image.height(); ++j)
        for (int i = 0; i < level->width() && (i + 1) * step <= image.width(); ++i) {
            double a = 0, c[3] = {0, 0, 0};
            for (int y = j * step; y < (j + 1) * step; ++y)
                for (int x = i * step; x < (i + 1) * step; ++x) {
                    const QRgb p = image.pixel(x, y);
                    a += qAlpha(p);
                    c[0] += double(qRed(p)) * qAlpha(p);
                    c[1] += double(qGreen(p)) * qAlpha(p);
                    c[2] += double(qBlue(p)) * qAlpha(p);
                }
            const unsigned int got = level->pixel(i, j);
            const double n = double(step) * step;
            total += std::fabs(a / n - double(got >> 24));
            if (a > 0) {
                total += std::fabs(c[0] / a - double((got >> 16) & 0xff));
                total += std::fabs(c[1] / a - double((got >> 8) & 0xff));
                total += std::fabs(c[2] / a - double(got & 0xff));
            }
            count += 4;
        }
    return count ? total / double(count) : 0.0;
}

double shownDifference(Project& p, const QImage& image)
{
    const int step = p.viewDownscale();
    Project::PyramidDisplayLock lock(&p);
    return meanDifference(image, p.pyramid().at(p.compositeLevel(step)), 1 << p.compositeLevel(step));
}

} // namespace

class TestSettledView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void settledLevelIsAreaAveraged_data();
    void settledLevelIsAreaAveraged();
    void editedTilesSettleAgain();
};

void TestSettledView::settledLevelIsAreaAveraged_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<float>("zoom");
    QTest::addColumn<bool>("pointSampleFails");
    QTest::newRow("weave 50 %") << "weave" << 0.5f << true;
    QTest::newRow("weave 17 %") << "weave" << 0.17f << true;
    QTest::newRow("weave 6 %") << "weave" << 0.06f << true;
    QTest::newRow("stripes 25 %") << "stripes" << 0.25f << true;
    QTest::newRow("photo 17 %") << "photo" << 0.17f << false;
    QTest::newRow("photo 3 %") << "photo" << 0.03f << false;
}

void TestSettledView::settledLevelIsAreaAveraged()
{
    QFETCH(QString, content);
    QFETCH(float, zoom);
    QFETCH(bool, pointSampleFails);
    const QImage image = pattern(content, 700, 530);
    Project p(image);
    p.setIsActive(true);
    // The interactive pass at the view's step: point samples.
    p.setViewport(p.canvasRect(), QPointF(), zoom);
    p.compositeProject(true);
    QVERIFY(p.viewDownscale() > 1);
    const double interactive = shownDifference(p, image);
    if (pointSampleFails) QVERIFY2(interactive > 20.0, qPrintable(QString::number(interactive)));
    // The full-resolution pass settles every level above it.
    p.compositeProject(false);
    for (int i = 0; i < p.tileCount(); ++i) QVERIFY(p.tileState(i).settled);
    {
        Project::PyramidDisplayLock lock(&p);
        for (int k = 1; k < p.pyramid().size(); ++k) {
            const double d = meanDifference(image, p.pyramid().at(k), 1 << k);
            QVERIFY2(d <= 3.0, qPrintable(QStringLiteral("level %1: %2").arg(k).arg(d)));
            // Exactly one whole-level halving of the level below (level 1 is averaged block by
            // block during the pass, the others afterwards).
            const ImageSurface* level = p.pyramid().at(k);
            ImageSurface expected(level->width(), level->height());
            halveAreaAverage(p.pyramid().at(k - 1), &expected, expected.rect());
            for (int j = 0; j < level->height(); ++j)
                for (int i = 0; i < level->width(); ++i)
                    if (level->pixel(i, j) != expected.pixel(i, j))
                        QFAIL(qPrintable(QStringLiteral("level %1 (%2, %3)").arg(k).arg(i).arg(j)));
        }
    }
    // Zooming to another level keeps the settled levels instead of point sampling them again.
    p.setViewport(p.canvasRect(), QPointF(), zoom * 2.0f);
    p.compositeProject(true);
    QVERIFY2(shownDifference(p, image) <= 3.0, qPrintable(QString::number(shownDifference(p, image))));
}

void TestSettledView::editedTilesSettleAgain()
{
    QImage image = pattern("weave", 600, 400);
    Project p(image);
    auto* layer = static_cast<BitmapLayer*>(p.layers().first());
    p.setIsActive(true);
    p.setViewport(p.canvasRect(), QPointF(), 0.25f);
    p.compositeProject(false);
    // An edit: the changed tiles are composited at the view's step at once, then settle again.
    const QRect edit(130, 70, 150, 90);
    layer->pixels()->fillRect(0xff1060a0u, StepRect(edit, 1));
    for (int y = edit.top(); y <= edit.bottom(); ++y)
        for (int x = edit.left(); x <= edit.right(); ++x) image.setPixel(x, y, 0xff1060a0u);
    p.recompositeRect(edit);
    p.compositeProject(true);
    {
        Project::PyramidDisplayLock lock(&p);
        QCOMPARE(p.pyramid().at(2)->pixel(50, 30), 0xff1060a0u); // inside the edit, shown at once
    }
    QVERIFY(!p.tileState(p.tilesPerRow() * (100 / 64) + 200 / 64).settled);
    p.compositeProject(false);
    QVERIFY(shownDifference(p, image) <= 3.0);
    for (int i = 0; i < p.tileCount(); ++i) QVERIFY(p.tileState(i).settled);
}

QTEST_MAIN(TestSettledView)
#include "tst_settledview.moc"
