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

void appendBe16(QByteArray& b, quint32 v)
{
    b.append(char((v >> 8) & 0xFF)).append(char(v & 0xFF));
}

void appendBe32(QByteArray& b, quint32 v)
{
    appendBe16(b, v >> 16);
    appendBe16(b, v & 0xFFFF);
}

void put16(QByteArray& b, qsizetype at, quint32 v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
}

void put32(QByteArray& b, qsizetype at, quint32 v)
{
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

// A DDS header: size, four-character code (with pixel format flags 4) or uncompressed bits (flags
// 0x41: RGB with alpha), mip count and caps, then `data`.
QByteArray ddsFile(quint32 width, quint32 height, const char* code, quint32 bits = 0, quint32 mips = 1,
                   quint32 caps = 0x1000, const QByteArray& data = QByteArray(64, '\0'))
{
    QByteArray b(128, '\0');
    std::memcpy(b.data(), "DDS ", 4);
    put32(b, 4, 124);
    put32(b, 8, 0x1007);
    put32(b, 12, height);
    put32(b, 16, width);
    put32(b, 28, mips);
    put32(b, 76, 32);
    if (code) {
        put32(b, 80, 4);
        std::memcpy(b.data() + 84, code, 4);
    } else {
        put32(b, 80, 0x41);
        put32(b, 88, bits);
        put32(b, 92, 0xFF0000);
        put32(b, 96, 0xFF00);
        put32(b, 100, 0xFF);
        put32(b, 104, 0xFF000000u);
    }
    put32(b, 108, caps);
    return b + data;
}

// A 40-byte bitmap header (width, height, bits, compression, colours used) and `data` after it.
QByteArray bitmapHeader(qint32 width, qint32 height, quint32 bits, quint32 compression = 0, quint32 colours = 0)
{
    QByteArray b;
    append32(b, 40);
    append32(b, quint32(width));
    append32(b, quint32(height));
    append16(b, 1);
    append16(b, bits);
    append32(b, compression);
    append32(b, 0);
    append32(b, 2835);
    append32(b, 2835);
    append32(b, colours);
    append32(b, 0);
    return b;
}

// A bitmap file: the file header (pixels right after `palette`), the bitmap header, then data.
QByteArray bmpFile(qint32 width, qint32 height, quint32 bits, quint32 compression, quint32 colours,
                   const QByteArray& palette, const QByteArray& data)
{
    const QByteArray body = bitmapHeader(width, height, bits, compression, colours) + palette + data;
    QByteArray b("BM");
    append32(b, quint32(14 + body.size()));
    append32(b, 0);
    append32(b, quint32(14 + 40 + palette.size()));
    return b + body;
}

// An icon file of one entry: its directory size and its image bytes.
QByteArray icoFile(quint32 declaredSize, const QByteArray& image)
{
    QByteArray b;
    append16(b, 0);
    append16(b, 1);
    append16(b, 1);
    b.append(char(0)).append(char(0)).append(char(0)).append(char(0));
    append16(b, 1);
    append16(b, 32);
    append32(b, declaredSize);
    append32(b, 22);
    return b + image;
}

// A GIF of a logical screen and one frame at a place (a 2-colour table, one LZW block).
QByteArray gifFile(quint32 screenWidth, quint32 screenHeight, quint32 left, quint32 top, quint32 frameWidth,
                   quint32 frameHeight)
{
    QByteArray b("GIF89a");
    append16(b, screenWidth);
    append16(b, screenHeight);
    b.append(char(0x80)).append(char(0)).append(char(0));
    b.append(QByteArray("\0\0\0\xff\xff\xff", 6));
    b.append(char(0x2C));
    append16(b, left);
    append16(b, top);
    append16(b, frameWidth);
    append16(b, frameHeight);
    b.append(char(0));
    b.append(QByteArray("\x02\x02\x44\x01\0\x3b", 6));
    return b;
}

// A Targa header (no identification field) and data.
QByteArray targaFile(int type, quint32 width, quint32 height, int bits, int mapType = 0, quint32 mapLength = 0,
                     int mapBits = 0, int descriptor = 0, const QByteArray& data = QByteArray(64, '\0'))
{
    QByteArray b;
    b.append(char(0)).append(char(mapType)).append(char(type));
    append16(b, 0);
    append16(b, mapLength);
    b.append(char(mapBits));
    append16(b, 0);
    append16(b, 0);
    append16(b, width);
    append16(b, height);
    b.append(char(bits)).append(char(descriptor));
    return b + data;
}

// A JPEG 2000 codestream's main header (SIZ of 8-bit unsigned components, one tile, COD, QCD) and an
// empty tile.
QByteArray j2kFile(quint32 width, quint32 height, quint32 components)
{
    QByteArray siz;
    appendBe16(siz, 0);
    for (quint32 v : {width, height, 0u, 0u, width, height, 0u, 0u})
        appendBe32(siz, v);
    appendBe16(siz, components);
    for (quint32 c = 0; c < components; ++c)
        siz.append(char(7)).append(char(1)).append(char(1));
    QByteArray b("\xff\x4f\xff\x51", 4);
    appendBe16(b, quint32(2 + siz.size()));
    b += siz;
    b += QByteArray("\xff\x52\x00\x0c\x00\x00\x00\x01\x00\x00\x04\x04\x00\x00", 14); // COD
    b += QByteArray("\xff\x5c\x00\x04\x40\x48", 6);                                  // QCD
    b += QByteArray("\xff\x90\x00\x0a\x00\x00\x00\x00\x00\x0e\x00\x01\xff\x93\xff\xd9", 16);
    return b;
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

    void ddsHeaders_data()
    {
        addColumns();
        addRow("sides of 32 bits", "dds", ddsFile(0xFFFFFFFFu, 0xFFFFFFFFu, "DXT1"), ImageLoadError::TooLarge, {},
               0xFFFFFFFFll, 0xFFFFFFFFll);
        addRow("largest sides", "dds", ddsFile(65535, 65535, "DXT5"), ImageLoadError::TooLarge, {}, 65535, 65535);
        addRow("blocks of the largest image", "dds", ddsFile(65535, 4096, "DXT5"), ImageLoadError::Damaged);
        addRow("32-bit rows of the largest image", "dds", ddsFile(65535, 4096, nullptr, 32), ImageLoadError::Damaged);
        addRow("mip count of 32 bits", "dds", ddsFile(64, 64, "DXT1", 0, 0xFFFFFFFFu, 0x401008),
               ImageLoadError::Damaged);
        addRow("128-bit pixels", "dds", ddsFile(65535, 4096, nullptr, 128), ImageLoadError::Unsupported,
               "DDS 128-bit uncompressed layout");
        addRow("pixel bits of 32 bits", "dds", ddsFile(16, 16, nullptr, 0x80000000u), ImageLoadError::Damaged);
    }
    void ddsHeaders() { refusedEverywhere(); }

    void targaHeaders_data()
    {
        addColumns();
        addRow("largest colour image", "tga", targaFile(2, 65535, 65535, 32), ImageLoadError::Damaged);
        addRow("largest run-length image", "tga", targaFile(10, 65535, 65535, 32), ImageLoadError::TooLarge, {},
               65535, 65535);
        addRow("run-length grey and alpha, few bytes", "tga", targaFile(11, 65535, 4096, 16, 0, 0, 0, 8),
               ImageLoadError::Damaged);
        addRow("largest colour map", "tga", targaFile(1, 16, 16, 8, 1, 65535, 32), ImageLoadError::Damaged);
    }
    void targaHeaders() { refusedEverywhere(); }

    void bmpHeaders_data()
    {
        addColumns();
        addRow("largest sides, top row first", "bmp",
               bmpFile(0x7FFFFFFF, qint32(0x80000000u), 32, 0, 0, {}, QByteArray(64, '\0')), ImageLoadError::Damaged);
        addRow("64-bit bit fields of the largest image", "bmp", bmpFile(65535, 4096, 64, 3, 0, {}, {}),
               ImageLoadError::Damaged);
        addRow("run-length largest image, few bytes", "bmp",
               bmpFile(65535, 4096, 8, 1, 256, QByteArray(1024, '\0'), QByteArray("\0\x02\xff\xff\0\x01", 6)),
               ImageLoadError::Damaged);
        // Without a pixel offset, the pixels follow the palette the colour count declares.
        QByteArray colours = bmpFile(16, 16, 8, 0, 0xFFFFFFFFu, QByteArray(1024, '\0'), QByteArray(256, '\0'));
        put32(colours, 10, 0);
        addRow("colours used of 32 bits, no pixel offset", "bmp", colours, ImageLoadError::Damaged);
    }
    void bmpHeaders() { refusedEverywhere(); }

    void icoHeaders_data()
    {
        addColumns();
        const QByteArray pixels(64, '\0');
        addRow("image size of 32 bits", "ico", icoFile(0xFFFFFFFFu, bitmapHeader(256, 512, 32) + pixels),
               ImageLoadError::Damaged);
        addRow("height of 32 bits", "ico", icoFile(104, bitmapHeader(65535, qint32(0x80000000u), 32) + pixels),
               ImageLoadError::Damaged);
        addRow("largest sides", "ico", icoFile(104, bitmapHeader(0x7FFFFFFF, 0x7FFFFFFE, 1) + pixels),
               ImageLoadError::TooLarge, {}, 0x7FFFFFFF, 0x3FFFFFFF);
    }
    void icoHeaders() { refusedEverywhere(); }

    void gifHeaders_data()
    {
        addColumns();
        addRow("largest screen and frame", "gif", gifFile(65535, 65535, 0, 0, 65535, 65535), ImageLoadError::Damaged);
        addRow("largest frame on a small screen", "gif", gifFile(1, 1, 0, 0, 65535, 65535), ImageLoadError::Damaged);
        addRow("frame at the far corner", "gif", gifFile(65535, 4096, 65535, 65535, 65535, 4096),
               ImageLoadError::Damaged);
    }
    void gifHeaders() { refusedEverywhere(); }

    void jpeg2000Headers_data()
    {
        addColumns();
        addRow("grey and alpha, sides of 32 bits", "j2k", j2kFile(0xFFFFFFFFu, 0xFFFFFFFFu, 2),
               ImageLoadError::TooLarge, {}, 0xFFFFFFFFll, 0xFFFFFFFFll);
        addRow("colour, sides of 32 bits", "j2k", j2kFile(0xFFFFFFFFu, 0xFFFFFFFFu, 3), ImageLoadError::TooLarge, {},
               0xFFFFFFFFll, 0xFFFFFFFFll);
        // Each component would be decoded at the image's size before the codec library refuses them.
        addRow("16384 components of the largest image", "j2k", j2kFile(65535, 4096, 16384),
               ImageLoadError::Unsupported, "JPEG 2000 image of 16384 components");
    }
    void jpeg2000Headers() { refusedEverywhere(); }
};

QTEST_GUILESS_MAIN(TestUntrustedSizes)
#include "tst_untrustedsizes.moc"
