#include "support/XSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The real editor under a private X server, as a user sees it in a system monitor: 6000 x 4000 photos
// handed to the running editor by a second launch, looked at until the editor's resident size settles,
// and closed with Ctrl+W, again and again. After each close of the last photo the editor's resident
// size (VmRSS of /proc/PID/status) comes back within 5 s to within 100 MB of the empty editor's,
// however many photos were opened before.
namespace {

// The resident size of a process in kB, or -1 when it cannot be read.
qint64 residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray& line : lines)
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// A photo-like 6000 x 4000 JPEG: smooth ramps with fine texture, so its decode and composite touch
// every pixel as a camera's would.
bool writePhoto(const QString& path, int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const unsigned h = (unsigned(x) * 73856093u) ^ (unsigned(y) * 19349663u) ^ unsigned(seed) * 83492791u;
            row[x] = qRgb((x * 255 / width + int(h & 15)) & 255, (y * 255 / height + int((h >> 4) & 15)) & 255,
                          ((x + y) / 32 + seed * 40) & 255);
        }
    }
    return image.save(path, "JPEG", 90);
}

} // namespace

class TestCloseMemorySmoke : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void closedPhotosGiveMemoryBack_data()
    {
        QTest::addColumn<int>("photosAtOnce"); // handed over by one launch, then closed one by one
        QTest::addColumn<int>("cycles");
        // Each cycle keeps about 119 MB when closing gives nothing back: the first close already shows
        // it. Six cycles under the sanitizers take about three minutes on a loaded machine.
        QTest::newRow("one photo at a time, six times") << 1 << 6;
    }

    void closedPhotosGiveMemoryBack()
    {
        QFETCH(int, photosAtOnce);
        QFETCH(int, cycles);
        constexpr int width = 6000, height = 4000;
        constexpr qint64 toleranceKb = 100 * 1000; // 100 MB
        QTemporaryDir dir;
        XSession xs(QStringLiteral("closememory"));
        const QString missing = xs.missingProgram();
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));
        QVERIFY(dir.isValid());
        QStringList photos;
        for (int i = 0; i < photosAtOnce; ++i) {
            photos << dir.filePath(QStringLiteral("photo%1.jpg").arg(i + 1));
            QVERIFY(writePhoto(photos.last(), width, height, i));
        }

        QVERIFY2(xs.startServer(dir.path(), {100, 13, 5, 850}), qPrintable(xs.error()));
        // The sanitizer's own keeping of freed heap blocks (its quarantine) is not the editor's.
        xs.environment().insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:quarantine_size_mb=0"));
        QVERIFY2(xs.startEditor(QStringList()), qPrintable(xs.error()));
        xs.killEditorAtFinish();
        const qint64 pid = xs.editor().processId();
        auto finish = [&](const QString& failure) { xs.finish(failure); };

        QString window;
        XSession::waitUntil(
            [&] { return !xs.editorRunning() || !(window = xs.findWindow(QStringLiteral("^Morvanta$"))).isEmpty(); },
            60000, 100);
        if (window.isEmpty()) return finish(QStringLiteral("the editor did not show its window"));
        if (xs.waitForStill().isNull()) return finish(QStringLiteral("the editor's window did not settle"));

        // The resident size once it has not grown for two seconds (a decode, the first composite and
        // the full-quality pass a second later all raise it); -1 after a minute without that.
        auto settledKb = [&] {
            qint64 last = residentKb(pid), highest = last;
            QElapsedTimer still;
            still.start();
            const bool settled = XSession::waitUntil(
                [&] {
                    const qint64 now = residentKb(pid);
                    if (now < 0) return true;
                    if (now > highest + 1024) {
                        highest = now;
                        still.restart();
                    }
                    last = now;
                    return still.elapsed() >= 2000;
                },
                60000, 100);
            return settled && last >= 0 ? last : qint64(-1);
        };
        const qint64 emptyKb = settledKb();
        if (emptyKb < 0) return finish(QStringLiteral("the empty editor's resident size did not settle"));

        QStringList figures;
        for (int cycle = 1; cycle <= cycles; ++cycle) {
            // A second launch hands the photos to the running editor and ends.
            QProcess second;
            second.setProcessEnvironment(xs.environment());
            second.start(QStringLiteral(MORVANTA_EXECUTABLE), photos);
            if (!second.waitForFinished(60000) || second.exitCode() != 0)
                return finish(QStringLiteral("cycle %1: the second launch did not hand the photos over").arg(cycle));
            const QString lastTitle = QFileInfo(photos.last()).fileName() + QStringLiteral(" - Morvanta");
            QString title;
            if (!XSession::waitUntil([&] { return (title = xs.xdoText({QStringLiteral("getwindowname"), window})) == lastTitle; }))
                return finish(QStringLiteral("cycle %1: the photo did not open (title %2)").arg(cycle).arg(title));
            const qint64 openKb = settledKb();
            if (openKb < 0) return finish(QStringLiteral("cycle %1: the resident size did not settle").arg(cycle));

            // Ctrl+W closes each photo (unchanged: nothing is asked); the welcome screen returns.
            for (int closing = 0; closing < photosAtOnce; ++closing) {
                const QString before = xs.xdoText({QStringLiteral("getwindowname"), window});
                if (!xs.focusWindow(window) || !xs.key(QStringLiteral("ctrl+w")))
                    return finish(QStringLiteral("cycle %1: Ctrl+W could not be sent").arg(cycle));
                if (!XSession::waitUntil([&] { return (title = xs.xdoText({QStringLiteral("getwindowname"), window})) != before; }))
                    return finish(QStringLiteral("cycle %1: Ctrl+W did not close %2").arg(cycle).arg(before));
            }
            if (title != QLatin1String("Morvanta"))
                return finish(QStringLiteral("cycle %1: a project is still open (title %2)").arg(cycle).arg(title));

            // Within 5 s of the close, back within 100 MB of the empty editor.
            QElapsedTimer sinceClose;
            sinceClose.start();
            qint64 closedKb = residentKb(pid);
            XSession::waitUntil([&] { return (closedKb = residentKb(pid)) <= emptyKb + toleranceKb; }, 5000, 100);
            figures << QStringLiteral("%1: open %2 MB, closed %3 MB after %4 ms")
                           .arg(cycle)
                           .arg(openKb / 1000)
                           .arg(closedKb / 1000)
                           .arg(sinceClose.elapsed());
            if (closedKb < 0 || closedKb > emptyKb + toleranceKb)
                return finish(QStringLiteral("cycle %1: 5 s after closing, the editor holds %2 MB, the empty editor held "
                                             "%3 MB (cycles: %4)")
                                  .arg(cycle)
                                  .arg(closedKb / 1000)
                                  .arg(emptyKb / 1000)
                                  .arg(figures.join(QStringLiteral("; "))));
        }
        qInfo("empty editor %lld MB; %s", emptyKb / 1000, qPrintable(figures.join(QStringLiteral("; "))));
        finish(QString());
    }
};

QTEST_MAIN(TestCloseMemorySmoke)
#include "tst_closememorysmoke.moc"
