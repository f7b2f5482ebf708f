#include "filters/adjustments/TintFilter.h"

#include "filters/adjustments/ColourKernelSupport.h"
#include "filters/adjustments/ColourRows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

using namespace ColourKernel;

TintFilter::TintFilter() : PointFilter(tr("Tint")) {}

MORVANTA_PARAM_SETTER_FLOAT(TintFilter, setAmount, m_params.amount, amountChanged)
MORVANTA_PARAM_SETTER(TintFilter, setShadows, const QColor&, m_params.shadows, shadowColChanged)
MORVANTA_PARAM_SETTER(TintFilter, setHighlights, const QColor&, m_params.highlights, highlightColChanged)

QString TintFilter::controls() const
{
    return QStringLiteral("FilterDialogs/TintControls.qml");
}

bool TintFilter::supportsMonochrome() const
{
    return false;
}

FilterPassStatePtr TintFilter::preparePass(int)
{
    return makeState(m_params);
}

void TintFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    tintKernel(dst, src, item->region, passParams(item, m_params), item);
}

namespace {
// The colour's 16-bit channel through QColor, as a float in 0..1 becomes an 8-bit one: channel(x) =
// QColor::fromRgbF(x, 0, 0).red(). It never falls as x grows, so it is kept as the least x of each
// level, found once by bisecting the float bit patterns with QColor itself.
struct ChannelLevels
{
    float least[257]; // least[256] lies beyond 1: never reached
    // Whether the level of every x in 0..1 is within one of nearest(x) = int(x * 255 + 0.5), checked
    // over the whole range from the levels' bounds (nearest never falls as x grows).
    bool nearOk = false;
    ChannelLevels()
    {
        auto level = [](quint32 bits) {
            float x;
            std::memcpy(&x, &bits, sizeof x);
            return QColor::fromRgbF(x, 0.0f, 0.0f).red();
        };
        quint32 one;
        const float unit = 1.0f;
        std::memcpy(&one, &unit, sizeof one);
        least[0] = 0.0f;
        for (int k = 1; k < 256; ++k) {
            quint32 lo = 0, hi = one; // level(lo) < k <= level(hi), non-negative floats in bit order
            if (level(hi) < k) {
                least[k] = 2.0f; // never reached
                continue;
            }
            while (hi - lo > 1) {
                const quint32 mid = lo + (hi - lo) / 2;
                (level(mid) >= k ? hi : lo) = mid;
            }
            std::memcpy(&least[k], &hi, sizeof hi);
        }
        least[256] = 2.0f;
        nearOk = true;
        for (int k = 0; k < 256; ++k) {
            if (least[k] > 1.0f) break;
            // Level k spans least[k] up to the float below least[k + 1] (or 1).
            const float hi = least[k + 1] > 1.0f ? 1.0f : std::nextafter(least[k + 1], 0.0f);
            if (hi < least[k]) continue;
            if (nearest(least[k]) < k - 1 || nearest(hi) > k + 1) nearOk = false;
        }
    }
    static int nearest(float x) { return int(x * 255.0f + 0.5f); }
    // x in 0..1: the last level whose least value x reaches.
    int of(float x) const
    {
        if (nearOk) {
            const int g = nearest(x);
            return g - 1 + int(x >= least[g]) + int(x >= least[g + 1]);
        }
        int k = 0;
        for (int step = 128; step > 0; step >>= 1)
            k += x >= least[k + step] ? step : 0;
        return k;
    }
};

const ChannelLevels& channelLevels()
{
    static const ChannelLevels levels;
    return levels;
}
} // namespace

void tintKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region, const TintFilter::Params& params,
                FilterProcess* item)
{
    // Per-call copies of the colours' components (an invalid colour counts as opaque black).
    const QColor shadows = params.shadows.isValid() ? params.shadows.toRgb() : QColor(0, 0, 0);
    const QColor highlights = params.highlights.isValid() ? params.highlights.toRgb() : QColor(0, 0, 0);
    const double s[4] = {shadows.redF(), shadows.greenF(), shadows.blueF(), shadows.alphaF()};
    const double h[4] = {highlights.redF(), highlights.greenF(), highlights.blueF(), highlights.alphaF()};
    const double amount = clampUnit(params.amount);
    // The tint depends on the pixel's luma alone and a channel's unit value on its byte alone: both
    // are worked out through QColor once per level, as the pixel formula would for each pixel.
    double tintOf[256][3];
    for (int l = 0; l < 256; ++l) {
        const float t = float(l) * inv255;
        float tint[4];
        for (int k = 0; k < 4; ++k)
            tint[k] = float(s[k] + (h[k] - s[k]) * double(t));
        const QColor tc = safeRgb(tint[0], tint[1], tint[2], tint[3]);
        tintOf[l][0] = tc.redF();
        tintOf[l][1] = tc.greenF();
        tintOf[l][2] = tc.blueF();
    }
    static const auto unitOf = [] {
        std::array<double, 256> u{};
        for (int i = 0; i < 256; ++i)
            u[size_t(i)] = QColor::fromRgba(qRgba(i, i, i, 255)).redF();
        return u;
    }();
    const ChannelLevels& levels = channelLevels();
    static const TintRowFn vectorRowAvx512 = tintRowAvx512();
    const TintRowFn vectorRow = colourVectorRows() ? vectorRowAvx512 : nullptr;
    if (vectorRow && levels.nearOk) {
        const TintRowParams p{unitOf.data(), &tintOf[0][0], levels.least, amount};
        rowWalk(dst, src, region, item, [&](const quint32* in, quint32* out, int count, int step, int, int) {
            vectorRow(p, in, out, count, step);
        });
        return;
    }
    pointWalk(dst, src, region, item, [&](quint32 p, int, int) {
        const double* tv = tintOf[lumaOf(red(p), green(p), blue(p))];
        const double sv[3] = {unitOf[red(p)], unitOf[green(p)], unitOf[blue(p)]};
        int out[3];
        for (int k = 0; k < 3; ++k)
            out[k] = levels.of(clampUnit(float(sv[k] + (tv[k] - sv[k]) * amount)));
        return (p & 0xff000000u) | quint32(out[0]) << 16 | quint32(out[1]) << 8 | quint32(out[2]);
    });
}
