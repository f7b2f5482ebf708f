// The layer panel document: row clicks with their modifiers, the context menu per layer state, drag
// indices and the input block against a recording window; blend-mode previews, visibility undo names
// and the name field's keys in the real main window.
#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/MainView.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/layers/BitmapLayer.h"
#include "document/commands/HistoryCommand.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/layers/TextLayer.h"
#include "document/Tool.h"
#include "document/UndoStack.h"
#include "document/commands/CommandRegistry.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageSurface.h"
#include "items/CursorTable.h"
#include "items/DropDownItem.h"
#include "items/Resources.h"
#include "tools/ToolRegistry.h"

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

// Stands in for the main window: records every call the panel makes, selects layers and writes
// properties as the window would.
class PanelHost : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLayersPanelVisible READ isLayersPanelVisible CONSTANT)
    Q_PROPERTY(bool isEditingAFilter READ isEditingAFilter NOTIFY isEditingAFilterChanged)
public:
    // Always true, and CONSTANT, so the panel lays itself out as it does when the window shows it.
    bool isLayersPanelVisible() const { return true; }
    bool isEditingAFilter() const { return editing; }
    // Emits the notify signal so that the panel's bindings on isEditingAFilter re-read the value
    // while it is loaded; noInputWhileEditingAFilter flips it between two rounds of clicks.
    void setEditing(bool e)
    {
        editing = e;
        Q_EMIT isEditingAFilterChanged();
    }
    // Set by PanelFixture before the view loads, so onSelectLayer can move the current layer the
    // way the window would and the rows open and close as they would in the window.
    Project* project = nullptr;
    // Tests compare this log as a whole list, so each recording slot appends exactly one string
    // and the order of calls matters.
    QStringList calls;
    bool editing = false;

    // Logs a layer by its "name" property (the fixture names them "L0", "L1", …), or "null" when
    // the panel passes no layer.
    static QString nameOf(QObject* layer)
    {
        return layer ? layer->property("name").toString() : QStringLiteral("null");
    }

public Q_SLOTS:
    void onNewLayer() { calls << QStringLiteral("onNewLayer"); }
    void onAddAdjustmentLayer(const QString& c) { calls << QStringLiteral("onAddAdjustmentLayer ") + c; }
    void onDeleteLayer() { calls << QStringLiteral("onDeleteLayer"); }
    // Logs the index and "shift" or "plain" from the add flag, then makes that layer current so
    // the panel sees the change. A click on the panel background arrives here as index -1 (see
    // buttonBar).
    void onSelectLayer(int index, bool add)
    {
        calls << QStringLiteral("onSelectLayer %1 %2").arg(index).arg(add ? "shift" : "plain");
        if (project) project->setCurrentLayerIndex(index);
    }
    void setSelectionFromLayer(QObject* l) { calls << QStringLiteral("setSelectionFromLayer ") + nameOf(l); }
    void setSelectionFromMask(QObject* l) { calls << QStringLiteral("setSelectionFromMask ") + nameOf(l); }
    void editAdjustmentLayer() { calls << QStringLiteral("editAdjustmentLayer"); }
    void onEnableMask() { calls << QStringLiteral("onEnableMask"); }
    void onDisableMask() { calls << QStringLiteral("onDisableMask"); }
    void onAddMaskHideSelection() { calls << QStringLiteral("onAddMaskHideSelection"); }
    void onAddMaskShowSelection() { calls << QStringLiteral("onAddMaskShowSelection"); }
    void onDuplicateLayer() { calls << QStringLiteral("onDuplicateLayer"); }
    void deleteLayerLater() { calls << QStringLiteral("deleteLayerLater"); }
    void mergeDownLater() { calls << QStringLiteral("mergeDownLater"); }
    void onRasteriseLayer() { calls << QStringLiteral("onRasteriseLayer"); }
    void onApplyMask() { calls << QStringLiteral("onApplyMask"); }
    void onDeleteMask() { calls << QStringLiteral("onDeleteMask"); }
    void mergeAllLater() { calls << QStringLiteral("mergeAllLater"); }
    void onNewLayerFromMerged() { calls << QStringLiteral("onNewLayerFromMerged"); }
    void onReorderLayer(int from, int to)
    {
        calls << QStringLiteral("onReorderLayer %1 %2").arg(from).arg(to);
    }
    // Logs only the step name but still writes the property, so the panel reads back the new
    // value. setNoUndo and setUndoCommand write without logging, which keeps those writes out of
    // the compared call list.
    void setWithUndo(const QString& name, QObject* target, const QString& property, const QVariant& value)
    {
        calls << QStringLiteral("setWithUndo ") + name;
        target->setProperty(property.toUtf8().constData(), value);
    }
    void setNoUndo(QObject* target, const QString& property, const QVariant& value)
    {
        target->setProperty(property.toUtf8().constData(), value);
    }
    // Only the command's name is logged; the target and property are ignored.
    void startCommand(const QString& name, QObject*, const QString&)
    {
        calls << QStringLiteral("startCommand ") + name;
    }
    void setUndoCommand(QObject* target, const QString& property, const QVariant& value)
    {
        target->setProperty(property.toUtf8().constData(), value);
    }
    // Both overloads of endCommand log the same text, so the log is identical whichever signature
    // the panel calls; cancelCommand does the same.
    void endCommand() { calls << QStringLiteral("endCommand"); }
    void endCommand(QObject*, const QString&) { calls << QStringLiteral("endCommand"); }
    void cancelCommand() { calls << QStringLiteral("cancelCommand"); }
    void cancelCommand(QObject*, const QString&) { calls << QStringLiteral("cancelCommand"); }
    // Status tips are ignored so they never show up in the call log.
    void showStatusTip(const QString&, bool) {}
    // The window's Layer menu rules are its own: the recording host turns no entry off.
    QString layerActionRefusal(const QString&, int) const { return QString(); }

