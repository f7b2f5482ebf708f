/*
 * Checks the generator filters against references written out in the test. Fractal noise is
 * compared with a simplex sum rebuilt from its formulas, film grain with a per-channel blend of
 * its texture, the grid and colour fill with their pixel rules, lens bokeh with a covering texture
 * scale followed by a tone curve and Screen, and light spots with every spot stamped over the
 * whole image. It also checks setter signals, seed handling, the splat counts of the texture splat
 * filters, and that hostile parameters give the same image as equivalent finite ones. Tiling,
 * threads and abort are checked as for the effects. Filters made by name go through newFilter,
 * which attaches them before applying parameters.
 */
#include "effects/EffectsRegistry.h"
#include "effects/SimplexNoise.h"
#include "effects/generate/FilmGrainFilter.h"
#include "effects/generate/GenerateFill.h"
#include "effects/generate/GenerateFractalNoise.h"
#include "effects/generate/GenerateGrid.h"
#include "effects/generate/GrungifyFilter.h"
#include "effects/generate/LightLeaksFilter.h"
#include "effects/generate/LightSpotsFilter.h"
#include "imaging/KissRandom.h"
#include "imaging/PaintDab.h"
#include "effects/generate/TextureOverlayFilter.h"
#include "imaging/BlendOp.h"
#include "filters/FilterRegistry.h"
#include "imaging/SeedSource.h"
#include "imaging/Spline1D.h"
#include "imaging/TextureCache.h"
#include "support/EffectTesting.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace EffectTesting;

namespace {

// Simplex noise written out from its formulas, with a table of its own.
float referenceSample(const std::array<int, 512>& perm, float x, float y)
{
    // F skews the point into the simplex grid (giving s) and G unskews the cell corner back
    // (giving t). Together they yield x0 and y0, the offsets from the cell's first corner.
    const float F = 0.3660254180431366f, G = 0.21132487058639526f;
    // Sixteen gradient directions; a permutation value masked with 15 picks one for each corner.
    static const float gx[16] = {0.707f, -0.707f, 0.707f, -0.707f, 1, -1, 0, 0,
                                 0.6f,   -0.6f,   0.6f,   -0.6f,   0.4f, -0.4f, 0.4f, -0.4f};
    static const float gy[16] = {0.707f, 0.707f, -0.707f, -0.707f, 0, 0, 1, -1,
                                 0.4f,   0.4f,   -0.4f,   -0.4f,   0.6f, 0.6f, -0.6f, -0.6f};
    const float s = (x + y) * F;
    const int i = int(std::floor(x + s)), j = int(std::floor(y + s));
    const float t = float(i + j) * G;
    const float x0 = x - (float(i) - t), y0 = y - (float(j) - t);
    // i1 and j1 choose the middle corner: when x0 > y0 the step is in x, otherwise in y, so
    // exactly one of them is 1.
    const int i1 = x0 > y0, j1 = !(x0 > y0);
    // These are the offsets from the three corners: the first, the middle one chosen above, and
    // the far corner (1, 1) of the skewed cell.
    const float xs[3] = {x0, x0 - float(i1) + G, x0 + (2 * G - 1)};
    const float ys[3] = {y0, y0 - float(j1) + G, y0 + (2 * G - 1)};
    // The cell indices wrap to 0..255 before the nested lookups into the 512-entry table.
    const int ii = i & 255, jj = j & 255;
    const int g[3] = {perm[ii + perm[jj]] & 15, perm[ii + i1 + perm[jj + j1]] & 15,
                      perm[ii + 1 + perm[jj + 1]] & 15};
    float p[3];
    for (int k = 0; k < 3; ++k) {
        // A corner contributes only while its squared distance is below 0.5; beyond that r is
        // clamped to 0 and the term vanishes. At the origin the first corner's offset is (0, 0),
        // so its dot product is 0. The other two corners have squared distances of about 0.667, so
        // the sample there is 0.
        const float r = std::max(0.5f - xs[k] * xs[k] - ys[k] * ys[k], 0.0f);
        p[k] = r * r * r * r * (gx[g[k]] * xs[k] + gy[g[k]] * ys[k]);
    }
    // Float addition is not associative, so this grouping fixes the rounding of the reference.
    return ((p[2] + p[0]) + p[1]) * 90.0f;
}

// The fractal grey of one pixel from the octave formulas.
int referenceNoise(const std::array<int, 512>& perm, float size, float detail, int x, int y)
{
    // c counts octaves: n whole ones plus a fraction f of one more. For detail 0.5, c is 3.5,
    // giving three full octaves and the fourth at half weight. Detail 1 gives c = 6, six octaves.
    const float c = 5 * detail + 1;
    const int n = int(c);
    const float f = c - float(n);
    // norm is twice (1 - 2^-c), which for whole c is the total of the octave weights 1, 1/2, 1/4
    // and so on. Detail 0 gives c = 1 and norm 1.
    const float norm = float((1.0 - std::pow(2.0, -double(c))) * 2.0);
    // Each loop step doubles the frequency and halves the weight. The fractional octave then uses
    // the coordinates and weight the loop left behind, scaled by f.
    float u = float(x) * (1.0f / size), v = float(y) * (1.0f / size), w = 1, sum = 0;
    for (int k = 0; k < n; ++k, u *= 2, v *= 2, w *= 0.5f)
        sum += referenceSample(perm, u, v) * w;
    if (f > 0) sum += referenceSample(perm, u, v) * (w * f);
    // (sum / norm + 1) * 127.5 maps -1 to 0 and 1 to 255, and values beyond are clamped. A sum of
    // 0 gives int(127.5) = 127, the grey fractalNoiseFacts expects at the origin.
    return std::clamp(int((sum / norm + 1) * 127.5f), 0, 255);
}

// u is the grain value scaled about 128 by amount. Channels up to 127 are multiplied by u / 128
// and brighter ones are screened, each rounded by adding 127 before the shift. At amount 0, u is
// 128 and c comes back unchanged. At amount 1 with grain 255 and c = 128, the result is 255 - ((0
// * 127 + 127) >> 7) = 255.
int grainReference(int c, float amount, int g)
{
    const int u = int(float(g - 128) * amount + 128.0f);
    const int v = c <= 127 ? (c * u + 127) >> 7 : 255 - (((255 - u) * (255 - c) + 127) >> 7);
    return std::clamp(v, 0, 255);
}

struct Case
{
    // The name the registry creates the filter under.
    const char* className;
    // Applied after setTarget, so a seed given here replaces the one drawn when the filter is
    // attached.
    QVariantMap params;
};

// Each generator with parameters that make it do visible work. The rows of the tiling, thread and
// abort tests index this list, so its order must not change between calls.
QList<Case> generatorCases()
{
    return {
        {"GenerateFractalNoise", {{"size", 37.5f}, {"detail", 0.7f}, {"seed", 99}}},
        {"FilmGrainFilter", {{"amount", 0.8f}}},
        {"GenerateGrid", {{"size", 23}, {"thickness", 0.2f}, {"keepAlpha", true}}},
        {"GenerateFill", {{"colour", QColor(10, 200, 30, 128)}, {"keepAlpha", true}}},
        {"TextureOverlayFilter", {{"density", 0.4f}, {"opacity", 0.7f}}},
        {"LightSpotsFilter", {{"density", 0.8f}, {"size", 60.0f}, {"seed", 5}}},
        {"LightLeaksFilter", {{"density", 0.6f}, {"opacity", 0.9f}, {"seed", 6}}},
        {"GrungifyFilter", {{"density", 0.7f}, {"seed", 7}}},
    };
}

// Returns null for an unregistered name; the filter is left alive for cleanupTestCase to delete.
Filter* newFilter(const char* className, const QVariantMap& params)
{
    Filter* f = createFilter(QString::fromLatin1(className));
    if (!f) return nullptr;
    // Attached as the dialog does (texture lists fill, a seed is drawn), then the parameters.
    f->setTarget(nullptr, nullptr);
    f->setParams(params);
    return f;
}

} // namespace

