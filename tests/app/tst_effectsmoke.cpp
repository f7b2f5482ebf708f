#include "support/XSession.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "support/ScreenMenus.h"

// Starts the real program under a private X server with an image that has a transparent margin, applies
// a drop shadow through its dialog after turning the angle dial to the left, checks the shadow on the
// left of the image on the screen, pixelates the image, and undoes both.
class TestEffectSmoke : public QObject
{
    Q_OBJECT
private:
    XSession* m_xs = nullptr;

    bool click(int x, int y)
    {
        return m_xs->click(QPoint(x, y));
    }

    // Opens a menu of the menu bar by clicking its title (the title-th, found on the screen), then walks
    // it with the arrow keys: `down` rows down, and for a submenu Right and `subDown` more rows, then
    // Return.
    bool menu(int title, int down, int subDown = -1)
    {
        const QImage shot = m_xs->grab();
        const QList<QPoint> titles = screenmenus::titles(shot, screenmenus::menuBar(shot));
        if (titles.size() <= title || !click(titles.at(title).x(), titles.at(title).y())) return false;
        // The menu opens; each arrow key then moves its highlight or opens the submenu.
        if (m_xs->waitForChange(shot).isNull()) return false;
        QStringList sequence;
        for (int i = 0; i < down; ++i)
            sequence << QStringLiteral("Down");
        if (subDown >= 0) {
            sequence << QStringLiteral("Right");
            for (int i = 0; i < subDown; ++i)
                sequence << QStringLiteral("Down");
        }
        return m_xs->keysEachChanging(sequence) && m_xs->key(QStringLiteral("Return"));
    }

    // The program's filter dialog once it is there and drawn, or a null rectangle.
    QRect waitForDialog(qint64 pid)
    {
        QRect dialog;
        XSession::waitUntil([&] { return !(dialog = dialogOf(pid)).isNull(); }, 60000, 100);
        if (dialog.isNull() || m_xs->waitForDrawn(dialog).isNull()) return QRect();
        return dialog;
    }

    static double meanGrey(const QImage& shot, const QRect& r)
    {
        double sum = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                sum += qGray(shot.pixel(x, y));
        return sum / double(r.width() * r.height());
    }

    // Runs of equal colour along a row: a pixelated row has long ones.
    static int longestRun(const QImage& shot, int y, int x0, int x1)
    {
        int best = 1, run = 1;
        for (int x = x0 + 1; x <= x1; ++x) {
            run = shot.pixel(x, y) == shot.pixel(x - 1, y) ? run + 1 : 1;
            best = std::max(best, run);
        }
        return best;
    }

    // The visible top-level windows of a process with their geometries.
    QList<QPair<QString, QRect>> windowsOf(qint64 pid)
    {
        QList<QPair<QString, QRect>> result;
        QByteArray out;
        m_xs->xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)},
            &out);
        for (const QByteArray& idLine : out.split('\n')) {
            const QString id = QString::fromLatin1(idLine.trimmed());
            if (id.isEmpty()) continue;
            QByteArray geometry;
            if (!m_xs->xdo({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id}, &geometry)) continue;
            int x = 0, y = 0, w = 0, h = 0;
            for (const QByteArray& line : geometry.split('\n')) {
                const QList<QByteArray> kv = line.split('=');
                if (kv.size() != 2) continue;
                const int v = kv[1].toInt();
                if (kv[0] == "X") x = v;
                if (kv[0] == "Y") y = v;
                if (kv[0] == "WIDTH") w = v;
                if (kv[0] == "HEIGHT") h = v;
            }
            if (w > 1 && h > 1) result.append({id, QRect(x, y, w, h)});
        }
        return result;
    }

    // The filter dialog: a visible window of the program about 300 pixels wide.
    QRect dialogOf(qint64 pid)
    {
        for (const auto& [id, geometry] : windowsOf(pid))
            if (geometry.width() >= 300 && geometry.width() < 500 && geometry.height() < 400) return geometry;
        return QRect();
    }

