/*
 * Checks how CommandGlue turns property edits from UI controls into undo steps on the current
 * project's stack. The fixture hands the glue lambdas that return the current project and tool and
 * count runs; setting current to null simulates having no project. An edit opens with startCommand
 * or startCompositeCommand. Each setUndoCommand applies its value live and records it, and
 * endCommand, cancelCommand or closePending closes the edit. A later start, or any other action,
 * first ends a pending edit as its own step. runCommand is checked for reactivating the tool
 * around outside commands and for deleting commands that leave no history.
 */
#include "document/layers/BitmapLayer.h"
#include "document/commands/Command.h"
#include "document/commands/CompositeCommand.h"
#include "document/commands/HistoryCommand.h"
#include "document/Project.h"
#include "document/commands/PropertyCommand.h"
#include "document/Tool.h"
#include "tools/CommandGlue.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

namespace {
// Two properties written by name through the meta-object. Their starting values, 10 and 0.5, are
// what every undo-to-start check compares against.
class Target : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int value READ value WRITE setValue)
    Q_PROPERTY(double amount READ amount WRITE setAmount)
public:
    int value() const { return m_value; }
    void setValue(int v) { m_value = v; }
    double amount() const { return m_amount; }
    void setAmount(double a) { m_amount = a; }

private:
    int m_value = 10;
    double m_amount = 0.5;
};

// Counts the activation hooks so tests can see whether runCommand deactivated the tool around a
// command.
class ActivationTool : public Tool
{
public:
    int activations = 0;
    int deactivations = 0;

protected:
    void activated(Project*) override { ++activations; }
    void deactivated(Project*) override { ++deactivations; }
};

// A plain command that records the project it ran on.
class PlainCommand : public Command
{
public:
    // The flag is borrowed from the test. run sets it to true only when given a non-null project,
    // so a false flag means the command never ran with a project.
    explicit PlainCommand(bool* ran) : m_ran(ran) {}
    void run(Project* project) override { *m_ran = project != nullptr; }

private:
    bool* m_ran;
};

// Marks itself discarded while being prepared, so it leaves nothing on the stack; its undo and
// redo do nothing.
class DiscardedCommand : public HistoryCommand
{
public:
    void prepare(Project*) override { setDiscarded(true); }
    void undo() override {}
    void redo() override {}
};

// Members are built in order, so current points at the project and the glue's lambdas capture
// this. They are destroyed in reverse, so the glue goes before the project. Setting current to
// null makes the glue see no project, and tool starts null.
struct Fixture
{
    Project project{40, 30};
    Project* current = &project;
    Tool* tool = nullptr;
    CommandGlue glue;
    int before = 0;
    int after = 0;
    Fixture()
    {
        project.insertLayer(new BitmapLayer(&project, 40, 30), nullptr);
        glue.setProjectSource([this] { return current; });
        glue.setToolSource([this] { return tool; });
        glue.setBeforeRun([this] { ++before; });
        glue.setAfterRun([this] { ++after; });
    }
    UndoStack* stack() { return project.undoStack(); }
};
} // namespace

class TestCommandGlue : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void sliderDragIsOneStep();
    void startCommandEndsThePendingEdit();
    void eachActionAfterAPendingEdit_data();
    void eachActionAfterAPendingEdit();
    void dragGoesOnAfterItsStepWasEnded();
    void endAndCancelOfAnEditNoLongerPending();
    void editsThatRecordedNothingLeaveNoStep();
    void valueWithoutAnEdit();
    void setUndoCommandOtherProperty();
    void setUndoCommandOtherObject();
    void setWithUndoEndsPendingDrag();
    void setWithUndoNeverMerges();
    void setNoUndo_data();
    void setNoUndo();
    void cancelKeepsValues();
    void compositeCommand();
    void compositeStaysPendingBehindProperty();
    void withoutProject();
    void runCommandToolProtocol();
    void runCommandOwnership();
};

// Thirty values, 11 to 40, set during one drag become a single step. Nothing reaches the stack
// before endCommand; undo then goes straight back to 10, and redo to the last value, 40.
void TestCommandGlue::sliderDragIsOneStep()
{
    Fixture f;
    Target t;
    f.glue.startCommand(QStringLiteral("Change Slider"), &t, QStringLiteral("value"));
    for (int v = 11; v <= 40; ++v) {
        f.glue.setUndoCommand(&t, QStringLiteral("value"), v);
        QCOMPARE(t.value(), v); // the property follows the drag live
    }
    QCOMPARE(f.stack()->count(), 0);
    f.glue.endCommand();
    QCOMPARE(f.stack()->count(), 1);
    QVERIFY(!f.glue.pendingCommand());
    f.project.undo();
    QCOMPARE(t.value(), 10);
    f.project.redo();
    QCOMPARE(t.value(), 40);
}

