#include "tools/CommandGlue.h"

#include "document/commands/CompositeCommand.h"
#include "document/commands/HistoryCommand.h"
#include "document/Project.h"
#include "document/commands/PropertyCommand.h"
#include "document/commands/RedoCommandCommand.h"
#include "document/commands/UndoCommandCommand.h"
#include "document/Tool.h"
#include "tools/selection/SelectionToolBase.h"

#include <QMutexLocker>

CommandGlue::CommandGlue(QObject* parent) : QObject(parent) {}

CommandGlue::~CommandGlue()
{
    cancelCommand();
}

void CommandGlue::runCommand(Command* command, Tool* requester)
{
    if (!command) return;
    // An edit still waiting for its commit was made before this command: its step comes first.
    endPending();
    execute(command, requester);
}

void CommandGlue::execute(Command* command, Tool* requester, bool suspendTool)
{
    if (m_beforeRun) m_beforeRun();
    Project* p = project();
    if (!p) {
        // Nothing to run it on: it is neither executed nor kept.
        delete command;
        if (m_afterRun) m_afterRun();
        return;
    }
    Tool* tool = m_toolSource ? m_toolSource() : nullptr;
    const bool suspend = suspendTool && tool && tool != requester;
    // A tool with a pending edit (a transform, say) commits it when deactivated, before the command;
    // around an undo or redo it is told so, and a pending state that is no edit (a crop frame) stays.
    const bool stepping =
        dynamic_cast<UndoCommandCommand*>(command) || dynamic_cast<RedoCommandCommand*>(command);
    if (suspend) {
        tool->setSteppingHistory(stepping);
        tool->deactivate(p);
    }
    command->run(p);
    if (suspend) {
        tool->activate(p);
        tool->setSteppingHistory(false);
    }
    auto* history = qobject_cast<HistoryCommand*>(command);
    if (!history || history->isDiscarded()) delete command;
    if (m_afterRun) m_afterRun();
}

void CommandGlue::endMerge(Project* p)
{
    QMutexLocker lock(&p->mutex());
    p->undoStack()->endMerge();
}

void CommandGlue::commitPending()
{
    PropertyCommand* command = m_pending;
    m_pending = nullptr;
    // A press that never moved anything records nothing.
    if (!command->newValue().isValid()) {
        delete command;
        return;
    }
    execute(command, nullptr, !pressHeld());
}

void CommandGlue::commitComposite()
{
    CompositeCommand* command = m_pendingComposite;
    m_pendingComposite = nullptr;
    if (command->children().isEmpty()) {
        delete command;
        return;
    }
    execute(command, nullptr, !pressHeld());
}

void CommandGlue::endPending()
{
    if (!project()) {
        // The project they were made on is gone.
        cancelCommand();
        return;
    }
    if (m_pending) {
        m_interrupted = {m_pending->target(), m_pending->propertyName(), m_pending->name()};
        commitPending();
    }
    if (m_pendingComposite) commitComposite();
}

void CommandGlue::closePending()
{
    endPending();
    m_interrupted = {};
}

void CommandGlue::startProperty(Project* p, const QString& name, QObject* object, const QString& property)
{
    endMerge(p);
    m_pending = new PropertyCommand(object, property);
    m_pending->setName(name);
}

void CommandGlue::setWithUndo(const QString& name, QObject* object, const QString& property,
                              const QVariant& value)
{
    Project* p = project();
    if (!p) return;
    endPending();
    endMerge(p);
    auto* command = new PropertyCommand(object, property);
    command->setName(name);
    command->setValue(value);
    execute(command, nullptr);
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
    if (!p) return;
    if (m_pending) {
        m_interrupted = {m_pending->target(), m_pending->propertyName(), m_pending->name()};
        commitPending();
    }
    startProperty(p, name, object, property);
}

bool CommandGlue::selectionShapePending() const
{
    auto* tool = qobject_cast<SelectionToolBase*>(m_toolSource ? m_toolSource() : nullptr);
    Project* p = project();
    if (!tool || !p || !tool->isActive() || tool->project() != p) return false;
    return tool->hasMadeSelection() || tool->dragState() != SelectionToolBase::Idle;
}

void CommandGlue::commitSelectionShape()
{
    if (!selectionShapePending()) return;
    Tool* tool = m_toolSource();
    Project* p = project();
    // Deactivation commits the shape (a drag still under way finished as a release) through
    // runCommand with the tool as requester; the tool stays current.
    tool->deactivate(p);
    tool->activate(p);
}

bool CommandGlue::hasPendingChange() const
{
    return (m_pending && m_pending->newValue().isValid()) ||
           (m_pendingComposite && !m_pendingComposite->children().isEmpty());
}

bool CommandGlue::isPending(QObject* object, const QString& property) const
{
    return m_pending && object && m_pending->target() == object && m_pending->propertyName() == property;
}

bool CommandGlue::setUndoCommand(QObject* object, const QString& property, const QVariant& value)
{
    Project* p = project();
    if (!p) return false;
    if (m_pending) {
        // Only the property being edited follows: another object's property of the same name is left
        // alone.
        if (!isPending(object, property)) return false;
        m_pending->setValue(value);
        return true;
    }
    if (m_pendingComposite) {
        auto* child = new PropertyCommand(object, property);
        child->setValue(value);
        m_pendingComposite->append(child);
        return true;
    }
    if (object && m_interrupted.object == object && m_interrupted.property == property) {
        // The drag goes on after its step was ended under it: the rest is a step of its own.
        const QString name = m_interrupted.name;
        m_interrupted = {};
        startProperty(p, name, object, property);
        m_pending->setValue(value);
        return true;
    }
    return false;
}

void CommandGlue::endCommand()
{
    if (!project()) return;
    m_interrupted = {};
    if (m_pending) {
        commitPending();
        return;
    }
    if (m_pendingComposite) commitComposite();
}

void CommandGlue::endCommand(QObject* object, const QString& property)
{
    if (!project()) return;
    if (m_interrupted.object == object && m_interrupted.property == property) m_interrupted = {};
    if (isPending(object, property)) commitPending();
}

void CommandGlue::cancelCommand()
{
    delete m_pending;
    m_pending = nullptr;
    delete m_pendingComposite;
    m_pendingComposite = nullptr;
    m_interrupted = {};
}

void CommandGlue::cancelCommand(QObject* object, const QString& property)
{
    if (m_interrupted.object == object && m_interrupted.property == property) m_interrupted = {};
    if (!isPending(object, property)) return;
    delete m_pending;
    m_pending = nullptr;
}

void CommandGlue::startCompositeCommand(const QString& name)
{
    if (!project()) return;
    endPending();
    m_pendingComposite = new CompositeCommand(name);
}
