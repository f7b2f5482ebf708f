/*
 * Qt Test cases for the tent blur, the two-pass recursive Gaussian blur and the selection feather.
 * They check parameter handling, input rectangle growth and radius clamping, then compare filter
 * output with double-precision references built here. They also compare different ways of running
 * one filter (tiles, strips, threads, vector widths, in place, smaller destinations) pixel for
 * pixel. Random surfaces come from a seeded xorshift generator, so a given seed always gives the
 * same pixels. Filters run either through Filter::run, which splits the work itself, or as one
 * hand-built FilterProcess per pass via beginPass and runTile, where the Gaussian needs pass 0
 * into a scratch surface before pass 1 reads it.
 */
#include "filters/BlurFilter.h"
#include "filters/FeatherSelectionFilter.h"
#include "filters/FilterProcess.h"
#include "filters/GaussianBlurFilter.h"
#include "imaging/WorkerPool.h"

#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using SurfacePtr = std::unique_ptr<ImageSurface>;

// One xorshift step with shifts 13, 17 and 5: it updates the caller's state in place and returns
// the new value. A zero state maps to zero forever, so callers must start from a non-zero state.
quint32 nextRandom(quint32& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Random pixels; alphaMode 0 opaque, 1 any alpha with some fully transparent pixels.
SurfacePtr randomSurface(const QRect& rect, quint32 seed, int alphaMode)
{
    auto s = std::make_unique<ImageSurface>(rect);
    // The seed is scrambled by a multiplication and offset by 1 before the first step, so the same
    // seed always yields the same surface.
    quint32 state = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < s->pixelCount(); ++i) {
        quint32 p = nextRandom(state);
        // Mode 0 forces alpha to 255. In mode 1 a pixel whose random alpha byte is below 40 has
        // its whole alpha byte cleared, so roughly 40 in 256 pixels are fully transparent while
        // keeping random colour bits.
        if (alphaMode == 0)
            p |= 0xff000000u;
        else if ((p >> 24) < 40)
            p &= 0x00ffffffu;
        // Pixels are written straight into the buffer in index order, so pixel i holds the i-th
        // random number of the sequence.
        s->bits()[i] = p;
    }
    return s;
}

// A surface covering rect with every pixel set to colour; used for flat inputs and for
// marker-filled destinations.
SurfacePtr filledSurface(const QRect& rect, quint32 colour)
{
    auto s = std::make_unique<ImageSurface>(rect);
    s->fill(colour);
    return s;
}

// Compares a and b only at sample positions: the intersection of r with both surfaces, aligned to
// the step grid by StepRect::alignToStep, visited every step pixels in both directions. On the
// first mismatch it writes the position and both values in hex to *where, which must not be null,
// and returns false.
bool sameRegion(const ImageSurface* a, const ImageSurface* b, const QRect& r, int step, QString* where)
{
    const QRect al = StepRect::alignToStep(r & a->rect() & b->rect(), step);
    for (int y = al.top(); y <= al.bottom(); y += step)
        for (int x = al.left(); x <= al.right(); x += step)
            if (a->pixel(x, y) != b->pixel(x, y)) {
                *where = QStringLiteral("(%1, %2): %3 vs %4")
                             .arg(x)
                             .arg(y)
                             .arg(a->pixel(x, y), 8, 16, QLatin1Char('0'))
                             .arg(b->pixel(x, y), 8, 16, QLatin1Char('0'));
                return false;
            }
    return true;
}

// Largest absolute difference between corresponding bytes of two packed pixels, alpha included:
// 0xff102030 against 0xff122030 gives 2.
int channelDistance(quint32 a, quint32 b)
{
    int d = 0;
    for (int shift = 0; shift < 32; shift += 8)
        d = std::max(d, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
    return d;
}

// The working colour in double precision: lanes (B, G, R, A), colour premultiplied.
struct Colour
{
    // Lanes follow the byte order of the packed pixel, c[0] from the low byte up to c[3] for
    // alpha, each in 0..1.
    double c[4] = {0, 0, 0, 0};
};

// Scales each colour byte to 0..1 and multiplies it by alpha; alpha goes to c[3] as is. An alpha
// byte of 0 zeroes every colour lane.
Colour premultiplied(quint32 p)
{
    const double a = double(p >> 24) / 255.0;
    return {{double(p & 0xff) / 255.0 * a, double((p >> 8) & 0xff) / 255.0 * a,
             double((p >> 16) & 0xff) / 255.0 * a, a}};
}

// Inverse of premultiplied: colour lanes are divided by alpha, scaled to 0..255, clamped and
// rounded to nearest (ties to even in the default rounding mode); a non-positive alpha gives 0 in
// every colour channel. Example: alpha 0.5 with a lane of 0.25 gives colour 0.5, so both bytes are
// 127.5 and round to 128.
quint32 unpremultiplied(const Colour& v)
{
    const double a = v.c[3];
    quint32 out = 0;
    for (int ch = 0; ch < 4; ++ch) {
        double x = ch == 3 ? a : (a > 0 ? v.c[ch] / a : 0.0);
        x = std::nearbyint(std::clamp(x * 255.0, 0.0, 255.0));
        out |= quint32(x) << (8 * ch);
    }
    return out;
}

// The tent blur by its definition: the weighted sum over the whole neighbourhood.
quint32 tentReference(const ImageSurface* src, int x, int y, int step, float blurX, float blurY,
                      const QSize& canvas)
{
    // Tent half-widths in samples: the pixel radius from tentBlurRadius divided by the step, at
    // least 1. Blur 3 at step 2 gives a radius of 4 (see tentRadius_data) and n = 2; a radius
    // below one step gives n = 1, where the centre is the only weight and the pixel only goes
    // through the colour round trip.
    const int n = std::max(1, tentBlurRadius(blurX, step) / step);
    const int m = std::max(1, tentBlurRadius(blurY, step) / step);
    Colour sum;
    for (int ky = -(m - 1); ky <= m - 1; ++ky)
        for (int kx = -(n - 1); kx <= n - 1; ++kx) {
            // Weights fall linearly from n at the centre to 1 at distance n - 1 in each direction,
            // and along one axis they sum to n squared (for n = 2: 1 + 2 + 1 = 4). Samples are
            // taken every step pixels and may lie outside the surface, where samplePixel decides
            // the value from the canvas size.
            const double w = double(n - std::abs(kx)) * double(m - std::abs(ky));
            const Colour p = premultiplied(
                AreaFilter::samplePixel(src, x + kx * step, y + ky * step, canvas.width(), canvas.height()));
            for (int ch = 0; ch < 4; ++ch)
                sum.c[ch] += w * p.c[ch];
        }
    // Dividing by n^2 m^2 makes the total weight 1, so a uniform neighbourhood reproduces its own
    // colour up to the 8-bit rounding.
    for (double& c : sum.c)
        c /= double(n) * n * double(m) * m;
    return unpremultiplied(sum);
}

// The impulse response of the recursive Gaussian (causal plus anti-causal run), computed with the
// filtering's single-precision coefficients in double arithmetic: h[K + k] is the weight of the
// sample k positions before the output.
std::vector<double> impulseResponse(double sigma, int K)
{
    // Each coefficient is narrowed to float and widened again, so the response uses exactly the
    // values a single-precision filter would hold; the formula itself is checked in
    // gaussianCoefficientsFormula.
    const GaussianCoefficients g = gaussianCoefficients(sigma);
    const double a0 = float(g.a0), a1 = float(g.a1), a2 = float(g.a2), a3 = float(g.a3);
    const double b1 = float(g.b1), b2 = float(g.b2);
    // The line has K zero samples on each side of the unit impulse at index K; the at lambda reads
    // zero beyond both ends, so both recursions start from rest.
    const int N = 2 * K + 1;
    const size_t len = size_t(N);
    std::vector<double> x(len, 0.0), yp(len, 0.0), ym(len, 0.0), h(len, 0.0);
    x[size_t(K)] = 1.0;
    auto at = [&](const std::vector<double>& v, int i) { return i >= 0 && i < N ? v[size_t(i)] : 0.0; };
    // Causal run forward: two input taps (a0, a1) and two feedback taps (b1, b2) on earlier
    // outputs.
    for (int i = 0; i < N; ++i)
        yp[size_t(i)] = a0 * at(x, i) + a1 * at(x, i - 1) - b1 * at(yp, i - 1) - b2 * at(yp, i - 2);
    // Anti-causal run backward over the following inputs with a2, a3 and the same feedback; it has
    // no term for the current input, so the centre sample enters only through a0 of the causal
    // run.
    for (int i = N - 1; i >= 0; --i)
        ym[size_t(i)] = a2 * at(x, i + 1) + a3 * at(x, i + 2) - b1 * at(ym, i + 1) - b2 * at(ym, i + 2);
    // Because the impulse sits at K, h[K + k] is the output k samples after the impulse, which
    // equals the weight an output gives to the input k samples before it.
    for (int i = 0; i < N; ++i)
        h[size_t(i)] = yp[size_t(i)] + ym[size_t(i)];
    return h;
}

// Explicit convolution of one line with the impulse response; the line's ends repeat outwards.
Colour convolveLine(const std::vector<Colour>& line, int i, const std::vector<double>& h)
{
    // K comes back from the response length 2K + 1. Indices i - k beyond either end are clamped to
    // the first or last sample, so each end value repeats outwards as far as the response reaches.
    const int K = int(h.size() / 2), last = int(line.size()) - 1;
    Colour sum;
    for (int k = -K; k <= K; ++k) {
        const Colour& p = line[size_t(std::clamp(i - k, 0, last))];
        for (int ch = 0; ch < 4; ++ch)
            sum.c[ch] += h[size_t(K + k)] * p.c[ch];
    }
    return sum;
}

// Support of the impulse response down to 1e-12.
int responseReach(double sigma)
{
    const GaussianCoefficients g = gaussianCoefficients(sigma);
    // By the formula checked in gaussianCoefficientsFormula, b1 is -2 exp(-q), so this pole is
    // exp(-q) and the response decays roughly like pole^k. A pole of 0 or less, as with the
    // identity coefficients for sigma 0 or NaN, gets a reach of 2.
    const double pole = -g.b1 / 2.0;
    if (pole <= 0.0) return 2;
    // Distance at which pole^k falls to 1e-12, plus 8. Example: sigma 1 gives q = 1.695, and
    // log(1e-12) / -1.695 is about 16.3, so the reach is 17 + 8 = 25 and the response has 51 taps.
    return int(std::ceil(std::log(1e-12) / std::log(pole))) + 8;
}

// Both Gaussian passes by explicit convolution at sample (x, y) of region r, rows first, with the
// 8-bit intermediate the first pass writes.
quint32 gaussianReference(const ImageSurface* src, const QRect& r, int step, float radius, int x, int y)
{
    // The reference works in samples, so sigma is the clamped pixel radius divided by the step.
    const double sigma = double(clampGaussianRadius(radius)) / step;
    const std::vector<double> h = impulseResponse(sigma, responseReach(sigma));
    // Sample counts of the region; integer division drops a partial last step. Only the column
    // holding x matters for the column pass, so each row is convolved at that one position.
    const int nx = r.width() / step, ny = r.height() / step;
    std::vector<Colour> column(static_cast<size_t>(ny));
    std::vector<Colour> row(static_cast<size_t>(nx));
    for (int j = 0; j < ny; ++j) {
        const int yy = r.top() + j * step;
        for (int i = 0; i < nx; ++i)
            row[size_t(i)] = premultiplied(src->pixel(r.left() + i * step, yy));
        // Rounding through a packed pixel reproduces the 8-bit surface the first pass writes
        // before the column pass reads it.
        column[size_t(j)] = premultiplied(unpremultiplied(convolveLine(row, (x - r.left()) / step, h)));
    }
    // The column pass convolves the stored row results at the row index of y; x and y are expected
    // on the sample grid of r.
    return unpremultiplied(convolveLine(column, (y - r.top()) / step, h));
}

void runSynchronously(Filter* filter, ImageSurface* dst, const ImageSurface* src, const StepRect& work,
                      int runMode = 1)
{
    // Filter::run receives a scratch surface of the destination's size for its intermediate; the
    // scratch is dropped on return, so only dst keeps results.
    ImageSurface scratch(dst->rect());
    filter->run(nullptr, dst, &scratch, src, work, runMode, nullptr);
}

// One work item over the whole region, the way code that runs a filter without passes does.
void runOneItem(Filter* filter, ImageSurface* dst, const ImageSurface* src, const StepRect& region, int pass,
                const QRect& canvas)
{
    // A single work item for the whole region, with run mode 1 and the given pass; no engine
    // splits it into tiles or strips.
    FilterProcess item(nullptr, filter, src, src, dst, region, 1, pass, region.rect);
    item.canvasBounds = canvas;
    // The pass state comes from beginPass for the same pass before runTile uses it. A two-pass
    // filter needs two calls: pass 0 into a scratch surface, then pass 1 with that scratch as its
    // source.
    item.passState = filter->beginPass(pass);
    filter->runTile(dst, src, &item);
}

} // namespace

