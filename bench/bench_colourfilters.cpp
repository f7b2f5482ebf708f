// The colour adjustments, the median, the directional blurs, the noise reduction and the checker on a
// 6000 x 4000 RGBA image, on one thread and on all, beside a plain copy of the image (the memory
// ceiling) and, when available, libvips and OpenCV in the same run: vips_maplut and cv::LUT for the
// table adjustments (a temperature curve), vips_recomb (then cast to bytes) and cv::transform (8-bit,
// saturated) for the channel mixer (4 x 4 matrix, as our mixer also returns bytes), vips_rank (same
// square window, same rank) and cv::medianBlur (same square window, the middle element: one rank
// above ours on an even count below the middle, the same work) for the median. The ratios (peer time
// / our time) are printed at the end. Every case runs once per measurement: the machine is shared, so
// the figures are indicative.
//
// Memory: our filters and every peer write into their own output, touched before the timing and
// reused (libvips through a memory image over the buffer, OpenCV into a matrix of the output's size).
// One fresh-memory pair, the median of radius 1: a new output every round on both sides (our
// recycler emptied and off). Threads are set equal on our pool, libvips and OpenCV.

// glib names a struct member "signals", which Qt defines as a macro: libvips comes first.
#include "PeerSupport.h"
#if MORVANTA_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

#include "imaging/WorkerPool.h"
#include "filters/FilterRegistry.h"
#include "filters/adjustments/ChannelMixFilter.h"
#include "filters/adjustments/TemperatureFilter.h"
#include "filters/blurs/HistogramFilter.h"
#include "imaging/TextureCache.h"

#include <QThread>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The fresh-memory rows: every large allocation of the C library a new mapping, for the whole run.
[[maybe_unused]] const bool g_freshAllocations = bench::mapLargeAllocationsAfresh();

constexpr int imageWidth = 6000;
constexpr int imageHeight = 4000;
constexpr double pixels = double(imageWidth) * imageHeight;

const ImageSurface& sourceImage()
{
    return bench::opaquePhotoImage();
}

int allThreads()
{
    return bench::allThreads();
}

// Seconds per run by (case, threads); library 0 ours, 1 libvips, 2 OpenCV.
std::map<std::tuple<std::string, int, int>, double>& timings()
{
    static std::map<std::tuple<std::string, int, int>, double> t;
    return t;
}

using Clock = std::chrono::steady_clock;

int threadsOf(const benchmark::State& state, int index)
{
    return state.range(index) == 0 ? allThreads() : int(state.range(index));
}

void finish(benchmark::State& state, const std::string& name, int library, int threads, double total)
{
    timings()[{name, library, threads}] = total / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = threads;
}

void BM_Copy(benchmark::State& state)
{
    bench::copyPass(state, sourceImage());
}

// One of our filters through the run engine (mode 1: the background computation), with its parameters.
void runFilter(benchmark::State& state, const char* cls, const QVariantMap& params, const std::string& name,
               int threads)
{
    workerPool()->setMaxThreadCount(threads);
    const ImageSurface& src = sourceImage();
    ImageSurface dst(src.rect()), scratch(src.rect());
    dst.fill(0);
    scratch.fill(0);
    Filter* filter = createFilter(QString::fromLatin1(cls));
    filter->setParams(params);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        filter->run(nullptr, &dst, &scratch, &src, StepRect(src.rect()), 1, nullptr);
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(dst.bits());
    }
    destroyFilter(filter);
    finish(state, name, 0, threads, total);
    workerPool()->setMaxThreadCount(allThreads());
}

