/*
 * Writes and reads a tagged, big-endian record format through a QDataStream: each value is a tag
 * word, a 32-bit length and a payload, and start and end words bracket each element. The
 * constructor fixes byte order and float precision, so the lengths written beside floats match
 * their payloads. Readers set a sticky error flag on any short, malformed or oversized record and
 * return a default value, so callers can test the flag once after a run of reads. writeVariant and
 * readVariant carry QVariants as nested elements, with a depth counter bounding recursion and
 * skipElement stepping over elements they do not know.
 */
#include "imaging/ChunkStream.h"

#include <QIODevice>

#include <climits>
#include <cmath>
#include <vector>

namespace {

// The file's variant type numbers (the first column) beside Qt's type ids. Only the scalar kinds,
// maps and lists carry values; the rest are named so that "Type" says what was not stored.
struct TypePair
{
    // The type number stored in the file's Type record.
    int file;
    // The QMetaType id it corresponds to; lookups in either direction scan the table linearly and
    // take the first match.
    int meta;
};
constexpr TypePair kTypeTable[] = {
    {1, QMetaType::Bool},          {2, QMetaType::Int},           {3, QMetaType::UInt},
    {4, QMetaType::LongLong},      {5, QMetaType::ULongLong},     {6, QMetaType::Double},
    {7, QMetaType::QChar},         {8, QMetaType::QVariantMap},   {9, QMetaType::QVariantList},
    {10, QMetaType::QString},      {11, QMetaType::QStringList},  {12, QMetaType::QByteArray},
    {13, QMetaType::QBitArray},    {14, QMetaType::QDate},        {15, QMetaType::QTime},
    {16, QMetaType::QDateTime},    {17, QMetaType::QUrl},         {18, QMetaType::QLocale},
    {19, QMetaType::QRect},        {20, QMetaType::QRectF},       {21, QMetaType::QSize},
    {22, QMetaType::QSizeF},       {23, QMetaType::QLine},        {24, QMetaType::QLineF},
    {25, QMetaType::QPoint},       {26, QMetaType::QPointF},      {28, QMetaType::QVariantHash},
    {29, QMetaType::QEasingCurve}, {64, QMetaType::QFont},        {65, QMetaType::QPixmap},
    {66, QMetaType::QBrush},       {67, QMetaType::QColor},       {68, QMetaType::QPalette},
    {69, QMetaType::QIcon},        {70, QMetaType::QImage},       {71, QMetaType::QPolygon},
    {72, QMetaType::QRegion},      {73, QMetaType::QBitmap},      {74, QMetaType::QCursor},
    {75, QMetaType::QSizePolicy},  {76, QMetaType::QKeySequence}, {77, QMetaType::QPen},
    {78, QMetaType::QTextLength},  {79, QMetaType::QTextFormat},  {81, QMetaType::QTransform},
    {82, QMetaType::QMatrix4x4},   {83, QMetaType::QVector2D},    {84, QMetaType::QVector3D},
    {85, QMetaType::QVector4D},    {86, QMetaType::QQuaternion},  {129, QMetaType::Long},
    {130, QMetaType::Short},       {131, QMetaType::Char},        {132, QMetaType::ULong},
    {133, QMetaType::UShort},      {134, QMetaType::UChar},       {135, QMetaType::Float},
};

// The words readVariantBody compares against, built from the same names writeVariant passes to its
// writers and nested calls, so both sides agree.
constexpr quint32 kType = ChunkStream::tagWord("Type");
constexpr quint32 kName = ChunkStream::tagWord("Name");
constexpr quint32 kValue = ChunkStream::tagWord("VVal");
constexpr quint32 kListItem = ChunkStream::startWord("LEl");
constexpr quint32 kMapEntry = ChunkStream::startWord("MEl");

// Converts a stored float coordinate back to int, saturating instead of overflowing: NaN gives 0,
// 3e9f gives INT_MAX, and -3.9f truncates toward zero to -3.
int truncateToInt(float f)
{
    if (std::isnan(f)) return 0;
    // 2147483648.0f is exactly 2^31, and every float below it fits an int, so only these two
    // bounds need clamping.
    if (f >= 2147483648.0f) return INT_MAX;
    if (f <= -2147483648.0f) return INT_MIN;
    return int(f);
}

} // namespace

ChunkStream::ChunkStream(QDataStream* s) : stream(s)
{
    // Single precision makes each float four bytes; with QDataStream's default double precision
    // the lengths 4, 8 and 36 written beside floats would not match their payloads.
    stream->setFloatingPointPrecision(QDataStream::SinglePrecision);
    stream->setByteOrder(QDataStream::BigEndian);
}

