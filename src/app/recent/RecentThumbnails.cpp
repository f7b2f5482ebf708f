/*
 * Makes, reads and stores the small images of the recent list. makeRecentThumbnails sorts its
 * paths: project files give their stored thumbnail, camera raw files are developed one by one, and
 * the other images go together to a single decoder-process call; results keep the order of the
 * input, null where nothing could be made. Thumbnails live as PNG files in a folder under the app
 * data location, named by a hash of the canonical path. readRecentThumbnail rejects oversized or
 * wholly transparent files, isRecentThumbnailCurrent compares modification times, and
 * writeRecentThumbnail replaces a file only once the whole PNG is written.
 */
#include "app/recent/RecentThumbnails.h"

#include "document/ProjectFile.h"
#include "document/layers/CameraRawLayer.h"
#include "imaging/ImageFile.h"
#include "imaging/ImageSurface.h"
#include "imaging/decoder/DecoderProcess.h"
#include "imaging/pyramid/AreaScale.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSaveFile>
#include <QStandardPaths>

#include <FreeImage.h>

#include <memory>


namespace {

// A thumbnail file larger than this a side is not one of ours.
constexpr int kMaxThumbnailSide = 4096;

constexpr ThumbnailBox kRecentBox{200, 120};

bool isCameraRaw(const QString& path)
{
    // False when the file cannot be opened; the format is detected from its content and path.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && imagefile_detail::detectFormat(file, path) == FIF_RAW;
}

// A camera raw file shows developed, as its document does when opened: decoded in the decoder
// process, developed with the default settings at full size and scaled by area. Null when it cannot
// be read.
QImage developedRawThumbnail(const QString& path, const std::atomic_bool* cancel)
{
    ImageLoadStatus status;
    FIBITMAP* raw = decodeImageIsolated(path, &status, cancel);
    if (!raw) return QImage();
    // Only 16-bit RGB bitmaps are developed; any other type is unloaded here and gives null.
    if (FreeImage_GetImageType(raw) != FIT_RGB16) {
        FreeImage_Unload(raw);
        return QImage();
    }
    CameraRawLayer layer(nullptr, raw);
    const std::unique_ptr<ImageSurface> developed(layer.rasterise());
    // The cancel flag is checked again after the costly development, so a stopped queue skips the
    // scaling.
    if (!developed || developed->isEmpty() || (cancel && cancel->load())) return QImage();
    const QSize size = recentThumbnailSize(QSize(developed->width(), developed->height()));
    QImage out(size, QImage::Format_ARGB32);
    // The developed surface is read from its origin pixel as packed rows of four bytes per pixel.
    if (size.isEmpty() || out.isNull() ||
        !scaleByArea(reinterpret_cast<const quint32*>(developed->pixelAddress(developed->x, developed->y)),
                     developed->width(), developed->height(), qptrdiff(developed->width()) * 4,
                     reinterpret_cast<quint32*>(out.bits()), size.width(), size.height(), out.bytesPerLine()))
        return QImage();
    return out;
}

} // namespace

bool isRecentThumbnailCurrent(const QString& filePath, const QString& thumbnailPath)
{
    const QFileInfo thumb(thumbnailPath);
    if (!thumb.exists()) return false;
    const QFileInfo file(filePath);
    // A vanished source file leaves the thumbnail current; otherwise a file changed after its
    // thumbnail was written makes it stale, and it is made again.
    return !file.exists() || file.lastModified() <= thumb.lastModified();
}

QString recentThumbnailFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/RecentFiles");
}

QString recentThumbnailPath(const QString& canonicalPath)
{
    // A fixed seed gives the same name in every run, so a path finds its thumbnail again after a
    // restart; two paths with the same hash share one file.
    const quint32 hash = quint32(qHash(canonicalPath, 0) & 0xffffffffu);
    return recentThumbnailFolder() + QStringLiteral("/%1.png").arg(hash);
}

QSize recentThumbnailSize(const QSize& imageSize)
{
    return kRecentBox.sizeFor(imageSize);
}

QImage scaleToRecentThumbnail(const QImage& image)
{
    const QSize size = recentThumbnailSize(image.size());
    // An empty target size, as for an empty image, gives a null image.
    if (size.isEmpty()) return QImage();
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    QImage out(size, QImage::Format_ARGB32);
    if (source.isNull() || out.isNull() ||
        !scaleByArea(reinterpret_cast<const quint32*>(source.constBits()), source.width(), source.height(),
                     source.bytesPerLine(), reinterpret_cast<quint32*>(out.bits()), size.width(), size.height(),
                     out.bytesPerLine()))
        return QImage();
    return out;
}

QImage makeRecentThumbnail(const QString& filePath, const std::atomic_bool* cancel)
{
    // value(0) gives a null image should the batch return nothing.
    return makeRecentThumbnails({filePath}, cancel).value(0);
}

QList<QImage> makeRecentThumbnails(const QStringList& filePaths, const std::atomic_bool* cancel)
{
    QList<QImage> out(filePaths.size());
    // Images go to one decoder process together; projects carry their own thumbnails.
    QStringList images;
    QList<int> imageIndex;
    for (int i = 0; i < filePaths.size(); ++i) {
        const QString& path = filePaths[i];
        if (path.isEmpty()) continue;
        // The suffix is compared case-sensitively: "a.MVX" goes the image route.
        if (QFileInfo(path).suffix() == QLatin1String("mvx")) {
            out[i] = loadProjectThumbnail(path);
            continue;
        }
        if (isCameraRaw(path)) {
            // A cancel skips the development but the loop goes on, so project thumbnails are still
            // read.
            if (!(cancel && cancel->load())) out[i] = developedRawThumbnail(path, cancel);
            continue;
        }
        images.append(path);
        imageIndex.append(i);
    }
    if (images.isEmpty()) return out;
    const QList<IsolatedThumbnail> made = decodeThumbnailsIsolated(images, kRecentBox, cancel);
    // Results pair with imageIndex by position; bounding by both sizes leaves entries null when
    // fewer come back.
    for (int k = 0; k < made.size() && k < imageIndex.size(); ++k)
        out[imageIndex[k]] = made[k].image;
    return out;
}

QImage readRecentThumbnail(const QString& thumbnailPath)
{
    QFile file(thumbnailPath);
    if (!file.open(QIODevice::ReadOnly)) return QImage();
    QImageReader reader(&file, "png");
    const QSize size = reader.size();
    // The size comes from the header before any decoding, so an oversized file is never decoded.
    if (!size.isValid() || size.width() > kMaxThumbnailSide || size.height() > kMaxThumbnailSide) return QImage();
    QImage image;
    if (!reader.read(&image)) return QImage();
    image = image.convertToFormat(QImage::Format_ARGB32);
    // Not a single pixel shown: the blank preview of a document whose first composite had not run
    // yet, which earlier versions wrote. Made again from the file.
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) != 0) return image;
    }
    return QImage();
}

bool writeRecentThumbnail(const QImage& image, const QString& thumbnailPath)
{
    if (image.isNull() || thumbnailPath.isEmpty()) return false;
    QDir().mkpath(QFileInfo(thumbnailPath).absolutePath());
    // QSaveFile writes to a temporary file and renames it on commit, so readers never see a
    // half-written PNG; cancelWriting throws the partial one away.
    QSaveFile file(thumbnailPath);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (!image.save(&file, "PNG")) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

