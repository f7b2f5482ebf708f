// The tolerance map's flood and plain distances against the obvious algorithm: a bucket queue of
// single pixels read through the sample's edge rule, one at a time. Whole maps must agree word for
// word, for both passes, at the fine and coarse steps, on random, photo-like and noisy images (the
// noisy ones large enough that whole levels are taken in sorted order), with seeds at the edges, a
// sample smaller than the map, a map away from the origin and pixels a pass reached before.
#include "imaging/ImageSurface.h"
#include "imaging/fill/ColourDistance.h"
#include "imaging/fill/ToleranceMap.h"

#include <QRandomGenerator>
#include <QTest>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

namespace {

int floorDiv(int a, int b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The grid of a region: multiples of the step whose whole cell lies inside (and inside the map).
struct SlowGrid
{
    int x0, y0, x1, y1, s;
    SlowGrid(const StepRect& region, const QRect& limit)
    {
        s = region.effectiveStep();
        const QRect a = StepRect::alignToStep(region.rect & limit, s);
        x0 = a.left();
        y0 = a.top();
        x1 = a.right() - s + 1;
        y1 = a.bottom() - s + 1;
    }
    bool isEmpty() const { return x1 < x0 || y1 < y0; }
    bool contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
    int snap(int v, int lo, int hi) const { return std::clamp(-floorDiv(-v, s) * s, lo, hi); }
};

// One pixel at a time: pop the lowest value, give each unvisited grid neighbour the larger of that
// value and its own distance.
void slowFlood(ImageSurface* map, const ImageSurface* sample, QPoint seed, const StepRect& region, bool coarse,
               bool lumaOnly)
{
    const SlowGrid g(region, map->rect());
    if (g.isEmpty()) return;
    const int s = g.s;
    const int sx = g.snap(seed.x(), g.x0, g.x1), sy = g.snap(seed.y(), g.y0, g.y1);
    const quint32 ref = sample->pixel(seed.x(), seed.y());
    auto word = [&](quint32 v) { return coarse ? ((0xffffu << 16) | v) : ((v << 16) | v); };
    auto visited = [&](int x, int y) {
        const quint32 w = map->pixel(x, y);
        return coarse ? (w & 0xffffu) != 0xffffu : (w >> 16) != 0xffffu;
    };
    std::vector<std::vector<QPoint>> buckets(0xffff);
    map->setPixel(sx, sy, word(0));
    buckets[0].push_back(QPoint(sx, sy));
    for (int current = 0; current <= 0xfffe; ++current) {
        while (!buckets[std::size_t(current)].empty()) {
            const QPoint p = buckets[std::size_t(current)].back();
            buckets[std::size_t(current)].pop_back();
            for (const QPoint d : {QPoint(s, 0), QPoint(0, s), QPoint(-s, 0), QPoint(0, -s)}) {
                const QPoint n = p + d;
                if (!g.contains(n.x(), n.y()) || visited(n.x(), n.y())) continue;
                const int m = std::min(colourDistance(sample->pixel(n.x(), n.y()), ref, lumaOnly), 0xfffe);
                const int value = std::max(m, current);
                map->setPixel(n.x(), n.y(), word(quint32(value)));
                buckets[std::size_t(value)].push_back(n);
            }
        }
    }
}

void slowDistances(ImageSurface* map, const ImageSurface* sample, QPoint seed, const StepRect& region, bool lumaOnly)
{
    const SlowGrid g(region, map->rect());
    const quint32 ref = sample->pixel(seed.x(), seed.y());
    for (int y = g.y0; y <= g.y1 && !g.isEmpty(); y += g.s)
        for (int x = g.x0; x <= g.x1; x += g.s) {
            const quint32 v = quint32(std::min(colourDistance(sample->pixel(x, y), ref, lumaOnly), 0xfffe));
            map->setPixel(x, y, (v << 16) | v);
        }
}

enum Kind { Runs, Photo, Noise, Walls };

// Runs of palette colours (transparent ones too), a smooth ramp with noise, plain channel noise
// around one colour (the hard case for a scanline search: short runs at every level), or a maze of
// dark walls with gaps on a noisy light ground.
std::unique_ptr<ImageSurface> makeImage(const QRect& r, Kind kind, quint32 seed)
{
    auto s = std::make_unique<ImageSurface>(r);
    QRandomGenerator rng(seed);
    const quint32 palette[] = {0xff204080u, 0xff204081u, 0xff80ff20u, 0x00000000u, 0x80ff0000u, 0xffffffffu,
                               0xff4d4d4du, 0xffff0000u};
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            quint32 c = 0;
            const int n = int(rng.bounded(8));
            switch (kind) {
            case Runs:
                c = (x == r.left() || rng.bounded(4) == 0) ? palette[rng.bounded(8)] : s->pixel(x - 1, y);
                break;
            case Photo:
                c = qRgba(qBound(0, 40 + x * 3 + n - 4, 255), qBound(0, 90 + y * 2 - n, 255),
                          qBound(0, 128 + int(40 * std::sin(x * 0.2 + y * 0.1)), 255), 255);
                break;
            case Noise:
                c = qRgba(60 + n, 120 + int(rng.bounded(8)), 180 + int(rng.bounded(8)), 255);
                break;
            case Walls:
                c = ((x % 9 == 4 && y % 13 != 0) || (y % 7 == 3 && x % 11 != 0)) ? qRgba(20 + n, 20, 30, 255)
                                                                                  : qRgba(200 + n, 190, 180, 255);
                break;
            }
            s->setPixel(x, y, c);
        }
    return s;
}

QString firstDifference(const ImageSurface& a, const ImageSurface& b)
{
    for (int y = a.rect().top(); y <= a.rect().bottom(); ++y)
        for (int x = a.rect().left(); x <= a.rect().right(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return QStringLiteral("%1,%2: %3, expected %4")
                    .arg(x)
                    .arg(y)
                    .arg(a.pixel(x, y), 8, 16, QLatin1Char('0'))
                    .arg(b.pixel(x, y), 8, 16, QLatin1Char('0'));
    return QString();
}

} // namespace

class TestToleranceMap : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void floodMatchesSlowFlood_data();
    void floodMatchesSlowFlood();
    void coarseThenFineAsThePreviewRuns();
    void distancesMatchSlowDistances_data();
    void distancesMatchSlowDistances();
    void stopLeavesOnlyFinalValues();
};

void TestToleranceMap::floodMatchesSlowFlood_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QRect>("mapRect");
    QTest::addColumn<QRect>("sampleRect");
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("coarse");
    QTest::addColumn<bool>("lumaOnly");
    const QRect small(0, 0, 83, 61);
    QTest::newRow("runs, fine") << int(Runs) << small << small << 1 << false << false;
    QTest::newRow("runs, fine, luma") << int(Runs) << small << small << 1 << false << true;
    QTest::newRow("runs, coarse step 3") << int(Runs) << small << small << 3 << true << false;
    QTest::newRow("photo, fine") << int(Photo) << small << small << 1 << false << false;
    QTest::newRow("photo, coarse step 4") << int(Photo) << small << small << 4 << true << false;
    QTest::newRow("walls, fine") << int(Walls) << small << small << 1 << false << false;
    QTest::newRow("noise, fine") << int(Noise) << small << small << 1 << false << false;
    // Levels of thousands of pixels each.
    QTest::newRow("noise, large, fine") << int(Noise) << QRect(0, 0, 420, 300) << QRect(0, 0, 420, 300) << 1 << false
                                        << false;
    QTest::newRow("walls, large, fine") << int(Walls) << QRect(0, 0, 300, 220) << QRect(0, 0, 300, 220) << 1 << false
                                        << false;
    // A layer smaller than the map reads transparent around its content.
    QTest::newRow("small sample, fine") << int(Runs) << small << QRect(10, 7, 40, 30) << 1 << false << false;
    QTest::newRow("small sample, coarse") << int(Photo) << small << QRect(10, 7, 40, 30) << 2 << true << false;
    // A map away from the origin, with a grid that does not start at its corner.
    QTest::newRow("offset map, fine") << int(Photo) << QRect(-13, 21, 70, 50) << QRect(-13, 21, 70, 50) << 1 << false
                                      << false;
    QTest::newRow("offset map, coarse") << int(Runs) << QRect(-13, 21, 70, 50) << QRect(-13, 21, 70, 50) << 5 << true
                                        << false;
    QTest::newRow("one row") << int(Noise) << QRect(0, 0, 200, 1) << QRect(0, 0, 200, 1) << 1 << false << false;
    QTest::newRow("one column") << int(Runs) << QRect(0, 0, 1, 150) << QRect(0, 0, 1, 150) << 1 << false << false;
}

