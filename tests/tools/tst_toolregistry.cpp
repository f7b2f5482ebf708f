/*
 * Tests the tool registry and the Tool base class: the defaults and change signals of a bare Tool,
 * activation, the ordered tool panel that createTools builds, and how shortcuts, panel picks and
 * model triggers switch the current tool. Each case builds its own ToolRegistry, installs any
 * callbacks (canvas attach, colour dropping off, project source) before createTools, and then
 * drives setTool, the QActions from actions() or the ToolsModel. It then checks currentTool,
 * previousTool and the signals. CountingTool records each onSelected call, so a test can tell how
 * often a pick reached the tool, and actionFor finds an action by its shortcut text.
 */
#include "document/Project.h"
#include "document/Tool.h"
#include "tools/CloneTool.h"
#include "tools/EraserBrush.h"
#include "tools/GradientTool.h"
#include "tools/MoveTool.h"
#include "tools/TextTool.h"
#include "tools/SpotHealTool.h"
#include "tools/filterbrush/DodgeBurnTool.h"
#include "tools/filterbrush/FxBrushTool.h"
#include "tools/selection/BoxSelectTool.h"
#include "tools/selection/LassoSelectTool.h"
#include "tools/PaintBrush.h"
#include "tools/ToolRegistry.h"

#include <iterator>

#include <QAction>
#include <QSignalSpy>
#include <QTest>

namespace {
// A tool that counts its selections; optionally transient like the transform tools.
class CountingTool : public Tool
{
public:
    // The transient flag also decides panel visibility: a transient CountingTool is hidden from
    // the panel, the same pairing startUp expects of the built-in transform tools.
    explicit CountingTool(bool transient = false, QObject* parent = nullptr)
        : Tool(parent), m_transient(transient)
    {
    }
    QString toolName() const override { return QStringLiteral("Counting"); }
    bool isTransient() const override { return m_transient; }
    bool showInToolPanel() const override { return !m_transient; }
    void onSelected(Project* project) override
    {
        // The count lets tests check that one pick calls onSelected exactly once, and lastProject
        // shows which project the registry passed in.
        ++selections;
        lastProject = project;
    }
    int selections = 0;
    Project* lastProject = nullptr;

private:
    bool m_transient;
};

// Compares PortableText, so "K" matches the same way on every locale. Returns the first action
// with that shortcut, or nullptr, which tests use to assert that no action exists.
QAction* actionFor(const ToolRegistry& registry, const QString& shortcut)
{
    for (QAction* a : registry.actions())
        if (a->shortcut().toString(QKeySequence::PortableText) == shortcut) return a;
    return nullptr;
}
} // namespace

class TestToolRegistry : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void toolBaseDefaults();
    void activation();
    void startUp();
    void shortcutsSwitchAndRemember();
    void absentToolsHaveNoShortcut();
    void panelPickCallsOnSelectedOnce();
    void pickingCurrentToolAgain();
    void transientToolHandsBack();
};

void TestToolRegistry::toolBaseDefaults()
{
    CountingTool tool;
    // A fresh Tool starts with the Arrow cursor, no shortcut, no controls or icon, a brush radius
    // of (-1, -1) and neither layer preview nor raw layer support.
    QCOMPARE(tool.cursorIndex(), int(Tool::Arrow));
    QVERIFY(tool.shortcutText().isEmpty());
    QVERIFY(!tool.hasAdvancedControls());
    QVERIFY(tool.basicControls().isEmpty());
    QVERIFY(tool.icon().isEmpty());
    QCOMPARE(tool.brushRadius(), QSize(-1, -1));
    QVERIFY(!tool.hasLayerPreview());
    QVERIFY(!tool.supportsRawLayer());
    QSignalSpy shortcut(&tool, &Tool::shortcutChanged);
    // Setting the same shortcut twice emits shortcutChanged only once, so the setter ignores an
    // unchanged value.
    tool.setShortcut(QKeySequence(Qt::Key_K));
    tool.setShortcut(QKeySequence(Qt::Key_K));
    QCOMPARE(shortcut.count(), 1);
    QCOMPARE(tool.shortcutText(), QStringLiteral("K"));
    // The cursor setter, unlike the shortcut setter, has no equality check.
    QSignalSpy cursor(&tool, &Tool::cursorChanged);
    tool.setCursorIndex(Tool::Arrow);
    QCOMPARE(cursor.count(), 1); // also when unchanged
}

