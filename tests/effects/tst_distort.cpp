/*
 * Tests the texture-driven distortions (Displace, Frosted Glass, Scratch, Splash, Sketch) and the
 * Charcoal filter built on the sketch displacement. initTestCase must run first: it creates the
 * texture cache that filter constructors draw from, and the temporary directory that writeTexture
 * needs. Double-precision references (bilinearReference, toPixel, displaceReference) and
 * written-out charcoal formulas give the expected pixels, which whole runs must match within a
 * level. Pinned hashes fix the exact bits of pool runs. The AVX2 and AVX-512 row kernels are
 * checked against the portable per-sample formulas, and skipped where the processor lacks the
 * instructions.
 */
#include "effects/EffectMath.h"
#include "effects/distort/CharcoalFilter.h"
#include "effects/distort/CharcoalRows.h"
#include "effects/distort/DisplaceFilter.h"
#include "effects/distort/DisplaceRows.h"
#include "effects/distort/FrostedGlassFilter.h"
#include "effects/distort/ScratchDistortFilter.h"
#include "effects/distort/SketchDistortFilter.h"
#include "effects/distort/SplashDistortFilter.h"
#include "imaging/TextureCache.h"
#include "support/EffectTesting.h"

#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>
#include <vector>

using namespace EffectTesting;

namespace {

// Created in initTestCase and deleted in cleanupTestCase, so writeTexture and the tests that name
// files under it only work between those two slots.
QTemporaryDir* g_dir = nullptr;

// A distortion through a texture the test writes.
class TestDistort : public DistortFilter
{
public:
    // m_path is set in the initialiser list, before the body asks for the texture, so the texture
    // is taken from the test's file. A file that cannot be loaded leaves displacementTexture()
    // null, which missingTextureCopies relies on.
    explicit TestDistort(const QString& file) : DistortFilter(QStringLiteral("Test")), m_path(file)
    {
        acquireDisplacementTexture();
    }
    QString texturePath() const override { return m_path; }

private:
    // Absolute path of the texture this filter reads, usually a file written by writeTexture.
    QString m_path;
};

// QImage::save picks the file format from the suffix, so the names passed in end in .png; the
// returned path is what TestDistort loads.
QString writeTexture(const QString& name, const QImage& image)
{
    const QString path = g_dir->filePath(name);
    image.save(path);
    return path;
}

// Every texel is (red, green, 0) and opaque. Red drives the horizontal offset and green the
// vertical one, so a flat texture moves the whole image by one fixed offset.
QImage flatTexture(int red, int green)
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(qRgb(red, green, 0));
    return image;
}

// A linear congruential generator gives one texel per step; its top 24 bits become the RGB (s >>
// 8) and alpha is forced to 255, so red and green vary independently.
QImage noiseTexture(int size, quint32 seed)
{
    QImage image(size, size, QImage::Format_RGB32);
    quint32 s = seed;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            s = s * 1664525u + 1013904223u;
            image.setPixel(x, y, 0xff000000u | (s >> 8));
        }
    return image;
}

// Premultiplied colour in fractions 0..1: c[0..2] hold the channels in bit order (blue at bits
// 0-7, then green, then red) and c[3] the alpha.
struct DoubleColour
{
    double c[4] = {0, 0, 0, 0};
};

// The bilinear premultiplied sample in double precision, corners read with the area filters' edge rule.
DoubleColour bilinearReference(const ImageSurface* s, double x, double y, int W, int H)
{
    // floor rather than truncation, so a coordinate of -0.25 takes corner -1 with a weight of 0.75
    // on it, the same as positive coordinates.
    const double fx = std::floor(x), fy = std::floor(y);
    const double u = x - fx, v = y - fy;
    DoubleColour out;
    for (int k = 0; k < 4; ++k) {
        // k walks the four corners: 0 is (0,0), 1 is (1,0), 2 is (0,1) and 3 is (1,1).
        const int dx = k & 1, dy = k >> 1;
        // Corners outside 0..W-1 or 0..H-1 are resolved by the area filters' own edge rule, so the
        // reference and the filters treat edges alike.
        const quint32 p = AreaFilter::samplePixel(s, int(fx) + dx, int(fy) + dy, W, H);
        // The bilinear weights sum to 1. For u = 0.25 and v = 0.5, corner (1,1) weighs 0.25 x 0.5
        // = 0.125.
        const double w = (dx ? u : 1 - u) * (dy ? v : 1 - v);
        // Each corner's colour is scaled by its alpha before weighting, so transparent corners add
        // nothing to the colour.
        const double a = double(p >> 24) / 255.0;
        for (int ch = 0; ch < 3; ++ch)
            out.c[ch] += w * a * double((p >> (8 * ch)) & 255) / 255.0;
        out.c[3] += w * a;
    }
    return out;
}

quint32 toPixel(const DoubleColour& c)
{
    // Zero alpha gives transparent black, which also avoids dividing by zero below.
    if (c.c[3] <= 0.0) return 0;
    // Alpha is rounded half up and capped at 255.
    quint32 out = quint32(std::min(std::floor(c.c[3] * 255.0 + 0.5), 255.0)) << 24;
    for (int ch = 0; ch < 3; ++ch)
        out |= quint32(std::lround(std::clamp(c.c[ch] / c.c[3], 0.0, 1.0) * 255.0)) << (8 * ch);
    return out;
}

