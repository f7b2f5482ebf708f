/*
 * Exercises Project from construction to deletion: the canvas-size rules, the 64-pixel tile grid
 * and its dirty flags, the pyramid and preview downscale steps, layer ordering, resizing, colour
 * sampling, tool switching and activation. Most tests build a Project on the stack, drive it
 * through its public calls and compare the state it reports. Two local helpers stand in for real
 * tools and edits. CountingTool records activation callbacks. FillCommand gives the undo stack a
 * command that can be queued for the project's command thread, so the tests can check how undo,
 * deactivation and deletion handle queued work.
 */
#include "document/layers/BitmapLayer.h"
#include "document/commands/HistoryCommand.h"
#include "document/layers/Layer.h"
#include "document/LayerModel.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/Tool.h"
#include "imaging/ImageFile.h"
#include "imaging/Paint16Surface.h"
#include "imaging/PaintDab.h"
#include "imaging/WorkerPool.h"

#include <FreeImage.h>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

namespace {

// Counts the activated and deactivated callbacks, so toolSwitching can tell whether setTool with
// the current tool calls activated a second time.
class CountingTool : public Tool
{
public:
    int activations = 0;
    int deactivations = 0;

protected:
    void activated(Project*) override { ++activations; }
    void deactivated(Project*) override { ++deactivations; }
};

// A history command that fills a layer's pixels; runs on the command thread when asked to.
class FillCommand : public HistoryCommand
{
public:
    // The layer is not owned by the command. The flag is what runsOnCommandThread reports, and it
    // decides whether run hands the command to the project's command thread.
    FillCommand(BitmapLayer* layer, unsigned int colour, bool onCommandThread)
        : m_layer(layer), m_colour(colour), m_thread(onCommandThread)
    {
    }
    void undo() override { m_layer->pixels()->fill(m_old); }
    void redo() override
    {
        // Only pixel (0, 0) is remembered before the fill, and undo refills the whole layer with
        // that one value.
        m_old = m_layer->pixels()->pixel(0, 0);
        m_layer->pixels()->fill(m_colour);
    }
    bool runsOnCommandThread() const override { return m_thread; }

private:
    BitmapLayer* m_layer;
    unsigned int m_colour;
    unsigned int m_old = 0;
    bool m_thread;
};

// Format_ARGB32 is not premultiplied, so a half-transparent pixel keeps its colour channels
// exactly, as constructFromImage expects.
QImage solidImage(int w, int h, QRgb colour)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(colour);
    return img;
}

// Makes a canvas-sized layer and inserts it relative to the current layer. removeLayer expects the
// order top, middle, bottom after three calls, with the last one current, so each new layer lands
// on top and becomes current.
BitmapLayer* addLayer(Project& p, unsigned int colour)
{
    auto* layer = new BitmapLayer(&p, p.width(), p.height());
    layer->pixels()->fill(colour);
    p.insertLayer(layer, p.currentLayer());
    return layer;
}

} // namespace

class TestProject : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void constructFromSize();
    void refusedSizes_data();
    void refusedSizes();
    void constructFromImage();
    void constructFromFile();
    void constructFromBitmapConverts();
    void layerNames();
    void tiles();
    void dirtyTileFlags();
    void pyramidLevels_data();
    void pyramidLevels();
    void previewStep_data();
    void previewStep();
    void viewStep_data();
    void viewStep();
    void stepSnapping();
    void removeLayer();
    void moveLayer_data();
    void moveLayer();
    void getLayer();
    void savedName();
    void resizeCanvasSameRectDoesNothing();
    void resizeCanvasAndImage();
    void sampleColour();
    void sampleColourMerged();
    void toolSwitching();
    void activation();
    void mergedSurfaceOfInactiveProject();
    void deactivationFlushesAndDropsDabs();
    void commandThreadAndUndo();
    void deleteWhileRendering();
};

