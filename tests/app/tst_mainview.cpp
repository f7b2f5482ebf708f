/*
 * Checks the main view and main window input paths one at a time, each test building its own view
 * or window and driving it with synthetic events sent straight to it. The shared setup in
 * initTestCase loads resources, declarative types, colour tables and cursors before any view
 * exists, and cleanupTestCase frees the cursors and colour tables again. A small filter in the
 * anonymous namespace records which keys the window offers it, so the key test can tell whether a
 * ShortcutOverride reached the edited filter or went on to the menu shortcuts.
 */
#include "app/MainView.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/Project.h"
#include "document/Tool.h"
#include "filters/Filter.h"
#include "imaging/ColourTables.h"
#include "items/CursorTable.h"
#include "items/ImageCanvasItem.h"
#include "items/Resources.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSettings>
#include <QStandardPaths>
#include <QTabletEvent>
#include <QtTest>

namespace {

// A filter being edited that takes the A key.
class KeyFilter : public Filter
{
public:
    KeyFilter() : Filter(QStringLiteral("Key Filter")) {}
    // The filter changes no pixels: its input rect is the rect it is given and processTile does
    // nothing, so only its key hooks matter to the test.
    QRect inputRect(const QRect& rect) override { return rect; }
    void processTile(ImageSurface*, const ImageSurface*, FilterProcess*) override {}
    // Counts every key offered, whatever it is, so a count that stays the same proves the key
    // never reached the filter; only A is claimed.
    bool keyPressed(ImageCanvas*, Project*, QKeyEvent* event) override
    {
        ++presses;
        return event->key() == Qt::Key_A;
    }
    // Claims the release of A as well, so the release sent later in the test is handled.
    bool keyReleased(ImageCanvas*, Project*, QKeyEvent* event) override { return event->key() == Qt::Key_A; }
    int presses = 0;
};

} // namespace

