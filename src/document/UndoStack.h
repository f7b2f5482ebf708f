#pragma once

#include <QList>
#include <QObject>

#include <atomic>

class HistoryCommand;
class Project;

// The project's history: the applied commands below index (undo targets), the undone ones at and above
// it (redo targets), at most limit of them, oldest first. cleanIndex is the index at which the document
// matches its file, -1 when no such state exists (a new document counts as modified until it is saved).
//
// push runs under the project lock on the GUI thread or the command thread; undo, redo, setClean and
// endMerge under the project lock on the GUI thread. index, cleanIndex and count may be read without
// the lock.
class UndoStack : public QObject
{
    Q_OBJECT
public:
    explicit UndoStack(Project* project, QObject* parent = nullptr);
    ~UndoStack() override;

    // Takes ownership unless the command is discarded or merged into the top command (then the
    // command's discarded flag is set and its owner deletes it).
    void push(HistoryCommand* command);
    void undo();
    void redo();
    void setClean();
    // Clears the merge id of the top command, so that no later command merges into it.
    void endMerge();

    int index() const { return m_index.load(std::memory_order_relaxed); }
    int cleanIndex() const { return m_cleanIndex.load(std::memory_order_relaxed); }
    bool isClean() const { return index() == cleanIndex(); }
    int count() const { return m_count.load(std::memory_order_relaxed); }
    int limit() const { return m_limit; }
    bool canUndo() const { return index() > 0; }
    bool canRedo() const { return index() < count(); }
    // Under the project lock.
    HistoryCommand* command(int i) const { return m_commands.value(i); }
    const QList<HistoryCommand*>& commands() const { return m_commands; }

Q_SIGNALS:
    void canUndoChanged(bool canUndo);
    void canRedoChanged(bool canRedo);
    void cleanStateChanged(bool isClean);

private:
    void afterStep(HistoryCommand* command, const QString& tip);

    Project* m_project;
    int m_limit = 30;
    std::atomic<int> m_index{0};
    std::atomic<int> m_cleanIndex{-1};
    std::atomic<int> m_count{0};
    QList<HistoryCommand*> m_commands;
};
