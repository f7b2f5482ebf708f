#pragma once

#include <QAction>

class Tool;
class ToolHost;

// A tool's key: switches to the tool through its host, which selects the tool's row in the tools
// model exactly as a click in the tool panel does (the row becomes highlighted, the tool current).
// The tool is not owned.
class ChangeToolAction : public QAction
{
    Q_OBJECT
public:
    ChangeToolAction(Tool* tool, ToolHost* host, QObject* parent);
    Tool* tool() const { return m_tool; }

private Q_SLOTS:
    void onTriggered();

private:
    Tool* m_tool;
    ToolHost* m_host;
};
