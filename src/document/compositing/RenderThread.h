#pragma once

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

class ProjectCompositor;

// One of a project's two render threads. The interactive one runs passes at the view's step while
// tiles, dabs or deferred setters are owed; the full-quality one runs one full-resolution pass per
// request (the compositor asks after a second without edits).
class RenderThread : public QThread
{
public:
    RenderThread(ProjectCompositor* compositor, bool interactive);
    void requestRender();
    void requestStop();

protected:
    void run() override;

private:
    ProjectCompositor* m_compositor;
    bool m_interactive;
    std::atomic<bool> m_stop{false};
    bool m_requested = false;
    QWaitCondition m_wake;
    QMutex m_lock;
};
