#include "document/commands/RedoCommandCommand.h"

#include "document/Project.h"
#include "document/UndoStack.h"
#include "document/commands/HistoryCommand.h"

RedoCommandCommand::RedoCommandCommand(const QString& name) : Command(name) {}

void RedoCommandCommand::run(Project* project)
{
    if (!project) return;
    // Strokes still queued are steps of the history first; then the step to redo makes what it
    // needs (off the GUI thread where that takes long) before it is redone under the project lock.
    project->flushCommands();
    UndoStack* stack = project->undoStack();
    if (HistoryCommand* command = stack->command(stack->index())) command->prepareRedo(project);
    project->redo();
}
