#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>

class Command;
class CompositeCommand;
class Project;
class PropertyCommand;
class Tool;

// The main window's command running and property glue: runCommand runs a command on the current
// project with the tool protocol around it and disposes of it; the declarative controls change
// native properties by name through the other operations, each undoable change wrapped in a property
// command, optionally drawn out over a drag, or grouped in a composite command. The window forwards
// its MainWindow operations here and supplies the hooks. GUI thread only.
class CommandGlue : public QObject
{
    Q_OBJECT
public:
    explicit CommandGlue(QObject* parent = nullptr);
    ~CommandGlue() override;

    void setProjectSource(std::function<Project*()> source) { m_projectSource = std::move(source); }
    void setToolSource(std::function<Tool*()> source) { m_toolSource = std::move(source); }
    // Run before every command (colour dropping off) and after it (menu action states).
    void setBeforeRun(std::function<void()> hook) { m_beforeRun = std::move(hook); }
    void setAfterRun(std::function<void()> hook) { m_afterRun = std::move(hook); }

    // Takes ownership of the command in every case: the history keeps a history command that was not
    // discarded; anything else is deleted here. Without a project the command is deleted unrun.
    void runCommand(Command* command, Tool* requester);
    void setWithUndo(const QString& name, QObject* object, const QString& property, const QVariant& value);
    static void setNoUndo(QObject* object, const QString& property, const QVariant& value);
    void startCommand(const QString& name, QObject* object, const QString& property);
    void setUndoCommand(QObject* object, const QString& property, const QVariant& value);
    void endCommand();
    void cancelCommand();
    void startCompositeCommand(const QString& name);

    PropertyCommand* pendingCommand() const { return m_pending; }
    CompositeCommand* pendingCompositeCommand() const { return m_pendingComposite; }

private:
    Project* project() const { return m_projectSource ? m_projectSource() : nullptr; }
    void endMerge(Project* project);

    PropertyCommand* m_pending = nullptr;
    CompositeCommand* m_pendingComposite = nullptr;
    std::function<Project*()> m_projectSource;
    std::function<Tool*()> m_toolSource;
    std::function<void()> m_beforeRun;
    std::function<void()> m_afterRun;
};
