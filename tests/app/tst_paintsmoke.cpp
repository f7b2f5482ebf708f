#include "support/XSession.h"

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

// Starts the real program under a private X server with an image, drags the mouse across the image
// with the paintbrush (the tool current at start), checks the stroke on the screen, undoes it with
// Ctrl+Z and checks that it is gone.
class TestPaintSmoke : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void paintAndUndo()
    {
        QTemporaryDir dir;
        XSession xs(QStringLiteral("paint"));
        const QString missing = xs.missingProgram();
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));

        QVERIFY(dir.isValid());
        const QRgb colour = qRgb(250, 20, 140);
        QImage image(300, 200, QImage::Format_ARGB32);
        image.fill(colour);
        const QString imagePath = dir.filePath(QStringLiteral("pink.png"));
        QVERIFY(image.save(imagePath));

        QVERIFY2(xs.startServer(dir.path(), {500, 1, 0, 400}), qPrintable(xs.error()));
        QVERIFY2(xs.startEditor({imagePath}), qPrintable(xs.error()));

        // Wait for the image: 300 x 200 pink pixels at 100 %.
        QImage shot;
        const QRect box = xs.waitForColour(colour, 300 * 200 * 9 / 10, &shot);
        if (box.isNull()) return xs.finish(QStringLiteral("the image did not appear on screen"), shot);

        // The paintbrush (B); Move is the start tool.
        QVERIFY(xs.moveTo(box.center()));
        // B marks the brush in the tool panel: the screen changes before the drag.
        QVERIFY(xs.focusWindow(xs.findWindow(QStringLiteral("Morvanta"))));
        if (xs.keyAndWaitForChange(QStringLiteral("b")).isNull())
            return xs.finish(QStringLiteral("B changed nothing on the screen"), xs.grab());
        // Drag across the middle of the image with the left button.
        const int y = box.center().y();
        const int x0 = box.left() + 40, x1 = box.right() - 40;
        QVERIFY(xs.dragAlongX(y, x0, x1, 10, 20));
        // Move away so that the brush outline does not count as paint.
        QVERIFY(xs.moveTo(QPoint(5, 5)));

        const QRect band(x0 + 10, y - 3, x1 - x0 - 20, 7);
        const bool painted = XSession::waitUntil(
            [&] {
                shot = xs.grab();
                return !shot.isNull() && screen::darkPixels(shot, band) >= band.width() * band.height() * 8 / 10;
            },
            60000, 200);
        if (!painted) return xs.finish(QStringLiteral("the stroke did not appear on screen"), shot);
        // Above and below the 16-pixel brush the image is untouched.
        QCOMPARE(screen::darkPixels(shot, QRect(x0, y - 30, x1 - x0, 10)), 0);

        QVERIFY(xs.key(QStringLiteral("ctrl+z")));
        const bool undone = XSession::waitUntil(
            [&] {
                shot = xs.grab();
                int count = 0;
                screen::colourBox(shot, colour, &count);
                return !shot.isNull() && screen::darkPixels(shot, band) == 0 && count >= 300 * 200 * 9 / 10;
            },
            60000, 200);
        if (!undone) return xs.finish(QStringLiteral("Ctrl+Z did not undo the stroke"), shot);
        xs.finish();
    }
};

QTEST_MAIN(TestPaintSmoke)
#include "tst_paintsmoke.moc"
