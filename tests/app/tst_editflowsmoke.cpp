#include "support/MachineLoad.h"
#include "support/ScreenMenus.h"
#include "support/WindowPing.h"
#include "support/XSession.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

// The real program under a private X server (with openbox when it is installed) on a 24-megapixel
// photo: a paintbrush stroke, a box and a second box added with Shift, the move tool, Curves opened
// from the Color menu with an arrow key pressed while its dialog is open, Ok, the two boxes cut out,
// the photo saved as PNG (Ctrl+S) while a watchdog pings the window, and the window closed. The saved
// file tells what happened: the stroke is there, both boxes are transparent, and every other pixel is
// the photo's own (an arrow key that reached the move tool would have shifted the layer).

namespace {

constexpr int W = 6000, H = 4000;
// The photo: an orange band over vertical black and white stripes 60 pixels wide.
constexpr int BandRows = 1000;
constexpr QRgb Orange = 0xffff8000;
// The boxes, in image pixels; the second is dragged with Shift held, which also keeps it square.
const QRect FirstBox(600, 1600, 1800, 900);
const QRect SecondBox(3400, 1600, 900, 900);
// Screen pixels are about six image pixels: checks keep this far from the boxes' edges.
constexpr int EdgeMargin = 30;

QRgb photoPixel(int x, int y)
{
    if (y < BandRows) return Orange;
    return (x / 60) % 2 ? 0xffffffff : 0xff000000;
}

// The longest the window may take to answer a ping while it saves: half a second for the program as
// shipped; the sanitizer build runs its event loop several times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 AnswerLimitMs = 1500;
#else
constexpr qint64 AnswerLimitMs = 500;
#endif

} // namespace

// A step that must work: otherwise the test ends there, with a screenshot and the editor's output.
#define MUST(expr, what)                                                                                   \
    do {                                                                                                   \
        if (!(expr)) return fail(QStringLiteral(what), xs.grab());                                         \
    } while (false)

