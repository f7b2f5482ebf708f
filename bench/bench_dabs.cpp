// 10,000 dabs of size 64 and of size 300, round and with a tip image, stamped into a 16-bit stroke
// buffer on one thread.
#include "imaging/Paint16Surface.h"

#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

constexpr int kDabs = 10000;
constexpr int kCanvas = 2048;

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

void BM_Dabs(benchmark::State& state)
{
    const float size = float(state.range(0));
    const bool image = state.range(1) != 0;
    static ImageSurface* tip = makeTip(256);
    Paint16Surface surface(kCanvas, kCanvas);
    QRandomGenerator rng(7);
    std::vector<PaintDab> dabs(kDabs);
    for (PaintDab& d : dabs) {
        d.x = float(rng.bounded(double(kCanvas)));
        d.y = float(rng.bounded(double(kCanvas)));
        d.size = size;
        d.hardness = 0.5f;
        d.angle = float(rng.bounded(6.283));
        d.colour = QColor::fromRgb((rng.generate() & 0x00ffffffu) | 0x80000000u);
        d.colour.setAlpha(128);
        if (image) d.image = tip;
    }
    const StepRect all(surface.rect());
    for (auto _ : state) {
        for (const PaintDab& d : dabs)
            surface.stampDab(d, all);
        benchmark::DoNotOptimize(surface.bits());
    }
    const double boxPixels = double(size + 1) * double(size + 1) * kDabs;
    state.counters["dabs/s"] =
        benchmark::Counter(double(kDabs) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["box Mpx/s"] =
        benchmark::Counter(boxPixels * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_Dabs)
    ->ArgNames({"size", "image"})
    ->Args({64, 0})
    ->Args({64, 1})
    ->Args({300, 0})
    ->Args({300, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
