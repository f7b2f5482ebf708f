// A random walk through the whole-image commands (quarter turns and flips of the canvas and of a
// layer, Select All and None, boxes and ellipses in every mode, Cut, Copy and Paste, crops and canvas
// resizes, whole-layer and selection transforms, clearing the selection), with undo and redo mixed in:
// after every undo the document is exactly as it was before the step, after every redo exactly as it
// was after it, and the selection's bounds are always those a scan of its mask finds. The commands
// keep their snapshots in buffers handed over, swapped in place or held as one value, so the walk
// checks that every kind of snapshot survives every order of use.
#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/UndoStack.h"
#include "document/commands/CanvasCommands.h"
#include "document/commands/ClearSelectionCommand.h"
#include "document/commands/ClipboardAccess.h"
#include "document/commands/ClipboardCommands.h"
#include "document/commands/FillCommands.h"
#include "document/commands/SelectionCommands.h"
#include "document/commands/TransformCommands.h"
#include "support/CommandShell.h"

#include <QRandomGenerator>
#include <QtTest>

#include <vector>

namespace {

struct SurfaceState
{
    QRect rect;
    unsigned int outside = 0;
    std::vector<unsigned int> pixels;
    bool present = false;

    unsigned int at(int x, int y) const
    {
        return rect.contains(x, y) ? pixels[size_t(y - rect.top()) * size_t(rect.width()) + size_t(x - rect.left())]
                                   : outside;
    }
    // The same image: every pixel alike, reading the outside colour beyond the rectangle (undo may
    // leave a surface cropped to its content where it was not before, which shows the same).
    bool operator==(const SurfaceState& o) const
    {
        if (present != o.present || outside != o.outside) return false;
        if (rect == o.rect) return pixels == o.pixels;
        const QRect all = rect | o.rect;
        for (int y = all.top(); y <= all.bottom(); ++y)
            for (int x = all.left(); x <= all.right(); ++x)
                if (at(x, y) != o.at(x, y)) return false;
        return true;
    }
};

SurfaceState stateOf(const ImageSurface* s)
{
    SurfaceState v;
    if (!s) return v;
    v.present = true;
    v.rect = s->isEmpty() ? QRect() : s->rect();
    v.outside = s->outsideColour();
    v.pixels.assign(s->constBits(), s->constBits() + s->pixelCount());
    return v;
}

// Everything the commands may change: the canvas, the layers in order with their pixels and masks,
// the selection's pixels and bounds.
struct DocumentState
{
    QSize canvas;
    std::vector<const Layer*> layers;
    std::vector<SurfaceState> surfaces;
    SurfaceState selection;
    QRect selectionBounds;
    bool operator==(const DocumentState&) const = default;
};

DocumentState documentState(Project* p)
{
    DocumentState d;
    d.canvas = QSize(p->width(), p->height());
    for (Layer* layer : p->layers()) {
        d.layers.push_back(layer);
        d.surfaces.push_back(stateOf(layer->pixelSurface()));
        d.surfaces.push_back(stateOf(layer->mask()));
    }
    const Selection* sel = p->selection();
    // A mask never allocated and one allocated with nothing selected are the same selection.
    if (sel->hasMask() && !sel->isFilledWith(Selection::Unselected)) d.selection = stateOf(sel->mask());
    d.selectionBounds = sel->bounds();
    return d;
}

// The selection's bounds as a scan of every pixel finds them: those with a coverage above 0.
QString boundsFault(Project* p)
{
    const Selection* sel = p->selection();
    QRect scanned;
    if (sel->hasMask()) {
        const ImageSurface* mask = sel->mask();
        for (int y = mask->y; y < mask->y + mask->height(); ++y)
            for (int x = mask->x; x < mask->x + mask->width(); ++x)
                if (mask->pixel(x, y) & 0xffu) scanned |= QRect(x, y, 1, 1);
    }
    if (sel->bounds() == scanned && sel->isClear() == scanned.isEmpty()) return QString();
    return QStringLiteral("selection bounds %1,%2 %3x%4, the mask's %5,%6 %7x%8")
        .arg(sel->bounds().x()).arg(sel->bounds().y()).arg(sel->bounds().width()).arg(sel->bounds().height())
        .arg(scanned.x()).arg(scanned.y()).arg(scanned.width()).arg(scanned.height());
}

QString difference(const DocumentState& want, const DocumentState& got)
{
    if (want.canvas != got.canvas) return QStringLiteral("canvas size");
    if (want.layers != got.layers) return QStringLiteral("layer list");
    for (size_t i = 0; i < want.surfaces.size(); ++i)
        if (!(want.surfaces[i] == got.surfaces[i]))
            return QStringLiteral("layer %1 %2 (rect %3,%4 %5x%6 vs %7,%8 %9x%10)")
                .arg(i / 2)
                .arg(i % 2 ? "mask" : "pixels")
                .arg(want.surfaces[i].rect.x()).arg(want.surfaces[i].rect.y())
                .arg(want.surfaces[i].rect.width()).arg(want.surfaces[i].rect.height())
                .arg(got.surfaces[i].rect.x()).arg(got.surfaces[i].rect.y())
                .arg(got.surfaces[i].rect.width()).arg(got.surfaces[i].rect.height());
    if (!(want.selection == got.selection)) return QStringLiteral("selection mask");
    if (want.selectionBounds != got.selectionBounds) return QStringLiteral("selection bounds");
    return QString();
}

class HeldClipboard : public ClipboardAccess
{
public:
    ClipboardImage image() override
    {
        return {held.isNull() ? ClipboardImage::None : ClipboardImage::Decoded, held, held.size(), QString()};
    }
    void setImage(const QImage& image) override { held = image; }
    QImage held;
};

class WalkShell : public CommandShell
{
public:
    using CommandShell::CommandShell;
    void setCopiedRect(const QRect& r) override { copied = r; }
    QRect copiedRect() const override { return copied; }
    QRect copied;
};

void fillRandom(ImageSurface* s, QRandomGenerator& rng, bool grey)
{
    for (qsizetype i = 0; i < s->pixelCount(); ++i) {
        const quint32 v = rng.generate();
        s->bits()[i] = grey ? (0xff000000u | (v & 0xffu) * 0x010101u) : (rng.bounded(4u) ? v | 0xff000000u : v);
    }
}

// A command chosen at random for the walk, with random parameters within and around the canvas.
Command* randomCommand(QRandomGenerator& rng, Project* p)
{
    const int w = p->width(), h = p->height();
    auto anyRect = [&] {
        const int x = int(rng.bounded(w + 10)) - 5, y = int(rng.bounded(h + 10)) - 5;
        return QRect(x, y, 1 + int(rng.bounded(w)), 1 + int(rng.bounded(h)));
    };
    switch (rng.bounded(16)) {
    case 0: return new Rotate90Command(true);
    case 1: return new Rotate180Command(true);
    case 2: return new Rotate270Command(true);
    case 3: return rng.bounded(2) ? static_cast<Command*>(new FlipHorizontalCommand(true)) : new FlipVerticalCommand(true);
    case 4: return rng.bounded(2) ? static_cast<Command*>(new Rotate90Command(false)) : new FlipVerticalCommand(false);
    case 5: return rng.bounded(2) ? static_cast<Command*>(new SelectAllCommand) : new SelectNoneCommand;
    case 6:
    case 7: {
        SelectBoxCommand* box = rng.bounded(2) ? new SelectBoxCommand : new SelectEllipseCommand;
        box->setBound(anyRect());
        box->setCombineMode(int(rng.bounded(3)));
        box->setFeatherSize(rng.bounded(4) ? 0 : 2);
        return box;
    }
    case 8: return new CutCommand;
    case 9: return new CopyCommand;
    case 10: return new PasteCommand;
    case 11: {
        // A crop inside the canvas, or a resize that grows or shrinks it without clipping.
        const bool clip = rng.bounded(2);
        const QRect r = clip ? (anyRect() & QRect(0, 0, w, h)) : QRect(int(rng.bounded(9)) - 4, int(rng.bounded(9)) - 4,
                                                                        w + int(rng.bounded(9)) - 4, h + int(rng.bounded(9)) - 4);
        return new ResizeCanvasCommand(r.isEmpty() ? QRect(0, 0, w, h) : r, clip);
    }
    case 12: {
        Quad corners;
        ImageSurface::rotateRectCorners(anyRect(), corners, float(rng.generateDouble() * 6.2 - 3.1));
        if (rng.bounded(2)) corners[2] += QPointF(rng.generateDouble() * 6 - 3, rng.generateDouble() * 6 - 3);
        return new TransformCommand(corners);
    }
    case 13: {
        // A flood fill of the current layer from a point of the canvas (soft edges or not, any
        // tolerance, a translucent colour, through the selection).
        auto* fill = new FloodFillCommand;
        fill->setPos(QPoint(int(rng.bounded(w)), int(rng.bounded(h))));
        const float tolerances[] = {0.0f, 0.1f, 0.4f, 1.0f};
        fill->setTolerance(tolerances[rng.bounded(4)]);
        fill->setAntialias(rng.bounded(2));
        fill->setContiguous(rng.bounded(4) != 0);
        fill->setLumaOnly(rng.bounded(4) == 0);
        fill->setColour(QColor::fromRgba(rng.generate() | 0x40000000u));
        fill->setOpacity(rng.bounded(2) ? 1.0f : 0.6f);
        fill->setBlendMode(int(rng.bounded(3)));
        return fill;
    }
    case 14: {
        auto* wand = new FloodFillSelectionCommand;
        wand->setPos(QPoint(int(rng.bounded(w)), int(rng.bounded(h))));
        wand->setTolerance(float(rng.bounded(5)) * 0.1f);
        wand->setAntialias(rng.bounded(2));
        wand->setContiguous(rng.bounded(3) != 0);
        wand->setCombineMode(int(rng.bounded(3)));
        return wand;
    }
    default: return new ClearSelectionCommand(QColor(0, 0, 0, 0));
    }
}

} // namespace

