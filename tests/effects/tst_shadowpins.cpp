// Drop shadow's pixels pinned to the bits of the code before its shadow rows went sixteen samples a
// vector (the hashes were taken from that code): layers with translucent and transparent pixels (so
// the shadow shows through), at steps 1, 2 and 4 of the preview, over the whole layer, a region cut at
// its edges and an inner rectangle, at defaults and with offsets, radii and opacities from none to the
// largest. The whole destination is hashed; one thread and one work item must give the pool's bits.
#include "support/EffectTesting.h"

#include "effects/DropShadowFilter.h"

#include <QTest>

using namespace EffectTesting;

class TestShadowPins : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shadowPinned_data()
    {
        QTest::addColumn<QVariantMap>("parameters");
        QTest::addColumn<QRect>("region");
        QTest::addColumn<int>("step");
        QTest::addColumn<quint64>("hash");
        const QRect layer(-7, 4, 149, 93);
        const QRect regions[3] = {layer, QRect(-40, 30, 130, 200), QRect(21, 13, 77, 51)};
        const char* regionNames[3] = {"whole", "cut", "inner"};
        const int steps[3] = {1, 2, 4};
        struct Row
        {
            const char* what;
            QVariantMap parameters;
        };
        const Row rows[] = {
            {"defaults", {}},
            {"wide", {{"radius", 31.0f}, {"distance", 100.0f}, {"angle", 200.0f}, {"opacity", 1.0f}}},
            {"sharp faint", {{"radius", 0.0f}, {"distance", 3.0f}, {"angle", 45.0f}, {"opacity", 0.3f}}},
            {"left up", {{"radius", 7.0f}, {"distance", 37.0f}, {"angle", 250.0f}, {"opacity", 0.61f}}},
        };
        // [parameters][region][step]
        static const quint64 hashes[4][3][3] = {
            {{0x49b1ef003d0c41bcull, 0xf1830bc2a54b60ffull, 0xd8e11de3b5ca65ecull},
             {0xa2a943e5d0231aadull, 0x3ccfb9dd1bbce57bull, 0xd7b58f25e6b0cf77ull},
             {0x327b6aacef9ab2aaull, 0x58479c12b7fc73c5ull, 0x72dea775a3068b6dull}},
            {{0xe83e28cbc2dd60a4ull, 0xdfae9a247d99dda7ull, 0x6f96a0ae229bf6cdull},
             {0x8a7376e6facf4999ull, 0xdac29fa2e1dd8e36ull, 0x90e75f95551b2e10ull},
             {0x54f89581bb0ce46bull, 0xf0a9e4ee25abfffbull, 0x039e89e350e6d8d5ull}},
            {{0x6587b9e47f9ab338ull, 0x078c76b7e53cf2f4ull, 0xb336bf168fcc7458ull},
             {0x7264baa9ab3c7d65ull, 0x7a4f24a6d0eb099dull, 0xdb40bdb5432d000full},
             {0x0d14c7348fcbccb9ull, 0xcf943f8195875cc4ull, 0xc0aeb9bdc589f561ull}},
            {{0x59e558bf56b4ff68ull, 0xad8652f2a722a1a7ull, 0x182cb47937daa78eull},
             {0x540046f03e29d96aull, 0x9496d6b016a19d6cull, 0xe7e2253381bd591aull},
             {0x4ccb80437bca93deull, 0x0ab0a9637ce78d55ull, 0x883d873540208d50ull}},
        };
        for (int p = 0; p < 4; ++p)
            for (int g = 0; g < 3; ++g)
                for (int si = 0; si < 3; ++si)
                    QTest::addRow("%s %s step %d", rows[p].what, regionNames[g], steps[si])
                        << rows[p].parameters << regions[g] << steps[si] << hashes[p][g][si];
    }
    void shadowPinned()
    {
        QFETCH(QVariantMap, parameters);
        QFETCH(QRect, region);
        QFETCH(int, step);
        QFETCH(quint64, hash);
        DropShadowFilter f;
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
            QVERIFY2(f.setProperty(qPrintable(it.key()), it.value()), qPrintable(it.key()));
        auto src = randomSurface(QRect(-7, 4, 149, 93), 57, 1);
        const QString mismatch = pinnedRunMismatch(&f, src.get(), StepRect(region, step), hash);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }
};

QTEST_GUILESS_MAIN(TestShadowPins)
#include "tst_shadowpins.moc"
