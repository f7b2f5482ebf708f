#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "support/ScreenMenus.h"
#include "support/XSession.h"

// Starts the real program under a private X server with a picture of two halves and checks on the
// screen: Image > Rotate Canvas 90° CW puts the left half on top, undo puts it back; Copy, Select All,
// Clear Selection and Paste bring the picture back exactly where it was (the pasted layer over the old
// pixels); a PNG that another program puts on the X clipboard is pasted centred on the canvas; and
// that program reads back the image the editor then copies.
class TestClipboardSmoke : public QObject
{
    Q_OBJECT
private:
    XSession* m_xs = nullptr;

    QImage grab() { return m_xs->grab(); }
    bool xdo(const QStringList& args) { return m_xs->xdo(args); }

    // Keys reach the focused window in order, each command run before the next key is taken.
    bool key(const QString& keys)
    {
        return m_xs->key(keys);
    }

    // The colour fills a box of w x h (at least 90 % of it shows; the marching ants may cross it).
    static bool shows(const QImage& shot, QRgb colour, int w, int h, QRect* box)
    {
        int count = 0;
        *box = screen::colourBox(shot, colour, &count);
        return box->width() == w && box->height() == h && count >= w * h * 9 / 10;
    }

private Q_SLOTS:
    void rotateCopyPasteAndOtherPrograms()
    {
        QTemporaryDir dir;
        XSession xs(QStringLiteral("clipboard"));
        if (const QString missing = xs.missingProgram(); !missing.isEmpty()) QSKIP(qPrintable(missing));
        m_xs = &xs;

        QVERIFY(dir.isValid());
        // Left half pink, right half green; the other program's image is blue.
        const QRgb a = qRgb(250, 20, 140), b = qRgb(20, 200, 60), c = qRgb(30, 60, 230);
        QImage image(300, 200, QImage::Format_ARGB32);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x) image.setPixel(x, y, x < 150 ? a : b);
        const QString imagePath = dir.filePath(QStringLiteral("halves.png"));
        QVERIFY(image.save(imagePath));
        QImage other(60, 40, QImage::Format_ARGB32);
        other.fill(c);
        const QString otherPath = dir.filePath(QStringLiteral("other.png"));
        QVERIFY(other.save(otherPath));

        QVERIFY2(xs.startServer(dir.path(), {500, 7, 3, 400}), qPrintable(xs.error()));
        QVERIFY2(xs.startEditor({imagePath}), qPrintable(xs.error()));
        // The other program, on the same display; it is ended before the editor.
        QProcess helper;
        helper.setProcessEnvironment(xs.environment());

        auto finish = [&](const QString& failure, const QImage& shot) {
            if (helper.state() != QProcess::NotRunning) {
                helper.kill();
                helper.waitForFinished(5000);
            }
            xs.finish(failure, shot);
        };
        QImage shot;
        auto waitFor = [&](const std::function<bool(const QImage&)>& condition, int attempts) {
            return xs.waitForScreen(condition, attempts, 400, &shot, 200);
        };

        // The picture as opened: pink left of green.
        QRect boxA, boxB;
        auto asOpened = [&](const QImage& s) {
            return shows(s, a, 150, 200, &boxA) && shows(s, b, 150, 200, &boxB) && boxA.right() + 1 == boxB.left() &&
                   boxA.top() == boxB.top();
        };
        if (!waitFor(asOpened, 80)) return finish(QStringLiteral("the image did not appear on screen"), shot);
        const QRect openedA = boxA, openedB = boxB;
        // The brush outline follows the pointer: keep it off the picture.
        QVERIFY(xdo({QStringLiteral("mousemove"), QStringLiteral("1200"), QStringLiteral("880")}));
        const QRect canvas = openedA | openedB;

