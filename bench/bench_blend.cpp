// Composites a 4096 x 4096 random layer over another in every blend mode, plain and masked, on one
// thread and on all threads, beside a plain copy of the same buffers (the memory-bandwidth ceiling)
// and the portable scalar and the AVX2 kernels (what the widest vector kernels gain), and libvips's
// "over" of the same layers. Every side writes into an output written before the timing and reused:
// ours into the same out buffer each round, the copy pass too, libvips through a memory image over a
// reused buffer. Threaded cases run on our worker pool; libvips gets the same thread count.

// First: glib's headers use the word Qt defines as a keyword macro.
#include "PeerSupport.h"
#include "imaging/WorkerPool.h"
#include "imaging/BlendOp.h"
#include "imaging/BlendRow.h"

#include <QRandomGenerator>
#include <QThread>
#include <QtConcurrent>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <memory>
#include <thread>

namespace {

constexpr int kSide = 4096;
constexpr int kRowsPerBlock = 64;

const char* const kModeNames[BlendIndex_Count] = {
    "Normal",      "Multiply",   "Screen",      "Overlay",  "SoftLight",  "HardLight", "ColourBurn",
    "ColourDodge", "LinearBurn", "Add",         "Subtract", "Difference", "Lighten",   "Darken",
    "Luminance",   "Colour",     "LinearLight", "PinLight", "VividLight", "Exclusion"};

struct Buffers
{
    std::unique_ptr<ImageSurface> bottom, top, mask, out;
    Buffers()
    {
        const QRect r(0, 0, kSide, kSide);
        bottom = std::make_unique<ImageSurface>(r);
        top = std::make_unique<ImageSurface>(r);
        mask = std::make_unique<ImageSurface>(r);
        out = std::make_unique<ImageSurface>(r);
        QRandomGenerator rng(4096);
        rng.fillRange(bottom->bits(), size_t(bottom->pixelCount()));
        rng.fillRange(top->bits(), size_t(top->pixelCount()));
        rng.fillRange(mask->bits(), size_t(mask->pixelCount()));
        rng.fillRange(out->bits(), size_t(out->pixelCount()));
    }
};

Buffers& buffers()
{
    static Buffers b;
    return b;
}

// Seconds of the calling thread's CPU (one-thread figures) or of the wall clock (pool figures),
// matching how each benchmark is timed.
double now(bool threaded)
{
    if (threaded) return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Mpx/s by benchmark name, for the ratios printed at the end.
std::map<std::string, double>& rates()
{
    static std::map<std::string, double> r;
    return r;
}

void recordRate(const std::string& name, benchmark::State& state, double seconds)
{
    if (seconds > 0) rates()[name] = double(state.iterations()) * kSide * kSide / 1e6 / seconds;
}

void setRate(benchmark::State& state)
{
    state.counters["Mpx/s"] =
        benchmark::Counter(double(state.iterations()) * kSide * kSide / 1e6, benchmark::Counter::kIsRate);
}

// Runs f(rows) over the whole surface: in one call, or split into row blocks on the pool.
template <class F> void overRows(bool threaded, F&& f)
{
    if (!threaded) {
        f(QRect(0, 0, kSide, kSide));
        return;
    }
    static const QList<QRect> blocks = [] {
        QList<QRect> b;
        for (int y = 0; y < kSide; y += kRowsPerBlock)
            b.append(QRect(0, y, kSide, kRowsPerBlock));
        return b;
    }();
    QtConcurrent::blockingMap(workerPool(), blocks, f);
}

void BM_Copy(benchmark::State& state)
{
    Buffers& b = buffers();
    const bool threaded = state.range(0) != 0;
    const double t0 = now(threaded);
    for (auto _ : state) {
        overRows(threaded, [&](const QRect& r) {
            std::memcpy(b.out->scanLine(r.top()), b.top->constBits() + qsizetype(r.top()) * kSide,
                        size_t(r.height()) * kSide * sizeof(quint32));
        });
        benchmark::ClobberMemory();
    }
    recordRate(threaded ? "copy threads" : "copy 1thread", state, now(threaded) - t0);
    setRate(state);
}

enum KernelFamily
{
    OperatorKernels = 0,
    ScalarKernels = 1,
    Avx2Kernels = 2
};

// range(0): blend-mode index; range(1): masked; range(2): threaded; range(3): KernelFamily (the
// operator's own choice, or the row kernels of one family through the same region walk).
void BM_Blend(benchmark::State& state)
{
    Buffers& b = buffers();
    const int mode = int(state.range(0));
    const bool masked = state.range(1) != 0, threaded = state.range(2) != 0;
    const int family = int(state.range(3));
    const BlendOp* op = createBlendOp(mode);
    const BlendRowKernel kernel = family == ScalarKernels ? scalarBlendRow(mode, masked)
                                  : family == Avx2Kernels ? avx2BlendRow(mode, masked)
                                                          : blendRow(mode, masked);
    if (!kernel) {
        state.SkipWithError("no such kernels on this processor");
        return;
    }
    const bool scalar = family != OperatorKernels;
    state.SetLabel(
        QStringLiteral("%1%2%3%4")
            .arg(QLatin1String(kModeNames[mode]))
            .arg(masked ? QLatin1String(" masked") : QLatin1String(""))
            .arg(threaded ? QStringLiteral(" %1 threads").arg(workerPool()->maxThreadCount())
                          : QStringLiteral(" 1 thread"))
            .arg(family == ScalarKernels ? QLatin1String(" scalar")
                 : family == Avx2Kernels ? QLatin1String(" avx2")
                                         : QLatin1String(""))
            .toStdString());
    const double t0 = now(threaded);
    for (auto _ : state) {
        overRows(threaded, [&](const QRect& r) {
            if (scalar)
                walkBlendRegion(kernel, b.out.get(), b.bottom.get(), b.top.get(),
                                masked ? b.mask.get() : nullptr, StepRect(r), 0.8f);
            else if (masked)
                op->compositeMasked(b.out.get(), b.bottom.get(), b.top.get(), b.mask.get(), StepRect(r),
                                    0.8f);
            else
                op->composite(b.out.get(), b.bottom.get(), b.top.get(), StepRect(r), 0.8f);
        });
        benchmark::ClobberMemory();
    }
    if (mode == BlendIndex_Normal && !masked && family == OperatorKernels)
        recordRate(threaded ? "normal threads" : "normal 1thread", state, now(threaded) - t0);
    setRate(state);
}

// The layer composited in place onto the surface beneath it (out = bottom), as the compositor does;
// the kernels have no data-dependent branches, so the changing bottom does not change the work.
// range(0): blend-mode index; range(1): threaded.
void BM_BlendInPlace(benchmark::State& state)
{
    Buffers& b = buffers();
    const int mode = int(state.range(0));
    const bool threaded = state.range(1) != 0;
    const BlendOp* op = createBlendOp(mode);
    static ImageSurface* const canvas = [&] {
        auto* s = new ImageSurface(QRect(0, 0, kSide, kSide));
        s->copyFrom(b.bottom.get());
        return s;
    }();
    state.SetLabel(QStringLiteral("%1 in place%2")
                       .arg(QLatin1String(kModeNames[mode]))
                       .arg(threaded ? QLatin1String(", all threads") : QLatin1String(", 1 thread"))
                       .toStdString());
    const double t0 = now(threaded);
    for (auto _ : state) {
        overRows(threaded,
                 [&](const QRect& r) { op->composite(canvas, canvas, b.top.get(), StepRect(r), 0.8f); });
        benchmark::ClobberMemory();
    }
    if (mode == BlendIndex_Normal)
        recordRate(threaded ? "in place threads" : "in place 1thread", state, now(threaded) - t0);
    setRate(state);
}

// Before timing anything: the operators' kernels give the scalar kernels' bits on the whole buffer.
bool kernelsAgree()
{
    Buffers& b = buffers();
    const QRect r(0, 0, kSide, 256);
    ImageSurface fast(r), slow(r);
    for (int mode = 0; mode < BlendIndex_Count; ++mode) {
        for (bool masked : {false, true}) {
            walkBlendRegion(blendRow(mode, masked), &fast, b.bottom.get(), b.top.get(),
                            masked ? b.mask.get() : nullptr, StepRect(r), 0.8f);
            walkBlendRegion(scalarBlendRow(mode, masked), &slow, b.bottom.get(), b.top.get(),
                            masked ? b.mask.get() : nullptr, StepRect(r), 0.8f);
            if (std::memcmp(fast.constBits(), slow.constBits(), size_t(fast.pixelCount()) * 4) != 0)
                return false;
        }
    }
    return true;
}

#if MORVANTA_HAVE_VIPS
// libvips's "over" of the same two straight-alpha layers, to memory; range(0): threaded.
void BM_VipsOver(benchmark::State& state)
{
    Buffers& b = buffers();
    bench::SameThreads same(state.range(0) ? 0 : 1);
    const size_t bytes = size_t(kSide) * kSide * 4;
    // Bytes B, G, R, A in memory; the colour order does not matter to "over", the alpha is the fourth.
    auto wrap = [&](const ImageSurface* s) {
        VipsImage* raw =
            vips_image_new_from_memory(s->constBits(), bytes, kSide, kSide, 4, VIPS_FORMAT_UCHAR);
        VipsImage* rgba = nullptr;
        vips_copy(raw, &rgba, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
        g_object_unref(raw);
        return rgba;
    };
    VipsImage* base = wrap(b.bottom.get());
    VipsImage* layer = wrap(b.top.get());
    bench::TouchedBuffer target(bytes);
    for (auto _ : state) {
        VipsImage* composed = nullptr;
        VipsImage* cast = nullptr;
        if (vips_composite2(base, layer, &composed, VIPS_BLEND_MODE_OVER, nullptr) ||
            vips_cast_uchar(composed, &cast, nullptr) || bench::vipsWriteInto(cast, target) != 0) {
            state.SkipWithError(vips_error_buffer());
        }
        if (cast) g_object_unref(cast);
        if (composed) g_object_unref(composed);
    }
    g_object_unref(layer);
    g_object_unref(base);
    state.SetLabel(state.range(0) ? "libvips over, all threads" : "libvips over, 1 thread");
    setRate(state);
}
#endif

// One-thread figures are rates per CPU second of the calling thread, which a busy machine disturbs
// less; the pool figures are per wall-clock second.
benchmark::internal::Benchmark* timed(benchmark::internal::Benchmark* b, bool threaded)
{
    b->Unit(benchmark::kMillisecond);
    return threaded ? b->UseRealTime() : b;
}

void registerAll()
{
    timed(benchmark::RegisterBenchmark("Copy/1thread", BM_Copy)->Arg(0), false);
    timed(benchmark::RegisterBenchmark("Copy/threads", BM_Copy)->Arg(1), true);
    for (int threaded = 0; threaded < 2; ++threaded)
        for (int masked = 0; masked < 2; ++masked)
            for (int mode = 0; mode < BlendIndex_Count; ++mode)
                timed(benchmark::RegisterBenchmark(
                          QStringLiteral("Blend/%1/%2/%3")
                              .arg(QLatin1String(kModeNames[mode]))
                              .arg(masked ? QLatin1String("masked") : QLatin1String("plain"))
                              .arg(threaded ? QLatin1String("threads") : QLatin1String("1thread"))
                              .toStdString()
                              .c_str(),
                          BM_Blend)
                          ->Args({mode, masked, threaded, 0}),
                      threaded);
    for (int threaded = 0; threaded < 2; ++threaded)
        for (int mode : {int(BlendIndex_Normal), int(BlendIndex_Multiply)})
            timed(benchmark::RegisterBenchmark(
                      QStringLiteral("BlendInPlace/%1/%2")
                          .arg(QLatin1String(kModeNames[mode]))
                          .arg(threaded ? QLatin1String("threads") : QLatin1String("1thread"))
                          .toStdString()
                          .c_str(),
                      BM_BlendInPlace)
                      ->Args({mode, threaded}),
                  threaded);
    for (int family : {int(ScalarKernels), int(Avx2Kernels)})
        for (int masked = 0; masked < 2; ++masked)
            for (int mode : {int(BlendIndex_Normal), int(BlendIndex_Multiply), int(BlendIndex_Colour)})
                timed(benchmark::RegisterBenchmark(
                          QStringLiteral("%1/%2/%3/1thread")
                              .arg(family == ScalarKernels ? QLatin1String("BlendScalar")
                                                           : QLatin1String("BlendAvx2"))
                              .arg(QLatin1String(kModeNames[mode]))
                              .arg(masked ? QLatin1String("masked") : QLatin1String("plain"))
                              .toStdString()
                              .c_str(),
                          BM_Blend)
                          ->Args({mode, masked, 0, family}),
                      false);
#if MORVANTA_HAVE_VIPS
    // libvips runs its own worker threads: wall-clock time in both cases.
    timed(benchmark::RegisterBenchmark("VipsOver/1thread", BM_VipsOver)->Arg(0), true);
    timed(benchmark::RegisterBenchmark("VipsOver/threads", BM_VipsOver)->Arg(1), true);
#endif
}

} // namespace

int main(int argc, char** argv)
{
#if MORVANTA_HAVE_VIPS
    if (VIPS_INIT(argv[0])) return 1;
#endif
    if (!kernelsAgree()) {
        std::fputs("vector and scalar blend kernels disagree\n", stderr);
        return 1;
    }
    registerAll();
    if (!bench::runBenchmarks(argc, argv)) return 1;

    // No library composites straight-alpha layers in place with these rules, so the peer here is the
    // copy pass (the memory ceiling; glibc's memcpy, non-temporal stores at this size).
    std::printf("\nNormal blend, Mpx/s (one thread per CPU second; all threads per wall-clock second)\n");
    for (const char* t : {"1thread", "threads"}) {
        const auto find = [&](const char* what) {
            const auto i = rates().find(std::string(what) + " " + t);
            return i == rates().end() ? 0.0 : i->second;
        };
        const double copy = find("copy"), inPlace = find("in place"), apart = find("normal");
        std::printf("  %-7s copy %7.0f | in place %7.0f", t, copy, inPlace);
        if (copy > 0 && inPlace > 0) std::printf(" (x %.2f of the copy)", inPlace / copy);
        std::printf(" | out of place %7.0f", apart);
        if (copy > 0 && apart > 0) std::printf(" (x %.2f of the copy)", apart / copy);
        std::printf("\n");
        // The aim: in place at least half the copy pass's rate.
        if (copy > 0 && inPlace > 0)
            bench::printAimLine(std::string("Normal blend in place, ") + (std::string(t) == "1thread" ? "1 thread" : "all threads"),
                                std::to_string(int(inPlace)) + " Mpx/s", "copy pass " + std::to_string(int(copy)) + " Mpx/s",
                                copy / inPlace, 2.0);
    }
    return 0;
}
