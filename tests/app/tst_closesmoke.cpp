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
        for (int attempt = 0; attempt < 60 && xs.editor().state() == QProcess::Running; ++attempt) {
            QTest::qWait(500);
            window = m_xs->findWindow(QStringLiteral("pink.png"));
            shot = xs.grab();
            if (!window.isEmpty() && screen::countColour(shot, shot.rect(), colour) >= 300 * 200 * 9 / 10) break;
            window.clear();
        }
        if (window.isEmpty()) return finish(QStringLiteral("the image did not appear"));
        const QRect main = m_xs->windowGeometry(window);

        // Paint a stroke across the image's middle with the paintbrush (B; Move is the start tool): the
        // title marks the project modified.
        const QPoint c = main.center();
        xdo({QStringLiteral("mousemove"), QString::number(c.x()), QString::number(c.y())});
        xs.focusAndKey(QStringLiteral("b"));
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
                question = m_xs->findWindow(QStringLiteral("Confirm Close Project"));
            }
            return question;
        };

        // Ctrl+W asks; the question is centred over the window.
        QString question = askToClose();
        if (question.isEmpty()) return finish(QStringLiteral("Ctrl+W did not ask"));
        QTest::qWait(500);
        shot = xs.grab();
        shot.save(dir.filePath(QStringLiteral("question.png")));
        const QRect asked = m_xs->windowGeometry(question);
        if ((asked.center() - main.center()).manhattanLength() > 40)
            return finish(QStringLiteral("the question is not centred over the window"));

        // Cancel (Escape): the project stays, modified and shown.
        xdo({QStringLiteral("windowfocus"), question});
        xdo({QStringLiteral("key"), QStringLiteral("Escape")});
        for (int attempt = 0; attempt < 40 && !m_xs->findWindow(QStringLiteral("Confirm Close Project")).isEmpty(); ++attempt)
            QTest::qWait(250);
        QTest::qWait(500);
        shot = xs.grab();
        if (xdo({QStringLiteral("getwindowname"), window}) != QLatin1String("pink.png* - Morvanta") ||
            screen::countColour(shot, shot.rect(), colour) < 300 * 200 / 2)
            return finish(QStringLiteral("Cancel did not keep the project"));

        // Ctrl+W again, Discard (the middle button at the bottom): the project closes.
        question = askToClose();
        if (question.isEmpty()) return finish(QStringLiteral("the second Ctrl+W did not ask"));
        QTest::qWait(500);
        const QRect g = m_xs->windowGeometry(question);
        xdo({QStringLiteral("mousemove"), QString::number(g.center().x()), QString::number(g.bottom() - 21),
             QStringLiteral("click"), QStringLiteral("1")});
        for (int attempt = 0; attempt < 40 && title != QLatin1String("Morvanta"); ++attempt) {
            QTest::qWait(250);
            title = xdo({QStringLiteral("getwindowname"), window});
        }
        shot = xs.grab();
        if (title != QLatin1String("Morvanta")) return finish(QStringLiteral("Discard did not close: ") + title);
        if (screen::countColour(shot, shot.rect(), colour) > 0) return finish(QStringLiteral("the image is still shown"));
        finish(QString());
    }
};

QTEST_MAIN(TestCloseSmoke)
#include "tst_closesmoke.moc"
