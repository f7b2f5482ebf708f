/*
 * Colour Balance builds a red, a green and a blue byte table from nine offsets, in
 * TemperatureFilter's Tables type. preparePass stores the tables in the pass state. processTile
 * reuses them when the state has that type, otherwise rebuilds them, and hands them to
 * channelTableKernel.
 */
#include "filters/adjustments/ColourBalanceFilter.h"

#include "filters/adjustments/ColourKernelSupport.h"

using namespace ColourKernel;

ColourBalanceFilter::ColourBalanceFilter() : PointFilter(tr("Color Balance")) {}

MORVANTA_PARAM_SETTER_FLOAT(ColourBalanceFilter, setRedOffset, m_params.v[0], redOffsetChanged)
MORVANTA_PARAM_SETTER_FLOAT(ColourBalanceFilter, setGreenOffset, m_params.v[1], greenOffsetChanged)
MORVANTA_PARAM_SETTER_FLOAT(ColourBalanceFilter, setBlueOffset, m_params.v[2], blueOffsetChanged)
MORVANTA_PARAM_SETTER_FLOAT(ColourBalanceFilter, setRedOffsetShadow, m_params.v[3], redOffsetShadowChanged)
MORVANTA_PARAM_SETTER_FLOAT(ColourBalanceFilter, setGreenOffsetShadow, m_params.v[4], greenOffsetShadowChanged)
MORVANTA_PARAM_SETTER_FLOAT(ColourBalanceFilter, setBlueOffsetShadow, m_params.v[5], blueOffsetShadowChanged)
MORVANTA_PARAM_SETTER_FLOAT(ColourBalanceFilter, setRedOffsetHilight, m_params.v[6], redOffsetHilightChanged)
MORVANTA_PARAM_SETTER_FLOAT(ColourBalanceFilter, setGreenOffsetHilight, m_params.v[7], greenOffsetHilightChanged)
MORVANTA_PARAM_SETTER_FLOAT(ColourBalanceFilter, setBlueOffsetHilight, m_params.v[8], blueOffsetHilightChanged)

QString ColourBalanceFilter::controls() const
{
    return QStringLiteral("FilterDialogs/ColourBalanceControls.qml");
}

bool ColourBalanceFilter::supportsMonochrome() const
{
    return false;
}

TemperatureFilter::Tables ColourBalanceFilter::buildTables(const Params& p)
{
    TemperatureFilter::Tables tables;
    ChannelTable* out[3] = {&tables.red, &tables.green, &tables.blue};
    for (int c = 0; c < 3; ++c) {
        const float o = p.v[c], s = p.v[3 + c], h = p.v[6 + c];
        // The midtone offset moves the centre point to (1 + o) / 2: o = 1 sends 0.5 to 1, and o =
        // -1 sends it to 0.
        const auto mid = curveValues({{0, 0}, {0.5, (1.0f + o) * 0.5f}, {1, 1}});
        // The shadow offset moves the quarter point to (1 + s) x 0.25, and the highlight offset
        // moves the three-quarter point to 0.75 + 0.25 h.
        const auto shadow = curveValues({{0, 0}, {0.25, (1.0f + s) * 0.25f}, {0.75, 0.75}, {1, 1}});
        const auto high = curveValues({{0, 0}, {0.25, 0.25}, {0.75, 0.75f + 0.25f * h}, {1, 1}});
        for (int i = 0; i < 256; ++i) {
            const size_t k = size_t(i);
            (*out[c])[k] = tableEntry(85.0f * ((mid[k] + shadow[k]) + high[k]));
        }
    }
    return tables;
}

FilterPassStatePtr ColourBalanceFilter::preparePass(int)
{
    return makeState(buildTables(m_params));
}

void ColourBalanceFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    // dynamic_cast yields null when there is no state or it holds another type, and the tables are
    // then rebuilt for this tile.
    if (const auto* s = dynamic_cast<const ParamState<TemperatureFilter::Tables>*>(item->passState.get()))
        channelTableKernel(dst, src, item->region, s->params, item);
    else
        channelTableKernel(dst, src, item->region, buildTables(m_params), item);
}
