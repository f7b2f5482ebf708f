// The surface blur's row kernels compiled for one instruction set (see SurfaceBlurRows.inc).



#include "effects/SurfaceBlurRows.h"

#include <cstddef>
#include <cstdint>

namespace baseline {
// The shared source reads this switch while it is included, set to 0 here; it is undefined right
// after the include so nothing later sees it.
#define SURFACE_BLUR_FMA_QUOTIENT 0
#include "effects/SurfaceBlurRows.inc"
#undef SURFACE_BLUR_FMA_QUOTIENT
} // namespace baseline

// The table callers can always have: returned by reference, never null, with no processor check.
const SurfaceBlurRowKernels& surfaceBlurRowsBaseline()
{

    // Initialised once, on the first call; entries in the field order of SurfaceBlurRowKernels,
    // the two box sums being one template for 32-bit and 64-bit sums.
    static const SurfaceBlurRowKernels kernels = {baseline::verticalStats, baseline::horizontalBox<uint32_t, uint32_t>,
                                                  baseline::coefficientRow, baseline::verticalCoefficients,
                                                  baseline::horizontalBox<int64_t, int64_t>, baseline::outputRow, baseline::quotients,
                                                  baseline::slideStats, baseline::slideCoefficients, baseline::fixedPoints,
                                                  baseline::verticalCoefficients32, baseline::slideCoefficients32,
                                                  baseline::outputRow32, baseline::splitRow,
                                                  baseline::joinRow, baseline::storeRow};
    return kernels;
}
