// The detail filters (Boost Detail, Enhance Clarity, Local Contrast, Soften Skin, Surface Blur, Sharpen,
// High Pass) pinned to their output: each row runs the filter on the worker pool, on one thread and as
// one work item, and the pool's output must hash to the value captured from the straightforward
// per-pixel kernels these filters had before their row kernels were vectorised. Every row is run at
// each vector width of the row kernels (the processor's best, AVX2, the SSE2 baseline), which must all
// give the same bits. The rows cover preview steps 1, 2 and 4, odd sizes, layers off the origin, any
// alpha, regions cut at the layer's edges, small selection-sized regions and extreme parameters. The
// formulas themselves are checked against slow references in tst_sharpening, tst_clarity and
// tst_edgepreserving.

#include "effects/BoostDetailFilter.h"
#include "effects/ClarityFilter.h"
#include "effects/DetailRows.h"
#include "effects/HighPassFilter.h"
#include "effects/LocalContrastFilter.h"
#include "effects/SmoothSkinFilter.h"
#include "effects/SurfaceBlurFilter.h"
#include "effects/UnsharpMaskFilter.h"
#include "support/EffectTesting.h"

#include <QTest>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using namespace EffectTesting;

namespace {

std::unique_ptr<Filter> makeDetailFilter(const QString& className)
{
    if (className == QLatin1String("BoostDetailFilter")) return std::make_unique<BoostDetailFilter>();
    if (className == QLatin1String("ClarityFilter")) return std::make_unique<ClarityFilter>();
    if (className == QLatin1String("LocalContrastFilter")) return std::make_unique<LocalContrastFilter>();
    if (className == QLatin1String("SmoothSkinFilter")) return std::make_unique<SmoothSkinFilter>();
    if (className == QLatin1String("SurfaceBlurFilter")) return std::make_unique<SurfaceBlurFilter>();
    if (className == QLatin1String("UnsharpMaskFilter")) return std::make_unique<UnsharpMaskFilter>();
    if (className == QLatin1String("HighPassFilter")) return std::make_unique<HighPassFilter>();
    return nullptr;
}

} // namespace

class TestDetailPins : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        setSurfaceBlurVectorBits(0);
        setSurfaceBlurNarrowSumBound(-1);
        setDetailRowsVectorBits(0);
    }
    void pixelsPinned_data();
    void pixelsPinned();
    void surfaceBlurWidthsAgree_data();
    void surfaceBlurWidthsAgree();
    void surfaceBlurQuotientsAreDivisions_data();
    void surfaceBlurQuotientsAreDivisions();
    void surfaceBlurFixedPointsRoundHalfAway_data();
    void surfaceBlurFixedPointsRoundHalfAway();
    void clarityRowsEveryLevelPair_data();
    void clarityRowsEveryLevelPair();
    void highPassRowsEveryLevelPair();
    void unsharpRowsMatchPixels_data();
    void unsharpRowsMatchPixels();
};

