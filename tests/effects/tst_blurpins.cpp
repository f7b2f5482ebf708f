// The blur family's pixels pinned to the bits the kernels gave before they were made faster (the
// hashes were taken from that code): tilt shift, vignette blur, drop shadow, expand selection, the tent
// blur, the Gaussian blur, feather selection and the median, run on the worker pool at steps 1, 2 and 4
// of the preview, over a layer offset from the canvas origin, regions cut at the layer's edges and an
// inner rectangle as a selection's bounds gives it, at defaults and at extreme parameters. The whole
// destination is hashed, so writes outside the region count too; one thread and one work item must
// give the pool's bits.
#include "support/EffectTesting.h"

#include "effects/DropShadowFilter.h"
#include "effects/ExpandSelectionFilter.h"
#include "effects/TiltShiftFilter.h"
#include "effects/VignetteBlurFilter.h"
#include "filters/BlurFilter.h"
#include "filters/FeatherSelectionFilter.h"
#include "filters/GaussianBlurFilter.h"
#include "filters/blurs/HistogramFilter.h"

#include <QTest>

#include <memory>

using namespace EffectTesting;

namespace {

std::unique_ptr<Filter> makeBlur(const QString& className)
{
    if (className == "TiltShiftFilter") return std::make_unique<TiltShiftFilter>();
    if (className == "VignetteBlurFilter") return std::make_unique<VignetteBlurFilter>();
    if (className == "DropShadowFilter") return std::make_unique<DropShadowFilter>();
    if (className == "ExpandSelectionFilter") return std::make_unique<ExpandSelectionFilter>();
    if (className == "BlurFilter") return std::make_unique<BlurFilter>();
    if (className == "GaussianBlurFilter") return std::make_unique<GaussianBlurFilter>();
    if (className == "FeatherSelectionFilter") return std::make_unique<FeatherSelectionFilter>();
    if (className == "HistogramFilter") return std::make_unique<HistogramFilter>();
    return nullptr;
}

} // namespace

