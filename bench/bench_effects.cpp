// The effect filters of sharpening, clarity, photocopy, the edge-preserving blurs and the variable
// blurs on a 6000 x 4000 RGBA photo-like image: each at its defaults on one thread and on all, the
// Gaussian-based ones also at radius 4, 40 and 400, beside a plain copy (the memory ceiling) and the
// plain Gaussian at the same radius. Peers in the same run when available: libvips's sharpen beside
// Sharpen and libvips's gaussblur plus subtract beside High Pass; OpenCV's guided filter beside Surface
// Blur. The ratios are printed at the end.
//
// Memory: every side writes into its own output, touched before the timing and reused (libvips through
// a memory image over the buffer, the guided filter into its output matrix after an untimed run; its
// own temporaries are its work). Threads are set equal on our pool, libvips and OpenCV.

// glib names a struct member "signals", which Qt defines as a macro: libvips comes first.
#include "PeerSupport.h"

#if MORVANTA_HAVE_OPENCV_XIMGPROC
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>
#endif

#include "BenchSupport.h"
#include "imaging/WorkerPool.h"
#include "effects/BoostDetailFilter.h"
#include "effects/ClarityFilter.h"
#include "effects/DespeckleFilter.h"
#include "effects/HighPassFilter.h"
#include "effects/LocalContrastFilter.h"
#include "effects/PhotocopyFilter.h"
#include "effects/SmoothSkinFilter.h"
#include "effects/SurfaceBlurFilter.h"
#include "effects/TiltShiftFilter.h"
#include "effects/UnsharpMaskFilter.h"
#include "effects/VignetteBlurFilter.h"
#include "filters/GaussianBlurFilter.h"

#include <QThread>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <algorithm>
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
    return bench::opaquePhotoImage();
}

int allThreads()
{
    return bench::allThreads();
}

using Clock = std::chrono::steady_clock;

// Seconds per run by (name, radius, threads).
std::map<std::tuple<std::string, int, int>, double>& timings()
{
    static std::map<std::tuple<std::string, int, int>, double> t;
    return t;
}

void BM_Copy(benchmark::State& state)
{
    bench::copyPass(state, sourceImage());
}

// A filter at its defaults, or with its radius set (range 0 > 0), on range 1 threads (0 = all).
void runFilter(benchmark::State& state, const std::string& name, const std::function<Filter*()>& make,
               const char* radiusProperty)
{
    const int radius = int(state.range(0));
    const int threads = state.range(1) == 0 ? allThreads() : int(state.range(1));
    workerPool()->setMaxThreadCount(threads);
    const ImageSurface& src = sourceImage();
    ImageSurface dst(src.rect()), scratch(src.rect());
    dst.fill(0);
    scratch.fill(0);
    std::unique_ptr<Filter> filter(make());
    if (radius > 0 && radiusProperty) filter->setProperty(radiusProperty, float(radius));
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        filter->run(nullptr, &dst, &scratch, &src, StepRect(src.rect()), 1, nullptr);
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(dst.bits());
    }
    timings()[{name, radius, threads}] = total / double(state.iterations());
    state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = threads;
    workerPool()->setMaxThreadCount(allThreads());
}

#define EFFECT_BENCH(Name, Class, Radius)                                                                      \
    void BM_##Name(benchmark::State& state) { runFilter(state, #Name, [] { return new Class; }, Radius); }

EFFECT_BENCH(Gaussian, GaussianBlurFilter, "radius")
EFFECT_BENCH(Sharpen, UnsharpMaskFilter, "radius")
EFFECT_BENCH(LocalContrast, LocalContrastFilter, "radius")
EFFECT_BENCH(HighPass, HighPassFilter, "radius")
EFFECT_BENCH(VignetteBlur, VignetteBlurFilter, "radius")
EFFECT_BENCH(TiltShift, TiltShiftFilter, "radius")
EFFECT_BENCH(SurfaceBlur, SurfaceBlurFilter, "radius")
EFFECT_BENCH(BoostDetail, BoostDetailFilter, nullptr)
EFFECT_BENCH(Despeckle, DespeckleFilter, nullptr)
EFFECT_BENCH(Photocopy, PhotocopyFilter, nullptr)
EFFECT_BENCH(SoftenSkin, SmoothSkinFilter, nullptr)

// Clarity's blur follows the canvas: 0.01 x (6000 + 4000) = 100.
void BM_Clarity(benchmark::State& state)
{
    runFilter(state, "Clarity", [] {
        auto* f = new ClarityFilter;
        ImageSurface target(QRect(0, 0, imageWidth, imageHeight));
        f->setTarget(nullptr, &target);
        return f;
    }, nullptr);
}

