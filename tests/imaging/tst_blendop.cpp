/*
 * Checks the blend operators against hand-worked values and against the independent per-pixel
 * model in blendref. Single pixels go through blendPixel, whole regions through composite and
 * compositeMasked, and rows through the row kernels directly. Small helpers fill, randomise or
 * copy an ImageSurface, and samePixels compares two of them, so most region checks follow one
 * shape: copy a start surface twice, run the operator on one copy and the reference on the other,
 * then compare. Step, wrapping, outside colours, out aliasing bottom or top, vector instruction
 * sets and pool threads are each varied against that same reference.
 */
#include "BlendReference.h"

#include "imaging/BlendOp.h"
#include "imaging/BlendRow.h"

#include <QTest>
#include <QtConcurrent>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Indexed by mode. A name's position has to equal the BlendIndex value it labels, because
// modeIndex turns names into these positions and the failure messages print kModeNames[mode].
const char* const kModeNames[BlendIndex_Count] = {
    "Normal",      "Multiply",   "Screen",      "Overlay",  "SoftLight",  "HardLight", "ColourBurn",
    "ColourDodge", "LinearBurn", "Add",         "Subtract", "Difference", "Lighten",   "Darken",
    "Luminance",   "Colour",     "LinearLight", "PinLight", "VividLight", "Exclusion"};

// Linear search over kModeNames. An unknown name gives -1, which separableTerm rejects with its
// QVERIFY before calling createBlendOp.
int modeIndex(const QString& name)
{
    for (int i = 0; i < BlendIndex_Count; ++i)
        if (name == QLatin1String(kModeNames[i])) return i;
    return -1;
}

// Packs channels as 0xAARRGGBB. Each argument must stay within 0..255, or it spills into the
// neighbouring byte.
std::uint32_t argb(int a, int r, int g, int b)
{
    return (std::uint32_t(a) << 24) | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b);
}

std::uint32_t grey(int a, int v)
{
    return argb(a, v, v, v);
}

// A surface of the given rectangle, every pixel set to v.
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

// Differing rects fail at once and leave where untouched. Otherwise the pixels are compared in row
// order, and the first mismatch is reported as its coordinates plus both values in hex.
bool samePixels(const ImageSurface& a, const ImageSurface& b, QString* where = nullptr)
{
    if (a.rect() != b.rect()) return false;
    for (int y = a.y; y < a.y + a.h; ++y) {
        for (int x = a.x; x < a.x + a.w; ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                if (where)
                    *where = QStringLiteral("(%1, %2): %3 vs %4")
                                 .arg(x)
                                 .arg(y)
                                 .arg(a.pixel(x, y), 8, 16, QLatin1Char('0'))
                                 .arg(b.pixel(x, y), 8, 16, QLatin1Char('0'));
                return false;
            }
        }
    }
    return true;
}

} // namespace

class TestBlendOp : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void reciprocalTableEntries_data();
    void reciprocalTableEntries();
    void opacityToFixed_data();
    void opacityToFixed();
    void separableTerm_data();
    void separableTerm();
    void lumaTerm_data();
    void lumaTerm();
    void everyTermOverOpaque();
    void partialAlphaByHand();
    void blendPixelMatchesReference();
    void overTransparentGivesSource();
    void normalOpaqueGivesTop();
    void zeroCoverageCopiesBottom_data();
    void zeroCoverageCopiesBottom();
    void greyRelitToItself();
    void maskedCoverage();
    void maskEnds();
    void nullMaskIsComposite();
    void compositeMatchesReference_data();
    void compositeMatchesReference();
    void steppedColumns_data();
    void steppedColumns();
    void steppedWalkMatchesReference_data();
    void steppedWalkMatchesReference();
    void emptyRegionChangesNothing_data();
    void emptyRegionChangesNothing();
    void outAliasesBottomOrTop();
    void inPlaceMatchesScalar_data();
    void inPlaceMatchesScalar();
    void factory_data();
    void factory();
    void simdMatchesScalar_data();
    void simdMatchesScalar();
    void threadedEqualsSingle();
};

void TestBlendOp::reciprocalTableEntries_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("entry");
    // Each nonzero row pairs i with floor(65536 / i) + 1. For example, 3 gives 21845 + 1 = 21846
    // and 255 gives 257 + 1 = 258, while index 0 holds 0.
    const int rows[][2] = {{0, 0}, {1, 65537}, {2, 32769}, {3, 21846}, {128, 513}, {254, 259}, {255, 258}};
    for (const auto& r : rows)
        QTest::addRow("%d", r[0]) << r[0] << r[1];
}

void TestBlendOp::reciprocalTableEntries()
{
    QFETCH(int, index);
    QFETCH(int, entry);
    QCOMPARE(int(reciprocalTable[index]), entry);
}

void TestBlendOp::opacityToFixed_data()
{
    QTest::addColumn<float>("opacity");
    QTest::addColumn<int>("fixed");
    // The rows show opacity becoming trunc(o x 256) clamped to 0..256. Thus 0.999 gives 255.74,
    // kept as 255, and 0.0039 gives 0.998, kept as 0. NaN and negatives give 0; values above one
    // and infinity give 256.
    QTest::newRow("one") << 1.0f << 256;
    QTest::newRow("half") << 0.5f << 128;
    QTest::newRow("0.999 truncates") << 0.999f << 255;
    QTest::newRow("just below 1/256") << 0.0039f << 0;
    QTest::newRow("1/256") << 0.00390625f << 1;
    QTest::newRow("zero") << 0.0f << 0;
    QTest::newRow("negative") << -0.5f << 0;
    QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << 0;
    QTest::newRow("above one") << 1.5f << 256;
    QTest::newRow("infinity") << std::numeric_limits<float>::infinity() << 256;
}

