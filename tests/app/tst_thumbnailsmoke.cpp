#include "document/layers/AdjustmentLayer.h"
#include "document/Project.h"
#include "document/ProjectFile.h"
#include "document/layers/TextLayer.h"
#include "filters/FilterRegistry.h"
#include "filters/PointFilter.h"
#include "imaging/ColourTables.h"

#include "support/XSession.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>

#include <functional>

// Starts the real program under a private X server with a window manager, on a project of a bitmap,
// a text and an adjustment layer; shows the layer panel and checks on the screen that every row has
// its thumbnail (the bitmap's colour, no white "No Image" placeholder); then opens Drop Shadow from
// the Effects menu and checks its window title and that its window is never shown as a white page.
// The screenshots stay in the temporary folder as morvanta-thumbnails-*.png.
class TestThumbnailSmoke : public QObject
{
    Q_OBJECT
private:
    // Pure white pixels: what the placeholder of a missing thumbnail is made of.
    static int whitePixels(const QImage& shot, const QRect& r)
    {
        return screen::countColour(shot, r, qRgb(255, 255, 255));
    }

private Q_SLOTS:
    void initTestCase()
    {
        initColourTables();
        registerFilters();
    }
    void cleanupTestCase()
    {
        deleteLiveFilters();
        freeColourTables();
    }

    void layerPanelAndFilterDialog()
    {
        QTemporaryDir dir;
        XSession xs(QStringLiteral("thumbnails"));
        const QString missing = xs.missingProgram(XSession::AllPrograms | XSession::WindowManager);
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));
        QVERIFY(dir.isValid());

        // The project: a pink background, a text layer and a levels adjustment layer above it.
        const QRgb pink = qRgb(250, 20, 140);
        QImage image(300, 200, QImage::Format_ARGB32);
        image.fill(pink);
        {
            Project project(image, nullptr);
            auto* text = new TextLayer(&project);
            project.insertLayer(text, nullptr);
            text->setPositionDirect(150, 90);
            QTextCursor(text->document()).insertText(QStringLiteral("Hello"));
            Filter* levels = createFilter(QStringLiteral("LevelsFilter"));
            QVERIFY(levels);
            static_cast<PointFilter*>(levels)->setIsAdjustmentLayer(true);
            project.insertLayer(new AdjustmentLayer(&project, static_cast<PointFilter*>(levels)), nullptr);
            project.setCurrentLayer(project.layers().last());
            QCOMPARE(project.layers().size(), 3);
            QCOMPARE(saveProjectFile(dir.filePath(QStringLiteral("three.mvx")), &project), 0);
        }

        QVERIFY2(xs.startServer(dir.path(), {500, 11, 5, 400}), qPrintable(xs.error()));
        QVERIFY2(xs.startWindowManager(), qPrintable(xs.error()));
        QVERIFY2(xs.startEditor({dir.filePath(QStringLiteral("three.mvx"))}), qPrintable(xs.error()));

        QImage shot;
        const QRect box = xs.waitForColour(pink, 300 * 200 / 2, &shot);
        if (box.isNull()) return xs.finish(QStringLiteral("the project did not appear on screen"), shot);

        // The layer panel (K) in the lower right: three rows with their thumbnails.
        QVERIFY(xs.focusAndKey(QStringLiteral("k")));
        const QRect panel(shot.width() - 270, shot.height() / 3, 270, shot.height() * 2 / 3 - 30);
        QRect pinkThumb;
        const bool rows = xs.waitForScreen(
            [&](const QImage& s) {
                int n = 0;
                pinkThumb = screen::colourBox(s, pink, &n, panel);
                // The bitmap's thumbnail (50 x 33 of pink) and no placeholder page anywhere in the panel.
                return n >= 40 * 25 && whitePixels(s, panel) < 300;
            },
            30, 300, &shot);
        shot.save(dir.filePath(QStringLiteral("morvanta-thumbnails-panel.png")));
        shot.save(QDir::temp().filePath(QStringLiteral("morvanta-thumbnails-panel.png")));
        if (!rows) {
            int n = 0;
            screen::colourBox(shot, pink, &n, panel);
            return xs.finish(QStringLiteral("the layer panel showed no thumbnails: %1 pink and %2 white pixels")
                                 .arg(n)
                                 .arg(whitePixels(shot, panel)),
                             shot);
        }
        // Two more rows above the bitmap's, with images of their own where a placeholder would be
        // white: the text's tile and the adjustment's.
        const QRect above(pinkThumb.left() - 8, pinkThumb.top() - 2 * 58 - 10, pinkThumb.width() + 16, 2 * 58);
        if (whitePixels(shot, above) > 100)
            return xs.finish(QStringLiteral("a thumbnail above the bitmap's is the white placeholder"), shot);

        // Select the bitmap layer (its thumbnail), then Effects > Generate > Drop Shadow from the keys.
        QVERIFY(xs.click(pinkThumb.center()));
        if (!xs.waitForScreen(
                [&](const QImage& s) {
                    int n = 0;
                    screen::colourBox(s, pink, &n, panel);
                    return n >= 40 * 25;
                },
                20, 200, &shot))
            return xs.finish(QStringLiteral("the bitmap's row went away"), shot);
        // The Effects menu opens on its first submenu (Blur); Generate is the seventh.
        QVERIFY(xs.focusAndKey(QStringLiteral("alt+t")));
        for (int i = 0; i < 6; ++i)
            QVERIFY(xs.key(QStringLiteral("Down")));
        QVERIFY(xs.key(QStringLiteral("Right")));
        QVERIFY(xs.key(QStringLiteral("Up")));
        QVERIFY(xs.key(QStringLiteral("Return")));

        // The dialog is titled with its filter's name and is never a white page, from its first
        // appearance on.
        const QString dialog = xs.waitForWindow(QStringLiteral("^Drop Shadow$"), 30000);
        if (dialog.isEmpty())
            return xs.finish(QStringLiteral("no window titled \"Drop Shadow\" came up: ") +
                                 xs.xdoText({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--name"), QStringLiteral(".")}),
                             xs.grab());
        bool neverWhite = true;
        QRect frame;
        for (int i = 0; i < 4; ++i) {
            frame = xs.windowGeometry(dialog);
            shot = xs.grab();
            if (whitePixels(shot, frame) > frame.width() * frame.height() / 10) neverWhite = false;
        }
        shot.save(dir.filePath(QStringLiteral("morvanta-thumbnails-dialog.png")));
        shot.save(QDir::temp().filePath(QStringLiteral("morvanta-thumbnails-dialog.png")));
        if (!neverWhite) return xs.finish(QStringLiteral("the Drop Shadow window showed a white page"), shot);
        if (frame.width() < 300 || frame.height() < 100)
            return xs.finish(QStringLiteral("the Drop Shadow window is %1 x %2").arg(frame.width()).arg(frame.height()),
                             shot);
        QVERIFY(xs.focusAndKey(QStringLiteral("Escape"), QStringLiteral("^Drop Shadow$")));
        xs.killEditorAtFinish();
        xs.finish();
    }
};

QTEST_MAIN(TestThumbnailSmoke)
#include "tst_thumbnailsmoke.moc"
