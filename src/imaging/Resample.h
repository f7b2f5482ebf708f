#pragma once

#include "imaging/ImageSurface.h"

#include <QList>
#include <QRect>

// One work item of ImageSurface::rescale: a piece of the target computed from the source.
struct RescaleProcess
{
    QRect target;                         // the whole target rectangle (its size is the new size)
    QRect piece;                          // the piece this item computes, target-local, inclusive corners
    int sourceRows[2] = {0, -1};          // first and last source row that the piece's rows map to
    const ImageSurface* source = nullptr; // read only
    unsigned int* output = nullptr;       // the new target-sized buffer, written only inside the piece
};

// Kernel weights (single precision); the resampler evaluates them only for arguments in -1..1.
float catmullRomKernel(float x);
float mitchellKernel(float x);

// Cuts a rescale of source into target into pieces of at most 512 x 512 target pixels, at least two
// across and two down (when the target is that large), in rows from the top, left to right.
QList<RescaleProcess> rescalePieces(const ImageSurface* source, const QRect& target, unsigned int* output);

// Computes one piece: separable, alpha-weighted resampling with the Mitchell kernel when the image gets
// smaller in area, else Catmull-Rom; source pixels are sampled at their centres. Pieces write disjoint
// parts of the output, so they run in parallel without locks.
void rescaleStrip(const RescaleProcess& item);
