#include "app/MainView.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/Project.h"
#include "document/Tool.h"
#include "document/UndoStack.h"
#include "document/layers/Layer.h"
#include "filters/FilterRegistry.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageFile.h"
#include "imaging/ImageSurface.h"
#include "items/CursorTable.h"
#include "items/Resources.h"
#include "support/ModalDialogs.h"
#include "support/CanvasWindow.h"
#include "support/ProjectChooserItem.h"
#include "support/SharedWindow.h"
#include "tools/ToolRegistry.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QQuickItem>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <functional>

// A tool holds a mode while a key is down (the brush's eyedropper under Alt, the clone stamp's source
// choosing under Alt or Ctrl), and paints while the button pressed on the canvas is down. When that key
// or button is let go while another window has the input (a dialog the editor opened, another program)
// the editor's window never sees the release; it lets the key and the press go for the tool when it
// loses the input, so the next press on the canvas paints again instead of picking a colour or a
// source, and moving the pointer over the photo afterwards paints nothing. A stroke also stays in the
// document it began in when another one is shown under it (a second launch's photo, Ctrl+Tab).

class TestLetGoElsewhere : public QObject
{
    Q_OBJECT
    std::unique_ptr<SharedWindow> m_shared;
    QTemporaryDir m_dir;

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
        QImage plain(300, 200, QImage::Format_RGB32);
        plain.fill(qRgb(200, 40, 40));
        QVERIFY(plain.save(m_dir.filePath(QStringLiteral("plain.png"))));
        QImage white(300, 200, QImage::Format_RGB32);
        white.fill(qRgb(255, 255, 255));
        QVERIFY(white.save(m_dir.filePath(QStringLiteral("white.png"))));
    }
    void cleanupTestCase()
    {
        m_shared.reset();
        QSettings().clear();
        deleteLiveFilters();
        freeCursors();
        freeColourTables();
    }

    void aKeyLetGoElsewhereEndsTheToolsMode_data()
    {
        QTest::addColumn<QByteArray>("tool");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("inADialog"); // else in another program's window
        QTest::newRow("brush, Alt let go in Resize Image")
            << QByteArray("PaintBrush") << int(Qt::Key_Alt) << true;
        QTest::newRow("brush, Alt let go in another window")
            << QByteArray("PaintBrush") << int(Qt::Key_Alt) << false;
        QTest::newRow("clone stamp, Ctrl let go in Resize Image")
            << QByteArray("CloneTool") << int(Qt::Key_Control) << true;
        QTest::newRow("clone stamp, Alt let go in another window")
            << QByteArray("CloneTool") << int(Qt::Key_Alt) << false;
    }

    void aKeyLetGoElsewhereEndsTheToolsMode()
    {
        QFETCH(QByteArray, tool);
        QFETCH(int, key);
        QFETCH(bool, inADialog);
        Morvanta& window = m_shared->window();
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        Tool* held = window.toolRegistry()->tool(tool.constData());
        QVERIFY(held);
        QVERIFY(shownAndActive(window));
        QVERIFY(opened(window, "plain.png"));
        chosenAfresh(window, held);
        if (tool == "CloneTool") {
            // The clone stamp starts by choosing its source: a click on the photo sets it.
            const int choosing = held->cursorIndex();
            QWidget* view = window.mainView();
            QTest::mouseClick(view, Qt::LeftButton, {}, view->rect().center());
            QTRY_VERIFY2(held->cursorIndex() != choosing, "no clone source was set");
        }
        const int free = held->cursorIndex();
        const auto modifier = key == Qt::Key_Alt ? Qt::AltModifier : Qt::ControlModifier;

        QTest::keyPress(window.windowHandle(), Qt::Key(key), modifier);
        QTRY_VERIFY2(held->cursorIndex() != free, "the key did not reach the tool");
        if (inADialog) {
            bool shown = false;
            onNextModalDialog([&](QDialog* dialog) {
                shown = true;
                QTest::keyRelease(dialog->windowHandle(), Qt::Key(key));
                dialog->reject();
            });
            window.findChild<QAction*>(QStringLiteral("actionResize_Image"))->trigger();
            QVERIFY(shown);
        } else {
            QWidget other;
            other.resize(200, 100);
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
            QTest::keyRelease(other.windowHandle(), Qt::Key(key));
        }
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_COMPARE(held->cursorIndex(), free);

        // The key works as before.
        QTest::keyPress(window.windowHandle(), Qt::Key(key), modifier);
        QTRY_VERIFY(held->cursorIndex() != free);
        QTest::keyRelease(window.windowHandle(), Qt::Key(key));
        QTRY_COMPARE(held->cursorIndex(), free);
    }

    void aPressLetGoElsewhereEndsTheStroke()
    {
        Morvanta& window = m_shared->window();
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        QVERIFY(shownAndActive(window));
        Project* project = opened(window, "plain.png");
        QVERIFY(project);
        chosenAfresh(window, window.toolRegistry()->tool("PaintBrush"));
        const int steps = project->undoStack()->index();
        QWidget* view = window.mainView();
        const QPoint centre = view->rect().center();

        QTest::mousePress(view, Qt::LeftButton, {}, centre);
        QTest::mouseMove(view, centre + QPoint(10, 0));
        // Ctrl+Alt+I opens Resize Image mid-stroke; the button is let go in it.
        bool shown = false;
        onNextModalDialog([&](QDialog* dialog) {
            shown = true;
            QTest::mouseRelease(dialog, Qt::LeftButton, {}, dialog->rect().center());
            dialog->reject();
        });
        QTest::keyClick(window.windowHandle(), Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(shown);
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The stroke ended where the pointer was last seen on the photo: it is one step of the history
        // (a stroke still going on would paint wherever the pointer moves next, and be no step yet).
        QTRY_COMPARE(project->undoStack()->index(), steps + 1);
    }

    void aStrokeStaysInItsDocument_data()
    {
        QTest::addColumn<bool>("handOff"); // else Window > Next Project by its shortcut
        QTest::newRow("a second launch hands over a photo mid-stroke") << true;
        QTest::newRow("Ctrl+Tab mid-stroke") << false;
    }

    void aStrokeStaysInItsDocument()
    {
        QFETCH(bool, handOff);
        Morvanta& window = m_shared->window();
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        QVERIFY(shownAndActive(window));
        Project* other = handOff ? nullptr : opened(window, "white.png");
        Project* project = opened(window, "plain.png");
        QVERIFY(project && (handOff || other));
        chosenAfresh(window, window.toolRegistry()->tool("PaintBrush"));
        const int steps = project->undoStack()->index();
        QWidget* view = window.mainView();
        const QPoint centre = view->rect().center();

        QTest::mousePress(view, Qt::LeftButton, {}, centre);
        QTest::mouseMove(view, centre + QPoint(10, 0));
        if (handOff)
            window.onAppMsgReceived({m_dir.filePath(QStringLiteral("white.png"))});
        else
            QTest::keyClick(window.windowHandle(), Qt::Key_Tab, Qt::ControlModifier);
        QTRY_VERIFY(window.project() && window.project() != project);
        other = window.project();
        QTRY_COMPARE(isShown(chooser(window)), handOff);
        // The button is still down as the pointer goes on over the other photo.
        for (int i = 1; i <= 5; ++i)
            QTest::mouseMove(view, centre + QPoint(10 + 8 * i, 6 * i));
        QTest::mouseRelease(view, Qt::LeftButton, {}, centre + QPoint(50, 30));

        // The stroke is a step of the photo it began on; the other one is untouched.
        QTRY_COMPARE(project->undoStack()->index(), steps + 1);
        QCOMPARE(other->undoStack()->index(), 0);
        const ImageSurface* pixels = other->getLayer(0)->pixelSurface();
        QVERIFY(pixels);
        int painted = 0;
        for (int y = pixels->rect().top(); y <= pixels->rect().bottom(); ++y)
            for (int x = pixels->rect().left(); x <= pixels->rect().right(); ++x)
                painted += pixels->pixel(x, y) != 0xffffffffu;
        QCOMPARE(painted, 0);
    }

private:
    // The photo of that name opened in the window and current, or null.
    Project* opened(Morvanta& window, const char* name) const
    {
        return openedAndShown(window, m_dir.filePath(QLatin1String(name)));
    }
};

QTEST_MAIN(TestLetGoElsewhere)
#include "tst_letgoelsewhere.moc"
