#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "support/XSession.h"

#include <unistd.h>

// Starts the real program under a private X server with a four-colour image. The flood fill (F) is
// pressed on the pink quadrant and held while the pointer drags 200 pixels away: the screen shows the
// pink quadrant tinted in the fill colour (black) while the button is held, and only it (the other
// quadrants are farther than tolerance 50%). The release fills it black; Ctrl+Z brings the pink back.
// Then a click with the magic wand (U) selects the pink quadrant: the marching ants run along its
// edge with the green quadrant.
class TestFillSmoke : public QObject
{
    Q_OBJECT
private:
    XSession* m_xs = nullptr;

    static constexpr QRgb Pink = 0xfffa148c;
    static constexpr QRgb Green = 0xff14c83c;
    static constexpr QRgb Blue = 0xff1e3cf0;
    static constexpr QRgb Yellow = 0xfff0dc1e;

    QImage grab() { return m_xs->grab(); }

    bool xdo(const QStringList& args) { return m_xs->xdo(args); }

    // Keys reach the focused window in order: nothing to wait for after them.
    bool key(const QString& keys)
    {
        return m_xs->focusAndKey(keys);
    }

    bool moveTo(const QPoint& p)
    {
        return m_xs->moveTo(p);
    }

    // Presses at from and moves to to, leaving the button down.
    bool pressAndDrag(const QPoint& from, const QPoint& to)
    {
        return m_xs->pressAndDrag(from, to, 10, 30);
    }

    bool click(const QPoint& at)
    {
        return m_xs->click(at);
    }

    // The bounding box of the pixels of one colour and their count; the navigator's copy in the
    // top-right corner is left out.
    static QRect colourBox(const QImage& shot, QRgb colour, int* count)
    {
        QRect box;
        *count = 0;
        const QRect navigator = screen::navigatorArea(shot);
        for (int y = 0; y < shot.height(); ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
            for (int x = 0; x < shot.width(); ++x) {
                if (navigator.contains(x, y)) continue;
                if ((line[x] & 0xffffff) == (colour & 0xffffff)) {
                    box |= QRect(x, y, 1, 1);
                    ++*count;
                }
            }
        }
        return box;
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

    // The pixels of r that are neither of two colours.
    static int others(const QImage& shot, const QRect& r, QRgb a, QRgb b)
    {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QRgb c = shot.pixel(x, y) & 0xffffff;
                if (c != (a & 0xffffff) && c != (b & 0xffffff)) ++n;
            }
        return n;
    }

