#include "app/ConfirmCloseProjectController.h"
#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/FilterEditor.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/Tool.h"
#include "document/UndoStack.h"
#include "document/commands/CommandStages.h"
#include "document/commands/CommandThread.h"
#include "document/commands/HistoryCommand.h"
#include "document/commands/StrokeCommand.h"
#include "document/compositing/StrokeCompositor.h"
#include "document/layers/Layer.h"
#include "filters/Filter.h"
#include "filters/FilterCompute.h"
#include "filters/FilterRegistry.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageFile.h"
#include "imaging/ImageSurface.h"
#include "imaging/ObjectModel.h"
#include "imaging/Paint16Surface.h"
#include "items/CursorTable.h"
#include "items/ImageCanvasItem.h"
#include "items/Resources.h"
#include "support/CanvasWindow.h"
#include "support/DocumentDigest.h"
#include "support/SharedWindow.h"
#include "tools/ToolRegistry.h"

#include <QApplication>
#include <QDialog>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

// What reads a layer's pixels right after a stroke ended reads them with the stroke in: the stroke's
// step lands first even while the command thread is in the middle of applying it. Each row is done
// twice on a fresh photo: once with the stroke's apply held on the command thread when the reader
// starts (the test point of the command queue), once with the stroke landed before it. Both must leave
// the same history, pixels and selection, and undo and redo must restore them exactly.

namespace {

struct Outcome
{
    QStringList history; // the steps, then "@<index>"
    QByteArray pixels;   // every layer's rectangle and pixels
    QByteArray selection;
    bool operator==(const Outcome&) const = default;
};

Outcome outcomeOf(Project* project)
{
    project->flushCommands();
    return {historySteps(project), layerPixelsDigest(project), selectionDigest(project)};
}

bool settled(Project* project)
{
    return QTest::qWaitFor([&] { return !project->commandThread()->hasUnexecutedCommands(); }, 60000);
}

// Holds the command thread at the start of every command it applies until a flush waits for that
// command (or the hold ends), so that whatever the test does next meets a stroke being applied.
class ApplyHold
{
public:
    explicit ApplyHold(Project* project) : m_project(project)
    {
        setCommandStageHook([this](CommandStage stage) {
            std::unique_lock lock(m_mutex);
            if (stage == CommandStage::FlushWaiting) {
                m_flushWaited = true;
                m_released = true;
                m_changed.notify_all();
                return;
            }
            m_applying = true;
            m_changed.notify_all();
            // A deadline only, so that a reader that never flushes cannot hang the run.
            m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_released; });
        });
    }
    ~ApplyHold()
    {
        release();
        if (!settled(m_project)) qWarning("a held stroke did not land");
        setCommandStageHook({});
    }
    ApplyHold(const ApplyHold&) = delete;
    ApplyHold& operator=(const ApplyHold&) = delete;

    bool waitApplying()
    {
        return QTest::qWaitFor([this] {
            const std::lock_guard lock(m_mutex);
            return m_applying;
        }, 20000);
    }
    bool flushWaited()
    {
        const std::lock_guard lock(m_mutex);
        return m_flushWaited;
    }
    void release()
    {
        const std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    Project* m_project;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_applying = false;
    bool m_released = false;
    bool m_flushWaited = false;
};

// Opaque black wherever the stroke buffer holds paint.
class BlackStroke : public StrokeCompositor
{
public:
    ImageSurface* applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                               ImageSurface*, const StepRect& region) const override
    {
        const QRect r = region.rect & out->rect();
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                out->setPixel(x, y, strokeBuffer->pixel(x, y) >> 24 ? 0xff000000u : layerPixels->pixel(x, y));
        return out;
    }
};

QPoint viewPoint(Morvanta& window, float x, float y)
{
    ImageCanvasItem* canvas = window.canvas();
    return canvas->mapToScene(canvas->imageToView(x, y)).toPoint();
}

} // namespace

