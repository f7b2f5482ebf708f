// Layer transforms on a 6000 x 4000 layer, on one thread and on all, beside a plain copy (the memory
// ceiling):
// - a 30 degree layer rotation (the straighten kernel: the layer drawn onto its turned corners over the
//   canvas, bilinear) against libvips's vips_affine and OpenCV's warpAffine (bilinear, same output
//   area, same threads);
// - a perspective transform of the whole layer (the transform command's kernel: clear, bilinear draw
//   onto four corners, Normal over) against OpenCV's warpPerspective (INTER_LINEAR, same threads).
// - the transform tools' kernel on the whole layer turned by 10 degrees about its centre (clear, bilinear
//   draw onto the corners, Normal over) against vips_affine and OpenCV's warpAffine (INTER_LINEAR,
//   constant border), same output area and threads.
// - the transform command's commit on a 6000 x 4000 project (the snapshot for undo, the lifted copy,
//   the bilinear draw and the composite, as the window commits a Transform), for the 10 degree turn
//   and the perspective corners, against warpAffine and warpPerspective (INTER_LINEAR, constant border)
//   writing the same number of output pixels, at one thread and at all: interleaved repetitions,
//   medians, and one AIM line each for the bench table.
// Every kernel and peer writes into its own output buffer, touched before the timing and reused each
// round; the commit (which allocates its snapshot and lifted copy) takes the buffers its undo gave back
// to the recycler, against the warps into their reused outputs, and once more in fresh memory at all
// threads (our recycler emptied and off, the warps into newly allocated outputs). Thread counts are set equal on our
// pool, libvips and OpenCV.
// Our draw weights the four samples by alpha (straight-alpha pixels); the peers interpolate the four
// 8-bit channels as they are. The layer is opaque, so both produce the same kind of result.
#include "PeerSupport.h"
#if MORVANTA_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "document/commands/TransformCommands.h"
#include "imaging/ImageSurface.h"
#include "imaging/WorkerPool.h"
#include "imaging/transform/QuadSampling.h"
#include "imaging/transform/StepBands.h"

#include <QGuiApplication>
#include <QThread>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The fresh-memory rows: every large allocation of the C library a new mapping, for the whole run.
[[maybe_unused]] const bool g_freshAllocations = bench::mapLargeAllocationsAfresh();

constexpr int kW = 6000, kH = 4000;
constexpr double kPi = 3.14159265358979323846;
constexpr float kAngle = float(30.0 * kPi / 180.0);
constexpr float kAngle10 = float(10.0 * kPi / 180.0);

const ImageSurface& layerImage()
{
    static ImageSurface* s = [] {
        auto* img = new ImageSurface(kW, kH);
        quint32 seed = 4242;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const unsigned r = unsigned(x * 255 / kW), g = unsigned(y * 255 / kH), b = seed >> 24;
                img->bits()[qsizetype(y) * kW + x] = 0xff000000u | r << 16 | g << 8 | b;
            }
        return img;
    }();
    return *s;
}

// The perspective corners: the layer's corners pulled in unevenly, all on the canvas.
Quad perspectiveCorners()
{
    return Quad{QPointF(420, 150), QPointF(5700, 610), QPointF(5420, 3880), QPointF(130, 3390)};
}

std::map<std::string, double>& timings()
{
    return bench::timings();
}

using WallClock = bench::WallClock;

