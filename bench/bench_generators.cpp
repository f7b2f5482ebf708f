// The generators and light effects on a 6000 x 4000 RGBA image, each at its defaults on one thread and
// on all, beside a plain copy (the memory ceiling): Fractal Noise (also at detail 0), Film Grain, Grid,
// Colour Fill, Lens Bokeh, Light Spots, Light Leaks, Grunge, Lens Flare, Light Glow and Gradient Fill.
// Peers in the same run when libvips is available: vips_perlin (one band, uchar) beside Fractal Noise
// at detail 0, and vips_composite2 in screen mode over a texture already scaled to the canvas beside
// Lens Bokeh (which scales its texture itself). Also: the splat pass against splats x tiles at
// densities 0.5 and 1, and each filter's live preview at fit zoom (every fifth pixel, all threads)
// against a 16 ms frame. Ratios are printed at the end.
//
// Memory: every side writes into its own output, touched before the timing and reused (libvips through
// a memory image over the buffer). Threads are set equal on our pool and libvips.

// glib names a struct member "signals", which Qt defines as a macro: libvips comes first.
#include "PeerSupport.h"
#include "imaging/WorkerPool.h"
#include "effects/EffectsRegistry.h"
#include "effects/generate/LightSpotsFilter.h"
#include "effects/generate/TextureOverlayFilter.h"
#include "filters/FilterRegistry.h"
#include "imaging/ColourTables.h"
#include "imaging/Gradient.h"
#include "imaging/TextureCache.h"
#include "items/Resources.h"

#include <QGuiApplication>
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
    return bench::opaquePhotoImage();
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

struct Kind
{
    const char* label;
    const char* className;
    QVariantMap params;
};

const std::vector<Kind>& kinds()
{
    static const std::vector<Kind> k = {
        {"FractalNoise", "GenerateFractalNoise", {}},
        {"FractalNoise d0", "GenerateFractalNoise", {{"detail", 0.0f}}},
        {"FilmGrain", "FilmGrainFilter", {}},
        {"Grid", "GenerateGrid", {}},
        {"Fill", "GenerateFill", {}},
        {"LensBokeh", "TextureOverlayFilter", {}},
        {"LightSpots", "LightSpotsFilter", {}},
        {"LightLeaks", "LightLeaksFilter", {}},
        {"Grunge", "GrungifyFilter", {}},
        {"LensFlare", "LensFlareFilter", {}},
        {"LightGlow", "LightGlowFilter", {}},
        {"GradientFill", "GenerateGradient", {}},
    };
    return k;
}

Filter* makeFilter(const Kind& kind)
{
    Filter* f = createFilter(QString::fromLatin1(kind.className));
    static ImageSurface target(QRect(0, 0, imageWidth, imageHeight));
    f->setTarget(nullptr, &target);
    f->setParams(kind.params);
    return f;
}

