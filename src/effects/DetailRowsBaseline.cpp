// The detail filters' finishing rows compiled for one instruction set (see DetailRows.inc).

#include "effects/DetailRows.h"

#include <cstddef>
#include <cstdint>

namespace baseline {
#include "effects/DetailRows.inc"
} // namespace baseline

const DetailRowKernels& detailRowsBaseline()
{
    static const DetailRowKernels kernels = {baseline::unsharpRow, baseline::highPassRow, baseline::clarityRow,
                                             baseline::boostRow, baseline::loadRow, baseline::storeRow};
    return kernels;
}
