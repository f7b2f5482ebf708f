#pragma once

#include "document/commands/Command.h"

// Undoes one step of the project's history (with its status tip); not a history step itself.
class UndoCommandCommand : public Command
{
    Q_OBJECT
public:
    explicit UndoCommandCommand(const QString& name = QString());
    void run(Project* project) override;
};
