#include "imaging/fill/ToleranceMap.h"

#include "imaging/fill/ColourDistance.h"
#include "imaging/fill/DistanceRow.h"
#include "imaging/WorkerPool.h"

#include <QList>
#include <QtConcurrent/QtConcurrentMap>

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <utility>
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

constexpr std::uint16_t Wall = 0xffff;

void storeWord(quint32* word, quint32 value)
{
    std::atomic_ref<quint32>(*word).store(value, std::memory_order_relaxed);
}

// n / d through one multiplication, exact for every 32-bit n (d >= 2).
class QuotientBy
{
public:
    explicit QuotientBy(quint32 d) : m_m(~std::uint64_t(0) / d + 1) {}
    quint32 operator()(quint32 n) const { return quint32((unsigned __int128)(m_m) * n >> 64); }

private:
    std::uint64_t m_m;
};


// Memory from the kernel in whole 2 MiB pages, advised for huge pages: on a virtual machine the
// page faults of fresh memory cost more than the search itself, and these buffers are large and
// filled at once. Contents are undefined after reserve.
class PageBuffer
{
public:
    PageBuffer() = default;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    PageBuffer(PageBuffer&& o) noexcept : m_data(std::exchange(o.m_data, nullptr)), m_bytes(std::exchange(o.m_bytes, 0)) {}
    ~PageBuffer() { release(); }
    // At least n bytes; false when they cannot be mapped.
    bool reserve(std::size_t n)
    {
        if (n <= m_bytes) return true;
        release();
        const std::size_t bytes = (n + HugePage - 1) & ~(HugePage - 1);
        void* raw = ::mmap(nullptr, bytes + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) return false;
        const auto start = reinterpret_cast<std::uintptr_t>(raw);
        const std::uintptr_t aligned = (start + HugePage - 1) & ~std::uintptr_t(HugePage - 1);
        if (aligned > start) ::munmap(raw, aligned - start);
        const std::uintptr_t end = start + bytes + HugePage, used = aligned + bytes;
        if (end > used) ::munmap(reinterpret_cast<void*>(used), end - used);
        ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
        m_data = reinterpret_cast<void*>(aligned);
        m_bytes = bytes;
        return true;
    }
    template <typename T> T* as() const { return static_cast<T*>(m_data); }

private:
    static constexpr std::size_t HugePage = std::size_t(2) << 20;
    void release()
    {
        if (m_data) ::munmap(m_data, m_bytes);
        m_data = nullptr;
        m_bytes = 0;
    }
    void* m_data = nullptr;
    std::size_t m_bytes = 0;
};

