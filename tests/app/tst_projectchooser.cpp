#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/MainView.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/Project.h"
#include "document/Tool.h"
#include "document/UndoStack.h"
#include "document/layers/Layer.h"
#include "filters/FilterRegistry.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageFile.h"
#include "imaging/ImageProvider.h"
#include "imaging/ImageSurface.h"
#include "imaging/ObjectModel.h"
#include "items/CursorTable.h"
#include "items/ImageCanvasItem.h"
#include "items/ImagePreviewItem.h"
#include "items/Resources.h"
#include "support/ProjectChooserItem.h"
#include "support/SharedWindow.h"
#include "tools/BrushSettings.h"
#include "tools/BrushTool.h"
#include "tools/ToolRegistry.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QQuickItem>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>

// The project chooser a hand-off of two files shows: it has the keyboard, Escape, Return or Enter
// hides it; the preview of a 6000 x 4 photo (a preview side under one pixel by the plain scale) shows
// the photo's pixels, not "No Image". While it shows, shown by Ctrl+G or by a hand-off, no key reaches
// the tool, the window's shortcuts or the document, Tab included, and the hiding keys still hide it;
// neither does a wheel turn or a press inside it, nor a key typed after one. However it hides, the
// canvas's tool has the keyboard at once. A key's press and release reach the same receiver. The
// layer selector shows the shown document's layer however another document is shown.

namespace {

constexpr QRgb kThin = qRgb(30, 160, 90);

// The previews under an item, through the visual tree (a repeater's tiles are not its QObject children).
void previews(QQuickItem* item, QList<ImagePreviewItem*>* found)
{
    if (auto* preview = qobject_cast<ImagePreviewItem*>(item)) found->append(preview);
    for (QQuickItem* child : item->childItems())
        previews(child, found);
}

QKeyCombination keyOf(const QString& name)
{
    return QKeySequence::fromString(name, QKeySequence::PortableText)[0];
}

void click(Morvanta& window, const QString& name)
{
    const QKeyCombination key = keyOf(name);
    QTest::keyClick(window.windowHandle(), key.key(), key.keyboardModifiers());
}

// What a key may not change while the chooser shows.
struct DocumentState
{
    Project* current = nullptr;
    Tool* tool = nullptr;
    int projects = 0;
    int index = 0;
    int steps = 0;
    bool clean = true;
    int layers = 0;
    bool selection = false;
    QPoint position;
    QImage pixels;
};

DocumentState stateOf(Morvanta& window, Project* project)
{
    project->flushCommands();
    const ImageSurface* surface = project->currentLayer()->pixelSurface();
    return {window.project(),
            window.currentTool(),
            int(window.openProjects()->count()),
            project->undoStack()->index(),
            project->undoStack()->count(),
            project->undoStack()->isClean(),
            int(project->layers().size()),
            project->hasSelection(),
            surface->pos(),
            surface->toImage()};
}

// Names what differs, empty when nothing does.
QString differences(const DocumentState& before, const DocumentState& after)
{
    QStringList changed;
    if (after.current != before.current) changed << QStringLiteral("current project");
    if (after.tool != before.tool) changed << QStringLiteral("tool");
    if (after.projects != before.projects) changed << QStringLiteral("open projects %1").arg(after.projects);
    if (after.index != before.index || after.steps != before.steps)
        changed << QStringLiteral("undo step %1 of %2").arg(after.index).arg(after.steps);
    if (after.clean != before.clean) changed << QStringLiteral("clean state");
    if (after.layers != before.layers) changed << QStringLiteral("layers %1").arg(after.layers);
    if (after.selection != before.selection) changed << QStringLiteral("selection");
    if (after.position != before.position)
        changed << QStringLiteral("layer at %1,%2").arg(after.position.x()).arg(after.position.y());
    if (after.pixels != before.pixels) changed << QStringLiteral("layer pixels");
    return changed.join(QStringLiteral(", "));
}

// The tile of a project's preview in the chooser (its mouse area fills it).
QQuickItem* tileOf(QQuickItem* shown, Project* project)
{
    QList<ImagePreviewItem*> tiles;
    previews(shown, &tiles);
    for (ImagePreviewItem* item : tiles)
        if (item->imageProvider() == project->preview()) return item;
    return nullptr;
}

// An item of the main view's document by object name, through the visual tree.
QQuickItem* findItem(QQuickItem* item, const QString& name)
{
    if (!item) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findItem(child, name)) return found;
    return nullptr;
}