void TestBlendOp::opacityToFixed()
{
    QFETCH(float, opacity);
    QFETCH(int, fixed);
    QCOMPARE(blendOpacityToFixed(opacity), fixed);
    // The coverage of an opaque source is (o x 255) >> 8, which blendPixel shows over transparency.
    BlendNormal normal;
    const std::uint32_t out = normal.blendPixel(0, 0xFF102030, opacity);
    // For opacity 0.5, fixed is 128 and c = (128 x 255) >> 8 = 127, so the expected alpha is
    // (65790 x 127) >> 16 = 127. Zero coverage must leave the transparent destination's alpha at
    // 0.
    const int c = (fixed * 255) >> 8;
    QCOMPARE(int(out >> 24), c == 0 ? 0 : (65790 * c) >> 16);
}

// Opaque source over an opaque destination at full opacity writes B(D, S); the expected values are
// worked from the formulas by hand.
void TestBlendOp::separableTerm_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("d");
    QTest::addColumn<int>("s");
    QTest::addColumn<int>("expected");
    // Each row is named by its mode and inputs. The mode must be spelt as in kModeNames, or
    // modeIndex yields -1 and separableTerm stops at its QVERIFY.
    auto row = [](const char* mode, int d, int s, int expected) {
        QTest::addRow("%s D=%d S=%d", mode, d, s) << modeIndex(QLatin1String(mode)) << d << s << expected;
    };
    row("Normal", 200, 10, 10);
    row("Normal", 0, 255, 255);
    row("Multiply", 128, 128, 64);
    row("Multiply", 255, 255, 255);
    row("Multiply", 0, 200, 0);
    row("Multiply", 100, 50, 20);
    row("Screen", 128, 128, 191);
    row("Screen", 0, 0, 0);
    row("Screen", 255, 10, 255);
    row("Screen", 100, 50, 130);
    row("Overlay", 127, 200, 199);
    row("Overlay", 128, 200, 200);
    row("Overlay", 64, 64, 32);
    row("Overlay", 200, 100, 188);
    row("SoftLight", 128, 128, 128);
    row("SoftLight", 255, 255, 255);
    row("SoftLight", 255, 0, 254);
    row("SoftLight", 100, 50, 62);
    row("HardLight", 200, 127, 199);
    row("HardLight", 200, 128, 200);
    row("HardLight", 64, 64, 32);
    row("HardLight", 100, 200, 188);
    row("ColourBurn", 200, 0, 0);
    row("ColourBurn", 200, 1, 0);
    row("ColourBurn", 200, 100, 115);
    row("ColourBurn", 255, 128, 255);
    row("ColourDodge", 200, 255, 255);
    row("ColourDodge", 0, 200, 0);
    row("ColourDodge", 100, 100, 165);
    row("ColourDodge", 128, 127, 255);
    row("LinearBurn", 100, 100, 0);
    row("LinearBurn", 200, 100, 45);
    row("LinearBurn", 255, 255, 255);
    row("Add", 200, 100, 255);
    row("Add", 10, 20, 30);
    row("Subtract", 10, 20, 0);
    row("Subtract", 200, 100, 100);
    row("Difference", 200, 10, 190);
    row("Difference", 10, 200, 190);
    row("Lighten", 30, 40, 40);
    row("Lighten", 40, 30, 40);
    row("Darken", 30, 40, 30);
    row("Darken", 40, 30, 30);
    row("LinearLight", 0, 128, 0);
    row("LinearLight", 255, 255, 255);
    row("LinearLight", 100, 127, 99);
    row("LinearLight", 100, 200, 244);
    row("PinLight", 100, 200, 144);
    row("PinLight", 200, 130, 200);
    row("PinLight", 100, 30, 60);
    row("PinLight", 10, 30, 10);
    row("VividLight", 100, 0, 0);
    row("VividLight", 100, 1, 0);
    row("VividLight", 100, 128, 100);
    row("VividLight", 100, 255, 255);
    row("VividLight", 100, 200, 230);
    row("VividLight", 100, 60, 0);
    row("Exclusion", 128, 128, 128);
    row("Exclusion", 255, 255, 1);
    row("Exclusion", 0, 77, 77);
    row("Exclusion", 200, 100, 143);
}

void TestBlendOp::separableTerm()
{
    QFETCH(int, mode);
    QFETCH(int, d);
    QFETCH(int, s);
    QFETCH(int, expected);
    QVERIFY(mode >= 0);
    const BlendOp* op = createBlendOp(mode);
    // Distinct channel values check that each channel uses its own D and S.
    const std::uint32_t dst = argb(255, d, 255 - d, d), src = argb(255, s, 255 - s, s);
    const std::uint32_t out = op->blendPixel(dst, src, 1.0f);
    QCOMPARE(int(out >> 24), 255);
    QCOMPARE(int((out >> 16) & 255), expected);
    QCOMPARE(int(out & 255), expected);
    // Green runs on the inverted values 255 - d and 255 - s. Its expected value therefore comes
    // from the reference term, not from the hand-worked column.
    QCOMPARE(int((out >> 8) & 255), int(blendref::term(mode, 255 - d, 255 - s)));
}

