// The surface blur's row kernels compiled for one instruction set (see SurfaceBlurRows.inc).



#include "effects/SurfaceBlurRows.h"

#include <cstdint>

namespace baseline {
#include "effects/SurfaceBlurRows.inc"
} // namespace baseline

const SurfaceBlurRowKernels& surfaceBlurRowsBaseline()
{

    static const SurfaceBlurRowKernels kernels = {baseline::verticalStats, baseline::horizontalBox<uint32_t, uint32_t>,
                                                  baseline::coefficientRow, baseline::verticalCoefficients,
                                                  baseline::horizontalBox<int64_t, int64_t>, baseline::outputRow};
    return kernels;
}
