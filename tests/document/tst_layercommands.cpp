// Layer and mask commands through the window's runCommand: the edge cases of the layer stack as one
// table of scenarios, and seeded random walks of layer and selection commands undone to the start and
// redone to the end against snapshots of every step.
#include "document/layers/AdjustmentLayer.h"
#include "document/layers/BitmapLayer.h"
#include "document/commands/NewAdjustmentLayerCommand.h"
#include "document/commands/NewLayerCommand.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/layers/TextLayer.h"
#include "document/UndoStack.h"
#include "document/commands/ClearSelectionCommand.h"
#include "document/commands/LayerCommands.h"
#include "document/commands/LayerMaskCommands.h"
#include "document/commands/SelectionCommands.h"
#include "filters/FilterProcess.h"
#include "filters/FilterRegistry.h"
#include "filters/PointFilter.h"
#include "imaging/BlendOp.h"
#include "imaging/Paint16Surface.h"
#include "support/CommandShell.h"

#include <QRandomGenerator>
#include <QTextCursor>
#include <QtTest>

#include <vector>

namespace {

// Project size shared by both tests. The layers placed on it cross the canvas edges: layer D's
// rect, (-6, 30, 40, 25), covers x -6 to 33 and y 30 to 54, which is past H.
constexpr int W = 64, H = 48;
// Default read window: the canvas grown by 24 on every side, x from -24 to 87 and y from -24 to
// 71. Snapshots therefore also capture layer and mask content lying off the canvas, such as the
// part of D left of x 0 and below y 47.
const QRect area(-24, -24, W + 48, H + 48);

// Packs v into the red, green and blue bytes under an opaque alpha, so grey(128) is 0xff808080. v
// must stay within 0..255, or it spills into the next byte up.
unsigned int grey(int v)
{
    return 0xff000000u | unsigned(v) << 16 | unsigned(v) << 8 | unsigned(v);
}

// An adjustment whose table (one level) is built when a pass is prepared: it sets the blue byte.
class LevelState : public FilterPassState
{
public:
    // The level is copied here when a pass is prepared. processTile therefore uses the value set
    // at preparePass time, not whatever m_level holds later, and the
    // MergeAdjustmentUsesFreshTables scenario relies on this difference.
    explicit LevelState(int l) : level(l) {}
    const int level;
};

class TestLevelFilter : public PointFilter
{
    Q_OBJECT
    Q_PROPERTY(int level READ level WRITE setLevel)
public:
    TestLevelFilter() : PointFilter(QStringLiteral("Level")) {}
    int level() const { return m_level; }
    void setLevel(int l) { m_level = l; }
    // The pass argument is ignored; each call snapshots the current m_level into a new shared
    // state.
    FilterPassStatePtr preparePass(int) override { return std::make_shared<LevelState>(m_level); }
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override
    {
        // Only the part of the item's region inside the destination is touched, and beginRows is
        // told that clipped height before any row is processed.
        const QRect r = item->region.rect & dst->rect();
        item->beginRows(r.height());
        const auto* state = item->state<LevelState>();
        // With no prepared state the blue byte is set to 0.
        const unsigned int level = state ? unsigned(state->level) : 0u;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            // When nextRow reports false the tile stops early, leaving the remaining rows of dst
            // as they were.
            if (!item->nextRow()) return;
            for (int x = r.left(); x <= r.right(); ++x)
                dst->setPixel(x, y, (src->pixel(x, y) & 0xffffff00u) | level);
        }
    }

private:
    int m_level = 0;
};

void fillRandom(ImageSurface* s, QRandomGenerator& rng)
{
    // The loop runs in the surface's own coordinates (s->x, s->y), so surfaces moved off the
    // origin are filled where they sit.
    for (int y = s->y; y < s->y + s->height(); ++y)
        for (int x = s->x; x < s->x + s->width(); ++x) {
            // About one pixel in five is fully transparent (0); the others get alpha 1..255 with
            // unrelated random red, green and blue.
            const unsigned int a = rng.bounded(5) == 0 ? 0u : 1u + rng.bounded(255u);
            s->setPixel(x, y, a == 0 ? 0u : (a << 24 | (rng.generate() & 0xffffffu)));
        }
}

// The layer is sized to rect, its pixel surface is moved to rect's top-left, and it is filled from
// rng. The edgeCases setup expects each insert with a null reference to land on top and become
// current.
BitmapLayer* addBitmap(Project* p, const QString& name, const QRect& rect, QRandomGenerator& rng)
{
    auto* layer = new BitmapLayer(p, rect.width(), rect.height());
    layer->pixels()->setPos(rect.topLeft());
    fillRandom(layer->pixels(), rng);
    layer->setName(name);
    p->insertLayer(layer, nullptr);
    return layer;
}

// Builds a mono mask covering rect, with a random grey per pixel. outside sets how the mask reads
// beyond rect; the tests pass opaque white or opaque black.
ImageSurface* makeMask(const QRect& rect, unsigned int outside, QRandomGenerator& rng)
{
    auto* m = new ImageSurface(rect);
    m->setMono(true);
    m->setOutsideColour(outside);
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            m->setPixel(x, y, grey(int(rng.bounded(256u))));
    return m;
}

// Reads r row by row from top-left into a flat vector, e.g. 112 × 96 = 10752 values for area. A
// null surface gives an empty vector, so a layer without a mask always snaps to an empty mask
// list.
std::vector<unsigned int> read(const ImageSurface* s, const QRect& r = area)
{
    std::vector<unsigned int> v;
    if (!s) return v;
    v.reserve(size_t(r.width()) * size_t(r.height()));
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            v.push_back(s->pixel(x, y));
    return v;
}