void TestBlendOp::lumaTerm_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<std::uint32_t>("dst");
    QTest::addColumn<std::uint32_t>("src");
    QTest::addColumn<std::uint32_t>("expected");
    // Worked by hand: e.g. Colour of red over grey 128 brightens (T = 32768 >= Lc = 19635), green:
    // 255 - ((R[179] x ((255 x 32512) >> 8)) >> 16) = 255 - ((367 x 32385) >> 16) = 74.
    auto row = [](const char* name, int mode, std::uint32_t d, std::uint32_t s, std::uint32_t e) {
        QTest::newRow(name) << mode << d << s << e;
    };
    // By their places in kModeNames, 15 is Colour and 14 is Luminance.
    row("colour red over grey", 15, grey(255, 128), argb(255, 255, 0, 0), argb(255, 255, 74, 74));
    row("luminance red over grey", 14, grey(255, 128), argb(255, 255, 0, 0), grey(255, 76));
    row("colour azure over dark grey", 15, grey(255, 40), argb(255, 0, 200, 255), argb(255, 0, 54, 69));
    row("luminance azure over dark grey", 14, grey(255, 40), argb(255, 0, 200, 255), grey(255, 147));
    row("colour dark over orange", 15, argb(255, 200, 100, 50), argb(255, 10, 20, 30),
        argb(255, 120, 126, 131));
    row("luminance dark over orange", 14, argb(255, 200, 100, 50), argb(255, 10, 20, 30),
        argb(255, 29, 14, 7));
    row("colour red over black", 15, grey(255, 0), argb(255, 255, 0, 0), grey(255, 0));
    row("luminance red over black", 14, grey(255, 0), argb(255, 255, 0, 0), grey(255, 77));
}

void TestBlendOp::lumaTerm()
{
    QFETCH(int, mode);
    QFETCH(std::uint32_t, dst);
    QFETCH(std::uint32_t, src);
    QFETCH(std::uint32_t, expected);
    QCOMPARE(createBlendOp(mode)->blendPixel(dst, src, 1.0f), expected);
}

// Every mode, every (D, S) pair: a full-coverage source over an opaque destination gives the blend
// term of the independent reference exactly.
void TestBlendOp::everyTermOverOpaque()
{
    // Red sweeps every d and s, while green and blue are derived from them in different ways, so
    // the three channels of a pixel differ. A mix-up between channels therefore shows.
    for (int mode = 0; mode < BlendIndex_Count; ++mode) {
        const BlendOp* op = createBlendOp(mode);
        for (int d = 0; d < 256; ++d) {
            for (int s = 0; s < 256; ++s) {
                const std::uint32_t dst = argb(255, d, (d * 7) & 255, 255 - d);
                const std::uint32_t src = argb(255, s, (s * 13) & 255, (s + d) & 255);
                const std::uint32_t got = op->blendPixel(dst, src, 1.0f);
                const std::uint32_t want = blendref::blend(mode, dst, src, 255);
                if (got != want)
                    QFAIL(qPrintable(QStringLiteral("%1 D=%2 S=%3: %4 vs %5")
                                         .arg(QLatin1String(kModeNames[mode]))
                                         .arg(d)
                                         .arg(s)
                                         .arg(got, 8, 16)
                                         .arg(want, 8, 16)));
                // Luminance and Colour mix the channels together, so only the separable modes are
                // also checked channel by channel against term.
                if (mode != BlendIndex_Luminance && mode != BlendIndex_Colour)
                    QCOMPARE(int((got >> 16) & 255), int(blendref::term(mode, d, s)));
            }
        }
    }
}

// Half-transparent Normal over half-transparent grey, worked by hand: c = 128, h = 63, k = 64,
// outA = 191, e = R[191] = 344, channel = (344 x (63 x 200 + 64 x 200 + 64 x 100)) >> 16 = 166.
void TestBlendOp::partialAlphaByHand()
{
    BlendNormal normal;
    QCOMPARE(normal.blendPixel(grey(128, 100), grey(128, 200), 1.0f), 0xBFA6A6A6u);
}

void TestBlendOp::blendPixelMatchesReference()
{
    // A fixed seed makes a failure repeat. The opacities cycle every six pixels through full, the
    // truncation edge at 0.999, smaller fractions and zero, and the reference derives coverage
    // from the same fixed opacity and the source alpha.
    QRandomGenerator rng(1108);
    const float opacities[] = {1.0f, 0.999f, 0.5f, 0.25f, 0.01f, 0.0f};
    for (int mode = 0; mode < BlendIndex_Count; ++mode) {
        const BlendOp* op = createBlendOp(mode);
        for (int i = 0; i < 20000; ++i) {
            const std::uint32_t dst = blendref::randomPixel(rng), src = blendref::randomPixel(rng);
            const float opacity = opacities[i % 6];
            const std::uint32_t want =
                blendref::blend(mode, dst, src, blendref::coverage(blendref::opacityFixed(opacity), src));
            QCOMPARE(op->blendPixel(dst, src, opacity), want);
        }
    }
}

void TestBlendOp::overTransparentGivesSource()
{
    QRandomGenerator rng(7);
    for (int mode = 0; mode < BlendIndex_Count; ++mode) {
        const BlendOp* op = createBlendOp(mode);
        // Over a destination with alpha 0, every mode must return the source colour unchanged. At
        // full opacity c = (256 x sa) >> 8 = sa, so the alpha is (65790 x sa) >> 16, which maps 1
        // to 1 and 255 to 255.
        for (int sa = 1; sa < 256; ++sa) {
            const std::uint32_t src = (rng.generate() & 0x00FFFFFF) | (std::uint32_t(sa) << 24);
            const std::uint32_t dst = rng.generate() & 0x00FFFFFF;
            const std::uint32_t out = op->blendPixel(dst, src, 1.0f);
            QCOMPARE(out & 0x00FFFFFF, src & 0x00FFFFFF);
            const int c = (256 * sa) >> 8;
            QCOMPARE(int(out >> 24), (65790 * c) >> 16);
        }
        QCOMPARE(op->blendPixel(0, 0xFF123456, 1.0f), 0xFF123456u);
        QCOMPARE(op->blendPixel(0, 0x01123456, 1.0f) >> 24, 1u);
    }
}

void TestBlendOp::normalOpaqueGivesTop()
{
    QRandomGenerator rng(3);
    BlendNormal normal;
    for (int i = 0; i < 10000; ++i) {
        // Forcing the source alpha to 0xFF makes Normal at full opacity replace any destination
        // exactly.
        const std::uint32_t src = rng.generate() | 0xFF000000;
        QCOMPARE(normal.blendPixel(blendref::randomPixel(rng), src, 1.0f), src);
    }
}

