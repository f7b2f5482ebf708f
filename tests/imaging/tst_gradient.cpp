/*
 * Checks gradient rendering and its support code against references written out here: the KISS
 * dither generator, a per-pixel render built on evaluateGradientStops, lane-wise draws and jumps
 * against serial draws, and the vector angle indices against the scalar ones. Float colours run
 * alpha, blue, green, red, while packed pixels run alpha, red, green, blue. Further tests cover
 * ramp geometry, tiling and threading, stop editing and its change signal, the variant form,
 * malformed input and the preset model. That model is global: each preset test loads its own
 * document, and cleanupTestCase frees it after the last test.
 */
#include "imaging/Gradient.h"
#include "imaging/KissRandom.h"
#include "imaging/ObjectModel.h"
#include "imaging/gradient/GradientRows.h"
#include "imaging/gradient/KissStreams.h"

#include <QSignalSpy>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

// The dither generator as a stand-alone reference: two multiply-with-carry words (zr with 18000, wr
// with 36969), a congruential word and a xorshift word, seeded from s.
struct DitherReference
{
    quint32 zr, wr, jsr, jcong;
    // Xorshift step with shifts 17, 13 and 5; it maps 0 to 0.
    static quint32 shr3(quint32 v)
    {
        v ^= v << 17;
        v ^= v >> 13;
        v ^= v << 5;
        return v;
    }
    // The xorshift word starts from shr3(s) and the congruential word from one step of its
    // recurrence on s; z and w start as copies of those two.
    explicit DitherReference(quint32 s)
    {
        jsr = shr3(s);
        jcong = 69069u * s + 1234567u;
        zr = jcong;
        wr = jsr;
    }
    float draw()
    {
        // Each multiply-with-carry step multiplies the low 16 bits and adds the high 16 bits as
        // the carry.
        zr = 18000u * (zr & 0xffffu) + (zr >> 16);
        wr = 36969u * (wr & 0xffffu) + (wr >> 16);
        jcong = 69069u * jcong + 1234567u;
        jsr = shr3(jsr);
        // Joins w's low half, shifted up, with z's low half, XORs the result with the congruential
        // word and adds the xorshift word, all in wrapping 32-bit arithmetic.
        const quint32 value = (((wr << 16) + (zr & 0xffffu)) ^ jcong) + jsr;
        // The tests compare draws for exact equality, so this scale and the double-to-float
        // conversion must match the generator's.
        return float(double(value) * 2.3283064359965952e-10);
    }
};

// The evaluation in double precision, straight from its definition.
std::array<double, 4> referenceEvaluate(QList<GradientStopValue> stops, double x)
{
    // Stops are sorted by position first; the list is a local copy.
    std::sort(stops.begin(), stops.end(), [](auto& a, auto& b) { return a.pos < b.pos; });
    auto comp = [](const GradientStopValue& s) {
        // Channels come out in alpha, blue, green, red order, each from 0 to 1.
        return std::array<double, 4>{s.alpha, s.col.blue() / 255.0, s.col.green() / 255.0, s.col.red() / 255.0};
    };
    // No stops give transparent black, and a single stop gives its colour at every x.
    if (stops.isEmpty()) return {0, 0, 0, 0};
    if (stops.size() == 1) return comp(stops[0]);
    x = std::clamp(x, 0.0, 1.0);
    if (x <= stops.front().pos) return comp(stops.front());
    if (x >= stops.back().pos) return comp(stops.back());
    int j = 0;
    // Here x lies strictly between the first and last positions. So the loop stops at a j from 1
    // to size - 1 with stops[j-1].pos < x <= stops[j].pos, and the division below is never by
    // zero. Example: stops at 0 and 1 with x = 0.25 give t = 0.25.
    while (stops[j].pos < x)
        ++j;
    const double t = (x - stops[j - 1].pos) / (stops[j].pos - stops[j - 1].pos);
    auto a = comp(stops[j - 1]), b = comp(stops[j]);
    std::array<double, 4> out;
    for (int k = 0; k < 4; ++k)
        out[k] = a[k] * (1 - t) + b[k] * t;
    return out;
}

// Two opaque stops, black at 0 and white at 1; addStop takes colour, alpha and position.
std::unique_ptr<Gradient> blackToWhite()
{
    auto g = std::make_unique<Gradient>();
    g->addStop(QColor(0, 0, 0), 1.0f, 0.0f);
    g->addStop(QColor(255, 255, 255), 1.0f, 1.0f);
    return g;
}

quint32 referenceByte(float v)
{
    v *= 255.0f;
    // !(v > 0) also sends NaN to 0. Values in between use nearbyint, which in the default rounding
    // mode takes halves to even: 0.5 becomes 127.5 and then 128.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return quint32(std::nearbyint(v));
}

