#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <functional>

// JPEG straight between files and 32-bit B, G, R, A pixels through libjpeg, the library FreeImage's
// own JPEG plugin decodes and encodes with. Loads decode as that plugin does with JPEG_ACCURATE and
// saves encode as its writer does, so the pixels and bytes are those the FreeImage path gives,
// without its intermediate 24-bit bitmaps, zero fills, channel swaps and flips. Files are untrusted:
// every codec failure ends in a result, never a crash or a message.

class QIODevice;

namespace jpeg_codec {

// Where decoded rows go: the first row (the image's top row) and the distance in bytes from one row
// to the next, negative to fill a buffer from its last row up. A null `first` refuses the image.
struct RowTarget
{
    uchar* first = nullptr;
    qptrdiff stride = 0;
};
// Called once the size is known, before any pixel is decoded.
using RowTargetFunction = std::function<RowTarget(int width, int height)>;

enum class DecodeResult
{
    Decoded,
    // Decoded, but the data ended before the end-of-image marker: the rows it did not reach are grey
    // (as the codec library fills them). The caller decides whether and how to tell the user.
    DecodedIncomplete,
    // A colour layout left to FreeImage (CMYK, YCCK, two components); nothing was written.
    NotHandled,
    // Damaged data, or the target refused the image.
    Failed,
};

// Decodes the JPEG starting at the device's position with the accurate integer DCT (JDCT_ISLOW) and
// smoothed chroma upsampling, as FreeImage's JPEG plugin does with JPEG_ACCURATE; one grey or three
// colour components give B, G, R and an alpha of 255 per pixel. Restarts and truncated data are
// handled as by the codec library: a warning and grey fill, never a failure (truncation is reported as
// DecodedIncomplete). Images of more than kMaxScans scans (a progressive file built to spin) fail.
// scale (optional) is called with the image's size once the header is read and gives the
// denominator of a reduced decode, 1, 2, 4 or 8 (the codec library's scaled inverse DCT: each 8 x 8
// block becomes 8 / d pixels a side; the sizes the target then gets are the size divided by d and
// rounded up); any other answer decodes at full size.
using ScaleFunction = std::function<int(int width, int height)>;
DecodeResult decodeBgra(QIODevice& device, const RowTargetFunction& target, const ScaleFunction& scale = {});
constexpr int kMaxScans = 1000;

// How FreeImage's JPEG plugin writes an image: quality 1..100, 4:2:0 subsampling, baseline Huffman
// tables, JFIF density from dots per metre. Pixels are top-down 0xAARRGGBB rows without gaps;
// without alpha in the file each pixel is first composited over white (ImageFile.h's overWhite).
// `markers` follow the JFIF header in their order. False on a codec failure or a short write; throws
// std::bad_alloc when memory ran out (libjpeg's or ours), once the codec has let go of everything.
struct Marker
{
    int code = 0; // JPEG_APP0 + n, JPEG_COM
    QByteArray data;
};
bool encodeBgra(QIODevice& device, const unsigned int* pixels, int width, int height, int quality,
                unsigned dotsPerMetreX, unsigned dotsPerMetreY, const QList<Marker>& markers);

} // namespace jpeg_codec
