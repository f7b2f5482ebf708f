#pragma once

#include <cstddef>
#include <cstdint>

// A work item's working memory, kept per thread and reused: a fresh block for every item costs its page
// faults and the kernel's clearing of them. The block is 64-byte aligned, its contents undefined, and
// valid while the ThreadScratch lives. A block above ThreadScratchKeptBytes is given back when the
// ThreadScratch ends; a smaller one stays for the thread's next item. A ThreadScratch made while
// another is alive on the same thread gets memory of its own. data() is null when the memory cannot be
// had.
constexpr size_t ThreadScratchKeptBytes = size_t(2) << 20;

class ThreadScratch
{
public:
    explicit ThreadScratch(size_t bytes);
    ~ThreadScratch();
    ThreadScratch(const ThreadScratch&) = delete;
    ThreadScratch& operator=(const ThreadScratch&) = delete;

    uint8_t* data() const { return m_data; }

private:
    uint8_t* m_data = nullptr;
    size_t m_bytes = 0;
    bool m_kept = false; // the thread's kept block, not memory of its own
};
