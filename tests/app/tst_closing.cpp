/*
 * Drives the editor's main window in-process through closing projects and quitting, and checks
 * which closes ask, what each answer does, and what ends up on screen, in the settings and on
 * disk. Answers installs a modal-dialog runner for the life of one object: it replies to the close
 * question, the save dialog and message boxes from scripted values and records what it was shown.
 * Each test builds a Morvanta window, then opens, creates or modifies projects; MarkCommand is
 * what makes a project modified. It then closes them through Ctrl+W, the window's close, the Exit
 * action or direct calls and compares the outcome. initTestCase must set up resources, QML types,
 * colour tables, cursors and filters before any window exists, and cleanupTestCase releases the
 * shared window before freeing them.
 */
#include "app/ConfirmCloseProjectController.h"
#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/DocumentFiles.h"
#include "app/MessageDialog.h"
#include "app/MainView.h"
#include "app/Morvanta.h"
#include "app/SaveProjectController.h"
#include "app/Startup.h"
#include "document/commands/HistoryCommand.h"
#include "document/layers/Layer.h"
#include "document/commands/NewLayerCommand.h"
#include "document/Project.h"
#include "document/UndoStack.h"
#include "filters/FilterRegistry.h"
#include "imaging/ColourTables.h"
#include "imaging/ObjectModel.h"
#include "items/CursorTable.h"
#include "items/Resources.h"
#include "support/SharedWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QDialog>
#include <QFileInfo>
#include <QQuickItem>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

// Closing projects and quitting: which closes ask, what each answer does, and that the window's close
// (the title bar), Ctrl+W and Exit all take the same road.

namespace {

// An edit with nothing to undo; queued for the command thread when asked to be, like a stroke.
class MarkCommand : public HistoryCommand
{
public:
    // The base class is given the label "Mark"; the flag decides which thread runs the command.
    explicit MarkCommand(bool queued) : HistoryCommand(QStringLiteral("Mark")), m_queued(queued) {}
    // Undo and redo change nothing in the image, yet running the command leaves the undo stack not
    // clean, so the project counts as modified and a close asks.
    void undo() override {}
    void redo() override {}
    // True sends the command to the command thread; the "queued" setup holds the project mutex so
    // it cannot run there, and the stack stays clean even though the close must still ask.
    bool runsOnCommandThread() const override { return m_queued; }

private:
    bool m_queued;
};

// Answers every modal dialog: the close question with the next of `answers` (recording the question's
// text as the real document shows it), the save dialog with `fillSave`, message boxes with Ok.
struct Answers
{
    // Consumed front first, one per close question; once it is empty, every further question gets
    // Reject, the same as Cancel.
    QList<int> answers;
    QStringList questions;
    // Counted only when the preview item's imageProvider property is the very object the project's
    // preview() returns.
    int projectPreviews = 0; // questions whose preview shows the project's own image
    // The text of each message box; the unwritable-save rows expect exactly one.
    QStringList messages;
    // Returns the save dialog's result, where 0 means cancelled; when it is unset, the save dialog
    // is cancelled.
    std::function<int(SaveProjectController*)> fillSave;

