#pragma once

#include <QImage>
#include <QSize>

// What the clipboard offers as an image. None: no image at all (an empty clipboard, or text).
// Decoded: the image, in whatever format it came. TooLarge: an encoded image whose header declares
// `size` beyond the surface limits; it was not decoded. Undecodable: data offered as an image that
// does not decode.
struct ClipboardImage
{
    enum Status
    {
        None,
        Decoded,
        TooLarge,
        Undecodable
    };
    Status status = None;
    QImage image;
    QSize size;
};

// The system clipboard as the clipboard commands see it (clipboard mode, never the selection
// buffer). The default reaches QGuiApplication's clipboard; tests install their own. GUI thread only.
class ClipboardAccess
{
public:
    virtual ~ClipboardAccess();
    virtual ClipboardImage image() = 0;
    virtual void setImage(const QImage& image) = 0;
};

// The installed clipboard, else the system one.
ClipboardAccess* clipboardAccess();
// Installs a clipboard (not owned); null goes back to the system clipboard.
void setClipboardAccess(ClipboardAccess* access);