// The displacement at scale 1 by its definition, in double precision.
quint32 displaceReference(const ImageSurface* src, const ImageSurface* texture, int x, int y, double amount, int W,
                          int H)
{
    // At scale 1 the texel read is the one at the output pixel's own coordinates in the loaded
    // texture surface.
    const quint32 t = texture->pixel(x, y);
    const double k = double(0.003921568859368563f);
    // Red sets the horizontal offset and green the vertical one, spanning about -amount/2 to
    // +amount/2. With amount 500 and red 128 the offset is about 0.98 of a pixel, as
    // midTexelOffset expects.
    const double dx = amount * (double((t >> 16) & 255) * k - 0.5);
    const double dy = amount * (double((t >> 8) & 255) * k - 0.5);
    return toPixel(bilinearReference(src, x + dx, y + dy, W, H));
}

} // namespace

class TestDistortions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void members_data();
    void members();
    void texturesAreOurs_data();
    void texturesAreOurs();
    void setters();
    void inputRect_data();
    void inputRect();

    void samplerMatchesDoublePrecision_data();
    void samplerMatchesDoublePrecision();
    void displaceMatchesDefinition_data();
    void displaceMatchesDefinition();
    void scaledTextureIsSmooth();
    void amountZeroReproduces();
    void midTexelOffset();
    void missingTextureCopies();

    void charcoalBand_data();
    void charcoalBand();
    void charcoalValue_data();
    void charcoalValue();
    void charcoalMatchesDefinition();
    void pixelsPinned_data();
    void pixelsPinned();
    void displaceRowsAgree_data();
    void displaceRowsAgree();
    void charcoalRowsAgree_data();
    void charcoalRowsAgree();
};

// The cache must exist before any filter is constructed, since constructors acquire their textures
// from it.
void TestDistortions::initTestCase()
{
    TextureCache::create();
    g_dir = new QTemporaryDir;
    QVERIFY(g_dir->isValid());
}

void TestDistortions::cleanupTestCase()
{
    // Torn down in the reverse order of initTestCase.
    delete g_dir;
    TextureCache::destroy();
}

void TestDistortions::members_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("texture");
    QTest::addColumn<QString>("controls");
    QTest::addColumn<float>("amount");
    const QString distort = QStringLiteral("FilterDialogs/DistortControls.qml");
    // Every distortion defaults to amount 20; only the charcoal row expects 80.
    QTest::newRow("displace") << "DisplaceFilter" << "Displace" << "Distort_Noise.png" << distort << 20.0f;
    QTest::newRow("frosted") << "FrostedGlassFilter" << "Frosted Glass" << "Distort_FrostedGlass.png" << distort
                             << 20.0f;
    QTest::newRow("scratch") << "ScratchDistortFilter" << "Scratch" << "Distort_Wrinkle.png" << distort << 20.0f;
    QTest::newRow("splash") << "SplashDistortFilter" << "Splash" << "Distort_Marble.png" << distort << 20.0f;
    QTest::newRow("sketch") << "SketchDistortFilter" << "Sketch" << "Distort_Sketch.png"
                            << "FilterDialogs/SketchControls.qml" << 20.0f;
    QTest::newRow("charcoal") << "CharcoalFilter" << "Charcoal" << "Distort_Sketch.png"
                              << "FilterDialogs/CharcoalControls.qml" << 80.0f;
}

// Any name not listed yields a CharcoalFilter, which the "charcoal" rows and pinned rows depend
// on.
std::unique_ptr<DistortFilter> makeDistort(const QString& className)
{
    if (className == QLatin1String("DisplaceFilter")) return std::make_unique<DisplaceFilter>();
    if (className == QLatin1String("FrostedGlassFilter")) return std::make_unique<FrostedGlassFilter>();
    if (className == QLatin1String("ScratchDistortFilter")) return std::make_unique<ScratchDistortFilter>();
    if (className == QLatin1String("SplashDistortFilter")) return std::make_unique<SplashDistortFilter>();
    if (className == QLatin1String("SketchDistortFilter")) return std::make_unique<SketchDistortFilter>();
    return std::make_unique<CharcoalFilter>();
}

