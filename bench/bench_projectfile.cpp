// Saving and loading a 6000 x 4000 project with four full-size bitmap layers (one with a mask),
// beside the peers: zlib at level 5 alone over the same planes, on one thread and on as many threads
// as our worker pool (the same pool runs them). Counters: file size, compressed plane bytes and
// megapixels of layer content per second. Ratios (ours / zlib on our threads; the aim for loading
// is at most 1.5) are printed at the end.
//
// The shared test machine is a virtual machine where the first touch of fresh memory costs up to a
// second per 96 MB; a load allocates its surfaces, so loads and inflates run both with the
// allocator's default (fresh pages each time, for both) and with freed memory kept by the allocator.

#include "BenchSupport.h"
#include "document/layers/BitmapLayer.h"
#include "document/layers/CameraRawLayer.h"
#include "document/Project.h"
#include "document/ProjectFile.h"

#include "imaging/ImageSurface.h"
#include "imaging/WorkerPool.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <FreeImage.h>
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 6000, kHeight = 4000, kLayers = 4;
constexpr double kLayerPixels = double(kWidth) * kHeight * kLayers;

// Photo-like layers: gradients, waves and a little noise, different per layer; the top one half
// transparent.
Project* buildProject()
{
    auto* p = new Project(kWidth, kHeight);
    QRandomGenerator rng(11);
    for (int l = 0; l < kLayers; ++l) {
        auto* layer = new BitmapLayer(p, kWidth, kHeight);
        unsigned int* px = layer->pixels()->bits();
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const double fx = double(x) / kWidth, fy = double(y) / kHeight;
                const int noise = int(rng.bounded(7)) - 3;
                const int r = std::clamp(int(255 * fx * (l + 1) / kLayers) + noise, 0, 255);
                const int g = std::clamp(int(128 + 100 * std::sin(fx * (7 + l) + fy * 5)) + noise, 0, 255);
                const int b = std::clamp(int(255 * fy * (1 - fx)) + noise, 0, 255);
                const unsigned a = l == kLayers - 1 ? (x < kWidth / 2 ? 0x80u : 0xffu) : 0xffu;
                px[size_t(y) * kWidth + x] =
                    (a << 24) | (unsigned(r) << 16) | (unsigned(g) << 8) | unsigned(b);
            }
        if (l == 1) {
            auto* mask = new ImageSurface(kWidth, kHeight);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    mask->bits()[size_t(y) * kWidth + x] =
                        0xff000000u | (unsigned((x + y) / 40 % 256) * 0x010101u);
            layer->setMask(mask);
        }
        p->insertLayer(layer, nullptr);
    }
    return p;
}

Project* sharedProject()
{
    static std::unique_ptr<Project> project(buildProject());
    return project.get();
}

QString projectPath()
{
    static QTemporaryDir dir;
    return dir.filePath(QStringLiteral("bench.mvx"));
}

// The planes the writer compresses: every strip of every surface (masks too), channel by channel.
std::vector<QByteArray> allPlanes()
{
    std::vector<QByteArray> planes;
    const int strip = surfaceStripHeight(kWidth);
    for (Layer* layer : sharedProject()->layers()) {
        std::vector<const ImageSurface*> surfaces;
        if (layer->mask()) surfaces.push_back(layer->mask());
        surfaces.push_back(static_cast<BitmapLayer*>(layer)->pixels());
        for (const ImageSurface* s : surfaces)
            for (int y = 0; y < s->height(); y += strip)
                for (int c = 0; c < 4; ++c)
                    planes.push_back(
                        s->extractChannel(0, y, s->width(), std::min(strip, s->height() - y), c));
    }
    return planes;
}

// Mean wall seconds per iteration, by name, for the closing ratios.
std::map<std::string, double>& timings()
{
    return bench::timings();
}

using WallClock = bench::WallClock;

// While alive, freed blocks stay with the allocator and new ones come from them.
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

int poolThreads()
{
    return workerPool()->maxThreadCount();
}

struct CompressedPlane
{
    std::vector<unsigned char> data;
    uLong size;
};

const std::vector<CompressedPlane>& compressedPlanes()
{
    static const std::vector<CompressedPlane> planes = [] {
        std::vector<CompressedPlane> out;
        for (const QByteArray& plane : allPlanes()) {
            uLongf len = compressBound(uLong(plane.size()));
            std::vector<unsigned char> buf(len);
            compress2(buf.data(), &len, reinterpret_cast<const Bytef*>(plane.constData()), uLong(plane.size()), 5);
            buf.resize(len);
            out.push_back({std::move(buf), uLong(plane.size())});
        }
        return out;
    }();
    return planes;
}

