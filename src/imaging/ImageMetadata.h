#pragma once

struct FIBITMAP;

// The metadata of an opened image file (EXIF, the raw EXIF block, IPTC, XMP and the rest), kept by
// the project made from it and cloned into exported files. Held on a 1 x 1 32-bit bitmap.
class ImageMetadata
{
public:
    explicit ImageMetadata(FIBITMAP* source);
    ~ImageMetadata();

    ImageMetadata(const ImageMetadata&) = delete;
    ImageMetadata& operator=(const ImageMetadata&) = delete;

    // The holder bitmap; null when it could not be allocated.
    FIBITMAP* bitmap() const { return holder; }

private:
    FIBITMAP* holder = nullptr;
};
