#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "support/ScreenMenus.h"

#include <unistd.h>

// Starts the real program under a private X server with a striped picture, applies Sharpen through
// the Effects menu and its dialog, then opens Tilt Shift, clicks a focus line onto the canvas, checks
// the line on the screen, accepts, checks that far rows are blurred and the focus row is not, and
// undoes and redoes the blur.
class TestEffectSmoke : public QObject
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

    bool keys(const QStringList& names)
    {
        for (const QString& k : names) {
            if (!xdo({QStringLiteral("key"), k})) return false;
            QTest::qWait(150);
        }
        return true;
    }

    static bool near(QRgb a, QRgb b, int tolerance)
    {
        return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
               std::abs(qBlue(a) - qBlue(b)) <= tolerance;
    }

    // How many pixels of a screen row, across the picture, are exactly one of the stripe colours.
    static int stripePixels(const QImage& shot, const QRect& box, int y, QRgb a, QRgb b)
    {
        int n = 0;
        for (int x = box.left(); x <= box.right(); ++x) {
            const QRgb p = shot.pixel(x, y) & 0xffffff;
            n += p == (a & 0xffffff) || p == (b & 0xffffff);
        }
        return n;
    }

    // A screen row of the picture as a list, to compare rows of two screenshots.
    static QList<QRgb> row(const QImage& shot, const QRect& box, int y)
    {
        QList<QRgb> r;
        for (int x = box.left(); x <= box.right(); ++x)
            r << (shot.pixel(x, y) & 0xffffff);
        return r;
    }

