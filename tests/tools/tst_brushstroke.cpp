/*
 * Unit tests for BrushStroke, driven directly against a surface that only records the dabs it is
 * handed, so dab position, size, angle, bounds and colour can be checked without any rendering.
 * Each test fills a BrushSettings, calls begin with the start point and pressure, then calls
 * strokeTo with further points; a strokeTo with pressure 0 acts as the release. The distance
 * carried between events decides where the next dab falls, and several tests check that it holds
 * across segments. The static helpers dabBox and sampleSource are also called on their own with
 * table-driven inputs.
 */
#include "document/BrushSurface.h"
#include "imaging/PaintDab.h"
#include "tools/BrushSettings.h"
#include "tools/BrushStroke.h"

#include <QTest>

#include <cmath>
#include <memory>
#include <vector>

namespace {
// Records every dab it is handed.
class RecordingSurface : public BrushSurface
{
public:
    // The default 1000 by 1000 bounds keep ordinary test strokes inside the canvas so no dab is
    // culled; the culling and wrapping tests pass smaller bounds.
    explicit RecordingSurface(QRect bounds = QRect(0, 0, 1000, 1000)) : m_bounds(bounds) {}
    // Colour sampling through the surface is not exercised here, so a default QColor is returned.
    QColor sampleColour(const Vec2f&, float, bool) override { return QColor(); }
    // Each dab pointer is wrapped in a unique_ptr, and the vector keeps call order, which the
    // tests rely on when they index dabs.
    void paintDab(PaintDab* dab) override { dabs.emplace_back(dab); }
    QRect bounds() const override { return m_bounds; }

    std::vector<std::unique_ptr<PaintDab>> dabs;

private:
    QRect m_bounds;
};

// The other settings keep their defaults; the spacing tests rely on these giving every dab the
// same size, so the step is size times spacing.
void constantBrush(BrushSettings& s, float size, float spacing)
{
    s.setSize(size);
    s.setSpacing(spacing);
}
} // namespace

// Each private slot is one test; a slot ending in _data supplies the rows that QFETCH reads in the
// slot of the same name.
class TestBrushStroke : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void clickPaintsOneDab();
    void clickWithOrientation();
    void spacing_data();
    void spacing();
    void spacingCarriesAcrossSegments();
    void shortSegmentOnlyReducesCarry();
    void pressureInterpolation();
    void hardnessWidensDab();
    void speedControlGivesMinimumDab();
    void dabBox_data();
    void dabBox();
    void dirtyRectangle();
    void outsideDabsAreNotSent();
    void wrapEdges();
    void smudgeWithoutSourceTurnsBlack();
    void smudgeSampling();
    void seededJitterRepeats();
    void releaseEndsStroke();
};

// A click paints exactly one dab at the exact press point, including fractional coordinates, using
// the default brush.
void TestBrushStroke::clickPaintsOneDab()
{
    BrushSettings s;
    RecordingSurface surface;
    BrushStroke stroke;
    // begin returns true when the stroke starts.
    QVERIFY(stroke.begin(&s, &surface, nullptr, Vec2f(50.5f, 60.25f), 1.0f));
    // Pressure 0 is the release: strokeTo returns false and the stroke is over.
    QCOMPARE(stroke.strokeTo(&s, &surface, Vec2f(50.5f, 60.25f), 0.0f), false);
    QCOMPARE(int(surface.dabs.size()), 1);
    const PaintDab& d = *surface.dabs[0];
    QCOMPARE(d.x, 50.5f);
    QCOMPARE(d.y, 60.25f);
    QCOMPARE(d.size, 16.0f); // hardness 1: drawn radius = size / 2
    QCOMPARE(d.hardness, 1.0f);
    // Default colour is opaque black, with no dab image and a texture depth of 1.
    QCOMPARE(d.colour, QColor(0, 0, 0, 255));
    QVERIFY(d.image == nullptr);
    QCOMPARE(d.textureDepth, 1.0f);
}

