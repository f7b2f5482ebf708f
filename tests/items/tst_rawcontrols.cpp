/*
 * Drives a CameraRawLayer through a Session: a project holding that one layer, with a
 * TestMainWindow whose command calls build the undo steps. Each case changes the layer as the
 * panel would: by a drag of four values into one pending command, by autoExpose, by mouse calls on
 * a ToneEQItem, or by the rasterise command. It then checks the setting, the undo stack's count
 * and step name, and the developed pixels, and confirms that one undo restores them. Pixels are
 * read per sample through develop, which prepares the render tables under the project mutex, or
 * for the whole layer through developedPixels.
 */
#include "document/layers/BitmapLayer.h"
#include "document/layers/CameraRawLayer.h"
#include "document/commands/HistoryCommand.h"
#include "document/Project.h"
#include "document/ProjectFile.h"
#include "document/layers/ToneEQLevels.h"
#include "document/UndoStack.h"
#include "document/commands/LayerCommands.h"
#include "items/Resources.h"
#include "items/ToneEQItem.h"
#include "imaging/ImageFile.h"
#include "tools/support/TestMainWindow.h"

#include <FreeImage.h>

#include <QMutexLocker>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>

// The camera-raw controls as the raw-controls panel drives them: each slider drag through the command
// glue, Auto, the tone equaliser's handle drags, "Convert to 8-bit", the project file and the layer's
// badge. The developed pixels are checked against the development formulas written out here.

namespace {

// Fills a 16-bit-per-channel bitmap one scan line at a time with f(x, y) and hands the allocated
// bitmap to the caller.
FIBITMAP* makeRaw(int w, int h, const std::function<FIRGB16(int, int)>& f)
{
    FIBITMAP* raw = FreeImage_AllocateT(FIT_RGB16, w, h);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(raw, y));
        for (int x = 0; x < w; ++x) row[x] = f(x, y);
    }
    return raw;
}

FIBITMAP* gradientRaw(int w, int h)
{
    return makeRaw(w, h, [](int x, int y) {
        // Deterministic patterns that differ per channel and wrap at 16 bits, so the developed
        // image has varied colour across the whole range.
        return FIRGB16{WORD((x * 1597 + y * 31) & 0xffff), WORD((x * 13 + y * 2011) & 0xffff), WORD((x * y * 7) & 0xffff)};
    });
}

// The output of a channel at the default settings by the formulas: the linear value through the
// black curve from (0.00036, 0) to (1, 1), encoded as sRGB, times 255, truncated.
int defaultOutput(double linear)
{
    // 0.00036 is 0.1 times the square of the default black level, 0.06, which is the black point
    // of the curve.
    const double bp = 0.1 * 0.06f * 0.06f;
    // The development table has 4096 entries: a value picks its entry by truncation, and values at
    // or past 1 clamp to the last. Sample 3000 at gain 2 is 6000 / 65536, about 0.0916, which is
    // entry 375.
    const int i = std::clamp(int(4096.0 * linear), 0, 4095);
    double y = double(i) / 4096.0;
    // Everything at or below the black point becomes black; the rest is stretched back onto 0..1.
    y = y <= bp ? 0.0 : (y - bp) / (1.0 - bp);
    // Standard sRGB encoding: entry 375 comes out near 0.334, which gives 85 after scaling and
    // truncation.
    y = y <= 0.0031308 ? 12.92 * y : 1.055 * std::pow(y, 1.0 / 2.4) - 0.055;
    return std::clamp(int(255.0 * y), 0, 255);
}

struct Rgb
{
    int r, g, b;
};

