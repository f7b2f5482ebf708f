// The block, wave, shadow, texture and paint-drop effects on a 6000 x 4000 RGBA image at their defaults,
// on one thread and on all, beside a plain copy of the image (the memory ceiling). Peers in the same run
// when libvips is available: vips_rank (window maximum of a one-band image, the luminance the min/max
// kernel reads) beside min/max at radius 3 and 50, vips_wrap beside Tile, vips_mapim (bilinear) beside
// Displace; and OpenCV's cv::dilate (rectangular window, the same one-band luminance) beside min/max and
// cv::remap (INTER_LINEAR, the same coordinate map) beside Displace. The ratios (peer time / our time)
// are printed at the end, and the paint drops' dabs per second for the whole image as one piece
// against 512 x 512 tiles.
//
// Memory: every side writes into its own output, touched before the timing and reused (libvips through
// a memory image over the buffer). Displace has a fresh-memory row too: a new output every round on
// both sides (our recycler emptied and off, OpenCV a new matrix). Threads are set equal on our pool,
// libvips and OpenCV.

// glib names a struct member "signals", which Qt defines as a macro: libvips comes first.
#include "PeerSupport.h"
#if MORVANTA_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

#include "imaging/WorkerPool.h"
#include "effects/EffectsRegistry.h"
#include "effects/MinMaxFilter.h"
#include "effects/TileFilter.h"
#include "effects/distort/DisplaceFilter.h"
#include "effects/paintdrops/PaintSplatterFilter.h"
#include "filters/FilterProcess.h"
#include "filters/FilterRegistry.h"
#include "imaging/ColourTables.h"
#include "imaging/TextureCache.h"
#include "items/Resources.h"

#include <QGuiApplication>
#include <QThread>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

// The fresh-memory rows: every large allocation of the C library a new mapping, for the whole run.
[[maybe_unused]] const bool g_freshAllocations = bench::mapLargeAllocationsAfresh();

constexpr int imageWidth = 6000;
constexpr int imageHeight = 4000;
constexpr double pixels = double(imageWidth) * imageHeight;

const ImageSurface& sourceImage()
{
    return bench::photoImage();
}

int allThreads()
{
    return bench::allThreads();
}

using Clock = std::chrono::steady_clock;

// Seconds per run by (name, threads).
std::map<std::pair<std::string, int>, double>& timings()
{
    static std::map<std::pair<std::string, int>, double> t;
    return t;
}

const char* const effectClasses[] = {
    "PixelateFilter",      "HalftoneFilter",       "TileFilter",          "WaveFilter",
    "DropShadowFilter",    "DisplaceFilter",       "FrostedGlassFilter",  "ScratchDistortFilter",
    "SplashDistortFilter", "SketchDistortFilter",  "CharcoalFilter",      "PaintSplatterFilter",
    "CirclesFilter",       "SquaresFilter",        "CharcoalChalkFilter", "BrushStrokesFilter",
};

// fresh: a new output surface every round, allocated inside the timing with the recycler off.
double runFilter(Filter* filter, int threads, benchmark::State& state, bool fresh = false)
{
    workerPool()->setMaxThreadCount(threads);
    const ImageSurface& src = sourceImage();
    ImageSurface dst(src.rect()), scratch(src.rect());
    dst.fill(0);
    scratch.fill(0);
    std::unique_ptr<bench::FreshMemory> freshMemory(fresh ? new bench::FreshMemory : nullptr);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (fresh) {
            ImageSurface out(src.rect());
            filter->run(nullptr, &out, &scratch, &src, StepRect(src.rect()), 1, nullptr);
            benchmark::DoNotOptimize(out.bits());
        } else {
            filter->run(nullptr, &dst, &scratch, &src, StepRect(src.rect()), 1, nullptr);
        }
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(dst.bits());
    }
    workerPool()->setMaxThreadCount(allThreads());
    state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = threads;
    return total / double(std::max<benchmark::IterationCount>(1, state.iterations()));
}

