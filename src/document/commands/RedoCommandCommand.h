#pragma once

#include "document/commands/Command.h"

// Redoes one step of the project's history (with its status tip); not a history step itself.
class RedoCommandCommand : public Command
{
    Q_OBJECT
public:
    explicit RedoCommandCommand(const QString& name = QString());
    void run(Project* project) override;
};