void TestBlendOp::zeroCoverageCopiesBottom_data()
{
    QTest::addColumn<float>("opacity");
    QTest::addColumn<bool>("transparentTop");
    QTest::newRow("opacity 0") << 0.0f << false;
    QTest::newRow("negative opacity") << -1.0f << false;
    // 0.003 x 256 = 0.768, which truncates to fixed 0, the same as opacity 0.
    QTest::newRow("opacity below 1/256") << 0.003f << false;
    QTest::newRow("transparent top") << 1.0f << true;
}

void TestBlendOp::zeroCoverageCopiesBottom()
{
    QFETCH(float, opacity);
    QFETCH(bool, transparentTop);
    QRandomGenerator rng(11);
    const QRect r(-5, 3, 40, 30);
    auto bottom = randomSurface(r, rng);
    auto top = randomSurface(r, rng);
    // Clearing only the alpha byte keeps the random colours, which must then have no effect on the
    // output.
    if (transparentTop)
        for (qsizetype i = 0; i < top->pixelCount(); ++i)
            top->bits()[i] &= 0x00FFFFFF;
    for (int mode = 0; mode < BlendIndex_Count; ++mode) {
        // out starts as a fixed pattern unlike bottom, so any pixel the operator fails to write
        // shows up as a mismatch.
        auto out = filled(r, 0x5A5A5A5A);
        createBlendOp(mode)->composite(out.get(), bottom.get(), top.get(), StepRect(r), opacity);
        QVERIFY(samePixels(*out, *bottom));
        auto outMasked = filled(r, 0x5A5A5A5A);
        // An all-ones mask leaves coverage fully open, so the unchanged bottom here can only come
        // from the zero opacity or the transparent top.
        auto mask = filled(r, 0xFFFFFFFF);
        createBlendOp(mode)->compositeMasked(outMasked.get(), bottom.get(), top.get(), mask.get(),
                                             StepRect(r), opacity);
        QVERIFY(samePixels(*outMasked, *bottom));
    }
}

void TestBlendOp::greyRelitToItself()
{
    for (int mode : {int(BlendIndex_Colour), int(BlendIndex_Luminance)}) {
        for (int v = 0; v < 256; ++v) {
            // Colour or Luminance of a grey over the same grey must return that grey, opaque,
            // whatever the top alpha from 1 to 255.
            for (int a : {1, 128, 255}) {
                const std::uint32_t out = createBlendOp(mode)->blendPixel(grey(255, v), grey(a, v), 1.0f);
                QCOMPARE(out, grey(255, v));
            }
        }
    }
}

void TestBlendOp::maskedCoverage()
{
    QRandomGenerator rng(5);
    const QRect r(0, 0, 67, 9);
    auto bottom = randomSurface(r, rng);
    auto top = randomSurface(r, rng);
    auto mask = randomSurface(r, rng);
    for (int mode = 0; mode < BlendIndex_Count; ++mode) {
        for (float opacity : {1.0f, 0.7f, 0.999f}) {
            auto out = filled(r, 0);
            auto want = filled(r, 0);
            createBlendOp(mode)->compositeMasked(out.get(), bottom.get(), top.get(), mask.get(), StepRect(r),
                                                 opacity);
            // The reference takes a plain rect with step 1 where the operator takes a StepRect.
            // With random masks, the two must agree at each opacity, including the truncation edge
            // at 0.999.
            blendref::composite(mode, want.get(), bottom.get(), top.get(), mask.get(), r, 1, opacity);
            QString where;
            QVERIFY2(samePixels(*out, *want, &where), qPrintable(where));
        }
    }
}

void TestBlendOp::maskEnds()
{
    QRandomGenerator rng(6);
    const QRect r(0, 0, 33, 5);
    auto bottom = randomSurface(r, rng);
    auto top = randomSurface(r, rng);
    // Only the low byte of a mask pixel counts.
    auto full = filled(r, 0x000000FF);
    auto none = filled(r, 0xFFFFFF00);
    for (int mode = 0; mode < BlendIndex_Count; ++mode) {
        const BlendOp* op = createBlendOp(mode);
        auto plain = filled(r, 0);
        auto masked = filled(r, 0);
        auto closed = filled(r, 0);
        op->composite(plain.get(), bottom.get(), top.get(), StepRect(r), 0.8f);
        op->compositeMasked(masked.get(), bottom.get(), top.get(), full.get(), StepRect(r), 0.8f);
        op->compositeMasked(closed.get(), bottom.get(), top.get(), none.get(), StepRect(r), 0.8f);
        QVERIFY(samePixels(*plain, *masked));
        QVERIFY(samePixels(*closed, *bottom));
    }
}

void TestBlendOp::nullMaskIsComposite()
{
    QRandomGenerator rng(8);
    const QRect r(2, 2, 20, 20);
    auto bottom = randomSurface(r, rng);
    auto top = randomSurface(r, rng);
    for (int mode = 0; mode < BlendIndex_Count; ++mode) {
        auto a = filled(r, 0);
        auto b = filled(r, 0);
        // The region runs past the surfaces' rows 2..21 at both ends and steps by 2. A null mask
        // must then behave exactly like composite throughout.
        createBlendOp(mode)->composite(a.get(), bottom.get(), top.get(), StepRect(QRect(4, 1, 9, 30), 2),
                                       0.6f);
        createBlendOp(mode)->compositeMasked(b.get(), bottom.get(), top.get(), nullptr,
                                             StepRect(QRect(4, 1, 9, 30), 2), 0.6f);
        QVERIFY(samePixels(*a, *b));
    }
}

