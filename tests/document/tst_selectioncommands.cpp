// Selection commands through the window's runCommand against slow per-pixel references: shapes in
// every combine mode, feathered boxes against an explicit tent convolution, moves, select all and
// none, loading from a layer and clearing or filling the selected pixels, each undone and redone.
#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/UndoStack.h"
#include "document/commands/ClearSelectionCommand.h"
#include "document/commands/SelectionCommands.h"
#include "filters/BlurFilter.h"
#include "filters/FilterProcess.h"
#include "imaging/BlendOp.h"
#include "imaging/Paint16Surface.h"
#include "support/CommandShell.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <functional>
#include <vector>

namespace {

// Every project in these tests is W by H, so a canvas pixel's index in a pixelsOf vector taken
// over the whole canvas is y * W + x.
constexpr int W = 100, H = 80;

// An opaque grey with all three channels equal to v; the mask's coverage is read from the low
// byte, so grey(255) is fully selected and grey(40) is 0xff282828.
unsigned int grey(int v)
{
    return 0xff000000u | unsigned(v) << 16 | unsigned(v) << 8 | unsigned(v);
}

// Reads the area row by row, top to bottom and left to right, so the pixel at (x, y) lands at
// index (y - top) * width + (x - left).
std::vector<unsigned int> pixelsOf(const ImageSurface* s, const QRect& area)
{
    std::vector<unsigned int> v;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            v.push_back(s->pixel(x, y));
    return v;
}

// True only if every word of the surface and of its low plane is zero; the tests use it to show
// that a command left the shared stroke buffer as it found it.
bool isAllZero(Paint16Surface* s)
{
    for (qsizetype i = 0; i < s->pixelCount(); ++i)
        if (s->constBits()[i]) return false;
    const ImageSurface* low = s->lowPlane();
    for (qsizetype i = 0; i < low->pixelCount(); ++i)
        if (low->constBits()[i]) return false;
    return true;
}

// Unites a 1 by 1 rectangle for each pixel whose low byte is nonzero, giving a null QRect when
// nothing is selected, which is what sel->bounds() is compared against.
QRect referenceBounds(const ImageSurface* mask)
{
    QRect r;
    for (int y = 0; y < mask->height(); ++y)
        for (int x = 0; x < mask->width(); ++x)
            if (mask->pixel(x, y) & 0xff) r |= QRect(x, y, 1, 1);
    return r;
}

// Even-odd crossing test: a horizontal ray to the right of (px, py) flips the result at each edge
// it crosses, so the centre pentagon of a pentagram, crossed twice, counts as outside.
bool insideOddEven(const QPolygonF& poly, double px, double py)
{
    bool inside = false;
    for (qsizetype i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const QPointF a = poly.at(i), b = poly.at(j);
        // The edge from vertex j to vertex i is counted only if it straddles py, one end strictly
        // above and one not, so the division below never has b.y() == a.y().
        if ((a.y() > py) != (b.y() > py)) {
            const double x = a.x() + (py - a.y()) * (b.x() - a.x()) / (b.y() - a.y());
            if (px < x) inside = !inside;
        }
    }
    return inside;
}

// Five points on a circle, each 4π/5 on from the last and the first at the top, so joining them in
// order draws a five-pointed star rather than a pentagon.
QPolygonF pentagram(double cx, double cy, double r)
{
    QPolygonF p;
    for (int k = 0; k < 5; ++k) {
        const double a = -M_PI / 2 + k * 4 * M_PI / 5;
        // With cx 52, cy 42 and r 30, the top vertex would sit at exactly (52, 12); the offsets
        // move it to (52.13, 12.27) and shift every other vertex the same way.
        p << QPointF(cx + r * std::cos(a) + 0.13, cy + r * std::sin(a) + 0.27);
    }
    return p;
}

// 1-D tent of radius r (weights r - |d| for |d| < r, over r^2) of the indicator of [lo, hi].
double tent1(int x, int lo, int hi, int r)
{
    // Radius 0 or 1 means no blur: plain membership in [lo, hi].
    if (r < 2) return (x >= lo && x <= hi) ? 1.0 : 0.0;
    double s = 0;
    for (int d = -(r - 1); d <= r - 1; ++d)
        if (x + d >= lo && x + d <= hi) s += r - std::abs(d);
    // The weights sum to r * r, so a point deep inside gives 1. For r 3 the weights are 1, 2, 3,
    // 2, 1; at x == lo only d 0, 1 and 2 count, giving (3 + 2 + 1) / 9 = 0.667.
    return s / (double(r) * r);
}

// The enum values double as indices into the row-name arrays and as the int stored in the "shape"
// column.
enum Shape
{
    Box,
    Ellipse,
    Lasso
};
// The mask the test starts from: nothing selected, a patch of partial coverage, or everything
// selected.
enum Initial
{
    Empty,
    Partial,
    Full
};

// Fills the whole mask, then for Partial writes greys into x 15..55, y 10..45 with low bytes from
// 40 to 239, so every pixel there is partly selected. updateBounds then recomputes the bounds
// after these direct writes.
void setInitial(Selection* sel, int initial)
{
    ImageSurface* m = sel->mask();
    m->fill(initial == Full ? Selection::Selected : Selection::Unselected);
    if (initial == Partial)
        for (int y = 10; y <= 45; ++y)
            for (int x = 15; x <= 55; ++x)
                m->setPixel(x, y, grey(40 + (x * 5 + y * 3) % 200));
    sel->updateBounds();
}

// The box covers x 30..60, y 25..50; the ellipse covers x 22..71, y 14..53. Both overlap the
// Partial patch, so combine modes meet partial old values.
const QRect boxBound(30, 25, 31, 26);
const QRect ellipseBound(22, 14, 50, 40);
// Centred in the canvas, the star spans y 12.27 to about 66.3 and stays wholly inside it.
const QPolygonF star = pentagram(52, 42, 30);

} // namespace

