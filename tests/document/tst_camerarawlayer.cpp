/*
 * Tests the camera raw layer end to end. Helpers build FreeImage RGB16 bitmaps from a function,
 * read single samples, compute the default output curve by formula, hash the prepared tables with
 * FNV-1a and apply a control or equaliser band by index. Most tests make a Project and a layer
 * from a synthesised gradient, change settings, then call prepareRender before reading
 * development() or developing samples, because the tables and gains are only brought up to date by
 * that call. The tests cover the tone equaliser maps, setter signals, the development tables,
 * batched development, the recovery index, reduced copies, stepped and warped rendering, tile
 * blobs, auto exposure, geometry, cloning and bottom-layer compositing.
 */
#include "document/layers/CameraRawLayer.h"
#include "document/Project.h"
#include "document/layers/ToneEQLevels.h"
#include "filters/support/FakeMainWindow.h"
#include "imaging/ColourTables.h"

#include <FreeImage.h>

#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

// Allocates a w x h FIT_RGB16 bitmap and fills it scanline by scanline, with f(x, y) giving each
// sample; the bitmap goes to a layer or the caller unloads it.
FIBITMAP* makeRaw(int w, int h, const std::function<FIRGB16(int, int)>& f)
{
    FIBITMAP* raw = FreeImage_AllocateT(FIT_RGB16, w, h);
    for (int y = 0; y < h; ++y) {
        // sampleAt reads through the same scanline index, so (x, y) names the same sample here and
        // there, whatever row order FreeImage keeps in memory.
        auto* row = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(raw, y));
        for (int x = 0; x < w; ++x)
            row[x] = f(x, y);
    }
    return raw;
}

// Each channel is a different function of x and y, cut to 16 bits, so neighbouring samples differ
// and a wrong coordinate shows: (1, 0) gives red 997, green 13, blue 0, while (0, 1) gives red 31,
// green 1511, blue 0.
FIBITMAP* gradientRaw(int w, int h)
{
    return makeRaw(w, h, [](int x, int y) {
        return FIRGB16{WORD((x * 997 + y * 31) & 0xffff), WORD((x * 13 + y * 1511) & 0xffff),
                       WORD((x * y * 7) & 0xffff)};
    });
}

// No bounds check: callers clamp x and y to the bitmap themselves.
FIRGB16 sampleAt(FIBITMAP* bmp, int x, int y)
{
    return reinterpret_cast<const FIRGB16*>(FreeImage_GetScanLine(bmp, y))[x];
}

// The default output table by the formulas: sRGB of the black curve through (0.00036, 0) and (1, 1).
int defaultOutput(int i)
{
    // The black point for the default black level 0.06 is 0.1 x 0.06 x 0.06 = 0.00036, the value
    // defaultTables also expects in d.blackPoint.
    const double bp = 0.1 * 0.06f * 0.06f;
    // Entry i covers i/4096, so the 4096 entries span [0, 1) and entry 4096 would be 1.0.
    double y = double(i) / 4096.0;
    // Values at or under the black point go to 0, and the rest are stretched so that 1 stays 1:
    // entry 2048 gives (0.5 - 0.00036) / 0.99964, about 0.49982.
    y = y <= bp ? 0.0 : (y - bp) / (1.0 - bp);
    // sRGB encoding, linear below 0.0031308: 0.49982 becomes about 1.055 x 0.749 - 0.055 = 0.735,
    // and 255 times that truncates to about 187.
    y = y <= 0.0031308 ? 12.92 * y : 1.055 * std::pow(y, 1.0 / 2.4) - 0.055;
    // int() truncates before the clamp, so the layer's rounding may differ by one, which
    // defaultTables allows.
    return std::clamp(int(255.0 * y), 0, 255);
}

// FNV-1a over everything the pixel development reads from the prepared tables.
quint64 tablesHash(const RawDevelopment& d)
{
    // The 64-bit FNV-1a offset basis; the multiplier below is the 64-bit FNV prime.
    quint64 h = 1469598103934665603ull;
    auto add = [&h](const void* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            h ^= static_cast<const unsigned char*>(p)[i];
            h *= 1099511628211ull;
        }
    };
    // Each float is copied into v and its bytes are hashed, so a difference in any bit of a gain
    // or the black point changes the hash.
    for (float v : {d.redGain, d.greenGain, d.blueGain, d.blackPoint}) add(&v, sizeof v);
    // The whole tone gain table is hashed as raw float bytes.
    add(d.toneGain.data(), d.toneGain.size() * sizeof(float));
    // Hashes the first 4096 bytes of each of the three output tables.
    for (int ch = 0; ch < 3; ++ch) add(d.output[size_t(ch)].data(), 4096);
    add(&d.toneRampStart, sizeof d.toneRampStart);
    // The mode is cast to int so that a fixed-size value is hashed whatever the enum's underlying
    // type is.
    const int mode = int(d.recoveryIndex.mode);
    add(&mode, sizeof mode);
    // The cells and their packed outputs are read only in the cell mode.
    if (d.recoveryIndex.mode == RawRecoveryIndex::Cells) {
        // base and step are hashed by their own element sizes, so a change in either container's
        // length or content shows.
        add(d.recoveryIndex.base.data(), d.recoveryIndex.base.size() * sizeof(d.recoveryIndex.base[0]));
        add(d.recoveryIndex.step.data(), d.recoveryIndex.step.size() * sizeof(d.recoveryIndex.step[0]));
        for (int ch = 0; ch < 3; ++ch)
            add(d.cellOutput[size_t(ch)].data(), d.cellOutput[size_t(ch)].size() * sizeof(unsigned short));
    }
    return h;
}

// Setting 0..8 the layer's controls in declaration order, 9.. the four maps' bands (shadows, darks,
// lights, highlights of rgb, red, green, blue).
void applySetting(CameraRawLayer* layer, int setting, float v)
{
    // Cases 0 to 8 follow the order of the names in tablesFollowEverySetting_data.
    switch (setting) {
    case 0: layer->setExposure(v); return;
    case 1: layer->setBlackLevel(v); return;
    case 2: layer->setFillLight(v); return;
    case 3: layer->setRecovery(v); return;
    case 4: layer->setTemperatureAdjust(v); return;
    case 5: layer->setVibrance(v); return;
    case 6: layer->setContrast(v); return;
    case 7: layer->setClarity(v); return;
    case 8: layer->setCrossProcess(v); return;
    default: break;
    }
    // Map order is rgb, red, green, blue; settings 9 to 24 pick a map by quarter and a band within
    // it.
    ToneEQLevels* maps[] = {layer->rgbLevels(), layer->redLevels(), layer->greenLevels(), layer->blueLevels()};
    // For example, setting 14 gives (14 - 9) / 4 = 1, the red map, and (14 - 9) % 4 = 1, darks.
    ToneEQLevels* m = maps[(setting - 9) / 4];
    switch ((setting - 9) % 4) {
    case 0: m->setShadows(v); return;
    case 1: m->setDarks(v); return;
    case 2: m->setLights(v); return;
    default: m->setHighlights(v); return;
    }
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data supplies the rows that its
// namesake fetches with QFETCH.
class TestCameraRawLayer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void levelsMapForm();
    void levelsSetters();
    void defaults();
    void setterSignals();
    void defaultTables();
    void outputTablesAtSettings_data();
    void outputTablesAtSettings();
    void exposureToneGain();
    void whiteBalanceGains_data();
    void whiteBalanceGains();
    void developMatchesFormula();
    void samplesMatchOneByOne_data();
    void samplesMatchOneByOne();
    void recoveryIndexMatchesTheFormula_data();
    void recoveryIndexMatchesTheFormula();
    void levelForScale_data();
    void levelForScale();
    void renderAtSteps_data();
    void renderAtSteps();
    void reducedCopiesStopAtOnePixel();
    void takesOnlyTheCopiesItIsGiven_data();
    void takesOnlyTheCopiesItIsGiven();
    void rawTileBlob();
    void autoExposureFormulas_data();
    void autoExposureFormulas();
    void autoExposeOneStep();
    void geometry_data();
    void geometry();
    void cloneCopiesSettings();
    void rasteriseAndDrawTransformed();
    void drawTransformedDevelopsOnlySampledPixels_data();
    void drawTransformedDevelopsOnlySampledPixels();
    void projectMakesRawLayer();
    void tablesFollowEverySetting_data();
    void tablesFollowEverySetting();
    void bottomLayerWrittenInPlace_data();
    void bottomLayerWrittenInPlace();
};

