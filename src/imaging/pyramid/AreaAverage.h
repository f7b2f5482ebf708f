#pragma once

#include "imaging/ImageSurface.h"

#include <QRect>

// One pyramid step by area averaging: each pixel (i, j) of dst inside rect becomes the mean of the
// 2 x 2 pixels (2i .. 2i + 1, 2j .. 2j + 1) of src, colours weighted by their alpha (a pixel of alpha
// 0 adds no colour), rounded to nearest. dst at origin (0, 0); src anywhere at non-negative
// coordinates (a block of the level below, in that level's coordinates). rect is clipped to dst and
// to the pixels whose four sources lie in src.
void halveAreaAverage(const ImageSurface* src, ImageSurface* dst, const QRect& rect);

// The same for one pixel: the alpha-weighted mean of four 0xAARRGGBB pixels.
unsigned int averageFourPixels(unsigned int p0, unsigned int p1, unsigned int p2, unsigned int p3);
