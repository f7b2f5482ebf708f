#pragma once

#include "imaging/codecs/ExifBlock.h"

#include <QByteArray>
#include <QtGlobal>

class QIODevice;

// The marker segments of a JPEG file before its first scan, read from a device with every length
// checked and the markers found as libjpeg finds them (bytes between segments skipped, fill bytes
// and stuffed zeros passed over). They give the size the frame header declares and the EXIF blocks,
// and they are handed to the codec library for the rest of the metadata (comments, XMP, IPTC, the
// colour profile, the density) without the EXIF blocks: its EXIF reader follows directory offsets
// past the end of a segment, so it never sees one from a file. Photoshop (IPTC) segments reach it
// only when well formed (imaging/codecs/IptcBlock.h).

namespace jpeg_header {

struct Header
{
    // A start-of-image marker, then complete segments up to the first start-of-scan header.
    bool valid = false;
    // The size declared by the first frame header; -1 when there is none.
    int width = -1;
    int height = -1;
    // The start-of-image marker, every segment up to and including the first start-of-scan header
    // but the APP1 segments holding EXIF and malformed APP13 segments, then an end-of-image marker.
    // Empty when not valid.
    QByteArray withoutExif;
    // Where the first scan's entropy-coded data starts in the device; -1 when not valid.
    qint64 scanData = -1;
    // The content of the last APP1 segment holding EXIF (as the codec library keeps its "ExifRaw"),
    // and IFD0 gathered from every such segment in file order. Null when there is none.
    QByteArray exif;
    exif_block::Ifd0 ifd0;
};

// Reads the device from its start.
Header read(QIODevice& device);

} // namespace jpeg_header
