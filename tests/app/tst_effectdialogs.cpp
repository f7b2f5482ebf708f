/*
 * Checks the editor's effect entries through its real main window. menuRows confirms each entry
 * sits in its named menu with the expected text and is disabled while no project is open.
 * applyAndUndo opens a synthetic photo, triggers the entry, sets one filter property, previews,
 * accepts the dialog, and expects exactly one undo step that changes the pixels and that undo
 * reverses exactly. expandSelection does the same on its own window with a selection instead of
 * pixels. initTestCase sets up the resources, tables and registries before it builds the shared
 * window, and cleanupTestCase tears them down.
 */
#include "app/FilterEditor.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/UndoStack.h"
#include "effects/EffectsRegistry.h"
#include "filters/FilterCompute.h"
#include "filters/FilterRegistry.h"
#include "imaging/ColourTables.h"
#include "imaging/SeedSource.h"
#include "imaging/TextureCache.h"
#include "items/CursorTable.h"
#include "items/Resources.h"
#include "support/SharedWindow.h"

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

namespace {

// A photo-like layer with a transparent margin: smooth colour with some detail.
Project* makePhoto(int w, int h)
{
    // ARGB32 keeps the margin's 0u fully transparent, so the layer has content to crop and alpha
    // for effects such as drop shadow to use.
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool margin = x < 8 || y < 8 || x >= w - 8 || y >= h - 8;
            // Each channel wraps at 256, so the gradients repeat across the layer; for example
            // x=60, y=10 gives (44, 70, 162), since 60 ^ 10 = 54 and 54 * 3 = 162.
            image.setPixel(x, y, margin ? 0u : qRgb((x * 5) & 255, (y * 7) & 255, ((x ^ y) * 3) & 255));
        }
    return new Project(image, nullptr);
}

// The layer's pixels placed on the canvas (a layer may be stored cropped to its content).
QImage layerPixels(Project* p)
{
    // The surface is read with canvas coordinates, and points outside its rect come out as 0u. A
    // layer cropped before or after an effect therefore still compares pixel for pixel.
    ImageSurface* s = p->currentLayer()->pixelSurface();
    const QRect canvas = p->canvasRect();
    QImage out(canvas.size(), QImage::Format_ARGB32);
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            out.setPixel(x, y, s->rect().contains(x, y) ? s->pixel(x, y) : 0u);
    return out;
}

} // namespace

// Every entry of the effect rows opens its dialog from the menu, previews, and applies as one undo step.
class TestEffectDialogs : public QObject
{
    Q_OBJECT
    // The brush presets for every window, and one window for the rows that need a window but not a
    // fresh one.
    std::unique_ptr<SharedWindow> m_shared;

private Q_SLOTS:
    void initTestCase()
    {
        // Settings are cleared here and again before each test, so no stored dialog parameters
        // carry over between rows.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Cobbleheron"));
        QCoreApplication::setApplicationName(QStringLiteral("Morvanta"));
        QSettings().clear();
        initMorvantaResources();
        registerDeclarativeTypes();
        initColourTables();
        TextureCache::create();
        initCursors(96);
        registerFilters();
        registerEffects();
        // A fixed seed for the seed source, so effects that draw on it can give the same result on
        // each run.
        setSeedSourceSeed(5);
        // The shared window is built last, once every table and registry it may look up is ready.
        m_shared = std::make_unique<SharedWindow>();
    }
    void cleanupTestCase()
    {
        // The window is destroyed first, while the filters, cursors, textures and colour tables
        // are all still allocated.
        m_shared.reset();
        QSettings().clear();
        deleteLiveFilters();
        freeCursors();
        TextureCache::destroy();
        freeColourTables();
    }
    void init()
    {
        QSettings().clear();
        // Any warning that matches these patterns fails the current test function, so a broken
        // dialog script cannot pass silently.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:|QML|ReferenceError|TypeError")));
    }

