// The load the decoder process runs (loadImageFileToSurface: an upright JPEG straight into a surface
// of uncleared memory, anything else through the bitmap) gives the pixels, density and metadata
// loadImageFile gives, for every kind of file it treats apart.
#include "imaging/ImageFile.h"
#include "imaging/ImageSurface.h"
#include "imaging/decoder/DecoderProcess.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <FreeImage.h>

namespace {

// Two bytes, high byte first: u16be(300) gives 0x01 then 0x2C.
QByteArray u16be(int v)
{
    return QByteArray(1, char((v >> 8) & 0xFF)) + char(v & 0xFF);
}

// "Exif\0\0", a little-endian TIFF header and IFD0 holding one Orientation entry.
QByteArray orientationExif(int orientation)
{
    return QByteArray("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24) + char(orientation) +
           QByteArray(7, '\0');
}

// Returns an empty array when the file cannot be opened.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True only when the file opens and every byte is written.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

class TestSurfaceLoad : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void matchesBitmapLoad_data();
    void matchesBitmapLoad();
    void refusalsMatch();

private:
    QTemporaryDir dir;
};

void TestSurfaceLoad::initTestCase()
{
    // The library is set up once, before any load in this class.
    initImageFileLibrary();
    QVERIFY(dir.isValid());
}

void TestSurfaceLoad::matchesBitmapLoad_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("orientation"); // 0: no EXIF segment
    // Upright JPEGs go straight into the surface; the others through the bitmap.
    QTest::newRow("JPEG") << "jpg" << 0;
    QTest::newRow("JPEG, orientation 1") << "jpg" << 1;
    QTest::newRow("JPEG, orientation 6") << "jpg" << 6;
    QTest::newRow("JPEG, orientation 3") << "jpg" << 3;
    QTest::newRow("PNG") << "png" << 0;
    QTest::newRow("TIFF") << "tif" << 0;
}

void TestSurfaceLoad::matchesBitmapLoad()
{
    QFETCH(QString, suffix);
    QFETCH(int, orientation);
    const int w = 67, h = 45; // odd sizes show a wrong turn or row length
    QList<quint32> pixels(w * h);
    // Red ramps with x, green with y, and blue is x ^ y, all opaque; at x = 66 red is 66 x 255 /
    // 67 = 251.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels[y * w + x] = 0xFF000000u | quint32(x * 255 / w) << 16 | quint32(y * 255 / h) << 8 | quint32((x ^ y) & 0xFF);
    // The orientation in the name gives each JPEG row its own file.
    const QString file = dir.filePath(QStringLiteral("source-%1.%2").arg(orientation).arg(suffix));
    SaveSettings settings;
    settings.format = formatFromSuffix(suffix);
    QVERIFY(exportImage(file, pixels.constData(), w, h, 150, settings, nullptr));
    // The APP1 segment goes right after the two-byte start-of-image marker; its length field
    // counts its own two bytes, hence exif.size() + 2.
    if (orientation) {
        const QByteArray jpeg = readFile(file);
        const QByteArray exif = orientationExif(orientation);
        QVERIFY(writeFile(file, jpeg.left(2) + QByteArray("\xFF\xE1", 2) + u16be(int(exif.size()) + 2) + exif + jpeg.mid(2)));
    }

    ImageLoadStatus bitmapStatus, surfaceStatus;
    FIBITMAP* bitmap = loadImageFile(file, &bitmapStatus);
    // Both loaders read the same file, each into its own status.
    DecodedImage image = loadImageFileToSurface(file, &surfaceStatus);
    QVERIFY(bitmap);
    // The surface result must carry a bitmap too, since density and metadata are compared on it.
    QVERIFY(image.pixels && image.bitmap);
    QCOMPARE(surfaceStatus.error, bitmapStatus.error);
    const int bw = int(FreeImage_GetWidth(bitmap)), bh = int(FreeImage_GetHeight(bitmap));
    QCOMPARE(image.pixels->width(), bw);
    QCOMPARE(image.pixels->height(), bh);
    // Each surface row must match the bitmap scanline of the same index, byte for byte over bw x 4
    // bytes.
    for (int y = 0; y < bh; ++y)
        QVERIFY2(std::memcmp(image.pixels->pixelAddress(0, y), FreeImage_GetScanLine(bitmap, y), size_t(bw) * 4) == 0,
                 qPrintable(QStringLiteral("row %1").arg(y)));
    QCOMPARE(FreeImage_GetDotsPerMeterX(image.bitmap), FreeImage_GetDotsPerMeterX(bitmap));
    QCOMPARE(FreeImage_GetDotsPerMeterY(image.bitmap), FreeImage_GetDotsPerMeterY(bitmap));
    // Metadata is compared as the strings serialiseMetadata makes.
    QCOMPARE(decoder_detail::serialiseMetadata(image.bitmap), decoder_detail::serialiseMetadata(bitmap));
    FreeImage_Unload(bitmap);
}

void TestSurfaceLoad::refusalsMatch()
{
    // A JPEG cut short opens (incomplete), one without its frame is damaged, a missing file unreadable.
    const QString whole = dir.filePath(QStringLiteral("whole.jpg"));
    QList<quint32> pixels(64 * 64, 0xFF336699u);
    SaveSettings settings;
    settings.format = SaveSettings::Jpg;
    QVERIFY(exportImage(whole, pixels.constData(), 64, 64, 72, settings, nullptr));
    const QByteArray bytes = readFile(whole);
    const QString cut = dir.filePath(QStringLiteral("cut.jpg")), headless = dir.filePath(QStringLiteral("headless.jpg"));
    // Keeps only the first half of the file.
    QVERIFY(writeFile(cut, bytes.left(bytes.size() / 2)));
    // Keeps only the first 20 bytes.
    QVERIFY(writeFile(headless, bytes.left(20)));
    for (const QString& file : {cut, headless, dir.filePath(QStringLiteral("missing.jpg"))}) {
        ImageLoadStatus bitmapStatus, surfaceStatus;
        FIBITMAP* bitmap = loadImageFile(file, &bitmapStatus);
        DecodedImage image = loadImageFileToSurface(file, &surfaceStatus);
        // The surface load must fail exactly when the bitmap load does, with the same error.
        QCOMPARE(image.isNull(), bitmap == nullptr);
        QCOMPARE(surfaceStatus.error, bitmapStatus.error);
        // The bitmap is freed only when it was loaded.
        if (bitmap) FreeImage_Unload(bitmap);
    }
}

QTEST_GUILESS_MAIN(TestSurfaceLoad)
#include "tst_surfaceload.moc"
