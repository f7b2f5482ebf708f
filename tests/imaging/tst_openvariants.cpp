// Opening fidelity: the variants of the offered formats that cameras, scanners and common tools
// write, opened in process (loadImageFile) and through the decoder process, against the pixels an
// independent decoder gives (djpeg with the accurate DCT, ImageMagick, Pillow, tifffile's samples,
// icotool, or the pixels the script encoded), within 1 level (3 for lossy files). The files and
// references are made at test time by tests/imaging/variants/make-variants.py and
// fidelity_variants.py (which checks each reference against every independent decoder that reads the
// file). Damaged forms give "damaged" (the bitmap and icon readers' with their cause); valid layouts
// we do not read give "unsupported" with the layout named.
#include "imaging/ImageFile.h"
#include "imaging/codecs/BmpCodec.h"
#include "imaging/codecs/IcoCodec.h"
#include "imaging/codecs/TiffLayout.h"
#include "imaging/decoder/DecoderProcess.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <FreeImage.h>

#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace {

struct Reference
{
    int width = 0;
    int height = 0;
    QByteArray rgba; // rows top first, R, G, B, A
};

// The script's references: PAM, 8-bit RGB_ALPHA.
Reference readPam(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray data = f.readAll();
    const qsizetype end = data.indexOf("ENDHDR\n");
    if (!data.startsWith("P7\n") || end < 0) return {};
    Reference r;
    int depth = 0;
    for (const QByteArray& line : data.left(end).split('\n')) {
        const QList<QByteArray> kv = line.split(' ');
        if (kv.size() != 2) continue;
        if (kv[0] == "WIDTH") r.width = kv[1].toInt();
        if (kv[0] == "HEIGHT") r.height = kv[1].toInt();
        if (kv[0] == "DEPTH") depth = kv[1].toInt();
    }
    r.rgba = data.mid(end + 7);
    if (depth != 4 || r.rgba.size() != qsizetype(r.width) * r.height * 4) return {};
    return r;
}

// Empty when every pixel of the bitmap (32-bit B, G, R, A, top row in scan line 0) is within the
// tolerance of the reference; else the number of pixels off and the worst one. With hiddenColour
// false, pixels transparent in both compare only their alpha.
QString compare(FIBITMAP* dib, const Reference& ref, int tolerance, bool hiddenColour)
{
    if (!dib) return QStringLiteral("no bitmap");
    if (FreeImage_GetImageType(dib) != FIT_BITMAP || FreeImage_GetBPP(dib) != 32) return QStringLiteral("not 32-bit");
    if (int(FreeImage_GetWidth(dib)) != ref.width || int(FreeImage_GetHeight(dib)) != ref.height)
        return QStringLiteral("size %1 x %2, expected %3 x %4")
            .arg(FreeImage_GetWidth(dib))
            .arg(FreeImage_GetHeight(dib))
            .arg(ref.width)
            .arg(ref.height);
    int off = 0, worst = -1, worstX = 0, worstY = 0;
    quint32 worstGot = 0, worstWant = 0;
    for (int y = 0; y < ref.height; ++y) {
        const BYTE* line = FreeImage_GetScanLine(dib, y);
        for (int x = 0; x < ref.width; ++x) {
            const BYTE* p = line + 4 * x;
            const auto* e = reinterpret_cast<const uchar*>(ref.rgba.constData()) + (qsizetype(y) * ref.width + x) * 4;
            const int got[4] = {p[FI_RGBA_RED], p[FI_RGBA_GREEN], p[FI_RGBA_BLUE], p[FI_RGBA_ALPHA]};
            int d = std::abs(got[3] - e[3]);
            if (hiddenColour || got[3] != 0 || e[3] != 0)
                for (int c = 0; c < 3; ++c)
                    d = std::max(d, std::abs(got[c] - e[c]));
            if (d > tolerance) ++off;
            if (d > worst) {
                worst = d;
                worstX = x;
                worstY = y;
                worstGot = quint32(got[3]) << 24 | quint32(got[0]) << 16 | quint32(got[1]) << 8 | quint32(got[2]);
                worstWant = quint32(e[3]) << 24 | quint32(e[0]) << 16 | quint32(e[1]) << 8 | e[2];
            }
        }
    }
    if (off == 0) return QString();
    return QStringLiteral("%1 pixels off by more than %2; worst at %3,%4: %5, expected %6 (ARGB)")
        .arg(off)
        .arg(tolerance)
        .arg(worstX)
        .arg(worstY)
        .arg(worstGot, 8, 16, QLatin1Char('0'))
        .arg(worstWant, 8, 16, QLatin1Char('0'));
}

