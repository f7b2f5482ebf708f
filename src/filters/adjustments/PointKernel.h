#pragma once

#include "filters/FilterProcess.h"
#include "imaging/ImageSurface.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace PointKernel {

// The rectangle a point filter visits: the item's region clipped to both surfaces and snapped to the
// step grid.
inline QRect visitedRect(const ImageSurface* dst, const ImageSurface* src, const StepRect& region)
{
    return StepRect::alignToStep(region.rect & dst->rect() & src->rect(), region.effectiveStep());
}

// Runs rowFn(in, out, count, step, x, y) for every visited row of the item's region: in and out point
// at the row's first visited pixel of src and dst, count pixels are visited step apart. Follows the
// row-loop contract (one count per row, stop flags polled before each row).
template <typename RowFn>
void forEachRow(ImageSurface* dst, const ImageSurface* src, FilterProcess* item, RowFn&& rowFn)
{
    const int s = item->region.effectiveStep();
    const QRect r = visitedRect(dst, src, item->region);
    const int rows = r.isEmpty() ? 0 : r.height() / s;
    const int count = r.isEmpty() ? 0 : r.width() / s;
    item->beginRows(rows);
    for (int j = 0; j < rows; ++j) {
        if (!item->nextRow()) return;
        const int y = r.top() + j * s;
        rowFn(src->pixelAddress(r.left(), y), dst->pixelAddress(r.left(), y), count, s, r.left(), y);
    }
}

// A float parameter as a kernel may use it: non-finite values count as 0.
inline float finiteOr0(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}

// Truncates toward zero into lo..hi; non-finite values count as 0 first.
inline int truncClamp(double v, int lo, int hi)
{
    if (!std::isfinite(v)) v = 0.0;
    if (v <= double(lo)) return lo;
    if (v >= double(hi)) return hi;
    return int(v);
}

// Integer luma (77 R + 150 G + 29 B + 128) >> 8.
inline int luma(int r, int g, int b)
{
    return (77 * r + 150 * g + 29 * b + 128) >> 8;
}

} // namespace PointKernel