// Slots are grouped by subject: parameters and their signals, input rectangles and radius
// rounding, tent accuracy and equivalence, Gaussian accuracy and agreement across execution paths,
// the row loop contract, extreme radii, and feathering.
class TestBlur : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void filterDescriptions();

    void blurSetters_data();
    void blurSetters();
    void radiusSetter();
    void parameterMapsRoundTrip_data();
    void parameterMapsRoundTrip();

    void blurInputRect_data();
    void blurInputRect();
    void gaussianInputRect_data();
    void gaussianInputRect();
    void tentRadius_data();
    void tentRadius();

    void tentSinglePixel();
    void tentSmallRadiusIsIdentity_data();
    void tentSmallRadiusIsIdentity();
    void tentMatchesExplicitConvolution_data();
    void tentMatchesExplicitConvolution();
    void tentTiledEqualsUntiled_data();
    void tentTiledEqualsUntiled();
    void tentInPlace_data();
    void tentInPlace();

    void gaussianCoefficientsFormula_data();
    void gaussianCoefficientsFormula();
    void gaussianZeroRadiusPassesThrough();
    void gaussianFlatStaysFlat_data();
    void gaussianFlatStaysFlat();
    void gaussianMatchesExplicitConvolution_data();
    void gaussianMatchesExplicitConvolution();
    void gaussianStripsEqualOneItem_data();
    void gaussianStripsEqualOneItem();
    void gaussianInPlace();
    void gaussianWideVectorsMatch_data();
    void gaussianWideVectorsMatch();
    void gaussianPathsAgree_data();
    void gaussianPathsAgree();
    void gaussianStreamedColumns();

    void smallerDestination_data();
    void smallerDestination();
    void threadedEqualsSingleThreaded_data();
    void threadedEqualsSingleThreaded();

    void rowLoopContract_data();
    void rowLoopContract();

    void hostileRadii_data();
    void hostileRadii();

    void featherSelection();

private:
    // Thread limit of the worker pool when the test case starts; slots that change the limit set
    // it back to this value.
    int m_threads = 1;
};

void TestBlur::initTestCase()
{
    // initTestCase runs before every other slot, so this reads the limit before any slot changes
    // it.
    m_threads = workerPool()->maxThreadCount();
}

// Fixed metadata of the three filters: names, default radii, control file paths, pass counts per
// mode and split modes. The tent has one pass; the Gaussian and the feather report two passes
// whose split mode differs between pass index 0 and the later ones.
void TestBlur::filterDescriptions()
{
    BlurFilter blur;
    QCOMPARE(blur.name(), QStringLiteral("Blur"));
    QCOMPARE(blur.blurX(), 4.0f);
    QCOMPARE(blur.blurY(), 4.0f);
    QCOMPARE(blur.controls(), QStringLiteral("FilterDialogs/BlurControls.qml"));
    QCOMPARE(blur.passCount(0), 1);
    QCOMPARE(blur.passCount(1), 1);
    QCOMPARE(blur.splitMode(0), 0);
    QVERIFY(blur.isAreaFilter());
    QVERIFY(!blur.isSelectionFilter());

    GaussianBlurFilter gauss;
    QCOMPARE(gauss.name(), QStringLiteral("Gaussian Blur"));
    QCOMPARE(gauss.radius(), 4.0f);
    QCOMPARE(gauss.controls(), QStringLiteral("FilterDialogs/GaussianBlurControls.qml"));
    QCOMPARE(gauss.passCount(0), 2);
    QCOMPARE(gauss.passCount(1), 2);
    QCOMPARE(gauss.splitMode(0), 1);
    QCOMPARE(gauss.splitMode(1), 2);
    QCOMPARE(gauss.splitMode(2), 2);
    QVERIFY(!gauss.isSelectionFilter());

    FeatherSelectionFilter feather;
    QCOMPARE(feather.name(), QStringLiteral("Feather Selection"));
    QCOMPARE(feather.radius(), 4.0f);
    QCOMPARE(feather.controls(), QStringLiteral("FilterDialogs/FeatherControls.qml"));
    QCOMPARE(feather.passCount(1), 2);
    QCOMPARE(feather.splitMode(0), 1);
    QCOMPARE(feather.splitMode(1), 2);
    QVERIFY(feather.isSelectionFilter());

    // The parameters are exactly the documented properties.
    const QVariantMap params = blur.getParams().toMap();
    QCOMPARE(params.value(QStringLiteral("blurX")).toFloat(), 4.0f);
    QCOMPARE(params.value(QStringLiteral("blurY")).toFloat(), 4.0f);
    QVERIFY(gauss.getParams().toMap().contains(QStringLiteral("radius")));
    QVERIFY(feather.getParams().toMap().contains(QStringLiteral("radius")));
}

