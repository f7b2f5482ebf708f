#include "document/Histogram.h"
#include "imaging/ImageSurface.h"
#include "items/HistogramItem.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

using Table = std::array<int, 256>;

// A fixed pseudo-random table with a given size of counts.
Table noise(unsigned seed, int scale)
{
    Table t{};
    unsigned s = seed;
    for (int i = 0; i < 256; ++i) {
        s = s * 1103515245u + 12345u;
        t[i] = int((s >> 16) % unsigned(scale));
    }
    return t;
}

void fill(Histogram& h, const Table& r, const Table& g, const Table& b, const Table& l)
{
    std::copy(r.begin(), r.end(), h.red);
    std::copy(g.begin(), g.end(), h.green);
    std::copy(b.begin(), b.end(), h.blue);
    std::copy(l.begin(), l.end(), h.luma);
    h.redCeiling = histogramCeiling(h.red);
    h.greenCeiling = histogramCeiling(h.green);
    h.blueCeiling = histogramCeiling(h.blue);
    h.lumaCeiling = histogramCeiling(h.luma);
}

// The bar tops written out directly from the definition, in double.
// The bar tops written out directly from the definition (a top far above the picture is -1).
int expectedTop(const Table& h, int i, double ceiling)
{
    const float k = ceiling > 0 ? std::min(50.0f / float(ceiling), 1.0f) : 1.0f;
    const long long s = (5LL * h[std::max(i - 1, 0)] + 6LL * h[i] + 5LL * h[std::min(i + 1, 255)]) / 16;
    const float y = 2.0f * (100.0f - float(s) * k);
    return y <= -1.0f ? -1 : int(y);
}

// The first row from the top where a column of the bar picture has the bar colour.
int paintedTop(const QImage& bars, int column, int channel)
{
    for (int y = 0; y < bars.height(); ++y) {
        const QRgb p = bars.pixel(column, y);
        const int c = channel == 0 ? qRed(p) : channel == 1 ? qGreen(p) : channel == 2 ? qBlue(p) : qRed(p);
        if (qAlpha(p) == 255 && c > 60) return y;
    }
    return 200;
}

} // namespace

class TestHistogramItem : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void properties();
    void barTops_data();
    void barTops();
    void paintedBars_data();
    void paintedBars();
    void additiveColours();
    void clippedSpike();
    void gridOnlyWithoutHistogram();
    void copiesUnderTheWritersLock();
};

void TestHistogramItem::properties()
{
    HistogramItem item;
    QCOMPARE(item.channelsDisplay(), HistogramItem::RGB);
    QVERIFY(item.flags() & QQuickItem::ItemHasContents);
    QCOMPARE(item.barImage().size(), QSize(512, 200));
    QSignalSpy channels(&item, &HistogramItem::channelsDisplayChanged);
    item.setChannelsDisplay(HistogramItem::RGB);
    item.setChannelsDisplay(HistogramItem::All);
    QCOMPARE(channels.count(), 1);
    Histogram h;
    QSignalSpy hist(&item, &HistogramItem::histogramChanged);
    item.setHistogram(&h);
    item.setHistogram(&h);
    QCOMPARE(hist.count(), 1);
    QCOMPARE(item.property("histogram").value<Histogram*>(), &h);
}

void TestHistogramItem::barTops_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("scale"); // size of the counts
    QTest::newRow("rgb") << int(HistogramItem::RGB) << 400;
    QTest::newRow("luminance alone") << int(HistogramItem::Luminance) << 400;
    QTest::newRow("all") << int(HistogramItem::All) << 400;
    QTest::newRow("red only") << int(HistogramItem::Red) << 1000;
    QTest::newRow("ceiling below 50") << int(HistogramItem::RGB) << 30;
    QTest::newRow("huge counts") << int(HistogramItem::All) << 400000000;
}

void TestHistogramItem::barTops()
{
    QFETCH(int, channels);
    QFETCH(int, scale);
    // Luminance a third the size of the colours, so its own ceiling differs clearly.
    const Table r = noise(1, scale), g = noise(2, scale), b = noise(3, scale),
                l = noise(4, std::max(1, scale / 3));
    Histogram h;
    fill(h, r, g, b, l);
    const HistogramItem::Tables t = HistogramItem::copyTables(&h);
    const double ceiling = channels == HistogramItem::Luminance
                               ? h.lumaCeiling
                               : std::max({h.redCeiling, h.greenCeiling, h.blueCeiling});
    const Table* tables[4] = {&r, &g, &b, &l};
    for (int ch = 0; ch < 4; ++ch) {
        const std::array<int, 256> tops = HistogramItem::barTops(t, ch, channels);
        for (int i = 0; i < 256; ++i)
            QCOMPARE(tops[i], expectedTop(*tables[ch], i, ceiling));
    }
    if (scale == 30) {
        // At scale 1 a count of c reaches 2 (100 - c).
        const std::array<int, 256> tops = HistogramItem::barTops(t, 0, channels);
        QCOMPARE(tops[100], expectedTop(r, 100, 0));
    }
}

void TestHistogramItem::paintedBars_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("channel");
    QTest::newRow("red") << int(HistogramItem::Red) << 0;
    QTest::newRow("green") << int(HistogramItem::Green) << 1;
    QTest::newRow("blue") << int(HistogramItem::Blue) << 2;
    QTest::newRow("luminance") << int(HistogramItem::Luminance) << 3;
}

