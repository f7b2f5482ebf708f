// File > Print: the image placed as large as fits at the top left of the printable area, printed
// through the print dialog's hook to a PDF file that pdftoppm turns back into pixels; a cancelled
// dialog prints nothing.
#include "app/DocumentFiles.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "app/dialogs/Printing.h"
#include "document/Project.h"
#include "document/commands/CommandRegistry.h"
#include "document/layers/Layer.h"
#include "document/layers/LayerThumbnail.h"
#include "imaging/ColourTables.h"
#include "items/CursorTable.h"
#include "items/Resources.h"
#include "support/MachineLoad.h"

#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Four colours in unequal parts: the top half red (first quarter) then green, the bottom half blue
// (first three quarters) then yellow.
const QRgb Red = 0xffff0000u, Green = 0xff00ff00u, Blue = 0xff0000ffu, Yellow = 0xffffff00u, White = 0xffffffffu;

QImage fourColours(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    QPainter p(&image);
    p.fillRect(0, 0, width / 4, height / 2, QColor::fromRgba(Red));
    p.fillRect(width / 4, 0, width - width / 4, height / 2, QColor::fromRgba(Green));
    p.fillRect(0, height / 2, width * 3 / 4, height - height / 2, QColor::fromRgba(Blue));
    p.fillRect(width * 3 / 4, height / 2, width - width * 3 / 4, height - height / 2, QColor::fromRgba(Yellow));
    return image;
}

// The nearest of the five colours a rasterised page can show.
QRgb classify(QRgb c)
{
    QRgb best = White;
    int bestDistance = INT_MAX;
    for (QRgb k : {Red, Green, Blue, Yellow, White}) {
        const int d = qAbs(qRed(c) - qRed(k)) + qAbs(qGreen(c) - qGreen(k)) + qAbs(qBlue(c) - qBlue(k));
        if (d < bestDistance) {
            bestDistance = d;
            best = k;
        }
    }
    return best;
}

// The positions along a line where the classified colour changes, with the colour after each change.
QList<QPair<int, QRgb>> changes(const QImage& page, bool horizontal, int at, int from, int to)
{
    QList<QPair<int, QRgb>> result;
    QRgb previous = 0;
    for (int i = from; i < to; ++i) {
        const QRgb c = classify(horizontal ? page.pixel(i, at) : page.pixel(at, i));
        if (i == from || c != previous) result << qMakePair(i, c);
        previous = c;
    }
    return result;
}

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The time a thread of this process has spent runnable but waiting for a processor; 0 where the
// kernel does not say.
qint64 runQueueDelayNs(pid_t tid)
{
    QFile file(QStringLiteral("/proc/self/task/%1/schedstat").arg(tid));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() >= 2 ? fields.at(1).trimmed().toLongLong() : 0;
}

// Asks the GUI thread (the one that starts it) to answer every 20 ms and keeps the longest time it
// took, less the time the kernel kept it waiting for a processor (a loaded machine is not a blocked
// GUI thread; work or a lock wait on it is).
class GuiWatchdog
{
public:
    GuiWatchdog() : m_gui(pid_t(syscall(SYS_gettid))) { m_thread = std::thread([this] { run(); }); }
    ~GuiWatchdog() { stop(); }
    // Stops asking; the GUI thread must go on handling events until the last question is answered.
    void stop()
    {
        m_stop = true;
        (void)QTest::qWaitFor([this] { return m_done.load(); }, 30000);
        if (m_thread.joinable()) m_thread.join();
    }
    qint64 worstMs() const { return m_worst / 1000000; }
    qint64 worstWallMs() const { return m_worstWall / 1000000; }
    int answered() const { return m_answered; }

private:
    void run()
    {
        while (!m_stop) {
            std::atomic<bool> answered{false};
            std::atomic<qint64> at{0}, delayAt{0};
            const qint64 delayAsked = runQueueDelayNs(m_gui), asked = steadyNs();
            QMetaObject::invokeMethod(
                qApp,
                [&] {
                    at = steadyNs();
                    delayAt = runQueueDelayNs(m_gui);
                    answered = true;
                },
                Qt::QueuedConnection);
            while (!answered) std::this_thread::sleep_for(std::chrono::microseconds(500));
            m_worstWall = std::max<qint64>(m_worstWall, at - asked);
            m_worst = std::max<qint64>(m_worst, at - asked - (delayAt - delayAsked));
            ++m_answered;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_done = true;
    }

    pid_t m_gui;
    std::thread m_thread;
    std::atomic<bool> m_stop{false}, m_done{false};
    std::atomic<qint64> m_worst{0}, m_worstWall{0};
    std::atomic<int> m_answered{0};
};

} // namespace