// A project made from a size has no layers and is inactive, so it has no block surface or stroke
// buffer. Its selection mask already spans the canvas but holds no selection, and the zoom stays 0
// until setViewport is called.
void TestProject::constructFromSize()
{
    Project p(120, 80);
    QVERIFY(p.isValid());
    QCOMPARE(p.width(), 120);
    QCOMPARE(p.height(), 80);
    QCOMPARE(p.dpi(), 72);
    QCOMPARE(p.layers().size(), 0);
    QVERIFY(!p.currentLayer());
    QVERIFY(!p.isActive());
    QVERIFY(!p.blockSurface());
    QVERIFY(!p.strokeBuffer());
    QVERIFY(p.selection());
    QCOMPARE(p.selection()->mask()->rect(), QRect(0, 0, 120, 80));
    QVERIFY(!p.hasSelection());
    QCOMPARE(p.name(), QStringLiteral("Untitled*"));
    QCOMPARE(p.userColour(), QColor(255, 255, 255));
    QCOMPARE(p.colourBlend(), 1.0f);
    QCOMPARE(p.saveSettings().quality, 80);
    QVERIFY(p.isThumbnailDirty());
    QVERIFY(p.isHqPending());
    QCOMPARE(p.viewZoom(), 0.0f);
}

// Each row breaks a different rule: a zero side, a negative side, one side past MaxCanvasSide, and
// a 20000-by-20000 square of 400,000,000 pixels.
void TestProject::refusedSizes_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::newRow("zero width") << 0 << 10;
    QTest::newRow("negative height") << 10 << -3;
    QTest::newRow("too wide") << Project::MaxCanvasSide + 1 << 1;
    QTest::newRow("area cap") << 20000 << 20000;
}

void TestProject::refusedSizes()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QVERIFY(!Project::isValidCanvasSize(w, h));
    QVERIFY(!Project::canvasSizeError(w, h).isEmpty());
    // A refused size still constructs a usable 1 x 1 project with an error string. Resizing it to
    // the refused size fails and leaves it at 1 x 1.
    Project p(w, h);
    QVERIFY(!p.isValid());
    QVERIFY(!p.errorString().isEmpty());
    QCOMPARE(p.width(), 1);
    QCOMPARE(p.height(), 1);
    QVERIFY(!p.resizeCanvas(QRect(0, 0, w, h), false));
    QVERIFY(!p.resizeImage(QRect(0, 0, w, h)));
    QCOMPARE(p.width(), 1);
    // The valid end of the range: the smallest canvas, and the widest allowed side paired with a
    // height of 4096.
    QVERIFY(Project::isValidCanvasSize(1, 1));
    QVERIFY(Project::isValidCanvasSize(Project::MaxCanvasSide, 4096));
}

void TestProject::constructFromImage()
{
    QImage img = solidImage(30, 20, 0xff336699u);
    // The last pixel is half transparent, to check that the layer stores the straight ARGB value
    // unchanged.
    img.setPixel(29, 19, 0x80112233u);
    Project p(img);
    QVERIFY(p.isValid());
    QCOMPARE(p.layers().size(), 1);
    auto* layer = qobject_cast<BitmapLayer*>(p.currentLayer());
    QVERIFY(layer);
    QCOMPARE(layer->name(), QStringLiteral("Background"));
    QVERIFY(layer->isSelected());
    QCOMPARE(p.selectedLayers(), QList<Layer*>{layer});
    QCOMPARE(layer->pixels()->rect(), QRect(0, 0, 30, 20));
    QCOMPARE(layer->pixels()->pixel(0, 0), 0xff336699u);
    QCOMPARE(layer->pixels()->pixel(29, 19), 0x80112233u);
    // The braces keep this a variable. Written with parentheses, the line would declare a function
    // taking a function pointer.
    Project empty{QImage()};
    QVERIFY(!empty.isValid());
    QCOMPARE(empty.layers().size(), 0);
}

void TestProject::constructFromFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("in.png"));
    QImage img = solidImage(17, 9, 0xff204060u);
    img.setPixel(0, 0, 0xffff0000u);
    img.setDotsPerMeterX(11811); // 300 dpi
    img.setDotsPerMeterY(11811);
    QVERIFY(img.save(path));
    // The project takes its size, its 300 dpi and its metadata from the bitmap, not from a QImage.
    FIBITMAP* bitmap = loadImageFile(path);
    QVERIFY(bitmap);
    Project p(bitmap);
    QVERIFY(p.isValid());
    QCOMPARE(p.width(), 17);
    QCOMPARE(p.height(), 9);
    QCOMPARE(p.dpi(), 300);
    QVERIFY(p.metadata());
    auto* layer = qobject_cast<BitmapLayer*>(p.currentLayer());
    QVERIFY(layer);
    QCOMPARE(layer->name(), QStringLiteral("Background"));
    QCOMPARE(layer->pixels()->pixel(0, 0), 0xffff0000u);
    QCOMPARE(layer->pixels()->pixel(16, 8), 0xff204060u);
    // The cast selects the FIBITMAP* constructor for the null case, which must give an invalid
    // project.
    Project none(static_cast<FIBITMAP*>(nullptr));
    QVERIFY(!none.isValid());
}

