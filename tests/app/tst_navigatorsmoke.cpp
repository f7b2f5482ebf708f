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
        const QRect corner(1280 - 200, 0, 200, 200);
        QRect nav;
        for (int attempt = 0; attempt < 60 && nav.isNull(); ++attempt) {
            QTest::qWait(500);
            if (xs.editor().state() != QProcess::Running) break;
            shot = xs.grab();
            if (shot.isNull()) continue;
            const QRect p = box(shot, corner, isPink), b = box(shot, corner, isBlue);
            if (p.isValid() && b.isValid() && std::abs((p | b).width() - 180) <= 8 &&
                std::abs((p | b).height() - 120) <= 8)
                nav = p | b;
        }
        if (nav.isNull()) return finish(QStringLiteral("the navigator did not show the image"));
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
        QTest::qWait(200);
        for (int i = 0; i < 6; ++i) {
            QVERIFY(xs.xdo({QStringLiteral("click"), QStringLiteral("4")}));
            QTest::qWait(60);
        }
        QRect frame;
        for (int attempt = 0; attempt < 20 && frame.isNull(); ++attempt) {
            QTest::qWait(300);
            shot = xs.grab();
            // The frame is now smaller than the navigator: black pixels inside the picture.
            const QRect inner = nav.adjusted(6, 6, -6, -6);
            const QRect b = box(shot, inner, isBlack);
            if (b.isValid() && b.width() < nav.width() - 20) frame = b;
        }
        if (frame.isNull())
            return finish(QStringLiteral("the wheel over the navigator did not zoom the canvas"));
        const int pinksZoomed = count(shot, canvasArea, isPink);
        const int bluesZoomed = count(shot, canvasArea, isBlue);
        if (pinksZoomed + bluesZoomed <= pinksBefore + bluesBefore)
            return finish(QStringLiteral("the canvas did not grow with the zoom"));

        // Drag the frame to the right: the canvas pans, so more of the blue right half shows.
        QVERIFY(moveTo(frame.center().x(), frame.center().y()));
        QTest::qWait(200);
        QVERIFY(xs.xdo({QStringLiteral("mousedown"), QStringLiteral("1")}));
        for (int dx = 5; dx <= 40; dx += 5) {
            QVERIFY(moveTo(frame.center().x() + dx, frame.center().y()));
            QTest::qWait(40);
        }
        QVERIFY(xs.xdo({QStringLiteral("mouseup"), QStringLiteral("1")}));
        bool panned = false;
        for (int attempt = 0; attempt < 20 && !panned; ++attempt) {
            QTest::qWait(300);
            shot = xs.grab();
            panned = count(shot, canvasArea, isBlue) > bluesZoomed + 20000 &&
                     count(shot, canvasArea, isPink) < pinksZoomed - 20000;
        }
        if (!panned) return finish(QStringLiteral("dragging the view frame did not pan the canvas"));

        // The paintbrush (B; Move is the start tool) shows its controls on the bottom bar.
        QVERIFY(xs.focusAndKey(QStringLiteral("b")));
        QTest::qWait(1000);
        shot = xs.grab();
        // The bottom bar (#606060) and the brush's colour button on it: the black swatch 40 pixels from
        // the bar's left end.
        const auto isBar = [](QRgb p) { return qRed(p) == 96 && qGreen(p) == 96 && qBlue(p) == 96; };
        int barY = -1;
        for (int y = shot.height() - 1; y > shot.height() / 2 && barY < 0; --y)
            if (count(shot, QRect(0, y, shot.width(), 1), isBar) > 400) barY = y;
        if (barY < 0) return finish(QStringLiteral("no bottom bar"));
        const QRect barRow = box(shot, QRect(0, barY, shot.width(), 1), isBar);
        QRect swatch = box(shot, QRect(barRow.left() + 4, barY - 30, 56, 31), isBlack);
        if (!swatch.isValid()) return finish(QStringLiteral("no colour button"));
        QVERIFY(moveTo(swatch.center().x(), swatch.center().y()));
        QTest::qWait(150);
        QVERIFY(xs.xdo({QStringLiteral("click"), QStringLiteral("1")}));

        // The panel opens above the button: its picker (180 x 180) lies 25 in from the panel's left and
        // 48 below its top, and the panel's bottom is 4 above the button. The ring's left shows the hue
        // 0.25 (a yellowish green), which the image does not have.
        const QPoint centre(swatch.left() + 25 + 90, swatch.top() - 4 - 360 + 48 + 90);
        bool open = false;
        for (int attempt = 0; attempt < 20 && !open; ++attempt) {
            QTest::qWait(300);
            shot = xs.grab();
            const QColor left = QColor::fromRgb(shot.pixel(centre.x() - 78, centre.y()));
            open = std::abs(left.hsvHue() - 90) <= 20 && left.saturation() > 150;
        }
        if (!open) return finish(QStringLiteral("the colour button did not open the colour panel"));
        // Hue 1/3 (green) lies up-left of the bottom on the ring; then the triangle's pure corner.
        const QPoint onRing(centre.x() - 66, centre.y() + 38);
        const QPoint pure(centre.x() + 68, centre.y());
        QVERIFY(moveTo(onRing.x(), onRing.y()));
        QTest::qWait(100);
        QVERIFY(xs.xdo({QStringLiteral("click"), QStringLiteral("1")}));
        QTest::qWait(200);
        QVERIFY(moveTo(pure.x(), pure.y()));
        QTest::qWait(100);
        QVERIFY(xs.xdo({QStringLiteral("click"), QStringLiteral("1")}));
        const auto isGreen = [](QRgb p) { return qGreen(p) > 170 && qRed(p) < 90 && qBlue(p) < 90; };
        bool chosen = false;
        for (int attempt = 0; attempt < 20 && !chosen; ++attempt) {
            QTest::qWait(300);
            shot = xs.grab();
            chosen =
                count(shot, swatch.adjusted(3, 3, -3, -3), isGreen) > swatch.width() * swatch.height() / 2;
        }
        if (!chosen) return finish(QStringLiteral("the colour panel did not set a green brush colour"));

        // A stroke on the canvas, left of the panel and below the navigator, is green (the paintbrush,
        // B; Move is the start tool).
        const int y = 500, x0 = swatch.right() + 300, x1 = x0 + 200;
        QVERIFY(moveTo(x0, y));
        QVERIFY(xs.focusAndKey(QStringLiteral("b")));
        QTest::qWait(300);
        QTest::qWait(200);
        QVERIFY(xs.xdo({QStringLiteral("mousedown"), QStringLiteral("1")}));
        for (int x = x0; x <= x1; x += 10) {
            QVERIFY(moveTo(x, y));
            QTest::qWait(20);
        }
        QVERIFY(xs.xdo({QStringLiteral("mouseup"), QStringLiteral("1")}));
        QVERIFY(moveTo(5, 5));
        const QRect band(x0 + 10, y - 3, x1 - x0 - 20, 7);
        bool painted = false;
        for (int attempt = 0; attempt < 20 && !painted; ++attempt) {
            QTest::qWait(300);
            shot = xs.grab();
            painted = count(shot, band, isGreen) >= band.width() * band.height() * 8 / 10;
        }
        if (!painted) return finish(QStringLiteral("the stroke did not show the chosen colour"));
        finish(QString());
    }
};

QTEST_MAIN(TestNavigatorSmoke)
#include "tst_navigatorsmoke.moc"
