// DDS reading and writing through SOIL, from and to memory. SOIL's decoder trusts the header, so
// every file is checked here first: the decoder reads exactly the bytes accounted for below.

#include "imaging/ImageFile.h"

#include <FreeImage.h>
#include <SOIL/SOIL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
// From SOIL's image_DXT.h, which has no C++ guard.
unsigned char* convert_image_to_DXT1(const unsigned char* const uncompressed, int width, int height,
                                     int channels, int* out_size);
unsigned char* convert_image_to_DXT5(const unsigned char* const uncompressed, int width, int height,
                                     int channels, int* out_size);
}

namespace {

constexpr quint32 kDdsMagic = 0x20534444; // "DDS "
constexpr quint32 DDSD_CAPS = 0x1, DDSD_HEIGHT = 0x2, DDSD_WIDTH = 0x4, DDSD_PIXELFORMAT = 0x1000,
                  DDSD_LINEARSIZE = 0x80000;
constexpr quint32 DDPF_ALPHAPIXELS = 0x1, DDPF_FOURCC = 0x4, DDPF_RGB = 0x40;
constexpr quint32 DDSCAPS_TEXTURE = 0x1000, DDSCAPS_MIPMAP = 0x400000, DDSCAPS2_CUBEMAP = 0x200;
constexpr int kHeaderSize = 128;
constexpr qint64 kIntLimit = qint64(1) << 31;

quint32 le32(const QByteArray& bytes, int offset)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + offset;
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

void putLe32(char* p, quint32 v)
{
    p[0] = char(v & 0xFF);
    p[1] = char((v >> 8) & 0xFF);
    p[2] = char((v >> 16) & 0xFF);
    p[3] = char((v >> 24) & 0xFF);
}

constexpr quint32 fourCC(char a, char b, char c, char d)
{
    return quint32(uchar(a)) | (quint32(uchar(b)) << 8) | (quint32(uchar(c)) << 16) |
           (quint32(uchar(d)) << 24);
}

} // namespace

bool imagefile_detail::validDdsHeader(const QByteArray& bytes)
{
    const qint64 length = bytes.size();
    if (length < kHeaderSize || length >= kIntLimit) return false;
    if (le32(bytes, 0) != kDdsMagic || le32(bytes, 4) != 124) return false;
    const quint32 required = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    if ((le32(bytes, 8) & required) != required) return false;
    const qint64 height = le32(bytes, 12), width = le32(bytes, 16);
    const quint32 mipCount = le32(bytes, 28);
    const quint32 pfSize = le32(bytes, 76), pfFlags = le32(bytes, 80), pfFourCC = le32(bytes, 84);
    const quint32 caps1 = le32(bytes, 108), caps2 = le32(bytes, 112);
    if (pfSize != 32 || !(pfFlags & (DDPF_FOURCC | DDPF_RGB)) || !(caps1 & DDSCAPS_TEXTURE)) return false;
    if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) return false;

    // The same face and mipmap rules as the decoder.
    const qint64 faces = ((caps2 & DDSCAPS2_CUBEMAP) && width == height) ? 6 : 1;
    if (width * height * faces > kMaxImagePixels || width * height * 4 * faces >= kIntLimit) return false;
    const bool hasMipmaps = (caps1 & DDSCAPS_MIPMAP) && mipCount > 1;
    if (hasMipmaps && mipCount > 32) return false;

    qint64 main = 0, mips = 0;
    if (pfFlags & DDPF_FOURCC) {
        qint64 blockSize;
        if (pfFourCC == fourCC('D', 'X', 'T', '1'))
            blockSize = 8;
        else if (pfFourCC == fourCC('D', 'X', 'T', '2') || pfFourCC == fourCC('D', 'X', 'T', '3') ||
                 pfFourCC == fourCC('D', 'X', 'T', '4') || pfFourCC == fourCC('D', 'X', 'T', '5'))
            blockSize = 16;
        else
            return false;
        main = ((width + 3) / 4) * ((height + 3) / 4) * blockSize;
        for (quint32 i = 1; hasMipmaps && i < mipCount; ++i)
            mips +=
                std::max<qint64>(1, width >> (i + 2)) * std::max<qint64>(1, height >> (i + 2)) * blockSize;
    } else {
        // Uncompressed: the decoder knows only 8-bit B, G, R (and A) samples.
        const bool alpha = pfFlags & DDPF_ALPHAPIXELS;
        const qint64 channels = alpha ? 4 : 3;
        if (le32(bytes, 88) != quint32(channels * 8)) return false;
        if (le32(bytes, 92) != 0xFF0000 || le32(bytes, 96) != 0xFF00 || le32(bytes, 100) != 0xFF)
            return false;
        if (alpha && le32(bytes, 104) != 0xFF000000u) return false;
        main = width * height * channels;
        for (quint32 i = 1; hasMipmaps && i < mipCount; ++i)
            mips += std::max<qint64>(1, width >> i) * std::max<qint64>(1, height >> i) * channels;
    }
    // Every face is read in full; the mipmaps after all but the last are skipped over.
    const qint64 needed = kHeaderSize + faces * main + (faces - 1) * mips;
    return length >= needed;
}

