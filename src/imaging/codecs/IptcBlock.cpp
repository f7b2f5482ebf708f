/*
 * Checks IPTC data before the codec library reads it, so the library never follows a length past
 * the end of its block. wellFormed walks IIM records from the first 1C 02 pair and checks that
 * each record's 16-bit length fits. photoshopWellFormed walks the 8BIM resource blocks after the
 * Photoshop signature. For each block it checks that the padded name and 32-bit size fit, and it
 * runs wellFormed on every non-empty IPTC resource. Both return false as soon as a length would
 * reach past size.
 */
#include "imaging/codecs/IptcBlock.h"

#include <cstring>

namespace {

constexpr uchar kMarker = 0x1C;
constexpr int kIptcResource = 0x0404;

} // namespace

bool iptc_block::wellFormed(const char* data, qint64 size)
{
    // Five bytes is one record header: marker, record number, dataset number and two length bytes.
    if (!data || size < 5) return false;
    const auto* p = reinterpret_cast<const uchar*>(data);
    // The library starts at the first 1C 02.
    qint64 at = 0;
    while (at + 1 < size && !(p[at] == kMarker && p[at + 1] == 0x02))
        ++at;
    if (at + 1 >= size) return false;
    bool any = false;
    // The walk stops at the first byte that is not a marker, so trailing bytes of any kind are
    // accepted.
    while (at < size && p[at] == kMarker) {
        if (size - at < 5) return false;
        const int length = p[at + 3] << 8 | p[at + 4];
        if (length & 0x8000) return false; // extended length
        at += 5;
        // Comparing with size - at keeps the check free of overflow on at + length.
        if (length > size - at) return false;
        at += length;
        any = true;
    }
    return any;
}

bool iptc_block::photoshopWellFormed(const QByteArray& payload)
{
    static const char signature[] = "Photoshop 3.0"; // with its terminating zero: 14 bytes
    const qint64 size = payload.size();
    if (!payload.startsWith(QByteArray::fromRawData(signature, sizeof signature))) return false;
    const auto* p = reinterpret_cast<const uchar*>(payload.constData());
    qint64 at = sizeof signature;
    while (at < size) {
        if (size - at < 4 || std::memcmp(p + at, "8BIM", 4) != 0) {
            // Only zero padding may follow the last block.
            for (qint64 i = at; i < size; ++i)
                if (p[i] != 0) return false;
            return true;
        }
        if (size - at < 7) return false;
        const int id = p[at + 4] << 8 | p[at + 5];
        // The count byte plus the name, rounded up to even: count 0 takes 2 bytes, count 4 takes
        // 6.
        qint64 name = 1 + p[at + 6]; // a Pascal string, padded to an even length
        name += name & 1;
        at += 6;
        if (name > size - at) return false;
        at += name;
        if (size - at < 4) return false;
        const qint64 length = qint64(p[at]) << 24 | qint64(p[at + 1]) << 16 | qint64(p[at + 2]) << 8 | p[at + 3];
        at += 4;
        if (length > size - at) return false;
        if (id == kIptcResource && length > 0 && !wellFormed(payload.constData() + at, length)) return false;
        at += length;
        // Data of odd length has one pad byte, which may be absent at the very end.
        if ((length & 1) && at < size) ++at;
    }
    return true;
}
