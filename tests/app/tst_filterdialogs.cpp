/*
 * Drives filter editing in the main window within this process: a filter dialog opens, cancelling
 * restores the saved parameters, accepting leaves one history step, and drops, window closes,
 * dialog placement and adjustment layers are checked during an edit. Two test-only filters are
 * registered next to the real ones: a per-channel lift, and a subclass of it with a light
 * position. initTestCase must run first. It loads resources, colour tables, cursors and filters,
 * and writes the lift's controls document into m_dir, whose URL goes into g_levelControls. init
 * clears the settings before every test, so a dialog position saved by one test cannot move the
 * next test's dialog.
 */
#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/FilterAction.h"
#include "app/FilterEditor.h"
#include "app/MainView.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/layers/AdjustmentLayer.h"
#include "document/commands/HistoryCommand.h"
#include "document/layers/Layer.h"
#include "document/Tool.h"
#include "document/Project.h"
#include "document/UndoStack.h"
#include "filters/FilterCompute.h"
#include "filters/FilterProcess.h"
#include "filters/FilterRegistry.h"
#include "filters/PointFilter.h"
#include "imaging/ColourTables.h"
#include "imaging/ObjectModel.h"
#include "items/CursorTable.h"
#include "items/ImageCanvasItem.h"
#include "items/Resources.h"

#include <QAction>
#include <QDialog>
#include <QFile>
#include <QUrl>
#include <QFileInfo>
#include <QDropEvent>
#include <QMimeData>
#include <QQuickItem>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// URL of the controls document written by initTestCase; every TestLiftFilter hands it out from
// controls(), so it must be set before any lift dialog opens.
QString g_levelControls;

// A point filter with a controls document of the test's own: adds `lift` to every colour channel.
class TestLiftFilter : public PointFilter
{
    Q_OBJECT
    Q_PROPERTY(int lift READ lift WRITE setLift NOTIFY liftChanged)
public:
    // Holds the lift copied when a pass is prepared, so tiles read the value as it was at that
    // moment rather than m_lift.
    struct State : FilterPassState
    {
        int lift = 0;
    };
    // The adjustment layer test expects this name in the layer's name and in its history step
    // names.
    TestLiftFilter() : PointFilter(QStringLiteral("Lift")) {}
    int lift() const { return m_lift; }
    // Returns early on an equal value, so neither signal fires; otherwise it emits both the
    // property's notify signal and parameterChanged.
    void setLift(int v)
    {
        if (v == m_lift) return;
        m_lift = v;
        Q_EMIT liftChanged();
        Q_EMIT parameterChanged();
    }
    QString controls() const override { return g_levelControls; }
    // The int argument is not used: every pass gets the same snapshot of m_lift.
    FilterPassStatePtr preparePass(int) override
    {
        auto s = std::make_shared<State>();
        s->lift = m_lift;
        return s;
    }
    // Processes one tile: a missing state counts as a lift of zero, and the alpha byte is kept as
    // it is.
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override
    {
        const int lift = item->state<State>() ? item->state<State>()->lift : 0;
        // Only pixels whose whole step-sized block fits in the rectangle are written: with rect x
        // 0..9 and step 4, x = 0 and 4 are set, and x = 8 is skipped because 8 + 3 > 9.
        const int s = item->region.effectiveStep();
        const QRect r = item->region.rect;
        // beginRows announces the row count before the loop; each row then calls nextRow, and a
        // false answer stops the tile at once, leaving later rows untouched.
        item->beginRows(item->rowSteps());
        for (int y = r.top(); y + s - 1 <= r.bottom(); y += s) {
            if (!item->nextRow()) return;
            for (int x = r.left(); x + s - 1 <= r.right(); x += s) {
                const unsigned int p = src->pixel(x, y);
                unsigned int out = p & 0xff000000u;
                // Shifts 0, 8 and 16 are the blue, green and red bytes of a QRgb. Each is clamped,
                // so 250 + 40 gives 255 and 10 - 30 gives 0.
                for (int shift = 0; shift < 24; shift += 8)
                    out |= unsigned(qBound(0, int((p >> shift) & 0xff) + lift, 255)) << shift;
                dst->setPixel(x, y, out);
            }
        }
    }

Q_SIGNALS:
    void liftChanged();

private:
    int m_lift = 0;
};

