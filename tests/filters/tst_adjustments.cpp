/*
 * Tests the adjustment filters: their registry entries, invert, brightness and contrast,
 * threshold, curves, the colour preset looks with vignette, and levels. Tables are checked against
 * double-precision references written out here or in SplineReference, through compareTable, which
 * tolerates a one-step difference only where the reference sits within 1e-4 of an integer. Three
 * helpers run filters. runThreaded uses the engine on the pool, runSerial feeds the same split
 * items through runFilterProcess one at a time, and runWhole calls processTile once over the whole
 * image. sameVisited then compares results exactly at the visited pixels, and runOnPixel probes a
 * single pixel.
 */
#include "filters/FilterPreviewProvider.h"
#include "filters/FilterProcess.h"
#include "filters/FilterRegistry.h"
#include "filters/adjustments/BrightnessContrastFilter.h"
#include "filters/adjustments/ColourPresetFilter.h"
#include "filters/adjustments/CurvesFilter.h"
#include "filters/adjustments/InvertFilter.h"
#include "filters/adjustments/LevelsFilter.h"
#include "filters/adjustments/ThresholdFilter.h"
#include "imaging/ObjectModel.h"
#include "imaging/Spline1D.h"
#include "support/SplineReference.h"

#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>

namespace {

using SurfacePtr = std::unique_ptr<ImageSurface>;

// Unlike the shared generator, every pixel is the raw xorshift word, so any alpha and colour can
// occur but no grey or saturated cases are forced in. The +1 keeps seed 0 from starting the
// xorshift at zero, where it would stay.
SurfacePtr randomSurface(const QRect& rect, quint32 seed)
{
    auto s = std::make_unique<ImageSurface>(rect);
    quint32 state = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < s->pixelCount(); ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        s->bits()[i] = state;
    }
    return s;
}

// Every pixel of the two surfaces' common rectangle visited at step.
bool sameVisited(const ImageSurface& a, const ImageSurface& b, int step, QString* where)
{
    // Exact comparison over the step grid of the common rectangle, with no tolerance; the hex in
    // the message is not zero-padded.
    const QRect r = StepRect::alignToStep(a.rect() & b.rect(), step);
    for (int y = r.top(); y <= r.bottom(); y += step)
        for (int x = r.left(); x <= r.right(); x += step)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                *where = QStringLiteral("(%1, %2): %3 vs %4").arg(x).arg(y).arg(a.pixel(x, y), 8, 16).arg(b.pixel(x, y), 8, 16);
                return false;
            }
    return true;
}

// The engine's run: work items on the pool.
void runThreaded(Filter& f, const ImageSurface& src, ImageSurface& dst, int step = 1)
{
    // Run mode 1 with no scratch surface, over the whole source rectangle at the given step.
    f.run(nullptr, &dst, nullptr, &src, StepRect(src.rect(), step), 1, nullptr);
}

// The same work items one after the other on this thread.
void runSerial(Filter& f, const ImageSurface& src, ImageSurface& dst, int step = 1)
{
    // The items come from splitWork with the filter's split mode for pass 0; the pass is prepared
    // once, and the same state is handed to every item.
    std::vector<FilterProcess> items =
        splitWork(nullptr, &f, &src, &src, &dst, StepRect(src.rect(), step), f.splitMode(0), 1, 0);
    const FilterPassStatePtr state = f.beginPass(0);
    for (FilterProcess& item : items) {
        item.passState = state;
        runFilterProcess(item);
    }
}

// One work item over the whole image.
void runWhole(Filter& f, const ImageSurface& src, ImageSurface& dst, int step = 1)
{
    FilterProcess item(nullptr, &f, &src, &src, &dst, StepRect(src.rect(), step), 1, 0, src.rect());
    item.passState = f.beginPass(0);
    // processTile is called directly, bypassing runFilterProcess, so there is exactly one item and
    // no tiling.
    f.processTile(&dst, &src, &item);
}

quint32 runOnPixel(Filter& f, quint32 pixel)
{
    // Surfaces of 1 x 1 at the origin, so the result is the filter's output for that one pixel.
    ImageSurface src(QRect(0, 0, 1, 1)), dst(QRect(0, 0, 1, 1));
    src.fill(pixel);
    runWhole(f, src, dst);
    return dst.pixel(0, 0);
}

int truncByte(double v)
{
    // Truncates toward zero and then clamps: 255.7 gives 255, -0.3 gives 0 and 300 gives 255.
    return int(std::clamp(std::trunc(v), 0.0, 255.0));
}

// Compares a table with a reference of doubles (before truncation): entries may differ only where
// single precision lands on the other side of an integer, and then by one.
void compareTable(const std::function<int(int)>& table, const std::function<double(int)>& reference)
{
    int off = 0;
    for (int i = 0; i < 256; ++i) {
        const double r = reference(i);
        const int expected = truncByte(r);
        const int got = table(i);
        if (got == expected) continue;
        ++off;
        // A mismatch is allowed only as a single step at a reference within 1e-4 of an integer,
        // such as 99.99997, which is expected as 99 where single precision reached 100.
        const double frac = r - std::floor(r);
        QVERIFY2(std::abs(got - expected) == 1 && (frac < 1e-4 || frac > 1 - 1e-4),
                 qPrintable(QStringLiteral("entry %1: %2, reference %3").arg(i).arg(got).arg(r, 0, 'g', 10)));
    }
    // At most four such boundary cases are allowed per table.
    QVERIFY(off <= 4);
}

// The points of a curve, rounded to six significant digits as preset files write them.
QList<QPointF> toPoints(const Spline1D& s)
{
    QList<QPointF> p;
    // Six significant digits, as a preset file holds them: 0.3085938 becomes 0.308594, so curves
    // can be compared with QCOMPARE.
    for (int i = 0; i < s.count(); ++i)
        p << QPointF(QString::number(s.point(i).x, 'g', 6).toDouble(), QString::number(s.point(i).y, 'g', 6).toDouble());
    return p;
}

