/*
 * Checks the pixelate, halftone, tile and wave area filters and the simplex noise behind the wave.
 * Names, defaults, pass counts, setter signals and input-rectangle growth are checked directly on
 * each filter. The pixel tests run a filter once over a whole surface with runUntiled, then
 * compare each output pixel against a reference computed here from the source alone. The
 * references in the anonymous namespace restate each filter's rule in plain, slow form, so any
 * change to a kernel has to keep agreeing with them.
 */
#include "effects/HalftoneFilter.h"
#include "effects/PixelateFilter.h"
#include "effects/SimplexNoise.h"
#include "effects/TileFilter.h"
#include "effects/WaveFilter.h"
#include "filters/AreaFilter.h"
#include "imaging/KissRandom.h"
#include "support/EffectTesting.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace EffectTesting;

namespace {

// Pixelate by its definition: the block's centre pixel, or the last column or row of the source.
quint32 pixelateReference(const ImageSurface* src, int x, int y, int s)
{
    // Maps a coordinate to the pixel its block samples. The block start truncates toward zero, so
    // with s = 7 the coordinates -6 to 6 all share block 0. With s = 10 on a 37-wide source,
    // column 36 lies in block 30, whose centre 35 is inside. On a 23-high source, row 21 lies in
    // block 20, whose centre 25 is clamped to the last row, 22.
    auto centre = [s](int c, int origin, int size) {
        const int block = int(std::trunc(double(c) / s)) * s;
        // A block that starts past the source's last pixel keeps its start unclamped and reads the
        // pixel there. This happens when the grown input rectangle reaches beyond the source.
        if (block >= origin + size) return block;
        return std::min(block + s / 2, origin + size - 1);
    };
    return src->pixel(centre(x, src->x, src->width()), centre(y, src->y, src->height()));
}

// Halftone by its definition, looping over a 5 x 5 neighbourhood of cells and keeping the six dots of
// the two cell rows nearest above.
quint32 halftoneReference(const ImageSurface* src, int x, int y, int s)
{
    // R is the largest dot radius, half a cell's diagonal. With s = 8 it is about 5.66, so fully
    // dark dots of neighbouring cells overlap.
    const float R = float(s) * std::sqrt(0.5f);
    // m and u are the top-left of the cell holding (x, y), again truncating toward zero.
    const int m = int(std::trunc(double(y) / s)) * s;
    const int u = int(std::trunc(double(x) / s)) * s;
    int grey = 255;
    unsigned alpha = 0;
    // Two cell rows are visited, the one holding y and the one below, with three dots in each, so
    // six dots can darken the pixel.
    for (int rowIndex = 0; rowIndex < 2; ++rowIndex) {
        const int cy = m + rowIndex * s;
        const long cellRow = std::lround(std::trunc(double(cy) / s));
        // Odd cell rows shift their dots right by half a cell, staggering the pattern. The test
        // uses != 0 so that a negative odd row, whose remainder is -1, is shifted too.
        const int offset = (cellRow % 2 != 0) ? s / 2 : 0;
        for (int k = -1; k <= 1; ++k) {
            const int cx = u + offset + k * s;
            // Dot centres outside the source take their colour from the nearest edge pixel.
            const int sx = std::clamp(cx, src->x, src->x + src->width() - 1);
            const int sy = std::clamp(cy, src->y, src->y + src->height() - 1);
            const quint32 p = src->pixel(sx, sy);
            // Luma with weights 77, 150 and 29, which sum to 256, plus 128 to round; white gives
            // 255 and black 0.
            const int l = int((77 * ((p >> 16) & 255) + 150 * ((p >> 8) & 255) + 29 * (p & 255) + 128) >> 8);
            // The dot radius grows with darkness, from 0 for white to R for black.
            const float r = (1.0f - float(l) / 255.0f) * R;
            // outer and inner are squared radii of a 1.5-pixel soft edge around the dot. Luma
            // above 252 sets outer to 0, so there is no dot at all. For 0xfffdfdfd the luma is
            // 253, which is why halftoneFacts expects pure paper there.
            const float outer = l > 252 ? 0.0f : (r + 0.75f) * (r + 0.75f);
            const float inner = std::pow(std::max(r - 0.75f, 0.0f), 2.0f);
            // Squared distance from the dot centre. The extra 0.1 keeps it above zero, so outer 0
            // always yields 255, even at a white dot's centre.
            const float d = float(y - cy) * float(y - cy) + float(x - cx) * float(x - cx) + 0.1f;
            int c;
            if (inner >= d)
                c = 0;
            else if (outer <= d)
                c = 255;
            else {
                // t runs from 0 to 1 across the soft edge, and t*t*(3 - 2t) is smoothstep; t = 0.5
                // gives int(127.5) = 127.
                const float t = (d - inner) / (outer - inner);
                c = int(t * t * 255.0f * (3.0f - 2.0f * t));
            }
            // The darkest dot wins, and the most opaque sampled pixel sets alpha.
            grey = std::min(grey, c);
            alpha = std::max(alpha, unsigned(p >> 24));
        }
    }
    // The grey level is copied into all three colour channels by multiplying with 0x010101.
    return (alpha << 24) | (unsigned(grey) * 0x010101u);
}

// Double-precision premultiplied resampling of the wave's column.
quint32 waveReference(const ImageSurface* src, const SimplexNoise& noise, int x, int y, float amplitude,
                      float frequency, float variation, const QSize& canvas)
{
    // The noise, taken at x / frequency and y * variation / frequency, shifts only the row read. x
    // is never displaced, which is what waveKeepsColumns relies on.
    const float n = noise.sample(float(x) / frequency, float(y) * variation / frequency);
    const double yy = double(float(y) + n * amplitude);
    // The two rows around the displaced position are blended linearly in double precision, with
    // weights 1 - t and t.
    const double fy = std::floor(yy), t = yy - fy;
    double c[4] = {0, 0, 0, 0};
    for (int k = 0; k < 2; ++k) {
        const quint32 p =
            AreaFilter::samplePixel(src, x, int(fy) + k, canvas.width(), canvas.height());
        const double w = k == 0 ? 1.0 - t : t;
        // Colours are weighted by alpha before summing, so a transparent neighbour adds no colour
        // and only lowers alpha. Example: t = 0.25 between an opaque upper row and a transparent
        // lower row gives c[3] = 0.75, alpha floor(191.25 + 0.5) = 191, and exactly the upper
        // row's colour.
        const double a = double(p >> 24) / 255.0;
        for (int ch = 0; ch < 3; ++ch)
            c[ch] += w * a * double((p >> (8 * ch)) & 255) / 255.0;
        c[3] += w * a;
    }
    // With no alpha at all the result is transparent black, which also keeps the division below
    // from dividing by zero.
    if (c[3] <= 0.0) return 0;
    quint32 out = quint32(std::min(std::floor(c[3] * 255.0 + 0.5), 255.0)) << 24;
    for (int ch = 0; ch < 3; ++ch) {
        // Dividing by the summed alpha undoes the premultiplication, and the clamp keeps rounding
        // from passing 1.
        const double v = std::clamp(c[ch] / c[3], 0.0, 1.0);
        out |= quint32(std::lround(v * 255.0)) << (8 * ch);
    }
    return out;
}

} // namespace

