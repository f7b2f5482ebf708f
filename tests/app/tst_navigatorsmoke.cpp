#include "support/XSession.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

// Starts the real program under a private X server with an image of two coloured halves. The
// navigator shows the image with its view frame; the wheel over it zooms the canvas in; dragging the
// frame to the right pans the canvas so more of the right half shows. Then the brush's colour button
// opens the colour panel, clicks on the hue ring and the triangle choose a green, and a stroke on the
// canvas is painted in it.
class TestNavigatorSmoke : public QObject
{
    Q_OBJECT
private:
    XSession* m_xs = nullptr;
    bool moveTo(int x, int y)
    {
        return m_xs->moveTo(QPoint(x, y));
    }

    static int count(const QImage& shot, const QRect& r, const std::function<bool(QRgb)>& match)
    {
        int n = 0;
        const QRect c = r & shot.rect();
        for (int y = c.top(); y <= c.bottom(); ++y)
            for (int x = c.left(); x <= c.right(); ++x)
                if (match(shot.pixel(x, y))) ++n;
        return n;
    }
    static QRect box(const QImage& shot, const QRect& r, const std::function<bool(QRgb)>& match)
    {
        QRect b;
        const QRect c = r & shot.rect();
        for (int y = c.top(); y <= c.bottom(); ++y)
            for (int x = c.left(); x <= c.right(); ++x)
                if (match(shot.pixel(x, y))) b |= QRect(x, y, 1, 1);
        return b;
    }
    static bool near(QRgb p, QRgb c, int tolerance)
    {
        return std::abs(qRed(p) - qRed(c)) <= tolerance && std::abs(qGreen(p) - qGreen(c)) <= tolerance &&
               std::abs(qBlue(p) - qBlue(c)) <= tolerance;
    }

private Q_SLOTS:
    void navigateAndPickColour()
    {
        QTemporaryDir dir;
        XSession xs(QStringLiteral("navigator"));
        m_xs = &xs;
        const QString missing = xs.missingProgram();
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));

        QVERIFY(dir.isValid());
        const QRgb pink = qRgb(250, 20, 140), blue = qRgb(20, 120, 250);
        QImage image(1200, 800, QImage::Format_ARGB32);
        image.fill(pink);
        for (int y = 0; y < 800; ++y)
            for (int x = 600; x < 1200; ++x)
                image.setPixel(x, y, blue);
        const QString imagePath = dir.filePath(QStringLiteral("halves.png"));
        QVERIFY(image.save(imagePath));

        QVERIFY2(xs.startServer(dir.path(), {100, 1, 0, 400}), qPrintable(xs.error()));
        QVERIFY2(xs.startEditor({imagePath}), qPrintable(xs.error()));

        QImage shot;
        auto finish = [&](const QString& failure) { xs.finish(failure, shot); };
        const auto isPink = [&](QRgb p) { return near(p, pink, 6); };
        const auto isBlue = [&](QRgb p) { return near(p, blue, 6); };

        // The navigator: a small copy of the image in the top-right corner (180 x 120 for 1200 x 800, right
        // of the canvas's picture at the fit zoom),
        // framed in black and white while the canvas shows the whole image.
        const QRect corner(1280 - 238, 0, 238, 200);
        QRect nav, seen;
        XSession::waitUntil(
            [&] {
                if (xs.editor().state() != QProcess::Running) return true;
                shot = xs.grab();
                if (shot.isNull()) return false;
                const QRect p = box(shot, corner, isPink), b = box(shot, corner, isBlue);
                seen = p | b;
                if (p.isValid() && b.isValid() && std::abs(seen.width() - 180) <= 8 && std::abs(seen.height() - 120) <= 8)
                    nav = seen;
                return nav.isValid();
            },
            60000, 200);
        if (nav.isNull())
            return finish(QStringLiteral("the navigator did not show the image (its colours in %1 x %2)")
                              .arg(seen.width())
                              .arg(seen.height()));
        // The frame surrounds the whole picture: black at its left edge, white just inside.
        const int midY = nav.center().y();
        const auto isBlack = [](QRgb p) { return qRed(p) < 30 && qGreen(p) < 30 && qBlue(p) < 30; };
        const auto isWhite = [](QRgb p) { return qRed(p) > 225 && qGreen(p) > 225 && qBlue(p) > 225; };
        if (count(shot, QRect(nav.left() - 2, midY - 20, 5, 40), isBlack) < 20 ||
            count(shot, QRect(nav.left() - 2, midY - 20, 5, 40), isWhite) < 20)
            return finish(QStringLiteral("the navigator shows no view frame"));

        // The canvas area below and left of the navigator.
        const QRect canvasArea(0, 0, nav.left() - 30, 800);
        const int bluesBefore = count(shot, canvasArea, isBlue);
        const int pinksBefore = count(shot, canvasArea, isPink);

        // Wheel up over the navigator zooms the canvas in, without Ctrl.
        QVERIFY(moveTo(nav.center().x(), nav.center().y()));
        for (int i = 0; i < 6; ++i)
            QVERIFY(xs.xdo({QStringLiteral("click"), QStringLiteral("4")}));
        QRect frame;
        XSession::waitUntil(
            [&] {
                shot = xs.grab();
                // The frame is now smaller than the navigator: black pixels inside the picture.
                const QRect inner = nav.adjusted(6, 6, -6, -6);
                const QRect b = box(shot, inner, isBlack);
                if (b.isValid() && b.width() < nav.width() - 20) frame = b;
                return frame.isValid();
            },
            20000, 200);
        if (frame.isNull())
            return finish(QStringLiteral("the wheel over the navigator did not zoom the canvas"));
        const int pinksZoomed = count(shot, canvasArea, isPink);
        const int bluesZoomed = count(shot, canvasArea, isBlue);
        if (pinksZoomed + bluesZoomed <= pinksBefore + bluesBefore)
            return finish(QStringLiteral("the canvas did not grow with the zoom"));

        // Drag the frame to the right: the canvas pans, so more of the blue right half shows.
        QVERIFY(xs.drag(frame.center(), frame.center() + QPoint(40, 0), 8, 40));
        int blues = 0, pinks = 0;
        const bool panned = XSession::waitUntil(
            [&] {
                shot = xs.grab();
                blues = count(shot, canvasArea, isBlue);
                pinks = count(shot, canvasArea, isPink);
                return blues > bluesZoomed + 20000 && pinks < pinksZoomed - 20000;
            },
            20000, 200);
        if (!panned)
            return finish(QStringLiteral("dragging the view frame did not pan the canvas (blue %1 -> %2, pink %3 -> %4)")
                              .arg(bluesZoomed)
                              .arg(blues)
                              .arg(pinksZoomed)
                              .arg(pinks));

        // The paintbrush (B; Move is the start tool) shows its controls on the bottom bar: the bar
        // (#606060) and the brush's colour button on it, the black swatch 40 pixels from the bar's left end.
        QVERIFY(xs.focusAndKey(QStringLiteral("b")));
        const auto isBar = [](QRgb p) { return qRed(p) == 96 && qGreen(p) == 96 && qBlue(p) == 96; };
        int barY = -1;
        QRect swatch;
        XSession::waitUntil(
            [&] {
                shot = xs.grab();
                barY = -1;
                for (int y = shot.height() - 1; y > shot.height() / 2 && barY < 0; --y)
                    if (count(shot, QRect(0, y, shot.width(), 1), isBar) > 400) barY = y;
                if (barY < 0) return false;
                const QRect barRow = box(shot, QRect(0, barY, shot.width(), 1), isBar);
                swatch = box(shot, QRect(barRow.left() + 4, barY - 30, 56, 31), isBlack);
                return swatch.isValid();
            },
            20000, 200);
        if (barY < 0) return finish(QStringLiteral("no bottom bar"));
        if (!swatch.isValid()) return finish(QStringLiteral("no colour button"));
        QVERIFY(xs.click(swatch.center()));

        // The panel opens above the button: its picker (180 x 180) lies 25 in from the panel's left and
        // 48 below its top, and the panel's bottom is 4 above the button. The ring's left shows the hue
        // 0.25 (a yellowish green), which the image does not have.
        const QPoint centre(swatch.left() + 25 + 90, swatch.top() - 4 - 360 + 48 + 90);
        QColor left;
        const bool open = XSession::waitUntil(
            [&] {
                shot = xs.grab();
                left = QColor::fromRgb(shot.pixel(centre.x() - 78, centre.y()));
                return std::abs(left.hsvHue() - 90) <= 20 && left.saturation() > 150;
            },
            20000, 200);
        if (!open)
            return finish(QStringLiteral("the colour button did not open the colour panel (the ring's left shows %1)")
                              .arg(left.name()));
        // Hue 1/3 (green) lies up-left of the bottom on the ring; then the triangle's pure corner. The
        // triangle turns to the ring's hue: the panel's picker changes before the second click.
        const QPoint onRing(centre.x() - 66, centre.y() + 38);
        const QPoint pure(centre.x() + 68, centre.y());
        const QRect picker(centre - QPoint(90, 90), QSize(180, 180));
        const QImage before = xs.grab();
        QVERIFY(xs.click(onRing));
        if (xs.waitForChange(before, picker).isNull()) return finish(QStringLiteral("a click on the ring changed nothing"));
        QVERIFY(xs.click(pure));
        const auto isGreen = [](QRgb p) { return qGreen(p) > 170 && qRed(p) < 90 && qBlue(p) < 90; };
        const bool chosen = XSession::waitUntil(
            [&] {
                shot = xs.grab();
                return count(shot, swatch.adjusted(3, 3, -3, -3), isGreen) > swatch.width() * swatch.height() / 2;
            },
            20000, 200);
        if (!chosen) return finish(QStringLiteral("the colour panel did not set a green brush colour"));

        // A stroke on the canvas, left of the panel and below the navigator, is green (the paintbrush,
        // B; Move is the start tool).
        const int y = 500, x0 = swatch.right() + 300, x1 = x0 + 200;
        QVERIFY(moveTo(x0, y));
        QVERIFY(xs.focusAndKey(QStringLiteral("b")));
        QVERIFY(xs.dragAlongX(y, x0, x1, 10, 20));
        QVERIFY(moveTo(5, 5));
        const QRect band(x0 + 10, y - 3, x1 - x0 - 20, 7);
        int green = 0;
        const bool painted = XSession::waitUntil(
            [&] {
                shot = xs.grab();
                green = count(shot, band, isGreen);
                return green >= band.width() * band.height() * 8 / 10;
            },
            20000, 200);
        if (!painted)
            return finish(QStringLiteral("the stroke did not show the chosen colour (%1 of %2 pixels green)")
                              .arg(green)
                              .arg(band.width() * band.height()));
        finish(QString());
    }
};

QTEST_MAIN(TestNavigatorSmoke)
#include "tst_navigatorsmoke.moc"