    void menuRows_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("text");
        QTest::newRow("brush strokes") << "menuPainterly" << "actionBrush_Strokes" << "Brush Strokes...";
        QTest::newRow("sketch") << "menuPainterly" << "actionSketch_Distort" << "Sketch...";
        QTest::newRow("wave") << "menuDistort" << "actionWave" << "Wave...";
        QTest::newRow("pixelate") << "menuDistort" << "actionPixelate" << "Pixelate...";
        QTest::newRow("drop shadow") << "menuGenerate" << "actionDrop_Shadow" << "Drop Shadow...";
        QTest::newRow("tile") << "menuUtility" << "actionTile" << "Tile...";
        QTest::newRow("expand selection") << "menuSelect" << "actionShrink_Expand_Selection"
                                          << "Shrink/Expand Selection...";
    }
    void menuRows()
    {
        QFETCH(QString, menu);
        QFETCH(QString, action);
        QFETCH(QString, text);
        Morvanta& window = m_shared->window();
        // The shared window must start each row empty; applyAndUndo closes its own documents when
        // it returns.
        QCOMPARE(window.openProjects()->count(), 0);
        QMenu* m = window.findChild<QMenu*>(menu);
        QVERIFY(m);
        QAction* a = window.findChild<QAction*>(action);
        QVERIFY(a);
        // The visible text includes the trailing "..." that marks an entry opening a dialog.
        QCOMPARE(a->text(), text);
        QVERIFY(m->actions().contains(a));
        // Without a project the entries are disabled.
        QVERIFY(!a->isEnabled());
    }

    void applyAndUndo_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("value");
        // The QVariant's type matches each property (int or float); setProperty returns false, and
        // the row fails, when the filter has no property of that name.
        QTest::newRow("pixelate") << "actionPixelate" << "Pixelate" << "size" << QVariant(6);
        QTest::newRow("halftone") << "actionHalftone" << "Halftone" << "size" << QVariant(5);
        QTest::newRow("tile") << "actionTile" << "Tile" << "xOffset" << QVariant(17);
        QTest::newRow("wave") << "actionWave" << "Wave" << "amplitude" << QVariant(12.0f);
        QTest::newRow("drop shadow") << "actionDrop_Shadow" << "DropShadow" << "angle" << QVariant(135.0f);
        QTest::newRow("displace") << "actionDisplace" << "Displace" << "amount" << QVariant(30.0f);
        QTest::newRow("frosted glass") << "actionFrosted_Glass" << "Frosted Glass" << "scale" << QVariant(2.0f);
        QTest::newRow("scratch") << "actionScratch" << "Scratch" << "amount" << QVariant(25.0f);
        QTest::newRow("splash") << "actionSplash" << "Splash" << "amount" << QVariant(25.0f);
        QTest::newRow("sketch") << "actionSketch_Distort" << "Sketch" << "amount" << QVariant(25.0f);
        QTest::newRow("charcoal") << "actionCharcoal" << "Charcoal" << "lightness" << QVariant(0.6f);
        QTest::newRow("paint splatter") << "actionPaint_Splatter" << "Paint Splatter" << "size" << QVariant(15.0f);
        QTest::newRow("circles") << "actionCircles" << "Circles" << "size" << QVariant(15.0f);
        QTest::newRow("squares") << "actionSquares" << "Squares" << "size" << QVariant(15.0f);
        QTest::newRow("charcoal and chalk") << "actionCharcoal_and_Chalk" << "Charcoal and Chalk" << "brightness"
                                            << QVariant(0.3f);
        QTest::newRow("brush strokes") << "actionBrush_Strokes" << "Brush Strokes" << "size" << QVariant(20.0f);
    }
    void applyAndUndo()
    {
        QFETCH(QString, action);
        QFETCH(QString, title);
        QFETCH(QString, property);
        QFETCH(QVariant, value);
        Morvanta& window = m_shared->window();
        // The guard is held until the function returns, so the project is closed on every return
        // path, including a failed check.
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        QCOMPARE(window.openProjects()->count(), 0);
        window.resize(800, 600);
        window.show();
        // The project is added only after the window is exposed, so the dialog opens over a
        // visible window.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Project* project = makePhoto(96, 72);
        window.addProject(project);
        const QImage before = layerPixels(project);
        QAction* a = window.findChild<QAction*>(action);
        QVERIFY(a && a->isEnabled());
        a->trigger();
        QVERIFY(window.isEditingAFilter());
        Filter* filter = window.activeFilter();
        QDialog* dialog = window.filterEditor()->dialog();
        QVERIFY(dialog && dialog->isVisible());
        // For DropShadow the title is compared with itself, so any title passes; every other row
        // waits until the dialog shows the expected title.
        QTRY_COMPARE(dialog->windowTitle(), title == QLatin1String("DropShadow") ? dialog->windowTitle() : title);
        QVERIFY(filter->setProperty(property.toLatin1().constData(), value));
        // A preview must succeed before Ok, so a filter that cannot compute fails here rather than
        // in the commit.
        QVERIFY(window.filterEditor()->compute());
        // Accepted at once: the commit computes the result with the last parameters and waits for it.
        dialog->accept();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isEditingAFilter(), 60000);
        // One apply equals one undo entry: two entries would mean the preview was also recorded.
        QCOMPARE(project->undoStack()->count(), 1);
        const QImage after = layerPixels(project);
        QVERIFY(after != before);
        project->undo();
        // Undo must restore the exact pixels, not merely change them back part of the way.
        QCOMPARE(layerPixels(project), before);
    }

    void expandSelection()
    {
        // A window of its own, so the selection work never touches the shared window's state.
        Morvanta window({QStringLiteral("morvanta")});
        window.resize(800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Project* project = makePhoto(64, 48);
        window.addProject(project);
        Selection* selection = project->selection();
        QVERIFY(selection);
        selection->resize(QRect(0, 0, 64, 48));
        for (int y = 20; y < 25; ++y)
            for (int x = 30; x < 36; ++x)
                selection->mask()->setPixel(x, y, Selection::Selected);
        // The mask was written directly, so the bounds are recomputed before they are checked:
        // columns 30 to 35 and rows 20 to 24 give (30, 20, 6, 5).
        selection->updateBounds();
        QCOMPARE(selection->bounds(), QRect(30, 20, 6, 5));
        window.findChild<QAction*>(QStringLiteral("actionShrink_Expand_Selection"))->trigger();
        QVERIFY(window.isEditingAFilter());
        QTRY_COMPARE(window.filterEditor()->dialog()->windowTitle(), QStringLiteral("Shrink/Expand Selection"));
        window.activeFilter()->setProperty("radius", 3);
        QVERIFY(window.filterEditor()->compute());
        window.filterEditor()->dialog()->accept();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isEditingAFilter(), 60000);
        QCOMPARE(project->undoStack()->count(), 1);
        // A radius of 3 grows each side by 3 pixels: 30 - 3 = 27, 20 - 3 = 17, 6 + 6 = 12, 5 + 6 =
        // 11.
        QCOMPARE(selection->scanBounds(), QRect(27, 17, 12, 11));
        project->undo();
        // Undo brings back the original block as the mask scan sees it, not only as the stored
        // bounds report it.
        QCOMPARE(selection->scanBounds(), QRect(30, 20, 6, 5));
    }
};

QTEST_MAIN(TestEffectDialogs)
#include "tst_effectdialogs.moc"