QPoint centreOf(QQuickItem* item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// A point of the chooser outside its tiles and buttons, over the canvas (in the margin round its
// background, at the top's middle: no panel lies there).
QPoint besideTheTiles(QQuickItem* shown)
{
    return shown->mapToScene(QPointF(shown->width() / 2, 20)).toPoint();
}

// One notch of the wheel over a point of the main view.
void turnWheel(Morvanta& window, const QPoint& at, Qt::KeyboardModifiers modifiers)
{
    QWidget* view = window.mainView();
    QWheelEvent wheel(QPointF(at), QPointF(view->mapToGlobal(at)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
}

// Counts the releases of one key that reach an object.
class ReleaseCounter : public QObject
{
public:
    ReleaseCounter(int key, int* count) : m_key(key), m_count(count) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(event)->key() == m_key &&
            !static_cast<QKeyEvent*>(event)->isAutoRepeat())
            ++*m_count;
        return false;
    }

private:
    int m_key;
    int* m_count;
};

// The text the layer selector in the bottom bar shows.
QString selectorText(Morvanta& window)
{
    QQuickItem* selector = findItem(window.mainView()->rootObject(), QStringLiteral("layerSelector"));
    if (!selector) return QStringLiteral("(no layer selector)");
    for (QQuickItem* item : selector->findChildren<QQuickItem*>())
        if (QByteArray(item->metaObject()->className()).startsWith("QQuickText") &&
            !item->inherits("QQuickTextInput"))
            return item->property("text").toString();
    return QStringLiteral("(no text)");
}

} // namespace