// Round trip of a ToneEQLevels through a QVariantMap: four float entries, and fromVariant fills in
// what the map holds without emitting valueChanged.
void TestCameraRawLayer::levelsMapForm()
{
    ToneEQLevels l;
    l.setHighlights(0.5f);
    l.setLights(-0.25f);
    l.setDarks(0.125f);
    l.setShadows(1.0f);
    const QVariantMap map = l.toVariant().toMap();
    // QVariantMap keeps its keys sorted, so keys() comes out alphabetical, not in the order the
    // bands were set.
    QCOMPARE(map.keys(), (QStringList{"darks", "highlights", "lights", "shadows"}));
    for (const QVariant& v : map)
        QCOMPARE(v.typeId(), int(QMetaType::Float));
    QCOMPARE(map.value("lights").toFloat(), -0.25f);
    ToneEQLevels m;
    QSignalSpy spy(&m, &ToneEQLevels::valueChanged);
    QVariantMap partial = map;
    partial.remove(QStringLiteral("lights"));
    // On a fresh object, the key missing from the map leaves lights at 0 while the other three
    // take the map's values.
    m.fromVariant(partial);
    QCOMPARE(spy.count(), 0); // fromVariant is silent
    QCOMPARE(m.highlights(), 0.5f);
    QCOMPARE(m.lights(), 0.0f);
    QCOMPARE(m.darks(), 0.125f);
    QCOMPARE(m.shadows(), 1.0f);
}

// A setter emits valueChanged only on a real change: setting the same value again, or setting a
// NaN, emits nothing and leaves 0.5.
void TestCameraRawLayer::levelsSetters()
{
    ToneEQLevels l;
    QSignalSpy spy(&l, &ToneEQLevels::valueChanged);
    l.setDarks(0.5f);
    l.setDarks(0.5f);
    l.setDarks(std::nanf(""));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(l.darks(), 0.5f);
}

// A new layer takes its bounds from the bitmap at the origin, uses the default settings, and keeps
// no pixel or paint surface of its own.
void TestCameraRawLayer::defaults()
{
    Project p(64, 64);
    CameraRawLayer layer(&p, gradientRaw(40, 20));
    QCOMPARE(layer.layerType(), Layer::LayerType_CameraRaw);
    QCOMPARE(layer.bounds(), QRect(0, 0, 40, 20));
    QCOMPARE(layer.exposure(), 0.0f);
    QCOMPARE(layer.blackLevel(), 0.06f);
    QCOMPARE(layer.development().referenceTemperature, 5200.0f);
    // A bitmap made here carries no shot metadata, so iso reads 0.
    QCOMPARE(layer.iso(), 0.0f); // no shot data in a synthesised bitmap
    QVERIFY(layer.layerThumbnail());
    const QImage thumb = layer.layerThumbnail()->image();
    // The thumbnail keeps the raw image's 2:1 aspect: 40 x 20 becomes 160 x 80.
    QCOMPARE(thumb.size(), QSize(160, 80));
    QVERIFY(!layer.pixelSurface());
    QVERIFY(!layer.paintSurface());
}

// Each control setter emits its own signal and then layerParamChanged; a levels edit emits
// levelsChanged and then layerParamChanged.
void TestCameraRawLayer::setterSignals()
{
    Project p(8, 8);
    CameraRawLayer layer(&p, gradientRaw(4, 4));
    QStringList order;
    connect(&layer, &CameraRawLayer::contrastChanged, this, [&] { order << "contrast"; });
    connect(&layer, &Layer::layerParamChanged, this, [&] { order << "param"; });
    connect(&layer, &CameraRawLayer::levelsChanged, this, [&] { order << "levels"; });
    layer.setContrast(0.5f);
    layer.setContrast(0.5f);
    layer.setContrast(std::nanf(""));
    layer.setContrast(7.0f); // not clamped
    QCOMPARE(layer.contrast(), 7.0f);
    layer.greenLevels()->setLights(0.2f);
    // The repeated 0.5 and the NaN add nothing, so three real changes give three pairs: contrast
    // 0.5, contrast 7 and green lights.
    QCOMPARE(order, (QStringList{"contrast", "param", "contrast", "param", "levels", "param"}));
}

// With default settings, prepareRender gives unit gains, the 0.00036 black point, a tone gain of 1
// everywhere, and output tables that match defaultOutput to within one on every channel.
void TestCameraRawLayer::defaultTables()
{
    Project p(8, 8);
    CameraRawLayer layer(&p, gradientRaw(4, 4));
    layer.prepareRender();
    const RawDevelopment& d = layer.development();
    QCOMPARE(d.redGain, 1.0f);
    QCOMPARE(d.greenGain, 1.0f);
    QCOMPARE(d.blueGain, 1.0f);
    QCOMPARE(d.blackPoint, 0.1f * 0.06f * 0.06f);
    for (int i = 0; i < 4096; ++i) {
        QCOMPARE(d.toneGain[size_t(i)], 1.0f);
        for (int ch = 0; ch < 3; ++ch)
            if (std::abs(int(d.output[size_t(ch)][size_t(i)]) - defaultOutput(i)) > 1)
                QFAIL(qPrintable(QStringLiteral("entry %1 of channel %2: %3, formula %4")
                                     .arg(i)
                                     .arg(ch)
                                     .arg(d.output[size_t(ch)][size_t(i)])
                                     .arg(defaultOutput(i))));
    }
}

// Column order of settings: fill light, black level, contrast, cross process, then a scale for
// shifting the four equaliser maps, which is 0 when the maps stay unset.
void TestCameraRawLayer::outputTablesAtSettings_data()
{
    // Fill light, black level, contrast, cross process and a shift of the equaliser maps.
    QTest::addColumn<QList<float>>("settings");
    QTest::addColumn<quint64>("hash");
    // The hashes are recorded reference values for each row.
    QTest::newRow("defaults") << QList<float>{0.0f, 0.06f, 0.0f, 0.0f, 0.0f} << quint64(4736308744224559373ull);
    QTest::newRow("fill light and black")
        << QList<float>{0.45f, 0.3f, 0.0f, 0.0f, 0.0f} << quint64(12936078341401966791ull);
    QTest::newRow("contrast and cross")
        << QList<float>{0.0f, 0.06f, -0.6f, 0.7f, 0.0f} << quint64(9138556550463795507ull);
    QTest::newRow("everything, maps set")
        << QList<float>{0.3f, 0.12f, 0.25f, 0.15f, 0.1f} << quint64(4573989940953737160ull);
}

