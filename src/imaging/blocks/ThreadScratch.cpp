/*
 * Hands each thread one reusable 64-byte-aligned block. The constructor takes it, growing it when
 * it is too small, unless another ThreadScratch already holds it, and the destructor releases it
 * or frees memory of its own.
 */
#include "imaging/blocks/ThreadScratch.h"

#include <cstdlib>

namespace {

struct KeptBlock
{
    uint8_t* data = nullptr;
    size_t size = 0;
    bool inUse = false;
    ~KeptBlock() { std::free(data); }
};

thread_local KeptBlock kept;

uint8_t* alignedBlock(size_t bytes)
{
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes ask for 128, and 0
    // asks for 64.
    return static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64 + (bytes == 0 ? 64 : 0)));
}

} // namespace

ThreadScratch::ThreadScratch(size_t bytes)
    : m_bytes(bytes)
{
    if (kept.inUse) {
        m_data = alignedBlock(bytes);
        return;
    }
    if (kept.size < bytes || !kept.data) {
        std::free(kept.data);
        kept.data = alignedBlock(bytes);
        kept.size = kept.data ? bytes : 0;
    }
    m_data = kept.data;
    m_kept = m_data != nullptr;
    kept.inUse = m_kept;
}

ThreadScratch::~ThreadScratch()
{
    if (!m_kept) {
        std::free(m_data);
        return;
    }
    kept.inUse = false;
    if (m_bytes > ThreadScratchKeptBytes) {
        std::free(kept.data);
        kept.data = nullptr;
        kept.size = 0;
    }
}
