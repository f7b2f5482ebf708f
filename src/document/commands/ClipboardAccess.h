#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

// What the clipboard offers as an image. None: no image at all (an empty clipboard, or text).
// Decoded: the image, in whatever format it came. TooLarge: an encoded image whose header declares
// `size` beyond the surface limits; it was not decoded. Undecodable: data offered as an image that
// does not decode (or that its owner did not hand over); `reason` then says why, for the user
// ("it is damaged or incomplete"), or is empty when nothing more is known. Cancelled: the read was
// cancelled.
struct ClipboardImage
{
    enum Status
    {
        None,
        Decoded,
        TooLarge,
        Undecodable,
        Cancelled
    };
    Status status = None;
    QImage image;
    QSize size;
    QString reason;
};

// A read of the clipboard's image, begun on the GUI thread (where the clipboard is looked at) and
// finished by run() on any thread: another program's image is fetched and decoded there, which for a
// photo takes seconds.
class ClipboardReading
{
public:
    virtual ~ClipboardReading();
    // run() returns at once (the answer was known when the read began: nothing offered, an image
    // this process holds, one read before); it may then be called on the GUI thread.
    virtual bool isImmediate() const = 0;
    // The image. Stops early (Cancelled) once *cancel is true. `declared`, when given, is called on
    // the running thread with the image's size as soon as its header has been read, before the
    // image is decoded (not at all when the header tells none). Call once.
    virtual ClipboardImage run(const std::atomic_bool* cancel = nullptr,
                               const std::function<void(QSize)>& declared = {}) = 0;
};

// A read whose answer is known when it begins: run() hands over `image` at once.
std::unique_ptr<ClipboardReading> knownReading(ClipboardImage image);

// The system clipboard as the clipboard commands see it (clipboard mode, never the selection
// buffer). The application installs the system's (app/clipboard/SystemClipboard); without it the
// clipboard is always empty. Tests install their own. GUI thread only, but for the readings'
// run().
class ClipboardAccess
{
public:
    virtual ~ClipboardAccess();
    // The image, read on the calling thread, which waits for it.
    virtual ClipboardImage image() = 0;
    virtual void setImage(const QImage& image) = 0;
    // Begins a read. By default an immediate one holding image().
    virtual std::unique_ptr<ClipboardReading> beginRead();
};

// The installed clipboard, else the system one, else one that offers nothing.
ClipboardAccess* clipboardAccess();
// Installs a clipboard (not owned); null goes back to the system clipboard.
void setClipboardAccess(ClipboardAccess* access);
// Sets the system clipboard (not owned; the application's, for the whole run).
void setSystemClipboardAccess(ClipboardAccess* access);
