/*
 * Reads a GIF's logical screen, its global colour table and the blocks before the first image
 * descriptor, and fills a Screen. *screen is reset first. Fields filled before a failure stay set
 * when read returns false.
 */
#include "imaging/codecs/GifScreen.h"

#include <QByteArray>
#include <QIODevice>

namespace {
// Extension blocks looked at before the first frame.
constexpr int kMaxBlocks = 65536;

int le16(const QByteArray& b, int at)
{
    return int(uchar(b[at])) | int(uchar(b[at + 1])) << 8;
}
} // namespace

bool gif_screen::read(QIODevice& device, Screen* screen)
{
    *screen = Screen{};
    // Reading starts at byte 0, whatever position the device is at.
    if (!device.seek(0)) return false;
    const QByteArray head = device.read(13);
    if (head.size() != 13 || (!head.startsWith("GIF87a") && !head.startsWith("GIF89a"))) return false;
    screen->width = le16(head, 6);
    screen->height = le16(head, 8);
    const int flags = uchar(head[10]), backgroundIndex = uchar(head[11]);
    if (flags & 0x80) {
        // A table of 2^(n+1) colours, with n the low three flag bits: n = 7 gives 256 entries, 768
        // bytes.
        const int entries = 2 << (flags & 7);
        const QByteArray table = device.read(3 * entries);
        if (table.size() != 3 * entries) return false;
        // A background index past the table leaves hasBackground false.
        if (backgroundIndex < entries) {
            const auto* c = reinterpret_cast<const uchar*>(table.constData()) + 3 * backgroundIndex;
            screen->background = 0xFF000000u | quint32(c[0]) << 16 | quint32(c[1]) << 8 | c[2];
            screen->hasBackground = true;
        }
    }
    // Caps the number of extensions walked, so a file that repeats extensions without end returns
    // false.
    for (int n = 0; n < kMaxBlocks; ++n) {
        char kind = 0;
        if (!device.getChar(&kind)) return false;
        if (kind == 0x2C) { // image descriptor
            const QByteArray d = device.read(9);
            if (d.size() != 9) return false;
            // Left, top, width and height, little-endian.
            screen->frame = QRect(le16(d, 0), le16(d, 2), le16(d, 4), le16(d, 6));
            return true;
        }
        if (kind != 0x21) return false; // the trailer or anything else: no frame
        char label = 0;
        if (!device.getChar(&label)) return false;
        bool first = true;
        for (;;) {
            char size = 0;
            if (!device.getChar(&size)) return false;
            // A zero-length sub-block ends the extension.
            if (size == 0) break;
            const QByteArray data = device.read(uchar(size));
            if (data.size() != uchar(size)) return false;
            // The graphic control extension's first sub-block: packed fields, delay, transparent index.
            if (uchar(label) == 0xF9 && first && data.size() >= 4)
                screen->transparent = (uchar(data[0]) & 1) != 0;
            // Only the first sub-block of a graphic control extension is read. When several come
            // before the frame, the last one decides `transparent`.
            first = false;
        }
    }
    return false;
}
