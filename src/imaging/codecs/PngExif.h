#pragma once

class QIODevice;

// The EXIF Orientation a PNG file carries in an eXIf chunk (a TIFF header and its directories) before
// its image data, read with every length checked; 0 when there is none. The codec library neither
// reads that chunk nor turns the image, as it does for JPEG and TIFF.

namespace png_exif {

// Orientation 1 to 8 from the first eXIf chunk before the first IDAT chunk, else 0. The device is
// left at an unknown position.
int orientation(QIODevice& device);

// For a greyscale PNG (colour type 0) whose tRNS chunk names a transparent grey value: that value in
// the image's own sample range, with the bit depth in *bitDepth; else -1. The codec library applies
// it to 8-bit images only. The device is left at an unknown position.
int greyTransparency(QIODevice& device, int* bitDepth);

} // namespace png_exif
