#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// Starts the real program under a private X server with an image of stripes beside a pink area, picks
// a Basic preset (a 150-pixel hard brush) from the presets panel of the paintbrush, paints and checks
// the stroke's width; then clones the stripes into the pink area with an Alt-click and a drag, checks
// the copied pixels on the screen and undoes the clone.
class TestBrushSmoke : public QObject
{
    Q_OBJECT
private:
    QProcessEnvironment m_env;
    QString m_grabber;
    QString m_xdotool;
    QString m_shotPath;

    static constexpr QRgb Pink = 0xfffa148c;
    static constexpr QRgb Blue = 0xff143ce6;
    static constexpr QRgb Yellow = 0xfff0dc1e;
    static constexpr QRgb PreviewGrey = 0xffc8c8c8;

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

    bool moveTo(const QPoint& p)
    {
        return xdo({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
    }

    bool click(const QPoint& p)
    {
        if (!moveTo(p - QPoint(3, 3)) || !moveTo(p)) return false;
        QTest::qWait(150);
        if (!xdo({QStringLiteral("mousedown"), QStringLiteral("1")})) return false;
        QTest::qWait(80);
        return xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
    }

    bool drag(const QPoint& from, const QPoint& to)
    {
        if (!moveTo(from)) return false;
        QTest::qWait(200);
        if (!xdo({QStringLiteral("mousedown"), QStringLiteral("1")})) return false;
        const int steps = std::max(1, std::abs(to.x() - from.x()) / 10);
        for (int i = 1; i <= steps; ++i) {
            const QPoint p = from + (to - from) * i / steps;
            if (!moveTo(p)) return false;
            QTest::qWait(20);
        }
        return xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
    }

    static QRect colourBox(const QImage& shot, QRgb colour, int* count, const QRect& within = QRect())
    {
        QRect box;
        *count = 0;
        const QRect area = within.isNull() ? shot.rect() : (within & shot.rect());
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
            for (int x = area.left(); x <= area.right(); ++x)
                if (!(x >= shot.width() - 220 && y < 180) && // not the navigator's copy, top right
                    (line[x] & 0xffffff) == (colour & 0xffffff)) {
                    box |= QRect(x, y, 1, 1);
                    ++*count;
                }
        }
        return box;
    }

    static int distance(QRgb a, QRgb b)
    {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
    }

private Q_SLOTS:
    void presetCloneAndUndo()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) QSKIP("Xvfb is not installed");
        m_grabber = QStandardPaths::findExecutable(QStringLiteral("import"));
        if (m_grabber.isEmpty()) QSKIP("ImageMagick's import is not installed");
        m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (m_xdotool.isEmpty()) QSKIP("xdotool is not installed");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // 600 x 400: stripes of blue and yellow, 8 pixels each, on the left 200 columns; pink beside.
        QImage image(600, 400, QImage::Format_ARGB32);
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 600; ++x)
                image.setPixel(x, y, x < 200 ? (((x / 8) & 1) ? Yellow : Blue) : Pink);
        const QString imagePath = dir.filePath(QStringLiteral("stripes.png"));
        QVERIFY(image.save(imagePath));
        m_shotPath = dir.filePath(QStringLiteral("shot.png"));

        int display = 100 + int((getpid() * 7) % 390);
        while (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)))
            ++display;
        const QString displayName = QStringLiteral(":%1").arg(display);
        QProcess server;
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(xvfb, {displayName, QStringLiteral("-screen"), QStringLiteral("0"),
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
            if (!shot.isNull()) shot.save(QDir::temp().filePath(QStringLiteral("morvanta-brush-failure.png")));
            QFAIL(qPrintable(failure + QStringLiteral("; program output: ") + QString::fromLocal8Bit(output)));
        };

        // Wait for the image at 100 %: the pink area is 400 x 400.
        QImage shot;
        QRect pink;
        for (int attempt = 0; attempt < 60; ++attempt) {
            QTest::qWait(500);
            if (editor.state() != QProcess::Running) break;
            shot = grab();
            if (shot.isNull()) continue;
            int count = 0;
            pink = colourBox(shot, Pink, &count);
            if (count >= 400 * 400 * 9 / 10 && pink.width() == 400) break;
            pink = QRect();
        }
        if (pink.isNull()) return finish(QStringLiteral("the image did not appear on screen"), shot);
        const QPoint origin = pink.topLeft() - QPoint(200, 0); // image (0, 0) on the screen
        auto screen = [&](int x, int y) { return origin + QPoint(x, y); };
        // The paintbrush (B): Move is the start tool.
        QVERIFY(moveTo(pink.center()));
        QVERIFY(xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral("Morvanta"), QStringLiteral("windowfocus"), QStringLiteral("--sync"), QStringLiteral("key"), QStringLiteral("b")}));
        QTest::qWait(1000);
        shot = grab();

        // The preset button: the sample stroke's grey background below the image.
        int count = 0;
        const QRect below(0, pink.bottom() + 1, shot.width(), shot.height() - pink.bottom() - 1);
        QRect button = colourBox(shot, PreviewGrey, &count, below);
        // Only the leftmost 60 columns: other controls of the row may share the grey.
        button = colourBox(shot, PreviewGrey, &count, QRect(button.left(), below.top(), 60, below.height()));
        if (count < 60 * 30 / 3) return finish(QStringLiteral("no preset button"), shot);
        QVERIFY(click(button.center()));

        // The panel opens above with the Basic page: five 70-pixel tiles to a row, 8 apart. Only the
        // panel's place is searched (400 x 300, 12 pixels above the row, from the controls' left end,
        // 48 pixels left of the button): the anti-aliased icons of the tool panel beside it and the
        // menu titles hold pixels of the same grey.
        QRect tiles;
        for (int attempt = 0; attempt < 20 && tiles.isNull(); ++attempt) {
            QTest::qWait(300);
            shot = grab();
            const QRect panelPlace(button.left() - 44, button.top() - 330, 440, 330 - 4);
            tiles = colourBox(shot, PreviewGrey, &count, panelPlace);
            if (count < 10 * 70 * 70 / 2 || tiles.width() < 5 * 70) tiles = QRect();
        }
        if (tiles.isNull()) return finish(QStringLiteral("the presets panel did not open"), shot);
        // The fifth preset: 150 pixels, hard, constant size.
        QVERIFY(click(QPoint(tiles.left() + 4 * 78 + 35, tiles.top() + 35)));
        QTest::qWait(300);
        QVERIFY(click(button.center())); // close the panel
        QTest::qWait(500);

        // Paint across the pink area at image row 110.
        QVERIFY(drag(screen(260, 110), screen(560, 110)));
        QVERIFY(moveTo(QPoint(5, 5)));
        int width = 0;
        for (int attempt = 0; attempt < 20; ++attempt) {
            QTest::qWait(300);
            shot = grab();
            width = 0;
            for (int y = 0; y < 400; ++y)
                if (qGray(shot.pixel(screen(410, y))) < 60) ++width;
            if (width > 100) break;
        }
        if (width < 10) return finish(QStringLiteral("the stroke did not appear on screen"), shot);
        QVERIFY2(std::abs(width - 150) <= 8, qPrintable(QStringLiteral("the stroke is %1 pixels wide").arg(width)));

        // Clone: C, Alt-click in the stripes at (100, 300), drag from (300, 300) to (380, 300).
        QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("c")}));
        QTest::qWait(300);
        QVERIFY(moveTo(screen(100, 300)));
        QTest::qWait(150);
        QVERIFY(xdo({QStringLiteral("keydown"), QStringLiteral("alt")}));
        QTest::qWait(150);
        QVERIFY(xdo({QStringLiteral("click"), QStringLiteral("1")}));
        QTest::qWait(150);
        QVERIFY(xdo({QStringLiteral("keyup"), QStringLiteral("alt")}));
        QTest::qWait(300);
        QVERIFY(drag(screen(300, 300), screen(380, 300)));
        QVERIFY(moveTo(QPoint(5, 5)));
        int matched = 0, samples = 0;
        for (int attempt = 0; attempt < 20; ++attempt) {
            QTest::qWait(300);
            shot = grab();
            matched = samples = 0;
            for (int x = 305; x <= 375; x += 2) {
                ++samples;
                const QRgb copied = shot.pixel(screen(x, 300));
                const QRgb source = shot.pixel(screen(x - 200, 300));
                if (distance(copied, source) < 60 && distance(copied, Pink) > 150) ++matched;
            }
            if (matched >= samples * 8 / 10) break;
        }
        if (matched < samples * 8 / 10)
            return finish(QStringLiteral("the clone copied %1 of %2 pixels").arg(matched).arg(samples), shot);

        // Undo the clone: the pink comes back, the painted stroke stays.
        QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+z")}));
        bool undone = false;
        for (int attempt = 0; attempt < 20 && !undone; ++attempt) {
            QTest::qWait(300);
            shot = grab();
            undone = true;
            for (int x = 305; x <= 375 && undone; x += 2)
                undone = distance(shot.pixel(screen(x, 300)), Pink) < 20;
        }
        if (!undone) return finish(QStringLiteral("Ctrl+Z did not undo the clone"), shot);
        if (qGray(shot.pixel(screen(410, 110))) >= 60)
            return finish(QStringLiteral("the painted stroke went with the undo"), shot);
        finish(QString(), QImage());
    }
};

QTEST_MAIN(TestBrushSmoke)
#include "tst_brushsmoke.moc"