void TestToleranceMap::floodMatchesSlowFlood()
{
    QFETCH(int, kind);
    QFETCH(QRect, mapRect);
    QFETCH(QRect, sampleRect);
    QFETCH(int, step);
    QFETCH(bool, coarse);
    QFETCH(bool, lumaOnly);
    ToleranceMap::Workspace workspace; // one for all floods of the row, as the preview keeps it
    for (quint32 imageSeed = 1; imageSeed <= 3; ++imageSeed) {
        auto image = makeImage(sampleRect, Kind(kind), imageSeed * 17 + quint32(kind));
        QRandomGenerator rng(imageSeed);
        const QPoint corners[] = {mapRect.topLeft(), mapRect.bottomRight(), mapRect.topRight()};
        for (int s = 0; s < 5; ++s) {
            // Random seeds inside, the corners, and one beside the map (rounded and kept inside).
            QPoint seed = s < 2 ? QPoint(mapRect.left() + int(rng.bounded(mapRect.width())),
                                         mapRect.top() + int(rng.bounded(mapRect.height())))
                                : corners[s - 2];
            if (s == 4 && imageSeed == 3) seed = mapRect.bottomRight() + QPoint(7, 3);
            ImageSurface fast(mapRect), slow(mapRect);
            fast.fill(0xffffffffu);
            slow.fill(0xffffffffu);
            const StepRect region(mapRect, step);
            QVERIFY(ToleranceMap::flood(&fast, image.get(), seed, region, coarse, lumaOnly, nullptr,
                                        s % 2 ? &workspace : nullptr));
            if (s == 3) workspace.release(); // given back, it is set up again by the next flood
            slowFlood(&slow, image.get(), seed, region, coarse, lumaOnly);
            const QString diff = firstDifference(fast, slow);
            QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("seed %1,%2 %3").arg(seed.x()).arg(seed.y()).arg(diff)));
        }
    }
}

