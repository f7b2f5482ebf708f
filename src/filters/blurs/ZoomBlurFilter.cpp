/*
 * Builds the zoom path (kind 1) about the centre from the amount property, limited to -100..100 by
 * clampZeroNaN. blurLength and pathPoint build that path anew on every call and defer to it, so no
 * path is cached between calls.
 */
#include "filters/blurs/ZoomBlurFilter.h"

#include "filters/adjustments/ColourKernelSupport.h"

ZoomBlurFilter::ZoomBlurFilter() : DirectionalBlurFilter(tr("Zoom Blur")) {}

MORVANTA_PARAM_SETTER_FLOAT(ZoomBlurFilter, setAmount, m_amount, amountChanged)

DirectionalBlurFilter::Path ZoomBlurFilter::path() const
{
    Path p;
    p.kind = 1;
    p.cx = float(centre().x());
    p.cy = float(centre().y());
    p.amount = ColourKernel::clampZeroNaN(m_amount, -100.0f, 100.0f);
    return p;
}

float ZoomBlurFilter::blurLength(const float position[2])
{
    return path().length(position);
}

void ZoomBlurFilter::pathPoint(const float position[2], float t, float out[2])
{
    path().point(position, t, out);
}

QString ZoomBlurFilter::controls() const
{
    return QStringLiteral("FilterDialogs/ZoomBlurControls.qml");
}