void BM_Temperature(benchmark::State& s) { runFilter(s, "TemperatureFilter", {{"tempOffset", 0.4}}, "table (temperature)", threadsOf(s, 0)); }
void BM_Vibrance(benchmark::State& s) { runFilter(s, "SaturationFilter", {{"saturation", 0.5}}, "vibrance", threadsOf(s, 0)); }
void BM_ChannelMix(benchmark::State& s)
{
    runFilter(s, "ChannelMixFilter", {{"redG", 0.3}, {"redR", 0.7}, {"blueR", 0.2}, {"blueB", 0.8}}, "channel mixer", threadsOf(s, 0));
}
void BM_Median(benchmark::State& s)
{
    const int r = int(s.range(0));
    runFilter(s, "HistogramFilter", {{"radius", r}}, "median r" + std::to_string(r), threadsOf(s, 1));
}
void BM_MotionBlur(benchmark::State& s)
{
    const int d = int(s.range(0));
    runFilter(s, "MotionBlurFilter", {{"distance", d}, {"angle", 0.3}}, "motion blur " + std::to_string(d), threadsOf(s, 1));
}
void BM_RadialBlur(benchmark::State& s)
{
    runFilter(s, "RadialBlurFilter", {{"centre", QPoint(3000, 2000)}}, "radial blur (3 passes)", threadsOf(s, 0));
}
void BM_ZoomBlur(benchmark::State& s)
{
    runFilter(s, "ZoomBlurFilter", {{"centre", QPoint(3000, 2000)}}, "zoom blur (3 passes)", threadsOf(s, 0));
}
void BM_ReduceNoise(benchmark::State& s) { runFilter(s, "DenoiseFilter", {}, "reduce noise", threadsOf(s, 0)); }
void BM_Checker(benchmark::State& s) { runFilter(s, "GenerateChecker", {{"size", 50}}, "checker", threadsOf(s, 0)); }

#if MORVANTA_HAVE_VIPS
// Runs a libvips pipeline from our pixels (4 bands of bytes, B G R A in memory) to bytes in memory.
// Runs a libvips pipeline from our pixels (4 bands of bytes, B G R A in memory) into a reused buffer.
template <typename Op> void runVips(benchmark::State& state, const std::string& name, int threads, Op op)
{
    bench::SameThreads same(threads);
    const ImageSurface& src = sourceImage();
    bench::TouchedBuffer target(size_t(src.pixelCount()) * 4);
    auto once = [&] {
        VipsImage* in = vips_image_new_from_memory(src.constBits(), size_t(src.pixelCount()) * 4, imageWidth,
                                                   imageHeight, 4, VIPS_FORMAT_UCHAR);
        VipsImage* out = op(in);
        const bool ok = out && bench::vipsWriteInto(out, target) == 0;
        if (out) g_object_unref(out);
        g_object_unref(in);
        return ok;
    };
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool ok = once();
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(target.data());
        if (!ok) {
            state.SkipWithError("libvips failed");
            break;
        }
    }
    finish(state, name, 1, threads, total);
}

#endif

// The same curve tables as the temperature filter, as a 256 x 1 four-band lookup table.
const unsigned char* temperatureLut()
{
    static unsigned char lut[256 * 4];
    static const bool made = [] {
        const TemperatureFilter::Tables t = TemperatureFilter::buildTables(0.4f);
        for (int i = 0; i < 256; ++i) {
            lut[i * 4 + 0] = (unsigned char)t.blue[size_t(i)];
            lut[i * 4 + 1] = (unsigned char)i;
            lut[i * 4 + 2] = (unsigned char)t.red[size_t(i)];
            lut[i * 4 + 3] = (unsigned char)i;
        }
        return true;
    }();
    (void)made;
    return lut;
}

// The channel mixer's matrix, rows: output B, G, R, A from input B, G, R, A.
constexpr double kMix[16] = {0.8, 0, 0.2, 0, 0, 1, 0, 0, 0, 0.3, 0.7, 0, 0, 0, 0, 1};

#if MORVANTA_HAVE_VIPS
void BM_VipsMaplut(benchmark::State& s)
{
    static unsigned char lut[256 * 4];
    std::memcpy(lut, temperatureLut(), sizeof lut);
    runVips(s, "table (temperature)", threadsOf(s, 0), [](VipsImage* in) -> VipsImage* {
        VipsImage* table = vips_image_new_from_memory(lut, sizeof lut, 256, 1, 4, VIPS_FORMAT_UCHAR);
        VipsImage* out = nullptr;
        const int rc = vips_maplut(in, &out, table, nullptr);
        g_object_unref(table);
        return rc == 0 ? out : nullptr;
    });
}

void BM_VipsRecomb(benchmark::State& s)
{
    runVips(s, "channel mixer", threadsOf(s, 0), [](VipsImage* in) -> VipsImage* {
        VipsImage* matrix = vips_image_new_matrix_from_array(4, 4, kMix, 16);
        VipsImage* mixed = nullptr;
        VipsImage* out = nullptr;
        if (vips_recomb(in, &mixed, matrix, nullptr) == 0) vips_cast(mixed, &out, VIPS_FORMAT_UCHAR, nullptr);
        if (mixed) g_object_unref(mixed);
        g_object_unref(matrix);
        return out;
    });
}

