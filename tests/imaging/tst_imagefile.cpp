/*
 * A Qt Test suite for the image-file bridge. It covers the suffix and format tables, loading with
 * EXIF orientation and conversion to upright 32-bit bitmaps, and export settings such as quality,
 * alpha, resolution, PGM and DDS. It also covers the patching of exported EXIF metadata, and the
 * refusal of oversized, truncated, corrupt or unsupported input. Helpers in the anonymous
 * namespace build inputs byte by byte (EXIF blocks, DDS, BMP and TIFF headers) or through
 * FreeImage. Results are read back through loadImageFile or through decodeRaw, which bypasses the
 * bridge. Every file goes into a QTemporaryDir owned by the test object, and initTestCase has to
 * run before the other slots so the library and allocation limit are set up.
 */
#include "imaging/ImageFile.h"
#include "imaging/ImageMetadata.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>

#include <FreeImage.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace {

// Cell colours of the orientation test image (3 x 2 cells of 16 x 16 pixels), far apart so that
// JPEG's losses cannot confuse them.
const quint32 kCells[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
// Side of one cell in pixels; samples are taken at a cell's centre (offset kCell / 2) so JPEG
// blurring along cell edges stays out of them.
constexpr int kCell = 16;

// Writes the low 16 bits of v as two bytes, high byte first when bigEndian: u16(0x0112, false)
// gives 12 01 and u16(0x0112, true) gives 01 12. Higher bits of v are dropped.
QByteArray u16(int v, bool bigEndian)
{
    QByteArray b(2, '\0');
    b[bigEndian ? 0 : 1] = char((v >> 8) & 0xFF);
    b[bigEndian ? 1 : 0] = char(v & 0xFF);
    return b;
}

// Big-endian form, the order JPEG segment lengths are stored in.
QByteArray be16(int v)
{
    return u16(v, true);
}

// Byte i of the little-endian result holds bits 8i to 8i + 7 of v, mirrored to position 3 - i for
// big-endian: u32(8, false) is 08 00 00 00 and u32(8, true) is 00 00 00 08.
QByteArray u32(quint32 v, bool bigEndian)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[bigEndian ? 3 - i : i] = char((v >> (8 * i)) & 0xFF);
    return b;
}

// "Exif\0\0" + a TIFF header + IFD0 with Orientation (when not 0) and Software (when given).
QByteArray exifBlock(bool bigEndian, int orientation, const QByteArray& software)
{
    // A null QByteArray means no Software entry, while an empty but non-null one still adds an
    // entry holding only a NUL.
    const int entries = (orientation ? 1 : 0) + (software.isNull() ? 0 : 1);
    // TIFF header: the byte-order mark and 42 in that order, followed by the offset of IFD0, which
    // is 8, right after the header.
    QByteArray t = bigEndian ? QByteArray("MM\x00\x2A", 4) : QByteArray("II\x2A\x00", 4);
    t += u32(8, bigEndian);
    t += u16(entries, bigEndian);
    // Where the Software text lands: after the 8-byte header, the 2-byte entry count, 12 bytes per
    // entry and the 4-byte next-IFD offset. With both entries that is 8 + 2 + 24 + 4 = 38, counted
    // from the TIFF header and not from the Exif prefix.
    const quint32 dataOffset = 8 + 2 + 12 * entries + 4;
    if (orientation) {
        // Orientation entry: tag 0x0112, type 3 (SHORT), count 1; the value takes the first two
        // bytes of the four-byte value field and two zero bytes pad the rest.
        t += u16(0x0112, bigEndian) + u16(3, bigEndian) + u32(1, bigEndian);
        t += u16(orientation, bigEndian) + QByteArray(2, '\0');
    }
    if (!software.isNull()) {
        // Software entry: tag 0x0131, type 2 (ASCII), a count that includes the terminating NUL,
        // and a value field pointing at dataOffset.
        t += u16(0x0131, bigEndian) + u16(2, bigEndian) + u32(quint32(software.size() + 1), bigEndian);
        t += u32(dataOffset, bigEndian);
    }
    // Next-IFD offset of zero: IFD0 is the only directory.
    t += u32(0, bigEndian);
    // The text and its NUL sit at dataOffset, directly after the next-IFD offset, matching the
    // offset written above.
    if (!software.isNull()) t += software + QByteArray(1, '\0');
    // The six-byte prefix shifts every TIFF offset by 6 inside the returned block, which is why
    // the tests read the byte order at 6 and IFD fields at 6 plus their offset.
    return QByteArray("Exif\0\0", 6) + t;
}

// Inserts an APP1 segment right after the JPEG's start-of-image marker.
QByteArray withApp1(const QByteArray& jpeg, const QByteArray& payload)
{
    // Keeps the two-byte start-of-image marker, then adds FF E1 and a big-endian length that
    // counts its own two bytes plus the payload, so the new segment is the first one after SOI.
    return jpeg.left(2) + QByteArray("\xFF\xE1", 2) + be16(int(payload.size()) + 2) + payload + jpeg.mid(2);
}

// Wraps ARGB pixels, w * 4 bytes a row, as a 32-bit FreeImage bitmap; the final TRUE marks the
// first row of px as the top one. The const_cast only fits the library's signature, and px must
// stay alive during the call. The caller unloads the result.
FIBITMAP* bitmapFromPixels(const QList<quint32>& px, int w, int h)
{
    return FreeImage_ConvertFromRawBits(reinterpret_cast<BYTE*>(const_cast<quint32*>(px.constData())), w, h,
                                        w * 4, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK,
                                        TRUE);
}

// Saves dib into an in-memory stream with the library's save flags; an empty result means the save
// failed. The bytes are copied into the QByteArray before the stream they belong to is closed.
QByteArray encode(FIBITMAP* dib, FREE_IMAGE_FORMAT fif, int flags)
{
    FIMEMORY* mem = FreeImage_OpenMemory();
    QByteArray out;
    if (FreeImage_SaveToMemory(fif, dib, mem, flags)) {
        BYTE* data = nullptr;
        DWORD size = 0;
        FreeImage_AcquireMemory(mem, &data, &size);
        out = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
    }
    FreeImage_CloseMemory(mem);
    return out;
}

// Decodes bytes as they are, without the bridge's conversions.
FIBITMAP* decodeRaw(const QByteArray& bytes)
{
    // The stream reads the bytes in place, so they must outlive the load; the format comes from
    // the content, and the bitmap keeps the bit depth stored in the file, which the alpha tests
    // inspect.
    FIMEMORY* mem = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.constData())),
                                         DWORD(bytes.size()));
    FIBITMAP* dib = FreeImage_LoadFromMemory(FreeImage_GetFileTypeFromMemory(mem, 0), mem, 0);
    FreeImage_CloseMemory(mem);
    return dib;
}

QList<quint32> cellImage(int cols, int rows)
{
    // Row-major pixels of a grid of cols x rows cells: with cols 3, pixel (20, 17) lies in cell
    // column 1, row 1 and gets kCells[1 * 3 + 1] = kCells[4]. cols * rows must stay within the six
    // colours.
    QList<quint32> px(cols * kCell * rows * kCell);
    for (int y = 0; y < rows * kCell; ++y)
        for (int x = 0; x < cols * kCell; ++x)
            px[y * cols * kCell + x] = kCells[(y / kCell) * cols + x / kCell];
    return px;
}

// Pixel (x, y) of a loaded bitmap, whose scan line 0 is the top row.
quint32 pixelAt(FIBITMAP* dib, int x, int y)
{
    // Reads four bytes at 4 * x, so the bitmap must be 32 bits a pixel; the tests compare the
    // value with 0xAARRGGBB constants.
    const BYTE* line = FreeImage_GetScanLine(dib, y);
    quint32 v;
    std::memcpy(&v, line + 4 * x, 4);
    return v;
}

bool near(quint32 a, quint32 b, int tolerance)
{
    // All four 8-bit channels are compared, alpha included, and each may differ by at most
    // tolerance.
    for (int s = 0; s < 32; s += 8)
        if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > tolerance) return false;
    return true;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // True only if the file opened and every byte was written; WriteOnly truncates, so an existing
    // file is replaced.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // An unreadable file gives an empty array, the same as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray rawExif(FIBITMAP* dib)
{
    FITAG* tag = nullptr;
    // The whole raw EXIF block as the library keeps it, including the six-byte Exif prefix, since
    // the tests find the byte order at 6; empty when the bitmap has none.
    if (!FreeImage_GetMetadata(FIMD_EXIF_RAW, dib, "ExifRaw", &tag) || !tag) return QByteArray();
    return QByteArray(static_cast<const char*>(FreeImage_GetTagValue(tag)),
                      qsizetype(FreeImage_GetTagLength(tag)));
}

QString mainTagText(FIBITMAP* dib, const char* key)
{
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(FIMD_EXIF_MAIN, dib, key, &tag) || !tag) return QString();
    // The library's own text for a decoded main EXIF tag, such as the orientation text compared in
    // exportMetadataPatched; a null QString when the tag is absent.
    return QString::fromLatin1(FreeImage_TagToString(FIMD_EXIF_MAIN, tag));
}

// Captures what the process writes to stdout and stderr while it lives.
class OutputCapture
{
public:
    // Flushes stdio first so text buffered before the capture does not end up in the file, keeps
    // duplicates of descriptors 1 and 2, then points both at one temporary file, where the two
    // streams interleave.
    OutputCapture()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        file = std::tmpfile();
        savedOut = dup(1);
        savedErr = dup(2);
        dup2(fileno(file), 1);
        dup2(fileno(file), 2);
    }
    ~OutputCapture()
    {
        // Restores the descriptors if finish was not called, for instance when a failing QVERIFY
        // returns from the test while capturing.
        if (file) finish();
    }
    QByteArray finish()
    {
        // Flushing before restoring sends output still held in stdio buffers into the file instead
        // of the real terminal.
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(savedOut, 1);
        dup2(savedErr, 2);
        close(savedOut);
        close(savedErr);
        QByteArray text;
        // Reading starts from the beginning; the shared file position sits at the end after the
        // writes.
        std::rewind(file);
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file)) > 0)
            text.append(buf, qsizetype(n));
        std::fclose(file);
        // Marks the capture finished so the destructor does nothing more.
        file = nullptr;
        return text;
    }

private:
    // Receives both streams while capturing; null once finish has run.
    FILE* file = nullptr;
    // Duplicates of the original stdout and stderr descriptors, restored and closed by finish.
    int savedOut = -1, savedErr = -1;
};

