#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// The real program under a private X server: open an image, paint on it, Ctrl+W shows the question
// about unsaved changes; Cancel keeps the project, Ctrl+W and Discard close it.
class TestCloseSmoke : public QObject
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

    // The first visible window whose name contains the text, or empty.
    QString findWindow(const QString& name)
    {
        return xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), name})
            .section(QLatin1Char('\n'), 0, 0);
    }

    QRect geometry(const QString& window)
    {
        const QString out = xdo({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
        QRect r;
        for (const QString& line : out.split(QLatin1Char('\n'))) {
            const int v = line.section(QLatin1Char('='), 1).toInt();
            if (line.startsWith(QLatin1String("X="))) r.moveLeft(v);
            if (line.startsWith(QLatin1String("Y="))) r.moveTop(v);
            if (line.startsWith(QLatin1String("WIDTH="))) r.setWidth(v);
            if (line.startsWith(QLatin1String("HEIGHT="))) r.setHeight(v);
        }
        return r;
    }

    static int colourCount(const QImage& shot, QRgb colour)
    {
        int n = 0;
        for (int y = 0; y < shot.height(); ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
            for (int x = 0; x < shot.width(); ++x)
                n += (line[x] & 0xffffff) == (colour & 0xffffff);
        }
        return n;
    }

private Q_SLOTS:
    void askCancelDiscard()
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

        int display = 100 + int((getpid() * 7) % 850);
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
            editor.kill();
            editor.waitForFinished(10000);
            server.terminate();
            server.waitForFinished(10000);
            if (failure.isEmpty()) return;
            if (!shot.isNull()) shot.save(QDir::temp().filePath(QStringLiteral("morvanta-close-failure.png")));
            QFAIL(qPrintable(failure));
        };

        // The image on screen.
        QString window;
        for (int attempt = 0; attempt < 60 && editor.state() == QProcess::Running; ++attempt) {
            QTest::qWait(500);
            window = findWindow(QStringLiteral("pink.png"));
            shot = grab();
            if (!window.isEmpty() && colourCount(shot, colour) >= 300 * 200 * 9 / 10) break;
            window.clear();
        }
        if (window.isEmpty()) return finish(QStringLiteral("the image did not appear"));
        const QRect main = geometry(window);

        // Paint a stroke across the image's middle with the paintbrush (B; Move is the start tool): the
        // title marks the project modified.
        const QPoint c = main.center();
        xdo({QStringLiteral("mousemove"), QString::number(c.x()), QString::number(c.y())});
        xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral("Morvanta"), QStringLiteral("windowfocus"), QStringLiteral("--sync"), QStringLiteral("key"), QStringLiteral("b")});
        QTest::qWait(300);
        xdo({QStringLiteral("mousemove"), QString::number(c.x() - 100), QString::number(c.y()),
             QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"), QString::number(c.x()),
             QString::number(c.y()), QStringLiteral("mousemove"), QString::number(c.x() + 100),
             QString::number(c.y()), QStringLiteral("mouseup"), QStringLiteral("1"), QStringLiteral("mousemove"),
             QStringLiteral("5"), QStringLiteral("5")});
        QString title;
        for (int attempt = 0; attempt < 40 && !title.endsWith(QLatin1String("* - Morvanta")); ++attempt) {
            QTest::qWait(250);
            title = xdo({QStringLiteral("getwindowname"), window});
        }
        if (title != QLatin1String("pink.png* - Morvanta")) return finish(QStringLiteral("not modified: ") + title);

        auto askToClose = [&]() -> QString {
            xdo({QStringLiteral("windowfocus"), window});
            xdo({QStringLiteral("key"), QStringLiteral("ctrl+w")});
            QString question;
            for (int attempt = 0; attempt < 40 && question.isEmpty(); ++attempt) {
                QTest::qWait(250);
                question = findWindow(QStringLiteral("Confirm Close Project"));
            }
            return question;
        };

        // Ctrl+W asks; the question is centred over the window.
        QString question = askToClose();
        if (question.isEmpty()) return finish(QStringLiteral("Ctrl+W did not ask"));
        QTest::qWait(500);
        shot = grab();
        shot.save(dir.filePath(QStringLiteral("question.png")));
        const QRect asked = geometry(question);
        if ((asked.center() - main.center()).manhattanLength() > 40)
            return finish(QStringLiteral("the question is not centred over the window"));

        // Cancel (Escape): the project stays, modified and shown.
        xdo({QStringLiteral("windowfocus"), question});
        xdo({QStringLiteral("key"), QStringLiteral("Escape")});
        for (int attempt = 0; attempt < 40 && !findWindow(QStringLiteral("Confirm Close Project")).isEmpty(); ++attempt)
            QTest::qWait(250);
        QTest::qWait(500);
        shot = grab();
        if (xdo({QStringLiteral("getwindowname"), window}) != QLatin1String("pink.png* - Morvanta") ||
            colourCount(shot, colour) < 300 * 200 / 2)
            return finish(QStringLiteral("Cancel did not keep the project"));

        // Ctrl+W again, Discard (the middle button at the bottom): the project closes.
        question = askToClose();
        if (question.isEmpty()) return finish(QStringLiteral("the second Ctrl+W did not ask"));
        QTest::qWait(500);
        const QRect g = geometry(question);
        xdo({QStringLiteral("mousemove"), QString::number(g.center().x()), QString::number(g.bottom() - 21),
             QStringLiteral("click"), QStringLiteral("1")});
        for (int attempt = 0; attempt < 40 && title != QLatin1String("Morvanta"); ++attempt) {
            QTest::qWait(250);
            title = xdo({QStringLiteral("getwindowname"), window});
        }
        shot = grab();
        if (title != QLatin1String("Morvanta")) return finish(QStringLiteral("Discard did not close: ") + title);
        if (colourCount(shot, colour) > 0) return finish(QStringLiteral("the image is still shown"));
        finish(QString());
    }
};

QTEST_MAIN(TestCloseSmoke)
#include "tst_closesmoke.moc"