void TestBrushStroke::clickWithOrientation()
{
    BrushSettings s;
    s.setOrientAlongPath(true);
    s.setAngle(30.0f);
    RecordingSurface surface;
    BrushStroke stroke;
    // With orientation along the path, begin paints nothing because no direction is known yet.
    stroke.begin(&s, &surface, nullptr, Vec2f(20.0f, 20.0f), 0.8f);
    QCOMPARE(int(surface.dabs.size()), 0); // waits for the release
    QCOMPARE(stroke.strokeTo(&s, &surface, Vec2f(20.0f, 20.0f), 0.0f), false);
    QCOMPARE(int(surface.dabs.size()), 1);
    QCOMPARE(surface.dabs[0]->x, 20.0f);
    QCOMPARE(surface.dabs[0]->y, 20.0f);
    // The stored angle is the setting negated and in radians: 30 degrees becomes about -0.5236.
    QVERIFY(std::fabs(surface.dabs[0]->angle + 30.0f * float(M_PI / 180.0)) < 1e-6f);
}

void TestBrushStroke::spacing_data()
{
    QTest::addColumn<float>("size");
    QTest::addColumn<float>("spacing");
    QTest::addColumn<float>("step");
    // The step is size times spacing: 16 x 0.15 = 2.4 and 40 x 1.0 = 40.
    QTest::newRow("16 at 0.15") << 16.0f << 0.15f << 2.4f;
    // 2 x 0.1 = 0.2 pixels is below a pixel, so the step is held at 1.
    QTest::newRow("below a pixel") << 2.0f << 0.1f << 1.0f;
    QTest::newRow("40 at 1.0") << 40.0f << 1.0f << 40.0f;
}

void TestBrushStroke::spacing()
{
    QFETCH(float, size);
    QFETCH(float, spacing);
    QFETCH(float, step);
    BrushSettings s;
    constantBrush(s, size, spacing);
    RecordingSurface surface;
    BrushStroke stroke;
    stroke.begin(&s, &surface, nullptr, Vec2f(100.0f, 100.0f), 1.0f);
    stroke.strokeTo(&s, &surface, Vec2f(300.0f, 100.0f), 1.0f);
    // For the first row, dabs fall at 100, 102.4 and so on; 200 / 2.4 = 83.3, so 84 dabs, the last
    // at 299.2.
    QVERIFY(surface.dabs.size() > 2);
    for (size_t i = 1; i < surface.dabs.size(); ++i) {
        QVERIFY2(std::fabs(surface.dabs[i]->x - surface.dabs[i - 1]->x - step) < 1e-3f,
                 qPrintable(QString::number(surface.dabs[i]->x - surface.dabs[i - 1]->x)));
        QCOMPARE(surface.dabs[i]->y, 100.0f);
    }
    // The last dab is at or before the end point and within one step of it; the remainder is
    // carried, not painted as a partial step.
    QVERIFY(surface.dabs.back()->x <= 300.0f);
    QVERIFY(surface.dabs.back()->x + step > 300.0f - 1e-3f);
}

void TestBrushStroke::spacingCarriesAcrossSegments()
{
    // However the path is cut into events, the dabs fall at the same places.
    BrushSettings a, b;
    constantBrush(a, 16.0f, 0.15f);
    constantBrush(b, 16.0f, 0.15f);
    RecordingSurface whole, pieces;
    BrushStroke s1, s2;
    s1.begin(&a, &whole, nullptr, Vec2f(10.0f, 10.0f), 1.0f);
    s1.strokeTo(&a, &whole, Vec2f(110.0f, 10.0f), 1.0f);
    s2.begin(&b, &pieces, nullptr, Vec2f(10.0f, 10.0f), 1.0f);
    // Some pieces, such as 10.7 to 11.3, are shorter than the 2.4 step and paint nothing; they
    // only use up carried distance.
    for (float x : {10.7f, 11.3f, 17.0f, 33.3f, 34.0f, 60.0f, 99.9f, 110.0f})
        s2.strokeTo(&b, &pieces, Vec2f(x, 10.0f), 1.0f);
    QCOMPARE(pieces.dabs.size(), whole.dabs.size());
    for (size_t i = 0; i < whole.dabs.size(); ++i)
        QVERIFY(std::fabs(pieces.dabs[i]->x - whole.dabs[i]->x) < 1e-3f);
}

