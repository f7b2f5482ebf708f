// Transform, selection turn and flip, and layer rotation commands run through the window's runCommand:
// the layer, its mask and the selection against a reference drawn per pixel with drawTransformed on
// plain copies, undo restoring every pixel, redo the applied state, hostile corners leaving no step.
#include "document/layers/BitmapLayer.h"
#include "document/layers/CameraRawLayer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/UndoStack.h"
#include "document/commands/CommandRegistry.h"
#include "document/commands/TransformCommands.h"
#include "imaging/BlendOp.h"
#include "support/CommandShell.h"

#include <FreeImage.h>

#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

// Builds seeded projects, runs each command through a CommandShell, checks the result against a
// reference computed here from copies, and then walks undo and redo. Fixture owns the project and
// exposes its four tracked surfaces through state(). pixelsOf flattens any surface over the shared
// Area, so surfaces of different sizes can be compared, and COMPARE_PIXELS reports the first
// coordinate that differs. referenceTransform has to run before the command, because it reads the
// live target and selection. Q_DECLARE_METATYPE lets Quad be a QTest data column that QFETCH can
// read.
Q_DECLARE_METATYPE(Quad)

namespace {

// Every pixel of a surface over a fixed area, read with the edge rule (so a cropped surface and an
// uncropped one with the same pixels compare equal).
const QRect Area(-40, -40, 160, 140);

// Returns Area.width() * Area.height() = 160 * 140 = 22400 values in row-major order, starting at
// (-40, -40). A null surface gives all zeros, so it matches a surface whose pixels all have zero
// alpha.
std::vector<unsigned int> pixelsOf(const ImageSurface* s)
{
    std::vector<unsigned int> v;
    v.reserve(size_t(Area.width()) * Area.height());
    for (int y = Area.top(); y <= Area.bottom(); ++y)
        for (int x = Area.left(); x <= Area.right(); ++x) {
            // The colour of a fully transparent pixel is not kept where a surface is cropped to content.
            const unsigned p = s ? s->pixel(x, y) : 0u;
            // Alpha is the top byte, so 0x00ff00ff becomes 0 while 0x01000000 is kept as it is.
            v.push_back(p >> 24 ? p : 0u);
        }
    return v;
}

// Maps a flat index back to a point with x = Area.left() + i % 160 and y = Area.top() + i / 160,
// so i = 161 gives (-39, -39). Values print as eight hex digits, and an empty string means no
// difference within the shorter vector.
QString firstDifference(const std::vector<unsigned int>& a, const std::vector<unsigned int>& b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            return QStringLiteral("(%1, %2): %3 against %4")
                .arg(Area.left() + int(i % size_t(Area.width())))
                .arg(Area.top() + int(i / size_t(Area.width())))
                .arg(a[i], 8, 16, QLatin1Char('0'))
                .arg(b[i], 8, 16, QLatin1Char('0'));
    return QString();
}

// Each argument is evaluated once into a local, and the do/while(0) wrapper keeps the macro a
// single statement. QVERIFY2 returns from the calling test on failure, so later checks in that
// test do not run.
#define COMPARE_PIXELS(actual, expected)                                                                     \
    do {                                                                                                     \
        const auto a_ = (actual);                                                                            \
        const auto e_ = (expected);                                                                          \
        QVERIFY2(a_ == e_, qPrintable(firstDifference(a_, e_)));                                             \
    } while (0)

// A 40 x 30 canvas: the current layer partly outside at the top left with a graded mask, a second layer
// that nothing may touch, and (when asked) a graded selection.
struct Fixture
{
    std::unique_ptr<Project> project;
    BitmapLayer* current = nullptr;
    BitmapLayer* other = nullptr;