// Returns 0 for a type absent from the table, and writeVariant still writes that 0 as the Type
// record.
int ChunkStream::fileTypeFromMetaType(int metaTypeId)
{
    for (const TypePair& p : kTypeTable)
        if (p.meta == metaTypeId) return p.file;
    return 0;
}

// UnknownType for an unlisted number; readVariantBody then rejects any VVal record and returns an
// invalid QVariant if none appears.
int ChunkStream::metaTypeFromFileType(int fileType)
{
    for (const TypePair& p : kTypeTable)
        if (p.file == fileType) return p.meta;
    return QMetaType::UnknownType;
}

// The remaining readable bytes: 0 without a device, only what is already available on a sequential
// device, and never negative when pos lies past size.
qint64 ChunkStream::bytesLeft() const
{
    QIODevice* device = stream->device();
    if (!device) return 0;
    if (device->isSequential()) return device->bytesAvailable();
    return std::max<qint64>(0, device->size() - device->pos());
}

// --- writing ---

void ChunkStream::writeWord(quint32 word)
{
    *stream << word;
}

// Writes the tag, the length and the raw payload; a short raw write is recorded as WriteFailed in
// the stream status.
void ChunkStream::writeRecord(std::string_view tag, const char* data, quint32 length)
{
    writeWord(tagWord(tag));
    writeWord(length);
    if (length && stream->writeRawData(data, int(length)) != int(length))
        stream->setStatus(QDataStream::WriteFailed);
}

// Pushes the name onto openElements; endElement pops the last entry whatever name it is given, so
// begin and end calls must nest.
void ChunkStream::beginElement(std::string_view name)
{
    writeWord(startWord(name));
    openElements.append(QString::fromLatin1(name.data(), qsizetype(name.size())));
}

void ChunkStream::endElement(std::string_view name)
{
    if (!openElements.isEmpty()) openElements.removeLast();
    writeWord(endWord(name));
}

void ChunkStream::writeBool(std::string_view tag, bool value)
{
    const char byte = value ? 1 : 0;
    writeRecord(tag, &byte, 1);
}

void ChunkStream::writeInt(std::string_view tag, int value)
{
    writeWord(tagWord(tag));
    writeWord(4);
    *stream << qint32(value);
}

void ChunkStream::writeFloat(std::string_view tag, float value)
{
    writeWord(tagWord(tag));
    writeWord(4);
    *stream << value;
}

void ChunkStream::writeColour(std::string_view tag, const QColor& colour)
{
    // Four bytes in red, green, blue, alpha order, each 0..255; readColour reads them back in the
    // same order.
    const char bytes[4] = {char(colour.red()), char(colour.green()), char(colour.blue()),
                           char(colour.alpha())};
    writeRecord(tag, bytes, 4);
}

void ChunkStream::writePoint(std::string_view tag, float x, float y)
{
    writeWord(tagWord(tag));
    writeWord(8);
    *stream << x << y;
}

void ChunkStream::writeTransform(std::string_view tag, const QTransform& t)
{
    writeWord(tagWord(tag));
    // Nine floats, 36 bytes, in QTransform's constructor order, so readTransform can hand them
    // straight back.
    writeWord(36);
    *stream << float(t.m11()) << float(t.m12()) << float(t.m13()) << float(t.m21()) << float(t.m22())
            << float(t.m23()) << float(t.dx()) << float(t.dy()) << float(t.m33());
}

void ChunkStream::writeBytes(std::string_view tag, const QByteArray& bytes)
{
    // A null array is written as the NullLength marker with no payload, which keeps null distinct
    // from empty.
    if (bytes.isNull()) {
        writeWord(tagWord(tag));
        writeWord(NullLength);
        return;
    }
    // A size equal to NullLength would read back as a null marker, so arrays of that size or
    // larger fail the stream instead.
    if (quint64(bytes.size()) >= NullLength) {
        stream->setStatus(QDataStream::WriteFailed);
        return;
    }
    writeRecord(tag, bytes.constData(), quint32(bytes.size()));
}

void ChunkStream::writeString(std::string_view tag, const QString& text)
{
    if (text.isNull()) {
        writeBytes(tag, QByteArray());
        return;
    }
    QByteArray utf8 = text.toUtf8();
    if (utf8.isNull()) utf8 = QByteArray(""); // an empty string is not a null one
    writeBytes(tag, utf8);
}

