// Commands built by class name: every registered name gives its class in its default state, unknown
// names give nothing, and property maps are applied in ascending key order with mistyped values
// leaving the defaults; Select All and Select None built by name run as the window runs them.
#include "document/layers/BitmapLayer.h"
#include "document/commands/Command.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/UndoStack.h"
#include "document/commands/CommandRegistry.h"
#include "document/commands/LayerCommands.h"
#include "document/commands/SelectionCommands.h"
#include "support/CommandShell.h"

#include <QtTest>

#include <memory>

// Two properties whose setters record the order they were set in.
class OrderProbe : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int alpha READ alpha WRITE setAlpha)
    Q_PROPERTY(int beta READ beta WRITE setBeta)
public:
    int alpha() const { return m_alpha; }
    // Each call appends "alpha" to order, so a setter called twice appears twice;
    // keysInAscendingOrder reads this list to see the sequence applyProperties used.
    void setAlpha(int v)
    {
        m_alpha = v;
        order << QStringLiteral("alpha");
    }
    int beta() const { return m_beta; }
    void setBeta(int v)
    {
        m_beta = v;
        order << QStringLiteral("beta");
    }
    // Public and initially empty, so the test can compare the whole call sequence against an
    // expected list.
    QStringList order;

private:
    // Starting at -1 tells a property that was never written apart from the values 1 and 2 the
    // test sets.
    int m_alpha = -1;
    int m_beta = -1;
};

