// The command queue and its thread: order, flushing while the thread holds a command, shutdown.
#include "document/commands/CommandThread.h"
#include "document/commands/HistoryCommand.h"

#include <QtTest>

#include <memory>

namespace {

// Shared record of what the commands did; the lock guards all three fields because the command
// thread, the test thread and the destructors all write to them.
struct Log
{
    QMutex lock;
    QStringList executed;
    QList<QThread*> threads;
    int deleted = 0;
};

// A command whose only effect is counting its own destruction in the log, so each test can check
// that every queued command was deleted, whether it ran or not.
class NamedCommand : public HistoryCommand
{
public:
    NamedCommand(const QString& name, Log* log) : HistoryCommand(name), log(log) {}
    ~NamedCommand() override
    {
        QMutexLocker locker(&log->lock);
        ++log->deleted;
    }
    void undo() override {}
    void redo() override {}
    bool runsOnCommandThread() const override { return true; }
    Log* log;
};

} // namespace

class TestCommandThread : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runsQueuedCommandsInOrderOnItsThread()
    {
        Log log;
        QRecursiveMutex projectMutex;
        // The callback takes the project lock first, as a real command would, then records the
        // name and thread and deletes the command, which is what raises log.deleted.
        CommandThread thread(&projectMutex, [&](HistoryCommand* c) {
            QMutexLocker projectLocker(&projectMutex);
            {
                QMutexLocker locker(&log.lock);
                log.executed << c->name();
                log.threads << QThread::currentThread();
            }
            delete c;
        });
        thread.start();
        for (int i = 0; i < 20; ++i)
            thread.queueCommand(new NamedCommand(QString::number(i), &log));
        QTRY_COMPARE(thread.pendingCount(), 0);
        // Both conditions are polled: an empty queue and twenty deletions, before the order is
        // read under the log's lock.
        QTRY_COMPARE(log.deleted, 20);
        QStringList expected;
        for (int i = 0; i < 20; ++i)
            expected << QString::number(i);
        QMutexLocker locker(&log.lock);
        QCOMPARE(log.executed, expected);
        // Every command ran on the CommandThread object itself, which the cast shows is a QThread.
        for (QThread* t : log.threads)
            QCOMPARE(t, static_cast<QThread*>(&thread));
    }

    // The thread has taken A but waits for the project lock, which the GUI thread holds (as in an undo):
    // the flush runs A before B, and the thread then finds nothing left to run.
    void flushRunsTheCommandTheThreadHolds()
    {
        Log log;
        QRecursiveMutex projectMutex;
        CommandThread thread(&projectMutex, [&](HistoryCommand* c) {
            QMutexLocker projectLocker(&projectMutex);
            {
                QMutexLocker locker(&log.lock);
                log.executed << c->name();
                log.threads << QThread::currentThread();
            }
            delete c;
        });
        thread.start();
        {
            // The mutex is recursive, so the flush below can run A's callback on this thread while
            // this locker still holds it; the command thread meanwhile blocks on it.
            QMutexLocker projectLocker(&projectMutex);
            thread.queueCommand(new NamedCommand(QStringLiteral("A"), &log));
            QTRY_VERIFY(thread.hasCommandInFlight());
            thread.queueCommand(new NamedCommand(QStringLiteral("B"), &log));
            // The count includes A, which the thread has taken but not yet run, as well as B.
            QCOMPARE(thread.pendingCount(), 2);
            thread.flushCommands();
            QCOMPARE(thread.pendingCount(), 0);
        }
        thread.queueCommand(new NamedCommand(QStringLiteral("C"), &log));
        QTRY_COMPARE(log.deleted, 3);
        QMutexLocker locker(&log.lock);
        QCOMPARE(log.executed, QStringList({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
        // Flushed commands run on the calling thread; only C, queued after the lock was released,
        // ran on the command thread.
        QCOMPARE(log.threads.at(0), QThread::currentThread());
        QCOMPARE(log.threads.at(1), QThread::currentThread());
        QCOMPARE(log.threads.at(2), static_cast<QThread*>(&thread));
    }

    void queuedCommandsAreDeletedAtShutdown_data()
    {
        QTest::addColumn<bool>("started");
        QTest::newRow("thread never started") << false;
        QTest::newRow("stop requested while a command runs") << true;
    }
    void queuedCommandsAreDeletedAtShutdown()
    {
        QFETCH(bool, started);
        Log log;
        QRecursiveMutex projectMutex;
        QSemaphore running, proceed;
        std::unique_ptr<CommandThread> thread;
        // The callback reports that it has started and then blocks until proceed is released, so
        // the test can queue more commands and ask for a stop while A is still inside it.
        thread = std::make_unique<CommandThread>(&projectMutex, [&](HistoryCommand* c) {
            {
                QMutexLocker locker(&log.lock);
                log.executed << c->name();
            }
            running.release();
            proceed.acquire();
            delete c;
        });
        // Without start nothing ever runs the callback, so all three commands must be deleted by
        // the shutdown alone.
        if (started) thread->start();
        thread->queueCommand(new NamedCommand(QStringLiteral("A"), &log));
        if (started) running.acquire();
        thread->queueCommand(new NamedCommand(QStringLiteral("B"), &log));
        thread->queueCommand(new NamedCommand(QStringLiteral("C"), &log));
        // The stop is requested before A may finish, so the thread does not go on to B and C; they
        // are deleted unrun, which leaves one executed name when started and none otherwise.
        thread->requestStop();
        proceed.release();
        thread->stopAndWait();
        QCOMPARE(log.deleted, 3);
        QCOMPARE(log.executed.size(), started ? 1 : 0);
        QCOMPARE(thread->pendingCount(), 0);
        // Destroying the thread after stopAndWait must not delete anything a second time.
        thread.reset();
        QCOMPARE(log.deleted, 3);
    }
};

QTEST_GUILESS_MAIN(TestCommandThread)
#include "tst_commandthread.moc"