class TestGenerators : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void fractalNoiseOracle_data();
    void fractalNoiseOracle();
    void fractalNoiseFacts();
    void fractalNoiseRowsMatchPixelFormula_data();
    void fractalNoiseRowsMatchPixelFormula();
    void fractalNoiseSeedAtTarget();
    void fractalNoiseSmallSize_data();
    void fractalNoiseSmallSize();
    void filmGrainOracle_data();
    void filmGrainOracle();
    void filmGrainFacts_data();
    void filmGrainFacts();
    void gridOracle_data();
    void gridOracle();
    void gridLines_data();
    void gridLines();
    void fillOracle_data();
    void fillOracle();
    void setters();
    void bokehOracle_data();
    void bokehOracle();
    void bokehMapping_data();
    void bokehMapping();
    void bokehFacts();
    void lightSpotsOracle_data();
    void lightSpotsOracle();
    void lightSpotsCount_data();
    void lightSpotsCount();
    void leaksAndGrunge();

    void tiledEqualsUntiled_data();
    void tiledEqualsUntiled();
    void threadsEqualOne_data();
    void threadsEqualOne();
    void hostileParameters_data();
    void hostileParameters();
    void abortStops_data();
    void abortStops();
};

void TestGenerators::initTestCase()
{
    TextureCache::create();
    // A fixed value for the seed source makes the seeds drawn in setTarget repeat from run to run.
    setSeedSourceSeed(4321);
    registerFilters();
    registerEffects();
}

void TestGenerators::cleanupTestCase()
{
    // Filters are deleted before the cache is destroyed; the film grain filter gives its texture
    // back to the cache in its destructor.
    deleteLiveFilters();
    TextureCache::destroy();
}

void TestGenerators::fractalNoiseOracle_data()
{
    QTest::addColumn<float>("size");
    QTest::addColumn<float>("detail");
    QTest::addColumn<int>("seed");
    QTest::addColumn<int>("step");
    // Only the last row uses a step above 1. Size 1 and the fractional size 7.25 sample the noise
    // at high frequency.
    QTest::newRow("defaults") << 50.0f << 0.6f << GenerateFractalNoise::defaultSeed << 1;
    QTest::newRow("detail 0, one octave") << 50.0f << 0.0f << 7 << 1;
    QTest::newRow("detail 0.5, half a fourth octave") << 20.0f << 0.5f << 8 << 1;
    QTest::newRow("detail 1, six octaves") << 200.0f << 1.0f << 9 << 1;
    QTest::newRow("size 1") << 1.0f << 0.3f << 10 << 1;
    QTest::newRow("fractional size, step 3") << 7.25f << 0.9f << 11 << 3;
}

void TestGenerators::fractalNoiseOracle()
{
    QFETCH(float, size);
    QFETCH(float, detail);
    QFETCH(int, seed);
    QFETCH(int, step);
    GenerateFractalNoise f;
    f.setSize(size);
    f.setDetail(detail);
    f.setSeed(seed);
    // The test builds its own SimplexNoise from the same seed; referenceNoise reads only its perm
    // table. The permutation is shared with the filter, but the sampling code is the test's own.
    const SimplexNoise table(seed);
    const QRect work(-40, -30, 300, 200);
    auto src = filledSurface(work, 0x12345678u);
    ImageSurface dst(work);
    // The work rectangle reaches into negative coordinates, so the noise is also compared to the
    // left of and above the origin.
    runUntiled(&f, &dst, src.get(), StepRect(work, step), QRect(0, 0, 260, 170));
    int worst = 0;
    // Only pixels on the grid aligned by alignToStep are compared, every step pixels in each
    // direction.
    const QRect grid = StepRect::alignToStep(work, step);
    for (int y = grid.top(); y <= grid.bottom(); y += step)
        for (int x = grid.left(); x <= grid.right(); x += step) {
            const int g = referenceNoise(table.perm, size, detail, x, y);
            const quint32 p = dst.pixel(x, y);
            // Each compared pixel must be opaque grey: alpha 255, with red and green equal to
            // blue.
            QCOMPARE(p >> 24, 0xffu);
            QCOMPARE((p >> 16) & 255, p & 255);
            QCOMPARE((p >> 8) & 255, p & 255);
            // worst holds the largest difference in grey between filter and reference over all
            // compared pixels.
            worst = std::max(worst, std::abs(int(p & 255) - g));
        }
    // Float contraction may move a value across a grey step; never further.
    QVERIFY2(worst <= 1, qPrintable(QString::number(worst)));
}

// The row kernels (AVX-512 where the processor has it, and the plain rows) against the per-pixel
// octave sum and grey of the filter, bit for bit: odd widths, steps, every detail class, coordinates
// past a float's integers and past the noise's +-1e8 clamp.
void TestGenerators::fractalNoiseRowsMatchPixelFormula_data()
{
    QTest::addColumn<float>("size");
    QTest::addColumn<float>("detail");
    QTest::addColumn<QRect>("work");
    QTest::addColumn<int>("step");
    QTest::newRow("detail 0, 37 wide") << 50.0f << 0.0f << QRect(-5, -3, 37, 21) << 1;
    QTest::newRow("defaults, 1 wide") << 50.0f << 0.6f << QRect(3, 0, 1, 30) << 1;
    QTest::newRow("detail 0.5, 16 wide") << 20.0f << 0.5f << QRect(0, 0, 16, 9) << 1;
    QTest::newRow("detail 1, 33 wide step 2") << 7.0f << 1.0f << QRect(-40, 11, 67, 13) << 2;
    QTest::newRow("size 1 step 5") << 1.0f << 0.3f << QRect(0, 0, 203, 31) << 5;
    QTest::newRow("size 3.7 step 3") << 3.7f << 0.85f << QRect(-17, -29, 95, 40) << 3;
    QTest::newRow("far coordinates") << 1.0f << 1.0f << QRect(16777000, -16777300, 45, 6) << 1;
    QTest::newRow("size 1e9") << 1e9f << 0.2f << QRect(0, 0, 50, 4) << 1;
}

void TestGenerators::fractalNoiseRowsMatchPixelFormula()
{
    QFETCH(float, size);
    QFETCH(float, detail);
    QFETCH(QRect, work);
    QFETCH(int, step);
    GenerateFractalNoise f;
    f.setSize(size);
    f.setDetail(detail);
    f.setSeed(4242);
    const SimplexNoise table(4242);
    auto src = filledSurface(work, 0x12345678u);
    // Both row kernels are run in turn against the same per-pixel formula. The switch is global,
    // so it is set back to vector rows after the loop.
    for (bool vector : {false, true}) {
        setFractalNoiseVectorRows(vector);
        ImageSurface dst(work);
        // The destination starts as the marker colour of the source, so a pixel off the step grid
        // must keep it and any stray write shows.
        dst.fill(0x12345678u);
        runUntiled(&f, &dst, src.get(), StepRect(work, step), work);
        const QRect grid = StepRect::alignToStep(work, step);
        for (int y = work.top(); y <= work.bottom(); ++y)
            for (int x = work.left(); x <= work.right(); ++x) {
                // A pixel counts as written only if it lies inside the aligned grid and its
                // offsets from the grid's corner are multiples of step. At step 5 that is every
                // fifth column of every fifth row.
                const bool written = grid.contains(x, y) && (x - grid.left()) % step == 0 && (y - grid.top()) % step == 0;
                // The coordinates are scaled by the reciprocal of effectiveSize(size), as
                // fractalNoiseFacts does with 0.125. The expected grey comes from the same greyOf
                // the filter exposes, so the match must be exact, not within 1.
                const float sum = GenerateFractalNoise::fractalSum(table, 1.0f / GenerateFractalNoise::effectiveSize(size),
                                                                   detail, float(x), float(y));
                const quint32 g = quint32(GenerateFractalNoise::greyOf(sum, detail));
                const quint32 want = written ? 0xff000000u | g << 16 | g << 8 | g : 0x12345678u;
                if (dst.pixel(x, y) != want)
                    QFAIL(qPrintable(QStringLiteral("%1 rows (%2, %3): %4 vs %5")
                                         .arg(vector ? "vector" : "plain").arg(x).arg(y)
                                         .arg(dst.pixel(x, y), 8, 16).arg(want, 8, 16)));
            }
    }
    setFractalNoiseVectorRows(true);
}

