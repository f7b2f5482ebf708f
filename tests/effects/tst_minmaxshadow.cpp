/*
 * Qt Test cases for the min/max (dilate and erode) filter, the selection-growing filter built on
 * it and the drop shadow with its alpha blur base. Small helpers in the anonymous namespace
 * compute the expected values by brute force: the luminance extreme over a window on the step
 * grid, a white-on-black selection mask and the bounds of a mask's selected pixels. Each test slot
 * with a `_data` twin runs once per row of its table. Filters run through the EffectTesting
 * helpers, either tiled or as one work item, and the output is compared with those references or
 * with hand-derived numbers. The last test drives a single pass directly through a FilterProcess
 * work item to observe cancellation.
 */
#include "effects/AlphaBlurFilter.h"
#include "effects/DropShadowFilter.h"
#include "effects/ExpandSelectionFilter.h"
#include "effects/MinMaxFilter.h"
#include "filters/BlurFilter.h"
#include "imaging/BlendOp.h"
#include "support/EffectTesting.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace EffectTesting;

namespace {

// Luminance of an ARGB pixel, ignoring alpha: the weights 77 + 150 + 29 add up to 256, so the
// shift by 8 divides by the total and the added 128 rounds to nearest; grey 0x808080 gives (256 *
// 128 + 128) >> 8 = 128.
int lum(quint32 p)
{
    return int((77 * ((p >> 16) & 255) + 150 * ((p >> 8) & 255) + 29 * (p & 255) + 128) >> 8);
}

// The window extreme by brute force over the (2R + 1)^2 samples at the step.
quint32 minMaxReference(const ImageSurface* src, int x, int y, int radius, int step)
{
    // Rounds the radius magnitude up to a whole number of steps so that the window lands on
    // step-grid samples: radius 3 at step 2 gives 2 * ceil(1.5) = 4, matching the "3 at 2 acts as
    // 4" reach row.
    const int R = step * int(std::ceil(double(std::abs(radius)) / step));
    // A negative radius erodes, so the scan starts from the largest value and keeps the minimum;
    // zero or positive dilates from 0 with the maximum.
    int v = radius < 0 ? 255 : 0;
    for (int dy = -R; dy <= R; dy += step)
        for (int dx = -R; dx <= R; dx += step) {
            // Near the source edges the window reaches past the source rectangle, so these reads
            // include whatever the surface gives outside it, which the test sets per row.
            const int l = lum(src->pixel(x + dx, y + dy));
            v = radius < 0 ? std::min(v, l) : std::max(v, l);
        }
    // The extreme is returned as opaque grey, with v copied into red, green and blue: v 0x40 gives
    // 0xff404040.
    return 0xff000000u | unsigned(v) * 0x010101u;
}

// A selection mask: opaque grey coverage.
std::unique_ptr<ImageSurface> maskWith(const QRect& canvas, const QList<QRect>& selected)
{
    // Unselected pixels are opaque black and selected ones opaque white; QRect bottom() and
    // right() are inclusive, so the loops cover each rectangle exactly.
    auto mask = filledSurface(canvas, 0xff000000u);
    for (const QRect& r : selected)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                mask->setPixel(x, y, 0xffffffffu);
    return mask;
}

// Unions a 1 x 1 rectangle for every pixel whose low channel exceeds 127, so a mask with nothing
// selected gives an empty QRect, as the "narrow area vanishes" row expects.
QRect selectedBounds(const ImageSurface& mask)
{
    QRect b;
    for (int y = mask.y; y < mask.y + mask.height(); ++y)
        for (int x = mask.x; x < mask.x + mask.width(); ++x)
            if ((mask.pixel(x, y) & 0xff) > 127) b |= QRect(x, y, 1, 1);
    return b;
}

} // namespace

class TestMinMaxShadow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void descriptions();
    void setters_data();
    void setters();
    void reach_data();
    void reach();
    void windowExtremeMatchesScan_data();
    void windowExtremeMatchesScan();
    void minMaxMatchesNaiveWindow_data();
    void minMaxMatchesNaiveWindow();
    void expandSelection_data();
    void expandSelection();

    void shadowOffset_data();
    void shadowOffset();
    void shadowInputRect_data();
    void shadowInputRect();
    void shadowMatchesPassByPassReference_data();
    void shadowMatchesPassByPassReference();
    void shadowFacts();
    void shadowCancelStopsBlurPass();
};

