/*
 * Reads two IFD0 values, Orientation and DateTime, from an EXIF block. isExif checks the six-byte
 * signature; readIfd0 then takes the byte order from the TIFF header and builds a Reader that
 * starts at that header, so every offset in the directory counts from it. Each entry is found with
 * Reader::inside before a byte of it is read: an entry that runs past the block ends the walk,
 * while a value that does not fit only skips that entry.
 */
#include "imaging/codecs/ExifBlock.h"

#include <cstring>

namespace {

constexpr qint64 kSignature = 6; // "Exif\0\0"
constexpr quint16 kOrientation = 0x0112, kDateTime = 0x0132;
constexpr quint16 kTypeAscii = 2, kTypeShort = 3;

// Bytes per value of each TIFF field type (1 BYTE ... 12 DOUBLE, 13 IFD); 0 for types the codec
// library skips.
qint64 typeSize(quint16 type)
{
    // The index is the TIFF type code and index 0 has no type. Codes 14 and above give 0, so
    // readIfd0 skips those entries.
    static constexpr qint64 sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < sizeof(sizes) / sizeof(sizes[0]) ? sizes[type] : 0;
}

class Reader
{
public:
    // Needs block.size() >= start. The Reader sees only the bytes after start, so `size` is what
    // remains.
    Reader(const QByteArray& block, qint64 start, bool bigEndian)
        : data(reinterpret_cast<const uchar*>(block.constData()) + start), size(block.size() - start),
          big(bigEndian)
    {
    }

    // Compares n against size - at instead of summing at + n, so huge offsets cannot overflow. An
    // empty range at the very end (at == size, n == 0) counts as inside.
    bool inside(qint64 at, qint64 n) const { return at >= 0 && n >= 0 && at <= size && n <= size - at; }
    quint16 u16(qint64 at) const
    {
        const uchar* p = data + at;
        return big ? quint16(p[0] << 8 | p[1]) : quint16(p[1] << 8 | p[0]);
    }
    quint32 u32(qint64 at) const
    {
        const uchar* p = data + at;
        return big ? quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]
                   : quint32(p[3]) << 24 | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0];
    }
    const char* bytes(qint64 at) const { return reinterpret_cast<const char*>(data + at); }

private:
    const uchar* data;
    qint64 size;
    bool big;
};

} // namespace

bool exif_block::isExif(const QByteArray& block)
{
    return block.size() >= kSignature && std::memcmp(block.constData(), "Exif\0\0", kSignature) == 0;
}

void exif_block::readIfd0(const QByteArray& block, Ifd0* values)
{
    // The eight bytes after the signature are the byte-order mark, the number 42 and IFD0's 32-bit
    // offset, so u32(4) below stays in bounds.
    if (!values || !isExif(block) || block.size() < kSignature + 8) return;
    const char* header = block.constData() + kSignature;
    bool bigEndian;
    if (std::memcmp(header, "II\x2A\x00", 4) == 0)
        bigEndian = false;
    else if (std::memcmp(header, "MM\x00\x2A", 4) == 0)
        bigEndian = true;
    else
        return;
    // Offsets count from the TIFF header.
    const Reader tiff(block, kSignature, bigEndian);
    const qint64 directory = tiff.u32(4);
    if (!tiff.inside(directory, 2)) return;
    const qint64 count = tiff.u16(directory);
    // The count may be as high as 65535. Entries are read until one reaches past the block.
    for (qint64 i = 0; i < count; ++i) {
        const qint64 entry = directory + 2 + 12 * i;
        if (!tiff.inside(entry, 12)) return;
        const quint16 tag = tiff.u16(entry);
        if (tag != kOrientation && tag != kDateTime) continue;
        const quint16 type = tiff.u16(entry + 2);
        const qint64 n = tiff.u32(entry + 4);
        const qint64 bytes = typeSize(type) * n; // at most 8 * (2^32 - 1): no overflow
        if (typeSize(type) == 0) continue;
        // Values of up to four bytes sit in the entry's own value field; larger ones are at the
        // offset stored there. One SHORT orientation (2 bytes) is read at entry + 8.
        const qint64 at = bytes <= 4 ? entry + 8 : qint64(tiff.u32(entry + 8));
        if (!tiff.inside(at, bytes)) continue;
        if (tag == kOrientation) {
            values->hasOrientation = true;
            // A later Orientation entry, in this block or in a later block, overwrites an earlier
            // one.
            values->orientation = type == kTypeShort && n >= 1 ? tiff.u16(at) : 0;
        } else {
            // The value is copied with its stated count, so any terminating zero is kept.
            values->dateTime = type == kTypeAscii && bytes > 0 ? QByteArray(tiff.bytes(at), qsizetype(bytes)) : QByteArray();
        }
    }
}
