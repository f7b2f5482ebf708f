/*
 * Holds the insertion that new-layer commands share. prepareInsertion records the project and the
 * layer current at prepare time. Redo inserts m_layer relative to that reference and makes it
 * current; undo removes it. m_applied is true while the document holds the layer, and otherwise
 * the destructor deletes it.
 */
#include "document/commands/NewLayerCommand.h"

#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "document/layers/TextLayer.h"

NewLayerCommand::NewLayerCommand() : HistoryCommand(tr("New Layer")) {}

NewLayerCommand::NewLayerCommand(const QString& name) : HistoryCommand(name) {}

NewLayerCommand::~NewLayerCommand()
{
    if (!m_applied) delete m_layer;
}

void NewLayerCommand::prepareInsertion(Project* project)
{
    m_project = project;
    m_reference = project ? project->currentLayer() : nullptr;
}

void NewLayerCommand::prepare(Project* project)
{
    prepareInsertion(project);
    if (!project) {
        setDiscarded(true);
        return;
    }
    // Any layerType other than text or paint discards the step.
    if (m_layerType == Layer::LayerType_Text)
        m_layer = new TextLayer(project);
    else if (m_layerType == Layer::LayerType_Paint)
        m_layer = new BitmapLayer(project, 0, 0);
    else
        setDiscarded(true);
}

void NewLayerCommand::redo()
{
    if (!m_project || !m_layer) return;
    m_project->insertLayer(m_layer, m_reference);
    m_project->setCurrentLayer(m_layer);
    m_applied = true;
}

void NewLayerCommand::undo()
{
    if (!m_project || !m_layer) return;
    // Read before removal, so the layer that then sits at the same index becomes current.
    const int index = m_project->getLayerIndex(m_layer);
    const bool wasCurrent = m_project->currentLayer() == m_layer;
    m_project->removeLayer(m_layer);
    if (wasCurrent) m_project->setCurrentLayerIndex(index);
    m_applied = false;
}