void TestMinMaxShadow::descriptions()
{
    ExpandSelectionFilter e;
    QCOMPARE(e.name(), QStringLiteral("Expand Selection"));
    QCOMPARE(e.radius(), 0);
    QVERIFY(e.isSelectionFilter());
    QCOMPARE(e.controls(), QStringLiteral("FilterDialogs/ExpandSelectionControls.qml"));
    // The selection filter reports a single pass for argument 1.
    QCOMPARE(e.passCount(1), 1);
    MinMaxFilter m(QStringLiteral("Named"));
    QCOMPARE(m.name(), QStringLiteral("Named"));
    QVERIFY(!m.isSelectionFilter());
    QVERIFY(m.controls().isEmpty());

    DropShadowFilter d;
    QCOMPARE(d.name(), QStringLiteral("DropShadow"));
    QCOMPARE(d.controls(), QStringLiteral("FilterDialogs/DropShadowControls.qml"));
    QCOMPARE(d.radius(), 4.0f);
    QCOMPARE(d.opacity(), 0.75f);
    QCOMPARE(d.distance(), 4.0f);
    QCOMPARE(d.angle(), 45.0f);
    // The shadow reports three passes whether the argument is 0 or 1.
    QCOMPARE(d.passCount(0), 3);
    QCOMPARE(d.passCount(1), 3);
    QVERIFY(!d.isSelectionFilter());
    AlphaBlurFilter a(QStringLiteral("Base"));
    QVERIFY(a.controls().isEmpty());
}

void TestMinMaxShadow::setters_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("value");
    // The values are far out of range on purpose: the test reads each one back unchanged, so the
    // setters store what they are given, and clamping only shows up later in reach and inputRect.
    QTest::newRow("min/max radius") << "radius" << QVariant(-1000);
    QTest::newRow("shadow radius") << "shadowRadius" << QVariant(-2.5f);
    QTest::newRow("opacity") << "opacity" << QVariant(7.0f);
    QTest::newRow("distance") << "distance" << QVariant(1e9f);
    QTest::newRow("angle") << "angle" << QVariant(-720.0f);
}

void TestMinMaxShadow::setters()
{
    QFETCH(QString, property);
    QFETCH(QVariant, value);
    std::unique_ptr<Filter> f;
    QByteArray name = property.toLatin1();
    // The int "radius" belongs to the selection filter; every other row targets the drop shadow,
    // whose float radius is reached through the "shadowRadius" row renamed below.
    if (name == "radius")
        f = std::make_unique<ExpandSelectionFilter>();
    else
        f = std::make_unique<DropShadowFilter>();
    if (name == "shadowRadius") name = "radius";
    // The leading "2" is the code Qt's SIGNAL() macro puts before a signal signature, which the
    // string form of QSignalSpy expects.
    const QByteArray signal = QByteArray("2") + name + "Changed()";
    QSignalSpy own(f.get(), signal.constData());
    QSignalSpy params(f.get(), &Filter::parameterChanged);
    // setProperty returns true only when the named property exists and takes the value.
    QVERIFY(f->setProperty(name.constData(), value));
    QCOMPARE(f->property(name.constData()), value);
    QCOMPARE(own.count(), 1);
    QCOMPARE(params.count(), 1);
    // Setting the same value a second time must emit neither the property's own signal nor
    // parameterChanged, so both counts stay at 1.
    f->setProperty(name.constData(), value);
    QCOMPARE(own.count(), 1);
    QCOMPARE(params.count(), 1);
}

