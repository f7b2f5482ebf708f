// The vector paths of the colour kernels against their scalar definitions: the noise generator's
// jumped-ahead lanes against one value at a time, and the Levels dither rows against the scalar
// rows, over generator states at and around the multiply-with-carry words' fixed points, lengths
// around the block size, and rows of every remainder and step.

#include "filters/adjustments/LevelsDither.h"
#include "filters/adjustments/LevelsFilter.h"
#include "filters/adjustments/SketchFilter.h"
#include "support/FilterTestImages.h"

#include <QTest>

using namespace FilterTest;

// Lets KissRandom be a data column and be read back by QFETCH, so a whole generator state can be
// passed in a row.
Q_DECLARE_METATYPE(KissRandom)

namespace {

// Under a multiply-with-carry step of 36969 times the low 16 bits plus the high 16 bits, this word
// maps to itself: 36969 × 65535 + 36968 = 36969 × 65536 − 1.
constexpr quint32 zMod = 36969u * 65536u - 1u;
// The same fixed point for a step with 18000: 18000 × 65535 + 17999 = 18000 × 65536 − 1.
constexpr quint32 wMod = 18000u * 65536u - 1u;

// Sets every word directly, so rows can start from states that no seed is shown to reach.
KissRandom stateOf(quint32 z, quint32 w, quint32 jcong, quint32 jsr)
{
    KissRandom r;
    r.z = z;
    r.w = w;
    r.jcong = jcong;
    r.jsr = jsr;
    return r;
}

// The four sets built from this in levelsRowsMatchScalar are the four LevelsFilter parameter sets
// pinned in tst_colourpins.cpp.
LevelInfo::Values levelValues(int blackIn, int whiteIn, int blackOut, int whiteOut, float midpoint)
{
    LevelInfo::Values v;
    v.blackIn = blackIn;
    v.whiteIn = whiteIn;
    v.blackOut = blackOut;
    v.whiteOut = whiteOut;
    v.midpoint = midpoint;
    return v;
}

} // namespace