void TestBrushStroke::shortSegmentOnlyReducesCarry()
{
    BrushSettings s;
    constantBrush(s, 16.0f, 0.15f);
    RecordingSurface surface;
    BrushStroke stroke;
    stroke.begin(&s, &surface, nullptr, Vec2f(0.0f, 0.0f), 1.0f);
    QCOMPARE(int(surface.dabs.size()), 1);
    // Right after the first dab the carry is a full step, 16 x 0.15 = 2.4, the distance still to
    // travel before the next dab.
    QCOMPARE(stroke.carriedDistance(), 2.4f);
    stroke.strokeTo(&s, &surface, Vec2f(1.0f, 0.0f), 1.0f);
    QCOMPARE(int(surface.dabs.size()), 1);
    // A 1-pixel move paints nothing and leaves 2.4 - 1 = 1.4 to go.
    QVERIFY(std::fabs(stroke.carriedDistance() - 1.4f) < 1e-5f);
}

void TestBrushStroke::pressureInterpolation()
{
    BrushSettings s;
    constantBrush(s, 16.0f, 0.15f);
    s.setSizeControl(BrushSettings::Pressure);
    RecordingSurface surface;
    BrushStroke stroke;
    stroke.begin(&s, &surface, nullptr, Vec2f(0.0f, 0.0f), 1.0f);
    // Pressure falls from 1 to 0.2 over 400 pixels; at x = 200 the pressure is 0.6 and the size 16
    // x 0.6 = 9.6.
    stroke.strokeTo(&s, &surface, Vec2f(400.0f, 0.0f), 0.2f);
    QVERIFY(surface.dabs.size() > 20);
    // The size falls linearly with the distance along the segment: the engine cut it into pieces of
    // twice the brush size, each interpolating the pressure between its ends.
    for (const auto& d : surface.dabs) {
        const float pressure = 1.0f + (0.2f - 1.0f) * d->x / 400.0f;
        // The 1.5 floor is not reached here, since the smallest size is 16 x 0.2 = 3.2.
        const float expected = std::max(1.5f, 16.0f * pressure);
        QVERIFY2(std::fabs(d->size - expected) < 1e-3f,
                 qPrintable(QString("%1 %2").arg(d->size).arg(expected)));
    }
    QVERIFY(surface.dabs.front()->size > surface.dabs.back()->size);
}

void TestBrushStroke::hardnessWidensDab()
{
    BrushSettings s;
    s.setSize(20.0f);
    s.setHardness(0.0f);
    RecordingSurface surface;
    BrushStroke stroke;
    stroke.begin(&s, &surface, nullptr, Vec2f(50.0f, 50.0f), 1.0f);
    // Hardness 0 doubles the dab size, 20 to 40, where hardness 1 leaves it at the brush size.
    QCOMPARE(surface.dabs[0]->size, 40.0f);
    QCOMPARE(surface.dabs[0]->hardness, 0.0f);
}

void TestBrushStroke::speedControlGivesMinimumDab()
{
    BrushSettings s;
    s.setSizeControl(BrushSettings::Speed);
    RecordingSurface surface;
    BrushStroke stroke;
    stroke.begin(&s, &surface, nullptr, Vec2f(10.0f, 10.0f), 1.0f);
    // Speed control gives the minimum size 1.5 at the start; 5 pixels at 1-pixel steps plus the
    // first dab make six dabs.
    stroke.strokeTo(&s, &surface, Vec2f(15.0f, 10.0f), 1.0f);
    QCOMPARE(int(surface.dabs.size()), 6); // one pixel apart
    for (const auto& d : surface.dabs)
        QCOMPARE(d->size, 1.5f);
}

void TestBrushStroke::dabBox_data()
{
    QTest::addColumn<float>("x");
    QTest::addColumn<float>("y");
    QTest::addColumn<float>("r");
    QTest::addColumn<float>("angle");
    QTest::addColumn<QRect>("box");
    // Half-width 3 around 10.5 spans 7.5 to 13.5, truncated to 7 and 13, so 7 pixels wide
    // inclusive.
    QTest::newRow("upright") << 10.5f << 10.5f << 3.0f << 0.0f << QRect(7, 7, 7, 7);
    // At 45 degrees the half-width grows by the square root of 2: ceil(4.24) = 5.
    QTest::newRow("45 degrees") << 10.5f << 10.5f << 3.0f << float(M_PI / 4) << QRect(5, 5, 11, 11);
    // Truncation toward zero on the negative side.
    QTest::newRow("negative") << -2.5f << 1.0f << 1.0f << 0.0f << QRect(-3, 0, 3, 3);
    // Half-width 0.75 rounds up to 1, so the box runs from -1 to 1 and is 3 wide.
    QTest::newRow("minimum") << 0.0f << 0.0f << 0.75f << 0.0f << QRect(-1, -1, 3, 3);
}

