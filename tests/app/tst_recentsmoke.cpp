#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "support/XSession.h"

#include <unistd.h>

// The real program under a private X server: open an image, paint on it and save it (Ctrl+S), close it
// (Ctrl+W); the welcome screen shows the file's thumbnail among the recent files. Then Ctrl+N and Enter
// make a new white 800 x 600 project, and Ctrl+Alt+I resizes it to 400 x 300.
class TestRecentSmoke : public QObject
{
    Q_OBJECT
private:
    XSession* m_xs = nullptr;

    QImage grab() { return m_xs->grab(); }

    QString xdo(const QStringList& args) { return m_xs->xdoText(args); }

    // A key to the editor's main window, focused first.
    void keyToEditor(const QString& key)
    {
        m_xs->focusAndKey(key);
    }

    // The bounding box of the pixels of exactly that colour, and how many there are.
    static QRect colourBox(const QImage& shot, QRgb colour, int* count = nullptr)
    {
        QRect box;
        int n = 0;
        for (int y = 0; y < shot.height(); ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
            for (int x = 0; x < shot.width(); ++x)
                if ((line[x] & 0xffffff) == (colour & 0xffffff)) {
                    box |= QRect(x, y, 1, 1);
                    ++n;
                }
        }
        if (count) *count = n;
        return box;
    }

    // The largest run of pure white rows and columns: the size of a white page on the screen.
    static QSize whiteBlock(const QImage& shot)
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

private Q_SLOTS:
    void saveCloseReopenNew()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QRgb colour = qRgb(30, 200, 90);
        QImage image(300, 200, QImage::Format_ARGB32);
        image.fill(colour);
        const QString imagePath = dir.filePath(QStringLiteral("green.png"));
        QVERIFY(image.save(imagePath));
        XSession xs(QStringLiteral("recent"));
        if (const QString missing = xs.missingProgram(); !missing.isEmpty()) QSKIP(qPrintable(missing));
        m_xs = &xs;
        QVERIFY2(xs.startServer(dir.path(), {100, 11, 0, 850}), qPrintable(xs.error()));
        xs.environment().insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        QVERIFY2(xs.startEditor({imagePath}), qPrintable(xs.error()));
        // The editor is left with unsaved changes at the end: killed, not asked to quit.
        xs.killEditorAtFinish();
        QImage shot;
        auto finish = [&](const QString& failure) { xs.finish(failure, shot); };
        // The window's title once it is `wanted`, or the last one read when the deadline passed.
        auto waitTitle = [&](const QString& window, const QString& wanted) {
            QString title;
            XSession::waitUntil([&] { return (title = xdo({QStringLiteral("getwindowname"), window})) == wanted; });
            return title;
        };

        // The image on screen.
        QString window;
        int count = 0;
        XSession::waitUntil(
            [&] {
                if (!xs.editorRunning()) return true;
                window = m_xs->findWindow(QStringLiteral("green.png"));
                shot = grab();
                colourBox(shot, colour, &count);
                return !window.isEmpty() && count >= 300 * 200 * 9 / 10;
            },
            60000, 200);
        if (window.isEmpty() || count < 300 * 200 * 9 / 10)
            return finish(QStringLiteral("the image did not appear (%1 of its pixels on the screen)").arg(count));
        // A paintbrush stroke (B) across the middle of the window (where the image is centred) modifies
        // it; Ctrl+S saves it in place. B marks the brush in the tool panel: the screen changes.
        const QPoint c = m_xs->windowGeometry(window).center();
        xdo({QStringLiteral("mousemove"), QString::number(c.x()), QString::number(c.y())});
        if (!xs.focusWindow(window)) return finish(QStringLiteral("the main window did not take the focus"));
        if (xs.keyAndWaitForChange(QStringLiteral("b")).isNull())
            return finish(QStringLiteral("B changed nothing on the screen"));
        xdo({QStringLiteral("mousemove"), QString::number(c.x() - 100), QString::number(c.y()),
             QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"), QString::number(c.x()),
             QString::number(c.y()), QStringLiteral("mousemove"), QString::number(c.x() + 100),
             QString::number(c.y()), QStringLiteral("mouseup"), QStringLiteral("1"), QStringLiteral("mousemove"),
             QStringLiteral("5"), QStringLiteral("5")});
        QString title = waitTitle(window, QStringLiteral("green.png* - Morvanta"));
        if (title != QLatin1String("green.png* - Morvanta")) return finish(QStringLiteral("not modified: ") + title);
        const QDateTime before = QFileInfo(imagePath).lastModified();
        keyToEditor(QStringLiteral("ctrl+s"));
        title = waitTitle(window, QStringLiteral("green.png - Morvanta"));
        if (title != QLatin1String("green.png - Morvanta")) return finish(QStringLiteral("not saved: ") + title);
        if (QImage(imagePath).pixel(150, 100) == image.pixel(150, 100) && QFileInfo(imagePath).lastModified() == before)
            return finish(QStringLiteral("the file was not rewritten"));