void TestGenerators::fractalNoiseFacts()
{
    GenerateFractalNoise f;
    QCOMPARE(f.name(), QStringLiteral("Fractal Noise"));
    QCOMPARE(f.controls(), QStringLiteral("FilterDialogs/FractalNoiseControls.qml"));
    QCOMPARE(f.size(), 50.0f);
    QCOMPARE(f.detail(), 0.6f);
    QCOMPARE(f.seed(), 2487198);
    QVERIFY(f.isGenerator());
    // The canvas origin is mid-grey for every seed and detail.
    for (int seed : {2487198, 0, 77, -5}) {
        for (float detail : {0.0f, 0.5f, 1.0f}) {
            f.setSeed(seed);
            f.setDetail(detail);
            const QRect work(0, 0, 4, 4);
            auto src = filledSurface(work, 0);
            ImageSurface dst(work);
            runUntiled(&f, &dst, src.get(), StepRect(work));
            QCOMPARE(dst.pixel(0, 0), 0xff7f7f7fu);
        }
    }
    // Detail 0 is one octave with norm 1: the grey is the single sample mapped directly.
    const SimplexNoise noise(5);
    // With the reciprocal 0.125, pixel (13, 4) samples the noise at (1.625, 0.5); at detail 0 no
    // other octave is added.
    const float s = GenerateFractalNoise::fractalSum(noise, 0.125f, 0.0f, 13.0f, 4.0f);
    QCOMPARE(s, noise.sample(1.625f, 0.5f));
    // The norm is 1 at detail 0, so the grey is (s + 1) * 127.5 truncated, with no division.
    QCOMPARE(GenerateFractalNoise::greyOf(s, 0.0f), int((s + 1.0f) * 127.5f));
}

void TestGenerators::fractalNoiseSeedAtTarget()
{
    GenerateFractalNoise f;
    // The spy is attached before setTarget, so it counts exactly the signals that attaching emits.
    QSignalSpy changed(&f, &Filter::parameterChanged);
    // Seeding, drawing once and seeding again makes the next draw, the one setTarget takes, equal
    // to expected.
    setSeedSourceSeed(77);
    const int expected = nextRandomSeed();
    setSeedSourceSeed(77);
    f.setTarget(nullptr, nullptr);
    QCOMPARE(f.seed(), expected);
    QVERIFY(expected >= 0);
    QCOMPARE(changed.count(), 1);
    // The seed is a stored parameter: a copy made from the map draws the same noise.
    GenerateFractalNoise copy;
    // The copy gets its seed from the parameter map alone, never from setTarget.
    copy.setParams(f.getParams());
    QCOMPARE(copy.seed(), f.seed());
    const QRect work(0, 0, 120, 90);
    auto src = filledSurface(work, 0);
    ImageSurface a(work), b(work);
    runUntiled(&f, &a, src.get(), StepRect(work));
    // The original runs untiled and the copy tiled, so this also checks that tiling does not
    // change the field.
    runTiled(&copy, &b, src.get(), StepRect(work));
    QString where;
    QVERIFY2(sameRegion(&a, &b, work, 1, &where), qPrintable(where));
    // Another seed gives another field.
    copy.setSeed(f.seed() + 1);
    // b is overwritten by the untiled run with the new seed, and at least one pixel must now
    // differ from a.
    runUntiled(&copy, &b, src.get(), StepRect(work));
    QVERIFY(!sameRegion(&a, &b, work, 1, &where));
}

void TestGenerators::fractalNoiseSmallSize_data()
{
    QTest::addColumn<float>("size");
    QTest::newRow("0") << 0.0f;
    QTest::newRow("0.5") << 0.5f;
    QTest::newRow("negative") << -20.0f;
    QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN();
    QTest::newRow("-inf") << -std::numeric_limits<float>::infinity();
}

// Each size must read back exactly as stored, NaN included, yet render pixel for pixel like size
// 1. Zero, fractions below 1, negatives, NaN and minus infinity are all drawn as size 1.
void TestGenerators::fractalNoiseSmallSize()
{
    QFETCH(float, size);
    GenerateFractalNoise one, other;
    one.setSize(1.0f);
    other.setSize(size);
    QVERIFY(std::isnan(size) ? std::isnan(other.size()) : other.size() == size);
    const QRect work(0, 0, 64, 48);
    auto src = filledSurface(work, 0);
    ImageSurface a(work), b(work);
    runUntiled(&one, &a, src.get(), StepRect(work));
    runUntiled(&other, &b, src.get(), StepRect(work));
    QString where;
    QVERIFY2(sameRegion(&a, &b, work, 1, &where), qPrintable(where));
}

void TestGenerators::filmGrainOracle_data()
{
    QTest::addColumn<float>("amount");
    QTest::addColumn<int>("step");
    QTest::newRow("default") << 0.5f << 1;
    QTest::newRow("full") << 1.0f << 1;
    QTest::newRow("quarter, step 2") << 0.25f << 2;
    QTest::newRow("beyond the dialog, clamped") << 3.0f << 1;
    QTest::newRow("negative") << -1.5f << 1;
}

void TestGenerators::filmGrainOracle()
{
    QFETCH(float, amount);
    QFETCH(int, step);
    FilmGrainFilter f;
    f.setAmount(amount);
    // The grain texture is a 512 x 512 surface; the filter repeats it across the image.
    const ImageSurface* grain = f.grainTexture();
    QVERIFY(grain);
    QCOMPARE(grain->width(), 512);
    QCOMPARE(grain->height(), 512);
    // Beyond one texture tile and left of the origin, so the tiling shows.
    const QRect work(-20, -10, 600, 560);
    auto src = randomSurface(work, 5, 1);
    ImageSurface dst(work);
    runUntiled(&f, &dst, src.get(), StepRect(work, step), QRect(0, 0, 580, 550));
    const QRect grid = StepRect::alignToStep(work, step);
    for (int y = grid.top(); y <= grid.bottom(); y += step)
        for (int x = grid.left(); x <= grid.right(); x += step) {
            // The texture's pixels start at grain->x and grain->y. Adding 512 before the second
            // modulo wraps negative coordinates: x = -20 gives -20 % 512 = -20, then 492.
            const int g = int(grain->pixel(grain->x + ((x % 512) + 512) % 512,
                                           grain->y + ((y % 512) + 512) % 512) & 255);
            const quint32 s = src->pixel(x, y);
            // Alpha passes through unchanged. Each colour channel is blended with the same grain
            // value g, taken from the texture pixel's low byte.
            const quint32 expected = (s & 0xff000000u) | quint32(grainReference(int(s >> 16) & 255, amount, g)) << 16 |
                                     quint32(grainReference(int(s >> 8) & 255, amount, g)) << 8 |
                                     quint32(grainReference(int(s) & 255, amount, g));
            if (dst.pixel(x, y) != expected)
                QFAIL(qPrintable(QStringLiteral("(%1, %2): %3 != %4")
                                     .arg(x).arg(y).arg(dst.pixel(x, y), 8, 16).arg(expected, 8, 16)));
        }
}

