// Bitmap, stroke, filter, property and adjustment commands against a real project, and random
// sequences of edits, undos and redos checked against the recorded states.
#include "document/commands/BitmapCommand.h"
#include "document/commands/CommandThread.h"
#include "document/layers/BitmapLayer.h"
#include "document/commands/EditAdjustmentCommand.h"
#include "document/commands/FilterCommand.h"
#include "document/Project.h"
#include "document/commands/PropertyCommand.h"
#include "document/Selection.h"
#include "document/commands/StrokeCommand.h"
#include "document/compositing/StrokeCompositor.h"
#include "document/Tool.h"
#include "document/UndoStack.h"
#include "filters/FilterCompute.h"
#include "filters/FilterProcess.h"
#include "filters/MainWindow.h"
#include "filters/PointFilter.h"
#include "imaging/Paint16Surface.h"
#include "imaging/PaintDab.h"

#include <QRandomGenerator>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Fills a rectangle of its target with one colour, growing the target as a tool's command does.
class FillRectCommand : public BitmapCommand
{
public:
    // Stores the target pointer and makes rect the command's dirty region; the canvas size is kept
    // for extendTargetSurface in apply.
    FillRectCommand(ImageSurface* target, const QRect& rect, unsigned int colour, const QSize& canvas)
        : BitmapCommand(QStringLiteral("Fill")), m_fillTarget(target), m_colour(colour), m_canvas(canvas)
    {
        setDirtyRegion(rect);
    }
    void apply(Project*) override
    {
        // The target is grown first, so the snapshot taken next already covers every pixel the
        // fill can change.
        extendTargetSurface(m_canvas, m_fillTarget);
        // The snapshot must come before any pixel is written, because undo restores from it.
        beginSnapshot(m_fillTarget);
        // After clipping, the dirty region can be empty, for example a QRect() fill or a fill
        // entirely off the canvas; the fill is then skipped, but the crop still runs.
        if (!dirtyRegion().isEmpty()) m_fillTarget->fillRect(m_colour, StepRect(dirtyRegion(), 1));
        // Cropping shrinks the surface to its non-transparent content, which is why the "clears to
        // transparent" row expects the layer rectangle to change.
        m_fillTarget->cropToContent();
        m_fillTarget->markChanged();
    }

private:
    ImageSurface* m_fillTarget;
    unsigned int m_colour;
    QSize m_canvas;
};

// Every pixel read through the edge rule over an area around the canvas, with its rectangle: the
// state a step must bring back exactly.
struct State
{
    // Comparing the rectangle as well catches a surface that was grown or cropped differently
    // while reading the same pixels through the edge rule.
    QRect rect;
    // Stored row by row from the area's top-left, so for an area at (0, 0) that is 32 wide, pixel
    // (13, 13) is at index 13 * 32 + 13.
    std::vector<unsigned int> pixels;
    bool operator==(const State& o) const { return rect == o.rect && pixels == o.pixels; }
};

// Reads the whole area through pixel(), including points outside the surface rectangle, so growth
// beyond the old rectangle shows up in the pixel list.
State capture(const ImageSurface* s, const QRect& area)
{
    State st;
    st.rect = s->rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            st.pixels.push_back(s->pixel(x, y));
    return st;
}

// Random opaque-ish content; a transparent pixel is always exactly 0, as cropping treats it.
unsigned int randomColour(QRandomGenerator& rng)
{
    // With a 1 in 4 chance the alpha is 0; otherwise bounded(255u) gives 0 to 254, so the alpha is
    // 1 to 255.
    const unsigned int a = rng.bounded(4) == 0 ? 0u : 1u + rng.bounded(255u);
    // A zero alpha returns 0 with no colour bits, so a cleared pixel equals the fully transparent
    // value that cropping looks for.
    return a == 0 ? 0u : (a << 24) | (rng.generate() & 0xffffffu);
}

void fillRandom(ImageSurface* s, QRandomGenerator& rng)
{
    // The loops run in canvas coordinates from the surface position; every pixel gets alpha 0xff,
    // so a freshly filled surface has nothing to crop.
    for (int y = s->y; y < s->y + s->height(); ++y)
        for (int x = s->x; x < s->x + s->width(); ++x)
            s->setPixel(x, y, 0xff000000u | rng.generate());
}

// Composites the stroke buffer over the layer by replacing every pixel it covers; records the strips.
struct StripLog
{
    // applyToLayer can run on the command thread, so appends and the test's final read both take
    // this lock.
    QMutex lock;
    QList<QRect> strips;
};

class ReplaceCompositor : public StrokeCompositor
{
public:
    ReplaceCompositor(unsigned int tint, StripLog* log) : tint(tint), log(log) {}
    // Any stroke-buffer pixel with nonzero alpha keeps that alpha and takes the tint as its
    // colour; elsewhere the layer pixel is copied. For example, 0xff000000 with tint 0x112233
    // gives 0xff112233. The selection mask is ignored.
    ImageSurface* applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                               ImageSurface*, const StepRect& region) const override
    {
        if (log) {
            QMutexLocker locker(&log->lock);
            // The unclipped strip is logged, so the stroke test sees the command's strip
            // rectangles as they were requested.
            log->strips << region.rect;
        }
        // Clipping to out keeps the loops from writing outside the output surface.
        const QRect r = region.rect & out->rect();
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const unsigned int p = strokeBuffer->pixel(x, y);
                if (p >> 24)
                    out->setPixel(x, y, (p & 0xff000000u) | tint);
                else
                    out->setPixel(x, y, layerPixels->pixel(x, y));
            }
        return out;
    }
    unsigned int tint;
    StripLog* log;
};

