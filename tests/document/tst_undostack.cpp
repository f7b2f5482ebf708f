// The undo stack: limit, merging, the clean state, the status tips, composite commands and property
// commands.
#include "document/commands/CompositeCommand.h"
#include "document/commands/PropertyCommand.h"
#include "document/UndoStack.h"
#include "filters/MainWindow.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Records the status tips; every other operation of the main window is unused here.
class TipWindow : public MainWindow
{
public:
    // Installs this window as the global mainWindow and keeps the one it replaced, which the
    // destructor puts back. Tips raised while the object lives come here. Nested instances unwind
    // correctly only if destroyed in reverse order.
    TipWindow() { previous = mainWindow, mainWindow = this; }
    ~TipWindow() override { mainWindow = previous; }
    void runCommand(Command*, Tool*) override {}
    // Error tips get a trailing "!", so a plain string-list comparison also checks whether each
    // tip was flagged as an error.
    void showStatusTip(const QString& tip, bool isError) override { tips << tip + (isError ? "!" : ""); }
    void setCopiedRect(const QRect&) override {}
    QRect copiedRect() const override { return QRect(); }
    void zoomFit() override {}
    void startCommand(const QString&, QObject*, const QString&) override {}
    void startCompositeCommand(const QString&) override {}
    void setUndoCommand(QObject*, const QString&, const QVariant&) override {}
    void endCommand() override {}
    void setNoUndo(QObject*, const QString&, const QVariant&) override {}
    void setWithUndo(const QString&, QObject*, const QString&, const QVariant&) override {}
    void cancelCommand() override {}
    void showMessage(const QString&, const QString&) override {}
    int execDialog(const QString&, QObject*, bool) override { return 0; }

    // Every tip shown, in order, e.g. "Undoing: Step 2".
    QStringList tips;
    MainWindow* previous = nullptr;
};

// Appends "u<n>" / "r<n>" to a shared log; counts its destruction.
class LogCommand : public HistoryCommand
{
public:
    // The name "Step <id>" is what the stack puts in its tips and what command(i)->name() returns.
    // The default mergeId of 0 is the one that never merges.
    LogCommand(int id, QStringList* log, int* deleted, int mergeId = 0)
        : HistoryCommand(QStringLiteral("Step %1").arg(id)), id(id), log(log), deleted(deleted)
    {
        setMergeId(mergeId);
    }
    // Either pointer may be null; cleanState passes no counter. The "d<id>" entry lets tests see
    // the order in which the stack deletes steps.
    ~LogCommand() override
    {
        if (deleted) ++*deleted;
        if (log) *log << QStringLiteral("d%1").arg(id);
    }
    void undo() override { *log << QStringLiteral("u%1").arg(id); }
    void redo() override { *log << QStringLiteral("r%1").arg(id); }
    // Accepts every offer and records the newer step's id. So in these tests, whether a merge
    // happens is decided by the stack alone: matching nonzero ids, no endMerge, and an older step
    // that is not the clean one.
    bool mergeWith(HistoryCommand* newer) override
    {
        merged << static_cast<LogCommand*>(newer)->id;
        return true;
    }

    int id;
    QStringList* log;
    int* deleted;
    // Ids of the newer commands folded into this one; mergeById expects one entry when merged and
    // none otherwise.
    QList<int> merged;
};

// The setters return early on an unchanged value, so no notify signal fires then. The defaults 10
// and 0.5 are the values the property tests expect after everything is undone.
class Target : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int size READ size WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(double amount READ amount WRITE setAmount NOTIFY amountChanged)
public:
    int size() const { return m_size; }
    void setSize(int v)
    {
        if (v == m_size) return;
        m_size = v;
        Q_EMIT sizeChanged();
    }
    double amount() const { return m_amount; }
    void setAmount(double v)
    {
        if (v == m_amount) return;
        m_amount = v;
        Q_EMIT amountChanged();
    }