void ChunkStream::writeVariant(std::string_view name, const QVariant& value, const QString& key)
{
    beginElement(name);
    // Every variant gets a Type record, including types with no VVal case below; reading such a
    // value back yields an invalid QVariant.
    const int type = fileTypeFromMetaType(value.typeId());
    writeInt("Type", type);
    if (!key.isEmpty()) writeString("Name", key);
    switch (value.typeId()) {
    case QMetaType::Bool:
        writeBool("VVal", value.toBool());
        break;
    case QMetaType::Int:
        writeInt("VVal", value.toInt());
        break;
    // Doubles are narrowed to float on the way out.
    case QMetaType::Double:
    case QMetaType::Float:
        writeFloat("VVal", value.toFloat());
        break;
    case QMetaType::QString:
        writeString("VVal", value.toString());
        break;
    // Integer points are written as two floats and come back through truncateToInt.
    case QMetaType::QPoint: {
        const QPoint p = value.toPoint();
        writePoint("VVal", float(p.x()), float(p.y()));
        break;
    }
    case QMetaType::QPointF: {
        const QPointF p = value.toPointF();
        writePoint("VVal", float(p.x()), float(p.y()));
        break;
    }
    case QMetaType::QColor:
        writeColour("VVal", value.value<QColor>());
        break;
    // Map entries are nested MEl elements that carry their key as a Name record; list items are
    // LEl elements without one.
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            writeVariant("MEl", it.value(), it.key());
        break;
    }
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        for (const QVariant& item : list)
            writeVariant("LEl", item, QString());
        break;
    }
    default:
        break;
    }
    endElement(name);
}

// --- reading ---

quint32 ChunkStream::readWord()
{
    quint32 word = 0;
    *stream >> word;
    // Any stream failure sets the sticky error flag and returns 0, so callers test error rather
    // than the returned word.
    if (stream->status() != QDataStream::Ok) {
        error = true;
        return 0;
    }
    return word;
}

quint32 ChunkStream::readTag()
{
    return readWord();
}

quint32 ChunkStream::readElementTag()
{
    const quint32 word = readWord();
    // Here a word that is neither an element start nor an element end is a format error.
    if (!isElementStart(word) && !isElementEnd(word)) error = true;
    return word;
}

bool ChunkStream::readFixedLength(quint32 expected)
{
    const quint32 length = readWord();
    if (error) return false;
    // The length must be exactly what the type needs and must fit in the remaining data, so a
    // mistyped or truncated record is refused before its payload is read.
    if (length != expected || qint64(length) > bytesLeft()) {
        error = true;
        return false;
    }
    return true;
}

bool ChunkStream::readBool()
{
    if (!readFixedLength(1)) return false;
    quint8 byte = 0;
    *stream >> byte;
    return byte != 0;
}

int ChunkStream::readInt()
{
    if (!readFixedLength(4)) return 0;
    qint32 value = 0;
    *stream >> value;
    return value;
}

float ChunkStream::readFloat()
{
    if (!readFixedLength(4)) return 0.0f;
    float value = 0.0f;
    *stream >> value;
    return value;
}

QColor ChunkStream::readColour()
{
    if (!readFixedLength(4)) return QColor();
    quint8 r = 0, g = 0, b = 0, a = 0;
    *stream >> r >> g >> b >> a;
    return QColor(r, g, b, a);
}

QPointF ChunkStream::readPoint()
{
    if (!readFixedLength(8)) return QPointF();
    float x = 0.0f, y = 0.0f;
    *stream >> x >> y;
    return QPointF(x, y);
}

