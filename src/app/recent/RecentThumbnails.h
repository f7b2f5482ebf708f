#pragma once

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <atomic>

// The thumbnails of recently opened and saved files: one small PNG per file in the folder
// "RecentFiles" of the per-user data location, named by the low 32 bits of qHash(canonical path, 0)
// in decimal. A missing thumbnail is made from the file (a project's stored thumbnail, or the image
// decoded in the decoder process, a JPEG reduced inside its decoder, and scaled by area).

// The folder of the thumbnails (not created here).
QString recentThumbnailFolder();
// The thumbnail file of a canonical path.
QString recentThumbnailPath(const QString& canonicalPath);
// The size of the thumbnail of an image: wider than tall scales to width 200, else to height 120,
// keeping the aspect ratio (at least 1 pixel a side). An empty size stays empty.
QSize recentThumbnailSize(const QSize& imageSize);
// Scales an image to its thumbnail size by area (the alpha-weighted mean of each thumbnail pixel's
// part of the image: imaging/pyramid/AreaScale.h).
QImage scaleToRecentThumbnail(const QImage& image);
// Makes the thumbnail of a file: for a ".mvx" project its stored thumbnail (unscaled, null when it
// has none); for a camera raw file its image developed with the default settings, as a document
// opened from it shows it, and scaled; for any other file the image decoded in the decoder process
// and scaled. Null when the
// file cannot be read. Blocks; for worker threads (or tests). `cancel` stops a decode under way.
QImage makeRecentThumbnail(const QString& filePath, const std::atomic_bool* cancel = nullptr);
// The thumbnails of several files, the images among them made by one decoder process (see
// decodeThumbnailsIsolated); null images for the files that cannot be read. Blocks, as above.
QList<QImage> makeRecentThumbnails(const QStringList& filePaths, const std::atomic_bool* cancel = nullptr);
// Reads a thumbnail file written earlier; null when it is missing, not a plausible thumbnail or
// wholly transparent (then made again: the thumbnail of a fully transparent image is so remade
// each time it is shown).
QImage readRecentThumbnail(const QString& thumbnailPath);
// Whether a file's thumbnail is there and not older than the file: a file replaced since (another
// picture copied over it, an edit saved by another program) needs a new one.
bool isRecentThumbnailCurrent(const QString& filePath, const QString& thumbnailPath);
// Writes a thumbnail file as PNG, replacing an existing one only when the new one is complete.
bool writeRecentThumbnail(const QImage& image, const QString& thumbnailPath);
