// Fill regions and the fill composite on a 6000 x 4000 RGBA image whose left half is one noisy colour
// (about half the pixels join the region at tolerance 0.3) and whose right half is another:
// - the region computation, contiguous (scanline fill) and global (threshold), on one thread, beside
//   OpenCV's floodFill (4-connected, fixed range, mask only) and inRange for the global case on the
//   same pixels as 8-bit BGR (floodFill takes 1 or 3 channels); before timing, on a flat-colour image
//   at tolerance 0 both must find the same region;
// - the fill command's strip composite (Normal through no mask, 256-row strips, each strip cleared
//   from the work surface afterwards) on one thread and on all, beside a copy pass over the same
//   pixels as the memory ceiling;
// - the live preview at fit zoom (view step 8): the coarse pass, the fine pass over the whole image
//   (each with fresh working memory, as on every press: the preview gives it back when it stops, and
//   with the working memory of a run before already in), and one preview composite of the view's
//   pixels (the work per repaint while the tolerance changes).
// The aim lines come from interleaved rounds of ours and floodFill (medians) and from the runs above.
// The machine is shared with other builds: figures vary from run to run, so the ratios are printed
// for the mean and for the best run of each side.
#if MORVANTA_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include "BenchSupport.h"
#include "imaging/BlendOp.h"
#include "imaging/ImageSurface.h"
#include "imaging/WorkerPool.h"
#include "imaging/fill/FillRegion.h"
#include "imaging/fill/ToleranceMap.h"

#include <QList>
#include <QRandomGenerator>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <vector>
#include <memory>
#include <string>

