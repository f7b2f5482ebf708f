// The colour and selection point filters' outputs pinned bit for bit: every filter with a few
// parameter sets (defaults, ordinary values and extremes) over odd sizes, a surface whose origin is
// not the canvas origin, regions cut at the surface's edges and off the step grid, at preview steps
// 1, 2 and 4. The reference hashes are the outputs of the kernels as they were before their
// vectorised and table-driven rewrites, so any change of a single output bit shows here. Every run
// is also made on one pool thread and must give the same pixels as the run on all of them.

#include "filters/FilterRegistry.h"
#include "support/FilterTestImages.h"

#include <QColor>
#include <QTest>

using namespace FilterTest;

namespace {

// The label becomes the second part of each hash key, so labels must differ within one class.
struct Params
{
    const char* label;
    // Property names mapped to values; an empty map leaves the filter on its defaults.
    QVariantMap values;
};

// One channel's levels settings as five entries; the midpoint is stored as a float through
// QVariant::fromValue.
QVariantMap levelInfo(int blackIn, int whiteIn, int blackOut, int whiteOut, float midpoint)
{
    return {{"blackIn", blackIn},
            {"whiteIn", whiteIn},
            {"blackOut", blackOut},
            {"whiteOut", whiteOut},
            {"midpoint", QVariant::fromValue(midpoint)}};
}

// Holds the four channel maps under the names pixelsPinned checks; an "RGBLevels" entry is what
// sends a set through setParams instead of one property at a time.
QVariantMap levels(const QVariantMap& rgb, const QVariantMap& r, const QVariantMap& g, const QVariantMap& b)
{
    return {{"RGBLevels", rgb}, {"RLevels", r}, {"GLevels", g}, {"BLevels", b}};
}

// A class name as createFilter takes it, with the parameter sets to run it with.
struct FilterCase
{
    const char* cls;
    std::vector<Params> params;
};

// The vector is a function-local static built on the first call and returned unchanged after;
// identity is built on every call but read only by that first initialisation.
const std::vector<FilterCase>& filterCases()
{
    const QVariantMap identity = levelInfo(0, 255, 0, 255, 0.0f);
    // Besides ordinary values the sets include zero amounts, empty maps, a blend of 1.7, a
    // vignette of 1e30 and a saturation of 50.
    static const std::vector<FilterCase> cases = {
        {"TintFilter",
         {{"defaults", {}},
          {"coloured", {{"amount", 0.83f}, {"shadows", QColor(20, 40, 200)}, {"highlights", QColor(250, 200, 10, 128)}}},
          {"full", {{"amount", 1.0f}, {"shadows", QColor(255, 0, 0)}, {"highlights", QColor(0, 255, 0)}}},
          {"faint", {{"amount", 0.013f}, {"shadows", QColor(7, 7, 7)}, {"highlights", QColor(255, 255, 255)}}},
          {"zero", {{"amount", 0.0f}}}}},
        {"MonochromeFilter",
         {{"defaults", {}},
          {"preset 3 half", {{"presetIdx", 3}, {"blendAmount", 0.5f}, {"vignette", 0.0f}}},
          {"preset 8 strong vignette", {{"presetIdx", 8}, {"blendAmount", 0.77f}, {"vignette", 3.5f}}}}},
        {"QuickColourFilter",
         {{"defaults", {}},
          {"preset 7", {{"presetIdx", 7}, {"blendAmount", 1.0f}, {"vignette", 1.0f}}},
          {"preset 26 no vignette", {{"presetIdx", 26}, {"blendAmount", 0.31f}, {"vignette", 0.0f}}},
          {"preset 12 full", {{"presetIdx", 12}, {"blendAmount", 1.0f}, {"vignette", 0.0f}}},
          {"huge vignette", {{"presetIdx", 2}, {"blendAmount", 1.7f}, {"vignette", 1.0e30f}}}}},
        {"LevelsFilter",
         {{"identity", levels(identity, identity, identity, identity)},
          {"rgb", levels(levelInfo(20, 230, 5, 250, 0.3f), identity, identity, identity)},
          {"channels", levels(identity, levelInfo(0, 255, 30, 200, 0.0f), levelInfo(10, 240, 0, 255, -0.6f),
                              levelInfo(0, 100, 0, 255, 0.9f))},
          {"crushed", levels(levelInfo(128, 129, 255, 0, 0.0f), identity, identity, identity)}}},
        {"SelectColourFilter",
         {{"defaults", {}},
          {"soft", {{"targetCol", QColor(200, 30, 90)}, {"tolerance", 0.2f}, {"softness", 0.4f}}},
          {"hard", {{"targetCol", QColor(255, 0, 0)}, {"tolerance", 0.05f}, {"softness", 0.0f}}},
          {"wide", {{"targetCol", QColor(128, 128, 128)}, {"tolerance", 1.0f}, {"softness", 1.0f}}}}},
        {"SelectFromChannelFilter",
         {{"red", {{"channel", 0}}}, {"green", {{"channel", 1}}}, {"blue", {{"channel", 2}}}, {"alpha", {{"channel", 3}}}}},
        {"PhotoFilter",
         {{"defaults", {}},
          {"warm", {{"colour", QColor(236, 138, 0)}, {"strength", 0.6f}, {"preserveLum", false}}},
          {"cool keep luma", {{"colour", QColor(0, 109, 255)}, {"strength", 0.9f}, {"preserveLum", true}}},
          {"full", {{"colour", QColor(255, 255, 0)}, {"strength", 1.0f}, {"preserveLum", true}}}}},
        {"SaturationLightnessFilter",
         {{"defaults", {}},
          {"shifted", {{"hueShift", 0.7f}, {"saturation", 0.4f}, {"lightness", 0.2f}}},
          {"desaturated dark", {{"hueShift", -2.1f}, {"saturation", -0.6f}, {"lightness", -0.45f}}},
          {"extreme", {{"hueShift", 3.0f}, {"saturation", 20.0f}, {"lightness", 1.0f}}},
          {"grey", {{"saturation", -1.0f}, {"lightness", -1.0f}}}}},
        {"SaturationFilter",
         {{"defaults", {}},
          {"limited", {{"saturation", 0.6f}, {"limitOverSaturation", true}}},
          {"unlimited", {{"saturation", 0.6f}, {"limitOverSaturation", false}}},
          {"down", {{"saturation", -0.7f}, {"limitOverSaturation", true}}},
          {"extreme", {{"saturation", 50.0f}, {"limitOverSaturation", true}}}}},
        {"VignetteFilter",
         {{"defaults", {}},
          {"small soft", {{"size", 0.4f}, {"shape", 0.2f}, {"softness", 0.8f}, {"amount", -0.7f}}},
          {"large hard", {{"size", 1.3f}, {"shape", 0.9f}, {"softness", 0.05f}, {"amount", 1.0f}}},
          {"round", {{"size", 0.8f}, {"shape", 1.0f}, {"softness", 0.0f}, {"amount", 0.5f}}}}},
        {"InvertSelectionFilter", {{"defaults", {}}}},
    };
    return cases;
}

// Surface rectangles and work rectangles: the canvas itself; a surface away from the canvas origin
// with a region reaching past its left and bottom edges; a region off the step grid.
struct Geometry
{
    const char* label;
    // The surface's rectangle in canvas coordinates; in "offset cut" it starts at (5, 3).
    QRect surface;
    // The rectangle the filter is asked to work on; it may reach outside the surface.
    QRect work;
};
// In "offset cut" the surface spans x 5..135 and y 3..79 while the work spans x −7..82 and y
// 10..109, past the left and bottom edges; "off grid" starts its 121 × 71 work at (3, 1), so steps
// 2 and 4 do not meet it at whole multiples.
const Geometry geometries[] = {
    {"whole", QRect(0, 0, 173, 91), QRect(0, 0, 173, 91)},
    {"offset cut", QRect(5, 3, 131, 77), QRect(-7, 10, 90, 100)},
    {"off grid", QRect(0, 0, 173, 91), QRect(3, 1, 121, 71)},
};

// Folds the pixels in storage order, xoring each in and then multiplying by 1099511628211, so
// swapping two unequal pixels generally changes the result.
quint64 hashSurface(const ImageSurface& s)
{
    quint64 h = 1469598103934665603ull;
    for (qsizetype i = 0; i < s.pixelCount(); ++i) {
        h ^= s.constBits()[i];
        // Unsigned multiplication wraps modulo 2^64, so the running value never overflows into
        // undefined behaviour.
        h *= 1099511628211ull;
    }
    return h;
}

} // namespace