Q_SIGNALS:
    void sizeChanged();
    void amountChanged();

private:
    int m_size = 10;
    double m_amount = 0.5;
};

// What executeCommand does with a command on a stack, without a project.
void execute(UndoStack& stack, HistoryCommand* command)
{
    // Passing no project keeps these tests on the stack's own bookkeeping: ordering, ownership,
    // signals and merging.
    command->apply(nullptr);
    stack.push(command);
}

} // namespace

class TestUndoStack : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Trace: the default limit is 30, so the 31st push deletes Step 1 ("d1", deleted 1). The count
    // stays 30, the index is 30 and Step 2 becomes command(0).
    void limitDropsTheOldest()
    {
        QStringList log;
        int deleted = 0;
        UndoStack stack(nullptr);
        QCOMPARE(stack.limit(), 30);
        QCOMPARE(stack.cleanIndex(), -1);
        stack.setClean();
        // Setting clean on an empty stack marks index 0, the state before any step.
        QCOMPARE(stack.cleanIndex(), 0);
        for (int i = 1; i <= 30; ++i)
            execute(stack, new LogCommand(i, &log, &deleted));
        QCOMPARE(stack.count(), 30);
        QCOMPARE(stack.cleanIndex(), 0);
        QCOMPARE(deleted, 0);
        execute(stack, new LogCommand(31, &log, &deleted));
        QCOMPARE(stack.count(), 30);
        QCOMPARE(stack.index(), 30);
        QCOMPARE(deleted, 1);
        QVERIFY(log.contains(QStringLiteral("d1")));
        QCOMPARE(stack.command(0)->name(), QStringLiteral("Step 2"));
        // Clean index 0 meant the state before Step 1. Once Step 1 is gone, no index can return to
        // it, so the stack reports -1 rather than a wrong step.
        QCOMPARE(stack.cleanIndex(), -1);
        // A missing clean state stays missing as more steps fall off.
        for (int i = 32; i <= 40; ++i)
            execute(stack, new LogCommand(i, &log, &deleted));
        QCOMPARE(stack.cleanIndex(), -1);
        QCOMPARE(stack.count(), 30);
    }

    // Each row: a sequence of operations, then the expected index, clean index, count and signals.
    // p = push, u = undo, r = redo, s = setClean.
    void cleanState_data()
    {
        QTest::addColumn<QString>("ops");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("cleanIndex");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("lastCleanSignals");
        QTest::newRow("new stack") << "" << 0 << -1 << 0 << "";
        QTest::newRow("saved empty") << "s" << 0 << 0 << 0 << "1";
        // Clean at 0; the push moves the index to 1, so one signal carries false.
        QTest::newRow("push after save") << "sp" << 1 << 0 << 1 << "0";
        QTest::newRow("undo back to clean") << "spu" << 0 << 0 << 1 << "1";
        QTest::newRow("redo away from clean") << "spur" << 1 << 0 << 1 << "0";
        QTest::newRow("save after two") << "pps" << 2 << 2 << 2 << "1";
        QTest::newRow("undo from clean") << "ppsu" << 1 << 2 << 2 << "0";
        QTest::newRow("redo to clean") << "ppsur" << 2 << 2 << 2 << "1";
        // Clean at 2, undo to 1, then the push replaces step 2. The saved state can never come
        // back, so cleanIndex drops to -1. No signal fires because the stack was unclean both
        // before and after.
        QTest::newRow("push over undone clean state") << "ppsup" << 2 << -1 << 2 << "";
        QTest::newRow("undo at the bottom does nothing") << "uu" << 0 << -1 << 0 << "";
        // Redo with nothing to redo leaves the index at 1 and emits nothing.
        QTest::newRow("redo at the top does nothing") << "spr" << 1 << 0 << 1 << "";
        // A second setClean on an already clean stack changes nothing and so emits nothing.
        QTest::newRow("setClean twice") << "pss" << 1 << 1 << 1 << "";
    }
    void cleanState()
    {
        QFETCH(QString, ops);
        QFETCH(int, index);
        QFETCH(int, cleanIndex);
        QFETCH(int, count);
        QFETCH(QString, lastCleanSignals);
        QStringList log;
        UndoStack stack(nullptr);
        int id = 0;
        QSignalSpy clean(&stack, &UndoStack::cleanStateChanged);
        // Only the signals of the last operation are compared.
        for (QChar op : ops) {
            // Clearing before each operation leaves the spy holding only the last one's emissions,
            // which is what lastCleanSignals lists.
            clean.clear();
            if (op == QLatin1Char('p')) execute(stack, new LogCommand(++id, &log, nullptr));
            if (op == QLatin1Char('u')) stack.undo();
            if (op == QLatin1Char('r')) stack.redo();
            if (op == QLatin1Char('s')) stack.setClean();
        }
        QCOMPARE(stack.index(), index);
        QCOMPARE(stack.cleanIndex(), cleanIndex);
        QCOMPARE(stack.count(), count);
        // isClean must agree with the indices in every row; a cleanIndex of -1 never matches,
        // since the index is never negative.
        QCOMPARE(stack.isClean(), index == cleanIndex);
        QString emitted;
        for (const QList<QVariant>& args : clean)
            emitted += args.at(0).toBool() ? "1" : "0";
        QCOMPARE(emitted, lastCleanSignals);
    }

    void undoRedoSignalsAndTips()
    {
        // Declared before the stack so it is installed before any tip and is restored only after
        // the stack is destroyed.
        TipWindow window;
        QStringList log;
        UndoStack stack(nullptr);
        QSignalSpy canUndo(&stack, &UndoStack::canUndoChanged);
        QSignalSpy canRedo(&stack, &UndoStack::canRedoChanged);
        execute(stack, new LogCommand(1, &log, nullptr));
        execute(stack, new LogCommand(2, &log, nullptr));
        // Signals fire only on transitions. The first push turns canUndo true; the second changes
        // nothing, so the count is still 1.
        QCOMPARE(canUndo.count(), 1);
        QCOMPARE(canUndo.at(0).at(0).toBool(), true);
        stack.undo();
        QCOMPARE(canRedo.count(), 1);
        QCOMPARE(canRedo.at(0).at(0).toBool(), true);
        stack.undo();
        QCOMPARE(canUndo.count(), 2);
        QCOMPARE(canUndo.at(1).at(0).toBool(), false);
        stack.redo();
        QCOMPARE(canUndo.count(), 3);
        QCOMPARE(canUndo.at(2).at(0).toBool(), true);
        stack.redo();
        QCOMPARE(canRedo.count(), 2);
        QCOMPARE(canRedo.at(1).at(0).toBool(), false);
        // Pushing shows no tip; each undo shows "Undoing: " and each redo "Redoing: " followed by
        // the step's name.
        QCOMPARE(window.tips,
                 QStringList({QStringLiteral("Undoing: Step 2"), QStringLiteral("Undoing: Step 1"),
                              QStringLiteral("Redoing: Step 1"), QStringLiteral("Redoing: Step 2")}));
        QCOMPARE(log, QStringList({QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("u2"),
                                   QStringLiteral("u1"), QStringLiteral("r1"), QStringLiteral("r2")}));
    }

    void pushDropsTheRedoTail()
    {
        QStringList log;
        int deleted = 0;
        UndoStack stack(nullptr);
        for (int i = 1; i <= 4; ++i)
            execute(stack, new LogCommand(i, &log, &deleted));
        stack.undo();
        stack.undo();
        // Created after the undos so that it counts only what the push emits.
        QSignalSpy canRedo(&stack, &UndoStack::canRedoChanged);
        log.clear();
        execute(stack, new LogCommand(5, &log, &deleted));
        // Newest first.
        QCOMPARE(log, QStringList({QStringLiteral("r5"), QStringLiteral("d4"), QStringLiteral("d3")}));
        // Trace: four steps and two undos leave the index at 2. Pushing Step 5 deletes Steps 4 and
        // 3, giving count 3 and index 3, and canRedo turns false once.
        QCOMPARE(deleted, 2);
        QCOMPARE(stack.count(), 3);
        QCOMPARE(stack.index(), 3);
        QCOMPARE(canRedo.count(), 1);
        QCOMPARE(canRedo.at(0).at(0).toBool(), false);
    }

    void mergeById_data()
    {
        QTest::addColumn<int>("firstId");
        QTest::addColumn<int>("secondId");
        QTest::addColumn<bool>("endMergeBetween");
        QTest::addColumn<bool>("merged");
        QTest::newRow("same id") << 7 << 7 << false << true;
        QTest::newRow("different ids") << 7 << 8 << false << false;
        QTest::newRow("id zero never merges") << 0 << 0 << false << false;
        QTest::newRow("after endMerge") << 7 << 7 << true << false;
    }
    void mergeById()
    {
        QFETCH(int, firstId);
        QFETCH(int, secondId);
        QFETCH(bool, endMergeBetween);
        QFETCH(bool, merged);
        QStringList log;
        UndoStack stack(nullptr);
        auto* first = new LogCommand(1, &log, nullptr, firstId);
        execute(stack, first);
        // endMerge between the pushes must stop a merge even when the ids match.
        if (endMergeBetween) stack.endMerge();
        auto* second = new LogCommand(2, &log, nullptr, secondId);
        execute(stack, second);
        // A merged command is reported as discarded and is not kept by the stack.
        QCOMPARE(second->isDiscarded(), merged);
        QCOMPARE(stack.count(), merged ? 1 : 2);
        QCOMPARE(first->merged.size(), merged ? 1 : 0);
        // The older step never merges again once another was added above it.
        if (!merged) QCOMPARE(first->mergeId(), 0);
        // The stack does not keep a merged command, so the test deletes it here.
        if (merged) delete second; // its owner deletes a merged command
    }

    // Merging into the step the file matches would hide the change; it becomes a step of its own.
    void noMergeIntoTheCleanStep()
    {
        QStringList log;
        UndoStack stack(nullptr);
        // Step 1 becomes the clean step at index 1.
        execute(stack, new LogCommand(1, &log, nullptr, 7));
        stack.setClean();
        QSignalSpy clean(&stack, &UndoStack::cleanStateChanged);
        auto* second = new LogCommand(2, &log, nullptr, 7);
        execute(stack, second);
        QVERIFY(!second->isDiscarded());
        QCOMPARE(stack.count(), 2);
        QVERIFY(!stack.isClean());
        QCOMPARE(clean.count(), 1);
        QCOMPARE(clean.at(0).at(0).toBool(), false);
        auto* third = new LogCommand(3, &log, nullptr, 7);
        execute(stack, third);
        // Step 3 merges into Step 2, which is on top and is not the clean step.
        QVERIFY(third->isDiscarded());
        delete third;
        stack.undo();
        // One undo reverts the merged Steps 2 and 3 together and lands on the clean index 1.
        QVERIFY(stack.isClean());
    }

    void compositeCommandRunsChildrenInOrder()
    {
        QStringList log;
        UndoStack stack(nullptr);
        auto* composite = new CompositeCommand(QStringLiteral("Group"));
        for (int i = 1; i <= 3; ++i)
            composite->append(new LogCommand(i, &log, nullptr));
        execute(stack, composite);
        stack.undo();
        stack.redo();
        // Undo runs the children in the same order as redo, 1 2 3, not reversed.
        QCOMPARE(log.join(QLatin1Char(' ')), QStringLiteral("r1 r2 r3 u1 u2 u3 r1 r2 r3"));
        log.clear();
        stack.undo();
        execute(stack, new LogCommand(9, &log, nullptr));
        // Undoing puts the composite in the redo tail. Pushing Step 9 deletes the composite, which
        // deletes its children in order after r9. So the composite owns its children.
        QCOMPARE(log.join(QLatin1Char(' ')), QStringLiteral("u1 u2 u3 r9 d1 d2 d3"));
    }

    void propertyCommandsMergeAndRestore()
    {
        UndoStack stack(nullptr);
        Target a, b;
        auto* first = new PropertyCommand(&a, QStringLiteral("size"));
        // The old value is read from the object when the command is built, before any change.
        QCOMPARE(first->oldValue().toInt(), 10);
        QCOMPARE(first->mergeId(), int(HistoryCommand::PropertyMergeId));
        // setValue writes to the target at once, before the command reaches the stack.
        first->setValue(11);
        QCOMPARE(a.size(), 11);
        execute(stack, first);
        auto* second = new PropertyCommand(&a, QStringLiteral("size"));
        second->setValue(12);
        execute(stack, second);
        QVERIFY(second->isDiscarded());
        delete second;
        QCOMPARE(stack.count(), 1);
        // Merging keeps the first command's old value, 10, and takes the newer value, 12. So one
        // undo goes back past both changes.
        QCOMPARE(first->newValue().toInt(), 12);

        // The same property of another object does not merge.
        auto* other = new PropertyCommand(&b, QStringLiteral("size"));
        other->setValue(40);
        execute(stack, other);
        QCOMPARE(stack.count(), 2);
        // Another property of the same object does not merge either.
        auto* amount = new PropertyCommand(&b, QStringLiteral("amount"));
        amount->setValue(0.75);
        execute(stack, amount);
        QCOMPARE(stack.count(), 3);

        stack.undo();
        stack.undo();
        stack.undo();
        QCOMPARE(a.size(), 10); // the value before the first of the merged changes
        QCOMPARE(b.size(), 10);
        QCOMPARE(b.amount(), 0.5);
        stack.redo();
        // Redo applies the merged end value, 12, not the first value, 11.
        QCOMPARE(a.size(), 12);
    }

    void propertyCommandConvertsDoublesForIntProperties_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("expected");
        // Doubles and floats given for an int property are rounded to the nearest int: 2.6 gives
        // 3, 2.4 gives 2, -2.6 gives -3.
        QTest::newRow("2.6 rounds up") << QVariant(2.6) << 3;
        QTest::newRow("2.4 rounds down") << QVariant(2.4) << 2;
        QTest::newRow("-2.6") << QVariant(-2.6) << -3;
        QTest::newRow("float 7.7") << QVariant(7.7f) << 8;
        QTest::newRow("int stays") << QVariant(5) << 5;
    }
    void propertyCommandConvertsDoublesForIntProperties()
    {
        QFETCH(QVariant, value);
        QFETCH(int, expected);
        Target t;
        PropertyCommand command(&t, QStringLiteral("size"));
        command.setValue(value);
        // The stored new value is converted to the property's int type, not kept as the double
        // that was given.
        QCOMPARE(command.newValue().metaType().id(), int(QMetaType::Int));
        QCOMPARE(command.newValue().toInt(), expected);
        QCOMPARE(t.size(), expected);
        // Undo restores the old value captured at construction.
        command.undo();
        QCOMPARE(t.size(), 10);
    }

    void propertyCommandOutlivesItsTarget()
    {
        auto t = std::make_unique<Target>();
        PropertyCommand command(t.get(), QStringLiteral("amount"));
        command.setValue(0.25);
        // Destroying the target while the command lives; undo and redo must still run, and
        // target() must then report null.
        t.reset();
        command.undo();
        command.redo();
        QVERIFY(!command.target());
    }
};

// No GUI application is needed, since the tests use only QObject properties and signals.
QTEST_GUILESS_MAIN(TestUndoStack)
#include "tst_undostack.moc"