// A second start while an edit is pending ends that edit as its own step first.
void TestCommandGlue::startCommandEndsThePendingEdit()
{
    Fixture f;
    Target t;
    f.glue.startCommand(QStringLiteral("First"), &t, QStringLiteral("value"));
    QVERIFY(f.glue.setUndoCommand(&t, QStringLiteral("value"), 20));
    // The second start pushes First, holding 10→20, before it opens Second, so the count is
    // already 1 here.
    f.glue.startCommand(QStringLiteral("Second"), &t, QStringLiteral("value"));
    QCOMPARE(f.stack()->count(), 1);
    QVERIFY(f.glue.setUndoCommand(&t, QStringLiteral("value"), 30));
    f.glue.endCommand();
    QCOMPARE(f.stack()->count(), 2);
    QCOMPARE(f.stack()->command(0)->name(), QStringLiteral("First"));
    QCOMPARE(f.stack()->command(1)->name(), QStringLiteral("Second"));
    f.project.undo();
    QCOMPARE(t.value(), 20);
    f.project.undo();
    QCOMPARE(t.value(), 10);
}

void TestCommandGlue::eachActionAfterAPendingEdit_data()
{
    // After a drag of `value` from 10 to 20 whose step still waits for its commit, another action
    // sets `amount` from 0.5 to 0.9 (and, for the composite, `value` to 30 as well).
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("valueAfter");
    QTest::newRow("another drag") << "drag" << 20;
    QTest::newRow("a composite of both properties") << "composite" << 30;
    QTest::newRow("a command") << "command" << 20;
    QTest::newRow("a typed value") << "typed" << 20;
}

// Every action lands as its own step, after the pending edit's: undo takes back the second action
// alone (value 20 again, amount 0.5), then the drag (value 10).
void TestCommandGlue::eachActionAfterAPendingEdit()
{
    QFETCH(QString, action);
    QFETCH(int, valueAfter);
    Fixture f;
    Target t;
    f.glue.startCommand(QStringLiteral("Drag"), &t, QStringLiteral("value"));
    QVERIFY(f.glue.setUndoCommand(&t, QStringLiteral("value"), 20));
    QCOMPARE(f.stack()->count(), 0);
    if (action == QLatin1String("drag")) {
        f.glue.startCommand(QStringLiteral("Other"), &t, QStringLiteral("amount"));
        QVERIFY(f.glue.setUndoCommand(&t, QStringLiteral("amount"), 0.9));
        f.glue.endCommand(&t, QStringLiteral("amount"));
    } else if (action == QLatin1String("composite")) {
        f.glue.startCompositeCommand(QStringLiteral("Other"));
        QVERIFY(f.glue.setUndoCommand(&t, QStringLiteral("value"), 30));
        QVERIFY(f.glue.setUndoCommand(&t, QStringLiteral("amount"), 0.9));
        f.glue.endCommand();
    } else if (action == QLatin1String("command")) {
        auto* command = new PropertyCommand(&t, QStringLiteral("amount"));
        command->setName(QStringLiteral("Other"));
        command->setValue(0.9);
        f.glue.runCommand(command, nullptr);
    } else {
        f.glue.setWithUndo(QStringLiteral("Other"), &t, QStringLiteral("amount"), 0.9);
    }
    // The drag's late commit finds nothing of its own to end.
    f.glue.endCommand(&t, QStringLiteral("value"));
    // Neither kind of pending edit remains: each action ended the drag first and then closed
    // itself.
    QVERIFY(!f.glue.pendingCommand() && !f.glue.pendingCompositeCommand());
    QCOMPARE(t.value(), valueAfter);
    QCOMPARE(t.amount(), 0.9);
    QCOMPARE(f.stack()->count(), 2);
    QCOMPARE(f.stack()->command(0)->name(), QStringLiteral("Drag"));
    QCOMPARE(f.stack()->command(1)->name(), QStringLiteral("Other"));
    f.project.undo();
    QCOMPARE(t.value(), 20);
    QCOMPARE(t.amount(), 0.5);
    f.project.undo();
    QCOMPARE(t.value(), 10);
}

