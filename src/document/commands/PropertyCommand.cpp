/*
 * Records one property change by name. The constructor reads the old value, setValue stores and
 * applies the new one, and undo and redo write one or the other. Merging a newer command for the
 * same target and property keeps this command's old value.
 */
#include "document/commands/PropertyCommand.h"

PropertyCommand::PropertyCommand(QObject* target, const QString& propertyName)
    : m_target(target), m_propertyName(propertyName)
{
    setMergeId(PropertyMergeId);
    if (target) m_oldValue = target->property(propertyName.toUtf8().constData());
}

PropertyCommand::~PropertyCommand() = default;

void PropertyCommand::setValue(const QVariant& value)
{
    m_newValue = value;
    const int valueType = value.metaType().id();
    if (m_oldValue.metaType().id() == QMetaType::Int &&
        (valueType == QMetaType::Double || valueType == QMetaType::Float))
        m_newValue.convert(QMetaType::fromType<int>());
    redo();
}

void PropertyCommand::undo()
{
    if (m_target) m_target->setProperty(m_propertyName.toUtf8().constData(), m_oldValue);
}

void PropertyCommand::redo()
{
    if (m_target) m_target->setProperty(m_propertyName.toUtf8().constData(), m_newValue);
}

bool PropertyCommand::mergeWith(HistoryCommand* newer)
{
    auto* other = qobject_cast<PropertyCommand*>(newer);
    // Only the newer value is taken, so one undo returns to the value from before the whole drag.
    if (!other || other->m_target != m_target || other->m_propertyName != m_propertyName) return false;
    m_newValue = other->m_newValue;
    return true;
}
