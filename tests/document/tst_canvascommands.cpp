// Canvas quarter turns and flips, crops and resizes through the window's runCommand: every pixel of
// every layer, layer mask and the selection lands where a per-pixel reference puts it, and undo brings
// back every rectangle and pixel exactly; refused bounds leave no step.
#include "document/layers/BitmapLayer.h"
#include "document/layers/CameraRawLayer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/layers/TextLayer.h"
#include "document/UndoStack.h"
#include "document/commands/CanvasCommands.h"
#include "document/commands/CommandRegistry.h"
#include "support/CommandShell.h"

#include <QRandomGenerator>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>

#include <FreeImage.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// A snapshot of one surface: its rectangle and its pixels in row order, top row first and left to
// right within a row, so two snapshots of the same rectangle compare pixel for pixel.
struct Saved
{
    QRect rect;
    std::vector<unsigned int> pixels;
};

// QRect's right() and bottom() are inclusive, so a 30×20 rectangle yields exactly 600 pixels. A
// null surface yields an empty rectangle and no pixels, so layers without a mask can be snapshot
// and compared like any other entry.
Saved save(const ImageSurface* s)
{
    Saved v;
    if (!s) return v;
    v.rect = s->rect();
    for (int y = v.rect.top(); y <= v.rect.bottom(); ++y)
        for (int x = v.rect.left(); x <= v.rect.right(); ++x)
            v.pixels.push_back(s->pixel(x, y));
    return v;
}

// Snapshots the surface again and needs both the rectangle and every pixel to match, so a surface
// that moved without any pixel changing still counts as different.
bool same(const Saved& a, const ImageSurface* s)
{
    const Saved b = save(s);
    return a.rect == b.rect && a.pixels == b.pixels;
}

// The bounds of the mask pixels with a coverage above 0.
QRect coveredBounds(const ImageSurface* mask)
{
    // Starts from a null QRect and unites one-pixel rectangles into it, so a mask with no covered
    // pixel gives a null rectangle. Only the low byte is tested; the grey values the fixture
    // writes carry the same value in each of the three low bytes.
    QRect b;
    for (int y = mask->y; y < mask->y + mask->height(); ++y)
        for (int x = mask->x; x < mask->x + mask->width(); ++x)
            if (mask->pixel(x, y) & 0xffu) b |= QRect(x, y, 1, 1);
    return b;
}

// OR-ing in bit 24 keeps every pixel's top byte nonzero, so no written pixel is zero.
void fillRandom(ImageSurface* s, QRandomGenerator& rng)
{
    for (int y = s->y; y < s->y + s->height(); ++y)
        for (int x = s->x; x < s->x + s->width(); ++x)
            s->setPixel(x, y, rng.generate() | 0x01000000u);
}

// The project of the tests: a layer covering more than the canvas on every side, a small one partly
// outside at the right, one with a mask partly outside, and a selection in the lower left.
struct Fixture
{
    // Owns the project; the layers themselves are handed to it through insertLayer.
    std::unique_ptr<Project> project;
    // Layers in insertion order; state() and surfaces() walk this order, so their indices line up.
    std::vector<BitmapLayer*> layers;

    // The seed comes from the size, so each size always gets the same contents. For 30×20 the
    // layers are (-3,-2,37,23), which reaches past all four edges; (26,1,9,11), which runs past
    // the right edge; and (1,6,16,20), whose mask (-2,0,18,19) starts left of the canvas.
    Fixture(int w, int h)
    {
        project = makeActiveProject(w, h);
        QRandomGenerator rng(uint(w * 1000 + h));
        add(QRect(-3, -2, w + 7, h + 3), rng);
        add(QRect(w - 4, 1, 9, h / 2 + 1), rng);
        BitmapLayer* masked = add(QRect(1, h / 3, w / 2 + 1, h), rng);
        auto* mask = new ImageSurface(QRect(-2, 0, w / 2 + 3, h - 1));
        mask->setMono(true);
        mask->setOutsideColour(0xffffffffu);
        for (int y = mask->y; y < mask->y + mask->height(); ++y)
            for (int x = mask->x; x < mask->x + mask->width(); ++x) {
                const unsigned v = rng.bounded(256u);
                mask->setPixel(x, y, 0xff000000u | v << 16 | v << 8 | v);
            }
        masked->setMask(mask);
        // Fills x 0..w/2 and y h/2..h-1 with random grey; a value of 0 leaves a pixel uncovered,
        // so the covered bounds can be smaller than the filled block.
        ImageSurface* sel = project->selection()->mask();
        for (int y = h / 2; y < h; ++y)
            for (int x = 0; x < w / 2 + 1; ++x) {
                const unsigned v = rng.bounded(256u);
                sel->setPixel(x, y, 0xff000000u | v << 16 | v << 8 | v);
            }
        // The mask was written directly, so the bounds are recomputed here; the tests later
        // compare them with coveredBounds of the mask.
        project->selection()->updateBounds();
        // rotateFlip relies on this: entries 0 and 1 of surfaces() are this layer's pixels and
        // mask, the only ones a single-layer turn changes.
        project->setCurrentLayer(layers.front());
    }