class TestReadsAfterStroke : public QObject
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
        QImage white(300, 200, QImage::Format_RGB32);
        white.fill(qRgb(255, 255, 255));
        QVERIFY(white.save(m_dir.filePath(QStringLiteral("white.png"))));
        setModalDialogRunner([](QDialog* dialog) {
            if (qobject_cast<ConfirmCloseProjectController*>(dialogController(dialog))) return int(DialogView::Discard);
            return int(DialogView::Accept);
        });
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

    // A white photo split by a black band down its middle; the reader acts on it.
    void readersSeeTheStrokeBeingApplied_data()
    {
        QTest::addColumn<QString>("reader");
        QTest::newRow("Invert by Ctrl+I") << QStringLiteral("invert");
        QTest::newRow("Gaussian Blur, its dialog accepted at once") << QStringLiteral("blur");
        QTest::newRow("fill tool clicked left of the band") << QStringLiteral("fill");
        QTest::newRow("magic wand clicked left of the band") << QStringLiteral("wand");
    }
    void readersSeeTheStrokeBeingApplied()
    {
        QFETCH(QString, reader);
        Outcome landed, held;
        bool waited = false;
        QVERIFY(runReader(reader, false, &landed, nullptr));
        QVERIFY(runReader(reader, true, &held, &waited));
        QCOMPARE(held.history, landed.history);
        QCOMPARE(held.pixels, landed.pixels);
        QCOMPARE(held.selection, landed.selection);
        QVERIFY2(waited, "the reader did not wait for the stroke being applied");
        // The band split the photo: a fill or a selection from its left half stops at it.
        if (reader == QLatin1String("fill") || reader == QLatin1String("wand"))
            QVERIFY(landed.history.size() == 3);
    }

    // Ctrl+Z in the middle of a photo's first stroke takes that stroke back; redo brings it back.
    void undoDuringTheFirstStrokeTakesItBack()
    {
        Morvanta& window = m_shared->window();
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        QVERIFY(shownAndActive(window));
        Project* project = openedAndShown(window, m_dir.filePath(QStringLiteral("white.png")));
        QVERIFY(project);
        chosenAfresh(window, window.toolRegistry()->tool("PaintBrush"));
        const QByteArray white = layerPixelsDigest(project);
        QByteArray painted;
        {
            ApplyHold hold(project);
            QWidget* view = window.mainView();
            QTest::mousePress(view, Qt::LeftButton, {}, viewPoint(window, 60, 100));
            for (int i = 1; i <= 6; ++i)
                QTest::mouseMove(view, viewPoint(window, 60 + 25 * i, 100));
            QTest::keyClick(window.windowHandle(), Qt::Key_Z, Qt::ControlModifier);
            QTest::mouseMove(view, viewPoint(window, 250, 120));
            QTest::mouseRelease(view, Qt::LeftButton, {}, viewPoint(window, 250, 120));
        }
        QVERIFY(settled(project));
        QCOMPARE(historySteps(project), (QStringList{QStringLiteral("Paintbrush"), QStringLiteral("@0")}));
        QVERIFY(project->undoStack()->isClean());
        QCOMPARE(layerPixelsDigest(project), white);
        QTest::keyClick(window.windowHandle(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(project->undoStack()->index(), 1);
        project->flushCommands();
        QVERIFY(layerPixelsDigest(project) != white);
    }

    // A slider's step committed by its timer while a stroke is held (the Layers panel's Opacity let go
    // just before the press) lands as its own step; the stroke goes on to the release.
    void aTimedCommitLeavesTheStrokeWhole()
    {
        Outcome beforeStroke, duringStroke;
        QVERIFY(runTimedCommit(false, &beforeStroke));
        QVERIFY(runTimedCommit(true, &duringStroke));
        QCOMPARE(duringStroke.history.size(), 3);
        QCOMPARE(duringStroke.history.value(1), QStringLiteral("Paintbrush"));
        QCOMPARE(duringStroke.history, beforeStroke.history);
        QCOMPARE(duringStroke.pixels, beforeStroke.pixels);
    }

private:
    // One go of a reader on a fresh photo, the band's stroke landed first or still being applied.
    bool runReader(const QString& reader, bool holdTheStroke, Outcome* out, bool* waited)
    {
        Morvanta& window = m_shared->window();
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        if (!shownAndActive(window)) return false;
        Project* project = openedAndShown(window, m_dir.filePath(QStringLiteral("white.png")));
        if (!project) return false;
        const bool byTool = reader == QLatin1String("fill") || reader == QLatin1String("wand");
        Tool* tool = window.toolRegistry()->tool(reader == QLatin1String("fill")   ? "FloodFillTool"
                                                 : reader == QLatin1String("wand") ? "MagicWandTool"
                                                                                   : "PaintBrush");
        if (!tool) return false;
        chosenAfresh(window, tool);
        QWidget* view = window.mainView();

        std::optional<ApplyHold> hold;
        if (holdTheStroke) hold.emplace(project);
        if (byTool) {
            // The band as a stroke committed while the tool is current.
            project->strokeBuffer()->fillRect(0xff000000u, StepRect(QRect(140, 0, 20, 200), 1));
            auto* stroke = new StrokeCommand(tool, new BlackStroke);
            stroke->setName(QStringLiteral("Band"));
            stroke->setDirtyRegion(QRect(140, 0, 20, 200));
            window.runCommand(stroke, tool);
        } else {
            // The band painted with the brush, from above the photo to below it.
            QTest::mousePress(view, Qt::LeftButton, {}, viewPoint(window, 150, -20));
            for (int i = 1; i <= 8; ++i)
                QTest::mouseMove(view, viewPoint(window, 150, -20 + 30 * i));
            QTest::mouseRelease(view, Qt::LeftButton, {}, viewPoint(window, 150, 220));
        }
        if (hold) {
            if (!hold->waitApplying()) {
                qWarning("the stroke was not applied");
                return false;
            }
        } else if (!settled(project)) {
            return false;
        }

        if (reader == QLatin1String("invert")) {
            QTest::keyClick(window.windowHandle(), Qt::Key_I, Qt::ControlModifier);
        } else if (reader == QLatin1String("blur")) {
            Filter* blur = createFilter(QStringLiteral("GaussianBlurFilter"));
            if (!blur) {
                qWarning("no Gaussian Blur");
                return false;
            }
            blur->setProperty("radius", 4.0f);
            window.onFilterTriggered(blur);
            FilterEditor* editor = window.filterEditor();
            if (!editor->dialog()) {
                qWarning("the Gaussian Blur dialog did not open");
                return false;
            }
            editor->dialog()->accept();
        } else {
            QTest::mouseClick(view, Qt::LeftButton, {}, viewPoint(window, 50, 100));
        }
        if (!QTest::qWaitFor([&] { return !window.isEditingAFilter(); }, 60000)) {
            qWarning("the filter edit did not end");
            return false;
        }
        if (waited) *waited = hold && hold->flushWaited();
        hold.reset();
        if (!settled(project)) return false;
        *out = outcomeOf(project);

        // Undo takes back the reader's step and redo brings it back, pixels and all (the window has
        // the keyboard again after a dialog).
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window)) return false;
        const int index = project->undoStack()->index();
        QTest::keyClick(window.windowHandle(), Qt::Key_Z, Qt::ControlModifier);
        if (!QTest::qWaitFor([&] { return project->undoStack()->index() == index - 1; })) {
            qWarning("undo did not take a step back");
            return false;
        }
        QTest::keyClick(window.windowHandle(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        if (!QTest::qWaitFor([&] { return project->undoStack()->index() == index; })) {
            qWarning("redo did not bring the step back");
            return false;
        }
        if (outcomeOf(project) != *out) {
            qWarning("undo and redo did not restore the photo");
            return false;
        }
        return true;
    }

    // Opacity edited as the Layers panel's slider does, then a stroke; the slider's timer commits the
    // edit either before the press or in the middle of the stroke.
    bool runTimedCommit(bool duringStroke, Outcome* out)
    {
        Morvanta& window = m_shared->window();
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        if (!shownAndActive(window)) return false;
        Project* project = openedAndShown(window, m_dir.filePath(QStringLiteral("white.png")));
        if (!project) return false;
        chosenAfresh(window, window.toolRegistry()->tool("PaintBrush"));
        Layer* layer = project->currentLayer();
        if (!layer) return false;
        window.startCommand(QStringLiteral("Layer Opacity"), layer, QStringLiteral("opacity"));
        window.setUndoCommand(layer, QStringLiteral("opacity"), 0.5f);
        bool committed = false;
        const auto commit = [&] {
            window.endCommand(layer, QStringLiteral("opacity"));
            committed = true;
        };
        if (!duringStroke) commit();

        QWidget* view = window.mainView();
        QTest::mousePress(view, Qt::LeftButton, {}, viewPoint(window, 40, 60));
        for (int i = 1; i <= 5; ++i)
            QTest::mouseMove(view, viewPoint(window, 40 + 20 * i, 60 + 10 * i));
        if (duringStroke) {
            // The commit comes from a timer, as the slider's does, while the button is down.
            QTimer::singleShot(0, &window, commit);
            if (!QTest::qWaitFor([&] { return committed; })) return false;
            if (!window.canvas()->isPressed()) return false;
        }
        for (int i = 6; i <= 10; ++i)
            QTest::mouseMove(view, viewPoint(window, 40 + 20 * i, 60 + 10 * i));
        QTest::mouseRelease(view, Qt::LeftButton, {}, viewPoint(window, 240, 160));
        if (!settled(project)) return false;
        *out = outcomeOf(project);
        return true;
    }
};

QTEST_MAIN(TestReadsAfterStroke)
#include "tst_readsafterstroke.moc"
