#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "support/ScreenMenus.h"

#include <functional>
#include <unistd.h>

// Starts the real program under a private X server with a picture of two halves and checks on the
// screen: Image > Rotate Canvas 90° CW puts the left half on top, undo puts it back; Copy, Select All,
// Clear Selection and Paste bring the picture back exactly where it was (the pasted layer over the old
// pixels); a PNG that another program puts on the X clipboard is pasted centred on the canvas; and
// that program reads back the image the editor then copies.
class TestClipboardSmoke : public QObject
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

    // The bounding box and count of one exact colour, outside the navigator's copy at the top right.
    static QRect colourBox(const QImage& shot, QRgb colour, int* count)
    {
        QRect box;
        *count = 0;
        for (int y = 0; y < shot.height(); ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
            for (int x = 0; x < shot.width(); ++x) {
                if (x >= shot.width() - 220 && y < 180) continue;
                if ((line[x] & 0xffffff) == (colour & 0xffffff)) {
                    box |= QRect(x, y, 1, 1);
                    ++*count;
                }
            }
        }
        return box;
    }

    // The colour fills a box of w x h (at least 90 % of it shows; the marching ants may cross it).
    static bool shows(const QImage& shot, QRgb colour, int w, int h, QRect* box)
    {
        int count = 0;
        *box = colourBox(shot, colour, &count);
        return box->width() == w && box->height() == h && count >= w * h * 9 / 10;
    }

