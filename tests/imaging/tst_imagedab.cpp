// The tip-image dab stamper against a slow oracle written from its definition: every pixel of the step
// grid whose cell lies inside the target, the low plane, the region and the dab's bounds maps to the tip through 16.16
// fixed-point coordinates (the dab's rotation and scale about the bounds' centre), reads the tip's blue
// byte bilinearly in 16 bits, optionally thins the coverage by the paper texture, and composites the
// dab colour with a 16-bit straight-alpha "over" whose quotients are exact integer divisions. Rows cover
// 8- and 16-bit targets, steps 1 to 4, regions cut at the surface edges, odd sizes, square and
// non-square tips, textures, opacities from faint to opaque, and dabs far out, tiny or huge.
#include "imaging/PaintDab.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// The 16-bit "over" of colour (r, g, b) at strength sa (0..65535) on a pixel given as high and low bytes
// (low null: the high bytes stand for both).
void overReference(quint32* hiPx, quint32* loPx, QRgb colour, quint32 sa)
{
    const quint32 r16 = qRed(colour) * 257u, g16 = qGreen(colour) * 257u, b16 = qBlue(colour) * 257u;
    if (sa == 0) return;
    if (sa >= 65535) {
        if (loPx) *loPx = 0xff000000u | (r16 & 0xff) << 16 | (g16 & 0xff) << 8 | (b16 & 0xff);
        *hiPx = 0xff000000u | (r16 >> 8) << 16 | (g16 >> 8) << 8 | (b16 >> 8);
        return;
    }
    const quint32 t = *hiPx, l = loPx ? *loPx : 0;
    auto wide = [&](int shift) {
        const quint32 h = (t >> shift) & 0xff;
        return loPx ? (h << 8 | ((l >> shift) & 0xff)) : h * 257;
    };
    const quint64 da = wide(24), dr = wide(16), dg = wide(8), db = wide(0);
    const quint64 rest = ((65535 - quint64(sa)) * da) >> 16;
    const quint64 outA = sa + rest;
    const quint64 outR = (quint64(sa) * r16 + rest * dr) / outA;
    const quint64 outG = (quint64(sa) * g16 + rest * dg) / outA;
    const quint64 outB = (quint64(sa) * b16 + rest * db) / outA;
    if (loPx) *loPx = quint32((outA & 0xff) << 24 | (outR & 0xff) << 16 | (outG & 0xff) << 8 | (outB & 0xff));
    *hiPx = quint32((outA >> 8) << 24 | (outR >> 8) << 16 | (outG >> 8) << 8 | (outB >> 8));
}

void stampImageDabReference(ImageSurface* target, const PaintDab& dab, const StepRect& region, ImageSurface* low)
{
    const ImageSurface* tip = dab.image;
    const int W = tip->width(), H = tip->height();
    if (!std::isfinite(dab.x) || !std::isfinite(dab.y) || !std::isfinite(dab.size) || !(dab.size > 0.0f) ||
        std::fabs(dab.x) >= 1e8f || std::fabs(dab.y) >= 1e8f || dab.size >= 1e8f)
        return;
    const float s = std::sin(dab.angle), c = std::cos(dab.angle);
    // Bounds: the rotated square of side size, centred on the dab.
    const float e = float(std::max(std::fabs(double(c) - double(s)), std::fabs(double(s) + double(c)))) * dab.size;
    const QRect bounds(int(dab.x - 0.5f * e), int(dab.y - 0.5f * e), int(e + 1.0f), int(e + 1.0f));
    QRect r = target->rect() & region.rect & bounds;
    if (low) r &= low->rect();
    const int step = region.effectiveStep();
    const float scale = float(double(W) / double(dab.size)) * 65536.0f;
    if (!(scale < 2147483648.0f)) return;
    const qint64 A = qint64(c * scale), B = qint64(s * scale);
    const qint64 hw = (qint64(bounds.width())) / 2, hh = qint64(bounds.height()) / 2;
    const qint64 centre = qint64(W / 2) << 16;
    const float depth = std::clamp(dab.textureDepth, 0.0f, 1.0f);
    const ImageSurface* texture = depth > 0.0f ? dab.texture : nullptr;
    const QRgb colour = dab.colour.rgba();
    const quint32 a16 = qAlpha(colour) * 257u, opacity = a16 >= 32768 ? a16 + 1 : a16;
    auto blue16 = [&](int x, int y) { return quint64(tip->constBits()[qsizetype(y) * W + x] & 0xff) * 257; };
    // A sample at a multiple of the step stands for the step x step cell it starts, which must lie inside.
    for (int py = r.top(); py + step - 1 <= r.bottom(); ++py) {
        if (py % step != 0) continue;
        for (int px = r.left(); px + step - 1 <= r.right(); ++px) {
            if (px % step != 0) continue;
            const qint64 u = px - bounds.left() - hw, v = py - bounds.top() - hh;
            const qint64 L = centre + u * A - v * B, M = centre + v * A + u * B;
            if (L < 0 || L > (qint64(W - 1) << 16) || M < 0 || M > (qint64(H - 1) << 16)) continue;
            const int ix = int(L >> 16), iy = int(M >> 16);
            const quint64 fx = quint64(L & 0xffff), fy = quint64(M & 0xffff);
            const int ix1 = std::min(ix + 1, W - 1), iy1 = std::min(iy + 1, H - 1);
            const quint64 top = (blue16(ix, iy) * (65535 - fx) + blue16(ix1, iy) * fx) >> 16;
            const quint64 bottom = (blue16(ix, iy1) * (65535 - fx) + blue16(ix1, iy1) * fx) >> 16;
            const quint64 sample = (fx == 0 && fy == 0) ? blue16(ix, iy) : (top * (65535 - fy) + bottom * fy) >> 16;
            quint32 c16 = quint32(65535 - sample);
            if (texture) {
                const float paper = float(texture->pixel(px, py) & 0xff);
                float f = float(c16) * (1.0f / 65535.0f);
                f = (f - 1.0f) / (((paper + 1.0f) * (1.0f / 256.0f) - 1.0f) * depth + 1.0f) + 1.0f;
                c16 = !(f > 0.0f) ? 0u : f >= 1.0f ? 65535u : quint32(f * 65535.0f);
            }
            const quint32 sa = quint32((quint64(c16) * opacity) >> 16);
            overReference(target->scanLine(py) + (px - target->x), low ? low->scanLine(py) + (px - low->x) : nullptr,
                          colour, sa);
        }
    }
}

