#include "imaging/codecs/TiffLayout.h"

#include "imaging/CheckedSize.h"
#include "imaging/codecs/IptcBlock.h"

#include <QByteArray>
#include <QIODevice>

#include <algorithm>
#include <climits>
#include <optional>

namespace {

// Directories of more entries than this are not read (a real first directory has a few dozen).
constexpr quint64 kMaxEntries = 4096;
constexpr int kWidthTag = 256, kHeightTag = 257;

class Reader
{
public:
    Reader(QIODevice& device, bool bigEndian) : m_device(device), m_bigEndian(bigEndian) {}

    // Reads n bytes at an offset; false when they are not all in the file.
    bool read(quint64 offset, int n, uchar* out)
    {
        if (offset > quint64(m_device.size()) || quint64(n) > quint64(m_device.size()) - offset) return false;
        return m_device.seek(qint64(offset)) && m_device.read(reinterpret_cast<char*>(out), n) == n;
    }

    quint64 value(const uchar* p, int bytes) const
    {
        quint64 v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= quint64(p[m_bigEndian ? bytes - 1 - i : i]) << (8 * i);
        return v;
    }

private:
    QIODevice& m_device;
    bool m_bigEndian;
};

// Bytes of one value of a TIFF field type; 0 for types whose first value is not an integer here.
int typeBytes(int type)
{
    switch (type) {
    case 1: // BYTE
    case 7: // UNDEFINED
        return 1;
    case 3: // SHORT
        return 2;
    case 4: // LONG
    case 13: // IFD
        return 4;
    case 16: // LONG8
    case 18: // IFD8
        return 8;
    default:
        return 0;
    }
}

} // namespace

tiff_layout::Layout tiff_layout::readLayout(QIODevice& device)
{
    Layout layout;
    uchar header[16];
    if (!device.seek(0) || device.read(reinterpret_cast<char*>(header), 8) != 8) return layout;
    bool bigEndian;
    if (header[0] == 'I' && header[1] == 'I')
        bigEndian = false;
    else if (header[0] == 'M' && header[1] == 'M')
        bigEndian = true;
    else
        return layout;
    Reader reader(device, bigEndian);
    const quint64 version = reader.value(header + 2, 2);
    // Classic TIFF: 2-byte counts, 12-byte entries, 4-byte values. BigTIFF: 8, 20 and 8.
    const bool big = version == 43;
    if (!big && version != 42) return layout;
    quint64 directory;
    if (big) {
        if (!reader.read(0, 16, header) || reader.value(header + 4, 2) != 8) return layout;
        directory = reader.value(header + 8, 8);
    } else {
        directory = reader.value(header + 4, 4);
    }
    if (directory > quint64(device.size())) return layout;
    const int countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12, valueBytes = big ? 8 : 4;
    uchar countField[8];
    if (!reader.read(directory, countBytes, countField)) return layout;
    const quint64 count = reader.value(countField, countBytes);
    if (count > kMaxEntries) return layout;
    bool exifDirectory = false;
    // libtiff reads the first entry of a tag and ignores the ones after it: so do we, or a second size
    // would pass the limits while the codecs allocate for the first.
    QList<int> seen;
    QList<qint64> profiles;
    for (quint64 i = 0; i < count; ++i) {
        uchar entry[20];
        if (!reader.read(directory + quint64(countBytes) + i * quint64(entryBytes), entryBytes, entry)) break;
        const quint64 entryAt = directory + quint64(countBytes) + i * quint64(entryBytes);
        const int tag = int(reader.value(entry, 2));
        const int type = int(reader.value(entry + 2, 2));
        const int bytes = typeBytes(type);
        const quint64 values = reader.value(entry + 4, big ? 8 : 4);
        const uchar* field = entry + 4 + (big ? 8 : 4);
        if (tag == kExifDirectoryTag) exifDirectory = true;
        if (tag == kIccProfileTag) {
            profiles.append(qint64(entryAt));
            if (layout.iccOffset < 0 && bytes == 1 && values > quint64(valueBytes) && values <= quint64(device.size())) {
                const quint64 at = reader.value(field, valueBytes);
                if (at <= quint64(device.size()) - values) {
                    layout.iccOffset = qint64(at);
                    layout.iccSize = qint64(values);
                }
            }
        }
        if (tag == kIptcTag) {
            // The library reads four bytes a LONG; of BYTE and UNDEFINED values, libtiff hands it
            // whole LONGs (the count rounded down to a multiple of four).
            bool sound = false;
            const std::optional<quint64> longBytes = checked_size::product(values, quint64(4));
            const quint64 n = type == 4 ? longBytes.value_or(0) : (type == 1 || type == 7) ? values & ~quint64(3) : 0;
            const quint64 stored = type == 4 ? longBytes.value_or(~quint64(0)) : values;
            // Records held in the entry itself (a block of at most 8 bytes) are hidden too.
            if (n > 0 && stored > quint64(valueBytes) && values <= quint64(device.size()) && n <= quint64(INT_MAX)) {
                QByteArray records(qsizetype(n), Qt::Uninitialized);
                sound = reader.read(reader.value(field, valueBytes), int(n), reinterpret_cast<uchar*>(records.data()));
                // In a big-endian file the library swaps the LONGs libtiff gives it back to the file's
                // order; bytes that libtiff left as they were come out swapped in fours.
                if (sound && bigEndian && type != 4)
                    for (qsizetype i = 0; i + 4 <= records.size(); i += 4) {
                        std::swap(records[i], records[i + 3]);
                        std::swap(records[i + 1], records[i + 2]);
                    }
                sound = sound && iptc_block::wellFormed(records.constData(), records.size());
            }
            if (!sound) layout.hidden.append({qint64(entryAt), quint16(kIptcTag + 1)});
        }
        if (tag != kOrientationTag && tag != kPhotometricTag && tag != kExtraSamplesTag && tag != kWidthTag &&
            tag != kHeightTag && tag != kBitsPerSampleTag)
            continue;
        if (seen.contains(tag)) continue;
        seen.append(tag);
        if (bytes == 0 || values == 0) continue;
        // The first value: in the entry when all of them fit there, else at the offset it holds.
        uchar first[8];
        // A count whose bytes overflow is far beyond the entry: its values lie at the offset.
        if (checked_size::atMost(checked_size::product(values, quint64(bytes)), quint64(valueBytes))) {
            std::copy(field, field + bytes, first);
        } else if (!reader.read(reader.value(field, valueBytes), bytes, first)) {
            continue;
        }
        const quint64 v = reader.value(first, bytes);
        if (tag == kOrientationTag && v >= 1 && v <= 8)
            layout.orientation = int(v);
        else if (tag == kPhotometricTag && v <= 0xFFFF)
            layout.photometric = int(v);
        else if (tag == kExtraSamplesTag && v <= 2)
            layout.extraSample = int(v);
        else if (tag == kWidthTag && v <= 0xFFFFFFFFu)
            layout.width = qint64(v);
        else if (tag == kHeightTag && v <= 0xFFFFFFFFu)
            layout.height = qint64(v);
        else if (tag == kBitsPerSampleTag && v >= 1 && v <= 64)
            layout.bitsPerSample = int(v);
    }
    if (exifDirectory)
        for (qint64 entry : profiles)
            layout.hidden.append({entry, quint16(kIccProfileTag + 1)});
    return layout;
}

bool tiff_layout::decodedThroughRgbaInterface(int photometric)
{
    // YCbCr, CIE L*a*b*, ICC L*a*b*, ITU L*a*b*.
    return photometric == 6 || photometric == 8 || photometric == 9 || photometric == 10;
}
