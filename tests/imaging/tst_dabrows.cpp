// The round dab stamper as the brushes call it (vector rows where the processor has them), and with
// each vector row kernel the processor runs, against its one-pixel-at-a-time form: the same bits in
// both planes, over busy content, at surface edges, on odd widths and at every hardness.
#include "imaging/PaintDab.h"
#include "imaging/PaintDabRow.h"

#include <QRandomGenerator>
#include <QTest>

#include <cstring>
#include <memory>

namespace {

struct Planes
{
    std::unique_ptr<ImageSurface> high, low;
};

// Random content with fully transparent and fully opaque runs, so that every branch of the "over" runs.
Planes makePlanes(const QRect& rect, const QRect& lowRect, bool withLow, quint32 seed)
{
    Planes p;
    p.high = std::make_unique<ImageSurface>(rect);
    QRandomGenerator rng(seed);
    auto fillBusy = [&](ImageSurface* s) {
        for (qsizetype i = 0; i < s->pixelCount(); ++i) {
            quint32 v = rng.generate();
            const quint32 kind = rng.bounded(4u);
            if (kind == 0) v &= 0x00ffffffu;
            if (kind == 1) v |= 0xff000000u;
            s->bits()[i] = v;
        }
    };
    fillBusy(p.high.get());
    if (withLow) {
        p.low = std::make_unique<ImageSurface>(lowRect);
        fillBusy(p.low.get());
    }
    return p;
}

bool samePixels(const ImageSurface* a, const ImageSurface* b)
{
    if (!a || !b) return a == b;
    return a->rect() == b->rect() &&
           std::memcmp(a->constBits(), b->constBits(), size_t(a->pixelCount()) * sizeof(quint32)) == 0;
}

} // namespace

class TestDabRows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void vectorRowsMatchPortable_data();
    void vectorRowsMatchPortable();
};

void TestDabRows::vectorRowsMatchPortable_data()
{
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QRect>("lowRect");
    QTest::addColumn<bool>("withLow");
    QTest::addColumn<float>("size");
    QTest::addColumn<float>("hardness");
    QTest::addColumn<int>("alpha");
    QTest::addColumn<int>("step");

    const QRect odd(-5, 3, 37, 29);
    struct Size
    {
        const char* name;
        float size;
    };
    const Size sizes[] = {{"0.6", 0.6f}, {"1", 1.0f}, {"3.3", 3.3f}, {"10", 10.0f}, {"17.5", 17.5f}, {"64", 64.0f}};
    const float hardnesses[] = {0.0f, 0.5f, 0.93f, 1.0f};
    for (const Size& s : sizes)
        for (float h : hardnesses)
            for (bool withLow : {true, false})
                QTest::addRow("size %s hardness %g %s", s.name, double(h), withLow ? "16-bit" : "8-bit")
                    << odd << odd << withLow << s.size << h << 128 << 1;
    // Dabs far larger than the surface, opaque paint (the fully covered lanes), faint paint.
    QTest::newRow("size 300 opaque") << QRect(0, 0, 61, 47) << QRect(0, 0, 61, 47) << true << 300.0f << 0.5f
                                     << 255 << 1;
    QTest::newRow("size 300 faint") << QRect(0, 0, 61, 47) << QRect(0, 0, 61, 47) << true << 300.0f << 0.2f << 3
                                    << 1;
    QTest::newRow("width 1") << QRect(4, 0, 1, 40) << QRect(4, 0, 1, 40) << true << 12.0f << 0.5f << 128 << 1;
    QTest::newRow("width 9") << QRect(0, 0, 9, 9) << QRect(0, 0, 9, 9) << true << 12.0f << 0.5f << 200 << 1;
    // A low plane smaller than the target clips the dab to both.
    QTest::newRow("smaller low plane") << odd << QRect(0, 5, 20, 13) << true << 16.0f << 0.5f << 128 << 1;
    // Stepped regions keep to the portable rows; their results must not change either.
    QTest::newRow("step 2") << odd << odd << true << 17.5f << 0.5f << 128 << 2;
    QTest::newRow("step 3 8-bit") << odd << odd << false << 17.5f << 0.5f << 128 << 3;
}

void TestDabRows::vectorRowsMatchPortable()
{
    QFETCH(QRect, rect);
    QFETCH(QRect, lowRect);
    QFETCH(bool, withLow);
    QFETCH(float, size);
    QFETCH(float, hardness);
    QFETCH(int, alpha);
    QFETCH(int, step);

    Planes fast = makePlanes(rect, lowRect, withLow, 11);
    Planes slow = makePlanes(rect, lowRect, withLow, 11);
    const RoundDabRowKernel kernels[] = {avx2RoundDabRow(withLow), avx512RoundDabRow(withLow)};
    Planes each[2] = {makePlanes(rect, lowRect, withLow, 11), makePlanes(rect, lowRect, withLow, 11)};
    QRandomGenerator rng(quint32(size * 1000.0f + hardness * 10.0f + float(alpha)));
    const QRect region = rect.adjusted(-2, -1, 1, 2);
    // Centres inside, on and beyond every edge, at whole and fractional positions, painted over each other.
    for (int i = 0; i < 60; ++i) {
        PaintDab dab;
        const float margin = 0.5f * size + 2.0f;
        dab.x = float(rect.left()) - margin + float(rng.bounded(double(rect.width()) + 2.0 * margin));
        dab.y = float(rect.top()) - margin + float(rng.bounded(double(rect.height()) + 2.0 * margin));
        if (i % 4 == 0) dab.x = float(int(dab.x)), dab.y = float(int(dab.y)) + 0.5f;
        if (i % 7 == 1) dab.x = float(rect.right()) + 0.25f;
        if (i % 7 == 2) dab.x = float(rect.left()) - 0.75f;
        dab.size = size;
        dab.hardness = hardness;
        dab.colour = QColor::fromRgb(rng.generate() | 0xff000000u);
        dab.colour.setAlpha(alpha);
        const StepRect steps(region, step);
        stampRoundDab(fast.high.get(), dab, steps, fast.low.get());
        stampRoundDabPortable(slow.high.get(), dab, steps, slow.low.get());
        if (!samePixels(fast.high.get(), slow.high.get()) || !samePixels(fast.low.get(), slow.low.get()))
            QFAIL(qPrintable(QStringLiteral("planes differ after dab %1 at (%2, %3)").arg(i).arg(dab.x).arg(dab.y)));
        for (int k = 0; k < 2; ++k) {
            if (!kernels[k]) continue;
            stampRoundDabWithRows(each[k].high.get(), dab, steps, each[k].low.get(), kernels[k]);
            if (!samePixels(each[k].high.get(), slow.high.get()) || !samePixels(each[k].low.get(), slow.low.get()))
                QFAIL(qPrintable(QStringLiteral("%1 rows differ after dab %2 at (%3, %4)")
                                     .arg(k ? QLatin1String("AVX-512") : QLatin1String("AVX2"))
                                     .arg(i)
                                     .arg(dab.x)
                                     .arg(dab.y)));
        }
    }
}

QTEST_GUILESS_MAIN(TestDabRows)
#include "tst_dabrows.moc"
