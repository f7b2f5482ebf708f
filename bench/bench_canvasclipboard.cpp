// Canvas commands and the clipboard on a 6000 x 4000 project with four full layers, on one thread and
// on all: Rotate Canvas 90° against libvips's vips_rot of the same four layers, Resize Image to half
// against vips_resize (Mitchell, with and without premultiplication), and Copy + Paste of one full
// layer; a plain copy of the same pixels beside each as the memory ceiling. Each command runs through
// the project as the window runs it and is undone outside the timing.
#if MORVANTA_HAVE_VIPS
// Before Qt: glib uses "signals" as a member name.
#include <vips/vips.h>
#endif

#include "BenchSupport.h"
#include "document/layers/BitmapLayer.h"
#include "document/commands/HistoryCommand.h"
#include "document/Project.h"
#include "document/commands/CanvasCommands.h"
#include "document/commands/ClipboardAccess.h"
#include "document/commands/ClipboardCommands.h"
#include "filters/MainWindow.h"
#include "imaging/WorkerPool.h"

#include <QGuiApplication>
#include <QThread>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int kW = 6000, kH = 4000, kLayers = 4;

// Runs commands on the project as the window's runCommand does; remembers the copied rectangle.
class BenchWindow : public MainWindow
{
public:
    explicit BenchWindow(Project* p) : project(p) { mainWindow = this; }
    ~BenchWindow() override { mainWindow = nullptr; }
    void runCommand(Command* cmd, Tool*) override
    {
        cmd->run(project);
        auto* history = qobject_cast<HistoryCommand*>(cmd);
        if (!history || history->isDiscarded()) delete cmd;
    }
    void showStatusTip(const QString&, bool) override {}
    void setCopiedRect(const QRect& r) override { copied = r; }
    QRect copiedRect() const override { return copied; }
    void zoomFit() override {}
    void startCommand(const QString&, QObject*, const QString&) override {}
    void startCompositeCommand(const QString&) override {}
    void setUndoCommand(QObject*, const QString&, const QVariant&) override {}
    void endCommand() override {}
    void setNoUndo(QObject*, const QString&, const QVariant&) override {}
    void setWithUndo(const QString&, QObject*, const QString&, const QVariant&) override {}
    void cancelCommand() override {}
    void showMessage(const QString&, const QString&) override {}
    int execDialog(const QString&, QObject*, bool) override { return 0; }
    Project* project;
    QRect copied;
};

// The in-process clipboard: holds the image as the system clipboard holds our own copy.
class HeldClipboard : public ClipboardAccess
{
public:
    ClipboardImage image() override { return {held.isNull() ? ClipboardImage::None : ClipboardImage::Decoded, held, held.size()}; }
    void setImage(const QImage& image) override { held = image; }
    QImage held;
};

Project& project()
{
    static Project* p = [] {
        auto* project = new Project(kW, kH);
        quint32 seed = 12345;
        for (int i = 0; i < kLayers; ++i) {
            auto* layer = new BitmapLayer(project, kW, kH);
            unsigned int* d = layer->pixels()->bits();
            for (qsizetype k = 0; k < qsizetype(kW) * kH; ++k) {
                seed = seed * 1664525u + 1013904223u;
                d[k] = seed | 0xff000000u;
            }
            project->insertLayer(layer, nullptr);
        }
        return project;
    }();
    return *p;
}

std::map<std::string, double>& timings()
{
    return bench::timings();
}

using WallClock = bench::WallClock;

std::string key(const char* what, bool all)
{
    return std::string(what) + (all ? " all" : " 1");
}

