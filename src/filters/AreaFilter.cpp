/*
 * Marks filters as area filters and gives them a shared neighbourhood read that applies the wrap
 * or edge rule for pixels off a surface.
 */
#include "filters/AreaFilter.h"

AreaFilter::AreaFilter(const QString& name) : Filter(name) {}

bool AreaFilter::isAreaFilter() const
{
    return true;
}

namespace {
// Buffer coordinate of one axis, or -1 for the outside colour.
inline int edgeCoordinate(int c, int origin, int size, int canvasSize)
{
    const int local = c - origin;
    // Before the low edge, the edge pixel is used only when the surface starts at the canvas
    // border. With origin 0 and c = -3 this gives 0; with origin 10 and c = 5 it gives the outside
    // colour.
    if (local < 0) return origin > 0 ? -1 : 0;
    if (local >= size) return origin + size < canvasSize ? -1 : size - 1;
    return local;
}
} // namespace

unsigned int AreaFilter::samplePixel(const ImageSurface* surface, int x, int y, int canvasWidth,
                                     int canvasHeight)
{
    const int w = surface->width(), h = surface->height();
    if (w <= 0 || h <= 0) return 0;
    if (surface->wrapMode() == 1) {
        // C++ % keeps the sign of x, so with x = -3 and w = 10 it gives -3, and adding w gives 7.
        int bx = x % w, by = y % h;
        if (bx < 0) bx += w;
        if (by < 0) by += h;
        return surface->constBits()[qsizetype(by) * w + bx];
    }
    const int bx = edgeCoordinate(x, surface->x, w, canvasWidth);
    const int by = edgeCoordinate(y, surface->y, h, canvasHeight);
    if (bx < 0 || by < 0) return surface->outsideColour();
    return surface->constBits()[qsizetype(by) * w + bx];
}
