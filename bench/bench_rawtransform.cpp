// Whole-image work on a camera-raw layer's 48-bit image (8000 x 5333, three unsigned 16-bit samples a
// pixel): a clockwise quarter turn, a left-right mirror and a resize to half each side, on one thread
// and on all, each into a new image.
//
// The peers, like for like, on the same 16-bit pixels packed in memory (copied once before the timing),
// the operation cache off, on the same thread count as our pool (vips_concurrency_set), each run to
// completion into newly allocated memory (vips_image_write_to_memory, freed after): fresh memory on
// both sides, since ours allocates its result (FreeImage_AllocateT, which clears it on the calling
// thread: that pass is in our timing, and is also timed alone below).
// - vips_rot with VIPS_ANGLE_D90 against turnedRgb16(RotateCW90).
// - vips_flip with VIPS_DIRECTION_HORIZONTAL against turnedRgb16(FlipHorizontal).
// - vips_resize by 0.5 with VIPS_KERNEL_MITCHELL (at this scale libvips's resize is its vips_reduce by
//   2 x 2 with that kernel: the same cubic, B = C = 1/3, spread over the output's spacing, separable)
//   against resampledRgb16 to 4000 x 2666 (libvips may round the odd height's half up, a row
//   more: accepted). It runs two ways and the aim is taken against the faster: on the 16-bit
//   samples (libvips's fixed-point path, each pass rounded to 16 bits) and in float (cast to float,
//   resized, rounded to nearest and cast back: our precision, one pipeline).
// For information: our mirror in place (no allocation), our copy beside FreeImage_Clone (what the
// layer's copy was), FreeImage_AllocateT of the whole image alone (the clearing pass) and one plain
// copy of the image into touched memory (the memory ceiling).
// Each operation's sides are timed together: one untimed round of each first, then rounds of them
// interleaved, each round started by the next side in turn; medians.
//
// Run as scripts/run-benchmarks.sh does (GLIBC_TUNABLES=glibc.malloc.hugetlb=1), the C library's
// large allocations, FreeImage's and libvips's alike, are advised for transparent huge pages.

// Before Qt: glib uses "signals" as a member name.
#include "PeerSupport.h"
#include "imaging/ImageSurface.h"
#include "imaging/pyramid/RawTransform.h"

#include <FreeImage.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kW = 8000, kH = 5333;
constexpr int kRounds = 7;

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

std::string key(const std::string& who, bool all)
{
    return who + (all ? " all" : " 1");
}

// Our result made, checked for its size and freed.
bool madeAndFreed(FIBITMAP* made, int w, int h)
{
    if (!made) return false;
    const bool ok = int(FreeImage_GetWidth(made)) == w && int(FreeImage_GetHeight(made)) == h;
    benchmark::DoNotOptimize(FreeImage_GetBits(made));
    FreeImage_Unload(made);
    return ok;
}

