// A batch of dabs through stampDabs against the same dabs stamped one by one with the one-pixel-at-a-time
// round stamper (and the image stamper for tip dabs): the same bits in both planes, over busy content
// (so that the order of overlapping dabs shows), for every size, hardness and placement on the table.
#include "imaging/Paint16Surface.h"
#include "imaging/PaintDab.h"
#include "imaging/PaintDabRow.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

enum Placement {
    Scattered,   // centres inside, on and beyond every edge of the surface
    Outside,     // every dab wholly beyond the surface
    OneSpot,     // every dab over the same few pixels: only the order tells them apart
    ManyInOrder, // more dabs than the stamper prepares at a time, along a wandering line
};

enum Kind {
    Round,
    Tip,      // tip-image dabs, rotated
    Mixed,    // round, tip and textured round dabs in turn
    Textured, // round dabs on a paper texture
};

struct Planes
{
    std::unique_ptr<ImageSurface> high, low;
};

// Busy content with fully transparent and fully opaque runs, so that every branch of the "over" runs.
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

Planes makePlanes(const QRect& rect, const QRect& lowRect, bool withLow)
{
    Planes p;
    QRandomGenerator rng(5);
    p.high = std::make_unique<ImageSurface>(rect);
    fillBusy(p.high.get(), rng);
    if (withLow) {
        p.low = std::make_unique<ImageSurface>(lowRect);
        fillBusy(p.low.get(), rng);
    }
    return p;
}

bool samePixels(const ImageSurface* a, const ImageSurface* b)
{
    if (!a || !b) return a == b;
    return a->rect() == b->rect() &&
           std::memcmp(a->constBits(), b->constBits(), size_t(a->pixelCount()) * sizeof(quint32)) == 0;
}

// A soft tip: dark (full paint) in the middle, white (none) at the rim.
std::shared_ptr<ImageSurface> makeTip(int w)
{
    auto tip = std::make_shared<ImageSurface>(w, w);
    const float c = 0.5f * float(w - 1);
    for (int y = 0; y < w; ++y)
        for (int x = 0; x < w; ++x) {
            const float d = std::hypot(float(x) - c, float(y) - c) / (0.5f * float(w));
            const int v = std::clamp(int(255.0f * d), 0, 255);
            tip->bits()[y * w + x] = 0xff000000u | unsigned(v) * 0x010101u;
        }
    return tip;
}

std::vector<PaintDab> makeDabs(const QRect& rect, float size, float hardness, Placement placement, Kind kind,
                               int count, const ImageSurface* tip, const ImageSurface* texture)
{
    QRandomGenerator rng(quint32(size * 100.0f + hardness * 10.0f) + quint32(placement) * 7 + quint32(kind));
    std::vector<PaintDab> dabs(static_cast<size_t>(count));
    const float margin = 0.5f * size + 3.0f;
    float x = float(rect.center().x()), y = float(rect.center().y());
    for (int i = 0; i < count; ++i) {
        PaintDab& d = dabs[size_t(i)];
        switch (placement) {
        case Scattered:
            d.x = float(rect.left()) - margin + float(rng.bounded(double(rect.width()) + 2.0 * margin));
            d.y = float(rect.top()) - margin + float(rng.bounded(double(rect.height()) + 2.0 * margin));
            if (i % 5 == 0) d.x = float(int(d.x)), d.y = float(int(d.y)) + 0.5f;
            if (i % 7 == 1) d.x = float(rect.right()) + 0.25f;  // across the right edge
            if (i % 7 == 2) d.y = float(rect.top()) - 0.75f;    // across the top edge
            if (i % 11 == 3) d.x = float(rect.left()) - margin; // just beyond the left edge
            break;
        case Outside:
            d.x = i % 2 ? float(rect.left()) - margin - float(i) : float(rect.right()) + margin + float(i);
            d.y = float(rect.top()) + float(rng.bounded(double(rect.height())));
            break;
        case OneSpot:
            d.x = float(rect.center().x()) + 0.25f * float(i % 3);
            d.y = float(rect.center().y()) - 0.5f * float(i % 2);
            break;
        case ManyInOrder:
            x += float(rng.bounded(6.0) - 3.0);
            y += float(rng.bounded(6.0) - 3.0);
            x = std::clamp(x, float(rect.left()) - margin, float(rect.right()) + margin);
            y = std::clamp(y, float(rect.top()) - margin, float(rect.bottom()) + margin);
            d.x = x;
            d.y = y;
            break;
        }
        d.size = size;
        d.hardness = hardness;
        d.angle = float(rng.bounded(6.283));
        d.colour = QColor::fromRgb(rng.generate() | 0xff000000u);
        d.colour.setAlpha(int(rng.bounded(40u, 256u)));
        const int k = kind == Mixed ? i % 3 : kind == Tip ? 1 : kind == Textured ? 2 : 0;
        if (k == 1) d.image = tip;
        if (k == 2) {
            d.texture = texture;
            d.textureDepth = 0.7f;
        }
    }
    return dabs;
}

