// The direct JPEG path against the FreeImage path it replaces: the same pixels, metadata and
// density on load (FreeImage's loader with JPEG_ACCURATE followed by finishLoadedBitmap is the
// oracle), the same file bytes on save (FreeImage's JPEG writer over the 24-bit bitmap is the
// oracle), and the same outcome for damaged files.
#include "imaging/ImageFile.h"
#include "imaging/ImageMetadata.h"
#include "imaging/codecs/JpegCodec.h"
#include "imaging/decoder/DecoderProcess.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <FreeImage.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace {

// What the test encoder writes: size, components (1 grey, 3 colour, 4 CMYK), luma sampling, and
// the coding options FreeImage's writer cannot produce.
struct Spec
{
    int width = 64, height = 48;
    int components = 3;
    int hSamp = 2, vSamp = 2;
    int quality = 85;
    bool progressive = false;
    int restartRows = 0;
    bool arithmetic = false;
    bool rgbColourSpace = false;
};

// Photo-like content: gradients, a wave, fine noise and a few hard edges.
QByteArray contentRow(int w, int y, int h, int components, QRandomGenerator& rng)
{
    // Each pixel takes `components` bytes interleaved, and only the first `components` entries of
    // v are written, so grey rows hold only the horizontal ramp.
    QByteArray row(w * components, '\0');
    for (int x = 0; x < w; ++x) {
        // bounded(11) yields 0..10, so the noise lies in -5..5.
        const int n = int(rng.bounded(11)) - 5;
        // Adds 90 on tiles where (x/13 + y/9) is a multiple of 5, giving hard steps that ringing
        // and chroma smoothing act on.
        const int edge = ((x / 13 + y / 9) % 5 == 0) ? 90 : 0;
        // Each channel is masked with &255, so overflow wraps: at x = w-1 with noise +5 the first
        // channel is 260 & 255 = 4. std::max(1, w-1) keeps a width or height of 1 from dividing by
        // zero.
        int v[4] = {(255 * x / std::max(1, w - 1) + n + edge) & 255, (128 + int(90 * std::sin(x * 0.21 + y * 0.13)) + n) & 255,
                    (255 * y / std::max(1, h - 1) - n) & 255, (x * y + edge) & 255};
        for (int c = 0; c < components; ++c)
            row[x * components + c] = char(v[c]);
    }
    return row;
}

// Builds a JPEG in memory with libjpeg from a Spec, using the options FreeImage's writer cannot
// set, so the loader is tested on layouts only this encoder makes.
QByteArray encodeWithCodec(const Spec& s)
{
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates the output buffer and updates out and size as it grows; the buffer
    // is released with free() once the bytes are copied.
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(s.width);
    info.image_height = JDIMENSION(s.height);
    info.input_components = s.components;
    // in_color_space must be set before jpeg_set_defaults, which reads it to choose the stored
    // colour space and the per-component tables.
    info.in_color_space = s.components == 1 ? JCS_GRAYSCALE : s.components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&info);
    // Overrides the default YCbCr conversion so the three channels are stored as RGB. Callers pair
    // this with 1x1 sampling.
    if (s.rgbColourSpace) jpeg_set_colorspace(&info, JCS_RGB);
    // Sampling is set only on component 0, leaving chroma at 1x1, so hSamp/vSamp name the layout
    // directly, e.g. 2,2 is 4:2:0. Greyscale has a single component and keeps the defaults.
    if (s.components >= 3) {
        info.comp_info[0].h_samp_factor = s.hSamp;
        info.comp_info[0].v_samp_factor = s.vSamp;
    }
    // The TRUE forces baseline-compatible tables, so quantisation values are capped at 255 even at
    // quality 1.
    jpeg_set_quality(&info, s.quality, TRUE);
    if (s.progressive) jpeg_simple_progression(&info);
    // Zero means no restart markers; 1 puts one after every MCU row.
    info.restart_in_rows = s.restartRows;
    info.arith_code = s.arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    // Seeded from the size, so the same Spec always gives the same bytes and every data row is
    // reproducible.
    QRandomGenerator rng(quint32(s.width * 31 + s.height));
    while (info.next_scanline < info.image_height) {
        QByteArray row = contentRow(s.width, int(info.next_scanline), s.height, s.components, rng);
        JSAMPROW r = reinterpret_cast<JSAMPROW>(row.data());
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    free(out);
    return bytes;
}

