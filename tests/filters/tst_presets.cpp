/*
 * Checks how filters save, load and validate presets: XML documents whose FilterPreset root
 * carries Filter and Name attributes and whose Params element holds the parameter map in the
 * variant XML form. A small local parser reads these pieces back, so tests can inspect saved files
 * and in-memory data. The tests cover names taken from file names, the document's layout and keys,
 * round trips for curves, levels and threshold, and documents written for other filters or with
 * other roots. They also cover broken, truncated, oversized and deeply nested input that must
 * apply nothing, extreme values the kernels must survive, and failing file paths.
 */
#include "filters/BlurFilter.h"
#include "filters/adjustments/ColourPresetFilter.h"
#include "filters/adjustments/CurvesFilter.h"
#include "filters/adjustments/LevelsFilter.h"
#include "filters/adjustments/ThresholdFilter.h"
#include "imaging/Spline1D.h"
#include "imaging/VariantXml.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// The root's attributes and the keys of "Params" of a preset document.
struct PresetDocument
{
    // root is the first element's name, and filter and name are its attributes; each stays empty
    // when absent.
    QString root, filter, name;
    QVariantMap params;
};

PresetDocument parse(const QByteArray& data)
{
    PresetDocument doc;
    QXmlStreamReader r(data);
    // An empty or unreadable document leaves every field empty.
    if (!r.readNextStartElement()) return doc;
    doc.root = r.name().toString();
    doc.filter = r.attributes().value(QStringLiteral("Filter")).toString();
    doc.name = r.attributes().value(QStringLiteral("Name")).toString();
    // The root's first child is read as the variant map, whatever its name.
    if (r.readNextStartElement()) doc.params = readVariantXml(r).toMap();
    return doc;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty, which parse turns into an empty document.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray preset(const QByteArray& params)
{
    // Wraps element XML in the root and a Params map with fixed Filter and Name attributes, which
    // loading ignores, as foreignPresetSetsKnownKeysOnly shows.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FilterPreset Filter=\"x\" Name=\"y\">"
           "<Params Type=\"Map\">" +
           params + "</Params></FilterPreset>";
}

// Runs the filter once over a small image; the kernels must survive whatever the parameters hold.
void runOver(Filter& f)
{
    ImageSurface src(QRect(0, 0, 40, 30)), dst(QRect(0, 0, 40, 30));
    for (qsizetype i = 0; i < src.pixelCount(); ++i)
        src.bits()[i] = quint32(i * 2654435761u) | 0x80000000u;
    f.run(nullptr, &dst, nullptr, &src, StepRect(src.rect()), 1, nullptr);
}

} // namespace

class TestPresets : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void nameFromFile_data();
    void nameFromFile();
    void documentLayout();
    void defaultBlurKeys();
    void roundTrip_data();
    void roundTrip();
    void foreignRootChangesNothing();
    void foreignPresetSetsKnownKeysOnly();
    void brokenDocumentsApplyNothing_data();
    void brokenDocumentsApplyNothing();
    void truncatedDocumentsApplyNothing();
    void hostileValues_data();
    void hostileValues();
    void missingFile();
    void saveFailureReported();
};

void TestPresets::nameFromFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("name");
    // The preset name is the file name up to its first dot, with blanks kept, so "a.b.c" gives
    // "a".
    QTest::newRow("blank inside") << "My Look.mcp"
                                  << "My Look";
    QTest::newRow("first dot") << "a.b.c"
                               << "a";
    QTest::newRow("no suffix") << "plain"
                               << "plain";
}

void TestPresets::nameFromFile()
{
    QFETCH(QString, file);
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ThresholdFilter f;
    QVERIFY(f.savePreset(dir.filePath(file)));
    const PresetDocument doc = parse(readFile(dir.filePath(file)));
    QCOMPARE(doc.root, QStringLiteral("FilterPreset"));
    QCOMPARE(doc.name, name);
    // The Filter attribute holds the filter's display name, not its class name.
    QCOMPARE(doc.filter, QStringLiteral("Threshold"));
}

