#pragma once

#include <QtGlobal>

#include <functional>

// Scaling by area, for thumbnails: every target pixel is the mean of the source area it covers
// (the source rectangle divided into target-sized cells, pixels cut by a cell's edge counted by the
// part inside), colours weighted by their alpha (a pixel of alpha 0 adds no colour), alpha and
// colour rounded to nearest, all in exact integers. It is the average a box of the exact size gives,
// so no source pixel is skipped however large the reduction; enlarging repeats pixels.
//
// The source comes a row at a time: row(y) gives the w pixels (0xAARRGGBB, straight alpha) of row y,
// for y from 0 to h - 1 in order, and may reuse one buffer. The target is tw x th pixels of the same
// form, rows targetStride bytes apart. False (target untouched) when a size is not positive or the
// working rows cannot be had.
using AreaScaleRowFunction = std::function<const quint32*(int y)>;
bool scaleByArea(const AreaScaleRowFunction& row, int w, int h, quint32* target, int tw, int th,
                 qptrdiff targetStride);

// The source as a reduced image of a larger one (a JPEG decoded at 1/2, 1/4 or 1/8): source pixel
// (x, y) stands for the block of the full image [x block - offsetX, (x + 1) block - offsetX) x
// [y block - offsetY, (y + 1) block - offsetY), cut to [0, fullWidth) x [0, fullHeight). The cells
// are those of the full image, so a block cut by the image's edge counts by the part it stands
// for. The source is then w x h with (w - 1) block < fullWidth + offsetX <= w block (and the same
// down), 0 <= offset < block. Block 1 and the source's own size is the plain scaling above.
struct AreaGeometry
{
    int block = 1;
    int fullWidth = 0, fullHeight = 0;
    int offsetX = 0, offsetY = 0;
};
bool scaleByArea(const AreaScaleRowFunction& row, int w, int h, const AreaGeometry& geometry, quint32* target,
                 int tw, int th, qptrdiff targetStride);
// The same from pixels in memory, rows stride bytes apart (negative for a bottom-up buffer, with
// source pointing at the top row).
bool scaleByArea(const quint32* source, int w, int h, qptrdiff stride, quint32* target, int tw, int th,
                 qptrdiff targetStride);