void TestGenerators::filmGrainFacts_data()
{
    QTest::addColumn<int>("grain");
    QTest::addColumn<float>("amount");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("expected");
    // At amount 0 every grain value leaves every channel unchanged, including 127 and 128 on
    // either side of the split.
    for (int g : {0, 77, 128, 255})
        for (int c : {0, 1, 64, 127, 128, 200, 255})
            QTest::addRow("amount 0, grain %d, channel %d", g, c) << g << 0.0f << c << c;
    // At full amount, white grain screens 128 up to 255 but cannot lift 0. Black grain multiplies
    // 127 down to 0 but cannot darken 255.
    QTest::newRow("amount 1, grain 255, 0 stays 0") << 255 << 1.0f << 0 << 0;
    QTest::newRow("amount 1, grain 255, 128 turns 255") << 255 << 1.0f << 128 << 255;
    QTest::newRow("amount 1, grain 0, 127 turns 0") << 0 << 1.0f << 127 << 0;
    QTest::newRow("amount 1, grain 0, 255 stays 255") << 0 << 1.0f << 255 << 255;
}

void TestGenerators::filmGrainFacts()
{
    QFETCH(int, grain);
    QFETCH(float, amount);
    QFETCH(int, channel);
    QFETCH(int, expected);
    QCOMPARE(FilmGrainFilter::blendChannel(channel, FilmGrainFilter::grainOf(grain, amount)), expected);
    // The whole-image identity check runs only for the amount-0 rows, each with a different random
    // source from grain + channel.
    if (amount == 0.0f) {
        // The whole image is unchanged at amount 0.
        FilmGrainFilter f;
        f.setAmount(0.0f);
        const QRect work(0, 0, 70, 40);
        auto src = randomSurface(work, quint32(grain + channel), 1);
        ImageSurface dst(work);
        runTiled(&f, &dst, src.get(), StepRect(work));
        QString where;
        QVERIFY2(sameRegion(&dst, src.get(), work, 1, &where), qPrintable(where));
    }
}

void TestGenerators::gridOracle_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<float>("thickness");
    QTest::addColumn<bool>("keepAlpha");
    QTest::addColumn<int>("step");
    QTest::newRow("defaults") << 100 << 0.0f << false << 1;
    QTest::newRow("10 at 0.25") << 10 << 0.25f << false << 1;
    QTest::newRow("keep alpha, step 2") << 17 << 0.3f << true << 2;
    // With thickness 5 the line width int(12 * 5) = 60 is capped at the cell size 12, so every
    // pixel is a line.
    QTest::newRow("thickness above 1") << 12 << 5.0f << false << 1;
    QTest::newRow("size 0") << 0 << 0.5f << true << 1;
    QTest::newRow("negative size") << -8 << 0.5f << false << 1;
}

void TestGenerators::gridOracle()
{
    QFETCH(int, size);
    QFETCH(float, thickness);
    QFETCH(bool, keepAlpha);
    QFETCH(int, step);
    GenerateGrid f;
    f.setSize(size);
    f.setThickness(thickness);
    f.setKeepAlpha(keepAlpha);
    const QRect work(0, 0, 230, 190);
    auto src = randomSurface(work, 9, 1);
    ImageSurface dst(work);
    runTiled(&f, &dst, src.get(), StepRect(work, step));
    // Both are derived as the filter must. A size of 0 or below gives a cell of 1. The line width
    // is int(size * thickness), capped at the cell and at least 1. Size 10 at 0.25 gives t = 2 and
    // lines where the offset is 0 or 1. Size -8 gives s = 1 and t = 1, so every pixel is black.
    const int s = std::max(size, 1);
    const int t = std::max(std::min(int(float(size) * thickness), s), 1);
    for (int y = 0; y < work.height(); y += step)
        for (int x = 0; x < work.width(); x += step) {
            // A pixel is on a line when its row or column offset within the cell is below t. Line
            // pixels have colour 0 and the rest white.
            const bool line = y % s < t || x % s < t;
            // keepAlpha takes the source pixel's alpha; otherwise the result is opaque.
            const quint32 a = keepAlpha ? src->pixel(x, y) & 0xff000000u : 0xff000000u;
            QCOMPARE(dst.pixel(x, y), a | (line ? 0u : 0xffffffu));
        }
}

void TestGenerators::gridLines_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<float>("thickness");
    QTest::addColumn<QList<int>>("blackColumns");
    QTest::newRow("10 at 0.25") << 10 << 0.25f << QList<int>{0, 1, 10, 11, 20, 21};
    QTest::newRow("10 at 0") << 10 << 0.0f << QList<int>{0, 10, 20};
    QTest::newRow("5 at 1") << 5 << 1.0f << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    QTest::newRow("0: every pixel") << 0 << 0.0f << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
}

void TestGenerators::gridLines()
{
    QFETCH(int, size);
    QFETCH(float, thickness);
    QFETCH(QList<int>, blackColumns);
    GenerateGrid f;
    f.setSize(size);
    f.setThickness(thickness);
    const QRect work(0, 0, 24, 24);
    auto src = filledSurface(work, 0);
    ImageSurface dst(work);
    runUntiled(&f, &dst, src.get(), StepRect(work));
    // Row 5 is off the horizontal lines except where every row is black.
    const int row = size >= 10 ? 5 : 3;
    for (int x = 0; x < 24; ++x)
        QCOMPARE(dst.pixel(x, row), blackColumns.contains(x) ? 0xff000000u : 0xffffffffu);
}

void TestGenerators::fillOracle_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("keepAlpha");
    QTest::newRow("white") << QColor(Qt::white) << false;
    QTest::newRow("half transparent stays opaque") << QColor(200, 100, 50, 128) << false;
    QTest::newRow("keep alpha") << QColor(1, 2, 3, 0) << true;
    QTest::newRow("invalid colour is black") << QColor() << false;
}

void TestGenerators::fillOracle()
{
    QFETCH(QColor, colour);
    QFETCH(bool, keepAlpha);
    GenerateFill f;
    f.setColour(colour);
    f.setKeepAlpha(keepAlpha);
    const QRect work(0, 0, 90, 60);
    auto src = randomSurface(work, 11, 1);
    ImageSurface dst(work);
    runTiled(&f, &dst, src.get(), StepRect(work));
    // An invalid colour writes black. The colour's own alpha is dropped, so a half-transparent
    // fill still writes alpha from keepAlpha or 255.
    const quint32 rgb = colour.isValid() ? colour.rgb() & 0xffffffu : 0u;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 90; ++x)
            QCOMPARE(dst.pixel(x, y), (keepAlpha ? src->pixel(x, y) & 0xff000000u : 0xff000000u) | rgb);
}