// The levels transfer written out from its definition, in double precision.
double referenceLevels(int blackIn, int whiteIn, int blackOut, int whiteOut, double midpoint, int v)
{
    // Inputs at or below blackIn map to blackOut, and inputs at or above whiteIn map to whiteOut.
    // When blackIn equals whiteIn every input is caught here, so x never divides by zero.
    if (v <= blackIn) return blackOut;
    if (v >= whiteIn) return whiteOut;
    const double x = double(v - blackIn) / double(whiteIn - blackIn);
    // Midpoint 0 gives a = 0.5 and 1 / a - 2 = 0, so y = x. Midpoint 0.5 gives a = 0.25, and x =
    // 0.5 then maps to 0.5 / 2 = 0.25.
    const double a = 1 - (midpoint + 1) * 0.5;
    const double y = x / ((1 - x) * (1 / a - 2) + 1);
    return y * (whiteOut - blackOut) + blackOut;
}

// The dither generator written out: multiply-with-carry words zr (18000) and wr (36969), congruential
// and xorshift words, seeded from s.
struct DitherReference
{
    quint32 zr, wr, jsr, jcong;
    static quint32 shr3(quint32 v)
    {
        v ^= v << 17;
        v ^= v >> 13;
        v ^= v << 5;
        return v;
    }
    // jsr and jcong are derived from s; zr and wr start as copies of them.
    explicit DitherReference(quint32 s) : jsr(shr3(s)), jcong(69069u * s + 1234567u)
    {
        zr = jcong;
        wr = jsr;
    }
    float draw()
    {
        zr = 18000u * (zr & 0xffffu) + (zr >> 16);
        wr = 36969u * (wr & 0xffffu) + (wr >> 16);
        jcong = 69069u * jcong + 1234567u;
        jsr = shr3(jsr);
        // Every draw advances all four words; the quint32 sum wraps before it is scaled to a
        // float.
        return float(double((((wr << 16) + (zr & 0xffffu)) ^ jcong) + jsr) * 2.3283064359965952e-10);
    }
};

} // namespace

class TestAdjustments : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void registry_data();
    void registry();
    void invertTwice();
    void invertSelection();
    void brightnessContrastTables_data();
    void brightnessContrastTables();
    void brightnessContrastEdges();
    void thresholdFacts_data();
    void thresholdFacts();
    void thresholdSmoothRamp();
    void thresholdPreBlur();
    void curvesTables_data();
    void curvesTables();
    void curvesIdentity();
    void curvesSaturation_data();
    void curvesSaturation();
    void curvesMissingCurve();
    void curvesOwnerLock();
    void quickColourPresets();
    void monochromeLooks();
    void vignetteCorner();
    void levelsTransfers_data();
    void levelsTransfers();
    void levelsIdentityNeverMoves();
    void levelsFirstDraws();
    void levelsPicks();
    void levelsTargetReset();
    void tiledEqualsUntiled_data();
    void tiledEqualsUntiled();
    void threadedEqualsSingleThreaded_data();
    void threadedEqualsSingleThreaded();
};

// Controls are empty for the two invert filters, and mono is false only for the two colour preset
// looks.
void TestAdjustments::registry_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("controls");
    QTest::addColumn<bool>("mono");
    QTest::newRow("invert") << "InvertFilter"
                            << "Invert Colour" << QString() << true;
    QTest::newRow("invert selection") << "InvertSelectionFilter"
                                      << "Invert Selection" << QString() << true;
    QTest::newRow("brightness contrast") << "BrightnessContrastFilter"
                                         << "Brightness Contrast"
                                         << "FilterDialogs/BrightnessContrastControls.qml" << true;
    QTest::newRow("threshold") << "ThresholdFilter"
                               << "Threshold"
                               << "FilterDialogs/ThresholdControls.qml" << true;
    QTest::newRow("curves") << "CurvesFilter"
                            << "Curves Adjustment"
                            << "FilterDialogs/CurveControls.qml" << true;
    QTest::newRow("quick colour") << "QuickColourFilter"
                                  << "Quick Color"
                                  << "FilterDialogs/ColourPresetControls.qml" << false;
    QTest::newRow("monochrome") << "MonochromeFilter"
                                << "Monochrome"
                                << "FilterDialogs/ColourPresetControls.qml" << false;
    QTest::newRow("levels") << "LevelsFilter"
                            << "Levels"
                            << "FilterDialogs/LevelsControls.qml" << true;
}

void TestAdjustments::registry()
{
    QFETCH(QString, className);
    QFETCH(QString, name);
    QFETCH(QString, controls);
    QFETCH(bool, mono);
    // Registration comes first so that createFilter can find the class by name; each filter is
    // then released through destroyFilter.
    registerFilters();
    Filter* f = createFilter(className);
    QVERIFY(f);
    QCOMPARE(f->name(), name);
    QCOMPARE(f->controls(), controls);
    QCOMPARE(f->supportsMonochrome(), mono);
    // Only the selection inverter reports itself as a selection filter.
    QCOMPARE(f->isSelectionFilter(), className == "InvertSelectionFilter");
    QCOMPARE(f->passCount(1), 1);
    QCOMPARE(f->cursor(), 1);
    // isAdjustmentLayer never appears among the stored parameters.
    QVERIFY(!f->getParams().toMap().contains("isAdjustmentLayer"));
    destroyFilter(f);
}

