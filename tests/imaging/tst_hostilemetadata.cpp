// Metadata the codec library would parse, from hostile files: EXIF segments of JPEGs (directories past
// the end, loops, counts that overflow, maker notes and thumbnails beyond the segment, empty
// segments), unknown markers and Photoshop (IPTC) segments, TIFF colour profiles beside an EXIF
// directory and IPTC tags open in process without a fault, with the pixels and the orientation
// right. Saving a valid photo writes the metadata the editor wrote
// before it read EXIF itself (data/metadata: sources made with exiftool and the files the earlier
// code wrote from them).
#include "imaging/ImageFile.h"
#include "imaging/ImageMetadata.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <FreeImage.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr int kCols = 3, kRows = 2, kCell = 16;

QByteArray u16(quint32 v, bool big)
{
    QByteArray b(2, '\0');
    b[big ? 0 : 1] = char((v >> 8) & 0xFF);
    b[big ? 1 : 0] = char(v & 0xFF);
    return b;
}

QByteArray u32(quint32 v, bool big)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[big ? 3 - i : i] = char((v >> (8 * i)) & 0xFF);
    return b;
}

// One directory entry; `value` is the four-byte field (a lone SHORT sits in its first two bytes).
struct Entry
{
    quint16 tag, type;
    quint32 count, value;
};

QByteArray directory(const QList<Entry>& entries, quint32 next, bool big)
{
    QByteArray d = u16(quint32(entries.size()), big);
    for (const Entry& e : entries) {
        d += u16(e.tag, big) + u16(e.type, big) + u32(e.count, big);
        d += e.type == 3 && e.count == 1 ? u16(e.value, big) + QByteArray(2, '\0') : u32(e.value, big);
    }
    return d + u32(next, big);
}

// "Exif\0\0", a TIFF header naming IFD0 at `ifd0`, then `body` from offset 8 of the TIFF data.
QByteArray exif(bool big, quint32 ifd0, const QByteArray& body)
{
    return QByteArray("Exif\0\0", 6) + (big ? QByteArray("MM\0*", 4) : QByteArray("II*\0", 4)) + u32(ifd0, big) + body;
}

// Directory size for n entries.
constexpr quint32 dirBytes(int n)
{
    return 2 + 12 * quint32(n) + 4;
}

Entry orientation(quint32 v)
{
    return {0x0112, 3, 1, v};
}

QByteArray segment(int marker, const QByteArray& payload)
{
    return QByteArray(1, char(0xFF)) + char(marker) + u16(quint32(payload.size() + 2), true) + payload;
}

// Cells of distinct colours (R, G, B) far apart, so that JPEG's losses cannot confuse them.
const quint8 kColours[kCols * kRows][3] = {{230, 20, 20}, {20, 220, 20}, {20, 20, 230},
                                           {230, 230, 20}, {20, 220, 230}, {230, 20, 230}};

struct ErrorJump
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// A JPEG of the cells straight through libjpeg: YCbCr from RGB, or Adobe CMYK (inverted values)
// for the codec library's CMYK path.
QByteArray cellJpeg(bool cmyk)
{
    const int w = kCols * kCell, h = kRows * kCell, channels = cmyk ? 4 : 3;
    std::vector<JSAMPLE> pixels(size_t(w) * h * channels);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const quint8* c = kColours[(y / kCell) * kCols + x / kCell];
            JSAMPLE* p = &pixels[(size_t(y) * w + x) * channels];
            if (cmyk) {
                p[0] = JSAMPLE(c[0]); // Adobe CMYK is stored inverted: 255 - C, so R itself
                p[1] = JSAMPLE(c[1]);
                p[2] = JSAMPLE(c[2]);
                p[3] = 255;
            } else {
                p[0] = c[0];
                p[1] = c[1];
                p[2] = c[2];
            }
        }
    jpeg_compress_struct info{};
    ErrorJump error{};
    info.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = [](j_common_ptr i) { std::longjmp(reinterpret_cast<ErrorJump*>(i->err)->jump, 1); };
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        std::free(out);
        return QByteArray();
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(w);
    info.image_height = JDIMENSION(h);
    info.input_components = channels;
    info.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = &pixels[size_t(info.next_scanline) * w * channels];
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    const QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    std::free(out);
    return bytes;
}

