#pragma once

#include "document/commands/HistoryCommand.h"

#include <QPointer>
#include <QVariant>

// One change of a Qt property of any object, set by name. Consecutive changes of the same property of
// the same object merge into one history step (a drag that sends many values).
class PropertyCommand : public HistoryCommand
{
    Q_OBJECT
public:
    // Records the property's current value as the old value; the new value is invalid until setValue.
    PropertyCommand(QObject* target, const QString& propertyName);
    ~PropertyCommand() override;

    // Stores the new value and applies it at once. A floating-point value for a property whose old
    // value is an int becomes an int by Qt's variant conversion (which rounds: 2.6 gives 3).
    void setValue(const QVariant& value);

    QString propertyName() const { return m_propertyName; }
    QObject* target() const { return m_target; }
    QVariant newValue() const { return m_newValue; }
    QVariant oldValue() const { return m_oldValue; }

    void undo() override;
    void redo() override;
    bool mergeWith(HistoryCommand* newer) override;

private:
    QPointer<QObject> m_target;
    QString m_propertyName;
    QVariant m_newValue;
    QVariant m_oldValue;
};