// The render written pixel by pixel from its definition: the table index of the pixel's position along
// the ramp (linear: the projection on the start-end direction; radial: the distance from the start;
// angle: the turn from the start-end direction), wrapped or clamped, reversed; with dither, three draws
// of the band's generator in blue, green, red order added before rounding.
void referenceRender(Gradient& g, ImageSurface* surface, QPoint start, QPoint end, bool dither, bool repeat,
                     bool reverse, int type, const StepRect& region)
{
    // Only every step-th pixel of the region's overlap with the surface is written, aligned by
    // StepRect::alignToStep; an empty overlap writes nothing.
    const int step = region.effectiveStep();
    const QRect r = StepRect::alignToStep(region.rect & surface->rect(), step);
    if (r.isEmpty()) return;
    QList<GradientStopValue> values;
    for (int i = 0; i < g.numStops(); ++i) {
        const GradientStop* stop = g.getStop(i);
        values.append(GradientStopValue{stop->pos(), stop->alpha(), stop->col()});
    }
    // The table comes from evaluateGradientStops, the same evaluation the renderer uses, so pixels
    // can be compared exactly.
    std::vector<GradientColour> table(Gradient::tableSize);
    for (int i = 0; i < Gradient::tableSize; ++i)
        table[size_t(i)] = evaluateGradientStops(values, float(i) * 0.0009775171056389809f);
    const float dx = float(end.x() - start.x()), dy = float(end.y() - start.y());
    const float lengthSq = dx * dx + dy * dy;
    const bool hasDirection = lengthSq > 0.0f;
    // A zero-length direction leaves rlen at 0, and every direction-dependent index below is
    // skipped.
    const float rlen = hasDirection ? 1.0f / std::sqrt(lengthSq) : 0.0f;
    // scale maps one start-to-end length to 1024 table steps. Example: on a 0 to 1023 ramp, pixel
    // 512 projects to 512 × 1024 / 1023 ≈ 512.5, which truncates to index 512.
    const float ux = dx * rlen, uy = dy * rlen, a0 = std::atan2(uy, ux), scale = 1024.0f * rlen;
    auto toIndex = [&](double m) {
        // Clamping before the int conversion keeps huge projections within int range. The
        // conversion truncates toward zero, so -0.7 becomes index 0.
        const int M = int(std::clamp(m, -1.0e9, 1.0e9));
        // With repeat the index wraps by masking with tableSize - 1, so -1 becomes the last index;
        // otherwise indices past either end clamp.
        const int n = repeat ? (M & (Gradient::tableSize - 1)) : std::clamp(M, 0, Gradient::tableSize - 1);
        return reverse ? Gradient::tableSize - 1 - n : n;
    };
    KissRandom random;
    // The generator is seeded from the aligned region's top-left and the surface width in wrapping
    // 32-bit arithmetic. So a region's noise depends only on where the region starts.
    random.seedDither((quint32(r.left()) + quint32(r.top()) * quint32(surface->width())) * 1394453441u + 1234567u);
    for (int y = r.top(); y <= r.bottom(); y += step)
        for (int x = r.left(); x <= r.right(); x += step) {
            const float px = float(x - start.x()), py = float(y - start.y());
            // Without a direction, and for any type other than the three below, every pixel takes
            // index 0, or the last index when reversed.
            int n = toIndex(0.0);
            if (hasDirection && type == Gradient::Linear) n = toIndex(double((px * ux + py * uy) * scale));
            if (hasDirection && type == Gradient::Radial) n = toIndex(double(std::sqrt(px * px + py * py) * scale));
            if (hasDirection && type == Gradient::Angle) {
                // Takes the pixel's angle about the start minus the direction's angle. A negative
                // difference gets a full turn added, so the turn lies in [0, 2π) before it is
                // scaled to 1024 steps per turn.
                float a = float(std::atan2(double(py), double(px)) - double(a0));
                if (a < 0.0f) a = float(double(a) + 6.283185307179586);
                n = toIndex(double(a) * 0.15915494309189535 * 1024.0);
            }
            GradientColour d = table[size_t(n)];
            if (dither)
                for (int k = 1; k <= 3; ++k) d[size_t(k)] += random.uniformF() / 255.0f;
            // Repacks the table's alpha, blue, green, red order into a pixel ordered alpha, red,
            // green, blue.
            surface->setPixel(x, y, referenceByte(d[0]) << 24 | referenceByte(d[3]) << 16 | referenceByte(d[2]) << 8 |
                                        referenceByte(d[1]));
        }
}

int grey(quint32 p)
{
    // The blue byte, which for the grey ramps used below stands for all three colour channels.
    return int(p & 0xff);
}

} // namespace

// Qt Test cases; each foo_data slot supplies the rows for its foo slot, and cleanupTestCase frees
// the global preset model after the last test.
class TestGradient : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void ditherSeeding_data();
    void ditherSeeding();
    void renderMatchesReference_data();
    void renderMatchesReference();
    void wideRowsMatchReference_data();
    void wideRowsMatchReference();
    void kissStreamsMatchSerialDraws_data();
    void kissStreamsMatchSerialDraws();
    void kissJumpMatchesSteps();
    void angleIndicesMatchExact_data();
    void angleIndicesMatchExact();
    void equalStopPositionsKeepTheirOrder();
    void evaluationOracle_data();
    void evaluationOracle();
    void linearMidpoint();
    void radialAndRepeat();
    void reverse();
    void angleDirection();
    void zeroLength_data();
    void zeroLength();
    void ditherWithinOneLevel();
    void tiledEqualsUntiled_data();
    void tiledEqualsUntiled();
    void threadedEqualsSingleThreaded();
    void regionClippedToSurface();
    void stopEditing();
    void evaluateColAndAlpha();
    void variantForm();
    void hostileStops();
    void builtInPresets();
    void presetDocuments_data();
    void presetDocuments();
    void loadFromPreset();
    void cleanupTestCase() { freeGradientPresets(); }
};

void TestGradient::ditherSeeding_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::newRow("levels origin") << 1234567u;
    QTest::newRow("zero") << 0u;
    QTest::newRow("large") << 0xfedcba98u;
}

void TestGradient::ditherSeeding()
{
    QFETCH(quint32, seed);
    KissRandom random;
    random.seedDither(seed);
    DitherReference ref(seed);
    // 1000 float draws from each seed must equal the reference's exactly.
    for (int i = 0; i < 1000; ++i)
        QCOMPARE(random.uniformF(), ref.draw());
}