Q_SIGNALS:
    void isEditingAFilterChanged();
};

namespace {

// The rows are delegates: found through the visual tree, not the object tree.
QQuickItem* findRow(QQuickItem* root, int idx)
{
    if (!root) return nullptr;
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == QLatin1String("layerRow") && child->property("layerIdx").toInt() == idx)
            return child;
        // Depth-first: each child's subtree is searched before the next sibling, and the first row
        // whose layerIdx matches is returned.
        if (QQuickItem* found = findRow(child, idx)) return found;
    }
    return nullptr;
}

// Text only changes layer 1 in PanelFixture (or makes build fail when there is a single layer).
enum LayerKind
{
    Bitmap,
    Text
};
// MaskOff means a mask is present but disabled, not absent.
enum MaskState
{
    NoMask,
    MaskOn,
    MaskOff
};

// A mono mask covering the whole w×h rectangle, filled with one value throughout.
ImageSurface* newMask(int w, int h)
{
    auto* mask = new ImageSurface(QRect(0, 0, w, h));
    mask->setMono(true);
    mask->fill(0xffffffffu);
    return mask;
}

// The panel alone in a view, over a project of `count` layers named "L0" (top) to "L<count-1>";
// layer 1 (or the only layer) is of the given kind and mask state.
struct PanelFixture
{
    PanelHost host;
    std::unique_ptr<Project> project;
    std::unique_ptr<QQuickView> view;

    // The project starts with one layer made from the image. Each loop pass inserts above the
    // current top, so the layer added in pass i ends at index count-1-i. For example, with count
    // 3, pass 1's layer ends at index 1 and pass 2's at index 0. That is why the Text test picks
    // index 1.
    bool build(int count, LayerKind kind = Bitmap, MaskState mask = NoMask, int current = 0)
    {
        QImage image(64, 48, QImage::Format_ARGB32);
        image.fill(0xff3366ccu);
        project = std::make_unique<Project>(image);
        Layer* bottom = project->layers().first();
        for (int i = 1; i < count; ++i) {
            Layer* layer = (kind == Text && count - 1 - i == 1)
                               ? static_cast<Layer*>(new TextLayer(project.get()))
                               : new BitmapLayer(project.get(), 64, 48);
            project->insertLayer(layer, project->layers().first());
        }
        for (int i = 0; i < count; ++i)
            project->layers().at(i)->setName(QStringLiteral("L%1").arg(i));
        Layer* special = project->layers().at(count > 1 ? 1 : 0);
        // With a single layer, only the image's bitmap layer exists, so no text layer can stand at
        // index 1 and the build reports failure.
        if (kind == Text && count == 1) return false;
        if (mask != NoMask) {
            special->setMask(newMask(64, 48));
            // MaskOff keeps the mask but turns it off, which gives the context menu its "Enable
            // Layer Mask" entry.
            special->setIsMaskEnabled(mask == MaskOn);
        }
        Q_UNUSED(bottom);
        // `current` selects which row starts open. dragReorders passes 0 explicitly;
        // doubleClickOpensAdjustment passes 1 so row 1 is already open.
        project->setCurrentLayerIndex(current);
        // Must be set before the view exists, because the panel's first clicks go through
        // onSelectLayer.
        host.project = project.get();
        view = std::make_unique<QQuickView>();
        // The panel reads "app", "project" and "view" from the root context. They are set before
        // setSource so the bindings find them at load time; "view" is set to null.
        view->rootContext()->setContextProperty(QStringLiteral("app"), &host);
        view->rootContext()->setContextProperty(QStringLiteral("project"), project.get());
        view->rootContext()->setContextProperty(QStringLiteral("view"),
                                                QVariant::fromValue<QObject*>(nullptr));
        view->setSource(QUrl(QStringLiteral("qrc:///Qml/LayerPanel.qml")));
        // A QML load failure prints the engine's errors and fails the build instead of leaving a
        // view with no root.
        if (!view->rootObject()) {
            qWarning() << view->errors();
            return false;
        }
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get())) return false;
        // Returns only once every row has reached its resting height, so positions computed from
        // row heights are stable.
        return settle();
    }
    QQuickItem* panel() const { return view->rootObject(); }
    QQuickItem* row(int idx) const { return findRow(panel(), idx); }
    // Waits until every row has finished opening or closing.
    bool settle() const
    {
        // Polls until every row exists, its isSelected equals isCurrent, and its height is 90 if
        // current or 58 otherwise. For example, with three layers and current 0, the heights must
        // be 90, 58, 58.
        const bool ok = QTest::qWaitFor([this] {
            for (int i = 0; i < project->layers().size(); ++i) {
                QQuickItem* r = row(i);
                if (!r) return false;
                const bool current = r->property("isCurrent").toBool();
                if (r->property("isSelected").toBool() != current) return false;
                if (r->height() != (current ? 90.0 : 58.0)) return false;
            }
            return true;
        });
        // On a failure, say which row did not come to rest.
        for (int i = 0; !ok && i < project->layers().size(); ++i) {
            if (QQuickItem* r = row(i))
                qWarning() << "row" << i << r->property("isCurrent") << r->property("isSelected")
                           << r->height();
            else
                qWarning() << "row" << i << "missing";
        }
        return ok;
    }
    // Maps a row-local point to scene coordinates, which are the view's window coordinates that
    // QTest's mouse functions take.
    QPoint at(int idx, QPointF local) const { return row(idx)->mapToScene(local).toPoint(); }
    // Unlike findRow, this searches the row's object tree for a named child.
    QQuickItem* child(int idx, const char* name) const
    {
        return row(idx)->findChild<QQuickItem*>(QLatin1String(name));
    }
};

