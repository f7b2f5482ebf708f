#pragma once

#include "tools/ToolsModel.h"

#include <QList>
#include <QObject>

#include <functional>

class QAction;
class Project;
class Tool;

// The main window's tools: creates them once in panel order, gives every tool with a shortcut an
// action that selects it, and keeps the current and the previous tool. Every tool switch ends in
// setTool. The window adds actions() to itself and supplies the hooks. GUI thread only.
class ToolRegistry : public QObject, public ToolHost
{
    Q_OBJECT
public:
    explicit ToolRegistry(QObject* parent = nullptr);
    ~ToolRegistry() override;

    // Hooks into the window: the current project, colour dropping off, and handing a tool to the
    // canvas (which attaches it to the current project).
    void setProjectSource(std::function<Project*()> source) { m_projectSource = std::move(source); }
    void setColourDroppingOff(std::function<void()> hook) { m_colourDroppingOff = std::move(hook); }
    void setCanvasAttach(std::function<void(Tool*)> hook) { m_canvasAttach = std::move(hook); }

    // Builds the tools that exist in panel order and makes the start tool current.
    void createTools();
    // Gives a tool with a shortcut an action selecting its row; returns the tool.
    Tool* addToolAction(Tool* tool);

    ToolsModel* tools() const { return m_tools; }
    const QList<QAction*>& actions() const { return m_actions; }
    // The tool of a class name, or null when no such tool exists.
    Tool* tool(const char* className) const;

    Tool* currentTool() const override { return m_current; }
    Tool* previousTool() const { return m_previous; }
    Project* currentProject() const override;
    void setTool(Tool* tool) override;

Q_SIGNALS:
    void currentToolChanged();

private:
    ToolsModel* m_tools;
    QList<QAction*> m_actions;
    Tool* m_current = nullptr;
    Tool* m_previous = nullptr;
    Tool* m_switchingTo = nullptr;
    std::function<Project*()> m_projectSource;
    std::function<void()> m_colourDroppingOff;
    std::function<void(Tool*)> m_canvasAttach;
};
