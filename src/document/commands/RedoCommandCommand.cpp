#include "document/commands/RedoCommandCommand.h"

#include "document/Project.h"

RedoCommandCommand::RedoCommandCommand(const QString& name) : Command(name) {}

void RedoCommandCommand::run(Project* project)
{
    if (project) project->redo();
}