#if MORVANTA_HAVE_VIPS
VipsImage* vipsSource()
{
    const ImageSurface& src = sourceImage();
    VipsImage* raw = vips_image_new_from_memory(src.constBits(), size_t(src.pixelCount()) * 4, imageWidth,
                                                imageHeight, 4, VIPS_FORMAT_UCHAR);
    VipsImage* in = nullptr;
    vips_copy(raw, &in, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
    g_object_unref(raw);
    return in;
}

void vipsRun(benchmark::State& state, const std::string& name, const std::function<int(VipsImage*, VipsImage**, double)>& op)
{
    const int radius = int(state.range(0));
    const int threads = state.range(1) == 0 ? allThreads() : int(state.range(1));
    bench::SameThreads same(threads);
    bench::TouchedBuffer target;
    auto once = [&] {
        VipsImage* in = vipsSource();
        VipsImage* out = nullptr;
        const bool ok = op(in, &out, double(radius)) == 0 && bench::vipsWriteInto(out, target) == 0;
        if (out) g_object_unref(out);
        g_object_unref(in);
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
            state.SkipWithError("libvips failed");
            break;
        }
    }
    timings()[{name, radius, threads}] = total / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = threads;
}

// libvips's unsharp mask of the luminance (in LabS), with sigma as our radius.
void BM_VipsSharpen(benchmark::State& state)
{
    vipsRun(state, "VipsSharpen", [](VipsImage* in, VipsImage** out, double sigma) {
        return vips_sharpen(in, out, "sigma", sigma, nullptr);
    });
}

// High pass by libvips: gaussblur, subtract from the source, add 128, back to bytes.
void BM_VipsHighPass(benchmark::State& state)
{
    vipsRun(state, "VipsHighPass", [](VipsImage* in, VipsImage** out, double sigma) {
        VipsImage *blur = nullptr, *diff = nullptr, *lin = nullptr;
        int rc = vips_gaussblur(in, &blur, sigma, nullptr);
        if (!rc) rc = vips_subtract(in, blur, &diff, nullptr);
        if (!rc) rc = vips_linear1(diff, &lin, 1.0, 128.0, "uchar", TRUE, nullptr);
        if (!rc) rc = vips_cast_uchar(lin, out, nullptr);
        for (VipsImage* i : {blur, diff, lin})
            if (i) g_object_unref(i);
        return rc;
    });
}
#endif

// The aims measured in the runs, printed as aim lines at the end (seconds).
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

#if MORVANTA_HAVE_OPENCV_XIMGPROC
// Surface Blur at radius 8 against OpenCV's colour guided filter with the same window (2 x 8 + 1) and
// the same regularisation (our e on 0..1 channels is e x 255^2 on OpenCV's 0..255 ones), guide = input
// = the image's three colour channels, 8-bit in and out. Repetitions interleave ours and OpenCV's on
// range(0) threads (0 = all); the medians are compared.
void BM_SurfaceBlurAim(benchmark::State& state)
{
    const int threads = state.range(0) == 0 ? allThreads() : int(state.range(0));
    constexpr int radius = 8;
    constexpr int repetitions = 3;
    bench::SameThreads same(threads);
    const ImageSurface& src = sourceImage();
    ImageSurface dst(src.rect()), scratch(src.rect());
    dst.fill(0);
    scratch.fill(0);
    SurfaceBlurFilter filter;
    filter.setRadius(float(radius));
    const double e = surfaceBlurEpsilon(filter.threshold());
    cv::Mat bgra(imageHeight, imageWidth, CV_8UC4, const_cast<quint32*>(src.constBits()));
    cv::Mat bgr, out;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    cv::ximgproc::guidedFilter(bgr, bgr, out, radius, e * 255.0 * 255.0, -1); // out allocated and touched
    std::vector<double> ours, peer;
    for (auto _ : state) {
        for (int i = 0; i < repetitions; ++i) {
            auto t0 = Clock::now();
            filter.run(nullptr, &dst, &scratch, &src, StepRect(src.rect()), 1, nullptr);
            ours.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            t0 = Clock::now();
            cv::ximgproc::guidedFilter(bgr, bgr, out, radius, e * 255.0 * 255.0, -1);
            peer.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            benchmark::DoNotOptimize(out.data);
        }
    }
    const double o = median(ours), p = median(peer);
    const std::string t = threads == 1 ? "1 thread" : std::to_string(threads) + " threads";
    addAim("Surface Blur r8, " + t, o, "cv::ximgproc::guidedFilter", p, 0.5);
    if (threads == 8) addAim("Surface Blur r8 24 MP apply, 8 threads", o, "limit", 1.0, 1.0);
    state.counters["ours ms"] = o * 1e3;
    state.counters["OpenCV ms"] = p * 1e3;
}
#endif