void TestGradient::renderMatchesReference_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("dither");
    QTest::addColumn<bool>("repeat");
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<QPoint>("start");
    QTest::addColumn<QPoint>("end");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<int>("step");
    // The inner region lies fully inside the 97 × 61 surface.
    const QRect all(0, 0, 97, 61), inner(13, 7, 50, 40);
    for (int type : {int(Gradient::Linear), int(Gradient::Radial), int(Gradient::Angle)})
        for (bool dither : {false, true}) {
            const QByteArray name = QByteArray::number(type) + (dither ? " dither" : "");
            QTest::newRow(QByteArray(name + " plain").constData()) << type << dither << false << false << QPoint(10, 20) << QPoint(80, 45) << all << 1;
            // A short 8-by-3 direction with repeat wraps the ramp many times across the surface.
            QTest::newRow(QByteArray(name + " repeat reverse").constData()) << type << dither << true << true << QPoint(50, 30) << QPoint(58, 33) << all << 1;
            // Both ends lie off the surface, and the region is sampled every third pixel.
            QTest::newRow(QByteArray(name + " region step 3").constData()) << type << dither << false << true << QPoint(-40, 70) << QPoint(90, -5) << inner << 3;
            QTest::newRow(QByteArray(name + " zero length").constData()) << type << dither << false << false << QPoint(20, 20) << QPoint(20, 20) << inner << 1;
        }
}

namespace {
// The current row's render on a width x height surface against the per-pixel reference render, pixel
// for pixel.
void renderAgainstReference(int width, int height)
{
    // QFETCH reads the current row of whichever test function calls this helper.
    QFETCH(int, type);
    QFETCH(bool, dither);
    QFETCH(bool, repeat);
    QFETCH(bool, reverse);
    QFETCH(QPoint, start);
    QFETCH(QPoint, end);
    QFETCH(QRect, region);
    QFETCH(int, step);
    Gradient g;
    g.addStop(QColor(250, 10, 30), 1.0f, 0.0f);
    g.addStop(QColor(20, 200, 90), 0.35f, 0.4f);
    g.addStop(QColor(40, 60, 230), 0.8f, 1.0f);
    // Both surfaces start with the same fill, so pixels the render must skip (outside the region
    // or between steps) have to stay untouched in both.
    ImageSurface got(width, height), expected(width, height);
    got.fill(0x11223344u);
    expected.fill(0x11223344u);
    g.render(&got, start, end, dither, repeat, reverse, type, StepRect(region, step));
    referenceRender(g, &expected, start, end, dither, repeat, reverse, type, StepRect(region, step));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (got.pixel(x, y) != expected.pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2: %3 vs %4").arg(x).arg(y).arg(got.pixel(x, y), 8, 16).arg(expected.pixel(x, y), 8, 16)));
}
} // namespace

// Rows evaluated at once give, pixel for pixel, the per-pixel evaluation and its dither sequence.
void TestGradient::renderMatchesReference()
{
    renderAgainstReference(97, 61);
}

void TestGradient::wideRowsMatchReference_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("dither");
    QTest::addColumn<bool>("repeat");
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<QPoint>("start");
    QTest::addColumn<QPoint>("end");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<int>("step");
    // Rows long enough for the vector kernels and the noise drawn in lanes (a few thousand draws a
    // row), with odd lengths that leave tails; every direction of the angle ramp.
    const QRect all(0, 0, 1501, 13), shifted(3, 1, 1497, 12);
    for (int type : {int(Gradient::Linear), int(Gradient::Radial), int(Gradient::Angle)})
        for (bool dither : {false, true}) {
            const QByteArray name = QByteArray::number(type) + (dither ? " dither" : "");
            QTest::newRow(QByteArray(name + " plain").constData()) << type << dither << false << false << QPoint(700, 6) << QPoint(1400, 9) << all << 1;
            QTest::newRow(QByteArray(name + " backwards").constData()) << type << dither << false << false << QPoint(750, 6) << QPoint(20, 3) << all << 1;
            // The direction points almost straight up.
            QTest::newRow(QByteArray(name + " up").constData()) << type << dither << true << false << QPoint(900, 6) << QPoint(901, -500) << all << 1;
            QTest::newRow(QByteArray(name + " repeat reverse").constData()) << type << dither << true << true << QPoint(640, 7) << QPoint(650, 11) << shifted << 1;
            QTest::newRow(QByteArray(name + " step 2").constData()) << type << dither << false << true << QPoint(-40, 70) << QPoint(1300, -5) << shifted << 2;
            // The start lies near the middle of the row, so the angle ramp turns through every
            // direction along it.
            QTest::newRow(QByteArray(name + " step 2 centred").constData()) << type << dither << true << false << QPoint(751, 5) << QPoint(700, 40) << all << 2;
        }
}

// The row kernels and the noise drawn in lanes on long rows give, pixel for pixel, the per-pixel
// evaluation and its serial dither sequence.
void TestGradient::wideRowsMatchReference()
{
    renderAgainstReference(1501, 13);
}

void TestGradient::kissStreamsMatchSerialDraws_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("count");
    QTest::addColumn<quint32>("z");
    QTest::addColumn<quint32>("w");
    // Counts include 0, 1 and values either side of 2048.
    for (quint32 seed : {0u, 1234567u, 0xfedcba98u})
        for (int count : {0, 1, 2047, 2048, 2049, 4503, 18000})
            QTest::addRow("seed %x count %d", seed, count) << seed << count << 0u << 0u;
    // Multiply-with-carry words at or above their moduli, as a fresh seed can leave them: the draws
    // are serial until the words are below (a word at its modulus stays there).
    QTest::newRow("words above the moduli") << 5u << 4096 << 0xffffffffu << 0xffffffffu;
    QTest::newRow("z at its modulus") << 5u << 4096 << quint32(KissJump::zModulus) << 0u;
}