void TestProject::constructFromBitmapConverts()
{
    // A 24-bit bitmap is converted to 32 bits before it is wrapped.
    FIBITMAP* bitmap = FreeImage_Allocate(5, 4, 24);
    QVERIFY(bitmap);
    // Every row gets the same colour, so FreeImage's bottom-up row order does not matter. The
    // FI_RGBA_* offsets place each channel at the byte the platform's byte order needs.
    for (unsigned y = 0; y < 4; ++y) {
        BYTE* line = FreeImage_GetScanLine(bitmap, y);
        for (unsigned x = 0; x < 5; ++x) {
            line[x * 3 + FI_RGBA_RED] = 10;
            line[x * 3 + FI_RGBA_GREEN] = 20;
            line[x * 3 + FI_RGBA_BLUE] = 30;
        }
    }
    Project p(bitmap);
    QVERIFY(p.isValid());
    auto* layer = qobject_cast<BitmapLayer*>(p.currentLayer());
    QVERIFY(layer);
    // Red 10, green 20 and blue 30 are 0x0a, 0x14 and 0x1e. The conversion to 32 bits adds an
    // opaque alpha of 0xff.
    QCOMPARE(layer->pixels()->pixel(2, 2), 0xff0a141eu);
}

void TestProject::layerNames()
{
    Project p(10, 10);
    // The number in a default name follows construction order even for 0 x 0 layers. A clone
    // appends "(Copy)" to the source's name, and a project made from an image calls its layer
    // "Background".
    auto* a = new BitmapLayer(&p, 0, 0);
    QCOMPARE(a->name(), QStringLiteral("Layer 0"));
    p.insertLayer(a, nullptr);
    auto* b = new BitmapLayer(&p, 0, 0);
    QCOMPARE(b->name(), QStringLiteral("Layer 1"));
    p.insertLayer(b, nullptr);
    auto* c = new BitmapLayer(&p, 0, 0);
    QCOMPARE(c->name(), QStringLiteral("Layer 2"));
    p.insertLayer(c, nullptr);
    Layer* copy = c->clone();
    QCOMPARE(copy->name(), QStringLiteral("Layer 2(Copy)"));
    delete copy;
    Project q(solidImage(4, 4, 0xffffffffu));
    QCOMPARE(q.currentLayer()->name(), QStringLiteral("Background"));
}

void TestProject::tiles()
{
    // With 64-pixel tiles, 200 x 100 gives ceil(200 / 64) = 4 columns and ceil(100 / 64) = 2 rows.
    // Tiles are numbered row by row, so tile 3 is the 8-pixel-wide right edge (x 192 to 199) and
    // tile 7 is its lower neighbour, 36 rows high. Index 8 lies past the end and gives a null
    // rect.
    Project p(200, 100);
    QCOMPARE(p.tilesPerRow(), 4);
    QCOMPARE(p.tilesPerColumn(), 2);
    QCOMPARE(p.tileCount(), 8);
    QCOMPARE(p.tileRect(0), QRect(QPoint(0, 0), QPoint(63, 63)));
    QCOMPARE(p.tileRect(3), QRect(QPoint(192, 0), QPoint(199, 63)));
    QCOMPARE(p.tileRect(7), QRect(QPoint(192, 64), QPoint(199, 99)));
    QVERIFY(p.tileRect(8).isNull());
    for (int i = 0; i < p.tileCount(); ++i) {
        QCOMPARE(p.tileState(i).downscale, 0);
        QVERIFY(p.tileState(i).dirty);
    }
    // Even a single pixel gets one tile, one pyramid level and a 1 x 1 preview.
    Project one(1, 1);
    QCOMPARE(one.tileCount(), 1);
    QCOMPARE(one.pyramid().size(), 1);
    QCOMPARE(one.previewSurface()->size(), QSize(1, 1));
}

