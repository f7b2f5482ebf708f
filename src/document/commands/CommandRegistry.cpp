/*
 * Keeps a process-wide map from class name to factory, fills it with the document library's
 * commands, and turns a name plus a property map into a new command. registerCommands must have
 * run before createCommand finds any name. Every factory here constructs its command and then
 * passes the map through applyProperties. applyProperties converts each value to the declared
 * property's type before writing it, and stores keys it does not recognise as dynamic properties.
 */
#include "document/commands/CommandRegistry.h"

#include "document/commands/Command.h"
#include "document/commands/NewLayerCommand.h"
#include "document/commands/RedoCommandCommand.h"
#include "document/commands/UndoCommandCommand.h"
#include "document/commands/CanvasCommands.h"
#include "document/commands/ClearSelectionCommand.h"
#include "document/commands/ClipboardCommands.h"
#include "document/commands/FillCommands.h"
#include "document/commands/LayerCommands.h"
#include "document/commands/LayerMaskCommands.h"
#include "document/commands/SelectionCommands.h"
#include "document/commands/TransformCommands.h"

#include <QMap>
#include <QMetaProperty>

namespace {

QMap<QString, CommandFactory>& registry()
{
    // A function-local static is built on first use, so registering does not depend on the order
    // in which static objects in other files are initialised.
    static QMap<QString, CommandFactory> table;
    return table;
}

} // namespace

void registerCommand(const QString& className, CommandFactory factory)
{
    // An empty std::function is dropped rather than stored, so createCommand never calls an empty
    // factory.
    if (!factory) return;
    registry().insert(className, std::move(factory));
}

void registerCommands()
{
    registerCommand(QStringLiteral("MoveSelectionCommand"), defaultCommandFactory<MoveSelectionCommand>());
    registerCommand(QStringLiteral("SelectBoxCommand"), defaultCommandFactory<SelectBoxCommand>());
    registerCommand(QStringLiteral("SelectEllipseCommand"), defaultCommandFactory<SelectEllipseCommand>());
    registerCommand(QStringLiteral("SelectLassoCommand"), defaultCommandFactory<SelectLassoCommand>());
    registerCommand(QStringLiteral("SelectAllCommand"), defaultCommandFactory<SelectAllCommand>());
    registerCommand(QStringLiteral("SelectNoneCommand"), defaultCommandFactory<SelectNoneCommand>());
    registerCommand(QStringLiteral("LoadSelectionFromLayerCommand"),
                    defaultCommandFactory<LoadSelectionFromLayerCommand>());
    // Undo and redo are given a translated name at construction, unlike the entries built by the
    // default constructor. The map is still applied afterwards, so a name entry in it overrides
    // the translated name.
    registerCommand(QStringLiteral("UndoCommandCommand"), [](const QVariantMap& properties) -> Command* {
        auto* command = new UndoCommandCommand(QObject::tr("Undo"));
        applyProperties(command, properties);
        return command;
    });
    registerCommand(QStringLiteral("RedoCommandCommand"), [](const QVariantMap& properties) -> Command* {
        auto* command = new RedoCommandCommand(QObject::tr("Redo"));
        applyProperties(command, properties);
        return command;
    });
    registerCommand(QStringLiteral("CopyCommand"), defaultCommandFactory<CopyCommand>());
    registerCommand(QStringLiteral("CutCommand"), defaultCommandFactory<CutCommand>());
    registerCommand(QStringLiteral("PasteCommand"), defaultCommandFactory<PasteCommand>());
    registerCommand(QStringLiteral("ClearSelectionCommand"), defaultCommandFactory<ClearSelectionCommand>());
    registerCommand(QStringLiteral("NewLayerCommand"), defaultCommandFactory<NewLayerCommand>());
    registerCommand(QStringLiteral("DuplicateLayerCommand"), defaultCommandFactory<DuplicateLayerCommand>());
    registerCommand(QStringLiteral("DeleteLayerCommand"), defaultCommandFactory<DeleteLayerCommand>());
    registerCommand(QStringLiteral("MoveLayerCommand"), defaultCommandFactory<MoveLayerCommand>());
    registerCommand(QStringLiteral("CreateLayerMaskCommand"), defaultCommandFactory<CreateLayerMaskCommand>());
    registerCommand(QStringLiteral("DeleteLayerMaskCommand"), defaultCommandFactory<DeleteLayerMaskCommand>());
    registerCommand(QStringLiteral("MergeDownCommand"), defaultCommandFactory<MergeDownCommand>());
    registerCommand(QStringLiteral("FlattenImageCommand"), defaultCommandFactory<FlattenImageCommand>());
    registerCommand(QStringLiteral("TransformCommand"), defaultCommandFactory<TransformCommand>());
    registerCommand(QStringLiteral("ResizeCanvasCommand"), defaultCommandFactory<ResizeCanvasCommand>());
    registerCommand(QStringLiteral("FloodFillCommand"), defaultCommandFactory<FloodFillCommand>());
    registerCommand(QStringLiteral("FloodFillSelectionCommand"), defaultCommandFactory<FloodFillSelectionCommand>());
}

void unregisterCommands() {}

Command* createCommand(const QString& className, const QVariantMap& properties)
{
    // An unregistered name, or any name asked for before registerCommands has run, yields null.
    const auto it = registry().constFind(className);
    if (it == registry().constEnd()) return nullptr;
    return it.value()(properties);
}

void applyProperties(QObject* object, const QVariantMap& properties)
{
    if (!object) return;
    const QMetaObject* meta = object->metaObject();
    // QVariantMap iterates in ascending key order.
    for (auto it = properties.constBegin(); it != properties.constEnd(); ++it) {
        // Qt looks properties up by byte-string name, so each key is converted to Latin-1 first.
        const QByteArray key = it.key().toLatin1();
        // indexOfProperty searches the class and its bases and returns -1 for a name declared in
        // neither.
        const int index = meta->indexOfProperty(key.constData());
        if (index >= 0) {
            const QMetaProperty property = meta->property(index);
            QVariant value = it.value();
            // A value of the wrong type that the property's type cannot take keeps the default.
            // A QVariant property takes any value as it is.
            const bool anyValue = property.metaType().id() == QMetaType::QVariant;
            // convert changes value in place, so it is the converted value that gets written. For
            // example, the QString "12" given for the int property blendMode converts to 12 and is
            // written, while "abc" fails to convert and the entry is skipped.
            if (!anyValue && value.metaType() != property.metaType() && !value.convert(property.metaType())) continue;
            property.write(object, value);
        } else {
            // Reached only for undeclared names, so no declared property is ever written without
            // the type check above.
            object->setProperty(key.constData(), it.value());
        }
    }
}
