#pragma once

// What every benchmark needs besides its own cases: the photograph-like test image, thread counts for
// our worker pool, a wall clock and the per-name timings the closing ratios read, the copy pass (the
// memory ceiling), the ratio lines and the aim lines, and the start and end of main().
//
// Aim lines are the page a reader checks first: scripts/run-benchmarks.sh collects them from every
// benchmark into one table (operation, ours, peer, ratio, aim, met or missed). One line per aim:
//
//   AIM<TAB>operation<TAB>ours<TAB>peer<TAB>ratio<TAB>aim
//
// ours and peer are the two figures as text (a time, a rate, or a budget such as one 16 ms frame,
// named), ratio is ours over the peer in the sense of the aim and aim the largest ratio that meets
// it: an aim "faster than the peer" is ratio (our time / its time) at most 1.0; an aim "at least half
// the peer's speed" is our time / its time at most 2.0. A ratio of "-" is an aim not measured in
// this run (its peer is not built, or the case failed); the peer field then says why.

#include "imaging/ImageSurface.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

// ---- the test image ----

constexpr int kPhotoWidth = 6000;
constexpr int kPhotoHeight = 4000;
constexpr double kPhotoPixels = double(kPhotoWidth) * kPhotoHeight;

// Photograph-like content over the whole surface: smooth gradients, a little noise, a diagonal
// texture, and (with transparency) half-transparent 500-pixel blocks on every fifth diagonal (alpha
// 128 + noise); else opaque.
void fillPhotoLike(ImageSurface& surface, bool transparency = true);
// 6000 x 4000 surfaces of fillPhotoLike's content, made on first use and kept.
const ImageSurface& photoImage();
const ImageSurface& opaquePhotoImage();

// ---- threads ----

// The cores of the machine (what "all threads" means in every benchmark).
int allThreads();
// A benchmark argument for a thread count: 0 is all threads.
inline int threadsArg(std::int64_t arg)
{
    return arg <= 0 ? allThreads() : int(arg);
}
// Our worker pool on n threads while alive (0: all), back on all threads afterwards.
class PoolThreads
{
public:
    explicit PoolThreads(int n);
    ~PoolThreads();
    PoolThreads(const PoolThreads&) = delete;
    PoolThreads& operator=(const PoolThreads&) = delete;
    int count() const { return m_count; }

private:
    int m_count;
};

// ---- kinds of memory ----
//
// Every comparison puts both sides on the same kind of memory for their output:
// - reused memory: each side writes into its own output buffer, allocated and touched once before the
//   timing and reused every round. A command of ours that allocates its result takes the buffer the
//   undo between rounds gave back to the recycler: memory the process already holds, like the peer's
//   reused buffer.
// - fresh memory: new mappings for both sides every round: our recycler emptied and off (FreshMemory
//   below), the peer's output newly allocated. A benchmark with fresh-memory rows makes the C
//   library's large allocations fresh mappings for its whole run (mapLargeAllocationsAfresh, before
//   main), so a newly allocated peer output is not heap memory freed a moment before; in its
//   reused-memory rows both sides' large scratch buffers are then fresh alike. A benchmark without
//   such rows keeps the C library's own policy, the editor's.
// Our large buffers are advised for transparent huge pages; scripts/run-benchmarks.sh sets the C
// library's glibc.malloc.hugetlb=1 so that the peers' large allocations are advised the same way (set
// GLIBC_TUNABLES=glibc.malloc.hugetlb=1 when running a benchmark by hand).

// The threshold from which the C library maps large allocations afresh (and unmaps them on free).
constexpr std::size_t kFreshMappingBytes = std::size_t(4) << 20;

// From the call on, every allocation of the C library from kFreshMappingBytes is a new mapping,
// unmapped on free. For a benchmark with fresh-memory rows, from a static initialiser of its own file:
//   [[maybe_unused]] const bool g_freshAllocations = bench::mapLargeAllocationsAfresh();
bool mapLargeAllocationsAfresh();

