#include "imaging/codecs/BmpCodec.h"

#include "imaging/ImageFile.h"

#include <QByteArray>
#include <QIODevice>

#include <FreeImage.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <vector>

using namespace bmp_codec;

namespace {

constexpr int kFileHeaderBytes = 14;
// Uncompressed rows are read about this many bytes at a time.
constexpr qint64 kChunkBytes = qint64(1) << 20;
// An RLE image may declare at most this many pixels per byte of its data, plus kRleAllowance. A run
// takes 2 bytes for at most 255 pixels; only end-of-line and delta marks skip more, and without a
// bound a few bytes of them could demand a gigabyte of pixels.
constexpr qint64 kRlePixelsPerByte = 4096;
constexpr qint64 kRleAllowance = qint64(1) << 16;

quint32 le16(const uchar* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8;
}

quint32 le32(const uchar* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// One colour channel of a bit-field layout; bits 0 for a channel the pixels do not hold.
struct Channel
{
    int shift = 0;
    int bits = 0;
    quint32 max = 0;
};

bool makeChannel(quint32 mask, int bitsPerPixel, Channel* channel)
{
    *channel = Channel{};
    if (mask == 0) return true;
    if (bitsPerPixel < 32 && (mask >> bitsPerPixel) != 0) return false;
    const int shift = std::countr_zero(mask);
    const quint32 field = mask >> shift;
    if ((field & (field + 1)) != 0) return false; // not one run of ones
    channel->shift = shift;
    channel->bits = std::popcount(field);
    channel->max = field;
    return true;
}

// A channel's value of a pixel scaled to 0..255, rounded to nearest.
inline quint32 channelValue(quint32 pixel, const Channel& c)
{
    if (c.bits == 0) return 0;
    const quint32 v = (pixel >> c.shift) & c.max;
    if (c.bits == 8) return v;
    return quint32((quint64(v) * 255 + c.max / 2) / c.max);
}

struct Header
{
    int headerBytes = 0;
    qint64 width = 0;
    qint64 height = 0;
    bool topDown = false;
    int bitsPerPixel = 0;
    int compression = 0;
    quint32 coloursUsed = 0;
    qint32 dotsPerMetreX = 0;
    qint32 dotsPerMetreY = 0;
    quint32 masks[4] = {0, 0, 0, 0}; // red, green, blue, alpha
    // Bytes of masks stored after a 40-byte header (bit-field compressions only).
    int trailingMaskBytes = 0;
};

enum Compression
{
    Rgb = 0,
    Rle8 = 1,
    Rle4 = 2,
    BitFields = 3,
    Jpeg = 4,
    Png = 5,
    AlphaBitFields = 6,
};

// Header sizes read here: the core header, the info header and its later versions (52, 56, 108,
// 124 bytes), and longer ones whose first 124 bytes are the fifth version's.
bool knownHeaderSize(quint32 size)
{
    return size == 12 || size == 40 || size == 52 || size == 56 || size == 108 || size >= 124;
}

// The largest header accepted; the fifth version has 124 bytes.
constexpr quint32 kMaxHeaderBytes = 4096;

// Parses a header from its bytes (the header and, after a 40-byte one, up to 16 bytes of masks).
Status parseHeader(const uchar* h, qint64 size, bool icon, Header* out, Cause* cause)
{
    *cause = Cause::Header;
    if (size < 4) return Status::Damaged;
    const quint32 headerBytes = le32(h);
    // OS/2 2.x headers (16 and 64 bytes): the codec library's.
    if (headerBytes == 16 || headerBytes == 64) return Status::NotHandled;
    if (!knownHeaderSize(headerBytes) || headerBytes > kMaxHeaderBytes) return Status::Damaged;
    if (size < qint64(std::min<quint32>(headerBytes, 124))) return Status::Damaged;
    Header& hd = *out;
    hd.headerBytes = int(headerBytes);
    if (headerBytes == 12) {
        hd.width = le16(h + 4);
        hd.height = le16(h + 6);
        hd.bitsPerPixel = int(le16(h + 10));
        hd.compression = Rgb;
        if (hd.bitsPerPixel != 1 && hd.bitsPerPixel != 4 && hd.bitsPerPixel != 8 && hd.bitsPerPixel != 24)
            return Status::Damaged;
    } else {
        hd.width = qint32(le32(h + 4));
        hd.height = qint32(le32(h + 8));
        hd.bitsPerPixel = int(le16(h + 14));
        hd.compression = int(le32(h + 16));
        hd.dotsPerMetreX = qint32(le32(h + 24));
        hd.dotsPerMetreY = qint32(le32(h + 28));
        hd.coloursUsed = le32(h + 32);
        if (hd.compression == Jpeg || hd.compression == Png) return Status::NotHandled;
        const int bpp = hd.bitsPerPixel;
        const bool depthOk = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
        bool fits = false;
        switch (hd.compression) {
        case Rgb:
            fits = depthOk;
            break;
        case Rle8:
            fits = bpp == 8;
            break;
        case Rle4:
            fits = bpp == 4;
            break;
        case BitFields:
        case AlphaBitFields:
            fits = bpp == 16 || bpp == 32;
            break;
        default:
            break;
        }
        if (!fits) return Status::Damaged;
        if (hd.compression == BitFields || hd.compression == AlphaBitFields) {
            const int stored = hd.compression == AlphaBitFields ? 4 : 3;
            if (headerBytes == 40) {
                hd.trailingMaskBytes = 4 * stored;
                if (size < 40 + hd.trailingMaskBytes) return Status::Damaged;
                for (int i = 0; i < stored; ++i)
                    hd.masks[i] = le32(h + 40 + 4 * i);
            } else {
                for (int i = 0; i < 3; ++i)
                    hd.masks[i] = le32(h + 40 + 4 * i);
                if (headerBytes >= 56) hd.masks[3] = le32(h + 52);
            }
        } else if (bpp == 16) {
            hd.masks[0] = 0x7C00;
            hd.masks[1] = 0x03E0;
            hd.masks[2] = 0x001F;
        } else if (bpp == 32) {
            hd.masks[0] = 0x00FF0000;
            hd.masks[1] = 0x0000FF00;
            hd.masks[2] = 0x000000FF;
            hd.masks[3] = 0xFF000000;
        }
    }
    if (icon) {
        // The height counts the XOR bitmap and the AND mask; the rows are never compressed.
        if (hd.height <= 0 || hd.compression == Rle8 || hd.compression == Rle4) return Status::Damaged;
        hd.height /= 2;
    }
    hd.topDown = hd.height < 0;
    if (hd.topDown) hd.height = -hd.height;
    if (hd.width <= 0 || hd.height <= 0) return Status::Damaged;
    *cause = Cause::None;
    return Status::Decoded;
}

// Reads exactly n bytes at an offset of the device.
bool readAt(QIODevice& device, qint64 offset, char* out, qint64 n)
{
    if (offset < 0 || n < 0 || offset > device.size() || n > device.size() - offset) return false;
    return device.seek(offset) && device.read(out, n) == n;
}

class Decoder
{
public:
    Decoder(QIODevice& device, const Header& header, FIBITMAP* dib)
        : m_device(device), m_header(header), m_dib(dib), m_width(int(header.width)), m_height(int(header.height))
    {
    }

    // The output row of a stored row: stored rows run bottom-up unless the height was negative.
    uint* row(qint64 storedRow) const
    {
        const int y = m_header.topDown ? int(storedRow) : m_height - 1 - int(storedRow);
        return reinterpret_cast<uint*>(FreeImage_GetScanLine(m_dib, y));
    }

    void setPalette(std::vector<uint> palette) { m_palette = std::move(palette); }

    bool setMasks()
    {
        for (int i = 0; i < 4; ++i)
            if (!makeChannel(m_header.masks[i], m_header.bitsPerPixel, &m_channels[i])) return false;
        m_standard32 = m_header.bitsPerPixel == 32 && m_header.masks[0] == 0x00FF0000 &&
                       m_header.masks[1] == 0x0000FF00 && m_header.masks[2] == 0x000000FF &&
                       (m_header.masks[3] == 0xFF000000 || m_header.masks[3] == 0);
        return true;
    }

    bool hasAlphaChannel() const { return m_channels[3].bits > 0; }
    bool alphaSeen() const { return m_alphaSeen; }

    // Uncompressed rows from an offset; false when they are not all in the device.
    Cause readRows(qint64 offset)
    {
        const qint64 stride = (qint64(m_width) * m_header.bitsPerPixel + 31) / 32 * 4;
        const qint64 rowBytes = (qint64(m_width) * m_header.bitsPerPixel + 7) / 8;
        // The last row's padding may be missing.
        if (offset > m_device.size() || stride * (m_height - 1) + rowBytes > m_device.size() - offset)
            return Cause::Truncated;
        const qint64 rowsPerChunk = std::max<qint64>(1, kChunkBytes / stride);
        std::vector<uchar> chunk(size_t(std::min<qint64>(rowsPerChunk, m_height) * stride));
        if (!m_device.seek(offset)) return Cause::Truncated;
        for (qint64 y0 = 0; y0 < m_height; y0 += rowsPerChunk) {
            const qint64 rows = std::min(rowsPerChunk, m_height - y0);
            const qint64 want = y0 + rows == m_height ? stride * (rows - 1) + rowBytes : stride * rows;
            if (m_device.read(reinterpret_cast<char*>(chunk.data()), want) != want) return Cause::Truncated;
            for (qint64 r = 0; r < rows; ++r)
                convertRow(chunk.data() + r * stride, y0 + r);
        }
        return Cause::None;
    }

    // RLE8 or RLE4 data from an offset to the end of the device.
    Cause readRle(qint64 offset)
    {
        const qint64 n = m_device.size() - offset;
        if (n < 0) return Cause::RleData;
        QByteArray data(n, Qt::Uninitialized);
        if (!readAt(m_device, offset, data.data(), n)) return Cause::RleData;
        for (int y = 0; y < m_height; ++y)
            std::memset(FreeImage_GetScanLine(m_dib, y), 0, size_t(m_width) * 4);
        const auto* d = reinterpret_cast<const uchar*>(data.constData());
        const bool four = m_header.compression == Rle4;
        qint64 x = 0, y = 0, i = 0;
        const auto put = [&](uint index) {
            if (x < m_width && y < m_height) row(y)[x] = m_palette[index];
            ++x;
        };
        for (;;) {
            if (i + 2 > n) {
                // Data that ends without an end-of-bitmap mark must have reached the image's end.
                const bool complete = y >= m_height || (y == m_height - 1 && x >= m_width);
                return complete ? Cause::None : Cause::RleData;
            }
            const uint count = d[i], value = d[i + 1];
            i += 2;
            if (count > 0) {
                // A run: one index, or two alternating ones in RLE4. Pixels beyond the row are dropped.
                const qint64 end = std::min<qint64>(x + count, std::max<qint64>(x, m_width));
                if (y >= m_height) {
                    x += count;
                    continue;
                }
                uint* out = row(y);
                if (!four) {
                    std::fill(out + x, out + end, m_palette[value]);
                } else {
                    const uint pair[2] = {m_palette[value >> 4], m_palette[value & 15]};
                    for (qint64 k = x; k < end; ++k)
                        out[k] = pair[(k - x) & 1];
                }
                x += count;
            } else if (value == 0) { // end of line
                x = 0;
                ++y;
            } else if (value == 1) { // end of bitmap
                return Cause::None;
            } else if (value == 2) { // delta
                if (i + 2 > n) return Cause::RleData;
                x += d[i];
                y += d[i + 1];
                i += 2;
            } else { // absolute: `value` indices, padded to a 16-bit boundary
                const qint64 bytes = four ? (value + 1) / 2 : value;
                if (i + bytes > n) return Cause::RleData;
                for (uint k = 0; k < value; ++k)
                    put(four ? (k & 1 ? d[i + k / 2] & 15 : d[i + k / 2] >> 4) : d[i + k]);
                i += (bytes + 1) & ~qint64(1);
            }
        }
    }

    // An icon's AND mask rows from an offset: set bits make pixels transparent.
    Cause applyMask(qint64 offset)
    {
        const qint64 stride = (qint64(m_width) + 31) / 32 * 4;
        const qint64 rowBytes = (qint64(m_width) + 7) / 8;
        if (offset > m_device.size() || stride * (m_height - 1) + rowBytes > m_device.size() - offset)
            return Cause::Mask;
        std::vector<uchar> line(static_cast<size_t>(stride));
        if (!m_device.seek(offset)) return Cause::Mask;
        for (qint64 y = 0; y < m_height; ++y) {
            const qint64 want = y + 1 == m_height ? rowBytes : stride;
            if (m_device.read(reinterpret_cast<char*>(line.data()), want) != want) return Cause::Mask;
            uint* out = row(y);
            for (int x = 0; x < m_width; ++x)
                if (line[size_t(x >> 3)] & (0x80 >> (x & 7))) out[x] &= 0x00FFFFFFu;
        }
        return Cause::None;
    }

private:
    void convertRow(const uchar* src, qint64 storedRow)
    {
        uint* out = row(storedRow);
        const int w = m_width;
        switch (m_header.bitsPerPixel) {
        case 1:
            for (int x = 0; x < w; ++x)
                out[x] = m_palette[(src[x >> 3] >> (7 - (x & 7))) & 1];
            return;
        case 4:
            for (int x = 0; x < w; ++x)
                out[x] = m_palette[(src[x >> 1] >> (x & 1 ? 0 : 4)) & 15];
            return;
        case 8:
            for (int x = 0; x < w; ++x)
                out[x] = m_palette[src[x]];
            return;
        case 24:
            for (int x = 0; x < w; ++x, src += 3)
                out[x] = 0xFF000000u | uint(src[2]) << 16 | uint(src[1]) << 8 | src[0];
            return;
        default:
            break;
        }
        // 16 and 32 bits: bit fields; alpha as the image's alpha rule says.
        uint alphaBits = 0;
        if (m_standard32) {
            std::memcpy(out, src, size_t(w) * 4);
            if (m_channels[3].bits == 0)
                alphaBits = 0;
            else
                for (int x = 0; x < w; ++x)
                    alphaBits |= out[x];
            alphaBits >>= 24;
        } else {
            const Channel *r = &m_channels[0], *g = &m_channels[1], *b = &m_channels[2], *a = &m_channels[3];
            for (int x = 0; x < w; ++x) {
                const uint p = m_header.bitsPerPixel == 16 ? le16(src + 2 * x) : le32(src + 4 * x);
                const uint alpha = channelValue(p, *a);
                alphaBits |= alpha;
                out[x] = alpha << 24 | channelValue(p, *r) << 16 | channelValue(p, *g) << 8 | channelValue(p, *b);
            }
        }
        if (m_alphaSeen) return;
        if (alphaBits == 0) {
            // No alpha so far: opaque until a pixel says otherwise.
            for (int x = 0; x < w; ++x)
                out[x] |= 0xFF000000u;
            return;
        }
        // The first alpha: the rows before had alpha 0 in every pixel, as they are now stored.
        m_alphaSeen = true;
        for (qint64 r = 0; r < storedRow; ++r) {
            uint* earlier = row(r);
            for (int x = 0; x < w; ++x)
                earlier[x] &= 0x00FFFFFFu;
        }
    }

    QIODevice& m_device;
    const Header& m_header;
    FIBITMAP* m_dib;
    int m_width, m_height;
    std::vector<uint> m_palette;
    Channel m_channels[4];
    bool m_standard32 = false;
    bool m_alphaSeen = false;
};

FIBITMAP* fail(Result* result, Status status, Cause cause, FIBITMAP* dib = nullptr)
{
    if (dib) FreeImage_Unload(dib);
    result->status = status;
    result->cause = cause;
    return nullptr;
}

// The bitmap at `base`: a file's pixels start at `pixelOffset` (0 for right after the palette, as in
// icons); icons follow with the AND mask.
FIBITMAP* decodeDib(QIODevice& device, qint64 base, qint64 pixelOffset, bool icon, Result* result)
{
    *result = Result{};
    // The header and, after a 40-byte one, up to four masks.
    uchar headerBytes[124 + 16] = {};
    const qint64 available = std::clamp<qint64>(device.size() - base, 0, qint64(sizeof headerBytes));
    if (!readAt(device, base, reinterpret_cast<char*>(headerBytes), available))
        return fail(result, Status::Damaged, Cause::Header);
    Header header;
    Cause cause = Cause::None;
    const Status parsed = parseHeader(headerBytes, available, icon, &header, &cause);
    if (parsed != Status::Decoded) return fail(result, parsed, cause);
    // Some writers mark 40-byte headers as bit fields without storing the masks: the pixels start
    // right after the header. Those files hold the default layout of their depth.
    if (header.trailingMaskBytes > 0 && pixelOffset >= base + header.headerBytes &&
        pixelOffset < base + header.headerBytes + header.trailingMaskBytes) {
        header.trailingMaskBytes = 0;
        const bool sixteen = header.bitsPerPixel == 16;
        header.masks[0] = sixteen ? 0x7C00 : 0x00FF0000;
        header.masks[1] = sixteen ? 0x03E0 : 0x0000FF00;
        header.masks[2] = sixteen ? 0x001F : 0x000000FF;
        header.masks[3] = 0;
    }
    result->width = header.width;
    result->height = header.height;
    if (header.width > kMaxImageSide || header.height > kMaxImageSide ||
        header.width * header.height > kMaxImagePixels)
        return fail(result, Status::TooLarge, Cause::None);

    // The palette: 3-byte entries after a core header, else 4-byte ones; indices beyond it are black.
    const qint64 paletteOffset = base + header.headerBytes + header.trailingMaskBytes;
    const int entryBytes = header.headerBytes == 12 ? 3 : 4;
    qint64 declaredEntries = 0;
    std::vector<uint> palette(256, 0xFF000000u);
    if (header.bitsPerPixel <= 8) {
        const qint64 full = qint64(1) << header.bitsPerPixel;
        declaredEntries = header.coloursUsed ? qint64(header.coloursUsed) : full;
        // A core header has no count: its palette fills the space before the pixels, up to full size.
        if (header.headerBytes == 12 && pixelOffset > paletteOffset)
            declaredEntries = std::min(full, (pixelOffset - paletteOffset) / entryBytes);
        const qint64 entries = std::min(declaredEntries, full);
        if (entries < 1 || entries * entryBytes > device.size() - paletteOffset)
            return fail(result, Status::Damaged, Cause::Palette);
        std::vector<uchar> raw(size_t(entries * entryBytes));
        if (!readAt(device, paletteOffset, reinterpret_cast<char*>(raw.data()), qint64(raw.size())))
            return fail(result, Status::Damaged, Cause::Palette);
        for (qint64 i = 0; i < entries; ++i) {
            const uchar* e = raw.data() + i * entryBytes;
            palette[size_t(i)] = 0xFF000000u | uint(e[2]) << 16 | uint(e[1]) << 8 | e[0];
        }
    } else {
        declaredEntries = header.coloursUsed; // an optional palette the colours do not use
    }
    const qint64 afterPalette = paletteOffset + std::min<qint64>(declaredEntries, qint64(1) << 24) * entryBytes;
    if (pixelOffset < base + header.headerBytes) pixelOffset = afterPalette;
    if (pixelOffset > device.size()) return fail(result, Status::Damaged, Cause::Truncated);

    const bool rle = header.compression == Rle8 || header.compression == Rle4;
    if (rle && header.width * header.height > (device.size() - pixelOffset) * kRlePixelsPerByte + kRleAllowance)
        return fail(result, Status::Damaged, Cause::Truncated);

    FIBITMAP* dib = FreeImage_AllocateT(FIT_BITMAP, int(header.width), int(header.height), 32, FI_RGBA_RED_MASK,
                                        FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    if (!dib) return fail(result, Status::Damaged, Cause::None); // no memory: refused as the codecs refuse
    // A core header has no resolution: the bitmap keeps the codec library's default (72 dpi).
    if (header.headerBytes > 12) {
        FreeImage_SetDotsPerMeterX(dib, unsigned(std::max(0, header.dotsPerMetreX)));
        FreeImage_SetDotsPerMeterY(dib, unsigned(std::max(0, header.dotsPerMetreY)));
    }
    Decoder decoder(device, header, dib);
    decoder.setPalette(std::move(palette));
    if (!decoder.setMasks()) return fail(result, Status::Damaged, Cause::BitFields, dib);
    cause = rle ? decoder.readRle(pixelOffset) : decoder.readRows(pixelOffset);
    if (cause != Cause::None) return fail(result, Status::Damaged, cause, dib);
    if (icon && !decoder.alphaSeen()) {
        const qint64 stride = (header.width * header.bitsPerPixel + 31) / 32 * 4;
        cause = decoder.applyMask(pixelOffset + stride * header.height);
        if (cause != Cause::None) return fail(result, Status::Damaged, cause, dib);
    }
    result->status = Status::Decoded;
    return dib;
}

} // namespace

FIBITMAP* bmp_codec::decodeFile(QIODevice& device, Result* result)
{
    uchar fileHeader[kFileHeaderBytes];
    if (!readAt(device, 0, reinterpret_cast<char*>(fileHeader), kFileHeaderBytes) || fileHeader[0] != 'B' ||
        fileHeader[1] != 'M') {
        *result = Result{};
        return fail(result, Status::Damaged, Cause::Header);
    }
    const qint64 pixelOffset = le32(fileHeader + 10);
    return decodeDib(device, kFileHeaderBytes, pixelOffset, false, result);
}

FIBITMAP* bmp_codec::decodeIconImage(QIODevice& device, Result* result)
{
    return decodeDib(device, 0, 0, true, result);
}

bool bmp_codec::peekHeader(const uchar* data, qint64 size, bool icon, int* width, int* height, int* bitsPerPixel)
{
    Header header;
    Cause cause;
    if (parseHeader(data, size, icon, &header, &cause) != Status::Decoded) return false;
    *width = int(std::min<qint64>(header.width, INT_MAX));
    *height = int(std::min<qint64>(header.height, INT_MAX));
    *bitsPerPixel = header.bitsPerPixel;
    return true;
}
