#include "tools/StraightenTool.h"

#include "support/XSession.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

// The real program under a private X server with a pink image crossed by a black bar: S and a drag
// around the view's centre turn it by about ten degrees, Return applies it with auto-crop, and Ctrl+Z
// undoes it; turned again, W and a drag pull the bar, and Ctrl+Z puts it back; closing the project
// with Save writes the PNG, which has the auto-cropped size.
class TestStraightenWarpSmoke : public QObject
{
    Q_OBJECT
private:
    XSession* m_xs = nullptr;

    QString xdo(const QStringList& args) { return m_xs->xdoText(args); }

    static int differing(const QImage& a, const QImage& b, const QRect& r)
    {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) ++n;
        return n;
    }

    // A drag with the left button through the points, a move every 30 ms (the drag's speed; the editor
    // takes the events in order).
    void drag(const QList<QPoint>& points)
    {
        m_xs->moveTo(points.first());
        xdo({QStringLiteral("mousedown"), QStringLiteral("1")});
        for (const QPoint& p : points) {
            m_xs->moveTo(p);
            QTest::qWait(30);
        }
        xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
    }

    static QList<QPoint> arc(const QPoint& centre, int radius, double degrees)
    {
        QList<QPoint> points;
        for (int i = 0; i <= 10; ++i) {
            const double a = degrees * i / 10.0 * M_PI / 180.0;
            points << centre + QPoint(int(std::lround(radius * std::cos(a))), int(std::lround(radius * std::sin(a))));
        }
        return points;
    }