    Answers()
    {
        // The runner is process-wide; the destructor clears it, so an Answers must outlive every
        // dialog it is meant to answer.
        setModalDialogRunner([this](QDialog* dialog) {
            // Dispatch is on the type of the dialog's controller, not on the dialog itself.
            QObject* controller = dialogController(dialog);
            if (qobject_cast<ConfirmCloseProjectController*>(controller)) {
                auto* view = dialog->findChild<DialogView*>();
                // Found by objectName in the QML root; when it is missing, "<no text>" is
                // recorded, and the question comparison fails.
                QQuickItem* text =
                    view && view->rootObject()
                        ? view->rootObject()->findChild<QQuickItem*>(QStringLiteral("questionText"))
                        : nullptr;
                questions << (text ? text->property("text").toString() : QStringLiteral("<no text>"));
                QQuickItem* preview = view && view->rootObject()
                                          ? view->rootObject()->findChild<QQuickItem*>(QStringLiteral("closePreview"))
                                          : nullptr;
                // The qobject_cast above has already checked the type.
                auto* question = static_cast<ConfirmCloseProjectController*>(controller);
                if (preview && question->project() &&
                    preview->property("imageProvider").value<QObject*>() == question->project()->preview())
                    ++projectPreviews;
                // The int returned here becomes the dialog's result code.
                return answers.isEmpty() ? int(DialogView::Reject) : answers.takeFirst();
            }
            if (auto* save = qobject_cast<SaveProjectController*>(controller))
                return fillSave ? fillSave(save) : 0;
            if (auto* box = qobject_cast<MessageDialog*>(controller)) {
                messages << box->text();
                // 1 acts as Ok.
                return 1;
            }
            // Any other dialog is answered with 0.
            return 0;
        });
    }
    ~Answers() { setModalDialogRunner({}); }
};

// Writes a small opaque 24 x 16 image into dir and returns its path, which openProjectFile then
// opens like a photo.
QString writeImage(const QTemporaryDir& dir, const QString& name)
{
    QImage image(24, 16, QImage::Format_ARGB32);
    image.fill(0xff3060a0u);
    const QString path = dir.filePath(name);
    image.save(path);
    return path;
}

// Builds a white image with no file and no parent, so the close question names its project
// "Untitled".
Project* blankProject()
{
    QImage image(24, 16, QImage::Format_ARGB32);
    image.fill(0xffffffffu);
    return new Project(image, nullptr);
}

} // namespace