private Q_SLOTS:
    void sharpenAndTiltShift()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) QSKIP("Xvfb is not installed");
        m_grabber = QStandardPaths::findExecutable(QStringLiteral("import"));
        if (m_grabber.isEmpty()) QSKIP("ImageMagick's import is not installed");
        m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (m_xdotool.isEmpty()) QSKIP("xdotool is not installed");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Vertical stripes four pixels wide: a blur along the rows turns them into a mix.
        const QRgb a = qRgb(250, 20, 140), b = qRgb(20, 200, 60);
        QImage image(300, 200, QImage::Format_ARGB32);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x)
                image.setPixel(x, y, (x / 4) % 2 ? b : a);
        const QString imagePath = dir.filePath(QStringLiteral("stripes.png"));
        QVERIFY(image.save(imagePath));
        m_shotPath = dir.filePath(QStringLiteral("shot.png"));

        int display = 500 + int((getpid() + 211) % 400);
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
            if (!shot.isNull()) shot.save(QDir::temp().filePath(QStringLiteral("morvanta-effects-failure.png")));
            QFAIL(qPrintable(failure + QStringLiteral("; program output: ") + QString::fromLocal8Bit(output)));
        };

        // Wait for the picture at 100 %.
        QImage shot;
        QRect box;
        for (int attempt = 0; attempt < 60; ++attempt) {
            QTest::qWait(500);
            if (editor.state() != QProcess::Running) break;
            shot = grab();
            if (shot.isNull()) continue;
            QRect found;
            int count = 0;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x) {
                    if (x >= shot.width() - 220 && y < 180) continue; // the navigator's copy, top right
                    const QRgb p = shot.pixel(x, y) & 0xffffff;
                    if (p == (a & 0xffffff) || p == (b & 0xffffff)) found |= QRect(x, y, 1, 1), ++count;
                }
            if (count >= 300 * 200 * 9 / 10 && found.width() == 300 && found.height() == 200) {
                box = found;
                break;
            }
        }
        if (box.isNull()) return finish(QStringLiteral("the picture did not appear on screen"), shot);
        const QImage original = shot;

        // Effects (the seventh title of the menu bar) opened by a click, a submenu by resting on its row,
        // an entry by a click; the titles, menus and rows are found on the screen.
        auto openEffect = [&](int submenuRow, int entryRow) {
            auto moveTo = [&](const QPoint& p) {
                const bool moved = xdo({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
                QTest::qWait(400);
                return moved;
            };
            const QImage before = grab();
            const QRect bar = screenmenus::menuBar(before);
            const QList<QPoint> titles = screenmenus::titles(before, bar);
            if (titles.size() < 10 || !moveTo(titles.at(6)) || !xdo({QStringLiteral("click"), QStringLiteral("1")}))
                return false;
            QList<QPoint> rows;
            for (int attempt = 0; attempt < 20 && rows.size() <= submenuRow; ++attempt) {
                QTest::qWait(200);
                const QImage s = grab();
                const QList<QRect> open = screenmenus::popups(s, bar, before);
                if (!open.isEmpty()) rows = screenmenus::entries(s, open.first());
            }
            // The submenu: what opens beside the menu (it may touch it).
            const QImage withMenu = grab();
            if (rows.size() <= submenuRow || !moveTo(rows.at(submenuRow))) return false;
            QList<QPoint> items;
            QRect submenu;
            for (int attempt = 0; attempt < 20 && items.size() <= entryRow; ++attempt) {
                QTest::qWait(200);
                const QImage s = grab();
                const QList<QRect> open = screenmenus::popups(s, bar, withMenu);
                if (open.isEmpty()) continue;
                submenu = open.last();
                items = screenmenus::entries(s, submenu);
            }
            // Into the submenu level with its row first, then to the entry.
            return items.size() > entryRow && moveTo(QPoint(submenu.left() + 30, rows.at(submenuRow).y())) &&
                   moveTo(items.at(entryRow)) && xdo({QStringLiteral("click"), QStringLiteral("1")});
        };
        auto acceptDialog = [&](const QString& title) {
            QProcess p;
            p.setProcessEnvironment(m_env);
            p.start(m_xdotool, {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"), title,
                                QStringLiteral("windowfocus"), QStringLiteral("--sync"), QStringLiteral("key"),
                                QStringLiteral("Return")});
            return p.waitForFinished(20000) && p.exitCode() == 0;
        };

        // Effects > Enhance (the third row) > Sharpen (its fifth entry), then Return in its dialog.
        QVERIFY(openEffect(2, 4));
        QTest::qWait(1000);
        shot = grab();
        shot.save(QDir::temp().filePath(QStringLiteral("morvanta-effects-sharpen-dialog.png")));
        if (!acceptDialog(QStringLiteral("Sharpen"))) return finish(QStringLiteral("no Sharpen dialog"), shot);
        bool sharpened = false;
        for (int attempt = 0; attempt < 40 && !sharpened; ++attempt) {
            QTest::qWait(300);
            shot = grab();
            sharpened = !shot.isNull() && row(shot, box, box.top() + 100) != row(original, box, box.top() + 100);
        }
        if (!sharpened) return finish(QStringLiteral("Sharpen did not change the picture"), shot);
        QTest::qWait(1000);
        const QImage afterSharpen = grab();

        // Effects > Blur (the first row) > Tilt Shift (its sixth entry); a click a quarter down the
        // picture places the focus line there.
        QVERIFY(openEffect(0, 5));
        QTest::qWait(1500);
        const int focusY = box.top() + 50;
        QVERIFY(xdo({QStringLiteral("mousemove"), QString::number(box.left() + 150), QString::number(focusY)}));
        QTest::qWait(100);
        QVERIFY(xdo({QStringLiteral("click"), QStringLiteral("1")}));
        QVERIFY(xdo({QStringLiteral("mousemove"), QStringLiteral("1200"), QStringLiteral("880")}));
        // The overlay: grey 128 in Difference mode along the focus row, across the picture.
        bool lineShown = false;
        for (int attempt = 0; attempt < 30 && !lineShown; ++attempt) {
            QTest::qWait(300);
            shot = grab();
            if (shot.isNull()) continue;
            int onLine = 0;
            for (int x = box.left() + 10; x < box.right() - 10; ++x) {
                const QRgb s = afterSharpen.pixel(x, focusY);
                const QRgb d = qRgb(std::abs(qRed(s) - 128), std::abs(qGreen(s) - 128), std::abs(qBlue(s) - 128));
                onLine += near(shot.pixel(x, focusY), d, 2);
            }
            lineShown = onLine >= (box.width() - 20) * 9 / 10;
        }
        shot.save(QDir::temp().filePath(QStringLiteral("morvanta-effects-tilt-line.png")));
        if (!lineShown) return finish(QStringLiteral("the focus line is not at the click"), shot);
        if (!acceptDialog(QStringLiteral("Tilt Shift"))) return finish(QStringLiteral("no Tilt Shift dialog"), shot);

        // Far rows blurred (the stripes mixed), the focus row as it was.
        const int farY = box.bottom() - 2;
        bool blurred = false;
        for (int attempt = 0; attempt < 40 && !blurred; ++attempt) {
            QTest::qWait(300);
            shot = grab();
            blurred = !shot.isNull() && row(shot, box, farY) != row(afterSharpen, box, farY) &&
                      row(shot, box, focusY) == row(afterSharpen, box, focusY);
        }
        if (!blurred) return finish(QStringLiteral("the tilt-shift blur is not as expected"), shot);
        const QImage afterTilt = shot;
        // The far row's stripes are gone: neighbouring pixels four apart differ little.
        int contrast = 0;
        for (int x = box.left() + 20; x < box.right() - 20; ++x)
            contrast = std::max(contrast, std::abs(qGreen(afterTilt.pixel(x, farY)) - qGreen(afterTilt.pixel(x + 4, farY))));
        QVERIFY2(contrast < 40, qPrintable(QString::number(contrast)));

        // The closed dialog had the keyboard: a click on the empty end of the menu bar gives it back to
        // the window.
        QVERIFY(xdo({QStringLiteral("mousemove"), QStringLiteral("1000"), QStringLiteral("10")}));
        QVERIFY(xdo({QStringLiteral("click"), QStringLiteral("1")}));
        QTest::qWait(300);
        QVERIFY(keys({QStringLiteral("ctrl+z")}));
        bool undone = false;
        for (int attempt = 0; attempt < 30 && !undone; ++attempt) {
            QTest::qWait(300);
            shot = grab();
            undone = !shot.isNull() && row(shot, box, farY) == row(afterSharpen, box, farY);
        }
        if (!undone) return finish(QStringLiteral("Ctrl+Z did not undo the blur"), shot);
        QVERIFY(keys({QStringLiteral("ctrl+shift+z")}));
        bool redone = false;
        for (int attempt = 0; attempt < 30 && !redone; ++attempt) {
            QTest::qWait(300);
            shot = grab();
            redone = !shot.isNull() && row(shot, box, farY) == row(afterTilt, box, farY);
        }
        if (!redone) return finish(QStringLiteral("redo did not bring the blur back"), shot);
        finish(QString(), QImage());
    }
};

QTEST_MAIN(TestEffectSmoke)
#include "tst_tiltshiftsmoke.moc"