// Each _data slot supplies the rows for the slot of the same name.
class TestBlockWave : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void descriptions();
    void setters_data();
    void setters();
    void inputRects_data();
    void inputRects();

    void noisePermutation();
    void noiseOrigin();
    void noiseRangeAndSmoothness();

    void pixelateSamplesBlockCentres();
    void pixelateMatchesDefinition_data();
    void pixelateMatchesDefinition();
    void halftoneMatchesDefinition_data();
    void halftoneMatchesDefinition();
    void halftoneFacts_data();
    void halftoneFacts();
    void tileMatchesModuloCopy_data();
    void tileMatchesModuloCopy();
    void waveMatchesDoublePrecision_data();
    void waveMatchesDoublePrecision();
    void waveKeepsColumns();
};

// Pins each filter's name, QML controls path and defaults. It also checks that all four are
// single-pass area filters with split mode 0 at pass indices 0 and 1, and that Tile is the only
// generator among them.
void TestBlockWave::descriptions()
{
    PixelateFilter p;
    QCOMPARE(p.name(), QStringLiteral("Pixelate"));
    QCOMPARE(p.size(), 10);
    QCOMPARE(p.controls(), QStringLiteral("FilterDialogs/PixelateControls.qml"));
    HalftoneFilter h;
    QCOMPARE(h.name(), QStringLiteral("Halftone"));
    QCOMPARE(h.size(), 8);
    QCOMPARE(h.controls(), QStringLiteral("FilterDialogs/HalftoneControls.qml"));
    TileFilter t;
    QCOMPARE(t.name(), QStringLiteral("Tile"));
    QVERIFY(t.isGenerator());
    QCOMPARE(t.controls(), QStringLiteral("FilterDialogs/TileControls.qml"));
    WaveFilter w;
    QCOMPARE(w.name(), QStringLiteral("Wave"));
    QCOMPARE(w.amplitude(), 20.0f);
    QCOMPARE(w.frequency(), 100.0f);
    QCOMPARE(w.variation(), 1.0f);
    QCOMPARE(w.controls(), QStringLiteral("FilterDialogs/WaveControls.qml"));
    for (Filter* f : std::initializer_list<Filter*>{&p, &h, &t, &w}) {
        QCOMPARE(f->passCount(0), 1);
        QCOMPARE(f->passCount(1), 1);
        QCOMPARE(f->splitMode(0), 0);
        QVERIFY(f->isAreaFilter());
    }
    QVERIFY(!p.isGenerator() && !h.isGenerator() && !w.isGenerator());
}

