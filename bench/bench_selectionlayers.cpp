// Selection and layer commands on a 6000 x 4000 canvas, each apply timed alone (the snapshot of the
// dirty region included, the undo that resets the document between runs excluded), beside a copy
// pass (memcpy) over the same area as the ceiling:
// - Select All on an empty selection (dirty region: the canvas);
// - a box selection of 3000 x 2000 added to an empty selection, plain and feathered 10 and 100
//   (dirty region: the box grown by the feather);
// - Merge Down of two full-size layers, against libvips's vips_composite2 (over) of the same pair at
//   one thread and at all threads;
// - Merge All Layers of eight full-size layers;
// - the feathered box against libvips's vips_gaussblur of the box mask (one band, integer
//   precision, sigma = feather / sqrt(6), the tent's standard deviation) over the same region.
// The commands run on the calling thread by design (one work item for the feather), so their figures
// are single-threaded; libvips (and OpenCV, whose 8-bit GaussianBlur of the same mask with the same
// sigma is the other feather peer) is given one thread and then all of them.
//
// Memory: the commands take the buffers the undo before gave back to the recycler (each figure is the
// best run, so the first, before the recycler holds them, does not set it); the peers write into an output buffer touched before the
// timing and reused (libvips through a memory image over it).
//
// Then the aims, in interleaved rounds at one thread and at all (the worker pool's threads), medians
// with one AIM line each against four copy passes of the pixels the command touches (the canvas for
// Select All, the box for a box or an ellipse), a copy pass being a memcpy into memory already written
// at the same number of threads: Select All on a selection never allocated and on an empty one, Select
// None, a box and an ellipse added to an empty selection.

// First: glib's headers use the word Qt defines as a keyword macro.
#include "PeerSupport.h"
#if MORVANTA_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/commands/LayerCommands.h"
#include "document/commands/SelectionCommands.h"
#include "imaging/WorkerPool.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
const QRect kBox(1500, 1000, 3000, 2000);

std::map<std::string, double> g_best; // seconds per run, by name

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void report(benchmark::State& state, const std::string& name, double best, const QRect& area)
{
    g_best[name] = best;
    const double px = double(area.width()) * area.height();
    state.counters["Mpx/s"] = benchmark::Counter(px / best / 1.0e6);
}

std::unique_ptr<Project> makeProject(int layers)
{
    auto project = std::make_unique<Project>(kWidth, kHeight);
    QRandomGenerator rng(6000);
    for (int i = 0; i < layers; ++i) {
        auto* layer = new BitmapLayer(project.get(), kWidth, kHeight);
        ImageSurface* px = layer->pixels();
        rng.fillRange(px->bits(), size_t(px->pixelCount()));
        if (i == 0)
            for (qsizetype k = 0; k < px->pixelCount(); ++k)
                px->bits()[k] |= 0xff000000u;
        project->insertLayer(layer, project->currentLayer());
    }
    project->setIsActive(true);
    // Let the first composite pass finish before timing.
    project->mergedSurface();
    return project;
}

// memcpy of the area's rows between two canvas-sized buffers.
void BM_Copy(benchmark::State& state, QRect area, std::string name)
{
    std::vector<unsigned int> a(size_t(kWidth) * kHeight, 1u), b(size_t(kWidth) * kHeight);
    area &= QRect(0, 0, kWidth, kHeight);
    double best = 1e30;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int y = area.top(); y <= area.bottom(); ++y)
            std::memcpy(&b[size_t(y) * kWidth + size_t(area.left())],
                        &a[size_t(y) * kWidth + size_t(area.left())], size_t(area.width()) * 4);
        best = std::min(best, seconds(t0));
        benchmark::DoNotOptimize(b.data());
    }
    report(state, name, best, area);
}

Project* selectionProject()
{
    static std::unique_ptr<Project> p = makeProject(1);
    return p.get();
}

