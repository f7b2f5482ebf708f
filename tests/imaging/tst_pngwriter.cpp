// The PNG writer against the codec library's PNG writer (FreeImage over libpng) and independent
// readers: an image of one piece is the library's file byte for byte (sizes, alpha, filters, zlib
// levels from the flags, metadata); an image of many pieces reads back with the same pixels through
// Qt's PNG reader and the codec library's loader, inflates (zlib, checksum included) to the very
// filtered rows libpng made, and keeps the library's header chunks and chunk sizes. A device that
// stops taking bytes ends the write with false; progress rises to 1.
#include "imaging/ImageFile.h"
#include "imaging/codecs/PngWriter.h"
#include "support/CodecLibraryFiles.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>

#include <FreeImage.h>

#include <algorithm>

using codeclib::Content;

namespace {

// 2834 dots per metre is 72 dots per inch: 72 / 0.0254 is about 2834.6, cut to a whole number.
constexpr unsigned kDpm72 = 2834;

// Encodes px with png_writer::write into an in-memory buffer. On failure it returns an empty
// array, so callers test isEmpty(). A pieceRows of 0 leaves the piece size to the writer.
QByteArray ours(const QList<quint32>& px, int width, int height, bool storeAlpha, unsigned dpm, int flags = 0,
                FIBITMAP* metadata = nullptr, int pieceRows = 0)
{
    ExportPixels image;
    image.pixels = px.constData();
    image.width = width;
    image.height = height;
    image.storeAlpha = storeAlpha;
    image.dotsPerMetre = dpm;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!png_writer::write(buffer, image, flags, metadata, {}, pieceRows)) return QByteArray();
    return bytes;
}

// Everything before the first IDAT chunk.
QByteArray headerPart(const QByteArray& png)
{
    // The four bytes before a chunk type hold the chunk's length, so the header ends at idat - 4.
    // A missing IDAT (-1), or one found too early, gives an empty result.
    const qsizetype idat = png.indexOf("IDAT");
    return idat < 4 ? QByteArray() : png.left(idat - 4);
}

// A device that takes `limit` bytes and then refuses.
class ShortDevice : public QIODevice
{
public:
    // Unbuffered mode makes each write go straight to writeData, so the limit counts bytes as the
    // writer hands them over.
    explicit ShortDevice(qint64 limit) : m_limit(limit) { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 n) override
    {
        // A write that would cross the limit is refused as a whole and takes nothing, so the
        // device never holds more than `limit` bytes.
        if (m_taken + n > m_limit) return -1;
        m_taken += n;
        return n;
    }

private:
    qint64 m_limit;
    qint64 m_taken = 0;
};

} // namespace

class TestPngWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // initImageFileLibrary runs once before the first test, since later tests load files through
    // it.
    void initTestCase() { initImageFileLibrary(); }

    void onePieceIsTheCodecLibraryFile_data();
    void onePieceIsTheCodecLibraryFile();
    void metadataChunksAsTheCodecLibrary_data();
    void metadataChunksAsTheCodecLibrary();
    void piecesReadBackIdentically_data();
    void piecesReadBackIdentically();
    void refusedWritesEndTheWrite_data();
    void refusedWritesEndTheWrite();
    void exportReportsProgress_data();
    void exportReportsProgress();
};

void TestPngWriter::onePieceIsTheCodecLibraryFile_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("content");
    QTest::addColumn<int>("alphaKind");
    QTest::addColumn<bool>("storeAlpha");
    QTest::addColumn<int>("flags");
    QTest::addColumn<unsigned>("dpm");
    // Unless given, flags default to 0 and the density to 72 dots per inch.
    auto row = [](const char* name, int w, int h, Content c, int alpha, bool store, int flags = 0,
                  unsigned dpm = kDpm72) { QTest::newRow(name) << w << h << int(c) << alpha << store << flags << dpm; };
    row("1x1 opaque", 1, 1, Content::Photo, 0, true);
    row("1x1 transparent", 1, 1, Content::Photo, 1, true);
    row("one row (None and Sub only)", 9, 1, Content::Photo, 1, true);
    row("one column (None only)", 1, 7, Content::Noise, 1, true);
    row("5x7 alpha", 5, 7, Content::Photo, 1, true);
    row("odd width, alpha not stored (over white)", 37, 23, Content::Photo, 1, false);
    row("odd size photo with alpha", 181, 97, Content::Photo, 1, true);
    row("opaque photo stored as RGB", 181, 97, Content::Photo, 0, true);
    row("transparent block", 120, 90, Content::Photo, 2, true);
    row("flat bands", 200, 150, Content::Flat, 0, true);
    row("noise", 120, 80, Content::Noise, 1, true);
    row("small window (tiny image)", 3, 3, Content::Noise, 0, true);
    row("zlib level 1 from the flags", 150, 100, Content::Photo, 1, true, 1);
    row("zlib level 9 from the flags", 150, 100, Content::Photo, 1, true, 9);
    // Flag values meant for other formats (2, 80 and 85) are passed unchanged; the output must
    // match whatever the library makes of the same flags.
    row("zlib level 2 (Targa run-length flag)", 150, 100, Content::Photo, 0, true, 2);
    row("JPEG quality as flags: default level", 150, 100, Content::Photo, 0, true, 80);
    row("JPEG quality 85 as flags: level 5", 150, 100, Content::Photo, 0, true, 85);
    // A density of 0 must give the same file as the library, and 11811 dots per metre is 300 /
    // 0.0254.
    row("no density", 40, 30, Content::Photo, 0, true, 0, 0);
    row("300 dpi", 40, 30, Content::Photo, 0, true, 0, 11811);
}

