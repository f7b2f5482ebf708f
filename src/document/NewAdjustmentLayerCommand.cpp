/*
 * Builds what a new adjustment layer command inserts. prepare looks up the named filter and turns
 * it into an adjustment layer named after it; otherwise it marks the command discarded.
 */
#include "document/NewAdjustmentLayerCommand.h"

#include "document/AdjustmentLayer.h"
#include "document/Project.h"
#include "filters/FilterRegistry.h"
#include "filters/PointFilter.h"

NewAdjustmentLayerCommand::NewAdjustmentLayerCommand(const QString& filterName)
    : NewLayerCommand(tr("New Adjustment Layer")), m_filterName(filterName)
{
}

void NewAdjustmentLayerCommand::prepare(Project* project)
{
    prepareInsertion(project);
    // Without a project no filter is created. A filter that is not a PointFilter is destroyed
    // here, because no layer takes it.
    Filter* filter = project ? createFilter(m_filterName) : nullptr;
    auto* point = qobject_cast<PointFilter*>(filter);
    if (!point) {
        if (filter) destroyFilter(filter);
        setDiscarded(true);
        return;
    }
    setName(tr("New %1 Adjustment").arg(point->name()));
    point->setIsAdjustmentLayer(true);
    // The filter is flagged as an adjustment before the layer is built around it.
    m_layer = new AdjustmentLayer(project, point);
    m_layer->setName(point->name());
}