void TestDistortions::members()
{
    QFETCH(QString, className);
    QFETCH(QString, name);
    QFETCH(QString, texture);
    QFETCH(QString, controls);
    QFETCH(float, amount);
    auto f = makeDistort(className);
    QCOMPARE(QString::fromLatin1(f->metaObject()->className()), className);
    QCOMPARE(f->name(), name);
    QCOMPARE(f->texturePath(), QStringLiteral(":/Textures/Images/Filters/") + texture);
    QCOMPARE(f->controls(), controls);
    QCOMPARE(f->scale(), 1.0f);
    QCOMPARE(f->amount(), amount);
    // With a pass count of one, each run of these filters is a single pass.
    QCOMPARE(f->passCount(1), 1);
    // The texture is held from construction on, tiled.
    QVERIFY(f->displacementTexture());
    QCOMPARE(f->displacementTexture()->wrapMode(), 1);
    QVERIFY(TextureCache::useCount(f->texturePath()) >= 1);
    if (auto* charcoal = qobject_cast<CharcoalFilter*>(f.get())) {
        QCOMPARE(charcoal->lightness(), 0.4f);
        QCOMPARE(charcoal->softness(), 0.3f);
        QVERIFY(charcoal->overlayTexture());
        QCOMPARE(charcoal->overlayTexture()->wrapMode(), 1);
    }
    // The use count is read just before the filter is destroyed, so filters still alive elsewhere
    // do not matter: destruction must release exactly one use.
    const QString path = f->texturePath();
    const int uses = TextureCache::useCount(path);
    f.reset();
    QCOMPARE(TextureCache::useCount(path), uses - 1);
}

void TestDistortions::texturesAreOurs_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("displacement");
    QTest::newRow("noise") << "Filters/Distort_Noise.png" << 256 << true;
    QTest::newRow("frosted") << "Filters/Distort_FrostedGlass.png" << 256 << true;
    QTest::newRow("wrinkle") << "Filters/Distort_Wrinkle.png" << 512 << true;
    QTest::newRow("marble") << "Filters/Distort_Marble.png" << 512 << true;
    QTest::newRow("sketch") << "Filters/Distort_Sketch.png" << 512 << true;
    QTest::newRow("charcoal paper") << "Filters/CharcoalOverlay.png" << 1024 << false;
}

void TestDistortions::texturesAreOurs()
{
    QFETCH(QString, path);
    QFETCH(int, size);
    QFETCH(bool, displacement);
    const QImage image(QStringLiteral(":/Textures/Images/") + path);
    QCOMPARE(image.size(), QSize(size, size));
    // Only the paper overlay must be grey; the displacement textures need independent red and
    // green.
    if (!displacement) QVERIFY(image.isGrayscale());
    // Non-uniform: red and green (grey for the paper) spread over a wide range, and red and green vary
    // independently in the displacement textures.
    int lo[2] = {255, 255}, hi[2] = {0, 0};
    int differ = 0;
    // Every third texel in both directions. For size 256 that is 85 x 85 = 7225 samples, so the
    // check below needs more than 1806 of them with red unlike green.
    for (int y = 0; y < size; y += 3)
        for (int x = 0; x < size; x += 3) {
            const QRgb p = image.pixel(x, y);
            lo[0] = std::min(lo[0], qRed(p));
            hi[0] = std::max(hi[0], qRed(p));
            lo[1] = std::min(lo[1], qGreen(p));
            hi[1] = std::max(hi[1], qGreen(p));
            differ += qRed(p) != qGreen(p);
        }
    QVERIFY(hi[0] - lo[0] > 100);
    QVERIFY(hi[1] - lo[1] > 100);
    if (displacement) QVERIFY(differ > (size / 3) * (size / 3) / 4);
}

void TestDistortions::setters()
{
    CharcoalFilter f;
    for (const char* property : {"scale", "amount", "lightness", "softness"}) {
        // The text SIGNAL() would produce: the "2" prefix marks a signal for the string-based
        // connection QSignalSpy makes.
        const QByteArray signal = QByteArray("2") + property + "Changed()";
        QSignalSpy own(&f, signal.constData());
        QSignalSpy params(&f, &Filter::parameterChanged);
        // A negative value is stored as given, with no clamping.
        f.setProperty(property, -3.5f);
        QCOMPARE(f.property(property).toFloat(), -3.5f);
        // Setting the same value again must emit nothing, so both spies must still count exactly
        // one.
        f.setProperty(property, -3.5f);
        QCOMPARE(own.count(), 1);
        QCOMPARE(params.count(), 1);
    }
}

void TestDistortions::inputRect_data()
{
    QTest::addColumn<float>("amount");
    QTest::addColumn<int>("grow");
    // A positive amount grows the rect by its ceiling, so 20.5 gives 21. Zero and negative amounts
    // give no margin, NaN falls back to the default 20, and very large amounts stop at 500.
    QTest::newRow("20.5 grows 21") << 20.5f << 21;
    QTest::newRow("20 grows 20") << 20.0f << 20;
    QTest::newRow("0") << 0.0f << 0;
    QTest::newRow("negative") << -7.0f << 0;
    QTest::newRow("NaN is default") << std::numeric_limits<float>::quiet_NaN() << 20;
    QTest::newRow("huge clamps") << 1e30f << 500;
}

void TestDistortions::inputRect()
{
    QFETCH(float, amount);
    QFETCH(int, grow);
    DisplaceFilter f;
    f.setAmount(amount);
    const QRect r(3, 4, 50, 60);
    // The margin is added on all four sides.
    QCOMPARE(f.inputRect(r), r.adjusted(-grow, -grow, grow, grow));
}

void TestDistortions::samplerMatchesDoublePrecision_data()
{
    QTest::addColumn<int>("alphaMode");
    QTest::newRow("opaque") << 0;
    QTest::newRow("any alpha") << 1;
}