void TestPngWriter::onePieceIsTheCodecLibraryFile()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, content);
    QFETCH(int, alphaKind);
    QFETCH(bool, storeAlpha);
    QFETCH(int, flags);
    QFETCH(unsigned, dpm);
    const QList<quint32> px = codeclib::pixels(width, height, Content(content), alphaKind);
    // The expected file comes from the codec library, given the same pixels, alpha choice, density
    // and flags.
    const QByteArray expected = codeclib::file(FIF_PNG, px, width, height, storeAlpha, dpm, flags);
    QVERIFY(!expected.isEmpty());
    const QByteArray got = ours(px, width, height, storeAlpha, dpm, flags);
    QVERIFY(!got.isEmpty());
    // The sizes are compared first so a failure reports both lengths before the byte-for-byte
    // check.
    QCOMPARE(got.size(), expected.size());
    QVERIFY(got == expected);
}

void TestPngWriter::metadataChunksAsTheCodecLibrary_data()
{
    QTest::addColumn<QByteArrayList>("comments"); // key, text, key, text, ...
    QTest::addColumn<QByteArray>("xmp");
    QTest::addColumn<QByteArray>("dateTime");
    QTest::newRow("none") << QByteArrayList() << QByteArray() << QByteArray();
    QTest::newRow("comment") << QByteArrayList{"Comment", "a comment"} << QByteArray() << QByteArray();
    QTest::newRow("two comments, XMP, time")
        << QByteArrayList{"Title", "A title", "Comment", "ünïcode text"}
        << QByteArray("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>") << QByteArray("2024:01:02 03:04:05");
    QTest::newRow("time only") << QByteArrayList() << QByteArray() << QByteArray("1999:12:31 23:59:58");
    QTest::newRow("malformed time") << QByteArrayList() << QByteArray() << QByteArray("yesterday");
    QTest::newRow("time out of range") << QByteArrayList() << QByteArray() << QByteArray("2024:13:40 25:61:61");
}

void TestPngWriter::metadataChunksAsTheCodecLibrary()
{
    QFETCH(QByteArrayList, comments);
    QFETCH(QByteArray, xmp);
    QFETCH(QByteArray, dateTime);
    // The 1 x 1 bitmap only carries metadata, which both writers read from it.
    FIBITMAP* holder = FreeImage_Allocate(1, 1, 24);
    QVERIFY(holder);
    // The stepping uses i + 1 < size, so an unpaired last key is skipped.
    for (qsizetype i = 0; i + 1 < comments.size(); i += 2)
        codeclib::setText(holder, FIMD_COMMENTS, comments[i].constData(), comments[i + 1]);
    if (!xmp.isEmpty()) codeclib::setText(holder, FIMD_XMP, "XMLPacket", xmp);
    // 0x0132 is the EXIF tag number of DateTime, passed with the text so the library stores it
    // under the EXIF main model.
    if (!dateTime.isEmpty()) codeclib::setText(holder, FIMD_EXIF_MAIN, "DateTime", dateTime, 0x0132);
    const int w = 64, h = 48;
    const QList<quint32> px = codeclib::pixels(w, h, Content::Photo, 1);
    const QByteArray expected = codeclib::file(FIF_PNG, px, w, h, true, kDpm72, 0, holder);
    const QByteArray got = ours(px, w, h, true, kDpm72, 0, holder);
    // Pieces of one row: the header chunks stay the library's whatever the image data.
    const QByteArray pieced = ours(px, w, h, true, kDpm72, 0, holder, 1);
    // The holder is freed before any QVERIFY can return early, so a failing row does not leak it.
    FreeImage_Unload(holder);
    QVERIFY(!expected.isEmpty());
    QVERIFY(got == expected);
    QCOMPARE(headerPart(pieced), headerPart(expected));
}