class TestPrinting : public QObject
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
        registerCommands();
    }
    void cleanupTestCase()
    {
        setPrintDialogHook({});
        QSettings().clear();
        freeCursors();
        freeColourTables();
    }

    void fit_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QRect>("viewport");
        QTest::addColumn<QRect>("target");
        QTest::newRow("wide on a tall page") << QSize(4000, 1000) << QRect(0, 0, 4800, 7000) << QRect(0, 0, 4800, 1200);
        QTest::newRow("tall on a tall page") << QSize(1000, 4000) << QRect(0, 0, 4800, 7000) << QRect(0, 0, 1750, 7000);
        QTest::newRow("small image grows") << QSize(10, 10) << QRect(0, 0, 4800, 7000) << QRect(0, 0, 4800, 4800);
        QTest::newRow("viewport offset kept") << QSize(200, 100) << QRect(30, 40, 1000, 1000) << QRect(30, 40, 1000, 500);
        QTest::newRow("exact fit") << QSize(600, 800) << QRect(0, 0, 600, 800) << QRect(0, 0, 600, 800);
        QTest::newRow("one pixel") << QSize(1, 1) << QRect(0, 0, 5, 3) << QRect(0, 0, 3, 3);
        QTest::newRow("empty image") << QSize(0, 10) << QRect(0, 0, 100, 100) << QRect();
        QTest::newRow("empty viewport") << QSize(10, 10) << QRect(0, 0, 0, 100) << QRect();
    }
    void fit()
    {
        QFETCH(QSize, image);
        QFETCH(QRect, viewport);
        QFETCH(QRect, target);
        QCOMPARE(printTargetRect(image, viewport), target);
    }

    // The document printed to PDF and rasterised: the four colours at the top left of the printable
    // area, as wide as it, in the document's proportions; the rest of the page white.
    void printedPage_data()
    {
        QTest::addColumn<QSize>("document");
        QTest::addColumn<qreal>("marginMm");
        QTest::newRow("wide, 10 mm margins") << QSize(400, 200) << 10.0;
        QTest::newRow("wide, 25 mm margins") << QSize(360, 120) << 25.0;
    }
    void printedPage()
    {
        QFETCH(QSize, document);
        QFETCH(qreal, marginMm);
        const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
        QVERIFY2(!pdftoppm.isEmpty(), "pdftoppm (Debian package poppler-utils) is needed");
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("page.pdf"));
        Morvanta window({QStringLiteral("morvanta")});
        auto* project = new Project(fourColours(document.width(), document.height()), nullptr);
        window.addProject(project);
        int asked = 0;
        setPrintDialogHook([&](QPrinter* printer, QWidget* parent) {
            ++asked;
            if (parent != &window || printer->resolution() < 600) return false; // a high-resolution printer
            printer->setOutputFormat(QPrinter::PdfFormat);
            printer->setOutputFileName(pdf);
            printer->setPageSize(QPageSize(QPageSize::A4));
            printer->setPageOrientation(QPageLayout::Portrait);
            printer->setPageMargins(QMarginsF(marginMm, marginMm, marginMm, marginMm), QPageLayout::Millimeter);
            return true;
        });
        QSignalSpy tips(&window, &Morvanta::statusTipShown);
        QVERIFY(window.action(QStringLiteral("actionPrint"))->isEnabled());
        window.action(QStringLiteral("actionPrint"))->trigger();
        setPrintDialogHook({});
        QCOMPARE(asked, 1);
        QCOMPARE(tips.count(), 1);
        QCOMPARE(tips.at(0).at(0).toString(), QStringLiteral("Printing %1").arg(project->name()));
        QCOMPARE(tips.at(0).at(1).toBool(), false);
        QVERIFY(QFileInfo(pdf).size() > 0);

        const int dpi = 60;
        QProcess p;
        p.start(pdftoppm, {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-png"), QStringLiteral("-singlefile"),
                           pdf, dir.filePath(QStringLiteral("page"))});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        const QImage page = QImage(dir.filePath(QStringLiteral("page.png"))).convertToFormat(QImage::Format_RGB32);
        QVERIFY(!page.isNull());
        // One page of A4.
        QVERIFY(qAbs(page.width() - 210.0 / 25.4 * dpi) <= 1.5);
        QVERIFY(qAbs(page.height() - 297.0 / 25.4 * dpi) <= 1.5);

        const double pxPerMm = dpi / 25.4;
        const double left = marginMm * pxPerMm, top = marginMm * pxPerMm;
        const double width = (210.0 - 2 * marginMm) * pxPerMm;
        const double height = width * document.height() / document.width();
        const int tolerance = 3;
        auto near = [&](int got, double expected) { return qAbs(got - expected) <= tolerance; };
        auto describe = [](const QList<QPair<int, QRgb>>& list) {
            QString s;
            for (const auto& c : list)
                s += QStringLiteral("%1:%2 ").arg(c.first).arg(c.second, 8, 16, QLatin1Char('0'));
            return s;
        };

        // Across the top half: white margin, red for a quarter of the width, green, white.
        const auto topRow = changes(page, true, int(top + height / 4), 0, page.width());
        QVERIFY2(topRow.size() == 4, qPrintable(describe(topRow)));
        QVERIFY2(topRow[0].second == White && topRow[1].second == Red && topRow[2].second == Green &&
                     topRow[3].second == White,
                 qPrintable(describe(topRow)));
        QVERIFY2(near(topRow[1].first, left) && near(topRow[2].first, left + width / 4) &&
                     near(topRow[3].first, left + width),
                 qPrintable(describe(topRow)));
        // Across the bottom half: blue for three quarters, then yellow.
        const auto bottomRow = changes(page, true, int(top + height * 3 / 4), 0, page.width());
        QVERIFY2(bottomRow.size() == 4 && bottomRow[1].second == Blue && bottomRow[2].second == Yellow,
                 qPrintable(describe(bottomRow)));
        QVERIFY2(near(bottomRow[1].first, left) && near(bottomRow[2].first, left + width * 3 / 4) &&
                     near(bottomRow[3].first, left + width),
                 qPrintable(describe(bottomRow)));
        // Down the left side: white margin, red, blue, then white to the bottom of the page.
        const auto column = changes(page, false, int(left + width / 8), 0, page.height());
        QVERIFY2(column.size() == 4 && column[0].second == White && column[1].second == Red &&
                     column[2].second == Blue && column[3].second == White,
                 qPrintable(describe(column)));
        QVERIFY2(near(column[1].first, top) && near(column[2].first, top + height / 2) &&
                     near(column[3].first, top + height),
                 qPrintable(describe(column)));
    }

    // A 24-megapixel photo is printed off the GUI thread: the window keeps answering while the print
    // engine takes the full-resolution composite, the user's input is held meanwhile, and the page
    // still comes out.
    void printingALargePhotoKeepsTheWindowAnswering()
    {
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("large.pdf"));
        Morvanta window({QStringLiteral("morvanta")});
        window.resize(1000, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QImage photo(6000, 4000, QImage::Format_ARGB32);
        for (int y = 0; y < photo.height(); ++y) {
            auto* line = reinterpret_cast<quint32*>(photo.scanLine(y));
            for (int x = 0; x < photo.width(); ++x)
                line[x] = 0xff000000u | (quint32(x) * 2654435761u ^ quint32(y) * 40503u) >> 8;
        }
        auto* project = new Project(photo, nullptr);
        photo = QImage();
        window.addProject(project);
        project->recomposite();
        setPrintDialogHook([&](QPrinter* printer, QWidget*) {
            printer->setOutputFormat(QPrinter::PdfFormat);
            printer->setOutputFileName(pdf);
            return true;
        });
        // The new document settles first (its full-quality composite, its tiles, its layers' thumbnails).
        const auto rendering = [&] {
            int n = 0;
            for (Layer* layer : project->layers()) {
                const auto* thumbnail = qobject_cast<LayerThumbnail*>(layer->layerThumbnail());
                if (thumbnail && thumbnail->isRendering()) ++n;
            }
            return n;
        };
        QVERIFY2(QTest::qWaitFor([&] { return !project->isHqPending() && !project->hasPendingWork() && !rendering(); },
                                 60000),
                 qPrintable(QStringLiteral("after a minute: full-quality pass %1, work %2, %3 thumbnails rendering")
                                .arg(project->isHqPending() ? QStringLiteral("pending") : QStringLiteral("done"),
                                     project->hasPendingWork() ? QStringLiteral("pending") : QStringLiteral("done"))
                                .arg(rendering())));
        GuiWatchdog watchdog;
        const bool answeringBefore = QTest::qWaitFor([&] { return watchdog.answered() > 0; }, 10000);
        bool busyDuring = false;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, &window, [&] { busyDuring = busyDuring || isSavingDocument(); });
        probe.start(10);
        QElapsedTimer clock;
        clock.start();
        window.action(QStringLiteral("actionPrint"))->trigger();
        const qint64 took = clock.elapsed();
        probe.stop();
        watchdog.stop();
        setPrintDialogHook({});
        QVERIFY(answeringBefore);
        QVERIFY(QFileInfo(pdf).size() > 0);
        // A tenth of a second on a quiet machine. A loaded one also stalls a thread that waits for
        // nothing of ours (memory, the kernel's locks) beyond its waits for a processor: the bound
        // grows with the load per processor. A window waiting for the print stays out for all of it.
        const double loadPerCore = loadAveragePerProcessor();
        const qint64 bound = qint64(100 * std::max(1.0, loadPerCore));
        QVERIFY2(watchdog.worstMs() <= bound,
                 qPrintable(QStringLiteral("the window did not answer for %1 ms (%2 ms with its waits for a "
                                           "processor) during a print of %3 ms; at most %4 ms at a load of "
                                           "%5 per processor")
                                .arg(watchdog.worstMs())
                                .arg(watchdog.worstWallMs())
                                .arg(took)
                                .arg(bound)
                                .arg(loadPerCore, 0, 'f', 2)));
        QVERIFY2(busyDuring, "the input was not held while printing");
    }

    // A cancelled dialog prints nothing and says nothing; without a project the dialog never opens.
    void cancelledOrNothingToPrint()
    {
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("page.pdf"));
        Morvanta window({QStringLiteral("morvanta")});
        int asked = 0;
        setPrintDialogHook([&](QPrinter* printer, QWidget*) {
            ++asked;
            printer->setOutputFormat(QPrinter::PdfFormat);
            printer->setOutputFileName(pdf);
            return false;
        });
        QSignalSpy tips(&window, &Morvanta::statusTipShown);
        window.onPrint();
        QCOMPARE(asked, 0);
        window.addProject(new Project(fourColours(40, 20), nullptr));
        window.action(QStringLiteral("actionPrint"))->trigger();
        setPrintDialogHook({});
        QCOMPARE(asked, 1);
        QCOMPARE(tips.count(), 0);
        QVERIFY(!QFileInfo::exists(pdf));
    }
};

QTEST_MAIN(TestPrinting)
#include "tst_printing.moc"
