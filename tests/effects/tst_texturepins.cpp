// Wave, Halftone, Photocopy, Film Grain, Lens Bokeh and the splat generators (Grunge, Light Leaks, Light
// Spots) pinned to their output: every row runs the filter on the worker pool,
// on one thread and as one work item, and hashes the pool's output. The expected hashes are the output
// of the code as it stood when the rows were written (checked then against the per-pixel references of
// tst_blockwave and tst_clarity); they keep later rewrites of the kernels (row kernels, instruction
// sets) to the same bits at every preview step, with and without a selection, at the layer's edges.
#include "effects/HalftoneFilter.h"
#include "effects/PhotocopyFilter.h"
#include "effects/WaveFilter.h"
#include "effects/EffectMath.h"
#include "effects/WaveRows.h"
#include "effects/generate/FilmGrainFilter.h"
#include "effects/generate/FilmGrainRows.h"
#include "effects/generate/GrungifyFilter.h"
#include "effects/generate/LightLeaksFilter.h"
#include "effects/generate/LightSpotsFilter.h"
#include "effects/generate/TextureOverlayFilter.h"
#include "imaging/TextureCache.h"
#include "support/EffectTesting.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace EffectTesting;

namespace {

// Builds a fresh filter for a row's class name. A name that matches none of the eight gives a null
// pointer, which pixelsPinned rejects with QVERIFY before it sets any property.
std::unique_ptr<Filter> makeFilter(const QString& className)
{
    if (className == QLatin1String("WaveFilter")) return std::make_unique<WaveFilter>();
    if (className == QLatin1String("HalftoneFilter")) return std::make_unique<HalftoneFilter>();
    if (className == QLatin1String("PhotocopyFilter")) return std::make_unique<PhotocopyFilter>();
    if (className == QLatin1String("FilmGrainFilter")) return std::make_unique<FilmGrainFilter>();
    if (className == QLatin1String("TextureOverlayFilter")) return std::make_unique<TextureOverlayFilter>();
    // The splat generators take their textures when attached (which also draws a seed; rows set theirs).
    std::unique_ptr<Filter> splats;
    if (className == QLatin1String("GrungifyFilter")) splats = std::make_unique<GrungifyFilter>();
    if (className == QLatin1String("LightLeaksFilter")) splats = std::make_unique<LightLeaksFilter>();
    if (className == QLatin1String("LightSpotsFilter")) splats = std::make_unique<LightSpotsFilter>();
    // Attaching here, with no document or target, happens before pixelsPinned applies the row's
    // parameters. Each splat row's "seed" therefore replaces the one drawn on attach.
    if (splats) splats->setTarget(nullptr, nullptr);
    return splats;
}

} // namespace

class TestTexturePins : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One texture cache serves every test function and every row, and it is destroyed only after
    // the last one has run.
    void initTestCase() { TextureCache::create(); }
    void cleanupTestCase() { TextureCache::destroy(); }
    void pixelsPinned_data();
    void pixelsPinned();
    void waveRowsAgree_data();
    void waveRowsAgree();
    void photocopyRowsAgree_data();
    void photocopyRowsAgree();
    void filmGrainRowsAgree_data();
    void filmGrainRowsAgree();
};

