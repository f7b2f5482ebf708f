// LibRaw and FreeImage declare the same integer type names, so the parser has a file of its own.
#include "app/main/ShotData.h"

#include <libraw.h>

#include <memory>

namespace {

void ignoreDataError(void*, const char*, const int) {}
void ignoreMemoryError(void*, const char*, const char*) {}

} // namespace

bool readRawShotData(const QByteArray& file, RawShotData* shot)
{
    if (!shot || file.isEmpty()) return false;
    auto parser = std::make_unique<LibRaw>(0);
    // The parser reports damage through these; the decoder process writes nothing.
    parser->set_dataerror_handler(ignoreDataError, nullptr);
    parser->set_memerror_handler(ignoreMemoryError, nullptr);
    // The buffer outlives the parser and ends in a NUL (QByteArray) for its text reads.
    if (parser->open_buffer(const_cast<char*>(file.constData()), size_t(file.size())) != LIBRAW_SUCCESS) return false;
    const libraw_imgother_t& other = parser->imgdata.other;
    shot->iso = other.iso_speed;
    shot->shutterSeconds = other.shutter;
    shot->aperture = other.aperture;
    shot->focalLength = other.focal_len;
    parser->recycle();
    return true;
}
