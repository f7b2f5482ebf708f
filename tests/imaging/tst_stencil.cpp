/*
 * Checks the four stencil blend ops three ways: against hand-worked pixels, against properties
 * that must hold for all inputs, and against the blendref reference implementation. stencilById
 * maps a blendref id to one of this file's four const op instances. Most tests loop over ids from
 * InvAlpha to InvStepLuma and drive the chosen op through blendPixel for single pixels, or through
 * composite or compositeMasked for regions of ImageSurface. Random inputs come from a seeded
 * QRandomGenerator, one seed per test, so every run sees the same data.
 */
#include "BlendReference.h"

#include "imaging/BlendOp.h"
#include "imaging/BlendRow.h"

#include <QTest>
#include <QtConcurrent>

#include <memory>

namespace {

// Packs four channel values into one 0xAARRGGBB word without masking, so each must be 0 to 255;
// argb(255, 10, 20, 30) is 0xFF0A141E.
std::uint32_t argb(int a, int r, int g, int b)
{
    return (std::uint32_t(a) << 24) | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b);
}

// Equal red, green and blue, so the blue and luma stencils read the same level from it.
std::uint32_t grey(int a, int v)
{
    return argb(a, v, v, v);
}

// A surface covering r with every pixel set to v, so any position in it can be checked against the
// same expected value.
std::unique_ptr<ImageSurface> filled(const QRect& r, std::uint32_t v)
{
    auto s = std::make_unique<ImageSurface>(r);
    s->fill(v);
    return s;
}

std::unique_ptr<ImageSurface> randomSurface(const QRect& r, QRandomGenerator& rng)
{
    auto s = std::make_unique<ImageSurface>(r);
    blendref::fillRandom(*s, rng);
    return s;
}

std::unique_ptr<ImageSurface> copyOf(const ImageSurface& src)
{
    auto s = std::make_unique<ImageSurface>(src.rect());
    s->copyFrom(&src);
    return s;
}

// Rectangles are compared first, so std::equal reads pixelCount words from both buffers only when
// their sizes match.
bool samePixels(const ImageSurface& a, const ImageSurface& b)
{
    if (a.rect() != b.rect()) return false;
    return std::equal(a.constBits(), a.constBits() + a.pixelCount(), b.constBits());
}

// Shared const instances; stencilById returns their addresses, so each test works on these
// objects.
const BlendStencilInvAlpha eraser;
const BlendStencilBlue applyMask;
const BlendStencilStepLuma lift;
const BlendStencilInvStepLuma cut;

// Any id other than InvAlpha, Blue and StepLuma, out-of-range ones included, gets the cut op.
const BlendOp* stencilById(int id)
{
    switch (id) {
    case blendref::InvAlpha:
        return &eraser;
    case blendref::Blue:
        return &applyMask;
    case blendref::StepLuma:
        return &lift;
    default:
        return &cut;
    }
}

} // namespace

class TestStencil : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void isStencil();
    void stencilPixel_data();
    void stencilPixel();
    void transparentTopLeavesBottom();
    void eraserOpacityZero();
    void liftPlusCutIsBottomAlpha();
    void gateIgnoresStrength();
    void matchesReference_data();
    void matchesReference();
    void applyLayerMaskInPlace();
    void liftAndCutSurfaces();
    void threadedEqualsSingle();
};

void TestStencil::isStencil()
{
    QVERIFY(eraser.isStencil());
    QVERIFY(applyMask.isStencil());
    QVERIFY(lift.isStencil());
    QVERIFY(cut.isStencil());
    // Every index createBlendOp takes must yield an op that is not a stencil, so the stencils stay
    // outside the ordinary blend list.
    for (int i = 0; i < BlendIndex_Count; ++i)
        QVERIFY(!createBlendOp(i)->isStencil());
}

