#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// Starts the real program under a private X server with an image, drags the mouse across the image
// with the paintbrush (the tool current at start), checks the stroke on the screen, undoes it with
// Ctrl+Z and checks that it is gone.
class TestPaintSmoke : public QObject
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

    // Dark pixels (the black stroke) inside a rectangle.
    static int darkPixels(const QImage& shot, const QRect& r)
    {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (qGray(shot.pixel(x, y)) < 40) ++n;
        return n;
    }

private Q_SLOTS:
    void paintAndUndo()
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
                shot.save(QDir::temp().filePath(QStringLiteral("morvanta-paint-failure.png")));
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

        // The paintbrush (B); Move is the start tool.
        QVERIFY(xdo({QStringLiteral("mousemove"), QString::number(box.center().x()), QString::number(box.center().y())}));
        QVERIFY(xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral("Morvanta"), QStringLiteral("windowfocus"), QStringLiteral("--sync"), QStringLiteral("key"), QStringLiteral("b")}));
        QTest::qWait(300);
        // Drag across the middle of the image with the left button.
        const int y = box.center().y();
        const int x0 = box.left() + 40, x1 = box.right() - 40;
        QVERIFY(xdo({QStringLiteral("mousemove"), QString::number(x0), QString::number(y)}));
        QTest::qWait(200);
        QVERIFY(xdo({QStringLiteral("mousedown"), QStringLiteral("1")}));
        for (int x = x0; x <= x1; x += 10) {
            QVERIFY(xdo({QStringLiteral("mousemove"), QString::number(x), QString::number(y)}));
            QTest::qWait(20);
        }
        QVERIFY(xdo({QStringLiteral("mouseup"), QStringLiteral("1")}));
        // Move away so that the brush outline does not count as paint.
        QVERIFY(xdo({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")}));

        const QRect band(x0 + 10, y - 3, x1 - x0 - 20, 7);
        bool painted = false;
        for (int attempt = 0; attempt < 20 && !painted; ++attempt) {
            QTest::qWait(300);
            shot = grab();
            painted = !shot.isNull() && darkPixels(shot, band) >= band.width() * band.height() * 8 / 10;
        }
        if (!painted) return finish(QStringLiteral("the stroke did not appear on screen"), shot);
        // Above and below the 16-pixel brush the image is untouched.
        QCOMPARE(darkPixels(shot, QRect(x0, y - 30, x1 - x0, 10)), 0);

        QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+z")}));
        bool undone = false;
        for (int attempt = 0; attempt < 20 && !undone; ++attempt) {
            QTest::qWait(300);
            shot = grab();
            int count = 0;
            colourBox(shot, colour, &count);
            undone = !shot.isNull() && darkPixels(shot, band) == 0 && count >= 300 * 200 * 9 / 10;
        }
        if (!undone) return finish(QStringLiteral("Ctrl+Z did not undo the stroke"), shot);
        finish(QString(), QImage());
    }
};

QTEST_MAIN(TestPaintSmoke)
#include "tst_paintsmoke.moc"
