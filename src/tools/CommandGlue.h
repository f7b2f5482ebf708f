#pragma once

#include <QObject>
#include <QPointer>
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
//
// Every user action lands as a step of its own, in the order made: an edit still pending (a slider's
// step waits half a second after its release for a double-click) is ended as its own step before any
// other command starts or runs, before another edit is started, and whenever the window asks
// (endPending: before undo, a switch of project, a filter edit). A drag whose step was ended that way
// under it goes on as a new step of the same name. A pending edit that never received a value, or a
// composite that received none, leaves no step.
class CommandGlue : public QObject
{
    Q_OBJECT
public:
    explicit CommandGlue(QObject* parent = nullptr);
    ~CommandGlue() override;

    void setProjectSource(std::function<Project*()> source) { m_projectSource = std::move(source); }
    void setToolSource(std::function<Tool*()> source) { m_toolSource = std::move(source); }
    // Whether a button is held on the canvas (a stroke or a drag of the tool under way).
    void setPressSource(std::function<bool()> source) { m_pressSource = std::move(source); }
    // Run before every command (colour dropping off) and after it (menu action states).
    void setBeforeRun(std::function<void()> hook) { m_beforeRun = std::move(hook); }
    void setAfterRun(std::function<void()> hook) { m_afterRun = std::move(hook); }

    // Takes ownership of the command in every case: the history keeps a history command that was not
    // discarded; anything else is deleted here. Without a project the command is deleted unrun. A
    // pending edit is ended first, so that the command's step comes after it.
    void runCommand(Command* command, Tool* requester);
    void setWithUndo(const QString& name, QObject* object, const QString& property, const QVariant& value);
    static void setNoUndo(QObject* object, const QString& property, const QVariant& value);
    // Ends a pending property edit (as its own step) before it starts the new one.
    void startCommand(const QString& name, QObject* object, const QString& property);
    // Whether the value was applied and recorded: by the pending edit of this object's property, by a
    // pending composite, or by a new step that carries on a drag whose edit was ended under it. False
    // (nothing applied) while another object's or property's edit is pending, or with nothing pending.
    bool setUndoCommand(QObject* object, const QString& property, const QVariant& value);
    // Ends the pending property edit, else the pending composite.
    void endCommand();
    // Ends or drops the pending property edit only when it edits this object's property: a control
    // whose edit was already ended (by another's start) leaves the edit pending now alone.
    void endCommand(QObject* object, const QString& property);
    void cancelCommand();
    void cancelCommand(QObject* object, const QString& property);
    // Ends whatever is pending (property edit and composite) first.
    void startCompositeCommand(const QString& name);
    // Ends every pending edit now, each as its own step.
    void endPending();
    // As endPending, and a drag still going on does not go on as a new step: another project becomes
    // current, or a filter edit takes the document until it ends.
    void closePending();

    // Whether the current tool holds a selection shape drawn but not yet committed (Accept and Cancel
    // still showing): the selection the user sees, though the project's selection does not hold it yet.
    bool selectionShapePending() const;
    // Commits that shape, as its own step, the way a command run by another requester commits it: a
    // handler that decides from the selection then decides from the selection the user sees.
    void commitSelectionShape();

    // Whether an edit still pending has changed the document (a value, or a composite's step): the
    // document then differs from its saved state though its history does not show it yet.
    bool hasPendingChange() const;
    PropertyCommand* pendingCommand() const { return m_pending; }
    CompositeCommand* pendingCompositeCommand() const { return m_pendingComposite; }
    bool isPending(QObject* object, const QString& property) const;

private:
    Project* project() const { return m_projectSource ? m_projectSource() : nullptr; }
    void endMerge(Project* project);
    // suspendTool false runs the command with the current tool left as it is.
    void execute(Command* command, Tool* requester, bool suspendTool = true);
    bool pressHeld() const { return m_pressSource && m_pressSource(); }
    // Runs the pending property edit (when it holds a value) and clears it. An edit committed while a
    // press is held on the canvas (its commit timer fired as a stroke began) lands without the tool
    // being suspended: the stroke goes on to its release and is a step of its own after the edit.
    void commitPending();
    void commitComposite();
    void startProperty(Project* project, const QString& name, QObject* object, const QString& property);

    PropertyCommand* m_pending = nullptr;
    CompositeCommand* m_pendingComposite = nullptr;
    // The property edit last ended under its drag: a value for it goes on as a new step of this name.
    struct Interrupted
    {
        QPointer<QObject> object;
        QString property;
        QString name;
    } m_interrupted;
    std::function<Project*()> m_projectSource;
    std::function<Tool*()> m_toolSource;
    std::function<bool()> m_pressSource;
    std::function<void()> m_beforeRun;
    std::function<void()> m_afterRun;
};
