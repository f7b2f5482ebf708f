/*
 * Tests the brush preset manager. Covered: its six built-in procedural dabs, the chunk stream's
 * exact bytes for one variant entry, and page reading from good, foreign, truncated and oversize
 * data. Also covered: dab sharing by id across pages, handling of bad preset values, the three
 * bundled pages, what applying a preset keeps, and the round-dab picture against a
 * double-precision formula. A shared TextureCache is created before all tests and destroyed after
 * them. Each test builds its own BrushPresetManager; as initialDabs checks, constructing one makes
 * it the instance. Helpers build PNG bytes, variant maps, reference greys and a contrast measure.
 */
#include "imaging/TextureCache.h"
#include "imaging/ChunkStream.h"
#include "imaging/ImageProvider.h"
#include "imaging/ObjectModel.h"
#include "items/Resources.h"
#include "tools/BrushDabSurface.h"
#include "tools/BrushPresetManager.h"
#include "tools/BrushSettings.h"

#include <QBuffer>
#include <QDataStream>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

namespace {

// Makes a transparent w×h image with every third diagonal opaque black and returns it encoded as
// PNG in memory. The reader rows rely mainly on its size, for example the 20×10 icon checked
// later.
QByteArray pngOf(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x + y) % 3 == 0) image.setPixel(x, y, qRgba(0, 0, 0, 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Builds a QVariantMap from literal pairs. insert replaces, so a repeated key keeps its last
// value.
QVariantMap params(std::initializer_list<std::pair<const char*, QVariant>> list)
{
    QVariantMap m;
    for (const auto& [k, v] : list)
        m.insert(QString::fromLatin1(k), v);
    return m;
}

// The round-dab picture rule in double precision.
int referenceGrey(double a, int w, int h, int j, int i)
{
    // b converts pixel offsets to units of the dab's radius. For a = 1 and a 48-pixel side, b =
    // 1/(0.4·48) ≈ 0.052.
    const double b = 1.0 / (((1.0 - a) * (1.0 - a) + 1.0) * 0.4 * std::min(w, h));
    // Caps the hardness so the soft edge spans at least about two pixels. For 48 pixels, a ≤ 1 −
    // 0.104 = 0.896.
    a = std::min(a, 1.0 - std::min(2.0 * b, 0.5));
    // d is 0 for any a ≥ 0.125. For a = 0 it is 1/0.75 − 2 ≈ −0.667, which changes the curve's
    // bias.
    const double d = 1.0 / std::max(0.75 - 2.0 * a, 0.5) - 2.0;
    const double e = 1.0 / (1.0 - a);
    // Integer halves place the centre on pixel w/2 (15 for a width of 31), the same pixel the test
    // expects to be black.
    const double dx = (j - w / 2) * b, dy = (i - h / 2) * b;
    // Clamping at 1 makes every point outside the unit disc read as the rim.
    const double q = std::min(dx * dx + dy * dy, 1.0);
    // l maps q = 0 to 0 and q = 1 to 1, bending the radial curve in between.
    const double l = q / (1.0 - (2.0 / 3.0) * (1.0 - q));
    if (l < a) return 0;
    if (l > 1.0) return 255;
    // t runs from 0 at the hard core to 1 at the rim. o is the smoothstep of t, and the division
    // by (1 − o)·d + 1 skews it when d ≠ 0.
    const double t = (l - a) * e;
    const double o = t * t * (3.0 - 2.0 * t);
    const int r = std::clamp(int((1.0 - o / ((1.0 - o) * d + 1.0)) * 255.0), 0, 255);
    // The inversion makes the core black (0) and the outside white (255).
    return 255 - r;
}

// Returns the standard deviation of grey scaled by alpha over all pixels. The max with 0 absorbs a
// small negative variance caused by rounding.
double spread(const QImage& image)
{
    double sum = 0.0, sum2 = 0.0;
    const int n = image.width() * image.height();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const double v = qGray(image.pixel(x, y)) * qAlpha(image.pixel(x, y)) / 255.0;
            sum += v;
            sum2 += v * v;
        }
    return std::sqrt(std::max(0.0, sum2 / n - (sum / n) * (sum / n)));
}

} // namespace

