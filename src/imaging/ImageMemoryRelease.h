#pragma once

// Memory given back when a document closes. Large image buffers given back are kept for reuse while
// documents are open (see RecycledMappings in ImageSurface.cpp): the next whole-image command of an
// open document takes them without the kernel's clearing and page faults. Their pages still count as
// the process's own (resident, to the user and the system monitor) until the kernel reclaims them,
// so what a closed document held must not stay there.
//
// While an ImageMemoryRelease lives (on any thread), large buffers given back are unmapped at once
// instead of being kept. When it ends, every buffer kept until then is unmapped too (the open
// documents' next whole-image command keeps its own again), an idle worker pool's threads end with
// what they keep for their next work item (thread blocks, scratch), and the C library's heaps give
// their free pages back to the kernel (malloc_trim, now and again half a second later for what the
// ending threads free as they exit). A project holds one from the start of its destructor until its
// last member has gone.
class ImageMemoryRelease
{
public:
    ImageMemoryRelease();
    ~ImageMemoryRelease();
    ImageMemoryRelease(const ImageMemoryRelease&) = delete;
    ImageMemoryRelease& operator=(const ImageMemoryRelease&) = delete;
};
