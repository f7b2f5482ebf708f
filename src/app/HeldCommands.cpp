// The main window's runner of a command's long work (a camera-raw layer's image turned, resampled,
// copied or developed): held as an open or a save is, on a thread of its own.
#include "app/DocumentFiles.h"
#include "app/Morvanta.h"
#include "app/open/BusyWait.h"
#include "app/open/HeldInput.h"

#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <memory>

namespace {

int g_changing = 0;

} // namespace

bool isChangingDocument()
{
    return g_changing > 0;
}

void Morvanta::runHeld(const QString& label, const std::function<void()>& work)
{
    if (!work) return;
    ++g_changing;
    const auto done = qScopeGuard([] { --g_changing; });
    // The pointer's moves are held too: a tool's hover may read the layer being changed.
    HeldInput held(BusyWork::Changing, {}, true);
    const QString text = label + QStringLiteral("…");
    showStatusTip(text, false);
    const std::unique_ptr<QThread> thread(QThread::create([&work] {
#ifdef MORVANTA_TEST_HOOKS
        // Window tests stretch the work to act while it runs.
        if (const int pause = qEnvironmentVariableIntValue("MORVANTA_TEST_CHANGE_PAUSE_MS"); pause > 0)
            QThread::msleep(ulong(std::min(pause, 60000)));
#endif
        // The work reports failure by what it makes; nothing it throws may end the program.
        try {
            work();
        } catch (...) {
        }
    }));
    waitHeld(thread.get(), true, text, label, QStringLiteral("changingProgress"), {}, held);
    held.end();
}