void defaultsAndThreads(benchmark::internal::Benchmark* b)
{
    for (int threads : {1, 0})
        b->Args({0, threads});
}

void radiiAndThreads(benchmark::internal::Benchmark* b)
{
    for (int radius : {4, 40, 400})
        for (int threads : {1, 0})
            b->Args({radius, threads});
}

void surfaceRadii(benchmark::internal::Benchmark* b)
{
    for (int radius : {8, 100})
        for (int threads : {1, 0})
            b->Args({radius, threads});
}

} // namespace

BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gaussian)->Apply(radiiAndThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Sharpen)->Apply(defaultsAndThreads)->Apply(radiiAndThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_LocalContrast)->Apply(defaultsAndThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_HighPass)->Apply(defaultsAndThreads)->Apply(radiiAndThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_VignetteBlur)->Apply(defaultsAndThreads)->Apply(radiiAndThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_TiltShift)->Apply(defaultsAndThreads)->Apply(radiiAndThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Clarity)->Apply(defaultsAndThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_SoftenSkin)->Apply(defaultsAndThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Photocopy)->Apply(defaultsAndThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_SurfaceBlur)->Apply(surfaceRadii)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_BoostDetail)->Apply(defaultsAndThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Despeckle)->Apply(defaultsAndThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
#if MORVANTA_HAVE_OPENCV_XIMGPROC
BENCHMARK(BM_SurfaceBlurAim)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
#endif
#if MORVANTA_HAVE_VIPS
// libvips convolves with masks that grow with sigma: radius 400 is left out.
BENCHMARK(BM_VipsSharpen)->Args({3, 1})->Args({3, 0})->Args({4, 1})->Args({4, 0})->Args({40, 0})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_VipsHighPass)->Args({4, 1})->Args({4, 0})->Args({40, 0})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
#endif

int main(int argc, char** argv)
{
#if MORVANTA_HAVE_VIPS
    if (VIPS_INIT(argv[0])) return 1;
    vips_cache_set_max(0);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    sourceImage();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    auto ratio = [](const char* label, const std::string& ours, const std::string& other, int oursRadius,
                    int otherRadius) {
        for (int threads : {1, allThreads()}) {
            const auto a = timings().find({ours, oursRadius, threads});
            const auto b = timings().find({other, otherRadius, threads});
            if (a == timings().end() || b == timings().end()) continue;
            std::printf("  %-34s %2d thread%s: %8.2f\n", label, threads, threads == 1 ? " " : "s",
                        b->second / a->second);
        }
    };
    std::printf("\nRatios (other time / our time; above 1: ours faster)\n");
    ratio("libvips sharpen / Sharpen r3", "Sharpen", "VipsSharpen", 0, 3);
    ratio("libvips sharpen / Sharpen r4", "Sharpen", "VipsSharpen", 4, 4);
    ratio("libvips sharpen / Sharpen r40", "Sharpen", "VipsSharpen", 40, 40);
    ratio("libvips high pass / High Pass r4", "HighPass", "VipsHighPass", 4, 4);
    ratio("libvips high pass / High Pass r40", "HighPass", "VipsHighPass", 40, 40);
    for (int r : {4, 40, 400}) {
        const std::string label = "Gaussian / Vignette Blur r" + std::to_string(r);
        ratio(label.c_str(), "VignetteBlur", "Gaussian", r, r);
        const std::string label2 = "Gaussian / Tilt Shift r" + std::to_string(r);
        ratio(label2.c_str(), "TiltShift", "Gaussian", r, r);
    }
    // The aims: Vignette Blur and Tilt Shift within 1.5 x the plain Gaussian of the same radius.
    for (const int threads : {1, allThreads()})
        for (const int r : {4, 40, 400}) {
            const auto figure = [&](const char* name) {
                const auto it = timings().find({name, r, threads});
                return it == timings().end() ? 0.0 : it->second;
            };
            const std::string on =
                " radius " + std::to_string(r) + (threads == 1 ? ", 1 thread" : ", " + std::to_string(threads) + " threads");
            bench::printAim("Vignette Blur" + on, figure("VignetteBlur"), "Gaussian", figure("Gaussian"), 1.5);
            bench::printAim("Tilt Shift" + on, figure("TiltShift"), "Gaussian", figure("Gaussian"), 1.5);
        }
    // Surface Blur against OpenCV's guided filter (see BM_SurfaceBlurAim).
    for (const Aim& aim : aims())
        bench::printAim(aim.operation, aim.ours, aim.peer, aim.theirs, aim.aim);
#if MORVANTA_HAVE_VIPS
    vips_shutdown();
#endif
    return 0;
}
