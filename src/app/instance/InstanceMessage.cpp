/*
 * Turns a list of absolute paths into the body of the launch message and back again. escapeName
 * and encode write only what decode accepts. frame and announcedLength are the inverse pair for
 * the 4-byte length. decode checks every entry and reports the names only when the whole body is
 * valid.
 */
#include "app/instance/InstanceMessage.h"

#include <QStringDecoder>

namespace instance_message {

namespace {
QByteArray escapeName(const QString& name)
{
    QByteArray out;
    const QByteArray utf8 = name.toUtf8();
    out.reserve(utf8.size());
    for (char c : utf8) {
        // Working on UTF-8 bytes is enough, because the bytes of a multibyte character are all
        // 0x80 or above and never equal ';' or '%'. For example, "a;b%" becomes "a%3Bb%25".
        if (c == ';')
            out += "%3B";
        else if (c == '%')
            out += "%25";
        else
            out += c;
    }
    return out;
}
} // namespace

QByteArray encode(const QStringList& absolutePaths)
{
    QByteArray body;
    for (const QString& path : absolutePaths) {
        const QByteArray entry = escapeName(path) + ';';
        // A name that does not fit stops the loop, so the message keeps a prefix of the list in
        // order, even when a later name is short enough to fit.
        if (body.size() + entry.size() > MaxBody) break;
        body += entry;
    }
    return body;
}

QByteArray frame(const QByteArray& body)
{
    const quint32 n = quint32(body.size());
    QByteArray out(4, '\0');
    // For example, a length of 300 is written as the bytes 00 00 01 2C.
    out[0] = char((n >> 24) & 0xff);
    out[1] = char((n >> 16) & 0xff);
    out[2] = char((n >> 8) & 0xff);
    out[3] = char(n & 0xff);
    return out + body;
}

quint32 announcedLength(const char* b)
{
    // Each byte goes through quint8 before the shift, so a byte of 0x80 or above is not
    // sign-extended into the higher bits.
    return (quint32(quint8(b[0])) << 24) | (quint32(quint8(b[1])) << 16) | (quint32(quint8(b[2])) << 8) |
           quint32(quint8(b[3]));
}

bool decode(const QByteArray& body, QStringList* names)
{
    if (body.size() > MaxBody) return false;
    // After this check every indexOf below finds a ';', so end is never -1.
    if (!body.isEmpty() && !body.endsWith(';')) return false;
    QStringList out;
    qsizetype start = 0;
    while (start < body.size()) {
        const qsizetype end = body.indexOf(';', start);
        const QByteArray raw = body.mid(start, end - start);
        start = end + 1;
        // Two ';' in a row give an empty entry, and that entry is rejected.
        if (raw.isEmpty() || raw.contains('\0')) return false;
        QByteArray unescaped;
        unescaped.reserve(raw.size());
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw[i] != '%') {
                unescaped += raw[i];
                continue;
            }
            // toUpper also lets "%3b" through. A '%' near the end of an entry gets fewer than two
            // characters and fails the comparison.
            const QByteArray code = raw.mid(i + 1, 2).toUpper();
            if (code == "3B")
                unescaped += ';';
            else if (code == "25")
                unescaped += '%';
            else
                return false;
            i += 2;
        }
        // A fresh decoder for each name, so hasError refers to that name alone.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString name = utf8.decode(unescaped);
        if (utf8.hasError() || !name.startsWith(QLatin1Char('/'))) return false;
        out << name;
    }
    // Written only after every entry has passed; a failure above leaves the caller's list
    // untouched.
    if (names) *names = out;
    return true;
}

} // namespace instance_message
