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
            for (int attempt = 0; attempt < 25; ++attempt) {
                QTest::qWait(300);
                shot = xs.grab();
                if (shot.isNull()) continue;
                *seen = screen::darkBox(shot, area, 60);
                if (check(*seen)) return true;
            }
            return false;
        };
        QRect dark;
        // The brush outline under the pointer is no text.
        QVERIFY(xs.xdo({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")}));
        if (!waitFor([](const QRect& r) { return r.isNull(); }, &dark))
            return xs.finish(QStringLiteral("the image has dark pixels before any text"), shot);

        // A click on the empty menu bar gives the window the keyboard.
        QVERIFY(xs.xdo({QStringLiteral("mousemove"), QStringLiteral("700"), QStringLiteral("10")}));
        QVERIFY(xs.xdo({QStringLiteral("click"), QStringLiteral("1")}));
        QTest::qWait(300);
        const int x = box.left() + 40, y = box.top() + 60;
        QVERIFY(xs.xdo({QStringLiteral("mousemove"), QString::number(x), QString::number(y)}));
        QTest::qWait(300);
        QVERIFY(xs.key(QStringLiteral("t")));
        QTest::qWait(500);
        QVERIFY(xs.xdo({QStringLiteral("click"), QStringLiteral("1")}));
        QTest::qWait(500);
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
        QTest::qWait(300);
        QVERIFY(xs.xdo({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")}));
        // The run of typing is one step: Ctrl+Z takes the whole word back.
        QVERIFY(xs.key(QStringLiteral("ctrl+z")));
        if (!waitFor([](const QRect& r) { return r.isNull(); }, &dark))
            return xs.finish(QStringLiteral("Ctrl+Z did not take the text back"), shot);
        // The last undo removes the empty layer: the image is as it was.
        QVERIFY(xs.key(QStringLiteral("ctrl+z")));
        int count = 0;
        for (int attempt = 0; attempt < 10; ++attempt) {
            QTest::qWait(300);
            shot = xs.grab();
            screen::colourBox(shot, colour, &count);
            if (count >= 300 * 200 * 9 / 10) break;
        }
        if (count < 300 * 200 * 9 / 10) return xs.finish(QStringLiteral("the image did not come back"), shot);
        xs.finish();
    }
};

QTEST_MAIN(TestTextSmoke)
#include "tst_textsmoke.moc"