QByteArray readFile(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& file, const QByteArray& bytes)
{
    QFile f(file);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

void put32(QByteArray& b, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

void put16(QByteArray& b, int at, quint32 v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
}

// The variants: file name (in the script's folder), tolerance, whether masked pixels keep a colour.
struct Variant
{
    QString file;
    int tolerance;
    bool hiddenColour;
};

QList<Variant> variants()
{
    QList<Variant> v;
    const auto add = [&](const QString& file, int tolerance, bool hiddenColour = true) {
        v.append({file, tolerance, hiddenColour});
    };
    for (const char* name : {"jpeg-420", "jpeg-422", "jpeg-444", "jpeg-grey", "jpeg-cmyk", "jpeg-progressive"})
        add(QString::fromLatin1(name) + ".jpg", 3);
    for (int o = 1; o <= 8; ++o)
        add(QStringLiteral("jpeg-orientation-%1.jpg").arg(o), 3);
    for (const char* name : {"tiff-unassociated", "tiff-associated", "tiff-associated-lzw", "tiff-associated-16"})
        add(QString::fromLatin1(name) + ".tif", 1);
    for (int o = 1; o <= 8; ++o) {
        add(QStringLiteral("tiff-rgb-orientation-%1.tif").arg(o), 1);
        add(QStringLiteral("tiff-ycbcr-orientation-%1.tif").arg(o), 3);
    }
    for (const char* name : {"bmp-12-os2", "bmp-40-24bit", "bmp-40-8bit", "bmp-40-rle8", "bmp-40-rle4",
                             "bmp-40-rle8-delta", "bmp-40-top-down", "bmp-40-555-bitfields", "bmp-40-565-bitfields",
                             "bmp-40-32bit-no-alpha", "bmp-52-24bit", "bmp-56-32bit-alpha", "bmp-108-32bit-alpha",
                             "bmp-124-24bit", "bmp-124-32bit-alpha", "bmp-124-32bit-zero-alpha", "bmp-124-565",
                             "bmp-124-1555", "bmp-40-4444-alpha-bitfields", "bmp-124-rle8", "bmp-124-32bit-abgr",
                             "bmp-56-32bit-rgba", "bmp-124-32bit-no-alpha-mask", "bmp-108-32bit-alpha-first",
                             "bmp-124-231", "bmp-124-4444"})
        add(QString::fromLatin1(name) + ".bmp", 1);
    // Pixels an icon's mask hides keep whatever colour the writer left: only their alpha counts.
    for (const char* name : {"ico-multi-size", "ico-png-entry", "ico-palette-8-mask", "ico-palette-4-mask",
                             "ico-same-size-deeper"})
        add(QString::fromLatin1(name) + ".ico", 1, false);
    // Written by fidelity_variants.py: TIFF layouts (16-bit and low-bit greyscale, tiles of separate
    // planes, L*a*b*, extra samples that are not alpha), DDS, Targa, GIF, JPEG 2000, PNG orientation,
    // greyscale PNG transparency, PGM and PBM, floating-point TIFF.
    for (const char* name :
         {"tiff-grey16-le", "tiff-grey16-be", "tiff-grey16-lzw", "tiff-grey16-deflate", "tiff-grey16-strips",
          "tiff-grey12-in-16", "tiff-tiled-planar-rgb8", "tiff-tiled-planar-rgb8-lzw", "tiff-tiled-planar-rgba8-lzw",
          "tiff-tiled-planar-rgb16-lzw", "tiff-tiled-planar-rgba16", "tiff-grey2-min-is-black-fill1",
          "tiff-grey2-min-is-black-fill2", "tiff-grey2-min-is-white-fill1", "tiff-grey2-min-is-white-fill2",
          "tiff-grey4-min-is-black-fill1", "tiff-grey4-min-is-black-fill2", "tiff-grey4-min-is-white-fill1",
          "tiff-grey4-min-is-white-fill2", "tiff-cielab8", "tiff-icclab8", "tiff-extra-unspecified",
          "tiff-grey-extra-unspecified", "tiff-multipage-first", "tiff-icc-profile", "tiff-bits-per-sample-once",
          "tiff-grey12", "tiff-palette-alpha"})
        add(QString::fromLatin1(name) + ".tif", 1);
    add(QStringLiteral("png-grey16.png"), 1);
    for (const char* name :
         {"dds-dx10-bc1", "dds-dx10-bc1-srgb", "dds-dx10-bc2", "dds-dx10-bc3", "dds-dx10-bc4", "dds-dx10-bc5",
          "dds-dx10-bc5-typeless", "dds-dx10-bc5-snorm", "dds-dx10-bc7", "dds-dx10-bc7-srgb", "dds-dx10-bc7-typeless",
          "dds-ati1", "dds-ati2", "dds-dx10-rgba8", "dds-dx10-rgba8-srgb", "dds-l8", "dds-l8a8", "dds-dxt1-mipmaps",
          "dds-dxt5-mipmaps", "dds-bc7-mipmaps", "dds-bgra-mipmaps", "dds-l8-no-mask", "dds-l8-rgb-flag",
          "dds-bgra-no-masks"})
        add(QString::fromLatin1(name) + ".dds", 1);
    for (const char* name : {"tga-grey-alpha", "tga-grey-alpha-rle"})
        add(QString::fromLatin1(name) + ".tga", 1);
    // Pixels a GIF's transparent index hides have no colour.
    for (const char* name : {"gif-frame-inside", "gif-frame-inside-transparent", "gif-frame-beyond",
                             "gif-frame-beyond-transparent"})
        add(QString::fromLatin1(name) + ".gif", 1, false);
    for (const char* name : {"jp2-grey.jp2", "j2k-grey.j2k", "jp2-grey-alpha.jp2"})
        add(QString::fromLatin1(name), 1);
    for (int o = 1; o <= 8; ++o)
        add(QStringLiteral("png-exif-orientation-%1.png").arg(o), 1);
    for (const char* name : {"tiff-tiled-jpeg-cmyk", "tiff-tiled-ycbcr-jpeg", "tiff-tiled-ycbcr-jpeg-icc"})
        add(QString::fromLatin1(name) + ".tif", 3);
    // Floating-point TIFFs: 0 to 1 as 0 to 255, clamped.
    for (int bits : {32, 64})
        for (const char* kind : {"grey", "rgb"})
            for (const char* predictor : {"", "-horizontal", "-floating"})
                add(QStringLiteral("tiff-float%1-%2%3.tif").arg(bits).arg(QLatin1String(kind), QLatin1String(predictor)), 1);
    // Greyscale PNGs whose tRNS grey value is transparent (its pixels' colour does not count).
    for (int depth : {1, 2, 4, 8, 16})
        add(QStringLiteral("png-grey%1-trns.png").arg(depth), 1, false);
    // The same with a gAMA chunk: the tRNS grey names a stored sample.
    for (int depth : {1, 2, 4, 8})
        add(QStringLiteral("png-grey%1-gamma-trns.png").arg(depth), 1, false);
    for (const char* name : {"pgm-binary8.pgm", "pgm-text8.pgm", "pgm-binary16.pgm", "pgm-text16.pgm",
                             "pbm-binary.pbm", "pbm-text.pbm"})
        add(QString::fromLatin1(name), 1);
    return v;
}

} // namespace

class TestOpenVariants : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
    // Results of the decoder process, by file name: decoded all at once, a few processes at a time
    // (each start-up costs a sanitized process's start, which would otherwise dominate).
    std::map<QString, std::pair<FIBITMAP*, ImageLoadStatus>> isolated;

    void decodeIsolated(const QStringList& files)
    {
        std::mutex mutex;
        std::atomic_int next{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = next++; i < files.size(); i = next++) {
                    ImageLoadStatus status;
                    FIBITMAP* dib = decodeImageIsolated(path(files[i]), &status);
                    std::lock_guard<std::mutex> lock(mutex);
                    isolated[files[i]] = {dib, status};
                }
            });
        for (std::thread& t : threads)
            t.join();
    }

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void opensLikeIndependentDecoders_data();
    void opensLikeIndependentDecoders();
    void bitmapsMatchCodecLibraryWhereItOpens_data();
    void bitmapsMatchCodecLibraryWhereItOpens();
    void damagedBitmapsGiveTheirCause_data();
    void damagedBitmapsGiveTheirCause();
    void damagedIconsGiveTheirCause_data();
    void damagedIconsGiveTheirCause();
    void layoutsLeftAsideAreUnsupported_data();
    void layoutsLeftAsideAreUnsupported();
    void validLayoutsNotReadAreUnsupported_data();
    void validLayoutsNotReadAreUnsupported();
    void damagedFormsSayDamaged_data();
    void damagedFormsSayDamaged();
    void cutAndSpoiltFormsFailCleanly_data();
    void cutAndSpoiltFormsFailCleanly();
    void iconEntryChoice_data();
    void iconEntryChoice();
    void tiffLayoutFields_data();
    void tiffLayoutFields();
    void savedTiffIsUpright();
};

