// Gaussian blur of a 6000 x 4000 RGBA image at radius (sigma) 4, 40 and 400, on one thread and on all,
// beside a plain copy of the image (the memory ceiling) and, when available, in the same run:
// libvips's gaussblur (an exact convolution), OpenCV's exact 8-bit GaussianBlur (kernel 6 sigma + 1,
// replicated edges) and OpenCV's three-box approximation of the same sigma (three normalised box
// filters, the widths of the usual three-box formula), each at equal threads. Ours is a recursive
// filter on premultiplied single-precision colour, its cost independent of sigma: its like-for-like
// peer is the box approximation; the exact peers are printed beside it as what they are, and the
// aims name each (the faster exact peer of the two is in the table either way). The ratios (peer
// time / our time) are printed at the end.
//
// Memory: every side writes into its own output, allocated and touched before the timing and reused
// (libvips through a memory image over that buffer). The fresh-memory rows (sigma 4) allocate the
// output anew every round on both sides, inside the timing: our surface with the recycler emptied and
// off, OpenCV's output a new matrix.

// glib names a struct member "signals", which Qt defines as a macro: libvips comes first.
#include "PeerSupport.h"
#if MORVANTA_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

#include "imaging/WorkerPool.h"
#include "filters/FilterProcess.h"
#include "filters/GaussianBlurFilter.h"

#include <QThread>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

namespace {

// The fresh-memory rows: every large allocation of the C library a new mapping, for the whole run.
[[maybe_unused]] const bool g_freshAllocations = bench::mapLargeAllocationsAfresh();

constexpr int imageWidth = 6000;
constexpr int imageHeight = 4000;
constexpr double pixels = double(imageWidth) * imageHeight;

// Photograph-like content: smooth gradients, texture and some transparency.
const ImageSurface& sourceImage()
{
    return bench::photoImage();
}

int allThreads()
{
    return bench::allThreads();
}

// Seconds per iteration by (library, radius, threads), for the ratios.
std::map<std::tuple<int, int, int>, double>& timings()
{
    static std::map<std::tuple<int, int, int>, double> t;
    return t;
}

void record(int library, int radius, int threads, double seconds)
{
    timings()[{library, radius, threads}] = seconds;
}

using Clock = std::chrono::steady_clock;

void BM_Copy(benchmark::State& state)
{
    bench::copyPass(state, sourceImage());
}

// range(2): 1 for fresh memory (a new output every round, allocated inside the timing).
void BM_Gaussian(benchmark::State& state)
{
    const int radius = int(state.range(0));
    const int threads = state.range(1) == 0 ? allThreads() : int(state.range(1));
    const bool fresh = state.range(2) != 0;
    workerPool()->setMaxThreadCount(threads);
    const ImageSurface& src = sourceImage();
    ImageSurface dst(src.rect()), scratch(src.rect());
    dst.fill(0);
    scratch.fill(0);
    std::unique_ptr<bench::FreshMemory> freshMemory(fresh ? new bench::FreshMemory : nullptr);
    GaussianBlurFilter filter;
    filter.setRadius(float(radius));
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (fresh) {
            ImageSurface out(src.rect());
            filter.run(nullptr, &out, &scratch, &src, StepRect(src.rect()), 1, nullptr);
            benchmark::DoNotOptimize(out.bits());
        } else {
            filter.run(nullptr, &dst, &scratch, &src, StepRect(src.rect()), 1, nullptr);
        }
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(dst.bits());
    }
    record(fresh ? 10 : 0, radius, threads, total / double(state.iterations()));
    state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = threads;
    workerPool()->setMaxThreadCount(allThreads());
}

// One pass of the filter alone (range(2): 0 the row pass, 1 the column pass), cut into the work
// items the filter uses, for the per-pass times.
class GaussianOnePass : public GaussianBlurFilter
{
public:
    explicit GaussianOnePass(bool columns) : m_columns(columns) {}
    int passCount(int) override { return 1; }
    int splitMode(int) override { return m_columns ? 2 : 1; }
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override
    {
        gaussianBlurPass(dst, src, item->region, passRadius(item),
                         m_columns ? GaussianDirection::Columns : GaussianDirection::Rows, item);
    }

private:
    bool m_columns;
};

