// The fill commands through the window's runCommand: the painted pixels against the region and the
// blend operator pixel by pixel, the selection limiting the fill, undo and redo of every pixel, the
// seed beside the canvas, half-transparent colours, empty layers, the command registry's form, and
// the magic wand's selection in each combine mode.
#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/UndoStack.h"
#include "document/commands/CommandRegistry.h"
#include "document/commands/FillCommands.h"
#include "document/commands/SelectionCommands.h"
#include "imaging/BlendOp.h"
#include "imaging/Paint16Surface.h"
#include "imaging/fill/FillRegion.h"
#include "support/CommandShell.h"

#include <QtTest>

#include <memory>
#include <vector>

namespace {

constexpr int W = 64, H = 48;
constexpr quint32 Blue = 0xff2040c0u, Yellow = 0xffe0d020u;

// Flattens row by row, so index y*W+x holds pixel (x, y); fillMatchesRegion indexes the before
// image that way when it checks pixels outside the selection.
std::vector<quint32> pixelsOf(const ImageSurface* s)
{
    std::vector<quint32> v;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            v.push_back(s->pixel(x, y));
    return v;
}

// Only true if every word of both the main plane and its low plane is zero. The tests use it to
// confirm a command leaves nothing behind in the project's stroke buffer.
bool isAllZero(Paint16Surface* s)
{
    for (qsizetype i = 0; i < s->pixelCount(); ++i)
        if (s->constBits()[i]) return false;
    for (qsizetype i = 0; i < s->lowPlane()->pixelCount(); ++i)
        if (s->lowPlane()->constBits()[i]) return false;
    return true;
}

struct Doc
{
    // Members initialise in declaration order, so project is built before shell takes
    // project.get(); swapping the two declarations would hand the shell an unconstructed pointer.
    Doc() : project(makeActiveProject(W, H)), shell(project.get())
    {
        layer = new BitmapLayer(project.get(), W, H);
        project->insertLayer(layer, nullptr);
        project->setCurrentLayer(layer);
        // Blue with a yellow bar across, a yellow square apart from it, and a yellow column that
        // touches the bar only at a corner.
        ImageSurface* s = layer->pixelSurface();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // The bar is rows 10 to 19 across the whole width, and the square is x 40 to 49 by
                // y 30 to 39, so it touches neither the bar nor the column.
                const bool bar = y >= 10 && y < 20;
                const bool square = x >= 40 && x < 50 && y >= 30 && y < 40;
                // The column is x 10 to 13 for rows 20 to 29. In row 20 only x = 10 and 12 are
                // yellow, because 10+20 and 12+20 are even; x = 11 and 13 stay blue. From row 21
                // on, all four columns are yellow.
                const bool column = x >= 10 && x < 14 && y >= 20 && y < 30 && ((x + y) % 2 == 0 || y >= 21);
                s->setPixel(x, y, bar || square || column ? Yellow : Blue);
            }
    }
    ImageSurface* pixels() const { return layer->pixelSurface(); }
    // Runs through the shell like any command. fillMatchesRegion calls this before it records its
    // baseline, so whatever the selection changes is already in before and steps.
    void select(const QRect& r)
    {
        auto* box = new SelectBoxCommand;
        box->setBound(r);
        shell.runCommand(box, nullptr);
    }

    std::unique_ptr<Project> project;
    CommandShell shell;
    BitmapLayer* layer = nullptr;
};

} // namespace

class TestFillCommands : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fillMatchesRegion_data();
    void fillMatchesRegion();
    void seedBesideCanvasRecordsNothing_data();
    void seedBesideCanvasRecordsNothing();
    void halfTransparentColour();
    void emptyLayerFillsCanvas();
    void registryForm();
    void magicWandCombines();
    void noStrokeBufferNoFill();
};