class TestBlurPins : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pixelsPinned_data()
    {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QVariantMap>("parameters");
        QTest::addColumn<QRect>("layer");
        QTest::addColumn<int>("alphaMode");
        QTest::addColumn<QRect>("region");
        QTest::addColumn<int>("step");
        QTest::addColumn<quint64>("hash");
        struct Row
        {
            const char* className;
            QVariantMap parameters;
            const char* what;
            quint64 hashes[6]; // steps 1, 2, 4 over the offset layer; step 2 cut at the edges; steps 1, 2 on a selection
        };
        const QRect photo(0, 0, 151, 109), offset(-9, 5, 133, 97);
        const QRect cut(-30, 40, 120, 200), selection(23, 17, 61, 45);
        const Row rows[] = {
            {"TiltShiftFilter", {{"radius", 9.0f}, {"focusHeight", 0.3f}}, "r9", {0x5cc3c77c1b05ba4dull, 0xaf45b395015adf28ull, 0xe7ad35b8ec3bb6d1ull, 0x55bc5d4bb46ce31eull, 0x33072c4e46e0114aull, 0x287d97c0adfcd589ull}},
            {"TiltShiftFilter", {{"radius", 60.0f}, {"focusHeight", 0.8f}, {"falloff", 0.0f}}, "r60 sharp", {0x719aff749a630659ull, 0x644a4dac897c9bb4ull, 0xc004e4b158337e34ull, 0x6cdfd70f34f6a6f2ull, 0xaaca4038209f43fcull, 0x3406beb255626cfcull}},
            {"VignetteBlurFilter", {{"radius", 9.0f}, {"centre", QPoint(40, 30)}}, "r9", {0x44fc5282134fb29aull, 0x36f23202d0ba6f03ull, 0xf63a062df0518416ull, 0x8a07c012d10b019eull, 0x2f4efe9824289a0dull, 0xa0bf17afeb60b91cull}},
            {"VignetteBlurFilter", {{"radius", 80.0f}, {"centre", QPoint(-50, 200)}}, "r80 outside", {0xee2d676b37f8da1aull, 0xdec7c7f948e51915ull, 0xe0a178fcd972b826ull, 0x5cabc432751f9775ull, 0x58c6c88467952e89ull, 0x57aad8386599c1eeull}},
            {"DropShadowFilter", {}, "defaults", {0x545c5570c63d7e85ull, 0x9c7d57cf4db868feull, 0xcc4aa76e893aee95ull, 0xebc07122e3a6b870ull, 0xfdf67dfe80e2456dull, 0x73de86898538eaccull}},
            {"DropShadowFilter", {{"radius", 31.0f}, {"distance", 100.0f}, {"angle", 200.0f}, {"opacity", 1.0f}}, "wide", {0x545c5570c63d7e85ull, 0x11ae44c4dd8abe2eull, 0xcc4aa76e893aee95ull, 0x065a8a03ad986189ull, 0xfdf67dfe80e2456dull, 0x2815733d38ba81d4ull}},
            {"ExpandSelectionFilter", {{"radius", 9}}, "r9", {0x17ba0a0e704beddaull, 0xd63824f3f3304716ull, 0xd85eb1effeeab1e0ull, 0xf5ca7d73993ce35full, 0x7216bcfe373387afull, 0x7de10b0551128b11ull}},
            {"BlurFilter", {{"blurX", 13.0f}, {"blurY", 5.0f}}, "13 x 5", {0x49c4d9364debf7adull, 0x8b87b119afea9f60ull, 0x87427f3e64b52fa7ull, 0xc52b39a27ee00ff3ull, 0xa9c9eaadc8ddf3d5ull, 0xc0f7684069777878ull}},
            {"GaussianBlurFilter", {{"radius", 7.0f}}, "r7", {0xd3215d83ebe000bcull, 0xab47c53a968172b5ull, 0x70eb2eec8bb465ddull, 0x638a82ec7920295cull, 0xf47fa7ae6f005c6cull, 0x5441ae4b028ddb67ull}},
            {"FeatherSelectionFilter", {{"radius", 5.0f}}, "r5", {0xc57c3c50c5dabf62ull, 0x4cd992e3e388c2d6ull, 0xc4230f7c198a53aaull, 0x15b2316b5f486fb6ull, 0x58b740fb6ff41f6bull, 0x2f658ec87b081cdbull}},
            {"HistogramFilter", {{"radius", 4}}, "r4", {0xa4ecdfaad64d4684ull, 0xd4d5d20f9cff1f47ull, 0x60c68443a0d9477bull, 0x9fecb573bc7a4c81ull, 0x598a623686e37bcaull, 0x236ac883104778e9ull}},
            {"HistogramFilter", {{"radius", 6}, {"percentile", 0.8f}}, "r6 80 %", {0x2cea524c66706a14ull, 0x8766129dd84fab4dull, 0xb2d0ba5590810f49ull, 0xc882a57f823c7822ull, 0xc7614966ec16de0aull, 0x3a767a001fb2d8ccull}},
        };
        const char* cases[6] = {"step 1", "step 2", "step 4", "cut, step 2", "selection, step 1", "selection, step 2"};
        for (const Row& r : rows)
            for (int c = 0; c < 6; ++c) {
                const int step = c == 0 || c == 4 ? 1 : c == 2 ? 4 : 2;
                const QRect layer = c < 3 ? offset : photo;
                const QRect region = c < 3 ? offset : c == 3 ? cut : selection;
                QTest::addRow("%s %s, %s", r.className, r.what, cases[c])
                    << QString::fromLatin1(r.className) << r.parameters << layer << (c % 2 ? 1 : 2) << region << step
                    << r.hashes[c];
            }
    }
    void pixelsPinned()
    {
        QFETCH(QString, className);
        QFETCH(QVariantMap, parameters);
        QFETCH(QRect, layer);
        QFETCH(int, alphaMode);
        QFETCH(QRect, region);
        QFETCH(int, step);
        QFETCH(quint64, hash);
        auto f = makeBlur(className);
        QVERIFY(f);
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
            QVERIFY2(f->setProperty(qPrintable(it.key()), it.value()), qPrintable(it.key()));
        auto src = randomSurface(layer, 73, alphaMode);
        const QString mismatch = pinnedRunMismatch(f.get(), src.get(), StepRect(region, step), hash);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }
};

QTEST_GUILESS_MAIN(TestBlurPins)
#include "tst_blurpins.moc"
