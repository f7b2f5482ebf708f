/*
 * Tests the spot-heal code in three ways: its random generator and offset draws against a
 * written-out recurrence, its convolution pyramid against a slow double-precision reference, and
 * whole heals, both directly on surfaces and through SpotHealCommand on a project. Direct heals
 * pass SpotHeal::heal a region rectangle and a row-major mask of region width times height bytes.
 * Project heals first paint a soft spot into the stroke buffer under the project mutex, then run
 * the command through TestMainWindow and call flushCommands before reading the undo stack and the
 * layer. The shared SpotHeal::generator() state is read to check that a discarded command draws
 * nothing from it.
 */
#include "support/TestMainWindow.h"

#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "imaging/Paint16Surface.h"
#include "tools/SpotHeal.h"
#include "tools/SpotHealTool.h"

#include <QMutexLocker>
#include <QTest>

#include <algorithm>
#include <functional>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// ---- A slow double-precision reading of the pyramid's recurrences ----

struct DImage
{
    int w = 0, h = 0;
    // Pixels are stored row by row with four doubles each; at() does not clamp, so every caller
    // clamps coordinates with clampTo first.
    std::vector<double> v; // 4 per pixel
    double& at(int x, int y, int c) { return v[(size_t(y) * w + x) * 4 + c]; }
    double at(int x, int y, int c) const { return v[(size_t(y) * w + x) * 4 + c]; }
};

// Repeats the edge for out-of-range indices, e.g. clampTo(-2, 5) is 0 and clampTo(7, 5) is 4.
int clampTo(int v, int n)
{
    return std::min(std::max(v, 0), n - 1);
}

// Each kernel is symmetric and used as an outer product k[s] * k[t]: h1 for the 5 x 5 downsampling
// sum, h2 on the zero-filled upsampled level, g3 as the 3 x 3 smoothing of each level.
const double h1[5] = {0.1507146, 0.6835785, 1.033419, 0.6835785, 0.1507146};
const double h2[5] = {0.0040625, 0.0184256, 0.0278554, 0.0184256, 0.0040625};
const double g3[3] = {0.0311849, 0.7752854, 0.0311849};

// Same-size separable filter written as its double sum over the kernel's square (clamping per axis).
DImage filter2d(const DImage& in, const double* k, int n)
{
    // r centres the kernel, so for n = 5 the taps reach from x - 2 to x + 2; at x = 0 both left
    // taps reread column 0.
    const int r = n / 2;
    DImage out{in.w, in.h, std::vector<double>(in.v.size(), 0.0)};
    for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x)
            for (int c = 0; c < 4; ++c) {
                double sum = 0.0;
                for (int t = 0; t < n; ++t)
                    for (int s = 0; s < n; ++s)
                        sum += k[s] * k[t] * in.at(clampTo(x - r + s, in.w), clampTo(y - r + t, in.h), c);
                out.at(x, y, c) = sum;
            }
    return out;
}

DImage referencePyramid(DImage level0)
{
    // Level count from the longer side: 40 x 41 gives ceil(log2 41) = 6, 7 x 4 gives 3, 2 x 2
    // gives 1. Only a 1 x 1 image gives 0 and comes back unchanged.
    const int L = int(std::ceil(std::log2(double(std::max(level0.w, level0.h)))));
    if (L < 1) return level0;
    std::vector<DImage> levels{level0};
    // Builds L - 1 coarser levels, each half the size rounded down but at least 1, e.g. 7 x 4, 3 x
    // 2, 1 x 1. Each coarse pixel is the h1-weighted 5 x 5 sum centred on (2i, 2j) of the finer
    // level.
    for (int k = 0; k + 1 < L; ++k) {
        const DImage& a = levels.back();
        DImage b{std::max(1, a.w / 2), std::max(1, a.h / 2), {}};
        b.v.assign(size_t(b.w) * b.h * 4, 0.0);
        for (int j = 0; j < b.h; ++j)
            for (int i = 0; i < b.w; ++i)
                for (int c = 0; c < 4; ++c) {
                    double sum = 0.0;
                    for (int t = 0; t < 5; ++t)
                        for (int s = 0; s < 5; ++s)
                            sum += h1[s] * h1[t] * a.at(clampTo(2 * i - 2 + s, a.w), clampTo(2 * j - 2 + t, a.h), c);
                    b.at(i, j, c) = sum;
                }
        levels.push_back(b);
    }
    // The coarsest level is only smoothed with g3 before the upward pass starts from it.
    levels.back() = filter2d(levels.back(), g3, 3);
    // Goes from coarse to fine because each rebuilt level is then read as the coarse input of the
    // next finer one. The coarse pixels go to the even positions of a zero image, all other pixels
    // stay zero, and the fine level becomes that image filtered with h2 plus its own g3 filtering.
    for (int k = L - 2; k >= 0; --k) {
        const DImage& coarse = levels[size_t(k) + 1];
        DImage& fine = levels[size_t(k)];
        DImage up{fine.w, fine.h, std::vector<double>(fine.v.size(), 0.0)};
        for (int j = 0; j < coarse.h; ++j)
            for (int i = 0; i < coarse.w; ++i)
                for (int c = 0; c < 4; ++c)
                    up.at(std::min(fine.w - 1, 2 * i), std::min(fine.h - 1, 2 * j), c) = coarse.at(i, j, c);
        // Both filtered images are made before fine is overwritten, so b still reads the
        // downsampled values.
        const DImage a = filter2d(up, h2, 5), b = filter2d(fine, g3, 3);
        for (size_t n = 0; n < fine.v.size(); ++n)
            fine.v[n] = a.v[n] + b.v[n];
    }
    // Level 0 has the input's size, so the test can compare it element by element with the image
    // the production code filtered in place.
    return levels.front();
}