void TestPresets::documentLayout()
{
    CurvesFilter f;
    const QByteArray data = f.presetData(QStringLiteral("N"));
    QVERIFY(data.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    // The saved text puts one element per line, indented four spaces per level, and map keys come
    // out sorted, so BCurve is the first element.
    QVERIFY2(data.contains("\n    <Params Type=\"Map\">\n        <Element Name=\"BCurve\" Type=\"List\">"), data.constData());
    const PresetDocument doc = parse(data);
    // Curves keep their own keys next to a nested Base map holding the shared parameters.
    QCOMPARE(doc.params.keys(), (QStringList{"BCurve", "Base", "GCurve", "RCurve", "RGBCurve"}));
    QCOMPARE(doc.params.value("Base").toMap().keys(), (QStringList{"saturation", "showPreview", "showSelectionMask"}));
}

void TestPresets::defaultBlurKeys()
{
    BlurFilter blur;
    const PresetDocument doc = parse(blur.presetData(QStringLiteral("b")));
    QCOMPARE(doc.params.keys(), (QStringList{"blurX", "blurY", "showPreview", "showSelectionMask"}));
    // A default blur saves blurX as the real 4.0.
    QCOMPARE(doc.params.value("blurX"), QVariant(4.0));
}

void TestPresets::roundTrip_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("curves") << "curves";
    QTest::newRow("levels") << "levels";
    QTest::newRow("threshold") << "threshold";
}

void TestPresets::roundTrip()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.mcp"));
    if (kind == "curves") {
        CurvesFilter a, b;
        a.setSaturation(0.25f);
        a.getCurve(CurvesFilter::Green)->insertPoint(1, 0.5f, 0.75f);
        // Both an inserted point and a moved endpoint must survive, so the round trip covers
        // edited curves and not only defaults.
        a.getCurve(CurvesFilter::Rgb)->movePoint(0, 0.0f, 0.125f);
        QVERIFY(a.savePreset(path));
        QVERIFY(b.loadPreset(path));
        QCOMPARE(b.getParams(), a.getParams());
    } else if (kind == "levels") {
        LevelsFilter a, b;
        a.levels(2)->setBlackIn(20);
        a.levels(0)->setMidpoint(-0.25f);
        a.levels(3)->setWhiteOut(200);
        QVERIFY(a.savePreset(path));
        QSignalSpy changed(&b, &Filter::parameterChanged);
        QSignalSpy levels(&b, &LevelsFilter::levelsChanged);
        QSignalSpy ui(&b, &LevelsFilter::updateUIChanged);
        QVERIFY(b.loadPreset(path));
        QCOMPARE(b.getParams(), a.getParams());
        // One notification for the whole map, so previews and controls follow.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(levels.count(), 1);
        QCOMPARE(ui.count(), 1);
    } else {
        ThresholdFilter a, b;
        a.setThreshold(77);
        a.setSoftness(0.3f);
        a.setPreBlur(12.5f);
        QVERIFY(a.savePreset(path));
        QVERIFY(b.loadPreset(path));
        QCOMPARE(b.getParams(), a.getParams());
    }
}

void TestPresets::foreignRootChangesNothing()
{
    ThresholdFilter f;
    QSignalSpy changed(&f, &Filter::parameterChanged);
    QVERIFY(!f.loadPresetData("<Presets><Params Type=\"Map\"><Element Name=\"threshold\" Type=\"Int\" "
                              "Value=\"3\"/></Params></Presets>"));
    // 128 is the default threshold; a document whose root is not FilterPreset is rejected before
    // any key is applied.
    QCOMPARE(f.threshold(), 128);
    QCOMPARE(changed.count(), 0);
}

void TestPresets::foreignPresetSetsKnownKeysOnly()
{
    // A light-effect preset: only showPreview and showSelectionMask mean anything to curves, and the
    // "Filter" attribute plays no part.
    CurvesFilter f;
    const QVariant before = f.getParams();
    QVERIFY(f.loadPresetData("<FilterPreset Filter=\"Lens Flare\" Name=\"Sunny\"><Params Type=\"Map\">"
                             "<Element Name=\"brightness\" Type=\"Real\" Value=\"0.5\"/>"
                             "<Element Name=\"showPreview\" Type=\"Bool\" Value=\"False\"/>"
                             "<Element Name=\"showSelectionMask\" Type=\"Bool\" Value=\"True\"/>"
                             "</Params></FilterPreset>"));
    QCOMPARE(f.showPreview(), true); // no "Base" entry: the base parameters stay
    ThresholdFilter t;
    QVERIFY(t.loadPresetData("<FilterPreset Filter=\"Lens Flare\" Name=\"Sunny\"><Params Type=\"Map\">"
                             "<Element Name=\"brightness\" Type=\"Real\" Value=\"0.5\"/>"
                             "<Element Name=\"showSelectionMask\" Type=\"Bool\" Value=\"True\"/>"
                             "</Params></FilterPreset>"));
    QCOMPARE(t.showSelectionMask(), true);
    QCOMPARE(t.threshold(), 128);
    // Curves missing from the map are the identity.
    QCOMPARE(f.getParams(), before);
}