// Surfaces of different extents, wrapping sources, outside colours and steps, all against the
// pixel-by-pixel reference.
void TestBlendOp::compositeMatchesReference_data()
{
    QTest::addColumn<QRect>("region");
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("wrapTop");
    QTest::addColumn<bool>("wrapMask");
    QTest::newRow("whole, step 1") << QRect(-20, -10, 100, 60) << 1 << false << false;
    QTest::newRow("inner, step 1") << QRect(3, 4, 17, 9) << 1 << false << false;
    QTest::newRow("step 3") << QRect(-20, -10, 100, 60) << 3 << false << false;
    QTest::newRow("step 4 negative") << QRect(-19, -9, 50, 41) << 4 << false << false;
    QTest::newRow("wrapped top") << QRect(-20, -10, 100, 60) << 1 << true << false;
    QTest::newRow("wrapped top, step 5") << QRect(-20, -10, 100, 60) << 5 << true << true;
    QTest::newRow("wrapped mask") << QRect(-20, -10, 100, 60) << 1 << false << true;
    QTest::newRow("long rows") << QRect(-20, -10, 1500, 4) << 1 << false << false;
    QTest::newRow("long rows step 2") << QRect(-20, -10, 1500, 4) << 2 << true << false;
    // The reduced view's step, rows read ahead and not, odd and even origins.
    QTest::newRow("step 2") << QRect(-20, -10, 100, 60) << 2 << false << false;
    QTest::newRow("step 2, odd origin, rows ahead") << QRect(-19, -11, 701, 45) << 2 << false << false;
}

void TestBlendOp::compositeMatchesReference()
{
    QFETCH(QRect, region);
    QFETCH(int, step);
    QFETCH(bool, wrapTop);
    QFETCH(bool, wrapMask);
    QRandomGenerator rng(1234);
    // out covers the region partly; bottom, top and mask each cover another part of it.
    const QRect outRect(-15, -8, region.width() + 20, 50);
    // Each source covers a different part of the region and carries its own outside colour, with
    // wrapping set per row. This puts setOutsideColour and setWrap of bottom, top and mask under
    // the same comparison.
    auto bottom = randomSurface(QRect(-30, -4, region.width() + 10, 30), rng);
    bottom->setOutsideColour(0x80402010);
    auto top = randomSurface(QRect(-3, -12, 37, 23), rng);
    top->setOutsideColour(0xC0FF8000);
    top->setWrap(wrapTop);
    auto mask = randomSurface(QRect(5, -6, 13, 29), rng);
    mask->setOutsideColour(0x000000A0);
    mask->setWrap(wrapMask);
    auto start = randomSurface(outRect, rng);
    for (int id = 0; id < BlendKernel_Count; ++id) {
        for (bool masked : {false, true}) {
            const BlendOp* op = nullptr;
            // The stencil operators are built on the stack for each pass. Ids from
            // BlendIndex_Count upward pick them from this array in order, and lower ids come from
            // createBlendOp.
            BlendStencilInvAlpha s0;
            BlendStencilBlue s1;
            BlendStencilStepLuma s2;
            BlendStencilInvStepLuma s3;
            const BlendOp* stencils[] = {&s0, &s1, &s2, &s3};
            op = id < BlendIndex_Count ? createBlendOp(id) : stencils[id - BlendIndex_Count];
            // out and want start from the same random pixels, so pixels outside the region must
            // match too. That catches writes past the region.
            auto out = copyOf(*start);
            auto want = copyOf(*start);
            const float opacity = 0.77f;
            if (masked)
                op->compositeMasked(out.get(), bottom.get(), top.get(), mask.get(), StepRect(region, step),
                                    opacity);
            else
                op->composite(out.get(), bottom.get(), top.get(), StepRect(region, step), opacity);
            blendref::composite(id, want.get(), bottom.get(), top.get(), masked ? mask.get() : nullptr,
                                region, step, opacity);
            QString where;
            QVERIFY2(samePixels(*out, *want, &where),
                     qPrintable(QStringLiteral("kernel %1 masked %2 %3").arg(id).arg(masked).arg(where)));
        }
    }
}

void TestBlendOp::steppedColumns_data()
{
    QTest::addColumn<int>("x1");
    QTest::addColumn<int>("x2");
    QTest::addColumn<int>("step");
    QTest::addColumn<QList<int>>("visited");
    // Visited columns are the multiples of step whose whole block of step pixels lies in x1..x2.
    // For -8..-2 step 4, the block at -4 would end at -1, so only -8 is visited. For -7..5 step 3,
    // -9 starts too early and 6 would end at 8, leaving -6, -3, 0 and 3. For 1..6 step 8 there is
    // no whole block.
    QTest::newRow("0..9 step 4") << 0 << 9 << 4 << QList<int>{0, 4};
    QTest::newRow("-8..-1 step 4") << -8 << -1 << 4 << QList<int>{-8, -4};
    QTest::newRow("-8..-2 step 4") << -8 << -2 << 4 << QList<int>{-8};
    QTest::newRow("-7..5 step 3") << -7 << 5 << 3 << QList<int>{-6, -3, 0, 3};
    QTest::newRow("-3..2 step 1") << -3 << 2 << 1 << QList<int>{-3, -2, -1, 0, 1, 2};
    QTest::newRow("step 0 counts as 1") << 1 << 3 << 0 << QList<int>{1, 2, 3};
    QTest::newRow("partial block only") << 1 << 6 << 8 << QList<int>{};
}

