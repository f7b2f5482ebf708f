#include "app/ConfirmCloseProjectController.h"
#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/MainView.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/Project.h"
#include "document/Tool.h"
#include "document/UndoStack.h"
#include "document/commands/CommandThread.h"
#include "document/commands/HistoryCommand.h"
#include "document/layers/Layer.h"
#include "filters/FilterRegistry.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageFile.h"
#include "imaging/ImageSurface.h"
#include "imaging/ObjectModel.h"
#include "items/CursorTable.h"
#include "items/ImageCanvasItem.h"
#include "items/Resources.h"
#include "support/CanvasWindow.h"
#include "support/DocumentDigest.h"
#include "support/ProjectChooserItem.h"
#include "support/SharedWindow.h"
#include "tools/ToolRegistry.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QQuickItem>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// A key pressed, or a menu entry chosen, while the button pressed on the canvas is still down acts
// only after the press has ended where the pointer was: the stroke becomes its own step in its own
// photo first. Each row does the same thing twice on fresh photos, once in the middle of a stroke and
// once just after letting go, and the two must leave the same photos (history and pixels) behind; a
// press the shortcut acts under instead loses or misplaces the stroke (Ctrl+Z undoes the step before
// it, Ctrl+I inverts without it, Ctrl+W lets it fall into the other photo).

namespace {

// What the user has: every open photo's history and layer pixels, which photo is shown, whether the
// chooser is up, and which photos the close question asked about.
struct Outcome
{
    QList<QStringList> histories; // per photo: its steps, then "@<index>"
    QList<QByteArray> pixels;     // per photo: a digest of every layer's rectangle and pixels
    int shown = -1;
    bool chooserShown = false;
    QStringList asked;
    bool operator==(const Outcome&) const = default;
};

QList<Project*> openProjects(Morvanta& window)
{
    QList<Project*> list;
    for (QObject* o : window.openProjects()->objects())
        list << static_cast<Project*>(o);
    return list;
}

// Every stroke queued has landed in every open photo.
bool settled(Morvanta& window)
{
    for (Project* p : openProjects(window))
        if (p->commandThread()->hasUnexecutedCommands()) return false;
    return true;
}

} // namespace