// Bitwise CRC-32 in reflected form, with all-ones start and final complement, as PNG chunk CRCs
// use. 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
// XORed in only then.
quint32 crc32(const QByteArray& data)
{
    quint32 c = 0xFFFFFFFFu;
    for (char ch : data) {
        c ^= uchar(ch);
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// Builds the 128-byte start of a DDS file: the magic and a 124-byte little-endian header. It sets
// height at 12, width at 16 and the mipmap count at 28, plus a 32-byte pixel format flagged at 80
// as using the fourCC at 84. The two caps words go at 108 and 112; caps1 defaults to the texture
// bit, and caps2 to no cubemap.
QByteArray ddsHeader(quint32 width, quint32 height, const char* fourCC, quint32 caps2 = 0,
                     quint32 mipCount = 0, quint32 caps1 = 0x1000)
{
    QByteArray h(128, '\0');
    auto put = [&](int at, quint32 v) { h.replace(at, 4, u32(v, false)); };
    h.replace(0, 4, "DDS ");
    put(4, 124);
    // Flags for the fields every header has: caps, height, width and pixel format.
    put(8, 0x1 | 0x2 | 0x4 | 0x1000);
    put(12, height);
    put(16, width);
    put(28, mipCount);
    put(76, 32);
    put(80, 0x4);
    h.replace(84, 4, QByteArray(fourCC, 4));
    put(108, caps1);
    put(112, caps2);
    return h;
}

} // namespace

// Qt Test runs the private slots in declaration order after initTestCase; each name_data slot
// supplies the rows of the slot with the matching name.
class TestImageFile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void formatFromSuffixTable_data();
    void formatFromSuffixTable();
    void suffixFromFormatTable();
    void canWriteFormatByName_data();
    void canWriteFormatByName();
    void exifOrientationOnLoad_data();
    void exifOrientationOnLoad();
    void cameraRawStaysUnrotated();
    void otherFormatsFinishAs32Bits();
    void sixteenBitGreyLoads();
    void orientationAtEveryDepth_data();
    void orientationAtEveryDepth();
    void dotsPerMetreFromDpi_data();
    void dotsPerMetreFromDpi();
    void jpegQualityClamped();
    void pngIgnoresQuality();
    void saveRoundTrips_data();
    void saveRoundTrips();
    void storeAlphaOffWrites24Bits();
    void jpegWithAlphaWrites24Bits();
    void erasedAreasReadBackWhite_data();
    void erasedAreasReadBackWhite();
    void ddsRoundTrip_data();
    void ddsRoundTrip();
    void ddsUpperCaseSuffix();
    void hostileDdsIsRejected_data();
    void hostileDdsIsRejected();
    void nonAsciiFileNames();
    void failedExportKeepsOldFile();
    void exportMetadataPatched_data();
    void exportMetadataPatched();
    void shorterSoftwareLeavesBlockText();
    void patchExifBlockHostile_data();
    void patchExifBlockHostile();
    void readExifUInt32Bounds();
    void oversizedImagesRefused();
    void bitmapHeaderSizesDoNotOverflow_data();
    void bitmapHeaderSizesDoNotOverflow();
    void truncatedAndCorruptFilesFailCleanly();
    void missingFileIsNull();
    void contentDecidesWhatAFileIs_data();
    void contentDecidesWhatAFileIs();
    void loadsFromMemoryDevice();
    void onlyOfferedFormatsDecoded_data();
    void onlyOfferedFormatsDecoded();
    void floatColourMapsZeroToOne_data();
    void floatColourMapsZeroToOne();
    void targaOriginDecidesRowOrder_data();
    void targaOriginDecidesRowOrder();
    void pgmWrittenAsGrey_data();
    void pgmWrittenAsGrey();
    void bitsPerChannelOfAFile_data();
    void bitsPerChannelOfAFile();

private:
    // Holds every file the tests write and is removed with the test object, so no test deletes its
    // own files.
    QTemporaryDir dir;
    // Joins a file name onto the scratch directory.
    QString path(const QString& name) const { return dir.filePath(name); }
    QByteArray cellJpeg(int cols, int rows) const;
};

void TestImageFile::initTestCase()
{
    // Library setup comes first because every later slot loads or saves through it. The allocation
    // limit is then expected to read 2048, QImageReader's figure in megabytes.
    initImageFileLibrary();
    raiseImageAllocationLimit();
    QCOMPARE(QImageReader::allocationLimit(), 2048);
    QVERIFY(dir.isValid());
}

QByteArray TestImageFile::cellJpeg(int cols, int rows) const
{
    // The cells go to 24 bits before encoding because the JPEG writer refuses 32-bit bitmaps, a
    // refusal failedExportKeepsOldFile depends on. Flag 100 is the quality, kept high so the
    // colours survive. Both bitmaps are unloaded, and only the bytes are returned.
    FIBITMAP* dib32 = bitmapFromPixels(cellImage(cols, rows), cols * kCell, rows * kCell);
    FIBITMAP* dib = FreeImage_ConvertTo24Bits(dib32);
    const QByteArray jpeg = encode(dib, FIF_JPEG, 100);
    FreeImage_Unload(dib);
    FreeImage_Unload(dib32);
    return jpeg;
}

void TestImageFile::formatFromSuffixTable_data()
{
    // Matching ignores letter case; GIF and the empty suffix both give 7, the index
    // suffixFromFormat maps to an empty suffix.
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("format");
    QTest::newRow("mvx") << "mvx" << 0;
    QTest::newRow("jpg") << "jpg" << 1;
    QTest::newRow("JPEG") << "JPEG" << 1;
    QTest::newRow("jpe") << "jpe" << 1;
    QTest::newRow("png") << "Png" << 2;
    QTest::newRow("tif") << "tif" << 3;
    QTest::newRow("tiff") << "TIFF" << 3;
    QTest::newRow("tga") << "tga" << 4;
    QTest::newRow("bmp") << "bmp" << 5;
    QTest::newRow("dds") << "DDS" << 6;
    QTest::newRow("gif") << "gif" << 7;
    QTest::newRow("empty") << "" << 7;
}

void TestImageFile::formatFromSuffixTable()
{
    QFETCH(QString, suffix);
    QFETCH(int, format);
    QCOMPARE(int(formatFromSuffix(suffix)), format);
}

void TestImageFile::suffixFromFormatTable()
{
    const QStringList expected{"mvx", "jpg", "png", "tiff", "tga", "bmp", "dds", ""};
    for (int f = 0; f < 8; ++f)
        QCOMPARE(suffixFromFormat(f), expected[f]);
    QCOMPARE(suffixFromFormat(-1), QString());
    QCOMPARE(suffixFromFormat(SaveSettings::NumFormats), QString());
    // Round trip for every format with a suffix of its own, 0 to 6.
    for (int f = 0; f < 7; ++f)
        QCOMPARE(int(formatFromSuffix(suffixFromFormat(f))), f);
}

void TestImageFile::canWriteFormatByName_data()
{
    // Only the suffix decides, whatever the folder or letter case; 8-bit GIF, 1-bit PBM, unknown
    // and missing suffixes give false.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("writable");
    QTest::newRow("mvx") << "a.mvx" << true;
    QTest::newRow("dds") << "a.dds" << true;
    QTest::newRow("DDS") << "/x/a.DDS" << true;
    QTest::newRow("xyz") << "a.xyz" << false;
    QTest::newRow("jpg") << "a.JPG" << true;
    QTest::newRow("png") << "a.png" << true;
    QTest::newRow("tif") << "a.tif" << true;
    QTest::newRow("tga") << "a.tga" << true;
    QTest::newRow("bmp") << "a.bmp" << true;
    QTest::newRow("gif, 8 bits only") << "a.gif" << false;
    QTest::newRow("pgm, written in grey") << "a.pgm" << true;
    QTest::newRow("PGM") << "/x/a.PGM" << true;
    QTest::newRow("pbm, black and white only") << "a.pbm" << false;
    QTest::newRow("ppm") << "a.ppm" << true;
    QTest::newRow("no suffix") << "a" << false;
}

void TestImageFile::canWriteFormatByName()
{
    QFETCH(QString, name);
    QFETCH(bool, writable);
    QCOMPARE(canWriteFormat(name), writable);
}

void TestImageFile::exifOrientationOnLoad_data()
{
    // 0 inserts no EXIF block at all, and 9 lies outside the defined 1 to 8, so for both the
    // expected cells are the stored ones.
    QTest::addColumn<int>("orientation");
    QTest::addColumn<bool>("bigEndian");
    for (int v = 0; v <= 9; ++v) {
        QTest::addRow("%d II", v) << v << false;
        QTest::addRow("%d MM", v) << v << true;
    }
}

void TestImageFile::exifOrientationOnLoad()
{
    QFETCH(int, orientation);
    QFETCH(bool, bigEndian);
    const int W = 3, H = 2;
    QByteArray jpeg = cellJpeg(W, H);
    if (orientation) jpeg = withApp1(jpeg, exifBlock(bigEndian, orientation, QByteArray()));
    const QString file = path(QStringLiteral("orient-%1-%2.jpg").arg(orientation).arg(bigEndian));
    QVERIFY(writeFile(file, jpeg));

    FIBITMAP* dib = loadImageFile(file);
    QVERIFY(dib);
    QCOMPARE(FreeImage_GetImageType(dib), FIT_BITMAP);
    QCOMPARE(FreeImage_GetBPP(dib), 32u);
    // Orientations 5 to 8 turn a quarter, so the 3 x 2 grid loads as 2 x 3.
    const bool swapped = orientation >= 5 && orientation <= 8;
    const int dw = swapped ? H : W, dh = swapped ? W : H;
    QCOMPARE(int(FreeImage_GetWidth(dib)), dw * kCell);
    QCOMPARE(int(FreeImage_GetHeight(dib)), dh * kCell);
    // Displayed cell (x, y) from stored cell (sx, sy), by the EXIF definitions.
    for (int y = 0; y < dh; ++y) {
        for (int x = 0; x < dw; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
            case 2:
                sx = W - 1 - x;
                break;
            case 3:
                sx = W - 1 - x, sy = H - 1 - y;
                break;
            case 4:
                sy = H - 1 - y;
                break;
            case 5:
                sx = y, sy = x;
                break;
            case 6:
                // Traced: displayed cell (0, 0) takes stored cell (0, H - 1) = (0, 1), kCells[3],
                // so the stored bottom-left cell ends up top-left, a quarter turn clockwise.
                sx = y, sy = H - 1 - x;
                break;
            case 7:
                sx = W - 1 - y, sy = H - 1 - x;
                break;
            case 8:
                sx = W - 1 - y, sy = x;
                break;
            default:
                break;
            }
            // A tolerance of 12 per channel absorbs JPEG error, while any two cell colours differ
            // by 255 in at least one channel.
            const quint32 got = pixelAt(dib, x * kCell + kCell / 2, y * kCell + kCell / 2);
            QVERIFY2(near(got, kCells[sy * W + sx], 12),
                     qPrintable(QStringLiteral("cell %1,%2: %3").arg(x).arg(y).arg(got, 8, 16)));
        }
    }
    FreeImage_Unload(dib);
}