void TestBlendOp::steppedColumns()
{
    QFETCH(int, x1);
    QFETCH(int, x2);
    QFETCH(int, step);
    QFETCH(QList<int>, visited);
    const QRect canvas(-16, -16, 32, 32);
    auto out = filled(canvas, 0x11111111);
    auto bottom = filled(canvas, 0x22222222);
    auto top = filled(canvas, 0xFF333333);
    // The same range in x and y: the visited pixels are the grid of visited columns and rows.
    BlendNormal normal;
    // An opaque top at full opacity writes 0xFF333333 exactly on visited pixels. Every other pixel
    // must keep out's 0x11111111, not take bottom's value.
    normal.composite(out.get(), bottom.get(), top.get(),
                     StepRect(QRect(QPoint(x1, x1), QPoint(x2, x2)), step), 1.0f);
    for (int y = canvas.top(); y <= canvas.bottom(); ++y) {
        for (int x = canvas.left(); x <= canvas.right(); ++x) {
            const bool hit = visited.contains(x) && visited.contains(y);
            QCOMPARE(out->pixel(x, y), hit ? 0xFF333333u : 0x11111111u);
        }
    }
}

// The stepped walk's strided reads and row prefetching against the pixel-by-pixel reference: sources
// wholly inside the rows, sources crossing an edge (outside colour), wrapping sources, rows longer than
// one batch, short rows, the last rows of a surface, out separate from bottom and out as bottom.
void TestBlendOp::steppedWalkMatchesReference_data()
{
    QTest::addColumn<QRect>("region");
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("inside");
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<bool>("outIsBottom");
    // Each step runs four region shapes, once with out separate and once with out as its own
    // bottom.
    for (int step : {2, 3, 4, 8, 16, 17}) {
        for (bool outIsBottom : {false, true}) {
            const char* o = outIsBottom ? "out is bottom" : "out apart";
            QTest::addRow("step %d inside, %s", step, o)
                << QRect(0, 0, 600, 120) << step << true << false << outIsBottom;
            QTest::addRow("step %d edges, %s", step, o)
                << QRect(-37, -21, 700, 170) << step << false << false << outIsBottom;
            QTest::addRow("step %d wrap, %s", step, o)
                << QRect(-37, -21, 700, 170) << step << false << true << outIsBottom;
            // Short rows hold three whole steps plus one pixel, so every row ends in a partial
            // block that must be skipped.
            QTest::addRow("step %d short rows, %s", step, o)
                << QRect(8, 5, 3 * step + 1, 120) << step << true << false << outIsBottom;
        }
    }
    QTest::newRow("step 2 rows over two batches") << QRect(0, 0, 1100, 9) << 2 << true << false << true;
    QTest::newRow("step 1 inside") << QRect(0, 0, 600, 40) << 1 << true << false << true;
}

void TestBlendOp::steppedWalkMatchesReference()
{
    QFETCH(QRect, region);
    QFETCH(int, step);
    QFETCH(bool, inside);
    QFETCH(bool, wrap);
    QFETCH(bool, outIsBottom);
    QRandomGenerator rng(4321 + step);
    const QRect canvas(-40, -24, 1160, 200);
    // Inside: every source covers the whole canvas. Else each covers a part, shifted differently.
    const QRect bottomRect = inside ? canvas : QRect(-10, -7, 650, 150);
    const QRect topRect = inside ? canvas : QRect(3, -30, 520, 160);
    const QRect maskRect = inside ? canvas : QRect(-50, 4, 600, 171);
    auto start = randomSurface(canvas, rng);
    auto bottomSource = randomSurface(bottomRect, rng);
    bottomSource->setOutsideColour(0x80402010);
    auto top = randomSurface(topRect, rng);
    top->setOutsideColour(0xC0FF8000);
    top->setWrap(wrap);
    auto mask = randomSurface(maskRect, rng);
    mask->setOutsideColour(0x000000A0);
    mask->setWrap(wrap);
    for (int mode : {int(BlendIndex_Normal), int(BlendIndex_Multiply), int(BlendIndex_Colour),
                     int(BlendKernel_StencilInvAlpha)}) {
        for (bool masked : {false, true}) {
            BlendStencilInvAlpha eraser;
            const BlendOp* op = mode < BlendIndex_Count ? createBlendOp(mode) : &eraser;
            auto out = copyOf(*start);
            auto want = copyOf(*start);
            const ImageSurface* bOut = bottomSource.get();
            const ImageSurface* bWant = bottomSource.get();
            // With outIsBottom, operator and reference both read bottom from the very surface they
            // write. Results already written must feed later pixels the same way in both.
            if (outIsBottom) {
                bOut = out.get();
                bWant = want.get();
            }
            const StepRect rect(region, step);
            if (masked)
                op->compositeMasked(out.get(), bOut, top.get(), mask.get(), rect, 0.9f);
            else
                op->composite(out.get(), bOut, top.get(), rect, 0.9f);
            blendref::composite(mode, want.get(), bWant, top.get(), masked ? mask.get() : nullptr, region,
                                step, 0.9f);
            QString where;
            QVERIFY2(samePixels(*out, *want, &where),
                     qPrintable(QStringLiteral("kernel %1 masked %2 %3").arg(mode).arg(masked).arg(where)));
        }
    }
}

void TestBlendOp::emptyRegionChangesNothing_data()
{
    QTest::addColumn<QRect>("region");
    QTest::addColumn<int>("step");
    QTest::newRow("left of out") << QRect(-50, 0, 10, 10) << 1;
    QTest::newRow("below out") << QRect(0, 40, 10, 10) << 1;
    // The inverted rect and QRect() are invalid, and a 3 x 3 region at step 4 holds no whole
    // block, so none of these may change any pixel.
    QTest::newRow("inverted") << QRect(QPoint(5, 5), QPoint(2, 8)) << 1;
    QTest::newRow("empty") << QRect() << 1;
    QTest::newRow("smaller than a step") << QRect(1, 1, 3, 3) << 4;
}