namespace {

constexpr int kW = 6000, kH = 4000;
constexpr float kTolerance = 0.3f;
const QPoint kSeed(1000, 2000);

ImageSurface* testImage()
{
    static std::unique_ptr<ImageSurface> image = [] {
        auto s = std::make_unique<ImageSurface>(kW, kH);
        QRandomGenerator rng(22);
        for (int y = 0; y < kH; ++y) {
            quint32* row = s->scanLine(y);
            for (int x = 0; x < kW; ++x) {
                const quint32 n = rng.generate();
                const int d0 = int(n & 7), d1 = int((n >> 3) & 7), d2 = int((n >> 6) & 7);
                row[x] = x < kW / 2 ? qRgba(60 + d0, 120 + d1, 180 + d2, 255) : qRgba(220 + d0, 90 + d1, 20 + d2, 255);
            }
        }
        return s;
    }();
    return image.get();
}

// Milliseconds per run of each case (mean and best), for the ratios printed at the end.
std::map<std::string, double> g_ms, g_best;
double g_runBest = 0;

// Times one run of the measured work.
template <typename F> void timed(double& total, F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    total += ms;
    if (g_runBest == 0 || ms < g_runBest) g_runBest = ms;
}

void record(benchmark::State& state, const std::string& name, double pixels, double totalMs)
{
    state.counters["Mpx/s"] = benchmark::Counter(pixels * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.SetLabel(name);
    if (state.iterations() > 0) {
        g_ms[name] = totalMs / double(state.iterations());
        g_best[name] = g_runBest;
    }
    g_runBest = 0;
}

// Mean over the runs and, as the machine is shared, the best run of each side as well.
void ratio(const char* what, const std::string& a, const std::string& b)
{
    if (!g_ms.count(a) || !g_ms.count(b)) return;
    std::printf("%-58s %8.2f ms / %8.2f ms = %.2f   best runs %8.2f ms / %8.2f ms = %.2f\n", what, g_ms[a], g_ms[b],
                g_ms[a] / g_ms[b], g_best[a], g_best[b], g_best[a] / g_best[b]);
}

void BM_Region(benchmark::State& state)
{
    const bool contiguous = state.range(0) != 0;
    ImageSurface* image = testImage();
    qint64 inside = 0;
    double ms = 0;
    // One record for all runs, as OpenCV's mask is one buffer: its map and scratch stay allocated.
    FillRegion region;
    region.tolerance = kTolerance;
    region.contiguous = contiguous;
    region.antialias = false;
    computeFillRegion(region, image, kSeed, image->rect()); // warm-up: the buffers' pages are in
    for (auto _ : state) {
        timed(ms, [&] { computeFillRegion(region, image, kSeed, image->rect()); });
        benchmark::DoNotOptimize(region.coverage.get());
        inside = region.bounds.width();
    }
    state.counters["bounds width"] = double(inside);
    record(state, contiguous ? "ours contiguous" : "ours global", double(kW) * kH, ms);
}

#if MORVANTA_HAVE_OPENCV
cv::Mat bgrImage()
{
    static cv::Mat bgr = [] {
        const cv::Mat rgba(kH, kW, CV_8UC4, testImage()->bits());
        cv::Mat out;
        cv::cvtColor(rgba, out, cv::COLOR_BGRA2BGR);
        return out;
    }();
    return bgr;
}

void BM_OpenCvRegion(benchmark::State& state)
{
    const bool contiguous = state.range(0) != 0;
    cv::setNumThreads(1);
    cv::Mat bgr = bgrImage();
    cv::Mat mask(kH + 2, kW + 2, CV_8UC1);
    cv::Mat inRangeMask;
    const cv::Vec3b ref = bgr.at<cv::Vec3b>(kSeed.y(), kSeed.x());
    // A per-channel range that takes the whole noisy half, as our tolerance does.
    const int diff = 20;
    double ms = 0;
    bool warm = false;
    for (auto _ : state) {
        if (!warm) {
            // Warm-up outside the timing: the mask's pages are in.
            state.PauseTiming();
            cv::inRange(bgr, cv::Scalar::all(0), cv::Scalar::all(255), inRangeMask);
            mask.setTo(0);
            state.ResumeTiming();
            warm = true;
        }
        timed(ms, [&] {
        if (contiguous) {
            mask.setTo(0);
            cv::floodFill(bgr, mask, cv::Point(kSeed.x(), kSeed.y()), cv::Scalar(), nullptr,
                          cv::Scalar::all(diff), cv::Scalar::all(diff),
                          4 | cv::FLOODFILL_FIXED_RANGE | cv::FLOODFILL_MASK_ONLY | (255 << 8));
            benchmark::DoNotOptimize(mask.data);
        } else {
            cv::inRange(bgr, cv::Scalar(ref[0] - diff, ref[1] - diff, ref[2] - diff),
                        cv::Scalar(ref[0] + diff, ref[1] + diff, ref[2] + diff), inRangeMask);
            benchmark::DoNotOptimize(inRangeMask.data);
        }
        });
    }
    record(state, contiguous ? "OpenCV floodFill" : "OpenCV inRange", double(kW) * kH, ms);
}

// Same region on a flat-colour image at tolerance 0: ours and floodFill agree pixel for pixel.
bool sameRegionOnFlatImage()
{
    ImageSurface flat(600, 400);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 600; ++x)
            flat.setPixel(x, y, ((x / 50 + y / 40) % 3 == 0) ? 0xff3060a0u : 0xffa06030u);
    FillRegion region;
    region.antialias = false;
    computeFillRegion(region, &flat, QPoint(10, 10), flat.rect());
    const cv::Mat rgba(400, 600, CV_8UC4, flat.bits());
    cv::Mat bgr;
    cv::cvtColor(rgba, bgr, cv::COLOR_BGRA2BGR);
    cv::Mat mask = cv::Mat::zeros(402, 602, CV_8UC1);
    cv::floodFill(bgr, mask, cv::Point(10, 10), cv::Scalar(), nullptr, cv::Scalar::all(0), cv::Scalar::all(0),
                  4 | cv::FLOODFILL_FIXED_RANGE | cv::FLOODFILL_MASK_ONLY | (255 << 8));
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 600; ++x)
            if ((region.at(x, y) == 256) != (mask.at<uchar>(y + 1, x + 1) != 0)) return false;
    return true;
}
#endif

// The fill's composite over the left half: region pixels in the work surface, composited into the
// target strip by strip, each strip cleared afterwards.
void BM_Composite(benchmark::State& state)
{
    const bool all = state.range(0) != 0;
    const bool copyOnly = state.range(1) != 0;
    static ImageSurface target(kW, kH), work(kW, kH);
    target.copyFrom(testImage());
    const QRect dirty(0, 0, kW / 2, kH);
    QList<QRect> strips;
    for (int y = 0; y < kH; y += 256)
        strips.append(QRect(0, y, kW / 2, std::min(256, kH - y)));
    const BlendOp* blend = createBlendOp(0);
    auto one = [&](QRect& strip) {
        const StepRect r(strip, 1);
        if (copyOnly) {
            target.copyRegionFrom(&work, r);
        } else {
            blend->compositeMasked(&target, &target, &work, nullptr, r, 1.0f);
            work.clearRect(r);
        }
    };
    QThreadPool single;
    single.setMaxThreadCount(1);
    double ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        work.fillRect(0xc0ff2000u, StepRect(dirty, 1));
        state.ResumeTiming();
        timed(ms, [&] { QtConcurrent::blockingMap(all ? workerPool() : &single, strips, one); });
    }
    record(state, std::string(copyOnly ? "copy pass" : "fill composite") + (all ? ", all threads" : ", one thread"),
           double(dirty.width()) * dirty.height(), ms);
}

