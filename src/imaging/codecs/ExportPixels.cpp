/*
 * Turns one top-down row of 0xAARRGGBB pixels into a file's byte order: R, G, B and, with alpha,
 * A.
 */
#include "imaging/codecs/ExportPixels.h"

#include "imaging/ImageFile.h"

void exportRow(const ExportPixels& image, int y, bool withAlpha, unsigned char* out)
{
    // Uses 64-bit arithmetic so y * width cannot overflow int. `out` must hold width * 4 bytes
    // with alpha and width * 3 without.
    const unsigned int* src = image.pixels + qint64(y) * image.width;
    const int width = image.width;
    if (withAlpha) {
        for (int x = 0; x < width; ++x, out += 4) {
            const unsigned int p = src[x];
            out[0] = uchar(p >> 16);
            out[1] = uchar(p >> 8);
            out[2] = uchar(p);
            out[3] = uchar(p >> 24);
        }
        return;
    }
    for (int x = 0; x < width; ++x, out += 3) {
        unsigned int p = src[x];
        if ((p >> 24) != 0xffu) p = imagefile_detail::overWhite(p);
        out[0] = uchar(p >> 16);
        out[1] = uchar(p >> 8);
        out[2] = uchar(p);
    }
}
