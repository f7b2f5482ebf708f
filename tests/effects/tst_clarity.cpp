// Enhance Clarity, Soften Skin and Photocopy against per-pixel references: the tent blur, the
// high-pass image and its composite, the photocopy grey.
#include "support/EffectRuns.h"

#include "effects/ClarityFilter.h"
#include "effects/PhotocopyFilter.h"
#include "effects/SmoothSkinFilter.h"
#include "filters/BlurFilter.h"
#include "imaging/BlendOp.h"

#include <QTest>

#include <cmath>

using namespace EffectRuns;

namespace {

// Reference blur: a BlurFilter of the same size run at the same preview step, so the high-pass and
// photocopy references compare against the blur at that step.
SurfacePtr tentOf(const ImageSurface* src, float size, int step)
{
    BlurFilter b;
    b.setBlurSize(size);
    return runUntiled(&b, src, step);
}

// Per-channel high-pass: source minus blur, negated when inverted, shifted so that no difference
// lands at mid-grey, with the source's alpha kept. Equal channels give d = 0 and 0.5 * 255 =
// 127.5, which nearbyint in the default rounding mode turns into 128.
quint32 highPass(quint32 s, quint32 q, bool invert)
{
    quint32 out = s & 0xff000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        float d = float((s >> shift) & 0xff) / 255.0f - float((q >> shift) & 0xff) / 255.0f;
        if (invert) d = -d;
        out |= quint32(std::nearbyint(std::clamp((d + 0.5f) * 255.0f, 0.0f, 255.0f))) << shift;
    }
    return out;
}

// Integer luma with weights summing to 256 and 128 added to round; white gives (256 * 255 + 128)
// >> 8 = 255.
int luma(quint32 p)
{
    return (77 * int((p >> 16) & 0xff) + 150 * int((p >> 8) & 0xff) + 29 * int(p & 0xff) + 128) >> 8;
}

} // namespace