// A brush whose compositing reads its colour live; its snapshot copies the colour.
class TintTool : public Tool
{
public:
    // Read at every applyToLayer call, whereas snapshotStroke copies it once; the stroke tests
    // change it after the snapshot to show only the copy counts.
    unsigned int tint = 0x112233u;
    ImageSurface* applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                               ImageSurface* selectionMask, const StepRect& region) override
    {
        return ReplaceCompositor(tint, nullptr)
            .applyToLayer(out, layerPixels, strokeBuffer, selectionMask, region);
    }
    // Returns a new compositor holding the tint as it is now, plus the optional strip log.
    StrokeCompositor* snapshotStroke(StripLog* log) const { return new ReplaceCompositor(tint, log); }
};

// Records the thread its first execution runs on.
class ObservedStrokeCommand : public StrokeCommand
{
public:
    using StrokeCommand::StrokeCommand;
    // The thread is recorded before delegating, so it is the thread the apply ran on.
    void apply(Project* project) override
    {
        appliedOn = QThread::currentThread();
        StrokeCommand::apply(project);
    }
    // Atomic because it is written on the thread that applies the command and read by the test on
    // the main thread.
    std::atomic<QThread*> appliedOn{nullptr};
};

class InvertFilter : public PointFilter
{
    Q_OBJECT
    Q_PROPERTY(int level READ level WRITE setLevel NOTIFY levelChanged)
public:
    InvertFilter() : PointFilter(QStringLiteral("Invert Test")) {}
    int level() const { return m_level; }
    void setLevel(int v)
    {
        // Setting the same value again emits neither signal.
        if (v == m_level) return;
        m_level = v;
        Q_EMIT levelChanged();
        Q_EMIT parameterChanged();
    }
    // Inverts red, green and blue.
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override
    {
        // Only the tile's region rectangle is written; pixels outside it in dst stay as they were.
        const QRect r = item->region.rect;
        item->beginRows(r.height());
        for (int y = r.top(); y <= r.bottom(); ++y) {
            // If nextRow returns false, the tile stops and its remaining rows are left unwritten.
            if (!item->nextRow()) return;
            for (int x = r.left(); x <= r.right(); ++x)
                dst->setPixel(x, y, src->pixel(x, y) ^ 0x00ffffffu);
        }
    }

Q_SIGNALS:
    void levelChanged();

private:
    int m_level = 0;
};

class SelectionInvertFilter : public InvertFilter
{
    Q_OBJECT
public:
    // Reports itself as a selection filter; selectionFilterReplacesTheMask runs it with the
    // selection mask as its target.
    bool isSelectionFilter() const override { return true; }
};

// Runs commands on the project as the shell does.
class ShellWindow : public MainWindow
{
public:
    // Installs itself as the global mainWindow and keeps the one it replaced, which the destructor
    // puts back.
    explicit ShellWindow(Project* project) : project(project) { previous = mainWindow, mainWindow = this; }
    ~ShellWindow() override { mainWindow = previous; }
    void runCommand(Command* cmd, Tool*) override
    {
        // The command runs directly on the project, with no thread and no dialog.
        cmd->run(project);
        auto* history = qobject_cast<HistoryCommand*>(cmd);
        // A history command that was kept belongs to the undo stack; discarded and non-history
        // commands are freed here.
        if (!history || history->isDiscarded()) delete cmd;
    }
    void showStatusTip(const QString&, bool) override {}
    void setCopiedRect(const QRect&) override {}
    QRect copiedRect() const override { return QRect(); }
    void zoomFit() override {}
    void startCommand(const QString&, QObject*, const QString&) override {}
    void startCompositeCommand(const QString&) override {}
    void setUndoCommand(QObject*, const QString&, const QVariant&) override {}
    void endCommand() override {}
    void setNoUndo(QObject*, const QString&, const QVariant&) override {}
    void setWithUndo(const QString&, QObject*, const QString&, const QVariant&) override {}
    void cancelCommand() override {}
    void showMessage(const QString&, const QString&) override {}
    // Returns 1 for every dialog without showing one.
    int execDialog(const QString&, QObject*, bool) override { return 1; }

    Project* project;
    MainWindow* previous = nullptr;
};

std::unique_ptr<Project> makeProject(int w, int h)
{
    auto project = std::make_unique<Project>(w, h);
    project->setIsActive(true);
    return project;
}

BitmapLayer* addLayer(Project& project, const QRect& rect, QRandomGenerator& rng)
{
    // The layer is sized from rect, moved to rect's top-left and filled opaque, then made current
    // so that commands act on it.
    auto* layer = new BitmapLayer(&project, rect.width(), rect.height());
    layer->pixels()->setPos(rect.topLeft());
    fillRandom(layer->pixels(), rng);
    project.insertLayer(layer, nullptr);
    project.setCurrentLayer(layer);
    return layer;
}

} // namespace

