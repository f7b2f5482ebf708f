// The warp resampler (pull, scale and rotate) on one thread and on all, beside a plain copy (the memory
// ceiling) and OpenCV's remap (INTER_LINEAR, constant border) with the same map, at equal threads:
// - a 1000 x 1000 area, the whole of it inside the warp (radius 500 about its centre);
// - a whole 6000 x 4000 layer with a radius-2000 warp in its middle (the rest is copied).
// OpenCV is handed the map ready made (the time to compute it is not counted for it); our resampler
// computes each source position itself. Our samples are alpha-weighted (straight-alpha pixels), OpenCV
// interpolates the four 8-bit channels as they are; the layer is opaque, so both give the same kind of
// result.
#if MORVANTA_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include "BenchSupport.h"
#include "imaging/ImageSurface.h"
#include "imaging/WorkerPool.h"
#include "imaging/transform/StepBands.h"
#include "imaging/transform/Warp.h"

#include <QThread>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

struct Case
{
    const char* name;
    int w, h;
    float radius;
};

const Case kArea{"area 1000x1000", 1000, 1000, 500.0f};
const Case kLayer{"layer 6000x4000", 6000, 4000, 2000.0f};

const ImageSurface& image(int w, int h)
{
    static std::map<std::pair<int, int>, ImageSurface*> made;
    auto& s = made[{w, h}];
    if (!s) {
        s = new ImageSurface(w, h);
        quint32 seed = 4242;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const unsigned r = unsigned(x * 255 / w), g = unsigned(y * 255 / h), b = seed >> 24;
                s->bits()[qsizetype(y) * w + x] = 0xff000000u | r << 16 | g << 8 | b;
            }
    }
    return *s;
}

// A warp in the middle of the image: a pull by a fifth of the radius, a scale at amount 0.5 or a
// quarter turn.
WarpOp operation(const Case& c, int mode)
{
    const float cx = c.w / 2.0f, cy = c.h / 2.0f;
    WarpOp op = WarpOp::pressedAt(cx, cy, c.radius, mode);
    if (mode == WarpOp::Pull) {
        op.update(cx + c.radius * 0.2f, cy + c.radius * 0.1f, 1.0f);
    } else if (mode == WarpOp::Scale) {
        op.update(cx + c.radius, cy, 1.0f);
    } else {
        op.update(cx + 100.0f, cy, 1.0f);
        op.update(cx, cy + 100.0f, 1.0f);
    }
    return op;
}

const char* modeName(int mode)
{
    return mode == WarpOp::Pull ? "pull" : mode == WarpOp::Scale ? "scale" : "rotate";
}

std::map<std::string, double>& timings()
{
    return bench::timings();
}

using WallClock = bench::WallClock;

const Case& caseOf(benchmark::State& state)
{
    return state.range(0) == 0 ? kArea : kLayer;
}