void TestProject::dirtyTileFlags()
{
    Project p(200, 100);
    // All flags are cleared first, then the two pixels at x = 63 and x = 64 of row 0 are marked.
    // They lie on either side of the boundary between tiles 0 and 1.
    p.setTilesDirty(p.canvasRect(), false);
    QVERIFY(p.dirtyTiles().isEmpty());
    p.setTilesDirty(QRect(QPoint(63, 0), QPoint(64, 0)), true);
    QCOMPARE(p.dirtyTiles(), (QSet<int>{0, 1}));
    QVERIFY(p.tileState(0).dirty);
    QVERIFY(p.tileState(1).dirty);
    QVERIFY(!p.tileState(2).dirty);
    // After clipping, the rect is x 190..199 and y 90..99. That is columns 2 and 3 of the second
    // tile row, so tiles 4 + 2 = 6 and 4 + 3 = 7.
    p.setTilesDirty(QRect(QPoint(190, 90), QPoint(500, 500)), true); // clipped to the canvas
    QCOMPARE(p.dirtyTiles(), (QSet<int>{0, 1, 6, 7}));
    p.setTilesDirty(QRect(-50, -50, 10, 10), true); // outside
    QCOMPARE(p.dirtyTiles().size(), 4);
    // Clearing a single pixel clears the flag of the whole tile that holds it.
    p.setTilesDirty(QRect(QPoint(0, 0), QPoint(0, 0)), false);
    QCOMPARE(p.dirtyTiles(), (QSet<int>{1, 6, 7}));
}

void TestProject::pyramidLevels_data()
{
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<QList<QSize>>("levels");
    // Every row agrees with halving while both sides are over 64. 300 x 200 gives 150 x 100, then
    // 75 x 50, and stops because 50 is not over 64. 64 x 1000 never halves.
    QTest::newRow("100 x 100") << QSize(100, 100) << QList<QSize>{{100, 100}, {50, 50}};
    QTest::newRow("64 x 1000") << QSize(64, 1000) << QList<QSize>{{64, 1000}};
    QTest::newRow("1 x 1") << QSize(1, 1) << QList<QSize>{{1, 1}};
    QTest::newRow("300 x 200") << QSize(300, 200) << QList<QSize>{{300, 200}, {150, 100}, {75, 50}};
    QTest::newRow("66 x 66") << QSize(66, 66) << QList<QSize>{{66, 66}, {33, 33}};
}

void TestProject::pyramidLevels()
{
    QFETCH(QSize, canvas);
    QFETCH(QList<QSize>, levels);
    Project p(canvas.width(), canvas.height());
    QCOMPARE(p.pyramid().size(), levels.size());
    for (int i = 0; i < levels.size(); ++i) {
        QCOMPARE(p.pyramid().at(i)->size(), levels.at(i));
        // Every level is anchored at the origin.
        QCOMPARE(p.pyramid().at(i)->pos(), QPoint(0, 0));
    }
}

void TestProject::previewStep_data()
{
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<int>("step");
    QTest::addColumn<QSize>("preview");
    // 4000 / 25 = 160 and 3000 / 25 = 120. For 1000 x 100, the step of 5 gives 200 x 20.
    QTest::newRow("4000 x 3000") << QSize(4000, 3000) << 25 << QSize(160, 120);
    QTest::newRow("100 x 100") << QSize(100, 100) << 1 << QSize(100, 100);
    QTest::newRow("1 x 1") << QSize(1, 1) << 1 << QSize(1, 1);
    QTest::newRow("1000 x 100") << QSize(1000, 100) << 5 << QSize(200, 20); // h' = 20, scale 0.2
    // Past 200 : 1 (h' = 0) the step is the image's width / 200 but at most its height: the preview
    // keeps one pixel of height, not none.
    QTest::newRow("6000 x 4") << QSize(6000, 4) << 4 << QSize(1500, 1);
    // 6000 / 29 is 206.9, and the preview keeps the integer 206.
    QTest::newRow("6000 x 29") << QSize(6000, 29) << 29 << QSize(206, 1); // h' = 0
    QTest::newRow("6000 x 40") << QSize(6000, 40) << 40 << QSize(150, 1); // h' = 1: the plain scale
    QTest::newRow("1000 x 4") << QSize(1000, 4) << 4 << QSize(250, 1);
    // Past 1 : 120 (w' = 0) the same across: height / 120, at most the width.
    QTest::newRow("4 x 6000") << QSize(4, 6000) << 4 << QSize(1, 1500);
}

void TestProject::previewStep()
{
    QFETCH(QSize, canvas);
    QFETCH(int, step);
    QFETCH(QSize, preview);
    Project p(canvas.width(), canvas.height());
    // thumbnailStep is the integer divisor that previewSurface's size is made with.
    QCOMPARE(p.thumbnailStep(), step);
    QCOMPARE(p.previewSurface()->size(), preview);
}