void TestMinMaxShadow::reach_data()
{
    QTest::addColumn<int>("radius");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("reach");
    // Reach is the radius magnitude rounded up to a multiple of the step (5 at 4 gives 4 *
    // ceil(1.25) = 8) and clamped to 250, including int min, whose magnitude does not fit in an
    // int.
    QTest::newRow("3 at 1") << 3 << 1 << 3;
    QTest::newRow("3 at 2 acts as 4") << 3 << 2 << 4;
    QTest::newRow("-3 at 2") << -3 << 2 << 4;
    QTest::newRow("5 at 4") << 5 << 4 << 8;
    QTest::newRow("0") << 0 << 2 << 0;
    QTest::newRow("huge clamps") << std::numeric_limits<int>::max() << 1 << 250;
    QTest::newRow("int min clamps") << std::numeric_limits<int>::min() << 1 << 250;
}

void TestMinMaxShadow::reach()
{
    QFETCH(int, radius);
    QFETCH(int, step);
    QFETCH(int, reach);
    QCOMPARE(MinMaxFilter::reach(radius, step), reach);
    MinMaxFilter f(QStringLiteral("x"));
    f.setRadius(radius);
    // The magnitude is taken in qint64 because abs of int min overflows int. inputRect grows by
    // this clamped radius itself, not by a step-rounded reach.
    const int g = std::min(std::abs(qint64(radius)), qint64(250));
    QCOMPARE(f.inputRect(QRect(0, 0, 10, 10)), QRect(0, 0, 10, 10).adjusted(-g, -g, g, g));
}

void TestMinMaxShadow::windowExtremeMatchesScan_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("k");
    // windowExtreme reads n + 2k inputs and writes out[i] as the extreme of in[i..i+2k]; the rows
    // cover k 0 (a plain copy), n shorter than k and k wider than n.
    QTest::newRow("k 0") << 17 << 0;
    QTest::newRow("k 1") << 31 << 1;
    QTest::newRow("k 3 short") << 2 << 3;
    QTest::newRow("k 7") << 100 << 7;
    QTest::newRow("k 50") << 37 << 50;
}

void TestMinMaxShadow::windowExtremeMatchesScan()
{
    QFETCH(int, n);
    QFETCH(int, k);
    // The input is padded by k on each side so that every one of the n outputs has a full window;
    // scratch is sized at twice the input.
    std::vector<std::uint8_t> in(static_cast<size_t>(n + 2 * k));
    std::vector<std::uint8_t> out(static_cast<size_t>(n)), scratch(2 * in.size());
    quint32 state = 99;
    for (auto& v : in) {
        // A linear congruential generator seeded with 99 keeps the data the same from run to run;
        // its top 8 bits give each byte.
        state = state * 1664525u + 1013904223u;
        v = std::uint8_t(state >> 24);
    }
    // Also a monotone stretch, the worst case of a rescanning window.
    for (size_t i = 0; i < in.size() / 3; ++i)
        in[i] = std::uint8_t(255 - i);
    // dilate true asks for maxima and false for minima, and each is checked against the
    // brute-force scan below.
    for (bool dilate : {true, false}) {
        windowExtreme(in.data(), n, k, dilate, out.data(), scratch.data());
        for (int i = 0; i < n; ++i) {
            int v = dilate ? 0 : 255;
            for (int j = i; j <= i + 2 * k; ++j)
                v = dilate ? std::max(v, int(in[size_t(j)])) : std::min(v, int(in[size_t(j)]));
            QCOMPARE(int(out[size_t(i)]), v);
        }
    }
}

void TestMinMaxShadow::minMaxMatchesNaiveWindow_data()
{
    QTest::addColumn<int>("radius");
    QTest::addColumn<int>("step");
    QTest::addColumn<QRect>("source");
    QTest::addColumn<quint32>("outside");
    // Each row seeds its random surface with radius + 100, and the offset erode row also has a
    // white outside colour, so the edge reads differ from the other rows.
    QTest::newRow("dilate 3") << 3 << 1 << QRect(0, 0, 70, 50) << 0u;
    QTest::newRow("erode 4") << -4 << 1 << QRect(0, 0, 70, 50) << 0u;
    QTest::newRow("dilate 0") << 0 << 1 << QRect(0, 0, 30, 20) << 0u;
    QTest::newRow("dilate 3 step 2") << 3 << 2 << QRect(0, 0, 64, 48) << 0u;
    QTest::newRow("erode 5 step 3 offset") << -5 << 3 << QRect(-9, 12, 60, 45) << 0xffffffffu;
    QTest::newRow("dilate 40 wide") << 40 << 1 << QRect(0, 0, 90, 60) << 0u;
}

