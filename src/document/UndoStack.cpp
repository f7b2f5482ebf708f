#include "document/UndoStack.h"

#include "document/commands/HistoryCommand.h"
#include "document/Project.h"
#include "document/ProjectFilterComputeHost.h"
#include "filters/MainWindow.h"

UndoStack::UndoStack(Project* project, QObject* parent) : QObject(parent), m_project(project)
{
    // Every project builds its undo stack, so the background filter computation (a library below)
    // can reach projects and make filter commands as soon as the first project exists.
    ProjectFilterComputeHost::install();
}

UndoStack::~UndoStack()
{
    qDeleteAll(m_commands);
}

void UndoStack::push(HistoryCommand* command)
{
    if (!command || command->isDiscarded()) return;
    const int oldIndex = index();
    const int oldClean = cleanIndex();
    const int oldCount = count();
    int idx = oldIndex;
    int clean = oldClean;

    while (m_commands.size() > idx)
        delete m_commands.takeLast();

    // A change merged into the step the file matches would leave the document looking unmodified,
    // so the clean step never takes a merge; the change becomes a step of its own. A merge also
    // comes before the limit, so that it never costs the oldest step.
    HistoryCommand* top = m_commands.isEmpty() ? nullptr : m_commands.last();
    const bool merged = top && idx != clean && top->mergeId() != 0 && top->mergeId() == command->mergeId() &&
                        top->mergeWith(command);
    if (merged) {
        command->setDiscarded(true);
    } else {
        if (m_limit >= 1 && m_commands.size() >= m_limit) {
            delete m_commands.takeFirst();
            idx -= 1;
            clean = qMax(-1, clean - 1);
        }
        if (idx < clean) clean = -1;
        endMerge();
        m_commands.append(command);
        idx += 1;
    }
    m_count.store(int(m_commands.size()), std::memory_order_relaxed);
    m_index.store(idx, std::memory_order_relaxed);
    m_cleanIndex.store(clean, std::memory_order_relaxed);

    if (oldIndex == oldClean) Q_EMIT cleanStateChanged(false);
    if (idx == 1 && oldIndex != 1) Q_EMIT canUndoChanged(true);
    if (oldIndex < oldCount) Q_EMIT canRedoChanged(false);
}

void UndoStack::undo()
{
    const int oldIndex = index();
    if (oldIndex <= 0) return;
    const int idx = oldIndex - 1;
    HistoryCommand* cmd = m_commands.at(idx);
    cmd->undo();
    m_index.store(idx, std::memory_order_relaxed);
    afterStep(cmd, tr("Undoing: %1"));

    const int clean = cleanIndex();
    if (oldIndex == count()) Q_EMIT canRedoChanged(true);
    if (idx == 0) Q_EMIT canUndoChanged(false);
    if (idx == clean || oldIndex == clean) Q_EMIT cleanStateChanged(idx == clean);
}

void UndoStack::redo()
{
    const int oldIndex = index();
    if (oldIndex >= count()) return;
    HistoryCommand* cmd = m_commands.at(oldIndex);
    cmd->redo();
    const int idx = oldIndex + 1;
    m_index.store(idx, std::memory_order_relaxed);
    afterStep(cmd, tr("Redoing: %1"));

    const int clean = cleanIndex();
    if (oldIndex == 0) Q_EMIT canUndoChanged(true);
    if (idx == count()) Q_EMIT canRedoChanged(false);
    if (idx == clean || oldIndex == clean) Q_EMIT cleanStateChanged(idx == clean);
}

void UndoStack::afterStep(HistoryCommand* command, const QString& tip)
{
    if (MainWindow* window = mainWindow) window->showStatusTip(tip.arg(command->name()), false);
    if (m_project) m_project->setCurrentLayerIndex(command->layerIndex());
}

void UndoStack::setClean()
{
    const int idx = index();
    if (cleanIndex() == idx) return;
    m_cleanIndex.store(idx, std::memory_order_relaxed);
    Q_EMIT cleanStateChanged(true);
}

void UndoStack::endMerge()
{
    if (!m_commands.isEmpty()) m_commands.last()->setMergeId(0);
}
