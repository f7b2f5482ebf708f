// The main window's layer, mask and selection entries and their slots.
#include "app/Morvanta.h"

#include "document/Layer.h"
#include "document/NewLayerCommand.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/commands/ClearSelectionCommand.h"
#include "document/commands/CommandRegistry.h"
#include "document/commands/LayerCommands.h"
#include "document/commands/LayerMaskCommands.h"
#include "document/commands/SelectionCommands.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

void Morvanta::createLayerMenus(QMenu* edit)
{
    auto add = [this](QMenu* menu, const QString& text, const char* name, const QKeySequence& key,
                      const QString& tip, void (Morvanta::*slot)()) {
        QAction* a = menu->addAction(text, this, slot);
        a->setObjectName(QLatin1String(name));
        if (!key.isEmpty()) a->setShortcut(key);
        a->setStatusTip(tip);
        m_projectOnlyActions << a;
        return a;
    };

    edit->addSeparator();
    add(edit, tr("Select All"), "actionSelect_All", QKeySequence(tr("Ctrl+A")), tr("Select all pixels"),
        &Morvanta::onSelectAll);
    add(edit, tr("Select None"), "actionSelect_None", QKeySequence(tr("Ctrl+D")), tr("Deselect all pixels"),
        &Morvanta::onSelectNone);
    add(edit, tr("Clear Selection"), "actionClear_Selection", QKeySequence(Qt::Key_Delete),
        tr("Clear the selected pixels of the current layer"), &Morvanta::onClearSelection);

    QMenu* layer = menuBar()->addMenu(tr("&Layer"));
    layer->setObjectName(QStringLiteral("menuLayer"));
    add(layer, tr("New Layer"), "actionNew_Layer", QKeySequence(tr("Ctrl+Shift+N")),
        tr("Create a new blank layer"), &Morvanta::onNewLayer);
    add(layer, tr("New Layer From Merged"), "actionNew_Layer_From_Merged", QKeySequence(tr("Ctrl+Shift+E")),
        tr("Create a new layer from the flattened image composite"), &Morvanta::onNewLayerFromMerged);
    add(layer, tr("Duplicate Layer"), "actionDuplicate_Layer", QKeySequence(tr("Ctrl+J")),
        tr("Duplicate the current layer"), &Morvanta::onDuplicateLayer);
    add(layer, tr("Delete Layer"), "actionDelete_Layer", QKeySequence(), tr("Delete the current layer"),
        &Morvanta::onDeleteLayer);
    layer->addSeparator();
    QMenu* addMask = layer->addMenu(tr("Add Mask"));
    addMask->setObjectName(QStringLiteral("menuAdd_Mask"));
    addMask->setStatusTip(tr("Add a mask to the current layer"));
    add(addMask, tr("Reveal All"), "actionReveal_All", QKeySequence(),
        tr("Add a mask to the current layer revealing it all"), &Morvanta::onAddMaskShowAll);
    add(addMask, tr("Hide All"), "actionHide_All", QKeySequence(),
        tr("Add a mask to the current layer hiding it all"), &Morvanta::onAddMaskHideAll);
    add(addMask, tr("Reveal Selection"), "actionReveal_Selection", QKeySequence(),
        tr("Add a mask to the current layer revealing just the selection"),
        &Morvanta::onAddMaskShowSelection);
    add(addMask, tr("Hide Selection"), "actionHide_Selection", QKeySequence(),
        tr("Add a mask to the current layer hiding just the selection"), &Morvanta::onAddMaskHideSelection);
    add(layer, tr("Apply Mask"), "actionApply_Mask", QKeySequence(),
        tr("Bake the layer mask into the alpha channel of the layer"), &Morvanta::onApplyMask);
    add(layer, tr("Delete Mask"), "actionDelete_Mask", QKeySequence(),
        tr("Remove the layer mask without applying it"), &Morvanta::onDeleteMask);
    layer->addSeparator();
    add(layer, tr("Merge Down"), "actionMerge_Down", QKeySequence(tr("Ctrl+E")),
        tr("Merge the current layer onto the layer beneath"), &Morvanta::onMergeDown);
    add(layer, tr("Merge All Layers"), "actionMerge_All_Layers", QKeySequence(),
        tr("Merge all the layers together into a single one"), &Morvanta::onFlatten);
}

namespace {

// Hands the command to the window's runner with no requesting tool; nothing without a project.
void runOn(Morvanta* window, Command* command)
{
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
    runOn(this, new CreateLayerMaskCommand(false, false));
}

void Morvanta::onAddMaskHideAll()
{
    runOn(this, new CreateLayerMaskCommand(false, true));
}

void Morvanta::onAddMaskShowSelection()
{
    if (m_project) runOn(this, new CreateLayerMaskCommand(!m_project->selection()->isClear(), false));
}

void Morvanta::onAddMaskHideSelection()
{
    if (m_project) runOn(this, new CreateLayerMaskCommand(!m_project->selection()->isClear(), true));
}

void Morvanta::onReorderLayer(int layerIdx, int targetIdx)
{
    runOn(this, new ReorderLayerCommand(layerIdx, targetIdx));
}

void Morvanta::onSelectAll()
{
    if (Command* command = createCommand(QStringLiteral("SelectAllCommand"), QVariantMap())) runOn(this, command);
}

void Morvanta::onSelectNone()
{
    if (Command* command = createCommand(QStringLiteral("SelectNoneCommand"), QVariantMap())) runOn(this, command);
}

void Morvanta::onClearSelection()
{
    runOn(this, new ClearSelectionCommand(QColor(0, 0, 0, 0)));
}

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
    if (!m_project || !layer || !layer->pixelSurface()) return;
    runOn(this, new LoadSelectionFromLayerCommand(m_project->getLayerIndex(layer), false));
}

void Morvanta::setSelectionFromMask(Layer* layer)
{
    if (!m_project || !layer || !layer->hasMask()) return;
    runOn(this, new LoadSelectionFromLayerCommand(m_project->getLayerIndex(layer), true));
}