void TestBlendOp::emptyRegionChangesNothing()
{
    QFETCH(QRect, region);
    QFETCH(int, step);
    QRandomGenerator rng(9);
    const QRect r(0, 0, 16, 16);
    auto out = randomSurface(r, rng);
    auto before = copyOf(*out);
    // other is far larger than out and serves as bottom, top and mask at once, so any write would
    // differ from before.
    auto other = randomSurface(QRect(-100, -100, 300, 300), rng);
    for (int mode = 0; mode < BlendIndex_Count; ++mode) {
        createBlendOp(mode)->composite(out.get(), other.get(), other.get(), StepRect(region, step), 1.0f);
        createBlendOp(mode)->compositeMasked(out.get(), other.get(), other.get(), other.get(),
                                             StepRect(region, step), 1.0f);
    }
    QVERIFY(samePixels(*out, *before));
}

void TestBlendOp::outAliasesBottomOrTop()
{
    QRandomGenerator rng(10);
    const QRect r(-7, -3, 70, 21);
    auto bottom = randomSurface(r, rng);
    auto top = randomSurface(r, rng);
    auto mask = randomSurface(r, rng);
    for (int mode = 0; mode < BlendIndex_Count; ++mode) {
        for (int step : {1, 2}) {
            const BlendOp* op = createBlendOp(mode);
            // First, out aliasing bottom with a mask must equal writing a separate copy. Then,
            // without a mask, out aliasing top must equal writing a separate copy of top.
            auto separate = copyOf(*bottom);
            op->compositeMasked(separate.get(), bottom.get(), top.get(), mask.get(), StepRect(r, step), 0.9f);
            auto inPlace = copyOf(*bottom);
            op->compositeMasked(inPlace.get(), inPlace.get(), top.get(), mask.get(), StepRect(r, step), 0.9f);
            QVERIFY(samePixels(*inPlace, *separate));
            auto separateTop = copyOf(*top);
            op->composite(separateTop.get(), bottom.get(), top.get(), StepRect(r, step), 0.9f);
            auto onTop = copyOf(*top);
            op->composite(onTop.get(), bottom.get(), onTop.get(), StepRect(r, step), 0.9f);
            QVERIFY(samePixels(*onTop, *separateTop));
        }
    }
}

void TestBlendOp::inPlaceMatchesScalar_data()
{
    QTest::addColumn<QRect>("surface");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("masked");
    const QRect odd(-7, -3, 37, 11);
    for (bool masked : {false, true}) {
        const char* m = masked ? "masked" : "plain";
        QTest::addRow("one pixel, %s", m) << QRect(4, 5, 1, 1) << QRect(4, 5, 1, 1) << 1 << masked;
        QTest::addRow("odd width, %s", m) << odd << odd << 1 << masked;
        // adjusted(-5, -2, 9, 4) widens the region past every side of the surface.
        QTest::addRow("region over every edge, %s", m) << odd << odd.adjusted(-5, -2, 9, 4) << 1 << masked;
        QTest::addRow("inner odd region, %s", m) << odd << QRect(-2, 0, 15, 5) << 1 << masked;
        // 17 is one past 16 and 1301 is odd, so each row ends with pixels left over after any
        // whole groups of 8 or 16.
        QTest::addRow("width 17 (vector and tail), %s", m) << QRect(0, 0, 17, 3) << QRect(0, 0, 17, 3) << 1 << masked;
        QTest::addRow("across batches, %s", m) << QRect(-3, 0, 1301, 3) << QRect(-3, 0, 1301, 3) << 1 << masked;
        QTest::addRow("step 2 over edges, %s", m) << odd << odd.adjusted(-3, -3, 3, 3) << 2 << masked;
        QTest::addRow("step 3, %s", m) << QRect(-3, 0, 1301, 7) << QRect(-3, 0, 1301, 7) << 3 << masked;
    }
}

// Composited onto the surface itself as the compositor does, every operator gives the bits of the
// portable kernels writing a separate surface.
void TestBlendOp::inPlaceMatchesScalar()
{
    QFETCH(QRect, surface);
    QFETCH(QRect, region);
    QFETCH(int, step);
    QFETCH(bool, masked);
    QRandomGenerator rng(77);
    auto bottom = randomSurface(surface, rng);
    // The layer and mask are offset from the surface, so their edges fall inside the region too.
    auto top = randomSurface(surface.translated(2, 1), rng);
    top->setOutsideColour(0xC0FF8000);
    auto mask = randomSurface(surface.translated(-1, 2), rng);
    for (int mode = 0; mode < BlendIndex_Count; ++mode) {
        for (float opacity : {1.0f, 0.45f}) {
            auto expected = copyOf(*bottom);
            // expected is written by the portable row kernel through walkBlendRegion into a copy,
            // with bottom read from the untouched original. The operator instead reads and writes
            // the same surface.
            walkBlendRegion(scalarBlendRow(mode, masked), expected.get(), bottom.get(), top.get(),
                            masked ? mask.get() : nullptr, StepRect(region, step), opacity);
            auto inPlace = copyOf(*bottom);
            const BlendOp* op = createBlendOp(mode);
            if (masked)
                op->compositeMasked(inPlace.get(), inPlace.get(), top.get(), mask.get(), StepRect(region, step),
                                    opacity);
            else
                op->composite(inPlace.get(), inPlace.get(), top.get(), StepRect(region, step), opacity);
            QString where;
            if (!samePixels(*inPlace, *expected, &where))
                QFAIL(qPrintable(QStringLiteral("%1 at %2: %3").arg(QLatin1String(kModeNames[mode])).arg(opacity).arg(where)));
        }
    }
}

void TestBlendOp::factory_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("expectedMode");
    for (int i = 0; i < BlendIndex_Count; ++i)
        QTest::addRow("%s", kModeNames[i]) << i << i;
    // Indices outside the mode range, here 20, 255, -1 and INT_MIN, must give the same shared
    // object as mode 0.
    QTest::newRow("20") << 20 << 0;
    QTest::newRow("255") << 255 << 0;
    QTest::newRow("-1") << -1 << 0;
    QTest::newRow("INT_MIN") << std::numeric_limits<int>::min() << 0;
}

