// Copy, copy merged, cut and paste through an injected clipboard: what lands on the clipboard (the
// selected pixels, alpha times coverage), the copied rectangle, where a paste puts its layer, every odd
// image format converted, refused images leaving no step, and undo and redo restoring every pixel.
// (The system clipboard's own reading is tests/app/tst_systemclipboard.)
#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/layers/TextLayer.h"
#include "document/UndoStack.h"
#include "document/commands/ClipboardAccess.h"
#include "document/commands/ClipboardCommands.h"
#include "document/commands/CommandRegistry.h"
#include "document/commands/CommandStages.h"
#include "document/commands/CommandThread.h"
#include "document/commands/LayerCommands.h"
#include "document/commands/StrokeCommand.h"
#include "document/Tool.h"
#include "imaging/BlendOp.h"
#include "support/CommandShell.h"
#include "support/SolidStroke.h"

#include <QRandomGenerator>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

class FakeClipboard : public ClipboardAccess
{
public:
    // Registers this object as the clipboard access for as long as it lives. Commands reach it
    // only after this runs, so each test creates it before running any command. The destructor
    // clears the registration, so nothing keeps a pointer to a clipboard that has gone out of
    // scope.
    FakeClipboard() { setClipboardAccess(this); }
    ~FakeClipboard() override { setClipboardAccess(nullptr); }
    // Hands back whatever `offered` holds and counts the read. Tests set `offered` directly to
    // present an empty, undecodable or too-large clipboard, and then check that a paste read it
    // exactly once.
    ClipboardImage image() override
    {
        ++reads;
        return offered;
    }
    // Keeps the written image in `stored` and also offers it as a decoded image of its own size. A
    // copy followed by a paste therefore reads back exactly what the copy wrote. Tests also call
    // this to preload an image before a paste.
    void setImage(const QImage& image) override
    {
        stored = image;
        ++writes;
        offered.status = ClipboardImage::Decoded;
        offered.image = image;
        offered.size = image.size();
    }
    // `offered` is what the next read returns. `stored` is the last image written. `reads` and
    // `writes` count calls, so a test can show that nothing was written at all.
    ClipboardImage offered;
    QImage stored;
    int reads = 0;
    int writes = 0;
};

// The window's side: the copied rectangle and the status tips.
class ClipShell : public CommandShell
{
public:
    using CommandShell::CommandShell;
    // The copied rectangle lives only here. Tests preset `copied` to see whether a command
    // replaces it, keeps it or nulls it.
    void setCopiedRect(const QRect& rect) override { copied = rect; }
    QRect copiedRect() const override { return copied; }
    // An error tip is stored with an "error: " prefix, so a test can check both the text and the
    // kind from one string.
    void showStatusTip(const QString& tip, bool isError) override { tips << (isError ? "error: " : "") + tip; }
    QRect copied;
    QStringList tips;
};

// A snapshot of a surface: its rectangle and its pixels in rows from the top-left corner. The
// defaulted `==` compares both, so equal snapshots mean the same placement as well as the same
// pixels.
struct Saved
{
    QRect rect;
    std::vector<unsigned int> pixels;
    bool operator==(const Saved&) const = default;
};

// A null surface gives an empty snapshot: a null rectangle and no pixels. Pixel (x, y) sits at
// index (y - top) * width + (x - left). For the big layer at (-5, -3, 50, 36), canvas pixel (0, 0)
// is at 3 * 50 + 5 = 155.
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

// Names the last step done, the command just below the undo index. It gives an empty string when
// the index is 0, since then nothing has been done.
QString topName(Project* project)
{
    const UndoStack* stack = project->undoStack();
    return stack->index() > 0 ? stack->command(stack->index() - 1)->name() : QString();
}

// Takes one byte of an ARGB32 value. Shift 24 is alpha, 16 red, 8 green and 0 blue. For example,
// channel(0x80ff0000, 24) is 128.
int channel(unsigned int p, int shift)
{
    return int((p >> shift) & 0xffu);
}

// A 40 x 30 canvas with a layer reaching past every edge (varied alpha) and a small opaque one.
struct Fixture
{
    // A 40 x 30 canvas. Every coordinate in the tests below is in canvas pixels.
    std::unique_ptr<Project> project = makeActiveProject(40, 30);
    BitmapLayer* big = nullptr;
    BitmapLayer* small = nullptr;