void TestImageFile::cameraRawStaysUnrotated()
{
    // A camera raw decodes to 48-bit RGB; the bridge then only flips it to top-row-first.
    FIBITMAP* raw = FreeImage_AllocateT(FIT_RGB16, 3, 2);
    QVERIFY(raw);
    // Red holds 1000 * y + x for library line y, so each pixel's original place can be read back
    // after the flip.
    for (unsigned y = 0; y < 2; ++y) {
        auto* line = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(raw, y));
        for (unsigned x = 0; x < 3; ++x)
            line[x] = FIRGB16{WORD(1000 * y + x), WORD(7), WORD(65535)};
    }
    // Orientation 6 is attached, a value that for any other format turns the bitmap.
    FITAG* tag = FreeImage_CreateTag();
    const WORD six = 6;
    FreeImage_SetTagKey(tag, "Orientation");
    FreeImage_SetTagType(tag, FIDT_SHORT);
    FreeImage_SetTagCount(tag, 1);
    FreeImage_SetTagLength(tag, 2);
    FreeImage_SetTagValue(tag, &six);
    FreeImage_SetMetadata(FIMD_EXIF_MAIN, raw, "Orientation", tag);
    FreeImage_DeleteTag(tag);

    // FIF_RAW marks the bitmap as a camera raw: the 48-bit type and the 3 x 2 size are expected to
    // stay.
    FIBITMAP* done = imagefile_detail::finishLoadedBitmap(raw, FIF_RAW);
    QVERIFY(done);
    QCOMPARE(FreeImage_GetImageType(done), FIT_RGB16);
    QCOMPARE(FreeImage_GetWidth(done), 3u);
    QCOMPARE(FreeImage_GetHeight(done), 2u);
    // FreeImage's bottom line (y = 0) is the image's bottom row; it is now scan line 1.
    auto* line1 = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(done, 1));
    auto* line0 = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(done, 0));
    QCOMPARE(int(line1[2].red), 2);
    QCOMPARE(int(line0[2].red), 1002);
    QCOMPARE(int(line0[0].blue), 65535);
    FreeImage_Unload(done);
}

void TestImageFile::otherFormatsFinishAs32Bits()
{
    // The same 48-bit bitmap from any other format is turned upright and converted.
    FIBITMAP* rgb16 = FreeImage_AllocateT(FIT_RGB16, 3, 2);
    FITAG* tag = FreeImage_CreateTag();
    const WORD six = 6;
    FreeImage_SetTagKey(tag, "Orientation");
    FreeImage_SetTagType(tag, FIDT_SHORT);
    FreeImage_SetTagCount(tag, 1);
    FreeImage_SetTagLength(tag, 2);
    FreeImage_SetTagValue(tag, &six);
    FreeImage_SetMetadata(FIMD_EXIF_MAIN, rgb16, "Orientation", tag);
    FreeImage_DeleteTag(tag);
    // Same input as for the camera raw but under TIFF: orientation 6 turns it to 2 x 3 and the
    // 48-bit type becomes a 32-bit standard bitmap.
    FIBITMAP* done = imagefile_detail::finishLoadedBitmap(rgb16, FIF_TIFF);
    QVERIFY(done);
    QCOMPARE(FreeImage_GetImageType(done), FIT_BITMAP);
    QCOMPARE(FreeImage_GetBPP(done), 32u);
    QCOMPARE(FreeImage_GetWidth(done), 2u);
    QCOMPARE(FreeImage_GetHeight(done), 3u);
    // Because the tag stays, exportMetadataPatched checks that an exported file reads back upright
    // and is not turned a second time.
    FITAG* kept = nullptr;
    QVERIFY(FreeImage_GetMetadata(FIMD_EXIF_MAIN, done, "Orientation", &kept)); // the tag stays
    FreeImage_Unload(done);
}

void TestImageFile::orientationAtEveryDepth_data()
{
    QTest::addColumn<int>("bpp");
    for (int bpp : {1, 4, 8, 16, 24, 32})
        QTest::addRow("%d bits", bpp) << bpp;
}

void TestImageFile::orientationAtEveryDepth()
{
    QFETCH(int, bpp);
    // 16 bits use explicit 5:5:5 masks; the other depths take the library's defaults, which give
    // 1, 4 and 8 bits a palette.
    FIBITMAP* dib =
        bpp == 16 ? FreeImage_Allocate(3, 2, 16, FI16_555_RED_MASK, FI16_555_GREEN_MASK, FI16_555_BLUE_MASK)
                  : FreeImage_Allocate(3, 2, bpp);
    QVERIFY(dib);
    // Paletted depths get all-black entries except white entry 1, and pixel (0, 0) is set to index
    // 1; other depths receive white at that pixel directly.
    if (RGBQUAD* palette = FreeImage_GetPalette(dib)) {
        const unsigned colours = FreeImage_GetColorsUsed(dib);
        for (unsigned i = 0; i < colours; ++i)
            palette[i] = RGBQUAD{0, 0, 0, 0};
        palette[1] = RGBQUAD{255, 255, 255, 0};
        BYTE one = 1;
        FreeImage_SetPixelIndex(dib, 0, 0, &one); // FreeImage's line 0 is the bottom row
    } else {
        RGBQUAD white{255, 255, 255, 255};
        FreeImage_SetPixelColor(dib, 0, 0, &white);
    }
    FITAG* tag = FreeImage_CreateTag();
    const WORD six = 6;
    FreeImage_SetTagKey(tag, "Orientation");
    FreeImage_SetTagType(tag, FIDT_SHORT);
    FreeImage_SetTagCount(tag, 1);
    FreeImage_SetTagLength(tag, 2);
    FreeImage_SetTagValue(tag, &six);
    FreeImage_SetMetadata(FIMD_EXIF_MAIN, dib, "Orientation", tag);
    FreeImage_DeleteTag(tag);

    FIBITMAP* done = imagefile_detail::finishLoadedBitmap(dib, FIF_BMP);
    QVERIFY(done);
    QCOMPARE(FreeImage_GetBPP(done), 32u);
    QCOMPARE(FreeImage_GetWidth(done), 2u);
    QCOMPARE(FreeImage_GetHeight(done), 3u);
    // Turned a quarter clockwise: the stored bottom-left pixel is now the top-left one.
    QCOMPARE(pixelAt(done, 0, 0) & 0xFFFFFF, 0xFFFFFFu);
    QCOMPARE(pixelAt(done, 1, 0) & 0xFFFFFF, 0u);
    QCOMPARE(pixelAt(done, 0, 1) & 0xFFFFFF, 0u);
    FreeImage_Unload(done);
}

void TestImageFile::sixteenBitGreyLoads()
{
    // A ramp of 0, 20000, 40000 and 60000 in one row of 16-bit grey samples, written as PNG by the
    // library itself.
    FIBITMAP* grey = FreeImage_AllocateT(FIT_UINT16, 4, 1);
    auto* line = reinterpret_cast<WORD*>(FreeImage_GetScanLine(grey, 0));
    for (int x = 0; x < 4; ++x)
        line[x] = WORD(x * 20000);
    const QByteArray png = encode(grey, FIF_PNG, 0);
    FreeImage_Unload(grey);
    QVERIFY(!png.isEmpty());
    QVERIFY(writeFile(path("grey16.png"), png));
    FIBITMAP* dib = loadImageFile(path("grey16.png"));
    QVERIFY(dib);
    QCOMPARE(FreeImage_GetBPP(dib), 32u);
    // Only the order of the low bytes is checked: the ramp must still rise after conversion to 32
    // bits, whatever the exact values.
    QVERIFY((pixelAt(dib, 3, 0) & 0xFF) > (pixelAt(dib, 0, 0) & 0xFF));
    FreeImage_Unload(dib);
}

void TestImageFile::dotsPerMetreFromDpi_data()
{
    QTest::addColumn<int>("dpi");
    // The expected values are dpi / 0.0254 with the fraction dropped: 96 gives 3779.53 and 72
    // gives 2834.65, so rounding (3780, 2835) would fail these rows.
    QTest::addColumn<int>("dpm");
    QTest::newRow("72") << 72 << 2834;
    QTest::newRow("300") << 300 << 11811;
    QTest::newRow("96") << 96 << 3779;
    QTest::newRow("1") << 1 << 39;
}

void TestImageFile::dotsPerMetreFromDpi()
{
    QFETCH(int, dpi);
    QFETCH(int, dpm);
    const QList<quint32> px(4, 0xFF336699);
    SaveSettings s;
    s.format = SaveSettings::Png;
    const QString file = path(QStringLiteral("dpi%1.png").arg(dpi));
    // Arguments: target, pixels, width, height, dots per inch, settings, and optional metadata,
    // none here.
    QVERIFY(exportImage(file, px.constData(), 2, 2, dpi, s, nullptr));
    FIBITMAP* dib = loadImageFile(file);
    QVERIFY(dib);
    QCOMPARE(int(FreeImage_GetDotsPerMeterX(dib)), dpm);
    QCOMPARE(int(FreeImage_GetDotsPerMeterY(dib)), dpm);
    FreeImage_Unload(dib);
}

void TestImageFile::jpegQualityClamped()
{
    QList<quint32> px(64 * 64);
    // Varied opaque pixels, so the JPEG bytes and size change with quality.
    for (int i = 0; i < px.size(); ++i)
        px[i] = 0xFF000000u | quint32(i * 2654435761u >> 8);
    // An empty array signals a failed export, which the isEmpty check below catches.
    auto jpegAt = [&](int quality) {
        SaveSettings s;
        s.format = SaveSettings::Jpg;
        s.quality = quality;
        const QString file = path(QStringLiteral("q%1.jpg").arg(quality));
        if (!exportImage(file, px.constData(), 64, 64, 72, s, nullptr)) return QByteArray();
        return readFile(file);
    };
    const QByteArray q150 = jpegAt(150), q100 = jpegAt(100), q50 = jpegAt(50);
    const QByteArray qm5 = jpegAt(-5), q0 = jpegAt(0), q1 = jpegAt(1), q75 = jpegAt(75);
    QVERIFY(!q100.isEmpty() && !q0.isEmpty());
    // Byte-for-byte equality shows that qualities outside 0 to 100 are clamped before encoding.
    QCOMPARE(q150, q100);
    QCOMPARE(qm5, q0);
    QVERIFY(q100 != q50);
    // Quality 0 is the lowest quality, not the codec's default of 75.
    QCOMPARE(q0, q1);
    QVERIFY(q0 != q75);
    QVERIFY(q0.size() < q50.size());
}

void TestImageFile::pngIgnoresQuality()
{
    // Semi-transparent pixels written at two very different qualities must give byte-identical
    // files, so quality has no effect on PNG.
    const QList<quint32> px(16, 0x80FF8040);
    SaveSettings s;
    s.format = SaveSettings::Png;
    s.quality = 5;
    QVERIFY(exportImage(path("q5.png"), px.constData(), 4, 4, 72, s, nullptr));
    s.quality = 95;
    QVERIFY(exportImage(path("q95.png"), px.constData(), 4, 4, 72, s, nullptr));
    QCOMPARE(readFile(path("q5.png")), readFile(path("q95.png")));
}

