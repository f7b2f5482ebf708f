#pragma once

// Test builds: the stages of an open that window tests stretch, to act on the busy window while each
// lasts. The work passes openStage() as it reaches each; once a test has set a hook
// (setOpenStageHook), the hook runs there, on whatever thread the stage runs, and may hold it as long
// as it likes. Only OpenStages.cpp differs between builds: in a release build the points do nothing
// and the hook is never run.

#include <functional>

enum class OpenStage
{
    Decoding,      // the decoder process has started on the file (before its reply is read)
    Reading,       // the decoder process has answered and left (before its pixels are taken in)
    ReducedCopies, // a camera raw image's first reduced copy is made (before the next)
    ProjectPixels, // a project file's pixels are being made on the worker pool
    ProjectFinish, // a read project's camera-raw layer is about to get its reduced copies
    ClipboardRead, // a paste's read of the clipboard has its image (before the read's thread ends)
};

void openStage(OpenStage stage);
// Sets the hook run at every stage (an empty function removes it). Not while an open runs.
void setOpenStageHook(std::function<void(OpenStage)> hook);