// Splits a 0xAARRGGBB pixel into 8-bit channels and ignores alpha.
Rgb channels(unsigned p)
{
    return {int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
}

std::vector<unsigned> developedPixels(CameraRawLayer* layer)
{
    // The rasterised surface is owned here and freed on return. Its rectangle may start away from
    // the origin, so the loops run from s->x and s->y, row by row.
    std::unique_ptr<ImageSurface> s(layer->rasterise());
    std::vector<unsigned> out;
    for (int y = s->y; y < s->y + s->height(); ++y)
        for (int x = s->x; x < s->x + s->width(); ++x) out.push_back(s->pixel(x, y));
    return out;
}

// A project with one camera-raw layer, commands run through the real command glue.
struct Session
{
    // The same 48 x 32 size as the default raw image.
    Project project{48, 32};
    TestMainWindow window;
    CameraRawLayer* layer = nullptr;

    // The default argument builds a fresh gradient for each Session.
    explicit Session(FIBITMAP* raw = gradientRaw(48, 32))
    {
        layer = new CameraRawLayer(&project, raw);
        project.insertLayer(layer, nullptr);
        // The window is pointed at this project, so its command calls record steps on this
        // project's undo stack.
        project.setIsActive(true);
        window.project = &project;
    }
    UndoStack* stack() { return project.undoStack(); }
    // The name of the step just below the stack's index, which is the last one done; empty when
    // nothing has been done.
    QString lastStepName() { return stack()->index() > 0 ? stack()->command(stack()->index() - 1)->name() : QString(); }
    // A slider drag as the panel's sliders make it: one pending property command, several values.
    void drag(const QString& name, const char* property, float to)
    {
        const float from = layer->property(property).toFloat();
        window.startCommand(name, layer, QString::fromLatin1(property));
        // Four evenly spaced values, the last one being the target, all go into the same pending
        // command, so endCommand leaves a single undo step.
        for (int i = 1; i <= 4; ++i)
            window.setUndoCommand(layer, QString::fromLatin1(property), QVariant::fromValue(from + (to - from) * float(i) / 4.0f));
        window.endCommand();
    }
    unsigned develop(unsigned r, unsigned g, unsigned b)
    {
        // The tables are the project's: its render threads wait meanwhile.
        QMutexLocker lock(&project.mutex());
        layer->prepareRender();
        return layer->developSample(r, g, b);
    }
};

// What a control should do to one sample; stored as an int in the data rows and read back in the
// switch.
enum Expectation { Brighter, Darker, Warmer, Cooler, MoreSaturated, Grey, BlueLifted, Unchanged };

} // namespace

class TestRawControls : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        initMorvantaResources();
        initImageFileLibrary();
    }
    void exposureByTheFormulas();
    void controlsMoveThePixels_data();
    void controlsMoveThePixels();
    void autoIsOneStep();
    void toneEqualiserDragChangesOnlyItsBand_data();
    void toneEqualiserDragChangesOnlyItsBand();
    void toneEqualiserFollowsUndoAndALayerThatGoes();
    void projectFileKeepsEverySetting();
    void convertTo8BitGivesTheDevelopedPixels();
    void thumbnailCarriesTheBadge();
};

void TestRawControls::exposureByTheFormulas()
{
    // Exposure +1: a tone gain of 2 on every channel; white balance, vibrance, recovery and the curves
    // at their defaults leave the rest to the default output table.
    Session s;
    const std::vector<unsigned> before = developedPixels(s.layer);
    s.drag(QStringLiteral("Edit Exposure"), "exposure", 1.0f);
    // One drag makes one step, named as the panel names it.
    QCOMPARE(s.layer->exposure(), 1.0f);
    QCOMPARE(s.stack()->count(), 1);
    QCOMPARE(s.lastStepName(), QStringLiteral("Edit Exposure"));
    // The middle samples stay below the top of the table at gain 2; 50000 doubles past 1 and
    // clamps to the last entry, and black stays black.
    const unsigned samples[][3] = {{3000, 6000, 9000}, {12000, 20000, 5000}, {30000, 31000, 32000}, {50000, 10000, 40000}, {0, 0, 0}};
    for (const auto& sample : samples) {
        const Rgb got = channels(s.develop(sample[0], sample[1], sample[2]));
        const int want[3] = {defaultOutput(2.0 * sample[0] / 65536.0), defaultOutput(2.0 * sample[1] / 65536.0),
                             defaultOutput(2.0 * sample[2] / 65536.0)};
        const int have[3] = {got.r, got.g, got.b};
        // One level of slack allows for float rounding in the layer's own tables.
        for (int c = 0; c < 3; ++c)
            if (std::abs(have[c] - want[c]) > 1)
                QFAIL(qPrintable(QStringLiteral("sample %1 %2 %3, channel %4: %5, formula %6")
                                     .arg(sample[0]).arg(sample[1]).arg(sample[2]).arg(c).arg(have[c]).arg(want[c])));
    }
    // The pixels of the layer follow (its own rendering), and one undo brings back every pixel.
    const std::vector<unsigned> after = developedPixels(s.layer);
    QVERIFY(after != before);
    s.project.undo();
    QCOMPARE(s.layer->exposure(), 0.0f);
    // Compared exactly, pixel for pixel, with the values from before the drag.
    QVERIFY(developedPixels(s.layer) == before);
    s.project.redo();
    QVERIFY(developedPixels(s.layer) == after);
}

