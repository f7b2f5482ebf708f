/*
 * Tests the filter brush tools (dodge/burn, red-eye and the Fx brush) through their pure helpers
 * and through strokes on a small project. Helpers build a single-layer project and drive a tool
 * with press, move and a zero-pressure move that ends the stroke. Stroke tests then read layer
 * pixels and undo counts, because a stroke's commit can finish after the call that ends it. Tests
 * that attach a tool to a project detach it again with setTool(nullptr) before the tool and
 * project go out of scope.
 */
#include "support/TestMainWindow.h"

#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "document/UndoStack.h"
#include "filters/adjustments/BrightnessContrastFilter.h"
#include "imaging/Paint16Surface.h"
#include "tools/filterbrush/DodgeBurnTool.h"
#include "tools/filterbrush/FxBrushTool.h"
#include "effects/BoostDetailFilter.h"
#include "effects/ClarityFilter.h"
#include "effects/SimpleSharpenFilter.h"
#include "effects/SmoothSkinFilter.h"
#include "effects/SurfaceBlurFilter.h"
#include "filters/BlurFilter.h"
#include "filters/adjustments/ColouriseFilter.h"
#include "filters/adjustments/SaturationFilter.h"

#include <QKeyEvent>
#include <QTest>

#include <memory>

namespace {
// One project with one bitmap layer; the unique_ptr frees the project when the Doc is dropped, and
// layer points into it.
struct Doc
{
    std::unique_ptr<Project> project;
    BitmapLayer* layer = nullptr;
};

// The layer is filled before insertion and the project made active, so strokes and pixel reads
// start from one known colour.
Doc makeDoc(int w, int h, unsigned int colour)
{
    Doc d;
    d.project = std::make_unique<Project>(w, h);
    d.layer = new BitmapLayer(d.project.get(), w, h);
    d.layer->pixels()->fill(colour);
    d.project->insertLayer(d.layer, nullptr);
    d.project->setIsActive(true);
    return d;
}

// Hardness 1 makes areaGrowth 0, and constant size and flow stop pressure from changing the dabs,
// so every pixel under the brush gets the full filter.
void hardBrush(FilterBrushTool& tool, float size)
{
    tool.settings()->setSize(size);
    tool.setHardness(1.0f);
    tool.settings()->setSizeControl(BrushSettings::Constant);
    tool.settings()->setFlowControl(BrushSettings::Constant);
}

// The undo count is read after the first move and before the zero-pressure move, because that move
// ends the stroke and adds its single undo step. QTRY_COMPARE polls until the flushed commit
// arrives.
void stroke(FilterBrushTool& tool, Project* p, Vec2f a, Vec2f b)
{
    tool.mousePressed(nullptr, p, a, 1.0f);
    tool.mouseMoved(nullptr, p, b, 1.0f);
    const int before = p->undoStack()->count();
    tool.mouseMoved(nullptr, p, b, 0.0f);
    p->flushCommands();
    QTRY_COMPARE(p->undoStack()->count(), before + 1);
}
} // namespace

class TestFilterBrush : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Modifiers are reset before each test so a held key from an earlier test cannot change tool
    // behaviour.
    void init() { Tool::setInputModifiers(Qt::NoModifier); }
    void identity();
    void areaGrowth_data();
    void areaGrowth();
    void weight_data();
    void weight();
    void cells_data();
    void cells();
    void dodgeThenBurn();
    void committedEqualsPreview();
    void deleteWhileJobsRun();
    void tilesNearRightEdge();
    void fxAmountMapping();
    void fxColour_data();
    void fxColour();
    void fxModeOutsideMakesNoTiles();
};