// Busy content with transparent and opaque runs, so that every branch of the "over" runs.
std::unique_ptr<ImageSurface> busySurface(const QRect& rect, QRandomGenerator& rng)
{
    auto s = std::make_unique<ImageSurface>(rect);
    for (qsizetype i = 0; i < s->pixelCount(); ++i) {
        quint32 v = rng.generate();
        const quint32 kind = rng.bounded(4u);
        if (kind == 0) v &= 0x00ffffffu;
        if (kind == 1) v |= 0xff000000u;
        s->bits()[i] = v;
    }
    return s;
}

// A tip with a soft blob, hard edges, paint-nothing runs and noise.
std::unique_ptr<ImageSurface> makeTip(int w, int h, QRandomGenerator& rng)
{
    auto t = std::make_unique<ImageSurface>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double dx = (x + 0.5) / w - 0.5, dy = (y + 0.5) / h - 0.5;
            int v = int(std::sqrt(dx * dx + dy * dy) * 2.0 * 255.0);
            if ((x / 3 + y / 5) % 7 == 0) v = int(rng.bounded(256u));
            if (y % 11 == 10) v = 255;
            t->setPixel(x, y, 0xff000000u | quint32(std::clamp(v, 0, 255)) * 0x010101u);
        }
    return t;
}

bool samePixels(const ImageSurface* a, const ImageSurface* b, QString* where)
{
    if (!a || !b) return a == b;
    for (int y = a->rect().top(); y <= a->rect().bottom(); ++y)
        for (int x = a->rect().left(); x <= a->rect().right(); ++x)
            if (a->pixel(x, y) != b->pixel(x, y)) {
                *where = QStringLiteral("(%1, %2): %3 vs oracle %4")
                             .arg(x)
                             .arg(y)
                             .arg(a->pixel(x, y), 8, 16, QLatin1Char('0'))
                             .arg(b->pixel(x, y), 8, 16, QLatin1Char('0'));
                return false;
            }
    return true;
}

} // namespace

class TestImageDab : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void matchesOracle_data();
    void matchesOracle();
};