void TestFillCommands::fillMatchesRegion_data()
{
    QTest::addColumn<QPoint>("seed");
    QTest::addColumn<float>("tolerance");
    QTest::addColumn<bool>("antialias");
    QTest::addColumn<bool>("contiguous");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<float>("opacity");
    QTest::addColumn<int>("blendMode");
    QTest::addColumn<QRect>("selection");
    // Each row is checked against an image built from computeFillRegion and the blend op rather
    // than against fixed pixels. The rows vary tolerance and antialiasing, contiguity with half
    // opacity, an invalid colour, and a selection.
    QTest::newRow("bar, exact") << QPoint(30, 15) << 0.0f << false << true << QColor(255, 0, 0) << 1.0f << 0 << QRect();
    QTest::newRow("bar, antialiased") << QPoint(30, 15) << 0.3f << true << true << QColor(255, 0, 0) << 1.0f << 0
                                      << QRect();
    QTest::newRow("every yellow") << QPoint(30, 15) << 0.1f << false << false << QColor(0, 200, 0) << 0.5f << 0
                                  << QRect();
    // Seed (2, 2) lies in the blue area above the bar; the invalid QColor is expected to paint as
    // opaque black, 0xff000000, in the reference image.
    QTest::newRow("invalid colour is black, multiply") << QPoint(2, 2) << 0.2f << true << true << QColor() << 1.0f
                                                       << 1 << QRect();
    // The selection spans x 20 to 34 and y 5 to 34, so only columns 20 to 34 of the bar may
    // change; the per-pixel loop after the fill checks every pixel outside it.
    QTest::newRow("limited by the selection") << QPoint(30, 15) << 0.0f << false << true << QColor(255, 0, 0)
                                              << 1.0f << 0 << QRect(20, 5, 15, 30);
    // Seed (2, 40) is in the blue area below the bar, and the selection is the left 30 columns at
    // full height.
    QTest::newRow("selection, antialiased, screen") << QPoint(2, 40) << 0.4f << true << true << QColor(90, 10, 200)
                                                    << 0.8f << 2 << QRect(0, 0, 30, 48);
}

void TestFillCommands::fillMatchesRegion()
{
    QFETCH(QPoint, seed);
    QFETCH(float, tolerance);
    QFETCH(bool, antialias);
    QFETCH(bool, contiguous);
    QFETCH(QColor, colour);
    QFETCH(float, opacity);
    QFETCH(int, blendMode);
    QFETCH(QRect, selection);
    Doc d;
    if (!selection.isNull()) d.select(selection);
    const std::vector<quint32> before = pixelsOf(d.pixels());
    const int steps = d.shell.steps();

    // The expected image: the region's coverage scales the colour's alpha, the selection the
    // coverage, and the layer's blend operator composites it pixel by pixel.
    FillRegion region;
    region.tolerance = tolerance;
    region.antialias = antialias;
    region.contiguous = contiguous;
    // The region is taken from the pixels as they stand before the fill, which are the same pixels
    // the command samples.
    QVERIFY(computeFillRegion(region, d.pixels(), seed, QRect(0, 0, W, H)));
    ImageSurface top(W, H), expected(W, H);
    const quint32 rgba = colour.isValid() ? colour.rgba() : 0xff000000u;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Coverage 0 to 255 scales alpha by a shift of 8, i.e. a divide by 256. Full alpha at
            // full coverage gives (255*255)>>8 = 254, not 255.
            const quint32 a = (quint32(qAlpha(rgba)) * quint32(region.at(x, y))) >> 8;
            // A zero alpha stores 0 rather than the colour bits, so uncovered pixels of top are
            // fully zero.
            top.setPixel(x, y, a ? (a << 24 | (rgba & 0xffffffu)) : 0u);
        }
    expected.copyFrom(d.pixels());
    const ImageSurface* mask = selection.isNull() ? nullptr : d.project->selection()->mask();
    // expected is passed as both destination and base, so it blends in place over the copy. The
    // selection mask is only passed when a selection exists, and opacity is applied on top of the
    // per-pixel alpha.
    createBlendOp(blendMode)->compositeMasked(&expected, &expected, &top, mask, StepRect(QRect(0, 0, W, H), 1), opacity);

    auto* fill = new FloodFillCommand(d.pixels(), nullptr, seed);
    fill->setTolerance(tolerance);
    fill->setAntialias(antialias);
    fill->setContiguous(contiguous);
    fill->setColour(colour);
    fill->setOpacity(opacity);
    fill->setBlendMode(blendMode);
    d.shell.runCommand(fill, nullptr);
    // Exactly one step is added, and it sits at index steps, the count taken before the fill.
    QCOMPARE(d.shell.steps(), steps + 1);
    QCOMPARE(d.project->undoStack()->command(steps)->name(), QStringLiteral("Flood Fill"));
    const std::vector<quint32> after = pixelsOf(d.pixels());
    // Guards against a row where nothing is painted, which would match expected trivially.
    QVERIFY(after != before);
    QVERIFY(after == pixelsOf(&expected));
    if (!selection.isNull()) {
        // Nothing outside the selection changed.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (!selection.contains(x, y)) QCOMPARE(d.pixels()->pixel(x, y), before[std::size_t(y * W + x)]);
    }
    QVERIFY(isAllZero(d.project->strokeBuffer()));
    // Undo must restore every pixel, and redo must reproduce the filled image exactly, not just
    // approximately.
    d.project->undo();
    QVERIFY(pixelsOf(d.pixels()) == before);
    d.project->redo();
    QVERIFY(pixelsOf(d.pixels()) == after);
}

