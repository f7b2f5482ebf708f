#pragma once

// Quarter turns and mirrors of a width x height block of 32-bit pixels (rows of width pixels, no
// padding). Ops as RotateFlipOp (imaging/ImageSurface.h). Cut into bands on our worker pool when
// threaded; every pixel is moved exactly once, so the result does not depend on the threads.

// RotateCW90 or RotateCCW90: dst (height x width pixels) gets src turned a quarter clockwise or
// counter-clockwise. src and dst must not overlap.
void turnPixels(int op, int width, int height, const unsigned int* src, unsigned int* dst, bool threaded);

// Rotate180, FlipHorizontal or FlipVertical of data in place.
void flipPixelsInPlace(int op, int width, int height, unsigned int* data, bool threaded);

// The same moves pixel by pixel, for reference and for blocks too small to pay for a vector kernel.
void turnPixelsPlain(int op, int width, int height, const unsigned int* src, unsigned int* dst);
void flipPixelsPlain(int op, int width, int height, unsigned int* data);
