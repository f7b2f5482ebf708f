#include "imaging/WorkerPool.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>

namespace {

std::atomic<QThreadPool*> livePool{nullptr};

class WorkerPool : public QThreadPool
{
public:
    WorkerPool()
    {
        setObjectName(QStringLiteral("MorvantaWorkers"));
        setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
        livePool.store(this, std::memory_order_release);
    }
    // Gone from existingWorkerPool() before the base class waits for the threads and goes.
    ~WorkerPool() override { livePool.store(nullptr, std::memory_order_release); }
};

} // namespace

QThreadPool* workerPool()
{
    // Thread-safe first use; destroyed (after its threads finish) at exit.
    static WorkerPool pool;
    return &pool;
}

QThreadPool* existingWorkerPool()
{
    return livePool.load(std::memory_order_acquire);
}