void TestFillCommands::seedBesideCanvasRecordsNothing_data()
{
    QTest::addColumn<QPoint>("seed");
    QTest::newRow("left") << QPoint(-1, 10);
    QTest::newRow("below") << QPoint(5, H);
    // Coordinates about 2^30 from the canvas on both axes.
    QTest::newRow("far") << QPoint(1 << 30, -(1 << 30));
}

void TestFillCommands::seedBesideCanvasRecordsNothing()
{
    QFETCH(QPoint, seed);
    Doc d;
    const std::vector<quint32> before = pixelsOf(d.pixels());
    const int steps = d.shell.steps();
    // The merged copy given as the sample is released by the discarded command (the leak checker
    // sees it otherwise).
    auto* sample = new ImageSurface(W, H);
    d.shell.runCommand(new FloodFillCommand(d.pixels(), sample, seed), nullptr);
    // No step is recorded and no pixel changes, so the command is discarded rather than kept as an
    // empty step.
    QCOMPARE(d.shell.steps(), steps);
    QVERIFY(pixelsOf(d.pixels()) == before);
}

void TestFillCommands::halfTransparentColour()
{
    Doc d;
    // A single flat colour makes the contiguous fill from (3, 3) cover the whole layer, so every
    // sampled point is painted.
    d.pixels()->fill(0xffffffffu);
    auto* fill = new FloodFillCommand(d.pixels(), nullptr, QPoint(3, 3));
    fill->setColour(QColor(0, 0, 0, 128));
    fill->setOpacity(1.0f);
    d.shell.runCommand(fill, nullptr);
    for (QPoint p : {QPoint(0, 0), QPoint(W - 1, H - 1), QPoint(20, 20)}) {
        const quint32 c = d.pixels()->pixel(p.x(), p.y());
        QCOMPARE(qAlpha(c), 255);
        // Black at alpha 128 over opaque white leaves red near 255*(1-128/255), about 127. The
        // range 126 to 129 allows for rounding, while alpha stays 255 because the base is opaque.
        QVERIFY2(qRed(c) >= 126 && qRed(c) <= 129, qPrintable(QString::number(qRed(c))));
    }
}

void TestFillCommands::emptyLayerFillsCanvas()
{
    Doc d;
    // A zero-sized surface: the fill must grow it to the canvas rectangle, which the check on the
    // next lines confirms.
    auto* empty = new BitmapLayer(d.project.get(), 0, 0);
    d.project->insertLayer(empty, d.layer);
    d.project->setCurrentLayer(empty);
    QVERIFY(empty->pixelSurface()->isEmpty());
    auto* fill = new FloodFillCommand(empty->pixelSurface(), nullptr, QPoint(5, 5));
    fill->setColour(QColor(255, 0, 0));
    d.shell.runCommand(fill, nullptr);
    QCOMPARE(empty->pixelSurface()->rect(), QRect(0, 0, W, H));
    for (QPoint p : {QPoint(0, 0), QPoint(W - 1, 0), QPoint(W - 1, H - 1), QPoint(17, 33)})
        QCOMPARE(empty->pixelSurface()->pixel(p.x(), p.y()), quint32((254u << 24) | 0xff0000u));
    d.project->undo();
    // Checks the content bounds rather than the surface size, so undo only has to clear the
    // painted pixels.
    QVERIFY(empty->pixelSurface()->contentBounds().isEmpty());
}

