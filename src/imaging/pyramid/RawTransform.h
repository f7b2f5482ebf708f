#pragma once

struct FIBITMAP;

// Whole-image work on 48-bit images (FreeImage FIT_RGB16: red, green, blue unsigned 16-bit samples,
// scan line 0 the top row) for the camera-raw layer: quarter turns and mirrors, a deep copy and a
// resize, each split into bands of rows on the worker pool.
//
// Every function:
// - threads 0 runs the bands on the worker pool (as many workers as it has threads), 1 runs them all
//   on the calling thread, n on at most n workers; the result never depends on the count. Should the
//   pool refuse the work, the calling thread does what is left.
// - never throws: a result that cannot be made (memory refused, not a FIT_RGB16 image, a bad op or
//   size) is null or false, and whatever was allocated for it is freed.
// - gives the new image the source's metadata, resolution and colour profile (the resolution's axes
//   exchanged by a quarter turn).
//
// The destination is allocated by FreeImage_AllocateT, which clears it on the calling thread before
// the bands start: that clearing (its first touch of every page) is the one single-threaded pass.
//
// Ops are RotateFlipOp's (imaging/ImageSurface.h): with (x, y) a column and row of the source, w x h
// its size, the result's pixel (x, y) is
//   RotateCW90 (0):     src(y, h - 1 - x), the result h x w
//   Rotate180 (1):      src(w - 1 - x, h - 1 - y)
//   RotateCCW90 (2):    src(w - 1 - y, x), the result h x w
//   FlipHorizontal (3): src(w - 1 - x, y)
//   FlipVertical (4):   src(x, h - 1 - y)

// The source turned or mirrored by op (0..4) into a new image; src is left as it is. The quarter turns
// go through square tiles, so that both images are walked a few cache lines at a time.
FIBITMAP* turnedRgb16(FIBITMAP* src, int op, int threads = 0);

// Turns image by half a turn or mirrors it (op 1, 3 or 4) where it lies, allocating no pixels; false
// (the image untouched) for any other op or image.
bool flipRgb16InPlace(FIBITMAP* image, int op, int threads = 0);

// A deep copy of src: the same size, the same samples.
FIBITMAP* copyRgb16(FIBITMAP* src, int threads = 0);

// src resized to width x height (each at least 1, at most kMaxImageSide and kMaxImagePixels in all,
// imaging/ImageFile.h), by the resize filter: separable, Mitchell and Netravali's cubic with B = C =
// 1/3 (rawReductionKernel, imaging/pyramid/RawHalving.h, zero from 2). Along a side of n samples made
// m, output sample i is centred on source position (i + 0.5) * n / m (sample j's centre being
// j + 0.5); when shrinking the kernel is spread over the output's spacing (source sample j weighs
// k((j + 0.5 - centre) * m / n), 2 n / m samples either side), when enlarging it is not
// (k(j + 0.5 - centre)). The samples inside the image take their weights scaled to sum to 1. Rows are
// weighted first, then columns, in single precision with no rounding in between; each sample is
// rounded to nearest once and clamped to 0..65535.
FIBITMAP* resampledRgb16(FIBITMAP* src, int width, int height, int threads = 0);
