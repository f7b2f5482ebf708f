#pragma once

#include "imaging/SaveProgress.h"
#include "imaging/codecs/ExportPixels.h"

#include <QtGlobal>

// PNG files written as the codec library's (FreeImage's) PNG writer writes them, with the image data
// deflated in independent pieces on our worker pool.
//
// What the file holds is that writer's: the signature; IHDR with 8-bit RGB, or RGBA when alpha is
// stored and some pixel is not opaque; pHYs from the density; the comments and the XMP packet as
// uncompressed iTXt chunks and the EXIF DateTime as tIME (written by libpng itself, the library that
// writer drives); the image rows filtered as libpng filters them under that writer's settings (per row
// the filter of None, Sub and Paeth with the smallest sum of absolute byte values, the first on a tie;
// None and Sub only for a single row, None only for a single column), deflated with its zlib settings
// (the default level 6 unless the flags ask for 1 to 9, the filtered strategy, 8 KiB IDAT chunks, the
// window narrowed for small images as libpng narrows it); IEND.
//
// The deflate stream is joined as parallel gzip joins its pieces: each piece of rows is raw deflate
// primed with the 32 KiB of filtered data before it as its dictionary and ended on a byte boundary by a
// sync flush (the last by the final block); the zlib header and one Adler-32 of the whole data (the
// pieces' checksums combined) enclose them. Any PNG reader reads it, and an image of one piece (at most
// about 256 KiB of filtered rows) is the codec library's file byte for byte. A larger image costs a
// few dozen bytes a piece over a single stream (0.03 % on a 24-megapixel photograph; relatively more
// on flat images, which compress to almost nothing).

struct FIBITMAP;
class QIODevice;

namespace png_writer {

// The filtered rows deflated as one piece: rowBytes is a filtered row's length (its filter byte
// included). At least one row.
int defaultPieceRows(qint64 rowBytes);

// Whether this writer writes what the codec library's PNG writer writes under these save flags
// (only a zlib level in the low four bits; interlacing and the no-compression flag are left to it).
bool handlesFlags(int flags);

// Writes the file to the device. With storeAlpha the file is RGBA when some pixel is not opaque, else
// RGB (without it every pixel composited over white first); the density goes into pHYs when not 0. `metadata` (may be null) is a bitmap whose metadata the codec
// library would have written (comments, XMP, EXIF DateTime); its pixels are not used. `pieceRows`
// (0: defaultPieceRows) sets the rows of a piece. False on a codec failure or a short write; what was
// written by then stays on the device. A failed allocation, on any thread of the write, throws
// std::bad_alloc on the calling thread once no piece is being made any more.
bool write(QIODevice& device, const ExportPixels& image, int flags, FIBITMAP* metadata, const SaveProgress& progress = {},
           int pieceRows = 0);

} // namespace png_writer
