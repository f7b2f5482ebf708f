// Loading and saving a 24-megapixel image (6000 x 4000) as JPEG and PNG through the image file
// bridge, beside a plain copy of the pixels (the memory ceiling) and, where available, libvips
// doing the same file work.

#if MORVANTA_HAVE_VIPS
// Before Qt: glib uses "signals" as a member name.
#include <vips/vips.h>
#endif

#include "imaging/ImageFile.h"
#include "imaging/decoder/DecoderProcess.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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
    for (auto _ : state) {
        if (!exportImage(file, px.data(), kWidth, kHeight, 72, settingsFor(format), nullptr))
            state.SkipWithError("export failed");
    }
    setCounters(state);
    state.counters["MB"] = double(QFile(file).size()) / 1e6;
}

void BM_Load(benchmark::State& state, int format, const char* name)
{
    initImageFileLibrary();
    const QString file = fileFor(name);
    if (!QFile::exists(file))
        exportImage(file, testPixels().data(), kWidth, kHeight, 72, settingsFor(format), nullptr);
    for (auto _ : state) {
        FIBITMAP* dib = loadImageFile(file);
        if (!dib) {
            state.SkipWithError("load failed");
            break;
        }
        FreeImage_Unload(dib);
    }
    setCounters(state);
}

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
    for (auto _ : state) {
        const int rc = jpeg ? vips_jpegsave(vipsSource(), file.constData(), "Q", 80, nullptr)
                            : vips_pngsave(vipsSource(), file.constData(), nullptr);
        if (rc) state.SkipWithError("vips save failed");
    }
    setCounters(state);
}

void BM_VipsLoad(benchmark::State& state, bool jpeg, const char* name)
{
    const QByteArray file = QFile::encodeName(fileFor(name));
    if (!QFile::exists(QString::fromLocal8Bit(file))) {
        if (jpeg)
            vips_jpegsave(vipsSource(), file.constData(), "Q", 80, nullptr);
        else
            vips_pngsave(vipsSource(), file.constData(), nullptr);
    }
    for (auto _ : state) {
        VipsImage* image =
            vips_image_new_from_file(file.constData(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
        size_t size = 0;
        void* mem = image ? vips_image_write_to_memory(image, &size) : nullptr;
        if (!mem) state.SkipWithError("vips load failed");
        g_free(mem);
        if (image) g_object_unref(image);
    }
    setCounters(state);
}
#endif

} // namespace

BENCHMARK(BM_CopyPixels)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Save, jpeg_q80, SaveSettings::Jpg, "bench.jpg")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Load, jpeg_q80, SaveSettings::Jpg, "bench.jpg")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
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
BENCHMARK_CAPTURE(BM_Load, png, SaveSettings::Png, "bench.png")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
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
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