void TestDetailPins::pixelsPinned_data()
{
    const QRect photo(0, 0, 151, 109), offset(-9, 5, 133, 97);
    const QRect cut(-30, 40, 120, 200), selection(23, 17, 61, 45), selection4(21, 13, 63, 47), small(37, 29, 9, 7);
    const QVariantMap none;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const PinnedRun rows[] = {
        // Boost Detail: the surface blur, then the luminance detail amplified.
        {"boost, step 1", "BoostDetailFilter", none, photo, 2, photo, 1, 0xaacdf950fa73c228ull},
        {"boost, step 2", "BoostDetailFilter", none, photo, 2, photo, 2, 0xcce888a01916e528ull},
        {"boost, step 4", "BoostDetailFilter", none, photo, 2, photo, 4, 0x9765f528af3e6261ull},
        {"boost, noise, any alpha, offset layer, step 2", "BoostDetailFilter", none, offset, 1, offset, 2, 0x9f62e3022eed740aull},
        {"boost, strong, cut at the edges", "BoostDetailFilter", {{"boost", 40.0f}, {"radius", 3.0f}}, photo, 0, cut, 1, 0x8109ca6d7d74df3cull},
        {"boost, strong, cut at the edges, step 2", "BoostDetailFilter", {{"boost", 40.0f}}, photo, 0, cut, 2, 0x541c080cb9260849ull},
        {"boost, negative, step 2", "BoostDetailFilter", {{"boost", -3.5f}, {"threshold", 0.05f}}, photo, 2, photo, 2, 0xcdfc95c6871ce963ull},
        {"boost, zero, selection, step 1", "BoostDetailFilter", {{"boost", 0.0f}}, photo, 0, selection, 1, 0x4911256e0a52c09dull},
        {"boost, selection, step 4", "BoostDetailFilter", {{"boost", 2.5f}}, photo, 2, selection4, 4, 0xce26e2b3d042874cull},
        {"boost, infinite, small region, step 2", "BoostDetailFilter", {{"boost", inf}}, photo, 0, small, 2, 0x52aa6b008208a56full},
        {"boost, not a number, step 2", "BoostDetailFilter", {{"boost", nan}}, photo, 0, photo, 2, 0x6d55622630419c1eull},
        // Surface Blur itself.
        {"surface, step 1", "SurfaceBlurFilter", none, photo, 2, photo, 1, 0xddf8c585f4d66124ull},
        {"surface, step 2", "SurfaceBlurFilter", none, photo, 2, photo, 2, 0xdcc6fb2b79975229ull},
        {"surface, noise, any alpha, offset layer, step 4", "SurfaceBlurFilter", {{"radius", 13.0f}}, offset, 1, offset, 4, 0x0e1732db5d84d657ull},
        {"surface, sharp, cut at the edges, step 2", "SurfaceBlurFilter", {{"radius", 2.0f}, {"threshold", 0.0f}}, photo, 0, cut, 2, 0x1c559bf8e8a5f27bull},
        {"surface, flat, selection, step 2", "SurfaceBlurFilter", {{"radius", 25.0f}, {"threshold", 3.0f}}, photo, 2, selection, 2, 0x5f5321557dbd378aull},
        // Enhance Clarity and Soften Skin: the tent blur, the high pass, the blend.
        {"clarity, step 1", "ClarityFilter", none, photo, 2, photo, 1, 0x85c0f3e191d51e2eull},
        {"clarity, step 2", "ClarityFilter", {{"blurX", 9.0f}, {"blurY", 9.0f}}, photo, 2, photo, 2, 0x6f1a50087822d9cfull},
        {"clarity, step 4", "ClarityFilter", {{"blurX", 9.0f}, {"blurY", 9.0f}}, photo, 2, photo, 4, 0x5b85c523fc9def07ull},
        {"clarity, full, noise, any alpha, offset layer", "ClarityFilter", {{"amount", 1.0f}}, offset, 1, offset, 1, 0x10cf782966d967e3ull},
        {"clarity, negative, cut at the edges, step 2", "ClarityFilter", {{"amount", -1.0f}, {"blurX", 5.0f}, {"blurY", 3.0f}}, photo, 0, cut, 2, 0xb092181c0363651cull},
        {"clarity, selection, step 2", "ClarityFilter", {{"amount", 0.6f}}, photo, 0, selection, 2, 0xa808c951c73a8699ull},
        {"clarity, small region, step 2", "ClarityFilter", {{"amount", -0.3f}}, photo, 2, small, 2, 0x9da18f45e728f9c4ull},
        {"skin, step 1", "SmoothSkinFilter", none, photo, 2, photo, 1, 0x4df1d7e700308877ull},
        {"skin, strong, step 2", "SmoothSkinFilter", {{"strength", 1.0f}, {"blurX", 6.0f}, {"blurY", 6.0f}}, photo, 0, photo, 2, 0xb856bb701197237full},
        {"skin, any alpha, offset layer, step 4", "SmoothSkinFilter", {{"strength", 0.4f}}, offset, 1, offset, 4, 0xb64d141568d3adc4ull},
        {"skin, reversed, selection, step 1", "SmoothSkinFilter", {{"strength", -0.8f}}, photo, 0, selection, 1, 0x5beea5a422b4e8dcull},
        // Sharpen and Local Contrast: the Gaussian blur, then the luminance ramp.
        {"sharpen, step 1", "UnsharpMaskFilter", none, photo, 2, photo, 1, 0xdd81962c640d200bull},
        {"sharpen, step 2", "UnsharpMaskFilter", none, photo, 2, photo, 2, 0x841c40ddecdea7d5ull},
        {"sharpen, step 4", "UnsharpMaskFilter", {{"radius", 6.0f}}, photo, 2, photo, 4, 0xe6989362e44333eeull},
        {"sharpen, noise, any alpha, offset layer, step 2", "UnsharpMaskFilter", none, offset, 1, offset, 2, 0x45211ca556286755ull},
        {"sharpen, ramp 30, cut at the edges", "UnsharpMaskFilter", {{"threshold", 30}}, photo, 0, cut, 1, 0xc2fb4e1aa51f9d10ull},
        {"sharpen, ramp 30, cut at the edges, step 2", "UnsharpMaskFilter", {{"threshold", 30}, {"amount", 4.0f}}, photo, 0, cut, 2, 0xf0712b61c24e95f9ull},
        {"sharpen, ramp 8", "UnsharpMaskFilter", {{"threshold", 8}, {"amount", 0.7f}}, photo, 0, photo, 1, 0x98c68b0be6e3d84cull},
        {"sharpen, threshold 255", "UnsharpMaskFilter", {{"threshold", 255}, {"amount", 20.0f}}, photo, 0, photo, 2, 0x2c916b8bfeb18ad2ull},
        {"sharpen, threshold beyond, weak", "UnsharpMaskFilter", {{"threshold", 400}, {"amount", 0.2f}}, photo, 0, photo, 2, 0x63de7897cc2de4a3ull},
        {"sharpen, negative, selection, step 2", "UnsharpMaskFilter", {{"amount", -2.0f}}, photo, 0, selection, 2, 0xa2e2361c15df69ebull},
        {"sharpen, huge, selection, step 4", "UnsharpMaskFilter", {{"amount", 1e30f}}, photo, 0, selection4, 4, 0x4d54d8a109e93acaull},
        {"sharpen, infinite", "UnsharpMaskFilter", {{"amount", inf}, {"threshold", 10}}, photo, 0, photo, 1, 0x5d63512a5bf17fd1ull},
        {"sharpen, not a number, small region, step 2", "UnsharpMaskFilter", {{"amount", nan}}, photo, 0, small, 2, 0x763141e6b3128050ull},
        {"local contrast, step 1", "LocalContrastFilter", none, photo, 2, photo, 1, 0xa4bbdc66ea30c0c9ull},
        {"local contrast, step 2", "LocalContrastFilter", none, photo, 2, photo, 2, 0x78eaee351529d47eull},
        {"local contrast, any alpha, offset layer, step 4", "LocalContrastFilter", {{"radius", 12.0f}}, offset, 1, offset, 4, 0x9adb7313f9d51554ull},
        // High Pass.
        {"high pass, step 1", "HighPassFilter", none, photo, 2, photo, 1, 0x4a91305fa6e5d4c3ull},
        {"high pass, step 2", "HighPassFilter", none, photo, 2, photo, 2, 0x78f75689845d8725ull},
        {"high pass, step 4", "HighPassFilter", {{"radius", 10.0f}}, photo, 2, photo, 4, 0xcd185ac84ffd8fc5ull},
        {"high pass, noise, any alpha, offset layer, step 2", "HighPassFilter", {{"radius", 1.0f}}, offset, 1, offset, 2, 0xc018119d8c4209bdull},
        {"high pass, cut at the edges", "HighPassFilter", {{"radius", 30.0f}}, photo, 0, cut, 1, 0xefe8fa6f55e6a52aull},
        {"high pass, selection, step 2", "HighPassFilter", none, photo, 0, selection, 2, 0xfdaae22e39abda41ull},
        {"high pass, small region, step 2", "HighPassFilter", none, photo, 0, small, 2, 0x16f2038679c6b10cull},
    };
    addPinnedRuns(rows);
}

