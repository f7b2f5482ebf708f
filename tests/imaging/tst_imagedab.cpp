// The tip-image dab stamper against a slow oracle written from its formulas: every pixel of the stepped
// region is worked out on its own (its 16.16 tip position straight from its offset to the dab's box,
// the bilinear tip sample, the optional paper texture, the 16-bit straight-alpha "over" with integer
// division), each sample painted when its whole step cell lies inside the dab's box, the region and
// the planes, with no incremental stepping, spans or vector lanes. Every rotation that makes a tip axis
// step zero, non-square and odd tips, steps 1 to 4, regions cut at the surface edges, dabs across and
// beyond every edge, 8-bit targets and 16-bit pairs, transparent, opaque and extreme content; the
// stamper as dispatched, one pixel at a time and with each vector row kernel the processor runs.
#include "imaging/PaintDab.h"
#include "imaging/PaintDabRow.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

float clampUnit(float v)
{
    if (!(v > 0.0f)) return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

// The box the dab may touch: the tip square rotated, centred on the dab.
QRect oracleBounds(const PaintDab& dab)
{
    const float s = std::sin(dab.angle), c = std::cos(dab.angle);
    const float e =
        float(std::max(std::fabs(double(c) - double(s)), std::fabs(double(s) + double(c)))) * dab.size;
    return QRect(int(dab.x - 0.5f * e), int(dab.y - 0.5f * e), int(e + 1.0f), int(e + 1.0f));
}

// The tip's inverse coverage at a 16.16 position, 0..65535; -1 outside the tip.
int oracleSample(const ImageSurface* tip, qint64 L, qint64 M)
{
    const int W = tip->width(), H = tip->height();
    if (L < 0 || L > (qint64(W - 1) << 16) || M < 0 || M > (qint64(H - 1) << 16)) return -1;
    const int ix = int(L >> 16), iy = int(M >> 16);
    const quint64 fx = quint64(L & 0xffff), fy = quint64(M & 0xffff);
    auto g = [&](int x, int y) {
        return quint64(tip->pixel(std::min(x, W - 1), std::min(y, H - 1)) & 0xff) * 257;
    };
    if (fx == 0 && fy == 0) return int(g(ix, iy));
    const quint64 top = (g(ix, iy) * (65535 - fx) + g(ix + 1, iy) * fx) >> 16;
    const quint64 bottom = (g(ix, iy + 1) * (65535 - fx) + g(ix + 1, iy + 1) * fx) >> 16;
    return int((top * (65535 - fy) + bottom * fy) >> 16);
}

// One pixel "over": 16-bit destination channels (high byte in hi, low byte in lo, or both the 8-bit
// value when lo is null), colour in 16 bits, opacity scale S, coverage c16.
void oracleOver(quint32* hiPx, quint32* loPx, const QColor& colour, quint32 c16)
{
    const QRgb v = colour.rgba();
    const quint64 a16 = quint64(qAlpha(v)) * 257;
    const quint64 S = a16 >= 32768 ? a16 + 1 : a16;
    const quint64 sa = (quint64(c16) * S) >> 16;
    if (sa == 0) return;
    const quint64 src[3] = {quint64(qRed(v)) * 257, quint64(qGreen(v)) * 257, quint64(qBlue(v)) * 257};
    quint64 dst[4];
    for (int k = 0; k < 4; ++k) {
        const int shift = 24 - 8 * k; // a, r, g, b
        const quint64 h = (*hiPx >> shift) & 0xff;
        dst[k] = loPx ? (h << 8 | ((*loPx >> shift) & 0xff)) : h * 257;
    }
    quint64 out[4];
    if (sa >= 65535) {
        out[0] = 65535;
        for (int k = 0; k < 3; ++k)
            out[k + 1] = src[k];
    } else {
        const quint64 kept = ((65535 - sa) * dst[0]) >> 16;
        out[0] = sa + kept;
        for (int k = 0; k < 3; ++k)
            out[k + 1] = (sa * src[k] + kept * dst[k + 1]) / out[0];
    }
    quint32 hi = 0, lo = 0;
    for (int k = 0; k < 4; ++k) {
        hi |= quint32(out[k] >> 8) << (24 - 8 * k);
        lo |= quint32(out[k] & 0xff) << (24 - 8 * k);
    }
    *hiPx = hi;
    if (loPx) *loPx = lo;
}

void oracleStamp(ImageSurface* target, const PaintDab& dab, const StepRect& region, ImageSurface* low)
{
    const ImageSurface* tip = dab.image;
    const int W = tip->width();
    const QRect bounds = oracleBounds(dab);
    const float s = std::sin(dab.angle), c = std::cos(dab.angle);
    const float scale = float(double(W) / double(dab.size)) * 65536.0f;
    const qint64 A = qint64(c * scale), B = qint64(s * scale);
    const qint64 hw = (qint64(bounds.width())) / 2, hh = qint64(bounds.height()) / 2;
    const qint64 centre = qint64(W / 2) << 16;
    const float depth = clampUnit(dab.textureDepth);
    const ImageSurface* texture = depth > 0.0f ? dab.texture : nullptr;
    const int step = region.effectiveStep();
    for (int py = target->rect().top(); py <= target->rect().bottom(); ++py)
        for (int px = target->rect().left(); px <= target->rect().right(); ++px) {
            // The samples of the region's step grid whose whole step x step cell lies inside the box,
            // the region and both planes.
            if (((px % step) + step) % step != 0 || ((py % step) + step) % step != 0) continue;
            const QRect cell(px, py, step, step);
            if (!region.rect.contains(cell) || !bounds.contains(cell) || !target->rect().contains(cell))
                continue;
            if (low && !low->rect().contains(cell)) continue;
            const qint64 u = qint64(px) - bounds.left() - hw, w = qint64(py) - bounds.top() - hh;
            const int sample = oracleSample(tip, centre + u * A - w * B, centre + w * A + u * B);
            if (sample < 0) continue;
            quint32 c16 = 65535 - quint32(sample);
            if (texture) {
                const float t = float(texture->pixel(px, py) & 0xff);
                float f = float(c16) * (1.0f / 65535.0f);
                f = (f - 1.0f) / (((t + 1.0f) * (1.0f / 256.0f) - 1.0f) * depth + 1.0f) + 1.0f;
                f = f > 0.0f ? f : 0.0f;
                c16 = !(f > 0.0f) ? 0 : f >= 1.0f ? 65535 : quint32(f * 65535.0f);
            }
            if (c16 == 0) continue;
            quint32* hiPx = target->scanLine(py) + (px - target->x);
            quint32* loPx = low ? low->scanLine(py) + (px - low->x) : nullptr;
            oracleOver(hiPx, loPx, dab.colour, c16);
        }
}

void fillBusy(ImageSurface* s, QRandomGenerator& rng)
{
    for (qsizetype i = 0; i < s->pixelCount(); ++i) {
        quint32 v = rng.generate();
        const quint32 kind = rng.bounded(4u);
        if (kind == 0) v &= 0x00ffffffu;
        if (kind == 1) v |= 0xff000000u;
        s->bits()[i] = v;
    }
}

// A tip with every grey: a dark blob, white margins (the tips' "no paint"), black and white runs.
std::unique_ptr<ImageSurface> makeTip(int w, int h, QRandomGenerator& rng)
{
    auto tip = std::make_unique<ImageSurface>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float d =
                std::hypot(float(x) - 0.5f * float(w), float(y) - 0.5f * float(h)) / (0.5f * float(w));
            int v = std::clamp(int(300.0f * d) - 40, 0, 255);
            if (rng.bounded(5u) == 0) v = int(rng.bounded(256u));
            tip->bits()[qsizetype(y) * w + x] = 0xff000000u | quint32(v) * 0x010101u;
        }
    return tip;
}