// The output tables at settings away from the defaults, entry for entry as they were made when each
// channel ran the whole chain on its own (FNV-1a over the three tables).
void TestCameraRawLayer::outputTablesAtSettings()
{
    QFETCH(QList<float>, settings);
    QFETCH(quint64, hash);
    Project p(8, 8);
    CameraRawLayer layer(&p, gradientRaw(4, 4));
    layer.setFillLight(settings[0]);
    layer.setBlackLevel(settings[1]);
    layer.setContrast(settings[2]);
    layer.setCrossProcess(settings[3]);
    ToneEQLevels* maps[] = {layer.rgbLevels(), layer.redLevels(), layer.greenLevels(), layer.blueLevels()};
    // The loop runs only when settings[4] is nonzero; each map gets slightly different bands, for
    // example scale 0.1 and i = 2 gives shadows 0.1, darks 0.2, lights -0.05 and highlights 0.1.
    for (int i = 0; i < 4 && settings[4] != 0.0f; ++i) {
        maps[i]->setShadows(2.0f * settings[4] - 0.05f * float(i));
        maps[i]->setDarks(settings[4] * float(i));
        maps[i]->setLights(-1.5f * settings[4] + 0.05f * float(i));
        maps[i]->setHighlights(settings[4]);
    }
    layer.prepareRender();
    const RawDevelopment& d = layer.development();
    // Unlike tablesHash, this XORs in the value of each entry, not its bytes.
    quint64 h = 1469598103934665603ull;
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 4096; ++i) {
            h ^= d.output[size_t(ch)][size_t(i)];
            h *= 1099511628211ull;
        }
    QCOMPARE(h, hash);
}

// At exposure -2 the tone gain is 2^-2 = 0.25 in the middle of the range and climbs toward 1 at
// the top, so highlights are not darkened as much; a positive exposure keeps its full gain all the
// way up.
void TestCameraRawLayer::exposureToneGain()
{
    Project p(8, 8);
    CameraRawLayer layer(&p, gradientRaw(4, 4));
    layer.setExposure(-2.0f);
    layer.prepareRender();
    const RawDevelopment& d = layer.development();
    QCOMPARE(d.toneGain[2048], 0.25f);
    // int(0.95 x 4096) = 3891, so entry 3892 is just past 0.95, where the gain is expected near
    // 0.4375.
    const int i95 = int(0.95 * 4096) + 1;
    QVERIFY(std::abs(d.toneGain[size_t(i95)] - 0.4375f) < 0.002f);
    QVERIFY(d.toneGain[4095] > 0.99f);
    // min(3.8, 0.00036) is 0.00036, so at this exposure the black point stays the one set by the
    // default black level.
    QCOMPARE(d.blackPoint, std::min(4.0f * 0.95f, 0.1f * 0.06f * 0.06f));
    layer.setExposure(1.0f);
    layer.prepareRender();
    // d still refers to the layer's development, so after the second prepareRender it shows the
    // new tables.
    QCOMPARE(d.toneGain[4095], 2.0f); // positive exposures keep the full gain
}

// The temperature adjust runs from -1 at 2400 K through 0 at the 5200 K reference to 1 at 40000 K.
void TestCameraRawLayer::whiteBalanceGains_data()
{
    QTest::addColumn<float>("adjust");
    QTest::addColumn<float>("kelvin");
    QTest::newRow("neutral") << 0.0f << 5200.0f;
    QTest::newRow("cold end") << -1.0f << 2400.0f;
    QTest::newRow("warm end") << 1.0f << 40000.0f;
}

// Each gain is the reference temperature's channel divided by the target temperature's channel, so
// the neutral row gives 1, 1, 1; qFuzzyCompare allows a relative rounding error.
void TestCameraRawLayer::whiteBalanceGains()
{
    QFETCH(float, adjust);
    QFETCH(float, kelvin);
    Project p(8, 8);
    CameraRawLayer layer(&p, gradientRaw(4, 4));
    layer.setTemperatureAdjust(adjust);
    layer.prepareRender();
    float r0, g0, b0, r1, g1, b1;
    kelvinToRgb(5200.0f, r0, g0, b0);
    kelvinToRgb(kelvin, r1, g1, b1);
    QVERIFY(qFuzzyCompare(layer.development().redGain, r0 / r1));
    QVERIFY(qFuzzyCompare(layer.development().greenGain, g0 / g1));
    QVERIFY(qFuzzyCompare(layer.development().blueGain, b0 / b1));
}

// Traces one sample: R ~ 0.458, G ~ 0.305, B ~ 0.137 gives luma Y ~ 0.332 and vibrance factor f =
// 1 + 0.5 x (1 - 0.3205) ~ 1.340, so red moves to about 0.501; recovery then gives 0.501 + 0.4 x
// (0.394 - 0.501) ~ 0.458, which is table index about 1876.
void TestCameraRawLayer::developMatchesFormula()
{
    // Vibrance and recovery by the formulas, with identity curves apart from the black point 0.
    Project p(8, 8);
    CameraRawLayer layer(&p, gradientRaw(4, 4));
    layer.setBlackLevel(0.0f);
    layer.setVibrance(0.5f);
    layer.setRecovery(0.4f);
    layer.prepareRender();
    const unsigned r = 30000, g = 20000, b = 9000;
    float R = r / 65536.0f, G = g / 65536.0f, B = b / 65536.0f;
    const float Y = 0.299f * R + 0.587f * G + 0.114f * B;
    const float f = 1.0f + 0.5f * (1.0f - std::max(std::fabs(R - G), std::fabs(R - B)));
    auto channel = [&](float c) {
        c = (c - Y) * f + Y;
        c = float(c + 0.4 * ((1.0 - std::exp(-double(c))) - c));
        // Table 0 serves all three channels, since with unit gains and no map shifts the channel
        // tables are expected to be equal.
        return unsigned(layer.development().output[0][size_t(std::clamp(int(4096.0f * c), 0, 4095))]);
    };
    // The packed result is opaque, with red in bits 16 to 23, green in bits 8 to 15 and blue in
    // bits 0 to 7.
    const unsigned expected = 0xff000000u | channel(R) << 16 | channel(G) << 8 | channel(B);
    QCOMPARE(layer.developSample(r, g, b), expected);
}

void TestCameraRawLayer::samplesMatchOneByOne_data()
{
    QTest::addColumn<float>("exposure");
    QTest::addColumn<float>("vibrance");
    QTest::addColumn<float>("recovery");
    QTest::addColumn<float>("temperature");
    QTest::newRow("defaults") << 0.0f << 0.0f << 0.0f << 0.0f;
    QTest::newRow("brighter, vibrant, recovered") << 1.3f << 0.6f << 0.35f << 0.4f;
    QTest::newRow("darker, muted") << -2.5f << -0.7f << 1.0f << -0.9f;
    QTest::newRow("recovery beyond the panel's range") << 0.5f << 0.2f << 1.7f << 0.0f;
    QTest::newRow("every gain at the top") << 4.0f << 1.0f << 0.05f << 1.0f;
}