void BM_VipsRank(benchmark::State& s)
{
    const int r = int(s.range(0));
    runVips(s, "median r" + std::to_string(r), threadsOf(s, 1), [r](VipsImage* in) -> VipsImage* {
        VipsImage* out = nullptr;
        const int side = 2 * r + 1;
        return vips_rank(in, &out, side, side, side * side / 2, nullptr) == 0 ? out : nullptr;
    });
}
#endif

#if MORVANTA_HAVE_OPENCV
// Runs an OpenCV routine from our pixels into a reused output matrix (touched by one untimed run).
template <typename Op> void runOpenCv(benchmark::State& state, const std::string& name, int threads, Op op)
{
    bench::SameThreads same(threads);
    const ImageSurface& src = sourceImage();
    const cv::Mat in(imageHeight, imageWidth, CV_8UC4, const_cast<quint32*>(src.constBits()));
    bench::TouchedBuffer target;
    cv::Mat out = bench::touchedMat(target, imageHeight, imageWidth, CV_8UC4);
    op(in, out);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        op(in, out);
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(out.data);
    }
    finish(state, name, 2, threads, total);
}

void BM_OpenCvLut(benchmark::State& s)
{
    const cv::Mat lut(1, 256, CV_8UC4, const_cast<unsigned char*>(temperatureLut()));
    runOpenCv(s, "table (temperature)", threadsOf(s, 0), [&](const cv::Mat& in, cv::Mat& out) { cv::LUT(in, lut, out); });
}

void BM_OpenCvTransform(benchmark::State& s)
{
    const cv::Mat m(4, 4, CV_64F, const_cast<double*>(kMix));
    runOpenCv(s, "channel mixer", threadsOf(s, 0), [&](const cv::Mat& in, cv::Mat& out) { cv::transform(in, out, m); });
}

void BM_OpenCvMedian(benchmark::State& s)
{
    const int r = int(s.range(0));
    runOpenCv(s, "median r" + std::to_string(r), threadsOf(s, 1),
              [r](const cv::Mat& in, cv::Mat& out) { cv::medianBlur(in, out, 2 * r + 1); });
}
#endif

// The aims measured, printed as aim lines after the runs (seconds).
struct Aim
{
    std::string operation;
    double ours;
    std::string peer;
    double theirs;
    double aim;
};
std::vector<Aim>& aims()
{
    static std::vector<Aim> list;
    return list;
}

void addAim(const std::string& operation, double ours, const std::string& peer, double theirs, double aim)
{
    aims().push_back({operation, ours, peer, theirs, aim});
}

using bench::median;

std::string threadLabel(int threads)
{
    return threads == 1 ? "1 thread" : std::to_string(threads) + " threads";
}

