#include "imaging/fill/ToleranceMap.h"

#include "imaging/fill/ColourDistance.h"

#include <algorithm>
#include <vector>

namespace {

int floorDiv(int a, int b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

quint32 loadWord(const ImageSurface* map, int x, int y)
{
    auto* p = const_cast<quint32*>(map->pixelAddress(x, y));
    return std::atomic_ref<quint32>(*p).load(std::memory_order_relaxed);
}

void storeWord(ImageSurface* map, int x, int y, quint32 word)
{
    std::atomic_ref<quint32>(*map->pixelAddress(x, y)).store(word, std::memory_order_relaxed);
}

// The grid points of a region at its step: multiples of the step whose whole cell lies inside.
struct Grid
{
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1, s = 1;
    Grid(const StepRect& region, const QRect& limit)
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
    // A coordinate rounded up to the grid and kept inside [lo, hi].
    int snap(int v, int lo, int hi) const
    {
        int r = -floorDiv(-v, s) * s;
        if (r > hi) r = hi;
        if (r < lo) r = lo;
        return r;
    }
};

} // namespace

namespace ToleranceMap {

quint32 thresholdFor(float tolerance)
{
    return quint32(fillThreshold(tolerance));
}

bool flood(ImageSurface* map, const ImageSurface* sample, const QPoint& seed, const StepRect& region, bool coarse,
           bool lumaOnly, const std::atomic<bool>* stop)
{
    if (!map || !sample) return true;
    const Grid g(region, map->rect());
    if (g.isEmpty()) return true;
    const int s = g.s;
    const int sx = g.snap(seed.x(), g.x0, g.x1), sy = g.snap(seed.y(), g.y0, g.y1);
    const ColourDistanceRef ref(sample->pixel(seed.x(), seed.y()));
    const int mapX = map->rect().left(), mapY = map->rect().top();
    const qint64 mapW = map->width();
    auto indexOf = [&](int x, int y) { return quint32(qint64(y - mapY) * mapW + (x - mapX)); };
    auto word = [&](quint32 value) { return coarse ? ((Unvisited << 16) | value) : ((value << 16) | value); };
    auto visited = [&](int x, int y) {
        const quint32 w = loadWord(map, x, y);
        return coarse ? (w & 0xffffu) != Unvisited : (w >> 16) != Unvisited;
    };

    // A bucket queue over the 16-bit values: values only grow along the pops, so the buckets are
    // emptied in increasing order and each pixel is pushed once, when it is first reached (a later
    // path cannot give it a smaller maximum).
    std::vector<std::vector<quint32>> buckets(std::size_t(MaxValue) + 1);
    storeWord(map, sx, sy, word(0));
    buckets[0].push_back(indexOf(sx, sy));
    const int dx[4] = {s, 0, -s, 0};
    const int dy[4] = {0, s, 0, -s};
    for (int current = 0; current <= MaxValue; ++current) {
        std::vector<quint32>& bucket = buckets[std::size_t(current)];
        while (!bucket.empty()) {
            if (stop && stop->load(std::memory_order_relaxed)) return false;
            const quint32 index = bucket.back();
            bucket.pop_back();
            const int x = int(qint64(index) % mapW) + mapX, y = int(qint64(index) / mapW) + mapY;
            for (int k = 0; k < 4; ++k) {
                const int nx = x + dx[k], ny = y + dy[k];
                if (!g.contains(nx, ny) || visited(nx, ny)) continue;
                const int m = std::min(ref.distance(sample->pixel(nx, ny), lumaOnly), int(MaxValue));
                const int value = std::max(m, current);
                storeWord(map, nx, ny, word(quint32(value)));
                buckets[std::size_t(value)].push_back(indexOf(nx, ny));
            }
        }
        std::vector<quint32>().swap(bucket);
    }
    return true;
}

void distances(ImageSurface* map, const ImageSurface* sample, const QPoint& seed, const StepRect& region,
               bool lumaOnly)
{
    if (!map || !sample) return;
    const Grid g(region, map->rect());
    if (g.isEmpty()) return;
    const ColourDistanceRef ref(sample->pixel(seed.x(), seed.y()));
    for (int y = g.y0; y <= g.y1; y += g.s) {
        for (int x = g.x0; x <= g.x1; x += g.s) {
            const quint32 v = quint32(std::min(ref.distance(sample->pixel(x, y), lumaOnly), int(MaxValue)));
            storeWord(map, x, y, (v << 16) | v);
        }
    }
}

void thresholdInto(ImageSurface* work, const ImageSurface* map, float tolerance, quint32 colour,
                   const StepRect& region)
{
    if (!work || !map) return;
    const quint32 threshold = thresholdFor(tolerance);
    const Grid g(region, map->rect() & work->rect());
    if (g.isEmpty()) return;
    for (int y = g.y0; y <= g.y1; y += g.s) {
        quint32* row = work->scanLine(y) - work->rect().left();
        for (int x = g.x0; x <= g.x1; x += g.s)
            row[x] = wordValue(loadWord(map, x, y)) <= threshold ? colour : 0u;
    }
}

} // namespace ToleranceMap