void TestFillCommands::registryForm()
{
    // createCommand looks the command up by name below, so registration runs first.
    registerCommands();
    Doc d;
    const std::vector<quint32> before = pixelsOf(d.pixels());
    QVariantMap properties;
    properties.insert(QStringLiteral("pos"), QPoint(30, 15));
    properties.insert(QStringLiteral("colour"), QColor(255, 0, 0));
    properties.insert(QStringLiteral("antialias"), false);
    Command* command = createCommand(QStringLiteral("FloodFillCommand"), properties);
    QVERIFY(command);
    // Properties the map does not name keep their defaults.
    QCOMPARE(command->property("tolerance").toFloat(), 0.0f);
    QCOMPARE(command->property("contiguous").toBool(), true);
    QCOMPARE(command->property("opacity").toFloat(), 1.0f);
    QCOMPARE(command->property("blendMode").toInt(), 0);
    d.shell.runCommand(command, nullptr);
    // A fresh Doc with no selection, so the fill is the only step.
    QCOMPARE(d.shell.steps(), 1);
    // (0, 10) and (63, 19) are opposite corners of the bar; (0, 9) is the row just above it.
    QCOMPARE(d.pixels()->pixel(0, 10), 0xffff0000u);
    QCOMPARE(d.pixels()->pixel(63, 19), 0xffff0000u);
    QCOMPARE(d.pixels()->pixel(0, 9), Blue);
    // The yellow column touches the bar and is filled; the square apart from it is not.
    QCOMPARE(d.pixels()->pixel(11, 25), 0xffff0000u);
    QCOMPARE(d.pixels()->pixel(45, 35), Yellow);
    d.project->undo();
    QVERIFY(pixelsOf(d.pixels()) == before);
}

void TestFillCommands::magicWandCombines()
{
    Doc d;
    Selection* sel = d.project->selection();
    // Selection coverage is read from the low byte of the mask pixel.
    auto coverage = [&](int x, int y) { return int(sel->mask()->pixel(x, y) & 0xff); };
    auto wand = [&](QPoint seed, int mode, bool contiguous) {
        auto* command = new FloodFillSelectionCommand(d.pixels(), seed);
        command->setTolerance(0.0f);
        command->setContiguous(contiguous);
        command->setCombineMode(mode);
        d.shell.runCommand(command, nullptr);
    };
    // The bar and the column joined to it; the square stays out.
    wand(QPoint(30, 15), SelectionToolCommand::Replace, true);
    QCOMPARE(d.project->undoStack()->command(0)->name(), QStringLiteral("Magic Wand"));
    QCOMPARE(coverage(30, 15), 255);
    QCOMPARE(coverage(11, 25), 255);
    QCOMPARE(coverage(45, 35), 0);
    QCOMPARE(coverage(30, 5), 0);
    // Rows 10 to 29 cover the bar (10 to 19) plus the joined column (20 to 29), and the width is
    // the full bar width.
    QCOMPARE(sel->bounds(), QRect(0, 10, W, 20));
    // Add the square.
    wand(QPoint(45, 35), SelectionToolCommand::Add, true);
    QCOMPARE(coverage(45, 35), 255);
    QCOMPARE(coverage(30, 15), 255);
    // Remove every yellow pixel at once.
    wand(QPoint(45, 35), SelectionToolCommand::Remove, false);
    QCOMPARE(coverage(45, 35), 0);
    QCOMPARE(coverage(30, 15), 0);
    QVERIFY(sel->isClear());
    QVERIFY(isAllZero(d.project->strokeBuffer()));
    // Undo reverts only the Remove step, so the square, added before it, is selected again.
    d.project->undo();
    QCOMPARE(coverage(45, 35), 255);
    // A seed beside the canvas only clears in Replace mode.
    wand(QPoint(-5, 3), SelectionToolCommand::Replace, true);
    QVERIFY(sel->isClear());
}

void TestFillCommands::noStrokeBufferNoFill()
{
    // Without working surfaces (an inactive project) the fill is dropped, not run half.
    Doc d;
    d.project->setIsActive(false);
    // An inactive project has no stroke buffer, which is the condition under which the fill must
    // be dropped.
    QVERIFY(!d.project->strokeBuffer());
    const std::vector<quint32> before = pixelsOf(d.pixels());
    d.shell.runCommand(new FloodFillCommand(d.pixels(), new ImageSurface(W, H), QPoint(30, 15)), nullptr);
    // The dropped command records no step.
    QCOMPARE(d.shell.steps(), 0);
    QVERIFY(pixelsOf(d.pixels()) == before);
}

QTEST_MAIN(TestFillCommands)
#include "tst_fillcommands.moc"
