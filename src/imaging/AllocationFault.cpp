#include "imaging/AllocationFault.h"

#include <new>

#ifdef MORVANTA_TEST_HOOKS

#include <atomic>

namespace {

std::atomic<int> g_countdown{0}; // points left to the failing one; 0: disarmed
std::atomic<int> g_passed{0};

} // namespace

bool allocationPointFails()
{
    g_passed.fetch_add(1, std::memory_order_relaxed);
    int left = g_countdown.load(std::memory_order_relaxed);
    // Only the thread that takes the count from 1 to 0 fails, whatever the threads passing at once.
    while (left > 0 && !g_countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
    }
    return left == 1;
}

void allocation_fault::arm(int n)
{
    g_passed.store(0, std::memory_order_relaxed);
    g_countdown.store(n > 0 ? n : 0, std::memory_order_relaxed);
}

int allocation_fault::passed()
{
    return g_passed.load(std::memory_order_relaxed);
}

#else

bool allocationPointFails()
{
    return false;
}

void allocation_fault::arm(int) {}

int allocation_fault::passed()
{
    return 0;
}

#endif

void allocationPoint()
{
    if (allocationPointFails()) throw std::bad_alloc();
}
