// Vignette Blur and Tilt Shift: both passes against a double-precision recursion whose coefficients
// are recomputed for every pixel from its index; the index formulas; the mouse, the overlays and the
// remembered canvas.
#include "support/EffectRuns.h"

#include "effects/TiltShiftFilter.h"
#include "effects/VignetteBlurFilter.h"
#include "filters/support/FakeCanvas.h"
#include "items/Resources.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <functional>

using namespace EffectRuns;

namespace {

// One pixel as four doubles in ARGB32 byte order: c[0] blue, c[1] green, c[2] red and c[3] alpha.
// The colours are premultiplied, and all four lie in 0..1.
struct Px
{
    double c[4];
};

// For example, 0x80ff0000 gives alpha 128 / 255 and red 1 x 128 / 255, with blue and green 0.
Px premultiplied(quint32 p)
{
    const double a = double(p >> 24) / 255.0;
    return {{double(p & 0xff) / 255.0 * a, double((p >> 8) & 0xff) / 255.0 * a, double((p >> 16) & 0xff) / 255.0 * a, a}};
}

// Divides each colour by alpha, scales to 0..255, clamps and rounds to nearest, then packs channel
// ch into byte ch. Alpha at or below 0 gives 0 in all four bytes.
quint32 unpremultiplied(const Px& v)
{
    const double a = v.c[3];
    quint32 out = 0;
    for (int ch = 0; ch < 4; ++ch) {
        double x = ch == 3 ? a : (a > 0 ? v.c[ch] / a : 0.0);
        if (a <= 0) x = 0;
        out |= quint32(std::nearbyint(std::clamp(x * 255.0, 0.0, 255.0))) << (8 * ch);
    }
    return out;
}

// Index of a pixel by the formulas, in plain double arithmetic where it cannot matter.
using IndexOf = std::function<int(int x, int y)>;

// One lane filtered with per-sample coefficients gaussianCoefficients(n x 2^-12 x radius), read back
// in single precision as the filtering uses them, the recursion itself in double.
std::vector<quint32> filterLane(const std::vector<quint32>& in, const std::vector<int>& idx, float radius)
{
    // The coefficients for sample i come from its own index as sigma = index / 4096 x radius;
    // index 2048 with radius 20 gives sigma 10.
    const int n = int(in.size());
    struct C
    {
        double a0, a1, a2, a3, b1, b2;
    };
    auto coeff = [&](int i) {
        const GaussianCoefficients g = gaussianCoefficients(double(idx[size_t(i)]) / 4096.0 * double(radius));
        // Passing through float keeps the rounding that stored single-precision coefficients
        // carry, while the recursion itself runs in double.
        return C{float(g.a0), float(g.a1), float(g.a2), float(g.a3), float(g.b1), float(g.b2)};
    };
    std::vector<Px> x(static_cast<size_t>(n)), yp(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        x[size_t(i)] = premultiplied(in[size_t(i)]);
    std::vector<quint32> out(static_cast<size_t>(n));
    // Each channel runs a causal pass forward and an anticausal pass backward, and the output is
    // the sum of the two.
    for (int ch = 0; ch < 4; ++ch) {
        C c = coeff(0);
        // Starts as if the lane extended left with copies of its first sample. For a constant
        // input x, the steady state of y = a0 x + a1 x - b1 y - b2 y is x (a0 + a1) / (1 + b1 +
        // b2), using sample 0's coefficients.
        double start = x[0].c[ch] * (c.a0 + c.a1) / (1 + c.b1 + c.b2);
        double xp = x[0].c[ch], y1 = start, y2 = start;
        for (int i = 0; i < n; ++i) {
            c = coeff(i);
            // The current and previous inputs and the two previous outputs are all weighted by the
            // current sample's coefficients.
            const double y = c.a0 * x[size_t(i)].c[ch] + c.a1 * xp - c.b1 * y1 - c.b2 * y2;
            yp[size_t(i)].c[ch] = y;
            y2 = y1, y1 = y, xp = x[size_t(i)].c[ch];
        }
        c = coeff(n - 1);
        // The same steady state at the right end, using a2 + a3 and the last sample's
        // coefficients, as if the last sample repeated.
        start = x[size_t(n - 1)].c[ch] * (c.a2 + c.a3) / (1 + c.b1 + c.b2);
        double x1 = x[size_t(n - 1)].c[ch], x2 = x1;
        y1 = y2 = start;
        for (int i = n - 1; i >= 0; --i) {
            c = coeff(i);
            // x1 and x2 are the next and the second-next inputs; at the last sample both equal
            // that sample.
            const double y = c.a2 * x1 + c.a3 * x2 - c.b1 * y1 - c.b2 * y2;
            yp[size_t(i)].c[ch] += y;
            y2 = y1, y1 = y, x2 = x1, x1 = x[size_t(i)].c[ch];
        }
    }
    // Rounding to 8 bits here is what makes the row pass an 8-bit intermediate for the column
    // pass.
    for (int i = 0; i < n; ++i)
        out[size_t(i)] = unpremultiplied(yp[size_t(i)]);
    return out;
}

// Both passes over the whole surface at a step, rows first, with the 8-bit intermediate.
SurfacePtr variableReference(const ImageSurface* src, int step, float radius, const IndexOf& index)
{
    // Only pixels at multiples of the step are sampled, and the sample count is floored: width 120
    // at step 4 gives 30.
    const int nx = src->width() / step, ny = src->height() / step;
    auto mid = std::make_unique<ImageSurface>(src->rect());
    for (int j = 0; j < ny; ++j) {
        std::vector<quint32> in(static_cast<size_t>(nx));
        std::vector<int> idx(static_cast<size_t>(nx));
        for (int i = 0; i < nx; ++i) {
            in[size_t(i)] = src->pixel(i * step, j * step);
            // The index is taken at the sample's full-resolution position, so both passes use the
            // same index for a pixel.
            idx[size_t(i)] = index(i * step, j * step);
        }
        const auto out = filterLane(in, idx, radius);
        for (int i = 0; i < nx; ++i)
            mid->setPixel(i * step, j * step, out[size_t(i)]);
    }
    // The column pass reads the row pass's grid pixels. Other pixels of mid and result are never
    // written, so only grid pixels carry meaning.
    auto result = std::make_unique<ImageSurface>(src->rect());
    for (int i = 0; i < nx; ++i) {
        std::vector<quint32> in(static_cast<size_t>(ny));
        std::vector<int> idx(static_cast<size_t>(ny));
        for (int j = 0; j < ny; ++j) {
            in[size_t(j)] = mid->pixel(i * step, j * step);
            idx[size_t(j)] = index(i * step, j * step);
        }
        const auto out = filterLane(in, idx, radius);
        for (int j = 0; j < ny; ++j)
            result->setPixel(i * step, j * step, out[size_t(j)]);
    }
    return result;
}

// Scales the squared distance from the centre by 4096 over the squared half-diagonal times the
// step, truncates, and caps at 4095 / step. With W 120, H 80 and step 1, half is 5200, so a
// squared distance of 1300 gives 1024 and 5200 or more is capped at 4095.
int vignetteRef(int x, int y, int cx, int cy, int W, int H, int step)
{
    const double half = double((W / 2) * (W / 2) + (H / 2) * (H / 2));
    const float k = float(4096.0 / (std::max(half, 1.0) * step));
    // The squared distance is rounded to float before the product.
    const double n = std::trunc(double(float(double(cx - x) * (cx - x) + double(cy - y) * (cy - y)) * k));
    return int(std::min(n, double(4095 / step)));
}

// The same scheme by row. a is the distance from row H x focus, and u is the band half-height
// falloff x 0.5 x H, with falloff at least 0.05. With H 120, focus 0.5 and falloff 0.75, u is 45:
// y 90 gives trunc(900 x 4096 / 2025) = 1820, while y 0 is capped at 4095.
int tiltRef(int y, int H, float focus, float falloff, int step)
{
    const float a = float(y) - float(H) * focus;
    const float u = std::max(falloff, 0.05f) * 0.5f * float(H);
    const float k = 4096.0f / (std::max(u * u, 1.0f) * float(step));
    const double n = std::trunc(double(std::trunc(a * a) * k));
    return int(std::min(n, double(4095 / step)));
}

} // namespace

class TestVariableBlurs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initMorvantaResources(); }

    void vignetteMatchesReference_data()
    {
        QTest::addColumn<float>("radius");
        QTest::addColumn<QPoint>("centre");
        QTest::addColumn<int>("step");
        QTest::newRow("20 centred") << 20.0f << QPoint(59, 39) << 1;
        QTest::newRow("6 corner") << 6.0f << QPoint(0, 0) << 1;
        QTest::newRow("40 outside") << 40.0f << QPoint(-50, 100) << 1;
        QTest::newRow("12 step 2") << 12.0f << QPoint(30, 20) << 2;
        QTest::newRow("30 step 4") << 30.0f << QPoint(80, 60) << 4;
        QTest::newRow("0") << 0.0f << QPoint(10, 10) << 1;
    }
    void vignetteMatchesReference()
    {
        QFETCH(float, radius);
        QFETCH(QPoint, centre);
        QFETCH(int, step);
        VignetteBlurFilter f;
        f.setRadius(radius);
        f.setCentre(centre);
        const int W = 120, H = 80;
        const SurfacePtr src = photoSurface(QRect(0, 0, W, H), 41, 1);
        const SurfacePtr out = runTiled(&f, src.get(), step);
        // The reference uses the same index formula that the loop below checks against the
        // filter's, pixel by pixel.
        const SurfacePtr ref = variableReference(src.get(), step, radius, [&](int x, int y) {
            return vignetteRef(x, y, centre.x(), centre.y(), W, H, step);
        });
        // Only grid positions with a full step inside the canvas are checked.
        for (int y = 0; y + step <= H; y += step)
            for (int x = 0; x + step <= W; x += step)
                QCOMPARE(vignetteIndex(x, y, centre.x(), centre.y(), W, H, step),
                         vignetteRef(x, y, centre.x(), centre.y(), W, H, step));
        // Compared at grid pixels only, since the reference writes nothing between them.
        const QString where = compareGrid(out.get(), ref.get(), step, 1);
        QVERIFY2(where.isEmpty(), qPrintable(where));
    }

    void tiltShiftMatchesReference_data()
    {
        QTest::addColumn<float>("radius");
        QTest::addColumn<float>("focus");
        QTest::addColumn<float>("falloff");
        QTest::addColumn<int>("step");
        QTest::newRow("defaults") << 20.0f << 0.5f << 0.75f << 1;
        // Falloff 0 falls under the 0.05 floor that tiltRef applies.
        QTest::newRow("falloff 0") << 10.0f << 0.3f << 0.0f << 1;
        QTest::newRow("top") << 15.0f << 0.0f << 1.5f << 1;
        QTest::newRow("step 2") << 25.0f << 0.62f << 0.4f << 2;
        QTest::newRow("step 4") << 40.0f << 0.5f << 0.2f << 4;
    }
    void tiltShiftMatchesReference()
    {
        QFETCH(float, radius);
        QFETCH(float, focus);
        QFETCH(float, falloff);
        QFETCH(int, step);
        TiltShiftFilter f;
        f.setRadius(radius);
        f.setFocusHeight(focus);
        f.setFalloff(falloff);
        const int W = 100, H = 120;
        const SurfacePtr src = photoSurface(QRect(0, 0, W, H), 43, 1);
        const SurfacePtr out = runTiled(&f, src.get(), step);
        // Tilt shift's index depends on the row alone.
        for (int y = 0; y < H; y += step)
            QCOMPARE(tiltShiftIndex(y, H, focus, falloff, step), tiltRef(y, H, focus, falloff, step));
        const SurfacePtr ref = variableReference(src.get(), step, radius,
                                                 [&](int, int y) { return tiltRef(y, H, focus, falloff, step); });
        const QString where = compareGrid(out.get(), ref.get(), step, 1);
        QVERIFY2(where.isEmpty(), qPrintable(where));
    }

    // A destination smaller than the region receives exactly its part of the whole result.
    void smallerDestination_data()
    {
        QTest::addColumn<int>("pass");
        QTest::addColumn<int>("step");
        QTest::newRow("rows") << 0 << 1;
        QTest::newRow("columns") << 1 << 1;
        QTest::newRow("columns step 2") << 1 << 2;
    }
    void smallerDestination()
    {
        QFETCH(int, pass);
        QFETCH(int, step);
        VignetteBlurFilter f;
        f.setRadius(15.0f);
        f.setCentre(QPoint(20, 70));
        const SurfacePtr src = photoSurface(QRect(0, 0, 90, 110), 8, 1);
        auto whole = filledSurface(src->rect(), 0);
        // The part is prefilled with a marker so that pixels the run leaves alone can be told
        // apart.
        auto part = filledSurface(QRect(13, 21, 40, 50), 0x01020304u);
        for (ImageSurface* dst : {whole.get(), part.get()}) {
            // Runs a single pass (0 for rows, 1 for columns), reading the source, once for each
            // destination.
            FilterProcess item(nullptr, &f, src.get(), src.get(), dst, StepRect(src->rect(), step), 1, pass, src->rect());
            // Both runs get the same 90 x 110 canvas bounds, so they differ only in their
            // destination.
            item.canvasBounds = QRect(0, 0, 90, 110);
            // The pass state is set on the item before runTile.
            item.passState = f.beginPass(pass);
            f.runTile(dst, src.get(), &item);
        }
        // grid is the part's rectangle aligned to the step; it is checked non-empty at the end, so
        // the comparison covered at least one sample.
        const QRect grid = StepRect::alignToStep(part->rect(), step);
        for (int y = 0; y < 110; ++y)
            for (int x = 0; x < 90; ++x) {
                if (!part->rect().contains(x, y)) continue;
                const bool onGrid = x % step == 0 && y % step == 0;
                // Grid pixels must equal those of the whole-canvas run, and pixels off the grid
                // keep the marker.
                QCOMPARE(part->pixel(x, y), onGrid ? whole->pixel(x, y) : 0x01020304u);
            }
        QVERIFY(!grid.isEmpty());
    }

    // The centre pixel and the focus row use the identity entry: exactly unblurred.
    void centreAndFocusRowUnblurred()
    {
        // Opaque: a transparent pixel comes out as 0 whatever its colour.
        const SurfacePtr src = noiseSurface(QRect(0, 0, 80, 100), 5, 0);
        VignetteBlurFilter v;
        v.setRadius(50.0f);
        v.setCentre(QPoint(33, 47));
        const SurfacePtr vo = runTiled(&v, src.get());
        QCOMPARE(vo->pixel(33, 47), src->pixel(33, 47));
        // A corner far from the centre gets a large index and must change.
        QVERIFY(channelDistance(vo->pixel(0, 0), src->pixel(0, 0)) > 0);

        TiltShiftFilter t;
        t.setRadius(50.0f);
        t.setFocusHeight(0.5f);
        const SurfacePtr to = runTiled(&t, src.get());
        int changedFar = 0;
        for (int x = 0; x < 80; ++x) {
            // Row 50 is the focus row (0.5 x 100), whose index is 0; row 2 lies far from it.
            QCOMPARE(to->pixel(x, 50), src->pixel(x, 50));
            changedFar += to->pixel(x, 2) != src->pixel(x, 2);
        }
        // Requiring over 70 of 80 leaves room for a few pixels the blur happens not to change.
        QVERIFY(changedFar > 70);
    }

    void indexCaps_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("cap");
        QTest::newRow("1") << 1 << 4095;
        QTest::newRow("2") << 2 << 2047;
        QTest::newRow("4") << 4 << 1023;
    }
    void indexCaps()
    {
        QFETCH(int, step);
        QFETCH(int, cap);
        // A centre 1000 pixels away is far past the half-diagonal, so the index hits the cap for
        // the step.
        QCOMPARE(vignetteIndex(0, 0, 1000, 1000, 100, 100, step), cap);
        QCOMPARE(tiltShiftIndex(0, 1000, 1.0f, 0.1f, step), cap);
        // A canvas under 2 x 2 pixels counts its half-diagonal as 1.
        QCOMPARE(vignetteIndex(0, 0, 0, 0, 1, 1, step), 0);
        // 25 x 4096 exceeds 4095, so the expected value is always the cap, 4095.
        QCOMPARE(vignetteIndex(5, 0, 0, 0, 1, 1, 1), 25 * 4096 > 4095 ? 4095 : 0);
        // Hostile parameters give an index in range.
        QCOMPARE(tiltShiftIndex(10, 100, std::nanf(""), 0.5f, step), 0);
        QVERIFY(tiltShiftIndex(10, 100, 0.5f, std::nanf(""), step) <= cap);
        QCOMPARE(tiltShiftIndex(10, 100, 1e30f, 0.5f, step), cap);
    }

    void tableEntries()
    {
        const GaussianTable table(20.0f);
        // Index 0 is the identity entry: a0 is 1 and the remaining coefficients sum to 0.
        const GaussianCoefficients id = table.coefficients(0);
        QCOMPARE(id.a0, 1.0);
        QCOMPARE(id.a1 + id.a2 + id.a3 + id.b1 + id.b2, 0.0);
        // Entry 2048 is half the radius: sigma 10 for radius 20, which must match
        // gaussianCoefficients exactly.
        const GaussianCoefficients g = gaussianCoefficients(2048.0 / 4096.0 * 20.0);
        QCOMPARE(table.coefficients(2048).a0, g.a0);
        QCOMPARE(table.coefficients(2048).b2, g.b2);
        // A NaN radius becomes 0, and a huge one is clamped to maxGaussianRadius.
        QCOMPARE(GaussianTable(std::nanf("")).radius(), 0.0f);
        QCOMPARE(GaussianTable(1e30f).radius(), maxGaussianRadius);
    }

    // The table follows the radius lazily and lives in the pass state: a run keeps the table it started
    // with while the radius changes.
    void tableLivesInPassState()
    {
        TiltShiftFilter f;
        f.setRadius(10.0f);
        const FilterPassStatePtr first = f.beginPass(0);
        const auto* s1 = static_cast<const VariableBlurPassState*>(first.get());
        QCOMPARE(s1->table->radius(), 10.0f);
        // A second pass at the same radius shares the same table object.
        const FilterPassStatePtr again = f.beginPass(1);
        QCOMPARE(static_cast<const VariableBlurPassState*>(again.get())->table.get(), s1->table.get());
        f.setRadius(30.0f);
        const FilterPassStatePtr next = f.beginPass(0);
        QCOMPARE(static_cast<const VariableBlurPassState*>(next.get())->table->radius(), 30.0f);
        // The first pass state still holds its own table at radius 10 after the radius changed.
        QCOMPARE(s1->table->radius(), 10.0f);
    }

    void vignetteMouseAndTarget()
    {
        VignetteBlurFilter f;
        ImageSurface target(QRect(0, 0, 301, 200));
        f.setTarget(nullptr, &target);
        // The centre is ((301 - 1) / 2, (200 - 1) / 2) in integer division, that is (150, 99).
        QCOMPARE(f.centre(), QPoint(150, 99));
        FakeCanvas canvas;
        QSignalSpy centre(&f, &VignetteBlurFilter::centreChanged);
        const float press[2] = {12.7f, 40.2f};
        f.onMousePressed(&canvas, nullptr, press, 1.0f);
        // Positions truncate toward zero: 12.7 gives 12, and the drag below at -3.5 gives -3
        // rather than -4.
        QCOMPARE(f.centre(), QPoint(12, 40));
        QCOMPARE(canvas.redraws, 1);
        const float hover[2] = {100.0f, 100.0f};
        // With a last argument of 0 the move leaves the centre alone; with 0.5, below, it moves
        // it.
        f.onMouseMoved(&canvas, nullptr, hover, 0.0f);
        QCOMPARE(f.centre(), QPoint(12, 40));
        const float drag[2] = {-3.5f, 7.9f};
        f.onMouseMoved(&canvas, nullptr, drag, 0.5f);
        QCOMPARE(f.centre(), QPoint(-3, 7));
        f.onMousePressed(&canvas, nullptr, drag, 0.5f);
        // Only the press and the drag changed the centre; pressing again at the same point emits
        // nothing.
        QCOMPARE(centre.count(), 2);
        const float nan[2] = {std::nanf(""), 1e30f};
        f.onMousePressed(&canvas, nullptr, nan, 1.0f);
        // A NaN x lands on 0.
        QCOMPARE(f.centre().x(), 0);
    }

    void vignetteOverlayDrawsHandleAtCentre()
    {
        VignetteBlurFilter f;
        f.setCentre(QPoint(40, 30));
        FakeCanvas canvas;
        canvas.scale = 2.0f;
        canvas.panX = 10;
        QImage image(200, 150, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            f.paintOverlay(&painter, &canvas);
        }
        // The handle (32 x 32) is centred on view (90, 60).
        QRect painted;
        // The painted area is the bounding box of every pixel with nonzero alpha.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y))) painted |= QRect(x, y, 1, 1);
        QVERIFY(!painted.isEmpty());
        QVERIFY(QRect(74, 44, 32, 32).contains(painted));
        // The expected centre is 40 x 2 + 10 = 90 on x and 30 x 2 = 60 on y.
        QVERIFY(std::abs(painted.center().x() - 90) <= 1);
        QVERIFY(std::abs(painted.center().y() - 60) <= 1);
    }

    void tiltMouse_data()
    {
        QTest::addColumn<float>("y");
        QTest::addColumn<float>("focus");
        // Positions above and below the 200-pixel target clamp the focus to 0 and 1, y 50 gives 50
        // / 200 = 0.25, and NaN gives 0.
        QTest::newRow("above the canvas") << -40.0f << 0.0f;
        QTest::newRow("below the canvas") << 900.0f << 1.0f;
        QTest::newRow("inside") << 50.0f << 0.25f;
        QTest::newRow("NaN") << std::nanf("") << 0.0f;
    }
    void tiltMouse()
    {
        QFETCH(float, y);
        QFETCH(float, focus);
        TiltShiftFilter f;
        ImageSurface target(QRect(0, 0, 300, 200));
        f.setTarget(nullptr, &target);
        FakeCanvas canvas;
        const float pos[2] = {10.0f, y};
        f.onMousePressed(&canvas, nullptr, pos, 1.0f);
        QCOMPARE(f.focusHeight(), focus);
        QVERIFY(canvas.redraws >= 1);
    }

    // The overlay draws the focus line where the focus height says, and property changes repaint the
    // canvas that painted it until the next target.
    void tiltOverlayAndRememberedCanvas()
    {
        TiltShiftFilter f;
        ImageSurface target(QRect(0, 0, 400, 200));
        f.setTarget(nullptr, &target);
        f.setFocusHeight(0.25f);
        FakeCanvas canvas;
        QImage image(400, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(qRgb(255, 255, 255));
        {
            QPainter painter(&image);
            f.paintOverlay(&painter, &canvas);
        }
        // Difference with grey 128 over white: 127 on the focus row (y 50), across the whole width.
        QCOMPARE(qRed(image.pixel(3, 50)), 127);
        QCOMPARE(qRed(image.pixel(300, 50)), 127);
        QCOMPARE(qRed(image.pixel(3, 60)), 255);
        // The dashed band edges at 50 -/+ 75: only the lower one is inside.
        QCOMPARE(qRed(image.pixel(5, 125)), 127);
        // Painting the overlay made this canvas the remembered one, so the falloff change that
        // follows redraws it once.
        QCOMPARE(f.rememberedCanvas(), static_cast<ImageCanvas*>(&canvas));
        const int before = canvas.redraws;
        f.setFalloff(0.5f);
        QCOMPARE(canvas.redraws, before + 1);
        // A new target clears the remembered canvas, after which property changes redraw nothing.
        f.setTarget(nullptr, &target);
        QVERIFY(!f.rememberedCanvas());
        f.setFalloff(0.6f);
        QCOMPARE(canvas.redraws, before + 1);
    }
};

QTEST_MAIN(TestVariableBlurs)
#include "tst_variableblurs.moc"
