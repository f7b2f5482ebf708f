#pragma once

#include "imaging/ImageSurface.h"

// The blend operator's region composite (out = op(bottom, top) at the samples of rect, the operator's
// own row kernel) at a step of 2 with the samples' pixels read and written sixteen at a time (AVX-512):
// the same kernel on the same pixels as the region walk, which copies them one by one. Only when every
// sample of rect lies inside out, bottom and top (no edge rules), none of them wraps and the processor
// has AVX-512; returns false without writing anything otherwise (the caller composites through the
// operator).
bool blendStep2Rows(int kernelId, ImageSurface* out, const ImageSurface* bottom, const ImageSurface* top,
                    const StepRect& rect, float opacity);
