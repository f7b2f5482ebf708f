#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <atomic>
#include <functional>

// What another program offers on the X clipboard, read over a display connection of this reader's own.
// Qt's clipboard answers on the GUI thread's connection and waits there for the whole transfer (a
// photo arrives in pieces, the INCR protocol: seconds for a large PNG); this reader runs on any thread,
// so the GUI thread goes on meanwhile. It waits at most 50 ms at a time for the server, so a cancel is
// seen at once, gives up as soon as nobody holds the clipboard any more (the owner ended) and when the
// owner sends nothing for kStallMs. One reader per thread.
class XSelectionReader
{
public:
    enum class Result
    {
        Ok,
        NoOwner,  // nobody holds the clipboard
        Refused,  // the owner refused the target or sent nothing of it
        TooLarge, // more than the bytes allowed
        Cancelled,
        Stalled,   // the owner sent nothing for kStallMs
        OwnerGone, // the owner let the clipboard go (or ended) before its answer was whole
        Failed     // the connection failed, or the owner sent something malformed
    };

    // Gives up on an owner that sends nothing for this long.
    static constexpr int kStallMs = 20000;

    // Connects to the display named (the DISPLAY environment variable's when empty).
    explicit XSelectionReader(const QByteArray& display = QByteArray());
    ~XSelectionReader();
    XSelectionReader(const XSelectionReader&) = delete;
    XSelectionReader& operator=(const XSelectionReader&) = delete;

    bool isConnected() const;

    // The targets (MIME types and the like) the clipboard's owner offers.
    Result targets(QList<QByteArray>* names, const std::atomic_bool* cancel);
    // The bytes of one target, at most maxBytes of them. `arrived`, when given, is called on the
    // reading thread with the bytes so far each time a piece has come (the header of an image is
    // there long before its end); the view lasts only for the call, and false ends the transfer
    // (Cancelled).
    Result read(const QByteArray& target, qint64 maxBytes, QByteArray* bytes, const std::atomic_bool* cancel,
                const std::function<bool(QByteArrayView)>& arrived = {});

private:
    struct Private;
    Private* d;
};