// The passes with fresh working memory each run, as on every press (cold), and with the working memory
// of the run before already in (warm).
void BM_PreviewPass(benchmark::State& state)
{
    const bool coarse = state.range(0) != 0;
    const bool warm = state.range(1) != 0;
    // range(2): 1 the photograph-like image (gradients, texture, noise: many levels) instead.
    const bool photo = state.range(2) != 0;
    static ImageSurface map(kW, kH);
    std::unique_ptr<ToleranceMap::Workspace> workspace = std::make_unique<ToleranceMap::Workspace>();
    const ImageSurface* sample = photo ? &bench::opaquePhotoImage() : testImage();
    auto pass = [&] {
        ToleranceMap::flood(&map, sample, kSeed, StepRect(map.rect(), coarse ? 8 : 1), coarse, false, nullptr,
                            workspace.get());
    };
    map.fill(0xffffffffu);
    if (warm) pass();
    double ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        map.fill(0xffffffffu);
        if (!warm) workspace = std::make_unique<ToleranceMap::Workspace>();
        state.ResumeTiming();
        timed(ms, pass);
    }
    const double px = coarse ? double(kW / 8) * (kH / 8) : double(kW) * kH;
    record(state, std::string(coarse ? "preview coarse pass (step 8)" : "preview fine pass") + (warm ? ", warm" : ", cold") +
                      (photo ? ", photo" : ""),
           px, ms);
}

void BM_PreviewComposite(benchmark::State& state)
{
    // One repaint at fit zoom: the whole image at the view's step 8, through the preview's threshold.
    // As the tools' layer preview does it: threshold into the work surface, then composite.
    static ImageSurface map(kW, kH), work(kW, kH), out(kW, kH);
    map.fill(0xffffffffu);
    ToleranceMap::flood(&map, testImage(), kSeed, StepRect(map.rect(), 1), false, false, nullptr);
    const StepRect view(map.rect(), 8);
    // Once untimed: the work and output surfaces' pages are in, as the stroke buffer's are in use.
    ToleranceMap::thresholdInto(&work, &map, 0.5f, 0xff4c175fu, view);
    BlendNormal().compositeMasked(&out, testImage(), &work, nullptr, view, 0.75f);
    float t = 0.1f;
    double ms = 0;
    for (auto _ : state) {
        t = t > 0.9f ? 0.1f : t + 0.05f;
        timed(ms, [&] {
            ToleranceMap::thresholdInto(&work, &map, t, 0xff4c175fu, view);
            BlendNormal().compositeMasked(&out, testImage(), &work, nullptr, view, 0.75f);
        });
    }
    record(state, "preview composite at step 8", double(kW / 8) * (kH / 8), ms);
}

} // namespace

BENCHMARK(BM_Region)->Arg(1)->Arg(0)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
#if MORVANTA_HAVE_OPENCV
BENCHMARK(BM_OpenCvRegion)->Arg(1)->Arg(0)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
BENCHMARK(BM_Composite)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewPass)->Args({1, 1, 0})->Args({1, 0, 0})->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewPass)->Args({0, 1, 0})->Args({0, 0, 0})->Args({0, 0, 1})->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewComposite)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
#if MORVANTA_HAVE_OPENCV
    if (!sameRegionOnFlatImage()) {
        std::fprintf(stderr, "bench_fill: OpenCV floodFill and the scanline fill disagree on the flat image\n");
        return 1;
    }
    std::printf("flat image at tolerance 0: the scanline fill and floodFill find the same region\n");
#else
    std::printf("OpenCV not found: the peer rows are left out\n");
