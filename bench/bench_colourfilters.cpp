// The colour adjustments, the median, the directional blurs, the noise reduction and the checker on a
// 6000 x 4000 RGBA image, on one thread and on all, beside a plain copy of the image (the memory
// ceiling) and, when available, libvips in the same run: vips_maplut for the table adjustments (a
// temperature curve), vips_recomb for the channel mixer (4 x 4 matrix, then cast to bytes, as our
// mixer also returns bytes) and vips_rank for the median (same square window, same rank). The ratios
// (libvips time / our time) are printed at the end. Every case runs once per measurement: the machine
// is shared, so the figures are indicative.

// glib names a struct member "signals", which Qt defines as a macro: libvips comes first.
#if MORVANTA_HAVE_VIPS
#include <vips/vips.h>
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

constexpr int imageWidth = 6000;
constexpr int imageHeight = 4000;
constexpr double pixels = double(imageWidth) * imageHeight;

const ImageSurface& sourceImage()
{
    static const std::unique_ptr<ImageSurface> image = [] {
        auto s = std::make_unique<ImageSurface>(QRect(0, 0, imageWidth, imageHeight));
        quint32 state = 12345;
        for (int y = 0; y < imageHeight; ++y) {
            quint32* row = s->scanLine(y);
            for (int x = 0; x < imageWidth; ++x) {
                state = state * 1664525u + 1013904223u;
                const quint32 noise = state >> 28;
                const quint32 r = (x * 255 / imageWidth + noise) & 0xff;
                const quint32 g = (y * 255 / imageHeight + noise) & 0xff;
                const quint32 b = ((x ^ y) & 0xff);
                row[x] = 0xff000000u | (r << 16) | (g << 8) | b;
            }
        }
        return s;
    }();
    return *image;
}

int allThreads()
{
    return QThread::idealThreadCount();
}

// Seconds per run by (case, threads); library 0 ours, 1 libvips.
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
    const ImageSurface& src = sourceImage();
    ImageSurface dst(src.rect());
    for (auto _ : state) {
        std::memcpy(dst.bits(), src.constBits(), size_t(src.pixelCount()) * 4);
        benchmark::ClobberMemory();
    }
    state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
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
template <typename Op> void runVips(benchmark::State& state, const std::string& name, int threads, Op op)
{
    vips_concurrency_set(threads);
    const ImageSurface& src = sourceImage();
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        VipsImage* in = vips_image_new_from_memory(src.constBits(), size_t(src.pixelCount()) * 4, imageWidth,
                                                   imageHeight, 4, VIPS_FORMAT_UCHAR);
        VipsImage* out = op(in);
        size_t size = 0;
        void* result = out ? vips_image_write_to_memory(out, &size) : nullptr;
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(result);
        g_free(result);
        if (out) g_object_unref(out);
        g_object_unref(in);
        if (!result) {
            state.SkipWithError("libvips failed");
            break;
        }
    }
    finish(state, name, 1, threads, total);
}