void TestAdjustments::invertTwice()
{
    // A rectangle whose left edge is negative checks that an origin other than 0, 0 is handled.
    const SurfacePtr src = randomSurface(QRect(-7, 3, 300, 200), 1);
    ImageSurface once(src->rect()), twice(src->rect());
    InvertFilter f;
    runThreaded(f, *src, once);
    runThreaded(f, once, twice);
    QString where;
    QVERIFY2(sameVisited(twice, *src, 1, &where), qPrintable(where));
    // For each of the first thousand pixels, alpha is unchanged, and red and blue are the
    // complements of the source, summing to 255.
    for (int i = 0; i < 1000; ++i) {
        const quint32 p = src->constBits()[i], q = once.constBits()[i];
        QCOMPARE(q >> 24, p >> 24);
        QCOMPARE((q & 0xff) + (p & 0xff), 255u);
        QCOMPARE(((q >> 16) & 0xff) + ((p >> 16) & 0xff), 255u);
    }
}

void TestAdjustments::invertSelection()
{
    InvertSelectionFilter f;
    QVERIFY(f.isSelectionFilter());
    QCOMPARE(f.name(), QStringLiteral("Invert Selection"));
    QCOMPARE(runOnPixel(f, 0xff000000u), 0xffffffffu);
    QCOMPARE(runOnPixel(f, 0xffffffffu), 0xff000000u);
    // 0x40 is 64 and 0xbf is 191 = 255 - 64: the grey level is inverted and alpha is kept.
    QCOMPARE(runOnPixel(f, 0xff404040u), 0xffbfbfbfu);
}

void TestAdjustments::brightnessContrastTables_data()
{
    QTest::addColumn<float>("contrast");
    QTest::addColumn<float>("brightness");
    QTest::addColumn<int>("range");
    QTest::newRow("neutral") << 0.0f << 0.0f << 1;
    QTest::newRow("contrast up") << 1.0f << 0.0f << 1;
    QTest::newRow("contrast down") << -0.6f << 0.0f << 1;
    QTest::newRow("midtones bright") << 0.3f << 0.8f << 1;
    QTest::newRow("midtones dark") << -0.2f << -1.0f << 1;
    QTest::newRow("highlights up") << 0.0f << 1.0f << 0;
    QTest::newRow("highlights down") << 0.5f << -0.7f << 0;
    QTest::newRow("shadows up") << 0.0f << 0.9f << 2;
    QTest::newRow("shadows down") << -0.4f << -1.0f << 2;
    QTest::newRow("other range is midtones") << 0.1f << 0.5f << 7;
}

void TestAdjustments::brightnessContrastTables()
{
    QFETCH(float, contrast);
    QFETCH(float, brightness);
    QFETCH(int, range);
    const double c = contrast, b = brightness;
    // The contrast curve: c = 1 moves the quarter points to (0.25, 0.125) and (0.75, 0.875), which
    // steepens the middle.
    const QList<QPointF> cp{{0, 0}, {0.25, 0.25 - 0.125 * c}, {0.75, 0.75 + 0.125 * c}, {1, 1}};
    QList<QPointF> bp;
    // Range 0 bends the top end, range 2 the bottom, and any other value, 7 included, the middle;
    // b = 1 in range 0 ends the curve at (0.85, 1).
    if (range == 0)
        bp = {{0, 0}, {0.25, 0.25}, {0.5, 0.5}, b > 0 ? QPointF(1 - 0.15 * b, 1) : QPointF(1, 1 + 0.15 * b)};
    else if (range == 2)
        bp = {b > 0 ? QPointF(0, 0.15 * b) : QPointF(-0.15 * b, 0), {0.5, 0.5}, {0.75, 0.75}, {1, 1}};
    else
        bp = {{0, 0}, {0.5, 0.5 + 0.28 * b}, {1, 1}};
    BrightnessContrastFilter f;
    f.setContrast(contrast);
    f.setBrightness(brightness);
    f.setRange(BrightnessContrastFilter::Range(range));
    // The table through the filter itself: a pixel whose three channels are i, i + 1 and i + 2.
    compareTable(
        [&](int i) { return int((runOnPixel(f, 0x7f000000u | (quint32(i) << 16)) >> 16) & 0xff); },
        [&](int i) { return 255.0 * referenceSpline(bp, referenceSpline(cp, i / 255.0)); });
    // Alpha 0x12 passes through untouched.
    const quint32 out = runOnPixel(f, 0x12030201u);
    QCOMPARE(out >> 24, 0x12u);
}

void TestAdjustments::brightnessContrastEdges()
{
    // Highlights at full brightness: the brightness curve is 1 from 0.85 on.
    const ByteTable high = brightnessContrastTable(0, 1, 0);
    for (int i = 0; i < 256; ++i)
        if (i / 255.0 >= 0.851) QCOMPARE(int(high[size_t(i)]), 255);
    // Shadows at full darkening: 0 up to 0.15.
    const ByteTable low = brightnessContrastTable(0, -1, 2);
    for (int i = 0; i < 256; ++i)
        if (i / 255.0 <= 0.149) QCOMPARE(int(low[size_t(i)]), 0);
    // NaN contrast and infinite brightness give the same table as zero for both, which is the
    // identity.
    const ByteTable nan = brightnessContrastTable(std::nanf(""), INFINITY, 1);
    const ByteTable neutral = brightnessContrastTable(0, 0, 1);
    QVERIFY(nan == neutral);
    for (int i = 0; i < 256; ++i)
        QCOMPARE(int(neutral[size_t(i)]), i);
}

