// Recent-file thumbnails of 24-megapixel images (6000 x 4000 JPEG, PNG and TIFF): eight thumbnails per
// round, made the way the welcome screen makes them (one decoder process for the batch, a JPEG reduced
// inside its decoder, scaled by area to width 200), beside libvips's vips_thumbnail of the same files
// (to fit 200 x 200, its own shrink-on-load and filtered reduction, operation cache off) in the same
// run: on one thread (our one batch against libvips's files one after another) and on every core (the
// files split into one batch per thread, against libvips's files side by side, one file per thread).
// Rounds interleave ours and libvips's; the medians give the ratios (our time / libvips's time) and
// the aim lines. A copy of the eight images' pixels is the memory ceiling.

#if MORVANTA_HAVE_VIPS
// Before Qt: glib uses "signals" as a member name.
#include <vips/vips.h>
#endif

#include "BenchSupport.h"
#include "app/recent/RecentThumbnails.h"
#include "imaging/ImageFile.h"
#include "imaging/decoder/DecoderProcess.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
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

// Runs job(first, end) over the eight files cut into `threads` consecutive groups, side by side.
template <typename Job> void forEachGroup(int threads, const Job& job)
{
    const int groups = std::clamp(threads, 1, kFiles);
    std::vector<std::thread> pool;
    for (int g = 0; g < groups; ++g)
        pool.emplace_back([&, g] { job(g * kFiles / groups, (g + 1) * kFiles / groups); });
    for (auto& t : pool)
        t.join();
}

// One round of ours: each group of files is one batch through one decoder process. Seconds; -1 when
// a thumbnail was not made.
double oursOnce(int format, int threads)
{
    const auto& list = files(format);
    std::atomic<int> made{0};
    const auto t0 = bench::Clock::now();
    forEachGroup(threads, [&](int first, int end) {
        QStringList batch;
        for (int i = first; i < end; ++i)
            batch.append(list[size_t(i)]);
        for (const QImage& thumb : makeRecentThumbnails(batch))
            if (thumb.width() == 200) ++made;
    });
    const double s = bench::secondsSince(t0);
    return made == kFiles ? s : -1;
}

#if MORVANTA_HAVE_VIPS
// One round of libvips: each thread takes its files one after another, libvips's own worker count one.
double vipsOnce(int format, int threads)
{
    const auto& list = files(format);
    vips_concurrency_set(1);
    std::atomic<int> made{0};
    const auto t0 = bench::Clock::now();
    forEachGroup(threads, [&](int first, int end) {
        for (int i = first; i < end; ++i) {
            const QByteArray name = list[size_t(i)].toLocal8Bit();
            VipsImage* out = nullptr;
            if (vips_thumbnail(name.constData(), &out, 200, "height", 200, nullptr) == 0) {
                size_t size = 0;
                void* mem = vips_image_write_to_memory(out, &size);
                if (mem && vips_image_get_width(out) == 200) ++made;
                g_free(mem);
                g_object_unref(out);
            }
        }
    });
    const double s = bench::secondsSince(t0);
    return made == kFiles ? s : -1;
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
    state.counters["Mpx/s"] = bench::megapixelsPerSecond(kPixels);
}

BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
#if MORVANTA_HAVE_VIPS
    if (VIPS_INIT(argv[0])) return 1;
    // No operation cache: every round decodes its files again.
    vips_cache_set_max(0);
#endif
#ifdef MORVANTA_DECODER_EXECUTABLE
    setDecoderExecutable(QStringLiteral(MORVANTA_DECODER_EXECUTABLE));
#endif
    if (!bench::runBenchmarks(argc, argv)) return 1;
    constexpr int kRounds = 5;
    const char* const names[] = {"JPEG", "PNG", "TIFF"};
    bench::printRatioHeading("Eight 6000 x 4000 thumbnails, medians of 5 interleaved rounds, our time / vips_thumbnail");
    for (int format = 0; format < 3; ++format) {
        files(format);
        for (const int threads : {1, bench::allThreads()}) {
            std::vector<double> ours, peer;
            for (int round = 0; round < kRounds; ++round) {
                ours.push_back(oursOnce(format, threads));
#if MORVANTA_HAVE_VIPS
                peer.push_back(vipsOnce(format, threads));
#endif
            }
            const std::string operation = std::string("recent thumbnails, 8 x 24 MP ") + names[format] + ", " +
                                          std::to_string(threads) + (threads == 1 ? " thread" : " threads");
            const bool failed = std::any_of(ours.begin(), ours.end(), [](double s) { return s < 0; }) ||
                                std::any_of(peer.begin(), peer.end(), [](double s) { return s < 0; });
#if MORVANTA_HAVE_VIPS
            if (failed)
                bench::printAimUnmeasured(operation, "a thumbnail was not made", 1.5);
            else
                bench::printAim(operation, bench::median(ours), "vips_thumbnail", bench::median(peer), 1.5);
#else
            (void)failed;
            bench::printAimUnmeasured(operation, "vips_thumbnail not built", 1.5);
#endif
        }
    }
#if MORVANTA_HAVE_VIPS
    vips_shutdown();
#endif
    return 0;
}