// The packed kinds read the tip through its packed texel pairs.
enum Kernel { Dispatched, OnePixel, AVX2, AVX512, DispatchedPacked, AVX512Packed };

// Every byte 0, 1, 254 or 255: the "over" at the ends of its range (quotients just above or below a
// whole number, destinations next to zero or full).
quint32 extremeColour(QRandomGenerator& rng)
{
    static const quint32 bytes[4] = {0, 1, 254, 255};
    quint32 v = 0;
    for (int k = 0; k < 4; ++k)
        v |= bytes[rng.bounded(4u)] << (8 * k);
    return v;
}

void fillExtremes(ImageSurface* s, QRandomGenerator& rng)
{
    for (qsizetype i = 0; i < s->pixelCount(); ++i)
        s->bits()[i] = extremeColour(rng);
}

} // namespace

class TestImageDab : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void matchesOracle_data();
    void matchesOracle();
    void coverLeavesOutOnlyHiddenSamples_data();
    void coverLeavesOutOnlyHiddenSamples();
    void everyAlphaUnderEveryGreyMatchesOracle_data();
    void everyAlphaUnderEveryGreyMatchesOracle();
    void blankMarginsMatchOracle_data();
    void blankMarginsMatchOracle();
};

void TestImageDab::matchesOracle_data()
{
    QTest::addColumn<int>("tipWidth");
    QTest::addColumn<int>("tipHeight");
    QTest::addColumn<float>("size");
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("withLow");
    QTest::addColumn<bool>("textured");
    QTest::addColumn<int>("content"); // 0 busy, 1 opaque, 2 extreme bytes, 3 clear (alpha 0)
    QTest::addColumn<int>("rows");    // the row kernel: Kernel
    struct Case
    {
        QByteArray name;
        int w, h;
        float size;
        int step;
        bool withLow, textured;
        int content;
    };
    std::vector<Case> cases;
    struct Tip
    {
        const char* name;
        int w, h;
        float size;
    };
    const Tip tips[] = {{"tip 31 x 31 at 23.5", 31, 31, 23.5f}, {"tip 40 x 40 at 61", 40, 40, 61.0f},
                        {"tip 9 x 9 at 70", 9, 9, 70.0f},       {"tip 32 x 19 at 37.25", 32, 19, 37.25f},
                        {"tip 64 x 64 at 3", 64, 64, 3.0f},     {"tip 1 x 1 at 12", 1, 1, 12.0f},
                        // Packed rows of 130 pairs (odd texel width), read across many cache lines.
                        {"tip 129 x 67 at 101.5", 129, 67, 101.5f}};
    for (const Tip& t : tips)
        for (int step : {1, 2, 3, 4})
            for (int planes = 0; planes < 2; ++planes)
                cases.push_back({QByteArray(t.name) + ", step " + QByteArray::number(step) +
                                     (planes ? ", 16-bit" : ", 8-bit"),
                                 t.w, t.h, t.size, step, planes == 1, false, step == 2 ? 1 : 0});
    for (int step : {1, 2})
        cases.push_back({"textured, step " + QByteArray::number(step), 33, 33, 29.0f, step, false, true, 0});
    cases.push_back({"opaque photo, step 1", 48, 48, 90.0f, 1, false, false, 1});
    for (int step : {1, 2})
        for (int planes = 0; planes < 2; ++planes)
            cases.push_back({"extreme bytes, step " + QByteArray::number(step) + (planes ? ", 16-bit" : ", 8-bit"),
                             27, 27, 41.0f, step, planes == 1, false, 2});
    for (int step : {1, 2})
        for (int planes = 0; planes < 2; ++planes)
            cases.push_back({"clear layer, step " + QByteArray::number(step) + (planes ? ", 16-bit" : ", 8-bit"), 40,
                             40, 52.0f, step, planes == 1, false, 3});
    const char* kernels[] = {"dispatched",         "one pixel at a time", "AVX2", "AVX-512",
                             "dispatched, packed", "AVX-512, packed"};
    for (const Case& c : cases)
        for (int k = 0; k < 6; ++k)
            QTest::addRow("%s, %s", c.name.constData(), kernels[k])
                << c.w << c.h << c.size << c.step << c.withLow << c.textured << c.content << k;
}