void TestDetailPins::pixelsPinned()
{
    const auto [className, parameters, layer, alphaMode, region, step, hash] = currentPinnedRun();
    auto f = makeDetailFilter(className);
    QVERIFY(f);
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        QVERIFY2(f->metaObject()->indexOfProperty(qPrintable(it.key())) >= 0, qPrintable(it.key()));
        QVERIFY(f->setProperty(qPrintable(it.key()), it.value()));
    }
    auto src = randomSurface(layer, 91, alphaMode);
    // The surface blur sums its coefficients in 32 bits while the windows' sums fit and moves a work item
    // to 64 bits at the first window that might not: besides the window's own bound, a bound of 0 moves
    // every item at its first output row, and 2^19 (a half) somewhere inside, wherever the image has it.
    const bool surface = className == QLatin1String("SurfaceBlurFilter") || className == QLatin1String("BoostDetailFilter");
    const std::vector<int64_t> bounds = surface ? std::vector<int64_t>{-1, 0, 1 << 19} : std::vector<int64_t>{-1};
    for (const int64_t bound : bounds) {
        setSurfaceBlurNarrowSumBound(bound);
        for (const int bits : {0, 256, 128}) {
            setSurfaceBlurVectorBits(bits);
            setDetailRowsVectorBits(bits);
            const QString mismatch = pinnedRunMismatch(f.get(), src.get(), StepRect(region, step), hash);
            QVERIFY2(mismatch.isEmpty(),
                     qPrintable(QStringLiteral("%1 bits, 32-bit sums up to %2: %3").arg(bits).arg(bound).arg(mismatch)));
        }
    }
}