// Each row gives, in the order pixelsPinned unpacks them: a name, the filter class, the property
// values, the layer rectangle, the alpha mode handed to randomSurface, the region to filter, the
// preview step and the expected 64-bit hash.
void TestTexturePins::pixelsPinned_data()
{
    // NaN values go in as ordinary properties. The NaN wave row and the NaN photocopy row expect
    // the same hash as the default-parameter row with the same layer, alpha mode and step, so NaN
    // must give exactly the default output there.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Odd sizes, wider than one row kernel's block; the offset layer lies inside a larger canvas.
    const QRect photo(0, 0, 151, 109), offset(-9, 5, 133, 97);
    // The selection lies inside the 151 x 109 photo. The edges rectangle spans x -30..89 and y
    // 40..239, so it hangs past the photo's left and bottom sides and the run must clip it.
    const QRect selection(23, 17, 61, 45), edges(-30, 40, 120, 200);
    const QVariantMap none;
    const QVariantMap waveStrong{{"amplitude", 35.0f}, {"frequency", 60.0f}};
    const QVariantMap waveWild{{"amplitude", 200.0f}, {"frequency", 3.0f}, {"variation", -2.0f}};
    const QVariantMap waveFine{{"amplitude", 7.5f}, {"frequency", 0.0f}, {"variation", 1000.0f}};
    // With amplitude 0 the displaced row y + noise x amplitude, as traced in waveRowsAgree, is the
    // sample's own row.
    const QVariantMap waveFlat{{"amplitude", 0.0f}};
    const QVariantMap waveSqueezed{{"amplitude", 12.3f}, {"frequency", 17.0f}, {"variation", 0.01f}};
    const QVariantMap waveNaN{{"amplitude", nan}, {"frequency", nan}, {"variation", nan}};
    const QVariantMap halftone9{{"size", 9}}, halftone1{{"size", 1}}, halftone100{{"size", 100}};
    const QVariantMap halftone4{{"size", 4}};
    const QVariantMap grainStrong{{"amount", 3.5f}}, grainHuge{{"amount", 1e7f}}, grainNegative{{"amount", -0.75f}};
    // The grain texture repeats every 256 pixels: layers wider than that, and one left of the origin.
    const QRect wide(0, 0, 301, 37), wideOffset(-290, -3, 333, 29);
    // Bokeh densities and opacities below, inside and past 0..1, plus NaN; the "no opacity" row
    // sets only opacity -1.
    const QVariantMap bokehDense{{"density", 0.8f}, {"opacity", 0.6f}}, bokehNaN{{"density", nan}, {"opacity", nan}};
    const QVariantMap bokehFull{{"density", 7.0f}, {"opacity", 5.0f}}, bokehNone{{"opacity", -1.0f}};
    const QVariantMap copyNegative{{"radius", 3.0f}, {"strength", -4.0f}}, copyNaN{{"strength", nan}};
    const QVariantMap copySoft{{"radius", 1.5f}, {"strength", 0.5f}}, copyHard{{"radius", 12.0f}, {"strength", 9.0f}};
    // Splats over small layers: densities high enough for many dabs to overlap every pixel.
    const QVariantMap grunge{{"density", 40.0f}, {"opacity", 0.8f}, {"seed", 7}};
    const QVariantMap leaks{{"density", 2.0f}, {"opacity", 0.9f}, {"seed", 6}};
    const QVariantMap spots{{"density", 0.8f}, {"size", 60.0f}, {"seed", 5}};
    // Rows that share a hash state equal outputs: wave step 2 and wave with NaN parameters, and
    // photocopy step 2 and photocopy with NaN strength. Changing either row of a pair means
    // changing both.
    const PinnedRun rows[] = {
        {"wave, step 1", "WaveFilter", none, photo, 2, photo, 1, 0x8f2077e32d3955beull},
        {"wave, step 2", "WaveFilter", none, photo, 2, photo, 2, 0x11c31b714444bf37ull},
        {"wave, step 4", "WaveFilter", none, photo, 2, photo, 4, 0xee61144e3fc50346ull},
        {"wave, strong, any alpha, step 1", "WaveFilter", waveStrong, photo, 1, photo, 1, 0x561873c88e592795ull},
        {"wave, strong, any alpha, step 2", "WaveFilter", waveStrong, photo, 1, photo, 2, 0xc0467edd7965e948ull},
        {"wave, offset layer, step 1", "WaveFilter", waveStrong, offset, 1, offset, 1, 0xc218188603b88bacull},
        {"wave, offset layer, step 2", "WaveFilter", waveStrong, offset, 2, offset, 2, 0x462539cf9d31925bull},
        {"wave, wild, cut at the edges", "WaveFilter", waveWild, photo, 2, edges, 1, 0x91dac04571ebc566ull},
        {"wave, wild, cut at the edges, step 2", "WaveFilter", waveWild, photo, 1, edges, 2, 0x96e1f40927288b15ull},
        {"wave, fine, step 1", "WaveFilter", waveFine, photo, 2, photo, 1, 0xbfada3fad06615bfull},
        {"wave, fine, step 4", "WaveFilter", waveFine, offset, 1, offset, 4, 0xf514d7d77819b05full},
        {"wave, flat", "WaveFilter", waveFlat, photo, 1, photo, 2, 0x046e1390c8a18c69ull},
        {"wave, squeezed", "WaveFilter", waveSqueezed, photo, 2, photo, 1, 0xeda1428f6adf3387ull},
        {"wave, NaN parameters", "WaveFilter", waveNaN, photo, 2, photo, 2, 0x11c31b714444bf37ull},
        {"wave, selection, step 1", "WaveFilter", waveStrong, photo, 0, selection, 1, 0x20ea966e427be1ecull},
        {"wave, selection, step 2", "WaveFilter", waveStrong, photo, 0, selection, 2, 0xb575f5fea2577dc5ull},
        {"wave, selection, step 4", "WaveFilter", waveStrong, photo, 0, QRect(21, 13, 63, 47), 4, 0xd32e7367ee902e1cull},
        {"wave, small region, step 2", "WaveFilter", waveStrong, photo, 1, QRect(37, 29, 9, 7), 2, 0x1e7a939642bfdf41ull},
        {"halftone, step 1", "HalftoneFilter", halftone9, photo, 1, photo, 1, 0xaf9c6c765a150810ull},
        {"halftone, step 2", "HalftoneFilter", halftone9, photo, 1, photo, 2, 0x7f0c8d83e995fde4ull},
        {"halftone, step 4", "HalftoneFilter", halftone9, photo, 2, photo, 4, 0xa2f897f45db8cf75ull},
        {"halftone, default, offset layer", "HalftoneFilter", none, offset, 1, offset, 1, 0x10b13e0dd8e1c13eull},
        {"halftone, default, offset layer, step 2", "HalftoneFilter", none, offset, 2, offset, 2, 0xedfe69205e3d6966ull},
        {"halftone, size 1", "HalftoneFilter", halftone1, photo, 1, photo, 1, 0xbfe8c9bbcda219a7ull},
        {"halftone, size 4, step 2", "HalftoneFilter", halftone4, photo, 2, photo, 2, 0xe175144b91062082ull},
        {"halftone, size 100, cut at the edges", "HalftoneFilter", halftone100, photo, 1, edges, 1, 0x58cf6045b0a1f04dull},
        {"halftone, size 100, step 2", "HalftoneFilter", halftone100, offset, 2, offset, 2, 0xf687f6c5f8ce51c6ull},
        {"halftone, selection, step 1", "HalftoneFilter", halftone9, photo, 0, selection, 1, 0xf973d79ac4c1bc58ull},
        {"halftone, selection, step 2", "HalftoneFilter", halftone9, photo, 0, selection, 2, 0xfe1ca01964da837cull},
        {"halftone, selection, step 4", "HalftoneFilter", halftone9, photo, 0, QRect(21, 13, 63, 47), 4, 0x86a5f35a5e305f70ull},
        {"photocopy, step 1", "PhotocopyFilter", none, photo, 2, photo, 1, 0xa70ba54a82439b9cull},
        {"photocopy, step 2", "PhotocopyFilter", none, photo, 2, photo, 2, 0x362561996f59fcb6ull},
        {"photocopy, step 4", "PhotocopyFilter", none, photo, 1, photo, 4, 0x3a61ba996b7828a6ull},
        {"photocopy, soft, offset layer", "PhotocopyFilter", copySoft, offset, 1, offset, 1, 0x2b7f7a63ce3ae026ull},
        {"photocopy, hard, cut at the edges, step 2", "PhotocopyFilter", copyHard, photo, 2, edges, 2, 0x16dd971e6304f722ull},
        {"photocopy, selection, step 2", "PhotocopyFilter", copyHard, photo, 0, selection, 2, 0x7e2863d6c06a8acdull},
        {"photocopy, negative strength", "PhotocopyFilter", copyNegative, photo, 1, photo, 1, 0x1ce19dd01a4e9100ull},
        {"photocopy, NaN strength, step 2", "PhotocopyFilter", copyNaN, photo, 2, photo, 2, 0x362561996f59fcb6ull},
        {"bokeh, step 1", "TextureOverlayFilter", none, photo, 1, photo, 1, 0xf86425ee8bd792e4ull},
        {"bokeh, step 2", "TextureOverlayFilter", bokehDense, photo, 1, photo, 2, 0xda2c007670e3f5e9ull},
        {"bokeh, step 4", "TextureOverlayFilter", bokehDense, photo, 2, photo, 4, 0x7411ed4428dbc286ull},
        {"bokeh, offset layer, step 1", "TextureOverlayFilter", bokehDense, offset, 1, offset, 1, 0x61ca8b6570f6fa24ull},
        {"bokeh, offset layer, step 2", "TextureOverlayFilter", bokehFull, offset, 1, offset, 2, 0x0dfe4ca79e479cf9ull},
        {"bokeh, wide, step 2", "TextureOverlayFilter", bokehDense, wideOffset, 1, wideOffset, 2, 0xdbfa9d6079800daeull},
        {"bokeh, cut at the edges", "TextureOverlayFilter", bokehDense, photo, 1, edges, 1, 0x262ecf20da87033bull},
        {"bokeh, cut at the edges, step 2", "TextureOverlayFilter", bokehFull, photo, 1, edges, 2, 0xec3421480dcf2bdeull},
        {"bokeh, NaN parameters", "TextureOverlayFilter", bokehNaN, photo, 1, photo, 2, 0x5dc0100cedd28f99ull},
        {"bokeh, no opacity", "TextureOverlayFilter", bokehNone, photo, 1, photo, 1, 0x86c1648447f2cefaull},
        {"bokeh, selection, step 2", "TextureOverlayFilter", bokehDense, photo, 0, selection, 2, 0x84222ae63c3247b7ull},
        {"bokeh, selection, step 4", "TextureOverlayFilter", bokehDense, photo, 1, QRect(21, 13, 63, 47), 4, 0x107f704e56415b9dull},
        {"film grain, step 1", "FilmGrainFilter", none, photo, 1, photo, 1, 0xf63df732815f7e74ull},
        {"film grain, step 2", "FilmGrainFilter", none, photo, 1, photo, 2, 0x856bd6fc3d7eba06ull},
        {"film grain, step 4", "FilmGrainFilter", grainStrong, photo, 2, photo, 4, 0x0d397908d773918dull},
        {"film grain, wide, step 1", "FilmGrainFilter", grainStrong, wide, 1, wide, 1, 0x3549afe1e2c9ddd2ull},
        {"film grain, wide, step 2", "FilmGrainFilter", none, wide, 1, wide, 2, 0x838c8beed5683935ull},
        {"film grain, left of the origin, step 1", "FilmGrainFilter", grainStrong, wideOffset, 1, wideOffset, 1, 0x9ad7bf52c798cb31ull},
        {"film grain, left of the origin, step 2", "FilmGrainFilter", none, wideOffset, 2, wideOffset, 2, 0xf3aee72155adbfbbull},
        {"film grain, left of the origin, step 4", "FilmGrainFilter", grainNegative, wideOffset, 1, wideOffset, 4, 0x315694d5c6b65231ull},
        {"film grain, huge amount", "FilmGrainFilter", grainHuge, photo, 1, photo, 1, 0xc33f05d934d36e4dull},
        {"film grain, cut at the edges, step 2", "FilmGrainFilter", grainStrong, photo, 1, edges, 2, 0xdcdf961b69026accull},
        {"film grain, selection, step 2", "FilmGrainFilter", grainStrong, photo, 0, selection, 2, 0x7f0fbf3cf52e5989ull},
        {"grunge, step 1", "GrungifyFilter", grunge, photo, 1, photo, 1, 0xf50f7b85b69fcaa5ull},
        {"grunge, step 2", "GrungifyFilter", grunge, photo, 2, photo, 2, 0x12ea1ab70518588cull},
        {"grunge, step 4", "GrungifyFilter", grunge, photo, 1, photo, 4, 0xcb2498fb2823a4d0ull},
        {"grunge, offset layer, step 2", "GrungifyFilter", grunge, offset, 1, offset, 2, 0xc8ad56d24bf6c76bull},
        {"grunge, cut at the edges, step 2", "GrungifyFilter", grunge, photo, 1, edges, 2, 0xb8dabd2818c0c040ull},
        {"grunge, selection, step 2", "GrungifyFilter", grunge, photo, 0, selection, 2, 0x283158390a6215b6ull},
        {"light leaks, step 1", "LightLeaksFilter", leaks, photo, 1, photo, 1, 0x7521aa662576df25ull},
        {"light leaks, step 2", "LightLeaksFilter", leaks, photo, 2, photo, 2, 0x641dc22d368906a1ull},
        {"light leaks, offset layer, step 4", "LightLeaksFilter", leaks, offset, 1, offset, 4, 0x514b1b0c91369b5aull},
        {"light spots, step 2", "LightSpotsFilter", spots, photo, 1, photo, 2, 0xb95a781cb2e74e05ull},
        {"light spots, selection, step 1", "LightSpotsFilter", spots, photo, 0, selection, 1, 0x63bac1e02249cdafull},
    };
    addPinnedRuns(rows);
}