void TestImageFile::saveRoundTrips_data()
{
    // tolerance is the largest channel difference allowed, and 0 demands exact pixels, alpha
    // included. The last row leaves the format Unknown, so the .jpeg name picks the writer.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("compress");
    QTest::addColumn<bool>("keepsAlpha");
    QTest::addColumn<int>("tolerance");
    QTest::newRow("png") << "rt.png" << int(SaveSettings::Png) << false << true << 0;
    QTest::newRow("tiff") << "rt.tiff" << int(SaveSettings::Tiff) << false << true << 0;
    QTest::newRow("tif") << "rt.tif" << int(SaveSettings::Tiff) << false << true << 0;
    QTest::newRow("tga") << "rt.tga" << int(SaveSettings::Tga) << false << true << 0;
    QTest::newRow("tga rle") << "rt-rle.tga" << int(SaveSettings::Tga) << true << true << 0;
    QTest::newRow("bmp") << "rt.bmp" << int(SaveSettings::Bmp) << false << true << 0;
    QTest::newRow("bmp rle") << "rt-rle.bmp" << int(SaveSettings::Bmp) << true << true << 0;
    QTest::newRow("jpg") << "rt.jpg" << int(SaveSettings::Jpg) << false << false << 24;
    QTest::newRow("jpeg, unknown format") << "rt.jpeg" << int(SaveSettings::Unknown) << false << false << 40;
}

void TestImageFile::saveRoundTrips()
{
    QFETCH(QString, name);
    QFETCH(int, format);
    QFETCH(bool, compress);
    QFETCH(bool, keepsAlpha);
    QFETCH(int, tolerance);
    const int w = 37, h = 23;
    QList<quint32> px(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[y * w + x] = (quint32(x * 255 / (w - 1)) << 24) | (quint32(x * 7) << 16) |
                            (quint32(y * 11) << 8) | quint32((x + y) * 3);
    // Formats that drop alpha get opaque pixels, since translucent ones would read back composited
    // over white and not compare.
    if (!keepsAlpha)
        for (quint32& p : px)
            p |= 0xFF000000u;
    SaveSettings s;
    s.format = format;
    s.compress = compress;
    s.quality = 100;
    QVERIFY(exportImage(path(name), px.constData(), w, h, 150, s, nullptr));
    FIBITMAP* dib = loadImageFile(path(name));
    QVERIFY(dib);
    QCOMPARE(int(FreeImage_GetWidth(dib)), w);
    QCOMPARE(int(FreeImage_GetHeight(dib)), h);
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const quint32 got = pixelAt(dib, x, y), want = px[y * w + x];
            // Exact rows stop at the first differing pixel and report its place; lossy rows only
            // track the worst difference.
            if (tolerance == 0 && got != want)
                QFAIL(qPrintable(
                    QStringLiteral("(%1,%2): %3 != %4").arg(x).arg(y).arg(got, 8, 16).arg(want, 8, 16)));
            for (int sh = 0; sh < 32; sh += 8)
                worst = std::max(worst, std::abs(int((got >> sh) & 0xFF) - int((want >> sh) & 0xFF)));
        }
    QVERIFY2(worst <= tolerance, qPrintable(QString::number(worst)));
    FreeImage_Unload(dib);
}

void TestImageFile::storeAlphaOffWrites24Bits()
{
    const QList<quint32> px(9, 0x40112233);
    SaveSettings s;
    s.format = SaveSettings::Png;
    s.storeAlpha = false;
    QVERIFY(exportImage(path("noalpha.png"), px.constData(), 3, 3, 72, s, nullptr));
    FIBITMAP* raw = decodeRaw(readFile(path("noalpha.png")));
    QVERIFY(raw);
    QCOMPARE(FreeImage_GetBPP(raw), 24u);
    FreeImage_Unload(raw);
    // Through the bridge each channel is composited over white: c * 64 / 255 + 255 * 191 / 255
    // gives 195.27, 199.53 and 203.80 for 0x11, 0x22 and 0x33, rounded to 0xC3, 0xC8 and 0xCC.
    FIBITMAP* dib = loadImageFile(path("noalpha.png"));
    // 0x11, 0x22, 0x33 at alpha 64 over white.
    QCOMPARE(pixelAt(dib, 1, 1), 0xFFC3C8CCu);
    FreeImage_Unload(dib);
    s.storeAlpha = true;
    QVERIFY(exportImage(path("alpha.png"), px.constData(), 3, 3, 72, s, nullptr));
    raw = decodeRaw(readFile(path("alpha.png")));
    QCOMPARE(FreeImage_GetBPP(raw), 32u);
    FreeImage_Unload(raw);
}

void TestImageFile::jpegWithAlphaWrites24Bits()
{
    // Half-transparent white; JPEG has no alpha channel, so the file must hold 24 bits though
    // storeAlpha is on.
    const QList<quint32> px(64, 0x80FFFFFF);
    SaveSettings s;
    s.format = SaveSettings::Jpg;
    s.storeAlpha = true; // the project default
    QVERIFY(exportImage(path("alpha.jpg"), px.constData(), 8, 8, 72, s, nullptr));
    FIBITMAP* raw = decodeRaw(readFile(path("alpha.jpg")));
    QVERIFY(raw);
    QCOMPARE(FreeImage_GetBPP(raw), 24u);
    FreeImage_Unload(raw);
}

// An image with an erased (transparent) half, saved as JPEG (which has no alpha) and with "Save Alpha"
// off as PNG, TIFF, Targa and BMP: the erased half reads back white, the opaque half keeps its colour.
// With alpha stored, transparency survives. (DDS: ddsRoundTrip.)
void TestImageFile::erasedAreasReadBackWhite_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("storeAlpha");
    QTest::addColumn<int>("tolerance");
    QTest::newRow("jpeg") << "jpg" << int(SaveSettings::Jpg) << true << 6;
    QTest::newRow("png without alpha") << "png" << int(SaveSettings::Png) << false << 0;
    QTest::newRow("tiff without alpha") << "tif" << int(SaveSettings::Tiff) << false << 0;
    QTest::newRow("targa without alpha") << "tga" << int(SaveSettings::Tga) << false << 0;
    QTest::newRow("bmp without alpha") << "bmp" << int(SaveSettings::Bmp) << false << 0;
    QTest::newRow("png with alpha") << "png" << int(SaveSettings::Png) << true << 0;
}

void TestImageFile::erasedAreasReadBackWhite()
{
    QFETCH(QString, suffix);
    QFETCH(int, format);
    QFETCH(bool, storeAlpha);
    QFETCH(int, tolerance);
    const int w = 32, h = 16;
    QList<quint32> px(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[y * w + x] = x < 16 ? 0xFF204080u : 0x00000000u; // erased: transparent black
    SaveSettings s;
    s.format = format;
    s.storeAlpha = storeAlpha;
    s.quality = 100;
    // The data tag is part of the name, so rows sharing a suffix do not overwrite each other.
    const QString file =
        path(QStringLiteral("erased-%1-%2.%3").arg(QTest::currentDataTag()).arg(storeAlpha).arg(suffix));
    QVERIFY(exportImage(file, px.constData(), w, h, 72, s, nullptr));
    FIBITMAP* dib = loadImageFile(file);
    QVERIFY(dib);
    // JPEG cannot keep alpha, so its row expects the white result despite storeAlpha.
    const bool keepsAlpha = storeAlpha && format != SaveSettings::Jpg;
    // A tolerance-bound variant that shadows the namespace helper of the same name.
    auto near = [tolerance](quint32 got, quint32 want) {
        for (int shift = 0; shift < 32; shift += 8)
            if (std::abs(int((got >> shift) & 0xffu) - int((want >> shift) & 0xffu)) > tolerance)
                return false;
        return true;
    };
    // Away from the edge, so the JPEG's blocks on either side are flat.
    const quint32 erased = pixelAt(dib, 28, 8), opaque = pixelAt(dib, 3, 8);
    FreeImage_Unload(dib);
    QVERIFY2(near(opaque, 0xFF204080u), qPrintable(QString::number(opaque, 16)));
    // With alpha kept, only the erased pixel's alpha is checked, not its colour.
    if (keepsAlpha)
        QCOMPARE(erased >> 24, 0u);
    else
        QVERIFY2(near(erased, 0xFFFFFFFFu), qPrintable(QString::number(erased, 16)));
}

void TestImageFile::ddsRoundTrip_data()
{
    QTest::addColumn<bool>("storeAlpha");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("DXT1 16x8") << false << 16 << 8;
    QTest::newRow("DXT5 16x8") << true << 16 << 8;
    QTest::newRow("DXT1 odd 13x7") << false << 13 << 7;
    QTest::newRow("DXT5 odd 5x3") << true << 5 << 3;
}

void TestImageFile::ddsRoundTrip()
{
    QFETCH(bool, storeAlpha);
    QFETCH(int, width);
    QFETCH(int, height);
    // Each 4 x 4 block holds one colour with 0 or 255 channels (exact in 5:6:5) and one alpha, so
    // the block codecs reproduce them exactly. Without alpha, pixels are composited over white: a
    // transparent block reads back white.
    const quint32 withAlpha[4] = {0xFFFF0000, 0x80FFFF00, 0x200000FF, 0xFFFFFFFF};
    const quint32 opaqueOrErased[4] = {0xFFFF0000, 0x00FFFF00, 0xFF0000FF, 0xFF00FF00};
    const quint32* colours = storeAlpha ? withAlpha : opaqueOrErased;
    QList<quint32> px(width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            px[y * width + x] = colours[((x / 4) + 2 * (y / 4)) % 4];
    SaveSettings s;
    s.format = SaveSettings::Dds;
    s.storeAlpha = storeAlpha;
    const QString file = path(QStringLiteral("rt-%1-%2x%3.dds").arg(storeAlpha).arg(width).arg(height));
    QVERIFY(exportImage(file, px.constData(), width, height, 72, s, nullptr));
    const QByteArray bytes = readFile(file);
    QCOMPARE(bytes.left(4), QByteArray("DDS "));
    // DXT1 without alpha, DXT5 with it; the fourCC sits at offset 84 of the file.
    QCOMPARE(bytes.mid(84, 4), storeAlpha ? QByteArray("DXT5") : QByteArray("DXT1"));
    // The written header has to pass the same check that hostileDdsIsRejected exercises.
    QVERIFY(imagefile_detail::validDdsHeader(bytes));

    FIBITMAP* dib = loadImageFile(file);
    QVERIFY(dib);
    QCOMPARE(int(FreeImage_GetWidth(dib)), width);
    QCOMPARE(int(FreeImage_GetHeight(dib)), height);
    QCOMPARE(FreeImage_GetBPP(dib), 32u);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            quint32 want = px[y * width + x];
            if (!storeAlpha) want = imagefile_detail::overWhite(want);
            QCOMPARE(pixelAt(dib, x, y), want);
        }
    FreeImage_Unload(dib);
}

void TestImageFile::ddsUpperCaseSuffix()
{
    // Settings stay at their defaults apart from alpha; the DDS writer is chosen from the
    // upper-case suffix, as the magic check confirms.
    const QList<quint32> px(16, 0xFF00FF00);
    SaveSettings s;
    s.storeAlpha = false;
    QVERIFY(exportImage(path("photo.DDS"), px.constData(), 4, 4, 72, s, nullptr));
    QCOMPARE(readFile(path("photo.DDS")).left(4), QByteArray("DDS "));
    // Not the DDS path of the loader (its test is exact), but the codec library's own reader.
    FIBITMAP* dib = loadImageFile(path("photo.DDS"));
    if (dib) {
        QCOMPARE(FreeImage_GetWidth(dib), 4u);
        FreeImage_Unload(dib);
    }
}

void TestImageFile::hostileDdsIsRejected_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // DXT1 stores 8 bytes per 4 x 4 block, so 8 x 8 needs four blocks, 32 bytes; DXT5 and ATI2 use
    // 16-byte blocks, 64 bytes for 8 x 8.
    const QByteArray good = ddsHeader(8, 8, "DXT1") + QByteArray(32, '\0');
    QTest::newRow("valid") << good;
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("short header") << good.left(100);
    QByteArray badMagic = good;
    badMagic[0] = 'X';
    QTest::newRow("magic") << badMagic;
    QByteArray badSize = good;
    // The header size field has to be 124.
    badSize[4] = 123;
    QTest::newRow("header size") << badSize;
    QTest::newRow("huge, no data") << ddsHeader(65535, 65535, "DXT5") + QByteArray(64, '\0');
    QTest::newRow("too wide") << ddsHeader(70000, 1, "DXT1") + QByteArray(70000 / 2, '\0');
    QTest::newRow("zero width") << ddsHeader(0, 8, "DXT1") + QByteArray(32, '\0');
    // 64 x 64 in DXT5 needs 16 x 16 blocks of 16 bytes, 4096 bytes, and one byte is missing.
    QTest::newRow("truncated blocks") << ddsHeader(64, 64, "DXT5") + QByteArray(4095, '\0');
    QTest::newRow("unknown fourcc") << ddsHeader(8, 8, "ZZZZ") + QByteArray(64, '\0');
    QTest::newRow("valid: BC5 as ATI2") << ddsHeader(8, 8, "ATI2") + QByteArray(64, '\0');
    // Shares only its last character with DXT5 and must still be refused.
    QTest::newRow("fourcc family only") << ddsHeader(8, 8, "XXX5") + QByteArray(64, '\0');
    // Only the first image is read, so only its bytes need to be there.
    QTest::newRow("valid: cubemap, the first face") << ddsHeader(8, 8, "DXT1", 0x200) + QByteArray(32, '\0');
    // One byte short of the 32 the first face needs.
    QTest::newRow("cubemap, the first face cut short")
        << ddsHeader(8, 8, "DXT1", 0x200) + QByteArray(31, '\0');
    // Bytes for six top-level faces are present, yet a mipmap count of 0xFFFFFFFF is refused.
    QTest::newRow("mipmaps, absurd count")
        << ddsHeader(8, 8, "DXT1", 0x200, 0xFFFFFFFF, 0x1000 | 0x400000) + QByteArray(32 * 6, '\0');
    QByteArray rgb = ddsHeader(4, 4, "\0\0\0\0");
    // Pixel-format flag 0x40 replaces the fourCC flag and 16 bits a pixel goes at 88, leaving the
    // channel masks zero.
    rgb.replace(80, 4, u32(0x40, false));
    rgb.replace(88, 4, u32(16, false)); // 16 bits a pixel, but no channel masks
    QTest::newRow("rgb 16 bits") << rgb + QByteArray(32, '\0');
    QTest::newRow("no texture caps") << ddsHeader(8, 8, "DXT1", 0, 0, 0) + QByteArray(32, '\0');
}

