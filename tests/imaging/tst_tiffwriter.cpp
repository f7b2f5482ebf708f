// The TIFF writer against the codec library's TIFF writer (FreeImage over libtiff, which codes a row at
// a time): the same file byte for byte over sizes (a strip of several rows, a row a strip, strips
// compressed one, two or three to a piece, the last strip short), alpha stored or not, densities and
// the XMP packet. Through the exporter, what the writer leaves to the library (flags other than the
// default, IPTC records) is still the library's file.
#include "imaging/ImageFile.h"
#include "imaging/ImageMetadata.h"
#include "imaging/codecs/TiffWriter.h"
#include "support/CodecLibraryFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <FreeImage.h>

using codeclib::Content;

namespace {

// Builds the writer's file from the same pixels and metadata the library gets. The pixel words are
// handed over by pointer, written into a file in a fresh temporary directory and read back whole.
// Any failure to open or write yields an empty array, which the caller rejects with its isEmpty
// check.
QByteArray ours(const QList<quint32>& px, int width, int height, bool storeAlpha, unsigned dpm,
                FIBITMAP* metadata, int pieceStrips)
{
    ExportPixels image;
    image.pixels = px.constData();
    image.width = width;
    image.height = height;
    image.storeAlpha = storeAlpha;
    image.dotsPerMetre = dpm;
    // The directory is declared before the file, so the file is closed before the directory and
    // its contents are removed at the end of the function; the bytes are already read by then.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("ours.tif")));
    if (!file.open(QIODevice::ReadWrite)) return QByteArray();
    // A pieceStrips of 0 leaves the grouping of strips to the writer, as the data column notes;
    // the rows use 1, 2 or 3 for one, two or three strips a piece.
    if (!tiff_writer::write(file, image, metadata, {}, pieceStrips)) return QByteArray();
    // readAll reads from the current position, which after the write is not the start, so without
    // seeking back the result would not be the whole file.
    file.seek(0);
    return file.readAll();
}

// Returns empty when the file cannot be opened, so a missing export shows up as a failed
// comparison.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestTiffWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initImageFileLibrary(); }

    void isTheCodecLibraryFile_data();
    void isTheCodecLibraryFile();
    void exportLeavesTheRestToTheLibrary_data();
    void exportLeavesTheRestToTheLibrary();
};

void TestTiffWriter::isTheCodecLibraryFile_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("content");
    QTest::addColumn<int>("alphaKind");
    QTest::addColumn<bool>("storeAlpha");
    QTest::addColumn<unsigned>("dpm");
    QTest::addColumn<int>("pieceStrips"); // 0: the writer's own
    QTest::addColumn<bool>("xmp");
    // Only the XMP row passes the last argument; every other row takes false.
    auto row = [](const char* name, int w, int h, Content c, int alpha, bool store, unsigned dpm, int pieces,
                  bool xmp = false) { QTest::newRow(name) << w << h << int(c) << alpha << store << dpm << pieces << xmp; };
    // Densities are in dots per metre: 72 dpi is 72 / 0.0254 ≈ 2834.6, cut to 2834; the density
    // rows below follow the same conversion.
    row("1x1 RGBA", 1, 1, Content::Photo, 1, true, 2834, 0);
    row("2x1 RGB (odd data before the directory)", 2, 1, Content::Noise, 0, false, 2834, 0);
    row("opaque, alpha stored: RGBA all the same", 37, 23, Content::Photo, 0, true, 2834, 0);
    row("alpha not stored: over white", 37, 23, Content::Photo, 1, false, 2834, 0);
    row("strips of 20 rows, one a piece", 100, 90, Content::Photo, 1, true, 2834, 1);
    row("last strip short, three a piece", 181, 97, Content::Photo, 2, false, 11811, 3);
    row("a row a strip, two a piece", 3000, 7, Content::Photo, 1, true, 2834, 2);
    row("noise, one strip a piece", 200, 120, Content::Noise, 1, true, 2834, 1);
    row("flat bands", 240, 160, Content::Flat, 0, true, 2834, 2);
    row("no density", 20, 20, Content::Photo, 0, true, 0, 0);
    row("1 dpi", 20, 20, Content::Photo, 0, true, 39, 0);
    row("96 dpi", 20, 20, Content::Photo, 0, true, 3779, 0);
    row("2540 dpi", 20, 20, Content::Photo, 0, true, 100000, 0);
    row("XMP packet", 64, 40, Content::Photo, 1, true, 2834, 2, true);
    row("the writer's own pieces", 700, 300, Content::Photo, 1, true, 2834, 0);
}

