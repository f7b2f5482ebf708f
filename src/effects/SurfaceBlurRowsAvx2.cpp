// The surface blur's row kernels compiled for one instruction set (see SurfaceBlurRows.inc).

#include "imaging/blocks/VectorTarget.h"
// Everything up to the matching end macro is compiled for AVX2 with FMA, so the shared kernel
// source included below is built for those instructions.
MORVANTA_VECTOR_TARGET_BEGIN("avx2,fma")

#include "effects/SurfaceBlurRows.h"

#include <cstddef>
#include <cstdint>

namespace avx2 {
// The shared source reads this switch while it is included (1 here, 0 in the baseline build); it
// is undefined right after so later includes do not see it.
#define SURFACE_BLUR_FMA_QUOTIENT 1
#include "effects/SurfaceBlurRows.inc"
#undef SURFACE_BLUR_FMA_QUOTIENT
} // namespace avx2

const SurfaceBlurRowKernels* surfaceBlurRowsAvx2()
{
    // Where the processor reports no AVX2 the caller gets null, as the header promises, and no
    // table is built.
    if (!__builtin_cpu_supports("avx2")) return nullptr;
    // Built once, on the first call that passes the check; the entries must follow the field order
    // of SurfaceBlurRowKernels, the two box sums being one template instantiated for 32-bit and
    // 64-bit sums.
    static const SurfaceBlurRowKernels kernels = {avx2::verticalStats, avx2::horizontalBox<uint32_t, uint32_t>,
                                                  avx2::coefficientRow, avx2::verticalCoefficients,
                                                  avx2::horizontalBox<int64_t, int64_t>, avx2::outputRow, avx2::quotients,
                                                  avx2::slideStats, avx2::slideCoefficients, avx2::fixedPoints,
                                                  avx2::verticalCoefficients32, avx2::slideCoefficients32,
                                                  avx2::outputRow32, avx2::splitRow,
                                                  avx2::joinRow, avx2::storeRow};
    return &kernels;
}

MORVANTA_VECTOR_TARGET_END