void TestOpenVariants::initTestCase()
{
    QVERIFY(dir.isValid());
    initImageFileLibrary();
    setDecoderExecutable(QStringLiteral(MORVANTA_DECODER_EXECUTABLE));
    QProcess script;
    // Debian's interpreter, where Debian's Python packages (numpy, Pillow, tifffile) are installed.
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                             : QStringLiteral("python3");
    script.start(python, {QStringLiteral(MORVANTA_VARIANT_SCRIPT), dir.path()});
    QVERIFY2(script.waitForFinished(300000), "the variant script did not finish");
    QVERIFY2(script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0,
             script.readAllStandardError().constData());
    QStringList files;
    for (const Variant& v : variants()) {
        QVERIFY2(QFile::exists(path(v.file)), qPrintable(v.file));
        files.append(v.file);
    }
    decodeIsolated(files);
}

void TestOpenVariants::cleanupTestCase()
{
    for (auto& [name, result] : isolated)
        if (result.first) FreeImage_Unload(result.first);
}

void TestOpenVariants::opensLikeIndependentDecoders_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("tolerance");
    QTest::addColumn<bool>("hiddenColour");
    for (const Variant& v : variants())
        QTest::newRow(qPrintable(v.file)) << v.file << v.tolerance << v.hiddenColour;
}