// Value copy of one layer's visible properties and contents; type and blend mode are kept as plain
// ints so the struct compares with ==.
struct LayerSnap
{
    QString name;
    int type;
    bool visible;
    float opacity;
    int blend;
    bool hasMask;
    bool maskEnabled;
    std::vector<unsigned int> pixels;
    std::vector<unsigned int> mask;
    bool operator==(const LayerSnap& o) const
    {
        return name == o.name && type == o.type && visible == o.visible && opacity == o.opacity &&
               blend == o.blend && hasMask == o.hasMask && maskEnabled == o.maskEnabled &&
               pixels == o.pixels && mask == o.mask;
    }
};

struct Snap
{
    // The Layer pointers themselves are recorded. Undo and redo must therefore bring back the very
    // same layer objects, not equal copies.
    QList<Layer*> order;
    std::vector<LayerSnap> layers;
    int current;
    std::vector<unsigned int> selection;
    QRect selectionBounds;
    bool operator==(const Snap& o) const
    {
        return order == o.order && layers == o.layers && current == o.current && selection == o.selection &&
               selectionBounds == o.selectionBounds;
    }
};

// Captures the whole project state compared by both tests: stack order, every layer's properties,
// pixels and mask over area, the current layer's index, and the selection.
Snap snap(Project* p)
{
    Snap s;
    s.order = p->layers();
    for (Layer* l : p->layers()) {
        LayerSnap ls{l->name(),          int(l->layerType()),     l->isVisible(),
                     l->opacity(),       int(l->blendMode()),     l->hasMask(),
                     l->isMaskEnabled(), read(l->pixelSurface()), read(l->mask())};
        s.layers.push_back(std::move(ls));
    }
    s.current = p->getLayerIndex(p->currentLayer());
    // Unlike layer contents, the selection mask is read only over the canvas rect, not area.
    s.selection = read(p->selection()->mask(), QRect(0, 0, W, H));
    s.selectionBounds = p->selection()->bounds();
    return s;
}

// Failure text for snapshot mismatches: layer names in stack order followed by the current layer's
// index.
QString describe(const Snap& s)
{
    QStringList names;
    for (const LayerSnap& l : s.layers)
        names << l.name;
    return names.join(QLatin1Char(' ')) + QStringLiteral(" current %1").arg(s.current);
}

// True only if every word of the stroke buffer and of its low plane is zero. The random walk calls
// it after each command and each undo, so paint left behind in the buffer fails the test.
bool strokeBufferClean(Project* p)
{
    Paint16Surface* s = p->strokeBuffer();
    for (qsizetype i = 0; i < s->pixelCount(); ++i)
        if (s->constBits()[i]) return false;
    for (qsizetype i = 0; i < s->lowPlane()->pixelCount(); ++i)
        if (s->lowPlane()->constBits()[i]) return false;
    return true;
}

void selectBox(Selection* sel, const QRect& r)
{
    // The whole mask is reset to Unselected first, so nothing from an earlier selection survives
    // outside r.
    sel->mask()->fill(Selection::Unselected);
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            sel->mask()->setPixel(x, y, grey((x * 11 + y * 5) % 255 + 1));
    // Recomputes the bounds from the new mask, which the snapshots compare.
    sel->updateBounds();
}

// Every command in both tests goes through the window's runCommand, with nullptr as its second
// argument.
void run(Command* cmd)
{
    mainWindow->runCommand(cmd, nullptr);
}

// One value per row of edgeCases_data, picking a branch of the switch. The value plus 7 also seeds
// that row's random data, so renumbering the enum changes every scenario's pixels.
enum Scenario
{
    DeleteOnlyLayer,
    DeleteBottomAndUndo,
    DeleteCurrentSelectsNext,
    NewLayerAboveCurrent,
    NewLayerWithoutCurrent,
    NewLayerOfOtherType,
    DuplicateLayer,
    MergeDownOnBottom,
    MergeOntoText,
    MergeOntoAdjustment,
    MergeHiddenMaskedUpper,
    MergeAdjustmentUsesFreshTables,
    FlattenOneLayer,
    FlattenAndUndo,
    TwoMovesOneStep,
    MaskFromSelection,
    InvertedMaskFromSelection,
    RevealAllMask,
    HideAllMask,
    MaskOnMaskedLayer,
    EnableEnabledMask,
    DisableMaskAndUndo,
    ApplyMaskAndUndo,
    DeleteMaskKeepsFlags,
    RasteriseBitmap,
    RasteriseTextKeepsProperties,
    AdjustmentOverSelection,
    Reorder0To2,
    Reorder2To0,
    ReorderOutOfRange,
    ReorderToOwnPlace,
    NewLayerFromMerged,
    SelectLayer
};

} // namespace

