/*
 * Stores the command's name and emits nameChanged only when a different name is set.
 */
#include "document/commands/Command.h"

Command::Command(const QString& name) : m_name(name) {}

Command::~Command() = default;

void Command::setName(const QString& name)
{
    if (name == m_name) return;
    m_name = name;
    Q_EMIT nameChanged();
}