FIBITMAP* imagefile_detail::loadDds(const QByteArray& bytes)
{
    initImageFileLibrary();
    if (!validDdsHeader(bytes)) return nullptr;
    int width = 0, height = 0, channels = 0;
    unsigned char* rgba =
        SOIL_load_image_from_memory(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                    int(bytes.size()), &width, &height, &channels, SOIL_LOAD_RGBA);
    if (!rgba) return nullptr;
    FIBITMAP* dib = nullptr;
    if (width > 0 && height > 0 && qint64(width) * height <= kMaxImagePixels) {
        auto* words = reinterpret_cast<quint32*>(rgba);
        const qint64 n = qint64(width) * height;
        for (qint64 i = 0; i < n; ++i) {
            quint32 d;
            std::memcpy(&d, words + i, 4);
            d = (d & 0xFF00FF00u) + ((d >> 16) & 0xFF) + ((d & 0xFF) << 16);
            std::memcpy(words + i, &d, 4);
        }
        // Not top-down: the file's first row lands in scan line 0, as for every loaded image.
        dib = FreeImage_ConvertFromRawBits(rgba, width, height, width * 4, 32, FI_RGBA_RED_MASK,
                                           FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK, FALSE);
    }
    SOIL_free_image_data(rgba);
    return dib;
}

QByteArray imagefile_detail::encodeDds(const unsigned int* pixels, int width, int height, bool storeAlpha)
{
    if (!pixels || width < 1 || height < 1 || qint64(width) * height * 4 >= kIntLimit) return QByteArray();
    const int channels = storeAlpha ? 4 : 3;
    const qint64 n = qint64(width) * height;
    QByteArray samples;
    samples.resize(qsizetype(n * channels));
    auto* out = reinterpret_cast<uchar*>(samples.data());
    for (qint64 i = 0; i < n; ++i) {
        // Without alpha the pixels are composited over white first.
        const quint32 p = storeAlpha ? pixels[i] : overWhite(pixels[i]);
        out[0] = uchar(p >> 16);
        out[1] = uchar(p >> 8);
        out[2] = uchar(p);
        if (storeAlpha) out[3] = uchar(p >> 24);
        out += channels;
    }
    int size = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(samples.constData());
    unsigned char* dxt = storeAlpha ? convert_image_to_DXT5(in, width, height, channels, &size)
                                    : convert_image_to_DXT1(in, width, height, channels, &size);
    if (!dxt) return QByteArray();

    QByteArray file(kHeaderSize, '\0');
    char* h = file.data();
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
    if (size > 0) file.append(reinterpret_cast<const char*>(dxt), size);
    std::free(dxt);
    return file;
}