// The buckets of a queue keyed on the 16-bit levels: blocks of cells cut from 2 MiB slabs, taken
// from and given back to a free list (the slabs stay for the next flood).
class Buckets
{
public:
    Buckets() : m_levels(std::size_t(ToleranceMap::MaxValue) + 1) {}
    void push(int level, quint32 cell)
    {
        Level& l = m_levels[std::size_t(level)];
        if (l.fill == BlockSize) {
            l.blocks.push_back(takeBlock());
            l.fill = 0;
        }
        l.blocks.back()[l.fill++] = cell;
    }
    // Calls f on every cell of the level (f pushes only to higher levels) until it returns true; the
    // level's blocks go back to the pool. A large level is taken in increasing cell order, so the
    // search walks the grid forwards instead of hopping around it.
    // ahead(cell) is called some cells before f(cell), to have its memory fetched by then.
    template <typename F, typename A> void drain(int level, F&& f, A&& ahead)
    {
        constexpr std::size_t Distance = 16;
        Level& l = m_levels[std::size_t(level)];
        if (l.blocks.empty()) return;
        const std::size_t count = (l.blocks.size() - 1) * std::size_t(BlockSize) + std::size_t(l.fill);
        if (count >= SortFrom && m_sorted.reserve(count * sizeof(quint32)) && m_spare.reserve(count * sizeof(quint32))) {
            quint32* cells = m_sorted.as<quint32>();
            std::size_t n = 0;
            for (std::size_t b = 0; b < l.blocks.size(); ++b) {
                const int k = b + 1 == l.blocks.size() ? l.fill : BlockSize;
                std::copy(l.blocks[b], l.blocks[b] + k, cells + n);
                n += std::size_t(k);
            }
            release(l);
            cells = sortCells(count);
            for (std::size_t k = 0; k < count; ++k) {
                if (k + Distance < count) ahead(cells[k + Distance]);
                if (f(cells[k])) return;
            }
            return;
        }
        bool stopped = false;
        for (std::size_t b = 0; b < l.blocks.size() && !stopped; ++b) {
            const int n = b + 1 == l.blocks.size() ? l.fill : BlockSize;
            const quint32* block = l.blocks[b];
            for (int k = 0; k < n && !stopped; ++k) {
                if (std::size_t(k) + Distance < std::size_t(n)) ahead(block[std::size_t(k) + Distance]);
                stopped = f(block[k]);
            }
        }
        release(l);
    }
    // Empties every level (after a stopped flood) and sets the cell count the sort must cover.
    void reset(std::size_t cells)
    {
        for (Level& l : m_levels)
            if (!l.blocks.empty()) release(l);
        m_bits = 1;
        while (m_bits < 32 && (std::size_t(1) << m_bits) < cells)
            ++m_bits;
    }

private:
    static constexpr int BlockSize = 4096;
    static constexpr std::size_t SortFrom = 8192;
    static constexpr std::size_t SlabBytes = std::size_t(2) << 20;
    struct Level
    {
        std::vector<quint32*> blocks;
        int fill = BlockSize;
    };
    void release(Level& l)
    {
        m_free.insert(m_free.end(), l.blocks.begin(), l.blocks.end());
        l.blocks.clear();
        l.fill = BlockSize;
    }
    // Least significant digit first radix sort of the count cells in m_sorted, 11 bits a pass;
    // returns the buffer holding the result.
    quint32* sortCells(std::size_t count)
    {
        quint32* from = m_sorted.as<quint32>();
        quint32* to = m_spare.as<quint32>();
        for (int shift = 0; shift < m_bits; shift += 11) {
            std::array<std::uint32_t, 2048> counts{};
            for (std::size_t k = 0; k < count; ++k)
                ++counts[(from[k] >> shift) & 2047u];
            std::uint32_t sum = 0;
            for (std::uint32_t& c : counts) {
                const std::uint32_t n = c;
                c = sum;
                sum += n;
            }
            for (std::size_t k = 0; k < count; ++k)
                to[counts[(from[k] >> shift) & 2047u]++] = from[k];
            std::swap(from, to);
        }
        return from;
    }
    quint32* takeBlock()
    {
        if (m_free.empty()) {
            PageBuffer slab;
            if (!slab.reserve(SlabBytes)) throw std::bad_alloc();
            quint32* base = slab.as<quint32>();
            for (std::size_t k = SlabBytes / (BlockSize * sizeof(quint32)); k-- > 0;)
                m_free.push_back(base + k * BlockSize);
            m_slabs.push_back(std::move(slab));
        }
        quint32* b = m_free.back();
        m_free.pop_back();
        return b;
    }
    std::vector<Level> m_levels;
    std::vector<PageBuffer> m_slabs;
    std::vector<quint32*> m_free;
    PageBuffer m_sorted, m_spare;
    int m_bits = 32;
};

// Sets the levels of the points whose word (n of them, step apart) this pass has reached to Wall.
__attribute__((target_clones("avx2", "default"))) void markReached(const quint32* words, int n, int step, bool coarse,
                                                                   std::uint16_t* levels)
{
    const int shift = coarse ? 0 : 16;
    if (step == 1) {
        for (int i = 0; i < n; ++i)
            levels[i] = ((words[i] >> shift) & 0xffffu) != 0xffffu ? Wall : levels[i];
        return;
    }
    for (int i = 0; i < n; ++i)
        levels[i] = ((words[qsizetype(i) * step] >> shift) & 0xffffu) != 0xffffu ? Wall : levels[i];
}

// The flood one point at a time through the map itself, for when the levels of a huge grid cannot
// be allocated: the same values, without the level grid.
bool floodPointwise(ImageSurface* map, const ImageSurface* sample, const Grid& g, int sx, int sy,
                    const ColourDistanceRef& ref, bool coarse, bool lumaOnly, const std::atomic<bool>* stop)
{
    using ToleranceMap::MaxValue;
    using ToleranceMap::Unvisited;
    const int s = g.s;
    const int mapX = map->rect().left(), mapY = map->rect().top();
    const qint64 mapW = map->width();
    auto indexOf = [&](int x, int y) { return quint32(qint64(y - mapY) * mapW + (x - mapX)); };
    auto word = [&](quint32 value) { return coarse ? ((Unvisited << 16) | value) : ((value << 16) | value); };
    auto visited = [&](int x, int y) {
        const quint32 w = loadWord(map, x, y);
        return coarse ? (w & 0xffffu) != Unvisited : (w >> 16) != Unvisited;
    };
    std::vector<std::vector<quint32>> buckets(std::size_t(MaxValue) + 1);
    storeWord(map->pixelAddress(sx, sy), word(0));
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
                storeWord(map->pixelAddress(nx, ny), word(quint32(value)));
                buckets[std::size_t(value)].push_back(indexOf(nx, ny));
            }
        }
        std::vector<quint32>().swap(bucket);
    }
    return true;
}

} // namespace