void TestOpenVariants::opensLikeIndependentDecoders()
{
    QFETCH(QString, file);
    QFETCH(int, tolerance);
    QFETCH(bool, hiddenColour);
    const Reference ref = readPam(path(QFileInfo(file).completeBaseName() + ".pam"));
    QVERIFY(ref.width > 0);

    ImageLoadStatus status;
    FIBITMAP* local = loadImageFile(path(file), &status);
    QCOMPARE(int(status.error), int(ImageLoadError::None));
    const QString inProcess = compare(local, ref, tolerance, hiddenColour);
    if (local) FreeImage_Unload(local);
    QVERIFY2(inProcess.isEmpty(), qPrintable(QStringLiteral("in process: ") + inProcess));

    const auto& [child, childStatus] = isolated.at(file);
    QCOMPARE(int(childStatus.error), int(ImageLoadError::None));
    const QString throughDecoder = compare(child, ref, tolerance, hiddenColour);
    QVERIFY2(throughDecoder.isEmpty(), qPrintable(QStringLiteral("decoder process: ") + throughDecoder));
}

// Where the codec library opens a bitmap file too, our reader gives exactly its pixels (after the
// bridge's conversion to 32 bits top-down): nothing that opened before changes.
void TestOpenVariants::bitmapsMatchCodecLibraryWhereItOpens_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("tolerance");
    for (const char* name : {"bmp-12-os2", "bmp-40-24bit", "bmp-40-8bit", "bmp-40-top-down"})
        QTest::newRow(name) << QString::fromLatin1(name) + ".bmp" << 0;
    // The codec library widens 5 and 6-bit channels rounding down, we to nearest.
    for (const char* name : {"bmp-40-555-bitfields", "bmp-40-565-bitfields"})
        QTest::newRow(name) << QString::fromLatin1(name) + ".bmp" << 1;
}

void TestOpenVariants::bitmapsMatchCodecLibraryWhereItOpens()
{
    QFETCH(QString, file);
    QFETCH(int, tolerance);
    const QByteArray name = QFile::encodeName(path(file));
    FIBITMAP* theirs = imagefile_detail::finishLoadedBitmap(FreeImage_Load(FIF_BMP, name.constData(), 0), FIF_BMP);
    FIBITMAP* ours = loadImageFile(path(file));
    QString diff;
    if (!theirs || !ours) {
        diff = QStringLiteral("refused: codec library %1, ours %2").arg(!theirs).arg(!ours);
    } else if (FreeImage_GetDotsPerMeterX(ours) != FreeImage_GetDotsPerMeterX(theirs) ||
               FreeImage_GetDotsPerMeterY(ours) != FreeImage_GetDotsPerMeterY(theirs)) {
        diff = QStringLiteral("resolution");
    } else {
        // The codec library's pixels as the reference.
        Reference ref;
        ref.width = int(FreeImage_GetWidth(theirs));
        ref.height = int(FreeImage_GetHeight(theirs));
        for (int y = 0; y < ref.height; ++y)
            for (int x = 0; x < ref.width; ++x) {
                const BYTE* p = FreeImage_GetScanLine(theirs, y) + 4 * x;
                ref.rgba += char(p[FI_RGBA_RED]);
                ref.rgba += char(p[FI_RGBA_GREEN]);
                ref.rgba += char(p[FI_RGBA_BLUE]);
                ref.rgba += char(p[FI_RGBA_ALPHA]);
            }
        diff = compare(ours, ref, tolerance, true);
    }
    if (ours) FreeImage_Unload(ours);
    if (theirs) FreeImage_Unload(theirs);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TestOpenVariants::damagedBitmapsGiveTheirCause_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("cause");
    const QByteArray rgb = readFile(path("bmp-40-24bit.bmp"));
    const QByteArray pal = readFile(path("bmp-40-8bit.bmp"));
    const QByteArray rle8 = readFile(path("bmp-40-rle8.bmp"));
    const QByteArray rle4 = readFile(path("bmp-40-rle4.bmp"));
    const QByteArray v3 = readFile(path("bmp-56-32bit-alpha.bmp"));
    const QByteArray b565 = readFile(path("bmp-40-565-bitfields.bmp"));
    QVERIFY(!rgb.isEmpty() && !pal.isEmpty() && !rle8.isEmpty() && !rle4.isEmpty() && !v3.isEmpty() && !b565.isEmpty());
    const int header = int(bmp_codec::Cause::Header);
    QTest::newRow("file header only") << rgb.left(14) << header;
    QTest::newRow("info header cut short") << rgb.left(30) << header;
    QByteArray b = rgb;
    put32(b, 18, 0);
    QTest::newRow("zero width") << b << header;
    b = rgb;
    put32(b, 22, 0);
    QTest::newRow("zero height") << b << header;
    b = rgb;
    put16(b, 28, 7);
    QTest::newRow("7 bits per pixel") << b << header;
    b = rgb;
    put32(b, 30, 1);
    QTest::newRow("RLE8 at 24 bits") << b << header;
    b = rgb;
    put32(b, 30, 9);
    QTest::newRow("unknown compression") << b << header;
    b = rgb;
    put32(b, 14, 41);
    QTest::newRow("header size 41") << b << header;
    b = rgb;
    put32(b, 10, 0x7FFFFFF0);
    QTest::newRow("pixels beyond the file") << b << int(bmp_codec::Cause::Truncated);
    QTest::newRow("palette cut short") << pal.left(14 + 40 + 30) << int(bmp_codec::Cause::Palette);
    QTest::newRow("rows cut short") << rgb.left(rgb.size() - 200) << int(bmp_codec::Cause::Truncated);
    QTest::newRow("8-bit rows cut short") << pal.left(pal.size() - 40) << int(bmp_codec::Cause::Truncated);
    b = v3;
    put32(b, 14 + 40, 0x00F0F000);
    QTest::newRow("red mask in two runs") << b << int(bmp_codec::Cause::BitFields);
    b = b565;
    put32(b, 14 + 40, 0x1F800);
    QTest::newRow("mask beyond 16 bits") << b << int(bmp_codec::Cause::BitFields);
    const auto dataAt = [](const QByteArray& file) { return int(uchar(file[10])) | int(uchar(file[11])) << 8; };
    QTest::newRow("RLE8 cut short") << rle8.left((dataAt(rle8) + rle8.size()) / 2) << int(bmp_codec::Cause::RleData);
    QTest::newRow("RLE4 cut short") << rle4.left((dataAt(rle4) + rle4.size()) / 2) << int(bmp_codec::Cause::RleData);
    b = rle8;
    put32(b, 18, 16000);
    put32(b, 22, 16000);
    QTest::newRow("RLE8 of 16000 x 16000 in a kilobyte") << b << int(bmp_codec::Cause::Truncated);
    // An absolute run that claims more bytes than are left.
    b = rle8.left(dataAt(rle8)) + QByteArray("\x00\xF0\x01\x02", 4);
    QTest::newRow("absolute run past the data") << b << int(bmp_codec::Cause::RleData);
}