void stampOneByOne(ImageSurface* target, const std::vector<PaintDab>& dabs, const StepRect& region, ImageSurface* low)
{
    for (const PaintDab& d : dabs) {
        if (d.image)
            stampImageDab(target, d, region, low);
        else
            stampRoundDabPortable(target, d, region, low);
    }
}

std::vector<const PaintDab*> pointersTo(const std::vector<PaintDab>& dabs)
{
    std::vector<const PaintDab*> p;
    for (const PaintDab& d : dabs)
        p.push_back(&d);
    return p;
}

} // namespace

Q_DECLARE_METATYPE(Placement)
Q_DECLARE_METATYPE(Kind)

class TestDabBatch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void batchMatchesOneByOne_data();
    void batchMatchesOneByOne();
    void surfaceEntriesMatchStampDab();
    void emptyBatchAndNullEntries();
};

void TestDabBatch::batchMatchesOneByOne_data()
{
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QRect>("lowRect");
    QTest::addColumn<bool>("withLow");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<int>("step");
    QTest::addColumn<float>("size");
    QTest::addColumn<float>("hardness");
    QTest::addColumn<Placement>("placement");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("count");

    // An odd surface off the origin; the region reaches beyond it on two sides.
    const QRect odd(-7, 5, 97, 83);
    const QRect wide = odd.adjusted(-3, -2, 4, 1);
    struct Size
    {
        const char* name;
        float size;
        int count;
    };
    const Size sizes[] = {{"1", 1.0f, 60}, {"3", 3.0f, 60}, {"10", 10.0f, 60}, {"64", 64.0f, 30}, {"300", 300.0f, 8}};
    for (const Size& s : sizes)
        for (float h : {0.0f, 0.5f, 1.0f})
            QTest::addRow("size %s hardness %g", s.name, double(h))
                << odd << odd << true << wide << 1 << s.size << h << Scattered << Round << s.count;

    // Clip rectangles smaller than the surface, inside it and across its corner.
    const QRect inner = QRect(10, 20, 31, 17);
    QTest::newRow("region inside, size 10") << odd << odd << true << inner << 1 << 10.0f << 0.5f << Scattered << Round << 60;
    QTest::newRow("region inside, size 64") << odd << odd << true << inner << 1 << 64.0f << 0.5f << Scattered << Round << 30;
    QTest::newRow("region across a corner")
        << odd << odd << true << QRect(-20, -3, 40, 30) << 1 << 10.0f << 0.5f << Scattered << Round << 60;
    // Every dab beyond the surface; every dab on one spot (only their order sets the result).
    QTest::newRow("wholly outside") << odd << odd << true << wide << 1 << 10.0f << 0.5f << Outside << Round << 40;
    QTest::newRow("one spot, size 3") << odd << odd << true << wide << 1 << 3.0f << 0.5f << OneSpot << Round << 40;
    QTest::newRow("one spot, size 10") << odd << odd << true << wide << 1 << 10.0f << 0.0f << OneSpot << Round << 40;
    // More dabs than the stamper prepares at a time.
    QTest::newRow("600 dabs along a line")
        << odd << odd << true << wide << 1 << 10.0f << 0.5f << ManyInOrder << Round << 600;
    QTest::newRow("600 small dabs along a line")
        << odd << odd << true << wide << 1 << 1.0f << 1.0f << ManyInOrder << Round << 600;
    // Tip images, textures and a mixture, which the batch stamps through their own stampers.
    QTest::newRow("tip dabs, size 10") << odd << odd << true << wide << 1 << 10.0f << 0.5f << Scattered << Tip << 40;
    QTest::newRow("tip dabs, size 64") << odd << odd << true << wide << 1 << 64.0f << 0.5f << Scattered << Tip << 20;
    QTest::newRow("textured dabs") << odd << odd << true << wide << 1 << 17.0f << 0.5f << Scattered << Textured << 40;
    QTest::newRow("mixed dabs on one spot")
        << odd << odd << true << wide << 1 << 12.0f << 0.5f << OneSpot << Mixed << 30;
    QTest::newRow("mixed dabs, 400") << odd << odd << true << wide << 1 << 9.0f << 0.5f << ManyInOrder << Mixed << 400;
    // An 8-bit target, a low plane smaller than the target, a stepped region, a one-pixel-wide surface.
    QTest::newRow("8-bit target") << odd << odd << false << wide << 1 << 10.0f << 0.5f << Scattered << Mixed << 60;
    QTest::newRow("smaller low plane")
        << odd << QRect(0, 9, 40, 33) << true << wide << 1 << 16.0f << 0.5f << Scattered << Round << 60;
    QTest::newRow("step 2") << odd << odd << true << wide << 2 << 10.0f << 0.5f << Scattered << Mixed << 60;
    QTest::newRow("step 3, 8-bit") << odd << odd << false << wide << 3 << 17.0f << 0.5f << Scattered << Round << 40;
    QTest::newRow("width 1")
        << QRect(4, 0, 1, 40) << QRect(4, 0, 1, 40) << true << QRect(0, 0, 9, 40) << 1 << 12.0f << 0.5f << Scattered
        << Round << 40;
}

