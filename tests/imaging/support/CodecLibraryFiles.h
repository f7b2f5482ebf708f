#pragma once

// The reference the export tests hold our writers to: the file the codec library (FreeImage, over
// libpng and libtiff) writes for the same pixels, built here from the pixels as the exporter used to
// hand them over (a 32-bit bitmap, or a 24-bit one composited over white by the formula below), and
// written to a real file (a file system leaves the word-alignment gap before a TIFF directory zero,
// where the library's memory stream leaves what its buffer held). Also: photograph-like test pixels,
// the PNG chunk walk and the inflated image data of a PNG file.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <FreeImage.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace codeclib {

// The straight-alpha pixel over opaque white, rounded to nearest: (c a + 255 (255 - a)) / 255.
inline quint32 overWhite(quint32 p)
{
    const quint32 a = p >> 24;
    auto over = [a](quint32 c) { return quint32(std::lround((double(c) * a + 255.0 * (255 - a)) / 255.0)); };
    return 0xff000000u | over((p >> 16) & 0xff) << 16 | over((p >> 8) & 0xff) << 8 | over(p & 0xff);
}

enum class Content
{
    Photo,       // smooth waves, a gradient and a little noise (every filter gets chosen somewhere)
    Flat,        // broad flat bands
    Noise,       // every byte random
};

// Pixels of a kind; alphaKind 0 opaque, 1 alpha varying across the image, 2 a transparent block.
inline QList<quint32> pixels(int width, int height, Content content, int alphaKind, quint32 seed = 1)
{
    QList<quint32> px(qsizetype(width) * height);
    quint32 s = seed;
    auto next = [&s] {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            quint32 r, g, b;
            switch (content) {
            case Content::Photo: {
                const int n = int(next() % 7) - 3;
                r = quint32(std::clamp(int(128 + 90 * std::sin(x * 0.031 + y * 0.017)) + n, 0, 255));
                g = quint32(std::clamp((x * 255) / std::max(1, width - 1) + n, 0, 255));
                b = quint32(std::clamp(int(100 + 60 * std::cos(y * 0.05) * std::sin(x * 0.011)) + n, 0, 255));
                break;
            }
            case Content::Flat:
                r = quint32(x / 40 * 30) & 0xff, g = 90, b = quint32(y / 25 * 20) & 0xff;
                break;
            case Content::Noise:
            default: {
                const quint32 v = next();
                r = v & 0xff, g = (v >> 8) & 0xff, b = (v >> 16) & 0xff;
                break;
            }
            }
            quint32 a = 255;
            if (alphaKind == 1) a = quint32((x * 7 + y * 3) & 0xff);
            if (alphaKind == 2 && x >= width / 3 && x < 2 * width / 3 && y >= height / 3 && y < 2 * height / 3) a = 0;
            px[qsizetype(y) * width + x] = a << 24 | r << 16 | g << 8 | b;
        }
    return px;
}

// The codec library's file for the pixels, with the metadata of `metadata` (may be null) and the flags.
inline QByteArray file(FREE_IMAGE_FORMAT format, const QList<quint32>& px, int width, int height, bool storeAlpha,
                       unsigned dotsPerMetre, int flags = 0, FIBITMAP* metadata = nullptr)
{
    FIBITMAP* dib = nullptr;
    if (storeAlpha) {
        dib = FreeImage_ConvertFromRawBits(reinterpret_cast<BYTE*>(const_cast<quint32*>(px.constData())), width, height,
                                           width * 4, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK, TRUE);
    } else {
        dib = FreeImage_Allocate(width, height, 24, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
        for (int y = 0; dib && y < height; ++y) {
            BYTE* line = FreeImage_GetScanLine(dib, height - 1 - y);
            for (int x = 0; x < width; ++x) {
                const quint32 p = overWhite(px[qsizetype(y) * width + x]);
                line[3 * x + FI_RGBA_RED] = BYTE(p >> 16);
                line[3 * x + FI_RGBA_GREEN] = BYTE(p >> 8);
                line[3 * x + FI_RGBA_BLUE] = BYTE(p);
            }
        }
    }
    if (!dib) return QByteArray();
    if (metadata) FreeImage_CloneMetadata(dib, metadata);
    FreeImage_SetDotsPerMeterX(dib, dotsPerMetre);
    FreeImage_SetDotsPerMeterY(dib, dotsPerMetre);
    QTemporaryDir dir;
    const QString name = dir.filePath(format == FIF_PNG ? QStringLiteral("ref.png") : QStringLiteral("ref.tif"));
    const bool saved = FreeImage_Save(format, dib, QFile::encodeName(name).constData(), flags);
    FreeImage_Unload(dib);
    if (!saved) return QByteArray();
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A text tag in a metadata model.
inline void setText(FIBITMAP* dib, FREE_IMAGE_MDMODEL model, const char* key, const QByteArray& text, WORD id = 0)
{
    FITAG* tag = FreeImage_CreateTag();
    const DWORD length = DWORD(text.size() + 1);
    FreeImage_SetTagKey(tag, key);
    FreeImage_SetTagID(tag, id);
    FreeImage_SetTagType(tag, FIDT_ASCII);
    FreeImage_SetTagCount(tag, length);
    FreeImage_SetTagLength(tag, length);
    FreeImage_SetTagValue(tag, text.constData());
    FreeImage_SetMetadata(model, dib, key, tag);
    FreeImage_DeleteTag(tag);
}

struct Chunk
{
    QByteArray type;
    QByteArray data;
    bool crcValid = false;
};

// The chunks of a PNG file after its signature; empty for a file that is not one.
inline QList<Chunk> chunks(const QByteArray& png)
{
    QList<Chunk> out;
    if (!png.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8))) return out;
    qsizetype at = 8;
    auto be32 = [&png](qsizetype i) {
        const auto* p = reinterpret_cast<const uchar*>(png.constData()) + i;
        return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
    };
    while (at + 12 <= png.size()) {
        const quint32 length = be32(at);
        if (at + 12 + qsizetype(length) > png.size()) return {};
        Chunk c;
        c.type = png.mid(at + 4, 4);
        c.data = png.mid(at + 8, qsizetype(length));
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.constData() + at + 4), uInt(length + 4));
        c.crcValid = crc == be32(at + 8 + qsizetype(length));
        out.append(c);
        at += 12 + qsizetype(length);
    }
    return out;
}

// The zlib stream of a PNG's image data (its IDAT chunks joined).
inline QByteArray idatStream(const QByteArray& png)
{
    QByteArray stream;
    for (const Chunk& c : chunks(png))
        if (c.type == "IDAT") stream += c.data;
    return stream;
}

// The inflated image data; null when the zlib stream is not exactly one valid stream of that size
// (its checksum included).
inline QByteArray inflated(const QByteArray& zlibStream, qsizetype expected)
{
    QByteArray out(expected, Qt::Uninitialized);
    uLongf length = uLongf(expected);
    uLong used = uLong(zlibStream.size());
    if (uncompress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(zlibStream.constData()),
                    &used) != Z_OK ||
        qsizetype(length) != expected || used != uLong(zlibStream.size()))
        return QByteArray();
    return out;
}

} // namespace codeclib