// The surface blur's quotients are divisions in the SSE2 baseline and fused multiply-add corrections in
// the wider kernels: over a grid of windows and regularisations (tiny to huge) and both kinds of
// image, every width must give the baseline's pixels.
void TestDetailPins::surfaceBlurWidthsAgree_data()
{
    QTest::addColumn<float>("radius");
    QTest::addColumn<float>("threshold");
    QTest::addColumn<int>("alphaMode");
    QTest::addColumn<int>("step");
    for (const float radius : {1.0f, 4.0f, 17.0f})
        for (const float threshold : {0.0f, 0.02f, 0.4f, 7.0f, 100.0f})
            for (const int alphaMode : {1, 2})
                QTest::addRow("radius %g, threshold %g, %s", double(radius), double(threshold),
                              alphaMode == 1 ? "noise" : "gradients")
                    << radius << threshold << alphaMode << (radius > 10.0f ? 2 : 1);
}

void TestDetailPins::surfaceBlurWidthsAgree()
{
    QFETCH(float, radius);
    QFETCH(float, threshold);
    QFETCH(int, alphaMode);
    QFETCH(int, step);
    SurfaceBlurFilter f;
    f.setRadius(radius);
    f.setThreshold(threshold);
    auto src = randomSurface(QRect(0, 0, 97, 83), 17, alphaMode);
    const StepRect work(src->rect(), step);
    ImageSurface baseline(src->rect());
    baseline.fill(0);
    QCOMPARE(setSurfaceBlurVectorBits(128), 128);
    runUntiled(&f, &baseline, src.get(), work, src->rect());
    for (const int bits : {256, 512}) {
        if (setSurfaceBlurVectorBits(bits) != bits) continue;
        ImageSurface wide(src->rect());
        wide.fill(0);
        runUntiled(&f, &wide, src.get(), work, src->rect());
        QString where;
        QVERIFY2(sameRegion(&baseline, &wide, src->rect(), 1, &where), qPrintable(QStringLiteral("%1 bits: %2").arg(bits).arg(where)));
    }
}

// The quotients of the coefficient rows at every width are the IEEE divisions: the window sums over
// their divisors 255 n and 255^2 n (every sum for a few windows, the top of the range for the largest),
// and random doubles of the magnitudes the solve meets, with significands of all ones among them.
void TestDetailPins::surfaceBlurQuotientsAreDivisions_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("window");
    QTest::addRow("means, window 1") << 0 << 1;
    QTest::addRow("means, window 9") << 0 << 9;
    QTest::addRow("means, window 201") << 0 << 201;
    QTest::addRow("products, window 3") << 1 << 3;
    QTest::addRow("products, window 9") << 1 << 9;
    QTest::addRow("products, window 201") << 1 << 201;
    QTest::addRow("random doubles") << 2 << 0;
}