// Setter calls from (x, y) = (4, 4): which values end up stored and how many signals each setter
// emits (blurSizeChanged and parameterChanged come in pairs).
void TestBlur::blurSetters_data()
{
    QTest::addColumn<QString>("setter");
    QTest::addColumn<float>("startY");
    QTest::addColumn<float>("value");
    QTest::addColumn<float>("expectX");
    QTest::addColumn<float>("expectY");
    QTest::addColumn<int>("emitted");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // From (4, 4), changing blurX moves blurY with it; setting blurX to its current value emits
    // nothing even when blurY differs.
    QTest::newRow("blurX sets both") << "blurX" << 4.0f << 7.5f << 7.5f << 7.5f << 1;
    QTest::newRow("blurX unchanged") << "blurX" << 4.0f << 4.0f << 4.0f << 4.0f << 0;
    QTest::newRow("blurX equal to x, y differs") << "blurX" << 9.0f << 4.0f << 4.0f << 9.0f << 0;
    QTest::newRow("blurX NaN") << "blurX" << 4.0f << nan << 4.0f << 4.0f << 0;
    // blurY changes alone and leaves blurX at 4.
    QTest::newRow("blurY alone") << "blurY" << 4.0f << 12.0f << 4.0f << 12.0f << 1;
    QTest::newRow("blurY unchanged") << "blurY" << 4.0f << 4.0f << 4.0f << 4.0f << 0;
    QTest::newRow("blurY NaN") << "blurY" << 4.0f << nan << 4.0f << 4.0f << 0;
    // blurSize sets both axes and emits once when either changes, as the last row shows with x
    // already 4 and y at 9.
    QTest::newRow("blurSize sets both") << "blurSize" << 4.0f << 2.0f << 2.0f << 2.0f << 1;
    QTest::newRow("blurSize equal to both") << "blurSize" << 4.0f << 4.0f << 4.0f << 4.0f << 0;
    QTest::newRow("blurSize equal to x, y differs") << "blurSize" << 9.0f << 4.0f << 4.0f << 4.0f << 1;
}

void TestBlur::blurSetters()
{
    QFETCH(QString, setter);
    QFETCH(float, startY);
    QFETCH(float, value);
    QFETCH(float, expectX);
    QFETCH(float, expectY);
    QFETCH(int, emitted);
    BlurFilter f;
    // The starting blurY is set before the spies exist, so its own signals are not counted.
    f.setBlurY(startY);
    QSignalSpy size(&f, &BlurFilter::blurSizeChanged);
    QSignalSpy param(&f, &Filter::parameterChanged);
    // blurX and blurY go through the meta-object property system, whose setProperty returns true
    // only when the property exists and the write is accepted; blurSize uses the plain setter.
    if (setter == QLatin1String("blurX"))
        QVERIFY(f.setProperty("blurX", value));
    else if (setter == QLatin1String("blurY"))
        QVERIFY(f.setProperty("blurY", value));
    else
        f.setBlurSize(value);
    QCOMPARE(f.blurX(), expectX);
    QCOMPARE(f.blurY(), expectY);
    // Each change emits both signals once, so the two counts must match.
    QCOMPARE(size.count(), emitted);
    QCOMPARE(param.count(), emitted);
}

void TestBlur::radiusSetter()
{
    GaussianBlurFilter f;
    QSignalSpy radius(&f, &GaussianBlurFilter::radiusChanged);
    QSignalSpy param(&f, &Filter::parameterChanged);
    // Setting the default value 4 and setting NaN both leave the radius as it was and emit
    // nothing.
    f.setRadius(4.0f);
    f.setRadius(std::numeric_limits<float>::quiet_NaN());
    QCOMPARE(radius.count(), 0);
    // Through the property system a real change stores 12.5 and emits each signal once.
    QVERIFY(f.setProperty("radius", 12.5f));
    QCOMPARE(f.radius(), 12.5f);
    QCOMPARE(radius.count(), 1);
    QCOMPARE(param.count(), 1);
}

// Values outside the controls' range are stored as given, so files and presets round-trip.
void TestBlur::parameterMapsRoundTrip_data()
{
    QTest::addColumn<float>("value");
    QTest::newRow("negative") << -25.0f;
    QTest::newRow("huge") << 1e30f;
    QTest::newRow("infinite") << std::numeric_limits<float>::infinity();
    QTest::newRow("beyond controls") << 4000.0f;
}

void TestBlur::parameterMapsRoundTrip()
{
    QFETCH(float, value);
    BlurFilter blur;
    GaussianBlurFilter gauss;
    QVariantMap bp;
    bp.insert(QStringLiteral("blurX"), 3.0f);
    bp.insert(QStringLiteral("blurY"), value);
    // Out-of-range values survive setParams and getParams unchanged, and a second filter built
    // from the first one's map stores the same blurY.
    blur.setParams(bp);
    QCOMPARE(blur.blurX(), 3.0f);
    QCOMPARE(blur.blurY(), value);
    BlurFilter blur2;
    blur2.setParams(blur.getParams());
    QCOMPARE(blur2.blurY(), value);

    QVariantMap gp;
    gp.insert(QStringLiteral("radius"), value);
    gauss.setParams(gp);
    QCOMPARE(gauss.getParams().toMap().value(QStringLiteral("radius")).toFloat(), value);
}

void TestBlur::blurInputRect_data()
{
    QTest::addColumn<float>("blurX");
    QTest::addColumn<float>("blurY");
    QTest::addColumn<int>("growX");
    QTest::addColumn<int>("growY");
    // Expected margins per side: the blur values rounded up (2.2 gives 3, 0.1 gives 1), with
    // negatives and -inf giving 0 and anything above 1000 stopping at 1000.
    const float inf = std::numeric_limits<float>::infinity();
    QTest::newRow("2.2 and 0") << 2.2f << 0.0f << 3 << 0;
    QTest::newRow("4 and 7") << 4.0f << 7.0f << 4 << 7;
    QTest::newRow("0.1") << 0.1f << 0.1f << 1 << 1;
    QTest::newRow("negative") << -3.5f << -1.0f << 0 << 0;
    QTest::newRow("huge") << 1e30f << 2000.5f << 1000 << 1000;
    QTest::newRow("infinite") << inf << -inf << 1000 << 0;
    // A NaN never counts as a change, so blurX keeps its default.
    QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << 5.0f << 4 << 5;
}

void TestBlur::blurInputRect()
{
    QFETCH(float, blurX);
    QFETCH(float, blurY);
    QFETCH(int, growX);
    QFETCH(int, growY);
    BlurFilter f;
    f.setBlurX(blurX);
    f.setBlurY(blurY);
    const QRect r(10, 20, 30, 40);
    // The rectangle grows by growX on the left and right and by growY on the top and bottom.
    QCOMPARE(f.inputRect(r), r.adjusted(-growX, -growY, growX, growY));
}

void TestBlur::gaussianInputRect_data()
{
    QTest::addColumn<float>("radius");
    QTest::addColumn<int>("grow");
    // Expected margins per side: four times the radius for the listed values (4 gives 16, 2.6
    // gives 10, 0.2 gives 0), nothing for a negative radius and 4000 for huge or infinite ones.
    QTest::newRow("2.6") << 2.6f << 10;
    QTest::newRow("4") << 4.0f << 16;
    QTest::newRow("0.2") << 0.2f << 0;
    QTest::newRow("negative") << -4.0f << 0;
    QTest::newRow("huge") << 1e20f << 4000;
    QTest::newRow("infinite") << std::numeric_limits<float>::infinity() << 4000;
}

void TestBlur::gaussianInputRect()
{
    QFETCH(float, radius);
    QFETCH(int, grow);
    GaussianBlurFilter f;
    f.setRadius(radius);
    const QRect r(-5, 7, 100, 3);
    QCOMPARE(f.inputRect(r), r.adjusted(-grow, -grow, grow, grow));
    FeatherSelectionFilter feather;
    feather.setRadius(radius);
    // The feather filter must grow its input exactly like the Gaussian for the same radius.
    QCOMPARE(feather.inputRect(r), r.adjusted(-grow, -grow, grow, grow));
}