void TestDistortions::samplerMatchesDoublePrecision()
{
    QFETCH(int, alphaMode);
    auto src = randomSurface(QRect(0, 0, 40, 30), 77, alphaMode);
    quint32 s = 5;
    for (int i = 0; i < 20000; ++i) {
        s = s * 1664525u + 1013904223u;
        // x runs from -5 to 44.99 and y from -5 to 34.99 in steps of 0.01, past both edges of the
        // 40 x 30 surface, so the edge rule is exercised.
        const float x = float(s % 5000) / 100.0f - 5.0f;
        s = s * 1664525u + 1013904223u;
        const float y = float(s % 4000) / 100.0f - 5.0f;
        const quint32 got =
            EffectMath::unpremultiply(EffectMath::bilinear(src.get(), x, y, 40, 30));
        const quint32 expected = toPixel(bilinearReference(src.get(), x, y, 40, 30));
        const int alpha = int(expected >> 24);
        // Alpha must always agree within one level.
        QVERIFY(channelDistance(got & 0xff000000u, expected & 0xff000000u) <= 1);
        // Colour is only compared at alpha 16 and above, because unpremultiplying a small alpha
        // magnifies a one-level difference in the premultiplied sums.
        if (alpha >= 16)
            QVERIFY2(channelDistance(got, expected) <= 1,
                     qPrintable(QStringLiteral("%1 %2: %3 vs %4").arg(x).arg(y).arg(got, 8, 16).arg(expected, 8, 16)));
    }
}

void TestDistortions::displaceMatchesDefinition_data()
{
    QTest::addColumn<float>("amount");
    QTest::addColumn<int>("alphaMode");
    QTest::newRow("20") << 20.0f << 2;
    QTest::newRow("7.5 alpha") << 7.5f << 1;
    QTest::newRow("150") << 150.0f << 2;
}

void TestDistortions::displaceMatchesDefinition()
{
    QFETCH(float, amount);
    QFETCH(int, alphaMode);
    // The reference reads the same loaded texture surface the filter uses, so any change the file
    // round trip makes to texels affects both sides alike.
    TestDistort f(writeTexture(QStringLiteral("noise.png"), noiseTexture(23, 9)));
    QVERIFY(f.displacementTexture());
    f.setAmount(amount);
    auto src = randomSurface(QRect(0, 0, 70, 50), 12, alphaMode);
    ImageSurface dst(src->rect());
    runUntiled(&f, &dst, src.get(), StepRect(src->rect()));
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 70; ++x) {
            const quint32 expected = displaceReference(src.get(), f.displacementTexture(), x, y, amount, 70, 50);
            const quint32 got = dst.pixel(x, y);
            QVERIFY(channelDistance(got & 0xff000000u, expected & 0xff000000u) <= 1);
            if ((expected >> 24) >= 16)
                QVERIFY2(channelDistance(got, expected) <= 1,
                         qPrintable(QStringLiteral("(%1, %2): %3 vs %4").arg(x).arg(y).arg(got, 8, 16).arg(expected, 8, 16)));
        }
}

void TestDistortions::scaledTextureIsSmooth()
{
    // At scale 4 a texture of alternating texels is read between them: the offsets change gradually.
    QImage checker(8, 8, QImage::Format_RGB32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            checker.setPixel(x, y, ((x + y) & 1) ? qRgb(255, 255, 0) : qRgb(0, 0, 0));
    TestDistort f(writeTexture(QStringLiteral("checker.png"), checker));
    f.setScale(4.0f);
    f.setAmount(40.0f);
    // A horizontal ramp: the output's value tells the horizontal offset.
    ImageSurface src(QRect(0, 0, 200, 20));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 200; ++x)
            src.setPixel(x, y, 0xff000000u | unsigned(x) << 8);
    ImageSurface dst(src.rect());
    runUntiled(&f, &dst, &src, StepRect(src.rect()));
    for (int x = 60; x < 140; ++x) {
        const int a = int((dst.pixel(x, 10) >> 8) & 255), b = int((dst.pixel(x + 1, 10) >> 8) & 255);
        // Neighbouring columns may differ by at most 12 levels, far below the jump an unfiltered
        // 40-pixel offset swing would give.
        QVERIFY2(std::abs(b - a) <= 12, qPrintable(QStringLiteral("%1: %2 %3").arg(x).arg(a).arg(b)));
    }
}

void TestDistortions::amountZeroReproduces()
{
    DisplaceFilter f;
    f.setAmount(0.0f);
    auto src = randomSurface(QRect(0, 0, 60, 40), 3, 1);
    ImageSurface dst(src->rect());
    runUntiled(&f, &dst, src.get(), StepRect(src->rect()));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) {
            const quint32 p = src->pixel(x, y);
            // Fully transparent source pixels must come out as exact zero. Below alpha 16,
            // unpremultiplying allows up to 40 levels, while other pixels allow one.
            if ((p >> 24) == 0)
                QCOMPARE(dst.pixel(x, y), 0u);
            else
                QVERIFY(channelDistance(dst.pixel(x, y), p) <= ((p >> 24) < 16 ? 40 : 1));
        }
}