class TestCommandRegistry : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QtTest runs this once before the first test slot, so every test below can build commands by
    // name without registering them itself.
    void initTestCase() { registerCommands(); }

    void registeredNames_data()
    {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("history");
        // The class name is both the row tag and the first column, and both columns are converted
        // from Latin-1.
        auto row = [](const char* cls, const char* text) { QTest::newRow(cls) << QString::fromLatin1(cls) << QString::fromLatin1(text); };
        row("MoveSelectionCommand", "Move Selection");
        row("SelectBoxCommand", "Select Box");
        row("SelectEllipseCommand", "Select Ellipse");
        row("SelectLassoCommand", "Lasso Select");
        row("SelectAllCommand", "Select All");
        row("SelectNoneCommand", "Select None");
        row("LoadSelectionFromLayerCommand", "Load Selection");
        row("UndoCommandCommand", "Undo");
        row("RedoCommandCommand", "Redo");
        row("CopyCommand", "Copy");
        row("CutCommand", "Cut");
        row("PasteCommand", "Paste");
        row("ClearSelectionCommand", "Clear Selection");
        row("NewLayerCommand", "New Layer");
        row("DuplicateLayerCommand", "Duplicate Layer");
        row("DeleteLayerCommand", "Delete Layer");
        row("MoveLayerCommand", "Move Layer");
        row("CreateLayerMaskCommand", "Add Layer Mask");
        row("DeleteLayerMaskCommand", "Delete Layer Mask");
        row("MergeDownCommand", "Merge Layers");
        row("FlattenImageCommand", "Flatten Image");
        row("TransformCommand", "Transform");
        row("ResizeCanvasCommand", "Resize Canvas");
    }
    void registeredNames()
    {
        QFETCH(QString, className);
        QFETCH(QString, history);
        // An empty property map must give the class in its default state, which here includes its
        // default history text.
        std::unique_ptr<Command> command(createCommand(className, {}));
        QVERIFY(command);
        // Comparing the meta-object's class name shows the factory built this exact class, not
        // some other command that happens to share its history text.
        QCOMPARE(QString::fromLatin1(command->metaObject()->className()), className);
        QCOMPARE(command->name(), history);
        // "name" renames the history entry; a key naming no property has no effect on the command.
        std::unique_ptr<Command> renamed(
            createCommand(className, {{QStringLiteral("name"), QStringLiteral("Renamed")},
                                      {QStringLiteral("noSuchProperty"), 12}}));
        QVERIFY(renamed);
        QCOMPARE(renamed->name(), QStringLiteral("Renamed"));
    }

    void unknownNames_data()
    {
        QTest::addColumn<QString>("className");
        // Names that are not registered, including an empty name, a name differing only in case
        // and the base class, must all give nullptr.
        QTest::newRow("layer reorder") << QStringLiteral("ReorderLayerCommand");
        QTest::newRow("layer select") << QStringLiteral("SelectLayerCommand");
        QTest::newRow("empty") << QString();
        QTest::newRow("case differs") << QStringLiteral("selectallcommand");
        QTest::newRow("base class") << QStringLiteral("Command");
    }
    void unknownNames()
    {
        QFETCH(QString, className);
        // A valid property map does not make a missing name build anything, and nullptr needs no
        // cleanup.
        QVERIFY(createCommand(className, {{QStringLiteral("name"), QStringLiteral("x")}}) == nullptr);
    }

    void keysInAscendingOrder()
    {
        OrderProbe probe;
        QVariantMap map;
        // Inserted in reverse order: QVariantMap is a QMap sorted by key, so iteration visits
        // alpha before beta whatever the insertion order.
        map.insert(QStringLiteral("beta"), 2);
        map.insert(QStringLiteral("alpha"), 1);
        applyProperties(&probe, map);
        // alpha comes first because applyProperties follows the map's key order.
        QCOMPARE(probe.order, QStringList({QStringLiteral("alpha"), QStringLiteral("beta")}));
        QCOMPARE(probe.alpha(), 1);
        QCOMPARE(probe.beta(), 2);
    }

    void mistypedValuesKeepDefaults_data()
    {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("expected");
        // "abc" cannot become an int, and the test expects combineMode to be 0 afterwards.
        QTest::newRow("text for int") << QStringLiteral("SelectBoxCommand") << QStringLiteral("combineMode")
                                      << QVariant(QStringLiteral("abc")) << QVariant(0);
        // Text that converts to an int is applied, so "5" gives featherSize 5.
        QTest::newRow("number text for int") << QStringLiteral("SelectBoxCommand") << QStringLiteral("featherSize")
                                             << QVariant(QStringLiteral("5")) << QVariant(5);
        QTest::newRow("text for rect") << QStringLiteral("SelectBoxCommand") << QStringLiteral("bound")
                                       << QVariant(QStringLiteral("wide")) << QVariant(QRect());
        QTest::newRow("rect for rect") << QStringLiteral("SelectEllipseCommand") << QStringLiteral("bound")
                                       << QVariant(QRect(1, 2, 3, 4)) << QVariant(QRect(1, 2, 3, 4));
        // An int given for a QPoint property is expected to leave the offset as a null QPoint,
        // like a null QVariant does.
        QTest::newRow("int for point") << QStringLiteral("MoveLayerCommand") << QStringLiteral("offset")
                                       << QVariant(7) << QVariant(QPoint());
        QTest::newRow("point for point") << QStringLiteral("MoveSelectionCommand") << QStringLiteral("offset")
                                         << QVariant(QPoint(-3, 9)) << QVariant(QPoint(-3, 9));
        QTest::newRow("null for point") << QStringLiteral("MoveSelectionCommand") << QStringLiteral("offset")
                                        << QVariant() << QVariant(QPoint());
        // An invalid expected value means "compare with a command built without the key", used
        // where the table does not fix the default.
        QTest::newRow("list for int") << QStringLiteral("LoadSelectionFromLayerCommand")
                                      << QStringLiteral("layerIdx") << QVariant(QVariantList{1, 2})
                                      << QVariant(); // as the default constructor left it
    }
    void mistypedValuesKeepDefaults()
    {
        QFETCH(QString, className);
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(QVariant, expected);
        // Built with no properties, to supply the default for rows whose expected value is
        // invalid.
        std::unique_ptr<Command> plain(createCommand(className, {}));
        QVERIFY(plain);
        std::unique_ptr<Command> command(createCommand(className, {{key, value}}));
        QVERIFY(command);
        // QObject::property takes a const char*, so the Latin-1 bytes are kept in name for both
        // reads below.
        const QByteArray name = key.toLatin1();
        if (!expected.isValid())
            QCOMPARE(command->property(name.constData()), plain->property(name.constData()));
        else
            QCOMPARE(command->property(name.constData()), expected);
    }

    void reRegisterReplaces()
    {
        // The first factory adds 1 and the second adds 10, so a total of exactly 10 shows that
        // only the later registration ran.
        int calls = 0;
        registerCommand(QStringLiteral("ProbeCommand"), [&calls](const QVariantMap& map) -> Command* {
            ++calls;
            // The factory returns a raw pointer, and the test wraps it in unique_ptr at the call
            // site.
            auto* c = new SelectAllCommand;
            applyProperties(c, map);
            return c;
        });
        registerCommand(QStringLiteral("ProbeCommand"), [&calls](const QVariantMap& map) -> Command* {
            calls += 10;
            auto* c = new SelectNoneCommand;
            applyProperties(c, map);
            return c;
        });
        std::unique_ptr<Command> command(createCommand(QStringLiteral("ProbeCommand"), {}));
        QCOMPARE(calls, 10);
        // "Select None" confirms the object came from the replacing factory, which builds
        // SelectNoneCommand.
        QCOMPARE(command->name(), QStringLiteral("Select None"));
    }

    void selectAllAndNoneByName()
    {
        auto project = makeActiveProject(30, 20);
        CommandShell shell(project.get());
        Selection* selection = project->selection();
        QVERIFY(selection->isClear());
        // Each runCommand through the shell adds one undo step, counted by steps().
        shell.runCommand(createCommand(QStringLiteral("SelectAllCommand"), {}), nullptr);
        QCOMPARE(shell.steps(), 1);
        QVERIFY(!selection->isClear());
        // Select All covers the whole 30 x 20 canvas.
        QCOMPARE(selection->bounds(), QRect(0, 0, 30, 20));
        shell.runCommand(createCommand(QStringLiteral("SelectNoneCommand"), {}), nullptr);
        QCOMPARE(shell.steps(), 2);
        QVERIFY(selection->isClear());
        // The first undo reverts Select None and brings back the full selection; the second undo
        // reverts Select All.
        project->undo();
        QCOMPARE(selection->bounds(), QRect(0, 0, 30, 20));
        project->undo();
        QVERIFY(selection->isClear());
    }

    void unregisterKeepsTable()
    {
        // Declared last, so QtTest runs it after every other slot; after unregisterCommands,
        // SelectAllCommand must still build.
        unregisterCommands();
        std::unique_ptr<Command> command(createCommand(QStringLiteral("SelectAllCommand"), {}));
        QVERIFY(command);
    }
};

QTEST_MAIN(TestCommandRegistry)
#include "tst_commandregistry.moc"
