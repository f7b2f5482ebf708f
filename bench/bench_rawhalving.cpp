// The reduced copies of a camera-raw layer: four levels of a 36-megapixel 48-bit image (7360 x 4912,
// three unsigned 16-bit samples a pixel), each level reduced 2:1 from the one above by a separable
// Mitchell and Netravali cubic (B = C = 1/3) spread over the output's spacing, on one thread and on all.
//
// The peer, like for like: libvips's vips_reduce by 2 x 2 with VIPS_KERNEL_MITCHELL (the same cubic,
// B = C = 1/3, spread over the output's spacing, separable) on the same 16-bit pixels, from a packed
// copy of the source made once before the timing, four levels each made from the level above it and
// evaluated into 16-bit levels in memory, the operation cache off, on the same thread count as our
// pool (vips_concurrency_set: 1 on the one-thread row, our pool's count on the all-threads row).
// It runs two ways, both timed, and the aim is taken against the faster:
// - on the 16-bit samples: libvips's own 16-bit path, fixed-point weights, each pass rounded to 16
//   bits. On a ramp each level comes out about 0.1 % low against the exact filter (a few tens of
//   units on bright samples, some hundreds after four levels).
// - in float: the samples cast to float, reduced, rounded to nearest and cast back (libvips's cast
//   truncates), one pipeline: our precision. Away from the edges it differs from ours by at most one.
// Near the edges both differ from ours by more: libvips extends the image by copying its edge pixels,
// ours scales the weights inside the image to sum to 1. The largest sample difference is printed
// over the whole of the four levels and away from their edges.
// For information only, not for the aim: OpenCV's cv::resize by one half with INTER_AREA on CV_16UC3,
// a 2 x 2 box mean, a different and cheaper filter.
// Memory: reused on every side (our levels are bitmaps allocated and cleared before the timing, the
// peers write into buffers touched once). One untimed round of each side first (first-use set-up,
// the peers' buffers grown), then rounds of the sides interleaved; medians.

// Before Qt: glib uses "signals" as a member name.
#include "PeerSupport.h"
#include "imaging/pyramid/RawHalving.h"

#include <FreeImage.h>

#if MORVANTA_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kW = 7360, kH = 4912;
constexpr int kLevels = RawReducedCopies::Levels;
constexpr int kRounds = 9;

// A photo-like 48-bit image: smooth light with fine grain.
FIBITMAP* sourceImage()
{
    static FIBITMAP* s = [] {
        FIBITMAP* bmp = FreeImage_AllocateT(FIT_RGB16, kW, kH);
        quint32 seed = 2024;
        for (int y = 0; y < kH; ++y) {
            auto* row = reinterpret_cast<uint16_t*>(FreeImage_GetScanLine(bmp, y));
            for (int x = 0; x < kW; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int grain = int(seed >> 24) - 128;
                row[3 * x] = uint16_t(std::clamp(x * 60000 / kW + grain * 8, 0, 65535));
                row[3 * x + 1] = uint16_t(std::clamp(y * 50000 / kH + grain * 8, 0, 65535));
                row[3 * x + 2] = uint16_t(std::clamp(30000 + grain * 16, 0, 65535));
            }
        }
        return bmp;
    }();
    return s;
}

std::string key(const char* who, bool all)
{
    return std::string(who) + (all ? " all" : " 1");
}

double seconds(const std::function<bool()>& round, bool& ok)
{
    const auto t0 = bench::Clock::now();
    ok = round() && ok;
    return bench::secondsSince(t0);
}

// How a peer's level differs from ours: the largest sample difference over the whole level, and over
// the pixels at least kMargin from every edge.
struct Difference
{
    int whole = 0;
    int inside = 0;
};
constexpr int kMargin = 8;

// A level's samples (w x h pixels, rows of `pitch` bytes) against our level's.
Difference difference(FIBITMAP* ours, const void* theirs, std::size_t pitch)
{
    const int w = int(FreeImage_GetWidth(ours)), h = int(FreeImage_GetHeight(ours));
    Difference d;
    for (int y = 0; y < h; ++y) {
        const auto* a = reinterpret_cast<const uint16_t*>(FreeImage_GetScanLine(ours, y));
        const auto* b =
            reinterpret_cast<const uint16_t*>(static_cast<const char*>(theirs) + pitch * std::size_t(y));
        const bool insideRow = y >= kMargin && y < h - kMargin;
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const int e = std::abs(int(a[3 * x + c]) - int(b[3 * x + c]));
                d.whole = std::max(d.whole, e);
                if (insideRow && x >= kMargin && x < w - kMargin) d.inside = std::max(d.inside, e);
            }
    }
    return d;
}

