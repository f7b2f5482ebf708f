// The Edit menu's selection entries and the Layer menu: object names, shortcuts, and a run of layer
// and selection edits through them with undo; the layer panel's context menu keeps the Layer menu's
// rules for the row it is opened on.
#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/MainView.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/UndoStack.h"
#include "document/commands/CommandRegistry.h"
#include "document/layers/BitmapLayer.h"
#include "document/layers/TextLayer.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageSurface.h"
#include "items/CursorTable.h"
#include "items/DropDownItem.h"
#include "items/Resources.h"

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QQuickItem>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

namespace {

ImageSurface* newMask(int w, int h)
{
    auto* mask = new ImageSurface(QRect(0, 0, w, h));
    mask->setMono(true);
    mask->fill(0xffffffffu);
    return mask;
}

// The rows are delegates: found through the visual tree, not the object tree.
QQuickItem* findRow(QQuickItem* root, int idx)
{
    if (!root) return nullptr;
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == QLatin1String("layerRow") && child->property("layerIdx").toInt() == idx)
            return child;
        if (QQuickItem* found = findRow(child, idx)) return found;
    }
    return nullptr;
}

// The main window with the layer panel shown over a stack from the top down: B a bitmap layer, M a
// bitmap layer with a mask, T a text layer, U a text layer with a mask; the bottom is a bitmap layer.
// The top layer is current.
struct StackWindow
{
    std::unique_ptr<Morvanta> window;
    Project* project = nullptr;
    int base = 0;

    int steps() const { return project->undoStack()->index() - base; }
    QQuickItem* panel() const
    {
        return window->mainView()->rootObject()->findChild<QQuickItem*>(QStringLiteral("layerPanel"));
    }
    bool build(const QString& stack)
    {
        window = std::make_unique<Morvanta>(QStringList{QStringLiteral("morvanta")});
        window->resize(1100, 800);
        window->show();
        if (!QTest::qWaitForWindowActive(window.get())) return false;
        QImage image(120, 80, QImage::Format_ARGB32);
        image.fill(0xff3366ccu);
        project = new Project(image);
        const int count = int(stack.size());
        if (stack.back() == QLatin1Char('M')) project->layers().first()->setMask(newMask(120, 80));
        for (int i = count - 2; i >= 0; --i) {
            const QChar kind = stack.at(i);
            const bool text = kind == QLatin1Char('T') || kind == QLatin1Char('U');
            Layer* layer =
                text ? static_cast<Layer*>(new TextLayer(project)) : new BitmapLayer(project, 120, 80);
            if (kind == QLatin1Char('M') || kind == QLatin1Char('U')) layer->setMask(newMask(120, 80));
            project->insertLayer(layer, project->layers().first());
        }
        project->setCurrentLayerIndex(0);
        window->addProject(project);
        base = project->undoStack()->index();
        window->setIsLayersPanelVisible(true);
        return QTest::qWaitFor([this, count] {
            QQuickItem* p = panel();
            QQuickItem* top = findRow(p, 0);
            return p && p->opacity() == 1.0 && findRow(p, count - 1) && top &&
                   top->property("isSelected").toBool() && top->height() == 90.0;
        });
    }
};

} // namespace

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

    void cleanup() { DropDownItem::setMenuRunner({}); }

    void contextMenuRules_data();
    void contextMenuRules();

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

// The context menu of a row offers what the Layer menu offers for that row's layer: the entries the
// menu bar turns off for it are greyed (whichever layer is current when the menu opens), and a greyed
// entry chosen anyway does nothing, not even select the row.
void TestLayerMenus::contextMenuRules_data()
{
    QTest::addColumn<QString>("stack");
    QTest::addColumn<int>("clicked");
    QTest::addColumn<QStringList>("disabled");
    QTest::addColumn<QString>("choose");
    QTest::newRow("the only layer") << "B" << 0
                                    << QStringList{"Delete Layer", "Merge Down", "Merge All Layers"} << "";
    QTest::newRow("top of three") << "BBB" << 0 << QStringList() << "";
    QTest::newRow("bottom of three, top current") << "BBB" << 2 << QStringList{"Merge Down"} << "";
    QTest::newRow("text layer below") << "BTB" << 0 << QStringList{"Merge Down"} << "";
    QTest::newRow("masked text layer over a masked bitmap")
        << "UM" << 0 << QStringList{"Apply Layer Mask"} << "";
    QTest::newRow("greyed merge down chosen on the bottom")
        << "BM" << 1 << QStringList{"Merge Down"} << "Merge Down";
}

void TestLayerMenus::contextMenuRules()
{
    QFETCH(QString, stack);
    QFETCH(int, clicked);
    QFETCH(QStringList, disabled);
    QFETCH(QString, choose);
    StackWindow f;
    QVERIFY(f.build(stack));
    const int layerCount = int(f.project->layers().size());
    // The menu as shown: every entry's text, the greyed ones, and the entry chosen by its text.
    QStringList texts, greyed;
    DropDownItem::setMenuRunner([&](QMenu* menu, const QPoint&, QAction*) -> QAction* {
        QAction* chosen = nullptr;
        for (QAction* a : menu->actions()) {
            texts << (a->isSeparator() ? QStringLiteral("---") : a->text());
            if (!a->isSeparator() && !a->isEnabled()) greyed << a->text();
            if (!choose.isEmpty() && a->text() == choose) chosen = a;
        }
        return chosen;
    });
    QQuickItem* row = findRow(f.panel(), clicked);
    QVERIFY(row);
    const QPoint p = row->mapToScene(QPointF(200, row->height() / 2)).toPoint();
    QTest::mousePress(f.window->mainView(), Qt::RightButton, Qt::NoModifier, p);
    QTest::mouseRelease(f.window->mainView(), Qt::RightButton, Qt::NoModifier, p);
    QVERIFY2(!texts.isEmpty(), "the context menu did not open");
    QCOMPARE(greyed, disabled);

    // A greyed entry chosen anyway runs nothing and leaves the current layer where it was.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(f.project->getLayerIndex(f.project->currentLayer()), 0);
    QCOMPARE(f.steps(), 0);
    QCOMPARE(int(f.project->layers().size()), layerCount);

    // The menu bar, with the clicked layer current, agrees entry by entry.
    f.window->onSelectLayer(clicked, false);
    QTRY_COMPARE(f.project->getLayerIndex(f.project->currentLayer()), clicked);
    const QList<QPair<QString, QString>> entries{
        {"Duplicate Layer", "actionDuplicate_Layer"}, {"Delete Layer", "actionDelete_Layer"},
        {"Merge Down", "actionMerge_Down"},           {"Apply Layer Mask", "actionApply_Mask"},
        {"Delete Layer Mask", "actionDelete_Mask"},   {"Merge All Layers", "actionMerge_All_Layers"}};
    for (const auto& [text, name] : entries) {
        if (!texts.contains(text)) continue;
        QAction* a = f.window->action(name);
        QVERIFY2(a, qPrintable(name));
        QVERIFY2(
            a->isEnabled() == !greyed.contains(text),
            qPrintable(QStringLiteral("%1: menu bar %2, context menu %3")
                           .arg(text, a->isEnabled() ? "on" : "off", greyed.contains(text) ? "off" : "on")));
    }
}

QTEST_MAIN(TestLayerMenus)
#include "tst_layermenus.moc"
