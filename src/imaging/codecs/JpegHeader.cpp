#include "imaging/codecs/JpegHeader.h"

#include "imaging/codecs/IptcBlock.h"

#include <QIODevice>

#include <cstring>

namespace {

constexpr int kApp1 = 0xE1, kApp13 = 0xED, kSos = 0xDA, kSoi = 0xD8, kEoi = 0xD9, kTem = 0x01;

// The device's bytes through a buffer of our own: a file of garbage between segments is passed over
// a byte at a time.
class ByteSource
{
public:
    explicit ByteSource(QIODevice& d) : device(d) {}

    // The next byte, or -1 at the end of the data.
    int next()
    {
        if (at == filled && !refill()) return -1;
        return uchar(buffer[at++]);
    }

    bool read(char* out, qint64 n)
    {
        while (n > 0) {
            if (at == filled && !refill()) return false;
            const qint64 take = qMin(n, filled - at);
            std::memcpy(out, buffer + at, size_t(take));
            out += take;
            at += take;
            n -= take;
        }
        return true;
    }

    // The device offset of the next byte.
    qint64 position() const { return base + at; }

private:
    bool refill()
    {
        base += filled;
        at = filled = 0;
        const qint64 got = device.read(buffer, sizeof(buffer));
        if (got <= 0) return false;
        filled = got;
        return true;
    }

    QIODevice& device;
    char buffer[16384];
    qint64 base = 0, at = 0, filled = 0;
};

bool isFrameHeader(int marker)
{
    // SOF0-SOF15 but DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The markers libjpeg reads in a header: frame headers, DHT, DAC, SOS, DQT, DNL, DRI, APPn and COM.
bool isKnown(int marker)
{
    return (marker >= 0xC0 && marker <= 0xCF) || (marker >= 0xDA && marker <= 0xDD) || (marker >= 0xE0 && marker <= 0xEF) ||
           marker == 0xFE;
}

// An APP1 segment the codec library could take for EXIF: the signature "Exif\0\0", or as much of it
// as a shorter segment holds (the library compares six bytes whatever the length).
bool looksLikeExif(const QByteArray& payload)
{
    const qsizetype n = qMin<qsizetype>(payload.size(), 6);
    return std::memcmp(payload.constData(), "Exif\0\0", size_t(n)) == 0;
}

} // namespace

jpeg_header::Header jpeg_header::read(QIODevice& device)
{
    Header header;
    if (!device.seek(0)) return header;
    ByteSource src(device);
    if (src.next() != 0xFF || src.next() != kSoi) return header;
    QByteArray kept("\xFF\xD8", 2);
    for (;;) {
        // As libjpeg: bytes before a marker are skipped, fill bytes (FF) passed, FF 00 is no marker.
        int c = src.next();
        while (c >= 0 && c != 0xFF)
            c = src.next();
        do
            c = src.next();
        while (c == 0xFF);
        if (c < 0 || c == kSoi || c == kEoi) return header; // the data ends, restarts or ends early
        if (c == 0) continue;
        if (c == kTem || (c >= 0xD0 && c <= 0xD7)) continue; // no length; libjpeg ignores them here
        // A marker libjpeg does not know: the codec library's error handler lets it go on reading
        // from the byte after the marker, past a length nobody checked. Our decoder refuses it.
        if (!isKnown(c)) return header;
        const int hi = src.next(), lo = src.next();
        if (hi < 0 || lo < 0) return header;
        const int length = hi << 8 | lo;
        if (length < 2) return header;
        QByteArray payload(length - 2, Qt::Uninitialized);
        if (!src.read(payload.data(), payload.size())) return header;
        if (c == kApp1 && looksLikeExif(payload)) {
            if (exif_block::isExif(payload)) {
                header.exif = payload;
                exif_block::readIfd0(payload, &header.ifd0);
            }
            continue;
        }
        // Photoshop resources (IPTC) go to the library only when every length inside holds.
        if (c == kApp13 && !iptc_block::photoshopWellFormed(payload)) continue;
        if (isFrameHeader(c) && header.width < 0 && payload.size() >= 5) {
            const auto* p = reinterpret_cast<const uchar*>(payload.constData());
            header.height = p[1] << 8 | p[2];
            header.width = p[3] << 8 | p[4];
        }
        kept += char(0xFF);
        kept += char(c);
        kept += char(hi);
        kept += char(lo);
        kept += payload;
        if (c == kSos) {
            header.scanData = src.position();
            kept += QByteArray("\xFF\xD9", 2);
            header.withoutExif = kept;
            header.valid = true;
            return header;
        }
    }
}
