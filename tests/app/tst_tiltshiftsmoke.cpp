#include "support/XSession.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "support/ScreenMenus.h"

// Starts the real program under a private X server with a striped picture, applies Sharpen through
// the Effects menu and its dialog, then opens Tilt Shift, clicks a focus line onto the canvas, checks
// the line on the screen, accepts, checks that far rows are blurred and the focus row is not, and
// undoes and redoes the blur.
class TestTiltShiftSmoke : public QObject
{
    Q_OBJECT
private:
    XSession* m_xs = nullptr;

    bool keys(const QStringList& names)
    {
        for (const QString& k : names)
            if (!m_xs->key(k)) return false;
        return true;
    }

    static bool near(QRgb a, QRgb b, int tolerance)
    {
        return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
               std::abs(qBlue(a) - qBlue(b)) <= tolerance;
    }

    // How many pixels of a screen row, across the picture, are exactly one of the stripe colours.
    static int stripePixels(const QImage& shot, const QRect& box, int y, QRgb a, QRgb b)
    {
        int n = 0;
        for (int x = box.left(); x <= box.right(); ++x) {
            const QRgb p = shot.pixel(x, y) & 0xffffff;
            n += p == (a & 0xffffff) || p == (b & 0xffffff);
        }
        return n;
    }

    // A screen row of the picture as a list, to compare rows of two screenshots.
    static QList<QRgb> row(const QImage& shot, const QRect& box, int y)
    {
        QList<QRgb> r;
        for (int x = box.left(); x <= box.right(); ++x)
            r << (shot.pixel(x, y) & 0xffffff);
        return r;
    }

private Q_SLOTS:
    void sharpenAndTiltShift()
    {
        QTemporaryDir dir;
        XSession xs(QStringLiteral("effects"));
        m_xs = &xs;
        const QString missing = xs.missingProgram();
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));

        QVERIFY(dir.isValid());
        // Vertical stripes four pixels wide: a blur along the rows turns them into a mix.
        const QRgb a = qRgb(250, 20, 140), b = qRgb(20, 200, 60);
        QImage image(300, 200, QImage::Format_ARGB32);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x)
                image.setPixel(x, y, (x / 4) % 2 ? b : a);
        const QString imagePath = dir.filePath(QStringLiteral("stripes.png"));
        QVERIFY(image.save(imagePath));

        QVERIFY2(xs.startServer(dir.path(), {500, 1, 211, 400}), qPrintable(xs.error()));
        QVERIFY2(xs.startEditor({imagePath}), qPrintable(xs.error()));

        // Wait for the picture at 100 %.
        QImage shot;
        QRect box, found;
        int count = 0;
        XSession::waitUntil(
            [&] {
                if (xs.editor().state() != QProcess::Running) return true;
                shot = xs.grab();
                if (shot.isNull()) return false;
                found = QRect();
                count = 0;
                for (int y = 0; y < shot.height(); ++y)
                    for (int x = 0; x < shot.width(); ++x) {
                        if (screen::navigatorArea(shot).contains(x, y)) continue; // the navigator's copy, top right
                        const QRgb p = shot.pixel(x, y) & 0xffffff;
                        if (p == (a & 0xffffff) || p == (b & 0xffffff)) found |= QRect(x, y, 1, 1), ++count;
                    }
                if (count >= 300 * 200 * 9 / 10 && found.width() == 300 && found.height() == 200) box = found;
                return box.isValid();
            },
            60000, 300);
        if (box.isNull())
            return xs.finish(QStringLiteral("the picture did not appear on screen (%1 pixels in %2 x %3)")
                                 .arg(count)
                                 .arg(found.width())
                                 .arg(found.height()),
                             shot);
        const QImage original = shot;

        // Effects (the seventh title of the menu bar) opened by a click, a submenu by resting on its row,
        // an entry by a click; the titles, menus and rows are found on the screen.
        auto openEffect = [&](int submenuRow, int entryRow) {
            auto moveTo = [&](const QPoint& p) { return xs.moveTo(p); };
            const QImage before = xs.grab();
            const QRect bar = screenmenus::menuBar(before);
            const QList<QPoint> titles = screenmenus::titles(before, bar);
            if (titles.size() < 10 || !moveTo(titles.at(6)) || !xs.xdo({QStringLiteral("click"), QStringLiteral("1")}))
                return false;
            QList<QPoint> rows;
            XSession::waitUntil(
                [&] {
                    const QImage s = xs.grab();
                    const QList<QRect> open = screenmenus::popups(s, bar, before);
                    if (!open.isEmpty()) rows = screenmenus::entries(s, open.first());
                    return rows.size() > submenuRow;
                },
                20000, 100);
            // The submenu: what opens beside the menu (it may touch it).
            const QImage withMenu = xs.grab();
            if (rows.size() <= submenuRow || !moveTo(rows.at(submenuRow))) return false;
            // Resting on the row opens the submenu.
            QList<QPoint> items;
            QRect submenu;
            XSession::waitUntil(
                [&] {
                    const QImage s = xs.grab();
                    const QList<QRect> open = screenmenus::popups(s, bar, withMenu);
                    if (open.isEmpty()) return false;
                    submenu = open.last();
                    items = screenmenus::entries(s, submenu);
                    return items.size() > entryRow;
                },
                20000, 100);
            // Into the submenu level with its row first, then to the entry.
            return items.size() > entryRow && moveTo(QPoint(submenu.left() + 30, rows.at(submenuRow).y())) &&
                   moveTo(items.at(entryRow)) && xs.xdo({QStringLiteral("click"), QStringLiteral("1")});
        };
        // The dialog once it is there, drawn and still; its screenshot kept as `keepAs`.
        auto waitForDialog = [&](const QString& title, const QString& keepAs) {
            const QString id = xs.waitForWindow(title);
            if (id.isEmpty()) return false;
            shot = xs.waitForDrawn(id);
            xs.grab().save(QDir::temp().filePath(keepAs));
            return !shot.isNull();
        };
        auto acceptDialog = [&](const QString& title) {
            return xs.xdo({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"), title,
                           QStringLiteral("windowfocus"), QStringLiteral("--sync"), QStringLiteral("key"),
                           QStringLiteral("Return")},
                          nullptr, 20000);
        };

        // Effects > Enhance (the third row) > Sharpen (its fifth entry), then Return in its dialog.
        QVERIFY(openEffect(2, 4));
        if (!waitForDialog(QStringLiteral("Sharpen"), QStringLiteral("morvanta-effects-sharpen-dialog.png")) ||
            !acceptDialog(QStringLiteral("Sharpen")))
            return xs.finish(QStringLiteral("no Sharpen dialog"), shot);
        const bool sharpened = XSession::waitUntil(
            [&] {
                shot = xs.grab();
                return !shot.isNull() && row(shot, box, box.top() + 100) != row(original, box, box.top() + 100);
            },
            60000, 200);
        if (!sharpened) return xs.finish(QStringLiteral("Sharpen did not change the picture"), shot);
        // The picture once the view has finished drawing it.
        if (xs.waitForStill(box).isNull()) return xs.finish(QStringLiteral("the sharpened picture did not settle"), xs.grab());
        const QImage afterSharpen = xs.grab();

        // Effects > Blur (the first row) > Tilt Shift (its sixth entry); a click a quarter down the
        // picture places the focus line there.
        QVERIFY(openEffect(0, 5));
        if (!waitForDialog(QStringLiteral("Tilt Shift"), QStringLiteral("morvanta-effects-tilt-dialog.png")))
            return xs.finish(QStringLiteral("no Tilt Shift dialog"), shot);
        const int focusY = box.top() + 50;
        QVERIFY(xs.click(QPoint(box.left() + 150, focusY)));
        QVERIFY(xs.moveTo(QPoint(1200, 880)));
        // The overlay: grey 128 in Difference mode along the focus row, across the picture.
        const bool lineShown = XSession::waitUntil(
            [&] {
                shot = xs.grab();
                if (shot.isNull()) return false;
                int onLine = 0;
                for (int x = box.left() + 10; x < box.right() - 10; ++x) {
                    const QRgb s = afterSharpen.pixel(x, focusY);
                    const QRgb d = qRgb(std::abs(qRed(s) - 128), std::abs(qGreen(s) - 128), std::abs(qBlue(s) - 128));
                    onLine += near(shot.pixel(x, focusY), d, 2);
                }
                return onLine >= (box.width() - 20) * 9 / 10;
            },
            60000, 200);
        shot.save(QDir::temp().filePath(QStringLiteral("morvanta-effects-tilt-line.png")));
        if (!lineShown) return xs.finish(QStringLiteral("the focus line is not at the click"), shot);
        if (!acceptDialog(QStringLiteral("Tilt Shift"))) return xs.finish(QStringLiteral("no Tilt Shift dialog"), shot);

        // Far rows blurred (the stripes mixed), the focus row as it was.
        const int farY = box.bottom() - 2;
        const bool blurred = XSession::waitUntil(
            [&] {
                shot = xs.grab();
                return !shot.isNull() && row(shot, box, farY) != row(afterSharpen, box, farY) &&
                       row(shot, box, focusY) == row(afterSharpen, box, focusY);
            },
            60000, 200);
        if (!blurred) return xs.finish(QStringLiteral("the tilt-shift blur is not as expected"), shot);
        const QImage afterTilt = shot;
        // The far row's stripes are gone: neighbouring pixels four apart differ little.
        int contrast = 0;
        for (int x = box.left() + 20; x < box.right() - 20; ++x)
            contrast = std::max(contrast, std::abs(qGreen(afterTilt.pixel(x, farY)) - qGreen(afterTilt.pixel(x + 4, farY))));
        QVERIFY2(contrast < 40, qPrintable(QString::number(contrast)));

        // The closed dialog had the keyboard: a click on the empty end of the menu bar gives it back to
        // the window.
        // The key waits until the window has the focus.
        const QString mainWindow = xs.findWindow(QStringLiteral("Morvanta"));
        QVERIFY(xs.click(QPoint(1000, 10)));
        QVERIFY2(XSession::waitUntil([&] { return xs.xdoText({QStringLiteral("getwindowfocus")}) == mainWindow; }, 10000),
                 "the click on the menu bar did not give the window the focus");
        QVERIFY(keys({QStringLiteral("ctrl+z")}));
        const bool undone = XSession::waitUntil(
            [&] {
                shot = xs.grab();
                return !shot.isNull() && row(shot, box, farY) == row(afterSharpen, box, farY);
            },
            60000, 200);
        if (!undone) return xs.finish(QStringLiteral("Ctrl+Z did not undo the blur"), shot);
        QVERIFY(keys({QStringLiteral("ctrl+shift+z")}));
        const bool redone = XSession::waitUntil(
            [&] {
                shot = xs.grab();
                return !shot.isNull() && row(shot, box, farY) == row(afterTilt, box, farY);
            },
            60000, 200);
        if (!redone) return xs.finish(QStringLiteral("redo did not bring the blur back"), shot);
        xs.finish();
    }
};

QTEST_MAIN(TestTiltShiftSmoke)
#include "tst_tiltshiftsmoke.moc"