    void keep(const QImage& shot, const char* name)
    {
        if (qEnvironmentVariableIsSet("MORVANTA_KEEP_SHOTS"))
            shot.save(QDir::temp().filePath(QStringLiteral("morvanta-fill-%1.png").arg(QLatin1String(name))));
    }

private Q_SLOTS:
    void fillPreviewUndoAndWand()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QImage image(300, 200, QImage::Format_ARGB32);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x)
                image.setPixel(x, y, y < 100 ? (x < 150 ? Pink : Green) : (x < 150 ? Blue : Yellow));
        const QString imagePath = dir.filePath(QStringLiteral("quadrants.png"));
        QVERIFY(image.save(imagePath));
        XSession xs(QStringLiteral("fill"));
        if (const QString missing = xs.missingProgram(); !missing.isEmpty()) QSKIP(qPrintable(missing));
        m_xs = &xs;
        QVERIFY2(xs.startServer(dir.path(), {500, 1, 0, 400}), qPrintable(xs.error()));
        QVERIFY2(xs.startEditor({imagePath}), qPrintable(xs.error()));
        auto finish = [&](const QString& failure, const QImage& shot) { xs.finish(failure, shot); };

        // The image at 100 %: the pink quadrant whole on screen.
        QImage shot;
        QRect pink;
        const auto imageShown = [&](const QImage& s) {
            int count = 0;
            pink = colourBox(s, Pink, &count);
            return count == 150 * 100 && pink.width() == 150 && pink.height() == 100;
        };
        if (!xs.waitForScreen(imageShown, 60, 500, &shot)) return finish(QStringLiteral("the image did not appear on screen"), shot);
        const QPoint origin = pink.topLeft(); // image (0, 0) on the screen
        auto screen = [&](int x, int y) { return origin + QPoint(x, y); };
        // Image rectangles on the screen, shrunk by two pixels against edge effects.
        auto area = [&](int x, int y, int w, int h) { return QRect(screen(x, y), QSize(w, h)).adjusted(2, 2, -2, -2); };

        constexpr QRgb Black = 0xff000000;
        const QRect pinkArea = area(0, 0, 150, 100);
        const QRect belowSeed = area(5, 65, 140, 30); // away from the tolerance handle and its label
        // Flood fill (F): press on the pink quadrant and drag 200 view pixels to the right (100 %).
        QVERIFY(moveTo(screen(75, 50)));
        QVERIFY(key(QStringLiteral("f")));
        QVERIFY(pressAndDrag(screen(75, 50), screen(275, 50)));
        const bool tinted = XSession::waitUntil(
            [&] {
                shot = grab();
                return !shot.isNull() && share(shot, belowSeed, Black) == 1.0 &&
                         share(shot, area(150, 100, 150, 100), Yellow) == 1.0 &&
                         share(shot, area(0, 100, 150, 100), Blue) == 1.0 &&
                         share(shot, area(160, 60, 140, 40), Green) == 1.0;
            },
            60000, 200);
        keep(shot, "preview");
        if (!tinted) {
            xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
            return finish(QStringLiteral("the tinted preview did not appear while the button was held"), shot);
        }
        QVERIFY(xdo({QStringLiteral("mouseup"), QStringLiteral("1")}));
        // The pointer (and with it any outline) off the image.
        QVERIFY(moveTo(screen(-100, 50)));
        const bool filled = XSession::waitUntil(
            [&] {
                shot = grab();
                return !shot.isNull() && share(shot, pinkArea, Black) == 1.0 &&
                         share(shot, area(150, 0, 150, 100), Green) == 1.0 &&
                         share(shot, area(0, 100, 150, 100), Blue) == 1.0;
            },
            60000, 200);
        keep(shot, "filled");
        if (!filled) return finish(QStringLiteral("the release did not fill the pink quadrant black"), shot);

        // Ctrl+Z: pink again.
        QVERIFY(key(QStringLiteral("ctrl+z")));
        const bool undone = XSession::waitUntil(
            [&] {
                shot = grab();
                return !shot.isNull() && share(shot, pinkArea, Pink) == 1.0;
            },
            60000, 200);
        keep(shot, "undone");
        if (!undone) return finish(QStringLiteral("Ctrl+Z did not bring the pink back"), shot);
        // Along the pink and green edge there is nothing but those two colours before the wand.
        const QRect edge(screen(146, 10), QSize(8, 80));
        QCOMPARE(others(shot, edge, Pink, Green), 0);

        // Magic wand (U): a click on the pink quadrant selects it; the ants run along its edge.
        QVERIFY(moveTo(screen(75, 50)));
        QVERIFY(key(QStringLiteral("u")));
        QVERIFY(click(screen(75, 50)));
        QVERIFY(moveTo(screen(-100, 50)));
        const bool ants = XSession::waitUntil(
            [&] {
                shot = grab();
                return !shot.isNull() && others(shot, edge, Pink, Green) >= 40 &&
                       share(shot, area(10, 10, 130, 80), Pink) == 1.0 &&
                       share(shot, area(160, 10, 130, 80), Green) == 1.0;
            },
            60000, 200);
        keep(shot, "ants");
        if (!ants) return finish(QStringLiteral("the magic wand's selection did not show its ants"), shot);
        finish(QString(), QImage());
    }
};

QTEST_MAIN(TestFillSmoke)
#include "tst_fillsmoke.moc"
