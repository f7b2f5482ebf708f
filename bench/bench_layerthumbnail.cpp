// A layer thumbnail of a 24-megapixel layer (6000 x 4000 to 160 x 106): the render as the editor runs
// it (asked for on the GUI thread, computed on one worker-pool thread in locked strips, swapped in),
// beside libvips's vips_resize of the same pixels to the same size on one thread (its own box shrink
// and filtered reduction) and OpenCV's cv::resize INTER_AREA (an area average, as ours) on one
// thread, each into an output made before the timing, and a plain copy of the layer's bytes (the memory ceiling: the
// render reads every byte once). The render runs off the GUI thread; the aim is that a thumbnail
// follows an edit in about the time the peer takes.

// Before Qt: glib uses "signals" as a member name.
#include "PeerSupport.h"
#if MORVANTA_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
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

using bench::median;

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
    bench::SameThreads same(1);
    const ImageSurface& s = layer();
    bench::TouchedBuffer target(160 * 106 * 4);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // The bytes as vips sees them (B, G, R, A in memory; the band order does not change the work).
        VipsImage* in = vips_image_new_from_memory(s.constBits(), size_t(kWidth) * kHeight * 4, kWidth, kHeight, 4,
                                                   VIPS_FORMAT_UCHAR);
        VipsImage* out = nullptr;
        const bool result = in && vips_resize(in, &out, 160.0 / kWidth, "vscale", 106.0 / kHeight, nullptr) == 0 &&
                            bench::vipsWriteInto(out, target) == 0;
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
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

#if MORVANTA_HAVE_OPENCV
std::vector<double>& openCvTimes()
{
    static std::vector<double> v;
    return v;
}

void BM_OpenCvResizeArea(benchmark::State& state)
{
    bench::SameThreads same(1);
    const ImageSurface& s = layer();
    const cv::Mat in(kHeight, kWidth, CV_8UC4, const_cast<unsigned int*>(s.constBits()));
    cv::Mat out(106, 160, CV_8UC4, cv::Scalar::all(0));
    for (auto _ : state) {
        const auto t0 = Clock::now();
        cv::resize(in, out, out.size(), 0, 0, cv::INTER_AREA);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::DoNotOptimize(out.data);
        openCvTimes().push_back(seconds);
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_OpenCvResizeArea)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
#endif

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
#if MORVANTA_HAVE_VIPS
    if (VIPS_INIT(argv[0])) return 1;
#endif
    if (!bench::runBenchmarks(argc, argv)) return 1;
    bench::printAim("layer thumbnail of a 24 MP layer, one pool thread", median(oursTimes()), "vips_resize",
                    median(peerTimes()), 1.0);
#if MORVANTA_HAVE_OPENCV
    bench::printAim("layer thumbnail of a 24 MP layer, one pool thread", median(oursTimes()),
                    "cv::resize INTER_AREA", median(openCvTimes()), 1.0);
#endif
    return 0;
}