void TestMinMaxShadow::minMaxMatchesNaiveWindow()
{
    QFETCH(int, radius);
    QFETCH(int, step);
    QFETCH(QRect, source);
    QFETCH(quint32, outside);
    auto src = randomSurface(source, quint32(radius + 100), 1);
    src->setOutsideColour(outside);
    MinMaxFilter f(QStringLiteral("x"));
    f.setRadius(radius);
    ImageSurface dst(source);
    // The whole source is filtered as one work item at the row's step.
    runUntiled(&f, &dst, src.get(), StepRect(source, step));
    // Only pixels on the step grid are compared, starting from the source aligned to that grid.
    const QRect a = StepRect::alignToStep(source, step);
    for (int y = a.top(); y <= a.bottom(); y += step)
        for (int x = a.left(); x <= a.right(); x += step)
            QCOMPARE(dst.pixel(x, y), minMaxReference(src.get(), x, y, radius, step));
}

void TestMinMaxShadow::expandSelection_data()
{
    QTest::addColumn<int>("radius");
    QTest::addColumn<QList<QRect>>("selected");
    QTest::addColumn<QRect>("bounds");
    // Growing one pixel by 3 gives 20 - 3 .. 20 + 3, which is 7 wide. Shrinking the 20 x 15 area
    // by 3 gives 13..26 by 13..21, which is 14 x 9. Erosion by 3 needs at least 7 pixels across,
    // so 6 wide vanishes and 7 wide keeps only its centre.
    QTest::newRow("pixel grows to 7 x 7") << 3 << QList<QRect>{QRect(20, 20, 1, 1)} << QRect(17, 17, 7, 7);
    QTest::newRow("radius 0 keeps") << 0 << QList<QRect>{QRect(5, 6, 9, 4)} << QRect(5, 6, 9, 4);
    QTest::newRow("shrink by 3") << -3 << QList<QRect>{QRect(10, 10, 20, 15)} << QRect(13, 13, 14, 9);
    QTest::newRow("narrow area vanishes") << -3 << QList<QRect>{QRect(10, 10, 6, 30)} << QRect();
    QTest::newRow("7 wide survives as one") << -3 << QList<QRect>{QRect(10, 10, 7, 7)} << QRect(13, 13, 1, 1);
}

void TestMinMaxShadow::expandSelection()
{
    QFETCH(int, radius);
    QFETCH(QList<QRect>, selected);
    QFETCH(QRect, bounds);
    auto mask = maskWith(QRect(0, 0, 50, 50), selected);
    ExpandSelectionFilter f;
    f.setRadius(radius);
    ImageSurface dst(mask->rect());
    // A tiled run, so windows that cross tile borders are exercised.
    runTiled(&f, &dst, mask.get(), StepRect(mask->rect()));
    QCOMPARE(selectedBounds(dst), bounds);
    // The result is a proper mask: opaque grey.
    for (int i = 0; i < dst.pixelCount(); ++i) {
        const quint32 p = dst.constBits()[i];
        QCOMPARE(p >> 24, 255u);
        QCOMPARE((p >> 16) & 255, p & 255);
    }
}

void TestMinMaxShadow::shadowOffset_data()
{
    QTest::addColumn<float>("distance");
    QTest::addColumn<float>("angle");
    QTest::addColumn<QPoint>("offset");
    // Components are truncated toward zero rather than rounded: 4 at 45 degrees gives 4 * 0.707 =
    // 2.83, so 2, and 7.9 at 90 gives 7. At -90 dy is -10, so positive angles point down the
    // image. A NaN distance falls back to 4 and an infinite angle to 45, while a huge distance is
    // clamped to 100.
    QTest::newRow("45") << 4.0f << 45.0f << QPoint(2, 2);
    QTest::newRow("90 gives dx 0") << 7.9f << 90.0f << QPoint(0, 7);
    QTest::newRow("0") << 10.0f << 0.0f << QPoint(10, 0);
    QTest::newRow("180") << 10.0f << 180.0f << QPoint(-10, 0);
    QTest::newRow("-90 up") << 10.0f << -90.0f << QPoint(0, -10);
    QTest::newRow("distance 0") << 0.0f << 33.0f << QPoint(0, 0);
    QTest::newRow("NaN distance is default") << std::numeric_limits<float>::quiet_NaN() << 0.0f << QPoint(4, 0);
    QTest::newRow("huge distance clamps") << 1e30f << 0.0f << QPoint(100, 0);
    QTest::newRow("infinite angle is default") << 4.0f << std::numeric_limits<float>::infinity() << QPoint(2, 2);
}

