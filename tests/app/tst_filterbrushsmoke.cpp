#include "support/XSession.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

// Starts the real program under a private X server with a 2400 x 1600 image of three bands (grey,
// a muted brown, red) shown at fit zoom, and paints with each filter brush, chosen by its key: dodge
// (D) on the grey, then burn (Z toggles) on the grey, the effect brush (P, saturate) on the brown and
// red-eye (R) on the red. After every stroke the screenshot must have changed the expected way along
// the stroke and nowhere in the image outside the stroke's reach; Ctrl+Z must bring the image back.
class TestFilterBrushSmoke : public QObject
{
    Q_OBJECT
private:
    XSession* m_xs = nullptr;

    static constexpr int ImageW = 2400;
    static constexpr int ImageH = 1600;
    static constexpr QRgb Grey = 0xff838383;
    static constexpr QRgb Brown = 0xff8c6e5a;
    static constexpr QRgb Red = 0xffd22828;

    // Keys reach the focused window in order: nothing to wait for between them.
    bool key(const QString& name)
    {
        return m_xs->key(name);
    }

    bool moveTo(const QPoint& p)
    {
        return m_xs->moveTo(p);
    }

    // In moves of about ten pixels, 20 ms apart.
    bool drag(const QPoint& from, const QPoint& to)
    {
        return m_xs->drag(from, to, std::max(1, std::abs(to.x() - from.x()) / 10), 20);
    }

    // The three bands on the screen; each null when its colour is not found.
    struct Bands
    {
        QRect box[3];
        int count[3] = {0, 0, 0};
        bool settled() const
        {
            const QRect& b = box[1];
            return b.width() > 100 && count[1] >= b.width() * b.height() * 9 / 10 && count[0] > 0 && count[2] > 0;
        }
        QRect image() const { return box[0].united(box[1]).united(box[2]); }
    };
    static Bands locate(const QImage& shot)
    {
        Bands b;
        b.box[0] = screen::colourBox(shot, Grey, &b.count[0]);
        b.box[1] = screen::colourBox(shot, Brown, &b.count[1]);
        b.box[2] = screen::colourBox(shot, Red, &b.count[2]);
        // The bands are equally wide: the grey and red ones lie beside the brown one. (Their colours'
        // boxes would take in the interface's own greys and the navigator's copy.)
        const QRect& brown = b.box[1];
        b.box[0] = brown.translated(-brown.width(), 0);
        b.box[2] = brown.translated(brown.width(), 0);
        return b;
    }

    static int distance(QRgb a, QRgb b)
    {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
    }

    static int chroma(QRgb c)
    {
        return std::max({qRed(c), qGreen(c), qBlue(c)}) - std::min({qRed(c), qGreen(c), qBlue(c)});
    }

    // Pixels of `within` that differ between two shots, outside `allowed`; `where` gets their bounds.
    static int changedOutside(const QImage& a, const QImage& b, const QRect& within, const QRect& allowed,
                              QRect* where = nullptr)
    {
        int n = 0;
        QRect bounds;
        const QRect navigator = screen::navigatorArea(a);
        for (int y = within.top(); y <= within.bottom(); ++y)
            for (int x = within.left(); x <= within.right(); ++x)
                if (!allowed.contains(x, y) && !navigator.contains(x, y) && distance(a.pixel(x, y), b.pixel(x, y)) > 6) {
                    ++n;
                    bounds |= QRect(x, y, 1, 1);
                }
        if (where) *where = bounds;
        return n;
    }

    static QString describe(const QRect& r)
    {
        return QStringLiteral("%1 x %2 at %3, %4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
    }

private Q_SLOTS:
    void dodgeBurnFxAndRedEye()
    {
        QTemporaryDir dir;
        XSession xs(QStringLiteral("filterbrush"));
        m_xs = &xs;
        const QString missing = xs.missingProgram();
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));

        QVERIFY(dir.isValid());
        QImage image(ImageW, ImageH, QImage::Format_ARGB32);
        for (int y = 0; y < ImageH; ++y)
            for (int x = 0; x < ImageW; ++x)
                image.setPixel(x, y, x < ImageW / 3 ? Grey : (x < 2 * ImageW / 3 ? Brown : Red));
        const QString imagePath = dir.filePath(QStringLiteral("bands.png"));
        QVERIFY(image.save(imagePath));

