#pragma once

#include "imaging/ImageSurface.h"
#include "imaging/WorkerPool.h"

#include <QList>

#include <functional>

// The region cut into bands of about rowsPerBand rows (whole step cells each), top to bottom. Together
// the bands visit exactly the pixels the region visits.
QList<StepRect> stepBands(const StepRect& region, int rowsPerBand);

// Runs work on every band of the region: on our worker pool when threaded (waiting for all), else in
// order on the calling thread. work must touch only its band.
void forEachStepBand(const StepRect& region, bool threaded, const std::function<void(const StepRect&)>& work);
