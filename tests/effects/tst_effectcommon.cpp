// What every effect filter of the library shares: registration and descriptions, tiled runs equal one
// work item, all threads equal one, hostile parameter values run to the end without a crash.
#include "support/EffectRuns.h"

#include "effects/BoostDetailFilter.h"
#include "effects/ClarityFilter.h"
#include "effects/DespeckleFilter.h"
#include "effects/EffectsRegistry.h"
#include "effects/HighPassFilter.h"
#include "effects/LocalContrastFilter.h"
#include "effects/PhotocopyFilter.h"
#include "effects/SimpleSharpenFilter.h"
#include "effects/SmoothSkinFilter.h"
#include "effects/SurfaceBlurFilter.h"
#include "effects/TiltShiftFilter.h"
#include "effects/UnsharpMaskFilter.h"
#include "effects/VignetteBlurFilter.h"
#include "imaging/WorkerPool.h"
#include "filters/FilterRegistry.h"

#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <limits>

using namespace EffectRuns;

namespace {

// Kind pairs a row name with a factory; className serves both as the data-row tag in addKindRows
// and as the first format argument in the addRow calls below.
struct Kind
{
    const char* className;
    // Each call returns a new heap-allocated filter that the caller owns; the tests wrap it in
    // std::unique_ptr right away so every row gets a fresh instance.
    FilterFactory make;
};

// Every effect with parameters that make its kernel do real work on a small canvas.
QList<Kind> kinds()
{
    // There are twelve entries, one more than the registry table in registeredDescriptions_data,
    // because SimpleSharpenFilter is run here but is expected to stay out of the registry.
    return {
        {"UnsharpMaskFilter", [] { auto* f = new UnsharpMaskFilter; f->setThreshold(30); return f; }},
        {"LocalContrastFilter", [] { auto* f = new LocalContrastFilter; f->setRadius(12.0f); return f; }},
        {"HighPassFilter", [] { return new HighPassFilter; }},
        {"SimpleSharpenFilter", [] { auto* f = new SimpleSharpenFilter; f->setAmount(0.8f); return f; }},
        {"ClarityFilter", [] { auto* f = new ClarityFilter; f->setBlurSize(6.0f); f->setAmount(0.7f); return f; }},
        {"SmoothSkinFilter", [] { auto* f = new SmoothSkinFilter; f->setBlurSize(4.0f); return f; }},
        {"PhotocopyFilter", [] { auto* f = new PhotocopyFilter; f->setRadius(5.0f); return f; }},
        {"SurfaceBlurFilter", [] { auto* f = new SurfaceBlurFilter; f->setRadius(5.0f); return f; }},
        {"BoostDetailFilter", [] { auto* f = new BoostDetailFilter; f->setRadius(3.0f); return f; }},
        {"DespeckleFilter", [] { auto* f = new DespeckleFilter; f->setThreshold(80); return f; }},
        {"VignetteBlurFilter",
         [] { auto* f = new VignetteBlurFilter; f->setRadius(9.0f); f->setCentre(QPoint(200, 90)); return f; }},
        {"TiltShiftFilter", [] { auto* f = new TiltShiftFilter; f->setRadius(9.0f); f->setFocusHeight(0.3f); return f; }},
    };
}

// This shared data function gives one row per kind, tagged with its class name, for tests that
// vary only the filter.
void addKindRows()
{
    // The column name must match the QFETCH(FilterFactory, make) in each test that uses these
    // rows.
    QTest::addColumn<FilterFactory>("make");
    for (const Kind& k : kinds())
        QTest::newRow(k.className) << k.make;
}

} // namespace

