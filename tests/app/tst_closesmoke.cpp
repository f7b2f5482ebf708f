#include "support/XSession.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The real program under a private X server: open an image, paint on it, Ctrl+W shows the question
// about unsaved changes; Cancel keeps the project, Ctrl+W and Discard close it.
class TestCloseSmoke : public QObject
{
    Q_OBJECT
private:
    XSession* m_xs = nullptr;

    QString xdo(const QStringList& args) { return m_xs->xdoText(args); }

private Q_SLOTS:
    void askCancelDiscard()
    {
        QTemporaryDir dir;
        XSession xs(QStringLiteral("close"));
        m_xs = &xs;
        const QString missing = xs.missingProgram();
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));

        QVERIFY(dir.isValid());
        const QRgb colour = qRgb(250, 20, 140);
        QImage image(300, 200, QImage::Format_ARGB32);
        image.fill(colour);
        const QString imagePath = dir.filePath(QStringLiteral("pink.png"));
        QVERIFY(image.save(imagePath));

        QVERIFY2(xs.startServer(dir.path(), {100, 7, 0, 850}), qPrintable(xs.error()));
        QVERIFY2(xs.startEditor({imagePath}), qPrintable(xs.error()));
        QImage shot;
        xs.killEditorAtFinish();
        auto finish = [&](const QString& failure) { xs.finish(failure, shot); };

        // The image on screen.
        QString window;
        int shown = 0;
        XSession::waitUntil(
            [&] {
                if (xs.editor().state() != QProcess::Running) return true;
                window = m_xs->findWindow(QStringLiteral("pink.png"));
                shot = xs.grab();
                shown = screen::countColour(shot, shot.rect(), colour);
                return !window.isEmpty() && shown >= 300 * 200 * 9 / 10;
            },
            60000, 200);
        if (window.isEmpty() || shown < 300 * 200 * 9 / 10)
            return finish(QStringLiteral("the image did not appear (%1 of its pixels on the screen)").arg(shown));
        const QRect main = m_xs->windowGeometry(window);

        // Paint a stroke across the image's middle with the paintbrush (B; Move is the start tool): the
        // title marks the project modified.
        const QPoint c = main.center();
        xs.moveTo(c);
        // B marks the brush in the tool panel: the screen changes.
        if (!xs.focusWindow(window)) return finish(QStringLiteral("the main window did not take the focus"));
        if (xs.keyAndWaitForChange(QStringLiteral("b")).isNull()) return finish(QStringLiteral("B changed nothing on the screen"));
        xdo({QStringLiteral("mousemove"), QString::number(c.x() - 100), QString::number(c.y()),
             QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"), QString::number(c.x()),
             QString::number(c.y()), QStringLiteral("mousemove"), QString::number(c.x() + 100),
             QString::number(c.y()), QStringLiteral("mouseup"), QStringLiteral("1"), QStringLiteral("mousemove"),
             QStringLiteral("5"), QStringLiteral("5")});
        QString title;
        XSession::waitUntil([&] { return (title = xdo({QStringLiteral("getwindowname"), window})).endsWith(QLatin1String("* - Morvanta")); });
        if (title != QLatin1String("pink.png* - Morvanta")) return finish(QStringLiteral("not modified: ") + title);

        // Ctrl+W to the window; the question once it is drawn and still.
        auto askToClose = [&]() -> QString {
            if (!xs.focusWindow(window)) return QString();
            xdo({QStringLiteral("key"), QStringLiteral("ctrl+w")});
            const QString question = xs.waitForWindow(QStringLiteral("Confirm Close Project"));
            if (question.isEmpty() || xs.waitForDrawn(question).isNull()) return QString();
            return question;
        };

        // Ctrl+W asks; the question is centred over the window.
        QString question = askToClose();
        if (question.isEmpty()) return finish(QStringLiteral("Ctrl+W did not ask"));
        shot = xs.grab();
        shot.save(dir.filePath(QStringLiteral("question.png")));
        const QRect asked = m_xs->windowGeometry(question);
        if ((asked.center() - main.center()).manhattanLength() > 40)
            return finish(QStringLiteral("the question is not centred over the window"));

        // Cancel (Escape): the project stays, modified and shown.
        xs.focusWindow(question);
        xdo({QStringLiteral("key"), QStringLiteral("Escape")});
        if (!xs.waitForNoWindow(QStringLiteral("Confirm Close Project"))) return finish(QStringLiteral("Escape left the question open"));
        // The window shows the project again, its title still marked modified.
        XSession::waitUntil(
            [&] {
                title = xdo({QStringLiteral("getwindowname"), window});
                shot = xs.grab();
                shown = screen::countColour(shot, shot.rect(), colour);
                return title == QLatin1String("pink.png* - Morvanta") && shown >= 300 * 200 / 2;
            },
            60000, 200);
        if (title != QLatin1String("pink.png* - Morvanta") || shown < 300 * 200 / 2)
            return finish(QStringLiteral("Cancel did not keep the project: title %1, %2 of its pixels shown").arg(title).arg(shown));

        // Ctrl+W again, Discard (the middle button at the bottom): the project closes.
        question = askToClose();
        if (question.isEmpty()) return finish(QStringLiteral("the second Ctrl+W did not ask"));
        const QRect g = m_xs->windowGeometry(question);
        xs.click(QPoint(g.center().x(), g.bottom() - 21));
        XSession::waitUntil([&] { return (title = xdo({QStringLiteral("getwindowname"), window})) == QLatin1String("Morvanta"); });
        if (title != QLatin1String("Morvanta")) return finish(QStringLiteral("Discard did not close: ") + title);
        // The image leaves the screen. The welcome screen that follows may show the file's recent-files
        // thumbnail (at most 128 x 128, the file as saved): pink there is not the image.
        QRect pink;
        bool gone = false;
        XSession::waitUntil(
            [&] {
                shot = xs.grab();
                pink = screen::colourBox(shot, colour, &shown);
                return gone = shown == 0 || (pink.width() <= 128 && pink.height() <= 128);
            },
            60000, 200);
        if (!gone)
            return finish(QStringLiteral("the image is still shown (%1 of its pixels, %2 x %3)")
                              .arg(shown)
                              .arg(pink.width())
                              .arg(pink.height()));
        finish(QString());
    }
};

QTEST_MAIN(TestCloseSmoke)
#include "tst_closesmoke.moc"
