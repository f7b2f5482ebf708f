#pragma once

#include "filters/Filter.h"
#include "filters/FilterProcess.h"

#include <QString>

#include <functional>
#include <memory>

// Surfaces, runs and comparisons shared by the effect tests.
namespace EffectRuns {

using SurfacePtr = std::unique_ptr<ImageSurface>;

// A photo-like surface: smooth gradients, a few hard edges and some noise. alphaMode 0 opaque, 1 mixed
// alpha with fully transparent pixels.
SurfacePtr photoSurface(const QRect& rect, quint32 seed, int alphaMode = 0);
SurfacePtr noiseSurface(const QRect& rect, quint32 seed, int alphaMode = 0);
SurfacePtr filledSurface(const QRect& rect, quint32 colour);

// Runs every pass through Filter::run on the global pool (the normal work items, canvas bounds =
// the surfaces' rectangle, which must start at (0, 0)).
SurfacePtr runTiled(Filter* filter, const ImageSurface* src, int step = 1, int runMode = 1);
// Runs every pass as one work item over the whole rectangle on the calling thread.
SurfacePtr runUntiled(Filter* filter, const ImageSurface* src, int step = 1, int runMode = 1);

// First differing grid pixel at the step, or an empty string when the grids agree within tolerance.
QString compareGrid(const ImageSurface* a, const ImageSurface* b, int step, int tolerance = 0);
// Largest channel difference of two pixels.
int channelDistance(quint32 a, quint32 b);

// A factory of a configured filter, for the tables shared by every effect.
using FilterFactory = std::function<Filter*()>;

} // namespace EffectRuns

Q_DECLARE_METATYPE(EffectRuns::FilterFactory)
