#include "tools/ToolRegistry.h"

#include "document/Tool.h"
#include "tools/ChangeToolAction.h"
#include "tools/CloneTool.h"
#include "tools/CropTool.h"
#include "tools/EraserBrush.h"
#include "tools/GradientTool.h"
#include "tools/MoveTool.h"
#include "tools/PaintBrush.h"
#include "tools/SpotHealTool.h"
#include "tools/StraightenTool.h"
#include "tools/TextTool.h"
#include "tools/WarpTool.h"
#include "tools/filterbrush/DodgeBurnTool.h"
#include "tools/filterbrush/FxBrushTool.h"
#include "tools/fill/FloodFillTool.h"
#include "tools/selection/BoxSelectTool.h"
#include "tools/selection/LassoSelectTool.h"
#include "tools/selection/MagicWandTool.h"
#include "tools/transform/TransformTool.h"

#include <QAction>

ToolRegistry::ToolRegistry(QObject* parent) : QObject(parent), m_tools(new ToolsModel(this, this)) {}

ToolRegistry::~ToolRegistry()
{
    m_tools->deleteAll();
}

Project* ToolRegistry::currentProject() const
{
    return m_projectSource ? m_projectSource() : nullptr;
}

void ToolRegistry::createTools()
{
    // Panel order; the tools that are not built yet keep no place.
    m_tools->append(addToolAction(new MoveTool(this)));
    m_tools->append(addToolAction(new CropTool(this)));
    m_tools->append(addToolAction(new StraightenTool(this)));
    m_tools->append(addToolAction(new PaintBrush(this)));
    m_tools->append(addToolAction(new EraserBrush(this)));
    m_tools->append(addToolAction(new CloneTool(this)));
    m_tools->append(addToolAction(new SpotHealTool(this)));
    m_tools->append(addToolAction(new LassoSelectTool(this)));
    m_tools->append(addToolAction(new BoxSelectTool(this)));
    m_tools->append(addToolAction(new EllipseSelectTool(this)));
    m_tools->append(addToolAction(new MagicWandTool(this)));
    m_tools->append(addToolAction(new DodgeBurnTool(this)));
    m_tools->append(addToolAction(new FxBrushTool(this)));
    m_tools->append(addToolAction(new RedEyeReduceTool(this)));
    m_tools->append(addToolAction(new FloodFillTool(this)));
    m_tools->append(addToolAction(new GradientTool(this)));
    m_tools->append(addToolAction(new TextTool(this)));
    m_tools->append(addToolAction(new WarpTool(this)));
    // The transient transform tools: hidden in the panel, without shortcuts, picked from the menus.
    m_tools->append(addToolAction(new BasicTransformTool(this)));
    m_tools->append(addToolAction(new FreeTransformTool(this)));
    m_tools->append(addToolAction(new PerspectiveTransformTool(this)));
    m_tools->append(addToolAction(new SkewTransformTool(this)));
    // The first tool, Move, starts.
    setTool(m_tools->toolAt(0));
}

Tool* ToolRegistry::addToolAction(Tool* tool)
{
    if (!tool || tool->shortcut().isEmpty()) return tool;
    // Straight into setTool: its row selection then calls onSelected once for the new tool.
    auto* action = new ChangeToolAction(tool, this, this);
    action->setText(tool->toolName());
    action->setShortcut(tool->shortcut());
    m_actions.append(action);
    return tool;
}

Tool* ToolRegistry::tool(const char* className) const
{
    for (QObject* o : m_tools->objects())
        if (o->inherits(className)) return qobject_cast<Tool*>(o);
    return nullptr;
}

void ToolRegistry::setTool(Tool* tool)
{
    if (m_switchingTo) return;
    if (m_colourDroppingOff) m_colourDroppingOff();
    if (m_current && !m_current->isTransient()) m_previous = m_current;
    m_switchingTo = tool;
    // Selecting the row runs the model's hook, which calls onSelected for a new tool and comes back
    // here, where the switch in progress stops it.
    m_tools->selectObject(tool);
    const bool changed = tool != m_current;
    m_current = tool;
    m_switchingTo = nullptr;
    if (m_canvasAttach) m_canvasAttach(tool);
    if (changed) Q_EMIT currentToolChanged();
}