void TestImageDab::matchesOracle_data()
{
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<bool>("withLow");
    QTest::addColumn<int>("step");
    QTest::addColumn<QSize>("tipSize");
    QTest::addColumn<float>("minSize");
    QTest::addColumn<float>("maxSize");
    QTest::addColumn<float>("textureDepth");
    QTest::addColumn<int>("alpha");

    const QRect odd(-7, 3, 83, 61);
    for (int step : {1, 2, 3, 4})
        for (bool withLow : {false, true}) {
            QTest::addRow("step %d %s", step, withLow ? "16-bit" : "8-bit")
                << odd << odd << withLow << step << QSize(32, 32) << 2.0f << 70.0f << 0.0f << 255;
            QTest::addRow("step %d %s region cut, faint", step, withLow ? "16-bit" : "8-bit")
                << odd << QRect(-20, 10, 61, 200) << withLow << step << QSize(37, 21) << 5.0f << 50.0f << 0.0f << 3;
            QTest::addRow("step %d %s paper, half opaque", step, withLow ? "16-bit" : "8-bit")
                << odd << QRect(1, 4, 79, 57) << withLow << step << QSize(64, 64) << 8.0f << 90.0f << 0.6f << 128;
        }
    QTest::newRow("width 1") << QRect(5, 0, 1, 50) << QRect(5, 0, 1, 50) << false << 1 << QSize(16, 16) << 4.0f
                             << 40.0f << 0.0f << 255;
    QTest::newRow("width 9, step 2") << QRect(0, 0, 9, 9) << QRect(0, 0, 9, 9) << false << 2 << QSize(16, 16) << 4.0f
                                     << 40.0f << 0.0f << 200;
    QTest::newRow("dabs far larger than the tip") << QRect(0, 0, 70, 50) << QRect(0, 0, 70, 50) << false << 1
                                                  << QSize(5, 7) << 60.0f << 200.0f << 0.0f << 255;
    QTest::newRow("dabs of a pixel") << QRect(0, 0, 40, 30) << QRect(0, 0, 40, 30) << true << 1 << QSize(64, 64)
                                     << 0.01f << 2.0f << 1.0f << 255;
    QTest::newRow("one-pixel tip") << QRect(0, 0, 40, 30) << QRect(0, 0, 40, 30) << false << 1 << QSize(1, 1)
                                   << 3.0f << 20.0f << 0.0f << 255;
    QTest::newRow("full paper depth, step 2") << odd << odd << false << 2 << QSize(32, 32) << 3.0f << 60.0f << 1.0f
                                              << 255;
}

void TestImageDab::matchesOracle()
{
    QFETCH(QRect, rect);
    QFETCH(QRect, region);
    QFETCH(bool, withLow);
    QFETCH(int, step);
    QFETCH(QSize, tipSize);
    QFETCH(float, minSize);
    QFETCH(float, maxSize);
    QFETCH(float, textureDepth);
    QFETCH(int, alpha);

    QRandomGenerator rng(quint32(rect.width() * 131 + step * 7 + tipSize.width() + (withLow ? 1000 : 0)));
    auto tip = makeTip(tipSize.width(), tipSize.height(), rng);
    auto paper = busySurface(QRect(0, 0, 23, 19), rng);
    paper->setWrap(1);
    auto high = busySurface(rect, rng);
    auto low = withLow ? busySurface(rect, rng) : nullptr;
    ImageSurface expectedHigh(rect);
    std::memcpy(expectedHigh.bits(), high->constBits(), size_t(high->pixelCount()) * 4);
    std::unique_ptr<ImageSurface> expectedLow;
    if (low) {
        expectedLow = std::make_unique<ImageSurface>(rect);
        std::memcpy(expectedLow->bits(), low->constBits(), size_t(low->pixelCount()) * 4);
    }
    const StepRect stepped(region, step);
    for (int i = 0; i < 60; ++i) {
        PaintDab dab;
        dab.image = tip.get();
        dab.texture = paper.get();
        dab.textureDepth = textureDepth;
        // Centres beyond every edge, sizes across the range, every angle with the quarter turns exactly.
        dab.x = float(rect.left() - 20 + rng.bounded(rect.width() + 40)) + float(rng.bounded(8u)) * 0.125f;
        dab.y = float(rect.top() - 20 + rng.bounded(rect.height() + 40)) + float(rng.bounded(8u)) * 0.125f;
        dab.size = minSize + float(rng.generateDouble()) * (maxSize - minSize);
        dab.angle = i % 5 == 0 ? float(M_PI / 2 * (i / 5 % 4)) : float((rng.generateDouble() * 2.0 - 1.0) * M_PI);
        dab.colour = QColor(int(rng.bounded(256u)), int(rng.bounded(256u)), int(rng.bounded(256u)),
                            i % 3 == 0 ? 255 : alpha);
        stampImageDab(high.get(), dab, stepped, low.get());
        stampImageDabReference(&expectedHigh, dab, stepped, expectedLow.get());
        QString where;
        QVERIFY2(samePixels(high.get(), &expectedHigh, &where), qPrintable(QStringLiteral("dab %1 high ").arg(i) + where));
        QVERIFY2(samePixels(low.get(), expectedLow.get(), &where), qPrintable(QStringLiteral("dab %1 low ").arg(i) + where));
    }
}

QTEST_GUILESS_MAIN(TestImageDab)
#include "tst_imagedab.moc"