void TestBlur::tentRadius_data()
{
    QTest::addColumn<float>("radius");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("expected");
    // Expected radii in pixels: at step 1 the fraction is dropped (9.9 gives 9); at larger steps
    // results are multiples of the step (13 at step 4 gives 12, infinity at step 3 gives 999 under
    // the 1000 cap), and small positive radii off step 1 give two steps (0.5 and 3 at step 2 give
    // 4, 5 at step 4 gives 8).
    QTest::newRow("3 at step 2") << 3.0f << 2 << 4;
    QTest::newRow("0.5 at step 2") << 0.5f << 2 << 4;
    QTest::newRow("0.5 at step 1") << 0.5f << 1 << 0;
    QTest::newRow("0 at step 1") << 0.0f << 1 << 0;
    QTest::newRow("0 at step 4") << 0.0f << 4 << 0;
    QTest::newRow("9.9 at step 1") << 9.9f << 1 << 9;
    QTest::newRow("13 at step 4") << 13.0f << 4 << 12;
    QTest::newRow("5 at step 4") << 5.0f << 4 << 8;
    QTest::newRow("negative") << -3.0f << 1 << 0;
    QTest::newRow("negative at step 2") << -3.0f << 2 << 0;
    QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << 2 << 0;
    QTest::newRow("huge") << 1e30f << 1 << 1000;
    QTest::newRow("infinite at step 3") << std::numeric_limits<float>::infinity() << 3 << 999;
}

void TestBlur::tentRadius()
{
    QFETCH(float, radius);
    QFETCH(int, step);
    QFETCH(int, expected);
    // tentReference relies on the same function, so these values also fix the reference's tent
    // widths.
    QCOMPARE(tentBlurRadius(radius, step), expected);
}

void TestBlur::tentSinglePixel()
{
    // A single opaque white pixel on transparent black; blurX 2 at step 1 gives n = 2 horizontally
    // and blurY 0 gives m = 1, so only row 2 changes.
    auto src = filledSurface(QRect(0, 0, 9, 5), 0);
    src->setPixel(4, 2, 0xffffffffu);
    ImageSurface dst(src->rect());
    BlurFilter f;
    f.setBlurX(2.0f);
    f.setBlurY(0.0f);
    runSynchronously(&f, &dst, src.get(), StepRect(src->rect()));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x) {
            quint32 expected = 0;
            // Weights 1, 2, 1 over 4 give alpha 255 / 4 = 63.75, rounded to 0x40, beside the pixel
            // and 255 / 2 = 127.5, rounded to 0x80, on it; unpremultiplying brings the colour back
            // to 0xffffff, and every other pixel stays 0.
            if (y == 2 && x == 3) expected = 0x40ffffffu;
            if (y == 2 && x == 4) expected = 0x80ffffffu;
            if (y == 2 && x == 5) expected = 0x40ffffffu;
            QCOMPARE(dst.pixel(x, y), expected);
        }
}

void TestBlur::tentSmallRadiusIsIdentity_data()
{
    QTest::addColumn<float>("radius");
    QTest::newRow("1") << 1.0f;
    QTest::newRow("1.9") << 1.9f;
    QTest::newRow("0") << 0.0f;
}

// Radii below 2 change nothing but the round trip through premultiplied colour: opaque pixels keep
// their value and fully transparent ones become 0 in every channel.
void TestBlur::tentSmallRadiusIsIdentity()
{
    QFETCH(float, radius);
    // Random translucent and transparent pixels; every third pixel is then made opaque so all
    // three branches of the check below occur.
    auto src = randomSurface(QRect(3, 2, 40, 30), 7, 1);
    for (qsizetype i = 0; i < src->pixelCount(); i += 3)
        src->bits()[i] |= 0xff000000u;
    ImageSurface dst(src->rect());
    BlurFilter f;
    // setBlurSize sets both axes; radii 0, 1 and 1.9 all give a one-sample tent.
    f.setBlurSize(radius);
    runSynchronously(&f, &dst, src.get(), StepRect(src->rect()));
    for (qsizetype i = 0; i < src->pixelCount(); ++i) {
        const quint32 p = src->constBits()[i], q = dst.constBits()[i];
        // Translucent pixels keep only their alpha, because the premultiplied round trip may move
        // their colour bytes.
        if ((p >> 24) == 255)
            QCOMPARE(q, p);
        else if ((p >> 24) == 0)
            QCOMPARE(q, 0u);
        else
            QCOMPARE(q >> 24, p >> 24);
    }
}

// The running sums against the weighted sum over the whole neighbourhood, on a surface that starts
// inside the canvas (outside colour to the left and above) and reaches the canvas border (edge pixels
// repeat to the right and below), and on a wrapping surface.
void TestBlur::tentMatchesExplicitConvolution_data()
{
    QTest::addColumn<float>("blurX");
    QTest::addColumn<float>("blurY");
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("wrap");
    QTest::newRow("4 x 4") << 4.0f << 4.0f << 1 << false;
    QTest::newRow("7.5 x 2") << 7.5f << 2.0f << 1 << false;
    QTest::newRow("0 x 9") << 0.0f << 9.0f << 1 << false;
    QTest::newRow("20 x 13") << 20.0f << 13.0f << 1 << false;
    QTest::newRow("step 2") << 6.0f << 3.0f << 2 << false;
    QTest::newRow("step 3") << 10.0f << 0.5f << 3 << false;
    QTest::newRow("wrapping") << 9.0f << 5.0f << 1 << true;
    QTest::newRow("wrapping step 2") << 30.0f << 30.0f << 2 << true;
}

void TestBlur::tentMatchesExplicitConvolution()
{
    QFETCH(float, blurX);
    QFETCH(float, blurY);
    QFETCH(int, step);
    QFETCH(bool, wrap);
    // Canvas 90 x 70: the non-wrapping surface spans x 12..89 and y 9..69, touching the canvas's
    // right and bottom edges, and the work area covers the whole canvas, including the strips left
    // of and above the surface.
    const QSize canvas(90, 70);
    auto src = randomSurface(wrap ? QRect(0, 0, 37, 23) : QRect(12, 9, 78, 61), 11, 1);
    src->setOutsideColour(0x80204060u);
    src->setWrap(wrap ? 1 : 0);
    const QRect work(0, 0, canvas.width(), canvas.height());
    ImageSurface dst(work);
    BlurFilter f;
    f.setBlurX(blurX);
    f.setBlurY(blurY);
    // The tent's single pass, pass 0, run as one item, so tiling plays no part in this comparison.
    runOneItem(&f, &dst, src.get(), StepRect(work, step), 0, work);
    int worst = 0;
    // Every sample on the step grid of the work area is checked against a full-neighbourhood sum;
    // for 20 x 13 at step 1 that is 39 x 25 weighted samples per pixel.
    const QRect al = StepRect::alignToStep(work, step);
    for (int y = al.top(); y <= al.bottom(); y += step)
        for (int x = al.left(); x <= al.right(); x += step)
            worst = std::max(worst, channelDistance(dst.pixel(x, y), tentReference(src.get(), x, y, step,
                                                                                   blurX, blurY, canvas)));
    // Both compute the same sums; only the reference's double rounding of near-ties can differ.
    QVERIFY2(worst <= 1, qPrintable(QString::number(worst)));
}

// 512 x 512 tiles of the run engine against one work item over everything: the sums are exact, so
// the tile a pixel falls in makes no difference.
void TestBlur::tentTiledEqualsUntiled_data()
{
    QTest::addColumn<float>("blurX");
    QTest::addColumn<float>("blurY");
    QTest::addColumn<int>("step");
    QTest::newRow("radius 6") << 6.0f << 6.0f << 1;
    QTest::newRow("radius 40 x 3") << 40.0f << 3.0f << 1;
    QTest::newRow("radius 25 step 2") << 25.0f << 25.0f << 2;
}

