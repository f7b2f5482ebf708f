// Composites a 6000 x 4000 project of eight layers (Normal, Multiply, Screen, Overlay at 50 %, one
// masked layer and three more) through the project's own tile pipeline: a full-resolution pass of the
// whole canvas, an interactive pass of the whole view at zoom 0.25 and an interactive pass after a small
// edit at zoom 0.25. libvips's vips_composite of the same eight layers runs in the same process for
// comparison; its opacity and mask are folded into the layers' alpha beforehand (outside the timing).
// Both write into memory written before: ours into the project's composite (kept between passes),
// libvips through a memory image over a buffer touched once and reused; both on all threads.

// First: glib's headers use the word Qt defines as a keyword macro.
#include "PeerSupport.h"
#include "document/layers/BitmapLayer.h"
#include "document/Project.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kLayers = 8;
// Blend mode and opacity per layer, bottom first; layer 5 has a mask.
constexpr int kModes[kLayers] = {0, 0, 1, 2, 3, 0, 1, 2};
constexpr float kOpacity[kLayers] = {1.0f, 1.0f, 1.0f, 1.0f, 0.5f, 1.0f, 0.8f, 1.0f};
constexpr int kMaskedLayer = 5;

double g_fullSeconds = 0.0;
double g_vipsSeconds = 0.0;
double g_smallEditSeconds = 0.0;

struct Document
{
    std::unique_ptr<Project> project;
    std::vector<BitmapLayer*> layers; // bottom first

    Document()
    {
        project = std::make_unique<Project>(kWidth, kHeight);
        QRandomGenerator rng(6000);
        for (int i = 0; i < kLayers; ++i) {
            auto* layer = new BitmapLayer(project.get(), kWidth, kHeight);
            ImageSurface* px = layer->pixels();
            rng.fillRange(px->bits(), size_t(px->pixelCount()));
            if (i == 0)
                for (qsizetype k = 0; k < px->pixelCount(); ++k) px->bits()[k] |= 0xff000000u;
            layer->setBlendMode(kModes[i]);
            layer->setOpacity(kOpacity[i]);
            if (i == kMaskedLayer) {
                auto* mask = new ImageSurface(kWidth, kHeight);
                mask->setMono(true);
                for (int y = 0; y < kHeight; ++y)
                    for (int x = 0; x < kWidth; ++x)
                        mask->bits()[qsizetype(y) * kWidth + x] = 0xff000000u | (((x + y) / 16) & 0xff) * 0x010101u;
                layer->setMask(mask);
                layer->setIsMaskSelected(false);
            }
            project->insertLayer(layer, project->currentLayer());
            layers.push_back(layer);
        }
        project->setIsActive(true);
    }
};

Document& document()
{
    static Document d;
    return d;
}

