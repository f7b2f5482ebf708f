// Overhead of the filter run engine: a trivial point filter through Filter::run against the same
// kernel as a plain loop, with a copy pass as the memory-bandwidth ceiling.
#include "BenchSupport.h"
#include "imaging/WorkerPool.h"
#include "filters/FilterProcess.h"
#include "filters/PointFilter.h"

#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr int Width = 6000;
constexpr int Height = 4000;

// The one kernel shared by the plain loops and the filter, so the gap between them is the engine's
// own cost. XOR with 0x00ffffff flips the low three bytes of each pixel and leaves the top byte
// unchanged.
inline void invertRow(unsigned int* dst, const unsigned int* src, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = src[i] ^ 0x00ffffffu;
}

// Point filter that runs invertRow; splitMode ignores its argument and returns the split field,
// which each benchmark sets.
class BenchInvertFilter : public PointFilter
{
public:
    BenchInvertFilter() : PointFilter(QStringLiteral("Bench Invert")) {}

    int splitMode(int) override { return split; }
    int split = 0;

    // Walks the tile's rows after declaring their count with beginRows; when nextRow returns false
    // the tile stops and its remaining rows are left unwritten.
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override
    {
        const QRect r = item->region.rect;
        item->beginRows(item->rowSteps());
        for (int y = r.top(); y <= r.bottom(); ++y) {
            if (!item->nextRow()) return;
            invertRow(dst->pixelAddress(r.left(), y), src->pixelAddress(r.left(), y), r.width());
        }
    }
};

struct Surfaces
{
    // The multiplicative hash gives each pixel its own value; each surface holds 24 M pixels, 96
    // MB.
    Surfaces() : src(QRect(0, 0, Width, Height)), dst(QRect(0, 0, Width, Height))
    {
        for (qsizetype i = 0; i < src.pixelCount(); ++i)
            src.bits()[i] = unsigned(i * 2654435761u);
        dst.fill(0);
    }
    ImageSurface src;
    ImageSurface dst;
};

Surfaces& surfaces()
{
    // Static: both surfaces are built on the first call, before any timed loop, and are shared by
    // every benchmark.
    static Surfaces s;
    return s;
}

void setPixels(benchmark::State& state)
{
    // kIsRate divides by elapsed time: 24 Mpx per iteration times the iteration count, per second.
    state.counters["Mpx/s"] = benchmark::Counter(double(Width) * Height / 1e6 * double(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

void BM_CopyCeiling(benchmark::State& state)
{
    Surfaces& s = surfaces();
    // The copy moves pixelCount * 4 bytes, 96,000,000 for 24,000,000 pixels.
    bench::copyPass(state, s.src.constBits(), s.dst.bits(), size_t(s.src.pixelCount()) * 4, double(s.src.pixelCount()));
}

void BM_PlainLoop(benchmark::State& state)
{
    Surfaces& s = surfaces();
    for (auto _ : state) {
        for (int y = 0; y < Height; ++y)
            invertRow(s.dst.scanLine(y), s.src.scanLine(y), Width);
        // Keeps the destination writes from being optimised away.
        benchmark::ClobberMemory();
    }
    setPixels(state);
}

// The same loop visiting 512 x 512 tiles, as split mode 0 does: the cost of the access pattern alone.
void BM_PlainLoopTileOrder(benchmark::State& state)
{
    Surfaces& s = surfaces();
    for (auto _ : state) {
        for (int ty = 0; ty < Height; ty += 512)
            for (int tx = 0; tx < Width; tx += 512) {
                // The last column of tiles is narrower: 6000 - 5632 = 368 pixels; likewise the
                // last row is 4000 - 3584 = 416.
                const int n = std::min(512, Width - tx);
                for (int y = ty; y < std::min(ty + 512, Height); ++y)
                    invertRow(s.dst.pixelAddress(tx, y), s.src.pixelAddress(tx, y), n);
            }
        benchmark::ClobberMemory();
    }
    setPixels(state);
}

// Arguments: thread count (0 = every hardware thread), split mode (0 tiles, 1 row strips).
void BM_FilterRun(benchmark::State& state)
{
    Surfaces& s = surfaces();
    QThreadPool* pool = workerPool();
    // The pool is shared, so its thread count is saved here and restored after the loop.
    const int previous = pool->maxThreadCount();
    pool->setMaxThreadCount(state.range(0) > 0 ? int(state.range(0)) : QThread::idealThreadCount());
    BenchInvertFilter filter;
    filter.split = int(state.range(1));
    const StepRect work(QRect(0, 0, Width, Height), 1);
    for (auto _ : state) {
        filter.run(nullptr, &s.dst, nullptr, &s.src, work, 0, nullptr);
        benchmark::ClobberMemory();
    }
    pool->setMaxThreadCount(previous);
    // Reports the thread count the run actually used, with 0 resolved to the ideal count.
    state.counters["threads"] = state.range(0) > 0 ? double(state.range(0)) : QThread::idealThreadCount();
    setPixels(state);
}

} // namespace

BENCHMARK(BM_CopyCeiling)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainLoopTileOrder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilterRun)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