// A drag whose step was ended under it (a command ran meanwhile) goes on as a new step of its name.
void TestCommandGlue::dragGoesOnAfterItsStepWasEnded()
{
    Fixture f;
    Target t;
    f.glue.startCommand(QStringLiteral("Drag"), &t, QStringLiteral("value"));
    QVERIFY(f.glue.setUndoCommand(&t, QStringLiteral("value"), 20));
    auto* command = new PropertyCommand(&t, QStringLiteral("amount"));
    command->setName(QStringLiteral("Between"));
    command->setValue(2.0);
    f.glue.runCommand(command, nullptr);
    // runCommand ended Drag (10→20) as a step and pushed Between. This value reopens a new Drag
    // step from 20, so three steps land, and undoing them goes value 35→20, amount 2.0→0.5, then
    // value 20→10.
    QVERIFY(f.glue.setUndoCommand(&t, QStringLiteral("value"), 30));
    QCOMPARE(t.value(), 30);
    QVERIFY(f.glue.setUndoCommand(&t, QStringLiteral("value"), 35));
    f.glue.endCommand();
    QCOMPARE(f.stack()->count(), 3);
    QCOMPARE(f.stack()->command(2)->name(), QStringLiteral("Drag"));
    f.project.undo();
    QCOMPARE(t.value(), 20);
    QCOMPARE(t.amount(), 2.0);
    f.project.undo();
    QCOMPARE(t.amount(), 0.5);
    f.project.undo();
    QCOMPARE(t.value(), 10);
    // Once ended by its own control, it does not go on.
    f.glue.startCommand(QStringLiteral("Drag"), &t, QStringLiteral("value"));
    QVERIFY(f.glue.setUndoCommand(&t, QStringLiteral("value"), 40));
    // Ended with its own object and property, so it is no longer pending: the next value is
    // refused and not applied.
    f.glue.endCommand(&t, QStringLiteral("value"));
    QVERIFY(!f.glue.setUndoCommand(&t, QStringLiteral("value"), 50));
    QCOMPARE(t.value(), 40);
    // Nor once closed (another project current, a filter edit open): its step lands, the rest of the
    // drag changes nothing.
    f.glue.startCommand(QStringLiteral("Drag"), &t, QStringLiteral("value"));
    QVERIFY(f.glue.setUndoCommand(&t, QStringLiteral("value"), 45));
    // closePending lands the 40→45 step at once; after that, values for the drag are refused.
    f.glue.closePending();
    QCOMPARE(f.stack()->count(), 2);
    QVERIFY(!f.glue.setUndoCommand(&t, QStringLiteral("value"), 55));
    QCOMPARE(t.value(), 45);
    QVERIFY(!f.glue.pendingCommand());
    QCOMPARE(f.stack()->count(), 2);
}

// A control ends or cancels its own edit only: after another control started, its late commit or
// cancel leaves the other's edit pending.
void TestCommandGlue::endAndCancelOfAnEditNoLongerPending()
{
    Fixture f;
    Target t, other;
    f.glue.startCommand(QStringLiteral("A"), &t, QStringLiteral("value"));
    QVERIFY(f.glue.setUndoCommand(&t, QStringLiteral("value"), 20));
    f.glue.startCommand(QStringLiteral("B"), &t, QStringLiteral("amount"));
    // These three calls name the old property or another object, so none of them ends or cancels
    // B, which stays pending.
    f.glue.endCommand(&t, QStringLiteral("value"));
    f.glue.cancelCommand(&t, QStringLiteral("value"));
    f.glue.endCommand(&other, QStringLiteral("amount"));
    QVERIFY(f.glue.isPending(&t, QStringLiteral("amount")));
    QVERIFY(f.glue.setUndoCommand(&t, QStringLiteral("amount"), 0.7));
    f.glue.endCommand(&t, QStringLiteral("amount"));
    QVERIFY(!f.glue.pendingCommand());
    // Two steps: A (10→20), ended when B started, and B (0.5→0.7).
    QCOMPARE(f.stack()->count(), 2);
    // Its own cancel drops it, the value staying.
    f.glue.startCommand(QStringLiteral("C"), &t, QStringLiteral("value"));
    QVERIFY(f.glue.setUndoCommand(&t, QStringLiteral("value"), 25));
    f.glue.cancelCommand(&t, QStringLiteral("value"));
    QVERIFY(!f.glue.pendingCommand());
    QCOMPARE(t.value(), 25);
    QCOMPARE(f.stack()->count(), 2);
}