void TestImageDab::matchesOracle()
{
    QFETCH(int, tipWidth);
    QFETCH(int, tipHeight);
    QFETCH(float, size);
    QFETCH(int, step);
    QFETCH(bool, withLow);
    QFETCH(bool, textured);
    QFETCH(int, content);
    QFETCH(int, rows);
    ImageDabRowKernel kernel = nullptr;
    if (rows == AVX2) kernel = avx2ImageDabRow(withLow);
    if (rows == AVX512 || rows == AVX512Packed) kernel = avx512ImageDabRow(withLow);
    if ((rows == AVX2 || rows == AVX512 || rows == AVX512Packed) && !kernel)
        QSKIP("the processor lacks these instructions");
    QRandomGenerator rng(quint32(tipWidth * 131 + tipHeight * 7 + step * 3 + (withLow ? 1 : 0)));
    auto tip = makeTip(tipWidth, tipHeight, rng);
    const PackedDabTip packed(tip.get());
    ImageSurface texture(QRect(-50, -50, 220, 200));
    fillBusy(&texture, rng);
    // An odd surface with its origin off zero; the region cut at three of its edges.
    const QRect rect(-13, 7, 97, 83);
    const StepRect region(QRect(-9, 3, 101, 79), step);
    ImageSurface target(rect), expected(rect);
    if (content == 2)
        fillExtremes(&target, rng);
    else
        fillBusy(&target, rng);
    if (content == 1)
        for (qsizetype i = 0; i < target.pixelCount(); ++i)
            target.bits()[i] |= 0xff000000u;
    if (content == 3)
        for (qsizetype i = 0; i < target.pixelCount(); ++i)
            target.bits()[i] &= 0x00ffffffu;
    std::copy(target.constBits(), target.constBits() + target.pixelCount(), expected.bits());
    std::unique_ptr<ImageSurface> low, expectedLow;
    if (withLow) {
        low = std::make_unique<ImageSurface>(rect.adjusted(2, 0, 0, -3)); // a low plane a little smaller
        if (content == 2)
            fillExtremes(low.get(), rng);
        else
            fillBusy(low.get(), rng);
        if (content == 3)
            for (qsizetype i = 0; i < low->pixelCount(); ++i)
                low->bits()[i] &= 0x00ffffffu;
        expectedLow = std::make_unique<ImageSurface>(low->rect());
        std::copy(low->constBits(), low->constBits() + low->pixelCount(), expectedLow->bits());
    }
    // Quarter turns (one tip axis steps by zero), near-quarter turns, and any angle; centres on whole,
    // half and odd fractions, inside, across the edges and beyond them.
    const float angles[] = {0.0f,  float(M_PI / 2), float(M_PI), float(-M_PI / 2),
                            1e-7f, float(M_PI / 4), -2.9f};
    for (int i = 0; i < 60; ++i) {
        PaintDab dab;
        dab.image = tip.get();
        dab.size = size * float(0.6 + rng.bounded(0.8));
        dab.angle = i < 14 ? angles[i % 7] : float(rng.bounded(2.0 * M_PI) - M_PI);
        dab.x = float(rect.left() - 20 + int(rng.bounded(rect.width() + 40)));
        dab.y = float(rect.top() - 20 + int(rng.bounded(rect.height() + 40)));
        if (i % 3 == 1) dab.x += 0.5f, dab.y += 0.25f;
        if (i % 3 == 2) dab.x += float(rng.bounded(1.0)), dab.y -= float(rng.bounded(1.0));
        QRgb colour = rng.generate();
        if (i % 4 == 0) colour |= 0xff000000u;
        if (i % 9 == 5) colour = (colour & 0x00ffffffu) | 0x01000000u;
        if (content == 2) colour = extremeColour(rng);
        dab.colour = QColor::fromRgba(colour);
        if (textured) {
            dab.texture = &texture;
            dab.textureDepth = i % 2 ? 0.6f : 1.0f;
        }
        if (rows == Dispatched)
            stampImageDab(&target, dab, region, low.get());
        else if (rows == DispatchedPacked)
            stampImageDab(&target, dab, region, low.get(), &packed);
        else if (rows == AVX512Packed)
            stampImageDabWithRows(&target, dab, region, low.get(), kernel, &packed);
        else
            stampImageDabWithRows(&target, dab, region, low.get(), kernel);
        oracleStamp(&expected, dab, region, expectedLow.get());
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x) {
                if (target.pixel(x, y) != expected.pixel(x, y))
                    QFAIL(qPrintable(
                        QStringLiteral("dab %1 (angle %2, size %3 at %4, %5): (%6, %7) is %8, expected %9")
                            .arg(i)
                            .arg(double(dab.angle))
                            .arg(double(dab.size))
                            .arg(double(dab.x))
                            .arg(double(dab.y))
                            .arg(x)
                            .arg(y)
                            .arg(target.pixel(x, y), 8, 16, QLatin1Char('0'))
                            .arg(expected.pixel(x, y), 8, 16, QLatin1Char('0'))));
                if (low && low->rect().contains(x, y) && low->pixel(x, y) != expectedLow->pixel(x, y))
                    QFAIL(qPrintable(QStringLiteral("dab %1: low plane at (%2, %3) is %4, expected %5")
                                         .arg(i)
                                         .arg(x)
                                         .arg(y)
                                         .arg(low->pixel(x, y), 8, 16, QLatin1Char('0'))
                                         .arg(expectedLow->pixel(x, y), 8, 16, QLatin1Char('0'))));
            }
    }
}

