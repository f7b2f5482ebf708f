#include "document/commands/UndoCommandCommand.h"

#include "document/Project.h"
#include "document/UndoStack.h"
#include "document/commands/HistoryCommand.h"

UndoCommandCommand::UndoCommandCommand(const QString& name) : Command(name) {}

void UndoCommandCommand::run(Project* project)
{
    if (!project) return;
    // Strokes still queued are steps of the history first; then the step to undo makes what it
    // needs (off the GUI thread where that takes long) before it is undone under the project lock.
    project->flushCommands();
    UndoStack* stack = project->undoStack();
    if (HistoryCommand* command = stack->command(stack->index() - 1)) command->prepareUndo(project);
    project->undo();
}