        // Ctrl+W closes it (saved: nothing is asked); the welcome screen shows its thumbnail.
        keyToEditor(QStringLiteral("ctrl+w"));
        title = waitTitle(window, QStringLiteral("Morvanta"));
        if (title != QLatin1String("Morvanta")) return finish(QStringLiteral("not closed: ") + title);
        QRect tile;
        XSession::waitUntil(
            [&] {
                shot = grab();
                tile = colourBox(shot, colour, &count);
                // The thumbnail fits a 120 x 120 tile: about 120 x 80 of green, cut by the stroke.
                return count > 2000 && tile.width() <= 130 && tile.height() <= 130;
            },
            60000, 200);
        shot.save(dir.filePath(QStringLiteral("welcome.png")));
        shot.save(QDir::temp().filePath(QStringLiteral("morvanta-recent-welcome.png")));
        if (!(count > 2000 && tile.width() <= 130 && tile.height() <= 130 && tile.width() >= 100))
            return finish(QStringLiteral("no thumbnail on the welcome screen (%1 pixels in %2 x %3)")
                              .arg(count)
                              .arg(tile.width())
                              .arg(tile.height()));
        // It sits in the lower half of the window, where the recent row is.
        if (tile.top() < shot.height() / 2 - 40) return finish(QStringLiteral("the thumbnail is not in the recent row"));

        // Ctrl+N and Enter: a white 800 x 600 project, untitled and modified.
        keyToEditor(QStringLiteral("ctrl+n"));
        const QString dialog = xs.waitForWindow(QStringLiteral("New Project"));
        if (dialog.isEmpty()) return finish(QStringLiteral("Ctrl+N showed no dialog"));
        // Its controls drawn and still before the key.
        shot = xs.waitForDrawn(dialog);
        if (shot.isNull()) return finish(QStringLiteral("the New Project dialog did not settle"));
        grab().save(QDir::temp().filePath(QStringLiteral("morvanta-recent-newdialog.png")));
        xs.focusAndKey(QStringLiteral("Return"), QStringLiteral("New Project"));
        title = waitTitle(window, QStringLiteral("Untitled* - Morvanta"));
        if (title != QLatin1String("Untitled* - Morvanta")) return finish(QStringLiteral("no new project: ") + title);
        QSize white;
        XSession::waitUntil(
            [&] {
                shot = grab();
                white = whiteBlock(shot);
                return white.width() >= 790 && white.height() >= 590;
            },
            60000, 200);
        shot.save(QDir::temp().filePath(QStringLiteral("morvanta-recent-new.png")));
        if (white.width() < 790 || white.height() < 590 || white.width() > 810 || white.height() > 610)
            return finish(QStringLiteral("no white 800 x 600 page: %1 x %2").arg(white.width()).arg(white.height()));

        // Ctrl+Alt+I, width 400 (the height follows the proportions), Enter twice: a white 400 x 300 page.
        keyToEditor(QStringLiteral("ctrl+alt+i"));
        const QString resize = xs.waitForWindow(QStringLiteral("^Resize Image$"));
        if (resize.isEmpty()) return finish(QStringLiteral("Ctrl+Alt+I showed no dialog"));
        // Its controls drawn (the width field focused, its text selected) and still before the keys.
        if (xs.waitForDrawn(resize).isNull())
            return finish(QStringLiteral("the Resize Image dialog did not settle"));
        // Each digit once the field shows the one before (a key sent before the number entry has opened
        // its editor is lost); the first Return ends the entry (the height follows), the second accepts.
        if (!xs.typeInto(QStringLiteral("^Resize Image$"), {QStringLiteral("4"), QStringLiteral("0"), QStringLiteral("0"),
                                                           QStringLiteral("Return")}))
            return finish(QStringLiteral("the Resize Image dialog did not show the keys typed"));
        xs.focusAndKey(QStringLiteral("Return"), QStringLiteral("^Resize Image$"));
        if (!xs.waitForNoWindow(QStringLiteral("^Resize Image$")))
            return finish(QStringLiteral("the Resize Image dialog stayed open"));
        // The resize has applied once the page is 400 x 300 (the view may show other sizes while it
        // redraws); what was seen last is reported when it never is.
        const auto resized = [](const QSize& w) {
            return w.width() >= 390 && w.height() >= 290 && w.width() <= 410 && w.height() <= 310;
        };
        XSession::waitUntil(
            [&] {
                shot = grab();
                white = whiteBlock(shot);
                return resized(white);
            },
            60000, 200);
        shot.save(QDir::temp().filePath(QStringLiteral("morvanta-recent-resized.png")));
        if (!resized(white))
            return finish(QStringLiteral("no white 400 x 300 page after Resize Image: %1 x %2").arg(white.width()).arg(white.height()));
        finish(QString());
    }
};

QTEST_MAIN(TestRecentSmoke)
#include "tst_recentsmoke.moc"