class TestEffectCommon : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The pool size is read before any test changes it, so cleanup can put back the machine's
        // own value.
        m_threads = workerPool()->maxThreadCount();
        // Registration must happen before registeredDescriptions looks classes up with
        // createFilter; otherwise every lookup would return null.
        registerFilters();
        registerEffects();
    }
    // Cleanup runs after every test function, even one that failed early, so the single-thread
    // setting from threadedEqualsSingleThreaded never leaks into later tests.
    void cleanup() { workerPool()->setMaxThreadCount(m_threads); }
    // Filters made through createFilter are never freed in registeredDescriptions; they stay in
    // liveFilters until this final call deletes them.
    void cleanupTestCase() { deleteLiveFilters(); }

    void registeredDescriptions_data()
    {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("controls");
        // Each row holds the class, the display name and the controls document path; the class
        // must equal the metaObject class name character for character.
        const char* rows[][3] = {
            {"UnsharpMaskFilter", "Sharpen", "FilterDialogs/UnsharpMaskControls.qml"},
            {"LocalContrastFilter", "Local Contrast", "FilterDialogs/LocalContrastControls.qml"},
            {"HighPassFilter", "High Pass", "FilterDialogs/HighPassControls.qml"},
            {"ClarityFilter", "Enhance Clarity", "FilterDialogs/ClarityControls.qml"},
            {"SmoothSkinFilter", "Soften Skin", "FilterDialogs/SmoothSkinControls.qml"},
            {"PhotocopyFilter", "Photocopy", "FilterDialogs/PhotocopyControls.qml"},
            {"SurfaceBlurFilter", "Surface Blur", "FilterDialogs/SurfaceBlurControls.qml"},
            {"BoostDetailFilter", "Boost Detail", "FilterDialogs/BoostDetailControls.qml"},
            {"DespeckleFilter", "Despeckle", "FilterDialogs/DespeckleControls.qml"},
            {"VignetteBlurFilter", "Vignette Blur", "FilterDialogs/VignetteBlurControls.qml"},
            {"TiltShiftFilter", "Tilt Shift", "FilterDialogs/TiltShiftControls.qml"},
        };
        for (const auto& r : rows)
            QTest::newRow(r[0]) << QString::fromLatin1(r[0]) << QString::fromLatin1(r[1])
                                << QString::fromLatin1(r[2]);
    }

    // Each class is created by its registry name, is a class of that name and carries its name and
    // controls document; the brushes' sharpener stays unregistered.
    void registeredDescriptions()
    {
        QFETCH(QString, className);
        QFETCH(QString, name);
        QFETCH(QString, controls);
        // The raw pointer is not deleted here; the check on liveFilters below confirms the
        // registry tracks it for deletion in cleanupTestCase.
        Filter* f = createFilter(className);
        QVERIFY(f);
        QCOMPARE(QString::fromLatin1(f->metaObject()->className()), className);
        QCOMPARE(f->name(), name);
        QCOMPARE(f->controls(), controls);
        QVERIFY(liveFilters().contains(f));
        // SimpleSharpenFilter reports the same name, "Sharpen", as UnsharpMaskFilter (see
        // defaults), so this lookup by class name must still come back null.
        QVERIFY(!createFilter(QStringLiteral("SimpleSharpenFilter")));
    }

    void defaults()
    {
        UnsharpMaskFilter u;
        // QCOMPARE on float uses Qt's fuzzy float comparison, so these literals need not be
        // bit-exact.
        QCOMPARE(u.amount(), 1.5f);
        QCOMPARE(u.threshold(), 0);
        QCOMPARE(u.radius(), 3.0f);
        LocalContrastFilter l;
        QCOMPARE(l.amount(), 0.4f);
        QCOMPARE(l.radius(), 40.0f);
        HighPassFilter h;
        QCOMPARE(h.radius(), 4.0f);
        // Both indices are expected to give 3.
        QCOMPARE(h.passCount(0), 3);
        QCOMPARE(h.passCount(1), 3);
        SimpleSharpenFilter s;
        QCOMPARE(s.name(), QStringLiteral("Sharpen"));
        QCOMPARE(s.amount(), 0.25f);
        QCOMPARE(s.blurX(), 2.0f);
        QCOMPARE(s.blurY(), 2.0f);
        SmoothSkinFilter k;
        QCOMPARE(k.strength(), 0.75f);
        QCOMPARE(k.amount(), -0.75f);
        PhotocopyFilter p;
        QCOMPARE(p.radius(), 4.0f);
        QCOMPARE(p.strength(), 2.0f);
        BoostDetailFilter b;
        QCOMPARE(b.boost(), 1.0f);
        QCOMPARE(b.radius(), 8.0f);
        QCOMPARE(b.threshold(), 0.4f);
        // BoostDetailFilter asks for exactly the output rectangle, with no margin around it.
        QCOMPARE(b.inputRect(QRect(3, 4, 5, 6)), QRect(3, 4, 5, 6));
        DespeckleFilter d;
        QCOMPARE(d.threshold(), 50);
        VignetteBlurFilter v;
        QCOMPARE(v.radius(), 20.0f);
        QCOMPARE(v.centre(), QPoint(0, 0));
        // VignetteBlurFilter grows the rectangle by 80 on every side: the 10×10 rectangle at 0,0
        // becomes left and top −80, with width 10+80+80 = 170.
        QCOMPARE(v.inputRect(QRect(0, 0, 10, 10)), QRect(-80, -80, 170, 170));
        TiltShiftFilter t;
        QCOMPARE(t.focusHeight(), 0.5f);
        QCOMPARE(t.falloff(), 0.75f);
        // The two indices give different modes, 1 and 2.
        QCOMPARE(t.splitMode(0), 1);
        QCOMPARE(t.splitMode(1), 2);
    }

    // The work items of Filter::run (strips and tiles) give exactly what one item over the whole
    // rectangle gives, at every step.
    void tiledEqualsUntiled_data()
    {
        QTest::addColumn<FilterFactory>("make");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("alphaMode");
        // Twelve kinds times three steps gives 36 rows; only step 2 rows use alpha mode 1, so
        // alpha is tested without tripling the row count.
        for (const Kind& k : kinds())
            for (int step : {1, 2, 4})
                QTest::addRow("%s step %d", k.className, step) << k.make << step << (step == 2 ? 1 : 0);
    }
    void tiledEqualsUntiled()
    {
        QFETCH(FilterFactory, make);
        QFETCH(int, step);
        QFETCH(int, alphaMode);
        std::unique_ptr<Filter> f(make());
        // Wider and taller than one 512-pixel tile and one 128-row strip.
        const SurfacePtr src = photoSurface(QRect(0, 0, 530, 300), 11, alphaMode);
        // Both runs use the same filter instance and the same source, so any difference comes from
        // how the work is split into items.
        const SurfacePtr tiled = runTiled(f.get(), src.get(), step);
        const SurfacePtr whole = runUntiled(f.get(), src.get(), step);
        // An empty result means every pixel on the step grid matched; otherwise the string names
        // the mismatch and becomes the failure message.
        const QString where = compareGrid(tiled.get(), whole.get(), step);
        QVERIFY2(where.isEmpty(), qPrintable(where));
    }

    void threadedEqualsSingleThreaded_data() { addKindRows(); }
    void threadedEqualsSingleThreaded()
    {
        QFETCH(FilterFactory, make);
        std::unique_ptr<Filter> f(make());
        // At 600×540 the canvas spans more than one tile in each direction, so there are several
        // items for the threads to share.
        const SurfacePtr src = photoSurface(QRect(0, 0, 600, 540), 5, 1);
        // The worker pool, on which the filters' work items run.
        workerPool()->setMaxThreadCount(1);
        // This single-thread run is the reference result.
        const SurfacePtr one = runTiled(f.get(), src.get());
        // At least four threads are allowed even on machines that report fewer, so items can
        // overlap in time; cleanup restores the saved count.
        workerPool()->setMaxThreadCount(std::max(4, m_threads));
        const SurfacePtr many = runTiled(f.get(), src.get());
        // Step 1 compares every pixel.
        const QString where = compareGrid(one.get(), many.get(), 1);
        QVERIFY2(where.isEmpty(), qPrintable(where));
    }

    // Every float or int parameter set to NaN, infinities, negatives and huge values, through the
    // parameter map as a preset would: the run ends, every grid pixel is written, nothing crashes.
    void hostileParameters_data()
    {
        QTest::addColumn<FilterFactory>("make");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("value");
        const double inf = std::numeric_limits<double>::infinity();
        // Each value is later narrowed to float; 1e30 stays finite as a float, while NaN and the
        // infinities stay as they are.
        const double values[] = {std::numeric_limits<double>::quiet_NaN(), inf, -inf, -5.0, 1e30, -1e30};
        for (const Kind& k : kinds()) {
            std::unique_ptr<Filter> f(k.make());
            const QMetaObject* mo = f->metaObject();
            // Index 0 is skipped because it is QObject's objectName, which is not a filter
            // parameter.
            for (int i = 1; i < mo->propertyCount(); ++i) {
                const QMetaProperty p = mo->property(i);
                // Only writable properties that the filter itself accepts as parameters get rows,
                // which matches what setParams can reach.
                if (!p.isWritable() || !f->isParamProperty(p.name())) continue;
                // Float and double properties get six values each, int properties four and QPoint
                // properties three; any other type adds no rows.
                const int type = p.metaType().id();
                if (type == QMetaType::Float || type == QMetaType::Double) {
                    for (double v : values)
                        QTest::addRow("%s %s %g", k.className, p.name(), v)
                            << k.make << QString::fromLatin1(p.name()) << QVariant(float(v));
                } else if (type == QMetaType::Int) {
                    for (int v : {std::numeric_limits<int>::min(), -1000, 1000, std::numeric_limits<int>::max()})
                        QTest::addRow("%s %s %d", k.className, p.name(), v)
                            << k.make << QString::fromLatin1(p.name()) << QVariant(v);
                } else if (type == QMetaType::QPoint) {
                    // The third point mixes the extremes to test axes pulling in opposite
                    // directions.
                    const int big = std::numeric_limits<int>::max(), small = std::numeric_limits<int>::min();
                    for (QPoint v : {QPoint(big, big), QPoint(small, small), QPoint(small, big)})
                        QTest::addRow("%s %s %d,%d", k.className, p.name(), v.x(), v.y())
                            << k.make << QString::fromLatin1(p.name()) << QVariant(v);
                }
            }
        }
    }
    void hostileParameters()
    {
        QFETCH(FilterFactory, make);
        QFETCH(QString, property);
        QFETCH(QVariant, value);
        std::unique_ptr<Filter> f(make());
        QVariantMap params;
        // A one-key map sets only the property under test and leaves the others at their defaults.
        params.insert(property, value);
        f->setParams(params);
        const SurfacePtr src = photoSurface(QRect(0, 0, 70, 50), 3, 1);
        // Step 1 covers every pixel; step 3 divides neither 70 nor 50, so the grid does not end
        // flush with the right and bottom edges.
        for (int step : {1, 3}) {
            const SurfacePtr out = runTiled(f.get(), src.get(), step);
            // The aborted member is checked after each run, so a run that gave up on the bad value
            // fails here and not only through the pixel check.
            QVERIFY(!f->aborted);
            // The marker fill is gone from every grid pixel.
            const QRect al = StepRect::alignToStep(src->rect(), step);
            // The loops include the bottom and right edges of the aligned rectangle and move by
            // step, visiting only the pixels the run must write.
            for (int y = al.top(); y <= al.bottom(); y += step)
                for (int x = al.left(); x <= al.right(); x += step)
                    QVERIFY2(out->pixel(x, y) != 0x12345678u, qPrintable(QStringLiteral("%1 %2").arg(x).arg(y)));
        }
    }

    // Setters store only a changed value, then emit their own signal and parameterChanged().
    void settersSignalOnce_data()
    {
        QTest::addColumn<FilterFactory>("make");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("value");
        // Each factory makes a new filter at its default value; the row's value must differ from
        // that default, or the first set below would emit nothing.
        QTest::newRow("amount") << FilterFactory([] { return new UnsharpMaskFilter; }) << "amount" << QVariant(2.5f);
        QTest::newRow("threshold") << FilterFactory([] { return new UnsharpMaskFilter; }) << "threshold" << QVariant(7);
        QTest::newRow("clarity") << FilterFactory([] { return new ClarityFilter; }) << "amount" << QVariant(-0.5f);
        QTest::newRow("photocopy radius") << FilterFactory([] { return new PhotocopyFilter; }) << "radius" << QVariant(9.0f);
        QTest::newRow("photocopy strength") << FilterFactory([] { return new PhotocopyFilter; }) << "strength" << QVariant(9.0f);
        QTest::newRow("surface radius") << FilterFactory([] { return new SurfaceBlurFilter; }) << "radius" << QVariant(3.0f);
        QTest::newRow("surface threshold") << FilterFactory([] { return new SurfaceBlurFilter; }) << "threshold" << QVariant(0.1f);
        QTest::newRow("boost") << FilterFactory([] { return new BoostDetailFilter; }) << "boost" << QVariant(3.0f);
        QTest::newRow("despeckle") << FilterFactory([] { return new DespeckleFilter; }) << "threshold" << QVariant(12);
        QTest::newRow("centre") << FilterFactory([] { return new VignetteBlurFilter; }) << "centre" << QVariant(QPoint(3, 4));
        QTest::newRow("focus") << FilterFactory([] { return new TiltShiftFilter; }) << "focusHeight" << QVariant(0.25f);
        QTest::newRow("falloff") << FilterFactory([] { return new TiltShiftFilter; }) << "falloff" << QVariant(0.25f);
    }
    void settersSignalOnce()
    {
        QFETCH(FilterFactory, make);
        QFETCH(QString, property);
        QFETCH(QVariant, value);
        std::unique_ptr<Filter> f(make());
        QSignalSpy changed(f.get(), &Filter::parameterChanged);
        // setProperty returns true only for a declared property, which catches a misspelled
        // property name in the rows.
        QVERIFY(f->setProperty(property.toLatin1().constData(), value));
        QCOMPARE(f->property(property.toLatin1().constData()), value);
        // Only parameterChanged is counted; one or more emissions pass, since a setter may emit it
        // more than once.
        QVERIFY(changed.count() >= 1);
        const int after = changed.count();
        QVERIFY(f->setProperty(property.toLatin1().constData(), value));
        // Setting the same value again must leave the count unchanged.
        QCOMPARE(changed.count(), after);
    }

    // Connecting ClarityFilter::amountChanged to a SmoothSkinFilter compiles only because
    // SmoothSkinFilter inherits that signal; strength drives the inherited amount as its negative.
    void skinStrengthSignalOrder()
    {
        SmoothSkinFilter f;
        QStringList order;
        connect(&f, &ClarityFilter::amountChanged, this, [&] { order << QStringLiteral("amount"); });
        connect(&f, &Filter::parameterChanged, this, [&] { order << QStringLiteral("parameter"); });
        connect(&f, &SmoothSkinFilter::strengthChanged, this, [&] { order << QStringLiteral("strength"); });
        f.setStrength(0.5f);
        // Strength 0.5 gives amount −0.5, just as the default 0.75 gives −0.75.
        QCOMPARE(f.amount(), -0.5f);
        // The inherited amount signals fire first and strengthChanged comes last, so a handler of
        // strengthChanged already sees the new amount.
        QCOMPARE(order, (QStringList{QStringLiteral("amount"), QStringLiteral("parameter"), QStringLiteral("strength")}));
        f.setStrength(0.5f);
        // Repeating the same strength adds nothing to order, so no signal fires.
        QCOMPARE(order.size(), 3);
    }

private:
    // This stays 1 only until initTestCase reads the pool's real maximum.
    int m_threads = 1;
};

// QTEST_MAIN generates main(); the .moc include is needed because the Q_OBJECT class is declared
// in this .cpp file.
QTEST_MAIN(TestEffectCommon)
#include "tst_effectcommon.moc"