// A menu runner that records the shown texts and check marks, hovers some entries and chooses one by
// text (empty: dismissed, as Escape does).
struct MenuScript
{
    // Cleared on each run, so after a test it holds the last menu shown. A separator is recorded
    // as "---".
    QStringList texts;
    QStringList checked;
    // Indices into the menu's action list, separators included.
    QList<int> hover;
    QString choose;
    // Called after each simulated hover with that hover's index, before the next one.
    // blendModePreview uses it to sample the layer's blend mode right after a hover.
    std::function<void(int)> afterHover;
    DropDownItem::MenuRunner runner()
    {
        // The position and default action are ignored. The first action whose text equals `choose`
        // is returned, and nullptr when nothing matches or `choose` is empty, which the caller
        // sees as a dismissed menu.
        return [this](QMenu* menu, const QPoint&, QAction*) -> QAction* {
            texts.clear();
            checked.clear();
            const QList<QAction*> actions = menu->actions();
            for (QAction* a : actions) {
                texts << (a->isSeparator() ? QStringLiteral("---") : a->text());
                if (a->isChecked()) checked << a->text();
            }
            for (int i : hover) {
                // Emitting QMenu::hovered stands for moving the pointer over an entry without a
                // real popup; an index past the end asserts.
                Q_EMIT menu->hovered(actions.at(i));
                if (afterHover) afterHover(i);
            }
            for (QAction* a : actions)
                if (!choose.isEmpty() && a->text() == choose) return a;
            return nullptr;
        };
    }
};

} // namespace

class TestLayerPanel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Settings go to QStandardPaths' test location and are cleared, so first-use choices start
    // from their defaults. Resources and declarative types are registered before any QML loads.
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
    }
    // Releases the cursors and colour tables set up in initTestCase.
    void cleanupTestCase()
    {
        QSettings().clear();
        freeCursors();
        freeColourTables();
    }
    // Runs after each test function. The runner installed by a test captures a MenuScript that
    // lives on that test's stack, so the default runner must be put back before the script goes
    // away.
    void cleanup() { DropDownItem::setMenuRunner({}); }

    void rowClicks_data();
    void rowClicks();
    void doubleClickOpensAdjustment();
    void contextMenu_data();
    void contextMenu();
    void buttonBar();
    void dragReorders_data();
    void dragReorders();
    void oneLayerDoesNotDrag();
    void noInputWhileEditingAFilter();

    void blendModePreview_data();
    void blendModePreview();
    void visibilityUndoNames();
    void nameFieldKeepsKeys_data();
    void nameFieldKeepsKeys();
};

// ---- Against the recording window ----

void TestLayerPanel::rowClicks_data()
{
    // Each row is a place in row 1, the modifiers as an int, the mask state of layer 1, the exact
    // calls expected, the mask selection expected afterwards, and whether layer-mask preview ends
    // up on.
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("mask");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("maskSelected");
    QTest::addColumn<bool>("previewMasks");
    const int none = Qt::NoModifier, shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier,
              alt = Qt::AltModifier;
    const QStringList select{QStringLiteral("onSelectLayer 1 plain")};
    const QStringList shiftSelect{QStringLiteral("onSelectLayer 1 shift")};
    QTest::newRow("row") << "row" << none << int(NoMask) << select << false << false;
    QTest::newRow("row shift") << "row" << shift << int(NoMask) << shiftSelect << false << false;
    QTest::newRow("layer thumbnail") << "thumb" << none << int(MaskOn) << select << false << false;
    QTest::newRow("layer thumbnail shift")
        << "thumb" << shift << int(MaskOn) << shiftSelect << false << false;
    // Ctrl on the layer thumbnail makes a selection from the layer and leaves the mask selected as
    // it started (see rowClicks); no row selection is logged.
    QTest::newRow("layer thumbnail ctrl")
        << "thumb" << ctrl << int(MaskOn) << QStringList{QStringLiteral("setSelectionFromLayer L1")} << true
        << false;
    // A plain click on the mask selects the row and also selects the mask.
    QTest::newRow("mask") << "mask" << none << int(MaskOn) << select << true << false;
    QTest::newRow("mask ctrl") << "mask" << ctrl << int(MaskOn)
                               << QStringList{QStringLiteral("setSelectionFromMask L1")} << false << false;
    QTest::newRow("mask shift, enabled")
        << "mask" << shift << int(MaskOn) << QStringList{QStringLiteral("onDisableMask")} << false << false;
    QTest::newRow("mask shift, disabled")
        << "mask" << shift << int(MaskOff) << QStringList{QStringLiteral("onEnableMask")} << false << false;
    // Alt on the mask logs no call; it turns on the project's layer-mask preview instead.
    QTest::newRow("mask alt") << "mask" << alt << int(MaskOn) << QStringList() << false << true;
    // Ctrl and Shift together act as Ctrl: selection from the mask, with no enable or disable.
    QTest::newRow("mask ctrl+shift: ctrl first")
        << "mask" << (ctrl | shift) << int(MaskOn) << QStringList{QStringLiteral("setSelectionFromMask L1")}
        << false << false;
    // With no mask, the mask place behaves like the rest of the row, even with Ctrl.
    QTest::newRow("mask place without a mask") << "mask" << ctrl << int(NoMask) << select << false << false;
}

