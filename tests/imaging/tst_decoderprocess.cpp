#include "imaging/ImageFile.h"
#include "imaging/ImageSurface.h"
#include "imaging/codecs/JpegCodec.h"
#include "imaging/decoder/DecoderProcess.h"
#include "imaging/pyramid/AreaScale.h"
#include "imaging/support/DngWriter.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <FreeImage.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>
#include <vector>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

bool writeFile(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// True when the test process has no child left: every decoder was reaped.
bool noChildLeft()
{
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

bool samePixels(FIBITMAP* a, FIBITMAP* b)
{
    if (FreeImage_GetImageType(a) != FreeImage_GetImageType(b) || FreeImage_GetBPP(a) != FreeImage_GetBPP(b) ||
        FreeImage_GetWidth(a) != FreeImage_GetWidth(b) || FreeImage_GetHeight(a) != FreeImage_GetHeight(b))
        return false;
    const unsigned rowBytes = FreeImage_GetLine(a);
    for (unsigned y = 0; y < FreeImage_GetHeight(a); ++y)
        if (std::memcmp(FreeImage_GetScanLine(a, int(y)), FreeImage_GetScanLine(b, int(y)), rowBytes) != 0) return false;
    return true;
}

QImage gradient(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba(x * 255 / w, y * 255 / h, (x ^ y) & 255, 128 + (x + y) % 128));
    return image;
}

// A photograph-like image: smooth colour with fine detail and edges (what JPEG's reduced decode
// must keep), opaque.
std::vector<quint32> photoPixels(int w, int h)
{
    std::vector<quint32> p(std::size_t(w) * std::size_t(h));
    quint32 state = quint32(w * 7 + h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = int(state >> 29) - 4;
            const double fx = double(x) / w, fy = double(y) / h;
            const int r = std::clamp(int(255 * fx) + noise, 0, 255);
            const int g = std::clamp(int(128 + 100 * std::sin(fx * 19 + fy * 7)) + noise, 0, 255);
            const int b = ((x / 40 + y / 40) % 2) ? 220 : 30;
            p[std::size_t(y) * std::size_t(w) + std::size_t(x)] = 0xff000000u | quint32(r) << 16 | quint32(g) << 8 | quint32(b);
        }
    return p;
}

// "Exif" APP1 content whose IFD0 holds only Orientation (little-endian).
QByteArray exifOrientation(int orientation)
{
    QByteArray t("II*\0\x08\0\0\0", 8);
    const auto u16 = [&](quint16 v) { t.append(char(v & 0xff)).append(char(v >> 8)); };
    const auto u32 = [&](quint32 v) { u16(quint16(v & 0xffff)); u16(quint16(v >> 16)); };
    u16(1);
    u16(0x0112);
    u16(3);
    u32(1);
    u16(quint16(orientation));
    u16(0);
    u32(0);
    return QByteArray("Exif\0\0", 6) + t;
}

// The largest and the mean difference of two images' channels (alpha included); -1 when the sizes differ.
std::pair<int, double> difference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size()) return {-1, 0};
    int most = 0;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            for (int shift : {0, 8, 16, 24}) {
                const int d = std::abs(int((a.pixel(x, y) >> shift) & 0xff) - int((b.pixel(x, y) >> shift) & 0xff));
                most = std::max(most, d);
                sum += d;
            }
    return {most, sum / (4.0 * a.width() * a.height())};
}

// A file decoded whole in this process, as an image.
QImage fullDecodeImage(const QString& file)
{
    FIBITMAP* dib = loadImageFile(file);
    if (!dib) return QImage();
    const int w = int(FreeImage_GetWidth(dib)), h = int(FreeImage_GetHeight(dib));
    QImage out(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        std::memcpy(out.scanLine(y), FreeImage_GetScanLine(dib, y), std::size_t(w) * 4);
    FreeImage_Unload(dib);
    return out;
}

// The thumbnail of a file decoded whole in this process, scaled by area: what a thumbnail made from
// a full decode looks like.
QImage fullDecodeThumbnail(const QString& file, const ThumbnailBox& box)
{
    FIBITMAP* dib = loadImageFile(file);
    if (!dib) return QImage();
    const int w = int(FreeImage_GetWidth(dib)), h = int(FreeImage_GetHeight(dib));
    const QSize size = box.sizeFor(QSize(w, h));
    QImage out(size, QImage::Format_ARGB32);
    const bool ok = scaleByArea(
        [&](int y) { return reinterpret_cast<const quint32*>(FreeImage_GetScanLine(dib, y)); }, w, h,
        reinterpret_cast<quint32*>(out.bits()), size.width(), size.height(), out.bytesPerLine());
    FreeImage_Unload(dib);
    return ok ? out : QImage();
}

} // namespace

class TestDecoderProcess : public QObject
{
    Q_OBJECT

