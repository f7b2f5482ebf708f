#pragma once

#include <QByteArray>
#include <QtGlobal>

// The size an encoded image declares in its header, read from the first bytes of its data without
// decoding anything: what the new-project dialog proposes for an image another program offers
// while its bytes are still arriving and before they are decoded. Every read is bounds-checked; the
// data is untrusted. The size is the one the image opens at: sides swapped for the EXIF or TIFF
// orientations that turn it (5 to 8). PNG, JPEG, GIF, BMP and TIFF are read (the encodings other
// programs offer on a clipboard); anything else is Unknown until decoded.
namespace declared_size {

enum class Answer
{
    Known,    // width and height are set (positive; possibly beyond every limit)
    NeedMore, // a header of a known kind that the bytes so far do not complete
    Unknown   // no header this reads, or a malformed one
};

struct Result
{
    Answer answer = Answer::Unknown;
    qint64 width = -1;
    qint64 height = -1;
};

// Reads the header at the start of `head`. With `complete` the bytes are the whole image: a header
// they cut short is Unknown instead of NeedMore.
Result read(const QByteArray& head, bool complete);

} // namespace declared_size
