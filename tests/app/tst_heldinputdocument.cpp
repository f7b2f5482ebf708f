#include "app/ConfirmCloseProjectController.h"
#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/DocumentFiles.h"
#include "app/MainView.h"
#include "app/MessageDialog.h"
#include "app/dialogs/Printing.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "app/open/HeldInput.h"
#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/commands/CommandRegistry.h"
#include "document/ProjectFile.h"
#include "document/UndoStack.h"
#include "document/commands/HistoryCommand.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageFile.h"
#include "imaging/ObjectModel.h"
#include "imaging/SaveSettings.h"
#include "imaging/decoder/DecoderProcess.h"
#include "items/CursorTable.h"
#include "items/Resources.h"

#include "support/InProcessEditor.h"
#include "support/XSession.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointingDevice>
#include <QPrinter>
#include <QProgressDialog>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QQuickItem>
#include <QTabletEvent>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <new>

// Input made while the editor is busy (a save, a save on close, an open, a paste) through real keys
// and clicks on the test's own X server: keys, clicks and drags made meanwhile are not applied to any
// document (the busy one, or another shown by a kept key) and the status line says so; a click on
// the File menu opens it once the result is in place, not before. Save pressed straight after a
// slider's release saves the slider's value; and work that the end of a hold runs (a message of its
// own) takes input.

namespace {

QAction* action(Morvanta& window, const char* name)
{
    return window.findChild<QAction*>(QLatin1String(name));
}

QImage filled(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

QString statusTip(Morvanta& window)
{
    QQuickItem* tip = window.mainView()->rootObject()->findChild<QQuickItem*>(QStringLiteral("statusTip"));
    return tip ? tip->property("text").toString() : QString();
}

// Shows the window at this size, and whether it came on the screen.
bool showAt(Morvanta& window, const QSize& size)
{
    window.resize(size);
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

// What the close question gets while the editor's dialogs are declined.
enum class CloseQuestion
{
    Declined,
    AnsweredSave
};

// While the returned guard lives the editor's modal dialogs are not shown: each is named in `seen` (by
// its controller's class, or its title) and declined, but for the close question where it is answered
// Save (and not named).
[[nodiscard]] auto declineDialogs(QStringList* seen, CloseQuestion close = CloseQuestion::Declined)
{
    setModalDialogRunner([seen, close](QDialog* dialog) {
        QObject* controller = dialogController(dialog);
        if (close == CloseQuestion::AnsweredSave && qobject_cast<ConfirmCloseProjectController*>(controller))
            return int(DialogView::Accept);
        *seen << (controller ? QString::fromLatin1(controller->metaObject()->className())
                             : dialog->windowTitle());
        return int(DialogView::Reject);
    });
    return qScopeGuard([] { setModalDialogRunner({}); });
}

// While the returned guard lives the editor's modal dialogs are not shown: each is recorded in
// `messages` (a message box's text, another dialog's title) and accepted.
[[nodiscard]] auto recordMessages(QStringList* messages)
{
    setModalDialogRunner([messages](QDialog* dialog) {
        if (auto* box = qobject_cast<MessageDialog*>(dialogController(dialog)))
            *messages << box->text();
        else
            *messages << dialog->windowTitle();
        return 1;
    });
    return qScopeGuard([] { setModalDialogRunner({}); });
}

// Types the input (a callable) once, as soon as `busy` answers true, while it lives: polled from the
// GUI thread's waiting event loop. The GUI thread waits for the input to be typed, so it is queued to
// the window before the work can end.
class InputWhileBusy
{
public:
    InputWhileBusy(QObject* context, std::function<bool()> busy, std::function<void()> input)
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, context, [this, busy = std::move(busy), input = std::move(input)] {
            if (m_sent || !busy()) return;
            m_sent = true;
            input();
        });
        m_timer.start();
    }
    bool sent() const { return m_sent; }

private:
    QTimer m_timer;
    bool m_sent = false;
};

// Types the keys (xdotool's names, space-separated) once, as soon as a document is being written,
// while it lives.
class KeysDuringSave : public InputWhileBusy
{
public:
    KeysDuringSave(XSession* xs, QObject* context, const QString& keys)
        : InputWhileBusy(context, isSavingDocument, [xs, keys] {
              for (const QString& key : keys.split(QLatin1Char(' ')))
                  xs->key(key);
          })
    {
    }
};

// A 24-megapixel picture: orange over `noiseRows` rows of noise (which make its PNG longer than the
// slow clipboard owner's first piece).
QImage largePicture(int noiseRows)
{
    QImage image(6000, 4000, QImage::Format_RGB32);
    image.fill(qRgb(240, 150, 30));
    QRandomGenerator rng(11);
    for (int y = image.height() - noiseRows; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) line[x] = 0xff000000u | (rng.generate() & 0xffffffu);
    }
    return image;
}

