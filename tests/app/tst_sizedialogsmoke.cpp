#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "support/XSession.h"

#include <unistd.h>

// Starts the real program under a private X server with a 300 x 200 image and works its dialogs from
// the keyboard: Ctrl+Alt+I halves the image (150 typed as the width, the height follows), Ctrl+Alt+C
// widens the canvas to 300 around it, then Grid Options (View menu) and About (Help menu) open and
// close. Set MORVANTA_KEEP_SHOTS to a folder to keep a screenshot of every step.
class TestSizeDialogSmoke : public QObject
{
    Q_OBJECT
private:
    XSession* m_xs = nullptr;

    QImage grab(const QString& keepAs = QString())
    {
        const QImage shot = m_xs->grab();
        if (shot.isNull()) return shot;
        const QString keep = qEnvironmentVariable("MORVANTA_KEEP_SHOTS");
        if (!keep.isEmpty() && !keepAs.isEmpty()) shot.save(QDir(keep).filePath(keepAs + QStringLiteral(".png")));
        return shot;
    }

    bool xdo(const QStringList& args, QByteArray* output = nullptr)
    {
        return m_xs->xdo(args, output);
    }

    // True when a visible window whose title matches the pattern exists.
    bool windowShown(const QString& title)
    {
        QByteArray out;
        xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
             title},
            &out);
        return !out.trimmed().isEmpty();
    }

    // Waits until a window of that title is shown (or gone), and when shown until it is drawn and still.
    bool waitForWindow(const QString& title, bool shown)
    {
        if (!shown) return m_xs->waitForNoWindow(title);
        const QString id = m_xs->waitForWindow(title);
        return !id.isEmpty() && !m_xs->waitForDrawn(id).isNull();
    }

    // Keys to the window whose title matches the pattern, in one xdotool call each with the window
    // focused first.
    bool keysTo(const QString& title, const QStringList& keys)
    {
        for (const QString& key : keys)
            if (!m_xs->focusAndKey(key, title)) return false;
        return true;
    }

    // Digits typed into a dialog's number entry, each once the entry shows the one before (keys sent
    // before the entry had opened its editor were lost), until the dialog is still; the Enter that
    // follows takes the typed number and is the dialog's Ok.
    bool typeNumber(const QString& title, const QString& digits)
    {
        QStringList keys;
        for (const QChar digit : digits)
            keys << QString(digit);
        const QString id = m_xs->findWindow(title);
        return m_xs->typeInto(title, keys) && !m_xs->waitForDrawn(id).isNull();
    }

    // The bounding box of the pixels of one colour outside the navigator, and how many there are.
    static QRect colourBox(const QImage& shot, QRgb colour, int* count)
    {
        QRect box;
        *count = 0;
        const QRect navigator = screen::navigatorArea(shot);
        for (int y = 0; y < shot.height(); ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
            for (int x = 0; x < shot.width(); ++x) {
                if (navigator.contains(x, y)) continue;
                if ((line[x] & 0xffffff) == (colour & 0xffffff)) {
                    box |= QRect(x, y, 1, 1);
                    ++*count;
                }
            }
        }
        return box;
    }

    // Waits for a solid box of the colour of about that size; returns it (null when it never came).
    QRect waitForBox(QRgb colour, const QSize& size, QImage* shot, const QString& keepAs)
    {
        QRect found;
        XSession::waitUntil(
            [&] {
                *shot = grab();
                if (shot->isNull()) return false;
                int count = 0;
                const QRect box = colourBox(*shot, colour, &count);
                if (qAbs(box.width() - size.width()) <= 2 && qAbs(box.height() - size.height()) <= 2 &&
                    count >= size.width() * size.height() * 9 / 10)
                    found = box;
                return found.isValid();
            },
            60000, 200);
        if (found.isValid()) grab(keepAs);
        return found;
    }

