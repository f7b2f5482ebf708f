#pragma once

// Test builds: the whole-image work on 48-bit images (the turns, mirrors, copies and resizes of
// imaging/pyramid/RawTransform.h, the reduced copies of imaging/pyramid/RawHalving.h, a camera-raw
// layer's straightened image, its development into pixels (rasterised, or rendered whole at full size
// as Merge Down's blend on the GUI thread does) and its thumbnail's rescale of the whole image when the
// reduced copies are missing) passes rawImageWork() as it starts, on
// the thread that asked for it; once a test has set a hook (setRawImageWorkHook), the hook runs there.
// Window tests check with it that a command's new image is made off the GUI thread. Only
// RawImageWork.cpp differs between builds: in a release build the point does nothing.

#include <functional>

void rawImageWork();
// Sets the hook run at the point (an empty function removes it). Not while such work runs.
void setRawImageWorkHook(std::function<void()> hook);
