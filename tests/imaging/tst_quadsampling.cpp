/*
 * Checks that drawing a surface onto a quadrilateral gives, bit for bit, what a per-pixel
 * reference gives, for every available row kernel and for steps 1 to 3, over clear and painted
 * destinations. It also checks that drawing from a halved level writes only the step-grid samples,
 * each equal to the reference drawn onto the quadrilateral divided by the step. The last test
 * checks that an unturned step-2 draw of an opaque source equals the 2 x 2 area average. Each
 * kernel is forced before drawing and reset to nullptr afterwards.
 */
#include "imaging/QuadTransform.h"
#include "imaging/pyramid/AreaAverage.h"
#include "imaging/transform/QuadSampling.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>

namespace {

// Random pixels; `alphas` picks the alpha: 0 opaque, 1 any, 2 a mix of opaque, clear and partial.
void fillPixels(ImageSurface& s, quint32 seed, int alphas)
{
    // A fixed seed makes the pixels the same on every run, so a failing pixel can be reproduced.
    QRandomGenerator rng(seed);
    for (qsizetype i = 0; i < s.pixelCount(); ++i) {
        quint32 v = rng.generate();
        if (alphas == 0) v |= 0xff000000u;
        if (alphas == 2) {
            // One pixel in four has its alpha cleared and one in four is made opaque; the other
            // two keep their random alpha.
            const quint32 k = rng.bounded(4u);
            v = k == 0 ? (v & 0x00ffffffu) : k == 1 ? (v | 0xff000000u) : v;
        }
        s.bits()[i] = v;
    }
}

// The drawing written pixel by pixel, in the order of its definition: the pixel's centre mapped back
// through the quadrilateral's matrix, the four source pixels about the point weighted in 16-bit fixed
// point, colours weighted by alpha and divided by the total, then composited over the destination.
void referenceDraw(ImageSurface* destination, const ImageSurface* source, const Quad& quad, const StepRect& region)
{
    // A degenerate quadrilateral draws nothing, and the destination is left untouched.
    if (isDegenerateQuad(quad)) return;
    const QTransform T = quadToRectTransform(quad, source->rect());
    const float m11 = float(T.m11()), m12 = float(T.m12()), m13 = float(T.m13());
    const float m21 = float(T.m21()), m22 = float(T.m22()), m23 = float(T.m23());
    const float m31 = float(T.m31()), m32 = float(T.m32()), m33 = float(T.m33());
    const QRectF boxF = quadBoundingRect(quad);
    // Width and height are rounded on their own, not the right and bottom edges, so the box can be
    // a pixel narrower than the rounded corners suggest.
    const QRect box(qRound(boxF.x()), qRound(boxF.y()), qRound(boxF.width()), qRound(boxF.height()));
    const int step = region.effectiveStep();
    // Only the part of the region inside both the box and the destination, moved onto the step
    // grid, is visited; no other pixel is written.
    const QRect vis = StepRect::alignToStep(region.rect & box & destination->rect(), step);
    if (vis.isEmpty()) return;
    const QRect sr = source->rect();
    for (int py = vis.top(); py <= vis.bottom(); py += step)
        for (int px = vis.left(); px <= vis.right(); px += step) {
            const float fx0 = float(px) + 0.5f, fy0 = float(py) + 0.5f;
            const float w = m13 * fx0 + m23 * fy0 + m33;
            // A zero denominator maps the pixel centre to infinity, so the pixel is skipped.
            if (w == 0.0f) continue;
            const float invW = 1.0f / w;
            // Subtracting 0.5 turns the mapped point into pixel-centre coordinates: a point at
            // 10.5 lands on pixel 10 with fraction 0.
            const float sx = (m11 * fx0 + m21 * fy0 + m31) * invW - 0.5f;
            const float sy = (m12 * fx0 + m22 * fy0 + m32) * invW - 0.5f;
            // Points up to one pixel outside the source are kept because one of their four
            // neighbours can still lie inside. The negated test also rejects NaN.
            if (!(sx >= float(sr.left()) - 1.0f && sx < float(sr.right()) + 1.0f && sy >= float(sr.top()) - 1.0f &&
                  sy < float(sr.bottom()) + 1.0f))
                continue;
            const int ix = int(std::floor(sx)), iy = int(std::floor(sy));
            // The fractions are in 1/65536 units: sx = 3.25 gives ix = 3 and fx = 16384.
            const qint64 fx = qint64((double(sx) - ix) * 65536.0), fy = qint64((double(sy) - iy) * 65536.0);
            // The bilinear weights sum to about 65536. At fx = fy = 32768 each weight is 16384.
            const qint64 weight[4] = {((65536 - fx) * (65536 - fy)) >> 16, (fx * (65536 - fy)) >> 16,
                                      ((65536 - fx) * fy) >> 16, (fx * fy) >> 16};
            const QPoint at[4] = {{ix, iy}, {ix + 1, iy}, {ix, iy + 1}, {ix + 1, iy + 1}};
            qint64 a[4], S = 0, W = 0;
            quint32 p[4];
            for (int k = 0; k < 4; ++k) {
                // Neighbours outside the source count as fully transparent, so the edges fade out
                // instead of being clamped.
                p[k] = sr.contains(at[k]) ? source->pixel(at[k].x(), at[k].y()) : 0u;
                const qint64 alpha = p[k] >> 24;
                // alpha + (alpha >> 7) stretches 0..255 to 0..256 (255 becomes 256), so an opaque
                // neighbour's a[k] equals its weight exactly.
                a[k] = ((alpha + (alpha >> 7)) * weight[k]) >> 8;
                S += a[k];
                W += weight[k];
            }
            // When every neighbour is transparent, nothing is composited and the destination keeps
            // its pixel.
            if (S == 0) continue;
            quint32 c[3];
            for (int ch = 0; ch < 3; ++ch) {
                qint64 sum = 0;
                // Channel 0 is red at bit 16, channel 1 green at bit 8 and channel 2 blue at bit
                // 0. Each is the alpha-weighted mean of the four neighbours.
                for (int k = 0; k < 4; ++k) sum += qint64((p[k] >> (16 - 8 * ch)) & 0xff) * a[k];
                c[ch] = quint32(sum / S);
            }
            // Coverage is the share of weight that carries alpha. Four opaque neighbours give S ==
            // W, so sa = 255.
            const quint32 sa = quint32(S * 255 / W);
            quint32* dp = destination->pixelAddress(px, py);
            if (sa >= 255) {
                *dp = 0xff000000u | c[0] << 16 | c[1] << 8 | c[2];
            } else if (sa > 0) {
                // This is source-over on non-premultiplied pixels. Destination alpha is scaled by
                // (255 - sa) / 255, and colours are mixed by sa and that share. outA is at least
                // sa, so the divisions never divide by zero.
                const quint32 d = *dp, db = ((255 - sa) * (d >> 24)) / 255, outA = sa + db;
                *dp = outA << 24 | ((((d >> 16) & 0xff) * db + c[0] * sa) / outA) << 16 |
                      ((((d >> 8) & 0xff) * db + c[1] * sa) / outA) << 8 | (((d & 0xff) * db + c[2] * sa) / outA);
            }
        }
}

} // namespace

