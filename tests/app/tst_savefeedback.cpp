#include "support/ScreenMenus.h"
#include "support/XSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>

// The real program under a private X server with a window manager: a save that lasts shows its
// progress window over the editor's window and keeps the "Saving ..." status tip up while it lasts,
// and a click on the Help menu made during the save is not lost: Help opens once the save is done.
// The save is stretched by the test builds' pause (MORVANTA_TEST_SAVE_PAUSE_MS: the save thread waits
// that long before it writes), so that it lasts long enough on any machine to watch and click.

namespace {

constexpr int SavePauseMs = 8000;
constexpr QRgb Pink = 0xfffa148c;

// Light pixels (a status tip's text on its dark box) in a strip of the screen that were not so before.
int newLightPixels(const QImage& shot, const QImage& before, const QRect& strip)
{
    int n = 0;
    for (int y = strip.top(); y <= strip.bottom(); ++y)
        for (int x = strip.left(); x <= strip.right(); ++x)
            if (qGray(shot.pixel(x, y)) > 170 && shot.pixel(x, y) != before.pixel(x, y)) ++n;
    return n;
}

// The shot with an area as it was before (a window that is not a menu, left out of the menu search).
QImage without(const QImage& shot, const QImage& before, const QRect& area)
{
    QImage copy = shot;
    const QRect r = area & copy.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            copy.setPixel(x, y, before.pixel(x, y));
    return copy;
}

} // namespace

