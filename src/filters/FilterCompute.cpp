/*
 * Keeps a full-resolution background run of the edited filter in step with the live preview. A
 * composition start cancels the running computation and marks a new one pending. A composition end
 * restarts a single-shot timer whose timeout calls start, which runs the filter in mode 1 into
 * owned result and scratch surfaces sized by workRect. Parameter changes bump a generation
 * counter, so commit can tell whether the last run used the current parameters before it waits and
 * hands the result to the host's filter command.
 */
#include "filters/FilterCompute.h"

#include "filters/Filter.h"
#include "filters/FilterComputeHost.h"
#include "filters/MainWindow.h"

#include <QTimer>

FilterCompute::FilterCompute(Filter* filter, ImageSurface* target, Project* project)
    : QObject(nullptr), m_filter(filter), m_target(target), m_project(project), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setInterval(DefaultDebounceInterval);
    // The stop flags live on the filter, so flags set by an earlier computation are cleared before
    // this one can run.
    m_filter->aborted = false;
    m_filter->cancelled = false;
    if (FilterComputeHost* host = filterComputeHost()) {
        if (QObject* sender = host->projectObject(project)) {
            // Emitted by the render threads: queued here, so the timer is restarted on its own thread.
            connect(sender, SIGNAL(compStarted()), this, SLOT(onParamChanged()), Qt::QueuedConnection);
            connect(sender, SIGNAL(compCompleted()), m_timer, SLOT(start()), Qt::QueuedConnection);
        }
    }
    connect(m_timer, &QTimer::timeout, this, &FilterCompute::start);
    connect(m_filter, &Filter::parameterChanged, this, [this] { ++m_parameterGeneration; });
}

FilterCompute::~FilterCompute()
{
    // The work items write into result and scratch: stop them before the surfaces go.
    if (m_future.isRunning()) {
        m_filter->cancelled = true;
        m_future.cancel();
        m_future.waitForFinished();
    }
    delete m_result;
    delete m_scratch;
}

bool FilterCompute::isComplete() const
{
    return m_future.isComplete();
}

float FilterCompute::progress() const
{
    return m_future.progress();
}

void FilterCompute::setDebounceInterval(int ms)
{
    m_timer->setInterval(qMax(0, ms));
}

int FilterCompute::debounceInterval() const
{
    return m_timer->interval();
}

bool FilterCompute::isDebouncing() const
{
    return m_timer->isActive();
}

void FilterCompute::onParamChanged()
{
    // While commit is waiting, a composition start must not cancel the run it is waiting for.
    if (m_committing) return;
    m_filter->cancelled = true;
    m_future.cancel();
    m_pending = false;
    // The timer stays stopped until the next compCompleted restarts it, so start fires only after
    // a whole composition plus the debounce interval; the call always ends with a run pending.
    m_timer->stop();
    m_pending = true;
}

void FilterCompute::cancel()
{
    m_filter->cancelled = true;
    m_future.cancel();
    m_pending = false;
}

void FilterCompute::abort()
{
    // aborted also stops live-preview runs, and commit checks it so that an aborted dialog is not
    // followed by a fresh start.
    m_filter->aborted = true;
    m_filter->cancelled = true;
    m_future.cancel();
    m_pending = false;
}

void FilterCompute::stopRun()
{
    m_filter->cancelled = true;
    m_future.cancel();
    m_pending = false;
    m_future.waitForFinished();
}

void FilterCompute::start()
{
    if (!m_pending) return;
    // The old run's items write into m_result and m_scratch, so they must have returned before the
    // surfaces are replaced or reused.
    if (m_future.isRunning()) stopRun();
    m_filter->aborted = false;
    m_filter->cancelled = false;
    m_pending = false;
    m_startedGeneration = m_parameterGeneration;

    const QRect r = workRect();
    // Surfaces are kept while the work rectangle is unchanged; a new rectangle reallocates both,
    // and scratch is what multi-pass filters write between passes.
    if (!m_result || m_result->rect() != r) {
        delete m_result;
        delete m_scratch;
        m_result = new ImageSurface(r);
        m_scratch = new ImageSurface(r);
        for (ImageSurface* s : {m_result, m_scratch}) {
            s->setOutsideColour(m_target->outsideColour());
            s->setMono(m_target->isMono());
        }
    }
    m_filter->run(m_project, m_result, m_scratch, m_target, StepRect(r, 1), 1, &m_future);
}

QRect FilterCompute::workRect() const
{
    FilterComputeHost* host = filterComputeHost();
    const QSize canvas = host ? host->canvasSize(m_project) : m_target->size();
    const int W = canvas.width(), H = canvas.height();
    const QRect t = m_target->rect();
    const QRect selBounds = host ? host->selectionBounds(m_project, m_filter) : QRect();

    // With a selection the result is confined to its bounds; selection filters skip this branch
    // and take the full-area path below.
    if (!selBounds.isEmpty() && !m_filter->isSelectionFilter()) {
        if (m_filter->isGenerator()) return selBounds;
        const QRect inside = selBounds & t;
        // A selection beside the layer leaves nothing of the layer to filter.
        if (inside.isEmpty()) return QRect();
        return m_filter->inputRect(inside) & selBounds;
    }

    const QRect e = m_filter->isGenerator() ? (t | QRect(0, 0, W, H)) : m_filter->inputRect(t);
    // Each edge grows to the filter's reach but stops at the canvas, while an edge already at or
    // past the canvas stays on the target. Example: canvas 100 x 100, target left 10 right 59,
    // reach 5: e spans 5 to 64, so x1 = 5 and x2 = min(65, 100) - 1 = 64; a target with right 120
    // keeps x2 = 120.
    const int x1 = t.left() <= 0 ? t.left() : qMax(e.left(), 0);
    const int y1 = t.top() <= 0 ? t.top() : qMax(e.top(), 0);
    const int x2 = t.right() + 1 >= W ? t.right() : qMin(e.right() + 1, W) - 1;
    const int y2 = t.bottom() + 1 >= H ? t.bottom() : qMin(e.bottom() + 1, H) - 1;
    return QRect(QPoint(x1, y1), QPoint(x2, y2));
}

void FilterCompute::commit()
{
    m_committing = true;
    m_timer->stop();
    // OK pressed right after a change: the running or finished result may be from older parameters.
    if (m_startedGeneration != m_parameterGeneration) m_pending = true;
    // An aborted computation is not restarted; its cancelled flag then makes commit return without
    // a command.
    if (m_pending && !m_filter->aborted) start();

    // The modal progress dialog is shown only for a running, uncancelled computation; a dialog
    // result of 0 aborts the run.
    if (!m_filter->cancelled && !isComplete() && mainWindow) {
        const int accepted =
            mainWindow->execDialog(QStringLiteral("qrc:///Qml/Dialogs/FilterProgressDialog.qml"), this, true);
        if (accepted == 0) abort();
    }
    m_future.waitForFinished();
    if (m_filter->cancelled) return;

    FilterComputeHost* host = filterComputeHost();
    if (!host || !mainWindow || !m_result) return;
    if (Command* command = host->createFilterCommand(m_filter, m_result, m_target))
        mainWindow->runCommand(command, nullptr);
}
