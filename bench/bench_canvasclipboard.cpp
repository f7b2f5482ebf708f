// Canvas commands and the clipboard on a 6000 x 4000 project with four full layers, on one thread and
// on all: Rotate Canvas 90° against libvips's vips_rot of the same four layers, Resize Image to half
// against vips_resize (Mitchell, with and without premultiplication), and Copy + Paste of one full
// layer; a plain copy of the same pixels beside each as the memory ceiling. Each command runs through
// the project as the window runs it and is undone outside the timing.
//
// Then the aims, in interleaved rounds at one thread and at all, medians printed with one AIM line
// each: the quarter turns and flips of the canvas against vips_rot and vips_flip of the same layers
// and against four copy passes of the project's pixels; Copy + Paste and Cut of a full layer, Crop
// and Resize Canvas against four copy passes of the pixels they touch. A copy pass is a memcpy of the
// same bytes into memory already written, at the same number of threads.
#if MORVANTA_HAVE_VIPS
// Before Qt: glib uses "signals" as a member name.
#include <vips/vips.h>
#endif

#include "document/layers/BitmapLayer.h"
#include "document/commands/HistoryCommand.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/UndoStack.h"
#include "document/commands/CanvasCommands.h"
#include "document/commands/ClipboardAccess.h"
#include "document/commands/ClipboardCommands.h"
#include "filters/MainWindow.h"
#include "imaging/WorkerPool.h"

#include <QGuiApplication>
#include <QThread>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
    static std::map<std::string, double> t;
    return t;
}

class WallClock
{
public:
    void start() { t0 = std::chrono::steady_clock::now(); }
    void stop() { total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); }
    double total = 0;

private:
    std::chrono::steady_clock::time_point t0;
};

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

// ---- The aims: interleaved rounds, medians ----