void TestDetailPins::surfaceBlurQuotientsAreDivisions()
{
    QFETCH(int, kind);
    QFETCH(int, window);
    std::vector<double> x, d;
    const double n = double(window) * double(window);
    const double divisor = kind == 0 ? 255.0 * n : 255.0 * 255.0 * n;
    const qint64 top = qint64(kind == 0 ? 255.0 * n : 65025.0 * n);
    if (kind < 2) {
        // Every sum up to 600000, then the last 400000 below the largest.
        for (qint64 v = 0; v <= std::min<qint64>(top, 600000); ++v)
            x.push_back(double(v));
        for (qint64 v = std::max<qint64>(600001, top - 400000); v <= top; ++v)
            x.push_back(double(v));
        d.assign(x.size(), divisor);
    } else {
        quint64 state = 0x9e3779b97f4a7c15ull;
        auto next = [&state] {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            return state;
        };
        auto value = [&next](int ones) {
            const quint64 r = next();
            quint64 mantissa = r & 0x000fffffffffffffull;
            if (ones) mantissa |= 0x000fffffffffff00ull;
            const quint64 exponent = quint64(1023 - 60 + int((r >> 52) % 121)); // 2^-60 .. 2^60
            const quint64 bits = (r >> 63) << 63 | exponent << 52 | mantissa;
            double v;
            std::memcpy(&v, &bits, sizeof v);
            return v;
        };
        for (int i = 0; i < 1000000; ++i) {
            x.push_back(value(i % 4 == 1));
            d.push_back(value(i % 4 == 0));
        }
    }
    std::vector<double> out(x.size());
    for (const int bits : {128, 256, 512}) {
        if (setSurfaceBlurVectorBits(bits) != bits) continue;
        surfaceBlurQuotients(x.data(), d.data(), int(x.size()), out.data());
        for (size_t i = 0; i < x.size(); ++i)
            if (!(out[i] == x[i] / d[i]))
                QFAIL(qPrintable(QStringLiteral("%1 bits: %2 / %3 gave %4, not %5")
                                     .arg(bits)
                                     .arg(x[i], 0, 'g', 17)
                                     .arg(d[i], 0, 'g', 17)
                                     .arg(out[i], 0, 'g', 17)
                                     .arg(x[i] / d[i], 0, 'g', 17)));
    }
}

// The coefficients are stored in 2^-20 fixed point: clamped to +-1024 (not a number as 0), then rounded
// to the nearest whole number with halves away from zero - std::round's rule - at every width. The
// ties and their neighbouring doubles are where a rounding by an added half goes wrong.
void TestDetailPins::surfaceBlurFixedPointsRoundHalfAway_data()
{
    QTest::addColumn<int>("kind");
    QTest::addRow("ties and their neighbours") << 0;
    QTest::addRow("clamps, infinities, not a number, zeros") << 1;
    QTest::addRow("random doubles") << 2;
}

