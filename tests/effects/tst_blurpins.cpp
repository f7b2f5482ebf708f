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
#include "effects/VariableGaussian.h"
#include "effects/VignetteBlurFilter.h"
#include "filters/BlurFilter.h"
#include "filters/FeatherSelectionFilter.h"
#include "filters/GaussianBlurFilter.h"
#include "filters/blurs/HistogramFilter.h"

#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <cmath>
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

// A selection-like mask: opaque grey (0xff000000 | v * 0x010101), an ellipse's soft edge over a hard
// rectangle with noise; specks of colour or of translucency where asked (kind 1: a coloured pixel in
// every 50th row and column, kind 2: one pixel of alpha 128).
SurfacePtr maskSurface(const QRect& rect, int kind)
{
    auto s = std::make_unique<ImageSurface>(rect);
    quint32 state = 977;
    for (int y = 0; y < s->height(); ++y)
        for (int x = 0; x < s->width(); ++x) {
            state = state * 1664525u + 1013904223u;
            const double dx = (x - 0.4 * s->width()) / (0.3 * s->width()), dy = (y - 0.5 * s->height()) / (0.35 * s->height());
            const double d = std::sqrt(dx * dx + dy * dy);
            int v = d < 0.8 ? 255 : d < 1.0 ? int((1.0 - d) * 5 * 255) : 0;
            if (x > s->width() * 2 / 3 && y > s->height() / 4 && y < s->height() * 3 / 4) v = 255;
            v = std::clamp(v + int(state >> 29) - 3, 0, 255);
            quint32 p = 0xff000000u | quint32(v) * 0x010101u;
            if (kind == 1 && x % 50 == 16 && y % 50 == 24) p = 0xff3080c0u;
            if (kind == 2 && x == 100 && y == 48) p = 0x80000000u | quint32(v) * 0x010101u;
            s->bits()[qsizetype(y) * s->width() + x] = p;
        }
    return s;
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
        QTest::addColumn<bool>("variableVectors");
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
            {"ExpandSelectionFilter", {{"radius", -6}}, "r-6", {0xa3f27d4f27969490ull, 0xd50aed2074edb4b4ull, 0x843e15a21f9cb979ull, 0xa68b657e16c5b33bull, 0x97fda6c4b1cf138cull, 0x34e57328fc3effe0ull}},
            {"ExpandSelectionFilter", {{"radius", 0}}, "r0", {0xb192e49756ed30adull, 0x434591f6ceb11c1dull, 0x3a309fe4d34ef2cbull, 0x09b500e511291962ull, 0xf9b09590b38cf216ull, 0x2598d42728ad3c11ull}},
            {"ExpandSelectionFilter", {{"radius", 70}}, "r70", {0xd3e5efdbce9824e6ull, 0xab49bad6b9d2214aull, 0xb11e7b0bd1a5931dull, 0xf691c1ac3fc8f48aull, 0xb34a7907259f088eull, 0xca7c9b3d8e723bcaull}},
            {"BlurFilter", {{"blurX", 13.0f}, {"blurY", 5.0f}}, "13 x 5", {0x49c4d9364debf7adull, 0x8b87b119afea9f60ull, 0x87427f3e64b52fa7ull, 0xc52b39a27ee00ff3ull, 0xa9c9eaadc8ddf3d5ull, 0xc0f7684069777878ull}},
            {"GaussianBlurFilter", {{"radius", 7.0f}}, "r7", {0xd3215d83ebe000bcull, 0xab47c53a968172b5ull, 0x70eb2eec8bb465ddull, 0x638a82ec7920295cull, 0xf47fa7ae6f005c6cull, 0x5441ae4b028ddb67ull}},
            {"FeatherSelectionFilter", {{"radius", 5.0f}}, "r5", {0xc57c3c50c5dabf62ull, 0x4cd992e3e388c2d6ull, 0xc4230f7c198a53aaull, 0x15b2316b5f486fb6ull, 0x58b740fb6ff41f6bull, 0x2f658ec87b081cdbull}},
            {"HistogramFilter", {{"radius", 4}}, "r4", {0xa4ecdfaad64d4684ull, 0xd4d5d20f9cff1f47ull, 0x60c68443a0d9477bull, 0x9fecb573bc7a4c81ull, 0x598a623686e37bcaull, 0x236ac883104778e9ull}},
            {"HistogramFilter", {{"radius", 6}, {"percentile", 0.8f}}, "r6 80 %", {0x2cea524c66706a14ull, 0x8766129dd84fab4dull, 0xb2d0ba5590810f49ull, 0xc882a57f823c7822ull, 0xc7614966ec16de0aull, 0x3a767a001fb2d8ccull}},
        };
        const char* cases[6] = {"step 1", "step 2", "step 4", "cut, step 2", "selection, step 1", "selection, step 2"};
        // The variable blurs also with their sixteen-lane kernel turned off (the four-lane one).
        for (const Row& r : rows)
            for (const bool vectors : {true, false}) {
                const QByteArray name(r.className);
                if (!vectors && name != "TiltShiftFilter" && name != "VignetteBlurFilter") continue;
                for (int c = 0; c < 6; ++c) {
                    const int step = c == 0 || c == 4 ? 1 : c == 2 ? 4 : 2;
                    const QRect layer = c < 3 ? offset : photo;
                    const QRect region = c < 3 ? offset : c == 3 ? cut : selection;
                    QTest::addRow("%s %s, %s%s", r.className, r.what, cases[c], vectors ? "" : ", four lanes")
                        << QString::fromLatin1(r.className) << r.parameters << layer << (c % 2 ? 1 : 2) << region
                        << step << r.hashes[c] << vectors;
                }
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
        QFETCH(bool, variableVectors);
        setVariableGaussianVectors(variableVectors);
        const auto restore = qScopeGuard([] { setVariableGaussianVectors(true); });
        auto f = makeBlur(className);
        QVERIFY(f);
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
            QVERIFY2(f->setProperty(qPrintable(it.key()), it.value()), qPrintable(it.key()));
        auto src = randomSurface(layer, 73, alphaMode);
        const QString mismatch = pinnedRunMismatch(f.get(), src.get(), StepRect(region, step), hash);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    // The Gaussian blurs over grey opaque masks (the feather's selection), pure and with specks of
    // colour or translucency, at steps 1, 2 and 4, cut at the edges and in place of a selection.
    void masksPinned_data()
    {
        QTest::addColumn<QString>("className");
        QTest::addColumn<float>("radius");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QRect>("region");
        QTest::addColumn<int>("step");
        QTest::addColumn<quint64>("hash");
        QTest::addColumn<bool>("greyLanes");
        const QRect mask(0, 0, 203, 141), cut(-40, 30, 150, 300), inner(31, 19, 97, 77);
        struct Row
        {
            const char* className;
            float radius;
            int kind;
            const char* what;
            quint64 hashes[5]; // steps 1, 2, 4 over the mask; step 2 cut at the edges; step 1 inside
        };
        const Row rows[] = {
            {"FeatherSelectionFilter", 5.0f, 0, "r5 mask", {0xc9f484f45d108d5aull, 0x77149c40aa2ebb90ull, 0x7450b6908c50fd86ull, 0x2c560242f8348548ull, 0x1ee53bbf951832b9ull}},
            {"FeatherSelectionFilter", 40.0f, 0, "r40 mask", {0x6760327a901a4afcull, 0xfd2048925cc727e3ull, 0x09b0d873da5d2d32ull, 0x3b10d91b5d191a8full, 0x88238f617b3c95d7ull}},
            {"FeatherSelectionFilter", 0.7f, 0, "r0.7 mask", {0x28b41cdc1d5e0e56ull, 0x5e0216352713251bull, 0x8e9966f861f43dc6ull, 0x7bc0a12595466132ull, 0xb42a0b61e9507b44ull}},
            {"FeatherSelectionFilter", 9.0f, 1, "r9 coloured specks", {0x91551ef629fbff53ull, 0x4e4aa5e1c6e2972cull, 0x6c53912760c5cfd1ull, 0xb33e6b34d93d4f8aull, 0x679f841004e34665ull}},
            {"FeatherSelectionFilter", 9.0f, 2, "r9 translucent speck", {0x6f70ad0cfc637c79ull, 0xedfdcc626d7a221full, 0x7f9cee760f4a7432ull, 0x2e6bab9058363cedull, 0x1479bd135fafe8d2ull}},
            {"GaussianBlurFilter", 12.0f, 0, "r12 mask", {0x9cff55dee08e149eull, 0x7c1e177b120f7de9ull, 0x8e8547ff163a9fcaull, 0x6e790af1db7e12d8ull, 0x665b7a675e570320ull}},
        };
        const char* cases[5] = {"step 1", "step 2", "step 4", "cut, step 2", "inside, step 1"};
        // Each also with the grey lanes turned off (every lane through the four-channel kernels).
        for (const Row& r : rows)
            for (const bool greyLanes : {true, false})
                for (int c = 0; c < 5; ++c)
                    QTest::addRow("%s %s, %s%s", r.className, r.what, cases[c], greyLanes ? "" : ", four channels")
                        << QString::fromLatin1(r.className) << r.radius << r.kind
                        << (c < 3 ? mask : c == 3 ? cut : inner) << (c == 0 || c == 4 ? 1 : c == 2 ? 4 : 2)
                        << r.hashes[c] << greyLanes;
    }
    void masksPinned()
    {
        QFETCH(QString, className);
        QFETCH(float, radius);
        QFETCH(int, kind);
        QFETCH(QRect, region);
        QFETCH(int, step);
        QFETCH(quint64, hash);
        QFETCH(bool, greyLanes);
        setGaussianGreyLanes(greyLanes);
        const auto restore = qScopeGuard([] { setGaussianGreyLanes(true); });
        auto f = makeBlur(className);
        QVERIFY(f);
        QVERIFY(f->setProperty("radius", radius));
        auto src = maskSurface(QRect(0, 0, 203, 141), kind);
        const QString mismatch = pinnedRunMismatch(f.get(), src.get(), StepRect(region, step), hash);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }
};

QTEST_GUILESS_MAIN(TestBlurPins)
#include "tst_blurpins.moc"
