#include "support/XSession.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Starts the real program under a private X server with an image of stripes beside a pink area, picks
// a Basic preset (a 150-pixel hard brush) from the presets panel of the paintbrush, paints and checks
// the stroke's width; then clones the stripes into the pink area with an Alt-click and a drag, checks
// the copied pixels on the screen and undoes the clone.
class TestBrushSmoke : public QObject
{
    Q_OBJECT
private:
    XSession* m_xs = nullptr;

    static constexpr QRgb Pink = 0xfffa148c;
    static constexpr QRgb Blue = 0xff143ce6;
    static constexpr QRgb Yellow = 0xfff0dc1e;
    static constexpr QRgb PreviewGrey = 0xffc8c8c8;

    bool moveTo(const QPoint& p)
    {
        return m_xs->moveTo(p);
    }

    // A hover move onto the point first, then the press and the release.
    bool click(const QPoint& p)
    {
        if (!moveTo(p - QPoint(3, 3)) || !moveTo(p)) return false;
        return m_xs->xdo({QStringLiteral("mousedown"), QStringLiteral("1")}) &&
               m_xs->xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
    }

    // In moves of about ten pixels, 20 ms apart.
    bool drag(const QPoint& from, const QPoint& to)
    {
        return m_xs->drag(from, to, std::max(1, std::abs(to.x() - from.x()) / 10), 20);
    }