    BitmapLayer* add(const QRect& r, QRandomGenerator& rng)
    {
        // The layer is made at the rectangle's size at the origin, then moved to the rectangle's
        // corner before it is filled.
        auto* layer = new BitmapLayer(project.get(), r.width(), r.height());
        layer->pixels()->setPos(r.topLeft());
        fillRandom(layer->pixels(), rng);
        project->insertLayer(layer, nullptr);
        layers.push_back(layer);
        return layer;
    }

    // For each layer, first its pixels and then its mask, with the selection mask last; surfaces()
    // uses the same order, so before[i] always belongs to surfaces[i].
    std::vector<Saved> state() const
    {
        std::vector<Saved> v;
        for (BitmapLayer* l : layers) {
            v.push_back(save(l->pixels()));
            v.push_back(save(l->mask()));
        }
        v.push_back(save(project->selection()->mask()));
        return v;
    }
    // Pointers taken here are read again after do and undo, so the checks hold only while each
    // layer keeps the same surface objects; entries for layers without a mask may be null and are
    // skipped.
    std::vector<const ImageSurface*> surfaces() const
    {
        std::vector<const ImageSurface*> v;
        for (BitmapLayer* l : layers) {
            v.push_back(l->pixels());
            v.push_back(l->mask());
        }
        v.push_back(project->selection()->mask());
        return v;
    }
};

using Map = std::function<QPoint(int x, int y, int w, int h)>;

// Gives the destination of source pixel (x, y) on a w×h canvas. On 30×20, op 0 sends (0,0) to
// (19,0), so the top left goes to the top right, a clockwise turn; op 2 sends it to (0,29); op 1
// to (29,19); op 3 to (29,0); op 4 to (0,19).
Map mapOf(int op)
{
    switch (op) {
    case 0: return [](int x, int y, int, int h) { return QPoint(h - 1 - y, x); };
    case 1: return [](int x, int y, int w, int h) { return QPoint(w - 1 - x, h - 1 - y); };
    case 2: return [](int x, int y, int w, int) { return QPoint(y, w - 1 - x); };
    case 3: return [](int x, int y, int w, int) { return QPoint(w - 1 - x, y); };
    default: return [](int x, int y, int, int h) { return QPoint(x, h - 1 - y); };
    }
}

// The op numbers match mapOf and the names in rotateFlip_data; allLayers chooses between turning
// the whole canvas and only the current layer.
RotateFlipCanvasCommand* makeOp(int op, bool allLayers)
{
    switch (op) {
    case 0: return new Rotate90Command(allLayers);
    case 1: return new Rotate180Command(allLayers);
    case 2: return new Rotate270Command(allLayers);
    case 3: return new FlipHorizontalCommand(allLayers);
    default: return new FlipVerticalCommand(allLayers);
    }
}

} // namespace

