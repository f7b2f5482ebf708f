#include "filters/adjustments/TintFilter.h"

#include "filters/adjustments/ColourKernelSupport.h"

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

void tintKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region, const TintFilter::Params& params,
                FilterProcess* item)
{
    // Per-call copies of the colours' components (an invalid colour counts as opaque black).
    const QColor shadows = params.shadows.isValid() ? params.shadows.toRgb() : QColor(0, 0, 0);
    const QColor highlights = params.highlights.isValid() ? params.highlights.toRgb() : QColor(0, 0, 0);
    const double s[4] = {shadows.redF(), shadows.greenF(), shadows.blueF(), shadows.alphaF()};
    const double h[4] = {highlights.redF(), highlights.greenF(), highlights.blueF(), highlights.alphaF()};
    const double amount = clampUnit(params.amount);
    pointWalk(dst, src, region, item, [&](quint32 p, int, int) {
        const float t = float(lumaOf(red(p), green(p), blue(p))) * inv255;
        float tint[4];
        for (int k = 0; k < 4; ++k)
            tint[k] = float(s[k] + (h[k] - s[k]) * double(t));
        const QColor tc = safeRgb(tint[0], tint[1], tint[2], tint[3]);
        const QColor sc = QColor::fromRgba(p);
        const double sv[4] = {sc.redF(), sc.greenF(), sc.blueF(), sc.alphaF()};
        const double tv[4] = {tc.redF(), tc.greenF(), tc.blueF(), tc.alphaF()};
        float out[4];
        for (int k = 0; k < 4; ++k)
            out[k] = float(sv[k] + (tv[k] - sv[k]) * amount);
        const QColor result = safeRgb(out[0], out[1], out[2], out[3]);
        return (p & 0xff000000u) | quint32(result.red()) << 16 | quint32(result.green()) << 8 | quint32(result.blue());
    });
}