    // The selection's bounds are recomputed only after all its pixels are written, because
    // referenceTransform and the selection tests read selection()->bounds().
    explicit Fixture(bool withSelection, bool maskSelected = false)
    {
        project = makeActiveProject(40, 30);
        // The fixed seed makes every run build the same pixels, so a reported coordinate
        // reproduces.
        QRandomGenerator rng(77);
        other = add(QRect(5, 5, 30, 20), rng);
        // current spans x -3..21 and y -2..17, so it sticks out past the canvas's top-left corner.
        // other spans x 5..34 and y 5..24, inside the 40 x 30 canvas.
        current = add(QRect(-3, -2, 25, 20), rng);
        // The mask rect (-1, 0, 20, 16) covers only part of the layer. Beyond that rect, the mask
        // reads as its opaque white outside colour.
        auto* mask = new ImageSurface(QRect(-1, 0, 20, 16));
        mask->setMono(true);
        mask->setOutsideColour(0xffffffffu);
        for (int y = mask->y; y < mask->y + mask->height(); ++y)
            for (int x = mask->x; x < mask->x + mask->width(); ++x) {
                const unsigned v = rng.bounded(256u);
                // Multiplying by 0x010101 copies the grey byte into all three colour channels, so
                // v = 0x5a gives 0xff5a5a5a.
                mask->setPixel(x, y, 0xff000000u | v * 0x010101u);
            }
        current->setMask(mask);
        current->setIsMaskSelected(maskSelected);
        if (withSelection) {
            ImageSurface* sel = project->selection()->mask();
            for (int y = 3; y < 15; ++y)
                for (int x = 2; x < 17; ++x) {
                    // Column x = 2 and row y = 14 get grey 0, so the written area contains
                    // unselected pixels. Elsewhere, at (3, 3) for example, 39 + 21 = 60, 60 % 216
                    // = 60, and adding 40 gives grey 100, so values stay within 40..255.
                    const unsigned v = (x == 2 || y == 14) ? 0u : 40u + unsigned(x * 13 + y * 7) % 216u;
                    sel->setPixel(x, y, 0xff000000u | v * 0x010101u);
                }
            project->selection()->updateBounds();
        }
        project->setCurrentLayer(current);
    }

    // Creates a layer of r's size, moves it to r's top-left and fills every pixel with random
    // colour bytes. About one pixel in five gets a random alpha; the rest are opaque.
    BitmapLayer* add(const QRect& r, QRandomGenerator& rng)
    {
        auto* layer = new BitmapLayer(project.get(), r.width(), r.height());
        layer->pixels()->setPos(r.topLeft());
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                unsigned a = 255;
                if (rng.bounded(5u) == 0) a = rng.bounded(256u);
                layer->pixels()->setPixel(x, y, a << 24 | (rng.generate() & 0xffffffu));
            }
        project->insertLayer(layer, nullptr);
        return layer;
    }

    // Returns either the layer's pixels or its mask. The transform test checks that the other of
    // the two is unchanged, which requires this to be the mask when the mask is selected.
    ImageSurface* target() const { return current->paintSurface(); }

    // Index 0 is the current layer's pixels, 1 its mask, 2 the other layer's pixels and 3 the
    // selection mask. The tests read before[2] and before[0 or 1] by this order.
    std::vector<std::vector<unsigned int>> state() const
    {
        return {pixelsOf(current->pixels()), pixelsOf(current->mask()), pixelsOf(other->pixels()),
                pixelsOf(project->selection()->mask())};
    }
};

// The transform as a plain per-pixel recipe on copies: the floating pixels (all of the layer, or the
// layer's alpha limited to the selection), the target with them taken out, the drawn work surface, Normal
// over, and the selection following the drawn alpha.
struct Expected
{
    std::unique_ptr<ImageSurface> target;
    std::unique_ptr<ImageSurface> selection;
};