class TestProjectChooser : public QObject
{
    Q_OBJECT
    std::unique_ptr<SharedWindow> m_shared;
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Cobbleheron"));
        QCoreApplication::setApplicationName(QStringLiteral("Morvanta"));
        QSettings().clear();
        initImageFileLibrary();
        initMorvantaResources();
        registerDeclarativeTypes();
        initColourTables();
        initCursors(96);
        registerFilters();
        m_shared = std::make_unique<SharedWindow>();
        QVERIFY(m_dir.isValid());
        QImage thin(6000, 4, QImage::Format_RGB32);
        thin.fill(kThin);
        QVERIFY(thin.save(m_dir.filePath(QStringLiteral("thin.png"))));
        QImage plain(300, 200, QImage::Format_RGB32);
        plain.fill(qRgb(200, 40, 40));
        QVERIFY(plain.save(m_dir.filePath(QStringLiteral("plain.png"))));
        // A photo not open yet, for the documents a hand-off or an open adds.
        plain.fill(qRgb(40, 200, 40));
        QVERIFY(plain.save(m_dir.filePath(QStringLiteral("other.png"))));
    }
    void cleanupTestCase()
    {
        m_shared.reset();
        QSettings().clear();
        deleteLiveFilters();
        freeCursors();
        freeColourTables();
    }
    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:|QML|ReferenceError|TypeError")));
    }

    void handOffShowsAChooserTheKeyboardHides_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("tool"); // the canvas's tool: the box selection and crop tools take
                                           // Escape and Return themselves
        for (const char* tool : {"", "BoxSelectTool", "CropTool"}) {
            const QString name = *tool ? QString::fromLatin1(tool) : QStringLiteral("first tool");
            QTest::newRow(qPrintable(QStringLiteral("Escape, %1").arg(name)))
                << int(Qt::Key_Escape) << QString::fromLatin1(tool);
            QTest::newRow(qPrintable(QStringLiteral("Return, %1").arg(name)))
                << int(Qt::Key_Return) << QString::fromLatin1(tool);
            QTest::newRow(qPrintable(QStringLiteral("Enter, %1").arg(name)))
                << int(Qt::Key_Enter) << QString::fromLatin1(tool);
        }
    }
    void handOffShowsAChooserTheKeyboardHides()
    {
        QFETCH(int, key);
        QFETCH(QString, tool);
        Morvanta& window = m_shared->window();
        if (!tool.isEmpty()) {
            Tool* chosen = window.toolRegistry()->tool(tool.toLatin1().constData());
            QVERIFY(chosen);
            window.setTool(chosen);
        }
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // The thin photo last: the current document, whose passes make its preview.
        window.onAppMsgReceived(
            {m_dir.filePath(QStringLiteral("plain.png")), m_dir.filePath(QStringLiteral("thin.png"))});
        QCOMPARE(window.openProjects()->count(), 2);
        QQuickItem* shown = chooser(window);
        QVERIFY(shown);
        QTRY_VERIFY(isShown(shown));
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY(shown->hasActiveFocus());

        // The thin photo's tile shows its pixels.
        auto* thin = static_cast<Project*>(window.openProjects()->objects().at(1));
        QCOMPARE(window.project(), thin);
        ImagePreviewItem* tile = nullptr;
        QList<ImagePreviewItem*> tiles;
        previews(shown, &tiles);
        for (ImagePreviewItem* item : tiles)
            if (item->imageProvider() == thin->preview()) tile = item;
        QVERIFY(tile);
        const auto previewIs = [&] {
            const QImage image = tile->imageProvider()->image();
            return image.height() == 1 && image.width() >= 1 && image.pixel(0, 0) == kThin &&
                   image.pixel(image.width() - 1, 0) == kThin;
        };
        QTRY_VERIFY2(previewIs(), qPrintable(QStringLiteral("preview %1 x %2, %3")
                                                 .arg(tile->imageProvider()->image().width())
                                                 .arg(tile->imageProvider()->image().height())
                                                 .arg(tile->imageProvider()->image().isNull()
                                                          ? 0u
                                                          : tile->imageProvider()->image().pixel(0, 0),
                                                      8, 16)));
        QVERIFY2(
            tile->imageWidth() >= 1 && tile->imageHeight() >= 1,
            qPrintable(QStringLiteral("shown %1 x %2").arg(tile->imageWidth()).arg(tile->imageHeight())));

        QTest::keyClick(window.windowHandle(), Qt::Key(key));
        QTRY_VERIFY(!isShown(shown));
        // The key went to the chooser alone: both documents are still open.
        QCOMPARE(window.openProjects()->count(), 2);
    }

    void keysWhileShownReachNothingElse_data()
    {
        QTest::addColumn<bool>("handOff");     // shown by a hand-off, else by Ctrl+G
        QTest::addColumn<QStringList>("keys"); // pressed while it shows
        QTest::addColumn<QString>("hiding");   // the key that then hides it
        const struct
        {
            const char* name;
            QStringList keys;
            const char* hiding;
        } cases[] = {
            {"Left", {QStringLiteral("Left")}, "Escape"},
            {"Right", {QStringLiteral("Right")}, "Escape"},
            {"Up", {QStringLiteral("Up")}, "Return"},
            {"Down", {QStringLiteral("Down")}, "Enter"},
            {"Shift+Left", {QStringLiteral("Shift+Left")}, "Escape"},
            {"Tab, Escape", {QStringLiteral("Tab")}, "Escape"},
            {"Tab, Return", {QStringLiteral("Tab")}, "Return"},
            {"Tab, Tab, Left",
             {QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Left")},
             "Enter"},
            {"Shift+Tab", {QStringLiteral("Shift+Backtab")}, "Escape"},
            {"Tab, Ctrl+G", {QStringLiteral("Tab"), QStringLiteral("Ctrl+G")}, "Escape"},
            {"undo", {QStringLiteral("Ctrl+Z")}, "Escape"},
            {"duplicate layer", {QStringLiteral("Ctrl+J")}, "Escape"},
            {"fill selection", {QStringLiteral("Del")}, "Escape"},
            {"brush tool", {QStringLiteral("B")}, "Escape"},
            {"next project", {QStringLiteral("Ctrl+Tab")}, "Return"},
        };
        for (bool handOff : {false, true})
            for (const auto& c : cases)
                QTest::newRow(
                    qPrintable(QStringLiteral("%1, %2").arg(handOff ? "hand-off" : "Ctrl+G", c.name)))
                    << handOff << c.keys << QString::fromLatin1(c.hiding);
    }
    // A photo moved once by the Move tool's arrow keys, then the chooser shown over it: the keys
    // pressed while it shows change nothing, and once it hides the tool has the arrows again.
    void keysWhileShownReachNothingElse()
    {
        QFETCH(bool, handOff);
        QFETCH(QStringList, keys);
        QFETCH(QString, hiding);
        Morvanta& window = m_shared->window();
        Tool* move = window.toolRegistry()->tool("MoveTool");
        QVERIFY(move);
        window.setTool(move);
        int dialogs = 0;
        setModalDialogRunner([&](QDialog*) {
            ++dialogs;
            return int(QDialog::Rejected);
        });
        const auto noRunner = qScopeGuard([] { setModalDialogRunner({}); });
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        const QString photo = m_dir.filePath(QStringLiteral("plain.png"));
        QQuickItem* shown = nullptr;
        showTwoPhotos(window, &shown);
        if (QTest::currentTestFailed()) return;
        Project* project = window.project();
        QVERIFY(project && project->filename().endsWith(QLatin1String("plain.png")));

        // The tool takes the arrows while nothing is shown over the photo.
        const QPoint start = project->currentLayer()->pixelSurface()->pos();
        click(window, QStringLiteral("Right"));
        QTRY_VERIFY(project->currentLayer()->pixelSurface()->pos() != start);
        const QPoint step = project->currentLayer()->pixelSurface()->pos() - start;
        project->flushCommands();
        QTRY_COMPARE(project->undoStack()->index(), 1);

        if (handOff)
            window.onAppMsgReceived({photo});
        else
            click(window, QStringLiteral("Ctrl+G"));
        QTRY_VERIFY(isShown(shown));
        QTRY_VERIFY(shown->hasActiveFocus());
        QCOMPARE(window.project(), project);
        const DocumentState before = stateOf(window, project);
        QVERIFY(!before.clean);

        for (const QString& key : keys) {
            QVERIFY2(keyOf(key).key() != Qt::Key_unknown, qPrintable(key));
            click(window, key);
        }
        QCOMPARE(differences(before, stateOf(window, project)), QString());
        QCOMPARE(dialogs, 0);
        QVERIFY(isShown(shown));
        QVERIFY(shown->hasActiveFocus());

        click(window, hiding);
        QTRY_VERIFY(!isShown(shown));
        QCOMPARE(differences(before, stateOf(window, project)), QString());

        // The keys are the tool's again (the move joins the step before it), and once its step has
        // landed a late one of the keys above would have too.
        click(window, QStringLiteral("Right"));
        QTRY_COMPARE(project->currentLayer()->pixelSurface()->pos(), before.position + step);
        DocumentState moved = before;
        moved.position += step;
        QCOMPARE(differences(moved, stateOf(window, project)), QString());
        QCOMPARE(dialogs, 0);
    }

    void aKeyHeldFromBeforeGoesToTheToolWhenLetGo_data()
    {
        QTest::addColumn<bool>("handOff");
        QTest::newRow("Ctrl+G") << false;
        QTest::newRow("hand-off") << true;
    }
    // The paint brush picks colours while Alt is down: an Alt pressed before the chooser shows and
    // let go while it shows ends that mode, and one pressed while it shows never reaches the brush.
    void aKeyHeldFromBeforeGoesToTheToolWhenLetGo()
    {
        QFETCH(bool, handOff);
        Morvanta& window = m_shared->window();
        Tool* brush = window.toolRegistry()->tool("PaintBrush");
        QVERIFY(brush);
        window.setTool(brush);
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        const QString photo = m_dir.filePath(QStringLiteral("plain.png"));
        QQuickItem* shown = nullptr;
        showTwoPhotos(window, &shown);
        if (QTest::currentTestFailed()) return;
        const int free = brush->cursorIndex();

        QTest::keyPress(window.windowHandle(), Qt::Key_Alt);
        QTRY_VERIFY(brush->cursorIndex() != free);
        if (handOff)
            window.onAppMsgReceived({photo});
        else
            click(window, QStringLiteral("Ctrl+G"));
        QTRY_VERIFY(isShown(shown));
        QVERIFY(brush->cursorIndex() != free);
        QTest::keyRelease(window.windowHandle(), Qt::Key_Alt);
        QTRY_COMPARE(brush->cursorIndex(), free);
        QVERIFY(isShown(shown));

        QTest::keyPress(window.windowHandle(), Qt::Key_Alt);
        QCOMPARE(brush->cursorIndex(), free);
        QTest::keyRelease(window.windowHandle(), Qt::Key_Alt);
        QCOMPARE(brush->cursorIndex(), free);
        click(window, QStringLiteral("Escape"));
        QTRY_VERIFY(!isShown(shown));
    }

    void theToolHasTheKeyboardOnceItHides_data()
    {
        QTest::addColumn<bool>("handOff"); // shown by a hand-off, else by Ctrl+G
        QTest::addColumn<QString>("way");  // how it hides
        for (bool handOff : {false, true})
            for (const char* way : {"click on the other photo's tile", "click on the shown photo's tile",
                                    "new project, Ok", "new project, Cancel", "press beside the tiles",
                                    "right press on a tile", "Escape", "Return", "Enter"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(handOff ? "hand-off" : "Ctrl+G", way)))
                    << handOff << QString::fromLatin1(way);
    }
    // However the chooser hides, the Move tool's Right arrow moves the shown document's layer at once,
    // without a click in the view first.
    void theToolHasTheKeyboardOnceItHides()
    {
        QFETCH(bool, handOff);
        QFETCH(QString, way);
        Morvanta& window = m_shared->window();
        Tool* move = window.toolRegistry()->tool("MoveTool");
        QVERIFY(move);
        window.setTool(move);
        const bool newProject = way.startsWith(QLatin1String("new project"));
        const bool accept = way.endsWith(QLatin1String("Ok"));
        int dialogs = 0;
        setModalDialogRunner([&](QDialog*) {
            ++dialogs;
            return int(accept ? QDialog::Accepted : QDialog::Rejected);
        });
        const auto noRunner = qScopeGuard([] { setModalDialogRunner({}); });
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        QQuickItem* shown = nullptr;
        showTwoPhotos(window, &shown);
        if (QTest::currentTestFailed()) return;
        auto* thin = static_cast<Project*>(window.openProjects()->objects().at(0));

        if (handOff)
            window.onAppMsgReceived({m_dir.filePath(QStringLiteral("plain.png"))});
        else
            click(window, QStringLiteral("Ctrl+G"));
        QTRY_VERIFY(isShown(shown));
        QTRY_VERIFY(shown->hasActiveFocus());
        // The tiles in their places.
        QTRY_COMPARE(shown->opacity(), 1.0);
        QTRY_COMPARE(shown->scale(), 1.0);
        Project* expected = window.project();
        const int projects = int(window.openProjects()->count());
        QWidget* view = window.mainView();
        if (way.startsWith(QLatin1String("click on"))) {
            if (way.contains(QLatin1String("other"))) expected = thin;
            QQuickItem* tile = tileOf(shown, expected);
            QVERIFY(tile);
            QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, centreOf(tile));
        } else if (newProject) {
            QQuickItem* button = findItem(shown, QStringLiteral("newProjectButton"));
            QVERIFY(button);
            QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, centreOf(button));
            QTRY_COMPARE(dialogs, 1);
            if (accept) {
                QTRY_COMPARE(int(window.openProjects()->count()), projects + 1);
                expected = window.project();
            }
        } else if (way == QLatin1String("press beside the tiles")) {
            QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, besideTheTiles(shown));
        } else if (way == QLatin1String("right press on a tile")) {
            QQuickItem* tile = tileOf(shown, thin);
            QVERIFY(tile);
            QTest::mouseClick(view, Qt::RightButton, Qt::NoModifier, centreOf(tile));
        } else {
            click(window, way);
        }
        QVERIFY(!isShown(shown));
        QCOMPARE(window.project(), expected);
        QCOMPARE(dialogs, newProject ? 1 : 0);

        // At once, while it still fades out.
        Project* project = window.project();
        QVERIFY(project && project->currentLayer() && project->currentLayer()->pixelSurface());
        const QPoint start = project->currentLayer()->pixelSurface()->pos();
        click(window, QStringLiteral("Right"));
        QTRY_VERIFY2(project->currentLayer()->pixelSurface()->pos() != start,
                     "the Move tool's Right arrow did not move the layer");
    }

    void inputInsideItReachesNothingBehind_data()
    {
        QTest::addColumn<QString>("input"); // made while it shows
        QTest::addColumn<QString>("key");   // typed after it
        for (const char* input : {"wheel over a tile", "Ctrl+wheel over a tile", "wheel beside the tiles",
                                  "Ctrl+wheel over the new-project button", "press on a tile let go beside it"})
            for (const char* key : {"Ctrl+Z", "Del", "Ctrl+J"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(input, key)))
                    << QString::fromLatin1(input) << QString::fromLatin1(key);
    }
    // A photo moved once by the Move tool, the paint brush chosen, then the chooser shown by Ctrl+G: a
    // wheel turn or a press inside it changes neither the zoom nor the brush's size, and the key typed
    // after it changes nothing in the document, its history or the window.
    void inputInsideItReachesNothingBehind()
    {
        QFETCH(QString, input);
        QFETCH(QString, key);
        Morvanta& window = m_shared->window();
        Tool* move = window.toolRegistry()->tool("MoveTool");
        auto* brush = qobject_cast<BrushTool*>(window.toolRegistry()->tool("PaintBrush"));
        QVERIFY(move && brush);
        window.setTool(move);
        int dialogs = 0;
        setModalDialogRunner([&](QDialog*) {
            ++dialogs;
            return int(QDialog::Rejected);
        });
        const auto noRunner = qScopeGuard([] { setModalDialogRunner({}); });
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        QQuickItem* shown = nullptr;
        showTwoPhotos(window, &shown);
        if (QTest::currentTestFailed()) return;
        Project* project = window.project();
        const QPoint start = project->currentLayer()->pixelSurface()->pos();
        click(window, QStringLiteral("Right"));
        QTRY_VERIFY(project->currentLayer()->pixelSurface()->pos() != start);
        project->flushCommands();
        QTRY_COMPARE(project->undoStack()->index(), 1);
        window.setTool(brush);
        const float size = brush->settings()->size();

        click(window, QStringLiteral("Ctrl+G"));
        QTRY_VERIFY(isShown(shown));
        QTRY_COMPARE(shown->opacity(), 1.0);
        QTRY_COMPARE(shown->scale(), 1.0);
        const DocumentState before = stateOf(window, project);
        QVERIFY(!before.clean);
        const float zoom = window.canvas()->zoom();
        QQuickItem* tile = tileOf(shown, project);
        QQuickItem* button = findItem(shown, QStringLiteral("newProjectButton"));
        QVERIFY(tile && button);
        const QPoint beside = besideTheTiles(shown);
        QWidget* view = window.mainView();
        if (input == QLatin1String("wheel over a tile")) {
            turnWheel(window, centreOf(tile), Qt::NoModifier);
        } else if (input == QLatin1String("Ctrl+wheel over a tile")) {
            turnWheel(window, centreOf(tile), Qt::ControlModifier);
        } else if (input == QLatin1String("wheel beside the tiles")) {
            turnWheel(window, beside, Qt::NoModifier);
        } else if (input == QLatin1String("Ctrl+wheel over the new-project button")) {
            turnWheel(window, centreOf(button), Qt::ControlModifier);
        } else {
            QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, centreOf(tile));
            QTest::mouseMove(view, beside);
            QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, beside);
        }
        QVERIFY(isShown(shown));
        QCOMPARE(window.canvas()->zoom(), zoom);
        QCOMPARE(brush->settings()->size(), size);

        click(window, key);
        QCOMPARE(differences(before, stateOf(window, project)), QString());
        QCOMPARE(dialogs, 0);
        QVERIFY(isShown(shown));
        click(window, QStringLiteral("Escape"));
        QTRY_VERIFY(!isShown(shown));
        QCOMPARE(differences(before, stateOf(window, project)), QString());
        QCOMPARE(window.canvas()->zoom(), zoom);
        QCOMPARE(brush->settings()->size(), size);
        QCOMPARE(dialogs, 0);
    }

    void aKeysPressAndReleaseReachOneReceiver_data()
    {
        QTest::addColumn<QStringList>("steps"); // "press", "repeat" (an auto-repeated press), "release"
                                                // of Alt; "Ctrl+G", "hand-off" and "Escape"
        QTest::addColumn<int>("releasesOnToTheTool"); // Alt's releases the window hands to the tool
        const QString ctrlG = QStringLiteral("Ctrl+G"), handOff = QStringLiteral("hand-off");
        const QString press = QStringLiteral("press"), repeat = QStringLiteral("repeat"),
                      release = QStringLiteral("release");
        QTest::newRow("held from before, repeated while Ctrl+G's chooser shows")
            << QStringList{press, ctrlG, repeat, repeat, release} << 1;
        QTest::newRow("held from before, repeated while a hand-off's chooser shows")
            << QStringList{press, handOff, repeat, repeat, release} << 1;
        QTest::newRow("held from before, a second hand-off") << QStringList{press, handOff, handOff, release} << 1;
        QTest::newRow("pressed while Ctrl+G's chooser shows, a hand-off")
            << QStringList{ctrlG, press, handOff, release} << 0;
        QTest::newRow("pressed while a hand-off's chooser shows, a second hand-off")
            << QStringList{handOff, press, handOff, release} << 0;
        QTest::newRow("pressed and repeated while it shows, a hand-off, repeated")
            << QStringList{ctrlG, press, repeat, handOff, repeat, release} << 0;
        QTest::newRow("pressed while it shows, let go once Escape hid it")
            << QStringList{ctrlG, press, QStringLiteral("Escape"), release} << 0;
    }
    // The paint brush picks colours while Alt is down. An Alt the brush saw pressed has its release
    // handed on to the brush, however often it repeats while the chooser shows and however often the
    // chooser is shown again; an Alt pressed while the chooser shows is the chooser's, its release too,
    // also once the chooser has hidden.
    void aKeysPressAndReleaseReachOneReceiver()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, releasesOnToTheTool);
        Morvanta& window = m_shared->window();
        auto* brush = window.toolRegistry()->tool("PaintBrush");
        QVERIFY(brush);
        window.setTool(brush);
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        QQuickItem* shown = nullptr;
        showTwoPhotos(window, &shown);
        if (QTest::currentTestFailed()) return;
        const int free = brush->cursorIndex();
        // Alt's releases that the view leaves to the window, which hands them to the canvas's tool.
        int released = 0;
        ReleaseCounter counter(Qt::Key_Alt, &released);
        window.installEventFilter(&counter);
        const auto noCounter = qScopeGuard([&] { window.removeEventFilter(&counter); });
        bool heldByTheTool = false;
        for (const QString& step : steps) {
            if (step == QLatin1String("press")) {
                heldByTheTool = !isShown(shown);
                QTest::keyPress(window.windowHandle(), Qt::Key_Alt);
                if (heldByTheTool)
                    QTRY_VERIFY(brush->cursorIndex() != free);
                else
                    QCOMPARE(brush->cursorIndex(), free);
            } else if (step == QLatin1String("repeat")) {
                qt_handleKeyEvent(window.windowHandle(), QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier,
                                  QString(), true);
            } else if (step == QLatin1String("release")) {
                QTest::keyRelease(window.windowHandle(), Qt::Key_Alt);
                QTRY_COMPARE(brush->cursorIndex(), free);
            } else if (step == QLatin1String("hand-off")) {
                window.onAppMsgReceived({m_dir.filePath(QStringLiteral("plain.png"))});
                QTRY_VERIFY(isShown(shown));
                QTRY_VERIFY(shown->hasActiveFocus());
            } else if (step == QLatin1String("Ctrl+G")) {
                click(window, step);
                QTRY_VERIFY(isShown(shown));
            } else {
                click(window, step);
                QTRY_VERIFY(!isShown(shown));
            }
            QVERIFY2(heldByTheTool || brush->cursorIndex() == free,
                     qPrintable(QStringLiteral("the brush picks colours after %1").arg(step)));
        }
        QCOMPARE(released, releasesOnToTheTool);
        QCOMPARE(brush->cursorIndex(), free);
        if (isShown(shown)) {
            click(window, QStringLiteral("Escape"));
            QTRY_VERIFY(!isShown(shown));
        }
    }

    void layerSelectorShowsTheShownDocumentsLayer_data()
    {
        QTest::addColumn<QString>("way"); // how another document is shown
        for (const char* way : {"Ctrl+Tab", "Ctrl+Shift+Tab", "hand-off", "open", "close", "chooser pick"})
            QTest::newRow(way) << QString::fromLatin1(way);
    }
    // The shown photo's layer renamed "abc": once another document is shown the layer selector in the
    // bottom bar shows that document's current layer, also after a tool change, and "abc" again when
    // the renamed photo is shown again.
    void layerSelectorShowsTheShownDocumentsLayer()
    {
        QFETCH(QString, way);
        Morvanta& window = m_shared->window();
        Tool* move = window.toolRegistry()->tool("MoveTool");
        Tool* brush = window.toolRegistry()->tool("PaintBrush");
        QVERIFY(move && brush);
        window.setTool(move);
        setModalDialogRunner([](QDialog*) { return int(DialogView::Discard); });
        const auto noRunner = qScopeGuard([] { setModalDialogRunner({}); });
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        QQuickItem* shown = nullptr;
        showTwoPhotos(window, &shown);
        if (QTest::currentTestFailed()) return;
        Project* renamed = window.project();
        auto* thin = static_cast<Project*>(window.openProjects()->objects().at(0));
        QVERIFY(renamed->currentLayer() && thin->currentLayer());
        window.setWithUndo(QStringLiteral("Rename Layer"), renamed->currentLayer(), QStringLiteral("name"),
                           QStringLiteral("abc"));
        QTRY_COMPARE(selectorText(window), QStringLiteral("abc"));

        if (way == QLatin1String("Ctrl+Tab") || way == QLatin1String("Ctrl+Shift+Tab")) {
            click(window, way);
        } else if (way == QLatin1String("hand-off")) {
            window.onAppMsgReceived({m_dir.filePath(QStringLiteral("other.png"))});
            QTRY_VERIFY(isShown(shown));
        } else if (way == QLatin1String("open")) {
            QVERIFY(window.openProjectFile(m_dir.filePath(QStringLiteral("other.png"))));
        } else if (way == QLatin1String("close")) {
            QVERIFY(window.closeProject(renamed));
        } else {
            click(window, QStringLiteral("Ctrl+G"));
            QTRY_VERIFY(isShown(shown));
            QTRY_COMPARE(shown->opacity(), 1.0);
            QTRY_COMPARE(shown->scale(), 1.0);
            QQuickItem* tile = tileOf(shown, thin);
            QVERIFY(tile);
            QTest::mouseClick(window.mainView(), Qt::LeftButton, Qt::NoModifier, centreOf(tile));
        }
        QTRY_VERIFY(window.project() && window.project() != renamed);
        Project* other = window.project();
        QVERIFY(other->currentLayer());
        const QString name = other->currentLayer()->name();
        QVERIFY(name != QLatin1String("abc"));
        QTRY_COMPARE(selectorText(window), name);
        window.setTool(brush);
        QTRY_COMPARE(selectorText(window), name);

        if (way == QLatin1String("close")) return;
        window.selectProject(int(window.openProjects()->objects().indexOf(renamed)));
        QTRY_COMPARE(window.project(), renamed);
        QTRY_COMPARE(selectorText(window), QStringLiteral("abc"));
    }

private:
    // The window shown and active, the two photos handed to it, and the chooser that showed for them
    // hidden again (shown is set to it): the plain photo is current.
    void showTwoPhotos(Morvanta& window, QQuickItem** shown)
    {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.onAppMsgReceived(
            {m_dir.filePath(QStringLiteral("thin.png")), m_dir.filePath(QStringLiteral("plain.png"))});
        QCOMPARE(window.openProjects()->count(), 2);
        *shown = chooser(window);
        QVERIFY(*shown);
        QTRY_VERIFY(isShown(*shown));
        click(window, QStringLiteral("Escape"));
        QTRY_VERIFY(!isShown(*shown));
    }
};

QTEST_MAIN(TestProjectChooser)
#include "tst_projectchooser.moc"