// A sequence of dabs stamped through a cover (filled from the last dab back, each dab then painting
// only where no later one paints in full) against the oracle stamping every dab in turn: opaque and
// translucent colours, tips with full and partial coverage, steps 1, 2 and 4, a region cut at the
// surface's edges, the vector rows and one pixel at a time, the tip read plain and packed.
void TestImageDab::coverLeavesOutOnlyHiddenSamples_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<float>("size");
    QTest::addColumn<bool>("vectorRows");
    QTest::addColumn<bool>("packedTip");
    // The dispatched cover and stamp with each dab's rows kept from the first for the second
    // (coverImageDab with a DabRowsRecord, stampRecordedImageDab); translucent dabs are not recorded.
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<bool>("withLow");
    for (int step : {1, 2, 4})
        for (float size : {9.0f, 33.5f})
            for (int kind = 0; kind < 5; ++kind) {
                const char* kinds[] = {"one pixel at a time", "vector rows", "vector rows, packed",
                                       "rows recorded by the cover, packed", "rows recorded by the cover"};
                QTest::addRow("step %d, size %g, %s", step, double(size), kinds[kind])
                    << step << size << (kind > 0) << (kind == 2 || kind == 3) << (kind >= 3) << false;
                // A 16-bit pair stamped through the cover (the cover itself is filled without planes).
                if (kind == 1 || kind == 2)
                    QTest::addRow("step %d, size %g, %s, 16-bit", step, double(size), kinds[kind])
                        << step << size << true << (kind == 2) << false << true;
            }
}