void TestDistortions::midTexelOffset()
{
    // Red and green 128 move by amount x 0.00196 in each direction, not by zero.
    TestDistort f(writeTexture(QStringLiteral("mid.png"), flatTexture(128, 128)));
    f.setAmount(500.0f);
    ImageSurface src(QRect(0, 0, 40, 40));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            src.setPixel(x, y, 0xff000000u | unsigned(x * 6) << 16 | unsigned(y * 6));
    ImageSurface dst(src.rect());
    runUntiled(&f, &dst, &src, StepRect(src.rect()));
    // 500 x (128 / 255 - 0.5) = 0.98: almost a whole pixel right and down.
    QVERIFY(channelDistance(dst.pixel(10, 10), src.pixel(11, 11)) <= 1);
    // 0 moves by -amount / 2.
    TestDistort g(writeTexture(QStringLiteral("zero.png"), flatTexture(0, 255)));
    g.setAmount(10.0f);
    // dst is written again here by the second filter, over the whole source rect.
    runUntiled(&g, &dst, &src, StepRect(src.rect()));
    // Red 0 and green 255 at amount 10 move the sample by -5 and +5, whole pixels, so the result
    // must equal the source exactly.
    QCOMPARE(dst.pixel(20, 10), src.pixel(15, 15));
}

void TestDistortions::missingTextureCopies()
{
    TestDistort f(g_dir->filePath(QStringLiteral("missing.png")));
    // The missing file leaves no texture, and the filter must then copy its source within one
    // level.
    QVERIFY(!f.displacementTexture());
    auto src = randomSurface(QRect(0, 0, 30, 30), 4, 1);
    ImageSurface dst(src->rect());
    runUntiled(&f, &dst, src.get(), StepRect(src->rect()));
    QString where;
    QVERIFY2(sameRegion(&dst, src.get(), src->rect(), 1, &where), qPrintable(where));
}

void TestDistortions::charcoalBand_data()
{
    QTest::addColumn<float>("lightness");
    QTest::addColumn<float>("softness");
    QTest::addColumn<float>("amount");
    QTest::addColumn<int>("lo");
    QTest::addColumn<int>("hi");
    QTest::addColumn<float>("k");
    // The rows follow the band the definition test writes out: t = int(128 x softness), r = int((1
    // - lightness) x 200), lo = r - t and hi = r + t + 1, each clamped. At the defaults t = 38 and
    // r = 120, giving 82 and 159. Softness 0 gives a one-level band such as 120..121. k is the
    // amount times a fixed factor, clamped to 0..1, so 80 and 75 give 1 and 30 gives 0.4.
    QTest::newRow("defaults") << 0.4f << 0.3f << 80.0f << 82 << 159 << 1.0f;
    QTest::newRow("hard threshold") << 0.4f << 0.0f << 30.0f << 120 << 121 << 0.4f;
    QTest::newRow("lightness 1 softness 0") << 1.0f << 0.0f << 0.0f << 0 << 1 << 0.0f;
    QTest::newRow("dark and soft clamps") << 0.0f << 1.0f << 75.0f << 72 << 255 << 1.0f;
}

void TestDistortions::charcoalBand()
{
    QFETCH(float, lightness);
    QFETCH(float, softness);
    QFETCH(float, amount);
    QFETCH(int, lo);
    QFETCH(int, hi);
    QFETCH(float, k);
    const CharcoalFilter::Band b = CharcoalFilter::band(lightness, softness, amount);
    QCOMPARE(b.lo, lo);
    QCOMPARE(b.hi, hi);
    QVERIFY(std::abs(b.k - k) < 1e-5f);
}

void TestDistortions::charcoalValue_data()
{
    QTest::addColumn<int>("L");
    QTest::addColumn<int>("paper");
    QTest::addColumn<int>("lo");
    QTest::addColumn<int>("hi");
    QTest::addColumn<float>("k");
    QTest::addColumn<int>("value");
    // lightness 1, softness 0: luma 0 is black, everything else white (paper term only at k = 1).
    QTest::newRow("hard black") << 0 << 200 << 0 << 1 << 0.5f << 0;
    // Luma 1 reaches hi = 1, so the tone is 255 and the term not weighted by k is 127.5. The
    // overlay of 255 on paper 200 is 255, and 255 x 0.5 + 127.5 gives 255.
    QTest::newRow("hard white") << 1 << 200 << 0 << 1 << 0.5f << 255;
    QTest::newRow("overlay only, white") << 250 << 100 << 82 << 159 << 1.0f << 255;
    QTest::newRow("half strokes, dark overlay") << 120 << 100 << 82 << 159 << 0.5f << 111;
    QTest::newRow("overlay only, black") << 10 << 100 << 82 << 159 << 1.0f << 0;
    QTest::newRow("no strokes: tone only") << 120 << 100 << 82 << 159 << 0.0f << 125;
}

void TestDistortions::charcoalValue()
{
    QFETCH(int, L);
    QFETCH(int, paper);
    QFETCH(int, lo);
    QFETCH(int, hi);
    QFETCH(float, k);
    QFETCH(int, value);
    QCOMPARE(CharcoalFilter::charcoalValue(L, paper, lo, hi, k), value);
}

