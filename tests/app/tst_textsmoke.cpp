#include "support/XSession.h"

#include <QImage>
#include <QList>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

// Starts the real program under a private X server with an image, picks the text tool with T, clicks
// into the image and types "Bee" (B and E are also tool keys: they must type), stops editing with
// Escape and undoes the typing and the layer with Ctrl+Z, checking the screen after each step.
class TestTextSmoke : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void typeAndUndo()
    {
        QTemporaryDir dir;
        XSession xs(QStringLiteral("text"));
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

        const QRect area = box.adjusted(2, 2, -2, -2);
        // Waits until the text's dark box inside the image satisfies the check.
        auto waitFor = [&](const std::function<bool(const QRect&)>& check, QRect* seen) {
            return XSession::waitUntil(
                [&] {
                    shot = xs.grab();
                    if (shot.isNull()) return false;
                    *seen = screen::darkBox(shot, area, 60);
                    return check(*seen);
                },
                60000, 200);
        };
        QRect dark;
        // The brush outline under the pointer is no text.
        QVERIFY(xs.xdo({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")}));
        if (!waitFor([](const QRect& r) { return r.isNull(); }, &dark))
            return xs.finish(QStringLiteral("the image has dark pixels before any text"), shot);

        // A click on the empty menu bar gives the window the keyboard.
        const QString mainWindow = xs.findWindow(QStringLiteral("Morvanta"));
        QVERIFY(xs.click(QPoint(700, 10)));
        QVERIFY2(XSession::waitUntil([&] { return xs.xdoText({QStringLiteral("getwindowfocus")}) == mainWindow; }, 10000),
                 "the click on the menu bar did not give the window the focus");
        // T marks the text tool in the tool panel; the click then starts a text box there.
        const int x = box.left() + 40, y = box.top() + 60;
        QVERIFY(xs.moveTo(QPoint(x, y)));
        if (xs.keyAndWaitForChange(QStringLiteral("t")).isNull())
            return xs.finish(QStringLiteral("T changed nothing on the screen"), xs.grab());
        const QImage beforeClick = xs.grab();
        QVERIFY(xs.xdo({QStringLiteral("click"), QStringLiteral("1")}));
        if (xs.waitForDifference(beforeClick, box).isNull())
            return xs.finish(QStringLiteral("the click of the text tool started no text box"), xs.grab());
        // Each letter widens the text: a letter that switched tools instead would not. B and E are
        // tool keys (paintbrush, ellipse selection), and the scene checks every key it is given
        // against the window's shortcuts once more.
        QList<int> widths;
        for (const QString& key : {QStringLiteral("shift+b"), QStringLiteral("e"), QStringLiteral("e")}) {
            QVERIFY(xs.key(key));
            const int before = widths.isEmpty() ? 0 : widths.last();
            if (!waitFor([before](const QRect& r) { return !r.isNull() && r.width() > before + 4; }, &dark))
                return xs.finish(QStringLiteral("the letter %1 of \"Bee\" did not appear").arg(key), shot);
            widths.append(dark.width());
        }
        // The text is at the click, about one line high.
        QVERIFY2(qAbs(dark.left() - x) < 20, qPrintable(QStringLiteral("text at x %1").arg(dark.left())));
        QVERIFY(dark.top() >= y - 5 && dark.bottom() < y + 80);
        if (qEnvironmentVariableIsSet("MORVANTA_TEXT_SHOT")) shot.save(qEnvironmentVariable("MORVANTA_TEXT_SHOT"));
        // Escape stops editing; Ctrl+Z then reaches the Edit menu.
        QVERIFY(xs.key(QStringLiteral("Escape")));
        QVERIFY(xs.xdo({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")}));
        // The run of typing is one step: Ctrl+Z takes the whole word back.
        QVERIFY(xs.key(QStringLiteral("ctrl+z")));
        if (!waitFor([](const QRect& r) { return r.isNull(); }, &dark))
            return xs.finish(QStringLiteral("Ctrl+Z did not take the text back"), shot);
        // The last undo removes the empty layer: the image is as it was.
        QVERIFY(xs.key(QStringLiteral("ctrl+z")));
        int count = 0;
        XSession::waitUntil(
            [&] {
                shot = xs.grab();
                screen::colourBox(shot, colour, &count);
                return count >= 300 * 200 * 9 / 10;
            },
            60000, 200);
        if (count < 300 * 200 * 9 / 10) return xs.finish(QStringLiteral("the image did not come back"), shot);
        xs.finish();
    }
};

QTEST_MAIN(TestTextSmoke)
#include "tst_textsmoke.moc"