void BM_RawTransform(benchmark::State& state)
{
    const bool all = state.range(0) != 0;
    bench::SameThreads same(all ? 0 : 1);
    const int threads = all ? 0 : 1;
    FIBITMAP* src = sourceImage();

    std::vector<std::pair<std::string, std::function<bool()>>> sides;
    sides.emplace_back("ours turn",
                       [&] { return madeAndFreed(turnedRgb16(src, RotateCW90, threads), kH, kW); });
    sides.emplace_back("ours flip",
                       [&] { return madeAndFreed(turnedRgb16(src, FlipHorizontal, threads), kW, kH); });
    sides.emplace_back("ours resize", [&] {
        return madeAndFreed(resampledRgb16(src, kW / 2, kH / 2, threads), kW / 2, kH / 2);
    });
    sides.emplace_back("ours flip in place", [&] { return flipRgb16InPlace(src, FlipHorizontal, threads); });
    sides.emplace_back("ours copy", [&] { return madeAndFreed(copyRgb16(src, threads), kW, kH); });
    sides.emplace_back("FreeImage_Clone", [&] { return madeAndFreed(FreeImage_Clone(src), kW, kH); });
    sides.emplace_back("FreeImage_AllocateT",
                       [&] { return madeAndFreed(FreeImage_AllocateT(FIT_RGB16, kW, kH), kW, kH); });

#if MORVANTA_HAVE_VIPS
    vips_cache_set_max(0);
    const std::size_t pitch = std::size_t(kW) * 6;
    bench::TouchedBuffer packed(pitch * kH);
    for (int y = 0; y < kH; ++y)
        std::memcpy(static_cast<char*>(packed.data()) + pitch * std::size_t(y), FreeImage_GetScanLine(src, y),
                    pitch);
    // A pipeline on the packed source, evaluated into fresh memory.
    const auto viaVips = [&](const std::function<bool(VipsImage*, std::vector<VipsImage*>&)>& build, int w,
                             int h) {
        return [&, build, w, h] {
            VipsImage* in =
                vips_image_new_from_memory(packed.data(), pitch * kH, kW, kH, 3, VIPS_FORMAT_USHORT);
            std::vector<VipsImage*> made;
            bool ok = in && build(in, made) && !made.empty() && made.back()->Xsize == w &&
                      std::abs(made.back()->Ysize - h) <= 1 && bench::vipsWriteFresh(made.back()) == 0;
            for (VipsImage* m : made)
                if (m) g_object_unref(m);
            if (in) g_object_unref(in);
            return ok;
        };
    };
    // One operation's image kept for unreferencing (read after the call that made it).
    const auto step = [](std::vector<VipsImage*>& made, int rc, VipsImage* const* out) {
        made.push_back(*out);
        return rc == 0 && *out;
    };
    sides.emplace_back("vips_rot", viaVips(
                                       [&](VipsImage* in, std::vector<VipsImage*>& made) {
                                           VipsImage* out = nullptr;
                                           const int rc = vips_rot(in, &out, VIPS_ANGLE_D90, nullptr);
                                           return step(made, rc, &out);
                                       },
                                       kH, kW));
    sides.emplace_back("vips_flip", viaVips(
                                        [&](VipsImage* in, std::vector<VipsImage*>& made) {
                                            VipsImage* out = nullptr;
                                            const int rc =
                                                vips_flip(in, &out, VIPS_DIRECTION_HORIZONTAL, nullptr);
                                            return step(made, rc, &out);
                                        },
                                        kW, kH));
    sides.emplace_back("vips_resize_ushort", viaVips(
                                                 [&](VipsImage* in, std::vector<VipsImage*>& made) {
                                                     VipsImage* out = nullptr;
                                                     const int rc =
                                                         vips_resize(in, &out, 0.5, "kernel",
                                                                     VIPS_KERNEL_MITCHELL, nullptr);
                                                     return step(made, rc, &out);
                                                 },
                                                 kW / 2, kH / 2));
    sides.emplace_back(
        "vips_resize_float",
        viaVips(
            [&](VipsImage* in, std::vector<VipsImage*>& made) {
                VipsImage* f = nullptr;
                VipsImage* r = nullptr;
                VipsImage* rounded = nullptr;
                VipsImage* out = nullptr;
                return step(made, vips_cast(in, &f, VIPS_FORMAT_FLOAT, nullptr), &f) &&
                       step(made, vips_resize(f, &r, 0.5, "kernel", VIPS_KERNEL_MITCHELL, nullptr), &r) &&
                       step(made, vips_round(r, &rounded, VIPS_OPERATION_ROUND_RINT, nullptr), &rounded) &&
                       step(made, vips_cast(rounded, &out, VIPS_FORMAT_USHORT, nullptr), &out);
            },
            kW / 2, kH / 2));
#endif

    // Each operation's sides are timed together, rounds interleaved, the first side of a round turning
    // with the round: whatever one side leaves behind (memory given back, the next allocation's first
    // touches) falls on each of the others in turn.
    const auto groupOf = [](const std::string& name) {
        if (name == "ours turn" || name == "vips_rot") return 0;
        if (name == "ours flip" || name == "vips_flip") return 1;
        if (name == "ours resize" || name.rfind("vips_resize", 0) == 0) return 2;
        return 3; // information
    };
    std::vector<std::vector<std::size_t>> groups(4);
    for (std::size_t i = 0; i < sides.size(); ++i)
        groups[std::size_t(groupOf(sides[i].first))].push_back(i);
    std::vector<std::vector<double>> times(sides.size());
    bool ok = true;
    std::string failed;
    const auto run = [&](std::size_t i) {
        const auto t0 = bench::Clock::now();
        const bool done = sides[i].second();
        const double s = bench::secondsSince(t0);
        if (!done && failed.empty()) failed = sides[i].first;
        ok = ok && done;
        return s;
    };
    for (auto _ : state) {
        for (const auto& group : groups) {
            for (std::size_t i : group) // untimed: first use
                run(i);
            for (int r = 0; r < kRounds && ok; ++r)
                for (std::size_t k = 0; k < group.size(); ++k) {
                    const std::size_t i = group[(k + std::size_t(r)) % group.size()];
                    times[i].push_back(run(i));
                }
        }
    }
    if (!ok)
        state.SkipWithError(("failed: " + failed).c_str());
    else
        for (std::size_t i = 0; i < sides.size(); ++i)
            bench::timings()[key(sides[i].first, all)] = bench::median(times[i]);
    state.counters["threads"] = same.count();
}

} // namespace