void TestBlur::tentTiledEqualsUntiled()
{
    QFETCH(float, blurX);
    QFETCH(float, blurY);
    QFETCH(int, step);
    // 1100 x 620 is wider and taller than one 512-pixel tile, so Filter::run splits it and pixels
    // near tile seams read across them.
    auto src = randomSurface(QRect(0, 0, 1100, 620), 3, 1);
    ImageSurface tiled(src->rect()), whole(src->rect());
    BlurFilter f;
    f.setBlurX(blurX);
    f.setBlurY(blurY);
    const StepRect work(src->rect(), step);
    // tiled comes from the engine, whole from one item over the whole work area; they must match
    // bit for bit.
    runSynchronously(&f, &tiled, src.get(), work);
    runOneItem(&f, &whole, src.get(), work, 0, src->rect());
    QString where;
    QVERIFY2(sameRegion(&tiled, &whole, src->rect(), step, &where), qPrintable(where));
}

void TestBlur::tentInPlace_data()
{
    QTest::addColumn<QRect>("region");
    QTest::addColumn<bool>("wrap");
    QTest::newRow("whole surface") << QRect(0, 0, 120, 90) << false;
    QTest::newRow("inner region") << QRect(20, 10, 60, 50) << false;
    QTest::newRow("beyond the surface") << QRect(-10, -10, 150, 120) << false;
    QTest::newRow("wrapping") << QRect(0, 0, 120, 90) << true;
}

// Blurring a surface into itself gives what blurring into another surface gives.
void TestBlur::tentInPlace()
{
    QFETCH(QRect, region);
    QFETCH(bool, wrap);
    auto src = randomSurface(QRect(0, 0, 120, 90), 5, 1);
    src->setWrap(wrap ? 1 : 0);
    ImageSurface separate(src->rect());
    // separate starts as a copy of the source, so pixels outside the blurred region start equal on
    // both surfaces.
    separate.copyFrom(src.get());
    BlurFilter f;
    f.setBlurX(11.0f);
    f.setBlurY(7.0f);
    // The separate run must come first: the in-place run overwrites src, which the separate run
    // reads.
    runOneItem(&f, &separate, src.get(), StepRect(region), 0, src->rect());
    runOneItem(&f, src.get(), src.get(), StepRect(region), 0, src->rect());
    QString where;
    QVERIFY2(sameRegion(src.get(), &separate, src->rect(), 1, &where), qPrintable(where));
}

void TestBlur::gaussianCoefficientsFormula_data()
{
    QTest::addColumn<double>("sigma");
    QTest::newRow("0.5") << 0.5;
    QTest::newRow("1") << 1.0;
    QTest::newRow("4") << 4.0;
    QTest::newRow("13.7") << 13.7;
    QTest::newRow("40") << 40.0;
    QTest::newRow("400") << 400.0;
}

void TestBlur::gaussianCoefficientsFormula()
{
    QFETCH(double, sigma);
    const GaussianCoefficients g = gaussianCoefficients(sigma);
    // Recomputes the coefficients in the same mixed precision: q, b = exp(-q) and c = exp(-2q) in
    // float, the normalising k in double. For sigma 4, q is about 0.424 and b about 0.655.
    const float q = float(double(1.695f) / sigma);
    const float b = expf(-q), c = expf(-2.0f * q);
    const double k = (1.0 - b) * (1.0 - b) / (1.0 + 2.0 * q * b - c);
    QCOMPARE(g.a0, k);
    QCOMPARE(g.a1, k * b * (q - 1.0));
    QCOMPARE(g.a2, k * b * (q + 1.0));
    QCOMPARE(g.a3, -k * c);
    QCOMPARE(g.b1, -2.0 * b);
    QCOMPARE(g.b2, double(c));
    // Unit gain: the input weights add up to 1 + b1 + b2, up to the rounding of the float exponentials
    // (c is not exactly b^2), which the small (1 - b)^2 magnifies as sigma grows.
    const double gain = (g.a0 + g.a1 + g.a2 + g.a3) / (1.0 + g.b1 + g.b2);
    // The tolerance is 1e-9 plus 2e-8 sigma squared, which allows about 2e-8 at sigma 1 and 3.2e-3
    // at sigma 400.
    QVERIFY2(std::abs(gain - 1.0) < 1e-9 + 2e-8 * sigma * sigma, qPrintable(QString::number(gain - 1.0)));

    // Sigma 0 and NaN both give the identity recursion: a0 = 1 with every other coefficient 0, so
    // the output equals the input.
    const GaussianCoefficients identity = gaussianCoefficients(0.0);
    const GaussianCoefficients nan = gaussianCoefficients(std::numeric_limits<double>::quiet_NaN());
    for (const GaussianCoefficients& i : {identity, nan}) {
        QCOMPARE(i.a0, 1.0);
        QCOMPARE(i.a1, 0.0);
        QCOMPARE(i.a2, 0.0);
        QCOMPARE(i.a3, 0.0);
        QCOMPARE(i.b1, 0.0);
        QCOMPARE(i.b2, 0.0);
    }
}

void TestBlur::gaussianZeroRadiusPassesThrough()
{
    // Opaque random pixels with one made fully transparent; after a zero-radius run opaque pixels
    // come back unchanged and the transparent one becomes 0 in every byte.
    auto src = randomSurface(QRect(0, 0, 70, 50), 9, 0);
    src->setPixel(3, 3, 0x00ff8040u);
    ImageSurface dst(src->rect());
    GaussianBlurFilter f;
    f.setRadius(0.0f);
    runSynchronously(&f, &dst, src.get(), StepRect(src->rect()));
    for (qsizetype i = 0; i < src->pixelCount(); ++i) {
        const quint32 p = src->constBits()[i];
        QCOMPARE(dst.constBits()[i], (p >> 24) == 0 ? 0u : p);
    }
}

// With each run started from the steady state of its edge sample, a constant region comes out
// unchanged everywhere, edges and corners included.
void TestBlur::gaussianFlatStaysFlat_data()
{
    QTest::addColumn<float>("radius");
    QTest::addColumn<quint32>("colour");
    QTest::addColumn<int>("step");
    QTest::newRow("1 opaque") << 1.0f << 0xff3080c0u << 1;
    QTest::newRow("4 opaque") << 4.0f << 0xffffffffu << 1;
    QTest::newRow("4 translucent") << 4.0f << 0x7f10e0a0u << 1;
    QTest::newRow("40 opaque") << 40.0f << 0xff204060u << 1;
    QTest::newRow("40 step 2") << 40.0f << 0xc0a0b0c0u << 2;
    QTest::newRow("250 opaque") << 250.0f << 0xff808080u << 1;
}

void TestBlur::gaussianFlatStaysFlat()
{
    QFETCH(float, radius);
    QFETCH(quint32, colour);
    QFETCH(int, step);
    // One colour over 300 x 200 at step 1 or 2; every sample must match the input exactly, so even
    // a rounding drift of 1 fails.
    auto src = filledSurface(QRect(0, 0, 300, 200), colour);
    ImageSurface dst(src->rect());
    GaussianBlurFilter f;
    f.setRadius(radius);
    runSynchronously(&f, &dst, src.get(), StepRect(src->rect(), step));
    int worst = 0;
    for (int y = 0; y < 200; y += step)
        for (int x = 0; x < 300; x += step)
            worst = std::max(worst, channelDistance(dst.pixel(x, y), colour));
    QCOMPARE(worst, 0);
}

// The two passes against explicit convolution with the recursion's own impulse response over
// replicated edges, with the 8-bit intermediate between the passes.
void TestBlur::gaussianMatchesExplicitConvolution_data()
{
    QTest::addColumn<float>("radius");
    QTest::addColumn<int>("step");
    QTest::addColumn<QRect>("work");
    QTest::newRow("1") << 1.0f << 1 << QRect(0, 0, 60, 50);
    QTest::newRow("4") << 4.0f << 1 << QRect(0, 0, 60, 50);
    QTest::newRow("9.5") << 9.5f << 1 << QRect(0, 0, 60, 50);
    QTest::newRow("4 step 2") << 4.0f << 2 << QRect(0, 0, 60, 50);
    QTest::newRow("beyond the surface") << 6.0f << 1 << QRect(-9, -4, 80, 64);
}

void TestBlur::gaussianMatchesExplicitConvolution()
{
    QFETCH(float, radius);
    QFETCH(int, step);
    QFETCH(QRect, work);
    // 60 x 50 random surface with its own outside colour; the last row's work area reaches 9
    // pixels left, 4 up, 11 right and 10 down past it.
    auto src = randomSurface(QRect(0, 0, 60, 50), 21, 1);
    src->setOutsideColour(0xff0000ffu);
    ImageSurface dst(work);
    GaussianBlurFilter f;
    f.setRadius(radius);
    runSynchronously(&f, &dst, src.get(), StepRect(work, step));
    const QRect al = StepRect::alignToStep(work, step);
    int worst = 0;
    // Only every third sample row and every second sample column are checked; each reference call
    // convolves every row of the aligned region.
    for (int y = al.top(); y <= al.bottom(); y += 3 * step)
        for (int x = al.left(); x <= al.right(); x += 2 * step)
            worst = std::max(worst, channelDistance(dst.pixel(x, y),
                                                    gaussianReference(src.get(), al, step, radius, x, y)));
    // Single against double precision may move a rounding of the intermediate or the result.
    QVERIFY2(worst <= 1, qPrintable(QString::number(worst)));
}