// Settings include equaliser edits on the rgb and blue maps, so the batched path must apply them
// per channel just as the single-sample path does.
void TestCameraRawLayer::samplesMatchOneByOne()
{
    // The development of many samples at once (vector code where the processor has it) gives each
    // sample exactly what developing it alone gives, for runs of every length.
    QFETCH(float, exposure);
    QFETCH(float, vibrance);
    QFETCH(float, recovery);
    QFETCH(float, temperature);
    Project p(8, 8);
    CameraRawLayer layer(&p, gradientRaw(4, 4));
    layer.setExposure(exposure);
    layer.setVibrance(vibrance);
    layer.setRecovery(recovery);
    layer.setTemperatureAdjust(temperature);
    layer.rgbLevels()->setDarks(0.4f);
    layer.blueLevels()->setHighlights(-0.6f);
    layer.prepareRender();
    // n = 4099 is odd, and the lengths below include 1 and values around 8 and 23, so both full
    // batches and leftover samples run.
    constexpr int n = 4099;
    std::vector<unsigned short> rgb(size_t(n) * 3);
    quint32 seed = 12345;
    for (int i = 0; i < n; ++i) {
        // A linear congruential sequence with a fixed seed, so every run sees the same samples.
        seed = seed * 1664525u + 1013904223u;
        rgb[size_t(i) * 3] = (unsigned short)(seed >> 16);
        // The first 64 green values are 0, 1024, ... 64512, a ramp over the whole 16-bit range;
        // every third blue is 65535, the top value.
        rgb[size_t(i) * 3 + 1] = (unsigned short)(i < 64 ? i * 1024 : (seed >> 3) & 0xffff);
        rgb[size_t(i) * 3 + 2] = (unsigned short)(i % 3 == 0 ? 65535 : (seed >> 9) & 0xffff);
    }
    // One spare slot past each run holds a sentinel that must survive, which catches writes past
    // len.
    std::vector<unsigned> out(n + 1);
    for (int len : {n, 1, 7, 8, 9, 23}) {
        std::fill(out.begin(), out.end(), 0xdeadbeefu);
        layer.developSamples(rgb.data(), len, out.data());
        for (int i = 0; i < len; ++i) {
            const unsigned short* p = rgb.data() + size_t(i) * 3;
            if (out[size_t(i)] != layer.developSample(p[0], p[1], p[2]))
                QFAIL(qPrintable(QStringLiteral("sample %1 of %2 (%3 %4 %5)").arg(i).arg(len).arg(p[0]).arg(p[1]).arg(p[2])));
        }
        QCOMPARE(out[size_t(len)], 0xdeadbeefu); // nothing written past the run
    }
}

// Rows cover no recovery, tiny and ordinary values, the edge at 1, values beyond the panel's range
// and a negative one.
void TestCameraRawLayer::recoveryIndexMatchesTheFormula_data()
{
    QTest::addColumn<float>("recovery");
    for (float r : {0.0f, 0.0005f, 0.1f, 0.35f, 0.6f, 0.999f, 1.0f, 1.5f, -0.25f})
        QTest::addRow("%g", double(r)) << r;
}

// The reference formula computes recovery in double, scales by 4096, clamps to [-1, 5000] before
// converting to int so huge values stay in int range, maps NaN to 0 and clamps the index to
// 0..4095; with recovery 0.35 and c = 1 it gives 4096 x 0.8712 ~ 3568.6, index 3568.
void TestCameraRawLayer::recoveryIndexMatchesTheFormula()
{
    // The index of a channel value after recovery, by the formula in double precision, for values
    // across the whole range and for every float next to each step the cells hold.
    QFETCH(float, recovery);
    auto formula = [recovery](float c) {
        const double d = c;
        const float r = float(d + double(recovery) * ((1.0 - std::exp(-d)) - d));
        return std::clamp(std::isnan(r) ? 0 : int(std::clamp(4096.0f * r, -1.0f, 5000.0f)), 0, 4095);
    };
    RawRecoveryIndex index;
    // Building twice checks that a rebuild replaces the earlier cells rather than keeping some of
    // them.
    index.build(0.3f); // built for another value first: the cells follow the new one
    index.build(recovery);
    std::vector<float> values;
    quint32 seed = 7;
    for (int i = 0; i < 200000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits scaled to [0, 1) and then to [-1, 11), a range reaching well past 1 and
        // below 0.
        values.push_back(float(seed >> 8) / float(1 << 24) * 12.0f - 1.0f);
    }
    // Edge inputs: both signed zeros, tiny values of both signs, 1, values just past 8, a large
    // and a negative value, and NaN.
    for (float c : {0.0f, -0.0f, 1e-30f, -1e-30f, 1.0f, 8.3f, 8.4f, 100.0f, -5.0f, std::nanf("")}) values.push_back(c);
    // For each finite step of the cells, the float just below, at and just above it is checked,
    // where rounding in the cell lookup would first give the wrong index.
    for (float t : index.step)
        if (std::isfinite(t))
            for (float c : {std::nextafter(t, 0.0f), t, std::nextafter(t, 100.0f)}) values.push_back(c);
    // Every 97th cell's starting value, k / 4096.
    for (size_t k = 0; k < index.base.size(); k += 97) values.push_back(float(k) / 4096.0f);
    for (float c : values)
        if (index.index(c) != formula(c))
            QFAIL(qPrintable(QStringLiteral("value %1: %2, formula %3").arg(double(c), 0, 'g', 9).arg(index.index(c)).arg(formula(c))));
    // Recovery in (0, 1] must use the cell mode; other values may be indexed another way, and only
    // the results are checked for them.
    if (recovery > 0.0f && recovery <= 1.0f) QCOMPARE(int(index.mode), int(RawRecoveryIndex::Cells));
}

// Rows follow floor(log2(step)) capped at 4: 3 gives 1, 15 gives 3, and both 16 and 64 give 4.
void TestCameraRawLayer::levelForScale_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("level");
    QTest::newRow("1") << 1 << 0;
    QTest::newRow("2") << 2 << 1;
    QTest::newRow("3") << 3 << 1;
    QTest::newRow("4") << 4 << 2;
    QTest::newRow("15") << 15 << 3;
    QTest::newRow("16") << 16 << 4;
    QTest::newRow("64") << 64 << 4;
}

void TestCameraRawLayer::levelForScale()
{
    QFETCH(int, step);
    QFETCH(int, level);
    QCOMPARE(CameraRawLayer::levelForScale(step), level);
}

void TestCameraRawLayer::renderAtSteps_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("level");
    QTest::newRow("1") << 1 << 0;
    QTest::newRow("4") << 4 << 2;
    QTest::newRow("64") << 64 << 4;
}

// The scratch is pre-filled with junk, so every stepped cell must be written: the developed sample
// inside the layer, 0 outside.
void TestCameraRawLayer::renderAtSteps()
{
    QFETCH(int, step);
    QFETCH(int, level);
    Project p(200, 160);
    CameraRawLayer layer(&p, gradientRaw(150, 100));
    layer.setPosition(QPoint(-7, 13));
    layer.setExposure(0.3f);
    layer.prepareRender();
    ImageSurface scratch(QRect(-64, -64, 320, 320));
    scratch.fill(0x12345678u);
    const QRect region(-64, -64, 320, 320);
    // renderContent is expected to return the surface it was given.
    QCOMPARE(layer.renderContent(&scratch, nullptr, StepRect(region, step)), &scratch);
    FIBITMAP* src = layer.reducedCopy(level);
    const int sw = int(FreeImage_GetWidth(src)), sh = int(FreeImage_GetHeight(src));
    // Only whole step x step cells inside the raw image are developed; the rest is cleared.
    const QRect aligned = StepRect::alignToStep(region, step);
    const QRect inside = StepRect::alignToStep(region & layer.bounds(), step);
    for (int y = aligned.top(); y <= aligned.bottom(); y += step)
        for (int x = aligned.left(); x <= aligned.right(); x += step) {
            unsigned expected = 0;
            if (inside.contains(x, y)) {
                // With the layer at (-7, 13), canvas x maps to raw x + 7 and is shifted down by
                // the level; for example, step 4 (level 2) at x = 1 reads reduced column 8 >> 2 =
                // 2.
                const FIRGB16 s = sampleAt(src, std::clamp((x + 7) >> level, 0, sw - 1),
                                           std::clamp((y - 13) >> level, 0, sh - 1));
                expected = layer.developSample(s.red, s.green, s.blue);
                // developPixel must agree with this manual lookup of the reduced copy.
                QCOMPARE(layer.developPixel(x, y, level), expected);
            }
            if (scratch.pixel(x, y) != expected)
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2)").arg(x).arg(y)));
        }
}

