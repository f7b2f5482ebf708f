/*
 * Tests BrushSettings: its defaults, how setters clamp or reject input, when change signals fire,
 * the chain of square levels built for an image dab, and the jitter generators. KissRandom is
 * checked against SlowKiss, a 64-bit rewrite that masks to 32 bits after every operation, so any
 * difference in wraparound shows up as a mismatch. Image dabs are resolved through
 * BrushDabSurface's lookup hook. levelChain points that hook at lookupTestDab and resets it
 * afterwards, so no other test can resolve the dab.
 */
#include "imaging/KissRandom.h"
#include "tools/BrushDabSurface.h"
#include "tools/BrushSettings.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>

#include <memory>

namespace {
// The generator written out with 64-bit arithmetic reduced modulo 2^32 at every step.
struct SlowKiss
{
    // Each field holds only a 32-bit value; the 64-bit type leaves room for products before they
    // are masked.
    quint64 z, w, jsr, jcong;
    // One congruential step from s gives b, a second gives w and jcong, and three xorshift steps
    // of b give z and jsr, so after seeding z equals jsr and w equals jcong.
    explicit SlowKiss(quint64 s)
    {
        const quint64 m = 0xffffffffull;
        quint64 b = (69069ull * s + 1234567ull) & m;
        w = jcong = (69069ull * b + 1234567ull) & m;
        b = (b ^ (b << 17)) & m;
        b = (b ^ (b >> 13)) & m;
        b = (b ^ (b << 5)) & m;
        z = jsr = b;
    }
    quint64 next()
    {
        const quint64 m = 0xffffffffull;
        // Multiply-with-carry halves: the low 16 bits times a multiplier, plus the high 16 bits as
        // the carry.
        z = (36969ull * (z & 0xffff) + (z >> 16)) & m;
        w = (18000ull * (w & 0xffff) + (w >> 16)) & m;
        jcong = (69069ull * jcong + 1234567ull) & m;
        jsr = (jsr ^ (jsr << 17)) & m;
        jsr = (jsr ^ (jsr >> 13)) & m;
        jsr = (jsr ^ (jsr << 5)) & m;
        // The output is z's low half shifted up plus w's low 16 bits, xored with the congruential
        // state and added to the xorshift state, all modulo 2^32.
        return (((((z << 16) & m) + (w & 0xffff)) ^ jcong) + jsr) & m;
    }
};

// The only dab the test lookup can return; it is held here so it outlives the BrushSettings that
// points to it in levelChain.
std::unique_ptr<BrushDabSurface> g_imageDab;

// Answers only for the current test dab's id and returns null otherwise.
BrushDabSurface* lookupTestDab(const QUuid& id)
{
    return g_imageDab && g_imageDab->id() == id ? g_imageDab.get() : nullptr;
}

std::unique_ptr<BrushDabSurface> makeImageDab(int w, int h)
{
    // An opaque black w x h image, made into a dab.
    ImageSurface image(w, h);
    image.fill(0xff000000u);
    return std::make_unique<BrushDabSurface>(&image);
}
} // namespace

class TestBrushSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void defaults();
    void clamps_data();
    void clamps();
    void sameValueEmitsNothing();
    void suppressedNotifications();
    void levelChain_data();
    void levelChain();
    void unknownDabFallsBackToRound();
    void kissMatchesReference();
    void seededGeneratorsRepeat();
    void controllers_data();
    void controllers();
    void surfaceTypeWithoutTexture();
};