void TestAdjustments::thresholdFacts_data()
{
    QTest::addColumn<int>("threshold");
    QTest::addColumn<float>("softness");
    QTest::addColumn<int>("luma");
    QTest::addColumn<int>("expected");
    // A hard threshold is strict: a luma equal to the threshold turns black, and one above it
    // turns white. In these rows, out-of-range thresholds behave like the nearest end of 0 to 255.
    QTest::newRow("128: 128 black") << 128 << 0.0f << 128 << 0;
    QTest::newRow("128: 129 white") << 128 << 0.0f << 129 << 255;
    QTest::newRow("255: 254 black") << 255 << 0.0f << 254 << 0;
    QTest::newRow("255: 255 white") << 255 << 0.0f << 255 << 255;
    QTest::newRow("0: 0 black") << 0 << 0.0f << 0 << 0;
    QTest::newRow("0: 1 white") << 0 << 0.0f << 1 << 255;
    QTest::newRow("soft: 0 black") << 128 << 1.0f << 0 << 0;
    QTest::newRow("soft: 255 white") << 128 << 1.0f << 255 << 255;
    QTest::newRow("negative threshold") << -500 << 0.0f << 0 << 0;
    QTest::newRow("huge threshold") << 100000 << 0.0f << 254 << 0;
    // Even an enormous softness keeps luma 1 black.
    QTest::newRow("huge softness") << 128 << 1e30f << 1 << 0;
}

void TestAdjustments::thresholdFacts()
{
    QFETCH(int, threshold);
    QFETCH(float, softness);
    QFETCH(int, luma);
    QFETCH(int, expected);
    ThresholdFilter f;
    f.setThreshold(threshold);
    f.setSoftness(softness);
    // A grey probe of the given level with alpha 0x55; the output is expected to be the grey of
    // the answer with the same alpha.
    const quint32 out = runOnPixel(f, 0x55000000u | quint32(luma) * 0x010101u);
    QCOMPARE(out, 0x55000000u | quint32(expected) * 0x010101u);
}

void TestAdjustments::thresholdSmoothRamp()
{
    // With threshold 128 and softness 1, the ramp follows the smoothstep 255 t t (3 - 2 t) to
    // within one level and passes near 128 in the middle.
    const ThresholdRamp ramp = thresholdRamp(128, 1.0f);
    for (int l = 0; l < 256; ++l) {
        const double t = l / 255.0;
        const double ref = 255.0 * t * t * (3 - 2 * t);
        QVERIFY2(std::abs(ramp.level[l] - ref) <= 1.0, qPrintable(QString::number(l)));
    }
    QVERIFY(std::abs(ramp.level[128] - 128) <= 1);
    // A grey ramp in luma: colours of the same luma give the same grey.
    ThresholdFilter f;
    f.setSoftness(0.5f);
    const quint32 red = runOnPixel(f, 0xff000000u | (100u << 16)); // luma (7700 + 128) >> 8 = 30
    const quint32 grey = runOnPixel(f, 0xff000000u | 30u * 0x010101u);
    QCOMPARE(red, grey);
}

void TestAdjustments::thresholdPreBlur()
{
    // A fine checker of black and white: unblurred it stays black and white; blurred it becomes a
    // flat middle grey, black or white as a whole depending on the threshold.
    ImageSurface src(QRect(0, 0, 64, 64)), dst(QRect(0, 0, 64, 64));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            src.setPixel(x, y, ((x + y) & 1) ? 0xffffffffu : 0xff000000u);
    ThresholdFilter f;
    // The blurred grey of the checker lies above 120, so both neighbouring pixels come out white.
    f.setThreshold(120);
    f.setPreBlur(6.0f);
    runThreaded(f, src, dst);
    QCOMPARE(dst.pixel(32, 32), 0xffffffffu);
    QCOMPARE(dst.pixel(33, 32), 0xffffffffu);
    // An adjustment layer never blurs.
    f.setIsAdjustmentLayer(true);
    runThreaded(f, src, dst);
    // Without the blur the checker passes through: (32, 32), where x + y is even, stays black, and
    // (33, 32) stays white.
    QCOMPARE(dst.pixel(32, 32), 0xff000000u);
    QCOMPARE(dst.pixel(33, 32), 0xffffffffu);
}

void TestAdjustments::curvesTables_data()
{
    QTest::addColumn<QList<QPointF>>("rgb");
    QTest::addColumn<QList<QPointF>>("channel");
    QTest::newRow("identity") << QList<QPointF>{{0, 0}, {1, 1}} << QList<QPointF>{{0, 0}, {1, 1}};
    QTest::newRow("miami red") << QList<QPointF>{{0, 0}, {0.296875, 0.308594}, {0.753906, 0.734375}, {1, 1}}
                               << QList<QPointF>{{0, 0}, {0.304688, 0.1875}, {0.75, 0.847656}, {1, 1}};
    QTest::newRow("overshoot clamps") << QList<QPointF>{{0, 0}, {0.2, 0.9}, {0.3, 0.05}, {1, 1}}
                                      << QList<QPointF>{{0, 0.1}, {0.5, 0.8}, {1, 0.7}};
    QTest::newRow("lisbon red") << QList<QPointF>{{0, 0}, {0.285156, 0.222656}, {0.710938, 0.78125}, {1, 1}}
                                << QList<QPointF>{{0, 0}, {0.246094, 0.269531}, {0.566406, 0.492188},
                                                  {0.800781, 0.761719}, {1, 0.898438}};
}