// Each level halves both sides, rounding down but never below 1: 20 x 3 becomes 10 x 1, 5 x 1, 2 x
// 1, then 1 x 1.
void TestCameraRawLayer::reducedCopiesStopAtOnePixel()
{
    Project p(64, 64);
    CameraRawLayer layer(&p, gradientRaw(20, 3));
    const QSize sizes[] = {{20, 3}, {10, 1}, {5, 1}, {2, 1}, {1, 1}};
    for (int level = 0; level <= 4; ++level) {
        FIBITMAP* c = layer.reducedCopy(level);
        QVERIFY(c);
        QCOMPARE(QSize(int(FreeImage_GetWidth(c)), int(FreeImage_GetHeight(c))), sizes[level]);
    }
}

// The layer given its copies (as an open makes them, off the GUI thread) never makes any itself: copies
// of another image's size or none at all leave it without, levels memory kept from being made stay out,
// and every level then reads the next larger one there is (the raw image at worst).
void TestCameraRawLayer::takesOnlyTheCopiesItIsGiven_data()
{
    QTest::addColumn<QSize>("copiesOf"); // the image the copies were made from; empty: none given
    QTest::addColumn<int>("levelsGiven");
    QTest::addColumn<QList<int>>("readLevel"); // the level read for levels 0..4
    QTest::newRow("all four") << QSize(64, 48) << 4 << QList<int>{0, 1, 2, 3, 4};
    QTest::newRow("the first two") << QSize(64, 48) << 2 << QList<int>{0, 1, 2, 2, 2};
    QTest::newRow("none given") << QSize() << 0 << QList<int>{0, 0, 0, 0, 0};
    QTest::newRow("another image's") << QSize(32, 48) << 4 << QList<int>{0, 0, 0, 0, 0};
}

// Copies are made off the layer and cut down to the first levelsGiven levels before the layer is
// built.
void TestCameraRawLayer::takesOnlyTheCopiesItIsGiven()
{
    QFETCH(QSize, copiesOf);
    QFETCH(int, levelsGiven);
    QFETCH(QList<int>, readLevel);
    Project p(64, 48);
    RawReducedCopies copies;
    if (!copiesOf.isEmpty()) {
        FIBITMAP* source = gradientRaw(copiesOf.width(), copiesOf.height());
        copies = makeRawReducedCopies(source, 1);
        FreeImage_Unload(source);
        // Array slot k holds level k + 1; with levelsGiven 2, slots 2 and up are freed and nulled,
        // leaving levels 1 and 2.
        for (int level = levelsGiven; level < RawReducedCopies::Levels; ++level) {
            FreeImage_Unload(copies.level[size_t(level)]);
            copies.level[size_t(level)] = nullptr;
        }
    }
    // The pointers are kept before the move so that identity can be compared once the layer owns
    // the copies.
    std::array<FIBITMAP*, RawReducedCopies::Levels> given = copies.level;
    CameraRawLayer layer(&p, gradientRaw(64, 48), std::move(copies));
    // Copies are accepted only when they were made from an image of the layer's own 64 x 48 size.
    const bool taken = copiesOf == QSize(64, 48);
    for (int level = 1; level <= CameraRawLayer::ReducedLevels; ++level)
        QCOMPARE(layer.reducedCopy(level), taken && level <= levelsGiven ? given[size_t(level - 1)] : nullptr);
    // What a pass at each level reads: its own copy or the next larger one.
    layer.prepareRender();
    // Each level's development equals that of the level it actually reads; in "the first two" row,
    // levels 3 and 4 read the level 2 copy.
    for (int level = 0; level <= CameraRawLayer::ReducedLevels; ++level)
        QCOMPARE(layer.developPixel(40, 24, level), layer.developPixel(40, 24, readLevel[level]));
}

// Tiles are a channel's 16-bit samples of a rectangle, high byte first; reading masks each sample
// and writing stores it as given.
void TestCameraRawLayer::rawTileBlob()
{
    Project p(8, 8);
    CameraRawLayer layer(&p, makeRaw(5, 4, [](int x, int y) {
        return FIRGB16{WORD(0x1237 + x + 16 * y), WORD(0xffff), WORD(0x8005)};
    }));
    const QByteArray red = layer.rawTileData(1, 1, 3, 2, 0);
    // 3 x 2 samples at 2 bytes each is 12 bytes; samples (1, 1) and (2, 1) are 0x1237 + 17 and
    // 0x1237 + 18.
    QCOMPARE(red.size(), 12);
    QCOMPARE(red.left(4), QByteArray("\x12\x48\x12\x48", 4));              // 0x1248 and 0x1249 AND 0xFFFA
    QCOMPARE(layer.rawTileData(0, 0, 1, 1, 0), QByteArray("\x12\x32", 2)); // 0x1237 -> 0x1232
    QCOMPARE(layer.rawTileData(0, 0, 1, 1, 1), QByteArray("\xff\xfa", 2));
    QCOMPARE(layer.rawTileData(0, 0, 1, 1, 2), QByteArray("\x80\x00", 2));
    // A rectangle reaching past the width of 5 gives an empty result, not a clipped one.
    QVERIFY(layer.rawTileData(3, 0, 3, 1, 0).isEmpty()); // outside
    // Stored back unmasked.
    QVERIFY(layer.setRawTileData(1, 1, 1, 1, 2, QByteArray("\x43\x21", 2)));
    // 0x4321 has its lowest bit set, which the read mask would clear, so reading the bitmap
    // directly shows that the write kept it.
    QCOMPARE(sampleAt(layer.rawImage(), 1, 1).blue, WORD(0x4321));
    // A payload one byte short of 1 x 1 x 2 bytes is refused, as is a rectangle past the image's
    // edge.
    QVERIFY(!layer.setRawTileData(1, 1, 1, 1, 2, QByteArray("\x43", 1)));
    QVERIFY(!layer.setRawTileData(4, 3, 2, 1, 0, QByteArray(4, 'a')));
}

void TestCameraRawLayer::autoExposureFormulas_data()
{
    QTest::addColumn<int>("dark");
    QTest::addColumn<int>("bright");
    QTest::newRow("quarter grey") << 16384 << 16384;
    QTest::newRow("dark image") << 1000 << 5000;
    QTest::newRow("bright image") << 40000 << 60000;
}

