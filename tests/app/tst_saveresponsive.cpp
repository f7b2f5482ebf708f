#include "app/DialogHost.h"
#include "app/DocumentFiles.h"
#include "app/MainView.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "app/open/HeldInput.h"
#include "document/Project.h"
#include "document/ProjectFile.h"
#include "document/UndoStack.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageFile.h"
#include "imaging/SaveSettings.h"
#include "items/CursorTable.h"
#include "items/ImageCanvasItem.h"
#include "items/Resources.h"
#include "support/GuiWatchdog.h"
#include "support/MachineLoad.h"
#include "tools/ToolRegistry.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProgressDialog>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <thread>

// Saving a large photo never leaves the window unanswering: the file is encoded off the GUI thread
// while a watchdog asks the GUI thread to answer every 50 ms. The user's input is held meanwhile, so
// the document cannot change while it is written, and not applied afterwards: a stroke made during the
// save is neither in the file nor in the document, and the status line says so. The status tip says what is saved for as long as the
// save lasts, and the progress window shows. The save is stretched by the test builds' pause
// (MORVANTA_TEST_SAVE_PAUSE_MS) so that it outlasts the tip's own two seconds on any machine.

namespace {

// A photo-like gradient with some texture, so the encoders have real work.
QImage photo(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const quint32 n = (quint32(x) * 2654435761u ^ quint32(y) * 40503u) >> 28;
            line[x] = 0xff000000u | ((x * 255 / w + n) & 0xff) << 16 | ((y * 255 / h) & 0xff) << 8 | ((x + y) & 0xff);
        }
    }
    return image;
}

} // namespace