// The lift with a light the user places on the canvas.
class TestLightFilter : public TestLiftFilter
{
    Q_OBJECT
    Q_PROPERTY(QPoint lightPos READ lightPos WRITE setLightPos NOTIFY lightPosChanged)
public:
    QPoint lightPos() const { return m_light; }
    // Unlike setLift, this emits only the property's own notify signal, and does nothing when the
    // point is unchanged.
    void setLightPos(const QPoint& p)
    {
        if (p == m_light) return;
        m_light = p;
        Q_EMIT lightPosChanged();
    }
Q_SIGNALS:
    void lightPosChanged();

private:
    QPoint m_light;
};

// Stripes, so that a blur changes pixels.
Project* makeStriped(int w, int h)
{
    // Vertical stripes 4 pixels wide, starting black: x 0–3 black, x 4–7 white, and so on.
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, (x / 4) % 2 ? 0xffffffffu : 0xff000000u);
    return new Project(image, nullptr);
}

// Copies the current layer's pixels, so the result does not follow later edits of the surface. A
// current layer is required, so this cannot be used on a project without layers.
QImage layerPixels(Project* p)
{
    ImageSurface* s = p->currentLayer()->pixelSurface();
    return QImage(reinterpret_cast<const uchar*>(s->constBits()), s->width(), s->height(),
                  QImage::Format_ARGB32)
        .copy();
}

} // namespace