// Values drawn in lanes are the serial draws, in order, and leave the generator where the serial draws
// would, run after run.
void TestGradient::kissStreamsMatchSerialDraws()
{
    QFETCH(quint32, seed);
    QFETCH(int, count);
    QFETCH(quint32, z);
    QFETCH(quint32, w);
    KissRandom lanes;
    lanes.seedDither(seed);
    // Zero keeps the seeded word; any other value overwrites it.
    if (z) lanes.z = z;
    if (w) lanes.w = w;
    // The serial copy starts from the same state, overrides included.
    KissRandom serial = lanes;
    const KissStreams streams{size_t(count)};
    std::vector<float> out(static_cast<size_t>(count));
    // Three runs on the same lanes generator check that each run continues where the serial draws
    // stand.
    for (int run = 0; run < 3; ++run) {
        streams.draw(lanes, out.data());
        for (int i = 0; i < count; ++i)
            if (out[size_t(i)] != serial.uniformF()) QFAIL(qPrintable(QStringLiteral("run %1 value %2").arg(run).arg(i)));
        QCOMPARE(lanes.z, serial.z);
        QCOMPARE(lanes.w, serial.w);
        QCOMPARE(lanes.jsr, serial.jsr);
        QCOMPARE(lanes.jcong, serial.jcong);
    }
}

void TestGradient::kissJumpMatchesSteps()
{
    KissRandom g;
    g.seedDither(99u);
    g.next();
    g.next();
    // canJump is checked only after two plain draws, and the jumps below start from that state.
    QVERIFY(KissJump::canJump(g));
    // Counts run from 0 up to 65537, and each is compared on all four words after jumping and
    // after stepping.
    for (quint64 draws : {quint64(0), quint64(1), quint64(7), quint64(64), quint64(1000), quint64(65537)}) {
        KissRandom jumped = g, stepped = g;
        KissJump::ahead(draws).apply(jumped);
        for (quint64 i = 0; i < draws; ++i) stepped.next();
        QCOMPARE(jumped.z, stepped.z);
        QCOMPARE(jumped.w, stepped.w);
        QCOMPARE(jumped.jsr, stepped.jsr);
        QCOMPARE(jumped.jcong, stepped.jcong);
    }
}

void TestGradient::angleIndicesMatchExact_data()
{
    QTest::addColumn<float>("a0");
    QTest::addColumn<bool>("repeat");
    QTest::addColumn<bool>("reverse");
    // The direction angles include 0, ±3.14159265 and 1.5707964, near the ends and the middle of
    // the atan2 range.
    for (float a0 : {0.0f, 0.5f, -1.2f, 3.14159265f, -3.14159265f, 2.0f, 1.5707964f})
        QTest::addRow("a0 %g", double(a0)) << a0 << false << false;
    QTest::newRow("repeat reverse") << 0.3f << true << true;
}

// The approximated turn gives the exact per-sample index for every sample of a 1601 x 401 field round
// the start, the axes and the diagonals included.
void TestGradient::angleIndicesMatchExact()
{
    QFETCH(float, a0);
    QFETCH(bool, repeat);
    QFETCH(bool, reverse);
    constexpr int W = 1601;
    std::vector<float> px(W);
    // x runs from -800 to 800 and y from -200 to 200, so the field includes the axes through the
    // start and the diagonals where |x| = |y|.
    for (int i = 0; i < W; ++i) px[size_t(i)] = float(i - 800);
    std::vector<int> n(W);
    for (int y = -200; y <= 200; ++y) {
        const float py = float(y);
        // The row form fills all W indices at once, and each must match the scalar angleIndex.
        GradientRows::angleIndices(px.data(), py, a0, repeat, reverse, W, n.data());
        for (int i = 0; i < W; ++i) {
            const int expected = GradientRows::angleIndex(px[size_t(i)], py, a0, repeat, reverse);
            if (n[size_t(i)] != expected)
                QFAIL(qPrintable(QStringLiteral("(%1, %2): %3 vs %4").arg(px[size_t(i)]).arg(py).arg(n[size_t(i)]).arg(expected)));
        }
    }
}

// Stops at one position: the rendered table keeps the order the evaluation gives them.
void TestGradient::equalStopPositionsKeepTheirOrder()
{
    Gradient g;
    g.addStop(QColor(255, 0, 0), 1.0f, 0.0f);
    g.addStop(QColor(0, 255, 0), 1.0f, 0.5f);
    // The green and blue stops share position 0.5.
    g.addStop(QColor(0, 0, 255), 1.0f, 0.5f);
    g.addStop(QColor(255, 255, 255), 1.0f, 1.0f);
    ImageSurface got(200, 3), expected(200, 3);
    g.render(&got, QPoint(0, 0), QPoint(199, 0), false, false, false, Gradient::Linear, StepRect(got.rect()));
    referenceRender(g, &expected, QPoint(0, 0), QPoint(199, 0), false, false, false, Gradient::Linear, StepRect(expected.rect()));
    // The whole surfaces are compared word for word.
    QVERIFY(std::equal(got.constBits(), got.constBits() + got.pixelCount(), expected.constBits()));
}

void TestGradient::evaluationOracle_data()
{
    QTest::addColumn<int>("stopCount");
    QTest::newRow("one") << 1;
    QTest::newRow("two") << 2;
    QTest::newRow("five unsorted") << 5;
}

