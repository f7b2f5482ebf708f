#include "document/commands/UndoCommandCommand.h"

#include "document/Project.h"

UndoCommandCommand::UndoCommandCommand(const QString& name) : Command(name) {}

void UndoCommandCommand::run(Project* project)
{
    if (project) project->undo();
}
