#include "app/recent/RecentThumbnails.h"

#include "document/ProjectFile.h"
#include "imaging/ImageFile.h"
#include "imaging/decoder/DecoderProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSaveFile>
#include <QStandardPaths>

#include <FreeImage.h>

#include <algorithm>
#include <cstring>

namespace {

// A thumbnail file larger than this a side is not one of ours.
constexpr int kMaxThumbnailSide = 4096;

// Nearest-pixel scaling of 32-bit rows (B, G, R, A bytes, top row first) or 48-bit camera-raw rows
// (R, G, B 16-bit words) into an ARGB32 image of the thumbnail size.
QImage scaleBitmap(FIBITMAP* bitmap)
{
    const int w = int(FreeImage_GetWidth(bitmap)), h = int(FreeImage_GetHeight(bitmap));
    const QSize size = recentThumbnailSize(QSize(w, h));
    if (size.isEmpty()) return QImage();
    const bool raw = FreeImage_GetImageType(bitmap) == FIT_RGB16;
    if (!raw && (FreeImage_GetImageType(bitmap) != FIT_BITMAP || FreeImage_GetBPP(bitmap) != 32)) return QImage();
    QImage out(size, QImage::Format_ARGB32);
    if (out.isNull()) return QImage();
    for (int y = 0; y < size.height(); ++y) {
        const int sy = int((qint64(2 * y + 1) * h) / (2 * qint64(size.height())));
        const BYTE* row = FreeImage_GetScanLine(bitmap, std::min(sy, h - 1));
        auto* dst = reinterpret_cast<quint32*>(out.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int sx = std::min(int((qint64(2 * x + 1) * w) / (2 * qint64(size.width()))), w - 1);
            if (raw) {
                const auto* p = reinterpret_cast<const quint16*>(row) + 3 * qsizetype(sx);
                dst[x] = 0xff000000u | quint32(p[0] >> 8) << 16 | quint32(p[1] >> 8) << 8 | quint32(p[2] >> 8);
            } else {
                quint32 p;
                std::memcpy(&p, row + 4 * qsizetype(sx), 4);
                dst[x] = p; // B, G, R, A in memory is 0xAARRGGBB on a little-endian machine
            }
        }
    }
    return out;
}

} // namespace

bool isRecentThumbnailCurrent(const QString& filePath, const QString& thumbnailPath)
{
    const QFileInfo thumb(thumbnailPath);
    if (!thumb.exists()) return false;
    const QFileInfo file(filePath);
    return !file.exists() || file.lastModified() <= thumb.lastModified();
}

QString recentThumbnailFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/RecentFiles");
}

QString recentThumbnailPath(const QString& canonicalPath)
{
    const quint32 hash = quint32(qHash(canonicalPath, 0) & 0xffffffffu);
    return recentThumbnailFolder() + QStringLiteral("/%1.png").arg(hash);
}

QSize recentThumbnailSize(const QSize& imageSize)
{
    const qint64 w = imageSize.width(), h = imageSize.height();
    if (w <= 0 || h <= 0) return QSize();
    if (w > h) return QSize(200, int(std::max<qint64>(1, (h * 200 + w / 2) / w)));
    return QSize(int(std::max<qint64>(1, (w * 120 + h / 2) / h)), 120);
}

QImage scaleToRecentThumbnail(const QImage& image)
{
    const QSize size = recentThumbnailSize(image.size());
    if (size.isEmpty()) return QImage();
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    QImage out(size, QImage::Format_ARGB32);
    const int w = source.width(), h = source.height();
    for (int y = 0; y < size.height(); ++y) {
        const int sy = std::min(int((qint64(2 * y + 1) * h) / (2 * qint64(size.height()))), h - 1);
        const auto* row = reinterpret_cast<const quint32*>(source.constScanLine(sy));
        auto* dst = reinterpret_cast<quint32*>(out.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            dst[x] = row[std::min(int((qint64(2 * x + 1) * w) / (2 * qint64(size.width()))), w - 1)];
    }
    return out;
}

QImage makeRecentThumbnail(const QString& filePath, const std::atomic_bool* cancel)
{
    if (filePath.isEmpty()) return QImage();
    if (QFileInfo(filePath).suffix() == QLatin1String("mvx")) return loadProjectThumbnail(filePath);
    ImageLoadStatus status;
    FIBITMAP* bitmap = decodeImageIsolated(filePath, &status, cancel);
    if (!bitmap) return QImage();
    const QImage image = scaleBitmap(bitmap);
    FreeImage_Unload(bitmap);
    return image;
}

QImage readRecentThumbnail(const QString& thumbnailPath)
{
    QFile file(thumbnailPath);
    if (!file.open(QIODevice::ReadOnly)) return QImage();
    QImageReader reader(&file, "png");
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxThumbnailSide || size.height() > kMaxThumbnailSide) return QImage();
    QImage image;
    if (!reader.read(&image)) return QImage();
    return image.convertToFormat(QImage::Format_ARGB32);
}

bool writeRecentThumbnail(const QImage& image, const QString& thumbnailPath)
{
    if (image.isNull() || thumbnailPath.isEmpty()) return false;
    QDir().mkpath(QFileInfo(thumbnailPath).absolutePath());
    QSaveFile file(thumbnailPath);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (!image.save(&file, "PNG")) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