void TestLayerPanel::rowClicks()
{
    QFETCH(QString, where);
    QFETCH(int, modifiers);
    QFETCH(int, mask);
    QFETCH(QStringList, calls);
    QFETCH(bool, maskSelected);
    QFETCH(bool, previewMasks);
    PanelFixture f;
    // Layer 1 carries the mask under test; layer 0 stays current, so a plain click on row 1 has to
    // change the current layer.
    QVERIFY(f.build(3, Bitmap, MaskState(mask)));
    Layer* layer = f.project->layers().at(1);
    // The mask starts selected for clicks on the layer thumbnail and unselected for the others.
    if (mask != NoMask) layer->setIsMaskSelected(where == QLatin1String("thumb"));
    // A point inside the layer thumbnail, inside the mask thumbnail, or on the row away from both.
    const QPointF local = where == QLatin1String("thumb")  ? QPointF(35 + 25, 5 + 25)
                          : where == QLatin1String("mask") ? QPointF(89 + 25, 5 + 25)
                                                           : QPointF(200, 52);
    QTest::mouseClick(f.view.get(), Qt::LeftButton, Qt::KeyboardModifiers(modifiers), f.at(1, local));
    QCOMPARE(f.host.calls, calls);
    // Mask selection is only checked when a mask exists.
    if (mask != NoMask) QCOMPARE(layer->isMaskSelected(), maskSelected);
    QCOMPARE(f.project->previewLayerMasks(), previewMasks);
    // The clicked row opens when it became current.
    if (calls == QStringList{QStringLiteral("onSelectLayer 1 plain")}) {
        QVERIFY(f.settle());
        QCOMPARE(f.row(1)->height(), 90.0);
        QCOMPARE(f.row(0)->height(), 58.0);
    }
}

void TestLayerPanel::doubleClickOpensAdjustment()
{
    PanelFixture f;
    // Row 1 is already current, so the double click lands on an open row that does not move.
    QVERIFY(f.build(2, Bitmap, NoMask, 1));
    QTest::mouseDClick(f.view.get(), Qt::LeftButton, Qt::NoModifier, f.at(1, QPointF(60, 30)));
    // The first click of the double click may log its own calls, so only the last two entries are
    // checked in order: the selection, then the adjustment editor.
    QVERIFY(f.host.calls.contains(QStringLiteral("editAdjustmentLayer")));
    QCOMPARE(f.host.calls.last(), QStringLiteral("editAdjustmentLayer"));
    QCOMPARE(f.host.calls.at(f.host.calls.size() - 2), QStringLiteral("onSelectLayer 1 plain"));
}

void TestLayerPanel::contextMenu_data()
{
    // Each shown list is built as head, then the kind- and mask-specific entries, then tail.
    // Rasterize appears only for text layers, the mask entries only with a mask, and Preview Layer
    // Masks only when a mask exists.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("mask");
    QTest::addColumn<bool>("preview");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("choose");
    QTest::addColumn<QString>("call");
    const QString s = QStringLiteral("---");
    const QStringList head{"Duplicate Layer", "Delete Layer", "Merge Down"};
    const QStringList tail{s, "Merge All Layers", "New Layer From Merged"};
    const QStringList maskRows{"Apply Layer Mask"};
    QTest::newRow("bitmap, no mask") << int(Bitmap) << int(NoMask) << false
                                     << head + QStringList{s, "Add Layer Mask"} + tail << "Add Layer Mask"
                                     << "onAddMaskShowSelection";
    QTest::newRow("text, no mask") << int(Text) << int(NoMask) << false
                                   << head + QStringList{"Rasterize Layer", s, "Add Layer Mask"} + tail
                                   << "Rasterize Layer"
                                   << "onRasteriseLayer";
    QTest::newRow("bitmap, mask enabled") << int(Bitmap) << int(MaskOn) << false
                                          << head +
                                                 QStringList{s, "Apply Layer Mask", "Disable Layer Mask",
                                                             "Delete Layer Mask", "Preview Layer Masks"} +
                                                 tail
                                          << "Disable Layer Mask"
                                          << "onDisableMask";
    QTest::newRow("text, mask disabled") << int(Text) << int(MaskOff) << true
                                         << head + QStringList{"Rasterize Layer",   s,
                                                               "Apply Layer Mask",  "Enable Layer Mask",
                                                               "Delete Layer Mask", "Preview Layer Masks"} +
                                                tail
                                         << "Enable Layer Mask"
                                         << "onEnableMask";
    QTest::newRow("apply") << int(Bitmap) << int(MaskOff) << false
                           << head +
                                  QStringList{s, "Apply Layer Mask", "Enable Layer Mask", "Delete Layer Mask",
                                              "Preview Layer Masks"} +
                                  tail
                           << "Apply Layer Mask"
                           << "onApplyMask";
    QTest::newRow("delete mask") << int(Bitmap) << int(MaskOn) << false
                                 << head +
                                        QStringList{s, "Apply Layer Mask", "Disable Layer Mask",
                                                    "Delete Layer Mask", "Preview Layer Masks"} +
                                        tail
                                 << "Delete Layer Mask"
                                 << "onDeleteMask";
    QTest::newRow("preview masks") << int(Bitmap) << int(MaskOn) << false
                                   << head +
                                          QStringList{s, "Apply Layer Mask", "Disable Layer Mask",
                                                      "Delete Layer Mask", "Preview Layer Masks"} +
                                          tail
                                   << "Preview Layer Masks"
                                   << "";
    QTest::newRow("duplicate") << int(Bitmap) << int(NoMask) << false
                               << head + QStringList{s, "Add Layer Mask"} + tail << "Duplicate Layer"
                               << "onDuplicateLayer";
    QTest::newRow("delete later") << int(Bitmap) << int(NoMask) << false
                                  << head + QStringList{s, "Add Layer Mask"} + tail << "Delete Layer"
                                  << "deleteLayerLater";
    QTest::newRow("merge down later") << int(Bitmap) << int(NoMask) << false
                                      << head + QStringList{s, "Add Layer Mask"} + tail << "Merge Down"
                                      << "mergeDownLater";
    QTest::newRow("merge all later") << int(Text) << int(NoMask) << false
                                     << head + QStringList{"Rasterize Layer", s, "Add Layer Mask"} + tail
                                     << "Merge All Layers"
                                     << "mergeAllLater";
    QTest::newRow("new from merged") << int(Bitmap) << int(MaskOn) << false
                                     << head +
                                            QStringList{s, "Apply Layer Mask", "Disable Layer Mask",
                                                        "Delete Layer Mask", "Preview Layer Masks"} +
                                            tail
                                     << "New Layer From Merged"
                                     << "onNewLayerFromMerged";
    // A dismissed menu logs nothing, not even a row selection.
    QTest::newRow("dismissed") << int(Bitmap) << int(NoMask) << false
                               << head + QStringList{s, "Add Layer Mask"} + tail << ""
                               << "";
}

