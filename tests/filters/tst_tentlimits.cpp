// The tent blur at its limits. Rounding: images whose weighted means fall exactly on a half (ties to
// even) or within a hair of one, in the colours and in the alpha; the vector rows divide once a pixel
// and multiply by the reciprocal, taking the divisions themselves near a half. Sums: opaque white
// with half-widths where the 32-bit horizontal tents and first vertical sums just fit and just do not
// (65025 n^2 m against INT32_MAX), and bands where the 32-bit tents' second differences just fit
// and just do not (2 x 65025 n^2). Every pixel must be the exact sums' quotient rounded to nearest as
// the scalar kernel rounds it.

#include "filters/AreaFilter.h"
#include "filters/BlurFilter.h"
#include "support/FilterTestImages.h"
#include "support/TentOracle.h"

#include <QTest>

#include <algorithm>
#include <cmath>

using namespace FilterTest;

namespace {

// Pattern kinds: 0 columns alternating two colours one apart under one alpha (colour means on
// halves); 1 columns alternating alpha 100 and 101 (alpha means on halves, colours unequal); 2 a
// checkerboard of 0 and 255 in every channel with alpha 255; 3 random colours one apart and alphas
// in a narrow band (quotients near halves); 4 two colours alternating every two columns and rows;
// 5 opaque white (the largest sums); 6 bands of three rows, opaque white and clear (the largest
// second differences of the horizontal tents down a column at a vertical half-width of 3).
SurfacePtr pattern(const QRect& rect, int kind, quint32 seed)
{
    auto s = std::make_unique<ImageSurface>(rect);
    quint32 state = seed * 2654435761u + 1;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            quint32 p = 0;
            switch (kind) {
            case 0: p = (x & 1) ? 0xff646464u : 0xff656565u; break;
            case 1: p = (x & 1) ? 0x64c83210u : 0x6532c810u; break;
            case 2: p = ((x + y) & 1) ? 0xffffffffu : 0xff000000u; break;
            case 3: {
                const quint32 r = nextRandom(state);
                const quint32 a = 200 + (r & 3), c = 77 + ((r >> 2) & 1);
                p = a << 24 | c << 16 | (c + ((r >> 3) & 1)) << 8 | (c + ((r >> 4) & 1));
                break;
            }
            case 4: p = ((x >> 1) + (y >> 1)) & 1 ? 0xc0112233u : 0xc0122334u; break;
            case 5: p = 0xffffffffu; break;
            default: p = (y / 3) % 2 ? 0u : 0xffffffffu; break;
            }
            s->setPixel(x, y, p);
        }
    return s;
}

} // namespace

class TestTentLimits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tentMatchesExactSumsAtLimits_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<float>("blurX");
        QTest::addColumn<float>("blurY");
        QTest::addColumn<int>("step");
        QTest::newRow("colour halves, 2 x 0") << 0 << 2.0f << 0.0f << 1;
        QTest::newRow("colour halves, 4 x 4") << 0 << 4.0f << 4.0f << 1;
        QTest::newRow("colour halves, s2") << 0 << 2.0f << 2.0f << 2;
        QTest::newRow("alpha halves, 2 x 0") << 1 << 2.0f << 0.0f << 1;
        QTest::newRow("alpha halves, 6 x 3") << 1 << 6.0f << 3.0f << 1;
        QTest::newRow("checkerboard, 2 x 2") << 2 << 2.0f << 2.0f << 1;
        QTest::newRow("checkerboard, 3 x 5") << 2 << 3.0f << 5.0f << 1;
        QTest::newRow("near halves, 2 x 2") << 3 << 2.0f << 2.0f << 1;
        QTest::newRow("near halves, 7 x 5") << 3 << 7.0f << 5.0f << 1;
        QTest::newRow("near halves, s2") << 3 << 8.0f << 8.0f << 2;
        QTest::newRow("blocks, 4 x 4") << 4 << 4.0f << 4.0f << 1;
        QTest::newRow("blocks, s2") << 4 << 4.0f << 6.0f << 2;
        // 65025 x 32^2 x 32 = 2130739200 <= INT32_MAX: 32-bit sums at their largest.
        QTest::newRow("white, 32 x 32, narrow sums at their bound") << 5 << 32.0f << 32.0f << 1;
        // 65025 x 33^2 x 32 > INT32_MAX: 64-bit sums (32 bits would wrap).
        QTest::newRow("white, 33 x 32, wide sums") << 5 << 33.0f << 32.0f << 1;
        QTest::newRow("white, 64 x 64, s2, narrow") << 5 << 64.0f << 64.0f << 2;
        // 2 x 65025 x 128^2 = 2130739200 <= INT32_MAX: 32-bit tents (64-bit first sums) at their bound.
        QTest::newRow("bands, 128 x 3, narrow tents at their bound") << 6 << 128.0f << 3.0f << 1;
        QTest::newRow("bands, 129 x 3, wide tents") << 6 << 129.0f << 3.0f << 1;
        QTest::newRow("near halves, 50 x 50, narrow tents") << 3 << 50.0f << 50.0f << 1;
        QTest::newRow("near halves, 66 x 34, s2, wide") << 3 << 66.0f << 68.0f << 2;
    }
    void tentMatchesExactSumsAtLimits()
    {
        QFETCH(int, kind);
        QFETCH(float, blurX);
        QFETCH(float, blurY);
        QFETCH(int, step);
        const QRect rect(0, 0, 45, 23);
        const QSize canvas(rect.width(), rect.height());
        const SurfacePtr src = pattern(rect, kind, quint32(kind * 31 + step));
        for (bool vectors : {true, false}) {
            ImageSurface dst(rect);
            dst.fill(0x01020304u);
            tentBlur(&dst, src.get(), StepRect(rect, step), blurX, blurY, canvas, nullptr, vectors);
            const QRect al = StepRect::alignToStep(rect, step);
            for (int y = al.top(); y <= al.bottom(); y += step)
                for (int x = al.left(); x <= al.right(); x += step) {
                    const quint32 want = exactTent(src.get(), x, y, step, blurX, blurY, canvas);
                    if (dst.pixel(x, y) != want)
                        QFAIL(qPrintable(QStringLiteral("%1 (%2, %3): %4 vs %5")
                                             .arg(vectors ? "vectors" : "scalar")
                                             .arg(x).arg(y).arg(dst.pixel(x, y), 8, 16).arg(want, 8, 16)));
                }
        }
    }
};

QTEST_MAIN(TestTentLimits)
#include "tst_tentlimits.moc"