double runOnce(Filter* f, ImageSurface* dst, ImageSurface* scratch, int step)
{
    const ImageSurface& src = sourceImage();
    const auto t0 = Clock::now();
    f->run(nullptr, dst, scratch, &src, StepRect(src.rect(), step), 1, nullptr);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_Copy(benchmark::State& state)
{
    const int threads = state.range(0) == 0 ? allThreads() : 1;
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
    // One memcpy: the ceiling for both thread counts.
    timings()[{"copy", threads}] = total / double(state.iterations());
    state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// range(0): kind, range(1): threads (0 = all).
void BM_Generator(benchmark::State& state)
{
    const Kind& kind = kinds()[size_t(state.range(0))];
    const int threads = state.range(1) == 0 ? allThreads() : int(state.range(1));
    workerPool()->setMaxThreadCount(threads);
    const ImageSurface& src = sourceImage();
    ImageSurface dst(src.rect()), scratch(src.rect());
    dst.fill(0);
    scratch.fill(0);
    Filter* f = makeFilter(kind);
    double total = 0;
    for (auto _ : state) {
        total += runOnce(f, &dst, &scratch, 1);
        benchmark::DoNotOptimize(dst.bits());
    }
    timings()[{kind.label, threads}] = total / double(state.iterations());
    state.SetLabel(kind.label);
    state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    workerPool()->setMaxThreadCount(allThreads());
}

// The live preview at fit zoom: every fifth pixel (6000 / 5 = 1200 columns), all threads.
void BM_Preview(benchmark::State& state)
{
    const Kind& kind = kinds()[size_t(state.range(0))];
    const ImageSurface& src = sourceImage();
    ImageSurface dst(src.rect()), scratch(src.rect());
    Filter* f = makeFilter(kind);
    double total = 0;
    for (auto _ : state)
        total += runOnce(f, &dst, &scratch, 5);
    timings()[{std::string("preview ") + kind.label, allThreads()}] = total / double(state.iterations());
    state.SetLabel(kind.label);
}

// Light spots at density range(0) / 100 on all threads.
void BM_Splats(benchmark::State& state)
{
    const double density = double(state.range(0)) / 100.0;
    const ImageSurface& src = sourceImage();
    ImageSurface dst(src.rect()), scratch(src.rect());
    Filter* f = makeFilter({"LightSpots", "LightSpotsFilter", {{"density", float(density)}}});
    double total = 0;
    for (auto _ : state)
        total += runOnce(f, &dst, &scratch, 1);
    timings()[{"splats " + std::to_string(state.range(0)), allThreads()}] = total / double(state.iterations());
    const auto pass = f->beginPass(0);
    auto* spots = static_cast<LightSpotsFilter*>(f);
    const double n = spots->splatCount(*static_cast<const TextureSplatFilter::SplatState*>(pass.get()), imageWidth,
                                       imageHeight);
    state.counters["splats"] = n;
}

#if MORVANTA_HAVE_VIPS
// vips_perlin at the fractal noise's cell size, one uchar band.
void BM_VipsPerlin(benchmark::State& state)
{
    const int threads = state.range(0) == 0 ? allThreads() : 1;
    bench::SameThreads same(threads);
    Filter* f = makeFilter(kinds()[1]);
    const int cell = std::max(1, int(f->property("size").toFloat()));
    bench::TouchedBuffer target(size_t(imageWidth) * imageHeight);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        VipsImage* out = nullptr;
        const bool ok = vips_perlin(&out, imageWidth, imageHeight, "cell_size", cell, "uchar", TRUE, nullptr) == 0 &&
                        bench::vipsWriteInto(out, target) == 0;
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        if (out) g_object_unref(out);
        if (!ok) {
            state.SkipWithError("vips_perlin failed");
            break;
        }
    }
    timings()[{"vips perlin", threads}] = total / double(std::max<benchmark::IterationCount>(1, state.iterations()));
}

// Fractal Noise at detail 0 (one octave of simplex noise, cell 50) against vips_perlin at the same
// cell size (one uchar band), repetitions interleaved, on range(0) threads (1 or all). The medians
// (ours, the peer's; seconds) by thread count, printed as aim lines at the end.
std::map<int, std::pair<double, double>>& fractalNoiseAims()
{
    static std::map<int, std::pair<double, double>> aims;
    return aims;
}

void BM_FractalNoiseAim(benchmark::State& state)
{
    const int threads = state.range(0) == 0 ? allThreads() : 1;
    bench::SameThreads same(threads);
    const ImageSurface& src = sourceImage();
    ImageSurface dst(src.rect()), scratch(src.rect());
    dst.fill(0);
    scratch.fill(0);
    Filter* f = makeFilter(kinds()[1]);
    const int cell = std::max(1, int(f->property("size").toFloat()));
    bench::TouchedBuffer target(size_t(imageWidth) * imageHeight);
    std::vector<double> ours, peer;
    for (auto _ : state)
        for (int i = 0; i < 5; ++i) {
            ours.push_back(runOnce(f, &dst, &scratch, 1));
            const auto t0 = Clock::now();
            VipsImage* out = nullptr;
            if (vips_perlin(&out, imageWidth, imageHeight, "cell_size", cell, "uchar", TRUE, nullptr) == 0)
                bench::vipsWriteInto(out, target);
            peer.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            if (out) g_object_unref(out);
        }
    fractalNoiseAims()[threads] = {bench::median(ours), bench::median(peer)};
}

// vips_composite2 screen of a canvas-sized overlay (prepared outside the timing) over the image.
void BM_VipsScreen(benchmark::State& state)
{
    const int threads = state.range(0) == 0 ? allThreads() : 1;
    bench::SameThreads same(threads);
    const ImageSurface& src = sourceImage();
    bench::TouchedBuffer target(size_t(src.pixelCount()) * 4);
    static std::vector<quint32> overlay;
    if (overlay.empty()) {
        overlay.resize(size_t(src.pixelCount()));
        ImageSurface* t = TextureCache::acquire(QStringLiteral(":/Textures/Images/Filters/Bokeh/Bokeh1.jpg"));
        for (int y = 0; y < imageHeight; ++y)
            for (int x = 0; x < imageWidth; ++x)
                overlay[size_t(y) * imageWidth + x] =
                    t ? t->pixel(t->x + x * t->width() / imageWidth, t->y + y * t->height() / imageHeight) : 0xff000000u;
        TextureCache::release(t);
    }
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        VipsImage* base = vips_image_new_from_memory(src.constBits(), size_t(src.pixelCount()) * 4, imageWidth,
                                                     imageHeight, 4, VIPS_FORMAT_UCHAR);
        VipsImage* top = vips_image_new_from_memory(overlay.data(), overlay.size() * 4, imageWidth, imageHeight, 4,
                                                    VIPS_FORMAT_UCHAR);
        // Tagged as sRGB with alpha (libvips refuses to blend plain four-band memory), 8 bits out as ours.
        VipsImage *baseRgb = nullptr, *topRgb = nullptr, *out = nullptr, *out8 = nullptr;
        const bool result = vips_copy(base, &baseRgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) == 0 &&
                            vips_copy(top, &topRgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) == 0 &&
                            vips_composite2(baseRgb, topRgb, &out, VIPS_BLEND_MODE_SCREEN, nullptr) == 0 &&
                            vips_cast_uchar(out, &out8, nullptr) == 0 && bench::vipsWriteInto(out8, target) == 0;
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        for (VipsImage* image : {out8, out, topRgb, baseRgb})
            if (image) g_object_unref(image);
        g_object_unref(top);
        g_object_unref(base);
        if (!result) {
            state.SkipWithError((std::string("vips_composite2 failed: ") + vips_error_buffer()).c_str());
            vips_error_clear();
            return; // no figure: its aim is left unmeasured
        }
    }
    timings()[{"vips screen", threads}] = total / double(std::max<benchmark::IterationCount>(1, state.iterations()));
}
#endif

