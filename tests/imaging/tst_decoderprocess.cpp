#include "imaging/ImageFile.h"
#include "imaging/ImageSurface.h"
#include "imaging/decoder/DecoderProcess.h"
#include "imaging/support/DngWriter.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <FreeImage.h>

#include <atomic>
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

} // namespace

class TestDecoderProcess : public QObject
{
    Q_OBJECT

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
        QTest::newRow("32-bit into a surface") << 0 << 0 << true;
        QTest::newRow("32-bit into a bitmap") << 0 << 0 << false;
        QTest::newRow("48-bit camera raw") << 1 << 0 << true;
        QTest::newRow("32-bit, memory short by one byte") << 0 << 1 << true;
        QTest::newRow("48-bit, memory short by one byte") << 1 << 1 << false;
    }
    void replyReadFromSharedMemory()
    {
        QFETCH(int, pixelType);
        QFETCH(int, missingBytes);
        QFETCH(bool, toSurface);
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
        ImageLoadStatus status;
        DecodedImage image = decodedFromReply(reply, memfd, &status, toSurface);
        if (missingBytes) {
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
