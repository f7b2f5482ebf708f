// Canvas commands and the clipboard on a 6000 x 4000 project with four full layers, on one thread and
// on all: Rotate Canvas 90° against OpenCV's cv::rotate and libvips's vips_rot of the same four
// layers, Resize Image to half against vips_resize (Mitchell, with and without premultiplication),
// and Copy + Paste of one full layer; a plain copy of the same pixels beside each as the memory
// ceiling. Each command runs through the project as the window runs it and is undone outside the
// timing.
//
// Kinds of memory (BenchSupport.h): in the reused-memory rows our command takes the buffers the undo
// of the round before gave back to the recycler, and each peer writes into its own output buffers,
// touched once before the timing and reused every round; in the fresh-memory rows our recycler is
// emptied and off and the peers write into newly allocated memory. Resize Image and vips_resize run
// with the C library keeping freed memory on both sides (KeepFreedMemory). Threads are set equal on our
// pool, libvips and OpenCV (cv::rotate and cv::flip run on one thread whatever the count).
//
// Then the aims, in interleaved rounds at one thread and at all, medians printed with one AIM line
// each: the quarter turns and flips of the canvas against cv::rotate / cv::flip and vips_rot /
// vips_flip of the same layers and against four copy passes of the project's pixels; Copy + Paste and
// Cut of a full layer, Crop and Resize Canvas against four copy passes of the pixels they touch. A
// copy pass is a memcpy of the same bytes into memory already written, at the same number of threads.
// Rotate Canvas 90° also has a fresh-memory row at all threads (a 96 MB layer into fresh memory costs
// seconds on a loaded virtual machine: one turn stands for the others).
#include "PeerSupport.h"
#if MORVANTA_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

#include "BenchSupport.h"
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
#include <malloc.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The fresh-memory rows: every large allocation of the C library a new mapping, for the whole run.
[[maybe_unused]] const bool g_freshAllocations = bench::mapLargeAllocationsAfresh();

// While alive, the C library keeps what is freed (no large allocation mapped afresh, no heap trimmed)
// and hands it out again; afterwards the file's fresh mappings again. The Resize Image rows, ours and
// the peers', run under it: with a fixed mmap threshold glibc also keeps the trim threshold at its
// 128 KiB start, so every evaluation of libvips's float pipeline gave its worker threads' heaps back to
// the kernel and faulted them in again, and the faults of eight threads queue on one lock.
class KeepFreedMemory
{
public:
    KeepFreedMemory()
    {
        mallopt(M_MMAP_THRESHOLD, 1 << 30);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }
    ~KeepFreedMemory()
    {
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
        bench::mapLargeAllocationsAfresh();
        malloc_trim(0);
    }
    KeepFreedMemory(const KeepFreedMemory&) = delete;
    KeepFreedMemory& operator=(const KeepFreedMemory&) = delete;
};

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
    ClipboardImage image() override { return {held.isNull() ? ClipboardImage::None : ClipboardImage::Decoded, held, held.size(), QString()}; }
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

std::string key(const char* what, bool all, bool fresh = false)
{
    return std::string(what) + (fresh ? " fresh" : "") + (all ? " all" : " 1");
}