BENCHMARK(BM_RawTransform)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
#if MORVANTA_HAVE_VIPS
    if (VIPS_INIT(argv[0])) return 1;
#endif
    if (!bench::runBenchmarks(argc, argv)) return 1;
    bench::printRatioHeading(
        "Camera-raw turn, mirror and resize, 8000 x 5333 48-bit, into new images (medians "
        "of " +
        std::to_string(kRounds) + " interleaved rounds)");
    std::printf("Memory ceiling: one copy of the image's %.0f MB into touched memory, one thread: %s\n",
                double(kW) * kH * 6 / 1e6,
                bench::timeText(bench::copyPassSeconds(std::size_t(kW) * kH * 6)).c_str());
    for (bool all : {false, true}) {
        const std::string threads = all ? "all threads" : "1 thread";
        const auto aim = [&](const std::string& what, const std::string& ours,
                             const std::vector<std::pair<std::string, std::string>>& peers) {
            const double mine = bench::timing(key(ours, all));
            const std::string operation = what + ", " + threads;
            double best = 0;
            std::string bestLabel;
            for (const auto& [name, label] : peers) {
                const double t = bench::timing(key(name, all));
                if (t <= 0) continue;
                bench::printRatio(operation + " / " + label, mine, t);
                if (best == 0 || t < best) best = t, bestLabel = label;
            }
            if (mine > 0 && best > 0)
                bench::printAim(operation, mine, bestLabel, best, 1.0);
            else
                bench::printAimUnmeasured(operation, mine > 0 ? "libvips not built" : "a case failed", 1.0);
        };
        aim("Raw quarter turn 8000 x 5333 48-bit", "ours turn", {{"vips_rot", "vips_rot D90"}});
        aim("Raw mirror 8000 x 5333 48-bit", "ours flip", {{"vips_flip", "vips_flip horizontal"}});
        aim("Raw resize to half 8000 x 5333 48-bit", "ours resize",
            {{"vips_resize_ushort", "vips_resize 0.5 Mitchell on ushort"},
             {"vips_resize_float", "vips_resize 0.5 Mitchell in float, rounded to ushort"}});
        const std::string info = " (information), " + threads;
        bench::printRatio("Raw mirror in place / vips_flip horizontal into new memory" + info,
                          bench::timing(key("ours flip in place", all)),
                          bench::timing(key("vips_flip", all)));
        bench::printRatio("Raw copy / FreeImage_Clone" + info, bench::timing(key("ours copy", all)),
                          bench::timing(key("FreeImage_Clone", all)));
        std::printf("FreeImage_AllocateT 8000 x 5333 48-bit alone (the clearing pass, one thread): %s\n",
                    bench::timeText(bench::timing(key("FreeImage_AllocateT", all))).c_str());
        for (const char* ours : {"ours turn", "ours flip", "ours resize", "ours flip in place", "ours copy"})
            std::printf("  %s, %s: %s\n", ours, threads.c_str(),
                        bench::timeText(bench::timing(key(ours, all))).c_str());
    }
#if MORVANTA_HAVE_VIPS
    vips_shutdown();
#endif
    return 0;
}