// The segments inserted right after the start-of-image marker.
QByteArray withSegments(const QByteArray& jpeg, const QList<QByteArray>& app1)
{
    QByteArray out = jpeg.left(2);
    for (const QByteArray& payload : app1)
        out += segment(0xE1, payload);
    return out + jpeg.mid(2);
}

FIBITMAP* openInProcess(const QByteArray& bytes, const QString& name, ImageLoadStatus* status)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return imagefile_detail::loadImageFromDevice(buffer, name, status);
}

quint32 pixelAt(FIBITMAP* dib, int x, int y)
{
    const BYTE* p = FreeImage_GetScanLine(dib, y) + x * 4;
    return quint32(p[FI_RGBA_ALPHA]) << 24 | quint32(p[FI_RGBA_RED]) << 16 | quint32(p[FI_RGBA_GREEN]) << 8 |
           p[FI_RGBA_BLUE];
}

bool near(quint32 a, quint32 b, int tolerance)
{
    for (int s = 0; s < 32; s += 8)
        if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > tolerance) return false;
    return true;
}

// The stored cell shown at displayed cell (x, y) of an image turned upright by an EXIF orientation.
QPoint storedCell(int orientation, int x, int y)
{
    switch (orientation) {
    case 2:
        return {kCols - 1 - x, y};
    case 3:
        return {kCols - 1 - x, kRows - 1 - y};
    case 4:
        return {x, kRows - 1 - y};
    case 5:
        return {y, x};
    case 6:
        return {y, kRows - 1 - x};
    case 7:
        return {kCols - 1 - y, kRows - 1 - x};
    case 8:
        return {kCols - 1 - y, x};
    default:
        return {x, y};
    }
}

QByteArray rawExif(FIBITMAP* dib)
{
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(FIMD_EXIF_RAW, dib, "ExifRaw", &tag) || !tag) return QByteArray();
    return QByteArray(static_cast<const char*>(FreeImage_GetTagValue(tag)), qsizetype(FreeImage_GetTagLength(tag)));
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A value stored outside its entry: its bytes, or (pointer) a directory the entry points to.
struct Blob
{
    quint16 tag, type;
    quint32 count;
    QByteArray bytes;
    bool pointer = false;
};

// A 2 x 2 RGBA TIFF (unassociated alpha, so that the decoded bitmap keeps its profile), uncompressed,
// with the given values in its first directory; entries in ascending order, equal tags in the
// order given.
QByteArray rgbaTiff(bool big, const QList<Blob>& blobs)
{
    const QByteArray pixels("\xFF\x00\x00\xFF\x00\xFF\x00\xFF\x00\x00\xFF\xFF\xFF\xFF\xFF\x80", 16);
    const int n = 11 + int(blobs.size());
    const quint32 bitsAt = 8 + dirBytes(n), pixelsAt = bitsAt + 8;
    QList<Entry> entries = {{256, 3, 1, 2},  {257, 3, 1, 2},        {258, 3, 4, bitsAt}, {259, 3, 1, 1},
                            {262, 3, 1, 2},  {273, 4, 1, pixelsAt}, {277, 3, 1, 4},      {278, 3, 1, 2},
                            {279, 4, 1, 16}, {284, 3, 1, 1},        {338, 3, 1, 2}};
    QByteArray tail = u16(8, big) + u16(8, big) + u16(8, big) + u16(8, big) + pixels;
    for (const Blob& b : blobs) {
        const quint32 at = bitsAt + quint32(tail.size());
        entries.append(b.pointer ? Entry{b.tag, 4, 1, at} : Entry{b.tag, b.type, b.count, at});
        tail += b.bytes;
        if (tail.size() & 1) tail += '\0';
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    return (big ? QByteArray("MM\0*", 4) : QByteArray("II*\0", 4)) + u32(8, big) + directory(entries, 0, big) + tail;
}

QByteArray testProfile(int bytes)
{
    QByteArray profile(bytes, '\0');
    for (int i = 0; i < bytes; ++i)
        profile[i] = char((i * 7 + 3) & 0xFF);
    return profile;
}

// IPTC-IIM records: the record version, then each text as a keyword.
QByteArray iptcRecords(const QList<QByteArray>& keywords)
{
    QByteArray r("\x1C\x02\x00\x00\x02\x00\x04", 7);
    for (const QByteArray& k : keywords)
        r += QByteArray("\x1C\x02\x19", 3) + u16(quint32(k.size()), true) + k;
    return r;
}

QByteArray photoshopSegment(const QByteArray& resource, quint32 declaredSize, int nameLength = 0)
{
    QByteArray p("Photoshop 3.0\0", 14);
    p += "8BIM" + u16(0x0404, true) + char(nameLength) + QByteArray(nameLength + ((nameLength + 1) & 1 ? 1 : 0), 'n');
    p += u32(declaredSize, true) + resource;
    if (resource.size() & 1) p += '\0';
    return p;
}

} // namespace