void record(benchmark::State& state, const std::string& name, double seconds, bool all)
{
    if (state.iterations()) timings()[name + (all ? " all" : " 1")] = seconds / double(state.iterations());
    state.counters["Mpx/s"] =
        benchmark::Counter(double(kW) * kH * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["threads"] = all ? QThread::idealThreadCount() : 1;
}

void BM_CopyCeiling(benchmark::State& state)
{
    const ImageSurface& src = layerImage();
    ImageSurface dst(kW, kH);
    dst.fill(0);
    for (auto _ : state) {
        std::memcpy(dst.bits(), src.constBits(), size_t(kW) * kH * 4);
        benchmark::DoNotOptimize(dst.bits());
    }
    state.counters["Mpx/s"] =
        benchmark::Counter(double(kW) * kH * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// The straighten kernel: the layer (covering the canvas) cleared and drawn onto its corners turned by
// 30 degrees, over the canvas, in bands (on the worker pool for all threads).
void BM_Rotate30(benchmark::State& state)
{
    const bool all = state.range(0) != 0;
    workerPool()->setMaxThreadCount(QThread::idealThreadCount());
    const ImageSurface& src = layerImage();
    ImageSurface out(kW, kH);
    out.fill(0);
    Quad corners;
    ImageSurface::rotateRectCorners(src.rect(), corners, kAngle);
    const StepRect region(out.rect(), 1);
    WallClock clock;
    for (auto _ : state) {
        clock.start();
        forEachStepBand(region, all, [&](const StepRect& band) {
            out.clearRect(band);
            out.drawTransformed(&src, corners, band);
        });
        clock.stop();
        benchmark::DoNotOptimize(out.bits());
    }
    record(state, "morvanta rotate", clock.total, all);
}

// The transform command's kernel in whole-layer mode over the canvas.
void BM_Perspective(benchmark::State& state)
{
    const bool all = state.range(0) != 0;
    workerPool()->setMaxThreadCount(QThread::idealThreadCount());
    const ImageSurface& src = layerImage();
    ImageSurface target(kW, kH);
    target.fill(0);
    ImageSurface work(kW, kH);
    work.fill(0);
    const Quad corners = perspectiveCorners();
    const StepRect region(target.rect(), 1);
    WallClock clock;
    for (auto _ : state) {
        clock.start();
        forEachStepBand(region, all, [&](const StepRect& band) {
            target.compositeTransformed(&target, &src, &work, nullptr, nullptr, corners, true, band);
        });
        clock.stop();
        benchmark::DoNotOptimize(target.bits());
    }
    record(state, "morvanta perspective", clock.total, all);
}

// The transform tools' kernel (whole layer): the layer turned by 10 degrees about its centre, cleared
// and drawn over the canvas with compositeTransformed, as the tool's preview and its commit do.
void BM_TransformRotate10(benchmark::State& state)
{
    const bool all = state.range(0) != 0;
    workerPool()->setMaxThreadCount(QThread::idealThreadCount());
    const ImageSurface& src = layerImage();
    ImageSurface target(kW, kH);
    target.fill(0);
    ImageSurface work(kW, kH);
    work.fill(0);
    Quad corners;
    ImageSurface::rotateRectCorners(src.rect(), corners, kAngle10);
    const StepRect region(target.rect(), 1);
    WallClock clock;
    for (auto _ : state) {
        clock.start();
        forEachStepBand(region, all, [&](const StepRect& band) {
            target.compositeTransformed(&target, &src, &work, nullptr, nullptr, corners, true, band);
        });
        clock.stop();
        benchmark::DoNotOptimize(target.bits());
    }
    record(state, "morvanta rotate 10", clock.total, all);
}

#if MORVANTA_HAVE_VIPS
// vips_affine with the bilinear interpolator, the same turn about the centre, output area the canvas,
// evaluated into a reused output buffer (touched by a first, untimed evaluation).
void vipsAffine(benchmark::State& state, float angle, const char* name)
{
    const bool all = state.range(0) != 0;
    vips_concurrency_set(all ? QThread::idealThreadCount() : 1);
    vips_cache_set_max(0);
    const ImageSurface& src = layerImage();
    const double c = std::cos(double(angle)), s = std::sin(double(angle));
    const double cx = kW / 2.0, cy = kH / 2.0;
    VipsInterpolate* bilinear = vips_interpolate_new("bilinear");
    bench::TouchedBuffer target;
    auto once = [&] {
        VipsImage* in =
            vips_image_new_from_memory(src.constBits(), size_t(kW) * kH * 4, kW, kH, 4, VIPS_FORMAT_UCHAR);
        VipsImage* out = nullptr;
        VipsArrayInt* area = vips_array_int_newv(4, 0, 0, kW, kH);
        int rc = vips_affine(in, &out, c, -s, s, c, "interpolate", bilinear, "oarea", area, "odx",
                             cx - (c * cx - s * cy), "ody", cy - (s * cx + c * cy), nullptr);
        if (rc == 0) rc = bench::vipsWriteInto(out, target);
        vips_area_unref(VIPS_AREA(area));
        if (out) g_object_unref(out);
        g_object_unref(in);
        return rc == 0;
    };
    once();
    WallClock clock;
    for (auto _ : state) {
        clock.start();
        const bool ok = once();
        clock.stop();
        if (!ok) {
            state.SkipWithError("vips failed");
            break;
        }
    }
    g_object_unref(bilinear);
    record(state, name, clock.total, all);
}

void BM_VipsAffine(benchmark::State& state)
{
    vipsAffine(state, kAngle, "vips_affine rotate");
}

void BM_VipsAffine10(benchmark::State& state)
{
    vipsAffine(state, kAngle10, "vips_affine rotate 10");
}
#endif

#if MORVANTA_HAVE_OPENCV
// warpPerspective (INTER_LINEAR, constant border) of the layer onto the same corners, same output size.
void BM_OpenCvPerspective(benchmark::State& state)
{
    const bool all = state.range(0) != 0;
    cv::setNumThreads(all ? QThread::idealThreadCount() : 1);
    const ImageSurface& src = layerImage();
    const cv::Mat in(kH, kW, CV_8UC4, const_cast<unsigned int*>(src.constBits()));
    cv::Mat out(kH, kW, CV_8UC4, cv::Scalar::all(0));
    const Quad q = perspectiveCorners();
    const cv::Point2f from[4] = {{0, 0}, {float(kW), 0}, {float(kW), float(kH)}, {0, float(kH)}};
    cv::Point2f to[4];
    for (int i = 0; i < 4; ++i)
        to[i] = cv::Point2f(float(q[size_t(i)].x()), float(q[size_t(i)].y()));
    const cv::Mat m = cv::getPerspectiveTransform(from, to);
    WallClock clock;
    for (auto _ : state) {
        clock.start();
        cv::warpPerspective(in, out, m, out.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        clock.stop();
        benchmark::DoNotOptimize(out.data);
    }
    record(state, "opencv perspective", clock.total, all);
}
#endif

#if MORVANTA_HAVE_OPENCV
// warpAffine (INTER_LINEAR, constant border): the layer turned by 10 degrees about its centre, the same
// output size.
void BM_OpenCvAffine10(benchmark::State& state)
{
    const bool all = state.range(0) != 0;
    cv::setNumThreads(all ? QThread::idealThreadCount() : 1);
    const ImageSurface& src = layerImage();
    const cv::Mat in(kH, kW, CV_8UC4, const_cast<unsigned int*>(src.constBits()));
    cv::Mat out(kH, kW, CV_8UC4, cv::Scalar::all(0));
    // Positive angles turn clockwise on the canvas (y down), which is OpenCV's negative angle.
    const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(kW / 2.0f, kH / 2.0f), -10.0, 1.0);
    WallClock clock;
    for (auto _ : state) {
        clock.start();
        cv::warpAffine(in, out, m, out.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        clock.stop();
        benchmark::DoNotOptimize(out.data);
    }
    record(state, "opencv affine 10", clock.total, all);
}

// warpAffine (INTER_LINEAR, constant border): the layer turned by 30 degrees about its centre over the
// canvas, as the straighten kernel draws it.
void BM_OpenCvAffine30(benchmark::State& state)
{
    const bool all = state.range(0) != 0;
    cv::setNumThreads(all ? QThread::idealThreadCount() : 1);
    const ImageSurface& src = layerImage();
    const cv::Mat in(kH, kW, CV_8UC4, const_cast<unsigned int*>(src.constBits()));
    cv::Mat out(kH, kW, CV_8UC4, cv::Scalar::all(0));
    const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(kW / 2.0f, kH / 2.0f), -30.0, 1.0);
    WallClock clock;
    for (auto _ : state) {
        clock.start();
        cv::warpAffine(in, out, m, out.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        clock.stop();
        benchmark::DoNotOptimize(out.data);
    }
    record(state, "opencv affine 30", clock.total, all);
}
#endif

// ---- The vector row kernels against the pixel path, as this build compiled them ----

// Tests run an unoptimised build; an optimising compiler may fold products and sums differently, so
// the benchmark's build checks its own kernels: every form draws the same pixels as the pixel path.
bool kernelsBitExact()
{
    const QuadRowKernel forms[] = {avx2QuadRow(), avx512QuadRow()};
    const char* names[] = {"AVX2", "AVX-512"};
    ImageSurface source(QRect(-40, 25, 900, 700));
    quint32 seed = 99;
    for (qsizetype i = 0; i < source.pixelCount(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const unsigned a = (seed >> 28) < 10 ? 255u : (seed >> 24);
        source.bits()[i] = a << 24 | (seed & 0xffffffu);
    }
    Quad turned;
    ImageSurface::rotateRectCorners(source.rect(), turned, 0.37f);
    Quad perspective = turned;
    perspective[2] += QPointF(-120.25, 85.5);
    bool ok = true;
    for (const Quad& quad : {turned, perspective})
        for (int step : {1, 3}) {
            ImageSurface want(QRect(-150, -100, 1200, 1000));
            want.fill(0);
            forceQuadRowKernel(&drawRowPixels);
            want.drawTransformed(&source, quad, StepRect(want.rect(), step));
            for (int f = 0; f < 2; ++f) {
                if (!forms[f]) continue;
                ImageSurface got(want.rect());
                got.fill(0);
                forceQuadRowKernel(forms[f]);
                got.drawTransformed(&source, quad, StepRect(got.rect(), step));
                if (std::memcmp(got.constBits(), want.constBits(), size_t(got.pixelCount()) * 4) != 0) {
                    std::printf("MISMATCH: the %s row kernel differs from the pixel path (step %d)\n", names[f], step);
                    ok = false;
                }
            }
        }
    forceQuadRowKernel(nullptr);
    std::printf("Row kernels of this build bit-exact with the pixel path: %s\n", ok ? "yes" : "NO");
    return ok;
}

// ---- The transform commit against OpenCV: interleaved repetitions, medians ----

// Aim lines and medians from the shared support file.
using bench::median;
using bench::printAim;

double secondsOf(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::unique_ptr<bench::SameThreads> g_threads;
void setThreads(bool all)
{
    g_threads.reset();
    g_threads = std::make_unique<bench::SameThreads>(all ? 0 : 1);
}

// A project with the benchmark's layer as its only, current layer, nothing selected.
Project& commitProject()
{
    static Project* p = [] {
        auto* project = new Project(kW, kH);
        auto* layer = new BitmapLayer(project, kW, kH);
        std::memcpy(layer->pixels()->bits(), layerImage().constBits(), size_t(kW) * kH * 4);
        project->insertLayer(layer, nullptr);
        project->setCurrentLayer(layer);
        return project;
    }();
    return *p;
}

// The commit as the window runs it, undone outside the timing.
double commitOnce(const Quad& corners)
{
    Project& p = commitProject();
    auto* cmd = new TransformCommand(corners);
    const double t = secondsOf([&] { cmd->apply(&p); });
    cmd->undo();
    delete cmd;
    return t;
}

void commitAims()
{
    Quad turned;
    ImageSurface::rotateRectCorners(QRect(0, 0, kW, kH), turned, kAngle10);
    const Quad perspective = perspectiveCorners();
    const QRect turnedBox = TransformCommand::destinationBox(turned) | QRect(0, 0, kW, kH);
#if MORVANTA_HAVE_OPENCV
    const ImageSurface& src = layerImage();
    const cv::Mat in(kH, kW, CV_8UC4, const_cast<unsigned int*>(src.constBits()));
    // The same turn about the centre, shifted into the command's destination box: as many pixels out.
    cv::Mat affine = cv::getRotationMatrix2D(cv::Point2f(kW / 2.0f, kH / 2.0f), -10.0, 1.0);
    affine.at<double>(0, 2) -= turnedBox.left();
    affine.at<double>(1, 2) -= turnedBox.top();
    cv::Mat affineOut(turnedBox.height(), turnedBox.width(), CV_8UC4, cv::Scalar::all(0));
    const cv::Point2f from[4] = {{0, 0}, {float(kW), 0}, {float(kW), float(kH)}, {0, float(kH)}};
    cv::Point2f to[4];
    for (int i = 0; i < 4; ++i) to[i] = cv::Point2f(float(perspective[size_t(i)].x()), float(perspective[size_t(i)].y()));
    const cv::Mat homography = cv::getPerspectiveTransform(from, to);
    cv::Mat perspectiveOut(kH, kW, CV_8UC4, cv::Scalar::all(0));
#endif
    // Reused memory: our commit takes the buffers the undo before gave back, the warps write into their
    // outputs allocated above. Fresh memory: our recycler emptied and off, the warps into new outputs.
    constexpr int rounds = 7, freshRounds = 3;
    std::map<std::string, std::vector<double>> t;
    commitOnce(turned);
    commitOnce(perspective);
    for (int r = 0; r < rounds + freshRounds; ++r)
        for (bool all : {false, true}) {
            const bool fresh = r >= rounds;
            if (fresh && !all) continue; // fresh memory at all threads only: seconds per round
            setThreads(all);
            const std::string th = std::string(fresh ? " fresh" : "") + (all ? " all" : " 1");
            std::unique_ptr<bench::FreshMemory> freshMemory(fresh ? new bench::FreshMemory : nullptr);
            t["affine" + th].push_back(commitOnce(turned));
            t["perspective" + th].push_back(commitOnce(perspective));
#if MORVANTA_HAVE_OPENCV
            cv::Mat newAffine, newPerspective;
            cv::Mat& affineTarget = fresh ? newAffine : affineOut;
            cv::Mat& perspectiveTarget = fresh ? newPerspective : perspectiveOut;
            t["warpAffine" + th].push_back(secondsOf([&] {
                cv::warpAffine(in, affineTarget, affine, affineOut.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
            }));
            t["warpPerspective" + th].push_back(secondsOf([&] {
                cv::warpPerspective(in, perspectiveTarget, homography, perspectiveOut.size(), cv::INTER_LINEAR,
                                    cv::BORDER_CONSTANT);
            }));
#endif
        }
    bench::printRatioHeading("Transform commit, medians of " + std::to_string(rounds) +
                             " interleaved rounds in reused memory, " + std::to_string(freshRounds) + " in fresh");
    for (const char* th : {" 1", " all"}) {
        const std::string threads = th[1] == '1' ? "1 thread" : "all threads";
        for (const char* kind : {"", " fresh"}) {
            if (*kind && th[1] == '1') continue;
            const std::string k = std::string(kind) + th;
            const std::string memory = *kind ? ", fresh memory" : ", reused memory";
            std::printf("  affine 10 deg commit %s%s: %.1f ms; perspective commit: %.1f ms\n", threads.c_str(),
                        memory.c_str(), median(t["affine" + k]) * 1e3, median(t["perspective" + k]) * 1e3);
#if MORVANTA_HAVE_OPENCV
            printAim("Transform commit, affine 10 deg, " + threads + memory, median(t["affine" + k]),
                     "cv::warpAffine INTER_LINEAR", median(t["warpAffine" + k]), 1.5);
            printAim("Transform commit, perspective, " + threads + memory, median(t["perspective" + k]),
                     "cv::warpPerspective INTER_LINEAR", median(t["warpPerspective" + k]), 1.5);
#endif
        }
    }
    g_threads.reset();
}

void threads(benchmark::internal::Benchmark* b)
{
    b->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
}

} // namespace

BENCHMARK(BM_CopyCeiling)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Rotate30)->Apply(threads);
#if MORVANTA_HAVE_VIPS
BENCHMARK(BM_VipsAffine)->Apply(threads);
#endif
BENCHMARK(BM_Perspective)->Apply(threads);
#if MORVANTA_HAVE_OPENCV
BENCHMARK(BM_OpenCvPerspective)->Apply(threads);
#endif
BENCHMARK(BM_TransformRotate10)->Apply(threads);
#if MORVANTA_HAVE_VIPS
BENCHMARK(BM_VipsAffine10)->Apply(threads);
#endif
#if MORVANTA_HAVE_OPENCV
BENCHMARK(BM_OpenCvAffine10)->Apply(threads);
BENCHMARK(BM_OpenCvAffine30)->Apply(threads);
#endif

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
#if MORVANTA_HAVE_VIPS
    if (VIPS_INIT(argv[0])) return 1;
#endif
    if (!bench::runBenchmarks(argc, argv)) return 1;
    // The peer's time over ours at equal threads: above 1 means we are faster.
    const auto& t = timings();
    auto ratio = [&](const char* peer, const char* ours) {
        for (const char* threads : {" 1", " all"}) {
            const auto a = t.find(std::string(peer) + threads), b = t.find(std::string(ours) + threads);
            if (a == t.end() || b == t.end()) continue;
            std::printf("ratio %-20s / %-22s %3s threads: %.2f  (%.1f ms vs %.1f ms)\n", peer, ours,
                        threads + 1, a->second / b->second, a->second * 1e3, b->second * 1e3);
        }
    };
    ratio("vips_affine rotate", "morvanta rotate");
    ratio("opencv affine 30", "morvanta rotate");
    ratio("opencv perspective", "morvanta perspective");
    ratio("vips_affine rotate 10", "morvanta rotate 10");
    ratio("opencv affine 10", "morvanta rotate 10");
    // The aims: the 30 degree rotation no slower than vips_affine nor warpAffine; the transform commits (affine 10
    // degrees, perspective) within 1.5 x OpenCV's bilinear warps, in commitAims.
    const auto figure = [&](const std::string& name) { return t.count(name) ? t.at(name) : 0.0; };
    for (const char* threads : {" 1", " all"}) {
        const std::string on = std::string(",") + (threads[1] == '1' ? " 1 thread" : " all threads");
        bench::printAim("layer rotation 30 degrees" + on, figure(std::string("morvanta rotate") + threads),
                        "vips_affine bilinear", figure(std::string("vips_affine rotate") + threads), 1.0);
        bench::printAim("layer rotation 30 degrees" + on, figure(std::string("morvanta rotate") + threads),
                        "cv::warpAffine INTER_LINEAR", figure(std::string("opencv affine 30") + threads), 1.0);
    }
    const bool exact = kernelsBitExact();
    commitAims();
#if MORVANTA_HAVE_VIPS
    vips_shutdown();
#endif
    return exact ? 0 : 1;
}