void TestGenerators::setters()
{
    // Each setter stores a changed value only, then signals the property and the parameter change.
    GenerateGrid grid;
    QCOMPARE(grid.name(), QStringLiteral("Grid"));
    QSignalSpy sizeSpy(&grid, &GenerateGrid::sizeChanged), params(&grid, &Filter::parameterChanged);
    // 100 is the default size, so setting it emits nothing. -3 is stored without clamping and
    // emits each signal once.
    grid.setSize(100);
    QCOMPARE(params.count(), 0);
    grid.setSize(-3);
    QCOMPARE(grid.size(), -3);
    QCOMPARE(sizeSpy.count(), 1);
    QCOMPARE(params.count(), 1);
    GenerateFill fill;
    QCOMPARE(fill.name(), QStringLiteral("Color Fill"));
    QCOMPARE(fill.colour(), QColor(255, 255, 255, 255));
    QSignalSpy fillSpy(&fill, &Filter::parameterChanged);
    // The default colour is opaque white, so setting it is no change. Alpha 3 is a change, which
    // shows the comparison includes alpha.
    fill.setColour(QColor(255, 255, 255));
    QCOMPARE(fillSpy.count(), 0);
    fill.setColour(QColor(255, 255, 255, 3));
    QCOMPARE(fillSpy.count(), 1);
    FilmGrainFilter grain;
    QCOMPARE(grain.name(), QStringLiteral("Film Grain"));
    QCOMPARE(grain.amount(), 0.5f);
    QSignalSpy grainSpy(&grain, &Filter::parameterChanged);
    grain.setAmount(0.5f);
    QCOMPARE(grainSpy.count(), 0);
    grain.setAmount(0.7f);
    QCOMPARE(grainSpy.count(), 1);
    GenerateFractalNoise noise;
    QSignalSpy noiseSpy(&noise, &GenerateFractalNoise::sizeChanged);
    noise.setSize(50.0f);
    QCOMPARE(noiseSpy.count(), 0);
    noise.setSize(51.0f);
    QCOMPARE(noiseSpy.count(), 1);
    // The grain texture is shared through the cache and given back by the destructor.
    const QString path = QStringLiteral(":/Textures/Images/Filters/FilmGrain.png");
    // The count is read first and compared relative to it, since filters made by other tests may
    // still hold the texture.
    const int uses = TextureCache::useCount(path);
    {
        FilmGrainFilter another;
        QCOMPARE(TextureCache::useCount(path), uses + 1);
        // Both filters get the same texture pointer from the cache. Leaving the block destroys
        // another and returns its use.
        QCOMPARE(another.grainTexture(), grain.grainTexture());
    }
    QCOMPARE(TextureCache::useCount(path), uses);
}

void TestGenerators::bokehOracle_data()
{
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<float>("density");
    QTest::addColumn<float>("opacity");
    QTest::addColumn<int>("step");
    QTest::newRow("defaults, wide canvas") << QSize(600, 200) << 0.5f << 1.0f << 1;
    QTest::newRow("texture aspect") << QSize(384, 216) << 0.2f << 0.6f << 1;
    QTest::newRow("tall canvas, step 2") << QSize(150, 400) << 0.8f << 1.0f << 2;
    QTest::newRow("thin highlights") << QSize(500, 300) << 0.05f << 1.0f << 1;
}

void TestGenerators::bokehOracle()
{
    QFETCH(QSize, canvas);
    QFETCH(float, density);
    QFETCH(float, opacity);
    QFETCH(int, step);
    TextureOverlayFilter f;
    f.setDensity(density);
    f.setOpacity(opacity);
    const ImageSurface* texture = f.bokehTexture();
    QVERIFY(texture);
    QCOMPARE(texture->width(), 1920);
    QCOMPARE(texture->height(), 1080);
    const QRect work(QPoint(0, 0), canvas);
    auto src = randomSurface(work, 17, 1);
    ImageSurface dst(work);
    runUntiled(&f, &dst, src.get(), StepRect(work, step));
    // The reference: the covering scale from the aspect ratios, nearest texel, the tone curve through
    // its three points, then Screen.
    const float ca = float(canvas.width()) / float(canvas.height()), ta = 1920.0f / 1080.0f;
    float a = 0, su, sv;
    if (ca > ta) {
        const float w = ta / ca;
        a = (1 - w) * 0.5f;
        su = 1.0f / float(canvas.width());
        sv = w / float(canvas.height());
    } else {
        // Otherwise the full texture height covers the canvas and columns are used from the left,
        // scaled by ca / ta. For 1000 x 1000 the last column is int(999 * 0.0005625 * 1920) =
        // 1078.
        su = (1.0f / float(canvas.width())) * (ca / ta);
        sv = 1.0f / float(canvas.height());
    }
    Spline1D curve;
    curve.addPoint(0, 0);
    curve.addPoint(0.5f, 0.75f * density);
    // The top of the curve reaches 1 from density 0.25 upward, and the middle point is 0.75 *
    // density.
    curve.addPoint(1, std::min(4 * density, 1.0f));
    int tones[256];
    for (int i = 0; i < 256; ++i)
        tones[i] = std::clamp(int(curve.evaluate(float(i) * 0.003921568859368563f) * 255.0f), 0, 255);
    BlendScreen screen;
    for (int y = 0; y < canvas.height(); y += step) {
        // Texel row and column are truncated products, so each canvas pixel takes the
        // nearest-lower texel with no filtering.
        const int ty = int((float(y) * sv + a) * 1080.0f);
        for (int x = 0; x < canvas.width(); x += step) {
            const int tx = int(float(x) * su * 1920.0f);
            const quint32 t = texture->pixel(texture->x + tx, texture->y + ty);
            const quint32 mapped = (t & 0xff000000u) | quint32(tones[(t >> 16) & 255]) << 16 |
                                   quint32(tones[(t >> 8) & 255]) << 8 | quint32(tones[t & 255]);
            // Screen at the filter's opacity combines the source pixel with the tone-mapped texel,
            // alpha included.
            QCOMPARE(dst.pixel(x, y), quint32(screen.blendPixel(src->pixel(x, y), mapped, opacity)));
        }
    }
}

void TestGenerators::bokehMapping_data()
{
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<float>("a");
    QTest::addColumn<int>("firstRow");
    QTest::addColumn<int>("lastRow");
    QTest::addColumn<int>("lastColumn");
    // These use the formulas of bokehOracle's reference: the centred band of 3000 x 1000 covers
    // texture rows 220 to 859. A square canvas reaches column 1078 and row 1078 of the texture.
    QTest::newRow("3000 x 1000 uses a centred band") << QSize(3000, 1000) << 0.2037f << 220 << 859 << 1919;
    QTest::newRow("1920 x 1080 uses the whole texture") << QSize(1920, 1080) << 0.0f << 0 << 1079 << 1919;
    QTest::newRow("1000 x 1000 uses a band from the left") << QSize(1000, 1000) << 0.0f << 0 << 1078 << 1078;
}

void TestGenerators::bokehMapping()
{
    QFETCH(QSize, canvas);
    QFETCH(float, a);
    QFETCH(int, firstRow);
    QFETCH(int, lastRow);
    QFETCH(int, lastColumn);
    const auto m = TextureOverlayFilter::mapping(canvas.width(), canvas.height(), 1920, 1080);
    // The tolerance allows float rounding in the expected 0.2037.
    QVERIFY(std::abs(m.a - a) < 1e-4f);
    QCOMPARE(int((0.0f * m.sv + m.a) * 1080.0f), firstRow);
    QCOMPARE(int((float(canvas.height() - 1) * m.sv + m.a) * 1080.0f), lastRow);
    QCOMPARE(int(float(canvas.width() - 1) * m.su * 1920.0f), lastColumn);
}

void TestGenerators::bokehFacts()
{
    // Density 0 maps every tone to black, so Screen leaves the image unchanged.
    const auto zero = TextureOverlayFilter::toneTable(0.0f);
    for (quint8 v : zero)
        QCOMPARE(int(v), 0);
    // From density 0.25 the curve ends at 1, so 255 maps to 255. Density 0.1 ends at 0.4, so the
    // top entry stays below 255.
    for (float d : {0.25f, 0.5f, 1.0f, 7.0f})
        QCOMPARE(int(TextureOverlayFilter::toneTable(d)[255]), 255);
    QVERIFY(TextureOverlayFilter::toneTable(0.1f)[255] < 255);
    TextureOverlayFilter f;
    QCOMPARE(f.name(), QStringLiteral("Lens Bokeh"));
    QCOMPARE(f.controls(), QStringLiteral("FilterDialogs/BokehControls.qml"));
    QVERIFY(f.seed() >= 0);
    f.setDensity(0.0f);
    // Opaque: Screen with an opaque black texel keeps the colours (a translucent pixel would gain the
    // texel's alpha).
    const QRect work(0, 0, 320, 180);
    auto src = randomSurface(work, 23, 0);
    ImageSurface dst(work);
    runTiled(&f, &dst, src.get(), StepRect(work));
    QString where;
    QVERIFY2(sameRegion(&dst, src.get(), work, 1, &where), qPrintable(where));
    // A new seed restarts the preview but draws the same image.
    f.setDensity(0.6f);
    runTiled(&f, &dst, src.get(), StepRect(work));
    // The spy is created after the runs, so only the two seed changes below are counted.
    QSignalSpy changed(&f, &Filter::parameterChanged);
    setSeedSourceSeed(3);
    f.setTarget(nullptr, nullptr);
    f.randomiseSeed();
    // setTarget draws a seed and randomiseSeed draws another; the spy expects two parameter
    // signals.
    QCOMPARE(changed.count(), 2);
    ImageSurface again(work);
    runTiled(&f, &again, src.get(), StepRect(work));
    // The new seed leaves the image the same; the last check shows the texture did change the
    // image at density 0.6.
    QVERIFY2(sameRegion(&dst, &again, work, 1, &where), qPrintable(where));
    QVERIFY(!sameRegion(&dst, src.get(), work, 1, &where));
}

