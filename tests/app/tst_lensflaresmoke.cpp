#include "support/XSession.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "support/ScreenMenus.h"

// Starts the real program under a private X server with a dark photo, opens Filter > Lighting > Lens
// Flare with the mouse, picks the fourth look, clicks the canvas, accepts, finds the brightest area of
// the picture at the click, and undoes: every pixel of the picture comes back.
class TestLensFlareSmoke : public QObject
{
    Q_OBJECT
private:
    XSession* m_xs = nullptr;

    bool moveTo(int x, int y)
    {
        return m_xs->moveTo(QPoint(x, y));
    }

    bool click(int x, int y) { return moveTo(x, y) && m_xs->xdo({QStringLiteral("click"), QStringLiteral("1")}); }

    // The visible window of a process whose name is `name`, with its geometry.
    QRect windowNamed(qint64 pid, const QString& name)
    {
        QByteArray out;
        m_xs->xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)},
            &out);
        for (const QByteArray& idLine : out.split('\n')) {
            const QString id = QString::fromLatin1(idLine.trimmed());
            if (id.isEmpty()) continue;
            QByteArray title;
            if (!m_xs->xdo({QStringLiteral("getwindowname"), id}, &title) || QString::fromUtf8(title.trimmed()) != name)
                continue;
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
            if (w > 1 && h > 1) return QRect(x, y, w, h);
        }
        return QRect();
    }

    // The picture: the bounding box of the photo's own colours outside the navigator's corner.
    static QRect pictureBox(const QImage& shot, const QImage& photo, int* count)
    {
        QSet<QRgb> colours;
        for (int y = 0; y < photo.height(); ++y)
            colours.insert(photo.pixel(0, y) & 0xffffff);
        QRect box;
        *count = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                if (screen::navigatorArea(shot).contains(x, y)) continue; // the navigator's copy, top right
                if (colours.contains(shot.pixel(x, y) & 0xffffff)) box |= QRect(x, y, 1, 1), ++*count;
            }
        return box;
    }

    // The centre of the brightest 9 x 9 patch inside box.
    static QPoint brightest(const QImage& shot, const QRect& box)
    {
        QPoint best;
        long bestSum = -1;
        for (int y = box.top() + 4; y <= box.bottom() - 4; y += 2)
            for (int x = box.left() + 4; x <= box.right() - 4; x += 2) {
                long sum = 0;
                for (int dy = -4; dy <= 4; ++dy)
                    for (int dx = -4; dx <= 4; ++dx)
                        sum += qGray(shot.pixel(x + dx, y + dy));
                if (sum > bestSum) bestSum = sum, best = QPoint(x, y);
            }
        return best;
    }

    static bool samePicture(const QImage& a, const QImage& b, const QRect& box)
    {
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                if ((a.pixel(x, y) & 0xffffff) != (b.pixel(x, y) & 0xffffff)) return false;
        return true;
    }

