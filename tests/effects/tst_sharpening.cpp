// Sharpen, Local Contrast, High Pass and the brushes' sharpener against per-pixel references written
// from the formulas: the luma and chroma step, the unsharp ramp, the high-pass subtraction.
#include "support/EffectRuns.h"

#include "effects/HighPassFilter.h"
#include "effects/LocalContrastFilter.h"
#include "effects/SimpleSharpenFilter.h"
#include "effects/UnsharpMaskFilter.h"
#include "filters/BlurFilter.h"
#include "filters/GaussianBlurFilter.h"

#include <QTest>

#include <cmath>

using namespace EffectRuns;

namespace {

// Channel readers for packed 0xAARRGGBB pixels; where alpha matters, the tests mask it with
// 0xff000000 instead.
int R(quint32 p) { return int((p >> 16) & 0xff); }
int G(quint32 p) { return int((p >> 8) & 0xff); }
int B(quint32 p) { return int(p & 0xff); }

// Arithmetic shift right, spelt out: rounds toward minus infinity.
int sar(int v, int n)
{
    // Dividing by d = 2^n instead of shifting keeps negatives defined. sar(-5, 2) gives -((5 + 3)
    // / 4) = -2, the floor of -1.25, while sar(5, 2) gives 1.
    const int d = 1 << n;
    return v >= 0 ? v / d : -((-v + d - 1) / d);
}

int quarterLuma(quint32 p) { return sar(77 * R(p) + 150 * G(p) + 29 * B(p) + 128, 6); }

// Reference for the finishing step. It adds correction c to the quarter-step luma, brings that
// back to 0..255, and rebuilds RGB from it plus chroma taken from the source alone, so only
// brightness moves and alpha is copied. For grey v with c = 0, cr and cb are 0 and y = (4v + 2) >>
// 2 = v, so greys come back unchanged.
quint32 lumaStep(quint32 s, float c)
{
    const int ls = quarterLuma(s);
    const float sum = float(ls) + c;
    // A NaN sum becomes 0 and huge sums are clamped first, so the float-to-int conversion always
    // gets a value an int can hold.
    int t = std::isnan(sum) ? 0 : int(std::clamp(sum, -1e6f, 1e6f));
    // Negative totals floor to a negative y, which the clamp lifts to 0; totals above 1023
    // saturate at 255.
    const int y = std::clamp(sar(t, 2), 0, 255);
    const int cr = sar(512 * R(s) - 429 * G(s) - 83 * B(s), 8);
    const int cb = sar(512 * B(s) - 172 * R(s) - 340 * G(s), 8);
    const int r = std::clamp(y + sar(358 * cr, 10), 0, 255);
    const int g = std::clamp(y - sar(182 * cr + 88 * cb, 10), 0, 255);
    const int b = std::clamp(y + sar(453 * cb, 10), 0, 255);
    return (s & 0xff000000u) | quint32(r) << 16 | quint32(g) << 8 | quint32(b);
}

// The ramp's correction for a quarter-step difference d.
float rampCorrection(int d, float amount, int threshold)
{
    // Half-width of the ramp band: at most 20, and narrower near either end of 0..255. Threshold
    // 100 gives band 80..120 and threshold 250 gives 245..255. Threshold 0 gives an empty band, so
    // every nonzero difference gets full strength.
    const int h = std::min(std::min(threshold, 255 - threshold), 20);
    const int lo = threshold - h, hi = threshold + h;
    const int ad = std::abs(d);
    if (ad < lo) return 0.0f;
    // Linear inside the band. With threshold 100, amount 2 and d = 100 this is 100 × (2/40) × 20 =
    // 100, half of d × amount. When lo equals hi this line is never reached, because ad < lo has
    // already returned.
    if (ad < hi) return float(d) * (amount / float(hi - lo)) * float(ad - lo);
    return float(d) * amount;
}

// The blur the finishing reads, by the plain Gaussian filter at the same radius and step.
SurfacePtr gaussianOf(const ImageSurface* src, float radius, int step)
{
    // Reference blur for unsharp and high pass, run in one piece at the same preview step so its
    // grid pixels line up with the filter's.
    GaussianBlurFilter g;
    g.setRadius(radius);
    return runUntiled(&g, src, step);
}

} // namespace

