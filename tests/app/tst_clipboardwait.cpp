#include "support/MachineLoad.h"
#include "support/ScreenMenus.h"
#include "support/XSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

// The real program under a private X server with openbox, and another program owning the X clipboard:
// one that sends the first piece of its PNG and then waits until the test lets it go on (as a slow
// program would), or Qt's own with a 24-megapixel PNG. Edit > Paste (Ctrl+V) with a click on the File
// menu made at once: while the other program waits, the "Pasting Image" window is on the screen and
// the click has not opened the menu; once the image has come it is pasted, centred, and the File menu
// opens (the click was kept, not lost). A click on File made while that window is on the screen is kept
// as well, and the menu opens as the pasted layer shows. Cancel in that window pastes nothing. File > New while the
// other program still waits shows its dialog at once, and Ok makes a page of the size the image's
// header declares.

namespace {

const QRgb Teal = qRgb(20, 90, 110), Pink = qRgb(250, 20, 140), Green = qRgb(20, 200, 60);
constexpr int CanvasW = 700, CanvasH = 500;

// The pasted image: pink left of green over `split`, above `noiseRows` rows of noise (which make the
// PNG longer than the other program's first piece).
QImage halves(int w, int h, int split, int noiseRows)
{
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator rng(7);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = y >= h - noiseRows ? (0xff000000u | (rng.generate() & 0xffffffu)) : x < split ? Pink : Green;
    }
    return image;
}

// At the writer's default compression: the large image's halves make a PNG of a few hundred
// kilobytes, the noise rows of the small ones keep theirs longer than the other program's first piece.
bool savePng(const QImage& image, const QString& path)
{
    QImageWriter writer(path, "png");
    return writer.write(image);
}

// The colour fills a box of w x h, at least 90 % of it.
bool fills(const QImage& shot, QRgb colour, int w, int h, QRect* box)
{
    int count = 0;
    *box = screen::colourBox(shot, colour, &count);
    return box->width() == w && box->height() == h && count >= w * h * 9 / 10;
}

// The part of the screen a window covers where it differs from `before`, as a fraction.
double changedShare(const QImage& shot, const QImage& before, const QRect& area)
{
    const QRect r = area & shot.rect();
    if (r.isEmpty()) return 0;
    qint64 changed = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) changed += shot.pixel(x, y) != before.pixel(x, y);
    return double(changed) / double(qint64(r.width()) * r.height());
}

// The white block of a new page: its longest white run across and down.
QSize whiteBlock(const QImage& shot)
{
    int bestW = 0, bestH = 0;
    QVector<int> columnRun(shot.width(), 0);
    for (int y = 0; y < shot.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        int run = 0;
        for (int x = 0; x < shot.width(); ++x) {
            const bool white = (line[x] & 0xffffff) == 0xffffff;
            run = white ? run + 1 : 0;
            columnRun[x] = white ? columnRun[x] + 1 : 0;
            bestW = std::max(bestW, run);
            bestH = std::max(bestH, columnRun[x]);
        }
    }
    return QSize(bestW, bestH);
}

} // namespace

class TestClipboardWait : public QObject
{
    Q_OBJECT

    // A session with openbox and the editor on a teal canvas; the canvas's box on the screen.
    struct Session
    {
        QTemporaryDir dir;
        XSession xs{QStringLiteral("clipboardwait")};
        QProcess owner;
        QRect canvas;
        QString window;
        QString failure;

