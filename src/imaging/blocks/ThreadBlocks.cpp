#include "imaging/blocks/ThreadBlocks.h"

#include <array>
#include <memory>

namespace {

// A pass's blocks come in a few sizes (whole blocks and those cut by the right and bottom edges):
// each slot keeps the last few sizes used.
constexpr int SizesPerSlot = 4;

struct Slot
{
    std::array<std::unique_ptr<ImageSurface>, SizesPerSlot> surfaces;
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
        if (!b || (s.surfaces[pick] && s.lastUse[i] < s.lastUse[pick])) pick = i;
    }
    std::unique_ptr<ImageSurface>& block = s.surfaces[pick];
    if (!block || block->width() != rect.width() || block->height() != rect.height()) {
        block.reset();
        block = std::make_unique<ImageSurface>(ImageSurface::Uninitialised{}, rect);
        if (block->isEmpty()) {
            block.reset();
            return nullptr;
        }
    }
    s.lastUse[pick] = ++clock;
    block->setPos(rect.topLeft());
    return block.get();
}