private Q_SLOTS:
    void straightenWarpUndoSave()
    {
        QTemporaryDir dir;
        XSession xs(QStringLiteral("straightenwarp"));
        m_xs = &xs;
        const QString missing = xs.missingProgram();
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));

        QVERIFY(dir.isValid());
        const QRgb pink = qRgb(250, 20, 140);
        QImage image(300, 200, QImage::Format_ARGB32);
        image.fill(pink);
        for (int y = 0; y < 200; ++y)
            for (int x = 140; x < 160; ++x) image.setPixel(x, y, qRgb(0, 0, 0));
        const QString imagePath = dir.filePath(QStringLiteral("pink.png"));
        QVERIFY(image.save(imagePath));
        const int pinkPixels = 280 * 200;

        QVERIFY2(xs.startServer(dir.path(), {300, 11, 0, 650}), qPrintable(xs.error()));
        QVERIFY2(xs.startEditor({imagePath}), qPrintable(xs.error()));
        QImage shot;
        xs.killEditorAtFinish();
        auto finish = [&](const QString& failure) { xs.finish(failure, shot); };

        QString window;
        QRect box;
        int count = 0;
        XSession::waitUntil(
            [&] {
                if (xs.editor().state() != QProcess::Running) return true;
                window = m_xs->findWindow(QStringLiteral("pink.png"));
                shot = xs.grab();
                box = shot.isNull() ? QRect() : screen::colourBox(shot, pink, &count);
                return !window.isEmpty() && count >= pinkPixels * 9 / 10;
            },
            60000, 200);
        if (window.isEmpty() || count < pinkPixels * 9 / 10)
            return finish(QStringLiteral("the image did not appear (%1 of its pixels shown)").arg(count));
        auto title = [&] { return xdo({QStringLiteral("getwindowname"), window}); };
        auto waitTitle = [&](const QString& wanted) { return XSession::waitUntil([&] { return title() == wanted; }); };
        const QString modified = QStringLiteral("pink.png* - Morvanta");
        const QString clean = QStringLiteral("pink.png - Morvanta");

        // S, a drag of ten degrees clockwise around the image's centre (the view's centre), Return. The
        // key and the drag reach the editor in order (S may find the tool already current: nothing
        // shows it).
        auto straighten = [&]() {
            xs.focusWindow(window);
            xdo({QStringLiteral("key"), QStringLiteral("s")});
            drag(arc(box.center(), 90, 10.0));
            xdo({QStringLiteral("key"), QStringLiteral("Return")});
            xdo({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")});
        };
        straighten();
        if (!waitTitle(modified)) return finish(QStringLiteral("Return did not apply the turn: ") + title());
        xdo({QStringLiteral("key"), QStringLiteral("ctrl+z")});
        if (!waitTitle(clean)) return finish(QStringLiteral("Ctrl+Z did not undo the turn: ") + title());
        XSession::waitUntil(
            [&] {
                shot = xs.grab();
                box = screen::colourBox(shot, pink, &count);
                return count >= pinkPixels * 9 / 10;
            },
            60000, 200);
        if (count < pinkPixels * 9 / 10)
            return finish(QStringLiteral("the undone turn did not show the whole image (%1 of its pixels)").arg(count));

        straighten();
        if (!waitTitle(modified)) return finish(QStringLiteral("the second turn did not apply"));
        // W (the straighten tool's grid goes), then a pull of the bar to the right from the middle of
        // the shown image.
        if (xs.keyAndWaitForChange(QStringLiteral("w")).isNull())
            return finish(QStringLiteral("W changed nothing on the screen"));
        const QImage turned = xs.grab();
        shot = turned;
        box = screen::colourBox(turned, pink, &count);
        if (count < 1000) return finish(QStringLiteral("the turned image is not shown"));
        const QPoint c = box.center();
        drag({c, c + QPoint(10, 0), c + QPoint(20, 0), c + QPoint(30, 0), c + QPoint(40, 0)});
        xdo({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")});
        const QRect around(c.x() - 100, c.y() - 60, 200, 120);
        const bool warped = XSession::waitUntil(
            [&] {
                shot = xs.grab();
                return !shot.isNull() && differing(shot, turned, around) > 300;
            },
            60000, 200);
        if (!warped) return finish(QStringLiteral("the warp did not show"));
        xdo({QStringLiteral("key"), QStringLiteral("ctrl+z")});
        const bool undone = XSession::waitUntil(
            [&] {
                shot = xs.grab();
                return !shot.isNull() && differing(shot, turned, around) < 20;
            },
            60000, 200);
        if (!undone) return finish(QStringLiteral("Ctrl+Z did not undo the warp"));
        if (title() != modified) return finish(QStringLiteral("the turn should still be there: ") + title());

        // Close with Save: the PNG on disk is the auto-cropped canvas.
        xs.focusWindow(window);
        xdo({QStringLiteral("key"), QStringLiteral("ctrl+w")});
        const QString question = xs.waitForWindow(QStringLiteral("Confirm Close Project"));
        if (question.isEmpty()) return finish(QStringLiteral("Ctrl+W did not ask"));
        if (xs.waitForDrawn(question).isNull()) return finish(QStringLiteral("the question did not settle"));
        xs.focusWindow(question);
        xdo({QStringLiteral("key"), QStringLiteral("Return")});
        if (!waitTitle(QStringLiteral("Morvanta"))) return finish(QStringLiteral("Save did not close: ") + title());
        finish(QString());

        const QImage saved(imagePath);
        QVERIFY(!saved.isNull());
        const QRect expected = StraightenTool::inscribedRect(300, 200, float(10.0 * M_PI / 180.0));
        QVERIFY2(std::abs(saved.width() - expected.width()) <= 6 && std::abs(saved.height() - expected.height()) <= 4,
                 qPrintable(QStringLiteral("saved %1 x %2").arg(saved.width()).arg(saved.height())));
        // Auto-crop leaves no uncovered corner (the rectangle touches the turned edges at its corners, so
        // the corner pixels themselves are partly covered).
        for (const QPoint& p : {QPoint(2, 2), QPoint(saved.width() - 3, 2), QPoint(2, saved.height() - 3),
                                QPoint(saved.width() - 3, saved.height() - 3)})
            QCOMPARE(qAlpha(saved.pixel(p)), 255);
    }
};

QTEST_MAIN(TestStraightenWarpSmoke)
#include "tst_straightenwarpsmoke.moc"
