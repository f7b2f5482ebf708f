#include "app/DialogHost.h"
#include "app/DocumentFiles.h"
#include "app/MessageDialog.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "app/open/DecodeAhead.h"
#include "document/Project.h"
#include "document/ProjectFile.h"
#include "document/UndoStack.h"
#include "document/layers/CameraRawLayer.h"
#include "filters/FilterRegistry.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageFile.h"
#include "imaging/ObjectModel.h"
#include "imaging/OpenStages.h"
#include "imaging/support/DngWriter.h"
#include "items/CursorTable.h"
#include "items/Resources.h"
#include "support/SharedWindow.h"
#include "support/SlowClipboard.h"

#include <FreeImage.h>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <optional>

// An open given up with Escape or Cancel while its busy window is up, at each stage of its work (a test
// hook holds the stage until the key has been pressed): the decoder process running, its pixels being
// taken in, the camera raw image's reduced copies, a project's pixels, a project's camera-raw layers'
// copies; by File > Open, a hand-off from a later launch, the command line's decode ahead and Open Onto
// Layer. Edit > Paste of another program's image likewise, given up once its image has been read but
// before its wait has ended. Nothing comes of it: no new document, no new layer, no message, the
// open-projects list and the history as before, the window no longer opening. The same file opened
// afterwards opens normally, its camera-raw layer with its reduced copies; the same paste pastes.

namespace {

constexpr int kW = 64, kH = 48;

void rawPixel(int x, int y, uint16_t* rgb)
{
    rgb[0] = uint16_t(2000 + x * 800);
    rgb[1] = uint16_t(3000 + y * 900);
    rgb[2] = uint16_t(40000 - (x + y) * 300);
}

QProgressDialog* busyDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QProgressDialog*>(w);
            d &&
            (d->objectName() == QLatin1String("openingProgress") ||
             d->objectName() == QLatin1String("pastingProgress")) &&
            d->isVisible())
            return d;
    return nullptr;
}

QAction* action(Morvanta& window, const char* name)
{
    return window.findChild<QAction*>(QLatin1String(name));
}

// Holds the first pass of one stage until released (or two minutes).
struct StageHold
{
    OpenStage stage;
    std::atomic_bool reached{false};
    std::atomic_bool released{false};
    std::atomic_bool taken{false};

    explicit StageHold(OpenStage s) : stage(s)
    {
        setOpenStageHook([this](OpenStage passed) {
            if (passed != stage || taken.exchange(true)) return;
            reached = true;
            const QDeadlineTimer deadline(120000);
            while (!released && !deadline.hasExpired())
                QThread::msleep(2);
        });
    }
    ~StageHold()
    {
        released = true;
        setOpenStageHook({});
    }
};

bool hasAllCopies(Layer* layer)
{
    auto* raw = qobject_cast<CameraRawLayer*>(layer);
    if (!raw) return false;
    for (int level = 1; level <= CameraRawLayer::ReducedLevels; ++level) {
        FIBITMAP* copy = raw->reducedCopy(level);
        if (!copy || int(FreeImage_GetWidth(copy)) != kW >> level ||
            int(FreeImage_GetHeight(copy)) != kH >> level)
            return false;
    }
    return true;
}

} // namespace

