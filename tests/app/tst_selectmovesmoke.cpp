#include "support/XSession.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Starts the real program under a private X server with a four-colour image, selects a box inside the
// pink quadrant with the box selection (M), moves it 60 pixels to the right with the move tool (V),
// switches to the paintbrush (B), which records the move, and checks the screen: the pink lies over
// the green quadrant and a transparent hole is left behind. Ctrl+Z brings the image back.
class TestSelectMoveSmoke : public QObject
{
    Q_OBJECT
private:
    XSession* m_xs = nullptr;

    static constexpr QRgb Pink = 0xfffa148c;
    static constexpr QRgb Green = 0xff14c83c;
    static constexpr QRgb Blue = 0xff1e3cf0;
    static constexpr QRgb Yellow = 0xfff0dc1e;

    // Keys reach the focused window in order, after the drags before them: nothing to wait for.
    bool key(const QString& keys)
    {
        return m_xs->focusAndKey(keys);
    }

    bool moveTo(const QPoint& p)
    {
        return m_xs->moveTo(p);
    }

    // In ten moves, 30 ms apart, resting 200 ms before letting go.
    bool drag(const QPoint& from, const QPoint& to)
    {
        return m_xs->drag(from, to, 10, 30, 200);
    }

    // The share (0..1) of the pixels of r that have the colour.
    static double share(const QImage& shot, const QRect& r, QRgb colour)
    {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if ((shot.pixel(x, y) & 0xffffff) == (colour & 0xffffff)) ++n;
        return double(n) / double(std::max(1, r.width() * r.height()));
    }

    // No pixel of r has one of the image's four colours.
    static bool noImageColour(const QImage& shot, const QRect& r)
    {
        return share(shot, r, Pink) == 0 && share(shot, r, Green) == 0 && share(shot, r, Blue) == 0 &&
               share(shot, r, Yellow) == 0;
    }

private Q_SLOTS:
    void selectMoveAndUndo()
    {
        QTemporaryDir dir;
        XSession xs(QStringLiteral("selectmove"));
        m_xs = &xs;
        const QString missing = xs.missingProgram();
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));

        QVERIFY(dir.isValid());
        QImage image(300, 200, QImage::Format_ARGB32);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x)
                image.setPixel(x, y, y < 100 ? (x < 150 ? Pink : Green) : (x < 150 ? Blue : Yellow));
        const QString imagePath = dir.filePath(QStringLiteral("quadrants.png"));
        QVERIFY(image.save(imagePath));

        QVERIFY2(xs.startServer(dir.path(), {500, 1, 0, 400}), qPrintable(xs.error()));
        QVERIFY2(xs.startEditor({imagePath}), qPrintable(xs.error()));

        // The image at 100 %: the pink quadrant whole on screen.
        QImage shot;
        QRect pink;
        const auto imageShown = [&](const QImage& s) {
            int count = 0;
            pink = screen::colourBox(s, Pink, &count);
            return count == 150 * 100 && pink.width() == 150 && pink.height() == 100;
        };
        if (!xs.waitForScreen(imageShown, 60, 500, &shot)) return xs.finish(QStringLiteral("the image did not appear on screen"), shot);
        const QPoint origin = pink.topLeft(); // image (0, 0) on the screen
        auto screen = [&](int x, int y) { return origin + QPoint(x, y); };
        // Image rectangles on the screen, shrunk by two pixels against edge effects.
        auto area = [&](int x, int y, int w, int h) { return QRect(screen(x, y), QSize(w, h)).adjusted(2, 2, -2, -2); };

        // Box selection (M) of columns 10..139 and rows 10..89 of the pink quadrant.
        QVERIFY(moveTo(screen(75, 50)));
        QVERIFY(key(QStringLiteral("m")));
        QVERIFY(drag(screen(10, 10), screen(140, 90)));
        // The move tool (V) commits the pending box and lifts the selected pixels; drag them 60 right.
        QVERIFY(key(QStringLiteral("v")));
        QVERIFY(drag(screen(50, 50), screen(110, 50)));
        // The paintbrush (B): leaving the move tool records the move.
        QVERIFY(key(QStringLiteral("b")));

        const QRect moved = area(150, 10, 50, 80); // pink over the green quadrant
        const QRect hole = area(10, 10, 60, 80);   // transparent where the pink was lifted
        const QRect keptPink = area(0, 0, 150, 10);
        const QRect keptGreen = area(200, 10, 100, 80);
        const bool shown = XSession::waitUntil(
            [&] {
                shot = xs.grab();
                return !shot.isNull() && share(shot, moved, Pink) == 1.0 && noImageColour(shot, hole) &&
                        share(shot, keptPink, Pink) == 1.0 && share(shot, keptGreen, Green) == 1.0 &&
                        share(shot, area(0, 100, 150, 100), Blue) == 1.0;
            },
            60000, 200);
        if (!shown) return xs.finish(QStringLiteral("the moved pixels and the hole did not appear"), shot);
        if (qEnvironmentVariableIsSet("MORVANTA_KEEP_SHOTS"))
            shot.save(QDir::temp().filePath(QStringLiteral("morvanta-selectmove-moved.png")));

        // Ctrl+Z: the image as it was (the pointer, and with it the brush outline, off the image).
        QVERIFY(moveTo(screen(-100, 50)));
        QVERIFY(key(QStringLiteral("ctrl+z")));
        const bool undone = XSession::waitUntil(
            [&] {
                shot = xs.grab();
                // The selection is back where it was: its outline runs inside the pink quadrant.
                return !shot.isNull() && share(shot, area(0, 0, 150, 10), Pink) == 1.0 &&
                         share(shot, area(12, 12, 120, 70), Pink) == 1.0 &&
                         share(shot, area(150, 0, 150, 100), Green) == 1.0;
            },
            60000, 200);
        if (!undone) return xs.finish(QStringLiteral("Ctrl+Z did not bring the image back"), shot);
        xs.finish();
    }
};

QTEST_MAIN(TestSelectMoveSmoke)
#include "tst_selectmovesmoke.moc"
