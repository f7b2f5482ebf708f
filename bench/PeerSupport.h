#pragma once

// The peers' side of the kinds of memory and of the thread counts (see BenchSupport.h): libvips and
// OpenCV writing into a reused, touched buffer or into fresh memory, and one thread count set on our
// worker pool and on both peers at once. Included before Qt (glib uses "signals" as a member name),
// by the benchmarks that link a peer (MORVANTA_HAVE_VIPS, MORVANTA_HAVE_OPENCV).

#if MORVANTA_HAVE_VIPS
#include <vips/vips.h>
#endif
#if MORVANTA_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

#include "BenchSupport.h"

#include <cstddef>

namespace bench {

// The kind of memory a row writes into.
enum class Memory { Reused, Fresh };

inline const char* memoryText(Memory m)
{
    return m == Memory::Reused ? "reused memory" : "fresh memory";
}

// Our worker pool, libvips and OpenCV on the same n threads while alive (0: all threads); all threads
// again afterwards.
class SameThreads
{
public:
    explicit SameThreads(int n) : m_pool(n) { set(m_pool.count()); }
    ~SameThreads() { set(allThreads()); }
    SameThreads(const SameThreads&) = delete;
    SameThreads& operator=(const SameThreads&) = delete;
    int count() const { return m_pool.count(); }

private:
    static void set(int n)
    {
#if MORVANTA_HAVE_VIPS
        vips_concurrency_set(n);
#endif
#if MORVANTA_HAVE_OPENCV
        cv::setNumThreads(n);
#endif
        (void)n;
    }
    PoolThreads m_pool;
};

#if MORVANTA_HAVE_VIPS
// The bytes of image's pixels once evaluated.
inline std::size_t vipsImageBytes(VipsImage* image)
{
    return std::size_t(VIPS_IMAGE_SIZEOF_IMAGE(image));
}

// Evaluates image (libvips's threaded sink, at vips_concurrency_set's threads) into target, a reused
// buffer grown to its size once: reused memory. 0 on success, as libvips answers.
inline int vipsWriteInto(VipsImage* image, TouchedBuffer& target)
{
    const std::size_t bytes = vipsImageBytes(image);
    void* p = target.ensure(bytes);
    if (!p) return -1;
    VipsImage* out = vips_image_new_from_memory(p, bytes, image->Xsize, image->Ysize, image->Bands, image->BandFmt);
    if (!out) return -1;
    const int rc = vips_image_write(image, out);
    g_object_unref(out);
    return rc;
}

// Evaluates image into newly allocated memory, freed again: fresh memory.
inline int vipsWriteFresh(VipsImage* image)
{
    std::size_t bytes = 0;
    void* mem = vips_image_write_to_memory(image, &bytes);
    if (!mem) return -1;
    g_free(mem);
    return 0;
}

// Evaluates image into the kind of memory asked for (target is the reused buffer).
inline int vipsWrite(VipsImage* image, Memory memory, TouchedBuffer& target)
{
    return memory == Memory::Reused ? vipsWriteInto(image, target) : vipsWriteFresh(image);
}
#endif

#if MORVANTA_HAVE_OPENCV
// A w x h matrix of type over a touched, reused buffer: OpenCV writes into it when asked for an output
// of that size and type (reused memory). A fresh row passes a new, empty cv::Mat instead.
inline cv::Mat touchedMat(TouchedBuffer& buffer, int rows, int cols, int type)
{
    const std::size_t bytes = std::size_t(rows) * std::size_t(cols) * CV_ELEM_SIZE(type);
    return cv::Mat(rows, cols, type, buffer.ensure(bytes));
}
#endif

} // namespace bench
