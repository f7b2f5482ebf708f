#include "imaging/codecs/DeclaredSize.h"

#include "imaging/codecs/JpegHeader.h"
#include "imaging/codecs/TiffLayout.h"

#include <QBuffer>

#include <utility>

using declared_size::Answer;
using declared_size::Result;

namespace {

quint32 be32(const QByteArray& b, int at)
{
    const auto* p = reinterpret_cast<const uchar*>(b.constData()) + at;
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}

quint32 le32(const QByteArray& b, int at)
{
    const auto* p = reinterpret_cast<const uchar*>(b.constData()) + at;
    return quint32(p[3]) << 24 | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0];
}

quint16 le16(const QByteArray& b, int at)
{
    const auto* p = reinterpret_cast<const uchar*>(b.constData()) + at;
    return quint16(p[1] << 8 | p[0]);
}

Result known(qint64 width, qint64 height, bool turned = false)
{
    if (width <= 0 || height <= 0) return {};
    if (turned) std::swap(width, height);
    return {Answer::Known, width, height};
}

// A fixed-size header of `needed` bytes: NeedMore while they are not all there yet.
bool lacks(const QByteArray& head, int needed)
{
    return head.size() < needed;
}

Result needMore(bool complete)
{
    return {complete ? Answer::Unknown : Answer::NeedMore, -1, -1};
}

bool turns(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

Result png(const QByteArray& head, bool complete)
{
    // Signature, then the first chunk: length 13, "IHDR", width and height (at most 2^31 - 1 each).
    if (lacks(head, 24)) return needMore(complete);
    if (be32(head, 8) != 13 || head.mid(12, 4) != "IHDR") return {};
    const quint32 w = be32(head, 16), h = be32(head, 20);
    if (w > 0x7fffffffu || h > 0x7fffffffu) return {};
    return known(w, h);
}

Result gif(const QByteArray& head, bool complete)
{
    // The logical screen, which the first frame is shown on.
    if (lacks(head, 10)) return needMore(complete);
    return known(le16(head, 6), le16(head, 8));
}

Result bmp(const QByteArray& head, bool complete)
{
    if (lacks(head, 18)) return needMore(complete);
    const quint32 dib = le32(head, 14);
    if (dib == 12) {
        if (lacks(head, 22)) return needMore(complete);
        return known(le16(head, 18), le16(head, 20));
    }
    if (dib < 40 || dib > 4096) return {};
    if (lacks(head, 26)) return needMore(complete);
    const qint64 w = qint32(le32(head, 18));
    qint64 h = qint32(le32(head, 22));
    if (h < 0) h = -h; // rows top first
    return known(w, h);
}

Result jpeg(const QByteArray& head, bool complete)
{
    QBuffer buffer;
    buffer.setData(head);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    // Complete segments up to the first scan: an EXIF orientation after the frame header would
    // still count, so nothing is known before the scan starts.
    const jpeg_header::Header header = jpeg_header::read(buffer);
    if (!header.valid) return needMore(complete);
    const int orientation = header.ifd0.hasOrientation ? header.ifd0.orientation : 1;
    return known(header.width, header.height, turns(orientation));
}

quint64 tiffUnsigned(const QByteArray& b, qsizetype at, int bytes, bool little)
{
    quint64 v = 0;
    for (int i = 0; i < bytes; ++i) {
        const quint64 byte = uchar(b[at + (little ? bytes - 1 - i : i)]);
        v = v << 8 | byte;
    }
    return v;
}

// Whether the bytes hold the whole first directory (its entries and the next directory's offset):
// one cut short may lack the orientation entry after the size's.
bool holdsFirstDirectory(const QByteArray& head)
{
    const bool little = head.startsWith("II"), big = head[2] == '+' || head[3] == '+';
    const int offsetBytes = big ? 8 : 4, countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12;
    const qsizetype offsetAt = big ? 8 : 4;
    if (head.size() < offsetAt + offsetBytes) return false;
    const quint64 directory = tiffUnsigned(head, offsetAt, offsetBytes, little);
    if (directory > quint64(head.size()) || quint64(head.size()) - directory < quint64(countBytes)) return false;
    const quint64 count = tiffUnsigned(head, qsizetype(directory), countBytes, little);
    if (count > 0xffffu) return false; // more entries than any directory holds
    const quint64 end = directory + countBytes + count * entryBytes + offsetBytes;
    return end <= quint64(head.size());
}

Result tiff(const QByteArray& head, bool complete)
{
    // The first directory may lie anywhere, the end of the file included.
    if (!complete && !holdsFirstDirectory(head)) return needMore(complete);
    QBuffer buffer;
    buffer.setData(head);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    const tiff_layout::Layout layout = tiff_layout::readLayout(buffer);
    if (layout.width <= 0 || layout.height <= 0) return needMore(complete);
    return known(layout.width, layout.height, turns(layout.orientation));
}

} // namespace

Result declared_size::read(const QByteArray& head, bool complete)
{
    static const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);
    // Which kind: decided by a signature as soon as its bytes are there.
    const auto startsWith = [&](const QByteArray& signature) { return head.startsWith(signature); };
    const auto couldStartWith = [&](const QByteArray& signature) {
        return head.size() < signature.size() && signature.startsWith(head);
    };
    if (startsWith(pngSignature)) return png(head, complete);
    if (startsWith("GIF87a") || startsWith("GIF89a")) return gif(head, complete);
    if (startsWith("BM")) return bmp(head, complete);
    if (startsWith(QByteArray("\xFF\xD8", 2))) return jpeg(head, complete);
    if (startsWith(QByteArray("II*\0", 4)) || startsWith(QByteArray("MM\0*", 4)) ||
        startsWith(QByteArray("II+\0", 4)) || startsWith(QByteArray("MM\0+", 4)))
        return tiff(head, complete);
    if (!complete) {
        for (const QByteArray& s : {pngSignature, QByteArray("GIF87a"), QByteArray("GIF89a"), QByteArray("BM"),
                                    QByteArray("\xFF\xD8", 2), QByteArray("II*\0", 4), QByteArray("MM\0*", 4),
                                    QByteArray("II+\0", 4), QByteArray("MM\0+", 4)})
            if (head.isEmpty() || couldStartWith(s)) return {Answer::NeedMore, -1, -1};
    }
    return {};
}
