#pragma once

#include <functional>

// How far a save has come, for a progress window: called on the thread that writes the file with the
// fraction written so far (0 to 1, never falling; the last call of a successful save gives 1). It
// must return quickly and must not wait for the thread that called the save.
using SaveProgress = std::function<void(double fraction)>;
