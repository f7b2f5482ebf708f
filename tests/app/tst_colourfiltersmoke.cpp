#include "support/XSession.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

// Starts the real program under a private X server with a four-colour image, applies Motion Blur from
// its dialog (the quadrant edges blend on screen), undoes it, then opens Select By Color, picks one
// colour by clicking on the canvas, accepts, and checks that the selection outline surrounds that
// colour's quadrant only.
class TestColourFilterSmoke : public QObject
{
    Q_OBJECT
private:
    XSession* m_xs = nullptr;

    // Top-left red, top-right blue, bottom-left green, bottom-right yellow.
    static constexpr QRgb red = qRgb(230, 30, 30), blue = qRgb(40, 60, 230), green = qRgb(30, 200, 60),
                          yellow = qRgb(240, 220, 40);

    QString xdo(const QStringList& args, bool* ok = nullptr)
    {
        QByteArray output;
        const bool done = m_xs->xdo(args, &output);
        if (ok) *ok = done;
        return QString::fromLocal8Bit(output).trimmed();
    }

    // The window id of a top-level window whose title is exactly `title`, or empty.
    QString windowNamed(const QString& title)
    {
        return xdo({QStringLiteral("search"), QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')})
            .section(QLatin1Char('\n'), 0, 0);
    }

    static int countColour(const QImage& shot, QRgb colour, QRect* box)
    {
        int n = 0;
        QRect b;
        for (int y = 0; y < shot.height(); ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
            for (int x = 0; x < shot.width(); ++x)
                if ((line[x] & 0xffffff) == (colour & 0xffffff) &&
                    !screen::navigatorArea(shot).contains(x, y)) { // not the navigator's copy, top right
                    ++n;
                    b |= QRect(x, y, 1, 1);
                }
        }
        if (box) *box = b;
        return n;
    }

    // Pixels of a rectangle that are none of the four colours.
    static int foreignPixels(const QImage& shot, const QRect& r)
    {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QRgb p = shot.pixel(x, y) & 0xffffff;
                if (p != (red & 0xffffff) && p != (blue & 0xffffff) && p != (green & 0xffffff) &&
                    p != (yellow & 0xffffff))
                    ++n;
            }
        return n;
    }

    // Waits up to `seconds` for the condition.
    bool waitFor(const std::function<bool()>& condition, int seconds = 60)
    {
        return XSession::waitUntil(condition, seconds * 1000, 200);
    }

private Q_SLOTS:
    void blurAndSelectByColour()
    {
        QTemporaryDir dir;
        XSession xs(QStringLiteral("colourfilter"));
        m_xs = &xs;
        const QString missing = xs.missingProgram();
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));