void TestProject::viewStep_data()
{
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<float>("zoom");
    QTest::addColumn<int>("step");
    // The rows agree with taking the largest power-of-two step whose scale 1 / step is still at
    // least the zoom. For 0.3 that is 2, because 1/2 is at least 0.3 but 1/4 is not. The step is
    // capped by the pyramid: at 0.1, 100 x 100 has two levels and gets 2. A zero zoom gives 1.
    QTest::newRow("0.3") << QSize(1000, 1000) << 0.3f << 2;
    QTest::newRow("0.2") << QSize(1000, 1000) << 0.2f << 4;
    QTest::newRow("1") << QSize(1000, 1000) << 1.0f << 1;
    QTest::newRow("3") << QSize(1000, 1000) << 3.0f << 1;
    QTest::newRow("0.5") << QSize(1000, 1000) << 0.5f << 2;
    QTest::newRow("two levels only") << QSize(100, 100) << 0.1f << 2;
    QTest::newRow("zero zoom") << QSize(100, 100) << 0.0f << 1;
}

void TestProject::viewStep()
{
    QFETCH(QSize, canvas);
    QFETCH(float, zoom);
    QFETCH(int, step);
    Project p(canvas.width(), canvas.height());
    p.setViewport(QRect(0, 0, 10, 10), QPointF(3, 4), zoom);
    QCOMPARE(p.viewDownscale(), step);
    QCOMPARE(p.viewZoom(), zoom);
    QCOMPARE(p.viewPan(), QPointF(3, 4));
    // compositeLevel maps a step to its pyramid index. Step 8 is index 3, clamped to the last
    // level the pyramid has, and step 1 is index 0.
    QCOMPARE(p.compositeLevel(8), qMin(3, int(p.pyramid().size()) - 1));
    QCOMPARE(p.compositeLevel(1), 0);
}

void TestProject::stepSnapping()
{
    // The rect shrinks inward to whole 4-pixel cells. 1..9 holds only the cell 4..7, because 8..11
    // runs past 9.
    QCOMPARE(StepRect::alignToStep(QRect(QPoint(1, 1), QPoint(9, 9)), 4), QRect(QPoint(4, 4), QPoint(7, 7)));
}

void TestProject::removeLayer()
{
    Project p(8, 8);
    BitmapLayer* bottom = addLayer(p, 0xff000000u);
    BitmapLayer* middle = addLayer(p, 0xff000000u);
    BitmapLayer* top = addLayer(p, 0xff000000u);
    QCOMPARE(p.layers(), (QList<Layer*>{top, middle, bottom}));
    QCOMPARE(p.currentLayer(), top);
    p.setCloneSourceLayer(top);
    // Removing the current top layer makes the next layer down current. It also clears a clone
    // source that pointed at the removed layer and deselects it.
    p.removeLayer(top);
    QCOMPARE(p.currentLayer(), middle);
    QVERIFY(!p.cloneSourceLayer());
    QVERIFY(!top->isSelected());
    p.setCurrentLayer(bottom);
    QVERIFY(!middle->isSelected());
    QVERIFY(bottom->isSelected());
    // Removing the current bottom layer leaves no current layer, even though the middle one
    // remains.
    p.removeLayer(bottom);
    QVERIFY(!p.currentLayer());
    QCOMPARE(p.layerModel()->count(), 1);
    // removeLayer does not delete the layers it removes; the test deletes them.
    delete top;
    delete bottom;
}

void TestProject::moveLayer_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("order");
    // The layers start as A, B, C from top to bottom. The rows agree with "to" counting positions
    // before the move. After removing A, (0, 2) inserts it at 2 - 1 = 1, giving BAC, and (0, 1)
    // puts it back unchanged. The (0, 0) row expects the same BCA as (0, count).
    QTest::newRow("(0, count)") << 0 << 3 << "BCA";
    QTest::newRow("(0, 0)") << 0 << 0 << "BCA";
    QTest::newRow("(0, 1)") << 0 << 1 << "ABC";
    QTest::newRow("(2, 0)") << 2 << 0 << "CAB";
    QTest::newRow("(1, 0)") << 1 << 0 << "BAC";
    QTest::newRow("(0, 2)") << 0 << 2 << "BAC";
}

