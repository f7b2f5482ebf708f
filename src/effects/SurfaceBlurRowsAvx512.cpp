// The surface blur's row kernels compiled for one instruction set (see SurfaceBlurRows.inc).

#pragma GCC target("avx512f,avx512dq,avx512bw,avx512vl,avx2,fma")

#include "effects/SurfaceBlurRows.h"

#include <cstdint>

namespace avx512 {
#define SURFACE_BLUR_FMA_QUOTIENT 1
#include "effects/SurfaceBlurRows.inc"
#undef SURFACE_BLUR_FMA_QUOTIENT
} // namespace avx512

const SurfaceBlurRowKernels* surfaceBlurRowsAvx512()
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512dq") || !__builtin_cpu_supports("avx512bw") ||
        !__builtin_cpu_supports("avx512vl"))
        return nullptr;
    static const SurfaceBlurRowKernels kernels = {avx512::verticalStats, avx512::horizontalBox<uint32_t, uint32_t>,
                                                  avx512::coefficientRow, avx512::verticalCoefficients,
                                                  avx512::horizontalBox<int64_t, int64_t>, avx512::outputRow, avx512::quotients,
                                                  avx512::slideStats, avx512::slideCoefficients};
    return &kernels;
}