void record(benchmark::State& state, const std::string& name, double seconds, bool all)
{
    const Case& c = caseOf(state);
    if (state.iterations())
        timings()[name + " " + c.name + (all ? " all" : " 1")] = seconds / double(state.iterations());
    state.counters["Mpx/s"] =
        benchmark::Counter(double(c.w) * c.h * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["threads"] = all ? QThread::idealThreadCount() : 1;
}

void BM_CopyCeiling(benchmark::State& state)
{
    const Case& c = caseOf(state);
    const ImageSurface& src = image(c.w, c.h);
    ImageSurface dst(c.w, c.h);
    dst.fill(0);
    for (auto _ : state) {
        std::memcpy(dst.bits(), src.constBits(), size_t(c.w) * c.h * 4);
        benchmark::DoNotOptimize(dst.bits());
    }
    state.counters["Mpx/s"] =
        benchmark::Counter(double(c.w) * c.h * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// Args: case, mode, threads.
void BM_WarpRect(benchmark::State& state)
{
    const Case& c = caseOf(state);
    const int mode = int(state.range(1));
    const bool all = state.range(2) != 0;
    workerPool()->setMaxThreadCount(QThread::idealThreadCount());
    const ImageSurface& src = image(c.w, c.h);
    ImageSurface out(c.w, c.h);
    out.fill(0);
    const WarpOp op = operation(c, mode);
    const StepRect region(out.rect(), 1);
    WallClock clock;
    for (auto _ : state) {
        clock.start();
        forEachStepBand(region, all, [&](const StepRect& band) { warpRect(&out, &src, op, band); });
        clock.stop();
        benchmark::DoNotOptimize(out.bits());
    }
    state.SetLabel(modeName(mode));
    record(state, std::string("morvanta warpRect ") + modeName(mode), clock.total, all);
}

#if MORVANTA_HAVE_OPENCV
void BM_OpenCvRemap(benchmark::State& state)
{
    const Case& c = caseOf(state);
    const int mode = int(state.range(1));
    const bool all = state.range(2) != 0;
    cv::setNumThreads(all ? QThread::idealThreadCount() : 1);
    const ImageSurface& src = image(c.w, c.h);
    const cv::Mat in(c.h, c.w, CV_8UC4, const_cast<unsigned int*>(src.constBits()));
    cv::Mat out(c.h, c.w, CV_8UC4, cv::Scalar::all(0));
    const WarpOp op = operation(c, mode);
    const QRect b = op.bounds();
    cv::Mat mapX(c.h, c.w, CV_32FC1), mapY(c.h, c.w, CV_32FC1);
    for (int y = 0; y < c.h; ++y) {
        float* mx = mapX.ptr<float>(y);
        float* my = mapY.ptr<float>(y);
        for (int x = 0; x < c.w; ++x) {
            const QPointF s = b.contains(x, y) ? op.sourcePoint(float(x), float(y)) : QPointF(x, y);
            mx[x] = float(s.x());
            my[x] = float(s.y());
        }
    }
    WallClock clock;
    for (auto _ : state) {
        clock.start();
        cv::remap(in, out, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        clock.stop();
        benchmark::DoNotOptimize(out.data);
    }
    state.SetLabel(modeName(mode));
    record(state, std::string("opencv remap ") + modeName(mode), clock.total, all);
}
#endif

void args(benchmark::internal::Benchmark* b)
{
    for (int c = 0; c < 2; ++c)
        for (int mode = 0; mode < 3; ++mode)
            for (int all = 0; all < 2; ++all) b->Args({c, mode, all});
    b->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
}

} // namespace

BENCHMARK(BM_CopyCeiling)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WarpRect)->Apply(args);
#if MORVANTA_HAVE_OPENCV
BENCHMARK(BM_OpenCvRemap)->Apply(args);
#endif

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // OpenCV's time over ours at equal threads: above 1 means we are faster.
    const auto& t = timings();
    for (const Case* c : {&kArea, &kLayer})
        for (int mode = 0; mode < 3; ++mode)
            for (const char* threads : {" 1", " all"}) {
                const std::string tail = std::string(modeName(mode)) + " " + c->name + threads;
                const auto a = t.find("opencv remap " + tail), b = t.find("morvanta warpRect " + tail);
                if (a == t.end() || b == t.end()) continue;
                std::printf("ratio opencv remap / morvanta warpRect %-28s threads %-3s: %.2f  (%.1f ms vs %.1f ms)\n",
                            (std::string(modeName(mode)) + " " + c->name).c_str(), threads + 1,
                            a->second / b->second, a->second * 1e3, b->second * 1e3);
                // The aim: at least half OpenCV's speed with the same map.
                bench::printAim("warp " + std::string(modeName(mode)) + " " + c->name +
                                    (threads[1] == '1' ? ", 1 thread" : ", all threads"),
                                b->second, "OpenCV remap bilinear", a->second, 2.0);
            }
    return 0;
}
