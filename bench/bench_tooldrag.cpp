// One drag move of the straighten tool, the warp tool (radius 500; pull, scale and rotate) and the
// gradient tool (linear, radial, angle) on a
// 6000 x 4000 document at fit zoom in a 1920 x 1080 view: the time from the pointer move handed to the
// tool until an interactive composite pass has brought the shown tiles up to date (the pass runs on
// this thread right after the move; a render thread that took the work first makes it wait for the
// project lock instead, so the figure is the time until the view is current either way). The goal is
// one 16 ms frame; the run ends with each drag's mean time over that frame.
#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "tools/GradientTool.h"
#include "tools/StraightenTool.h"
#include "tools/WarpTool.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int kW = 6000, kH = 4000;

// Mean seconds per drag move, by benchmark name.
std::map<std::string, double>& means()
{
    static std::map<std::string, double> m;
    return m;
}

void record(benchmark::State& state, const std::string& name, double total)
{
    if (state.iterations()) means()[name] = total / double(state.iterations());
}

std::unique_ptr<Project> makeDocument()
{
    auto project = std::make_unique<Project>(kW, kH);
    auto* layer = new BitmapLayer(project.get(), kW, kH);
    quint32 seed = 99;
    unsigned int* p = layer->pixels()->bits();
    for (qsizetype i = 0; i < qsizetype(kW) * kH; ++i) {
        seed = seed * 1664525u + 1013904223u;
        p[i] = 0xff000000u | (seed >> 8);
    }
    project->insertLayer(layer, nullptr);
    project->setIsActive(true);
    const float zoom = std::min(1920.0f / float(kW), 1080.0f / float(kH));
    project->setViewport(project->canvasRect(), QPointF(), zoom);
    project->compositeProject(true);
    return project;
}

void BM_StraightenDrag(benchmark::State& state)
{
    auto project = makeDocument();
    StraightenTool tool;
    project->setTool(&tool);
    tool.mousePressed(nullptr, project.get(), Vec2f(4000.0f, 2000.0f), 1.0f);
    int i = 0;
    double total = 0;
    for (auto _ : state) {
        const double a = 0.002 * double(++i % 200);
        QElapsedTimer clock;
        clock.start();
        tool.mouseMoved(nullptr, project.get(),
                        Vec2f(float(3000.0 + 1000.0 * std::cos(a)), float(2000.0 + 1000.0 * std::sin(a))), 1.0f);
        project->compositeProject(true);
        const double t = double(clock.nsecsElapsed()) * 1.0e-9;
        total += t;
        state.SetIterationTime(t);
    }
    record(state, "straighten", total);
    tool.mouseMoved(nullptr, project.get(), Vec2f(4000.0f, 2000.0f), 0.0f);
    tool.cancel();
    project->setTool(nullptr);
}

void BM_WarpDrag(benchmark::State& state)
{
    auto project = makeDocument();
    WarpTool tool;
    tool.setMode(WarpTool::WarpMode(state.range(0)));
    tool.setRadius(500.0f);
    project->setTool(&tool);
    tool.mousePressed(nullptr, project.get(), Vec2f(3000.0f, 2000.0f), 1.0f);
    project->compositeProject(true);
    int i = 0;
    double total = 0;
    for (auto _ : state) {
        // Round and round the centre at 300 pixels: every move changes the whole warped area.
        const double a = 0.05 * double(++i);
        QElapsedTimer clock;
        clock.start();
        tool.mouseMoved(nullptr, project.get(),
                        Vec2f(float(3000.0 + 300.0 * std::cos(a)), float(2000.0 + 300.0 * std::sin(a))), 1.0f);
        project->compositeProject(true);
        const double t = double(clock.nsecsElapsed()) * 1.0e-9;
        total += t;
        state.SetIterationTime(t);
    }
    record(state, std::string("warp ") + (state.range(0) == 0 ? "pull" : state.range(0) == 1 ? "scale" : "rotate"), total);
    // The release commits outside the timing.
    tool.mouseMoved(nullptr, project.get(), Vec2f(3000.0f, 2000.0f), 0.0f);
    project->setTool(nullptr);
}

void BM_GradientDrag(benchmark::State& state)
{
    auto project = makeDocument();
    GradientTool tool;
    tool.setType(int(state.range(0)));
    tool.gradient()->addStop(QColor(20, 60, 200), 1.0f, 0.0f);
    tool.gradient()->addStop(QColor(250, 200, 40), 0.6f, 1.0f);
    project->setTool(&tool);
    tool.mousePressed(nullptr, project.get(), Vec2f(1500.0f, 1000.0f), 1.0f);
    project->compositeProject(true);
    int i = 0;
    double total = 0;
    for (auto _ : state) {
        // The end point circles the start: every move changes the whole ramp.
        const double a = 0.05 * double(++i);
        QElapsedTimer clock;
        clock.start();
        tool.mouseMoved(nullptr, project.get(),
                        Vec2f(float(3000.0 + 1500.0 * std::cos(a)), float(2000.0 + 1500.0 * std::sin(a))), 1.0f);
        project->compositeProject(true);
        const double t = double(clock.nsecsElapsed()) * 1.0e-9;
        total += t;
        state.SetIterationTime(t);
    }
    record(state, std::string("gradient ") + (state.range(0) == 0 ? "linear" : state.range(0) == 1 ? "radial" : "angle"), total);
    // Ends without the fill: a tool switch drops the drag.
    project->setTool(nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::RegisterBenchmark("ToolDrag/straighten/6000x4000/fit", BM_StraightenDrag)
        ->UseManualTime()
        ->Iterations(60)
        ->Unit(benchmark::kMillisecond);
    for (int mode : {0, 1, 2})
        benchmark::RegisterBenchmark((std::string("ToolDrag/warp/") + (mode == 0 ? "pull" : mode == 1 ? "scale" : "rotate") +
                                      "/radius500/6000x4000/fit")
                                         .c_str(),
                                     BM_WarpDrag)
            ->Arg(mode)
            ->UseManualTime()
            ->Iterations(60)
            ->Unit(benchmark::kMillisecond);
    for (int type : {0, 1, 2})
        benchmark::RegisterBenchmark((std::string("ToolDrag/gradient/") + (type == 0 ? "linear" : type == 1 ? "radial" : "angle") +
                                      "/6000x4000/fit")
                                         .c_str(),
                                     BM_GradientDrag)
            ->Arg(type)
            ->UseManualTime()
            ->Iterations(60)
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Each drag move over the 16 ms frame: the aim is at most 1.
    for (const auto& [name, seconds] : means())
        std::printf("ratio drag move %-16s / 16 ms frame: %.2f  (%.1f ms)\n", name.c_str(), seconds / 0.016, seconds * 1e3);
    return 0;
}
