#include "tools/StraightenTool.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <unistd.h>

// The real program under a private X server with a pink image crossed by a black bar: S and a drag
// around the view's centre turn it by about ten degrees, Return applies it with auto-crop, and Ctrl+Z
// undoes it; turned again, W and a drag pull the bar, and Ctrl+Z puts it back; closing the project
// with Save writes the PNG, which has the auto-cropped size.
class TestStraightenWarpSmoke : public QObject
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

    QString xdo(const QStringList& args)
    {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start(m_xdotool, args);
        if (!p.waitForFinished(10000) || p.exitCode() != 0) return QString();
        return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    }

    QString findWindow(const QString& name)
    {
        return xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), name})
            .section(QLatin1Char('\n'), 0, 0);
    }

    // Bounding box and count of the pixels of one colour; the navigator's corner is left out.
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

    static int differing(const QImage& a, const QImage& b, const QRect& r)
    {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) ++n;
        return n;
    }

    // A drag with the left button through the points, then the pointer parked in the corner.
    void drag(const QList<QPoint>& points)
    {
        xdo({QStringLiteral("mousemove"), QString::number(points.first().x()), QString::number(points.first().y())});
        QTest::qWait(200);
        xdo({QStringLiteral("mousedown"), QStringLiteral("1")});
        for (const QPoint& p : points) {
            xdo({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
            QTest::qWait(30);
        }
        QTest::qWait(200);
        xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
        QTest::qWait(200);
    }

    static QList<QPoint> arc(const QPoint& centre, int radius, double degrees)
    {
        QList<QPoint> points;
        for (int i = 0; i <= 10; ++i) {
            const double a = degrees * i / 10.0 * M_PI / 180.0;
            points << centre + QPoint(int(std::lround(radius * std::cos(a))), int(std::lround(radius * std::sin(a))));
        }
        return points;
    }

private Q_SLOTS:
    void straightenWarpUndoSave()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) QSKIP("Xvfb is not installed");
        m_grabber = QStandardPaths::findExecutable(QStringLiteral("import"));
        if (m_grabber.isEmpty()) QSKIP("ImageMagick's import is not installed");
        m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (m_xdotool.isEmpty()) QSKIP("xdotool is not installed");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QRgb pink = qRgb(250, 20, 140);
        QImage image(300, 200, QImage::Format_ARGB32);
        image.fill(pink);
        for (int y = 0; y < 200; ++y)
            for (int x = 140; x < 160; ++x) image.setPixel(x, y, qRgb(0, 0, 0));
        const QString imagePath = dir.filePath(QStringLiteral("pink.png"));
        QVERIFY(image.save(imagePath));
        m_shotPath = dir.filePath(QStringLiteral("shot.png"));
        const int pinkPixels = 280 * 200;

        int display = 300 + int((getpid() * 11) % 650);
        while (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)))
            ++display;
        const QString displayName = QStringLiteral(":%1").arg(display);
        QProcess server;
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(xvfb, {displayName, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x900x24"),
                            QStringLiteral("-nolisten"), QStringLiteral("tcp")});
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
        QImage shot;
        auto finish = [&](const QString& failure) {
            const QByteArray output = editor.readAll();
            editor.kill();
            editor.waitForFinished(10000);
            server.terminate();
            server.waitForFinished(10000);
            if (failure.isEmpty()) return;
            if (!shot.isNull())
                shot.save(QDir::temp().filePath(QStringLiteral("morvanta-straightenwarp-failure.png")));
            QFAIL(qPrintable(failure + QStringLiteral("; program output: ") + QString::fromLocal8Bit(output)));
        };

        QString window;
        QRect box;
        for (int attempt = 0; attempt < 60 && editor.state() == QProcess::Running; ++attempt) {
            QTest::qWait(500);
            window = findWindow(QStringLiteral("pink.png"));
            shot = grab();
            int count = 0;
            box = shot.isNull() ? QRect() : colourBox(shot, pink, &count);
            if (!window.isEmpty() && count >= pinkPixels * 9 / 10) break;
            window.clear();
        }
        if (window.isEmpty()) return finish(QStringLiteral("the image did not appear"));
        auto title = [&] { return xdo({QStringLiteral("getwindowname"), window}); };
        auto waitTitle = [&](const QString& wanted) {
            for (int attempt = 0; attempt < 60 && title() != wanted; ++attempt)
                QTest::qWait(250);
            return title() == wanted;
        };
        const QString modified = QStringLiteral("pink.png* - Morvanta");
        const QString clean = QStringLiteral("pink.png - Morvanta");

        // S, a drag of ten degrees clockwise around the image's centre (the view's centre), Return.
        auto straighten = [&]() {
            xdo({QStringLiteral("windowfocus"), window});
            xdo({QStringLiteral("key"), QStringLiteral("s")});
            QTest::qWait(300);
            drag(arc(box.center(), 90, 10.0));
            xdo({QStringLiteral("key"), QStringLiteral("Return")});
            xdo({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")});
        };
        straighten();
        if (!waitTitle(modified)) return finish(QStringLiteral("Return did not apply the turn: ") + title());
        xdo({QStringLiteral("key"), QStringLiteral("ctrl+z")});
        if (!waitTitle(clean)) return finish(QStringLiteral("Ctrl+Z did not undo the turn: ") + title());
        QTest::qWait(1000);
        shot = grab();
        int count = 0;
        box = colourBox(shot, pink, &count);
        if (count < pinkPixels * 9 / 10) return finish(QStringLiteral("the undone turn did not show the whole image"));

        straighten();
        if (!waitTitle(modified)) return finish(QStringLiteral("the second turn did not apply"));
        // W (the straighten tool's grid goes), then a pull of the bar to the right from the middle of
        // the shown image.
        xdo({QStringLiteral("key"), QStringLiteral("w")});
        QTest::qWait(1500);
        const QImage turned = grab();
        shot = turned;
        box = colourBox(turned, pink, &count);
        if (count < 1000) return finish(QStringLiteral("the turned image is not shown"));
        const QPoint c = box.center();
        drag({c, c + QPoint(10, 0), c + QPoint(20, 0), c + QPoint(30, 0), c + QPoint(40, 0)});
        xdo({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")});
        const QRect around(c.x() - 100, c.y() - 60, 200, 120);
        bool warped = false;
        for (int attempt = 0; attempt < 20 && !warped; ++attempt) {
            QTest::qWait(300);
            shot = grab();
            warped = !shot.isNull() && differing(shot, turned, around) > 300;
        }
        if (!warped) return finish(QStringLiteral("the warp did not show"));
        xdo({QStringLiteral("key"), QStringLiteral("ctrl+z")});
        bool undone = false;
        for (int attempt = 0; attempt < 20 && !undone; ++attempt) {
            QTest::qWait(300);
            shot = grab();
            undone = !shot.isNull() && differing(shot, turned, around) < 20;
        }
        if (!undone) return finish(QStringLiteral("Ctrl+Z did not undo the warp"));
        if (title() != modified) return finish(QStringLiteral("the turn should still be there: ") + title());

        // Close with Save: the PNG on disk is the auto-cropped canvas.
        xdo({QStringLiteral("windowfocus"), window});
        xdo({QStringLiteral("key"), QStringLiteral("ctrl+w")});
        QString question;
        for (int attempt = 0; attempt < 40 && question.isEmpty(); ++attempt) {
            QTest::qWait(250);
            question = findWindow(QStringLiteral("Confirm Close Project"));
        }
        if (question.isEmpty()) return finish(QStringLiteral("Ctrl+W did not ask"));
        QTest::qWait(500);
        xdo({QStringLiteral("windowfocus"), question});
        xdo({QStringLiteral("key"), QStringLiteral("Return")});
        if (!waitTitle(QStringLiteral("Morvanta"))) return finish(QStringLiteral("Save did not close: ") + title());
        finish(QString());

        const QImage saved(imagePath);
        QVERIFY(!saved.isNull());
        const QRect expected = StraightenTool::inscribedRect(300, 200, float(10.0 * M_PI / 180.0));
        QVERIFY2(std::abs(saved.width() - expected.width()) <= 6 && std::abs(saved.height() - expected.height()) <= 4,
                 qPrintable(QStringLiteral("saved %1 x %2").arg(saved.width()).arg(saved.height())));
        // Auto-crop leaves no uncovered corner (the rectangle touches the turned edges at its corners, so
        // the corner pixels themselves are partly covered).
        for (const QPoint& p : {QPoint(2, 2), QPoint(saved.width() - 3, 2), QPoint(2, saved.height() - 3),
                                QPoint(saved.width() - 3, saved.height() - 3)})
            QCOMPARE(qAlpha(saved.pixel(p)), 255);
    }
};

QTEST_MAIN(TestStraightenWarpSmoke)
#include "tst_straightenwarpsmoke.moc"