void TestPresets::brokenDocumentsApplyNothing_data()
{
    QTest::addColumn<QByteArray>("data");
    const QByteArray good = "<Element Name=\"threshold\" Type=\"Int\" Value=\"3\"/>";
    QTest::newRow("empty") << QByteArray();
    // The explicit length of 9 keeps the leading zero byte in the array.
    QTest::newRow("not xml") << QByteArray("\x00\x01garbage", 9);
    // The params are valid and the error follows them, yet the whole document must still be
    // rejected.
    QTest::newRow("error after params") << QByteArray(preset(good) + "<junk");
    QTest::newRow("mismatched tag") << QByteArray("<FilterPreset><Params Type=\"Map\">" + good + "</Param></FilterPreset>");
    QTest::newRow("two roots") << QByteArray(preset(good) + "<FilterPreset/>");
    // A list nested about 400 levels deep inside an otherwise valid map must be rejected.
    QByteArray deep = "<FilterPreset><Params Type=\"Map\">" + good + "<Element Name=\"x\" Type=\"List\">";
    for (int i = 0; i < 400; ++i)
        deep += "<Element Type=\"List\">";
    for (int i = 0; i < 400; ++i)
        deep += "</Element>";
    deep += "</Element></Params></FilterPreset>";
    QTest::newRow("deep nesting") << deep;
    QTest::newRow("no params") << QByteArray("<FilterPreset/>");
    // The padding alone is maxPresetSize bytes, so the document exceeds the limit by the length of
    // the wrapped element.
    QTest::newRow("oversized") << QByteArray(preset(good) + QByteArray(Filter::maxPresetSize, ' '));
}

void TestPresets::brokenDocumentsApplyNothing()
{
    QFETCH(QByteArray, data);
    ThresholdFilter f;
    QSignalSpy changed(&f, &Filter::parameterChanged);
    QVERIFY(!f.loadPresetData(data));
    QCOMPARE(f.threshold(), 128);
    // Each bad document returns false, leaves threshold at its default and emits no change.
    QCOMPARE(changed.count(), 0);
}

void TestPresets::truncatedDocumentsApplyNothing()
{
    CurvesFilter source;
    source.setSaturation(0.5f);
    source.getCurve(CurvesFilter::Blue)->insertPoint(1, 0.5f, 0.2f);
    const QByteArray full = source.presetData(QStringLiteral("t"));
    const QByteArray closing = "</FilterPreset>";
    // end lies just past the closing root tag.
    const qsizetype end = full.lastIndexOf(closing) + closing.size();
    // Prefixes of every seventh length, from empty up to just short of end, must all be rejected
    // and leave the filter's parameters untouched.
    for (qsizetype n = 0; n < end; n += 7) {
        CurvesFilter f;
        const QVariant before = f.getParams();
        QVERIFY2(!f.loadPresetData(full.left(n)), qPrintable(QString::number(n)));
        QCOMPARE(f.getParams(), before);
    }
    CurvesFilter f;
    // The prefix ending at the closing tag loads and reproduces the source's parameters.
    QVERIFY(f.loadPresetData(full.left(end)));
    QCOMPARE(f.getParams(), source.getParams());
}