// One line per aim for the bench table: AIM, operation, ours, peer, ratio (ours / peer), the largest
// ratio the aim allows.
void printAim(const std::string& operation, double ours, const std::string& peer, double theirs, double aim)
{
    std::printf("AIM\t%s\t%.1f ms\t%s %.1f ms\t%.2f\t%g\n", operation.c_str(), ours * 1e3, peer.c_str(),
                theirs * 1e3, ours / theirs, aim);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double secondsOf(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A copy pass: bytes copied into memory already written, in bands on the worker pool at all threads.
double copyPass(const std::vector<std::pair<const void*, size_t>>& blocks, bool all)
{
    static std::vector<char> dst;
    size_t largest = 0;
    for (const auto& b : blocks) largest = std::max(largest, b.second);
    if (dst.size() < largest) dst.assign(largest, 1);
    return secondsOf([&] {
        for (const auto& b : blocks) {
            if (!all) {
                std::memcpy(dst.data(), b.first, b.second);
                continue;
            }
            const size_t pieces = size_t(QThread::idealThreadCount()) * 4;
            QList<size_t> starts;
            for (size_t k = 0; k < pieces; ++k) starts.append(b.second * k / pieces);
            QtConcurrent::blockingMap(workerPool(), starts, [&](size_t start) {
                const size_t end = std::min(b.second, start + (b.second + pieces - 1) / pieces);
                std::memcpy(dst.data() + start, static_cast<const char*>(b.first) + start, end - start);
            });
        }
    });
}

std::vector<std::pair<const void*, size_t>> layerBlocks(int layers)
{
    std::vector<std::pair<const void*, size_t>> v;
    for (int i = 0; i < layers; ++i) {
        const ImageSurface* px = static_cast<BitmapLayer*>(project().getLayer(i))->pixels();
        v.emplace_back(px->constBits(), size_t(px->pixelCount()) * 4);
    }
    return v;
}

// Runs the command as the window does and undoes it outside the timing.
double commandOnce(BenchWindow& window, Command* command)
{
    Project& p = project();
    const int before = p.undoStack()->index();
    const double t = secondsOf([&] { window.runCommand(command, nullptr); });
    if (p.undoStack()->index() > before) p.undo();
    return t;
}

void runAims()
{
    Project& p = project();
    BenchWindow window(&p);
    HeldClipboard clipboard;
    setClipboardAccess(&clipboard);
    const int all = QThread::idealThreadCount();
    struct Turn
    {
        const char* name;
        std::function<Command*()> make;
#if MORVANTA_HAVE_VIPS
        std::function<int(VipsImage*, VipsImage**)> vips;
        const char* peer;
#endif
    };
    const Turn turns[] = {
        {"Rotate Canvas 90 CW", [] { return new Rotate90Command(true); },
#if MORVANTA_HAVE_VIPS
         [](VipsImage* in, VipsImage** out) { return vips_rot(in, out, VIPS_ANGLE_D90, nullptr); }, "vips_rot"
#endif
        },
        {"Rotate Canvas 180", [] { return new Rotate180Command(true); },
#if MORVANTA_HAVE_VIPS
         [](VipsImage* in, VipsImage** out) { return vips_rot(in, out, VIPS_ANGLE_D180, nullptr); }, "vips_rot"
#endif
        },
        {"Rotate Canvas 90 CCW", [] { return new Rotate270Command(true); },
#if MORVANTA_HAVE_VIPS
         [](VipsImage* in, VipsImage** out) { return vips_rot(in, out, VIPS_ANGLE_D270, nullptr); }, "vips_rot"
#endif
        },
        {"Flip Canvas Horizontally", [] { return new FlipHorizontalCommand(true); },
#if MORVANTA_HAVE_VIPS
         [](VipsImage* in, VipsImage** out) { return vips_flip(in, out, VIPS_DIRECTION_HORIZONTAL, nullptr); },
         "vips_flip"
#endif
        },
        {"Flip Canvas Vertically", [] { return new FlipVerticalCommand(true); },
#if MORVANTA_HAVE_VIPS
         [](VipsImage* in, VipsImage** out) { return vips_flip(in, out, VIPS_DIRECTION_VERTICAL, nullptr); },
         "vips_flip"
#endif
        },
    };
    const QRect cropRect(500, 400, 5000, 3200);
    const QRect canvasGrown(-200, -200, kW + 400, kH + 400);
    const QRect box(1000, 800, 4000, 2400);

    constexpr int rounds = 5;
    std::map<std::string, std::vector<double>> t;
    std::map<std::string, double> first;
    auto note = [&](const std::string& key, double seconds) {
        if (!first.count(key)) first[key] = seconds;
        t[key].push_back(seconds);
    };
    for (int r = 0; r < rounds; ++r)
        for (bool allThreads : {false, true}) {
            setThreads(allThreads);
            const std::string th = allThreads ? " all" : " 1";
            p.setCurrentLayer(p.getLayer(0));
            note("copy 4 layers" + th, copyPass(layerBlocks(kLayers), allThreads));
            note("copy 1 layer" + th, copyPass(layerBlocks(1), allThreads));
            for (const Turn& turn : turns) {
                note(turn.name + th, commandOnce(window, turn.make()));
#if MORVANTA_HAVE_VIPS
                vips_cache_set_max(0);
                note(std::string(turn.name) + " peer" + th, secondsOf([&] {
                    for (int i = 0; i < kLayers; ++i) {
                        VipsImage* in = vipsLayer(i);
                        VipsImage* out = nullptr;
                        size_t bytes = 0;
                        void* mem = turn.vips(in, &out) == 0 ? vips_image_write_to_memory(out, &bytes) : nullptr;
                        g_free(mem);
                        if (out) g_object_unref(out);
                        g_object_unref(in);
                    }
                }));
#endif
            }
            // Copy and Paste of the whole current layer (nothing selected), then Cut of it.
            note("copy+paste" + th, secondsOf([&] {
                window.runCommand(new CopyCommand, nullptr);
                window.runCommand(new PasteCommand, nullptr);
            }));
            p.undo();
            p.setCurrentLayer(p.getLayer(0));
            clipboard.held = QImage();
            note("cut" + th, commandOnce(window, new CutCommand));
            clipboard.held = QImage();
            // Crop and Resize Canvas with a box selected (the mask goes with the canvas).
            p.selection()->mask()->fillRect(Selection::Selected, StepRect(box, 1));
            p.selection()->updateBounds();
            note("crop" + th, commandOnce(window, new ResizeCanvasCommand(cropRect, true)));
            note("resize canvas" + th, commandOnce(window, new ResizeCanvasCommand(canvasGrown, false)));
            p.selection()->clear();
            // What the crop keeps of the four layers and of the selection's mask.
            note("copy kept" + th, copyPass(std::vector<std::pair<const void*, size_t>>(
                                                kLayers + 1, {layerBlocks(1)[0].first, size_t(cropRect.width()) * cropRect.height() * 4}),
                                            allThreads));
            note("copy mask" + th, copyPass({{p.selection()->mask()->constBits(), size_t(kW) * kH * 4}}, allThreads));
        }
    setClipboardAccess(nullptr);
    setThreads(true);

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("\nAims: medians of %d interleaved rounds (first round in brackets: fresh memory), load %.1f\n",
                rounds, load[0]);
    for (const char* th : {" 1", " all"}) {
        const std::string threads = th[1] == '1' ? "1 thread" : std::to_string(all) + " threads";
        auto m = [&](const std::string& key) { return median(t[key + th]); };
        auto f = [&](const std::string& key) { return first[key + th] * 1e3; };
        const double pass4 = m("copy 4 layers"), pass1 = m("copy 1 layer");
        std::printf("  %s: copy pass of 4 layers %.1f ms, of 1 layer %.1f ms\n", threads.c_str(), pass4 * 1e3, pass1 * 1e3);
        for (const Turn& turn : turns) {
            std::printf("  %-26s %7.1f ms [%.1f]", turn.name, m(turn.name) * 1e3, f(turn.name));
#if MORVANTA_HAVE_VIPS
            std::printf("   %s %.1f ms", turn.peer, m(std::string(turn.name) + " peer") * 1e3);
#endif
            std::printf("\n");
        }
        std::printf("  %-26s %7.1f ms [%.1f]\n", "Copy + Paste", m("copy+paste") * 1e3, f("copy+paste"));
        std::printf("  %-26s %7.1f ms [%.1f]\n", "Cut", m("cut") * 1e3, f("cut"));
        std::printf("  %-26s %7.1f ms [%.1f]\n", "Crop", m("crop") * 1e3, f("crop"));
        std::printf("  %-26s %7.1f ms [%.1f]\n", "Resize Canvas", m("resize canvas") * 1e3, f("resize canvas"));
        for (const Turn& turn : turns) {
#if MORVANTA_HAVE_VIPS
            printAim(std::string(turn.name) + ", " + threads, m(turn.name), std::string(turn.peer),
                     m(std::string(turn.name) + " peer"), 1.0);
#endif
            printAim(std::string(turn.name) + " in copy passes, " + threads, m(turn.name), "4 copy passes",
                     4 * pass4, 1.0);
        }
        printAim("Copy + Paste of a full layer, " + threads, m("copy+paste"), "4 copy passes", 4 * pass1, 1.0);
        printAim("Cut of a full layer, " + threads, m("cut"), "4 copy passes", 4 * pass1, 1.0);
        printAim("Crop (4 layers and a selection), " + threads, m("crop"), "4 copy passes", 4 * m("copy kept"), 1.0);
        printAim("Resize Canvas (with a selection), " + threads, m("resize canvas"), "4 copy passes",
                 4 * m("copy mask"), 1.0);
    }
}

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
    runAims();
#if MORVANTA_HAVE_VIPS
    vips_shutdown();
#endif
    return 0;
}