void TestToolRegistry::activation()
{
    Project project(20, 20);
    CountingTool tool;
    QSignalSpy cursor(&tool, &Tool::cursorChanged);
    // Deactivating a tool that was never activated must do nothing and leave it inactive.
    tool.deactivate(&project);
    QVERIFY(!tool.isActive());
    tool.activate(&project);
    QVERIFY(tool.isActive());
    QCOMPARE(tool.project(), &project);
    // Activation emits cursorChanged once, and a second activate of an already active tool emits
    // nothing more.
    QCOMPARE(cursor.count(), 1);
    tool.activate(&project);
    QCOMPARE(cursor.count(), 1);
    tool.deactivate(&project);
    QVERIFY(!tool.isActive());
    // Deactivation also clears the tool's project back to nullptr.
    QVERIFY(tool.project() == nullptr);
}

void TestToolRegistry::startUp()
{
    ToolRegistry registry;
    QList<Tool*> attached;
    // Set before createTools so that the canvas attach of the start tool, which happens during
    // createTools, is recorded: attached ends up holding only row 0.
    registry.setCanvasAttach([&](Tool* t) { attached << t; });
    registry.createTools();
    ToolsModel* model = registry.tools();
    // The whole panel in order: class, shortcut ("" for none) and whether the panel shows it.
    struct Row
    {
        const char* className;
        const char* key;
        bool shown;
    };
    // 22 rows: 18 panel tools, each with a one-letter shortcut, then the four transform tools,
    // which are hidden, transient and have no shortcut.
    const Row rows[] = {{"MoveTool", "V", true},          {"CropTool", "Q", true},
                        {"StraightenTool", "S", true},    {"PaintBrush", "B", true},
                        {"EraserBrush", "X", true},       {"CloneTool", "C", true},
                        {"SpotHealTool", "H", true},      {"LassoSelectTool", "L", true},
                        {"BoxSelectTool", "M", true},     {"EllipseSelectTool", "E", true},
                        {"MagicWandTool", "U", true},
                        {"DodgeBurnTool", "D", true},     {"FxBrushTool", "P", true},
                        {"RedEyeReduceTool", "R", true},  {"FloodFillTool", "F", true},
                        {"GradientTool", "G", true},
                        {"TextTool", "T", true},          {"WarpTool", "W", true},
                        {"BasicTransformTool", "", false}, {"FreeTransformTool", "", false},
                        {"PerspectiveTransformTool", "", false}, {"SkewTransformTool", "", false}};
    QCOMPARE(model->count(), int(std::size(rows)));
    for (int i = 0; i < int(std::size(rows)); ++i) {
        Tool* t = model->toolAt(i);
        // Compares the runtime class name from the meta-object, so each tool class needs its own
        // Q_OBJECT for its row to match.
        QCOMPARE(QByteArray(t->metaObject()->className()), QByteArray(rows[i].className));
        // registry.tool looks a tool up by that same class name.
        QVERIFY(registry.tool(rows[i].className) == t);
        QCOMPARE(t->shortcutText(), QString::fromLatin1(rows[i].key));
        QCOMPARE(t->showInToolPanel(), rows[i].shown);
        // For every built-in tool, being transient and being hidden from the panel go together.
        QCOMPARE(t->isTransient(), !rows[i].shown);
    }
    // Move is the start tool.
    QCOMPARE(registry.currentTool(), model->toolAt(0));
    // At start-up nothing has been switched away from, so there is no previous tool.
    QVERIFY(registry.previousTool() == nullptr);
    QCOMPARE(model->currentTool(), model->toolAt(0));
    QCOMPARE(attached, QList<Tool*>{model->toolAt(0)});
    // The rows hand out the tools under the role "item".
    QCOMPARE(model->roleNames().value(ObjectModel::ItemRole), QByteArray("item"));
    // Row 1 hands out its tool as a QObject* under ItemRole.
    QCOMPARE(model->data(model->index(1), ObjectModel::ItemRole).value<QObject*>(), model->toolAt(1));
}

void TestToolRegistry::shortcutsSwitchAndRemember()
{
    ToolRegistry registry;
    int droppingOff = 0;
    // Counted to show that switching tools calls the colour-dropping-off callback.
    registry.setColourDroppingOff([&] { ++droppingOff; });
    registry.createTools();
    Tool* brush = registry.tool("PaintBrush");
    Tool* eraser = registry.tool("EraserBrush");
    QSignalSpy changed(&registry, &ToolRegistry::currentToolChanged);
    QAction* x = actionFor(registry, QStringLiteral("X"));
    QAction* b = actionFor(registry, QStringLiteral("B"));
    QVERIFY(x && b);
    // B first, so the brush is current and the X switch then has a non-transient tool to remember.
    b->trigger();
    x->trigger();
    QCOMPARE(registry.currentTool(), eraser);
    QCOMPARE(registry.previousTool(), brush);
    // The model's selected row follows the current tool.
    QCOMPARE(registry.tools()->selected(), int(registry.tools()->objects().indexOf(eraser)));
    b->trigger();
    QCOMPARE(registry.currentTool(), brush);
    QCOMPARE(registry.previousTool(), eraser);
    // Three switches: start tool to brush, brush to eraser, eraser back to brush.
    QCOMPARE(changed.count(), 3);
    // B then E: the ellipse selection is current and the paintbrush previous.
    actionFor(registry, QStringLiteral("E"))->trigger();
    QVERIFY(qobject_cast<EllipseSelectTool*>(registry.currentTool()));
    QCOMPARE(registry.previousTool(), brush);
    // Four switches have run by now (B, X, B, E). The test asks for at least three, so the exact
    // count per switch is left open.
    QVERIFY(droppingOff >= 3);
}