class TestColourPins : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Registers the filter classes once, before any row, so createFilter can find them by name.
    void initTestCase() { registerFilters(); }

    // Each of the 44 parameter sets is crossed with three geometries and three steps, 396 rows in
    // all.
    void pixelsPinned_data()
    {
        QTest::addColumn<QString>("cls");
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<QRect>("surface");
        QTest::addColumn<QRect>("work");
        QTest::addColumn<int>("step");
        // The key is also the row's name, so a failing row and its pinned entry share one string.
        QTest::addColumn<QString>("key");
        for (const FilterCase& c : filterCases())
            for (const Params& p : c.params)
                for (const Geometry& g : geometries)
                    for (int step : {1, 2, 4}) {
                        // The three strings fill %1 to %3 and the later arg(step) fills %4, giving
                        // keys such as "TintFilter/coloured/off grid/2".
                        const QString key = QStringLiteral("%1/%2/%3/%4").arg(c.cls, p.label, g.label).arg(step);
                        QTest::newRow(qPrintable(key)) << QString::fromLatin1(c.cls) << p.values << g.surface
                                                       << g.work << step << key;
                    }
    }

    // Each row builds a fresh filter, sets its parameters, runs it twice from the same start
    // pixels, checks the two runs agree, and only then checks the pinned hash.
    void pixelsPinned()
    {
        QFETCH(QString, cls);
        QFETCH(QVariantMap, values);
        QFETCH(QRect, surface);
        QFETCH(QRect, work);
        QFETCH(int, step);
        QFETCH(QString, key);
        // Null for a class name that is not registered, which fails the row at the next line.
        Filter* f = createFilter(cls);
        QVERIFY(f);
        // Levels sets are nested maps handed whole to setParams; every other class gets each entry
        // as a Qt property.
        if (values.contains("RGBLevels")) {
            f->setParams(values);
        } else {
            // QObject::setProperty returns false for a name the class does not declare as a
            // property, so a misspelt key fails with that key in the message.
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                QVERIFY2(f->setProperty(it.key().toLatin1().constData(), it.value()), qPrintable(it.key()));
        }
        // The source seed differs from the destination seed, so the filter's input and the
        // untouched destination pixels differ.
        auto src = randomSurface(surface, 31, 1);
        // The pixels the filter does not visit keep what was there: start from other pixels.
        auto threaded = randomSurface(surface, 32, 1);
        // Uses the same seed as threaded, so both hold the same pixels before their runs.
        auto single = randomSurface(surface, 32, 1);
        const StepRect region(work, step);
        // The two runs share filter, source and region and differ only in the last argument, so a
        // difference between threaded and single can only come from how the work is run.
        runEngine(f, threaded.get(), src.get(), region, 1, 0);
        runEngine(f, single.get(), src.get(), region, 1, 1);
        // Released before the checks, because a failing QCOMPARE or QVERIFY2 returns from the slot
        // and would skip any later release.
        destroyFilter(f);
        // Agreement between the runs is checked first, so a threading fault is reported apart from
        // a change of output.
        QCOMPARE(hashSurface(*threaded), hashSurface(*single));
        const quint64 h = hashSurface(*threaded);
        // QHash::value gives 0 for a key not in the table, so a row with no pinned entry fails
        // unless its hash is 0.
        const quint64 expected = pinnedHashes().value(key);
        // On a mismatch the message is a ready table line, the key with its hash as 16 hex digits,
        // to paste into pinnedHashes when a new output is accepted.
        QVERIFY2(h == expected, qPrintable(QStringLiteral("{\"%1\", 0x%2ull},").arg(key).arg(h, 16, 16, QLatin1Char('0'))));
    }

