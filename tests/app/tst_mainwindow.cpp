/*
 * Checks the main window's project handling end to end: windows are built from argument lists, fed
 * projects made in memory or files written to temporary directories, and then checked for current
 * project, canvas zoom and pan, welcome screen state, title, cursors, UI scale and drag
 * acceptance. init makes any warning that looks like a QML or script error fail the running test,
 * and cleanup clears the settings so a value stored by one test cannot reach the next. The close
 * test swaps in a modal dialog runner that answers Discard and restores the default with a scope
 * guard.
 */
#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/MainView.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/Project.h"
#include "document/ProjectFile.h"
#include "document/UndoStack.h"
#include "filters/FilterRegistry.h"
#include "imaging/ColourTables.h"
#include "imaging/ObjectModel.h"
#include "items/CursorTable.h"
#include "items/ImageCanvasItem.h"
#include "items/Resources.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDragEnterEvent>
#include <QFile>
#include <QJSEngine>
#include <QMimeData>
#include <QQuickItem>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A w by h ARGB32 project filled with one colour; the pointer is returned raw and the tests either
// hand it to addProject or delete it themselves.
Project* makeProject(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return new Project(image, nullptr);
}

// Saves a one-colour image under name in dir and returns its path, whether or not the save worked.
QString writeImage(const QTemporaryDir& dir, const QString& name, int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    const QString path = dir.filePath(name);
    image.save(path);
    return path;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The organisation and application names give the default-constructed QSettings its scope
        // before it is cleared.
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
    // A document that fails to load or a binding that fails reports through the message log.
    void init()
    {
        // Any warning matching qrc:, QML, ReferenceError or TypeError fails the test that is
        // running.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:|QML|ReferenceError|TypeError")));
    }
    void cleanup() { QSettings().clear(); }

    void constructionWithoutProjects()
    {
        Morvanta window({QStringLiteral("morvanta")});
        // The global mainWindow points at the window just built.
        QCOMPARE(mainWindow, static_cast<MainWindow*>(&window));
        QVERIFY(window.canvas() != nullptr);
        QVERIFY(window.project() == nullptr);
        QCOMPARE(window.windowTitle(), QStringLiteral("Morvanta"));
        QVERIFY(window.copiedRect().isNull());
        QCOMPARE(window.versionString(), QStringLiteral("1.6.0"));
        QVERIFY(window.mainView()->rootObject() != nullptr);
        auto* welcome =
            window.mainView()->rootObject()->findChild<QQuickItem*>(QStringLiteral("welcomeScreen"));
        QVERIFY(welcome);
        // With no project the welcome screen is in its shown state.
        QCOMPARE(welcome->state(), QStringLiteral("shown"));
        // While shown it takes the input of everything behind it.
        QVERIFY(welcome->isEnabled());
    }

    void twoProjectsAndSwitching()
    {
        Morvanta window({QStringLiteral("morvanta")});
        window.resize(1000, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ImageCanvasItem* canvas = window.canvas();
        QSignalSpy changed(&window, &Morvanta::projectChanged);

        Project* a = makeProject(200, 100, 0xffff0000u);
        // At 4000 by 3000 this project is larger than the window, so its fit zoom is below 1 and
        // is what it opens at.
        Project* b = makeProject(4000, 3000, 0xff00ff00u);
        window.addProject(a);
        QCOMPARE(window.project(), a);
        QCOMPARE(canvas->project(), a);
        // A small project opens at zoom 1 (the fit zoom is never above 100 %).
        QCOMPARE(canvas->zoom(), 1.0f);
        window.addProject(b);
        QCOMPARE(window.project(), b);
        QCOMPARE(canvas->project(), b);
        QVERIFY(canvas->zoom() < 1.0f);
        QCOMPARE(canvas->zoom(), canvas->fitScreenZoom());
        QCOMPARE(window.openProjects()->count(), 2);
        // One projectChanged per addProject, and only the current project is active.
        QCOMPARE(changed.count(), 2);
        QVERIFY(window.projectAction(b)->isChecked());
        QVERIFY(!window.projectAction(a)->isChecked());
        QVERIFY(b->isActive());
        QVERIFY(!a->isActive());
        auto* welcome =
            window.mainView()->rootObject()->findChild<QQuickItem*>(QStringLiteral("welcomeScreen"));
        // Any open project clears the welcome screen's state to the empty string.
        QCOMPARE(welcome->state(), QString());
        // Fading out, it takes no input: a click on the picture just opened reaches the picture.
        QVERIFY2(!welcome->isEnabled(), "the welcome screen still takes input as it fades");

        // Each project keeps its own view.
        canvas->setZoom(2.0f);
        // Zoom 2 and pan 10, 20 are kept with b; switching to a shows a's own zoom of 1, and
        // switching back brings b's zoom and pan back.
        canvas->setPan(10.0f, 20.0f);
        // Index 0 is a, the first project added.
        window.selectProject(1 - 1);
        QCOMPARE(window.project(), a);
        QCOMPARE(canvas->project(), a);
        QCOMPARE(canvas->zoom(), 1.0f);
        QVERIFY(window.projectAction(a)->isChecked());
        window.selectNextProject();
        QCOMPARE(window.project(), b);
        QCOMPARE(canvas->zoom(), 2.0f);
        QCOMPARE(canvas->panX(), 10.0f);
        QCOMPARE(canvas->panY(), 20.0f);

        // Wrapping and clamping.
        window.selectNextProject();
        // With two projects, next from the last wraps to the first and prev from the first wraps
        // to the last; out-of-range indices are clamped, 7 to 1 (b) and -3 to 0 (a).
        QCOMPARE(window.project(), a);
        window.selectPrevProject();
        QCOMPARE(window.project(), b);
        window.selectProject(7);
        QCOMPARE(window.project(), b);
        window.selectProject(-3);
        QCOMPARE(window.project(), a);

        // Making the current project current again changes nothing.
        changed.clear();
        window.setProject(a);
        QCOMPARE(changed.count(), 0);

        // Closing selects a neighbour; closing the last brings the welcome screen back. The projects
        // were never saved: the close question is answered with Discard.
        setModalDialogRunner([](QDialog*) { return int(DialogView::Discard); });
        // The guard resets the runner even when a failed QCOMPARE returns from the test early.
        auto restoreRunner = qScopeGuard([] { setModalDialogRunner({}); });
        // Closing the current project a makes b current.
        window.closeProject(a);
        QCOMPARE(window.project(), b);
        QCOMPARE(canvas->project(), b);
        window.closeProject(b);
        QVERIFY(window.project() == nullptr);
        QVERIFY(canvas->project() == nullptr);
        // The title goes back to the bare application name once no project is open.
        QCOMPARE(window.windowTitle(), QStringLiteral("Morvanta"));
        QCOMPARE(welcome->state(), QStringLiteral("shown"));
        window.selectProject(0); // safe with no project
        QVERIFY(window.project() == nullptr);
    }

    // A photo on the command line is opened while the window is shown, before it has its final size:
    // its first fit follows the canvas to that size and then equals what Ctrl+0 gives. A project file
    // on the command line shows its canvas, the welcome panel hidden.
    void commandLineFitAndWelcomePanel_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("photo") << "png";
        QTest::newRow("project") << "mvx";
    }
    void commandLineFitAndWelcomePanel()
    {
        QFETCH(QString, suffix);
        QTemporaryDir dir;
        QString file = writeImage(dir, QStringLiteral("big.png"), 3000, 2000, 0xff408020u);
        // The project case saves a same-sized project to big.mvx (0 means the save succeeded) and
        // opens that instead of the png.
        if (suffix == QLatin1String("mvx")) {
            Project* p = makeProject(3000, 2000, 0xff408020u);
            file = dir.filePath(QStringLiteral("big.mvx"));
            QCOMPARE(saveProjectFile(file, p), 0);
            delete p;
        }
        Morvanta window({QStringLiteral("morvanta"), file});
        // Clearing any maximised state lets resize set the window's size.
        window.setWindowState(Qt::WindowNoState);
        window.resize(640, 480);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ImageCanvasItem* canvas = window.canvas();
        QTRY_VERIFY(window.project());
        QCOMPARE(canvas->project(), window.project());
        // The zoom fitted while the canvas still had its first size.
        const float first = canvas->zoom();
        window.resize(1400, 1000);
        // Waits until the canvas has followed the resize before reading the zoom.
        QTRY_VERIFY(canvas->width() > 1200);
        const float settled = canvas->zoom();
        QVERIFY(settled > first);
        // The first fit still tracks the canvas, so it settles at the fit zoom, capped at 100 %.
        QCOMPARE(settled, std::min(canvas->fitScreenZoom(), 1.0f));
        window.findChild<QAction*>(QStringLiteral("actionZoom_Fit"))->trigger();
        QCOMPARE(canvas->zoom(), settled);
        // Fit also resets the pan to 0, 0.
        QCOMPARE(canvas->panX(), 0.0f);
        QCOMPARE(canvas->panY(), 0.0f);
        // Once the user has chosen a zoom, resizing keeps it.
        window.findChild<QAction*>(QStringLiteral("actionZoom_In"))->trigger();
        const float chosen = canvas->zoom();
        window.resize(900, 700);
        QTRY_VERIFY(canvas->width() < 1000);
        // After Zoom In the zoom counts as chosen, so the smaller window keeps it.
        QCOMPARE(canvas->zoom(), chosen);

        auto* welcome =
            window.mainView()->rootObject()->findChild<QQuickItem*>(QStringLiteral("welcomeScreen"));
        QVERIFY(welcome);
        QCOMPARE(welcome->state(), QString());
        // The welcome screen becomes invisible only after its fade, hence the wait.
        QTRY_VERIFY(!welcome->isVisible());
    }

    void threeProjectsWrap()
    {
        Morvanta window({QStringLiteral("morvanta")});
        Project* p[3];
        for (int i = 0; i < 3; ++i) {
            // The blue part differs by i * 60, so the three projects differ in colour.
            p[i] = makeProject(64, 64, 0xff000000u | uint(i * 60));
            window.addProject(p[i]);
        }
        window.selectProject(0);
        // Prev from index 0 wraps to the last of three, and next from it wraps back to index 0.
        window.selectPrevProject();
        QCOMPARE(window.project(), p[2]);
        window.selectNextProject();
        QCOMPARE(window.project(), p[0]);
    }

    void commandLineFilesOpenWhenShown()
    {
        QTemporaryDir dir;
        const QString existing = writeImage(dir, QStringLiteral("one.png"), 40, 30, 0xff102030u);
        Morvanta window({QStringLiteral("morvanta"), dir.filePath(QStringLiteral("missing.png")), existing});
        // The missing file is dropped when the window is built; only the existing one waits,
        // unopened until the window is shown.
        QCOMPARE(window.commandLineFiles(), QStringList({existing}));
        QCOMPARE(window.openProjects()->count(), 0);
        window.show();
        // They open once the window is on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(window.openProjects()->count(), 1);
        // The list empties once its files are opened.
        QVERIFY(window.commandLineFiles().isEmpty());
        QCOMPARE(window.project()->width(), 40);
        QCOMPARE(window.project()->height(), 30);
        // The title is the file name, a dash and the application name.
        QCOMPARE(window.windowTitle(), QStringLiteral("one.png - Morvanta"));
        // Opening the same file again only makes it current.
        window.openProjectFile(existing);
        QCOMPARE(window.openProjects()->count(), 1);
    }

    void projectFileOpens()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("saved.mvx"));
        {
            // The saved project is deleted at the end of this block, before the window opens the
            // file.
            std::unique_ptr<Project> original(makeProject(48, 36, 0xff405060u));
            QCOMPARE(saveProjectFile(path, original.get()), 0);
        }
        Morvanta window({QStringLiteral("morvanta"), path});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(window.openProjects()->count(), 1);
        QCOMPARE(window.project()->width(), 48);
        QCOMPARE(window.project()->height(), 36);
        QCOMPARE(window.windowTitle(), QStringLiteral("saved.mvx - Morvanta"));
    }

    void arrowCursorPushedOnce()
    {
        Morvanta window({QStringLiteral("morvanta")});
        // Restoring with nothing pushed leaves no override cursor.
        window.restoreCursor();
        QVERIFY(QApplication::overrideCursor() == nullptr);
        // A second push while one is pushed changes nothing, so a single restore clears it.
        window.setArrowCursor();
        window.setArrowCursor();
        QVERIFY(QApplication::overrideCursor() != nullptr);
        window.restoreCursor();
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    void uiScale_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<float>("scale");
        // Heights 1080 and 1100 give 1.0, 1200 and 1500 give 1.5, 1600 gives 2.0; heights between
        // these rows are not pinned down.
        QTest::newRow("1080") << 1080 << 1.0f;
        QTest::newRow("1100") << 1100 << 1.0f;
        QTest::newRow("1200") << 1200 << 1.5f;
        QTest::newRow("1500") << 1500 << 1.5f;
        QTest::newRow("1600") << 1600 << 2.0f;
    }
    void uiScale()
    {
        QFETCH(int, height);
        QFETCH(float, scale);
        QCOMPARE(Morvanta::defaultUiScale(height), scale);
    }

    void storedUiScale()
    {
        // A stored scale in range is used as it is.
        QSettings().setValue(QStringLiteral("UIScale"), 1.25);
        {
            Morvanta window({QStringLiteral("morvanta")});
            QCOMPARE(window.uiScale(), 1.25f);
        }
        // Out of range: the screen's default (the offscreen screen is small, so 1.0).
        QSettings().setValue(QStringLiteral("UIScale"), 3.0);
        {
            Morvanta window({QStringLiteral("morvanta")});
            QCOMPARE(window.uiScale(), 1.0f);
        }
    }

    void dragAndDrop()
    {
        Morvanta window({QStringLiteral("morvanta")});
        QMimeData text;
        text.setText(QStringLiteral("hello"));
        QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        // Cleared before sending so acceptance can only come from the window: text is refused,
        // while file URLs (the file need not exist) and image data are accepted.
        refused.setAccepted(false);
        QCoreApplication::sendEvent(&window, &refused);
        QVERIFY(!refused.isAccepted());
        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/x.png"))});
        QDragEnterEvent accepted(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        accepted.setAccepted(false);
        QCoreApplication::sendEvent(&window, &accepted);
        QVERIFY(accepted.isAccepted());
        QMimeData image;
        image.setImageData(QImage(4, 4, QImage::Format_ARGB32));
        QDragEnterEvent imageDrag(QPoint(5, 5), Qt::CopyAction, &image, Qt::LeftButton, Qt::NoModifier);
        imageDrag.setAccepted(false);
        QCoreApplication::sendEvent(&window, &imageDrag);
        QVERIFY(imageDrag.isAccepted());
    }

    void cursorShapes()
    {
        Morvanta window({QStringLiteral("morvanta")});
        window.setCursorShape(QStringLiteral("SizeH"));
        QCOMPARE(window.cursor().shape(), Qt::SizeHorCursor);
        // hand is not a name this accepts here, so the cursor keeps its previous shape.
        window.setCursorShape(QStringLiteral("hand"));
        QCOMPARE(window.cursor().shape(), Qt::SizeHorCursor);
        window.setCursorShape(QStringLiteral("sizediagtr"));
        QCOMPARE(window.cursor().shape(), Qt::SizeBDiagCursor);
    }

    void scriptLibrary()
    {
        QFile file(QStringLiteral(":/Qml/Utils.js"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString code = QString::fromUtf8(file.readAll());
        code.replace(QStringLiteral(".pragma library"), QString());
        QJSEngine js;
        js.evaluate(code);
        auto eval = [&](const QString& expr) { return js.evaluate(expr).toString(); };
        // Percent with at most two decimals, trailing zeros dropped: 1/24 is 4.1666 %, shown as
        // 4.17%, and 1/4 is 25%.
        QCOMPARE(eval("zoomString(1/24)"), QStringLiteral("4.17%"));
        QCOMPARE(eval("zoomString(2/3)"), QStringLiteral("66.67%"));
        QCOMPARE(eval("zoomString(1/4)"), QStringLiteral("25%"));
        QCOMPARE(eval("zoomString(1/8)"), QStringLiteral("12.5%"));
        QCOMPARE(eval("zoomString(16)"), QStringLiteral("1600%"));
        QCOMPARE(eval("zoomString(1/3)"), QStringLiteral("33.33%"));
        // The count of decimals a number needs: 12 needs 0, 8.5 needs 1, 0.125 needs 3.
        QCOMPARE(eval("minNecessaryDecimals(12)"), QStringLiteral("0"));
        QCOMPARE(eval("minNecessaryDecimals(8.5)"), QStringLiteral("1"));
        QCOMPARE(eval("minNecessaryDecimals(0.125)"), QStringLiteral("3"));
        // toFixed fixes the digits compared, so floating-point noise in the result cannot fail the
        // check.
        QCOMPARE(eval("convertUnits(800, 0, 1, 72, 1000).toFixed(2)"), QStringLiteral("11.11"));
        QCOMPARE(eval("convertToPixels(50, 4, 72, 1000)"), QStringLiteral("500"));
        // At an input of 0.5 the result here equals the bias passed, 0.3.
        QCOMPARE(eval("bias(0.5, 0.3).toFixed(6)"), QStringLiteral("0.300000"));
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