void TestProject::moveLayer()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, order);
    Project p(4, 4);
    // C is inserted first and ends at the bottom, so the final order is A, B, C from top to
    // bottom.
    for (const char* n : {"C", "B", "A"}) {
        BitmapLayer* l = addLayer(p, 0);
        l->setName(QString::fromLatin1(n));
        p.setCurrentLayer(nullptr); // insert on top
    }
    QString got;
    p.moveLayer(from, to);
    for (Layer* l : p.layers()) got += l->name();
    QCOMPARE(got, order);
}

void TestProject::getLayer()
{
    Project p(4, 4);
    BitmapLayer* a = addLayer(p, 0);
    QCOMPARE(p.getLayer(0), a);
    // An index outside the list gives null rather than failing.
    QVERIFY(!p.getLayer(1));
    QVERIFY(!p.getLayer(-1));
    QCOMPARE(p.getLayerIndex(a), 0);
    // A layer made with the project as its parent but never inserted has index -1.
    BitmapLayer other(&p, 1, 1);
    QCOMPARE(p.getLayerIndex(&other), -1);
    // An index out of range clears the current layer.
    p.setCurrentLayerIndex(5);
    QVERIFY(!p.currentLayer());
}

void TestProject::savedName()
{
    Project p(4, 4);
    addLayer(p, 0);
    addLayer(p, 0);
    SaveSettings png;
    png.format = SaveSettings::Png;
    // A PNG save leaves the filename empty and keeps the "Untitled*" name. The default settings
    // used for the .mvx save adopt the path, take the file name as the project name and emit
    // undoCleanStateChanged once.
    p.setSaved(QStringLiteral("/tmp/x/picture.png"), png);
    QCOMPARE(p.filename(), QString());
    QCOMPARE(p.name(), QStringLiteral("Untitled*"));
    SaveSettings mvx;
    QSignalSpy clean(&p, &Project::undoCleanStateChanged);
    p.setSaved(QStringLiteral("/tmp/x/doc.mvx"), mvx);
    QCOMPARE(p.filename(), QStringLiteral("/tmp/x/doc.mvx"));
    QCOMPARE(p.name(), QStringLiteral("doc.mvx"));
    QCOMPARE(clean.count(), 1);
}

void TestProject::resizeCanvasSameRectDoesNothing()
{
    Project p(30, 20);
    QSignalSpy size(&p, &Project::sizeChanged);
    // A resize to the current rect succeeds without emitting sizeChanged.
    QVERIFY(p.resizeCanvas(QRect(0, 0, 30, 20), true));
    QVERIFY(p.resizeImage(QRect(0, 0, 30, 20)));
    QCOMPARE(size.count(), 0);
}

void TestProject::resizeCanvasAndImage()
{
    Project p(solidImage(40, 30, 0xff00ff00u));
    auto* layer = qobject_cast<BitmapLayer*>(p.currentLayer());
    p.selection()->selectAll();
    QSignalSpy size(&p, &Project::sizeChanged);
    // The rect is the new canvas in old coordinates. The 40 x 30 layer moves by (-10, -5) and is
    // cut to what lies inside, x 0..29 and y 0..24, so 30 x 25. The selection follows it. The new
    // width of 100 needs ceil(100 / 64) = 2 tile columns.
    QVERIFY(p.resizeCanvas(QRect(10, 5, 100, 50), true));
    QCOMPARE(size.count(), 1);
    QCOMPARE(p.width(), 100);
    QCOMPARE(p.tilesPerRow(), 2);
    QCOMPARE(p.selection()->mask()->rect(), QRect(0, 0, 100, 50));
    QCOMPARE(p.selection()->bounds(), QRect(0, 0, 30, 25));
    QCOMPARE(layer->pixels()->rect(), QRect(0, 0, 30, 25));
    // Resizing the image to 50 x 25 halves everything. The 30 x 25 layer becomes 15 x 13, rounding
    // 12.5 up, and the selection is cleared.
    QVERIFY(p.resizeImage(QRect(0, 0, 50, 25)));
    QCOMPARE(p.pyramid().at(0)->size(), QSize(50, 25));
    QVERIFY(p.selection()->isClear());
    QCOMPARE(layer->pixels()->rect(), QRect(0, 0, 15, 13)); // ceil(25 x 0.5)
}