class TestBrushPresets : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once before any test, ahead of the :/Presets and :/Textures paths loaded below.
    void initTestCase()
    {
        initMorvantaResources();
        // Brushes take their papers from the shared texture cache, as in the editor.
        TextureCache::create();
    }
    // Pairs with the create in initTestCase.
    void cleanupTestCase() { TextureCache::destroy(); }
    void initialDabs();
    void mapEntryBytes();
    void reader_data();
    void reader();
    void firstDabObjectWins();
    void hostileValues();
    void builtInPages();
    void applyKeepsColourOpacityAndMode();
    void roundDabIcon_data();
    void roundDabIcon();
    void generatedImagesAreNotFlat();
};

void TestBrushPresets::initialDabs()
{
    BrushPresetManager manager;
    QCOMPARE(BrushPresetManager::instance(), &manager);
    // The built-in dabs come in descending hardness and share size 20.
    QCOMPARE(manager.dabCount(), 6);
    const float hardness[] = {1.0f, 0.6f, 0.3f, 0.15f, 0.07f, 0.0f};
    for (int i = 0; i < 6; ++i) {
        auto* d = static_cast<BrushDabSurface*>(manager.dabsModel()->get(i));
        QCOMPARE(d->hardness(), hardness[i]);
        QCOMPARE(d->size(), 20.0f);
        QVERIFY(d->isProcedural());
        // Only the first, hardest dab has a null id.
        QCOMPARE(d->id().isNull(), i == 0);
        QCOMPARE(d->icon()->image().size(), QSize(48, 48));
    }
    // Ids resolve through the manager's table.
    auto* soft = static_cast<BrushDabSurface*>(manager.dabsModel()->get(5));
    QCOMPARE(BrushDabSurface::find(soft->id()), soft);
    // With no page loaded, page(0) yields nullptr.
    QVERIFY(manager.page(0) == nullptr);
}

void TestBrushPresets::mapEntryBytes()
{
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QDataStream stream(&buffer);
        ChunkStream out(&stream);
        out.writeVariant("MEl", QVariant::fromValue(16.0f), QStringLiteral("size"));
    }
    const QByteArray expected = QByteArray::fromHex("004d456c"       // MEl
                                                    "54797065" "00000004" "00000087" // Type 135
                                                    "4e616d65" "00000004" "73697a65" // Name "size"
                                                    "5656616c" "00000004" "41800000" // VVal 16.0f
                                                    "804d456c");
    // Compared as hex so that a failure prints readable bytes.
    QCOMPARE(bytes.toHex(), expected.toHex());
}

void TestBrushPresets::reader_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("pageAdded");
    QTest::addColumn<int>("dabsAdded");
    QTest::addColumn<int>("presets");

    const QUuid a = QUuid::fromString(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
    const QUuid b = QUuid::fromString(QStringLiteral("{11111111-2222-3333-4444-666666666666}"));
    const QList<BrushPresetManager::PresetRecord> two = {
        {QString(), QUuid(), params({{"size", QVariant::fromValue(12.0f)}})},
        {QStringLiteral("Chalk"), a, params({{"size", QVariant::fromValue(30.0f)}})}};
    const QByteArray good =
        BrushPresetManager::writePage(QStringLiteral("P"), {{a, pngOf(20, 10), 0, 1}, {b, {}, 12.0f, 0.3f}}, two);

    QTest::newRow("page") << good << true << 2 << 2;
    QByteArray foreign = good;
    foreign[3] = 'Q'; // "PrQ"
    QTest::newRow("foreign root") << foreign << false << 0 << 0;
    QTest::newRow("empty") << QByteArray() << false << 0 << 0;
    // Cut inside the first preset: both dabs were read before the damage and stay.
    const int cut = int(good.indexOf(QByteArray::fromHex("00507265"))) + 12;
    QTest::newRow("stream error keeps earlier dabs") << good.left(cut) << false << 2 << 0;
    // Cut inside the first dab's image: that dab is not added.
    QTest::newRow("dab cut short") << good.left(int(good.indexOf("Data")) + 30) << false << 0 << 0;
    // Dropping the final four bytes keeps both dabs but adds no page.
    QTest::newRow("missing end") << good.left(good.size() - 4) << false << 2 << 0;
    // A dab element without an image is a round dab of its stored size and hardness.
    QTest::newRow("round dab") << BrushPresetManager::writePage(QStringLiteral("R"), {{b, {}, 12.0f, 0.3f}}, {})
                               << true << 1 << 0;
    // An image over the side limit is refused before decoding: a round dab with the defaults.
    QTest::newRow("image too large")
        << BrushPresetManager::writePage(QStringLiteral("L"), {{b, pngOf(4097, 1), 0, 1}}, {}) << true << 1 << 0;
}