void TestImageFile::hostileDdsIsRejected()
{
    QFETCH(QByteArray, bytes);
    // Only rows whose tag begins with "valid" may pass, and the header check and a full load must
    // agree on every row.
    const bool valid = QByteArray(QTest::currentDataTag()).startsWith("valid");
    QCOMPARE(imagefile_detail::validDdsHeader(bytes), valid);
    const QString file = path(QStringLiteral("hostile.dds"));
    QVERIFY(writeFile(file, bytes));
    FIBITMAP* dib = loadImageFile(file);
    QCOMPARE(dib != nullptr, valid);
    if (dib) FreeImage_Unload(dib);
}

void TestImageFile::nonAsciiFileNames()
{
    const QList<quint32> px(4, 0xFF102030);
    SaveSettings s;
    // Default settings again: each writer is picked from the name's suffix.
    for (const QString& name : {QStringLiteral("bild-äöü-日本.png"), QStringLiteral("テクスチャ.dds")}) {
        QVERIFY(canWriteFormat(path(name)));
        QVERIFY(exportImage(path(name), px.constData(), 2, 2, 72, s, nullptr));
        QVERIFY(QFile::exists(path(name)));
        FIBITMAP* dib = loadImageFile(path(name));
        QVERIFY2(dib, qPrintable(name));
        QCOMPARE(FreeImage_GetWidth(dib), 2u);
        FreeImage_Unload(dib);
    }
}

void TestImageFile::failedExportKeepsOldFile()
{
    const QList<quint32> px(16, 0xFFFFFFFF);
    SaveSettings s;
    s.format = SaveSettings::Jpg;
    const QString target = path("keep.jpg");
    QVERIFY(exportImage(target, px.constData(), 4, 4, 72, s, nullptr));
    const QByteArray before = readFile(target);
    // The codec refuses 32-bit JPEG only once it has started writing.
    FIBITMAP* dib32 = bitmapFromPixels(px, 4, 4);
    // Flags 0 mean the library default; the write fails, and the earlier file must stay
    // byte-identical.
    QVERIFY(!writeImageFile(target, dib32, 0));
    FreeImage_Unload(dib32);
    QCOMPARE(readFile(target), before);
    // Hidden entries count too, and the pattern matches any name that extends the target's, so a
    // count of one covers temporary files beside it.
    QCOMPARE(QDir(dir.path()).entryList({"keep.jpg*"}, QDir::Files | QDir::Hidden).size(), 1); // no leftovers

    // A directory in the way: neither a raster nor a DDS export replaces it.
    QVERIFY(QDir(dir.path()).mkdir("folder.png"));
    QVERIFY(QDir(dir.path()).mkdir("folder.dds"));
    s.format = SaveSettings::Png;
    QVERIFY(!exportImage(path("folder.png"), px.constData(), 4, 4, 72, s, nullptr));
    QVERIFY(!exportImage(path("folder.dds"), px.constData(), 4, 4, 72, s, nullptr));
    QVERIFY(QFileInfo(path("folder.png")).isDir());
    QVERIFY(QFileInfo(path("folder.dds")).isDir());
    // A folder that does not exist.
    QVERIFY(!exportImage(path("missing/x.png"), px.constData(), 4, 4, 72, s, nullptr));
    // Bad arguments write nothing.
    QVERIFY(!exportImage(target, nullptr, 4, 4, 72, s, nullptr));
    QVERIFY(!exportImage(target, px.constData(), 0, 4, 72, s, nullptr));
    QCOMPARE(readFile(target), before);
    // writeImageFile rejects a null bitmap as well.
    QVERIFY(!writeImageFile(target, nullptr, 0));
}

void TestImageFile::exportMetadataPatched_data()
{
    QTest::addColumn<bool>("bigEndian");
    QTest::newRow("II") << false;
    QTest::newRow("MM") << true;
}

void TestImageFile::exportMetadataPatched()
{
    QFETCH(bool, bigEndian);
    // 32 characters, longer than the name patched in, so the new name fits where the old text was.
    const QByteArray camera("Camera Firmware Version 12.34.56");
    const QByteArray jpeg = withApp1(cellJpeg(3, 2), exifBlock(bigEndian, 6, camera));
    const QString source = path(QStringLiteral("camera-%1.jpg").arg(bigEndian));
    QVERIFY(writeFile(source, jpeg));
    FIBITMAP* loaded = loadImageFile(source);
    QVERIFY(loaded);
    QVERIFY(!rawExif(loaded).isEmpty());
    // The metadata object keeps a 1 x 1 bitmap of its own carrying the tags, so it outlives the
    // loaded image unloaded next.
    ImageMetadata metadata(loaded);
    FreeImage_Unload(loaded);
    QVERIFY(metadata.bitmap());
    QCOMPARE(FreeImage_GetWidth(metadata.bitmap()), 1u);

    const QList<quint32> px(32 * 48, 0xFF808080);
    SaveSettings s;
    s.format = SaveSettings::Jpg;
    const QString target = path(QStringLiteral("export-%1.jpg").arg(bigEndian));
    QVERIFY(exportImage(target, px.constData(), 32, 48, 72, s, &metadata));

    FIBITMAP* back = decodeRaw(readFile(target));
    QVERIFY(back);
    const QByteArray block = rawExif(back);
    QVERIFY(!block.isEmpty());
    // The Exif prefix takes six bytes, so the TIFF byte order starts at 6.
    QCOMPARE(block.mid(6, 2), bigEndian ? QByteArray("MM") : QByteArray("II"));
    // IFD0 at 8: entry 0 is Orientation, its value field four bytes at 6 + 8 + 2 + 8.
    QCOMPARE(block.mid(24, 4),
             bigEndian ? QByteArray("\x00\x01\x00\x00", 4) : QByteArray("\x01\x00\x00\x00", 4));
    // Where exifBlock put the text: 6 for the prefix plus dataOffset 8 + 2 + 24 + 4 = 38, so 44.
    const int softwareAt = 6 + 8 + 2 + 24 + 4;
    // The block keeps its length: the new name, then NULs up to the old 33 bytes (32 characters
    // and the terminator).
    QCOMPARE(block.mid(softwareAt, camera.size() + 1),
             QByteArray(kImageSoftwareName) +
                 QByteArray(camera.size() - int(strlen(kImageSoftwareName)) + 1, '\0'));
    // The library's decoded tags show the full version text and orientation 1 in its own wording.
    QCOMPARE(mainTagText(back, "Software"), QStringLiteral("Morvanta 1.6.0"));
    QCOMPARE(mainTagText(back, "Orientation"), QStringLiteral("top, left side"));
    FreeImage_Unload(back);

    // Loaded again through the bridge: already upright, no second turn.
    FIBITMAP* again = loadImageFile(target);
    QCOMPARE(FreeImage_GetWidth(again), 32u);
    FreeImage_Unload(again);
}

void TestImageFile::shorterSoftwareLeavesBlockText()
{
    // "Cam" and its NUL are shorter than the new name, so the patch succeeds yet leaves the old
    // text in the raw block.
    const QByteArray jpeg = withApp1(cellJpeg(1, 1), exifBlock(false, 1, QByteArray("Cam")));
    QVERIFY(writeFile(path("short.jpg"), jpeg));
    FIBITMAP* loaded = loadImageFile(path("short.jpg"));
    QVERIFY(loaded);
    QVERIFY(patchExifBlock(loaded, QStringLiteral("Morvanta 1.6.0")));
    QVERIFY(rawExif(loaded).contains(QByteArray("Cam\0", 4)));
    FreeImage_Unload(loaded);
}