void TestAdjustments::curvesTables()
{
    QFETCH(QList<QPointF>, rgb);
    QFETCH(QList<QPointF>, channel);
    CurvesFilter f;
    QVariantList rgbList, chList;
    for (const QPointF& p : rgb)
        rgbList << p;
    for (const QPointF& p : channel)
        chList << p;
    QVariantMap params;
    // Only the combined and green curves are given; red and blue keep their identity curves.
    params.insert("RGBCurve", rgbList);
    params.insert("GCurve", chList);
    f.setParams(params);
    QCOMPARE(toPoints(*f.getCurve(CurvesFilter::Green)).size(), channel.size());
    // Green goes through its own curve first and then through the combined one.
    compareTable([&](int i) { return int((runOnPixel(f, 0xff000000u | (quint32(i) << 8)) >> 8) & 0xff); },
                 [&](int i) { return 255.0 * referenceSpline(rgb, referenceSpline(channel, i / 255.0)); });
    // Red keeps the identity channel curve: the combined curve alone.
    compareTable([&](int i) { return int((runOnPixel(f, 0xff000000u | (quint32(i) << 16)) >> 16) & 0xff); },
                 [&](int i) { return 255.0 * referenceSpline(rgb, i / 255.0); });
}

void TestAdjustments::curvesIdentity()
{
    // Default curves and saturation leave every pixel, alpha included, exactly as it was.
    const SurfacePtr src = randomSurface(QRect(0, 0, 200, 100), 3);
    ImageSurface dst(src->rect());
    CurvesFilter f;
    runThreaded(f, *src, dst);
    QString where;
    QVERIFY2(sameVisited(dst, *src, 1, &where), qPrintable(where));
}

void TestAdjustments::curvesSaturation_data()
{
    QTest::addColumn<float>("saturation");
    QTest::newRow("grey") << -1.0f;
    QTest::newRow("less") << -0.5f;
    QTest::newRow("more") << 0.5f;
    QTest::newRow("full") << 1.0f;
    QTest::newRow("beyond clamps") << 4.0f;
}

void TestAdjustments::curvesSaturation()
{
    QFETCH(float, saturation);
    CurvesFilter f;
    f.setSaturation(saturation);
    // The expectation clamps saturation to -1..1, so the "beyond clamps" row of 4 has to match 1.
    const double s = std::clamp(double(saturation), -1.0, 1.0);
    const SurfacePtr src = randomSurface(QRect(0, 0, 64, 64), 9);
    ImageSurface dst(src->rect());
    runThreaded(f, *src, dst);
    for (qsizetype i = 0; i < src->pixelCount(); ++i) {
        const quint32 p = src->constBits()[i];
        const int R = int((p >> 16) & 0xff), G = int((p >> 8) & 0xff), B = int(p & 0xff);
        // Integer luma and chroma. The luma weights sum to 256, so a grey with R = G = B gives
        // (256 R + 128) >> 8 = R.
        const int Y = (77 * R + 150 * G + 29 * B + 128) >> 8;
        const int Cb = (512 * B - 172 * R - 340 * G) >> 8;
        const int Cr = (512 * R - 429 * G - 83 * B) >> 8;
        const int m = std::max(std::abs(R - G), std::abs(R - B));
        // k is the chroma gain, with 65536 as 1. Below zero it shrinks linearly to 0 at -1. Above
        // zero the boost fades with m, the larger distance of red from green or blue: s = 0.5 with
        // m = 0 gives 131072, doubling chroma, while m = 255 gives 65792, barely above 1.
        const int k = s < 0 ? int(std::trunc((s + 1) * 65536)) : int(std::trunc(512 * (256 - m) * s + 65536));
        const int cb = (Cb * k) >> 16, cr = (Cr * k) >> 16;
        // Back to RGB with coefficients in 1024ths, each channel clamped to a byte.
        const int r = std::clamp(Y + ((358 * cr) >> 10), 0, 255);
        const int g = std::clamp(Y - ((88 * cb + 182 * cr) >> 10), 0, 255);
        const int b = std::clamp(Y + ((453 * cb) >> 10), 0, 255);
        const quint32 expected = (p & 0xff000000u) | quint32(r << 16 | g << 8 | b);
        QCOMPARE(dst.constBits()[i], expected);
        // At -1, k is 0, so both chroma terms vanish and the output is the grey of the luma.
        if (s == -1.0) QCOMPARE(dst.constBits()[i] & 0xffffffu, quint32(Y) * 0x010101u);
    }
}

void TestAdjustments::curvesMissingCurve()
{
    CurvesFilter f;
    QVariantMap params;
    // Only the combined curve is given: afterwards the channel curves are identity, and
    // curveChanged fires once for the whole set.
    params.insert("RGBCurve", QVariantList{QPointF(0, 0.5), QPointF(1, 1)});
    QSignalSpy curve(&f, &CurvesFilter::curveChanged);
    QSignalSpy changed(&f, &Filter::parameterChanged);
    f.setParams(params);
    QCOMPARE(curve.count(), 1);
    QVERIFY(changed.count() >= 1);
    for (int c = 1; c < 4; ++c)
        QCOMPARE(toPoints(*f.getCurve(c)), (QList<QPointF>{{0, 0}, {1, 1}}));
    // Green keeps its identity channel curve, so it follows the combined curve.
    const quint32 out = runOnPixel(f, 0xff000000u);
    // Black maps through the identity channel curve to 0, and the combined curve starts at 0.5:
    // 127.5 truncated is 127, which is 0x7f on all three channels.
    QCOMPARE(out, 0xff7f7f7fu);
    // Indices outside 0 to 3 give null rather than a curve.
    QCOMPARE(f.getCurve(4), nullptr);
    QCOMPARE(f.getCurve(-1), nullptr);
}

void TestAdjustments::curvesOwnerLock()
{
    CurvesFilter f;
    // All four curves report the filter's own lock as their owner lock.
    for (int c = 0; c < 4; ++c)
        QCOMPARE(f.getCurve(c)->ownerLock(), f.curveLock());
    // Attaching resets curves and saturation.
    f.setSaturation(0.7f);
    f.getCurve(0)->insertPoint(1, 0.5f, 0.9f);
    ImageSurface target(QRect(0, 0, 4, 4));
    // setTarget resets saturation to 0 and brings the combined curve back to its two end points.
    f.setTarget(nullptr, &target);
    QCOMPARE(f.saturation(), 0.0f);
    QCOMPARE(f.getCurve(0)->count(), 2);
}