// The engine's strips against one call per pass over the whole rectangle.
void TestBlur::gaussianStripsEqualOneItem_data()
{
    QTest::addColumn<float>("radius");
    QTest::addColumn<int>("step");
    QTest::newRow("4") << 4.0f << 1;
    QTest::newRow("33 step 4") << 33.0f << 4;
}

void TestBlur::gaussianStripsEqualOneItem()
{
    QFETCH(float, radius);
    QFETCH(int, step);
    // 413 x 301 is wider than the 128-pixel strip width, so the engine splits the work into
    // several strips.
    auto src = randomSurface(QRect(0, 0, 413, 301), 17, 1);
    ImageSurface strips(src->rect()), whole(src->rect()), scratch(src->rect());
    GaussianBlurFilter f;
    f.setRadius(radius);
    const StepRect work(src->rect(), step);
    runSynchronously(&f, &strips, src.get(), work);
    // Reference chain: pass 0 into scratch, then pass 1 from scratch into whole, each as a single
    // item.
    runOneItem(&f, &scratch, src.get(), work, 0, src->rect());
    runOneItem(&f, &whole, &scratch, work, 1, src->rect());
    QString where;
    QVERIFY2(sameRegion(&strips, &whole, src->rect(), step, &where), qPrintable(where));
}

void TestBlur::gaussianInPlace()
{
    auto src = randomSurface(QRect(0, 0, 150, 110), 23, 1);
    ImageSurface separate(src->rect()), scratch(src->rect());
    GaussianBlurFilter f;
    f.setRadius(7.0f);
    const StepRect work(src->rect());
    // The separate chain runs first, since the in-place passes below overwrite the source it
    // reads.
    runOneItem(&f, &scratch, src.get(), work, 0, src->rect());
    runOneItem(&f, &separate, &scratch, work, 1, src->rect());
    // Both passes now read and write src itself; the result must match the separate chain bit for
    // bit.
    runOneItem(&f, src.get(), src.get(), work, 0, src->rect());
    runOneItem(&f, src.get(), src.get(), work, 1, src->rect());
    QString where;
    QVERIFY2(sameRegion(src.get(), &separate, src->rect(), 1, &where), qPrintable(where));
}

// A destination that covers only part of the work rectangle receives exactly the pixels a destination
// covering all of it receives there, and nothing is written outside it.
void TestBlur::smallerDestination_data()
{
    QTest::addColumn<int>("step");
    QTest::newRow("step 1") << 1;
    QTest::newRow("step 2") << 2;
}

void TestBlur::smallerDestination()
{
    QFETCH(int, step);
    auto src = randomSurface(QRect(0, 0, 90, 70), 41, 1);
    // The work area reaches 20 pixels left, 10 up, 30 right and 20 down past the 90 x 70 surface;
    // part is a 50 x 61 window inside it that starts above the surface.
    const QRect work(-20, -10, 140, 100);
    const QRect part(13, -4, 50, 61);
    BlurFilter blur;
    blur.setBlurX(9.0f);
    blur.setBlurY(5.0f);
    GaussianBlurFilter gauss;
    gauss.setRadius(5.0f);
    const QRect canvas(0, 0, 90, 70);
    QString where;

    ImageSurface wholeTent(work), partTent(part);
    runOneItem(&blur, &wholeTent, src.get(), StepRect(work, step), 0, canvas);
    runOneItem(&blur, &partTent, src.get(), StepRect(work, step), 0, canvas);
    // The tent reads only src, so inside part the partial destination must equal the whole one.
    QVERIFY2(sameRegion(&wholeTent, &partTent, part, step, &where), qPrintable(where));

    ImageSurface wholeScratch(work), whole(work), partScratch(part), partOut(part);
    runOneItem(&gauss, &wholeScratch, src.get(), StepRect(work, step), 0, canvas);
    runOneItem(&gauss, &whole, &wholeScratch, StepRect(work, step), 1, canvas);
    // The column pass of the partial run reads the complete first pass.
    runOneItem(&gauss, &partOut, &wholeScratch, StepRect(work, step), 1, canvas);
    QVERIFY2(sameRegion(&whole, &partOut, part, step, &where), qPrintable(where));
    // Pass 0 into the partial scratch, compared below with the full scratch.
    runOneItem(&gauss, &partScratch, src.get(), StepRect(work, step), 0, canvas);
    if (step == 1) {
        QVERIFY2(sameRegion(&wholeScratch, &partScratch, part, step, &where), qPrintable(where));
        return;
    }
    // Off step 1 the first pass into a surface holding the whole work rectangle leaves its samples
    // compact (sample (x, y) at the aligned corner c + ((x, y) - c) / step); into the smaller one,
    // which does not hold it, spread at their places.
    const QRect grid = StepRect::alignToStep(work, step);
    const QRect cells = StepRect::alignToStep(part, step);
    for (int y = cells.top(); y <= cells.bottom(); y += step)
        for (int x = cells.left(); x <= cells.right(); x += step) {
            // With grid corner (gx, gy) and step 2, sample (gx + 10, gy + 4) is looked up at (gx +
            // 5, gy + 2) in the full scratch.
            const quint32 compact =
                wholeScratch.pixel(grid.left() + (x - grid.left()) / step, grid.top() + (y - grid.top()) / step);
            if (compact != partScratch.pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("(%1, %2): %3 vs %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(compact, 8, 16, QLatin1Char('0'))
                                     .arg(partScratch.pixel(x, y), 8, 16, QLatin1Char('0'))));
        }
}

// The 256-bit path (where the processor has it) against the four-lane path, with leftover rows and
// columns in every group size.
void TestBlur::gaussianWideVectorsMatch_data()
{
    QTest::addColumn<float>("radius");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("bits");
    // Both 256 and 512 bits are compared with the 128-bit result for each radius and step.
    for (int bits : {256, 512}) {
        QTest::addRow("4, %d bits", bits) << 4.0f << 1 << bits;
        QTest::addRow("0, %d bits", bits) << 0.0f << 1 << bits;
        QTest::addRow("60 step 2, %d bits", bits) << 60.0f << 2 << bits;
        QTest::addRow("0.7 step 3, %d bits", bits) << 0.7f << 3 << bits;
    }
}

void TestBlur::gaussianWideVectorsMatch()
{
    QFETCH(float, radius);
    QFETCH(int, step);
    QFETCH(int, bits);
    // 413 x 301: groups of sixteen, eight, four and single lanes in both passes.
    auto src = randomSurface(QRect(0, 0, 413, 301), 43, 1);
    // 413 is 25 x 16 + 8 + 4 + 1 and 301 is 18 x 16 + 8 + 4 + 1, so each smaller group size occurs
    // once as a leftover.
    ImageSurface narrow(src->rect()), wide(src->rect());
    GaussianBlurFilter f;
    f.setRadius(radius);
    // Reference at 128 bits, then the width under test; the width is set to 512 before the
    // comparison, so a failure does not leave it narrowed.
    setGaussianVectorBits(128);
    runSynchronously(&f, &narrow, src.get(), StepRect(src->rect(), step));
    setGaussianVectorBits(bits);
    runSynchronously(&f, &wide, src.get(), StepRect(src->rect(), step));
    setGaussianVectorBits(512);
    QString where;
    QVERIFY2(sameRegion(&narrow, &wide, src->rect(), step, &where), qPrintable(where));
}