void record(benchmark::State& state, const std::string& name, double seconds, double pixels)
{
    if (state.iterations()) timings()[name] = seconds / double(state.iterations());
    state.counters["Mpx/s"] = benchmark::Counter(pixels * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["threads"] = state.range(0) ? QThread::idealThreadCount() : 1;
}

// Our pool, libvips and OpenCV on one thread or on all.
std::unique_ptr<bench::SameThreads> g_threads;
void setThreads(bool all)
{
    g_threads.reset();
    g_threads = std::make_unique<bench::SameThreads>(all ? 0 : 1);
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

// Rotate Canvas 90° CW of the four layers (the selection and the canvas size with them); range(1):
// fresh memory (the recycler off) rather than the buffers the undo gave back.
void BM_RotateCanvas(benchmark::State& state)
{
    const bool all = state.range(0) != 0, fresh = state.range(1) != 0;
    setThreads(all);
    std::unique_ptr<bench::FreshMemory> freshMemory(fresh ? new bench::FreshMemory : nullptr);
    Project& p = project();
    BenchWindow window(&p);
    WallClock clock;
    for (auto _ : state) {
        clock.start();
        window.runCommand(new Rotate90Command(true), nullptr);
        clock.stop();
        p.undo();
    }
    record(state, key("morvanta rotate", all, fresh), clock.total, double(kW) * kH * kLayers);
}

// Resize Image to half of each side (the buffers the undo gave back; freed memory kept).
void BM_ResizeImage(benchmark::State& state)
{
    const bool all = state.range(0) != 0;
    setThreads(all);
    KeepFreedMemory kept;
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

// The peers' output buffers of the reused-memory rows: one per layer, touched once.
bench::TouchedBuffer& peerTarget(int layer)
{
    static bench::TouchedBuffer targets[kLayers];
    return targets[layer];
}

#if MORVANTA_HAVE_VIPS
VipsImage* vipsLayer(int i)
{
    const auto* pixels = static_cast<BitmapLayer*>(project().getLayer(i))->pixels();
    return vips_image_new_from_memory(pixels->constBits(), size_t(kW) * kH * 4, kW, kH, 4, VIPS_FORMAT_UCHAR);
}

// One libvips operation on each of the four layers, evaluated into the kind of memory asked for.
bool vipsLayers(const std::function<int(VipsImage*, VipsImage**)>& op, bench::Memory memory)
{
    bool ok = true;
    for (int i = 0; i < kLayers; ++i) {
        VipsImage* in = vipsLayer(i);
        VipsImage* out = nullptr;
        ok = op(in, &out) == 0 && bench::vipsWrite(out, memory, peerTarget(i)) == 0 && ok;
        if (out) g_object_unref(out);
        g_object_unref(in);
    }
    return ok;
}

// vips_rot by 90° of the same four layers; range(1): fresh memory.
void BM_VipsRot(benchmark::State& state)
{
    const bool all = state.range(0) != 0, fresh = state.range(1) != 0;
    setThreads(all);
    vips_cache_set_max(0);
    const auto memory = fresh ? bench::Memory::Fresh : bench::Memory::Reused;
    const auto rot = [](VipsImage* in, VipsImage** out) { return vips_rot(in, out, VIPS_ANGLE_D90, nullptr); };
    if (!fresh) vipsLayers(rot, memory); // the targets touched before the timing
    WallClock clock;
    for (auto _ : state) {
        clock.start();
        const bool ok = vipsLayers(rot, memory);
        clock.stop();
        if (!ok) state.SkipWithError("vips failed");
    }
    record(state, key("vips rot", all, fresh), clock.total, double(kW) * kH * kLayers);
}

// vips_resize to half (Mitchell), optionally with the premultiplication our alpha weighting does, into
// reused buffers (freed memory kept, as for ours).
void BM_VipsResize(benchmark::State& state)
{
    const bool all = state.range(0) != 0;
    const bool premul = state.range(1) != 0;
    setThreads(all);
    KeepFreedMemory kept;
    vips_cache_set_max(0);
    const auto resize = [premul](VipsImage* in, VipsImage** out) {
        if (!premul) return vips_resize(in, out, 0.5, "kernel", VIPS_KERNEL_MITCHELL, nullptr);
        VipsImage *pm = nullptr, *r = nullptr, *u = nullptr;
        const int rc = vips_premultiply(in, &pm, nullptr) ||
                       vips_resize(pm, &r, 0.5, "kernel", VIPS_KERNEL_MITCHELL, nullptr) ||
                       vips_unpremultiply(r, &u, nullptr) || vips_cast_uchar(u, out, nullptr);
        if (pm) g_object_unref(pm);
        if (r) g_object_unref(r);
        if (u) g_object_unref(u);
        return rc;
    };
    vipsLayers(resize, bench::Memory::Reused);
    WallClock clock;
    for (auto _ : state) {
        clock.start();
        const bool ok = vipsLayers(resize, bench::Memory::Reused);
        clock.stop();
        if (!ok) state.SkipWithError("vips failed");
    }
    record(state, key(premul ? "vips resize premul" : "vips resize", all), clock.total, double(kW) * kH * kLayers);
}
#endif

#if MORVANTA_HAVE_OPENCV
cv::Mat cvLayer(int i)
{
    const auto* pixels = static_cast<BitmapLayer*>(project().getLayer(i))->pixels();
    return cv::Mat(kH, kW, CV_8UC4, const_cast<unsigned int*>(pixels->constBits()));
}

// One OpenCV operation on each of the four layers, into the reused buffers (sized for the output:
// out's rows and columns) or into newly allocated matrices.
void cvLayers(const std::function<void(const cv::Mat&, cv::Mat&)>& op, int outRows, int outCols,
              bench::Memory memory)
{
    for (int i = 0; i < kLayers; ++i) {
        const cv::Mat in = cvLayer(i);
        if (memory == bench::Memory::Reused) {
            cv::Mat out = bench::touchedMat(peerTarget(i), outRows, outCols, CV_8UC4);
            op(in, out);
            benchmark::DoNotOptimize(out.data);
        } else {
            cv::Mat out;
            op(in, out);
            benchmark::DoNotOptimize(out.data);
        }
    }
}

// cv::rotate by 90° clockwise of the same four layers; range(1): fresh memory.
void BM_OpenCvRotate(benchmark::State& state)
{
    const bool all = state.range(0) != 0, fresh = state.range(1) != 0;
    setThreads(all);
    const auto memory = fresh ? bench::Memory::Fresh : bench::Memory::Reused;
    const auto rot = [](const cv::Mat& in, cv::Mat& out) { cv::rotate(in, out, cv::ROTATE_90_CLOCKWISE); };
    if (!fresh) cvLayers(rot, kW, kH, memory);
    WallClock clock;
    for (auto _ : state) {
        clock.start();
        cvLayers(rot, kW, kH, memory);
        clock.stop();
    }
    record(state, key("cv rotate", all, fresh), clock.total, double(kW) * kH * kLayers);
}
#endif

// ---- The aims: interleaved rounds, medians ----

// Aim lines and medians from the shared support file.
using bench::median;
using bench::printAim;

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
        bool quarter; // the output has the sides swapped
        bool freshRow;
#if MORVANTA_HAVE_VIPS
        std::function<int(VipsImage*, VipsImage**)> vips;
        const char* vipsPeer;
#endif
#if MORVANTA_HAVE_OPENCV
        std::function<void(const cv::Mat&, cv::Mat&)> cv;
        const char* cvPeer;
#endif
    };
    const Turn turns[] = {
        {"Rotate Canvas 90 CW", [] { return new Rotate90Command(true); }, true, true,
#if MORVANTA_HAVE_VIPS
         [](VipsImage* in, VipsImage** out) { return vips_rot(in, out, VIPS_ANGLE_D90, nullptr); }, "vips_rot",
#endif
#if MORVANTA_HAVE_OPENCV
         [](const cv::Mat& in, cv::Mat& out) { cv::rotate(in, out, cv::ROTATE_90_CLOCKWISE); }, "cv::rotate",
#endif
        },
        {"Rotate Canvas 180", [] { return new Rotate180Command(true); }, false, false,
#if MORVANTA_HAVE_VIPS
         [](VipsImage* in, VipsImage** out) { return vips_rot(in, out, VIPS_ANGLE_D180, nullptr); }, "vips_rot",
#endif
#if MORVANTA_HAVE_OPENCV
         [](const cv::Mat& in, cv::Mat& out) { cv::rotate(in, out, cv::ROTATE_180); }, "cv::rotate",
#endif
        },
        {"Rotate Canvas 90 CCW", [] { return new Rotate270Command(true); }, true, false,
#if MORVANTA_HAVE_VIPS
         [](VipsImage* in, VipsImage** out) { return vips_rot(in, out, VIPS_ANGLE_D270, nullptr); }, "vips_rot",
#endif
#if MORVANTA_HAVE_OPENCV
         [](const cv::Mat& in, cv::Mat& out) { cv::rotate(in, out, cv::ROTATE_90_COUNTERCLOCKWISE); },
         "cv::rotate",
#endif
        },
        {"Flip Canvas Horizontally", [] { return new FlipHorizontalCommand(true); }, false, false,
#if MORVANTA_HAVE_VIPS
         [](VipsImage* in, VipsImage** out) { return vips_flip(in, out, VIPS_DIRECTION_HORIZONTAL, nullptr); },
         "vips_flip",
#endif
#if MORVANTA_HAVE_OPENCV
         [](const cv::Mat& in, cv::Mat& out) { cv::flip(in, out, 1); }, "cv::flip",
#endif
        },
        {"Flip Canvas Vertically", [] { return new FlipVerticalCommand(true); }, false, false,
#if MORVANTA_HAVE_VIPS
         [](VipsImage* in, VipsImage** out) { return vips_flip(in, out, VIPS_DIRECTION_VERTICAL, nullptr); },
         "vips_flip",
#endif
#if MORVANTA_HAVE_OPENCV
         [](const cv::Mat& in, cv::Mat& out) { cv::flip(in, out, 0); }, "cv::flip",
#endif
        },
    };
    const QRect cropRect(500, 400, 5000, 3200);
    const QRect canvasGrown(-200, -200, kW + 400, kH + 400);
    const QRect box(1000, 800, 4000, 2400);

    // The peers of one turn into the kind of memory asked for, timed under "<turn> <peer>".
    std::map<std::string, std::vector<double>> t;
    auto peers = [&](const Turn& turn, bench::Memory memory, const std::string& suffix) {
        (void)turn;
        (void)memory;
        (void)suffix;
#if MORVANTA_HAVE_VIPS
        vips_cache_set_max(0);
        t[std::string(turn.name) + " vips" + suffix].push_back(secondsOf([&] { vipsLayers(turn.vips, memory); }));
#endif
#if MORVANTA_HAVE_OPENCV
        t[std::string(turn.name) + " cv" + suffix].push_back(
            secondsOf([&] { cvLayers(turn.cv, turn.quarter ? kW : kH, turn.quarter ? kH : kW, memory); }));
#endif
    };

    constexpr int rounds = 5, freshRounds = 3;
    for (int r = 0; r < rounds; ++r)
        for (bool allThreads : {false, true}) {
            setThreads(allThreads);
            const std::string th = allThreads ? " all" : " 1";
            p.setCurrentLayer(p.getLayer(0));
            t["copy 4 layers" + th].push_back(copyPass(layerBlocks(kLayers), allThreads));
            t["copy 1 layer" + th].push_back(copyPass(layerBlocks(1), allThreads));
            for (const Turn& turn : turns) {
                if (r == 0) { // our buffers in the recycler and the peers' targets touched before the timing
                    commandOnce(window, turn.make());
                    peers(turn, bench::Memory::Reused, " warm-up");
                }
                t[turn.name + th].push_back(commandOnce(window, turn.make()));
                peers(turn, bench::Memory::Reused, th);
            }
            // Copy and Paste of the whole current layer (nothing selected), then Cut of it.
            t["copy+paste" + th].push_back(secondsOf([&] {
                window.runCommand(new CopyCommand, nullptr);
                window.runCommand(new PasteCommand, nullptr);
            }));
            p.undo();
            p.setCurrentLayer(p.getLayer(0));
            clipboard.held = QImage();
            t["cut" + th].push_back(commandOnce(window, new CutCommand));
            clipboard.held = QImage();
            // Crop and Resize Canvas with a box selected (the mask goes with the canvas).
            p.selection()->mask()->fillRect(Selection::Selected, StepRect(box, 1));
            p.selection()->updateBounds();
            t["crop" + th].push_back(commandOnce(window, new ResizeCanvasCommand(cropRect, true)));
            t["resize canvas" + th].push_back(commandOnce(window, new ResizeCanvasCommand(canvasGrown, false)));
            p.selection()->clear();
            // What the crop keeps of the four layers and of the selection's mask.
            t["copy kept" + th].push_back(copyPass(std::vector<std::pair<const void*, size_t>>(
                                                       kLayers + 1, {layerBlocks(1)[0].first, size_t(cropRect.width()) * cropRect.height() * 4}),
                                                   allThreads));
            t["copy mask" + th].push_back(copyPass({{p.selection()->mask()->constBits(), size_t(kW) * kH * 4}}, allThreads));
        }
    // Fresh memory on both sides: our recycler emptied and off, the peers' outputs newly allocated.
    for (int r = 0; r < freshRounds; ++r)
        for (bool allThreads : {true}) {
            setThreads(allThreads);
            const std::string th = std::string(" fresh") + (allThreads ? " all" : " 1");
            for (const Turn& turn : turns) {
                if (!turn.freshRow) continue;
                {
                    bench::FreshMemory fresh;
                    t[turn.name + th].push_back(commandOnce(window, turn.make()));
                }
                peers(turn, bench::Memory::Fresh, th);
            }
        }
    setClipboardAccess(nullptr);
    setThreads(true);

    bench::printRatioHeading("Aims: medians of " + std::to_string(rounds) + " interleaved rounds in reused memory, " +
                             std::to_string(freshRounds) + " in fresh memory");
    for (const char* th : {" 1", " all"}) {
        const std::string threads = th[1] == '1' ? "1 thread" : std::to_string(all) + " threads";
        auto m = [&](const std::string& key) { return median(t[key + th]); };
        auto mf = [&](const std::string& key) { return median(t[key + " fresh" + th]); };
        const double pass4 = m("copy 4 layers"), pass1 = m("copy 1 layer");
        std::printf("  %s: copy pass of 4 layers %.1f ms, of 1 layer %.1f ms\n", threads.c_str(), pass4 * 1e3, pass1 * 1e3);
        for (const Turn& turn : turns) {
            std::printf("  %-26s %7.1f ms", turn.name, m(turn.name) * 1e3);
#if MORVANTA_HAVE_OPENCV
            std::printf("   %s %.1f ms", turn.cvPeer, m(std::string(turn.name) + " cv") * 1e3);
#endif
#if MORVANTA_HAVE_VIPS
            std::printf("   %s %.1f ms", turn.vipsPeer, m(std::string(turn.name) + " vips") * 1e3);
#endif
            if (turn.freshRow && th[1] != '1') std::printf("   fresh memory: ours %.1f ms", mf(turn.name) * 1e3);
            std::printf("\n");
        }
        std::printf("  %-26s %7.1f ms\n", "Copy + Paste", m("copy+paste") * 1e3);
        std::printf("  %-26s %7.1f ms\n", "Cut", m("cut") * 1e3);
        std::printf("  %-26s %7.1f ms\n", "Crop", m("crop") * 1e3);
        std::printf("  %-26s %7.1f ms\n", "Resize Canvas", m("resize canvas") * 1e3);
        for (const Turn& turn : turns) {
            const std::string name = turn.name;
            for (bool fresh : {false, true}) {
                if (fresh && (!turn.freshRow || th[1] == '1')) continue;
                const std::string kind = fresh ? ", fresh memory" : ", reused memory";
                const double ours = fresh ? mf(name) : m(name);
                auto peer = [&](const std::string& which) { return fresh ? mf(name + which) : m(name + which); };
                (void)peer;
                (void)ours;
#if MORVANTA_HAVE_OPENCV
                printAim(name + ", " + threads + kind, ours, turn.cvPeer, peer(" cv"), 1.0);
#endif
#if MORVANTA_HAVE_VIPS
                printAim(name + ", " + threads + kind, ours, turn.vipsPeer, peer(" vips"), 1.0);
#endif
            }
            printAim(name + " in copy passes, " + threads, m(name), "4 copy passes", 4 * pass4, 1.0);
        }
        printAim("Copy + Paste of a full layer, " + threads, m("copy+paste"), "4 copy passes", 4 * pass1, 1.0);
        printAim("Cut of a full layer, " + threads, m("cut"), "4 copy passes", 4 * pass1, 1.0);
        printAim("Crop (4 layers and a selection), " + threads, m("crop"), "4 copy passes", 4 * m("copy kept"), 1.0);
        printAim("Resize Canvas (with a selection), " + threads, m("resize canvas"), "4 copy passes",
                 4 * m("copy mask"), 1.0);
    }
}

// Reused memory at one thread and at all, fresh memory at all threads.
void modes(benchmark::internal::Benchmark* b)
{
    b->Args({0, 0})->Args({1, 0})->Args({1, 1});
    b->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
}

} // namespace