class TestStrokeEndsFirst : public QObject
{
    Q_OBJECT
    std::unique_ptr<SharedWindow> m_shared;
    QTemporaryDir m_dir;
    QStringList m_asked;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Cobbleheron"));
        QCoreApplication::setApplicationName(QStringLiteral("Morvanta"));
        QSettings().clear();
        initImageFileLibrary();
        initMorvantaResources();
        registerDeclarativeTypes();
        initColourTables();
        initCursors(96);
        registerFilters();
        m_shared = std::make_unique<SharedWindow>();
        QVERIFY(m_dir.isValid());
        // A pattern, so that a clone stroke shows, and a plain photo beside it.
        QImage pattern(300, 200, QImage::Format_RGB32);
        for (int y = 0; y < pattern.height(); ++y)
            for (int x = 0; x < pattern.width(); ++x)
                pattern.setPixel(x, y, qRgb((x * 7) & 255, (y * 5) & 255, ((x + y) * 3) & 255));
        QVERIFY(pattern.save(m_dir.filePath(QStringLiteral("pattern.png"))));
        QImage white(300, 200, QImage::Format_RGB32);
        white.fill(qRgb(255, 255, 255));
        QVERIFY(white.save(m_dir.filePath(QStringLiteral("white.png"))));
        // The close question is answered Discard, the fill dialog Ok; each question is recorded.
        setModalDialogRunner([this](QDialog* dialog) {
            QObject* controller = dialogController(dialog);
            if (auto* question = qobject_cast<ConfirmCloseProjectController*>(controller)) {
                m_asked << (question->project() ? question->project()->filename() : QStringLiteral("?"));
                return int(DialogView::Discard);
            }
            return int(DialogView::Accept);
        });
    }
    void cleanupTestCase()
    {
        setModalDialogRunner({});
        m_shared.reset();
        QSettings().clear();
        deleteLiveFilters();
        freeCursors();
        freeColourTables();
    }

    void anInputDuringAStrokeActsAfterIt_data()
    {
        QTest::addColumn<QByteArray>("tool");
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("twoPhotos");     // another photo open behind the painted one
        QTest::addColumn<bool>("earlierStroke"); // a stroke made before, the step that must not be lost
        QTest::addColumn<bool>("undoneFirst");   // that stroke undone before, so that there is a redo
        const QByteArray brush("PaintBrush"), eraser("EraserBrush"), clone("CloneTool");
        QTest::newRow("brush, Ctrl+Z") << brush << "Ctrl+Z" << false << true << false;
        QTest::newRow("brush, Ctrl+Shift+Z") << brush << "Ctrl+Shift+Z" << false << true << true;
        QTest::newRow("brush, Ctrl+I") << brush << "Ctrl+I" << false << true << false;
        QTest::newRow("brush, Delete") << brush << "Del" << false << true << false;
        QTest::newRow("brush, Ctrl+J") << brush << "Ctrl+J" << false << true << false;
        QTest::newRow("brush, Ctrl+G") << brush << "Ctrl+G" << true << true << false;
        QTest::newRow("brush, Ctrl+W with two photos") << brush << "Ctrl+W" << true << false << false;
        QTest::newRow("brush, Ctrl+Tab") << brush << "Ctrl+Tab" << true << true << false;
        QTest::newRow("brush, Layer > Duplicate Layer clicked") << brush << "menu" << false << true << false;
        QTest::newRow("eraser, Ctrl+Z") << eraser << "Ctrl+Z" << false << true << false;
        QTest::newRow("eraser, Ctrl+I") << eraser << "Ctrl+I" << false << true << false;
        QTest::newRow("clone stamp, Ctrl+Z") << clone << "Ctrl+Z" << false << true << false;
        QTest::newRow("clone stamp, Ctrl+J") << clone << "Ctrl+J" << false << true << false;
        QTest::newRow("clone stamp, Ctrl+W with two photos") << clone << "Ctrl+W" << true << false << false;
    }

    void anInputDuringAStrokeActsAfterIt()
    {
        QFETCH(QByteArray, tool);
        QFETCH(QString, input);
        QFETCH(bool, twoPhotos);
        QFETCH(bool, earlierStroke);
        QFETCH(bool, undoneFirst);
        Morvanta& window = m_shared->window();

        Outcome after, during;
        QVERIFY(run(window, tool, input, twoPhotos, earlierStroke, undoneFirst, false, &after));
        QVERIFY(run(window, tool, input, twoPhotos, earlierStroke, undoneFirst, true, &during));
        QCOMPARE(during.histories, after.histories);
        QCOMPARE(during.pixels, after.pixels);
        QCOMPARE(during.shown, after.shown);
        QCOMPARE(during.chooserShown, after.chooserShown);
        QCOMPARE(during.asked, after.asked);
        // What the equality stands on: the stroke is a step, the step before is still there, and the
        // close asked about the photo holding the stroke.
        const QStringList& painted = during.histories.value(during.shown);
        if (input == QLatin1String("Ctrl+W")) {
            QCOMPARE(during.asked.size(), 1);
            QCOMPARE(during.histories.size(), 1);
            QCOMPARE(during.histories.first(), QStringList{QStringLiteral("@0")});
        } else if (input == QLatin1String("Ctrl+Tab")) {
            QCOMPARE(during.histories.size(), 2);
            QCOMPARE(during.histories.value(0), QStringList{QStringLiteral("@0")});
        } else {
            // The earlier stroke (unless undone and then dropped by the new stroke) and the new one.
            const int strokes = earlierStroke && !undoneFirst ? 2 : 1;
            QVERIFY2(painted.size() >= strokes + 1, qPrintable(painted.join(u", ")));
        }
    }

    // Under the address checker: a photo closed in the middle of a stroke of every painting tool,
    // then a stroke in the photo left; the tool keeps nothing of the closed photo.
    void closingDuringAStrokeThenPaintingTheOther_data()
    {
        QTest::addColumn<QByteArray>("tool");
        for (const char* name : {"PaintBrush", "EraserBrush", "CloneTool", "SpotHealTool", "DodgeBurnTool",
                                 "FxBrushTool", "RedEyeReduceTool"})
            QTest::newRow(name) << QByteArray(name);
    }

    void closingDuringAStrokeThenPaintingTheOther()
    {
        QFETCH(QByteArray, tool);
        Morvanta& window = m_shared->window();
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        m_asked.clear();
        QVERIFY(shownAndActive(window));
        Project* other = opened(window, "white.png");
        Project* project = opened(window, "pattern.png");
        QVERIFY(other && project);
        Tool* painting = window.toolRegistry()->tool(tool.constData());
        QVERIFY(painting);
        chosenAfresh(window, painting);
        QWidget* view = window.mainView();
        const QPoint c = view->rect().center();
        if (tool == "CloneTool") {
            QTest::mouseClick(view, Qt::LeftButton, {}, c + QPoint(-60, -40));
            QTRY_VERIFY(!window.canvas()->isPressed());
        }
        QTest::mousePress(view, Qt::LeftButton, {}, c);
        for (int i = 1; i <= 4; ++i)
            QTest::mouseMove(view, c + QPoint(10 * i, 4 * i));
        QTest::keyClick(window.windowHandle(), Qt::Key_W, Qt::ControlModifier);
        QTRY_COMPARE(openProjects(window), QList<Project*>{other});
        for (int i = 5; i <= 8; ++i)
            QTest::mouseMove(view, c + QPoint(10 * i, 4 * i));
        QTest::mouseRelease(view, Qt::LeftButton, {}, c + QPoint(80, 32));
        QTRY_VERIFY(settled(window));
        QCOMPARE(other->undoStack()->index(), 0);

        // A stroke of its own in the photo left (the clone stamp takes its source there first).
        if (tool == "CloneTool") QTest::mouseClick(view, Qt::LeftButton, {}, c + QPoint(-60, -40));
        QTest::mousePress(view, Qt::LeftButton, {}, c + QPoint(0, 20));
        for (int i = 1; i <= 4; ++i)
            QTest::mouseMove(view, c + QPoint(12 * i, 20));
        QTest::mouseRelease(view, Qt::LeftButton, {}, c + QPoint(48, 20));
        QTRY_VERIFY(settled(window));
        // The brush and the eraser change a white photo wherever they go.
        if (tool == "PaintBrush" || tool == "EraserBrush") QCOMPARE(other->undoStack()->index(), 1);
    }