void BM_GaussianPass(benchmark::State& state)
{
    const int radius = int(state.range(0));
    const int threads = state.range(1) == 0 ? allThreads() : int(state.range(1));
    workerPool()->setMaxThreadCount(threads);
    const ImageSurface& src = sourceImage();
    ImageSurface dst(src.rect());
    dst.fill(0);
    GaussianOnePass filter(state.range(2) != 0);
    filter.setRadius(float(radius));
    for (auto _ : state) {
        filter.run(nullptr, &dst, nullptr, &src, StepRect(src.rect()), 1, nullptr);
        benchmark::DoNotOptimize(dst.bits());
    }
    state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = threads;
    state.SetLabel(state.range(2) != 0 ? "column pass" : "row pass");
    workerPool()->setMaxThreadCount(allThreads());
}

#if MORVANTA_HAVE_VIPS
void BM_VipsGaussblur(benchmark::State& state)
{
    const int radius = int(state.range(0));
    const int threads = state.range(1) == 0 ? allThreads() : int(state.range(1));
    vips_concurrency_set(threads);
    const ImageSurface& src = sourceImage();
    bench::TouchedBuffer target(size_t(src.pixelCount()) * 4);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        VipsImage* in = vips_image_new_from_memory(src.constBits(), size_t(src.pixelCount()) * 4, imageWidth,
                                                   imageHeight, 4, VIPS_FORMAT_UCHAR);
        VipsImage* out = nullptr;
        const bool ok = vips_gaussblur(in, &out, double(radius), nullptr) == 0 && bench::vipsWriteInto(out, target) == 0;
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(target.data());
        if (out) g_object_unref(out);
        g_object_unref(in);
        if (!ok) {
            state.SkipWithError("vips_gaussblur failed");
            break;
        }
    }
    record(1, radius, threads, total / double(std::max<benchmark::IterationCount>(1, state.iterations())));
    state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = threads;
}
#endif

#if MORVANTA_HAVE_OPENCV
// The three box widths (odd) whose successive box filters approximate a Gaussian of sigma.
std::array<int, 3> threeBoxWidths(double sigma)
{
    const double ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
    int wl = int(std::floor(ideal));
    if (wl % 2 == 0) --wl;
    const int wu = wl + 2;
    const double mIdeal = (12.0 * sigma * sigma - 3.0 * wl * wl - 12.0 * wl - 9.0) / (-4.0 * wl - 4.0);
    const int m = int(std::lround(mIdeal));
    return {m > 0 ? wl : wu, m > 1 ? wl : wu, m > 2 ? wl : wu};
}

// range(0): sigma; range(1): threads (0 all); range(2): 0 exact GaussianBlur, 1 three boxes, 2 exact
// GaussianBlur into a new output every round (fresh memory).
void BM_OpenCv(benchmark::State& state)
{
    const int radius = int(state.range(0));
    const int threads = state.range(1) == 0 ? allThreads() : int(state.range(1));
    const bool boxes = state.range(2) == 1;
    const bool fresh = state.range(2) == 2;
    cv::setNumThreads(threads);
    const ImageSurface& src = sourceImage();
    const cv::Mat in(imageHeight, imageWidth, CV_8UC4, const_cast<quint32*>(src.constBits()));
    cv::Mat out(imageHeight, imageWidth, CV_8UC4), tmp(imageHeight, imageWidth, CV_8UC4);
    const std::array<int, 3> widths = threeBoxWidths(double(radius));
    // One untimed run first: OpenCV sets itself up on its first call, and the output pages are
    // touched (as ours are, filled before timing), so page faults stay out of both figures.
    auto filter = [&] {
        if (boxes) {
            cv::blur(in, out, cv::Size(widths[0], widths[0]), cv::Point(-1, -1), cv::BORDER_REPLICATE);
            cv::blur(out, tmp, cv::Size(widths[1], widths[1]), cv::Point(-1, -1), cv::BORDER_REPLICATE);
            cv::blur(tmp, out, cv::Size(widths[2], widths[2]), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        } else if (fresh) {
            cv::Mat newOut;
            cv::GaussianBlur(in, newOut, cv::Size(0, 0), double(radius), double(radius), cv::BORDER_REPLICATE);
            benchmark::DoNotOptimize(newOut.data);
        } else {
            cv::GaussianBlur(in, out, cv::Size(0, 0), double(radius), double(radius), cv::BORDER_REPLICATE);
        }
    };
    filter();
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        filter();
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(out.data);
    }
    record(fresh ? 12 : boxes ? 3 : 2, radius, threads, total / double(std::max<benchmark::IterationCount>(1, state.iterations())));
    state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = threads;
    state.SetLabel(boxes   ? "OpenCV three boxes"
                   : fresh ? "OpenCV GaussianBlur (exact), fresh memory"
                           : "OpenCV GaussianBlur (exact)");
    cv::setNumThreads(-1);
}
#endif

