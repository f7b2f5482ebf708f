#pragma once

#include "document/commands/HistoryCommand.h"

#include <QPointer>
#include <QVariant>

class Filter;

// One accepted edit of an adjustment layer's filter: the parameter maps before and after it.
class EditAdjustmentCommand : public HistoryCommand
{
    Q_OBJECT
public:
    EditAdjustmentCommand(Filter* filter, const QVariant& newParams, const QVariant& oldParams);
    ~EditAdjustmentCommand() override;

    void undo() override;
    void redo() override;

private:
    QPointer<Filter> m_filter;
    QVariant m_newParams;
    QVariant m_oldParams;
};
