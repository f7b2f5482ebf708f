#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "support/ScreenMenus.h"

#include <unistd.h>

// Starts the real program under a private X server with an image that has a transparent margin, applies
// a drop shadow through its dialog after turning the angle dial to the left, checks the shadow on the
// left of the image on the screen, pixelates the image, and undoes both.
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

    bool xdo(const QStringList& args, QByteArray* output = nullptr)
    {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start(m_xdotool, args);
        const bool ok = p.waitForFinished(10000) && p.exitCode() == 0;
        if (output) *output = p.readAllStandardOutput();
        return ok;
    }

    bool keys(const QStringList& sequence)
    {
        for (const QString& k : sequence) {
            if (!xdo({QStringLiteral("key"), k})) return false;
            QTest::qWait(250);
        }
        return true;
    }

    bool click(int x, int y)
    {
        if (!xdo({QStringLiteral("mousemove"), QString::number(x), QString::number(y)})) return false;
        QTest::qWait(150);
        return xdo({QStringLiteral("click"), QStringLiteral("1")});
    }

    // Opens a menu of the menu bar by clicking its title (the title-th, found on the screen), then walks
    // it with the arrow keys: `down` rows down, and for a submenu Right and `subDown` more rows, then
    // Return.
    bool menu(int title, int down, int subDown = -1)
    {
        const QImage shot = grab();
        const QList<QPoint> titles = screenmenus::titles(shot, screenmenus::menuBar(shot));
        if (titles.size() <= title || !click(titles.at(title).x(), titles.at(title).y())) return false;
        QTest::qWait(400);
        QStringList sequence;
        for (int i = 0; i < down; ++i)
            sequence << QStringLiteral("Down");
        if (subDown >= 0) {
            sequence << QStringLiteral("Right");
            for (int i = 0; i < subDown; ++i)
                sequence << QStringLiteral("Down");
        }
        sequence << QStringLiteral("Return");
        return keys(sequence);
    }

    static QRect colourBox(const QImage& shot, QRgb colour, int* count)
    {
        QRect box;
        *count = 0;
        for (int y = 0; y < shot.height(); ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
            for (int x = 0; x < shot.width(); ++x)
                if (!(x >= shot.width() - 220 && y < 180)) // not the navigator's copy, top right
                if ((line[x] & 0xffffff) == (colour & 0xffffff)) {
                    box |= QRect(x, y, 1, 1);
                    ++*count;
                }
        }
        return box;
    }

    static double meanGrey(const QImage& shot, const QRect& r)
    {
        double sum = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                sum += qGray(shot.pixel(x, y));
        return sum / double(r.width() * r.height());
    }

    // Runs of equal colour along a row: a pixelated row has long ones.
    static int longestRun(const QImage& shot, int y, int x0, int x1)
    {
        int best = 1, run = 1;
        for (int x = x0 + 1; x <= x1; ++x) {
            run = shot.pixel(x, y) == shot.pixel(x - 1, y) ? run + 1 : 1;
            best = std::max(best, run);
        }
        return best;
    }

    // The visible top-level windows of a process with their geometries.
    QList<QPair<QString, QRect>> windowsOf(qint64 pid)
    {
        QList<QPair<QString, QRect>> result;
        QByteArray out;
        xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)},
            &out);
        for (const QByteArray& idLine : out.split('\n')) {
            const QString id = QString::fromLatin1(idLine.trimmed());
            if (id.isEmpty()) continue;
            QByteArray geometry;
            if (!xdo({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id}, &geometry)) continue;
            int x = 0, y = 0, w = 0, h = 0;
            for (const QByteArray& line : geometry.split('\n')) {
                const QList<QByteArray> kv = line.split('=');
                if (kv.size() != 2) continue;
                const int v = kv[1].toInt();
                if (kv[0] == "X") x = v;
                if (kv[0] == "Y") y = v;
                if (kv[0] == "WIDTH") w = v;
                if (kv[0] == "HEIGHT") h = v;
            }
            if (w > 1 && h > 1) result.append({id, QRect(x, y, w, h)});
        }
        return result;
    }

    // The filter dialog: a visible window of the program about 300 pixels wide.
    QRect dialogOf(qint64 pid)
    {
        for (const auto& [id, geometry] : windowsOf(pid))
            if (geometry.width() >= 300 && geometry.width() < 500 && geometry.height() < 400) return geometry;
        return QRect();
    }

