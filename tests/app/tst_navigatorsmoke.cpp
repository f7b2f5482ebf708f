#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include <unistd.h>

// Starts the real program under a private X server with an image of two coloured halves. The
// navigator shows the image with its view frame; the wheel over it zooms the canvas in; dragging the
// frame to the right pans the canvas so more of the right half shows. Then the brush's colour button
// opens the colour panel, clicks on the hue ring and the triangle choose a green, and a stroke on the
// canvas is painted in it.
class TestNavigatorSmoke : public QObject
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
    bool moveTo(int x, int y)
    {
        return xdo({QStringLiteral("mousemove"), QString::number(x), QString::number(y)});
    }

    static int count(const QImage& shot, const QRect& r, const std::function<bool(QRgb)>& match)
    {
        int n = 0;
        const QRect c = r & shot.rect();
        for (int y = c.top(); y <= c.bottom(); ++y)
            for (int x = c.left(); x <= c.right(); ++x)
                if (match(shot.pixel(x, y))) ++n;
        return n;
    }
    static QRect box(const QImage& shot, const QRect& r, const std::function<bool(QRgb)>& match)
    {
        QRect b;
        const QRect c = r & shot.rect();
        for (int y = c.top(); y <= c.bottom(); ++y)
            for (int x = c.left(); x <= c.right(); ++x)
                if (match(shot.pixel(x, y))) b |= QRect(x, y, 1, 1);
        return b;
    }
    static bool near(QRgb p, QRgb c, int tolerance)
    {
        return std::abs(qRed(p) - qRed(c)) <= tolerance && std::abs(qGreen(p) - qGreen(c)) <= tolerance &&
               std::abs(qBlue(p) - qBlue(c)) <= tolerance;
    }

