// Loading and saving a 24-megapixel image (6000 x 4000) as JPEG and PNG through the image file
// bridge, beside a plain copy of the pixels (the memory ceiling) and the peers doing the same file
// work on one thread: libjpeg-turbo's TurboJPEG API for JPEG (the same settings: the accurate
// integer DCT and smoothed chroma upsampling on load, which give our pixels; 4:2:0 at quality 80
// with the accurate DCT on save, which gives our bytes), libvips for PNG (the same zlib level 6 and
// all row filters, as libpng's default that FreeImage keeps), and the codec library (FreeImage) for
// the bitmap files both it and our reader open. Ratios (ours / peer, at most 1 means we are as fast)
// are printed at the end, the aims among them as AIM lines:
//   AIM<TAB>operation<TAB>ours<TAB>peer<TAB>ratio<TAB>largest ratio allowed

#if MORVANTA_HAVE_VIPS
// Before Qt: glib uses "signals" as a member name.
#include <vips/vips.h>
#endif

#include "BenchSupport.h"
#include "imaging/ImageFile.h"
#include "imaging/ImageSurface.h"
#include "imaging/decoder/DecoderProcess.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <FreeImage.h>
#include <benchmark/benchmark.h>
#if MORVANTA_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 6000, kHeight = 4000;
constexpr double kPixels = double(kWidth) * kHeight;