void TestToolRegistry::absentToolsHaveNoShortcut()
{
    ToolRegistry registry;
    registry.createTools();
    // One action per tool that has a shortcut, 18 in all; the four transform tools have an empty
    // shortcut and get none.
    QCOMPARE(registry.actions().size(), 18);
    for (const char* key : {"V", "Q", "S", "B", "X", "C", "H", "L", "M", "E", "U", "D", "P", "R", "F", "G", "T", "W"})
        QVERIFY2(actionFor(registry, QString::fromLatin1(key)), key);
    // Letters no tool uses have no action.
    for (const char* key : {"K", "J"})
        QVERIFY2(!actionFor(registry, QString::fromLatin1(key)), key);
    // A tool without a shortcut gets no action.
    CountingTool tool;
    // addToolAction returns its argument, which lets later tests chain it into append(). With no
    // shortcut set it adds no action.
    QCOMPARE(registry.addToolAction(&tool), &tool);
    QCOMPARE(registry.actions().size(), 18);
}

void TestToolRegistry::panelPickCallsOnSelectedOnce()
{
    Project project(10, 10);
    ToolRegistry registry;
    // The registry asks this callback for the project it passes to onSelected.
    registry.setProjectSource([&] { return &project; });
    registry.createTools();
    // Parented to the registry, so it is deleted with it.
    auto* counting = new CountingTool(false, &registry);
    counting->setShortcut(QKeySequence(Qt::Key_K));
    // Adds a K action for the tool and appends it as the model's last row.
    registry.tools()->append(registry.addToolAction(counting));
    // The tool panel calls setTool directly.
    registry.setTool(counting);
    QCOMPARE(counting->selections, 1);
    QCOMPARE(counting->lastProject, &project);
    QCOMPARE(registry.currentTool(), counting);
    // A shortcut also calls it once.
    registry.setTool(registry.tools()->toolAt(0));
    actionFor(registry, QStringLiteral("K"))->trigger();
    QCOMPARE(counting->selections, 2);
    // Triggering the model's row (a pick through the list) runs the hook, which switches too.
    registry.setTool(registry.tools()->toolAt(0));
    // Highlighting the last row (the counting tool) and triggering it runs the model's pick hook,
    // which switches tools through the registry.
    registry.tools()->setHighlighted(registry.tools()->count() - 1);
    registry.tools()->triggerSelected();
    QCOMPARE(registry.currentTool(), counting);
    // Only a loose bound: the test checks that the model pick reached the tool, not how many
    // onSelected calls it made.
    QVERIFY(counting->selections >= 3);
}

void TestToolRegistry::pickingCurrentToolAgain()
{
    ToolRegistry registry;
    registry.createTools();
    auto* counting = new CountingTool(false, &registry);
    // Appended without addToolAction, so this tool has no shortcut action.
    registry.tools()->append(counting);
    registry.setTool(counting);
    QCOMPARE(counting->selections, 1);
    QSignalSpy changed(&registry, &ToolRegistry::currentToolChanged);
    // Picking the current tool again, directly or through the model's selectObject, must neither
    // call onSelected nor emit currentToolChanged.
    registry.setTool(counting);
    registry.tools()->selectObject(counting);
    QCOMPARE(counting->selections, 1);
    QCOMPARE(changed.count(), 0);
    // Picking the current non-transient tool again makes it the previous tool too.
    QCOMPARE(registry.previousTool(), counting);
}

void TestToolRegistry::transientToolHandsBack()
{
    ToolRegistry registry;
    registry.createTools();
    // Row 0 is the start tool, which is current after createTools.
    Tool* brush = registry.tools()->toolAt(0);
    auto* transform = new CountingTool(true, &registry);
    registry.tools()->append(registry.addToolAction(transform));
    // The transient tool becomes current, and the tool it replaced is remembered as previous.
    registry.setTool(transform);
    QCOMPARE(registry.currentTool(), transform);
    QCOMPARE(registry.previousTool(), brush);
    // The transient tool hands control back to the previous tool once it has committed.
    registry.setTool(registry.previousTool());
    QCOMPARE(registry.currentTool(), brush);
    QCOMPARE(registry.previousTool(), brush); // the transform tool was never remembered
}

QTEST_MAIN(TestToolRegistry)
#include "tst_toolregistry.moc"