namespace ToleranceMap {

struct Workspace::Impl
{
    PageBuffer levels;
    Buckets buckets;
    std::vector<quint32> seeds;
};

Workspace::Workspace() : d(std::make_unique<Impl>()) {}
Workspace::~Workspace() = default;

void Workspace::release()
{
    d = std::make_unique<Impl>();
}

quint32 thresholdFor(float tolerance)
{
    return quint32(fillThreshold(tolerance));
}

namespace {

bool floodLevels(ImageSurface* map, const ImageSurface* sample, const QPoint& seed, const StepRect& region, bool coarse,
                 bool lumaOnly, const std::atomic<bool>* stop, Workspace* workspace)
{
    std::unique_ptr<Workspace> own;
    if (!workspace) {
        own = std::make_unique<Workspace>();
        workspace = own.get();
    }
    Workspace::Impl& ws = *workspace->d;
    const Grid g(region, map->rect());
    if (g.isEmpty()) return true;
    const int s = g.s;
    const int sx = g.snap(seed.x(), g.x0, g.x1), sy = g.snap(seed.y(), g.y0, g.y1);
    const ColourDistanceRef ref(sample->pixel(seed.x(), seed.y()));
    const int gw = (g.x1 - g.x0) / s + 1, gh = (g.y1 - g.y0) / s + 1;

    // The grid's levels with a border of walls, one 16-bit word per grid point: the distance of a
    // point not yet reached, Wall for a reached one (and the border), so the search needs neither
    // bounds tests nor the map to tell where it may go.
    const std::size_t stride = std::size_t(gw) + 2;
    const std::size_t cells = stride * (std::size_t(gh) + 2);
    if (cells > 0xffffffffu || !ws.levels.reserve(cells * sizeof(std::uint16_t)))
        return floodPointwise(map, sample, g, sx, sy, ref, coarse, lumaOnly, stop);
    std::uint16_t* lv = ws.levels.as<std::uint16_t>();
    std::fill(lv, lv + stride, Wall);
    std::fill(lv + (std::size_t(gh) + 1) * stride, lv + cells, Wall);
    const int mapX = map->rect().left();
    // The rows are independent: bands of them on the worker pool (each with its own gathering
    // buffer), the same values as one after another.
    constexpr int kBandRows = 64;
    QList<int> bands;
    for (int j = 0; j < gh; j += kBandRows)
        bands.append(j);
    std::atomic<bool> stopped{false};
    const auto band = [&](int& first) {
        if (stop && stop->load(std::memory_order_relaxed)) {
            stopped.store(true, std::memory_order_relaxed);
            return;
        }
        std::vector<quint32> gathered(static_cast<std::size_t>(gw));
        for (int j = first; j < std::min(gh, first + kBandRows); ++j) {
            const int y = g.y0 + j * s;
            std::uint16_t* row = lv + (std::size_t(j) + 1) * stride;
            row[0] = Wall;
            row[gw + 1] = Wall;
            const quint32* px = DistanceRow::samplePixels(sample, g.x0, y, gw, s, gathered.data());
            DistanceRow::distances(px, gw, ref, lumaOnly, row + 1);
            // Points this pass has reached before are walls. Only this pass writes the map, so these
            // plain reads race with nothing.
            markReached(map->scanLine(y) + (g.x0 - mapX), gw, s, coarse, row + 1);
        }
    };
    if (bands.size() > 1)
        QtConcurrent::blockingMap(workerPool(), bands, band);
    else if (!bands.isEmpty())
        band(bands.first());
    if (stopped.load()) return false;

    const qint64 rowStep = qint64(s) * qint64(map->width());
    quint32* origin = map->scanLine(g.y0) + (g.x0 - mapX);
    const quint32 st = quint32(stride);
    const QuotientBy rowOf{st};
    // The map word of grid row j, column i (both 1-based: the border is row and column 0).
    auto wordAt = [&](quint32 j, quint32 i) { return origin + (qint64(j) - 1) * rowStep + (qint64(i) - 1) * s; };
    const quint32 wordMask = coarse ? 0xffff0000u : 0u;
    auto word = [&](quint32 value) { return coarse ? (wordMask | value) : ((value << 16) | value); };

    // Values only grow along the search, so it runs level by level: at level L, everything reachable
    // through points of distance at most L gets L (a scanline fill over the levels grid), and each
    // point met beyond that is final at once with its own distance (no path reaches it below that)
    // and waits in that level's bucket, to be filled from when its level comes.
    Buckets& buckets = ws.buckets;
    buckets.reset(cells);
    std::vector<quint32>& seeds = ws.seeds;
    auto reachBeyond = [&](quint32 j, quint32 i, int d) __attribute__((always_inline)) {
        lv[std::size_t(j) * stride + i] = Wall;
        storeWord(wordAt(j, i), word(quint32(d)));
        buckets.push(d, j * st + i);
    };
    // The scanline fill at level L from a point already given L.
    auto fillLevel = [&](quint32 start, int L) -> bool {
        const quint32 w = word(quint32(L));
        seeds.clear();
        seeds.push_back(start);
        bool first = true;
        while (!seeds.empty()) {
            const quint32 cell = seeds.back();
            seeds.pop_back();
            if (!first && lv[cell] == Wall) continue; // taken by an earlier span of this level
            first = false;
            if (stop && stop->load(std::memory_order_relaxed)) return false;
            const quint32 j = rowOf(cell), i = cell - j * st;
            std::uint16_t* row = lv + std::size_t(j) * stride;
            quint32 a = i, b = i;
            while (row[a - 1] <= L)
                --a;
            while (row[b + 1] <= L)
                ++b;
            // (The start point holds its value already.)
            quint32* target = wordAt(j, a);
            for (quint32 k = a; k <= b; ++k, target += s) {
                if (row[k] == Wall) continue;
                row[k] = Wall;
                storeWord(target, w);
            }
            if (row[a - 1] != Wall) reachBeyond(j, a - 1, row[a - 1]);
            if (row[b + 1] != Wall) reachBeyond(j, b + 1, row[b + 1]);
            for (const quint32 nj : {j - 1, j + 1}) {
                const std::uint16_t* next = lv + std::size_t(nj) * stride;
                bool inRun = false;
                for (quint32 k = a; k <= b; ++k) {
                    const int d = next[k];
                    if (d <= L) {
                        if (!inRun) seeds.push_back(nj * st + k);
                        inRun = true;
                    } else {
                        inRun = false;
                        if (d != Wall) reachBeyond(nj, k, d);
                    }
                }
            }
        }
        return true;
    };

    const quint32 seedJ = quint32((sy - g.y0) / s) + 1, seedI = quint32((sx - g.x0) / s) + 1;
    storeWord(wordAt(seedJ, seedI), word(0));
    lv[std::size_t(seedJ) * stride + seedI] = Wall;
    if (!fillLevel(seedJ * st + seedI, 0)) return false;
    for (int level = 1; level <= MaxValue; ++level) {
        bool stopped = false;
        buckets.drain(
            level,
            [&](quint32 cell) {
                // Most points met beyond a level are shut in by the time their own level comes.
                if ((lv[cell - 1] & lv[cell + 1] & lv[cell - stride] & lv[cell + stride]) == Wall) return false;
                return (stopped = !fillLevel(cell, level));
            },
            [&](quint32 cell) {
                __builtin_prefetch(lv + cell - stride);
                __builtin_prefetch(lv + cell);
                __builtin_prefetch(lv + cell + stride);
            });
        if (stopped) return false;
    }
    return true;
}

} // namespace

bool flood(ImageSurface* map, const ImageSurface* sample, const QPoint& seed, const StepRect& region, bool coarse,
           bool lumaOnly, const std::atomic<bool>* stop, Workspace* workspace)
{
    if (!map || !sample) return true;
    try {
        return floodLevels(map, sample, seed, region, coarse, lumaOnly, stop, workspace);
    } catch (const std::bad_alloc&) {
        // Out of memory part way: what is written is final, the rest stays unvisited.
        return false;
    }
}

void distances(ImageSurface* map, const ImageSurface* sample, const QPoint& seed, const StepRect& region,
               bool lumaOnly)
{
    if (!map || !sample) return;
    const Grid g(region, map->rect());
    if (g.isEmpty()) return;
    const ColourDistanceRef ref(sample->pixel(seed.x(), seed.y()));
    const int gw = (g.x1 - g.x0) / g.s + 1;
    std::vector<quint32> gathered(static_cast<std::size_t>(gw));
    std::vector<std::uint16_t> values(static_cast<std::size_t>(gw));
    for (int y = g.y0; y <= g.y1; y += g.s) {
        const quint32* px = DistanceRow::samplePixels(sample, g.x0, y, gw, g.s, gathered.data());
        DistanceRow::distances(px, gw, ref, lumaOnly, values.data());
        quint32* row = map->scanLine(y) + (g.x0 - map->rect().left());
        for (int i = 0; i < gw; ++i) {
            const quint32 v = values[std::size_t(i)];
            storeWord(row + qsizetype(i) * g.s, (v << 16) | v);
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