void TestImageFile::patchExifBlockHostile_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<bool>("patched");
    // The good block: little-endian IFD0 with Orientation and a 21-character Software text.
    const QByteArray good = exifBlock(false, 3, QByteArray("Some long camera name"));
    QTest::newRow("good") << good << true;
    QTest::newRow("no entries") << exifBlock(true, 0, QByteArray()) << true;
    // 12 bytes: the Exif prefix and only part of the TIFF header.
    QTest::newRow("too short") << good.left(12) << false;
    QByteArray badHeader = good;
    badHeader[6] = 'X';
    QTest::newRow("bad byte order") << badHeader << false;
    QByteArray noExif = good;
    noExif[0] = 'e';
    QTest::newRow("not Exif") << noExif << false;
    QByteArray farIfd = good;
    // Offset 10 is 6 + 4, the IFD0 offset field after the byte order and 42.
    farIfd.replace(10, 4, u32(0xFFFFFFF0u, false));
    QTest::newRow("IFD0 beyond the block") << farIfd << false;
    QByteArray manyEntries = good;
    // Offset 14 is 6 + 8, the entry count of IFD0.
    manyEntries.replace(14, 2, u16(0xFFFF, false));
    QTest::newRow("too many entries") << manyEntries << false;
    QByteArray farSoftware = good;
    // 6 + 8 + 2 + 12 is the second entry, Software; plus 8 is its value offset and plus 4 its
    // count. Both hostile values still count as patched.
    farSoftware.replace(6 + 8 + 2 + 12 + 8, 4, u32(0x7FFFFFFFu, false));
    QTest::newRow("software beyond the block") << farSoftware << true;
    QByteArray hugeCount = good;
    hugeCount.replace(6 + 8 + 2 + 12 + 4, 4, u32(0xFFFFFFFFu, false));
    QTest::newRow("software count huge") << hugeCount << true;
}

void TestImageFile::patchExifBlockHostile()
{
    QFETCH(QByteArray, block);
    QFETCH(bool, patched);
    FIBITMAP* dib = FreeImage_Allocate(1, 1, 32);
    FITAG* tag = FreeImage_CreateTag();
    FreeImage_SetTagKey(tag, "ExifRaw");
    FreeImage_SetTagType(tag, FIDT_BYTE);
    FreeImage_SetTagCount(tag, DWORD(block.size()));
    FreeImage_SetTagLength(tag, DWORD(block.size()));
    FreeImage_SetTagValue(tag, block.constData());
    FreeImage_SetMetadata(FIMD_EXIF_RAW, dib, "ExifRaw", tag);
    FreeImage_DeleteTag(tag);
    QCOMPARE(patchExifBlock(dib, QStringLiteral("Morvanta 1.6.0")), patched);
    // After this fallback, a block that could not be patched is gone while a patched one remains,
    // and the main Software tag is set either way.
    setExifSoftwareAndOrientation(dib, QStringLiteral("Morvanta 1.6.0"));
    QCOMPARE(rawExif(dib).isEmpty(), !patched); // a block that cannot be patched is dropped
    QCOMPARE(mainTagText(dib, "Software"), QStringLiteral("Morvanta 1.6.0"));
    FreeImage_Unload(dib);
    QVERIFY(!patchExifBlock(nullptr, QString()));
}

void TestImageFile::readExifUInt32Bounds()
{
    // Five bytes: only offsets 0 and 1 have four bytes after them; offset 2 leaves three, while -1
    // and 2^40 lie outside, and each of these gives 0 instead of a partial or wrapped read.
    const QByteArray b("\x01\x02\x03\x04\x05", 5);
    QCOMPARE(readExifUInt32(b, 0, false), 0x04030201u);
    QCOMPARE(readExifUInt32(b, 1, true), 0x02030405u);
    QCOMPARE(readExifUInt32(b, 2, true), 0u);
    QCOMPARE(readExifUInt32(b, -1, true), 0u);
    QCOMPARE(readExifUInt32(b, qint64(1) << 40, false), 0u);
}

void TestImageFile::bitmapHeaderSizesDoNotOverflow_data()
{
    QTest::addColumn<quint32>("width");
    QTest::addColumn<quint32>("height");
    QTest::addColumn<int>("bpp");
    // Row bytes times rows beyond 64 bits (found by fuzzing), and sizes just inside.
    QTest::newRow("widest, tallest, 64 bits") << 0x7FFFFFFFu << 0x7FFFFFFFu << 64;
    QTest::newRow("widest, tallest bottom-up, 32 bits") << 0x7FFFFFFFu << 0x80000001u << 32;
    QTest::newRow("65535 square, 24 bits") << 65535u << 65535u << 24;
}

void TestImageFile::bitmapHeaderSizesDoNotOverflow()
{
    QFETCH(quint32, width);
    QFETCH(quint32, height);
    QFETCH(int, bpp);
    // A 40-byte info header, uncompressed, and a few bytes of pixels.
    QByteArray bmp = QByteArray("BM", 2) + u32(14 + 40 + 16, false) + u32(0, false) + u32(54, false);
    // Info header: size 40, width, height, one plane, bits per pixel.
    bmp += u32(40, false) + u32(width, false) + u32(height, false) + u16(1, false) + u16(bpp, false);
    // No compression, 16 bytes of image data, 2835 dots per metre in both directions, and zero
    // palette counts.
    bmp +=
        u32(0, false) + u32(16, false) + u32(2835, false) + u32(2835, false) + u32(0, false) + u32(0, false);
    bmp += QByteArray(16, '\x40');
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::ReadOnly);
    ImageLoadStatus status;
    FIBITMAP* dib = imagefile_detail::loadImageFromDevice(buffer, QStringLiteral("huge.bmp"), &status);
    QVERIFY(!dib);
    QVERIFY(status.error == ImageLoadError::Damaged || status.error == ImageLoadError::TooLarge);
}

void TestImageFile::oversizedImagesRefused()
{
    // A real PNG whose header claims 100000 x 100000 pixels (CRC fixed): refused before decoding.
    FIBITMAP* small = FreeImage_Allocate(2, 2, 24);
    QByteArray png = encode(small, FIF_PNG, 0);
    FreeImage_Unload(small);
    // The chunk type sits at 12 after the 8-byte signature and 4-byte length; width is at 16 and
    // height at 20, both big-endian, and the CRC follows the 13 data bytes at 29.
    QVERIFY(png.mid(12, 4) == "IHDR");
    for (const auto& [w, h] :
         {std::pair{100000u, 100000u}, std::pair{70000u, 1u}, std::pair{20000u, 20000u}}) {
        QByteArray big = png;
        big.replace(16, 4, u32(w, true));
        big.replace(20, 4, u32(h, true));
        // The CRC covers type and data, 17 bytes from 12, so the chunk stays consistent and only
        // its claimed size is wrong.
        big.replace(29, 4, u32(crc32(big.mid(12, 17)), true));
        QVERIFY(writeFile(path("big.png"), big));
        QVERIFY(!loadImageFile(path("big.png")));
    }
    // A 2 x 2 PNG with an eXIf chunk declaring about 1.5 GB in a file of a few hundred bytes: refused
    // as damaged before the codec library takes memory of that size for it.
    {
        // 33 bytes are the signature and the whole IHDR chunk; the eXIf chunk goes in directly
        // after them.
        QByteArray hungry = png.left(33);
        hungry += QByteArray("\x5B\x00\x00\x1A"
                             "eXIf"
                             "MM\x00\x2A\x00\x00\x00\x08",
                             16);
        hungry += png.mid(33);
        QVERIFY(writeFile(path("hungry.png"), hungry));
        ImageLoadStatus status;
        QVERIFY(!loadImageFile(path("hungry.png"), &status));
        QCOMPARE(status.error, ImageLoadError::Damaged);
    }
    // A GIF whose logical screen is 30000 x 30000 pixels around a 1 x 1 image.
    QByteArray gif("GIF89a");
    gif += u16(30000, false) + u16(30000, false) + QByteArray("\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF", 9);
    gif += QByteArray("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B", 16);
    QVERIFY(writeFile(path("big.gif"), gif));
    QVERIFY(!loadImageFile(path("big.gif")));
    // The same file with a 1 x 1 screen loads, so the screen size alone decided the refusal.
    gif.replace(6, 4, QByteArray(u16(1, false) + u16(1, false)));
    QVERIFY(writeFile(path("small.gif"), gif));
    FIBITMAP* small1 = loadImageFile(path("small.gif"));
    QVERIFY(small1);
    QCOMPARE(FreeImage_GetWidth(small1), 1u);
    FreeImage_Unload(small1);
    // A 40 x 30 screen whose first frame declares 65535 x 65535 pixels (and one of 16000 x 16000) from
    // a few bytes: refused before the codec library decodes the frame at its own size.
    for (const quint16 side : {quint16(65535), quint16(16000)}) {
        QByteArray wide("GIF89a");
        wide += u16(40, false) + u16(30, false) + QByteArray("\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF", 9);
        wide += QByteArray("\x2C\x05\x00\x00\x00", 5) + u16(side, false) + u16(side, false) +
                QByteArray("\x00\x02\x02\x44\x01\x00\x3B", 7);
        QVERIFY(writeFile(path("wide.gif"), wide));
        ImageLoadStatus status;
        QVERIFY(!loadImageFile(path("wide.gif"), &status));
        QCOMPARE(status.error, ImageLoadError::Damaged);
    }
}

void TestImageFile::truncatedAndCorruptFilesFailCleanly()
{
    QList<quint32> px(40 * 30);
    for (int i = 0; i < px.size(); ++i)
        px[i] = 0x80000000u | quint32(i * 977);
    SaveSettings s;
    s.compress = true;
    QList<QByteArray> samples;
    for (const char* name : {"s.jpg", "s.png", "s.tiff", "s.tga", "s.bmp", "s.dds"}) {
        s.format = formatFromSuffix(QFileInfo(QString::fromLatin1(name)).suffix());
        QVERIFY(exportImage(path(QString::fromLatin1(name)), px.constData(), 40, 30, 72, s, nullptr));
        samples.append(readFile(path(QString::fromLatin1(name))));
    }
    // In the same order as the samples, so suffixes[k] names sample k.
    const QStringList suffixes{"jpg", "png", "tiff", "tga", "bmp", "dds"};
    // Everything the codecs print during the loads lands here, and all of it has to be empty at
    // the end.
    OutputCapture capture;
    for (int k = 0; k < samples.size(); ++k) {
        const QByteArray& full = samples[k];
        QList<QByteArray> variants;
        // Prefixes ranging from nothing to all but the last byte.
        for (qsizetype n : {qsizetype(0), qsizetype(1), qsizetype(4), qsizetype(20), qsizetype(64),
                            full.size() / 3, full.size() / 2, full.size() - 1})
            variants.append(full.left(n));
        // 24 corruptions each flip six bytes within the first 300, where the headers lie;
        // positions depend only on seed and j, so a failure repeats.
        for (int seed = 0; seed < 24; ++seed) {
            QByteArray bad = full;
            for (int j = 0; j < 6; ++j) {
                const qsizetype at =
                    (qsizetype(seed) * 7919 + j * 104729) % std::min<qsizetype>(bad.size(), 300);
                bad[at] = char(bad[at] ^ char(0x5A + seed + j));
            }
            variants.append(bad);
        }
        for (const QByteArray& v : variants) {
            const QString file = path(QStringLiteral("bad.%1").arg(suffixes[k]));
            // One name per suffix, replaced for each variant.
            writeFile(file, v);
            // A damaged variant may still load, but then it must be a 32-bit bitmap no wider than
            // kMaxImageSide.
            if (FIBITMAP* dib = loadImageFile(file)) {
                QVERIFY(FreeImage_GetWidth(dib) <= unsigned(kMaxImageSide));
                QCOMPARE(FreeImage_GetBPP(dib), 32u);
                FreeImage_Unload(dib);
            }
        }
    }
    const QByteArray printed = capture.finish();
    QVERIFY2(printed.isEmpty(), printed.constData());
}