Q_DECLARE_METATYPE(Blob)

class TestHostileMetadata : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void hostileExifOpens_data();
    void hostileExifOpens();
    void tiffMetadataOpens_data();
    void tiffMetadataOpens();
    void hostileJpegSegments_data();
    void hostileJpegSegments();
    void codecSkippingPastTheEndStops();
    void savedMetadataUnchanged_data();
    void savedMetadataUnchanged();

private:
    QTemporaryDir dir;
};

void TestHostileMetadata::initTestCase()
{
    initImageFileLibrary();
    QVERIFY(dir.isValid());
}

void TestHostileMetadata::hostileExifOpens_data()
{
    QTest::addColumn<QList<QByteArray>>("segments");
    QTest::addColumn<int>("orientation"); // the turn the opened image must show

    for (bool big : {false, true}) {
        const char* order = big ? "MM" : "II";
        // The fault found by fuzzing: IFD0 named past the end of a 34-byte segment.
        QTest::addRow("IFD0 past the end %s", order) << QList<QByteArray>{exif(big, 0x100, QByteArray(18, '\0'))} << 1;
        QTest::addRow("IFD0 at 0xFFFFFFF0 %s", order) << QList<QByteArray>{exif(big, 0xFFFFFFF0u, QByteArray(18, '\0'))} << 1;
        QTest::addRow("IFD0 count cut off %s", order) << QList<QByteArray>{exif(big, 9, QByteArray(1, '\x7F'))} << 1;
        // A directory claiming 32767 entries: the one that lies inside is read.
        QByteArray many = directory({orientation(6)}, 0, big);
        many.replace(0, 2, u16(0x7FFF, big));
        QTest::addRow("entries past the end %s", order) << QList<QByteArray>{exif(big, 8, many)} << 6;
        // IFD0 names itself as the next directory and as its EXIF directory.
        QTest::addRow("directory loop %s", order)
            << QList<QByteArray>{exif(big, 8, directory({orientation(3), {0x8769, 4, 1, 8}}, 8, big))} << 3;
        // IFD0 -> IFD1 -> IFD0.
        const quint32 ifd1 = 8 + dirBytes(1);
        QTest::addRow("IFD1 loops back %s", order)
            << QList<QByteArray>{exif(big, 8, directory({orientation(8)}, ifd1, big) + directory({orientation(2)}, 8, big))}
            << 8;
        QTest::addRow("EXIF IFD past the end %s", order)
            << QList<QByteArray>{exif(big, 8, directory({orientation(8), {0x8769, 4, 1, 0x7FFFFFFF}}, 0, big))} << 8;
        // A valid EXIF directory whose interoperability directory, like the GPS one, lies outside.
        const quint32 exifAt = 8 + dirBytes(3);
        QTest::addRow("GPS and interoperability IFDs past the end %s", order)
            << QList<QByteArray>{exif(big, 8,
                                      directory({orientation(5), {0x8769, 4, 1, exifAt}, {0x8825, 4, 1, 0xFFFFFF00u}}, 0, big) +
                                          directory({{0xA005, 4, 1, 0xFFFFFFFFu}}, 0, big))}
            << 5;
        // The EXIF directory starts inside but its entries run past the end.
        QByteArray nested = directory({orientation(7), {0x8769, 4, 1, 8 + dirBytes(2)}}, 0, big) + u16(500, big) +
                            QByteArray(12, '\x01');
        QTest::addRow("EXIF IFD entries beyond the segment %s", order) << QList<QByteArray>{exif(big, 8, nested)} << 7;
        // Counts whose byte size overflows 32 bits, and values named past the end.
        QTest::addRow("counts that overflow %s", order)
            << QList<QByteArray>{exif(big, 8,
                                      directory({{0x0112, 3, 0x80000001u, 0x10}, {0x0132, 2, 0xFFFFFFFFu, 8},
                                                 {0x010F, 2, 0x40000000u, 0xFFFFFFF0u}}, 0, big))}
            << 1;
        QTest::addRow("value past the end %s", order)
            << QList<QByteArray>{exif(big, 8, directory({{0x0112, 3, 3, 0xFFFFFFFEu}}, 0, big))} << 1;
        // A Canon maker note (an IFD at its start) beyond the segment, and one whose entries point outside.
        const quint32 makeAt = 8 + dirBytes(3), exifIfd = makeAt + 6;
        const QByteArray canonHead = directory({{0x010F, 2, 6, makeAt}, orientation(6), {0x8769, 4, 1, exifIfd}}, 0, big) +
                                     QByteArray("Canon\0", 6);
        QTest::addRow("maker note beyond the segment %s", order)
            << QList<QByteArray>{exif(big, 8, canonHead + directory({{0x927C, 7, 0x10000, 0xFFFFFF00u}}, 0, big))} << 6;
        const quint32 noteAt = exifIfd + dirBytes(1);
        const QByteArray note = directory({{0x0001, 3, 0x40000000u, 0x7FFFFFF0u}, {0x0002, 5, 0xFFFFFFFFu, 0x10},
                                           {0x0004, 3, 300, 0xFFFFFFF0u}}, 0, big);
        QTest::addRow("maker note pointing outside %s", order)
            << QList<QByteArray>{exif(big, 8, canonHead + directory({{0x927C, 7, quint32(note.size()), noteAt}}, 0, big) + note)}
            << 6;
        // A thumbnail directory naming JPEG data far past the end.
        QTest::addRow("thumbnail past the end %s", order)
            << QList<QByteArray>{exif(big, 8, directory({orientation(4)}, 8 + dirBytes(1), big) +
                                                  directory({{0x0103, 3, 1, 6}, {0x0201, 4, 1, 0x7FFFFFF0u},
                                                             {0x0202, 4, 1, 0x7FFFFFFFu}}, 0, big))}
            << 4;
        // Two segments: the later one's entries replace the earlier's, as the codec library keeps them.
        QTest::addRow("later segment wins %s", order)
            << QList<QByteArray>{exif(big, 8, directory({orientation(6)}, 0, big)), exif(big, 8, directory({orientation(3)}, 0, big))}
            << 3;
        QTest::addRow("orientation as LONG %s", order)
            << QList<QByteArray>{exif(big, 8, directory({{0x0112, 4, 1, 6}}, 0, big))} << 1;
    }
    QTest::newRow("zero-length segment") << QList<QByteArray>{QByteArray()} << 1;
    QTest::newRow("signature only") << QList<QByteArray>{QByteArray("Exif\0\0", 6)} << 1;
    QTest::newRow("signature cut short") << QList<QByteArray>{QByteArray("Exif\0", 5)} << 1;
    QTest::newRow("TIFF header cut short") << QList<QByteArray>{QByteArray("Exif\0\0II*", 9)} << 1;
    QTest::newRow("no TIFF header") << QList<QByteArray>{QByteArray("Exif\0\0XX*\0\x08\0\0\0\0\0\0\0", 18)} << 1;
}