void TestGradient::evaluationOracle()
{
    QFETCH(int, stopCount);
    Gradient g;
    QList<GradientStopValue> values;
    // The positions are unsorted; with all five stops the sorted order is 0.1, 0.3, 0.45, 0.8,
    // 0.95.
    const float positions[] = {0.8f, 0.1f, 0.45f, 0.3f, 0.95f};
    for (int i = 0; i < stopCount; ++i) {
        const QColor c(40 * i + 10, 255 - 50 * i, (97 * i) % 256);
        // Alpha falls by 0.2 per stop, from 1 down to 0.2.
        const float alpha = 1.0f - 0.2f * float(i);
        g.addStop(c, alpha, positions[i]);
        values.append({positions[i], alpha, c});
    }
    ImageSurface s(QRect(0, 0, 1024, 1));
    // With the end at x = 1024 the scale is exactly 1, so pixel i projects to index i.
    g.render(&s, QPoint(0, 0), QPoint(1024, 0), false, false, false, Gradient::Linear, StepRect(s.rect()));
    for (int i = 0; i < 1024; ++i) {
        // Table entry i sits at pixel i for a 1024-pixel ramp.
        const auto ref = referenceEvaluate(values, i / 1023.0);
        const quint32 p = s.pixel(i, 0);
        // Reordered as alpha, blue, green, red to match referenceEvaluate.
        const int got[4] = {int(p >> 24), int(p & 0xff), int((p >> 8) & 0xff), int((p >> 16) & 0xff)};
        for (int k = 0; k < 4; ++k)
            QVERIFY2(std::abs(got[k] - ref[k] * 255.0) <= 0.5 + 1e-3, qPrintable(QStringLiteral("%1 %2").arg(i).arg(k)));
    }
}

void TestGradient::linearMidpoint()
{
    auto g = blackToWhite();
    ImageSurface s(QRect(0, 0, 1100, 2));
    g->render(&s, QPoint(0, 0), QPoint(1023, 0), false, false, false, Gradient::Linear, StepRect(s.rect()));
    // Pixel 512 lands on index 512 (see referenceRender), which is 0x80 in each colour channel.
    QCOMPARE(s.pixel(512, 0), 0xff808080u);
    QCOMPARE(s.pixel(0, 1), 0xff000000u);
    // Pixel 1099 lies past the end, so the clamped index gives white.
    QCOMPARE(s.pixel(1099, 1), 0xffffffffu);
}

void TestGradient::radialAndRepeat()
{
    auto g = blackToWhite();
    ImageSurface s(QRect(0, 0, 300, 1));
    // Radial from (0,0) with a 100-pixel radius, so along this row the distance equals x.
    g->render(&s, QPoint(0, 0), QPoint(0, 100), false, false, false, Gradient::Radial, StepRect(s.rect()));
    QCOMPARE(grey(s.pixel(0, 0)), 0);
    // At x = 100 the index reaches the end of the table and clamps, so 250 stays white as well.
    QCOMPARE(grey(s.pixel(100, 0)), 255);
    QCOMPARE(grey(s.pixel(250, 0)), 255);
    // With repeat the index wraps, so the row repeats every 100 pixels and x = 100 starts again at
    // black.
    g->render(&s, QPoint(0, 0), QPoint(0, 100), false, true, false, Gradient::Radial, StepRect(s.rect()));
    for (int x = 0; x < 100; ++x) {
        QCOMPARE(s.pixel(x + 100, 0), s.pixel(x, 0));
        QCOMPARE(s.pixel(x + 200, 0), s.pixel(x, 0));
    }
    QVERIFY(grey(s.pixel(99, 0)) > 240);
    QCOMPARE(grey(s.pixel(100, 0)), 0);
}

void TestGradient::reverse()
{
    auto g = blackToWhite();
    // Both surfaces start at x = -10, so pixels before the start are rendered too.
    ImageSurface a(QRect(-10, 0, 1100, 1)), b(QRect(-10, 0, 1100, 1));
    g->render(&a, QPoint(0, 0), QPoint(1024, 0), false, false, false, Gradient::Linear, StepRect(a.rect()));
    g->render(&b, QPoint(0, 0), QPoint(1024, 0), false, false, true, Gradient::Linear, StepRect(b.rect()));
    for (int x = 0; x < 1024; ++x)
        QCOMPARE(grey(b.pixel(x, 0)), 255 - grey(a.pixel(x, 0)));
    // x = -5 projects below 0 and clamps to the first index, which reversal turns into white; x =
    // 1080 lies past the end and comes out black.
    QCOMPARE(grey(b.pixel(-5, 0)), 255);
    QCOMPARE(grey(b.pixel(1080, 0)), 0);
}

void TestGradient::angleDirection()
{
    auto g = blackToWhite();
    ImageSurface s(QRect(-50, -50, 101, 101));
    // Direction +x: the start colour lies along +x, the ramp grows turning toward +y (clockwise on
    // screen) and is almost white just before the full turn.
    g->render(&s, QPoint(0, 0), QPoint(10, 0), false, false, false, Gradient::Angle, StepRect(s.rect()));
    QCOMPARE(grey(s.pixel(40, 0)), 0);
    // (0,40) is a quarter turn, about 64; (-40,0) is half a turn, about 128; and at (0,-40) atan2
    // gives -π/2, which plus a full turn makes three quarters, about 191.
    const int quarter = grey(s.pixel(0, 40)), half = grey(s.pixel(-40, 0)), three = grey(s.pixel(0, -40));
    QVERIFY(std::abs(quarter - 64) <= 1);
    QVERIFY(std::abs(half - 128) <= 1);
    QVERIFY(std::abs(three - 191) <= 1);
    // (40,-1) lies just below the axis, so its negative angle wraps to nearly a full turn.
    QVERIFY(grey(s.pixel(40, -1)) > 250);
    // Direction +y: the start colour just past +y (exactly on it the single-precision direction angle
    // lies a hair beyond the pixel's, which is then at the end of the turn).
    g->render(&s, QPoint(0, 0), QPoint(0, 10), false, false, false, Gradient::Angle, StepRect(s.rect()));
    QVERIFY(grey(s.pixel(-1, 40)) <= 2);
    QVERIFY(grey(s.pixel(1, 40)) >= 253);
    // With direction +y, (-40,0) lies a quarter turn further on, giving about 64.
    QVERIFY(std::abs(grey(s.pixel(-40, 0)) - 64) <= 1);
}

