#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/Project.h"
#include "document/ProjectFile.h"
#include "document/UndoStack.h"
#include "document/commands/CanvasCommands.h"
#include "document/commands/LayerCommands.h"
#include "document/commands/TransformCommands.h"
#include "document/layers/BitmapLayer.h"
#include "document/layers/CameraRawLayer.h"
#include "imaging/ColourTables.h"
#include "imaging/RawImageWork.h"
#include "items/CursorTable.h"
#include "items/Resources.h"
#include "support/CpuLoad.h"
#include "support/GuiWatchdog.h"
#include "support/InProcessEditor.h"

#include <FreeImage.h>

#include <QAction>
#include <QTemporaryDir>
#include <QtTest>

#include <QThread>

#include <algorithm>
#include <atomic>
#include <functional>

// Commands on a large camera-raw layer make the layer's new image off the GUI thread: every turn,
// mirror, copy, resize, halving, straightening and development of the 48-bit image that a command or
// its undo asks for passes a test point (imaging/RawImageWork.h) on a thread other than the GUI thread,
// and the command itself asks for at least one. That holds however busy the machine is; the time the window
// goes without answering (a watchdog thread asks the GUI thread to answer every 50 ms while the step runs,
// one busy thread per core loading the machine) is printed beside the same step's on a JPEG of the same size,
// as a figure to read, not a bound: the benchmarks time the work itself.

namespace {

constexpr int kW = 6000, kH = 4000;
// The bitmap layer below the camera-raw layer that Merge Down grows to the canvas.
const QRect kSmall(0, 0, 1500, 1000);
// Straighten's crop: the canvas less a margin, as the tool's inscribed rectangle of a small angle.
const QRect kStraightened(300, 200, kW - 600, kH - 400);
constexpr float kAngle = 0.05f;

void rawPixel(int x, int y, uint16_t* rgb)
{
    const uint32_t n = (uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u) >> 26;
    rgb[0] = uint16_t(std::min(65535, 4000 + x * 40000 / kW + int(n) * 64));
    rgb[1] = uint16_t(std::min(65535, 6000 + y * 30000 / kH + int(n) * 64));
    rgb[2] = uint16_t(std::min(65535, 20000 - (x + y) * 8000 / (kW + kH) + int(n) * 64));
}

// A sample of the layer's image at (x, y) of its scan lines.
FIRGB16 rawSample(const CameraRawLayer* layer, int x, int y)
{
    return reinterpret_cast<const FIRGB16*>(FreeImage_GetScanLine(layer->rawImage(), y))[x];
}

} // namespace

