// Camera raw development on a 24-megapixel raw: a linear DNG of 6000 x 4000 written here (a synthetic
// photograph: soft light, shapes, fine grain) and decoded by the codec library, as opening a raw file
// does. Three measurements:
// - an exposure change until the view shows it: the setter, then an interactive composite pass of the
//   shown tiles at fit zoom in a 1920 x 1080 window, against one 16 ms frame;
// - the full-resolution development (every control away from its default, every tone-equaliser map
//   set) on one core, against a copy pass over the same pixels on one core (the 48-bit rows copied
//   with memcpy), both in the thread's processor time; all cores beside it for information;
// - a straighten drag on the raw layer at fit zoom (a move of the pointer until the shown tiles are
//   current), against one frame, with the peak image memory the preview took.
#include "BenchSupport.h"
#include "document/layers/CameraRawLayer.h"
#include "document/Project.h"
#include "document/layers/ToneEQLevels.h"
#include "imaging/ImageFile.h"
#include "imaging/ImageSurface.h"
#include "imaging/support/DngWriter.h"
#include "tools/StraightenTool.h"

#include <FreeImage.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int kW = 6000, kH = 4000;
// Drag moves and exposure changes timed (MORVANTA_BENCH_ITERATIONS overrides, for profiling).
const int kIterations = qEnvironmentVariableIsSet("MORVANTA_BENCH_ITERATIONS") ? qEnvironmentVariableIntValue("MORVANTA_BENCH_ITERATIONS") : 40;

// Mean seconds per iteration, by name.
std::map<std::string, double>& means()
{
    static std::map<std::string, double> m;
    return m;
}
// The straighten preview's memory: what its first frame leaves (the project's working surfaces for
// tool previews and the threads' kept blocks) and the peak beyond that during the drag.
qint64 g_previewSettledBytes = -1;
qint64 g_previewPeakBytes = -1;

// The calling thread's processor time in seconds: the one-core figures count the time the thread ran,
// not the time a busy machine kept it waiting.
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The processor time of every thread of the process in seconds: what a pass costs the machine
// whatever else runs on it.
double processSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void record(benchmark::State& state, const std::string& name, double total)
{
    if (state.iterations()) means()[name] = total / double(state.iterations());
}

// One line of the shared aim table from two times in milliseconds.
void printAim(const char* operation, double oursMs, const std::string& peer, double peerMs, double aim)
{
    bench::printAim(operation, oursMs * 1e-3, peer, peerMs * 1e-3, aim);
}

// A synthetic photograph in linear light: a warm, soft light falling off to the corners, large soft
// shapes, and grain from a hash of the position.
void photoPixel(int x, int y, uint16_t* rgb)
{
    const double u = double(x) / kW, v = double(y) / kH;
    const double light = 0.55 * std::exp(-2.2 * ((u - 0.45) * (u - 0.45) + (v - 0.4) * (v - 0.4)));
    const double shapes = 0.12 * std::sin(u * 17.0) * std::cos(v * 11.0) + 0.08 * std::sin((u + v) * 41.0);
    unsigned h = unsigned(x) * 2654435761u ^ unsigned(y) * 40503u;
    h ^= h >> 15;
    const double grain = (double(h & 1023) / 1023.0 - 0.5) * 0.02;
    const double base = std::clamp(light + shapes + grain + 0.04, 0.0, 1.0);
    const double tint[3] = {1.08, 1.0, 0.86};
    for (int c = 0; c < 3; ++c)
        rgb[c] = uint16_t(std::clamp(base * tint[c] * (1.0 + 0.1 * std::sin(u * (7 + c) * 3.0)), 0.0, 1.0) * 65535.0);
}

