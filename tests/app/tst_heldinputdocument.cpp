#include "app/ConfirmCloseProjectController.h"
#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/DocumentFiles.h"
#include "app/MainView.h"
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
#include "imaging/SaveSettings.h"
#include "items/CursorTable.h"
#include "items/Resources.h"

#include "support/InProcessEditor.h"
#include "support/XSession.h"

#include <QAction>
#include <QDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

// Input made while the editor is busy belongs to the document it was made in, through real keys on
// the test's own X server: keys typed while a document is saved on its close never reach the document
// shown next; Save pressed straight after a slider's release saves the slider's value; and work that
// the end of a hold runs (a message of its own) takes input.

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

// Types the keys (xdotool's names, space-separated) once, as soon as a document is being written,
// while it lives: polled from the GUI thread's waiting event loop.
class KeysDuringSave
{
public:
    KeysDuringSave(XSession* xs, QObject* context, const QString& keys)
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, context, [this, xs, keys] {
            if (m_sent || !isSavingDocument()) return;
            m_sent = true;
            for (const QString& key : keys.split(QLatin1Char(' '))) xs->key(key);
        });
        m_timer.start();
    }
    bool sent() const { return m_sent; }

private:
    QTimer m_timer;
    bool m_sent = false;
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
    void keysDuringASaveOnCloseStayOffTheNextDocument_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::newRow("undo") << QStringLiteral("ctrl+z");
        QTest::newRow("clear") << QStringLiteral("Delete");
        QTest::newRow("undo and clear") << QStringLiteral("ctrl+z Delete");
    }
    void keysDuringASaveOnCloseStayOffTheNextDocument()
    {
        QFETCH(QString, keys);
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
        setModalDialogRunner([&](QDialog* dialog) {
            QObject* controller = dialogController(dialog);
            if (qobject_cast<ConfirmCloseProjectController*>(controller)) return int(DialogView::Accept);
            others << (controller ? QString::fromLatin1(controller->metaObject()->className()) : dialog->windowTitle());
            return int(DialogView::Reject);
        });
        const auto noRunner = qScopeGuard([] { setModalDialogRunner({}); });
        QVERIFY(m_xs->focusWindow(QString::number(window.winId())));

        // The keys go in while the file is written (the save stretched to three seconds).
        qputenv("MORVANTA_TEST_SAVE_PAUSE_MS", "3000");
        const auto noPause = qScopeGuard([] { qunsetenv("MORVANTA_TEST_SAVE_PAUSE_MS"); });
        {
            const KeysDuringSave typist(m_xs, &window, keys);
            QVERIFY(window.closeProject(closed));
            QVERIFY2(typist.sent(), "the keys were not sent during the save");
        }
        QVERIFY(QFileInfo::exists(path));
        QCOMPARE(window.project(), other);

        // The status line says the keys were not applied; the document shown is as it was.
        QTRY_COMPARE_WITH_TIMEOUT(statusTip(window),
                                  QStringLiteral("Keys and clicks made while waiting were not applied"), 30000);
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

    // A key for a text field typed while its document is saved stays the field's: Ctrl+Z undoes the
    // typing in the field once the save is done, not a step of the document.
    void textKeysDuringASaveStayTheFields()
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

        qputenv("MORVANTA_TEST_SAVE_PAUSE_MS", "2000");
        const auto noPause = qScopeGuard([] { qunsetenv("MORVANTA_TEST_SAVE_PAUSE_MS"); });
        {
            const KeysDuringSave typist(m_xs, &window, QStringLiteral("ctrl+z"));
            QVERIFY(window.saveProject(project));
            QVERIFY2(typist.sent(), "the key was not sent during the save");
        }
        QTRY_COMPARE_WITH_TIMEOUT(field->text(), QString(), 30000);
        QCOMPARE(project->undoStack()->index(), 1);
        QVERIFY(project->hasSelection());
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
        const QDateTime before = QFileInfo(path).lastModified();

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
        QVERIFY(QFileInfo(path).lastModified() >= before);
        Project* reopened = nullptr;
        QCOMPARE(loadProjectFile(path, &reopened), 0);
        QVERIFY(reopened);
        QCOMPARE(reopened->currentLayer()->opacity(), 0.25f);
        delete reopened;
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
        auto held = std::make_unique<HeldInput>();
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