void TestRawControls::controlsMoveThePixels_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("property");
    QTest::addColumn<float>("value");
    QTest::addColumn<QVector<int>>("sample");
    QTest::addColumn<int>("expectation");
    // Neutral greys at several levels test brightness, the coloured sample (red above green above
    // blue) tests saturation, and pure black tests the cross-process lift.
    const QVector<int> grey{20000, 20000, 20000}, dark{3000, 3000, 3000}, shade{7000, 7000, 7000},
        bright{58000, 58000, 58000}, colour{30000, 15000, 8000}, black{0, 0, 0};
    QTest::newRow("Exposure -1 darkens") << "Edit Exposure" << "exposure" << -1.0f << grey << int(Darker);
    QTest::newRow("Black Level 50 crushes a shadow") << "Edit Black Level" << "blackLevel" << 0.5f << dark << int(Darker);
    QTest::newRow("Fill Light 100% lifts a shadow") << "Edit Fill Light" << "fillLight" << 1.0f << shade << int(Brighter);
    QTest::newRow("Recovery 100% pulls a highlight down") << "Edit Recovery" << "recovery" << 1.0f << bright << int(Darker);
    QTest::newRow("White Balance +100% warms") << "Edit White Balance" << "temperatureAdjust" << 1.0f << grey << int(Warmer);
    QTest::newRow("White Balance -100% cools") << "Edit White Balance" << "temperatureAdjust" << -1.0f << grey << int(Cooler);
    QTest::newRow("Vibrance +100% saturates") << "Edit Vibrance" << "vibrance" << 1.0f << colour << int(MoreSaturated);
    QTest::newRow("Vibrance -100% turns grey") << "Edit Vibrance" << "vibrance" << -1.0f << colour << int(Grey);
    QTest::newRow("Contrast +100% darkens a shadow") << "Edit Contrast" << "contrast" << 1.0f << dark << int(Darker);
    QTest::newRow("Contrast +100% brightens a light") << "Edit Contrast" << "contrast" << 1.0f << bright << int(Brighter);
    QTest::newRow("Cross Process 100% lifts blue in black") << "Edit Cross Process" << "crossProcess" << 1.0f << black
                                                           << int(BlueLifted);
    QTest::newRow("clarity changes no pixel") << "Edit Clarity" << "clarity" << 0.8f << colour << int(Unchanged);
}

void TestRawControls::controlsMoveThePixels()
{
    QFETCH(QString, step);
    QFETCH(QString, property);
    QFETCH(float, value);
    QFETCH(QVector<int>, sample);
    QFETCH(int, expectation);
    const QByteArray name = property.toLatin1();
    Session s;
    const std::vector<unsigned> before = developedPixels(s.layer);
    // Kept so the test can check that the undo restores this exact value.
    const float old = s.layer->property(name.constData()).toFloat();
    // The same sample is developed before and after the drag.
    const Rgb a = channels(s.develop(unsigned(sample[0]), unsigned(sample[1]), unsigned(sample[2])));
    s.drag(step, name.constData(), value);
    QCOMPARE(s.layer->property(name.constData()).toFloat(), value);
    QCOMPARE(s.stack()->count(), 1);
    QCOMPARE(s.lastStepName(), step);
    const Rgb b = channels(s.develop(unsigned(sample[0]), unsigned(sample[1]), unsigned(sample[2])));
    const QString seen = QStringLiteral("%1 %2 %3 -> %4 %5 %6").arg(a.r).arg(a.g).arg(a.b).arg(b.r).arg(b.g).arg(b.b);
    switch (expectation) {
    case Brighter:
        QVERIFY2(b.r >= a.r && b.g >= a.g && b.b >= a.b && b.r + b.g + b.b > a.r + a.g + a.b, qPrintable(seen));
        break;
    case Darker:
        QVERIFY2(b.r <= a.r && b.g <= a.g && b.b <= a.b && b.r + b.g + b.b < a.r + a.g + a.b, qPrintable(seen));
        break;
    case Warmer:
        // The grey must start neutral and end with red more than ten levels above blue.
        QVERIFY2(a.r == a.b && b.r > b.b + 10, qPrintable(seen));
        break;
    case Cooler:
        QVERIFY2(a.r == a.b && b.b > b.r + 10, qPrintable(seen));
        break;
    case MoreSaturated:
        QVERIFY2(b.r - b.b > a.r - a.b, qPrintable(seen));
        break;
    case Grey:
        // The colour must start coloured and end with all three channels equal.
        QVERIFY2(a.r != a.b && b.r == b.g && b.g == b.b, qPrintable(seen));
        break;
    case BlueLifted:
        // Blue rises by more than ten levels while red and green stay exactly as they were.
        QVERIFY2(b.b > a.b + 10 && b.r == a.r && b.g == a.g, qPrintable(seen));
        break;
    case Unchanged:
        QVERIFY2(b.r == a.r && b.g == a.g && b.b == a.b, qPrintable(seen));
        break;
    }
    // One undo: the setting and every pixel as they were.
    s.project.undo();
    QCOMPARE(s.layer->property(name.constData()).toFloat(), old);
    QVERIFY(developedPixels(s.layer) == before);
}

