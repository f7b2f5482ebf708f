// Every registered filter's live preview at fit zoom: a 6000 x 4000 photo-like layer in a 1920 x 1080
// view (zoom 0.27, so the view composites every second pixel), the filter at its defaults made the
// project's active filter, then the time from a parameter change to the view's composite being up
// to date (Project::compositeProject(true): the filter's preview over the visible tiles and the
// layer composited through it), on all threads. Each filter runs a warm-up pass and then seven timed
// ones; the median is compared with one 16 ms frame. The table lists every filter, slowest first,
// and an AIM line names the slowest. Beside the time each line gives the median processor time of a
// pass over all threads, and that divided by the thread count: on a busy machine, where the wall time
// says more about the other programs than about the pass, this is what the pass costs.
//
// Options: --filter=NAME runs only the classes whose name contains NAME; --repetitions=N.

#include "BenchSupport.h"
#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "effects/EffectsRegistry.h"
#include "filters/Filter.h"
#include "filters/FilterRegistry.h"
#include "imaging/ColourTables.h"
#include "imaging/Gradient.h"
#include "imaging/TextureCache.h"
#include "imaging/WorkerPool.h"
#include "items/Resources.h"

#include <QGuiApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <ctime>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The processor time of every thread of the process, in milliseconds.
double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr float kFitZoom = std::min(1920.0f / kWidth, 1080.0f / kHeight);
constexpr double kFrameMs = 16.0;

void fillPhoto(ImageSurface* s)
{
    quint32 state = 12345;
    for (int y = 0; y < kHeight; ++y) {
        quint32* row = s->scanLine(y);
        for (int x = 0; x < kWidth; ++x) {
            state = state * 1664525u + 1013904223u;
            const quint32 noise = state >> 28;
            row[x] = 0xff000000u | ((x * 255 / kWidth + noise) & 0xff) << 16 |
                     ((y * 255 / kHeight + noise) & 0xff) << 8 | ((x ^ y) & 0xff);
        }
    }
}

struct Result
{
    QString name;
    double medianMs;
    double bestMs;
    double cpuMs; // median processor time of a pass, all threads together
};

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QString only;
    int repetitions = 7;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--filter=", 9) == 0) only = QString::fromLocal8Bit(argv[i] + 9);
        if (std::strncmp(argv[i], "--repetitions=", 14) == 0) repetitions = std::max(1, std::atoi(argv[i] + 14));
    }
    initMorvantaResources();
    initColourTables();
    TextureCache::create();
    loadGradientPresets(QStringLiteral(":/Presets/Gradients.xml"));
    registerFilters();
    registerEffects();

    auto project = std::make_unique<Project>(kWidth, kHeight);
    auto* layer = new BitmapLayer(project.get(), kWidth, kHeight);
    fillPhoto(layer->pixels());
    project->insertLayer(layer, project->currentLayer());
    project->setCurrentLayer(layer);
    project->setIsActive(true);
    project->setViewport(project->canvasRect(), QPointF(), kFitZoom);
    project->setTilesDirty(project->canvasRect(), true);
    project->compositeProject(true);

    std::printf("Live preview at fit zoom (%d x %d at zoom %.2f), %d threads, median of %d passes\n", kWidth,
                kHeight, double(kFitZoom), QThread::idealThreadCount(), repetitions);
    std::vector<Result> results;
    for (const QString& name : registeredFilterNames()) {
        if (!only.isEmpty() && !name.contains(only)) continue;
        Filter* filter = createFilter(name);
        if (!filter) continue;
        ImageSurface* target = filter->isSelectionFilter() ? project->selection()->mask() : layer->pixels();
        filter->setTarget(project.get(), target);
        if (!project->setActiveFilter(filter)) {
            destroyFilter(filter);
            continue;
        }
        project->compositeProject(true);
        std::vector<double> ms, cpu;
        for (int i = 0; i < repetitions; ++i) {
            const double c0 = processCpuMs();
            const auto t0 = Clock::now();
            project->filterParamChanged();
            project->compositeProject(true);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            cpu.push_back(processCpuMs() - c0);
        }
        project->setActiveFilter(nullptr);
        project->compositeProject(true);
        destroyFilter(filter);
        std::sort(ms.begin(), ms.end());
        std::sort(cpu.begin(), cpu.end());
        results.push_back({name, ms[ms.size() / 2], ms.front(), cpu[cpu.size() / 2]});
        std::fprintf(stderr, "  %-28s %8.2f ms\n", qPrintable(name), ms[ms.size() / 2]);
    }
    std::sort(results.begin(), results.end(), [](const Result& a, const Result& b) { return a.medianMs > b.medianMs; });
    int over = 0;
    for (const Result& r : results) {
        over += r.medianMs > kFrameMs;
        std::printf("  %-28s %8.2f ms (best %6.2f)  %s   cpu %8.1f ms, %6.2f ms per thread\n", qPrintable(r.name),
                    r.medianMs, r.bestMs, r.medianMs <= kFrameMs ? "within" : "over", r.cpuMs,
                    r.cpuMs / QThread::idealThreadCount());
    }
    std::printf("%d of %zu filters over one %.0f ms frame\n", over, results.size(), kFrameMs);
    if (!results.empty())
        bench::printAim("slowest live preview at fit zoom, all threads (" + results.front().name.toStdString() + ")",
                        results.front().medianMs * 1e-3, "one frame", kFrameMs * 1e-3, 1.0);

    project.reset();
    deleteLiveFilters();
    TextureCache::destroy();
    freeGradientPresets();
    return 0;
}