void TestImageFile::missingFileIsNull()
{
    QVERIFY(!loadImageFile(path("does-not-exist.png")));
    QVERIFY(!loadImageFile(path("does-not-exist.dds")));
    QVERIFY(writeFile(path("text.png"), "not an image at all"));
    QVERIFY(!loadImageFile(path("text.png")));
    QVERIFY(writeFile(path("noext"), "plain"));
    QVERIFY(!loadImageFile(path("noext")));
}

void TestImageFile::contentDecidesWhatAFileIs_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("incomplete");
    const QByteArray text("This is not an image, only a note.\n");
    const int unsupported = int(ImageLoadError::Unsupported), damaged = int(ImageLoadError::Damaged);
    // A note is no image whatever its suffix; an empty file is one cut short.
    for (const char* suffix : {"jpg", "png", "tif", "bmp", "gif", "ico", "jp2", "ppm", "dds", "tga", "nef"}) {
        QTest::addRow("text as %s", suffix)
            << QStringLiteral("note.%1").arg(QLatin1String(suffix)) << text << unsupported << false;
        QTest::addRow("empty %s", suffix)
            << QStringLiteral("empty.%1").arg(QLatin1String(suffix)) << QByteArray() << damaged << false;
    }
    // A JPEG cut short opens, and says so.
    QList<quint32> pixels(96 * 64);
    for (int i = 0; i < pixels.size(); ++i)
        pixels[i] = 0xff000000u | quint32(i * 2654435761u) >> 8;
    SaveSettings jpeg;
    jpeg.format = SaveSettings::Jpg;
    // Written under the system temporary folder with the process id in its name, then read back
    // and removed; only the bytes go into the rows.
    const QString whole = QDir::temp().filePath(
        QStringLiteral("morvanta-whole-%1.jpg").arg(QCoreApplication::applicationPid()));
    QVERIFY(exportImage(whole, pixels.constData(), 96, 64, 72, jpeg, nullptr));
    QFile file(whole);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    QFile::remove(whole);
    QTest::newRow("whole jpeg") << "whole.jpg" << bytes << int(ImageLoadError::None) << false;
    // Cut to 60% of its length: the image still comes back, flagged incomplete, even under a .png
    // name.
    QTest::newRow("jpeg cut short") << "cut.jpg" << bytes.left(bytes.size() * 6 / 10)
                                    << int(ImageLoadError::None) << true;
    QTest::newRow("jpeg cut short, named png")
        << "cut.png" << bytes.left(bytes.size() * 6 / 10) << int(ImageLoadError::None) << true;
}

// What a file is comes from its content: text named like an image is no image Morvanta opens (not a
// damaged one), a Targa or raw suffix is not trusted for content no reader knows, and a JPEG whose
// data ends early loads with its status saying it is incomplete.
void TestImageFile::contentDecidesWhatAFileIs()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(int, error);
    QFETCH(bool, incomplete);
    QVERIFY(writeFile(path(name), content));
    ImageLoadStatus status;
    FIBITMAP* loaded = loadImageFile(path(name), &status);
    QCOMPARE(int(status.error), error);
    // A bitmap comes back exactly when the error is None.
    QCOMPARE(loaded != nullptr, error == int(ImageLoadError::None));
    QCOMPARE(status.incomplete, incomplete);
    if (loaded) {
        QCOMPARE(FreeImage_GetWidth(loaded), 96u);
        FreeImage_Unload(loaded);
    }
}

void TestImageFile::loadsFromMemoryDevice()
{
    const QList<quint32> px(6, 0xFF445566);
    SaveSettings s;
    // Default settings again, so each suffix picks its writer.
    QVERIFY(exportImage(path("mem.png"), px.constData(), 3, 2, 72, s, nullptr));
    QVERIFY(exportImage(path("mem.dds"), px.constData(), 3, 2, 72, s, nullptr));
    for (const char* name : {"mem.png", "mem.dds"}) {
        QByteArray bytes = readFile(path(QString::fromLatin1(name)));
        QBuffer buffer(&bytes);
        QVERIFY(!imagefile_detail::loadImageFromDevice(buffer, QString::fromLatin1(name))); // not open
        buffer.open(QIODevice::ReadOnly);
        FIBITMAP* dib = imagefile_detail::loadImageFromDevice(buffer, QString::fromLatin1(name));
        QVERIFY(dib);
        QCOMPARE(FreeImage_GetWidth(dib), 3u);
        QVERIFY(near(pixelAt(dib, 2, 1), 0xFF445566u, 8)); // DXT1 quantises to 5:6:5
        QCOMPARE(pixelAt(dib, 2, 1) >> 24, 0xFFu);
        FreeImage_Unload(dib);
    }
}

void TestImageFile::onlyOfferedFormatsDecoded_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("format"); // written by the codec library
    QTest::addColumn<int>("type");   // of the bitmap written
    QTest::addColumn<int>("error");
    const int unsupported = int(ImageLoadError::Unsupported);
    QTest::newRow("exr") << "a.exr" << int(FIF_EXR) << int(FIT_RGBF) << unsupported;
    QTest::newRow("exr as tiff") << "a.tif" << int(FIF_EXR) << int(FIT_RGBF) << unsupported;
    QTest::newRow("hdr") << "a.hdr" << int(FIF_HDR) << int(FIT_RGBF) << unsupported;
    QTest::newRow("hdr as jpeg") << "a.jpg" << int(FIF_HDR) << int(FIT_RGBF) << unsupported;
    QTest::newRow("pfm") << "a.pfm" << int(FIF_PFM) << int(FIT_RGBF) << unsupported;
    QTest::newRow("pfm as ppm") << "a.ppm" << int(FIF_PFM) << int(FIT_RGBF) << unsupported;
    QTest::newRow("wbmp") << "a.wbmp" << int(FIF_WBMP) << 1 << unsupported;
    // Without a signature a wireless bitmap behind a suffix is content no offered format knows.
    QTest::newRow("wbmp as png") << "a.png" << int(FIF_WBMP) << 1 << unsupported;
    // Greymaps open as pixmaps do, by their content, whatever their name.
    QTest::newRow("pgm") << "a.pgm" << int(FIF_PGMRAW) << 8 << int(ImageLoadError::None);
    QTest::newRow("pgm as ppm") << "a.ppm" << int(FIF_PGMRAW) << 8 << int(ImageLoadError::None);
    QTest::newRow("xpm") << "a.xpm" << int(FIF_XPM) << 24 << unsupported;
    QTest::newRow("png as tga") << "a.tga" << int(FIF_PNG) << 24 << int(ImageLoadError::None);
    QTest::newRow("ppm") << "a.ppm" << int(FIF_PPMRAW) << 24 << int(ImageLoadError::None);
}

void TestImageFile::onlyOfferedFormatsDecoded()
{
    QFETCH(QString, name);
    QFETCH(int, format);
    QFETCH(int, type);
    QFETCH(int, error);
    // type: a FIT_ type above 1 for float images, else the bits per pixel of a standard bitmap.
    FIBITMAP* dib =
        type == int(FIT_RGBF) ? FreeImage_AllocateT(FIT_RGBF, 6, 4) : FreeImage_Allocate(6, 4, type);
    // Paletted depths get a grey ramp: for 8 bits entry i gets i * 255 / 255 = i, for 1 bit 0 and
    // 255; max(1u, ...) keeps the divisor non-zero.
    if (type == 8 || type == 1)
        for (unsigned i = 0; i < FreeImage_GetColorsUsed(dib); ++i) {
            RGBQUAD* pal = FreeImage_GetPalette(dib);
            const BYTE v = BYTE(i * 255 / std::max(1u, FreeImage_GetColorsUsed(dib) - 1));
            pal[i].rgbRed = pal[i].rgbGreen = pal[i].rgbBlue = v;
        }
    // Written by the library's own writer for the row's format, with default flags.
    const QByteArray bytes = encode(dib, FREE_IMAGE_FORMAT(format), 0);
    FreeImage_Unload(dib);
    QVERIFY(!bytes.isEmpty());
    QVERIFY(writeFile(path(name), bytes));
    ImageLoadStatus status;
    FIBITMAP* loaded = loadImageFile(path(name), &status);
    QCOMPARE(int(status.error), error);
    QCOMPARE(loaded != nullptr, error == int(ImageLoadError::None));
    if (loaded) FreeImage_Unload(loaded);
}

void TestImageFile::floatColourMapsZeroToOne_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("rgb float") << int(FIT_RGBF);
    QTest::newRow("rgba float") << int(FIT_RGBAF);
}

// Floating-point colour as other readers show it: 0 to 1 spread over 0 to 255, values beyond
// clamped (the codec library writes the file; the expected bytes are worked out here).
void TestImageFile::floatColourMapsZeroToOne()
{
    QFETCH(int, type);
    const int w = 8, h = 4;
    FIBITMAP* dib = FreeImage_AllocateT(FREE_IMAGE_TYPE(type), w, h);
    const int channels = type == int(FIT_RGBAF) ? 4 : 3;
    // x = 0 gives -0.25 (clamped to 0), x = 2 gives 0.15 (38) and x = 7 gives 1.15 (clamped to
    // 255).
    const auto red = [](int x) { return -0.25f + x * 0.2f; }; // below 0 to above 1
    const auto green = [](int y) { return 0.1f + y * 0.3f; };
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<float*>(FreeImage_GetScanLine(dib, y));
        for (int x = 0; x < w; ++x) {
            line[x * channels + 0] = red(x);
            line[x * channels + 1] = green(y);
            line[x * channels + 2] = 0.2f;
            if (channels == 4) line[x * channels + 3] = 1.0f;
        }
    }
    const QByteArray bytes = encode(dib, FIF_TIFF, 0);
    FreeImage_Unload(dib);
    QVERIFY(!bytes.isEmpty());
    QVERIFY(writeFile(path("float.tif"), bytes));
    ImageLoadStatus status;
    FIBITMAP* loaded = loadImageFile(path("float.tif"), &status);
    QVERIFY(loaded);
    QCOMPARE(int(status.error), int(ImageLoadError::None));
    QCOMPARE(FreeImage_GetBPP(loaded), 32u);
    QCOMPARE(FreeImage_GetImageType(loaded), FIT_BITMAP);
    // Clamp, then round to nearest: 0.2 becomes 51 and 0.4 becomes 102.
    const auto to8 = [](float v) { return quint32(v <= 0 ? 0 : v >= 1 ? 255 : std::lround(double(v) * 255.0)); };
    // The codec library writes its bottom row first: the file's top row is its row h - 1.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Loaded row 0 shows green(3), about 1.0, hence 255.
            const quint32 expected = 0xFF000000u | to8(red(x)) << 16 | to8(green(h - 1 - y)) << 8 | to8(0.2f);
            QCOMPARE(pixelAt(loaded, x, y), expected);
        }
    FreeImage_Unload(loaded);
}