void TestAdjustments::quickColourPresets()
{
    QuickColourFilter f;
    // There are 27 looks, the first offered as a thumbnail of 256 x 170; no look is selected
    // before a target is set.
    QCOMPARE(f.presetFiles().size(), 27);
    auto* model = qobject_cast<ObjectModel*>(f.presets());
    QVERIFY(model);
    QCOMPARE(model->count(), 27);
    const auto* thumb = qobject_cast<FilterPreviewProvider*>(model->get(0));
    QVERIFY(thumb);
    QCOMPARE(thumb->image().size(), QSize(256, 170));
    QCOMPARE(f.presetIdx(), -1);

    ImageSurface target(QRect(0, 0, 8, 8));
    f.setTarget(nullptr, &target);
    // Attaching a target loads the first look.
    QCOMPARE(f.presetIdx(), 0);
    QCOMPARE(f.saturation(), 0.123077f); // Miami

    f.setBlendAmount(0.5f);
    QSignalSpy curve(&f, &CurvesFilter::curveChanged);
    QSignalSpy index(&f, &ColourPresetFilter::presetIdxChanged);
    // An index past the end is clamped to the last look, 26, and emits one curve change and one
    // index change; the blend amount is not touched.
    f.setPresetIdx(100);
    QCOMPARE(f.presetIdx(), 26);
    QCOMPARE(curve.count(), 1);
    QCOMPARE(index.count(), 1);
    QCOMPARE(f.saturation(), -1.0f);
    QCOMPARE(toPoints(*f.getCurve(CurvesFilter::Rgb)),
             (QList<QPointF>{{0, 0}, {0.273438, 0.210938}, {0.769531, 0.839844}, {1, 1}}));
    QCOMPARE(toPoints(*f.getCurve(CurvesFilter::Green)), (QList<QPointF>{{0, 0}, {1, 0.992188}}));
    QCOMPARE(f.blendAmount(), 0.5f); // not part of the looks
    f.setPresetIdx(26);
    // Selecting the current look again emits nothing further.
    QCOMPARE(curve.count(), 1);
    // A stored state comes back with its own curves even though presetIdx loads a look first.
    QVariantMap params = f.getParams().toMap();
    QVariantMap base = params.value("Base").toMap();
    base.insert("presetIdx", 3);
    params.insert("Base", base);
    params.insert("BCurve", QVariantList{QPointF(0, 0.25), QPointF(1, 0.75)});
    QuickColourFilter g;
    // The target is attached first, so g loads a look on its own; setParams then applies presetIdx
    // 3, but the stored saturation and blue curve take precedence.
    g.setTarget(nullptr, &target);
    g.setParams(params);
    QCOMPARE(g.presetIdx(), 3);
    QCOMPARE(g.saturation(), -1.0f);
    QCOMPARE(toPoints(*g.getCurve(CurvesFilter::Blue)), (QList<QPointF>{{0, 0.25}, {1, 0.75}}));
}

void TestAdjustments::monochromeLooks()
{
    MonochromeFilter f;
    QCOMPARE(f.presetFiles().size(), 9);
    auto* model = qobject_cast<ObjectModel*>(f.presets());
    QCOMPARE(qobject_cast<FilterPreviewProvider*>(model->get(8))->image().size(), QSize(128, 85));
    // The first look desaturates fully and bends only the combined curve: a grey thumbnail.
    const auto* thumb = qobject_cast<FilterPreviewProvider*>(model->get(0));
    const QImage image = thumb->image();
    // Samples every seventh pixel in each direction; red equals green in a grey image.
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7) {
            const QRgb p = image.pixel(x, y);
            QCOMPARE(qRed(p), qGreen(p));
        }
}

void TestAdjustments::vignetteCorner()
{
    ColourPresetFilter f; // identity curves
    f.setVignette(1.0f);
    ImageSurface src(QRect(0, 0, 200, 100)), dst(QRect(0, 0, 200, 100));
    src.fill(0xffc8c8c8u); // 200
    runThreaded(f, src, dst);
    QCOMPARE(dst.pixel(0, 0), 0xff666666u); // 200 x 0.51 = 102
    QCOMPARE(dst.pixel(100, 50), 0xffc8c8c8u);
    QCOMPARE(dst.pixel(70, 65), 0xffc8c8c8u); // inside the middle 30 % of each axis
    QCOMPARE(dst.pixel(100, 0), 0xff979797u); // dy 0.7: 1 - 0.5 x 0.49 = 0.755, 151
    // Blend 0 and no vignette: the source.
    f.setVignette(0.0f);
    // Blend 0 gives back the source even with saturation at -1.
    f.setBlendAmount(0.0f);
    f.setSaturation(-1.0f);
    const SurfacePtr noise = randomSurface(QRect(0, 0, 50, 40), 4);
    ImageSurface out(noise->rect());
    runThreaded(f, *noise, out);
    QString where;
    QVERIFY2(sameVisited(out, *noise, 1, &where), qPrintable(where));
}

