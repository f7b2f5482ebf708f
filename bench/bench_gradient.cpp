// The gradient command on a 6000 x 4000 layer (linear, radial and angle ramps of two stops, Normal mode,
// dithered, as the tool fills), on one thread and on all, beside a Normal blend pass of the same size
// at the same threads: the ramp's own cost is the difference. The command's time includes its undo
// snapshot of the layer and the crop to content, as a user's fill does. The aim is within 2x of the
// blend pass.
#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "document/commands/GradientCommand.h"
#include "imaging/BlendOp.h"
#include "imaging/Gradient.h"
#include "imaging/WorkerPool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QtConcurrent>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int kW = 6000, kH = 4000;

std::map<std::string, double>& timings()
{
    static std::map<std::string, double> t;
    return t;
}

void setThreads(bool all)
{
    workerPool()->setMaxThreadCount(all ? QThread::idealThreadCount() : 1);
}

const char* typeName(int type)
{
    return type == 0 ? "linear" : type == 1 ? "radial" : "angle";
}

std::unique_ptr<Project> makeDocument()
{
    auto project = std::make_unique<Project>(kW, kH);
    auto* layer = new BitmapLayer(project.get(), kW, kH);
    quint32 seed = 7;
    unsigned int* p = layer->pixels()->bits();
    for (qsizetype i = 0; i < qsizetype(kW) * kH; ++i) {
        seed = seed * 1664525u + 1013904223u;
        p[i] = 0xff000000u | (seed >> 8);
    }
    project->insertLayer(layer, nullptr);
    project->setIsActive(true);
    return project;
}

QVariant twoStops()
{
    Gradient g;
    g.addStop(QColor(20, 60, 200), 1.0f, 0.0f);
    g.addStop(QColor(250, 200, 40), 0.6f, 1.0f);
    return g.toVariant();
}

// Args: type, all threads.
void BM_GradientCommand(benchmark::State& state)
{
    const int type = int(state.range(0));
    const bool all = state.range(1) != 0;
    setThreads(all);
    static std::unique_ptr<Project> project = makeDocument();
    const QVariant stops = twoStops();
    double total = 0;
    for (auto _ : state) {
        GradientCommand command(stops, QPoint(1500, 1000), QPoint(4500, 3000), 0, true, 1.0f, false, false,
                                Gradient::GradientType(type));
        QElapsedTimer clock;
        clock.start();
        command.apply(project.get());
        const double t = double(clock.nsecsElapsed()) * 1e-9;
        total += t;
        state.SetIterationTime(t);
    }
    if (state.iterations())
        timings()[std::string("gradient ") + typeName(type) + (all ? " all" : " 1")] = total / double(state.iterations());
    state.counters["Mpx/s"] = benchmark::Counter(double(kW) * kH * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// The fill alone, as the command runs it in bands: the ramp rendered into a work surface and composited
// in Normal mode over the layer in place (no undo snapshot, no crop). Args: type, all threads.
void BM_GradientFill(benchmark::State& state)
{
    const int type = int(state.range(0));
    const bool all = state.range(1) != 0;
    setThreads(all);
    static ImageSurface* layer = nullptr;
    static ImageSurface* work = nullptr;
    if (!layer) {
        layer = new ImageSurface(kW, kH);
        work = new ImageSurface(kW, kH);
        quint32 seed = 5;
        for (qsizetype i = 0; i < qsizetype(kW) * kH; ++i) {
            seed = seed * 1664525u + 1013904223u;
            layer->bits()[i] = 0xff000000u | (seed >> 8);
        }
    }
    const QVariant stops = twoStops();
    QList<QRect> bands = GradientCommand::bands(QRect(0, 0, kW, kH));
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QtConcurrent::blockingMap(workerPool(), bands, [&](QRect& band) {
            Gradient ramp;
            ramp.fromVariant(stops);
            GradientCommand::fill(layer, layer, work, nullptr, StepRect(band, 1), &ramp, 1.0f, QPoint(1500, 1000),
                                  QPoint(4500, 3000), 0, true, false, false, type);
        });
        const double t = double(clock.nsecsElapsed()) * 1e-9;
        total += t;
        state.SetIterationTime(t);
    }
    if (state.iterations())
        timings()[std::string("fill ") + typeName(type) + (all ? " all" : " 1")] = total / double(state.iterations());
    state.counters["Mpx/s"] = benchmark::Counter(double(kW) * kH * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// A Normal blend of a full-size layer over another in bands of 256 rows on the worker pool.
void BM_NormalBlendPass(benchmark::State& state)
{
    const bool all = state.range(0) != 0;
    setThreads(all);
    static ImageSurface* bottom = nullptr;
    static ImageSurface* top = nullptr;
    if (!bottom) {
        bottom = new ImageSurface(kW, kH);
        top = new ImageSurface(kW, kH);
        quint32 seed = 11;
        for (qsizetype i = 0; i < qsizetype(kW) * kH; ++i) {
            seed = seed * 1664525u + 1013904223u;
            bottom->bits()[i] = 0xff000000u | (seed >> 8);
            top->bits()[i] = (seed & 0xff000000u) | ((seed >> 4) & 0xffffffu);
        }
    }
    QList<QRect> bands = GradientCommand::bands(QRect(0, 0, kW, kH));
    const BlendOp* normal = createBlendOp(0);
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QtConcurrent::blockingMap(workerPool(), bands, [&](QRect& band) {
            normal->compositeMasked(bottom, bottom, top, nullptr, StepRect(band, 1), 1.0f);
        });
        const double t = double(clock.nsecsElapsed()) * 1e-9;
        total += t;
        state.SetIterationTime(t);
    }
    if (state.iterations()) timings()[std::string("normal blend") + (all ? " all" : " 1")] = total / double(state.iterations());
    state.counters["Mpx/s"] = benchmark::Counter(double(kW) * kH * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    for (int all : {0, 1}) {
        benchmark::RegisterBenchmark((std::string("NormalBlendPass/6000x4000/") + (all ? "all" : "1")).c_str(),
                                     BM_NormalBlendPass)
            ->Arg(all)
            ->UseManualTime()
            ->Iterations(5)
            ->Unit(benchmark::kMillisecond);
        for (int type : {0, 1, 2})
            benchmark::RegisterBenchmark(
                (std::string("GradientFill/") + typeName(type) + "/6000x4000/" + (all ? "all" : "1")).c_str(),
                BM_GradientFill)
                ->Args({type, all})
                ->UseManualTime()
                ->Iterations(5)
                ->Unit(benchmark::kMillisecond);
        for (int type : {0, 1, 2})
            benchmark::RegisterBenchmark(
                (std::string("GradientCommand/") + typeName(type) + "/6000x4000/" + (all ? "all" : "1")).c_str(),
                BM_GradientCommand)
                ->Args({type, all})
                ->UseManualTime()
                ->Iterations(5)
                ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The command's time over the blend pass's at equal threads: the aim is at most 2.
    const auto& t = timings();
    for (const char* what : {"fill ", "gradient "})
        for (const char* threads : {" 1", " all"})
            for (int type : {0, 1, 2}) {
                const auto a = t.find(std::string(what) + typeName(type) + threads);
                const auto b = t.find(std::string("normal blend") + threads);
                if (a == t.end() || b == t.end()) continue;
                std::printf("ratio gradient %-7s %-6s / normal blend pass, threads %-3s: %.2f  (%.1f ms vs %.1f ms)\n",
                            *what == 'f' ? "fill" : "command", typeName(type), threads + 1, a->second / b->second,
                            a->second * 1e3, b->second * 1e3);
            }
    return 0;
}