class TestLayerCommands : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Registers the test filter under the name that NewAdjustmentLayerCommand is given in
    // AdjustmentOverSelection and in the random walk. The registration happens once, before any
    // row runs.
    void initTestCase()
    {
        registerFilter(QStringLiteral("TestLevelFilter"), &createFilterOf<TestLevelFilter>);
    }

    // One row per scenario; each row's title states the outcome that its branch asserts.
    void edgeCases_data()
    {
        QTest::addColumn<int>("scenario");
        QTest::addRow("delete the only layer: no step") << int(DeleteOnlyLayer);
        QTest::addRow("delete the bottom layer, undo puts it back at the bottom") << int(DeleteBottomAndUndo);
        QTest::addRow("delete the current layer: the next one becomes current")
            << int(DeleteCurrentSelectsNext);
        QTest::addRow("new layer: 0 x 0 above the current layer") << int(NewLayerAboveCurrent);
        QTest::addRow("new layer without a current layer goes to the top") << int(NewLayerWithoutCurrent);
        QTest::addRow("new layer of another type: no step") << int(NewLayerOfOtherType);
        QTest::addRow("duplicate above with (Copy)") << int(DuplicateLayer);
        QTest::addRow("merge down on the bottom layer: no step") << int(MergeDownOnBottom);
        QTest::addRow("merge onto a text layer: no step") << int(MergeOntoText);
        QTest::addRow("merge onto an adjustment layer: no step") << int(MergeOntoAdjustment);
        QTest::addRow("merge a hidden masked upper layer, undo, redo") << int(MergeHiddenMaskedUpper);
        QTest::addRow("merge an adjustment layer with its current tables")
            << int(MergeAdjustmentUsesFreshTables);
        QTest::addRow("flatten one layer: no step") << int(FlattenOneLayer);
        QTest::addRow("flatten and undo restore order and current") << int(FlattenAndUndo);
        QTest::addRow("two moves are one step") << int(TwoMovesOneStep);
        QTest::addRow("mask from the selection") << int(MaskFromSelection);
        QTest::addRow("inverted mask from the selection") << int(InvertedMaskFromSelection);
        QTest::addRow("reveal-all mask") << int(RevealAllMask);
        QTest::addRow("hide-all mask") << int(HideAllMask);
        QTest::addRow("mask on a masked layer: no step") << int(MaskOnMaskedLayer);
        QTest::addRow("enable an enabled mask: no step") << int(EnableEnabledMask);
        QTest::addRow("disable a mask and undo") << int(DisableMaskAndUndo);
        QTest::addRow("apply a mask and undo") << int(ApplyMaskAndUndo);
        QTest::addRow("delete a disabled mask, undo keeps it disabled") << int(DeleteMaskKeepsFlags);
        QTest::addRow("rasterise a bitmap layer: no step") << int(RasteriseBitmap);
        QTest::addRow("rasterised text keeps its properties") << int(RasteriseTextKeepsProperties);
        QTest::addRow("adjustment layer over a selection is one step") << int(AdjustmentOverSelection);
        QTest::addRow("reorder 0 to 2 and undo") << int(Reorder0To2);
        QTest::addRow("reorder 2 to 0 and undo") << int(Reorder2To0);
        QTest::addRow("reorder out of range: no step") << int(ReorderOutOfRange);
        QTest::addRow("reorder onto its own place and undo") << int(ReorderToOwnPlace);
        QTest::addRow("new layer from merged") << int(NewLayerFromMerged);
        QTest::addRow("select layer: no step") << int(SelectLayer);
    }
    // Each row builds a fresh active project with four random bitmap layers at different rects,
    // some reaching past the canvas. A CommandShell counts the history steps, and the start
    // snapshot has D current.
    void edgeCases()
    {
        QFETCH(int, scenario);
        auto project = makeActiveProject(W, H);
        Project* p = project.get();
        CommandShell shell(p);
        QRandomGenerator rng(quint32(scenario) + 7);
        // Top-down D C B A, D current.
        BitmapLayer* a = addBitmap(p, QStringLiteral("A"), QRect(0, 0, W, H), rng);
        BitmapLayer* b = addBitmap(p, QStringLiteral("B"), QRect(5, 4, 30, 20), rng);
        BitmapLayer* c = addBitmap(p, QStringLiteral("C"), QRect(20, 10, 40, 30), rng);
        BitmapLayer* d = addBitmap(p, QStringLiteral("D"), QRect(-6, 30, 40, 25), rng);
        QCOMPARE(p->currentLayer(), d);
        const Snap start = snap(p);
        // Layer names top-down, space-joined, e.g. "D C B A".
        auto order = [&] {
            QString s;
            for (Layer* l : p->layers())
                s += l->name() + QLatin1Char(' ');
            return s.trimmed();
        };
        // Asserts both that no step was counted and that nothing changed since start. It is only
        // valid where the current layer is D again.
        auto expectNoStep = [&] {
            QCOMPARE(shell.steps(), 0);
            QVERIFY(snap(p) == start);
        };
        // Undoes until the stack has nothing left, so the project must return to the state before
        // the row's first command; on failure it prints names and current index.
        auto undoTo = [&](const Snap& want) {
            while (p->undoStack()->canUndo())
                p->undo();
            QVERIFY2(snap(p) == want, qPrintable(describe(snap(p))));
        };
        auto undoToStart = [&] { undoTo(start); };

        switch (scenario) {
        // A separate 8 × 8 project with one layer is made active and given its own shell. Deleting
        // its only layer must keep the layer and record no step.
        case DeleteOnlyLayer: {
            Project single(8, 8);
            single.setIsActive(true);
            CommandShell one(&single);
            auto* only = new BitmapLayer(&single, 8, 8);
            single.insertLayer(only, nullptr);
            run(new DeleteLayerCommand);
            QCOMPARE(single.layers().size(), 1);
            QCOMPARE(one.steps(), 0);
            break;
        }
        // With A current, deleting it yields D C B. The step's name includes the layer name, and
        // undo must put A back at the bottom as the current layer.
        case DeleteBottomAndUndo: {
            p->setCurrentLayer(a);
            const Snap before = snap(p);
            run(new DeleteLayerCommand);
            QCOMPARE(order(), QStringLiteral("D C B"));
            QCOMPARE(p->undoStack()->command(0)->name(), QStringLiteral("Delete Layer A"));
            undoTo(before);
            QCOMPARE(p->currentLayer(), a);
            break;
        }
        // Deleting C from D C B A must make B, the layer below it, current.
        case DeleteCurrentSelectsNext: {
            p->setCurrentLayer(c);
            const Snap before = snap(p);
            run(new DeleteLayerCommand);
            QCOMPARE(order(), QStringLiteral("D B A"));
            QCOMPARE(p->currentLayer(), b);
            undoTo(before);
            break;
        }
        // With B current, the new layer must appear at index 2, between C and B, with an empty
        // surface, and become current. After undo, B is current again; D is then re-selected
        // because start was taken with D current. Redo must re-insert the same object at index 2.
        case NewLayerAboveCurrent: {
            p->setCurrentLayer(b);
            run(new NewLayerCommand);
            Layer* added = p->getLayer(2);
            QCOMPARE(p->currentLayer(), added);
            QVERIFY(added->pixelSurface()->isEmpty());
            QCOMPARE(order(), QStringLiteral("D C ") + added->name() + QStringLiteral(" B A"));
            p->undo();
            QCOMPARE(p->currentLayer(), b);
            p->setCurrentLayer(d);
            QVERIFY(snap(p) == start);
            p->redo();
            QCOMPARE(p->getLayer(2), added);
            break;
        }
        // With no current layer, the new layer goes to index 0, the top, and becomes current,
        // giving five layers.
        case NewLayerWithoutCurrent:
            p->setCurrentLayer(nullptr);
            run(new NewLayerCommand);
            QCOMPARE(p->getLayerIndex(p->currentLayer()), 0);
            QCOMPARE(p->layers().size(), 5);
            break;
        case NewLayerOfOtherType:
            // Each of these type values must be refused, leaving no step and no change.
            for (int type : {1, 3, 4, 5, -1, 99}) {
                auto* cmd = new NewLayerCommand;
                cmd->setLayerType(type);
                run(cmd);
            }
            expectNoStep();
            break;
        // The duplicate of C must be inserted directly above it at index 1, named "C(Copy)", with
        // identical pixels, and become current; undo makes C current again.
        case DuplicateLayer:
            p->setCurrentLayer(c);
            run(new DuplicateLayerCommand);
            QCOMPARE(order(), QStringLiteral("D C(Copy) C B A"));
            QVERIFY(read(p->getLayer(1)->pixelSurface()) == read(c->pixels()));
            QCOMPARE(p->currentLayer(), p->getLayer(1));
            p->undo();
            QCOMPARE(p->currentLayer(), c);
            break;
        // A is the bottom layer, so there is nothing to merge into. D is re-selected before the
        // check because start had D current.
        case MergeDownOnBottom:
            p->setCurrentLayer(a);
            run(new MergeDownCommand);
            p->setCurrentLayer(d);
            expectNoStep();
            break;
        case MergeOntoText:
        case MergeOntoAdjustment: {
            // The text or adjustment layer is inserted above B, so the stack becomes D C under B
            // A. Merging C down onto it must be refused. The comparison is against before, because
            // the stack no longer matches start.
            Layer* under = scenario == MergeOntoText ? static_cast<Layer*>(new TextLayer(p))
                                                     : new AdjustmentLayer(p, new TestLevelFilter);
            p->insertLayer(under, b); // directly below C
            p->setCurrentLayer(c);
            const Snap before = snap(p);
            run(new MergeDownCommand);
            QCOMPARE(shell.steps(), 0);
            QVERIFY(snap(p) == before);
            break;
        }
        // D is hidden, masked, at 0.6 opacity and set to multiply, yet merging it down must still
        // fold it into C in one step.
        case MergeHiddenMaskedUpper: {
            d->setMask(makeMask(QRect(0, 28, 30, 20), 0xffffffffu, rng));
            d->setIsVisible(false);
            d->setOpacity(0.6f);
            d->setBlendMode(Layer::BlendMode_Multiply);
            const Snap before = snap(p);
            // Reference: the mask multiplied into a copy of the upper pixels, then the layer's operator.
            const QRect grown = c->pixels()->rect() | d->pixels()->rect();
            ImageSurface upper(d->pixels()->rect());
            upper.copyFrom(d->pixels());
            // The reference applies the mask to a copy of D at full strength. The copy is then
            // multiplied onto a copy of C at opacity 0.6.
            BlendStencilBlue().composite(&upper, &upper, d->mask(), StepRect(upper.rect(), 1), 1.0f);
            ImageSurface want(grown);
            want.copyFrom(c->pixels());
            createBlendOp(Layer::BlendMode_Multiply)
                ->composite(&want, &want, &upper, StepRect(grown & QRect(0, 0, W, H), 1), 0.6f);
            run(new MergeDownCommand);
            QCOMPARE(shell.steps(), 1);
            QCOMPARE(order(), QStringLiteral("C B A"));
            QCOMPARE(p->currentLayer(), c);
            QVERIFY(read(c->pixels()) == read(&want));
            // layers[1] is C's old content (layers[0] was D). The reference must differ from it,
            // so a merge that did nothing cannot pass.
            QVERIFY(read(&want) != before.layers[1].pixels);
            const Snap merged = snap(p);
            p->undo();
            QVERIFY(snap(p) == before);
            // Undo must bring back D with its mask still present and enabled. A second redo and
            // undo check that the step can be repeated.
            QVERIFY(d->hasMask() && d->isMaskEnabled());
            p->redo();
            QVERIFY(snap(p) == merged);
            p->undo();
            QVERIFY(snap(p) == before);
            break;
        }
        case MergeAdjustmentUsesFreshTables: {
            auto* filter = new TestLevelFilter;
            auto* adjustment = new AdjustmentLayer(p, filter);
            p->insertLayer(adjustment, c);
            // The pass is prepared at level 10 and the level is then raised to 200 without
            // preparing again. Every fully opaque pixel in C's rect, x 20..59 and y 10..39, must
            // come out with blue 200, so the merge cannot reuse the stale level-10 state.
            filter->setLevel(10);
            adjustment->prepareRender();
            filter->setLevel(200); // changed after the last prepared pass
            p->setCurrentLayer(adjustment);
            run(new MergeDownCommand);
            QCOMPARE(shell.steps(), 1);
            // Only pixels with alpha 255 are checked.
            for (int y = 10; y < 40; ++y)
                for (int x = 20; x < 60; ++x)
                    if ((c->pixels()->pixel(x, y) >> 24) == 255)
                        QCOMPARE(c->pixels()->pixel(x, y) & 0xffu, 200u);
            // Undo must restore the adjustment layer as current.
            p->undo();
            QCOMPARE(p->currentLayer(), adjustment);
            break;
        }
        // A project with a single layer gives flatten nothing to do: no step is expected on its
        // own shell.
        case FlattenOneLayer: {
            Project single(8, 8);
            single.setIsActive(true);
            CommandShell one(&single);
            single.insertLayer(new BitmapLayer(&single, 8, 8), nullptr);
            run(new FlattenImageCommand);
            QCOMPARE(one.steps(), 0);
            break;
        }
        // A hidden layer, a zero-opacity layer and a screen-blended layer make the expected result
        // come from renderVisibleLayers over the canvas. The flattened stack must be one
        // "Background" layer with exactly those pixels, and undo must restore all four layers,
        // their properties and D as current.
        case FlattenAndUndo: {
            b->setIsVisible(false);
            c->setOpacity(0.0f);
            d->setBlendMode(Layer::BlendMode_Screen);
            const Snap before = snap(p);
            ImageSurface want(W, H);
            p->renderVisibleLayers(&want, StepRect(QRect(0, 0, W, H), 1));
            run(new FlattenImageCommand);
            QCOMPARE(order(), QStringLiteral("Background"));
            QVERIFY(read(p->getLayer(0)->pixelSurface()) == read(&want));
            QCOMPARE(p->currentLayer(), p->getLayer(0));
            p->undo();
            QVERIFY(snap(p) == before);
            QCOMPARE(p->currentLayer(), d);
            p->redo();
            QCOMPARE(order(), QStringLiteral("Background"));
            break;
        }
        // The offsets (3, 1) and (2, -4) add up to (5, -3), so C's 40 × 30 content moves from (20,
        // 10) to (25, 7). Both moves must count as a single step.
        case TwoMovesOneStep: {
            p->setCurrentLayer(c);
            const std::vector<unsigned int> pixels = read(c->pixels(), QRect(20, 10, 40, 30));
            run(new MoveLayerCommand(QPoint(3, 1)));
            run(new MoveLayerCommand(QPoint(2, -4)));
            QCOMPARE(shell.steps(), 1);
            QVERIFY(read(c->pixels(), QRect(25, 7, 40, 30)) == pixels);
            p->undo();
            p->setCurrentLayer(d);
            QVERIFY(snap(p) == start);
            break;
        }
        // The mask is built on D, the current layer. Every canvas pixel must equal the selection's
        // low byte, or 255 minus it when inverted: 171 inside the box at (10, 12) gives 171 or 84.
        // The outside colour flips the same way.
        case MaskFromSelection:
        case InvertedMaskFromSelection: {
            const bool inverted = scenario == InvertedMaskFromSelection;
            selectBox(p->selection(), QRect(10, 12, 20, 15));
            run(new CreateLayerMaskCommand(true, inverted));
            ImageSurface* m = d->mask();
            QVERIFY(m && m->isMono());
            QCOMPARE(m->outsideColour(), inverted ? Selection::Selected : Selection::Unselected);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const unsigned int s = p->selection()->mask()->pixel(x, y) & 0xff;
                    QCOMPARE(m->pixel(x, y), grey(int(inverted ? 255 - s : s)));
                }
            p->undo();
            QVERIFY(!d->hasMask());
            break;
        }
        case RevealAllMask:
        case HideAllMask: {
            // Creating the mask with a false first argument ignores the selection. The mask
            // surface stays empty and only its outside colour decides: Selected reveals all,
            // Unselected hides all.
            selectBox(p->selection(), QRect(10, 12, 20, 15)); // not consulted
            run(new CreateLayerMaskCommand(false, scenario == HideAllMask));
            QVERIFY(d->mask() && d->mask()->isEmpty());
            QCOMPARE(d->mask()->outsideColour(),
                     scenario == HideAllMask ? Selection::Unselected : Selection::Selected);
            p->undo();
            QVERIFY(!d->hasMask());
            break;
        }
        case MaskOnMaskedLayer:
        case EnableEnabledMask: {
            // D already carries an enabled mask. Creating another mask, or enabling the enabled
            // one, must record nothing and change nothing.
            d->setMask(makeMask(QRect(0, 30, 10, 10), 0xffffffffu, rng));
            const Snap before = snap(p);
            if (scenario == MaskOnMaskedLayer)
                run(new CreateLayerMaskCommand(true, false));
            else
                run(new EnableLayerMaskCommand(true));
            QCOMPARE(shell.steps(), 0);
            QVERIFY(snap(p) == before);
            break;
        }
        case DisableMaskAndUndo:
            // Disabling the mask is a named step, and undoing it re-enables the mask.
            d->setMask(makeMask(QRect(0, 30, 10, 10), 0xffffffffu, rng));
            run(new EnableLayerMaskCommand(false));
            QVERIFY(!d->isMaskEnabled());
            QCOMPARE(p->undoStack()->command(0)->name(), QStringLiteral("Disable Layer Mask"));
            p->undo();
            QVERIFY(d->isMaskEnabled());
            break;
        case ApplyMaskAndUndo: {
            // An opaque-black outside colour means everything beyond the mask rect (0, 30, 20, 12)
            // is hidden once the mask is applied.
            d->setMask(makeMask(QRect(0, 30, 20, 12), 0xff000000u, rng));
            const Snap before = snap(p);
            run(new ApplyLayerMaskCommand);
            QVERIFY(!d->hasMask());
            for (int y = 30; y < 42; ++y)
                for (int x = 0; x < 20; ++x) {
                    const unsigned int old =
                        before.layers[0].pixels[size_t((y - area.top()) * area.width() + x - area.left())];
                    const unsigned int m =
                        before.layers[0].mask[size_t((y - area.top()) * area.width() + x - area.left())] &
                        0xff;
                    // The new alpha is the old alpha scaled by the mask's low byte, rounded as ((a
                    // × m) + 255) >> 8. Old alpha 200 under mask 128 gives 25855 >> 8 = 100.
                    QCOMPARE(d->pixels()->pixel(x, y) >> 24, ((old >> 24) * m + 255) >> 8);
                }
            // (-3, 35) lies in D's pixels but left of the mask rect, so the black outside colour
            // must clear its alpha.
            QCOMPARE(d->pixels()->pixel(-3, 35) >> 24, 0u); // outside the mask: hidden
            p->undo();
            QVERIFY(snap(p) == before);
            p->redo();
            QVERIFY(!d->hasMask());
            break;
        }
        case DeleteMaskKeepsFlags:
            // A disabled mask is deleted; undo must restore it still disabled and not selected.
            d->setMask(makeMask(QRect(0, 30, 10, 10), 0xffffffffu, rng));
            d->setIsMaskEnabled(false);
            run(new DeleteLayerMaskCommand);
            QVERIFY(!d->hasMask());
            p->undo();
            QVERIFY(d->hasMask() && !d->isMaskEnabled() && !d->isMaskSelected());
            break;
        // D is already a bitmap layer, so rasterising must be refused.
        case RasteriseBitmap:
            run(new RasteriseLayerCommand);
            expectNoStep();
            break;
        // A text layer saying "Hi", 20 px, at (8, 6), is inserted above C at index 1. It gets a
        // mask, half opacity, screen blending and is hidden. Its rasterise output is captured
        // first as the expected pixels and owned by the unique_ptr.
        case RasteriseTextKeepsProperties: {
            auto* text = new TextLayer(p);
            QTextCursor cursor(text->document());
            QTextCharFormat f;
            f.setFont(QFont(QStringLiteral("DejaVu Sans")));
            f.setProperty(QTextFormat::FontPixelSize, 20);
            cursor.insertText(QStringLiteral("Hi"), f);
            text->setPosition(QPointF(8, 6));
            text->setName(QStringLiteral("Title"));
            p->insertLayer(text, c);
            text->setMask(makeMask(QRect(8, 6, 12, 12), 0xffffffffu, rng));
            text->setOpacity(0.5f);
            text->setBlendMode(Layer::BlendMode_Screen);
            text->setIsVisible(false);
            std::unique_ptr<ImageSurface> rendered(text->rasterise());
            const std::vector<unsigned int> maskPixels = read(text->mask());
            p->setCurrentLayer(text);
            run(new RasteriseLayerCommand);
            QCOMPARE(shell.steps(), 1);
            // The replacement at index 1 must be a paint layer keeping the name, opacity, blend
            // mode, visibility and mask, with pixels equal to the earlier rasterisation. Undo must
            // put the same text object back and make it current.
            Layer* r = p->getLayer(1);
            QCOMPARE(r->layerType(), Layer::LayerType_Paint);
            QCOMPARE(r->name(), QStringLiteral("Title"));
            QCOMPARE(r->opacity(), 0.5f);
            QCOMPARE(r->blendMode(), Layer::BlendMode_Screen);
            QVERIFY(!r->isVisible());
            QVERIFY(read(r->mask()) == maskPixels);
            QVERIFY(read(r->pixelSurface()) == read(rendered.get()));
            QCOMPARE(p->currentLayer(), r);
            p->undo();
            QCOMPARE(p->getLayer(1), text);
            QCOMPARE(p->currentLayer(), text);
            break;
        }
        // Creating the adjustment layer must turn the selection into its mask, read over the whole
        // area, and clear the selection, all as one named step. Undo restores both, and redo
        // repeats both.
        case AdjustmentOverSelection: {
            selectBox(p->selection(), QRect(10, 12, 20, 15));
            const Snap before = snap(p);
            const std::vector<unsigned int> selected = read(p->selection()->mask());
            run(new NewAdjustmentLayerCommand(QStringLiteral("TestLevelFilter")));
            QCOMPARE(shell.steps(), 1);
            Layer* adj = p->currentLayer();
            QCOMPARE(adj->layerType(), Layer::LayerType_Adjustment);
            QCOMPARE(p->undoStack()->command(0)->name(), QStringLiteral("New Level Adjustment"));
            QVERIFY(read(adj->mask()) == selected);
            QVERIFY(p->selection()->isClear());
            p->undo();
            QVERIFY(snap(p) == before);
            p->redo();
            QVERIFY(read(adj->mask()) == selected);
            QVERIFY(p->selection()->isClear());
            p->undo();
            QVERIFY(snap(p) == before);
            break;
        }
        case ReorderToOwnPlace:
            // Moving C (index 1) above B (index 2) puts it where it already is, so the order stays
            // the same after both the command and its undo.
            run(new ReorderLayerCommand(1, 2)); // above the layer just below: the order stays
            QCOMPARE(order(), QStringLiteral("D C B A"));
            p->undo();
            QCOMPARE(order(), QStringLiteral("D C B A"));
            break;
        case Reorder0To2:
            // The target counts in the order before the move, and the moved layer lands directly
            // above it: D above B gives C D B A.
            run(new ReorderLayerCommand(0, 2));
            QCOMPARE(order(), QStringLiteral("C D B A"));
            undoToStart();
            break;
        case Reorder2To0:
            // B above D gives B D C A.
            run(new ReorderLayerCommand(2, 0));
            QCOMPARE(order(), QStringLiteral("B D C A"));
            undoToStart();
            break;
        case ReorderOutOfRange:
            // Index 4 is past the last layer, index 3, and -1 is out of range on either side. The
            // default-constructed command is included too. None of them may record a step or
            // change anything.
            run(new ReorderLayerCommand(4, 0));
            run(new ReorderLayerCommand(-1, 0));
            run(new ReorderLayerCommand(0, -1));
            run(new ReorderLayerCommand);
            expectNoStep();
            break;
        case NewLayerFromMerged: {
            // The expected pixels are the visible layers rendered over the canvas. The new layer
            // must go on top, become current and match them within the canvas.
            ImageSurface want(W, H);
            p->renderVisibleLayers(&want, StepRect(QRect(0, 0, W, H), 1));
            run(new NewLayerFromMergedCommand);
            QCOMPARE(p->getLayerIndex(p->currentLayer()), 0);
            QVERIFY(read(p->currentLayer()->pixelSurface(), QRect(0, 0, W, H)) ==
                    read(&want, QRect(0, 0, W, H)));
            undoToStart();
            break;
        }
        case SelectLayer:
            // Index 2 selects B and index 9, past the end, leaves no current layer. Neither
            // selection counts as a step.
            run(new SelectLayerCommand(2, false));
            QCOMPARE(p->currentLayer(), b);
            run(new SelectLayerCommand(9, false));
            QCOMPARE(p->currentLayer(), nullptr);
            QCOMPARE(shell.steps(), 0);
            break;
        }
        Q_UNUSED(a);
    }

    // Eight fixed seeds, so every walk, including a failing one, can be replayed exactly.
    void randomWalk_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u})
            QTest::addRow("seed %u", seed) << seed;
    }
    // The walk builds three random layers and runs random layer, mask and selection commands. It
    // records one snapshot for each history step, plus a log naming each step's command.
    // Afterwards it undoes everything and then redoes everything, comparing each intermediate
    // state with its snapshot.
    void randomWalk()
    {
        QFETCH(quint32, seed);
        auto project = makeActiveProject(W, H);
        Project* p = project.get();
        CommandShell shell(p);
        QRandomGenerator rng(seed);
        addBitmap(p, QStringLiteral("A"), QRect(0, 0, W, H), rng);
        addBitmap(p, QStringLiteral("B"), QRect(5, 4, 30, 20), rng);
        addBitmap(p, QStringLiteral("C"), QRect(20, 10, 40, 30), rng);
        std::vector<Snap> snaps{snap(p)};
        QStringList log;
        // Keeps the recorded steps two below the undo stack's limit, so every step is still
        // available when the walk undoes back to the first snapshot.
        const int maxSteps = p->undoStack()->limit() - 2;
        // The walk makes at most 200 attempts, and stops sooner once the number of recorded steps
        // reaches maxSteps.
        for (int attempt = 0; attempt < 200 && int(snaps.size()) - 1 < maxSteps; ++attempt) {
            // n is read before each draw, so index ranges follow the current layer count.
            const int n = int(p->layers().size());
            Command* cmd = nullptr;
            bool isMove = false;
            switch (rng.bounded(20)) {
            case 0:
                cmd = new NewLayerCommand;
                break;
            case 1:
                cmd = new DuplicateLayerCommand;
                break;
            case 2:
                cmd = new DeleteLayerCommand;
                break;
            case 3:
                // With n = 3, the layer index runs from -1 to 2 and the target from -1 to 3, so
                // out-of-range values on both sides are drawn.
                cmd = new ReorderLayerCommand(int(rng.bounded(n + 1)) - 1, int(rng.bounded(n + 2)) - 1);
                break;
            case 4:
                // Each axis offset lies in -4..4.
                cmd = new MoveLayerCommand(QPoint(int(rng.bounded(9)) - 4, int(rng.bounded(9)) - 4));
                isMove = true;
                break;
            case 5:
                cmd = new MergeDownCommand;
                break;
            case 6:
                // Flatten is built in only a third of its draws, about one attempt in sixty.
                // Otherwise cmd stays null and the attempt is skipped.
                if (rng.bounded(3) == 0) cmd = new FlattenImageCommand;
                break;
            case 7:
                cmd = new CreateLayerMaskCommand(rng.bounded(2) == 0, rng.bounded(2) == 0);
                break;
            case 8:
                cmd = new DeleteLayerMaskCommand;
                break;
            case 9:
                cmd = new ApplyLayerMaskCommand;
                break;
            case 10:
                cmd = new EnableLayerMaskCommand(rng.bounded(2) == 0);
                break;
            case 11:
            case 12: {
                SelectionToolCommand* shape;
                // Box and ellipse bounds can start up to 8 pixels left of or above the canvas and
                // are 4..33 pixels wide and high.
                const QRect r(int(rng.bounded(W)) - 8, int(rng.bounded(H)) - 8, 4 + int(rng.bounded(30)),
                              4 + int(rng.bounded(30)));
                // A third of these commands are five-point lassos with points up to 5 pixels
                // beyond the canvas; the rest are boxes or ellipses, half each.
                if (rng.bounded(3) == 0) {
                    auto* lasso = new SelectLassoCommand;
                    QPolygonF poly;
                    for (int k = 0; k < 5; ++k)
                        poly << QPointF(rng.bounded(double(W + 10)) - 5, rng.bounded(double(H + 10)) - 5);
                    lasso->setPoints(poly, QRect());
                    shape = lasso;
                } else {
                    auto* box = rng.bounded(2) ? new SelectBoxCommand : new SelectEllipseCommand;
                    box->setBound(r);
                    shape = box;
                }
                // The combine mode is one of three values. A third of the shapes get a feather of
                // 0..5; the rest get none.
                shape->setCombineMode(int(rng.bounded(3)));
                shape->setFeatherSize(rng.bounded(3) == 0 ? int(rng.bounded(6)) : 0);
                cmd = shape;
                break;
            }
            case 13:
                cmd = rng.bounded(2) ? static_cast<Command*>(new SelectAllCommand) : new SelectNoneCommand;
                break;
            case 14: {
                auto* move = new MoveSelectionCommand;
                // The selection moves by -10..10 on each axis.
                move->setOffset(QPoint(int(rng.bounded(21)) - 10, int(rng.bounded(21)) - 10));
                cmd = move;
                break;
            }
            case 15:
                // The clear uses either a fully transparent colour or an opaque one, half each.
                cmd = new ClearSelectionCommand(rng.bounded(2) ? QColor(0, 0, 0, 0) : QColor(200, 30, 40));
                break;
            case 16:
                // The index runs from 0 to n, one past the last layer.
                cmd = new LoadSelectionFromLayerCommand(int(rng.bounded(n + 1)), rng.bounded(2) == 0);
                break;
            case 17:
                cmd = new SelectLayerCommand(int(rng.bounded(n + 1)), false);
                break;
            case 18:
                cmd = new NewAdjustmentLayerCommand(QStringLiteral("TestLevelFilter"));
                break;
            default:
                cmd = new NewLayerFromMergedCommand;
                break;
            }
            if (!cmd) continue;
            // The class name comes from the Qt meta-object; reorders also log their two indices so
            // a failure message shows the exact command.
            QString what = QString::fromLatin1(cmd->metaObject()->className());
            if (auto* reorder = qobject_cast<ReorderLayerCommand*>(cmd))
                what += QStringLiteral(" %1 %2").arg(reorder->layerIdx()).arg(reorder->targetIdx());
            // The step count and the type check are taken before run, and cmd is not read
            // afterwards.
            const int before = shell.steps();
            const bool isSelectLayer = qobject_cast<SelectLayerCommand*>(cmd) != nullptr;
            run(cmd);
            QVERIFY2(strokeBufferClean(p), qPrintable(what));
            const Snap now = snap(p);
            // A grown step count records a new snapshot. Otherwise one of three cases applies: a
            // select-layer command, a merged move, or a command that must have left the state
            // unchanged.
            if (shell.steps() > before) {
                log << what;
                snaps.push_back(now);
            } else if (isSelectLayer) {
                // A layer selection changes only the current layer without a step, so it
                // overwrites the latest snapshot instead of adding one.
                snaps.back() = now; // no history step, by design
            } else if (isMove && now != snaps.back()) {
                log.back() += QStringLiteral("+move");
                snaps.back() = now; // merged into the previous move
            } else {
                QVERIFY2(now == snaps.back(), qPrintable(what + QStringLiteral(" left no step but changed")));
            }
        }
        // At least ten recorded steps are required, so the undo and redo passes cover a meaningful
        // history.
        QVERIFY(snaps.size() > 10);
        // Undo to the start, then redo to the end, against every recorded state.
        for (size_t i = snaps.size() - 1; i > 0; --i) {
            p->undo();
            QVERIFY(strokeBufferClean(p));
            const Snap now = snap(p);
            Snap want = snaps[i - 1];
            // Selecting a layer leaves no step; undo restores the current layer of the command itself.
            want.current = now.current;
            QVERIFY2(now == want, qPrintable(QStringLiteral("undo of step %1 (%2): %3, want %4")
                                                 .arg(i)
                                                 .arg(log.value(int(i) - 1), describe(now), describe(want))));
        }
        // Redo runs forward from the first step; each state must match its snapshot, again
        // ignoring the current index.
        for (size_t i = 1; i < snaps.size(); ++i) {
            p->redo();
            Snap want = snaps[i];
            const Snap now = snap(p);
            want.current = now.current;
            QVERIFY2(now == want,
                     qPrintable(QStringLiteral("redo of step %1 (%2)").arg(i).arg(log.value(int(i) - 1))));
        }
    }
};

// QTEST_MAIN supplies main for the test class. The moc output is included after it because both
// Q_OBJECT classes are declared in this source file.
QTEST_MAIN(TestLayerCommands)
#include "tst_layercommands.moc"
