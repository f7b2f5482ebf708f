#pragma once

#include "imaging/ImageSurface.h"

// Surfaces of one block of an interactive pass, kept per pool thread and reused: a tool's view-level
// preview computes into these instead of the canvas-size working surfaces, whose stepped rows would
// cost a pass over most of their memory every frame. The surface returned covers exactly rect (its
// pixels undefined) and stays valid on this thread until the next call with the same slot; null when
// it cannot be had.
ImageSurface* previewBlock(const QRect& rect, int slot);

constexpr int PreviewBlockSlots = 2;
