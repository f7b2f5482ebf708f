#include "imaging/codecs/PngExif.h"

#include "imaging/codecs/ExifBlock.h"

#include <QByteArray>
#include <QIODevice>

namespace {
// An EXIF block larger than this is not read (a real one holds a few kilobytes, a thumbnail at most).
constexpr quint32 kMaxExifBytes = 1 << 20;
// Chunks looked at before giving up (a file's metadata chunks come first).
constexpr int kMaxChunks = 1024;

quint32 bigEndian32(const uchar* b)
{
    return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | b[3];
}

// Walks the chunks before the first IDAT, giving each one's type, length and offset of its data to
// `visit` until it answers true. False when the signature is missing or the chunks end first.
template <typename Visit>
bool walkChunks(QIODevice& device, Visit visit)
{
    if (!device.seek(0) || device.read(8) != QByteArray("\x89PNG\r\n\x1A\n", 8)) return false;
    qint64 at = 8;
    for (int n = 0; n < kMaxChunks; ++n) {
        if (!device.seek(at)) return false;
        const QByteArray head = device.read(8);
        if (head.size() != 8) return false;
        const quint32 length = bigEndian32(reinterpret_cast<const uchar*>(head.constData()));
        const QByteArray kind = head.mid(4, 4);
        if (length > 0x7FFFFFFFu || kind == "IDAT" || kind == "IEND") return false;
        if (length > quint64(device.size() - at - 8)) return false;
        if (visit(kind, length, at + 8)) return true;
        at += 12 + qint64(length); // length, type, data, CRC
    }
    return false;
}
} // namespace

int png_exif::orientation(QIODevice& device)
{
    int found = 0;
    walkChunks(device, [&](const QByteArray& kind, quint32 length, qint64 data) {
        if (kind != "eXIf") return false;
        if (length > kMaxExifBytes || !device.seek(data)) return true;
        exif_block::Ifd0 ifd0;
        exif_block::readIfd0(QByteArray("Exif\0\0", 6) + device.read(qint64(length)), &ifd0);
        if (ifd0.hasOrientation && ifd0.orientation >= 1 && ifd0.orientation <= 8) found = ifd0.orientation;
        return true;
    });
    return found;
}

int png_exif::greyTransparency(QIODevice& device, int* bitDepth)
{
    int depth = 0, value = -1;
    bool grey = false;
    walkChunks(device, [&](const QByteArray& kind, quint32 length, qint64 data) {
        if (!device.seek(data)) return true;
        if (kind == "IHDR") {
            const QByteArray ihdr = device.read(13);
            if (length != 13 || ihdr.size() != 13) return true;
            depth = uchar(ihdr[8]);
            grey = uchar(ihdr[9]) == 0;
            return !grey; // only colour type 0 is of interest
        }
        if (kind != "tRNS") return false;
        const QByteArray trns = device.read(2);
        if (grey && length == 2 && trns.size() == 2) value = uchar(trns[0]) << 8 | uchar(trns[1]);
        return true;
    });
    const bool validDepth = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    if (!grey || !validDepth || value < 0 || value >= (1 << depth)) return -1;
    *bitDepth = depth;
    return value;
}
