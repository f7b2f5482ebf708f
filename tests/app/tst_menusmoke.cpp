#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "support/ScreenMenus.h"

#include <unistd.h>

// Starts the real program under a private X server with an image; K shows the layers panel,
// Ctrl+Shift+N adds a layer, Image > Rotate Canvas 90° CW clicked in the menu bar turns the picture on
// the screen, Ctrl+Z turns it back and Ctrl+B opens the Gaussian blur's dialog. The menus are found
// on the screenshots (the bar's and the popup's colours and their lines of text), not at fixed places.
class TestMenuSmoke : public QObject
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

    bool xdo(const QStringList& args, QByteArray* output = nullptr)
    {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start(m_xdotool, args);
        const bool ok = p.waitForFinished(10000) && p.exitCode() == 0;
        if (output) *output = p.readAllStandardOutput();
        return ok;
    }

    bool click(const QPoint& at)
    {
        return xdo({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())}) &&
               xdo({QStringLiteral("click"), QStringLiteral("1")});
    }

    // The bounding box of the pixels of one colour, and how many there are. The navigator's copy of
    // the image in the top-right corner is left out.
    static QRect colourBox(const QImage& shot, QRgb colour, int* count)
    {
        QRect box;
        *count = 0;
        // The navigator and the layers panel show the picture's colour in their previews.
        const QRect navigator(shot.width() - 220, 0, 220, 180);
        const QRect layersPanel(shot.width() - 260, shot.height() - 400, 260, 400);
        for (int y = 0; y < shot.height(); ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
            for (int x = 0; x < shot.width(); ++x) {
                if (navigator.contains(x, y) || layersPanel.contains(x, y)) continue;
                if ((line[x] & 0xffffff) == (colour & 0xffffff)) {
                    box |= QRect(x, y, 1, 1);
                    ++*count;
                }
            }
        }
        return box;
    }

    // Pixels that differ between two shots inside a rectangle.
    static int changed(const QImage& a, const QImage& b, const QRect& r)
    {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if ((a.pixel(x, y) & 0xffffff) != (b.pixel(x, y) & 0xffffff)) ++n;
        return n;
    }

private Q_SLOTS:
    void menusAndKeys()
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

        int display = 500 + int((getpid() + 211) % 400);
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
            if (!shot.isNull()) shot.save(QDir::temp().filePath(QStringLiteral("morvanta-menu-failure.png")));
            QFAIL(qPrintable(failure + QStringLiteral("; program output: ") + QString::fromLocal8Bit(output)));
        };
        // Polls the screen until the check holds.
        QImage shot;
        auto waitFor = [&](const std::function<bool(const QImage&)>& check) {
            for (int attempt = 0; attempt < 40; ++attempt) {
                QTest::qWait(300);
                if (editor.state() != QProcess::Running) return false;
                shot = grab();
                if (!shot.isNull() && check(shot)) return true;
            }
            return false;
        };
        auto pictureSize = [&](const QImage& s) {
            int count = 0;
            const QRect box = colourBox(s, colour, &count);
            return count >= box.width() * box.height() * 9 / 10 ? box.size() : QSize();
        };

        // The image at 100 %.
        if (!waitFor([&](const QImage& s) { return pictureSize(s) == QSize(300, 200); }))
            return finish(QStringLiteral("the image did not appear on screen"), shot);
        int count = 0;
        const QRect picture = colourBox(shot, colour, &count);
        // A click on the empty end of the menu bar gives the window the keyboard.
        {
            const QRect bar = screenmenus::menuBar(shot);
            if (bar.isNull()) return finish(QStringLiteral("no menu bar on the screen"), shot);
            QVERIFY(click(QPoint(bar.right() - 60, bar.center().y())));
        }
        QVERIFY(xdo({QStringLiteral("mousemove"), QString::number(picture.center().x()),
                     QString::number(picture.center().y())}));
        QTest::qWait(300);
        const QImage start = grab();
        // Everything right of the picture: the panels' side of the window.
        const QRect side(picture.right() + 20, 0, start.width() - picture.right() - 20, start.height());

        // K shows the layers panel: the panels' side changes, the picture does not.
        QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("k")}));
        if (!waitFor([&](const QImage& s) { return changed(start, s, side) > 100; }))
            return finish(QStringLiteral("K did not show the layers panel"), shot);
        QTest::qWait(600); // the panel's slide ends
        const QImage withPanel = grab();
        if (pictureSize(withPanel) != QSize(300, 200)) return finish(QStringLiteral("the layers panel covered the picture"), withPanel);

        // Ctrl+Shift+N adds a layer, the picture unchanged; K hides the panel again and the bar's layer
        // selector, back in view, names the new current layer instead of the background.
        QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+shift+n")}));
        QTest::qWait(800);
        QCOMPARE(pictureSize(grab()), QSize(300, 200));
        QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("k")}));
        if (!waitFor([&](const QImage& s) {
                QTest::qWait(300);
                const QImage settled = grab();
                return changed(start, settled, side) > 30 && changed(s, settled, side) == 0;
            }))
            return finish(QStringLiteral("Ctrl+Shift+N did not add a layer"), shot);

        // Image (the third title of the menu bar) > Rotate Canvas 90° CW (its fourth line of text).
        const QImage barShot = grab();
        const QRect bar = screenmenus::menuBar(barShot);
        if (bar.isNull()) return finish(QStringLiteral("no menu bar on the screen"), barShot);
        const QList<QPoint> titles = screenmenus::titles(barShot, bar);
        if (titles.size() < 10) return finish(QStringLiteral("the menu bar shows fewer than ten titles"), barShot);
        QVERIFY(click(titles.at(2)));
        QList<QPoint> lines;
        if (!waitFor([&](const QImage& s) {
                const QList<QRect> open = screenmenus::popups(s, bar, barShot);
                lines = open.isEmpty() ? QList<QPoint>() : screenmenus::entries(s, open.first());
                return lines.size() >= 8;
            }))
            return finish(QStringLiteral("the Image menu did not open with its entries"), shot);
        QVERIFY(click(lines.at(3)));
        if (!waitFor([&](const QImage& s) { return pictureSize(s) == QSize(200, 300); }))
            return finish(QStringLiteral("Rotate Canvas 90° CW did not turn the picture"), shot);

        // Ctrl+Z turns it back.
        const QRect turned = colourBox(shot, colour, &count);
        QVERIFY(xdo({QStringLiteral("mousemove"), QString::number(turned.center().x()),
                     QString::number(turned.center().y())}));
        QTest::qWait(200);
        QVERIFY(click(QPoint(bar.right() - 60, bar.center().y())));
        QTest::qWait(200);
        QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+z")}));
        if (!waitFor([&](const QImage& s) { return pictureSize(s) == QSize(300, 200); }))
            return finish(QStringLiteral("Ctrl+Z did not turn the picture back"), shot);

        // Ctrl+B opens the Gaussian blur's dialog: a window of that title.
        QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+b")}));
        bool dialog = false;
        for (int attempt = 0; attempt < 40 && !dialog; ++attempt) {
            QTest::qWait(300);
            QByteArray found;
            dialog = xdo({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Gaussian Blur$")}, &found) &&
                     !found.trimmed().isEmpty();
        }
        if (!dialog) return finish(QStringLiteral("Ctrl+B did not open the blur dialog"), grab());
        finish(QString(), QImage());
    }
};

QTEST_MAIN(TestMenuSmoke)
#include "tst_menusmoke.moc"