void TestFilterBrush::identity()
{
    DodgeBurnTool dodge;
    QCOMPARE(dodge.toolName(), QStringLiteral("Dodge/Burn"));
    QCOMPARE(dodge.shortcutText(), QStringLiteral("D"));
    QCOMPARE(dodge.basicControls(), QStringLiteral("ToolControls/DodgeBurn.qml"));
    QCOMPARE(dodge.hardness(), 0.5f);
    QCOMPARE(dodge.settings()->hardness(), 0.5f);
    QCOMPARE(dodge.settings()->spacing(), 0.25f);
    QCOMPARE(dodge.settings()->baseCol(), QColor(255, 255, 255, 255));
    QVERIFY(dodge.isDodgeMode());
    QCOMPARE(dodge.amount(), 0.5f);
    QCOMPARE(dodge.range(), int(DodgeBurnTool::Range_Midtones));
    QCOMPARE(dodge.filter().brightness(), 0.5f);
    QCOMPARE(dodge.filter().contrast(), 0.0f);
    QVERIFY(!dodge.hasLayerPreview());
    dodge.setOpacity(0.25f);
    QCOMPARE(dodge.settings()->opacity(), 0.25f);
    // Any range outside the enum falls back to midtones, and burn mode flips the filter brightness
    // from 0.5 to -0.5.
    dodge.setRange(7); // out of range: midtones
    QCOMPARE(dodge.range(), int(DodgeBurnTool::Range_Midtones));
    dodge.setRange(DodgeBurnTool::Range_Shadows);
    dodge.setIsDodgeMode(false);
    QCOMPARE(dodge.filter().range(), BrightnessContrastFilter::Range_Shadows);
    QCOMPARE(dodge.filter().brightness(), -0.5f);

    RedEyeReduceTool redEye;
    QCOMPARE(redEye.toolName(), QStringLiteral("Reduce Red-Eye"));
    QCOMPARE(redEye.shortcutText(), QStringLiteral("R"));
    QVERIFY(redEye.basicControls().isEmpty());
    QCOMPARE(redEye.amount(), 0.8f);
}

void TestFilterBrush::areaGrowth_data()
{
    QTest::addColumn<float>("size");
    QTest::addColumn<float>("hardness");
    QTest::addColumn<int>("growth");
    // Every row fits half the size times (1 - hardness), truncated: 101 soft gives 50.5, so 50; 7
    // at 0.5 gives 3.5 x 0.5 = 1.75, so 1. NaN gives 0.
    QTest::newRow("100 at 0.5") << 100.0f << 0.5f << 25;
    QTest::newRow("100 hard") << 100.0f << 1.0f << 0;
    QTest::newRow("101 soft") << 101.0f << 0.0f << 50;
    QTest::newRow("7 at 0.5 truncates") << 7.0f << 0.5f << 1;
    QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN() << 0.5f << 0;
}

void TestFilterBrush::areaGrowth()
{
    QFETCH(float, size);
    QFETCH(float, hardness);
    QFETCH(int, growth);
    QCOMPARE(FilterBrushTool::areaGrowth(size, hardness), growth);
}

void TestFilterBrush::weight_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("alpha");
    QTest::addColumn<float>("opacity");
    QTest::addColumn<int>("weight");
    // (m x A x trunc(opacity x 256)) >> 16, m = 256 without a mask, s + (s >> 7) with one.
    QTest::newRow("no mask, full") << -1 << 255 << 1.0f << 255;
    // Mask 255 becomes 255 + 1 = 256, the same as no mask, so 256 x 255 x 256 >> 16 = 255.
    QTest::newRow("mask 255 counts as 256") << 255 << 255 << 1.0f << 255;
    QTest::newRow("mask 128 counts as 129") << 128 << 255 << 1.0f << 128;
    // Mask 127 stays 127: 127 x 255 x 256 >> 16 = 126.5, truncated to 126.
    QTest::newRow("mask 127") << 127 << 255 << 1.0f << 126;
    QTest::newRow("opacity halves") << -1 << 255 << 0.5f << 127;
    QTest::newRow("alpha 100") << -1 << 100 << 1.0f << 100;
    QTest::newRow("unselected") << 0 << 255 << 1.0f << 0;
    QTest::newRow("no stroke") << -1 << 0 << 1.0f << 0;
    // trunc(0.3 x 256) = 76, and 256 x 200 x 76 >> 16 = 59.375, so 59.
    QTest::newRow("opacity 0.3") << -1 << 200 << 0.3f << 59;
}

void TestFilterBrush::weight()
{
    QFETCH(int, mask);
    QFETCH(int, alpha);
    QFETCH(float, opacity);
    QFETCH(int, weight);
    QCOMPARE(FilterBrushTool::pixelWeight(mask, alpha, opacity), weight);
}

