#pragma once

#include "filters/FilterFuture.h"
#include "imaging/ImageSurface.h"

#include <QObject>

class Filter;
class Project;
class QTimer;

// Computes the full-resolution result of the filter being edited in the background: every composition
// of the live preview stops the running computation, and the next one starts after the debounce
// interval (300 ms) of quiet following the composition. commit waits for the result (under a modal
// progress dialog while it is not ready) and applies it as one history command.
//
// GUI thread only; the project's composition signals arrive queued.
class FilterCompute : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultDebounceInterval = 300;

    FilterCompute(Filter* filter, ImageSurface* target, Project* project);
    ~FilterCompute() override;

    // Finishes the computation and, unless it was cancelled, runs the filter command.
    void commit();

    Q_INVOKABLE bool isComplete() const;
    Q_INVOKABLE float progress() const;

    void setDebounceInterval(int ms);
    int debounceInterval() const;
    bool isDebouncing() const;
    bool isPending() const { return m_pending; }
    bool isCommitting() const { return m_committing; }
    // The destination of the background run (null before the first computation).
    ImageSurface* result() const { return m_result; }
    ImageSurface* target() const { return m_target; }
    Filter* filter() const { return m_filter; }
    // Counts the filter's parameter changes; a computation records the count it started with.
    quint64 parameterGeneration() const { return m_parameterGeneration; }
    quint64 startedGeneration() const { return m_startedGeneration; }

public Q_SLOTS:
    void cancel();
    void abort();
    void start();
    void onParamChanged();

private:
    QRect workRect() const;
    void stopRun();

    Filter* m_filter;
    ImageSurface* m_result = nullptr;
    ImageSurface* m_scratch = nullptr;
    ImageSurface* m_target;
    Project* m_project;
    bool m_committing = false;
    bool m_pending = true;
    QTimer* m_timer;
    FilterFuture m_future;
    quint64 m_parameterGeneration = 0;
    quint64 m_startedGeneration = 0;
};
