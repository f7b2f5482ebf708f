// Saving and loading a 6000 x 4000 project with four full-size bitmap layers (one with a mask),
// beside the lower bound of a serial writer and reader: zlib at level 5 alone over the same planes on
// one thread. Counters: file size, compressed plane bytes and megapixels of layer content per second.

#include "document/BitmapLayer.h"
#include "document/Project.h"
#include "document/ProjectFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <memory>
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

void BM_SaveProject(benchmark::State& state)
{
    Project* p = sharedProject();
    for (auto _ : state) {
        if (saveProjectFile(projectPath(), p) != 0) state.SkipWithError("save failed");
    }
    state.counters["file MB"] = double(QFile(projectPath()).size()) / 1e6;
    state.counters["Mpx/s"] =
        benchmark::Counter(kLayerPixels / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_LoadProject(benchmark::State& state)
{
    if (!QFile::exists(projectPath())) saveProjectFile(projectPath(), sharedProject());
    for (auto _ : state) {
        Project* p = nullptr;
        if (loadProjectFile(projectPath(), &p) != 0) state.SkipWithError("load failed");
        state.PauseTiming();
        delete p;
        state.ResumeTiming();
    }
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
    std::vector<std::pair<std::vector<unsigned char>, uLong>> compressed;
    for (const QByteArray& plane : allPlanes()) {
        uLongf len = compressBound(uLong(plane.size()));
        std::vector<unsigned char> buf(len);
        compress2(buf.data(), &len, reinterpret_cast<const Bytef*>(plane.constData()), uLong(plane.size()),
                  5);
        buf.resize(len);
        compressed.emplace_back(std::move(buf), uLong(plane.size()));
    }
    std::vector<unsigned char> out;
    for (auto _ : state) {
        for (const auto& c : compressed) {
            out.resize(c.second);
            uLongf len = c.second;
            uncompress(out.data(), &len, c.first.data(), uLong(c.first.size()));
        }
    }
    state.counters["Mpx/s"] =
        benchmark::Counter(kLayerPixels / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LoadProject)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ZlibDeflateSerial)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ZlibInflateSerial)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