class TestQuadSampling : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void matchesPixelByPixel_data();
    void matchesPixelByPixel();
    void levelSamplesAtTheirCentres_data();
    void levelSamplesAtTheirCentres();
    void unturnedLevelSamplesAreAreaAverages();
};

void TestQuadSampling::matchesPixelByPixel_data()
{
    QTest::addColumn<QRect>("sourceRect");
    QTest::addColumn<float>("angle");
    QTest::addColumn<QPointF>("skew"); // moves the third corner: a projective quadrilateral
    QTest::addColumn<int>("sourceAlphas");
    QTest::addColumn<bool>("clearDestination");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("form"); // 0 the pixel path, 1 AVX2, 2 AVX-512
    // The offset source starts at a negative x, so the drawn box and the destination begin off the
    // origin.
    const QRect layer(0, 0, 331, 217), offset(-37, 12, 290, 203);
    const char* forms[] = {"pixels", "avx2", "avx512"};
    // A vector kernel the CPU lacks comes back null, and its rows are left out.
    const QuadRowKernel kernels[] = {&drawRowPixels, avx2QuadRow(), avx512QuadRow()};
    for (int form = 0; form < 3; ++form) {
        if (!kernels[form]) continue;
        const QByteArray f = QByteArray(" ") + forms[form];
        for (int step : {1, 2, 3}) {
            const QByteArray s = " step " + QByteArray::number(step) + f;
            QTest::newRow(QByteArray("ten degrees opaque" + s).constData()) << layer << 0.17453292f << QPointF() << 0 << true << step << form;
            QTest::newRow(QByteArray("small turn mixed alpha" + s).constData()) << layer << -0.013f << QPointF() << 2 << true << step << form;
            QTest::newRow(QByteArray("over a painted destination" + s).constData()) << offset << 1.2f << QPointF() << 2 << false << step << form;
            QTest::newRow(QByteArray("quarter turn any alpha" + s).constData()) << offset << 1.5707964f << QPointF() << 1 << false << step << form;
            QTest::newRow(QByteArray("projective" + s).constData()) << layer << 0.4f << QPointF(23.5, -17.25) << 2 << true << step << form;
        }
        QTest::newRow(QByteArray("no turn" + f).constData()) << layer << 0.0f << QPointF() << 0 << true << 1 << form;
        QTest::newRow(QByteArray("half turn" + f).constData()) << offset << 3.14159265f << QPointF() << 2 << false << 1 << form;
        // Affine with the denominator's row term a zero of either sign; a steep projective one.
        QTest::newRow(QByteArray("turn about a far origin" + f).constData()) << QRect(-300, -200, 257, 161) << -2.4f << QPointF() << 2 << true << 1 << form;
        QTest::newRow(QByteArray("steep projective" + f).constData()) << layer << -0.2f << QPointF(-160.5, 140.75) << 1 << false << 1 << form;
        // Source positions beyond the fixed-point range of the vector form.
        QTest::newRow(QByteArray("far source" + f).constData()) << QRect(40000, -50000, 260, 150) << 0.3f << QPointF() << 2 << false << 1 << form;
    }
}