void BM_Copy(benchmark::State& state)
{
    const ImageSurface& src = sourceImage();
    ImageSurface dst(src.rect());
    dst.fill(0);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::memcpy(dst.bits(), src.constBits(), size_t(src.pixelCount()) * 4);
        benchmark::ClobberMemory();
        total += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    timings()[{"copy", 1}] = total / double(state.iterations());
    state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Effect(benchmark::State& state)
{
    const char* name = effectClasses[state.range(0)];
    const int threads = state.range(1) == 0 ? allThreads() : int(state.range(1));
    state.SetLabel(name);
    Filter* filter = createFilter(QString::fromLatin1(name));
    if (!filter) {
        state.SkipWithError("not registered");
        return;
    }
    timings()[{name, threads}] = runFilter(filter, threads, state);
}

// Displace into fresh memory.
void BM_DisplaceFresh(benchmark::State& state)
{
    const int threads = state.range(0) == 0 ? allThreads() : int(state.range(0));
    Filter* filter = createFilter(QStringLiteral("DisplaceFilter"));
    if (!filter) {
        state.SkipWithError("not registered");
        return;
    }
    timings()[{"DisplaceFilter fresh", threads}] = runFilter(filter, threads, state, true);
}

void BM_MinMax(benchmark::State& state)
{
    const int radius = int(state.range(0));
    const int threads = state.range(1) == 0 ? allThreads() : int(state.range(1));
    MinMaxFilter filter(QStringLiteral("Maximum"));
    filter.setRadius(radius);
    timings()[{"minmax " + std::to_string(radius), threads}] = runFilter(&filter, threads, state);
}

void BM_TileOffset(benchmark::State& state)
{
    const int threads = state.range(0) == 0 ? allThreads() : int(state.range(0));
    TileFilter filter;
    filter.setXOffset(1234);
    filter.setYOffset(567);
    timings()[{"tile offset", threads}] = runFilter(&filter, threads, state);
}

// Paint drops: the whole image as one work item against the tiled run, in dabs per second (the dabs of
// the whole image, about four per 30 x 30 cell).
void BM_PaintDropDabs(benchmark::State& state)
{
    const bool tiled = state.range(0) != 0;
    PaintSplatterFilter filter;
    const ImageSurface& src = sourceImage();
    ImageSurface dst(src.rect());
    const double cells = std::ceil(imageWidth / 30.0) * std::ceil(imageHeight / 30.0);
    const double dabs = cells * filter.dropsPerCell();
    workerPool()->setMaxThreadCount(1);
    for (auto _ : state) {
        if (tiled) {
            ImageSurface scratch(src.rect());
            filter.run(nullptr, &dst, &scratch, &src, StepRect(src.rect()), 1, nullptr);
        } else {
            FilterProcess item(nullptr, &filter, &src, &src, &dst, StepRect(src.rect()), 1, 0, src.rect());
            item.passState = filter.beginPass(0);
            filter.runTile(&dst, &src, &item);
        }
        benchmark::DoNotOptimize(dst.bits());
    }
    workerPool()->setMaxThreadCount(allThreads());
    state.SetLabel(tiled ? "512 x 512 tiles" : "whole image");
    state.counters["dabs/s"] = benchmark::Counter(dabs, benchmark::Counter::kIsIterationInvariantRate);
}

#if MORVANTA_HAVE_VIPS
// One libvips pipeline run into a reused buffer (touched by an untimed first run), timed.
template <typename Build> double vipsRun(benchmark::State& state, VipsImage* in, Build build, const char* what)
{
    bench::TouchedBuffer target;
    auto once = [&] {
        VipsImage* out = nullptr;
        const bool ok = build(in, &out) == 0 && bench::vipsWriteInto(out, target) == 0;
        if (out) g_object_unref(out);
        return ok;
    };
    once();
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool ok = once();
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(target.data());
        if (!ok) {
            state.SkipWithError(what);
            break;
        }
    }
    state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    return total / double(std::max<benchmark::IterationCount>(1, state.iterations()));
}

VipsImage* rgbaImage()
{
    const ImageSurface& src = sourceImage();
    return vips_image_new_from_memory(src.constBits(), size_t(src.pixelCount()) * 4, imageWidth, imageHeight, 4,
                                      VIPS_FORMAT_UCHAR);
}
#endif

// The luminance the min/max kernel reads, as a one-band image.
const std::vector<unsigned char>& luminance()
{
    static const std::vector<unsigned char> l = [] {
        const ImageSurface& src = sourceImage();
        std::vector<unsigned char> v(size_t(src.pixelCount()));
        for (qsizetype i = 0; i < src.pixelCount(); ++i) {
            const quint32 p = src.constBits()[i];
            v[size_t(i)] = (77 * ((p >> 16) & 255) + 150 * ((p >> 8) & 255) + 29 * (p & 255) + 128) >> 8;
        }
        return v;
    }();
    return l;
}

// The coordinate map of Displace at its defaults (amount 20, scale 1): x, y of the sample per pixel.
const std::vector<float>& displaceMap()
{
    static std::vector<float> map;
    if (map.empty()) {
        const ImageSurface* texture = TextureCache::acquire(QStringLiteral(":/Textures/Images/Filters/Distort_Noise.png"));
        map.resize(size_t(imageWidth) * imageHeight * 2);
        for (int y = 0; y < imageHeight; ++y)
            for (int x = 0; x < imageWidth; ++x) {
                const quint32 t = texture ? texture->pixel(x % texture->width(), y % texture->height()) : 0x808080u;
                const size_t i = (size_t(y) * imageWidth + x) * 2;
                map[i] = float(x) + 20.0f * (float((t >> 16) & 255) / 255.0f - 0.5f);
                map[i + 1] = float(y) + 20.0f * (float((t >> 8) & 255) / 255.0f - 0.5f);
            }
    }
    return map;
}