void TestBlockWave::setters_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("value");
    // Values lie outside any usable range (negative, zero or very large), so the round trip in
    // setters shows how storage treats them.
    QTest::newRow("pixelate size") << "Pixelate" << "size" << QVariant(-3);
    QTest::newRow("halftone size") << "Halftone" << "size" << QVariant(5000);
    QTest::newRow("tile x") << "Tile" << "xOffset" << QVariant(-20000);
    QTest::newRow("tile y") << "Tile" << "yOffset" << QVariant(7);
    QTest::newRow("wave amplitude") << "Wave" << "amplitude" << QVariant(-1.5f);
    QTest::newRow("wave frequency") << "Wave" << "frequency" << QVariant(0.0f);
    QTest::newRow("wave variation") << "Wave" << "variation" << QVariant(3.25f);
}

void TestBlockWave::setters()
{
    QFETCH(QString, filter);
    QFETCH(QString, property);
    QFETCH(QVariant, value);
    std::unique_ptr<Filter> f;
    if (filter == QLatin1String("Pixelate")) f = std::make_unique<PixelateFilter>();
    if (filter == QLatin1String("Halftone")) f = std::make_unique<HalftoneFilter>();
    if (filter == QLatin1String("Tile")) f = std::make_unique<TileFilter>();
    if (filter == QLatin1String("Wave")) f = std::make_unique<WaveFilter>();
    const QByteArray name = property.toLatin1();
    // Builds the signature string the SIGNAL macro would give, a leading 2 followed by, for
    // example, sizeChanged(). This lets one spy watch whichever property's own notifier the row
    // names.
    const QByteArray signal = QByteArray("2") + name + "Changed()";
    QSignalSpy own(f.get(), signal.constData());
    QSignalSpy params(f.get(), &Filter::parameterChanged);
    // Setters store any value unclamped and notify once; writing it again does nothing.
    QVERIFY(f->setProperty(name.constData(), value));
    QCOMPARE(f->property(name.constData()), value);
    QCOMPARE(own.count(), 1);
    QCOMPARE(params.count(), 1);
    // The repeated identical write still reports success from setProperty but must emit neither
    // signal.
    QVERIFY(f->setProperty(name.constData(), value));
    QCOMPARE(own.count(), 1);
    QCOMPARE(params.count(), 1);
}

