#pragma once

#include "imaging/ImageSurface.h"

// Block surfaces kept per thread and reused, for the blocks of a composite pass and the tool previews
// inside it: a fresh block every time costs its page faults and the kernel's clearing, and the
// canvas-size working surfaces cost a pass over most of their memory at the view's steps. The surface
// returned covers exactly rect (its pixels undefined) and stays valid on this thread until the next
// call with the same slot. Null for a rectangle above MaxPixels (the caller allocates its own), when
// the kept blocks of all threads together would pass 32 MiB, or when the memory cannot be had.
enum ThreadBlockSlot : int {
    ToolPreviewBlock = 0,
    ToolResultBlock = 1,
    PassBlock = 2,
    PassScratchBlock = 3,
    ThreadBlockSlots = 4,
};
ImageSurface* threadBlock(const QRect& rect, ThreadBlockSlot slot);

constexpr qint64 ThreadBlockMaxPixels = qint64(1) << 20;
