// Tone adjustments and gradients over a 6000 x 4000 RGBA image, on one thread and on all: invert,
// brightness-contrast, curves without and with pre-saturation, levels with its dithered lookup,
// threshold without and with a pre-blur, each beside libvips's maplut and OpenCV's cv::LUT of the same
// kind of table (one 256-entry lookup per band, 8-bit) when available; gradient renders (linear,
// radial, angle; dither off and on) beside a plain copy of the image, the memory ceiling. The ratios
// are printed at the end.
//
// Memory: every side writes into its own output, touched before the timing and reused (libvips through
// a memory image over the buffer, OpenCV into a matrix of the output's size; the copy pass into a
// target written before). Threads are set equal on our pool, the copy pass's pool, libvips and OpenCV.
//
// The machine is shared: other builds and tests may run at the same time, so figures vary from run to
// run; compare the ratios taken in one run.

// glib names a struct member "signals", which Qt defines as a macro: libvips comes first.
#include "PeerSupport.h"
#if MORVANTA_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

#include "imaging/WorkerPool.h"
#include "filters/adjustments/BrightnessContrastFilter.h"
#include "filters/adjustments/CurvesFilter.h"
#include "filters/adjustments/InvertFilter.h"
#include "filters/adjustments/LevelsFilter.h"
#include "filters/adjustments/ThresholdFilter.h"
#include "imaging/Gradient.h"
#include "imaging/Spline1D.h"

#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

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

int threadsOf(const benchmark::State& state, int index)
{
    return state.range(index) == 0 ? allThreads() : int(state.range(index));
}

// Seconds per iteration by name and thread count.
std::map<std::pair<std::string, int>, double>& timings()
{
    static std::map<std::pair<std::string, int>, double> t;
    return t;
}

using Clock = std::chrono::steady_clock;

void BM_Copy(benchmark::State& state)
{
    const int threads = threadsOf(state, 0);
    const ImageSurface& src = sourceImage();
    ImageSurface dst(src.rect());
    dst.fill(0);
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    std::vector<int> rows;
    for (int y = 0; y < imageHeight; y += 128)
        rows.push_back(y);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        QtConcurrent::blockingMap(&pool, rows, [&](int y) {
            const int n = std::min(128, imageHeight - y);
            std::memcpy(dst.scanLine(y), src.scanLine(y), size_t(n) * imageWidth * 4);
        });
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::ClobberMemory();
    }
    timings()[{"copy", threads}] = total / double(state.iterations());
    state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = threads;
}

const char* const kindNames[] = {"invert", "brightness-contrast", "curves", "curves+saturation",
                                 "levels (dither)", "threshold", "threshold+pre-blur 5px"};

std::unique_ptr<Filter> makeFilter(int kind)
{
    switch (kind) {
    case 0:
        return std::make_unique<InvertFilter>();
    case 1: {
        auto f = std::make_unique<BrightnessContrastFilter>();
        f->setBrightness(0.3f);
        f->setContrast(0.2f);
        return f;
    }
    case 2:
    case 3: {
        auto f = std::make_unique<CurvesFilter>();
        f->getCurve(0)->insertPoint(1, 0.3f, 0.4f);
        f->getCurve(1)->insertPoint(1, 0.6f, 0.5f);
        if (kind == 3) f->setSaturation(0.4f);
        return f;
    }
    case 4: {
        auto f = std::make_unique<LevelsFilter>();
        f->levels(0)->setBlackIn(20);
        f->levels(0)->setWhiteIn(230);
        f->levels(0)->setMidpoint(-0.2f);
        return f;
    }
    default: {
        auto f = std::make_unique<ThresholdFilter>();
        f->setSoftness(0.2f);
        if (kind == 6) f->setPreBlur(5.0f);
        return f;
    }
    }
}

void BM_Adjustment(benchmark::State& state)
{
    const int kind = int(state.range(0));
    const int threads = threadsOf(state, 1);
    workerPool()->setMaxThreadCount(threads);
    const ImageSurface& src = sourceImage();
    ImageSurface dst(src.rect());
    dst.fill(0);
    auto filter = makeFilter(kind);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        filter->run(nullptr, &dst, nullptr, &src, StepRect(src.rect()), 1, nullptr);
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(dst.bits());
    }
    timings()[{kindNames[kind], threads}] = total / double(state.iterations());
    state.SetLabel(kindNames[kind]);
    state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = threads;
    workerPool()->setMaxThreadCount(allThreads());
}

