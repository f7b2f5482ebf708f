/*
 * Squares trunc(100 x v) clamped to 0..1e6: 0.155 gives 15, then 225.
 */
#include "filters/adjustments/ColourDistance.h"

#include "filters/adjustments/ColourKernelSupport.h"

qint64 squaredPercent(float v)
{
    const qint64 t = ColourKernel::truncClamped(100.0f * v, 0, 1000000);
    return t * t;
}