BENCHMARK(BM_CopyCeiling)->Args({0, 4})->Args({0, 1})->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RotateCanvas)->Apply(modes);
#if MORVANTA_HAVE_OPENCV
BENCHMARK(BM_OpenCvRotate)->Apply(modes);
#endif
#if MORVANTA_HAVE_VIPS
BENCHMARK(BM_VipsRot)->Apply(modes);
#endif
BENCHMARK(BM_ResizeImage)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
#if MORVANTA_HAVE_VIPS
BENCHMARK(BM_VipsResize)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
#endif
BENCHMARK(BM_CopyPaste)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
#if MORVANTA_HAVE_VIPS
    if (VIPS_INIT(argv[0])) return 1;
#endif
    if (!bench::runBenchmarks(argc, argv)) return 1;
    const auto& t = timings();
    // Ours over the peer's, at equal threads and memory: below 1 means we are faster.
    auto ratio = [&](const std::string& ours, const std::string& theirs, const std::string& label) {
        const auto a = t.find(ours), b = t.find(theirs);
        if (a == t.end() || b == t.end()) return;
        bench::printRatio(label, a->second, b->second);
    };
    bench::printRatioHeading("Ratios of the cases (ours / peer)");
    for (bool all : {false, true}) {
        const std::string th = all ? ", all threads" : ", 1 thread";
        for (bool fresh : {false, true}) {
            const std::string kind = fresh ? ", fresh memory" : ", reused memory";
            ratio(key("morvanta rotate", all, fresh), key("cv rotate", all, fresh), "rotate / cv::rotate" + th + kind);
            ratio(key("morvanta rotate", all, fresh), key("vips rot", all, fresh), "rotate / vips_rot" + th + kind);
        }
        ratio(key("morvanta resize", all), key("vips resize", all), "resize / vips_resize" + th);
        ratio(key("morvanta resize", all), key("vips resize premul", all), "resize / vips_resize premul" + th);
        ratio(key("morvanta copy+paste", all), key("copy 1 layer", false), "copy+paste / copy pass" + th);
    }
    ratio(key("morvanta rotate", false), key("copy 4 layers", false), "rotate 1 thread / copy pass");
    // The aims of the benchmark cases: Resize no slower than vips_resize (premultiplied, like for like,
    // both in reused memory). The canvas turns, flips, Copy + Paste, Cut, Crop and Resize Canvas have
    // theirs in runAims.
    const auto figure = [&](const std::string& name) { return t.count(name) ? t.at(name) : 0.0; };
    for (bool all : {false, true}) {
        const std::string th = all ? ", all threads" : ", 1 thread";
        bench::printAim("Resize Image to half" + th, figure(key("morvanta resize", all)), "vips_resize premultiplied",
                        figure(key("vips resize premul", all)), 1.0);
    }
    runAims();
    g_threads.reset();
#if MORVANTA_HAVE_VIPS
    vips_shutdown();
#endif
    return 0;
}
