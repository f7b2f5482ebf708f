// The Edit menu's clipboard entries: names, texts, shortcuts and tips, their place after Redo and
// before the Transform submenu, and Copy, Copy Merged, Cut and Paste through them on an injected
// clipboard, each step undone.
#include "app/DialogHost.h"
#include "app/MessageDialog.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/layers/BitmapLayer.h"
#include "document/commands/HistoryCommand.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/UndoStack.h"
#include "document/commands/ClipboardAccess.h"
#include "document/commands/CommandRegistry.h"
#include "imaging/ColourTables.h"
#include "items/CursorTable.h"
#include "items/Resources.h"

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Test clipboard that puts itself in place of the real one while it lives and takes itself out
// when destroyed. It hands back whatever `offered` holds and counts each image written to it.
class FakeClipboard : public ClipboardAccess
{
public:
    FakeClipboard() { setClipboardAccess(this); }
    ~FakeClipboard() override { setClipboardAccess(nullptr); }
    ClipboardImage image() override { return offered; }
    void setImage(const QImage& image) override
    {
        ++writes;
        // A write becomes a decoded offer of the same image. A Paste after a Copy therefore reads
        // back exactly the pixels the Copy wrote.
        offered = {ClipboardImage::Decoded, image, image.size(), QString()};
    }
    ClipboardImage offered;
    // Counts setImage calls: 0 when no project is open, 1 after the first Copy, 2 after the Cut.
    int writes = 0;
};

} // namespace