void TestDabBatch::batchMatchesOneByOne()
{
    QFETCH(QRect, rect);
    QFETCH(QRect, lowRect);
    QFETCH(bool, withLow);
    QFETCH(QRect, region);
    QFETCH(int, step);
    QFETCH(float, size);
    QFETCH(float, hardness);
    QFETCH(Placement, placement);
    QFETCH(Kind, kind);
    QFETCH(int, count);

    const std::shared_ptr<ImageSurface> tip = makeTip(33);
    ImageSurface texture(5, 7);
    {
        QRandomGenerator rng(3);
        for (qsizetype i = 0; i < texture.pixelCount(); ++i)
            texture.bits()[i] = 0xff000000u | (rng.generate() & 0xffffffu);
        texture.setWrap(1);
    }
    const std::vector<PaintDab> dabs = makeDabs(rect, size, hardness, placement, kind, count, tip.get(), &texture);
    const std::vector<const PaintDab*> pointers = pointersTo(dabs);
    const StepRect steps(region, step);

    Planes reference = makePlanes(rect, lowRect, withLow);
    stampOneByOne(reference.high.get(), dabs, steps, reference.low.get());
    {
        // The fixture tells orders apart: the untouched content, and the batch in reverse where the dabs
        // overlap, give other pixels.
        const Planes untouched = makePlanes(rect, lowRect, withLow);
        if (placement != Outside) QVERIFY(!samePixels(untouched.high.get(), reference.high.get()));
        if (placement == OneSpot) {
            Planes reversed = makePlanes(rect, lowRect, withLow);
            std::vector<PaintDab> backwards(dabs.rbegin(), dabs.rend());
            stampOneByOne(reversed.high.get(), backwards, steps, reversed.low.get());
            QVERIFY(!samePixels(reversed.high.get(), reference.high.get()) ||
                    !samePixels(reversed.low.get(), reference.low.get()));
        }
    }

    // The batch as the editor calls it, then with each row kernel the processor runs and prefetch leads
    // from none to far beyond a dab (they must not change a pixel).
    enum Rows { Entry, Portable, Vector };
    struct Variant
    {
        const char* name;
        Rows kind;
        RoundDabRowKernel rows;
        int lead;
    };
    const RoundDabRowKernel widest = simdRoundDabRow(withLow);
    const Variant variants[] = {
        {"stampDabs", Entry, nullptr, 0},
        {"portable rows", Portable, nullptr, 16},
        {"AVX2 rows", Vector, avx2RoundDabRow(withLow), 16},
        {"AVX-512 rows", Vector, avx512RoundDabRow(withLow), 16},
        {"widest rows, lead 0", Vector, widest, 0},
        {"widest rows, lead 1", Vector, widest, 1},
        {"widest rows, lead 200", Vector, widest, 200},
    };
    for (const Variant& v : variants) {
        if (v.kind == Vector && !v.rows) continue; // the processor lacks these instructions
        Planes batch = makePlanes(rect, lowRect, withLow);
        if (v.kind == Entry)
            stampDabs(batch.high.get(), pointers.data(), qsizetype(pointers.size()), steps, batch.low.get());
        else
            stampDabsWithRows(batch.high.get(), pointers.data(), qsizetype(pointers.size()), steps, batch.low.get(),
                              v.rows, v.lead);
        if (!samePixels(batch.high.get(), reference.high.get()) || !samePixels(batch.low.get(), reference.low.get()))
            QFAIL(qPrintable(QStringLiteral("%1: the batch differs from the dabs stamped one by one").arg(v.name)));
    }
}