// The drawing gives, pixel for pixel, the per-pixel evaluation: rows of every length (tails), every
// step, sources with clear, partial and opaque pixels, over clear and painted destinations.
void TestQuadSampling::matchesPixelByPixel()
{
    QFETCH(QRect, sourceRect);
    QFETCH(float, angle);
    QFETCH(QPointF, skew);
    QFETCH(int, sourceAlphas);
    QFETCH(bool, clearDestination);
    QFETCH(int, step);
    QFETCH(int, form);
    // The table is rebuilt here, in the same order as in the data function, so that form indexes
    // the same kernel.
    const QuadRowKernel kernels[] = {&drawRowPixels, avx2QuadRow(), avx512QuadRow()};
    forceQuadRowKernel(kernels[form]);
    struct Restore
    {
        // Resetting in a destructor restores automatic kernel choice even when QFAIL returns
        // early.
        ~Restore() { forceQuadRowKernel(nullptr); }
    } restore;
    ImageSurface source(sourceRect);
    fillPixels(source, 7, sourceAlphas);
    Quad corners;
    ImageSurface::rotateRectCorners(sourceRect, corners, angle);
    // Moving only the third corner makes the quadrilateral a non-parallelogram, so the mapping is
    // projective.
    corners[2] += skew;
    const QRectF box = quadBoundingRect(corners);
    // The margins are uneven, so pixels on every side of the box are checked to stay untouched.
    const QRect area = box.toAlignedRect().adjusted(-5, -3, 7, 4);
    ImageSurface got(area), expected(area);
    if (clearDestination) {
        got.clear();
        expected.clear();
    } else {
        fillPixels(got, 11, 2);
        // Both surfaces start from the same painted pixels, so compositing over them is compared
        // as well.
        expected.copyFrom(&got);
    }
    // A region that starts off the step grid and cuts the box.
    const StepRect region(area.adjusted(1, 2, -3, 0), step);
    got.drawTransformed(&source, corners, region);
    referenceDraw(&expected, &source, corners, region);
    int drawn = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            if (got.pixel(x, y) != expected.pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2: %3 vs %4").arg(x).arg(y).arg(got.pixel(x, y), 8, 16).arg(expected.pixel(x, y), 8, 16)));
            // Opaque-enough pixels are counted only over a clear destination, where any alpha must
            // come from the draw.
            drawn += clearDestination && (got.pixel(x, y) >> 24) != 0;
        }
    // This guards against a pass in which neither drawing wrote anything.
    if (clearDestination) QVERIFY(drawn > 1000);
}