class TestColourKernels : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Eight states by seven lengths give 56 rows: empty, one, a short tail, one below, at and
    // above 1024, and 3000, which is two 1024 runs plus 952.
    void kissFillMatchesNext_data()
    {
        QTest::addColumn<KissRandom>("start");
        QTest::addColumn<int>("count");
        KissRandom seeded;
        seeded.seedDither(levelsSeed(256, 512));
        // In the last state w is 35999 × 65536 + 65534, which one step at 18000 takes to 18000 ×
        // 65534 + 35999 = wMod, so it lands on the fixed point partway through a run.
        const struct
        {
            const char* label;
            KissRandom r;
        } states[] = {
            {"default", KissRandom()},
            {"dither seed", seeded},
            {"seed 13373", KissRandom(13373)},
            {"words above both moduli", stateOf(0xffffffffu, 0xfffffff0u, 5u, 0x80000001u)},
            {"words at the moduli", stateOf(zMod, wMod, 1u, 1u)},
            {"words just below the moduli", stateOf(zMod - 1, wMod - 1, 0u, 0xdeadbeefu)},
            {"zero words", stateOf(0u, 0u, 0u, 0u)},
            {"w reaching its modulus", stateOf(1234u, (2u * 18000u - 1u) << 16 | 0xfffeu, 77u, 3u)},
        };
        for (const auto& s : states)
            for (int count : {0, 1, 17, 1023, 1024, 1025, 3000})
                QTest::addRow("%s, %d", s.label, count) << s.r << count;
    }
    void kissFillMatchesNext()
    {
        // Null on a processor without AVX-512, in which case the row is skipped, not failed.
        const KissFillFn fill = kissFillAvx512();
        if (!fill) QSKIP("no AVX-512 on this processor");
        QFETCH(KissRandom, start);
        QFETCH(int, count);
        // Both copies start alike; the scalar one is stepped count times by next() for the
        // expected values.
        KissRandom scalar = start, vector = start;
        std::vector<quint32> want(static_cast<size_t>(count));
        // One spare slot past count, preset to a marker, shows a fill that writes beyond its
        // length; for count 0 the buffer holds only the marker.
        std::vector<quint32> got(static_cast<size_t>(count) + 1, 0x5a5a5a5au);
        for (quint32& v : want)
            v = scalar.next();
        // Advances vector in place, which the next() comparisons below rely on.
        fill(vector, got.data(), size_t(count));
        for (int i = 0; i < count; ++i)
            if (got[size_t(i)] != want[size_t(i)])
                QFAIL(qPrintable(QStringLiteral("value %1: %2 vs %3").arg(i).arg(got[size_t(i)]).arg(want[size_t(i)])));
        QCOMPARE(got[size_t(count)], 0x5a5a5a5au);
        // Both generators go on alike.
        QCOMPARE(vector.next(), scalar.next());
        QCOMPARE(vector.next(), scalar.next());
    }

    void levelsRowsMatchScalar_data()
    {
        QTest::addColumn<int>("table");
        QTest::addColumn<int>("step");
        // Four table sets by three steps, twelve rows.
        for (int table = 0; table < 4; ++table)
            for (int step : {1, 2, 3})
                QTest::addRow("tables %d, step %d", table, step) << table << step;
    }
    // Rows of every width 0..40 one after another, sharing one noise stream as a tile's rows do.
    void levelsRowsMatchScalar()
    {
        const LevelsRowFn row = levelsRowAvx512();
        if (!row) QSKIP("no AVX-512 on this processor");
        QFETCH(int, table);
        QFETCH(int, step);
        const LevelInfo::Values id = levelValues(0, 255, 0, 255, 0.0f);
        // Set 1 changes only the combined curve, set 2 only the single channels, and set 3
        // squeezes input to 128..129 with output reversed from 255 to 0.
        const ChannelTables tables[] = {
            levelsTables(id, id, id, id),
            levelsTables(levelValues(20, 230, 5, 250, 0.3f), id, id, id),
            levelsTables(id, levelValues(0, 255, 30, 200, 0.0f), levelValues(10, 240, 0, 255, -0.6f),
                         levelValues(0, 100, 0, 255, 0.9f)),
            levelsTables(levelValues(128, 129, 255, 0, 0.0f), id, id, id),
        };
        const ChannelTables& t = tables[table];
        // 41 × step wide holds 40 pixels at any step; 41 rows let width n read row n, so each
        // width sees different pixels.
        auto src = randomSurface(QRect(0, 0, 41 * step, 41), quint32(7 + table), 1);
        KissRandom random;
        random.seedDither(levelsSeed(step * 3, table * 5));
        // Built once before any row; neither draws nor random is reset between widths, so a width
        // that takes a different number of draws in the two paths also shows in the widths after
        // it.
        LevelsDraws draws(random);
        std::vector<quint32> want(size_t(41 * step)), got(want.size());
        for (int count = 0; count <= 40; ++count) {
            // Both buffers get the same marker each width and are compared over their full length,
            // so slots between steps and past the row must come out alike too.
            std::fill(want.begin(), want.end(), 0x12345678u);
            std::fill(got.begin(), got.end(), 0x12345678u);
            const quint32* in = src->scanLine(count);
            levelsRow(t, random, in, want.data(), count, step);
            row(t, draws, in, got.data(), count, step);
            for (size_t i = 0; i < want.size(); ++i)
                if (got[i] != want[i])
                    QFAIL(qPrintable(QStringLiteral("count %1, pixel %2: %3 vs %4")
                                         .arg(count)
                                         .arg(i)
                                         .arg(got[i], 8, 16, QLatin1Char('0'))
                                         .arg(want[i], 8, 16, QLatin1Char('0'))));
        }
    }

    // The sketch's repeating texture read at every visited pixel, the column found by a modulo per
    // pixel as the formula states it, for textures narrower than the step, away from the origin, and
    // regions left of and above it.
    void sketchMatchesPerPixelFormula_data()
    {
        QTest::addColumn<QRect>("textureRect");
        QTest::addColumn<QRect>("surface");
        QTest::addColumn<int>("step");
        // Texture widths 8, 5, 1 and 3 meet steps up to 5, several narrower than the step; the 1 ×
        // 1 texture gives one texel everywhere.
        const QRect textures[] = {QRect(0, 0, 8, 4), QRect(3, -2, 5, 3), QRect(0, 0, 1, 1), QRect(-7, 4, 3, 7)};
        const QRect surfaces[] = {QRect(-3, 0, 61, 9), QRect(-40, -33, 37, 29), QRect(5, 2, 50, 12)};
        int t = 0;
        for (const QRect& texture : textures) {
            int s = 0;
            for (const QRect& surface : surfaces) {
                for (int step : {1, 2, 4, 5})
                    QTest::addRow("texture %d, surface %d, step %d", t, s, step) << texture << surface << step;
                ++s;
            }
            ++t;
        }
    }
    void sketchMatchesPerPixelFormula()
    {
        QFETCH(QRect, textureRect);
        QFETCH(QRect, surface);
        QFETCH(int, step);
        auto texture = randomSurface(textureRect, 5, 0);
        auto src = randomSurface(surface, 6, 1);
        // dst and want start from the same seed, so pixels the kernel skips must keep their start
        // values to match.
        auto dst = randomSurface(surface, 8, 1);
        auto want = randomSurface(surface, 8, 1);
        const StepRect region(surface, step);
        sketchKernel(dst.get(), src.get(), region, texture.get());
        const QRect visited = StepRect::alignToStep(surface, step);
        for (int y = visited.top(); y <= visited.bottom(); y += step)
            for (int x = visited.left(); x <= visited.right(); x += step) {
                const quint32 p = src->pixel(x, y);
                // The weights sum to 256 and 128 rounds before the shift: white gives (256 × 255 +
                // 128) >> 8 = 255.
                const int l = (77 * int((p >> 16) & 0xff) + 150 * int((p >> 8) & 0xff) + 29 * int(p & 0xff) + 128) >> 8;
                const int tw = textureRect.width(), th = textureRect.height();
                // C++ % keeps the dividend's sign, so adding the size and taking % again folds
                // negative offsets into range: −9 with width 5 gives −4, then 1.
                const int tx = (((x - textureRect.x()) % tw) + tw) % tw, ty = (((y - textureRect.y()) % th) + th) % th;
                const quint32 t = texture->pixel(textureRect.x() + tx, textureRect.y() + ty);
                float wl, wm, wd;
                sketchWeights(l, wl, wm, wd);
                // The brackets fix the order of the float additions, which decides rounding and so
                // the exact bits compared.
                const float v = ((float((t >> 8) & 0xff) * wm + float((t >> 16) & 0xff) * wl) + float(t & 0xff) * wd) /
                                ((wm + wl) + wd);
                // int() truncates before the clamp, so g + 3 is at most 253 and still fits its
                // byte.
                const int g = std::clamp(int(v), 10, 250);
                want->setPixel(x, y, (p & 0xff000000u) | quint32(g) << 16 | quint32(g + 1) << 8 | quint32(g + 3));
            }
        // Every surface pixel is compared, so writes off the step grid fail too.
        for (int y = surface.top(); y <= surface.bottom(); ++y)
            for (int x = surface.left(); x <= surface.right(); ++x)
                if (dst->pixel(x, y) != want->pixel(x, y))
                    QFAIL(qPrintable(QStringLiteral("(%1, %2): %3 vs %4")
                                         .arg(x)
                                         .arg(y)
                                         .arg(dst->pixel(x, y), 8, 16, QLatin1Char('0'))
                                         .arg(want->pixel(x, y), 8, 16, QLatin1Char('0'))));
    }
};

// Generates main(), which runs each test slot after its _data slot.
QTEST_MAIN(TestColourKernels)
#include "tst_colourkernels.moc"
