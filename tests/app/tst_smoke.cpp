#include "support/XSession.h"

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

// Starts the real program under a private X server with an image on its command line and checks
// that the image's pixels appear on the screen.
class TestSmoke : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void imageAppearsOnScreen()
    {
        QTemporaryDir dir;
        XSession xs(QStringLiteral("smoke"));
        const QString missing = xs.missingProgram(XSession::Server | XSession::Screenshots);
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));

        QVERIFY(dir.isValid());
        // Four solid quadrants in colours no part of the interface uses.
        QImage image(160, 120, QImage::Format_ARGB32);
        const QRgb colours[4] = {qRgb(250, 20, 140), qRgb(20, 230, 90), qRgb(240, 220, 10),
                                 qRgb(30, 60, 250)};
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x)
                image.setPixel(x, y, colours[(y / 60) * 2 + x / 80]);
        const QString imagePath = dir.filePath(QStringLiteral("quadrants.png"));
        QVERIFY(image.save(imagePath));

        QVERIFY2(xs.startServer(dir.path(), {90, 1, 0, 400}), qPrintable(xs.error()));
        QVERIFY2(xs.startEditor({imagePath}), qPrintable(xs.error()));

        // Shown at 100 %: every quadrant's 80 x 60 pixels (allowing for the frame's edges).
        const auto allQuadrants = [&](const QImage& shot) {
            for (const QRgb colour : colours) {
                int count = 0;
                screen::colourBox(shot, colour, &count);
                if (count < 80 * 60 * 9 / 10) return false;
            }
            return true;
        };
        QImage shot;
        if (!xs.waitForScreen(allQuadrants, 60, 500, &shot))
            return xs.finish(QStringLiteral("the image did not appear on screen"), shot);
        xs.finish();
        // The program writes nothing to standard output or standard error.
        const QByteArray output = xs.programOutput();
        QVERIFY2(output.isEmpty(), output.constData());
    }
};

QTEST_GUILESS_MAIN(TestSmoke)
#include "tst_smoke.moc"
