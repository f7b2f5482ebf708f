/*
 * Tests the new-project dialog's controller and the window's File > New and Close All actions.
 * FakeClipboard registers itself as the clipboard access while it lives, so each controller reads
 * the image a test offers. Runner installs a modal-dialog runner that answers each dialog by its
 * controller's type and records the close questions and message texts. The controller tests call
 * NewProjectController directly: its defaults, its proposals from the clipboard, unit conversion
 * and size texts. The window tests trigger real actions with a Runner in place. Shared resources,
 * types, tables, cursors and filters are set up once in initTestCase and freed in cleanupTestCase.
 */
#include "app/ConfirmCloseProjectController.h"
#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/MessageDialog.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "app/dialogs/NewProjectController.h"
#include "document/layers/BitmapLayer.h"
#include "document/commands/HistoryCommand.h"
#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/UndoStack.h"
#include "document/commands/ClipboardAccess.h"
#include "filters/FilterRegistry.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageSurface.h"
#include "imaging/ObjectModel.h"
#include "items/CursorTable.h"
#include "items/Resources.h"
#include "support/SlowClipboard.h"

#include <QAction>
#include <QDialog>
#include <QQuickItem>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

// File > New (the new-project dialog and its controller) and File > Close All.

namespace {

// Each test declares its FakeClipboard before the controller or window, so the board outlives them
// and stays registered for as long as they might read the clipboard.
class FakeClipboard : public ClipboardAccess
{
public:
    FakeClipboard() { setClipboardAccess(this); }
    ~FakeClipboard() override { setClipboardAccess(nullptr); }
    // Counts each read and hands back whatever `offered` holds at that moment, so a test can
    // change the offer between polls.
    ClipboardImage image() override
    {
        ++reads;
        return offered;
    }
    // Stores the image as decoded, with its own size and an empty string; the corrupt case in
    // createProject assigns `offered` directly instead.
    void setImage(const QImage& image) override { offered = {ClipboardImage::Decoded, image, image.size(), QString()}; }
    void offer(const QImage& image) { setImage(image); }
    ClipboardImage offered;
    int reads = 0;
};

QImage filled(int w, int h, quint32 colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// The project's mutex is held while the merged surface is read. The QImage built over the raw bits
// does not own them, so `.copy()` makes an owned image that stays valid after the lock is
// released.
QImage projectPixels(Project* p)
{
    QMutexLocker lock(&p->mutex());
    ImageSurface* merged = p->mergedSurface();
    return QImage(reinterpret_cast<const uchar*>(merged->constBits()), merged->width(), merged->height(),
                  QImage::Format_ARGB32)
        .copy();
}

// An edit with nothing to undo: the project counts as modified.
class MarkCommand : public HistoryCommand
{
public:
    // Running this command pushes it on the undo stack, so the stack is no longer clean; undo and
    // redo do nothing, because only the modified flag matters.
    MarkCommand() : HistoryCommand(QStringLiteral("Mark")) {}
    void undo() override {}
    void redo() override {}
};

// Answers the dialogs the window runs: the new-project dialog through `onNew` (given the controller
// and the shown document), the close question with the next answer, message boxes with Ok.
struct Runner
{
    // Returns the dialog's result code; while it is unset, the new-project dialog is rejected.
    std::function<int(NewProjectController*, QQuickItem*)> onNew;
    QList<int> closeAnswers;
    QStringList questions;
    QStringList messages;
    Runner()
    {
        // Dispatch by controller type. For new-project, onNew gets the QML root of the dialog's
        // view. For the close question, the project's filename is recorded and the next queued
        // answer is used, or Reject once the queue is empty. For a message box, the text is
        // recorded and 1 is returned. Any other dialog gets 0.
        setModalDialogRunner([this](QDialog* dialog) {
            QObject* controller = dialogController(dialog);
            if (auto* c = qobject_cast<NewProjectController*>(controller)) {
                auto* view = dialog->findChild<DialogView*>();
                QQuickItem* root = view ? view->rootObject() : nullptr;
                return onNew ? onNew(c, root) : int(DialogView::Reject);
            }
            if (auto* q = qobject_cast<ConfirmCloseProjectController*>(controller)) {
                questions << q->project()->filename();
                return closeAnswers.isEmpty() ? int(DialogView::Reject) : closeAnswers.takeFirst();
            }
            if (auto* box = qobject_cast<MessageDialog*>(controller)) {
                messages << box->text();
                return 1;
            }
            return 0;
        });
    }
    // Clears the runner so that later dialogs do not call into a destroyed Runner through the
    // captured `this`.
    ~Runner() { setModalDialogRunner({}); }
};

// A missing item yields a text that names it, so a failed comparison shows which object name was
// not found.
QString textOf(QQuickItem* root, const char* name)
{
    QQuickItem* item = root ? root->findChild<QQuickItem*>(QLatin1String(name)) : nullptr;
    return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

} // namespace

class TestNewProject : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Test mode redirects the standard paths, and the settings are cleared, so each run starts
        // from the defaults the tests expect, such as 72 dpi and 800 x 600.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Cobbleheron"));
        QCoreApplication::setApplicationName(QStringLiteral("Morvanta"));
        QSettings().clear();
        initMorvantaResources();
        registerDeclarativeTypes();
        initColourTables();
        initCursors(96);
        registerFilters();
    }
    void cleanupTestCase()
    {
        QSettings().clear();
        deleteLiveFilters();
        freeCursors();
        freeColourTables();
    }
    // Any warning that mentions qrc, QML or a script error fails the current test, which catches
    // broken dialog documents.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:|QML|ReferenceError|TypeError"))); }