void TestPresets::hostileValues_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("params");
    // Extreme integers and reals, NaN and infinity, levels far outside 0..255, and curve entries
    // of the wrong type or count must all load and then run.
    QTest::newRow("threshold huge") << "threshold"
                                    << QByteArray("<Element Name=\"threshold\" Type=\"Int\" Value=\"2147483647\"/>"
                                                  "<Element Name=\"softness\" Type=\"Real\" Value=\"1e300\"/>"
                                                  "<Element Name=\"preBlur\" Type=\"Real\" Value=\"1e30\"/>");
    QTest::newRow("threshold nan") << "threshold"
                                   << QByteArray("<Element Name=\"threshold\" Type=\"Int\" Value=\"-2147483648\"/>"
                                                 "<Element Name=\"softness\" Type=\"Real\" Value=\"nan\"/>"
                                                 "<Element Name=\"preBlur\" Type=\"Real\" Value=\"inf\"/>");
    QTest::newRow("levels extremes")
        << "levels"
        << QByteArray("<Element Name=\"RGBLevels\" Type=\"Map\">"
                      "<Element Name=\"blackIn\" Type=\"Int\" Value=\"-2147483648\"/>"
                      "<Element Name=\"whiteIn\" Type=\"Int\" Value=\"2147483647\"/>"
                      "<Element Name=\"blackOut\" Type=\"Int\" Value=\"-99999\"/>"
                      "<Element Name=\"whiteOut\" Type=\"Int\" Value=\"99999\"/>"
                      "<Element Name=\"midpoint\" Type=\"Real\" Value=\"nan\"/></Element>"
                      "<Element Name=\"RLevels\" Type=\"Map\">"
                      "<Element Name=\"midpoint\" Type=\"Real\" Value=\"-1e300\"/>"
                      "<Element Name=\"whiteIn\" Type=\"Int\" Value=\"200\"/></Element>"
                      "<Element Name=\"GLevels\" Type=\"Map\">"
                      "<Element Name=\"midpoint\" Type=\"Real\" Value=\"1\"/>"
                      "<Element Name=\"whiteIn\" Type=\"Int\" Value=\"200\"/></Element>"
                      "<Element Name=\"Base\" Type=\"Map\">"
                      "<Element Name=\"mouseMode\" Type=\"Int\" Value=\"77\"/></Element>");
    QTest::newRow("curves hostile")
        << "curves"
        << QByteArray("<Element Name=\"Base\" Type=\"Map\"><Element Name=\"saturation\" Type=\"Real\" Value=\"1e38\"/></Element>"
                      "<Element Name=\"RCurve\" Type=\"List\"><Element Type=\"PointF\" Value=\"nan nan\"/>"
                      "<Element Type=\"PointF\" Value=\"inf -inf\"/><Element Type=\"PointF\" Value=\"0.5 1e300\"/>"
                      "<Element Type=\"PointF\" Value=\"0.2 0.3\"/></Element>"
                      "<Element Name=\"GCurve\" Type=\"Int\" Value=\"4\"/>"
                      "<Element Name=\"BCurve\" Type=\"List\"><Element Type=\"Point\" Value=\"1 2\"/></Element>");
    QTest::newRow("curves negative saturation")
        << "curves"
        << QByteArray("<Element Name=\"Base\" Type=\"Map\"><Element Name=\"saturation\" Type=\"Real\" Value=\"-1e300\"/></Element>");
}

void TestPresets::hostileValues()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, params);
    std::unique_ptr<Filter> f;
    if (kind == "threshold")
        f = std::make_unique<ThresholdFilter>();
    else if (kind == "levels")
        f = std::make_unique<LevelsFilter>();
    else
        f = std::make_unique<CurvesFilter>();
    // Loading must succeed: out-of-range values are not grounds for rejection.
    QVERIFY(f->loadPresetData(preset(params)));
    // The kernels run over a small image with whatever was loaded; the row passes if this
    // completes.
    runOver(*f);
    if (kind == "threshold") {
        auto* t = static_cast<ThresholdFilter*>(f.get());
        // Stored as given.
        QVERIFY(t->threshold() == std::numeric_limits<int>::max() || t->threshold() == std::numeric_limits<int>::min());
    }
}

void TestPresets::missingFile()
{
    ThresholdFilter f;
    // An empty path and a path in a missing directory both fail to load, and an empty path also
    // fails to save.
    QVERIFY(!f.loadPreset(QString()));
    QVERIFY(!f.loadPreset(QStringLiteral("/nonexistent/dir/x.mcp")));
    QVERIFY(!f.savePreset(QString()));
    f.loadPreset(); // no chooser installed: nothing
    f.savePreset();
}

void TestPresets::saveFailureReported()
{
    QTemporaryDir dir;
    ThresholdFilter f;
    // Saving fails when the parent directory does not exist.
    QVERIFY(!f.savePreset(dir.filePath(QStringLiteral("missing/dir/p.mcp"))));
    // A directory in the way is a failure too, and harms nothing.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("taken")));
    QVERIFY(!f.savePreset(dir.filePath(QStringLiteral("taken"))));
    // The failed save leaves the directory in place.
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("taken"))).isDir());
}

QTEST_GUILESS_MAIN(TestPresets)
#include "tst_presets.moc"
