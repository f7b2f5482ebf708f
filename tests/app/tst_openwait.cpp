#include "support/ScreenMenus.h"
#include "support/XSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>

// The real program under a private X server with openbox, a small pink picture open, then a
// 48-megapixel photo opened through File > Open. Keys and a click made while it opens: Ctrl+A and
// Delete with a click on the File menu right after the Open dialog's Return (before the "Opening
// Image" window shows), Ctrl+A and Delete again while that window shows. Once the photo is open it is
// unchanged (its title has no "*", no Clear Selection dialog came, and the screen shows the photo's
// pixels across the canvas), the pink picture is unchanged too, and the File menu has opened: the click was
// kept for after the opening, the keys were not applied to what did not exist when they were typed.

namespace {

constexpr int PhotoW = 8000, PhotoH = 6000;
// The open is held at its start by the test builds' gate (the decoding thread waits until the gate
// file exists), so that the busy window is there to be seen and typed at on any machine, however fast
// it decodes and however slowly the editor starts; the test opens the gate once it has done so.
const QString GateName = QStringLiteral("open-gate");

bool openGate(const QTemporaryDir& dir)
{
    QFile gate(dir.filePath(GateName));
    return gate.open(QIODevice::WriteOnly);
}
const QRgb Pink = qRgb(250, 20, 140);

// Smooth colour (JPEG keeps it within a few levels).
QRgb photoPixel(int x, int y)
{
    return qRgb(40 + x * 170 / PhotoW, 60 + y * 150 / PhotoH, 200 - (x + y) * 120 / (PhotoW + PhotoH));
}

bool fills(const QImage& shot, QRgb colour, int w, int h, QRect* box)
{
    int count = 0;
    *box = screen::colourBox(shot, colour, &count);
    return box->width() == w && box->height() == h && count >= w * h * 9 / 10;
}

} // namespace

#define MUST(expr, what)                                                                                   \
    do {                                                                                                   \
        if (!(expr)) return fail(QStringLiteral(what));                                                    \
    } while (false)

