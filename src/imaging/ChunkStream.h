#pragma once

#include <QColor>
#include <QDataStream>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QTransform>
#include <QVariant>

#include <functional>
#include <string_view>

// A tree of named elements holding tagged values, written to and read from a QDataStream in
// big-endian order with 4-byte floats. Words with top byte 0x00 start an element (three ASCII name
// characters), 0x80 end one; any other word is a four-character value tag followed by a 32-bit
// length and that many bytes. A QVariant is written as a whole element ("Type", "Name", "VVal",
// "MEl" and "LEl" inside).
//
// Reading is for untrusted data: no length may exceed the bytes left, nesting is capped at
// MaxDepth, and a read past the end sets the error flag (which is never cleared). Readers' loops
// stop when hasError() is true.
class ChunkStream
{
public:
    static constexpr int MaxDepth = 256;
    static constexpr quint32 NullLength = 0xFFFFFFFFu;

    // Sets the stream to big-endian and single-precision floats. The stream is borrowed.
    explicit ChunkStream(QDataStream* stream);

    // Words of a three-character element name and of a four-character tag, padded with blanks.
    static constexpr quint32 startWord(std::string_view name)
    {
        quint32 w = 0;
        for (size_t i = 0; i < 3; ++i)
            w = (w << 8) | quint8(i < name.size() ? name[i] : ' ');
        return w;
    }
    static constexpr quint32 endWord(std::string_view name) { return 0x80000000u | startWord(name); }
    static constexpr quint32 tagWord(std::string_view tag)
    {
        quint32 w = 0;
        for (size_t i = 0; i < 4; ++i)
            w = (w << 8) | quint8(i < tag.size() ? tag[i] : ' ');
        return w;
    }
    static constexpr bool isElementStart(quint32 word) { return (word >> 24) == 0x00; }
    static constexpr bool isElementEnd(quint32 word) { return (word >> 24) == 0x80; }

    // The file's own variant type numbers for a Qt type id and back (0 when it has none).
    static int fileTypeFromMetaType(int metaTypeId);
    static int metaTypeFromFileType(int fileType);

    QDataStream* dataStream() const { return stream; }
    const QStringList& openElementNames() const { return openElements; }
    bool hasError() const { return error; }
    void setError() { error = true; }
    // Bytes between the read position and the end of the data.
    qint64 bytesLeft() const;

    // Writing; failures show in the data stream's status.
    void beginElement(std::string_view name);
    void endElement(std::string_view name);
    void writeBool(std::string_view tag, bool value);
    void writeInt(std::string_view tag, int value);
    void writeFloat(std::string_view tag, float value);
    void writeColour(std::string_view tag, const QColor& colour);
    void writePoint(std::string_view tag, float x, float y);
    void writeTransform(std::string_view tag, const QTransform& transform);
    void writeBytes(std::string_view tag, const QByteArray& bytes);
    void writeString(std::string_view tag, const QString& text);
    void writeVariant(std::string_view name, const QVariant& value, const QString& key = QString());

    // Reading. readTag returns the next word unchecked; readElementTag sets the error when the word
    // is a value tag. Both set it at the end of the data (and return 0).
    quint32 readTag();
    quint32 readElementTag();
    // For a value whose tag has been read: a length different from the kind's sets the error and
    // gives the kind's empty value (false, 0, 0.0, an invalid colour, (0, 0), the identity).
    bool readBool();
    int readInt();
    float readFloat();
    QColor readColour();
    QPointF readPoint();
    QTransform readTransform();
    // NullLength gives a null array; a length beyond the data left sets the error.
    QByteArray readBytes();
    // readBytes into memory of the caller's: place(length) gives room for the bytes, or null, which
    // sets the error. The length read; -1 for a null value (without error) or an error.
    qint64 readBytesInto(const std::function<char*(qsizetype length)>& place);
    // 0 and NullLength give an empty string; the bytes are UTF-8.
    QString readString();
    // Skips a value whose tag has been read; a length of 0, one beyond the data, or ending at the
    // end of the data sets the error.
    void skipValue();
    // Skips what begins with the word already read: a value, or an element with all it holds.
    void skipElement(quint32 word);
    // Reads a variant element whose start word has been read, up to the end word of the name. A
    // "Name" is stored through key, and is an error where key is null.
    QVariant readVariant(std::string_view name, QString* key);

private:
    void writeWord(quint32 word);
    void writeRecord(std::string_view tag, const char* data, quint32 length);
    quint32 readWord();
    // Reads a length and checks it against the kind's fixed length and the data left.
    bool readFixedLength(quint32 expected);
    QVariant readVariantBody(std::string_view name, QString* key);

    QDataStream* stream;
    QStringList openElements;
    bool error = false;
    int depth = 0; // variant elements being read
};
