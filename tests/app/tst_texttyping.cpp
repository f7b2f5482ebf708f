#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/Project.h"
#include "document/layers/TextLayer.h"
#include "document/UndoStack.h"
#include "imaging/ColourTables.h"
#include "items/CursorTable.h"
#include "items/ImageCanvasItem.h"
#include "items/Resources.h"
#include "tools/PaintBrush.h"
#include "tools/TextTool.h"
#include "tools/ToolRegistry.h"

#include <QSettings>
#include <QStandardPaths>
#include <QTextDocument>
#include <QtTest>

// Typing into a text layer in the real window: every key the text tool handles reaches it before the
// window's shortcuts, the same letter pressed again included, and the tool's shortcut selects it.
class TestTextTyping : public QObject
{
    Q_OBJECT
private:
    // Offers a key to the window the way the shortcut machinery does; true when a handler took it.
    static bool offer(Morvanta& window, int key, const QString& text, Qt::KeyboardModifiers mods = {})
    {
        QKeyEvent event(QEvent::ShortcutOverride, key, mods, text);
        event.setAccepted(false);
        QCoreApplication::sendEvent(&window, &event);
        return event.isAccepted();
    }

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
    }
    void cleanupTestCase()
    {
        QSettings().clear();
        freeCursors();
        freeColourTables();
    }
    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:|QML|ReferenceError|TypeError")));
    }

    void typingReachesTheTool_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("tool keys") << QStringLiteral("Bee");
        QTest::newRow("same letter thrice") << QStringLiteral("ggg");
        QTest::newRow("tool shortcut letters") << QStringLiteral("tbxchdprg");
    }
    void typingReachesTheTool()
    {
        QFETCH(QString, typed);
        Morvanta window({QStringLiteral("morvanta")});
        QImage image(200, 120, QImage::Format_ARGB32);
        image.fill(0xff808080u);
        auto* project = new Project(image, nullptr);
        window.addProject(project);
        auto* text = qobject_cast<TextTool*>(window.toolRegistry()->tool("TextTool"));
        QVERIFY(text);
        QCOMPARE(text->toolName(), QStringLiteral("Text"));
        QCOMPARE(text->icon(), QStringLiteral("Images/Icons/Text"));
        // T selects the tool through its action; the brush's controls give way to the text controls
        // without a warning.
        QAction* t = nullptr;
        for (QAction* a : window.actions())
            if (a->shortcut() == QKeySequence(Qt::Key_T)) t = a;
        QVERIFY(t);
        t->trigger();
        QCOMPARE(window.currentTool(), static_cast<Tool*>(text));
        QVERIFY(text->isActive());

        text->mousePressed(window.canvas(), project, Vec2f(30.0f, 40.0f), 1.0f);
        text->mouseMoved(window.canvas(), project, Vec2f(30.0f, 40.0f), 0.0f);
        QVERIFY(text->isEditing());
        auto* layer = qobject_cast<TextLayer*>(project->currentLayer());
        QVERIFY(layer);
        for (const QChar c : typed) {
            const int key = Qt::Key_A + (c.toUpper().unicode() - 'A');
            const Qt::KeyboardModifiers mods = c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier;
            QVERIFY(offer(window, key, QString(c), mods));
        }
        QCOMPARE(layer->document()->toPlainText(), typed);
        QCOMPARE(window.currentTool(), static_cast<Tool*>(text));

        // Escape stops editing; then the letters are the window's again.
        QVERIFY(offer(window, Qt::Key_Escape, QStringLiteral("\x1b")));
        QVERIFY(!text->isEditing());
        QVERIFY(!offer(window, Qt::Key_E, QStringLiteral("e")));
        QVERIFY(!offer(window, Qt::Key_E, QStringLiteral("e")));
        QCOMPARE(layer->document()->toPlainText(), typed);
        // The new layer, then the run of typing as one step of the document and so of the project;
        // undo takes the text back, then the layer.
        QCOMPARE(project->undoStack()->count(), 2);
        project->undo();
        QVERIFY(layer->document()->isEmpty());
        QCOMPARE(project->currentLayer(), static_cast<Layer*>(layer));
        project->undo();
        QVERIFY(project->currentLayer() != static_cast<Layer*>(layer));
        window.closeAllProjects();
    }

    // The font list's source: every family once, and the index of a family in it.
    void fontFamilies()
    {
        Morvanta window({QStringLiteral("morvanta")});
        const QStringList families = window.fontFamilies();
        QVERIFY(!families.isEmpty());
        QCOMPARE(window.fontFamilyIndex(families.last()), int(families.size()) - 1);
        QCOMPARE(window.fontFamilyIndex(QStringLiteral("No Such Family 0x5f3759df")), -1);
    }
};

QTEST_MAIN(TestTextTyping)
#include "tst_texttyping.moc"
