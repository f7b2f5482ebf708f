#pragma once

#include <QByteArray>
#include <QtGlobal>

// The few values the editor takes from an EXIF block (the content of a JPEG's APP1 segment: "Exif\0\0",
// then a TIFF header and its directories), read with every offset and count checked against the
// block. The codec library's own EXIF reader is never handed a block from a file: it follows
// directory offsets past the end of the segment.

namespace exif_block {

// What the first directory (IFD0) of one or more blocks says, each block read in turn replacing the
// entries an earlier one gave, as the codec library gathers them.
struct Ifd0
{
    // An Orientation entry was read; `orientation` is its first value when it is a SHORT with at
    // least one value, else 0 (no turn).
    bool hasOrientation = false;
    int orientation = 0;
    // The bytes of an ASCII DateTime entry (its count of bytes, the terminating zero included); null
    // when there is none or it is of another type.
    QByteArray dateTime;
};

// Reads IFD0 of a block into *values. A block without the "Exif\0\0" signature or a TIFF header
// gives nothing; entries that do not lie wholly inside the block, and entries whose value does not,
// are skipped. No other directory is followed.
void readIfd0(const QByteArray& block, Ifd0* values);

// Whether a block starts with the EXIF signature "Exif\0\0".
bool isExif(const QByteArray& block);

} // namespace exif_block