// A Targa's rows run bottom-up unless its descriptor's bit 5 says top-down: a file of each origin, plain
// and run-length coded, in colour and in grey with alpha, opens with its top row on top. The files are
// written byte by byte here; the picture is a red top row over a blue bottom row (white over black in
// grey).
void TestImageFile::targaOriginDecidesRowOrder_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("descriptor");
    // Types 2 and 10 are true colour and 3 and 11 grey, the second of each pair run-length coded;
    // grey rows add 8 alpha bits to the descriptor's low bits.
    for (int type : {2, 10, 3, 11})
        for (int descriptor : {0x00, 0x20})
            QTest::addRow("type %d, %s", type, descriptor ? "top-left origin" : "bottom-left origin")
                << type << (type == 3 || type == 11 ? descriptor | 8 : descriptor);
}

void TestImageFile::targaOriginDecidesRowOrder()
{
    QFETCH(int, type);
    QFETCH(int, descriptor);
    const bool grey = type == 3 || type == 11, rle = type == 10 || type == 11;
    const int w = 3, h = 2;
    // A pixel as stored: BGR, or grey then alpha.
    const QByteArray top = grey ? QByteArray("\xFF\xFF", 2) : QByteArray("\x00\x00\xFF", 3);
    const QByteArray bottom = grey ? QByteArray("\x00\xFF", 2) : QByteArray("\xFF\x00\x00", 3);
    // 18-byte header: type at 2, width and height low bytes at 12 and 14, bits per pixel at 16,
    // descriptor at 17; everything else stays zero.
    QByteArray file(18, '\0');
    file[2] = char(type);
    file[12] = char(w);
    file[14] = char(h);
    file[16] = char(grey ? 16 : 24);
    file[17] = char(descriptor);
    const bool topDown = descriptor & 0x20;
    // Rows in file order: the top row first for a top-down file, the bottom row first otherwise.
    for (const QByteArray& pixel : {topDown ? top : bottom, topDown ? bottom : top}) {
        // 0x80 marks a run and the low bits hold the count minus one, so 0x82 repeats the pixel
        // three times.
        if (rle)
            file += char(0x80 | (w - 1)) + pixel; // one run packet per row
        else
            file += pixel.repeated(w);
    }
    QBuffer buffer(&file);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    ImageLoadStatus status;
    FIBITMAP* dib = imagefile_detail::loadImageFromDevice(buffer, QStringLiteral("origin.tga"), &status);
    QVERIFY2(dib, qPrintable(QString::number(int(status.error))));
    QCOMPARE(FreeImage_GetWidth(dib), unsigned(w));
    QCOMPARE(FreeImage_GetHeight(dib), unsigned(h));
    // Red over blue in colour, opaque white over opaque black in grey.
    const quint32 wantTop = grey ? 0xFFFFFFFFu : 0xFFFF0000u, wantBottom = grey ? 0xFF000000u : 0xFF0000FFu;
    for (int x = 0; x < w; ++x) {
        QCOMPARE(pixelAt(dib, x, 0), wantTop);
        QCOMPARE(pixelAt(dib, x, h - 1), wantBottom);
    }
    FreeImage_Unload(dib);
}

// Expands to main(); the moc output included next supplies the Q_OBJECT meta-object code, and the
// slot definitions below are ordinary out-of-class definitions.
QTEST_GUILESS_MAIN(TestImageFile)
#include "tst_imagefile.moc"

// A PGM name is written as a binary grey PGM whatever the settings: the header and the bytes read by
// hand, each against the Rec. 709 luma of the pixel over white worked out by hand.
void TestImageFile::pgmWrittenAsGrey_data()
{
    QTest::addColumn<quint32>("pixel");
    QTest::addColumn<int>("grey");
    QTest::newRow("black") << 0xFF000000u << 0;
    QTest::newRow("white") << 0xFFFFFFFFu << 255;
    QTest::newRow("grey stays") << 0xFF5A5A5Au << 90;
    // 0.2126 x 255 = 54.2
    QTest::newRow("red") << 0xFFFF0000u << 54;
    // 0.7152 x 255 = 182.4
    QTest::newRow("green") << 0xFF00FF00u << 182;
    // 0.0722 x 255 = 18.4
    QTest::newRow("blue") << 0xFF0000FFu << 18;
    // 0.2126 x 200 + 0.7152 x 40 + 0.0722 x 40 = 42.52 + 28.608 + 2.888 = 74.016
    QTest::newRow("a red brown") << 0xFFC82828u << 74;
    // Transparent: white, as every file without alpha.
    QTest::newRow("transparent") << 0x00102030u << 255;
}

void TestImageFile::pgmWrittenAsGrey()
{
    QFETCH(quint32, pixel);
    QFETCH(int, grey);
    const int w = 5, h = 3;
    const QList<quint32> px(w * h, pixel);
    // Run once without a format and once with PNG set.
    for (const int format : {int(SaveSettings::Unknown), int(SaveSettings::Png)}) {
        SaveSettings s;
        s.format = format; // the name decides
        s.storeAlpha = true;
        const QString name = path(QStringLiteral("grey%1.pgm").arg(format));
        QVERIFY(exportImage(name, px.constData(), w, h, 72, s, nullptr));
        const QByteArray bytes = readFile(name);
        // Binary greymap header: magic, width and height, maximum value 255, each ended by a
        // newline, followed by one byte per pixel.
        const QByteArray header = "P5\n5 3\n255\n";
        QVERIFY2(bytes.startsWith(header), bytes.left(16).constData());
        QCOMPARE(bytes.size(), header.size() + w * h);
        for (int i = 0; i < w * h; ++i)
            QCOMPARE(int(uchar(bytes[header.size() + i])), grey);
    }
}

namespace {

// A little-endian classic TIFF of one directory with the given entries (tag, type, count, value or
// offset), and `tail` appended after the directory (for values held outside it, at offset 8 + 2 +
// 12 n + 4).
QByteArray tiffWith(const QList<std::array<quint32, 4>>& entries, const QByteArray& tail = QByteArray())
{
    // Little-endian header with IFD0 at offset 8.
    QByteArray b("II*\0\x08\0\0\0", 8);
    auto put16 = [&](quint32 v) { b.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); };
    auto put32 = [&](quint32 v) { put16(v & 0xffff); put16(v >> 16); };
    put16(quint32(entries.size()));
    for (const auto& e : entries) {
        put16(e[0]);
        put16(e[1]);
        put32(e[2]);
        // A SHORT with one or two values fits the four-byte field: the given value fills its first
        // two bytes and zeros follow; any other entry stores the four-byte value or offset as
        // given.
        if (e[1] == 3 && e[2] <= 2) {
            put16(e[3]);
            put16(0);
        } else {
            put32(e[3]);
        }
    }
    // Next-IFD offset of zero ends the chain after this one directory.
    put32(0);
    return b + tail;
}

} // namespace

// The bits per channel a file holds, from its header alone: what saving over it would give up.
void TestImageFile::bitsPerChannelOfAFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("bits");
    // PNG signature, IHDR length 13, its type, width 2 and height 2; each row then appends the bit
    // depth and colour type.
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x02", 24);
    QTest::newRow("png 8-bit RGBA") << png + QByteArray("\x08\x06\0\0\0", 5) << 8;
    QTest::newRow("png 16-bit RGB") << png + QByteArray("\x10\x02\0\0\0", 5) << 16;
    QTest::newRow("png 16-bit grey") << png + QByteArray("\x10\x00\0\0\0", 5) << 16;
    QTest::newRow("png cut before its depth") << png << 8;
    // Where the tail starts with three entries: 8 + 2 + 36 + 4 = 50, so BitsPerSample's three
    // SHORTs are read from there.
    const int entriesEnd = 8 + 2 + 12 * 3 + 4;
    QTest::newRow("tiff 16-bit RGB, values at an offset")
        << tiffWith({{256, 3, 1, 4}, {257, 3, 1, 4}, {258, 3, 3, quint32(entriesEnd)}},
                    QByteArray("\x10\0\x10\0\x10\0", 6))
        << 16;
    QTest::newRow("tiff 16-bit grey") << tiffWith({{256, 3, 1, 4}, {257, 3, 1, 4}, {258, 3, 1, 16}}) << 16;
    QTest::newRow("tiff 8-bit RGB") << tiffWith({{256, 3, 1, 4}, {257, 3, 1, 4}, {258, 3, 3, quint32(entriesEnd)}},
                                                QByteArray("\x08\0\x08\0\x08\0", 6))
                                    << 8;
    QTest::newRow("tiff 32-bit float") << tiffWith({{256, 3, 1, 4}, {257, 3, 1, 4}, {258, 3, 1, 32}}) << 32;
    // An offset far outside the file: no depth can be read and 8 is reported.
    QTest::newRow("tiff depth outside the file")
        << tiffWith({{256, 3, 1, 4}, {257, 3, 1, 4}, {258, 3, 3, 0x7fffffffu}}) << 8;
    // No BitsPerSample tag at all; the report is still 8.
    QTest::newRow("tiff without a depth, 1 bit") << tiffWith({{256, 3, 1, 4}, {257, 3, 1, 4}}) << 8;
    QTest::newRow("pgm 8-bit") << QByteArray("P5\n2 2\n255\n\0\0\0\0", 15) << 8;
    QTest::newRow("pgm 16-bit, a comment first") << QByteArray("P5 # deep\n2 2\n65535\n") + QByteArray(8, '\0') << 16;
    // A maximum of 1023 exceeds 255, so 16.
    QTest::newRow("ppm 16-bit text") << QByteArray("P3 1 1 1023 0 0 0\n") << 16;
    QTest::newRow("ppm 8-bit") << QByteArray("P6 1 1 255 ") + QByteArray(3, '\0') << 8;
    QTest::newRow("pbm") << QByteArray("P4 8 1 \xff", 8) << 8;
    QTest::newRow("jpeg") << QByteArray("\xff\xd8\xff\xe0", 4) << 8;
    // Unknown or empty content reports 8.
    QTest::newRow("empty") << QByteArray() << 8;
}

void TestImageFile::bitsPerChannelOfAFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, bits);
    const QString name = path(QStringLiteral("depth-probe"));
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    QCOMPARE(imageFileBitsPerChannel(name), bits);
    // A file that does not exist reports 8 as well.
    QCOMPARE(imageFileBitsPerChannel(path(QStringLiteral("no such file"))), 8);
}