private Q_SLOTS:
    void rotateCopyPasteAndOtherPrograms()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) QSKIP("Xvfb is not installed");
        m_grabber = QStandardPaths::findExecutable(QStringLiteral("import"));
        if (m_grabber.isEmpty()) QSKIP("ImageMagick's import is not installed");
        m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (m_xdotool.isEmpty()) QSKIP("xdotool is not installed");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Left half pink, right half green; the other program's image is blue.
        const QRgb a = qRgb(250, 20, 140), b = qRgb(20, 200, 60), c = qRgb(30, 60, 230);
        QImage image(300, 200, QImage::Format_ARGB32);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x) image.setPixel(x, y, x < 150 ? a : b);
        const QString imagePath = dir.filePath(QStringLiteral("halves.png"));
        QVERIFY(image.save(imagePath));
        QImage other(60, 40, QImage::Format_ARGB32);
        other.fill(c);
        const QString otherPath = dir.filePath(QStringLiteral("other.png"));
        QVERIFY(other.save(otherPath));
        m_shotPath = dir.filePath(QStringLiteral("shot.png"));

        int display = 500 + int((getpid() * 7 + 3) % 400);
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
        QProcess helper;
        helper.setProcessEnvironment(m_env);

        auto finish = [&](const QString& failure, const QImage& shot) {
            const QByteArray output = editor.readAll();
            if (helper.state() != QProcess::NotRunning) {
                helper.kill();
                helper.waitForFinished(5000);
            }
            editor.terminate();
            if (!editor.waitForFinished(10000)) editor.kill();
            server.terminate();
            server.waitForFinished(10000);
            if (failure.isEmpty()) return;
            if (!shot.isNull()) shot.save(QDir::temp().filePath(QStringLiteral("morvanta-clipboard-failure.png")));
            QFAIL(qPrintable(failure + QStringLiteral("; program output: ") + QString::fromLocal8Bit(output)));
        };
        QImage shot;
        auto waitFor = [&](const std::function<bool(const QImage&)>& condition, int attempts) {
            for (int attempt = 0; attempt < attempts; ++attempt) {
                QTest::qWait(attempt == 0 ? 200 : 400);
                if (editor.state() != QProcess::Running) return false;
                shot = grab();
                if (!shot.isNull() && condition(shot)) return true;
            }
            return false;
        };

        // The picture as opened: pink left of green.
        QRect boxA, boxB;
        auto asOpened = [&](const QImage& s) {
            return shows(s, a, 150, 200, &boxA) && shows(s, b, 150, 200, &boxB) && boxA.right() + 1 == boxB.left() &&
                   boxA.top() == boxB.top();
        };
        if (!waitFor(asOpened, 80)) return finish(QStringLiteral("the image did not appear on screen"), shot);
        const QRect openedA = boxA, openedB = boxB;
        // The brush outline follows the pointer: keep it off the picture.
        QVERIFY(xdo({QStringLiteral("mousemove"), QStringLiteral("1200"), QStringLiteral("880")}));
        const QRect canvas = openedA | openedB;

        // Image > Rotate Canvas 90° CW (the third entry usable without a selection, after Resize Image and
        // Resize Canvas), the menu opened by a click on its title (the third, found on the screen): pink
        // on top of green.
        {
            const QImage bar = grab();
            const QList<QPoint> titles = screenmenus::titles(bar, screenmenus::menuBar(bar));
            QVERIFY(titles.size() >= 10);
            QVERIFY(xdo({QStringLiteral("mousemove"), QString::number(titles.at(2).x()),
                         QString::number(titles.at(2).y())}));
        }
        QTest::qWait(200);
        QVERIFY(xdo({QStringLiteral("click"), QStringLiteral("1")}));
        QTest::qWait(600);
        for (int i = 0; i < 3; ++i)
            QVERIFY(key(QStringLiteral("Down")));
        QVERIFY(key(QStringLiteral("Return")));
        QVERIFY(xdo({QStringLiteral("mousemove"), QStringLiteral("1200"), QStringLiteral("880")}));
        if (!waitFor(
                [&](const QImage& s) {
                    return shows(s, a, 200, 150, &boxA) && shows(s, b, 200, 150, &boxB) &&
                           boxA.bottom() + 1 == boxB.top() && boxA.left() == boxB.left();
                },
                30))
            return finish(QStringLiteral("the canvas did not turn"), shot);
        shot.save(QDir::temp().filePath(QStringLiteral("morvanta-clipboard-rotated.png")));

        // Undo: back as opened, at the same place.
        QVERIFY(key(QStringLiteral("ctrl+z")));
        if (!waitFor([&](const QImage& s) { return asOpened(s) && boxA == openedA && boxB == openedB; }, 30))
            return finish(QStringLiteral("undo did not turn the canvas back"), shot);

        // Copy the layer, clear it (select all and cut: the clipboard then holds the same pixels),
        // paste: the new layer covers the old pixels exactly.
        QVERIFY(key(QStringLiteral("ctrl+c")));
        QVERIFY(key(QStringLiteral("ctrl+a")));
        QVERIFY(key(QStringLiteral("ctrl+x")));
        int count = 0;
        if (!waitFor(
                [&](const QImage& s) {
                    int n = 0;
                    colourBox(s, a, &count);
                    colourBox(s, b, &n);
                    return count + n == 0;
                },
                30))
            return finish(QStringLiteral("clearing the layer left the picture"), shot);
        QVERIFY(key(QStringLiteral("ctrl+d")));
        QVERIFY(key(QStringLiteral("ctrl+v")));
        if (!waitFor([&](const QImage& s) { return asOpened(s) && boxA == openedA && boxB == openedB; }, 30))
            return finish(QStringLiteral("the pasted layer is not over the old pixels"), shot);

        // Another program puts a 60 x 40 PNG on the X clipboard; the editor pastes it centred.
        helper.start(QStringLiteral(MORVANTA_CLIPBOARD_HELPER), {QStringLiteral("put"), otherPath});
        QVERIFY(helper.waitForStarted(10000));
        for (int i = 0; i < 100 && !helper.canReadLine(); ++i)
            helper.waitForReadyRead(200);
        if (helper.readLine().trimmed() != "ready")
            return finish(QStringLiteral("the other program did not take the clipboard"), QImage());
        QVERIFY(key(QStringLiteral("ctrl+v")));
        QRect boxC;
        const QRect centred(canvas.left() + 120, canvas.top() + 80, 60, 40);
        if (!waitFor([&](const QImage& s) { return shows(s, c, 60, 40, &boxC) && boxC == centred; }, 30))
            return finish(QStringLiteral("the other program's image is not pasted centred (at %1,%2 %3x%4)")
                              .arg(boxC.x())
                              .arg(boxC.y())
                              .arg(boxC.width())
                              .arg(boxC.height()),
                          shot);
        shot.save(QDir::temp().filePath(QStringLiteral("morvanta-clipboard-pasted.png")));

        // The editor copies the pasted layer; the other program reads it back. Taking the clipboard
        // ends the first helper.
        QVERIFY(key(QStringLiteral("ctrl+c")));
        helper.waitForFinished(10000);
        const QString readBack = dir.filePath(QStringLiteral("readback.png"));
        QProcess getter;
        getter.setProcessEnvironment(m_env);
        getter.start(QStringLiteral(MORVANTA_CLIPBOARD_HELPER), {QStringLiteral("get"), readBack});
        if (!getter.waitForFinished(20000) || getter.exitCode() != 0)
            return finish(QStringLiteral("the other program could not read the editor's copy"), grab());
        finish(QString(), QImage());

        const QImage back = QImage(readBack).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(back.size(), QSize(60, 40));
        for (int y = 0; y < back.height(); ++y)
            for (int x = 0; x < back.width(); ++x) QCOMPARE(back.pixel(x, y), c);
    }
};

QTEST_MAIN(TestClipboardSmoke)
#include "tst_clipboardsmoke.moc"