        ~Session()
        {
            if (owner.state() != QProcess::NotRunning) {
                owner.kill();
                owner.waitForFinished(5000);
            }
        }
        bool start(int offset)
        {
            QImage canvasImage(CanvasW, CanvasH, QImage::Format_RGB32);
            canvasImage.fill(Teal);
            const QString path = dir.filePath(QStringLiteral("canvas.png"));
            if (!canvasImage.save(path)) return fail(QStringLiteral("the canvas image was not written"));
            if (!xs.startServer(dir.path(), {500, 5, offset, 400}) || !xs.startWindowManager() ||
                !xs.startEditor({path}))
                return fail(xs.error());
            QImage shot;
            if (!xs.waitForScreen([&](const QImage& s) { return fills(s, Teal, CanvasW, CanvasH, &canvas); }, 120, 500,
                                  &shot))
                return fail(QStringLiteral("the canvas did not appear at 100 %"));
            window = xs.findWindow(QStringLiteral("canvas.png"));
            // The brush outline follows the pointer: keep it off the picture.
            xs.moveTo(QPoint(1270, 890));
            return !window.isEmpty() || fail(QStringLiteral("no window names the canvas"));
        }
        // The other program offering `image`, waiting after its first piece when `stall`.
        bool offer(const QImage& image, bool stall, bool qt = false)
        {
            const QString path = dir.filePath(QStringLiteral("offered.png"));
            if (!savePng(image, path)) return fail(QStringLiteral("the offered image was not written"));
            owner.setProcessEnvironment(xs.environment());
            if (qt)
                owner.start(QStringLiteral(MORVANTA_CLIPBOARD_HELPER), {QStringLiteral("put"), path});
            else
                owner.start(QStringLiteral(MORVANTA_CLIPBOARD_HELPER),
                            {QStringLiteral("serve"), path, QStringLiteral("image/png"),
                             stall ? QStringLiteral("stall") : QStringLiteral("-")});
            if (!owner.waitForStarted(10000)) return fail(QStringLiteral("the other program did not start"));
            XSession::waitUntil([&] { return owner.canReadLine() || owner.state() != QProcess::Running; }, 30000);
            return owner.readLine().trimmed() == "ready" || fail(QStringLiteral("the other program did not take the clipboard"));
        }
        void release()
        {
            owner.write("go\n");
            owner.waitForBytesWritten(5000);
        }
        QString title() { return xs.xdoText({QStringLiteral("getwindowname"), window}); }
        bool fail(const QString& what)
        {
            failure = what;
            return false;
        }
    };

private Q_SLOTS:
    void pasteWhileAnotherProgramSends_data()
    {
        QTest::addColumn<QString>("owner"); // "stall": waits after its first piece; "qt": Qt's clipboard
        QTest::addColumn<bool>("cancel");    // Cancel in the waiting window
        QTest::addColumn<int>("offset");     // the display numbers' offset
        QTest::addColumn<bool>("large");     // 24 megapixels
        QTest::addColumn<bool>("clickWhileWaiting"); // File clicked once the waiting window shows
        QTest::newRow("slow owner, click on File kept") << "stall" << false << 11 << false << false;
        QTest::newRow("slow owner, cancelled") << "stall" << true << 13 << false << false;
        QTest::newRow("24 megapixels from Qt, click on File kept") << "qt" << false << 17 << true << false;
        QTest::newRow("24 megapixels, slow owner, File clicked while waiting")
            << "stall" << false << 23 << true << true;
    }
    void pasteWhileAnotherProgramSends()
    {
        QFETCH(QString, owner);
        QFETCH(bool, cancel);
        QFETCH(int, offset);
        QFETCH(bool, large);
        QFETCH(bool, clickWhileWaiting);
        Session s;
        if (const QString missing = s.xs.missingProgram(XSession::AllPrograms | XSession::WindowManager); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        const auto fail = [&](const QString& what) {
            s.xs.killEditorAtFinish();
            s.xs.finish(what, s.xs.grab());
        };
        if (!s.start(offset)) return fail(s.failure);
        const bool stall = owner == QLatin1String("stall");
        // Pasted centred: the small image whole (pink and green 200 x 200 each), the large one's middle
        // (pink and green filling the canvas's halves; noise rows at its foot when a slow owner sends
        // it, to make its PNG longer than the owner's first piece).
        const QImage image = large ? halves(6000, 4000, 3000, stall ? 40 : 0) : halves(400, 260, 200, 60);
        if (!s.offer(image, stall, owner == QLatin1String("qt"))) return fail(s.failure);
        const QSize half = large ? QSize(CanvasW / 2, CanvasH) : QSize(200, 200);
        const QPoint pinkAt = large ? s.canvas.topLeft() : s.canvas.topLeft() + QPoint(150, 120);

        const QImage before = s.xs.grab();
        const QRect bar = screenmenus::menuBar(before);
        const QList<QPoint> titles = screenmenus::titles(before, bar);
        if (titles.size() < 5) return fail(QStringLiteral("the menu bar's titles were not found"));
        if (!s.xs.focusWindow(s.window)) return fail(QStringLiteral("the editor's window took no focus"));
        // Ctrl+V and a click on File in one call: the click is made a moment after the paste began,
        // long before its window may show. Or Ctrl+V alone, and the click once the window shows.
        const QStringList clickFile = {QStringLiteral("mousemove"), QString::number(titles.at(0).x()),
                                       QString::number(titles.at(0).y()), QStringLiteral("click"), QStringLiteral("1")};
        if (!s.xs.xdo(QStringList{QStringLiteral("key"), QStringLiteral("ctrl+v")} +
                      (clickWhileWaiting ? QStringList() : clickFile)))
            return fail(QStringLiteral("xdotool failed"));

        if (stall) {
            // The other program waits: the paste's window shows on the screen, and the click waits too.
            const QString busy = s.xs.waitForWindow(QStringLiteral("^Pasting Image$"));
            if (busy.isEmpty()) return fail(QStringLiteral("no \"Pasting Image\" window while the image was coming"));
            const QRect area = s.xs.windowGeometry(busy);
            QImage shot;
            if (!XSession::waitUntil([&] { return changedShare(shot = s.xs.grab(), before, area) > 0.5; }))
                return fail(QStringLiteral("the \"Pasting Image\" window is not drawn on the screen"));
            shot.save(QDir::temp().filePath(QStringLiteral("morvanta-clipboardwait-pasting.png")));
            if (!screenmenus::popups(shot, bar, before).isEmpty())
                return fail(QStringLiteral("the File menu opened while the paste waited"));
            if (clickWhileWaiting) {
                // Made while the owner still waits: were it let through, the menu would open before
                // the title has its '*'.
                if (!s.xs.xdo(clickFile)) return fail(QStringLiteral("xdotool failed"));
            }
            if (cancel) {
                if (!s.xs.focusAndKey(QStringLiteral("Escape"), QStringLiteral("^Pasting Image$")))
                    return fail(QStringLiteral("Escape did not reach the \"Pasting Image\" window"));
                if (!s.xs.waitForNoWindow(QStringLiteral("^Pasting Image$")))
                    return fail(QStringLiteral("Cancel did not end the paste"));
                s.release();
                // Nothing pasted: the canvas as it was, the document unchanged.
                shot = s.xs.grab();
                QRect box;
                if (!fills(shot, Teal, CanvasW, CanvasH, &box) || box != s.canvas)
                    return fail(QStringLiteral("the canvas changed after a cancelled paste"));
                if (s.title() != QLatin1String("canvas.png - Morvanta"))
                    return fail(QStringLiteral("a cancelled paste changed the document: ") + s.title());
                s.xs.finish();
                return;
            }
            s.release();
            if (clickWhileWaiting) {
                // The pasted document's title takes its '*' as the layer is put in place; the menu
                // opens (a window of its own, straight on the screen) once that is shown, not before
                // and not seconds later. Polled by window list and name, far quicker than screenshots:
                // the menu first, then the title, so that a menu seen with the title still without its
                // '*' read after it opened before the layer was in place (the other order would take
                // a title changed between the two reads for a menu that came first).
                QElapsedTimer clock;
                clock.start();
                qint64 changedAt = -1, menuAt = -1;
                bool menuFirst = false;
                XSession::waitUntil(
                    [&] {
                        const bool menuSeen =
                            menuAt < 0 && !s.xs.xdoText({QStringLiteral("search"), QStringLiteral("--maxdepth"),
                                                         QStringLiteral("1"), QStringLiteral("--onlyvisible"),
                                                         QStringLiteral("--classname"), QStringLiteral("morvanta")})
                                               .isEmpty();
                        if (menuSeen) menuAt = clock.elapsed();
                        if (changedAt < 0 && s.title().contains(QLatin1Char('*'))) changedAt = clock.elapsed();
                        if (menuSeen && changedAt < 0) menuFirst = true;
                        return changedAt >= 0 && menuAt >= 0;
                    },
                    120000, 10);
                if (changedAt < 0) return fail(QStringLiteral("the paste did not change the document"));
                if (menuAt < 0)
                    return fail(QStringLiteral("the click on File made while the \"Pasting Image\" window showed was lost"));
                if (menuFirst)
                    return fail(QStringLiteral("the click on File acted %1 ms before the pasted layer was in place")
                                    .arg(changedAt - menuAt));
                const qint64 bound = boundForLoad(300);
                if (menuAt - changedAt > bound)
                    return fail(QStringLiteral("the File menu opened %1 ms after the paste changed the document "
                                               "(at most %2 ms at a load of %3 per processor)")
                                    .arg(menuAt - changedAt)
                                    .arg(bound)
                                    .arg(loadAveragePerProcessor(), 0, 'f', 2));
            }
            if (!s.xs.waitForNoWindow(QStringLiteral("^Pasting Image$")))
                return fail(QStringLiteral("the \"Pasting Image\" window stayed"));
        }

        // The image pasted centred, and the File menu open: the click was kept for after the paste.
        // Whether the paste's window showed meanwhile tells a key that never came from a paste that
        // ended without its layer.
        QImage shot;
        QRect pink, green;
        bool pastingSeen = stall, refused = false;
        if (!s.xs.waitForScreen(
                [&](const QImage& sh) {
                    if (!pastingSeen) pastingSeen = !s.xs.findWindow(QStringLiteral("^Pasting Image$")).isEmpty();
                    // A refused paste says why in a message: on the failure's screenshot.
                    refused = !s.xs.findWindow(QStringLiteral("^Error Pasting Image$")).isEmpty();
                    return refused || (fills(sh, Pink, half.width(), half.height(), &pink) &&
                                       fills(sh, Green, half.width(), half.height(), &green));
                },
                120, 500, &shot) ||
            refused)
            return fail(refused ? QStringLiteral("the paste was refused (the message is on the screenshot)")
                                : QStringLiteral("the pasted image is not on the canvas (the \"Pasting Image\" window %1)")
                                      .arg(pastingSeen ? QStringLiteral("showed") : QStringLiteral("never showed")));
        if (pink.topLeft() != pinkAt || green.left() != pink.right() + 1 || green.top() != pink.top())
            return fail(QStringLiteral("the pasted image is not centred (pink at %1,%2)").arg(pink.x()).arg(pink.y()));
        if (!s.xs.waitForScreen([&](const QImage& sh) { return !screenmenus::popups(sh, bar, before).isEmpty(); }, 60,
                                500, &shot))
            return fail(QStringLiteral("the click on File made during the paste was lost"));
        const QRect menu = screenmenus::popups(shot, bar, before).first();
        if (std::abs(menu.left() - titles.at(0).x()) > 80)
            return fail(QStringLiteral("the menu that opened is not File's"));
        if (!s.title().contains(QLatin1Char('*'))) return fail(QStringLiteral("the paste did not change the document"));
        s.xs.finish();
    }

    // File > New while the other program is still sending: the dialog shows at once, and Ok makes a
    // white page of the size the image's header declares.
    void newProjectWhileAnotherProgramSends()
    {
        Session s;
        if (const QString missing = s.xs.missingProgram(XSession::AllPrograms | XSession::WindowManager); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        const auto fail = [&](const QString& what) {
            s.xs.killEditorAtFinish();
            s.xs.finish(what, s.xs.grab());
        };
        if (!s.start(19)) return fail(s.failure);
        // 720 x 230: a size no other default proposes; the noise makes it longer than one piece.
        if (!s.offer(halves(720, 230, 360, 100), true)) return fail(s.failure);
        if (!s.xs.focusAndKey(QStringLiteral("ctrl+n"), QStringLiteral("canvas.png")))
            return fail(QStringLiteral("Ctrl+N did not reach the editor"));
        const QString dialog = s.xs.waitForWindow(QStringLiteral("^New Project$"));
        if (dialog.isEmpty()) return fail(QStringLiteral("the New Project dialog did not show while the image was coming"));
        if (s.xs.waitForDrawn(dialog).isNull()) return fail(QStringLiteral("the New Project dialog did not settle"));
        // The other program has sent its first piece only; now the rest.
        if (s.owner.state() != QProcess::Running) return fail(QStringLiteral("the other program ended early"));
        s.release();
        if (!XSession::waitUntil([&] { return s.owner.canReadLine(); }, 60000))
            return fail(QStringLiteral("the other program never finished sending"));
        if (s.owner.readLine().trimmed() != "sent") return fail(QStringLiteral("the other program did not send"));
        if (!s.xs.focusAndKey(QStringLiteral("Return"), QStringLiteral("^New Project$")))
            return fail(QStringLiteral("Return did not reach the dialog"));
        if (!s.xs.waitForNoWindow(QStringLiteral("^New Project$"))) return fail(QStringLiteral("the dialog stayed"));
        QImage shot;
        QSize white;
        if (!s.xs.waitForScreen([&](const QImage& sh) { return (white = whiteBlock(sh)) == QSize(720, 230); }, 60, 500,
                                &shot))
            return fail(QStringLiteral("no white 720 x 230 page: %1 x %2").arg(white.width()).arg(white.height()));
        s.xs.finish();
    }
};

QTEST_MAIN(TestClipboardWait)
#include "tst_clipboardwait.moc"
