#pragma once

#include <QList>
#include <QObject>

class HistoryCommand;
class Project;

// The project's history: at most `limit` applied or undone commands, oldest first, with the index of
// the clean (saved) state. Changed only under the project lock.
class UndoStack : public QObject
{
    Q_OBJECT
public:
    explicit UndoStack(Project* project);
    ~UndoStack() override;

    int index() const { return m_index; }
    int cleanIndex() const { return m_cleanIndex; }
    int count() const { return m_commands.size(); }
    int limit() const { return m_limit; }
    bool isClean() const { return m_index == m_cleanIndex; }
    const QList<HistoryCommand*>& commands() const { return m_commands; }

    // Takes ownership unless the command is discarded or merged into the top command (then the
    // command's discarded flag is set and its owner deletes it).
    void push(HistoryCommand* command);
    void undo();
    void redo();
    void setClean();
    void endMerge();

Q_SIGNALS:
    void canUndoChanged(bool canUndo);
    void canRedoChanged(bool canRedo);
    void cleanStateChanged(bool isClean);

private:
    Project* m_project;
    int m_limit = 30;
    int m_index = 0;
    int m_cleanIndex = -1;
    QList<HistoryCommand*> m_commands;
};