void TestTexturePins::pixelsPinned()
{
    // The unpacked fields belong to the current data row.
    const auto [className, parameters, layer, alphaMode, region, step, hash] = currentPinnedRun();
    auto f = makeFilter(className);
    QVERIFY(f);
    // QObject::setProperty returns false for a name that is not a declared property. A misspelled
    // key therefore fails the row, with the key as the message, instead of being stored as a
    // dynamic property.
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        QVERIFY2(f->setProperty(qPrintable(it.key()), it.value()), qPrintable(it.key()));
    // Every row uses seed 73, so the pinned hashes hold only for this seed and this generator's
    // output; changing either invalidates every row.
    auto src = randomSurface(layer, 73, alphaMode);
    // The region and step form the preview's StepRect. An empty string means the runs matched the
    // hash; any other text is shown as the failure.
    const QString mismatch = pinnedRunMismatch(f.get(), src.get(), StepRect(region, step), hash);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void TestTexturePins::waveRowsAgree_data()
{
    // The lane count picks the kernel: 8 selects the AVX2 row and 16 the AVX-512 row.
    QTest::addColumn<int>("lanes");
    QTest::newRow("AVX2") << 8;
    QTest::newRow("AVX-512") << 16;
}

void TestTexturePins::waveRowsAgree()
{
    // Each instruction set's rows against the sample's formula (simplex noise, then the bilinear
    // sample and unpremultiply of the portable helpers) on an offset layer, over rows that reach past
    // its top and bottom, with odd counts: samples inside must match, the rest must be handed back.
    QFETCH(int, lanes);
    const WaveRowKernel kernel = lanes == 16 ? avx512WaveRow() : avx2WaveRow();
    // A null kernel means the running processor lacks that instruction set, so the row is skipped
    // rather than failed.
    if (!kernel) QSKIP("the processor lacks these instructions");
    // The layer starts left of the origin and spans x -7..89 and y 4..64.
    const QRect layer(-7, 4, 97, 61);
    auto src = randomSurface(layer, 29, 1);
    // The reference noise uses the filter's own seed, so its samples are the ones the kernel
    // computes.
    const SimplexNoise noise(WaveFilter::noiseSeed);
    // The canvas is sized to the layer's far corner, 90 x 65 here, and is handed to the bilinear
    // reference as its bounds.
    const QSize canvas(layer.right() + 1, layer.bottom() + 1);
    struct Set
    {
        float amplitude, frequency, variation;
    };
    // The four sets cover a typical wave, a negative variation, a tiny frequency with a huge
    // variation, and amplitude 0.
    for (const Set set : {Set{20.0f, 100.0f, 1.0f}, Set{35.0f, 7.0f, -2.5f}, Set{200.0f, 0.01f, 1000.0f},
                          Set{0.0f, 1.0f, 0.01f}})
        for (int step : {1, 2, 3}) {
            // Sampling starts two columns left of the layer and runs past its right side. Step 1
            // gives 100 samples over x -9..90, step 2 gives 50, and step 3 gives 33 ending at x
            // 87.
            const int x0 = layer.left() - 2, count = (layer.width() + 3) / step;
            // Written at the sample's step, as into a row of the layer.
            constexpr quint32 untouched = 0x5a3c1e0fu;
            // placed has one slot per pixel from the first sample to the last, for example 97
            // slots for 33 samples at step 3; out gathers the samples alone.
            std::vector<quint32> placed(static_cast<size_t>((count - 1) * step + 1)), out(static_cast<size_t>(count));
            std::vector<unsigned char> fallback(static_cast<size_t>(count));
            // Three rows above and three below the layer test rows whose samples fall wholly
            // outside it.
            for (int y = layer.top() - 3; y <= layer.bottom() + 3; ++y) {
                const WaveRow row{&noise, set.amplitude, set.frequency, set.variation, count, x0, step, y,
                                  src->constBits(), src->width(), src->height(), src->x, src->y, 8 * step, step};
                // Refilled on every row so that a write left over from an earlier row cannot hide
                // a missing one.
                std::fill(placed.begin(), placed.end(), untouched);
                kernel(row, placed.data(), fallback.data());
                // Slots at multiples of the step are samples and go to out; every other slot must
                // still hold the sentinel.
                for (size_t i = 0; i < placed.size(); ++i) {
                    if (i % size_t(step) == 0)
                        out[i / size_t(step)] = placed[i];
                    else
                        QVERIFY2(placed[i] == untouched, qPrintable(QStringLiteral("place %1").arg(i)));
                }
                for (int k = 0; k < count; ++k) {
                    const int x = x0 + k * step;
                    // The noise is read at x / frequency and y x variation / frequency; the
                    // displaced row is y plus that noise times the amplitude.
                    const float n = noise.sample(float(x) / set.frequency, float(y) * set.variation / set.frequency);
                    const float yy = float(y) + n * set.amplitude;
                    const int iy = int(std::floor(yy));
                    // A sample counts as inside only if its column is in the layer and the floor
                    // of its displaced row is at least the top row and below the bottom row. A
                    // floor that lands on the last row is therefore handed back too.
                    const bool inside = x >= layer.left() && x <= layer.right() && iy >= layer.top() &&
                                        iy < layer.bottom();
                    const QString where = QStringLiteral("amplitude %1, step %2, row %3, sample %4")
                                              .arg(set.amplitude).arg(step).arg(y).arg(k);
                    // fallback holds 0 for a computed sample and 1 for one handed back; no other
                    // value passes.
                    QVERIFY2(fallback[size_t(k)] == (inside ? 0 : 1), qPrintable(where));
                    // Pixels of handed-back samples are left to the caller, so only inside samples
                    // are compared.
                    if (!inside) continue;
                    // Equality is exact: the vector row must reproduce the bilinear sample and the
                    // unpremultiply bit for bit.
                    const quint32 expected = EffectMath::unpremultiply(
                        EffectMath::bilinear(src.get(), float(x), yy, canvas.width(), canvas.height()));
                    QVERIFY2(out[size_t(k)] == expected, qPrintable(where));
                }
            }
        }
}

void TestTexturePins::photocopyRowsAgree_data()
{
    QTest::addColumn<int>("step");
    QTest::newRow("AVX-512, step 1") << 1;
    QTest::newRow("AVX-512, step 2") << 2;
}

void TestTexturePins::photocopyRowsAgree()
{
    // The vector row against the photocopy's formula written out (integer lumas, one single-precision
    // product, truncation held at 0..255 with NaN as 0, grey with the source's alpha) over counts around
    // the vector's width and strengths of every kind; pixels between the samples stay as they were.
    QFETCH(int, step);
    // Only an AVX-512 row is tested here; the data rows vary the step instead.
    const PhotocopyRowKernel kernel = avx512PhotocopyRow();
    if (!kernel) QSKIP("the processor lacks these instructions");
    // A fixed-seed 32-bit linear congruential generator that wraps modulo 2^32, so every run sees
    // the same pixels.
    quint32 state = 4242;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state;
    };
    // Integer luma with weights summing to 256 and 128 added before the division. White gives (256
    // x 255 + 128) / 256 = 255; pure red gives (19635 + 128) / 256 = 77.
    auto luma = [](quint32 p) {
        return (77 * int((p >> 16) & 255) + 150 * int((p >> 8) & 255) + 29 * int(p & 255) + 128) / 256;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // NaN, both infinities and 1e30 exercise the clamp. NaN and negative products fall to t 0, and
    // anything at or past 255 stops at 255.
    for (const float strength : {2.0f, 0.5f, -4.0f, 0.0f, 9.0f, 1e30f, nan, inf, -inf})
        for (int count : {1, 7, 15, 16, 17, 31, 32, 33, 100}) {
            // span runs from the first sample to the last; with count 17 and step 2 it is 33
            // pixels.
            const int span = (count - 1) * step + 1;
            std::vector<quint32> in(static_cast<size_t>(span)), line(static_cast<size_t>(span));
            for (size_t i = 0; i < in.size(); ++i) {
                in[i] = next();
                line[i] = next();
            }
            // line is both the blurred input and the output. The copy taken first is what the
            // formula reads and what pixels off the samples must still equal.
            const std::vector<quint32> blurred = line;
            kernel(line.data(), in.data(), count, step, strength);
            for (int i = 0; i < span; ++i) {
                const QString where = QStringLiteral("strength %1, count %2, pixel %3").arg(strength).arg(count).arg(i);
                if (i % step) {
                    QVERIFY2(line[size_t(i)] == blurred[size_t(i)], qPrintable(where));
                    continue;
                }
                const quint32 s = in[size_t(i)];
                // The product is formed in float. For example, blurred luma 100, source luma 90
                // and strength 2 give f 20, t 20 and grey 235.
                const float f = float(luma(blurred[size_t(i)]) - luma(s)) * strength;
                // Comparisons with NaN are false, so NaN (including infinity times a zero
                // difference) gives t 0 and a white pixel. int(f) truncates, so f 19.9 gives 19.
                const int t = f > 0.0f ? (f >= 255.0f ? 255 : int(f)) : 0;
                const quint32 v = quint32(255 - t);
                // Alpha comes from the source pixel, and all three colour bytes take 255 - t.
                QVERIFY2(line[size_t(i)] == ((s & 0xff000000u) | v << 16 | v << 8 | v), qPrintable(where));
            }
        }
}

void TestTexturePins::filmGrainRowsAgree_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("AVX-512, step 1") << 1 << false;
    QTest::newRow("AVX-512, step 2") << 2 << false;
    // In place, the target is the input array itself, so the kernel writes over the samples it
    // reads.
    QTest::newRow("AVX-512, step 2, in place") << 2 << true;
}