void TestMinMaxShadow::shadowOffset()
{
    QFETCH(float, distance);
    QFETCH(float, angle);
    QFETCH(QPoint, offset);
    QCOMPARE(AlphaBlurFilter::shadowOffset(distance, angle), offset);
}

void TestMinMaxShadow::shadowInputRect_data()
{
    QTest::addColumn<float>("radius");
    QTest::addColumn<float>("distance");
    QTest::addColumn<float>("angle");
    QTest::addColumn<int>("grow");
    // The rows agree with the growth being the radius rounded up plus the offset's larger
    // component: 4 + 2 = 6 for the defaults and 11 + 20 = 31 for radius 10.5 at distance 20
    // straight down.
    QTest::newRow("defaults") << 4.0f << 4.0f << 45.0f << 6;
    QTest::newRow("soft far down") << 10.5f << 20.0f << 90.0f << 31;
    QTest::newRow("negative radius") << -5.0f << 0.0f << 0.0f << 0;
    QTest::newRow("huge") << 1e20f << 1e20f << 0.0f << 200;
}

void TestMinMaxShadow::shadowInputRect()
{
    QFETCH(float, radius);
    QFETCH(float, distance);
    QFETCH(float, angle);
    QFETCH(int, grow);
    DropShadowFilter f;
    f.setRadius(radius);
    f.setDistance(distance);
    f.setAngle(angle);
    const QRect r(5, 5, 20, 20);
    QCOMPARE(f.inputRect(r), r.adjusted(-grow, -grow, grow, grow));
}

void TestMinMaxShadow::shadowMatchesPassByPassReference_data()
{
    QTest::addColumn<float>("radius");
    QTest::addColumn<float>("opacity");
    QTest::addColumn<float>("distance");
    QTest::addColumn<float>("angle");
    QTest::addColumn<int>("step");
    QTest::newRow("defaults") << 4.0f << 0.75f << 4.0f << 45.0f << 1;
    QTest::newRow("hard far") << 0.0f << 1.0f << 12.0f << 200.0f << 1;
    QTest::newRow("soft step 2") << 9.0f << 0.5f << 6.0f << 300.0f << 2;
}

void TestMinMaxShadow::shadowMatchesPassByPassReference()
{
    QFETCH(float, radius);
    QFETCH(float, opacity);
    QFETCH(float, distance);
    QFETCH(float, angle);
    QFETCH(int, step);
    // A layer with a transparent margin.
    auto src = filledSurface(QRect(0, 0, 80, 60), 0);
    auto inner = randomSurface(QRect(20, 15, 40, 30), 4, 1);
    for (int y = 15; y < 45; ++y)
        for (int x = 20; x < 60; ++x)
            src->setPixel(x, y, inner->pixel(x, y));
    DropShadowFilter f;
    f.setRadius(radius);
    f.setOpacity(opacity);
    f.setDistance(distance);
    f.setAngle(angle);
    ImageSurface dst(src->rect());
    runUntiled(&f, &dst, src.get(), StepRect(src->rect(), step));

    // Reference: the shadow by its formula, the tent blur of it (the blur has its own oracle), the layer
    // composited over it.
    const QPoint d = AlphaBlurFilter::shadowOffset(distance, angle);
    ImageSurface shadow(src->rect());
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x)
            shadow.setPixel(x, y, unsigned(float(src->pixel(x - d.x(), y - d.y()) >> 24) * opacity) << 24);
    ImageSurface blurred(src->rect());
    // The blurred shadow uses the same radius on both axes and the same step, and the layer is
    // then composited over it with normal blending at full strength.
    tentBlur(&blurred, &shadow, StepRect(src->rect(), step), radius, radius, QSize(80, 60));
    ImageSurface expected(src->rect());
    BlendNormal().composite(&expected, &blurred, src.get(), StepRect(src->rect(), step), 1.0f);
    QString where;
    // sameRegion compares the two surfaces on the step grid and writes a description of the first
    // difference into where for the failure message.
    QVERIFY2(sameRegion(&dst, &expected, src->rect(), step, &where), qPrintable(where));
}

