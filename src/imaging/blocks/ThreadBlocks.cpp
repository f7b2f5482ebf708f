#include "imaging/blocks/ThreadBlocks.h"

#include <array>
#include <atomic>
#include <memory>

namespace {

// A pass's blocks come in a few sizes (whole blocks and those cut by the right and bottom edges):
// each slot keeps the last few sizes used.
constexpr int SizesPerSlot = 4;

// The kept blocks of every thread together stay within this many bytes; past it a caller gets none
// and allocates its own, as for a rectangle above the limit. Without it the blocks kept by the pool's
// threads (four slots, four sizes each) could hold hundreds of megabytes after a zoom or two.
constexpr qint64 BudgetBytes = qint64(32) << 20;
std::atomic<qint64> g_keptBytes{0};

bool reserveBytes(qint64 bytes)
{
    qint64 now = g_keptBytes.load(std::memory_order_relaxed);
    do {
        if (now + bytes > BudgetBytes) return false;
    } while (!g_keptBytes.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
    return true;
}

// A kept block, counted against the budget while it lives.
struct KeptBlock
{
    std::unique_ptr<ImageSurface> surface;
    qint64 bytes = 0;

    KeptBlock() = default;
    KeptBlock(const KeptBlock&) = delete;
    KeptBlock& operator=(const KeptBlock&) = delete;
    ~KeptBlock() { reset(); }
    void reset()
    {
        surface.reset();
        g_keptBytes.fetch_sub(bytes, std::memory_order_relaxed);
        bytes = 0;
    }
    ImageSurface* get() const { return surface.get(); }
};

struct Slot
{
    std::array<KeptBlock, SizesPerSlot> surfaces;
    std::array<quint64, SizesPerSlot> lastUse{};
};

} // namespace

ImageSurface* threadBlock(const QRect& rect, ThreadBlockSlot slot)
{
    thread_local std::array<Slot, ThreadBlockSlots> perSlot;
    thread_local quint64 clock = 0;
    if (slot < 0 || slot >= ThreadBlockSlots || rect.isEmpty() ||
        qint64(rect.width()) * rect.height() > ThreadBlockMaxPixels)
        return nullptr;
    Slot& s = perSlot[size_t(slot)];
    size_t pick = 0;
    for (size_t i = 0; i < size_t(SizesPerSlot); ++i) {
        const ImageSurface* b = s.surfaces[i].get();
        if (b && b->width() == rect.width() && b->height() == rect.height()) {
            pick = i;
            break;
        }
        // Otherwise the least recently used (an empty place first).
        if (!b || (s.surfaces[pick].get() && s.lastUse[i] < s.lastUse[pick])) pick = i;
    }
    KeptBlock& block = s.surfaces[pick];
    if (!block.get() || block.get()->width() != rect.width() || block.get()->height() != rect.height()) {
        block.reset();
        const qint64 bytes = qint64(rect.width()) * rect.height() * 4;
        if (!reserveBytes(bytes)) return nullptr;
        block.bytes = bytes;
        block.surface = std::make_unique<ImageSurface>(ImageSurface::Uninitialised{}, rect);
        if (block.get()->isEmpty()) {
            block.reset();
            return nullptr;
        }
    }
    s.lastUse[pick] = ++clock;
    block.get()->setPos(rect.topLeft());
    return block.get();
}
