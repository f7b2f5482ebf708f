#pragma once

#include <QtGlobal>

// Targa files of greyscale with alpha (16 bits a pixel: the grey byte, then the alpha byte), plain or
// run-length encoded, any origin corner: read by us, since the codec library refuses them. Every read
// is bounds-checked; data that ends before the image does is damage.

struct FIBITMAP;
class QIODevice;

namespace targa_grey {

enum class Status
{
    Decoded,
    NotHandled, // any other Targa layout (the codec library reads those)
    Damaged,
    TooLarge,
};

// Decodes the file into a new 32-bit FreeImage bitmap (B, G, R, A) with scan line 0 the bottom row,
// as the codec library's loaders leave them; null otherwise, with *status saying why.
FIBITMAP* decode(QIODevice& device, Status* status, qint64* width, qint64* height);

} // namespace targa_grey
