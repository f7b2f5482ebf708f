/*
 * Creates an adjustment layer around a new point filter. When a selection exists, it also owns two
 * inner commands: a mask made from the selection and a select-none. Redo inserts the layer before
 * attaching the mask. Undo takes the mask off before the layer leaves the document.
 */
#include "document/commands/NewAdjustmentLayerCommand.h"

#include "document/layers/AdjustmentLayer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/commands/LayerMaskCommands.h"
#include "document/commands/SelectionCommands.h"
#include "filters/FilterRegistry.h"
#include "filters/PointFilter.h"

NewAdjustmentLayerCommand::NewAdjustmentLayerCommand(const QString& filterName)
    : NewLayerCommand(tr("New Adjustment Layer")), m_filterName(filterName)
{
}

NewAdjustmentLayerCommand::~NewAdjustmentLayerCommand()
{
    // The inner commands belong to this command alone.
    delete m_maskCommand;
    delete m_selectNone;
}

void NewAdjustmentLayerCommand::prepare(Project* project)
{
    prepareInsertion(project);
    // With no project no filter is made, so the cast fails and the step is discarded.
    Filter* filter = project ? createFilter(m_filterName) : nullptr;
    auto* point = qobject_cast<PointFilter*>(filter);
    if (!point) {
        // A filter that is not a point filter has no layer to take it and is destroyed here.
        if (filter) destroyFilter(filter);
        setDiscarded(true);
        return;
    }
    setName(tr("New %1 Adjustment").arg(point->name()));
    point->setIsAdjustmentLayer(true);
    m_layer = new AdjustmentLayer(project, point);
    m_layer->setName(point->name());
    if (!project->selection()->isClear()) {
        // The mask command is given the new layer; left to itself it would pick the still-current
        // old layer.
        m_maskCommand = new CreateLayerMaskCommand(true, false, m_layer);
        m_selectNone = new SelectNoneCommand();
        m_maskCommand->prepare(project);
        m_selectNone->prepare(project);
    }
}

void NewAdjustmentLayerCommand::apply(Project* project)
{
    if (isDiscarded()) return;
    redo();
    if (m_maskCommand) m_maskCommand->apply(project);
    if (m_selectNone) m_selectNone->apply(project);
}

void NewAdjustmentLayerCommand::redo()
{
    NewLayerCommand::redo();
    if (m_maskCommand) m_maskCommand->redo();
    if (m_selectNone) m_selectNone->redo();
}

void NewAdjustmentLayerCommand::undo()
{
    // Runs in reverse of redo: mask and selection first, the layer last.
    if (m_maskCommand) m_maskCommand->undo();
    if (m_selectNone) m_selectNone->undo();
    NewLayerCommand::undo();
}
