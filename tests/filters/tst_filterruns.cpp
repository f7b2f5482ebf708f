/*
 * Runs each filter of the listed families through the engine in several configurations and checks
 * that the runs agree, then pins each filter's output on a fixed random image to a stored hash.
 * runsAgree compares a tiled run with a single covering work item within the case's tolerance, and
 * one threaded configuration with another exactly. outputsAreSettled hashes every sampled pixel of
 * the work region and compares the result with the table in settledHashes, printing a ready-made
 * table entry on a mismatch. Both tests run every case at steps 1 and 2.
 */
#include "filters/FilterRegistry.h"
#include "support/FilterTestImages.h"

#include <QTest>

using namespace FilterTest;

namespace {

// The filters of the colour, selection, blur, median and checker families, with a tolerance for the
// tiled run against one work item (motion blur traces its lines from each tile's edges, so a tile
// starts its running windows at other sub-pixel positions; it is compared on a smooth image).
struct Case
{
    // Class name passed to createFilter.
    const char* cls;
    // Largest difference allowed between the tiled and one-item runs; a nonzero value also makes
    // runsAgree use the smooth source image instead of the random one.
    int tiledTolerance;
};
const Case cases[] = {
    {"SaturationFilter", 0},     {"SaturationLightnessFilter", 0}, {"RotateHueFilter", 0},
    {"ColouriseFilter", 0},      {"TemperatureFilter", 0},         {"ColourBalanceFilter", 0},
    {"CrossProcessFilter", 0},   {"ChannelMixFilter", 0},          {"TintFilter", 0},
    {"SplitToneFilter", 0},      {"PhotoFilter", 0},               {"VignetteFilter", 0},
    {"SketchFilter", 0},         {"DenoiseFilter", 0},             {"ReduceJpegArtifactsFilter", 0},
    {"ReplaceColourFilter", 0},  {"SelectColourFilter", 0},        {"SelectFromChannelFilter", 0},
    {"MotionBlurFilter", 4},     {"RadialBlurFilter", 0},          {"ZoomBlurFilter", 0},
    {"HistogramFilter", 0},      {"GenerateChecker", 0},
};

// Non-default parameters, so every filter does visible work.
QVariantMap paramsFor(const QString& cls)
{
    if (cls == "SaturationFilter") return {{"saturation", 0.6}};
    if (cls == "SaturationLightnessFilter") return {{"hueShift", 0.7}, {"lightness", 0.2}};
    if (cls == "RotateHueFilter") return {{"hueShift", 1.3}};
    if (cls == "TemperatureFilter") return {{"tempOffset", 0.5}};
    if (cls == "ColourBalanceFilter") return {{"redOffset", 0.5}, {"blueOffsetShadow", -0.4}};
    if (cls == "ChannelMixFilter") return {{"redG", 0.4}, {"blueOffset", 0.1}};
    if (cls == "MotionBlurFilter") return {{"distance", 17.0}, {"angle", 0.4}};
    if (cls == "HistogramFilter") return {{"radius", 3}};
    if (cls == "GenerateChecker") return {{"size", 33}, {"keepAlpha", true}};
    // These centres lie inside the 700 x 530 canvas of runsAgree but outside the 150 x 110 canvas
    // of outputsAreSettled.
    if (cls == "RadialBlurFilter") return {{"centre", QPoint(300, 200)}};
    if (cls == "ZoomBlurFilter") return {{"centre", QPoint(100, 400)}};
    // Any other class runs with its defaults, because an empty map sets nothing.
    return {};
}

// Hashes only the pixels on the region's step grid. The region is clipped to the surface, aligned
// to the step, and sampled every step pixels along rows from its top-left corner to its
// bottom-right corner inclusive.
quint64 hashOf(const ImageSurface* s, const StepRect& region)
{
    quint64 h = 1469598103934665603ull;
    const int step = region.effectiveStep();
    const QRect al = StepRect::alignToStep(region.rect & s->rect(), step);
    for (int y = al.top(); y <= al.bottom(); y += step)
        for (int x = al.left(); x <= al.right(); x += step) {
            // Each sampled pixel is xored into the 64-bit state, which is then multiplied by a
            // fixed odd constant, so both the values and their order affect the hash.
            h ^= s->pixel(x, y);
            h *= 1099511628211ull;
        }
    return h;
}

} // namespace

