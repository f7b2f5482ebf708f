#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/Project.h"
#include "document/ProjectFile.h"
#include "document/UndoStack.h"
#include "document/commands/CanvasCommands.h"
#include "document/layers/BitmapLayer.h"
#include "document/layers/CameraRawLayer.h"
#include "imaging/ColourTables.h"
#include "items/CursorTable.h"
#include "items/Resources.h"
#include "support/CpuLoad.h"
#include "support/GuiWatchdog.h"
#include "support/InProcessEditor.h"

#include <FreeImage.h>

#include <QAction>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>

// Commands on a large camera-raw layer keep the window answering as the same commands on a JPEG of the
// same size do, measured the same way in the same run: a watchdog thread asks the GUI thread to answer
// every 50 ms while the command (and then its undo) runs, with one busy thread per core loading the
// machine, and the longest wait for an answer is the command's stall.

namespace {

constexpr int kW = 6000, kH = 4000;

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
        Project project(kW, kH);
        Layer* layer = CameraRawLayer::createForBitmap(&project, raw);
        QVERIFY(layer);
        project.insertLayer(layer, nullptr);
        QCOMPARE(saveProjectFile(path("photo.mvx"), &project), 0);
    }
    void cleanupTestCase()
    {
        inprocess::clearSettings();
        freeCursors();
        freeColourTables();
    }

    void commandsKeepTheWindowAnswering_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("rotate canvas 90 and undo") << "actionRotate_Canvas_90";
        QTest::newRow("flip canvas horizontally and undo") << "actionFlip_Canvas_Horizontal";
        QTest::newRow("duplicate layer and undo") << "actionDuplicate_Layer";
        QTest::newRow("resize image to half and undo") << "resize";
    }

    void commandsKeepTheWindowAnswering()
    {
        QFETCH(QString, step);
        Morvanta window({QStringLiteral("morvanta")});
        window.resize(1000, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Each file twice, taken in turns; each file's shorter stall is its figure (a busy machine only
        // ever lengthens one).
        qint64 best[2][2] = {{-1, -1}, {-1, -1}}; // [raw][command, undo]
        for (int round = 0; round < 2; ++round)
            for (const bool raw : {false, true}) {
                qint64 stalls[2] = {0, 0};
                QVERIFY2(runStep(&window, raw, step, stalls), qPrintable(step));
                if (QTest::currentTestFailed()) return;
                for (int i = 0; i < 2; ++i)
                    best[raw][i] = best[raw][i] < 0 ? stalls[i] : std::min(best[raw][i], stalls[i]);
            }
        for (int i = 0; i < 2; ++i) {
            const qint64 rawStall = best[1][i], jpegStall = best[0][i];
            qInfo("%s%s: longest stall camera raw %lld ms, JPEG %lld ms", qPrintable(step), i ? " undo" : "",
                  rawStall, jpegStall);
            // Three times the JPEG's and 0.4 s more, as for opening: the same commands made on the GUI
            // thread stall it for seconds on a camera-raw layer of this size.
            const qint64 bound = 3 * jpegStall + 400;
            QVERIFY2(rawStall <= bound,
                     qPrintable(QStringLiteral("%1%2 kept the window from answering for %3 ms on a "
                                               "camera-raw layer, %4 ms on a JPEG (bound %5 ms)")
                                    .arg(step, i ? QStringLiteral("'s undo") : QString())
                                    .arg(rawStall)
                                    .arg(jpegStall)
                                    .arg(bound)));
        }
    }

private:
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

    // Opens the photo (as a camera-raw project or a JPEG), runs the step and its undo, each measured,
    // checks what each left, and closes the document.
    bool runStep(Morvanta* window, bool raw, const QString& step, qint64* stalls)
    {
        Project* project = window->openProjectFile(raw ? path("photo.mvx") : path("photo.jpg"));
        if (!project || !QTest::qWaitFor([&] { return window->project() == project; }, 60000)) return false;
        Layer* layer = project->layers().value(0);
        auto* rawLayer = qobject_cast<CameraRawLayer*>(layer);
        if (!layer || raw != bool(rawLayer)) return false;
        const FIRGB16 corner = raw ? rawSample(rawLayer, kW - 1, 0) : FIRGB16{};
        const int steps = project->undoStack()->index();
        const auto run = [&] {
            if (step == QLatin1String("resize"))
                window->runCommand(new ResizeImageCommand(QRect(0, 0, kW / 2, kH / 2), 72), nullptr);
            else
                window->findChild<QAction*>(step)->trigger();
        };
        bool right = measured(run, &stalls[0]) && project->undoStack()->index() == steps + 1;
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
        } else {
            right = right && project->width() == kW / 2 && layer->bounds() == QRect(0, 0, kW / 2, kH / 2);
        }
        right =
            right && measured([&] { window->findChild<QAction*>(QStringLiteral("actionUndo"))->trigger(); },
                              &stalls[1]);
        right = right && project->undoStack()->index() == steps && project->width() == kW &&
                project->layers().size() == 1 && layer->bounds() == QRect(0, 0, kW, kH);
        if (raw) {
            const FIRGB16 now = rawSample(rawLayer, kW - 1, 0);
            right = right && now.red == corner.red && now.green == corner.green && now.blue == corner.blue;
        }
        project->undoStack()->setClean();
        window->closeProject(project);
        return right;
    }

    QTemporaryDir m_dir;
};

QTEST_MAIN(TestRawCommandStall)
#include "tst_rawcommandstall.moc"
