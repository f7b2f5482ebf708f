/*
 * Forwards prepare, apply, undo and redo to each child and deletes the children along with itself.
 * append drops null, so the loops never meet a null child.
 */
#include "document/commands/CompositeCommand.h"

CompositeCommand::CompositeCommand(const QString& name) : HistoryCommand(name) {}

CompositeCommand::~CompositeCommand()
{
    qDeleteAll(m_children);
}

void CompositeCommand::append(HistoryCommand* child)
{
    if (child) m_children.append(child);
}

void CompositeCommand::prepare(Project* project)
{
    for (HistoryCommand* child : m_children)
        child->prepare(project);
}

void CompositeCommand::apply(Project* project)
{
    for (HistoryCommand* child : m_children)
        child->apply(project);
}

void CompositeCommand::undo()
{
    // Undo walks the children first to last, the same order as apply.
    for (HistoryCommand* child : m_children)
        child->undo();
}

void CompositeCommand::redo()
{
    for (HistoryCommand* child : m_children)
        child->redo();
}
