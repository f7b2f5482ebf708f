#pragma once

#include <QByteArray>
#include <QtGlobal>

// DirectDraw Surface files read by our own code: the first image (mip level 0 of the first face,
// slice or array element) of
// - block-compressed textures: BC1 to BC5 under the old four-character codes (DXT1 to DXT5, ATI1,
//   ATI2, BC4U, BC4S, BC5U, BC5S) and BC1 to BC5 and BC7 under a DX10 header (typeless, linear,
//   sRGB and signed forms; DXT2 and DXT4 hold premultiplied alpha, divided out);
// - uncompressed textures of 8, 16, 24 or 32 bits a pixel described by channel masks (RGB, RGB with
//   alpha, luminance, luminance with alpha), and R8G8B8A8, B8G8R8A8 and B8G8R8X8 under a DX10 header.
//   As other readers take them: a luminance flag wins over an RGB flag beside it, luminance whose
//   masks are all zero is L8 (L8A8 with alpha, L16 at 16 bits), and 24 or 32-bit RGB whose masks are
//   all zero is B, G, R (and A when the alpha flag is set) in byte order.
// sRGB forms give their stored values (they are sRGB already). Valid layouts we do not read (BC6H,
// floating-point and 16-bit channel formats, other bit counts) are Unsupported with their name.
//
// Files are untrusted: the header is checked field by field and the first image's bytes against the
// length before anything is allocated; a header that breaks the format, or data cut short, is Damaged.

struct FIBITMAP;

namespace dds_codec {

enum class Status
{
    Decoded,
    Unsupported,
    Damaged,
    TooLarge,
};

struct Result
{
    Status status = Status::Damaged;
    qint64 width = 0;
    qint64 height = 0;
    // For Unsupported: the layout in words, as "DDS format BC6H".
    QByteArray layout;
};

// Decodes a whole DDS file into a new 32-bit FreeImage bitmap (B, G, R, A; scan line 0 holds the top
// row). Null with *result saying why otherwise.
FIBITMAP* decode(const QByteArray& bytes, Result* result);

} // namespace dds_codec