// Two bytes of v in big-endian (be) or little-endian order, e.g. 0x0112 gives 01 12 or 12 01.
QByteArray u16(int v, bool be)
{
    QByteArray b(2, '\0');
    b[be ? 0 : 1] = char((v >> 8) & 0xFF);
    b[be ? 1 : 0] = char(v & 0xFF);
    return b;
}

// Byte i of v goes to position i (little-endian) or 3-i (big-endian).
QByteArray u32(quint32 v, bool be)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[be ? 3 - i : i] = char((v >> (8 * i)) & 0xFF);
    return b;
}

// An APP1 EXIF segment with Orientation and Software in IFD0, after the start-of-image marker.
QByteArray withExif(const QByteArray& jpeg, int orientation, bool be)
{
    // Eleven characters plus a NUL is longer than 4 bytes, so the string cannot sit in its IFD
    // entry and is stored after the IFD at an offset.
    const QByteArray software("Test camera");
    QByteArray t = be ? QByteArray("MM\x00\x2A", 4) : QByteArray("II\x2A\x00", 4);
    // IFD0 starts at offset 8, right after the TIFF header, and holds 2 entries.
    t += u32(8, be) + u16(2, be);
    // A SHORT value sits in the first two bytes of the four-byte value field, so two zero bytes
    // pad it in either byte order.
    t += u16(0x0112, be) + u16(3, be) + u32(1, be) + u16(orientation, be) + QByteArray(2, '\0');
    t += u16(0x0131, be) + u16(2, be) + u32(quint32(software.size() + 1), be) + u32(8 + 2 + 24 + 4, be);
    // A next-IFD offset of 0 ends the chain; the text and its NUL follow.
    t += u32(0, be) + software + QByteArray(1, '\0');
    const QByteArray payload = QByteArray("Exif\0\0", 6) + t;
    // JPEG segment lengths are always big-endian and include their own two bytes. The segment is
    // spliced right after the two-byte start-of-image marker.
    return jpeg.left(2) + QByteArray("\xFF\xE1", 2) + u16(int(payload.size()) + 2, true) + payload + jpeg.mid(2);
}

// Adds a COM segment after the start-of-image marker, with the same length rule as the EXIF
// segment.
QByteArray withComment(const QByteArray& jpeg, const QByteArray& text)
{
    return jpeg.left(2) + QByteArray("\xFF\xFE", 2) + u16(int(text.size()) + 2, true) + text + jpeg.mid(2);
}

// The codec library's path: FreeImage's JPEG loader with its accurate settings (accurate DCT,
// smoothed chroma), then the bridge's orientation, conversion and flip.
FIBITMAP* loadThroughFreeImage(const QByteArray& bytes)
{
    // The cast only satisfies FreeImage's non-const signature; the stream is used only for loading
    // here.
    FIMEMORY* mem = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.constData())),
                                         DWORD(bytes.size()));
    FIBITMAP* dib = FreeImage_LoadFromMemory(FIF_JPEG, mem, JPEG_ACCURATE);
    FreeImage_CloseMemory(mem);
    // Adds the bridge's steps after FreeImage's load, so the oracle gives the same 32-bit,
    // oriented, flipped result the direct path must give.
    return imagefile_detail::finishLoadedBitmap(dib, FIF_JPEG);
}

FIBITMAP* loadDirect(const QByteArray& bytes, ImageLoadStatus* status = nullptr)
{
    // QBuffer needs a non-const QByteArray, so a local copy is wrapped.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    // The file name is passed along with the device; status, when given, receives the load error.
    return imagefile_detail::loadImageFromDevice(buffer, QStringLiteral("photo.jpg"), status);
}

