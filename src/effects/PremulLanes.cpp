/*
 * Checks once, on the first call, that the lane constants reproduce both colour tables entry by
 * entry, and caches the answer in a function-local static.
 */
#include "effects/PremulLanes.h"

#include "imaging/ColourTables.h"

#include <cstddef>

namespace PremulLanes {

bool matchTables()
{
    static const bool match = [] {
        for (int i = 0; i < 256; ++i)
            if (float(i) * kByteToUnit != byteToFloatTable[size_t(i)]) return false;
        for (int j = 0; j < 1024; ++j) {
            // Rounds half up, then clamps to a byte.
            const int v = int(float(j) * kTenBitToByte + 0.5f);
            if ((v < 0 ? 0 : v > 255 ? 255 : v) != tenBitToByteTable[size_t(j)]) return false;
        }
        return true;
    }();
    return match;
}

} // namespace PremulLanes
