/*
 * Warms or cools the image with per-channel lookup tables. preparePass builds the tables from
 * tempOffset and stores them as the pass state. processTile uses the stored tables when the pass
 * state holds them and otherwise builds them again. channelTableKernel then maps red, green and
 * blue through their tables and keeps alpha.
 */
#include "filters/adjustments/TemperatureFilter.h"

#include "filters/adjustments/ColourKernelSupport.h"

using namespace ColourKernel;

TemperatureFilter::TemperatureFilter() : PointFilter(tr("Temperature")) {}

MORVANTA_PARAM_SETTER_FLOAT(TemperatureFilter, setTempOffset, m_tempOffset, tempOffsetChanged)

QString TemperatureFilter::controls() const
{
    return QStringLiteral("FilterDialogs/TemperatureControls.qml");
}

bool TemperatureFilter::supportsMonochrome() const
{
    return false;
}

TemperatureFilter::Tables TemperatureFilter::buildTables(float t)
{
    Tables tables;
    // The midpoint moves by a quarter of t while the ends stay fixed: t = 1 lifts mid red to 0.75
    // and lowers mid blue to 0.25, and t = -1 does the opposite.
    tables.red = curveChannelTable({{0, 0}, {0.5, 0.5f + 0.25f * t}, {1, 1}});
    tables.blue = curveChannelTable({{0, 0}, {0.5, 0.5f - 0.25f * t}, {1, 1}});
    // Green passes through unchanged.
    for (int i = 0; i < 256; ++i)
        tables.green[size_t(i)] = i;
    return tables;
}

FilterPassStatePtr TemperatureFilter::preparePass(int)
{
    return makeState(buildTables(m_tempOffset));
}

void TemperatureFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    // The pass state can only be used when it holds Tables; otherwise the tables are rebuilt from
    // the current offset.
    if (const auto* s = dynamic_cast<const ParamState<Tables>*>(item->passState.get()))
        channelTableKernel(dst, src, item->region, s->params, item);
    else
        channelTableKernel(dst, src, item->region, buildTables(m_tempOffset), item);
}

void channelTableKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                        const TemperatureFilter::Tables& t, FilterProcess* item)
{
    const int* r = t.red.data();
    const int* g = t.green.data();
    const int* b = t.blue.data();
    pointWalk(dst, src, region, item, [&](quint32 p, int, int) {
        // Alpha is kept, and each channel goes through its own table.
        return (p & 0xff000000u) | quint32(r[red(p)]) << 16 | quint32(g[green(p)]) << 8 | quint32(b[blue(p)]);
    });
}
