#include "document/UndoStack.h"

#include "document/HistoryCommand.h"
#include "document/Project.h"
#include "document/ProjectFilterComputeHost.h"
#include "filters/MainWindow.h"

UndoStack::UndoStack(Project* project) : m_project(project) {}

UndoStack::~UndoStack()
{
    qDeleteAll(m_commands);
}

void UndoStack::push(HistoryCommand* command)
{
    if (!command || command->isDiscarded()) return;
    const int oldIndex = m_index, oldClean = m_cleanIndex, oldCount = m_commands.size();
    while (m_commands.size() > m_index) delete m_commands.takeLast();
    if (m_limit >= 1 && m_commands.size() >= m_limit) {
        delete m_commands.takeFirst();
        --m_index;
        --m_cleanIndex;
    }
    if (m_index < m_cleanIndex) m_cleanIndex = -1;
    HistoryCommand* top = m_index > 0 ? m_commands.at(m_index - 1) : nullptr;
    if (top && top->mergeId() != 0 && top->mergeId() == command->mergeId() && top->mergeWith(command)) {
        command->setDiscarded(true);
    } else {
        endMerge();
        m_commands.append(command);
        ++m_index;
    }
    if (oldIndex == oldClean) Q_EMIT cleanStateChanged(false);
    if (m_index == 1) Q_EMIT canUndoChanged(true);
    if (oldIndex < oldCount) Q_EMIT canRedoChanged(false);
}

void UndoStack::undo()
{
    if (m_index == 0) return;
    const int oldIndex = m_index;
    --m_index;
    HistoryCommand* cmd = m_commands.at(m_index);
    cmd->undo();
    if (mainWindow) mainWindow->showStatusTip(tr("Undoing: %1").arg(cmd->name()), false);
    if (m_project) m_project->setCurrentLayerIndex(cmd->layerIndex());
    if (oldIndex == m_commands.size()) Q_EMIT canRedoChanged(true);
    if (m_index == 0) Q_EMIT canUndoChanged(false);
    if (m_index == m_cleanIndex || oldIndex == m_cleanIndex) Q_EMIT cleanStateChanged(m_index == m_cleanIndex);
}

void UndoStack::redo()
{
    if (m_index == m_commands.size()) return;
    const int oldIndex = m_index;
    HistoryCommand* cmd = m_commands.at(m_index);
    cmd->redo();
    ++m_index;
    if (mainWindow) mainWindow->showStatusTip(tr("Redoing: %1").arg(cmd->name()), false);
    if (m_project) m_project->setCurrentLayerIndex(cmd->layerIndex());
    if (oldIndex == 0) Q_EMIT canUndoChanged(true);
    if (m_index == m_commands.size()) Q_EMIT canRedoChanged(false);
    if (m_index == m_cleanIndex || oldIndex == m_cleanIndex) Q_EMIT cleanStateChanged(m_index == m_cleanIndex);
}

void UndoStack::setClean()
{
    if (m_cleanIndex == m_index) return;
    m_cleanIndex = m_index;
    Q_EMIT cleanStateChanged(true);
}

void UndoStack::endMerge()
{
    if (m_index > 0) m_commands.at(m_index - 1)->setMergeId(0);
}