void TestGenerators::lightSpotsOracle_data()
{
    QTest::addColumn<float>("density");
    QTest::addColumn<float>("size");
    QTest::addColumn<float>("variation");
    QTest::addColumn<float>("softness");
    QTest::addColumn<float>("opacity");
    QTest::addColumn<int>("seed");
    QTest::newRow("defaults") << 0.5f << 100.0f << 0.4f << 0.5f << 0.5f << 1;
    QTest::newRow("dense small hard") << 0.9f << 20.0f << 0.0f << 0.0f << 1.0f << 2;
    QTest::newRow("few large soft") << 0.4f << 300.0f << 1.0f << 1.0f << 0.8f << 3;
    QTest::newRow("density 0") << 0.0f << 100.0f << 0.4f << 0.5f << 0.5f << 4;
}

void TestGenerators::lightSpotsOracle()
{
    QFETCH(float, density);
    QFETCH(float, size);
    QFETCH(float, variation);
    QFETCH(float, softness);
    QFETCH(float, opacity);
    QFETCH(int, seed);
    LightSpotsFilter f;
    // The default opacity is checked before any setter runs.
    QCOMPARE(f.opacity(), 0.5f);
    f.setDensity(density);
    f.setSize(size);
    f.setSizeVariation(variation);
    f.setSoftness(softness);
    f.setOpacity(opacity);
    f.setSeed(seed);
    // Larger than two tiles each way; transparent pixels tint their spots from white.
    const QRect work(0, 0, 1100, 700);
    auto src = randomSurface(work, 41, 1);
    ImageSurface tiled(work);
    runTiled(&f, &tiled, src.get(), StepRect(work));
    // The reference: every spot drawn from its formulas and stamped over the whole image at once.
    const double n = double(density) * density * density * 0.25 * (1100 + 700);
    const int count = int(n);
    ImageSurface layer(work);
    layer.fill(0);
    KissRandom random(seed);
    // u and s are two scalings of the same draw sequence. Each spot takes a fixed run of draws in
    // a fixed order, so the reference matches only while its draws match the filter's one for one.
    auto u = [&random] { return double(random.next()) * 2.3283064359965952e-10; };
    auto s = [&random] { return double(random.next()) * 4.6566128719931904e-10 - 1.0; };
    // The loop runs count + 1 times. The last spot's alpha is scaled by the fraction n - count, so
    // density 0 draws one spot with alpha 0.
    for (int i = 0; i <= count; ++i) {
        const double cy = u() * 700, cx = u() * 1100;
        // The colour is sampled from the source at an offset of up to 2 * size from the spot's
        // centre, truncated to whole pixels.
        const int sx = int(cx + s() * 2.0 * size), sy = int(cy + s() * 2.0 * size);
        quint32 p = src->pixel(sx, sy);
        if ((p >> 24) == 0) p = 0xffffffffu;
        // This draw's value is not used by the reference, but it still advances the sequence.
        random.next();
        const double t6 = u(), t7 = u(), t8 = u();
        // fa starts at 0.75 * opacity and adds a random share of the rest.
        const double fa = 0.75 * opacity + (1 - 0.75 * opacity) * u();
        // The size varies by up to 0.8 * variation either way and grows with softness squared:
        // softness 1 doubles it and softness 0.5 scales it by 1.25.
        const double sz = (s() * 0.8 * variation + 1) * size * (double(softness) * softness + 1);
        const double angle = double(random.next()) * 1.4629180789265475e-9;
        auto ch = [](double v) { return int(std::nearbyint(std::clamp(v, 0.0, 255.0))); };
        PaintDab dab;
        // Each channel is three quarters the sampled colour and one quarter a random value. Alpha
        // is the sampled alpha times fa, rounded to the nearest integer.
        dab.colour = QColor(ch(255 * (0.75 * ((p >> 16) & 255) / 255.0 + 0.25 * t8)),
                            ch(255 * (0.75 * ((p >> 8) & 255) / 255.0 + 0.25 * t7)),
                            ch(255 * (0.75 * (p & 255) / 255.0 + 0.25 * t6)), ch(255 * ((p >> 24) / 255.0) * fa));
        if (i == count) dab.colour.setAlphaF(float(dab.colour.alphaF() * (n - count)));
        dab.x = float(cx);
        dab.y = float(cy);
        dab.size = float(sz);
        dab.angle = float(angle);
        // Softness 0 gives a hard edge (hardness 1).
        dab.hardness = 1.0f - softness;
        // Every spot is stamped into one transparent layer over the whole work area, with no
        // tiles. The tiled filter run must reproduce that result exactly.
        stampRoundDab(&layer, dab, StepRect(work), nullptr);
    }
    ImageSurface expected(work);
    // The layer is screened onto the source at the filter's opacity to give the expected image.
    BlendScreen().composite(&expected, src.get(), &layer, StepRect(work), opacity);
    QString where;
    QVERIFY2(sameRegion(&tiled, &expected, work, 1, &where), qPrintable(where));
    // At density 0 the only spot has alpha 0, so the result must also equal the source.
    if (density == 0.0f) QVERIFY2(sameRegion(&tiled, src.get(), work, 1, &where), qPrintable(where));
}

void TestGenerators::lightSpotsCount_data()
{
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<float>("density");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("fraction");
    // 0.125 * 0.25 * 2000 = 62.5 gives 62 whole spots and a half. Density 1 on 300 x 100 gives
    // 0.25 * 400 = 100 exactly.
    QTest::newRow("1000 x 1000 at 0.5") << QSize(1000, 1000) << 0.5f << 62 << 0.5;
    QTest::newRow("density 0") << QSize(1000, 1000) << 0.0f << 0 << 0.0;
    QTest::newRow("density 1") << QSize(300, 100) << 1.0f << 100 << 0.0;
    QTest::newRow("huge density is capped") << QSize(3000, 3000) << 1e6f << int(TextureSplatFilter::maxSplats) << 0.0;
}

void TestGenerators::lightSpotsCount()
{
    QFETCH(QSize, canvas);
    QFETCH(float, density);
    QFETCH(int, count);
    QFETCH(double, fraction);
    LightSpotsFilter f;
    f.setDensity(density);
    // splatCount reads the density from the state, which is set to match the filter.
    LightSpotsFilter::SpotState state;
    state.density = density;
    int c = -1;
    double fr = -1;
    // splitCount splits the splat count into whole splats and the fraction left for the last one.
    TextureSplatFilter::splitCount(f.splatCount(state, canvas.width(), canvas.height()), &c, &fr);
    QCOMPARE(c, count);
    QVERIFY(std::abs(fr - fraction) < 1e-9);
}