void TestPngWriter::piecesReadBackIdentically_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("content");
    QTest::addColumn<int>("alphaKind");
    QTest::addColumn<bool>("storeAlpha");
    QTest::addColumn<int>("pieceRows"); // 0: the writer's own
    QTest::newRow("two pieces of one row") << 7 << 2 << int(Content::Photo) << 1 << true << 1;
    QTest::newRow("a piece a row, odd width") << 37 << 23 << int(Content::Photo) << 1 << true << 1;
    QTest::newRow("pieces of 3 rows, no alpha") << 181 << 97 << int(Content::Photo) << 1 << false << 3;
    QTest::newRow("last piece a single row") << 50 << 15 << int(Content::Noise) << 1 << true << 7;
    QTest::newRow("piece rows beyond the height") << 20 << 5 << int(Content::Photo) << 0 << true << 9;
    QTest::newRow("one row in pieces") << 300 << 1 << int(Content::Photo) << 1 << true << 1;
    QTest::newRow("one column in pieces") << 1 << 40 << int(Content::Noise) << 1 << true << 3;
    QTest::newRow("flat bands, pieces of 2") << 240 << 60 << int(Content::Flat) << 2 << true << 2;
    QTest::newRow("opaque photo, dictionary of several rows") << 90 << 200 << int(Content::Photo) << 0 << true << 5;
    QTest::newRow("the writer's own pieces") << 700 << 300 << int(Content::Photo) << 1 << true << 0;
}

void TestPngWriter::piecesReadBackIdentically()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, content);
    QFETCH(int, alphaKind);
    QFETCH(bool, storeAlpha);
    QFETCH(int, pieceRows);
    const QList<quint32> px = codeclib::pixels(width, height, Content(content), alphaKind, 7);
    const QByteArray expected = codeclib::file(FIF_PNG, px, width, height, storeAlpha, kDpm72);
    const QByteArray got = ours(px, width, height, storeAlpha, kDpm72, 0, nullptr, pieceRows);
    QVERIFY(!expected.isEmpty() && !got.isEmpty());
    // With the writer's own piece size, a 700 x 300 image must split into more than one piece, so
    // its bytes must differ from the library's.
    if (pieceRows == 0) QVERIFY(got != expected); // more than one piece

    // The chunks: the library's header, valid checksums, IDAT in 8 KiB chunks, IEND last.
    QCOMPARE(headerPart(got), headerPart(expected));
    const QList<codeclib::Chunk> chunks = codeclib::chunks(got);
    QVERIFY(chunks.size() >= 3);
    QCOMPARE(chunks.last().type, QByteArray("IEND"));
    int idats = 0;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        QVERIFY2(chunks[i].crcValid, chunks[i].type.constData());
        if (chunks[i].type != "IDAT") continue;
        ++idats;
        // The last chunk was checked to be IEND above, so an IDAT is never last and chunks[i + 1]
        // stays in range.
        const bool lastIdat = chunks[i + 1].type != "IDAT";
        // Every IDAT except the last must hold exactly 8192 bytes, and none may hold more.
        QVERIFY(chunks[i].data.size() <= 8192 && (lastIdat || chunks[i].data.size() == 8192));
    }
    QVERIFY(idats > 0);

    // The image data: one zlib stream (checksum included) of exactly the rows libpng filtered.
    const bool rgba = storeAlpha && alphaKind != 0;
    // Each row is one filter byte followed by 3 or 4 bytes per pixel; for example, 23 rows 37 wide
    // in RGBA give 23 * (148 + 1) = 3427 bytes.
    const qsizetype rawSize = qsizetype(height) * (qsizetype(width) * (rgba ? 4 : 3) + 1);
    // The library's stream is inflated to the exact raw size; a null result means it did not
    // inflate to that size.
    const QByteArray theirs = codeclib::inflated(codeclib::idatStream(expected), rawSize);
    QVERIFY(!theirs.isNull());
    QVERIFY(codeclib::inflated(codeclib::idatStream(got), rawSize) == theirs);

    // The pixels, through Qt's reader and the codec library's loader.
    QImage image;
    QVERIFY(image.loadFromData(got, "PNG"));
    // Converting to ARGB32 lets pixel() return words that compare directly with the source values.
    image = image.convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(image.size(), QSize(width, height));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pieces.png"));
    {
        QFile f(path);
        // The bytes are written to a temporary file because loadImageFile takes a path.
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(got) == got.size());
    }
    FIBITMAP* loaded = loadImageFile(path);
    QVERIFY(loaded);
    for (int y = 0; y < height; ++y) {
        // Each scanline of the loaded bitmap is read as one 32-bit word per pixel.
        const auto* line = reinterpret_cast<const quint32*>(FreeImage_GetScanLine(loaded, y));
        for (int x = 0; x < width; ++x) {
            const quint32 source = px[qsizetype(y) * width + x];
            // When alpha is not stored, the expected pixel is the source composited over white.
            const quint32 want = storeAlpha ? source : codeclib::overWhite(source);
            const quint32 qt = image.pixel(x, y), fi = line[x];
            if (qt != want || fi != want) {
                // The loaded bitmap is freed before QFAIL returns from the test.
                FreeImage_Unload(loaded);
                QFAIL(qPrintable(QStringLiteral("(%1, %2): %3 / %4, want %5")
                                     .arg(x)
                                     .arg(y)
                                     .arg(qt, 8, 16)
                                     .arg(fi, 8, 16)
                                     .arg(want, 8, 16)));
            }
        }
    }
    FreeImage_Unload(loaded);

    // Pieces cost little: at most 1 % (and 64 bytes) more than one stream.
    if (pieceRows == 0) QVERIFY2(got.size() <= expected.size() + expected.size() / 100 + 64,
                                 qPrintable(QStringLiteral("%1 / %2").arg(got.size()).arg(expected.size())));
}

