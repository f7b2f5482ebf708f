/*
 * Opens a Windows icon file. readDirectory checks the 6-byte header and the 16-byte entries and
 * keeps each entry whose data lies inside the file. It reads up to 124 bytes of each image's own
 * header, a PNG IHDR or a bitmap header through peekHeader, to get the true size and depth.
 * chooseEntry picks one of them. decodeFile copies that image's bytes into memory and passes them
 * to the caller's PNG decoder or to decodeIconImage.
 */
#include "imaging/codecs/IcoCodec.h"

#include <QBuffer>
#include <QByteArray>
#include <QIODevice>

#include <FreeImage.h>

#include <algorithm>
#include <climits>
#include <cstring>

using namespace bmp_codec;

namespace {

constexpr int kDirectoryHeader = 6;
constexpr int kEntryBytes = 16;
const uchar kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

quint32 le16(const uchar* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8;
}

quint32 le32(const uchar* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint32 be32(const uchar* p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

// The range is checked against the device size before seeking. n > size - offset avoids overflow.
bool readAt(QIODevice& device, qint64 offset, char* out, qint64 n)
{
    if (offset < 0 || n < 0 || offset > device.size() || n > device.size() - offset) return false;
    return device.seek(offset) && device.read(out, n) == n;
}

// Size and bits per pixel from a PNG's IHDR chunk; false when the bytes are no PNG header.
bool peekPng(const uchar* d, qint64 n, int* width, int* height, int* bitsPerPixel)
{
    // 26 bytes: signature, the chunk length, "IHDR", width, height, bit depth and colour type.
    if (n < 26 || std::memcmp(d, kPngSignature, 8) != 0 || std::memcmp(d + 12, "IHDR", 4) != 0) return false;
    const quint32 w = be32(d + 16), h = be32(d + 20);
    const int depth = d[24], colourType = d[25];
    // Type 2 has three channels, 4 has two, 6 has four, and any other type has one. Depth 8 with
    // type 6 gives 32 bits per pixel.
    const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    *width = int(std::min<quint32>(w, INT_MAX));
    *height = int(std::min<quint32>(h, INT_MAX));
    *bitsPerPixel = depth * channels;
    return true;
}

} // namespace

QList<ico_codec::Entry> ico_codec::readDirectory(QIODevice& device, bool* wellFormed)
{
    QList<Entry> entries;
    *wellFormed = false;
    uchar head[kDirectoryHeader];
    if (!readAt(device, 0, reinterpret_cast<char*>(head), kDirectoryHeader)) return entries;
    // The reserved word must be 0 and the type must be 1.
    if (le16(head) != 0 || le16(head + 2) != 1) return entries;
    const int count = int(le16(head + 4));
    // The count is 16 bits, so the directory is at most 65535 * 16 bytes.
    QByteArray directory(qsizetype(count) * kEntryBytes, Qt::Uninitialized);
    // An empty directory leaves wellFormed false, so decodeFile reports Header.
    if (count == 0 || !readAt(device, kDirectoryHeader, directory.data(), directory.size())) return entries;
    *wellFormed = true;
    const qint64 fileSize = device.size();
    for (int i = 0; i < count; ++i) {
        const auto* e = reinterpret_cast<const uchar*>(directory.constData()) + i * kEntryBytes;
        Entry entry;
        entry.index = i;
        entry.size = le32(e + 8);
        entry.offset = le32(e + 12);
        // Entries under 12 bytes, or reaching past the end of the file, are dropped. The sum
        // offset + size is never formed.
        if (entry.size < 12 || entry.offset > fileSize || entry.size > fileSize - entry.offset) continue;
        // The directory's own numbers (0 stands for 256), unless the image's header can be read.
        entry.width = e[0] ? e[0] : 256;
        entry.height = e[1] ? e[1] : 256;
        entry.bitsPerPixel = int(le16(e + 6));
        // Zero-filled so that an image shorter than 124 bytes leaves zeros after its own bytes.
        uchar header[124] = {};
        const qint64 n = std::min<qint64>(entry.size, qint64(sizeof header));
        if (!readAt(device, entry.offset, reinterpret_cast<char*>(header), n)) continue;
        int w = 0, h = 0, bpp = 0;
        entry.png = n >= 8 && std::memcmp(header, kPngSignature, 8) == 0;
        // When neither header can be read, the directory's numbers stay.
        if (entry.png ? peekPng(header, n, &w, &h, &bpp) : peekHeader(header, n, true, &w, &h, &bpp)) {
            entry.width = w;
            entry.height = h;
            entry.bitsPerPixel = bpp;
        }
        entries.append(entry);
    }
    return entries;
}

int ico_codec::chooseEntry(const QList<Entry>& entries)
{
    int best = -1;
    for (int i = 0; i < entries.size(); ++i) {
        if (best < 0) {
            best = i;
            continue;
        }
        const Entry &e = entries[i], &b = entries[best];
        const qint64 pixels = qint64(e.width) * e.height, bestPixels = qint64(b.width) * b.height;
        // Only a strictly better entry replaces the best, so full ties keep the first. A 64x64
        // 8-bit image (4096 pixels) beats a 48x48 32-bit one (2304).
        if (pixels > bestPixels || (pixels == bestPixels && e.bitsPerPixel > b.bitsPerPixel)) best = i;
    }
    return best;
}

FIBITMAP* ico_codec::decodeFile(QIODevice& device, Result* result, const PngDecoder& decodePng)
{
    *result = Result{};
    bool wellFormed = false;
    const QList<Entry> entries = readDirectory(device, &wellFormed);
    const int chosen = chooseEntry(entries);
    if (chosen < 0) {
        // A readable directory whose entries all fall outside the file gives IconDirectory; no
        // directory at all gives Header.
        result->cause = wellFormed ? Cause::IconDirectory : Cause::Header;
        return nullptr;
    }
    const Entry& entry = entries[chosen];
    // The allocation is bounded, because readDirectory kept only entries whose size fits within
    // the file.
    QByteArray bytes(entry.size, Qt::Uninitialized);
    if (!readAt(device, entry.offset, bytes.data(), bytes.size())) {
        result->cause = Cause::IconDirectory;
        return nullptr;
    }
    QBuffer image(&bytes);
    image.open(QIODevice::ReadOnly);
    // The PNG flag set in readDirectory decides which decoder gets the bytes.
    return entry.png ? decodePng(image, result) : decodeIconImage(image, result);
}