// While alive, our large buffers are new mappings: the recycler is emptied and keeps nothing.
class FreshMemory
{
public:
    FreshMemory();
    ~FreshMemory();
    FreshMemory(const FreshMemory&) = delete;
    FreshMemory& operator=(const FreshMemory&) = delete;
};

// An output buffer of at least `bytes`, allocated and written once (its pages in) and kept: the
// reused-memory target of a peer. 64-byte aligned.
class TouchedBuffer
{
public:
    TouchedBuffer() = default;
    explicit TouchedBuffer(std::size_t bytes) { ensure(bytes); }
    ~TouchedBuffer();
    TouchedBuffer(const TouchedBuffer&) = delete;
    TouchedBuffer& operator=(const TouchedBuffer&) = delete;
    // The buffer, grown (and touched) first when smaller than bytes.
    void* ensure(std::size_t bytes);
    void* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    void* m_data = nullptr;
    std::size_t m_size = 0;
};

// ---- time ----

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Wall time summed over the timed parts of a benchmark's iterations.
class WallClock
{
public:
    void start() { m_t0 = Clock::now(); }
    void stop()
    {
        const double s = secondsSince(m_t0);
        total += s;
        if (best == 0 || s < best) best = s;
    }
    template <typename F> void time(F&& f)
    {
        start();
        f();
        stop();
    }
    // The mean seconds per iteration into timings() under name.
    void record(const benchmark::State& state, const std::string& name) const;
    double total = 0;
    double best = 0;

private:
    Clock::time_point m_t0;
};

// The median of a set of figures (0 for none).
double median(std::vector<double> values);

// Seconds per run by name, for the ratios and aims printed after the runs.
std::map<std::string, double>& timings();
// Records a case's mean seconds per iteration (nothing for a case that did not run).
void record(const std::string& name, double totalSeconds, std::int64_t iterations);
void record(const benchmark::State& state, const std::string& name, const WallClock& clock);
// The recorded seconds of a case; 0 when it did not run.
double timing(const std::string& name);
bool hasTiming(const std::string& name);

// ---- the memory ceiling ----

// The body of a copy-pass benchmark: one memcpy of bytes per iteration, `pixels` of them for the
// Mpx/s counter; recorded as name.
void copyPass(benchmark::State& state, const void* source, void* target, std::size_t bytes, double pixels,
              const std::string& name = "copy pass");
// The same over a surface, into a surface of its size.
void copyPass(benchmark::State& state, const ImageSurface& source, const std::string& name = "copy pass");
// The median seconds of one copy of bytes, outside the benchmark library (after one untimed copy, so
// the target's pages are in).
double copyPassSeconds(std::size_t bytes, int repetitions = 5);

// An Mpx/s counter of `pixels` per iteration.
inline benchmark::Counter megapixelsPerSecond(double pixels)
{
    return benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// ---- ratios and aims ----

// A time as text: "12.3 ms", or "4.56 s" from ten seconds up.
std::string timeText(double seconds);
// A heading before the closing ratios, with the machine's load average (the machine is shared:
// figures of one run only compare with each other).
void printRatioHeading(const std::string& what);
// One ratio line: "what  ours / peer = ratio" from two recorded times (nothing when one is missing).
void printRatio(const std::string& what, double oursSeconds, double peerSeconds);
// One aim line from two times: ratio ours / peer.
void printAim(const std::string& operation, double oursSeconds, const std::string& peer, double peerSeconds,
              double aim);
// One aim line from figures already formatted and a ratio computed by the caller.
void printAimLine(const std::string& operation, const std::string& ours, const std::string& peer, double ratio,
                  double aim);
// An aim this run could not measure (its peer is not built, or a case failed): why in the peer field.
void printAimUnmeasured(const std::string& operation, const std::string& why, double aim);

// ---- main ----

// Takes the runner's options meant for the benchmark library (--benchmark_...) out of argv, for the
// benchmarks that time their own rounds without the library: they accept and ignore them.
void dropBenchmarkLibraryArguments(int& argc, char** argv);

// Initialises the benchmark library, refuses unknown arguments, runs the selected benchmarks and
// shuts the library down; false when the arguments were refused.
bool runBenchmarks(int argc, char** argv);

} // namespace bench