class TestFilterRuns : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { registerFilters(); }

    void runsAgree_data()
    {
        QTest::addColumn<QString>("cls");
        QTest::addColumn<int>("tolerance");
        QTest::addColumn<int>("step");
        // Each case yields two rows, at steps 1 and 2, named like "MotionBlurFilter step 2".
        for (const Case& c : cases)
            for (int step : {1, 2})
                QTest::addRow("%s step %d", c.cls, step) << QString::fromLatin1(c.cls) << c.tiledTolerance << step;
    }

    // Tiled = one work item; the engine on all threads = the engine on one thread, in every mode.
    void runsAgree()
    {
        QFETCH(QString, cls);
        QFETCH(int, tolerance);
        QFETCH(int, step);
        Filter* f = createFilter(cls);
        QVERIFY(f);
        f->setParams(paramsFor(cls));
        const QRect canvas(0, 0, 700, 530);
        // Cases with a tolerance use a smooth image, where the sub-pixel differences that tiling
        // causes stay small; the rest use a seeded random image.
        auto src = tolerance > 0 ? smoothSurface(canvas) : randomSurface(canvas, 12, 1);
        const StepRect work(canvas, step);
        ImageSurface tiled(canvas), whole(canvas), single(canvas), threaded(canvas);
        runEngine(f, &tiled, src.get(), work, 0, 0);
        // The filter must report a single pass for this configuration before its output is
        // compared with the one-item run.
        QCOMPARE(f->passCount(0), 1);
        runOneItem(f, &whole, src.get(), work, 0, canvas);
        QString where;
        // where receives the text that is printed when the regions differ.
        QVERIFY2(sameRegion(&tiled, &whole, work, tolerance, &where), qPrintable(where));
        runEngine(f, &threaded, src.get(), work, 1, 0);
        runEngine(f, &single, src.get(), work, 1, 1);
        // The two engine configurations must match exactly, whatever the case's tolerance.
        QVERIFY2(sameRegion(&threaded, &single, work, 0, &where), qPrintable(where));
        // Destroying through the registry keeps the live list from growing across rows.
        destroyFilter(f);
    }

    // Every filter of the families on a fixed image at steps 1 and 2 against the stored hashes of
    // their settled outputs: any change of a kernel's arithmetic shows here.
    void outputsAreSettled_data()
    {
        QTest::addColumn<QString>("cls");
        QTest::addColumn<int>("step");
        QTest::addColumn<quint64>("expected");
        for (const Case& c : cases)
            for (int step : {1, 2}) {
                const QString key = QStringLiteral("%1/%2").arg(QString::fromLatin1(c.cls)).arg(step);
                // A class/step pair missing from the table looks up as 0, so that row fails and
                // prints the entry to add.
                QTest::addRow("%s step %d", c.cls, step) << QString::fromLatin1(c.cls) << step << settledHashes().value(key);
            }
    }
    void outputsAreSettled()
    {
        QFETCH(QString, cls);
        QFETCH(int, step);
        QFETCH(quint64, expected);
        Filter* f = createFilter(cls);
        f->setParams(paramsFor(cls));
        const QRect canvas(0, 0, 150, 110);
        // Seed 77 and the 150 x 110 canvas are fixed inputs: changing either changes every stored
        // hash.
        auto src = randomSurface(canvas, 77, 1);
        ImageSurface dst(canvas);
        const StepRect work(canvas, step);
        // The hashed output comes from the run with arguments 1 and 0, the same configuration as
        // the threaded run in runsAgree.
        runEngine(f, &dst, src.get(), work, 1, 0);
        const quint64 h = hashOf(&dst, work);
        destroyFilter(f);
        // On a mismatch the message is a table line with the new hash as 16 zero-padded hex
        // digits, ready to paste into settledHashes.
        QVERIFY2(h == expected, qPrintable(QStringLiteral("{\"%1/%2\", 0x%3ull},").arg(cls).arg(step).arg(h, 16, 16, QLatin1Char('0'))));
    }