void TestBlockWave::inputRects_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("grow");
    // grow is how far inputRect extends the request on every side. Pixelate and halftone treat
    // sizes below 1 as 1, and pixelate caps at 1000. Tile needs no extra input. Wave grows by the
    // amplitude rounded up (20.2 gives 21), uses the default 20 for NaN and caps infinity at 200.
    QTest::newRow("pixelate 10") << "Pixelate" << QVariant(10) << 10;
    QTest::newRow("pixelate 0 acts as 1") << "Pixelate" << QVariant(0) << 1;
    QTest::newRow("pixelate huge clamps") << "Pixelate" << QVariant(1 << 30) << 1000;
    QTest::newRow("halftone 8") << "Halftone" << QVariant(8) << 8;
    QTest::newRow("halftone -4 acts as 1") << "Halftone" << QVariant(-4) << 1;
    QTest::newRow("tile") << "Tile" << QVariant(50) << 0;
    QTest::newRow("wave 20") << "Wave" << QVariant(20.0f) << 20;
    QTest::newRow("wave 20.2") << "Wave" << QVariant(20.2f) << 21;
    QTest::newRow("wave NaN is default") << "Wave" << QVariant(std::numeric_limits<float>::quiet_NaN()) << 20;
    QTest::newRow("wave inf clamps") << "Wave" << QVariant(std::numeric_limits<float>::infinity()) << 200;
}

void TestBlockWave::inputRects()
{
    QFETCH(QString, filter);
    QFETCH(QVariant, value);
    QFETCH(int, grow);
    std::unique_ptr<Filter> f;
    // The comma operator keeps creation and the single property write under the same if.
    if (filter == QLatin1String("Pixelate")) f = std::make_unique<PixelateFilter>(), f->setProperty("size", value);
    if (filter == QLatin1String("Halftone")) f = std::make_unique<HalftoneFilter>(), f->setProperty("size", value);
    if (filter == QLatin1String("Tile")) f = std::make_unique<TileFilter>(), f->setProperty("xOffset", value);
    if (filter == QLatin1String("Wave")) f = std::make_unique<WaveFilter>(), f->setProperty("amplitude", value);
    const QRect r(10, 20, 30, 40);
    // With grow 10, the rectangle (10, 20, 30, 40) must become (0, 10, 50, 60).
    QCOMPARE(f->inputRect(r), r.adjusted(-grow, -grow, grow, grow));
}

void TestBlockWave::noisePermutation()
{
    // With a fixed seed, the first four entries are pinned.
    const SimplexNoise noise(2487198);
    QCOMPARE(noise.perm[0], 211);
    QCOMPARE(noise.perm[1], 229);
    QCOMPARE(noise.perm[2], 4);
    QCOMPARE(noise.perm[3], 178);
    // The table is read twice, and every entry is a byte drawn from the generator.
    KissRandom random(2487198);
    for (int i = 0; i < 256; ++i) {
        // Rebuilds each entry from an independent generator with the same seed, scaling its next
        // value by this constant and truncating.
        QCOMPARE(noise.perm[size_t(i)], int(double(random.next()) * 5.960464476151284e-8));
        QCOMPARE(noise.perm[size_t(256 + i)], noise.perm[size_t(i)]);
    }
    // These are the float values of the 2D simplex skew and unskew factors, (sqrt(3) - 1) / 2 and
    // (3 - sqrt(3)) / 6.
    QCOMPARE(noise.skew, 0.3660254180431366f);
    QCOMPARE(noise.unskew, 0.21132487058639526f);
    // Another seed gives another table.
    const SimplexNoise other(2487199);
    QVERIFY(other.perm != noise.perm);
}

void TestBlockWave::noiseOrigin()
{
    // sample(0, 0) must be exactly 0 for every listed seed, including 0 and 1.
    for (int seed : {0, 1, 2487198, 23787157})
        QCOMPARE(SimplexNoise(seed).sample(0.0f, 0.0f), 0.0f);
}

void TestBlockWave::noiseRangeAndSmoothness()
{
    const SimplexNoise noise(23787157);
    // lo and hi start at 0, so the final check needs a value below -0.5 and one above 0.5
    // somewhere on the grid.
    float lo = 0, hi = 0;
    for (int j = 0; j < 200; ++j)
        for (int i = 0; i < 200; ++i) {
            // The 200 x 200 grid spans roughly x from -3 to 11.5 and y from -5 to 7.2.
            const float x = i * 0.0731f - 3.0f, y = j * 0.0613f - 5.0f;
            const float v = noise.sample(x, y);
            // The bound leaves a little headroom above the nominal range of -1 to 1.
            QVERIFY(std::abs(v) <= 1.05f);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            // Continuous: a step of 1e-3 moves the value very little.
            QVERIFY(std::abs(noise.sample(x + 1e-3f, y) - v) < 0.02f);
        }
    QVERIFY(lo < -0.5f && hi > 0.5f);
    // Hostile coordinates give finite values.
    for (float c : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -3e30f})
        QVERIFY(std::isfinite(noise.sample(c, 1.0f)));
}

