#include "imaging/ImageFile.h"
#include "imaging/SaveSettings.h"

#include "support/CpuLoad.h"
#include "support/WindowPing.h"
#include "support/XSession.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <vector>

#include <xcb/xcb.h>

// The editor never stops answering while a large photo is painted and zoomed under CPU load. The real
// program runs under a private X server with a generated 16-megapixel photo on its command line; twenty
// paintbrush strokes are dragged across it with a zoom in or out between them while one busy thread per
// core loads the machine. A watchdog pings the window the way window managers detect a hung program
// (_NET_WM_PING, answered by the GUI thread) and fails the test when an answer takes longer than two
// seconds (more under the sanitizers, see AnswerLimitMs). The second run limits Qt's global thread pool
// to one thread, which turns any paint that waits for pool work into a certain deadlock.

namespace {

// The longest the window may take to answer. Two seconds for the program as shipped; the sanitizer build
// the test suite runs is several times slower on a loaded machine, so it gets three times that. A
// deadlock never answers, so either limit catches it.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 AnswerLimitMs = 6000;
#else
constexpr qint64 AnswerLimitMs = 2000;
#endif

// The window manager's hang check (see WindowPing.h): pings every 200 ms and records the slowest answer.
using Watchdog = WindowPing;

} // namespace

class TestFreeze : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QString m_photo;
    XSession* m_xs = nullptr;
    QElapsedTimer m_clock;
    qint64 m_toWindow = 0;

    QString xdo(const QStringList& args) { return m_xs->xdoText(args); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A photo-like 16-megapixel image: smooth light over a scene with soft shapes and sensor noise.
        const int w = 4900, h = 3280;
        std::vector<unsigned int> pixels(size_t(w) * size_t(h));
        quint32 seed = 12345;
        for (int y = 0; y < h; ++y) {
            const float fy = float(y) / float(h);
            for (int x = 0; x < w; ++x) {
                const float fx = float(x) / float(w);
                seed = seed * 1664525u + 1013904223u;
                const int noise = int(seed >> 28) - 8;
                const float sky = 1.0f - fy;
                const float hill = 0.5f + 0.5f * std::sin(fx * 9.0f + fy * 3.0f);
                const int r = std::clamp(int(90 + 120 * sky * fx + 30 * hill) + noise, 0, 255);
                const int g = std::clamp(int(110 + 90 * hill * (1.0f - fx) + 40 * fy) + noise, 0, 255);
                const int b = std::clamp(int(60 + 170 * sky - 40 * hill) + noise, 0, 255);
                pixels[size_t(y) * size_t(w) + size_t(x)] = 0xff000000u | unsigned(r) << 16 | unsigned(g) << 8 | unsigned(b);
            }
        }
        m_photo = m_dir.filePath(QStringLiteral("photo.jpg"));
        SaveSettings jpeg;
        jpeg.format = SaveSettings::Jpg;
        jpeg.quality = 85;
        QVERIFY(exportImage(m_photo, pixels.data(), w, h, 72, jpeg, nullptr));
    }

    void paintAndZoomNeverFreezes_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("editor") << QStringLiteral(MORVANTA_EXECUTABLE);
        QTest::newRow("Qt's global pool limited to one thread") << QStringLiteral(MORVANTA_ONE_THREAD_EXECUTABLE);
    }

    void paintAndZoomNeverFreezes()
    {
        QFETCH(QString, program);
        QTemporaryDir home;
        XSession xs(QStringLiteral("freeze"));
        if (const QString missing = xs.missingProgram(XSession::Server | XSession::Input); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        m_xs = &xs;
        QVERIFY2(xs.startServer(home.path(), {100, 1, 0, 800}), qPrintable(xs.error()));
        // The editor is left in the middle of its work: killed, not asked to quit.
        xs.killEditorAtFinish();
        m_clock.start();
        QVERIFY2(xs.startEditor({m_photo}, program), qPrintable(xs.error()));

        // The window shows the photo's name once it is open.
        QString window;
        XSession::waitUntil([&] { return !xs.editorRunning() || !(window = xs.findWindow(QStringLiteral("photo.jpg"))).isEmpty(); },
                            60000, 100);
        if (window.isEmpty()) return xs.finish(QStringLiteral("the photo's window did not appear"));
        m_toWindow = m_clock.elapsed();
        // The load starts with the work: one busy thread per core from the first ping to the last.
        CpuLoad load;
        Watchdog watchdog;
        QVERIFY(watchdog.start(xs.displayName().toLocal8Bit(), window.toUInt()));
        QTRY_VERIFY_WITH_TIMEOUT(watchdog.answered() > 0, 10000);

        // The paintbrush (B; Move is the start tool).
        xs.moveTo(QPoint(500, 400));
        xs.focusAndKey(QStringLiteral("b"));
        // Twenty strokes across the middle of the window, zooming in after even and out after odd ones.
        for (int stroke = 0; stroke < 20; ++stroke) {
            const int y = 300 + (stroke % 10) * 30;
            const int x0 = 300 + (stroke % 3) * 20, x1 = x0 + 500;
            // One stroke in one command, with short pauses between the moves as a hand makes; then its
            // zoom, a key in a call of its own.
            QStringList args = {QStringLiteral("mousemove"), QString::number(x0), QString::number(y),
                                QStringLiteral("mousedown"), QStringLiteral("1")};
            for (int x = x0 + 100; x <= x1; x += 100)
                args << QStringLiteral("sleep") << QStringLiteral("0.03") << QStringLiteral("mousemove")
                     << QString::number(x) << QString::number(y + (x - x0) / 10);
            args << QStringLiteral("mouseup") << QStringLiteral("1");
            xdo(args);
            xs.key(stroke % 2 ? QStringLiteral("ctrl+minus") : QStringLiteral("ctrl+equal"));
            if (!xs.editorRunning()) break;
        }
        // The strokes landed: the title marks the photo modified.
        QString title;
        XSession::waitUntil([&] { return (title = xdo({QStringLiteral("getwindowname"), window})).contains(QLatin1Char('*')); },
                            10000, 100);
        const bool running = xs.editorRunning();
        watchdog.stop();
        qInfo("%d pings answered, the slowest after %lld ms; %lld ms from start to window, %lld ms of strokes",
              watchdog.answered(), watchdog.worstMs(), m_toWindow, m_clock.elapsed() - m_toWindow);
        const qint64 worst = watchdog.worstMs();
        const int answered = watchdog.answered();
        xs.finish();
        QVERIFY2(running, "the editor ended during the strokes");
        QVERIFY2(title.contains(QLatin1Char('*')), qPrintable(QStringLiteral("window title: ") + title));
        QVERIFY2(answered >= 5, qPrintable(QStringLiteral("only %1 pings answered").arg(answered)));
        QVERIFY2(worst <= AnswerLimitMs, qPrintable(QStringLiteral("the window did not answer for %1 ms").arg(worst)));
    }
};

QTEST_GUILESS_MAIN(TestFreeze)
#include "tst_freeze.moc"