void setRate(benchmark::State& state, double pixels)
{
    state.counters["Mpx/s"] = benchmark::Counter(pixels / 1.0e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Every tile at full resolution, as the full-quality thread does it.
void BM_FullPass(benchmark::State& state)
{
    Project* p = document().project.get();
    double best = 1e30;
    for (auto _ : state) {
        p->setTilesDirty(p->canvasRect(), true);
        const auto t0 = std::chrono::steady_clock::now();
        p->compositeProject(false);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    g_fullSeconds = best;
    setRate(state, double(kWidth) * kHeight);
}

// The whole view at zoom 0.25 (step 4), as after a change of every tile.
void BM_InteractiveWholeView(benchmark::State& state)
{
    Project* p = document().project.get();
    p->setViewport(p->canvasRect(), QPointF(), 0.25f);
    for (auto _ : state) {
        p->setTilesDirty(p->canvasRect(), true);
        p->compositeProject(true);
    }
    setRate(state, double(kWidth / 4) * (kHeight / 4));
}

// A 100 x 100 edit at zoom 0.25: only the tiles under it are composited.
void BM_InteractiveSmallEdit(benchmark::State& state)
{
    Project* p = document().project.get();
    p->setViewport(p->canvasRect(), QPointF(), 0.25f);
    int i = 0;
    for (auto _ : state) {
        const QRect edit((i * 977) % (kWidth - 100), (i * 613) % (kHeight - 100), 100, 100);
        ++i;
        p->setTilesDirty(edit, true);
        const auto t0 = bench::Clock::now();
        p->compositeProject(true);
        g_smallEditSeconds += bench::secondsSince(t0);
    }
    if (state.iterations() > 0) g_smallEditSeconds /= double(state.iterations());
    // At most four 64 x 64 tiles at step 4.
    setRate(state, 4.0 * 16 * 16);
}

#if MORVANTA_HAVE_VIPS
void BM_VipsComposite(benchmark::State& state)
{
    Document& d = document();
    bench::SameThreads same(0);
    const size_t bytes = size_t(kWidth) * kHeight * 4;
    // Straight-alpha copies with opacity and mask folded into alpha; bytes B, G, R, A (the channel
    // order does not change the work).
    std::vector<std::vector<unsigned int>> copies(kLayers);
    std::vector<VipsImage*> in(kLayers, nullptr);
    std::vector<int> modes;
    for (int i = 0; i < kLayers; ++i) {
        const ImageSurface* px = d.layers[size_t(i)]->pixels();
        copies[size_t(i)].assign(px->constBits(), px->constBits() + px->pixelCount());
        const ImageSurface* mask = i == kMaskedLayer ? d.layers[size_t(i)]->mask() : nullptr;
        const unsigned o = unsigned(kOpacity[i] * 256.0f);
        if (o < 256 || mask)
            for (qsizetype k = 0; k < px->pixelCount(); ++k) {
                unsigned int& v = copies[size_t(i)][size_t(k)];
                unsigned a = ((v >> 24) * o) >> 8;
                if (mask) a = (a * (mask->constBits()[k] & 0xff) + 127) / 255;
                v = (v & 0x00ffffffu) | (a << 24);
            }
        VipsImage* raw = vips_image_new_from_memory(copies[size_t(i)].data(), bytes, kWidth, kHeight, 4,
                                                    VIPS_FORMAT_UCHAR);
        vips_copy(raw, &in[size_t(i)], "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
        g_object_unref(raw);
        if (i > 0) {
            static const VipsBlendMode table[4] = {VIPS_BLEND_MODE_OVER, VIPS_BLEND_MODE_MULTIPLY,
                                                   VIPS_BLEND_MODE_SCREEN, VIPS_BLEND_MODE_OVERLAY};
            modes.push_back(int(table[kModes[i]]));
        }
    }
    double best = 1e30;
    bench::TouchedBuffer target(bytes);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        VipsImage* composed = nullptr;
        VipsImage* cast = nullptr;
        if (vips_composite(in.data(), &composed, kLayers, modes.data(), nullptr) ||
            vips_cast_uchar(composed, &cast, nullptr) || bench::vipsWriteInto(cast, target) != 0)
            state.SkipWithError(vips_error_buffer());
        if (cast) g_object_unref(cast);
        if (composed) g_object_unref(composed);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    for (VipsImage* image : in) g_object_unref(image);
    setRate(state, double(kWidth) * kHeight);
    if (g_fullSeconds > 0.0) state.counters["vips/ours"] = best / g_fullSeconds;
    g_vipsSeconds = best;
    std::printf("full pass: ours %.1f ms, libvips %.1f ms, libvips time / ours %.2f\n", g_fullSeconds * 1e3,
                best * 1e3, g_fullSeconds > 0.0 ? best / g_fullSeconds : 0.0);
}
#endif

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
#if MORVANTA_HAVE_VIPS
    if (VIPS_INIT(argv[0])) return 1;
#endif
    benchmark::RegisterBenchmark("Composite/full/6000x4000x8", BM_FullPass)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);
    benchmark::RegisterBenchmark("Composite/interactive/zoom0.25/wholeView", BM_InteractiveWholeView)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Composite/interactive/zoom0.25/smallEdit", BM_InteractiveSmallEdit)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
#if MORVANTA_HAVE_VIPS
    benchmark::RegisterBenchmark("VipsComposite/6000x4000x8", BM_VipsComposite)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);
#endif
    if (!bench::runBenchmarks(argc, argv)) return 1;
    // The aims: a small edit's view within one frame; the full pass no slower than libvips.
    bench::printAim("composite after a small edit, 8 layers at zoom 0.25", g_smallEditSeconds, "one frame", 0.016, 1.0);
#if MORVANTA_HAVE_VIPS
    bench::printAim("full-resolution composite, 8 layers 24 MP", g_fullSeconds, "vips_composite", g_vipsSeconds, 1.0);
#else
    bench::printAimUnmeasured("full-resolution composite, 8 layers 24 MP", "vips_composite not built", 1.0);
#endif
    return 0;
}
