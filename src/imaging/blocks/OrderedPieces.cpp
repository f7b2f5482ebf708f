#include "imaging/blocks/OrderedPieces.h"

#include "imaging/WorkerPool.h"

#include <QRunnable>
#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

// The shared state of one run. Every field but the callables is guarded by the mutex.
struct Run
{
    Run(const std::function<void(int)>& make, int count, int ahead) : make(make), count(count), ahead(ahead) {}

    const std::function<void(int)>& make;
    int count;
    int ahead;
    std::mutex mutex;
    std::condition_variable changed;
    int next = 0;  // the next piece to start
    int taken = 0; // pieces taken so far
    std::vector<char> made;
    bool stopped = false;
    bool outOfMemory = false; // an allocation of make or take failed: the caller throws once alone
    int pending = 0; // helpers handed to the pool that have neither finished nor been taken back

    // A piece to start now, or -1 when none may start (all started, stopped, or too far ahead).
    int claim()
    {
        if (stopped || next >= count || next >= taken + ahead) return -1;
        return next++;
    }
    bool finished() const { return stopped || next >= count; }

    // Makes piece i; a failed allocation stops the run instead of leaving the thread.
    void makeAndMark(int i)
    {
        bool failed = false;
        try {
            make(i);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (failed) {
                outOfMemory = true;
                stopped = true;
            } else {
                made[size_t(i)] = 1;
            }
        }
        changed.notify_all();
    }
};

// A pool thread's share of a run: it makes pieces until none is left to start.
class Helper : public QRunnable
{
public:
    explicit Helper(Run& run) : m_run(run) { setAutoDelete(false); }

    void run() override
    {
        std::unique_lock<std::mutex> lock(m_run.mutex);
        for (;;) {
            // Waits while the pieces allowed ahead are all started and the caller has not yet taken
            // the oldest: it is made by a running thread, so the wait ends.
            m_run.changed.wait(lock, [&] { return m_run.finished() || m_run.next < m_run.taken + m_run.ahead; });
            const int i = m_run.claim();
            if (i < 0) break;
            lock.unlock();
            m_run.makeAndMark(i);
            lock.lock();
        }
        // The last touch of the run: the caller may return as soon as it sees this.
        --m_run.pending;
        m_run.changed.notify_all();
    }

private:
    Run& m_run;
};

} // namespace

bool runOrderedPieces(int count, int ahead, const std::function<void(int)>& make,
                      const std::function<bool(int)>& take, int threads)
{
    if (count <= 0) return true;
    Run run{make, count, std::max(1, ahead)};
    run.made.assign(size_t(count), 0);

    QThreadPool* pool = workerPool();
    const int workers = threads > 0 ? threads : std::max(1, pool->maxThreadCount());
    // The caller is one of the threads; helpers only where there is more than one piece to make.
    const int helperCount = std::min(workers, std::min(count, run.ahead)) - 1;
    // Every helper is made before the first starts, so a failed allocation here leaves nothing of
    // the run on the pool; one the pool could not take stops the run like a failed piece.
    std::vector<std::unique_ptr<Helper>> helpers;
    for (int h = 0; h < helperCount; ++h)
        helpers.push_back(std::make_unique<Helper>(run));
    for (const auto& h : helpers) {
        {
            std::lock_guard<std::mutex> guard(run.mutex);
            ++run.pending;
        }
        try {
            pool->start(h.get());
        } catch (const std::bad_alloc&) {
            std::lock_guard<std::mutex> guard(run.mutex);
            --run.pending;
            run.outOfMemory = true;
            run.stopped = true;
            break;
        }
    }

    bool ok = true;
    std::unique_lock<std::mutex> lock(run.mutex);
    while (run.taken < count && !run.outOfMemory) {
        if (run.made[size_t(run.taken)]) {
            const int i = run.taken;
            lock.unlock();
            bool more = false, failed = false;
            try {
                more = take(i);
            } catch (const std::bad_alloc&) {
                failed = true;
            }
            lock.lock();
            run.outOfMemory = run.outOfMemory || failed;
            ++run.taken;
            if (!more) {
                ok = false;
                run.stopped = true;
                run.changed.notify_all();
                break;
            }
            run.changed.notify_all();
            continue;
        }
        const int i = run.claim();
        if (i >= 0) {
            lock.unlock();
            run.makeAndMark(i);
            lock.lock();
            continue;
        }
        run.changed.wait(lock);
    }
    run.stopped = true;
    lock.unlock();
    run.changed.notify_all();

    // Helpers still queued never start; those the pool has started are waited for, since they refer
    // to the run on this stack. (The pool reads a runnable's auto-delete flag before running it, so
    // deleting a finished helper here is safe.)
    for (const auto& h : helpers)
        if (pool->tryTake(h.get())) {
            std::lock_guard<std::mutex> guard(run.mutex);
            --run.pending;
        }
    lock.lock();
    run.changed.wait(lock, [&] { return run.pending == 0; });
    const bool outOfMemory = run.outOfMemory;
    lock.unlock();
    // Nothing of the run is running any more: the failure may now unwind the caller.
    if (outOfMemory) throw std::bad_alloc();
    return ok;
}