void TestToleranceMap::coarseThenFineAsThePreviewRuns()
{
    // The preview's order: the coarse pass over the visible part, then the fine pass over all; the
    // fine pass overwrites the coarse values. Also a fine pass over part of the map first, whose
    // pixels the second fine pass must leave as they are (walls to it).
    const QRect rect(0, 0, 150, 110);
    for (quint32 imageSeed = 1; imageSeed <= 4; ++imageSeed) {
        auto image = makeImage(rect, imageSeed % 2 ? Noise : Walls, imageSeed);
        const QPoint seed(int(imageSeed * 31 % 150), int(imageSeed * 17 % 110));
        ToleranceMap::Workspace workspace;
        ImageSurface fast(rect), slow(rect);
        fast.fill(0xffffffffu);
        slow.fill(0xffffffffu);
        const StepRect visible(QRect(8, 16, 96, 64), 8), part(QRect(20, 10, 60, 50), 1), all(rect, 1);
        for (const StepRect& pass : {visible, part, all}) {
            const bool coarse = pass.step > 1;
            QVERIFY(ToleranceMap::flood(&fast, image.get(), seed, pass, coarse, false, nullptr, &workspace));
            slowFlood(&slow, image.get(), seed, pass, coarse, false);
            const QString diff = firstDifference(fast, slow);
            QVERIFY2(diff.isEmpty(), qPrintable(diff));
        }
    }
}

void TestToleranceMap::distancesMatchSlowDistances_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QRect>("sampleRect");
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("lumaOnly");
    QTest::newRow("runs") << int(Runs) << QRect(0, 0, 77, 45) << 1 << false;
    QTest::newRow("runs, luma") << int(Runs) << QRect(0, 0, 77, 45) << 1 << true;
    QTest::newRow("photo, step 3") << int(Photo) << QRect(0, 0, 77, 45) << 3 << false;
    QTest::newRow("small sample") << int(Runs) << QRect(5, 9, 30, 20) << 1 << false;
    QTest::newRow("small sample, step 2") << int(Photo) << QRect(5, 9, 30, 20) << 2 << true;
}

void TestToleranceMap::distancesMatchSlowDistances()
{
    QFETCH(int, kind);
    QFETCH(QRect, sampleRect);
    QFETCH(int, step);
    QFETCH(bool, lumaOnly);
    const QRect rect(0, 0, 77, 45);
    auto image = makeImage(sampleRect, Kind(kind), 5);
    for (const QPoint seed : {QPoint(0, 0), QPoint(40, 20), QPoint(76, 44)}) {
        ImageSurface fast(rect), slow(rect);
        fast.fill(0xffffffffu);
        slow.fill(0xffffffffu);
        ToleranceMap::distances(&fast, image.get(), seed, StepRect(rect, step), lumaOnly);
        slowDistances(&slow, image.get(), seed, StepRect(rect, step), lumaOnly);
        const QString diff = firstDifference(fast, slow);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }
}

void TestToleranceMap::stopLeavesOnlyFinalValues()
{
    // A stop requested before the flood: it returns false; every word it wrote holds its final value.
    const QRect rect(0, 0, 120, 90);
    auto image = makeImage(rect, Noise, 3);
    ImageSurface stopped(rect), full(rect);
    stopped.fill(0xffffffffu);
    full.fill(0xffffffffu);
    const std::atomic<bool> stop{true};
    QVERIFY(!ToleranceMap::flood(&stopped, image.get(), QPoint(60, 45), StepRect(rect, 1), false, false, &stop));
    QVERIFY(ToleranceMap::flood(&full, image.get(), QPoint(60, 45), StepRect(rect, 1), false, false, nullptr));
    for (int y = 0; y < rect.height(); ++y)
        for (int x = 0; x < rect.width(); ++x)
            QVERIFY(stopped.pixel(x, y) == 0xffffffffu || stopped.pixel(x, y) == full.pixel(x, y));
}

QTEST_GUILESS_MAIN(TestToleranceMap)
#include "tst_tolerancemap.moc"
