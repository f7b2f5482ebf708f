#pragma once

// Test builds: the points of the command queue that window tests stretch, to act while a stroke is
// taken by the command thread but not yet applied. The queue passes commandStage() as it reaches each;
// once a test has set a hook (setCommandStageHook), the hook runs there, on whatever thread reaches the
// point, and may hold it as long as it likes. Only CommandStages.cpp differs between builds: in a
// release build the points do nothing and the hook is never run.

#include <functional>

enum class CommandStage
{
    // The command thread has taken a command and holds the project lock, before applying it.
    Applying,
    // A flush found a command the command thread has taken and waits for it to be applied.
    FlushWaiting,
};

void commandStage(CommandStage stage);
// Sets the hook run at every point (an empty function removes it). Not while a command is queued.
void setCommandStageHook(std::function<void(CommandStage)> hook);