class TestOpenCancel : public QObject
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
        Project::setCameraRawLayerFactory(&CameraRawLayer::createForBitmap);
        m_shared = std::make_unique<SharedWindow>();
        QVERIFY(m_dir.isValid());
        {
            QFile dng(m_dir.filePath(QStringLiteral("photo.dng")));
            QVERIFY(dng.open(QIODevice::WriteOnly));
            QVERIFY(dng.write(dng::linearDng(kW, kH, rawPixel)) > 0);
        }
        FIBITMAP* raw = FreeImage_AllocateT(FIT_RGB16, kW, kH);
        QVERIFY(raw);
        for (int y = 0; y < kH; ++y) {
            auto* row = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(raw, y));
            for (int x = 0; x < kW; ++x) {
                uint16_t rgb[3];
                rawPixel(x, y, rgb);
                row[x] = FIRGB16{rgb[0], rgb[1], rgb[2]};
            }
        }
        Project project(kW, kH);
        Layer* layer = CameraRawLayer::createForBitmap(&project, raw);
        QVERIFY(layer);
        project.insertLayer(layer, nullptr);
        QCOMPARE(saveProjectFile(m_dir.filePath(QStringLiteral("photo.mvx")), &project), 0);
    }
    void cleanupTestCase()
    {
        setOpenStageHook({});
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

    void cancelledOpenLeavesNothing_data()
    {
        QTest::addColumn<QString>("route"); // "File > Open", "hand-off", "command line", "Open Onto Layer",
                                            // "Edit > Paste"
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("stage");   // OpenStage
        QTest::addColumn<bool>("escape"); // Escape to the busy window, else a click on its Cancel
        const struct
        {
            const char* name;
            OpenStage stage;
        } rawStages[] = {{"decoding", OpenStage::Decoding},
                         {"taking the pixels in", OpenStage::Reading},
                         {"reduced copies", OpenStage::ReducedCopies}};
        for (const char* route : {"File > Open", "hand-off", "command line", "Open Onto Layer"})
            for (const auto& s : rawStages)
                for (const bool escape : {true, false}) {
                    // The command line's and the hand-off's share File > Open's flow: Escape only.
                    if (!escape && QLatin1String(route) != QLatin1String("File > Open") &&
                        QLatin1String(route) != QLatin1String("Open Onto Layer"))
                        continue;
                    QTest::newRow(
                        qPrintable(QStringLiteral("%1, %2, %3")
                                       .arg(QLatin1String(route), QLatin1String(s.name),
                                            escape ? QStringLiteral("Escape") : QStringLiteral("Cancel"))))
                        << QString::fromLatin1(route) << QStringLiteral("photo.dng") << int(s.stage)
                        << escape;
                }
        QTest::newRow("File > Open of a project, its pixels, Escape")
            << "File > Open"
            << "photo.mvx" << int(OpenStage::ProjectPixels) << true;
        QTest::newRow("File > Open of a project, its raw layer's copies, Escape")
            << "File > Open"
            << "photo.mvx" << int(OpenStage::ProjectFinish) << true;
        QTest::newRow("File > Open of a project, its raw layer's copies, Cancel")
            << "File > Open"
            << "photo.mvx" << int(OpenStage::ProjectFinish) << false;
        QTest::newRow("Edit > Paste, the clipboard's image read, Escape")
            << "Edit > Paste" << QString() << int(OpenStage::ClipboardRead) << true;
        QTest::newRow("Edit > Paste, the clipboard's image read, Cancel")
            << "Edit > Paste" << QString() << int(OpenStage::ClipboardRead) << false;
    }
    void cancelledOpenLeavesNothing()
    {
        QFETCH(QString, route);
        QFETCH(QString, file);
        QFETCH(int, stage);
        QFETCH(bool, escape);
        const QString path = m_dir.filePath(file);
        const bool paste = route == QLatin1String("Edit > Paste");
        QImage picture(30, 20, QImage::Format_ARGB32);
        picture.fill(qRgb(200, 40, 90));
        std::optional<SlowClipboard> clipboard;
        if (paste) {
            clipboard.emplace();
            clipboard->picture = picture;
            clipboard->released = true;
        }
        QStringList messages;
        setModalDialogRunner([&](QDialog* dialog) {
            if (auto* box = qobject_cast<MessageDialog*>(dialogController(dialog))) messages << box->text();
            return 1;
        });
        const auto noRunner = qScopeGuard([] { setModalDialogRunner({}); });
        FileDialogHooks hooks;
        hooks.openFiles = [&](QWidget*, const QString&, const QString&, const QString&, const QString&) {
            return QStringList{path};
        };
        setFileDialogHooks(hooks);
        const auto noHooks = qScopeGuard([] { setFileDialogHooks({}); });

        Morvanta& window = m_shared->window();
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        auto* before = new Project(QImage(40, 30, QImage::Format_ARGB32), nullptr);
        window.addProject(before);
        before->undoStack()->setClean();
        const int layersBefore = int(before->layers().size());
        const int undoBefore = before->undoStack()->count();

        const auto open = [&] {
            if (route == QLatin1String("File > Open")) {
                action(window, "actionOpen_Project")->trigger();
            } else if (route == QLatin1String("Open Onto Layer")) {
                action(window, "actionOpen_Onto_Layer")->trigger();
            } else if (paste) {
                action(window, "actionPaste")->trigger();
            } else if (route == QLatin1String("hand-off")) {
                window.onAppMsgReceived({path});
            } else {
                startDecodeAhead(path);
                window.openProjectFile(path);
            }
        };

        {
            StageHold hold{OpenStage(stage)};
            // Looked at from the open's own waits (never waiting in them: an earlier wait would be kept
            // from ending): once the stage is under way and the busy window up, the user gives the open
            // up, then the stage goes on to its end as it would have.
            bool acted = false;
            QTimer look;
            look.setInterval(10);
            connect(&look, &QTimer::timeout, &window, [&] {
                QProgressDialog* busy = busyDialog();
                if (acted || !hold.reached || !busy) return;
                acted = true;
                if (escape) {
                    busy->activateWindow();
                    (void)QTest::qWaitForWindowActive(busy, 5000);
                    QTest::keyClick(busy->windowHandle(), Qt::Key_Escape);
                } else if (auto* cancel = busy->findChild<QPushButton*>()) {
                    QTest::mouseClick(cancel, Qt::LeftButton);
                }
                hold.released = true;
            });
            look.start();
            open();
            look.stop();
            QVERIFY2(hold.reached, "the open never reached the stage");
            QVERIFY2(acted, "no busy window while the stage lasted");
        }
        QVERIFY2(messages.isEmpty(), qPrintable(messages.value(0)));
        QVERIFY(!window.documentFiles()->isOpening());
        // Nothing was added, now or later (a document landing after the cancel is what was seen).
        QTest::qWait(0);
        QCOMPARE(window.openProjects()->count(), 1);
        QCOMPARE(window.project(), before);
        QCOMPARE(int(before->layers().size()), layersBefore);
        QCOMPARE(before->undoStack()->count(), undoBefore);
        QVERIFY(before->undoStack()->isClean());

        // The same file, opened again the same way, opens normally; the same image is pasted.
        open();
        if (paste) {
            QCOMPARE(window.openProjects()->count(), 1);
            QCOMPARE(window.project(), before);
            QCOMPARE(int(before->layers().size()), layersBefore + 1);
            QCOMPARE(before->undoStack()->count(), undoBefore + 1);
            QVERIFY(!before->undoStack()->isClean());
        } else if (route == QLatin1String("Open Onto Layer")) {
            QCOMPARE(window.project(), before);
            QCOMPARE(int(before->layers().size()), layersBefore + 1);
            QVERIFY(hasAllCopies(before->layers().value(0)) || hasAllCopies(before->layers().last()));
        } else {
            QCOMPARE(window.openProjects()->count(), 2);
            QVERIFY(window.project() != before);
            QCOMPARE(window.project()->layers().size(), 1);
            QVERIFY(hasAllCopies(window.project()->layers().first()));
        }
        QVERIFY(messages.isEmpty());
    }
};

QTEST_MAIN(TestOpenCancel)
#include "tst_opencancel.moc"