class TestSelectionCommands : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // For each starting mask and mode (0 replace, 1 add, 2 remove) there are the three unfeathered
    // shapes and boxes feathered by 10 and by 3, giving 45 rows. The last two rows add a box
    // reaching past the top and right edges and an out-of-range mode.
    void shapes_data()
    {
        QTest::addColumn<int>("shape");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("feather");
        QTest::addColumn<int>("initial");
        QTest::addColumn<QRect>("bound");
        const char* shapeNames[] = {"box", "ellipse", "lasso"};
        const char* modeNames[] = {"replace", "add", "remove"};
        const char* initialNames[] = {"empty", "partial", "full"};
        for (int initial = Empty; initial <= Full; ++initial)
            for (int mode = 0; mode <= 2; ++mode) {
                for (int shape = Box; shape <= Lasso; ++shape)
                    QTest::addRow("%s %s on %s", shapeNames[shape], modeNames[mode], initialNames[initial])
                        << shape << mode << 0 << initial << (shape == Ellipse ? ellipseBound : boxBound);
                QTest::addRow("box feather 10 %s on %s", modeNames[mode], initialNames[initial])
                    << int(Box) << mode << 10 << initial << boxBound;
                QTest::addRow("box feather 3 %s on %s", modeNames[mode], initialNames[initial])
                    << int(Box) << mode << 3 << initial << boxBound;
            }
        QTest::addRow("box beyond the canvas, add on partial")
            << int(Box) << 1 << 0 << int(Partial) << QRect(70, -10, 50, 40);
        // The body treats every mode other than 0 and 2 like add: the target is 255 and the old
        // value is kept outside the shape.
        QTest::addRow("unknown mode adds") << int(Box) << 7 << 0 << int(Partial) << boxBound;
    }
    // Runs one shape command and checks every mask pixel against a per-pixel reference, then
    // checks that the bounds, undo and redo give back exactly the mask states before and after.
    void shapes()
    {
        QFETCH(int, shape);
        QFETCH(int, mode);
        QFETCH(int, feather);
        QFETCH(int, initial);
        QFETCH(QRect, bound);
        auto project = makeActiveProject(W, H);
        CommandShell shell(project.get());
        Selection* sel = project->selection();
        setInitial(sel, initial);
        const QRect canvas(0, 0, W, H);
        const std::vector<unsigned int> before = pixelsOf(sel->mask(), canvas);
        const QRect boundsBefore = sel->bounds();

        SelectionToolCommand* cmd;
        if (shape == Lasso) {
            auto* lasso = new SelectLassoCommand;
            QVariantList verts;
            for (const QPointF& p : star)
                verts << p;
            lasso->setVerts(verts); // by name: no bounding rectangle from a creator
            cmd = lasso;
        } else {
            auto* box = shape == Box ? new SelectBoxCommand : new SelectEllipseCommand;
            box->setBound(bound);
            cmd = box;
        }
        // Combine mode and feather are set before runCommand; after it the test expects exactly
        // one step.
        cmd->setCombineMode(mode);
        cmd->setFeatherSize(feather);
        mainWindow->runCommand(cmd, nullptr);
        QCOMPARE(shell.steps(), 1);
        QVERIFY(isAllZero(project->strokeBuffer()));

        // v is what the shape writes (0 when removing), and c0 is what surrounds it (0 under
        // replace, otherwise the old coverage).
        const int v = mode == 2 ? 0 : 255;
        const ImageSurface* mask = sel->mask();
        int rim = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const unsigned int p = mask->pixel(x, y);
                // Each mask pixel must stay opaque grey: alpha 0xff and red and green equal to
                // blue.
                QVERIFY((p >> 24) == 0xff && ((p >> 16) & 0xff) == (p & 0xff) &&
                        ((p >> 8) & 0xff) == (p & 0xff));
                const int c0 = mode == 0 ? 0 : int(before[size_t(y * W + x)] & 0xff);
                const int got = int(p & 0xff);
                const QByteArray where = QByteArray::number(x) + "," + QByteArray::number(y);
                // Distance from the ellipse centre in units of its semi-axes, sampled at pixel
                // centres. The margin 1.5 / 20 is 1.5 pixels along the 20-pixel semi-axis of
                // ellipseBound: inside rho < 0.925 the pixel must be exactly v, outside rho >
                // 1.075 it must be untouched, and in between any value from c0 to v passes.
                if (shape == Ellipse) {
                    const double cx = bound.x() + bound.width() / 2.0, cy = bound.y() + bound.height() / 2.0;
                    const double dx = (x + 0.5 - cx) / (bound.width() / 2.0);
                    const double dy = (y + 0.5 - cy) / (bound.height() / 2.0);
                    const double rho = std::sqrt(dx * dx + dy * dy), margin = 1.5 / 20.0;
                    if (rho < 1 - margin)
                        QVERIFY2(got == v, where.constData());
                    else if (rho > 1 + margin)
                        QVERIFY2(got == c0, where.constData());
                    else {
                        QVERIFY2(got >= std::min(c0, v) && got <= std::max(c0, v), where.constData());
                        // Counts antialiased rim pixels, those strictly between the old value and
                        // the target.
                        rim += got != c0 && got != v;
                    }
                    continue;
                }
                // The lasso reference uses the even-odd rule with no antialiasing; the box uses a
                // separable tent, which is exactly 0 or 1 when the feather is 0.
                double cov;
                if (shape == Lasso)
                    cov = insideOddEven(star, x + 0.5, y + 0.5) ? 1.0 : 0.0;
                else
                    cov = tent1(x, bound.left(), bound.right(), feather) *
                          tent1(y, bound.top(), bound.bottom(), feather);
                // For example, removing (v 0) over a partial pixel with c0 120 and cov 1 expects
                // 0, and adding with cov 0 expects 120.
                const double expected = c0 + (v - c0) * cov;
                if (feather == 0)
                    QVERIFY2(got == int(expected), where.constData());
                else {
                    // The blurred coverage within 1 of the tent convolution, then the Normal operator
                    // over the old mask value.
                    const double a = 255.0 * cov;
                    // Tries each integer alpha q within 1 of 255 * cov, for example 169 to 171
                    // where cov is 6/9 at a box edge feathered by 3. It passes if blending grey(v)
                    // at alpha q over grey(c0) gives the stored low byte.
                    bool match = false;
                    for (int q = std::max(0, int(std::floor(a - 1)));
                         q <= std::min(255, int(std::ceil(a + 1))); ++q)
                        if (std::abs(q - a) <= 1.0 + 1e-9 &&
                            int(BlendNormal().blendPixel(grey(c0), unsigned(q) << 24 | (grey(v) & 0xffffffu),
                                                         1.0f) &
                                0xff) == got)
                            match = true;
                    QVERIFY2(match, QByteArray(where + " got " + QByteArray::number(got) + " want about " +
                                               QByteArray::number(expected))
                                        .constData());
                }
            }
        // The rim check is skipped where the ellipse cannot differ from its surroundings: adding
        // or unknown-mode 255 over a full mask, and removing from an empty one.
        if (shape == Ellipse && !(mode != 0 && initial == Full && v == 255) && !(initial == Empty && v == 0))
            QVERIFY(rim > 10);
        // The stored bounds must match a full scan, and the selection counts as clear exactly when
        // they are empty.
        QCOMPARE(sel->bounds(), referenceBounds(mask));
        QCOMPARE(sel->isClear(), sel->bounds().isEmpty());
        const std::vector<unsigned int> after = pixelsOf(mask, canvas);

        // Undo must restore the mask and the earlier bounds exactly, and redo must reproduce the
        // result bit for bit, still leaving the stroke buffer zeroed.
        project->undo();
        QVERIFY(pixelsOf(sel->mask(), canvas) == before);
        QCOMPARE(sel->bounds(), boundsBefore);
        project->redo();
        QVERIFY(pixelsOf(sel->mask(), canvas) == after);
        QCOMPARE(sel->bounds(), referenceBounds(sel->mask()));
        QVERIFY(isAllZero(project->strokeBuffer()));
    }

    // The mask after each shape command, bit for bit, against the shape drawn into a canvas of its
    // own with the mask painters, feathered by the tent blur, composited over the whole dirty region
    // with the Normal operator: the plain way, on a mask with every kind of pixel (partial alphas too).
    void shapesMatchDrawnComposite_data()
    {
        QTest::addColumn<int>("shape");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("feather");
        QTest::addColumn<QRect>("bound");
        const char* shapeNames[] = {"box", "ellipse", "lasso"};
        const char* modeNames[] = {"replace", "add", "remove"};
        // A rectangle inside the canvas, one reaching past the left and bottom edges, the whole
        // canvas, and a single pixel. The lasso ignores these bounds, so it gets only the first
        // one.
        const QRect bounds[] = {QRect(7, 5, 61, 33), QRect(-9, 40, 30, 50), QRect(0, 0, W, H), QRect(40, 30, 1, 1)};
        for (int shape = Box; shape <= Lasso; ++shape)
            for (int mode = 0; mode <= 2; ++mode)
                for (int feather : {0, 4})
                    for (int b = 0; b < (shape == Lasso ? 1 : 4); ++b)
                        QTest::addRow("%s %s feather %d bound %d", shapeNames[shape], modeNames[mode], feather, b)
                            << shape << mode << feather << bounds[b];
    }
    void shapesMatchDrawnComposite()
    {
        QFETCH(int, shape);
        QFETCH(int, mode);
        QFETCH(int, feather);
        QFETCH(QRect, bound);
        auto project = makeActiveProject(W, H);
        CommandShell shell(project.get());
        Selection* sel = project->selection();
        ImageSurface* mask = sel->mask();
        // Seeded from the row's parameters, so each row always draws the same mask.
        QRandomGenerator rng(uint(shape * 100 + mode * 10 + feather));
        for (qsizetype i = 0; i < mask->pixelCount(); ++i) {
            // A quarter of the pixels are unselected and a quarter are greys. Half are arbitrary
            // words with bit 7 forced on, so their low byte is at least 0x80 and their alpha and
            // channels are unrelated; the comparison below is exact even for these.
            const quint32 k = rng.bounded(4u), c = rng.bounded(256u);
            mask->bits()[i] = k == 0 ? Selection::Unselected : k == 1 ? grey(int(c)) : (rng.generate() | 0x80u);
        }
        sel->updateBounds();
        const QRect canvas(0, 0, W, H);
        // The reference starts from a copy of the mask taken before the command runs.
        ImageSurface expected(canvas);
        expected.copyFrom(mask);

        SelectionToolCommand* cmd;
        if (shape == Lasso) {
            auto* lasso = new SelectLassoCommand;
            // A null rectangle passed as the creator's bound.
            lasso->setPoints(star, QRect());
            cmd = lasso;
        } else {
            auto* box = shape == Box ? new SelectBoxCommand : new SelectEllipseCommand;
            box->setBound(bound);
            cmd = box;
        }
        cmd->setCombineMode(mode);
        cmd->setFeatherSize(feather);

        // The reference.
        ImageSurface drawn(canvas);
        // The reference's dirty region: under replace it starts with the old selection's bounds,
        // since everything outside the shape is cleared too, and it grows by the rectangle the
        // command reports after drawing its shape into its own canvas.
        QRect d = mode == SelectionToolCommand::Replace ? sel->bounds() : QRect();
        const QRect shapeRect = cmd->rasteriseShape(&drawn);
        if (shapeRect.isValid()) d |= shapeRect;
        if (feather > 0) {
            BlurFilter blur;
            blur.setBlurSize(float(feather));
            // The blur reads beyond the region it writes, so the region is grown by inputRect and
            // clipped to the canvas before the blur runs in place on the drawn canvas at step 1.
            d = blur.inputRect(d) & canvas;
            FilterProcess item(project.get(), &blur, &drawn, &drawn, &drawn, StepRect(d, 1), 1, 0, QRect());
            blur.runTile(&drawn, &drawn, &item);
        }
        d &= canvas;
        // Under replace the old coverage is dropped first, so the Normal composite over the dirty
        // region leaves everything else unselected.
        if (mode == SelectionToolCommand::Replace) expected.fill(Selection::Unselected);
        BlendNormal().composite(&expected, &expected, &drawn, StepRect(d, 1), 1.0f);

        const std::vector<unsigned int> before = pixelsOf(mask, canvas);
        mainWindow->runCommand(cmd, nullptr);
        QCOMPARE(shell.steps(), 1);
        // Fails at the first differing pixel, showing both words as 8 hex digits.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (mask->pixel(x, y) != expected.pixel(x, y))
                    QFAIL(qPrintable(QStringLiteral("(%1, %2): %3 instead of %4").arg(x).arg(y)
                                         .arg(mask->pixel(x, y), 8, 16, QLatin1Char('0'))
                                         .arg(expected.pixel(x, y), 8, 16, QLatin1Char('0'))));
        QCOMPARE(sel->bounds(), referenceBounds(mask));
        QVERIFY(isAllZero(project->strokeBuffer()));
        project->undo();
        QVERIFY(pixelsOf(mask, canvas) == before);
        QCOMPARE(sel->bounds(), referenceBounds(mask));
    }

    // A creator's rectangle that misses part of the polygon, and absurd feather sizes, still leave
    // the shared buffer clean and the undo exact.
    void unsoundInputsStaySound_data()
    {
        QTest::addColumn<int>("feather");
        QTest::addColumn<QRect>("lassoBound");
        // A 2 by 2 rectangle for a star spanning about 55 by 54 pixels, then a feather of INT_MAX
        // and a negative feather.
        QTest::addRow("small lasso rectangle") << 0 << QRect(50, 40, 2, 2);
        QTest::addRow("huge feather") << std::numeric_limits<int>::max() << QRect();
        QTest::addRow("negative feather") << -5 << QRect();
    }
    // Only the clean stroke buffer and an exact undo are checked here, not the step count or the
    // resulting mask.
    void unsoundInputsStaySound()
    {
        QFETCH(int, feather);
        QFETCH(QRect, lassoBound);
        auto project = makeActiveProject(W, H);
        CommandShell shell(project.get());
        setInitial(project->selection(), Partial);
        const std::vector<unsigned int> before = pixelsOf(project->selection()->mask(), QRect(0, 0, W, H));
        auto* lasso = new SelectLassoCommand;
        lasso->setPoints(star, lassoBound);
        lasso->setFeatherSize(feather);
        mainWindow->runCommand(lasso, nullptr);
        QVERIFY(isAllZero(project->strokeBuffer()));
        project->undo();
        QVERIFY(pixelsOf(project->selection()->mask(), QRect(0, 0, W, H)) == before);
    }

    // Set through the Qt property "verts", a QPoint entry reads back as QPointF(5, 6), and no
    // point bound is set. A default box command's bound, (0, 0) to (-1, -1), is the null QRect.
    void versPropertyRoundTrips()
    {
        SelectLassoCommand cmd;
        QVERIFY(cmd.setProperty("verts", QVariantList{QPointF(1.5, 2), QPointF(3, 4.25), QPoint(5, 6)}));
        QCOMPARE(cmd.property("verts").toList(),
                 (QVariantList{QPointF(1.5, 2), QPointF(3, 4.25), QPointF(5, 6)}));
        QCOMPARE(cmd.pointBound(), QRect());
        QCOMPARE(cmd.name(), QStringLiteral("Lasso Select"));
        QCOMPARE(SelectBoxCommand().bound(), QRect(QPoint(0, 0), QPoint(-1, -1)));
    }

    void moveAndBack()
    {
        auto project = makeActiveProject(W, H);
        CommandShell shell(project.get());
        Selection* sel = project->selection();
        // Beside the Partial patch, a fully selected band covers x 70..99, y 50..59, reaching the
        // right edge.
        setInitial(sel, Partial);
        // Selected up to the right edge.
        for (int y = 50; y < 60; ++y)
            for (int x = 70; x < W; ++x)
                sel->mask()->setPixel(x, y, grey(255));
        sel->updateBounds();
        const QRect canvas(0, 0, W, H);
        const std::vector<unsigned int> start = pixelsOf(sel->mask(), canvas);
        auto move = [&](int dx) {
            auto* cmd = new MoveSelectionCommand;
            cmd->setOffset(QPoint(dx, 0));
            mainWindow->runCommand(cmd, nullptr);
            QVERIFY(isAllZero(project->strokeBuffer()));
        };
        // Moving right by 20, pixel (x, y) takes the old value from x - 20, and the 20 left
        // columns become unselected; the band moves to x 90..119 and its part beyond 99 is lost.
        move(20);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                QCOMPARE(sel->mask()->pixel(x, y),
                         x < 20 ? Selection::Unselected : start[size_t(y * W + x - 20)]);
        // Moving back, each pixel takes the value from x + 20 of the moved mask. Columns 80 and
        // beyond stay unselected because what left the canvas does not return, so start's (95, 55)
        // now reads Unselected.
        move(-20);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                QCOMPARE(sel->mask()->pixel(x, y),
                         x >= W - 20 ? Selection::Unselected : start[size_t(y * W + x)]);
        QCOMPARE(sel->bounds(), referenceBounds(sel->mask()));
        QCOMPARE(shell.steps(), 2);
        // Two undos bring back the starting mask, including the band the moves had cut off.
        project->undo();
        project->undo();
        QVERIFY(pixelsOf(sel->mask(), canvas) == start);
        QCOMPARE(sel->bounds(), referenceBounds(sel->mask()));
        // Far beyond the canvas everything leaves it.
        move(std::numeric_limits<int>::min());
        QVERIFY(sel->isClear());
    }

    // Select all on a full mask and select none on an empty one change nothing, and these rows
    // expect no step.
    void selectAllAndNone_data()
    {
        QTest::addColumn<bool>("all");
        QTest::addColumn<int>("initial");
        QTest::addColumn<bool>("step");
        QTest::addRow("all on empty") << true << int(Empty) << true;
        QTest::addRow("all on partial") << true << int(Partial) << true;
        QTest::addRow("all on full") << true << int(Full) << false;
        QTest::addRow("none on empty") << false << int(Empty) << false;
        QTest::addRow("none on partial") << false << int(Partial) << true;
        QTest::addRow("none on full") << false << int(Full) << true;
    }
    void selectAllAndNone()
    {
        QFETCH(bool, all);
        QFETCH(int, initial);
        QFETCH(bool, step);
        auto project = makeActiveProject(W, H);
        CommandShell shell(project.get());
        Selection* sel = project->selection();
        setInitial(sel, initial);
        const QRect canvas(0, 0, W, H);
        const std::vector<unsigned int> before = pixelsOf(sel->mask(), canvas);
        mainWindow->runCommand(all ? new SelectAllCommand : new SelectNoneCommand, nullptr);
        QCOMPARE(shell.steps(), step ? 1 : 0);
        QVERIFY(sel->isFilledWith(all ? Selection::Selected : Selection::Unselected));
        QCOMPARE(sel->isClear(), !all);
        QCOMPARE(sel->bounds(), all ? canvas : QRect());
        project->undo();
        QVERIFY(pixelsOf(sel->mask(), canvas) == before);
        QCOMPARE(sel->bounds(), referenceBounds(sel->mask()));
    }

    // useMask loads from the layer's mask rather than its alpha; withMask gives the layer a mask.
    // The rows with an index of 1 or -1, and the one asking for a missing mask, expect no step and
    // an unchanged selection.
    void loadFromLayer_data()
    {
        QTest::addColumn<bool>("useMask");
        QTest::addColumn<bool>("withMask");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("step");
        QTest::addRow("alpha") << false << false << 0 << true;
        QTest::addRow("mask") << true << true << 0 << true;
        QTest::addRow("mask missing") << true << false << 0 << false;
        QTest::addRow("index beyond") << false << false << 1 << false;
        QTest::addRow("index negative") << false << false << -1 << false;
    }
    void loadFromLayer()
    {
        QFETCH(bool, useMask);
        QFETCH(bool, withMask);
        QFETCH(int, index);
        QFETCH(bool, step);
        auto project = makeActiveProject(W, H);
        CommandShell shell(project.get());
        // The 30 by 20 layer at (80, 70) covers x 80..109, y 70..89, but only x 80..99, y 70..79
        // lies on the canvas.
        auto* layer = new BitmapLayer(project.get(), 30, 20);
        layer->pixels()->setPos(QPoint(80, 70)); // partly outside the canvas
        for (int y = 70; y < 90; ++y)
            for (int x = 80; x < 110; ++x)
                layer->pixels()->setPixel(x, y, (unsigned(x * 9 + y) & 0xff) << 24 | 0x123456);
        // Alpha 0x80 at (85, 75), which must load as the grey 0xff808080 checked below.
        layer->pixels()->setPixel(85, 75, 0x80abcdefu);
        if (withMask) {
            // The mask has its own 20 by 20 rectangle at (10, 10). The expected values are read
            // back from it at every canvas pixel, including pixels outside that rectangle.
            auto* m = new ImageSurface(QRect(10, 10, 20, 20));
            m->setMono(true);
            m->setOutsideColour(0xffffffffu);
            for (int y = 10; y < 30; ++y)
                for (int x = 10; x < 30; ++x)
                    m->setPixel(x, y, grey((x * 13 + y * 7) & 0xff));
            layer->setMask(m);
        }
        project->insertLayer(layer, nullptr);
        Selection* sel = project->selection();
        setInitial(sel, Partial);
        const QRect canvas(0, 0, W, H);
        const std::vector<unsigned int> before = pixelsOf(sel->mask(), canvas);
        mainWindow->runCommand(new LoadSelectionFromLayerCommand(index, useMask), nullptr);
        QCOMPARE(shell.steps(), step ? 1 : 0);
        if (!step) {
            QVERIFY(pixelsOf(sel->mask(), canvas) == before);
            return;
        }
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                unsigned int want;
                if (useMask) {
                    want = layer->mask()->pixel(x, y);
                } else {
                    // Without the mask, coverage is the layer's alpha copied into all three
                    // channels, and pixels the layer does not cover, such as (79, 75), load as
                    // unselected.
                    const unsigned int a = layer->pixels()->pixel(x, y) >> 24;
                    want = grey(int(a));
                }
                QCOMPARE(sel->mask()->pixel(x, y), want);
            }
        if (!useMask) {
            QCOMPARE(sel->mask()->pixel(85, 75), 0xff808080u);
            QCOMPARE(sel->mask()->pixel(79, 75), Selection::Unselected);
        }
        QCOMPARE(sel->bounds(), referenceBounds(sel->mask()));
        project->undo();
        QVERIFY(pixelsOf(sel->mask(), canvas) == before);
    }

    void clearSelection_data()
    {
        QTest::addColumn<bool>("opaqueRed");
        QTest::addColumn<bool>("withSelection");
        QTest::addColumn<QRect>("layerRect");
        // Eight rows: a clear to transparent or a fill with opaque red, with or without a
        // selection, on a layer that fills the canvas or on a 20 by 15 layer at (40, 30).
        const QRect full(0, 0, W, H), small(40, 30, 20, 15);
        for (bool red : {false, true})
            for (bool selection : {false, true})
                for (const QRect& r : {full, small})
                    QTest::addRow("%s, %s, %s layer", red ? "red" : "transparent",
                                  selection ? "selection" : "no selection", r == full ? "full" : "small")
                        << red << selection << r;
    }
    void clearSelection()
    {
        QFETCH(bool, opaqueRed);
        QFETCH(bool, withSelection);
        QFETCH(QRect, layerRect);
        auto project = makeActiveProject(W, H);
        CommandShell shell(project.get());
        auto* layer = new BitmapLayer(project.get(), layerRect.width(), layerRect.height());
        layer->pixels()->setPos(layerRect.topLeft());
        // Opaque colours that differ from pixel to pixel, so any pixel the command touches shows
        // up in the comparison.
        for (int y = layerRect.top(); y <= layerRect.bottom(); ++y)
            for (int x = layerRect.left(); x <= layerRect.right(); ++x)
                layer->pixels()->setPixel(x, y, 0xff000000u | unsigned(x * 2003 + y * 17));
        project->insertLayer(layer, nullptr);
        Selection* sel = project->selection();
        // The selection covers x 30..74, y 20..49; the small layer covers x 40..59, y 30..44.
        const QRect selected(30, 20, 45, 30); // wider than the small layer on every side
        if (withSelection) {
            for (int y = selected.top(); y <= selected.bottom(); ++y)
                for (int x = selected.left(); x <= selected.right(); ++x)
                    sel->mask()->setPixel(x, y, grey(255));
            sel->updateBounds();
        }
        // The checked area reaches 5 pixels past every canvas edge, so pixels outside the canvas
        // are compared as well.
        const QRect area(-5, -5, W + 10, H + 10);
        const std::vector<unsigned int> before = pixelsOf(layer->pixels(), area);
        auto* cmd = new ClearSelectionCommand(opaqueRed ? QColor(255, 0, 0) : QColor(0, 0, 0, 0));
        mainWindow->runCommand(cmd, nullptr);
        QCOMPARE(shell.steps(), 1);
        const ImageSurface* px = layer->pixels();
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const unsigned int old = before[size_t((y - area.top()) * area.width() + x - area.left())];
                const bool inCanvas = x >= 0 && y >= 0 && x < W && y < H;
                // With a selection only its rectangle is hit. Without one, the whole canvas and
                // the layer's own rectangle are hit, so a red fill must also cover canvas pixels
                // that a small layer did not have.
                const bool hit =
                    withSelection ? selected.contains(x, y) : (inCanvas || layerRect.contains(x, y));
                const unsigned int got = px->pixel(x, y);
                if (!hit)
                    QCOMPARE(got, old);
                else if (opaqueRed)
                    QCOMPARE(got, 0xffff0000u);
                else
                    QCOMPARE(got >> 24, 0u);
            }
        if (!opaqueRed && !withSelection) QVERIFY(px->isEmpty()); // cropped to nothing
        // A red fill through the selection must grow the small layer to cover the whole selected
        // rectangle.
        if (opaqueRed && withSelection) QVERIFY(px->rect().contains(selected));
        project->undo();
        QVERIFY(pixelsOf(layer->pixels(), area) == before);
        // Undo must restore both the pixels and the layer's original rectangle, whether the
        // command grew it or cropped it.
        QCOMPARE(layer->pixels()->rect(), layerRect);
    }

    void clearWithoutPaintSurfaceLeavesNoStep()
    {
        // No layer is inserted here, and the test expects clearing to record no step.
        auto project = makeActiveProject(W, H);
        CommandShell shell(project.get());
        mainWindow->runCommand(new ClearSelectionCommand, nullptr);
        QCOMPARE(shell.steps(), 0);
    }
};

QTEST_MAIN(TestSelectionCommands)
#include "tst_selectioncommands.moc"