// The live preview at fit zoom: a 6000 x 4000 image fitted into a window about 1280 x 800 is drawn at
// step 8 (750 x 500 visited pixels); the frame budget is 16 ms.
void BM_Preview(benchmark::State& state)
{
    const int kind = int(state.range(0));
    workerPool()->setMaxThreadCount(allThreads());
    const ImageSurface& src = sourceImage();
    ImageSurface dst(src.rect());
    auto filter = makeFilter(kind);
    for (auto _ : state) {
        filter->run(nullptr, &dst, nullptr, &src, StepRect(src.rect(), 8), 0, nullptr);
        benchmark::DoNotOptimize(dst.bits());
    }
    state.SetLabel(kindNames[kind]);
    state.counters["threads"] = allThreads();
}

#if MORVANTA_HAVE_VIPS
// vips_maplut with a 256 x 1 four-band uchar table: one lookup per band, the same work as a channel
// table of ours, in the same 8-bit precision.
// The inverting table of both peers: 256 entries of four bands, alpha kept.
const std::vector<unsigned char>& invertTable()
{
    static const std::vector<unsigned char> table = [] {
        std::vector<unsigned char> t(256 * 4);
        for (int i = 0; i < 256; ++i)
            for (int b = 0; b < 4; ++b)
                t[size_t(i * 4 + b)] = (unsigned char)(b == 3 ? i : 255 - i);
        return t;
    }();
    return table;
}

void BM_VipsMaplut(benchmark::State& state)
{
    const int threads = threadsOf(state, 0);
    bench::SameThreads same(threads);
    const ImageSurface& src = sourceImage();
    const std::vector<unsigned char>& table = invertTable();
    VipsImage* lut = vips_image_new_from_memory(table.data(), table.size(), 256, 1, 4, VIPS_FORMAT_UCHAR);
    bench::TouchedBuffer target(size_t(src.pixelCount()) * 4);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        VipsImage* in = vips_image_new_from_memory(src.constBits(), size_t(src.pixelCount()) * 4, imageWidth,
                                                   imageHeight, 4, VIPS_FORMAT_UCHAR);
        VipsImage* out = nullptr;
        const bool ok = vips_maplut(in, &out, lut, nullptr) == 0 && bench::vipsWriteInto(out, target) == 0;
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(target.data());
        if (out) g_object_unref(out);
        g_object_unref(in);
        if (!ok) {
            state.SkipWithError("vips_maplut failed");
            break;
        }
    }
    g_object_unref(lut);
    timings()[{"vips maplut", threads}] = total / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = threads;
}
#endif

#if MORVANTA_HAVE_OPENCV
// cv::LUT with a 256-entry four-channel table (the same inverting table): one lookup per channel.
void BM_OpenCvLut(benchmark::State& state)
{
    const int threads = threadsOf(state, 0);
    bench::SameThreads same(threads);
    const ImageSurface& src = sourceImage();
    const cv::Mat in(imageHeight, imageWidth, CV_8UC4, const_cast<quint32*>(src.constBits()));
    const cv::Mat lut(1, 256, CV_8UC4, const_cast<unsigned char*>(invertTable().data()));
    bench::TouchedBuffer target;
    cv::Mat out = bench::touchedMat(target, imageHeight, imageWidth, CV_8UC4);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        cv::LUT(in, lut, out);
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(out.data);
    }
    timings()[{"opencv lut", threads}] = total / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = threads;
}
#endif

#if MORVANTA_HAVE_VIPS
// libvips's own pipeline without work: wrap the memory and write it into a reused buffer (its floor
// for maplut).
void BM_VipsCopy(benchmark::State& state)
{
    const int threads = threadsOf(state, 0);
    bench::SameThreads same(threads);
    const ImageSurface& src = sourceImage();
    bench::TouchedBuffer target(size_t(src.pixelCount()) * 4);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        VipsImage* in = vips_image_new_from_memory(src.constBits(), size_t(src.pixelCount()) * 4, imageWidth,
                                                   imageHeight, 4, VIPS_FORMAT_UCHAR);
        bench::vipsWriteInto(in, target);
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(target.data());
        g_object_unref(in);
    }
    timings()[{"vips copy", threads}] = total / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = threads;
}
#endif