void TestBrushPresets::reader()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, pageAdded);
    QFETCH(int, dabsAdded);
    QFETCH(int, presets);
    BrushPresetManager manager;
    QSignalSpy pagesChanged(&manager, &BrushPresetManager::pagesChanged);
    // loadPresetData returns whether a page was added, and pagesChanged fires once only in that
    // case.
    QCOMPARE(manager.loadPresetData(data), pageAdded);
    QCOMPARE(manager.pageCount(), pageAdded ? 1 : 0);
    QCOMPARE(pagesChanged.count(), pageAdded ? 1 : 0);
    // The six built-in dabs are always present, so the added dabs are counted on top of them.
    QCOMPARE(manager.dabCount(), 6 + dabsAdded);
    if (pageAdded) QCOMPARE(manager.page(0)->count(), presets);
    const QUuid b = QUuid::fromString(QStringLiteral("{11111111-2222-3333-4444-666666666666}"));
    // manager.dab(b) is consulted in every row, but these checks run only for the "round dab" row.
    if (BrushDabSurface* round = manager.dab(b); round && QTest::currentDataTag() == QByteArray("round dab")) {
        QVERIFY(round->isProcedural());
        QCOMPARE(round->size(), 12.0f);
        QCOMPARE(round->hardness(), 0.3f);
    }
    if (QTest::currentDataTag() == QByteArray("image too large")) {
        QVERIFY(manager.dab(b)->isProcedural());
        // The refused image leaves a procedural dab of size 32.
        QCOMPARE(manager.dab(b)->size(), 32.0f);
    }
    if (QTest::currentDataTag() == QByteArray("page")) {
        BrushPresetPage* page = manager.page(0);
        QCOMPARE(page->name(), QStringLiteral("P"));
        QCOMPARE(page->preset(1)->name(), QStringLiteral("Chalk"));
        QVERIFY(page->preset(0)->name().isNull());
        QCOMPARE(page->preset(1)->size(), 30.0f);
        auto* image = qobject_cast<BrushDabSurface*>(page->preset(1)->dabSurface());
        QVERIFY(image && !image->isProcedural());
        QCOMPARE(image->size(), 20.0f);
        QCOMPARE(image->icon()->image().size(), QSize(20, 10));
        // The preset's settings point at the very dab object the page created, not at a copy.
        QCOMPARE(page->preset(1)->settings()->brushDab(), image);
        QCOMPARE(page->preset(1)->settings()->size(), 30.0f);
    }
    // A missing file is rejected with false.
    QVERIFY(!manager.loadPresetFile(QStringLiteral("/nonexistent/page.mvb")));
}