// A press that moved nothing and a composite that received nothing record no step.
void TestCommandGlue::editsThatRecordedNothingLeaveNoStep()
{
    Fixture f;
    Target t;
    // A start ended with no value records nothing. So does a start replaced by another start, and
    // so does an empty composite.
    f.glue.startCommand(QStringLiteral("Press"), &t, QStringLiteral("value"));
    f.glue.endCommand();
    f.glue.startCommand(QStringLiteral("Press"), &t, QStringLiteral("value"));
    f.glue.startCommand(QStringLiteral("Press"), &t, QStringLiteral("amount"));
    f.glue.endCommand(&t, QStringLiteral("amount"));
    f.glue.startCompositeCommand(QStringLiteral("Group"));
    f.glue.endCommand();
    QCOMPARE(f.stack()->count(), 0);
    QVERIFY(!f.glue.pendingCommand() && !f.glue.pendingCompositeCommand());
    QCOMPARE(t.value(), 10);
}

// With no edit pending a value is neither applied nor recorded, and the caller hears of it.
void TestCommandGlue::valueWithoutAnEdit()
{
    Fixture f;
    Target t;
    QVERIFY(!f.glue.setUndoCommand(&t, QStringLiteral("value"), 5));
    QCOMPARE(t.value(), 10);
    QCOMPARE(f.stack()->count(), 0);
    // Pending edits whose project has gone are dropped.
    f.glue.startCommand(QStringLiteral("Drag"), &t, QStringLiteral("value"));
    QVERIFY(f.glue.setUndoCommand(&t, QStringLiteral("value"), 6));
    // With no current project, endPending drops the recorded 10→6 edit instead of landing it.
    // Restoring current afterwards shows nothing reached the stack.
    f.current = nullptr;
    f.glue.endPending();
    QVERIFY(!f.glue.pendingCommand());
    f.current = &f.project;
    QCOMPARE(f.stack()->count(), 0);
}

void TestCommandGlue::setUndoCommandOtherProperty()
{
    Fixture f;
    Target t;
    f.glue.startCommand(QStringLiteral("Drag"), &t, QStringLiteral("value"));
    // A drag of value refuses a value for amount: it is neither applied nor undone later.
    QVERIFY(!f.glue.setUndoCommand(&t, QStringLiteral("amount"), 0.9));
    QCOMPARE(t.amount(), 0.5);
    f.glue.endCommand();
    f.project.undo();
    QCOMPARE(t.amount(), 0.5);
}

void TestCommandGlue::setUndoCommandOtherObject()
{
    Fixture f;
    Target a, b;
    f.glue.startCommand(QStringLiteral("Drag"), &a, QStringLiteral("value"));
    // Same property name on another object: ignored. Only the object passed to startCommand is
    // changed.
    f.glue.setUndoCommand(&b, QStringLiteral("value"), 77);
    QCOMPARE(a.value(), 10);
    QCOMPARE(b.value(), 10);
    f.glue.setUndoCommand(&a, QStringLiteral("value"), 12);
    QCOMPARE(a.value(), 12);
    f.glue.cancelCommand();
}

void TestCommandGlue::setWithUndoEndsPendingDrag()
{
    Fixture f;
    Target t;
    f.glue.startCommand(QStringLiteral("Drag"), &t, QStringLiteral("value"));
    f.glue.setUndoCommand(&t, QStringLiteral("value"), 25);
    // The typed value first ends the pending drag (10→25) as its own step, then lands 25→99 as a
    // second one.
    f.glue.setWithUndo(QStringLiteral("Typed"), &t, QStringLiteral("value"), 99);
    QCOMPARE(t.value(), 99);
    QCOMPARE(f.stack()->count(), 2);
    f.project.undo();
    QCOMPARE(t.value(), 25);
    f.project.undo();
    QCOMPARE(t.value(), 10);
}

void TestCommandGlue::setWithUndoNeverMerges()
{
    Fixture f;
    Target t;
    // Each setWithUndo is a separate step, even for the same property, so one undo goes back only
    // from 2 to 1.
    f.glue.setWithUndo(QStringLiteral("One"), &t, QStringLiteral("value"), 1);
    f.glue.setWithUndo(QStringLiteral("Two"), &t, QStringLiteral("value"), 2);
    QCOMPARE(f.stack()->count(), 2);
    f.project.undo();
    QCOMPARE(t.value(), 1);
}

