// Filter brushes on a 6000 x 4000 layer: the 128 x 128 tiles one move of a 300-pixel brush (hardness
// 0.5, so the area grows by 75 pixels on each side) needs, started on the worker pool as the tool starts
// them and waited for, until every tile is ready. Two cases per brush:
//   first move: a 40-pixel move right after the press, every cell of the area new (the worst case);
//   stroke move: one move of a 40-pixel-per-event stroke across the image, averaged over 40 moves
//                (most moves start no new tile or one column of them).
// Beside each figure, the same tiles copied on the same pool (copy jobs of the same rectangles) as
// ceiling, and the ratio filter time / copy time. Aim: a move's tiles ready within 16 ms.
#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "imaging/ImageSurface.h"
#include "imaging/WorkerPool.h"
#include "tools/filterbrush/DodgeBurnTool.h"
#include "tools/filterbrush/FxBrushTool.h"

#include <QGuiApplication>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <vector>

namespace {

constexpr int kW = 6000;
constexpr int kH = 4000;
constexpr float kSize = 300.0f;
constexpr int kMove = 40;

// The tool with its tile starter reachable from here.
template <class T>
struct Probe : T
{
    using FilterBrushTool::addTiles;
};

struct Doc
{
    std::unique_ptr<Project> project;
    BitmapLayer* layer = nullptr;
};

Doc& doc()
{
    static Doc d = [] {
        Doc r;
        r.project = std::make_unique<Project>(kW, kH);
        r.layer = new BitmapLayer(r.project.get(), kW, kH);
        ImageSurface* s = r.layer->pixels();
        for (int y = 0; y < kH; ++y) {
            quint32* line = s->scanLine(y);
            for (int x = 0; x < kW; ++x) {
                unsigned v = unsigned(x) * 2654435761u ^ unsigned(y) * 40503u;
                v ^= v >> 13;
                line[x] = 0xff000000u | (v & 0x00ffffffu);
            }
        }
        r.project->insertLayer(r.layer, nullptr);
        return r;
    }();
    return d;
}

// The area one move from (x0, y) to (x0 + kMove, y) covers, as the tool computes it.
QRect moveArea(int x0, int y)
{
    const int r = int(kSize / 2);
    QRect area(x0 - r, y - r, 2 * r + kMove, 2 * r);
    const int g = FilterBrushTool::areaGrowth(kSize, 0.5f);
    area.adjust(-g, -g, g, g);
    return area & QRect(0, 0, kW, kH);
}

// Copies the cells of the new keys on the pool and waits: the ceiling of the same tiles.
double copyTiles(const QList<int>& keys, ImageSurface* source)
{
    std::vector<std::unique_ptr<ImageSurface>> outs;
    QList<QFuture<void>> jobs;
    const auto t0 = std::chrono::steady_clock::now();
    for (int key : keys) {
        const QRect rect((key >> 16) * FilterBrushTool::CellSize, (key & 0xffff) * FilterBrushTool::CellSize,
                         FilterBrushTool::CellSize, FilterBrushTool::CellSize);
        outs.push_back(std::make_unique<ImageSurface>(rect));
        ImageSurface* out = outs.back().get();
        const QRect region = rect & source->rect();
        jobs.append(QtConcurrent::run(workerPool(), [out, source, region] {
            out->copyRegionFrom(source, StepRect(region, 1));
        }));
    }
    for (QFuture<void>& j : jobs)
        j.waitForFinished();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

template <class T>
std::unique_ptr<Probe<T>> makeTool(int fxMode)
{
    auto tool = std::make_unique<Probe<T>>();
    tool->settings()->setSize(kSize);
    tool->setHardness(0.5f);
    if constexpr (std::is_same_v<T, FxBrushTool>) tool->setMode(fxMode);
    tool->currentFilter()->setTarget(doc().project.get(), doc().layer->pixels());
    return tool;
}

// One brush: range(0) 0 = first move, 1 = stroke move.
template <class T>
void runBrush(benchmark::State& state, int fxMode)
{
    Project* project = doc().project.get();
    ImageSurface* source = doc().layer->pixels();
    const bool stroke = state.range(0) == 1;
    const int moves = stroke ? 40 : 1;
    double filterTotal = 0.0, copyTotal = 0.0, tiles = 0.0;
    int row = 0;
    for (auto _ : state) {
        auto tool = makeTool<T>(fxMode);
        // A fresh row of the image for every stroke: the pool's caches start cold alike.
        const int y = 300 + (row++ % 8) * 450;
        double filterTime = 0.0, copyTime = 0.0;
        QList<int> done;
        for (int m = 0; m < moves; ++m) {
            const QRect area = moveArea(200 + m * kMove, y);
            QList<int> fresh;
            for (int key : FilterBrushTool::cellKeys(area))
                if (!done.contains(key)) fresh.append(key);
            done += fresh;
            const auto t0 = std::chrono::steady_clock::now();
            tool->addTiles(project, source, area);
            tool->waitForTiles();
            filterTime += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            copyTime += copyTiles(fresh, source);
            tiles += double(fresh.size());
        }
        state.SetIterationTime(filterTime / moves);
        filterTotal += filterTime;
        copyTotal += copyTime;
    }
    const double n = double(state.iterations()) * moves;
    const double px = tiles * FilterBrushTool::CellSize * FilterBrushTool::CellSize;
    state.counters["tiles/move"] = tiles / n;
    state.counters["ms/move"] = filterTotal / n * 1e3;
    state.counters["copy_ms/move"] = copyTotal / n * 1e3;
    state.counters["Mpx/s"] = px / filterTotal / 1e6;
    state.counters["copy_Mpx/s"] = px / copyTotal / 1e6;
    state.counters["x_copy"] = filterTotal / copyTotal;
}

void BM_Dodge(benchmark::State& state)
{
    runBrush<DodgeBurnTool>(state, 0);
}
void BM_RedEye(benchmark::State& state)
{
    runBrush<RedEyeReduceTool>(state, 0);
}
void BM_FxSaturate(benchmark::State& state)
{
    runBrush<FxBrushTool>(state, FxBrushTool::Saturate);
}
void BM_FxBlur(benchmark::State& state)
{
    runBrush<FxBrushTool>(state, FxBrushTool::Blur);
}
void BM_FxSharpen(benchmark::State& state)
{
    runBrush<FxBrushTool>(state, FxBrushTool::Sharpen);
}

} // namespace

BENCHMARK(BM_Dodge)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedEye)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FxSaturate)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FxBlur)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FxSharpen)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::printf("worker pool threads: %d\n", workerPool()->maxThreadCount());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