// The raw bitmap, decoded once from the DNG; each benchmark makes its document from a copy.
FIBITMAP* decodedRaw()
{
    static FIBITMAP* raw = [] {
        initImageFileLibrary();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("photo.dng"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return static_cast<FIBITMAP*>(nullptr);
        file.write(dng::linearDng(kW, kH, photoPixel));
        file.close();
        ImageLoadStatus status;
        FIBITMAP* bitmap = loadImageFile(path, &status);
        if (!bitmap || FreeImage_GetImageType(bitmap) != FIT_RGB16) {
            std::fprintf(stderr, "the DNG did not decode as a camera raw image\n");
            std::exit(1);
        }
        return bitmap;
    }();
    return raw;
}

struct Document
{
    std::unique_ptr<Project> project;
    CameraRawLayer* layer = nullptr;
};

Document makeDocument()
{
    Document d;
    d.project = std::make_unique<Project>(FreeImage_Clone(decodedRaw()));
    d.layer = qobject_cast<CameraRawLayer*>(d.project->layers().value(0));
    if (!d.layer) {
        std::fprintf(stderr, "the document has no camera-raw layer\n");
        std::exit(1);
    }
    d.project->setIsActive(true);
    const float zoom = std::min(1920.0f / float(kW), 1080.0f / float(kH));
    d.project->setViewport(d.project->canvasRect(), QPointF(), zoom);
    d.project->compositeProject(true);
    return d;
}

// Every control away from its default, every band of every map set.
void developEverything(CameraRawLayer* layer)
{
    layer->setExposure(0.6f);
    layer->setBlackLevel(0.12f);
    layer->setFillLight(0.3f);
    layer->setRecovery(0.25f);
    layer->setTemperatureAdjust(0.2f);
    layer->setVibrance(0.35f);
    layer->setContrast(0.25f);
    layer->setClarity(0.5f);
    layer->setCrossProcess(0.15f);
    ToneEQLevels* maps[] = {layer->rgbLevels(), layer->redLevels(), layer->greenLevels(), layer->blueLevels()};
    for (int i = 0; i < 4; ++i) {
        maps[i]->setShadows(0.2f - 0.05f * i);
        maps[i]->setDarks(0.1f * i);
        maps[i]->setLights(-0.15f + 0.05f * i);
        maps[i]->setHighlights(0.1f);
    }
}

void BM_ExposureToView(benchmark::State& state)
{
    Document d = makeDocument();
    developEverything(d.layer);
    d.project->compositeProject(true);
    int i = 0;
    double total = 0, cpu = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        const double cpu0 = processSeconds();
        clock.start();
        d.layer->setExposure(0.01f * float(++i % 100));
        d.project->compositeProject(true);
        const double t = double(clock.nsecsElapsed()) * 1.0e-9;
        cpu += processSeconds() - cpu0;
        total += t;
        state.SetIterationTime(t);
    }
    record(state, "exposure to view", total);
    record(state, "exposure to view, processor", cpu);
}

void BM_DevelopOneCore(benchmark::State& state)
{
    Document d = makeDocument();
    developEverything(d.layer);
    // The tables are the project's: the render threads wait while they are used here.
    QMutexLocker lock(&d.project->mutex());
    d.layer->prepareRender();
    const QRect bounds = d.layer->bounds();
    ImageSurface out(ImageSurface::Uninitialised{}, bounds);
    double total = 0;
    for (auto _ : state) {
        const double start = threadSeconds();
        d.layer->renderContent(&out, nullptr, StepRect(bounds, 1));
        const double t = threadSeconds() - start;
        total += t;
        state.SetIterationTime(t);
    }
    benchmark::DoNotOptimize(out.pixel(100, 100));
    record(state, "development, 1 core", total);
    state.counters["Mpx/s"] = benchmark::Counter(double(kW) * kH * double(state.iterations()) / 1e6 / total);
}

// The peer of one core's development: the raw image's rows copied (memcpy, the C library's fastest
// copy) into a second image of the same size.
void BM_CopyPassOneCore(benchmark::State& state)
{
    FIBITMAP* raw = decodedRaw();
    FIBITMAP* copy = FreeImage_Clone(raw);
    const size_t rowBytes = FreeImage_GetLine(raw);
    double total = 0;
    for (auto _ : state) {
        const double start = threadSeconds();
        for (int y = 0; y < kH; ++y) std::memcpy(FreeImage_GetScanLine(copy, y), FreeImage_GetScanLine(raw, y), rowBytes);
        const double t = threadSeconds() - start;
        total += t;
        state.SetIterationTime(t);
        benchmark::ClobberMemory();
    }
    FreeImage_Unload(copy);
    record(state, "copy pass, 1 core", total);
    state.counters["Mpx/s"] = benchmark::Counter(double(kW) * kH * double(state.iterations()) / 1e6 / total);
}