// The generator's recurrence written out.
std::uint32_t kissNext(std::uint32_t s[4])
{
    std::uint32_t& z = s[0];
    std::uint32_t& w = s[1];
    std::uint32_t& jsr = s[2];
    std::uint32_t& jcong = s[3];
    z = 36969u * (z & 65535u) + (z >> 16);
    w = 18000u * (w & 65535u) + (w >> 16);
    jcong = 69069u * jcong + 1234567u;
    jsr ^= (jsr << 17);
    jsr ^= (jsr >> 13);
    jsr ^= (jsr << 5);
    return (((z << 16) + (w & 65535u)) ^ jcong) + jsr;
}

// Canvas size for the project tests; pixels() below reads exactly this area.
constexpr int W = 200;
constexpr int H = 160;

struct Doc
{
    std::unique_ptr<Project> project;
    BitmapLayer* layer = nullptr;
};

// Every pixel is filled from the callback before the layer is inserted and the project is
// activated.
Doc makeDoc(const std::function<unsigned int(int, int)>& pixel)
{
    Doc d;
    d.project = std::make_unique<Project>(W, H);
    d.layer = new BitmapLayer(d.project.get(), W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            d.layer->pixels()->setPixel(x, y, pixel(x, y));
    d.project->insertLayer(d.layer, nullptr);
    d.project->setIsActive(true);
    return d;
}

// A soft spot in the stroke buffer: full inside radius r0, fading to nothing at r1.
QRect paintSpot(Project* p, int cx, int cy, double r0, double r1)
{
    // The stroke buffer is written under the project mutex. Alpha falls linearly between r0 and
    // r1: with r0 = 7 and r1 = 11, d = 9 gives 0.5, lround(127.5) = 128, so the pixel is
    // 0x80ffffff. The returned square spans ceil(r1) each way, e.g. QRect(89, 69, 23, 23) for a
    // centre of (100, 80) and r1 = 11.
    QMutexLocker lock(&p->mutex());
    Paint16Surface* s = p->strokeBuffer();
    const int R = int(std::ceil(r1));
    for (int y = cy - R; y <= cy + R; ++y)
        for (int x = cx - R; x <= cx + R; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            const double a = d <= r0 ? 1.0 : (d >= r1 ? 0.0 : (r1 - d) / (r1 - r0));
            if (a > 0.0) s->setPixel(x, y, (unsigned(std::lround(a * 255.0)) << 24) | 0xffffffu);
        }
    return QRect(cx - R, cy - R, 2 * R + 1, 2 * R + 1);
}

// Copies the whole W x H canvas row-major, so element y * W + x is pixel (x, y).
std::vector<unsigned int> pixels(const ImageSurface* s)
{
    std::vector<unsigned int> out;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            out.push_back(s->pixel(x, y));
    return out;
}

// Hashes the coordinates into a grey g in 96..159 and tints it, green g + 8 and blue g - 8, so
// every channel stays inside one byte and the pixel is opaque.
unsigned int noisePixel(int x, int y)
{
    unsigned v = unsigned(x) * 2654435761u ^ unsigned(y) * 2246822519u;
    v ^= v >> 15;
    const unsigned g = 96 + (v & 63u);
    return 0xff000000u | (g << 16) | ((g + 8) << 8) | (g - 8);
}

} // namespace