void TestDistortions::charcoalMatchesDefinition()
{
    CharcoalFilter f;
    f.setAmount(40.0f);
    f.setLightness(0.55f);
    f.setSoftness(0.2f);
    // The charcoal's displacement matches the sketch distortion at the same amount, so the
    // sketch's output is the displaced source the charcoal grades.
    SketchDistortFilter sketch;
    sketch.setAmount(40.0f);
    auto src = randomSurface(QRect(0, 0, 90, 70), 8, 2);
    ImageSurface dst(src->rect()), displaced(src->rect());
    runUntiled(&f, &dst, src.get(), StepRect(src->rect()));
    runUntiled(&sketch, &displaced, src.get(), StepRect(src->rect()));
    const ImageSurface* paper = f.overlayTexture();
    QVERIFY(paper);
    // Same k, t, r, lo and hi as in the band rows: with these settings t = 25, r = 90, the band is
    // 65..116 and k clamps to its upper limit.
    const double k = std::clamp(0.013333333656191826 * 40.0, 0.0, 1.0);
    const int t = int(128.0f * 0.2f), r = int((1.0f - 0.55f) * 200.0f);
    const int lo = std::clamp(r - t, 0, 254), hi = std::clamp(r + t + 1, 1, 255);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 90; ++x) {
            const quint32 p = displaced.pixel(x, y);
            // The weights sum to 256, so the shift divides by 256; the 128 rounds to nearest.
            const int L = int((77 * ((p >> 16) & 255) + 150 * ((p >> 8) & 255) + 29 * (p & 255) + 128) >> 8);
            double g, h;
            if (L <= lo)
                g = h = 0;
            else if (L >= hi)
                g = 255, h = (1 - k) * 255;
            else {
                const double s = double(L - lo) / (hi - lo);
                // Smoothstep of the position in the band, floored to a whole level.
                g = std::floor(s * s * (3 - 2 * s) * 255);
                h = g * (1 - k);
            }
            const int gi = int(g), pv = int(paper->pixel(x, y) & 255);
            // Overlay of the paper level under the tone, with one formula below 128 and its mirror
            // from 128 up, each rounded by adding 127 before dividing by 128.
            const double o = gi >= 128 ? 255 - std::floor(((255.0 - pv) * (255 - gi) + 127) / 128)
                                       : std::floor((gi * double(pv) + 127) / 128);
            // Paper strokes weigh k and the plain tone weighs 1 - k through h; int truncates.
            const int v = int(o * k + h);
            const quint32 got = dst.pixel(x, y);
            // Alpha passes through from the displaced pixel, and the grey fills all three colour
            // channels.
            QCOMPARE(got >> 24, p >> 24);
            QVERIFY2(std::abs(int(got & 255) - v) <= 1, qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));
            QCOMPARE((got >> 8) & 255, got & 255);
        }
}

// The output of the charcoal and of the displacement under it pinned to the bits today's kernels give
// (the hashes were taken from the code as it stood before those kernels were made faster): whole runs
// on the worker pool at steps 1, 2 and 4 of the preview, over a layer offset from the canvas origin,
// regions cut at the layer's edges and an inner rectangle as a selection's bounds give it, at the
// defaults and at extreme parameters (no displacement, the largest, a magnified and a shrunk texture,
// every band). The whole destination is hashed, so writes outside the region count too; one thread and
// one work item must give the same bits as the pool.
void TestDistortions::pixelsPinned_data()
{
    const QRect photo(0, 0, 151, 109), offset(-9, 5, 133, 97);
    const QVariantMap none;
    // still has no displacement with the darkest, softest band; wild has amount 500 with a hard
    // band at lightness 1.
    const QVariantMap still{{"amount", 0.0f}, {"lightness", 0.0f}, {"softness", 1.0f}};
    const QVariantMap wild{{"amount", 500.0f}, {"lightness", 1.0f}, {"softness", 0.0f}};
    const QVariantMap magnified{{"scale", 3.7f}, {"amount", 35.0f}, {"lightness", 0.7f}, {"softness", 0.5f}};
    const QVariantMap shrunk{{"scale", 0.3f}};
    const PinnedRun rows[] = {
        {"charcoal, step 1", "CharcoalFilter", none, photo, 2, photo, 1, 0x9e6849bb54aa73d0ull},
        {"charcoal, step 2", "CharcoalFilter", none, photo, 2, photo, 2, 0xcfdce7a7b66d1df5ull},
        {"charcoal, step 4", "CharcoalFilter", none, photo, 2, photo, 4, 0xf68efeb02c4677dfull},
        {"charcoal, any alpha, offset layer", "CharcoalFilter", none, offset, 1, offset, 1, 0xe7cebe2a36c0d41aull},
        {"charcoal, any alpha, offset layer, step 2", "CharcoalFilter", none, offset, 1, offset, 2, 0xb5ec046f5196e3e1ull},
        {"charcoal, still", "CharcoalFilter", still, photo, 0, photo, 2, 0x25004bfc917397b6ull},
        {"charcoal, wild, cut at the edges", "CharcoalFilter", wild, photo, 2, QRect(-30, 40, 120, 200), 1, 0xdc4fe8b3f483dd22ull},
        {"charcoal, wild, cut at the edges, step 2", "CharcoalFilter", wild, photo, 2, QRect(-30, 40, 120, 200), 2, 0x6a4ba6b4bbc7227aull},
        {"charcoal, magnified", "CharcoalFilter", magnified, offset, 1, offset, 1, 0xc041e3c2bdcc080full},
        {"charcoal, magnified, step 2", "CharcoalFilter", magnified, photo, 2, photo, 2, 0x8faa2bc5f02d2e81ull},
        {"charcoal, shrunk, step 4", "CharcoalFilter", shrunk, photo, 2, photo, 4, 0x8e03b2f6fb6fe040ull},
        {"charcoal, selection, step 1", "CharcoalFilter", none, photo, 0, QRect(23, 17, 61, 45), 1, 0xe5c2d2159afdc33aull},
        {"charcoal, selection, step 2", "CharcoalFilter", none, photo, 0, QRect(23, 17, 61, 45), 2, 0x7fdcc6f6de8ef488ull},
        {"charcoal, selection, step 4", "CharcoalFilter", none, photo, 0, QRect(21, 13, 63, 47), 4, 0x68e252ba2a0f6f0cull},
        {"charcoal, small region, step 2", "CharcoalFilter", wild, photo, 2, QRect(37, 29, 9, 7), 2, 0xbf7ab5f1f12a46aaull},
        {"sketch, step 1", "SketchDistortFilter", none, photo, 1, photo, 1, 0xc2d0f30bcf00b68dull},
        {"sketch, offset layer, step 2", "SketchDistortFilter", none, offset, 2, offset, 2, 0x22f52a27731c34f0ull},
        {"displace, wild, step 1", "DisplaceFilter", wild, photo, 1, photo, 1, 0x403802ae371e3693ull},
    };
    addPinnedRuns(rows);
}

