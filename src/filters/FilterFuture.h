#pragma once

#include "filters/FilterProcess.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

#include <vector>

// An asynchronous filter run: the passes are chained from the event loop of the future's thread (the
// GUI thread), each pass mapped over the global thread pool. Lives on the GUI thread.
class FilterFuture : public QObject
{
    Q_OBJECT

public:
    explicit FilterFuture(QObject* parent = nullptr);
    // Cancels and waits for the items still running.
    ~FilterFuture() override;

    // Takes the per-pass work items and starts the first pass. A run still going is stopped and
    // waited for first.
    void setUp(Filter* filter, std::vector<std::vector<FilterProcess>> passes);
    // Stops the run: items not yet started are skipped and no further pass starts. The running items
    // return at their next row check once the filter's stop flags are set.
    void cancel();

    bool isRunning() const;
    bool isComplete() const;
    bool isStopped() const { return m_stopped; }
    // Blocks until the run has completed or, after a cancel, until the running items have returned.
    // Passes not yet started are started from here, so no event loop is needed.
    void waitForFinished();
    // (currentPass + weighted fraction of the current pass) / passCount, 0 before the first pass.
    float progress() const;

    int passCount() const { return m_passCount; }
    int currentPass() const { return m_currentPass; }
    const std::vector<std::vector<FilterProcess>>& passes() const { return m_passes; }

public Q_SLOTS:
    void kickNextPass();

private:
    void onWatcherFinished();

    std::vector<std::vector<FilterProcess>> m_passes;
    QFuture<void> m_current;
    QFutureWatcher<void> m_watcher;
    Filter* m_filter = nullptr;
    int m_passCount = 0;
    int m_currentPass = -1;
    bool m_stopped = false;
    // The completion of the current map has been followed up (the next pass started or the run ended).
    bool m_passConsumed = true;
};