QTransform ChunkStream::readTransform()
{
    if (!readFixedLength(36)) return QTransform();
    float m[9] = {};
    for (float& v : m)
        *stream >> v;
    return QTransform(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
}

QByteArray ChunkStream::readBytes()
{
    const quint32 length = readWord();
    if (error) return QByteArray();
    // NullLength yields a null array, mirroring writeBytes.
    if (length == NullLength) return QByteArray();
    if (qint64(length) > bytesLeft()) {
        error = true;
        return QByteArray();
    }
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    if (length && stream->readRawData(bytes.data(), int(length)) != int(length)) {
        error = true;
        return QByteArray();
    }
    return bytes;
}

// Lets place supply the destination for a byte record's length; returns the length read, or -1 for
// a null record or any failure, and failures (including a null buffer from place) also set error.
qint64 ChunkStream::readBytesInto(const std::function<char*(qsizetype length)>& place)
{
    const quint32 length = readWord();
    if (error || length == NullLength) return -1;
    if (qint64(length) > bytesLeft()) {
        error = true;
        return -1;
    }
    char* to = place(qsizetype(length));
    if (!to || (length && stream->readRawData(to, int(length)) != int(length))) {
        error = true;
        return -1;
    }
    return qint64(length);
}

QString ChunkStream::readString()
{
    const quint32 length = readWord();
    // A zero length returns before any raw read and, like NullLength, yields a null QString.
    if (error || length == 0 || length == NullLength) return QString();
    if (qint64(length) > bytesLeft()) {
        error = true;
        return QString();
    }
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    if (stream->readRawData(bytes.data(), int(length)) != int(length)) {
        error = true;
        return QString();
    }
    return QString::fromUtf8(bytes);
}

void ChunkStream::skipValue()
{
    const quint32 length = readWord();
    if (error) return;
    if (length == 0) {
        error = true;
        return;
    }
    if (length != NullLength) {
        // 64-bit arithmetic through the device: never past the data, never backwards.
        QIODevice* device = stream->device();
        if (!device || qint64(length) > bytesLeft()) {
            error = true;
            return;
        }
        // Sequential devices skip forward by reading, and random-access ones seek to pos + length;
        // the bytesLeft check above keeps either one within the data.
        const bool moved = device->isSequential() ? device->skip(length) == qint64(length)
                                                  : device->seek(device->pos() + length);
        if (!moved) {
            error = true;
            return;
        }
    }
    // Both callers are inside an element whose end word is still unread, so data that ends right
    // after the skipped value counts as an error.
    if (stream->atEnd()) error = true;
}

void ChunkStream::skipElement(quint32 word)
{
    if (!isElementStart(word)) {
        skipValue();
        return;
    }
    // A stack of the end words still expected: each is its start word with the top bit set, so for
    // an element nested inside another of the same name, the first matching end pops only the
    // inner one.
    std::vector<quint32> ends{word | 0x80000000u};
    while (!error && stream->status() == QDataStream::Ok) {
        const quint32 next = readWord();
        if (error) return;
        if (next == ends.back()) {
            ends.pop_back();
            if (ends.empty()) return;
        } else if (!isElementStart(next)) {
            skipValue();
        } else {
            // Nesting met while skipping counts toward the same MaxDepth as readVariant's
            // recursion, so a deeply nested unknown element is refused instead of growing the
            // stack without bound.
            if (int(ends.size()) + depth >= MaxDepth) {
                error = true;
                return;
            }
            ends.push_back(next | 0x80000000u);
        }
    }
}

QVariant ChunkStream::readVariant(std::string_view name, QString* key)
{
    // depth bounds the recursion through readVariantBody's LEl and MEl cases and is restored after
    // the body whatever the outcome.
    if (depth >= MaxDepth) {
        error = true;
        return QVariant();
    }
    ++depth;
    QVariant result = readVariantBody(name, key);
    --depth;
    return result;
}

QVariant ChunkStream::readVariantBody(std::string_view name, QString* key)
{
    // The Type record must come first; its value decides which VVal decoding and which child
    // elements are accepted.
    if (readWord() != kType || error) {
        error = true;
        return QVariant();
    }
    const int fileType = readInt();
    const int metaType = metaTypeFromFileType(fileType);
    QVariantList list;
    QVariantMap map;
    QVariant scalar;
    // Words are read until this element's end word; if the data runs out first, readWord sets
    // error and the loop stops with a partial result.
    const quint32 end = endWord(name);
    while (!error) {
        const quint32 word = readWord();
        if (error || word == end) break;
        if (word == kName) {
            const QString text = readString();
            // A Name record is allowed only where the caller asked for a key, as for map entries;
            // inside a list item it is an error.
            if (!key) {
                error = true;
                return QVariant();
            }
            *key = text;
        } else if (word == kValue) {
            switch (metaType) {
            case QMetaType::Bool:
                scalar = readBool();
                break;
            case QMetaType::Int:
                scalar = readInt();
                break;
            case QMetaType::QString:
                scalar = readString();
                break;
            case QMetaType::QPoint: {
                const QPointF p = readPoint();
                scalar = QPoint(truncateToInt(float(p.x())), truncateToInt(float(p.y())));
                break;
            }
            case QMetaType::QPointF:
                scalar = readPoint();
                break;
            case QMetaType::QColor:
                scalar = readColour();
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                // The value is read as a float whether the declared type is Double or Float, so
                // the QVariant holds a float.
                scalar = QVariant::fromValue(readFloat());
                break;
            default:
                error = true;
                return QVariant();
            }
        } else if (word == kListItem) {
            if (metaType != QMetaType::QVariantList) {
                error = true;
                return QVariant();
            }
            list.append(readVariant("LEl", nullptr));
        } else if (word == kMapEntry) {
            if (metaType != QMetaType::QVariantMap) {
                error = true;
                return QVariant();
            }
            QString entryKey;
            QVariant entry = readVariant("MEl", &entryKey);
            // An entry without a non-empty key is rejected; a repeated key replaces the earlier
            // entry through QMap::insert.
            if (entryKey.isEmpty()) {
                error = true;
                return QVariant();
            }
            map.insert(entryKey, entry);
        } else {
            // Any other word is stepped over as an unrecognised record or element, so it is
            // ignored rather than failing the read.
            skipElement(word);
        }
    }
    // Lists and maps return their children; every other type returns scalar, which stays invalid
    // if no VVal record appeared.
    if (metaType == QMetaType::QVariantList) return list;
    if (metaType == QMetaType::QVariantMap) return map;
    return scalar;
}