void radiiAndThreads(benchmark::internal::Benchmark* b)
{
    for (int radius : {4, 40, 400})
        for (int threads : {1, 0})
            b->Args({radius, threads, 0});
}

// Ours: every radius into the reused output, and sigma 4 into fresh memory.
void ourCases(benchmark::internal::Benchmark* b)
{
    radiiAndThreads(b);
    for (int threads : {1, 0})
        b->Args({4, threads, 1});
}

} // namespace

BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gaussian)->Apply(ourCases)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_GaussianPass)
    ->ArgsProduct({{4}, {1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5);
#if MORVANTA_HAVE_VIPS
// libvips convolves with a mask that grows with sigma: at radius 400 one run takes tens of minutes,
// so it is left out (as OpenCV's exact filter is).
void vipsCases(benchmark::internal::Benchmark* b)
{
    for (int radius : {4, 40})
        for (int threads : {1, 0})
            b->Args({radius, threads});
}
BENCHMARK(BM_VipsGaussblur)
    ->Apply(vipsCases)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
#endif

#if MORVANTA_HAVE_OPENCV
void openCvCases(benchmark::internal::Benchmark* b)
{
    // The exact filter at sigma 400 (a 2401-tap kernel) is left out: minutes per run.
    for (int radius : {4, 40, 400})
        for (int threads : {1, 0})
            for (int boxes : {0, 1})
                if (boxes || radius < 400) b->Args({radius, threads, boxes});
    for (int threads : {1, 0})
        b->Args({4, threads, 2});
}
BENCHMARK(BM_OpenCv)->Apply(openCvCases)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
#endif

int main(int argc, char** argv)
{
#if MORVANTA_HAVE_VIPS
    if (VIPS_INIT(argv[0])) return 1;
    vips_cache_set_max(0);
#endif
    sourceImage();
    if (!bench::runBenchmarks(argc, argv)) return 1;

    std::printf("\nPeer time / Morvanta time at equal threads (above 1: Morvanta faster; the machine is "
                "shared, so compare figures of one run only)\n");
    const char* const peers[] = {nullptr, "libvips gaussblur (exact)", "OpenCV GaussianBlur (exact)",
                                 "OpenCV three boxes (like for like)"};
    for (const auto& [key, seconds] : timings()) {
        const auto [library, radius, threads] = key;
        if (library != 0) continue;
        for (int peer = 1; peer <= 3; ++peer) {
            const auto other = timings().find({peer, radius, threads});
            if (other == timings().end()) continue;
            std::printf("  radius %4d, %2d thread%s: %-36s %8.2f\n", radius, threads, threads == 1 ? " " : "s",
                        peers[peer], other->second / seconds);
        }
    }
    // The aims: on one thread and on all, sigma 4 within 1.2 x the exact blurs of OpenCV and libvips
    // (one line each: the faster is the bar), sigma 40 no slower than OpenCV's three boxes (like for
    // like) nor than either exact blur; sigma 4 in fresh memory against OpenCV's exact blur in fresh
    // memory.
    for (const int threads : {1, allThreads()}) {
        const auto figure = [&](int library, int radius) {
            const auto it = timings().find({library, radius, threads});
            return it == timings().end() ? 0.0 : it->second;
        };
        const std::string on = threads == 1 ? ", 1 thread" : ", " + std::to_string(threads) + " threads";
        bench::printAim("Gaussian sigma 4" + on, figure(0, 4), "OpenCV GaussianBlur (exact)", figure(2, 4), 1.2);
        bench::printAim("Gaussian sigma 4" + on, figure(0, 4), "libvips gaussblur (exact)", figure(1, 4), 1.2);
        bench::printAim("Gaussian sigma 4" + on + ", fresh memory", figure(10, 4),
                        "OpenCV GaussianBlur (exact), fresh memory", figure(12, 4), 1.2);
        bench::printAim("Gaussian sigma 40" + on, figure(0, 40), "OpenCV three boxes", figure(3, 40), 1.0);
        bench::printAim("Gaussian sigma 40" + on, figure(0, 40), "OpenCV GaussianBlur (exact)", figure(2, 40), 1.0);
        bench::printAim("Gaussian sigma 40" + on, figure(0, 40), "libvips gaussblur (exact)", figure(1, 40), 1.0);
    }
#if MORVANTA_HAVE_VIPS
    vips_shutdown();
#endif
    return 0;
}
