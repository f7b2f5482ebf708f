#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// Starts the real program under a private X server with a four-colour image, selects a box inside the
// pink quadrant with the box selection (M), moves it 60 pixels to the right with the move tool (V),
// switches to the paintbrush (B), which records the move, and checks the screen: the pink lies over
// the green quadrant and a transparent hole is left behind. Ctrl+Z brings the image back.
class TestSelectMoveSmoke : public QObject
{
    Q_OBJECT
private:
    QProcessEnvironment m_env;
    QString m_grabber;
    QString m_xdotool;
    QString m_shotPath;

    static constexpr QRgb Pink = 0xfffa148c;
    static constexpr QRgb Green = 0xff14c83c;
    static constexpr QRgb Blue = 0xff1e3cf0;
    static constexpr QRgb Yellow = 0xfff0dc1e;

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

    bool key(const QString& keys)
    {
        const bool ok = xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                             QStringLiteral("Morvanta"), QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                             QStringLiteral("key"), keys});
        QTest::qWait(400);
        return ok;
    }

    bool moveTo(const QPoint& p)
    {
        return xdo({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
    }

    bool drag(const QPoint& from, const QPoint& to)
    {
        if (!moveTo(from)) return false;
        QTest::qWait(200);
        if (!xdo({QStringLiteral("mousedown"), QStringLiteral("1")})) return false;
        for (int i = 1; i <= 10; ++i) {
            if (!moveTo(from + (to - from) * i / 10)) return false;
            QTest::qWait(30);
        }
        QTest::qWait(200);
        return xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
    }

    // The bounding box of the pixels of one colour and their count; the navigator's copy in the
    // top-right corner is left out.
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

    // The share (0..1) of the pixels of r that have the colour.
    static double share(const QImage& shot, const QRect& r, QRgb colour)
    {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if ((shot.pixel(x, y) & 0xffffff) == (colour & 0xffffff)) ++n;
        return double(n) / double(std::max(1, r.width() * r.height()));
    }

    // No pixel of r has one of the image's four colours.
    static bool noImageColour(const QImage& shot, const QRect& r)
    {
        return share(shot, r, Pink) == 0 && share(shot, r, Green) == 0 && share(shot, r, Blue) == 0 &&
               share(shot, r, Yellow) == 0;
    }

private Q_SLOTS:
    void selectMoveAndUndo()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) QSKIP("Xvfb is not installed");
        m_grabber = QStandardPaths::findExecutable(QStringLiteral("import"));
        if (m_grabber.isEmpty()) QSKIP("ImageMagick's import is not installed");
        m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (m_xdotool.isEmpty()) QSKIP("xdotool is not installed");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QImage image(300, 200, QImage::Format_ARGB32);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x)
                image.setPixel(x, y, y < 100 ? (x < 150 ? Pink : Green) : (x < 150 ? Blue : Yellow));
        const QString imagePath = dir.filePath(QStringLiteral("quadrants.png"));
        QVERIFY(image.save(imagePath));
        m_shotPath = dir.filePath(QStringLiteral("shot.png"));

        int display = 500 + int(getpid() % 400);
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

        auto finish = [&](const QString& failure, const QImage& shot) {
            const QByteArray output = editor.readAll();
            editor.terminate();
            if (!editor.waitForFinished(10000)) editor.kill();
            server.terminate();
            server.waitForFinished(10000);
            if (failure.isEmpty()) return;
            if (!shot.isNull()) shot.save(QDir::temp().filePath(QStringLiteral("morvanta-selectmove-failure.png")));
            QFAIL(qPrintable(failure + QStringLiteral("; program output: ") + QString::fromLocal8Bit(output)));
        };

        // The image at 100 %: the pink quadrant whole on screen.
        QImage shot;
        QRect pink;
        for (int attempt = 0; attempt < 60; ++attempt) {
            QTest::qWait(500);
            if (editor.state() != QProcess::Running) break;
            shot = grab();
            if (shot.isNull()) continue;
            int count = 0;
            pink = colourBox(shot, Pink, &count);
            if (count == 150 * 100 && pink.width() == 150 && pink.height() == 100) break;
            pink = QRect();
        }
        if (pink.isNull()) return finish(QStringLiteral("the image did not appear on screen"), shot);
        const QPoint origin = pink.topLeft(); // image (0, 0) on the screen
        auto screen = [&](int x, int y) { return origin + QPoint(x, y); };
        // Image rectangles on the screen, shrunk by two pixels against edge effects.
        auto area = [&](int x, int y, int w, int h) { return QRect(screen(x, y), QSize(w, h)).adjusted(2, 2, -2, -2); };

        // Box selection (M) of columns 10..139 and rows 10..89 of the pink quadrant.
        QVERIFY(moveTo(screen(75, 50)));
        QVERIFY(key(QStringLiteral("m")));
        QVERIFY(drag(screen(10, 10), screen(140, 90)));
        QTest::qWait(300);
        // The move tool (V) commits the pending box and lifts the selected pixels; drag them 60 right.
        QVERIFY(key(QStringLiteral("v")));
        QVERIFY(drag(screen(50, 50), screen(110, 50)));
        QTest::qWait(300);
        // The paintbrush (B): leaving the move tool records the move.
        QVERIFY(key(QStringLiteral("b")));

        const QRect moved = area(150, 10, 50, 80); // pink over the green quadrant
        const QRect hole = area(10, 10, 60, 80);   // transparent where the pink was lifted
        const QRect keptPink = area(0, 0, 150, 10);
        const QRect keptGreen = area(200, 10, 100, 80);
        bool shown = false;
        for (int attempt = 0; attempt < 30 && !shown; ++attempt) {
            QTest::qWait(300);
            shot = grab();
            shown = !shot.isNull() && share(shot, moved, Pink) == 1.0 && noImageColour(shot, hole) &&
                    share(shot, keptPink, Pink) == 1.0 && share(shot, keptGreen, Green) == 1.0 &&
                    share(shot, area(0, 100, 150, 100), Blue) == 1.0;
        }
        if (!shown) return finish(QStringLiteral("the moved pixels and the hole did not appear"), shot);
        if (qEnvironmentVariableIsSet("MORVANTA_KEEP_SHOTS"))
            shot.save(QDir::temp().filePath(QStringLiteral("morvanta-selectmove-moved.png")));

        // Ctrl+Z: the image as it was (the pointer, and with it the brush outline, off the image).
        QVERIFY(moveTo(screen(-100, 50)));
        QVERIFY(key(QStringLiteral("ctrl+z")));
        bool undone = false;
        for (int attempt = 0; attempt < 30 && !undone; ++attempt) {
            QTest::qWait(300);
            shot = grab();
            // The selection is back where it was: its outline runs inside the pink quadrant.
            undone = !shot.isNull() && share(shot, area(0, 0, 150, 10), Pink) == 1.0 &&
                     share(shot, area(12, 12, 120, 70), Pink) == 1.0 &&
                     share(shot, area(150, 0, 150, 100), Green) == 1.0;
        }
        if (!undone) return finish(QStringLiteral("Ctrl+Z did not bring the image back"), shot);
        finish(QString(), QImage());
    }
};

QTEST_MAIN(TestSelectMoveSmoke)
#include "tst_selectmovesmoke.moc"