void TestImageDab::coverLeavesOutOnlyHiddenSamples()
{
    QFETCH(int, step);
    QFETCH(float, size);
    QFETCH(bool, vectorRows);
    QFETCH(bool, packedTip);
    QFETCH(bool, recorded);
    QFETCH(bool, withLow);
    if (recorded && !imageDabCoverSupported()) QSKIP("the processor lacks the vector rows that take a cover");
    ImageDabRowKernel kernel = nullptr, coverKernel = nullptr;
    if (vectorRows) {
        coverKernel = avx512ImageDabRow(false);
        kernel = avx512ImageDabRow(withLow);
        if (!imageDabRowTakesCover(kernel)) QSKIP("the processor lacks the vector rows that take a cover");
    }
    QRandomGenerator rng(quint32(step * 1009 + int(size * 4)));
    // A tip with a wide core of full coverage, so that later dabs hide much of the earlier ones.
    auto tip = makeTip(29, 29, rng);
    for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 29; ++x)
            if (std::hypot(float(x) - 14.5f, float(y) - 14.5f) < 9.0f) tip->bits()[y * 29 + x] = 0xff000000u;
    const PackedDabTip packed(tip.get());
    const QRect rect(-11, 5, 83, 67);
    const StepRect region(QRect(-14, 9, 80, 70), step);
    ImageSurface target(rect), expected(rect);
    fillBusy(&target, rng);
    std::copy(target.constBits(), target.constBits() + target.pixelCount(), expected.bits());
    std::unique_ptr<ImageSurface> low, expectedLow;
    if (withLow) {
        low = std::make_unique<ImageSurface>(rect);
        fillBusy(low.get(), rng);
        expectedLow = std::make_unique<ImageSurface>(rect);
        std::copy(low->constBits(), low->constBits() + low->pixelCount(), expectedLow->bits());
    }
    std::vector<PaintDab> dabs(90);
    for (PaintDab& dab : dabs) {
        dab.image = tip.get();
        dab.size = size * float(0.7 + rng.bounded(0.9));
        dab.angle = float(rng.bounded(2.0 * M_PI) - M_PI);
        dab.x = float(rect.left() - 10 + int(rng.bounded(rect.width() + 20))) + float(rng.bounded(1.0));
        dab.y = float(rect.top() - 10 + int(rng.bounded(rect.height() + 20)));
        QRgb colour = rng.generate();
        if (rng.bounded(4u) != 0) colour |= 0xff000000u;
        dab.colour = QColor::fromRgba(colour);
    }
    DabCover cover;
    QVERIFY(cover.reset(region));
    DabRowsRecord record;
    record.reset(qsizetype(dabs.size()));
    for (qsizetype i = qsizetype(dabs.size()) - 1; i >= 0; --i) {
        if (recorded)
            coverImageDab(cover, &target, dabs[size_t(i)], qint32(i), packedTip ? &packed : nullptr, record);
        else
            stampImageDabWithRows(&target, dabs[size_t(i)], StepRect(cover.rect, cover.step), nullptr,
                                  coverKernel, packedTip ? &packed : nullptr, &cover, qint32(i), true);
    }
    // The cover must hide something, or the test would not test it.
    QVERIFY(std::count_if(cover.cells.begin(), cover.cells.end(), [](qint32 c) { return c > 0; }) > 10);
    if (recorded) {
        // Opaque dabs are recorded (those inside the region with some rows), translucent ones are not.
        const auto kept = std::count_if(record.dabs.begin(), record.dabs.end(),
                                        [](const DabRowsRecord::Entry& e) { return e.rows > 0; });
        const auto left = std::count_if(record.dabs.begin(), record.dabs.end(),
                                        [](const DabRowsRecord::Entry& e) { return e.rows < 0; });
        QVERIFY2(kept > 30 && left > 5, qPrintable(QStringLiteral("%1 recorded, %2 not").arg(kept).arg(left)));
    }
    for (size_t i = 0; i < dabs.size(); ++i) {
        if (recorded)
            stampRecordedImageDab(&target, dabs[i], region, packedTip ? &packed : nullptr, cover, qint32(i), record);
        else
            stampImageDabWithRows(&target, dabs[i], region, low.get(), kernel, packedTip ? &packed : nullptr,
                                  &cover, qint32(i), false);
        oracleStamp(&expected, dabs[i], region, expectedLow.get());
    }
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (low && low->pixel(x, y) != expectedLow->pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("low plane at (%1, %2) is %3, expected %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(low->pixel(x, y), 8, 16, QLatin1Char('0'))
                                     .arg(expectedLow->pixel(x, y), 8, 16, QLatin1Char('0'))));
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (target.pixel(x, y) != expected.pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("(%1, %2) is %3, expected %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(target.pixel(x, y), 8, 16, QLatin1Char('0'))
                                     .arg(expected.pixel(x, y), 8, 16, QLatin1Char('0'))));
}

