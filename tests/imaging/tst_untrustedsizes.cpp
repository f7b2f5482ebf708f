// Crafted headers whose sizes wrap or overflow a product (a row, a tile, a band, a plane, a frame, a
// palette, a mip level): one table per reader, each row refused with its cause, opened in process
// (under the test build's sanitizers, which stop at a wrapped write or a signed overflow) and through
// the decoder process. The headers are written here field by field; the expected causes are what the
// image limits say of such sizes.
#include "imaging/ImageFile.h"
#include "imaging/decoder/DecoderProcess.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <FreeImage.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <map>
#include <vector>

namespace {

void append16(QByteArray& b, quint32 v)
{
    b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}

void append32(QByteArray& b, quint32 v)
{
    append16(b, v & 0xFFFF);
    append16(b, v >> 16);
}

// A little-endian classic TIFF of one directory: SHORT or LONG entries (one value in the entry, more
// after the directory), then `data` at the offset every TileOffsets/StripOffsets value names.
struct TiffEntry
{
    quint16 tag;
    quint16 type; // 3 SHORT, 4 LONG
    std::vector<quint32> values;
};

constexpr quint16 kShort = 3, kLong = 4;

QByteArray tiffFile(std::vector<TiffEntry> entries, const QByteArray& data, quint16 offsetsTag, quint16 countsTag,
                    quint32 blocks)
{
    entries.push_back({offsetsTag, kLong, std::vector<quint32>(blocks, 0)});
    entries.push_back({countsTag, kLong, std::vector<quint32>(blocks, quint32(data.size()))});
    std::sort(entries.begin(), entries.end(), [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    const quint32 directoryBytes = 2 + 12 * quint32(entries.size()) + 4;
    quint32 outside = 8 + directoryBytes;
    std::vector<quint32> at(entries.size(), 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        const quint32 bytes = quint32(entries[i].values.size()) * (entries[i].type == kShort ? 2 : 4);
        if (bytes > 4) {
            at[i] = outside;
            outside += bytes;
        }
    }
    const quint32 dataAt = outside;
    for (TiffEntry& e : entries)
        if (e.tag == offsetsTag) std::fill(e.values.begin(), e.values.end(), dataAt);
    QByteArray b("II*\0", 4);
    append32(b, 8);
    append16(b, quint32(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const TiffEntry& e = entries[i];
        append16(b, e.tag);
        append16(b, e.type);
        append32(b, quint32(e.values.size()));
        if (at[i]) {
            append32(b, at[i]);
        } else if (e.type == kShort) {
            append16(b, e.values[0]);
            append16(b, e.values.size() > 1 ? e.values[1] : 0);
        } else {
            append32(b, e.values[0]);
        }
    }
    append32(b, 0);
    for (size_t i = 0; i < entries.size(); ++i)
        if (at[i])
            for (quint32 v : entries[i].values)
                entries[i].type == kShort ? append16(b, v) : append32(b, v);
    b.append(data);
    return b;
}

// Tiled TIFF fields: width, height, bits, samples per pixel, planar configuration (1 contiguous, 2
// separate), compression (1 none, 8 deflate), tile width and length; `tiles` TileOffsets all pointing
// at `data`. Photometric: grey (black is zero) or RGB when `rgb`.
QByteArray tiledTiff(quint32 width, quint32 height, quint32 bits, quint32 samples, quint32 planar, quint32 compression,
                     quint32 tileWidth, quint32 tileLength, quint32 tiles, const QByteArray& data, bool rgb = false)
{
    return tiffFile({{256, kLong, {width}},
                     {257, kLong, {height}},
                     {258, kShort, {bits}},
                     {259, kShort, {compression}},
                     {262, kShort, {rgb ? 2u : 1u}},
                     {277, kShort, {samples}},
                     {284, kShort, {planar}},
                     {322, kLong, {tileWidth}},
                     {323, kLong, {tileLength}}},
                    data, 324, 325, tiles);
}

// A zlib stream of n zero bytes (TIFF's deflate compression).
QByteArray deflatedZeros(qsizetype n)
{
    return qCompress(QByteArray(n, '\0'), 9).mid(4); // without qCompress's length prefix
}

QByteArray text(const char* s)
{
    return QByteArray(s);
}

} // namespace

class TestUntrustedSizes : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    void addColumns()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("error");
        // For Unsupported, the layout named; for TooLarge, the declared size.
        QTest::addColumn<QByteArray>("layout");
        QTest::addColumn<qint64>("width");
        QTest::addColumn<qint64>("height");
    }

    static void addRow(const char* name, const char* suffix, const QByteArray& bytes, ImageLoadError error,
                       const QByteArray& layout = {}, qint64 width = 0, qint64 height = 0)
    {
        QTest::newRow(name) << QString::fromLatin1(suffix) << bytes << int(error) << layout << width << height;
    }

    // The decoder process passes on a declared size of at most 2^32 a side (beyond, it shows none).
    static void checkStatus(const ImageLoadStatus& status, const char* where, bool throughDecoder)
    {
        QFETCH(int, error);
        QFETCH(QByteArray, layout);
        QFETCH(qint64, width);
        QFETCH(qint64, height);
        if (throughDecoder && (width > (qint64(1) << 32) || height > (qint64(1) << 32))) width = height = 0;
        QVERIFY2(int(status.error) == error,
                 qPrintable(QStringLiteral("%1: error %2, expected %3").arg(where).arg(int(status.error)).arg(error)));
        if (error == int(ImageLoadError::Unsupported))
            QVERIFY2(status.layout == layout, qPrintable(QStringLiteral("%1: layout %2").arg(where, status.layout)));
        if (error == int(ImageLoadError::TooLarge)) {
            QVERIFY2(status.width == width && status.height == height,
                     qPrintable(QStringLiteral("%1: declared %2 x %3").arg(where).arg(status.width).arg(status.height)));
        }
    }

    // The row's file refused in process and by the decoder process, with the row's cause.
    void refusedEverywhere()
    {
        QFETCH(QString, suffix);
        QFETCH(QByteArray, bytes);
        const QString file = dir.filePath(QStringLiteral("crafted.") + suffix);
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        }
        ImageLoadStatus status;
        FIBITMAP* dib = loadImageFile(file, &status);
        if (dib) FreeImage_Unload(dib);
        QVERIFY2(!dib, "opened in process");
        checkStatus(status, "in process", false);
        if (QTest::currentTestFailed()) return;
        ImageLoadStatus childStatus;
        FIBITMAP* child = decodeImageIsolated(file, &childStatus);
        if (child) FreeImage_Unload(child);
        QVERIFY2(!child, "opened by the decoder process");
        checkStatus(childStatus, "decoder process", true);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        initImageFileLibrary();
        setDecoderExecutable(QStringLiteral(MORVANTA_DECODER_EXECUTABLE));
    }