void BM_DevelopAllCores(benchmark::State& state)
{
    Document d = makeDocument();
    developEverything(d.layer);
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QMutexLocker lock(&d.project->mutex());
        std::unique_ptr<ImageSurface> developed(d.layer->rasterise());
        const double t = double(clock.nsecsElapsed()) * 1.0e-9;
        total += t;
        state.SetIterationTime(t);
        benchmark::DoNotOptimize(developed->pixel(100, 100));
    }
    record(state, "development, all cores", total);
}

void BM_StraightenDrag(benchmark::State& state)
{
    Document d = makeDocument();
    developEverything(d.layer);
    d.project->compositeProject(true);
    StraightenTool tool;
    d.project->setTool(&tool);
    tool.mousePressed(nullptr, d.project.get(), Vec2f(4000.0f, 2000.0f), 1.0f);
    const qint64 before = currentImageMemory();
    tool.mouseMoved(nullptr, d.project.get(), Vec2f(3999.0f, 2002.0f), 1.0f);
    d.project->compositeProject(true);
    const qint64 settled = currentImageMemory();
    g_previewSettledBytes = settled - before;
    resetPeakImageMemory();
    int i = 0;
    double total = 0, cpu = 0;
    for (auto _ : state) {
        const double a = 0.002 * double(++i % 200);
        QElapsedTimer clock;
        const double cpu0 = processSeconds();
        clock.start();
        tool.mouseMoved(nullptr, d.project.get(),
                        Vec2f(float(3000.0 + 1000.0 * std::cos(a)), float(2000.0 + 1000.0 * std::sin(a))), 1.0f);
        d.project->compositeProject(true);
        const double t = double(clock.nsecsElapsed()) * 1.0e-9;
        cpu += processSeconds() - cpu0;
        total += t;
        state.SetIterationTime(t);
    }
    record(state, "straighten drag, processor", cpu);
    g_previewPeakBytes = peakImageMemory() - settled;
    record(state, "straighten drag", total);
    tool.mouseMoved(nullptr, d.project.get(), Vec2f(4000.0f, 2000.0f), 0.0f);
    tool.cancel();
    d.project->setTool(nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::RegisterBenchmark("CameraRaw/exposure-to-view/6000x4000/fit-1920x1080", BM_ExposureToView)
        ->UseManualTime()
        ->Iterations(kIterations)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CameraRaw/develop/6000x4000/1-core", BM_DevelopOneCore)
        ->UseManualTime()
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CameraRaw/copy-pass/6000x4000/1-core", BM_CopyPassOneCore)
        ->UseManualTime()
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CameraRaw/develop/6000x4000/all-cores", BM_DevelopAllCores)
        ->UseManualTime()
        ->Iterations(10)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CameraRaw/straighten-drag/6000x4000/fit-1920x1080", BM_StraightenDrag)
        ->UseManualTime()
        ->Iterations(kIterations)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    auto ms = [](const char* name) {
        const auto it = means().find(name);
        return it == means().end() ? -1.0 : it->second * 1e3;
    };
    if (ms("exposure to view") > 0) printAim("raw exposure change to view", ms("exposure to view"), "frame", 16.0, 1.0);
    if (ms("development, 1 core") > 0 && ms("copy pass, 1 core") > 0)
        printAim("raw development 24 MP, 1 core", ms("development, 1 core"), "copy pass", ms("copy pass, 1 core"), 3.0);
    if (ms("straighten drag") > 0) printAim("raw straighten drag move", ms("straighten drag"), "frame", 16.0, 1.0);
    for (const char* name : {"exposure to view", "straighten drag"}) {
        const double cpu = ms((std::string(name) + ", processor").c_str());
        if (cpu > 0)
            std::printf("%s: %.1f ms of processor time per pass over all threads, %.1f ms per thread of %d\n", name,
                        cpu, cpu / QThread::idealThreadCount(), QThread::idealThreadCount());
    }
    if (ms("development, all cores") > 0)
        std::printf("development 24 MP on all cores: %.1f ms\n", ms("development, all cores"));
    if (g_previewPeakBytes >= 0)
        std::printf("straighten preview image memory: %.1f MB after its first frame (tool working surfaces and kept "
                    "blocks), peak %.1f MB more during the drag\n",
                    double(g_previewSettledBytes) / (1024.0 * 1024.0), double(g_previewPeakBytes) / (1024.0 * 1024.0));
    return 0;
}
