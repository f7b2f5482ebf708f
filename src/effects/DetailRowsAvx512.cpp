// The detail filters' finishing rows compiled for one instruction set (see DetailRows.inc).

#pragma GCC target("avx512f,avx512dq,avx512bw,avx512vl,avx2")

#include "effects/DetailRows.h"

#include <cstdint>

namespace avx512 {
#include "effects/DetailRows.inc"
} // namespace avx512

const DetailRowKernels* detailRowsAvx512()
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512dq") || !__builtin_cpu_supports("avx512bw") ||
        !__builtin_cpu_supports("avx512vl"))
        return nullptr;
    static const DetailRowKernels kernels = {avx512::unsharpRow, avx512::highPassRow, avx512::clarityRow,
                                             avx512::boostRow};
    return &kernels;
}
