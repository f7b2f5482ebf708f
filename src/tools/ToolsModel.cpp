/*
 * Lists the tools as selectable rows; highlighting a row with another tool calls that tool's
 * onSelected, then passes the switch to the host.
 */
#include "tools/ToolsModel.h"

#include "document/Tool.h"

ToolsModel::ToolsModel(ToolHost* host, QObject* parent) : ObjectModel(parent), m_host(host) {}

Tool* ToolsModel::toolAt(int row) const
{
    return qobject_cast<Tool*>(get(row));
}

Tool* ToolsModel::currentTool() const
{
    return toolAt(selected());
}

void ToolsModel::onItemSelected()
{
    Tool* tool = toolAt(highlighted());
    // Highlighting the current tool's row, or a row without a tool or host, does nothing.
    if (!tool || !m_host || tool == m_host->currentTool()) return;
    tool->onSelected(m_host->currentProject());
    m_host->setTool(tool);
}