void BM_SelectAll(benchmark::State& state)
{
    Project* p = selectionProject();
    double best = 1e30;
    for (auto _ : state) {
        p->selection()->clear();
        auto* cmd = new SelectAllCommand;
        const auto t0 = Clock::now();
        cmd->apply(p);
        best = std::min(best, seconds(t0));
        delete cmd;
    }
    p->selection()->clear();
    report(state, "selectAll", best, p->canvasRect());
}

void BM_SelectBox(benchmark::State& state, int feather)
{
    Project* p = selectionProject();
    double best = 1e30;
    for (auto _ : state) {
        p->selection()->clear();
        auto* cmd = new SelectBoxCommand;
        cmd->setBound(kBox);
        cmd->setCombineMode(SelectionToolCommand::Add);
        cmd->setFeatherSize(feather);
        const auto t0 = Clock::now();
        cmd->apply(p);
        best = std::min(best, seconds(t0));
        delete cmd;
    }
    p->selection()->clear();
    report(state, "box" + std::to_string(feather), best, kBox.adjusted(-feather, -feather, feather, feather));
}

void BM_MergeDown(benchmark::State& state)
{
    static std::unique_ptr<Project> p = makeProject(2);
    double best = 1e30;
    for (auto _ : state) {
        p->setCurrentLayer(p->getLayer(0));
        auto* cmd = new MergeDownCommand;
        cmd->prepare(p.get());
        const auto t0 = Clock::now();
        cmd->apply(p.get());
        best = std::min(best, seconds(t0));
        cmd->undo();
        delete cmd;
    }
    report(state, "mergeDown", best, p->canvasRect());
}

void BM_MergeAll(benchmark::State& state)
{
    static std::unique_ptr<Project> p = makeProject(8);
    double best = 1e30;
    for (auto _ : state) {
        auto* cmd = new FlattenImageCommand;
        const auto t0 = Clock::now();
        cmd->apply(p.get());
        best = std::min(best, seconds(t0));
        cmd->undo();
        delete cmd;
    }
    report(state, "mergeAll", best, p->canvasRect());
}

#if MORVANTA_HAVE_VIPS
void BM_VipsComposite2(benchmark::State& state)
{
    const int threads = int(state.range(0));
    bench::SameThreads same(threads);
    QRandomGenerator rng(6000);
    const size_t n = size_t(kWidth) * kHeight;
    std::vector<unsigned int> lower(n), upper(n);
    rng.fillRange(lower.data(), n);
    rng.fillRange(upper.data(), n);
    for (unsigned int& v : lower)
        v |= 0xff000000u;
    auto wrap = [](std::vector<unsigned int>& px) {
        VipsImage* raw =
            vips_image_new_from_memory(px.data(), px.size() * 4, kWidth, kHeight, 4, VIPS_FORMAT_UCHAR);
        VipsImage* out = nullptr;
        vips_copy(raw, &out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
        g_object_unref(raw);
        return out;
    };
    VipsImage* a = wrap(lower);
    VipsImage* b = wrap(upper);
    bench::TouchedBuffer target(n * 4);
    double best = 1e30;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        VipsImage* composed = nullptr;
        VipsImage* cast = nullptr;
        if (vips_composite2(a, b, &composed, VIPS_BLEND_MODE_OVER, nullptr) ||
            vips_cast_uchar(composed, &cast, nullptr) || bench::vipsWriteInto(cast, target) != 0)
            state.SkipWithError(vips_error_buffer());
        if (cast) g_object_unref(cast);
        if (composed) g_object_unref(composed);
        best = std::min(best, seconds(t0));
    }
    g_object_unref(a);
    g_object_unref(b);
    report(state, "vipsComposite2/" + std::to_string(threads), best, QRect(0, 0, kWidth, kHeight));
}