void TestDistortions::pixelsPinned()
{
    const auto [className, parameters, layer, alphaMode, region, step, hash] = currentPinnedRun();
    auto f = makeDistort(className);
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        if (f->metaObject()->indexOfProperty(qPrintable(it.key())) >= 0)
            QVERIFY(f->setProperty(qPrintable(it.key()), it.value()));
    auto src = randomSurface(layer, 73, alphaMode);
    const QString mismatch = pinnedRunMismatch(f.get(), src.get(), StepRect(region, step), hash);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void TestDistortions::displaceRowsAgree_data()
{
    QTest::addColumn<int>("lanes");
    QTest::newRow("AVX2") << 8;
    QTest::newRow("AVX-512") << 16;
}

void TestDistortions::displaceRowsAgree()
{
    // Each instruction set's rows against the sample's formula (offsets from the texel, then the
    // bilinear sample and unpremultiply of the portable helpers) on an offset layer of any alpha, over
    // rows and columns that reach past its edges, odd counts and steps 1 to 3, amounts up to the
    // largest: samples whose four corners lie inside must match, the rest must be handed back.
    QFETCH(int, lanes);
    // The accessors return null when the processor lacks the instruction set.
    const DisplaceRowKernel kernel = lanes == 16 ? avx512DisplaceRow() : avx2DisplaceRow();
    if (!kernel) QSKIP("the processor lacks these instructions");
    const QRect layer(-7, 4, 97, 61);
    auto src = randomSurface(layer, 31, 1);
    // The canvas reaches the layer's right and bottom edges and is the bound the portable bilinear
    // sample is given.
    const QSize canvas(layer.right() + 1, layer.bottom() + 1);
    quint32 state = 977;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state;
    };
    // A marker that no kernel output is expected to equal, so any write between samples shows up.
    constexpr quint32 untouched = 0x5a3c1e0fu;
    for (const float amount : {0.0f, 7.5f, 20.0f, 150.0f, 500.0f})
        for (int step : {1, 2, 3}) {
            // Samples start five pixels left of the layer and cover its width plus nine. At step 2
            // that is 53 samples from x = -12 to x = 92, past the layer's right edge at 89.
            const int x0 = layer.left() - 5, count = (layer.width() + 9) / step;
            std::vector<quint32> texels(static_cast<size_t>(count));
            // Written at the sample's step, as into a row of the layer.
            std::vector<quint32> out(static_cast<size_t>((count - 1) * step + 1));
            std::vector<unsigned char> fallback(texels.size());
            for (int y = layer.top() - 4; y <= layer.bottom() + 4; ++y) {
                // Fresh random texels on every row, so red and green take all levels across the
                // run.
                for (quint32& t : texels)
                    t = next();
                std::fill(out.begin(), out.end(), untouched);
                const DisplaceRow row{texels.data(), count, x0, step, y, amount, src->constBits(), src->width(),
                                      src->height(), src->x, src->y, step};
                kernel(row, out.data(), fallback.data());
                // Slots between samples must still hold the marker.
                for (size_t i = 0; i < out.size(); ++i)
                    if (i % size_t(step)) QVERIFY2(out[i] == untouched, qPrintable(QStringLiteral("place %1").arg(i)));
                for (int k = 0; k < count; ++k) {
                    const quint32 t = texels[size_t(k)];
                    const int x = x0 + k * step;
                    const float dx = amount * (float((t >> 16) & 0xffu) * 0.003921568859368563f - 0.5f);
                    const float dy = amount * (float((t >> 8) & 0xffu) * 0.003921568859368563f - 0.5f);
                    const float sx = float(x) + dx, sy = float(y) + dy;
                    const int ix = int(std::floor(sx)), iy = int(std::floor(sy));
                    // Strictly below right and bottom, because the bilinear sample also reads the
                    // corner at ix + 1 and iy + 1.
                    const bool inside = ix >= layer.left() && ix < layer.right() && iy >= layer.top() &&
                                        iy < layer.bottom();
                    const QString where = QStringLiteral("amount %1, step %2, row %3, sample %4")
                                              .arg(amount).arg(step).arg(y).arg(k);
                    // Samples with a corner outside the layer must be flagged for the caller and
                    // are not compared; samples inside must not be flagged.
                    QVERIFY2(fallback[size_t(k)] == (inside ? 0 : 1), qPrintable(where));
                    if (!inside) continue;
                    // Exact equality with the portable bilinear sample and unpremultiply.
                    const quint32 expected = EffectMath::unpremultiply(
                        EffectMath::bilinear(src.get(), sx, sy, canvas.width(), canvas.height()));
                    const quint32 got = out[size_t(k * step)];
                    QVERIFY2(got == expected,
                             qPrintable(where + QStringLiteral(": %1 vs %2").arg(got, 8, 16).arg(expected, 8, 16)));
                }
            }
        }
}