// The facts of the four stencils, worked by hand.
void TestStencil::stencilPixel_data()
{
    QTest::addColumn<int>("stencil");
    QTest::addColumn<std::uint32_t>("bottom");
    QTest::addColumn<std::uint32_t>("top");
    QTest::addColumn<float>("opacity");
    QTest::addColumn<std::uint32_t>("expected");
    // An opaque bottom with distinct colour channels, so each expected value shows the colour kept
    // and only the alpha changed.
    const std::uint32_t b = argb(255, 10, 20, 30);
    QTest::newRow("erase opaque stroke")
        << int(blendref::InvAlpha) << b << 0xFF000000u << 1.0f << argb(0, 10, 20, 30);
    // c = (256 x 128) >> 8 = 128; ((255 - 128) x 255 + 255) >> 8 = 127.
    QTest::newRow("erase half coverage")
        << int(blendref::InvAlpha) << b << 0x80FFFFFFu << 1.0f << argb(127, 10, 20, 30);
    // c = (128 x 255) >> 8 = 127 keeps one more step: ((255 - 127) x 255 + 255) >> 8 = 128.
    QTest::newRow("erase half opacity")
        << int(blendref::InvAlpha) << b << 0xFF000000u << 0.5f << argb(128, 10, 20, 30);
    // Zero opacity leaves the bottom pixel exactly as it was.
    QTest::newRow("erase at zero opacity") << int(blendref::InvAlpha) << b << 0xFF000000u << 0.0f << b;
    QTest::newRow("mask black") << int(blendref::Blue) << b << grey(255, 0) << 1.0f << argb(0, 10, 20, 30);
    QTest::newRow("mask white") << int(blendref::Blue) << b << grey(255, 255) << 1.0f << b;
    // (128 x 255 + 255) >> 8 = 128.
    QTest::newRow("mask grey") << int(blendref::Blue) << b << grey(255, 128) << 1.0f << argb(128, 10, 20, 30);
    // A white mask scales alpha by 255: (77 x 255 + 255) >> 8 = 77, so a partly transparent bottom
    // loses nothing.
    QTest::newRow("mask white keeps 77")
        << int(blendref::Blue) << argb(77, 1, 2, 3) << grey(255, 255) << 1.0f << argb(77, 1, 2, 3);
    // Red and green are zero, blue is 255 and the bottom is untouched, so only the blue channel
    // drives the mask.
    QTest::newRow("mask reads blue only") << int(blendref::Blue) << b << argb(255, 0, 0, 255) << 1.0f << b;
    // The lift and cut rows are complements: lift grey 100 gives alpha 100 and cut gives 255 - 100
    // = 155, the split that liftPlusCutIsBottomAlpha checks over all inputs.
    QTest::newRow("lift black") << int(blendref::StepLuma) << b << grey(255, 0) << 1.0f
                                << argb(0, 10, 20, 30);
    QTest::newRow("cut black") << int(blendref::InvStepLuma) << b << grey(255, 0) << 1.0f << b;
    QTest::newRow("lift white") << int(blendref::StepLuma) << b << grey(255, 255) << 1.0f << b;
    QTest::newRow("cut white") << int(blendref::InvStepLuma) << b << grey(255, 255) << 1.0f
                               << argb(0, 10, 20, 30);
    QTest::newRow("lift grey 100") << int(blendref::StepLuma) << b << grey(255, 100) << 1.0f
                                   << argb(100, 10, 20, 30);
    QTest::newRow("cut grey 100") << int(blendref::InvStepLuma) << b << grey(255, 100) << 1.0f
                                  << argb(155, 10, 20, 30);
    // Luma of pure green: (150 x 255) >> 8 = 149.
    QTest::newRow("lift green") << int(blendref::StepLuma) << b << argb(255, 0, 255, 0) << 1.0f
                                << argb(149, 10, 20, 30);
    // Luma 200 over a bottom alpha of 60 leaves 60, so lift does not raise alpha above the
    // bottom's.
    QTest::newRow("lift below luma keeps alpha")
        << int(blendref::StepLuma) << argb(60, 1, 2, 3) << grey(255, 200) << 1.0f << argb(60, 1, 2, 3);
}