void TestGradient::zeroLength_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("reversed");
    QTest::addColumn<int>("expected");
    // Type 3 is none of the three ramp types. With start equal to end, every type fills with the
    // first colour, or the last when reversed.
    for (int type = 0; type < 4; ++type) {
        QTest::addRow("type %d", type) << type << false << 0;
        QTest::addRow("type %d reversed", type) << type << true << 255;
    }
}

void TestGradient::zeroLength()
{
    QFETCH(int, type);
    QFETCH(bool, reversed);
    QFETCH(int, expected);
    auto g = blackToWhite();
    ImageSurface s(QRect(0, 0, 20, 20));
    g->render(&s, QPoint(5, 5), QPoint(5, 5), false, false, reversed, type, StepRect(s.rect()));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            QCOMPARE(grey(s.pixel(x, y)), expected);
}

void TestGradient::ditherWithinOneLevel()
{
    Gradient g;
    // The same colour at half alpha sits at both ends, so every pixel has the same undithered
    // value.
    g.addStop(QColor(100, 150, 200), 0.5f, 0.0f);
    g.addStop(QColor(100, 150, 200), 0.5f, 1.0f);
    ImageSurface plain(QRect(0, 0, 64, 64)), dithered(QRect(0, 0, 64, 64));
    g.render(&plain, QPoint(0, 0), QPoint(64, 0), false, false, false, Gradient::Linear, StepRect(plain.rect()));
    g.render(&dithered, QPoint(0, 0), QPoint(64, 0), true, false, false, Gradient::Linear,
             StepRect(dithered.rect()));
    int moved = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const quint32 a = plain.pixel(x, y), b = dithered.pixel(x, y);
            // Alpha is never dithered.
            QCOMPARE(b >> 24, a >> 24);
            for (int shift = 0; shift < 24; shift += 8) {
                const int d = int((b >> shift) & 0xff) - int((a >> shift) & 0xff);
                // Each colour channel rises by 0 or 1 and never falls.
                QVERIFY(d == 0 || d == 1);
                moved += d;
            }
        }
    QVERIFY(moved > 64 * 64 * 3 / 4); // noise of about half a level on average
    ImageSurface again(QRect(0, 0, 64, 64));
    g.render(&again, QPoint(0, 0), QPoint(64, 0), true, false, false, Gradient::Linear, StepRect(again.rect()));
    // A second dithered render of the same region repeats the noise exactly.
    QVERIFY(std::equal(again.constBits(), again.constBits() + again.pixelCount(), dithered.constBits()));
}

void TestGradient::tiledEqualsUntiled_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("repeat");
    QTest::addColumn<int>("step");
    QTest::newRow("linear") << 0 << false << 1;
    QTest::newRow("radial repeat") << 1 << true << 1;
    QTest::newRow("angle") << 2 << false << 1;
    QTest::newRow("linear step 4") << 0 << true << 4;
}

void TestGradient::tiledEqualsUntiled()
{
    QFETCH(int, type);
    QFETCH(bool, repeat);
    QFETCH(int, step);
    auto g = blackToWhite();
    ImageSurface whole(QRect(-20, -10, 300, 200)), tiled(QRect(-20, -10, 300, 200));
    const QPoint a(13, 27), b(170, 95);
    // Rendered without dither, so the result cannot depend on how the region is split.
    g->render(&whole, a, b, false, repeat, false, type, StepRect(whole.rect(), step));
    // 64-pixel tiles start at (-20,-16), and the top row of tiles reaches above the surface, which
    // the render clips.
    for (int ty = -16; ty < 200; ty += 64)
        for (int tx = -20; tx < 300; tx += 64)
            g->render(&tiled, a, b, false, repeat, false, type, StepRect(QRect(tx, ty, 64, 64), step));
    // Only the sampled grid of the whole render is compared, because pixels between steps are not
    // written.
    const QRect r = StepRect::alignToStep(whole.rect(), step);
    for (int y = r.top(); y <= r.bottom(); y += step)
        for (int x = r.left(); x <= r.right(); x += step)
            QCOMPARE(tiled.pixel(x, y), whole.pixel(x, y));
}

void TestGradient::threadedEqualsSingleThreaded()
{
    auto g = blackToWhite();
    g->addStop(QColor(200, 30, 60), 0.7f, 0.4f);
    ImageSurface serial(QRect(0, 0, 512, 384)), threaded(QRect(0, 0, 512, 384));
    QList<QRect> tiles;
    for (int y = 0; y < 384; y += 128)
        for (int x = 0; x < 512; x += 128)
            tiles << QRect(x, y, 128, 128);
    // Types 0 to 2 with dither on; the serial pass renders the same tiles one after another.
    for (int type = 0; type < 3; ++type) {
        for (const QRect& t : tiles)
            g->render(&serial, QPoint(100, 50), QPoint(400, 300), true, false, false, type, StepRect(t));
        QThreadPool pool;
        pool.setMaxThreadCount(4);
        QList<QFuture<void>> futures;
        for (const QRect& t : tiles)
            futures << QtConcurrent::run(&pool, [&, t, type] {
                g->render(&threaded, QPoint(100, 50), QPoint(400, 300), true, false, false, type, StepRect(t));
            });
        for (auto& f : futures)
            f.waitForFinished();
        // Even with dither, the threaded surface must equal the serial one byte for byte.
        QVERIFY(std::equal(serial.constBits(), serial.constBits() + serial.pixelCount(), threaded.constBits()));
    }
}