void record(benchmark::State& state, const std::string& name, double seconds, double pixels)
{
    if (state.iterations()) timings()[name] = seconds / double(state.iterations());
    state.counters["Mpx/s"] = benchmark::Counter(pixels * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["threads"] = state.range(0) ? QThread::idealThreadCount() : 1;
}

void setThreads(bool all)
{
    workerPool()->setMaxThreadCount(all ? QThread::idealThreadCount() : 1);
#if MORVANTA_HAVE_VIPS
    vips_concurrency_set(all ? QThread::idealThreadCount() : 1);
#endif
}

// A copy of every layer's pixels (four layers, or one): the memory ceiling.
void BM_CopyCeiling(benchmark::State& state)
{
    const int layers = int(state.range(1));
    Project& p = project();
    std::unique_ptr<unsigned int[]> dst(new unsigned int[size_t(kW) * kH]);
    std::memset(dst.get(), 0, size_t(kW) * kH * 4);
    WallClock clock;
    for (auto _ : state) {
        clock.start();
        for (int i = 0; i < layers; ++i) {
            std::memcpy(dst.get(), static_cast<BitmapLayer*>(p.getLayer(i))->pixels()->constBits(), size_t(kW) * kH * 4);
            benchmark::DoNotOptimize(dst.get());
        }
        clock.stop();
    }
    record(state, key(layers == 1 ? "copy 1 layer" : "copy 4 layers", false), clock.total, double(kW) * kH * layers);
}

// Rotate Canvas 90° CW of the four layers (the selection and the canvas size with them).
void BM_RotateCanvas(benchmark::State& state)
{
    const bool all = state.range(0) != 0;
    setThreads(all);
    Project& p = project();
    BenchWindow window(&p);
    WallClock clock;
    for (auto _ : state) {
        clock.start();
        window.runCommand(new Rotate90Command(true), nullptr);
        clock.stop();
        p.undo();
    }
    record(state, key("morvanta rotate", all), clock.total, double(kW) * kH * kLayers);
}

// Resize Image to half of each side.
void BM_ResizeImage(benchmark::State& state)
{
    const bool all = state.range(0) != 0;
    setThreads(all);
    Project& p = project();
    BenchWindow window(&p);
    WallClock clock;
    for (auto _ : state) {
        clock.start();
        window.runCommand(new ResizeImageCommand(QRect(0, 0, kW / 2, kH / 2)), nullptr);
        clock.stop();
        p.undo();
    }
    record(state, key("morvanta resize", all), clock.total, double(kW) * kH * kLayers);
}

// Copy (the whole current layer, nothing selected) and Paste of it as a new layer.
void BM_CopyPaste(benchmark::State& state)
{
    const bool all = state.range(0) != 0;
    setThreads(all);
    Project& p = project();
    p.setCurrentLayer(p.getLayer(0));
    BenchWindow window(&p);
    HeldClipboard clipboard;
    setClipboardAccess(&clipboard);
    WallClock clock;
    for (auto _ : state) {
        clock.start();
        window.runCommand(new CopyCommand, nullptr);
        window.runCommand(new PasteCommand, nullptr);
        clock.stop();
        p.undo();
        p.setCurrentLayer(p.getLayer(0));
        clipboard.held = QImage();
    }
    setClipboardAccess(nullptr);
    record(state, key("morvanta copy+paste", all), clock.total, double(kW) * kH);
}

#if MORVANTA_HAVE_VIPS
VipsImage* vipsLayer(int i)
{
    const auto* pixels = static_cast<BitmapLayer*>(project().getLayer(i))->pixels();
    return vips_image_new_from_memory(pixels->constBits(), size_t(kW) * kH * 4, kW, kH, 4, VIPS_FORMAT_UCHAR);
}

// vips_rot by 90° of the same four layers, written to memory.
void BM_VipsRot(benchmark::State& state)
{
    const bool all = state.range(0) != 0;
    setThreads(all);
    vips_cache_set_max(0);
    WallClock clock;
    for (auto _ : state) {
        clock.start();
        for (int i = 0; i < kLayers; ++i) {
            VipsImage* in = vipsLayer(i);
            VipsImage* out = nullptr;
            size_t bytes = 0;
            void* mem = vips_rot(in, &out, VIPS_ANGLE_D90, nullptr) == 0 ? vips_image_write_to_memory(out, &bytes) : nullptr;
            if (!mem) state.SkipWithError("vips failed");
            g_free(mem);
            if (out) g_object_unref(out);
            g_object_unref(in);
        }
        clock.stop();
    }
    record(state, key("vips rot", all), clock.total, double(kW) * kH * kLayers);
}

// vips_resize to half (Mitchell), optionally with the premultiplication our alpha weighting does.
void BM_VipsResize(benchmark::State& state)
{
    const bool all = state.range(0) != 0;
    const bool premul = state.range(1) != 0;
    setThreads(all);
    vips_cache_set_max(0);
    WallClock clock;
    for (auto _ : state) {
        clock.start();
        for (int i = 0; i < kLayers; ++i) {
            VipsImage* in = vipsLayer(i);
            VipsImage* out = nullptr;
            int rc;
            if (premul) {
                VipsImage *pm = nullptr, *r = nullptr, *u = nullptr;
                rc = vips_premultiply(in, &pm, nullptr) ||
                     vips_resize(pm, &r, 0.5, "kernel", VIPS_KERNEL_MITCHELL, nullptr) ||
                     vips_unpremultiply(r, &u, nullptr) || vips_cast_uchar(u, &out, nullptr);
                if (pm) g_object_unref(pm);
                if (r) g_object_unref(r);
                if (u) g_object_unref(u);
            } else {
                rc = vips_resize(in, &out, 0.5, "kernel", VIPS_KERNEL_MITCHELL, nullptr);
            }
            size_t bytes = 0;
            void* mem = rc == 0 ? vips_image_write_to_memory(out, &bytes) : nullptr;
            if (!mem) state.SkipWithError("vips failed");
            g_free(mem);
            if (out) g_object_unref(out);
            g_object_unref(in);
        }
        clock.stop();
    }
    record(state, key(premul ? "vips resize premul" : "vips resize", all), clock.total, double(kW) * kH * kLayers);
}
#endif

} // namespace

