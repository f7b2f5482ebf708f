/*
 * Each render thread sleeps until a render or a stop is requested. On each wake, the interactive
 * thread keeps running passes while the compositor can composite and has dabs or other work owed.
 * The full-quality thread runs exactly one pass per wake.
 */
#include "document/compositing/RenderThread.h"

#include "document/compositing/ProjectCompositor.h"

RenderThread::RenderThread(ProjectCompositor* compositor, bool interactive)
    : m_compositor(compositor), m_interactive(interactive)
{
}

void RenderThread::requestRender()
{
    QMutexLocker lock(&m_lock);
    m_requested = true;
    m_wake.wakeOne();
}

void RenderThread::requestStop()
{
    // The flag is set before the wake, so the woken loop sees it and returns without another pass.
    m_stop = true;
    requestRender();
}

void RenderThread::run()
{
    for (;;) {
        {
            QMutexLocker lock(&m_lock);
            while (!m_requested && !m_stop) m_wake.wait(&m_lock);
            // A request made during a pass sets the flag again, so it causes one more round
            // instead of being lost.
            m_requested = false;
        }
        if (m_stop) return;
        if (m_interactive) {
            while (m_compositor->canComposite()) {
                // Dabs held back behind a stroke still queued wait for it to land (it asks for a pass).
                if (!m_compositor->hasDabsToStamp() && !m_compositor->hasPendingWork()) break;
                m_compositor->compositeProject(true);
                if (m_stop) return;
            }
        } else {
            m_compositor->compositeProject(false);
        }
    }
}