private Q_SLOTS:
    void resizeAndSmallDialogs()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QRgb colour = qRgb(250, 20, 140);
        QImage image(300, 200, QImage::Format_ARGB32);
        image.fill(colour);
        const QString imagePath = dir.filePath(QStringLiteral("pink.png"));
        QVERIFY(image.save(imagePath));
        XSession xs(QStringLiteral("sizedialogs"));
        if (const QString missing = xs.missingProgram(); !missing.isEmpty()) QSKIP(qPrintable(missing));
        m_xs = &xs;
        QVERIFY2(xs.startServer(dir.path(), {500, 1, 0, 400}), qPrintable(xs.error()));
        QVERIFY2(xs.startEditor({imagePath}), qPrintable(xs.error()));
        auto finish = [&](const QString& failure, const QImage& shot) { xs.finish(failure, shot); };
        const QString main = QStringLiteral("^pink\\.png\\*? - Morvanta$");

        QImage shot;
        QRect box = waitForBox(colour, QSize(300, 200), &shot, QStringLiteral("1-opened"));
        if (box.isNull()) return finish(QStringLiteral("the image did not appear on screen"), shot);
        QVERIFY(xdo({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")}));

        // Resize Image: the width field has the focus with its text selected; 150 and Enter take the
        // typed width (the height follows to 100) and are Ok, from the field itself.
        if (!keysTo(main, {QStringLiteral("ctrl+alt+i")}) || !waitForWindow(QStringLiteral("^Resize Image$"), true))
            return finish(QStringLiteral("Ctrl+Alt+I did not open Resize Image"), grab());
        grab(QStringLiteral("2-resize-image"));
        if (!typeNumber(QStringLiteral("^Resize Image$"), QStringLiteral("150")))
            return finish(QStringLiteral("could not type into Resize Image"), grab());
        grab(QStringLiteral("3-resize-image-typed"));
        if (!keysTo(QStringLiteral("^Resize Image$"), {QStringLiteral("Return")}) ||
            !waitForWindow(QStringLiteral("^Resize Image$"), false))
            return finish(QStringLiteral("Enter did not close Resize Image"), grab());
        box = waitForBox(colour, QSize(150, 100), &shot, QStringLiteral("4-halved"));
        if (box.isNull()) return finish(QStringLiteral("the image was not resized to 150 x 100"), shot);

        // Resize Canvas: 300 wide around the centre; the image keeps its pixels, transparency on both sides.
        if (!keysTo(main, {QStringLiteral("ctrl+alt+c")}) || !waitForWindow(QStringLiteral("^Resize Canvas$"), true))
            return finish(QStringLiteral("Ctrl+Alt+C did not open Resize Canvas"), grab());
        grab(QStringLiteral("5-resize-canvas"));
        if (!typeNumber(QStringLiteral("^Resize Canvas$"), QStringLiteral("300")))
            return finish(QStringLiteral("could not type into Resize Canvas"), grab());
        if (!keysTo(QStringLiteral("^Resize Canvas$"), {QStringLiteral("Return")}) ||
            !waitForWindow(QStringLiteral("^Resize Canvas$"), false))
            return finish(QStringLiteral("Enter did not close Resize Canvas"), grab());
        {
            // The image keeps its pixels; left and right of it, 75 pixels of the checkerboard of the
            // transparent canvas: more than one grey, none of them the image's colour. Waited for until
            // the view shows it; what was seen last is reported.
            QString seen;
            const bool wider = XSession::waitUntil(
                [&] {
                    shot = grab();
                    int count = 0;
                    const QRect now = colourBox(shot, colour, &count);
                    if (qAbs(now.width() - 150) > 2 || qAbs(now.height() - 100) > 2 || count < 150 * 100 * 9 / 10) {
                        seen = QStringLiteral("the image changed with the canvas: %1 x %2").arg(now.width()).arg(now.height());
                        return false;
                    }
                    for (int side : {now.left() - 40, now.right() + 40}) {
                        QSet<QRgb> greys;
                        for (int y = now.top() + 5; y < now.bottom() - 5; ++y) {
                            const QRgb c = shot.pixel(side, y);
                            if (qRed(c) == qGreen(c) && qGreen(c) == qBlue(c)) greys.insert(c & 0xffffff);
                        }
                        if (greys.size() < 2) {
                            seen = QStringLiteral("no transparent canvas beside the image at x %1").arg(side);
                            return false;
                        }
                    }
                    return true;
                },
                60000, 200);
            grab(QStringLiteral("6-wider-canvas"));
            if (!wider) return finish(seen, shot);
        }

        // Grid Options from the View menu (the seventh entry), closed with Escape.
        // The menu opens, and each Down moves its highlight, before the next key.
        QStringList downs;
        for (int i = 0; i < 6; ++i)
            downs << QStringLiteral("Down");
        if (!m_xs->focusWindow(m_xs->findWindow(main)) || !m_xs->keysEachChanging(QStringList{QStringLiteral("alt+v")} + downs))
            return finish(QStringLiteral("could not open the View menu and walk it"), grab());
        xdo({QStringLiteral("key"), QStringLiteral("Return")});
        if (!waitForWindow(QStringLiteral("^Grid Options$"), true))
            return finish(QStringLiteral("the View menu did not open Grid Options"), grab());
        grab(QStringLiteral("7-grid-options"));
        if (!keysTo(QStringLiteral("^Grid Options$"), {QStringLiteral("Escape")}) ||
            !waitForWindow(QStringLiteral("^Grid Options$"), false))
            return finish(QStringLiteral("Escape did not close Grid Options"), grab());

        // About from the Help menu (its first enabled entry, highlighted as the menu opens from the
        // keyboard), closed with Enter.
        if (!m_xs->focusWindow(m_xs->findWindow(main)) || !m_xs->keysEachChanging({QStringLiteral("alt+h")}))
            return finish(QStringLiteral("could not open the Help menu and walk it"), grab());
        xdo({QStringLiteral("key"), QStringLiteral("Return")});
        if (!waitForWindow(QStringLiteral("^About Morvanta$"), true))
            return finish(QStringLiteral("the Help menu did not open About"), grab());
        grab(QStringLiteral("8-about"));
        if (!keysTo(QStringLiteral("^About Morvanta$"), {QStringLiteral("Return")}) ||
            !waitForWindow(QStringLiteral("^About Morvanta$"), false))
            return finish(QStringLiteral("Enter did not close About"), grab());
        // The editor is still there with the image.
        int count = 0;
        XSession::waitUntil(
            [&] {
                shot = grab();
                colourBox(shot, colour, &count);
                return !xs.editorRunning() || count >= 150 * 100 * 9 / 10;
            },
            60000, 200);
        grab(QStringLiteral("9-end"));
        if (!xs.editorRunning() || count < 150 * 100 * 9 / 10)
            return finish(QStringLiteral("the editor did not survive the dialogs (%1 of the image's pixels shown)").arg(count), shot);
        finish(QString(), QImage());
    }
};

QTEST_MAIN(TestSizeDialogSmoke)
#include "tst_sizedialogsmoke.moc"