void TestGradient::regionClippedToSurface()
{
    auto g = blackToWhite();
    ImageSurface s(QRect(10, 10, 20, 20));
    s.fill(0x12345678u);
    // The region reaches far past every side of the surface, yet both corner pixels become opaque,
    // replacing the fill's 0x12 alpha.
    g->render(&s, QPoint(0, 0), QPoint(100, 0), true, false, false, Gradient::Linear, StepRect(QRect(-1000, -1000, 3000, 3000)));
    QCOMPARE(s.pixel(10, 10) >> 24, 0xffu);
    QCOMPARE(s.pixel(29, 29) >> 24, 0xffu);
}

void TestGradient::stopEditing()
{
    auto g = blackToWhite();
    QCOMPARE(g->numStops(), 2);
    // Out-of-range indices give nullptr.
    QCOMPARE(g->getStop(2), nullptr);
    QCOMPARE(g->getStop(-1), nullptr);
    // Sorted on insertion; the new stop is selected.
    g->addStop(QColor(255, 0, 0), 1.0f, 0.5f);
    QCOMPARE(g->getStop(1)->col(), QColor(255, 0, 0));
    QCOMPARE(g->selectedStopIdx(), 1);
    // Two stops are the minimum.
    g->removeStop(g->getStop(1));
    QCOMPARE(g->numStops(), 2);
    // Removing the selected stop moves the selection to index 0.
    QCOMPARE(g->selectedStopIdx(), 0);
    g->removeStop(g->getStop(0));
    QCOMPARE(g->numStops(), 2);
    Gradient other;
    other.addStop(Qt::red, 1, 0);
    // A stop that belongs to another gradient is not removed.
    g->removeStop(other.getStop(0));
    QCOMPARE(g->numStops(), 2);
    // Setters clamp; a stop change is a gradient change.
    QSignalSpy changed(g.get(), &Gradient::gradientChanged);
    g->getStop(0)->setAlpha(3.0f);
    QCOMPARE(g->getStop(0)->alpha(), 1.0f);
    g->getStop(0)->setPos(-2.0f);
    QCOMPARE(g->getStop(0)->pos(), 0.0f);
    g->getStop(0)->setPos(0.25f);
    // Stop 0 is black at position 0 with alpha 1, so the clamped setAlpha(3) and setPos(-2) change
    // nothing, and only setPos(0.25) counts. A count of 1 therefore shows that unchanged values
    // emit no signal.
    QCOMPARE(changed.count(), 1);
    g->setSelectedStopIdx(1);
    QCOMPARE(g->selectedStopIdx(), 1);
    g->setSelectedStopIdx(7);
    // An index past the last stop leaves the selection as it was.
    QCOMPARE(g->selectedStopIdx(), 1);
    // ItemRole gives the stop object, and DisplayRole holds no value.
    QCOMPARE(g->data(g->index(0), Gradient::ItemRole).value<QObject*>(), g->getStop(0));
    QVERIFY(!g->data(g->index(0), Qt::DisplayRole).isValid());
}

void TestGradient::evaluateColAndAlpha()
{
    Gradient g;
    g.addStop(QColor(10, 20, 30), 0.0f, 0.0f);
    g.addStop(QColor(50, 60, 70), 0.0f, 1.0f);
    // The colour is interpolated halfway and returned opaque; alpha, 0 at both stops, is read
    // separately.
    QCOMPARE(g.evaluateCol(0.5f), QColor(30, 40, 50, 255));
    QCOMPARE(g.evaluateAlpha(0.5f), 0.0f);
    Gradient empty;
    // A gradient with no stops evaluates to transparent black.
    QCOMPARE(empty.evaluate(0.5f), QColor(0, 0, 0, 0));
}

void TestGradient::variantForm()
{
    auto g = blackToWhite();
    g->addStop(QColor(1, 2, 3), 0.25f, 0.75f);
    Gradient copy;
    copy.fromVariant(g->toVariant());
    // A round trip through the variant form gives back the same list.
    QCOMPARE(copy.toVariant(), g->toVariant());
    // Loading resets the selection to the first stop.
    QCOMPARE(copy.selectedStopIdx(), 0);
    copy.fromVariant(QVariantList());
    // An empty list leaves the three stops in place.
    QCOMPARE(copy.numStops(), 3);
}

