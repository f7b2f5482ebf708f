/*
 * The process-wide switch that lets kernels take or skip their vector rows.
 */
#include "filters/adjustments/ColourRows.h"

#include <atomic>

namespace {
// Relaxed loads and stores: the flag guards no other data.
std::atomic<bool> vectorRowsOn{true};
} // namespace

void setColourVectorRows(bool on)
{
    vectorRowsOn.store(on, std::memory_order_relaxed);
}

bool colourVectorRows()
{
    return vectorRowsOn.load(std::memory_order_relaxed);
}