void TestBrushPresets::firstDabObjectWins()
{
    BrushPresetManager manager;
    const QUuid a = QUuid::fromString(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
    const QList<BrushPresetManager::PresetRecord> one = {{QString(), a, {}}};
    QVERIFY(manager.loadPresetData(BrushPresetManager::writePage(QStringLiteral("1"), {{a, pngOf(8, 8), 0, 1}}, one)));
    BrushDabSurface* first = manager.dab(a);
    // Both pages give id a different images. The first object stays, the count rises only to 7 (6
    // + 1), and both presets point at it.
    QVERIFY(manager.loadPresetData(BrushPresetManager::writePage(QStringLiteral("2"), {{a, pngOf(30, 30), 0, 1}}, one)));
    QCOMPARE(manager.dab(a), first);
    QCOMPARE(manager.dabCount(), 7);
    QCOMPARE(manager.page(0)->preset(0)->dabSurface(), manager.page(1)->preset(0)->dabSurface());
}

void TestBrushPresets::hostileValues()
{
    // Values of the wrong kind, non-finite floats, out-of-range enums and foreign names.
    BrushPresetManager manager;
    const QVariantMap bad = params({{"size", QVariant::fromValue(std::nanf(""))},
                                    {"flow", QVariant::fromValue(INFINITY)},
                                    {"hardness", QVariant::fromValue(7.0f)},
                                    {"spacing", QStringLiteral("wide")},
                                    {"surfaceType", QVariant::fromValue(99)},
                                    {"sizeControl", QVariant::fromValue(-4)},
                                    {"blendMode", QVariant::fromValue(1)},
                                    {"objectName", QStringLiteral("x")},
                                    {"noSuchThing", QVariant::fromValue(1.0f)}});
    QVERIFY(manager.loadPresetData(
        BrushPresetManager::writePage(QStringLiteral("H"), {}, {{QString(), QUuid(), bad}})));
    BrushPreset* preset = manager.page(0)->preset(0);
    // Gives the target known values, so an entry that is skipped shows as the value left
    // unchanged.
    BrushSettings target;
    target.setSize(33.0f);
    target.setSpacing(0.4f);
    target.setSizeControl(BrushSettings::Pressure);
    preset->applyTo(&target);
    // The NaN size and the text spacing leave 33 and 0.4 in place. sizeControl was Pressure and
    // comes out Constant.
    QCOMPARE(target.size(), 33.0f);
    QCOMPARE(target.flow(), 1.0f);
    QCOMPARE(target.hardness(), 1.0f);
    QCOMPARE(target.spacing(), 0.4f);
    QCOMPARE(target.surfaceType(), int(BrushSettings::NoTexture));
    QCOMPARE(target.sizeControl(), int(BrushSettings::Constant));
    // The preset's blendMode of 1 is not taken; the target stays at 0.
    QCOMPARE(target.blendMode(), 0);
    QVERIFY(target.objectName().isEmpty());
    // The NaN size is not kept on the preset either.
    QCOMPARE(preset->size(), 0.0f);
}

void TestBrushPresets::builtInPages()
{
    BrushPresetManager manager;
    for (const char* page : {":/Presets/Basic.mvb", ":/Presets/Paint.mvb", ":/Presets/DryMedia.mvb"})
        QVERIFY(manager.loadPresetFile(QString::fromLatin1(page)));
    QCOMPARE(manager.pageCount(), 3);
    // 22 = the 6 built-ins plus 16 image dabs from the three pages.
    QCOMPARE(manager.dabCount(), 22);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(manager.page(i)->count(), 15);
    // Spot checks against the tables.
    BrushPreset* basic5 = manager.page(0)->preset(4);
    QCOMPARE(basic5->size(), 150.0f);
    QCOMPARE(basic5->settings()->spacing(), 0.1f);
    QCOMPARE(basic5->settings()->flowControl(), int(BrushSettings::Constant));
    BrushPreset* paint8 = manager.page(1)->preset(7);
    QCOMPARE(paint8->settings()->surfaceType(), int(BrushSettings::Canvas));
    QVERIFY(paint8->settings()->orientAlongPath());
    QVERIFY(paint8->settings()->surfaceTexture());
    QVERIFY(!static_cast<BrushDabSurface*>(paint8->dabSurface())->isProcedural());
    // Dry media's presets on Paint's dabs share Paint's dab objects.
    QCOMPARE(manager.page(2)->preset(3)->dabSurface(), manager.page(1)->preset(1)->dabSurface());
    QCOMPARE(manager.page(2)->preset(14)->settings()->surfaceType(), int(BrushSettings::RoughPaper));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 15; ++j) {
            QVERIFY(manager.page(i)->preset(j)->name().isEmpty());
            QVERIFY(manager.page(i)->preset(j)->dabSurface());
        }
}

void TestBrushPresets::applyKeepsColourOpacityAndMode()
{
    BrushPresetManager manager;
    QVERIFY(manager.loadPresetFile(QStringLiteral(":/Presets/Basic.mvb")));
    QVERIFY(manager.loadPresetFile(QStringLiteral(":/Presets/Paint.mvb")));
    BrushSettings brush;
    brush.setBaseCol(QColor(255, 0, 0));
    brush.setOpacity(0.5f);
    brush.setBlendMode(1);
    // An image-dab preset is applied first, so the later switch back to a procedural round dab is
    // visible.
    manager.page(1)->preset(0)->applyTo(&brush); // an image dab first
    QVERIFY(!brush.brushDab()->isProcedural());
    BrushPreset* preset = manager.page(0)->preset(6); // size 20, spacing 0.2, hardness 0
    preset->applyTo(&brush);
    // Colour, opacity and blend mode set by the user survive applying a preset.
    QCOMPARE(brush.baseCol(), QColor(255, 0, 0));
    QCOMPARE(brush.opacity(), 0.5f);
    QCOMPARE(brush.blendMode(), 1);
    QCOMPARE(brush.size(), 20.0f);
    QCOMPARE(brush.spacing(), 0.2f);
    QVERIFY(brush.brushDab()->isProcedural());
    // The preset's hardness wins over the round dab's 1.0.
    QCOMPARE(brush.hardness(), 0.0f);
    QCOMPARE(brush.sizeControl(), int(BrushSettings::Pressure));
    QCOMPARE(brush.flowControl(), int(BrushSettings::Pressure));
}

