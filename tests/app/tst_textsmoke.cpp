#include <QDir>
#include <QFile>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include <unistd.h>

// Starts the real program under a private X server with an image, picks the text tool with T, clicks
// into the image and types "Bee" (B and E are also tool keys: they must type), stops editing with
// Escape and undoes the typing and the layer with Ctrl+Z, checking the screen after each step.
class TestTextSmoke : public QObject
{
    Q_OBJECT
private:
    QProcessEnvironment m_env;
    QString m_grabber;
    QString m_xdotool;
    QString m_shotPath;

    QImage grab()
    {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start(m_grabber, {QStringLiteral("-window"), QStringLiteral("root"), m_shotPath});
        if (!p.waitForFinished(20000) || p.exitCode() != 0) return QImage();
        return QImage(m_shotPath).convertToFormat(QImage::Format_RGB32);
    }

    bool xdo(const QStringList& args)
    {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start(m_xdotool, args);
        return p.waitForFinished(10000) && p.exitCode() == 0;
    }

    // The bounding box of the pixels of one colour, and how many there are. The navigator's copy of
    // the image in the top-right corner (at most 200 x 120 below the menu bar) is left out.
    static QRect colourBox(const QImage& shot, QRgb colour, int* count)
    {
        QRect box;
        *count = 0;
        const QRect navigator(shot.width() - 220, 0, 220, 180);
        for (int y = 0; y < shot.height(); ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
            for (int x = 0; x < shot.width(); ++x) {
                if (navigator.contains(x, y)) continue;
                if ((line[x] & 0xffffff) == (colour & 0xffffff)) {
                    box |= QRect(x, y, 1, 1);
                    ++*count;
                }
            }
        }
        return box;
    }