    // The controller's document: size, resolution, background, or the clipboard's image.
    void createProject_data()
    {
        QTest::addColumn<QString>("clipboard"); // none, image, corrupt, huge
        QTest::addColumn<bool>("fromClipboard");
        QTest::addColumn<bool>("transparent");
        QTest::addColumn<QSize>("proposed");
        QTest::addColumn<bool>("offered"); // hasClipboardImage
        QTest::addColumn<QSize>("created"); // empty: refused
        QTest::addColumn<quint32>("pixel"); // the composite's top-left pixel
        // The 800 x 600 proposal is the default when the clipboard offers nothing.
        QTest::newRow("empty clipboard: white 800 x 600") << "none" << false << false << QSize(800, 600) << false
                                                          << QSize(800, 600) << 0xffffffffu;
        QTest::newRow("transparent background") << "none" << false << true << QSize(800, 600) << false
                                                << QSize(800, 600) << 0x00000000u;
        QTest::newRow("clipboard image proposed, blank made") << "image" << false << false << QSize(1024, 768) << true
                                                              << QSize(1024, 768) << 0xffffffffu;
        QTest::newRow("clipboard image made") << "image" << true << false << QSize(1024, 768) << true
                                              << QSize(1024, 768) << 0xff336699u;
        // An undecodable offer counts as no image: hasClipboardImage is false, so asking to create
        // from the clipboard is ignored and the default size is made.
        QTest::newRow("corrupt clipboard data ignored") << "corrupt" << true << false << QSize(800, 600) << false
                                                        << QSize(800, 600) << 0xffffffffu;
        // 70000 is above 65535. The image is still offered and its size proposed, but
        // createProject returns null with an error naming the limit.
        QTest::newRow("70000 x 1 clipboard image refused") << "huge" << true << false << QSize(70000, 1) << true
                                                           << QSize() << 0u;
    }
    void createProject()
    {
        QFETCH(QString, clipboard);
        QFETCH(bool, fromClipboard);
        QFETCH(bool, transparent);
        QFETCH(QSize, proposed);
        QFETCH(bool, offered);
        QFETCH(QSize, created);
        QFETCH(quint32, pixel);
        FakeClipboard board;
        if (clipboard == QLatin1String("image")) board.offer(filled(1024, 768, 0xff336699u));
        if (clipboard == QLatin1String("huge")) board.offer(filled(70000, 1, 0xff336699u));
        if (clipboard == QLatin1String("corrupt")) board.offered = {ClipboardImage::Undecodable, QImage(), QSize(), QString()};

        NewProjectController c;
        QCOMPARE(c.projectDpi(), 72);
        QCOMPARE(c.fillCol(), QColor(255, 255, 255, 255));
        QVERIFY(!c.fillTransparent());
        QCOMPARE(QSize(c.projectWidth(), c.projectHeight()), proposed);
        QCOMPARE(c.hasClipboardImage(), offered);
        c.setFillTransparent(transparent);
        c.setCreateFromClipboard(fromClipboard);
        // The flag only sticks while an image is offered. In the corrupt row it is set to true but
        // reads back false.
        QCOMPARE(c.createFromClipboard(), fromClipboard && offered);

        QString error;
        std::unique_ptr<Project> project(c.createProject(&error));
        if (created.isEmpty()) {
            QVERIFY(!project);
            QVERIFY2(error.contains(QLatin1String("65535")), qPrintable(error));
            return;
        }
        QVERIFY(project);
        QVERIFY(error.isEmpty());
        QCOMPARE(QSize(project->width(), project->height()), created);
        QCOMPARE(project->dpi(), 72);
        QCOMPARE(project->layers().size(), 1);
        QCOMPARE(project->layers().first()->name(), QStringLiteral("Background"));
        QCOMPARE(project->currentLayer(), project->layers().first());
        auto* layer = qobject_cast<BitmapLayer*>(project->layers().first());
        QVERIFY(layer);
        // A transparent background has no pixels at all.
        QCOMPARE(layer->pixels()->width() == 0, transparent);
        // Modified until saved.
        QVERIFY(!project->undoStack()->isClean());
        const QImage pixels = projectPixels(project.get());
        QCOMPARE(pixels.size(), created);
        // Both opposite corners are checked, so the fill covers the whole composite and not just
        // its start.
        QCOMPARE(quint32(pixels.pixel(0, 0)), pixel);
        QCOMPARE(quint32(pixels.pixel(created.width() - 1, created.height() - 1)), pixel);
    }