void TestGenerators::leaksAndGrunge()
{
    LightLeaksFilter leaks;
    QCOMPARE(leaks.name(), QStringLiteral("Light Leaks"));
    TextureSplatFilter::SplatState state;
    state.density = 0.5f;
    // No textures before the first target change: nothing to stamp.
    QCOMPARE(leaks.splatCount(state, 1000, 1000), 0.0);
    leaks.setTarget(nullptr, nullptr);
    // There are seven leak textures. The last two share one image, and the last is not full-frame
    // while the first is.
    QCOMPARE(int(leaks.leakTextures().size()), 7);
    QCOMPARE(leaks.leakTextures()[5].texture, leaks.leakTextures()[6].texture);
    QVERIFY(!leaks.leakTextures()[6].fullFrame && leaks.leakTextures()[0].fullFrame);
    // Density 0.5 gives four leaks and a fifth of alpha 0, on any canvas.
    int count = 0;
    double fraction = 1;
    TextureSplatFilter::splitCount(leaks.splatCount(state, 1000, 1000), &count, &fraction);
    QCOMPARE(count, 4);
    QCOMPARE(fraction, 0.0);
    // The leak count does not depend on the canvas, so 7 x 3 still gives 4.
    QCOMPARE(leaks.splatCount(state, 7, 3), 4.0);
    // Full-frame leaks cover the canvas and turn by quarter turns only; every colour is at least half
    // opaque.
    KissRandom random(99);
    for (int i = 0; i < 300; ++i) {
        PaintDab dab;
        // 300 draws from a fixed seed on an 800 x 500 canvas. Each must pick a texture and at
        // least half alpha.
        leaks.drawSplat(state, random, dab, QSize(800, 500), nullptr);
        QVERIFY(dab.image);
        QVERIFY(dab.colour.alpha() >= 127);
        // A dab is treated as full-frame when its image is not the texture of the last entry.
        const bool fullFrame = dab.image != leaks.leakTextures()[6].texture;
        if (fullFrame) {
            const double quarter = double(dab.angle) / 1.5707963267948966;
            QVERIFY(std::abs(quarter - std::round(quarter)) < 1e-6 && quarter >= 0 && quarter < 4);
            QVERIFY(dab.size >= 800.0f && dab.size <= 1440.0f + 1e-3f);
            // The dab's square, centred on (x, y), must reach both edges of the canvas within 0.01
            // pixel.
            QVERIFY(dab.x - dab.size / 2 <= 0.01f && dab.x + dab.size / 2 >= 799.99f);
            QVERIFY(dab.y - dab.size / 2 <= 0.01f && dab.y + dab.size / 2 >= 499.99f);
        } else {
            QVERIFY(dab.size >= 512.0f && dab.size <= 1536.0f);
        }
    }
    GrungifyFilter grunge;
    QCOMPARE(grunge.name(), QStringLiteral("Generate Grunge"));
    // Grunge also has no textures before setTarget, so its count is 0.
    QCOMPARE(grunge.splatCount(state, 1024, 1024), 0.0);
    grunge.setTarget(nullptr, nullptr);
    QCOMPARE(int(grunge.grungeTextures().size()), 3);
    QCOMPARE(grunge.splatCount(state, 1024, 1024), 10.0);
    // Huge canvases count in 64 bits.
    QVERIFY(grunge.splatCount(state, 100000, 100000) > 9e4);
    // Grunge multiplies: on white the result only darkens, and somewhere it does.
    grunge.setDensity(1.0f);
    const QRect work(0, 0, 600, 400);
    auto src = filledSurface(work, 0xffffffffu);
    ImageSurface dst(work);
    runTiled(&grunge, &dst, src.get(), StepRect(work));
    bool darker = false;
    for (int i = 0; i < dst.pixelCount(); ++i) {
        QCOMPARE(dst.constBits()[i] >> 24, 0xffu);
        // The grunge darkens at least one pixel's low channel below 200, while every pixel stays
        // opaque.
        darker = darker || (dst.constBits()[i] & 0xff) < 200;
    }
    QVERIFY(darker);
}

void TestGenerators::tiledEqualsUntiled_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("step");
    const QList<Case> cases = generatorCases();
    for (int i = 0; i < cases.size(); ++i) {
        QTest::newRow(cases[i].className) << i << 1;
        QTest::newRow(QByteArray(QByteArray(cases[i].className) + " step 2").constData()) << i << 2;
    }
}

void TestGenerators::tiledEqualsUntiled()
{
    QFETCH(int, index);
    QFETCH(int, step);
    const Case c = generatorCases()[index];
    Filter* f = newFilter(c.className, c.params);
    QVERIFY(f);
    // Larger than two tiles each way, as in the effect tests.
    auto src = randomSurface(QRect(0, 0, 1100, 1050), 21, 1);
    const QRect work(0, 0, 1100, 1050);
    ImageSurface untiled(work), tiled(work);
    runUntiled(f, &untiled, src.get(), StepRect(work, step));
    runTiled(f, &tiled, src.get(), StepRect(work, step));
    QString where;
    QVERIFY2(sameRegion(&tiled, &untiled, work, step, &where), qPrintable(where));
}

void TestGenerators::threadsEqualOne_data()
{
    QTest::addColumn<int>("index");
    const QList<Case> cases = generatorCases();
    for (int i = 0; i < cases.size(); ++i)
        QTest::newRow(cases[i].className) << i;
}

void TestGenerators::threadsEqualOne()
{
    QFETCH(int, index);
    const Case c = generatorCases()[index];
    Filter* f = newFilter(c.className, c.params);
    auto src = randomSurface(QRect(0, 0, 1300, 700), 31, 1);
    ImageSurface one(src->rect()), many(src->rect());
    // The single-threaded run is the reference for the tiled run.
    runSingleThreaded(f, &one, src.get(), StepRect(src->rect()));
    runTiled(f, &many, src.get(), StepRect(src->rect()));
    QString where;
    QVERIFY2(sameRegion(&one, &many, src->rect(), 1, &where), qPrintable(where));
}

