/*
 * Exercises the text tool against a real project: a Fixture builds a 400 by 300 project with one
 * bitmap layer, installs the tool and drives it through its mouse and key entry points the way the
 * window would. Clicking creates or re-enters a text layer, typing goes through keyPressed, and
 * the checks read back the layer's QTextDocument, the tool's text cursor and the project's undo
 * stack. The desktop DPI override and the clipboard are process-wide, so initTestCase pins the
 * DPI, init resets the clipboard before every test, and tests that change the DPI put it back
 * themselves.
 */
#include "support/TestMainWindow.h"

#include "document/layers/BitmapLayer.h"
#include "document/commands/HistoryCommand.h"
#include "document/Project.h"
#include "document/layers/TextLayer.h"
#include "document/UndoStack.h"
#include "tools/TextTool.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>

namespace {

// A project with one bitmap layer, the text tool current and the test window running its commands.
struct Fixture
{
    // Declared first so it is destroyed last; the tool and window are torn down while the project
    // still exists.
    std::unique_ptr<Project> project;
    TestMainWindow window;
    TextTool tool;

    // The default of 72 dpi is what the point-size checks elsewhere rely on: at 72 dpi on the
    // pinned 96 dpi desktop, a size of 48 is stored as 36.
    explicit Fixture(int dpi = 72)
    {
        project = std::make_unique<Project>(400, 300);
        project->setDpi(dpi);
        // The bitmap layer gives the project a current layer that is not text, so the first click
        // with the tool has to create a text layer.
        project->insertLayer(new BitmapLayer(project.get(), 400, 300), nullptr);
        project->setIsActive(true);
        window.project = project.get();
        // The test window needs both the project and the current tool so the commands it runs
        // reach the same objects the test drives directly.
        window.currentTool = &tool;
        project->setTool(&tool);
    }
    // Detaches the tool before the members are destroyed, so the project never holds a pointer to
    // a destroyed tool.
    ~Fixture() { project->setTool(nullptr); }

    Project* p() { return project.get(); }
    // Null whenever the current layer is not a text layer, for example before the first click or
    // after its creation is undone.
    TextLayer* layer() { return qobject_cast<TextLayer*>(project->currentLayer()); }
    // Null-safe so checks can run after the text layer has gone away.
    QTextDocument* doc() { return layer() ? layer()->document() : nullptr; }
    int steps() { return project->undoStack()->count(); }
    QString lastStep()
    {
        UndoStack* s = project->undoStack();
        // An empty stack gives an empty name rather than indexing at minus one.
        return s->count() ? s->command(s->count() - 1)->name() : QString();
    }

    // A full click: a press at pressure 1 followed by a move at pressure 0, which the tool takes
    // as the release.
    void click(QPointF at, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // The modifiers are a static on Tool, read by the tool during the press, and reset
        // afterwards so they cannot leak into the next call.
        Tool::setInputModifiers(mods);
        tool.mousePressed(nullptr, p(), Vec2f(float(at.x()), float(at.y())), 1.0f);
        tool.mouseMoved(nullptr, p(), Vec2f(float(at.x()), float(at.y())), 0.0f);
        Tool::setInputModifiers(Qt::NoModifier);
    }
    // Returns whether the tool consumed the key; false means the key would go on to the menus.
    bool key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = QString())
    {
        QKeyEvent event(QEvent::KeyPress, k, mods, text);
        Tool::setInputModifiers(mods);
        // Modifiers are passed both in the event and through the static, since the tool may read
        // either.
        const bool handled = tool.keyPressed(nullptr, p(), &event);
        Tool::setInputModifiers(Qt::NoModifier);
        return handled;
    }
    void type(const QString& text)
    {
        for (const QChar c : text) {
            // A newline is sent as Return with the text "\r", which the tool turns into a block
            // break, as the "Return" row of keys shows.
            if (c == QChar('\n'))
                key(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
            else
                key(Qt::Key_unknown, Qt::NoModifier, QString(c));
        }
    }
    // A new text layer at the point holding the text, still being edited.
    void write(const QString& text, QPointF at = QPointF(40, 60))
    {
        click(at);
        type(text);
    }
    // The text bounds in project coordinates: textBounds is relative to the layer, so it is
    // shifted by the layer's position with the fractions dropped.
    QRect placedBounds()
    {
        const QPoint origin(int(layer()->position().x()), int(layer()->position().y()));
        return layer()->textBounds().translated(origin);
    }
};

// The format of the character at index i (the cursor after it).
QTextCharFormat formatAt(QTextDocument* doc, int i)
{
    // QTextCursor::charFormat gives the format of the character before the cursor, which is why
    // the cursor goes to i + 1.
    QTextCursor c(doc);
    c.setPosition(i + 1);
    return c.charFormat();
}

// Any property other than bold, italic or underline, including "strikeThrough", falls through to
// the strike-out check.
bool hasFlag(const QTextCharFormat& f, const QString& property)
{
    // Bold is any weight above QFont::Normal, so a weight of 600 counts as bold just like
    // QFont::Bold.
    if (property == QLatin1String("bold")) return f.fontWeight() > QFont::Normal;
    if (property == QLatin1String("italic")) return f.fontItalic();
    if (property == QLatin1String("underline")) return f.fontUnderline();
    return f.fontStrikeOut();
}

} // namespace

