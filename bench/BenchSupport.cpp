/*
 * Builds the photograph-like test surfaces once from a fixed-seed generator, so every benchmark
 * and every run sees the same pixels. FreshMemory and PoolThreads are scoped settings: their
 * constructors change the image recycler or the worker pool, and their destructors set them back,
 * so they must outlive the timed loop they cover. Cases record mean seconds per iteration into one
 * process-wide map under a name. After runBenchmarks returns, timing() reads those figures back
 * and the print functions turn pairs of them into ratio and AIM lines on stdout.
 */
#include "BenchSupport.h"

#include "imaging/RecycledMemoryPolicy.h"
#include "imaging/WorkerPool.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>

namespace bench {

void fillPhotoLike(ImageSurface& surface, bool transparency)
{
    const QRect r = surface.rect();
    const int w = r.width(), h = r.height();
    // The seed is fixed, so the noise and the whole image are identical on every call.
    quint32 state = 12345;
    for (int y = 0; y < h; ++y) {
        quint32* row = surface.scanLine(r.top() + y);
        for (int x = 0; x < w; ++x) {
            // A linear congruential step; its top four bits give noise from 0 to 15.
            state = state * 1664525u + 1013904223u;
            const quint32 noise = state >> 28;
            // The ramp runs from 0 to 254 across the width before noise. For example, x = 3000 and
            // w = 6000 give 127. The byte mask wraps any sum above 255.
            const quint32 red = (x * 255 / w + noise) & 0xff;
            const quint32 green = (y * 255 / h + noise) & 0xff;
            const quint32 blue = ((x ^ y) & 0xff);
            // Blocks are 500 pixels wide. For x = 600 and y = 2100, 1 + 4 = 5 and 5 % 5 = 0, so
            // alpha is 128 to 143. For x = 1200 and y = 2600, the sum 7 stays opaque.
            const quint32 alpha = transparency && (x / 500 + y / 500) % 5 == 0 ? 128 + noise : 255;
            row[x] = (alpha << 24) | (red << 16) | (green << 8) | blue;
        }
    }
}

namespace {

std::unique_ptr<ImageSurface> makePhoto(bool transparency)
{
    auto s = std::make_unique<ImageSurface>(QRect(0, 0, kPhotoWidth, kPhotoHeight));
    fillPhotoLike(*s, transparency);
    return s;
}

} // namespace

const ImageSurface& photoImage()
{
    // A function-local static is built on the first call and kept until exit, so only that first
    // call pays for filling 24 million pixels.
    static const std::unique_ptr<ImageSurface> image = makePhoto(true);
    return *image;
}

const ImageSurface& opaquePhotoImage()
{
    static const std::unique_ptr<ImageSurface> image = makePhoto(false);
    return *image;
}

bool mapLargeAllocationsAfresh()
{
    // The default threshold moves up to 32 MiB after the first large free, and heap memory freed a
    // moment before would then come back warm.
    mallopt(M_MMAP_THRESHOLD, int(kFreshMappingBytes));
    return true;
}

FreshMemory::FreshMemory()
{
    // The release follows the policy change, so buffers the recycler already holds are emptied
    // too, not only later ones.
    setRecycledImageMemoryPolicy(0, 0);
    releaseRecycledImageMemory();
}

FreshMemory::~FreshMemory()
{
    // Sets the recycler policy to (-1, 0), not to whatever was in force before construction.
    setRecycledImageMemoryPolicy(-1, 0);
}

TouchedBuffer::~TouchedBuffer()
{
    std::free(m_data);
}

void* TouchedBuffer::ensure(std::size_t bytes)
{
    // The buffer never shrinks; a smaller request returns the existing buffer unchanged.
    if (bytes <= m_size) return m_data;
    // Old contents are discarded, not carried over.
    std::free(m_data);
    // Rounds up to a multiple of 64, as aligned_alloc requires for a 64-byte alignment. For
    // example, 100 bytes become 128.
    m_size = (bytes + 63) / 64 * 64;
    m_data = std::aligned_alloc(64, m_size);
    if (!m_data) {
        // After a failure the size is zero, so the next call tries to allocate again.
        m_size = 0;
        return nullptr;
    }
    // Every byte is written, so all pages are present before any timing.
    std::memset(m_data, 0x55, m_size);
    return m_data;
}

int allThreads()
{
    // Clamped to at least 1, so a thread count is never zero or negative.
    return std::max(1, QThread::idealThreadCount());
}

// A count of zero or less means all threads.
PoolThreads::PoolThreads(int n) : m_count(n <= 0 ? allThreads() : n)
{
    workerPool()->setMaxThreadCount(m_count);
}

PoolThreads::~PoolThreads()
{
    // Restores all threads, not the count that was set before construction.
    workerPool()->setMaxThreadCount(allThreads());
}

double median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // For an even count, the two middle values are averaged. For example, {4, 1, 3, 2} sorts to 1
    // 2 3 4 and gives 2.5. The vector is passed by value, so the caller's order is untouched.
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

std::map<std::string, double>& timings()
{
    static std::map<std::string, double> t;
    return t;
}

void record(const std::string& name, double totalSeconds, std::int64_t iterations)
{
    // A case with zero iterations leaves no entry, so timing() stays 0 for it. A repeated name
    // overwrites the earlier figure.
    if (iterations > 0) timings()[name] = totalSeconds / double(iterations);
}

void record(const benchmark::State& state, const std::string& name, const WallClock& clock)
{
    record(name, clock.total, std::int64_t(state.iterations()));
}

void WallClock::record(const benchmark::State& state, const std::string& name) const
{
    bench::record(name, total, std::int64_t(state.iterations()));
}

double timing(const std::string& name)
{
    const auto it = timings().find(name);
    return it == timings().end() ? 0.0 : it->second;
}

bool hasTiming(const std::string& name)
{
    // A recorded time of exactly zero counts as absent.
    return timing(name) > 0;
}

void copyPass(benchmark::State& state, const void* source, void* target, std::size_t bytes, double pixels,
              const std::string& name)
{
    std::memcpy(target, source, bytes); // the target's pages are in before the timing
    WallClock clock;
    for (auto _ : state) {
        // Only the memcpy is inside the clock. ClobberMemory keeps the compiler from dropping the
        // copies.
        clock.time([&] { std::memcpy(target, source, bytes); });
        benchmark::ClobberMemory();
    }
    record(state, name, clock);
    state.counters["Mpx/s"] = megapixelsPerSecond(pixels);
}

void copyPass(benchmark::State& state, const ImageSurface& source, const std::string& name)
{
    ImageSurface target(source.rect());
    copyPass(state, source.constBits(), target.bits(), std::size_t(source.pixelCount()) * 4,
             double(source.pixelCount()), name);
}

double copyPassSeconds(std::size_t bytes, int repetitions)
{
    std::vector<char> from(bytes, 1), to(bytes, 0);
    std::memcpy(to.data(), from.data(), bytes);
    std::vector<double> runs;
    // Fewer than one repetition still runs once, so median never gets an empty set.
    for (int i = 0; i < std::max(1, repetitions); ++i) {
        const auto t0 = Clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        runs.push_back(secondsSince(t0));
    }
    return median(runs);
}

std::string timeText(double seconds)
{
    char text[64];
    // For example, 0.0123 prints as "12.3 ms" and 12.5 prints as "12.50 s".
    if (seconds >= 10.0) std::snprintf(text, sizeof text, "%.2f s", seconds);
    else std::snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
    return text;
}

namespace {

std::string loadAverage()
{
    double load[3] = {0, 0, 0};
    // getloadavg returns how many samples it filled; fewer than three prints "unknown".
    if (getloadavg(load, 3) != 3) return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %.1f %.1f", load[0], load[1], load[2]);
    return text;
}

// Aim fields are one line of tab-separated text: tabs and line breaks inside become spaces.
std::string field(std::string text)
{
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return text;
}

} // namespace

void printRatioHeading(const std::string& what)
{
    std::printf("\n%s (load average %s; the machine is shared, compare figures of one run only)\n", what.c_str(),
                loadAverage().c_str());
}

void printRatio(const std::string& what, double oursSeconds, double peerSeconds)
{
    // Prints nothing when a time is missing, whereas printAim prints an unmeasured line instead.
    if (oursSeconds <= 0 || peerSeconds <= 0) return;
    std::printf("  %-60s %12s / %12s = %.2f\n", what.c_str(), timeText(oursSeconds).c_str(),
                timeText(peerSeconds).c_str(), oursSeconds / peerSeconds);
}

void printAim(const std::string& operation, double oursSeconds, const std::string& peer, double peerSeconds,
              double aim)
{
    if (oursSeconds <= 0 || peerSeconds <= 0) {
        printAimUnmeasured(operation, peer + " (a case did not run)", aim);
        return;
    }
    // For example, 30 ms ours against 20 ms for the peer gives a ratio of 1.500, which meets an
    // aim of 2.00.
    printAimLine(operation, timeText(oursSeconds), peer + " " + timeText(peerSeconds), oursSeconds / peerSeconds,
                 aim);
}

void printAimLine(const std::string& operation, const std::string& ours, const std::string& peer, double ratio,
                  double aim)
{
    std::printf("AIM\t%s\t%s\t%s\t%.3f\t%.2f\n", field(operation).c_str(), field(ours).c_str(), field(peer).c_str(),
                ratio, aim);
    // Flushed at once, so each aim line has left the buffer before the next step runs.
    std::fflush(stdout);
}

void printAimUnmeasured(const std::string& operation, const std::string& why, double aim)
{
    std::printf("AIM\t%s\t-\t%s\t-\t%.2f\n", field(operation).c_str(), field(why).c_str(), aim);
    std::fflush(stdout);
}

void dropBenchmarkLibraryArguments(int& argc, char** argv)
{
    // argv[0] is always kept, and the kept arguments stay in order. For example, "prog
    // --benchmark_filter=x -v" becomes "prog -v" with argc 2.
    int kept = 1;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_", 12) != 0) argv[kept++] = argv[i];
    // The entries past the new argc are nulled, so argv[argc] stays null.
    for (int i = kept; i < argc; ++i)
        argv[i] = nullptr;
    argc = kept;
}

bool runBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize takes out the flags the library knows. Any argument left over makes the run
    // refuse and return false, before any benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(stdout);
    return true;
}

} // namespace bench