private Q_SLOTS:
    void shadowPixelateUndo()
    {
        QTemporaryDir dir;
        XSession xs(QStringLiteral("effects"));
        m_xs = &xs;
        const QString missing = xs.missingProgram();
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));

        QVERIFY(dir.isValid());
        // 300 x 200 with a 40-pixel transparent margin; inside, stripes of pink and green 3 pixels wide.
        const QRgb pink = qRgb(250, 20, 140), green = qRgb(20, 200, 60);
        QImage image(300, 200, QImage::Format_ARGB32);
        image.fill(0);
        for (int y = 40; y < 160; ++y)
            for (int x = 40; x < 260; ++x)
                image.setPixel(x, y, ((x / 3) % 2) ? pink : green);
        const QString imagePath = dir.filePath(QStringLiteral("stripes.png"));
        QVERIFY(image.save(imagePath));

        QVERIFY2(xs.startServer(dir.path(), {500, 1, 211, 400}), qPrintable(xs.error()));
        QVERIFY2(xs.startEditor({imagePath}), qPrintable(xs.error()));

        // The stripes at 100 %: their box is the image's opaque part.
        QImage shot, original;
        QRect box;
        const auto imageShown = [&](const QImage& s) {
            int count = 0;
            box = screen::colourBox(s, pink, &count);
            return count >= 110 * 120 * 9 / 10 && box.width() > 200;
        };
        if (!xs.waitForScreen(imageShown, 60, 500, &shot)) return xs.finish(QStringLiteral("the image did not appear on screen"), shot);
        original = shot;
        const qint64 pid = xs.editor().processId();

        // Effects > Generate > Drop Shadow...
        // The menu bar's titles: File, Edit, Image, Layer, Select, Color, Effects, View, Window, Help.
        const int editTitle = 1, effectsTitle = 6;
        // A menu opened with the mouse has no row active: the first Down selects the first row.
        QVERIFY(menu(effectsTitle, 7, 6));
        QRect dialog = waitForDialog(pid);
        if (dialog.isNull()) return xs.finish(QStringLiteral("the drop shadow dialog did not open"), xs.grab());
        // The dial sits at the right of the three sliders, centred on them: click left of its centre to
        // point the shadow to the left (180 degrees); the dial turns.
        const QPoint dial = dialog.topLeft() + QPoint(4 + 205 + 25, 4 + 37);
        const QImage unturned = xs.grab();
        QVERIFY(xs.click(QPoint(dial.x() - 18, dial.y())));
        if (xs.waitForChange(unturned, dialog).isNull()) return xs.finish(QStringLiteral("the click did not turn the dial"), xs.grab());
        // Ok, in the button bar at the dialog's foot.
        QVERIFY(click(dialog.left() + 172, dialog.bottom() - 20));
        // Back over the image, out of the way of the band the test looks at.
        QVERIFY(xs.xdo({QStringLiteral("mousemove"), QString::number(box.center().x()), QString::number(box.center().y())}));

        // The shadow: a dark band left of the stripes, nothing on the right.
        const QRect left(box.left() - 7, box.top() + 20, 5, box.height() - 40);
        const QRect right(box.right() + 3, box.top() + 20, 5, box.height() - 40);
        const bool shadowed = XSession::waitUntil(
            [&] {
                shot = xs.grab();
                return !shot.isNull() && dialogOf(pid).isNull() && meanGrey(shot, left) < meanGrey(original, left) - 30 &&
                       std::abs(meanGrey(shot, right) - meanGrey(original, right)) < 3;
            },
            60000, 200);
        if (!shadowed) return xs.finish(QStringLiteral("no shadow appeared on the left of the image"), shot);
        const QImage shadowShot = shot;

        // Effects > Distort > Pixelate... (the sixth row), accepted at its defaults.
        QVERIFY(menu(effectsTitle, 6, 5));
        dialog = waitForDialog(pid);
        if (dialog.isNull()) return xs.finish(QStringLiteral("the pixelate dialog did not open"), xs.grab());
        QVERIFY(click(dialog.left() + 172, dialog.bottom() - 20));
        QVERIFY(xs.xdo({QStringLiteral("mousemove"), QString::number(box.center().x()), QString::number(box.center().y())}));
        const int row = box.top() + 45;
        const bool pixelated = XSession::waitUntil(
            [&] {
                shot = xs.grab();
                return !shot.isNull() && longestRun(shot, row, box.left() + 10, box.right() - 10) >= 9 &&
                       longestRun(original, row, box.left() + 10, box.right() - 10) <= 3;
            },
            60000, 200);
        if (!pixelated) return xs.finish(QStringLiteral("the image was not pixelated"), shot);

        // Undo both steps (Edit > Undo): the screen returns to the shadow, then to the original.
        QVERIFY(menu(editTitle, 1));
        QVERIFY(xs.xdo({QStringLiteral("mousemove"), QString::number(box.center().x()), QString::number(box.center().y())}));
        bool undone = XSession::waitUntil(
            [&] {
                shot = xs.grab();
                return !shot.isNull() && longestRun(shot, row, box.left() + 10, box.right() - 10) <= 3 &&
                       meanGrey(shot, left) < meanGrey(original, left) - 30;
            },
            60000, 200);
        if (!undone) return xs.finish(QStringLiteral("undo did not remove the pixelation"), shot);
        QVERIFY(menu(editTitle, 1));
        QVERIFY(xs.xdo({QStringLiteral("mousemove"), QString::number(box.center().x()), QString::number(box.center().y())}));
        undone = XSession::waitUntil(
            [&] {
                shot = xs.grab();
                int count = 0;
                screen::colourBox(shot, pink, &count);
                return !shot.isNull() && std::abs(meanGrey(shot, left) - meanGrey(original, left)) < 3 &&
                       count >= 110 * 120 * 9 / 10;
            },
            60000, 200);
        if (!undone) return xs.finish(QStringLiteral("undo did not remove the shadow"), shot);
        xs.finish();
    }
};

QTEST_MAIN(TestEffectSmoke)
#include "tst_effectsmoke.moc"
