#include "document/commands/ClipboardAccess.h"

#include "document/Project.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeData>

#include <algorithm>

ClipboardAccess::~ClipboardAccess() = default;

namespace {

bool fitsSurfaceLimits(const QSize& size)
{
    return size.width() <= Project::MaxCanvasSide && size.height() <= Project::MaxCanvasSide &&
           qint64(size.width()) * qint64(size.height()) <= Project::MaxCanvasPixels;
}

class SystemClipboard final : public ClipboardAccess
{
public:
    ClipboardImage image() override
    {
        ClipboardImage result;
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return result;
        const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        if (!data) return result;
        // Encoded images (what other programs offer) are read header first, so an image beyond the
        // limits is refused before any pixel is decoded. PNG is tried first: it keeps alpha.
        QStringList formats;
        for (const QString& f : data->formats())
            if (f.startsWith(QLatin1String("image/"))) formats << f;
        std::stable_partition(formats.begin(), formats.end(),
                              [](const QString& f) { return f == QLatin1String("image/png"); });
        for (const QString& format : formats) {
            result.status = ClipboardImage::Undecodable;
            const QByteArray bytes = data->data(format);
            if (bytes.isEmpty()) continue;
            QBuffer buffer;
            buffer.setData(bytes);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            const QSize size = reader.size();
            if (size.isValid() && !fitsSurfaceLimits(size)) {
                result.status = ClipboardImage::TooLarge;
                result.size = size;
                return result;
            }
            QImage decoded;
            if (reader.read(&decoded) && !decoded.isNull()) {
                result.status = ClipboardImage::Decoded;
                result.image = decoded;
                result.size = decoded.size();
                return result;
            }
        }
        // An image held in this process (our own copy) or offered only in Qt's own form.
        if (formats.isEmpty() && data->hasImage()) {
            result.image = qvariant_cast<QImage>(data->imageData());
            result.size = result.image.size();
            result.status = result.image.isNull() ? ClipboardImage::Undecodable : ClipboardImage::Decoded;
        }
        return result;
    }

    void setImage(const QImage& image) override
    {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
        QGuiApplication::clipboard()->setImage(image, QClipboard::Clipboard);
    }
};

ClipboardAccess* installed = nullptr;

} // namespace

ClipboardAccess* clipboardAccess()
{
    static SystemClipboard system;
    return installed ? installed : &system;
}

void setClipboardAccess(ClipboardAccess* access)
{
    installed = access;
}
