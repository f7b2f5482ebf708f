/*
 * Decodes Targa images of 16-bit grey with alpha (type 3 plain, type 11 run-length) into a 32-bit
 * FreeImage bitmap. It reads the 18-byte header, skips the ID field and any colour map, and
 * expands the pixels in stored order into a buffer. It then copies the buffer's rows into the
 * bitmap, turning them for the origin corner. *status stays NotHandled until the layout matches
 * and Damaged until the copy is done.
 */
#include "imaging/codecs/TargaGrey.h"

#include "imaging/ImageFile.h"

#include <QByteArray>
#include <QIODevice>

#include <FreeImage.h>

#include <vector>

FIBITMAP* targa_grey::decode(QIODevice& device, Status* status, qint64* width, qint64* height)
{
    *status = Status::NotHandled;
    if (!device.seek(0)) return nullptr;
    const QByteArray head = device.read(18);
    if (head.size() != 18) return nullptr;
    const auto* h = reinterpret_cast<const uchar*>(head.constData());
    const int idLength = h[0], mapType = h[1], type = h[2], bits = h[16], descriptor = h[17];
    const bool rle = type == 11;
    if ((type != 3 && type != 11) || bits != 16) return nullptr;
    *status = Status::Damaged;
    const qint64 mapLength = h[5] | h[6] << 8, mapEntryBits = h[7];
    const qint64 w = h[12] | h[13] << 8, ht = h[14] | h[15] << 8;
    *width = w;
    *height = ht;
    if (w == 0 || ht == 0 || (mapType != 0 && mapType != 1)) return nullptr;
    if (w * ht > kMaxImagePixels) {
        *status = Status::TooLarge;
        return nullptr;
    }
    // Pixel data follows the header, the ID field and, for colour map type 1 only, the map; e.g.
    // ID length 0 and 256 entries of 24 bits start the data at 18 + 256 × 3 = 786.
    const qint64 dataAt = 18 + idLength + (mapType == 1 ? mapLength * ((mapEntryBits + 7) / 8) : 0);
    if (dataAt > device.size() || !device.seek(dataAt)) return nullptr;
    const QByteArray data = device.read(device.size() - dataAt);
    const auto* in = reinterpret_cast<const uchar*>(data.constData());
    const qint64 size = data.size(), pixels = w * ht;
    // Plain data needs two bytes a pixel; any bytes after them are ignored.
    if (!rle && size < pixels * 2) return nullptr;
    // The alpha byte is alpha when the descriptor gives the pixels alpha bits.
    const bool alpha = (descriptor & 15) != 0;
    std::vector<quint32> out(static_cast<size_t>(pixels));
    qint64 at = 0, n = 0;
    const auto pixel = [&](qint64 i) {
        // The grey byte is repeated into B, G and R (0x80 gives 0x808080), with the alpha byte on
        // top or opaque.
        return (alpha ? quint32(in[i + 1]) << 24 : 0xFF000000u) | quint32(in[i]) * 0x010101u;
    };
    if (!rle) {
        for (; n < pixels; ++n)
            out[size_t(n)] = pixel(2 * n);
    } else {
        while (n < pixels) {
            if (at >= size) return nullptr;
            const int packet = in[at++];
            // The low seven bits hold the count minus one (0x83 gives 4), clipped to the pixels
            // left so a packet cannot write past the buffer.
            const qint64 count = std::min<qint64>((packet & 0x7F) + 1, pixels - n);
            if (packet & 0x80) {
                if (at + 2 > size) return nullptr;
                const quint32 p = pixel(at);
                at += 2;
                for (qint64 k = 0; k < count; ++k)
                    out[size_t(n++)] = p;
            } else {
                if (at + 2 * count > size) return nullptr;
                for (qint64 k = 0; k < count; ++k, at += 2)
                    out[size_t(n++)] = pixel(at);
            }
        }
    }
    FIBITMAP* dib = FreeImage_AllocateT(FIT_BITMAP, int(w), int(ht), 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                                        FI_RGBA_BLUE_MASK);
    if (!dib) {
        *status = Status::TooLarge;
        return nullptr;
    }
    // Stored rows run bottom-up unless descriptor bit 5 says top-down; bit 4 mirrors each row.
    const bool topDown = descriptor & 0x20, rightToLeft = descriptor & 0x10;
    for (qint64 y = 0; y < ht; ++y) {
        auto* line = reinterpret_cast<quint32*>(FreeImage_GetScanLine(dib, int(topDown ? ht - 1 - y : y)));
        const quint32* row = out.data() + y * w;
        for (qint64 x = 0; x < w; ++x)
            line[x] = row[rightToLeft ? w - 1 - x : x];
    }
    *status = Status::Decoded;
    return dib;
}
