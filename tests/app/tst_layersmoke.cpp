#include "document/Project.h"
#include "document/ProjectFile.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <unistd.h>

// Starts the real program under a private X server with an image and edits the layer stack and the
// selection from the menus: New Layer, a stroke on it, Duplicate Layer, Merge Down, Merge All Layers,
// Select All and Clear Selection (the transparency checkerboard shows), then undoes the clear (image
// and stroke are back), saves as a project and checks that the file holds one layer.
class TestLayerSmoke : public QObject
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

    bool key(const QString& keys)
    {
        const bool ok = xdo({QStringLiteral("key"), keys});
        QTest::qWait(400);
        return ok;
    }

    static int countColour(const QImage& shot, const QRect& r, QRgb colour)
    {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if ((shot.pixel(x, y) & 0xffffff) == (colour & 0xffffff)) ++n;
        return n;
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

    static int darkPixels(const QImage& shot, const QRect& r)
    {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (qGray(shot.pixel(x, y)) < 40) ++n;
        return n;
    }

    // Light neutral pixels of at least two levels: the transparency checkerboard.
    static bool checkerboard(const QImage& shot, const QRect& r)
    {
        int neutral = 0;
        QSet<int> levels;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QRgb p = shot.pixel(x, y);
                if (qRed(p) == qGreen(p) && qGreen(p) == qBlue(p) && qRed(p) > 120) {
                    ++neutral;
                    levels.insert(qRed(p));
                }
            }
        return neutral >= r.width() * r.height() * 9 / 10 && levels.size() >= 2;
    }

private Q_SLOTS:
    void layersFromTheMenus()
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

        int display = 500 + int((getpid() * 7 + 3) % 400);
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
                shot.save(QDir::temp().filePath(QStringLiteral("morvanta-layers-failure.png")));
            QFAIL(
                qPrintable(failure + QStringLiteral("; program output: ") + QString::fromLocal8Bit(output)));
        };
        // Polls the screen until the condition holds.
        QImage shot;
        auto waitFor = [&](const std::function<bool(const QImage&)>& condition) {
            for (int attempt = 0; attempt < 30; ++attempt) {
                QTest::qWait(300);
                if (editor.state() != QProcess::Running) return false;
                shot = grab();
                if (!shot.isNull() && condition(shot)) return true;
            }
            return false;
        };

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
        const QRect inner = box.adjusted(20, 20, -20, -20);

        // New Layer, then a stroke on it with the paintbrush (B; Move is the start tool).
        QVERIFY(xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral("Morvanta"), QStringLiteral("windowfocus"), QStringLiteral("--sync"), QStringLiteral("key"), QStringLiteral("b")}));
        QVERIFY(key(QStringLiteral("ctrl+shift+n")));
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
        QVERIFY(xdo({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")}));
        const QRect band(x0 + 10, y - 3, x1 - x0 - 20, 7);
        auto strokeAndImage = [&](const QImage& s) {
            return darkPixels(s, band) >= band.width() * band.height() * 8 / 10 &&
                   countColour(s, QRect(box.left() + 10, box.top() + 10, box.width() - 20, 30), colour) >=
                       (box.width() - 20) * 30 * 9 / 10;
        };
        if (!waitFor(strokeAndImage))
            return finish(QStringLiteral("the stroke did not appear on screen"), shot);

        // Duplicate Layer, Merge Down, then Merge All Layers from the Layer menu (its last entry).
        QVERIFY(key(QStringLiteral("ctrl+j")));
        QVERIFY(key(QStringLiteral("ctrl+e")));
        QVERIFY(key(QStringLiteral("alt+l")));
        QVERIFY(key(QStringLiteral("Up")));
        QVERIFY(key(QStringLiteral("Return")));
        if (!waitFor(strokeAndImage)) return finish(QStringLiteral("merging changed the picture"), shot);

        // Select All and Cut (Del belongs to Fill Selection, which waits for its dialog): only the
        // transparency checkerboard is left.
        QVERIFY(key(QStringLiteral("ctrl+a")));
        QVERIFY(key(QStringLiteral("ctrl+x")));
        if (!waitFor([&](const QImage& s) {
                return countColour(s, inner, colour) == 0 && checkerboard(s, inner);
            }))
            return finish(QStringLiteral("clearing the selection did not show the checkerboard"), shot);
        shot.save(QDir::temp().filePath(QStringLiteral("morvanta-layers-cleared.png")));

        // Undo brings the image and the stroke back.
        QVERIFY(key(QStringLiteral("ctrl+z")));
        if (!waitFor(strokeAndImage))
            return finish(QStringLiteral("undo did not bring the image back"), shot);

        // Save as a project: the save dialog proposes pink.mvx beside the image.
        QVERIFY(key(QStringLiteral("ctrl+shift+s")));
        QTest::qWait(1500);
        QVERIFY(key(QStringLiteral("Return")));
        const QString mvx = dir.filePath(QStringLiteral("pink.mvx"));
        for (int i = 0; i < 50 && !QFile::exists(mvx); ++i)
            QTest::qWait(200);
        if (!QFile::exists(mvx)) return finish(QStringLiteral("the project was not saved"), grab());
        QTest::qWait(500);
        finish(QString(), QImage());

        Project* loaded = nullptr;
        QCOMPARE(loadProjectFile(mvx, &loaded), 0);
        std::unique_ptr<Project> project(loaded);
        QVERIFY(project);
        QCOMPARE(project->layers().size(), 1);
    }
};

QTEST_MAIN(TestLayerSmoke)
#include "tst_layersmoke.moc"
