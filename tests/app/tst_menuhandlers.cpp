// The main window's edit, image, layer and selection slots: each runs one command of the expected
// class with its undo text as one history step, and undo restores the project; rotate and flip pick
// the selection or the whole layer; undo and redo with nothing to do; the keys of the View and Window
// menus.
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/layers/BitmapLayer.h"
#include "document/commands/HistoryCommand.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/layers/TextLayer.h"
#include "document/UndoStack.h"
#include "document/commands/CommandRegistry.h"
#include "document/commands/SelectionCommands.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageSurface.h"
#include "items/CursorTable.h"
#include "items/ImageCanvasItem.h"
#include "items/Resources.h"
#include "support/SharedWindow.h"

#include <QAction>
#include <QCryptographicHash>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

namespace {

// What undo must bring back: layers (names, masks, pixels), canvas size, selection and current layer.
QByteArray snapshot(Project* p)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // Width and height are joined with "x", so the 40 x 30 test picture hashes as "40x30" and a
    // canvas turned to 30 x 40 gives a different digest.
    hash.addData(QByteArray(QByteArray::number(p->width()) + "x" + QByteArray::number(p->height())));
    // The current layer's index goes in too, so a command that moves the current layer without
    // touching any pixels still changes the snapshot.
    hash.addData(QByteArray::number(p->getLayerIndex(p->currentLayer())));
    for (Layer* layer : p->layers()) {
        hash.addData(layer->name().toUtf8());
        // The class name lets the snapshot tell apart two layers that share a name but are of
        // different classes.
        hash.addData(layer->metaObject()->className());
        // Only layers with a pixel surface add their rectangle and pixels; other layers add only
        // their name, class and mask flag.
        if (ImageSurface* s = layer->pixelSurface()) {
            // The surface's offset is hashed along with its size, so a layer that moves inside the
            // canvas differs even when its pixels are the same.
            hash.addData(QByteArray(QByteArray::number(s->rect().x()) + QByteArray::number(s->rect().y()) +
                                    QByteArray::number(s->width()) + QByteArray::number(s->height())));
            // Reads width times height times four bytes from the first byte of the surface, with
            // the product taken in qsizetype.
            hash.addData(QByteArrayView(reinterpret_cast<const char*>(s->constBits()),
                                        qsizetype(s->width()) * s->height() * 4));
        }
        // Only whether a mask exists goes in, not its pixels or whether it is enabled. That is why
        // the handlers test does not expect enabling a mask to change the snapshot.
        hash.addData(layer->hasMask() ? "mask" : "nomask");
    }
    // A clear selection hashes as the null QRect, whose x, y, width and height are all 0.
    const QRect sel = p->selection()->isClear() ? QRect() : p->selection()->bounds();
    hash.addData(QByteArray(QByteArray::number(sel.x()) + "," + QByteArray::number(sel.y()) + "," +
                            QByteArray::number(sel.width()) + "," + QByteArray::number(sel.height())));
    return hash.result();
}

// A 40 x 30 photo with a gradient, so that turns and flips change pixels.
Project* newProject(Morvanta& window)
{
    // Every channel grows with x or y and stays below 256. At x 39 and y 29 the values are 234,
    // 232 and 204. So each turn or flip moves pixels of different colours.
    QImage image(40, 30, QImage::Format_ARGB32);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            image.setPixel(x, y, qRgba(x * 6, y * 8, (x + y) * 3, 255));
    auto* project = new Project(image, nullptr);
    window.addProject(project);
    // The picture as built is marked clean, and nothingToUndo then finds no command on this stack.
    project->undoStack()->setClean();
    return project;
}

// The box is selected by running a SelectBoxCommand through the window, so the selection is itself
// a history step. This is why handlers reads the history index only after setup.
void selectBox(Morvanta& window, Project* project, const QRect& box)
{
    auto* command = new SelectBoxCommand;
    command->setBound(box);
    window.runCommand(command, nullptr);
    // On failure, QVERIFY returns from this helper only; QtTest records the failure and the caller
    // goes on.
    QVERIFY(!project->selection()->isClear());
}

// Holds one data row per slot: its setup letters, the slot to call, the class name the new top
// command must report, and its undo text.
struct HandlerRow
{
    const char* tag;
    const char* setup; // letters: l a second layer, m a mask, d mask disabled, s a selection, t a text layer
    // A pointer to a Morvanta member with no arguments, called as (window.*slot)().
    void (Morvanta::*slot)();
    const char* commandClass;
    const char* undoText;
};