void TestBrushPresets::roundDabIcon_data()
{
    QTest::addColumn<float>("hardness");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::newRow("hard 48") << 1.0f << 48 << 48;
    QTest::newRow("0.6 48") << 0.6f << 48 << 48;
    QTest::newRow("soft 48") << 0.0f << 48 << 48;
    QTest::newRow("0.3 odd") << 0.3f << 31 << 17;
}

void TestBrushPresets::roundDabIcon()
{
    QFETCH(float, hardness);
    QFETCH(int, w);
    QFETCH(int, h);
    // The picture is w×h, opaque, with the dab shade carried in grey.
    const QImage picture = BrushDabSurface::roundDabPicture(hardness, w, h);
    QCOMPARE(picture.size(), QSize(w, h));
    int mismatches = 0;
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            const QRgb p = picture.pixel(j, i);
            QCOMPARE(qAlpha(p), 255);
            // Single against double precision: at most one grey level apart.
            const int diff = std::abs(qRed(p) - referenceGrey(hardness, w, h, j, i));
            QVERIFY2(diff <= 1, qPrintable(QStringLiteral("%1,%2").arg(j).arg(i)));
            mismatches += diff;
        }
    // The summed differences must stay below 5% of the pixel count, so ±1 deviations cannot be
    // widespread.
    QVERIFY(mismatches < w * h / 20);
    // With integer halves the centre is black and the corner is at or near white.
    QCOMPARE(qRed(picture.pixel(w / 2, h / 2)), 0);
    QVERIFY(qRed(picture.pixel(0, 0)) >= 254);
}

void TestBrushPresets::generatedImagesAreNotFlat()
{
    BrushPresetManager manager;
    QVERIFY(manager.loadPresetFile(QStringLiteral(":/Presets/Paint.mvb")));
    QVERIFY(manager.loadPresetFile(QStringLiteral(":/Presets/DryMedia.mvb")));
    const QSize sizes[] = {{108, 104}, {229, 224}, {256, 256}, {512, 512}, {512, 512}, {718, 700}, {234, 238},
                           {256, 256}, {512, 512}, {42, 40},   {256, 256}, {240, 235}, {512, 512}, {256, 256},
                           {163, 137}, {228, 241}};
    for (int i = 0; i < 16; ++i) {
        // Image dabs follow the six built-ins in the model in load order: Paint's first, then Dry
        // media's.
        auto* dab = static_cast<BrushDabSurface*>(manager.dabsModel()->get(6 + i));
        QVERIFY(dab->image());
        QCOMPARE(dab->image()->size(), sizes[i]);
        const QImage image = dab->image()->toImage();
        // A spread above 20 grey levels rules out a blank or flat image.
        QVERIFY2(spread(image) > 20.0, qPrintable(QString::number(i)));
    }
    for (const char* path : {":/Textures/Images/Patterns/Paper.png", ":/Textures/Images/Patterns/RoughPaper.png",
                             ":/Textures/Images/Patterns/Canvas.png"}) {
        const QImage texture{QString::fromLatin1(path)};
        QVERIFY(!texture.isNull());
        QVERIFY2(spread(texture) > 10.0, path);
        // Tileable: the two edges continue each other about as closely as neighbouring columns do.
        double seam = 0.0, inner = 0.0;
        for (int y = 0; y < texture.height(); ++y) {
            seam += std::abs(qGray(texture.pixel(0, y)) - qGray(texture.pixel(texture.width() - 1, y)));
            inner += std::abs(qGray(texture.pixel(1, y)) - qGray(texture.pixel(0, y)));
        }
        // The seam may be at most twice the inner column difference, plus one grey level per row
        // of slack.
        QVERIFY2(seam < 2.0 * inner + texture.height(), path);
    }
}

QTEST_MAIN(TestBrushPresets)
#include "tst_brushpresets.moc"