class TestTextTool : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Pins the desktop DPI so size conversions give the same numbers on every machine; 0.0 in
    // cleanup clears the override.
    void initTestCase() { TextTool::setDesktopDpiOverride(96.0); }
    void cleanupTestCase() { TextTool::setDesktopDpiOverride(0.0); }
    // Before every test the clipboard holds "CLIP", so a row expecting "CLIP" afterwards means the
    // clipboard was left untouched.
    void init() { QGuiApplication::clipboard()->setText(QStringLiteral("CLIP")); }

    void flagsApplyToSelectionOrWholeText_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<bool>("editing");
        // Each property gets two rows: applied to the whole text after Escape ends editing, and
        // applied to a selection while editing.
        for (const char* name : {"bold", "italic", "underline", "strikeThrough"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1 whole text").arg(name))) << QString(name) << false;
            QTest::newRow(qPrintable(QStringLiteral("%1 selection").arg(name))) << QString(name) << true;
        }
    }
    // While editing only the selected characters change; otherwise every one. Either way the
    // change is one undo step, and undoing it restores the text.
    void flagsApplyToSelectionOrWholeText()
    {
        QFETCH(QString, property);
        QFETCH(bool, editing);
        Fixture f;
        f.write(QStringLiteral("Hello world"));
        if (editing) {
            // Selects indices 1 to 4, the "ello" of "Hello world", by placing the anchor and then
            // moving with KeepAnchor.
            f.tool.currentTextCursor()->setPosition(1);
            f.tool.currentTextCursor()->setPosition(5, QTextCursor::KeepAnchor);
        } else {
            QVERIFY(f.key(Qt::Key_Escape));
            QVERIFY(!f.tool.isEditing());
        }
        const int before = f.steps();
        // Goes through the Qt meta-property by name; setProperty returns true only if the tool has
        // a writable property with that name.
        QVERIFY(f.tool.setProperty(property.toLatin1().constData(), true));
        QCOMPARE(f.tool.property(property.toLatin1().constData()).toBool(), true);
        for (int i = 0; i < 11; ++i)
            QCOMPARE(hasFlag(formatAt(f.doc(), i), property), !editing || (i >= 1 && i < 5));
        QCOMPARE(f.steps(), before + 1);
        QCOMPARE(f.lastStep(), QStringLiteral("Edit Text"));
        // A single undo must clear the flag from every character and leave the plain text as it
        // was.
        f.p()->undo();
        for (int i = 0; i < 11; ++i) QVERIFY(!hasFlag(formatAt(f.doc(), i), property));
        QCOMPARE(f.doc()->toPlainText(), QStringLiteral("Hello world"));
    }

    // A weight written elsewhere above normal reads as bold; the tool writes the two standard weights.
    void boldReadsWeightsAboveNormal()
    {
        Fixture f;
        f.write(QStringLiteral("ab"));
        // A cursor of the test's own, not the tool's, so the tool has to discover the 600 weight
        // when it reads the format back.
        QTextCursor c(f.doc());
        c.setPosition(0);
        c.setPosition(2, QTextCursor::KeepAnchor);
        QTextCharFormat semi;
        semi.setFontWeight(600);
        c.mergeCharFormat(semi);
        // Moving the caret from 2 to 1 lands it after the first character, so the tool reads the
        // 600 weight there.
        f.key(Qt::Key_Left);
        QVERIFY(f.tool.bold());
        // Ctrl+A selects all; the selection is uniformly 600 and still reports bold.
        f.key(Qt::Key_A, Qt::ControlModifier);
        QVERIFY(f.tool.bold());
        f.tool.setBold(false);
        // Turning bold off writes QFont::Normal, not the previous 600.
        QCOMPARE(formatAt(f.doc(), 0).fontWeight(), int(QFont::Normal));
        f.tool.setBold(true);
        QCOMPARE(formatAt(f.doc(), 1).fontWeight(), int(QFont::Bold));
    }

    void pointSizeIsStoredForTheDesktop_data()
    {
        QTest::addColumn<int>("projectDpi");
        QTest::addColumn<double>("desktopDpi");
        QTest::addColumn<float>("size");
        QTest::addColumn<double>("stored");
        // The stored size is the size in project points scaled to the desktop: 24 at 72 dpi on a
        // 96 dpi desktop is 24 * 72 / 96 = 18.
        QTest::newRow("72 dpi on 96") << 72 << 96.0 << 24.0f << 18.0;
        // 12 * 300 / 96 = 37.5.
        QTest::newRow("300 dpi on 96") << 300 << 96.0 << 12.0f << 37.5;
        // 30 * 96 / 120 = 24.
        QTest::newRow("96 dpi on 120") << 96 << 120.0 << 30.0f << 24.0;
    }
    void pointSizeIsStoredForTheDesktop()
    {
        QFETCH(int, projectDpi);
        QFETCH(double, desktopDpi);
        QFETCH(float, size);
        QFETCH(double, stored);
        // Changed before the Fixture exists and restored only after the inner block, so the
        // Fixture is destroyed while this DPI is still in force.
        TextTool::setDesktopDpiOverride(desktopDpi);
        {
            Fixture f(projectDpi);
            // The text starts at size 7 so the later change to size is visible on every character.
            f.tool.setPointSize(7.0f);
            f.write(QStringLiteral("abc"));
            // Escape ends editing, so the next size change applies to the whole text rather than
            // to a selection.
            f.key(Qt::Key_Escape);
            f.tool.setPointSize(size);
            for (int i = 0; i < 3; ++i) QCOMPARE(formatAt(f.doc(), i).fontPointSize(), stored);
            // Another tool taking up the layer reads the size back in the project's points.
            TextTool other;
            // The 5.0 must be replaced by the size read from the layer, otherwise the comparison
            // below fails.
            other.setPointSize(5.0f);
            f.window.currentTool = &other;
            // Installing the second tool makes it take up the current text layer and read its
            // format.
            f.p()->setTool(&other);
            QCOMPARE(other.layer(), f.layer());
            // Compared with a tolerance because the size goes through the DPI conversion and back
            // in float.
            QVERIFY(qAbs(other.pointSize() - size) < 1e-4f);
            f.window.currentTool = &f.tool;
            // Restores the Fixture's tool before other goes out of scope at the end of the block,
            // so the project never keeps a dangling tool.
            f.p()->setTool(&f.tool);
        }
        TextTool::setDesktopDpiOverride(96.0);
    }

    void lineMovesKeepTheColumn_data()
    {
        QTest::addColumn<int>("align");
        QTest::addColumn<bool>("shift");
        QTest::newRow("left") << 0 << false;
        QTest::newRow("centre") << 1 << false;
        QTest::newRow("right") << 2 << false;
        // Right alignment with Shift checks that the remembered column also holds while extending
        // a selection.
        QTest::newRow("right selecting") << 2 << true;
    }
    // Up twice from the third line through a one-letter line lands in the first line at the
    // starting column; Down twice goes back.
    void lineMovesKeepTheColumn()
    {
        QFETCH(int, align);
        QFETCH(bool, shift);
        Fixture f;
        f.tool.setAlign(align);
        const QString line = QStringLiteral("mmmmmmmmmmmm");
        // Twelve-letter first and third lines with a single "m" between them; in the right and
        // centre rows the short line's letter sits away from the left edge.
        f.write(line + QStringLiteral("\nm\n") + line);
        QCOMPARE(f.layer()->align(), align);
        // The third line starts at 15: twelve letters at 0 to 11, a break at 12, "m" at 13, a
        // break at 14.
        const int third = line.size() + 3;
        // Column 8 of the third line, position 23.
        f.tool.currentTextCursor()->setPosition(third + 8);
        const Qt::KeyboardModifiers mods = shift ? Qt::ShiftModifier : Qt::NoModifier;
        QVERIFY(f.key(Qt::Key_Up, mods));
        const int onShort = f.tool.currentTextCursor()->position();
        // On the one-letter line the caret can only be before or after the "m", positions 13 or
        // 14, depending on alignment.
        QVERIFY(onShort == line.size() + 1 || onShort == line.size() + 2);
        QVERIFY(f.key(Qt::Key_Up, mods));
        QCOMPARE(f.tool.currentTextCursor()->position(), 8);
        // With Shift the anchor stays at 23 where the moves began; without it the anchor follows
        // the caret.
        QCOMPARE(f.tool.currentTextCursor()->anchor(), shift ? third + 8 : 8);
        QVERIFY(f.key(Qt::Key_Down, mods));
        QVERIFY(f.key(Qt::Key_Down, mods));
        QCOMPARE(f.tool.currentTextCursor()->position(), third + 8);
        // Another key forgets the column.
        QVERIFY(f.key(Qt::Key_Left));
        QVERIFY(f.key(Qt::Key_PageUp));
        // PageUp lands at column 7 of the first line, not at the earlier column 8.
        QCOMPARE(f.tool.currentTextCursor()->position(), 7);
    }

    void keys_data()
    {
        QTest::addColumn<int>("pos");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("mods");
        QTest::addColumn<QString>("keyText");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("newPos");
        QTest::addColumn<int>("newAnchor");
        QTest::addColumn<bool>("editing");
        QTest::addColumn<QString>("clipboard");
        // C, S and N shorten the modifier columns; mods is stored as an int and cast back in keys.
        const int C = Qt::ControlModifier, S = Qt::ShiftModifier, N = Qt::NoModifier;
        const QString t = QStringLiteral("one two three");
        const QString clip = QStringLiteral("CLIP");
        // With Ctrl.
        QTest::newRow("ctrl A") << 3 << 3 << int(Qt::Key_A) << C << "" << true << t << 13 << 0 << true << clip;
        // Position 7 with anchor 4 selects "two" in "one two three"; copying leaves the text and
        // the selection as they were.
        QTest::newRow("ctrl C") << 7 << 4 << int(Qt::Key_C) << C << "" << true << t << 7 << 4 << true << "two";
        QTest::newRow("ctrl Insert") << 7 << 4 << int(Qt::Key_Insert) << C << "" << true << t << 7 << 4 << true
                                     << "two";
        QTest::newRow("ctrl C without selection") << 3 << 3 << int(Qt::Key_C) << C << "" << true << t << 3 << 3
                                                  << true << clip;
        // Pasting "CLIP" at 3 inserts four characters and leaves the caret at 7.
        QTest::newRow("ctrl V") << 3 << 3 << int(Qt::Key_V) << C << "" << true << "oneCLIP two three" << 7 << 7
                                << true << clip;
        // The selection 4 to 7 is replaced by "CLIP", so the caret ends at 4 + 4 = 8.
        QTest::newRow("ctrl V over selection") << 7 << 4 << int(Qt::Key_V) << C << "" << true
                                               << "one CLIP three" << 8 << 8 << true << clip;
        // Anchor and position may come in either order; the selection is cut into the clipboard.
        QTest::newRow("ctrl X") << 4 << 7 << int(Qt::Key_X) << C << "" << true << "one  three" << 4 << 4 << true
                                << "two";
        // With no selection Ctrl+X deletes the next character and leaves the clipboard alone.
        QTest::newRow("ctrl X without selection") << 0 << 0 << int(Qt::Key_X) << C << "" << true << "ne two three"
                                                  << 0 << 0 << true << clip;
        QTest::newRow("ctrl Home") << 5 << 5 << int(Qt::Key_Home) << C << "" << true << t << 0 << 0 << true << clip;
        QTest::newRow("ctrl shift End") << 5 << 5 << int(Qt::Key_End) << (C | S) << "" << true << t << 13 << 5
                                        << true << clip;
        // Ctrl+Left from 5 goes to 4, the start of "two"; Ctrl+Right from 0 goes to the start of
        // the next word at 4.
        QTest::newRow("ctrl Left") << 5 << 5 << int(Qt::Key_Left) << C << "" << true << t << 4 << 4 << true << clip;
        QTest::newRow("ctrl Right") << 0 << 0 << int(Qt::Key_Right) << C << "" << true << t << 4 << 4 << true
                                    << clip;
        // Undo and redo shortcuts are not consumed, so the project's own undo handles them;
        // nothing else changes.
        QTest::newRow("ctrl Z left to the menus") << 5 << 5 << int(Qt::Key_Z) << C << "" << false << t << 5 << 5
                                                  << true << clip;
        QTest::newRow("ctrl shift Z left to the menus") << 5 << 5 << int(Qt::Key_Z) << (C | S) << "" << false << t
                                                        << 5 << 5 << true << clip;
        // Alt with a letter carries the text "f" but is still not typed.
        QTest::newRow("alt letter left to the menus") << 5 << 5 << int(Qt::Key_F) << int(Qt::AltModifier) << "f"
                                                      << false << t << 5 << 5 << true << clip;
        // Without Ctrl.
        QTest::newRow("Escape") << 5 << 5 << int(Qt::Key_Escape) << N << "\x1b" << true << t << 5 << 5 << false
                                << clip;
        QTest::newRow("Backspace") << 3 << 3 << int(Qt::Key_Backspace) << N << "\b" << true << "on two three" << 2
                                   << 2 << true << clip;
        QTest::newRow("Backspace selection") << 7 << 4 << int(Qt::Key_Backspace) << N << "\b" << true
                                             << "one  three" << 4 << 4 << true << clip;
        QTest::newRow("Delete") << 0 << 0 << int(Qt::Key_Delete) << N << "\x7f" << true << "ne two three" << 0 << 0
                                << true << clip;
        // Shift+Delete acts as cut and Shift+Insert as paste, like Ctrl+X and Ctrl+V.
        QTest::newRow("shift Delete cuts") << 7 << 4 << int(Qt::Key_Delete) << S << "" << true << "one  three" << 4
                                           << 4 << true << "two";
        // Insert alone is consumed and changes nothing.
        QTest::newRow("Insert") << 3 << 3 << int(Qt::Key_Insert) << N << "" << true << t << 3 << 3 << true << clip;
        QTest::newRow("shift Insert pastes") << 3 << 3 << int(Qt::Key_Insert) << S << "" << true
                                             << "oneCLIP two three" << 7 << 7 << true << clip;
        QTest::newRow("Home") << 5 << 5 << int(Qt::Key_Home) << N << "" << true << t << 0 << 0 << true << clip;
        QTest::newRow("End") << 5 << 5 << int(Qt::Key_End) << N << "" << true << t << 13 << 13 << true << clip;
        QTest::newRow("shift Home") << 5 << 5 << int(Qt::Key_Home) << S << "" << true << t << 0 << 5 << true << clip;
        QTest::newRow("Left") << 5 << 5 << int(Qt::Key_Left) << N << "" << true << t << 4 << 4 << true << clip;
        QTest::newRow("Right") << 5 << 5 << int(Qt::Key_Right) << N << "" << true << t << 6 << 6 << true << clip;
        QTest::newRow("shift Right") << 5 << 5 << int(Qt::Key_Right) << S << "" << true << t << 6 << 5 << true
                                     << clip;
        QTest::newRow("letter") << 3 << 3 << int(Qt::Key_X) << N << "x" << true << "onex two three" << 4 << 4
                                << true << clip;
        // A shifted letter is typed even though, outside editing, such a key could select a tool.
        QTest::newRow("tool key letter") << 3 << 3 << int(Qt::Key_B) << S << "B" << true << "oneB two three" << 4
                                         << 4 << true << clip;
        QTest::newRow("letter over selection") << 7 << 4 << int(Qt::Key_Q) << N << "q" << true << "one q three"
                                               << 5 << 5 << true << clip;
        // Return inserts a block break, which toPlainText shows as "\n".
        QTest::newRow("Return") << 3 << 3 << int(Qt::Key_Return) << N << "\r" << true << "one\n two three" << 4
                                << 4 << true << clip;
        // A bare modifier press and a function key are consumed without changing anything.
        QTest::newRow("shift alone") << 3 << 3 << int(Qt::Key_Shift) << S << "" << true << t << 3 << 3 << true
                                     << clip;
        QTest::newRow("F5") << 3 << 3 << int(Qt::Key_F5) << N << "" << true << t << 3 << 3 << true << clip;
    }
    void keys()
    {
        QFETCH(int, pos);
        QFETCH(int, anchor);
        QFETCH(int, key);
        QFETCH(int, mods);
        QFETCH(QString, keyText);
        QFETCH(bool, handled);
        QFETCH(QString, text);
        QFETCH(int, newPos);
        QFETCH(int, newAnchor);
        QFETCH(bool, editing);
        QFETCH(QString, clipboard);
        Fixture f;
        f.write(QStringLiteral("one two three"));
        const int steps = f.steps();
        // The tool's own cursor, so the positions read afterwards reflect what the key did.
        QTextCursor* c = f.tool.currentTextCursor();
        // Anchor first, then the position with KeepAnchor, gives the row's selection in either
        // direction.
        c->setPosition(anchor);
        c->setPosition(pos, QTextCursor::KeepAnchor);
        QCOMPARE(f.key(key, Qt::KeyboardModifiers(mods), keyText), handled);
        QCOMPARE(f.doc()->toPlainText(), text);
        QCOMPARE(c->position(), newPos);
        QCOMPARE(c->anchor(), newAnchor);
        QCOMPARE(f.tool.isEditing(), editing);
        QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
        // Each change of the text is undone as a step of the project.
        if (text != QStringLiteral("one two three")) {
            QVERIFY(f.steps() > steps);
            while (f.p()->undoStack()->index() > steps) f.p()->undo();
            QCOMPARE(f.doc()->toPlainText(), QStringLiteral("one two three"));
        }
    }

    // Keys reach the menus when nothing is edited, a pop-up has the keyboard or another layer is
    // current.
    void keysLeftAloneWhenNotEditing()
    {
        Fixture f;
        // With only the bitmap layer nothing is being edited, so even a letter goes unhandled.
        QVERIFY(!f.key(Qt::Key_E, Qt::NoModifier, QStringLiteral("e")));
        // takesRepeatedKeys mirrors whether typed keys would be consumed: false before editing,
        // true once a layer is edited.
        QVERIFY(!f.tool.takesRepeatedKeys());
        f.write(QStringLiteral("ab"));
        QVERIFY(f.tool.takesRepeatedKeys());
        // Models a pop-up holding the keyboard; while blocked, keys are refused and repeats are
        // not claimed.
        f.tool.blockKeyboardInput(true);
        QVERIFY(!f.tool.takesRepeatedKeys());
        QVERIFY(!f.key(Qt::Key_E, Qt::NoModifier, QStringLiteral("e")));
        f.tool.blockKeyboardInput(false);
        QVERIFY(f.key(Qt::Key_E, Qt::NoModifier, QStringLiteral("e")));
        QCOMPARE(f.doc()->toPlainText(), QStringLiteral("abe"));
        // Of the two layers, picks whichever one the text layer is not, which is the bitmap layer.
        f.p()->setCurrentLayerIndex(f.p()->getLayerIndex(f.layer()) == 0 ? 1 : 0);
        QVERIFY(!qobject_cast<TextLayer*>(f.p()->currentLayer()));
        QVERIFY(!f.key(Qt::Key_E, Qt::NoModifier, QStringLiteral("e")));
        QVERIFY(!f.tool.takesRepeatedKeys());
    }

    void frameDragsMoveTheLayer_data()
    {
        QTest::addColumn<QPointF>("delta");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<QPointF>("moved");
        QTest::newRow("free") << QPointF(30, 12) << false << QPointF(30, 12);
        // With Shift the drag keeps only its larger component: (30, 12) becomes (30, 0) and (-8,
        // 25) becomes (0, 25).
        QTest::newRow("shift horizontal") << QPointF(30, 12) << true << QPointF(30, 0);
        QTest::newRow("shift vertical") << QPointF(-8, 25) << true << QPointF(0, 25);
        // On a tie of equal sizes the horizontal part is kept.
        QTest::newRow("shift diagonal left") << QPointF(-20, 20) << true << QPointF(-20, 0);
        // A drag that ends where it began must still record a step.
        QTest::newRow("back where it began") << QPointF(0, 0) << false << QPointF(0, 0);
    }
    // A press in the band around the text drags the layer; the release makes one "Move Text" step
    // (also when the layer ends where it began) whose undo puts it back.
    void frameDragsMoveTheLayer()
    {
        QFETCH(QPointF, delta);
        QFETCH(bool, shift);
        QFETCH(QPointF, moved);
        Fixture f;
        f.write(QStringLiteral("Frame"), QPointF(100, 100));
        const QPointF start = f.layer()->position();
        const QRect b = f.placedBounds();
        // Five pixels left of the text bounds, at mid height, lies in the band around the text.
        const QPointF grip(b.left() - 5, b.center().y());
        Tool::setInputModifiers(shift ? Qt::ShiftModifier : Qt::NoModifier);
        f.tool.mousePressed(nullptr, f.p(), Vec2f(float(grip.x()), float(grip.y())), 1.0f);
        // A press in the band must put the tool in drag mode 2, the mode that moves the layer.
        QCOMPARE(f.tool.dragMode(), 2);
        const QPointF half = grip + delta / 2, end = grip + delta;
        // Two moves at pressure 1 test that the offset is measured from the press and not summed
        // from step to step.
        f.tool.mouseMoved(nullptr, f.p(), Vec2f(float(half.x()), float(half.y())), 1.0f);
        f.tool.mouseMoved(nullptr, f.p(), Vec2f(float(end.x()), float(end.y())), 1.0f);
        // The layer moves during the drag, before any undo step exists.
        QCOMPARE(f.layer()->position(), start + moved);
        const int steps = f.steps();
        // This move at pressure 0 is the release that records the move as one step.
        f.tool.mouseMoved(nullptr, f.p(), Vec2f(float(end.x()), float(end.y())), 0.0f);
        Tool::setInputModifiers(Qt::NoModifier);
        QCOMPARE(f.steps(), steps + 1);
        QCOMPARE(f.lastStep(), QStringLiteral("Move Text"));
        QCOMPARE(f.layer()->position(), start + moved);
        // Dragging the frame does not end editing.
        QVERIFY(f.tool.isEditing());
        f.p()->undo();
        QCOMPARE(f.layer()->position(), start);
        QCOMPARE(f.doc()->toPlainText(), QStringLiteral("Frame"));
    }

    // The pointer's cursor and the press follow the bands around the text: inside edits, the band
    // moves, outside stops editing; a click into the text then edits again at that place.
    void pressesFollowTheFrame()
    {
        Fixture f;
        f.write(QStringLiteral("Frame text"), QPointF(100, 100));
        const QRect b = f.placedBounds();
        // A move at pressure 0 is a hover; it updates the pointer shape, which is read back as an
        // index.
        auto hover = [&](QPointF at) {
            f.tool.mouseMoved(nullptr, f.p(), Vec2f(float(at.x()), float(at.y())), 0.0f);
            return f.tool.cursorIndex();
        };
        QCOMPARE(hover(b.center()), int(TextTool::IBeamCursor));
        // Five pixels left of the text is the band, giving the move-arrow cursor and isOverFrame.
        QCOMPARE(hover(QPointF(b.left() - 5, b.center().y())), int(TextTool::MoveArrowCursor));
        QVERIFY(f.tool.isOverFrame());
        // Thirty pixels right of the text is outside the band: the plain arrow.
        QCOMPARE(hover(QPointF(b.right() + 30, b.center().y())), int(Tool::Arrow));
        QVERIFY(!f.tool.isOverFrame());
        // Shift-click inside selects from the caret.
        f.tool.currentTextCursor()->setPosition(0);
        // Shift-click near the right end of "Frame text", length 10, extends from the caret at 0
        // to a position of at least 9.
        f.click(QPointF(b.right() - 12, b.center().y()), Qt::ShiftModifier);
        QVERIFY(f.tool.isEditing());
        QCOMPARE(f.tool.currentTextCursor()->anchor(), 0);
        QVERIFY(f.tool.currentTextCursor()->position() >= 9);
        const int layers = int(f.p()->layers().size());
        // A click outside the band ends editing without creating a layer.
        f.click(QPointF(b.right() + 30, b.center().y()));
        QVERIFY(!f.tool.isEditing());
        QCOMPARE(int(f.p()->layers().size()), layers);
        // Into the text again: editing, no new layer.
        f.click(QPointF(b.left() + 12, b.center().y()));
        QVERIFY(f.tool.isEditing());
        QCOMPARE(int(f.p()->layers().size()), layers);
        QVERIFY(f.tool.currentTextCursor()->position() <= 1);
        // Far from it: a new layer.
        f.click(QPointF(b.right() + 30, b.center().y()));
        f.click(QPointF(20, 250));
        QCOMPARE(int(f.p()->layers().size()), layers + 1);
        QVERIFY(f.doc()->isEmpty());
    }

    // A new layer carries the tool's format in an empty document and adds only the "New Layer" step.
    void newLayerStartsEmptyWithTheFormat()
    {
        Fixture f;
        // Every setting is made before any text layer exists, so it lives on the tool and must be
        // carried into the new layer.
        f.tool.setBold(true);
        f.tool.setItalic(true);
        f.tool.setUnderline(true);
        f.tool.setTextColour(QColor(200, 30, 40));
        f.tool.setPointSize(48.0f);
        f.tool.setAlign(2);
        const QString family = f.tool.fontFamily();
        QVERIFY(!family.isEmpty());
        // Fractional coordinates are dropped: the layer lands at (50, 80).
        f.click(QPointF(50.7, 80.2));
        QVERIFY(f.layer());
        QVERIFY(f.tool.isEditing());
        QCOMPARE(f.layer()->position(), QPointF(50, 80));
        QCOMPARE(f.layer()->align(), 2);
        QVERIFY(f.doc()->isEmpty());
        // The document's own undo stays empty; edits are recorded only as steps on the project's
        // stack.
        QVERIFY(!f.doc()->isUndoAvailable());
        QCOMPARE(f.steps(), 1);
        QCOMPARE(f.lastStep(), QStringLiteral("New Layer"));
        f.type(QStringLiteral("x"));
        const QTextCharFormat x = formatAt(f.doc(), 0);
        QCOMPARE(x.fontWeight(), int(QFont::Bold));
        QVERIFY(x.fontItalic());
        QVERIFY(x.fontUnderline());
        QVERIFY(!x.fontStrikeOut());
        QCOMPARE(x.foreground().color(), QColor(200, 30, 40));
        // 48 points at the Fixture's 72 dpi on the 96 dpi desktop is stored as 48 * 72 / 96 = 36.
        QCOMPARE(x.fontPointSize(), 36.0);
        QCOMPARE(x.fontFamilies().toStringList().value(0), family);
        QCOMPARE(f.steps(), 2);
        QCOMPARE(f.lastStep(), QStringLiteral("Edit Text"));
        // The first undo removes the typed "x", the second the layer itself, leaving the bitmap
        // layer current.
        f.p()->undo();
        QVERIFY(f.doc()->isEmpty());
        f.p()->undo();
        QVERIFY(!f.layer());
    }

    // The selection goes out as markup and text and comes back in with its formatting.
    void copyPasteRoundTrip()
    {
        Fixture f;
        f.write(QStringLiteral("Hello world"));
        QTextCursor* c = f.tool.currentTextCursor();
        // Bold and colour go on indices 1 to 3, "ell", so the copied "Hello" has mixed formatting.
        c->setPosition(1);
        c->setPosition(4, QTextCursor::KeepAnchor);
        f.tool.setBold(true);
        f.tool.setTextColour(QColor(10, 200, 30));
        c->setPosition(0);
        c->setPosition(5, QTextCursor::KeepAnchor);
        QVERIFY(f.key(Qt::Key_C, Qt::ControlModifier));
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        // The clipboard gets both HTML and plain text.
        QVERIFY(data && data->hasHtml());
        QCOMPARE(data->text(), QStringLiteral("Hello"));
        // Ctrl+End moves to 11 without selecting, so the paste is appended after "world".
        f.key(Qt::Key_End, Qt::ControlModifier);
        QVERIFY(f.key(Qt::Key_V, Qt::ControlModifier));
        QCOMPARE(f.doc()->toPlainText(), QStringLiteral("Hello worldHello"));
        for (int i = 0; i < 5; ++i) {
            // Each pasted character at 11 to 15 must match the character it was copied from at 0
            // to 4.
            const QTextCharFormat a = formatAt(f.doc(), i), b = formatAt(f.doc(), 11 + i);
            QCOMPARE(b.fontWeight() > QFont::Normal, a.fontWeight() > QFont::Normal);
            QCOMPARE(b.foreground().color(), a.foreground().color());
        }
        // Index 12 is the copy of "e", which was bold; index 11 is the copy of "H", which was not.
        QCOMPARE(formatAt(f.doc(), 12).fontWeight(), int(QFont::Bold));
        QCOMPARE(formatAt(f.doc(), 11).fontWeight() > QFont::Normal, false);
        // Plain text alone pastes as text.
        auto* plain = new QMimeData;
        plain->setText(QStringLiteral("!"));
        QGuiApplication::clipboard()->setMimeData(plain);
        QVERIFY(f.key(Qt::Key_V, Qt::ControlModifier));
        QCOMPARE(f.doc()->toPlainText(), QStringLiteral("Hello worldHello!"));
    }

    void hostilePastes_data()
    {
        QTest::addColumn<QString>("html");
        // -1 is used where whether anything is inserted is left open, so only the absence of a
        // crash, a hang or a file read is checked.
        QTest::addColumn<int>("inserted"); // 1 yes, 0 no, -1 either
        QTest::newRow("image of /dev/zero") << "a<img src=\"/dev/zero\">b" << 1;
        QTest::newRow("image url of /dev/zero") << "a<img src=\"file:///dev/zero\" width=20 height=20>b" << 1;
        // @FILE@ is replaced in hostilePastes with the path of a real image in a temporary
        // directory.
        QTest::newRow("image of a local file") << "a<img src=\"@FILE@\">b" << 1;
        QTest::newRow("table background") << "<table background=\"/dev/zero\"><tr><td>a</td></tr></table>" << 1;
        QTest::newRow("style sheet link") << "<link rel=\"stylesheet\" href=\"/dev/zero\"/>ab" << 1;
        QTest::newRow("css background image") << "<p style=\"background-image: url(/dev/zero)\">ab</p>" << 1;
        QTest::newRow("huge image size") << "<img src=\"@FILE@\" width=2000000000 height=2000000000>" << 1;
        QString nested;
        // Four hundred tables opened and never closed.
        for (int i = 0; i < 400; ++i) nested += QStringLiteral("<table><tr><td>");
        nested += QStringLiteral("deep");
        QTest::newRow("deeply nested tables") << nested << 1;
        QString big;
        while (big.size() < 3 * 1024 * 1024) big += QStringLiteral("<b>x</b><i>y</i>");
        QTest::newRow("megabytes of markup") << big << 0;
        QString broken;
        while (broken.size() < 600 * 1024) broken += QStringLiteral("<span style=\"font-size:99999pt;\"><<x&#;");
        QTest::newRow("malformed markup") << broken << -1;
    }
    // Pasted markup loads nothing it names and never crashes, hangs or grows without limit.
    void hostilePastes()
    {
        QFETCH(QString, html);
        QFETCH(int, inserted);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("secret.png"));
        // A real image file, so a paste that did load local files would find data and the resource
        // check would catch it.
        QImage(8, 8, QImage::Format_ARGB32).save(file);
        html.replace(QStringLiteral("@FILE@"), file);
        Fixture f;
        f.write(QStringLiteral("ab"));
        auto* data = new QMimeData;
        data->setHtml(html);
        // Plain text travels alongside the markup; where a row expects nothing inserted, the
        // unchanged text shows that this fallback was not pasted either.
        data->setText(QStringLiteral("plain"));
        QGuiApplication::clipboard()->setMimeData(data);
        const QString before = f.doc()->toPlainText();
        QVERIFY(f.key(Qt::Key_V, Qt::ControlModifier));
        if (inserted >= 0) QCOMPARE(f.doc()->toPlainText() != before, inserted == 1);
        // Laying out and drawing the text reads no file.
        f.layer()->textBounds();
        std::unique_ptr<ImageSurface> raster(f.layer()->rasterise());
        for (const QString& name : {QStringLiteral("/dev/zero"), QStringLiteral("file:///dev/zero"), file}) {
            // Whatever the document holds for each name must be empty, showing nothing was loaded
            // for it.
            const QVariant r = f.doc()->resource(QTextDocument::ImageResource, QUrl(name));
            QVERIFY(r.toByteArray().isEmpty());
        }
        // A refused paste must say so through the window's error tips.
        if (inserted == 0) QVERIFY(!f.window.errorTips.isEmpty());
    }

    // The caret and the selection are drawn only while editing; the overlay tolerates a layer that
    // went away.
    void layerRemovedUnderTheTool()
    {
        Fixture f;
        f.write(QStringLiteral("gone"));
        // The first undo removes the typing and the second the layer, while the tool still thinks
        // it is editing it.
        f.p()->undo(); // the typing
        f.p()->undo(); // the layer
        QVERIFY(!qobject_cast<TextLayer*>(f.p()->currentLayer()));
        // Keys are refused once the edited layer is gone, rather than going to a removed document.
        QVERIFY(!f.key(Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
        // A click afterwards starts afresh with a new layer.
        f.click(QPointF(30, 30));
        QVERIFY(f.layer());
        QVERIFY(f.tool.isEditing());
    }
};

// Creates the application object that the clipboard and fonts need and runs every private slot;
// the moc include below supplies the Q_OBJECT code for a class declared in a .cpp file.
QTEST_MAIN(TestTextTool)
#include "tst_texttool.moc"