// Every way of running the Gaussian gives the pixels of one thread with four-lane vectors and whole
// lanes: the engine's strips on several threads, causal results in blocks recomputed from saved
// states, wider vectors, and in place. Sizes around the strip width (128), the block length (64) and
// the column groups (16, 32), single rows and columns, and a work rectangle beyond the surface.
void TestBlur::gaussianPathsAgree_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<float>("radius");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("margin");
    // Rows cover degenerate shapes, sizes on either side of 64 and 128, radius 0 and 400, steps 2
    // and 3, and margins of 13 and 9 beyond the surface.
    QTest::newRow("1 x 1") << QSize(1, 1) << 4.0f << 1 << 0;
    QTest::newRow("1 pixel wide") << QSize(1, 300) << 4.0f << 1 << 0;
    QTest::newRow("1 pixel tall") << QSize(300, 1) << 9.0f << 1 << 0;
    QTest::newRow("narrower than a strip") << QSize(50, 200) << 4.0f << 1 << 0;
    QTest::newRow("one block") << QSize(64, 64) << 3.0f << 1 << 0;
    QTest::newRow("one past a block") << QSize(65, 129) << 40.0f << 1 << 0;
    QTest::newRow("a strip and a bit, odd") << QSize(131, 97) << 7.5f << 1 << 0;
    QTest::newRow("three strips, odd") << QSize(301, 413) << 12.0f << 1 << 0;
    QTest::newRow("step 2, odd") << QSize(263, 141) << 6.0f << 2 << 0;
    QTest::newRow("step 3") << QSize(200, 190) << 30.0f << 3 << 0;
    QTest::newRow("radius 0") << QSize(77, 70) << 0.0f << 1 << 0;
    QTest::newRow("radius 400") << QSize(140, 150) << 400.0f << 1 << 0;
    QTest::newRow("beyond the surface") << QSize(90, 70) << 5.0f << 1 << 13;
    QTest::newRow("beyond the surface, step 2") << QSize(150, 81) << 5.0f << 2 << 9;
}

void TestBlur::gaussianPathsAgree()
{
    QFETCH(QSize, size);
    QFETCH(float, radius);
    QFETCH(int, step);
    QFETCH(int, margin);
    // The knobs go back to their defaults however the test ends.
    struct Restore
    {
        int threads;
        ~Restore()
        {
            // The destructor runs on every exit, including the early return of a failed QVERIFY,
            // so later slots see vector width 512 and the pool limit from initTestCase.
            setGaussianVectorBits(512);
            setGaussianWholeLaneBytes(gaussianWholeLaneBytes());
            workerPool()->setMaxThreadCount(threads);
        }
    } restore{m_threads};
    // The surface's corner is at (3, -2), away from the origin.
    auto src = randomSurface(QRect(QPoint(3, -2), size), 47, 1);
    src->setOutsideColour(0x80ff4020u);
    // The margin widens the work area beyond the surface on every side for the last two rows.
    const QRect work = src->rect().adjusted(-margin, -margin, margin, margin);
    GaussianBlurFilter f;
    f.setRadius(radius);
    // Sets all three knobs before each run, so no setting carries over from the previous variant.
    auto runWith = [&](int threads, int bits, size_t wholeBytes, ImageSurface* out) {
        workerPool()->setMaxThreadCount(threads);
        setGaussianVectorBits(bits);
        setGaussianWholeLaneBytes(wholeBytes);
        runSynchronously(&f, out, src.get(), StepRect(work, step));
    };
    // The largest size_t selects whole lanes for any size; 0 selects blocks, as the variant names
    // say.
    const size_t always = std::numeric_limits<size_t>::max();
    ImageSurface reference(work);
    // Reference: one thread, 128-bit vectors, whole lanes.
    runWith(1, 128, always, &reference);

    struct Variant
    {
        const char* name;
        int threads, bits;
        size_t wholeBytes;
    };
    // Variants mix 1, 2 and 4 threads, widths of 128, 256 and 512 bits, and block or whole-lane
    // computation.
    const Variant variants[] = {
        {"threaded", 4, 512, gaussianWholeLaneBytes()},  {"threaded, blocks", 4, 512, 0},
        {"one thread, blocks, 128 bits", 1, 128, 0},     {"two threads, blocks, 256 bits", 2, 256, 0},
        {"one thread, whole, 512 bits", 1, 512, always},
    };
    QString where;
    // Each variant is compared bit for bit with the reference over every sample of the work area.
    for (const Variant& v : variants) {
        ImageSurface out(work);
        runWith(v.threads, v.bits, v.wholeBytes, &out);
        QVERIFY2(sameRegion(&reference, &out, work, step, &where),
                 qPrintable(QLatin1String(v.name) + u' ' + where));
    }

    // In place, in blocks, each pass as one item reading the surface it writes, against the same
    // items on separate surfaces in four-lane vectors and whole lanes.
    if (margin == 0) {
        ImageSurface scratch(work), separate(work), inPlace(src->rect());
        setGaussianVectorBits(128);
        setGaussianWholeLaneBytes(always);
        runOneItem(&f, &scratch, src.get(), StepRect(work, step), 0, work);
        runOneItem(&f, &separate, &scratch, StepRect(work, step), 1, work);
        setGaussianVectorBits(512);
        setGaussianWholeLaneBytes(0);
        // inPlace receives the source pixels before both passes read and write it.
        std::copy_n(src->constBits(), src->pixelCount(), inPlace.bits());
        runOneItem(&f, &inPlace, &inPlace, StepRect(work, step), 0, work);
        runOneItem(&f, &inPlace, &inPlace, StepRect(work, step), 1, work);
        QVERIFY2(sameRegion(&separate, &inPlace, work, step, &where),
                 qPrintable(QLatin1String("in place ") + where));
    }
}

// A destination large enough to be mapped on its own (whole cache lines aligned) with streamed column
// output, on several threads, against the cached stores.
void TestBlur::gaussianStreamedColumns()
{
    struct Restore
    {
        int threads;
        ~Restore()
        {
            setGaussianStreamingBytes(gaussianStreamingBytes());
            workerPool()->setMaxThreadCount(threads);
        }
    } restore{m_threads};
    // 512 x 4100 pixels: 8.4 MB per surface.
    auto src = randomSurface(QRect(0, 0, 512, 4100), 53, 1);
    GaussianBlurFilter f;
    f.setRadius(3.0f);
    ImageSurface cached(src->rect()), streamed(src->rect());
    // At least four threads, so several strips write the destination at the same time.
    workerPool()->setMaxThreadCount(std::max(4, m_threads));
    // The largest threshold keeps the cached stores; a threshold of 0 streams the column output.
    setGaussianStreamingBytes(std::numeric_limits<qint64>::max());
    runSynchronously(&f, &cached, src.get(), StepRect(src->rect()));
    setGaussianStreamingBytes(0);
    runSynchronously(&f, &streamed, src.get(), StepRect(src->rect()));
    QString where;
    QVERIFY2(sameRegion(&cached, &streamed, src->rect(), 1, &where), qPrintable(where));
}

void TestBlur::threadedEqualsSingleThreaded_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<float>("radius");
    // Radii 17 and 12 on a 1300 x 700 surface, which spans more than two 512-pixel tiles across.
    QTest::newRow("tent") << "BlurFilter" << 17.0f;
    QTest::newRow("gaussian") << "GaussianBlurFilter" << 12.0f;
}

void TestBlur::threadedEqualsSingleThreaded()
{
    QFETCH(QString, filter);
    QFETCH(float, radius);
    std::unique_ptr<Filter> f;
    // The filter type comes from the data row; BlurFilter gets the radius on both axes via
    // setBlurSize.
    if (filter == QLatin1String("BlurFilter")) {
        auto b = std::make_unique<BlurFilter>();
        b->setBlurSize(radius);
        f = std::move(b);
    } else {
        auto g = std::make_unique<GaussianBlurFilter>();
        g->setRadius(radius);
        f = std::move(g);
    }
    auto src = randomSurface(QRect(0, 0, 1300, 700), 29, 1);
    ImageSurface single(src->rect()), threaded(src->rect());
    workerPool()->setMaxThreadCount(1);
    runSynchronously(f.get(), &single, src.get(), StepRect(src->rect()));
    workerPool()->setMaxThreadCount(std::max(4, m_threads));
    runSynchronously(f.get(), &threaded, src.get(), StepRect(src->rect()));
    // The pool limit goes back to its initial value before the comparison, so a failure does not
    // leave it raised.
    workerPool()->setMaxThreadCount(m_threads);
    QString where;
    QVERIFY2(sameRegion(&single, &threaded, src->rect(), 1, &where), qPrintable(where));
}

