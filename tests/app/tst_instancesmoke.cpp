#include "support/ScreenMenus.h"

#include "support/XSession.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The real program under a private X server: a second launch with two images exits at once with 0, and
// the running editor shows both in its project chooser. Then File > Preferences: choosing 2.0 doubles
// the interface at once, Cancel brings it back.
class TestInstanceSmoke : public QObject
{
    Q_OBJECT
private:
    XSession* m_xs = nullptr;

    QString xdo(const QStringList& args)
    {
        QByteArray output;
        if (!m_xs->xdo(args, &output)) return QString();
        // Never null on success, also when the command prints nothing.
        const QString out = QString::fromLocal8Bit(output).trimmed();
        return out.isEmpty() ? QStringLiteral("") : out;
    }

    bool click(const QPoint& p)
    {
        return m_xs->click(p);
    }

    // Pixels that differ between two shots inside an area.
    static int changed(const QImage& a, const QImage& b, const QRect& area)
    {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                n += (a.pixel(x, y) & 0xffffff) != (b.pixel(x, y) & 0xffffff);
        return n;
    }

    // The Preferences dialog's window, or empty.
    QString preferencesWindow()
    {
        return m_xs->findWindow(QStringLiteral("^Preferences$"));
    }

private Q_SLOTS:
    void secondLaunchShowsChooser()
    {
        QTemporaryDir dir;
        XSession xs(QStringLiteral("instance"));
        m_xs = &xs;
        const QString missing = xs.missingProgram();
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));

        QVERIFY(dir.isValid());
        // Two flat images in colours nothing else on screen has.
        const QRgb red = qRgb(230, 30, 40), green = qRgb(30, 210, 60);
        QImage image(400, 300, QImage::Format_ARGB32);
        image.fill(red);
        QVERIFY(image.save(dir.filePath(QStringLiteral("red.png"))));
        image.fill(green);
        QVERIFY(image.save(dir.filePath(QStringLiteral("green.png"))));

        QVERIFY2(xs.startServer(dir.path(), {100, 11, 0, 850}), qPrintable(xs.error()));
        QVERIFY2(xs.startEditor(QStringList()), qPrintable(xs.error()));
        QImage shot;
        xs.killEditorAtFinish();
        auto finish = [&](const QString& failure) { xs.finish(failure, shot); };
        QString window;
        XSession::waitUntil(
            [&] { return xs.editor().state() != QProcess::Running || !(window = xs.findWindow(QStringLiteral("Morvanta"))).isEmpty(); },
            60000, 100);
        if (window.isEmpty()) return finish(QStringLiteral("the editor did not show its window"));
        // The window drawn and still: the editor has started (it listens before it makes its window).
        if (xs.waitForStill().isNull()) return finish(QStringLiteral("the editor's window did not settle"));

        // The second launch, from the images' folder with relative names.
        QProcess second;
        second.setProcessEnvironment(xs.environment());
        second.setWorkingDirectory(dir.path());
        second.start(QStringLiteral(MORVANTA_EXECUTABLE), {QStringLiteral("red.png"), QStringLiteral("green.png")});
        if (!second.waitForFinished(30000)) return finish(QStringLiteral("the second launch did not end"));
        if (second.exitStatus() != QProcess::NormalExit || second.exitCode() != 0)
            return finish(QStringLiteral("the second launch ended with %1").arg(second.exitCode()));

        // The chooser: both projects' previews side by side.
        int reds = 0, greens = 0;
        const bool both = XSession::waitUntil(
            [&] {
                shot = xs.grab();
                // The last opened (green) is current; red shows only in the chooser's previews.
                reds = screen::countColour(shot, shot.rect(), red);
                greens = screen::countColour(shot, shot.rect(), green);
                return reds > 2000 && greens > 2000;
            },
            60000, 300);
        if (!both)
            return finish(QStringLiteral("the chooser did not show both images (%1 red, %2 green pixels)").arg(reds).arg(greens));
        shot.save(QDir::temp().filePath(QStringLiteral("morvanta-instance-chooser.png")));

        // Escape closes the chooser; the shot without it is the interface at scale 1.
        QVERIFY(!xdo({QStringLiteral("key"), QStringLiteral("Escape")}).isNull());
        const bool chooserGone = XSession::waitUntil(
            [&] {
                shot = xs.grab();
                return screen::countColour(shot, shot.rect(), red) == 0;
            },
            60000, 200);
        if (!chooserGone) return finish(QStringLiteral("Escape did not close the chooser"));
        const QImage base = xs.waitForStill();
        if (base.isNull()) return finish(QStringLiteral("the interface did not settle after the chooser"));
        const QRect bar = screenmenus::menuBar(base);
        if (bar.isNull()) return finish(QStringLiteral("no menu bar on the screen"));
        // The tool panel and the bottom bar: what the interface scale enlarges.
        const QRect panels(0, bar.bottom() + 1, 120, base.height() - bar.bottom() - 1);
        const QList<QPoint> titles = screenmenus::titles(base, bar);
        if (titles.isEmpty()) return finish(QStringLiteral("the menu bar shows no titles"));
        QVERIFY(click(titles.at(0)));
        QList<QPoint> lines;
        XSession::waitUntil(
            [&] {
                shot = xs.grab();
                const QList<QRect> open = screenmenus::popups(shot, bar, base);
                lines = open.isEmpty() ? QList<QPoint>() : screenmenus::entries(shot, open.first());
                return lines.size() >= 4;
            },
            20000, 100);
        if (lines.size() < 4) return finish(QStringLiteral("the File menu did not open"));
        // Preferences... is the entry above Exit, the last one.
        QVERIFY(click(lines.at(lines.size() - 2)));
        QString dialog;
        XSession::waitUntil([&] { return !(dialog = preferencesWindow()).isEmpty(); }, 60000, 100);
        if (dialog.isEmpty()) return finish(QStringLiteral("File > Preferences showed no dialog"));
        const QRect small = m_xs->windowGeometry(dialog);
        if (xs.waitForDrawn(small).isNull()) return finish(QStringLiteral("the Preferences dialog did not settle"));
        shot = xs.grab();
        // The scale buttons: the chosen one (1.0) is #607080; the rightmost unchosen one is 2.0.
        QPoint twoPoint;
        for (int y = small.top(); y <= small.bottom() && twoPoint.isNull(); ++y) {
            bool chosen = false;
            int right = -1;
            for (int x = small.left(); x <= small.right(); ++x) {
                const QRgb c = shot.pixel(x, y) & 0xffffff;
                chosen = chosen || c == 0x607080;
                if (c == 0x505050) right = x;
            }
            if (chosen && right > 0) twoPoint = QPoint(right - 6, y + 4);
        }
        if (twoPoint.isNull()) return finish(QStringLiteral("the scale buttons were not found"));
        QVERIFY(click(twoPoint));
        // The dialog is built again at twice the size, over a doubled interface.
        QRect large;
        XSession::waitUntil(
            [&] {
                const QString again = preferencesWindow();
                large = again.isEmpty() ? QRect() : m_xs->windowGeometry(again);
                return large.width() > small.width() * 17 / 10;
            },
            60000, 200);
        if (large.width() < small.width() * 17 / 10 || large.width() > small.width() * 23 / 10)
            return finish(QStringLiteral("choosing 2.0 did not double the dialog (%1 -> %2 wide)")
                              .arg(small.width())
                              .arg(large.width()));
        // The doubled interface drawn and still.
        shot = xs.waitForStill();
        if (shot.isNull()) return finish(QStringLiteral("the doubled interface did not settle"));
        shot = xs.grab();
        shot.save(QDir::temp().filePath(QStringLiteral("morvanta-instance-scale2.png")));
        if (changed(base, shot, panels) < 500) return finish(QStringLiteral("the interface did not grow at 2.0"));
        // Cancel (Escape) restores the scale from before the dialog.
        QVERIFY(!xdo({QStringLiteral("key"), QStringLiteral("Escape")}).isNull());
        const bool restored = XSession::waitUntil(
            [&] {
                shot = xs.grab();
                return preferencesWindow().isEmpty() && changed(base, shot, panels) < 50;
            },
            60000, 200);
        if (!restored) return finish(QStringLiteral("Cancel did not restore the interface scale"));
        finish(QString());
    }
};

QTEST_MAIN(TestInstanceSmoke)
#include "tst_instancesmoke.moc"