private:
    // One go: fresh photos, an earlier stroke (maybe undone), then a stroke with the input either in
    // its middle or just after it; the outcome once everything has landed.
    bool run(Morvanta& window, const QByteArray& tool, const QString& input, bool twoPhotos, bool earlierStroke,
             bool undoneFirst, bool inTheMiddle, Outcome* out)
    {
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        m_asked.clear();
        if (!shownAndActive(window)) return false;
        if (twoPhotos && !opened(window, "white.png")) return false;
        Project* project = opened(window, "pattern.png");
        if (!project) return false;
        Tool* painting = window.toolRegistry()->tool(tool.constData());
        if (!painting) return false;
        chosenAfresh(window, painting);
        QWidget* view = window.mainView();
        const QPoint c = view->rect().center();
        auto* canvas = window.canvas();
        if (tool == "CloneTool") {
            // The clone stamp's first click chooses its source.
            QTest::mouseClick(view, Qt::LeftButton, {}, c + QPoint(-70, -50));
            if (!QTest::qWaitFor([&] { return !canvas->isPressed(); })) return false;
        }
        if (earlierStroke) {
            QTest::mousePress(view, Qt::LeftButton, {}, c + QPoint(-40, -30));
            for (int i = 1; i <= 4; ++i)
                QTest::mouseMove(view, c + QPoint(-40 + 15 * i, -30));
            QTest::mouseRelease(view, Qt::LeftButton, {}, c + QPoint(20, -30));
            if (!QTest::qWaitFor([&] { return project->undoStack()->index() == 1; })) return false;
            if (undoneFirst) {
                QTest::keyClick(window.windowHandle(), Qt::Key_Z, Qt::ControlModifier);
                if (!QTest::qWaitFor([&] { return project->undoStack()->index() == 0; })) return false;
            }
        }

        // The stroke: pressed, moved, and the input in its middle or just after the release.
        const QPoint p0 = c + QPoint(-40, 20), p1 = c + QPoint(30, 20), p2 = c + QPoint(50, -10);
        QTest::mousePress(view, Qt::LeftButton, {}, p0);
        for (int i = 1; i <= 5; ++i)
            QTest::mouseMove(view, p0 + (p1 - p0) * i / 5);
        if (!inTheMiddle) QTest::mouseRelease(view, Qt::LeftButton, {}, p1);
        if (!act(window, input)) return false;
        for (int i = 1; i <= 4; ++i)
            QTest::mouseMove(view, p1 + (p2 - p1) * i / 4);
        if (inTheMiddle) QTest::mouseRelease(view, Qt::LeftButton, {}, p2);
        if (!QTest::qWaitFor([&] { return settled(window); })) return false;

        const QList<Project*> projects = openProjects(window);
        for (Project* p : projects) {
            p->flushCommands();
            out->histories << historySteps(p);
            out->pixels << layerPixelsDigest(p);
        }
        out->shown = int(projects.indexOf(window.project()));
        out->chooserShown = isShown(chooser(window));
        // The names of the photos asked about, as their place in the list of photos opened.
        for (const QString& asked : m_asked)
            out->asked << (asked.endsWith(QLatin1String("pattern.png")) ? QStringLiteral("pattern")
                                                                        : QStringLiteral("other"));

        if (out->chooserShown) {
            QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
            if (!QTest::qWaitFor([&] { return !isShown(chooser(window)); })) return false;
        }
        // Undo takes back the last step and redo brings it back, pixels and all (the window has the
        // keyboard again after a menu).
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window)) return false;
        Project* shown = window.project();
        if (inTheMiddle && shown && shown->undoStack()->index() > 0) {
            const int index = shown->undoStack()->index();
            const QByteArray before = layerPixelsDigest(shown);
            QTest::keyClick(window.windowHandle(), Qt::Key_Z, Qt::ControlModifier);
            if (!QTest::qWaitFor([&] { return shown->undoStack()->index() == index - 1; })) {
                qWarning("undo did not take a step back");
                return false;
            }
            QTest::keyClick(window.windowHandle(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            if (!QTest::qWaitFor([&] { return shown->undoStack()->index() == index; })) {
                qWarning("redo did not bring the step back");
                return false;
            }
            shown->flushCommands();
            if (layerPixelsDigest(shown) != before) {
                qWarning("undo and redo did not restore the pixels");
                return false;
            }
        }
        return true;
    }

    // The input of a row: a key sequence to the window, or Layer > Duplicate Layer chosen by clicks.
    static bool act(Morvanta& window, const QString& input)
    {
        if (input != QLatin1String("menu")) {
            const QKeySequence keys(input);
            const QKeyCombination k = keys[0];
            QTest::keyClick(window.windowHandle(), k.key(), k.keyboardModifiers());
            return true;
        }
        QMenuBar* bar = window.menuBar();
        auto* layerMenu = bar->findChild<QMenu*>(QStringLiteral("menuLayer"));
        auto* entry = window.findChild<QAction*>(QStringLiteral("actionDuplicate_Layer"));
        if (!layerMenu || !entry) {
            qWarning("no Layer menu or Duplicate Layer entry");
            return false;
        }
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(layerMenu->menuAction()).center());
        if (!QTest::qWaitFor([&] { return layerMenu->isVisible(); })) {
            qWarning("the Layer menu did not open");
            return false;
        }
        QTest::mouseClick(layerMenu, Qt::LeftButton, {}, layerMenu->actionGeometry(entry).center());
        return QTest::qWaitFor([&] { return !layerMenu->isVisible(); });
    }

    // The photo of that name opened in the window and current, or null.
    Project* opened(Morvanta& window, const char* name) const
    {
        return openedAndShown(window, m_dir.filePath(QLatin1String(name)));
    }
};

QTEST_MAIN(TestStrokeEndsFirst)
#include "tst_strokeendsfirst.moc"
