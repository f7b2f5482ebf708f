#pragma once

#include <QList>
#include <QMutex>
#include <QRecursiveMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <functional>

class HistoryCommand;

// The project's command queue and the thread that drains it (brush strokes are committed here).
//
// Locks: the thread takes the queue lock only to take the next command out and executes it holding
// the project lock alone; it never holds both. The GUI thread may hold both, in either order
// (flushCommands holds the queue lock and takes the project lock per command; Project::undo holds the
// project lock and then flushes). The project lock is recursive, so that nesting is safe.
//
// A command taken out of the queue stays "in flight" until some thread executes it under the project
// lock: whichever of the command thread and a flush claims it first runs it, so a flush never lets a
// later command (or an undo) overtake one the thread has taken but not yet started.
class CommandThread : public QThread
{
    Q_OBJECT
public:
    // execute applies and records one command on the calling thread (it takes the project lock).
    using Executor = std::function<void(HistoryCommand*)>;

    CommandThread(QRecursiveMutex* projectMutex, Executor execute, QObject* parent = nullptr);
    // Stops the thread; commands still queued are deleted.
    ~CommandThread() override;

    // Run on the executing thread after each command has been applied and counted as executed (set
    // before the thread starts).
    void setLandedHook(std::function<void()> hook) { m_landed = std::move(hook); }
    // Appends a command (owned by the queue until executed) and wakes the thread.
    void queueCommand(HistoryCommand* command);
    // Executes every queued command in order on the calling thread, holding the queue lock throughout,
    // and waits for the one the thread may be applying: on return every command queued before the call
    // has been applied.
    void flushCommands();
    // Sets stop and wakes the thread with a null command; the thread ends after the command it runs.
    void requestStop();
    // requestStop, then waits for the thread and deletes every command still queued.
    void stopAndWait();
    // Commands queued or taken but not yet executed.
    int pendingCount() const;
    // The thread has taken a command out of the queue that nobody has executed yet.
    bool hasCommandInFlight() const { return m_inFlight.load() != nullptr; }
    // Commands queued and not yet executed to the end, without taking the queue lock: safe to ask
    // while holding the project lock (a flush holds the queue lock and waits for the project lock).
    bool hasUnexecutedCommands() const { return m_unexecuted.load() > 0; }

protected:
    void run() override;

private:
    // Applies a command, counts it as executed, then runs the landed hook.
    void land(HistoryCommand* command);

    QRecursiveMutex* m_projectMutex;
    Executor m_execute;
    std::function<void()> m_landed;
    std::atomic<bool> m_stop{false};
    QList<HistoryCommand*> m_queue;
    std::atomic<HistoryCommand*> m_inFlight{nullptr};
    std::atomic<int> m_unexecuted{0};
    QWaitCondition m_wake;
    mutable QMutex m_queueMutex;
};
