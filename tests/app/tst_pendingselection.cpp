// A box drawn with the box selection tool and left pending (Accept and Cancel still showing) is the
// selection for every handler that reads the selection: each handler gives the same pixels, masks,
// selection, clipboard image, history and selection entries' states as with the same box made as a
// selection with no tool involved; so does the box accepted first. The shape lands as a step of its
// own before the handler's.
#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/Tool.h"
#include "document/UndoStack.h"
#include "document/Vec2f.h"
#include "document/commands/ClipboardAccess.h"
#include "document/commands/CommandRegistry.h"
#include "document/commands/HistoryCommand.h"
#include "document/commands/SelectionCommands.h"
#include "document/layers/Layer.h"
#include "filters/FilterRegistry.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageSurface.h"
#include "items/CursorTable.h"
#include "items/Resources.h"
#include "support/SharedWindow.h"
#include "tools/ToolRegistry.h"
#include "tools/selection/BoxSelectTool.h"

#include <QAction>
#include <QCryptographicHash>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <functional>

namespace {

class FakeClipboard : public ClipboardAccess
{
public:
    FakeClipboard() { setClipboardAccess(this); }
    ~FakeClipboard() override { setClipboardAccess(nullptr); }
    ClipboardImage image() override { return offered; }
    void setImage(const QImage& image) override { offered = {ClipboardImage::Decoded, image, image.size(), QString()}; }
    ClipboardImage offered;
};

// The box, in image pixels: drawn from (4, 3) to (16, 13).
const QRect Box(4, 3, 12, 10);

void addSurface(QCryptographicHash& hash, const char* what, const ImageSurface* s)
{
    hash.addData(QByteArray(what));
    if (!s) return;
    const QRect r = s->rect();
    hash.addData(QByteArray(QByteArray::number(r.x()) + ',' + QByteArray::number(r.y()) + ',' +
                            QByteArray::number(r.width()) + ',' + QByteArray::number(r.height())));
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(s->constBits()), qsizetype(s->pixelCount()) * 4));
}

// What a handler leaves: the canvas, every layer's pixels and mask, the selection (flag, bounds and
// mask pixels) and the clipboard image.
QByteArray snapshot(Project* p, const FakeClipboard& clipboard)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QByteArray(QByteArray::number(p->width()) + 'x' + QByteArray::number(p->height())));
    for (Layer* layer : p->layers()) {
        hash.addData(layer->name().toUtf8());
        addSurface(hash, "pixels", layer->pixelSurface());
        addSurface(hash, layer->hasMask() ? "mask" : "nomask", layer->hasMask() ? layer->mask() : nullptr);
    }
    Selection* s = p->selection();
    hash.addData(s->isClear() ? "clear" : "selected");
    const QRect b = s->isClear() ? QRect() : s->bounds();
    hash.addData(QByteArray(QByteArray::number(b.x()) + ',' + QByteArray::number(b.y()) + ',' +
                            QByteArray::number(b.width()) + ',' + QByteArray::number(b.height())));
    addSurface(hash, "selection", s->mask());
    const QImage& copied = clipboard.offered.image;
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(copied.constBits()), copied.sizeInBytes()));
    return hash.result();
}

// A 40 x 30 opaque gradient, so that every edit shows in the pixels.
Project* newProject(Morvanta& window)
{
    QImage image(40, 30, QImage::Format_ARGB32);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            image.setPixel(x, y, qRgba(x * 6, y * 8, (x + y) * 3, 255));
    auto* project = new Project(image, nullptr);
    window.addProject(project);
    project->undoStack()->setClean();
    return project;
}

struct Outcome
{
    QByteArray after;
    QByteArray afterUndo;
    int steps = 0;
    QString lastStep;
    bool cropEnabled = false;
    bool selectNoneEnabled = false;
};

enum class Route
{
    Command,  // the box made by a selection command, no tool involved: the reference
    Accepted, // drawn with the box tool and accepted
    Pending   // drawn with the box tool, Accept and Cancel still showing
};