void TestDistortions::charcoalRowsAgree_data()
{
    QTest::addColumn<int>("step");
    QTest::newRow("AVX-512, step 1") << 1;
    QTest::newRow("AVX-512, step 2") << 2;
}

void TestDistortions::charcoalRowsAgree()
{
    // The vector row against the grey of each sample (the luminance written out, the charcoal's value
    // of it on the paper's level) for bands from hard to soft, counts around the vector's width, paper
    // texels with other bytes set; pixels between the samples stay as they were.
    QFETCH(int, step);
    const CharcoalRowKernel kernel = avx512CharcoalRow();
    if (!kernel) QSKIP("the processor lacks these instructions");
    quint32 state = 515;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state;
    };
    for (const CharcoalFilter::Band band :
         {CharcoalFilter::band(0.4f, 0.3f, 80.0f), CharcoalFilter::band(0.4f, 0.0f, 30.0f),
          CharcoalFilter::band(0.0f, 1.0f, 75.0f), CharcoalFilter::band(1.0f, 0.0f, 0.0f)}) {
        // The grey table is indexed by luma x 256 + paper level and filled from charcoalValue for
        // this band.
        std::vector<quint8> greys(256 * 256 + 3);
        for (int L = 0; L < 256; ++L)
            for (int p = 0; p < 256; ++p)
                greys[size_t(L * 256 + p)] = quint8(CharcoalFilter::charcoalValue(L, p, band.lo, band.hi, band.k));
        // Counts around the 16-lane width (15, 16, 17, 31, 33) leave partial vectors before and
        // after whole ones.
        for (int count : {1, 5, 15, 16, 17, 31, 33, 64, 100}) {
            const int span = (count - 1) * step + 1;
            std::vector<quint32> line(static_cast<size_t>(span)), paper(static_cast<size_t>(span));
            // Random pixels and paper texels; only the paper's low byte matters, so its other
            // bytes test that they are ignored.
            for (quint32& v : line)
                v = next();
            for (quint32& v : paper)
                v = next();
            // Kept to check that pixels between samples are not changed and to compute each
            // sample's luma from its input.
            const std::vector<quint32> before = line;
            kernel(line.data(), count, step, paper.data(), greys.data());
            for (int i = 0; i < span; ++i) {
                const QString where = QStringLiteral("band %1..%2, count %3, pixel %4")
                                          .arg(band.lo).arg(band.hi).arg(count).arg(i);
                const quint32 p = before[size_t(i)];
                if (i % step) {
                    QVERIFY2(line[size_t(i)] == p, qPrintable(where));
                    continue;
                }
                // The same rounded luma as the definition, here by division, which equals the
                // shift for these non-negative sums.
                const int L = (77 * int((p >> 16) & 255) + 150 * int((p >> 8) & 255) + 29 * int(p & 255) + 128) / 256;
                const quint32 v = quint32(CharcoalFilter::charcoalValue(L, int(paper[size_t(i)] & 255),
                                                                        band.lo, band.hi, band.k));
                // Alpha is kept and the grey value is written into red, green and blue.
                QVERIFY2(line[size_t(i)] == ((p & 0xff000000u) | v << 16 | v << 8 | v), qPrintable(where));
            }
        }
    }
}

// A test main that creates no GUI application, so the tests run without a display.
QTEST_GUILESS_MAIN(TestDistortions)
#include "tst_distort.moc"
