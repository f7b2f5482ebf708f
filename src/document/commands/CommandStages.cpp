#include "document/commands/CommandStages.h"

#ifdef MORVANTA_TEST_HOOKS

#include <utility>

namespace {

// Set only while no command is queued; read by the command thread and the flushing thread.
std::function<void(CommandStage)> g_hook;

} // namespace

void commandStage(CommandStage stage)
{
    if (g_hook) g_hook(stage);
}

void setCommandStageHook(std::function<void(CommandStage)> hook)
{
    g_hook = std::move(hook);
}

#else

void commandStage(CommandStage) {}

void setCommandStageHook(std::function<void(CommandStage)>) {}

#endif
