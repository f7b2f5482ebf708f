#pragma once

#include "document/commands/HistoryCommand.h"

#include <QList>

// Several history commands run as one step: prepared, applied, undone and redone together, each in
// list order. Owns its children.
class CompositeCommand : public HistoryCommand
{
    Q_OBJECT
public:
    explicit CompositeCommand(const QString& name = QString());
    ~CompositeCommand() override;

    // Takes ownership.
    void append(HistoryCommand* child);
    const QList<HistoryCommand*>& children() const { return m_children; }

    void prepare(Project* project) override;
    void apply(Project* project) override;
    void undo() override;
    void redo() override;

private:
    QList<HistoryCommand*> m_children;
};