void TestBlockWave::pixelateSamplesBlockCentres()
{
    // Each pixel's value is its own column and row, so the output tells which pixel was sampled.
    ImageSurface src(QRect(0, 0, 37, 23));
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x)
            src.setPixel(x, y, 0xff000000u | (unsigned(x) << 8) | unsigned(y));
    // Default size 10, as pinned in descriptions.
    PixelateFilter f;
    ImageSurface dst(src.rect());
    runUntiled(&f, &dst, &src, StepRect(src.rect()));
    // Columns 0-9 sample 5, 10-19 sample 15 and 20-29 sample 25. The short last block, 30-36,
    // samples 35, which is still inside the 37 columns.
    const int expectedColumn[] = {5, 15, 25, 35};
    for (int x = 0; x < 37; ++x)
        QCOMPARE(int((dst.pixel(x, 0) >> 8) & 0xff), expectedColumn[x / 10]);
    // Rows 20..22: the block reaches past the last row, which it samples.
    QCOMPARE(int(dst.pixel(0, 21) & 0xff), 22);
    // Row 12 lies in block 10 and takes row 15.
    QCOMPARE(int(dst.pixel(0, 12) & 0xff), 15);
    // Size 1 copies the source.
    f.setSize(1);
    runUntiled(&f, &dst, &src, StepRect(src.rect()));
    QString where;
    QVERIFY2(sameRegion(&dst, &src, src.rect(), 1, &where), qPrintable(where));
}

void TestBlockWave::pixelateMatchesDefinition_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QRect>("source");
    QTest::addColumn<int>("step");
    QTest::newRow("10") << 10 << QRect(0, 0, 97, 61) << 1;
    QTest::newRow("7 offset layer") << 7 << QRect(-13, 9, 80, 50) << 1;
    QTest::newRow("3 at step 2") << 3 << QRect(0, 0, 64, 40) << 2;
    QTest::newRow("1000") << 1000 << QRect(0, 0, 50, 30) << 1;
}

void TestBlockWave::pixelateMatchesDefinition()
{
    QFETCH(int, size);
    QFETCH(QRect, source);
    QFETCH(int, step);
    auto src = randomSurface(source, 3, 1);
    PixelateFilter f;
    f.setSize(size);
    // The destination covers the grown input rectangle, so pixels outside the source are compared
    // too, including blocks that start beyond it.
    const QRect work = f.inputRect(source);
    ImageSurface dst(work);
    runUntiled(&f, &dst, src.get(), StepRect(work, step), QRect(0, 0, 200, 200));
    // Only the step-aligned grid positions inside the work rectangle are compared.
    const QRect a = StepRect::alignToStep(work, step);
    for (int y = a.top(); y <= a.bottom(); y += step)
        for (int x = a.left(); x <= a.right(); x += step)
            QCOMPARE(dst.pixel(x, y), pixelateReference(src.get(), x, y, size));
}

void TestBlockWave::halftoneMatchesDefinition_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QRect>("source");
    QTest::addColumn<int>("alphaMode");
    QTest::newRow("8 random") << 8 << QRect(0, 0, 90, 70) << 1;
    QTest::newRow("13 gradient") << 13 << QRect(0, 0, 120, 90) << 2;
    QTest::newRow("5 offset layer") << 5 << QRect(-7, -3, 60, 40) << 2;
    QTest::newRow("1") << 1 << QRect(0, 0, 40, 30) << 1;
}

void TestBlockWave::halftoneMatchesDefinition()
{
    QFETCH(int, size);
    QFETCH(QRect, source);
    QFETCH(int, alphaMode);
    auto src = randomSurface(source, 11, alphaMode);
    HalftoneFilter f;
    f.setSize(size);
    ImageSurface dst(source);
    runUntiled(&f, &dst, src.get(), StepRect(source));
    // Every pixel of the source rectangle must match the reference exactly, with no tolerance.
    for (int y = source.top(); y <= source.bottom(); ++y)
        for (int x = source.left(); x <= source.right(); ++x)
            QCOMPARE(dst.pixel(x, y), halftoneReference(src.get(), x, y, size));
}

