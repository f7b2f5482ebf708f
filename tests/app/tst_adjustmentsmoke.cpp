#include "support/XSession.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Starts the real program under a private X server with a four-colour image and works the tone
// adjustments through the keyboard: Filter > Threshold with its dialog accepted leaves only black and
// white on the screen, Ctrl+Z brings the colours back; Filter > New Adjustment Layer > Quick Color,
// the second look picked by a click (the arrow keys step through the looks) and accepted, changes the
// colours; Ctrl+Z goes back to the first look and then removes the layer.
class TestAdjustmentSmoke : public QObject
{
    Q_OBJECT
private:
    XSession* m_xs = nullptr;
    qint64 m_pid = 0;

    static constexpr QRgb colours[4] = {0xffdc2828u, 0xff28b43cu, 0xff283cc8u, 0xffe6d23cu};

    QString xdoOutput(const QStringList& args, bool* ok = nullptr)
    {
        QByteArray output;
        const bool done = m_xs->xdo(args, &output);
        if (ok) *ok = done;
        return QString::fromLocal8Bit(output).trimmed();
    }

    // The editor's window with exactly this title, or an empty id.
    QString windowNamed(const QString& title)
    {
        // --all: the editor's window that has the name (xdotool matches any one condition by default).
        const QStringList ids = xdoOutput({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(m_pid),
                                           QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')})
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return ids.isEmpty() ? QString() : ids.last();
    }

    // Gives a window the keyboard: pointer over it and the input focus on it, once the server has it.
    bool focusWindow(const QString& id, int x, int y)
    {
        m_xs->xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"), id,
                   QString::number(x), QString::number(y)});
        return m_xs->focusWindow(id);
    }

    static QRect colourBox(const QImage& shot, QRgb colour)
    {
        QRect box;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (!screen::navigatorArea(shot).contains(x, y)) // not the navigator's copy, top right
                if ((shot.pixel(x, y) & 0xffffff) == (colour & 0xffffff)) box |= QRect(x, y, 1, 1);
        return box;
    }

    // Pixels of the rectangle that are neither pure black nor pure white.
    static int greyOrColour(const QImage& shot, const QRect& r)
    {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QRgb p = shot.pixel(x, y) & 0xffffff;
                if (p != 0 && p != 0xffffff) ++n;
            }
        return n;
    }

    // Every quadrant shows its original colour.
    bool showsOriginal(const QImage& shot, const QRect& image)
    {
        if (shot.isNull()) return false;
        const int w = image.width() / 2, h = image.height() / 2;
        for (int q = 0; q < 4; ++q) {
            const QRect r(image.left() + (q % 2) * w + 4, image.top() + (q / 2) * h + 4, w - 8, h - 8);
            if (screen::countColour(shot, r, colours[q]) < r.width() * r.height() * 9 / 10) return false;
        }
        return true;
    }

    static QImage crop(const QImage& shot, const QRect& r) { return shot.isNull() ? QImage() : shot.copy(r); }

    // The region once it differs from `from` and has stopped changing, or a null image after 30 seconds.
    QImage settledChange(const QRect& r, const QImage& from)
    {
        // Three equal grabs in a row, 400 ms apart: on a loaded machine a view half redrawn can stay for
        // one interval.
        QImage last, settled;
        int same = 0;
        XSession::waitUntil(
            [&] {
                const QImage now = crop(m_xs->grab(), r);
                same = !now.isNull() && now == last ? same + 1 : 0;
                last = now;
                if (now != from && same >= 2) settled = now;
                return !settled.isNull();
            },
            60000, 400);
        return settled;
    }

    // Waits until the area shows the expected image; false if it never does.
    bool shows(const QRect& r, const QImage& expected)
    {
        return XSession::waitUntil([&] { return crop(m_xs->grab(), r) == expected; }, 60000, 200);
    }

    // Waits until every quadrant shows its original colour again; false if they never do.
    bool showsOriginalAgain(const QRect& box, QImage* shot)
    {
        return XSession::waitUntil(
            [&] {
                *shot = m_xs->grab();
                return showsOriginal(*shot, box);
            },
            60000, 200);
    }

