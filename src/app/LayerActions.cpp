// The main window's layer, mask and selection slots: each runs one command on the current project.
#include "app/Morvanta.h"
#include "document/layers/Layer.h"
#include "document/commands/NewLayerCommand.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/commands/CommandRegistry.h"
#include "document/commands/LayerCommands.h"
#include "document/commands/LayerMaskCommands.h"
#include "document/commands/SelectionCommands.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

namespace {

// Hands the command to the window's runner with no requesting tool; nothing without a project.
void runOn(Morvanta* window, Command* command)
{
    // With no project the command is deleted here, so a command made by a slot is not left behind.
    if (!window->project()) {
        delete command;
        return;
    }
    window->runCommand(command, nullptr);
}

} // namespace

void Morvanta::onNewLayer()
{
    runOn(this, new NewLayerCommand);
}

void Morvanta::onNewLayerFromMerged()
{
    runOn(this, new NewLayerFromMergedCommand);
}

void Morvanta::onDuplicateLayer()
{
    runOn(this, new DuplicateLayerCommand);
}

void Morvanta::onDeleteLayer()
{
    runOn(this, new DeleteLayerCommand);
}

void Morvanta::onApplyMask()
{
    runOn(this, new ApplyLayerMaskCommand);
}

void Morvanta::onDeleteMask()
{
    runOn(this, new DeleteLayerMaskCommand);
}

void Morvanta::onEnableMask()
{
    runOn(this, new EnableLayerMaskCommand(true));
}

void Morvanta::onDisableMask()
{
    runOn(this, new EnableLayerMaskCommand(false));
}

void Morvanta::onMergeDown()
{
    runOn(this, new MergeDownCommand);
}

void Morvanta::onFlatten()
{
    runOn(this, new FlattenImageCommand);
}

void Morvanta::onRasteriseLayer()
{
    runOn(this, new RasteriseLayerCommand);
}

void Morvanta::onAddMaskShowAll()
{
    // The first argument is false (no selection involved); the second picks show all (false) or
    // hide all (true).
    runOn(this, new CreateLayerMaskCommand(false, false));
}

void Morvanta::onAddMaskHideAll()
{
    runOn(this, new CreateLayerMaskCommand(false, true));
}

void Morvanta::onAddMaskShowSelection()
{
    // A selection shape still being drawn is committed first, so that isClear() sees it; the mask
    // is built from the selection only when there is one.
    commitSelectionShape();
    // m_project is checked here because selection() is read before runOn makes its own check.
    if (m_project) runOn(this, new CreateLayerMaskCommand(!m_project->selection()->isClear(), false));
}

void Morvanta::onAddMaskHideSelection()
{
    commitSelectionShape();
    if (m_project) runOn(this, new CreateLayerMaskCommand(!m_project->selection()->isClear(), true));
}

void Morvanta::onReorderLayer(int layerIdx, int targetIdx)
{
    runOn(this, new ReorderLayerCommand(layerIdx, targetIdx));
}

void Morvanta::onSelectAll()
{
    // createCommand can give null, and then nothing runs.
    if (Command* command = createCommand(QStringLiteral("SelectAllCommand"), QVariantMap())) runOn(this, command);
}

void Morvanta::onSelectNone()
{
    if (Command* command = createCommand(QStringLiteral("SelectNoneCommand"), QVariantMap())) runOn(this, command);
}

// A zero-length single shot runs the slot on a later pass of the event loop, after the current
// event's handling has returned.
void Morvanta::deleteLayerLater()
{
    QTimer::singleShot(0, this, &Morvanta::onDeleteLayer);
}

void Morvanta::mergeDownLater()
{
    QTimer::singleShot(0, this, &Morvanta::onMergeDown);
}

void Morvanta::mergeAllLater()
{
    QTimer::singleShot(0, this, &Morvanta::onFlatten);
}

void Morvanta::setSelectionFromLayer(Layer* layer)
{
    // Only a layer with pixels qualifies; the final false loads the selection from its pixels,
    // where setSelectionFromMask passes true to load it from the mask.
    if (!m_project || !layer || !layer->pixelSurface()) return;
    runOn(this, new LoadSelectionFromLayerCommand(m_project->getLayerIndex(layer), false));
}

void Morvanta::setSelectionFromMask(Layer* layer)
{
    if (!m_project || !layer || !layer->hasMask()) return;
    runOn(this, new LoadSelectionFromLayerCommand(m_project->getLayerIndex(layer), true));
}
