// The Gaussian blur's pixels pinned to the bits of the kernel before its step-2 rows and columns were
// read and written as vectors (the hashes were taken from that code): layers of odd sizes (coloured
// opaque, translucent with transparent pixels, an opaque grey mask), radii from below one pixel to the
// largest, the whole layer, a region cut at the layer's edges and an inner rectangle, at steps 1, 2 and
// 4 of the preview, each in the widest vectors (with and without the grey lanes), in 256-bit and in
// 128-bit vectors. The whole destination is hashed, so writes between the samples or outside the region
// count too; one thread and one work item must give the pool's bits. The kernel's single passes are
// pinned too: along rows and down columns, in place and into a destination smaller than the region,
// with the causal results whole and in blocks.
#include "support/EffectTesting.h"

#include "filters/GaussianBlurFilter.h"

#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace EffectTesting;

namespace {

// An opaque grey mask (0xff000000 | v * 0x010101): a soft disc over noise.
SurfacePtr greyMask(const QRect& rect)
{
    auto s = std::make_unique<ImageSurface>(rect);
    quint32 state = 4242;
    for (int y = 0; y < s->height(); ++y)
        for (int x = 0; x < s->width(); ++x) {
            state = state * 1664525u + 1013904223u;
            const double dx = (x - 0.45 * s->width()) / (0.3 * s->width()),
                         dy = (y - 0.5 * s->height()) / (0.4 * s->height());
            const double d = std::sqrt(dx * dx + dy * dy);
            int v = d < 0.7 ? 255 : d < 1.0 ? int((1.0 - d) / 0.3 * 255) : 0;
            v = std::clamp(v + int(state >> 29) - 3, 0, 255);
            s->bits()[qsizetype(y) * s->width() + x] = 0xff000000u | quint32(v) * 0x010101u;
        }
    return s;
}

SurfacePtr layerOfKind(int kind, const QRect& rect)
{
    return kind == 2 ? greyMask(rect) : randomSurface(rect, 91, kind);
}

// The kernel paths a row runs on: vector width and grey lanes.
struct Path
{
    int bits;
    bool grey;
    const char* name;
};
const Path paths[] = {
    {512, true, "512"}, {512, false, "512 four channels"}, {256, true, "256"}, {128, true, "128"}};

void usePath(int bits, bool grey)
{
    setGaussianVectorBits(bits);
    setGaussianGreyLanes(grey);
}

void restoreDefaults()
{
    setGaussianVectorBits(512);
    setGaussianGreyLanes(true);
    setGaussianWholeLaneBytes(gaussianWholeLaneBytes());
}

} // namespace