void TestStencil::stencilPixel()
{
    QFETCH(int, stencil);
    QFETCH(std::uint32_t, bottom);
    QFETCH(std::uint32_t, top);
    QFETCH(float, opacity);
    QFETCH(std::uint32_t, expected);
    // Besides the single-pixel call, the same case runs through both region forms on 3 x 2
    // surfaces filled with one colour.
    const BlendOp* op = stencilById(stencil);
    QCOMPARE(op->blendPixel(bottom, top, opacity), expected);
    // The region form writes the same pixel, plain and through a full mask.
    auto out = filled(QRect(0, 0, 3, 2), 0);
    auto b = filled(out->rect(), bottom);
    auto t = filled(out->rect(), top);
    // 0xFF sets only the low byte of each mask word; the masked form must treat this as full
    // coverage to give the single-pixel result.
    auto m = filled(out->rect(), 0xFF);
    op->composite(out.get(), b.get(), t.get(), StepRect(out->rect()), opacity);
    QCOMPARE(out->pixel(2, 1), expected);
    // Cleared so the masked check cannot pass on pixels the plain call left behind.
    out->fill(0);
    op->compositeMasked(out.get(), b.get(), t.get(), m.get(), StepRect(out->rect()), opacity);
    QCOMPARE(out->pixel(1, 0), expected);
}

void TestStencil::transparentTopLeavesBottom()
{
    QRandomGenerator rng(1);
    for (int id = blendref::InvAlpha; id <= blendref::InvStepLuma; ++id) {
        for (int i = 0; i < 2000; ++i) {
            // The top's alpha is cleared while its colour stays random, so a fully transparent top
            // must return the bottom bit for bit, for 2000 pairs per stencil.
            const std::uint32_t b = rng.generate(), t = rng.generate() & 0x00FFFFFF;
            QCOMPARE(stencilById(id)->blendPixel(b, t, 1.0f), b);
        }
    }
}

void TestStencil::eraserOpacityZero()
{
    QRandomGenerator rng(2);
    const QRect r(0, 0, 19, 7);
    auto bottom = randomSurface(r, rng);
    auto stroke = randomSurface(r, rng);
    // out starts with a colour unrelated to the bottom, so the check proves every pixel of the 19
    // x 7 region is written, even at zero opacity with no mask.
    auto out = filled(r, 0x12345678);
    eraser.compositeMasked(out.get(), bottom.get(), stroke.get(), nullptr, StepRect(r), 0.0f);
    QVERIFY(samePixels(*out, *bottom));
}

// For every mask value and every bottom alpha the lifted and the cut alpha add up to the bottom's.
void TestStencil::liftPlusCutIsBottomAlpha()
{
    QRandomGenerator rng(3);
    for (int a = 0; a < 256; ++a) {
        for (int v = 0; v < 256; ++v) {
            // Bottom alpha is a and its colour random; the two tops are a grey of level v and a
            // random colour whose alpha the 0x01000000 bit makes non-zero, 131072 pairs in all.
            const std::uint32_t b = (std::uint32_t(a) << 24) | (rng.generate() & 0x00FFFFFF);
            for (std::uint32_t t : {grey(255, v), (rng.generate() | 0x01000000)}) {
                const std::uint32_t l = lift.blendPixel(b, t, 1.0f), c = cut.blendPixel(b, t, 1.0f);
                QCOMPARE((l >> 24) + (c >> 24), std::uint32_t(a));
                // Both ops must also keep the bottom's colour channels.
                QCOMPARE(l & 0x00FFFFFF, b & 0x00FFFFFF);
                QCOMPARE(c & 0x00FFFFFF, b & 0x00FFFFFF);
            }
        }
    }
}