void TestAdjustments::levelsTransfers_data()
{
    QTest::addColumn<int>("blackIn");
    QTest::addColumn<int>("whiteIn");
    QTest::addColumn<int>("blackOut");
    QTest::addColumn<int>("whiteOut");
    QTest::addColumn<float>("midpoint");
    QTest::newRow("identity") << 0 << 255 << 0 << 255 << 0.0f;
    QTest::newRow("stretch") << 50 << 200 << 0 << 255 << 0.0f;
    QTest::newRow("darken") << 0 << 255 << 0 << 255 << 0.5f;
    QTest::newRow("lighten") << 0 << 255 << 0 << 255 << -0.5f;
    QTest::newRow("outputs") << 10 << 240 << 30 << 220 << 0.3f;
    QTest::newRow("inverted outputs") << 0 << 255 << 255 << 0 << -0.2f;
    // A hard step: blackIn equals whiteIn, so the reference sends each input to blackOut or
    // whiteOut.
    QTest::newRow("step") << 100 << 100 << 0 << 255 << 0.0f;
    // Midpoint 0.99 makes a = 0.005 and pushes the curve hard against one end.
    QTest::newRow("near the ends") << 0 << 255 << 0 << 255 << 0.99f;
}

void TestAdjustments::levelsTransfers()
{
    QFETCH(int, blackIn);
    QFETCH(int, whiteIn);
    QFETCH(int, blackOut);
    QFETCH(int, whiteOut);
    QFETCH(float, midpoint);
    LevelInfo::Values l{blackIn, whiteIn, blackOut, whiteOut, midpoint};
    compareTable([&](int i) { return levelsTransfer(l, i); },
                 [&](int i) { return referenceLevels(blackIn, whiteIn, blackOut, whiteOut, midpoint, i); });
    // Channel first, then the combined levels.
    LevelInfo::Values id;
    // The others are identity values; red is expected to go through l once and green through l
    // twice, channel then combined, while alpha stays the identity.
    const ChannelTables t = levelsTables(l, id, l, id);
    for (int i = 0; i < 256; ++i) {
        QCOMPARE(int(t.red[size_t(i)]), levelsTransfer(l, i));
        QCOMPARE(int(t.green[size_t(i)]), levelsTransfer(l, levelsTransfer(l, i)));
        QCOMPARE(int(t.alpha[size_t(i)]), i);
    }
}

void TestAdjustments::levelsIdentityNeverMoves()
{
    LevelInfo::Values stretch{50, 200, 0, 255, 0.0f};
    // 50..200 is stretched to 0..255: 125 gives 75 / 150 x 255 = 127.5, truncated to 127, and 126
    // gives 129.2, so 129.
    QCOMPARE(levelsTransfer(stretch, 125), 127);
    QCOMPARE(levelsTransfer(stretch, 126), 129);
    LevelInfo::Values mid{0, 255, 0, 255, 0.5f};
    // 127 / 255 = 0.498 gives 0.498 / 2.004 = 0.2485, which is 63.4 and so 63, hence 6 after
    // dividing by 10.
    QCOMPARE(levelsTransfer(mid, 127) / 10, 6); // x = 0.498 -> about 0.25
    // A default LevelsFilter reproduces the source bit for bit over a large image.
    const SurfacePtr src = randomSurface(QRect(3, 5, 700, 600), 12);
    ImageSurface dst(src->rect());
    LevelsFilter f;
    runThreaded(f, *src, dst);
    QString where;
    QVERIFY2(sameVisited(dst, *src, 1, &where), qPrintable(where));
}

void TestAdjustments::levelsFirstDraws()
{
    // A hard step at 100: input 100 gives trunc(255 t) for the pixel's draw t.
    LevelsFilter f;
    // 0x64 is 100, exactly at the step, so every channel comes from the noise rather than from a
    // fixed end.
    f.levels(0)->setBlackIn(100);
    f.levels(0)->setWhiteIn(100);
    ImageSurface src(QRect(0, 0, 16, 4)), dst(QRect(0, 0, 16, 4));
    src.fill(0xff646464u);
    runWhole(f, src, dst);
    DitherReference ref(1234567u);
    // Pixels in row order: three draws for red, green and blue, and a fourth drawn and discarded
    // for each pixel.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x) {
            // Capping below 1 keeps the byte at most 254, since 255 x 0.99999994 = 254.99998.
            const int r = int(255.0 * double(std::min(ref.draw(), 0.99999994f)));
            const int g = int(255.0 * double(std::min(ref.draw(), 0.99999994f)));
            const int b = int(255.0 * double(std::min(ref.draw(), 0.99999994f)));
            ref.draw();
            QCOMPARE(dst.pixel(x, y), 0xff000000u | quint32(r << 16 | g << 8 | b));
        }
    // The noise restarts for a region: computing a tile twice gives the same pixels.
    ImageSurface again(src.rect());
    runWhole(f, src, again);
    QVERIFY(std::equal(again.constBits(), again.constBits() + again.pixelCount(), dst.constBits()));
}

void TestAdjustments::levelsPicks()
{
    LevelsFilter f;
    // The cursor changes with the pick mode.
    QCOMPARE(f.cursor(), 1);
    f.setMouseMode(LevelsFilter::SetBlackPoint);
    QCOMPARE(f.cursor(), 23);
    f.levels(0)->setWhiteOut(100);
    f.levels(1)->setMidpoint(0.4f);
    QSignalSpy ui(&f, &LevelsFilter::updateUIChanged);
    QSignalSpy changed(&f, &Filter::parameterChanged);
    // A black-point pick resets the combined levels' white output and the midpoints, sets each
    // channel's blackIn to the picked red, green and blue, signals the UI once and keeps the mode.
    f.pickColour(QColor(10, 20, 30));
    QCOMPARE(f.levels(0)->whiteOut(), 255);
    QCOMPARE(f.levels(1)->midpoint(), 0.0f);
    QCOMPARE(f.levels(1)->blackIn(), 10);
    QCOMPARE(f.levels(2)->blackIn(), 20);
    QCOMPARE(f.levels(3)->blackIn(), 30);
    QCOMPARE(ui.count(), 1);
    QVERIFY(changed.count() >= 1);
    QCOMPARE(f.mouseMode(), LevelsFilter::SetBlackPoint);
    f.setMouseMode(LevelsFilter::SetWhitePoint);
    f.pickColour(QColor(200, 210, 220));
    QCOMPARE(f.levels(3)->whiteIn(), 220);
    QCOMPARE(f.levels(3)->blackIn(), 30); // inputs kept
    // Grey point: a channel equal to the luma is linear; a zero channel under light gives -0.9.
    f.setMouseMode(LevelsFilter::SetMidpoint);
    f.pickColour(QColor(90, 90, 90));
    for (int c = 1; c < 4; ++c)
        QCOMPARE(f.levels(c)->midpoint(), 0.0f);
    // The first argument is the channel and the second the luma: a zero channel with luma 100
    // gives -0.9, while a zero luma or a full channel gives 0.
    QCOMPARE(levelsMidpointFor(0, 100), -0.9f);
    QCOMPARE(levelsMidpointFor(50, 0), 0.0f);
    QCOMPARE(levelsMidpointFor(255, 100), 0.0f);
    // The bias found maps the channel value onto the luma.
    const float m = levelsMidpointFor(60, 120);
    LevelInfo::Values l{0, 255, 0, 255, m};
    QVERIFY(std::abs(levelsTransfer(l, 60) - 120) <= 1);
}