void TestDabBatch::surfaceEntriesMatchStampDab()
{
    // Both of the surface's entries (values, pointers with gaps) against its stampDab, dab by dab.
    const std::shared_ptr<ImageSurface> tip = makeTip(20);
    const QRect rect(0, 0, 70, 50);
    std::vector<PaintDab> dabs = makeDabs(rect, 11.0f, 0.5f, Scattered, Mixed, 80, tip.get(), nullptr);
    dabs[3].x = std::numeric_limits<float>::quiet_NaN(); // skipped by every entry
    dabs[4].size = 0.0f;
    const StepRect region(QRect(3, 2, 60, 45));

    Paint16Surface one(rect.width(), rect.height()), values(rect.width(), rect.height()),
        pointers(rect.width(), rect.height());
    for (Paint16Surface* s : {&one, &values, &pointers}) {
        QRandomGenerator rng(9);
        fillBusy(s, rng);
        fillBusy(s->lowPlane(), rng);
    }
    for (const PaintDab& d : dabs)
        one.stampDab(d, region);
    values.stampDabs(std::span<const PaintDab>(dabs), region);
    std::vector<const PaintDab*> withGaps;
    for (const PaintDab& d : dabs) {
        withGaps.push_back(&d);
        if (withGaps.size() % 9 == 0) withGaps.push_back(nullptr);
    }
    pointers.stampDabs(std::span<const PaintDab* const>(withGaps), region);
    QVERIFY(samePixels(&one, &values));
    QVERIFY(samePixels(one.lowPlane(), values.lowPlane()));
    QVERIFY(samePixels(&one, &pointers));
    QVERIFY(samePixels(one.lowPlane(), pointers.lowPlane()));
}

void TestDabBatch::emptyBatchAndNullEntries()
{
    Paint16Surface s(20, 20), untouched(20, 20);
    for (Paint16Surface* p : {&s, &untouched}) {
        p->fill(0x80402010u);
        p->lowPlane()->fill(0x01020304u);
    }
    s.stampDabs(std::span<const PaintDab>(), StepRect(s.rect()));
    const PaintDab* const nothing[] = {nullptr, nullptr};
    s.stampDabs(std::span<const PaintDab* const>(nothing), StepRect(s.rect()));
    stampDabs(&s, nullptr, 0, StepRect(s.rect()), s.lowPlane());
    stampDabs(nullptr, nothing, 2, StepRect(s.rect()), nullptr);
    // A region that misses the surface.
    PaintDab d;
    d.x = 10;
    d.y = 10;
    d.size = 8;
    d.colour = QColor(255, 0, 0);
    const PaintDab* one[] = {&d, &d};
    stampDabs(&s, one, 2, StepRect(QRect(30, 30, 5, 5)), s.lowPlane());
    QVERIFY(samePixels(&s, &untouched));
    QVERIFY(samePixels(s.lowPlane(), untouched.lowPlane()));
}

QTEST_GUILESS_MAIN(TestDabBatch)
#include "tst_dabbatch.moc"