    // The fixed seed makes the layers' pixels the same on every run. The big layer spans x -5..44
    // and y -3..32, so it passes all four canvas edges. The small one spans x 30..35 and y 20..23,
    // inside the canvas. The big layer is left current.
    Fixture()
    {
        QRandomGenerator rng(7);
        big = add(QRect(-5, -3, 50, 36), rng, false);
        small = add(QRect(30, 20, 6, 4), rng, true);
        project->setCurrentLayer(big);
    }
    // The surface is positioned at the rectangle's corner before it is filled, so the loops write
    // in canvas coordinates. OR-ing 0xff000000 forces full alpha. Without it, the alpha is random
    // and can be 0, with the colour bytes still set.
    BitmapLayer* add(const QRect& r, QRandomGenerator& rng, bool opaque)
    {
        auto* layer = new BitmapLayer(project.get(), r.width(), r.height());
        ImageSurface* s = layer->pixels();
        s->setPos(r.topLeft());
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                s->setPixel(x, y, opaque ? (rng.generate() | 0xff000000u) : rng.generate());
        project->insertLayer(layer, nullptr);
        return layer;
    }
    // Coverage is written as a grey level, and the tests read it back from the low byte. The box
    // gives 255 everywhere. The feathered mask gives (x * 37 + y * 11) % 256, so (1, 2) gets 59
    // and (0, 0) gets 0. The bounds are updated afterwards so the selection takes in the written
    // pixels.
    void select(const QRect& r, bool feathered)
    {
        ImageSurface* sel = project->selection()->mask();
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const unsigned v = feathered ? unsigned((x * 37 + y * 11) % 256) : 255u;
                sel->setPixel(x, y, 0xff000000u | v << 16 | v << 8 | v);
            }
        project->selection()->updateBounds();
    }
};

// Every odd format holds the same straight colours; a row of alpha steps tells premultiplied apart.
QImage sourceImage(QImage::Format format, int w, int h)
{
    // An Indexed8 image gets a 256-entry opaque colour table and indices (x * 13 + y * 5) & 255. A
    // Mono image gets a two-colour checkerboard. Any other format is filled through setPixelColor,
    // and Qt converts each colour into that format. Formats without alpha drop it, so pixelColor
    // later reports 255.
    QImage img(w, h, format);
    if (format == QImage::Format_Indexed8) {
        QList<QRgb> table;
        for (int i = 0; i < 256; ++i) table << qRgba(i, 255 - i, (i * 7) & 255, 255);
        img.setColorTable(table);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) img.setPixel(x, y, uint((x * 13 + y * 5) & 255));
        return img;
    }
    if (format == QImage::Format_Mono) {
        img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) img.setPixel(x, y, uint((x + y) & 1));
        return img;
    }
    // Row 0 is opaque. Further rows step alpha as (x * 40 + 15) % 256: x = 0 gives 15, x = 6 gives
    // 255, and x = 7 wraps to 39.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixelColor(x, y, QColor(x * 9 % 256, y * 23 % 256, (x * y) % 256, y == 0 ? 255 : (x * 40 + 15) % 256));
    return img;
}

} // namespace