void TestHostileMetadata::hostileExifOpens()
{
    QFETCH(QList<QByteArray>, segments);
    QFETCH(int, orientation);
    // Through our own decoder (YCbCr) and through the codec library's (CMYK); each against the same
    // picture opened without the segments, turned by the orientation by hand.
    for (bool cmyk : {false, true}) {
        const QByteArray plain = cellJpeg(cmyk);
        QVERIFY(!plain.isEmpty());
        FIBITMAP* reference = openInProcess(plain, QStringLiteral("plain.jpg"), nullptr);
        QVERIFY(reference);
        ImageLoadStatus status;
        FIBITMAP* dib = openInProcess(withSegments(plain, segments), QStringLiteral("hostile.jpg"), &status);
        QVERIFY2(dib, cmyk ? "CMYK" : "YCbCr");
        QCOMPARE(status.error, ImageLoadError::None);
        const bool swapped = orientation >= 5;
        QCOMPARE(int(FreeImage_GetWidth(dib)), (swapped ? kRows : kCols) * kCell);
        QCOMPARE(int(FreeImage_GetHeight(dib)), (swapped ? kCols : kRows) * kCell);
        for (int y = 0; y < (swapped ? kCols : kRows); ++y)
            for (int x = 0; x < (swapped ? kRows : kCols); ++x) {
                const QPoint s = storedCell(orientation, x, y);
                const quint32 want = pixelAt(reference, s.x() * kCell + kCell / 2, s.y() * kCell + kCell / 2);
                const quint32 got = pixelAt(dib, x * kCell + kCell / 2, y * kCell + kCell / 2);
                QVERIFY2(near(got, want, 2), qPrintable(QStringLiteral("%1 cell %2,%3: %4, want %5")
                                                            .arg(cmyk ? "CMYK" : "YCbCr").arg(x).arg(y)
                                                            .arg(got, 8, 16).arg(want, 8, 16)));
            }
        // The last EXIF block is kept for saving, as the codec library keeps it.
        QByteArray last;
        for (const QByteArray& s : segments)
            if (s.startsWith(QByteArray("Exif\0\0", 6))) last = s;
        QCOMPARE(rawExif(dib), last);
        FreeImage_Unload(dib);
        FreeImage_Unload(reference);
    }
}

