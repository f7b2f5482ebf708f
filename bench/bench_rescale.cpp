// Rescale of a 6000 x 4000 surface to 1500 x 1000 and to 12000 x 8000, on one thread and on all,
// beside a plain copy (the memory ceiling) and libvips's vips_resize in the same run. vips_resize
// runs two ways: on a memory image with its default reducing gap (a slow path of libvips 8.14) and
// with gap 0; the ratio is taken against the faster. (A third way, the same pixels opened from a
// libvips file, took minutes per resize on the shared virtual machine and is left out.)
//
// Memory, two rows: reused memory (ours takes the output buffer the round before gave back to the
// recycler, libvips writes into a buffer touched once and reused) and fresh memory (our recycler
// emptied and off, libvips into newly allocated memory). Threads are set equal on our pool and libvips.
// OpenCV's resize is no peer here: it has no Mitchell filter, and INTER_AREA / INTER_LINEAR are
// other filters (INTER_LINEAR does not low-pass when shrinking).

// Before Qt: glib uses "signals" as a member name.
#include "PeerSupport.h"
#include "imaging/WorkerPool.h"
#include "imaging/ImageSurface.h"
#include "imaging/Resample.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <sys/mman.h>

namespace {

// The fresh-memory rows: every large allocation of the C library a new mapping, for the whole run.
[[maybe_unused]] const bool g_freshAllocations = bench::mapLargeAllocationsAfresh();

constexpr int kSrcW = 6000, kSrcH = 4000;

const ImageSurface& sourceImage()
{
    static ImageSurface* s = [] {
        auto* img = new ImageSurface(kSrcW, kSrcH);
        quint32 seed = 12345;
        for (int y = 0; y < kSrcH; ++y)
            for (int x = 0; x < kSrcW; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const unsigned r = (x * 255 / kSrcW), g = (y * 255 / kSrcH), b = (seed >> 24);
                img->bits()[qsizetype(y) * kSrcW + x] = 0xff000000u | r << 16 | g << 8 | b;
            }
        return img;
    }();
    return *s;
}

void adviseHugePages(void* p, size_t bytes)
{
    constexpr uintptr_t huge = uintptr_t(2) << 20;
    if (bytes < 4 * huge) return;
    const uintptr_t b = (uintptr_t(p) + huge - 1) & ~(huge - 1), e = (uintptr_t(p) + bytes) & ~(huge - 1);
    if (e > b) madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
}

// Mean wall seconds per iteration, by benchmark name, for the closing ratios.
std::map<std::string, double>& timings()
{
    return bench::timings();
}

using WallClock = bench::WallClock;

void record(benchmark::State& state, const std::string& name, double seconds, qint64 outPixels)
{
    if (state.iterations()) timings()[name] = seconds / double(state.iterations());
    state.counters["out Mpx/s"] =
        benchmark::Counter(double(outPixels) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

std::string key(const char* who, int w, int h, bool allThreads, bool fresh = false)
{
    return std::string(who) + " " + std::to_string(w) + "x" + std::to_string(h) +
           (allThreads ? " all" : " 1") + (fresh ? " fresh" : "");
}

void BM_CopyCeiling(benchmark::State& state)
{
    const ImageSurface& src = sourceImage();
    std::unique_ptr<unsigned int[]> dst(new unsigned int[size_t(kSrcW) * kSrcH]);
    std::memset(dst.get(), 0, size_t(kSrcW) * kSrcH * 4); // fault the pages in before timing
    for (auto _ : state) {
        std::memcpy(dst.get(), src.constBits(), size_t(kSrcW) * kSrcH * 4);
        benchmark::DoNotOptimize(dst.get());
    }
    state.counters["Mpx/s"] = benchmark::Counter(double(kSrcW) * kSrcH * double(state.iterations()) / 1e6,
                                                 benchmark::Counter::kIsRate);
}

// One thread: the pieces run one after the other on the calling thread. All threads: the real
// ImageSurface::rescale on the global pool.
void BM_Rescale(benchmark::State& state)
{
    const int tw = int(state.range(0)), th = int(state.range(1));
    const bool all = state.range(2) != 0;
    const bool fresh = state.range(3) != 0;
    const ImageSurface& src = sourceImage();
    bench::SameThreads same(all ? 0 : 1);
    if (!fresh) { // the output's pages given back to the recycler before the timing
        unsigned int* out = ImageSurface::allocBuffer(tw, th);
        if (out) std::memset(out, 0, size_t(tw) * th * 4);
        ImageSurface::freeBuffer(out, tw, th);
    }
    std::unique_ptr<bench::FreshMemory> freshMemory(fresh ? new bench::FreshMemory : nullptr);
    WallClock clock;
    if (!all) {
        // As ImageSurface::rescale does, minus the pool: a fresh buffer (huge pages advised), the pieces.
        for (auto _ : state) {
            clock.start();
            unsigned int* out = ImageSurface::allocBuffer(tw, th);
            adviseHugePages(out, size_t(tw) * th * 4);
            for (const RescaleProcess& p : rescalePieces(&src, QRect(0, 0, tw, th), out))
                rescaleStrip(p);
            clock.stop();
            benchmark::DoNotOptimize(out);
            ImageSurface::freeBuffer(out, tw, th);
        }
    } else {
        for (auto _ : state) {
            state.PauseTiming();
            auto* s = new ImageSurface(kSrcW, kSrcH);
            s->copyFrom(&src);
            state.ResumeTiming();
            clock.start();
            s->rescale(QRect(0, 0, tw, th), 0);
            clock.stop();
            state.PauseTiming();
            delete s;
            state.ResumeTiming();
        }
    }
    record(state, key("morvanta", tw, th, all, fresh), clock.total, qint64(tw) * th);
    state.counters["threads"] = all ? QThread::idealThreadCount() : 1;
}

#if MORVANTA_HAVE_VIPS
// vips_resize of the same pixels as a 4-band 8-bit image (Mitchell when shrinking, cubic when
// enlarging), evaluated into a reused buffer or fresh memory (range(5)). "premul" adds the premultiply
// / unpremultiply that our alpha weighting does.
void BM_Vips(benchmark::State& state)
{
    const int tw = int(state.range(0)), th = int(state.range(1));
    const bool all = state.range(2) != 0;
    const bool premul = state.range(3) != 0;
    const int source = int(state.range(4)); // 0 the default reducing gap; 1 gap 0
    const bool fresh = state.range(5) != 0;
    bench::SameThreads same(all ? 0 : 1);
    vips_cache_set_max(0);
    const ImageSurface& src = sourceImage();
    const double scale = double(tw) / kSrcW;
    const VipsKernel kernel = scale < 1 ? VIPS_KERNEL_MITCHELL : VIPS_KERNEL_CUBIC;
    bench::TouchedBuffer target(size_t(tw) * th * 4);
    const auto memory = fresh ? bench::Memory::Fresh : bench::Memory::Reused;
    WallClock clock;
    for (auto _ : state) {
        clock.start();
        VipsImage* in = vips_image_new_from_memory(src.constBits(), size_t(kSrcW) * kSrcH * 4, kSrcW, kSrcH,
                                                   4, VIPS_FORMAT_UCHAR);
        const double gap = source == 1 ? 0.0 : 2.0; // 2 is vips_resize's default
        VipsImage* out = nullptr;
        int rc;
        if (premul) {
            VipsImage *p = nullptr, *r = nullptr, *u = nullptr;
            rc = vips_premultiply(in, &p, nullptr) ||
                 vips_resize(p, &r, scale, "kernel", kernel, "gap", gap, nullptr) ||
                 vips_unpremultiply(r, &u, nullptr) || vips_cast_uchar(u, &out, nullptr);
            if (p) g_object_unref(p);
            if (r) g_object_unref(r);
            if (u) g_object_unref(u);
        } else {
            rc = vips_resize(in, &out, scale, "kernel", kernel, "gap", gap, nullptr);
        }
        const bool ok = rc == 0 && bench::vipsWrite(out, memory, target) == 0;
        clock.stop();
        if (!ok) state.SkipWithError("vips failed");
        if (out) g_object_unref(out);
        g_object_unref(in);
        if (!ok) break;
    }
    static const char* const kNames[2][2] = {{"vips", "vips gap0"}, {"vips premul", "vips premul gap0"}};
    record(state, key(kNames[premul][source], tw, th, all, fresh), clock.total, qint64(tw) * th);
    state.counters["threads"] = all ? QThread::idealThreadCount() : 1;
}
#endif

// The fresh-memory rows, at all threads: ours, and libvips premultiplied (the aim's peer) both ways.
void sizes(benchmark::internal::Benchmark* b, bool vips)
{
    for (int fresh : {0, 1})
        for (int all : {0, 1})
            for (auto [w, h] : {std::pair{1500, 1000}, std::pair{12000, 8000}}) {
                if (fresh && !all) continue;
                if (vips)
                    for (int premul : {0, 1})
                        for (int source : {0, 1}) {
                            if (fresh && !premul) continue;
                            b->Args({w, h, all, premul, source, fresh});
                        }
                else
                    b->Args({w, h, all, fresh});
            }
    b->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
}

} // namespace

BENCHMARK(BM_CopyCeiling)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Rescale)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, false); });
#if MORVANTA_HAVE_VIPS
BENCHMARK(BM_Vips)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, true); });
#endif