class TestMainView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Test mode points QSettings and the standard paths at test locations, so clearing the
        // settings here leaves the user's own settings alone.
        QStandardPaths::setTestModeEnabled(true);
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

    // Turning dropping on twice must push only one override cursor: a single
    // setColourDropping(false) then leaves none, and a second false must not pop a cursor it never
    // pushed.
    void colourDroppingPushesTheDropperOnce()
    {
        MainView view;
        QVERIFY(QApplication::overrideCursor() == nullptr);
        view.setColourDropping(true);
        view.setColourDropping(true);
        QVERIFY(view.isColourDropping());
        QVERIFY(QApplication::overrideCursor() != nullptr);
        QCOMPARE(QApplication::overrideCursor()->pixmap().size(), QSize(32, 32));
        view.setColourDropping(false);
        QVERIFY(QApplication::overrideCursor() == nullptr);
        view.setColourDropping(false);
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    // The inner item has no tooltip property, so the lookup walks up its parents to outer, which
    // declares one; an item with none anywhere above it gives null.
    void toolTipCandidateWalksUp()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQuick\n"
                          "Item { property string tooltip: \"outer\"\n"
                          "  Item { objectName: \"inner\"; width: 10; height: 10 } }",
                          QUrl());
        std::unique_ptr<QObject> root(component.create());
        QVERIFY(root);
        auto* outer = qobject_cast<QQuickItem*>(root.get());
        auto* inner = root->findChild<QQuickItem*>(QStringLiteral("inner"));
        QVERIFY(inner);
        QCOMPARE(MainView::toolTipCandidate(inner), outer);
        QQmlComponent plain(&engine);
        plain.setData("import QtQuick\nItem {}", QUrl());
        std::unique_ptr<QObject> none(plain.create());
        QVERIFY(MainView::toolTipCandidate(qobject_cast<QQuickItem*>(none.get())) == nullptr);
    }

    void tabletStateIsKept()
    {
        MainView view;
        // Arguments after the positions are pressure 0.35, xTilt 10, yTilt -5, tangential pressure
        // 0, rotation 30 and z 0; the test checks that pressure, xTilt and rotation end up in
        // penState.
        QTabletEvent event(QEvent::TabletPress, QPointingDevice::primaryPointingDevice(), QPointF(5, 5),
                           QPointF(5, 5), 0.35, 10.0f, -5.0f, 0.0f, 30.0, 0.0f, Qt::NoModifier,
                           Qt::LeftButton, Qt::LeftButton);
        QCoreApplication::sendEvent(&view, &event);
        QCOMPARE(view.penState()->pressure, 0.35f);
        QCOMPARE(view.penState()->xTilt, 10.0f);
        QCOMPARE(view.penState()->rotation, 30.0f);
        QVERIFY(!event.isAccepted()); // the matching mouse event follows
    }

    // Hovering the menus pushes an arrow over the whole application; the pointer coming back onto
    // the canvas takes it away again, so the tool's cursor shows.
    void menuHoverArrowGoesWhenThePointerEntersTheCanvas()
    {
        Morvanta window({QStringLiteral("morvanta")});
        window.resize(800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(0xff808080u);
        window.addProject(new Project(image, nullptr));
        QAction* save = window.findChild<QAction*>(QStringLiteral("actionSave_Project"));
        QVERIFY(save);
        save->hover();
        QVERIFY(window.isArrowCursorPushed());
        QVERIFY(QApplication::overrideCursor() != nullptr);

        QQuickItem* canvas = window.canvas();
        // Moving outside first makes the next move an entry onto the canvas, with one small move
        // inside after it.
        const QPoint outside(canvas->width() + 50, canvas->height() + 50);
        const QPoint inside = canvas->mapToScene(QPointF(canvas->width() / 2, canvas->height() / 2)).toPoint();
        QTest::mouseMove(window.mainView(), outside);
        QTest::mouseMove(window.mainView(), inside);
        QTest::mouseMove(window.mainView(), inside + QPoint(2, 1));
        QTRY_VERIFY(!window.isArrowCursorPushed());
        QVERIFY(QApplication::overrideCursor() == nullptr);
        // Cursors are compared by their pixmaps as images: the canvas shows the app cursor for the
        // current tool's cursor index.
        QCOMPARE(window.canvas()->cursor().pixmap().toImage(),
                 appCursor(window.currentTool()->cursorIndex()).pixmap().toImage());
    }

    void keysGoToTheFilterBeingEdited()
    {
        Morvanta window({QStringLiteral("morvanta")});
        QImage image(32, 32, QImage::Format_ARGB32);
        image.fill(0xff808080u);
        window.addProject(new Project(image, nullptr));
        KeyFilter filter;
        // With a filter being edited, the window offers ShortcutOverride keys to it before the
        // menu shortcuts see them.
        window.canvas()->setEditedFilter(&filter);

        QKeyEvent overrideA(QEvent::ShortcutOverride, Qt::Key_A, Qt::NoModifier);
        // Cleared before sending, so acceptance afterwards can only come from the window's own
        // handling.
        overrideA.setAccepted(false);
        QVERIFY(QCoreApplication::sendEvent(&window, &overrideA));
        // A claimed override means the key is kept from the shortcuts and handed to the filter,
        // which has now seen one press.
        QVERIFY(overrideA.isAccepted());
        QCOMPARE(filter.presses, 1);
        // The same key again (auto-repeat) is not offered a second time.
        QKeyEvent again(QEvent::ShortcutOverride, Qt::Key_A, Qt::NoModifier);
        again.setAccepted(false);
        QCoreApplication::sendEvent(&window, &again);
        QCOMPARE(filter.presses, 1);
        // A key the filter leaves alone goes on to the menu shortcuts.
        QKeyEvent overrideB(QEvent::ShortcutOverride, Qt::Key_B, Qt::NoModifier);
        overrideB.setAccepted(false);
        QCoreApplication::sendEvent(&window, &overrideB);
        // B is offered (the count goes to 2) but not claimed.
        QCOMPARE(filter.presses, 2);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier);
        // The filter claims the release of A, so sending it reports the event handled.
        QVERIFY(QCoreApplication::sendEvent(&window, &release));
        // With no filter being edited, C is not offered to it and the count stays at 2.
        window.canvas()->setEditedFilter(nullptr);
        QKeyEvent overrideC(QEvent::ShortcutOverride, Qt::Key_C, Qt::NoModifier);
        overrideC.setAccepted(false);
        QCoreApplication::sendEvent(&window, &overrideC);
        QCOMPARE(filter.presses, 2);
    }
};

QTEST_MAIN(TestMainView)
#include "tst_mainview.moc"