        QVERIFY(dir.isValid());
        QImage image(300, 200, QImage::Format_ARGB32);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x) image.setPixel(x, y, x < 150 ? (y < 100 ? red : green) : (y < 100 ? blue : yellow));
        const QString imagePath = dir.filePath(QStringLiteral("quadrants.png"));
        QVERIFY(image.save(imagePath));

        QVERIFY2(xs.startServer(dir.path(), {500, 7, 3, 400}), qPrintable(xs.error()));
        QVERIFY2(xs.startEditor({imagePath}), qPrintable(xs.error()));

        QImage shot;
        auto finish = [&](const QString& failure) { xs.finish(failure, shot); };

        // The image at 100 %: every quadrant whole on screen.
        QRect redBox, greenBox, blueBox, yellowBox;
        const bool shown = waitFor([&] {
            if (xs.editor().state() != QProcess::Running) return true;
            shot = xs.grab();
            return !shot.isNull() && countColour(shot, red, &redBox) >= 150 * 100 * 9 / 10 &&
                   countColour(shot, green, &greenBox) >= 150 * 100 * 9 / 10 &&
                   countColour(shot, blue, &blueBox) >= 150 * 100 * 9 / 10 &&
                   countColour(shot, yellow, &yellowBox) >= 150 * 100 * 9 / 10;
        });
        if (!shown || xs.editor().state() != QProcess::Running) return finish(QStringLiteral("the image did not appear"));
        const QRect imageBox = redBox | greenBox | blueBox | yellowBox;
        // Without a window manager nothing has the keyboard focus: give it to the main window.
        const QString mainWindow =
            xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral("Morvanta")})
                .section(QLatin1Char('\n'), 0, 0);
        if (mainWindow.isEmpty()) return finish(QStringLiteral("the main window was not found"));
        auto focusMain = [&] { xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), mainWindow}); };
        focusMain();
        const int midX = blueBox.left(), midY = greenBox.top();

        // Motion Blur from Effects > Blur (Alt+T, Right, two rows down); its dialog opens with a live
        // preview; Return accepts.
        if (!xs.keysEachChanging({QStringLiteral("alt+t"), QStringLiteral("Right"), QStringLiteral("Down"), QStringLiteral("Down")}))
            return finish(QStringLiteral("the Effects menu did not open and move"));
        xdo({QStringLiteral("key"), QStringLiteral("Return")});
        QString dialog;
        if (!waitFor([&] { return !(dialog = windowNamed(QStringLiteral("Motion Blur"))).isEmpty(); }))
            return finish(QStringLiteral("the Motion Blur dialog did not open"));
        if (xs.waitForDrawn(dialog).isNull()) return finish(QStringLiteral("the Motion Blur dialog did not settle"));
        xs.focusWindow(dialog);
        xdo({QStringLiteral("key"), QStringLiteral("Return")});
        if (!waitFor([&] { return windowNamed(QStringLiteral("Motion Blur")).isEmpty(); }, 60))
            return finish(QStringLiteral("the Motion Blur dialog did not close"));
        // A horizontal blur of 20 pixels: the vertical edge between the quadrants blends, the middle
        // of each quadrant stays its colour.
        const QRect edge(midX - 6, imageBox.top() + 20, 12, 60);
        const bool blended = waitFor([&] {
            shot = xs.grab();
            return !shot.isNull() && foreignPixels(shot, edge) >= edge.width() * edge.height() * 8 / 10 &&
                   foreignPixels(shot, QRect(redBox.left() + 40, redBox.top() + 40, 40, 20)) == 0;
        });
        if (!blended) return finish(QStringLiteral("the blur did not show blended edges"));

        focusMain();
        xdo({QStringLiteral("key"), QStringLiteral("ctrl+z")});
        const bool undone = waitFor([&] {
            shot = xs.grab();
            return !shot.isNull() && foreignPixels(shot, edge) == 0;
        });
        if (!undone) return finish(QStringLiteral("Ctrl+Z did not undo the blur"));

        // Select By Color (Alt+S, then up past the last entry, Select From Channel); a click on the green
        // quadrant picks its colour.
        focusMain();
        if (!xs.keysEachChanging({QStringLiteral("alt+s"), QStringLiteral("Up"), QStringLiteral("Up")}))
            return finish(QStringLiteral("the Select menu did not open and move"));
        xdo({QStringLiteral("key"), QStringLiteral("Return")});
        if (!waitFor([&] { return !(dialog = windowNamed(QStringLiteral("Select By Color"))).isEmpty(); }))
            return finish(QStringLiteral("the Select By Color dialog did not open"));
        if (xs.waitForDrawn(dialog).isNull())
            return finish(QStringLiteral("the Select By Color dialog did not settle"));
        // The click picks the green: the preview outlines it (the outline moves, so any difference will do).
        const QPoint pick = greenBox.center();
        const QImage unpicked = xs.grab();
        xs.click(pick);
        if (xs.waitForDifference(unpicked, imageBox.adjusted(-4, -4, 4, 4)).isNull())
            return finish(QStringLiteral("the click on the green quadrant changed nothing"));
        xs.moveTo(QPoint(5, 890));
        xs.focusWindow(dialog);
        xdo({QStringLiteral("key"), QStringLiteral("Return")});
        if (!waitFor([&] { return windowNamed(QStringLiteral("Select By Color")).isEmpty(); }, 60))
            return finish(QStringLiteral("the Select By Color dialog did not close"));

        // The outline runs along the green quadrant's edges inside the image (its top edge against
        // red, its right edge against yellow) and nowhere along the other quadrants' shared edges.
        const QRect greenTop(greenBox.left() + 10, midY - 2, greenBox.width() - 20, 4);
        const QRect greenRight(midX - 2, greenBox.top() + 10, 4, greenBox.height() - 20);
        const QRect redBlue(midX - 2, redBox.top() + 10, 4, redBox.height() - 20);
        const QRect blueYellow(blueBox.left() + 10, midY - 2, blueBox.width() - 20, 4);
        const bool outlined = waitFor([&] {
            shot = xs.grab();
            return !shot.isNull() && foreignPixels(shot, greenTop) >= greenTop.width() / 3 &&
                   foreignPixels(shot, greenRight) >= greenRight.height() / 3 && foreignPixels(shot, redBlue) == 0 &&
                   foreignPixels(shot, blueYellow) == 0;
        });
        if (!outlined) return finish(QStringLiteral("the selection outline is not around the green quadrant only"));
        finish(QString());
    }
};

QTEST_MAIN(TestColourFilterSmoke)
#include "tst_colourfiltersmoke.moc"