// Only the eraser uses the coverage's size: the others apply in full once it is non-zero.
void TestStencil::gateIgnoresStrength()
{
    QRandomGenerator rng(4);
    // The loop starts at Blue, so the eraser is not tested here.
    for (int id = blendref::Blue; id <= blendref::InvStepLuma; ++id) {
        const BlendOp* op = stencilById(id);
        for (int i = 0; i < 500; ++i) {
            // The top is made opaque so its coverage is non-zero at full opacity.
            const std::uint32_t b = rng.generate(), t = rng.generate() | 0xFF000000;
            const std::uint32_t full = op->blendPixel(b, t, 1.0f);
            // Opacity 2/256 gives coverage (2 x 255) >> 8 = 1, the smallest that opens the gate,
            // and it must already give the full result.
            QCOMPARE(op->blendPixel(b, t, 2.0f / 256.0f), full);
            // (1 x 255) >> 8 = 0: the gate stays shut.
            QCOMPARE(op->blendPixel(b, t, 1.0f / 256.0f), b);
            auto out = filled(QRect(0, 0, 1, 1), 0);
            auto bs = filled(out->rect(), b);
            auto ts = filled(out->rect(), t);
            // A mask value of 1 is the weakest non-zero coverage through the masked region form;
            // it too must give the full result.
            auto weak = filled(out->rect(), 1);
            op->compositeMasked(out.get(), bs.get(), ts.get(), weak.get(), StepRect(out->rect()), 1.0f);
            QCOMPARE(out->pixel(0, 0), full);
        }
    }
}

// Steps 1 and 3, with opacity at 1, 0.6 and 0.999, just below full.
void TestStencil::matchesReference_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<float>("opacity");
    QTest::newRow("step 1 full") << 1 << 1.0f;
    QTest::newRow("step 1 0.6") << 1 << 0.6f;
    QTest::newRow("step 3 0.999") << 3 << 0.999f;
}

void TestStencil::matchesReference()
{
    QFETCH(int, step);
    QFETCH(float, opacity);
    QRandomGenerator rng(5);
    // The region reaches past the bottom, top and output rectangles on various sides, so the op
    // must agree with the reference where sources do not cover it; reads beyond the bottom give
    // 0xFF808080, and the 7 x 7 mask has wrap mode 1 set.
    const QRect region(-9, -4, 80, 33);
    auto bottom = randomSurface(QRect(-12, -6, 60, 40), rng);
    bottom->setOutsideColour(0xFF808080);
    auto top = randomSurface(QRect(-2, 0, 90, 20), rng);
    auto mask = randomSurface(QRect(-9, -4, 7, 7), rng);
    mask->setWrap(1);
    auto start = randomSurface(QRect(-5, -5, 70, 35), rng);
    for (int id = blendref::InvAlpha; id <= blendref::InvStepLuma; ++id) {
        for (bool masked : {false, true}) {
            // out and want start as identical copies, so the pixels the region leaves alone are
            // compared too.
            auto out = copyOf(*start);
            auto want = copyOf(*start);
            stencilById(id)->compositeMasked(out.get(), bottom.get(), top.get(),
                                             masked ? mask.get() : nullptr, StepRect(region, step), opacity);
            blendref::composite(id, want.get(), bottom.get(), top.get(), masked ? mask.get() : nullptr,
                                region, step, opacity);
            // The message names the stencil id and whether the mask was used.
            QVERIFY2(samePixels(*out, *want),
                     qPrintable(QStringLiteral("stencil %1 masked %2").arg(id).arg(masked)));
        }
    }
}

