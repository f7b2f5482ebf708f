#pragma once

#include "document/commands/ClipboardAccess.h"

#include <QByteArray>
#include <QList>
#include <QSize>

#include <memory>

// The system clipboard (QGuiApplication's, clipboard mode) as the clipboard commands and the
// new-project dialog read it. Our own copy is held in this process as a QImage and read back as it is.
// An image another program offers is fetched as encoded bytes (its best image type: PNG first) and
// decoded in the decoder process, since the bytes are untrusted; on X both happen in the reading's
// run(), off the GUI thread, the fetch over a display connection of its own (XSelectionReader):
// Qt's clipboard would wait for the whole transfer on the GUI thread. On other platforms the bytes
// are taken from QClipboard when the read begins. The header is read first: the size it declares is
// reported before decoding, and an image beyond the surface limits is refused without decoding.
// What a read found is kept until the clipboard changes (QClipboard::changed) and let go five seconds
// after it was last asked for, so the new-project dialog's poll fetches another program's photo once.
class SystemClipboard final : public ClipboardAccess
{
public:
    // Encoded images of more bytes than this are refused as too large.
    static constexpr qint64 kMaxEncodedBytes = qint64(1) << 30;

    SystemClipboard();
    ~SystemClipboard() override;

    ClipboardImage image() override;
    void setImage(const QImage& image) override;
    std::unique_ptr<ClipboardReading> beginRead() override;

    // Makes the process's system clipboard (once; GUI thread, with the application made) and sets it
    // as the system clipboard of clipboardAccess().
    static void install();

    // The image type to fetch among those offered: "image/png", else the first other type the
    // decoder opens; empty when none is offered.
    static QByteArray bestImageType(const QList<QByteArray>& offered);
    // Decodes encoded bytes of that type in the decoder process (any thread), their header read
    // first. The image wraps the decoded pixels (straight ARGB32).
    static ClipboardImage decodeOffered(const QByteArray& bytes, const QByteArray& type, const std::atomic_bool* cancel,
                                        const std::function<void(QSize)>& declared);

    struct Kept;

private:
    void watch();

    std::shared_ptr<Kept> m_kept;
    bool m_watching = false;
    quint64 m_asked = 0;
};