class TestUndoWalk : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void walk_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<QSize>("canvas");
        QTest::addColumn<int>("moves");
        QTest::addColumn<int>("maxSteps");
        for (quint32 seed = 1; seed <= 12; ++seed)
            QTest::addRow("seed %u", seed) << seed << (seed % 2 ? QSize(37, 23) : QSize(30, 41)) << 120 << 20;
        // Layers, snapshots, strips and clipboard images of 8 MiB and more come from the large
        // buffers given back before (pieces of larger ones, or gathered from several), holding
        // the pixels of earlier steps: every pixel the commands read must be one they wrote.
        // These seeds take pieces of kept buffers (15, 19) and gather them (17, 18).
        for (quint32 seed : {15u, 17u, 18u, 19u})
            QTest::addRow("seed %u, large buffers", seed) << seed << QSize(2100, 1500) << 36 << 5;
    }
    void walk()
    {
        QFETCH(quint32, seed);
        QFETCH(QSize, canvas);
        QFETCH(int, moves);
        QFETCH(int, maxSteps);
        auto project = makeActiveProject(canvas.width(), canvas.height());
        WalkShell shell(project.get());
        HeldClipboard clipboard;
        setClipboardAccess(&clipboard);
        struct Restore
        {
            ~Restore() { setClipboardAccess(nullptr); }
        } restore;
        QRandomGenerator rng(seed);
        // A layer wider than the canvas, one inside it with a mask, and a selection.
        auto* big = new BitmapLayer(project.get(), canvas.width() + 6, canvas.height() + 3);
        big->pixels()->setPos(-3, -1);
        fillRandom(big->pixels(), rng, false);
        project->insertLayer(big, nullptr);
        auto* small = new BitmapLayer(project.get(), canvas.width() / 2, canvas.height() / 2 + 3);
        small->pixels()->setPos(4, 2);
        fillRandom(small->pixels(), rng, false);
        auto* mask = new ImageSurface(QRect(2, 0, canvas.width() / 2 + 4, canvas.height() - 2));
        mask->setMono(true);
        mask->setOutsideColour(0xffffffffu);
        fillRandom(mask, rng, true);
        small->setMask(mask);
        project->insertLayer(small, nullptr);
        project->setCurrentLayer(big);

        // states[k]: the document after k steps of the undo stack.
        std::vector<DocumentState> states{documentState(project.get())};
        std::vector<QString> names{QString()};
        for (int move = 0; move < moves; ++move) {
            UndoStack* stack = project->undoStack();
            const int index = stack->index();
            const quint32 choice = rng.bounded(10u);
            if (choice < 3 && index > 0) {
                project->undo();
                QVERIFY2(difference(states[size_t(index - 1)], documentState(project.get())).isEmpty(),
                         qPrintable(QStringLiteral("move %1, undo of %4 to step %2: %3")
                                        .arg(move).arg(index - 1)
                                        .arg(difference(states[size_t(index - 1)], documentState(project.get())))
                                        .arg(names[size_t(index)])));
                QVERIFY2(boundsFault(project.get()).isEmpty(),
                         qPrintable(QStringLiteral("move %1, undo: %2").arg(move).arg(boundsFault(project.get()))));
                continue;
            }
            if (choice < 5 && index < stack->count()) {
                project->redo();
                QVERIFY2(difference(states[size_t(index + 1)], documentState(project.get())).isEmpty(),
                         qPrintable(QStringLiteral("move %1, redo of %4 to step %2: %3")
                                        .arg(move).arg(index + 1)
                                        .arg(difference(states[size_t(index + 1)], documentState(project.get())))
                                        .arg(names[size_t(index + 1)])));
                QVERIFY2(boundsFault(project.get()).isEmpty(),
                         qPrintable(QStringLiteral("move %1, redo: %2").arg(move).arg(boundsFault(project.get()))));
                continue;
            }
            if (index >= maxSteps) continue;
            // The current layer: any of the document's, as the user picks them.
            const QList<Layer*> layers = project->layers();
            if (!layers.isEmpty()) project->setCurrentLayer(layers.at(int(rng.bounded(quint32(layers.size())))));
            Command* command = randomCommand(rng, project.get());
            const QString name = command->name();
            shell.runCommand(command, nullptr);
            if (stack->index() == index) {
                // Discarded (nothing to do): nothing may have changed.
                QVERIFY2(difference(states[size_t(index)], documentState(project.get())).isEmpty(),
                         qPrintable(QStringLiteral("move %1, discarded %2").arg(move).arg(name)));
                continue;
            }
            QCOMPARE(stack->index(), index + 1);
            QVERIFY2(boundsFault(project.get()).isEmpty(),
                     qPrintable(QStringLiteral("move %1, %2: %3").arg(move).arg(name).arg(boundsFault(project.get()))));
            states.resize(size_t(index + 1));
            states.push_back(documentState(project.get()));
            names.resize(size_t(index + 1));
            names.push_back(name);
        }
        // Everything undone gives the document as it began.
        while (project->undoStack()->index() > 0) project->undo();
        QVERIFY2(difference(states[0], documentState(project.get())).isEmpty(),
                 qPrintable(difference(states[0], documentState(project.get()))));
    }
};

QTEST_MAIN(TestUndoWalk)
#include "tst_undowalk.moc"