void TestLayerPanel::contextMenu()
{
    QFETCH(int, kind);
    QFETCH(int, mask);
    QFETCH(bool, preview);
    QFETCH(QStringList, shown);
    QFETCH(QString, choose);
    QFETCH(QString, call);
    PanelFixture f;
    QVERIFY(f.build(3, LayerKind(kind), MaskState(mask)));
    // Set before the menu opens so the check mark on Preview Layer Masks reflects it.
    f.project->setPreviewLayerMasks(preview);
    MenuScript script;
    script.choose = choose;
    DropDownItem::setMenuRunner(script.runner());
    // Press and release are sent separately on row 1, away from the thumbnails.
    QTest::mousePress(f.view.get(), Qt::RightButton, Qt::NoModifier, f.at(1, QPointF(200, 52)));
    QTest::mouseRelease(f.view.get(), Qt::RightButton, Qt::NoModifier, f.at(1, QPointF(200, 52)));
    QCOMPARE(script.texts, shown);
    // The check mark is expected only when preview is on and the layer has a mask.
    QCOMPARE(script.checked.contains(QStringLiteral("Preview Layer Masks")), preview && mask != NoMask);
    QStringList expected;
    // Choosing any entry first makes row 1 current, then makes the entry's call.
    if (!choose.isEmpty()) expected << QStringLiteral("onSelectLayer 1 plain");
    if (!call.isEmpty()) expected << call;
    QCOMPARE(f.host.calls, expected);
    if (choose == QLatin1String("Preview Layer Masks")) QCOMPARE(f.project->previewLayerMasks(), !preview);
}

void TestLayerPanel::buttonBar()
{
    PanelFixture f;
    QVERIFY(f.build(2));
    // A missing button yields (-1, -1), so the click lands outside the view and the comparison
    // fails instead of the test crashing.
    auto centre = [&](const char* name) {
        auto* item = f.panel()->findChild<QQuickItem*>(QLatin1String(name));
        return item ? item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint()
                    : QPoint(-1, -1);
    };
    QTest::mouseClick(f.view.get(), Qt::LeftButton, Qt::NoModifier, centre("newLayerButton"));
    QTest::mouseClick(f.view.get(), Qt::LeftButton, Qt::NoModifier, centre("deleteLayerButton"));
    QCOMPARE(f.host.calls, (QStringList{"onNewLayer", "onDeleteLayer"}));
    f.host.calls.clear();
    // The adjustment list: the rows of the New Adjustment Layer submenu, separators included.
    MenuScript script;
    // The entry is chosen by its text; the host receives the name FilmGrainFilter rather than the
    // shown text.
    script.choose = QStringLiteral("Film Grain");
    DropDownItem::setMenuRunner(script.runner());
    QTest::mouseClick(f.view.get(), Qt::LeftButton, Qt::NoModifier, centre("adjustmentButton"));
    const QStringList rows{"Quick Color",    "Vibrance",      "Brightness/Contrast",
                           "Hue/Saturation", "Curves",        "Levels",
                           "Colorize",       "Monochrome",    "Temperature",
                           "Color Balance",  "Replace Color", "Split Tone",
                           "Cross Process",  "Photo Filter",  "Channel Mixer",
                           "Invert",         "Threshold",     "---",
                           "Vignette",       "Film Grain",    "---",
                           "Color Fill",     "Gradient Fill", "Checker",
                           "Grid",           "Fractal Noise"};
    QCOMPARE(script.texts, rows);
    QCOMPARE(f.host.calls, QStringList{QStringLiteral("onAddAdjustmentLayer FilmGrainFilter")});
    f.host.calls.clear();
    // A click on the background (here between the bar's buttons) leaves no current layer.
    QTest::mouseClick(f.view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(150, 15));
    QCOMPARE(f.host.calls, QStringList{QStringLiteral("onSelectLayer -1 plain")});
}

void TestLayerPanel::dragReorders_data()
{
    QTest::addColumn<int>("from");
    // insert is the gap the dragged row would drop into, from 0 (above row 0) to 4 (below row 3).
    // The upper half of row r gives r and the lower half gives r+1.
    QTest::addColumn<int>("overRow"); // -1: above the list, 4: below the last row
    QTest::addColumn<bool>("lowerHalf");
    QTest::addColumn<int>("insert");
    QTest::addColumn<bool>("reorders");
    QTest::newRow("down two rows") << 1 << 3 << false << 3 << true;
    QTest::newRow("to the top") << 2 << 0 << false << 0 << true;
    QTest::newRow("above the list") << 3 << -1 << false << 0 << true;
    QTest::newRow("below the list") << 0 << 4 << false << 4 << true;
    QTest::newRow("lower half of the last row") << 1 << 3 << true << 4 << true;
    // A drop into either gap next to the dragged row (insert equal to from or from+1) moves
    // nothing, so onReorderLayer is not called. For example, from 2, the lower half of row 1 gives
    // insert 2.
    QTest::newRow("just above itself") << 2 << 2 << false << 2 << false;
    QTest::newRow("just below itself") << 2 << 2 << true << 3 << false;
    QTest::newRow("lower half of the row above") << 2 << 1 << true << 2 << false;
    QTest::newRow("upper half of the row below") << 2 << 3 << false << 3 << false;
}