Expected referenceTransform(const Fixture& f, const Quad& corners)
{
    const ImageSurface* t = f.target();
    const ImageSurface* sel = f.project->selection()->mask();
    // With a clear selection the whole layer floats from its bounds; otherwise only the
    // selection's bounding box is lifted.
    const bool whole = f.project->selection()->isClear();
    const QRect s = whole ? f.current->bounds() : f.project->selection()->bounds();
    const QRectF b = QPolygonF({corners[0], corners[1], corners[2], corners[3]}).boundingRect();
    // x, y, width and height are each rounded half up on their own. For the rotate quad, the box
    // (2.6, -4.2, 31.6 x 29.8) becomes (3, -4, 32, 30).
    const QRect q(int(std::floor(b.x() + 0.5)), int(std::floor(b.y() + 0.5)),
                  int(std::floor(b.width() + 0.5)), int(std::floor(b.height() + 0.5)));
    // d covers both the place the pixels leave and the place they land, which is every pixel the
    // transform may rewrite.
    const QRect d = q | s;

    BlendStencilStepLuma lift;
    BlendStencilInvStepLuma cut;
    BlendNormal normal;
    // The copy takes the target's outside colour, so drawTransformed samples past its edges as it
    // would on the real target.
    ImageSurface source(s);
    source.setOutsideColour(t->outsideColour());
    // With a selection, the lift stencil combines each target pixel with the selection mask pixel
    // at the same point to give the floating part.
    for (int y = s.top(); y <= s.bottom(); ++y)
        for (int x = s.left(); x <= s.right(); ++x)
            source.setPixel(x, y,
                            whole ? t->pixel(x, y) : lift.blendPixel(t->pixel(x, y), sel->pixel(x, y), 1.0f));
    ImageSurface work(q);
    // The work surface starts fully transparent, so any pixel the quad does not reach adds nothing
    // in the Normal blend below.
    work.fill(0);
    work.drawTransformed(&source, corners, StepRect(d, 1));

    Expected e;
    // Both results cover the whole Area, so pixelsOf reads them point for point like the live
    // surfaces.
    e.target = std::make_unique<ImageSurface>(Area);
    e.target->setOutsideColour(t->outsideColour());
    e.selection = std::make_unique<ImageSurface>(Area);
    for (int y = Area.top(); y <= Area.bottom(); ++y)
        for (int x = Area.left(); x <= Area.right(); ++x) {
            unsigned p = t->pixel(x, y);
            unsigned m = sel->pixel(x, y);
            // Outside d, the target and selection pixels are copied unchanged.
            if (d.contains(x, y)) {
                // A whole-layer transform clears every pixel of d to the outside colour. With a
                // selection, only pixels inside the selection surface's rect have the selected
                // part cut out.
                if (whole)
                    p = t->outsideColour();
                else if (sel->rect().contains(x, y))
                    p = cut.blendPixel(p, m, 1.0f);
                // The drawn pixel is composited over whatever remains at that point.
                p = normal.blendPixel(p, work.pixel(x, y), 1.0f);
                if (!whole && sel->rect().contains(x, y)) {
                    // The new selection value is the drawn alpha as an opaque grey, and 0 outside
                    // the work rect. A drawn alpha of 0x80 gives 0xff808080.
                    const unsigned a = work.rect().contains(x, y) ? work.pixel(x, y) >> 24 : 0u;
                    m = 0xff000000u | a * 0x010101u;
                }
            }
            e.target->setPixel(x, y, p);
            e.selection->setPixel(x, y, m);
        }
    return e;
}

} // namespace