void TestFilterBrush::cells_data()
{
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QList<int>>("keys");
    // Keys put the column in the high 16 bits and the row in the low bits.
    QTest::newRow("one cell") << QRect(10, 10, 20, 20) << QList<int>{0};
    // The right edge + 1 reaches the next column.
    QTest::newRow("edge") << QRect(0, 0, 128, 10) << QList<int>{0, 1 << 16};
    QTest::newRow("two rows") << QRect(130, 100, 10, 100) << QList<int>{1 << 16 | 0, 1 << 16 | 1};
    // Four cells listed row by row: row 0 columns 0 and 1, then row 1 columns 0 and 1.
    QTest::newRow("row by row") << QRect(120, 120, 20, 20)
                                << QList<int>{0, 1 << 16, 1, 1 << 16 | 1};
    // A null rect yields no keys.
    QTest::newRow("empty") << QRect() << QList<int>{};
}

void TestFilterBrush::cells()
{
    QFETCH(QRect, area);
    QFETCH(QList<int>, keys);
    QCOMPARE(FilterBrushTool::cellKeys(area), keys);
}

void TestFilterBrush::dodgeThenBurn()
{
    TestMainWindow window;
    Doc doc = makeDoc(256, 200, 0xff808080u);
    Project* p = doc.project.get();
    window.project = p;
    DodgeBurnTool tool;
    window.currentTool = &tool;
    p->setTool(&tool);
    hardBrush(tool, 30.0f);
    // Both entries are read at grey 128, with tables that differ only in the sign of 0.5, matching
    // the dodge and burn filter brightness.
    const quint8 up = brightnessContrastTable(0.0f, 0.5f, 1)[128];
    const quint8 down = brightnessContrastTable(0.0f, -0.5f, 1)[128];
    QVERIFY(up > 128);
    QVERIFY(down < 128);

    stroke(tool, p, Vec2f(40.0f, 50.0f), Vec2f(200.0f, 50.0f));
    // The hard 30-pixel brush covers the whole row from 50 to 190, so each pixel there is the full
    // table value in all three channels.
    for (int x = 50; x <= 190; x += 10)
        QCOMPARE(doc.layer->pixels()->pixel(x, 50), 0xff000000u | up * 0x010101u);
    // A pixel well below the stroke stays at its original grey.
    QCOMPARE(doc.layer->pixels()->pixel(100, 120), 0xff808080u);

    QKeyEvent z(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier);
    // The Z key switches dodge to burn, and keyPressed reports that it handled the key.
    QVERIFY(tool.keyPressed(nullptr, p, &z));
    QVERIFY(!tool.isDodgeMode());
    stroke(tool, p, Vec2f(40.0f, 150.0f), Vec2f(200.0f, 150.0f));
    for (int x = 50; x <= 190; x += 10)
        QCOMPARE(doc.layer->pixels()->pixel(x, 150), 0xff000000u | down * 0x010101u);
    // The dodged row is kept.
    QCOMPARE(doc.layer->pixels()->pixel(100, 50), 0xff000000u | up * 0x010101u);
    // Undo removes only the burn stroke, so the row at y = 150 returns to grey.
    p->undo();
    QCOMPARE(doc.layer->pixels()->pixel(100, 150), 0xff808080u);
    p->setTool(nullptr);
}