// The metadata of a bitmap as the bridge keeps it from a JPEG: the EXIF block is read by our own
// reader, which gives the raw block and IFD0's Orientation and DateTime (all that is written back
// or looked at), never the codec library's tag tables of the EXIF, GPS, interoperability and maker
// note directories.
QByteArray keptMetadata(FIBITMAP* dib)
{
    // The metadata is trimmed on a 1x1 copy so the expected bitmap itself keeps all its tags.
    FIBITMAP* holder = FreeImage_Allocate(1, 1, 32);
    FreeImage_CloneMetadata(holder, dib);
    // A null key removes every tag of the model, clearing the directories the bridge never keeps.
    for (FREE_IMAGE_MDMODEL model : {FIMD_EXIF_EXIF, FIMD_EXIF_GPS, FIMD_EXIF_MAKERNOTE, FIMD_EXIF_INTEROP})
        FreeImage_SetMetadata(model, holder, nullptr, nullptr);
    // Keys are gathered first and removed after the loop, so tags are not deleted while the
    // metadata iterator is walking them.
    QList<QByteArray> dropped;
    FITAG* tag = nullptr;
    if (FIMETADATA* it = FreeImage_FindFirstMetadata(FIMD_EXIF_MAIN, holder, &tag)) {
        do {
            const QByteArray key(FreeImage_GetTagKey(tag));
            if (key != "Orientation" && key != "DateTime") dropped.append(key);
        } while (FreeImage_FindNextMetadata(it, &tag));
        FreeImage_FindCloseMetadata(it);
    }
    for (const QByteArray& key : dropped)
        FreeImage_SetMetadata(FIMD_EXIF_MAIN, holder, key.constData(), nullptr);
    // Gives the same serialised form the direct load's metadata is compared with in difference().
    const QByteArray bytes = decoder_detail::serialiseMetadata(holder);
    FreeImage_Unload(holder);
    return bytes;
}

// Empty when equal, else what differs first.
QString difference(FIBITMAP* expected, FIBITMAP* actual)
{
    // The numbers are 1 for a missing bitmap, e.g. "expected 0, actual 1" when only the direct
    // load failed.
    if (!expected || !actual) return QStringLiteral("null: expected %1, actual %2").arg(!expected).arg(!actual);
    const unsigned w = FreeImage_GetWidth(expected), h = FreeImage_GetHeight(expected);
    if (w != FreeImage_GetWidth(actual) || h != FreeImage_GetHeight(actual)) return QStringLiteral("size");
    // Both paths must give 32-bit bitmaps, so each row is compared as w*4 bytes with no pitch
    // padding.
    if (FreeImage_GetBPP(actual) != 32 || FreeImage_GetBPP(expected) != 32) return QStringLiteral("depth");
    for (unsigned y = 0; y < h; ++y)
        if (std::memcmp(FreeImage_GetScanLine(expected, int(y)), FreeImage_GetScanLine(actual, int(y)), w * 4) != 0)
            return QStringLiteral("row %1").arg(y);
    if (FreeImage_GetDotsPerMeterX(expected) != FreeImage_GetDotsPerMeterX(actual) ||
        FreeImage_GetDotsPerMeterY(expected) != FreeImage_GetDotsPerMeterY(actual))
        return QStringLiteral("density");
    // Only the expected side is trimmed; the actual side is serialised as is, so any extra tag it
    // kept shows as a difference.
    if (keptMetadata(expected) != decoder_detail::serialiseMetadata(actual)) return QStringLiteral("metadata");
    const FIICCPROFILE* a = FreeImage_GetICCProfile(expected);
    const FIICCPROFILE* b = FreeImage_GetICCProfile(actual);
    // Sizes are compared first and the bytes only when the profile is non-empty.
    if (a->size != b->size || (a->size && std::memcmp(a->data, b->data, a->size) != 0)) return QStringLiteral("icc");
    return QString();
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // An unreadable file gives an empty array, which the save tests treat as a failure.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void setTag(FIBITMAP* dib, FREE_IMAGE_MDMODEL model, const char* key, WORD id, FREE_IMAGE_MDTYPE type,
            const QByteArray& value)
{
    FITAG* tag = FreeImage_CreateTag();
    FreeImage_SetTagKey(tag, key);
    FreeImage_SetTagID(tag, id);
    FreeImage_SetTagType(tag, type);
    // Count and length are both the byte count, which holds for the one-byte ASCII and BYTE types
    // this file uses.
    FreeImage_SetTagCount(tag, DWORD(value.size()));
    FreeImage_SetTagLength(tag, DWORD(value.size()));
    FreeImage_SetTagValue(tag, value.constData());
    // The tag is deleted right after this call, so the bitmap must hold its own copy of it.
    FreeImage_SetMetadata(model, dib, key, tag);
    FreeImage_DeleteTag(tag);
}

