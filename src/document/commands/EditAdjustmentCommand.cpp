/*
 * Builds a translated name from the filter's name and swaps the filter's parameters between the
 * two stored maps. Once the filter is destroyed, the guarded pointer reads null and undo and redo
 * do nothing.
 */
#include "document/commands/EditAdjustmentCommand.h"

#include "filters/Filter.h"

EditAdjustmentCommand::EditAdjustmentCommand(Filter* filter, const QVariant& newParams,
                                             const QVariant& oldParams)
    : m_filter(filter), m_newParams(newParams), m_oldParams(oldParams)
{
    setName(tr("Edit %1 Adjustment").arg(filter ? filter->name() : QString()));
}

EditAdjustmentCommand::~EditAdjustmentCommand() = default;

void EditAdjustmentCommand::undo()
{
    if (m_filter) m_filter->setParams(m_oldParams);
}

void EditAdjustmentCommand::redo()
{
    if (m_filter) m_filter->setParams(m_newParams);
}