void TestOpenVariants::damagedBitmapsGiveTheirCause()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, cause);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    bmp_codec::Result result;
    FIBITMAP* dib = bmp_codec::decodeFile(buffer, &result);
    if (dib) FreeImage_Unload(dib);
    QVERIFY(!dib);
    QCOMPARE(int(result.status), int(bmp_codec::Status::Damaged));
    QCOMPARE(int(result.cause), cause);

    QVERIFY(writeFile(path("damaged.bmp"), bytes));
    ImageLoadStatus status;
    QVERIFY(!loadImageFile(path("damaged.bmp"), &status));
    QCOMPARE(int(status.error), int(ImageLoadError::Damaged));
    // Rows the bytes cannot hold are told with the declared size.
    if (cause == int(bmp_codec::Cause::Truncated)) {
        QVERIFY(status.width > 0 && status.height > 0);
        QCOMPARE(status.fileSize, qint64(bytes.size()));
    }
    ImageLoadStatus childStatus;
    FIBITMAP* child = decodeImageIsolated(path("damaged.bmp"), &childStatus);
    QVERIFY(!child);
    QCOMPARE(int(childStatus.error), int(ImageLoadError::Damaged));
}

void TestOpenVariants::damagedIconsGiveTheirCause_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("cause");
    const QByteArray pal = readFile(path("ico-palette-8-mask.ico"));
    const QByteArray multi = readFile(path("ico-multi-size.ico"));
    const QByteArray png = readFile(path("ico-png-entry.ico"));
    QVERIFY(!pal.isEmpty() && !multi.isEmpty() && !png.isEmpty());
    QTest::newRow("directory cut short") << multi.left(20) << int(bmp_codec::Cause::Header);
    QByteArray b = pal;
    put16(b, 2, 2); // a cursor file
    // A cursor named .ico is no format the editor offers: the file reads as not an image it can open.
    QTest::newRow("not an icon directory") << b << int(bmp_codec::Cause::Header);
    b = pal;
    put32(b, 6 + 12, quint32(pal.size())); // the only image starts at the end of the file
    QTest::newRow("image beyond the file") << b << int(bmp_codec::Cause::IconDirectory);
    b = pal;
    put32(b, 6 + 8, 0x7FFFFFFF);
    QTest::newRow("image size beyond the file") << b << int(bmp_codec::Cause::IconDirectory);
    // The mask cut short: the image's recorded size shrinks with the file.
    b = pal.left(pal.size() - 64);
    put32(b, 6 + 8, quint32(b.size() - 22));
    QTest::newRow("mask cut short") << b << int(bmp_codec::Cause::Mask);
    b = pal.left(pal.size() - 64 - 600);
    put32(b, 6 + 8, quint32(b.size() - 22));
    QTest::newRow("colour rows cut short") << b << int(bmp_codec::Cause::Truncated);
    b = pal;
    put32(b, 22 + 16, 1); // RLE8 compression: icon rows are never compressed
    QTest::newRow("compressed image") << b << int(bmp_codec::Cause::Header);
    b = pal;
    put32(b, 22, 0); // the image's header size (right after the one-entry directory)
    QTest::newRow("image header size 0") << b << int(bmp_codec::Cause::Header);
    // The largest image is a PNG whose pixel data is spoilt: damaged, not another image instead.
    b = png;
    const qsizetype idat = b.indexOf("IDAT");
    QVERIFY(idat > 0);
    for (int i = 0; i < 16; ++i)
        b[idat + 4 + i] = char(0xA5 ^ i);
    QTest::newRow("PNG image spoilt") << b << int(bmp_codec::Cause::None);
}