class TestRawCommandStall : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        inprocess::clearSettings();
        initMorvantaResources();
        registerDeclarativeTypes();
        initColourTables();
        initCursors(96);
        Project::setCameraRawLayerFactory(&CameraRawLayer::createForBitmap);
        setRawImageWorkHook([this] {
            ++m_work;
            if (QThread::currentThread() == qApp->thread()) ++m_workOnGui;
        });
        QVERIFY(m_dir.isValid());
        QImage image(kW, kH, QImage::Format_ARGB32);
        FIBITMAP* raw = FreeImage_AllocateT(FIT_RGB16, kW, kH);
        QVERIFY(raw);
        for (int y = 0; y < kH; ++y) {
            auto* row = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(raw, y));
            auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
            for (int x = 0; x < kW; ++x) {
                uint16_t rgb[3];
                rawPixel(x, y, rgb);
                row[x] = FIRGB16{rgb[0], rgb[1], rgb[2]};
                line[x] = 0xff000000u | unsigned(rgb[0] >> 8) << 16 | unsigned(rgb[1] >> 8) << 8 |
                          unsigned(rgb[2] >> 8);
            }
        }
        QVERIFY(inprocess::saveJpeg(path("photo.jpg"), image));
        // The photo as the only layer; above a smaller bitmap layer; twice, one above the other. Each
        // as a camera-raw layer and, for the JPEG's figures, as a bitmap layer.
        const auto layerOf = [&](Project* project, bool asRaw) -> Layer* {
            if (!asRaw) return new BitmapLayer(project, image);
            FIBITMAP* copy = FreeImage_Clone(raw);
            return copy ? CameraRawLayer::createForBitmap(project, copy) : nullptr;
        };
        for (const bool asRaw : {true, false}) {
            const QString suffix = asRaw ? QString() : QStringLiteral("-bitmap");
            if (asRaw) {
                Project project(kW, kH);
                Layer* layer = layerOf(&project, true);
                QVERIFY(layer);
                project.insertLayer(layer, nullptr);
                QCOMPARE(saveProjectFile(path("photo.mvx"), &project), 0);
            }
            {
                Project project(kW, kH);
                QImage small(kSmall.size(), QImage::Format_ARGB32);
                small.fill(0xff336699u);
                auto* below = new BitmapLayer(&project, small);
                project.insertLayer(below, nullptr);
                Layer* layer = layerOf(&project, asRaw);
                QVERIFY(layer);
                project.insertLayer(layer, below);
                QCOMPARE(saveProjectFile(m_dir.filePath(QStringLiteral("merge%1.mvx").arg(suffix)), &project),
                         0);
            }
            {
                Project project(kW, kH);
                Layer* lower = layerOf(&project, asRaw);
                Layer* upper = layerOf(&project, asRaw);
                QVERIFY(lower && upper);
                project.insertLayer(lower, nullptr);
                project.insertLayer(upper, lower);
                QCOMPARE(saveProjectFile(m_dir.filePath(QStringLiteral("two%1.mvx").arg(suffix)), &project),
                         0);
            }
        }
        FreeImage_Unload(raw);
    }
    void cleanupTestCase()
    {
        setRawImageWorkHook({});
        inprocess::clearSettings();
        freeCursors();
        freeColourTables();
    }

    void commandsMakeTheImageOffTheGuiThread_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("file"); // the camera-raw project; the JPEG's is the photo or "-bitmap"
        QTest::newRow("rotate canvas 90 and undo") << "actionRotate_Canvas_90"
                                                   << "photo";
        QTest::newRow("flip canvas horizontally and undo") << "actionFlip_Canvas_Horizontal"
                                                           << "photo";
        QTest::newRow("duplicate layer and undo") << "actionDuplicate_Layer"
                                                  << "photo";
        QTest::newRow("resize image to half and undo") << "resize"
                                                       << "photo";
        QTest::newRow("merge down onto a smaller layer and undo") << "actionMerge_Down"
                                                                  << "merge";
        QTest::newRow("straighten and crop with two layers, and undo") << "straighten"
                                                                       << "two";
    }

    void commandsMakeTheImageOffTheGuiThread()
    {
        QFETCH(QString, step);
        QFETCH(QString, file);
        Morvanta window({QStringLiteral("morvanta")});
        window.resize(1000, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Result results[2]; // [raw]
        for (const bool raw : {false, true}) {
            QVERIFY2(runStep(&window, raw, step, file, &results[raw]), qPrintable(step));
            if (QTest::currentTestFailed()) return;
        }
        const Result& raw = results[1];
        for (int i = 0; i < 2; ++i)
            qInfo("%s%s: longest stall camera raw %lld ms, JPEG %lld ms; 48-bit image work %d, on the GUI "
                  "thread %d",
                  qPrintable(step), i ? " undo" : "", raw.stall[i], results[0].stall[i], raw.work[i],
                  raw.workOnGui[i]);
        for (int i = 0; i < 2; ++i)
            QVERIFY2(raw.workOnGui[i] == 0,
                     qPrintable(QStringLiteral("%1%2 made a camera-raw image on the GUI thread (%3 of %4 "
                                               "whole-image steps)")
                                    .arg(step, i ? QStringLiteral("'s undo") : QString())
                                    .arg(raw.workOnGui[i])
                                    .arg(raw.work[i])));
        // The command's new image goes through that work (a command that made it some other way, on
        // whatever thread, would pass no point).
        QVERIFY2(raw.work[0] > 0, qPrintable(step + QStringLiteral(" made no camera-raw image")));
    }

private:
    // A step and its undo: the longest stall of each, and the 48-bit whole-image work each asked for.
    struct Result
    {
        qint64 stall[2] = {0, 0};
        int work[2] = {0, 0};
        int workOnGui[2] = {0, 0};
    };

    QString path(const char* name) const { return m_dir.filePath(QLatin1String(name)); }

    // Measures the window's longest stall while work runs under load.
    static bool measured(const std::function<void()>& work, qint64* stall)
    {
        {
            GuiWatchdog settle;
            settle.start();
            if (!QTest::qWaitFor([&] { return settle.quickInARow() >= 10; }, 60000)) return false;
        }
        CpuLoad load;
        GuiWatchdog watchdog;
        watchdog.start();
        if (!QTest::qWaitFor([&] { return watchdog.answered() >= 2; }, 10000)) return false;
        watchdog.reset();
        work();
        const bool answered = QTest::qWaitFor([&] { return watchdog.answered() >= 2; }, 60000);
        watchdog.stop();
        *stall = watchdog.worstMs();
        return answered;
    }

    // Runs work measured, counting the 48-bit whole-image work it asks for.
    bool watched(const std::function<void()>& work, Result* result, int i)
    {
        m_work = 0;
        m_workOnGui = 0;
        const bool answered = measured(work, &result->stall[i]);
        result->work[i] = m_work.load();
        result->workOnGui[i] = m_workOnGui.load();
        return answered;
    }

    // Opens the row's project (its layers camera-raw, or for the JPEG's figures the JPEG or the same
    // project of bitmap layers), runs the step on the top layer and its undo, each watched, checks what
    // each left, and closes the document.
    bool runStep(Morvanta* window, bool raw, const QString& step, const QString& file, Result* result)
    {
        const QString name = raw                              ? file + QStringLiteral(".mvx")
                             : file == QLatin1String("photo") ? QStringLiteral("photo.jpg")
                                                              : file + QStringLiteral("-bitmap.mvx");
        Project* project = window->openProjectFile(m_dir.filePath(name));
        if (!project || !QTest::qWaitFor([&] { return window->project() == project; }, 60000)) return false;
        // The top layer is the one the step acts on, chosen as in the layer panel.
        window->runCommand(new SelectLayerCommand(0), nullptr);
        Layer* layer = project->layers().value(0);
        auto* rawLayer = qobject_cast<CameraRawLayer*>(layer);
        if (!layer || project->currentLayer() != layer || raw != bool(rawLayer)) return false;
        const FIRGB16 corner = raw ? rawSample(rawLayer, kW - 1, 0) : FIRGB16{};
        const int steps = project->undoStack()->index();
        const qsizetype layers = project->layers().size();
        const QRect lowest = project->layers().constLast()->bounds();
        const auto run = [&] {
            if (step == QLatin1String("resize"))
                window->runCommand(new ResizeImageCommand(QRect(0, 0, kW / 2, kH / 2), 72), nullptr);
            else if (step == QLatin1String("straighten"))
                window->runCommand(new RotateLayerCommand(kStraightened, kAngle), nullptr);
            else
                window->findChild<QAction*>(step)->trigger();
        };
        bool right = watched(run, result, 0) && project->undoStack()->index() == steps + 1;
        // What the step made.
        if (step == QLatin1String("actionRotate_Canvas_90")) {
            right = right && project->width() == kH && project->height() == kW;
            // The top-right sample is the bottom-right one after a quarter turn clockwise.
            if (raw) {
                const FIRGB16 now = rawSample(rawLayer, kH - 1, kW - 1);
                right =
                    right && now.red == corner.red && now.green == corner.green && now.blue == corner.blue;
            }
        } else if (step == QLatin1String("actionFlip_Canvas_Horizontal")) {
            if (raw) {
                const FIRGB16 now = rawSample(rawLayer, 0, 0);
                right =
                    right && now.red == corner.red && now.green == corner.green && now.blue == corner.blue;
            }
        } else if (step == QLatin1String("actionDuplicate_Layer")) {
            right = right && project->layers().size() == 2 &&
                    bool(qobject_cast<CameraRawLayer*>(project->currentLayer())) == raw;
        } else if (step == QLatin1String("actionMerge_Down")) {
            // The layer below grew to hold the whole of the one merged onto it, opaque where it was not.
            Layer* merged = project->layers().constFirst();
            right = right && project->layers().size() == 1 && merged->bounds() == QRect(0, 0, kW, kH) &&
                    merged->pixelSurface() && merged->pixelSurface()->pixel(kW - 1, kH - 1) >> 24 == 255;
        } else if (step == QLatin1String("straighten")) {
            right = right && project->width() == kStraightened.width() &&
                    project->height() == kStraightened.height() && project->layers().size() == 2;
        } else {
            right = right && project->width() == kW / 2 && layer->bounds() == QRect(0, 0, kW / 2, kH / 2);
        }
        right =
            right &&
            watched([&] { window->findChild<QAction*>(QStringLiteral("actionUndo"))->trigger(); }, result, 1);
        right = right && project->undoStack()->index() == steps && project->width() == kW &&
                project->height() == kH && project->layers().size() == layers &&
                project->layers().constFirst() == layer && layer->bounds() == QRect(0, 0, kW, kH) &&
                project->layers().constLast()->bounds() == lowest;
        if (raw) {
            const FIRGB16 now = rawSample(rawLayer, kW - 1, 0);
            right = right && now.red == corner.red && now.green == corner.green && now.blue == corner.blue;
        }
        project->undoStack()->setClean();
        window->closeProject(project);
        return right;
    }

    QTemporaryDir m_dir;
    std::atomic<int> m_work{0};
    std::atomic<int> m_workOnGui{0};
};

QTEST_MAIN(TestRawCommandStall)
#include "tst_rawcommandstall.moc"
