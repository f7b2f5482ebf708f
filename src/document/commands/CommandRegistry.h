#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>

class Command;
class QObject;

// Builds commands by class name: a process-wide table from class name to a factory that constructs
// the command in its default state and then sets its Qt properties from a property map. Filled on the
// GUI thread at start-up before the main window exists and only read afterwards, so it takes no lock.
using CommandFactory = std::function<Command*(const QVariantMap& properties)>;

// Puts the factory under the name; a name registered again replaces the earlier factory.
void registerCommand(const QString& className, CommandFactory factory);
// Registers every command of the document library that callers may create by name.
void registerCommands();
// Called at exit; the table lives as long as the process.
void unregisterCommands();
// A new command owned by the caller, or null when the name is not registered.
Command* createCommand(const QString& className, const QVariantMap& properties = QVariantMap());
// Sets each entry of the map as a Qt property of the object, in ascending key order. A value the
// property's type cannot take leaves the property as it was; a key that names no declared property
// becomes a dynamic property with no effect on a command.
void applyProperties(QObject* object, const QVariantMap& properties);

// The factory of a class with a default constructor: construct, apply the map, return.
template<typename T>
CommandFactory defaultCommandFactory()
{
    return [](const QVariantMap& properties) -> Command* {
        auto* command = new T;
        applyProperties(command, properties);
        return command;
    };
}
