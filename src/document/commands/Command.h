#pragma once

#include <QObject>
#include <QString>

class Project;

// Base of every command: a named action run on a project through MainWindow::runCommand.
class Command : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
public:
    explicit Command(const QString& name = QString());
    ~Command() override;

    QString name() const { return m_name; }
    void setName(const QString& name);

    virtual void run(Project* project) = 0;

Q_SIGNALS:
    void nameChanged();

private:
    QString m_name;
};