class TestClosing : public QObject
{
    Q_OBJECT
    // The brush presets every window uses (each row closes or quits a window of its own).
    std::unique_ptr<SharedWindow> m_shared;

private Q_SLOTS:
    // Test mode, the organisation name and the application name together decide where QSettings()
    // stores; clearing it means the WindowGeometry checks see only this run's writes.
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
        registerFilters();
        // Created last, once every table and registry it may need is set up.
        m_shared = std::make_unique<SharedWindow>();
    }
    // Runs in reverse order: the shared window goes before the filters, cursors and tables it
    // uses.
    void cleanupTestCase()
    {
        m_shared.reset();
        QSettings().clear();
        deleteLiveFilters();
        freeCursors();
        freeColourTables();
    }
    // Any warning mentioning qrc:, QML or a script error fails the running test.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:|QML|ReferenceError|TypeError"))); }
    // Clearing after each row lets the next row prove that its own quit wrote WindowGeometry.
    void cleanup() { QSettings().clear(); }

    void closing_data()
    {
        QTest::addColumn<QString>("setup");  // opened, new, edited, queued, layered
        QTest::addColumn<QString>("road");   // ctrlW, titleBar, exit
        QTest::addColumn<int>("answer");     // DialogView result, when asked
        QTest::addColumn<QString>("saveAs"); // the save dialog: mvx, png, cancel, unwritable
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("closed");
        // Answer codes as DialogView defines them: Accept is Save, Discard is Discard, Reject is
        // Cancel.
        const int save = DialogView::Accept, discard = DialogView::Discard, cancel = DialogView::Reject;
        // The same 11 rows repeat for each of the three roads, 33 rows in all, named like "exit:
        // edited, Cancel".
        for (const char* road : {"ctrlW", "titleBar", "exit"}) {
            const QString r = QString::fromLatin1(road);
            auto row = [&](const char* name) { return &QTest::newRow(qPrintable(r + QStringLiteral(": ") + QLatin1String(name))); };
            *row("unchanged asks nothing") << "opened" << r << cancel << "" << false << true;
            *row("new blank asks, Discard") << "new" << r << discard << "" << true << true;
            *row("new blank asks, Cancel") << "new" << r << cancel << "" << true << false;
            *row("new blank, Save as a project") << "new" << r << save << "mvx" << true << true;
            *row("edited, Save in place") << "edited" << r << save << "" << true << true;
            *row("edited, Discard") << "edited" << r << discard << "" << true << true;
            *row("edited, Cancel") << "edited" << r << cancel << "" << true << false;
            *row("stroke still queued asks") << "queued" << r << cancel << "" << true << false;
            *row("layered saved as PNG stays open") << "layered" << r << save << "png" << true << false;
            *row("save dialog cancelled stays open") << "new" << r << save << "cancel" << true << false;
            *row("failed write stays open") << "new" << r << save << "unwritable" << true << false;
        }
    }

    void closing()
    {
        QFETCH(QString, setup);
        QFETCH(QString, road);
        QFETCH(int, answer);
        QFETCH(QString, saveAs);
        QFETCH(bool, asked);
        QFETCH(bool, closed);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());

        // Started with only the program name, so the window opens no file of its own.
        Morvanta window({QStringLiteral("morvanta")});
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        Answers answers;
        // One answer only: a second question in the same row would get Reject.
        answers.answers << answer;
        // "cancel" returns 0; "unwritable" points into a folder that does not exist; the rest save
        // "saved" into dir as MVX or PNG.
        answers.fillSave = [&](SaveProjectController* c) {
            if (saveAs == QLatin1String("cancel")) return 0;
            c->setFilepath(saveAs == QLatin1String("unwritable") ? dir.filePath(QStringLiteral("missing/folder"))
                                                                 : dir.path());
            c->setFilename(QStringLiteral("saved"));
            c->setFormat(saveAs == QLatin1String("png") ? SaveProjectController::Png : SaveProjectController::Mvx);
            return 1;
        };

        Project* project = nullptr;
        const QString photo = writeImage(dir, QStringLiteral("cat.png"));
        if (setup == QLatin1String("new") || setup == QLatin1String("layered")) {
            project = blankProject();
            window.addProject(project);
            // A second layer; the matching row expects the project to stay open even though
            // saved.png is written.
            if (setup == QLatin1String("layered")) {
                (new NewLayerCommand())->run(project);
                QCOMPARE(project->layers().size(), 2);
            }
        } else {
            // The opened, edited and queued setups start from the photo with a clean undo stack.
            project = window.openProjectFile(photo);
            QVERIFY(project);
            QVERIFY(project->undoStack()->isClean());
        }
        // Holds the project lock until the close has been attempted, at the reset below.
        std::optional<QMutexLocker<QRecursiveMutex>> held;
        if (setup == QLatin1String("edited")) {
            (new MarkCommand(false))->run(project);
        } else if (setup == QLatin1String("queued")) {
            // The command thread cannot run the stroke while the project lock is held here: it is
            // still queued when the close is asked for.
            held.emplace(&project->mutex());
            (new MarkCommand(true))->run(project);
            QVERIFY(project->undoStack()->isClean());
        }
        // The photo's bytes before the close; the end of the test compares them.
        const QByteArray photoBefore = [&] {
            QFile f(photo);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();

        bool windowClosed = false;
        if (road == QLatin1String("ctrlW")) {
            // An open that took long enough showed its busy window: the shortcut reaches the editor
            // once it is the active window again.
            QVERIFY(QTest::qWaitForWindowActive(&window));
            QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
        } else if (road == QLatin1String("titleBar")) {
            // close() returns whether the close went through, which must match whether the project
            // closed.
            windowClosed = window.close();
        } else {
            window.findChild<QAction*>(QStringLiteral("actionExit"))->trigger();
            // trigger() gives no result, so the window's visibility shows whether Exit completed.
            windowClosed = !window.isVisible();
        }
        // Releasing the lock lets the queued stroke run, after the question has already been
        // asked.
        held.reset();

        // At most one question per row: one project, asked once.
        QCOMPARE(answers.questions.size(), asked ? 1 : 0);
        if (asked) {
            const QString name = setup == QLatin1String("new") || setup == QLatin1String("layered")
                                     ? QStringLiteral("Untitled")
                                     : QStringLiteral("cat.png");
            QCOMPARE(answers.questions.first(), QStringLiteral("Project %1 has unsaved changes.").arg(name));
            QCOMPARE(answers.projectPreviews, 1);
        }
        // A closed row leaves no project; a kept row leaves exactly this one, still current.
        QCOMPARE(window.openProjects()->count(), closed ? 0 : 1);
        if (!closed) {
            QCOMPARE(window.project(), project);
            // Cancel or a failed save leaves the project as it was, modified.
            QVERIFY(!project->undoStack()->isClean());
        }
        // Both quitting roads write the settings and hide the window only when the project closed,
        // whereas Ctrl+W closes just the project, so the window stays and no geometry is written.
        if (road != QLatin1String("ctrlW")) {
            // Quitting ends with the settings written and the window hidden; a kept project stops it.
            QCOMPARE(windowClosed, closed);
            QCOMPARE(window.isVisible(), !closed);
            QCOMPARE(QSettings().contains(QStringLiteral("WindowGeometry")), closed);
        } else {
            QVERIFY(window.isVisible());
            QVERIFY(!QSettings().contains(QStringLiteral("WindowGeometry")));
        }
        // What Save wrote.
        if (answer == DialogView::Accept && saveAs == QLatin1String("mvx"))
            QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("saved.mvx"))));
        if (saveAs == QLatin1String("png")) QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("saved.png"))));
        if (saveAs == QLatin1String("unwritable")) QCOMPARE(answers.messages.size(), 1);
        // The opened file is rewritten only by Save in place; otherwise it stays byte for byte.
        if (!(setup == QLatin1String("edited") && answer == DialogView::Accept)) {
            QFile f(photo);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), photoBefore);
        }
    }

    void closeShortcutIsCtrlW()
    {
        Morvanta window({QStringLiteral("morvanta")});
        QAction* close = window.findChild<QAction*>(QStringLiteral("actionClose"));
        QVERIFY(close);
        // The shortcut list may hold more than one sequence; Ctrl+W only has to be among them.
        QVERIFY(close->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_W)));
    }

    // Three projects A, B, C: closing the current one makes the one before it current; closing the
    // first makes the new first current; the last close brings back the welcome screen.
    void neighbourBecomesCurrent()
    {
        Morvanta window({QStringLiteral("morvanta")});
        QTemporaryDir dir;
        Project* a = window.openProjectFile(writeImage(dir, QStringLiteral("a.png")));
        Project* b = window.openProjectFile(writeImage(dir, QStringLiteral("b.png")));
        Project* c = window.openProjectFile(writeImage(dir, QStringLiteral("c.png")));
        QVERIFY(a && b && c);
        QCOMPARE(window.project(), c);
        // Unmodified, so closeProject asks nothing and returns true; c was current, so b becomes
        // current.
        QVERIFY(window.closeProject(c));
        QCOMPARE(window.project(), b);
        // The index follows the order in which the projects were opened: 0 is a.
        window.selectProject(0);
        QCOMPARE(window.project(), a);
        QVERIFY(window.closeProject(a));
        QCOMPARE(window.project(), b);
        QCOMPARE(window.projectActionGroup()->actions().size(), 1);
        // onCloseAll returns true when every project closed; with nothing open it still returns
        // true.
        QVERIFY(window.onCloseAll());
        QVERIFY(window.project() == nullptr);
        QVERIFY(window.projectActionGroup()->actions().isEmpty());
        // Looked up by objectName in the main view's QML; its state must be "shown".
        auto* welcome = window.mainView()->rootObject()->findChild<QQuickItem*>(QStringLiteral("welcomeScreen"));
        QVERIFY(welcome);
        QCOMPARE(welcome->state(), QStringLiteral("shown"));
        QVERIFY(window.onCloseAll()); // nothing left: true
    }

    // Quit with two modified projects: asked in the order they were opened; Cancel at the second leaves
    // the first closed, the second open and current, the window open, and no settings written.
    void quitCancelledAtTheSecond()
    {
        Morvanta window({QStringLiteral("morvanta")});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTemporaryDir dir;
        Project* first = window.openProjectFile(writeImage(dir, QStringLiteral("first.png")));
        Project* second = window.openProjectFile(writeImage(dir, QStringLiteral("second.png")));
        QVERIFY(first && second);
        (new MarkCommand(false))->run(first);
        (new MarkCommand(false))->run(second);
        // With the second project current, the questions still come in opened order, first then
        // second.
        window.selectProject(1);
        Answers answers;
        // Discard for first.png, then Reject at second.png, which stops the quit.
        answers.answers << DialogView::Discard << DialogView::Reject;
        QVERIFY(!window.quitApplication());
        QCOMPARE(answers.questions,
                 QStringList({QStringLiteral("Project first.png has unsaved changes."),
                              QStringLiteral("Project second.png has unsaved changes.")}));
        QCOMPARE(window.openProjects()->count(), 1);
        QCOMPARE(window.project(), second);
        QVERIFY(window.isVisible());
        // A cancelled quit writes nothing: no key containing "Window" and no SaveSettings group.
        QVERIFY(QSettings().allKeys().filter(QStringLiteral("Window")).isEmpty());
        QVERIFY(!QSettings().childGroups().contains(QStringLiteral("SaveSettings")));

        // Asked again, Discard: the quit completes.
        answers.answers << DialogView::Discard;
        // Only second.png is left, so this single Discard answers its one question.
        QVERIFY(window.quitApplication());
        QCOMPARE(window.openProjects()->count(), 0);
        QVERIFY(!window.isVisible());
        QVERIFY(QSettings().contains(QStringLiteral("WindowGeometry")));
        QVERIFY(QSettings().contains(QStringLiteral("WindowState")));
        QVERIFY(QSettings().childGroups().contains(QStringLiteral("SaveSettings")));
    }

    // The question's controller.
    void controllerNamesTheProject()
    {
        QTemporaryDir dir;
        Project* opened = nullptr;
        {
            Morvanta window({QStringLiteral("morvanta")});
            opened = window.openProjectFile(writeImage(dir, QStringLiteral("cat.png")));
            QVERIFY(opened);
            // The controller is built directly with no dialog, to read what the question would
            // show.
            ConfirmCloseProjectController named(opened);
            QCOMPARE(named.projectName(), QStringLiteral("cat.png"));
            QCOMPARE(named.project(), opened);
            // The QML documents the dialog loads, given as paths relative to its resources.
            QCOMPARE(named.controls(), QStringLiteral("Dialogs/ConfirmCloseProjectDialog.qml"));
            QCOMPARE(named.buttonBarControls(), QStringLiteral("Dialogs/SaveDiscardCancelButtons.qml"));
            Project* blank = blankProject();
            ConfirmCloseProjectController untitled(blank);
            QCOMPARE(untitled.projectName(), QStringLiteral("Untitled"));
            // Never handed to a window, so it is deleted here.
            delete blank;
        }
    }

    // The real question document: its buttons give Save, Discard and Cancel in that order.
    void buttonsOfTheQuestion_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("result");
        QTest::newRow("Save") << "saveButton" << int(DialogView::Accept);
        QTest::newRow("Discard") << "discardButton" << int(DialogView::Discard);
        QTest::newRow("Cancel") << "cancelButton" << int(DialogView::Reject);
    }
    void buttonsOfTheQuestion()
    {
        QFETCH(QString, button);
        QFETCH(int, result);
        Morvanta window({QStringLiteral("morvanta")});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Project* blank = blankProject();
        window.addProject(blank);
        ConfirmCloseProjectController controller(blank);
        // The real question document: DialogView.qml with this controller, not shown modally.
        QDialog* dialog = createDialog(&window, qmlUrl(QStringLiteral("Qml/DialogView.qml")), &controller, false);
        auto* view = dialog->findChild<DialogView*>();
        QVERIFY(view && view->rootObject());
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QTRY_COMPARE(dialog->windowTitle(), QStringLiteral("Confirm Close Project"));
        QQuickItem* item = nullptr;
        QTRY_VERIFY((item = view->rootObject()->findChild<QQuickItem*>(button)) != nullptr);
        // Waits for the root's "opened" property, so the click lands on a dialog that is fully
        // shown.
        QTRY_VERIFY(view->rootObject()->property("opened").toBool());
        QSignalSpy finished(dialog, &QDialog::finished);
        // The button's centre in scene coordinates, where the click is sent on the view.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        QTRY_COMPARE(finished.count(), 1);
        // QDialog::finished carries the result code, which must equal the DialogView code of that
        // button.
        QCOMPARE(finished.first().first().toInt(), result);
        delete dialog;
    }
};

QTEST_MAIN(TestClosing)
#include "tst_closing.moc"
