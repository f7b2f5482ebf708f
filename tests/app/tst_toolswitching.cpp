#include "app/MainView.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/Project.h"
#include "document/Tool.h"
#include "imaging/ColourTables.h"
#include "items/CursorTable.h"
#include "items/ImageCanvasItem.h"
#include "items/Resources.h"
#include "tools/EraserBrush.h"
#include "tools/MoveTool.h"
#include "tools/PaintBrush.h"
#include "tools/ToolRegistry.h"
#include "tools/ToolsModel.h"

#include <QAction>
#include <QQuickItem>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <functional>

// The window's tools: created in panel order, switched by their shortcuts and the panel, handed to
// the canvas and the current project, and kept active around the window's commands.
class TestToolSwitching : public QObject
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
    }
    void cleanupTestCase()
    {
        QSettings().clear();
        freeCursors();
        freeColourTables();
    }
    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:|QML|ReferenceError|TypeError")));
    }

    void shortcutsAndPreviousTool()
    {
        Morvanta window({QStringLiteral("morvanta")});
        ToolRegistry* registry = window.toolRegistry();
        QVERIFY(registry);
        // Move is the start tool; the paintbrush is picked before the project comes.
        auto* move = qobject_cast<MoveTool*>(window.currentTool());
        QVERIFY(move);
        QVERIFY(window.previousTool() == nullptr);
        QCOMPARE(window.canvas()->tool(), static_cast<Tool*>(move));
        QCOMPARE(window.property("tools").value<QObject*>(), static_cast<QObject*>(registry->tools()));
        window.setTool(registry->tool("PaintBrush"));
        auto* brush = qobject_cast<PaintBrush*>(window.currentTool());
        QVERIFY(brush);
        QCOMPARE(window.previousTool(), static_cast<Tool*>(move));
        QCOMPARE(window.canvas()->tool(), static_cast<Tool*>(brush));

        QImage image(120, 80, QImage::Format_ARGB32);
        image.fill(0xff808080u);
        auto* project = new Project(image, nullptr);
        window.addProject(project);
        QCOMPARE(project->tool(), static_cast<Tool*>(brush));
        QVERIFY(brush->isActive());

        // The tool shortcuts are actions of the window.
        QAction* x = nullptr;
        for (QAction* a : window.actions())
            if (a->shortcut() == QKeySequence(Qt::Key_X)) x = a;
        QVERIFY(x);
        x->trigger();
        auto* eraser = qobject_cast<EraserBrush*>(window.currentTool());
        QVERIFY(eraser);
        QCOMPARE(window.previousTool(), static_cast<Tool*>(brush));
        QCOMPARE(window.canvas()->tool(), static_cast<Tool*>(eraser));
        QCOMPARE(project->tool(), static_cast<Tool*>(eraser));
        QVERIFY(eraser->isActive());
        QVERIFY(!brush->isActive());

        // The tool panel calls setTool.
        window.setTool(brush);
        QCOMPARE(window.currentTool(), static_cast<Tool*>(brush));
        QCOMPARE(window.previousTool(), static_cast<Tool*>(eraser));
        QCOMPARE(registry->tools()->selected(), int(registry->tools()->objects().indexOf(brush)));
        window.closeAllProjects();
    }

    // The tool panel's buttons: a click on another tool switches to it; a click on the current tool
    // does nothing (the previous tool stays); the hidden transform tools' places take no click.
    void toolPanelPicks()
    {
        Morvanta window({QStringLiteral("morvanta")});
        window.resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QImage image(120, 80, QImage::Format_ARGB32);
        image.fill(0xff808080u);
        window.addProject(new Project(image, nullptr));
        ToolRegistry* registry = window.toolRegistry();
        // The panel's buttons, found in the item tree (repeated items have no parent object).
        QList<QQuickItem*> buttons;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->objectName() == QLatin1String("toolButton")) buttons << item;
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        walk(window.mainView()->rootObject());
        // The welcome screen fades out once the project is shown.
        QQuickItem* welcome = window.mainView()->rootObject()->findChild<QQuickItem*>(QStringLiteral("welcomeScreen"));
        QVERIFY(welcome);
        QTRY_VERIFY(!welcome->isVisible());
        QCOMPARE(buttons.size(), registry->tools()->count());
        std::sort(buttons.begin(), buttons.end(), [](QQuickItem* a, QQuickItem* b) {
            return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
        });
        auto click = [&](int row) {
            QQuickItem* b = buttons.at(row);
            const QPoint p = b->mapToScene(QPointF(b->width() / 2, b->height() / 2)).toPoint();
            QTest::mouseClick(window.mainView(), Qt::LeftButton, Qt::NoModifier, p);
        };
        Tool* move = window.currentTool();
        const int brushRow = int(registry->tools()->objects().indexOf(registry->tool("PaintBrush")));
        click(brushRow);
        QTRY_COMPARE(window.currentTool(), registry->tool("PaintBrush"));
        QCOMPARE(window.previousTool(), move);
        // The current tool again: nothing happens.
        click(brushRow);
        QTest::qWait(50);
        QCOMPARE(window.currentTool(), registry->tool("PaintBrush"));
        QCOMPARE(window.previousTool(), move);
        // The hidden places at the end of the panel.
        for (int row = 0; row < registry->tools()->count(); ++row) {
            auto* tool = qobject_cast<Tool*>(registry->tools()->get(row));
            if (tool->showInToolPanel()) continue;
            click(row);
            QTest::qWait(20);
            QCOMPARE(window.currentTool(), registry->tool("PaintBrush"));
        }
        window.closeAllProjects();
    }

    void toolKeysReachTheTool()
    {
        Morvanta window({QStringLiteral("morvanta")});
        QImage image(120, 80, QImage::Format_ARGB32);
        image.fill(0xff808080u);
        window.addProject(new Project(image, nullptr));
        window.setTool(window.toolRegistry()->tool("PaintBrush"));
        auto* brush = qobject_cast<PaintBrush*>(window.currentTool());
        QVERIFY(brush);
        // "]" is the brush's own key: the window offers it to the canvas as a shortcut override.
        QKeyEvent bigger(QEvent::ShortcutOverride, Qt::Key_BracketRight, Qt::NoModifier, QStringLiteral("]"));
        QCoreApplication::sendEvent(&window, &bigger);
        QVERIFY(bigger.isAccepted());
        QVERIFY(std::fabs(brush->settings()->size() - 17.6f) < 1e-4f);
        // X is not the brush's: it is left to the shortcut.
        QKeyEvent x(QEvent::ShortcutOverride, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        x.ignore();
        QCoreApplication::sendEvent(&window, &x);
        QVERIFY(!x.isAccepted());
        window.closeAllProjects();
    }
};

QTEST_MAIN(TestToolSwitching)
#include "tst_toolswitching.moc"
