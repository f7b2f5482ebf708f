/*
 * Applies a filter result that was computed earlier to a target surface as one undoable bitmap
 * step. apply takes the result once, snapshots the target, grows it to cover the result, then
 * copies the result in or blends it through the selection mask. For a selection filter, apply,
 * undo and redo each refresh the selection's bounds afterwards. Other filters instead crop the
 * target to its content.
 */
#include "document/commands/FilterCommand.h"

#include "document/Project.h"
#include "document/Selection.h"
#include "filters/Filter.h"

FilterCommand::FilterCommand(Filter* filter, ImageSurface* result, ImageSurface* target)
    : BitmapCommand(filter ? filter->name() : QString()), m_filter(filter), m_filterTarget(target),
      m_result(result), m_isSelectionFilter(filter && filter->isSelectionFilter())
{
}

FilterCommand::~FilterCommand() = default;

void FilterCommand::apply(Project* project)
{
    ImageSurface* result = m_result;
    // Clearing the member means a later apply finds no result and discards itself.
    m_result = nullptr;
    // Nothing computed (a selection beside the layer): no history step.
    if (!project || !result || result->isEmpty() || !m_filterTarget) {
        setDiscarded(true);
        return;
    }
    ImageSurface* target = m_filterTarget;
    m_selection = project->selection();

    setDirtyRegion(result->rect());
    beginSnapshot(target);
    // An empty target takes the result's rect; otherwise it takes the union, e.g. target
    // (0,0,100,100) and result (50,50,100,100) give (0,0,150,150).
    target->resizeTo(target->isEmpty() ? result->rect() : (target->rect() | result->rect()));

    if (!m_selection || m_selection->isClear() || m_isSelectionFilter) {
        target->copyFrom(result);
    } else {
        // Clipping to the selection bounds keeps the masked blend to the rows and columns the mask
        // can affect.
        const QRect region = m_selection->bounds() & result->rect();
        target->mixThroughMask(target, result, m_selection->mask(), StepRect(region, 1));
    }

    if (m_isSelectionFilter)
        rescanSelection();
    else
        target->cropToContent();
    target->markChanged();
}

void FilterCommand::undo()
{
    BitmapCommand::undo();
    if (m_isSelectionFilter) rescanSelection();
}

void FilterCommand::redo()
{
    BitmapCommand::redo();
    if (m_isSelectionFilter) rescanSelection();
}

void FilterCommand::rescanSelection()
{
    if (m_selection) m_selection->updateBounds();
}
