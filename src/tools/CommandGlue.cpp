#include "tools/CommandGlue.h"

#include "document/commands/CompositeCommand.h"
#include "document/commands/HistoryCommand.h"
#include "document/Project.h"
#include "document/commands/PropertyCommand.h"
#include "document/Tool.h"

#include <QMutexLocker>

CommandGlue::CommandGlue(QObject* parent) : QObject(parent) {}

CommandGlue::~CommandGlue()
{
    cancelCommand();
}

void CommandGlue::runCommand(Command* command, Tool* requester)
{
    if (!command) return;
    if (m_beforeRun) m_beforeRun();
    Project* p = project();
    if (!p) {
        // Nothing to run it on: it is neither executed nor kept.
        delete command;
        if (m_afterRun) m_afterRun();
        return;
    }
    Tool* tool = m_toolSource ? m_toolSource() : nullptr;
    const bool suspend = tool && tool != requester;
    // A tool with a pending edit (a transform, say) commits it when deactivated, before the command.
    if (suspend) tool->deactivate(p);
    command->run(p);
    if (suspend) tool->activate(p);
    auto* history = qobject_cast<HistoryCommand*>(command);
    if (!history || history->isDiscarded()) delete command;
    if (m_afterRun) m_afterRun();
}

void CommandGlue::endMerge(Project* p)
{
    QMutexLocker lock(&p->mutex());
    p->undoStack()->endMerge();
}

void CommandGlue::setWithUndo(const QString& name, QObject* object, const QString& property,
                              const QVariant& value)
{
    Project* p = project();
    if (!p) return;
    if (m_pending || m_pendingComposite) endCommand();
    endMerge(p);
    auto* command = new PropertyCommand(object, property);
    command->setName(name);
    command->setValue(value);
    runCommand(command, nullptr);
}

void CommandGlue::setNoUndo(QObject* object, const QString& property, const QVariant& value)
{
    if (!object) return;
    const QByteArray name = property.toUtf8();
    const QVariant current = object->property(name.constData());
    QVariant v = value;
    const int type = v.typeId();
    if (current.typeId() == QMetaType::Int && (type == QMetaType::Double || type == QMetaType::Float))
        v = QVariant(v.toInt());
    object->setProperty(name.constData(), v);
}

void CommandGlue::startCommand(const QString& name, QObject* object, const QString& property)
{
    Project* p = project();
    if (!p || m_pending) return;
    endMerge(p);
    m_pending = new PropertyCommand(object, property);
    m_pending->setName(name);
}

void CommandGlue::setUndoCommand(QObject* object, const QString& property, const QVariant& value)
{
    if (!project()) return;
    if (m_pending) {
        // Only the property being edited follows: another object's property of the same name is left
        // alone.
        if (object == m_pending->target() && property == m_pending->propertyName())
            m_pending->setValue(value);
        return;
    }
    if (m_pendingComposite) {
        auto* child = new PropertyCommand(object, property);
        child->setValue(value);
        m_pendingComposite->append(child);
    }
}

void CommandGlue::endCommand()
{
    if (!project()) return;
    if (m_pending) {
        PropertyCommand* command = m_pending;
        m_pending = nullptr;
        runCommand(command, nullptr);
        return;
    }
    if (m_pendingComposite) {
        CompositeCommand* command = m_pendingComposite;
        m_pendingComposite = nullptr;
        runCommand(command, nullptr);
    }
}

void CommandGlue::cancelCommand()
{
    delete m_pending;
    m_pending = nullptr;
    delete m_pendingComposite;
    m_pendingComposite = nullptr;
}

void CommandGlue::startCompositeCommand(const QString& name)
{
    if (!project() || m_pendingComposite) return;
    m_pendingComposite = new CompositeCommand(name);
}
