// The decoder process: decodes one raster file given as standard input (or makes the thumbnails of a
// batch of files) under the limits its parent names, and hands the pixels back through the memfd of
// descriptor 3 and the reply (one per file) on descriptor 4.
// It writes nothing else anywhere.
#include "imaging/ImageFile.h"
#include "imaging/decoder/DecoderProcess.h"
#include "imaging/pyramid/AreaScale.h"

#include <QFile>

int main(int argc, char** argv)
{
    const auto load = [](int fd, const QString& name, ImageLoadStatus* status, const ThumbnailBox* box,
                         AreaGeometry* geometry) -> FIBITMAP* {
        QFile file;
        if (!file.open(fd, QIODevice::ReadOnly)) {
            status->error = ImageLoadError::Unreadable;
            return nullptr;
        }
        return imagefile_detail::loadImageFromDevice(file, name, status, box, geometry);
    };
    return decoder_detail::runDecoderHelper(
        argc, argv, [&](int fd, const QString& name, ImageLoadStatus* status) { return load(fd, name, status, nullptr, nullptr); },
        [&](int fd, const QString& name, ImageLoadStatus* status, const ThumbnailBox& box, AreaGeometry* geometry) {
            return load(fd, name, status, &box, geometry);
        });
}