// The expected values are rebuilt from a 64-bin luminance histogram of a 128 x 128 sample grid,
// then compared exactly with computeAutoExposure.
void TestCameraRawLayer::autoExposureFormulas()
{
    QFETCH(int, dark);
    QFETCH(int, bright);
    // Left half dark grey, right half bright grey: the histogram has two bins of equal count.
    FIBITMAP* img = makeRaw(64, 64, [&](int x, int) {
        const WORD v = WORD(x < 32 ? dark : bright);
        return FIRGB16{v, v, v};
    });
    const RawAutoExposure a = CameraRawLayer::computeAutoExposure(img);
    FreeImage_Unload(img);
    // The reference: columns trunc((0.25 + j/256) x 64) for j < 128 are 16..47, half below 32.
    const int lumDark = int(0.2126 * dark + 0.7152 * dark + 0.0722 * dark) >> 10;
    const int lumBright = int(0.2126 * bright + 0.7152 * bright + 0.0722 * bright) >> 10;
    auto percentile = [&](double f) {
        const double total = 128.0 * 128.0;
        double bins[64] = {};
        bins[lumDark] += total / 2;
        bins[lumBright] += total / 2;
        double run = 0;
        for (int i = 0; i < 64; ++i) {
            // A percentile is interpolated linearly inside the bin where the running count reaches
            // f, then scaled to [0, 1].
            if (bins[i] > 0 && run + bins[i] >= f * total) return ((f * total - run) / bins[i] + i) / 64.0;
            run += bins[i];
        }
        return 1.0;
    };
    // Dark image: bins 0 and 4 each hold half, so the 10th percentile is (0.2 + 0) / 64 ~ 0.0031
    // and the 90th is (0.8 + 4) / 64 = 0.075; m ~ 0.039 and the exposure is log2(0.197 / 0.039) ~
    // 2.34.
    const double m = std::max((percentile(0.1) + percentile(0.9)) * 0.5, 0.001);
    const float exposure = float(std::clamp(std::log2((m + 0.75 * (0.25 - m)) / m), -4.0, 4.0));
    QCOMPARE(a.exposure, exposure);
    // In the same example the 2nd percentile is 0.04 / 64 ~ 0.000625, so the black level is
    // sqrt(0.00625) ~ 0.079, under the 0.18 cap.
    QCOMPARE(a.blackLevel, float(std::clamp(std::sqrt(10.0 * percentile(0.02)), 0.0, 0.18)));
    QCOMPARE(a.recovery, std::clamp(0.1f * exposure, 0.0f, 0.35f));
    // Fill light grows with the size of the exposure in either direction, by a different factor on
    // each side.
    QCOMPARE(a.fillLight, exposure > 0 ? 0.05f * exposure : -0.03f * exposure);
    QCOMPARE(a.temperatureAdjust, 0.0f);
}

// With a main window, autoExpose goes through one composite command that sets the five values in
// this order; the window lives only inside the block.
void TestCameraRawLayer::autoExposeOneStep()
{
    Project p(64, 64);
    CameraRawLayer layer(&p, makeRaw(64, 64, [](int, int) { return FIRGB16{3000, 3000, 3000}; }));
    {
        FakeMainWindow window;
        layer.autoExpose();
        QCOMPARE(window.calls,
                 (QStringList{"startCompositeCommand Auto Expose", "setUndoCommand exposure",
                              "setUndoCommand blackLevel", "setUndoCommand recovery",
                              "setUndoCommand fillLight", "setUndoCommand temperatureAdjust", "endCommand"}));
    }
    // Without a main window the values are set directly.
    MainWindow* saved = mainWindow;
    mainWindow = nullptr;
    layer.autoExpose();
    mainWindow = saved;
    // A uniform 3000 grey is dark, so the computed exposure is positive.
    QVERIFY(layer.exposure() > 0.0f);
    // The exposure matches computeAutoExposure of the level 4 reduced copy, the copy auto exposure
    // is expected to read.
    QCOMPARE(layer.exposure(), CameraRawLayer::computeAutoExposure(layer.reducedCopy(4)).exposure);
}

void TestCameraRawLayer::geometry_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<QRect>("expected");
    // Canvas 100 x 60 (hw 50, hh 30); raw 20 x 10 at (5, 7).
    QTest::newRow("cw") << 0 << QRect((60 - 7 - 10) + (50 - 30), 5 + (30 - 50), 10, 20);
    QTest::newRow("180") << 1 << QRect(100 - 5 - 20, 60 - 7 - 10, 20, 10);
    QTest::newRow("ccw") << 2 << QRect(7 + (50 - 30), (100 - 5 - 20) + (30 - 50), 10, 20);
    QTest::newRow("flip h") << 3 << QRect(100 - 5 - 20, 7, 20, 10);
    QTest::newRow("flip v") << 4 << QRect(5, 60 - 7 - 10, 20, 10);
}

void TestCameraRawLayer::geometry()
{
    QFETCH(int, op);
    QFETCH(QRect, expected);
    Project p(100, 60);
    CameraRawLayer layer(&p, gradientRaw(20, 10));
    layer.setPosition(QPoint(5, 7));
    FIBITMAP* before = FreeImage_Clone(layer.rawImage());
    // Ops 0 to 4 are clockwise, 180, counter-clockwise, flip horizontal and flip vertical, in the
    // order of the data rows.
    layer.rotateFlip(op);
    QCOMPARE(layer.bounds(), expected);
    QCOMPARE(int(FreeImage_GetWidth(layer.rawImage())), expected.width());
    // Image content follows: the source's top-left sample lands where the operation takes it.
    const FIRGB16 s = sampleAt(before, 0, 0);
    const QPoint to = op == 0   ? QPoint(9, 0)
                      : op == 1 ? QPoint(19, 9)
                      : op == 2 ? QPoint(0, 19)
                      : op == 3 ? QPoint(19, 0)
                                : QPoint(0, 9);
    QCOMPARE(sampleAt(layer.rawImage(), to.x(), to.y()).red, s.red);
    FreeImage_Unload(before);
    // The reduced copies are rebuilt for the new shape: level 1 is half the new width, for example
    // 10 / 2 = 5 after a clockwise turn.
    QCOMPARE(int(FreeImage_GetWidth(layer.reducedCopy(1))), expected.width() / 2);

    layer.moveBy(QPoint(3, -2));
    QCOMPARE(layer.bounds().topLeft(), expected.topLeft() + QPoint(3, -2));
    // Moving the canvas origin to (10, 20) shifts the layer by (-10, -20), and the raw image is
    // never cropped to the new canvas.
    layer.resizeCanvas(QRect(10, 20, 50, 50), true);
    QCOMPARE(layer.bounds().topLeft(), expected.topLeft() + QPoint(3 - 10, -2 - 20));
    QCOMPARE(layer.bounds().size(), expected.size()); // never clipped
}

// A clone carries every control, the shot data, all four equaliser maps and the position, gets
// "(Copy)" added to its name, and has a raw bitmap of its own.
void TestCameraRawLayer::cloneCopiesSettings()
{
    Project p(40, 40);
    CameraRawLayer layer(&p, gradientRaw(12, 9));
    layer.setPosition(QPoint(3, 4));
    layer.setExposure(1.25f);
    layer.setClarity(0.5f);
    layer.setCrossProcess(0.75f);
    // The fourth argument is the one iso() reports, 800 in the check below.
    layer.setShotData(4.0f, 35.0f, 0.5f, 800.0f);
    ToneEQLevels* sets[] = {layer.rgbLevels(), layer.redLevels(), layer.greenLevels(), layer.blueLevels()};
    for (int i = 0; i < 4; ++i) {
        sets[i]->setHighlights(0.1f * i);
        sets[i]->setLights(-0.2f * i);
        sets[i]->setDarks(0.3f);
        sets[i]->setShadows(-0.4f + i);
    }
    layer.setName(QStringLiteral("Raw"));
    std::unique_ptr<Layer> copy(layer.clone());
    auto* c = qobject_cast<CameraRawLayer*>(copy.get());
    QVERIFY(c);
    QCOMPARE(c->name(), QStringLiteral("Raw(Copy)"));
    QCOMPARE(c->bounds(), layer.bounds());
    QCOMPARE(c->exposure(), 1.25f);
    QCOMPARE(c->clarity(), 0.5f);
    QCOMPARE(c->crossProcess(), 0.75f);
    QCOMPARE(c->iso(), 800.0f);
    QVERIFY(c->rawImage() != layer.rawImage());
    ToneEQLevels* copies[] = {c->rgbLevels(), c->redLevels(), c->greenLevels(), c->blueLevels()};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(copies[i]->toVariant(), sets[i]->toVariant());
}