// Counters and stop flags: rows-total covers both stages of the tent and the lanes of a Gaussian
// pass; a cancelled run of mode 1 stops after the first row, one of mode 0 runs on, and an aborted
// run of either mode stops.
void TestBlur::rowLoopContract_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("pass");
    QTest::addColumn<int>("runMode");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<bool>("aborted");
    QTest::addColumn<int>("expectedTotal");
    QTest::addColumn<bool>("completes");
    // A 40 x 30 region; tent radii 5 (horizontal) and 3 (vertical): 30 + 2 x 3 - 2 source rows and
    // 30 rows written.
    QTest::newRow("tent") << "tent" << 0 << 1 << false << false << 64 << true;
    QTest::newRow("tent cancelled") << "tent" << 0 << 1 << true << false << 64 << false;
    QTest::newRow("tent cancelled preview") << "tent" << 0 << 0 << true << false << 64 << true;
    QTest::newRow("tent aborted preview") << "tent" << 0 << 0 << false << true << 64 << false;
    // The Gaussian rows pass counts one lane per row (30), the columns pass one per column (40);
    // the filter keeps its default radius 4.
    QTest::newRow("gaussian rows") << "gaussian" << 0 << 1 << false << false << 30 << true;
    QTest::newRow("gaussian columns") << "gaussian" << 1 << 1 << false << false << 40 << true;
    QTest::newRow("gaussian cancelled") << "gaussian" << 1 << 1 << true << false << 40 << false;
    QTest::newRow("gaussian cancelled preview") << "gaussian" << 0 << 0 << true << false << 30 << true;
    QTest::newRow("gaussian aborted") << "gaussian" << 0 << 0 << false << true << 30 << false;
}

void TestBlur::rowLoopContract()
{
    QFETCH(QString, filter);
    QFETCH(int, pass);
    QFETCH(int, runMode);
    QFETCH(bool, cancelled);
    QFETCH(bool, aborted);
    QFETCH(int, expectedTotal);
    QFETCH(bool, completes);
    BlurFilter blur;
    blur.setBlurX(5.0f);
    blur.setBlurY(3.0f);
    GaussianBlurFilter gauss;
    Filter* f = filter == QLatin1String("tent") ? static_cast<Filter*>(&blur) : &gauss;
    // The stop flags are set directly on the filter before runTile starts, so they take effect
    // from its first row.
    f->cancelled = cancelled;
    f->aborted = aborted;
    auto src = randomSurface(QRect(0, 0, 40, 30), 31, 0);
    // dst starts filled with a marker, so pixels the run leaves untouched stay recognisable.
    const quint32 marker = 0x12345678u;
    auto dst = filledSurface(src->rect(), marker);
    FilterProcess item(nullptr, f, src.get(), src.get(), dst.get(), StepRect(src->rect()), runMode, pass,
                       src->rect());
    item.passState = f->beginPass(pass);
    f->runTile(dst.get(), src.get(), &item);
    // rowsTotal holds the full count whether or not the run stops early.
    QCOMPARE(item.rowsTotal.load(), expectedTotal);
    if (completes) {
        QCOMPARE(item.rowsDone.load(), expectedTotal);
        for (qsizetype i = 0; i < dst->pixelCount(); ++i)
            QVERIFY(dst->constBits()[i] != marker);
    } else {
        // A stopped run counts exactly one row and leaves every destination pixel at the marker.
        QCOMPARE(item.rowsDone.load(), 1);
        for (qsizetype i = 0; i < dst->pixelCount(); ++i)
            QCOMPARE(dst->constBits()[i], marker);
    }
}

// Radii from files and presets may be anything; the kernels clamp them and never crash. NaN and
// negative radii blur like 0, huge ones like the largest radius.
void TestBlur::hostileRadii_data()
{
    QTest::addColumn<float>("radius");
    QTest::addColumn<float>("equivalent");
    QTest::addColumn<int>("step");
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Besides NaN and negatives, -inf and the denormal 1e-40 expect the result of radius 0; inf,
    // 3e38 and 1500 expect that of 1000.
    QTest::newRow("NaN") << nan << 0.0f << 1;
    QTest::newRow("negative") << -7.0f << 0.0f << 1;
    QTest::newRow("negative huge step 2") << -1e30f << 0.0f << 2;
    QTest::newRow("-inf") << -inf << 0.0f << 1;
    QTest::newRow("inf") << inf << 1000.0f << 1;
    QTest::newRow("huge step 3") << 3e38f << 1000.0f << 3;
    QTest::newRow("beyond controls") << 1500.0f << 1000.0f << 1;
    QTest::newRow("denormal") << 1e-40f << 0.0f << 1;
}

void TestBlur::hostileRadii()
{
    QFETCH(float, radius);
    QFETCH(float, equivalent);
    QFETCH(int, step);
    // 48 x 40 random surface; each radius is compared with its equivalent through the free kernels
    // first, then run through the filters.
    auto src = randomSurface(QRect(0, 0, 48, 40), 37, 1);
    const StepRect work(src->rect(), step);
    const QSize canvas = src->size();
    ImageSurface a(src->rect()), b(src->rect()), scratch(src->rect());
    QString where;

    // tentBlur takes both radii and the canvas size directly, without the filter's setters.
    tentBlur(&a, src.get(), work, radius, radius, canvas);
    tentBlur(&b, src.get(), work, equivalent, equivalent, canvas);
    QVERIFY2(sameRegion(&a, &b, src->rect(), step, &where), qPrintable(where));

    // Gaussian chain: rows into scratch, then columns into the output; scratch is reused for the
    // equivalent chain after a has been written.
    gaussianBlurPass(&scratch, src.get(), work, radius, GaussianDirection::Rows);
    gaussianBlurPass(&a, &scratch, work, radius, GaussianDirection::Columns);
    gaussianBlurPass(&scratch, src.get(), work, equivalent, GaussianDirection::Rows);
    gaussianBlurPass(&b, &scratch, work, equivalent, GaussianDirection::Columns);
    QVERIFY2(sameRegion(&a, &b, src->rect(), step, &where), qPrintable(where));

    // Through the filters, as a parameter map from a file would set them.
    BlurFilter blur;
    GaussianBlurFilter gauss;
    QVariantMap params;
    // Both keys go into one map, and the same map is given to both filters.
    params.insert(QStringLiteral("blurX"), radius);
    params.insert(QStringLiteral("radius"), radius);
    blur.setParams(params);
    gauss.setParams(params);
    // These runs are not compared; they must return, and the input rectangles must still cover the
    // original, as a zero margin for negative radii does.
    runSynchronously(&blur, &a, src.get(), work);
    runSynchronously(&gauss, &b, src.get(), work);
    QVERIFY(blur.inputRect(src->rect()).contains(src->rect()));
    QVERIFY(gauss.inputRect(src->rect()).contains(src->rect()));
}

// A hard-edged box in a mask (coverage in the low byte of opaque grey pixels) gets a soft, monotone
// edge: half coverage at the box edge, full deep inside and none far outside; the ramp's width
// follows the radius.
void TestBlur::featherSelection()
{
    // 200 x 160 mask, opaque black, with a white box at x 50..149 and y 40..119; row 80 crosses
    // the box's middle.
    const QRect canvas(0, 0, 200, 160);
    auto mask = filledSurface(canvas, 0xff000000u);
    mask->setMono(true);
    mask->fillRect(0xffffffffu, StepRect(QRect(50, 40, 100, 80)));
    FeatherSelectionFilter f;
    f.setRadius(6.0f);
    ImageSurface dst(canvas);
    runSynchronously(&f, &dst, mask.get(), StepRect(canvas));
    // Coverage is read from the low byte of the output.
    auto coverage = [&](int x, int y) { return int(dst.pixel(x, y) & 0xff); };
    const int y = 80;
    // Coverage never falls from x 0 to 99, the box's left half up to its centre.
    for (int x = 1; x < 100; ++x)
        QVERIFY(coverage(x, y) >= coverage(x - 1, y));
    // x 10 lies 40 pixels left of the edge, past the margin of 24 that radius 6 gives in
    // gaussianInputRect; x 100 is 50 pixels inside.
    QCOMPARE(coverage(10, y), 0);
    QCOMPARE(coverage(100, y), 255);
    // Pixels 49 (outside) and 50 (inside) sit symmetrically about the edge, so their coverages sum
    // to about 255, within 2.
    QVERIFY(std::abs(coverage(49, y) + coverage(50, y) - 255) <= 2);
    // x 44 and x 55 lie within six pixels of the edge and must both be partial.
    QVERIFY(coverage(44, y) > 0);
    QVERIFY(coverage(55, y) < 255);
    for (int x = 0; x < 200; x += 7) {
        // The output stays opaque and grey at every seventh column: alpha 255 and equal low and
        // second bytes.
        QCOMPARE(dst.pixel(x, y) >> 24, 0xffu);
        const quint32 p = dst.pixel(x, y);
        QCOMPARE((p >> 8) & 0xff, p & 0xff);
    }
}

// QTEST_GUILESS_MAIN builds a main without a GUI application; the moc include supplies the
// meta-object code for the slots declared in this file.
QTEST_GUILESS_MAIN(TestBlur)
#include "tst_blur.moc"