// One run of a filter (mode 1) over the image on the pool as set, in seconds.
double timeFilter(Filter* filter, ImageSurface* dst, ImageSurface* scratch)
{
    const ImageSurface& src = sourceImage();
    const auto t0 = Clock::now();
    filter->run(nullptr, dst, scratch, &src, StepRect(src.rect()), 1, nullptr);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Motion blur at distance 1000 against distance 20 (angle 0.3), repetitions interleaved, on
// range(0) threads (0 = all): the cost of the running window's start on every line.
void BM_MotionBlurAim(benchmark::State& state)
{
    const int threads = threadsOf(state, 0);
    workerPool()->setMaxThreadCount(threads);
    const ImageSurface& src = sourceImage();
    ImageSurface dst(src.rect()), scratch(src.rect());
    Filter* shortBlur = createFilter(QStringLiteral("MotionBlurFilter"));
    Filter* longBlur = createFilter(QStringLiteral("MotionBlurFilter"));
    shortBlur->setParams(QVariantMap{{"distance", 20}, {"angle", 0.3}});
    longBlur->setParams(QVariantMap{{"distance", 1000}, {"angle", 0.3}});
    std::vector<double> a, b;
    for (auto _ : state)
        for (int i = 0; i < 5; ++i) {
            a.push_back(timeFilter(longBlur, &dst, &scratch));
            b.push_back(timeFilter(shortBlur, &dst, &scratch));
        }
    destroyFilter(shortBlur);
    destroyFilter(longBlur);
    addAim("Motion Blur length 1000 over length 20, " + threadLabel(threads), median(a), "length 20", median(b), 1.5);
    workerPool()->setMaxThreadCount(allThreads());
}

// Median (radius range(0), percentile 0.5) against vips_rank with the same square window and rank
// (element trunc(n x 0.5) - 1 of the sorted window, as ours) and cv::medianBlur (the same window, the
// middle element), repetitions interleaved, on range(1) threads (0 = all). range(2) 1: fresh memory, a
// new output every round on every side (our recycler emptied and off); else each side's output is
// touched before the timing and reused.
void BM_MedianAim(benchmark::State& state)
{
    const int r = int(state.range(0));
    const int threads = threadsOf(state, 1);
    const bool fresh = state.range(2) != 0;
    bench::SameThreads same(threads);
    const ImageSurface& src = sourceImage();
    ImageSurface dst(src.rect()), scratch(src.rect());
    dst.fill(0);
    scratch.fill(0);
    Filter* filter = createFilter(QStringLiteral("HistogramFilter"));
    filter->setParams(QVariantMap{{"radius", r}});
    const int side = 2 * r + 1;
    std::unique_ptr<bench::FreshMemory> freshMemory(fresh ? new bench::FreshMemory : nullptr);
    const auto memory = fresh ? bench::Memory::Fresh : bench::Memory::Reused;
    bench::TouchedBuffer vipsTarget, cvTarget;
    auto ours = [&] {
        if (!fresh) return timeFilter(filter, &dst, &scratch);
        const auto t0 = Clock::now();
        ImageSurface out(src.rect());
        filter->run(nullptr, &out, &scratch, &src, StepRect(src.rect()), 1, nullptr);
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    auto vips = [&] {
        (void)memory;
        double t = 0;
#if MORVANTA_HAVE_VIPS
        const auto t0 = Clock::now();
        VipsImage* in = vips_image_new_from_memory(src.constBits(), size_t(src.pixelCount()) * 4, imageWidth,
                                                   imageHeight, 4, VIPS_FORMAT_UCHAR);
        VipsImage* out = nullptr;
        if (vips_rank(in, &out, side, side, int(float(side * side) * 0.5f) - 1, nullptr) == 0)
            bench::vipsWrite(out, memory, vipsTarget);
        t = std::chrono::duration<double>(Clock::now() - t0).count();
        if (out) g_object_unref(out);
        g_object_unref(in);
#endif
        return t;
    };
    auto opencv = [&] {
        double t = 0;
#if MORVANTA_HAVE_OPENCV
        const cv::Mat in(imageHeight, imageWidth, CV_8UC4, const_cast<quint32*>(src.constBits()));
        const auto t0 = Clock::now();
        if (fresh) {
            cv::Mat out;
            cv::medianBlur(in, out, side);
            benchmark::DoNotOptimize(out.data);
        } else {
            cv::Mat out = bench::touchedMat(cvTarget, imageHeight, imageWidth, CV_8UC4);
            cv::medianBlur(in, out, side);
        }
        t = std::chrono::duration<double>(Clock::now() - t0).count();
#endif
        return t;
    };
    if (!fresh) { // the outputs touched before the timing
        ours();
        vips();
        opencv();
    }
    std::vector<double> a, b, c;
    for (auto _ : state)
        for (int i = 0; i < 3; ++i) {
            a.push_back(ours());
            b.push_back(vips());
            c.push_back(opencv());
        }
    destroyFilter(filter);
    const std::string what =
        "Median radius " + std::to_string(r) + ", " + threadLabel(threads) + (fresh ? ", fresh memory" : "");
#if MORVANTA_HAVE_OPENCV
    addAim(what, median(a), std::string("cv::medianBlur") + (fresh ? ", fresh" : ""), median(c), 1.0);
#endif
#if MORVANTA_HAVE_VIPS
    addAim(what, median(a), std::string("vips_rank") + (fresh ? ", fresh" : ""), median(b), 1.0);
#endif
}

void threads(benchmark::internal::Benchmark* b)
{
    for (int t : {1, 0}) b->Args({t});
}
void medianCases(benchmark::internal::Benchmark* b)
{
    for (int r : {1, 4, 20})
        for (int t : {1, 0}) b->Args({r, t});
}
void motionCases(benchmark::internal::Benchmark* b)
{
    for (int d : {20, 200, 1000})
        for (int t : {1, 0}) b->Args({d, t});
}

} // namespace

#define ONCE Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)
BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Temperature)->Apply(threads)->ONCE;
BENCHMARK(BM_Vibrance)->Apply(threads)->ONCE;
BENCHMARK(BM_ChannelMix)->Apply(threads)->ONCE;
BENCHMARK(BM_Median)->Apply(medianCases)->ONCE;
BENCHMARK(BM_MotionBlur)->Apply(motionCases)->ONCE;
BENCHMARK(BM_RadialBlur)->Args({0})->ONCE;
BENCHMARK(BM_ZoomBlur)->Args({0})->ONCE;
BENCHMARK(BM_ReduceNoise)->Apply(threads)->ONCE;
BENCHMARK(BM_Checker)->Apply(threads)->ONCE;
BENCHMARK(BM_MotionBlurAim)->Arg(1)->Arg(0)->ONCE;
BENCHMARK(BM_MedianAim)
    ->Args({1, 1, 0})
    ->Args({1, 0, 0})
    ->Args({2, 1, 0})
    ->Args({2, 0, 0})
    ->Args({4, 1, 0})
    ->Args({4, 0, 0})
    ->Args({1, 1, 1})
    ->Args({1, 0, 1})
    ->ONCE;