// Photo-like content: smooth gradients and shapes with a little noise, so that the codecs work as
// they would on a photograph rather than on flat or random data.
const std::vector<unsigned int>& testPixels()
{
    static const std::vector<unsigned int> pixels = [] {
        std::vector<unsigned int> p(size_t(kWidth) * kHeight);
        QRandomGenerator rng(7);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const double fx = double(x) / kWidth, fy = double(y) / kHeight;
                const int noise = int(rng.bounded(9)) - 4;
                const int r = std::clamp(int(255 * fx) + noise, 0, 255);
                const int g = std::clamp(int(128 + 100 * std::sin(fx * 9 + fy * 5)) + noise, 0, 255);
                const int b = std::clamp(int(255 * fy * (1 - fx)) + noise, 0, 255);
                p[size_t(y) * kWidth + x] =
                    0xFF000000u | (unsigned(r) << 16) | (unsigned(g) << 8) | unsigned(b);
            }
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

QString fileFor(const char* name)
{
    return tempDir().filePath(QString::fromLatin1(name));
}

SaveSettings settingsFor(int format)
{
    SaveSettings s;
    s.format = format;
    s.quality = 80;
    s.storeAlpha = false;
    return s;
}

// Mean wall seconds per iteration, by name, for the closing ratios.
std::map<std::string, double>& timings()
{
    return bench::timings();
}

using WallClock = bench::WallClock;

void record(benchmark::State& state, const std::string& name, const WallClock& clock)
{
    if (state.iterations()) timings()[name] = clock.total / double(state.iterations());
}

// While alive, freed blocks stay with the allocator and new ones come from them, so that a fresh
// 96 MB buffer costs no first touch of new pages. On the shared test machine (a virtual machine)
// that first touch costs up to a second per 96 MB and swamps the codecs; ours and the peer's
// "fresh" buffers are measured both ways, the same way each time.
struct KeepFreedMemory
{
    KeepFreedMemory()
    {
        mallopt(M_MMAP_THRESHOLD, 1 << 30);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }
    ~KeepFreedMemory()
    {
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
        malloc_trim(0);
    }
};

QByteArray readAll(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void setCounters(benchmark::State& state)
{
    state.counters["Mpx/s"] =
        benchmark::Counter(kPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CopyPixels(benchmark::State& state)
{
    const auto& src = testPixels();
    std::vector<unsigned int> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size() * 4);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

void BM_Save(benchmark::State& state, int format, const char* name)
{
    initImageFileLibrary();
    const auto& px = testPixels();
    const QString file = fileFor(name);
    WallClock clock;
    for (auto _ : state) {
        clock.start();
        const bool ok = exportImage(file, px.data(), kWidth, kHeight, 72, settingsFor(format), nullptr);
        clock.stop();
        if (!ok) state.SkipWithError("export failed");
    }
    record(state, std::string("save ") + name, clock);
    setCounters(state);
    state.counters["MB"] = double(QFile(file).size()) / 1e6;
}

void BM_Load(benchmark::State& state, int format, const char* name, bool keep)
{
    initImageFileLibrary();
    std::optional<KeepFreedMemory> kept;
    if (keep) kept.emplace();
    const QString warmFile = fileFor(name);
    if (keep && QFile::exists(warmFile))
        if (FIBITMAP* warm = loadImageFile(warmFile)) FreeImage_Unload(warm); // the allocator's pages, once
    const QString file = fileFor(name);
    if (!QFile::exists(file))
        exportImage(file, testPixels().data(), kWidth, kHeight, 72, settingsFor(format), nullptr);
    WallClock clock;
    for (auto _ : state) {
        clock.start();
        FIBITMAP* dib = loadImageFile(file);
        clock.stop();
        if (!dib) {
            state.SkipWithError("load failed");
            break;
        }
        FreeImage_Unload(dib);
    }
    record(state, std::string("load ") + name + (keep ? " kept" : ""), clock);
    setCounters(state);
}

#if MORVANTA_HAVE_TURBOJPEG
// TurboJPEG's defaults: the accurate integer DCT and smoothed chroma upsampling, as our loader.
constexpr int kTurboAccurate = 0;

// The file our save wrote, read and decoded to B, G, R, A with the flags that give our pixels (the
// accurate DCT and smoothed upsampling, TurboJPEG's defaults). "fresh" decodes into a new buffer each
// time, as our load returns a new bitmap; "reused" into one buffer whose pages are already in memory,
// the peer at its very best.
void BM_TurboDecode(benchmark::State& state, bool reuse, bool keep)
{
    std::optional<KeepFreedMemory> keptMemory;
    if (keep) {
        keptMemory.emplace();
        void* warm = std::malloc(size_t(kWidth) * kHeight * 4); // the allocator's pages, once
        std::memset(warm, 0, size_t(kWidth) * kHeight * 4);
        benchmark::DoNotOptimize(warm);
        std::free(warm);
    }
    initImageFileLibrary();
    const QString file = fileFor("bench.jpg");
    if (!QFile::exists(file))
        exportImage(file, testPixels().data(), kWidth, kHeight, 72, settingsFor(SaveSettings::Jpg), nullptr);
    tjhandle tj = tjInitDecompress();
    std::vector<unsigned char> kept(size_t(kWidth) * kHeight * 4, 0);
    WallClock clock;
    for (auto _ : state) {
        clock.start();
        const QByteArray bytes = readAll(file);
        unsigned char* out = reuse ? kept.data() : static_cast<unsigned char*>(std::malloc(kept.size()));
        const int rc =
            tjDecompress2(tj, reinterpret_cast<const unsigned char*>(bytes.constData()),
                          (unsigned long)bytes.size(), out, kWidth, 0, kHeight, TJPF_BGRA, kTurboAccurate);
        clock.stop();
        benchmark::DoNotOptimize(out);
        if (!reuse) std::free(out);
        if (rc != 0) {
            state.SkipWithError("tjDecompress2 failed");
            break;
        }
    }
    tjDestroy(tj);
    record(state,
           reuse  ? "turbojpeg load reused"
           : keep ? "turbojpeg load fresh kept"
                  : "turbojpeg load fresh",
           clock);
    setCounters(state);
}

// The same pixels (opaque, so no compositing over white) encoded as our save encodes them (4:2:0,
// quality 80, accurate DCT: the same bytes but for the metadata markers) and written to a file.
void BM_TurboEncode(benchmark::State& state)
{
    const auto& px = testPixels();
    const QString file = fileFor("turbo.jpg");
    tjhandle tj = tjInitCompress();
    unsigned long capacity = tjBufSize(kWidth, kHeight, TJSAMP_420);
    auto* buffer = tjAlloc(int(capacity));
    WallClock clock;
    qint64 size = 0;
    for (auto _ : state) {
        clock.start();
        unsigned long bytes = capacity;
        const int rc = tjCompress2(tj, reinterpret_cast<const unsigned char*>(px.data()), kWidth, 0, kHeight,
                                   TJPF_BGRX, &buffer, &bytes, TJSAMP_420, 80, TJFLAG_NOREALLOC);
        QFile out(file);
        const bool ok = rc == 0 && out.open(QIODevice::WriteOnly) &&
                        out.write(reinterpret_cast<const char*>(buffer), qint64(bytes)) == qint64(bytes);
        out.close();
        clock.stop();
        size = qint64(bytes);
        if (!ok) {
            state.SkipWithError("tjCompress2 failed");
            break;
        }
    }
    tjFree(buffer);
    tjDestroy(tj);
    record(state, "turbojpeg save", clock);
    setCounters(state);
    state.counters["MB"] = double(size) / 1e6;
}
#endif

#ifdef MORVANTA_DECODER_EXECUTABLE
// The same load through the decoder process (start, limits, decode, memfd, reply checks, copy into
// the bitmap); compare with BM_Load in the same run. "child peak MB" is the largest resident size
// of any decoder process so far.
void BM_LoadIsolated(benchmark::State& state, int format, const char* name)
{
    initImageFileLibrary();
    setDecoderExecutable(QStringLiteral(MORVANTA_DECODER_EXECUTABLE));
    const QString file = fileFor(name);
    if (!QFile::exists(file))
        exportImage(file, testPixels().data(), kWidth, kHeight, 72, settingsFor(format), nullptr);
    for (auto _ : state) {
        ImageLoadStatus status;
        FIBITMAP* dib = decodeImageIsolated(file, &status);
        if (!dib) {
            state.SkipWithError("isolated load failed");
            break;
        }
        FreeImage_Unload(dib);
    }
    setCounters(state);
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    state.counters["child peak MB"] = double(usage.ru_maxrss) / 1024.0;
}
#endif

#if MORVANTA_HAVE_VIPS
VipsImage* vipsSource()
{
    static VipsImage* image = [] {
        // B, G, R, A bytes to R, G, B for libvips.
        static std::vector<unsigned char> rgb(size_t(kWidth) * kHeight * 3);
        const auto& px = testPixels();
        for (size_t i = 0; i < px.size(); ++i) {
            rgb[3 * i] = (px[i] >> 16) & 0xFF;
            rgb[3 * i + 1] = (px[i] >> 8) & 0xFF;
            rgb[3 * i + 2] = px[i] & 0xFF;
        }
        return vips_image_new_from_memory(rgb.data(), rgb.size(), kWidth, kHeight, 3, VIPS_FORMAT_UCHAR);
    }();
    return image;
}

void BM_VipsSave(benchmark::State& state, bool jpeg, const char* name)
{
    const QByteArray file = QFile::encodeName(fileFor(name));
    WallClock clock;
    for (auto _ : state) {
        clock.start();
        // PNG as FreeImage writes it: zlib level 6, every row filter tried (libpng's default).
        const int rc = jpeg ? vips_jpegsave(vipsSource(), file.constData(), "Q", 80, nullptr)
                            : vips_pngsave(vipsSource(), file.constData(), "compression", 6, "filter",
                                           VIPS_FOREIGN_PNG_FILTER_ALL, nullptr);
        clock.stop();
        if (rc) state.SkipWithError("vips save failed");
    }
    record(state, std::string("vips save ") + name, clock);
    setCounters(state);
    state.counters["MB"] = double(QFile(QFile::decodeName(file)).size()) / 1e6;
}

void BM_VipsLoad(benchmark::State& state, bool jpeg, const char* name)
{
    const QByteArray file = QFile::encodeName(fileFor(name));
    if (!QFile::exists(QString::fromLocal8Bit(file))) {
        if (jpeg)
            vips_jpegsave(vipsSource(), file.constData(), "Q", 80, nullptr);
        else
            vips_pngsave(vipsSource(), file.constData(), "compression", 6, "filter",
                         VIPS_FOREIGN_PNG_FILTER_ALL, nullptr);
    }
    WallClock clock;
    for (auto _ : state) {
        clock.start();
        VipsImage* image =
            vips_image_new_from_file(file.constData(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
        size_t size = 0;
        void* mem = image ? vips_image_write_to_memory(image, &size) : nullptr;
        clock.stop();
        if (!mem) state.SkipWithError("vips load failed");
        g_free(mem);
        if (image) g_object_unref(image);
    }
    record(state, std::string("vips load ") + name, clock);
    setCounters(state);
}
#endif

// ---- interleaved comparisons: ours and the peer's in turn, medians of the rounds ----

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Side
{
    Side(std::string n, std::function<bool()> r) : name(std::move(n)), run(std::move(r)) {}
    std::string name;
    std::function<bool()> run; // false on failure
    std::vector<double> wall, cpu;
};

double median(std::vector<double> v)
{
    return bench::median(std::move(v));
}

// Runs every side once per round, in turn, and prints the medians and each side's ratio to the first
// (ours): wall time, and the calling thread's CPU time, which the other engineers' builds on the
// shared machine disturb far less (every side here runs on the calling thread alone).
// Returns the median wall seconds of each side (empty when one failed).
std::vector<double> interleave(const char* title, std::vector<Side> sides, int rounds)
{
    for (int r = 0; r < rounds; ++r)
        for (Side& side : sides) {
            const auto w0 = std::chrono::steady_clock::now();
            const double c0 = threadCpuSeconds();
            if (!side.run()) {
                std::printf("%s: %s failed\n", title, side.name.c_str());
                return {};
            }
            side.cpu.push_back(threadCpuSeconds() - c0);
            side.wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count());
        }
    std::printf("%s, medians of %d interleaved rounds:\n", title, rounds);
    const double ourWall = median(sides[0].wall), ourCpu = median(sides[0].cpu);
    std::vector<double> medians;
    for (const Side& side : sides) {
        const double w = median(side.wall), c = median(side.cpu);
        medians.push_back(w);
        std::printf("  %-34s wall %8.1f ms  cpu %8.1f ms", side.name.c_str(), w * 1e3, c * 1e3);
        if (&side != &sides[0]) std::printf("   ours / this: wall %.2f  cpu %.2f", ourWall / w, ourCpu / c);
        std::printf("\n");
    }
    return medians;
}

// One aim in the shared form, from median wall seconds.
void printAim(const char* operation, double ours, const char* peer, double theirs, double aim)
{
    bench::printAim(operation, ours, peer, theirs, aim);
}

#if MORVANTA_HAVE_TURBOJPEG
void interleavedJpeg(bool keep)
{
    std::optional<KeepFreedMemory> kept;
    if (keep) kept.emplace();
    initImageFileLibrary();
    const auto& px = testPixels();
    const QString file = fileFor("interleaved.jpg");
    if (!exportImage(file, px.data(), kWidth, kHeight, 72, settingsFor(SaveSettings::Jpg), nullptr)) return;
    tjhandle decoder = tjInitDecompress(), encoder = tjInitCompress();
    std::vector<unsigned char> reused(size_t(kWidth) * kHeight * 4, 0);
    const unsigned long capacity = tjBufSize(kWidth, kHeight, TJSAMP_420);
    unsigned char* encoded = tjAlloc(int(capacity));
    const auto turboDecode = [&](unsigned char* out) {
        const QByteArray bytes = readAll(file);
        return tjDecompress2(decoder, reinterpret_cast<const unsigned char*>(bytes.constData()),
                             (unsigned long)bytes.size(), out, kWidth, 0, kHeight, TJPF_BGRA,
                             kTurboAccurate) == 0;
    };
    if (keep) { // the allocator's pages, once, for both
        if (FIBITMAP* warm = loadImageFile(file)) FreeImage_Unload(warm);
    }
    // Ours is the load the decoder process runs for every photo opened: straight into a surface of
    // fresh memory from the image allocator. loadImageFile's bitmap beside it is cleared by the codec
    // library before it is written. The peer decodes into fresh memory from malloc and from the same
    // image allocator (huge pages), each as a new buffer every time.
    const std::vector<double> load =
        interleave(keep ? "JPEG load 6000x4000, freed memory kept by the allocator"
                        : "JPEG load 6000x4000, the allocator's default (fresh pages for every image)",
                   {{"ours: loadImageFileToSurface",
                     [&] {
                         bool ok = false;
                         {
                             DecodedImage image = loadImageFileToSurface(file);
                             ok = image.pixels != nullptr;
                         }
                         // As the decoder process (a new process for every photo) and the peer's new
                         // buffers: memory the load did not hold before, not the last image's buffer kept
                         // for reuse. Giving it back is timed, as the peer's unmapping is.
                         if (!keep) releaseRecycledImageMemory();
                         return ok;
                     }},
                    {"ours: loadImageFile (a bitmap)",
                     [&] {
                         FIBITMAP* dib = loadImageFile(file);
                         if (dib) FreeImage_Unload(dib);
                         return dib != nullptr;
                     }},
                    {"turbojpeg: file, new buffer",
                     [&] {
                         auto* out = static_cast<unsigned char*>(std::malloc(reused.size()));
                         const bool ok = turboDecode(out);
                         benchmark::DoNotOptimize(out);
                         std::free(out);
                         return ok;
                     }},
                    {"turbojpeg: file, new huge pages",
                     [&] {
                         auto* out = static_cast<unsigned char*>(mapLargeMemory(reused.size()));
                         const bool ok = out && turboDecode(out);
                         benchmark::DoNotOptimize(out);
                         unmapLargeMemory(out, reused.size());
                         return ok;
                     }},
                    {"turbojpeg: file, one buffer reused", [&] { return turboDecode(reused.data()); }}},
                   15);
    // The aim: ours against the peer at its best in memory the process did not hold before.
    if (!keep && load.size() == 5) {
        const bool hugeFaster = load[3] < load[2];
        printAim("JPEG load 6000x4000 (accurate DCT, smoothed chroma)", load[0],
                 hugeFaster ? "tjDecompress2 (same settings, new huge pages)"
                            : "tjDecompress2 (same settings, new buffer)",
                 std::min(load[2], load[3]), 1.1);
    }
    if (!keep) {
        const QString ours = fileFor("interleaved-ours.jpg"), theirs = fileFor("interleaved-turbo.jpg");
        interleave(
            "JPEG save 6000x4000 at quality 80",
            {{"ours: exportImage",
              [&] {
                  return exportImage(ours, px.data(), kWidth, kHeight, 72, settingsFor(SaveSettings::Jpg),
                                     nullptr);
              }},
             {"turbojpeg: encode, write the file",
              [&] {
                  unsigned long bytes = capacity;
                  if (tjCompress2(encoder, reinterpret_cast<const unsigned char*>(px.data()), kWidth, 0,
                                  kHeight, TJPF_BGRX, &encoded, &bytes, TJSAMP_420, 80, TJFLAG_NOREALLOC))
                      return false;
                  QFile out(theirs);
                  return out.open(QIODevice::WriteOnly) &&
                         out.write(reinterpret_cast<const char*>(encoded), qint64(bytes)) == qint64(bytes);
              }}},
            7);
    }
    tjFree(encoded);
    tjDestroy(decoder);
    tjDestroy(encoder);
}
#endif

// Bitmap files both our reader and the codec library open, 6000 x 4000: ours against the codec
// library's loader alone (its own bitmap: 24 or 8 bits, bottom row first) and followed by the
// conversion the bridge needed to make the same 32-bit, top-row-first bitmap of it.
void interleavedBmp()
{
    initImageFileLibrary();
    const auto& px = testPixels();
    SaveSettings plain = settingsFor(SaveSettings::Bmp);
    plain.compress = false;
    const QString rgb24 = fileFor("interleaved-24.bmp"), rgb32 = fileFor("interleaved-32.bmp"),
                  indexed = fileFor("interleaved-8.bmp");
    SaveSettings withAlpha = plain;
    withAlpha.storeAlpha = true;
    if (!exportImage(rgb24, px.data(), kWidth, kHeight, 72, plain, nullptr) ||
        !exportImage(rgb32, px.data(), kWidth, kHeight, 72, withAlpha, nullptr))
        return;
    {
        FIBITMAP* wide = loadImageFile(rgb24);
        FIBITMAP* rgb = wide ? FreeImage_ConvertTo24Bits(wide) : nullptr;
        FIBITMAP* quantised = rgb ? FreeImage_ColorQuantize(rgb, FIQ_WUQUANT) : nullptr;
        const QByteArray name = QFile::encodeName(indexed);
        const bool ok = quantised && FreeImage_Save(FIF_BMP, quantised, name.constData(), 0);
        for (FIBITMAP* dib : {wide, rgb, quantised})
            if (dib) FreeImage_Unload(dib);
        if (!ok) return;
    }
    const struct
    {
        const char* title;
        const char* operation;
        QString file;
    } files[] = {{"BMP load 6000x4000, 24-bit", "BMP load 6000x4000 24-bit", rgb24},
                 {"BMP load 6000x4000, 32-bit", "BMP load 6000x4000 32-bit", rgb32},
                 {"BMP load 6000x4000, 8-bit palette", "BMP load 6000x4000 8-bit palette", indexed}};
    for (const auto& f : files) {
        const QByteArray name = QFile::encodeName(f.file);
        const std::vector<double> t =
            interleave(f.title,
                       {{"ours: loadImageFile",
                         [&] {
                             FIBITMAP* dib = loadImageFile(f.file);
                             if (dib) FreeImage_Unload(dib);
                             return dib != nullptr;
                         }},
                        {"FreeImage_Load, its own bitmap",
                         [&] {
                             FIBITMAP* dib = FreeImage_Load(FIF_BMP, name.constData(), 0);
                             if (dib) FreeImage_Unload(dib);
                             return dib != nullptr;
                         }},
                        {"FreeImage_Load, 32-bit top row first",
                         [&] {
                             FIBITMAP* dib = imagefile_detail::finishLoadedBitmap(
                                 FreeImage_Load(FIF_BMP, name.constData(), 0), FIF_BMP);
                             if (dib) FreeImage_Unload(dib);
                             return dib != nullptr;
                         }}},
                       9);
        // The aim compares like with like: the same 32-bit, top-row-first bitmap from the same file.
        // The codec library's own bitmap (3 or 1 bytes a pixel against our 4, no flip) is shown above.
        if (t.size() == 3) printAim(f.operation, t[0], "FreeImage_Load + 32-bit top row first", t[2], 1.0);
    }
}

} // namespace

BENCHMARK(BM_CopyPixels)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Save, jpeg_q80, SaveSettings::Jpg, "bench.jpg")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Load, jpeg_q80, SaveSettings::Jpg, "bench.jpg", false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Load, jpeg_q80_kept_memory, SaveSettings::Jpg, "bench.jpg", true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
#ifdef MORVANTA_DECODER_EXECUTABLE
BENCHMARK_CAPTURE(BM_LoadIsolated, jpeg_q80, SaveSettings::Jpg, "bench.jpg")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
#endif
BENCHMARK_CAPTURE(BM_Save, png, SaveSettings::Png, "bench.png")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_Load, png, SaveSettings::Png, "bench.png", false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
#if MORVANTA_HAVE_TURBOJPEG
BENCHMARK_CAPTURE(BM_TurboDecode, fresh, false, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_TurboDecode, fresh_kept_memory, false, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_TurboDecode, reused, true, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_TurboEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
#endif
#if MORVANTA_HAVE_VIPS
BENCHMARK_CAPTURE(BM_VipsSave, jpeg_q80, true, "vips.jpg")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_VipsLoad, jpeg_q80, true, "vips.jpg")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_VipsSave, png, false, "vips.png")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_VipsLoad, png, false, "vips.png")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
#endif

int main(int argc, char** argv)
{
#if MORVANTA_HAVE_VIPS
    if (VIPS_INIT(argv[0])) return 1;
    vips_concurrency_set(1); // the bridge codes on one thread
#endif
    // Our PNG writer deflates its pieces on the worker pool: one thread here as for the peers (the
    // save on every core, beside the peers on every core, is bench_savefile's).
    bench::PoolThreads oneThread(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Ours over the peer's time for the same work in this run: at most 1.1 is the aim for JPEG (the
    // interleaved medians below print it as an AIM line).
    const auto& t = timings();
    const auto ratio = [&](const char* ours, const char* peer) {
        const auto a = t.find(ours), b = t.find(peer);
        if (a == t.end() || b == t.end()) return;
        std::printf("ratio %-19s / %-25s: %.2f  (%.1f ms vs %.1f ms)\n", ours, peer, a->second / b->second,
                    a->second * 1e3, b->second * 1e3);
    };
    ratio("load bench.jpg", "turbojpeg load fresh");
    ratio("load bench.jpg kept", "turbojpeg load fresh kept");
    ratio("load bench.jpg kept", "turbojpeg load reused");
    ratio("save bench.jpg", "turbojpeg save");
    ratio("load bench.png", "vips load vips.png");
    ratio("save bench.png", "vips save vips.png");
#if MORVANTA_HAVE_TURBOJPEG
    interleavedJpeg(false);
    interleavedJpeg(true);
#endif
    interleavedBmp();
    std::printf("(one thread each; the machine is shared and loaded, so figures vary between runs)\n");
    return 0;
}