class TestTransformCommands : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once before any test. The by-name createCommand calls below depend on it.
    void initTestCase() { registerCommands(); }

    // Five quads, each run on the whole layer and on the selection, plus two mask-selected rows,
    // give 12 rows.
    void transform_data()
    {
        QTest::addColumn<bool>("withSelection");
        QTest::addColumn<bool>("maskSelected");
        QTest::addColumn<Quad>("corners");
        // shift keeps the layer's 25 x 20 size. mirror lists its corners with both axes reversed
        // and is 25 x 18. grown reaches past all four canvas edges. perspective has no parallel
        // top and bottom sides.
        const Quad shifted{QPointF(6, 4), QPointF(31, 4), QPointF(31, 24), QPointF(6, 24)};
        const Quad rotated{QPointF(12.6, -4.2), QPointF(34.2, 8.3), QPointF(24.2, 25.6), QPointF(2.6, 13.1)};
        const Quad perspective{QPointF(1.5, 2), QPointF(37, -1), QPointF(33.25, 28), QPointF(-2, 21.5)};
        const Quad mirrored{QPointF(30, 20), QPointF(5, 20), QPointF(5, 2), QPointF(30, 2)};
        const Quad grown{QPointF(-30, -25), QPointF(70, -20), QPointF(75, 60), QPointF(-35, 55)};
        const struct
        {
            const char* name;
            Quad corners;
        } quads[] = {{"shift", shifted},
                     {"rotate", rotated},
                     {"perspective", perspective},
                     {"mirror", mirrored},
                     {"beyond the canvas", grown}};
        for (const auto& q : quads) {
            QTest::addRow("whole layer, %s", q.name) << false << false << q.corners;
            QTest::addRow("selection, %s", q.name) << true << false << q.corners;
        }
        QTest::addRow("mask selected, whole layer, rotate") << false << true << rotated;
        QTest::addRow("mask selected, selection, perspective") << true << true << perspective;
    }
    void transform()
    {
        QFETCH(bool, withSelection);
        QFETCH(bool, maskSelected);
        QFETCH(Quad, corners);
        Fixture f(withSelection, maskSelected);
        CommandShell shell(f.project.get());
        // The snapshot and the reference are both taken before runCommand, because both read
        // surfaces the command changes.
        const auto before = f.state();
        const Expected expected = referenceTransform(f, corners);

        shell.runCommand(new TransformCommand(corners), nullptr);
        // Exactly one undo step must be recorded, and the stack index must sit just after it.
        QCOMPARE(shell.steps(), 1);
        QCOMPARE(f.project->undoStack()->index(), 1);
        COMPARE_PIXELS(pixelsOf(f.target()), pixelsOf(expected.target.get()));
        COMPARE_PIXELS(pixelsOf(f.project->selection()->mask()), pixelsOf(expected.selection.get()));
        COMPARE_PIXELS(pixelsOf(f.other->pixels()), before[2]);
        // The layer surface that is not painted on keeps its pixels.
        COMPARE_PIXELS(pixelsOf(maskSelected ? f.current->pixels() : f.current->mask()),
                       before[maskSelected ? 0 : 1]);
        const auto after = f.state();

        // Undo must restore all four surfaces and whether the selection is clear. Redo must
        // reproduce the saved post-command snapshot exactly.
        f.project->undo();
        const auto undone = f.state();
        for (size_t i = 0; i < before.size(); ++i)
            COMPARE_PIXELS(undone[i], before[i]);
        QCOMPARE(f.project->selection()->isClear(), !withSelection);
        f.project->redo();
        const auto redone = f.state();
        for (size_t i = 0; i < after.size(); ++i)
            COMPARE_PIXELS(redone[i], after[i]);
    }

    // Each row is a property map passed to createCommand by name, and every row must end with no
    // step and no pixel changed.
    void hostileCorners_data()
    {
        QTest::addColumn<QVariantMap>("properties");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        auto corners = [](QPointF a, QPointF b, QPointF c, QPointF d) {
            return QVariantMap{{QStringLiteral("corners"), QVariantList{a, b, c, d}}};
        };
        // The empty map sets no corners property at all.
        QTest::newRow("no corners (all zero)") << QVariantMap();
        QTest::newRow("three corners") << QVariantMap{
            {QStringLiteral("corners"), QVariantList{QPointF(0, 0), QPointF(5, 0), QPointF(5, 5)}}};
        QTest::newRow("not points") << QVariantMap{
            {QStringLiteral("corners"), QVariantList{QStringLiteral("a"), 1, 2, 3}}};
        QTest::newRow("not a list") << QVariantMap{{QStringLiteral("corners"), QStringLiteral("1,2,3,4")}};
        QTest::newRow("nan") << corners(QPointF(0, 0), QPointF(nan, 0), QPointF(9, 9), QPointF(0, 9));
        QTest::newRow("infinite") << corners(QPointF(0, 0), QPointF(9, 0), QPointF(9, inf), QPointF(0, 9));
        // In double precision 1e30 + 9 equals 1e30, so this quad has zero width at a huge offset.
        QTest::newRow("far away") << corners(QPointF(1e30, 0), QPointF(1e30 + 9, 0), QPointF(1e30 + 9, 9),
                                             QPointF(1e30, 9));
        QTest::newRow("70000 wide") << corners(QPointF(0, 0), QPointF(70000, 0), QPointF(70000, 9),
                                               QPointF(0, 9));
        QTest::newRow("20000 x 20000")
            << corners(QPointF(0, 0), QPointF(20000, 0), QPointF(20000, 20000), QPointF(0, 20000));
        // A strip 0.2 tall, whose height rounds half up to zero rows.
        QTest::newRow("a line") << corners(QPointF(0, 5), QPointF(30, 5), QPointF(30, 5.2), QPointF(0, 5.2));
    }
    void hostileCorners()
    {
        QFETCH(QVariantMap, properties);
        // Each row runs on a fresh fixture twice, once on the whole layer and once with a
        // selection, so the first run cannot affect the second.
        for (bool withSelection : {false, true}) {
            Fixture f(withSelection);
            CommandShell shell(f.project.get());
            const auto before = f.state();
            shell.runCommand(createCommand(QStringLiteral("TransformCommand"), properties), nullptr);
            QCOMPARE(shell.steps(), 0);
            const auto now = f.state();
            for (size_t i = 0; i < before.size(); ++i)
                COMPARE_PIXELS(now[i], before[i]);
        }
    }

    void cornersProperty()
    {
        // Extra elements are ignored; the corners read back in single precision; a QPoint counts.
        std::unique_ptr<Command> command(createCommand(
            QStringLiteral("TransformCommand"),
            {{QStringLiteral("corners"), QVariantList{QPointF(0.1, 2), QPoint(30, 1), QPointF(31, 20),
                                                      QPointF(1, 22), QPointF(99, 99)}}}));
        auto* transform = qobject_cast<TransformCommand*>(command.get());
        QVERIFY(transform);
        const QVariantList back = transform->corners().toList();
        QCOMPARE(back.size(), 4);
        // 0.1 is held as a float, so it reads back as double(0.1f) and not as 0.1.
        QCOMPARE(back[0].toPointF(), QPointF(double(0.1f), 2));
        // The QPoint comes back as an equal QPointF. The fifth point is dropped, as the size check
        // above shows.
        QCOMPARE(back[1].toPointF(), QPointF(30, 1));
        QCOMPARE(back[3].toPointF(), QPointF(1, 22));

        // Run by name it works like the constructed command.
        Fixture f(false);
        CommandShell shell(f.project.get());
        // The reference uses the float-rounded corners, so it matches what the command holds
        // rather than the literals passed in.
        const Quad quad{QPointF(double(0.1f), 2), QPointF(30, 1), QPointF(31, 20), QPointF(1, 22)};
        const Expected expected = referenceTransform(f, quad);
        // release hands the object over the same way the other tests pass a newly created command.
        shell.runCommand(command.release(), nullptr);
        QCOMPARE(shell.steps(), 1);
        QCOMPARE(f.project->undoStack()->command(0)->name(), QStringLiteral("Transform"));
        COMPARE_PIXELS(pixelsOf(f.target()), pixelsOf(expected.target.get()));
    }

    void noPaintSurface()
    {
        Fixture f(true);
        CommandShell shell(f.project.get());
        // Clearing the current layer leaves layers and a selection but no paint surface, so all
        // three commands must record nothing.
        f.project->setCurrentLayer(nullptr);
        const auto before = f.state();
        shell.runCommand(
            new TransformCommand(Quad{QPointF(0, 0), QPointF(9, 0), QPointF(9, 9), QPointF(0, 9)}), nullptr);
        shell.runCommand(new RotateFlipSelectionCommand(true, false, false), nullptr);
        shell.runCommand(new RotateLayerCommand(0.5f), nullptr);
        QCOMPARE(shell.steps(), 0);
        const auto now = f.state();
        for (size_t i = 0; i < before.size(); ++i)
            COMPARE_PIXELS(now[i], before[i]);
    }

    void selectionCorners_data()
    {
        QTest::addColumn<QRect>("bounds");
        QTest::addColumn<bool>("rotate90");
        QTest::addColumn<bool>("flipX");
        QTest::addColumn<bool>("flipY");
        QTest::addColumn<Quad>("expected");
        const QRect r(0, 0, 10, 4);
        // The centre pixel is (0 + 9) / 2 = 4, (0 + 3) / 2 = 1. Pixel (0, 0) lands at (4 + 1 - 1 -
        // 0, 1 - 4 + 0) = (4, -3), whose cell's top-right corner is (5, -3), the first expected
        // corner.
        QTest::newRow("10x4 quarter turn")
            << r << true << false << false
            << Quad{QPointF(5, -3), QPointF(5, 7), QPointF(1, 7), QPointF(1, -3)};
        QTest::newRow("10x4 as is") << r << false << false << false
                                    << Quad{QPointF(0, 0), QPointF(10, 0), QPointF(10, 4), QPointF(0, 4)};
        QTest::newRow("10x4 flip x") << r << false << true << false
                                     << Quad{QPointF(10, 0), QPointF(0, 0), QPointF(0, 4), QPointF(10, 4)};
        QTest::newRow("10x4 flip y") << r << false << false << true
                                     << Quad{QPointF(0, 4), QPointF(10, 4), QPointF(10, 0), QPointF(0, 0)};
        QTest::newRow("10x4 half turn") << r << false << true << true
                                        << Quad{QPointF(10, 4), QPointF(0, 4), QPointF(0, 0), QPointF(10, 0)};
        QTest::newRow("10x4 three quarters")
            << r << true << true << true
            << Quad{QPointF(1, 7), QPointF(1, -3), QPointF(5, -3), QPointF(5, 7)};
        // Centre (6, 4) of (3, 2)-(9, 7).
        QTest::newRow("7x6 quarter turn") << QRect(3, 2, 7, 6) << true << false << false
                                          << Quad{QPointF(8, 1), QPointF(8, 8), QPointF(2, 8), QPointF(2, 1)};
    }
    void selectionCorners()
    {
        QFETCH(QRect, bounds);
        QFETCH(bool, rotate90);
        QFETCH(bool, flipX);
        QFETCH(bool, flipY);
        QFETCH(Quad, expected);
        // selectionCorners is static, so no project is needed. Corners are compared in order, so
        // the order encodes the turn and not just the box.
        const Quad got = RotateFlipSelectionCommand::selectionCorners(bounds, rotate90, flipX, flipY);
        for (size_t i = 0; i < 4; ++i)
            QCOMPARE(got[i], expected[i]);
    }

    void rotateFlipSelection_data()
    {
        QTest::addColumn<bool>("rotate90");
        QTest::addColumn<bool>("flipX");
        QTest::addColumn<bool>("flipY");
        QTest::newRow("90") << true << false << false;
        QTest::newRow("180") << false << true << true;
        QTest::newRow("270") << true << true << true;
        QTest::newRow("horizontal") << false << true << false;
        QTest::newRow("vertical") << false << false << true;
    }
    void rotateFlipSelection()
    {
        QFETCH(bool, rotate90);
        QFETCH(bool, flipX);
        QFETCH(bool, flipY);
        Fixture f(true);
        CommandShell shell(f.project.get());
        const auto before = f.state();
        // The reference transforms the pixels through the corners selectionCorners gives for the
        // live selection bounds, and the command's result must match it.
        const Quad corners = RotateFlipSelectionCommand::selectionCorners(f.project->selection()->bounds(),
                                                                          rotate90, flipX, flipY);
        const Expected expected = referenceTransform(f, corners);
        shell.runCommand(new RotateFlipSelectionCommand(rotate90, flipX, flipY), nullptr);
        QCOMPARE(shell.steps(), 1);
        QCOMPARE(f.project->undoStack()->command(0)->name(), QStringLiteral("Transform Selection"));
        COMPARE_PIXELS(pixelsOf(f.target()), pixelsOf(expected.target.get()));
        COMPARE_PIXELS(pixelsOf(f.project->selection()->mask()), pixelsOf(expected.selection.get()));
        f.project->undo();
        const auto undone = f.state();
        for (size_t i = 0; i < before.size(); ++i)
            COMPARE_PIXELS(undone[i], before[i]);

        // Without a selection there is nothing to turn.
        Fixture clear(false);
        CommandShell clearShell(clear.project.get());
        clearShell.runCommand(new RotateFlipSelectionCommand(rotate90, flipX, flipY), nullptr);
        QCOMPARE(clearShell.steps(), 0);
    }

    void exactTurnsAndFlips_data()
    {
        QTest::addColumn<bool>("rotate90");
        QTest::addColumn<bool>("flipX");
        QTest::addColumn<bool>("flipY");
        QTest::newRow("90") << true << false << false;
        QTest::newRow("180") << false << true << true;
        QTest::newRow("270") << true << true << true;
        QTest::newRow("horizontal") << false << true << false;
        QTest::newRow("vertical") << false << false << true;
    }
    void exactTurnsAndFlips()
    {
        // An opaque layer and a fully selected 12 x 7 rectangle: the turned or flipped pixels are the old
        // ones moved whole, none lost, the selection is the moved rectangle, and the place they left is
        // empty.
        QFETCH(bool, rotate90);
        QFETCH(bool, flipX);
        QFETCH(bool, flipY);
        Fixture f(false);
        ImageSurface* pixels = f.current->pixels();
        // OR-ing 0xff000000 into every stored pixel makes the layer opaque, so every moved value
        // is compared in full.
        for (qsizetype i = 0; i < pixels->pixelCount(); ++i)
            pixels->bits()[i] |= 0xff000000u;
        // Spans columns 4..15 and rows 3..9 inclusive.
        const QRect bounds(4, 3, 12, 7);
        ImageSurface* sel = f.project->selection()->mask();
        for (int y = bounds.top(); y <= bounds.bottom(); ++y)
            for (int x = bounds.left(); x <= bounds.right(); ++x)
                sel->setPixel(x, y, Selection::Selected);
        f.project->selection()->updateBounds();
        // The centre below is taken from these bounds, so updateBounds must give exactly the
        // filled rectangle.
        QCOMPARE(f.project->selection()->bounds(), bounds);
        // Taken before the command runs, this copy is the only source of the expected values.
        ImageSurface old(pixels->rect());
        old.copyFrom(pixels);
        CommandShell shell(f.project.get());
        shell.runCommand(new RotateFlipSelectionCommand(rotate90, flipX, flipY), nullptr);
        QCOMPARE(shell.steps(), 1);

        const int x1 = bounds.left(), y1 = bounds.top(), x2 = bounds.right(), y2 = bounds.bottom();
        // Integer centre: (4 + 15) / 2 = 9 and (3 + 9) / 2 = 6.
        const int cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
        // Where the source pixel (sx, sy) lands.
        auto land = [&](int sx, int sy) {
            if (flipX) sx = x1 + x2 - sx;
            if (flipY) sy = y1 + y2 - sy;
            // Flips apply first, then the quarter turn. With rotate90 alone, (4, 3) lands at (9 +
            // 6 - 1 - 3, 6 - 9 + 4) = (11, 1) and (15, 9) at (5, 12), so the moved area is 7
            // columns by 12 rows.
            if (rotate90) return QPoint(cx + cy - 1 - sy, cy - cx + sx);
            return QPoint(sx, sy);
        };
        QRect moved;
        std::vector<std::pair<QPoint, unsigned>> expected;
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x) {
                const QPoint p = land(x, y);
                moved |= QRect(p, QSize(1, 1));
                expected.emplace_back(p, old.pixel(x, y));
            }
        // The union of landing points must be the bounds size, transposed for a quarter turn. A
        // map that sends two pixels to one point fails here.
        QCOMPARE(moved.size(), rotate90 ? bounds.size().transposed() : bounds.size());
        for (const auto& [p, v] : expected)
            QVERIFY2(pixels->pixel(p.x(), p.y()) == v, qPrintable(QStringLiteral("(%1, %2): %3 against %4")
                                                                      .arg(p.x())
                                                                      .arg(p.y())
                                                                      .arg(pixels->pixel(p.x(), p.y()), 8, 16)
                                                                      .arg(v, 8, 16)));
        for (int y = Area.top(); y <= Area.bottom(); ++y)
            for (int x = Area.left(); x <= Area.right(); ++x) {
                if (moved.contains(x, y)) {
                    QCOMPARE(sel->pixel(x, y), Selection::Selected);
                    continue;
                }
                // Only the low byte is checked, so any unselected value with grey 0 passes.
                QCOMPARE(sel->pixel(x, y) & 0xffu, 0u);
                // The vacated part of the old bounds must now be transparent, and everything else
                // keeps its old pixel. Zero-alpha pixels count as 0 on both sides.
                const unsigned want = bounds.contains(x, y) ? 0u : old.pixel(x, y);
                QCOMPARE(pixels->pixel(x, y) >> 24 ? pixels->pixel(x, y) : 0u, want >> 24 ? want : 0u);
            }
    }

    // Angles are in radians, and 1.5707963267948966 is π/2. The "beyond" crop spans x -4..45, past
    // both side edges of the canvas.
    void rotateLayer_data()
    {
        QTest::addColumn<double>("angle");
        QTest::addColumn<QRect>("crop");
        QTest::newRow("0.3") << 0.3 << QRect();
        QTest::newRow("-0.5") << -0.5 << QRect();
        QTest::newRow("quarter") << 1.5707963267948966 << QRect();
        QTest::newRow("none") << 0.0 << QRect();
        QTest::newRow("0.2 with crop") << 0.2 << QRect(3, 2, 30, 21);
        QTest::newRow("-0.1 with crop beyond") << -0.1 << QRect(-4, 5, 50, 20);
    }
    void rotateLayer()
    {
        QFETCH(double, angle);
        QFETCH(QRect, crop);
        Fixture f(true);
        CommandShell shell(f.project.get());
        const auto before = f.state();
        const QRect b = f.current->bounds();
        const QRect canvas = f.project->canvasRect();
        // The reference: the saved layer drawn onto its turned corners over what of (bounds united with
        // the turned box) lies on the canvas, then moved with the canvas crop.
        Quad corners;
        // The corners of b are turned by the float angle, and the box is then rounded half up per
        // component, as in referenceTransform.
        ImageSurface::rotateRectCorners(b, corners, float(angle));
        const QRectF box = QPolygonF({corners[0], corners[1], corners[2], corners[3]}).boundingRect();
        const QRect q(int(std::floor(box.x() + 0.5)), int(std::floor(box.y() + 0.5)),
                      int(std::floor(box.width() + 0.5)), int(std::floor(box.height() + 0.5)));
        // The old bounds united with the turned box, clipped to the canvas, so pixels turned off
        // the canvas are not expected.
        const QRect work = (b | q) & canvas;
        ImageSurface expected(work);
        expected.fill(0);
        expected.drawTransformed(f.current->pixels(), corners, StepRect(work, 1));
        // A crop moves the canvas origin to the crop's top-left, so a crop at (3, 2) shifts the
        // expected surface by (-3, -2).
        if (!crop.isEmpty()) expected.setPos(expected.pos() - crop.topLeft());

        auto* command = crop.isEmpty() ? new RotateLayerCommand(float(angle))
                                       : new RotateLayerCommand(crop, float(angle));
        shell.runCommand(command, nullptr);
        QCOMPARE(shell.steps(), 1);
        QCOMPARE(f.project->undoStack()->command(0)->name(), QStringLiteral("Rotate Layer"));
        // The canvas takes the crop's size, or stays 40 x 30 without a crop.
        QCOMPARE(f.project->canvasRect().size(), crop.isEmpty() ? canvas.size() : crop.size());
        // Only the layer's pixels are checked here. The mask and selection are covered by the undo
        // and redo comparisons.
        COMPARE_PIXELS(pixelsOf(f.current->pixels()), pixelsOf(&expected));
        const auto after = f.state();

        f.project->undo();
        // Undo must restore the canvas rect exactly, origin included.
        QCOMPARE(f.project->canvasRect(), canvas);
        const auto undone = f.state();
        for (size_t i = 0; i < before.size(); ++i)
            COMPARE_PIXELS(undone[i], before[i]);
        f.project->redo();
        const auto redone = f.state();
        for (size_t i = 0; i < after.size(); ++i)
            COMPARE_PIXELS(redone[i], after[i]);
    }

    void rotateRawLayer()
    {
        // A camera-raw layer turns its raw image, centred on its old bounds; undo puts the saved image
        // back at the old bounds.
        auto project = makeActiveProject(40, 30);
        // A 16 x 10 RGB16 image with distinct values. x * 4000 + y peaks at 60009 and y * 6000 + x
        // at 54015, both within a WORD, and the third channel is masked to 16 bits.
        FIBITMAP* raw = FreeImage_AllocateT(FIT_RGB16, 16, 10);
        for (int y = 0; y < 10; ++y) {
            auto* row = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(raw, y));
            for (int x = 0; x < 16; ++x)
                row[x] = FIRGB16{WORD(x * 4000 + y), WORD(y * 6000 + x), WORD((x * y * 97) & 0xffff)};
        }
        auto* layer = new CameraRawLayer(project.get(), raw);
        project->insertLayer(layer, nullptr);
        project->setCurrentLayer(layer);
        CommandShell shell(project.get());
        const QRect before = layer->bounds();
        QCOMPARE(before, QRect(0, 0, 16, 10));
        // Both copies taken in this test are unloaded at its end.
        FIBITMAP* saved = layer->rawImageCopy();
        QVERIFY(saved);
        shell.runCommand(new RotateLayerCommand(1.5707963267948966f), nullptr);
        QCOMPARE(shell.steps(), 1);
        // A quarter turn about the old centre (8, 5) swaps the size to 10 x 16 and puts the
        // top-left at (8 - 5, 5 - 8) = (3, -3).
        QCOMPARE(layer->bounds(), QRect(3, -3, 10, 16));
        project->undo();
        QCOMPARE(layer->bounds(), before);
        FIBITMAP* back = layer->rawImageCopy();
        QVERIFY(back);
        // Each row's 16 * sizeof(FIRGB16) bytes must match the saved copy byte for byte.
        for (int y = 0; y < 10; ++y)
            QVERIFY(std::memcmp(FreeImage_GetScanLine(back, y), FreeImage_GetScanLine(saved, y),
                                16 * sizeof(FIRGB16)) == 0);
        FreeImage_Unload(back);
        FreeImage_Unload(saved);
    }

    void rotateLayerRefused_data()
    {
        QTest::addColumn<double>("angle");
        QTest::addColumn<QRect>("crop");
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << QRect();
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << QRect(0, 0, 10, 10);
        QTest::newRow("crop too wide") << 0.1 << QRect(0, 0, 70000, 10);
        // 1 << 25 = 33554432.
        QTest::newRow("crop origin far") << 0.1 << QRect(1 << 25, 0, 10, 10);
    }
    void rotateLayerRefused()
    {
        QFETCH(double, angle);
        QFETCH(QRect, crop);
        Fixture f(false);
        CommandShell shell(f.project.get());
        const auto before = f.state();
        auto* command = crop.isEmpty() ? new RotateLayerCommand(float(angle))
                                       : new RotateLayerCommand(crop, float(angle));
        shell.runCommand(command, nullptr);
        QCOMPARE(shell.steps(), 0);
        // A refused rotation must leave the canvas at the fixture's 40 x 30 at the origin, as well
        // as every pixel.
        QCOMPARE(f.project->canvasRect(), QRect(0, 0, 40, 30));
        const auto now = f.state();
        for (size_t i = 0; i < before.size(); ++i)
            COMPARE_PIXELS(now[i], before[i]);
    }
};

// QTEST_MAIN supplies main. The moc include below is needed because the Q_OBJECT class is declared
// in this .cpp file.
QTEST_MAIN(TestTransformCommands)
#include "tst_transformcommands.moc"