void BM_VipsGaussBlur(benchmark::State& state)
{
    const int feather = int(state.range(0));
    const int threads = int(state.range(1));
    bench::SameThreads same(threads);
    const QRect region = kBox.adjusted(-feather, -feather, feather, feather);
    std::vector<unsigned char> mask(size_t(region.width()) * region.height(), 0);
    for (int y = feather; y < feather + kBox.height(); ++y)
        std::memset(&mask[size_t(y) * region.width() + size_t(feather)], 255, size_t(kBox.width()));
    VipsImage* in = vips_image_new_from_memory(mask.data(), mask.size(), region.width(), region.height(), 1,
                                               VIPS_FORMAT_UCHAR);
    const double sigma = feather / std::sqrt(6.0);
    bench::TouchedBuffer target(mask.size());
    double best = 1e30;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        VipsImage* blurred = nullptr;
        if (vips_gaussblur(in, &blurred, sigma, "precision", VIPS_PRECISION_INTEGER, nullptr) ||
            bench::vipsWriteInto(blurred, target) != 0)
            state.SkipWithError(vips_error_buffer());
        if (blurred) g_object_unref(blurred);
        best = std::min(best, seconds(t0));
    }
    g_object_unref(in);
    report(state, "vipsGauss" + std::to_string(feather) + "/" + std::to_string(threads), best, region);
}
#endif

#if MORVANTA_HAVE_OPENCV
// OpenCV's 8-bit GaussianBlur of the same box mask with the same sigma (kernel 6 sigma + 1, edges
// replicated), into an output matrix touched before the timing.
void BM_OpenCvGaussBlur(benchmark::State& state)
{
    const int feather = int(state.range(0));
    const int threads = int(state.range(1));
    bench::SameThreads same(threads);
    const QRect region = kBox.adjusted(-feather, -feather, feather, feather);
    std::vector<unsigned char> mask(size_t(region.width()) * region.height(), 0);
    for (int y = feather; y < feather + kBox.height(); ++y)
        std::memset(&mask[size_t(y) * region.width() + size_t(feather)], 255, size_t(kBox.width()));
    const cv::Mat in(region.height(), region.width(), CV_8UC1, mask.data());
    cv::Mat out(region.height(), region.width(), CV_8UC1, cv::Scalar(0));
    const double sigma = feather / std::sqrt(6.0);
    double best = 1e30;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        cv::GaussianBlur(in, out, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
        best = std::min(best, seconds(t0));
        benchmark::DoNotOptimize(out.data);
    }
    report(state, "cvGauss" + std::to_string(feather) + "/" + std::to_string(threads), best, region);
}
#endif