class TestSaveFeedback : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void progressWindowStatusAndAClickDuringTheSave()
    {
        QTemporaryDir dir;
        XSession xs(QStringLiteral("savefeedback"));
        const QString missing = xs.missingProgram(XSession::AllPrograms | XSession::WindowManager);
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));
        QVERIFY(dir.isValid());

        // A plain pink photo: the canvas shows it, the rest of the window is the editor's own greys.
        const QString photo = dir.filePath(QStringLiteral("photo.png"));
        QImage image(640, 400, QImage::Format_RGB32);
        image.fill(Pink);
        QVERIFY(image.save(photo));

        QVERIFY2(xs.startServer(dir.path(), {500, 1, 173, 400}), qPrintable(xs.error()));
        QVERIFY2(xs.startWindowManager(), qPrintable(xs.error()));
        xs.environment().insert(QStringLiteral("MORVANTA_TEST_SAVE_PAUSE_MS"), QString::number(SavePauseMs));
        QVERIFY2(xs.startEditor({photo}), qPrintable(xs.error()));
        xs.killEditorAtFinish();
        QImage shot;
        const auto fail = [&](const QString& what) { xs.finish(what, shot); };
        // With MORVANTA_KEEP_SHOTS set, the screenshots the test judges go to the temporary folder.
        const auto keepShot = [&](const char* stage, const QImage& s) {
            if (qEnvironmentVariableIsSet("MORVANTA_KEEP_SHOTS"))
                s.save(QDir::temp().filePath(QStringLiteral("morvanta-savefeedback-%1.png").arg(QLatin1String(stage))));
        };

        // The photo on the screen, in a window named after it.
        QString window;
        if (!xs.waitForScreen(
                [&](const QImage& s) {
                    int count = 0;
                    screen::colourBox(s, Pink, &count);
                    return count > 640 * 400 / 4 && !(window = xs.findWindow(QStringLiteral("^photo\\.png"))).isEmpty();
                },
                120, 500, &shot))
            return fail(QStringLiteral("the photo did not appear in its window"));
        const QRect main = xs.windowGeometry(window);
        const auto title = [&] { return xs.xdoText({QStringLiteral("getwindowname"), window}); };

        // A stroke marks the document modified (B picks the brush).
        if (!xs.focusWindow(window)) return fail(QStringLiteral("the main window did not take the focus"));
        xs.moveTo(main.center());
        if (xs.keyAndWaitForChange(QStringLiteral("b")).isNull()) return fail(QStringLiteral("B changed nothing"));
        if (!xs.drag(main.center() - QPoint(80, 0), main.center() + QPoint(80, 0), 8, 20))
            return fail(QStringLiteral("the stroke's drag failed"));
        QString seen;
        if (!XSession::waitUntil([&] { return (seen = title()) == QLatin1String("photo.png* - Morvanta"); }))
            return fail(QStringLiteral("the stroke did not mark the photo modified: ") + seen);

        // The menu bar and its last title, Help; the strip at the bottom of the window where the status
        // tip shows, once no tip is up: a tip hides two seconds after it shows, so a strip that has not
        // changed for longer than that holds none.
        shot = xs.grab();
        const QRect bar = screenmenus::menuBar(shot);
        const QList<QPoint> titles = bar.isNull() ? QList<QPoint>() : screenmenus::titles(shot, bar);
        if (titles.size() < 10) return fail(QStringLiteral("the menu bar shows fewer than ten titles"));
        const QPoint help = titles.last();
        const QRect strip(main.center().x() - 200, main.bottom() - 150, 400, 120);
        QImage before = xs.grab();
        QElapsedTimer still;
        still.start();
        if (!XSession::waitUntil(
                [&] {
                    const QImage now = xs.grab();
                    if (now.copy(strip) != before.copy(strip)) still.restart();
                    before = now;
                    return still.elapsed() > 2500;
                },
                60000, 250))
            return fail(QStringLiteral("the bottom of the window did not come to rest before the save"));
        keepShot("before", before);

        // Ctrl+S writes the PNG in place.
        if (!xs.focusAndKey(QStringLiteral("ctrl+s"), QStringLiteral("^photo\\.png"))) return fail(QStringLiteral("Ctrl+S"));
        QElapsedTimer clock;
        clock.start();
        // The progress window comes over the editor's window, drawn; the status tip is up. Each look at
        // the screen counts only while the progress window is still there (the save not yet done).
        const QString progress = xs.waitForWindow(QStringLiteral("^Saving Image$"), 30000);
        if (progress.isEmpty()) return fail(QStringLiteral("no progress window appeared while the photo was saved"));
        const qint64 appeared = clock.elapsed();
        const auto stillSaving = [&] { return !xs.findWindow(QStringLiteral("^Saving Image$")).isEmpty(); };
        const auto tooLate = [&](const char* what) {
            return fail(QStringLiteral("the save ended before %1 (after %2 ms; the progress window came at %3 ms)")
                            .arg(QLatin1String(what))
                            .arg(clock.elapsed())
                            .arg(appeared));
        };
        const QRect progressArea = xs.windowGeometry(progress);
        if (!main.intersects(progressArea))
            return fail(QStringLiteral("the progress window is not over the editor's window"));
        // Drawn: most of its pixels differ from what was there before.
        int drawn = 0;
        const bool seenDrawn = XSession::waitUntil([&] {
            shot = xs.grab();
            drawn = 0;
            const QRect r = progressArea & shot.rect();
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    if (shot.pixel(x, y) != before.pixel(x, y)) ++drawn;
            return drawn * 2 > r.width() * r.height() && newLightPixels(shot, before, strip) >= 30;
        }, 20000);
        keepShot("during", shot);
        if (!stillSaving()) return tooLate("the progress window and the status tip were seen");
        if (!seenDrawn)
            return fail(QStringLiteral("while saving, the progress window was drawn on %1 of its pixels and the status tip %2")
                            .arg(drawn)
                            .arg(newLightPixels(shot, before, strip) >= 30 ? QStringLiteral("was up") : QStringLiteral("was not")));
        // Still up past the two seconds after which a tip hides by itself.
        XSession::waitUntil([&] { return clock.elapsed() > 2600; }, 10000);
        shot = xs.grab();
        keepShot("later", shot);
        if (!stillSaving()) return tooLate("the status tip was looked at again");
        if (newLightPixels(shot, before, strip) < 30) return fail(QStringLiteral("the status tip went away during the save"));

        // A click on Help, still during the save (its progress window is up).
        if (!xs.click(help)) return fail(QStringLiteral("the click on Help"));
        if (!stillSaving()) return tooLate("the click on Help");
        // Nothing opens while it saves (judged on a screenshot taken while it still did).
        shot = xs.grab();
        if (stillSaving() && !screenmenus::popups(without(shot, before, progressArea), bar, before).isEmpty())
            return fail(QStringLiteral("a menu opened while the document was being written"));

        // The save ends: the progress window goes, the title loses its mark, and Help opens.
        if (!xs.waitForNoWindow(QStringLiteral("^Saving Image$"))) return fail(QStringLiteral("the progress window stayed"));
        if (!XSession::waitUntil([&] { return (seen = title()) == QLatin1String("photo.png - Morvanta"); }))
            return fail(QStringLiteral("the save did not clear the modified mark: ") + seen);
        QList<QRect> open;
        if (!xs.waitForScreen(
                [&](const QImage& s) {
                    open = screenmenus::popups(s, bar, before);
                    return open.size() == 1 && qAbs(open.first().left() - help.x()) < 80;
                },
                60, 250, &shot))
            return fail(QStringLiteral("the click on Help made during the save did not open Help after it (%1 menus open)")
                            .arg(open.size()));
        xs.key(QStringLiteral("Escape"));
        xs.finish();

        // The photo was written, with the stroke.
        QImageReader reader(photo);
        QCOMPARE(reader.size(), QSize(640, 400));
        const QImage saved = reader.read().convertToFormat(QImage::Format_RGB32);
        int dark = 0;
        for (int x = 0; x < saved.width(); ++x)
            for (int y = 0; y < saved.height(); ++y)
                if ((saved.pixel(x, y) | 0xff000000u) != Pink) ++dark;
        QVERIFY2(dark > 100, qPrintable(QStringLiteral("%1 pixels of the stroke in the file").arg(dark)));
    }
};

QTEST_MAIN(TestSaveFeedback)
#include "tst_savefeedback.moc"