void TestBlendOp::factory()
{
    QFETCH(int, index);
    QFETCH(int, expectedMode);
    const BlendOp* op = createBlendOp(index);
    QVERIFY(op);
    // No mode index, valid or not, may yield a stencil.
    QVERIFY(!op->isStencil());
    // Shared instances: the same object every time.
    QCOMPARE(op, createBlendOp(index));
    QCOMPARE(op, createBlendOp(expectedMode));
    // 0.9 becomes trunc(0.9 x 256) = trunc(230.4) = 230, the fixed opacity handed to the reference
    // coverage.
    QRandomGenerator rng{quint32(index)};
    for (int i = 0; i < 500; ++i) {
        const std::uint32_t dst = blendref::randomPixel(rng), src = blendref::randomPixel(rng);
        QCOMPARE(op->blendPixel(dst, src, 0.9f),
                 blendref::blend(expectedMode, dst, src, blendref::coverage(230, src)));
    }
    if (expectedMode == 0) {
        QVERIFY(dynamic_cast<const BlendNormal*>(op));
    }
}

// The vector kernels against the scalar ones on random rows of every length up to three vectors
// and a long one, for every operator, plain and masked, at several opacities.
void TestBlendOp::simdMatchesScalar_data()
{
    QTest::addColumn<int>("isa");
    QTest::newRow("avx2") << 0;
    QTest::newRow("avx512") << 1;
}

void TestBlendOp::simdMatchesScalar()
{
    QFETCH(int, isa);
    auto vectorRow = isa == 0 ? &avx2BlendRow : &avx512BlendRow;
    // A null kernel for mode 0 is taken to mean the instruction set is unavailable, and the whole
    // row is skipped.
    if (!vectorRow(0, false)) QSKIP("the processor lacks these vector instructions");
    QRandomGenerator rng(42);
    const int n = 4099;
    std::vector<std::uint32_t> bottom(n), top(n), mask(n), a(n), b(n);
    for (int id = 0; id < BlendKernel_Count; ++id) {
        for (bool masked : {false, true}) {
            BlendRowKernel scalar = scalarBlendRow(id, masked), simd = vectorRow(id, masked);
            // scalar != simd requires the vector kernel to be a different function, so a fallback
            // to the scalar one cannot pass unnoticed.
            QVERIFY(scalar && simd && scalar != simd);
            // o is the fixed opacity on the 0..256 scale, passed straight to the kernels.
            for (int o : {256, 255, 200, 128, 3, 1, 0}) {
                for (int i = 0; i < n; ++i) {
                    bottom[i] = blendref::randomPixel(rng);
                    top[i] = blendref::randomPixel(rng);
                    mask[i] = rng.generate();
                }
                // The counts straddle 8, 16 and 32 pixels, the widths of AVX2 and AVX-512
                // registers in 32-bit pixels, and end with the full 4099. Whole vectors, leftovers
                // and single pixels all meet the scalar result.
                for (int count : {1, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 47, n}) {
                    scalar(a.data(), bottom.data(), top.data(), mask.data(), count, o);
                    simd(b.data(), bottom.data(), top.data(), mask.data(), count, o);
                    for (int i = 0; i < count; ++i)
                        if (a[i] != b[i])
                            QFAIL(qPrintable(QStringLiteral("kernel %1 masked %2 o %3 pixel %4: %5 vs %6")
                                                 .arg(id)
                                                 .arg(masked)
                                                 .arg(o)
                                                 .arg(i)
                                                 .arg(a[i], 8, 16)
                                                 .arg(b[i], 8, 16)));
                }
            }
            // Every destination alpha against every coverage, in one row.
            std::vector<std::uint32_t> db(65536), tb(65536), ra(65536), rb(65536);
            for (int i = 0; i < 65536; ++i) {
                // Index i covers every pair: its high byte is the destination alpha and its low
                // byte the top alpha. The top row is also passed as the mask.
                db[i] = (std::uint32_t(i >> 8) << 24) | (rng.generate() & 0x00FFFFFF);
                tb[i] = (std::uint32_t(i & 255) << 24) | (rng.generate() & 0x00FFFFFF);
            }
            scalar(ra.data(), db.data(), tb.data(), tb.data(), 65536, 256);
            simd(rb.data(), db.data(), tb.data(), tb.data(), 65536, 256);
            QVERIFY(ra == rb);
        }
    }
}

// One operator used by several pool threads on disjoint row blocks equals one thread over all rows.
void TestBlendOp::threadedEqualsSingle()
{
    QRandomGenerator rng(77);
    const QRect r(-3, -5, 300, 257);
    auto bottom = randomSurface(r, rng);
    auto top = randomSurface(r, rng);
    auto mask = randomSurface(r, rng);
    // By kModeNames these are Normal, ColourBurn, Luminance, Colour and VividLight.
    for (int mode : {0, 6, 14, 15, 18}) {
        const BlendOp* op = createBlendOp(mode);
        auto single = copyOf(*bottom);
        op->compositeMasked(single.get(), single.get(), top.get(), mask.get(), StepRect(r), 0.8f);
        auto threaded = copyOf(*bottom);
        QList<QRect> blocks;
        // Rows -5..251 split into sixteen 16-row blocks and a last block that & r clips to a
        // single row.
        for (int y = r.top(); y <= r.bottom(); y += 16)
            blocks.append(QRect(r.left(), y, r.width(), 16) & r);
        // All threads share one operator and the same top and mask, and each writes only its own
        // rows of threaded in place. The result must equal one call over the whole rect.
        QtConcurrent::blockingMap(blocks, [&](const QRect& block) {
            op->compositeMasked(threaded.get(), threaded.get(), top.get(), mask.get(), StepRect(block), 0.8f);
        });
        QVERIFY(samePixels(*single, *threaded));
    }
}

QTEST_GUILESS_MAIN(TestBlendOp)
#include "tst_blendop.moc"