void TestRawControls::autoIsOneStep()
{
    // The centre of the image in two halves a bin either side of a quarter: the midpoint of the 10th
    // and 90th percentiles is exactly 0.25, so Auto sets exposure 0. The black level comes from the 2nd
    // percentile (capped at 0.18); recovery and fill light follow the exposure; white balance returns to 0.
    Session s(makeRaw(512, 384, [](int x, int) {
        // 15872 and 16896 sit in the middle of bins 15 and 16, each bin 1024 wide, with half the
        // pixels in each; as fractions they are about 0.2422 and 0.2578.
        const WORD v = x < 256 ? WORD(15 * 1024 + 512) : WORD(16 * 1024 + 512);
        return FIRGB16{v, v, v};
    }));
    // Four separate drags make four steps, which stay on the stack below the Auto step.
    s.drag(QStringLiteral("Edit Exposure"), "exposure", 1.5f);
    s.drag(QStringLiteral("Edit Recovery"), "recovery", 0.6f);
    s.drag(QStringLiteral("Edit White Balance"), "temperatureAdjust", -0.4f);
    s.drag(QStringLiteral("Edit Fill Light"), "fillLight", 0.7f);
    QCOMPARE(s.stack()->count(), 4);
    const std::vector<unsigned> before = developedPixels(s.layer);
    s.layer->autoExpose();
    QCOMPARE(s.stack()->count(), 5);
    QCOMPARE(s.lastStepName(), QStringLiteral("Auto Expose"));
    QVERIFY2(std::fabs(s.layer->exposure()) < 1e-6f, qPrintable(QString::number(s.layer->exposure())));
    // p(0.02) = (0.02 / 0.5 + 15) / 64; 10 p is past the cap.
    const double p02 = (0.04 + 15.0) / 64.0;
    // 10 times p02 is about 2.35, and its square root about 1.53, so the black level must be the
    // cap, 0.18.
    QCOMPARE(s.layer->blackLevel(), float(std::min(std::sqrt(10.0 * p02), 0.18)));
    QVERIFY(std::fabs(s.layer->recovery()) < 1e-6f);
    QVERIFY(std::fabs(s.layer->fillLight()) < 1e-6f);
    QCOMPARE(s.layer->temperatureAdjust(), 0.0f);
    // One undo brings back all five.
    s.project.undo();
    QCOMPARE(s.layer->exposure(), 1.5f);
    // 0.06 is the default black level, since no drag touched it.
    QCOMPARE(s.layer->blackLevel(), 0.06f);
    QCOMPARE(s.layer->recovery(), 0.6f);
    QCOMPARE(s.layer->fillLight(), 0.7f);
    QCOMPARE(s.layer->temperatureAdjust(), -0.4f);
    QVERIFY(developedPixels(s.layer) == before);
    // Only the Auto step was undone; the four drags remain done.
    QCOMPARE(s.stack()->index(), 4);
}

void TestRawControls::toneEqualiserDragChangesOnlyItsBand_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("handle");
    QTest::addColumn<QString>("step");
    QTest::newRow("Lum shadows") << 0 << 0 << "Edit Shadows";
    QTest::newRow("R darks") << 1 << 1 << "Edit Darks";
    QTest::newRow("G lights") << 2 << 2 << "Edit Lights";
    QTest::newRow("B highlights") << 3 << 3 << "Edit Highlights";
}

