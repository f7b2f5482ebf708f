#pragma once

// The colour distance of the colour selection, colour replacement and fill tolerance: luma at four
// times its scale and the two colour differences, alpha weighted six times.

#include "imaging/fill/ColourDistance.h"

#include <QtGlobal>

// The one colour distance of imaging, with the target's terms computed once.
using ColourDistanceTarget = ColourDistanceRef;

// A percentage parameter (tolerance, softness) as the integer 0..1e6 of trunc(100 x v), NaN 0, and
// its square in 64 bits.
qint64 squaredPercent(float v);
