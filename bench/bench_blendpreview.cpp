// The layer panel's blend-mode hover preview: from the command glue's setUndoCommand(layer, "blendMode",
// mode) to the view's composite being up to date, for a 6000 x 4000 layer over a 6000 x 4000 background
// at fit zoom in a 1920 x 1080 view (zoom 0.27), on one worker thread and on all of them. Beside it, a
// copy pass reads the same two view-step layers and writes the view-step result. The aim is one 16 ms
// frame: the figure printed as "frame ratio" is the preview time over 16 ms.

#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "imaging/WorkerPool.h"
#include "tools/CommandGlue.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QThread>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr float kFitZoom = std::min(1920.0f / kWidth, 1080.0f / kHeight);
// The modes a pointer passes over in the list, in its order.
constexpr int kHovered[] = {1, 8, 6, 13, 2, 9, 7, 12, 3, 4, 5, 16, 17, 18, 10, 11, 19, 14, 15};

struct Document
{
    std::unique_ptr<Project> project;
    BitmapLayer* top = nullptr;

    Document()
    {
        project = std::make_unique<Project>(kWidth, kHeight);
        QRandomGenerator rng(1920);
        auto* bottom = new BitmapLayer(project.get(), kWidth, kHeight);
        rng.fillRange(bottom->pixels()->bits(), size_t(bottom->pixels()->pixelCount()));
        for (qsizetype k = 0; k < bottom->pixels()->pixelCount(); ++k)
            bottom->pixels()->bits()[k] |= 0xff000000u;
        project->insertLayer(bottom, project->currentLayer());
        top = new BitmapLayer(project.get(), kWidth, kHeight);
        rng.fillRange(top->pixels()->bits(), size_t(top->pixels()->pixelCount()));
        project->insertLayer(top, project->currentLayer());
        // Active, as the shown project is: its render thread composites on each change as well, and a
        // timed pass that finds the thread at work waits for it under the project lock, so the time
        // measured is the time until the view's composite is up to date either way.
        project->setIsActive(true);
        project->setViewport(project->canvasRect(), QPointF(), kFitZoom);
        // Bring the view-step pyramid levels up to date before timing.
        project->setTilesDirty(project->canvasRect(), true);
        project->compositeProject(true);
    }
};

Document& document()
{
    static Document d;
    return d;
}

int allThreads()
{
    return QThread::idealThreadCount();
}

std::map<int, double>& previewSeconds()
{
    static std::map<int, double> m;
    return m;
}
double g_copySeconds = 0.0;

// The view step the canvas composites at for the fit zoom: the largest power of two not above 1/zoom.
int viewStep()
{
    int step = 1;
    while (step * 2 <= int(1.0f / kFitZoom))
        step *= 2;
    return step;
}

void BM_HoverPreview(benchmark::State& state)
{
    const int threads = state.range(0) == 0 ? allThreads() : int(state.range(0));
    workerPool()->setMaxThreadCount(threads);
    Document& d = document();
    Project* p = d.project.get();
    CommandGlue glue;
    glue.setProjectSource([p] { return p; });
    glue.startCommand(QStringLiteral("Layer 1: Set Blend Mode"), d.top, QStringLiteral("blendMode"));
    size_t i = 0;
    double best = 1e30;
    double total = 0.0;
    for (auto _ : state) {
        const int mode = kHovered[i++ % std::size(kHovered)];
        const auto t0 = Clock::now();
        glue.setUndoCommand(d.top, QStringLiteral("blendMode"), mode);
        p->compositeProject(true);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        best = std::min(best, s);
        total += s;
    }
    glue.cancelCommand();
    previewSeconds()[threads] = total / double(state.iterations());
    const int step = viewStep();
    state.counters["Mpx/s"] = benchmark::Counter(double(kWidth / step) * (kHeight / step) / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = threads;
    state.counters["best_ms"] = best * 1e3;
    workerPool()->setMaxThreadCount(allThreads());
}

// The same view-step pixels read from two layers and written once, by memcpy on one thread.
void BM_CopyPass(benchmark::State& state)
{
    const int step = viewStep();
    const size_t n = size_t(kWidth / step) * size_t(kHeight / step);
    std::vector<unsigned> a(n, 0x12345678u), b(n, 0x9abcdef0u), out(n);
    double total = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::memcpy(out.data(), a.data(), n * 4);
        std::memcpy(out.data(), b.data(), n * 4);
        benchmark::DoNotOptimize(out.data());
        total += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    g_copySeconds = total / double(state.iterations());
    state.counters["Mpx/s"] =
        benchmark::Counter(double(n) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::RegisterBenchmark("BlendPreview/copyPass", BM_CopyPass)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (int threads : {1, 0})
        benchmark::RegisterBenchmark("BlendPreview/hover/6000x4000/fit1920x1080", BM_HoverPreview)
            ->Arg(threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("view step %d (zoom %.3f); the machine is shared and loaded: figures vary from run to run\n",
                viewStep(), double(kFitZoom));
    for (const auto& [threads, seconds] : previewSeconds())
        std::printf(
            "hover preview, %d thread(s): %.2f ms; frame ratio (time / 16 ms) %.2f; time / copy pass %.1f\n",
            threads, seconds * 1e3, seconds / 0.016, g_copySeconds > 0 ? seconds / g_copySeconds : 0.0);
    return 0;
}
