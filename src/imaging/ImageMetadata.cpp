/*
 * Clones a source bitmap's metadata onto an owned holder bitmap, which is unloaded on destruction.
 */
#include "imaging/ImageMetadata.h"

#include "imaging/ImageFile.h"

#include <FreeImage.h>

ImageMetadata::ImageMetadata(FIBITMAP* source)
{
    initImageFileLibrary();
    holder = FreeImage_Allocate(1, 1, 32, 0, 0, 0);
    // A null source clones nothing into the holder.
    if (holder && source) FreeImage_CloneMetadata(holder, source);
}

ImageMetadata::~ImageMetadata()
{
    if (holder) FreeImage_Unload(holder);
}