// Each slot builds its own fixture, shell and clipboard, so no state carries from one test to the
// next.
class TestClipboardCommands : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Registers the commands, so the tests that create them by name through createCommand can find
    // them.
    void initTestCase() { registerCommands(); }

    // The clipboard image against a per-pixel reference: the source pixel with alpha times coverage.
    void copy_data()
    {
        // "selected" is the rectangle given to the fixture's select. "expected" is the rectangle
        // the copy must report and the clipboard image's size. A layer copy without a selection
        // takes the whole surface, including the parts off the canvas. A merged copy without a
        // selection takes the canvas.
        QTest::addColumn<int>("selection"); // 0 none, 1 box, 2 feathered
        QTest::addColumn<QRect>("selected");
        QTest::addColumn<bool>("merged");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("layer, no selection: the whole surface") << 0 << QRect() << false << QRect(-5, -3, 50, 36);
        QTest::newRow("layer, box") << 1 << QRect(3, 4, 10, 7) << false << QRect(3, 4, 10, 7);
        QTest::newRow("layer, feathered") << 2 << QRect(0, 0, 40, 30) << false << QRect(0, 0, 40, 30);
        QTest::newRow("merged, no selection: the canvas") << 0 << QRect() << true << QRect(0, 0, 40, 30);
        QTest::newRow("merged, feathered") << 2 << QRect(25, 15, 15, 15) << true << QRect(25, 15, 15, 15);
    }
    void copy()
    {
        QFETCH(int, selection);
        QFETCH(QRect, selected);
        QFETCH(bool, merged);
        QFETCH(QRect, expected);
        Fixture f;
        ClipShell shell(f.project.get());
        FakeClipboard clipboard;
        if (selection) f.select(selected, selection == 2);
        // The merged surface is read before the command runs, so the reference is the composite
        // the copy should see.
        const ImageSurface* merge = merged ? f.project->mergedSurface() : nullptr;
        const Saved reference = save(merged ? merge : f.big->pixels());
        shell.runCommand(merged ? static_cast<Command*>(new CopyMergedCommand) : new CopyCommand, nullptr);
        // A copy changes no pixels and adds no undo step.
        QCOMPARE(shell.steps(), 0);
        QCOMPARE(shell.copied, expected);
        QCOMPARE(clipboard.writes, 1);
        const QImage& img = clipboard.stored;
        // The clipboard image is straight (not premultiplied) ARGB32.
        QCOMPARE(img.format(), QImage::Format_ARGB32);
        QCOMPARE(img.size(), expected.size());
        const ImageSurface* mask = f.project->selection()->mask();
        // The reference uses the snapshot's own rectangle. The image's pixel (x, y) is canvas
        // point expected.topLeft() + (x, y), and that point is then mapped into the snapshot.
        const int stride = reference.rect.width();
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QPoint p = expected.topLeft() + QPoint(x, y);
                const unsigned src = reference.pixels[size_t((p.y() - reference.rect.top()) * stride +
                                                             (p.x() - reference.rect.left()))];
                const unsigned got = img.pixel(x, y);
                if (selection == 0) {
                    // A straight copy; a fully transparent pixel keeps no colour.
                    if (channel(src, 24) == 0)
                        QCOMPARE(channel(got, 24), 0);
                    else
                        QCOMPARE(got, src);
                    continue;
                }
                // Coverage is the mask's low byte at the canvas point.
                const int coverage = channel(mask->pixel(p.x(), p.y()), 0);
                // The product is on a 0..65025 scale: source alpha times coverage.
                const int alpha = channel(src, 24) * coverage;
                // The image's alpha, scaled by 255, must lie within 383 of the product, which is
                // 1.5 in 8-bit steps. For source alpha 200 and coverage 128, the product is 25600.
                // Alpha 100 passes (off by 100). Alpha 102 fails (off by 410).
                QVERIFY2(qAbs(channel(got, 24) * 255 - alpha) <= 255 + 128,
                         qPrintable(QStringLiteral("alpha at %1,%2").arg(p.x()).arg(p.y())));
                // Colour is compared, within 2 per channel, only where the resulting alpha is at
                // least 64 of 255.
                if (alpha >= 64 * 255)
                    for (int shift : {0, 8, 16})
                        QVERIFY(qAbs(channel(got, shift) - channel(src, shift)) <= 2);
            }
    }

    // A stroke that has ended but still waits for the command thread (held back here by the project
    // lock) was made before the copy: the copy holds it.
    void copyHoldsAQueuedStroke_data()
    {
        QTest::addColumn<bool>("merged");
        QTest::newRow("copy") << false;
        QTest::newRow("copy merged") << true;
    }
    void copyHoldsAQueuedStroke()
    {
        QFETCH(bool, merged);
        Fixture f;
        ClipShell shell(f.project.get());
        FakeClipboard clipboard;
        const unsigned int paint = 0xff3c8a15u;
        const QRect stroke(4, 6, 7, 5);
        // Fills the stroke rectangle of the project's stroke buffer before the stroke runs. The
        // checks below expect the paint exactly across that rectangle.
        f.project->strokeBuffer()->fillRect(0xff000000u, StepRect(stroke, 1));
        Tool tool;
        {
            // While this lock is held, the command thread cannot carry out the stroke, so both
            // commands are issued with the stroke still queued.
            QMutexLocker lock(&f.project->mutex());
            auto* paintStroke = new StrokeCommand(&tool, new SolidStroke(paint));
            paintStroke->setDirtyRegion(stroke);
            shell.runCommand(paintStroke, &tool);
            // Proves the stroke is still pending when the copy is issued. Without this, the test
            // could pass only because the thread happened to finish first.
            QVERIFY(f.project->commandThread()->hasUnexecutedCommands());
            shell.runCommand(merged ? static_cast<Command*>(new CopyMergedCommand) : new CopyCommand, nullptr);
        }
        // The one step is the stroke; the copy adds none.
        QCOMPARE(shell.steps(), 1);
        QCOMPARE(clipboard.writes, 1);
        // The image's origin is the copied rectangle's corner: the layer's (-5, -3), or the canvas's.
        const QPoint origin = merged ? QPoint(0, 0) : QPoint(-5, -3);
        // For a layer copy, canvas (4, 6) maps to image pixel (9, 9), since the image starts at
        // the layer's corner (-5, -3).
        for (const QPoint p : {stroke.topLeft(), stroke.center(), stroke.bottomRight()})
            QCOMPARE(clipboard.stored.pixel(p - origin), paint);
        // A point outside the stroke must not hold the paint, so a copy that is paint everywhere
        // would fail.
        QVERIFY(clipboard.stored.pixel(QPoint(20, 20) - origin) != paint);
    }

    // A stroke the command thread has already taken and is applying (held there by the test point,
    // with the project lock) was made before the copy or the duplicate: the flush before them waits for
    // it, and they hold it.
    void readsWaitForAStrokeBeingApplied_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("copy") << QStringLiteral("copy");
        QTest::newRow("copy merged") << QStringLiteral("copy merged");
        QTest::newRow("duplicate layer") << QStringLiteral("duplicate layer");
    }
    void readsWaitForAStrokeBeingApplied()
    {
        QFETCH(QString, command);
        Fixture f;
        ClipShell shell(f.project.get());
        FakeClipboard clipboard;
        const unsigned int paint = 0xff3c8a15u;
        const QRect stroke(4, 6, 7, 5);
        f.project->strokeBuffer()->fillRect(0xff000000u, StepRect(stroke, 1));

        // The apply waits at its point until the flush says it waits for it (or the test lets it go).
        std::mutex m;
        std::condition_variable changed;
        // `applying` means the thread has entered a stage other than the flush wait. `released`
        // lets any held stage go on. `flushWaited` records that a flush reported waiting.
        bool applying = false, released = false, flushWaited = false;
        // Sets `released` and wakes every waiter. Once `released` is true, later stages pass
        // straight through, so calling this twice does no harm.
        const auto release = [&] {
            const std::lock_guard lock(m);
            released = true;
            changed.notify_all();
        };
        // A flush-wait stage records itself and then releases the apply it waits on. Without that
        // release, the flush and the held apply would block each other until the deadline. Any
        // other stage marks `applying` and blocks until released.
        setCommandStageHook([&](CommandStage stage) {
            if (stage == CommandStage::FlushWaiting) {
                {
                    const std::lock_guard lock(m);
                    flushWaited = true;
                }
                release();
                return;
            }
            std::unique_lock lock(m);
            applying = true;
            changed.notify_all();
            // A deadline only so that a broken flush cannot hang the run.
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
        });
        // Runs on every exit, including a failed check. It releases the hook, waits for the queue
        // to drain and only then clears the hook. The hook captures these locals by reference, so
        // they must not be reached after the test returns.
        const auto unhook = qScopeGuard([&] {
            release();
            QTest::qWaitFor([&] { return !f.project->commandThread()->hasUnexecutedCommands(); }, 60000);
            setCommandStageHook({});
        });

        Tool tool;
        auto* paintStroke = new StrokeCommand(&tool, new SolidStroke(paint));
        paintStroke->setDirtyRegion(stroke);
        shell.runCommand(paintStroke, &tool);
        // Waits until the thread is inside the hook, holding the stroke mid-apply, before the read
        // is issued.
        QVERIFY(QTest::qWaitFor([&] {
            const std::lock_guard lock(m);
            return applying;
        }, 60000));
        QVERIFY(f.project->commandThread()->hasUnexecutedCommands());

        // Each of these commands must flush before it reads. Reaching the flush-wait stage is the
        // only thing that releases the held stroke.
        if (command == QLatin1String("copy"))
            shell.runCommand(new CopyCommand, nullptr);
        else if (command == QLatin1String("copy merged"))
            shell.runCommand(new CopyMergedCommand, nullptr);
        else
            shell.runCommand(new DuplicateLayerCommand, nullptr);
        {
            const std::lock_guard lock(m);
            QVERIFY2(flushWaited, "the command did not wait for the stroke being applied");
        }
        // In case the flush never came, this lets the stroke finish before the checks.
        release();

        // Only a layer copy starts its image at the layer's corner. A merged copy starts at the
        // canvas origin, and the duplicate is read in canvas coordinates.
        const QPoint origin = command == QLatin1String("copy") ? QPoint(-5, -3) : QPoint(0, 0);
        for (const QPoint p : {stroke.topLeft(), stroke.center(), stroke.bottomRight()}) {
            if (command == QLatin1String("duplicate layer")) {
                // The duplicate becomes the current layer, and it must be a new layer rather than
                // the source.
                Layer* copy = f.project->currentLayer();
                QVERIFY(copy && copy != f.big);
                QCOMPARE(copy->pixelSurface()->pixel(p.x(), p.y()), paint);
            } else {
                QCOMPARE(clipboard.writes, 1);
                QCOMPARE(clipboard.stored.pixel(p - origin), paint);
            }
        }
    }

    // The clipboard image bit for bit against the old way of making it: the Normal operator over a
    // cleared surface of the copied rectangle (through the selection's coverage), on a layer of every
    // kind of pixel, large enough for the work to be cut into bands.
    void copyMatchesCompositeOntoClear_data()
    {
        QTest::addColumn<QRect>("selected");
        QTest::newRow("whole layer") << QRect();
        QTest::newRow("partial coverage") << QRect(13, 7, 1001, 990);
    }
    void copyMatchesCompositeOntoClear()
    {
        QFETCH(QRect, selected);
        // The canvas and layer are over a thousand pixels on a side, so the copy's work is large
        // enough to be cut into bands.
        auto project = makeActiveProject(1040, 1030);
        ClipShell shell(project.get());
        FakeClipboard clipboard;
        // Placed at (-3, 2), the 1031 x 1029 layer spans x -3..1027 and y 2..1030. It passes the
        // canvas's left edge and its bottom row.
        auto* layer = new BitmapLayer(project.get(), 1031, 1029);
        ImageSurface* px = layer->pixels();
        px->setPos(-3, 2);
        QRandomGenerator rng(11);
        // About one pixel in five is fully transparent yet keeps colour bytes, about one in five
        // is opaque, and the rest have random alpha.
        for (qsizetype i = 0; i < px->pixelCount(); ++i) {
            const quint32 v = rng.generate(), k = v % 5;
            px->bits()[i] = k == 0 ? (v & 0x00ffffffu) : k == 1 ? (v | 0xff000000u) : v;
        }
        project->insertLayer(layer, nullptr);
        project->setCurrentLayer(layer);
        Selection* selection = project->selection();
        if (!selected.isNull()) {
            ImageSurface* m = selection->mask();
            for (int y = selected.top(); y <= selected.bottom(); ++y)
                for (int x = selected.left(); x <= selected.right(); ++x) {
                    // A random grey coverage from 0 to 255 per pixel, so some selected pixels have
                    // no coverage at all.
                    const unsigned c = unsigned(rng.bounded(256u));
                    m->setPixel(x, y, 0xff000000u | c * 0x010101u);
                }
            selection->updateBounds();
        }
        // The rectangle the copy must report is the whole surface, or else the selection's bounds
        // clipped to the layer.
        const QRect r = selected.isNull() ? px->rect() : (selection->bounds() & px->rect());
        // The reference surface covers the copied rectangle; the reference image is composited
        // onto it.
        ImageSurface expected(r);
        if (selected.isNull())
            BlendNormal().composite(&expected, &expected, px, StepRect(r, 1), 1.0f);
        else
            BlendNormal().compositeMasked(&expected, &expected, px, selection->mask(), StepRect(r, 1), 1.0f);

        shell.runCommand(new CopyCommand, nullptr);
        QCOMPARE(shell.copied, r);
        const QImage& img = clipboard.stored;
        QCOMPARE(img.size(), r.size());
        // Rows must match byte for byte, 4 bytes per pixel. The reference's rows are addressed by
        // canvas y, starting at the rectangle's top.
        for (int y = 0; y < img.height(); ++y)
            if (std::memcmp(img.constScanLine(y), expected.scanLine(r.top() + y), size_t(r.width()) * 4) != 0)
                QFAIL(qPrintable(QStringLiteral("row %1 differs").arg(y)));

        // Pasted back, the layer holds the image's pixels.
        shell.runCommand(new PasteCommand, nullptr);
        // The paste's new layer is the current one and must differ from the source.
        auto* pasted = qobject_cast<BitmapLayer*>(project->currentLayer());
        QVERIFY(pasted && pasted != layer);
        QCOMPARE(pasted->pixels()->size(), r.size());
        // The pasted surface's rows are read as packed lines of r.width() pixels from its first
        // byte.
        for (int y = 0; y < img.height(); ++y)
            QVERIFY(std::memcmp(img.constScanLine(y), pasted->pixels()->constBits() + qsizetype(y) * r.width(),
                                size_t(r.width()) * 4) == 0);
    }

    // Nothing copied: the clipboard keeps what it had and the copied rectangle becomes null; a cut
    // then leaves no step.
    void nothingCopied_data()
    {
        QTest::addColumn<int>("kind"); // 0 selection missing the layer, 1 text layer, 2 no current layer
        QTest::newRow("selection misses the layer") << 0;
        QTest::newRow("layer without pixels") << 1;
        QTest::newRow("no current layer") << 2;
    }
    void nothingCopied()
    {
        QFETCH(int, kind);
        Fixture f;
        ClipShell shell(f.project.get());
        FakeClipboard clipboard;
        // A non-null value here shows whether the copy replaced the rectangle or left it alone.
        shell.copied = QRect(1, 2, 3, 4);
        if (kind == 0) {
            // The small layer spans x 30..35 and y 20..23. A box at 0..4 misses it entirely.
            f.project->setCurrentLayer(f.small);
            f.select(QRect(0, 0, 5, 5), false);
        } else if (kind == 1) {
            // A text layer has no pixel surface to copy.
            auto* text = new TextLayer(f.project.get());
            f.project->insertLayer(text, nullptr);
            f.project->setCurrentLayer(text);
        } else {
            f.project->setCurrentLayer(nullptr);
        }
        shell.runCommand(new CopyCommand, nullptr);
        QCOMPARE(clipboard.writes, 0);
        // With no current layer, the rectangle is left as it was. In the other two cases, it
        // becomes null.
        QCOMPARE(shell.copied, kind == 2 ? QRect(1, 2, 3, 4) : QRect());
        // The big layer must come through the cut unchanged in every case.
        const Saved before = save(f.big->pixels());
        shell.runCommand(new CutCommand, nullptr);
        QCOMPARE(shell.steps(), 0);
        QCOMPARE(clipboard.writes, 0);
        QVERIFY(save(f.big->pixels()) == before);
    }

    // Cut copies and clears the selected pixels (the whole layer without a selection) in one step;
    // undo restores every pixel, redo clears again, and the clipboard keeps the image throughout.
    void cutUndoRedo_data()
    {
        QTest::addColumn<int>("selection");
        QTest::newRow("no selection") << 0;
        QTest::newRow("box") << 1;
        QTest::newRow("feathered") << 2;
    }
    void cutUndoRedo()
    {
        QFETCH(int, selection);
        Fixture f;
        ClipShell shell(f.project.get());
        FakeClipboard clipboard;
        const QRect box(6, 5, 12, 9);
        if (selection) f.select(box, selection == 2);
        const Saved before = save(f.big->pixels());
        const Saved other = save(f.small->pixels());
        // Created by its registered name, like the other commands the tests look up by name.
        shell.runCommand(createCommand(QStringLiteral("CutCommand")), nullptr);
        QCOMPARE(shell.steps(), 1);
        QCOMPARE(topName(f.project.get()), QStringLiteral("Cut"));
        // Without a selection, the cut takes the whole surface, including its parts off the
        // canvas.
        QCOMPARE(shell.copied, selection ? box : QRect(-5, -3, 50, 36));
        // Kept by value, so later undo and redo can be checked against the very image the cut
        // wrote.
        const QImage copied = clipboard.stored;
        QCOMPARE(copied.size(), shell.copied.size());
        const ImageSurface* mask = f.project->selection()->mask();
        // Walks every pixel of the original rectangle. Full coverage must leave alpha 0, and no
        // coverage must leave the old pixel. Partial coverage may lower alpha but never raise it.
        auto checkCleared = [&] {
            const ImageSurface* s = f.big->pixels();
            for (int y = before.rect.top(); y <= before.rect.bottom(); ++y)
                for (int x = before.rect.left(); x <= before.rect.right(); ++x) {
                    const unsigned old = before.pixels[size_t((y - before.rect.top()) * before.rect.width() +
                                                              (x - before.rect.left()))];
                    const int coverage = selection == 0 ? 255 : (box.contains(x, y) ? channel(mask->pixel(x, y), 0) : 0);
                    // A pixel now outside the surface's rectangle reads as transparent, so a
                    // surface that shrank after the cut is still checked.
                    const unsigned now = s->rect().contains(x, y) ? s->pixel(x, y) : 0u;
                    if (coverage == 255)
                        QCOMPARE(channel(now, 24), 0);
                    else if (coverage == 0)
                        QCOMPARE(now, old);
                    else
                        QVERIFY(channel(now, 24) <= channel(old, 24));
                }
        };
        checkCleared();
        f.project->undo();
        // The snapshot compares the rectangle too, so undo must also restore the surface's
        // placement.
        QVERIFY(save(f.big->pixels()) == before);
        QVERIFY(save(f.small->pixels()) == other);
        // Undo and redo touch only the layer; the clipboard keeps the cut image.
        QCOMPARE(clipboard.stored, copied);
        f.project->redo();
        checkCleared();
        f.project->undo();
        QVERIFY(save(f.big->pixels()) == before);
    }

    // Where the pasted layer lands: at the copied rectangle when the image has its size and the
    // rectangle lies inside the canvas, else centred (halves toward zero, negative for large images).
    void pastePlacement_data()
    {
        QTest::addColumn<QSize>("imageSize");
        QTest::addColumn<QRect>("copied");
        QTest::addColumn<QPoint>("expected");
        // Centring takes the halves of the differences. A 7 x 5 image on the 40 x 30 canvas lands
        // at (33 / 2, 25 / 2) = (16, 12). A 9 x 9 image lands at (31 / 2, 21 / 2) = (15, 10). A 43
        // x 35 image lands at (-3 / 2, -5 / 2) = (-1, -2).
        QTest::newRow("copied rectangle inside") << QSize(7, 5) << QRect(3, 20, 7, 5) << QPoint(3, 20);
        // This rectangle ends at (39, 29), the canvas's last pixel, so it still counts as inside.
        QTest::newRow("copied rectangle touching the corner") << QSize(7, 5) << QRect(33, 25, 7, 5) << QPoint(33, 25);
        // This rectangle reaches x = 40, one column past the edge, so the image is centred
        // instead.
        QTest::newRow("copied rectangle past the edge") << QSize(7, 5) << QRect(34, 20, 7, 5) << QPoint(16, 12);
        QTest::newRow("copied rectangle outside") << QSize(7, 5) << QRect(-10, -10, 7, 5) << QPoint(16, 12);
        QTest::newRow("other size") << QSize(8, 5) << QRect(3, 20, 7, 5) << QPoint(16, 12);
        QTest::newRow("no copy yet") << QSize(9, 9) << QRect() << QPoint(15, 10);
        QTest::newRow("larger than the canvas") << QSize(43, 35) << QRect() << QPoint(-1, -2);
        QTest::newRow("whole canvas") << QSize(40, 30) << QRect(0, 0, 40, 30) << QPoint(0, 0);
    }
    void pastePlacement()
    {
        QFETCH(QSize, imageSize);
        QFETCH(QRect, copied);
        QFETCH(QPoint, expected);
        Fixture f;
        ClipShell shell(f.project.get());
        FakeClipboard clipboard;
        shell.copied = copied;
        // Loading through setImage offers the image as decoded, at its own size.
        clipboard.setImage(sourceImage(QImage::Format_ARGB32, imageSize.width(), imageSize.height()));
        const Saved big = save(f.big->pixels());
        const int count = int(f.project->layers().size());
        // The pasted layer is expected to take the big layer's index, pushing the big layer's
        // index up by one.
        const int referenceIndex = f.project->getLayerIndex(f.big);
        shell.runCommand(createCommand(QStringLiteral("PasteCommand")), nullptr);
        QCOMPARE(shell.steps(), 1);
        QCOMPARE(topName(f.project.get()), QStringLiteral("Paste"));
        QCOMPARE(int(f.project->layers().size()), count + 1);
        auto* pasted = qobject_cast<BitmapLayer*>(f.project->currentLayer());
        QVERIFY(pasted);
        QCOMPARE(f.project->getLayerIndex(pasted), referenceIndex);
        QCOMPARE(f.project->getLayerIndex(f.big), referenceIndex + 1);
        // Placement is checked through the pasted surface's rectangle: its corner and its size.
        QCOMPARE(pasted->pixels()->rect(), QRect(expected, imageSize));
        const QImage& img = clipboard.stored;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                QCOMPARE(pasted->pixels()->pixel(expected.x() + x, expected.y() + y), img.pixel(x, y));
        QVERIFY(save(f.big->pixels()) == big);

        // Undo takes the layer out; redo puts the same layer back above the same layer.
        f.project->undo();
        QCOMPARE(int(f.project->layers().size()), count);
        // A layer that has been taken out reports index -1.
        QCOMPARE(f.project->getLayerIndex(pasted), -1);
        QCOMPARE(f.project->getLayerIndex(f.big), referenceIndex);
        // Moving the current layer away before redo shows that redo itself makes the pasted layer
        // current again.
        f.project->setCurrentLayer(f.small);
        f.project->redo();
        QCOMPARE(f.project->currentLayer(), static_cast<Layer*>(pasted));
        // The same layer object returns, directly before the big layer.
        QCOMPARE(f.project->getLayerIndex(pasted), f.project->getLayerIndex(f.big) - 1);
        QCOMPARE(pasted->pixels()->rect(), QRect(expected, imageSize));
        f.project->undo();
        QCOMPARE(int(f.project->layers().size()), count);
    }

    // Copy then paste with nothing selected puts the copy exactly over the source's pixels.
    void copyThenPaste()
    {
        Fixture f;
        ClipShell shell(f.project.get());
        FakeClipboard clipboard;
        // The small layer lies inside the canvas. A copy of it without a selection reports its
        // surface's rectangle, which matches the image's size, so the paste lands in the same
        // place.
        f.project->setCurrentLayer(f.small);
        shell.runCommand(new CopyCommand, nullptr);
        shell.runCommand(new PasteCommand, nullptr);
        auto* pasted = qobject_cast<BitmapLayer*>(f.project->currentLayer());
        QVERIFY(pasted && pasted != f.small);
        QVERIFY(save(pasted->pixels()) == save(f.small->pixels()));
    }

    // Every image is converted to straight ARGB32 before it becomes a layer.
    void pasteFormats_data()
    {
        QTest::addColumn<int>("format");
        const std::pair<const char*, QImage::Format> formats[] = {
            {"premultiplied", QImage::Format_ARGB32_Premultiplied},
            {"indexed", QImage::Format_Indexed8},
            {"mono", QImage::Format_Mono},
            {"grey", QImage::Format_Grayscale8},
            {"grey 16-bit", QImage::Format_Grayscale16},
            {"rgb 16-bit", QImage::Format_RGB16},
            {"rgb32", QImage::Format_RGB32},
            {"rgb888", QImage::Format_RGB888},
            {"64-bit", QImage::Format_RGBA64},
            {"64-bit premultiplied", QImage::Format_RGBA64_Premultiplied},
            {"float premultiplied", QImage::Format_RGBA32FPx4_Premultiplied},
        };
        // Each row stores the format as an int, together with the row's name.
        for (const auto& [name, format] : formats) QTest::newRow(name) << int(format);
    }
    void pasteFormats()
    {
        QFETCH(int, format);
        Fixture f;
        ClipShell shell(f.project.get());
        FakeClipboard clipboard;
        // At 11 pixels wide, a row's alpha steps run 15, 55, ... 255, then 39, 79, 119 and 159.
        const QImage img = sourceImage(QImage::Format(format), 11, 6);
        QCOMPARE(img.format(), QImage::Format(format));
        // Offered directly with an empty reason, so the command receives the image in its own
        // format.
        clipboard.offered = {ClipboardImage::Decoded, img, img.size(), QString()};
        shell.runCommand(new PasteCommand, nullptr);
        QCOMPARE(shell.steps(), 1);
        // A successful paste shows no tip.
        QVERIFY(shell.tips.isEmpty());
        auto* pasted = qobject_cast<BitmapLayer*>(f.project->currentLayer());
        QVERIFY(pasted);
        const ImageSurface* s = pasted->pixels();
        QCOMPARE(s->size(), img.size());
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor want = img.pixelColor(x, y);
                const unsigned got = s->pixel(s->x + x, s->y + y);
                // Alpha must come within 1 of the source colour's alpha.
                QVERIFY(qAbs(channel(got, 24) - want.alpha()) <= 1);
                // Colour is compared only at alpha 64 or more. Premultiplied formats keep little
                // colour precision at low alpha.
                if (want.alpha() >= 64) {
                    QVERIFY2(qAbs(channel(got, 16) - want.red()) <= 2 && qAbs(channel(got, 8) - want.green()) <= 2 &&
                                 qAbs(channel(got, 0) - want.blue()) <= 2,
                             qPrintable(QStringLiteral("%1,%2: %3 for %4")
                                            .arg(x)
                                            .arg(y)
                                            .arg(got, 8, 16)
                                            .arg(want.rgba(), 8, 16)));
                }
            }
    }

    // Refused images: no step, nothing changed; an error tip unless the clipboard was simply empty.
    void pasteRefused_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QSize>("imageSize");
        QTest::addColumn<QSize>("declared");
        QTest::addColumn<bool>("tip");
        // Only an empty clipboard is refused silently; every other row expects an error tip.
        QTest::newRow("empty clipboard") << int(ClipboardImage::None) << QSize() << QSize() << false;
        // A valid 0 x 0 size gives a null image while reporting it decoded.
        QTest::newRow("0 x 0 image") << int(ClipboardImage::Decoded) << QSize(0, 0) << QSize() << true;
        QTest::newRow("does not decode") << int(ClipboardImage::Undecodable) << QSize() << QSize() << true;
        // This row has the same status as the one before. It differs only by the reason the test
        // body adds for this data tag.
        QTest::newRow("not handed over") << int(ClipboardImage::Undecodable) << QSize() << QSize() << true;
        QTest::newRow("70000 x 10 decoded") << int(ClipboardImage::Decoded) << QSize(70000, 10) << QSize() << true;
        QTest::newRow("10 x 65536 decoded") << int(ClipboardImage::Decoded) << QSize(10, 65536) << QSize() << true;
        QTest::newRow("70000 x 10 declared") << int(ClipboardImage::TooLarge) << QSize() << QSize(70000, 10) << true;
        // 16385 x 16384 is 268,451,840 pixels, 16384 more than 2^28.
        QTest::newRow("2^28 + 16384 pixels declared")
            << int(ClipboardImage::TooLarge) << QSize() << QSize(16385, 16384) << true;
    }
    void pasteRefused()
    {
        QFETCH(int, status);
        QFETCH(QSize, imageSize);
        QFETCH(QSize, declared);
        QFETCH(bool, tip);
        Fixture f;
        ClipShell shell(f.project.get());
        FakeClipboard clipboard;
        clipboard.offered.status = ClipboardImage::Status(status);
        // QSize() is invalid, so those rows offer no image at all.
        if (imageSize.isValid()) {
            clipboard.offered.image = QImage(imageSize, QImage::Format_ARGB32);
            // Checks that the large image was really made, so a refusal comes from the command and
            // not from a null image.
            if (!imageSize.isEmpty()) QVERIFY(!clipboard.offered.image.isNull());
        }
        clipboard.offered.size = declared;
        // Only this data tag gets a reason, and its tip must end with that text.
        const bool why = QByteArray(QTest::currentDataTag()) == "not handed over";
        if (why) clipboard.offered.reason = QStringLiteral("the program that holds it did not hand it over");
        const int count = int(f.project->layers().size());
        Layer* current = f.project->currentLayer();
        shell.runCommand(new PasteCommand, nullptr);
        // A paste reads the clipboard once, even when it refuses the image.
        QCOMPARE(clipboard.reads, 1);
        QCOMPARE(shell.steps(), 0);
        QCOMPARE(int(f.project->layers().size()), count);
        // A refused paste must not change the current layer.
        QCOMPARE(f.project->currentLayer(), current);
        QCOMPARE(shell.tips.size(), tip ? 1 : 0);
        if (tip) QVERIFY(shell.tips.first().startsWith(QLatin1String("error: ")));
        // The reason the read gave is the tip's end.
        if (why)
            QCOMPARE(shell.tips.first(), QStringLiteral("error: The image on the clipboard could not be read: the program "
                                                        "that holds it did not hand it over."));
    }
};

// Generates main(), which runs every private slot of the class, with the data functions feeding
// their rows.
QTEST_MAIN(TestClipboardCommands)
#include "tst_clipboardcommands.moc"