void TestTexturePins::filmGrainRowsAgree()
{
    // The vector row against the grain's 64-bit channel blend of each sample with its texel's level,
    // for amounts from none to far past the byte range, counts around the vector's width, texels with
    // other bytes set; places between the samples stay as they were.
    QFETCH(int, step);
    QFETCH(bool, inPlace);
    const FilmGrainRowKernel kernel = avx512FilmGrainRow();
    if (!kernel) QSKIP("the processor lacks these instructions");
    quint32 state = 8181;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state;
    };
    for (const float amount : {0.0f, 0.35f, 1.0f, 3.5f, -0.75f, 1e7f, -1e7f}) {
        // level maps each byte 0..255 to its grain value for this amount. The kernel gets the
        // table, while the check below calls grainOf directly.
        int level[256];
        for (int g = 0; g < 256; ++g)
            level[g] = FilmGrainFilter::grainOf(g, amount);
        for (int count : {1, 6, 15, 16, 17, 31, 33, 64, 99}) {
            const int span = (count - 1) * step + 1;
            // All three arrays are random, so the texels carry set bytes above the low one and out
            // holds values that must survive between samples.
            std::vector<quint32> in(static_cast<size_t>(span)), texels(in.size()), out(in.size());
            for (size_t i = 0; i < in.size(); ++i) {
                in[i] = next();
                texels[i] = next();
                out[i] = next();
            }
            // Copies are taken before the call: source keeps the samples in case the run is in
            // place, and before keeps whatever the target held.
            const std::vector<quint32> source = in, before = inPlace ? in : out;
            quint32* target = inPlace ? in.data() : out.data();
            kernel(target, in.data(), count, step, texels.data(), level);
            for (int i = 0; i < span; ++i) {
                const QString where = QStringLiteral("amount %1, count %2, pixel %3").arg(amount).arg(count).arg(i);
                if (i % step) {
                    QVERIFY2(target[i] == before[size_t(i)], qPrintable(where));
                    continue;
                }
                const quint32 p = source[size_t(i)];
                // Only the texel's low byte selects the grain level, so the random upper bytes
                // must not change the result.
                const int u = FilmGrainFilter::grainOf(int(texels[size_t(i)] & 255), amount);
                // Alpha is kept from the sample, and each colour byte is blended with the same
                // level u.
                const quint32 expected = (p & 0xff000000u) |
                                         quint32(FilmGrainFilter::blendChannel(int((p >> 16) & 255), u)) << 16 |
                                         quint32(FilmGrainFilter::blendChannel(int((p >> 8) & 255), u)) << 8 |
                                         quint32(FilmGrainFilter::blendChannel(int(p & 255), u));
                QVERIFY2(target[i] == expected, qPrintable(where));
            }
        }
    }
}

QTEST_GUILESS_MAIN(TestTexturePins)
#include "tst_texturepins.moc"