private:
    // Built once as a function-local static; each call returns a copy of the QHash, which Qt
    // shares implicitly instead of copying the entries.
    static QHash<QString, quint64> pinnedHashes()
    {
        // Some keys share values, so their runs give the same pixels: TintFilter zero matches
        // LevelsFilter identity, MonochromeFilter defaults match QuickColourFilter defaults, and
        // SaturationLightnessFilter defaults match SaturationFilter defaults, in every geometry
        // and step.
        static const QHash<QString, quint64> table = {
            {"TintFilter/defaults/whole/1", 0x5715f07552ad47b8ull},
            {"TintFilter/defaults/whole/2", 0x00e3b0c1e2781a64ull},
            {"TintFilter/defaults/whole/4", 0x4853d0024a7e9cfbull},
            {"TintFilter/defaults/offset cut/1", 0xa5fb3d78a07f6185ull},
            {"TintFilter/defaults/offset cut/2", 0x0b49c6f292ef23c6ull},
            {"TintFilter/defaults/offset cut/4", 0x17bbe0991688f3daull},
            {"TintFilter/defaults/off grid/1", 0xc1a96ea46fe525a7ull},
            {"TintFilter/defaults/off grid/2", 0xc74104da6dbe6242ull},
            {"TintFilter/defaults/off grid/4", 0x510339010c61977dull},
            {"TintFilter/coloured/whole/1", 0x881c45f70a7c2a5cull},
            {"TintFilter/coloured/whole/2", 0xfb88ece3b94d37d1ull},
            {"TintFilter/coloured/whole/4", 0x03b8f1b898de222dull},
            {"TintFilter/coloured/offset cut/1", 0x2d8963849e2294e3ull},
            {"TintFilter/coloured/offset cut/2", 0x9a04dddbb1ab2ad6ull},
            {"TintFilter/coloured/offset cut/4", 0xe074812b47476919ull},
            {"TintFilter/coloured/off grid/1", 0x545b38be05832958ull},
            {"TintFilter/coloured/off grid/2", 0xe8ca51da2ffe514bull},
            {"TintFilter/coloured/off grid/4", 0x833386e872cfa4e9ull},
            {"TintFilter/full/whole/1", 0xdc0425e06ebcf0f1ull},
            {"TintFilter/full/whole/2", 0xd5b2b5afb9dc3cf6ull},
            {"TintFilter/full/whole/4", 0x14cd494080cce1ceull},
            {"TintFilter/full/offset cut/1", 0xef05fab5363c17a7ull},
            {"TintFilter/full/offset cut/2", 0x467e37ffc8f14c9bull},
            {"TintFilter/full/offset cut/4", 0x35b329e11870c606ull},
            {"TintFilter/full/off grid/1", 0x28ed0646d7da6076ull},
            {"TintFilter/full/off grid/2", 0x46b997ac59b9075aull},
            {"TintFilter/full/off grid/4", 0x2288db6222c1c304ull},
            {"TintFilter/faint/whole/1", 0x5e6c4d2dd22ec0daull},
            {"TintFilter/faint/whole/2", 0x718e4931718e925dull},
            {"TintFilter/faint/whole/4", 0x893ac228538de1b6ull},
            {"TintFilter/faint/offset cut/1", 0x3d55e7f84afc76b2ull},
            {"TintFilter/faint/offset cut/2", 0xa1dcd4bc23b4d8c2ull},
            {"TintFilter/faint/offset cut/4", 0x844e2c3b4be4c74cull},
            {"TintFilter/faint/off grid/1", 0x568d5f2935265802ull},
            {"TintFilter/faint/off grid/2", 0x78149e3bc3c4e885ull},
            {"TintFilter/faint/off grid/4", 0x3e5b752c4b9a324eull},
            {"TintFilter/zero/whole/1", 0x5bfe6a8444423313ull},
            {"TintFilter/zero/whole/2", 0xa13302982670af64ull},
            {"TintFilter/zero/whole/4", 0x0368813d611000b3ull},
            {"TintFilter/zero/offset cut/1", 0xd3a95074f7b8ba1aull},
            {"TintFilter/zero/offset cut/2", 0x089b57c9554fdd6cull},
            {"TintFilter/zero/offset cut/4", 0x3c69730163593746ull},
            {"TintFilter/zero/off grid/1", 0x5f640e332ec4f56cull},
            {"TintFilter/zero/off grid/2", 0xb8bbb5d8cf3d74a5ull},
            {"TintFilter/zero/off grid/4", 0x1a9cc6a52bf707b4ull},
            {"MonochromeFilter/defaults/whole/1", 0x5f8fccf6b7fa2fa5ull},
            {"MonochromeFilter/defaults/whole/2", 0xd483eca0ec0c4cadull},
            {"MonochromeFilter/defaults/whole/4", 0xf0ddca2f9ce37713ull},
            {"MonochromeFilter/defaults/offset cut/1", 0xe9f59fc6a8f33892ull},
            {"MonochromeFilter/defaults/offset cut/2", 0x607797558ccf9689ull},
            {"MonochromeFilter/defaults/offset cut/4", 0x647a6d0965ef33b5ull},
            {"MonochromeFilter/defaults/off grid/1", 0x37bbafeeb396ad35ull},
            {"MonochromeFilter/defaults/off grid/2", 0x6a4b2cc222fbc737ull},
            {"MonochromeFilter/defaults/off grid/4", 0x76121e85047aea40ull},
            {"MonochromeFilter/preset 3 half/whole/1", 0x5d0bcaa03f6f5422ull},
            {"MonochromeFilter/preset 3 half/whole/2", 0x30395e540f12ac39ull},
            {"MonochromeFilter/preset 3 half/whole/4", 0xda411e6885378b4aull},
            {"MonochromeFilter/preset 3 half/offset cut/1", 0x43335545295a0a7aull},
            {"MonochromeFilter/preset 3 half/offset cut/2", 0xab8f09916087cc19ull},
            {"MonochromeFilter/preset 3 half/offset cut/4", 0x81e07af5f4751b99ull},
            {"MonochromeFilter/preset 3 half/off grid/1", 0xa0071d6e5c8d0efaull},
            {"MonochromeFilter/preset 3 half/off grid/2", 0x5f475c4cc88f1440ull},
            {"MonochromeFilter/preset 3 half/off grid/4", 0xf3d74d550d79d762ull},
            {"MonochromeFilter/preset 8 strong vignette/whole/1", 0x0356eba0cbafd361ull},
            {"MonochromeFilter/preset 8 strong vignette/whole/2", 0x23819900922aeb38ull},
            {"MonochromeFilter/preset 8 strong vignette/whole/4", 0x5f3d2800cf96d0e5ull},
            {"MonochromeFilter/preset 8 strong vignette/offset cut/1", 0x943b40fc6d53417cull},
            {"MonochromeFilter/preset 8 strong vignette/offset cut/2", 0x14e46685ad5d5002ull},
            {"MonochromeFilter/preset 8 strong vignette/offset cut/4", 0x81e6f88b2bb2cedbull},
            {"MonochromeFilter/preset 8 strong vignette/off grid/1", 0x89de36a0376c6867ull},
            {"MonochromeFilter/preset 8 strong vignette/off grid/2", 0xd9d99b75c514ed36ull},
            {"MonochromeFilter/preset 8 strong vignette/off grid/4", 0x54bcd32e6ad496b1ull},
            {"QuickColourFilter/defaults/whole/1", 0x5f8fccf6b7fa2fa5ull},
            {"QuickColourFilter/defaults/whole/2", 0xd483eca0ec0c4cadull},
            {"QuickColourFilter/defaults/whole/4", 0xf0ddca2f9ce37713ull},
            {"QuickColourFilter/defaults/offset cut/1", 0xe9f59fc6a8f33892ull},
            {"QuickColourFilter/defaults/offset cut/2", 0x607797558ccf9689ull},
            {"QuickColourFilter/defaults/offset cut/4", 0x647a6d0965ef33b5ull},
            {"QuickColourFilter/defaults/off grid/1", 0x37bbafeeb396ad35ull},
            {"QuickColourFilter/defaults/off grid/2", 0x6a4b2cc222fbc737ull},
            {"QuickColourFilter/defaults/off grid/4", 0x76121e85047aea40ull},
            {"QuickColourFilter/preset 7/whole/1", 0x1ee2929eb5c22006ull},
            {"QuickColourFilter/preset 7/whole/2", 0xba8bb962e9b0b486ull},
            {"QuickColourFilter/preset 7/whole/4", 0x7664a47420db93b5ull},
            {"QuickColourFilter/preset 7/offset cut/1", 0x871ea9ec502ef6d0ull},
            {"QuickColourFilter/preset 7/offset cut/2", 0x4fff5f972a4a4f5bull},
            {"QuickColourFilter/preset 7/offset cut/4", 0x65de40777ab3d5eaull},
            {"QuickColourFilter/preset 7/off grid/1", 0x14c8d0de48d4c830ull},
            {"QuickColourFilter/preset 7/off grid/2", 0x5b4983fc2355a966ull},
            {"QuickColourFilter/preset 7/off grid/4", 0x41e30cb53fa9a5edull},
            {"QuickColourFilter/preset 26 no vignette/whole/1", 0xec57a94398959c9aull},
            {"QuickColourFilter/preset 26 no vignette/whole/2", 0xb5c907e37f0203c9ull},
            {"QuickColourFilter/preset 26 no vignette/whole/4", 0x9b5ca4e5320e2d5aull},
            {"QuickColourFilter/preset 26 no vignette/offset cut/1", 0x1214c3aebdf9576bull},
            {"QuickColourFilter/preset 26 no vignette/offset cut/2", 0xd0902b0d1b152cfbull},
            {"QuickColourFilter/preset 26 no vignette/offset cut/4", 0xdb25c864a5e72e09ull},
            {"QuickColourFilter/preset 26 no vignette/off grid/1", 0xf68ff8a54ca4dfd8ull},
            {"QuickColourFilter/preset 26 no vignette/off grid/2", 0x2f52d5c38a061549ull},
            {"QuickColourFilter/preset 26 no vignette/off grid/4", 0x71d4152187df2ed3ull},
            {"QuickColourFilter/preset 12 full/whole/1", 0x9250b8aeb5c533d7ull},
            {"QuickColourFilter/preset 12 full/whole/2", 0x9149123b0ec09abfull},
            {"QuickColourFilter/preset 12 full/whole/4", 0x140b691ec88ed253ull},
            {"QuickColourFilter/preset 12 full/offset cut/1", 0x9719d7cf547a715full},
            {"QuickColourFilter/preset 12 full/offset cut/2", 0x0070783e06de798bull},
            {"QuickColourFilter/preset 12 full/offset cut/4", 0xa80259d9a29674b5ull},
            {"QuickColourFilter/preset 12 full/off grid/1", 0xea21e22a0541de28ull},
            {"QuickColourFilter/preset 12 full/off grid/2", 0x4a7cfee2da9fed67ull},
            {"QuickColourFilter/preset 12 full/off grid/4", 0x8511e6754d40918cull},
            {"QuickColourFilter/huge vignette/whole/1", 0xa8a6df833c2a661full},
            {"QuickColourFilter/huge vignette/whole/2", 0xe7d409d9fe9bcdd8ull},
            {"QuickColourFilter/huge vignette/whole/4", 0x8d2f1c84bada4ea3ull},
            {"QuickColourFilter/huge vignette/offset cut/1", 0x365d38ab94adac0aull},
            {"QuickColourFilter/huge vignette/offset cut/2", 0x7ddb188cf5001bd2ull},
            {"QuickColourFilter/huge vignette/offset cut/4", 0x1d9024f08b68917eull},
            {"QuickColourFilter/huge vignette/off grid/1", 0x751b8ea60a22f7a2ull},
            {"QuickColourFilter/huge vignette/off grid/2", 0x5fde6c47cff9c228ull},
            {"QuickColourFilter/huge vignette/off grid/4", 0x1c6ad30f84e969b4ull},
            {"LevelsFilter/identity/whole/1", 0x5bfe6a8444423313ull},
            {"LevelsFilter/identity/whole/2", 0xa13302982670af64ull},
            {"LevelsFilter/identity/whole/4", 0x0368813d611000b3ull},
            {"LevelsFilter/identity/offset cut/1", 0xd3a95074f7b8ba1aull},
            {"LevelsFilter/identity/offset cut/2", 0x089b57c9554fdd6cull},
            {"LevelsFilter/identity/offset cut/4", 0x3c69730163593746ull},
            {"LevelsFilter/identity/off grid/1", 0x5f640e332ec4f56cull},
            {"LevelsFilter/identity/off grid/2", 0xb8bbb5d8cf3d74a5ull},
            {"LevelsFilter/identity/off grid/4", 0x1a9cc6a52bf707b4ull},
            {"LevelsFilter/rgb/whole/1", 0x422b8505d7f26463ull},
            {"LevelsFilter/rgb/whole/2", 0xb8258e99dfb831e8ull},
            {"LevelsFilter/rgb/whole/4", 0xe6cef19e99613db7ull},
            {"LevelsFilter/rgb/offset cut/1", 0x9f80641d0ae5b711ull},
            {"LevelsFilter/rgb/offset cut/2", 0x7520d5d93b897313ull},
            {"LevelsFilter/rgb/offset cut/4", 0xff225fba45b5824dull},
            {"LevelsFilter/rgb/off grid/1", 0x308161daf264ede6ull},
            {"LevelsFilter/rgb/off grid/2", 0xd7e600cc66827c92ull},
            {"LevelsFilter/rgb/off grid/4", 0x3f01cba9ffb078a5ull},
            {"LevelsFilter/channels/whole/1", 0x81966dec168f215bull},
            {"LevelsFilter/channels/whole/2", 0x85a13e570191ad3cull},
            {"LevelsFilter/channels/whole/4", 0x5f46296db97c3353ull},
            {"LevelsFilter/channels/offset cut/1", 0x2804b16ded3b8e60ull},
            {"LevelsFilter/channels/offset cut/2", 0x2363d49afd817a34ull},
            {"LevelsFilter/channels/offset cut/4", 0xa75af60ae1e5bf44ull},
            {"LevelsFilter/channels/off grid/1", 0x71964b97b0479eeaull},
            {"LevelsFilter/channels/off grid/2", 0xbddb1c0081e8e497ull},
            {"LevelsFilter/channels/off grid/4", 0x34abc9ef28c352f2ull},
            {"LevelsFilter/crushed/whole/1", 0xcb409fb4289649bfull},
            {"LevelsFilter/crushed/whole/2", 0x7d67f33a9605a9ddull},
            {"LevelsFilter/crushed/whole/4", 0xd47d6a18da85d3ebull},
            {"LevelsFilter/crushed/offset cut/1", 0xec247a25780c2b23ull},
            {"LevelsFilter/crushed/offset cut/2", 0x1d20d0b481a5f8f3ull},
            {"LevelsFilter/crushed/offset cut/4", 0x70ac8d760b7f77e3ull},
            {"LevelsFilter/crushed/off grid/1", 0x2ac26cef4142e357ull},
            {"LevelsFilter/crushed/off grid/2", 0x6e69e80cea22a15eull},
            {"LevelsFilter/crushed/off grid/4", 0xd8edfca81d650770ull},
            {"SelectColourFilter/defaults/whole/1", 0x82f192ec5ff80579ull},
            {"SelectColourFilter/defaults/whole/2", 0x7e0248d61e9c9958ull},
            {"SelectColourFilter/defaults/whole/4", 0xa13e86f6dc3a96e2ull},
            {"SelectColourFilter/defaults/offset cut/1", 0xb55e4d363ccc5956ull},
            {"SelectColourFilter/defaults/offset cut/2", 0xad78b538eea3d15full},
            {"SelectColourFilter/defaults/offset cut/4", 0x1e974d98e04f79b8ull},
            {"SelectColourFilter/defaults/off grid/1", 0x8d3a7ff6480ed66full},
            {"SelectColourFilter/defaults/off grid/2", 0x167791ffa5b85355ull},
            {"SelectColourFilter/defaults/off grid/4", 0x9598a2edb7619650ull},
            {"SelectColourFilter/soft/whole/1", 0x80702ddbcfc9809cull},
            {"SelectColourFilter/soft/whole/2", 0x447776763d9c980aull},
            {"SelectColourFilter/soft/whole/4", 0xb058acdb39fcb194ull},
            {"SelectColourFilter/soft/offset cut/1", 0x39123f28c7fce48full},
            {"SelectColourFilter/soft/offset cut/2", 0x8004823e2a749871ull},
            {"SelectColourFilter/soft/offset cut/4", 0x3f6393feb74c3e7dull},
            {"SelectColourFilter/soft/off grid/1", 0xcf092c5365469c2dull},
            {"SelectColourFilter/soft/off grid/2", 0xb242df8fa1882fdcull},
            {"SelectColourFilter/soft/off grid/4", 0x7c4037bda83df353ull},
            {"SelectColourFilter/hard/whole/1", 0xd24fd9020f1fb589ull},
            {"SelectColourFilter/hard/whole/2", 0x93724c766b094052ull},
            {"SelectColourFilter/hard/whole/4", 0x3e0bb7f697270a62ull},
            {"SelectColourFilter/hard/offset cut/1", 0x5fc4cf0c632f612bull},
            {"SelectColourFilter/hard/offset cut/2", 0xca8820937c653516ull},
            {"SelectColourFilter/hard/offset cut/4", 0x8b9aeac0cffb3606ull},
            {"SelectColourFilter/hard/off grid/1", 0x0e01a12b12b99ab7ull},
            {"SelectColourFilter/hard/off grid/2", 0x48827813f2d26243ull},
            {"SelectColourFilter/hard/off grid/4", 0x03d677d9f852c918ull},
            {"SelectColourFilter/wide/whole/1", 0xfb492ff9cc6ee34eull},
            {"SelectColourFilter/wide/whole/2", 0xd769906d5fdb2e44ull},
            {"SelectColourFilter/wide/whole/4", 0x2dbdfa0260e15bf2ull},
            {"SelectColourFilter/wide/offset cut/1", 0xa5d9bcb1f3b68381ull},
            {"SelectColourFilter/wide/offset cut/2", 0x3b5152a0c322550dull},
            {"SelectColourFilter/wide/offset cut/4", 0x7bfdcb93711580b4ull},
            {"SelectColourFilter/wide/off grid/1", 0x7dff905118ccec1cull},
            {"SelectColourFilter/wide/off grid/2", 0x41462537b4f4306full},
            {"SelectColourFilter/wide/off grid/4", 0x8680971b1e2f2a7bull},
            {"SelectFromChannelFilter/red/whole/1", 0x23e36c7fadeb7d9full},
            {"SelectFromChannelFilter/red/whole/2", 0x92f8daa60cb46c26ull},
            {"SelectFromChannelFilter/red/whole/4", 0x6cbbedbddd12d340ull},
            {"SelectFromChannelFilter/red/offset cut/1", 0xaca72065cfff320aull},
            {"SelectFromChannelFilter/red/offset cut/2", 0x65815eb2c17419e3ull},
            {"SelectFromChannelFilter/red/offset cut/4", 0x03c29e64a352bc72ull},
            {"SelectFromChannelFilter/red/off grid/1", 0x7acce06871209375ull},
            {"SelectFromChannelFilter/red/off grid/2", 0xd699264c2a6ef32full},
            {"SelectFromChannelFilter/red/off grid/4", 0xfd53964d86570f43ull},
            {"SelectFromChannelFilter/green/whole/1", 0xe17b3f9484bacd30ull},
            {"SelectFromChannelFilter/green/whole/2", 0xb41b6fb6b446c3a5ull},
            {"SelectFromChannelFilter/green/whole/4", 0x650ff6b06ced30a0ull},
            {"SelectFromChannelFilter/green/offset cut/1", 0x2aa756cc56daa64eull},
            {"SelectFromChannelFilter/green/offset cut/2", 0xd6c45ce2ace1cc21ull},
            {"SelectFromChannelFilter/green/offset cut/4", 0xbb6db3e8f5c83a4cull},
            {"SelectFromChannelFilter/green/off grid/1", 0xc08f2a1f57553969ull},
            {"SelectFromChannelFilter/green/off grid/2", 0xae45424cd04f8e04ull},
            {"SelectFromChannelFilter/green/off grid/4", 0xb07bb5d50b2a4be4ull},
            {"SelectFromChannelFilter/blue/whole/1", 0xb0edbde6fd39cc13ull},
            {"SelectFromChannelFilter/blue/whole/2", 0x619a1eb930251c64ull},
            {"SelectFromChannelFilter/blue/whole/4", 0x505b9ab1793041b3ull},
            {"SelectFromChannelFilter/blue/offset cut/1", 0x5a5e03a7cbe7701aull},
            {"SelectFromChannelFilter/blue/offset cut/2", 0xace84a7ec9c0046cull},
            {"SelectFromChannelFilter/blue/offset cut/4", 0x3c27f55121efdf46ull},
            {"SelectFromChannelFilter/blue/off grid/1", 0x6acb175ab96d2a6cull},
            {"SelectFromChannelFilter/blue/off grid/2", 0x5e696a83e35cb3a5ull},
            {"SelectFromChannelFilter/blue/off grid/4", 0xef6e9ed182a6efb4ull},
            {"SelectFromChannelFilter/alpha/whole/1", 0xfd539572a4f1bdcaull},
            {"SelectFromChannelFilter/alpha/whole/2", 0x6caa3290f7c47544ull},
            {"SelectFromChannelFilter/alpha/whole/4", 0xdcacf4ab11840b24ull},
            {"SelectFromChannelFilter/alpha/offset cut/1", 0x117e6f1fe0fcbc06ull},
            {"SelectFromChannelFilter/alpha/offset cut/2", 0xe1bec7d1d2d7a6f9ull},
            {"SelectFromChannelFilter/alpha/offset cut/4", 0x58704694d7148d2full},
            {"SelectFromChannelFilter/alpha/off grid/1", 0xe88907631c331e89ull},
            {"SelectFromChannelFilter/alpha/off grid/2", 0x2defa692334afd68ull},
            {"SelectFromChannelFilter/alpha/off grid/4", 0xda1a31aa0292c4baull},
            {"PhotoFilter/defaults/whole/1", 0x198eb86df6398d70ull},
            {"PhotoFilter/defaults/whole/2", 0xcfc667e25c2171d5ull},
            {"PhotoFilter/defaults/whole/4", 0x71c9068e0276e86aull},
            {"PhotoFilter/defaults/offset cut/1", 0x88b6563760e68f08ull},
            {"PhotoFilter/defaults/offset cut/2", 0x15eeb4e1b51ae8abull},
            {"PhotoFilter/defaults/offset cut/4", 0x140cbd6e13b5947eull},
            {"PhotoFilter/defaults/off grid/1", 0x445bd915afed64d0ull},
            {"PhotoFilter/defaults/off grid/2", 0x28360dcd9d32b70eull},
            {"PhotoFilter/defaults/off grid/4", 0xd20714fbddefd57full},
            {"PhotoFilter/warm/whole/1", 0xf986547d1069dfe7ull},
            {"PhotoFilter/warm/whole/2", 0x5998ead799f2572cull},
            {"PhotoFilter/warm/whole/4", 0x3c6196f3976cf65aull},
            {"PhotoFilter/warm/offset cut/1", 0x0bba201a6726f212ull},
            {"PhotoFilter/warm/offset cut/2", 0x0231f47191f5d0edull},
            {"PhotoFilter/warm/offset cut/4", 0x33b6fe4d027d6ab1ull},
            {"PhotoFilter/warm/off grid/1", 0x175f6361a1b2889full},
            {"PhotoFilter/warm/off grid/2", 0x1cd8db8e2ea75f0aull},
            {"PhotoFilter/warm/off grid/4", 0xf3b7e026aa433f01ull},
            {"PhotoFilter/cool keep luma/whole/1", 0xb291868d8b632f0cull},
            {"PhotoFilter/cool keep luma/whole/2", 0x78e13acf6b46eca2ull},
            {"PhotoFilter/cool keep luma/whole/4", 0x4a690370a62e8ef2ull},
            {"PhotoFilter/cool keep luma/offset cut/1", 0x4348658ddc744de9ull},
            {"PhotoFilter/cool keep luma/offset cut/2", 0xce0eef6a5c0b55b9ull},
            {"PhotoFilter/cool keep luma/offset cut/4", 0x4f445fa37d0b1e27ull},
            {"PhotoFilter/cool keep luma/off grid/1", 0x78c416d1b24a3ec9ull},
            {"PhotoFilter/cool keep luma/off grid/2", 0xfd2093b5da4dfb68ull},
            {"PhotoFilter/cool keep luma/off grid/4", 0xab7e13b23879318cull},
            {"PhotoFilter/full/whole/1", 0xbe2007fa77407088ull},
            {"PhotoFilter/full/whole/2", 0xb62c178e28b869acull},
            {"PhotoFilter/full/whole/4", 0x89103b3183f4bafaull},
            {"PhotoFilter/full/offset cut/1", 0x088dcb57d181fd7cull},
            {"PhotoFilter/full/offset cut/2", 0x2601194d9a1ace3cull},
            {"PhotoFilter/full/offset cut/4", 0xe42e83656a0a3a76ull},
            {"PhotoFilter/full/off grid/1", 0xd21d77b584464bcaull},
            {"PhotoFilter/full/off grid/2", 0x48adfdc995e531ddull},
            {"PhotoFilter/full/off grid/4", 0xf084500192f5bb79ull},
            {"SaturationLightnessFilter/defaults/whole/1", 0x7350fe63c7ec6457ull},
            {"SaturationLightnessFilter/defaults/whole/2", 0xc14d2c8c4fb9320cull},
            {"SaturationLightnessFilter/defaults/whole/4", 0xcb96b9f3c333c5dfull},
            {"SaturationLightnessFilter/defaults/offset cut/1", 0xfd1fff64c4d7e39aull},
            {"SaturationLightnessFilter/defaults/offset cut/2", 0xb52cfb79edca791bull},
            {"SaturationLightnessFilter/defaults/offset cut/4", 0x6f21c56f16bc3896ull},
            {"SaturationLightnessFilter/defaults/off grid/1", 0xe765d2402b4a6d08ull},
            {"SaturationLightnessFilter/defaults/off grid/2", 0x6fd8e23e17fa71d3ull},
            {"SaturationLightnessFilter/defaults/off grid/4", 0xe1a60193a3b735d2ull},
            {"SaturationLightnessFilter/shifted/whole/1", 0x83f19f426962e594ull},
            {"SaturationLightnessFilter/shifted/whole/2", 0x3e993a6bbd73eeddull},
            {"SaturationLightnessFilter/shifted/whole/4", 0xe74d479db34dd541ull},
            {"SaturationLightnessFilter/shifted/offset cut/1", 0x09325da23bc20f58ull},
            {"SaturationLightnessFilter/shifted/offset cut/2", 0x0092fe53128d0f1eull},
            {"SaturationLightnessFilter/shifted/offset cut/4", 0x0261d0e1113f29fcull},
            {"SaturationLightnessFilter/shifted/off grid/1", 0x2c5e724c5b5e527cull},
            {"SaturationLightnessFilter/shifted/off grid/2", 0x1aea55bb68e4b0f1ull},
            {"SaturationLightnessFilter/shifted/off grid/4", 0x25992318e7f009beull},
            {"SaturationLightnessFilter/desaturated dark/whole/1", 0x5fd3702c89e8a541ull},
            {"SaturationLightnessFilter/desaturated dark/whole/2", 0x3ca968382d8ee194ull},
            {"SaturationLightnessFilter/desaturated dark/whole/4", 0x4ea3aefd049823f7ull},
            {"SaturationLightnessFilter/desaturated dark/offset cut/1", 0x459584325477d8d3ull},
            {"SaturationLightnessFilter/desaturated dark/offset cut/2", 0x2eb7798455d3aaf3ull},
            {"SaturationLightnessFilter/desaturated dark/offset cut/4", 0x2c33c58cd774fc00ull},
            {"SaturationLightnessFilter/desaturated dark/off grid/1", 0x803d72a439a55df2ull},
            {"SaturationLightnessFilter/desaturated dark/off grid/2", 0x572e641d653d0767ull},
            {"SaturationLightnessFilter/desaturated dark/off grid/4", 0x4eaba83f9ad74fb0ull},
            {"SaturationLightnessFilter/extreme/whole/1", 0xf3be3cbfe86bd78eull},
            {"SaturationLightnessFilter/extreme/whole/2", 0x6d17d01dcd50ea22ull},
            {"SaturationLightnessFilter/extreme/whole/4", 0x39b35eece5e0d78eull},
            {"SaturationLightnessFilter/extreme/offset cut/1", 0xade9d3d11720e8ebull},
            {"SaturationLightnessFilter/extreme/offset cut/2", 0x6a7bcb1310767963ull},
            {"SaturationLightnessFilter/extreme/offset cut/4", 0x4c82003f49d6e5f2ull},
            {"SaturationLightnessFilter/extreme/off grid/1", 0x65af954a1a26d21dull},
            {"SaturationLightnessFilter/extreme/off grid/2", 0xd8d66877086aa40aull},
            {"SaturationLightnessFilter/extreme/off grid/4", 0x0ab958b64d965298ull},
            {"SaturationLightnessFilter/grey/whole/1", 0xd5114260033904f1ull},
            {"SaturationLightnessFilter/grey/whole/2", 0xcc96a5263c96cbf6ull},
            {"SaturationLightnessFilter/grey/whole/4", 0xa5e18105392bf9ceull},
            {"SaturationLightnessFilter/grey/offset cut/1", 0x4030866909032da7ull},
            {"SaturationLightnessFilter/grey/offset cut/2", 0xd1dd4b536d604c9bull},
            {"SaturationLightnessFilter/grey/offset cut/4", 0x23a45ee978fb3606ull},
            {"SaturationLightnessFilter/grey/off grid/1", 0xc17db33fd8112576ull},
            {"SaturationLightnessFilter/grey/off grid/2", 0xe09900e960f81c5aull},
            {"SaturationLightnessFilter/grey/off grid/4", 0x028747062bd4ca04ull},
            {"SaturationFilter/defaults/whole/1", 0x7350fe63c7ec6457ull},
            {"SaturationFilter/defaults/whole/2", 0xc14d2c8c4fb9320cull},
            {"SaturationFilter/defaults/whole/4", 0xcb96b9f3c333c5dfull},
            {"SaturationFilter/defaults/offset cut/1", 0xfd1fff64c4d7e39aull},
            {"SaturationFilter/defaults/offset cut/2", 0xb52cfb79edca791bull},
            {"SaturationFilter/defaults/offset cut/4", 0x6f21c56f16bc3896ull},
            {"SaturationFilter/defaults/off grid/1", 0xe765d2402b4a6d08ull},
            {"SaturationFilter/defaults/off grid/2", 0x6fd8e23e17fa71d3ull},
            {"SaturationFilter/defaults/off grid/4", 0xe1a60193a3b735d2ull},
            {"SaturationFilter/limited/whole/1", 0x6ffbfa62b094bf88ull},
            {"SaturationFilter/limited/whole/2", 0x64620e39423bf884ull},
            {"SaturationFilter/limited/whole/4", 0xd9c4a1d4a37a16a8ull},
            {"SaturationFilter/limited/offset cut/1", 0xacc3d42f34372e6dull},
            {"SaturationFilter/limited/offset cut/2", 0x19c2a0ef9b9f51c2ull},
            {"SaturationFilter/limited/offset cut/4", 0xc1a40a064873c23cull},
            {"SaturationFilter/limited/off grid/1", 0x58e3994e0a0e03a3ull},
            {"SaturationFilter/limited/off grid/2", 0xf226089676749285ull},
            {"SaturationFilter/limited/off grid/4", 0x9a001e1b07c921f5ull},
            {"SaturationFilter/unlimited/whole/1", 0x98d5b1bdda8bbe9eull},
            {"SaturationFilter/unlimited/whole/2", 0xa6b9a94468757383ull},
            {"SaturationFilter/unlimited/whole/4", 0x38dc2bfbb4638e7bull},
            {"SaturationFilter/unlimited/offset cut/1", 0x0d5babd0e4a441e2ull},
            {"SaturationFilter/unlimited/offset cut/2", 0x2c43b950b6f0f1adull},
            {"SaturationFilter/unlimited/offset cut/4", 0x09b13f599264d552ull},
            {"SaturationFilter/unlimited/off grid/1", 0x08230dd5d691e514ull},
            {"SaturationFilter/unlimited/off grid/2", 0xcc52ed0154c8875eull},
            {"SaturationFilter/unlimited/off grid/4", 0x11de2d1dbb52f4aeull},
            {"SaturationFilter/down/whole/1", 0x02393e5cb02d6b1aull},
            {"SaturationFilter/down/whole/2", 0xee73b3592439323cull},
            {"SaturationFilter/down/whole/4", 0xbe62895d0f39fc59ull},
            {"SaturationFilter/down/offset cut/1", 0x0d71084722f27c52ull},
            {"SaturationFilter/down/offset cut/2", 0xc4202dd89ea4cb8aull},
            {"SaturationFilter/down/offset cut/4", 0x5d374f4a45e064dcull},
            {"SaturationFilter/down/off grid/1", 0x52b59e13c3495873ull},
            {"SaturationFilter/down/off grid/2", 0x3225ad2087136458ull},
            {"SaturationFilter/down/off grid/4", 0x1d96153bb18ba84eull},
            {"SaturationFilter/extreme/whole/1", 0xe2e17f3378a02840ull},
            {"SaturationFilter/extreme/whole/2", 0x7f9137a7fe1822efull},
            {"SaturationFilter/extreme/whole/4", 0x4de2b58562416eacull},
            {"SaturationFilter/extreme/offset cut/1", 0x1f14cb9a511f72a5ull},
            {"SaturationFilter/extreme/offset cut/2", 0x3cd34f1204cf165aull},
            {"SaturationFilter/extreme/offset cut/4", 0x04e41d2b6627f9c6ull},
            {"SaturationFilter/extreme/off grid/1", 0x37f21fe03120b8bbull},
            {"SaturationFilter/extreme/off grid/2", 0x800fe25efebcdb06ull},
            {"SaturationFilter/extreme/off grid/4", 0x409d90d0d9e6a6deull},
            {"VignetteFilter/defaults/whole/1", 0x622d1c693e609f09ull},
            {"VignetteFilter/defaults/whole/2", 0x614206448f3f5538ull},
            {"VignetteFilter/defaults/whole/4", 0xa9a7893a9569b171ull},
            {"VignetteFilter/defaults/offset cut/1", 0x819d7bdfd4f86ae9ull},
            {"VignetteFilter/defaults/offset cut/2", 0x68ca8d4cd3f5039aull},
            {"VignetteFilter/defaults/offset cut/4", 0x00b9b8b494ee8b5cull},
            {"VignetteFilter/defaults/off grid/1", 0xeb56147b9ea73bd4ull},
            {"VignetteFilter/defaults/off grid/2", 0x006c27d2e5086672ull},
            {"VignetteFilter/defaults/off grid/4", 0x163bfe09f0ef0bbeull},
            {"VignetteFilter/small soft/whole/1", 0x94528d968fe27ea1ull},
            {"VignetteFilter/small soft/whole/2", 0x8cb2fb420c774a9eull},
            {"VignetteFilter/small soft/whole/4", 0xaf1b0f3f8ec1bc3aull},
            {"VignetteFilter/small soft/offset cut/1", 0x0e68e20368cfab25ull},
            {"VignetteFilter/small soft/offset cut/2", 0x4433b456e562c711ull},
            {"VignetteFilter/small soft/offset cut/4", 0x7c1e7e56e5aa6d04ull},
            {"VignetteFilter/small soft/off grid/1", 0xddf68119adc933d9ull},
            {"VignetteFilter/small soft/off grid/2", 0xe324cceb0d6b0215ull},
            {"VignetteFilter/small soft/off grid/4", 0x7fc8293fe1c2f170ull},
            {"VignetteFilter/large hard/whole/1", 0xeced8109c30ddebdull},
            {"VignetteFilter/large hard/whole/2", 0xe125530e553e7688ull},
            {"VignetteFilter/large hard/whole/4", 0x9e76eb77923ec647ull},
            {"VignetteFilter/large hard/offset cut/1", 0xb69943918ccfb13aull},
            {"VignetteFilter/large hard/offset cut/2", 0xa053bb68ffff8fdeull},
            {"VignetteFilter/large hard/offset cut/4", 0x592873fe1ca61579ull},
            {"VignetteFilter/large hard/off grid/1", 0x43be2c54784ed89aull},
            {"VignetteFilter/large hard/off grid/2", 0xd3a5c80ca3b18992ull},
            {"VignetteFilter/large hard/off grid/4", 0xb40066f76d20fbb7ull},
            {"VignetteFilter/round/whole/1", 0xc2840324aa57527full},
            {"VignetteFilter/round/whole/2", 0x4cfb62e3bee0340full},
            {"VignetteFilter/round/whole/4", 0x7273d23463e49ab7ull},
            {"VignetteFilter/round/offset cut/1", 0xac5bb17654305fe9ull},
            {"VignetteFilter/round/offset cut/2", 0x9284c83d60d690a1ull},
            {"VignetteFilter/round/offset cut/4", 0xafb95154661fdeaaull},
            {"VignetteFilter/round/off grid/1", 0xe188e6820b0701f0ull},
            {"VignetteFilter/round/off grid/2", 0x49de5f44bc72a29full},
            {"VignetteFilter/round/off grid/4", 0x0613bc70240480e8ull},
            {"InvertSelectionFilter/defaults/whole/1", 0x2520a007c37d1e88ull},
            {"InvertSelectionFilter/defaults/whole/2", 0xd6e1e31085a8ba38ull},
            {"InvertSelectionFilter/defaults/whole/4", 0xf7e127df63e17f0bull},
            {"InvertSelectionFilter/defaults/offset cut/1", 0x41e1c39dd446ce9aull},
            {"InvertSelectionFilter/defaults/offset cut/2", 0x8f3e56c3bb378844ull},
            {"InvertSelectionFilter/defaults/offset cut/4", 0xd4ea40c16a7fc052ull},
            {"InvertSelectionFilter/defaults/off grid/1", 0xf52f30fe3b51ba23ull},
            {"InvertSelectionFilter/defaults/off grid/2", 0xf88ee8fb08af9a4dull},
            {"InvertSelectionFilter/defaults/off grid/4", 0x41b1d475e4d60230ull},
        };
        return table;
    }
};

// Generates main(), which calls initTestCase before the rows and runs pixelsPinned once for each
// row of pixelsPinned_data.
QTEST_MAIN(TestColourPins)
#include "tst_colourpins.moc"