#if MORVANTA_HAVE_VIPS
void BM_VipsRank(benchmark::State& state)
{
    const int radius = int(state.range(0));
    const int threads = state.range(1) == 0 ? allThreads() : int(state.range(1));
    bench::SameThreads same(threads);
    VipsImage* in = vips_image_new_from_memory(luminance().data(), luminance().size(), imageWidth, imageHeight, 1,
                                               VIPS_FORMAT_UCHAR);
    const int w = 2 * radius + 1;
    timings()[{"vips rank " + std::to_string(radius), threads}] = vipsRun(
        state, in, [w](VipsImage* i, VipsImage** o) { return vips_rank(i, o, w, w, w * w - 1, nullptr); },
        "vips_rank failed");
    g_object_unref(in);
    state.counters["threads"] = threads;
}

void BM_VipsWrap(benchmark::State& state)
{
    const int threads = state.range(0) == 0 ? allThreads() : int(state.range(0));
    bench::SameThreads same(threads);
    VipsImage* in = rgbaImage();
    timings()[{"vips wrap", threads}] = vipsRun(
        state, in, [](VipsImage* i, VipsImage** o) { return vips_wrap(i, o, "x", 1234, "y", 567, nullptr); },
        "vips_wrap failed");
    g_object_unref(in);
    state.counters["threads"] = threads;
}

// The coordinate map of Displace as a two-band float image, built once outside the timing.
VipsImage* displaceIndex()
{
    const std::vector<float>& map = displaceMap();
    return vips_image_new_from_memory(map.data(), map.size() * sizeof(float), imageWidth, imageHeight, 2,
                                      VIPS_FORMAT_FLOAT);
}

void BM_VipsMapim(benchmark::State& state)
{
    const int threads = state.range(0) == 0 ? allThreads() : int(state.range(0));
    bench::SameThreads same(threads);
    VipsImage* in = rgbaImage();
    VipsImage* index = displaceIndex();
    VipsInterpolate* bilinear = vips_interpolate_new("bilinear");
    timings()[{"vips mapim", threads}] = vipsRun(
        state, in,
        [index, bilinear](VipsImage* i, VipsImage** o) {
            return vips_mapim(i, o, index, "interpolate", bilinear, nullptr);
        },
        "vips_mapim failed");
    g_object_unref(bilinear);
    g_object_unref(index);
    g_object_unref(in);
    state.counters["threads"] = threads;
}
#endif

#if MORVANTA_HAVE_OPENCV
// cv::dilate of the one-band luminance with a (2 radius + 1) square window: the window maximum.
void BM_OpenCvDilate(benchmark::State& state)
{
    const int radius = int(state.range(0));
    const int threads = state.range(1) == 0 ? allThreads() : int(state.range(1));
    bench::SameThreads same(threads);
    const cv::Mat in(imageHeight, imageWidth, CV_8UC1, const_cast<unsigned char*>(luminance().data()));
    bench::TouchedBuffer target;
    cv::Mat out = bench::touchedMat(target, imageHeight, imageWidth, CV_8UC1);
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * radius + 1, 2 * radius + 1));
    cv::dilate(in, out, kernel);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        cv::dilate(in, out, kernel);
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(out.data);
    }
    timings()[{"opencv dilate " + std::to_string(radius), threads}] =
        total / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = threads;
}

// cv::remap (INTER_LINEAR, edges replicated) of the RGBA image through Displace's coordinate map;
// range(1) 1: into a new matrix every round (fresh memory).
void BM_OpenCvRemap(benchmark::State& state)
{
    const int threads = state.range(0) == 0 ? allThreads() : int(state.range(0));
    const bool fresh = state.range(1) != 0;
    bench::SameThreads same(threads);
    const ImageSurface& src = sourceImage();
    const cv::Mat in(imageHeight, imageWidth, CV_8UC4, const_cast<quint32*>(src.constBits()));
    const cv::Mat map(imageHeight, imageWidth, CV_32FC2, const_cast<float*>(displaceMap().data()));
    bench::TouchedBuffer target;
    cv::Mat out = bench::touchedMat(target, imageHeight, imageWidth, CV_8UC4);
    cv::remap(in, out, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (fresh) {
            cv::Mat newOut;
            cv::remap(in, newOut, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
            benchmark::DoNotOptimize(newOut.data);
        } else {
            cv::remap(in, out, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        }
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(out.data);
    }
    timings()[{fresh ? "opencv remap fresh" : "opencv remap", threads}] =
        total / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = threads;
}
#endif

void effectsAndThreads(benchmark::internal::Benchmark* b)
{
    for (int i = 0; i < int(std::size(effectClasses)); ++i)
        for (int threads : {1, 0})
            b->Args({i, threads});
}

void radiiAndThreads(benchmark::internal::Benchmark* b)
{
    for (int radius : {3, 50})
        for (int threads : {1, 0})
            b->Args({radius, threads});
}

} // namespace

BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Effect)->Apply(effectsAndThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_MinMax)->Apply(radiiAndThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_TileOffset)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_PaintDropDabs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
#if MORVANTA_HAVE_VIPS
BENCHMARK(BM_VipsRank)->Apply(radiiAndThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_VipsWrap)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_VipsMapim)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
#endif
BENCHMARK(BM_DisplaceFresh)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
#if MORVANTA_HAVE_OPENCV
BENCHMARK(BM_OpenCvDilate)->Apply(radiiAndThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_OpenCvRemap)->Args({1, 0})->Args({0, 0})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_OpenCvRemap)->Args({1, 1})->Args({0, 1})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
#endif

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    initMorvantaResources();
    initColourTables();
    TextureCache::create();
    registerFilters();
    registerEffects();
