/*
 * Reports a kernel's out-of-memory failure once per run, and holds the kernel scratch limit in one
 * process-wide atomic that the setter and the kernels read without locks.
 */
#include "effects/EffectPixels.h"

#include "filters/Filter.h"
#include "filters/MainWindow.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <atomic>

void reportKernelOutOfMemory(Filter* filter)
{
    // Only the first failing item of a run reports; the flags stop the others.
    const bool first = !filter->aborted.exchange(true);
    filter->cancelled = true;
    // Without an application instance the flags are still set, but no message is posted.
    if (!first || !QCoreApplication::instance()) return;
    // Queued onto the application object's thread, so the message is shown from the event loop and
    // not from the failing worker.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            if (mainWindow)
                mainWindow->showMessage(QCoreApplication::translate("Project", "Out Of Memory"),
                                        QCoreApplication::translate("Project", "Error: Out of memory"));
        },
        Qt::QueuedConnection);
}

namespace {
// 0 means no limit of our own.
std::atomic<size_t> g_kernelScratchLimit{0};
}

void setKernelScratchLimit(size_t bytes)
{
    g_kernelScratchLimit.store(bytes);
}

size_t kernelScratchLimit()
{
    return g_kernelScratchLimit.load();
}