void TestBrushSettings::defaults()
{
    BrushSettings s;
    QCOMPARE(s.size(), 16.0f);
    QCOMPARE(s.opacity(), 1.0f);
    QCOMPARE(s.baseCol(), QColor(0, 0, 0, 255));
    QCOMPARE(s.hardness(), 1.0f);
    QCOMPARE(s.spacing(), 0.15f);
    QCOMPARE(s.flow(), 1.0f);
    QCOMPARE(s.blendMode(), 0);
    QCOMPARE(s.surfaceHeight(), 1.0f);
    QCOMPARE(s.surfaceType(), int(BrushSettings::NoTexture));
    QCOMPARE(s.sizeControl(), int(BrushSettings::Constant));
    QVERIFY(s.brushDab() == BrushDabSurface::defaultRoundDab());
    QVERIFY(s.levels().empty());
    QVERIFY(s.surfaceTexture() == nullptr);
    // Every generator starts from the same fixed state.
    const KissRandom fresh;
    // z and w start at fixed numbers, while jsr and jcong are compared with a default-constructed
    // KissRandom.
    for (int g = 0; g < BrushSettings::GeneratorCount; ++g) {
        QCOMPARE(s.generator(BrushSettings::Generator(g)).z, 1989398574u);
        QCOMPARE(s.generator(BrushSettings::Generator(g)).w, 723662121u);
        QCOMPARE(s.generator(BrushSettings::Generator(g)).jsr, fresh.jsr);
        QCOMPARE(s.generator(BrushSettings::Generator(g)).jcong, fresh.jcong);
    }
}

void TestBrushSettings::clamps_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<float>("written");
    QTest::addColumn<float>("stored");
    // Each row writes one value through the Qt property system and reads back what was stored.
    QTest::newRow("size 0") << "size" << 0.0f << 1.0f;
    QTest::newRow("size 800") << "size" << 800.0f << 500.0f;
    QTest::newRow("size 37.5") << "size" << 37.5f << 37.5f;
    QTest::newRow("spacing 0") << "spacing" << 0.0f << 0.01f;
    QTest::newRow("spacing 20") << "spacing" << 20.0f << 10.0f;
    // Every parameter stays in its range (presets from files go through these setters).
    QTest::newRow("flow 3") << "flow" << 3.0f << 1.0f;
    QTest::newRow("opacity -1") << "opacity" << -1.0f << 0.0f;
    QTest::newRow("hardness 2") << "hardness" << 2.0f << 1.0f;
    QTest::newRow("posScatter 9") << "posScatter" << 9.0f << 5.0f;
    QTest::newRow("smudge -3") << "smudge" << -3.0f << 0.0f;
    // NaN and infinity leave the previous value in place (16 for size, 0 for angle) instead of
    // being clamped.
    QTest::newRow("size nan keeps") << "size" << std::nanf("") << 16.0f;
    QTest::newRow("angle inf keeps") << "angle" << INFINITY << 0.0f;
    // Out-of-range enumeration values store 0 rather than the nearest valid value.
    QTest::newRow("blend mode 20") << "blendMode" << 20.0f << 0.0f;
    QTest::newRow("controller 7") << "sizeControl" << 7.0f << 0.0f;
}

void TestBrushSettings::clamps()
{
    QFETCH(QString, property);
    QFETCH(float, written);
    QFETCH(float, stored);
    BrushSettings s;
    // setProperty converts the float into the property's own type, so integer properties such as
    // blendMode receive 20 and 7.
    s.setProperty(property.toLatin1().constData(), written);
    QCOMPARE(s.property(property.toLatin1().constData()).toFloat(), stored);
}

void TestBrushSettings::sameValueEmitsNothing()
{
    BrushSettings s;
    QSignalSpy param(&s, &BrushSettings::paramChanged);
    QSignalSpy size(&s, &BrushSettings::sizeChanged);
    // Each write repeats a default value; QColor(0, 0, 0) equals the default opaque black, so
    // nothing fires.
    s.setSize(16.0f);
    s.setBaseCol(QColor(0, 0, 0));
    s.setBlendMode(0);
    s.setWrapEdges(false);
    QCOMPARE(param.count(), 0);
    s.setSize(20.0f);
    QCOMPARE(size.count(), 1);
    // A real change emits both its own signal and the shared paramChanged.
    QCOMPARE(param.count(), 1);
    // 800 and 900 both store 500: the second write changes nothing.
    s.setSize(800.0f);
    s.setSize(900.0f);
    QCOMPARE(size.count(), 2);
}

