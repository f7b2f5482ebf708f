// Drop shadow's blur pass on its own against the four-channel tent blur (tentBlur, the kernel the pass
// ran before it carried only the alpha): shadow inputs (colour bits 0, any alpha), coloured inputs and
// a shadow input with one coloured pixel in its last rows or in the outside colour (the pass must give
// the four-channel bits there too, having started on the alpha), at steps 1, 2 and 4 of the preview,
// odd sizes, a region cut beyond the surface and an inner one, radii from none to wide. The whole
// destination is compared, so pixels the pass must leave alone are checked too.
#include "support/EffectTesting.h"

#include "effects/DropShadowFilter.h"
#include "filters/BlurFilter.h"
#include "filters/FilterProcess.h"

#include <QTest>

using namespace EffectTesting;

class TestShadowBlurPass : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void blurPassMatchesTentBlur_data()
    {
        QTest::addColumn<int>("input");
        QTest::addColumn<float>("radius");
        QTest::addColumn<QRect>("region");
        QTest::addColumn<int>("step");
        const char* inputs[4] = {"shadow", "coloured", "shadow with a late colour", "coloured outside"};
        const float radii[4] = {0.0f, 4.0f, 13.0f, 40.0f};
        const QRect regions[3] = {QRect(-5, 3, 133, 71), QRect(-40, -20, 100, 140), QRect(17, 11, 61, 37)};
        const char* regionNames[3] = {"whole", "cut", "inner"};
        for (int i = 0; i < 4; ++i)
            for (float radius : radii)
                for (int g = 0; g < 3; ++g)
                    for (int step : {1, 2, 4})
                        QTest::addRow("%s radius %g %s step %d", inputs[i], double(radius), regionNames[g], step)
                            << i << radius << regions[g] << step;
    }
    void blurPassMatchesTentBlur()
    {
        QFETCH(int, input);
        QFETCH(float, radius);
        QFETCH(QRect, region);
        QFETCH(int, step);
        const QRect rect(-5, 3, 133, 71);
        auto src = randomSurface(rect, 91, 1);
        if (input != 1) {
            // Only the alpha of each pixel, as the shadow pass leaves it.
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                for (int x = rect.left(); x <= rect.right(); ++x)
                    src->setPixel(x, y, src->pixel(x, y) & 0xff000000u);
        }
        if (input == 2) src->setPixel(rect.left() + 60, rect.bottom() - 1, 0x80010000u);
        if (input == 3) src->setOutsideColour(0x40000001u);
        DropShadowFilter f;
        f.setProperty("radius", radius);
        ImageSurface dst(rect.adjusted(-3, -2, 5, 4));
        dst.fill(0x12345678u);
        ImageSurface expected(dst.rect());
        expected.fill(0x12345678u);
        const StepRect work(region, step);
        FilterProcess item(nullptr, &f, src.get(), src.get(), &dst, work, 0, 1, region);
        item.passState = f.beginPass(1);
        f.runTile(&dst, src.get(), &item);
        QCOMPARE(item.rowsDone.load(), item.rowsTotal.load());
        const QSize canvas(item.canvasBounds.right() + 1, item.canvasBounds.bottom() + 1);
        tentBlur(&expected, src.get(), work, radius, radius, canvas, nullptr);
        for (int y = dst.y; y < dst.y + dst.height(); ++y)
            for (int x = dst.x; x < dst.x + dst.width(); ++x)
                if (dst.pixel(x, y) != expected.pixel(x, y))
                    QFAIL(qPrintable(QStringLiteral("(%1, %2): %3, the tent blur %4")
                                         .arg(x)
                                         .arg(y)
                                         .arg(dst.pixel(x, y), 8, 16, QLatin1Char('0'))
                                         .arg(expected.pixel(x, y), 8, 16, QLatin1Char('0'))));
    }
};

QTEST_GUILESS_MAIN(TestShadowBlurPass)
#include "tst_shadowblurpass.moc"