void TestOpenVariants::damagedIconsGiveTheirCause()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, cause);
    QVERIFY(writeFile(path("damaged.ico"), bytes));
    ImageLoadStatus status;
    FIBITMAP* dib = loadImageFile(path("damaged.ico"), &status);
    if (dib) FreeImage_Unload(dib);
    QVERIFY(!dib);
    const bool isIcon = bytes.size() >= 4 && bytes[2] == 1 && bytes[3] == 0;
    const ImageLoadError expected = isIcon ? ImageLoadError::Damaged : ImageLoadError::Unsupported;
    QCOMPARE(int(status.error), int(expected));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    bmp_codec::Result result;
    const auto noPng = [](QIODevice&, bmp_codec::Result* r) -> FIBITMAP* {
        r->status = bmp_codec::Status::Damaged;
        return nullptr;
    };
    QVERIFY(!ico_codec::decodeFile(buffer, &result, noPng));
    QCOMPARE(int(result.status), int(bmp_codec::Status::Damaged));
    QCOMPARE(int(result.cause), cause);
    ImageLoadStatus childStatus;
    FIBITMAP* child = decodeImageIsolated(path("damaged.ico"), &childStatus);
    QVERIFY(!child);
    QCOMPARE(int(childStatus.error), int(expected));
}

// Bitmaps holding a JPEG or PNG stream, and OS/2 2.x headers: neither our reader nor the codec
// library reads them, and they are refused as unsupported rather than damaged.
void TestOpenVariants::layoutsLeftAsideAreUnsupported_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray rgb = readFile(path("bmp-40-24bit.bmp"));
    QVERIFY(!rgb.isEmpty());
    for (const auto& [name, compression] : {std::pair{"embedded JPEG", 4}, {"embedded PNG", 5}}) {
        QByteArray b = rgb;
        put16(b, 28, 0);
        put32(b, 30, quint32(compression));
        QTest::newRow(name) << b;
    }
    // A 64-byte header: the 40-byte one and 24 bytes more, the pixels after them.
    QByteArray os2 = rgb.left(14 + 40) + QByteArray(24, '\0') + rgb.mid(14 + 40);
    put32(os2, 14, 64);
    put32(os2, 10, 14 + 64);
    QTest::newRow("OS/2 2.x header") << os2;
}

void TestOpenVariants::layoutsLeftAsideAreUnsupported()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(writeFile(path("aside.bmp"), bytes));
    ImageLoadStatus status;
    QVERIFY(!loadImageFile(path("aside.bmp"), &status));
    QCOMPARE(int(status.error), int(ImageLoadError::Unsupported));
    ImageLoadStatus childStatus;
    QVERIFY(!decodeImageIsolated(path("aside.bmp"), &childStatus));
    QCOMPARE(int(childStatus.error), int(ImageLoadError::Unsupported));
}

// Valid files in layouts we do not read: refused as unsupported with the layout named, in process,
// through the decoder process and in a thumbnail batch; never "damaged".
void TestOpenVariants::validLayoutsNotReadAreUnsupported_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("layout");
    QTest::newRow("DDS BC6H") << "dds-dx10-bc6h.dds" << QByteArray("DDS format BC6H");
    QTest::newRow("DDS 16-bit float") << "dds-dx10-rgba16f.dds" << QByteArray("DDS format R16G16B16A16_FLOAT");
    // Its one tile would cost 68 MiB for 240 pixels: refused before it is allocated.
    QTest::newRow("TIFF tiles far larger than the image") << "tiff-giant-tile.tif"
                                                           << QByteArray("TIFF tiles of 4096 x 4352 pixels");
}

void TestOpenVariants::validLayoutsNotReadAreUnsupported()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, layout);
    ImageLoadStatus status;
    FIBITMAP* dib = loadImageFile(path(file), &status);
    if (dib) FreeImage_Unload(dib);
    QVERIFY(!dib);
    QCOMPARE(int(status.error), int(ImageLoadError::Unsupported));
    QCOMPARE(status.layout, layout);
    ImageLoadStatus childStatus;
    FIBITMAP* child = decodeImageIsolated(path(file), &childStatus);
    if (child) FreeImage_Unload(child);
    QVERIFY(!child);
    QCOMPARE(int(childStatus.error), int(ImageLoadError::Unsupported));
    QCOMPARE(childStatus.layout, layout);
    const QList<IsolatedThumbnail> thumbnails = decodeThumbnailsIsolated({path(file)}, ThumbnailBox{});
    QCOMPARE(thumbnails.size(), 1);
    QCOMPARE(int(thumbnails[0].status.error), int(ImageLoadError::Unsupported));
    QCOMPARE(thumbnails[0].status.layout, layout);
}