void TestTiffWriter::isTheCodecLibraryFile()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, content);
    QFETCH(int, alphaKind);
    QFETCH(bool, storeAlpha);
    QFETCH(unsigned, dpm);
    QFETCH(int, pieceStrips);
    QFETCH(bool, xmp);
    // The 1×1 bitmap carries only metadata; the pixels of both files come from px.
    FIBITMAP* holder = FreeImage_Allocate(1, 1, 24);
    QVERIFY(holder);
    if (xmp) codeclib::setText(holder, FIMD_XMP, "XMLPacket", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
    // Metadata the library's TIFF writer leaves out: comments and EXIF text.
    codeclib::setText(holder, FIMD_COMMENTS, "Comment", "not written");
    codeclib::setText(holder, FIMD_EXIF_MAIN, "Artist", "not written", 0x013b);
    const QList<quint32> px = codeclib::pixels(width, height, Content(content), alphaKind, 3);
    const QByteArray expected = codeclib::file(FIF_TIFF, px, width, height, storeAlpha, dpm, 0, holder);
    // The writer must accept flags 0 with this metadata, otherwise the comparison below would not
    // be about a case it takes.
    QVERIFY(tiff_writer::handles(0, holder));
    const QByteArray got = ours(px, width, height, storeAlpha, dpm, holder, pieceStrips);
    // Freed only after both files are made, since both read holder's metadata.
    FreeImage_Unload(holder);
    QVERIFY(!expected.isEmpty() && !got.isEmpty());
    // Sizes are compared first; once they match, a differing byte must exist before the end
    // whenever the arrays differ, so the scan below stops inside both.
    QCOMPARE(got.size(), expected.size());
    if (got != expected) {
        qsizetype i = 0;
        while (got[i] == expected[i])
            ++i;
        QFAIL(qPrintable(QStringLiteral("first difference at byte %1").arg(i)));
    }
}

// Each row names the export format and quality and the flags the library's TIFF file is made with:
// the Jpg row expects its quality, 81, as the flags, the Bmp row the BMP run-length flag, the Tiff
// rows 0.
void TestTiffWriter::exportLeavesTheRestToTheLibrary_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("quality");
    QTest::addColumn<bool>("compress");
    QTest::addColumn<bool>("iptc");
    QTest::addColumn<int>("flags"); // what the library is given
    QTest::newRow("default") << int(SaveSettings::Tiff) << 80 << true << false << 0;
    QTest::newRow("IPTC records") << int(SaveSettings::Tiff) << 80 << true << true << 0;
    QTest::newRow("JPEG quality 81 as flags (separated colour)") << int(SaveSettings::Jpg) << 81 << true << false << 81;
    QTest::newRow("run-length flag of BMP") << int(SaveSettings::Bmp) << 80 << true << false << int(BMP_SAVE_RLE);
}

void TestTiffWriter::exportLeavesTheRestToTheLibrary()
{
    QFETCH(int, format);
    QFETCH(int, quality);
    QFETCH(bool, compress);
    QFETCH(bool, iptc);
    QFETCH(int, flags);
    const int w = 45, h = 33;
    const QList<quint32> px = codeclib::pixels(w, h, Content::Photo, 1);
    // A 32-bit bitmap that holds only the optional IPTC headline; metadata is still used after
    // this bitmap is unloaded.
    FIBITMAP* source = FreeImage_Allocate(1, 1, 32);
    QVERIFY(source);
    if (iptc) codeclib::setText(source, FIMD_IPTC, "Headline", "a headline", 0x0269);
    const ImageMetadata metadata(source);
    FreeImage_Unload(source);
    // The library's file for the exporter's bitmap: metadata stamped as the exporter stamps it.
    FIBITMAP* stamped = FreeImage_Allocate(1, 1, 24);
    FreeImage_CloneMetadata(stamped, metadata.bitmap());
    setExifSoftwareAndOrientation(stamped, QString::fromLatin1(kImageSoftwareName));
    // Alpha stored and 2834 dots per metre, the 72 passed to exportImage in the library's unit.
    const QByteArray expected = codeclib::file(FIF_TIFF, px, w, h, true, 2834, flags, stamped);
    FreeImage_Unload(stamped);
    QVERIFY(!expected.isEmpty());
    QTemporaryDir dir;
    SaveSettings settings;
    settings.format = format;
    settings.quality = quality;
    settings.compress = compress;
    const QString path = dir.filePath(QStringLiteral("export.tif"));
    // Writes to a .tif path whatever the format setting, so every row is compared against the
    // library's TIFF file.
    QVERIFY(exportImage(path, px.constData(), w, h, 72, settings, &metadata));
    QVERIFY(readFile(path) == expected);
}

QTEST_GUILESS_MAIN(TestTiffWriter)
#include "tst_tiffwriter.moc"