void TestFilterBrush::committedEqualsPreview()
{
    TestMainWindow window;
    Doc doc = makeDoc(300, 200, 0xff000000u);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            doc.layer->pixels()->setPixel(x, y, 0xff000000u | unsigned((x * 7 + y * 3) & 0xff) * 0x010101u);
    Project* p = doc.project.get();
    window.project = p;
    DodgeBurnTool tool;
    window.currentTool = &tool;
    p->setTool(&tool);
    // Hardness stays at its default 0.5, so the stroke's soft edge gives partial weights, which
    // must round the same way in preview and commit.
    tool.settings()->setSize(60.0f); // soft: partial weights at the edges
    tool.setOpacity(0.7f);
    tool.mousePressed(nullptr, p, Vec2f(30.0f, 40.0f), 1.0f);
    tool.mouseMoved(nullptr, p, Vec2f(150.0f, 120.0f), 1.0f);
    tool.mouseMoved(nullptr, p, Vec2f(270.0f, 60.0f), 1.0f);
    // All tile jobs must finish before the preview is built, or it would miss dabs.
    tool.waitForTiles();
    QVERIFY(tool.hasLayerPreview());
    const QRect canvas(0, 0, 300, 200);
    ImageSurface preview(canvas);
    {
        // The preview shows every dab queued so far, as a pass would: stamped under the project lock.
        QMutexLocker lock(&p->mutex());
        p->compositePendingDabs();
        // The preview is applied over the whole canvas at step 1, the same area the committed
        // layer is compared on.
        tool.applyToLayer(&preview, doc.layer->pixels(), p->strokeBuffer(), nullptr, StepRect(canvas, 1));
    }
    const int before = p->undoStack()->count();
    tool.mouseMoved(nullptr, p, Vec2f(270.0f, 60.0f), 0.0f);
    p->flushCommands();
    QTRY_COMPARE(p->undoStack()->count(), before + 1);
    int changed = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) {
            const unsigned int committed = doc.layer->pixels()->pixel(x, y);
            if (committed != preview.pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("(%1, %2): committed %3, preview %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(committed, 8, 16)
                                     .arg(preview.pixel(x, y), 8, 16)));
            // Pixels that differ from the ramp are counted, so a stroke that changed nothing
            // cannot pass by matching an empty preview.
            if (committed != (0xff000000u | unsigned((x * 7 + y * 3) & 0xff) * 0x010101u)) ++changed;
        }
    QVERIFY(changed > 1000);
    p->setTool(nullptr);
}

void TestFilterBrush::deleteWhileJobsRun()
{
    TestMainWindow window;
    Doc doc = makeDoc(1024, 1024, 0xff404040u);
    Project* p = doc.project.get();
    window.project = p;
    for (int round = 0; round < 3; ++round) {
        auto tool = std::make_unique<DodgeBurnTool>();
        window.currentTool = tool.get();
        p->setTool(tool.get());
        // A 400-pixel brush on a long diagonal queues many tiles, so jobs are likely still running
        // when the tool is destroyed.
        tool->settings()->setSize(400.0f);
        tool->mousePressed(nullptr, p, Vec2f(100.0f, 100.0f), 1.0f);
        tool->mouseMoved(nullptr, p, Vec2f(900.0f, 900.0f), 1.0f);
        QVERIFY(!tool->tiles().isEmpty());
        p->setTool(nullptr);
        window.currentTool = nullptr;
        // The stroke is never ended with zero pressure; destroying the tool must still commit it.
        tool.reset(); // jobs may still run: the tool waits for them
    }
    // Each stroke still under way when its tool was let go ended there, as its own step.
    QCOMPARE(p->undoStack()->index(), 3);
    // The centre lies on the stroke's diagonal, so it must have changed.
    QVERIFY(doc.layer->pixels()->pixel(500, 500) != 0xff404040u);
}

void TestFilterBrush::tilesNearRightEdge()
{
    TestMainWindow window;
    Doc doc = makeDoc(256, 128, 0xff808080u);
    Project* p = doc.project.get();
    window.project = p;
    DodgeBurnTool tool;
    window.currentTool = &tool;
    p->setTool(&tool);
    hardBrush(tool, 20.0f);
    tool.mousePressed(nullptr, p, Vec2f(250.0f, 60.0f), 1.0f);
    tool.mouseMoved(nullptr, p, Vec2f(252.0f, 60.0f), 1.0f);
    tool.waitForTiles();
    QList<int> keys;
    for (const auto& t : tool.tiles())
        keys.append(t->key);
    // The stroke at x = 250 to 252 on a 256-wide layer must still produce the cell in column 2,
    // row 0.
    QVERIFY(keys.contains(2 << 16));
    tool.mouseMoved(nullptr, p, Vec2f(252.0f, 60.0f), 0.0f);
    p->flushCommands();
    // The pixel just left of the edge changes once the commit lands.
    QTRY_VERIFY(doc.layer->pixels()->pixel(251, 60) != 0xff808080u);
    p->setTool(nullptr);
}

