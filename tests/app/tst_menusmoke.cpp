#include "support/XSession.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "support/ScreenMenus.h"

// Starts the real program under a private X server with an image; K shows the layers panel,
// Ctrl+Shift+N adds a layer, Image > Rotate Canvas 90° CW clicked in the menu bar turns the picture on
// the screen, Ctrl+Z turns it back and Ctrl+B opens the Gaussian blur's dialog. The menus are found
// on the screenshots (the bar's and the popup's colours and their lines of text), not at fixed places.
class TestMenuSmoke : public QObject
{
    Q_OBJECT
private:
    XSession* m_xs = nullptr;

    bool click(const QPoint& at) { return m_xs->click(at); }

    // The bounding box of the pixels of one colour, and how many there are. The navigator and the
    // layers panel show the picture's colour in their previews: both are left out.
    static QRect colourBox(const QImage& shot, QRgb colour, int* count)
    {
        return screen::colourBox(shot, colour, count, QRect(),
                                 QRect(shot.width() - 260, shot.height() - 400, 260, 400));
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
        QTemporaryDir dir;
        XSession xs(QStringLiteral("menu"));
        m_xs = &xs;
        const QString missing = xs.missingProgram();
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));

        QVERIFY(dir.isValid());
        const QRgb colour = qRgb(250, 20, 140);
        QImage image(300, 200, QImage::Format_ARGB32);
        image.fill(colour);
        const QString imagePath = dir.filePath(QStringLiteral("pink.png"));
        QVERIFY(image.save(imagePath));

        QVERIFY2(xs.startServer(dir.path(), {500, 1, 211, 400}), qPrintable(xs.error()));
        QVERIFY2(xs.startEditor({imagePath}), qPrintable(xs.error()));

        // Polls the screen until the check holds.
        QImage shot;
        auto waitFor = [&](const std::function<bool(const QImage&)>& check) {
            return xs.waitForScreen(check, 40, 300, &shot);
        };
        auto pictureSize = [&](const QImage& s) {
            int count = 0;
            const QRect box = colourBox(s, colour, &count);
            return count >= box.width() * box.height() * 9 / 10 ? box.size() : QSize();
        };

        // The image at 100 %.
        if (!waitFor([&](const QImage& s) { return pictureSize(s) == QSize(300, 200); }))
            return xs.finish(QStringLiteral("the image did not appear on screen"), shot);
        int count = 0;
        const QRect picture = colourBox(shot, colour, &count);
        // A click on the empty end of the menu bar gives the window the keyboard.
        const QString mainWindow = xs.findWindow(QStringLiteral("Morvanta"));
        auto focusByClick = [&](const QRect& bar) {
            return click(QPoint(bar.right() - 60, bar.center().y())) &&
                   XSession::waitUntil([&] { return xs.xdoText({QStringLiteral("getwindowfocus")}) == mainWindow; }, 10000);
        };
        {
            const QRect bar = screenmenus::menuBar(shot);
            if (bar.isNull()) return xs.finish(QStringLiteral("no menu bar on the screen"), shot);
            if (!focusByClick(bar)) return xs.finish(QStringLiteral("the click on the menu bar did not give the window the focus"), shot);
        }
        QVERIFY(xs.moveTo(picture.center()));
        const QImage start = xs.waitForStill();
        if (start.isNull()) return xs.finish(QStringLiteral("the screen did not settle"), xs.grab());
        // Everything right of the picture: the panels' side of the window.
        const QRect side(picture.right() + 20, 0, start.width() - picture.right() - 20, start.height());

        // K shows the layers panel: the panels' side changes, the picture does not.
        QVERIFY(xs.key(QStringLiteral("k")));
        if (!waitFor([&](const QImage& s) { return changed(start, s, side) > 100; }))
            return xs.finish(QStringLiteral("K did not show the layers panel"), shot);
        // The panel's slide ends: the screen still.
        const QImage withPanel = xs.waitForStill();
        if (withPanel.isNull()) return xs.finish(QStringLiteral("the layers panel did not settle"), xs.grab());
        if (pictureSize(withPanel) != QSize(300, 200)) return xs.finish(QStringLiteral("the layers panel covered the picture"), withPanel);

        // Ctrl+Shift+N adds a layer, the picture unchanged; K hides the panel again and the bar's layer
        // selector, back in view, names the new current layer instead of the background.
        // The panel shows the new layer's row.
        QVERIFY(xs.key(QStringLiteral("ctrl+shift+n")));
        if (xs.waitForChange(withPanel, side).isNull()) return xs.finish(QStringLiteral("Ctrl+Shift+N changed nothing in the panels"), xs.grab());
        QCOMPARE(pictureSize(xs.grab()), QSize(300, 200));
        QVERIFY(xs.key(QStringLiteral("k")));
        // The panels' side once it has slid back and holds still: not as at the start.
        QImage last;
        const bool named = XSession::waitUntil(
            [&] {
                shot = xs.grab();
                const bool settledApart = !last.isNull() && changed(start, shot, side) > 30 && changed(last, shot, side) == 0;
                last = shot;
                return settledApart;
            },
            60000, 200);
        if (!named) return xs.finish(QStringLiteral("Ctrl+Shift+N did not add a layer"), shot);

        // Image (the third title of the menu bar) > Rotate Canvas 90° CW (its fourth line of text).
        const QImage barShot = xs.grab();
        const QRect bar = screenmenus::menuBar(barShot);
        if (bar.isNull()) return xs.finish(QStringLiteral("no menu bar on the screen"), barShot);
        const QList<QPoint> titles = screenmenus::titles(barShot, bar);
        if (titles.size() < 10) return xs.finish(QStringLiteral("the menu bar shows fewer than ten titles"), barShot);
        QVERIFY(click(titles.at(2)));
        QList<QPoint> lines;
        if (!waitFor([&](const QImage& s) {
                const QList<QRect> open = screenmenus::popups(s, bar, barShot);
                lines = open.isEmpty() ? QList<QPoint>() : screenmenus::entries(s, open.first());
                return lines.size() >= 8;
            }))
            return xs.finish(QStringLiteral("the Image menu did not open with its entries"), shot);
        QVERIFY(click(lines.at(3)));
        if (!waitFor([&](const QImage& s) { return pictureSize(s) == QSize(200, 300); }))
            return xs.finish(QStringLiteral("Rotate Canvas 90° CW did not turn the picture"), shot);

        // Ctrl+Z turns it back.
        const QRect turned = colourBox(shot, colour, &count);
        QVERIFY(xs.moveTo(turned.center()));
        if (!focusByClick(bar)) return xs.finish(QStringLiteral("the click on the menu bar did not give the window the focus"), xs.grab());
        QVERIFY(xs.key(QStringLiteral("ctrl+z")));
        if (!waitFor([&](const QImage& s) { return pictureSize(s) == QSize(300, 200); }))
            return xs.finish(QStringLiteral("Ctrl+Z did not turn the picture back"), shot);

        // Ctrl+B opens the Gaussian blur's dialog: a window of that title.
        QVERIFY(xs.key(QStringLiteral("ctrl+b")));
        const bool dialog = XSession::waitUntil(
            [&] {
                QByteArray found;
                return xs.xdo({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Gaussian Blur$")}, &found) &&
                       !found.trimmed().isEmpty();
            },
            60000, 100);
        if (!dialog) return xs.finish(QStringLiteral("Ctrl+B did not open the blur dialog"), xs.grab());
        xs.finish();
    }
};

QTEST_MAIN(TestMenuSmoke)
#include "tst_menusmoke.moc"
