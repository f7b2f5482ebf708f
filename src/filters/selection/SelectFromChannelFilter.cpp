/*
 * Replaces the selection with one channel of the merged visible composite, written as opaque grey.
 * preparePass copies the parameters and, when a compute host and a project are known, adds the
 * merged composite to the pass state. processTile takes those parameters back and runs the kernel
 * on the composite, or on the source tile when there is none. The project comes only from
 * onTargetChanged, so no composite is fetched before it has run.
 */
#include "filters/selection/SelectFromChannelFilter.h"

#include "filters/FilterComputeHost.h"
#include "filters/adjustments/ColourKernelSupport.h"

using namespace ColourKernel;

SelectFromChannelFilter::SelectFromChannelFilter() : PointFilter(tr("Select From Channel")) {}

void SelectFromChannelFilter::setChannel(Channels c)
{
    // Setting the current channel again emits nothing, so no recompute is asked for.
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
    // The composite is added to this copy only, so m_params never holds one.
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
    // In wrap mode this rectangle is empty, so every row reads pixel by pixel through pixel().
    const QRect inside = colours->wrapMode() ? QRect() : colours->rect();
    rowWalk(dst, dst, region, item, [&](const quint32*, quint32* out, int count, int step, int x0, int y) {
        // The last column the row touches: x0 = 10, count 4, step 2 gives 16.
        const int x1 = x0 + (count - 1) * step;
        // A channel outside 0..3 writes opaque black everywhere, selecting nothing.
        if (shift < 0) {
            for (int i = 0; i < count; ++i)
                out[ptrdiff_t(i) * step] = 0xff000000u;
        } else if (count > 0 && y >= inside.top() && y <= inside.bottom() && x0 >= inside.left() &&
                   x1 <= inside.right()) {
            // The row lies inside the composite: read it in place.
            const quint32* in = colours->pixelAddress(x0, y);
            for (int i = 0; i < count; ++i) {
                const quint32 v = (in[ptrdiff_t(i) * step] >> shift) & 0xffu;
                // Multiplying by 0x010101 copies the byte into red, green and blue: 0x80 gives
                // 0xff808080.
                out[ptrdiff_t(i) * step] = 0xff000000u | v * 0x010101u;
            }
        } else {
            for (int i = 0; i < count; ++i) {
                const quint32 v = (colours->pixel(x0 + i * step, y) >> shift) & 0xffu;
                out[ptrdiff_t(i) * step] = 0xff000000u | v * 0x010101u;
            }
        }
    });
}