class TestSharpening : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void unsharpMatchesReference_data()
    {
        QTest::addColumn<float>("amount");
        QTest::addColumn<int>("threshold");
        QTest::addColumn<float>("radius");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("alphaMode");
        QTest::newRow("defaults") << 1.5f << 0 << 3.0f << 1 << 0;
        QTest::newRow("amount 0") << 0.0f << 0 << 3.0f << 1 << 1;
        QTest::newRow("threshold 100") << 2.0f << 100 << 2.0f << 1 << 0;
        QTest::newRow("threshold 250") << 3.0f << 250 << 5.0f << 1 << 0;
        QTest::newRow("large amount") << 5.0f << 10 << 1.0f << 1 << 1;
        QTest::newRow("step 2") << 1.5f << 30 << 6.0f << 2 << 0;
        QTest::newRow("step 4") << 1.5f << 0 << 12.0f << 4 << 1;
    }
    void unsharpMatchesReference()
    {
        QFETCH(float, amount);
        QFETCH(int, threshold);
        QFETCH(float, radius);
        QFETCH(int, step);
        QFETCH(int, alphaMode);
        UnsharpMaskFilter f;
        f.setAmount(amount);
        f.setThreshold(threshold);
        f.setRadius(radius);
        const SurfacePtr src = photoSurface(QRect(0, 0, 150, 90), 21, alphaMode);
        const SurfacePtr out = runTiled(&f, src.get(), step);
        const SurfacePtr blur = gaussianOf(src.get(), radius, step);
        // Only grid pixels whose whole step cell fits are checked. At step 4 the last checked row
        // is 84 and the last column 144, so rows 88–89 and columns 148–149 are skipped.
        for (int y = 0; y + step <= 90; y += step)
            for (int x = 0; x + step <= 150; x += step) {
                const quint32 s = src->pixel(x, y), q = blur->pixel(x, y);
                // The correction comes from the source-minus-blur quarter-luma difference passed
                // through the ramp; lumaStep then applies it to the source pixel.
                const quint32 expected = lumaStep(s, rampCorrection(quarterLuma(s) - quarterLuma(q), amount, threshold));
                QCOMPARE(out->pixel(x, y), expected);
            }
    }

    // The band of the ramp: below it nothing changes, across it the strength rises, above it is full.
    void thresholdRamp_data()
    {
        QTest::addColumn<int>("threshold");
        QTest::addColumn<int>("difference");
        QTest::addColumn<double>("strength"); // correction / (difference x amount)
        QTest::newRow("100: 79 left alone") << 100 << 79 << 0.0;
        QTest::newRow("100: 80 starts") << 100 << 80 << 0.0;
        QTest::newRow("100: 100 half") << 100 << 100 << 0.5;
        QTest::newRow("100: 119 almost") << 100 << 119 << 39.0 / 40.0;
        QTest::newRow("100: 120 full") << 100 << 120 << 1.0;
        QTest::newRow("100: -120 full") << 100 << -120 << 1.0;
        QTest::newRow("250: 244 left alone") << 250 << 244 << 0.0;
        QTest::newRow("250: 250 half") << 250 << 250 << 0.5;
        QTest::newRow("250: 254 almost") << 250 << 254 << 0.9;
        QTest::newRow("250: 255 full") << 250 << 255 << 1.0;
        QTest::newRow("0: 1 full") << 0 << 1 << 1.0;
    }
    void thresholdRamp()
    {
        QFETCH(int, threshold);
        QFETCH(int, difference);
        QFETCH(double, strength);
        const float amount = 2.0f;
        // Checks the reference ramp itself. No row has difference 0, which would divide by zero
        // here.
        QVERIFY(std::abs(double(rampCorrection(difference, amount, threshold)) / (difference * amount) - strength) < 1e-6);
        // The filter's finishing of a grey pixel over a blur that differs by the same quarter steps.
        // Grey v has quarter-step luminance 4v + 2; a pixel of blue only shifts it by small steps.
        for (quint32 q : {0xff404040u, 0xff808080u}) {
            // Sweeping blue with red and green fixed moves the difference in small steps. Over
            // 0xff404040 it runs from -29 at blue 0 to 86 at blue 255, crossing the start of the
            // 80..120 band at threshold 100.
            for (int db = 0; db < 256; ++db) {
                const quint32 s = 0xff000000u | (q & 0x00ffff00u) | quint32(db);
                const int d = quarterLuma(s) - quarterLuma(q);
                QCOMPARE(unsharpPixel(s, q, amount, threshold), lumaStep(s, rampCorrection(d, amount, threshold)));
            }
        }
    }

    void localContrastIsUnsharp()
    {
        LocalContrastFilter l;
        UnsharpMaskFilter u;
        u.setAmount(0.4f);
        u.setRadius(40.0f);
        const SurfacePtr src = photoSurface(QRect(0, 0, 120, 100), 4);
        // Local contrast at its own defaults must match unsharp at amount 0.4 and radius 40 with
        // unsharp's default threshold.
        const QString where = compareGrid(runTiled(&l, src.get()).get(), runTiled(&u, src.get()).get(), 1);
        QVERIFY2(where.isEmpty(), qPrintable(where));
    }

    void highPassMatchesReference_data()
    {
        QTest::addColumn<float>("radius");
        QTest::addColumn<int>("step");
        QTest::newRow("4") << 4.0f << 1;
        QTest::newRow("0.5") << 0.5f << 1;
        QTest::newRow("30 step 2") << 30.0f << 2;
        QTest::newRow("8 step 4") << 8.0f << 4;
    }
    void highPassMatchesReference()
    {
        QFETCH(float, radius);
        QFETCH(int, step);
        HighPassFilter f;
        f.setRadius(radius);
        const SurfacePtr src = photoSurface(QRect(0, 0, 140, 80), 8, 1);
        const SurfacePtr out = runTiled(&f, src.get(), step);
        const SurfacePtr blur = gaussianOf(src.get(), radius, step);
        for (int y = 0; y + step <= 80; y += step)
            for (int x = 0; x + step <= 140; x += step) {
                const quint32 s = src->pixel(x, y), p = blur->pixel(x, y);
                // Alpha is copied; each colour channel maps the signed source-minus-blur
                // difference around mid grey.
                quint32 expected = s & 0xff000000u;
                for (int shift = 0; shift < 24; shift += 8) {
                    // Equal channels give rint(127.5), which rounds to even, 128: the 0x80 the
                    // flat test expects.
                    const float v = std::rint(((float((s >> shift) & 0xff) - float((p >> shift) & 0xff)) / 255.0f + 0.5f) * 255.0f);
                    // Differences beyond about ±127 clip. Source 255 over blur 0 gives rint(382.5)
                    // = 382, clamped to 255.
                    expected |= quint32(std::clamp(v, 0.0f, 255.0f)) << shift;
                }
                QCOMPARE(out->pixel(x, y), expected);
            }
    }

    void highPassOfFlatIsMidGrey_data()
    {
        QTest::addColumn<quint32>("colour");
        QTest::newRow("opaque") << 0xff3070d0u;
        QTest::newRow("half alpha") << 0x80ffffffu;
    }
    void highPassOfFlatIsMidGrey()
    {
        QFETCH(quint32, colour);
        HighPassFilter f;
        f.setRadius(6.0f);
        // A flat surface blurs to itself, so every difference is 0 and each colour channel comes
        // out 0x80 whatever the colour, with the source alpha kept.
        const SurfacePtr src = filledSurface(QRect(0, 0, 60, 40), colour);
        const SurfacePtr out = runTiled(&f, src.get());
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x)
                QCOMPARE(out->pixel(x, y), (colour & 0xff000000u) | 0x808080u);
    }

    // Amount 0 rebuilds the source luminance from the source chroma; alpha is always the source's,
    // transparent pixels stay transparent.
    void amountZeroKeepsLuminance()
    {
        UnsharpMaskFilter f;
        f.setAmount(0.0f);
        const SurfacePtr src = photoSurface(QRect(0, 0, 64, 48), 2, 1);
        // With no correction the output differs from the source only by the luma and chroma round
        // trip, hence the small tolerances instead of exact equality.
        const SurfacePtr out = runTiled(&f, src.get());
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                const quint32 s = src->pixel(x, y), o = out->pixel(x, y);
                QCOMPARE(o >> 24, s >> 24);
                QVERIFY(std::abs(quarterLuma(o) / 4 - quarterLuma(s) / 4) <= 2);
                // Alpha is forced opaque on both pixels so the distance measures colour only;
                // alpha was already compared above.
                QVERIFY(channelDistance(o | 0xff000000u, s | 0xff000000u) <= 3);
            }
    }

    void simpleSharpenMatchesReference_data()
    {
        QTest::addColumn<float>("amount");
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("defaults") << 0.25f << 1 << false;
        QTest::newRow("strong") << 2.0f << 1 << false;
        QTest::newRow("step 2") << 1.0f << 2 << false;
        QTest::newRow("in place") << 1.0f << 1 << true;
    }
    void simpleSharpenMatchesReference()
    {
        QFETCH(float, amount);
        QFETCH(int, step);
        QFETCH(bool, inPlace);
        SimpleSharpenFilter f;
        f.setAmount(amount);
        const SurfacePtr src = photoSurface(QRect(0, 0, 90, 70), 6, 1);
        BlurFilter blur;
        blur.setBlurSize(2.0f);
        // The sharpener's reference blur is BlurFilter at size 2, and its correction is the plain
        // quarter-luma difference times amount, with no threshold ramp.
        const SurfacePtr q = runUntiled(&blur, src.get(), step);
        SurfacePtr out;
        if (inPlace) {
            // A second surface from the same seed and mode holds the same pixels as src. It can be
            // sharpened over itself while src stays untouched for the reference.
            out = photoSurface(QRect(0, 0, 90, 70), 6, 1);
            // Source, input and destination are one surface and a single item covers the whole
            // rect, so the in-place result must still match the reference built from the untouched
            // copy.
            FilterProcess item(nullptr, &f, out.get(), out.get(), out.get(), StepRect(out->rect(), step), 0, 0, out->rect());
            item.canvasBounds = QRect(0, 0, 90, 70);
            item.passState = f.beginPass(0);
            f.runTile(out.get(), out.get(), &item);
        } else {
            out = runTiled(&f, src.get(), step);
        }
        for (int y = 0; y + step <= 70; y += step)
            for (int x = 0; x + step <= 90; x += step) {
                const quint32 s = src->pixel(x, y);
                const float c = float(quarterLuma(s) - quarterLuma(q->pixel(x, y))) * amount;
                QCOMPARE(out->pixel(x, y), lumaStep(s, c));
            }
    }

    // At a preview step only the grid pixels are written.
    void stepWritesOnlyTheGrid()
    {
        UnsharpMaskFilter f;
        const SurfacePtr src = photoSurface(QRect(0, 0, 40, 40), 1);
        // At step 4 on a 40 × 40 surface only pixels with both coordinates multiples of 4 (100 of
        // the 1600) may change. Every other pixel must still read 0x12345678.
        const SurfacePtr out = runTiled(&f, src.get(), 4);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                if (x % 4 || y % 4) QCOMPARE(out->pixel(x, y), 0x12345678u);
    }
};

// Runs each private slot above in order, each _data slot supplying the rows for its test.
QTEST_MAIN(TestSharpening)
#include "tst_sharpening.moc"
