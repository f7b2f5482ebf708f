/*
 * Hands out reusable per-thread scratch surfaces. Each slot holds one surface, reallocated only
 * when the requested size changes and otherwise just moved to the rect's position.
 */
#include "tools/preview/PreviewBlocks.h"

#include <array>
#include <memory>

ImageSurface* previewBlock(const QRect& rect, int slot)
{
    // thread_local gives each thread its own slots, so no locking is needed.
    thread_local std::array<std::unique_ptr<ImageSurface>, PreviewBlockSlots> blocks;
    if (slot < 0 || slot >= PreviewBlockSlots || rect.isEmpty()) return nullptr;
    std::unique_ptr<ImageSurface>& block = blocks[size_t(slot)];
    if (!block || block->width() != rect.width() || block->height() != rect.height()) {
        block.reset();
        block = std::make_unique<ImageSurface>(ImageSurface::Uninitialised{}, rect);
        // An allocation that comes back empty leaves the slot empty and yields null.
        if (block->isEmpty()) {
            block.reset();
            return nullptr;
        }
    }
    block->setPos(rect.topLeft());
    return block.get();
}