void TestBlockWave::halftoneFacts_data()
{
    QTest::addColumn<quint32>("colour");
    QTest::addColumn<int>("alpha");
    QTest::addColumn<int>("minGrey");
    QTest::addColumn<int>("maxGrey");
    QTest::newRow("white is paper") << 0xffffffffu << 255 << 255 << 255;
    QTest::newRow("near white is paper") << 0xfffdfdfdu << 255 << 255 << 255;
    // Dots of radius 0.707 size touch: at most a faint trace of paper where four of them meet.
    QTest::newRow("black dots merge") << 0xff000000u << 255 << 0 << 2;
    // A transparent black source has luma 0, so black dots are drawn, but alpha stays 0.
    QTest::newRow("transparent stays transparent") << 0x00000000u << 0 << 0 << 2;
    QTest::newRow("half alpha kept") << 0x80ffffffu << 128 << 255 << 255;
}

void TestBlockWave::halftoneFacts()
{
    QFETCH(quint32, colour);
    QFETCH(int, alpha);
    QFETCH(int, minGrey);
    QFETCH(int, maxGrey);
    // A flat 64 x 64 fill at size 8 makes every cell alike, so each output pixel must keep the
    // row's alpha and fall in its grey range.
    auto src = filledSurface(QRect(0, 0, 64, 64), colour);
    HalftoneFilter f;
    f.setSize(8);
    ImageSurface dst(src->rect());
    runUntiled(&f, &dst, src.get(), StepRect(src->rect()));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const quint32 p = dst.pixel(x, y);
            QCOMPARE(int(p >> 24), alpha);
            QVERIFY(int(p & 255) >= minGrey && int(p & 255) <= maxGrey);
        }
}

void TestBlockWave::tileMatchesModuloCopy_data()
{
    QTest::addColumn<QRect>("source");
    QTest::addColumn<int>("xOffset");
    QTest::addColumn<int>("yOffset");
    QTest::addColumn<int>("step");
    QTest::newRow("zero") << QRect(0, 0, 50, 40) << 0 << 0 << 1;
    QTest::newRow("one right wraps") << QRect(0, 0, 50, 40) << 1 << 0 << 1;
    QTest::newRow("negative") << QRect(0, 0, 33, 21) << -70 << 45 << 1;
    QTest::newRow("small layer inside") << QRect(20, 30, 17, 9) << 3 << -2 << 1;
    QTest::newRow("step 3") << QRect(5, 5, 31, 29) << 7 << 11 << 3;
    QTest::newRow("hostile offsets clamp") << QRect(0, 0, 13, 17) << std::numeric_limits<int>::min()
                                           << std::numeric_limits<int>::max() << 1;
}

void TestBlockWave::tileMatchesModuloCopy()
{
    QFETCH(QRect, source);
    QFETCH(int, xOffset);
    QFETCH(int, yOffset);
    QFETCH(int, step);
    auto src = randomSurface(source, 5, 1);
    TileFilter f;
    f.setXOffset(xOffset);
    f.setYOffset(yOffset);
    const QRect work(0, 0, 120, 90);
    ImageSurface dst(work);
    runUntiled(&f, &dst, src.get(), StepRect(work, step));
    // The reference clamps both offsets to ±10000 first; the hostile row relies on this.
    const qint64 ox = std::clamp(xOffset, -10000, 10000), oy = std::clamp(yOffset, -10000, 10000);
    const QRect a = StepRect::alignToStep(work, step);
    for (int y = a.top(); y <= a.bottom(); y += step)
        for (int x = a.left(); x <= a.right(); x += step) {
            // The source-relative position is pushed non-negative by whole multiples of the source
            // size before taking the remainder. In the one-right-wraps row, x = 0 gives sx = -1,
            // then 49999, and 49999 % 50 = 49, hence source column 49 in the check below.
            qint64 sx = x - ox - source.left(), sy = y - oy - source.top();
            while (sx < 0)
                sx += source.width() * 1000;
            while (sy < 0)
                sy += source.height() * 1000;
            QCOMPARE(dst.pixel(x, y), src->pixel(source.left() + int(sx % source.width()),
                                                 source.top() + int(sy % source.height())));
        }
    if (xOffset == 1 && yOffset == 0) {
        QCOMPARE(dst.pixel(0, 0), src->pixel(49, 0));
        QCOMPARE(dst.pixel(1, 7), src->pixel(0, 7));
    }
    // An empty source gives transparent black.
    ImageSurface empty(QRect(0, 0, 0, 0));
    // Filling white first proves that the zero read below was written by the filter.
    dst.fill(0xffffffffu);
    runUntiled(&f, &dst, &empty, StepRect(work, step));
    QCOMPARE(dst.pixel(a.left(), a.top()), 0u);
}