const char* const gradientNames[] = {"gradient linear", "gradient radial", "gradient angle"};

void BM_Gradient(benchmark::State& state)
{
    const int type = int(state.range(0));
    const bool dither = state.range(1) != 0;
    const int threads = threadsOf(state, 2);
    Gradient g;
    g.addStop(QColor(20, 40, 200), 1.0f, 0.0f);
    g.addStop(QColor(250, 200, 20), 0.8f, 0.6f);
    g.addStop(QColor(255, 255, 255), 1.0f, 1.0f);
    ImageSurface dst(QRect(0, 0, imageWidth, imageHeight));
    dst.fill(0);
    std::vector<QRect> tiles;
    for (int y = 0; y < imageHeight; y += 256)
        for (int x = 0; x < imageWidth; x += 256)
            tiles.push_back(QRect(x, y, 256, 256) & dst.rect());
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        QtConcurrent::blockingMap(&pool, tiles, [&](const QRect& t) {
            g.render(&dst, QPoint(1000, 800), QPoint(5000, 3000), dither, false, false, type, StepRect(t));
        });
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(dst.bits());
    }
    const std::string name = std::string(gradientNames[type]) + (dither ? " dither" : "");
    timings()[{name, threads}] = total / double(state.iterations());
    state.SetLabel(name);
    state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = threads;
}

void kindsAndThreads(benchmark::internal::Benchmark* b)
{
    for (int kind = 0; kind < 7; ++kind)
        for (int threads : {1, 0})
            b->Args({kind, threads});
}

void gradientsAndThreads(benchmark::internal::Benchmark* b)
{
    for (int type = 0; type < 3; ++type)
        for (int dither : {0, 1})
            for (int threads : {1, 0})
                b->Args({type, dither, threads});
}

} // namespace

BENCHMARK(BM_Copy)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_Adjustment)->Apply(kindsAndThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_Preview)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
#if MORVANTA_HAVE_VIPS
BENCHMARK(BM_VipsCopy)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_VipsMaplut)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
#endif
#if MORVANTA_HAVE_OPENCV
BENCHMARK(BM_OpenCvLut)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
#endif
BENCHMARK(BM_Gradient)->Apply(gradientsAndThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

int main(int argc, char** argv)
{
#if MORVANTA_HAVE_VIPS
    if (VIPS_INIT(argv[0])) return 1;
    vips_cache_set_max(0);
#endif
    sourceImage();
    if (!bench::runBenchmarks(argc, argv)) return 1;

    std::printf("\nRatios in one run (time of the reference / our time; above 1: ours faster)\n");
    for (const auto& [key, seconds] : timings()) {
        const auto& [name, threads] = key;
        if (name == "copy" || name.rfind("vips", 0) == 0 || name.rfind("opencv", 0) == 0) continue;
        const auto copy = timings().find({"copy", threads});
        const auto vips = timings().find({"vips maplut", threads});
        const auto lut = timings().find({"opencv lut", threads});
        std::printf("  %-26s %2d thread%s:", name.c_str(), threads, threads == 1 ? " " : "s");
        if (copy != timings().end()) std::printf("  copy pass %5.2f", copy->second / seconds);
        if (vips != timings().end() && name.rfind("gradient", 0) != 0)
            std::printf("  vips maplut %5.2f", vips->second / seconds);
        if (lut != timings().end() && name.rfind("gradient", 0) != 0)
            std::printf("  cv::LUT %5.2f", lut->second / seconds);
        std::printf("\n");
    }
    // The aims against the copy pass at equal threads: table adjustments at least half its speed,
    // gradients at least a quarter.
    for (const auto& [key, seconds] : timings()) {
        const auto& [name, threads] = key;
        if (name == "copy" || name.rfind("vips", 0) == 0 || name.rfind("opencv", 0) == 0) continue;
        const auto copy = timings().find({"copy", threads});
        const bool gradient = name.rfind("gradient", 0) == 0;
        const std::string on = threads == 1 ? ", 1 thread" : ", " + std::to_string(threads) + " threads";
        bench::printAim(name + on, seconds, "copy pass", copy == timings().end() ? 0.0 : copy->second,
                        gradient ? 4.0 : 2.0);
    }
#if MORVANTA_HAVE_VIPS
    vips_shutdown();
#endif
    return 0;
}