class TestSpotHeal : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void toolSettings();
    void generatorFirstDraws();
    void offsetsFromDraws_data();
    void offsetsFromDraws();
    void pyramidAgainstReference_data();
    void pyramidAgainstReference();
    void flatAreaHealsToItself();
    void candidatesOutsideSpotAndInsideLayer();
    void alphaKept();
    void healsAndUndoes();
    void discarded_data();
    void discarded();
    void generatorContinues();
    void selectionLimitsHeal();
};

void TestSpotHeal::toolSettings()
{
    SpotHealTool tool;
    QCOMPARE(tool.toolName(), QStringLiteral("Spot Heal Tool"));
    QCOMPARE(tool.shortcutText(), QStringLiteral("H"));
    QCOMPARE(tool.settings()->hardness(), 0.9f);
    QCOMPARE(tool.settings()->spacing(), 0.15f);
    QCOMPARE(tool.settings()->baseCol(), QColor(255, 255, 255, 255));
    tool.settings()->setSize(400.0f);
    // A size of 400 reads back as 100, so the setter caps it.
    QCOMPARE(tool.settings()->size(), 100.0f);
    QCOMPARE(tool.basicControls(), QStringLiteral("ToolControls/SpotHeal.qml"));
    QCOMPARE(tool.icon(), QStringLiteral("Images/Icons/SpotHeal"));
    std::unique_ptr<StrokeCommand> command(tool.createStrokeCommand());
    QVERIFY(qobject_cast<SpotHealCommand*>(command.get()));
    QVERIFY(!command->runsOnCommandThread());
}

void TestSpotHeal::generatorFirstDraws()
{
    // The reference state starts from the same words initialGenerator() must hold, and sixteen
    // draws are compared one by one.
    std::uint32_t s[4] = {2486150106u, 730151881u, 2486150106u, 730151881u};
    KissRandom r = SpotHeal::initialGenerator();
    for (int i = 0; i < 16; ++i)
        QCOMPARE(r.next(), kissNext(s));
}

void TestSpotHeal::offsetsFromDraws_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::newRow("square") << 21 << 21;
    QTest::newRow("wide") << 57 << 9;
    QTest::newRow("tall") << 3 << 40;
}

void TestSpotHeal::offsetsFromDraws()
{
    QFETCH(int, w);
    QFETCH(int, h);
    // Each offset takes two draws. The first scales the y offset and the second the x offset, and
    // trunc moves toward zero, e.g. h = 9 and f1 = -0.5 give trunc(-18.0) = -18, never beyond 4 *
    // h.
    std::uint32_t s[4] = {2486150106u, 730151881u, 2486150106u, 730151881u};
    KissRandom r = SpotHeal::initialGenerator();
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t u1 = kissNext(s), u2 = kissNext(s);
        const float f1 = float(double(u1) * 4.6566128719931904e-10 - 1.0);
        const float f2 = float(double(u2) * 4.6566128719931904e-10 - 1.0);
        const QPoint d = SpotHeal::drawOffset(r, w, h);
        QCOMPARE(d.y(), int(std::trunc(float(4 * h) * f1)));
        QCOMPARE(d.x(), int(std::trunc(float(4 * w) * f2)));
        QVERIFY(std::abs(d.x()) <= 4 * w && std::abs(d.y()) <= 4 * h);
    }
}

void TestSpotHeal::pyramidAgainstReference_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::newRow("2x2") << 2 << 2;
    QTest::newRow("1x9") << 1 << 9;
    QTest::newRow("3x5") << 3 << 5;
    QTest::newRow("7x4") << 7 << 4;
    QTest::newRow("16x16") << 16 << 16;
    QTest::newRow("33x17") << 33 << 17;
    QTest::newRow("40x41") << 40 << 41;
}

void TestSpotHeal::pyramidAgainstReference()
{
    QFETCH(int, w);
    QFETCH(int, h);
    std::vector<float> image(size_t(w) * h * 4);
    DImage ref{w, h, std::vector<double>(image.size())};
    // The seed depends on the size, e.g. 7 x 4 seeds 704, so every row gets its own data.
    KissRandom r(w * 100 + h);
    for (size_t i = 0; i < image.size(); ++i) {
        // A ring-like pattern: weight 1 on some pixels, differences in -1..1.
        const bool ring = (i / 4) % 3 == 0;
        const float v = ring ? (i % 4 == 0 ? 1.0f : float(r.signedUniform())) : 0.0f;
        image[i] = v;
        ref.v[i] = v;
    }
    SpotHeal::convolutionPyramid(image, w, h);
    const DImage expected = referencePyramid(ref);
    double worst = 0.0;
    for (size_t i = 0; i < image.size(); ++i)
        worst = std::max(worst, std::fabs(double(image[i]) - expected.v[i]) / (1.0 + std::fabs(expected.v[i])));
    QVERIFY2(worst < 1e-5, qPrintable(QString::number(worst)));
}