class TestSaveResponsive : public QObject
{
    Q_OBJECT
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
        QVERIFY(m_dir.isValid());
    }
    void cleanupTestCase()
    {
        QSettings().clear();
        freeCursors();
        freeColourTables();
    }

    void savingALargePhotoKeepsTheWindowAnswering_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("name");
        QTest::newRow("png") << int(SaveSettings::Png) << "large.png";
        QTest::newRow("project") << int(SaveSettings::Mvx) << "large.mvx";
    }
    void savingALargePhotoKeepsTheWindowAnswering()
    {
        QFETCH(int, format);
        QFETCH(QString, name);
        const int w = 6000, h = 4000;
        Morvanta window({QStringLiteral("morvanta")});
        window.resize(1000, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* project = new Project(photo(w, h), nullptr);
        window.addProject(project);
        const QString path = m_dir.filePath(name);
        SaveSettings settings;
        settings.format = format;
        project->setSaved(path, settings);
        project->recomposite();
        window.setTool(window.toolRegistry()->tool("PaintBrush"));
        const int steps = project->undoStack()->count();
        qputenv("MORVANTA_TEST_SAVE_PAUSE_MS", "2500");
        // The write is stretched past the progress window's delay, so its bar shows however fast the
        // machine writes.
        qputenv("MORVANTA_TEST_SAVE_WRITE_PAUSE_MS", "1500");
        const auto noPause = qScopeGuard([] {
            qunsetenv("MORVANTA_TEST_SAVE_PAUSE_MS");
            qunsetenv("MORVANTA_TEST_SAVE_WRITE_PAUSE_MS");
        });

        // What the window shows 2.4 s into the save (past the two seconds a tip lasts by itself): the
        // status tip and the progress window.
        QQuickItem* tip = window.mainView()->rootObject()->findChild<QQuickItem*>(QStringLiteral("statusTip"));
        QVERIFY(tip);
        bool looked = false, tipShown = false, progressShown = false;
        QString tipText;
        QTimer look;
        look.setSingleShot(true);
        look.setInterval(2400);
        QObject::connect(&look, &QTimer::timeout, &window, [&] {
            looked = isSavingDocument();
            tipShown = tip->property("shown").toBool();
            tipText = tip->property("text").toString();
            auto* busy = window.findChild<QProgressDialog*>(QStringLiteral("savingProgress"));
            progressShown = busy && busy->isVisible();
        });

        // The progress window's bar, sampled while it is up: a busy bar while the save waits, then one
        // that fills as the writer reports, never falling back.
        struct BarSample
        {
            int maximum;
            int value;
        };
        QList<BarSample> bar;
        QTimer sampleBar;
        sampleBar.setInterval(20);
        QObject::connect(&sampleBar, &QTimer::timeout, &window, [&] {
            auto* busy = window.findChild<QProgressDialog*>(QStringLiteral("savingProgress"));
            if (busy && busy->isVisible()) bar.append({busy->maximum(), busy->value()});
        });

        // A stroke tried while the file is written: it is held back, and not applied.
        QQuickItem* canvas = window.canvas();
        const QPoint middle = canvas->mapToScene(QPointF(canvas->width() / 2, canvas->height() / 2)).toPoint();
        bool tried = false;
        QTimer stroke;
        stroke.setSingleShot(true);
        stroke.setInterval(300);
        QObject::connect(&stroke, &QTimer::timeout, &window, [&] {
            tried = true;
            QTest::mousePress(window.mainView(), Qt::LeftButton, Qt::NoModifier, middle);
            QTest::mouseMove(window.mainView(), middle + QPoint(60, 20));
            QTest::mouseRelease(window.mainView(), Qt::LeftButton, Qt::NoModifier, middle + QPoint(60, 20));
        });

        // The new document settles first (its composite, its layer thumbnail): the window answers
        // quickly ten times in a row before the save begins.
        GuiWatchdog watchdog;
        watchdog.start();
        QTRY_VERIFY_WITH_TIMEOUT(watchdog.quickInARow() >= 10, 60000);
        watchdog.reset();
        stroke.start();
        look.start();
        sampleBar.start();
        QElapsedTimer clock;
        clock.start();
        const bool saved = window.saveProject(project);
        const qint64 took = clock.elapsed();
        watchdog.stop();
        qInfo("%s: the window answered within %lld ms during a save of %lld ms", qPrintable(name), watchdog.worstMs(), took);
        // The document is saved and clean.
        QVERIFY(saved);
        QCOMPARE(project->undoStack()->count(), steps);
        QVERIFY(project->undoStack()->isClean());
        QVERIFY2(looked, "the save ended before the window was looked at");
        QVERIFY(tipShown);
        QCOMPARE(tipText, QStringLiteral("Saving %1…").arg(name));
        QVERIFY(progressShown);
        sampleBar.stop();
        int busyBars = 0, filling = 0, lastValue = -1;
        for (const BarSample& b : bar) {
            if (b.maximum == 0) {
                QVERIFY2(filling == 0, "the bar turned busy again after it had started filling");
                ++busyBars;
                continue;
            }
            QCOMPARE(b.maximum, 1000);
            QVERIFY2(b.value >= lastValue, qPrintable(QStringLiteral("the bar fell from %1 to %2").arg(lastValue).arg(b.value)));
            lastValue = b.value;
            if (b.value > 0) ++filling;
        }
        qInfo("%s: %d samples of a busy bar, %d of a filling one (last %d of 1000)", qPrintable(name), busyBars,
              filling, lastValue);
        QVERIFY2(busyBars > 0, "the bar was not a busy bar while the save had not begun writing");
        QVERIFY2(filling > 0, "the bar never showed the write's progress");

        QVERIFY(saved);
        // Half a second on a quiet machine; on a loaded one the GUI thread also waits its turn for a
        // processor, so the bound grows with the load per processor. A window waiting for the save stays
        // out for all of it.
        const double loadPerCore = loadAveragePerProcessor();
        const qint64 bound = qint64(500 * std::max(1.0, loadPerCore));
        QVERIFY2(watchdog.worstMs() <= bound,
                 qPrintable(QStringLiteral("the window did not answer for %1 ms during a save of %2 ms; at most "
                                           "%3 ms at a load of %4 per processor")
                                .arg(watchdog.worstMs())
                                .arg(took)
                                .arg(bound)
                                .arg(loadPerCore, 0, 'f', 2)));
        QVERIFY(watchdog.answered() >= 3);
        QVERIFY(tried);
        // The file holds the document as it was when the save began: the stroke is not in it.
        const QImage original = photo(w, h);
        if (format == SaveSettings::Png) {
            QImageReader reader(path);
            QCOMPARE(reader.size(), QSize(w, h));
            QCOMPARE(reader.read().convertToFormat(QImage::Format_ARGB32), original);
        } else {
            Project* loaded = nullptr;
            QCOMPARE(loadProjectFile(path, &loaded), 0);
            QVERIFY(loaded);
            QCOMPARE(loaded->width(), w);
            QCOMPARE(loaded->undoStack()->count(), 0);
            const ImageSurface* merged = loaded->mergedSurface();
            QCOMPARE(QImage(reinterpret_cast<const uchar*>(merged->constBits()), w, h, QImage::Format_ARGB32), original);
            delete loaded;
        }
        // The stroke made during the save is not applied, then or later: the status line says so, and the
        // document is as saved.
        QTRY_COMPARE_WITH_TIMEOUT(tip->property("text").toString(), HeldInput::notice(BusyWork::Saving), 30000);
        QCOMPARE(project->undoStack()->count(), steps);
        QVERIFY(project->undoStack()->isClean());
        window.closeAllProjects();
    }

private:
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestSaveResponsive)
#include "tst_saveresponsive.moc"