class TestGaussianPins : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void filterPinned_data()
    {
        QTest::addColumn<float>("radius");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QRect>("region");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("bits");
        QTest::addColumn<bool>("grey");
        QTest::addColumn<quint64>("hash");
        // Layer 301 x 117 at (-5, 3): more than two strips of sixteen columns at every step.
        const QRect layer(-5, 3, 301, 117);
        const QRect regions[3] = {layer, QRect(-40, 50, 190, 200), QRect(37, 21, 163, 61)};
        const char* regionNames[3] = {"whole", "cut", "inner"};
        const char* kindNames[3] = {"opaque", "translucent", "grey mask"};
        const float radii[4] = {0.4f, 4.0f, 30.0f, 1000.0f};
        const int steps[3] = {1, 2, 4};
        // [radius][kind][region][step]
        static const quint64 hashes[4][3][3][3] = {
            {
                {{0xef0d4d548635c99aull, 0x6bcd0f10cfe97545ull, 0x40eb0828eada4c3full},
                 {0x2820aa2883def659ull, 0x63d994ed29259323ull, 0x3430cbda68d0e0cfull},
                 {0xd52884f234a8e9a4ull, 0xad3639eba0345214ull, 0x32c0f3009cb24069ull}},
                {{0x1291f34e296265f2ull, 0xe0951187ac45ef93ull, 0x9a6f207426b75afdull},
                 {0x6a6588841ed97fa1ull, 0x91bd7458c2fadc80ull, 0x6e67858cdd990591ull},
                 {0xbe1d8d14028c2f7bull, 0xd26ec73a7f61b76dull, 0x38b4036ef4c7318aull}},
                {{0x5307e854e92a3797ull, 0xd96887a42c10e544ull, 0x9061e5c22e9ea976ull},
                 {0x68975cb01a380326ull, 0x9b695a3a38ea9283ull, 0x9609d9055679d12full},
                 {0xd44d58247664f18dull, 0x57aa13aa741282eaull, 0x5b21c425cd725e41ull}},
            },
            {
                {{0xf8581d4f9de83573ull, 0x24335c213235944eull, 0x84f130ad9f530416ull},
                 {0x94a43159d0152d67ull, 0xdbbcd250ec25638aull, 0xbe96680862b7d292ull},
                 {0x2c1e0a6001fa68dfull, 0xac22031021b0e457ull, 0x83d8c776ba6e6b4cull}},
                {{0x6988c224663a7704ull, 0x7beb612e04cf2e2bull, 0xd733c62714885b4cull},
                 {0x886088d163530ac7ull, 0x350400f9413e9e59ull, 0xaf7b6041c84f1774ull},
                 {0xc3a21e49626971b6ull, 0xa25d509751168329ull, 0xbd0574a126bd5ef5ull}},
                {{0xc04b0c499274cdf2ull, 0x25fad35bac0053a7ull, 0x454ab0e5acfb1d62ull},
                 {0x397ba69a02d9b890ull, 0x74175ea8ce90da07ull, 0x3c252c4818faee85ull},
                 {0xab23fc77acd9bdc0ull, 0xd7c35753d6b2e151ull, 0x5b523744c899cca2ull}},
            },
            {
                {{0xba6a967a58a435e7ull, 0x4eceb61c8e44887dull, 0x4856a799d2ffab04ull},
                 {0xd28449094ea9eb8cull, 0xc6c25a9a09561661ull, 0x283ba3a94df32193ull},
                 {0x9cba8ddfb4707b53ull, 0x40225745a07faf27ull, 0x23b749fa3ae9aad0ull}},
                {{0x2f0d2838dfef30a2ull, 0x5c2c01a2f5dcf2a7ull, 0x6bd30262c9285867ull},
                 {0x0485390b73434aa3ull, 0xfa02537ea3dcca39ull, 0x0a9418a160a26144ull},
                 {0x2f7fda15e41a68deull, 0x6a92a8aa6fe391f2ull, 0x41cb71f852132559ull}},
                {{0xc388105803f869f9ull, 0xdb7754a1094eeaf1ull, 0x1e6afc70bf226c13ull},
                 {0x6edd2b36dffb2718ull, 0xcd6a1cf84437ffefull, 0x6de38e90cc814964ull},
                 {0xbefb040f938b150eull, 0xfd71e01dedf58b90ull, 0x5268d258fef259e8ull}},
            },
            {
                {{0x7c244a148835ed50ull, 0xba28456eff06a3b2ull, 0xa4241f24d51dc00eull},
                 {0x9f599ad1ea5337f9ull, 0x72ec626302cfa4e9ull, 0x5225d712534531dcull},
                 {0x6db78bdcd6acbd5dull, 0x0541f03163fea408ull, 0x3740291bf5476e19ull}},
                {{0x9d77939630527663ull, 0x94a2c832e6dfb993ull, 0xf99e8e742e0647abull},
                 {0xb9a0c8a7676c63cfull, 0x4568d036847dc093ull, 0xe35f99ee6db69392ull},
                 {0xa098e09ccec336b7ull, 0x3880303156b185acull, 0xb47e288c28a1f1dbull}},
                {{0x4048aea58e33df67ull, 0x29ab532811ad6722ull, 0xa57b866bfb310826ull},
                 {0x8e49796dc885b861ull, 0x7728ec17a1b4fe86ull, 0x63188b6dbc1157b0ull},
                 {0xf2e1ecbed9b6a316ull, 0xc552269e0dc351beull, 0x43c0c5a6fda2c172ull}},
            },
        };
        for (int ri = 0; ri < 4; ++ri)
            for (int k = 0; k < 3; ++k)
                for (int g = 0; g < 3; ++g)
                    for (int si = 0; si < 3; ++si)
                        for (const Path& p : paths) {
                            if (!p.grey && k != 2) continue;
                            QTest::addRow("r%g %s %s step %d, %s", double(radii[ri]), kindNames[k],
                                          regionNames[g], steps[si], p.name)
                                << radii[ri] << k << regions[g] << steps[si] << p.bits << p.grey
                                << hashes[ri][k][g][si];
                        }
    }
    void filterPinned()
    {
        QFETCH(float, radius);
        QFETCH(int, kind);
        QFETCH(QRect, region);
        QFETCH(int, step);
        QFETCH(int, bits);
        QFETCH(bool, grey);
        QFETCH(quint64, hash);
        const auto restore = qScopeGuard(restoreDefaults);
        usePath(bits, grey);
        GaussianBlurFilter f;
        f.setRadius(radius);
        auto src = layerOfKind(kind, QRect(-5, 3, 301, 117));
        const QString mismatch = pinnedRunMismatch(&f, src.get(), StepRect(region, step), hash);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    // One pass of the kernel over a region reaching beyond the layer's left edge (its lanes gathered
    // and scattered) or inside the layer (read and written in place at the step): from the source into
    // a destination that holds only part of the region, in place over the source, or into a larger
    // destination; with the causal results kept whole or in blocks of 64 samples (the same bits).
    void passPinned_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("columns");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("blocks");
        QTest::addColumn<int>("bits");
        QTest::addColumn<bool>("grey");
        QTest::addColumn<quint64>("hash");
        const int steps[3] = {1, 2, 4};
        const char* modes[4] = {"beyond, into part", "beyond, in place", "inside, in place",
                                "inside, into larger"};
        // [kind 1 or 2][columns][step][mode]
        static const quint64 hashes[2][2][3][4] = {
            {{{0x959f595d45ec2dcaull, 0xfd5329e065c02c90ull, 0x48fc78fb5986519bull, 0xca4d64ae2941dbf6ull},
              {0xad82831cb631f05dull, 0x48a107480ce0ced1ull, 0x8a9e067a7a74f2c4ull, 0x34c62dbeb1892f80ull},
              {0xa50eeb16f4a76a23ull, 0x85ba5c552e04b684ull, 0x95d9ada132ec68fbull, 0x841a11a8cdb595bbull}},
             {{0xe043320c45599a3full, 0xcc39da5044a30da3ull, 0xabc6cb14e3f5c1e0ull, 0x99eefd6181c7fbb9ull},
              {0x3ef3a2267dda55d0ull, 0xf3960d090996a44cull, 0x119f8636db64f025ull, 0xf0c87f00cc7e8a35ull},
              {0xc41b5fd618f5b4e8ull, 0x84018ffefd7e2242ull, 0x808010d51b66dd20ull, 0x8a07242c85573178ull}}},
            {{{0xf774200afdbcad50ull, 0x411a6e635c23178eull, 0xe7907259122dac94ull, 0x7928b489e0d489d0ull},
              {0x28eecc8ec2710ea7ull, 0x36ae35529be6c773ull, 0xd9efce7f768d88e0ull, 0x0b8ecd606297d357ull},
              {0x96d8b83f77a4fe54ull, 0x1040d9c66b07986aull, 0x9bac891eec246923ull, 0xb8bdf44cefe8483full}},
             {{0x4e809a2480f12c23ull, 0x73f8b0278e934107ull, 0x29e434792ae17f6bull, 0x0f1127f1488789ffull},
              {0x49db3fd2bb7deb4bull, 0xf4d878b6c1d5484eull, 0x34d458c3e2545e48ull, 0x64a61952b8cd786bull},
              {0x3b5fa8e427af8302ull, 0x974e662ae686acb1ull, 0xfe1a881c8a6429eaull, 0xd48932c4bdfe5f4aull}}},

        };
        for (int k = 0; k < 2; ++k)
            for (int c = 0; c < 2; ++c)
                for (int si = 0; si < 3; ++si)
                    for (int m = 0; m < 4; ++m)
                        for (int b = 0; b < 2; ++b)
                            for (const Path& p : paths) {
                                if (!p.grey && k != 1) continue;
                                QTest::addRow("%s %s step %d %s%s, %s", k ? "grey mask" : "translucent",
                                              c ? "columns" : "rows", steps[si], modes[m],
                                              b ? " in blocks" : "", p.name)
                                    << (k ? 2 : 1) << bool(c) << steps[si] << m << bool(b) << p.bits << p.grey
                                    << hashes[k][c][si][m];
                            }
    }
    void passPinned()
    {
        QFETCH(int, kind);
        QFETCH(bool, columns);
        QFETCH(int, step);
        QFETCH(int, mode);
        QFETCH(bool, blocks);
        QFETCH(int, bits);
        QFETCH(bool, grey);
        QFETCH(quint64, hash);
        const auto restore = qScopeGuard(restoreDefaults);
        usePath(bits, grey);
        setGaussianWholeLaneBytes(blocks ? 0 : gaussianWholeLaneBytes());
        const QRect layer(3, -2, 277, 203);
        auto src = layerOfKind(kind, layer);
        const StepRect region(mode < 2 ? QRect(-11, 5, 280, 190) : QRect(5, 1, 271, 197), step);
        const GaussianDirection direction = columns ? GaussianDirection::Columns : GaussianDirection::Rows;
        SurfacePtr dst;
        if (mode == 1 || mode == 2) {
            gaussianBlurPass(src.get(), src.get(), region, 6.5f, direction);
            dst = std::move(src);
        } else {
            dst = filledSurface(mode == 0 ? QRect(41, 17, 151, 123) : QRect(-20, -20, 320, 240), 0x5a3c1e0fu);
            gaussianBlurPass(dst.get(), src.get(), region, 6.5f, direction);
        }
        const quint64 got = surfaceHash(*dst);
        QVERIFY2(got == hash, qPrintable(QStringLiteral("hash 0x%1").arg(got, 16, 16, QLatin1Char('0'))));
    }
};

QTEST_GUILESS_MAIN(TestGaussianPins)
#include "tst_gaussianpins.moc"