#if MORVANTA_HAVE_VIPS
    if (VIPS_INIT(argv[0])) return 1;
    vips_cache_set_max(0);
#endif
    sourceImage();
    if (!bench::runBenchmarks(argc, argv)) return 1;

    auto ratio = [](const char* ours, const char* theirs) {
        for (int threads : {1, allThreads()}) {
            const auto a = timings().find({ours, threads});
            const auto b = timings().find({theirs, threads});
            if (a == timings().end() || b == timings().end()) continue;
            std::printf("  %-12s / %-16s %2d thread%s: %8.2f\n", theirs, ours, threads, threads == 1 ? " " : "s",
                        b->second / a->second);
        }
    };
    std::printf("\nPeer time / Morvanta time (above 1: Morvanta faster)\n");
    ratio("minmax 3", "vips rank 3");
    ratio("minmax 3", "opencv dilate 3");
    ratio("minmax 50", "vips rank 50");
    ratio("minmax 50", "opencv dilate 50");
    ratio("tile offset", "vips wrap");
    ratio("DisplaceFilter", "vips mapim");
    ratio("DisplaceFilter", "opencv remap");
    ratio("DisplaceFilter fresh", "opencv remap fresh");
    if (timings().count({"copy", 1}))
        for (int threads : {1, allThreads()})
            if (timings().count({"tile offset", threads}))
                std::printf("  Tile / copy, %2d thread%s: %.2f x the copy's time\n", threads,
                            threads == 1 ? " " : "s", timings()[{"tile offset", threads}] / timings()[{"copy", 1}]);
    // The aims: min/max, Tile and Displace no slower than their libvips and OpenCV peers (Displace also
    // in fresh memory); Tile within 2 x a copy.
    for (const int threads : {1, allThreads()}) {
        const auto figure = [&](const char* name, int t) {
            const auto it = timings().find({name, t});
            return it == timings().end() ? 0.0 : it->second;
        };
        const std::string on = threads == 1 ? ", 1 thread" : ", " + std::to_string(threads) + " threads";
        bench::printAim("min/max radius 3" + on, figure("minmax 3", threads), "vips_rank", figure("vips rank 3", threads), 1.0);
        bench::printAim("min/max radius 50" + on, figure("minmax 50", threads), "vips_rank", figure("vips rank 50", threads),
                        1.0);
        bench::printAim("Tile" + on, figure("tile offset", threads), "vips_wrap", figure("vips wrap", threads), 1.0);
        bench::printAim("Displace" + on, figure("DisplaceFilter", threads), "vips_mapim bilinear",
                        figure("vips mapim", threads), 1.0);
#if MORVANTA_HAVE_OPENCV
        bench::printAim("min/max radius 3" + on, figure("minmax 3", threads), "cv::dilate",
                        figure("opencv dilate 3", threads), 1.0);
        bench::printAim("min/max radius 50" + on, figure("minmax 50", threads), "cv::dilate",
                        figure("opencv dilate 50", threads), 1.0);
        bench::printAim("Displace" + on, figure("DisplaceFilter", threads), "cv::remap INTER_LINEAR",
                        figure("opencv remap", threads), 1.0);
        bench::printAim("Displace" + on + ", fresh memory", figure("DisplaceFilter fresh", threads),
                        "cv::remap INTER_LINEAR, fresh", figure("opencv remap fresh", threads), 1.0);
#endif
        bench::printAim("Tile against a copy" + on, figure("tile offset", threads), "copy pass (1 thread)",
                        figure("copy", 1), 2.0);
    }
    deleteLiveFilters();
#if MORVANTA_HAVE_VIPS
    vips_shutdown();
#endif
    TextureCache::destroy();
    return 0;
}
