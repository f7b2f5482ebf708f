// The reduced copies of a camera-raw layer: four levels of a 36-megapixel 48-bit image (7360 x 4912,
// three unsigned 16-bit samples a pixel), each level the 2 x 2 area mean of the one above, on one
// thread and on all.
//
// Peers, like for like: the same input already in memory, four levels each made from the level above
// it, 16-bit output written into memory, the same thread count on every side (our pool, libvips's
// vips_concurrency_set, OpenCV's setNumThreads).
// - OpenCV's cv::resize by one half with INTER_AREA on CV_16UC3: its integer 2 x 2 path, the mean of
//   the four samples rounded to nearest, the same samples as ours bit for bit (the largest difference
//   is printed). It reads the same source bitmap as ours.
// - libvips's vips_shrink by 2 x 2 on the same pixels (a box mean in integers, done as a vertical then
//   a horizontal pass, each rounded), from a packed copy of the source made once before the timing,
//   each level evaluated into a memory image, with the operation cache off. libvips 8.14's vertical
//   shrink clears a whole-width line buffer for every line of every tile it makes, so its time grows
//   with the square of the width: it is shown, but the aim is taken against the faster peer.
// Memory: reused on every side (our levels are bitmaps allocated and cleared before the timing, the
// peers write into buffers touched once). One untimed round of each side first (first-use set-up,
// the peers' buffers grown), then rounds of the three sides interleaved; medians.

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

// The largest difference between a level's samples (w x h pixels, rows of `pitch` bytes) and our
// level's.
int largestDifference(FIBITMAP* ours, const void* theirs, std::size_t pitch)
{
    const int w = int(FreeImage_GetWidth(ours)), h = int(FreeImage_GetHeight(ours));
    int largest = 0;
    for (int y = 0; y < h; ++y) {
        const auto* a = reinterpret_cast<const uint16_t*>(FreeImage_GetScanLine(ours, y));
        const auto* b =
            reinterpret_cast<const uint16_t*>(static_cast<const char*>(theirs) + pitch * std::size_t(y));
        for (int i = 0; i < 3 * w; ++i)
            largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    }
    return largest;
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
    std::vector<std::pair<std::string, std::function<int()>>> checks;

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
    sides.emplace_back(key("opencv", all), opencv);
    checks.emplace_back("OpenCV resize INTER_AREA", [&] {
        int largest = 0;
        for (int level = 0; level < kLevels; ++level)
            largest = std::max(largest, largestDifference(levels[size_t(level)], cvLevels[size_t(level)].data,
                                                          cvLevels[size_t(level)].step));
        return largest;
    });
#endif

#if MORVANTA_HAVE_VIPS
    vips_cache_set_max(0);
    // The source's rows packed (FreeImage pads its rows to 4 bytes; these are whole already).
    const std::size_t pitch = std::size_t(kW) * 6;
    bench::TouchedBuffer packed(pitch * kH);
    for (int y = 0; y < kH; ++y)
        std::memcpy(static_cast<char*>(packed.data()) + pitch * std::size_t(y), FreeImage_GetScanLine(src, y),
                    pitch);
    std::array<bench::TouchedBuffer, kLevels> vipsTargets;
    const auto vips = [&] {
        const void* above = packed.data();
        int w = kW, h = kH;
        for (int level = 0; level < kLevels; ++level) {
            VipsImage* in =
                vips_image_new_from_memory(above, std::size_t(w) * h * 6, w, h, 3, VIPS_FORMAT_USHORT);
            VipsImage* out = nullptr;
            const bool ok = in && vips_shrink(in, &out, 2.0, 2.0, nullptr) == 0 &&
                            bench::vipsWriteInto(out, vipsTargets[size_t(level)]) == 0;
            if (out) g_object_unref(out);
            if (in) g_object_unref(in);
            if (!ok) return false;
            above = vipsTargets[size_t(level)].data();
            w /= 2, h /= 2;
        }
        return true;
    };
    sides.emplace_back(key("vips_shrink", all), vips);
    checks.emplace_back("vips_shrink", [&] {
        int w = kW, largest = 0;
        for (int level = 0; level < kLevels; ++level) {
            w /= 2;
            largest =
                std::max(largest, largestDifference(levels[size_t(level)], vipsTargets[size_t(level)].data(),
                                                    std::size_t(w) * 6));
        }
        return largest;
    });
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
            for (const auto& check : checks)
                std::printf("%s: largest sample difference from ours over the four levels %d\n",
                            check.first.c_str(), check.second());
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
        // The aim is taken against the faster peer; the other is printed as a ratio.
        std::string peer;
        double best = 0;
        for (const auto& [name, label] : {std::pair{"opencv", "cv::resize INTER_AREA 16UC3"},
                                          std::pair{"vips_shrink", "vips_shrink 2x2 ushort"}}) {
            const double t = bench::timing(key(name, all));
            if (t <= 0) continue;
            bench::printRatio(what + " / " + label, mine, t);
            if (best == 0 || t < best) best = t, peer = label;
        }
        if (best > 0) {
            bench::printAim(what, mine, peer, best, 1.0);
            measured = true;
        }
    }
    if (!measured) bench::printAimUnmeasured("Raw reduced copies 36 MP 48-bit", "no peer built", 1.0);
#if MORVANTA_HAVE_VIPS
    vips_shutdown();
#endif
    return 0;
}