// The "over" where its quotient is hardest: a destination holding every alpha byte (rows) with channel
// bytes from 0 to 255 (columns), under a tip of every grey, so that the combined alpha takes every value
// an 8-bit destination gives it and the quotients fall on and next to whole numbers; translucent, faint
// and opaque colours (an opaque one takes the rows' full-scale path), steps 1 and 2, each vector row.
void TestImageDab::everyAlphaUnderEveryGreyMatchesOracle_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("withLow");
    QTest::addColumn<int>("rows"); // Kernel
    for (int step : {1, 2})
        for (int planes = 0; planes < 2; ++planes)
            for (int k : {int(OnePixel), int(AVX2), int(AVX512), int(AVX512Packed)})
                QTest::addRow("step %d, %s, %s", step, planes ? "16-bit" : "8-bit",
                              k == OnePixel ? "one pixel at a time"
                              : k == AVX2   ? "AVX2"
                              : k == AVX512 ? "AVX-512"
                                            : "AVX-512, packed")
                    << step << (planes == 1) << k;
}

void TestImageDab::everyAlphaUnderEveryGreyMatchesOracle()
{
    QFETCH(int, step);
    QFETCH(bool, withLow);
    QFETCH(int, rows);
    ImageDabRowKernel kernel = nullptr;
    if (rows == AVX2) kernel = avx2ImageDabRow(withLow);
    if (rows == AVX512 || rows == AVX512Packed) kernel = avx512ImageDabRow(withLow);
    if (rows != OnePixel && !kernel) QSKIP("the processor lacks these instructions");
    // Every grey 0..255 once in a 16 x 16 tip, in a scattered order so that bilinear neighbours differ.
    ImageSurface tip(16, 16);
    for (int i = 0; i < 256; ++i)
        tip.bits()[(i * 97) & 255] = 0xff000000u | quint32(i) * 0x010101u;
    const PackedDabTip packed(&tip);
    const QRect rect(0, 0, 256, 256);
    ImageSurface target(rect), expected(rect);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            target.bits()[y * 256 + x] = quint32(y) << 24 | quint32(x) << 16 | quint32(255 - x) << 8 | quint32((x * 7 + y) & 255);
    std::unique_ptr<ImageSurface> low, expectedLow;
    if (withLow) {
        low = std::make_unique<ImageSurface>(rect);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                low->bits()[y * 256 + x] = quint32((x + y) & 255) << 24 | quint32((x * 3) & 255) << 16 | 0x00ff00u;
        expectedLow = std::make_unique<ImageSurface>(rect);
        std::copy(low->constBits(), low->constBits() + low->pixelCount(), expectedLow->bits());
    }
    std::copy(target.constBits(), target.constBits() + target.pixelCount(), expected.bits());
    const StepRect region(rect, step);
    const QRgb colours[] = {0x80ff0000u, 0xff00ff80u, 0x0113c7feu, 0xfe7f8081u, 0xff000000u, 0xc0ffffffu};
    const float angles[] = {0.0f, 0.3f, float(M_PI / 2), -1.1f, 2.5f, float(M_PI / 4)};
    for (int i = 0; i < 6; ++i) {
        PaintDab dab;
        dab.image = &tip;
        dab.colour = QColor::fromRgba(colours[i]);
        dab.size = 330.0f + 7.0f * float(i);
        dab.angle = angles[i];
        dab.x = 128.0f + 0.37f * float(i);
        dab.y = 127.5f - 0.21f * float(i);
        if (rows == OnePixel)
            stampImageDabWithRows(&target, dab, region, low.get(), nullptr);
        else if (rows == AVX512Packed)
            stampImageDabWithRows(&target, dab, region, low.get(), kernel, &packed);
        else
            stampImageDabWithRows(&target, dab, region, low.get(), kernel);
        oracleStamp(&expected, dab, region, expectedLow.get());
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                if (target.pixel(x, y) != expected.pixel(x, y))
                    QFAIL(qPrintable(QStringLiteral("dab %1: (%2, %3) is %4, expected %5")
                                         .arg(i)
                                         .arg(x)
                                         .arg(y)
                                         .arg(target.pixel(x, y), 8, 16, QLatin1Char('0'))
                                         .arg(expected.pixel(x, y), 8, 16, QLatin1Char('0'))));
                if (low && low->pixel(x, y) != expectedLow->pixel(x, y))
                    QFAIL(qPrintable(QStringLiteral("dab %1: low plane at (%2, %3) is %4, expected %5")
                                         .arg(i)
                                         .arg(x)
                                         .arg(y)
                                         .arg(low->pixel(x, y), 8, 16, QLatin1Char('0'))
                                         .arg(expectedLow->pixel(x, y), 8, 16, QLatin1Char('0'))));
            }
    }
}