void TestQuadSampling::levelSamplesAtTheirCentres_data()
{
    QTest::addColumn<float>("angle");
    QTest::addColumn<int>("step");
    QTest::addColumn<QRect>("region");
    for (int step : {2, 4})
        for (float angle : {0.17453292f, -0.7f, 2.5f})
            QTest::addRow("angle %g step %d", double(angle), step) << angle << step << QRect(-41, -29, 420, 300);
    QTest::newRow("region inside") << 0.3f << 2 << QRect(37, 21, 101, 77);
}

// Drawn from the level, each sample of the region is the level drawn pixel by pixel onto the
// quadrilateral scaled down by the step, at the sample's position over the step; nothing else is
// written.
void TestQuadSampling::levelSamplesAtTheirCentres()
{
    QFETCH(float, angle);
    QFETCH(int, step);
    QFETCH(QRect, region);
    const QRect sourceRect(0, 0, 330, 218);
    ImageSurface source(sourceRect);
    fillPixels(source, 5, 2);
    // The level is exactly half of the 330 x 218 source.
    ImageSurface level(QRect(0, 0, 165, 109));
    halveAreaAverage(&source, &level, level.rect());
    Quad corners;
    ImageSurface::rotateRectCorners(sourceRect, corners, angle);
    const QRect area(-41, -29, 420, 300);
    ImageSurface got(area);
    got.clear();
    drawTransformedFromLevel(&got, &level, corners, StepRect(region, step));

    Quad scaled;
    // Dividing the corners by the step gives the quadrilateral in level coordinates.
    for (size_t k = 0; k < 4; ++k) scaled[k] = corners[k] / double(step);
    const QRect r = StepRect::alignToStep(region & area, step);
    // The aligned rectangle's corners are multiples of the step, so these divisions are exact.
    const QRect levelArea(QPoint(r.left() / step, r.top() / step), QPoint(r.right() / step, r.bottom() / step));
    ImageSurface expected(levelArea);
    expected.clear();
    referenceDraw(&expected, &level, scaled, StepRect(levelArea, 1));
    int drawn = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            // Only multiples of the step inside the aligned region are samples. Every other pixel
            // must stay zero.
            const bool sample = r.contains(x, y) && x % step == 0 && y % step == 0;
            const quint32 want = sample ? expected.pixel(x / step, y / step) : 0u;
            if (got.pixel(x, y) != want)
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2: %3 vs %4").arg(x).arg(y).arg(got.pixel(x, y), 8, 16).arg(want, 8, 16)));
            drawn += sample && want;
        }
    // At least a hundred non-zero samples make sure the comparison covered real output.
    QVERIFY(drawn > 100);
}

// Unturned, a sample at step 2 of an opaque source is exactly the area average of the 2 x 2 pixels it
// stands for.
void TestQuadSampling::unturnedLevelSamplesAreAreaAverages()
{
    const QRect sourceRect(0, 0, 64, 48);
    ImageSurface source(sourceRect);
    // An opaque source keeps the colours of the area average free of alpha weighting.
    fillPixels(source, 9, 0);
    ImageSurface level(QRect(0, 0, 32, 24));
    halveAreaAverage(&source, &level, level.rect());
    Quad corners;
    ImageSurface::rotateRectCorners(sourceRect, corners, 0.0f);
    ImageSurface got(sourceRect);
    got.clear();
    // Step 2 samples the 32 x 24 level at the even pixels of the 64 x 48 canvas.
    drawTransformedFromLevel(&got, &level, corners, StepRect(sourceRect, 2));
    for (int y = 0; y < 48; y += 2)
        for (int x = 0; x < 64; x += 2)
            QCOMPARE(got.pixel(x, y), averageFourPixels(source.pixel(x, y), source.pixel(x + 1, y), source.pixel(x, y + 1),
                                                        source.pixel(x + 1, y + 1)));
}

// QTEST_GUILESS_MAIN runs without a GUI application, as the surfaces need none.
QTEST_GUILESS_MAIN(TestQuadSampling)
#include "tst_quadsampling.moc"
