// Round dabs of size 10, 64 and 300 (hardness 0.5, opacity 0.5) and dabs with a tip image, stamped
// into a 16-bit stroke buffer on one thread: the whole batch through stampDabs (as the stroke buffer
// takes them), one stampDab call per dab, its one-pixel-at-a-time form, and libmypaint's fixed tiled
// surface drawing the same round dabs (when present). The rates are per pixel of the dab's bounding box
// per CPU second of the calling thread; the medians over the repetitions and their ratios are printed at
// the end. On a shared machine run interleaved repetitions:
//   bench_dabs --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// MORVANTA_DAB_SWEEP=1 adds the batch's prefetch lead swept.
//
// libmypaint queues dabs per tile between begin_atomic and end_atomic and renders them at
// end_atomic; it runs here at its best, one atomic section for the whole batch of dabs (and, for
// comparison, one per dab as a painting program calls it per motion event), on one OpenMP thread. Its
// surface holds 15-bit premultiplied channels, ours 16-bit straight ones: the same class of work, not
// the same bits.
#if MORVANTA_HAVE_MYPAINT
extern "C" {
#include <mypaint-fixed-tiled-surface.h>
#include <mypaint-surface.h>
}
extern "C" void omp_set_num_threads(int);
#endif

#include "BenchSupport.h"
#include "imaging/Paint16Surface.h"
#include "imaging/PaintDabRow.h"

#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace {

// The calling thread's CPU time: the one-thread figures are rates per CPU second, which a busy
// machine disturbs less than wall-clock time (libmypaint runs on the calling thread too).
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

constexpr int kCanvas = 2048;

enum Stamper
{
    Ours = 0,      // one stampDab call per dab
    Portable = 1,  // its one-pixel-at-a-time form (the stamper before the vector rows)
    MyPaintBatch = 2,
    MyPaintPerDab = 3,
    OursBatch = 4, // the whole batch through stampDabs, as the stroke buffer takes them
};
const char* const kStamperNames[] = {"Morvanta per dab", "Morvanta portable", "libmypaint (one atomic per batch)",
                                     "libmypaint (one atomic per dab)", "Morvanta batch"};

// Box megapixels per second by (stamper, size, stroke), one per repetition; image dabs are not compared.
std::map<std::tuple<int, int, int>, std::vector<double>>& rateRuns()
{
    static std::map<std::tuple<int, int, int>, std::vector<double>> r;
    return r;
}

void recordRate(int stamper, int size, bool stroke, double rate)
{
    rateRuns()[{stamper, size, int(stroke)}].push_back(rate);
}

// The median rate of each (stamper, size, stroke) over the repetitions.
std::map<std::tuple<int, int, int>, double> rates()
{
    std::map<std::tuple<int, int, int>, double> r;
    for (auto& [key, runs] : rateRuns()) {
        std::vector<double> v = runs;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        r[key] = n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    }
    return r;
}

int dabCount(int size)
{
    return size >= 300 ? 1000 : 10000;
}

// A soft round tip: grey, white outside (no paint), dark in the middle.
ImageSurface* makeTip(int w)
{
    auto* tip = new ImageSurface(w, w);
    const float c = 0.5f * float(w - 1);
    for (int y = 0; y < w; ++y)
        for (int x = 0; x < w; ++x) {
            const float d = std::hypot(float(x) - c, float(y) - c) / (0.5f * float(w));
            const int v = std::clamp(int(255.0f * d * d), 0, 255);
            tip->bits()[y * w + x] = 0xff000000u | unsigned(v) * 0x010101u;
        }
    return tip;
}

// Dabs scattered over the canvas (every dab on cold memory), or along a wandering stroke at a quarter
// of the size apart, as a brush lays them.
std::vector<PaintDab> makeDabs(int size, bool image, bool stroke)
{
    static ImageSurface* tip = makeTip(256);
    QRandomGenerator rng(7);
    std::vector<PaintDab> dabs(size_t(dabCount(size)));
    double x = kCanvas / 2, y = kCanvas / 2, heading = 0;
    const double spacing = std::max(1.0, 0.25 * size);
    for (PaintDab& d : dabs) {
        if (stroke) {
            heading += rng.bounded(0.6) - 0.3;
            x += spacing * std::cos(heading);
            y += spacing * std::sin(heading);
            if (x < 0 || x >= kCanvas) heading = 3.14159265 - heading, x = std::clamp(x, 0.0, kCanvas - 1.0);
            if (y < 0 || y >= kCanvas) heading = -heading, y = std::clamp(y, 0.0, kCanvas - 1.0);
            d.x = float(x);
            d.y = float(y);
        } else {
            d.x = float(rng.bounded(double(kCanvas)));
            d.y = float(rng.bounded(double(kCanvas)));
        }
        d.size = float(size);
        d.hardness = 0.5f;
        d.angle = float(rng.bounded(6.283));
        d.colour = QColor::fromRgb((rng.generate() & 0x00ffffffu) | 0x80000000u);
        d.colour.setAlpha(128);
        if (image) d.image = tip;
    }
    return dabs;
}