// Files of the new layouts that break their own format stay "damaged", in process and in the decoder.
void TestOpenVariants::damagedFormsSayDamaged_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray bc7 = readFile(path("dds-dx10-bc7.dds"));
    const QByteArray l8 = readFile(path("dds-l8.dds"));
    const QByteArray grey16 = readFile(path("tiff-grey16-le.tif"));
    const QByteArray planar = readFile(path("tiff-tiled-planar-rgb8-lzw.tif"));
    QVERIFY(!bc7.isEmpty() && !l8.isEmpty() && !grey16.isEmpty() && !planar.isEmpty());
    QTest::newRow("BC7 blocks cut short") << "dds" << bc7.left(148 + (bc7.size() - 148) / 2);
    QTest::newRow("DX10 header cut short") << "dds" << bc7.left(140);
    QByteArray b = bc7;
    put32(b, 128 + 4, 9); // a resource dimension that is none
    QTest::newRow("DX10 dimension 9") << "dds" << b;
    b = l8;
    put32(b, 92, 0x0F0F); // luminance mask in two runs
    QTest::newRow("luminance mask in two runs") << "dds" << b;
    QTest::newRow("L8 rows cut short") << "dds" << l8.left(l8.size() - 30);
    // The strip lies in the first bytes after the header; cut, it cannot be read.
    QTest::newRow("16-bit strip cut short") << "tif" << grey16.left(grey16.size() / 3);
    b = planar;
    // Spoil LZW data inside the tiles (the directory, at the end, stays whole).
    for (int i = 200; i < 600; ++i)
        b[i] = char(0xFF);
    QTest::newRow("tiles spoilt") << "tif" << b;
}

void TestOpenVariants::damagedFormsSayDamaged()
{
    QFETCH(QString, suffix);
    QFETCH(QByteArray, bytes);
    const QString file = path(QStringLiteral("damaged-form.") + suffix);
    QVERIFY(writeFile(file, bytes));
    ImageLoadStatus status;
    FIBITMAP* dib = loadImageFile(file, &status);
    if (dib) FreeImage_Unload(dib);
    QVERIFY(!dib);
    QCOMPARE(int(status.error), int(ImageLoadError::Damaged));
    ImageLoadStatus childStatus;
    FIBITMAP* child = decodeImageIsolated(file, &childStatus);
    if (child) FreeImage_Unload(child);
    QVERIFY(!child);
    QCOMPARE(int(childStatus.error), int(ImageLoadError::Damaged));
}

