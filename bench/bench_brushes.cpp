// Clone and spot heal: one move of a 300-pixel clone stroke composited over its box (full step for the
// commit, step 4 as for a preview of a 6000 x 4000 image at fit zoom) beside a copy of the same box
// as ceiling; one 100-pixel spot healed; the 250 x 60 brush preview rendered. One thread.
#include "BenchSupport.h"
#include "imaging/Paint16Surface.h"
#include "items/BrushPreviewItem.h"
#include "tools/BrushSettings.h"
#include "tools/CloneTool.h"
#include "tools/SpotHeal.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// Each benchmark builds its inputs once (the static surfaces from patterned and strokeBuffer are
// made on the first call and kept for the process), times only the call under test with
// bench::WallClock, and files that timing under a name that main reads back through bench::timing
// to print each aim. The clone and copy benchmarks take the step as their argument and count only
// the box's pixels at that step. For the 340 x 300 box, step 1 counts 102000 pixels per move and
// step 4 counts 85 x 75 = 6375, a sixteenth.
constexpr int kW = 2000;
constexpr int kH = 1500;

ImageSurface* patterned()
{
    auto* s = new ImageSurface(kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // Multiplying x and y by large odd constants and folding the high bits down gives
            // neighbouring pixels unrelated colours, so the pattern is noisy yet the same on every
            // run; the alpha is forced opaque below.
            unsigned v = unsigned(x) * 2654435761u ^ unsigned(y) * 40503u;
            v ^= v >> 13;
            s->bits()[size_t(y) * kW + x] = 0xff000000u | (v & 0x00ffffffu);
        }
    return s;
}

// The box one 40-pixel move of a 300-pixel brush dirties, with a soft round stroke in it.
Paint16Surface* strokeBuffer(QRect* box)
{
    auto* s = new Paint16Surface(kW, kH);
    *box = QRect(800, 600, 340, 300);
    for (int y = box->top(); y <= box->bottom(); ++y)
        for (int x = box->left(); x <= box->right(); ++x) {
            // Alpha falls as 1 - d² from 255 at the centre (970, 750) to 0 at 150 pixels, so at d
            // = 0.5 it is 191; pixels of the box outside the circle stay transparent white.
            const double d = std::hypot(x - 970.0, y - 750.0) / 150.0;
            const unsigned a = d >= 1.0 ? 0u : unsigned(255.0 * (1.0 - d * d));
            s->setPixel(x, y, (a << 24) | 0xffffffu);
        }
    return s;
}

void BM_CloneMove(benchmark::State& state)
{
    const int step = int(state.range(0));
    static ImageSurface* layer = patterned();
    QRect box;
    static Paint16Surface* stroke = strokeBuffer(&box);
    // The static stroke fills box only on the first call, so box is set again here for every later
    // run of the benchmark.
    box = QRect(800, 600, 340, 300);
    ImageSurface out(kW, kH);
    bench::WallClock clock;
    for (auto _ : state) {
        clock.time([&] { CloneTool::cloneStroke(&out, layer, stroke, nullptr, StepRect(box, step), layer, -400, 120, 0, 1.0f); });
        benchmark::DoNotOptimize(out.bits());
    }
    bench::record(state, "clone move step " + std::to_string(step), clock);
    // Integer division drops a partial last row or column, matching the pixels the stepped box
    // covers.
    const double px = double(box.width() / step) * double(box.height() / step);
    state.counters["Mpx/s"] = benchmark::Counter(px * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    // Inverting a rate of iterations × 1e-3 per second gives seconds per thousand moves, which
    // reads as milliseconds per move.
    state.counters["ms/move"] =
        benchmark::Counter(double(state.iterations()) * 1e-3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CopyBox(benchmark::State& state)
{
    const int step = int(state.range(0));
    static ImageSurface* layer = patterned();
    const QRect box(800, 600, 340, 300);
    ImageSurface out(kW, kH);
    for (auto _ : state) {
        out.copyRegionFrom(layer, StepRect(box, step));
        benchmark::DoNotOptimize(out.bits());
    }
    const double px = double(box.width() / step) * double(box.height() / step);
    state.counters["Mpx/s"] = benchmark::Counter(px * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_SpotHeal100(benchmark::State& state)
{
    static ImageSurface* source = patterned();
    const QRect region(950, 700, 101, 101);
    std::vector<std::uint8_t> mask(size_t(101 * 101));
    for (int y = 0; y < 101; ++y)
        for (int x = 0; x < 101; ++x) {
            const double d = std::hypot(x - 50.0, y - 50.0);
            // The mask is fully on within 40 pixels and ramps linearly to zero at 50; at d = 45 it
            // is int(127.5) = 127.
            mask[size_t(y * 101 + x)] = std::uint8_t(d < 40 ? 255 : (d < 50 ? int(255 * (50 - d) / 10) : 0));
        }
    ImageSurface target(kW, kH);
    KissRandom random = SpotHeal::initialGenerator();
    bench::WallClock clock;
    for (auto _ : state) {
        // The copy runs outside the timing and puts back the source pixels, so each heal starts
        // from the same image; random is not reset, so each heal draws the generator's next
        // values.
        state.PauseTiming();
        target.copyFrom(source);
        state.ResumeTiming();
        clock.time([&] { SpotHeal::heal(&target, region, mask, random); });
        benchmark::DoNotOptimize(target.bits());
    }
    bench::record(state, "spot heal 100", clock);
}

void BM_BrushPreview(benchmark::State& state)
{
    BrushSettings brush;
    brush.setSize(40.0f);
    brush.setHardness(0.5f);
    BrushPreviewItem item;
    item.setSize(QSizeF(250, 60));
    item.setBrush(&brush);
    bench::WallClock clock;
    for (auto _ : state) {
        clock.time([&] {
            item.redraw();
            item.render();
        });
        benchmark::DoNotOptimize(item.surface());
    }
    bench::record(state, "brush preview", clock);
}

} // namespace

BENCHMARK(BM_CloneMove)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyBox)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpotHeal100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrushPreview)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // The offscreen platform must be chosen before QGuiApplication is made, so the preview item
    // can render without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The aims: a clone move within one frame (at fit zoom and at full resolution), a 100-pixel
    // spot heal within 100 ms, the brush preview within 10 ms.
    bench::printAim("clone move 300 px, fit zoom (step 4)", bench::timing("clone move step 4"), "one frame", 0.016, 1.0);
    bench::printAim("clone move 300 px, full resolution", bench::timing("clone move step 1"), "one frame", 0.016, 1.0);
    bench::printAim("spot heal 100 px", bench::timing("spot heal 100"), "budget", 0.100, 1.0);
    bench::printAim("brush preview 250 x 60", bench::timing("brush preview"), "budget", 0.010, 1.0);
    return 0;
}
