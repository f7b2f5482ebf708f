#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The pixels of a TIFF file's first directory, read by our own code over libtiff's strip and tile
// decoders, for the layouts whose samples we interpret ourselves: greyscale (1 to 16 bits, black or
// white as zero), palette images of 1 to 8 bits with extra samples (plain ones are the codec
// library's), RGB (8 and 16 bits), CMYK (8 and 16 bits) and CIE or ICC L*a*b* (8 bits), unsigned
// integer samples (and 32 or 64-bit floating-point greyscale and RGB), in strips or tiles, with
// contiguous or separate colour planes, under any compression libtiff decodes. Every other layout
// (plain palette, YCbCr, ...) is left to the codec library.
//
// - Samples of n bits become 8 bits as round(v x 255 / (2^n - 1)) (exact for 1, 2 and 4 bits);
//   MinSampleValue and MaxSampleValue are ignored, as common readers ignore them.
// - Only an extra sample marked as associated or unassociated alpha is alpha; an unspecified extra
//   sample (or a sample the photometric interpretation does not account for) is skipped, and the
//   image is opaque; only RGB with a fourth sample and no ExtraSamples tag at all takes that sample
//   for straight alpha, as other readers do. Associated alpha is divided out at the samples' own
//   precision (rounded; alpha 0 gives colour 0).
// - CMYK becomes RGB as (255 - C) x (255 - K) / 255 (rounded as Pillow rounds); L*a*b* becomes sRGB
//   through XYZ with a D50 white (Bradford-adapted sRGB primaries, as ICC colour management does).
//
// Files are untrusted: libtiff reads through the device with every offset checked, its single
// allocations are capped, its messages are dropped, and a strip or tile that does not decode makes
// the file Damaged. The image is allocated only after its size passed the limits, and tiles far
// larger than the image they hold (which would cost memory out of all proportion to the image) are
// refused as unsupported before anything is allocated.

struct FIBITMAP;
class QIODevice;

namespace tiff_codec {

enum class Status
{
    Decoded,
    // A layout left to the codec library.
    NotHandled,
    // A directory libtiff refuses, or strips or tiles that do not decode.
    Damaged,
    // The size passes a side or pixel limit.
    TooLarge,
    // Valid, but in a layout we do not read (Result::layout names it).
    Unsupported,
};

struct Result
{
    Status status = Status::Damaged;
    qint64 width = 0;
    qint64 height = 0;
    QByteArray layout;
};

// Decodes the first directory of the TIFF file on the device into a new 32-bit FreeImage bitmap (B,
// G, R, A) in the codec library's row order (scan line 0 the bottom row), as stored (the Orientation
// is not applied). Null with *result saying why otherwise (NotHandled: nothing was allocated).
FIBITMAP* decodeFirstPage(QIODevice& device, Result* result);

// L*a*b* (L 0..100, a and b as stored) with a D50 white to 8-bit sRGB channels (rounded, clipped).
void labToSrgb(double l, double a, double b, quint8 rgb[3]);

} // namespace tiff_codec
