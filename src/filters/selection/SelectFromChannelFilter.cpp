#include "filters/selection/SelectFromChannelFilter.h"

#include "filters/FilterComputeHost.h"
#include "filters/adjustments/ColourKernelSupport.h"

using namespace ColourKernel;

SelectFromChannelFilter::SelectFromChannelFilter() : PointFilter(tr("Select From Channel")) {}

void SelectFromChannelFilter::setChannel(Channels c)
{
    if (int(c) == m_params.channel) return;
    m_params.channel = int(c);
    Q_EMIT channelChanged();
    Q_EMIT parameterChanged();
}

QString SelectFromChannelFilter::controls() const
{
    return QStringLiteral("FilterDialogs/SelectFromChannelControls.qml");
}

bool SelectFromChannelFilter::isSelectionFilter() const
{
    return true;
}

void SelectFromChannelFilter::onTargetChanged(Project* project, ImageSurface*)
{
    m_project = project;
}

FilterPassStatePtr SelectFromChannelFilter::preparePass(int)
{
    Params p = m_params;
    FilterComputeHost* host = filterComputeHost();
    if (host && m_project) p.composite = host->mergedComposite(m_project);
    return makeState(p);
}

void SelectFromChannelFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    const Params& p = passParams(item, m_params);
    selectFromChannelKernel(dst, p.composite ? p.composite.get() : src, item->region, p.channel, item);
}

void selectFromChannelKernel(ImageSurface* dst, const ImageSurface* colours, const StepRect& region, int channel,
                             FilterProcess* item)
{
    // Byte shift of the channel in 0xAARRGGBB; -1 for none.
    const int shift = channel == 0 ? 16 : channel == 1 ? 8 : channel == 2 ? 0 : channel == 3 ? 24 : -1;
    pointWalk(dst, dst, region, item, [&](quint32, int x, int y) {
        const quint32 v = shift < 0 ? 0u : (colours->pixel(x, y) >> shift) & 0xffu;
        return 0xff000000u | v << 16 | v << 8 | v;
    });
}
