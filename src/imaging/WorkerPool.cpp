#include "imaging/WorkerPool.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace {

class WorkerPool : public QThreadPool
{
public:
    WorkerPool()
    {
        setObjectName(QStringLiteral("MorvantaWorkers"));
        setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    }
};

} // namespace

QThreadPool* workerPool()
{
    // Thread-safe first use; destroyed (after its threads finish) at exit.
    static WorkerPool pool;
    return &pool;
}