void TestFilterBrush::fxAmountMapping()
{
    FxBrushTool fx;
    QCOMPARE(fx.toolName(), QStringLiteral("Fx Brush"));
    QCOMPARE(fx.shortcutText(), QStringLiteral("P"));
    // The default amount 0.6 drives each filter: negated for desaturate, times 3 for boost detail,
    // while surface blur takes the radius 10.
    QCOMPARE(fx.mode(), int(FxBrushTool::Saturate));
    QCOMPARE(fx.amount(), 0.6f);
    QCOMPARE(fx.radius(), 10.0f);
    QCOMPARE(static_cast<SaturationFilter*>(fx.filter(FxBrushTool::Saturate))->saturation(), 0.6f);
    QCOMPARE(static_cast<SaturationFilter*>(fx.filter(FxBrushTool::Desaturate))->saturation(), -0.6f);
    QCOMPARE(static_cast<SimpleSharpenFilter*>(fx.filter(FxBrushTool::Sharpen))->amount(), 0.6f);
    QCOMPARE(static_cast<BoostDetailFilter*>(fx.filter(FxBrushTool::BoostDetail))->boost(), 3.0f * 0.6f);
    QCOMPARE(static_cast<ClarityFilter*>(fx.filter(FxBrushTool::Clarity))->amount(), 0.6f);
    QCOMPARE(static_cast<SmoothSkinFilter*>(fx.filter(FxBrushTool::SmoothSkin))->strength(), 0.6f);
    QCOMPARE(static_cast<SurfaceBlurFilter*>(fx.filter(FxBrushTool::SurfaceBlur))->radius(), 10.0f);
    // Every mode has its own filter; none outside the nine.
    for (int m = 0; m < FxBrushTool::FilterCount; ++m) {
        QVERIFY(fx.filter(m));
        for (int n = 0; n < m; ++n)
            QVERIFY(fx.filter(m) != fx.filter(n));
    }
    // Indices outside the modes return null rather than a filter.
    QVERIFY(!fx.filter(-1));
    QVERIFY(!fx.filter(9));
}

void TestFilterBrush::fxColour_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<float>("hue");
    QTest::addColumn<float>("saturation");
    // Colourise takes its hue and saturation from the colour's HSV values.
    QTest::newRow("initial orange") << QColor(200, 120, 20) << float(QColor(200, 120, 20).hsvHueF())
                                    << float(QColor(200, 120, 20).hsvSaturationF());
    // A grey has no hue: -1, as QColor reports it.
    QTest::newRow("grey") << QColor(128, 128, 128) << -1.0f << 0.0f;
}

void TestFilterBrush::fxColour()
{
    QFETCH(QColor, colour);
    QFETCH(float, hue);
    QFETCH(float, saturation);
    FxBrushTool fx;
    fx.setColour(colour);
    auto* colourise = static_cast<ColouriseFilter*>(fx.filter(FxBrushTool::Colourise));
    QCOMPARE(colourise->hue(), hue);
    QCOMPARE(colourise->saturation(), saturation);
}

void TestFilterBrush::fxModeOutsideMakesNoTiles()
{
    TestMainWindow window;
    Doc doc = makeDoc(256, 128, 0xff808080u);
    Project* p = doc.project.get();
    window.project = p;
    FxBrushTool fx;
    window.currentTool = &fx;
    p->setTool(&fx);
    // Mode 12 has no filter, so a stroke must make no tiles and no preview.
    fx.setMode(12);
    QVERIFY(!fx.currentFilter());
    fx.mousePressed(nullptr, p, Vec2f(50.0f, 50.0f), 1.0f);
    fx.mouseMoved(nullptr, p, Vec2f(120.0f, 60.0f), 1.0f);
    QVERIFY(fx.tiles().isEmpty());
    QVERIFY(!fx.hasLayerPreview());
    fx.mouseMoved(nullptr, p, Vec2f(120.0f, 60.0f), 0.0f);
    p->flushCommands();
    // The stroke still ends as one undo step, but the layer pixels are left unchanged.
    QTRY_COMPARE(p->undoStack()->count(), 1);
    QCOMPARE(doc.layer->pixels()->pixel(80, 55), 0xff808080u);
    p->setTool(nullptr);
}

// Qt generates main() here, running every private slot of TestFilterBrush with init before each.
QTEST_MAIN(TestFilterBrush)
#include "tst_filterbrush.moc"