Difference largest(Difference a, Difference b)
{
    return {std::max(a.whole, b.whole), std::max(a.inside, b.inside)};
}

void BM_RawHalving(benchmark::State& state)
{
    const bool all = state.range(0) != 0;
    bench::SameThreads same(all ? 0 : 1);
    FIBITMAP* src = sourceImage();

    std::array<FIBITMAP*, kLevels> levels{};
    {
        int w = kW, h = kH;
        for (FIBITMAP*& l : levels) {
            w /= 2, h /= 2;
            l = FreeImage_AllocateT(FIT_RGB16, w, h); // cleared: its pages are in
        }
    }
    const auto ours = [&] {
        FIBITMAP* above = src;
        bool ok = true;
        for (FIBITMAP* l : levels) {
            ok = halveRgb16(above, l, all ? 0 : 1) && ok;
            above = l;
        }
        benchmark::DoNotOptimize(levels[kLevels - 1]);
        return ok;
    };
    std::vector<std::pair<std::string, std::function<bool()>>> sides{{key("morvanta", all), ours}};
    std::vector<std::pair<std::string, std::function<Difference()>>> checks;

#if MORVANTA_HAVE_VIPS
    vips_cache_set_max(0);
    // The source's rows packed (FreeImage pads its rows to 4 bytes; these are whole already).
    const std::size_t pitch = std::size_t(kW) * 6;
    bench::TouchedBuffer packed(pitch * kH);
    for (int y = 0; y < kH; ++y)
        std::memcpy(static_cast<char*>(packed.data()) + pitch * std::size_t(y), FreeImage_GetScanLine(src, y),
                    pitch);
    std::array<std::array<bench::TouchedBuffer, kLevels>, 2> vipsTargets;
    // Two ways through libvips, both timed; the aim is taken against the faster. Native: vips_reduce
    // on the 16-bit samples. Float: the samples cast to float, reduced, rounded to nearest and cast
    // back, one pipeline evaluated into the 16-bit level.
    for (const bool inFloat : {false, true}) {
        std::array<bench::TouchedBuffer, kLevels>* const targets = &vipsTargets[inFloat ? 1 : 0];
        const auto vips = [&, inFloat, targets] {
            const void* above = packed.data();
            int w = kW, h = kH;
            for (int level = 0; level < kLevels; ++level) {
                VipsImage* in =
                    vips_image_new_from_memory(above, std::size_t(w) * h * 6, w, h, 3, VIPS_FORMAT_USHORT);
                // Every image made on the way, unreferenced at the end.
                std::array<VipsImage*, 4> made{};
                VipsImage* out = nullptr;
                bool ok = in != nullptr;
                if (ok && !inFloat) {
                    ok = vips_reduce(in, &made[0], 2.0, 2.0, "kernel", VIPS_KERNEL_MITCHELL, nullptr) == 0;
                    out = made[0];
                } else if (ok) {
                    ok = vips_cast(in, &made[0], VIPS_FORMAT_FLOAT, nullptr) == 0 &&
                         vips_reduce(made[0], &made[1], 2.0, 2.0, "kernel", VIPS_KERNEL_MITCHELL, nullptr) ==
                             0 &&
                         vips_round(made[1], &made[2], VIPS_OPERATION_ROUND_RINT, nullptr) == 0 &&
                         vips_cast(made[2], &made[3], VIPS_FORMAT_USHORT, nullptr) == 0;
                    out = made[3];
                }
                ok = ok && out && out->Xsize == w / 2 && out->Ysize == h / 2 &&
                     bench::vipsWriteInto(out, (*targets)[size_t(level)]) == 0;
                for (VipsImage* m : made)
                    if (m) g_object_unref(m);
                if (in) g_object_unref(in);
                if (!ok) return false;
                above = (*targets)[size_t(level)].data();
                w /= 2, h /= 2;
            }
            return true;
        };
        sides.emplace_back(key(inFloat ? "vips_reduce_float" : "vips_reduce_ushort", all), vips);
        checks.emplace_back(
            inFloat ? "vips_reduce Mitchell, in float" : "vips_reduce Mitchell, on 16-bit samples",
            [&, targets] {
                int w = kW;
                Difference d;
                for (int level = 0; level < kLevels; ++level) {
                    w /= 2;
                    d = largest(d, difference(levels[size_t(level)], (*targets)[size_t(level)].data(),
                                              std::size_t(w) * 6));
                }
                return d;
            });
    }
#endif

#if MORVANTA_HAVE_OPENCV
    std::array<bench::TouchedBuffer, kLevels> cvTargets;
    std::array<cv::Mat, kLevels> cvLevels;
    {
        int w = kW, h = kH;
        for (int level = 0; level < kLevels; ++level) {
            w /= 2, h /= 2;
            cvLevels[size_t(level)] = bench::touchedMat(cvTargets[size_t(level)], h, w, CV_16UC3);
        }
    }
    const cv::Mat cvSource(kH, kW, CV_16UC3, FreeImage_GetBits(src), FreeImage_GetPitch(src));
    const auto opencv = [&] {
        const cv::Mat* above = &cvSource;
        for (cv::Mat& l : cvLevels) {
            cv::resize(*above, l, l.size(), 0, 0, cv::INTER_AREA);
            above = &l;
        }
        return true;
    };
    sides.emplace_back(key("opencv_area", all), opencv);
#endif

    std::vector<std::vector<double>> times(sides.size());
    bool ok = true;
    for (auto _ : state) {
        for (auto& side : sides) // untimed: first use, the peers' buffers grown
            ok = side.second() && ok;
        for (int r = 0; r < kRounds && ok; ++r)
            for (std::size_t i = 0; i < sides.size(); ++i)
                times[i].push_back(seconds(sides[i].second, ok));
    }
    if (!ok) {
        state.SkipWithError("a side failed");
    } else {
        for (std::size_t i = 0; i < sides.size(); ++i)
            bench::timings()[sides[i].first] = bench::median(times[i]);
        if (!all)
            for (const auto& check : checks) {
                const Difference d = check.second();
                std::printf("%s: largest sample difference from ours over the four levels %d, %d at least %d "
                            "pixels from every edge\n",
                            check.first.c_str(), d.whole, d.inside, kMargin);
            }
    }
    state.counters["threads"] = same.count();
    for (FIBITMAP* l : levels)
        FreeImage_Unload(l);
}

} // namespace