#if MORVANTA_HAVE_VIPS
BENCHMARK(BM_VipsMaplut)->Apply(threads)->ONCE;
BENCHMARK(BM_VipsRecomb)->Apply(threads)->ONCE;
BENCHMARK(BM_VipsRank)->Apply(medianCases)->ONCE;
#endif
#if MORVANTA_HAVE_OPENCV
BENCHMARK(BM_OpenCvLut)->Apply(threads)->ONCE;
BENCHMARK(BM_OpenCvTransform)->Apply(threads)->ONCE;
BENCHMARK(BM_OpenCvMedian)->Apply(medianCases)->ONCE;
#endif

int main(int argc, char** argv)
{
#if MORVANTA_HAVE_VIPS
    if (VIPS_INIT(argv[0])) return 1;
    vips_cache_set_max(0);
#endif
    TextureCache::create();
    registerFilters();
    sourceImage();
    if (!bench::runBenchmarks(argc, argv)) return 1;

    std::printf("\nPeer time / Morvanta time, reused memory (above 1: Morvanta faster)\n");
    for (const auto& [key, seconds] : timings()) {
        const auto& [name, library, threads] = key;
        if (library != 0) continue;
        for (int peer : {1, 2}) {
            const auto other = timings().find({name, peer, threads});
            if (other == timings().end()) continue;
            std::printf("  %-22s %2d thread%s %-8s: %8.2f\n", name.c_str(), threads, threads == 1 ? " " : "s",
                        peer == 1 ? "libvips" : "OpenCV", other->second / seconds);
        }
    }
    std::printf("\nMotion blur cost against distance 20 (same threads)\n");
    for (int t : {1, allThreads()}) {
        const auto base = timings().find({"motion blur 20", 0, t});
        if (base == timings().end()) continue;
        for (int d : {200, 1000}) {
            const auto other = timings().find({"motion blur " + std::to_string(d), 0, t});
            if (other != timings().end())
                std::printf("  distance %4d, %2d thread%s: %6.2f x\n", d, t, t == 1 ? " " : "s", other->second / base->second);
        }
    }
    // The aims: median radius 1, 2 and 4 no slower than cv::medianBlur nor vips_rank, motion blur at length 1000 within
    // 1.5 x its time at 20 (interleaved runs, see BM_MedianAim and BM_MotionBlurAim).
    for (const Aim& aim : aims())
        bench::printAim(aim.operation, aim.ours, aim.peer, aim.theirs, aim.aim);
    deleteLiveFilters();
    TextureCache::destroy();
#if MORVANTA_HAVE_VIPS
    vips_shutdown();
#endif
    return 0;
}