// Tips whose paint fills only part of the square, with blank margins (texels of 255) around it: the
// packed vector rows take a vector whose samples all read blank quads as such a quad gives it (65535 at
// a whole position, the bilinear steps' 65533 elsewhere, so coverage 2) without the bilinear steps, and
// on 8-bit targets leave out paint below the destination's alpha. Bands and blobs off the centre, a
// single texel, paint against the tip's last row and column, a tip with no paint at all; quarter and
// near-quarter turns, steps 1, 2 and 4, 8-bit targets and 16-bit pairs, busy, opaque, transparent and
// extreme destinations, opaque, translucent and faint colours (whose coverage 2 paints nothing),
// painted directly and through a cover filled from the last dab back.
void TestImageDab::blankMarginsMatchOracle_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("withLow");
    QTest::addColumn<int>("content"); // 0 busy, 1 opaque, 2 extreme bytes, 3 clear (alpha 0)
    QTest::addColumn<bool>("throughCover");
    const char* shapes[] = {"diagonal band", "disc off the centre", "one texel", "paint at the last row and column",
                            "no paint"};
    const char* contents[] = {"busy", "opaque", "extreme bytes", "clear"};
    for (int shape = 0; shape < 5; ++shape)
        for (int step : {1, 2, 4})
            for (int content = 0; content < 4; ++content) {
                const bool withLow = (shape + step + content) % 3 == 0;
                QTest::addRow("%s, step %d, %s, %s", shapes[shape], step, contents[content],
                              withLow ? "16-bit" : "8-bit")
                    << shape << step << withLow << content << false;
                if (!withLow && content < 2)
                    QTest::addRow("%s, step %d, %s, through a cover", shapes[shape], step, contents[content])
                        << shape << step << false << content << true;
            }
}