void BM_VipsMaplut(benchmark::State& s)
{
    // The same curve tables as the temperature filter, as a 256 x 1 four-band lookup table.
    const TemperatureFilter::Tables t = TemperatureFilter::buildTables(0.4f);
    static unsigned char lut[256 * 4];
    for (int i = 0; i < 256; ++i) {
        lut[i * 4 + 0] = (unsigned char)t.blue[size_t(i)];
        lut[i * 4 + 1] = (unsigned char)i;
        lut[i * 4 + 2] = (unsigned char)t.red[size_t(i)];
        lut[i * 4 + 3] = (unsigned char)i;
    }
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
        // Rows: output B, G, R, A from input B, G, R, A.
        const double m[16] = {0.8, 0, 0.2, 0, 0, 1, 0, 0, 0, 0.3, 0.7, 0, 0, 0, 0, 1};
        VipsImage* matrix = vips_image_new_matrix_from_array(4, 4, m, 16);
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

// Aim lines (operation, ours, peer, ratio ours / peer, largest ratio allowed), printed at the end.
std::vector<std::string>& aimLines()
{
    static std::vector<std::string> lines;
    return lines;
}

void addAim(const std::string& operation, double oursMs, const std::string& peer, double peerMs, double aim)
{
    char line[512];
    std::snprintf(line, sizeof line, "AIM\t%s\t%.1f ms\t%s %.1f ms\t%.3f\t%.2f", operation.c_str(), oursMs,
                  peer.c_str(), peerMs, oursMs / peerMs, aim);
    aimLines().push_back(line);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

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
    addAim("Motion Blur length 1000 over length 20, " + threadLabel(threads), median(a) * 1e3, "length 20",
           median(b) * 1e3, 1.5);
    workerPool()->setMaxThreadCount(allThreads());
}

#if MORVANTA_HAVE_VIPS
// Median (radius range(0), percentile 0.5) against vips_rank with the same square window and rank
// (element trunc(n x 0.5) - 1 of the sorted window, as ours), repetitions interleaved, on range(1)
// threads (0 = all).
void BM_MedianAim(benchmark::State& state)
{
    const int r = int(state.range(0));
    const int threads = threadsOf(state, 1);
    workerPool()->setMaxThreadCount(threads);
    vips_concurrency_set(threads);
    const ImageSurface& src = sourceImage();
    ImageSurface dst(src.rect()), scratch(src.rect());
    Filter* filter = createFilter(QStringLiteral("HistogramFilter"));
    filter->setParams(QVariantMap{{"radius", r}});
    const int side = 2 * r + 1;
    std::vector<double> ours, peer;
    for (auto _ : state)
        for (int i = 0; i < 3; ++i) {
            ours.push_back(timeFilter(filter, &dst, &scratch));
            const auto t0 = Clock::now();
            VipsImage* in = vips_image_new_from_memory(src.constBits(), size_t(src.pixelCount()) * 4, imageWidth,
                                                       imageHeight, 4, VIPS_FORMAT_UCHAR);
            VipsImage* out = nullptr;
            size_t size = 0;
            void* result = nullptr;
            if (vips_rank(in, &out, side, side, int(float(side * side) * 0.5f) - 1, nullptr) == 0)
                result = vips_image_write_to_memory(out, &size);
            peer.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            g_free(result);
            if (out) g_object_unref(out);
            g_object_unref(in);
        }
    destroyFilter(filter);
    addAim("Median radius " + std::to_string(r) + ", " + threadLabel(threads), median(ours) * 1e3, "vips_rank",
           median(peer) * 1e3, 1.0);
    workerPool()->setMaxThreadCount(allThreads());
}
#endif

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
#if MORVANTA_HAVE_VIPS
BENCHMARK(BM_MedianAim)->Args({1, 1})->Args({1, 0})->Args({4, 1})->Args({4, 0})->ONCE;
BENCHMARK(BM_VipsMaplut)->Apply(threads)->ONCE;
BENCHMARK(BM_VipsRecomb)->Apply(threads)->ONCE;
BENCHMARK(BM_VipsRank)->Apply(medianCases)->ONCE;
#endif

int main(int argc, char** argv)
{
#if MORVANTA_HAVE_VIPS
    if (VIPS_INIT(argv[0])) return 1;
    vips_cache_set_max(0);
#endif
    TextureCache::create();
    registerFilters();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    sourceImage();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nlibvips time / Morvanta time (above 1: Morvanta faster)\n");
    for (const auto& [key, seconds] : timings()) {
        const auto& [name, library, threads] = key;
        if (library != 0) continue;
        const auto other = timings().find({name, 1, threads});
        if (other == timings().end()) continue;
        std::printf("  %-22s %2d thread%s: %8.2f\n", name.c_str(), threads, threads == 1 ? " " : "s",
                    other->second / seconds);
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
    for (const std::string& line : aimLines())
        std::printf("%s\n", line.c_str());
    deleteLiveFilters();
    TextureCache::destroy();
#if MORVANTA_HAVE_VIPS
    vips_shutdown();
#endif
    return 0;
}