void TestProject::sampleColour()
{
    Project p(20, 20);
    p.setUserColour(QColor(1, 2, 3));
    QCOMPARE(p.sampleColour(Vec2f(5, 5), false, 3), QColor(1, 2, 3)); // no current layer
    BitmapLayer* layer = addLayer(p, 0x00000000u);
    QColor c = p.sampleColour(Vec2f(5, 5), false, 3);
    // A fully transparent layer samples as 0, not as the user colour.
    QCOMPARE(c.rgba(), 0x00000000u);
    layer->pixels()->fill(0xff402010u);
    c = p.sampleColour(Vec2f(5, 5), false, 3);
    QCOMPARE(c.rgba(), 0xff402010u); // 25 samples give alpha 255
    // Ten of 25 samples (the left two columns) transparent: alpha int(15 x 10.2) = 153.
    layer->pixels()->fillRect(0x00ffffffu, StepRect(QRect(0, 0, 3, 20), 1));
    c = p.sampleColour(Vec2f(4, 10), false, 2);
    QCOMPARE(c.alpha(), 153);
    QCOMPARE(c.red(), 0x40);
    // The clone-source and brush path: the project's brush surface samples the same way.
    QCOMPARE(p.brushSurface()->sampleColour(Vec2f(4, 10), 2, false).alpha(), 153);
    QCOMPARE(p.brushSurface()->bounds(), QRect(0, 0, 20, 20));
}

void TestProject::sampleColourMerged()
{
    Project p(solidImage(64, 64, 0xff804020u));
    // The project is activated and given a 1:1 viewport before the merged reads, which sample its
    // composite.
    p.setIsActive(true);
    p.setViewport(QRect(0, 0, 64, 64), QPointF(), 1.0f);
    QCOMPARE(p.sampleColour(Vec2f(30, 30), true, 5).rgba(), 0xff804020u);
    QCOMPARE(p.compositeColourAt(Vec2f(10, 10)).rgba(), 0xff804020u);
    QCOMPARE(p.compositeColourAt(Vec2f(-10, 10)).rgba(), 0u); // outside colour
}

void TestProject::toolSwitching()
{
    Project p(8, 8);
    CountingTool a, b;
    // setTool activates the tool and gives it the project. Setting the same tool again does not
    // activate it again. Switching deactivates the old tool and clears its project, and a null
    // tool deactivates the current one.
    p.setTool(&a);
    QVERIFY(a.isActive());
    QCOMPARE(a.project(), &p);
    p.setTool(&a);
    QCOMPARE(a.activations, 1);
    p.setTool(&b);
    QCOMPARE(a.deactivations, 1);
    QVERIFY(!a.project());
    QVERIFY(b.isActive());
    p.setTool(nullptr);
    QVERIFY(!b.isActive());
}

void TestProject::activation()
{
    Project p(50, 40);
    QSignalSpy spy(&p, &Project::isActiveChanged);
    // Activation allocates the canvas-sized block surface, layer scratch and stroke buffer. The
    // filter preview shares the stroke buffer's memory and cannot be resized.
    p.setIsActive(true);
    QCOMPARE(spy.count(), 1);
    QVERIFY(p.canComposite());
    QCOMPARE(p.blockSurface()->size(), QSize(50, 40));
    QCOMPARE(p.layerScratch()->size(), QSize(50, 40));
    QCOMPARE(p.strokeBuffer()->size(), QSize(50, 40));
    QCOMPARE(p.filterPreviewSurface()->bits(), p.strokeBuffer()->bits());
    QVERIFY(!p.filterPreviewSurface()->isResizable());
    // A repeated activation emits nothing. Deactivation drops the stroke buffer and the filter
    // preview and emits the signal again.
    p.setIsActive(true);
    QCOMPARE(spy.count(), 1);
    p.setIsActive(false);
    QVERIFY(!p.strokeBuffer());
    QVERIFY(!p.filterPreviewSurface());
    QCOMPARE(spy.count(), 2);
}

void TestProject::mergedSurfaceOfInactiveProject()
{
    Project p(solidImage(16, 16, 0xff0000ffu));
    BitmapLayer* top = addLayer(p, 0x00000000u);
    top->pixels()->fillRect(0xffff0000u, StepRect(QRect(0, 0, 8, 16), 1));
    // The project is never activated, and mergedSurface still composites: the red left half lies
    // over the blue background. The second call shows the hidden layer gone.
    ImageSurface* merged = p.mergedSurface();
    QVERIFY(merged);
    QCOMPARE(merged->pixel(2, 2), 0xffff0000u);
    QCOMPARE(merged->pixel(12, 2), 0xff0000ffu);
    top->setIsVisible(false);
    merged = p.mergedSurface();
    QCOMPARE(merged->pixel(2, 2), 0xff0000ffu);
}