void TestSpotHeal::flatAreaHealsToItself()
{
    ImageSurface s(120, 100);
    // On a flat surface any source area has the same colour, so every pixel, inside the region or
    // not, must keep the fill exactly.
    s.fill(0xff5a7b3cu);
    const QRect region(50, 40, 21, 21);
    std::vector<std::uint8_t> mask(size_t(21 * 21));
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 21; ++x) {
            const double d = std::hypot(x - 10, y - 10);
            mask[size_t(y * 21 + x)] = std::uint8_t(d < 6 ? 255 : (d < 10 ? 128 : 0));
        }
    KissRandom r = SpotHeal::initialGenerator();
    QCOMPARE(int(SpotHeal::heal(&s, region, mask, r)), int(SpotHeal::Result::Healed));
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 120; ++x)
            QCOMPARE(s.pixel(x, y), 0xff5a7b3cu);
}

void TestSpotHeal::candidatesOutsideSpotAndInsideLayer()
{
    // A spot near the left edge heals from the right; the area used never overlaps the spot.
    ImageSurface s(150, 60);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 150; ++x)
            s.setPixel(x, y, noisePixel(x, y));
    // The region touches x = 0. Each run uses the generator where the last run left it, runs that
    // find no candidate are skipped, and any source that is used must lie inside the surface
    // without overlapping the spot.
    const QRect region(0, 20, 15, 15);
    std::vector<std::uint8_t> mask(size_t(15 * 15), 128);
    KissRandom r = SpotHeal::initialGenerator();
    for (int run = 0; run < 8; ++run) {
        QPoint offset(0, 0);
        const auto result = SpotHeal::heal(&s, region, mask, r, &offset);
        if (result == SpotHeal::Result::NoCandidate) continue;
        QCOMPARE(int(result), int(SpotHeal::Result::Healed));
        const QRect used = region.translated(offset);
        QVERIFY(!used.intersects(region));
        QVERIFY(s.rect().contains(used));
    }
}