void TestHostileMetadata::tiffMetadataOpens_data()
{
    QTest::addColumn<bool>("big");
    QTest::addColumn<QList<Blob>>("blobs");
    QTest::addColumn<QByteArray>("profile"); // the colour profile the bitmap must carry; null for none
    QTest::addColumn<bool>("iptcKept");
    const Blob exifDirectory{34665, 4, 1, directory({{0x8827, 3, 1, 100}}, 0, false), true};
    const Blob exifDirectoryMM{34665, 4, 1, directory({{0x8827, 3, 1, 100}}, 0, true), true};
    const QByteArray keywords = iptcRecords({"one", "two"}) + QByteArray(3, '\0'); // LONG-padded
    for (bool big : {false, true}) {
        const char* order = big ? "MM" : "II";
        const Blob exif = big ? exifDirectoryMM : exifDirectory;
        // The codec library reads a profile after reading the EXIF directory has freed it.
        for (int bytes : {2576, 301, 1 << 20}) {
            const QByteArray profile = testProfile(bytes);
            QTest::addRow("%d-byte profile and EXIF directory %s", bytes, order)
                << big << QList<Blob>{exif, {34675, 7, quint32(bytes), profile}} << profile << false;
        }
        const QByteArray profile = testProfile(600);
        QTest::addRow("profile alone %s", order) << big << QList<Blob>{{34675, 7, 600, profile}} << profile << false;
        QTest::addRow("two profiles, the first SHORT, and EXIF directory %s", order)
            << big << QList<Blob>{exif, {34675, 3, 300, testProfile(600)}, {34675, 7, 600, profile}} << profile << false;
        // IPTC: the library reads four bytes a count and trusts the record lengths.
        QTest::addRow("IPTC records %s", order)
            << big << QList<Blob>{{33723, 4, quint32(keywords.size() / 4), keywords}} << QByteArray() << true;
        QByteArray past = QByteArray("\x1C\x02\x19\x7F\xF0" "abc", 8);
        QTest::addRow("IPTC record past the end %s", order)
            << big << QList<Blob>{{33723, 4, 2, past}} << QByteArray() << false;
        QTest::addRow("IPTC marker at the last byte %s", order)
            << big << QList<Blob>{{33723, 4, 2, QByteArray("abcdefg\x1C", 8)}} << QByteArray() << false;
        // In a big-endian file the codec library swaps these bytes in fours before reading them.
        QTest::addRow("IPTC as UNDEFINED %s", order)
            << big << QList<Blob>{{33723, 7, quint32(keywords.size()), keywords}} << QByteArray() << !big;
        QTest::addRow("IPTC as BYTE, record past the end %s", order)
            << big << QList<Blob>{{33723, 1, 8, past}} << QByteArray() << false;
        QTest::addRow("IPTC as SHORT %s", order)
            << big << QList<Blob>{{33723, 3, quint32(keywords.size() / 2), keywords}} << QByteArray() << false;
    }
}