        // Image > Rotate Canvas 90° CW (the third entry usable without a selection, after Resize Image and
        // Resize Canvas), the menu opened by a click on its title (the third, found on the screen): pink
        // on top of green.
        {
            const QImage bar = grab();
            const QList<QPoint> titles = screenmenus::titles(bar, screenmenus::menuBar(bar));
            QVERIFY(titles.size() >= 10);
            QVERIFY(m_xs->click(titles.at(2)));
            // The menu opens, then each Down moves its highlight, before the next key.
            if (m_xs->waitForChange(bar).isNull()) return finish(QStringLiteral("the Image menu did not open"), grab());
        }
        if (!m_xs->keysEachChanging({QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down")}))
            return finish(QStringLiteral("the Image menu's highlight did not move"), grab());
        QVERIFY(key(QStringLiteral("Return")));
        QVERIFY(xdo({QStringLiteral("mousemove"), QStringLiteral("1200"), QStringLiteral("880")}));
        if (!waitFor(
                [&](const QImage& s) {
                    return shows(s, a, 200, 150, &boxA) && shows(s, b, 200, 150, &boxB) &&
                           boxA.bottom() + 1 == boxB.top() && boxA.left() == boxB.left();
                },
                30))
            return finish(QStringLiteral("the canvas did not turn"), shot);
        shot.save(QDir::temp().filePath(QStringLiteral("morvanta-clipboard-rotated.png")));

        // Undo: back as opened, at the same place.
        QVERIFY(key(QStringLiteral("ctrl+z")));
        if (!waitFor([&](const QImage& s) { return asOpened(s) && boxA == openedA && boxB == openedB; }, 30))
            return finish(QStringLiteral("undo did not turn the canvas back"), shot);

        // Copy the layer, clear it (select all and cut: the clipboard then holds the same pixels),
        // paste: the new layer covers the old pixels exactly.
        QVERIFY(key(QStringLiteral("ctrl+c")));
        QVERIFY(key(QStringLiteral("ctrl+a")));
        QVERIFY(key(QStringLiteral("ctrl+x")));
        int count = 0;
        if (!waitFor(
                [&](const QImage& s) {
                    int n = 0;
                    screen::colourBox(s, a, &count);
                    screen::colourBox(s, b, &n);
                    return count + n == 0;
                },
                30))
            return finish(QStringLiteral("clearing the layer left the picture"), shot);
        QVERIFY(key(QStringLiteral("ctrl+d")));
        QVERIFY(key(QStringLiteral("ctrl+v")));
        if (!waitFor([&](const QImage& s) { return asOpened(s) && boxA == openedA && boxB == openedB; }, 30))
            return finish(QStringLiteral("the pasted layer is not over the old pixels"), shot);

        // Another program puts a 60 x 40 PNG on the X clipboard; the editor pastes it centred.
        helper.start(QStringLiteral(MORVANTA_CLIPBOARD_HELPER), {QStringLiteral("put"), otherPath});
        QVERIFY(helper.waitForStarted(10000));
        for (int i = 0; i < 100 && !helper.canReadLine(); ++i)
            helper.waitForReadyRead(200);
        if (helper.readLine().trimmed() != "ready")
            return finish(QStringLiteral("the other program did not take the clipboard"), QImage());
        QVERIFY(key(QStringLiteral("ctrl+v")));
        QRect boxC;
        const QRect centred(canvas.left() + 120, canvas.top() + 80, 60, 40);
        if (!waitFor([&](const QImage& s) { return shows(s, c, 60, 40, &boxC) && boxC == centred; }, 30))
            return finish(QStringLiteral("the other program's image is not pasted centred (at %1,%2 %3x%4)")
                              .arg(boxC.x())
                              .arg(boxC.y())
                              .arg(boxC.width())
                              .arg(boxC.height()),
                          shot);
        shot.save(QDir::temp().filePath(QStringLiteral("morvanta-clipboard-pasted.png")));

        // The editor copies the pasted layer; the other program reads it back. Taking the clipboard
        // ends the first helper.
        QVERIFY(key(QStringLiteral("ctrl+c")));
        helper.waitForFinished(10000);
        const QString readBack = dir.filePath(QStringLiteral("readback.png"));
        QProcess getter;
        getter.setProcessEnvironment(xs.environment());
        getter.start(QStringLiteral(MORVANTA_CLIPBOARD_HELPER), {QStringLiteral("get"), readBack});
        if (!getter.waitForFinished(20000) || getter.exitCode() != 0)
            return finish(QStringLiteral("the other program could not read the editor's copy"), grab());
        finish(QString(), QImage());

        const QImage back = QImage(readBack).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(back.size(), QSize(60, 40));
        for (int y = 0; y < back.height(); ++y)
            for (int x = 0; x < back.width(); ++x) QCOMPARE(back.pixel(x, y), c);
    }
};

QTEST_MAIN(TestClipboardSmoke)
#include "tst_clipboardsmoke.moc"