    // The clipboard is polled once a second: a new image of another size is proposed, one of the same
    // size is not taken.
    void clipboardPolling()
    {
        FakeClipboard board;
        board.offer(filled(1024, 768, 0xff336699u));
        NewProjectController c;
        QCOMPARE(c.projectWidth(), 1024);
        QSignalSpy previews(c.clipboardImage(), &ImageProvider::imageChanged);
        // Same size, other pixels: not taken.
        board.offer(filled(1024, 768, 0xff000000u));
        // Calling the tick slot directly gives one poll without waiting for the timer. A
        // same-sized image is not taken, so no preview signal fires and the old pixels stay.
        c.onTimerTicked();
        QCOMPARE(previews.count(), 0);
        QCOMPARE(c.clipboardImage()->image().pixel(0, 0), 0xff336699u);
        // Another size: taken on the next tick of the dialog's own timer, and proposed.
        board.offer(filled(640, 480, 0xff00ff00u));
        c.setProjectWidth(300);
        // Here the dialog's own timer, ticking once a second, has to pick up the new size. The 640
        // proposal replaces the typed 300 because the clipboard image's size changed.
        QTRY_COMPARE_WITH_TIMEOUT(c.projectWidth(), 640, 10000);
        QCOMPARE(c.projectHeight(), 480);
        QCOMPARE(previews.count(), 1);
        QCOMPARE(c.clipboardImage()->image().pixel(0, 0), 0xff00ff00u);
        // A proposal made while creating from the clipboard follows too; switching the flag back
        // keeps the size.
        c.setCreateFromClipboard(true);
        QVERIFY(c.createFromClipboard());
        // Switching create-from-clipboard off again leaves the image's size in place rather than
        // restoring the earlier width.
        c.setCreateFromClipboard(false);
        QCOMPARE(c.projectWidth(), 640);
    }