void TestLayerPanel::dragReorders()
{
    QFETCH(int, from);
    QFETCH(int, overRow);
    QFETCH(bool, lowerHalf);
    QFETCH(int, insert);
    QFETCH(bool, reorders);
    PanelFixture f;
    QVERIFY(f.build(4, Bitmap, NoMask, 0));
    QPoint target;
    // -1 is 12 px above row 0 and 4 is 10 px below the bottom of row 3; otherwise the point is a
    // quarter or three quarters down the row.
    if (overRow < 0)
        target = f.at(0, QPointF(150, -12));
    else if (overRow >= 4)
        target = f.at(3, QPointF(150, f.row(3)->height() + 10));
    else
        target = f.at(overRow, QPointF(150, lowerHalf ? f.row(overRow)->height() * 0.75
                                                      : f.row(overRow)->height() * 0.25));
    const QPoint start = f.at(from, QPointF(200, 50));
    QTest::mousePress(f.view.get(), Qt::LeftButton, Qt::NoModifier, start);
    // An 8-pixel move is enough to start the drag; the assertions below rely on it having started.
    QTest::mouseMove(f.view.get(), start + QPoint(0, 8));
    QVERIFY(f.panel()->property("isDragging").toBool());
    QCOMPARE(f.panel()->property("draggedIdx").toInt(), from);
    auto* ghost = f.panel()->findChild<QQuickItem*>(QStringLiteral("dragGhost"));
    QVERIFY(ghost);
    // The ghost shows the dragged layer object itself.
    QCOMPARE(ghost->property("layerObj").value<QObject*>(),
             static_cast<QObject*>(f.project->layers().at(from)));
    QTest::mouseMove(f.view.get(), target);
    // insertIdx is read before release, while the drag is still live.
    QCOMPARE(f.panel()->property("insertIdx").toInt(), insert);
    QTest::mouseRelease(f.view.get(), Qt::LeftButton, Qt::NoModifier, target);
    QStringList expected;
    // The reorder is reported with the raw insert index, not an index adjusted for the removed
    // row.
    if (reorders) expected << QStringLiteral("onReorderLayer %1 %2").arg(from).arg(insert);
    QCOMPARE(f.host.calls, expected);
    // After release the drag state is reset and insertIdx returns to -1.
    QVERIFY(!f.panel()->property("isDragging").toBool());
    QCOMPARE(f.panel()->property("insertIdx").toInt(), -1);
}

