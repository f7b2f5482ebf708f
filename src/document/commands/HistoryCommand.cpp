#include "document/commands/HistoryCommand.h"

#include "document/Project.h"

HistoryCommand::HistoryCommand(const QString& name) : Command(name) {}

HistoryCommand::~HistoryCommand()
{
    delete m_subObject;
}

void HistoryCommand::run(Project* project)
{
    if (!project) return;
    // Strokes still queued for the command thread are steps made before this one: what prepare reads
    // (a render, a copy of a layer or its mask) must hold them. A stroke itself queues behind them.
    if (!runsOnCommandThread()) project->flushCommands();
    m_layerIndex = project->getLayerIndex(project->currentLayer());
    prepare(project);
    if (m_discarded) return;
    project->submitCommand(this);
}

void HistoryCommand::prepare(Project*) {}

void HistoryCommand::apply(Project*)
{
    if (!m_discarded) redo();
}

bool HistoryCommand::runsOnCommandThread() const
{
    return false;
}

bool HistoryCommand::mergeWith(HistoryCommand*)
{
    return false;
}

void HistoryCommand::setSubObject(QObject* object)
{
    if (object == m_subObject) return;
    delete m_subObject;
    m_subObject = object;
}
