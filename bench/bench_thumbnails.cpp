// Recent-file thumbnails of 24-megapixel images (6000 x 4000 JPEG, PNG and TIFF): eight thumbnails per
// iteration, made the way the welcome screen makes them (decoded in the decoder process, scaled to
// width 200 by the nearest pixel), beside libvips's vips_thumbnail of the same files (to fit 200 x 200,
// its own shrink-on-load and filtered reduction) in the same run, on one thread and on every core
// (eight files side by side), with a copy of the eight images' pixels as the memory ceiling. The
// ratios (our time / libvips's time) are printed at the end.

#if MORVANTA_HAVE_VIPS
// Before Qt: glib uses "signals" as a member name.
#include <vips/vips.h>
#endif

#include "app/recent/RecentThumbnails.h"
#include "imaging/ImageFile.h"
#include "imaging/decoder/DecoderProcess.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <tuple>
#include <vector>

namespace {

constexpr int kWidth = 6000, kHeight = 4000, kFiles = 8;
constexpr double kPixels = double(kWidth) * kHeight * kFiles;
const char* const kFormats[] = {"jpg", "png", "tif"};

const std::vector<unsigned int>& testPixels()
{
    static const std::vector<unsigned int> pixels = [] {
        std::vector<unsigned int> p(size_t(kWidth) * kHeight);
        QRandomGenerator rng(7);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const double fx = double(x) / kWidth, fy = double(y) / kHeight;
                const int noise = int(rng.bounded(9)) - 4;
                const int r = std::clamp(int(255 * fx) + noise, 0, 255);
                const int g = std::clamp(int(128 + 100 * std::sin(fx * 9 + fy * 5)) + noise, 0, 255);
                const int b = std::clamp(int(255 * fy * (1 - fx)) + noise, 0, 255);
                p[size_t(y) * kWidth + x] = 0xFF000000u | (unsigned(r) << 16) | (unsigned(g) << 8) | unsigned(b);
            }
        return p;
    }();
    return pixels;
}

QTemporaryDir& tempDir()
{
    static QTemporaryDir dir;
    return dir;
}

// The eight files of a format (copies of one encoded image), written once.
const std::vector<QString>& files(int format)
{
    static std::map<int, std::vector<QString>> made;
    auto it = made.find(format);
    if (it != made.end()) return it->second;
    const QString suffix = QString::fromLatin1(kFormats[format]);
    const QString first = tempDir().filePath(QStringLiteral("image0.") + suffix);
    SaveSettings s;
    s.format = format == 0 ? SaveSettings::Jpg : format == 1 ? SaveSettings::Png : SaveSettings::Tiff;
    s.quality = 80;
    s.storeAlpha = false;
    exportImage(first, testPixels().data(), kWidth, kHeight, 72, s, nullptr);
    std::vector<QString> list{first};
    for (int i = 1; i < kFiles; ++i) {
        const QString copy = tempDir().filePath(QStringLiteral("image%1.").arg(i) + suffix);
        QFile::copy(first, copy);
        list.push_back(copy);
    }
    return made.emplace(format, list).first->second;
}

// Seconds per iteration by (library, format, threads) for the ratios; library 0 ours, 1 libvips.
std::map<std::tuple<int, int, int>, double>& timings()
{
    static std::map<std::tuple<int, int, int>, double> t;
    return t;
}

int allThreads()
{
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

// Runs job(i) for the eight files: in order on one thread, or on `threads` threads side by side.
template <typename Job> void forEachFile(int threads, const Job& job)
{
    if (threads <= 1) {
        for (int i = 0; i < kFiles; ++i)
            job(i);
        return;
    }
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < std::min(threads, kFiles); ++t)
        pool.emplace_back([&] {
            for (int i = next++; i < kFiles; i = next++)
                job(i);
        });
    for (auto& t : pool)
        t.join();
}

void setCounters(benchmark::State& state)
{
    state.counters["Mpx/s"] = benchmark::Counter(kPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Morvanta(benchmark::State& state)
{
    const int format = int(state.range(0));
    const int threads = state.range(1) ? allThreads() : 1;
    const auto& list = files(format);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::atomic<int> made{0};
        forEachFile(threads, [&](int i) {
            const QImage thumb = makeRecentThumbnail(list[size_t(i)]);
            if (thumb.width() == 200) ++made;
            benchmark::DoNotOptimize(thumb.constBits());
        });
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (made != kFiles) state.SkipWithError("a thumbnail was not made");
    }
    timings()[{0, format, threads}] = total / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    setCounters(state);
}

#if MORVANTA_HAVE_VIPS
void BM_Vips(benchmark::State& state)
{
    const int format = int(state.range(0));
    const int threads = state.range(1) ? allThreads() : 1;
    const auto& list = files(format);
    // One thread per file; libvips's own worker count is one, so the threads are the files' threads.
    vips_concurrency_set(1);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::atomic<int> made{0};
        forEachFile(threads, [&](int i) {
            const QByteArray name = list[size_t(i)].toLocal8Bit();
            VipsImage* out = nullptr;
            if (vips_thumbnail(name.constData(), &out, 200, "height", 200, nullptr) == 0) {
                size_t size = 0;
                void* mem = vips_image_write_to_memory(out, &size);
                if (mem && vips_image_get_width(out) == 200) ++made;
                g_free(mem);
                g_object_unref(out);
            }
        });
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (made != kFiles) state.SkipWithError("a thumbnail was not made");
    }
    timings()[{1, format, threads}] = total / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    setCounters(state);
}
#endif

// The memory ceiling: copying the eight decoded images once.
void BM_Copy(benchmark::State& state)
{
    const auto& src = testPixels();
    std::vector<unsigned int> dst(src.size());
    for (auto _ : state) {
        for (int i = 0; i < kFiles; ++i)
            std::memcpy(dst.data(), src.data(), src.size() * 4);
        benchmark::DoNotOptimize(dst.data());
    }
    setCounters(state);
}

void args(benchmark::internal::Benchmark* b)
{
    for (int format = 0; format < 3; ++format)
        for (int all = 0; all < 2; ++all)
            b->Args({format, all});
    b->ArgNames({"format", "all"})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Morvanta)->Apply(args);
#if MORVANTA_HAVE_VIPS
BENCHMARK(BM_Vips)->Apply(args);
#endif

} // namespace

int main(int argc, char** argv)
{
#if MORVANTA_HAVE_VIPS
    if (VIPS_INIT(argv[0])) return 1;
    // No operation cache: every iteration decodes its files again.
    vips_cache_set_max(0);
#endif
#ifdef MORVANTA_DECODER_EXECUTABLE
    setDecoderExecutable(QStringLiteral(MORVANTA_DECODER_EXECUTABLE));
#endif
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nEight 6000 x 4000 thumbnails, our time / libvips vips_thumbnail time (aim <= 1.5):\n");
    for (int format = 0; format < 3; ++format)
        for (int threads : {1, allThreads()}) {
            const auto ours = timings().find({0, format, threads});
            const auto peer = timings().find({1, format, threads});
            if (ours == timings().end() || peer == timings().end() || peer->second <= 0) continue;
            std::printf("  %s, %2d thread%s: %8.1f ms vs %8.1f ms  ratio %.2f\n", kFormats[format], threads,
                        threads == 1 ? " " : "s", ours->second * 1e3, peer->second * 1e3, ours->second / peer->second);
        }
    return 0;
}
