#include "app/clipboard/SystemClipboard.h"

#include "app/clipboard/XSelection.h"
#include "document/Project.h"
#include "imaging/ImageSurface.h"
#include "imaging/codecs/DeclaredSize.h"
#include "imaging/decoder/DecoderProcess.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>

#include <climits>
#include <utility>

namespace {

// What was read is let go this long after it was last asked for.
constexpr int kKeepMs = 5000;

// The image types the decoder opens, best first: lossless with alpha, lossless, lossy. Each with the
// suffix its bytes are decoded under (the suffix tells only Targa apart).
struct ImageType
{
    const char* type;
    const char* suffix;
};
constexpr ImageType kImageTypes[] = {
    {"image/png", "png"},        {"image/tiff", "tif"},          {"image/bmp", "bmp"},
    {"image/x-bmp", "bmp"},      {"image/x-ms-bmp", "bmp"},      {"image/gif", "gif"},
    {"image/x-portable-pixmap", "ppm"}, {"image/x-tga", "tga"},  {"image/x-targa", "tga"},
    {"image/vnd.microsoft.icon", "ico"}, {"image/x-icon", "ico"}, {"image/x-dds", "dds"},
    {"image/jpeg", "jpg"},       {"image/jpg", "jpg"},           {"image/jp2", "jp2"},
};

const char* suffixOf(const QByteArray& type)
{
    for (const ImageType& t : kImageTypes)
        if (type.compare(t.type, Qt::CaseInsensitive) == 0) return t.suffix;
    return "";
}

bool fitsSurfaceLimits(qint64 width, qint64 height)
{
    return width <= Project::MaxCanvasSide && height <= Project::MaxCanvasSide &&
           width * height <= Project::MaxCanvasPixels;
}

QSize sizeOf(qint64 width, qint64 height)
{
    return QSize(int(qMin<qint64>(width, INT_MAX)), int(qMin<qint64>(height, INT_MAX)));
}

ClipboardImage withStatus(ClipboardImage::Status status, const QSize& size = QSize())
{
    ClipboardImage image;
    image.status = status;
    image.size = size;
    return image;
}

// An image that was offered but could not be had, and why (for the user).
ClipboardImage unreadable(const QString& reason, const QSize& size = QSize())
{
    ClipboardImage image = withStatus(ClipboardImage::Undecodable, size);
    image.reason = reason;
    return image;
}

QString text(const char* source)
{
    return QCoreApplication::translate("SystemClipboard", source);
}

// Why a transfer from the clipboard's owner failed.
QString transferFailure(XSelectionReader::Result result)
{
    using Result = XSelectionReader::Result;
    switch (result) {
    case Result::NoOwner:
    case Result::OwnerGone:
        return text("the program that held it has let it go");
    case Result::Refused:
        return text("the program that holds it did not hand it over");
    case Result::TooLarge:
        return text("it is larger than 1 GB");
    case Result::Stalled:
        return text("the program that holds it stopped sending it");
    default:
        return text("the connection to the display failed");
    }
}

// A decoded surface lent to a QImage; deleted with the image's last copy, on whichever thread.
void deleteSurface(void* surface)
{
    delete static_cast<ImageSurface*>(surface);
}

} // namespace

// What a read found, kept for the clipboard's content it was read from: readings store into it from
// their threads, the GUI thread looks into it when a read begins.
struct SystemClipboard::Kept
{
    // Counts the clipboard's changes (GUI thread).
    std::atomic<quint64> generation{0};

    bool take(quint64 at, ClipboardImage* image)
    {
        QMutexLocker lock(&m_mutex);
        if (!m_known || m_generation != at) return false;
        *image = m_image;
        return true;
    }
    // A cancelled or failed read finds nothing worth keeping.
    void store(quint64 at, const ClipboardImage& image)
    {
        if (image.status == ClipboardImage::Cancelled) return;
        QMutexLocker lock(&m_mutex);
        if (at != generation.load()) return;
        m_known = true;
        m_generation = at;
        m_image = image;
    }
    void forget()
    {
        ClipboardImage old;
        QMutexLocker lock(&m_mutex);
        m_known = false;
        std::swap(old, m_image); // its pixels go after the lock
    }

private:
    QMutex m_mutex;
    bool m_known = false;
    quint64 m_generation = 0;
    ClipboardImage m_image;
};