// Applying a layer mask: out = bottom = the layer, top = the mask, whole rectangle, opacity 1.
void TestStencil::applyLayerMaskInPlace()
{
    QRandomGenerator rng(6);
    const QRect r(3, -2, 41, 17);
    auto layer = randomSurface(r, rng);
    // The layer is forced opaque so the expected alpha depends on the mask alone.
    for (qsizetype i = 0; i < layer->pixelCount(); ++i)
        layer->bits()[i] |= 0xFF000000;
    auto before = copyOf(*layer);
    auto mask = std::make_unique<ImageSurface>(r);
    // Mask level i % 256 covers every grey level across the 697 pixels.
    for (qsizetype i = 0; i < mask->pixelCount(); ++i)
        mask->bits()[i] = grey(255, int(i % 256));
    // out and bottom are the same surface, so the mask applies in place.
    applyMask.composite(layer.get(), layer.get(), mask.get(), StepRect(layer->rect()), 1.0f);
    for (qsizetype i = 0; i < layer->pixelCount(); ++i) {
        const int m = int(i % 256);
        // For level m the alpha is (m x 255 + 255) >> 8: m = 0 gives 0 and m = 255 gives (65025 +
        // 255) >> 8 = 255; the colour stays the layer's.
        QCOMPARE(layer->bits()[i],
                 (std::uint32_t((m * 255 + 255) >> 8) << 24) | (before->bits()[i] & 0x00FFFFFF));
    }
}

// Lifting into a floating copy and cutting the layer in place share the alpha exactly.
void TestStencil::liftAndCutSurfaces()
{
    QRandomGenerator rng(7);
    const QRect r(0, 0, 64, 48);
    auto layer = randomSurface(r, rng);
    auto original = copyOf(*layer);
    auto selection = std::make_unique<ImageSurface>(r);
    for (qsizetype i = 0; i < selection->pixelCount(); ++i)
        selection->bits()[i] = grey(255, rng.bounded(256));
    const QRect region(5, 6, 40, 30);
    // The floating surface covers only the region; lift runs before cut because cut rewrites the
    // layer that lift reads.
    auto floating = std::make_unique<ImageSurface>(region);
    lift.composite(floating.get(), layer.get(), selection.get(), StepRect(region), 1.0f);
    cut.composite(layer.get(), layer.get(), selection.get(), StepRect(region), 1.0f);
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const std::uint32_t o = original->pixel(x, y), l = layer->pixel(x, y);
            // Outside the region the cut layer must be unchanged.
            if (!region.contains(x, y)) {
                QCOMPARE(l, o);
                continue;
            }
            const std::uint32_t f = floating->pixel(x, y);
            // Inside the region, the floating and cut alphas must sum to the original alpha, with
            // the colour kept in both.
            QCOMPARE((f >> 24) + (l >> 24), o >> 24);
            QCOMPARE(f & 0x00FFFFFF, o & 0x00FFFFFF);
            QCOMPARE(l & 0x00FFFFFF, o & 0x00FFFFFF);
        }
    }
}

void TestStencil::threadedEqualsSingle()
{
    QRandomGenerator rng(8);
    // 257 x 300 split into 8-row blocks gives 38 blocks; & r clips the last one to rows 296 to
    // 299.
    const QRect r(0, 0, 257, 300);
    auto bottom = randomSurface(r, rng);
    auto top = randomSurface(r, rng);
    auto mask = randomSurface(r, rng);
    for (int id = blendref::InvAlpha; id <= blendref::InvStepLuma; ++id) {
        const BlendOp* op = stencilById(id);
        auto single = copyOf(*bottom);
        // The single pass runs in place over the whole rectangle at opacity 0.7 with a mask.
        op->compositeMasked(single.get(), single.get(), top.get(), mask.get(), StepRect(r), 0.7f);
        auto threaded = copyOf(*bottom);
        QList<QRect> blocks;
        for (int y = 0; y < r.height(); y += 8)
            blocks.append(QRect(0, y, r.width(), 8) & r);
        // The blocks cover disjoint rows of threaded, so the parallel calls write separate pixels;
        // equality with single shows the result does not depend on how the region is split.
        QtConcurrent::blockingMap(blocks, [&](const QRect& block) {
            op->compositeMasked(threaded.get(), threaded.get(), top.get(), mask.get(), StepRect(block), 0.7f);
        });
        QVERIFY(samePixels(*single, *threaded));
    }
}

QTEST_GUILESS_MAIN(TestStencil)
#include "tst_stencil.moc"
