#pragma once

// The options of one save, filled by the save dialog and kept by a project (copied by value).
struct SaveSettings
{
    // What a file is written as. The save dialog's controller exposes the same values; Unknown
    // (also NumFormats) stands for any suffix no format claims.
    enum FileFormat : int
    {
        Mvx = 0, // the layered project file
        Jpg = 1,
        Png = 2,
        Tiff = 3,
        Tga = 4,
        Bmp = 5,
        Dds = 6,
        Unknown = 7,
        NumFormats = 7,
    };

    int format = Mvx;
    int quality = 80;     // JPEG quality; the exporter clamps it to 0..100
    bool compress = true; // run-length compression for Targa and BMP
    bool storeAlpha = true;
};