BENCHMARK(BM_CopyCeiling)->Args({0, 4})->Args({0, 1})->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RotateCanvas)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ResizeImage)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CopyPaste)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
#if MORVANTA_HAVE_VIPS
BENCHMARK(BM_VipsRot)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VipsResize)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
#endif

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
#if MORVANTA_HAVE_VIPS
    if (VIPS_INIT(argv[0])) return 1;
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto& t = timings();
    auto ratio = [&](const std::string& theirs, const std::string& ours, const char* label) {
        const auto a = t.find(theirs), b = t.find(ours);
        if (a == t.end() || b == t.end()) return;
        std::printf("ratio %-34s %.2f  (%.1f ms vs %.1f ms)\n", label, a->second / b->second, a->second * 1e3,
                    b->second * 1e3);
    };
    for (bool all : {false, true}) {
        const char* th = all ? " all threads" : " 1 thread";
        ratio(key("vips rot", all), key("morvanta rotate", all), (std::string("vips_rot / rotate") + th).c_str());
        ratio(key("vips resize", all), key("morvanta resize", all), (std::string("vips_resize / resize") + th).c_str());
        ratio(key("vips resize premul", all), key("morvanta resize", all),
              (std::string("vips_resize premul / resize") + th).c_str());
        ratio(key("morvanta copy+paste", all), key("copy 1 layer", false),
              (std::string("copy+paste / copy pass") + th).c_str());
    }
    ratio(key("morvanta rotate", false), key("copy 4 layers", false), "rotate 1 thread / copy pass");
    // The aims: Rotate Canvas faster than vips_rot and within 4 copy passes of the project's pixels;
    // Copy + Paste within 4 copy passes of the layer; Resize no slower than vips_resize (premultiplied,
    // like for like).
    const auto figure = [&](const std::string& name) { return t.count(name) ? t.at(name) : 0.0; };
    for (bool all : {false, true}) {
        const std::string th = all ? ", all threads" : ", 1 thread";
        bench::printAim("Rotate Canvas 90, 4 layers" + th, figure(key("morvanta rotate", all)), "vips_rot",
                        figure(key("vips rot", all)), 1.0);
        bench::printAim("Rotate Canvas 90, 4 layers, in copy passes" + th, figure(key("morvanta rotate", all)),
                        "copy of 4 layers", figure(key("copy 4 layers", false)), 4.0);
        bench::printAim("Copy + Paste of a full layer" + th, figure(key("morvanta copy+paste", all)), "copy of 1 layer",
                        figure(key("copy 1 layer", false)), 4.0);
        bench::printAim("Resize Image to half" + th, figure(key("morvanta resize", all)), "vips_resize premultiplied",
                        figure(key("vips resize premul", all)), 1.0);
    }
#if MORVANTA_HAVE_VIPS
    vips_shutdown();
#endif
    return 0;
}
