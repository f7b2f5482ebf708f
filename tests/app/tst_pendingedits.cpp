// An edit the declarative controls leave pending in the window's command glue (a slider's step waits
// half a second after its release for a double-click) when the user does something else first: undo,
// redo, a menu command, a filter edit, another project. The edit lands on its own project as a step of
// its own before that action, never on another project or after it.
#include "app/FilterEditor.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/Project.h"
#include "document/UndoStack.h"
#include "document/commands/CommandRegistry.h"
#include "document/commands/HistoryCommand.h"
#include "document/layers/Layer.h"
#include "effects/EffectsRegistry.h"
#include "filters/FilterRegistry.h"
#include "imaging/ColourTables.h"
#include "imaging/TextureCache.h"
#include "items/CursorTable.h"
#include "items/Resources.h"
#include "support/SharedWindow.h"

#include <QAction>
#include <QDialog>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

namespace {

Project* newProject(Morvanta& window)
{
    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(qRgba(120, 80, 40, 255));
    auto* project = new Project(image, nullptr);
    window.addProject(project);
    project->undoStack()->setClean();
    return project;
}

} // namespace

class TestPendingEdits : public QObject
{
    Q_OBJECT
    std::unique_ptr<SharedWindow> m_shared;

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
        TextureCache::create();
        initCursors(96);
        registerCommands();
        registerFilters();
        registerEffects();
        m_shared = std::make_unique<SharedWindow>();
    }
    void cleanupTestCase()
    {
        m_shared.reset();
        QSettings().clear();
        deleteLiveFilters();
        unregisterCommands();
        freeCursors();
        TextureCache::destroy();
        freeColourTables();
    }

    void endsBefore_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("index");      // the first project's history afterwards: applied steps,
        QTest::addColumn<int>("count");      // stacked steps
        QTest::addColumn<double>("opacity"); // and the layer's opacity (the edit sets 0.25 over 1)
        QTest::newRow("undo") << "undo" << 0 << 1 << 1.0;
        QTest::newRow("redo") << "redo" << 1 << 1 << 0.25;
        QTest::newRow("a menu command") << "new layer" << 2 << 2 << 0.25;
        QTest::newRow("a filter edit") << "filter" << 1 << 1 << 0.25;
        QTest::newRow("another project") << "switch" << 1 << 1 << 0.25;
    }
    void endsBefore()
    {
        QFETCH(QString, action);
        QFETCH(int, index);
        QFETCH(int, count);
        QFETCH(double, opacity);
        Morvanta& window = m_shared->window();
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        Project* other = action == QLatin1String("switch") ? newProject(window) : nullptr;
        Project* project = newProject(window);
        Layer* layer = project->currentLayer();
        QVERIFY(layer);
        // As a slider does: the press starts the edit, the drag sets the value, the commit waits.
        window.startCommand(QStringLiteral("Edit Opacity"), layer, QStringLiteral("opacity"));
        window.setUndoCommand(layer, QStringLiteral("opacity"), 0.25);
        QCOMPARE(layer->opacity(), 0.25f);
        QCOMPARE(project->undoStack()->count(), 0);

        if (action == QLatin1String("undo")) {
            window.onUndo();
        } else if (action == QLatin1String("redo")) {
            window.onRedo();
        } else if (action == QLatin1String("new layer")) {
            window.onNewLayer();
        } else if (action == QLatin1String("filter")) {
            QAction* blur = window.findChild<QAction*>(QStringLiteral("actionGaussian_Blur"));
            QVERIFY(blur);
            blur->trigger();
            QVERIFY(window.isEditingAFilter());
            // The edit landed before the filter took its target, and its drag goes on no more.
            QCOMPARE(project->undoStack()->index(), 1);
            window.setUndoCommand(layer, QStringLiteral("opacity"), 0.5);
            window.filterEditor()->dialog()->reject();
            QTRY_VERIFY(!window.isEditingAFilter());
        } else {
            window.selectProject(int(window.openProjects()->objects().indexOf(other)));
            QCOMPARE(window.project(), other);
            QCOMPARE(other->undoStack()->count(), 0);
            // The drag made on the first project goes on in neither.
            window.setUndoCommand(layer, QStringLiteral("opacity"), 0.5);
        }
        // The slider's late commit finds nothing of its own left.
        window.endCommand(layer, QStringLiteral("opacity"));
        window.endCommand();
        QCOMPARE(project->undoStack()->index(), index);
        QCOMPARE(project->undoStack()->count(), count);
        QCOMPARE(project->undoStack()->command(0)->name(), QStringLiteral("Edit Opacity"));
        QCOMPARE(layer->opacity(), float(opacity));
        if (other) QCOMPARE(other->undoStack()->count(), 0);
        project->undoStack()->setClean();
    }
};

QTEST_MAIN(TestPendingEdits)
#include "tst_pendingedits.moc"
