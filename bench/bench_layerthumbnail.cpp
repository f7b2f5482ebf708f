// A layer thumbnail of a 24-megapixel layer (6000 x 4000 to 160 x 106): the render as the editor runs
// it (asked for on the GUI thread, computed on one worker-pool thread in locked strips, swapped in),
// beside libvips's vips_resize of the same pixels to the same size on one thread (its own box shrink
// and filtered reduction: the peer), and a plain copy of the layer's bytes (the memory ceiling: the
// render reads every byte once). The render runs off the GUI thread; the aim is that a thumbnail
// follows an edit in about the time the peer takes.

#if MORVANTA_HAVE_VIPS
// Before Qt: glib uses "signals" as a member name.
#include <vips/vips.h>
#endif

#include "document/layers/LayerThumbnail.h"
#include "imaging/AreaReduce.h"
#include "imaging/ImageSurface.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMutex>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 6000, kHeight = 4000;

ImageSurface& layer()
{
    static ImageSurface* s = [] {
        auto* surface = new ImageSurface(kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y) {
            unsigned int* row = surface->scanLine(y);
            for (int x = 0; x < kWidth; ++x) {
                const double fx = double(x) / kWidth, fy = double(y) / kHeight;
                const unsigned int n = (unsigned(x) * 2654435761u ^ unsigned(y) * 40503u) >> 28;
                const int r = std::clamp(int(255 * fx) + int(n), 0, 255);
                const int g = std::clamp(int(128 + 100 * std::sin(fx * 9 + fy * 5)), 0, 255);
                const int b = std::clamp(int(255 * fy * (1 - fx)), 0, 255);
                row[x] = 0xff000000u | unsigned(r) << 16 | unsigned(g) << 8 | unsigned(b);
            }
        }
        return surface;
    }();
    return *s;
}

// One render through LayerThumbnail, from update to the swapped-in image, in seconds.
double renderOnce(LayerThumbnail& thumb)
{
    QEventLoop loop;
    QObject::connect(&thumb, &ImageProvider::imageChanged, &loop, &QEventLoop::quit);
    const auto t0 = Clock::now();
    thumb.update();
    loop.exec();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

std::vector<double>& oursTimes()
{
    static std::vector<double> v;
    return v;
}
std::vector<double>& peerTimes()
{
    static std::vector<double> v;
    return v;
}

void BM_LayerThumbnail(benchmark::State& state)
{
    QRecursiveMutex lock;
    LayerThumbnail thumb(kWidth, kHeight, &lock);
    thumb.setSurface(&layer());
    renderOnce(thumb); // the first render, asked for by setSurface
    for (auto _ : state) {
        const double s = renderOnce(thumb);
        oursTimes().push_back(s);
        state.SetIterationTime(s);
    }
    state.counters["Mpx/s"] = benchmark::Counter(double(kWidth) * kHeight * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LayerThumbnail)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_AreaReducerOnly(benchmark::State& state)
{
    const ImageSurface& s = layer();
    for (auto _ : state) {
        AreaReducer reducer(s.size(), QRect(0, 0, 160, 106), QSize(160, 106), AreaReducer::Colour);
        QImage out(160, 106, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::transparent);
        for (int y = 0; y < kHeight; ++y) reducer.addRow(y, s.constBits() + qsizetype(y) * kWidth);
        reducer.finish(out);
        benchmark::DoNotOptimize(out.constBits());
    }
    state.counters["Mpx/s"] = benchmark::Counter(double(kWidth) * kHeight * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_AreaReducerOnly)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_CopyCeiling(benchmark::State& state)
{
    const ImageSurface& s = layer();
    std::vector<unsigned int> copy(size_t(kWidth) * kHeight);
    for (auto _ : state) {
        std::memcpy(copy.data(), s.constBits(), copy.size() * sizeof(unsigned int));
        benchmark::DoNotOptimize(copy.data());
    }
    state.counters["Mpx/s"] = benchmark::Counter(double(kWidth) * kHeight * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CopyCeiling)->Unit(benchmark::kMillisecond)->Iterations(15);

#if MORVANTA_HAVE_VIPS
void BM_VipsResize(benchmark::State& state)
{
    vips_concurrency_set(1);
    const ImageSurface& s = layer();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // The bytes as vips sees them (B, G, R, A in memory; the band order does not change the work).
        VipsImage* in = vips_image_new_from_memory(s.constBits(), size_t(kWidth) * kHeight * 4, kWidth, kHeight, 4,
                                                   VIPS_FORMAT_UCHAR);
        VipsImage* out = nullptr;
        size_t size = 0;
        void* result = nullptr;
        if (in && vips_resize(in, &out, 160.0 / kWidth, "vscale", 106.0 / kHeight, nullptr) == 0)
            result = vips_image_write_to_memory(out, &size);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        g_free(result);
        if (out) g_object_unref(out);
        if (in) g_object_unref(in);
        if (!result) {
            state.SkipWithError("vips_resize failed");
            break;
        }
        peerTimes().push_back(seconds);
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_VipsResize)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
#endif

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
#if MORVANTA_HAVE_VIPS
    if (VIPS_INIT(argv[0])) return 1;
#endif
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double ours = median(oursTimes()) * 1e3, peer = median(peerTimes()) * 1e3;
    if (ours > 0 && peer > 0)
        std::printf("AIM\tlayer thumbnail of a 24 MP layer, one pool thread\t%.1f ms\tvips_resize %.1f ms\t%.3f\t1.00\n",
                    ours, peer, ours / peer);
    return 0;
}
