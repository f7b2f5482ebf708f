/*
 * Implements the Cross Process point filter, which builds per-channel curve tables from one
 * strength and applies them with channelTableKernel. preparePass stores the tables as the pass
 * state, and processTile rebuilds them from m_strength when the item's state is another type.
 */
#include "filters/adjustments/CrossProcessFilter.h"

#include "filters/adjustments/ColourKernelSupport.h"

using namespace ColourKernel;

CrossProcessFilter::CrossProcessFilter() : PointFilter(tr("Cross Process")) {}

MORVANTA_PARAM_SETTER_FLOAT(CrossProcessFilter, setStrength, m_strength, strengthChanged)

QString CrossProcessFilter::controls() const
{
    return QStringLiteral("FilterDialogs/CrossProcessControls.qml");
}

bool CrossProcessFilter::supportsMonochrome() const
{
    return false;
}

TemperatureFilter::Tables CrossProcessFilter::buildTables(float s)
{
    TemperatureFilter::Tables tables;
    // Red and green share one S curve: strength s lowers the quarter point and raises the
    // three-quarter point by 0.125*s, so s = 1 gives 0.125 and 0.875.
    tables.red = curveChannelTable({{0, 0}, {0.25, 0.25f - 0.125f * s}, {0.75, 0.75f + 0.125f * s}, {1, 1}});
    tables.green = tables.red;
    tables.blue = curveChannelTable({{0, 0.1f * s}, {0.5, 0.5f - 0.1f * s}, {1, 1}});
    return tables;
}

FilterPassStatePtr CrossProcessFilter::preparePass(int)
{
    return makeState(buildTables(m_strength));
}

void CrossProcessFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    if (const auto* s = dynamic_cast<const ParamState<TemperatureFilter::Tables>*>(item->passState.get()))
        channelTableKernel(dst, src, item->region, s->params, item);
    else
        channelTableKernel(dst, src, item->region, buildTables(m_strength), item);
}