// The Transform slots appear twice. With 's' they must push a RotateFlipSelectionCommand; without
// it they push a whole-layer command. The last row expects a whole-layer turn for a text layer
// even when there is a selection.
const HandlerRow Handlers[] = {
    {"cut", "s", &Morvanta::onCut, "CutCommand", "Cut"},
    {"new layer", "", &Morvanta::onNewLayer, "NewLayerCommand", "New Layer"},
    {"new layer from merged", "l", &Morvanta::onNewLayerFromMerged, "NewLayerFromMergedCommand",
     "New Layer From Merged"},
    {"duplicate", "", &Morvanta::onDuplicateLayer, "DuplicateLayerCommand", "Duplicate Layer"},
    {"delete", "l", &Morvanta::onDeleteLayer, "DeleteLayerCommand", "Delete Layer"},
    {"delete mask", "m", &Morvanta::onDeleteMask, "DeleteLayerMaskCommand", "Delete Layer Mask"},
    {"apply mask", "m", &Morvanta::onApplyMask, "ApplyLayerMaskCommand", "Apply Layer Mask"},
    {"enable mask", "md", &Morvanta::onEnableMask, "EnableLayerMaskCommand", "Enable Layer Mask"},
    {"disable mask", "m", &Morvanta::onDisableMask, "EnableLayerMaskCommand", "Disable Layer Mask"},
    {"merge down", "l", &Morvanta::onMergeDown, "MergeDownCommand", "Merge Layers"},
    {"flatten", "l", &Morvanta::onFlatten, "FlattenImageCommand", "Flatten Image"},
    {"rasterise", "t", &Morvanta::onRasteriseLayer, "RasteriseLayerCommand", "Rasterise Layer"},
    {"reveal all", "", &Morvanta::onAddMaskShowAll, "CreateLayerMaskCommand", "Add Layer Mask"},
    {"hide all", "", &Morvanta::onAddMaskHideAll, "CreateLayerMaskCommand", "Add Layer Mask"},
    {"reveal selection", "s", &Morvanta::onAddMaskShowSelection, "CreateLayerMaskCommand", "Add Layer Mask"},
    {"hide selection", "s", &Morvanta::onAddMaskHideSelection, "CreateLayerMaskCommand", "Add Layer Mask"},
    {"rotate canvas 90", "l", &Morvanta::onRotateCanvas90, "Rotate90Command", "Rotate Canvas 90 CW"},
    {"rotate canvas 180", "", &Morvanta::onRotateCanvas180, "Rotate180Command", "Rotate Canvas 180"},
    {"rotate canvas 270", "", &Morvanta::onRotateCanvas270, "Rotate270Command", "Rotate Canvas 90 CCW"},
    {"flip canvas h", "", &Morvanta::onFlipCanvasHorizontal, "FlipHorizontalCommand", "Flip Canvas Horizontally"},
    {"flip canvas v", "", &Morvanta::onFlipCanvasVertical, "FlipVerticalCommand", "Flip Canvas Vertically"},
    {"crop", "s", &Morvanta::onCropToSelection, "ResizeCanvasCommand", "Crop Canvas"},
    {"select all", "", &Morvanta::onSelectAll, "SelectAllCommand", "Select All"},
    {"select none", "s", &Morvanta::onSelectNone, "SelectNoneCommand", "Select None"},
    // The Transform entries: the selected pixels of a bitmap layer, else the whole layer.
    {"rotate 90 selection", "s", &Morvanta::onRotateSelection90, "RotateFlipSelectionCommand", "Transform Selection"},
    {"rotate 180 selection", "s", &Morvanta::onRotateSelection180, "RotateFlipSelectionCommand",
     "Transform Selection"},
    {"rotate 270 selection", "s", &Morvanta::onRotateSelection270, "RotateFlipSelectionCommand",
     "Transform Selection"},
    {"flip h selection", "s", &Morvanta::onFlipSelectionHorizontal, "RotateFlipSelectionCommand",
     "Transform Selection"},
    {"flip v selection", "s", &Morvanta::onFlipSelectionVertical, "RotateFlipSelectionCommand", "Transform Selection"},
    {"rotate 90 layer", "", &Morvanta::onRotateSelection90, "Rotate90Command", "Rotate Layer 90 CW"},
    {"rotate 180 layer", "", &Morvanta::onRotateSelection180, "Rotate180Command", "Rotate Layer 180"},
    {"rotate 270 layer", "", &Morvanta::onRotateSelection270, "Rotate270Command", "Rotate Layer 90 CCW"},
    {"flip h layer", "", &Morvanta::onFlipSelectionHorizontal, "FlipHorizontalCommand", "Flip Layer Horizontally"},
    {"flip v layer", "", &Morvanta::onFlipSelectionVertical, "FlipVerticalCommand", "Flip Layer Vertically"},
    {"rotate 90 text layer with selection", "ts", &Morvanta::onRotateSelection90, "Rotate90Command",
     "Rotate Layer 90 CW"},
};

} // namespace