private Q_SLOTS:
    void presetFlareAtClickAndUndo()
    {
        QTemporaryDir dir;
        XSession xs(QStringLiteral("lensflare"));
        m_xs = &xs;
        const QString missing = xs.missingProgram();
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));

        QVERIFY(dir.isValid());
        // A dark evening sky: a vertical ramp of blues, one colour per row.
        QImage photo(400, 300, QImage::Format_ARGB32);
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x)
                photo.setPixel(x, y, qRgb(30 + y / 20, 40 + y / 15, 70 + y / 10));
        const QString imagePath = dir.filePath(QStringLiteral("evening.png"));
        QVERIFY(photo.save(imagePath));

        QVERIFY2(xs.startServer(dir.path(), {500, 1, 307, 400}), qPrintable(xs.error()));
        QVERIFY2(xs.startEditor({imagePath}), qPrintable(xs.error()));
        const qint64 pid = xs.editor().processId();

        // Wait for the picture at 100 %, the pointer away from it (the brush outline would show).
        QImage shot;
        QRect box, found;
        int count = 0;
        XSession::waitUntil(
            [&] {
                if (xs.editor().state() != QProcess::Running) return true;
                xs.moveTo(QPoint(1200, 880));
                shot = xs.grab();
                if (shot.isNull()) return false;
                found = pictureBox(shot, photo, &count);
                if (count >= 400 * 300 * 9 / 10 && found.width() == 400 && found.height() == 300) box = found;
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

        // Effects (the seventh title) > Lighting (the fifth row) > Lens Flare (the fourth row of the
        // submenu): titles, menus and rows found on the screen.
        {
            const QImage before = xs.grab();
            const QRect bar = screenmenus::menuBar(before);
            const QList<QPoint> titles = screenmenus::titles(before, bar);
            if (titles.size() < 10) return xs.finish(QStringLiteral("the menu bar shows fewer than ten titles"), before);
            QVERIFY(click(titles.at(6).x(), titles.at(6).y()));
            QList<QPoint> rows;
            XSession::waitUntil(
                [&] {
                    const QImage s = xs.grab();
                    const QList<QRect> open = screenmenus::popups(s, bar, before);
                    if (!open.isEmpty()) rows = screenmenus::entries(s, open.first());
                    return rows.size() >= 5;
                },
                20000, 100);
            if (rows.size() < 5) return xs.finish(QStringLiteral("the Effects menu did not open"), xs.grab());
            // The submenu: what opens beside the menu (it may touch it).
            const QImage withMenu = xs.grab();
            QVERIFY(moveTo(rows.at(4).x(), rows.at(4).y()));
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
                    return items.size() >= 4;
                },
                20000, 100);
            if (items.size() < 4) return xs.finish(QStringLiteral("the Lighting submenu did not open"), xs.grab());
            QVERIFY(moveTo(submenu.left() + 30, rows.at(4).y()));
            QVERIFY(click(items.at(3).x(), items.at(3).y()));
        }
        QRect dialog;
        XSession::waitUntil([&] { return !(dialog = windowNamed(pid, QStringLiteral("Lens Flare"))).isNull(); }, 60000, 100);
        if (dialog.isNull()) return xs.finish(QStringLiteral("the Lens Flare dialog did not open"), xs.grab());
        // Its thumbnails drawn and the preview of the first look done: the screen still.
        if (xs.waitForStill().isNull()) return xs.finish(QStringLiteral("the Lens Flare dialog did not settle"), xs.grab());

        // The fourth look: the first of the second row of thumbnails (128 x 80, 144 x 96 apart, from 8, 8
        // inside the controls, which sit 4 pixels inside the dialog). The preview on the picture changes.
        QImage before = xs.grab();
        QVERIFY(click(dialog.left() + 4 + 8 + 64, dialog.top() + 4 + 8 + 96 + 40));
        if (xs.waitForChange(before, box).isNull()) return xs.finish(QStringLiteral("picking the fourth look changed nothing"), xs.grab());
        // The light where the dialog does not cover the picture (the dialog opens clear of the
        // default light, so it may sit over any part of it): the first of these places left free.
        QPoint light;
        for (const QPoint& p : {QPoint(300, 200), QPoint(100, 250), QPoint(340, 270), QPoint(60, 60)})
            if (!dialog.adjusted(-20, -20, 20, 20).contains(box.topLeft() + p)) {
                light = box.topLeft() + p;
                break;
            }
        QVERIFY2(!light.isNull(), "the dialog covers every place tried on the picture");
        // The corner of the picture farthest from the light, and not under the dialog, stays dark.
        QPoint farCorner;
        for (const QPoint& c : {box.topLeft() + QPoint(2, 2), box.topRight() + QPoint(-2, 2),
                                box.bottomLeft() + QPoint(2, -2), box.bottomRight() + QPoint(-2, -2)})
            if (!dialog.contains(c) &&
                (farCorner.isNull() || (c - light).manhattanLength() > (farCorner - light).manhattanLength()))
                farCorner = c;
        QVERIFY(!farCorner.isNull());
        before = xs.grab();
        QVERIFY(click(light.x(), light.y()));
        QVERIFY(moveTo(1200, 880));
        if (xs.waitForChange(before, box).isNull()) return xs.finish(QStringLiteral("the click did not move the light"), xs.grab());
        shot = xs.grab();
        shot.save(QDir::temp().filePath(QStringLiteral("morvanta-lensflare-dialog.png")));

        if (!xs.xdo({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"),
                     QStringLiteral("Lens Flare"), QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                     QStringLiteral("key"), QStringLiteral("Return")},
                    nullptr, 20000))
            return xs.finish(QStringLiteral("the dialog did not take Return"), shot);

        // The dialog gone and the flare on the picture: its brightest area at the click.
        QPoint peak;
        const bool placed = XSession::waitUntil(
            [&] {
                shot = xs.grab();
                if (shot.isNull() || !windowNamed(pid, QStringLiteral("Lens Flare")).isNull()) return false;
                peak = brightest(shot, box);
                return (peak - light).manhattanLength() <= 12 && qGray(shot.pixel(light)) > 200;
            },
            60000, 200);
        shot.save(QDir::temp().filePath(QStringLiteral("morvanta-lensflare-applied.png")));
        if (!placed)
            return xs.finish(QStringLiteral("the brightest area is at (%1, %2), not at the click (%3, %4)")
                              .arg(peak.x()).arg(peak.y()).arg(light.x()).arg(light.y()),
                          shot);
        // The look's bright core is white; the far corner stays dark.
        QVERIFY(qGray(shot.pixel(farCorner)) < 120);

        // Undo from the window: a click on the empty end of the menu bar gives it the keyboard.
        const QString mainWindow = xs.findWindow(QStringLiteral("Morvanta"));
        QVERIFY(click(1000, 10));
        QVERIFY2(XSession::waitUntil([&] { return xs.xdoText({QStringLiteral("getwindowfocus")}) == mainWindow; }, 10000),
                 "the click on the menu bar did not give the window the focus");
        QVERIFY(xs.key(QStringLiteral("ctrl+z")));
        const bool undone = XSession::waitUntil(
            [&] {
                shot = xs.grab();
                return !shot.isNull() && samePicture(shot, original, box);
            },
            60000, 200);
        if (!undone) return xs.finish(QStringLiteral("undo did not restore every pixel of the picture"), shot);
        xs.finish();
    }
};

QTEST_MAIN(TestLensFlareSmoke)
#include "tst_lensflaresmoke.moc"