class TestClipboardMenus : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Test mode and a cleared QSettings keep settings from the user's profile, or from earlier
    // runs, from affecting what the menus show.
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
    void cleanupTestCase()
    {
        QSettings().clear();
        freeCursors();
        freeColourTables();
    }

    void entries_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shortcut");
        QTest::addColumn<QString>("tip");
        QTest::newRow("cut") << "actionCut" << "Cut" << "Ctrl+X" << "Cut the selected pixels from the current layer";
        QTest::newRow("copy") << "actionCopy" << "Copy" << "Ctrl+C"
                              << "Copy the selected pixels of the current layer to the clipboard";
        QTest::newRow("copy merged") << "actionCopy_Merged" << "Copy Merged" << "Ctrl+Shift+C"
                                     << "Copy the merged result of all layers to the clipboard";
        QTest::newRow("paste") << "actionPaste" << "Paste" << "Ctrl+V" << "Paste the clipboard contents to a new layer";
    }
    void entries()
    {
        QFETCH(QString, action);
        QFETCH(QString, text);
        QFETCH(QString, shortcut);
        QFETCH(QString, tip);
        // The window is built before the fake clipboard, so the clipboard is destroyed first and
        // is taken out while the window still exists.
        Morvanta window({QStringLiteral("morvanta")});
        FakeClipboard clipboard;
        auto* a = window.findChild<QAction*>(action);
        QVERIFY(a);
        QCOMPARE(a->text(), text);
        QCOMPARE(a->shortcut().toString(QKeySequence::PortableText), shortcut);
        QCOMPARE(a->statusTip(), tip);
        QVERIFY(!a->isEnabled()); // no project yet
        // In the Edit menu, after Redo and before the Transform submenu, in the order Cut, Copy, Copy
        // Merged, Paste.
        auto* undo = window.findChild<QAction*>(QStringLiteral("actionUndo"));
        auto* transform = window.findChild<QMenu*>(QStringLiteral("menuTransform"));
        QVERIFY(undo && transform);
        QMenu* edit = nullptr;
        // The Edit menu is recognised as the menu that holds Undo rather than by its name; if
        // several menus held Undo, the last one found would be used.
        for (QMenu* m : window.findChildren<QMenu*>())
            if (m->actions().contains(undo)) edit = m;
        QVERIFY(edit);
        const QList<QAction*> list = edit->actions();
        const int at = int(list.indexOf(a));
        QVERIFY(at > list.indexOf(window.findChild<QAction*>(QStringLiteral("actionRedo"))));
        QVERIFY(at < list.indexOf(transform->menuAction()));
        const char* order[] = {"actionCut", "actionCopy", "actionCopy_Merged", "actionPaste"};
        // Three comparisons of neighbouring entries (Cut<Copy, Copy<Copy Merged, Copy
        // Merged<Paste) fix the order of all four.
        for (int i = 0; i < 3; ++i)
            QVERIFY(list.indexOf(window.findChild<QAction*>(QLatin1String(order[i]))) <
                    list.indexOf(window.findChild<QAction*>(QLatin1String(order[i + 1]))));
        a->trigger(); // no project: nothing happens
        QCOMPARE(clipboard.writes, 0);
    }

    void editsThroughTheMenus()
    {
        Morvanta window({QStringLiteral("morvanta")});
        FakeClipboard clipboard;
        // A 40 x 30 blue-grey image with one red pixel at (5,6), the top-left corner of the box
        // selected below. So the copied image has red at (0,0), and the merged copy has red at
        // (5,6).
        QImage image(40, 30, QImage::Format_ARGB32);
        image.fill(0xff3366ccu);
        image.setPixel(5, 6, 0xffff0000u);
        auto* project = new Project(image, nullptr);
        window.addProject(project);
        auto trigger = [&](const char* name) {
            auto* a = window.findChild<QAction*>(QLatin1String(name));
            QVERIFY2(a && a->isEnabled(), name);
            a->trigger();
        };
        auto* layer = qobject_cast<BitmapLayer*>(project->currentLayer());
        QVERIFY(layer);
        UndoStack* history = project->undoStack();

        // Copy of a box: the clipboard holds its pixels, the window its rectangle; no step.
        project->selection()->mask()->fillRect(Selection::Selected, StepRect(QRect(5, 6, 4, 3), 1));
        // The bounds are recomputed after the mask is filled directly, so Copy sees the 4 x 3 box
        // and not the previous empty bounds.
        project->selection()->updateBounds();
        trigger("actionCopy");
        QCOMPARE(clipboard.writes, 1);
        QCOMPARE(clipboard.offered.image.size(), QSize(4, 3));
        QCOMPARE(clipboard.offered.image.pixel(0, 0), 0xffff0000u);
        QCOMPARE(window.copiedRect(), QRect(5, 6, 4, 3));
        // Copying changes no pixels and pushes no undo step, so the history index stays 0.
        QCOMPARE(history->index(), 0);

        // Paste lands on the copied rectangle, above the layer; undo takes it out.
        trigger("actionPaste");
        // The command at index - 1 is the one most recently pushed.
        QCOMPARE(history->command(history->index() - 1)->name(), QStringLiteral("Paste"));
        QCOMPARE(project->layers().size(), 2);
        auto* pasted = qobject_cast<BitmapLayer*>(project->currentLayer());
        QVERIFY(pasted && pasted != layer);
        // The pasted layer's pixels sit at the rectangle the window remembered from the Copy,
        // (5,6) 4 x 3, and not at the canvas origin.
        QCOMPARE(pasted->pixels()->rect(), QRect(5, 6, 4, 3));
        project->undo();
        QCOMPARE(project->layers().size(), 1);
        QCOMPARE(project->currentLayer(), static_cast<Layer*>(layer));

        // Cut clears the box; undo brings it back.
        trigger("actionCut");
        QCOMPARE(history->command(history->index() - 1)->name(), QStringLiteral("Cut"));
        QCOMPARE(clipboard.writes, 2);
        // The top byte is alpha: the cut pixel is fully transparent, while (4,6), just left of the
        // box, keeps the fill colour.
        QCOMPARE(layer->pixels()->pixel(5, 6) >> 24, 0u);
        QCOMPARE(layer->pixels()->pixel(4, 6), 0xff3366ccu);
        project->undo();
        QCOMPARE(layer->pixels()->pixel(5, 6), 0xffff0000u);

        // Copy Merged with nothing selected: the whole canvas.
        trigger("actionSelect_None");
        // With no selection, Copy Merged takes the whole 40 x 30 canvas. The red pixel is back at
        // (5,6) because the Cut was undone.
        trigger("actionCopy_Merged");
        QCOMPARE(clipboard.offered.image.size(), QSize(40, 30));
        QCOMPARE(clipboard.offered.image.pixel(5, 6), 0xffff0000u);
        QCOMPARE(window.copiedRect(), QRect(0, 0, 40, 30));

        // An image too large, or one that did not come, is refused: no step, no layer, and a message
        // that says why.
        QStringList messages;
        // Each modal dialog is handed here instead of being shown: a message box's text is
        // recorded, and 1 is returned as the dialog's result.
        setModalDialogRunner([&](QDialog* dialog) {
            if (auto* box = qobject_cast<MessageDialog*>(dialogController(dialog))) messages << box->text();
            return 1;
        });
        // The guard removes the runner when the test leaves this scope, including an early return
        // from a failed check, so later tests see real dialogs.
        const auto noRunner = qScopeGuard([] { setModalDialogRunner({}); });
        const int steps = history->index();
        // An offer that reports a size but carries no image; the refusal message must quote that
        // size.
        clipboard.offered = {ClipboardImage::TooLarge, QImage(), QSize(70000, 10), QString()};
        trigger("actionPaste");
        QCOMPARE(history->index(), steps);
        QCOMPARE(project->layers().size(), 1);
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().contains(QLatin1String("70000 x 10 pixels")), qPrintable(messages.first()));
        // An unreadable offer carries its reason, which the message repeats after a colon and ends
        // with a full stop.
        clipboard.offered = {ClipboardImage::Undecodable, QImage(), QSize(),
                             QStringLiteral("the program that holds it stopped sending it")};
        trigger("actionPaste");
        QCOMPARE(history->index(), steps);
        QCOMPARE(project->layers().size(), 1);
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.last(), QStringLiteral("The image on the clipboard could not be read: the program that holds "
                                                 "it stopped sending it."));
    }
};

QTEST_MAIN(TestClipboardMenus)
#include "tst_clipboardmenus.moc"