class TestOpenWait : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void inputWhileALargePhotoOpens()
    {
        QTemporaryDir dir;
        XSession xs(QStringLiteral("openwait"));
        if (const QString missing = xs.missingProgram(XSession::AllPrograms | XSession::WindowManager); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        QVERIFY(dir.isValid());
        const auto fail = [&](const QString& what) {
            xs.killEditorAtFinish();
            xs.finish(what, xs.grab());
        };

        const QString pinkPath = dir.filePath(QStringLiteral("pink.png"));
        {
            QImage pink(300, 200, QImage::Format_RGB32);
            pink.fill(Pink);
            QVERIFY(pink.save(pinkPath));
        }
        const QString photoPath = dir.filePath(QStringLiteral("photo.jpg"));
        {
            QImage photo(PhotoW, PhotoH, QImage::Format_RGB32);
            for (int y = 0; y < PhotoH; ++y) {
                auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
                for (int x = 0; x < PhotoW; ++x) line[x] = photoPixel(x, y);
            }
            QImageWriter writer(photoPath, "jpeg");
            writer.setQuality(95);
            QVERIFY(writer.write(photo));
        }

        QVERIFY2(xs.startServer(dir.path(), {500, 5, 23, 400}), qPrintable(xs.error()));
        QVERIFY2(xs.startWindowManager(), qPrintable(xs.error()));
        xs.environment().insert(QStringLiteral("MORVANTA_TEST_OPEN_GATE"), dir.filePath(GateName));
        // The busy window shows late, so that the keys and the click below reach the held window
        // before it blocks the window, however slowly the machine runs.
        xs.environment().insert(QStringLiteral("MORVANTA_TEST_BUSY_DELAY_MS"), QStringLiteral("10000"));
        QVERIFY2(xs.startEditor({pinkPath}), qPrintable(xs.error()));
        // The pink picture opens at once.
        QVERIFY(openGate(dir));
        QImage shot;
        QRect pink;
        if (!xs.waitForScreen([&](const QImage& s) { return fills(s, Pink, 300, 200, &pink); }, 120, 500, &shot))
            return fail(QStringLiteral("the pink picture did not appear"));
        // The photo's open is held: the gate closed again once the pink picture is shown.
        QVERIFY(QFile::remove(dir.filePath(GateName)));
        const QString window = xs.findWindow(QStringLiteral("pink.png"));
        MUST(!window.isEmpty(), "no window names the pink picture");
        const auto title = [&] { return xs.xdoText({QStringLiteral("getwindowname"), window}); };
        xs.moveTo(QPoint(1270, 890));
        const QImage before = xs.grab();
        const QRect bar = screenmenus::menuBar(before);
        const QList<QPoint> titles = screenmenus::titles(before, bar);
        MUST(titles.size() >= 5, "the menu bar's titles were not found");

        // File > Open, the photo's name typed into the dialog.
        MUST(xs.focusAndKey(QStringLiteral("ctrl+o"), QStringLiteral("pink.png")), "Ctrl+O did not reach the editor");
        const QString open = xs.waitForWindow(QStringLiteral("^Open Project$"));
        MUST(!open.isEmpty(), "Ctrl+O showed no Open dialog");
        MUST(!xs.waitForDrawn(open).isNull(), "the Open dialog did not settle");
        // The dialog starts in the folder the pink picture was opened from: the name alone (a whole path
        // typed into it is taken apart by its completer). Typed once the dialog is the active window
        // holding the keyboard and its folder's listing is drawn (its picture still), and typed again
        // over what the field holds when the keyboard left the dialog meanwhile.
        {
            const QRect area = xs.windowGeometry(open);
            const auto holdsKeyboard = [&] {
                return xs.xdoText({QStringLiteral("getactivewindow")}) == open &&
                       xs.xdoText({QStringLiteral("getwindowfocus")}) == open;
            };
            bool typed = false;
            QElapsedTimer deadline;
            deadline.start();
            for (int attempt = 0; !typed && deadline.elapsed() < 60000; ++attempt) {
                MUST(xs.focusWindow(open), "the Open dialog took no focus");
                MUST(XSession::waitUntil(holdsKeyboard, 10000), "the Open dialog did not become the active window");
                const QImage still = xs.waitForStill(area, 10000);
                MUST(!still.isNull(), "the Open dialog did not keep still");
                if (attempt > 0)
                    MUST(xs.key(QStringLiteral("ctrl+a")), "xdotool failed"); // what a lost try left
                MUST(xs.xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                             QFileInfo(photoPath).fileName()}),
                     "typing the photo's name failed");
                typed = holdsKeyboard();
            }
            MUST(typed, "the Open dialog never showed the typed name");
        }
        // Return opens it; once the Open dialog is gone (the opening has begun, held at its gate) and
        // before the opening shows any window: Ctrl+A, Delete and a click on File.
        MUST(xs.key(QStringLiteral("Return")), "xdotool failed");
        MUST(xs.waitForNoWindow(QStringLiteral("^Open Project$"), 60000), "the Open dialog did not close");
        MUST(xs.findWindow(QStringLiteral("^Opening Image$")).isEmpty(), "the opening showed its window too soon");
        MUST(xs.xdo({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("Delete"),
                     QStringLiteral("mousemove"), QString::number(titles.at(0).x()), QString::number(titles.at(0).y()),
                     QStringLiteral("click"), QStringLiteral("1")}),
             "xdotool failed");
        // While the "Opening Image" window shows, Ctrl+A and Delete again (they go to that window).
        const QString busy = xs.waitForWindow(QStringLiteral("^Opening Image$"));
        MUST(!busy.isEmpty(), "no \"Opening Image\" window while the photo opened");
        MUST(xs.key(QStringLiteral("ctrl+a")) && xs.key(QStringLiteral("Delete")), "xdotool failed");
        // The keys were sent while it showed; the photo is decoded only now.
        MUST(!xs.findWindow(QStringLiteral("^Opening Image$")).isEmpty(), "the photo opened before its keys were typed");
        MUST(openGate(dir), "the open's gate could not be made");

        // The photo opens, unchanged; the File menu opens after it.
        QString seen;
        if (!XSession::waitUntil([&] { return (seen = title()).startsWith(QLatin1String("photo.jpg")); }, 180000, 250))
            return fail(QStringLiteral("the photo did not open (the title reads \"%1\")").arg(seen));
        if (!xs.waitForScreen([&](const QImage& s) { return !screenmenus::popups(s, bar, before).isEmpty(); }, 60, 500,
                              &shot))
            return fail(QStringLiteral("the click on File made while the photo opened was lost"));
        if (std::abs(screenmenus::popups(shot, bar, before).first().left() - titles.at(0).x()) > 80)
            return fail(QStringLiteral("the menu that opened is not File's"));
        seen = title();
        if (seen != QLatin1String("photo.jpg - Morvanta"))
            return fail(QStringLiteral("keys typed while the photo opened changed it: \"%1\"").arg(seen));
        MUST(xs.findWindow(QStringLiteral("^Clear Selection$")).isEmpty(), "a key typed while the photo opened cleared it");

        // The photo on the screen is the photo's pixels, nowhere cleared (the menu closed first): the
        // canvas found along the view's middle row and column, points across it against the photo
        // scaled into it (a clean document has nothing to save, so the screen shows what it holds).
        MUST(xs.key(QStringLiteral("Escape")), "xdotool failed");
        MUST(xs.waitForScreen([&](const QImage& s) { return screenmenus::popups(s, bar, before).isEmpty(); }, 60, 250, &shot),
             "the File menu did not close");
        {
            const QRgb background = shot.pixel(bar.left() + 60, bar.bottom() + 30);
            const auto differs = [&](int x, int y) { return (shot.pixel(x, y) & 0xffffff) != (background & 0xffffff); };
            const int midY = shot.height() / 2, midX = shot.width() / 2;
            int left = -1, right = -1, top = -1, bottom = -1;
            for (int x = 60; x < shot.width() - 200; ++x)
                if (differs(x, midY)) right = x, left = left < 0 ? x : left;
            for (int y = bar.bottom() + 20; y < shot.height() - 40; ++y)
                if (differs(midX, y)) bottom = y, top = top < 0 ? y : top;
            MUST(left >= 0 && top >= 0 && right - left > 200 && bottom - top > 150, "the photo is not on the screen");
            // Inside its one-pixel frame.
            const QRect canvas(QPoint(left + 2, top + 2), QPoint(right - 2, bottom - 2));
            for (int i = 0; i <= 10; ++i)
                for (int j = 0; j <= 10; ++j) {
                    const int x = canvas.left() + canvas.width() * i / 10 - (i == 10), y = canvas.top() + canvas.height() * j / 10 - (j == 10);
                    if (screen::navigatorArea(shot).contains(x, y)) continue; // the navigator covers it
                    const QRgb got = shot.pixel(x, y);
                    const QRgb want = photoPixel(std::min(PhotoW - 1, (x - canvas.left()) * PhotoW / canvas.width()),
                                                 std::min(PhotoH - 1, (y - canvas.top()) * PhotoH / canvas.height()));
                    const int d = std::max({std::abs(qRed(got) - qRed(want)), std::abs(qGreen(got) - qGreen(want)),
                                            std::abs(qBlue(got) - qBlue(want))});
                    if (d > 16)
                        return fail(QStringLiteral("the photo on the screen at %1,%2 is %3 instead of about %4")
                                        .arg(x)
                                        .arg(y)
                                        .arg(got, 8, 16, QLatin1Char('0'))
                                        .arg(want, 8, 16, QLatin1Char('0')));
                }
        }
        // Ctrl+Tab to the pink picture: its title has no "*".
        MUST(xs.focusAndKey(QStringLiteral("ctrl+Tab"), QStringLiteral("photo.jpg")), "Ctrl+Tab did not reach the editor");
        if (!XSession::waitUntil([&] { return (seen = title()).startsWith(QLatin1String("pink.png")); }, 60000, 250))
            return fail(QStringLiteral("the pink picture did not come back (\"%1\")").arg(seen));
        MUST(seen == QLatin1String("pink.png - Morvanta"), "keys typed while the photo opened changed the pink picture");
        xs.finish();
    }

    // Started with a photo on its command line, the editor shows its window first and the opening's
    // progress over it: while "Opening Image" shows, the main window is on the screen, drawn (its menu
    // bar), and under the progress window.
    void commandLinePhotoOpensOverTheWindow()
    {
        QTemporaryDir dir;
        XSession xs(QStringLiteral("openwait-start"));
        if (const QString missing = xs.missingProgram(XSession::AllPrograms | XSession::WindowManager); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        QVERIFY(dir.isValid());
        const auto fail = [&](const QString& what) {
            xs.killEditorAtFinish();
            xs.finish(what, xs.grab());
        };
        const QString photoPath = dir.filePath(QStringLiteral("start.jpg"));
        {
            QImage photo(1200, 800, QImage::Format_RGB32);
            photo.fill(qRgb(40, 120, 200));
            QVERIFY(photo.save(photoPath, "jpeg", 95));
        }
        QVERIFY2(xs.startServer(dir.path(), {500, 5, 23, 400}), qPrintable(xs.error()));
        QVERIFY2(xs.startWindowManager(), qPrintable(xs.error()));
        xs.environment().insert(QStringLiteral("MORVANTA_TEST_OPEN_GATE"), dir.filePath(GateName));
        QVERIFY2(xs.startEditor({photoPath}), qPrintable(xs.error()));

        const QString busy = xs.waitForWindow(QStringLiteral("^Opening Image$"));
        MUST(!busy.isEmpty(), "no \"Opening Image\" window while the photo opened");
        const QString main = xs.findWindow(QStringLiteral("^Morvanta$"));
        MUST(!main.isEmpty(), "the opening's progress showed without the main window");
        const QImage shot = xs.grab();
        MUST(!xs.findWindow(QStringLiteral("^Opening Image$")).isEmpty(), "the photo opened before the screen was looked at");
        MUST(!screenmenus::menuBar(shot).isNull(), "the main window is not drawn under the opening's progress");
        MUST(xs.windowGeometry(main).contains(xs.windowGeometry(busy).center()), "the opening's progress is not over the main window");
        MUST(openGate(dir), "the open's gate could not be made");

        QString seen;
        if (!XSession::waitUntil([&] { return (seen = xs.xdoText({QStringLiteral("getwindowname"), main})) == QLatin1String("start.jpg - Morvanta"); },
                                 120000, 250))
            return fail(QStringLiteral("the photo did not open (the title reads \"%1\")").arg(seen));
        xs.finish();
    }
};

QTEST_MAIN(TestOpenWait)
#include "tst_openwait.moc"
