#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// Starts the real program under a private X server with an image on its command line and checks
// that the image's pixels appear on the screen.
class TestSmoke : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void imageAppearsOnScreen()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) QSKIP("Xvfb is not installed");
        const QString grabber = QStandardPaths::findExecutable(QStringLiteral("import"));
        if (grabber.isEmpty()) QSKIP("ImageMagick's import is not installed");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Four solid quadrants in colours no part of the interface uses.
        QImage image(160, 120, QImage::Format_ARGB32);
        const QRgb colours[4] = {qRgb(250, 20, 140), qRgb(20, 230, 90), qRgb(240, 220, 10),
                                 qRgb(30, 60, 250)};
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x)
                image.setPixel(x, y, colours[(y / 60) * 2 + x / 80]);
        const QString imagePath = dir.filePath(QStringLiteral("quadrants.png"));
        QVERIFY(image.save(imagePath));

        // A display number of our own, free of other servers' locks.
        int display = 90 + int(getpid() % 400);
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

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), displayName);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));

        QProcess editor;
        editor.setProcessEnvironment(env);
        editor.setProcessChannelMode(QProcess::MergedChannels);
        editor.start(QStringLiteral(MORVANTA_EXECUTABLE), {imagePath});
        QVERIFY(editor.waitForStarted(10000));

        QProcess grab;
        grab.setProcessEnvironment(env);
        const QString shotPath = dir.filePath(QStringLiteral("shot.png"));
        bool found = false;
        QImage shot;
        for (int attempt = 0; attempt < 60 && !found; ++attempt) {
            QTest::qWait(500);
            if (editor.state() != QProcess::Running) break;
            grab.start(grabber, {QStringLiteral("-window"), QStringLiteral("root"), shotPath});
            if (!grab.waitForFinished(20000) || grab.exitCode() != 0) continue;
            shot = QImage(shotPath).convertToFormat(QImage::Format_RGB32);
            if (shot.isNull()) continue;
            int counts[4] = {0, 0, 0, 0};
            for (int y = 0; y < shot.height(); ++y) {
                const QRgb* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
                for (int x = 0; x < shot.width(); ++x)
                    for (int c = 0; c < 4; ++c)
                        if ((line[x] & 0xffffff) == (colours[c] & 0xffffff)) ++counts[c];
            }
            // Shown at 100 %: every quadrant's 80 x 60 pixels (allowing for the frame's edges).
            found = true;
            for (int c = 0; c < 4; ++c)
                found = found && counts[c] >= 80 * 60 * 9 / 10;
        }
        const QByteArray output = editor.readAll();
        editor.terminate();
        if (!editor.waitForFinished(10000)) editor.kill();
        server.terminate();
        server.waitForFinished(10000);
        if (!found) {
            if (!shot.isNull())
                shot.save(QDir::temp().filePath(QStringLiteral("morvanta-smoke-failure.png")));
            QFAIL(qPrintable(QStringLiteral("the image did not appear on screen; program output: ") +
                             QString::fromLocal8Bit(output)));
        }
        // The program writes nothing to standard output or standard error.
        QVERIFY2(output.isEmpty(), output.constData());
    }
};

QTEST_GUILESS_MAIN(TestSmoke)
#include "tst_smoke.moc"
