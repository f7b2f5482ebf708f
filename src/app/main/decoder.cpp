// The decoder process: decodes one raster file given as standard input under the limits its parent
// names, and hands the pixels back through the memfd of descriptor 3 and the reply on descriptor 4.
// It writes nothing else anywhere.
#include "imaging/ImageFile.h"
#include "imaging/decoder/DecoderProcess.h"
#include "app/main/ShotData.h"

#include <FreeImage.h>
#include <QFile>

int main(int argc, char** argv)
{
    return decoder_detail::runDecoderHelperToSurface(argc, argv, [](int fd, const QString& name, ImageLoadStatus* status) {
        QFile file;
        if (!file.open(fd, QIODevice::ReadOnly)) {
            status->error = ImageLoadError::Unreadable;
            return DecodedImage();
        }
        DecodedImage image = decoder_detail::loadToSurface(file, name, status);
        // A camera raw image (48-bit, no surface) gets its shot data from the raw parser.
        if (image.bitmap && !image.pixels && FreeImage_GetImageType(image.bitmap) == FIT_RGB16 && file.seek(0))
            attachRawShotData(file.readAll(), image.bitmap);
        return image;
    });
}
