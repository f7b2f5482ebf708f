#include "imaging/codecs/PngExif.h"

#include "imaging/codecs/ExifBlock.h"

#include <QByteArray>
#include <QIODevice>

namespace {
// An EXIF block larger than this is not read (a real one holds a few kilobytes, a thumbnail at most).
constexpr quint32 kMaxExifBytes = 1 << 20;
// Chunks looked at before giving up (a file's metadata chunks come first).
constexpr int kMaxChunks = 1024;
} // namespace

int png_exif::orientation(QIODevice& device)
{
    if (!device.seek(0) || device.read(8) != QByteArray("\x89PNG\r\n\x1A\n", 8)) return 0;
    qint64 at = 8;
    for (int n = 0; n < kMaxChunks; ++n) {
        if (!device.seek(at)) return 0;
        const QByteArray head = device.read(8);
        if (head.size() != 8) return 0;
        const auto* h = reinterpret_cast<const uchar*>(head.constData());
        const quint32 length = quint32(h[0]) << 24 | quint32(h[1]) << 16 | quint32(h[2]) << 8 | h[3];
        const QByteArray kind = head.mid(4, 4);
        if (length > 0x7FFFFFFFu || kind == "IDAT" || kind == "IEND") return 0;
        if (kind == "eXIf") {
            if (length > kMaxExifBytes || length > quint64(device.size() - at - 8)) return 0;
            exif_block::Ifd0 ifd0;
            exif_block::readIfd0(QByteArray("Exif\0\0", 6) + device.read(qint64(length)), &ifd0);
            return ifd0.hasOrientation && ifd0.orientation >= 1 && ifd0.orientation <= 8 ? ifd0.orientation
                                                                                         : 0;
        }
        at += 12 + qint64(length); // length, type, data, CRC
    }
    return 0;
}