void TestPngWriter::refusedWritesEndTheWrite_data()
{
    QTest::addColumn<qint64>("limit");
    // A limit of 0 takes nothing, 8 takes just the PNG signature, and 20000 stops inside the image
    // data.
    QTest::newRow("nothing taken") << qint64(0);
    QTest::newRow("the signature only") << qint64(8);
    QTest::newRow("inside the image data") << qint64(20000);
    // A negative limit counts back from the full size; 12 bytes is an IEND chunk, which has
    // length, type and CRC but no data.
    QTest::newRow("all but the last chunk") << qint64(-12);
}

void TestPngWriter::refusedWritesEndTheWrite()
{
    QFETCH(qint64, limit);
    const int w = 160, h = 120;
    const QList<quint32> px = codeclib::pixels(w, h, Content::Noise, 1);
    // The full file written with two-row pieces sets the -12 limit, and its size above 40000 makes
    // 20000 fall inside the image data.
    const QByteArray whole = ours(px, w, h, true, kDpm72, 0, nullptr, 2);
    QVERIFY(whole.size() > 40000);
    ShortDevice device(limit >= 0 ? limit : whole.size() + limit);
    ExportPixels image;
    image.pixels = px.constData();
    image.width = w;
    image.height = h;
    image.dotsPerMetre = kDpm72;
    // Every limit is below the full size, so the writer must meet a refused write and return
    // false.
    QVERIFY(!png_writer::write(device, image, 0, nullptr, {}, 2));
}

void TestPngWriter::exportReportsProgress_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("minimumCalls");
    // Pieced PNG and TIFF exports must report at least three progress values, and a BMP through
    // the codec library at least one.
    QTest::newRow("png in pieces") << QStringLiteral("p.png") << 3;
    QTest::newRow("tiff in pieces") << QStringLiteral("p.tif") << 3;
    QTest::newRow("bmp through the codec library") << QStringLiteral("p.bmp") << 1;
}

void TestPngWriter::exportReportsProgress()
{
    QFETCH(QString, name);
    QFETCH(int, minimumCalls);
    const int w = 600, h = 400;
    const QList<quint32> px = codeclib::pixels(w, h, Content::Noise, 1);
    QTemporaryDir dir;
    QList<double> calls;
    SaveSettings settings;
    // The format is chosen from the file name's suffix, so each row goes down a different export
    // path.
    settings.format = formatFromSuffix(QFileInfo(name).suffix());
    QVERIFY(exportImage(dir.filePath(name), px.constData(), w, h, 72, settings, nullptr,
                        [&calls](double f) { calls.append(f); }));
    QVERIFY2(calls.size() >= minimumCalls, qPrintable(QString::number(calls.size())));
    // The last reported value must be exactly 1.0.
    QCOMPARE(calls.last(), 1.0);
    // Each value must be positive and no smaller than the one before it.
    for (qsizetype i = 1; i < calls.size(); ++i)
        QVERIFY(calls[i] >= calls[i - 1] && calls[i] > 0);
}

QTEST_GUILESS_MAIN(TestPngWriter)
#include "tst_pngwriter.moc"
