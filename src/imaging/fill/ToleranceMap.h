#pragma once

#include "imaging/ImageSurface.h"

#include <QPoint>

#include <atomic>
#include <memory>

// The tolerance map of the live fill preview: one 32-bit word per image pixel, the high half the
// fine (full-resolution) value, the low half the coarse value, 0xFFFF in a half for a pixel that pass
// has not reached. A value is a colour distance limited to 0xFFFE: the pixel is inside at tolerance t
// when its value is at most trunc(t * t * 65535). Words are written and read as relaxed atomic 32-bit
// values, so readers on other threads may look at a map while it is being written.
namespace ToleranceMap {

constexpr quint32 Unvisited = 0xffffu;
constexpr int MaxValue = 0xfffe;

// The word's value: the fine half, else the coarse half; 0xFFFF when neither pass reached it.
inline quint32 wordValue(quint32 word)
{
    const quint32 fine = word >> 16;
    return fine != Unvisited ? fine : (word & 0xffffu);
}

// The largest value inside at a tolerance.
quint32 thresholdFor(float tolerance);

// The working memory of flood. A caller that floods again and again (the preview's coarse and fine
// passes) keeps one, so later floods find their memory in place instead of faulting fresh pages in.
class Workspace
{
public:
    Workspace();
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    // Gives the memory back.
    void release();
    struct Impl;
    std::unique_ptr<Impl> d;
};

// For every pixel of the region's grid (multiples of its step whose cell lies inside, within the map),
// the smallest over all 4-connected grid paths from the seed of the largest colour distance to the
// seed's colour along the path (the contiguous region at a tolerance is then the pixels whose value is
// within it). The seed is rounded up to the grid and kept inside the region. Only pixels still
// unvisited in this pass's half are written; the coarse pass writes the low halves, the fine pass
// both. Returns false when stopped through stop (polled between runs of pixels) or out of memory
// part way (what it wrote is final). workspace (optional) holds the working memory between calls.
bool flood(ImageSurface* map, const ImageSurface* sample, const QPoint& seed, const StepRect& region, bool coarse,
           bool lumaOnly, const std::atomic<bool>* stop, Workspace* workspace = nullptr);
// Every pixel of the region's grid gets its distance to the seed's colour in both halves.
void distances(ImageSurface* map, const ImageSurface* sample, const QPoint& seed, const StepRect& region,
               bool lumaOnly);
// Writes colour into work where the map's value is within the tolerance and transparent elsewhere,
// over the region's grid within the map and work.
void thresholdInto(ImageSurface* work, const ImageSurface* map, float tolerance, quint32 colour,
                   const StepRect& region);

} // namespace ToleranceMap