void TestHostileMetadata::tiffMetadataOpens()
{
    QFETCH(bool, big);
    QFETCH(QList<Blob>, blobs);
    QFETCH(QByteArray, profile);
    QFETCH(bool, iptcKept);
    ImageLoadStatus status;
    FIBITMAP* dib = openInProcess(rgbaTiff(big, blobs), QStringLiteral("metadata.tif"), &status);
    QVERIFY(dib);
    const quint32 got[4] = {pixelAt(dib, 0, 0), pixelAt(dib, 1, 0), pixelAt(dib, 0, 1), pixelAt(dib, 1, 1)};
    const FIICCPROFILE* icc = FreeImage_GetICCProfile(dib);
    const QByteArray attached = icc && icc->data && icc->size
                                    ? QByteArray(static_cast<const char*>(icc->data), qsizetype(icc->size))
                                    : QByteArray();
    const unsigned iptc = FreeImage_GetMetadataCount(FIMD_IPTC, dib);
    FreeImage_Unload(dib);
    QCOMPARE(status.error, ImageLoadError::None);
    QCOMPARE(got[0], 0xFFFF0000u);
    QCOMPARE(got[1], 0xFF00FF00u);
    QCOMPARE(got[2], 0xFF0000FFu);
    QCOMPARE(got[3], 0x80FFFFFFu);
    QCOMPARE(attached, profile);
    QCOMPARE(iptc > 0, iptcKept);
}

void TestHostileMetadata::hostileJpegSegments_data()
{
    QTest::addColumn<QByteArray>("segments"); // inserted after the start-of-image marker
    QTest::addColumn<bool>("opens");
    QTest::addColumn<bool>("iptcKept");
    const QByteArray badExif = segment(0xE1, exif(false, 0x100, QByteArray(18, '\0')));
    // libjpeg reports an unknown marker; the codec library's handler carries on from the byte after
    // it and so reads the segments hidden in its payload.
    QTest::newRow("unknown marker hiding an EXIF segment") << segment(0x0E, QByteArray(4, '\0') + badExif) << false << false;
    QTest::newRow("unknown marker") << segment(0xF3, QByteArray(6, '\0')) << false << false;
    QTest::newRow("IPTC records") << segment(0xED, photoshopSegment(iptcRecords({"one"}), 7 + 8)) << true << true;
    QTest::newRow("IPTC record past the end")
        << segment(0xED, photoshopSegment(QByteArray("\x1C\x02\x19\x7F\xF0" "abc", 8), 8)) << true << false;
    QTest::newRow("resource past the end") << segment(0xED, photoshopSegment(iptcRecords({"one"}), 0x7FFFFFFF)) << true << false;
    QTest::newRow("resource name past the end") << segment(0xED, QByteArray("Photoshop 3.0\0" "8BIM\x04\x04\xFF", 21)) << true << false;
    QTest::newRow("resource header cut short") << segment(0xED, QByteArray("Photoshop 3.0\0" "8BIM\x04", 19)) << true << false;
    QTest::newRow("no Photoshop signature") << segment(0xED, QByteArray("Adobe_CM\0\x1C\x02\x19\xFF\xFF", 14)) << true << false;
}

