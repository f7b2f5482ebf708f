#pragma once

// Per-pixel helpers shared by the effect kernels: the integer luma/chroma step, clamped conversions
// and the out-of-memory report of a kernel.

#include "imaging/ImageSurface.h"

#include <QRect>
#include <QtGlobal>

#include <algorithm>
#include <cmath>

class Filter;
class FilterProcess;

namespace EffectPixels {

inline int red(quint32 p) { return int((p >> 16) & 0xff); }
inline int green(quint32 p) { return int((p >> 8) & 0xff); }
inline int blue(quint32 p) { return int(p & 0xff); }
inline int alpha(quint32 p) { return int(p >> 24); }
inline quint32 pack(int a, int r, int g, int b)
{
    return (quint32(a) << 24) | (quint32(r) << 16) | (quint32(g) << 8) | quint32(b);
}
inline int clampByte(int v) { return std::clamp(v, 0, 255); }

// Luminance in quarter steps (0..1020) and in whole steps (0..255).
inline int lumaQuarter(quint32 p) { return (77 * red(p) + 150 * green(p) + 29 * blue(p) + 128) >> 6; }
inline int luma(quint32 p) { return (77 * red(p) + 150 * green(p) + 29 * blue(p) + 128) >> 8; }

// A float truncated toward zero after clamping to lo..hi; NaN gives 0 (then clamped).
inline int truncClamped(double v, int lo, int hi)
{
    if (std::isnan(v)) return std::clamp(0, lo, hi);
    if (v <= double(lo)) return lo;
    if (v >= double(hi)) return hi;
    return int(v);
}

// The luma/chroma step: a new luminance Y (0..255) recombined with the chroma of source pixel s;
// alpha is s's alpha. Shifts are arithmetic.
inline quint32 recombine(int y, quint32 s)
{
    const int r = red(s), g = green(s), b = blue(s);
    const int cr = (512 * r - 429 * g - 83 * b) >> 8;
    const int cb = (512 * b - 172 * r - 340 * g) >> 8;
    return pack(alpha(s), clampByte(y + ((358 * cr) >> 10)), clampByte(y - ((182 * cr + 88 * cb) >> 10)),
                clampByte(y + ((453 * cb) >> 10)));
}

// Y from quarter-step luminance ls plus a float correction: trunc(float(ls) + c) >> 2, clamped
// to 0..255 (the sum is clamped before the conversion; NaN gives 0).
inline int correctedLuma(int ls, float c)
{
    const float v = float(ls) + c;
    return clampByte(truncClamped(double(v), -(1 << 20), 1 << 20) >> 2);
}

// The grid points of a region at its step (cells wholly inside the region) that also lie in clip:
// x0, x0 + step, ..., x1 and y0 .. y1 likewise; rows = the region's grid rows (for progress).
struct RegionWalk
{
    int step = 1;
    int x0 = 0, x1 = -1, y0 = 0, y1 = -1;
    int rows = 0;
    bool empty() const { return x1 < x0 || y1 < y0; }
};

inline int gridFloorDiv(int a, int b)
{
    const int q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

inline RegionWalk regionWalk(const StepRect& region, const QRect& clip)
{
    RegionWalk w;
    w.step = region.effectiveStep();
    const QRect a = region.alignToStep();
    if (a.isEmpty()) return w;
    w.rows = a.height() / w.step;
    const int s = w.step;
    auto first = [s](int origin, int lo) { return lo <= origin ? origin : origin - gridFloorDiv(origin - lo, s) * s; };
    auto last = [s](int origin, int hi) { return origin + gridFloorDiv(hi - origin, s) * s; };
    w.x0 = first(a.left(), clip.left());
    w.y0 = first(a.top(), clip.top());
    w.x1 = std::min(last(a.left(), std::min(a.right(), clip.right())), a.right());
    w.y1 = std::min(last(a.top(), std::min(a.bottom(), clip.bottom())), a.bottom());
    return w;
}

// The pixels x0, x0 + step, ... of row y of a surface as ImageSurface::pixel reads them, straight from
// the buffer when the whole span lies inside an unwrapped surface.
class RowReader
{
public:
    RowReader(const ImageSurface* surface, int y, int x0, int x1)
        : m_surface(surface)
    {
        if (surface->wrapMode() != 1 && !surface->isEmpty() && y >= surface->y && y < surface->y + surface->height() &&
            x0 >= surface->x && x1 < surface->x + surface->width())
            m_line = surface->scanLine(y), m_originX = surface->x, m_y = y;
        else
            m_y = y;
    }
    quint32 at(int x) const { return m_line ? m_line[x - m_originX] : m_surface->pixel(x, m_y); }

private:
    const ImageSurface* m_surface;
    const quint32* m_line = nullptr;
    int m_originX = 0;
    int m_y = 0;
};

} // namespace EffectPixels

// A kernel that could not get its working memory: stops the whole run (aborted and cancelled flags,
// so the result is never applied) and shows "Out Of Memory" on the GUI thread, once per run.
void reportKernelOutOfMemory(Filter* filter);

// Test hook: the most bytes of working memory one work item of the min/max and paint-drop kernels
// may take (0, the default: no limit beyond the allocator's). A larger need fails as an allocation.
void setKernelScratchLimit(size_t bytes);
size_t kernelScratchLimit();
