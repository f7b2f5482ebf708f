// The interface items' per-frame work, each against one 16 ms frame (no library does these jobs):
// the colour picker's triangle rebuild on a hue change (360 x 360), the hue wheel build of a 160-pixel
// item, a histogram repaint (bars of all four tables into the 512 x 200 picture, drawn into a
// 256 x 200 item) and a navigator paint at 200 x 120 (thumbnail copy under the display lock, scaled
// draw, frame). A plain 360 x 360 pixel copy runs beside as the memory floor. Single-threaded: all of
// it runs on the GUI thread.
#include "BenchSupport.h"
#include "document/Histogram.h"
#include "document/Project.h"
#include "imaging/ImageSurface.h"
#include "items/ColourPicker.h"
#include "items/HistogramItem.h"
#include "items/ImageCanvasItem.h"
#include "items/NavigatorItem.h"
#include "items/Resources.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

// One 16 ms frame in seconds; main divides each job's mean time by it to get the ratio it prints.
constexpr double kFrame = 0.016;

std::map<std::string, double>& timings()
{
    return bench::timings();
}

// Each iteration of the body is timed on its own with steady_clock, and the mean in seconds goes
// into the shared map under name. If the library runs this benchmark more than once, for example
// while settling on an iteration count, the last run's mean replaces the earlier one. The
// iterations() check prevents a division by zero. The Mpx/s counter is pixels times iterations
// over 1e6, and kIsRate divides that by the elapsed time.
template <typename F> void timed(benchmark::State& state, const std::string& name, qint64 pixels, F&& body)
{
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        body();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    if (state.iterations()) timings()[name] = total / double(state.iterations());
    state.counters["Mpx/s"] =
        benchmark::Counter(double(pixels) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_Copy360(benchmark::State& state)
{
    QImage a(360, 360, QImage::Format_ARGB32_Premultiplied), b(360, 360, QImage::Format_ARGB32_Premultiplied);
    a.fill(0xff336699u);
    timed(state, "copy 360x360", 360 * 360, [&] {
        std::memcpy(b.bits(), a.constBits(), size_t(a.sizeInBytes()));
        benchmark::DoNotOptimize(b.bits());
    });
}

void BM_TriangleRebuild(benchmark::State& state)
{
    double hue = 0.0;
    timed(state, "triangle rebuild", 360 * 360, [&] {
        // The hue steps by 0.013 and drops back to 0 once the next step would pass 1.0 (0.988 +
        // 0.013 = 1.001, so it becomes 0.0). Each iteration therefore builds the triangle for a
        // different hue.
        hue = hue + 0.013 > 1.0 ? 0.0 : hue + 0.013;
        QImage t = ColourPicker::buildTriangle(hue);
        benchmark::DoNotOptimize(t.constBits());
    });
}

void BM_WheelBuild(benchmark::State& state)
{
    timed(state, "wheel build", 640 * 640, [&] {
        QImage w = HueSaturationPicker::buildWheel(160.0, 160.0);
        benchmark::DoNotOptimize(w.constBits());
    });
}

void BM_HistogramRepaint(benchmark::State& state)
{
    Histogram h;
    quint32 seed = 7;
    for (int i = 0; i < 256; ++i) {
        // Each step is a linear congruential update that wraps modulo 2^32 through unsigned
        // overflow. Every table takes a different 12-bit slice of the same seed, so each count
        // lies between 0 and 4095.
        seed = seed * 1664525u + 1013904223u;
        h.red[i] = int(seed >> 20);
        h.green[i] = int((seed >> 8) & 0xfff);
        h.blue[i] = int(seed & 0xfff);
        h.luma[i] = int((seed >> 12) & 0xfff);
    }
    // The ceilings are set only after all four tables are filled, so each one comes from its
    // table's final counts.
    h.redCeiling = histogramCeiling(h.red);
    h.greenCeiling = histogramCeiling(h.green);
    h.blueCeiling = histogramCeiling(h.blue);
    h.lumaCeiling = histogramCeiling(h.luma);
    HistogramItem item;
    item.setSize(QSizeF(256, 200));
    item.setChannelsDisplay(HistogramItem::All);
    item.setHistogram(&h);
    QImage target(256, 200, QImage::Format_ARGB32_Premultiplied);
    // The QPainter is opened inside the timed body, so its setup and teardown count toward each
    // repaint.
    timed(state, "histogram repaint", 512 * 200, [&] {
        QPainter p(&target);
        item.paint(&p);
    });
}

void BM_NavigatorPaint(benchmark::State& state)
{
    QImage image(3000, 1800, QImage::Format_ARGB32);
    image.fill(0xff4080c0u);
    Project project(image);
    project.setIsActive(true);
    ImageCanvasItem canvas;
    canvas.setSize(QSizeF(1200, 800));
    canvas.setProject(&project);
    NavigatorItem nav;
    nav.setCanvas(&canvas);
    nav.setProject(&project);
    QImage target(int(nav.width()), int(nav.height()), QImage::Format_ARGB32_Premultiplied);
    // When the project has no preview surface, the job is recorded under a separate name. This
    // keeps a paint without a thumbnail from being reported as the full navigator paint.
    const bool thumb = project.previewSurface() != nullptr;
    timed(state, thumb ? "navigator paint" : "navigator paint (no thumbnail)",
          qint64(nav.width() * nav.height()), [&] {
              QPainter p(&target);
              nav.paint(&p);
          });
    // The project is made inactive before it, the canvas and the navigator go out of scope.
    project.setIsActive(false);
}

} // namespace

BENCHMARK(BM_Copy360)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TriangleRebuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WheelBuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HistogramRepaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NavigatorPaint)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // The platform has to be set before the QGuiApplication is built, because construction chooses
    // the platform plugin. Setting it to offscreen lets the run work without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The resources are registered before any benchmark runs, so every item built in a benchmark
    // can find them.
    initMorvantaResources();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf(
        "\nEach job against one 16 ms frame (aim: ratio <= 0.25; the machine is shared and loaded):\n");
    // std::map keeps the names sorted, so the table prints in alphabetical order.
    for (const auto& [name, seconds] : timings())
        std::printf("  %-32s %8.3f ms   ratio %.3f\n", name.c_str(), seconds * 1e3, seconds / kFrame);
    for (const auto& [name, seconds] : timings())
        if (name.rfind("copy", 0) != 0) bench::printAim(name, seconds, "one frame", kFrame, 0.25);
    return 0;
}
