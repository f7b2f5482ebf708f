/*
 * Tests the QML dialog host. A small content document is written to a temporary file and driven
 * through DialogView, checking: the result each key, signal or button gives; window placement and
 * flags; which button bar is used; how size follows content and UI scale; that a pending edit is
 * committed on close; message boxes; and that one Escape closes each menu dialog. Modal dialogs
 * run through a replaceable runner. Each test that needs one installs a lambda that presses keys
 * once the dialog shows. cleanup() clears the runner so no lambda holding a finished row's locals
 * stays installed.
 */
#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/MessageDialog.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/Project.h"
#include "document/UndoStack.h"
#include "filters/FilterRegistry.h"
#include "imaging/ColourTables.h"
#include "imaging/ObjectModel.h"
#include "items/CursorTable.h"
#include "items/Resources.h"

#include <QAction>
#include <QDialog>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// A dialog controller with a content document of the test's own.
class TestController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString controls READ controls CONSTANT)
    Q_PROPERTY(QString buttonBarControls READ buttonBarControls CONSTANT)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
public:
    // The two strings come back unchanged through the constant controls and buttonBarControls
    // properties. An empty button bar, as most tests pass, gives the dialog both OK and Cancel, as
    // buttonBarOfTheController checks.
    TestController(const QString& controls, const QString& buttonBar)
        : m_controls(controls), m_buttonBar(buttonBar)
    {
    }
    QString controls() const { return m_controls; }
    QString buttonBarControls() const { return m_buttonBar; }
    QString text() const { return m_text; }
    // Returns early on an equal value, so textChanged is emitted only on a real change. The
    // content's TextInput writes here when it loses the focus.
    void setText(const QString& t)
    {
        if (t == m_text) return;
        m_text = t;
        Q_EMIT textChanged();
    }
    // Counts calls from the content document's setController, which calls noteSetController only
    // when it is handed a non-null controller. results expects exactly one call after loading.
    int setControllerCalls = 0;
    Q_INVOKABLE void noteSetController() { ++setControllerCalls; }

Q_SIGNALS:
    void textChanged();

private:
    QString m_controls;
    QString m_buttonBar;
    QString m_text;
};

// Written to Content.qml by initTestCase. Its title is what the dialog window shows. discard()
// emits discardClicked, which results expects to end as Discard. Its 200 x 50 size is what
// sizeFollowsContentAndScale measures against.
const char* const ContentDocument = R"(import QtQuick
Item {
    id: content
    objectName: "content"
    width: 200
    height: 50
    property string title: "Test Title"
    property var controller: null
    signal discardClicked()
    function setController(c) { controller = c; if (c) c.noteSetController() }
    function discard() { discardClicked() }
    // Commits its text when it loses the focus, as the shared text fields do.
    TextInput {
        objectName: "editBox"
        width: 150
        height: 20
        onActiveFocusChanged: if (!activeFocus && content.controller) content.controller.text = text
    }
}
)";

// Null when the dialog has no DialogView child or the view has no root yet, so callers check or
// retry the result.
QQuickItem* rootOf(QDialog* dialog)
{
    auto* view = dialog->findChild<DialogView*>();
    return view ? view->rootObject() : nullptr;
}

// Looks up by objectName under the view's root. Null until the document has created the item,
// which is why most callers wrap it in QTRY_VERIFY.
QQuickItem* findItem(QDialog* dialog, const char* name)
{
    QQuickItem* root = rootOf(dialog);
    return root ? root->findChild<QQuickItem*>(QLatin1String(name)) : nullptr;
}

// A failing QVERIFY here returns only from this helper, not from the calling test.
void sendKey(QDialog* dialog, Qt::Key key)
{
    auto* view = dialog->findChild<DialogView*>();
    QVERIFY(view);
    // Gives the view the widget focus first, so the key click reaches the QML scene rather than
    // another widget.
    view->setFocus();
    QTest::keyClick(view, key);
}