void TestLayerPanel::oneLayerDoesNotDrag()
{
    PanelFixture f;
    // With a single layer there is nothing to reorder, so moving does not start a drag.
    QVERIFY(f.build(1));
    const QPoint start = f.at(0, QPointF(200, 50));
    QTest::mousePress(f.view.get(), Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(f.view.get(), start + QPoint(0, 8));
    QTest::mouseMove(f.view.get(), start + QPoint(0, 40));
    QVERIFY(!f.panel()->property("isDragging").toBool());
    auto* ghost = f.panel()->findChild<QQuickItem*>(QStringLiteral("dragGhost"));
    QVERIFY(ghost && !ghost->isVisible());
    QTest::mouseRelease(f.view.get(), Qt::LeftButton, Qt::NoModifier, start + QPoint(0, 40));
    // No reorder, and the release that ended the attempt selects nothing either.
    QCOMPARE(f.host.calls, QStringList());
    // A plain click still selects.
    QTest::mouseClick(f.view.get(), Qt::LeftButton, Qt::NoModifier, start);
    QCOMPARE(f.host.calls, QStringList{QStringLiteral("onSelectLayer 0 plain")});
}

void TestLayerPanel::noInputWhileEditingAFilter()
{
    PanelFixture f;
    QVERIFY(f.build(3, Bitmap, MaskOn));
    MenuScript script;
    script.choose = QStringLiteral("Duplicate Layer");
    DropDownItem::setMenuRunner(script.runner());
    auto clickAll = [&] {
        // Covers a plain row click, Ctrl on row 2's thumbnail, Shift on row 1's mask, a right
        // click on row 2 (whose menu chooses Duplicate Layer), and the New Layer button.
        QTest::mouseClick(f.view.get(), Qt::LeftButton, Qt::NoModifier, f.at(1, QPointF(200, 52)));
        QTest::mouseClick(f.view.get(), Qt::LeftButton, Qt::ControlModifier, f.at(2, QPointF(60, 30)));
        QTest::mouseClick(f.view.get(), Qt::LeftButton, Qt::ShiftModifier, f.at(1, QPointF(114, 30)));
        QTest::mouseClick(f.view.get(), Qt::RightButton, Qt::NoModifier, f.at(2, QPointF(200, 52)));
        auto* button = f.panel()->findChild<QQuickItem*>(QStringLiteral("newLayerButton"));
        QTest::mouseClick(f.view.get(), Qt::LeftButton, Qt::NoModifier,
                          button->mapToScene(QPointF(15, 15)).toPoint());
    };
    f.host.setEditing(true);
    clickAll();
    // While a filter is being edited, nothing reaches the host and the menu is never shown, so
    // texts stays empty.
    QCOMPARE(f.host.calls, QStringList());
    QCOMPARE(script.texts, QStringList());
    f.host.setEditing(false);
    clickAll();
    // Only membership is checked: the Shift click and the menu's row selection add calls whose
    // order is not pinned here.
    QVERIFY(f.host.calls.contains(QStringLiteral("onSelectLayer 1 plain")));
    QVERIFY(f.host.calls.contains(QStringLiteral("setSelectionFromLayer L2")));
    QVERIFY(f.host.calls.contains(QStringLiteral("onDuplicateLayer")));
    QVERIFY(f.host.calls.contains(QStringLiteral("onNewLayer")));
}

// ---- In the main window ----

namespace {

struct WindowFixture
{
    std::unique_ptr<Morvanta> window;
    Project* project = nullptr;
    int base = 0;

    // Steps are counted from after build, so the new layers made during setup are not counted.
    int steps() const { return project->undoStack()->index() - base; }
    // The name of the command just below the stack's index, or empty when nothing has been done.
    QString lastStep() const
    {
        UndoStack* h = project->undoStack();
        return h->index() > 0 && h->command(h->index() - 1) ? h->command(h->index() - 1)->name() : QString();
    }

    bool build(int count)
    {
        window = std::make_unique<Morvanta>(QStringList{QStringLiteral("morvanta")});
        window->resize(1100, 800);
        window->show();
        if (!QTest::qWaitForWindowActive(window.get())) return false;
        QImage image(120, 80, QImage::Format_ARGB32);
        image.fill(0xff3366ccu);
        project = new Project(image);
        window->addProject(project);
        // New layers go through the window's own handler, which records undo steps; that is why
        // base is taken afterwards.
        for (int i = 1; i < count; ++i)
            window->onNewLayer();
        // Names run top-down from "Layer count", so with 2 layers index 0 is "Layer 2" and index 1
        // is "Layer 1", matching the undo names checked below.
        for (int i = 0; i < count; ++i)
            project->layers().at(i)->setName(QStringLiteral("Layer %1").arg(count - i));
        base = project->undoStack()->index();
        window->setIsLayersPanelVisible(true);
        // Waits for the panel to finish fading in and for row 0 to be selected and fully open.
        return QTest::qWaitFor([this] {
            QQuickItem* p = panel();
            return p && p->opacity() == 1.0 && row(0) && row(0)->property("isSelected").toBool() &&
                   row(0)->height() == 90.0;
        });
    }
    QQuickItem* panel() const
    {
        return window->mainView()->rootObject()->findChild<QQuickItem*>(QStringLiteral("layerPanel"));
    }
    QQuickItem* row(int idx) const { return findRow(panel(), idx); }
    QPoint at(QQuickItem* item, QPointF local) const { return item->mapToScene(local).toPoint(); }
    QQuickItem* child(int idx, const char* name) const
    {
        return row(idx)->findChild<QQuickItem*>(QLatin1String(name));
    }
};

} // namespace

void TestLayerPanel::blendModePreview_data()
{
    // hover lists menu indices (separators included), choose is the final entry text (empty means
    // dismissed), and mode and steps are the results expected.
    QTest::addColumn<QList<int>>("hover");
    QTest::addColumn<QString>("choose");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("steps");
    // Entries: 0 Normal, 2 Multiply, 5 Darken, 7 Screen.
    QTest::newRow("hover two, Escape") << QList<int>{2, 7} << QString() << int(Layer::BlendMode_Screen) << 1;
    QTest::newRow("hover, choose another")
        << QList<int>{2} << QStringLiteral("Darken") << int(Layer::BlendMode_Darken) << 1;
    QTest::newRow("no hover, Escape") << QList<int>() << QString() << int(Layer::BlendMode_Normal) << 0;
    // Hovering the mode already set leaves nothing to record: zero steps.
    QTest::newRow("hover the same mode, Escape")
        << QList<int>{0} << QString() << int(Layer::BlendMode_Normal) << 0;
}

void TestLayerPanel::blendModePreview()
{
    QFETCH(QList<int>, hover);
    QFETCH(QString, choose);
    QFETCH(int, mode);
    QFETCH(int, steps);
    WindowFixture f;
    QVERIFY(f.build(2));
    Layer* layer = f.project->layers().at(0);
    QCOMPARE(int(layer->blendMode()), int(Layer::BlendMode_Normal));
    // Maps menu index to mode for the indices these rows hover; the -1 slots are never read.
    static const int modes[] = {Layer::BlendMode_Normal, -1, Layer::BlendMode_Multiply, -1, -1,
                                Layer::BlendMode_Darken, -1, Layer::BlendMode_Screen};
    QList<int> previewed;
    MenuScript script;
    script.hover = hover;
    script.choose = choose;
    // Sampled right after each hover, so it shows whether the preview applies before the menu
    // closes.
    script.afterHover = [&](int) { previewed << int(layer->blendMode()); };
    DropDownItem::setMenuRunner(script.runner());
    QQuickItem* box = f.child(0, "blendModeBox");
    QVERIFY(box && box->isVisible());
    QTest::mouseClick(f.window->mainView(), Qt::LeftButton, Qt::NoModifier,
                      f.at(box, QPointF(20, box->height() / 2)));
    // 25 entries, separators included; index 2 is Multiply.
    QCOMPARE(script.texts.size(), 25);
    QCOMPARE(script.texts.at(2), QStringLiteral("Multiply"));
    // Each hovered mode shows at once.
    QList<int> expectedPreview;
    for (int i : hover)
        expectedPreview << modes[i];
    QCOMPARE(previewed, expectedPreview);
    QCOMPARE(int(layer->blendMode()), mode);
    QCOMPARE(f.steps(), steps);
    // Dismissed after hovers: the last hovered index. Dismissed with no hover: 0 (Normal). Darken
    // chosen: index 5.
    QCOMPARE(box->property("selected").toInt(), choose.isEmpty() && !hover.isEmpty() ? hover.last()
                                                : choose.isEmpty()                   ? 0
                                                                                     : 5);
    if (steps) {
        QCOMPARE(f.lastStep(), QStringLiteral("Layer 2: Set Blend Mode"));
        f.project->undo();
        QCOMPARE(int(layer->blendMode()), int(Layer::BlendMode_Normal));
        // QTRY because the box picks up the undone mode through the panel's bindings, not at once.
        QTRY_COMPARE(box->property("selected").toInt(), 0);
    }
}

void TestLayerPanel::visibilityUndoNames()
{
    WindowFixture f;
    QVERIFY(f.build(2));
    Layer* layer = f.project->layers().at(1);
    QQuickItem* box = f.child(1, "visibilityBox");
    QVERIFY(box);
    // A point 11 px in, halfway down the visibility box of row 1 ("Layer 1").
    const QPoint p = f.at(box, QPointF(11, box->height() / 2));
    QTest::mouseClick(f.window->mainView(), Qt::LeftButton, Qt::NoModifier, p);
    QVERIFY(!layer->isVisible());
    // The undo name carries both the direction and the layer's name.
    QCOMPARE(f.lastStep(), QStringLiteral("Hide Layer 1"));
    QTest::mouseClick(f.window->mainView(), Qt::LeftButton, Qt::NoModifier, p);
    QVERIFY(layer->isVisible());
    QCOMPARE(f.lastStep(), QStringLiteral("Show Layer 1"));
    QCOMPARE(f.steps(), 2);
    f.project->undo();
    // One undo reverts only the Show, leaving the layer hidden.
    QVERIFY(!layer->isVisible());
}

void TestLayerPanel::nameFieldKeepsKeys_data()
{
    QTest::addColumn<bool>("editing");
    QTest::newRow("editing the name") << true;
    QTest::newRow("not editing: the keys reach the window") << false;
}

void TestLayerPanel::nameFieldKeepsKeys()
{
    QFETCH(bool, editing);
    WindowFixture f;
    QVERIFY(f.build(2));
    MainView* view = f.window->mainView();
    Layer* layer = f.project->layers().at(0);
    QQuickItem* name = f.child(0, "layerName");
    QVERIFY(name);
    // Keys without an entry of their own yet are given one here, so that a stolen key shows.
    int probes = 0;
    // A probe is added only for keys no existing action already uses, so a key that slips past the
    // name field either triggers its real action or bumps the probe count.
    for (const char* key : {"K", "N"}) {
        bool taken = false;
        for (QAction* a : f.window->findChildren<QAction*>())
            taken = taken || a->shortcuts().contains(QKeySequence(QLatin1String(key)));
        if (taken) continue;
        auto* probe = new QAction(f.window.get());
        probe->setShortcut(QKeySequence(QLatin1String(key)));
        connect(probe, &QAction::triggered, this, [&probes] { ++probes; });
        f.window->addAction(probe);
    }
    // Recorded so that a typed key toggling either panel would show up as a difference.
    const bool panelShown = f.window->isLayersPanelVisible();
    const bool navShown = f.window->isNavVisible();
    // Start from a tool that B changes.
    f.window->setTool(f.window->toolRegistry()->tool("EraserBrush"));
    Tool* tool = f.window->currentTool();
    QVERIFY(tool);
    const int steps = f.steps();
    if (editing) {
        // A double click on the name puts it into editing; QTRY waits for the field to report it.
        QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, f.at(name, QPointF(10, name->height() / 2)));
        QTRY_VERIFY(name->property("isEditing").toBool());
    } else {
        // The panel has the focus, not a text field.
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, f.at(f.row(1), QPointF(200, 50)));
    }
    // A key that reaches the window may open a dialog (Delete: Fill Selection): record and cancel it.
    QStringList dialogs;
    // Each modal dialog is recorded by title and rejected, so no dialog blocks the test.
    setModalDialogRunner([&dialogs](QDialog* d) {
        dialogs.append(d->windowTitle());
        return int(DialogView::Reject);
    });
    // Ctrl+A selects the field's whole text before "Sky KNB" is typed, so in the field the final
    // name depends only on what is typed after it; Return commits.
    QTest::keyClicks(view, QStringLiteral("BKN"));
    QTest::keyClick(view, Qt::Key_Home);
    QTest::keyClick(view, Qt::Key_Delete);
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(view, QStringLiteral("Sky KNB"));
    QTest::keyClick(view, Qt::Key_Return);
    setModalDialogRunner({});
    if (editing) {
        QCOMPARE(dialogs, QStringList());
        QCOMPARE(layer->name(), QStringLiteral("Sky KNB"));
        // The whole edit commits as exactly one undo step.
        QCOMPARE(f.steps(), steps + 1);
        QCOMPARE(f.lastStep(), QStringLiteral("Edit Layer Name"));
        // None of the keys reached a window shortcut: no probe fired, the tool, selection, layer
        // count and panels are unchanged, and editing has ended.
        QCOMPARE(probes, 0);
        QCOMPARE(f.window->currentTool(), tool);
        QVERIFY(f.project->selection()->isClear());
        QCOMPARE(f.project->layers().size(), 2);
        QCOMPARE(f.window->isLayersPanelVisible(), panelShown);
        QCOMPARE(f.window->isNavVisible(), navShown);
        QVERIFY(!name->property("isEditing").toBool());
    } else {
        // The same keys do reach the window's shortcuts: B picks the brush, Delete asks how to fill the
        // selection, Ctrl+A selects all.
        QCOMPARE(dialogs, QStringList{QStringLiteral("Clear Selection")});
        // Outside the field, the typed keys never change the name.
        QCOMPARE(layer->name(), QStringLiteral("Layer 2"));
        QVERIFY(f.window->currentTool() != tool);
        // Checked by meta-object class name, the tool that B selects.
        QCOMPARE(f.window->currentTool()->metaObject()->className(), "PaintBrush");
        QVERIFY(!f.project->selection()->isClear());
    }
}

QTEST_MAIN(TestLayerPanel)
#include "tst_layerpanel.moc"
