// The tent blur pixel for pixel: integer sums of premultiplied channels weighted by the tent, by
// direct convolution, then the kernel's rounding (alpha = sum / (255 weight), colour = sum x 255 /
// alpha sum, each rounded to nearest after clamping to 0..255). The kernel must give exactly these
// bytes at every step, radius, edge rule and region, wherever the pixel falls in its work item.

#include "filters/AreaFilter.h"
#include "filters/BlurFilter.h"
#include "support/FilterTestImages.h"
#include "support/TentOracle.h"

#include <QTest>

#include <algorithm>
#include <cmath>

using namespace FilterTest;

// Compares tentBlur with exactTent at every pixel on the step grid, first for the vector rows,
// then for the scalar ones.
class TestTentExact : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tentMatchesExactSums_data()
    {
        QTest::addColumn<float>("blurX");
        QTest::addColumn<float>("blurY");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("wrap");
        QTest::addColumn<QRect>("surface");
        QTest::addColumn<QRect>("region");
        QTest::addColumn<bool>("inPlace");
        // surface spans x -3..73 and y 2..42; inside lies within it, and beyond overhangs it on
        // every side, so the edge rules are read.
        const QRect surface(-3, 2, 77, 41), inside(5, 7, 53, 29), beyond(-9, -4, 95, 55);
        // Every radius with steps 1, 2 and 4, using the same radius in both directions.
        for (int s : {1, 2, 4})
            for (float r : {1.0f, 2.0f, 4.0f, 9.0f, 26.0f})
                QTest::addRow("r%g s%d", double(r), s) << r << r << s << 0 << surface << inside << false;
        QTest::newRow("7.5 x 2") << 7.5f << 2.0f << 1 << 0 << surface << inside << false;
        QTest::newRow("0 x 9, s2") << 0.0f << 9.0f << 2 << 0 << surface << inside << false;
        QTest::newRow("40 x 3, beyond the surface") << 40.0f << 3.0f << 1 << 0 << surface << beyond << false;
        QTest::newRow("6, s2, beyond the surface") << 6.0f << 6.0f << 2 << 0 << surface << beyond << false;
        // A region starting at 1, 4 is off the step-3 grid and is aligned inwards.
        QTest::newRow("5, s3, odd region") << 5.0f << 5.0f << 3 << 0 << surface << QRect(1, 4, 31, 17) << false;
        const QRect tile(0, 0, 37, 23);
        // A 37 x 23 surface wrapped over a 90 x 70 canvas, with the region covering the whole
        // canvas.
        QTest::newRow("wrapping") << 9.0f << 5.0f << 1 << 1 << tile << QRect(0, 0, 90, 70) << false;
        QTest::newRow("wrapping s2") << 30.0f << 30.0f << 2 << 1 << tile << QRect(0, 0, 90, 70) << false;
        QTest::newRow("in place") << 11.0f << 7.0f << 1 << 0 << surface << inside << true;
        QTest::newRow("in place s2, whole surface") << 8.0f << 8.0f << 2 << 0 << surface << surface << true;
        QTest::newRow("one column") << 4.0f << 4.0f << 1 << 0 << QRect(0, 0, 1, 20) << QRect(0, 0, 1, 20) << false;
        QTest::newRow("17 wide") << 3.0f << 3.0f << 1 << 0 << QRect(0, 0, 17, 5) << QRect(0, 0, 17, 5) << false;
    }
    void tentMatchesExactSums()
    {
        QFETCH(float, blurX);
        QFETCH(float, blurY);
        QFETCH(int, step);
        QFETCH(int, wrap);
        QFETCH(QRect, surface);
        QFETCH(QRect, region);
        QFETCH(bool, inPlace);
        // Without wrapping the canvas runs from the origin to the surface's far edges, 74 x 43 for
        // the main surface.
        const QSize canvas = wrap ? QSize(90, 70) : QSize(surface.right() + 1, surface.bottom() + 1);
        auto src = randomSurface(surface, quint32(blurX * 10 + step), 1);
        src->setOutsideColour(0x80204060u);
        src->setWrap(wrap);
        // An untouched copy with the same outside colour and wrap feeds exactTent, because the
        // in-place runs overwrite src.
        ImageSurface original(src->rect());
        original.copyFrom(src.get());
        original.setOutsideColour(0x80204060u);
        original.setWrap(wrap);
        // The vector rows where the processor has them, then the scalar ones.
        for (bool vectors : {true, false}) {
            // Restores src so that the scalar pass blurs the original and not the vector pass's
            // output.
            if (inPlace) src->copyFrom(&original);
            // Covers both src and the region; the fill marks pixels the kernel never wrote.
            ImageSurface separate(src->rect() | region);
            separate.fill(0x01020304u);
            ImageSurface* dst = inPlace ? src.get() : &separate;
            tentBlur(dst, src.get(), StepRect(region, step), blurX, blurY, canvas, nullptr, vectors);
            // Only pixels on the step grid inside both the region and the destination are checked.
            const QRect al = StepRect::alignToStep(region & dst->rect(), step);
            for (int y = al.top(); y <= al.bottom(); y += step)
                for (int x = al.left(); x <= al.right(); x += step) {
                    const quint32 want = exactTent(&original, x, y, step, blurX, blurY, canvas);
                    // The first mismatch fails the test, with both values in hex.
                    if (dst->pixel(x, y) != want)
                        QFAIL(qPrintable(QStringLiteral("%1 (%2, %3): %4 vs %5")
                                             .arg(vectors ? "vectors" : "scalar")
                                             .arg(x).arg(y).arg(dst->pixel(x, y), 8, 16).arg(want, 8, 16)));
                }
        }
    }
};

QTEST_MAIN(TestTentExact)
#include "tst_tentexact.moc"
