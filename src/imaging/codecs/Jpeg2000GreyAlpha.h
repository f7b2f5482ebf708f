#pragma once

#include <QByteArray>
#include <QtGlobal>

// JPEG 2000 images of two components, greyscale and alpha, decoded through OpenJPEG by us: the codec
// library keeps only the first component of such an image. Every other layout is left to it, once its
// header passed the checks made here for every JPEG 2000 before anything is decoded: sides beyond the
// image limits are TooLarge, and more than four components (which OpenJPEG would decode whole, each
// of the image's size, before the codec library refuses them) are Unsupported.

struct FIBITMAP;

namespace jpeg2000_grey_alpha {

enum class Status
{
    Decoded,
    NotHandled,
    Damaged,
    TooLarge,
    Unsupported,
};

// Decodes a JP2 file (or a bare codestream) into a new 32-bit FreeImage bitmap (scan line 0 the bottom
// row, as the codec library's loaders leave them); samples of other precisions are spread over
// 0..255 (rounded). Null otherwise, with *status saying why (for Unsupported, *layout names the layout
// when given). *precision, when given, gets the greater of the two components' bits once decoded.
FIBITMAP* decode(const QByteArray& bytes, bool codestream, Status* status, qint64* width, qint64* height,
                 QByteArray* layout = nullptr, int* precision = nullptr);

} // namespace jpeg2000_grey_alpha