// Every file of the newer readers cut at many lengths and with bytes spoilt all through (a fixed
// pseudo-random pattern): each gives an image within the limits or a failure with a cause, and the
// sanitizers see no bad read, leak or overflow.
void TestOpenVariants::cutAndSpoiltFormsFailCleanly_data()
{
    QTest::addColumn<QString>("file");
    for (const char* name :
         {"tiff-grey16-lzw.tif", "tiff-grey16-strips.tif", "tiff-tiled-planar-rgba8-lzw.tif",
          "tiff-tiled-planar-rgba16.tif", "tiff-grey2-min-is-white-fill2.tif", "tiff-cielab8.tif",
          "tiff-tiled-jpeg-cmyk.tif", "tiff-tiled-ycbcr-jpeg-icc.tif", "tiff-multipage-first.tif",
          "dds-dx10-bc1.dds", "dds-dx10-bc5-snorm.dds", "dds-dx10-bc7.dds", "dds-l8a8.dds", "dds-bgra-mipmaps.dds",
          "tga-grey-alpha.tga", "tga-grey-alpha-rle.tga", "gif-frame-beyond.gif", "gif-frame-inside-transparent.gif",
          "jp2-grey-alpha.jp2", "j2k-grey.j2k", "png-exif-orientation-6.png", "tiff-grey12.tif",
          "dds-l8-no-mask.dds", "dds-bgra-no-masks.dds", "png-grey4-gamma-trns.png",
          "tiff-palette-alpha.tif"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestOpenVariants::cutAndSpoiltFormsFailCleanly()
{
    QFETCH(QString, file);
    const QByteArray whole = readFile(path(file));
    QVERIFY(!whole.isEmpty());
    const QString suffix = file.mid(file.lastIndexOf(QLatin1Char('.')));
    QList<QByteArray> forms;
    for (int k = 1; k < 12; ++k)
        forms.append(whole.left(whole.size() * k / 12));
    quint32 seed = 12345u + quint32(whole.size());
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (int k = 0; k < 12; ++k) {
        QByteArray b = whole;
        const int spoilt = 1 + int(next() % 6);
        for (int i = 0; i < spoilt; ++i) {
            const qsizetype at = qsizetype(next() % quint32(b.size()));
            // Bytes in the headers as often as anywhere else: a quarter of the changes in the first 160.
            const qsizetype where = k % 4 == 0 ? at % std::min<qsizetype>(160, b.size()) : at;
            b[where] = char(next() % 3 == 0 ? 0xFF : next() & 0xFF);
        }
        forms.append(b);
    }
    for (int i = 0; i < forms.size(); ++i) {
        const QString name = path(QStringLiteral("spoilt") + suffix);
        QVERIFY(writeFile(name, forms[i]));
        ImageLoadStatus status;
        FIBITMAP* dib = loadImageFile(name, &status);
        if (dib) {
            const qint64 w = FreeImage_GetWidth(dib), h = FreeImage_GetHeight(dib);
            FreeImage_Unload(dib);
            QVERIFY2(w >= 1 && h >= 1 && w <= kMaxImageSide && h <= kMaxImageSide && w * h <= kMaxImagePixels,
                     qPrintable(QStringLiteral("form %1: %2 x %3").arg(i).arg(w).arg(h)));
        } else {
            QVERIFY2(status.error != ImageLoadError::None, qPrintable(QStringLiteral("form %1: no cause").arg(i)));
        }
    }
}

void TestOpenVariants::iconEntryChoice_data()
{
    QTest::addColumn<QList<QSize>>("sizes");
    QTest::addColumn<QList<int>>("depths");
    QTest::addColumn<int>("chosen");
    QTest::newRow("one") << QList<QSize>{{16, 16}} << QList<int>{32} << 0;
    QTest::newRow("largest last") << QList<QSize>{{16, 16}, {32, 32}, {48, 48}} << QList<int>{32, 32, 32} << 2;
    QTest::newRow("largest first") << QList<QSize>{{256, 256}, {32, 32}} << QList<int>{8, 32} << 0;
    QTest::newRow("tie: deeper") << QList<QSize>{{32, 32}, {32, 32}, {32, 32}} << QList<int>{4, 32, 8} << 1;
    QTest::newRow("tie: first of the deepest") << QList<QSize>{{32, 32}, {32, 32}} << QList<int>{24, 24} << 0;
    QTest::newRow("area, not width") << QList<QSize>{{64, 8}, {24, 24}} << QList<int>{32, 32} << 1;
    QTest::newRow("none") << QList<QSize>{} << QList<int>{} << -1;
}

void TestOpenVariants::iconEntryChoice()
{
    QFETCH(QList<QSize>, sizes);
    QFETCH(QList<int>, depths);
    QFETCH(int, chosen);
    QList<ico_codec::Entry> entries;
    for (int i = 0; i < sizes.size(); ++i) {
        ico_codec::Entry e;
        e.index = i;
        e.width = sizes[i].width();
        e.height = sizes[i].height();
        e.bitsPerPixel = depths[i];
        entries.append(e);
    }
    QCOMPARE(ico_codec::chooseEntry(entries), chosen);
}

void TestOpenVariants::tiffLayoutFields_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("photometric");
    QTest::addColumn<int>("extraSample");
    QTest::newRow("associated") << "tiff-associated.tif" << 1 << 2 << 1;
    QTest::newRow("unassociated") << "tiff-unassociated.tif" << 1 << 2 << 2;
    QTest::newRow("rgb 6") << "tiff-rgb-orientation-6.tif" << 6 << 2 << -1;
    QTest::newRow("ycbcr 7") << "tiff-ycbcr-orientation-7.tif" << 7 << 6 << -1;
    QTest::newRow("not a tiff") << "bmp-40-24bit.bmp" << 1 << -1 << -1;
}

void TestOpenVariants::tiffLayoutFields()
{
    QFETCH(QString, file);
    QFETCH(int, orientation);
    QFETCH(int, photometric);
    QFETCH(int, extraSample);
    QFile f(path(file));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const tiff_layout::Layout layout = tiff_layout::readLayout(f);
    QCOMPARE(layout.orientation, orientation);
    QCOMPARE(layout.photometric, photometric);
    QCOMPARE(layout.extraSample, extraSample);
    // Cut anywhere, the file gives defaults or what it still holds, never a read outside it.
    const QByteArray bytes = readFile(path(file));
    for (qsizetype n = 0; n < bytes.size(); n += 7) {
        QByteArray cut = bytes.left(n);
        QBuffer buffer(&cut);
        buffer.open(QIODevice::ReadOnly);
        const tiff_layout::Layout l = tiff_layout::readLayout(buffer);
        QVERIFY(l.orientation >= 1 && l.orientation <= 8);
    }
}

// A TIFF opened on its side is saved upright, with orientation 1, and opens the same again.
void TestOpenVariants::savedTiffIsUpright()
{
    FIBITMAP* opened = loadImageFile(path("tiff-rgb-orientation-6.tif"));
    QVERIFY(opened);
    const int w = int(FreeImage_GetWidth(opened)), h = int(FreeImage_GetHeight(opened));
    QList<quint32> px(qsizetype(w) * h);
    for (int y = 0; y < h; ++y)
        std::memcpy(px.data() + qsizetype(y) * w, FreeImage_GetScanLine(opened, y), size_t(w) * 4);
    FreeImage_Unload(opened);
    SaveSettings settings;
    settings.format = SaveSettings::Tiff;
    QVERIFY(exportImage(path("saved.tiff"), px.constData(), w, h, 72, settings, nullptr));
    QFile f(path("saved.tiff"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(tiff_layout::readLayout(f).orientation, 1);
    const Reference ref = readPam(path("tiff-rgb-orientation-6.pam"));
    FIBITMAP* again = loadImageFile(path("saved.tiff"));
    const QString diff = compare(again, ref, 0, true);
    if (again) FreeImage_Unload(again);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

QTEST_GUILESS_MAIN(TestOpenVariants)
#include "tst_openvariants.moc"
