// The Image menu and the Edit menu's Transform entries: object names and menus, and canvas turns,
// flips, a crop and layer turns through them, each undone.
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/layers/BitmapLayer.h"
#include "document/commands/HistoryCommand.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/UndoStack.h"
#include "document/commands/CommandRegistry.h"
#include "imaging/ColourTables.h"
#include "items/CursorTable.h"
#include "items/Resources.h"

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

// Each menu entry is checked by its object name in a fresh window with no project, and each edit
// is followed by an undo, so every check starts again from the untouched 40 by 30 picture.
class TestCanvasMenus : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Test mode points QSettings and the standard paths at test locations, so clearing
        // settings here and at cleanup leaves the user's own settings alone.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Cobbleheron"));
        QCoreApplication::setApplicationName(QStringLiteral("Morvanta"));
        QSettings().clear();
        // The resources, declarative types, colour tables, cursors and commands are set up once,
        // before any Morvanta window is built by the tests below.
        initMorvantaResources();
        registerDeclarativeTypes();
        initColourTables();
        initCursors(96);
        registerCommands();
    }
    void cleanupTestCase()
    {
        QSettings().clear();
        // Releases the cursors and colour tables set up in initTestCase.
        freeCursors();
        freeColourTables();
    }

    void entries_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("text");
        auto row = [](const char* menu, const char* action, const char* text) {
            // Each row is named after the action's object name; the text is read as UTF-8 so the
            // degree sign compares equal to the action's text.
            QTest::addRow("%s", action) << QString::fromLatin1(menu) << QString::fromLatin1(action)
                                        << QString::fromUtf8(text);
        };
        row("menuTransform", "actionRotate_90", "Rotate 90° CW");
        row("menuTransform", "actionRotate_180", "Rotate 180°");
        row("menuTransform", "actionRotate_270", "Rotate 90° CCW");
        row("menuTransform", "actionFlip_Horizontal", "Flip Horizontal");
        row("menuTransform", "actionFlip_Vertical", "Flip Vertical");
        row("menuImage", "actionCrop_to_Selection", "Crop to Selection");
        row("menuImage", "actionRotate_Canvas_90", "Rotate Canvas 90° CW");
        row("menuImage", "actionRotate_Canvas_180", "Rotate Canvas 180°");
        row("menuImage", "actionRotate_Canvas_270", "Rotate Canvas 90° CCW");
        row("menuImage", "actionFlip_Canvas_Horizontal", "Flip Canvas Horizontal");
        row("menuImage", "actionFlip_Canvas_Vertical", "Flip Canvas Vertical");
    }
    void entries()
    {
        QFETCH(QString, menu);
        QFETCH(QString, action);
        QFETCH(QString, text);
        // A window built without a project, so every entry must start disabled.
        Morvanta window({QStringLiteral("morvanta")});
        auto* a = window.findChild<QAction*>(action);
        QVERIFY(a);
        QCOMPARE(a->text(), text);
        QVERIFY(!a->isEnabled()); // no project yet
        auto* m = window.findChild<QMenu*>(menu);
        QVERIFY(m);
        QVERIFY(m->actions().contains(a));
        a->trigger(); // nothing to act on: nothing happens
    }

    void editsThroughTheMenus()
    {
        Morvanta window({QStringLiteral("morvanta")});
        // A flat picture with one red marker pixel at (0, 0); where the marker lands shows how
        // each command moved the pixels.
        QImage image(40, 30, QImage::Format_ARGB32);
        image.fill(0xff3366ccu);
        image.setPixel(0, 0, 0xffff0000u);
        auto* project = new Project(image, nullptr);
        window.addProject(project);
        auto trigger = [&](const char* name) {
            auto* a = window.findChild<QAction*>(QLatin1String(name));
            QVERIFY2(a && a->isEnabled(), name);
            a->trigger();
        };
        auto* layer = qobject_cast<BitmapLayer*>(project->currentLayer());
        QVERIFY(layer);
        UndoStack* history = project->undoStack();

        // Turning the canvas 90° clockwise swaps the sides to 30 by 40, and the marker at (0, 0)
        // goes to (height - 1 - y, x) = (29, 0).
        trigger("actionRotate_Canvas_90");
        QCOMPARE(project->width(), 30);
        QCOMPARE(project->height(), 40);
        QCOMPARE(layer->pixels()->pixel(29, 0), 0xffff0000u);
        QCOMPARE(history->command(history->index() - 1)->name(), QStringLiteral("Rotate Canvas 90 CW"));
        project->undo();
        QCOMPARE(project->width(), 40);
        QCOMPARE(layer->pixels()->pixel(0, 0), 0xffff0000u);

        // A vertical flip sends row 0 to row 30 - 1 = 29, with the column kept.
        trigger("actionFlip_Canvas_Vertical");
        QCOMPARE(layer->pixels()->pixel(0, 29), 0xffff0000u);
        project->undo();
        // A layer turned 180° puts the marker in the far corner, (40 - 1, 30 - 1) = (39, 29).
        trigger("actionRotate_180");
        QCOMPARE(layer->pixels()->pixel(39, 29), 0xffff0000u);
        QCOMPARE(history->command(history->index() - 1)->name(), QStringLiteral("Rotate Layer 180"));
        project->undo();
        QCOMPARE(layer->pixels()->pixel(0, 0), 0xffff0000u);

        // Select All is triggered first so that a selection mask exists; the mask is then cleared
        // down to two pixels.
        trigger("actionSelect_All");
        project->selection()->mask()->fill(Selection::Unselected);
        project->selection()->mask()->setPixel(5, 6, Selection::Selected);
        project->selection()->mask()->setPixel(9, 7, Selection::Selected);
        project->selection()->updateBounds();
        // The selected pixels (5, 6) and (9, 7) have bounds x 5 to 9 and y 6 to 7, which gives the
        // 5 by 2 canvas checked next.
        trigger("actionCrop_to_Selection");
        QCOMPARE(project->width(), 5);
        QCOMPARE(project->height(), 2);
        QCOMPARE(history->command(history->index() - 1)->name(), QStringLiteral("Crop Canvas"));
        project->undo();
        QCOMPARE(project->width(), 40);
        // Undoing the crop brings back the layer's full rectangle as well as the canvas size, and
        // the marker at its old place.
        QCOMPARE(layer->pixels()->rect(), QRect(0, 0, 40, 30));
        QCOMPARE(layer->pixels()->pixel(0, 0), 0xffff0000u);

        // With a selection the Transform entries turn or flip the selected pixels only.
        ImageSurface* mask = project->selection()->mask();
        mask->fill(Selection::Unselected);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 10; ++x) mask->setPixel(x, y, Selection::Selected);
        project->selection()->updateBounds();
        // The block covers x 0 to 9 and y 0 to 3, so a horizontal flip inside it moves the marker
        // from column 0 to column 9 and leaves pixels outside the block, such as (39, 29), as they
        // were.
        trigger("actionFlip_Horizontal");
        QCOMPARE(history->command(history->index() - 1)->name(), QStringLiteral("Transform Selection"));
        QCOMPARE(layer->pixels()->pixel(9, 0), 0xffff0000u);
        QCOMPARE(layer->pixels()->pixel(0, 0), 0xff3366ccu);
        QCOMPARE(layer->pixels()->pixel(39, 29), 0xff3366ccu);
        project->undo();
        QCOMPARE(layer->pixels()->pixel(0, 0), 0xffff0000u);
        QCOMPARE(layer->pixels()->pixel(9, 0), 0xff3366ccu);
        trigger("actionRotate_90");
        QCOMPARE(history->command(history->index() - 1)->name(), QStringLiteral("Transform Selection"));
        // The 10 x 4 block turns about (4, 1): its top-left pixel lands at (4, -3), off the canvas top.
        QCOMPARE(layer->pixels()->pixel(4, -3), 0xffff0000u);
        // The mask turns with the pixels: column 4 is still selected after the turn, but (0, 0) is
        // no longer selected.
        QCOMPARE(mask->pixel(4, 0), Selection::Selected);
        QCOMPARE(mask->pixel(0, 0), Selection::Unselected);
        project->undo();
        QCOMPARE(layer->pixels()->pixel(0, 0), 0xffff0000u);
        QCOMPARE(mask->pixel(0, 0), Selection::Selected);
    }
};

// Qt Test's main creates the application object before the test slots run.
QTEST_MAIN(TestCanvasMenus)
#include "tst_canvasmenus.moc"