void TestImageDab::blankMarginsMatchOracle()
{
    QFETCH(int, shape);
    QFETCH(int, step);
    QFETCH(bool, withLow);
    QFETCH(int, content);
    QFETCH(bool, throughCover);
    const ImageDabRowKernel kernel = avx512ImageDabRow(withLow);
    if (!kernel) QSKIP("the processor lacks the AVX-512 rows");
    QRandomGenerator rng(quint32(shape * 977 + step * 31 + content * 7 + (withLow ? 1 : 0) + (throughCover ? 5 : 0)));
    const int W = 64, H = shape == 1 ? 48 : 64;
    ImageSurface tip(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            int v = 255;
            if (shape == 0 && std::abs(x - y) < 4) v = int(rng.bounded(255u));
            if (shape == 0 && std::abs(x - y) < 2 && (x & 7) == 3) v = 0;
            if (shape == 1 && std::hypot(float(x) - 15.0f, float(y) - 33.0f) < 7.0f)
                v = std::min(254, int(std::hypot(float(x) - 15.0f, float(y) - 33.0f) * 40.0f));
            if (shape == 2 && x == 40 && y == 9) v = 0;
            if (shape == 3 && (x >= W - 3 || y >= H - 2) && x + y > W + H - 12) v = int(rng.bounded(200u));
            tip.bits()[qsizetype(y) * W + x] = 0xff000000u | quint32(v) * 0x010101u;
        }
    const PackedDabTip packed(&tip);
    // Most texel pairs must be blank, or the test would not reach the vectors of blank quads.
    QVERIFY(std::count(packed.pairs.begin(), packed.pairs.end(), quint16(0xffff)) > qsizetype(packed.pairs.size() / 2));
    const QRect rect(-13, 7, 97, 83);
    const StepRect region(QRect(-9, 3, 101, 79), step);
    ImageSurface target(rect), expected(rect);
    if (content == 2)
        fillExtremes(&target, rng);
    else
        fillBusy(&target, rng);
    for (qsizetype i = 0; i < target.pixelCount(); ++i) {
        if (content == 1) target.bits()[i] |= 0xff000000u;
        if (content == 3) target.bits()[i] &= 0x00ffffffu;
    }
    std::copy(target.constBits(), target.constBits() + target.pixelCount(), expected.bits());
    std::unique_ptr<ImageSurface> low, expectedLow;
    if (withLow) {
        low = std::make_unique<ImageSurface>(rect);
        fillBusy(low.get(), rng);
        expectedLow = std::make_unique<ImageSurface>(rect);
        std::copy(low->constBits(), low->constBits() + low->pixelCount(), expectedLow->bits());
    }
    const float angles[] = {0.0f, float(M_PI / 2), float(-M_PI / 2), 1e-3f, float(M_PI / 2) + 2e-3f,
                            float(M_PI / 4), float(std::atan(0.5))};
    // Opaque, translucent, the faintest alpha whose coverage 2 still paints (128) and one below (127).
    const quint32 alphas[] = {0xff, 0xff, 0x80, 0x7f, 0x56, 0x10, 0xff, 0xc0};
    std::vector<PaintDab> dabs(40);
    for (size_t i = 0; i < dabs.size(); ++i) {
        PaintDab& dab = dabs[i];
        dab.image = &tip;
        // Large enough that whole vectors of samples fall on the blank margins at every step.
        dab.size = float(130 + rng.bounded(200));
        dab.angle = i < 7 ? angles[i] : float(rng.bounded(2.0 * M_PI) - M_PI);
        dab.x = float(rect.left() + int(rng.bounded(rect.width()))) + (i % 3 == 1 ? 0.5f : 0.0f);
        dab.y = float(rect.top() + int(rng.bounded(rect.height()))) + (i % 3 == 2 ? 0.25f : 0.0f);
        QRgb colour = rng.generate() & 0x00ffffffu;
        colour |= (content == 2 ? quint32(extremeColour(rng)) & 0xff000000u : alphas[i % 8] << 24);
        dab.colour = QColor::fromRgba(colour);
    }
    DabCover cover;
    if (throughCover) {
        QVERIFY(cover.reset(region));
        for (qsizetype i = qsizetype(dabs.size()) - 1; i >= 0; --i)
            stampImageDabWithRows(&target, dabs[size_t(i)], StepRect(cover.rect, cover.step), nullptr, kernel,
                                  &packed, &cover, qint32(i), true);
    }
    for (size_t i = 0; i < dabs.size(); ++i) {
        if (throughCover)
            stampImageDabWithRows(&target, dabs[i], region, nullptr, kernel, &packed, &cover, qint32(i), false);
        else
            stampImageDabWithRows(&target, dabs[i], region, low.get(), kernel, &packed);
        oracleStamp(&expected, dabs[i], region, expectedLow.get());
        // Through a cover only the end agrees: a hidden sample is left as it was until the dab that hides it.
        if (throughCover && i + 1 < dabs.size()) continue;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x) {
                if (target.pixel(x, y) != expected.pixel(x, y))
                    QFAIL(qPrintable(
                        QStringLiteral("dab %1 (angle %2, size %3 at %4, %5): (%6, %7) is %8, expected %9")
                            .arg(i)
                            .arg(double(dabs[i].angle))
                            .arg(double(dabs[i].size))
                            .arg(double(dabs[i].x))
                            .arg(double(dabs[i].y))
                            .arg(x)
                            .arg(y)
                            .arg(target.pixel(x, y), 8, 16, QLatin1Char('0'))
                            .arg(expected.pixel(x, y), 8, 16, QLatin1Char('0'))));
                if (low && low->pixel(x, y) != expectedLow->pixel(x, y))
                    QFAIL(qPrintable(QStringLiteral("dab %1: low plane at (%2, %3) is %4, expected %5")
                                         .arg(i)
                                         .arg(x)
                                         .arg(y)
                                         .arg(low->pixel(x, y), 8, 16, QLatin1Char('0'))
                                         .arg(expectedLow->pixel(x, y), 8, 16, QLatin1Char('0'))));
            }
    }
}

QTEST_GUILESS_MAIN(TestImageDab)
#include "tst_imagedab.moc"
