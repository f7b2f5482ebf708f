#include "imaging/OpenStages.h"

#ifdef MORVANTA_TEST_HOOKS

#include <utility>

namespace {

// Set only while no open runs; read by the open's threads.
std::function<void(OpenStage)> g_hook;

} // namespace

void openStage(OpenStage stage)
{
    if (g_hook) g_hook(stage);
}

void setOpenStageHook(std::function<void(OpenStage)> hook)
{
    g_hook = std::move(hook);
}

#else

void openStage(OpenStage) {}

void setOpenStageHook(std::function<void(OpenStage)>) {}

#endif