class TestCanvasCommands : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { registerCommands(); }

    // Five ops, five sizes and both scopes give 50 rows; the odd, square and tall sizes make the
    // centre offset of a single-layer quarter turn nonzero, zero, and of either sign.
    void rotateFlip_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<bool>("allLayers");
        const char* names[] = {"90cw", "180", "90ccw", "flipH", "flipV"};
        const QSize sizes[] = {QSize(30, 20), QSize(31, 17), QSize(16, 16), QSize(15, 15), QSize(12, 29)};
        for (int op = 0; op < 5; ++op)
            for (const QSize& s : sizes)
                for (bool all : {true, false})
                    QTest::addRow("%s %dx%d %s", names[op], s.width(), s.height(), all ? "canvas" : "layer")
                        << op << s.width() << s.height() << all;
    }
    void rotateFlip()
    {
        QFETCH(int, op);
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(bool, allLayers);
        Fixture f(w, h);
        CommandShell shell(f.project.get());
        const std::vector<Saved> before = f.state();
        const std::vector<const ImageSurface*> surfaces = f.surfaces();
        const Map map = mapOf(op);
        // A single command must make exactly one undo step.
        shell.runCommand(makeOp(op, allLayers), nullptr);
        QCOMPARE(shell.steps(), 1);
        // Only a quarter turn of the whole canvas swaps its width and height; a half turn, a flip
        // or a single-layer turn keeps them.
        const bool swaps = allLayers && (op == 0 || op == 2);
        QCOMPARE(f.project->width(), swaps ? h : w);
        QCOMPARE(f.project->height(), swaps ? w : h);
        for (size_t i = 0; i < surfaces.size(); ++i) {
            const Saved& old = before[i];
            const ImageSurface* now = surfaces[i];
            if (!now) continue;
            const bool isSelection = i + 1 == surfaces.size();
            // Every surface other than the current layer's pixels and mask must be left exactly as
            // before.
            const bool turned = allLayers || i < 2; // the current layer is the first
            if (!turned) {
                QVERIFY2(same(old, now), qPrintable(QString::number(i)));
                continue;
            }
            // A turn or flip moves pixels without adding or dropping any, so the area is unchanged
            // even where width and height swap.
            QCOMPARE(qsizetype(now->width()) * now->height(), qsizetype(old.rect.width()) * old.rect.height());
            // The turned selection mask must start at the canvas origin.
            if (isSelection) QCOMPARE(now->rect().topLeft(), QPoint(0, 0));
            size_t k = 0;
            for (int y = old.rect.top(); y <= old.rect.bottom(); ++y)
                for (int x = old.rect.left(); x <= old.rect.right(); ++x, ++k) {
                    // A layer turned alone turns about the canvas centre and keeps the canvas; the canvas
                    // turn then moves everything to the turned canvas's origin.
                    QPoint p = map(x, y, w, h);
                    // The layer keeps the unturned canvas, so the canvas-turn destination is
                    // shifted back. On 30×20 with op 0, source (0,0) maps to (19,0), less (10-15,
                    // 15-10) = (-5,5), giving (24,-5). On square canvases the shift is zero.
                    if (!allLayers && (op == 0 || op == 2)) p -= QPoint(h / 2 - w / 2, w / 2 - h / 2);
                    if (now->pixel(p.x(), p.y()) != old.pixels[k] || !now->rect().contains(p))
                        QFAIL(qPrintable(QStringLiteral("surface %1 pixel (%2, %3)").arg(i).arg(x).arg(y)));
                }
        }
        // The selection's bounds turn with it: as a scan of the turned mask finds them.
        QCOMPARE(f.project->selection()->bounds(), coveredBounds(f.project->selection()->mask()));
        // Undo must restore the canvas size and every surface rectangle and pixel; after redo only
        // the size is checked.
        f.project->undo();
        QCOMPARE(f.project->width(), w);
        QCOMPARE(f.project->height(), h);
        for (size_t i = 0; i < surfaces.size(); ++i) QVERIFY(same(before[i], surfaces[i]));
        QCOMPARE(f.project->selection()->bounds(), coveredBounds(f.project->selection()->mask()));
        f.project->redo();
        QCOMPARE(f.project->width(), swaps ? h : w);
    }

    void resizeCanvas_data()
    {
        // All bounds are in the coordinates of the 30×20 fixture canvas; "crop overlapping" runs
        // past its left and bottom edges, and "grow without clip" past every edge.
        QTest::addColumn<QRect>("bound");
        QTest::addColumn<bool>("clip");
        QTest::newRow("crop inside") << QRect(5, 4, 11, 9) << true;
        QTest::newRow("crop to one pixel") << QRect(0, 0, 1, 1) << true;
        QTest::newRow("crop overlapping") << QRect(-4, 6, 20, 30) << true;
        QTest::newRow("grow without clip") << QRect(-10, -7, 50, 40) << false;
        QTest::newRow("shrink without clip") << QRect(3, 2, 10, 8) << false;
        QTest::newRow("same canvas") << QRect(0, 0, 30, 20) << false;
        QTest::newRow("same canvas clipped") << QRect(0, 0, 30, 20) << true;
    }
    void resizeCanvas()
    {
        QFETCH(QRect, bound);
        QFETCH(bool, clip);
        Fixture f(30, 20);
        CommandShell shell(f.project.get());
        const std::vector<Saved> before = f.state();
        const std::vector<const ImageSurface*> surfaces = f.surfaces();
        shell.runCommand(new ResizeCanvasCommand(bound, clip), nullptr);
        QCOMPARE(shell.steps(), 1);
        QCOMPARE(f.project->width(), bound.width());
        QCOMPARE(f.project->height(), bound.height());
        // Stops before the last entry, the selection, which is checked here only through undo and
        // redo.
        for (size_t i = 0; i + 1 < surfaces.size(); ++i) {
            if (!surfaces[i]) continue;
            // Every layer pixel kept sits at its old place less the new origin.
            const Saved& old = before[i];
            // A bound equal to the canvas changes nothing, clip or not.
            const bool sameCanvas = bound == QRect(0, 0, 30, 20);
            // With clip a layer keeps only the part inside the bound; without clip it keeps its
            // whole rectangle. For "crop inside", the first layer (-3,-2,37,23) keeps (5,4,11,9),
            // which moves to (0,0,11,9).
            const QRect kept = clip && !sameCanvas ? (old.rect & bound) : old.rect;
            // Each surface sits at its kept rectangle less the bound's top left, which becomes the
            // new origin.
            QCOMPARE(surfaces[i]->rect(), kept.translated(-bound.topLeft()));
            size_t k = 0;
            for (int y = old.rect.top(); y <= old.rect.bottom(); ++y)
                for (int x = old.rect.left(); x <= old.rect.right(); ++x, ++k)
                    if (kept.contains(x, y) && surfaces[i]->pixel(x - bound.x(), y - bound.y()) != old.pixels[k])
                        QFAIL(qPrintable(QStringLiteral("surface %1 pixel (%2, %3)").arg(i).arg(x).arg(y)));
        }
        // The state after the first do, compared after every redo.
        const std::vector<Saved> applied = f.state();
        const QRect appliedBounds = f.project->selection()->bounds();
        // Undo, redo and undo again: each state exactly as the first time.
        for (int round = 0; round < 2; ++round) {
            // Two rounds check that a redone step undoes again to the same first state.
            f.project->undo();
            QCOMPARE(f.project->width(), 30);
            QCOMPARE(f.project->height(), 20);
            for (size_t i = 0; i < surfaces.size(); ++i)
                QVERIFY2(same(before[i], surfaces[i]), qPrintable(QString::number(i)));
            QCOMPARE(f.project->selection()->bounds(), coveredBounds(f.project->selection()->mask()));
            f.project->redo();
            QCOMPARE(f.project->width(), bound.width());
            for (size_t i = 0; i < surfaces.size(); ++i)
                QVERIFY2(same(applied[i], surfaces[i]), qPrintable(QString::number(i)));
            QCOMPARE(f.project->selection()->bounds(), appliedBounds);
        }
    }

    // Each map goes through the registry by name. The rows cover the registry's defaults, a zero
    // width, a width of 70000, 16385×16385 pixels, origins 2^25 away on either axis, and a bound
    // given as a string.
    void refusedBounds_data()
    {
        QTest::addColumn<QVariantMap>("map");
        QTest::newRow("registry default") << QVariantMap();
        QTest::newRow("empty") << QVariantMap{{QStringLiteral("bound"), QRect(3, 3, 0, 5)}};
        QTest::newRow("too wide") << QVariantMap{{QStringLiteral("bound"), QRect(0, 0, 70000, 10)}};
        QTest::newRow("too many pixels")
            << QVariantMap{{QStringLiteral("bound"), QRect(0, 0, 16385, 16385)}, {QStringLiteral("clip"), true}};
        QTest::newRow("origin far") << QVariantMap{{QStringLiteral("bound"), QRect(1 << 25, 0, 10, 10)}};
        QTest::newRow("origin far negative") << QVariantMap{{QStringLiteral("bound"), QRect(0, -(1 << 25), 10, 10)}};
        QTest::newRow("mistyped") << QVariantMap{{QStringLiteral("bound"), QStringLiteral("everything")}};
    }
    void refusedBounds()
    {
        QFETCH(QVariantMap, map);
        Fixture f(30, 20);
        CommandShell shell(f.project.get());
        const std::vector<Saved> before = f.state();
        const std::vector<const ImageSurface*> surfaces = f.surfaces();
        // The registry must still build a command from each of these maps; the refusal shows only
        // in what running it leaves behind.
        Command* command = createCommand(QStringLiteral("ResizeCanvasCommand"), map);
        QVERIFY(command);
        shell.runCommand(command, nullptr);
        // A refused bound adds no step, and the canvas size and every surface stay as they were.
        QCOMPARE(shell.steps(), 0);
        QCOMPARE(f.project->width(), 30);
        QCOMPARE(f.project->height(), 20);
        for (size_t i = 0; i < surfaces.size(); ++i) QVERIFY(same(before[i], surfaces[i]));
    }

    // What a layer shows follows every step: a text layer's rendering after Resize Image is undone
    // is the text as it was, and a camera-raw layer's thumbnail after a turn, flip or resize (and
    // their undo) is the one a layer made from the image as it now is would show.
    void renderingFollowsDoAndUndo_data()
    {
        // Text layers are checked after Resize Image and a crop; raw layers after a canvas flip, a
        // canvas turn, a layer flip and Resize Image.
        QTest::addColumn<QString>("layerKind");
        QTest::addColumn<QString>("command");
        QTest::newRow("text resize image") << "text" << "resizeImage";
        QTest::newRow("text crop") << "text" << "crop";
        QTest::newRow("raw flip canvas") << "raw" << "flipCanvas";
        QTest::newRow("raw rotate canvas") << "raw" << "rotateCanvas";
        QTest::newRow("raw flip layer") << "raw" << "flipLayer";
        QTest::newRow("raw resize image") << "raw" << "resizeImage";
    }
    void renderingFollowsDoAndUndo()
    {
        QFETCH(QString, layerKind);
        QFETCH(QString, command);
        const int w = 60, h = 40;
        std::unique_ptr<Project> project = makeActiveProject(w, h);
        CommandShell shell(project.get());
        TextLayer* text = nullptr;
        CameraRawLayer* raw = nullptr;
        if (layerKind == QLatin1String("text")) {
            text = new TextLayer(project.get());
            // A fractional position, checked again after undo.
            text->setPositionDirect(30.5f, 14.0f);
            QTextCursor cursor(text->document());
            QTextCharFormat sized;
            sized.setFont(QFont(QStringLiteral("DejaVu Sans")));
            sized.setFontPointSize(14);
            cursor.insertText(QStringLiteral("Wq"), sized);
            project->insertLayer(text, nullptr);
            project->setCurrentLayer(text);
            // The rendering must exist and be non-empty before any command, or the later
            // comparisons would compare nothing.
            QVERIFY(text->renderedSurface() && !text->renderedSurface()->isEmpty());
        } else {
            // 16-bit RGB, w×h. Red is 60000 on the left third and 3000 elsewhere, green y*1500 up
            // to 58500 and blue x*1000 up to 59000, all within a WORD; since the left third
            // differs from the rest, a horizontal flip changes the image.
            FIBITMAP* bitmap = FreeImage_AllocateT(FIT_RGB16, w, h);
            for (int y = 0; y < h; ++y) {
                auto* row = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(bitmap, y));
                for (int x = 0; x < w; ++x)
                    row[x] = FIRGB16{WORD(x < w / 3 ? 60000 : 3000), WORD(y * 1500), WORD(x * 1000)};
            }
            raw = new CameraRawLayer(project.get(), bitmap);
            project->insertLayer(raw, nullptr);
            project->setCurrentLayer(raw);
            QVERIFY(raw->layerThumbnail());
        }
        // A text layer's rendering: its rectangle and pixels. A raw layer's: its thumbnail.
        auto shown = [&]() -> Saved {
            // For text, the rendered surface's rectangle and pixels; for raw, the thumbnail's
            // pixels, with a rectangle at the origin of the image's size.
            if (text) return save(text->renderedSurface());
            Saved v;
            const QImage image = raw->layerThumbnail()->image();
            v.rect = QRect(QPoint(0, 0), image.size());
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    v.pixels.push_back(image.pixel(x, y));
            return v;
        };
        // The reference: the same layer drawn from scratch in its present state.
        auto fresh = [&]() -> Saved {
            if (text) {
                // The reference takes the rectangle of the current rendering, so for text only its
                // pixels can differ.
                ImageSurface surface(text->renderedSurface()->rect());
                text->render(&surface);
                return save(&surface);
            }
            // A separate project of the present canvas size with a new layer built from a copy of
            // the current raw image; its thumbnail is what a fresh layer would show.
            Project other(project->width(), project->height());
            CameraRawLayer copy(&other, raw->rawImageCopy());
            Saved v;
            const QImage image = copy.layerThumbnail()->image();
            v.rect = QRect(QPoint(0, 0), image.size());
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    v.pixels.push_back(image.pixel(x, y));
            return v;
        };
        const Saved before = shown();
        // Before any command, the shown rendering must already equal one drawn from scratch.
        QCOMPARE(fresh().pixels, before.pixels);
        // Resize Image halves the 60×40 canvas to 30×20 at 72 dpi; the crop bound (10,5,40,30)
        // lies inside the canvas.
        if (command == QLatin1String("resizeImage"))
            shell.runCommand(new ResizeImageCommand(QRect(0, 0, w / 2, h / 2), 72), nullptr);
        else if (command == QLatin1String("crop"))
            shell.runCommand(new ResizeCanvasCommand(QRect(10, 5, 40, 30), true), nullptr);
        else if (command == QLatin1String("flipCanvas"))
            shell.runCommand(new FlipHorizontalCommand(true), nullptr);
        else if (command == QLatin1String("flipLayer"))
            shell.runCommand(new FlipHorizontalCommand(false), nullptr);
        else
            shell.runCommand(new Rotate90Command(true), nullptr);
        QCOMPARE(shell.steps(), 1);
        // After the step, the shown rendering must match a fresh one of the changed layer.
        const Saved done = shown();
        const Saved doneReference = fresh();
        QCOMPARE(done.rect, doneReference.rect);
        QVERIFY(done.pixels == doneReference.pixels);
        // Undo must bring back the rendering from before the step, and a text layer's position
        // too.
        project->undo();
        const Saved undone = shown();
        QCOMPARE(undone.rect, before.rect);
        QVERIFY2(undone.pixels == before.pixels, "the rendering after undo differs from the one before");
        if (text) QCOMPARE(text->position(), QPointF(30.5, 14.0));
        // Redo must show the same pixels as the first do.
        project->redo();
        QVERIFY(shown().pixels == done.pixels);
    }

    void resizeImageUndoRestoresCopies_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        // Both rows use the fixture, so every layer, mask and selection is checked.
        QTest::newRow("small, copied on one thread") << 30 << 20;
        // Layers past a megapixel are copied into their snapshots and back in bands on the pool.
        QTest::newRow("large, copied on the pool") << 1601 << 1003;
    }
    void resizeImageUndoRestoresCopies()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        Fixture f(w, h);
        CommandShell shell(f.project.get());
        const std::vector<Saved> before = f.state();
        const std::vector<const ImageSurface*> surfaces = f.surfaces();
        // Halves the canvas and sets 150 dpi; undo must bring back 72, the dpi the fixture's
        // project starts with.
        shell.runCommand(new ResizeImageCommand(QRect(0, 0, w / 2, h / 2), 150), nullptr);
        QCOMPARE(shell.steps(), 1);
        QCOMPARE(f.project->width(), w / 2);
        QCOMPARE(f.project->dpi(), 150);
        f.project->undo();
        QCOMPARE(f.project->width(), w);
        QCOMPARE(f.project->dpi(), 72);
        // Each layer, mask and the selection must come back pixel for pixel.
        for (size_t i = 0; i < surfaces.size(); ++i) QVERIFY2(same(before[i], surfaces[i]), qPrintable(QString::number(i)));
        f.project->redo();
        QCOMPARE(f.project->width(), w / 2);
        QCOMPARE(f.project->dpi(), 150);
    }
};

// Builds the test executable's main; the moc include is needed because a Q_OBJECT class is
// declared in this .cpp file.
QTEST_MAIN(TestCanvasCommands)
#include "tst_canvascommands.moc"