    static int distance(QRgb a, QRgb b)
    {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
    }

private Q_SLOTS:
    void presetCloneAndUndo()
    {
        QTemporaryDir dir;
        XSession xs(QStringLiteral("brush"));
        m_xs = &xs;
        const QString missing = xs.missingProgram();
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));

        QVERIFY(dir.isValid());
        // 600 x 400: stripes of blue and yellow, 8 pixels each, on the left 200 columns; pink beside.
        QImage image(600, 400, QImage::Format_ARGB32);
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 600; ++x)
                image.setPixel(x, y, x < 200 ? (((x / 8) & 1) ? Yellow : Blue) : Pink);
        const QString imagePath = dir.filePath(QStringLiteral("stripes.png"));
        QVERIFY(image.save(imagePath));

        QVERIFY2(xs.startServer(dir.path(), {100, 7, 0, 390}), qPrintable(xs.error()));
        QVERIFY2(xs.startEditor({imagePath}), qPrintable(xs.error()));

        // Wait for the image at 100 %: the pink area is 400 x 400.
        QImage shot;
        QRect pink;
        const auto imageShown = [&](const QImage& s) {
            int count = 0;
            pink = screen::colourBox(s, Pink, &count);
            return count >= 400 * 400 * 9 / 10 && pink.width() == 400;
        };
        if (!xs.waitForScreen(imageShown, 60, 500, &shot)) return xs.finish(QStringLiteral("the image did not appear on screen"), shot);
        const QPoint origin = pink.topLeft() - QPoint(200, 0); // image (0, 0) on the screen
        auto screen = [&](int x, int y) { return origin + QPoint(x, y); };
        // The paintbrush (B): Move is the start tool.
        QVERIFY(moveTo(pink.center()));
        QVERIFY(xs.focusAndKey(QStringLiteral("b")));

        // The preset button, once the brush's controls show: the sample stroke's grey background below
        // the image.
        int count = 0;
        QRect button;
        XSession::waitUntil(
            [&] {
                shot = xs.grab();
                // Right of the tool panel, whose icons' edges may hold the same grey.
                const int panel = 40;
                const QRect below(panel, pink.bottom() + 1, shot.width() - panel, shot.height() - pink.bottom() - 1);
                button = screen::colourBox(shot, PreviewGrey, &count, below);
                // Only the leftmost 60 columns: other controls of the row may share the grey.
                button = screen::colourBox(shot, PreviewGrey, &count, QRect(button.left(), below.top(), 60, below.height()));
                return count >= 60 * 30 / 3;
            },
            20000, 200);
        if (count < 60 * 30 / 3) return xs.finish(QStringLiteral("no preset button"), shot);
        QVERIFY(click(button.center()));

        // The panel opens above with the Basic page: five 70-pixel tiles to a row, 8 apart. Only the
        // panel's place is searched (400 x 300, 12 pixels above the row, from the controls' left end,
        // 48 pixels left of the button): the anti-aliased icons of the tool panel beside it and the
        // menu titles hold pixels of the same grey.
        QRect tiles;
        const QRect panelPlace(button.left() - 44, button.top() - 330, 440, 330 - 4);
        XSession::waitUntil(
            [&] {
                shot = xs.grab();
                tiles = screen::colourBox(shot, PreviewGrey, &count, panelPlace);
                if (count < 10 * 70 * 70 / 2 || tiles.width() < 5 * 70) tiles = QRect();
                return tiles.isValid();
            },
            20000, 200);
        if (tiles.isNull()) return xs.finish(QStringLiteral("the presets panel did not open"), shot);
        // The fifth preset: 150 pixels, hard, constant size; the button's sample stroke shows it.
        const QRect sample = button.adjusted(-10, -10, 10, 10);
        QImage before = xs.grab();
        QVERIFY(click(QPoint(tiles.left() + 4 * 78 + 35, tiles.top() + 35)));
        if (xs.waitForChange(before, sample).isNull())
            return xs.finish(QStringLiteral("picking the fifth preset did not change the preset button"), xs.grab());
        // The button again closes the panel: its place shows the canvas again.
        QVERIFY(click(button.center()));
        const bool closed = XSession::waitUntil(
            [&] {
                shot = xs.grab();
                screen::colourBox(shot, PreviewGrey, &count, panelPlace);
                return count < 70 * 70;
            },
            20000, 200);
        if (!closed) return xs.finish(QStringLiteral("the presets panel stayed open"), shot);

        // Paint across the pink area at image row 110.
        QVERIFY(drag(screen(260, 110), screen(560, 110)));
        QVERIFY(moveTo(QPoint(5, 5)));
        int width = 0;
        XSession::waitUntil(
            [&] {
                shot = xs.grab();
                width = 0;
                for (int y = 0; y < 400; ++y)
                    if (qGray(shot.pixel(screen(410, y))) < 60) ++width;
                return width > 100;
            },
            20000, 200);
        if (width < 10) return xs.finish(QStringLiteral("the stroke did not appear on screen"), shot);
        QVERIFY2(std::abs(width - 150) <= 8, qPrintable(QStringLiteral("the stroke is %1 pixels wide").arg(width)));

        // Clone: C (the tool panel marks it), Alt-click in the stripes at (100, 300), drag from (300, 300)
        // to (380, 300). The events reach the editor in order: the drag follows the source's click.
        if (xs.keyAndWaitForChange(QStringLiteral("c")).isNull())
            return xs.finish(QStringLiteral("C changed nothing on the screen"), xs.grab());
        QVERIFY(moveTo(screen(100, 300)));
        QVERIFY(xs.xdo({QStringLiteral("keydown"), QStringLiteral("alt")}));
        QVERIFY(xs.xdo({QStringLiteral("click"), QStringLiteral("1")}));
        QVERIFY(xs.xdo({QStringLiteral("keyup"), QStringLiteral("alt")}));
        QVERIFY(drag(screen(300, 300), screen(380, 300)));
        QVERIFY(moveTo(QPoint(5, 5)));
        int matched = 0, samples = 0;
        XSession::waitUntil(
            [&] {
                shot = xs.grab();
                matched = samples = 0;
                for (int x = 305; x <= 375; x += 2) {
                    ++samples;
                    const QRgb copied = shot.pixel(screen(x, 300));
                    const QRgb source = shot.pixel(screen(x - 200, 300));
                    if (distance(copied, source) < 60 && distance(copied, Pink) > 150) ++matched;
                }
                return matched >= samples * 8 / 10;
            },
            20000, 200);
        if (matched < samples * 8 / 10)
            return xs.finish(QStringLiteral("the clone copied %1 of %2 pixels").arg(matched).arg(samples), shot);

        // Undo the clone: the pink comes back, the painted stroke stays.
        QVERIFY(xs.key(QStringLiteral("ctrl+z")));
        const bool undone = XSession::waitUntil(
            [&] {
                shot = xs.grab();
                bool pinkAgain = true;
                for (int x = 305; x <= 375 && pinkAgain; x += 2)
                    pinkAgain = distance(shot.pixel(screen(x, 300)), Pink) < 20;
                return pinkAgain;
            },
            20000, 200);
        if (!undone) return xs.finish(QStringLiteral("Ctrl+Z did not undo the clone"), shot);
        if (qGray(shot.pixel(screen(410, 110))) >= 60)
            return xs.finish(QStringLiteral("the painted stroke went with the undo"), shot);
        xs.finish();
    }
};

QTEST_MAIN(TestBrushSmoke)
#include "tst_brushsmoke.moc"
