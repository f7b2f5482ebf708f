// The reduced copies of a camera-raw layer: four levels of a 36-megapixel 48-bit image (7360 x 4912,
// three unsigned 16-bit samples a pixel), each level the 2 x 2 area mean of the one above, on one
// thread and on all. The peer is libvips's vips_shrink by 2 x 2 on the same 16-bit pixels (a box
// mean in integers, the same algorithm class and precision), each level evaluated from the level
// above it held in memory, as ours are, at the same thread count. Memory: reused on both sides (our
// four levels are bitmaps allocated and touched before the timing, libvips writes into four buffers
// touched once). The sides are even at every level, so both give the same sizes.

// Before Qt: glib uses "signals" as a member name.
#include "PeerSupport.h"
#include "imaging/pyramid/RawHalving.h"

#include <FreeImage.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kW = 7360, kH = 4912;
constexpr int kLevels = RawReducedCopies::Levels;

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

void BM_Ours(benchmark::State& state)
{
    const bool all = state.range(0) != 0;
    bench::SameThreads same(all ? 0 : 1);
    FIBITMAP* src = sourceImage();
    std::array<FIBITMAP*, kLevels> levels{};
    int w = kW, h = kH;
    for (FIBITMAP*& l : levels) {
        w /= 2, h /= 2;
        l = FreeImage_AllocateT(FIT_RGB16, w, h); // cleared: its pages are in
    }
    bench::WallClock clock;
    for (auto _ : state) {
        clock.start();
        FIBITMAP* above = src;
        for (FIBITMAP* l : levels) {
            halveRgb16(above, l, all ? 0 : 1);
            above = l;
        }
        clock.stop();
        benchmark::DoNotOptimize(levels[kLevels - 1]);
    }
    clock.record(state, key("morvanta", all));
    state.counters["threads"] = same.count();
    for (FIBITMAP* l : levels)
        FreeImage_Unload(l);
}

#if MORVANTA_HAVE_VIPS
void BM_VipsShrink(benchmark::State& state)
{
    const bool all = state.range(0) != 0;
    bench::SameThreads same(all ? 0 : 1);
    vips_cache_set_max(0);
    FIBITMAP* src = sourceImage();
    // The source's rows packed (FreeImage pads its rows to 4 bytes; these are whole already).
    const std::size_t pitch = std::size_t(kW) * 6;
    bench::TouchedBuffer packed(pitch * kH);
    for (int y = 0; y < kH; ++y)
        std::memcpy(static_cast<char*>(packed.data()) + pitch * std::size_t(y), FreeImage_GetScanLine(src, y),
                    pitch);
    std::array<bench::TouchedBuffer, kLevels> targets;
    bench::WallClock clock;
    bool ok = true;
    for (auto _ : state) {
        clock.start();
        const void* above = packed.data();
        int w = kW, h = kH;
        for (int level = 0; level < kLevels && ok; ++level) {
            VipsImage* in =
                vips_image_new_from_memory(above, std::size_t(w) * h * 6, w, h, 3, VIPS_FORMAT_USHORT);
            VipsImage* out = nullptr;
            ok = in && vips_shrink(in, &out, 2.0, 2.0, nullptr) == 0 &&
                 bench::vipsWriteInto(out, targets[size_t(level)]) == 0;
            if (out) g_object_unref(out);
            if (in) g_object_unref(in);
            above = targets[size_t(level)].data();
            w /= 2, h /= 2;
        }
        clock.stop();
        if (!ok) {
            state.SkipWithError("vips failed");
            break;
        }
    }
    clock.record(state, key("vips_shrink", all));
    state.counters["threads"] = same.count();
}
#endif

} // namespace

BENCHMARK(BM_Ours)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);
#if MORVANTA_HAVE_VIPS
BENCHMARK(BM_VipsShrink)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);
#endif

int main(int argc, char** argv)
{
#if MORVANTA_HAVE_VIPS
    if (VIPS_INIT(argv[0])) return 1;
#endif
    if (!bench::runBenchmarks(argc, argv)) return 1;
#if MORVANTA_HAVE_VIPS
    bench::printRatioHeading("Camera-raw reduced copies, 36 MP 48-bit, four levels");
    for (bool all : {false, true})
        bench::printAim(std::string("Raw reduced copies 36 MP 48-bit, ") + (all ? "all threads" : "1 thread"),
                        bench::timing(key("morvanta", all)), "vips_shrink 2x2 ushort",
                        bench::timing(key("vips_shrink", all)), 1.0);
    vips_shutdown();
#else
    bench::printAimUnmeasured("Raw reduced copies 36 MP 48-bit", "libvips not built", 1.0);
#endif
    return 0;
}