void TestCommandGlue::setNoUndo_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("stored");
    // The value is converted to the property's type: 2.7 on the int property is stored as 3,
    // rounded rather than truncated to 2.
    QTest::newRow("double on int") << "value" << QVariant(2.7) << QVariant(3);
    QTest::newRow("int on int") << "value" << QVariant(5) << QVariant(5);
    QTest::newRow("double on double") << "amount" << QVariant(2.7) << QVariant(2.7);
}

void TestCommandGlue::setNoUndo()
{
    QFETCH(QString, property);
    QFETCH(QVariant, value);
    QFETCH(QVariant, stored);
    Fixture f;
    Target t;
    // Static and without undo: the property changes but the stack stays empty.
    CommandGlue::setNoUndo(&t, property, value);
    QCOMPARE(t.property(property.toLatin1().constData()), stored);
    QCOMPARE(f.stack()->count(), 0);
    // No project is needed.
    f.current = nullptr;
    CommandGlue::setNoUndo(&t, QStringLiteral("value"), 8);
    QCOMPARE(t.value(), 8);
}

void TestCommandGlue::cancelKeepsValues()
{
    Fixture f;
    Target t;
    f.glue.startCommand(QStringLiteral("Drag"), &t, QStringLiteral("value"));
    f.glue.setUndoCommand(&t, QStringLiteral("value"), 33);
    // Cancel drops the pending edit without reverting it, so the property keeps 33. A later
    // endCommand with nothing pending adds nothing.
    f.glue.cancelCommand();
    QVERIFY(!f.glue.pendingCommand());
    QCOMPARE(t.value(), 33);
    QCOMPARE(f.stack()->count(), 0);
    f.glue.endCommand();
    QCOMPARE(f.stack()->count(), 0);
}

void TestCommandGlue::compositeCommand()
{
    Fixture f;
    Target a, b;
    // A composite takes each setUndoCommand, for any object or property, as a child. endCommand
    // pushes it as one step that undoes and redoes both values together.
    f.glue.startCompositeCommand(QStringLiteral("Group"));
    CompositeCommand* pending = f.glue.pendingCompositeCommand();
    QVERIFY(pending);
    f.glue.setUndoCommand(&a, QStringLiteral("value"), 1);
    f.glue.setUndoCommand(&b, QStringLiteral("amount"), 4.0);
    QCOMPARE(a.value(), 1);
    QCOMPARE(b.amount(), 4.0);
    QCOMPARE(pending->children().size(), 2);
    f.glue.endCommand();
    QCOMPARE(f.stack()->count(), 1);
    f.project.undo();
    QCOMPARE(a.value(), 10);
    QCOMPARE(b.amount(), 0.5);
    f.project.redo();
    QCOMPARE(a.value(), 1);
    QCOMPARE(b.amount(), 4.0);
    // Cancelling a composite drops it and keeps the values.
    f.glue.startCompositeCommand(QStringLiteral("Dropped"));
    f.glue.setUndoCommand(&a, QStringLiteral("value"), 7);
    f.glue.cancelCommand();
    QVERIFY(!f.glue.pendingCompositeCommand());
    QCOMPARE(a.value(), 7);
    QCOMPARE(f.stack()->count(), 1);
    // A second composite started while one is pending ends that one as its own step first.
    f.glue.startCompositeCommand(QStringLiteral("First"));
    f.glue.setUndoCommand(&a, QStringLiteral("value"), 8);
    // Starting Second pushes First (7→8) as the second step. Undoing Second restores amount
    // 5.0→4.0 and leaves value at 8.
    f.glue.startCompositeCommand(QStringLiteral("Second"));
    QCOMPARE(f.stack()->count(), 2);
    f.glue.setUndoCommand(&b, QStringLiteral("amount"), 5.0);
    f.glue.endCommand();
    QCOMPARE(f.stack()->count(), 3);
    QCOMPARE(f.stack()->command(2)->name(), QStringLiteral("Second"));
    f.project.undo();
    QCOMPARE(b.amount(), 4.0);
    QCOMPARE(a.value(), 8);
}

