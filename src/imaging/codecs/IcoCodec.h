#pragma once

#include "imaging/codecs/BmpCodec.h"

#include <QList>

#include <functional>

// Windows icon files: the directory is read with bounds checks, the largest image is chosen (ties:
// the deepest colour, then the first) and decoded: a bitmap image by the bitmap reader with its AND
// mask as transparency, a PNG image by the caller's PNG decoder.

struct FIBITMAP;
class QIODevice;

namespace ico_codec {

struct Entry
{
    int index = 0;
    // As the image data declares them (the directory's bytes only when the data has no readable header).
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    qint64 offset = 0;
    qint64 size = 0;
    bool png = false;
};

// The directory's entries whose image lies inside the file, in directory order. *wellFormed is false
// when the device holds no icon directory at all (wrong signature, or the directory cut short).
QList<Entry> readDirectory(QIODevice& device, bool* wellFormed);

// The index into `entries` of the image to open: the most pixels, then the most bits per pixel,
// then the first; -1 for no entries.
int chooseEntry(const QList<Entry>& entries);

// Decodes a PNG image held in the device into a 32-bit bitmap with its top row in scan line 0; null
// with *result set otherwise.
using PngDecoder = std::function<FIBITMAP*(QIODevice& png, bmp_codec::Result* result)>;

// Decodes the chosen image of the icon file in the device (from position 0) into a 32-bit FreeImage
// bitmap, bytes B, G, R, A, top row in scan line 0.
FIBITMAP* decodeFile(QIODevice& device, bmp_codec::Result* result, const PngDecoder& decodePng);

} // namespace ico_codec