// Metadata of an opened file, by kind: comment, XMP, raw EXIF (turned, with a camera name), IPTC,
// colour profile.
enum MetadataKind { NoMetadata = 0, Comment = 1, Xmp = 2, Exif = 4, Iptc = 8, Icc = 16 };

// Builds an ImageMetadata from a 1x1 bitmap carrying the chosen kinds; no kinds gives null, as a
// save without metadata would pass.
std::unique_ptr<ImageMetadata> metadataOf(int kinds)
{
    if (!kinds) return nullptr;
    FIBITMAP* source = FreeImage_Allocate(1, 1, 32);
    // Seven bytes: the six letters and the terminating NUL.
    if (kinds & Comment) setTag(source, FIMD_COMMENTS, "Comment", 0, FIDT_ASCII, QByteArray("a note", 7));
    if (kinds & Xmp) setTag(source, FIMD_XMP, "XMLPacket", 0, FIDT_ASCII, QByteArray("<x:xmpmeta/>", 13));
    if (kinds & Exif) {
        // Reuses withExif on a bare start-of-image marker with orientation 6, big-endian. mid(6)
        // drops the marker, the APP1 marker and the length, leaving the payload from "Exif".
        const QByteArray jpeg = withExif(QByteArray("\xFF\xD8", 2), 6, true);
        setTag(source, FIMD_EXIF_RAW, "ExifRaw", 0, FIDT_BYTE, jpeg.mid(6));
    }
    if (kinds & Iptc) setTag(source, FIMD_IPTC, "Caption-Abstract", 0x0278, FIDT_ASCII, QByteArray("cap", 4));
    if (kinds & Icc) {
        // 300 bytes of one repeated value: the content is arbitrary, and only the bytes carried
        // into the file are compared.
        QByteArray profile(300, '\x07');
        FreeImage_CreateICCProfile(source, profile.data(), long(profile.size()));
    }
    auto metadata = std::make_unique<ImageMetadata>(source);
    FreeImage_Unload(source);
    return metadata;
}

// Today's path: exportImage's 24-bit bitmap composited over white, its metadata and density, then
// FreeImage's writer.
QByteArray saveThroughFreeImage(const QString& file, const QList<quint32>& px, int w, int h, int dpi, int quality,
                                const ImageMetadata* metadata)
{
    // FreeImage stores rows bottom-up, so source row y is written to scanline h-1-y.
    FIBITMAP* dib = FreeImage_Allocate(w, h, 24, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    for (int y = 0; y < h; ++y) {
        BYTE* dst = FreeImage_GetScanLine(dib, h - 1 - y);
        for (int x = 0; x < w; ++x, dst += 3) {
            // px holds 0xAARRGGBB; overWhite flattens the alpha onto white before the channels are
            // split.
            const quint32 p = imagefile_detail::overWhite(px[y * w + x]);
            dst[FI_RGBA_BLUE] = BYTE(p);
            dst[FI_RGBA_GREEN] = BYTE(p >> 8);
            dst[FI_RGBA_RED] = BYTE(p >> 16);
        }
    }
    if (metadata && metadata->bitmap()) FreeImage_CloneMetadata(dib, metadata->bitmap());
    // 39.3700787 inches per metre, truncated: 72 dpi gives 2834.6 and so 2834. Negative dpi
    // becomes 0.
    const unsigned dpm = unsigned(std::trunc(double(std::max(dpi, 0)) * 39.3700787));
    FreeImage_SetDotsPerMeterX(dib, dpm);
    FreeImage_SetDotsPerMeterY(dib, dpm);
    // Quality is clamped to 0..100 and then raised to at least 1: -5 and 0 give 1, 150 gives 100.
    const bool ok = writeImageFile(file, dib, std::max(1, std::clamp(quality, 0, 100)));
    FreeImage_Unload(dib);
    return ok ? readAll(file) : QByteArray();
}

QList<quint32> photoPixels(int w, int h, int alphaKind)
{
    QList<quint32> px(qsizetype(w) * h);
    // Seeded from the size, so both save paths and repeated runs see identical pixels.
    QRandomGenerator rng(quint32(w * 7 + h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const quint32 r = quint32(255 * x / std::max(1, w - 1)) & 255;
            const quint32 g = quint32(128 + int(90 * std::sin(x * 0.3 + y * 0.17))) & 255;
            // bounded(9u) adds 0..8 of noise to the blue ramp.
            const quint32 b = (quint32(y * 5) + rng.bounded(9u)) & 255;
            // 0 opaque; 1 a transparent band and a ramp of alpha in some rows; 2 all transparent.
            quint32 a = 255;
            // Every third row from row 1 gets alpha (x*37) & 255, e.g. x = 7 gives 259 & 255 = 3,
            // so partial and near-zero alpha both occur.
            if (alphaKind == 1 && y % 3 == 1) a = quint32((x * 37) & 255);
            if (alphaKind == 2) a = 0;
            // Packed as 0xAARRGGBB, the layout exportImage and overWhite read.
            px[qsizetype(y) * w + x] = a << 24 | r << 16 | g << 8 | b;
        }
    return px;
}

} // namespace

class TestJpegCodec : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The image library is initialised once before any test uses either path.
    void initTestCase() { initImageFileLibrary(); }
    void loadMatchesFreeImage_data();
    void loadMatchesFreeImage();
    void damagedLoadMatchesFreeImage_data();
    void damagedLoadMatchesFreeImage();
    void layoutsLeftToFreeImage();
    void saveMatchesFreeImage_data();
    void saveMatchesFreeImage();
    void saveFailureKeepsFile();
    void targetRefusalFails();
    void truncationIsReported();
};