void TestDetailPins::surfaceBlurFixedPointsRoundHalfAway()
{
    QFETCH(int, kind);
    std::vector<double> v;
    const double unit = 1.0 / 1048576.0;
    if (kind == 0) {
        for (int k = -3000; k <= 3000; ++k) {
            const double tie = (double(k) + 0.5) * unit;
            v.push_back(tie);
            v.push_back(std::nextafter(tie, 0.0));
            v.push_back(std::nextafter(tie, tie < 0 ? -2.0 : 2.0));
            v.push_back(double(k) * unit);
        }
        // Ties at the top of the range, where the fraction has the fewest bits.
        for (double t : {1023.5 / 1048576.0, 1024.0 - 0.5 * unit, 1024.0 - 1.5 * unit, 512.0 - 0.5 * unit, 0.5 * unit,
                         0.25 * unit, std::nextafter(0.5 * unit, 0.0)}) {
            v.push_back(t);
            v.push_back(-t);
            v.push_back(std::nextafter(t, 0.0));
            v.push_back(-std::nextafter(t, 0.0));
        }
    } else if (kind == 1) {
        const double inf = std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (double t : {0.0, -0.0, 1024.0, -1024.0, std::nextafter(1024.0, 0.0), std::nextafter(1024.0, 2048.0),
                         std::nextafter(-1024.0, 0.0), std::nextafter(-1024.0, -2048.0), 1e300, -1e300, inf, -inf, nan,
                         -nan, std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min()})
            v.push_back(t);
    } else {
        quint64 state = 0x2545f4914f6cdd1dull;
        for (int i = 0; i < 200000; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            // Magnitudes 2^-30 .. 2^11, both signs.
            const double m = std::ldexp(double(state >> 11) / 9007199254740992.0, int(state % 42) - 30);
            v.push_back(state & 1 ? -m : m);
        }
    }
    // Odd counts leave a remainder after the whole vectors.
    v.push_back(0.75 * unit);
    std::vector<qint32> out(v.size());
    for (const int bits : {128, 256, 512}) {
        if (setSurfaceBlurVectorBits(bits) != bits) continue;
        surfaceBlurFixedPoints(v.data(), int(v.size()), out.data());
        for (size_t i = 0; i < v.size(); ++i) {
            const double c = std::isnan(v[i]) ? 0.0 : std::min(1024.0, std::max(-1024.0, v[i]));
            const qint32 expected = qint32(std::round(c * 1048576.0));
            if (out[i] != expected)
                QFAIL(qPrintable(QStringLiteral("%1 bits: %2 gave %3, not %4")
                                     .arg(bits)
                                     .arg(v[i], 0, 'g', 17)
                                     .arg(out[i])
                                     .arg(expected)));
        }
    }
}

// The clarity rows at every width against the high pass written out per channel, for every pair of
// source and blurred levels in every channel, both signs of the amount, with a row length that leaves a
// remainder after the whole vectors.
void TestDetailPins::clarityRowsEveryLevelPair_data()
{
    QTest::addColumn<bool>("invert");
    QTest::addRow("positive amount") << false;
    QTest::addRow("negative amount") << true;
}

void TestDetailPins::clarityRowsEveryLevelPair()
{
    QFETCH(bool, invert);
    std::vector<quint32> s, q;
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            s.push_back(quint32(a ^ 0x5a) << 24 | quint32(a) << 16 | quint32(b) << 8 | quint32(255 - a));
            q.push_back(quint32(b) << 24 | quint32(b) << 16 | quint32(a) << 8 | quint32((a + b) & 0xff));
        }
    s.push_back(0x80ff0001u);
    q.push_back(0x00fe00ffu);
    auto channel = [invert](int sc, int qc) {
        float d = float(sc) / 255.0f - float(qc) / 255.0f;
        if (invert) d = -d;
        return quint32(std::nearbyint(std::clamp((d + 0.5f) * 255.0f, 0.0f, 255.0f)));
    };
    std::vector<quint32> out(s.size());
    for (const int bits : {128, 256, 512}) {
        if (setDetailRowsVectorBits(bits) != bits) continue;
        detailRowKernels().clarityRow(s.data(), q.data(), int(s.size()), invert, out.data());
        for (size_t i = 0; i < s.size(); ++i) {
            quint32 expected = s[i] & 0xff000000u;
            for (const int shift : {16, 8, 0})
                expected |= channel(int(s[i] >> shift & 0xff), int(q[i] >> shift & 0xff)) << shift;
            if (out[i] != expected)
                QFAIL(qPrintable(QStringLiteral("%1 bits: %2 over %3 gave %4, not %5")
                                     .arg(bits)
                                     .arg(s[i], 8, 16, QLatin1Char('0'))
                                     .arg(q[i], 8, 16, QLatin1Char('0'))
                                     .arg(out[i], 8, 16, QLatin1Char('0'))
                                     .arg(expected, 8, 16, QLatin1Char('0'))));
        }
    }
}