private Q_SLOTS:
    void shadowPixelateUndo()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) QSKIP("Xvfb is not installed");
        m_grabber = QStandardPaths::findExecutable(QStringLiteral("import"));
        if (m_grabber.isEmpty()) QSKIP("ImageMagick's import is not installed");
        m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (m_xdotool.isEmpty()) QSKIP("xdotool is not installed");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // 300 x 200 with a 40-pixel transparent margin; inside, stripes of pink and green 3 pixels wide.
        const QRgb pink = qRgb(250, 20, 140), green = qRgb(20, 200, 60);
        QImage image(300, 200, QImage::Format_ARGB32);
        image.fill(0);
        for (int y = 40; y < 160; ++y)
            for (int x = 40; x < 260; ++x)
                image.setPixel(x, y, ((x / 3) % 2) ? pink : green);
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

        // The stripes at 100 %: their box is the image's opaque part.
        QImage shot, original;
        QRect box;
        for (int attempt = 0; attempt < 60; ++attempt) {
            QTest::qWait(500);
            if (editor.state() != QProcess::Running) break;
            shot = grab();
            if (shot.isNull()) continue;
            int count = 0;
            box = colourBox(shot, pink, &count);
            if (count >= 110 * 120 * 9 / 10 && box.width() > 200) break;
            box = QRect();
        }
        if (box.isNull()) return finish(QStringLiteral("the image did not appear on screen"), shot);
        original = shot;
        const qint64 pid = editor.processId();

        // Effects > Generate > Drop Shadow...
        // The menu bar's titles: File, Edit, Image, Layer, Select, Color, Effects, View, Window, Help.
        const int editTitle = 1, effectsTitle = 6;
        // A menu opened with the mouse has no row active: the first Down selects the first row.
        QVERIFY(menu(effectsTitle, 7, 6));
        QRect dialog;
        for (int attempt = 0; attempt < 40 && dialog.isNull(); ++attempt) {
            QTest::qWait(250);
            dialog = dialogOf(pid);
        }
        if (dialog.isNull()) return finish(QStringLiteral("the drop shadow dialog did not open"), grab());
        QTest::qWait(500);
        // The dial sits at the right of the three sliders, centred on them: click left of its centre to
        // point the shadow to the left (180 degrees).
        const QPoint dial = dialog.topLeft() + QPoint(4 + 205 + 25, 4 + 37);
        QVERIFY(xdo({QStringLiteral("mousemove"), QString::number(dial.x() - 18), QString::number(dial.y())}));
        QTest::qWait(200);
        QVERIFY(xdo({QStringLiteral("click"), QStringLiteral("1")}));
        QTest::qWait(300);
        // Ok, in the button bar at the dialog's foot.
        QVERIFY(click(dialog.left() + 172, dialog.bottom() - 20));
        // Back over the image, out of the way of the band the test looks at.
        QVERIFY(xdo({QStringLiteral("mousemove"), QString::number(box.center().x()), QString::number(box.center().y())}));

        // The shadow: a dark band left of the stripes, nothing on the right.
        const QRect left(box.left() - 7, box.top() + 20, 5, box.height() - 40);
        const QRect right(box.right() + 3, box.top() + 20, 5, box.height() - 40);
        bool shadowed = false;
        for (int attempt = 0; attempt < 40 && !shadowed; ++attempt) {
            QTest::qWait(300);
            shot = grab();
            if (shot.isNull()) continue;
            shadowed = dialogOf(pid).isNull() && meanGrey(shot, left) < meanGrey(original, left) - 30 &&
                       std::abs(meanGrey(shot, right) - meanGrey(original, right)) < 3;
        }
        if (!shadowed) return finish(QStringLiteral("no shadow appeared on the left of the image"), shot);
        const QImage shadowShot = shot;

        // Effects > Distort > Pixelate... (the sixth row), accepted at its defaults.
        QVERIFY(menu(effectsTitle, 6, 5));
        dialog = QRect();
        for (int attempt = 0; attempt < 40 && dialog.isNull(); ++attempt) {
            QTest::qWait(250);
            dialog = dialogOf(pid);
        }
        if (dialog.isNull()) return finish(QStringLiteral("the pixelate dialog did not open"), grab());
        QTest::qWait(500);
        QVERIFY(click(dialog.left() + 172, dialog.bottom() - 20));
        QVERIFY(xdo({QStringLiteral("mousemove"), QString::number(box.center().x()), QString::number(box.center().y())}));
        const int row = box.top() + 45;
        bool pixelated = false;
        for (int attempt = 0; attempt < 40 && !pixelated; ++attempt) {
            QTest::qWait(300);
            shot = grab();
            pixelated = !shot.isNull() && longestRun(shot, row, box.left() + 10, box.right() - 10) >= 9 &&
                        longestRun(original, row, box.left() + 10, box.right() - 10) <= 3;
        }
        if (!pixelated) return finish(QStringLiteral("the image was not pixelated"), shot);

        // Undo both steps (Edit > Undo): the screen returns to the shadow, then to the original.
        QVERIFY(menu(editTitle, 1));
        QVERIFY(xdo({QStringLiteral("mousemove"), QString::number(box.center().x()), QString::number(box.center().y())}));
        bool undone = false;
        for (int attempt = 0; attempt < 30 && !undone; ++attempt) {
            QTest::qWait(300);
            shot = grab();
            undone = !shot.isNull() && longestRun(shot, row, box.left() + 10, box.right() - 10) <= 3 &&
                     meanGrey(shot, left) < meanGrey(original, left) - 30;
        }
        if (!undone) return finish(QStringLiteral("undo did not remove the pixelation"), shot);
        QVERIFY(menu(editTitle, 1));
        QVERIFY(xdo({QStringLiteral("mousemove"), QString::number(box.center().x()), QString::number(box.center().y())}));
        undone = false;
        for (int attempt = 0; attempt < 30 && !undone; ++attempt) {
            QTest::qWait(300);
            shot = grab();
            int count = 0;
            colourBox(shot, pink, &count);
            undone = !shot.isNull() && std::abs(meanGrey(shot, left) - meanGrey(original, left)) < 3 &&
                     count >= 110 * 120 * 9 / 10;
        }
        if (!undone) return finish(QStringLiteral("undo did not remove the shadow"), shot);
        finish(QString(), QImage());
    }
};

QTEST_MAIN(TestEffectSmoke)
#include "tst_effectsmoke.moc"