// Runs the handler on a fresh project holding the box made by the route.
bool run(Morvanta& window, BoxSelectTool* tool, Route route, const std::function<void(Morvanta&)>& handler,
         Outcome* out)
{
    FakeClipboard clipboard;
    Project* project = newProject(window);
    if (route == Route::Command) {
        auto* command = new SelectBoxCommand;
        command->setBound(Box);
        window.runCommand(command, nullptr);
    } else {
        Tool::setInputModifiers(Qt::NoModifier);
        tool->mousePressed(nullptr, project, Vec2f(4.0f, 3.0f), 1.0f);
        tool->mouseMoved(nullptr, project, Vec2f(10.0f, 8.0f), 1.0f);
        tool->mouseMoved(nullptr, project, Vec2f(16.0f, 13.0f), 1.0f);
        tool->mouseMoved(nullptr, project, Vec2f(16.0f, 13.0f), 0.0f);
        if (!tool->hasMadeSelection() || tool->rect() != Box) {
            qWarning("the box tool holds no pending box of the expected size");
            return false;
        }
        if (route == Route::Accepted) tool->accept();
        const bool committed = !project->selection()->isClear();
        if (committed != (route == Route::Accepted)) {
            qWarning("the box was %s committed", committed ? "already" : "not");
            return false;
        }
    }
    out->cropEnabled = window.action(QStringLiteral("actionCrop_to_Selection"))->isEnabled();
    out->selectNoneEnabled = window.action(QStringLiteral("actionSelect_None"))->isEnabled();
    UndoStack* history = project->undoStack();
    handler(window);
    out->after = snapshot(project, clipboard);
    out->steps = history->count();
    // The last step: the handler's, or the box's when the handler records none (Copy).
    out->lastStep = history->count() > 0 ? history->command(history->count() - 1)->name() : QString();
    window.onUndo();
    out->afterUndo = snapshot(project, clipboard);
    window.closeAllProjects();
    return true;
}

void runFilter(Morvanta& window, const char* className)
{
    window.onFilterTriggered(createFilter(QLatin1String(className)));
    QTRY_VERIFY_WITH_TIMEOUT(!window.isEditingAFilter(), 30000);
}

struct HandlerRow
{
    const char* tag;
    std::function<void(Morvanta&)> handler;
};

const HandlerRow Handlers[] = {
    {"reveal selection", [](Morvanta& w) { w.onAddMaskShowSelection(); }},
    {"hide selection", [](Morvanta& w) { w.onAddMaskHideSelection(); }},
    {"crop to selection", [](Morvanta& w) { w.onCropToSelection(); }},
    {"fill selection", [](Morvanta& w) { w.onClearSelection(); }},
    {"cut", [](Morvanta& w) { w.onCut(); }},
    {"copy", [](Morvanta& w) { w.onCopy(); }},
    {"copy merged", [](Morvanta& w) { w.onCopyMerged(); }},
    {"rotate selection 90", [](Morvanta& w) { w.onRotateSelection90(); }},
    {"flip selection horizontally", [](Morvanta& w) { w.onFlipSelectionHorizontal(); }},
    {"invert selection", [](Morvanta& w) { runFilter(w, "InvertSelectionFilter"); }},
    {"invert colours", [](Morvanta& w) { runFilter(w, "InvertFilter"); }},
};

} // namespace