void setRates(benchmark::State& state, int stamper, int size, bool image, int dabs)
{
    const double boxPixels = double(size + 1) * double(size + 1) * dabs;
    state.counters["dabs/s"] =
        benchmark::Counter(double(dabs) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["box Mpx/s"] =
        benchmark::Counter(boxPixels * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.SetLabel(kStamperNames[stamper]);
}

// range(0): size; range(1): tip image; range(2): Stamper (Ours or Portable); range(3): along a stroke.
void BM_Dabs(benchmark::State& state)
{
    const int size = int(state.range(0));
    const bool image = state.range(1) != 0;
    const int stamper = int(state.range(2));
    const bool stroke = state.range(3) != 0;
    Paint16Surface surface(kCanvas, kCanvas);
    const std::vector<PaintDab> dabs = makeDabs(size, image, stroke);
    const StepRect all(surface.rect());
    auto pass = [&] {
        if (stamper == OursBatch) {
            surface.stampDabs(dabs, all);
        } else {
            for (const PaintDab& d : dabs) {
                if (stamper == Portable && !image)
                    stampRoundDabPortable(&surface, d, all, surface.lowPlane());
                else
                    surface.stampDab(d, all);
            }
        }
        benchmark::DoNotOptimize(surface.bits());
    };
    pass(); // untimed: the surface's pages are mapped in and warm, as the peer's are
    const double t0 = threadSeconds();
    for (auto _ : state)
        pass();
    const double seconds = threadSeconds() - t0;
    if (!image)
        recordRate(stamper, size, stroke,
                   double(size + 1) * double(size + 1) * double(dabs.size()) * double(state.iterations()) / seconds / 1e6);
    setRates(state, stamper, size, image, int(dabs.size()));
}

// The batch's prefetch lead swept (MORVANTA_DAB_SWEEP=1): range(0) size, range(1) along a stroke,
// range(2) rows prefetched ahead.
void BM_DabsLead(benchmark::State& state)
{
    const int size = int(state.range(0));
    const bool stroke = state.range(1) != 0;
    const int lead = int(state.range(2));
    Paint16Surface surface(kCanvas, kCanvas);
    const std::vector<PaintDab> dabs = makeDabs(size, false, stroke);
    std::vector<const PaintDab*> pointers;
    for (const PaintDab& d : dabs)
        pointers.push_back(&d);
    const StepRect all(surface.rect());
    const RoundDabRowKernel rows = simdRoundDabRow(true);
    auto pass = [&] {
        stampDabsWithRows(&surface, pointers.data(), qsizetype(pointers.size()), all, surface.lowPlane(), rows, lead);
        benchmark::DoNotOptimize(surface.bits());
    };
    pass();
    const double t0 = threadSeconds();
    for (auto _ : state)
        pass();
    const double seconds = threadSeconds() - t0;
    state.counters["cpu box Mpx/s"] =
        double(size + 1) * double(size + 1) * double(dabs.size()) * double(state.iterations()) / seconds / 1e6;
}

#if MORVANTA_HAVE_MYPAINT
// range(0): size; range(1): Stamper (MyPaintBatch or MyPaintPerDab); range(2): along a stroke.
void BM_MyPaintDabs(benchmark::State& state)
{
    const int size = int(state.range(0));
    const int stamper = int(state.range(1));
    const bool stroke = state.range(2) != 0;
    omp_set_num_threads(1);
    MyPaintFixedTiledSurface* fixed = mypaint_fixed_tiled_surface_new(kCanvas, kCanvas);
    MyPaintSurface* surface = mypaint_fixed_tiled_surface_interface(fixed);
    const std::vector<PaintDab> dabs = makeDabs(size, false, stroke);
    auto pass = [&] {
        if (stamper == MyPaintBatch) mypaint_surface_begin_atomic(surface);
        for (const PaintDab& d : dabs) {
            if (stamper == MyPaintPerDab) mypaint_surface_begin_atomic(surface);
            mypaint_surface_draw_dab(surface, d.x, d.y, 0.5f * d.size, float(d.colour.redF()),
                                     float(d.colour.greenF()), float(d.colour.blueF()), 0.5f, d.hardness,
                                     1.0f, 1.0f, 0.0f, 0.0f, 0.0f);
            if (stamper == MyPaintPerDab) mypaint_surface_end_atomic(surface, nullptr);
        }
        if (stamper == MyPaintBatch) mypaint_surface_end_atomic(surface, nullptr);
    };
    pass(); // untimed, as ours
    const double t0 = threadSeconds();
    for (auto _ : state)
        pass();
    const double seconds = threadSeconds() - t0;
    recordRate(stamper, size, stroke,
               double(size + 1) * double(size + 1) * double(dabs.size()) * double(state.iterations()) / seconds / 1e6);
    setRates(state, stamper, size, false, int(dabs.size()));
    mypaint_surface_unref(surface);
}
#endif

void registerAll()
{
    for (int stroke : {0, 1})
        for (int size : {10, 64, 300}) {
            for (int stamper : {int(OursBatch), int(Ours), int(Portable)})
                benchmark::RegisterBenchmark(stroke ? "Dabs/round/stroke" : "Dabs/round/scattered", BM_Dabs)
                    ->ArgNames({"size", "image", "stamper", "stroke"})
                    ->Args({size, 0, stamper, stroke})
                    ->Unit(benchmark::kMillisecond);
#if MORVANTA_HAVE_MYPAINT
            for (int stamper : {int(MyPaintBatch), int(MyPaintPerDab)})
                benchmark::RegisterBenchmark(stroke ? "Dabs/libmypaint/stroke" : "Dabs/libmypaint/scattered",
                                             BM_MyPaintDabs)
                    ->ArgNames({"size", "stamper", "stroke"})
                    ->Args({size, stamper, stroke})
                    ->Unit(benchmark::kMillisecond);
#endif
        }
    for (int size : {64, 300})
        for (int stamper : {int(OursBatch), int(Ours)})
            benchmark::RegisterBenchmark("Dabs/image/scattered", BM_Dabs)
                ->ArgNames({"size", "image", "stamper", "stroke"})
                ->Args({size, 1, stamper, 0})
                ->Unit(benchmark::kMillisecond);
    if (qEnvironmentVariableIntValue("MORVANTA_DAB_SWEEP") != 0) {
        for (int stroke : {0, 1})
            for (int size : {10, 64, 300})
                for (int lead : {0, 4, 8, 16, 32, 64})
                    benchmark::RegisterBenchmark(stroke ? "Lead/stroke" : "Lead/scattered", BM_DabsLead)
                        ->ArgNames({"size", "stroke", "lead"})
                        ->Args({size, stroke, lead})
                        ->Unit(benchmark::kMillisecond);
    }
}

} // namespace

int main(int argc, char** argv)
{
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto medians = rates();
    std::printf("\nRound dabs, one thread, box Mpx/s per CPU second (x ratio: Morvanta rate / libmypaint's best "
                "rate in this run, above 1: Morvanta faster)\n");
    for (int stroke : {0, 1})
        for (int size : {10, 64, 300}) {
            double best = 0;
            for (int s : {int(MyPaintBatch), int(MyPaintPerDab)}) {
                const auto peer = medians.find({s, size, stroke});
                if (peer != medians.end()) best = std::max(best, peer->second);
            }
            std::printf("  %s size %3d:", stroke ? "stroke   " : "scattered", size);
            for (int s : {int(OursBatch), int(Ours), int(Portable)}) {
                const auto ours = medians.find({s, size, stroke});
                if (ours == medians.end()) continue;
                std::printf(" | %s %7.1f", kStamperNames[s], ours->second);
                if (best > 0) std::printf(" (x %.2f)", ours->second / best);
            }
            if (best > 0)
                std::printf(" | libmypaint at its best %7.1f", best);
            else
                std::printf(" | no libmypaint in this build");
            std::printf("\n");
        }
    // The aims: the batch stamper at least libmypaint's best rate, scattered and along a stroke.
    for (int stroke : {0, 1})
        for (int size : {10, 64, 300}) {
            double best = 0;
            for (int s : {int(MyPaintBatch), int(MyPaintPerDab)}) {
                const auto peer = medians.find({s, size, stroke});
                if (peer != medians.end()) best = std::max(best, peer->second);
            }
            const auto ours = medians.find({int(OursBatch), size, stroke});
            const std::string operation =
                std::string(stroke ? "dabs along a stroke" : "scattered dabs") + ", size " + std::to_string(size);
            if (best <= 0 || ours == medians.end() || ours->second <= 0) {
                bench::printAimUnmeasured(operation, "libmypaint not built", 1.0);
                continue;
            }
            char a[64], b[64];
            std::snprintf(a, sizeof a, "%.1f Mpx/s", ours->second);
            std::snprintf(b, sizeof b, "libmypaint %.1f Mpx/s", best);
            bench::printAimLine(operation, a, b, best / ours->second, 1.0);
        }
    return 0;
}