void TestAdjustments::levelsTargetReset()
{
    LevelsFilter f;
    f.levels(2)->setBlackIn(40);
    f.setMouseMode(LevelsFilter::SetWhitePoint);
    ImageSurface target(QRect(0, 0, 4, 4));
    // setTarget resets the levels and the pick mode.
    f.setTarget(nullptr, &target);
    QCOMPARE(f.levels(2)->blackIn(), 0);
    QCOMPARE(f.mouseMode(), LevelsFilter::None);
    QVariantMap params = f.getParams().toMap();
    // QVariantMap keys come back sorted; midpoint is stored as a float, not a double.
    QCOMPARE(params.keys(), (QStringList{"BLevels", "Base", "GLevels", "RGBLevels", "RLevels"}));
    QCOMPARE(params.value("Base").toMap().keys(), (QStringList{"mouseMode", "showPreview", "showSelectionMask"}));
    QCOMPARE(params.value("RLevels").toMap().value("midpoint").typeId(), int(QMetaType::Float));
}

void TestAdjustments::tiledEqualsUntiled_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("step");
    // Each kind runs at step 1 and at step 2.
    for (const char* kind : {"invert", "brightness", "threshold", "threshold blur", "curves", "look"}) {
        QTest::addRow("%s", kind) << QString::fromLatin1(kind) << 1;
        QTest::addRow("%s step 2", kind) << QString::fromLatin1(kind) << 2;
    }
}

namespace {
// Each filter gets non-default settings so that it changes pixels; any name not matched below,
// such as "levels", yields a LevelsFilter.
std::unique_ptr<Filter> makeFilter(const QString& kind)
{
    if (kind == "invert") return std::make_unique<InvertFilter>();
    if (kind == "brightness") {
        auto f = std::make_unique<BrightnessContrastFilter>();
        f->setBrightness(0.4f);
        f->setContrast(-0.3f);
        return f;
    }
    if (kind.startsWith("threshold")) {
        auto f = std::make_unique<ThresholdFilter>();
        f->setSoftness(0.4f);
        if (kind.endsWith("blur")) f->setPreBlur(7.5f);
        return f;
    }
    if (kind == "curves") {
        auto f = std::make_unique<CurvesFilter>();
        f->setSaturation(0.6f);
        f->getCurve(2)->insertPoint(1, 0.4f, 0.7f);
        return f;
    }
    if (kind == "look") {
        auto f = std::make_unique<ColourPresetFilter>();
        f->setSaturation(-0.4f);
        f->setBlendAmount(0.7f);
        f->setVignette(0.8f);
        return f;
    }
    auto f = std::make_unique<LevelsFilter>();
    f->levels(0)->setBlackIn(30);
    f->levels(0)->setWhiteIn(180);
    f->levels(2)->setMidpoint(0.3f);
    return f;
}
} // namespace

void TestAdjustments::tiledEqualsUntiled()
{
    QFETCH(QString, kind);
    QFETCH(int, step);
    auto f = makeFilter(kind);
    const SurfacePtr src = randomSurface(QRect(-30, 16, 1100, 700), 5); // on the step grid, as runs are
    ImageSurface tiled(src->rect()), whole(src->rect());
    // The engine's tiled run has to match a single item over the whole image at every visited
    // pixel.
    runThreaded(*f, *src, tiled, step);
    runWhole(*f, *src, whole, step);
    QString where;
    QVERIFY2(sameVisited(tiled, whole, step, &where), qPrintable(where));
}

void TestAdjustments::threadedEqualsSingleThreaded_data()
{
    QTest::addColumn<QString>("kind");
    for (const char* kind : {"invert", "brightness", "threshold blur", "curves", "look", "levels"})
        QTest::addRow("%s", kind) << QString::fromLatin1(kind);
}

void TestAdjustments::threadedEqualsSingleThreaded()
{
    QFETCH(QString, kind);
    auto f = makeFilter(kind);
    const SurfacePtr src = randomSurface(QRect(0, 0, 1300, 900), 6);
    ImageSurface threaded(src->rect()), serial(src->rect());
    runThreaded(*f, *src, threaded);
    // Pool threads and the same items run in order on this thread have to agree exactly.
    runSerial(*f, *src, serial);
    QString where;
    QVERIFY2(sameVisited(threaded, serial, 1, &where), qPrintable(where));
}

// A QCoreApplication main, so no GUI is set up for these tests.
QTEST_GUILESS_MAIN(TestAdjustments)
#include "tst_adjustments.moc"