    void cleanupTestCase() { setDecoderExecutable({}); }

    void tiffHeaders_data()
    {
        addColumns();
        // 16-bit grey, 65535 samples a pixel side by side: a tile row is 2,155,839,360 bytes, a tile
        // 6,148,914,691,253,272,320 (within libtiff's 63 bits); three tiles across wrap 64 bits to
        // 50,265,344 bytes. The first tile inflates to 96 MiB.
        addRow("contiguous tiles, band wraps", "tif",
               tiledTiff(49344, 1, 16, 65535, 1, 8, 16448, 2852213762u, 3, deflatedZeros(qsizetype(96) << 20)),
               ImageLoadError::Unsupported, "TIFF tiles of 16448 x 2852213762 pixels");
        // 16-bit RGB in separate planes: a tile is 6,148,914,691,236,517,216 bytes, and a band of the
        // three planes wraps to 32 bytes while each plane's band would be allocated whole.
        addRow("separate planes, band wraps", "tif",
               tiledTiff(16, 1, 16, 3, 2, 1, 1684887088u, 1824726041u, 3, QByteArray(64, '\0'), true),
               ImageLoadError::Unsupported, "TIFF tiles of 1684887088 x 1824726041 pixels");
        // A tile beyond 63 bits: libtiff refuses the directory.
        addRow("tile beyond 63 bits", "tif",
               tiledTiff(16, 1, 16, 65535, 1, 1, 4294967280u, 4294967295u, 1, QByteArray(64, '\0')),
               ImageLoadError::Damaged);
        // A tag given twice: libtiff reads the first entry, so the limits must see that one. Length
        // 16781312 and then 1, with no photometric interpretation (the codec library's reader allocates
        // 137 GB for its 1-bit rows)...
        addRow("length twice, the first beyond the limits", "tif",
               QByteArray::fromBase64("SUkqAAgAAAAJAAABBAABAAAA//8AAAEBBAABAAAAABAAARwAAwAAAAEAEAAAAAMBAwABAAAAAQAA/wEBAwABAAAA"
                                      "AQAAABEBBAABAAAAegAAAOv+/P/+///9//8AAHoWAQQAAQAAAP////8XAQQAAQAAAEAAAAAAAAAAAAAAAAAA"
                                      "CAAAAAAAAAAAACAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgAAAAAAAAAAAAIAAAAA=="),
               ImageLoadError::TooLarge, {}, 65535, 16781312);
        // ... and width 65535 and then 16 for a file of 188 bytes (a bitmap of 1 GiB for 64 bytes of strip).
        addRow("width twice, the first far beyond the file", "tif",
               QByteArray::fromBase64("SUkqAAgAAAAJAAABBAABAAAA//8AAAEBBAABAAAAABAAAAABAwABAAAAEAAAAAMBAwABAAAAAQAAAAYBAwABAAAA"
                                      "AQAAABEBBAABAAAAegAAABUBAwABAAAA//8AABYBBAABAAAA/////xcBBAABAAAAQAAAAAAAAAAAAAAAAAAA"
                                      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAoAAAAAAAAAAAAAAAAAAAAAAAAAA=="),
               ImageLoadError::Damaged);
    }
    void tiffHeaders() { refusedEverywhere(); }

    void pnmHeaders_data()
    {
        addColumns();
        const qint64 huge = qint64(1) << 40; // the largest side the header reader takes
        addRow("binary grey, 16-bit samples", "pgm", text("P5\n1099511627776 1099511627776\n65535\n"),
               ImageLoadError::TooLarge, {}, huge, huge);
        addRow("binary colour", "ppm", text("P6 1099511627776 1099511627776 255\n"), ImageLoadError::TooLarge, {},
               huge, huge);
        addRow("text colour", "ppm", text("P3 1099511627776 1099511627776 65535\n"), ImageLoadError::TooLarge, {},
               huge, huge);
        addRow("binary bitmap", "pbm", text("P4 1099511627776 1099511627776\n"), ImageLoadError::TooLarge, {}, huge,
               huge);
        addRow("text bitmap", "pbm", text("P1 1099511627776 1099511627776\n"), ImageLoadError::TooLarge, {}, huge,
               huge);
        addRow("one side within, one beyond", "pgm", text("P5 65535 1099511627776 65535\n"), ImageLoadError::TooLarge,
               {}, 65535, huge);
    }
    void pnmHeaders() { refusedEverywhere(); }

};

QTEST_GUILESS_MAIN(TestUntrustedSizes)
#include "tst_untrustedsizes.moc"