void printSummary()
{
    auto ratio = [](const char* what, const std::string& a, const std::string& b) {
        if (g_best.count(a) && g_best.count(b) && g_best[b] > 0)
            std::printf("%-52s %8.1f ms vs %8.1f ms  ratio %.2f\n", what, g_best[a] * 1e3, g_best[b] * 1e3,
                        g_best[a] / g_best[b]);
    };
    std::printf("\ntime / reference time (below 1: faster than the reference)\n");
    ratio("Select All / copy of the canvas", "selectAll", "copyCanvas");
    ratio("box / copy of the box", "box0", "copyBox0");
    ratio("box feather 10 / copy of its region", "box10", "copyBox10");
    ratio("box feather 100 / copy of its region", "box100", "copyBox100");
    ratio("Merge Down / copy of the canvas", "mergeDown", "copyCanvas");
    ratio("Merge All (8) / copy of the canvas", "mergeAll", "copyCanvas");
    ratio("Merge Down / vips_composite2, 1 thread", "mergeDown", "vipsComposite2/1");
    const std::string all = std::to_string(QThread::idealThreadCount());
    ratio("Merge Down / vips_composite2, all threads", "mergeDown", "vipsComposite2/" + all);
    ratio("box feather 10 / vips_gaussblur, 1 thread", "box10", "vipsGauss10/1");
    ratio("box feather 100 / vips_gaussblur, 1 thread", "box100", "vipsGauss100/1");
    ratio("box feather 100 / vips_gaussblur, all threads", "box100", "vipsGauss100/" + all);
    ratio("box feather 10 / cv::GaussianBlur, 1 thread", "box10", "cvGauss10/1");
    ratio("box feather 100 / cv::GaussianBlur, 1 thread", "box100", "cvGauss100/1");
    ratio("box feather 100 / cv::GaussianBlur, all threads", "box100", "cvGauss100/" + all);
    // The aims: Merge Down no slower than vips_composite2; the feathers no slower than vips_gaussblur
    // nor OpenCV's GaussianBlur of the mask. Select All, Select None and the box and ellipse selections have theirs in runAims.
    const auto best = [](const std::string& name) { return g_best.count(name) ? g_best[name] : 0.0; };
    bench::printAim("Merge Down, 1 thread", best("mergeDown"), "vips_composite2", best("vipsComposite2/1"), 1.0);
    bench::printAim("Merge Down, all threads", best("mergeDown"), "vips_composite2", best("vipsComposite2/" + all), 1.0);
    bench::printAim("box feather 10, 1 thread", best("box10"), "vips_gaussblur of the mask", best("vipsGauss10/1"), 1.0);
    bench::printAim("box feather 100, 1 thread", best("box100"), "vips_gaussblur of the mask", best("vipsGauss100/1"),
                    1.0);
#if MORVANTA_HAVE_OPENCV
    bench::printAim("box feather 10, 1 thread", best("box10"), "cv::GaussianBlur of the mask", best("cvGauss10/1"), 1.0);
    bench::printAim("box feather 100, 1 thread", best("box100"), "cv::GaussianBlur of the mask", best("cvGauss100/1"),
                    1.0);
#endif
}

// ---- The aims: interleaved rounds, medians ----

// Aim lines and medians from the shared support file.
using bench::median;
using bench::printAim;

// The area's rows copied between two canvas-sized buffers already written, in bands on the worker
// pool at all threads.
double copyPass(const QRect& area, bool all)
{
    static std::vector<unsigned int> a(size_t(kWidth) * kHeight, 1u), b(size_t(kWidth) * kHeight, 2u);
    const auto t0 = Clock::now();
    auto rows = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            std::memcpy(&b[size_t(y) * kWidth + size_t(area.left())], &a[size_t(y) * kWidth + size_t(area.left())],
                        size_t(area.width()) * 4);
    };
    if (!all) {
        rows(area.top(), area.bottom() + 1);
    } else {
        QList<int> starts;
        const int pieces = QThread::idealThreadCount() * 4;
        for (int k = 0; k < pieces; ++k) starts.append(area.top() + area.height() * k / pieces);
        QtConcurrent::blockingMap(workerPool(), starts, [&](int start) {
            rows(start, std::min(area.bottom() + 1, start + (area.height() + pieces - 1) / pieces));
        });
    }
    return seconds(t0);
}

// The command applied (timed) and undone, on a project whose selection starts empty.
double selectionOnce(Project* p, SelectionCommand* cmd)
{
    const auto t0 = Clock::now();
    cmd->apply(p);
    const double t = seconds(t0);
    if (!cmd->isDiscarded()) cmd->undo();
    delete cmd;
    return t;
}