void TestCommandGlue::compositeStaysPendingBehindProperty()
{
    Fixture f;
    Target t;
    // A property edit started while a composite is pending is not added to it. The edit lands on
    // its own at the first endCommand, and the second endCommand closes the still-empty composite.
    f.glue.startCompositeCommand(QStringLiteral("Group"));
    f.glue.startCommand(QStringLiteral("Drag"), &t, QStringLiteral("value"));
    f.glue.setUndoCommand(&t, QStringLiteral("value"), 50);
    QCOMPARE(f.glue.pendingCompositeCommand()->children().size(), 0);
    f.glue.endCommand();
    QCOMPARE(f.stack()->count(), 1);
    QVERIFY(f.glue.pendingCompositeCommand());
    f.glue.endCommand();
    QVERIFY(!f.glue.pendingCompositeCommand());
    // An empty composite records nothing.
    QCOMPARE(f.stack()->count(), 1);
}

void TestCommandGlue::withoutProject()
{
    // With no current project nothing opens and no value is applied. runCommand deletes commands
    // without running them, which QPointer turning null shows.
    Fixture f;
    f.current = nullptr;
    Target t;
    f.glue.startCommand(QStringLiteral("Drag"), &t, QStringLiteral("value"));
    QVERIFY(!f.glue.pendingCommand());
    f.glue.startCompositeCommand(QStringLiteral("Group"));
    QVERIFY(!f.glue.pendingCompositeCommand());
    f.glue.setWithUndo(QStringLiteral("Typed"), &t, QStringLiteral("value"), 5);
    QCOMPARE(t.value(), 10);
    f.glue.setUndoCommand(&t, QStringLiteral("value"), 5);
    QCOMPARE(t.value(), 10);
    // A command run without a project is deleted unrun.
    bool ran = false;
    QPointer<Command> plain = new PlainCommand(&ran);
    f.glue.runCommand(plain, nullptr);
    QVERIFY(!ran);
    QVERIFY(plain.isNull());
    QPointer<PropertyCommand> history = new PropertyCommand(&t, QStringLiteral("value"));
    f.glue.runCommand(history, nullptr);
    QVERIFY(history.isNull());
    QCOMPARE(f.stack()->count(), 0);
}

// A command with no originating tool makes the current tool deactivate and reactivate, so each
// counter moves by one. Passing the tool itself as origin leaves both counters alone. before and
// after count both runs.
void TestCommandGlue::runCommandToolProtocol()
{
    Fixture f;
    ActivationTool tool;
    f.tool = &tool;
    f.project.setTool(&tool);
    QCOMPARE(tool.activations, 1);
    Target t;
    // From a menu: the tool is deactivated and reactivated around the command.
    auto* fromMenu = new PropertyCommand(&t, QStringLiteral("value"));
    fromMenu->setValue(3);
    f.glue.runCommand(fromMenu, nullptr);
    QCOMPARE(tool.deactivations, 1);
    QCOMPARE(tool.activations, 2);
    QVERIFY(tool.isActive());
    // From the tool itself: it stays active throughout.
    auto* fromTool = new PropertyCommand(&t, QStringLiteral("amount"));
    fromTool->setValue(1.5);
    f.glue.runCommand(fromTool, &tool);
    QCOMPARE(tool.deactivations, 1);
    QCOMPARE(tool.activations, 2);
    QCOMPARE(f.before, 2);
    QCOMPARE(f.after, 2);
    f.project.setTool(nullptr);
}

// A plain command and a discarded history command are deleted after running. A history command
// that changed a value stays alive as the one step on the stack. The null command adds no run, so
// before stays at 3.
void TestCommandGlue::runCommandOwnership()
{
    Fixture f;
    bool ran = false;
    QPointer<Command> plain = new PlainCommand(&ran);
    f.glue.runCommand(plain, nullptr);
    QVERIFY(ran);
    QVERIFY(plain.isNull());
    QPointer<DiscardedCommand> discarded = new DiscardedCommand;
    f.glue.runCommand(discarded, nullptr);
    QVERIFY(discarded.isNull());
    QCOMPARE(f.stack()->count(), 0);
    Target t;
    QPointer<PropertyCommand> kept = new PropertyCommand(&t, QStringLiteral("value"));
    kept->setValue(4);
    f.glue.runCommand(kept, nullptr);
    QVERIFY(!kept.isNull());
    QCOMPARE(f.stack()->count(), 1);
    f.glue.runCommand(nullptr, nullptr);
    QCOMPARE(f.before, 3);
}

QTEST_GUILESS_MAIN(TestCommandGlue)
#include "tst_commandglue.moc"