// Only handlers uses the shared window; every other test builds its own Morvanta.
class TestMenuHandlers : public QObject
{
    Q_OBJECT
    // The brush presets for every window, and one window for the rows that need a window but not a
    // fresh one.
    std::unique_ptr<SharedWindow> m_shared;

private Q_SLOTS:
    // Test mode and the application names are set before the first QSettings(), so clear() acts on
    // those settings. The shared window is created last, after resources, types, colour tables,
    // cursors and commands are set up.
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
        registerCommands();
        m_shared = std::make_unique<SharedWindow>();
    }
    // Releases in the reverse order of setup: the shared window goes before the cursors and colour
    // tables are freed.
    void cleanupTestCase()
    {
        m_shared.reset();
        QSettings().clear();
        freeCursors();
        freeColourTables();
    }

    void handlers_data()
    {
        QTest::addColumn<int>("index");
        // A row carries only its index into Handlers; for example, index 0 is "cut". The test
        // reads the rest of the row from the table.
        for (int i = 0; i < int(std::size(Handlers)); ++i)
            QTest::addRow("%s", Handlers[i].tag) << i;
    }
    void handlers()
    {
        QFETCH(int, index);
        const HandlerRow& row = Handlers[index];
        const QByteArray setup(row.setup);
        Morvanta& window = m_shared->window();
        // Kept in a local for the whole row, so whatever it closes is handled when the function
        // returns, after every check.
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        // Without a project nothing happens.
        (window.*row.slot)();
        QVERIFY(!window.project());

        Project* project = newProject(window);
        // Setup runs through window slots, so each letter may add history entries before steps is
        // read.
        if (setup.contains('l')) window.onNewLayer();
        if (setup.contains('t')) {
            auto* text = new TextLayer(project);
            project->insertLayer(text, nullptr);
            project->setCurrentLayer(text);
        }
        if (setup.contains('m')) {
            // This runs before any 's' selection, so the mask is made while nothing is selected.
            window.onAddMaskShowSelection();
            QVERIFY(project->currentLayer()->hasMask());
        }
        // 'd' appears only together with 'm'. It turns the mask off so that the enable slot has
        // something to change.
        if (setup.contains('d')) window.onDisableMask();
        // The box covers x 4 to 15 and y 3 to 12, inside the 40 x 30 picture.
        if (setup.contains('s')) selectBox(window, project, QRect(4, 3, 12, 10));
        UndoStack* history = project->undoStack();
        // For "merge down", the 'l' setup adds one step, so steps is 1; the slot's command must
        // then sit at index 1, with count 2.
        const int steps = history->index();
        const QByteArray before = snapshot(project);

        (window.*row.slot)();
        QCOMPARE(history->index(), steps + 1);
        // Count equal to the index shows that the new command is on top, with nothing left to
        // redo.
        QCOMPARE(history->count(), steps + 1);
        HistoryCommand* top = history->command(steps);
        QVERIFY(top);
        QCOMPARE(QByteArray(top->metaObject()->className()), QByteArray(row.commandClass));
        // Deleting names the layer after the text ("Delete Layer Layer 1").
        QVERIFY2(top->name() == QString::fromUtf8(row.undoText) ||
                     (QByteArray(row.commandClass) == "DeleteLayerCommand" &&
                      top->name().startsWith(QString::fromUtf8(row.undoText) + QLatin1Char(' '))),
                 qPrintable(top->name()));
        // An empty text layer and a mask switched on look the same before and after.
        if (!setup.contains('t') && QByteArray(row.commandClass) != "EnableLayerMaskCommand")
            QVERIFY(snapshot(project) != before);

        // Comparing snapshots after undo checks that the whole project returns, not just the
        // history index.
        window.onUndo();
        QCOMPARE(history->index(), steps);
        QCOMPARE(snapshot(project), before);
        // After redo, only the index is checked; the redone state is not hashed.
        window.onRedo();
        QCOMPARE(history->index(), steps + 1);
    }

    // Crop to Selection without a selection does nothing.
    void cropWithoutSelection()
    {
        Morvanta window({QStringLiteral("morvanta")});
        Project* project = newProject(window);
        window.onCropToSelection();
        // A count of 0 shows that no command was pushed at all.
        QCOMPARE(project->undoStack()->count(), 0);
        selectBox(window, project, QRect(4, 3, 12, 10));
        window.onCropToSelection();
        // The canvas must end up the size of the selection, which for the box above is 12 x 10.
        QCOMPARE(QSize(project->width(), project->height()), project->selection()->bounds().size());
    }

    // Selecting a layer goes through a command, leaving no history step.
    void selectLayer()
    {
        Morvanta window({QStringLiteral("morvanta")});
        Project* project = newProject(window);
        window.onNewLayer();
        // The new layer is current at index 0, and the photo sits at index 1.
        QCOMPARE(project->getLayerIndex(project->currentLayer()), 0);
        const int steps = project->undoStack()->count();
        window.onSelectLayer(1, false);
        QCOMPARE(project->getLayerIndex(project->currentLayer()), 1);
        // An index of -1 selects no layer, so currentLayer becomes null.
        window.onSelectLayer(-1, false);
        QVERIFY(!project->currentLayer());
        QCOMPARE(project->undoStack()->count(), steps);
    }

    // Nothing to undo or redo: a plain tip, not an error, and no command.
    void nothingToUndo_data()
    {
        QTest::addColumn<bool>("redo");
        QTest::addColumn<QString>("tip");
        QTest::newRow("undo") << false << "Nothing to Undo";
        QTest::newRow("redo") << true << "Nothing to Redo";
    }
    void nothingToUndo()
    {
        QFETCH(bool, redo);
        QFETCH(QString, tip);
        Morvanta window({QStringLiteral("morvanta")});
        Project* project = newProject(window);
        // The spy records each statusTipShown. Only the last one is checked: its first argument is
        // the tip text and its second must be false.
        QSignalSpy spy(&window, &Morvanta::statusTipShown);
        if (redo)
            window.onRedo();
        else
            window.onUndo();
        // At least one is required, since other tips may be shown before this one.
        QVERIFY(spy.count() >= 1);
        QCOMPARE(spy.last().at(0).toString(), tip);
        QCOMPARE(spy.last().at(1).toBool(), false);
        QCOMPARE(project->undoStack()->count(), 0);
    }

    // Keys with two sequences and the Tab keys, delivered to the active window.
    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("expect");
        // Kept as an int so that modifiers can be combined into an int column.
        const int ctrl = Qt::ControlModifier;
        QTest::newRow("Ctrl++") << int(Qt::Key_Plus) << ctrl << "zoomIn";
        QTest::newRow("Ctrl+=") << int(Qt::Key_Equal) << ctrl << "zoomIn";
        QTest::newRow("Ctrl+1") << int(Qt::Key_1) << ctrl << "zoom1";
        QTest::newRow("Ctrl+Alt+0") << int(Qt::Key_0) << int(ctrl | Qt::AltModifier) << "zoom1";
        QTest::newRow("Ctrl+Tab") << int(Qt::Key_Tab) << ctrl << "next";
        QTest::newRow("Ctrl+Shift+Tab as Backtab") << int(Qt::Key_Backtab) << int(ctrl | Qt::ShiftModifier) << "prev";
    }
    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, expect);
        Morvanta window({QStringLiteral("morvanta")});
        Project* first = newProject(window);
        Project* second = newProject(window);
        Project* third = newProject(window);
        // Starting from the middle of three projects lets next reach the third and previous reach
        // the first.
        window.selectProject(1);
        QCOMPARE(window.project(), second);
        window.show();
        window.activateWindow();
        // Key clicks go to the active window, so the test waits until the window is active.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        ImageCanvasItem* canvas = window.canvas();
        QVERIFY(canvas);
        // The keys reach the window as they do after a click on the picture: the canvas has the focus.
        window.focusView();
        canvas->forceActiveFocus();
        QTRY_VERIFY(canvas->hasActiveFocus());
        // Starting at 0.5 lets both results show: zoomIn must rise above 0.5, and zoom1 must land
        // on exactly 1.0.
        canvas->setZoom(0.5f);
        // Ctrl+Shift+Tab is sent as Key_Backtab with Shift held, the form the row names.
        QTest::keyClick(&window, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        if (expect == QLatin1String("zoomIn"))
            QTRY_VERIFY(canvas->zoom() > 0.5f); // the zoom may animate
        if (expect == QLatin1String("zoom1")) QTRY_COMPARE(canvas->zoom(), 1.0f);
        if (expect == QLatin1String("next")) QCOMPARE(window.project(), third);
        if (expect == QLatin1String("prev")) QCOMPARE(window.project(), first);
    }
};

// QTEST_MAIN builds the application and runs each private slot, with its _data rows where a _data
// function exists.
QTEST_MAIN(TestMenuHandlers)
#include "tst_menuhandlers.moc"
