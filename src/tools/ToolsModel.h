#pragma once

#include "imaging/ObjectModel.h"

class Project;
class Tool;

// Whoever keeps the current tool: the tool list asks it for the current tool and project and hands
// it the picked tool.
class ToolHost
{
public:
    virtual ~ToolHost() = default;
    virtual Tool* currentTool() const = 0;
    virtual Project* currentProject() const = 0;
    virtual void setTool(Tool* tool) = 0;
};

// The tools in panel order, each row's object a Tool under the role "item". Triggering a row that is
// not the current tool calls the tool's onSelected and then switches to it. GUI thread only.
class ToolsModel : public ObjectModel
{
    Q_OBJECT
public:
    explicit ToolsModel(ToolHost* host, QObject* parent = nullptr);

    // The tool at the selected row, or null.
    Q_INVOKABLE Tool* currentTool() const;
    Tool* toolAt(int row) const;

protected:
    void onItemSelected() override;

private:
    ToolHost* m_host;
};
