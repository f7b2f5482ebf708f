#include "imaging/ImageSurface.h"

// Placeholder until the resampler lands: nearest-neighbour into the target rectangle.
template <> void ImageSurfaceBase<unsigned int>::rescale(const QRect& target, int)
{
    const int nw = qMax(0, target.width()), nh = qMax(0, target.height());
    unsigned int* nd = allocBuffer(nw, nh);
    if (!nd) return;
    for (int r = 0; r < nh; ++r)
        for (int c = 0; c < nw; ++c)
            nd[qsizetype(r) * nw + c] = (w > 0 && h > 0) ? data[qsizetype(r * h / nh) * w + (c * w / nw)] : 0u;
    replaceBuffer(nd, QRect(target.topLeft(), QSize(nw, nh)), true);
}