void TestRawControls::toneEqualiserDragChangesOnlyItsBand()
{
    QFETCH(int, channel);
    QFETCH(int, handle);
    QFETCH(QString, step);
    Session s;
    ToneEQLevels* maps[] = {s.layer->rgbLevels(), s.layer->redLevels(), s.layer->greenLevels(), s.layer->blueLevels()};
    // A height whose span (height - 6) divides by four, so that a quarter of it up is exactly 0.5.
    constexpr int W = 240, H = 122, span = H - 6;
    ToneEQItem item;
    item.setSize(QSizeF(W, H));
    item.setRgbLevels(maps[0]);
    item.setRedLevels(maps[1]);
    item.setGreenLevels(maps[2]);
    item.setBlueLevels(maps[3]);
    item.setActiveLevels(channel);
    item.setUndoEnabled(true);
    const std::vector<unsigned> before = developedPixels(s.layer);
    // The handle's hit centre (all bands at 0), pressed as the item's mouse area reports it; the drag
    // goes a quarter of the span up: the band becomes 0.5.
    const double f[4] = {0.0, 0.33, 0.66, 1.0};
    // For W = 240 the handles sit at x = 3, 80, 157 and 237, each f times the 234-pixel width plus
    // the 3-pixel margin; y = 61 is mid-span, where a zero band lies.
    const int x = int(f[handle] * (W - 6)) + 3, y = span / 2 + 3;
    item.onMousePressed(x, y, 1);
    // Moves of 5, 11, 17, 23 and 29 pixels up, from the integer division i * 116 / 20, all within
    // one drag.
    for (int i = 1; i <= 5; ++i) item.onMouseMoved(x, y - i * span / 20, 1);
    // Released 29 pixels up, a quarter of the 116-pixel span, which the test expects to read as a
    // band of 0.5.
    item.onMouseReleased(x, y - span / 4, 1);
    QCOMPARE(s.stack()->count(), 1);
    QCOMPARE(s.lastStepName(), step);
    // Only the dragged band of the active map moves; every other band of all four maps stays at 0.
    for (int m = 0; m < 4; ++m) {
        const float bands[4] = {maps[m]->shadows(), maps[m]->darks(), maps[m]->lights(), maps[m]->highlights()};
        for (int k = 0; k < 4; ++k)
            QCOMPARE(bands[k], m == channel && k == handle ? 0.5f : 0.0f);
    }
    QVERIFY(developedPixels(s.layer) != before);
    s.project.undo();
    // The undo returns the whole map to zero.
    QVERIFY(maps[channel]->isZero());
    QVERIFY(developedPixels(s.layer) == before);
}

void TestRawControls::toneEqualiserFollowsUndoAndALayerThatGoes()
{
    // The item repaints when its bands change elsewhere (an undo), and a levels object that is deleted
    // (its layer went) leaves the item without it instead of dangling.
    Session s;
    ToneEQItem item;
    item.setSize(QSizeF(240, 120));
    // Created without a parent, so only the test deletes it.
    auto* levels = new ToneEQLevels;
    item.setRgbLevels(levels);
    auto paint = [&] {
        QImage image(240, 120, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        item.paint(&painter);
        return image;
    };
    const QImage flat = paint();
    levels->setShadows(0.8f);
    // Changing the levels outside the item changes the next paint.
    QVERIFY(paint() != flat);
    delete levels;
    QVERIFY(!item.rgbLevels());
    QImage empty(240, 120, QImage::Format_ARGB32_Premultiplied);
    empty.fill(Qt::transparent);
    QCOMPARE(paint(), empty); // no levels: nothing painted
    item.onMousePressed(3, 60, 1); // nothing to drag
    QVERIFY(!item.isDragging());
}

void TestRawControls::projectFileKeepsEverySetting()
{
    Session s;
    const char* names[] = {"exposure", "blackLevel", "fillLight", "recovery", "temperatureAdjust",
                           "vibrance", "contrast", "clarity", "crossProcess"};
    const float values[] = {-1.25f, 0.15f, 0.35f, 0.45f, 0.55f, -0.65f, 0.75f, 0.85f, 0.95f};
    // Set straight through the properties, outside any command; distinct values catch two settings
    // saved in each other's place.
    for (int i = 0; i < 9; ++i) s.layer->setProperty(names[i], QVariant::fromValue(values[i]));
    ToneEQLevels* maps[] = {s.layer->rgbLevels(), s.layer->redLevels(), s.layer->greenLevels(), s.layer->blueLevels()};
    for (int m = 0; m < 4; ++m) {
        // Each band of each map gets its own value, from -0.9 for the first map's shadows to 0.9
        // for the last map's highlights.
        maps[m]->setShadows(-0.9f + 0.1f * m);
        maps[m]->setDarks(-0.4f + 0.1f * m);
        maps[m]->setLights(0.1f + 0.1f * m);
        maps[m]->setHighlights(0.6f + 0.1f * m);
    }
    s.layer->setShotData(5.6f, 85.0f, 0.008f, 1600.0f);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("raw.mvx"));
    // A result of 0 means saved. loadProjectFile likewise returns 0 and hands a new project to the
    // caller, owned here by reopened.
    QCOMPARE(saveProjectFile(path, &s.project), 0);
    Project* loaded = nullptr;
    QCOMPARE(loadProjectFile(path, &loaded), 0);
    std::unique_ptr<Project> reopened(loaded);
    auto* r = qobject_cast<CameraRawLayer*>(reopened->layers().value(0));
    QVERIFY(r);
    for (int i = 0; i < 9; ++i) QCOMPARE(r->property(names[i]).toFloat(), values[i]);
    ToneEQLevels* back[] = {r->rgbLevels(), r->redLevels(), r->greenLevels(), r->blueLevels()};
    // Levels are compared through their variant form, all four bands at once.
    for (int m = 0; m < 4; ++m) QCOMPARE(back[m]->toVariant(), maps[m]->toVariant());
    QCOMPARE(r->iso(), 1600.0f);
    QCOMPARE(r->shutterSpeed(), 0.008f);
}