        QVERIFY2(xs.startServer(dir.path(), {100, 7, 0, 390}), qPrintable(xs.error()));
        QVERIFY2(xs.startEditor({imagePath}), qPrintable(xs.error()));

        // Wait for the image at fit zoom: the brown band whole on the screen, the same in two shots in a
        // row (the zoom animates).
        QImage shot;
        Bands bands;
        QRect lastBrown;
        bool settled = false;
        XSession::waitUntil(
            [&] {
                if (xs.editor().state() != QProcess::Running) return true;
                shot = xs.grab();
                if (shot.isNull()) return false;
                bands = locate(shot);
                settled = bands.settled() && bands.box[1] == lastBrown;
                lastBrown = bands.box[1];
                return settled;
            },
            60000, 300);
        if (!settled) return xs.finish(QStringLiteral("the image did not appear on screen"), shot);
        // The zoom's status tip (over the image's lower middle) hides itself after two seconds: the brown
        // band shows whole once it has.
        const bool tipGone = XSession::waitUntil(
            [&] {
                shot = xs.grab();
                bands = locate(shot);
                const QRect& b = bands.box[1];
                return bands.settled() && bands.count[1] >= b.width() * b.height();
            },
            60000, 300);
        if (!tipGone) return xs.finish(QStringLiteral("the zoom's status tip stayed over the image"), shot);
        // The tool keys are shortcuts of the window: it needs the keyboard focus (there is no window
        // manager to give it).
        QVERIFY(xs.xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                     QStringLiteral("Morvanta"), QStringLiteral("windowfocus"), QStringLiteral("--sync")}));

        // One stroke with the current tool across a band at a fraction of its height: the line must
        // change as `changed` says, nothing of the image beyond the brush's reach may change, and
        // Ctrl+Z must restore the band.
        const int brushSize = 54; // 16 enlarged three times by half with "}"
        auto paintAndUndo = [&](const QString& what, int bandIndex, double rowFraction,
                                const std::function<bool(QRgb before, QRgb after)>& changed,
                                bool undo) -> QString {
            if (!moveTo(QPoint(5, 5))) return QStringLiteral("xdotool failed");
            // The brush outline gone with the pointer, and the status tip of the last step ("Undoing: ...",
            // over the image's lower middle) hidden: the screen still and the brown band whole.
            QImage before;
            Bands now;
            const auto whole = [](const Bands& b) { return b.settled() && b.count[1] >= b.box[1].width() * b.box[1].height(); };
            XSession::waitUntil(
                [&] {
                    before = xs.waitForStill();
                    if (before.isNull()) return true;
                    now = locate(before);
                    return whole(now);
                },
                60000, 100);
            if (before.isNull()) return QStringLiteral("%1: the screen did not settle before the stroke").arg(what);
            // Where the image is now, and image pixels per screen pixel.
            if (!now.settled()) return QStringLiteral("%1: the image is not on the screen").arg(what);
            if (!whole(now))
                return QStringLiteral("%1: the brown band stayed covered (%2 of its %3 x %4 pixels showing)")
                    .arg(what)
                    .arg(now.count[1])
                    .arg(now.box[1].width())
                    .arg(now.box[1].height());
            const QRect band = now.box[bandIndex];
            const QRect imageOnScreen = now.image();
            const double zoom = now.box[1].width() / double(ImageW / 3);
            const int reach = int(std::ceil(brushSize * zoom / 2)) + 6;
            const int y = band.top() + int(band.height() * rowFraction);
            const QPoint from(band.left() + band.width() / 4, y), to(band.right() - band.width() / 4, y);
            if (!drag(from, to) || !moveTo(QPoint(5, 5))) return QStringLiteral("xdotool failed");
            QImage after;
            int matched = 0, samples = 0;
            XSession::waitUntil(
                [&] {
                    after = xs.grab();
                    matched = samples = 0;
                    for (int x = from.x() + reach; x <= to.x() - reach; x += 3) {
                        ++samples;
                        if (changed(before.pixel(x, y), after.pixel(x, y))) ++matched;
                    }
                    return samples > 0 && matched >= samples * 9 / 10;
                },
                60000, 200);
            if (samples == 0 || matched < samples * 9 / 10) {
                after.save(QDir::temp().filePath(QStringLiteral("morvanta-filterbrush-failure.png")));
                return QStringLiteral("%1: %2 of %3 pixels along the stroke changed as expected")
                    .arg(what)
                    .arg(matched)
                    .arg(samples);
            }
            // Nothing beyond the brush's reach changed once the view has finished drawing.
            after = xs.waitForStill();
            if (after.isNull()) return QStringLiteral("%1: the screen did not settle after the stroke").arg(what);
            const QRect allowed = QRect(from, to).normalized().adjusted(-reach, -reach, reach, reach);
            QRect strayBounds;
            const int stray = changedOutside(before, after, imageOnScreen, allowed, &strayBounds);
            if (stray > 0) {
                before.save(QDir::temp().filePath(QStringLiteral("morvanta-filterbrush-before.png")));
                after.save(QDir::temp().filePath(QStringLiteral("morvanta-filterbrush-failure.png")));
                return QStringLiteral("%1: %2 pixels changed outside the stroke (%3 of the image at %4; the stroke's reach %5)")
                    .arg(what)
                    .arg(stray)
                    .arg(describe(strayBounds), describe(imageOnScreen), describe(allowed));
            }
            if (!undo) return QString();
            if (!key(QStringLiteral("ctrl+z"))) return QStringLiteral("xdotool failed");
            int left = 0;
            QRect leftBounds;
            XSession::waitUntil(
                [&] {
                    after = xs.grab();
                    left = changedOutside(before, after, imageOnScreen, QRect(), &leftBounds);
                    return left == 0;
                },
                60000, 200);
            if (left > 0) {
                before.save(QDir::temp().filePath(QStringLiteral("morvanta-filterbrush-before.png")));
                after.save(QDir::temp().filePath(QStringLiteral("morvanta-filterbrush-failure.png")));
                return QStringLiteral("%1: %2 pixels still changed after Ctrl+Z (%3 of the image at %4)")
                    .arg(what)
                    .arg(left)
                    .arg(describe(leftBounds), describe(imageOnScreen));
            }
            return QString();
        };
        auto enlargeBrush = [&]() {
            return key(QStringLiteral("braceright")) && key(QStringLiteral("braceright")) &&
                   key(QStringLiteral("braceright"));
        };

        // Dodge, then burn (Z) on the grey band.
        QVERIFY(key(QStringLiteral("d")));
        QVERIFY(enlargeBrush());
        QString failure = paintAndUndo(QStringLiteral("dodge"), 0, 0.3,
                                       [](QRgb b, QRgb a) { return qGray(a) >= qGray(b) + 20; }, true);
        if (!failure.isEmpty()) return xs.finish(failure, QImage());
        QVERIFY(key(QStringLiteral("z")));
        failure = paintAndUndo(QStringLiteral("burn"), 0, 0.6,
                               [](QRgb b, QRgb a) { return qGray(a) + 20 <= qGray(b); }, true);
        if (!failure.isEmpty()) return xs.finish(failure, QImage());

        // The effect brush saturates the brown.
        QVERIFY(key(QStringLiteral("p")));
        QVERIFY(enlargeBrush());
        failure = paintAndUndo(QStringLiteral("effect brush"), 1, 0.4,
                               [](QRgb b, QRgb a) { return chroma(a) >= chroma(b) + 10; }, true);
        if (!failure.isEmpty()) return xs.finish(failure, QImage());

        // Red-eye takes the red out of the red band.
        QVERIFY(key(QStringLiteral("r")));
        QVERIFY(enlargeBrush());
        failure = paintAndUndo(QStringLiteral("red-eye"), 2, 0.5,
                               [](QRgb b, QRgb a) { return qRed(a) + 60 <= qRed(b); }, true);
        if (!failure.isEmpty()) return xs.finish(failure, QImage());

        if (xs.editor().state() != QProcess::Running) return xs.finish(QStringLiteral("the editor ended"), QImage());
        xs.finish();
    }
};

QTEST_MAIN(TestFilterBrushSmoke)
#include "tst_filterbrushsmoke.moc"