void TestGradient::hostileStops()
{
    Gradient g;
    QVariantList list;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The entries carry NaN alpha and position, a string for a colour, values far out of range, a
    // plain number instead of a map, and an infinite position.
    list << QVariantMap{{"Col", QColor(255, 0, 0)}, {"Alpha", nan}, {"Pos", nan}};
    list << QVariantMap{{"Col", QStringLiteral("not a colour")}, {"Alpha", 1e30}, {"Pos", -1e30}};
    list << QVariant(5);
    list << QVariantMap{{"Col", QColor(0, 0, 255)}, {"Alpha", 1.0}, {"Pos", std::numeric_limits<double>::infinity()}};
    g.fromVariant(list);
    // Every entry becomes a stop, the non-map one included.
    QCOMPARE(g.numStops(), 4);
    // After loading, the first stop lies at position 0 with alpha 0.
    QCOMPARE(g.getStop(0)->pos(), 0.0f);
    QCOMPARE(g.getStop(0)->alpha(), 0.0f);
    ImageSurface s(QRect(0, 0, 64, 8));
    // The renders below only have to return: every type with dither, repeat and reverse, ends at
    // the extremes of int, and a one-pixel radial radius.
    for (int type = 0; type < 3; ++type)
        g.render(&s, QPoint(0, 0), QPoint(64, 3), true, true, true, type, StepRect(s.rect()));
    g.render(&s, QPoint(std::numeric_limits<int>::min(), 0), QPoint(std::numeric_limits<int>::max(), 1), true,
             false, false, Gradient::Linear, StepRect(s.rect()));
    g.render(&s, QPoint(0, 0), QPoint(1, 0), false, true, false, Gradient::Radial, StepRect(QRect(0, 0, 64, 8)));
}

void TestGradient::builtInPresets()
{
    // The preset file is looked up under the directory named by an environment variable.
    const QString file = qEnvironmentVariable("MORVANTA_RESOURCES") + QStringLiteral("/Presets/Gradients.xml");
    QVERIFY2(QFileInfo::exists(file), qPrintable(file));
    loadGradientPresets(file);
    ObjectModel* presets = gradientPresets();
    // The built-in file must give 28 presets. The first renders 0x80 grey at the midpoint of a
    // 1024-pixel ramp, and the last has three stops.
    QCOMPARE(presets->count(), 28);
    auto* first = qobject_cast<Gradient*>(presets->get(0));
    QVERIFY(first);
    ImageSurface s(QRect(0, 0, 1024, 1));
    first->render(&s, QPoint(0, 0), QPoint(1023, 0), false, false, false, Gradient::Linear, StepRect(s.rect()));
    QCOMPARE(s.pixel(512, 0), 0xff808080u);
    auto* last = qobject_cast<Gradient*>(presets->get(27));
    QCOMPARE(last->numStops(), 3);
    QCOMPARE(last->getStop(1)->col(), QColor(228, 144, 190));
    QCOMPARE(last->getStop(1)->pos(), 0.52658f);
    auto* second = qobject_cast<Gradient*>(presets->get(1));
    QCOMPARE(second->getStop(1)->alpha(), 0.0f);
}

void TestGradient::presetDocuments_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<int>("count");
    const QByteArray stops = "<Element Type=\"Map\"><Element Name=\"Col\" Type=\"Colour\" Value=\"1 2 3 255\"/>"
                             "<Element Name=\"Pos\" Type=\"Real\" Value=\"0.5\"/></Element>";
    // A root other than GradientPresets gives no presets.
    QTest::newRow("foreign root") << QByteArray("<Presets><Gradient Type=\"List\">" + stops + "</Gradient></Presets>") << 0;
    QTest::newRow("empty") << QByteArray() << 0;
    // Only Gradient elements directly under the root count; Other and the nested Gradient are
    // skipped.
    QTest::newRow("other children skipped")
        << QByteArray("<GradientPresets><Other/><Gradient Type=\"List\">" + stops + "</Gradient><x><Gradient/></x></GradientPresets>")
        << 1;
    // A gradient with no stops still counts as a preset.
    QTest::newRow("gradient without stops") << QByteArray("<GradientPresets><Gradient Type=\"List\"/></GradientPresets>") << 1;
    // A document cut off mid-element gives no presets at all.
    QTest::newRow("truncated") << QByteArray("<GradientPresets><Gradient Type=\"List\">" + stops.left(40)) << 0;
}

void TestGradient::presetDocuments()
{
    QFETCH(QByteArray, xml);
    QFETCH(int, count);
    loadGradientPresetsData(xml);
    QCOMPARE(gradientPresets()->count(), count);
    // A missing file leaves the model empty, dropping the presets loaded just above.
    loadGradientPresets(QStringLiteral("/nonexistent/Gradients.xml"));
    QCOMPARE(gradientPresets()->count(), 0);
}

void TestGradient::loadFromPreset()
{
    // Loads two presets, one with no stops and one with a single stop.
    loadGradientPresetsData("<GradientPresets><Gradient Type=\"List\"/>"
                            "<Gradient Type=\"List\"><Element Type=\"Map\">"
                            "<Element Name=\"Alpha\" Type=\"Real\" Value=\"1\"/>"
                            "<Element Name=\"Col\" Type=\"Colour\" Value=\"9 8 7 255\"/>"
                            "<Element Name=\"Pos\" Type=\"Real\" Value=\"0.2\"/></Element></Gradient>"
                            "</GradientPresets>");
    auto g = blackToWhite();
    // Index 5 is past both presets, so the gradient keeps its two stops.
    g->loadFromPreset(5);
    QCOMPARE(g->numStops(), 2);
    g->loadFromPreset(1);
    QCOMPARE(g->numStops(), 1);
    QCOMPARE(g->getStop(0)->col(), QColor(9, 8, 7));
    // Loading a preset selects its first stop.
    QCOMPARE(g->selectedStop(), g->getStop(0));
    // A preset without stops leaves no stop selected.
    g->loadFromPreset(0);
    QCOMPARE(g->numStops(), 0);
    QCOMPARE(g->selectedStop(), nullptr);
    g->addStop(Qt::green, 1, 0);
    // Saving appends the gradient as a third preset.
    g->saveAsPreset();
    QCOMPARE(gradientPresets()->count(), 3);
}

QTEST_GUILESS_MAIN(TestGradient)
#include "tst_gradient.moc"
