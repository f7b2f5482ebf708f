#pragma once

#include "imaging/SaveProgress.h"
#include "imaging/codecs/ExportPixels.h"

// TIFF files written as the codec library's (FreeImage's) TIFF writer writes them with its default
// flags, byte for byte, with the strips compressed in parallel on our worker pool.
//
// The file is that writer's: one little-endian classic directory after the image data, holding
// 8-bit RGB (RGBA with unassociated alpha when alpha is stored, whether or not a pixel is
// transparent), LZW with horizontal differencing, libtiff's default strip height (about 8 KiB a
// strip), orientation top-left, the resolution in whole dots per inch, and the XMP packet. Every
// strip is compressed by libtiff's own LZW coder (so its bytes are the library's), a group of strips
// at a time on the pool, each group in a small in-memory file of its own; the groups' strips are
// then written raw, in order, into the file libtiff lays out.

struct FIBITMAP;
class QIODevice;

namespace tiff_writer {

// Whether this writer writes what the codec library would for these save flags and this metadata:
// default flags only, and no metadata that writer stores beyond the XMP packet (IPTC records,
// GeoTIFF keys, a colour profile are left to it). Its other metadata it does not write at all.
bool handles(int flags, FIBITMAP* metadata);

// Writes the file to the device (which must be able to seek). `pieceStrips` (0: about 256 KiB of
// pixels) sets the strips compressed as one piece. False on a codec failure or a short write. A failed
// allocation, on any thread of the write, throws std::bad_alloc on the calling thread once no piece
// is being made any more.
bool write(QIODevice& device, const ExportPixels& image, FIBITMAP* metadata, const SaveProgress& progress = {},
           int pieceStrips = 0);

} // namespace tiff_writer
