#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/DocumentFiles.h"
#include "app/MessageDialog.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "app/open/BusyWait.h"
#include "app/open/HeldInput.h"
#include "document/Project.h"
#include "document/UndoStack.h"
#include "document/commands/ClipboardAccess.h"
#include "document/layers/Layer.h"
#include "filters/FilterRegistry.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageFile.h"
#include "imaging/ObjectModel.h"
#include "imaging/decoder/DecoderProcess.h"
#include "items/CursorTable.h"
#include "items/Resources.h"
#include "support/SharedWindow.h"
#include "support/SlowClipboard.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// What the window does with the user's input while it waits to bring something new in: a file
// decoding into a new document (the decoder blocked on a FIFO this test holds) or another program's
// clipboard image for a paste (a clipboard whose read waits until released). The busy window shows
// well before the dialog's own default of 4 s; keys and clicks into the window are not applied to what
// comes (the document opened, the layer pasted) nor to what was there; a click on the menu bar is
// kept and its menu opens once the wait is over; Escape cancels, before the busy window shows as in it.

namespace {

// A file the fake decoder decodes once the test writes to the FIFO it names.
struct GatedFile
{
    QTemporaryDir dir;
    QString path;
    QString fifo;
    int writer = -1;
    bool make()
    {
        fifo = dir.filePath(QStringLiteral("gate"));
        if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0) return false;
        path = dir.filePath(QStringLiteral("slow.png"));
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write("BLOCK " + QFile::encodeName(fifo)) > 0;
    }
    // Whether the decoder has opened the FIFO (it then waits reading it).
    bool decoderWaits()
    {
        if (writer < 0) writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return writer >= 0;
    }
    void release()
    {
        const char go = 1;
        if (writer >= 0 && ::write(writer, &go, 1) == 1) {
            ::close(writer);
            writer = -1;
        }
    }
    ~GatedFile()
    {
        if (writer >= 0) ::close(writer);
    }
};

QProgressDialog* busyDialog(const char* name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QProgressDialog*>(w); d && d->objectName() == QLatin1String(name)) return d;
    return nullptr;
}

QMenu* fileMenu(Morvanta& window)
{
    return window.menuBar()->findChild<QMenu*>(QStringLiteral("menuFile"));
}

// A click on the File menu's title, as the window system delivers it (to the window first).
void clickFile(Morvanta& window)
{
    QMenuBar* bar = window.menuBar();
    const QPoint at = bar->actionGeometry(fileMenu(window)->menuAction()).center();
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, bar->mapTo(&window, at));
}

} // namespace

