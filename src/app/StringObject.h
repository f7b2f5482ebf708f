#pragma once

#include <QObject>
#include <QString>

// One text as an object, for list models of the declarative documents.
class StringObject : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
public:
    explicit StringObject(const QString& name, QObject* parent = nullptr) : QObject(parent), m_name(name) {}
    QString name() const { return m_name; }

private:
    QString m_name;
};
