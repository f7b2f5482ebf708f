#pragma once

#include "filters/FilterProcess.h"
#include "imaging/ImageSurface.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace PointKernel {

// The rectangle a point filter visits: the cells of the item's region (on the step grid) whose
// sample, their top-left pixel, lies on both surfaces. At step 1 the region clipped to both. A cell
// straddling a surface's right or bottom edge is visited like the applied result visits its sample.
inline QRect visitedRect(const ImageSurface* dst, const ImageSurface* src, const StepRect& region)
{
    const int s = region.effectiveStep();
    const QRect cells = StepRect::alignToStep(region.rect, s);
    const QRect inside = region.rect & dst->rect() & src->rect();
    if (s == 1 || cells.isEmpty() || inside.isEmpty()) return StepRect::alignToStep(inside, s);
    const auto floorTo = [s](int v) { return int(std::floor(double(v) / s)) * s; };
    const auto ceilTo = [s](int v) { return int(std::ceil(double(v) / s)) * s; };
    const int x1 = ceilTo(inside.left()), y1 = ceilTo(inside.top());
    const int x2 = floorTo(inside.right()), y2 = floorTo(inside.bottom());
    if (x1 > x2 || y1 > y2) return QRect();
    // Samples x1..x2 step s; the rectangle spans their whole cells within the region's cells.
    return QRect(QPoint(x1, y1), QPoint(x2 + s - 1, y2 + s - 1)) & cells;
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