BENCHMARK(BM_RawHalving)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
#if MORVANTA_HAVE_VIPS
    if (VIPS_INIT(argv[0])) return 1;
#endif
    if (!bench::runBenchmarks(argc, argv)) return 1;
    bench::printRatioHeading("Camera-raw reduced copies, 36 MP 48-bit, four levels (medians of " +
                             std::to_string(kRounds) + " interleaved rounds)");
    bool measured = false;
    for (bool all : {false, true}) {
        const std::string what =
            std::string("Raw reduced copies 36 MP 48-bit, ") + (all ? "all threads" : "1 thread");
        const double mine = bench::timing(key("morvanta", all));
        // The aim is taken against the faster way through libvips; both are printed as ratios.
        std::string peer;
        double best = 0;
        for (const auto& [name, label] :
             {std::pair{"vips_reduce_ushort", "vips_reduce 2x2 Mitchell on ushort"},
              std::pair{"vips_reduce_float", "vips_reduce 2x2 Mitchell in float, rounded to ushort"}}) {
            const double t = bench::timing(key(name, all));
            if (t <= 0) continue;
            bench::printRatio(what + " / " + label, mine, t);
            if (best == 0 || t < best) best = t, peer = label;
        }
        if (best > 0) {
            bench::printAim(what, mine, peer, best, 1.0);
            measured = true;
        }
        const double area = bench::timing(key("opencv_area", all));
        if (area > 0)
            bench::printRatio(what + " / cv::resize INTER_AREA 16UC3 (a 2x2 box filter, information only)",
                              mine, area);
    }
    if (!measured) bench::printAimUnmeasured("Raw reduced copies 36 MP 48-bit", "libvips not built", 1.0);
#if MORVANTA_HAVE_VIPS
    vips_shutdown();
#endif
    return 0;
}