private Q_SLOTS:
    void thresholdAndQuickColour()
    {
        QTemporaryDir dir;
        XSession xs(QStringLiteral("adjustment"));
        m_xs = &xs;
        const QString missing = xs.missingProgram();
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));

        QVERIFY(dir.isValid());
        QImage image(240, 160, QImage::Format_ARGB32);
        for (int y = 0; y < 160; ++y)
            for (int x = 0; x < 240; ++x)
                image.setPixel(x, y, colours[(y / 80) * 2 + x / 120]);
        const QString imagePath = dir.filePath(QStringLiteral("quarters.png"));
        QVERIFY(image.save(imagePath));

        QVERIFY2(xs.startServer(dir.path(), {100, 1, 0, 150}), qPrintable(xs.error()));
        QVERIFY2(xs.startEditor({imagePath}), qPrintable(xs.error()));
        m_pid = xs.editor().processId();

        // Wait for the image at 100 %: the union of the four quadrants.
        QImage shot;
        QRect box, all;
        XSession::waitUntil(
            [&] {
                if (xs.editor().state() != QProcess::Running) return true;
                shot = xs.grab();
                if (shot.isNull()) return false;
                all = QRect();
                for (QRgb c : colours)
                    all |= colourBox(shot, c);
                if (all.size() == QSize(240, 160) && showsOriginal(shot, all)) box = all;
                return box.isValid();
            },
            60000, 300);
        if (box.isNull())
            return xs.finish(QStringLiteral("the image did not appear on screen (its colours in %1 x %2)")
                                 .arg(all.width())
                                 .arg(all.height()),
                             shot);
        const QRect inner = box.adjusted(2, 2, -2, -2);
        // The looks are compared beside the dialog, which opens 100 pixels from the window's corner and
        // may cover the image's left edge.
        const QRect beside = inner.adjusted(60, 0, 0, 0);
        const QString mainWindow = windowNamed(QStringLiteral(".*quarters.*"));
        const QString main = mainWindow.isEmpty() ? windowNamed(QStringLiteral("Morvanta")) : mainWindow;
        if (main.isEmpty()) return xs.finish(QStringLiteral("no main window found"), shot);
        auto focusMain = [&] {
            // Over the canvas beside the image, so the brush outline never covers it.
            xs.moveTo(QPoint(box.left() - 120, box.top() - 100));
            return xs.focusWindow(main);
        };
        // Runs the dialog of the given title: waits for it and for its controls to be drawn and still,
        // gives it the keyboard and presses the keys (they reach it in order).
        auto inDialog = [&](const QString& title, const QStringList& keys) -> bool {
            QString id;
            XSession::waitUntil([&] { return !(id = windowNamed(title)).isEmpty(); }, 60000, 100);
            if (id.isEmpty()) return false;
            if (xs.waitForDrawn(id).isNull()) return false;
            if (!focusWindow(id, 20, 20)) return false;
            for (const QString& key : keys)
                if (!xs.key(key)) return false;
            return true;
        };
        // Menus by the keyboard: each key changes the screen (the menu opens, the highlight moves).
        auto menuKeys = [&](const QStringList& keys) {
            for (const QString& key : keys)
                if (xs.keyAndWaitForChange(key).isNull()) return false;
            return true;
        };

        // Color > Threshold... (the last entry: Alt+C opens the menu on the first, Up wraps to the last),
        // accepted with Return: only black and white remain.
        if (!focusMain()) return xs.finish(QStringLiteral("the main window did not take the focus"), xs.grab());
        if (!menuKeys({QStringLiteral("alt+c"), QStringLiteral("Up")}))
            return xs.finish(QStringLiteral("the Color menu did not open and move"), xs.grab());
        xs.key(QStringLiteral("Return"));
        if (!inDialog(QStringLiteral("Threshold"), {QStringLiteral("Return")}))
            return xs.finish(QStringLiteral("the Threshold dialog did not open"), xs.grab());
        // Return accepts: the dialog goes (its preview alone would show black and white too).
        if (!XSession::waitUntil([&] { return windowNamed(QStringLiteral("Threshold")).isEmpty(); }))
            return xs.finish(QStringLiteral("Return did not close the Threshold dialog"), xs.grab());
        const bool blackAndWhite = XSession::waitUntil(
            [&] {
                shot = xs.grab();
                return !shot.isNull() && greyOrColour(shot, inner) == 0 &&
                       screen::countColour(shot, inner, 0xffffffffu) > 0 && screen::countColour(shot, inner, 0xff000000u) > 0;
            },
            60000, 300);
        if (!blackAndWhite) return xs.finish(QStringLiteral("the threshold did not leave black and white"), shot);
        // The yellow quarter is light, the others dark.
        QVERIFY(screen::countColour(shot, QRect(box.left() + 130, box.top() + 90, 100, 60), 0xffffffffu) == 100 * 60);
        QVERIFY(screen::countColour(shot, QRect(box.left() + 10, box.top() + 10, 100, 60), 0xff000000u) == 100 * 60);

        // Ctrl+Z: the colours come back.
        focusMain();
        xs.key(QStringLiteral("ctrl+z"));
        if (!showsOriginalAgain(box, &shot)) return xs.finish(QStringLiteral("Ctrl+Z did not undo the threshold"), shot);
        const QImage original = crop(shot, inner);

        // Layer > New Adjustment Layer (the second row) > Quick Color (its first): its dialog opens on
        // the first look; Right picks the second, Return accepts.
        focusMain();
        if (!menuKeys({QStringLiteral("alt+l"), QStringLiteral("Down"), QStringLiteral("Right")}))
            return xs.finish(QStringLiteral("the Layer menu did not open its New Adjustment Layer entries"), xs.grab());
        xs.key(QStringLiteral("Return"));
        if (!inDialog(QStringLiteral("Quick Color"), {}))
            return xs.finish(QStringLiteral("the Quick Color dialog did not open"), xs.grab());
        const QImage originalBeside = crop(original, QRect(beside.topLeft() - inner.topLeft(), beside.size()));
        const QImage firstLook = settledChange(beside, originalBeside);
        if (firstLook.isNull()) return xs.finish(QStringLiteral("the first look did not show"), xs.grab());
        // A click on the second thumbnail (the grid's second cell) picks the second look.
        const QString lookDialog = windowNamed(QStringLiteral("Quick Color"));
        xs.xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"), lookDialog,
                QStringLiteral("219"), QStringLiteral("54")});
        xs.xdo({QStringLiteral("click"), QStringLiteral("1")});
        const QImage secondLook = settledChange(beside, firstLook);
        if (secondLook.isNull() || secondLook == originalBeside)
            return xs.finish(QStringLiteral("a click did not pick the second look"), xs.grab());
        // The arrow keys step through the looks: Right picks the third, Left the second again.
        xs.key(QStringLiteral("Right"));
        const QImage thirdLook = settledChange(beside, secondLook);
        if (thirdLook.isNull()) return xs.finish(QStringLiteral("the arrow key did not pick the next look"), xs.grab());
        xs.key(QStringLiteral("Left"));
        if (!shows(beside, secondLook))
            return xs.finish(QStringLiteral("the arrow key did not return to the second look"), xs.grab());
        xs.key(QStringLiteral("Return"));
        // Closing the dialog takes its animation; while it is open the history is locked, so the undo
        // below also proves it closed.
        if (!XSession::waitUntil([&] { return windowNamed(QStringLiteral("Quick Color")).isEmpty(); }))
            return xs.finish(QStringLiteral("the Quick Color dialog stayed open"), xs.grab());
        shot = xs.waitForStill(beside);
        if (shot.isNull()) return xs.finish(QStringLiteral("the image did not settle after the dialog closed"), xs.grab());
        shot = xs.grab();
        if (crop(shot, beside) == originalBeside) return xs.finish(QStringLiteral("the look did not stay"), shot);

        // Ctrl+Z undoes the edit (back to the first look the layer was created with), a second one the
        // layer itself.
        focusMain();
        xs.key(QStringLiteral("ctrl+z"));
        if (!shows(beside, firstLook)) return xs.finish(QStringLiteral("Ctrl+Z did not undo the look's edit"), xs.grab());
        xs.key(QStringLiteral("ctrl+z"));
        if (!showsOriginalAgain(box, &shot))
            return xs.finish(QStringLiteral("Ctrl+Z did not remove the adjustment layer"), shot);
        xs.finish();
    }
};

QTEST_MAIN(TestAdjustmentSmoke)
#include "tst_adjustmentsmoke.moc"