// Presses a key in a modal dialog once it is shown, again every 200 ms until it closes: on a loaded
// machine the document may not take keys yet at the first try. `look` runs before the first press.
void answerWhenShown(QDialog* dialog, Qt::Key key, std::function<void()> look = {})
{
    // Parented to the dialog, so the timer is deleted with it and never fires on a destroyed
    // dialog.
    auto* timer = new QTimer(dialog);
    timer->setInterval(200);
    // The mutable `first` capture makes `look` run once, before the first press, while later ticks
    // only press the key again.
    QObject::connect(timer, &QTimer::timeout, dialog, [dialog, key, look, timer, first = true]() mutable {
        // A hidden dialog has closed, so the timer stops instead of sending keys into nothing.
        if (!dialog->isVisible()) {
            timer->stop();
            return;
        }
        if (first && look) look();
        first = false;
        sendKey(dialog, key);
    });
    timer->start();
}

} // namespace

class TestDialogHost : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Test mode keeps QSettings away from the user's real settings; they are cleared again in
    // cleanupTestCase.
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
        QVERIFY(m_dir.isValid());
        QFile file(m_dir.filePath(QStringLiteral("Content.qml")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(ContentDocument);
        file.close();
        // Kept as a file URL string, the form the controller's controls property hands to the
        // dialog.
        m_content = QUrl::fromLocalFile(file.fileName()).toString();
    }
    void cleanupTestCase()
    {
        setModalDialogRunner({});
        QSettings().clear();
        deleteLiveFilters();
        freeCursors();
        freeColourTables();
    }
    void init()
    {
        // Any warning naming a resource or file URL, or a QML, ReferenceError or TypeError
        // message, fails the row. A broken document then cannot pass silently.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:|QML|ReferenceError|TypeError|file:")));
    }
    void cleanup() { setModalDialogRunner({}); }

    void qmlUrlPrefixesTheResourceScheme()
    {
        QCOMPARE(qmlUrl(QStringLiteral("Qml/DialogView.qml")),
                 QUrl(QStringLiteral("qrc:///Qml/DialogView.qml")));
    }

    void results_data()
    {
        // Action codes: 0 Return, 1 Escape, 2 the content's discard signal, 3 the OK button's
        // clicked, 4 the Cancel button's clicked.
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("expected");
        QTest::newRow("Return accepts") << 0 << int(DialogView::Accept);
        QTest::newRow("Escape rejects") << 1 << int(DialogView::Reject);
        QTest::newRow("discard signal") << 2 << int(DialogView::Discard);
        QTest::newRow("ok button") << 3 << int(DialogView::Accept);
        QTest::newRow("cancel button") << 4 << int(DialogView::Reject);
    }
    void results()
    {
        QFETCH(int, action);
        QFETCH(int, expected);
        Morvanta window({QStringLiteral("morvanta")});
        TestController controller(m_content, QString());
        std::unique_ptr<QDialog> dialog(
            createDialog(&window, qmlUrl(QStringLiteral("Qml/DialogView.qml")), &controller, false));
        QVERIFY(rootOf(dialog.get()));
        QSignalSpy finished(dialog.get(), &QDialog::finished);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        QTRY_VERIFY(findItem(dialog.get(), "content"));
        // Exactly one call: loading the content must hand it the controller once, not again on
        // later updates.
        QCOMPARE(controller.setControllerCalls, 1);
        // The window title is taken from the content's title property, here "Test Title".
        QTRY_COMPARE(dialog->windowTitle(), QStringLiteral("Test Title"));
        switch (action) {
        case 0:
            sendKey(dialog.get(), Qt::Key_Return);
            break;
        case 1:
            sendKey(dialog.get(), Qt::Key_Escape);
            break;
        case 2:
            // Calls the QML discard() function, which emits discardClicked, as a content control
            // would.
            QMetaObject::invokeMethod(findItem(dialog.get(), "content"), "discard");
            break;
        case 3:
            // Emits the button's clicked signal directly, without a mouse press on the screen.
            QMetaObject::invokeMethod(findItem(dialog.get(), "okButton"), "clicked");
            break;
        case 4:
            QMetaObject::invokeMethod(findItem(dialog.get(), "cancelButton"), "clicked");
            break;
        }
        // The frame closes 80 ms after the choice.
        QTRY_COMPARE(finished.count(), 1);
        // The finished signal's argument and result() must agree, e.g. 2 rows ending as Discard
        // give that code in both.
        QCOMPARE(finished.at(0).at(0).toInt(), expected);
        QCOMPARE(dialog->result(), expected);
    }

    // A dialog opens centred over the main window, stays centred when its content resizes it, and is a
    // dialog window without minimise and maximise buttons.
    void centredOverTheWindowWithoutMinMax_data()
    {
        QTest::addColumn<QRect>("windowGeometry");
        QTest::newRow("top-left window") << QRect(0, 0, 900, 700);
        QTest::newRow("window away from the corner") << QRect(300, 150, 1000, 640);
    }
    void centredOverTheWindowWithoutMinMax()
    {
        QFETCH(QRect, windowGeometry);
        Morvanta window({QStringLiteral("morvanta")});
        // Clears any maximised or full-screen state so setGeometry is applied as given.
        window.setWindowState(Qt::WindowNoState);
        window.setGeometry(windowGeometry);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        TestController controller(m_content, QString());
        std::unique_ptr<QDialog> dialog(
            createDialog(&window, qmlUrl(QStringLiteral("Qml/DialogView.qml")), &controller, false));
        const Qt::WindowFlags flags = dialog->windowFlags();
        // Only the type bits are compared, so other hints such as the close button may still be
        // set.
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        QTRY_VERIFY(findItem(dialog.get(), "content"));
        const QPoint centre = window.frameGeometry().center();
        // Frame centres may differ by up to 4 pixels in total (x plus y), to allow for rounding
        // and the window manager's frame.
        QTRY_VERIFY2((dialog->frameGeometry().center() - centre).manhattanLength() <= 4,
                     qPrintable(QStringLiteral("dialog at %1,%2 %3x%4")
                                    .arg(dialog->x())
                                    .arg(dialog->y())
                                    .arg(dialog->width())
                                    .arg(dialog->height())));
        QVERIFY(dialog->width() > 100);
    }

    void buttonBarOfTheController()
    {
        // OkButtons.qml gives a bar with OK only; the second dialog below, with an empty bar path,
        // gets OK and Cancel.
        TestController one(m_content, QStringLiteral("Dialogs/OkButtons.qml"));
        std::unique_ptr<QDialog> dialog(
            createDialog(nullptr, qmlUrl(QStringLiteral("Qml/DialogView.qml")), &one, false));
        QTRY_VERIFY(findItem(dialog.get(), "okButton"));
        QVERIFY(!findItem(dialog.get(), "cancelButton"));

        TestController standard(m_content, QString());
        std::unique_ptr<QDialog> other(
            createDialog(nullptr, qmlUrl(QStringLiteral("Qml/DialogView.qml")), &standard, false));
        QTRY_VERIFY(findItem(other.get(), "okButton"));
        QVERIFY(findItem(other.get(), "cancelButton"));
    }

    void withoutControllerOnlyTheButtons()
    {
        // With no controller, the dialog still loads its buttons, and Escape ends it with code 0.
        std::unique_ptr<QDialog> dialog(
            createDialog(nullptr, qmlUrl(QStringLiteral("Qml/DialogView.qml")), nullptr, false));
        QTRY_VERIFY(findItem(dialog.get(), "okButton"));
        QSignalSpy finished(dialog.get(), &QDialog::finished);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        sendKey(dialog.get(), Qt::Key_Escape);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), 0);
    }

    void sizeFollowsContentAndScale_data()
    {
        QTest::addColumn<float>("scale");
        QTest::newRow("1") << 1.0f;
        QTest::newRow("2") << 2.0f;
    }
    void sizeFollowsContentAndScale()
    {
        QFETCH(float, scale);
        Morvanta window({QStringLiteral("morvanta")});
        // The scale is set before the dialog is created, so its first layout already uses it.
        window.setUiScale(scale);
        TestController controller(m_content, QString());
        std::unique_ptr<QDialog> dialog(
            createDialog(&window, qmlUrl(QStringLiteral("Qml/DialogView.qml")), &controller, false));
        QTRY_VERIFY(findItem(dialog.get(), "content"));
        QQuickItem* root = rootOf(dialog.get());
        // A 200 x 50 content: the minimum width 300; height 50 + the 25 bar + 20.
        QTRY_COMPARE(root->width(), 300.0 * scale);
        // At scale 2 the root becomes 600 x 190 and the dialog's size is qRound of those values.
        QTRY_COMPARE(root->height(), 95.0 * scale);
        QTRY_COMPARE(dialog->size(), QSize(qRound(300 * scale), qRound(95 * scale)));
    }

    void closingCommitsAPendingEdit()
    {
        Morvanta window({QStringLiteral("morvanta")});
        TestController controller(m_content, QString());
        std::unique_ptr<QDialog> dialog(
            createDialog(&window, qmlUrl(QStringLiteral("Qml/DialogView.qml")), &controller, false));
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        QTRY_VERIFY(findItem(dialog.get(), "editBox"));
        QQuickItem* textInput = findItem(dialog.get(), "editBox");
        // Focus is taken and the text set without leaving the box, so the TextInput has not
        // committed yet; controller.text() is still empty.
        textInput->forceActiveFocus();
        textInput->setProperty("text", QStringLiteral("typed"));
        QVERIFY(controller.text().isEmpty());
        QSignalSpy finished(dialog.get(), &QDialog::finished);
        QMetaObject::invokeMethod(findItem(dialog.get(), "okButton"), "clicked");
        QTRY_COMPARE(finished.count(), 1);
        // Clicking OK takes the focus from the edit box before the dialog closes, so the typed
        // text reaches the controller.
        QCOMPARE(controller.text(), QStringLiteral("typed"));
    }

    void messageBoxes_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("expected");
        QTest::newRow("Enter") << int(Qt::Key_Return) << 1;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << 0;
    }
    void messageBoxes()
    {
        QFETCH(int, key);
        QFETCH(int, expected);
        Morvanta window({QStringLiteral("morvanta")});
        QString title, text, icon;
        bool sawCancel = false;
        // Drives the real box: keys arrive once it is shown.
        setModalDialogRunner([&](QDialog* dialog) {
            answerWhenShown(dialog, Qt::Key(key), [&, dialog] {
                title = dialog->windowTitle();
                if (QQuickItem* t = findItem(dialog, "messageText")) text = t->property("text").toString();
                icon = dialogController(dialog)->property("icon").toString();
                sawCancel = findItem(dialog, "cancelButton") != nullptr;
            });
            return dialog->exec();
        });
        // Return gives 1 and Escape 0, per the data rows. The last argument marks a box that
        // offers Cancel, and sawCancel confirms that button is present.
        const int result =
            MessageDialog::askConfirm(QStringLiteral("Confirm Overwrite"), QStringLiteral("Replace it?"),
                                      QStringLiteral("Replace"), QStringLiteral("Cancel"), true);
        QCOMPARE(result, expected);
        QCOMPARE(title, QStringLiteral("Confirm Overwrite"));
        QCOMPARE(text, QStringLiteral("Replace it?"));
        QCOMPARE(icon, QStringLiteral("../Images/Icons/DialogWarn.png"));
        QVERIFY(sawCancel);

        // The runner is still installed, so the same key answers this box. `look` overwrites
        // title, icon and sawCancel with this box's values.
        MessageDialog::showMessage(QStringLiteral("Note"), QStringLiteral("A long text ").repeated(40));
        QCOMPARE(title, QStringLiteral("Note"));
        QCOMPARE(icon, QStringLiteral("../Images/Icons/DialogInfo.png"));
        QVERIFY(!sawCancel);
    }

    void windowModalDocumentsUseTheHost()
    {
        Morvanta window({QStringLiteral("morvanta")});
        TestController controller(m_content, QString());
        QString seenTitle;
        setModalDialogRunner([&](QDialog* dialog) {
            answerWhenShown(dialog, Qt::Key_Return, [&, dialog] { seenTitle = dialog->windowTitle(); });
            return dialog->exec();
        });
        // execDialog goes through the runner too; the Return it sends yields 1.
        QCOMPARE(window.execDialog(QStringLiteral("qrc:///Qml/DialogView.qml"), &controller, false), 1);
        QCOMPARE(seenTitle, QStringLiteral("Test Title"));
    }

    // Every dialog of the menus has the keyboard when it opens, and one Escape closes it, whichever
    // control holds the keys then (the size dialogs open with their Width field taking typed digits).
    void escapeClosesAtTheFirstPress_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("typing"); // a number field takes the keys once the dialog is open
        QTest::newRow("Resize Image") << "actionResize_Image" << "Resize Image" << true;
        QTest::newRow("Resize Canvas") << "actionResize_Canvas" << "Resize Canvas" << true;
        QTest::newRow("New Project") << "actionNew_Project" << "New Project" << false;
        QTest::newRow("Preferences") << "actionPreferences" << "Preferences" << false;
        QTest::newRow("Grid Options") << "actionGrid_Options" << "Grid Options" << false;
        QTest::newRow("About") << "actionAbout_Morvanta" << "About Morvanta" << false;
    }
    void escapeClosesAtTheFirstPress()
    {
        QFETCH(QString, action);
        QFETCH(QString, title);
        QFETCH(bool, typing);
        Morvanta window({QStringLiteral("morvanta")});
        QImage image(400, 300, QImage::Format_ARGB32);
        image.fill(0xff3366ccu);
        auto* project = new Project(image, nullptr);
        project->undoStack()->setClean();
        window.addProject(project);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QString problem;
        QString seenTitle;
        int dialogs = 0;
        // Any dialog after the first is rejected at once without being shown. A dialog opened by
        // the Escape would raise the count, which the later QCOMPARE catches.
        setModalDialogRunner([&](QDialog* dialog) {
            if (++dialogs > 1) return int(DialogView::Reject);
            // A zero-delay timer, so the checks run once exec has started its event loop and the
            // dialog is on screen.
            QTimer::singleShot(0, dialog, [&, dialog] {
                // Open: the panel and its content shown, the dialog the window with the keyboard, and
                // in the size dialogs the Width field's editor taking the keys.
                QQuickItem* root = rootOf(dialog);
                // Waits up to 10 seconds for the panel's opened property, the dialog owning the
                // focus window, and in typing rows a text input holding the active focus.
                const bool open = QTest::qWaitFor(
                    [&] {
                        QQuickWindow* scene = root ? root->window() : nullptr;
                        QQuickItem* keys = scene ? scene->activeFocusItem() : nullptr;
                        return root->property("opened").toBool() &&
                               QGuiApplication::focusWindow() == dialog->windowHandle() &&
                               (!typing || (keys && keys->inherits("QQuickTextInput")));
                    },
                    10000);
                seenTitle = dialog->windowTitle();
                if (!open) {
                    problem = QStringLiteral("the dialog did not open with the keyboard");
                    // Closes the dialog so exec returns and the test can report the problem
                    // instead of hanging.
                    dialog->done(DialogView::Reject);
                    return;
                }
                // A single Escape, sent to whatever window has the focus, which must be the dialog
                // by now.
                QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Escape);
                if (!QTest::qWaitFor([&] { return !dialog->isVisible(); }, 5000)) {
                    problem = QStringLiteral("the dialog was still open after one Escape");
                    // Forces the dialog closed with a code that is not Accept, so exec returns and
                    // the stored problem fails the row.
                    dialog->done(DialogView::Accept + 10);
                }
            });
            return dialog->exec();
        });
        QAction* entry = window.action(action);
        QVERIFY(entry && entry->isEnabled());
        entry->trigger();
        // Cleared as soon as trigger returns, so nothing else in the row reaches the lambda.
        setModalDialogRunner({});
        QCOMPARE(dialogs, 1);
        QCOMPARE(seenTitle, title);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // No QDialog may still be visible anywhere after the single Escape.
        for (QWidget* top : QApplication::topLevelWidgets())
            QVERIFY2(!qobject_cast<QDialog*>(top) || !top->isVisible(), qPrintable(top->windowTitle()));
        // Escape must leave the document untouched: still the one project, 400 x 300, and no undo
        // step.
        QCOMPARE(window.openProjects()->count(), 1);
        QCOMPARE(window.project(), project);
        // Runs any queued commands first, so a change the dialog had scheduled would show up in
        // the size and undo index.
        project->flushCommands();
        QCOMPARE(QSize(project->width(), project->height()), QSize(400, 300));
        QCOMPARE(project->undoStack()->index(), 0);
    }

private:
    QTemporaryDir m_dir;
    QString m_content;
};

QTEST_MAIN(TestDialogHost)
#include "tst_dialoghost.moc"