void kindsAndThreads(benchmark::internal::Benchmark* b)
{
    for (int k = 0; k < int(kinds().size()); ++k)
        for (int threads : {1, 0})
            b->Args({k, threads});
}

} // namespace

BENCHMARK(BM_Copy)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
BENCHMARK(BM_Generator)->Apply(kindsAndThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Preview)->DenseRange(0, 11)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Splats)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
#if MORVANTA_HAVE_VIPS
BENCHMARK(BM_FractalNoiseAim)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_VipsPerlin)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_VipsScreen)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
#endif

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    initMorvantaResources();
    initColourTables();
    TextureCache::create();
    loadGradientPresets(QStringLiteral(":/Presets/Gradients.xml"));
    registerFilters();
    registerEffects();
#if MORVANTA_HAVE_VIPS
    if (VIPS_INIT(argv[0])) return 1;
    vips_cache_set_max(0);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    sourceImage();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double copy = timings().count({"copy", 1}) ? timings()[{"copy", 1}] : 0.0;
    std::printf("\nMpx/s and copy-pass share (copy time / our time; 1 = as fast as one memcpy)\n");
    for (const Kind& k : kinds())
        for (int threads : {1, allThreads()}) {
            const auto t = timings().find({k.label, threads});
            if (t == timings().end()) continue;
            std::printf("  %-16s %2d thread%s: %9.1f Mpx/s  copy share %5.2f\n", k.label, threads,
                        threads == 1 ? " " : "s", pixels / 1e6 / t->second, copy > 0 ? copy / t->second : 0.0);
        }
    auto ratio = [](const char* ours, const char* theirs) {
        for (int threads : {1, allThreads()}) {
            const auto a = timings().find({ours, threads});
            const auto b = timings().find({theirs, threads});
            if (a == timings().end() || b == timings().end()) continue;
            std::printf("  %-12s / %-16s %2d thread%s: %8.2f\n", theirs, ours, threads, threads == 1 ? " " : "s",
                        b->second / a->second);
        }
    };
    std::printf("\nlibvips time / Morvanta time (above 1: Morvanta faster)\n");
    ratio("FractalNoise d0", "vips perlin");
    ratio("LensBokeh", "vips screen");
    std::printf("\nSplat pass (6000 x 4000 = 96 tiles of 512, all threads)\n");
    for (int d : {50, 100}) {
        const auto t = timings().find({"splats " + std::to_string(d), allThreads()});
        if (t != timings().end()) std::printf("  density %.1f: %8.1f ms\n", d / 100.0, t->second * 1e3);
    }
    std::printf("\nLive preview at fit zoom (every fifth pixel, all threads) against a 16 ms frame\n");
    for (const Kind& k : kinds()) {
        const auto t = timings().find({std::string("preview ") + k.label, allThreads()});
        if (t != timings().end())
            std::printf("  %-16s %7.2f ms %s\n", k.label, t->second * 1e3, t->second < 0.016 ? "within" : "over");
    }
    // The aims: Fractal Noise at detail 0 (interleaved runs, see BM_FractalNoiseAim) and Lens Bokeh
    // no slower than libvips; every live preview within one 16 ms frame.
    for (const int threads : {1, allThreads()}) {
        const auto figure = [&](const std::string& name) {
            const auto it = timings().find({name, threads});
            return it == timings().end() ? 0.0 : it->second;
        };
        const std::string on = threads == 1 ? ", 1 thread" : ", " + std::to_string(threads) + " threads";
        const auto noise = fractalNoiseAims().find(threads);
        if (noise != fractalNoiseAims().end())
            bench::printAim("Fractal Noise detail 0" + on, noise->second.first, "vips_perlin", noise->second.second, 1.0);
        else
            bench::printAim("Fractal Noise detail 0" + on, figure("FractalNoise d0"), "vips_perlin", figure("vips perlin"), 1.0);
        bench::printAim("Lens Bokeh" + on, figure("LensBokeh"), "vips_composite2 screen", figure("vips screen"), 1.0);
    }
    for (const Kind& k : kinds()) {
        const auto t = timings().find({std::string("preview ") + k.label, allThreads()});
        if (t != timings().end())
            bench::printAim(std::string("live preview at fit zoom, ") + k.label, t->second, "one frame", 0.016, 1.0);
    }
    deleteLiveFilters();
#if MORVANTA_HAVE_VIPS
    vips_shutdown();
#endif
    TextureCache::destroy();
    freeGradientPresets();
    return 0;
}