    // The bounding box of the dark pixels (the black text) inside a rectangle.
    static QRect darkBox(const QImage& shot, const QRect& r)
    {
        QRect box;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (qGray(shot.pixel(x, y)) < 60) box |= QRect(x, y, 1, 1);
        return box;
    }

private Q_SLOTS:
    void typeAndUndo()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) QSKIP("Xvfb is not installed");
        m_grabber = QStandardPaths::findExecutable(QStringLiteral("import"));
        if (m_grabber.isEmpty()) QSKIP("ImageMagick's import is not installed");
        m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (m_xdotool.isEmpty()) QSKIP("xdotool is not installed");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QRgb colour = qRgb(250, 20, 140);
        QImage image(300, 200, QImage::Format_ARGB32);
        image.fill(colour);
        const QString imagePath = dir.filePath(QStringLiteral("pink.png"));
        QVERIFY(image.save(imagePath));
        m_shotPath = dir.filePath(QStringLiteral("shot.png"));

        int display = 500 + int(getpid() % 400);
        while (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)))
            ++display;
        const QString displayName = QStringLiteral(":%1").arg(display);
        QProcess server;
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(xvfb,
                     {displayName, QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("1280x900x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QVERIFY(server.waitForStarted(10000));
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(display);
        for (int i = 0; i < 100 && !QFile::exists(socket); ++i)
            QTest::qWait(100);
        QVERIFY2(QFile::exists(socket), "the X server did not come up");

        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("DISPLAY"), displayName);
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        m_env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));

        QProcess editor;
        editor.setProcessEnvironment(m_env);
        editor.setProcessChannelMode(QProcess::MergedChannels);
        editor.start(QStringLiteral(MORVANTA_EXECUTABLE), {imagePath});
        QVERIFY(editor.waitForStarted(10000));

        auto finish = [&](const QString& failure, const QImage& shot) {
            const QByteArray output = editor.readAll();
            editor.terminate();
            if (!editor.waitForFinished(10000)) editor.kill();
            server.terminate();
            server.waitForFinished(10000);
            if (failure.isEmpty()) return;
            if (!shot.isNull())
                shot.save(QDir::temp().filePath(QStringLiteral("morvanta-text-failure.png")));
            QFAIL(
                qPrintable(failure + QStringLiteral("; program output: ") + QString::fromLocal8Bit(output)));
        };

        // Wait for the image: 300 x 200 pink pixels at 100 %.
        QImage shot;
        QRect box;
        for (int attempt = 0; attempt < 60; ++attempt) {
            QTest::qWait(500);
            if (editor.state() != QProcess::Running) break;
            shot = grab();
            if (shot.isNull()) continue;
            int count = 0;
            box = colourBox(shot, colour, &count);
            if (count >= 300 * 200 * 9 / 10) break;
            box = QRect();
        }
        if (box.isNull()) return finish(QStringLiteral("the image did not appear on screen"), shot);

        const QRect area = box.adjusted(2, 2, -2, -2);
        // Waits until the text's dark box inside the image satisfies the check.
        auto waitFor = [&](const std::function<bool(const QRect&)>& check, QRect* seen) {
            for (int attempt = 0; attempt < 25; ++attempt) {
                QTest::qWait(300);
                shot = grab();
                if (shot.isNull()) continue;
                *seen = darkBox(shot, area);
                if (check(*seen)) return true;
            }
            return false;
        };
        QRect dark;
        // The brush outline under the pointer is no text.
        QVERIFY(xdo({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")}));
        if (!waitFor([](const QRect& r) { return r.isNull(); }, &dark))
            return finish(QStringLiteral("the image has dark pixels before any text"), shot);

        // A click on the empty menu bar gives the window the keyboard.
        QVERIFY(xdo({QStringLiteral("mousemove"), QStringLiteral("700"), QStringLiteral("10")}));
        QVERIFY(xdo({QStringLiteral("click"), QStringLiteral("1")}));
        QTest::qWait(300);
        const int x = box.left() + 40, y = box.top() + 60;
        QVERIFY(xdo({QStringLiteral("mousemove"), QString::number(x), QString::number(y)}));
        QTest::qWait(300);
        QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("t")}));
        QTest::qWait(500);
        QVERIFY(xdo({QStringLiteral("click"), QStringLiteral("1")}));
        QTest::qWait(500);
        // Each letter widens the text: a letter that switched tools instead would not. B and E are
        // tool keys (paintbrush, ellipse selection), and the scene checks every key it is given
        // against the window's shortcuts once more.
        QList<int> widths;
        for (const QString& key : {QStringLiteral("shift+b"), QStringLiteral("e"), QStringLiteral("e")}) {
            QVERIFY(xdo({QStringLiteral("key"), key}));
            const int before = widths.isEmpty() ? 0 : widths.last();
            if (!waitFor([before](const QRect& r) { return !r.isNull() && r.width() > before + 4; }, &dark))
                return finish(QStringLiteral("the letter %1 of \"Bee\" did not appear").arg(key), shot);
            widths.append(dark.width());
        }
        // The text is at the click, about one line high.
        QVERIFY2(qAbs(dark.left() - x) < 20, qPrintable(QStringLiteral("text at x %1").arg(dark.left())));
        QVERIFY(dark.top() >= y - 5 && dark.bottom() < y + 80);
        if (qEnvironmentVariableIsSet("MORVANTA_TEXT_SHOT")) shot.save(qEnvironmentVariable("MORVANTA_TEXT_SHOT"));
        // Escape stops editing; Ctrl+Z then reaches the Edit menu.
        QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTest::qWait(300);
        QVERIFY(xdo({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")}));
        // The run of typing is one step: Ctrl+Z takes the whole word back.
        QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+z")}));
        if (!waitFor([](const QRect& r) { return r.isNull(); }, &dark))
            return finish(QStringLiteral("Ctrl+Z did not take the text back"), shot);
        // The last undo removes the empty layer: the image is as it was.
        QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+z")}));
        int count = 0;
        for (int attempt = 0; attempt < 10; ++attempt) {
            QTest::qWait(300);
            shot = grab();
            colourBox(shot, colour, &count);
            if (count >= 300 * 200 * 9 / 10) break;
        }
        if (count < 300 * 200 * 9 / 10) return finish(QStringLiteral("the image did not come back"), shot);
        finish(QString(), QImage());
    }
};

QTEST_MAIN(TestTextSmoke)
#include "tst_textsmoke.moc"