namespace {

// Bytes taken from the clipboard when the read began, decoded in run().
class BytesReading final : public ClipboardReading
{
public:
    BytesReading(QByteArray bytes, QByteArray type, std::shared_ptr<SystemClipboard::Kept> kept, quint64 generation)
        : m_bytes(std::move(bytes)), m_type(std::move(type)), m_kept(std::move(kept)), m_generation(generation)
    {
    }
    bool isImmediate() const override { return false; }
    ClipboardImage run(const std::atomic_bool* cancel, const std::function<void(QSize)>& declared) override
    {
        const ClipboardImage image = SystemClipboard::decodeOffered(m_bytes, m_type, cancel, declared);
        m_bytes.clear();
        m_kept->store(m_generation, image);
        return image;
    }

private:
    QByteArray m_bytes;
    QByteArray m_type;
    std::shared_ptr<SystemClipboard::Kept> m_kept;
    quint64 m_generation;
};

// Another program's image on X: fetched over a display connection of the reading's own, then decoded.
class XReading final : public ClipboardReading
{
public:
    XReading(QByteArray display, std::shared_ptr<SystemClipboard::Kept> kept, quint64 generation)
        : m_display(std::move(display)), m_kept(std::move(kept)), m_generation(generation)
    {
    }
    bool isImmediate() const override { return false; }
    ClipboardImage run(const std::atomic_bool* cancel, const std::function<void(QSize)>& declared) override
    {
        const ClipboardImage image = read(cancel, declared);
        m_kept->store(m_generation, image);
        return image;
    }

private:
    ClipboardImage read(const std::atomic_bool* cancel, const std::function<void(QSize)>& declared)
    {
        using Result = XSelectionReader::Result;
        XSelectionReader reader(m_display);
        if (!reader.isConnected()) return unreadable(transferFailure(Result::Failed));
        QList<QByteArray> offered;
        const Result listed = reader.targets(&offered, cancel);
        if (listed == Result::Cancelled) return withStatus(ClipboardImage::Cancelled);
        // Nobody holds the clipboard: it is empty.
        if (listed == Result::NoOwner) return withStatus(ClipboardImage::None);
        if (listed == Result::Refused) return unreadable(text("the program that holds it does not say what it is"));
        if (listed != Result::Ok) return unreadable(transferFailure(listed));
        const QByteArray type = SystemClipboard::bestImageType(offered);
        if (type.isEmpty()) return withStatus(ClipboardImage::None);

        // The header is read from the first pieces: its size is reported at once, and an image beyond
        // the limits is refused before the rest of it comes.
        QByteArray bytes;
        bool headerRead = false, tooLarge = false;
        QSize size;
        const Result fetched =
            reader.read(type, SystemClipboard::kMaxEncodedBytes, &bytes, cancel, [&](QByteArrayView view) {
                if (headerRead) return true;
                const declared_size::Result head =
                    declared_size::read(QByteArray::fromRawData(view.data(), view.size()), false);
                if (head.answer == declared_size::Answer::NeedMore) return true;
                headerRead = true;
                if (head.answer != declared_size::Answer::Known) return true;
                size = sizeOf(head.width, head.height);
                if (declared) declared(size);
                tooLarge = !fitsSurfaceLimits(head.width, head.height);
                return !tooLarge;
            });
        if (tooLarge) return withStatus(ClipboardImage::TooLarge, size);
        if (fetched == Result::Cancelled) return withStatus(ClipboardImage::Cancelled);
        if (fetched == Result::TooLarge && size.isValid()) return withStatus(ClipboardImage::TooLarge, size);
        // An image was offered: whatever stops it coming is a failure the user is told of.
        if (fetched != Result::Ok) return unreadable(transferFailure(fetched), size);
        return SystemClipboard::decodeOffered(bytes, type, cancel, headerRead ? std::function<void(QSize)>() : declared);
    }

    QByteArray m_display;
    std::shared_ptr<SystemClipboard::Kept> m_kept;
    quint64 m_generation;
};

} // namespace

SystemClipboard::SystemClipboard() : m_kept(std::make_shared<Kept>()) {}

SystemClipboard::~SystemClipboard() = default;

void SystemClipboard::install()
{
    static SystemClipboard* system = new SystemClipboard; // for the whole run: readings may outlive a window
    setSystemClipboardAccess(system);
}