class TestBusyWait : public QObject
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
        initImageFileLibrary();
        initMorvantaResources();
        registerDeclarativeTypes();
        initColourTables();
        initCursors(96);
        registerFilters();
        m_shared = std::make_unique<SharedWindow>();
        setDecoderExecutable(QStringLiteral(MORVANTA_FAKE_DECODER));
    }
    void cleanupTestCase()
    {
        setDecoderExecutable(QStringLiteral(MORVANTA_DECODER_EXECUTABLE));
        m_shared.reset();
        QSettings().clear();
        deleteLiveFilters();
        freeCursors();
        freeColourTables();
    }
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:|QML|ReferenceError|TypeError"))); }

    void inputWhileWaiting_data()
    {
        QTest::addColumn<QString>("work");    // "open" a file, "paste" another program's image
        QTest::addColumn<QString>("input");   // "keys and File": Ctrl+A, Delete and a click on File;
                                              // "Escape early": Escape before the busy window shows;
                                              // "Escape in window": Escape to the busy window
        for (const char* work : {"open", "paste"})
            for (const char* input : {"keys and File", "Escape early", "Escape in window"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(work), QLatin1String(input))))
                    << QString::fromLatin1(work) << QString::fromLatin1(input);
    }
    void inputWhileWaiting()
    {
        QFETCH(QString, work);
        QFETCH(QString, input);
        const bool open = work == QLatin1String("open");
        const char* busyName = open ? "openingProgress" : "pastingProgress";
        // Message boxes are answered and kept: none may come.
        QStringList messages;
        setModalDialogRunner([&](QDialog* dialog) {
            if (auto* box = qobject_cast<MessageDialog*>(dialogController(dialog))) messages << box->text();
            return 1;
        });
        const auto noRunner = qScopeGuard([] { setModalDialogRunner({}); });
        Morvanta& window = m_shared->window();
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        // A document there before: the keys must not reach it either.
        auto* before = new Project(QImage(40, 30, QImage::Format_ARGB32), nullptr);
        window.addProject(before);
        before->undoStack()->setClean();
        const int beforeLayers = int(before->layers().size());

        GatedFile file;
        QVERIFY(file.make());
        SlowClipboard board;
        board.picture = QImage(20, 10, QImage::Format_ARGB32);
        board.picture.fill(0xff20a040u);

        bool ranInside = false, busyShownEarly = false, menuOpenMeanwhile = true, keysReached = true;
        // Escape cancels before the decoder need be let go.
        bool decoderWaited = !open || input.startsWith(QLatin1String("Escape"));
        qint64 shownAfter = -1;
        QElapsedTimer clock;
        struct KeyCounter : QObject
        {
            int keys = 0;
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::KeyPress || e->type() == QEvent::Shortcut) ++keys;
                return false;
            }
        };
        KeyCounter counter;
        QTimer::singleShot(0, &window, [&] {
            ranInside = true;
            // Made at once, long before any busy window.
            if (input == QLatin1String("Escape early")) {
                QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
                return;
            }
            window.installEventFilter(&counter);
            if (input == QLatin1String("keys and File")) {
                QTest::keyClick(window.windowHandle(), Qt::Key_A, Qt::ControlModifier);
                QTest::keyClick(window.windowHandle(), Qt::Key_Delete);
                clickFile(window);
            }
            busyShownEarly = QTest::qWaitFor([&] { return busyDialog(busyName) && busyDialog(busyName)->isVisible(); }, 60000);
            shownAfter = clock.elapsed();
            menuOpenMeanwhile = QApplication::activePopupWidget() != nullptr;
            keysReached = counter.keys > 0;
            window.removeEventFilter(&counter);
            if (input == QLatin1String("Escape in window")) {
                if (QProgressDialog* busy = busyDialog(busyName)) {
                    busy->activateWindow();
                    (void)QTest::qWaitForWindowActive(busy, 5000);
                    QTest::keyClick(busy->windowHandle(), Qt::Key_Escape);
                }
                return;
            }
            // The decoder is let go once it waits on the gate (a slow start under load included).
            if (open) decoderWaited = QTest::qWaitFor([&] { return file.decoderWaits(); }, 60000);
            file.release();
            board.released = true;
        });
        clock.start();
        if (open)
            window.openProjectFile(file.path);
        else
            window.onPaste();
        QVERIFY(ranInside);
        QVERIFY2(decoderWaited, "the decoder never opened its gate");
        QVERIFY2(messages.isEmpty(), qPrintable(messages.value(0)));
        const bool cancelled = input.startsWith(QLatin1String("Escape"));
        if (input != QLatin1String("Escape early")) {
            QVERIFY(busyShownEarly);
            // The busy window's own default would show it after 4 s; it shows after 0.7 s (with room
            // here for a slow, instrumented build).
            QVERIFY2(shownAfter < 3000, qPrintable(QStringLiteral("shown after %1 ms").arg(shownAfter)));
            QVERIFY(!menuOpenMeanwhile);
            QVERIFY(!keysReached);
        }
        if (open) {
            QCOMPARE(window.openProjects()->count(), cancelled ? 1 : 2);
            if (!cancelled) {
                QVERIFY(window.project() != before);
                QVERIFY(window.project()->undoStack()->isClean());
                QCOMPARE(window.project()->layers().size(), 1);
            }
        } else {
            QCOMPARE(window.project(), before);
            QCOMPARE(int(before->layers().size()), beforeLayers + (cancelled ? 0 : 1));
            QCOMPARE(before->undoStack()->index(), cancelled ? 0 : 1);
        }
        if (input == QLatin1String("keys and File")) {
            // Nothing selected or cleared anywhere, and the File menu open: the click was kept.
            QVERIFY(!before->hasSelection());
            QVERIFY(!window.project()->hasSelection());
            // Delivered when the wait ended; a loaded machine may take its time to show the menu.
            QTRY_COMPARE_WITH_TIMEOUT(QApplication::activePopupWidget(), static_cast<QWidget*>(fileMenu(window)), 30000);
            fileMenu(window)->close();
        }
        QVERIFY(!window.documentFiles()->isOpening());
    }

    // The busy window has its text drawn by the time the timer that shows it has done its work, before
    // the GUI thread can go back to work of its own (a project's words are read on it between waits):
    // never a blank window first. The showing timer's event is delivered here by hand, so that nothing
    // else runs between the show and the look at what was painted.
    void busyWindowIsDrawnWhenShown()
    {
        Morvanta& window = m_shared->window();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        HeldInput held(BusyWork::Opening, [] {});
        const QString text = QStringLiteral("Loading Project big.mvx");
        BusyWindow busy(text, QStringLiteral("Opening Project"), QStringLiteral("openingProgress"), [] {}, held);
        QProgressDialog* dialog = busyDialog("openingProgress");
        QVERIFY(dialog && !dialog->isVisible());
        auto* label = dialog->findChild<QLabel*>();
        QVERIFY(label && label->text() == text);
        struct Watch : QObject
        {
            QPointer<QProgressDialog> dialog;
            QLabel* label = nullptr;
            int labelPaints = 0;
            int paintsWhenShown = -1;
            bool eventFilter(QObject* target, QEvent* e) override
            {
                if (target == label && e->type() == QEvent::Paint) ++labelPaints;
                if (paintsWhenShown < 0 && e->type() == QEvent::Timer && qobject_cast<QTimer*>(target) && dialog &&
                    !dialog->isVisible()) {
                    target->event(e);
                    if (dialog && dialog->isVisible()) paintsWhenShown = labelPaints;
                    return true;
                }
                return false;
            }
        } watch;
        watch.dialog = dialog;
        watch.label = label;
        qApp->installEventFilter(&watch);
        const auto removeWatch = qScopeGuard([&] { qApp->removeEventFilter(&watch); });
        busy.start();
        QTRY_VERIFY_WITH_TIMEOUT(watch.paintsWhenShown >= 0, 30000);
        QVERIFY2(watch.paintsWhenShown > 0, "the busy window was shown before its text was drawn");
    }
};

QTEST_MAIN(TestBusyWait)
#include "tst_busywait.moc"