    // Another program's image takes a while to come: the dialog's controller is made at once, proposes
    // the size the image's header declares before the image has come, takes the image when it comes
    // (keeping a size the user typed meanwhile), and cancels a read still under way when it goes.
    void slowClipboard()
    {
        // SlowClipboard holds each read until `released`. `runs` counts the reads started, and
        // `cancelled` records that a read was abandoned.
        SlowClipboard board;
        board.picture = filled(1500, 700, 0xff224466u);
        {
            NewProjectController c;
            QTRY_COMPARE(board.runs.load(), 1);
            // The size comes from the image's header while the pixels are still held back, so no
            // image is available yet.
            QTRY_COMPARE(QSize(c.projectWidth(), c.projectHeight()), QSize(1500, 700));
            QVERIFY(!c.hasClipboardImage());
            QVERIFY(c.clipboardImage()->image().isNull());
            // Another tick while the read is under way starts no second read.
            c.onTimerTicked();
            // Still one read: a tick during a read does not start another.
            QCOMPARE(board.runs.load(), 1);
            c.setProjectWidth(900);
            QSignalSpy previews(c.clipboardImage(), &ImageProvider::imageChanged);
            board.released = true;
            QTRY_VERIFY(c.hasClipboardImage());
            QCOMPARE(previews.count(), 1);
            QCOMPARE(c.clipboardImage()->image().size(), QSize(1500, 700));
            // When the image arrives it becomes the preview, but a width the user typed meanwhile
            // (900) is kept. Only choosing create-from-clipboard applies the image's 1500.
            QCOMPARE(c.projectWidth(), 900); // what the user typed stays
            c.setCreateFromClipboard(true);
            QCOMPARE(c.projectWidth(), 1500);
        }
        // A read still under way when the dialog goes is cancelled, and the controller waits for it.
        board.released = false;
        board.runs = 0;
        {
            NewProjectController c;
            QTRY_COMPARE(c.projectWidth(), 1500);
        }
        // Destroying the controller cancelled the pending read, and the controller waited for it
        // before going away.
        QVERIFY(board.cancelled.load());
    }

    // The size fields in each unit, the clamps and the texts under the fields.
    void units_data()
    {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<int>("units");
        // Units are 0 pixels, 1 inches, 2 cm and 3 mm. For example, 800 px at 72 dpi is 800 / 72 =
        // 11.11 in, or × 2.54 = 28.22 cm; at 300 dpi it is 800 / 300 × 25.4 = 67.73 mm.
        QTest::addColumn<QString>("shownWidth"); // 800 pixels in that unit, two decimals
        QTest::addColumn<double>("typed");
        QTest::addColumn<int>("pixels");
        // The typed value converts back to pixels: 2 in × 72 = 144, 2.54 cm at 72 dpi = 72, and
        // 1.5 in × 300 = 450.
        QTest::newRow("inches at 72: 800 -> 11.11, 2 -> 144") << 72 << 1 << "11.11" << 2.0 << 144;
        QTest::newRow("cm at 72") << 72 << 2 << "28.22" << 2.54 << 72;
        QTest::newRow("mm at 300") << 300 << 3 << "67.73" << 25.4 << 300;
        QTest::newRow("inches at 300: 1.5 -> 450") << 300 << 1 << "2.67" << 1.5 << 450;
        QTest::newRow("pixels: 0 clamps to 1") << 72 << 0 << "800.00" << 0.0 << 1;
        QTest::newRow("pixels: negative clamps to 1") << 72 << 0 << "800.00" << -5.0 << 1;
        QTest::newRow("pixels round to nearest") << 72 << 0 << "800.00" << 99.6 << 100;
        // A dpi of 0 is raised to 1, so 800 px shows as 800.00 in and 3 in becomes 3 px.
        QTest::newRow("dpi 0 clamps to 1") << 0 << 1 << "800.00" << 3.0 << 3;
        // 1e12 in × 72 dpi would overflow an int; the width is clamped to 1000000000 pixels
        // instead.
        QTest::newRow("inches beyond the int range stay finite") << 72 << 1 << "11.11" << 1.0e12 << 1000000000;
    }
    void units()
    {
        QFETCH(int, dpi);
        QFETCH(int, units);
        QFETCH(QString, shownWidth);
        QFETCH(double, typed);
        QFETCH(int, pixels);
        FakeClipboard board;
        NewProjectController c;
        c.setProjectDpi(dpi);
        QVERIFY(c.projectDpi() >= 1);
        c.setUnits(units);
        QCOMPARE(QString::number(c.fieldWidth(), 'f', 2), shownWidth);
        // The height field must match the controller's own conversion of 600 px from pixels into
        // the chosen unit at the clamped dpi.
        QCOMPARE(QString::number(c.fieldHeight(), 'f', 2),
                 QString::number(NewProjectController::convertUnits(600, 0, units, c.projectDpi()), 'f', 2));
        c.setFieldWidth(typed);
        QCOMPARE(c.projectWidth(), pixels);
        QCOMPARE(c.projectHeight(), 600);
        // Back to pixels the field shows the pixels.
        c.setUnits(0);
        // Switching back to pixels shows the stored pixel count, rounded or clamped, and not the
        // value typed in the other unit.
        QCOMPARE(c.fieldWidth(), double(pixels));
    }

