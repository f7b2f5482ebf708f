#pragma once

// The image an exporter writes: top-down 0xAARRGGBB pixels (rows without gaps) with the save's alpha
// choice and density.
struct ExportPixels
{
    const unsigned int* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Whether the file keeps alpha; without it every pixel is composited over white (ImageFile.h's
    // overWhite) and the file has no alpha channel.
    bool storeAlpha = true;
    unsigned dotsPerMetre = 0;
};

// Row y in a file's channel order: R, G, B and, withAlpha, A. Without alpha a pixel that is not
// opaque is composited over white (as the 24-bit bitmap the codec library was given).
void exportRow(const ExportPixels& image, int y, bool withAlpha, unsigned char* out);
