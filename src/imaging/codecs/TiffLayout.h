#pragma once

#include <QList>
#include <QPair>
#include <QtGlobal>

// The few fields of a TIFF file's first image directory that decide how its decoded pixels are
// finished: the codec library decodes the first directory but neither applies its Orientation nor
// un-premultiplies associated alpha. Read with bounds checks from the file's bytes (classic TIFF and
// BigTIFF, either byte order); a field that is missing or out of bounds keeps its default.

class QIODevice;

namespace tiff_layout {

struct Layout
{
    // Orientation tag (274): 1 (top row first, left column first) to 8, as EXIF's.
    int orientation = 1;
    // Photometric interpretation (262); -1 when missing.
    int photometric = -1;
    // The first extra sample (338): 0 unspecified, 1 associated (premultiplied) alpha, 2 unassociated
    // alpha; -1 when the file has none.
    int extraSample = -1;
    // The first BitsPerSample value (258); 1 when missing, as the tag's default.
    int bitsPerSample = 1;
    // ImageWidth (256) and ImageLength (257); -1 when missing.
    qint64 width = -1;
    qint64 height = -1;
    // The first colour profile (34675) inside the file, BYTE or UNDEFINED: the file offset of its
    // bytes and their count; -1 when there is none.
    qint64 iccOffset = -1;
    qint64 iccSize = 0;
    // Entries of the first directory the codec library must not read, by the file offset of their tag
    // number and the private number that hides them (the next one up, which keeps the order):
    // every colour profile when the directory also points to an EXIF directory (34665), since the
    // library reads the profile after reading that directory has made libtiff free it; and every
    // IPTC tag (33723) whose records do not hold within the bytes the library reads (LONG, BYTE or
    // UNDEFINED values), since it trusts the lengths inside (imaging/codecs/IptcBlock.h).
    QList<QPair<qint64, quint16>> hidden;
};

constexpr int kOrientationTag = 274;
constexpr int kPhotometricTag = 262;
constexpr int kExtraSamplesTag = 338;
constexpr int kBitsPerSampleTag = 258;
constexpr int kAssociatedAlpha = 1;
constexpr int kIccProfileTag = 34675;
constexpr int kExifDirectoryTag = 34665;
constexpr int kIptcTag = 33723;

// Reads the first directory's fields from the device (left at an unknown position). A device that is
// no TIFF file gives the defaults.
Layout readLayout(QIODevice& device);

// Whether the codec library decodes a file of this photometric interpretation through libtiff's RGBA
// interface (YCbCr and the CIE L*a*b* kinds). That interface already mirrors the image for
// orientations 2 to 4 and treats 5 to 8 as 2 to 4 (without their transposition); its alpha comes out
// premultiplied whatever the file says.
bool decodedThroughRgbaInterface(int photometric);

} // namespace tiff_layout