// The High Pass rows at every width against the subtraction written out per channel, for every pair of
// source and blurred levels in every channel.
void TestDetailPins::highPassRowsEveryLevelPair()
{
    std::vector<quint32> s, q;
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            s.push_back(quint32(b ^ 0x33) << 24 | quint32(a) << 16 | quint32(b) << 8 | quint32(255 - b));
            q.push_back(quint32(a) << 24 | quint32(b) << 16 | quint32(a) << 8 | quint32((a * 7 + b) & 0xff));
        }
    s.push_back(0xff00ff00u);
    q.push_back(0x00ff00ffu);
    auto channel = [](int sc, int qc) {
        const float v = std::rint(((float(sc) - float(qc)) / 255.0f + 0.5f) * 255.0f);
        return quint32(std::clamp(v, 0.0f, 255.0f));
    };
    std::vector<quint32> out(s.size());
    for (const int bits : {128, 256, 512}) {
        if (setDetailRowsVectorBits(bits) != bits) continue;
        detailRowKernels().highPassRow(s.data(), q.data(), int(s.size()), out.data());
        for (size_t i = 0; i < s.size(); ++i) {
            quint32 expected = s[i] & 0xff000000u;
            for (const int shift : {16, 8, 0})
                expected |= channel(int(s[i] >> shift & 0xff), int(q[i] >> shift & 0xff)) << shift;
            if (out[i] != expected)
                QFAIL(qPrintable(QStringLiteral("%1 bits: %2 over %3 gave %4, not %5")
                                     .arg(bits)
                                     .arg(s[i], 8, 16, QLatin1Char('0'))
                                     .arg(q[i], 8, 16, QLatin1Char('0'))
                                     .arg(out[i], 8, 16, QLatin1Char('0'))
                                     .arg(expected, 8, 16, QLatin1Char('0'))));
        }
    }
}

// The sharpening rows at every width against the per-pixel function (itself checked against the ramp's
// formula in tst_sharpening): every pair of grey levels (every luminance difference) and random colours,
// for thresholds at both ends, inside and on the ramp's limits, and extreme amounts.
void TestDetailPins::unsharpRowsMatchPixels_data()
{
    QTest::addColumn<float>("amount");
    QTest::addColumn<int>("threshold");
    QTest::addRow("default, threshold 0") << 1.0f << 0;
    QTest::addRow("half, threshold 1") << 0.5f << 1;
    QTest::addRow("strong, threshold 10") << 5.0f << 10;
    QTest::addRow("threshold 20, full ramp") << 1.7f << 20;
    QTest::addRow("threshold 128") << 2.25f << 128;
    QTest::addRow("threshold 240") << 3.0f << 240;
    QTest::addRow("threshold 255, empty ramp") << 1.0f << 255;
    QTest::addRow("zero amount, threshold 0") << 0.0f << 0;
    QTest::addRow("negative amount") << -0.8f << 15;
    QTest::addRow("huge amount") << 1e30f << 30;
    QTest::addRow("infinite amount") << std::numeric_limits<float>::infinity() << 5;
}

void TestDetailPins::unsharpRowsMatchPixels()
{
    QFETCH(float, amount);
    QFETCH(int, threshold);
    std::vector<quint32> s, q;
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            s.push_back(quint32(a ^ 0x71) << 24 | quint32(a) * 0x010101u);
            q.push_back(quint32(b) * 0x010101u);
        }
    quint32 state = 0x9e3779b9u;
    for (int i = 0; i < 40001; ++i) {
        state = state * 1664525u + 1013904223u;
        s.push_back(state);
        state = state * 1664525u + 1013904223u;
        q.push_back(state);
    }
    std::vector<quint32> out(s.size());
    for (const int bits : {128, 256, 512}) {
        if (setDetailRowsVectorBits(bits) != bits) continue;
        detailRowKernels().unsharpRow(s.data(), q.data(), int(s.size()), amount, threshold, out.data());
        for (size_t i = 0; i < s.size(); ++i) {
            const quint32 expected = unsharpPixel(s[i], q[i], amount, threshold);
            if (out[i] != expected)
                QFAIL(qPrintable(QStringLiteral("%1 bits: %2 over %3 gave %4, not %5")
                                     .arg(bits)
                                     .arg(s[i], 8, 16, QLatin1Char('0'))
                                     .arg(q[i], 8, 16, QLatin1Char('0'))
                                     .arg(out[i], 8, 16, QLatin1Char('0'))
                                     .arg(expected, 8, 16, QLatin1Char('0'))));
        }
    }
}

QTEST_GUILESS_MAIN(TestDetailPins)
#include "tst_detailpins.moc"