void TestHostileMetadata::hostileJpegSegments()
{
    QFETCH(QByteArray, segments);
    QFETCH(bool, opens);
    QFETCH(bool, iptcKept);
    const QByteArray plain = cellJpeg(false);
    ImageLoadStatus status;
    FIBITMAP* reference = openInProcess(plain, QStringLiteral("plain.jpg"), nullptr);
    QVERIFY(reference);
    FIBITMAP* dib = openInProcess(plain.left(2) + segments + plain.mid(2), QStringLiteral("segments.jpg"), &status);
    QCOMPARE(dib != nullptr, opens);
    if (!dib) {
        QCOMPARE(status.error, ImageLoadError::Damaged);
    } else {
        QCOMPARE(FreeImage_GetMetadataCount(FIMD_IPTC, dib) > 0, iptcKept);
        for (int y = 0; y < kRows * kCell; ++y)
            QVERIFY(std::memcmp(FreeImage_GetScanLine(dib, y), FreeImage_GetScanLine(reference, y), kCols * kCell * 4) == 0);
        FreeImage_Unload(dib);
    }
    FreeImage_Unload(reference);
}

void TestHostileMetadata::codecSkippingPastTheEndStops()
{
    // A GIF the codec library reads by skipping forward from a device in memory; a skip past the end
    // left the position where it was, and the library read the same bytes for ever.
    const QByteArray gif = QByteArray::fromHex(
        "47494638396118001000f30000ff0000ee0011dd0022cc0033bb0044aa00559900668800777700886600995500aa44"
        "00bb3300cc2200dd1100ee0000ff21f90400000000002c000000001800100000045c10c849ab9d21ebcdbb1660288e"
        "64389c68702cbf456ddf786e1b7cefffc0de61482c1a8f448472c96c3a9789a8744aad4a15d8ac76cbcd2ebee0b078"
        "0c6698cfe8b4fadc68bbdff0b8db41afdbeff8fa63cfeffbff7c11003b");
    QElapsedTimer clock;
    clock.start();
    ImageLoadStatus status;
    FIBITMAP* dib = openInProcess(gif, QStringLiteral("f.gif"), &status);
    if (dib) FreeImage_Unload(dib);
    QVERIFY(clock.elapsed() < 10000);
}

void TestHostileMetadata::savedMetadataUnchanged_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("suffix");
    // rich: IFD0, EXIF, GPS and interoperability directories, XMP, a comment, a long Software text;
    // profile: an ICC profile; iptc: IPTC records (saved through the codec library's writer);
    // thumbnail: little-endian EXIF with a thumbnail directory.
    for (const char* source : {"rich", "profile", "iptc", "thumbnail"})
        for (const char* suffix : {"jpg", "png", "tif"})
            QTest::addRow("%s as %s", source, suffix) << QString::fromLatin1(source) << QString::fromLatin1(suffix);
}

void TestHostileMetadata::savedMetadataUnchanged()
{
    QFETCH(QString, source);
    QFETCH(QString, suffix);
    // The folder's data/, named by the test's environment.
    const QDir data(qEnvironmentVariable("MORVANTA_TEST_DATA"));
    const QString input = data.filePath(QStringLiteral("metadata/%1.jpg").arg(source));
    const QString expected = data.filePath(QStringLiteral("metadata/%1-saved.%2").arg(source, suffix));
    QVERIFY2(QFileInfo::exists(input) && QFileInfo::exists(expected), qPrintable(input + QStringLiteral(", ") + expected));
    FIBITMAP* dib = loadImageFile(input);
    QVERIFY(dib);
    ImageMetadata metadata(dib);
    const int w = int(FreeImage_GetWidth(dib)), h = int(FreeImage_GetHeight(dib));
    QList<quint32> pixels(qsizetype(w) * h);
    for (int y = 0; y < h; ++y)
        std::memcpy(pixels.data() + qsizetype(y) * w, FreeImage_GetScanLine(dib, y), size_t(w) * 4);
    FreeImage_Unload(dib);
    SaveSettings settings;
    settings.format = formatFromSuffix(suffix);
    const QString written = dir.filePath(QStringLiteral("%1.%2").arg(source, suffix));
    QVERIFY(exportImage(written, pixels.constData(), w, h, 72, settings, &metadata));
    QCOMPARE(readFile(written), readFile(expected));
}

QTEST_GUILESS_MAIN(TestHostileMetadata)
#include "tst_hostilemetadata.moc"
