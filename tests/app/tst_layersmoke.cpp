#include "document/Project.h"
#include "document/ProjectFile.h"

#include "support/XSession.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

// Starts the real program under a private X server with an image and edits the layer stack and the
// selection from the menus: New Layer, a stroke on it, Duplicate Layer, Merge Down, Merge All Layers,
// Select All and Clear Selection (the transparency checkerboard shows), then undoes the clear (image
// and stroke are back), saves as a project and checks that the file holds one layer.
class TestLayerSmoke : public QObject
{
    Q_OBJECT
private:
    XSession* m_xs = nullptr;

    // Keys reach the focused window in order, and each command runs before the next key is taken:
    // nothing to wait for between them.
    bool key(const QString& keys)
    {
        return m_xs->key(keys);
    }

    // Light neutral pixels of at least two levels: the transparency checkerboard.
    static bool checkerboard(const QImage& shot, const QRect& r)
    {
        int neutral = 0;
        QSet<int> levels;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QRgb p = shot.pixel(x, y);
                if (qRed(p) == qGreen(p) && qGreen(p) == qBlue(p) && qRed(p) > 120) {
                    ++neutral;
                    levels.insert(qRed(p));
                }
            }
        return neutral >= r.width() * r.height() * 9 / 10 && levels.size() >= 2;
    }

private Q_SLOTS:
    void layersFromTheMenus()
    {
        QTemporaryDir dir;
        XSession xs(QStringLiteral("layers"));
        m_xs = &xs;
        const QString missing = xs.missingProgram();
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));

        QVERIFY(dir.isValid());
        const QRgb colour = qRgb(250, 20, 140);
        QImage image(300, 200, QImage::Format_ARGB32);
        image.fill(colour);
        const QString imagePath = dir.filePath(QStringLiteral("pink.png"));
        QVERIFY(image.save(imagePath));

        QVERIFY2(xs.startServer(dir.path(), {500, 7, 3, 400}), qPrintable(xs.error()));
        QVERIFY2(xs.startEditor({imagePath}), qPrintable(xs.error()));

        // Polls the screen until the condition holds.
        QImage shot;
        auto waitFor = [&](const std::function<bool(const QImage&)>& condition) {
            return xs.waitForScreen(condition, 30, 300, &shot);
        };

        const QRect box = xs.waitForColour(colour, 300 * 200 * 9 / 10, &shot);
        if (box.isNull()) return xs.finish(QStringLiteral("the image did not appear on screen"), shot);
        const QRect inner = box.adjusted(20, 20, -20, -20);

        // New Layer, then a stroke on it with the paintbrush (B; Move is the start tool).
        QVERIFY(xs.focusAndKey(QStringLiteral("b")));
        QVERIFY(key(QStringLiteral("ctrl+shift+n")));
        const int y = box.center().y();
        const int x0 = box.left() + 40, x1 = box.right() - 40;
        QVERIFY(xs.dragAlongX(y, x0, x1, 10, 20));
        QVERIFY(xs.moveTo(QPoint(5, 5)));
        const QRect band(x0 + 10, y - 3, x1 - x0 - 20, 7);
        auto strokeAndImage = [&](const QImage& s) {
            return screen::darkPixels(s, band) >= band.width() * band.height() * 8 / 10 &&
                   screen::countColour(s, QRect(box.left() + 10, box.top() + 10, box.width() - 20, 30), colour) >=
                       (box.width() - 20) * 30 * 9 / 10;
        };
        if (!waitFor(strokeAndImage))
            return xs.finish(QStringLiteral("the stroke did not appear on screen"), shot);

        // Duplicate Layer, Merge Down, then Merge All Layers from the Layer menu (its last entry).
        QVERIFY(key(QStringLiteral("ctrl+j")));
        QVERIFY(key(QStringLiteral("ctrl+e")));
        // The menu opens and its highlight moves before the next key.
        if (!xs.keysEachChanging({QStringLiteral("alt+l"), QStringLiteral("Up")}))
            return xs.finish(QStringLiteral("the Layer menu did not open and move"), xs.grab());
        QVERIFY(key(QStringLiteral("Return")));
        if (!waitFor(strokeAndImage)) return xs.finish(QStringLiteral("merging changed the picture"), shot);

        // Select All and Cut (Del belongs to Fill Selection, which waits for its dialog): only the
        // transparency checkerboard is left.
        QVERIFY(key(QStringLiteral("ctrl+a")));
        QVERIFY(key(QStringLiteral("ctrl+x")));
        if (!waitFor([&](const QImage& s) {
                return screen::countColour(s, inner, colour) == 0 && checkerboard(s, inner);
            }))
            return xs.finish(QStringLiteral("clearing the selection did not show the checkerboard"), shot);
        shot.save(QDir::temp().filePath(QStringLiteral("morvanta-layers-cleared.png")));

        // Undo brings the image and the stroke back.
        QVERIFY(key(QStringLiteral("ctrl+z")));
        if (!waitFor(strokeAndImage))
            return xs.finish(QStringLiteral("undo did not bring the image back"), shot);

        // Save as a project: the save dialog proposes pink.mvx beside the image.
        QVERIFY(key(QStringLiteral("ctrl+shift+s")));
        const QString saveDialog = xs.waitForWindow(QStringLiteral("^Save Project$"));
        if (saveDialog.isEmpty() || xs.waitForDrawn(saveDialog).isNull())
            return xs.finish(QStringLiteral("Ctrl+Shift+S showed no save dialog"), xs.grab());
        QVERIFY(xs.focusAndKey(QStringLiteral("Return"), QStringLiteral("^Save Project$")));
        // Saved once the window's title names the project unmodified.
        const QString mvx = dir.filePath(QStringLiteral("pink.mvx"));
        if (xs.waitForWindow(QStringLiteral("^pink\\.mvx - Morvanta$")).isEmpty() || !QFile::exists(mvx))
            return xs.finish(QStringLiteral("the project was not saved"), xs.grab());
        xs.finish();

        Project* loaded = nullptr;
        QCOMPARE(loadProjectFile(mvx, &loaded), 0);
        std::unique_ptr<Project> project(loaded);
        QVERIFY(project);
        QCOMPARE(project->layers().size(), 1);
    }
};

QTEST_MAIN(TestLayerSmoke)
#include "tst_layersmoke.moc"
