#pragma once

#include <QByteArray>
#include <QStringList>

// The message a second launch of the editor hands to the running one: the absolute names of the files
// to open, in UTF-8, each followed by ";", with ";" and "%" inside a name written "%3B" and "%25". On
// the wire it follows a 4-byte big-endian length. An empty list is a valid message (only raise).
namespace instance_message {

// The largest body a running editor accepts.
constexpr int MaxBody = 4094;

// The body for the names, cut after the last whole name that fits in MaxBody bytes.
QByteArray encode(const QStringList& absolutePaths);
// Length prefix and body.
QByteArray frame(const QByteArray& body);
// The length a frame's first four bytes announce.
quint32 announcedLength(const char* fourBytes);
// The names of a body; false (names untouched) when the body is longer than MaxBody, not valid UTF-8,
// has an unterminated or empty entry, a "%" not starting "%3B" or "%25", or a name that is not
// absolute.
bool decode(const QByteArray& body, QStringList* names);

} // namespace instance_message