void TestBrushStroke::dabBox()
{
    QFETCH(float, x);
    QFETCH(float, y);
    QFETCH(float, r);
    QFETCH(float, angle);
    QFETCH(QRect, box);
    QCOMPARE(BrushStroke::dabBox(x, y, r, angle), box);
}

void TestBrushStroke::dirtyRectangle()
{
    BrushSettings s;
    s.setSize(10.0f);
    RecordingSurface surface;
    BrushStroke stroke;
    // Before any stroke the dirty rectangle is empty.
    QVERIFY(stroke.dirtyRect().isEmpty());
    stroke.begin(&s, &surface, nullptr, Vec2f(20.0f, 30.0f), 1.0f);
    stroke.strokeTo(&s, &surface, Vec2f(80.0f, 50.0f), 1.0f);
    QRect expected;
    for (const auto& d : surface.dabs) {
        // Each dab's bounds are dabBox with radius half the dab size, and the dirty rectangle is
        // their union.
        QCOMPARE(d->bounds, BrushStroke::dabBox(d->x, d->y, d->size / 2.0f, d->angle));
        expected |= d->bounds;
    }
    QCOMPARE(stroke.dirtyRect(), expected);
    // A new stroke starts with an empty rectangle.
    stroke.begin(&s, &surface, nullptr, Vec2f(500.0f, 500.0f), 1.0f);
    // After a new begin the dirty rectangle holds only the new dab, so the previous stroke's union
    // was dropped.
    QCOMPARE(stroke.dirtyRect(), surface.dabs.back()->bounds);
}

void TestBrushStroke::outsideDabsAreNotSent()
{
    BrushSettings s;
    s.setSize(10.0f);
    RecordingSurface surface(QRect(0, 0, 100, 100));
    BrushStroke stroke;
    // A size-10 dab at x = -50 lies wholly outside the 100 by 100 canvas, so nothing is sent and
    // the dirty rectangle stays empty.
    stroke.begin(&s, &surface, nullptr, Vec2f(-50.0f, 50.0f), 1.0f);
    QCOMPARE(int(surface.dabs.size()), 0);
    QVERIFY(stroke.dirtyRect().isEmpty());
    stroke.strokeTo(&s, &surface, Vec2f(50.0f, 50.0f), 1.0f);
    QVERIFY(!surface.dabs.empty());
    for (const auto& d : surface.dabs)
        QVERIFY(d->bounds.intersects(surface.bounds()));
    // Only dabs whose box meets the canvas are sent, and the dirty rectangle keeps no trace of the
    // culled ones further left.
    QVERIFY(stroke.dirtyRect().left() >= -10);
}

void TestBrushStroke::wrapEdges()
{
    BrushSettings s;
    s.setSize(10.0f);
    s.setWrapEdges(true);
    RecordingSurface surface(QRect(0, 0, 100, 80));
    BrushStroke stroke;
    stroke.begin(&s, &surface, nullptr, Vec2f(98.0f, 40.0f), 1.0f);
    // The dab itself and its copy one canvas width to the left; no diagonal copies.
    QCOMPARE(int(surface.dabs.size()), 2);
    QCOMPARE(surface.dabs[0]->x, 98.0f);
    // The copy is shifted by one canvas width: 98 - 100 = -2.
    QCOMPARE(surface.dabs[1]->x, -2.0f);
    QCOMPARE(surface.dabs[1]->bounds, surface.dabs[0]->bounds.translated(-100, 0));
    surface.dabs.clear();
    // At (1, 1) the dab spills over both the left and top edges, giving copies at 1 + 100 = 101
    // and 1 + 80 = 81 but no corner copy.
    stroke.begin(&s, &surface, nullptr, Vec2f(1.0f, 1.0f), 1.0f);
    QCOMPARE(int(surface.dabs.size()), 3);
    QCOMPARE(surface.dabs[1]->x, 101.0f);
    QCOMPARE(surface.dabs[2]->y, 81.0f);
}

