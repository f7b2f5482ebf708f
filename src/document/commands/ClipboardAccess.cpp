#include "document/commands/ClipboardAccess.h"

#include "document/Project.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeData>
#include <QTimer>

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
    // What another program offers is fetched over the display connection and decoded, for a photo a
    // second or more on the GUI thread; the new-project dialog asks every second. So the answer is
    // kept until the clipboard changes (QClipboard::changed, which the display reports) and let go a
    // few seconds after it was last asked for.
    ClipboardImage image() override
    {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return ClipboardImage();
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!m_watching) {
            m_watching = true;
            QObject::connect(clipboard, &QClipboard::changed, clipboard, [this](QClipboard::Mode mode) {
                if (mode == QClipboard::Clipboard) forget();
            });
        }
        if (!m_known) {
            m_last = read(clipboard);
            m_known = true;
        }
        const quint64 asked = ++m_asked;
        QTimer::singleShot(kKeepMs, clipboard, [this, asked] {
            if (asked == m_asked) forget();
        });
        return m_last;
    }

    void setImage(const QImage& image) override
    {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
        QGuiApplication::clipboard()->setImage(image, QClipboard::Clipboard);
    }

private:
    static constexpr int kKeepMs = 5000;

    void forget()
    {
        m_known = false;
        m_last = ClipboardImage();
    }

    static ClipboardImage read(QClipboard* clipboard)
    {
        ClipboardImage result;
        const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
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

    bool m_watching = false;
    bool m_known = false;
    quint64 m_asked = 0;
    ClipboardImage m_last;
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