// rasterise gives a surface of exactly the layer's bounds holding level 0 development; drawing
// through the quad of those same bounds must then reproduce it closely.
void TestCameraRawLayer::rasteriseAndDrawTransformed()
{
    Project p(40, 30);
    CameraRawLayer layer(&p, gradientRaw(16, 12));
    layer.setPosition(QPoint(4, 3));
    std::unique_ptr<ImageSurface> r(layer.rasterise());
    QCOMPARE(r->rect(), QRect(4, 3, 16, 12));
    for (int y = 3; y < 15; ++y)
        for (int x = 4; x < 20; ++x)
            QCOMPARE(r->pixel(x, y), layer.developPixel(x, y, 0));
    // Drawn onto its own bounds the warped drawing is the plain development.
    ImageSurface dest(40, 30);
    const Quad quad{QPointF(4, 3), QPointF(20, 3), QPointF(20, 15), QPointF(4, 15)};
    drawRawLayerTransformed(&dest, &layer, quad, StepRect(QRect(0, 0, 40, 30)));
    int same = 0;
    // Only interior pixels are counted, one pixel in from every side, where resampling at the
    // edges cannot differ.
    for (int y = 4; y < 14; ++y)
        for (int x = 5; x < 19; ++x)
            if (dest.pixel(x, y) == r->pixel(x, y)) ++same;
    // Of the 14 x 10 = 140 interior pixels, at least 126 (90 percent) must match exactly.
    QVERIFY(same >= 14 * 10 * 9 / 10);
    QCOMPARE(dest.pixel(1, 1), 0u);
}

void TestCameraRawLayer::drawTransformedDevelopsOnlySampledPixels_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<double>("angle");
    QTest::addColumn<QRect>("block");
    QTest::addColumn<bool>("perspective");
    QTest::addColumn<QSize>("layerSize");
    const QSize small(600, 400), large(1300, 1000);
    QTest::newRow("step 1, inner block") << 1 << 0.087 << QRect(200, 120, 64, 64) << false << small;
    QTest::newRow("step 1, block over the edge") << 1 << -0.2 << QRect(-40, 360, 128, 128) << false << small;
    QTest::newRow("step 2") << 2 << 0.3 << QRect(256, 128, 128, 128) << false << small;
    QTest::newRow("step 4") << 4 << -0.3 << QRect(128, 64, 256, 256) << false << small;
    QTest::newRow("step 16, the whole view") << 16 << 0.5 << QRect(-64, -64, 768, 608) << false << small;
    QTest::newRow("step 1, perspective") << 1 << 0.0 << QRect(100, 100, 96, 96) << true << small;
    // A window past the size of a thread's block: the samples read the level samples one by one.
    QTest::newRow("step 8, a window past a block") << 8 << 0.2 << QRect(0, 0, 1280, 1024) << false << large;
    QTest::newRow("step 4, top blocks turned 22 degrees") << 4 << 0.384 << QRect(0, 0, 1024, 512) << false << large;
    QTest::newRow("step 4, top right block") << 4 << 0.384 << QRect(1024, 0, 1024, 512) << false << large;
    QTest::newRow("step 2, top block turned 22 degrees") << 2 << 0.384 << QRect(512, 0, 512, 512) << false << large;
}

// The developed sample counter shows that the warped drawing develops samples only under the
// block, not the whole layer.
void TestCameraRawLayer::drawTransformedDevelopsOnlySampledPixels()
{
    // The layer drawn warped equals its full development drawn by the surfaces' own warped drawing,
    // pixel for pixel, over a half-transparent destination; only the pixels the block samples (and
    // their neighbours) are developed, not the layer.
    QFETCH(int, step);
    QFETCH(double, angle);
    QFETCH(QRect, block);
    QFETCH(bool, perspective);
    QFETCH(QSize, layerSize);
    Project p(layerSize.width() + 40, layerSize.height() + 80);
    CameraRawLayer layer(&p, gradientRaw(layerSize.width(), layerSize.height()));
    layer.setPosition(QPoint(-13, 7));
    layer.setExposure(0.4f);
    layer.setContrast(0.3f);
    layer.prepareRender();
    const QRect b = layer.bounds();
    Quad quad;
    if (perspective)
        quad = {QPointF(-30, 20), QPointF(560, -10), QPointF(620, 470), QPointF(10, 380)};
    else
        ImageSurface::rotateRectCorners(b, quad, float(angle));
    // The reference development uses the same level the step selects, so both paths sample the
    // same reduced copy.
    const int level = CameraRawLayer::levelForScale(step);
    ImageSurface developedLayer(b);
    for (int y = b.top(); y <= b.bottom(); ++y)
        for (int x = b.left(); x <= b.right(); ++x)
            developedLayer.setPixel(x, y, layer.developPixel(x, y, level));
    const StepRect region(block, step);
    // The destination covers a fixed view joined with the block, so blocks reaching past the view
    // still fit.
    const QRect destination = QRect(-64, -64, 768, 608) | block;
    ImageSurface expected(destination), got(destination);
    // The half-transparent fill makes any difference in blending over the destination show in the
    // comparison.
    expected.fill(0x80204060u);
    got.fill(0x80204060u);
    expected.drawTransformed(&developedLayer, quad, region);
    // Starting at -1 means a call that never reports a count fails the developed > 0 check.
    qint64 developed = -1;
    drawRawLayerTransformed(&got, &layer, quad, region, &developed);
    int drawn = 0;
    for (int y = got.y; y < got.y + got.height(); ++y)
        for (int x = got.x; x < got.x + got.width(); ++x) {
            if (got.pixel(x, y) != expected.pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2): %3, expected %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(got.pixel(x, y), 8, 16)
                                     .arg(expected.pixel(x, y), 8, 16)));
            if (got.pixel(x, y) != 0x80204060u) ++drawn;
        }
    QVERIFY(drawn > 0);
    // The developed samples stay within the level samples under the turned block, a few around.
    const QRect visited = block & got.rect();
    // The bound is the bounding box of the turned block in level samples plus a margin of 6 each
    // way; step 4 at -0.3 with a 256 block gives sides of about 320, so (80 + 6)^2 ~ 7400 samples.
    const double c = std::fabs(std::cos(angle)), sn = std::fabs(std::sin(angle));
    const double boxW = visited.width() * c + visited.height() * sn, boxH = visited.width() * sn + visited.height() * c;
    const double bound = perspective ? 2.0 * visited.width() * visited.height()
                                     : (boxW / (1 << level) + 6) * (boxH / (1 << level) + 6);
    QVERIFY2(developed > 0 && developed <= bound,
             qPrintable(QStringLiteral("%1 samples developed, at most %2").arg(developed).arg(bound)));
}

// A project made from a bitmap holds one camera raw layer named "Camera Raw" at the origin, of the
// bitmap's size.
void TestCameraRawLayer::projectMakesRawLayer()
{
    Project p(gradientRaw(30, 20));
    QCOMPARE(p.layers().size(), 1);
    auto* layer = qobject_cast<CameraRawLayer*>(p.layers().first());
    QVERIFY(layer);
    QCOMPARE(layer->name(), QStringLiteral("Camera Raw"));
    QCOMPARE(layer->bounds(), QRect(0, 0, 30, 20));
}