QByteArray SystemClipboard::bestImageType(const QList<QByteArray>& offered)
{
    for (const ImageType& t : kImageTypes)
        for (const QByteArray& o : offered)
            if (o.compare(t.type, Qt::CaseInsensitive) == 0) return o;
    return QByteArray();
}

ClipboardImage SystemClipboard::decodeOffered(const QByteArray& bytes, const QByteArray& type,
                                              const std::atomic_bool* cancel,
                                              const std::function<void(QSize)>& declared)
{
    if (bytes.isEmpty()) return unreadable(text("it is empty"));
    QSize size;
    const declared_size::Result head = declared_size::read(bytes, true);
    if (head.answer == declared_size::Answer::Known) {
        size = sizeOf(head.width, head.height);
        if (declared) declared(size);
        if (!fitsSurfaceLimits(head.width, head.height)) return withStatus(ClipboardImage::TooLarge, size);
    }
    ImageLoadStatus status;
    DecodedImage decoded = decodeBytesIsolatedToSurface(
        bytes, QStringLiteral("clipboard.") + QLatin1String(suffixOf(type)), &status, cancel);
    if (!decoded.pixels) {
        switch (status.error) {
        case ImageLoadError::Cancelled:
            return withStatus(ClipboardImage::Cancelled);
        case ImageLoadError::TooLarge:
            return withStatus(ClipboardImage::TooLarge, sizeOf(status.width, status.height));
        case ImageLoadError::Unsupported:
            return unreadable(text("it is not in a format Morvanta can open"), size);
        case ImageLoadError::DecoderStopped:
            return unreadable(text("the decoder stopped"), size);
        default:
            return unreadable(text("it is damaged or incomplete"), size);
        }
    }
    ImageSurface* pixels = std::exchange(decoded.pixels, nullptr);
    // The surface goes with the image's last copy, on whichever thread that is.
    pixels->moveToThread(nullptr);
    ClipboardImage image;
    image.image = QImage(reinterpret_cast<uchar*>(pixels->pixelAddress(0, 0)), pixels->width(), pixels->height(),
                         qsizetype(pixels->width()) * 4, QImage::Format_ARGB32, deleteSurface, pixels);
    image.status = ClipboardImage::Decoded;
    image.size = image.image.size();
    return image;
}

void SystemClipboard::watch()
{
    if (m_watching) return;
    m_watching = true;
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, QGuiApplication::clipboard(),
                     [kept = m_kept](QClipboard::Mode mode) {
                         if (mode != QClipboard::Clipboard) return;
                         ++kept->generation;
                         kept->forget();
                     });
}

std::unique_ptr<ClipboardReading> SystemClipboard::beginRead()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return knownReading(ClipboardImage());
    watch();
    QClipboard* clipboard = QGuiApplication::clipboard();
    const quint64 asked = ++m_asked;
    QTimer::singleShot(kKeepMs, clipboard, [this, asked, kept = m_kept] {
        if (asked == m_asked) kept->forget();
    });
    const quint64 generation = m_kept->generation.load();
    ClipboardImage known;
    if (m_kept->take(generation, &known)) return knownReading(known);

    // Another program's clipboard on X is fetched by the reading itself.
    if (QGuiApplication::platformName() == QLatin1String("xcb") && !clipboard->ownsClipboard())
        return std::make_unique<XReading>(qgetenv("DISPLAY"), m_kept, generation);

    const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
    ClipboardImage found;
    if (data) {
        QList<QByteArray> offered;
        for (const QString& f : data->formats())
            offered << f.toLatin1();
        const QByteArray type = bestImageType(offered);
        if (!type.isEmpty())
            return std::make_unique<BytesReading>(data->data(QString::fromLatin1(type)), type, m_kept, generation);
        // An image held in this process (our own copy) or offered only in Qt's own form.
        if (data->hasImage()) {
            found.image = qvariant_cast<QImage>(data->imageData());
            found.size = found.image.size();
            found.status = found.image.isNull() ? ClipboardImage::Undecodable : ClipboardImage::Decoded;
        }
    }
    m_kept->store(generation, found);
    return knownReading(found);
}

ClipboardImage SystemClipboard::image()
{
    return beginRead()->run();
}

void SystemClipboard::setImage(const QImage& image)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    QGuiApplication::clipboard()->setImage(image, QClipboard::Clipboard);
}
