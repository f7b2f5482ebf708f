#include "document/commands/CommandThread.h"

#include "document/commands/CommandStages.h"
#include "document/commands/HistoryCommand.h"

CommandThread::CommandThread(QRecursiveMutex* projectMutex, Executor execute, QObject* parent)
    : QThread(parent), m_projectMutex(projectMutex), m_execute(std::move(execute))
{
}

CommandThread::~CommandThread()
{
    stopAndWait();
}

void CommandThread::queueCommand(HistoryCommand* command)
{
    QMutexLocker locker(&m_queueMutex);
    if (command) ++m_unexecuted;
    m_queue.append(command);
    m_wake.wakeAll();
}

void CommandThread::land(HistoryCommand* command)
{
    m_execute(command);
    --m_unexecuted;
    if (m_landed) m_landed();
}

void CommandThread::flushCommands()
{
    QMutexLocker locker(&m_queueMutex);
    if (HistoryCommand* taken = m_inFlight.exchange(nullptr)) land(taken);
    while (!m_queue.isEmpty()) {
        if (HistoryCommand* command = m_queue.takeFirst()) land(command);
    }
    // Nothing is queued now (the queue lock is held), but the thread may have claimed a command and be
    // applying it under the project lock: it is a step made before whatever flushes, so it ends
    // first. The thread holds the project lock from its claim until the command is counted as
    // executed; taking the lock here waits for exactly that. (On the command thread itself the lock is
    // already held, and taking it again returns at once.)
    if (m_unexecuted.load() > 0) {
        commandStage(CommandStage::FlushWaiting);
        QMutexLocker projectLocker(m_projectMutex);
    }
}

void CommandThread::requestStop()
{
    m_stop.store(true);
    queueCommand(nullptr);
}

void CommandThread::stopAndWait()
{
    requestStop();
    if (isRunning()) wait();
    QMutexLocker locker(&m_queueMutex);
    delete m_inFlight.exchange(nullptr);
    qDeleteAll(m_queue);
    m_queue.clear();
    m_unexecuted = 0;
}

int CommandThread::pendingCount() const
{
    QMutexLocker locker(&m_queueMutex);
    int n = 0;
    for (HistoryCommand* command : m_queue)
        n += command ? 1 : 0;
    return n + (m_inFlight.load() ? 1 : 0);
}

void CommandThread::run()
{
    while (!m_stop.load()) {
        {
            QMutexLocker locker(&m_queueMutex);
            while (m_queue.isEmpty())
                m_wake.wait(&m_queueMutex);
            HistoryCommand* command = m_queue.takeFirst();
            if (m_stop.load()) {
                // Still queued at shutdown: deleted with the rest by stopAndWait.
                if (command) m_queue.prepend(command);
                return;
            }
            m_inFlight.store(command);
        }
        {
            QMutexLocker projectLocker(m_projectMutex);
            if (HistoryCommand* command = m_inFlight.exchange(nullptr)) {
                commandStage(CommandStage::Applying);
                land(command);
            }
        }
    }
}