// Hostile values (read from a file) have the output each generator's rule defines: "same" holds finite
// parameters that must give the identical image (the seed of the hostile filter is copied when the row
// names none). A NaN the setter ignores keeps the default; values past a clamp act as the clamp's end;
// products that saturate act as any value that saturates them.
void TestGenerators::hostileParameters_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QVariantMap>("params");
    // The work rectangle: beyond the 150 x 120 canvas on every side and across the tile seams. A
    // hostile density caps the splat filters at their most splats, each a texture-sized dab stamped in
    // every tile it touches: for them a band two rows high, across the vertical seam and beyond the
    // canvas left and right, keeps every path (the cap, the stamping and its clipping on all sides, the
    // tiles) at a thousandth of the pixels.
    QTest::addColumn<QRect>("work");
    QTest::addColumn<QVariantMap>("same");
    const QRect around(-300, -300, 800, 800), band(-300, 59, 800, 2);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const int big = std::numeric_limits<int>::max(), small = std::numeric_limits<int>::min();
    // Fractal noise: size limited to 1..1e9 (NaN stored, acting as 1), detail to 0..1 (NaN ignored).
    QTest::newRow("noise NaN") << "GenerateFractalNoise" << QVariantMap{{"size", nan}, {"detail", nan}} << around
                               << QVariantMap{{"size", 1.0f}};
    QTest::newRow("noise inf") << "GenerateFractalNoise" << QVariantMap{{"size", inf}, {"detail", inf}} << around
                               << QVariantMap{{"size", 1e9f}, {"detail", 1.0f}};
    QTest::newRow("noise negative") << "GenerateFractalNoise"
                                    << QVariantMap{{"size", -inf}, {"detail", -1e30f}, {"seed", small}} << around
                                    << QVariantMap{{"size", 1.0f}, {"detail", 0.0f}, {"seed", small}};
    QTest::newRow("noise huge") << "GenerateFractalNoise"
                                << QVariantMap{{"size", 1e30f}, {"detail", 1e30f}, {"seed", big}} << around
                                << QVariantMap{{"size", 1e9f}, {"detail", 1.0f}, {"seed", big}};
    // Film grain: a NaN amount is ignored; the grain level saturates far past the byte range.
    QTest::newRow("grain NaN") << "FilmGrainFilter" << QVariantMap{{"amount", nan}} << around << QVariantMap{};
    QTest::newRow("grain inf") << "FilmGrainFilter" << QVariantMap{{"amount", inf}} << around
                               << QVariantMap{{"amount", 1e7f}};
    QTest::newRow("grain -inf") << "FilmGrainFilter" << QVariantMap{{"amount", -inf}} << around
                                << QVariantMap{{"amount", -1e7f}};
    QTest::newRow("grain huge") << "FilmGrainFilter" << QVariantMap{{"amount", 1e30f}} << around
                                << QVariantMap{{"amount", 1e7f}};
    // Grid: the line is at least one pixel and at most the cell; a NaN thickness is ignored.
    QTest::newRow("grid max") << "GenerateGrid" << QVariantMap{{"size", big}, {"thickness", inf}} << around
                              << QVariantMap{{"size", big}, {"thickness", 2.0f}};
    QTest::newRow("grid min") << "GenerateGrid" << QVariantMap{{"size", small}, {"thickness", -inf}} << around
                              << QVariantMap{{"size", small}, {"thickness", 0.0f}};
    QTest::newRow("grid NaN") << "GenerateGrid" << QVariantMap{{"size", 7}, {"thickness", nan}} << around
                              << QVariantMap{{"size", 7}};
    QTest::newRow("grid max huge thickness") << "GenerateGrid" << QVariantMap{{"size", big}, {"thickness", 1e30f}}
                                             << around << QVariantMap{{"size", big}, {"thickness", 2.0f}};
    QTest::newRow("fill invalid") << "GenerateFill" << QVariantMap{{"colour", QColor()}} << around
                                  << QVariantMap{{"colour", QColor(0, 0, 0)}};
    // The splat filters: a NaN is ignored; densities past the cap draw the most splats.
    QTest::newRow("spots NaN") << "LightSpotsFilter"
                               << QVariantMap{{"density", nan}, {"size", nan}, {"softness", nan}, {"opacity", nan}}
                               << around << QVariantMap{};
    QTest::newRow("spots huge") << "LightSpotsFilter"
                                << QVariantMap{{"density", 1e30f}, {"size", 1e30f}, {"sizeVariation", inf}} << around
                                << QVariantMap{{"density", inf}, {"size", 1e30f}, {"sizeVariation", 1e30f}};
    QTest::newRow("spots negative") << "LightSpotsFilter"
                                    << QVariantMap{{"density", -inf}, {"size", -50.0f}, {"softness", -3.0f}} << around
                                    << QVariantMap{{"density", 0.0f}, {"size", -50.0f}, {"softness", -3.0f}};
    QTest::newRow("spots dense, big") << "LightSpotsFilter"
                                      << QVariantMap{{"density", 4.0f}, {"size", inf}, {"softness", 2.0f}} << around
                                      << QVariantMap{{"density", 4.0f}, {"size", 1e30f}, {"softness", 2.0f}};
    QTest::newRow("leaks hostile") << "LightLeaksFilter"
                                   << QVariantMap{{"density", 1e30f}, {"opacity", nan}, {"seed", big}} << band
                                   << QVariantMap{{"density", inf}, {"seed", big}};
    QTest::newRow("leaks NaN") << "LightLeaksFilter" << QVariantMap{{"density", nan}, {"opacity", -inf}} << around
                               << QVariantMap{{"opacity", -1e30f}};
    QTest::newRow("grunge hostile") << "GrungifyFilter" << QVariantMap{{"density", inf}, {"opacity", inf}} << band
                                    << QVariantMap{{"density", 1e30f}, {"opacity", 1e30f}};
    QTest::newRow("grunge negative") << "GrungifyFilter" << QVariantMap{{"density", -1.0f}, {"seed", small}} << around
                                     << QVariantMap{{"density", 0.0f}, {"seed", small}};
    // Lens bokeh: NaN ignored; an infinite density acts as 1e30, which saturates the tones as a million
    // does; the opacity is clamped.
    QTest::newRow("bokeh NaN") << "TextureOverlayFilter" << QVariantMap{{"density", nan}, {"opacity", nan}} << around
                               << QVariantMap{};
    QTest::newRow("bokeh inf") << "TextureOverlayFilter" << QVariantMap{{"density", inf}, {"opacity", inf}} << around
                               << QVariantMap{{"density", 1e30f}, {"opacity", 1e30f}};
    QTest::newRow("bokeh huge") << "TextureOverlayFilter" << QVariantMap{{"density", 1e30f}, {"opacity", 1e30f}} << around
                                << QVariantMap{{"density", 1e6f}, {"opacity", 1.0f}};
    QTest::newRow("bokeh negative") << "TextureOverlayFilter"
                                    << QVariantMap{{"density", -inf}, {"opacity", -1e30f}, {"seed", small}} << around
                                    << QVariantMap{{"density", -1e30f}, {"opacity", -1e30f}, {"seed", small}};
}

void TestGenerators::hostileParameters()
{
    QFETCH(QString, className);
    QFETCH(QVariantMap, params);
    QFETCH(QRect, work);
    QFETCH(QVariantMap, same);
    Filter* f = newFilter(className.toLatin1().constData(), params);
    QVERIFY(f);
    auto src = randomSurface(QRect(0, 0, 150, 120), 2, 1);
    ImageSurface dst(work), stepped(work);
    // The tiled run and the untiled run at step 3 write separate surfaces, each compared with the
    // same run of the equivalent filter.
    runTiled(f, &dst, src.get(), StepRect(work));
    runUntiled(f, &stepped, src.get(), StepRect(work, 3));
    // The same image as the equivalent finite parameters give, tiled and at step 3.
    QVariantMap equivalent = same;
    const QVariantMap stored = f->getParams().toMap();
    // newFilter draws a fresh seed for g when it is attached, so without this copy g would draw a
    // different pattern than f.
    if (stored.contains(QStringLiteral("seed")) && !equivalent.contains(QStringLiteral("seed")))
        equivalent.insert(QStringLiteral("seed"), stored.value(QStringLiteral("seed")));
    Filter* g = newFilter(className.toLatin1().constData(), equivalent);
    QVERIFY(g);
    ImageSurface want(work), wantStepped(work);
    runTiled(g, &want, src.get(), StepRect(work));
    runUntiled(g, &wantStepped, src.get(), StepRect(work, 3));
    QString where;
    QVERIFY2(sameRegion(&dst, &want, work, 1, &where), qPrintable(where));
    QVERIFY2(sameRegion(&stepped, &wantStepped, work, 3, &where), qPrintable(where));
    // Both filters are destroyed here rather than left for cleanupTestCase.
    destroyFilter(g);
    destroyFilter(f);
}

void TestGenerators::abortStops_data()
{
    threadsEqualOne_data();
}

void TestGenerators::abortStops()
{
    QFETCH(int, index);
    const Case c = generatorCases()[index];
    Filter* f = newFilter(c.className, c.params);
    auto src = randomSurface(QRect(0, 0, 64, 64), 3, 1);
    ImageSurface dst(src->rect());
    // A marker value fills the destination, so any write by the aborted run shows up as a changed
    // pixel.
    dst.fill(0x01020304u);
    // The flag is set before the run starts and cleared afterwards, because it stays on the filter
    // object.
    f->aborted = true;
    runTiled(f, &dst, src.get(), StepRect(src->rect()));
    f->aborted = false;
    for (int i = 0; i < dst.pixelCount(); ++i)
        QCOMPARE(dst.constBits()[i], 0x01020304u);
}

QTEST_GUILESS_MAIN(TestGenerators)
#include "tst_generators.moc"