class TestPendingSelection : public QObject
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
        initMorvantaResources();
        registerDeclarativeTypes();
        initColourTables();
        initCursors(96);
        registerCommands();
        registerFilters();
        m_shared = std::make_unique<SharedWindow>();
        // Fill Selection's dialog is answered Ok, with its first-use choice (transparency).
        setModalDialogRunner([](QDialog*) { return int(DialogView::Accept); });
    }
    void cleanupTestCase()
    {
        setModalDialogRunner({});
        m_shared.reset();
        QSettings().clear();
        deleteLiveFilters();
        freeCursors();
        freeColourTables();
    }

    void sameAsSelection_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("pending");
        for (int i = 0; i < int(std::size(Handlers)); ++i) {
            QTest::addRow("%s, box accepted", Handlers[i].tag) << i << false;
            QTest::addRow("%s, box pending", Handlers[i].tag) << i << true;
        }
    }
    void sameAsSelection()
    {
        QFETCH(int, index);
        QFETCH(bool, pending);
        const HandlerRow& row = Handlers[index];
        Morvanta& window = m_shared->window();
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        auto* tool = qobject_cast<BoxSelectTool*>(window.toolRegistry()->tool("BoxSelectTool"));
        QVERIFY(tool);
        // The box tool stays current throughout, idle in the reference.
        window.setTool(tool);
        QCOMPARE(window.currentTool(), static_cast<Tool*>(tool));

        Outcome expected, got;
        QVERIFY(run(window, tool, Route::Command, row.handler, &expected));
        QVERIFY(run(window, tool, pending ? Route::Pending : Route::Accepted, row.handler, &got));

        QCOMPARE(got.after, expected.after);
        // The box is a step of its own before the handler's: one undo leaves the box selected.
        QCOMPARE(got.steps, expected.steps);
        QCOMPARE(got.lastStep, expected.lastStep);
        QCOMPARE(got.afterUndo, expected.afterUndo);
        // The selection entries are on while the box shows, committed or not.
        QVERIFY(expected.cropEnabled && expected.selectNoneEnabled);
        QCOMPARE(got.cropEnabled, expected.cropEnabled);
        QCOMPARE(got.selectNoneEnabled, expected.selectNoneEnabled);
    }

    // The masks by hand: Reveal Selection shows the box and hides the rest, Hide Selection the
    // opposite, whether the box was accepted or is pending.
    void maskFollowsBox_data()
    {
        QTest::addColumn<bool>("hide");
        QTest::addColumn<bool>("pending");
        QTest::newRow("reveal, box accepted") << false << false;
        QTest::newRow("reveal, box pending") << false << true;
        QTest::newRow("hide, box accepted") << true << false;
        QTest::newRow("hide, box pending") << true << true;
    }
    void maskFollowsBox()
    {
        QFETCH(bool, hide);
        QFETCH(bool, pending);
        Morvanta& window = m_shared->window();
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        auto* tool = qobject_cast<BoxSelectTool*>(window.toolRegistry()->tool("BoxSelectTool"));
        QVERIFY(tool);
        window.setTool(tool);
        Project* project = newProject(window);
        Tool::setInputModifiers(Qt::NoModifier);
        tool->mousePressed(nullptr, project, Vec2f(4.0f, 3.0f), 1.0f);
        tool->mouseMoved(nullptr, project, Vec2f(16.0f, 13.0f), 1.0f);
        tool->mouseMoved(nullptr, project, Vec2f(16.0f, 13.0f), 0.0f);
        if (!pending) tool->accept();
        if (hide)
            window.onAddMaskHideSelection();
        else
            window.onAddMaskShowSelection();
        Layer* layer = project->currentLayer();
        QVERIFY(layer && layer->hasMask());
        QVERIFY(!tool->hasMadeSelection());
        QCOMPARE(project->selection()->bounds(), Box);
        // A mask's grey is its blue byte: 255 shows the layer, 0 hides it.
        const quint32 shown = hide ? 0u : 255u;
        const quint32 hidden = 255u - shown;
        const ImageSurface* mask = layer->mask();
        for (const QPoint& p : {QPoint(4, 3), QPoint(15, 12), QPoint(10, 8)})
            QCOMPARE(mask->pixel(p.x(), p.y()) & 0xffu, shown);
        for (const QPoint& p : {QPoint(3, 3), QPoint(16, 12), QPoint(10, 13), QPoint(39, 29), QPoint(0, 0)})
            QCOMPARE(mask->pixel(p.x(), p.y()) & 0xffu, hidden);
    }
};

QTEST_MAIN(TestPendingSelection)
#include "tst_pendingselection.moc"