#endif
    testImage(); // built once, outside every timing
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The aims, from medians of rounds that interleave ours and the peer.
    bench::printRatioHeading("Interleaved medians of 15 rounds");
    {
        ImageSurface* image = testImage();
        FillRegion region;
        region.tolerance = kTolerance;
        region.antialias = false;
        computeFillRegion(region, image, kSeed, image->rect());
        std::vector<double> ours, peer;
#if MORVANTA_HAVE_OPENCV
        cv::setNumThreads(1);
        cv::Mat bgr = bgrImage();
        cv::Mat mask(kH + 2, kW + 2, CV_8UC1, cv::Scalar(0));
#endif
        for (int round = 0; round < 15; ++round) {
            auto t0 = bench::Clock::now();
            computeFillRegion(region, image, kSeed, image->rect());
            ours.push_back(bench::secondsSince(t0));
#if MORVANTA_HAVE_OPENCV
            t0 = bench::Clock::now();
            mask.setTo(0);
            cv::floodFill(bgr, mask, cv::Point(kSeed.x(), kSeed.y()), cv::Scalar(), nullptr, cv::Scalar::all(20),
                          cv::Scalar::all(20), 4 | cv::FLOODFILL_FIXED_RANGE | cv::FLOODFILL_MASK_ONLY | (255 << 8));
            peer.push_back(bench::secondsSince(t0));
#endif
        }
        const std::string operation = "fill region 24 MP, contiguous, 1 thread";
#if MORVANTA_HAVE_OPENCV
        // OpenCV offers no colour distance like ours (luma and colour differences with alpha): its
        // closest is a fixed per-channel range around the seed on 3-channel pixels, 4-connected, the
        // mask alone, the mask cleared inside the timing as our map is written whole.
        bench::printAim(operation, bench::median(ours), "cv::floodFill 4-connected, fixed per-channel range",
                        bench::median(peer), 1.0);
#else
        bench::printAimUnmeasured(operation, "OpenCV not built", 1.0);
#endif
    }
    if (g_ms.count("fill composite, one thread") && g_ms.count("copy pass, one thread"))
        bench::printAim("fill composite, 1 thread", g_ms["fill composite, one thread"] / 1e3, "copy pass",
                        g_ms["copy pass, one thread"] / 1e3, 2.0);
    if (g_ms.count("fill composite, all threads") && g_ms.count("copy pass, all threads"))
        bench::printAim("fill composite, all threads", g_ms["fill composite, all threads"] / 1e3, "copy pass",
                        g_ms["copy pass, all threads"] / 1e3, 2.0);
    if (g_ms.count("preview fine pass, cold"))
        bench::printAim("fill tolerance preview, fine pass over 24 MP", g_ms["preview fine pass, cold"] / 1e3, "budget",
                        1.0, 1.0);
    if (g_ms.count("preview fine pass, cold, photo"))
        bench::printAim("fill tolerance preview, fine pass over a 24 MP photo-like image",
                        g_ms["preview fine pass, cold, photo"] / 1e3, "budget", 1.0, 1.0);
    if (g_ms.count("preview coarse pass (step 8), cold"))
        bench::printAim("fill tolerance preview, coarse pass at fit zoom", g_ms["preview coarse pass (step 8), cold"] / 1e3,
                        "one 100 ms repaint tick", 0.1, 1.0);
    if (g_ms.count("preview composite at step 8"))
        bench::printAim("fill tolerance preview, repaint at fit zoom", g_ms["preview composite at step 8"] / 1e3,
                        "one frame", 0.016, 1.0);
    std::printf("\nRatios (time / peer time; the machine is shared and loaded, figures vary):\n");
    ratio("contiguous region vs OpenCV floodFill (aim <= 1)", "ours contiguous", "OpenCV floodFill");
    ratio("global region vs OpenCV inRange", "ours global", "OpenCV inRange");
    ratio("fill composite vs copy pass, one thread (aim <= 2)", "fill composite, one thread", "copy pass, one thread");
    ratio("fill composite vs copy pass, all threads (aim <= 2)", "fill composite, all threads", "copy pass, all threads");
    for (const char* k : {"preview coarse pass (step 8), warm", "preview coarse pass (step 8), cold",
                          "preview fine pass, warm", "preview fine pass, cold", "preview composite at step 8"})
        if (g_ms.count(k)) std::printf("%-58s %8.2f ms   best run %8.2f ms\n", k, g_ms[k], g_best[k]);
    std::printf("(aims: fine pass <= 1000 ms, coarse pass within one 100 ms repaint tick, composite < 16 ms)\n");
    return 0;
}
