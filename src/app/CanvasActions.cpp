// The main window's canvas and layer turns, flips and crop.
#include "app/Morvanta.h"

#include "document/Project.h"
#include "document/Selection.h"
#include "document/layers/Layer.h"
#include "document/commands/CanvasCommands.h"
#include "document/commands/TransformCommands.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace {

// Hands the command to the window's runner with no requesting tool; nothing without a project.
void runCanvas(Morvanta* window, Command* command)
{
    if (!window->project()) {
        delete command;
        return;
    }
    window->runCommand(command, nullptr);
}

} // namespace

void Morvanta::onRotateCanvas90()
{
    runCanvas(this, new Rotate90Command(true));
}

void Morvanta::onRotateCanvas180()
{
    runCanvas(this, new Rotate180Command(true));
}

void Morvanta::onRotateCanvas270()
{
    runCanvas(this, new Rotate270Command(true));
}

void Morvanta::onFlipCanvasHorizontal()
{
    runCanvas(this, new FlipHorizontalCommand(true));
}

void Morvanta::onFlipCanvasVertical()
{
    runCanvas(this, new FlipVerticalCommand(true));
}

void Morvanta::onCropToSelection()
{
    commitSelectionShape();
    if (!m_project || m_project->selection()->isClear()) return;
    runCanvas(this, new ResizeCanvasCommand(m_project->selection()->bounds(), true));
}

// The whole current layer turns or flips; turning only the selected pixels comes with the transform
// command.
// The Transform entries turn or flip the selected pixels when there is a selection and the current
// layer has a paint surface, otherwise the whole current layer.
namespace {

Command* selectionOrLayerCommand(Project* project, bool rotate90, bool flipX, bool flipY,
                                 HistoryCommand* (*layerCommand)())
{
    Layer* layer = project ? project->currentLayer() : nullptr;
    if (project && !project->selection()->isClear() && layer && layer->paintSurface())
        return new RotateFlipSelectionCommand(rotate90, flipX, flipY);
    return layerCommand();
}

} // namespace

void Morvanta::onRotateSelection90()
{
    commitSelectionShape();
    runCanvas(this, selectionOrLayerCommand(m_project, true, false, false,
                                            []() -> HistoryCommand* { return new Rotate90Command(false); }));
}

void Morvanta::onRotateSelection180()
{
    commitSelectionShape();
    runCanvas(this, selectionOrLayerCommand(m_project, false, true, true,
                                            []() -> HistoryCommand* { return new Rotate180Command(false); }));
}

void Morvanta::onRotateSelection270()
{
    commitSelectionShape();
    runCanvas(this, selectionOrLayerCommand(m_project, true, true, true,
                                            []() -> HistoryCommand* { return new Rotate270Command(false); }));
}

void Morvanta::onFlipSelectionHorizontal()
{
    commitSelectionShape();
    runCanvas(this, selectionOrLayerCommand(m_project, false, true, false,
                                            []() -> HistoryCommand* { return new FlipHorizontalCommand(false); }));
}

void Morvanta::onFlipSelectionVertical()
{
    commitSelectionShape();
    runCanvas(this, selectionOrLayerCommand(m_project, false, false, true,
                                            []() -> HistoryCommand* { return new FlipVerticalCommand(false); }));
}