void TestCameraRawLayer::tablesFollowEverySetting_data()
{
    QTest::addColumn<int>("setting");
    QTest::addColumn<float>("value");
    const char* names[] = {"exposure", "black level", "fill light", "recovery", "temperature", "vibrance",
                           "contrast", "clarity", "cross process"};
    const float values[] = {-0.7f, 0.2f, 0.4f, 0.3f, -0.25f, 0.5f, 0.3f, 0.6f, 0.2f};
    for (int i = 0; i < 9; ++i) QTest::newRow(names[i]) << i << values[i];
    const char* maps[] = {"rgb", "red", "green", "blue"};
    const char* bands[] = {"shadows", "darks", "lights", "highlights"};
    // The 16 band rows alternate 0.35 and -0.3; for example i = 5 is "red darks", setting 14, at
    // -0.3.
    for (int i = 0; i < 16; ++i)
        QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(maps[i / 4], bands[i % 4])))
            << 9 + i << (i % 2 ? -0.3f : 0.35f);
}

// Tables prepared once, then a setting changed and prepared again (as a pass after an edit does), are
// the tables of a layer prepared once at the new settings; a change back gives the first ones again.
void TestCameraRawLayer::tablesFollowEverySetting()
{
    QFETCH(int, setting);
    QFETCH(float, value);
    Project p(8, 8);
    CameraRawLayer layer(&p, gradientRaw(4, 4));
    layer.setExposure(-0.2f);
    layer.setRecovery(0.1f);
    layer.prepareRender();
    const quint64 before = tablesHash(layer.development());
    // Preparing twice with no change must give identical tables.
    layer.prepareRender();
    QCOMPARE(tablesHash(layer.development()), before);

    applySetting(&layer, setting, value);
    layer.prepareRender();
    // A second layer on the same project, built straight at the new settings, is the reference.
    CameraRawLayer fresh(&p, gradientRaw(4, 4));
    fresh.setExposure(-0.2f);
    fresh.setRecovery(0.1f);
    applySetting(&fresh, setting, value);
    fresh.prepareRender();
    QCOMPARE(tablesHash(layer.development()), tablesHash(fresh.development()));
    // The develop of a sample follows too (vibrance and clarity act on it, not on the tables).
    QCOMPARE(layer.developSample(30000, 20000, 9000), fresh.developSample(30000, 20000, 9000));

    // Every setting goes back to its default, 0.06 for the black level and 0 for the rest;
    // exposure and recovery are then set to the base again, because rows 0 and 3 changed them.
    applySetting(&layer, setting, setting == 1 ? 0.06f : 0.0f);
    layer.setExposure(-0.2f);
    layer.setRecovery(0.1f);
    layer.prepareRender();
    QCOMPARE(tablesHash(layer.development()), before);
}

void TestCameraRawLayer::bottomLayerWrittenInPlace_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<float>("opacity");
    QTest::addColumn<int>("blendMode");
    QTest::addColumn<bool>("mask");
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("normal, step 1") << 1 << 1.0f << int(Layer::BlendMode_Normal) << false << true;
    QTest::newRow("normal, step 4") << 4 << 1.0f << int(Layer::BlendMode_Normal) << false << true;
    QTest::newRow("normal, step 64") << 64 << 1.0f << int(Layer::BlendMode_Normal) << false << true;
    QTest::newRow("half opacity") << 1 << 0.5f << int(Layer::BlendMode_Normal) << false << false;
    QTest::newRow("multiply") << 4 << 1.0f << int(Layer::BlendMode_Multiply) << false << false;
    QTest::newRow("screen") << 1 << 1.0f << int(Layer::BlendMode_Screen) << false << false;
    QTest::newRow("masked") << 1 << 1.0f << int(Layer::BlendMode_Normal) << true << false;
}

// The lowest layer of a pass over an out block holding anything (a reused block): at full opacity in
// Normal mode without a mask, every sampled pixel is the developed sample inside the layer and clear
// outside; otherwise the pixels are those of the block cleared and the layer composited over it.
void TestCameraRawLayer::bottomLayerWrittenInPlace()
{
    QFETCH(int, step);
    QFETCH(float, opacity);
    QFETCH(int, blendMode);
    QFETCH(bool, mask);
    QFETCH(bool, inPlace);
    Project p(200, 160);
    CameraRawLayer layer(&p, gradientRaw(150, 100));
    layer.setPosition(QPoint(-7, 13));
    layer.setExposure(0.3f);
    layer.setOpacity(opacity);
    layer.setBlendMode(blendMode);
    if (mask) {
        // Mask pixels are a grey level repeated in all four bytes, for example (1, 1) gives 8,
        // that is 0x08080808.
        auto* m = new ImageSurface(QRect(0, 0, 200, 160));
        for (int y = 0; y < 160; ++y)
            for (int x = 0; x < 200; ++x) m->setPixel(x, y, (x * 5 + y * 3) % 256 * 0x01010101u);
        layer.setMask(m);
        layer.setIsMaskEnabled(true);
    }
    layer.prepareRender();
    const QRect region(-64, -64, 320, 320);
    const StepRect stepped(region, step);
    // out and scratch start with unrelated junk, like reused blocks, so every stepped pixel of out
    // must be written.
    ImageSurface out(region), scratch(region), expected(region);
    out.fill(0x12345678u);
    scratch.fill(0x9abcdef0u);
    layer.compositeAsBottom(&out, &scratch, stepped);

    const int level = CameraRawLayer::levelForScale(step);
    FIBITMAP* src = layer.reducedCopy(level);
    const int sw = int(FreeImage_GetWidth(src)), sh = int(FreeImage_GetHeight(src));
    const QRect inside = StepRect::alignToStep(region & layer.bounds(), step);
    // The reference is the general path: the stepped region cleared, then compositeOnto with a
    // separate scratch.
    expected.clearRect(stepped);
    ImageSurface other(region);
    layer.compositeOnto(&expected, &other, stepped);
    const QRect aligned = StepRect::alignToStep(region, step);
    for (int y = aligned.top(); y <= aligned.bottom(); y += step)
        for (int x = aligned.left(); x <= aligned.right(); x += step) {
            // Without the fast path, out must equal the general composite; with it, the exact
            // developed sample inside the layer and 0 outside.
            unsigned want = expected.pixel(x, y);
            if (inPlace) {
                want = 0;
                if (inside.contains(x, y)) {
                    const FIRGB16 s = sampleAt(src, std::clamp((x + 7) >> level, 0, sw - 1),
                                               std::clamp((y - 13) >> level, 0, sh - 1));
                    want = layer.developSample(s.red, s.green, s.blue);
                }
            }
            if (out.pixel(x, y) != want)
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2): %3, expected %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(out.pixel(x, y), 8, 16, QLatin1Char('0'))
                                     .arg(want, 8, 16, QLatin1Char('0'))));
        }
    // The in-place result must also equal compositing over a cleared block, so the two paths
    // cannot drift apart.
    if (inPlace) {
        // The in-place pixels are those the block cleared and composited over gives.
        for (int y = aligned.top(); y <= aligned.bottom(); y += step)
            for (int x = aligned.left(); x <= aligned.right(); x += step)
                if (out.pixel(x, y) != expected.pixel(x, y))
                    QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) differs from the composite over clear").arg(x).arg(y)));
    }
}

// QTEST_MAIN supplies main and runs the slots; including the generated moc file is needed because
// the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestCameraRawLayer)
#include "tst_camerarawlayer.moc"