private Q_SLOTS:
    void navigateAndPickColour()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) QSKIP("Xvfb is not installed");
        m_grabber = QStandardPaths::findExecutable(QStringLiteral("import"));
        if (m_grabber.isEmpty()) QSKIP("ImageMagick's import is not installed");
        m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (m_xdotool.isEmpty()) QSKIP("xdotool is not installed");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QRgb pink = qRgb(250, 20, 140), blue = qRgb(20, 120, 250);
        QImage image(1200, 800, QImage::Format_ARGB32);
        image.fill(pink);
        for (int y = 0; y < 800; ++y)
            for (int x = 600; x < 1200; ++x)
                image.setPixel(x, y, blue);
        const QString imagePath = dir.filePath(QStringLiteral("halves.png"));
        QVERIFY(image.save(imagePath));
        m_shotPath = dir.filePath(QStringLiteral("shot.png"));

        int display = 100 + int(getpid() % 400);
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

        QImage shot;
        auto finish = [&](const QString& failure) {
            const QByteArray output = editor.readAll();
            editor.terminate();
            if (!editor.waitForFinished(10000)) editor.kill();
            server.terminate();
            server.waitForFinished(10000);
            if (failure.isEmpty()) return;
            if (!shot.isNull())
                shot.save(QDir::temp().filePath(QStringLiteral("morvanta-navigator-failure.png")));
            QFAIL(
                qPrintable(failure + QStringLiteral("; program output: ") + QString::fromLocal8Bit(output)));
        };
        const auto isPink = [&](QRgb p) { return near(p, pink, 6); };
        const auto isBlue = [&](QRgb p) { return near(p, blue, 6); };

        // The navigator: a small copy of the image in the top-right corner (180 x 120 for 1200 x 800, right
        // of the canvas's picture at the fit zoom),
        // framed in black and white while the canvas shows the whole image.
        const QRect corner(1280 - 200, 0, 200, 200);
        QRect nav;
        for (int attempt = 0; attempt < 60 && nav.isNull(); ++attempt) {
            QTest::qWait(500);
            if (editor.state() != QProcess::Running) break;
            shot = grab();
            if (shot.isNull()) continue;
            const QRect p = box(shot, corner, isPink), b = box(shot, corner, isBlue);
            if (p.isValid() && b.isValid() && std::abs((p | b).width() - 180) <= 8 &&
                std::abs((p | b).height() - 120) <= 8)
                nav = p | b;
        }
        if (nav.isNull()) return finish(QStringLiteral("the navigator did not show the image"));
        // The frame surrounds the whole picture: black at its left edge, white just inside.
        const int midY = nav.center().y();
        const auto isBlack = [](QRgb p) { return qRed(p) < 30 && qGreen(p) < 30 && qBlue(p) < 30; };
        const auto isWhite = [](QRgb p) { return qRed(p) > 225 && qGreen(p) > 225 && qBlue(p) > 225; };
        if (count(shot, QRect(nav.left() - 2, midY - 20, 5, 40), isBlack) < 20 ||
            count(shot, QRect(nav.left() - 2, midY - 20, 5, 40), isWhite) < 20)
            return finish(QStringLiteral("the navigator shows no view frame"));

        // The canvas area below and left of the navigator.
        const QRect canvasArea(0, 0, nav.left() - 30, 800);
        const int bluesBefore = count(shot, canvasArea, isBlue);
        const int pinksBefore = count(shot, canvasArea, isPink);

        // Wheel up over the navigator zooms the canvas in, without Ctrl.
        QVERIFY(moveTo(nav.center().x(), nav.center().y()));
        QTest::qWait(200);
        for (int i = 0; i < 6; ++i) {
            QVERIFY(xdo({QStringLiteral("click"), QStringLiteral("4")}));
            QTest::qWait(60);
        }
        QRect frame;
        for (int attempt = 0; attempt < 20 && frame.isNull(); ++attempt) {
            QTest::qWait(300);
            shot = grab();
            // The frame is now smaller than the navigator: black pixels inside the picture.
            const QRect inner = nav.adjusted(6, 6, -6, -6);
            const QRect b = box(shot, inner, isBlack);
            if (b.isValid() && b.width() < nav.width() - 20) frame = b;
        }
        if (frame.isNull())
            return finish(QStringLiteral("the wheel over the navigator did not zoom the canvas"));
        const int pinksZoomed = count(shot, canvasArea, isPink);
        const int bluesZoomed = count(shot, canvasArea, isBlue);
        if (pinksZoomed + bluesZoomed <= pinksBefore + bluesBefore)
            return finish(QStringLiteral("the canvas did not grow with the zoom"));

        // Drag the frame to the right: the canvas pans, so more of the blue right half shows.
        QVERIFY(moveTo(frame.center().x(), frame.center().y()));
        QTest::qWait(200);
        QVERIFY(xdo({QStringLiteral("mousedown"), QStringLiteral("1")}));
        for (int dx = 5; dx <= 40; dx += 5) {
            QVERIFY(moveTo(frame.center().x() + dx, frame.center().y()));
            QTest::qWait(40);
        }
        QVERIFY(xdo({QStringLiteral("mouseup"), QStringLiteral("1")}));
        bool panned = false;
        for (int attempt = 0; attempt < 20 && !panned; ++attempt) {
            QTest::qWait(300);
            shot = grab();
            panned = count(shot, canvasArea, isBlue) > bluesZoomed + 20000 &&
                     count(shot, canvasArea, isPink) < pinksZoomed - 20000;
        }
        if (!panned) return finish(QStringLiteral("dragging the view frame did not pan the canvas"));

        // The paintbrush (B; Move is the start tool) shows its controls on the bottom bar.
        QVERIFY(xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral("Morvanta"), QStringLiteral("windowfocus"), QStringLiteral("--sync"), QStringLiteral("key"), QStringLiteral("b")}));
        QTest::qWait(1000);
        shot = grab();
        // The bottom bar (#606060) and the brush's colour button on it: the black swatch 40 pixels from
        // the bar's left end.
        const auto isBar = [](QRgb p) { return qRed(p) == 96 && qGreen(p) == 96 && qBlue(p) == 96; };
        int barY = -1;
        for (int y = shot.height() - 1; y > shot.height() / 2 && barY < 0; --y)
            if (count(shot, QRect(0, y, shot.width(), 1), isBar) > 400) barY = y;
        if (barY < 0) return finish(QStringLiteral("no bottom bar"));
        const QRect barRow = box(shot, QRect(0, barY, shot.width(), 1), isBar);
        QRect swatch = box(shot, QRect(barRow.left() + 4, barY - 30, 56, 31), isBlack);
        if (!swatch.isValid()) return finish(QStringLiteral("no colour button"));
        QVERIFY(moveTo(swatch.center().x(), swatch.center().y()));
        QTest::qWait(150);
        QVERIFY(xdo({QStringLiteral("click"), QStringLiteral("1")}));

        // The panel opens above the button: its picker (180 x 180) lies 25 in from the panel's left and
        // 48 below its top, and the panel's bottom is 4 above the button. The ring's left shows the hue
        // 0.25 (a yellowish green), which the image does not have.
        const QPoint centre(swatch.left() + 25 + 90, swatch.top() - 4 - 360 + 48 + 90);
        bool open = false;
        for (int attempt = 0; attempt < 20 && !open; ++attempt) {
            QTest::qWait(300);
            shot = grab();
            const QColor left = QColor::fromRgb(shot.pixel(centre.x() - 78, centre.y()));
            open = std::abs(left.hsvHue() - 90) <= 20 && left.saturation() > 150;
        }
        if (!open) return finish(QStringLiteral("the colour button did not open the colour panel"));
        // Hue 1/3 (green) lies up-left of the bottom on the ring; then the triangle's pure corner.
        const QPoint onRing(centre.x() - 66, centre.y() + 38);
        const QPoint pure(centre.x() + 68, centre.y());
        QVERIFY(moveTo(onRing.x(), onRing.y()));
        QTest::qWait(100);
        QVERIFY(xdo({QStringLiteral("click"), QStringLiteral("1")}));
        QTest::qWait(200);
        QVERIFY(moveTo(pure.x(), pure.y()));
        QTest::qWait(100);
        QVERIFY(xdo({QStringLiteral("click"), QStringLiteral("1")}));
        const auto isGreen = [](QRgb p) { return qGreen(p) > 170 && qRed(p) < 90 && qBlue(p) < 90; };
        bool chosen = false;
        for (int attempt = 0; attempt < 20 && !chosen; ++attempt) {
            QTest::qWait(300);
            shot = grab();
            chosen =
                count(shot, swatch.adjusted(3, 3, -3, -3), isGreen) > swatch.width() * swatch.height() / 2;
        }
        if (!chosen) return finish(QStringLiteral("the colour panel did not set a green brush colour"));

        // A stroke on the canvas, left of the panel and below the navigator, is green (the paintbrush,
        // B; Move is the start tool).
        const int y = 500, x0 = swatch.right() + 300, x1 = x0 + 200;
        QVERIFY(moveTo(x0, y));
        QVERIFY(xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral("Morvanta"), QStringLiteral("windowfocus"), QStringLiteral("--sync"), QStringLiteral("key"), QStringLiteral("b")}));
        QTest::qWait(300);
        QTest::qWait(200);
        QVERIFY(xdo({QStringLiteral("mousedown"), QStringLiteral("1")}));
        for (int x = x0; x <= x1; x += 10) {
            QVERIFY(moveTo(x, y));
            QTest::qWait(20);
        }
        QVERIFY(xdo({QStringLiteral("mouseup"), QStringLiteral("1")}));
        QVERIFY(moveTo(5, 5));
        const QRect band(x0 + 10, y - 3, x1 - x0 - 20, 7);
        bool painted = false;
        for (int attempt = 0; attempt < 20 && !painted; ++attempt) {
            QTest::qWait(300);
            shot = grab();
            painted = count(shot, band, isGreen) >= band.width() * band.height() * 8 / 10;
        }
        if (!painted) return finish(QStringLiteral("the stroke did not show the chosen colour"));
        finish(QString());
    }
};

QTEST_MAIN(TestNavigatorSmoke)
#include "tst_navigatorsmoke.moc"