void TestJpegCodec::loadMatchesFreeImage_data()
{
    QTest::addColumn<QByteArray>("file");
    const auto add = [](const char* name, const QByteArray& bytes) { QTest::newRow(name) << bytes; };
    Spec s;
    // Sizes that are not multiples of 8 or 16 make partial MCUs at the right and bottom edges;
    // 17x9 at 4:2:0 uses 2x1 MCUs of 16x16.
    for (const QSize size : {QSize(1, 1), QSize(7, 5), QSize(16, 16), QSize(17, 9), QSize(333, 211), QSize(1031, 23)}) {
        s.width = size.width();
        s.height = size.height();
        // Luma sampling against 1x1 chroma: 2,2 is 4:2:0, 2,1 is 4:2:2, 1,1 is 4:4:4, 1,2 is 4:4:0
        // and 4,1 is 4:1:1.
        for (const auto& [h, v, name] : {std::tuple{2, 2, "420"}, {2, 1, "422"}, {1, 1, "444"}, {1, 2, "440"},
                                        {4, 1, "411"}}) {
            s.hSamp = h;
            s.vSamp = v;
            QTest::addRow("%dx%d %s", size.width(), size.height(), name) << encodeWithCodec(s);
        }
    }
    // Resets the sampling and size the loop left behind.
    s = Spec{};
    s.width = 203;
    s.height = 117;
    Spec g = s;
    g.components = 1;
    add("grey", encodeWithCodec(g));
    g.progressive = true;
    add("grey progressive", encodeWithCodec(g));
    Spec p = s;
    p.progressive = true;
    add("progressive 420", encodeWithCodec(p));
    p.hSamp = p.vSamp = 1;
    add("progressive 444", encodeWithCodec(p));
    Spec r = s;
    r.restartRows = 1;
    add("restart every row", encodeWithCodec(r));
    Spec a = s;
    a.arithmetic = true;
    add("arithmetic", encodeWithCodec(a));
    Spec rgb = s;
    rgb.rgbColourSpace = true;
    rgb.hSamp = rgb.vSamp = 1;
    add("rgb colour space", encodeWithCodec(rgb));
    for (int q : {1, 30, 100}) {
        Spec qs = s;
        qs.quality = q;
        QTest::addRow("quality %d", q) << encodeWithCodec(qs);
    }
    add("comment", withComment(encodeWithCodec(s), "a note"));
    // All eight EXIF orientations in both TIFF byte orders.
    for (int o = 1; o <= 8; ++o)
        for (bool be : {false, true}) {
            Spec os = s;
            os.width = 37; // odd sizes show a wrong turn or flip
            os.height = 22;
            QTest::addRow("orientation %d %s", o, be ? "MM" : "II") << withExif(encodeWithCodec(os), o, be);
        }
    add("orientation 6, grey", withExif(encodeWithCodec(g), 6, false));
    // 9 lies outside 1..8.
    add("orientation 9 (none)", withExif(encodeWithCodec(s), 9, false));
    // Written by FreeImage itself (its JFIF density and quantisation).
    FIBITMAP* dib = FreeImage_Allocate(45, 31, 24);
    for (int y = 0; y < 31; ++y)
        for (int x = 0; x < 45 * 3; ++x)
            FreeImage_GetScanLine(dib, y)[x] = BYTE(x * 5 + y * 3);
    // 11811 dots per metre is about 300 dpi; Y differs so the two axes cannot be mixed up
    // unnoticed.
    FreeImage_SetDotsPerMeterX(dib, 11811);
    FreeImage_SetDotsPerMeterY(dib, 5000);
    FIMEMORY* mem = FreeImage_OpenMemory();
    FreeImage_SaveToMemory(FIF_JPEG, dib, mem, 90);
    BYTE* data = nullptr;
    DWORD size = 0;
    // data points into mem, so it is copied into the QByteArray before the memory is closed.
    FreeImage_AcquireMemory(mem, &data, &size);
    add("freeimage written, density", QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    FreeImage_CloseMemory(mem);
    FreeImage_Unload(dib);
}

void TestJpegCodec::loadMatchesFreeImage()
{
    QFETCH(QByteArray, file);
    FIBITMAP* expected = loadThroughFreeImage(file);
    ImageLoadStatus status;
    FIBITMAP* actual = loadDirect(file, &status);
    QVERIFY(expected);
    // Every file here is valid, so the direct path must report no error.
    QCOMPARE(int(status.error), int(ImageLoadError::None));
    const QString diff = difference(expected, actual);
    // Freed before QVERIFY2, which returns early on failure and would otherwise leak both bitmaps.
    FreeImage_Unload(expected);
    if (actual) FreeImage_Unload(actual);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TestJpegCodec::damagedLoadMatchesFreeImage_data()
{
    QTest::addColumn<QByteArray>("file");
    Spec s;
    s.width = 150;
    s.height = 90;
    const QByteArray good = encodeWithCodec(s);
    Spec p = s;
    p.progressive = true;
    const QByteArray progressive = encodeWithCodec(p);
    Spec r = s;
    r.restartRows = 2;
    const QByteArray restarts = encodeWithCodec(r);
    for (const auto& [name, bytes] : {std::pair{"baseline", good}, {"progressive", progressive}, {"restarts", restarts}}) {
        // Cuts at 30, 60, 95 and 99 percent of the file.
        for (int percent : {30, 60, 95, 99})
            QTest::addRow("%s cut at %d%%", name, percent) << bytes.left(bytes.size() * percent / 100);
        // Flipped bits in the entropy-coded data, and a stray marker in it.
        for (int at : {40, 70, 90}) {
            QByteArray flipped = bytes;
            const qsizetype i = flipped.size() * at / 100;
            // Two bytes seven apart get different XOR masks, damaging entropy-coded data past the
            // headers.
            flipped[i] = char(flipped[i] ^ 0x5A);
            flipped[i + 7] = char(flipped[i + 7] ^ 0x81);
            QTest::addRow("%s flipped at %d%%", name, at) << flipped;
            QByteArray marker = bytes;
            marker[i] = char(0xFF);
            // 0xFFD3 is a restart marker, RST3, placed where the decoder does not expect one.
            marker[i + 1] = char(0xD3);
            QTest::addRow("%s stray marker at %d%%", name, at) << marker;
        }
    }
    QTest::newRow("header only") << good.left(300);
    QTest::newRow("start of image only") << good.left(2);
    QByteArray zeroSize = good;
    const qsizetype sof = zeroSize.indexOf(QByteArray("\xFF\xC0", 2));
    // SOF0 is marker, two length bytes, one precision byte, then the two-byte height, so offsets 5
    // and 6 set the height to 0.
    zeroSize[sof + 5] = 0; // height
    zeroSize[sof + 6] = 0;
    QTest::newRow("zero height") << zeroSize;
    QByteArray badTable = good;
    const qsizetype dht = badTable.indexOf(QByteArray("\xFF\xC4", 2));
    // Offset 5 of a DHT segment is the count of one-bit codes; 255 is more than a one-bit code
    // length allows.
    badTable[dht + 5] = char(0xFF); // a code count beyond the table
    QTest::newRow("bad huffman table") << badTable;
}

void TestJpegCodec::damagedLoadMatchesFreeImage()
{
    QFETCH(QByteArray, file);
    FIBITMAP* expected = loadThroughFreeImage(file);
    ImageLoadStatus status;
    FIBITMAP* actual = loadDirect(file, &status);
    // When FreeImage rejects a file, the direct path must also give no bitmap and a non-None
    // error. Otherwise both bitmaps, including partial decodes, must match.
    if (!expected) {
        QVERIFY(!actual);
        QVERIFY(status.error != ImageLoadError::None);
        return;
    }
    const QString diff = difference(expected, actual);
    FreeImage_Unload(expected);
    if (actual) FreeImage_Unload(actual);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

// CMYK goes through FreeImage (with its accurate settings), so it loads exactly as FreeImage loads it.
void TestJpegCodec::layoutsLeftToFreeImage()
{
    Spec s;
    s.components = 4;
    s.width = 41;
    s.height = 19;
    const QByteArray cmyk = encodeWithCodec(s);
    QBuffer buffer;
    buffer.setData(cmyk);
    buffer.open(QIODevice::ReadOnly);
    bool called = false;
    // For four components decodeBgra returns NotHandled without calling the target callback, and
    // loadDirect must still give FreeImage's result.
    QCOMPARE(jpeg_codec::decodeBgra(buffer, [&](int, int) {
                 called = true;
                 return jpeg_codec::RowTarget{};
             }),
             jpeg_codec::DecodeResult::NotHandled);
    QVERIFY(!called);
    FIBITMAP* expected = loadThroughFreeImage(cmyk);
    FIBITMAP* actual = loadDirect(cmyk);
    const QString diff = difference(expected, actual);
    if (expected) FreeImage_Unload(expected);
    if (actual) FreeImage_Unload(actual);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

// A refused target stops before any pixel is written; the size it was offered is the image's.
void TestJpegCodec::targetRefusalFails()
{
    Spec s;
    s.width = 29;
    s.height = 13;
    QBuffer buffer;
    buffer.setData(encodeWithCodec(s));
    buffer.open(QIODevice::ReadOnly);
    QSize offered;
    // An empty RowTarget refuses the image, and decodeBgra must then report Failed.
    QCOMPARE(jpeg_codec::decodeBgra(buffer, [&](int w, int h) {
                 offered = QSize(w, h);
                 return jpeg_codec::RowTarget{};
             }),
             jpeg_codec::DecodeResult::Failed);
    // The callback was offered the image's own size.
    QCOMPARE(offered, QSize(29, 13));
}

// A file cut short decodes (the rows it does not reach grey) and says so; a whole one does not.
void TestJpegCodec::truncationIsReported()
{
    Spec s;
    s.width = 120;
    s.height = 80;
    for (bool progressive : {false, true}) {
        s.progressive = progressive;
        const QByteArray whole = encodeWithCodec(s);
        // Cutting two bytes removes the end-of-image marker libjpeg writes last; cutting half
        // loses scan data. Both must decode but report DecodedIncomplete.
        for (const auto& [bytes, expected] : {std::pair{whole, jpeg_codec::DecodeResult::Decoded},
                                              {whole.left(whole.size() - 2), jpeg_codec::DecodeResult::DecodedIncomplete},
                                              {whole.left(whole.size() / 2), jpeg_codec::DecodeResult::DecodedIncomplete}}) {
            QBuffer buffer;
            buffer.setData(bytes);
            buffer.open(QIODevice::ReadOnly);
            // The target holds the whole image in four-byte pixels with a stride of w*4.
            std::vector<uchar> pixels(size_t(s.width) * s.height * 4);
            const jpeg_codec::DecodeResult result = jpeg_codec::decodeBgra(buffer, [&](int w, int) {
                return jpeg_codec::RowTarget{pixels.data(), qptrdiff(w) * 4};
            });
            QCOMPARE(int(result), int(expected));
        }
    }
}

void TestJpegCodec::saveMatchesFreeImage_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("quality");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("alpha");
    QTest::addColumn<int>("metadata");
    // The same edge-MCU sizes as the load tests, at quality 80 and 72 dpi.
    for (const QSize size : {QSize(1, 1), QSize(7, 5), QSize(16, 16), QSize(17, 9), QSize(333, 211), QSize(1031, 23)})
        QTest::addRow("%dx%d", size.width(), size.height()) << size << 80 << 72 << 0 << int(NoMetadata);
    // Qualities out of range must be clamped the same way saveThroughFreeImage clamps them.
    for (int q : {-5, 0, 1, 50, 75, 99, 100, 150})
        QTest::addRow("quality %d", q) << QSize(61, 40) << q << 72 << 0 << int(NoMetadata);
    // 100000 dpi exceeds the 16-bit JFIF density field.
    for (int dpi : {0, 1, 96, 300, 2400, 100000})
        QTest::addRow("%d dpi", dpi) << QSize(20, 20) << 80 << dpi << 0 << int(NoMetadata);
    QTest::newRow("alpha ramp rows") << QSize(53, 30) << 80 << 72 << 1 << int(NoMetadata);
    QTest::newRow("fully transparent") << QSize(53, 30) << 80 << 72 << 2 << int(NoMetadata);
    const std::pair<const char*, int> kinds[] = {{"comment", Comment},
                                                  {"xmp", Xmp},
                                                  {"exif", Exif},
                                                  {"comment xmp exif", Comment | Xmp | Exif},
                                                  {"iptc", Iptc},
                                                  {"icc", Icc},
                                                  {"all", Comment | Xmp | Exif | Iptc | Icc}};
    for (const auto& [name, kind] : kinds)
        QTest::addRow("metadata %s", name) << QSize(33, 21) << 80 << 72 << 0 << kind;
}

void TestJpegCodec::saveMatchesFreeImage()
{
    QFETCH(QSize, size);
    QFETCH(int, quality);
    QFETCH(int, dpi);
    QFETCH(int, alpha);
    QFETCH(int, metadata);
    QTemporaryDir dir;
    const QList<quint32> px = photoPixels(size.width(), size.height(), alpha);
    const auto md = metadataOf(metadata);
    const QByteArray expected =
        saveThroughFreeImage(dir.filePath("old.jpg"), px, size.width(), size.height(), dpi, quality, md.get());
    QVERIFY(!expected.isEmpty());
    // The JFIF density is 16 bits: beyond 65535 dpi it holds 65535 (the codec library's cast wraps).
    QByteArray wanted = expected;
    if (dpi > 65535) {
        // The JFIF identifier starts at offset 6, after SOI, the APP0 marker and the length. The
        // version and units bytes follow, then X and Y density at 14..17, set to FF FF each for
        // 65535.
        QCOMPARE(wanted.mid(6, 5), QByteArray("JFIF\0", 5));
        wanted.replace(14, 4, QByteArray(4, char(0xFF)));
    }
    SaveSettings settings;
    settings.format = SaveSettings::Jpg;
    settings.quality = quality;
    // Both settings must give the oracle's bytes, since alpha is flattened onto white either way.
    for (bool storeAlpha : {false, true}) { // JPEG has no alpha either way
        settings.storeAlpha = storeAlpha;
        // An upper-case extension must still select the JPEG writer.
        const QString file = dir.filePath(QStringLiteral("new%1.JPG").arg(storeAlpha));
        QVERIFY(exportImage(file, px.constData(), size.width(), size.height(), dpi, settings, md.get()));
        const QByteArray actual = readAll(file);
        // The sizes are compared first, so a mismatch reports the two lengths rather than only
        // failing the byte comparison.
        QCOMPARE(actual.size(), wanted.size());
        QVERIFY(actual == wanted);
    }
}

// A file that cannot be written leaves the old one as it was.
void TestJpegCodec::saveFailureKeepsFile()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("keep.jpg");
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    SaveSettings settings;
    settings.format = SaveSettings::Jpg;
    const QList<quint32> px = photoPixels(8, 8, 0);
    // A height of 0 and a path inside a missing directory must both fail.
    QVERIFY(!exportImage(file, px.constData(), 8, 0, 72, settings, nullptr));
    QVERIFY(!exportImage(dir.filePath("missing/dir.jpg"), px.constData(), 8, 8, 72, settings, nullptr));
    // The earlier failed save to this name must not have touched its three bytes.
    QCOMPARE(readAll(file), QByteArray("old"));
}

// No GUI application object is created; the tests need only the core and test libraries.
QTEST_GUILESS_MAIN(TestJpegCodec)
#include "tst_jpegcodec.moc"