void TestMinMaxShadow::shadowFacts()
{
    // An opaque white square in a transparent layer.
    auto src = filledSurface(QRect(0, 0, 60, 60), 0);
    for (int y = 20; y < 40; ++y)
        for (int x = 20; x < 40; ++x)
            src->setPixel(x, y, 0xffffffffu);
    DropShadowFilter f;
    f.setRadius(0.0f);
    f.setOpacity(0.5f);
    f.setDistance(10.0f);
    f.setAngle(90.0f);
    ImageSurface dst(src->rect());
    runTiled(&f, &dst, src.get(), StepRect(src->rect()));
    // The shadow lies below the square only.
    QCOMPARE(dst.pixel(30, 45), 0x7f000000u);
    QCOMPARE(dst.pixel(30, 15), 0u);
    QCOMPARE(dst.pixel(45, 30), 0u);
    QCOMPARE(dst.pixel(30, 30), 0xffffffffu);
    // Opacity 0 gives the layer itself.
    f.setOpacity(0.0f);
    // At opacity 0 the shadow has no alpha anywhere, so even with a blur radius the output must
    // equal the layer.
    f.setRadius(6.0f);
    runTiled(&f, &dst, src.get(), StepRect(src->rect()));
    QString where;
    QVERIFY2(sameRegion(&dst, src.get(), src->rect(), 1, &where), qPrintable(where));
    // Distance 0: visible only where the blur spreads beyond the layer.
    f.setOpacity(1.0f);
    // At distance 0 the opaque square hides its own shadow, so only the blur's spread past its
    // edges shows: (18, 30), two pixels left of the square, is partly covered and black. (5, 5)
    // lies beyond the radius of 6 and stays clear.
    f.setDistance(0.0f);
    runTiled(&f, &dst, src.get(), StepRect(src->rect()));
    QCOMPARE(dst.pixel(30, 30), 0xffffffffu);
    QVERIFY((dst.pixel(18, 30) >> 24) > 0);
    QCOMPARE(dst.pixel(18, 30) & 0xffffffu, 0u);
    QCOMPARE(dst.pixel(5, 5), 0u);
}

void TestMinMaxShadow::shadowCancelStopsBlurPass()
{
    auto src = randomSurface(QRect(0, 0, 40, 40), 8, 1);
    DropShadowFilter f;
    // The flag is set before the pass starts.
    f.cancelled = true;
    ImageSurface dst(src->rect());
    ImageSurface scratch(src->rect());
    // The blur pass, run on its own with the filter's own work item, stops at its first row.
    FilterProcess item(nullptr, &f, src.get(), src.get(), &dst, StepRect(src->rect()), 1, 1, src->rect());
    // State for pass index 1, the blur pass, which runTile needs before it can run.
    item.passState = f.beginPass(1);
    // A recognisable fill shows whether the pass wrote any pixel.
    dst.fill(0x12345678u);
    f.runTile(&dst, src.get(), &item);
    // Exactly one row is counted before the pass stops, and the sentinel at the centre is
    // untouched.
    QCOMPARE(item.rowsDone.load(), 1);
    QCOMPARE(dst.pixel(20, 20), 0x12345678u);
    // In run mode 0 the cancelled flag does not stop it.
    FilterProcess preview(nullptr, &f, src.get(), src.get(), &dst, StepRect(src->rect()), 0, 1, src->rect());
    preview.passState = f.beginPass(1);
    f.runTile(&dst, src.get(), &preview);
    // Here the pass completes every row even though the flag is still set.
    QCOMPARE(preview.rowsDone.load(), preview.rowsTotal.load());
}

QTEST_GUILESS_MAIN(TestMinMaxShadow)
#include "tst_minmaxshadow.moc"
