#include "imaging/blocks/ThreadBlocks.h"

#include <array>
#include <memory>

ImageSurface* threadBlock(const QRect& rect, ThreadBlockSlot slot)
{
    thread_local std::array<std::unique_ptr<ImageSurface>, ThreadBlockSlots> blocks;
    if (slot < 0 || slot >= ThreadBlockSlots || rect.isEmpty() ||
        qint64(rect.width()) * rect.height() > ThreadBlockMaxPixels)
        return nullptr;
    std::unique_ptr<ImageSurface>& block = blocks[size_t(slot)];
    if (!block || block->width() != rect.width() || block->height() != rect.height()) {
        block.reset();
        block = std::make_unique<ImageSurface>(ImageSurface::Uninitialised{}, rect);
        if (block->isEmpty()) {
            block.reset();
            return nullptr;
        }
    }
    block->setPos(rect.topLeft());
    return block.get();
}