void TestRawControls::convertTo8BitGivesTheDevelopedPixels()
{
    Session s;
    // An offset position makes the surface rectangle start away from the origin, so the comparison
    // covers placement too.
    s.layer->setPosition(QPoint(3, -2));
    s.drag(QStringLiteral("Edit Exposure"), "exposure", 0.7f);
    s.drag(QStringLiteral("Edit Vibrance"), "vibrance", 0.4f);
    // Set directly, outside any command, so the stack holds only the two drags and the rasterise
    // step.
    s.layer->rgbLevels()->setDarks(0.3f);
    // Rasterised before the command, to compare with the bitmap the command leaves.
    std::unique_ptr<ImageSurface> expected(s.layer->rasterise());
    // The panel's button runs the rasterise-layer command through the window.
    s.window.runCommand(new RasteriseLayerCommand, nullptr);
    QCOMPARE(s.stack()->count(), 3);
    QCOMPARE(s.lastStepName(), QStringLiteral("Rasterise Layer"));
    // The bitmap takes the raw layer's place, with still one layer, the same name and the same
    // rectangle.
    auto* bitmap = qobject_cast<BitmapLayer*>(s.project.currentLayer());
    QVERIFY(bitmap);
    QCOMPARE(s.project.layers().size(), 1);
    QCOMPARE(bitmap->name(), s.layer->name());
    QCOMPARE(bitmap->pixels()->rect(), expected->rect());
    for (int y = expected->y; y < expected->y + expected->height(); ++y)
        for (int x = expected->x; x < expected->x + expected->width(); ++x)
            if (bitmap->pixels()->pixel(x, y) != expected->pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2)").arg(x).arg(y)));
    s.project.undo();
    // The undo puts the camera-raw layer back as the current layer with its settings kept.
    QCOMPARE(s.project.currentLayer(), static_cast<Layer*>(s.layer));
    QCOMPARE(s.layer->exposure(), 0.7f);
}

void TestRawControls::thumbnailCarriesTheBadge()
{
    // The badge comes from the compiled-in resources, and its size bound keeps it within the
    // thumbnail.
    const QImage badge(QStringLiteral(":/Qml/Images/Icons/RawIcon.png"));
    QVERIFY(!badge.isNull());
    QVERIFY(badge.width() <= 80 && badge.height() <= 40);
    Session s;
    const QImage thumb = s.layer->layerThumbnail()->image();
    // The 48 x 32 layer at 160 wide keeps its 3:2 shape, 106 high after truncation.
    QCOMPARE(thumb.size(), QSize(160, 106));
    // Where the badge is opaque the thumbnail shows it; beyond it, the developed image.
    int opaque = 0;
    for (int y = 0; y < badge.height(); ++y)
        for (int x = 0; x < badge.width(); ++x) {
            const QRgb b = badge.pixel(x, y);
            // Only fully opaque badge pixels are compared, by RGB alone, since partly transparent
            // pixels blend with the image.
            if (qAlpha(b) != 255) continue;
            ++opaque;
            QCOMPARE(thumb.pixel(x, y) & 0xffffffu, b & 0xffffffu);
        }
    // More than 100 opaque pixels ensures the check above actually compared something.
    QVERIFY(opaque > 100);
}

QTEST_MAIN(TestRawControls)
#include "tst_rawcontrols.moc"