void TestSpotHeal::alphaKept()
{
    ImageSurface s(100, 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            s.setPixel(x, y, (noisePixel(x, y) & 0xffffffu) | (unsigned((x * 5 + y) % 256) << 24));
    s.setPixel(45, 45, 0x00000000u);
    std::vector<unsigned int> before;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            before.push_back(s.pixel(x, y));
    const QRect region(40, 40, 11, 11);
    std::vector<std::uint8_t> mask(size_t(121), 200);
    KissRandom r = SpotHeal::initialGenerator();
    QCOMPARE(int(SpotHeal::heal(&s, region, mask, r)), int(SpotHeal::Result::Healed));
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            QCOMPARE(s.pixel(x, y) >> 24, before[size_t(y * 100 + x)] >> 24);
    QCOMPARE(s.pixel(45, 45) >> 24, 0u);
}

void TestSpotHeal::healsAndUndoes()
{
    TestMainWindow window;
    Doc doc = makeDoc([](int x, int y) {
        // Noise with a dark blemish at (100, 80).
        return std::hypot(x - 100, y - 80) < 5 ? 0xff101010u : noisePixel(x, y);
    });
    Project* p = doc.project.get();
    window.project = p;
    SpotHealTool tool;
    window.currentTool = &tool;
    p->setTool(&tool);
    const auto original = pixels(doc.layer->pixels());
    const QRect spot = paintSpot(p, 100, 80, 7.0, 11.0);
    auto* command = new SpotHealCommand(&tool);
    command->setName(tool.toolName());
    command->setDirtyRegion(spot);
    window.runCommand(command, &tool);
    p->flushCommands();
    QCOMPARE(p->undoStack()->count(), 1);
    // The blemish is gone: its middle now has the surroundings' brightness.
    const unsigned int healed = doc.layer->pixels()->pixel(100, 80);
    QVERIFY2(((healed >> 8) & 0xffu) > 60, qPrintable(QString::number(healed, 16)));
    // Outside the painted spot nothing changed; the stroke buffer is clear.
    for (int y = 0; y < H; y += 3)
        for (int x = 0; x < W; x += 3) {
            // The spot fades to nothing at radius 11, so pixels beyond 11.5 must match the
            // original; every third pixel is checked.
            if (std::hypot(x - 100, y - 80) < 11.5) continue;
            QCOMPARE(doc.layer->pixels()->pixel(x, y), original[size_t(y) * W + x]);
        }
    QCOMPARE(p->strokeBuffer()->pixel(100, 80), 0u);
    p->undo();
    QVERIFY(pixels(doc.layer->pixels()) == original);
    p->setTool(nullptr);
}

void TestSpotHeal::discarded_data()
{
    QTest::addColumn<QRect>("fill");
    QTest::addColumn<QRect>("region");
    // A hard-edged spot has no partly covered pixel; a single pixel; a stroke outside the canvas.
    QTest::newRow("no ring") << QRect(50, 50, 10, 10) << QRect(50, 50, 10, 10);
    QTest::newRow("one pixel") << QRect(50, 50, 1, 1) << QRect(50, 50, 1, 1);
    QTest::newRow("outside") << QRect() << QRect(W + 10, 5, 20, 20);
}

void TestSpotHeal::discarded()
{
    QFETCH(QRect, fill);
    QFETCH(QRect, region);
    TestMainWindow window;
    Doc doc = makeDoc(noisePixel);
    Project* p = doc.project.get();
    window.project = p;
    SpotHealTool tool;
    window.currentTool = &tool;
    p->setTool(&tool);
    if (!fill.isEmpty()) {
        QMutexLocker lock(&p->mutex());
        p->strokeBuffer()->fillRect(fill.width() == 1 ? 0x80ffffffu : 0xffffffffu, StepRect(fill));
    }
    const auto original = pixels(doc.layer->pixels());
    const KissRandom generatorBefore = SpotHeal::generator();
    auto* command = new SpotHealCommand(&tool);
    command->setDirtyRegion(region);
    window.runCommand(command, &tool);
    p->flushCommands();
    // A discarded command adds no step, changes no pixel and leaves the generator's z word as it
    // was; the stroke buffer is still cleared.
    QCOMPARE(p->undoStack()->count(), 0);
    QVERIFY(pixels(doc.layer->pixels()) == original);
    QCOMPARE(SpotHeal::generator().z, generatorBefore.z);
    if (!fill.isEmpty()) QCOMPARE(p->strokeBuffer()->pixel(fill.left(), fill.top()), 0u);
    p->setTool(nullptr);
}

void TestSpotHeal::generatorContinues()
{
    // Two heals of the same spot differ (the sequence goes on); the same state repeats the heal.
    auto run = [](KissRandom& r) {
        ImageSurface s(160, 120);
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x)
                s.setPixel(x, y, noisePixel(x * 3, y * 5));
        std::vector<std::uint8_t> mask(size_t(17 * 17));
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 17; ++x)
                mask[size_t(y * 17 + x)] = std::uint8_t(std::hypot(x - 8, y - 8) < 5 ? 255 : 100);
        QPoint offset;
        SpotHeal::heal(&s, QRect(70, 50, 17, 17), mask, r, &offset);
        return offset;
    };
    KissRandom a = SpotHeal::initialGenerator();
    const QPoint first = run(a);
    const QPoint second = run(a);
    KissRandom b = SpotHeal::initialGenerator();
    QCOMPARE(run(b), first);
    QCOMPARE(run(b), second);
    QVERIFY(first != second);
}

void TestSpotHeal::selectionLimitsHeal()
{
    TestMainWindow window;
    // The left half is noise and the right half is flat dark. The selection is white for x < 100,
    // and the spot is centred on x = 100, so it straddles the edge of the selection.
    Doc doc = makeDoc([](int x, int y) { return x < 100 ? noisePixel(x, y) : 0xff202020u; });
    Project* p = doc.project.get();
    window.project = p;
    SpotHealTool tool;
    window.currentTool = &tool;
    p->setTool(&tool);
    {
        QMutexLocker lock(&p->mutex());
        ImageSurface* sel = p->selection()->mask();
        sel->fill(0xff000000u);
        sel->fillRect(0xffffffffu, StepRect(QRect(0, 0, 100, H)));
    }
    // Called after the mask was written and the lock released, before the heal reads the
    // selection.
    p->selection()->updateBounds();
    const auto original = pixels(doc.layer->pixels());
    const QRect spot = paintSpot(p, 100, 80, 6.0, 10.0);
    auto* command = new SpotHealCommand(&tool);
    command->setDirtyRegion(spot);
    window.runCommand(command, &tool);
    p->flushCommands();
    // Right of the selection nothing changed.
    for (int y = 70; y <= 90; ++y)
        for (int x = 100; x <= 110; ++x)
            QCOMPARE(doc.layer->pixels()->pixel(x, y), original[size_t(y) * W + x]);
    p->setTool(nullptr);
}

QTEST_MAIN(TestSpotHeal)
#include "tst_spotheal.moc"