void TestBrushStroke::smudgeWithoutSourceTurnsBlack()
{
    BrushSettings s;
    s.setBaseCol(QColor(255, 0, 0));
    s.setSmudge(1.0f);
    RecordingSurface surface;
    BrushStroke stroke;
    // begin gets no source image, and full smudge then replaces the red base colour with opaque
    // black.
    stroke.begin(&s, &surface, nullptr, Vec2f(50.0f, 50.0f), 1.0f);
    stroke.strokeTo(&s, &surface, Vec2f(60.0f, 50.0f), 1.0f);
    const RgbaF c = stroke.smudgeColour();
    QCOMPARE(c.r, 0.0f);
    QCOMPARE(c.g, 0.0f);
    QCOMPARE(c.b, 0.0f);
    QCOMPARE(c.a, 1.0f);
    QCOMPARE(surface.dabs.back()->colour, QColor(0, 0, 0, 255));
}

void TestBrushStroke::smudgeSampling()
{
    ImageSurface source(20, 20);
    source.fill(0x00000000u);
    // Left half opaque blue, right half transparent.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 10; ++x)
            source.setPixel(x, y, 0xff0000ffu);
    // Grid at 10 - 5 + 2j: columns 5, 7, 9 opaque, 11, 13 transparent: 15 of 25 samples.
    const RgbaF k = BrushStroke::sampleSource(&source, 10.0f, 10.0f, 5.0f);
    QCOMPARE(k.b, 1.0f);
    QCOMPARE(k.r, 0.0f);
    QVERIFY(std::fabs(k.a - 15.0f / 25.0f) < 1e-6f);
    // At x = 17 with radius 1 every sample falls in the transparent right half, so colour and
    // alpha are 0.
    const RgbaF none = BrushStroke::sampleSource(&source, 17.0f, 10.0f, 1.0f);
    QCOMPARE(none.a, 0.0f);
    QCOMPARE(none.b, 0.0f);
    // A null source samples as fully opaque.
    const RgbaF noSource = BrushStroke::sampleSource(nullptr, 0.0f, 0.0f, 3.0f);
    QCOMPARE(noSource.a, 1.0f);
}

void TestBrushStroke::seededJitterRepeats()
{
    // Runs the same stroke with position, size, angle and colour scatter, seeded with the given
    // value, and returns the dabs it painted.
    auto run = [](unsigned int seed) {
        BrushSettings s;
        s.setPosScatter(0.5f);
        s.setSizeScatter(0.4f);
        s.setAngleScatter(0.3f);
        s.setColScatter(0.2f);
        s.seedJitter(seed);
        RecordingSurface surface;
        BrushStroke stroke;
        stroke.begin(&s, &surface, nullptr, Vec2f(100.0f, 100.0f), 1.0f);
        stroke.strokeTo(&s, &surface, Vec2f(400.0f, 250.0f), 0.7f);
        stroke.strokeTo(&s, &surface, Vec2f(400.0f, 250.0f), 0.0f);
        return std::move(surface.dabs);
    };
    // The same seed must repeat every dab exactly; a different seed must change the dab count or
    // at least one x.
    const auto a = run(42), b = run(42), c = run(43);
    QCOMPARE(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        QCOMPARE(a[i]->x, b[i]->x);
        QCOMPARE(a[i]->y, b[i]->y);
        QCOMPARE(a[i]->size, b[i]->size);
        QCOMPARE(a[i]->angle, b[i]->angle);
        QCOMPARE(a[i]->colour, b[i]->colour);
    }
    bool differs = a.size() != c.size();
    for (size_t i = 0; !differs && i < a.size(); ++i)
        differs = a[i]->x != c[i]->x;
    QVERIFY(differs);
}

void TestBrushStroke::releaseEndsStroke()
{
    BrushSettings s;
    RecordingSurface surface;
    BrushStroke stroke;
    stroke.begin(&s, &surface, nullptr, Vec2f(10.0f, 10.0f), 1.0f);
    // strokeTo returns true while the stroke goes on.
    QVERIFY(stroke.strokeTo(&s, &surface, Vec2f(30.0f, 10.0f), 1.0f));
    const size_t n = surface.dabs.size();
    // The release segment from 30 to 60 paints no dabs.
    QCOMPARE(stroke.strokeTo(&s, &surface, Vec2f(60.0f, 10.0f), 0.0f), false);
    QCOMPARE(surface.dabs.size(), n);
}

// Runs the tests without creating a GUI application object.
QTEST_GUILESS_MAIN(TestBrushStroke)
#include "tst_brushstroke.moc"
