#pragma once

#include <QtGlobal>

// Windows and OS/2 bitmaps read by a small reader of our own, for every layout in use today: the
// 12-byte core header and the 40, 52, 56, 108 and 124-byte info headers; 1, 4 and 8-bit palettes;
// 16 and 32-bit bit fields (with or without an alpha mask); 24 and 32-bit colour; RLE8 and RLE4 with
// their end-of-line, delta and end-of-bitmap marks; bottom-up and top-down rows. The same reader
// decodes the bitmaps inside icons, with their AND mask.
//
// Files are untrusted: every read is checked against the bytes there are, the image is allocated only
// once the header has been checked against the size limits and (for uncompressed rows) against the
// bytes that must hold it, and a malformed file gives Damaged with its cause.
//
// Alpha: a 32-bit image (or one with an alpha bit field) keeps its fourth byte as alpha unless it is 0
// in every pixel, as most writers leave it; then the image is opaque. Pixels an RLE image never
// writes (skipped by a delta, an early end of line or an early end of bitmap) are transparent.

struct FIBITMAP;
class QIODevice;

namespace bmp_codec {

enum class Status
{
    Decoded,
    // A layout this reader leaves aside: embedded JPEG or PNG, OS/2 2.x headers (16 or 64 bytes).
    NotHandled,
    Damaged,
    // The declared size passes a side or pixel limit (kMaxImageSide, kMaxImagePixels).
    TooLarge,
};

// Why a file is damaged.
enum class Cause
{
    None,
    // Not a bitmap file, a header cut short, a zero size, an unknown depth or compression, or a
    // compression that does not fit the depth.
    Header,
    // A palette that lies (partly) outside the file.
    Palette,
    // Bit-field masks that are not contiguous or do not fit the pixel depth.
    BitFields,
    // Fewer bytes of uncompressed rows than the declared size needs, pixels that start beyond the
    // end of the file, or RLE data far too short for the declared size.
    Truncated,
    // RLE data that ends before the image does without an end-of-bitmap mark, or moves outside it.
    RleData,
    // An icon's AND mask cut short.
    Mask,
    // An icon directory cut short, or without an entry whose image lies inside the file.
    IconDirectory,
};

struct Result
{
    Status status = Status::Damaged;
    Cause cause = Cause::None;
    // The declared size (also for a refused file, once the header was read).
    qint64 width = 0;
    qint64 height = 0;
};

// Decodes the bitmap file starting at the device's position 0 into a new 32-bit FreeImage bitmap
// (bytes B, G, R, A; scan line 0 holds the top row; the resolution from the header). Null with
// *result saying why otherwise.
FIBITMAP* decodeFile(QIODevice& device, Result* result);

// Decodes an icon's bitmap (a 12 or 40-byte header whose height counts the XOR and AND bitmaps
// together, the palette, the XOR rows, the AND mask rows), the whole device's content. The AND mask
// gives the transparency of images without alpha.
FIBITMAP* decodeIconImage(QIODevice& device, Result* result);

// The size and bits per pixel a bitmap header (without the file header) declares; false when the
// bytes are no header of a known size. For icons the height is already halved.
bool peekHeader(const uchar* data, qint64 size, bool icon, int* width, int* height, int* bitsPerPixel);

} // namespace bmp_codec