    void sizeTexts_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("pixelRes");
        QTest::addColumn<QString>("imageSize");
        // The size text rounds width × height × 4 bytes to whole MiB. For example, 800 × 600 × 4 =
        // 1,920,000 bytes ≈ 1.83 → "2Mb", 10000² × 4 ≈ 381.47 → "381Mb", and 1 × 1 → "0Mb".
        QTest::newRow("800 x 600") << 800 << 600 << "800x600" << "2Mb";
        QTest::newRow("1 x 1") << 1 << 1 << "1x1" << "0Mb";
        QTest::newRow("10000 x 10000") << 10000 << 10000 << "10000x10000" << "381Mb";
        QTest::newRow("1024 x 1024") << 1024 << 1024 << "1024x1024" << "4Mb";
    }
    void sizeTexts()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QString, pixelRes);
        QFETCH(QString, imageSize);
        FakeClipboard board;
        NewProjectController c;
        c.setProjectWidth(width);
        c.setProjectHeight(height);
        QCOMPARE(c.pixelResText(), pixelRes);
        QCOMPARE(c.imageSizeText(), imageSize);
    }

    // File > New in the window: the real dialog document, then the answer.
    void newThroughMenu_data()
    {
        QTest::addColumn<bool>("withProject");
        QTest::addColumn<QString>("clipboard"); // none, image, huge
        QTest::addColumn<int>("answer");
        QTest::addColumn<QSize>("created"); // empty: nothing added
        QTest::addColumn<int>("messages");
        const int ok = DialogView::Accept, cancel = DialogView::Reject;
        QTest::newRow("welcome screen, Ok") << false << "none" << ok << QSize(800, 600) << 0;
        QTest::newRow("welcome screen, Cancel") << false << "none" << cancel << QSize() << 0;
        QTest::newRow("beside a project, Ok") << true << "none" << ok << QSize(800, 600) << 0;
        QTest::newRow("from the clipboard") << false << "image" << ok << QSize(1024, 768) << 0;
        // The oversized clipboard image gets past the dialog, but the creation error appears as
        // one message box and no project is added.
        QTest::newRow("clipboard too large: the document's error") << false << "huge" << ok << QSize() << 1;
    }
    void newThroughMenu()
    {
        QFETCH(bool, withProject);
        QFETCH(QString, clipboard);
        QFETCH(int, answer);
        QFETCH(QSize, created);
        QFETCH(int, messages);
        FakeClipboard board;
        if (clipboard == QLatin1String("image")) board.offer(filled(1024, 768, 0xff336699u));
        if (clipboard == QLatin1String("huge")) board.offer(filled(70000, 1, 0xff336699u));
        Morvanta window({QStringLiteral("morvanta")});
        Project* before = nullptr;
        if (withProject) {
            // A 40 x 30 project is added first, so the new one must join it rather than replace it
            // and become the current project.
            before = new Project(filled(40, 30, 0xff000000u), nullptr);
            window.addProject(before);
        }
        QAction* a = window.action(QStringLiteral("actionNew_Project"));
        QVERIFY(!window.isPendingAction(a));
        QVERIFY(a->isEnabled());

        Runner runner;
        QStringList shown;
        runner.onNew = [&](NewProjectController* c, QQuickItem* root) {
            shown << textOf(root, "pixelResText") << textOf(root, "imageSizeText");
            QQuickItem* check = root ? root->findChild<QQuickItem*>(QStringLiteral("fromClipboardCheck")) : nullptr;
            shown << (check && check->isVisible() ? QStringLiteral("check") : QStringLiteral("no check"));
            // The runner ticks create-from-clipboard before answering, so the made size follows
            // the clipboard image.
            if (clipboard != QLatin1String("none")) c->setCreateFromClipboard(true);
            return answer;
        };
        a->trigger();
        const QString size = clipboard == QLatin1String("none") ? QStringLiteral("800x600")
                             : clipboard == QLatin1String("image") ? QStringLiteral("1024x768")
                                                                   : QStringLiteral("70000x1");
        // Entry 0 is the pixel-resolution text, with two spaces after the label. Entry 1, the
        // image-size text, is only collected. Entry 2 says whether the clipboard check box is
        // visible.
        QCOMPARE(shown.value(0), QStringLiteral("Pixel Res:  ") + size);
        QCOMPARE(shown.value(2), clipboard == QLatin1String("none") ? QStringLiteral("no check") : QStringLiteral("check"));
        QCOMPARE(runner.messages.size(), messages);
        // One project for the earlier project, if any, plus one for a new project that was made.
        const int expected = (withProject ? 1 : 0) + (created.isEmpty() ? 0 : 1);
        QCOMPARE(window.openProjects()->count(), expected);
        if (created.isEmpty()) {
            QCOMPARE(window.project(), before);
            if (messages) QVERIFY2(runner.messages.first().contains(QLatin1String("65535")), qPrintable(runner.messages.first()));
            return;
        }
        Project* p = window.project();
        QVERIFY(p && p != before);
        QCOMPARE(QSize(p->width(), p->height()), created);
        QVERIFY(!p->undoStack()->isClean());
        QVERIFY(p->filename().isEmpty());
        // A new project counts as modified: closing it asks.
        runner.closeAnswers << DialogView::Discard;
        QVERIFY(window.closeProject(p));
        QCOMPARE(runner.questions.size(), 1);
    }

    // Close All closes in the order the projects were opened, asking for each modified one, and stops
    // at the first one kept open.
    void closeAll_data()
    {
        // Each letter makes one project in opening order: m is modified through MarkCommand, c is
        // marked clean.
        QTest::addColumn<QString>("modified"); // one letter per project: m modified, c clean
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<int>("questions");
        QTest::addColumn<int>("left");
        const int discard = DialogView::Discard, cancel = DialogView::Reject;
        QTest::newRow("two modified, Cancel at the second") << "mm" << QList<int>{discard, cancel} << 2 << 1;
        QTest::newRow("two modified, Cancel at the first") << "mm" << QList<int>{cancel} << 1 << 2;
        QTest::newRow("two modified, both discarded") << "mm" << QList<int>{discard, discard} << 2 << 0;
        // Only the modified middle project is asked about; Discard closes it and the clean ones
        // close without a question.
        QTest::newRow("clean ones close unasked") << "cmc" << QList<int>{discard} << 1 << 0;
        // Cancel on the first project stops Close All, so the clean one after it is never reached
        // and both stay open.
        QTest::newRow("a clean one after a kept one stays") << "mc" << QList<int>{cancel} << 1 << 2;
    }
    void closeAll()
    {
        QFETCH(QString, modified);
        QFETCH(QList<int>, answers);
        QFETCH(int, questions);
        QFETCH(int, left);
        Morvanta window({QStringLiteral("morvanta")});
        QAction* a = window.action(QStringLiteral("actionClose_All"));
        QVERIFY(!a->isEnabled()); // nothing to close
        QList<Project*> projects;
        for (int i = 0; i < modified.size(); ++i) {
            // The file names differ, so each recorded question can be told apart; the widths also
            // differ (20 + i).
            auto* p = new Project(filled(20 + i, 10, 0xff808080u), nullptr);
            p->setFilename(QStringLiteral("/nowhere/p%1.mvx").arg(i));
            window.addProject(p);
            if (modified.at(i) == QLatin1Char('m'))
                (new MarkCommand())->run(p);
            else
                p->undoStack()->setClean();
            projects << p;
        }
        QVERIFY(a->isEnabled());
        Runner runner;
        runner.closeAnswers = answers;
        a->trigger();
        QCOMPARE(runner.questions.size(), questions);
        QCOMPARE(window.openProjects()->count(), left);
        // The survivors are the last ones opened, the first of them current (it was asked about).
        for (int i = 0; i < left; ++i)
            QCOMPARE(window.openProjects()->objects().at(i), projects.at(projects.size() - left + i));
        if (left > 0) QCOMPARE(window.project(), projects.at(projects.size() - left));
        else QCOMPARE(window.project(), nullptr);
    }
};

QTEST_MAIN(TestNewProject)
#include "tst_newproject.moc"
