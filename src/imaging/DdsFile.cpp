// DDS reading (our own reader, imaging/codecs/DdsCodec.h) from memory, and writing (through SOIL's
// DXT encoders) into the file being saved.

#include "imaging/AllocationFault.h"
#include "imaging/ImageFile.h"
#include "imaging/codecs/DdsCodec.h"

#include <FreeImage.h>

#include <QIODevice>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

extern "C" {
// From SOIL's image_DXT.h, which has no C++ guard.
unsigned char* convert_image_to_DXT1(const unsigned char* const uncompressed, int width, int height,
                                     int channels, int* out_size);
// Both encoders take interleaved 8-bit samples with channels bytes per pixel and return a buffer
// of out_size bytes that the caller frees with std::free.
unsigned char* convert_image_to_DXT5(const unsigned char* const uncompressed, int width, int height,
                                     int channels, int* out_size);
}

namespace {

// Written little-endian at offset 0, so the file's first four bytes are the ASCII characters of
// the comment.
constexpr quint32 kDdsMagic = 0x20534444; // "DDS "
constexpr quint32 DDSD_CAPS = 0x1, DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4, DDSD_PIXELFORMAT = 0x1000,
                  DDSD_LINEARSIZE = 0x80000;
constexpr quint32 DDPF_FOURCC = 0x4;
constexpr quint32 DDSCAPS_TEXTURE = 0x1000;
constexpr int kHeaderSize = 128;
// width × height × 4 must stay below 2^31 so that every size handed to the int-based encoders fits
// in an int.
constexpr qint64 kIntLimit = qint64(1) << 31;

// Stores v least significant byte first at p[0..3], whatever the host's byte order.
void putLe32(char* p, quint32 v)
{
    p[0] = char(v & 0xFF);
    p[1] = char((v >> 8) & 0xFF);
    p[2] = char((v >> 16) & 0xFF);
    p[3] = char((v >> 24) & 0xFF);
}

// Puts a in the lowest byte, so putLe32 writes the four characters in the order given.
constexpr quint32 fourCC(char a, char b, char c, char d)
{
    return quint32(uchar(a)) | (quint32(uchar(b)) << 8) | (quint32(uchar(c)) << 16) |
           (quint32(uchar(d)) << 24);
}

} // namespace

// Decodes the whole image and throws the result away: true only when a full decode succeeds.
bool imagefile_detail::validDdsHeader(const QByteArray& bytes)
{
    dds_codec::Result result;
    FIBITMAP* dib = dds_codec::decode(bytes, &result);
    if (dib) FreeImage_Unload(dib);
    return dib != nullptr;
}

FIBITMAP* imagefile_detail::loadDds(const QByteArray& bytes, ImageLoadStatus* status)
{
    initImageFileLibrary();
    dds_codec::Result result;
    FIBITMAP* dib = dds_codec::decode(bytes, &result);
    // status is filled only on failure and only when given; it is reset first so fields from an
    // earlier use do not survive.
    if (status && !dib) {
        *status = ImageLoadStatus{};
        switch (result.status) {
        case dds_codec::Status::Unsupported:
            status->error = ImageLoadError::Unsupported;
            status->layout = result.layout.left(kMaxLayoutText);
            break;
        case dds_codec::Status::TooLarge:
            status->error = ImageLoadError::TooLarge;
            status->width = result.width;
            status->height = result.height;
            status->fileSize = bytes.size();
            break;
        default:
            status->error = ImageLoadError::Damaged;
            break;
        }
    }
    return dib;
}

bool imagefile_detail::encodeDds(QIODevice& out, const unsigned int* pixels, int width, int height, bool storeAlpha)
{
    // Rejects a null buffer, a zero or negative side, and 4-byte totals at or above the limit; for
    // example 32768 × 16384 gives exactly 2^31 and is refused.
    if (!pixels || width < 1 || height < 1 || qint64(width) * height * 4 >= kIntLimit) return false;
    const int channels = storeAlpha ? 4 : 3;
    const qint64 n = qint64(width) * height;
    QByteArray samples;
    allocationPoint();
    samples.resize(qsizetype(n * channels));
    auto* to = reinterpret_cast<uchar*>(samples.data());
    for (qint64 i = 0; i < n; ++i) {
        // Without alpha the pixels are composited over white first.
        const quint32 p = storeAlpha ? pixels[i] : overWhite(pixels[i]);
        // The pixel is 0xAARRGGBB, so the samples come out in R, G, B (and A) order.
        to[0] = uchar(p >> 16);
        to[1] = uchar(p >> 8);
        to[2] = uchar(p);
        if (storeAlpha) to[3] = uchar(p >> 24);
        to += channels;
    }
    int size = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(samples.constData());
    // The encoders fail only when their output cannot be allocated (the size is checked above).
    const bool fails = allocationPointFails();
    const std::unique_ptr<unsigned char, decltype(&std::free)> dxt(
        fails ? nullptr
              : storeAlpha ? convert_image_to_DXT5(in, width, height, channels, &size)
                           : convert_image_to_DXT1(in, width, height, channels, &size),
        &std::free);
    // A null buffer, from the encoder or from the injected failure, is reported as std::bad_alloc
    // rather than as a false return.
    if (!dxt) throw std::bad_alloc();
    // The samples are released before writing, so only the compressed buffer stays in memory.
    samples = QByteArray();

    // The header is zero-filled; every field not set below stays 0.
    char h[kHeaderSize] = {};
    putLe32(h + 0, kDdsMagic);
    putLe32(h + 4, 124);
    putLe32(h + 8, DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT | DDSD_LINEARSIZE);
    putLe32(h + 12, quint32(height));
    putLe32(h + 16, quint32(width));
    putLe32(h + 20, quint32(size));
    putLe32(h + 76, 32);
    putLe32(h + 80, DDPF_FOURCC);
    putLe32(h + 84, storeAlpha ? fourCC('D', 'X', 'T', '5') : fourCC('D', 'X', 'T', '1'));
    putLe32(h + 108, DDSCAPS_TEXTURE);
    // The blocks go from the encoder's buffer straight to the file, without a copy beside them.
    if (out.write(h, kHeaderSize) != kHeaderSize) return false;
    // With no compressed bytes, only the header is written and the call succeeds.
    return size <= 0 || out.write(reinterpret_cast<const char*>(dxt.get()), size) == size;
}