void TestProject::deactivationFlushesAndDropsDabs()
{
    Project p(solidImage(32, 32, 0xff000000u));
    p.setIsActive(true);
    auto* layer = qobject_cast<BitmapLayer*>(p.currentLayer());
    QMutexLocker hold(&p.mutex()); // keep the command thread from running it
    auto* cmd = new FillCommand(layer, 0xff00ff00u, true);
    // The command asks for the command thread, which cannot take it while the test holds the lock,
    // so it stays queued alongside the dab.
    cmd->run(&p);
    auto* dab = new PaintDab;
    dab->x = dab->y = 10;
    dab->size = 5;
    dab->colour = Qt::red;
    p.queueDab(dab);
    p.setIsActive(false); // flushes on this thread (the project lock is recursive)
    hold.unlock();
    // Deactivation ran the queued fill and put it on the undo stack, and it left no dabs pending.
    QCOMPARE(layer->pixels()->pixel(3, 3), 0xff00ff00u);
    QCOMPARE(p.undoStack()->count(), 1);
    QVERIFY(!p.hasPendingDabs());
    auto* late = new PaintDab;
    late->size = 3;
    p.queueDab(late); // an inactive project drops dabs at once
    QVERIFY(!p.hasPendingDabs());
}

void TestProject::commandThreadAndUndo()
{
    Project p(solidImage(32, 32, 0xff000000u));
    auto* layer = qobject_cast<BitmapLayer*>(p.currentLayer());
    // The fills use the colours 0xff000001 to 0xff000005, all queued for the command thread.
    for (int i = 0; i < 5; ++i) (new FillCommand(layer, 0xff000001u + unsigned(i), true))->run(&p);
    // Undo flushes the queue first: the last queued command is the step undone.
    p.undo();
    QCOMPARE(p.undoStack()->count(), 5);
    QCOMPARE(p.undoStack()->index(), 4);
    // Undoing the fifth fill restores 0xff000004, the value its redo recorded at (0, 0).
    QCOMPARE(layer->pixels()->pixel(0, 0), 0xff000004u);
    p.redo();
    QCOMPARE(layer->pixels()->pixel(0, 0), 0xff000005u);
    (new FillCommand(layer, 0xff0000ffu, false))->run(&p);
    QCOMPARE(layer->pixels()->pixel(0, 0), 0xff0000ffu);
    QCOMPARE(p.undoStack()->index(), 6);
}

void TestProject::deleteWhileRendering()
{
    // Each round deletes a busy project. Round 1 first waits for the full-quality pass and round 2
    // first changes the viewport; rounds 0 and 3 delete it straight after queueing.
    for (int round = 0; round < 4; ++round) {
        auto* p = new Project(solidImage(700, 500, 0xff203040u));
        p->setIsActive(true);
        // A half-transparent multiply layer, dabs, queued fills, opacity changes and recomposites
        // keep work in flight on the pool when the project is deleted.
        BitmapLayer* top = addLayer(*p, 0x80ff0000u);
        top->setBlendMode(Layer::BlendMode_Multiply);
        p->setViewport(QRect(0, 0, 700, 500), QPointF(), 0.5f);
        for (int i = 0; i < 30; ++i) {
            auto* dab = new PaintDab;
            dab->x = 10.0f * i;
            dab->y = 7.0f * i;
            dab->size = 40;
            dab->hardness = 0.5f;
            dab->colour = QColor(0, 255, 0, 128);
            p->queueDab(dab);
            (new FillCommand(top, 0x40000000u + unsigned(i), true))->run(p);
            top->setOpacity(0.01f * i);
            p->recompositeRect(QRect(i * 20, i * 10, 64, 64));
        }
        p->startHqTimer();
        // A full-quality pass under way: the project's one-second timer starts it, and nothing marks its
        // start, so this waits out the timer (the only wait of the test).
        if (round == 1) QTest::qWait(1100);
        if (round == 2) p->setViewport(QRect(0, 0, 300, 300), QPointF(), 0.25f);
        delete p;
        // Nothing of the deleted project's work is left running on the pool (blocks finishing on a pool
        // thread are given the time they need, however busy the machine).
        QTRY_COMPARE_WITH_TIMEOUT(workerPool()->activeThreadCount(), 0, 120000);
    }
}

QTEST_MAIN(TestProject)
#include "tst_project.moc"
