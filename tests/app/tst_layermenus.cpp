// The Edit menu's selection entries and the Layer menu: object names, shortcuts, and a run of layer
// and selection edits through them with undo.
#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/UndoStack.h"
#include "document/commands/CommandRegistry.h"
#include "imaging/ColourTables.h"
#include "items/CursorTable.h"
#include "items/Resources.h"

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

class TestLayerMenus : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Cobbleheron"));
        QCoreApplication::setApplicationName(QStringLiteral("Morvanta"));
        QSettings().clear();
        initMorvantaResources();
        registerDeclarativeTypes();
        initColourTables();
        initCursors(96);
        registerCommands();
    }
    void cleanupTestCase()
    {
        QSettings().clear();
        freeCursors();
        freeColourTables();
    }

    void entries_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shortcut");
        auto row = [](const char* menu, const char* action, const char* text, const char* key) {
            QTest::addRow("%s", action) << QString::fromLatin1(menu) << QString::fromLatin1(action)
                                        << QString::fromLatin1(text) << QString::fromLatin1(key);
        };
        row("", "actionSelect_All", "Select All", "Ctrl+A");
        row("", "actionSelect_None", "Select None", "Ctrl+D");
        row("menuEdit", "actionClear_Selection", "Fill Selection...", "Del");
        row("menuLayer", "actionNew_Layer", "New Layer", "Ctrl+Shift+N");
        row("menuLayer", "actionNew_Layer_From_Merged", "New Layer From Merged", "Ctrl+Shift+E");
        row("menuLayer", "actionDuplicate_Layer", "Duplicate Layer", "Ctrl+J");
        row("menuLayer", "actionDelete_Layer", "Delete Layer", "");
        row("menuAdd_Mask", "actionReveal_All", "Reveal All", "");
        row("menuAdd_Mask", "actionHide_All", "Hide All", "");
        row("menuAdd_Mask", "actionReveal_Selection", "Reveal Selection", "");
        row("menuAdd_Mask", "actionHide_Selection", "Hide Selection", "");
        row("menuLayer", "actionApply_Mask", "Apply Mask", "");
        row("menuLayer", "actionDelete_Mask", "Delete Mask", "");
        row("menuLayer", "actionMerge_Down", "Merge Down", "Ctrl+E");
        row("menuLayer", "actionMerge_All_Layers", "Merge All Layers", "");
    }
    void entries()
    {
        QFETCH(QString, menu);
        QFETCH(QString, action);
        QFETCH(QString, text);
        QFETCH(QString, shortcut);
        Morvanta window({QStringLiteral("morvanta")});
        auto* a = window.findChild<QAction*>(action);
        QVERIFY(a);
        QCOMPARE(a->text(), text);
        QCOMPARE(a->shortcut().toString(), shortcut);
        QVERIFY(!a->isEnabled()); // no project yet
        if (!menu.isEmpty()) {
            auto* m = window.findChild<QMenu*>(menu);
            QVERIFY(m);
            QVERIFY(m->actions().contains(a));
        }
        a->trigger(); // nothing to act on: nothing happens
    }

    void editsThroughTheMenus()
    {
        Morvanta window({QStringLiteral("morvanta")});
        QImage image(40, 30, QImage::Format_ARGB32);
        image.fill(0xff3366ccu);
        auto* project = new Project(image, nullptr);
        window.addProject(project);
        QCOMPARE(window.project(), project);
        auto trigger = [&](const char* name) {
            auto* a = window.findChild<QAction*>(QLatin1String(name));
            QVERIFY2(a && a->isEnabled(), name);
            a->trigger();
        };
        UndoStack* history = project->undoStack();
        trigger("actionNew_Layer");
        QCOMPARE(project->layers().size(), 2);
        trigger("actionDuplicate_Layer");
        QCOMPARE(project->layers().size(), 3);
        trigger("actionMerge_Down");
        QCOMPARE(project->layers().size(), 2);
        trigger("actionReveal_All");
        QVERIFY(project->currentLayer()->hasMask());
        trigger("actionDelete_Mask");
        QVERIFY(!project->currentLayer()->hasMask());
        trigger("actionMerge_All_Layers");
        QCOMPARE(project->layers().size(), 1);
        QCOMPARE(history->index(), 6);
        trigger("actionSelect_All");
        QVERIFY(project->selection()->isFilledWith(Selection::Selected));
        // Fill Selection asks first; Ok with the first-use choice (transparency) clears the selected pixels.
        setModalDialogRunner([](QDialog*) { return int(DialogView::Accept); });
        window.onClearSelection();
        setModalDialogRunner({});
        auto* layer = qobject_cast<BitmapLayer*>(project->currentLayer());
        QVERIFY(layer && layer->pixels()->isEmpty());
        project->undo();
        QCOMPARE(layer->pixels()->pixel(5, 5), 0xff3366ccu);
        trigger("actionSelect_None");
        QVERIFY(project->selection()->isClear());
        QVERIFY(QMetaObject::invokeMethod(&window, "setSelectionFromLayer", Q_ARG(Layer*, layer)));
        QCOMPARE(project->selection()->bounds(), QRect(0, 0, 40, 30));
        // Undo walks back to the image alone.
        while (history->canUndo())
            project->undo();
        QCOMPARE(project->layers().size(), 1);
        QCOMPARE(project->layers().first()->name(), QStringLiteral("Background"));
        QVERIFY(project->selection()->isClear());
        while (history->canRedo())
            project->redo();
        QCOMPARE(project->layers().size(), 1);
        QCOMPARE(project->selection()->bounds(), QRect(0, 0, 40, 30));
    }
};

QTEST_MAIN(TestLayerMenus)
#include "tst_layermenus.moc"