int main(int argc, char** argv)
{
#if MORVANTA_HAVE_VIPS
    if (VIPS_INIT(argv[0])) return 1;
#endif
    if (!bench::runBenchmarks(argc, argv)) return 1;
#if MORVANTA_HAVE_VIPS
    // Ours over libvips's time at equal threads and memory: at most 1 means we are as fast.
    for (int fresh : {0, 1})
    for (int all : {0, 1})
        for (auto [w, h] : {std::pair{1500, 1000}, std::pair{12000, 8000}}) {
            const auto& t = timings();
            const auto ours = t.find(key("morvanta", w, h, all, fresh));
            for (const char* who : {"vips", "vips premul"}) {
                // The peer at its best: the faster of its two ways.
                const std::string base = who;
                std::string best;
                double bestTime = 0;
                for (const std::string& way : {base, base + " gap0"}) {
                    const auto it = t.find(key(way.c_str(), w, h, all, fresh));
                    if (it != t.end() && (best.empty() || it->second < bestTime)) {
                        best = way;
                        bestTime = it->second;
                    }
                }
                if (ours == t.end() || best.empty()) continue;
                std::printf("ratio morvanta / %-18s %5dx%-5d %s threads, %s: %.2f  (%.1f ms vs %.1f ms)\n",
                            best.c_str(), w, h, all ? "all" : "1", fresh ? "fresh memory" : "reused memory",
                            ours->second / bestTime, ours->second * 1e3, bestTime * 1e3);
                // The aim, like for like: no slower than libvips resampling premultiplied pixels.
                if (std::string(who) == "vips premul")
                    bench::printAim("Resize Image 6000 x 4000 to " + std::to_string(w) + " x " + std::to_string(h) +
                                        (all ? ", all threads" : ", 1 thread") +
                                        (fresh ? ", fresh memory" : ", reused memory"),
                                    ours->second, "vips_resize premultiplied", bestTime, 1.0);
            }
        }
    std::printf("(at most 1 means we are as fast as the peer; the machine is shared and loaded)\n");
    vips_shutdown();
#endif
    return 0;
}