void TestBrushSettings::suppressedNotifications()
{
    BrushSettings s;
    // With notifications off, setters still store their values; size and flowControl then emit
    // neither their own signal nor paramChanged.
    s.setNotificationsEnabled(false);
    QSignalSpy param(&s, &BrushSettings::paramChanged);
    QSignalSpy size(&s, &BrushSettings::sizeChanged);
    QSignalSpy wrap(&s, &BrushSettings::wrapEdgesChanged);
    QSignalSpy orient(&s, &BrushSettings::orientAlongPathChanged);
    QSignalSpy controller(&s, &BrushSettings::controllerChanged);
    s.setSize(40.0f);
    s.setFlowControl(BrushSettings::Pressure);
    QCOMPARE(s.size(), 40.0f);
    QCOMPARE(param.count(), 0);
    QCOMPARE(size.count(), 0);
    QCOMPARE(controller.count(), 0);
    // These three setters emit anyway, each firing its own signal and paramChanged, which gives
    // three paramChanged in all.
    s.setWrapEdges(true);
    s.setOrientAlongPath(true);
    s.setColScatterControl(BrushSettings::Pressure);
    QCOMPARE(wrap.count(), 1);
    QCOMPARE(orient.count(), 1);
    QCOMPARE(controller.count(), 1);
    QCOMPARE(param.count(), 3);
}

void TestBrushSettings::levelChain_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<QList<int>>("sides");
    // Each level is square; the side starts at the larger of w and h and halves by integer
    // division while it stays above 1. So 1 x 1 gives no level and 3 x 5 gives 5 then 2.
    QTest::newRow("1x1") << 1 << 1 << QList<int>{};
    QTest::newRow("256x100") << 256 << 100 << QList<int>{256, 128, 64, 32, 16, 8, 4, 2};
    QTest::newRow("3x5") << 3 << 5 << QList<int>{5, 2};
}

void TestBrushSettings::levelChain()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(QList<int>, sides);
    g_imageDab = makeImageDab(w, h);
    // The hook must be installed before setBrush, or the id resolves to nothing.
    BrushDabSurface::setLookup(lookupTestDab);
    BrushSettings s;
    s.setHardness(0.3f);
    QSignalSpy dabChanged(&s, &BrushSettings::brushDabChanged);
    s.setBrush(g_imageDab->idText());
    QCOMPARE(dabChanged.count(), 1);
    QVERIFY(s.brushDab() == g_imageDab.get());
    // An image dab leaves the hardness alone.
    QCOMPARE(s.hardness(), 0.3f);
    QCOMPARE(int(s.levels().size()), sides.size());
    for (int i = 0; i < sides.size(); ++i) {
        QCOMPARE(s.levels()[size_t(i)]->width(), sides[i]);
        QCOMPARE(s.levels()[size_t(i)]->height(), sides[i]);
    }
    if (w == 256) {
        // Level 0 centres the black image on white: margins (256 - 100) / 2 = 78 rows above and below.
        const ImageSurface* level = s.levels()[0];
        QCOMPARE(level->pixel(128, 10), 0xffffffffu);
        // Row 128 lies inside the image band, rows 78 to 177; rows 10 and 250 lie in the white
        // margins.
        QCOMPARE(level->pixel(128, 128), 0xff000000u);
        QCOMPARE(level->pixel(128, 250), 0xffffffffu);
    }
    // Back to the round dab: the chain is gone and the round dab's hardness returns.
    s.setBrush(QUuid());
    QVERIFY(s.levels().empty());
    QCOMPARE(s.hardness(), 1.0f);
    // Removes the hook and the dab so later tests cannot resolve this id.
    BrushDabSurface::setLookup(nullptr);
    g_imageDab.reset();
}

void TestBrushSettings::unknownDabFallsBackToRound()
{
    BrushSettings s;
    s.setHardness(0.2f);
    // With no lookup installed, a well-formed but unknown id resolves to nothing, so settings fall
    // back to the round dab and its hardness of 1; text that is not an id does the same.
    s.setBrush(QUuid::createUuid().toString());
    QVERIFY(s.brushDab() == BrushDabSurface::defaultRoundDab());
    QCOMPARE(s.hardness(), 1.0f);
    s.setBrush(QStringLiteral("not an id"));
    QVERIFY(s.brushDab() == BrushDabSurface::defaultRoundDab());
}