class TestCommands : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void extendTargetSurface_data()
    {
        QTest::addColumn<QRect>("target");
        QTest::addColumn<QRect>("dirty");
        QTest::addColumn<QRect>("grown");
        QTest::addColumn<QRect>("clipped");
        // Canvas 100 x 80.
        QTest::newRow("inside") << QRect(10, 10, 20, 20) << QRect(5, 5, 10, 10) << QRect(5, 5, 25, 25)
                                << QRect(5, 5, 10, 10);
        // The dirty region x -5..4 is clipped to 0..4, giving (0, 0, 5, 5); its union with the
        // target 10..29 gives (0, 0, 30, 30).
        QTest::newRow("beyond the top left")
            << QRect(10, 10, 20, 20) << QRect(-5, -5, 10, 10) << QRect(0, 0, 30, 30) << QRect(0, 0, 5, 5);
        // The dirty region x 90..119 is clipped to the canvas edge at 99, giving (90, 10, 10, 10);
        // the target grows to x 10..99.
        QTest::newRow("beyond the right") << QRect(10, 10, 20, 20) << QRect(90, 10, 30, 10)
                                          << QRect(10, 10, 90, 20) << QRect(90, 10, 10, 10);
        // The dirty region is clipped to the canvas united with the target, not to the canvas
        // alone: x 50..129 becomes 50..109 and y 50..129 becomes 50..89, giving (50, 50, 60, 40).
        // The target is not shrunk.
        QTest::newRow("target already beyond the canvas")
            << QRect(-10, -10, 120, 100) << QRect(50, 50, 80, 80) << QRect(-10, -10, 120, 100)
            << QRect(50, 50, 60, 40);
        QTest::newRow("dirty inside the target")
            << QRect(0, 0, 100, 80) << QRect(3, 4, 5, 6) << QRect(0, 0, 100, 80) << QRect(3, 4, 5, 6);
        // An empty target becomes exactly the clipped dirty region; it is not joined with its own
        // origin.
        QTest::newRow("empty target")
            << QRect(0, 0, 0, 0) << QRect(20, 20, 10, 10) << QRect(20, 20, 10, 10) << QRect(20, 20, 10, 10);
        // The dirty region -5..14 is clipped to 0..14 on both axes, giving (0, 0, 15, 15) for both
        // the region and the new surface.
        QTest::newRow("empty target, dirty over the edge")
            << QRect(0, 0, 0, 0) << QRect(-5, -5, 20, 20) << QRect(0, 0, 15, 15) << QRect(0, 0, 15, 15);
    }
    void extendTargetSurface()
    {
        QFETCH(QRect, target);
        QFETCH(QRect, dirty);
        QFETCH(QRect, grown);
        QFETCH(QRect, clipped);
        ImageSurface surface(target);
        surface.fill(0xff00ff00u);
        // A default-constructed BitmapCommand is enough to test the growth and clipping on their
        // own.
        BitmapCommand command;
        command.setDirtyRegion(dirty);
        command.extendTargetSurface(QSize(100, 80), &surface);
        QCOMPARE(surface.rect(), grown);
        QCOMPARE(command.dirtyRegion(), clipped);
        // Existing pixels are kept, new ones take the outside colour.
        if (!target.isEmpty()) QCOMPARE(surface.pixel(target.left(), target.top()), 0xff00ff00u);
    }

    void bitmapUndoRedoRestoreExactly_data()
    {
        QTest::addColumn<QRect>("layer");
        QTest::addColumn<QRect>("fill");
        QTest::addColumn<unsigned int>("colour");
        QTest::newRow("inside") << QRect(0, 0, 64, 48) << QRect(5, 6, 20, 10) << 0xff804020u;
        QTest::newRow("grows the layer") << QRect(10, 10, 20, 20) << QRect(25, 2, 30, 40) << 0x80ffffffu;
        QTest::newRow("partly outside the canvas")
            << QRect(10, 10, 20, 20) << QRect(-8, -8, 30, 30) << 0xff0000ffu;
        // Filling with 0 clears rows 10..24 of the 20 x 20 layer, so cropping in apply changes the
        // layer rectangle and undo must bring the old one back.
        QTest::newRow("clears to transparent, layer shrinks")
            << QRect(10, 10, 20, 20) << QRect(10, 10, 20, 15) << 0u;
        QTest::newRow("empty layer") << QRect(0, 0, 0, 0) << QRect(3, 3, 4, 4) << 0xff123456u;
        // QRect() is empty, so apply skips the fill but still grows, snapshots and crops.
        QTest::newRow("empty region") << QRect(0, 0, 64, 48) << QRect() << 0xff123456u;
    }
    void bitmapUndoRedoRestoreExactly()
    {
        QFETCH(QRect, layer);
        QFETCH(QRect, fill);
        QFETCH(unsigned int, colour);
        QRandomGenerator rng(7);
        ImageSurface surface(layer);
        fillRandom(&surface, rng);
        // The canvas is 64 x 48, plus a 10-pixel border on each side, so growth past the canvas
        // and outside-colour reads are included.
        const QRect area(-10, -10, 84, 68);
        const State before = capture(&surface, area);
        UndoStack stack(nullptr);
        auto* command = new FillRectCommand(&surface, fill, colour, QSize(64, 48));
        // The spy is attached before apply so that it records the change apply makes.
        QSignalSpy changed(&surface, &ImageSurfaceQObject::dataChanged);
        command->apply(nullptr);
        stack.push(command);
        const State after = capture(&surface, area);
        if (!fill.isEmpty()) {
            // The fill is clipped to the canvas before taking its centre, so the checked pixel was
            // written: (-8, -8, 30, 30) becomes (0, 0, 22, 22), whose centre is (10, 10).
            const QPoint p = (fill & QRect(0, 0, 64, 48)).center();
            QCOMPARE(surface.pixel(p.x(), p.y()), colour);
        }
        // Two rounds show the same snapshot can be used again: undo after a redo restores exactly,
        // and so does redo after an undo.
        for (int round = 0; round < 2; ++round) {
            stack.undo();
            QVERIFY(capture(&surface, area) == before);
            stack.redo();
            QVERIFY(capture(&surface, area) == after);
        }
        // At least one dataChanged is required; the exact count is not checked.
        QVERIFY(changed.count() >= 1);
    }

    // A random walk of edits, undos and redos: after every step the surface is exactly the state
    // recorded for the stack's index.
    void randomSequenceReturnsToRecordedStates_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {1u, 2u, 3u, 17u, 99u, 1234u, 65537u, 424242u})
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }
    void randomSequenceReturnsToRecordedStates()
    {
        QFETCH(quint32, seed);
        QRandomGenerator rng(seed);
        const QSize canvas(48, 36);
        // The canvas 48 x 36 with a 6-pixel border on each side.
        const QRect area(-6, -6, 60, 48);
        ImageSurface surface(QRect(8, 6, 20, 14));
        fillRandom(&surface, rng);
        UndoStack stack(nullptr);
        std::vector<State> states{capture(&surface, area)};
        for (int step = 0; step < 400; ++step) {
            // Values 0 to 4 edit (half the steps), 5 to 7 undo, and 8 to 9 redo.
            const int op = int(rng.bounded(10));
            if (op < 5) {
                // x runs from -8 to 51, y from -8 to 39, width 1 to 24 and height 1 to 20, so some
                // fills cross or lie outside the canvas edges.
                const QRect r(int(rng.bounded(60)) - 8, int(rng.bounded(48)) - 8, 1 + int(rng.bounded(24)),
                              1 + int(rng.bounded(20)));
                auto* command = new FillRectCommand(&surface, r, randomColour(rng), canvas);
                // states[i] is the surface after i steps; before a new step, the states above the
                // current index are dropped, the same way the stack drops the steps that could
                // have been redone.
                states.resize(size_t(stack.index()) + 1);
                command->apply(nullptr);
                stack.push(command);
                states.push_back(capture(&surface, area));
                // The oldest state goes with the oldest step.
                while (states.size() > size_t(stack.count()) + 1)
                    states.erase(states.begin());
            } else if (op < 8) {
                // Undo and redo are also called at either end of the history; the checks below
                // require the stack index and the surface to still agree.
                stack.undo();
            } else {
                stack.redo();
            }
            // One more state than steps: the initial state sits at index 0.
            QCOMPARE(int(states.size()), stack.count() + 1);
            const State now = capture(&surface, area);
            const State& want = states[size_t(stack.index())];
            QVERIFY2(now.pixels == want.pixels, qPrintable(QStringLiteral("step %1").arg(step)));
            // The rectangle too.
            QVERIFY2(now.rect == want.rect, qPrintable(QStringLiteral("step %1").arg(step)));
        }
    }

    // A 600-row stroke commits on the command thread in strips of 256, 256 and 88 rows.
    void strokeCommitsInStripsOnTheCommandThread()
    {
        QRandomGenerator rng(11);
        auto project = makeProject(120, 700);
        BitmapLayer* layer = addLayer(*project, QRect(20, 50, 40, 300), rng);
        const QRect layerBefore = layer->pixels()->rect();
        const QRect area(0, 0, 120, 700);
        const State before = capture(layer->pixels(), area);
        const QRect stroke(10, 30, 50, 600);
        project->strokeBuffer()->fillRect(0xff000000u, StepRect(stroke, 1));

        StripLog log;
        TintTool tool;
        // The snapshot compositor shares the log, so every strip it composites is recorded.
        auto* command = new ObservedStrokeCommand(&tool, tool.snapshotStroke(&log));
        command->setName(QStringLiteral("Paint"));
        command->setDirtyRegion(stroke);
        // run returns before the stroke is committed; QTRY_COMPARE waits until the command thread
        // has pushed the step.
        command->run(project.get());
        QTRY_COMPARE(project->undoStack()->count(), 1);
        // The apply ran on the project's command thread, not on the test's thread.
        QCOMPARE(command->appliedOn.load(), static_cast<QThread*>(project->commandThread()));

        QList<QRect> strips;
        {
            QMutexLocker locker(&log.lock);
            strips = log.strips;
        }
        // Strips are sorted by top edge because the test does not rely on the order they were
        // logged in.
        std::sort(strips.begin(), strips.end(),
                  [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
        QCOMPARE(strips,
                 QList<QRect>({QRect(10, 30, 50, 256), QRect(10, 286, 50, 256), QRect(10, 542, 50, 88)}));
        // The old layer (20, 50, 40, 300) united with the stroke (10, 30, 50, 600) is the stroke
        // rectangle itself.
        QCOMPARE(layer->pixels()->rect(), QRect(10, 30, 50, 600));
        // (12, 600) lies in the stroke but outside the old layer; the black buffer pixel takes the
        // default tint, giving 0xff112233.
        QCOMPARE(layer->pixels()->pixel(12, 600), 0xff112233u);
        // The stroke buffer is transparent again over the stroke.
        QCOMPARE(project->strokeBuffer()->pixel(12, 600), project->strokeBuffer()->outsideColour());

        const State after = capture(layer->pixels(), area);
        project->undo();
        // Undo brings back the rectangle as well as the pixels.
        QCOMPARE(layer->pixels()->rect(), layerBefore);
        QVERIFY(capture(layer->pixels(), area) == before);
        project->redo();
        QVERIFY(capture(layer->pixels(), area) == after);
    }

    void strokeBeyondTheCanvasCommitsTheInsidePart()
    {
        QRandomGenerator rng(5);
        auto project = makeProject(40, 30);
        BitmapLayer* layer = addLayer(*project, QRect(0, 0, 10, 10), rng);
        // On the 40 x 30 canvas the stroke x -20..79, y 20..59 is clipped to (0, 20, 40, 10); the
        // layer (0, 0, 10, 10) grows to cover it, becoming (0, 0, 40, 30).
        const QRect stroke(-20, 20, 100, 40);
        project->strokeBuffer()->fillRect(0xff000000u, StepRect(stroke, 1));
        TintTool tool;
        auto* command = new StrokeCommand(&tool, tool.snapshotStroke(nullptr));
        command->setDirtyRegion(stroke);
        command->run(project.get());
        QTRY_COMPARE(project->undoStack()->count(), 1);
        QCOMPARE(command->dirtyRegion(), QRect(0, 20, 40, 10));
        QCOMPARE(layer->pixels()->rect(), QRect(0, 0, 40, 30));
    }

    // Settings changed after the stroke ended, before the command thread commits it, do not count.
    void strokeUsesTheSettingsOfItsRelease()
    {
        QRandomGenerator rng(3);
        auto project = makeProject(32, 32);
        BitmapLayer* layer = addLayer(*project, QRect(0, 0, 32, 32), rng);
        const QRect stroke(4, 4, 8, 8);
        project->strokeBuffer()->fillRect(0xff000000u, StepRect(stroke, 1));
        TintTool tool;
        // Blue when the compositor snapshot is taken; the red set while the lock is held must not
        // reach the layer.
        tool.tint = 0x0000ffu;
        {
            // Hold the project lock so the command thread cannot commit yet.
            QMutexLocker locker(&project->mutex());
            auto* command = new StrokeCommand(&tool, tool.snapshotStroke(nullptr));
            command->setDirtyRegion(stroke);
            command->run(project.get());
            tool.tint = 0xff0000u;
        }
        QTRY_COMPARE(project->undoStack()->count(), 1);
        // 0xff000000 from the buffer with the snapshot's blue tint gives 0xff0000ff.
        QCOMPARE(layer->pixels()->pixel(6, 6), 0xff0000ffu);
    }

    // A layer chosen, or the layer's mask selected, after a stroke ended but before the command thread
    // commits it: the stroke lands on the pixels it was painted on, and undo takes it off them.
    void strokeLandsWhereItWasPainted_data()
    {
        QTest::addColumn<bool>("maskSelected"); // else another layer is chosen
        QTest::newRow("another layer chosen") << false;
        QTest::newRow("the layer's mask selected") << true;
    }
    void strokeLandsWhereItWasPainted()
    {
        QFETCH(bool, maskSelected);
        QRandomGenerator rng(9);
        auto project = makeProject(32, 32);
        // Each added layer becomes current, so painted is made current again after other is added.
        BitmapLayer* painted = addLayer(*project, QRect(0, 0, 32, 32), rng);
        BitmapLayer* other = addLayer(*project, QRect(0, 0, 32, 32), rng);
        project->setCurrentLayer(painted);
        auto* mask = new ImageSurface(32, 32);
        mask->fill(0xffffffffu);
        painted->setMask(mask);
        // The mask exists but is not selected when the stroke is made, so the stroke belongs to
        // the layer's pixels.
        painted->setIsMaskSelected(false);
        const State paintedBefore = capture(painted->pixels(), QRect(0, 0, 32, 32));
        const State otherBefore = capture(other->pixels(), QRect(0, 0, 32, 32));
        const QRect stroke(4, 4, 8, 8);
        project->strokeBuffer()->fillRect(0xff000000u, StepRect(stroke, 1));
        TintTool tool;
        {
            // The command thread cannot commit until the lock is let go.
            QMutexLocker locker(&project->mutex());
            auto* command = new StrokeCommand(&tool, tool.snapshotStroke(nullptr));
            command->setDirtyRegion(stroke);
            command->run(project.get());
            if (maskSelected)
                painted->setIsMaskSelected(true);
            else
                project->setCurrentLayer(other);
        }
        QTRY_COMPARE(project->undoStack()->count(), 1);
        // Commands are flushed before the pixels are read.
        project->flushCommands();
        QCOMPARE(painted->pixels()->pixel(6, 6), 0xff112233u);
        QVERIFY(capture(other->pixels(), QRect(0, 0, 32, 32)) == otherBefore);
        // The mask is still all white, so the stroke was not redirected onto the mask selected
        // later.
        QCOMPARE(mask->pixel(6, 6), 0xffffffffu);
        project->undo();
        QVERIFY(capture(painted->pixels(), QRect(0, 0, 32, 32)) == paintedBefore);
        QVERIFY(capture(other->pixels(), QRect(0, 0, 32, 32)) == otherBefore);
    }

    // A stroke begun before the one before it has been applied: its dabs are not applied (and cleared)
    // with that one, wherever they fall; each stroke's step holds its own paint.
    void strokeBegunBeforeTheLastLandedKeepsItsPaint()
    {
        QRandomGenerator rng(4);
        auto project = makeProject(32, 32);
        BitmapLayer* layer = addLayer(*project, QRect(0, 0, 32, 32), rng);
        const State before = capture(layer->pixels(), QRect(0, 0, 32, 32));
        const QRect first(4, 4, 8, 8);
        project->strokeBuffer()->fillRect(0xff000000u, StepRect(first, 1));
        TintTool tool;
        // The first stroke is blue; the second, run later, is red.
        tool.tint = 0x0000ffu;
        auto* second = new PaintDab;
        // A hard dab centred at (12, 12) with size 8; it reaches outside the first stroke's
        // rectangle (4..11).
        second->x = second->y = 12.0f;
        second->size = 8.0f;
        second->hardness = 1.0f;
        second->colour = Qt::black;
        {
            // The first stroke is queued and cannot be applied yet; the second's first dab comes.
            QMutexLocker locker(&project->mutex());
            auto* command = new StrokeCommand(&tool, tool.snapshotStroke(nullptr));
            command->setDirtyRegion(first);
            command->run(project.get());
            project->queueDab(second);
        }
        QTRY_COMPARE(project->undoStack()->count(), 1);
        project->flushCommands();
        // Inside the first stroke's rectangle only the first stroke's paint was applied.
        QCOMPARE(layer->pixels()->pixel(6, 6), 0xff0000ffu);
        // (13, 13) lies outside the first rectangle but inside the dab, and still holds its
        // original pixel, read from the row-major capture.
        QCOMPARE(layer->pixels()->pixel(13, 13), before.pixels[13 * 32 + 13]);
        tool.tint = 0xff0000u;
        auto* command = new StrokeCommand(&tool, tool.snapshotStroke(nullptr));
        // The second stroke's region 7..17 covers the dab and overlaps the first stroke's
        // rectangle.
        command->setDirtyRegion(QRect(7, 7, 11, 11));
        command->run(project.get());
        QTRY_COMPARE(project->undoStack()->count(), 2);
        project->flushCommands();
        // The second stroke's dab, also where it overlaps the first stroke.
        for (const QPoint p : {QPoint(10, 10), QPoint(11, 12), QPoint(13, 13), QPoint(14, 12)})
            QCOMPARE(layer->pixels()->pixel(p.x(), p.y()) & 0xffffffu, 0xff0000u);
        // (5, 5) is outside the dab, so it keeps the first stroke's blue.
        QCOMPARE(layer->pixels()->pixel(5, 5), 0xff0000ffu);
        project->undo();
        // Undoing the second stroke brings back the first stroke's blue where they overlap and the
        // original pixel elsewhere.
        QCOMPARE(layer->pixels()->pixel(10, 10) & 0xffffffu, 0x0000ffu);
        QCOMPARE(layer->pixels()->pixel(13, 13), before.pixels[13 * 32 + 13]);
        project->undo();
        QVERIFY(capture(layer->pixels(), QRect(0, 0, 32, 32)) == before);
    }

    // A full-quality pass that ran while a stroke was queued (before the command thread could take the
    // project lock) leaves the stroke owed: the merged image read after the stroke landed holds it.
    void mergedImageHoldsAStrokeThatLandedAfterAFullQualityPass()
    {
        auto project = makeProject(64, 48);
        auto* layer = new BitmapLayer(project.get(), 64, 48);
        // An all-white layer, so a merged pixel that turns blue can only come from the stroke.
        layer->pixels()->fill(0xffffffffu);
        project->insertLayer(layer, nullptr);
        project->setCurrentLayer(layer);
        project->setViewport(QRect(0, 0, 64, 48), QPointF(), 0.25f);
        QVERIFY(project->mergedSurface());
        // Reading the merged surface before the stroke gives the white layer.
        QCOMPARE(project->mergedSurface()->pixel(20, 20), 0xffffffffu);
        const QRect stroke(16, 16, 8, 8);
        project->strokeBuffer()->fillRect(0xff000000u, StepRect(stroke, 1));
        TintTool tool;
        tool.tint = 0x0000ffu;
        {
            QMutexLocker locker(&project->mutex());
            auto* command = new StrokeCommand(&tool, tool.snapshotStroke(nullptr));
            command->setDirtyRegion(stroke);
            command->run(project.get());
            // The pass the one-second countdown starts, run before the stroke could be applied.
            project->compositeProject(false);
        }
        // Read as a reader does, at once after the flush: before the view's own pass after the
        // stroke (a reduced one here, which leaves the full-quality pass owed too) can have run.
        project->flushCommands();
        QCOMPARE(project->undoStack()->count(), 1);
        QCOMPARE(layer->pixels()->pixel(20, 20), 0xff0000ffu);
        // The merged surface read right after the flush already holds the blue stroke, so the
        // full-quality pass is owed after the stroke.
        QCOMPARE(project->mergedSurface()->pixel(20, 20), 0xff0000ffu);
    }

    void strokeWithoutPaintSurfaceChangesNothing()
    {
        // The project has no layer, so the stroke has no pixels to paint on.
        auto project = makeProject(16, 16);
        TintTool tool;
        auto* command = new StrokeCommand(&tool, tool.snapshotStroke(nullptr));
        command->setDirtyRegion(QRect(0, 0, 8, 8));
        command->run(project.get());
        // A step is still pushed, and undo and redo below must run with nothing to change; the
        // test has no other check.
        QTRY_COMPARE(project->undoStack()->count(), 1);
        project->undo();
        project->redo();
    }

    void filterCommandMixesThroughTheSelection_data()
    {
        QTest::addColumn<bool>("withSelection");
        QTest::newRow("no selection") << false;
        QTest::newRow("feathered selection") << true;
    }
    void filterCommandMixesThroughTheSelection()
    {
        QFETCH(bool, withSelection);
        QRandomGenerator rng(21);
        auto project = makeProject(60, 40);
        BitmapLayer* layer = addLayer(*project, QRect(0, 0, 60, 40), rng);
        ImageSurface* target = layer->pixels();
        ImageSurface original(target->rect());
        original.copyFrom(target);
        ImageSurface* mask = project->selection()->mask();
        if (withSelection) {
            // The selection is x 10..29, y 10..19: the border pixels are half grey (0x808080) and
            // the inside is white, which feathers the edges.
            for (int y = 10; y < 20; ++y)
                for (int x = 10; x < 30; ++x) {
                    const bool edge = x == 10 || x == 29 || y == 10 || y == 19;
                    mask->setPixel(x, y, 0xff000000u | (edge ? 0x808080u : 0xffffffu));
                }
            project->selection()->updateBounds();
            QVERIFY(!project->selection()->isClear());
        }
        // The filter result covers (5, 5, 40, 30), which is less than the layer, and holds the
        // inverted original.
        ImageSurface result(QRect(5, 5, 40, 30));
        for (int y = 5; y < 35; ++y)
            for (int x = 5; x < 45; ++x)
                result.setPixel(x, y, original.pixel(x, y) ^ 0x00ffffffu);
        ImageSurface expected(original.rect());
        expected.copyFrom(&original);
        if (withSelection)
            expected.mixThroughMask(&original, &result, mask, StepRect(project->selection()->bounds(), 1));
        else
            expected.copyFrom(&result);

        InvertFilter filter;
        // The result surface stays owned by the test; the command receives pointers to it and to
        // the target.
        auto* command = new FilterCommand(&filter, &result, target);
        QCOMPARE(command->name(), QStringLiteral("Invert Test"));
        command->run(project.get());
        // Unlike a stroke, the step is counted at once, without waiting.
        QCOMPARE(project->undoStack()->count(), 1);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x)
                QCOMPARE(target->pixel(x, y), expected.pixel(x, y));
        if (withSelection) {
            // (20, 15) is fully selected and takes the result; (40, 30) is outside the selection
            // and keeps the original.
            QCOMPARE(target->pixel(20, 15), result.pixel(20, 15));
            QCOMPARE(target->pixel(40, 30), original.pixel(40, 30));
            // The half-selected border gives a pixel that is neither the original nor the result.
            QVERIFY(target->pixel(10, 15) != original.pixel(10, 15));
            QVERIFY(target->pixel(10, 15) != result.pixel(10, 15));
        }
        project->undo();
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x)
                QCOMPARE(target->pixel(x, y), original.pixel(x, y));
        project->redo();
        QCOMPARE(target->pixel(20, 15), expected.pixel(20, 15));
    }

    void filterCommandGrowsThenCrops()
    {
        QRandomGenerator rng(2);
        auto project = makeProject(60, 40);
        BitmapLayer* layer = addLayer(*project, QRect(10, 10, 20, 20), rng);
        ImageSurface* target = layer->pixels();
        // A generator's result over the whole canvas, transparent except a band.
        ImageSurface result(QRect(0, 0, 60, 40));
        // Everything outside the band is transparent.
        result.fillRect(0xff336699u, StepRect(QRect(0, 30, 60, 5), 1));
        InvertFilter filter;
        (new FilterCommand(&filter, &result, target))->run(project.get());
        // With no selection the result replaces the layer, and cropping leaves exactly the band;
        // none of the old 20 x 20 pixels remain.
        QCOMPARE(target->rect(), QRect(0, 30, 60, 5));
        project->undo();
        QCOMPARE(target->rect(), QRect(10, 10, 20, 20));
        project->redo();
        QCOMPARE(target->rect(), QRect(0, 30, 60, 5));
    }

    void emptyFilterResultLeavesNoStep()
    {
        QRandomGenerator rng(6);
        auto project = makeProject(20, 20);
        BitmapLayer* layer = addLayer(*project, QRect(0, 0, 20, 20), rng);
        ImageSurface result(QRect(0, 0, 0, 0));
        InvertFilter filter;
        auto* command = new FilterCommand(&filter, &result, layer->pixels());
        command->run(project.get());
        // An empty result gives a discarded command and no undo step; the test then deletes it, as
        // ShellWindow does with discarded commands.
        QVERIFY(command->isDiscarded());
        QCOMPARE(project->undoStack()->count(), 0);
        delete command;
    }

    void selectionFilterReplacesTheMask()
    {
        auto project = makeProject(30, 20);
        QRandomGenerator rng(1);
        addLayer(*project, QRect(0, 0, 30, 20), rng);
        Selection* selection = project->selection();
        QVERIFY(selection->isClear());
        ImageSurface* mask = selection->mask();
        ImageSurface result(mask->rect());
        result.fill(Selection::Unselected);
        result.fillRect(Selection::Selected, StepRect(QRect(4, 5, 6, 7), 1));
        SelectionInvertFilter filter;
        (new FilterCommand(&filter, &result, mask))->run(project.get());
        // Unlike a layer, the mask is not cropped: it stays the full 30 x 20 canvas.
        QCOMPARE(mask->rect(), QRect(0, 0, 30, 20));
        QVERIFY(!selection->isClear());
        // The bounds shrink to the selected rectangle written into the result.
        QCOMPARE(selection->bounds(), QRect(4, 5, 6, 7));
        project->undo();
        QVERIFY(selection->isClear());
        QCOMPARE(mask->pixel(5, 6), Selection::Unselected);
        project->redo();
        QCOMPARE(selection->bounds(), QRect(4, 5, 6, 7));
    }

    // The background computation of a project's filter ends in one undoable filter command.
    void filterComputationCommitsOnAProject()
    {
        QRandomGenerator rng(8);
        auto project = makeProject(40, 30);
        BitmapLayer* layer = addLayer(*project, QRect(0, 0, 40, 30), rng);
        ImageSurface* target = layer->pixels();
        ImageSurface original(target->rect());
        original.copyFrom(target);
        // Created before the compute, so the global mainWindow points at a window that runs
        // commands on this project.
        ShellWindow window(project.get());
        InvertFilter filter;
        FilterCompute compute(&filter, target, project.get());
        // Committing leaves exactly one step, named after the filter.
        compute.commit();
        QCOMPARE(project->undoStack()->count(), 1);
        QCOMPARE(project->undoStack()->command(0)->name(), QStringLiteral("Invert Test"));
        QCOMPARE(target->pixel(7, 9), original.pixel(7, 9) ^ 0x00ffffffu);
        project->undo();
        QCOMPARE(target->pixel(7, 9), original.pixel(7, 9));
    }

    void editAdjustmentRestoresParameters()
    {
        auto project = makeProject(8, 8);
        InvertFilter filter;
        // Captured before any change; the test expects level 0 and preview on after undo.
        const QVariant oldParams = filter.getParams();
        filter.setLevel(42);
        filter.setShowPreview(false);
        const QVariant newParams = filter.getParams();
        // The new parameters are passed first and the old ones second.
        auto* command = new EditAdjustmentCommand(&filter, newParams, oldParams);
        QCOMPARE(command->name(), QStringLiteral("Edit Invert Test Adjustment"));
        command->run(project.get());
        QCOMPARE(filter.level(), 42);
        project->undo();
        QCOMPARE(filter.level(), 0);
        QCOMPARE(filter.showPreview(), true);
        project->redo();
        QCOMPARE(filter.level(), 42);
        QCOMPARE(filter.showPreview(), false);
    }

    // The "*" of the display name follows the clean state; undo makes the command's layer current.
    void cleanStateOfAProject()
    {
        QRandomGenerator rng(4);
        auto project = makeProject(16, 16);
        // A new project is shown with "*" until setClean is called.
        QCOMPARE(project->name(), QStringLiteral("Untitled*"));
        BitmapLayer* bottom = addLayer(*project, QRect(0, 0, 16, 16), rng);
        BitmapLayer* top = addLayer(*project, QRect(0, 0, 16, 16), rng);
        // Set after both layers are added, so adding them is not counted as a change.
        project->undoStack()->setClean();
        QCOMPARE(project->name(), QStringLiteral("Untitled"));
        project->setCurrentLayer(bottom);
        auto* first = new PropertyCommand(bottom, QStringLiteral("opacity"));
        first->setValue(0.5);
        first->run(project.get());
        QCOMPARE(project->name(), QStringLiteral("Untitled*"));
        // With two layers, the bottom one reports index 1.
        QCOMPARE(first->layerIndex(), 1);
        // A second change of the same property merges: still one step to undo.
        auto* second = new PropertyCommand(bottom, QStringLiteral("opacity"));
        second->setValue(0.25);
        second->run(project.get());
        // The merged command is discarded, and the test deletes it.
        QVERIFY(second->isDiscarded());
        delete second;
        QCOMPARE(project->undoStack()->count(), 1);
        // The top layer is made current so the test can see undo switch back to the bottom one.
        project->setCurrentLayer(top);
        project->undo();
        QCOMPARE(bottom->opacity(), 1.0f);
        QCOMPARE(project->currentLayer(), static_cast<Layer*>(bottom));
        // Undo returns the stack to its clean index, so the "*" goes away.
        QCOMPARE(project->name(), QStringLiteral("Untitled"));
        project->redo();
        QCOMPARE(bottom->opacity(), 0.25f);
        QCOMPARE(project->name(), QStringLiteral("Untitled*"));
    }
};

QTEST_GUILESS_MAIN(TestCommands)
#include "tst_commands.moc"
