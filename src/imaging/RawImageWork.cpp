#include "imaging/RawImageWork.h"

#ifdef MORVANTA_TEST_HOOKS

#include <utility>

namespace {

// Set only while no such work runs; read by the threads doing it.
std::function<void()> g_hook;

} // namespace

void rawImageWork()
{
    if (g_hook) g_hook();
}

void setRawImageWorkHook(std::function<void()> hook)
{
    g_hook = std::move(hook);
}

#else

void rawImageWork() {}

void setRawImageWorkHook(std::function<void()>) {}

#endif