void runAims()
{
    const QRect canvas(0, 0, kWidth, kHeight);
    const QRect ellipse(1200, 700, 3600, 2600);
    constexpr int rounds = 7;
    std::map<std::string, std::vector<double>> t;
    for (int r = 0; r < rounds; ++r)
        for (bool all : {false, true}) {
            workerPool()->setMaxThreadCount(all ? QThread::idealThreadCount() : 1);
            const std::string th = all ? " all" : " 1";
            t["copy canvas" + th].push_back(copyPass(canvas, all));
            t["copy box" + th].push_back(copyPass(kBox, all));
            t["copy ellipse" + th].push_back(copyPass(ellipse, all));
            {
                // A project whose selection was never used: the mask is made by the command.
                Project fresh(kWidth, kHeight);
                fresh.setIsActive(true);
                t["select all, no mask yet" + th].push_back(selectionOnce(&fresh, new SelectAllCommand));
            }
            Project* p = selectionProject();
            p->selection()->clear();
            t["select all" + th].push_back(selectionOnce(p, new SelectAllCommand));
            p->selection()->selectAll();
            t["select none" + th].push_back(selectionOnce(p, new SelectNoneCommand));
            p->selection()->clear();
            auto* box = new SelectBoxCommand;
            box->setBound(kBox);
            box->setCombineMode(SelectionToolCommand::Add);
            t["box" + th].push_back(selectionOnce(p, box));
            auto* oval = new SelectEllipseCommand;
            oval->setBound(ellipse);
            oval->setCombineMode(SelectionToolCommand::Add);
            t["ellipse" + th].push_back(selectionOnce(p, oval));
        }
    workerPool()->setMaxThreadCount(QThread::idealThreadCount());
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("\nAims: medians of %d interleaved rounds, load %.1f\n", rounds, load[0]);
    for (const char* th : {" 1", " all"}) {
        const std::string threads = th[1] == '1' ? "1 thread" : std::to_string(QThread::idealThreadCount()) + " threads";
        auto m = [&](const std::string& key) { return median(t[key + th]); };
        printAim("Select All (mask made now), " + threads, m("select all, no mask yet"), "4 copy passes",
                 4 * m("copy canvas"), 1.0);
        printAim("Select All, " + threads, m("select all"), "4 copy passes", 4 * m("copy canvas"), 1.0);
        printAim("Select None, " + threads, m("select none"), "4 copy passes", 4 * m("copy canvas"), 1.0);
        printAim("Box selection 3000 x 2000, " + threads, m("box"), "4 copy passes", 4 * m("copy box"), 1.0);
        printAim("Ellipse selection 3600 x 2600, " + threads, m("ellipse"), "4 copy passes", 4 * m("copy ellipse"),
                 1.0);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
#if MORVANTA_HAVE_VIPS
    if (VIPS_INIT(argv[0])) return 1;
#endif
    const QRect canvas(0, 0, kWidth, kHeight);
    auto reg = [](const char* name, auto fn) {
        return benchmark::RegisterBenchmark(name, fn)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(8);
    };
    reg("Copy/canvas", [canvas](benchmark::State& s) { BM_Copy(s, canvas, "copyCanvas"); });
    for (int f : {0, 10, 100}) {
        const std::string name = "Copy/box" + std::to_string(f);
        benchmark::RegisterBenchmark(name.c_str(),
                                     [f](benchmark::State& s) {
                                         BM_Copy(s, kBox.adjusted(-f, -f, f, f),
                                                 "copyBox" + std::to_string(f));
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(8);
    }
    reg("SelectAll", BM_SelectAll);
    for (int f : {0, 10, 100}) {
        const std::string name = "SelectBox/feather" + std::to_string(f);
        benchmark::RegisterBenchmark(name.c_str(), [f](benchmark::State& s) { BM_SelectBox(s, f); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(f == 100 ? 3 : 8);
    }
    reg("MergeDown/2", BM_MergeDown);
    reg("MergeAll/8", BM_MergeAll)->Iterations(3);
#if MORVANTA_HAVE_VIPS
    const int all = QThread::idealThreadCount();
    reg("Vips/composite2", BM_VipsComposite2)->Arg(1)->Arg(all);
    reg("Vips/gaussblur", BM_VipsGaussBlur)->Args({10, 1})->Args({100, 1})->Args({100, all});
#endif
#if MORVANTA_HAVE_OPENCV
    reg("OpenCv/GaussianBlur", BM_OpenCvGaussBlur)
        ->Args({10, 1})
        ->Args({100, 1})
        ->Args({100, QThread::idealThreadCount()});
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    printSummary();
    runAims();
    benchmark::Shutdown();
    return 0;
}