void TestBlockWave::waveMatchesDoublePrecision_data()
{
    QTest::addColumn<float>("amplitude");
    QTest::addColumn<float>("frequency");
    QTest::addColumn<float>("variation");
    QTest::addColumn<int>("alphaMode");
    QTest::newRow("defaults") << 20.0f << 100.0f << 1.0f << 1;
    QTest::newRow("strong short") << 60.0f << 15.0f << 0.5f << 2;
    QTest::newRow("amplitude 0") << 0.0f << 100.0f << 1.0f << 1;
    QTest::newRow("squeezed") << 9.5f << 40.0f << 2.0f << 0;
}

void TestBlockWave::waveMatchesDoublePrecision()
{
    QFETCH(float, amplitude);
    QFETCH(float, frequency);
    QFETCH(float, variation);
    QFETCH(int, alphaMode);
    auto src = randomSurface(QRect(0, 0, 90, 80), 17, alphaMode);
    WaveFilter f;
    f.setAmplitude(amplitude);
    f.setFrequency(frequency);
    f.setVariation(variation);
    ImageSurface dst(src->rect());
    runUntiled(&f, &dst, src.get(), StepRect(src->rect()));
    // The reference builds its own noise from the filter's published seed, so both sample the same
    // field.
    const SimplexNoise noise(WaveFilter::noiseSeed);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 90; ++x) {
            const quint32 expected =
                waveReference(src.get(), noise, x, y, amplitude, frequency, variation, QSize(90, 80));
            const quint32 got = dst.pixel(x, y);
            if ((expected >> 24) == 0 || (got >> 24) == 0) {
                // Nearly transparent results may round either way.
                QVERIFY2(channelDistance(expected & 0xff000000u, got & 0xff000000u) <= 1,
                         qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));
                continue;
            }
            // Colours of faint pixels carry the ten-bit table's quantisation, scaled up by 1 / alpha.
            const int tolerance = (expected >> 24) < 16 ? 40 : 2;
            QVERIFY2(channelDistance(expected, got) <= tolerance,
                     qPrintable(QStringLiteral("(%1, %2): %3 vs %4").arg(x).arg(y).arg(got, 8, 16).arg(expected, 8, 16)));
        }
    // With amplitude 0 the displacement is 0, so t = 0 and each pixel reads only itself.
    if (amplitude == 0.0f) {
        // Opaque pixels come back unchanged up to the ten-bit table.
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 90; ++x)
                if ((src->pixel(x, y) >> 24) == 255) QVERIFY(channelDistance(src->pixel(x, y), dst.pixel(x, y)) <= 1);
    }
}

void TestBlockWave::waveKeepsColumns()
{
    // Every column a single colour: the vertical displacement cannot change it.
    ImageSurface src(QRect(0, 0, 60, 50));
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 60; ++x)
            src.setPixel(x, y, 0xff000000u | unsigned(x * 4) << 16 | unsigned(255 - x * 4));
    WaveFilter f;
    // Amplitude 150 is three times the height, so displaced rows can land far outside the 50 rows.
    f.setAmplitude(150.0f);
    f.setFrequency(10.0f);
    ImageSurface dst(src.rect());
    runUntiled(&f, &dst, &src, StepRect(src.rect()));
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 60; ++x)
            QVERIFY(channelDistance(dst.pixel(x, y), src.pixel(x, 0)) <= 1);
}

QTEST_GUILESS_MAIN(TestBlockWave)
#include "tst_blockwave.moc"