void TestBrushSettings::kissMatchesReference()
{
    // The negative seed reaches SlowKiss as its 32-bit two's-complement value, which KissRandom
    // must match.
    for (int seed : {0, 1, 2789581, -5}) {
        KissRandom fast(seed);
        SlowKiss slow{quint64(quint32(seed))};
        for (int i = 0; i < 1000; ++i)
            QCOMPARE(quint64(fast.next()), slow.next());
    }
    // The states of a documented seed.
    const KissRandom known(13373);
    QCOMPARE(known.z, 0x434257a6u);
    QCOMPARE(known.jsr, 0x434257a6u);
    QCOMPARE(known.w, 0x93a8f767u);
    QCOMPARE(known.jcong, 0x93a8f767u);
    // uniformF and signedUniform must stay inside their closed ranges over 1000 draws.
    KissRandom r(3);
    for (int i = 0; i < 1000; ++i) {
        const float u = r.uniformF();
        QVERIFY(u >= 0.0f && u <= 1.0f);
        const double s = r.signedUniform();
        QVERIFY(s >= -1.0 && s <= 1.0);
    }
}

void TestBrushSettings::seededGeneratorsRepeat()
{
    BrushSettings a, b;
    // Equal seeds must give equal draws from every generator, interleaved in the same order.
    a.seedJitter(2789581);
    b.seedJitter(2789581);
    for (int i = 0; i < 200; ++i)
        for (int g = 0; g < BrushSettings::GeneratorCount; ++g)
            QCOMPARE(a.draw(BrushSettings::Generator(g)), b.draw(BrushSettings::Generator(g)));
    // All seven generators of one object give the same sequence after seeding.
    BrushSettings c;
    c.seedJitter(11);
    QList<float> first;
    for (int i = 0; i < 50; ++i)
        first << c.draw(BrushSettings::PositionRandom);
    // Each later generator, drawn after the first has already run 50 times, repeats the same 50
    // values; so seeding gives every generator the same state, and drawing from one does not
    // advance the others.
    for (int g = 1; g < BrushSettings::GeneratorCount; ++g)
        for (int i = 0; i < 50; ++i)
            QCOMPARE(c.draw(BrushSettings::Generator(g)), first[i]);
    // The draw is the 32-bit value times (2^32 - 1) / 2^64, narrowed to float.
    BrushSettings d;
    d.seedJitter(11);
    KissRandom ref(11);
    for (int i = 0; i < 50; ++i)
        QCOMPARE(d.draw(BrushSettings::SizeRandom), float(double(ref.next()) * 2.3283064359965952e-10));
}

void TestBrushSettings::controllers_data()
{
    QTest::addColumn<int>("controller");
    QTest::addColumn<float>("pressure");
    QTest::addColumn<float>("value");
    // Constant gives 1 and Pressure passes the pressure through; Speed and the tilts give 0, since
    // controllerValue receives only a pressure.
    QTest::newRow("constant") << int(BrushSettings::Constant) << 0.3f << 1.0f;
    QTest::newRow("pressure") << int(BrushSettings::Pressure) << 0.3f << 0.3f;
    QTest::newRow("speed") << int(BrushSettings::Speed) << 0.3f << 0.0f;
    QTest::newRow("x tilt") << int(BrushSettings::XTilt) << 0.3f << 0.0f;
    QTest::newRow("y tilt") << int(BrushSettings::YTilt) << 0.3f << 0.0f;
}

void TestBrushSettings::controllers()
{
    QFETCH(int, controller);
    QFETCH(float, pressure);
    QFETCH(float, value);
    QCOMPARE(BrushSettings::controllerValue(controller, pressure), value);
}

void TestBrushSettings::surfaceTypeWithoutTexture()
{
    BrushSettings s;
    QSignalSpy type(&s, &BrushSettings::surfaceTypeChanged);
    QSignalSpy texture(&s, &BrushSettings::surfaceTextureChanged);
    s.setSurfaceType(BrushSettings::Canvas);
    QCOMPARE(s.surfaceType(), int(BrushSettings::Canvas));
    QCOMPARE(type.count(), 1);
    // A type change emits surfaceTypeChanged and surfaceTextureChanged once each.
    QCOMPARE(texture.count(), 1);
    // Values outside the four types select none.
    s.setSurfaceType(9);
    QCOMPARE(s.surfaceType(), int(BrushSettings::NoTexture));
    QVERIFY(s.surfaceTexture() == nullptr);
}

QTEST_GUILESS_MAIN(TestBrushSettings)
#include "tst_brushsettings.moc"