class TestFilterDialogs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Test mode sends the settings and standard paths to test locations, so the clear() calls
    // below only wipe test data.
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
        // The real filters are registered first, then the two test filters under the class names
        // the tests pass to createFilter and onAddAdjustmentLayer.
        registerFilters();
        registerFilter(QStringLiteral("TestLiftFilter"), &createFilterOf<TestLiftFilter>);
        registerFilter(QStringLiteral("TestLightFilter"), &createFilterOf<TestLightFilter>);
        QVERIFY(m_dir.isValid());
        QFile file(m_dir.filePath(QStringLiteral("LiftControls.qml")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The smallest controls item the dialog accepts here: a fixed size, a title, and a
        // setController that ignores its argument.
        file.write("import QtQuick\nItem { width: 200; height: 40; property string title: \"Lift\"\n"
                   "  function setController(c) {} }\n");
        file.close();
        g_levelControls = QUrl::fromLocalFile(file.fileName()).toString();
    }
    // Undoes initTestCase in reverse: settings, live filters, cursors, colour tables.
    void cleanupTestCase()
    {
        QSettings().clear();
        deleteLiveFilters();
        freeCursors();
        freeColourTables();
    }
    void init()
    {
        QSettings().clear();
        // Any warning that mentions qrc:, QML, ReferenceError or TypeError fails the current test,
        // so a broken controls document cannot pass unnoticed.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:|QML|ReferenceError|TypeError")));
    }

    void cancelRestoresSavedParameters()
    {
        Morvanta window({QStringLiteral("morvanta")});
        window.resize(800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Project* project = makeStriped(64, 48);
        window.addProject(project);
        const QImage before = layerPixels(project);
        Filter* blur = createFilter(QStringLiteral("GaussianBlurFilter"));
        QVERIFY(blur);
        // 4 is the default radius. The cancel below must bring it back after the radius is set to
        // 12.
        QCOMPARE(blur->property("radius").toFloat(), 4.0f);
        QSignalSpy editing(&window, &Morvanta::isEditingAFilterChanged);

        window.onFilterTriggered(blur);
        QVERIFY(window.isEditingAFilter());
        QCOMPARE(window.activeFilter(), blur);
        QCOMPARE(project->activeFilter(), blur);
        // Starting the edit emits the editing signal once; ending it must bring the count to 2.
        QCOMPARE(editing.count(), 1);
        QDialog* dialog = window.filterEditor()->dialog();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        // The first dialog opens beside the window's corner.
        QCOMPARE(dialog->pos(), window.frameGeometry().topLeft() + QPoint(100, 100));
        // Menu entries are locked during the edit.
        QAction* save = window.findChild<QAction*>(QStringLiteral("actionSave_Project"));
        QVERIFY(save && !save->isEnabled());
        // A second trigger while editing is ignored.
        window.onFilterTriggered(createFilter(QStringLiteral("BlurFilter")));
        QCOMPARE(window.activeFilter(), blur);

        // The parameter is changed and the dialog moved before the cancel, so the test can check
        // both that the value is rolled back and that the position is kept.
        blur->setProperty("radius", 12.0f);
        dialog->move(dialog->pos() + QPoint(30, 20));
        const QPoint moved = dialog->frameGeometry().topLeft();
        dialog->reject();
        // The edit does not end synchronously with reject(), so the check is polled for up to 30
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!window.isEditingAFilter(), 30000);
        QCOMPARE(editing.count(), 2);
        QCOMPARE(blur->property("radius").toFloat(), 4.0f);
        QCOMPARE(project->activeFilter(), nullptr);
        // A cancelled edit leaves no undo step and the layer's pixels are exactly as before.
        QCOMPARE(project->undoStack()->count(), 0);
        QCOMPARE(layerPixels(project), before);
        QVERIFY(save->isEnabled());
        // The position stored on cancel is the dialog's frame top-left after the move; the next
        // dialog opens there.
        QCOMPARE(QSettings().value(QStringLiteral("FilterDialogPosition")).toPoint(), moved);

        // The next dialog opens where the last one was.
        window.onFilterTriggered(blur);
        QCOMPARE(window.filterEditor()->dialog()->pos(), moved);
        window.filterEditor()->dialog()->reject();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isEditingAFilter(), 30000);
    }

    // A filter opened from its menu entry takes the canvas's input for the whole edit: an arrow key
    // reaches the filter, not the move tool (which would move the layer under the preview), and the
    // pointer over the canvas shows the filter's cursor.
    void aMenuFilterTakesKeysAndCursor()
    {
        Morvanta window({QStringLiteral("morvanta")});
        window.resize(800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Project* project = makeStriped(64, 48);
        window.addProject(project);
        // The move tool must be current first, otherwise an unchanged layer position would not
        // show that the filter took the arrow keys.
        QVERIFY(window.currentTool() && window.currentTool()->inherits("MoveTool"));
        FilterAction* levels = nullptr;
        // Finds the levels entry by the class name its action carries; if several match, the last
        // one is used.
        for (FilterAction* a : window.findChildren<FilterAction*>())
            if (a->className() == QLatin1String("LevelsFilter")) levels = a;
        QVERIFY(levels && levels->isEnabled());
        levels->trigger();
        QVERIFY(window.isEditingAFilter());
        Filter* filter = window.activeFilter();
        QVERIFY(filter);

        const QPoint before = project->currentLayer()->pixelSurface()->pos();
        window.mainView()->setFocus();
        QTest::keyClick(window.mainView(), Qt::Key_Right);
        QTest::keyClick(window.mainView(), Qt::Key_Down);
        QCoreApplication::processEvents();
        // The arrows, delivered by processEvents, must not have moved the layer or added a step.
        QCOMPARE(project->currentLayer()->pixelSurface()->pos(), before);
        QCOMPARE(project->undoStack()->count(), 0);

        // The eyedropper's cursor shows as soon as the pointer is over the canvas.
        filter->setProperty("mouseMode", 1);
        QQuickItem* canvasItem = window.canvas();
        const QPoint centre = canvasItem->mapToScene(QPointF(canvasItem->width() / 2, canvasItem->height() / 2)).toPoint();
        // Two moves: the second, 3,2 pixels further, moves the pointer while it is already over
        // the canvas.
        QTest::mouseMove(window.mainView(), centre);
        QTest::mouseMove(window.mainView(), centre + QPoint(3, 2));
        // Compares the pixmaps as images because QPixmap has no equality operator; polled until
        // the cursor changes.
        QTRY_COMPARE(window.canvas()->cursor().pixmap().toImage(), appCursor(23).pixmap().toImage());
        // Guards against both cursors being empty, which would also compare equal.
        QVERIFY(!window.canvas()->cursor().pixmap().isNull());

        window.filterEditor()->dialog()->reject();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isEditingAFilter(), 30000);
        // After the edit the tool has the keys again.
        QTest::keyClick(window.mainView(), Qt::Key_Right);
        // Once the edit has ended, one Right press moves the layer one pixel through the move
        // tool.
        QTRY_COMPARE(project->currentLayer()->pixelSurface()->pos(), before + QPoint(1, 0));
    }

    // A file dropped on the window while a filter is edited opens once the edit has ended: the edit's
    // step lands in the project it began on, and the dropped file becomes a project of its own.
    void aDropDuringAnEditOpensAfterIt()
    {
        const QString file = m_dir.filePath(QStringLiteral("dropped.png"));
        {
            QImage image(20, 10, QImage::Format_ARGB32);
            // A single-colour 20 x 10 image; its width identifies the opened project later.
            image.fill(0xff2080c0u);
            QVERIFY(image.save(file));
        }
        Morvanta window({QStringLiteral("morvanta")});
        window.resize(800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Project* project = makeStriped(64, 48);
        window.addProject(project);
        Filter* blur = createFilter(QStringLiteral("GaussianBlurFilter"));
        window.onFilterTriggered(blur);
        QVERIFY(window.isEditingAFilter());
        blur->setProperty("radius", 3.0f);

        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file)});
        // As the window system delivers a drag: it enters (the window takes URLs), then drops.
        QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // The enter event must be accepted first, as a window system sends it before the drop.
        QCoreApplication::sendEvent(&window, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(200, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &drop);
        // Gives the drop time to act: while the edit lasts, the project count and the current
        // project must stay unchanged.
        QTest::qWait(300);
        QCOMPARE(window.openProjects()->count(), 1);
        QCOMPARE(window.project(), project);
        QVERIFY(window.isEditingAFilter());

        FilterCompute* compute = window.filterEditor()->compute();
        // Accepts only once the computation is complete and nothing is pending.
        QTRY_VERIFY_WITH_TIMEOUT(compute->isComplete() && !compute->isPending(), 20000);
        window.filterEditor()->dialog()->accept();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isEditingAFilter(), 30000);
        // The dropped file opens only after the edit has ended, so the count is polled.
        QTRY_COMPARE(window.openProjects()->count(), 2);
        QCOMPARE(project->undoStack()->count(), 1);
        // The blur step lands in the project where the edit began, not in the newly opened one.
        QCOMPARE(project->undoStack()->command(0)->name(), blur->name());
        Project* opened = window.project();
        QVERIFY(opened != project);
        QCOMPARE(opened->filename(), QFileInfo(file).absoluteFilePath());
        QCOMPARE(opened->undoStack()->count(), 0);
        QCOMPARE(opened->width(), 20);
    }

    // The window's close asks first: cancelling the question keeps the filter edit open with the
    // values it had; answering Discard ends the edit and closes.
    void closingAsksBeforeTheEditEnds()
    {
        // Created before the window so the same filter object can be checked when the close ends
        // the edit.
        Filter* blur = createFilter(QStringLiteral("GaussianBlurFilter"));
        Morvanta window({QStringLiteral("morvanta")});
        window.resize(800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Setting a 20 radius before the close lets the test see whether the value survives the
        // cancelled question.
        Project* project = makeStriped(40, 30); // new, so modified: the close asks
        window.addProject(project);
        window.onFilterTriggered(blur);
        blur->setProperty("radius", 20.0f);
        int asked = 0;
        // Replaces the modal run of the close question: each call is counted and answered Reject.
        // The empty runner set afterwards restores the normal run.
        setModalDialogRunner([&](QDialog*) {
            ++asked;
            return int(DialogView::Reject);
        });
        // close() returns false when the question is cancelled; the edit, its value and its dialog
        // must all survive.
        QVERIFY(!window.close());
        setModalDialogRunner({});
        QCOMPARE(asked, 1);
        QVERIFY(window.isEditingAFilter());
        QCOMPARE(window.activeFilter(), blur);
        QCOMPARE(blur->property("radius").toFloat(), 20.0f);
        QCOMPARE(project->activeFilter(), blur);
        QCOMPARE(window.openProjects()->count(), 1);
        QVERIFY(window.filterEditor()->dialog() && window.filterEditor()->dialog()->isVisible());

        setModalDialogRunner([](QDialog*) { return int(DialogView::Discard); });
        QVERIFY(window.close());
        setModalDialogRunner({});
        QVERIFY(!window.isEditingAFilter());
        QCOMPARE(window.openProjects()->count(), 0);
        // Discard ends the edit as a cancel, so the radius falls back to the default 4 rather than
        // keeping 20.
        QCOMPARE(blur->property("radius").toFloat(), 4.0f);
    }

    // A dialog that would open over the light the user places on the canvas opens beside it.
    void dialogKeepsClearOfTheLight()
    {
        Morvanta window({QStringLiteral("morvanta")});
        // A normal window state keeps the size set by resize.
        window.setWindowState(Qt::WindowNoState);
        window.resize(1100, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Project* project = makeStriped(800, 500);
        window.addProject(project);
        ImageCanvasItem* canvas = window.canvas();
        QVERIFY(canvas);
        // Zoom 1 with no pan makes the view-to-image mapping plain, so the light lands on the
        // image.
        canvas->setZoom(1.0f);
        canvas->setPan(0.0f, 0.0f);
        QTRY_COMPARE(canvas->zoom(), 1.0f);
        // The light where the first dialog opens: inside its top-left part.
        const QPoint inDialog = window.frameGeometry().topLeft() + QPoint(100, 100) + QPoint(60, 40);
        // Global point to main view, then to canvas item coordinates, then to image pixels.
        const QPoint inView = canvas->mapFromScene(window.mainView()->mapFromGlobal(inDialog)).toPoint();
        const Vec2f image = canvas->viewToImage(inView);
        const QPoint light(int(image.x), int(image.y));
        QVERIFY2(project->canvasRect().contains(light), "the light must lie on the image");
        Filter* filter = createFilter(QStringLiteral("TestLightFilter"));
        QVERIFY(filter);
        // The light is set before the trigger, so the dialog's placement already sees it.
        filter->setProperty("lightPos", light);

        window.onFilterTriggered(filter);
        QDialog* dialog = window.filterEditor()->dialog();
        QVERIFY(dialog && dialog->isVisible());
        // The reverse path, from the image to global screen coordinates, to test against the
        // dialog's frame.
        const QPoint lightOnScreen = window.mainView()->mapToGlobal(
            canvas->mapToScene(canvas->imageToView(float(light.x()), float(light.y()))).toPoint());
        QVERIFY2(!dialog->frameGeometry().contains(lightOnScreen),
                 qPrintable(QStringLiteral("the dialog at %1,%2 covers the light at %3,%4")
                                .arg(dialog->x())
                                .arg(dialog->y())
                                .arg(lightOnScreen.x())
                                .arg(lightOnScreen.y())));
        // Moved aside, the dialog must still start inside the window's frame.
        QVERIFY(window.frameGeometry().contains(dialog->frameGeometry().topLeft()));
        dialog->reject();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isEditingAFilter(), 30000);
    }

    void acceptMakesOneHistoryStep()
    {
        Morvanta window({QStringLiteral("morvanta")});
        window.resize(800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Project* project = makeStriped(64, 48);
        window.addProject(project);
        const QImage before = layerPixels(project);
        Filter* blur = createFilter(QStringLiteral("GaussianBlurFilter"));
        window.onFilterTriggered(blur);
        blur->setProperty("radius", 3.0f);
        FilterCompute* compute = window.filterEditor()->compute();
        QVERIFY(compute);
        // Accepting before the computation completes could record a different result, so the test
        // waits for it.
        QTRY_VERIFY_WITH_TIMEOUT(compute->isComplete() && !compute->isPending(), 20000);
        window.filterEditor()->dialog()->accept();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isEditingAFilter(), 30000);
        QCOMPARE(project->undoStack()->count(), 1);
        QCOMPARE(project->undoStack()->command(0)->name(), blur->name());
        // An accepted edit keeps the new radius, unlike a cancel.
        QCOMPARE(blur->property("radius").toFloat(), 3.0f);
        const QImage after = layerPixels(project);
        QVERIFY(after != before);
        // Blurred stripes: grey somewhere in the middle.
        const QRgb mid = after.pixel(34, 24);
        QVERIFY(qRed(mid) > 20 && qRed(mid) < 235);
        project->undo();
        // Undo restores the exact pixels and redo reproduces the blurred ones.
        QCOMPARE(layerPixels(project), before);
        project->redo();
        QCOMPARE(layerPixels(project), after);
    }

    void noTargetEndsTheEdit()
    {
        Morvanta window({QStringLiteral("morvanta")});
        // A project made only from a size has no current layer, so a filter has nothing to work
        // on.
        auto* empty = new Project(32, 32, nullptr);
        window.addProject(empty);
        QVERIFY(!empty->currentLayer());
        QSignalSpy editing(&window, &Morvanta::isEditingAFilterChanged);
        window.onFilterTriggered(createFilter(QStringLiteral("GaussianBlurFilter")));
        QVERIFY(!window.isEditingAFilter());
        QCOMPARE(window.activeFilter(), nullptr);
        // The edit starts and ends at once: the signal fires twice, and no dialog or compute is
        // left.
        QCOMPARE(editing.count(), 2);
        QVERIFY(!window.filterEditor()->dialog());
        QVERIFY(!window.filterEditor()->compute());
    }

    void closingTheWindowCancelsTheEdit()
    {
        // Created outside the window's scope, so the radius can be checked after the window is
        // destroyed.
        Filter* blur = createFilter(QStringLiteral("GaussianBlurFilter"));
        {
            Morvanta window({QStringLiteral("morvanta")});
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            Project* project = makeStriped(40, 30);
            window.addProject(project);
            window.onFilterTriggered(blur);
            blur->setProperty("radius", 20.0f);
            // The new project was never saved: the close question is answered with Discard.
            setModalDialogRunner([](QDialog*) { return int(DialogView::Discard); });
            const bool closed = window.close();
            setModalDialogRunner({});
            QVERIFY(closed);
            QVERIFY(!window.isEditingAFilter());
            QCOMPARE(window.openProjects()->count(), 0);
        }
        // Closing the window cancelled the edit, so the radius is back at its default of 4.
        QCOMPARE(blur->property("radius").toFloat(), 4.0f);
    }

    void adjustmentLayerAddedEditedCancelled()
    {
        Morvanta window({QStringLiteral("morvanta")});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Project* project = makeStriped(32, 24);
        window.addProject(project);
        QCOMPARE(project->layers().size(), 1);

        // Added, and its first dialog cancelled: the creating step is undone.
        window.onAddAdjustmentLayer(QStringLiteral("TestLiftFilter"));
        QVERIFY(window.isEditingAFilter());
        QCOMPARE(project->layers().size(), 2);
        auto* layer = qobject_cast<AdjustmentLayer*>(project->currentLayer());
        QVERIFY(layer);
        QCOMPARE(layer->name(), QStringLiteral("Lift"));
        // Adding the layer records its creating step before the dialog opens.
        QCOMPARE(project->undoStack()->command(0)->name(), QStringLiteral("New Lift Adjustment"));
        QDialog* dialog = window.filterEditor()->dialog();
        QVERIFY(dialog && dialog->isVisible());
        window.filterEditor()->activeFilter()->setProperty("lift", 40);
        dialog->reject();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isEditingAFilter(), 30000);
        QCOMPARE(project->layers().size(), 1);
        // Cancelling the first dialog undoes the creation: one layer again and an undo index of 0.
        QCOMPARE(project->undoStack()->index(), 0);

        // Added and accepted: one step for the layer, one for the edit.
        window.onAddAdjustmentLayer(QStringLiteral("TestLiftFilter"));
        layer = qobject_cast<AdjustmentLayer*>(project->currentLayer());
        QVERIFY(layer);
        Filter* lift = layer->filter();
        lift->setProperty("lift", 30);
        window.filterEditor()->dialog()->accept();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isEditingAFilter(), 30000);
        QVERIFY(layer->isAccepted());
        // Creation and the accepted edit give two steps.
        QCOMPARE(project->undoStack()->index(), 2);
        QCOMPARE(project->undoStack()->command(1)->name(), QStringLiteral("Edit Lift Adjustment"));

        // Edited later and cancelled: the parameters come back and the layer stays.
        window.editAdjustmentLayer();
        QVERIFY(window.isEditingAFilter());
        lift->setProperty("lift", 90);
        window.filterEditor()->dialog()->reject();
        QTRY_VERIFY_WITH_TIMEOUT(!window.isEditingAFilter(), 30000);
        // Cancelling a later edit restores the accepted 30 and leaves both the layer and the
        // history as they were.
        QCOMPARE(lift->property("lift").toInt(), 30);
        QCOMPARE(project->layers().size(), 2);
        QCOMPARE(project->undoStack()->index(), 2);

        // Undo and redo of the accepted edit.
        project->undo();
        // Undoing the edit step returns the lift to 0, the value the layer had before it.
        QCOMPARE(lift->property("lift").toInt(), 0);
        project->redo();
        QCOMPARE(lift->property("lift").toInt(), 30);
    }

    void unknownAdjustmentClassAddsNothing()
    {
        Morvanta window({QStringLiteral("morvanta")});
        Project* project = makeStriped(16, 16);
        window.addProject(project);
        // An unregistered class name starts no edit, adds no layer and records no step.
        window.onAddAdjustmentLayer(QStringLiteral("NoSuchFilter"));
        QVERIFY(!window.isEditingAFilter());
        QCOMPARE(project->layers().size(), 1);
        QCOMPARE(project->undoStack()->count(), 0);
    }

private:
    // Holds LiftControls.qml and dropped.png for the whole run and removes them when the test
    // object is destroyed.
    QTemporaryDir m_dir;
};

// The generated moc file is included because Q_OBJECT classes are declared in this .cpp.
QTEST_MAIN(TestFilterDialogs)
#include "tst_filterdialogs.moc"