class TestEditFlowSmoke : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void paintSelectCurvesSaveClose()
    {
        QTemporaryDir dir;
        XSession xs(QStringLiteral("editflow"));
        const QString missing = xs.missingProgram();
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));
        QVERIFY(dir.isValid());

        const QString photo = dir.filePath(QStringLiteral("photo.png"));
        {
            QImage image(W, H, QImage::Format_RGB32);
            for (int y = 0; y < H; ++y) {
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < W; ++x)
                    line[x] = photoPixel(x, y);
            }
            QImageWriter writer(photo, "png");
            writer.setCompression(1);
            QVERIFY(writer.write(image));
        }

        QVERIFY2(xs.startServer(dir.path(), {500, 1, 331, 400}), qPrintable(xs.error()));
        // openbox, when it is installed, manages the screen before the editor starts; the session stops it.
        if (!QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
            QVERIFY2(xs.startWindowManager(), qPrintable(xs.error()));
        QVERIFY2(xs.startEditor({photo}), qPrintable(xs.error()));
        const auto fail = [&](const QString& what, const QImage& shot) {
            xs.killEditorAtFinish();
            xs.finish(what, shot);
        };
        // With MORVANTA_KEEP_SHOTS set, a screenshot of each stage goes to the temporary folder.
        const auto keepShot = [&](const char* stage) {
            if (qEnvironmentVariableIsSet("MORVANTA_KEEP_SHOTS"))
                xs.grab().save(QDir::temp().filePath(QStringLiteral("morvanta-editflow-%1.png").arg(QLatin1String(stage))));
        };

        // The photo at fit zoom: the orange band gives its place and scale on the screen.
        QImage shot;
        QRect band;
        const auto photoShown = [&](const QImage& s) {
            int count = 0;
            band = screen::colourBox(s, Orange, &count);
            return band.width() > 300 && count > band.width() * band.height() * 8 / 10;
        };
        if (!xs.waitForScreen(photoShown, 120, 500, &shot))
            return fail(QStringLiteral("the photo did not appear on screen"), shot);
        const double scale = double(band.width()) / double(W);
        const auto onScreen = [&](double x, double y) {
            return QPoint(band.left() + int(x * scale + 0.5), band.top() + int(y * scale + 0.5));
        };
        const QString window = xs.findWindow(QStringLiteral("photo.png"));
        if (window.isEmpty()) return fail(QStringLiteral("no window names the photo"), shot);
        const auto title = [&] { return xs.xdoText({QStringLiteral("getwindowname"), window}); };
        // The title once `check` holds for it, for up to a minute while the editor runs; `seen` keeps the
        // last title read.
        QString seenTitle;
        const auto waitForTitle = [&](const std::function<bool(const QString&)>& check) {
            return xs.waitUntil([&] { return !xs.editorRunning() || check(seenTitle = title()); }, 60000, 250) &&
                   xs.editorRunning() && check(seenTitle);
        };
        // The names of the editor's visible windows, for what a failed wait saw.
        const auto editorWindows = [&] {
            const QString pid = QString::number(xs.editor().processId());
            QStringList names;
            const QStringList ids = xs.xdoText({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                QStringLiteral("--pid"), pid})
                                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            for (const QString& id : ids)
                names << QLatin1Char('"') + xs.xdoText({QStringLiteral("getwindowname"), id}) + QLatin1Char('"');
            return names;
        };

        // A paintbrush stroke across the orange band (B).
        MUST(xs.moveTo(onScreen(3000, 500)), "moving the pointer over the photo");
        MUST(xs.focusAndKey(QStringLiteral("b")), "the paintbrush key");
        MUST(xs.drag(onScreen(1000, 500), onScreen(5000, 500), 20, 20, 100), "the stroke's drag");
        if (!xs.waitForScreen([&](const QImage& s) { return screen::darkPixels(s, band, 60) > band.width() / 2; }, 60,
                              300, &shot))
            return fail(QStringLiteral("the stroke did not appear on the band"), shot);

        keepShot("stroke");
        // The box selection (M): the first box, then the second dragged with Shift held.
        MUST(xs.focusAndKey(QStringLiteral("m")), "the box selection key");
        MUST(xs.drag(onScreen(FirstBox.left(), FirstBox.top()), onScreen(FirstBox.right() + 1, FirstBox.bottom() + 1),
                     10, 20, 100),
             "the first box's drag");
        MUST(xs.xdo({QStringLiteral("keydown"), QStringLiteral("shift")}), "holding Shift");
        MUST(xs.drag(onScreen(SecondBox.left(), SecondBox.top()),
                     onScreen(SecondBox.right() + 300, SecondBox.bottom() + 1), 10, 20, 100),
             "the second box's drag");
        MUST(xs.xdo({QStringLiteral("keyup"), QStringLiteral("shift")}), "letting go of Shift");
        MUST(xs.focusAndKey(QStringLiteral("Return")), "Return after the boxes");
        // The move tool (V): its arrow keys move the layer (or the selected pixels).
        MUST(xs.focusAndKey(QStringLiteral("v")), "the move tool key");

        keepShot("boxes");
        // Color (the sixth title) > Curves (its fifth line).
        const QImage barShot = xs.grab();
        const QRect bar = screenmenus::menuBar(barShot);
        if (bar.isNull()) return fail(QStringLiteral("no menu bar on the screen"), barShot);
        const QList<QPoint> titles = screenmenus::titles(barShot, bar);
        if (titles.size() < 10) return fail(QStringLiteral("the menu bar shows fewer than ten titles"), barShot);
        MUST(xs.click(titles.at(5)), "a click on the Color menu");
        QList<QPoint> lines;
        if (!xs.waitForScreen(
                [&](const QImage& s) {
                    const QList<QRect> open = screenmenus::popups(s, bar, barShot);
                    lines = open.isEmpty() ? QList<QPoint>() : screenmenus::entries(s, open.first());
                    return lines.size() >= 10;
                },
                40, 300, &shot))
            return fail(QStringLiteral("the Color menu did not open with its entries"), shot);
        MUST(xs.click(lines.at(4)), "a click on Curves");
        const QString curves = xs.waitForWindow(QStringLiteral("^Curves$"), 20000);
        if (curves.isEmpty())
            return fail(QStringLiteral("Color > Curves did not open its dialog; the editor shows ") +
                            editorWindows().join(QStringLiteral(", ")),
                        xs.grab());

        keepShot("curves");
        // An arrow key to the main window while the dialog is open: the filter's, not the move tool's.
        MUST(xs.moveTo(onScreen(3000, 3200)), "moving the pointer over the photo");
        MUST(xs.focusAndKey(QStringLiteral("Right"), QStringLiteral("photo.png")), "the first arrow key");
        MUST(xs.focusAndKey(QStringLiteral("Right"), QStringLiteral("photo.png")), "the second arrow key");
        // Ok (Return in the dialog); the edit ends when the dialog has gone.
        MUST(xs.focusAndKey(QStringLiteral("Return"), QStringLiteral("^Curves$")), "Return in the Curves dialog");
        if (!xs.waitForNoWindow(QStringLiteral("^Curves$"), 60000))
            return fail(QStringLiteral("the Curves dialog did not close on Ok; the editor shows ") +
                            editorWindows().join(QStringLiteral(", ")),
                        xs.grab());

        // Applying Curves may show its progress window for a moment: keys go to the main window once it
        // is the editor's only visible window again.
        QStringList shown;
        if (!xs.waitUntil([&] { return !xs.editorRunning() || (shown = editorWindows()).size() == 1; }, 60000, 250) ||
            !xs.editorRunning())
            return fail(QStringLiteral("the Curves edit did not end; the editor shows ") +
                            shown.join(QStringLiteral(", ")),
                        xs.grab());

        // Cut (Ctrl+X) the selected pixels: both boxes become transparent, and the canvas shows its
        // checkerboard (the grid tile it draws under the image) there. A box counts as cut on the screen
        // when nine in ten of its pixels are the grid's colours: a mere change on the screen says
        // nothing, as the window may still be repainting where the Curves dialog was.
        QImage grid(qEnvironmentVariable("MORVANTA_RESOURCES") + QStringLiteral("/UI/Images/AlphaGrid.png"));
        QVERIFY2(!grid.isNull(), "the canvas's checkerboard tile (UI/Images/AlphaGrid.png) did not load");
        grid = grid.convertToFormat(QImage::Format_RGB32);
        QList<QRgb> gridColours;
        for (int y = 0; y < grid.height(); ++y)
            for (int x = 0; x < grid.width(); ++x)
                if (!gridColours.contains(grid.pixel(x, y) & 0xffffff)) gridColours << (grid.pixel(x, y) & 0xffffff);
        // Neither the stripes nor the band have a colour of the grid: a box still showing the photo never
        // counts as cut.
        for (const QRgb c : std::as_const(gridColours))
            QVERIFY2(c != (photoPixel(0, 0) & 0xffffff) && c != 0xffffff && c != 0,
                     "the checkerboard shares a colour with the photo");
        const QRect secondOnScreen(onScreen(SecondBox.left() + 100, SecondBox.top() + 100),
                                   onScreen(SecondBox.right() - 100, SecondBox.bottom() - 100));
        const QRect firstOnScreen(onScreen(FirstBox.left() + 100, FirstBox.top() + 100),
                                  onScreen(FirstBox.right() - 100, FirstBox.bottom() - 100));
        // The share of a box's pixels on the screen that show the checkerboard.
        const auto gridShare = [&](const QImage& s, const QRect& box) {
            int n = 0;
            for (const QRgb c : std::as_const(gridColours)) n += screen::countColour(s, box, c);
            return double(n) / double(box.width() * box.height());
        };
        const auto boxCut = [&](const QImage& s, const QRect& box) { return gridShare(s, box) >= 0.9; };
        const auto bothCut = [&](const QImage& s) { return boxCut(s, firstOnScreen) && boxCut(s, secondOnScreen); };
        const auto gridSeen = [&](const QImage& s) {
            return QStringLiteral("the checkerboard shows on %1 % of the first box and %2 % of the second")
                .arg(qRound(gridShare(s, firstOnScreen) * 100))
                .arg(qRound(gridShare(s, secondOnScreen) * 100));
        };
        // The editor holds keys back while it applies the filter (a short apply shows no progress
        // window, so the wait above cannot see it): a Ctrl+X pressed in that moment is dropped, as any
        // key is while the editor is busy, and the user presses it again.
        // The main window alone (its title starts with the file's name), focused once it can be: a
        // busy window of the apply may still come and go.
        const auto cutKey = [&] {
            return xs.waitUntil(
                [&] { return xs.focusAndKey(QStringLiteral("ctrl+x"), QStringLiteral("^photo\\.png")); }, 20000, 250);
        };
        MUST(cutKey(), "Ctrl+X");
        if (!xs.waitForScreen(bothCut, 40, 300, &shot)) {
            MUST(cutKey(), "Ctrl+X a second time");
            if (!xs.waitForScreen(bothCut, 80, 300, &shot))
                return fail(QStringLiteral("Ctrl+X (pressed twice) did not cut both boxes on the screen: ") + gridSeen(shot) +
                                QStringLiteral("; the editor shows ") + editorWindows().join(QStringLiteral(", ")),
                            shot);
        }

        keepShot("cut");
        // Save (Ctrl+S writes the PNG in place) while the window is pinged.
        const QDateTime before = QFileInfo(photo).lastModified();
        WindowPing ping;
        QVERIFY(ping.start(xs.displayName().toLocal8Bit(), window.toUInt()));
        QTRY_VERIFY_WITH_TIMEOUT(ping.answered() >= 3, 20000);
        ping.reset();
        MUST(xs.focusAndKey(QStringLiteral("ctrl+s"), QStringLiteral("photo.png")), "Ctrl+S");
        const bool saved = waitForTitle([&](const QString& t) {
            return t.startsWith(QLatin1String("photo.png")) && !t.contains(QLatin1Char('*')) &&
                   QFileInfo(photo).lastModified() != before;
        });
        ping.stop();
        qInfo("%d pings answered while saving, the slowest after %lld ms", ping.answered(), ping.worstMs());
        if (!saved)
            return fail(QStringLiteral("Ctrl+S did not save the photo; the title read \"%1\", the file %2")
                            .arg(seenTitle,
                                 QFileInfo(photo).lastModified() != before ? QStringLiteral("written")
                                                                             : QStringLiteral("unchanged")),
                        xs.grab());
        // On a loaded machine the GUI thread also waits its turn for a processor: the bound grows with the
        // load per processor. A window that waits for the save stays out for all of it.
        const qint64 answerBound = boundForLoad(AnswerLimitMs);
        if (ping.worstMs() > answerBound)
            return fail(QStringLiteral("the window did not answer for %1 ms while it saved (at most %2 ms at a load "
                                       "of %3 per processor)")
                            .arg(ping.worstMs())
                            .arg(answerBound)
                            .arg(loadAveragePerProcessor(), 0, 'f', 2),
                        xs.grab());

        // Close the window (no question: everything is saved); the editor ends.
        MUST(xs.focusAndKey(QStringLiteral("ctrl+q"), QStringLiteral("photo.png")), "Ctrl+Q");
        if (!xs.editor().waitForFinished(60000)) return fail(QStringLiteral("the editor did not end after Ctrl+Q"), xs.grab());
        // A window manager that ended during the walk would have taken the window's focus with it.
        if (!xs.windowManagerRunning())
            return fail(QStringLiteral("the window manager ended during the test"), xs.grab());
        xs.finish();

        // The saved photo: the stroke on the band, both boxes transparent, every other pixel the photo's.
        QImage result(photo);
        QCOMPARE(result.size(), QSize(W, H));
        result = result.convertToFormat(QImage::Format_ARGB32);
        int strokePixels = 0;
        for (int x = 0; x < W; x += 7)
            if (qGray(result.pixel(x, 500)) < 60) ++strokePixels;
        QVERIFY2(strokePixels > 200, qPrintable(QStringLiteral("%1 stroke pixels on row 500").arg(strokePixels)));
        // Each box's sampled points: how many are cut out, and the first that is not.
        QStringList boxes;
        bool allCut = true;
        for (const QRect& box : {FirstBox, SecondBox}) {
            int sampled = 0, cutOut = 0;
            QPoint kept(-1, -1);
            for (int y = box.top() + EdgeMargin; y < box.bottom() - EdgeMargin; y += 37)
                for (int x = box.left() + EdgeMargin; x < box.right() - EdgeMargin; x += 41) {
                    ++sampled;
                    if (qAlpha(result.pixel(x, y)) == 0)
                        ++cutOut;
                    else if (kept.x() < 0)
                        kept = QPoint(x, y);
                }
            allCut = allCut && cutOut == sampled;
            boxes << QStringLiteral("%1 of %2 points cut out%3")
                         .arg(cutOut)
                         .arg(sampled)
                         .arg(kept.x() < 0 ? QString()
                                           : QStringLiteral(", (%1, %2) not").arg(kept.x()).arg(kept.y()));
        }
        // Away from the stroke (rows 300 to 700) and the boxes' edges, the pixels are the photo's.
        int differing = 0;
        QPoint firstDifference;
        for (int y = 0; y < H; y += 3) {
            if (y >= 250 && y <= 750) continue;
            for (int x = 0; x < W; x += 5) {
                bool nearBox = false;
                for (const QRect& box : {FirstBox, SecondBox})
                    nearBox = nearBox || box.adjusted(-EdgeMargin, -EdgeMargin, EdgeMargin, EdgeMargin).contains(x, y);
                if (nearBox) continue;
                if (result.pixel(x, y) != photoPixel(x, y)) {
                    if (differing++ == 0) firstDifference = QPoint(x, y);
                }
            }
        }
        const QString differences = QStringLiteral("%1 sampled pixels differ from the photo, the first at (%2, %3)")
                                        .arg(differing)
                                        .arg(firstDifference.x())
                                        .arg(firstDifference.y());
        QVERIFY2(allCut, qPrintable(QStringLiteral("first box: %1; second box: %2; %3")
                                        .arg(boxes.at(0), boxes.at(1), differences)));
        QVERIFY2(differing == 0, qPrintable(differences));
    }
};

QTEST_MAIN(TestEditFlowSmoke)
#include "tst_editflowsmoke.moc"