QImage pixelsOf(Layer* layer)
{
    const ImageSurface* pixels = layer->pixelSurface();
    return QImage(reinterpret_cast<const uchar*>(pixels->constBits()), pixels->width(), pixels->height(),
                  QImage::Format_ARGB32)
        .copy();
}

QMenu* fileMenu(Morvanta& window)
{
    return window.menuBar()->findChild<QMenu*>(QStringLiteral("menuFile"));
}

// Whether the menu was shown, and whether `inPlace` answered true at that moment.
struct MenuShowWatch : QObject
{
    std::function<bool()> inPlace;
    bool shown = false;
    bool resultWasInPlace = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show && !shown) {
            shown = true;
            resultWasInPlace = inPlace();
        }
        return false;
    }
};

} // namespace

class TestHeldInputDocument : public QObject
{
    Q_OBJECT
public:
    TestHeldInputDocument() : m_xs(&session()) {}
    // A private X server for the whole run, started before the application (Qt Test calls this first).
    static void initMain() { session().startServerForThisProcess({1400, 1, 0, 200}); }

private Q_SLOTS:
    void initTestCase()
    {
        inprocess::clearSettings();
        initMorvantaResources();
        registerDeclarativeTypes();
        initColourTables();
        initCursors(96);
        registerCommands();
        const QString missing = m_xs->missingProgram(XSession::Server | XSession::Input);
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));
        QVERIFY2(m_xs->serverRunning(), qPrintable(m_xs->error()));
        QVERIFY(m_dir.isValid());
        initImageFileLibrary();
        setDecoderExecutable(QStringLiteral(MORVANTA_DECODER_EXECUTABLE));
    }
    void cleanupTestCase()
    {
        setModalDialogRunner({});
        inprocess::clearSettings();
        freeCursors();
        freeColourTables();
    }

    // Keys typed while a document is written on its close: the close question answered Save, the keys
    // sent during the write. When the save ends another document is shown; the keys never act on it.
    // Keys typed after the write, while the closed document goes (that step stretched), are not
    // applied either: the hold lasts until the next document is shown.
    void keysDuringASaveOnCloseStayOffTheNextDocument_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<bool>("afterTheWrite");
        QTest::newRow("undo") << QStringLiteral("ctrl+z") << false;
        QTest::newRow("clear") << QStringLiteral("Delete") << false;
        QTest::newRow("undo and clear") << QStringLiteral("ctrl+z Delete") << false;
        QTest::newRow("undo, after the write") << QStringLiteral("ctrl+z") << true;
        QTest::newRow("undo and clear, after the write") << QStringLiteral("ctrl+z Delete") << true;
    }
    void keysDuringASaveOnCloseStayOffTheNextDocument()
    {
        QFETCH(QString, keys);
        QFETCH(bool, afterTheWrite);
        Morvanta window({QStringLiteral("morvanta")});
        QVERIFY(showAt(window, {900, 640}));

        // The document shown after the close: one step, Select All.
        auto* other = new Project(filled(40, 30, 0xff3060c0u), nullptr);
        window.addProject(other);
        other->undoStack()->setClean();
        action(window, "actionSelect_All")->trigger();
        QTRY_COMPARE(other->undoStack()->count(), 1);
        QVERIFY(other->hasSelection());
        const QImage otherPixels = filled(40, 30, 0xff3060c0u);

        // The document closed, with a change of its own.
        auto* closed = new Project(filled(300, 200, 0xffc06030u), nullptr);
        window.addProject(closed);
        QCOMPARE(window.project(), closed);
        const QString path = m_dir.filePath(QStringLiteral("closed-%1.png").arg(QTest::currentDataTag()).replace(' ', '-'));
        SaveSettings png;
        png.format = SaveSettings::Png;
        closed->setSaved(path, png);
        action(window, "actionSelect_All")->trigger();
        QTRY_VERIFY(!closed->undoStack()->isClean());

        // The close question is answered Save; any other question is recorded (and declined).
        QStringList others;
        const auto noRunner = declineDialogs(&others, CloseQuestion::AnsweredSave);
        QVERIFY(m_xs->focusWindow(QString::number(window.winId())));

        if (afterTheWrite) {
            // The keys go in once the file is written, before the closed document has gone; that step
            // is stretched (as a large document's removal would be) so that they arrive meanwhile.
            bool sent = false;
            closeRemovingHookForTests() = [&] {
                sent = QFileInfo::exists(path) && !isSavingDocument();
                for (const QString& key : keys.split(QLatin1Char(' '))) sent = m_xs->key(key) && sent;
                QThread::msleep(1000);
            };
            const auto noHook = qScopeGuard([] { closeRemovingHookForTests() = {}; });
            QVERIFY(window.closeProject(closed));
            QVERIFY2(sent, "the keys were not sent after the write");
        } else {
            // The keys go in while the file is written (the save stretched to three seconds).
            qputenv("MORVANTA_TEST_SAVE_PAUSE_MS", "3000");
            const auto noPause = qScopeGuard([] { qunsetenv("MORVANTA_TEST_SAVE_PAUSE_MS"); });
            const KeysDuringSave typist(m_xs, &window, keys);
            QVERIFY(window.closeProject(closed));
            QVERIFY2(typist.sent(), "the keys were not sent during the save");
        }
        QVERIFY(QFileInfo::exists(path));
        QCOMPARE(window.project(), other);

        // The status line says the keys were not applied; the document shown is as it was.
        QTRY_COMPARE_WITH_TIMEOUT(statusTip(window),
                                  HeldInput::notice(BusyWork::Saving), 30000);
        QVERIFY2(others.isEmpty(), qPrintable(others.join(QLatin1String(", "))));
        QCOMPARE(other->undoStack()->count(), 1);
        QCOMPARE(other->undoStack()->index(), 1);
        QVERIFY(other->hasSelection());
        const ImageSurface* pixels = other->currentLayer()->pixelSurface();
        QCOMPARE(QImage(reinterpret_cast<const uchar*>(pixels->constBits()), pixels->width(), pixels->height(),
                        QImage::Format_ARGB32),
                 otherPixels);
        window.closeAllProjects();
    }

    // A key for a text field typed while its document is saved is not applied either: the field keeps
    // its text, the document its history.
    void textKeysDuringASaveAreNotApplied()
    {
        Morvanta window({QStringLiteral("morvanta")});
        QVERIFY(showAt(window, {900, 640}));
        auto* project = new Project(filled(300, 200, 0xff806040u), nullptr);
        window.addProject(project);
        const QString path = m_dir.filePath(QStringLiteral("field.png"));
        SaveSettings png;
        png.format = SaveSettings::Png;
        project->setSaved(path, png);
        action(window, "actionSelect_All")->trigger();
        QTRY_COMPARE(project->undoStack()->count(), 1);

        auto* field = new QLineEdit(&window);
        field->setGeometry(20, 60, 200, 28);
        field->show();
        QVERIFY(m_xs->focusWindow(QString::number(window.winId())));
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        QVERIFY(m_xs->xdo({QStringLiteral("type"), QStringLiteral("abc")}));
        QTRY_COMPARE(field->text(), QStringLiteral("abc"));

        qputenv("MORVANTA_TEST_SAVE_PAUSE_MS", "1000");
        const auto noPause = qScopeGuard([] { qunsetenv("MORVANTA_TEST_SAVE_PAUSE_MS"); });
        {
            const KeysDuringSave typist(m_xs, &window, QStringLiteral("ctrl+z x"));
            QVERIFY(window.saveProject(project));
            QVERIFY2(typist.sent(), "the keys were not sent during the save");
        }
        QTRY_COMPARE_WITH_TIMEOUT(statusTip(window), HeldInput::notice(BusyWork::Saving), 30000);
        QCOMPARE(field->text(), QStringLiteral("abc"));
        QCOMPARE(project->undoStack()->index(), 1);
        QVERIFY(project->hasSelection());
        // The field takes keys again.
        QVERIFY(m_xs->xdo({QStringLiteral("type"), QStringLiteral("d")}));
        QTRY_COMPARE(field->text(), QStringLiteral("abcd"));
        window.closeAllProjects();
    }

    // One rule for input made while the editor saves, saves on close, opens a 24-megapixel image or
    // pastes one from a slow program: undo, a key that shows another document or closes this one then
    // undo, a drag on the canvas, a click on File. Nothing acts on any document; the status line says
    // the input was not applied; the File menu opens once the result is in place, not before.
    void inputDuringBusyWork_data()
    {
        QTest::addColumn<QString>("work");
        QTest::addColumn<QString>("input");
        for (const char* work : {"save", "save on close", "open", "paste"})
            for (const char* input : {"ctrl+z", "ctrl+Tab ctrl+z", "ctrl+w ctrl+z", "drag on canvas", "click on File"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(work), QLatin1String(input))))
                    << QString::fromLatin1(work) << QString::fromLatin1(input);
    }
    void inputDuringBusyWork()
    {
        QFETCH(QString, work);
        QFETCH(QString, input);
        const bool save = work == QLatin1String("save"), saveOnClose = work == QLatin1String("save on close"),
                   open = work == QLatin1String("open"), paste = work == QLatin1String("paste");
        const bool clickFile = input == QLatin1String("click on File");
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression(QStringLiteral("\\W+")), QStringLiteral("-"));

        Morvanta window({QStringLiteral("morvanta")});
        QVERIFY(showAt(window, {1000, 700}));
        QMenu* file = fileMenu(window);
        QVERIFY(file);

        // The other document: one step, Select All.
        const QImage otherPixels = filled(40, 30, 0xff3060c0u);
        auto* other = new Project(otherPixels, nullptr);
        window.addProject(other);
        other->undoStack()->setClean();
        action(window, "actionSelect_All")->trigger();
        QTRY_COMPARE(other->undoStack()->count(), 1);

        // The busy document (saved or pasted into), shown: one step, Select All.
        Project* busy = nullptr;
        Layer* busyBase = nullptr;
        const QImage busyPixels = filled(600, 400, 0xffc06030u);
        const QString path = m_dir.filePath(open ? QStringLiteral("large.png") : tag + QStringLiteral(".png"));
        if (!open) {
            busy = new Project(busyPixels, nullptr);
            window.addProject(busy);
            busy->undoStack()->setClean();
            busyBase = busy->currentLayer();
            if (save || saveOnClose) {
                SaveSettings png;
                png.format = SaveSettings::Png;
                busy->setSaved(path, png);
            }
            action(window, "actionSelect_All")->trigger();
            QTRY_COMPARE(busy->undoStack()->count(), 1);
            QVERIFY(!busy->undoStack()->isClean());
        }
        const int busyLayers = busy ? int(busy->layers().size()) : 0;

        // The open waits at its start for a gate the typist opens; the paste's owner sends its first piece
        // and waits; the save is stretched.
        const QString gate = m_dir.filePath(QStringLiteral("gate-") + tag);
        QProcess owner;
        const auto stopOwner = qScopeGuard([&] {
            if (owner.state() != QProcess::NotRunning) {
                owner.kill();
                owner.waitForFinished(5000);
            }
        });
        if (open) {
            if (!QFileInfo::exists(path)) QVERIFY(largePicture(0).save(path));
            qputenv("MORVANTA_TEST_OPEN_GATE", QFile::encodeName(gate));
        } else if (paste) {
            const QString offered = m_dir.filePath(QStringLiteral("offered.png"));
            if (!QFileInfo::exists(offered)) QVERIFY(largePicture(40).save(offered));
            owner.setProcessEnvironment(m_xs->environment());
            owner.start(QStringLiteral(MORVANTA_CLIPBOARD_HELPER),
                        {QStringLiteral("serve"), offered, QStringLiteral("image/png"), QStringLiteral("stall")});
            QVERIFY(owner.waitForStarted(10000));
            QVERIFY(XSession::waitUntil([&] { return owner.canReadLine() || owner.state() != QProcess::Running; }, 30000));
            QCOMPARE(owner.readLine().trimmed(), QByteArray("ready"));
        } else {
            qputenv("MORVANTA_TEST_SAVE_PAUSE_MS", "1000");
        }
        const auto noHooks = qScopeGuard([] {
            qunsetenv("MORVANTA_TEST_OPEN_GATE");
            qunsetenv("MORVANTA_TEST_SAVE_PAUSE_MS");
        });

        // The close question is answered Save; any other question or message is recorded (and declined).
        QStringList dialogs;
        const auto noRunner = declineDialogs(&dialogs, CloseQuestion::AnsweredSave);

        // The result, and whether it was in place when the File menu showed.
        const auto resultInPlace = [&] {
            if (save) return !isSavingDocument() && QFileInfo::exists(path) && busy->undoStack()->isClean();
            if (saveOnClose) return window.openProjects()->count() == 1 && window.project() == other;
            if (open) return window.project() && window.project()->filename() == path;
            return int(busy->layers().size()) == busyLayers + 1 && busy->undoStack()->count() == 2;
        };
        MenuShowWatch watch;
        watch.inPlace = resultInPlace;
        file->installEventFilter(&watch);

        QVERIFY(m_xs->focusWindow(QString::number(window.winId())));
        const QPoint fileAt =
            window.menuBar()->mapToGlobal(window.menuBar()->actionGeometry(file->menuAction()).center());
        const QPoint canvasAt = window.mainView()->mapToGlobal(window.mainView()->rect().center());
        const auto busyNow = [&] {
            return (save || saveOnClose) ? isSavingDocument() : window.documentFiles()->isOpening();
        };
        const auto typeInput = [&] {
            const auto n = [](int v) { return QString::number(v); };
            if (clickFile)
                m_xs->xdo({QStringLiteral("mousemove"), n(fileAt.x()), n(fileAt.y()), QStringLiteral("click"),
                           QStringLiteral("1")});
            else if (input == QLatin1String("drag on canvas"))
                m_xs->xdo({QStringLiteral("mousemove"), n(canvasAt.x()), n(canvasAt.y()), QStringLiteral("mousedown"),
                           QStringLiteral("1"), QStringLiteral("mousemove"), n(canvasAt.x() + 60), n(canvasAt.y() + 40),
                           QStringLiteral("mousemove"), n(canvasAt.x() + 120), n(canvasAt.y() + 80),
                           QStringLiteral("mouseup"), QStringLiteral("1")});
            else
                for (const QString& key : input.split(QLatin1Char(' '))) m_xs->key(key);
            // The work goes on once the input is made.
            if (open) QFile(gate).open(QIODevice::WriteOnly);
            if (paste) {
                owner.write("go\n");
                owner.waitForBytesWritten(5000);
            }
        };
        {
            const InputWhileBusy typist(&window, busyNow, typeInput);
            if (save) QVERIFY(window.saveProject(busy));
            else if (saveOnClose) QVERIFY(window.closeProject(busy));
            else if (open) QVERIFY(window.openProjectFile(path));
            else window.onPaste();
            QVERIFY2(typist.sent(), "the input was not made while the editor was busy");
        }
        QVERIFY(resultInPlace());

        if (clickFile) {
            // Kept and delivered: the menu opens, the result in place by then.
            QTRY_COMPARE_WITH_TIMEOUT(QApplication::activePopupWidget(), static_cast<QWidget*>(file), 30000);
            QVERIFY2(watch.resultWasInPlace, "the File menu opened before the result was in place");
            file->close();
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(statusTip(window), HeldInput::notice(paste ? BusyWork::Pasting
                                                                          : open ? BusyWork::Opening
                                                                                 : BusyWork::Saving),
                                      30000);
            QVERIFY(!watch.shown);
        }
        file->removeEventFilter(&watch);
        QVERIFY2(dialogs.isEmpty(), qPrintable(dialogs.join(QLatin1String(", "))));

        // The other document as it was: its pixels, its one step.
        QCOMPARE(other->undoStack()->count(), 1);
        QCOMPARE(other->undoStack()->index(), 1);
        QVERIFY(other->hasSelection());
        QCOMPARE(pixelsOf(other->currentLayer()), otherPixels);

        // The busy document: changed by the work alone.
        if (save || paste) {
            QCOMPARE(window.project(), busy);
            QCOMPARE(int(window.openProjects()->count()), 2);
            QCOMPARE(busy->undoStack()->count(), save ? 1 : 2);
            QCOMPARE(busy->undoStack()->index(), save ? 1 : 2);
            QVERIFY(busy->undoStack()->isClean() == save);
            QCOMPARE(int(busy->layers().size()), busyLayers + (paste ? 1 : 0));
            QCOMPARE(pixelsOf(busyBase), busyPixels);
        } else if (saveOnClose) {
            QCOMPARE(window.project(), other);
            QVERIFY(QFileInfo::exists(path));
        } else {
            Project* opened = window.project();
            QCOMPARE(int(window.openProjects()->count()), 2);
            QCOMPARE(opened->filename(), path);
            QCOMPARE(opened->undoStack()->count(), 0);
            QVERIFY(!opened->hasSelection());
            QCOMPARE(opened->layers().size(), 1);
        }
        window.closeAllProjects();
    }

    // Keys queued while the GUI thread puts an opened document in place (Select All, then Delete, which
    // would ask to clear the selection) never act on it.
    void keysWhileAnOpenedDocumentIsPutInPlace()
    {
        Morvanta window({QStringLiteral("morvanta")});
        QVERIFY(showAt(window, {900, 640}));
        const QString path = m_dir.filePath(QStringLiteral("placed.png"));
        QVERIFY(filled(300, 200, 0xff40a060u).save(path));
        QStringList dialogs;
        const auto noRunner = declineDialogs(&dialogs);
        QVERIFY(m_xs->focusWindow(QString::number(window.winId())));
        bool typed = false;
        openPlacingHookForTests() = [&] {
            typed = m_xs->key(QStringLiteral("ctrl+a")) && m_xs->key(QStringLiteral("Delete"));
        };
        const auto noHook = qScopeGuard([] { openPlacingHookForTests() = {}; });
        Project* opened = window.openProjectFile(path);
        QVERIFY(opened);
        QVERIFY(typed);
        QTRY_COMPARE_WITH_TIMEOUT(statusTip(window), HeldInput::notice(BusyWork::Opening), 30000);
        QVERIFY2(dialogs.isEmpty(), qPrintable(dialogs.join(QLatin1String(", "))));
        QCOMPARE(opened->undoStack()->count(), 0);
        QVERIFY(!opened->hasSelection());
        window.closeAllProjects();
    }

    // Save pressed straight after a slider is let go (its edit still pending, its history step not yet
    // made): the document is saved with the slider's value, which is its own step.
    void saveRightAfterASliderSavesItsValue()
    {
        Morvanta window({QStringLiteral("morvanta")});
        QVERIFY(showAt(window, {900, 640}));
        auto* project = new Project(filled(60, 40, 0xff208040u), nullptr);
        window.addProject(project);
        const QString path = m_dir.filePath(QStringLiteral("slider.mvx"));
        SaveSettings mvx;
        mvx.format = SaveSettings::Mvx;
        QVERIFY(saveDocument(project, path, mvx));
        project->setSaved(path, mvx);
        QVERIFY(project->undoStack()->isClean());
        const auto contents = [&path] {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray before = contents();
        QVERIFY(!before.isEmpty());

        // As the opacity slider does on its release: the edit pending, its value applied.
        Layer* layer = project->currentLayer();
        window.startCommand(QStringLiteral("Opacity"), layer, QStringLiteral("opacity"));
        window.setUndoCommand(layer, QStringLiteral("opacity"), QVariant(0.25));
        QCOMPARE(layer->opacity(), 0.25f);
        QVERIFY(m_xs->focusWindow(QString::number(window.winId())));
        QVERIFY(m_xs->key(QStringLiteral("ctrl+s")));

        QTRY_VERIFY_WITH_TIMEOUT(project->undoStack()->count() == 1 && project->undoStack()->isClean() &&
                                     !isSavingDocument(),
                                 30000);
        QCOMPARE(project->undoStack()->command(0)->name(), QStringLiteral("Opacity"));
        // The file was written again, with the slider's value (read back below).
        QVERIFY(contents() != before);
        Project* reopened = nullptr;
        QCOMPARE(loadProjectFile(path, &reopened), 0);
        QVERIFY(reopened);
        QCOMPARE(reopened->currentLayer()->opacity(), 0.25f);
        delete reopened;
        window.closeAllProjects();
    }

    // A pen used on the canvas while an image opens is kept out whole, press, moves and release: no
    // pressure stays behind it. The events go as Qt delivers a tablet's: to the window, then as a mouse
    // event when the tablet's is left.
    void penDuringAnOpenLeavesNoPressure_data()
    {
        QTest::addColumn<bool>("downBefore");
        QTest::newRow("press, move, release during the open") << false;
    }
    void penDuringAnOpenLeavesNoPressure()
    {
        QFETCH(bool, downBefore);
        Morvanta window({QStringLiteral("morvanta")});
        QVERIFY(showAt(window, {900, 640}));
        auto* shown = new Project(filled(300, 200, 0xff506070u), nullptr);
        window.addProject(shown);
        const QString path = m_dir.filePath(QStringLiteral("pen.png"));
        if (!QFileInfo::exists(path)) QVERIFY(filled(400, 300, 0xff60a040u).save(path));
        const QString gate = m_dir.filePath(QStringLiteral("pen-gate-%1").arg(int(downBefore)));
        qputenv("MORVANTA_TEST_OPEN_GATE", QFile::encodeName(gate));
        const auto noGate = qScopeGuard([] { qunsetenv("MORVANTA_TEST_OPEN_GATE"); });
        QStringList dialogs;
        const auto noRunner = declineDialogs(&dialogs);

        MainView* view = window.mainView();
        QWindow* handle = window.windowHandle();
        const QPoint at = view->mapTo(&window, view->rect().center());
        QPointingDevice pen(QStringLiteral("test pen"), 4711, QInputDevice::DeviceType::Stylus,
                            QPointingDevice::PointerType::Pen,
                            QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);
        const auto penEvent = [&](QEvent::Type type, qreal pressure, int dx) {
            const QPointF local = at + QPointF(dx, dx);
            const Qt::MouseButtons buttons = type == QEvent::TabletRelease ? Qt::NoButton : Qt::LeftButton;
            QTabletEvent event(type, &pen, local, handle->mapToGlobal(local), pressure, 0.0f, 0.0f, 0.0f, 0.0, 0.0f,
                               Qt::NoModifier, type == QEvent::TabletMove ? Qt::NoButton : Qt::LeftButton, buttons);
            event.setAccepted(false);
            QCoreApplication::sendEvent(handle, &event);
            if (event.isAccepted()) return;
            if (type == QEvent::TabletPress) QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, local.toPoint());
            else if (type == QEvent::TabletMove) QTest::mouseMove(handle, local.toPoint());
            else QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, local.toPoint());
        };
        if (downBefore) {
            penEvent(QEvent::TabletPress, 0.6, 0);
            QCOMPARE(view->penState()->pressure, 0.6f);
        }
        {
            const InputWhileBusy pen(&window, [&] { return window.documentFiles()->isOpening(); }, [&] {
                if (!downBefore) penEvent(QEvent::TabletPress, 0.5, 0);
                penEvent(QEvent::TabletMove, 0.7, 10);
                penEvent(QEvent::TabletMove, 0.8, 20);
                penEvent(QEvent::TabletRelease, 0.0, 20);
                QFile(gate).open(QIODevice::WriteOnly);
            });
            if (downBefore) window.openImageOntoLayer(path);
            else QVERIFY(window.openProjectFile(path));
            QVERIFY2(pen.sent(), "the pen was not used during the open");
        }
        if (downBefore) {
            QCOMPARE(window.project(), shown);
            QTRY_COMPARE(int(shown->layers().size()), 2);
        } else {
            QCOMPARE(window.project()->filename(), path);
        }
        QVERIFY2(dialogs.isEmpty(), qPrintable(dialogs.join(QLatin1String(", "))));
        // No pressure left: a mouse press paints at full pressure again, a hover finds handles.
        QCOMPARE(view->penState()->pressure, 0.0f);
        window.closeAllProjects();
    }

    // Nothing leaves the editor busy once its work has ended, whatever throws: a print or an open whose
    // wait throws (as a failed allocation would) leaves no busy mark and no hold, and a file dropped
    // next opens.
    void busyMarksEndWithTheirWork_data()
    {
        QTest::addColumn<QString>("work");
        QTest::newRow("print") << QStringLiteral("print");
        QTest::newRow("open") << QStringLiteral("open");
    }
    void busyMarksEndWithTheirWork()
    {
        QFETCH(QString, work);
        Morvanta window({QStringLiteral("morvanta")});
        QVERIFY(showAt(window, {900, 640}));
        auto* shown = new Project(filled(120, 80, 0xff405080u), nullptr);
        window.addProject(shown);
        QStringList messages;
        const auto noRunner = recordMessages(&messages);
        const QString pdf = m_dir.filePath(QStringLiteral("thrown.pdf"));
        setPrintDialogHook([&](QPrinter* printer, QWidget*) {
            printer->setOutputFormat(QPrinter::PdfFormat);
            printer->setOutputFileName(pdf);
            return true;
        });
        const auto noPrintHook = qScopeGuard([] { setPrintDialogHook({}); });
        const QString opened = m_dir.filePath(QStringLiteral("thrown.png"));
        if (!QFileInfo::exists(opened)) QVERIFY(filled(50, 40, 0xff80c040u).save(opened));

        {
            qputenv("MORVANTA_TEST_WAIT_THROW", "1");
            const auto noThrow = qScopeGuard([] { qunsetenv("MORVANTA_TEST_WAIT_THROW"); });
            if (work == QLatin1String("print")) {
                window.onPrint();
                // The print says it could not be made.
                QCOMPARE(messages.size(), 1);
                QVERIFY2(messages.first().contains(QLatin1String("not enough memory")), qPrintable(messages.first()));
            } else {
                QVERIFY_THROWS_EXCEPTION(std::bad_alloc, window.openProjectFile(opened));
            }
        }
        QVERIFY(!isSavingDocument());
        QVERIFY(!window.documentFiles()->isOpening());
        QVERIFY(!HeldInput::isHolding());
        QVERIFY(!window.findChild<QProgressDialog*>());

        // A file dropped in now opens (a busy editor would keep retrying it).
        const QString dropped = m_dir.filePath(QStringLiteral("dropped-%1.png").arg(work));
        QVERIFY(filled(30, 20, 0xffc04080u).save(dropped));
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(dropped)});
        window.documentFiles()->openDropped(&data);
        QTRY_COMPARE_WITH_TIMEOUT(window.project() ? window.project()->filename() : QString(), dropped, 10000);
        window.closeAllProjects();
    }

    // A paste from another program ends with its layer or with a message that says why not: the owner
    // ended or stopped sending half-way, let the clipboard go before the paste, or offers no image.
    void pasteEndsWithALayerOrAReason_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("message");
        const QString gone = QStringLiteral("The image on the clipboard could not be read: the program that held it "
                                            "has let it go.");
        const QString none = QStringLiteral("There is no image on the clipboard to paste.");
        QTest::newRow("owner ends mid-transfer") << QStringLiteral("ends") << gone;
        QTest::newRow("owner stops answering mid-transfer")
            << QStringLiteral("stalls")
            << QStringLiteral("The image on the clipboard could not be read: the program that holds it stopped "
                              "sending it.");
        QTest::newRow("owner gone before the paste") << QStringLiteral("gone") << none;
        QTest::newRow("owner offers text") << QStringLiteral("text") << none;
    }
    void pasteEndsWithALayerOrAReason()
    {
        QFETCH(QString, owner);
        QFETCH(QString, message);
        Morvanta window({QStringLiteral("morvanta")});
        QVERIFY(showAt(window, {900, 640}));
        auto* project = new Project(filled(300, 200, 0xff705030u), nullptr);
        window.addProject(project);
        project->undoStack()->setClean();
        const int layers = int(project->layers().size());

        QProcess helper;
        const auto stopHelper = qScopeGuard([&] {
            if (helper.state() != QProcess::NotRunning) {
                helper.kill();
                helper.waitForFinished(5000);
            }
        });
        const bool text = owner == QLatin1String("text");
        const QString offered = m_dir.filePath(text ? QStringLiteral("offered.txt") : QStringLiteral("offered.png"));
        if (text) {
            QFile f(offered);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not an image");
        } else if (!QFileInfo::exists(offered)) {
            QVERIFY(largePicture(40).save(offered));
        }
        helper.setProcessEnvironment(m_xs->environment());
        helper.start(QStringLiteral(MORVANTA_CLIPBOARD_HELPER),
                     {QStringLiteral("serve"), offered, text ? QStringLiteral("text/plain") : QStringLiteral("image/png"),
                      QStringLiteral("stall-tell")});
        QVERIFY(helper.waitForStarted(10000));
        const auto nextLine = [&] {
            if (!XSession::waitUntil([&] { return helper.canReadLine() || helper.state() != QProcess::Running; },
                                     30000))
                return QByteArray();
            return helper.readLine().trimmed();
        };
        QCOMPARE(nextLine(), QByteArray("ready"));
        if (owner == QLatin1String("gone")) {
            helper.kill();
            QVERIFY(helper.waitForFinished(10000));
        }

        QStringList messages;
        const auto noRunner = recordMessages(&messages);
        bool midTransfer = false;
        const bool stops = owner == QLatin1String("ends") || owner == QLatin1String("stalls");
        {
            // Once the owner has sent its first piece and waits, it ends (or is left waiting).
            const InputWhileBusy stop(&window, [&] { return stops && window.documentFiles()->isOpening(); }, [&] {
                midTransfer = nextLine() == QByteArray("waiting");
                if (owner == QLatin1String("ends")) {
                    helper.kill();
                    helper.waitForFinished(10000);
                }
            });
            window.onPaste();
            if (stops)
                QVERIFY2(stop.sent() && midTransfer, "the owner did not stop half-way through the transfer");
        }
        QCOMPARE(messages, QStringList{message});
        QCOMPARE(int(project->layers().size()), layers);
        QVERIFY(project->undoStack()->isClean());
        QVERIFY(!window.documentFiles()->isOpening());
        window.closeAllProjects();
    }

    // Work that runs as a hold ends (a retried open, a message) is not held by it: a window it shows
    // takes the keys typed into it.
    void workRunAsAHoldEndsTakesInput()
    {
        Morvanta window({QStringLiteral("morvanta")});
        QVERIFY(showAt(window, {600, 400}));
        QString typed;
        bool ran = false;
        auto held = std::make_unique<HeldInput>(BusyWork::Opening);
        QMetaObject::invokeMethod(
            &window,
            [&] {
                ran = true;
                QDialog box(&window);
                auto* field = new QLineEdit(&box);
                box.show();
                if (!QTest::qWaitForWindowExposed(&box)) return;
                field->setFocus();
                if (!m_xs->focusWindow(QString::number(box.winId()))) return;
                m_xs->key(QStringLiteral("k"));
                QTest::qWaitFor([&] { return !field->text().isEmpty(); }, 20000);
                typed = field->text();
            },
            Qt::QueuedConnection);
        held->end();
        QVERIFY(ran);
        QCOMPARE(typed, QStringLiteral("k"));
    }

private:
    // The server outlives the application.
    static XSession& session()
    {
        static XSession xs(QStringLiteral("heldinputdocument"));
        return xs;
    }

    XSession* m_xs;
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestHeldInputDocument)

#include "tst_heldinputdocument.moc"
