/*
 * Runs the passes of one filter run in order. Each pass builds its state through beginPass and
 * maps its items over the worker pool. The next pass is started by the watcher's finished signal,
 * or by waitForFinished on the caller's thread. m_currentPass moves from -1 up to passCount, and
 * m_passConsumed keeps one map's completion from starting a pass twice.
 */
#include "filters/FilterFuture.h"
#include "imaging/WorkerPool.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>

FilterFuture::FilterFuture(QObject* parent) : QObject(parent)
{
    connect(&m_watcher, &QFutureWatcher<void>::finished, this, &FilterFuture::onWatcherFinished);
}

FilterFuture::~FilterFuture()
{
    m_watcher.disconnect(this);
    m_stopped = true;
    m_current.cancel();
    m_current.waitForFinished();
}

void FilterFuture::setUp(Filter* filter, std::vector<std::vector<FilterProcess>> passes)
{
    // The items of a run still going point into the vectors about to be replaced.
    if (m_current.isRunning()) {
        m_stopped = true;
        m_current.cancel();
        m_current.waitForFinished();
    }
    m_current = QFuture<void>();
    m_passes = std::move(passes);
    m_filter = filter;
    m_passCount = int(m_passes.size());
    m_currentPass = -1;
    m_stopped = false;
    kickNextPass();
}

void FilterFuture::cancel()
{
    m_stopped = true;
    m_current.cancel();
}

void FilterFuture::onWatcherFinished()
{
    // waitForFinished may have chained the passes itself; a finished() whose pass was already
    // followed up (or that belongs to a superseded map) is stale.
    if (m_passConsumed || !m_current.isFinished()) return;
    kickNextPass();
}

void FilterFuture::kickNextPass()
{
    m_passConsumed = true;
    // A run that reached passCount stays there, which is how isComplete reports completion.
    if (m_currentPass >= m_passCount) return;
    const int previous = m_currentPass;
    ++m_currentPass;
    if (m_currentPass >= m_passCount) return;
    // After cancel no later pass starts; m_currentPass still advances, so isRunning turns false
    // once the last map ends and isComplete then holds.
    if (previous >= 0 && m_stopped) return;

    std::vector<FilterProcess>& items = m_passes[size_t(m_currentPass)];
    // All items of the pass share one immutable state snapshot, taken just before the pass starts.
    const FilterPassStatePtr state = m_filter->beginPass(m_currentPass);
    for (FilterProcess& item : items)
        item.passState = state;
    m_current = QtConcurrent::map(workerPool(), items, runFilterProcess);
    // Cleared before the watcher gets the new future, so the finished signal of this map is the
    // one that is followed up.
    m_passConsumed = false;
    m_watcher.setFuture(m_current);
}

bool FilterFuture::isRunning() const
{
    if (m_current.isRunning()) return true;
    return !m_stopped && m_currentPass >= 0 && m_currentPass < m_passCount;
}

bool FilterFuture::isComplete() const
{
    if (m_currentPass == m_passCount) return true;
    return m_stopped && m_current.isFinished();
}

void FilterFuture::waitForFinished()
{
    while (m_currentPass < m_passCount) {
        if (m_stopped) break;
        // A future never set up has nothing to wait for.
        if (m_currentPass < 0) break;
        m_current.waitForFinished();
        if (!m_stopped && !m_passConsumed) kickNextPass();
    }
    if (m_stopped) m_current.waitForFinished();
}

float FilterFuture::progress() const
{
    if (m_currentPass < 0) return 0.0f;
    if (m_currentPass >= m_passCount) return 1.0f;
    float sum = 0.0f;
    for (const FilterProcess& item : m_passes[size_t(m_currentPass)]) {
        const int total = item.rowsTotal.load(std::memory_order_relaxed);
        const int done = item.rowsDone.load(std::memory_order_relaxed);
        // Example: two passes, now in pass 1 with two items of weight 0.5, one finished and one
        // half done: sum = 0.75, progress = (1 + 0.75) / 2 = 0.875.
        const float fraction = total > 0 ? std::min(float(done) / float(total), 1.0f) : 0.0f;
        sum += fraction * item.weight;
    }
    return std::clamp((float(m_currentPass) + sum) / float(m_passCount), 0.0f, 1.0f);
}
