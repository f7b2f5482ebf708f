#pragma once

#include "imaging/ImageSurface.h"

#include <functional>
#include <memory>
#include <vector>

// Whole-region passes for the commands that move large areas (copies, swaps and fills of snapshots,
// crops, clipboard images), cut into row bands on our worker pool when threaded; the calling thread
// takes part and waits. Regions must lie inside every surface named.

// Runs work(begin, end) over [0, count) cut into pieces of whole multiples of grain, about four per
// pool thread; in one piece on the calling thread when not threaded, when the pool has one thread or
// when pixels (the work's size) is below about a megapixel.
void forEachPiece(int count, int grain, qint64 pixels, bool threaded, const std::function<void(int, int)>& work);

// Moves count rows of rowBytes bytes inside one buffer: row i from base + from0 + i * fromStride to
// base + to0 + i * toStride (byte offsets; each stride at least rowBytes). Either every row moves
// toward the end by a distance that does not fall with i (to0 >= from0, toStride >= fromStride), or
// toward the front by one that does not rise (to0 <= from0, toStride <= fromStride); false, with
// nothing moved, otherwise. The rows go in waves, the first from the end that leads: a wave is the
// rows whose destinations all lie beyond (or before) the sources of every row not yet moved, so they
// may move at the same time; a wave of poolBytes or more is cut into pieces on our worker pool when
// threaded (the calling thread takes part and waits), a smaller one moves on the calling thread.
// The bytes written are those a move of one row after another gives.
bool moveRowsInPlace(void* base, int count, size_t rowBytes, qsizetype from0, qsizetype fromStride, qsizetype to0,
                     qsizetype toStride, bool threaded, size_t poolBytes = size_t(256) << 10);

void copyRegion(ImageSurface* dst, const ImageSurface* src, const QRect& r, bool threaded);
// Exchanges the pixels of a and b over r.
void swapRegion(ImageSurface* a, ImageSurface* b, const QRect& r, bool threaded);
void fillRegion(ImageSurface* dst, unsigned int value, const QRect& r, bool threaded);
// The pixels of dst over r become its outside colour, written only where they differ: clearing a
// region that is mostly clear already costs a read of it.
void clearRegionWhereSet(ImageSurface* dst, const QRect& r, bool threaded);
// A crop without a new buffer: the pixels of s outside keep (which lies within s) are copied into up
// to four strips (above, below, left and right of keep, each a surface over its rectangle with s's
// outside colour), then keep's rows close up at the front of s's own buffer. False, with nothing
// changed, for an empty keep, a surface that does not own its buffer or strips that cannot be had.
using CutStrips = std::vector<std::unique_ptr<ImageSurface>>;
bool cropInPlace(ImageSurface* s, const QRect& keep, CutStrips& strips, bool threaded);
// Undoes cropInPlace: s (as the crop left it, or in the same place with the same pixels) grows back
// to rect and takes the strips' pixels; in its own buffer when that holds rect, else in a new one.
// The strips are emptied. False, with nothing changed, when a new buffer cannot be had.
bool uncrop(ImageSurface* s, const QRect& rect, CutStrips& strips, bool threaded);
// The rows of an ARGB32 image of dst's size into dst.
void copyFromImage(ImageSurface* dst, const QImage& image, bool threaded);
// True when every pixel of s over r equals the first one, which is then stored in value. Reads until
// the first pixel that differs. False for an empty r.
bool isUniformRegion(const ImageSurface* s, const QRect& r, unsigned int& value);