private:
    static QHash<QString, quint64> settledHashes()
    {
        // Built once on first use; each key is the class name and the step joined by a slash, as
        // formed in outputsAreSettled_data.
        static const QHash<QString, quint64> table = {
            {"SaturationFilter/1", 0x0f447d7396aa9d17ull},
            {"SaturationFilter/2", 0x515d1892f3e8f8bcull},
            {"SaturationLightnessFilter/1", 0x36c0081df7ad73d1ull},
            {"SaturationLightnessFilter/2", 0x09bc1d86089cd9e6ull},
            {"RotateHueFilter/1", 0x399a0d4c91934509ull},
            {"RotateHueFilter/2", 0x1cb7fcc9acd6c484ull},
            {"ColouriseFilter/1", 0xec91a9f29ef88f61ull},
            {"ColouriseFilter/2", 0x84339439655103b5ull},
            {"TemperatureFilter/1", 0x7dd687ef9aa6a147ull},
            {"TemperatureFilter/2", 0x939642beb977adfaull},
            {"ColourBalanceFilter/1", 0x25ce3f871dbd3d80ull},
            {"ColourBalanceFilter/2", 0x47ff1f77faf1a912ull},
            {"CrossProcessFilter/1", 0xaf41c74245636165ull},
            {"CrossProcessFilter/2", 0xe9e01f944a25ee96ull},
            {"ChannelMixFilter/1", 0x1314dd67a66a033dull},
            {"ChannelMixFilter/2", 0x33bad607b4ae0044ull},
            {"TintFilter/1", 0x8b0442a2aad7ed66ull},
            {"TintFilter/2", 0x715c7e5c3fb895d4ull},
            {"SplitToneFilter/1", 0xb1a49db2bfec98bdull},
            {"SplitToneFilter/2", 0xe5fed4e3711cc0d8ull},
            {"PhotoFilter/1", 0xcfa2e028f79fe940ull},
            {"PhotoFilter/2", 0x2e5206eeb37a0132ull},
            {"VignetteFilter/1", 0xc1c24d9199010631ull},
            {"VignetteFilter/2", 0x49ccbe916a6dc8eeull},
            {"SketchFilter/1", 0x077cd0d58abeb0a7ull},
            {"SketchFilter/2", 0xc655c763c873aca2ull},
            {"DenoiseFilter/1", 0xa3f549667be16295ull},
            {"DenoiseFilter/2", 0xc655c763c873aca2ull},
            {"ReduceJpegArtifactsFilter/1", 0xa3f549667be16295ull},
            {"ReduceJpegArtifactsFilter/2", 0xc655c763c873aca2ull},
            {"ReplaceColourFilter/1", 0x817a512ff0491072ull},
            {"ReplaceColourFilter/2", 0xef1c936b679c4a93ull},
            {"SelectColourFilter/1", 0xfbba5a034302fc64ull},
            {"SelectColourFilter/2", 0x7a840ef694b057a2ull},
            {"SelectFromChannelFilter/1", 0x5378e1a4f80ac3a8ull},
            {"SelectFromChannelFilter/2", 0x9c0d594c2fb79381ull},
            {"MotionBlurFilter/1", 0x0f1c6098d3b307e9ull},
            {"MotionBlurFilter/2", 0xb3df998cc33d3ef9ull},
            {"RadialBlurFilter/1", 0x38ebb5887254db10ull},
            {"RadialBlurFilter/2", 0x1711644e3aa610e7ull},
            {"ZoomBlurFilter/1", 0x22a947da935faacdull},
            {"ZoomBlurFilter/2", 0xd3d63700c46df45full},
            {"HistogramFilter/1", 0xaa97f90677bfcf20ull},
            {"HistogramFilter/2", 0xbc1ff768e3c0b9ccull},
            {"GenerateChecker/1", 0x4126e8c716e5686full},
            {"GenerateChecker/2", 0x00491549238f523full},
        };
        return table;
    }
};

QTEST_MAIN(TestFilterRuns)
#include "tst_filterruns.moc"