void BM_SaveProject(benchmark::State& state)
{
    Project* p = sharedProject();
    WallClock clock;
    for (auto _ : state) {
        clock.start();
        const int rc = saveProjectFile(projectPath(), p);
        clock.stop();
        if (rc != 0) state.SkipWithError("save failed");
    }
    clock.record(state, "save");
    state.counters["threads"] = poolThreads();
    state.counters["file MB"] = double(QFile(projectPath()).size()) / 1e6;
    state.counters["Mpx/s"] =
        benchmark::Counter(kLayerPixels / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_LoadProject(benchmark::State& state, bool keep)
{
    if (!QFile::exists(projectPath())) saveProjectFile(projectPath(), sharedProject());
    std::optional<KeepFreedMemory> kept;
    if (keep) {
        kept.emplace();
        Project* warm = nullptr; // the allocator's pages, once
        loadProjectFile(projectPath(), &warm);
        delete warm;
    }
    WallClock clock;
    for (auto _ : state) {
        Project* p = nullptr;
        clock.start();
        const int rc = loadProjectFile(projectPath(), &p);
        clock.stop();
        if (rc != 0) state.SkipWithError("load failed");
        state.PauseTiming();
        delete p;
        state.ResumeTiming();
    }
    clock.record(state, keep ? "load kept" : "load");
    state.counters["threads"] = poolThreads();
    state.counters["Mpx/s"] =
        benchmark::Counter(kLayerPixels / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
}

// The serial lower bound of writing: compress2 at level 5 over the same planes, one thread.
void BM_ZlibDeflateSerial(benchmark::State& state)
{
    const std::vector<QByteArray> planes = allPlanes();
    double total = 0;
    std::vector<unsigned char> out;
    for (auto _ : state) {
        total = 0;
        for (const QByteArray& plane : planes) {
            uLongf len = compressBound(uLong(plane.size()));
            out.resize(len);
            compress2(out.data(), &len, reinterpret_cast<const Bytef*>(plane.constData()),
                      uLong(plane.size()), 5);
            total += double(len) + 4;
        }
    }
    state.counters["planes MB"] = total / 1e6;
    state.counters["Mpx/s"] =
        benchmark::Counter(kLayerPixels / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
}

// The serial lower bound of reading: uncompress of the same planes, one thread.
void BM_ZlibInflateSerial(benchmark::State& state)
{
    const auto& compressed = compressedPlanes();
    std::vector<unsigned char> out;
    for (auto _ : state) {
        for (const auto& c : compressed) {
            out.resize(c.size);
            uLongf len = c.size;
            uncompress(out.data(), &len, c.data.data(), uLong(c.data.size()));
        }
    }
    state.counters["Mpx/s"] =
        benchmark::Counter(kLayerPixels / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
}

// zlib on as many threads as ours, on the same pool: every plane inflated into a buffer of its own
// (the planes' bytes, as a load must hold them). Mode 0: fresh buffers each time (the allocator's
// default); 1: fresh buffers with freed memory kept by the allocator; 2: the same buffers every time
// (the peer at its very best, no allocation at all); 3: fresh buffers each time from the editor's
// own image allocator (large buffers mapped on 2 MiB pages, as a load's surfaces are): the like for
// like of a load.
void BM_ZlibInflateParallel(benchmark::State& state)
{
    const int mode = int(state.range(0));
    const auto& compressed = compressedPlanes();
    std::optional<KeepFreedMemory> kept;
    if (mode == 1) kept.emplace();
    // Buffers without a zero fill (the inflate writes every byte), as a load allocates its surfaces.
    std::vector<std::unique_ptr<unsigned char[]>> outs(compressed.size());
    if (mode != 0)
        for (size_t i = 0; i < compressed.size(); ++i) {
            outs[i].reset(new unsigned char[compressed[i].size]);
            std::memset(outs[i].get(), 0, compressed[i].size); // the pages, once
        }
    if (mode == 1)
        for (auto& o : outs)
            o.reset(); // freed, kept by the allocator
    std::vector<size_t> index(compressed.size());
    for (size_t i = 0; i < index.size(); ++i)
        index[i] = i;
    // Mode 3's buffers: whole 32-bit rows of the plane's bytes, from the image allocator.
    std::vector<unsigned int*> images(compressed.size(), nullptr);
    const auto imageWidth = [&](size_t i) { return int((compressed[i].size + 4 * kWidth - 1) / (4 * kWidth)); };
    WallClock clock;
    for (auto _ : state) {
        clock.start();
        QtConcurrent::blockingMap(workerPool(), index, [&](size_t i) {
            unsigned char* out = nullptr;
            if (mode == 3) {
                images[i] = ImageSurface::allocBuffer(kWidth, imageWidth(i));
                out = reinterpret_cast<unsigned char*>(images[i]);
            } else {
                if (mode != 2) outs[i].reset(new unsigned char[compressed[i].size]);
                out = outs[i].get();
            }
            uLongf len = compressed[i].size;
            uncompress(out, &len, compressed[i].data.data(), uLong(compressed[i].data.size()));
        });
        clock.stop();
        if (mode == 3) {
            state.PauseTiming();
            for (size_t i = 0; i < images.size(); ++i)
                ImageSurface::freeBuffer(images[i], kWidth, imageWidth(i));
            state.ResumeTiming();
        }
        if (mode != 2) {
            state.PauseTiming();
            for (auto& o : outs)
                o.reset();
            state.ResumeTiming();
        }
    }
    static const char* const kNames[] = {"zlib inflate fresh", "zlib inflate kept", "zlib inflate reused",
                                         "zlib inflate image memory"};
    clock.record(state, kNames[mode]);
    state.counters["threads"] = poolThreads();
    state.counters["Mpx/s"] =
        benchmark::Counter(kLayerPixels / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
}

// compress2 at level 5 over the same planes on as many threads as ours, on the same pool.
void BM_ZlibDeflateParallel(benchmark::State& state)
{
    const std::vector<QByteArray> planes = allPlanes();
    std::vector<std::vector<unsigned char>> outs(planes.size());
    for (size_t i = 0; i < planes.size(); ++i)
        outs[i].resize(compressBound(uLong(planes[i].size())));
    std::vector<size_t> index(planes.size());
    for (size_t i = 0; i < index.size(); ++i)
        index[i] = i;
    WallClock clock;
    for (auto _ : state) {
        clock.start();
        QtConcurrent::blockingMap(workerPool(), index, [&](size_t i) {
            uLongf len = uLongf(outs[i].size());
            compress2(outs[i].data(), &len, reinterpret_cast<const Bytef*>(planes[i].constData()),
                      uLong(planes[i].size()), 5);
        });
        clock.stop();
    }
    clock.record(state, "zlib deflate");
    state.counters["threads"] = poolThreads();
    state.counters["Mpx/s"] =
        benchmark::Counter(kLayerPixels / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
}

// A project of one 6000 x 4000 camera-raw layer (48-bit samples, photo-like light with grain).
QString rawProjectPath()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("raw.mvx"));
        FIBITMAP* raw = FreeImage_AllocateT(FIT_RGB16, kWidth, kHeight);
        QRandomGenerator rng(5);
        for (int y = 0; y < kHeight; ++y) {
            auto* row = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(raw, y));
            for (int x = 0; x < kWidth; ++x) {
                const int n = int(rng.bounded(256));
                row[x].red = WORD(4000 + x * 40000 / kWidth + n * 16);
                row[x].green = WORD(6000 + y * 30000 / kHeight + n * 16);
                row[x].blue = WORD(20000 - (x + y) * 8000 / (kWidth + kHeight) + n * 16);
            }
        }
        std::unique_ptr<Project> project(new Project(kWidth, kHeight));
        Layer* layer = CameraRawLayer::createForBitmap(project.get(), raw, nullptr);
        project->insertLayer(layer, nullptr);
        saveProjectFile(p, project.get());
        return p;
    }();
    return path;
}

// The raw layer's planes as the file holds them: compressed, big-endian 16-bit samples, per tile.
const std::vector<CompressedPlane>& rawCompressedPlanes()
{
    static const std::vector<CompressedPlane> planes = [] {
        std::unique_ptr<Project> project;
        Project* p = nullptr;
        loadProjectFile(rawProjectPath(), &p, RawLayerFinish::ByCaller);
        project.reset(p);
        auto* layer = qobject_cast<CameraRawLayer*>(project->layers().value(0));
        std::vector<CompressedPlane> out;
        constexpr int kTile = 1024;
        for (int y = 0; y < kHeight; y += kTile)
            for (int x = 0; x < kWidth; x += kTile)
                for (int c = 0; c < 3; ++c) {
                    const QByteArray plane =
                        layer->rawTileData(x, y, std::min(kTile, kWidth - x), std::min(kTile, kHeight - y), c);
                    uLongf len = compressBound(uLong(plane.size()));
                    std::vector<unsigned char> buf(len);
                    compress2(buf.data(), &len, reinterpret_cast<const Bytef*>(plane.constData()),
                              uLong(plane.size()), 5);
                    buf.resize(len);
                    out.push_back({std::move(buf), uLong(plane.size())});
                }
        return out;
    }();
    return planes;
}

// The reader's share of opening the raw project (its reduced copies and thumbnail are made after, by
// the caller, on a worker).
void BM_LoadRawProject(benchmark::State& state)
{
    const QString path = rawProjectPath();
    WallClock clock;
    for (auto _ : state) {
        Project* p = nullptr;
        clock.start();
        const int rc = loadProjectFile(path, &p, RawLayerFinish::ByCaller);
        clock.stop();
        if (rc != 0) state.SkipWithError("load failed");
        state.PauseTiming();
        delete p;
        state.ResumeTiming();
    }
    clock.record(state, "raw load");
    state.counters["threads"] = poolThreads();
    state.counters["file MB"] = double(QFile(path).size()) / 1e6;
}

// The peer: zlib inflating the same planes on as many threads as ours, on the same pool, into one
// 48-bit image from the editor's image allocator (the planes' bytes side by side, unswapped).
void BM_ZlibInflateRawParallel(benchmark::State& state)
{
    const auto& compressed = rawCompressedPlanes();
    std::vector<size_t> index(compressed.size());
    for (size_t i = 0; i < index.size(); ++i)
        index[i] = i;
    std::vector<qsizetype> offsets(compressed.size(), 0);
    for (size_t i = 1; i < compressed.size(); ++i)
        offsets[i] = offsets[i - 1] + qsizetype(compressed[i - 1].size);
    const qsizetype total = offsets.back() + qsizetype(compressed.back().size);
    const int rows = int((total + 4 * kWidth - 1) / (4 * kWidth));
    WallClock clock;
    for (auto _ : state) {
        clock.start();
        unsigned int* image = ImageSurface::allocBuffer(kWidth, rows);
        auto* bytes = reinterpret_cast<unsigned char*>(image);
        QtConcurrent::blockingMap(workerPool(), index, [&](size_t i) {
            uLongf len = compressed[i].size;
            uncompress(bytes + offsets[i], &len, compressed[i].data.data(), uLong(compressed[i].data.size()));
        });
        clock.stop();
        state.PauseTiming();
        ImageSurface::freeBuffer(image, kWidth, rows);
        state.ResumeTiming();
    }
    clock.record(state, "zlib inflate raw");
    state.counters["threads"] = poolThreads();
}

} // namespace

BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_LoadProject, fresh_memory, false)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_LoadProject, kept_memory, true)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ZlibDeflateSerial)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ZlibDeflateParallel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ZlibInflateSerial)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ZlibInflateParallel)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LoadRawProject)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ZlibInflateRawParallel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto& t = timings();
    const auto ratio = [&](const char* ours, const char* peer) {
        const auto a = t.find(ours), b = t.find(peer);
        if (a == t.end() || b == t.end()) return;
        std::printf("ratio %-10s / %-20s on %d threads: %.2f  (%.1f ms vs %.1f ms)\n", ours, peer, poolThreads(),
                    a->second / b->second, a->second * 1e3, b->second * 1e3);
    };
    ratio("load", "zlib inflate fresh");
    ratio("load", "zlib inflate image memory");
    ratio("load kept", "zlib inflate kept");
    ratio("load kept", "zlib inflate reused");
    ratio("save", "zlib deflate");
    ratio("raw load", "zlib inflate raw");
    // The aim: a four-layer load within 1.5 x zlib inflating the same planes into buffers it reuses.
    bench::printAim("project load, 4 layers 24 MP", t.count("load kept") ? t.at("load kept") : 0.0,
                    "zlib inflate into reused buffers", t.count("zlib inflate reused") ? t.at("zlib inflate reused") : 0.0,
                    1.5);
    std::printf("(the machine is shared and loaded, so figures vary between runs)\n");
    return 0;
}
