/*
 * Connects the action's trigger to a slot that hands the stored tool to its host, ignoring a null
 * tool or host.
 */
#include "tools/ChangeToolAction.h"

#include "document/Tool.h"
#include "tools/ToolsModel.h"

ChangeToolAction::ChangeToolAction(Tool* tool, ToolHost* host, QObject* parent)
    : QAction(parent), m_tool(tool), m_host(host)
{
    connect(this, &QAction::triggered, this, &ChangeToolAction::onTriggered);
}

void ChangeToolAction::onTriggered()
{
    if (m_tool && m_host) m_host->setTool(m_tool);
}
