/*
 * Selects pixels by their colour distance to a target. A mouse press reads the project's composite
 * colour there into the target. preparePass snapshots the parameters with a merged composite, and
 * processTile writes a grey coverage mask: 255 within the tolerance, falling linearly beyond it.
 */
#include "filters/selection/SelectColourFilter.h"

#include "filters/FilterComputeHost.h"
#include "filters/adjustments/ColourDistance.h"
#include "filters/adjustments/ColourKernelSupport.h"
#include "filters/adjustments/ColourRows.h"

using namespace ColourKernel;

SelectColourFilter::SelectColourFilter() : PointFilter(tr("Select By Color")) {}

MORVANTA_PARAM_SETTER(SelectColourFilter, setTargetCol, const QColor&, m_params.target, targetColChanged)
MORVANTA_PARAM_SETTER_FLOAT(SelectColourFilter, setTolerance, m_params.tolerance, toleranceChanged)
MORVANTA_PARAM_SETTER_FLOAT(SelectColourFilter, setSoftness, m_params.softness, softnessChanged)

QString SelectColourFilter::controls() const
{
    return QStringLiteral("FilterDialogs/SelectColourControls.qml");
}

int SelectColourFilter::cursor() const
{
    return 23;
}

bool SelectColourFilter::isSelectionFilter() const
{
    return true;
}

void SelectColourFilter::onTargetChanged(Project* project, ImageSurface*)
{
    // Kept for preparePass, which takes the merged composite from it.
    m_project = project;
}

void SelectColourFilter::onMousePressed(ImageCanvas*, Project* project, const float position[2], float)
{
    FilterComputeHost* host = filterComputeHost();
    if (!host || !project) return;
    setTargetCol(host->compositeColourAt(project, QPointF(position[0], position[1])));
}

FilterPassStatePtr SelectColourFilter::preparePass(int)
{
    Params p = m_params;
    FilterComputeHost* host = filterComputeHost();
    // Without a host or project, the composite stays empty and processTile reads src instead.
    if (host && m_project) p.composite = host->mergedComposite(m_project);
    return makeState(p);
}

void SelectColourFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    const Params& p = passParams(item, m_params);
    selectColourKernel(dst, p.composite ? p.composite.get() : src, item->region, p, item);
}

int selectColourCoverage(int d, qint64 t2, float k)
{
    if (qint64(d) <= t2) return 255;
    // Example: if (d - t2) x k is 0.5, coverage is int(127.5) = 127; from 1 up it is 0.
    const float v = std::min(float(qint64(d) - t2) * k, 1.0f);
    return int((1.0f - v) * 255.0f);
}

void selectColourKernel(ImageSurface* dst, const ImageSurface* colours, const StepRect& region,
                        const SelectColourFilter::Params& params, FilterProcess* item)
{
    const QColor target = params.target.isValid() ? params.target : QColor(0, 0, 0);
    const ColourDistanceTarget t(target.rgba());
    const qint64 t2 = squaredPercent(params.tolerance);
    // The +1 keeps the divisor non-zero. When squaredPercent gives 0, k is 1 and coverage reaches
    // 0 one unit past t2.
    const float k = 1.0f / (float(squaredPercent(params.softness)) + 1.0f);
    // The composite covers the canvas; positions outside it read its outside colour.
    static const SelectColourRowFn vectorRowAvx512 = selectColourRowAvx512();
    const SelectColourRowFn vectorRow = colourVectorRows() ? vectorRowAvx512 : nullptr;
    const SelectColourRowParams p{t.y4, t.u, t.v, t.a, t2, k};
    // An empty rectangle fails every test below, so a wrapping surface always takes the scalar
    // loop.
    const QRect inside = colours->wrapMode() ? QRect() : colours->rect();
    rowWalk(dst, dst, region, item, [&](const quint32*, quint32* out, int count, int step, int x0, int y) {
        const int x1 = x0 + (count - 1) * step;
        // The vector row reads pixels straight from memory, so it runs only when the row and both
        // end columns lie inside the surface.
        if (vectorRow && count > 0 && y >= inside.top() && y <= inside.bottom() && x0 >= inside.left() &&
            x1 <= inside.right()) {
            vectorRow(p, colours->pixelAddress(x0, y), out, count, step);
            return;
        }
        for (int i = 0; i < count; ++i) {
            const quint32 m = quint32(selectColourCoverage(t.distance(colours->pixel(x0 + i * step, y)), t2, k));
            // Opaque grey: the coverage goes into all three colour bytes.
            out[ptrdiff_t(i) * step] = 0xff000000u | m << 16 | m << 8 | m;
        }
    });
}