class TestClarity : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void clarityMatchesReference_data()
    {
        QTest::addColumn<bool>("skin");
        QTest::addColumn<float>("amount");
        QTest::addColumn<float>("size");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("mode");
        QTest::addColumn<float>("opacity");
        // mode is the index handed to createBlendOp, and opacity is what the composite is expected
        // to use. It is 0.35 times the amount for positive clarity, 0.18 for clarity -1, and the
        // magnitude of the amount for skin.
        QTest::newRow("clarity 1") << false << 1.0f << 6.0f << 1 << 16 << 0.35f;
        QTest::newRow("clarity 0.25") << false << 0.25f << 9.0f << 1 << 16 << 0.25f * 0.35f;
        QTest::newRow("clarity -1") << false << -1.0f << 6.0f << 1 << 16 << 0.18f;
        QTest::newRow("clarity step 2") << false << 0.6f << 8.0f << 2 << 16 << 0.6f * 0.35f;
        QTest::newRow("skin 0.75") << true << -0.75f << 4.5f << 1 << 3 << 0.75f;
        QTest::newRow("skin 1 step 4") << true << -1.0f << 10.0f << 4 << 3 << 1.0f;
    }
    void clarityMatchesReference()
    {
        QFETCH(bool, skin);
        QFETCH(float, amount);
        QFETCH(float, size);
        QFETCH(int, step);
        QFETCH(int, mode);
        QFETCH(float, opacity);
        // SmoothSkinFilter is driven through its ClarityFilter base, so both share these setters.
        std::unique_ptr<ClarityFilter> f(skin ? new SmoothSkinFilter : new ClarityFilter);
        f->setAmount(amount);
        f->setBlurSize(size);
        const SurfacePtr src = photoSurface(QRect(0, 0, 120, 80), 31, 1);
        // The filter runs tiled and its reference blur runs untiled, so equality also shows that
        // tiling changes nothing.
        const SurfacePtr out = runTiled(f.get(), src.get(), step);
        const SurfacePtr q = tentOf(src.get(), size, step);
        const BlendOp* op = createBlendOp(mode);
        // Only grid positions whose whole step square fits inside the image are compared.
        for (int y = 0; y + step <= 80; y += step)
            for (int x = 0; x + step <= 120; x += step) {
                const quint32 s = src->pixel(x, y);
                // Negative amounts invert the high-pass, which is then composited over the source
                // at the row's opacity.
                const quint32 top = highPass(s, q->pixel(x, y), amount < 0);
                QCOMPARE(out->pixel(x, y), op->blendPixel(s, top, opacity));
            }
    }

    void clarityZeroIsIdentity()
    {
        ClarityFilter f;
        f.setAmount(0.0f);
        const SurfacePtr src = photoSurface(QRect(0, 0, 70, 50), 3, 1);
        const QString where = compareGrid(runTiled(&f, src.get()).get(), src.get(), 1);
        QVERIFY2(where.isEmpty(), qPrintable(where));
    }

    // The blur scale follows the canvas the filter is attached to.
    void blurSizeFollowsCanvas_data()
    {
        QTest::addColumn<bool>("skin");
        QTest::addColumn<QSize>("canvas");
        QTest::addColumn<float>("size");
        QTest::newRow("clarity 1000 x 500") << false << QSize(1000, 500) << 15.0f;
        QTest::newRow("skin 1000 x 500") << true << QSize(1000, 500) << 4.5f;
        QTest::newRow("clarity 100 x 100") << false << QSize(100, 100) << 2.0f;
    }
    void blurSizeFollowsCanvas()
    {
        QFETCH(bool, skin);
        QFETCH(QSize, canvas);
        QFETCH(float, size);
        std::unique_ptr<ClarityFilter> f(skin ? new SmoothSkinFilter : new ClarityFilter);
        ImageSurface target(QRect(QPoint(0, 0), canvas));
        // Attaching a target sets the blur size from its dimensions, and both axes must end up
        // equal.
        f->setTarget(nullptr, &target);
        QVERIFY(std::abs(f->blurX() - size) < 1e-4f);
        QCOMPARE(f->blurY(), f->blurX());
    }

    void photocopyMatchesReference_data()
    {
        QTest::addColumn<float>("radius");
        QTest::addColumn<float>("strength");
        QTest::addColumn<int>("step");
        QTest::newRow("defaults") << 4.0f << 2.0f << 1;
        QTest::newRow("strong") << 9.0f << 20.0f << 1;
        QTest::newRow("weak step 2") << 6.0f << 0.2f << 2;
        QTest::newRow("step 4") << 12.0f << 3.0f << 4;
    }
    void photocopyMatchesReference()
    {
        QFETCH(float, radius);
        QFETCH(float, strength);
        QFETCH(int, step);
        PhotocopyFilter f;
        f.setRadius(radius);
        f.setStrength(strength);
        const SurfacePtr src = photoSurface(QRect(0, 0, 100, 70), 12, 1);
        const SurfacePtr out = runTiled(&f, src.get(), step);
        const SurfacePtr q = tentOf(src.get(), radius, step);
        for (int y = 0; y + step <= 70; y += step)
            for (int x = 0; x + step <= 100; x += step) {
                const quint32 s = src->pixel(x, y);
                // Photocopy grey is the blurred luma minus the pixel's own luma, times strength,
                // truncated and clamped. A pixel darker than its surroundings gets a positive t
                // and turns grey or black. A lighter one gets a negative t, clamped to 0, and
                // stays white.
                const int t = std::clamp(int(std::trunc(float(luma(q->pixel(x, y)) - luma(s)) * strength)), 0, 255);
                const quint32 v = quint32(255 - t);
                // The grey goes into all three channels, and the source alpha is kept.
                QCOMPARE(out->pixel(x, y), (s & 0xff000000u) | v << 16 | v << 8 | v);
            }
    }

    void photocopyOfFlatIsWhite()
    {
        PhotocopyFilter f;
        // A flat colour blurs to itself, so t = 0 and every pixel is white with the source alpha
        // 0x80 kept.
        const SurfacePtr src = filledSurface(QRect(0, 0, 30, 30), 0x80204060u);
        const SurfacePtr out = runTiled(&f, src.get());
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 30; ++x)
                QCOMPARE(out->pixel(x, y), 0x80ffffffu);
    }

    void photocopyRadiusSetsBothAxes()
    {
        PhotocopyFilter f;
        QStringList order;
        connect(&f, &BlurFilter::blurSizeChanged, this, [&] { order << QStringLiteral("blur"); });
        connect(&f, &PhotocopyFilter::radiusChanged, this, [&] { order << QStringLiteral("radius"); });
        connect(&f, &Filter::parameterChanged, this, [&] { order << QStringLiteral("parameter"); });
        f.setRadius(7.0f);
        QCOMPARE(f.blurX(), 7.0f);
        QCOMPARE(f.blurY(), 7.0f);
        // setRadius must first set the blur size, which emits blurSizeChanged and
        // parameterChanged, then emit radiusChanged and a second parameterChanged.
        QCOMPARE(order, (QStringList{QStringLiteral("blur"), QStringLiteral("parameter"), QStringLiteral("radius"),
                                     QStringLiteral("parameter")}));
    }
};

QTEST_MAIN(TestClarity)
#include "tst_clarity.moc"