void TestHistogramItem::paintedBars()
{
    QFETCH(int, channels);
    QFETCH(int, channel);
    Histogram h;
    fill(h, noise(5, 90), noise(6, 90), noise(7, 90), noise(8, 90));
    const HistogramItem::Tables t = HistogramItem::copyTables(&h);
    const QImage bars = HistogramItem::renderBars(t, channels);
    const std::array<int, 256> tops = HistogramItem::barTops(t, channel, channels);
    for (int i = 0; i < 256; ++i) {
        QCOMPARE(paintedTop(bars, 2 * i, channel), std::max(tops[i], 0));
        QCOMPARE(paintedTop(bars, 2 * i + 1, channel), std::max(tops[std::min(i + 1, 255)], 0));
    }
}

void TestHistogramItem::additiveColours()
{
    Histogram h;
    Table flat{};
    flat.fill(20);
    fill(h, flat, flat, flat, flat);
    const HistogramItem::Tables t = HistogramItem::copyTables(&h);
    // Bars of several colours add up where they overlap.
    QImage bars = HistogramItem::renderBars(t, HistogramItem::Red | HistogramItem::Green);
    QCOMPARE(bars.pixel(100, 199), qRgba(200, 185, 41, 255));
    bars = HistogramItem::renderBars(t, HistogramItem::RGB);
    QCOMPARE(bars.pixel(100, 199), qRgba(241, 241, 241, 255));
    // Luminance is drawn over the colours, not added.
    bars = HistogramItem::renderBars(t, HistogramItem::All);
    QCOMPARE(bars.pixel(100, 199), qRgba(180, 180, 180, 255));
}

void TestHistogramItem::clippedSpike()
{
    Histogram h;
    Table r{};
    r.fill(100);
    r[128] = 100000;
    fill(h, r, r, r, r);
    const HistogramItem::Tables t = HistogramItem::copyTables(&h);
    const std::array<int, 256> tops = HistogramItem::barTops(t, 0, HistogramItem::Red);
    // The ceiling ignores the spike: ordinary bins stand at half height, the spike is cut at the top.
    QCOMPARE(tops[10], 100);
    QVERIFY(tops[128] < 0);
    const QImage bars = HistogramItem::renderBars(t, HistogramItem::Red);
    QCOMPARE(paintedTop(bars, 256, 0), 0);
    QCOMPARE(paintedTop(bars, 20, 0), 100);
}

void TestHistogramItem::gridOnlyWithoutHistogram()
{
    HistogramItem item;
    item.setSize(QSizeF(256, 100));
    QImage image(256, 100, QImage::Format_ARGB32);
    image.fill(0);
    {
        QPainter p(&image);
        item.paint(&p);
    }
    const QRgb bg = qRgba(50, 50, 50, 255);
    QCOMPARE(image.pixel(10, 10), bg);
    QCOMPARE(image.pixel(255, 99), bg);
    // Strong grid lines at the half and quarters of 256, faint ones between.
    const QRgb strong = image.pixel(128, 10), faint = image.pixel(32, 10), mid = image.pixel(10, 50);
    QVERIFY2(qRed(strong) >= 42 && qRed(strong) <= 44, qPrintable(QString::number(qRed(strong))));
    QVERIFY2(qRed(faint) >= 47 && qRed(faint) <= 48, qPrintable(QString::number(qRed(faint))));
    QCOMPARE(image.pixel(64, 90), strong);
    QCOMPARE(image.pixel(224, 90), faint);
    QCOMPARE(mid, strong);
    QCOMPARE(image.pixel(10, 25), faint);
    // A histogram set and taken away again leaves the grid alone as well.
    Histogram h;
    Table big{};
    big.fill(500);
    fill(h, big, big, big, big);
    item.setHistogram(&h);
    item.setHistogram(nullptr);
    QImage again(256, 100, QImage::Format_ARGB32);
    again.fill(0);
    {
        QPainter p(&again);
        item.paint(&p);
    }
    QCOMPARE(again, image);
}

void TestHistogramItem::copiesUnderTheWritersLock()
{
    // A render thread keeps recomputing while the display copies: every copy is one whole
    // computation (all four tables and ceilings from the same surface).
    ImageSurface a(64, 64), b(64, 64);
    a.fill(0xff102030u);
    b.fill(0xffc0d0e0u);
    Histogram h;
    computeHistogramOfSurface(&h, &a);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int n = 0; n < 4000 && !stop.load(); ++n)
            computeHistogramOfSurface(&h, (n & 1) ? &b : &a);
    });
    for (int n = 0; n < 2000; ++n) {
        const HistogramItem::Tables t = HistogramItem::copyTables(&h);
        const bool first = t.counts[0][0x10] == 4096;
        QVERIFY(first || t.counts[0][0xc0] == 4096);
        QCOMPARE(t.counts[1][first ? 0x20 : 0xd0], 4096);
        QCOMPARE(t.counts[2][first ? 0x30 : 0xe0], 4096);
    }
    stop = true;
    writer.join();
}

QTEST_MAIN(TestHistogramItem)
#include "tst_histogramitem.moc"
