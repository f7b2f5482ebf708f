// The detail filters' finishing rows compiled for one instruction set (see DetailRows.inc).

#include "imaging/blocks/VectorTarget.h"
MORVANTA_VECTOR_TARGET_BEGIN("avx2")

#include "effects/DetailRows.h"

#include <cstddef>
#include <cstdint>

namespace avx2 {
#include "effects/DetailRows.inc"
} // namespace avx2

const DetailRowKernels* detailRowsAvx2()
{
    if (!__builtin_cpu_supports("avx2")) return nullptr;
    static const DetailRowKernels kernels = {avx2::unsharpRow, avx2::highPassRow, avx2::clarityRow, avx2::boostRow, avx2::loadRow, avx2::storeRow};
    return &kernels;
}

MORVANTA_VECTOR_TARGET_END