    // The largest and the mean channel difference allowed between a thumbnail from a reduced JPEG
    // decode and one from the full decode (on a test image of hard colour edges; the difference is
    // in the colour, not the luma: the full decode smooths the subsampled chroma while upsampling
    // it, the reduced one scales it in its inverse DCT).
    static constexpr int kReducedMost = 12;
    static constexpr double kReducedMean = 1.5;

    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }

    // Limits that stop a looping or sleeping fake decoder quickly.
    static DecoderLimits quickLimits()
    {
        DecoderLimits limits;
        limits.memoryBytes = qint64(512) << 20;
        limits.cpuSeconds = 1;
        limits.wallMilliseconds = 3000;
        return limits;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        initImageFileLibrary();
        const QImage image = gradient(37, 23);
        QVERIFY(image.save(path("gradient.png")));
        QVERIFY(image.convertToFormat(QImage::Format_RGB32).save(path("gradient.jpg"), "JPEG", 90));
        QVERIFY(image.convertToFormat(QImage::Format_RGB32).save(path("gradient.bmp")));
        QImage dpi = image;
        dpi.setDotsPerMeterX(11811);
        dpi.setDotsPerMeterY(11811);
        QVERIFY(dpi.save(path("dpi300.png")));
        QFile png(path("gradient.png"));
        QVERIFY(png.open(QIODevice::ReadOnly));
        QVERIFY(writeFile(path("truncated.png"), png.read(60)));
        // A JPEG whose scan data ends early: it opens, its missing rows filled in, and is flagged.
        QVERIFY(gradient(160, 120).convertToFormat(QImage::Format_RGB32).save(path("whole.jpg"), "JPEG", 90));
        QFile whole(path("whole.jpg"));
        QVERIFY(whole.open(QIODevice::ReadOnly));
        const QByteArray jpeg = whole.readAll();
        QVERIFY(writeFile(path("cut.jpg"), jpeg.left(jpeg.size() * 7 / 10)));
        QVERIFY(writeFile(path("text.png"), "this is not a picture\n"));
        QVERIFY(writeFile(path("empty.jpg"), {}));
        QVERIFY(writeFile(path("hdr.png"), "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4 +X 4\n"));
        // A BMP header declaring 30000 x 30000 pixels of 24 bits in 54 bytes.
        QByteArray bmp(54, '\0');
        bmp[0] = 'B';
        bmp[1] = 'M';
        qToLittleEndian<quint32>(54, bmp.data() + 10);
        qToLittleEndian<quint32>(40, bmp.data() + 14);
        qToLittleEndian<qint32>(30000, bmp.data() + 18);
        qToLittleEndian<qint32>(30000, bmp.data() + 22);
        qToLittleEndian<quint16>(1, bmp.data() + 26);
        qToLittleEndian<quint16>(24, bmp.data() + 28);
        QVERIFY(writeFile(path("declared.bmp"), bmp));
    }

    void cleanup() { setDecoderExecutable({}); }

    // The real decoder process gives what decoding in process gives: the same pixels, dpi and
    // metadata, or the same refusal with the same declared size.
    void realDecoderMatchesInProcess_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* name : {"gradient.png", "gradient.jpg", "gradient.bmp", "dpi300.png", "truncated.png",
                                 "text.png", "empty.jpg", "hdr.png", "declared.bmp", "cut.jpg"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void realDecoderMatchesInProcess()
    {
        QFETCH(QString, name);
        setDecoderExecutable(QStringLiteral(MORVANTA_DECODER_EXECUTABLE));
        ImageLoadStatus expected, got;
        FIBITMAP* local = loadImageFile(path(name), &expected);
        FIBITMAP* isolated = decodeImageIsolated(path(name), &got);
        QCOMPARE(bool(isolated), bool(local));
        QCOMPARE(int(got.error), int(expected.error));
        QCOMPARE(expected.incomplete, name == QLatin1String("cut.jpg"));
        QCOMPARE(got.incomplete, expected.incomplete);
        QCOMPARE(got.width, expected.width);
        QCOMPARE(got.height, expected.height);
        QCOMPARE(got.fileSize, expected.fileSize);
        if (local) {
            QVERIFY(samePixels(isolated, local));
            QCOMPARE(FreeImage_GetDotsPerMeterX(isolated), FreeImage_GetDotsPerMeterX(local));
            QCOMPARE(FreeImage_GetDotsPerMeterY(isolated), FreeImage_GetDotsPerMeterY(local));
            for (int model = FIMD_COMMENTS; model <= FIMD_EXIF_RAW; ++model)
                QCOMPARE(FreeImage_GetMetadataCount(FREE_IMAGE_MDMODEL(model), isolated),
                         FreeImage_GetMetadataCount(FREE_IMAGE_MDMODEL(model), local));
        }
        if (isolated) FreeImage_Unload(isolated);
        if (local) FreeImage_Unload(local);
        QVERIFY(noChildLeft());
    }

    // The surface form (what opening a file into a project uses) holds the same pixels, rows top first,
    // and carries the same dpi and metadata; a refusal is the same refusal.
    void surfaceDecodeMatchesInProcess_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* name : {"gradient.png", "gradient.jpg", "gradient.bmp", "dpi300.png", "truncated.png", "text.png",
                                 "cut.jpg"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void surfaceDecodeMatchesInProcess()
    {
        QFETCH(QString, name);
        setDecoderExecutable(QStringLiteral(MORVANTA_DECODER_EXECUTABLE));
        ImageLoadStatus expected, got;
        FIBITMAP* local = loadImageFile(path(name), &expected);
        DecodedImage image = decodeImageIsolatedToSurface(path(name), &got);
        QCOMPARE(image.isNull(), !local);
        QCOMPARE(int(got.error), int(expected.error));
        QCOMPARE(expected.incomplete, name == QLatin1String("cut.jpg"));
        QCOMPARE(got.incomplete, expected.incomplete);
        if (local) {
            QVERIFY(image.pixels);
            const int w = int(FreeImage_GetWidth(local)), h = int(FreeImage_GetHeight(local));
            QCOMPARE(image.pixels->rect(), QRect(0, 0, w, h));
            for (int y = 0; y < h; ++y)
                QVERIFY2(std::memcmp(image.pixels->pixelAddress(0, y), FreeImage_GetScanLine(local, y), size_t(w) * 4) == 0,
                         qPrintable(QStringLiteral("row %1").arg(y)));
            QCOMPARE(FreeImage_GetDotsPerMeterX(image.bitmap), FreeImage_GetDotsPerMeterX(local));
            QCOMPARE(FreeImage_GetDotsPerMeterY(image.bitmap), FreeImage_GetDotsPerMeterY(local));
            for (int model = FIMD_COMMENTS; model <= FIMD_EXIF_RAW; ++model)
                QCOMPARE(FreeImage_GetMetadataCount(FREE_IMAGE_MDMODEL(model), image.bitmap),
                         FreeImage_GetMetadataCount(FREE_IMAGE_MDMODEL(model), local));
            // And made into one bitmap again, it is the in-process bitmap.
            FIBITMAP* bitmap = image.takeBitmap();
            QVERIFY(image.isNull() && !image.pixels);
            QVERIFY(samePixels(bitmap, local));
            QCOMPARE(FreeImage_GetDotsPerMeterX(bitmap), FreeImage_GetDotsPerMeterX(local));
            FreeImage_Unload(bitmap);
            FreeImage_Unload(local);
        }
        QVERIFY(noChildLeft());
    }

    // The decoder tells the bits per channel the file stores, in process and through the decoder
    // process (on the status and on the decoded image a document is made from): files written here
    // straight through the codec library at a known depth, and a 16-bit PGM written by hand.
    void decoderTellsBitsPerChannel_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("type"); // FREE_IMAGE_TYPE written; -1: the file is written by hand
        QTest::addColumn<int>("bits");
        QTest::newRow("8-bit PNG") << "rgb8.png" << int(FIT_BITMAP) << 8;
        QTest::newRow("16-bit PNG") << "rgb16.png" << int(FIT_RGB16) << 16;
        QTest::newRow("16-bit grey PNG") << "grey16.png" << int(FIT_UINT16) << 16;
        QTest::newRow("8-bit JPEG 2000") << "rgb8.jp2" << int(FIT_BITMAP) << 8;
        QTest::newRow("16-bit JPEG 2000") << "rgb16.jp2" << int(FIT_RGB16) << 16;
        QTest::newRow("16-bit TIFF") << "rgb16.tiff" << int(FIT_RGB16) << 16;
        QTest::newRow("16-bit PGM") << "grey16.pgm" << -1 << 16;
        QTest::newRow("JPEG") << "rgb8.jpg" << int(FIT_BITMAP) << 8;
    }
    void decoderTellsBitsPerChannel()
    {
        QFETCH(QString, name);
        QFETCH(int, type);
        QFETCH(int, bits);
        const QString file = path(QStringLiteral("depth-") + name);
        // JPEG 2000's resolution levels need some size.
        const int w = 64, h = 48;
        if (type < 0) {
            QByteArray pgm("P5\n64 48\n65535\n");
            for (int i = 0; i < w * h; ++i)
                pgm.append(char(0x40 + i % 64)).append(char(i));
            QVERIFY(writeFile(file, pgm));
        } else {
            FIBITMAP* dib = type == FIT_BITMAP ? FreeImage_Allocate(w, h, 24) : FreeImage_AllocateT(FREE_IMAGE_TYPE(type), w, h);
            QVERIFY(dib);
            for (int y = 0; y < h; ++y) {
                BYTE* line = FreeImage_GetScanLine(dib, y);
                for (unsigned i = 0; i < FreeImage_GetLine(dib); ++i)
                    line[i] = BYTE(i * 11 + y * 3);
            }
            const bool saved = FreeImage_Save(FreeImage_GetFIFFromFilename(QFile::encodeName(file).constData()), dib,
                                              QFile::encodeName(file).constData(), 0);
            FreeImage_Unload(dib);
            QVERIFY(saved);
        }
        ImageLoadStatus local;
        FIBITMAP* dib = loadImageFile(file, &local);
        QVERIFY(dib);
        FreeImage_Unload(dib);
        QCOMPARE(local.bitsPerChannel, bits);

        setDecoderExecutable(QStringLiteral(MORVANTA_DECODER_EXECUTABLE));
        ImageLoadStatus isolated;
        DecodedImage image = decodeImageIsolatedToSurface(file, &isolated);
        QVERIFY(!image.isNull());
        QCOMPARE(isolated.bitsPerChannel, bits);
        QCOMPARE(image.bitsPerChannel, bits);
        // Moved on (into a document, say), the image keeps it.
        DecodedImage moved(std::move(image));
        QCOMPARE(moved.bitsPerChannel, bits);
        QVERIFY(noChildLeft());
    }

    // A camera raw file (a DNG of our own) comes back as its 48-bit image, the pixels those of the
    // in-process decoding, with the shot data of the file's EXIF directory attached as EXIF tags.
    void cameraRawCarriesShotData_data()
    {
        QTest::addColumn<double>("exposure");
        QTest::addColumn<double>("fNumber");
        QTest::addColumn<double>("focal");
        QTest::addColumn<int>("iso");
        QTest::addColumn<QPoint>("exposureRational");
        QTest::addColumn<QPoint>("fNumberRational");
        QTest::addColumn<QPoint>("focalRational");
        QTest::newRow("1/250 s f/4 35 mm") << 1.0 / 250 << 4.0 << 35.0 << 400 << QPoint(1, 250) << QPoint(4, 1) << QPoint(35, 1);
        QTest::newRow("2.5 s f/1.4 12.5 mm") << 2.5 << 1.4 << 12.5 << 100 << QPoint(5, 2) << QPoint(7, 5) << QPoint(25, 2);
        QTest::newRow("1/8000 s f/22 600 mm") << 1.0 / 8000 << 22.0 << 600.0 << 25600 << QPoint(1, 8000) << QPoint(22, 1)
                                               << QPoint(600, 1);
    }
    void cameraRawCarriesShotData()
    {
        QFETCH(double, exposure);
        QFETCH(double, fNumber);
        QFETCH(double, focal);
        QFETCH(int, iso);
        QFETCH(QPoint, exposureRational);
        QFETCH(QPoint, fNumberRational);
        QFETCH(QPoint, focalRational);
        const QString name = path(QStringLiteral("shot.dng"));
        QVERIFY(writeFile(name, dng::linearDng(
                                    32, 24,
                                    [](int x, int y, uint16_t* rgb) {
                                        rgb[0] = uint16_t(x * 2000), rgb[1] = uint16_t(y * 3000), rgb[2] = 20000;
                                    },
                                    {exposure, fNumber, focal, iso})));
        setDecoderExecutable(QStringLiteral(MORVANTA_DECODER_EXECUTABLE));
        ImageLoadStatus status;
        FIBITMAP* local = loadImageFile(name, &status);
        QVERIFY(local);
        FIBITMAP* isolated = decodeImageIsolated(name, &status);
        QVERIFY2(isolated, qPrintable(QString::number(int(status.error))));
        QCOMPARE(FreeImage_GetImageType(isolated), FIT_RGB16);
        QCOMPARE(FreeImage_GetWidth(isolated), 32u);
        QVERIFY(samePixels(isolated, local));
        auto rational = [&](const char* key) {
            FITAG* tag = nullptr;
            if (!FreeImage_GetMetadata(FIMD_EXIF_EXIF, isolated, key, &tag) || !tag ||
                FreeImage_GetTagType(tag) != FIDT_RATIONAL)
                return QPoint();
            const DWORD* v = static_cast<const DWORD*>(FreeImage_GetTagValue(tag));
            return QPoint(int(v[0]), int(v[1]));
        };
        QCOMPARE(rational("ExposureTime"), exposureRational);
        QCOMPARE(rational("FNumber"), fNumberRational);
        QCOMPARE(rational("FocalLength"), focalRational);
        FITAG* tag = nullptr;
        QVERIFY(FreeImage_GetMetadata(FIMD_EXIF_EXIF, isolated, "ISOSpeedRatings", &tag) && tag);
        QCOMPARE(FreeImage_GetTagType(tag), FIDT_SHORT);
        QCOMPARE(int(*static_cast<const WORD*>(FreeImage_GetTagValue(tag))), iso);
        FreeImage_Unload(isolated);
        FreeImage_Unload(local);
        QVERIFY(noChildLeft());
    }

    // A well-behaved reply comes back exactly: pixels top row first, dpi and metadata.
    void replyIsRebuiltExactly()
    {
        setDecoderExecutable(QStringLiteral(MORVANTA_FAKE_DECODER));
        QVERIFY(writeFile(path("good.png"), "GOOD"));
        ImageLoadStatus status;
        FIBITMAP* dib = decodeImageIsolated(path("good.png"), &status, nullptr, quickLimits());
        QVERIFY(dib);
        QCOMPARE(int(status.error), int(ImageLoadError::None));
        QCOMPARE(FreeImage_GetWidth(dib), 3u);
        QCOMPARE(FreeImage_GetHeight(dib), 2u);
        QCOMPARE(FreeImage_GetBPP(dib), 32u);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                QCOMPARE(reinterpret_cast<const quint32*>(FreeImage_GetScanLine(dib, y))[x],
                         0x80000000u | quint32(y * 3 + x) * 0x00101010u);
        QCOMPARE(FreeImage_GetDotsPerMeterX(dib), 3937u);
        FITAG* tag = nullptr;
        QVERIFY(FreeImage_GetMetadata(FIMD_COMMENTS, dib, "Comment", &tag));
        QCOMPARE(QByteArray(static_cast<const char*>(FreeImage_GetTagValue(tag))),
                 QByteArray("made by the fake decoder"));
        FreeImage_Unload(dib);
        QVERIFY(noChildLeft());
    }

    // A reply is read back from the shared memory row by row into the bitmap's own row layout: 16-bit
    // camera-raw rows (18 bytes here, 20 in the bitmap) and 32-bit rows into a surface, with the
    // metadata after them; shared memory shorter than the reply claims is refused.
    void replyReadFromSharedMemory_data()
    {
        QTest::addColumn<int>("pixelType");
        QTest::addColumn<int>("missingBytes");
        QTest::addColumn<bool>("toSurface");
        QTest::addColumn<qint64>("bits"); // the file's bits per channel the reply tells
        QTest::newRow("32-bit into a surface") << 0 << 0 << true << qint64(16);
        QTest::newRow("32-bit into a bitmap") << 0 << 0 << false << qint64(8);
        QTest::newRow("48-bit camera raw") << 1 << 0 << true << qint64(16);
        QTest::newRow("32-bit, memory short by one byte") << 0 << 1 << true << qint64(8);
        QTest::newRow("48-bit, memory short by one byte") << 1 << 1 << false << qint64(16);
        QTest::newRow("32-bit, no depth told") << 0 << 0 << true << qint64(0);
        QTest::newRow("32-bit, a depth out of range") << 0 << 0 << true << qint64(65);
        QTest::newRow("32-bit, a negative depth") << 0 << 0 << false << qint64(-1);
    }
    void replyReadFromSharedMemory()
    {
        QFETCH(int, pixelType);
        QFETCH(int, missingBytes);
        QFETCH(bool, toSurface);
        QFETCH(qint64, bits);
        using namespace decoder_detail;
        const int w = 3, h = 2, bytesPerPixel = pixelType == 0 ? 4 : 6;
        QByteArray pixels;
        for (int i = 0; i < w * h * bytesPerPixel; ++i)
            pixels.append(char(i * 7 + 1));
        FIBITMAP* tagged = FreeImage_Allocate(1, 1, 32);
        FITAG* tag = FreeImage_CreateTag();
        const char comment[] = "rows";
        FreeImage_SetTagKey(tag, "Comment");
        FreeImage_SetTagType(tag, FIDT_ASCII);
        FreeImage_SetTagCount(tag, sizeof(comment));
        FreeImage_SetTagLength(tag, sizeof(comment));
        FreeImage_SetTagValue(tag, comment);
        FreeImage_SetMetadata(FIMD_COMMENTS, tagged, "Comment", tag);
        FreeImage_DeleteTag(tag);
        const QByteArray metadata = serialiseMetadata(tagged);
        FreeImage_Unload(tagged);
        QVERIFY(!metadata.isEmpty());

        const int memfd = ::memfd_create("reply-test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        QVERIFY(memfd >= 0);
        const auto closeMemfd = qScopeGuard([&] { ::close(memfd); });
        const QByteArray payload = QByteArray(pixels + metadata).left(pixels.size() + metadata.size() - missingBytes);
        QCOMPARE(::write(memfd, payload.constData(), size_t(payload.size())), ssize_t(payload.size()));
        DecoderReply reply;
        reply.magic = kReplyMagic;
        reply.version = kReplyVersion;
        reply.pixelType = pixelType;
        reply.width = w;
        reply.height = h;
        reply.dotsPerMeterX = reply.dotsPerMeterY = 3937;
        reply.pixelBytes = pixels.size();
        reply.metadataBytes = metadata.size();
        reply.bitsPerChannel = bits;
        ImageLoadStatus status;
        DecodedImage image = decodedFromReply(reply, memfd, &status, toSurface);
        if (missingBytes || bits < 0 || bits > 64) {
            QVERIFY(image.isNull());
            QCOMPARE(int(status.error), int(ImageLoadError::DecoderStopped));
            return;
        }
        QVERIFY(!image.isNull());
        const int rowBytes = w * bytesPerPixel;
        for (int y = 0; y < h; ++y) {
            const void* row = image.pixels ? static_cast<const void*>(image.pixels->pixelAddress(0, y))
                                           : static_cast<const void*>(FreeImage_GetScanLine(image.bitmap, y));
            QVERIFY(std::memcmp(row, pixels.constData() + y * rowBytes, size_t(rowBytes)) == 0);
        }
        QCOMPARE(bool(image.pixels), pixelType == 0 && toSurface);
        QCOMPARE(qint64(image.bitsPerChannel), bits);
        QCOMPARE(qint64(status.bitsPerChannel), bits);
        if (!image.pixels) QCOMPARE(FreeImage_GetWidth(image.bitmap), unsigned(w));
        QCOMPARE(FreeImage_GetDotsPerMeterY(image.bitmap), 3937u);
        FITAG* got = nullptr;
        QVERIFY(FreeImage_GetMetadata(FIMD_COMMENTS, image.bitmap, "Comment", &got));
        QCOMPARE(QByteArray(static_cast<const char*>(FreeImage_GetTagValue(got))), QByteArray(comment));
    }

    // A decoder that crashes, loops, sleeps, allocates without end, replies out of bounds or fails
    // after its reply is stopped (by its limits or the deadline) and reported; nothing is returned
    // and no process is left behind.
    void misbehavingDecoderIsStopped_data()
    {
        QTest::addColumn<QByteArray>("content");
        for (const char* mode : {"CRASH", "SPIN", "SLEEP", "HOG", "EXIT", "BIG", "SHORT", "HUGE", "LONG", "FRAME",
                                 "ERROR", "METADATA"})
            QTest::newRow(mode) << QByteArray(mode);
    }
    void misbehavingDecoderIsStopped()
    {
        QFETCH(QByteArray, content);
        setDecoderExecutable(QStringLiteral(MORVANTA_FAKE_DECODER));
        const QString file = path(QStringLiteral("bad.png"));
        QVERIFY(writeFile(file, content));
        ImageLoadStatus status;
        FIBITMAP* dib = decodeImageIsolated(file, &status, nullptr, quickLimits());
        QVERIFY(!dib);
        QCOMPARE(int(status.error), int(ImageLoadError::DecoderStopped));
        QVERIFY(noChildLeft());
    }

    // The wall-clock deadline ends a decoder that stops working, never one that is still working within
    // its CPU limit: a file that needs more wall time than the deadline (as any file may on a busy
    // machine) comes back whole, alone and in a batch; one that spins is stopped by its CPU limit
    // however far away the deadline is; one that sleeps is stopped by the deadline.
    void deadlineCountsOnlyIdleTime_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("wallMilliseconds");
        QTest::addColumn<int>("cpuSeconds");
        QTest::addColumn<int>("error");
        const int ok = int(ImageLoadError::None), stopped = int(ImageLoadError::DecoderStopped);
        QTest::newRow("works 1.5 s of CPU, deadline 0.4 s, limit 4 s") << QByteArray("WORK 1500") << 400 << 4 << ok;
        QTest::newRow("spins, deadline 10 min, limit 1 s") << QByteArray("SPIN") << 600000 << 1 << stopped;
        QTest::newRow("sleeps, deadline 0.4 s, limit 4 s") << QByteArray("SLEEP") << 400 << 4 << stopped;
    }
    void deadlineCountsOnlyIdleTime()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, wallMilliseconds);
        QFETCH(int, cpuSeconds);
        QFETCH(int, error);
        setDecoderExecutable(QStringLiteral(MORVANTA_FAKE_DECODER));
        const QString file = path(QStringLiteral("deadline.png"));
        QVERIFY(writeFile(file, content));
        DecoderLimits limits = quickLimits();
        limits.wallMilliseconds = wallMilliseconds;
        limits.cpuSeconds = cpuSeconds;
        ImageLoadStatus status;
        FIBITMAP* dib = decodeImageIsolated(file, &status, nullptr, limits);
        QCOMPARE(int(status.error), error);
        QCOMPARE(bool(dib), error == int(ImageLoadError::None));
        if (dib) {
            QCOMPARE(FreeImage_GetWidth(dib), 3u); // the fake decoder's good image
            QCOMPARE(FreeImage_GetHeight(dib), 2u);
            FreeImage_Unload(dib);
        }
        // In a batch, after a good file.
        QVERIFY(writeFile(path("deadline-good.png"), "GOOD"));
        const QList<IsolatedThumbnail> made =
            decodeThumbnailsIsolated({path("deadline-good.png"), file}, ThumbnailBox{200, 120}, nullptr, limits);
        QCOMPARE(made.size(), 2);
        QCOMPARE(int(made[0].status.error), int(ImageLoadError::None));
        QCOMPARE(int(made[1].status.error), error);
        QCOMPARE(made[1].image.isNull(), error != int(ImageLoadError::None));
        QVERIFY(noChildLeft());
    }

    // Cancelling while the decoder is blocked kills it and reports the cancel.
    void cancelKillsTheDecoder()
    {
        setDecoderExecutable(QStringLiteral(MORVANTA_FAKE_DECODER));
        const QString fifo = path(QStringLiteral("cancel.fifo"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        QVERIFY(writeFile(path("block.png"), "BLOCK " + QFile::encodeName(fifo)));
        std::atomic_bool cancel{false};
        ImageLoadStatus status;
        FIBITMAP* dib = nullptr;
        DecoderLimits limits = quickLimits();
        limits.wallMilliseconds = 600000; // only the cancel may end it
        std::thread decoding([&] { dib = decodeImageIsolated(path("block.png"), &status, &cancel, limits); });
        // Opening the FIFO for writing waits for the decoder to open it: it is then blocked.
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY);
        QVERIFY(writer >= 0);
        cancel = true;
        decoding.join();
        ::close(writer);
        QVERIFY(!dib);
        QCOMPARE(int(status.error), int(ImageLoadError::Cancelled));
        QVERIFY(noChildLeft());
    }


    // The reduced JPEG decode's scale for a thumbnail (box 200 x 120): the largest of 1/8, 1/4, 1/2
    // whose decode is at least three times the thumbnail each way, by hand.
    void jpegThumbnailScaleTable_data()
    {
        QTest::addColumn<QSize>("coded");
        QTest::addColumn<bool>("transposed");
        QTest::addColumn<int>("scale");
        QTest::newRow("6000 x 4000: 750 x 500 for 200 x 133") << QSize(6000, 4000) << false << 8;
        QTest::newRow("4793 x 3000: 600 x 375 for 200 x 125") << QSize(4793, 3000) << false << 8;
        QTest::newRow("4792 x 3000: 599 wide, not 8") << QSize(4792, 3000) << false << 4;
        QTest::newRow("3201 x 2001: 801 x 501 by 4") << QSize(3201, 2001) << false << 4;
        QTest::newRow("1600 x 1200: 800 x 600 by 2") << QSize(1600, 1200) << false << 2;
        QTest::newRow("1199 x 900: 600 x 450 by 2") << QSize(1199, 900) << false << 2;
        QTest::newRow("1198 x 900: full size") << QSize(1198, 900) << false << 1;
        QTest::newRow("400 x 300: full size") << QSize(400, 300) << false << 1;
        QTest::newRow("portrait 2400 x 4200: 69 x 120") << QSize(2400, 4200) << false << 8;
        QTest::newRow("portrait 900 x 1600: 68 x 120") << QSize(900, 1600) << false << 4;
        QTest::newRow("turned 1600 x 900 shown 900 x 1600") << QSize(1600, 900) << true << 4;
        QTest::newRow("not turned 1600 x 900 (200 x 113)") << QSize(1600, 900) << false << 2;
        QTest::newRow("square 1000 x 1000: 120 x 120") << QSize(1000, 1000) << false << 2;
        QTest::newRow("one pixel") << QSize(1, 1) << false << 1;
    }
    void jpegThumbnailScaleTable()
    {
        QFETCH(QSize, coded);
        QFETCH(bool, transposed);
        QFETCH(int, scale);
        QCOMPARE(imagefile_detail::jpegThumbnailScale(coded.width(), coded.height(), transposed, ThumbnailBox{200, 120}),
                 scale);
    }

    // Thumbnails through the decoder process against the file decoded whole in this process and
    // scaled by the same area scaling: lossless files exactly; JPEGs, reduced inside their decoder
    // (its scaled inverse DCT averages each 8 x 8 block), within a small tolerance. Sizes with odd
    // sides, portraits, EXIF orientations, grey and small images, and files that give no thumbnail.
    void thumbnailsMatchFullDecode_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("orientation");
        QTest::addColumn<bool>("grey");
        QTest::addColumn<QSize>("thumbnail");
        QTest::newRow("PNG 1000 x 500") << "a.png" << QSize(1000, 500) << 0 << false << QSize(200, 100);
        QTest::newRow("PNG 333 x 1001 portrait") << "b.png" << QSize(333, 1001) << 0 << false << QSize(40, 120);
        QTest::newRow("PNG 20 x 10 enlarged") << "c.png" << QSize(20, 10) << 0 << false << QSize(200, 100);
        QTest::newRow("TIFF 999 x 601") << "d.tif" << QSize(999, 601) << 0 << false << QSize(200, 120);
        QTest::newRow("BMP 641 x 479") << "e.bmp" << QSize(641, 479) << 0 << false << QSize(200, 149);
        QTest::newRow("JPEG 4801 x 3001, 1/8") << "f.jpg" << QSize(4801, 3001) << 0 << false << QSize(200, 125);
        QTest::newRow("JPEG 3201 x 2003, 1/4") << "p.jpg" << QSize(3201, 2003) << 0 << false << QSize(200, 125);
        QTest::newRow("JPEG 1600 x 1200, 1/2") << "g.jpg" << QSize(1600, 1200) << 0 << false << QSize(200, 150);
        QTest::newRow("JPEG 801 x 599, whole") << "h.jpg" << QSize(801, 599) << 0 << false << QSize(200, 150);
        QTest::newRow("JPEG 400 x 300, whole") << "i.jpg" << QSize(400, 300) << 0 << false << QSize(200, 150);
        QTest::newRow("JPEG 1201 x 2403 portrait") << "j.jpg" << QSize(1201, 2403) << 0 << false << QSize(60, 120);
        QTest::newRow("JPEG 3001 x 1803, orientation 2") << "o2.jpg" << QSize(3001, 1803) << 2 << false << QSize(200, 120);
        QTest::newRow("JPEG 3001 x 1803, orientation 3") << "o3.jpg" << QSize(3001, 1803) << 3 << false << QSize(200, 120);
        QTest::newRow("JPEG 3001 x 1803, orientation 4") << "o4.jpg" << QSize(3001, 1803) << 4 << false << QSize(200, 120);
        QTest::newRow("JPEG 3001 x 1803, orientation 5") << "o5.jpg" << QSize(3001, 1803) << 5 << false << QSize(72, 120);
        QTest::newRow("JPEG 3001 x 1803, orientation 6") << "o6.jpg" << QSize(3001, 1803) << 6 << false << QSize(72, 120);
        QTest::newRow("JPEG 3001 x 1803, orientation 7") << "o7.jpg" << QSize(3001, 1803) << 7 << false << QSize(72, 120);
        QTest::newRow("JPEG 3001 x 1803, orientation 8") << "o8.jpg" << QSize(3001, 1803) << 8 << false << QSize(72, 120);
        QTest::newRow("grey JPEG 1603 x 1201") << "o.jpg" << QSize(1603, 1201) << 0 << true << QSize(200, 150);
    }
    void thumbnailsMatchFullDecode()
    {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(int, orientation);
        QFETCH(bool, grey);
        QFETCH(QSize, thumbnail);
        setDecoderExecutable(QStringLiteral(MORVANTA_DECODER_EXECUTABLE));
        std::vector<quint32> pixels = photoPixels(size.width(), size.height());
        if (grey)
            for (quint32& p : pixels)
                p = 0xff000000u | ((p >> 8) & 0xff) * 0x010101u;
        const QString file = path(name);
        if (name.endsWith(QLatin1String(".jpg"))) {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QList<jpeg_codec::Marker> markers;
            if (orientation) markers.append({0xE1, exifOrientation(orientation)});
            QVERIFY(jpeg_codec::encodeBgra(out, pixels.data(), size.width(), size.height(), 90, 2835, 2835, markers));
        } else {
            const QImage image(reinterpret_cast<const uchar*>(pixels.data()), size.width(), size.height(),
                               QImage::Format_ARGB32);
            SaveSettings settings;
            settings.format = formatFromSuffix(QFileInfo(file).suffix());
            settings.storeAlpha = false;
            QVERIFY(exportImage(file, pixels.data(), size.width(), size.height(), 72, settings, nullptr));
        }
        const ThumbnailBox box{200, 120};
        const QImage expected = fullDecodeThumbnail(file, box);
        QCOMPARE(expected.size(), thumbnail);
        const QList<IsolatedThumbnail> made = decodeThumbnailsIsolated({file}, box, nullptr);
        QCOMPARE(made.size(), 1);
        QCOMPARE(int(made[0].status.error), int(ImageLoadError::None));
        const QImage& got = made[0].image;
        QCOMPARE(got.size(), thumbnail);
        QCOMPARE(got.format(), QImage::Format_ARGB32);
        const auto [most, mean] = difference(got, expected);
        const bool reduced = name.endsWith(QLatin1String(".jpg")) &&
                             imagefile_detail::jpegThumbnailScale(size.width(), size.height(), orientation >= 5, box) > 1;
        if (!reduced) {
            QCOMPARE(got, expected);
        } else {
            QVERIFY2(most <= kReducedMost && mean <= kReducedMean,
                     qPrintable(QStringLiteral("largest difference %1, mean %2").arg(most).arg(mean)));
            // And it is nearer the full decode's area mean than the nearest-pixel thumbnail of the
            // full decode (how thumbnails were made before) is.
            const QImage full = fullDecodeImage(file);
            QImage nearest(thumbnail, QImage::Format_ARGB32);
            for (int y = 0; y < thumbnail.height(); ++y)
                for (int x = 0; x < thumbnail.width(); ++x)
                    nearest.setPixel(x, y, full.pixel(int((2 * qint64(x) + 1) * full.width() / (2 * thumbnail.width())),
                                                      int((2 * qint64(y) + 1) * full.height() / (2 * thumbnail.height()))));
            const double before = difference(nearest, expected).second;
            QVERIFY2(mean < before, qPrintable(QStringLiteral("mean %1, nearest pixel %2").arg(mean).arg(before)));
        }
        QVERIFY(noChildLeft());
    }

    // One process serves a batch; a file that crashes, loops, hogs memory, sleeps past its deadline,
    // cannot be read or makes the process answer out of bounds costs only itself: the files after it
    // go to a new process, each under its own limits, and come back whole; the files before it keep
    // their thumbnails (a later file cannot shrink the memory they are in).
    void batchSurvivesMisbehavingFiles_data()
    {
        QTest::addColumn<QByteArrayList>("contents");
        QTest::addColumn<QList<int>>("errors");
        const int ok = int(ImageLoadError::None), stopped = int(ImageLoadError::DecoderStopped);
        QTest::newRow("good ones") << QByteArrayList{"GOOD", "GOOD", "GOOD"} << QList<int>{ok, ok, ok};
        QTest::newRow("crash in the middle") << QByteArrayList{"GOOD", "CRASH", "GOOD", "GOOD"}
                                             << QList<int>{ok, stopped, ok, ok};
        QTest::newRow("spin: CPU limit per file") << QByteArrayList{"GOOD", "SPIN", "GOOD"} << QList<int>{ok, stopped, ok};
        QTest::newRow("hog: memory limit per file") << QByteArrayList{"HOG", "GOOD"} << QList<int>{stopped, ok};
        QTest::newRow("sleep: deadline per file") << QByteArrayList{"GOOD", "SLEEP", "GOOD"} << QList<int>{ok, stopped, ok};
        QTest::newRow("missing file") << QByteArrayList{"GOOD", "", "GOOD"}
                                      << QList<int>{ok, int(ImageLoadError::Unreadable), ok};
        QTest::newRow("reply out of bounds first") << QByteArrayList{"BIG", "GOOD"} << QList<int>{stopped, ok};
        QTest::newRow("unknown error code last, memory cut") << QByteArrayList{"GOOD", "ERROR"} << QList<int>{ok, stopped};
        QTest::newRow("bad frame length") << QByteArrayList{"GOOD", "FRAME", "GOOD"} << QList<int>{ok, stopped, ok};
        // LONG's own reply is whole (a 1 x 1 image); the bytes after it start the next file's answer.
        QTest::newRow("bytes after a reply") << QByteArrayList{"LONG", "GOOD", "GOOD"} << QList<int>{ok, stopped, ok};
    }
    void batchSurvivesMisbehavingFiles()
    {
        QFETCH(QByteArrayList, contents);
        QFETCH(QList<int>, errors);
        setDecoderExecutable(QStringLiteral(MORVANTA_FAKE_DECODER));
        QStringList files;
        for (int i = 0; i < contents.size(); ++i) {
            const QString file = path(QStringLiteral("batch%1.png").arg(i));
            QFile::remove(file);
            if (!contents[i].isEmpty()) QVERIFY(writeFile(file, contents[i]));
            files.append(file);
        }
        // The fake decoder's good image (3 x 2) enlarged by area to 200 x 133.
        std::vector<quint32> good(6);
        for (int k = 0; k < 6; ++k)
            good[std::size_t(k)] = 0x80000000u | quint32(k) * 0x00101010u;
        QImage expected(200, 133, QImage::Format_ARGB32);
        QVERIFY(scaleByArea(good.data(), 3, 2, 12, reinterpret_cast<quint32*>(expected.bits()), 200, 133,
                            expected.bytesPerLine()));
        DecoderLimits limits = quickLimits();
        limits.wallMilliseconds = 2000;
        const QList<IsolatedThumbnail> made = decodeThumbnailsIsolated(files, ThumbnailBox{200, 120}, nullptr, limits);
        QCOMPARE(made.size(), files.size());
        for (int i = 0; i < files.size(); ++i) {
            QCOMPARE(int(made[i].status.error), errors[i]);
            if (errors[i] == int(ImageLoadError::None) && contents[i] == "GOOD")
                QCOMPARE(made[i].image, expected);
            else if (errors[i] == int(ImageLoadError::None))
                QVERIFY(!made[i].image.isNull());
            else
                QVERIFY(made[i].image.isNull());
        }
        QVERIFY(noChildLeft());
    }

    // More files than one process takes are split into several batches, in order.
    void longBatchesAreSplit()
    {
        setDecoderExecutable(QStringLiteral(MORVANTA_DECODER_EXECUTABLE));
        QStringList files;
        for (int i = 0; i < kMaxThumbnailBatch + 3; ++i)
            files.append(path(i % 2 ? QStringLiteral("gradient.png") : QStringLiteral("gradient.jpg")));
        const QList<IsolatedThumbnail> made = decodeThumbnailsIsolated(files, ThumbnailBox{200, 120});
        QCOMPARE(made.size(), files.size());
        for (int i = 0; i < files.size(); ++i) {
            QCOMPARE(int(made[i].status.error), int(ImageLoadError::None));
            QCOMPARE(made[i].image, made[i % 2].image);
        }
        QVERIFY(noChildLeft());
    }

    // Cancelling a batch kills its process; the file under way and those after it are Cancelled.
    void cancelStopsTheBatch()
    {
        setDecoderExecutable(QStringLiteral(MORVANTA_FAKE_DECODER));
        const QString fifo = path(QStringLiteral("batch.fifo"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        QVERIFY(writeFile(path("batch-good.png"), "GOOD"));
        QVERIFY(writeFile(path("batch-block.png"), "BLOCK " + QFile::encodeName(fifo)));
        std::atomic_bool cancel{false};
        DecoderLimits limits = quickLimits();
        limits.wallMilliseconds = 600000;
        QList<IsolatedThumbnail> made;
        std::thread making([&] {
            made = decodeThumbnailsIsolated({path("batch-good.png"), path("batch-block.png"), path("batch-good.png")},
                                            ThumbnailBox{200, 120}, &cancel, limits);
        });
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY);
        QVERIFY(writer >= 0);
        cancel = true;
        making.join();
        ::close(writer);
        QCOMPARE(made.size(), 3);
        QCOMPARE(int(made[0].status.error), int(ImageLoadError::None));
        QCOMPARE(int(made[1].status.error), int(ImageLoadError::Cancelled));
        QCOMPARE(int(made[2].status.error), int(ImageLoadError::Cancelled));
        QVERIFY(noChildLeft());
    }

    void missingDecoderIsReported()
    {
        setDecoderExecutable(path(QStringLiteral("no-such-decoder")));
        ImageLoadStatus status;
        QVERIFY(!decodeImageIsolated(path("gradient.png"), &status));
        QCOMPARE(int(status.error), int(ImageLoadError::DecoderStopped));
        QVERIFY(!decodeImageIsolated(path("no-such-file.png"), &status));
        QCOMPARE(int(status.error), int(ImageLoadError::Unreadable));
        QVERIFY(noChildLeft());
    }

    // Serialised metadata round-trips, and every cut of it is refused or read without overrunning.
    void metadataRecordsAreBounded()
    {
        FIBITMAP* source = FreeImage_Allocate(1, 1, 32);
        FreeImage_SetMetadataKeyValue(FIMD_COMMENTS, source, "Comment", "hello");
        FreeImage_SetMetadataKeyValue(FIMD_XMP, source, "XMLPacket", "<x/>");
        const QByteArray bytes = decoder_detail::serialiseMetadata(source);
        QVERIFY(!bytes.isEmpty());
        FIBITMAP* target = FreeImage_Allocate(1, 1, 32);
        QVERIFY(decoder_detail::restoreMetadata(target, bytes.constData(), bytes.size()));
        QCOMPARE(FreeImage_GetMetadataCount(FIMD_COMMENTS, target), 1u);
        QCOMPARE(FreeImage_GetMetadataCount(FIMD_XMP, target), 1u);
        for (qsizetype cut = 1; cut < bytes.size(); ++cut) {
            // Copied so that the sanitizer sees any read past the cut.
            const QByteArray part = bytes.left(cut);
            FIBITMAP* t = FreeImage_Allocate(1, 1, 32);
            decoder_detail::restoreMetadata(t, part.constData(), part.size());
            FreeImage_Unload(t);
        }
        FreeImage_Unload(source);
        FreeImage_Unload(target);
    }
};

QTEST_GUILESS_MAIN(TestDecoderProcess)
#include "tst_decoderprocess.moc"
