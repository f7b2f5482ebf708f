#include "imaging/ImageFile.h"
#include "imaging/SaveSettings.h"
#include "imaging/codecs/DeclaredSize.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

// The size read from the first bytes of an encoded image, against images of known size written by
// other writers (Qt's PNG, JPEG and BMP writers, the editor's TIFF export) or laid out by hand from the
// formats' descriptions: the whole image gives its size (sides swapped for the EXIF and TIFF
// orientations that turn it), every shorter start gives that size or asks for more, never another
// size; malformed headers give nothing.

namespace {

QImage pattern(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgba(x * 13 % 256, y * 29 % 256, (x ^ y) & 255, 200));
    return image;
}

QByteArray written(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format)) return QByteArray();
    return bytes;
}

void putBe32(QByteArray& b, quint32 v)
{
    for (int s = 24; s >= 0; s -= 8) b.append(char((v >> s) & 0xff));
}
void putBe16(QByteArray& b, quint16 v)
{
    b.append(char(v >> 8));
    b.append(char(v & 0xff));
}
void putLe32(QByteArray& b, quint32 v)
{
    for (int s = 0; s <= 24; s += 8) b.append(char((v >> s) & 0xff));
}
void putLe16(QByteArray& b, quint16 v)
{
    b.append(char(v & 0xff));
    b.append(char(v >> 8));
}

// A PNG signature and IHDR chunk (CRC not checked by a size reader) declaring w x h.
QByteArray pngHeader(quint32 w, quint32 h, quint32 length = 13)
{
    QByteArray b("\x89PNG\r\n\x1a\n", 8);
    putBe32(b, length);
    b += "IHDR";
    putBe32(b, w);
    putBe32(b, h);
    b += QByteArray("\x08\x06\x00\x00\x00", 5);
    putBe32(b, 0);
    return b;
}

// An EXIF APP1 segment (big-endian TIFF header, IFD0 with one Orientation entry).
QByteArray exifApp1(int orientation)
{
    QByteArray tiff("MM\0*", 4);
    putBe32(tiff, 8);
    putBe16(tiff, 1);
    putBe16(tiff, 274);
    putBe16(tiff, 3); // SHORT
    putBe32(tiff, 1);
    putBe16(tiff, quint16(orientation));
    putBe16(tiff, 0);
    putBe32(tiff, 0);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    putBe16(segment, quint16(payload.size() + 2));
    return segment + payload;
}

// A JPEG with a segment inserted right after its start-of-image marker.
QByteArray withSegment(const QByteArray& jpeg, const QByteArray& segment)
{
    return jpeg.left(2) + segment + jpeg.mid(2);
}

QByteArray commentSegment(int bytes)
{
    QByteArray segment("\xFF\xFE", 2);
    putBe16(segment, quint16(bytes + 2));
    return segment + QByteArray(bytes, 'c');
}

QByteArray gif(quint16 w, quint16 h)
{
    QByteArray b("GIF89a");
    putLe16(b, w);
    putLe16(b, h);
    b += QByteArray("\x00\x00\x00", 3);
    b += QByteArray(",\0\0\0\0", 5);
    putLe16(b, w);
    putLe16(b, h);
    b += QByteArray("\x00\x02\x02\x44\x01\x00;", 7);
    return b;
}

// A bitmap file header and a DIB header of `dib` bytes (12: the old core header) declaring w x h.
QByteArray bmp(qint32 w, qint32 h, quint32 dib)
{
    QByteArray b("BM");
    putLe32(b, 14 + dib + 4);
    putLe32(b, 0);
    putLe32(b, 14 + dib);
    putLe32(b, dib);
    if (dib == 12) {
        putLe16(b, quint16(w));
        putLe16(b, quint16(h));
        putLe16(b, 1);
        putLe16(b, 24);
    } else {
        putLe32(b, quint32(w));
        putLe32(b, quint32(h));
        putLe16(b, 1);
        putLe16(b, 32);
        b += QByteArray(int(dib) - 16, '\0');
    }
    return b + QByteArray(4, '\0');
}

// A big-endian TIFF whose one directory (width, height, orientation) lies after `gap` bytes of
// strip data, at the end of the file as some writers put it (or before `tail` more bytes).
QByteArray tiffAtEnd(quint16 w, quint16 h, quint16 orientation, int gap, quint32 directoryAt = 0, int tail = 0)
{
    QByteArray b("MM\0*", 4);
    putBe32(b, directoryAt ? directoryAt : quint32(8 + gap));
    b += QByteArray(gap, '\x55');
    putBe16(b, 3);
    for (const auto& [tag, value] : {std::pair<quint16, quint16>{256, w}, {257, h}, {274, orientation}}) {
        putBe16(b, tag);
        putBe16(b, 3);
        putBe32(b, 1);
        putBe16(b, value);
        putBe16(b, 0);
    }
    putBe32(b, 0);
    return b + QByteArray(tail, '\x33');
}

QByteArray tiffExported(int w, int h)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.tif"));
    const QImage image = pattern(w, h);
    SaveSettings settings;
    settings.format = SaveSettings::Tiff;
    if (!exportImage(path, reinterpret_cast<const unsigned int*>(image.constBits()), w, h, 72, settings, nullptr))
        return QByteArray();
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestDeclaredSize : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { initImageFileLibrary(); }

    void sizes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size"); // invalid: nothing known
        // Whether a start shorter than the whole gives the size (false: the header lies at the end).
        QTest::addColumn<bool>("early");

        const QByteArray jpeg = written(pattern(41, 23), "JPEG");
        QVERIFY(jpeg.startsWith("\xFF\xD8"));
        QTest::newRow("png (Qt)") << written(pattern(37, 19), "PNG") << QSize(37, 19) << true;
        QTest::newRow("png 70000 x 10 declared") << pngHeader(70000, 10) << QSize(70000, 10) << true;
        QTest::newRow("jpeg (Qt)") << jpeg << QSize(41, 23) << true;
        QTest::newRow("jpeg, EXIF orientation 6") << withSegment(jpeg, exifApp1(6)) << QSize(23, 41) << true;
        QTest::newRow("jpeg, EXIF orientation 8") << withSegment(jpeg, exifApp1(8)) << QSize(23, 41) << true;
        QTest::newRow("jpeg, EXIF orientation 3") << withSegment(jpeg, exifApp1(3)) << QSize(41, 23) << true;
        QTest::newRow("jpeg, 60 KB comment first")
            << withSegment(jpeg, commentSegment(60000)) << QSize(41, 23) << true;
        QTest::newRow("bmp (Qt)") << written(pattern(13, 9), "BMP") << QSize(13, 9) << true;
        QTest::newRow("bmp top down") << bmp(13, -9, 40) << QSize(13, 9) << true;
        QTest::newRow("bmp core header") << bmp(300, 200, 12) << QSize(300, 200) << true;
        QTest::newRow("bmp v5 header") << bmp(1000, 70000, 124) << QSize(1000, 70000) << true;
        QTest::newRow("gif") << gif(5, 7) << QSize(5, 7) << true;
        QTest::newRow("tiff (export)") << tiffExported(17, 11) << QSize(17, 11) << true;
        QTest::newRow("tiff, directory at the end") << tiffAtEnd(30, 20, 1, 3000) << QSize(30, 20) << false;
        QTest::newRow("tiff, orientation 6") << tiffAtEnd(30, 20, 6, 10, 0, 200) << QSize(20, 30) << true;

        QTest::newRow("png IHDR of 12 bytes") << pngHeader(10, 10, 12) << QSize() << false;
        QTest::newRow("png 0 wide") << pngHeader(0, 10) << QSize() << false;
        QTest::newRow("png 2^31 wide") << pngHeader(0x80000000u, 10) << QSize() << false;
        QTest::newRow("bmp DIB of 5 bytes") << bmp(10, 10, 5) << QSize() << false;
        QTest::newRow("bmp 0 high") << bmp(10, 0, 40) << QSize() << false;
        QTest::newRow("gif 0 wide") << gif(0, 7) << QSize() << false;
        QTest::newRow("jpeg cut in its header") << jpeg.left(40) << QSize() << false;
        QTest::newRow("jpeg segment past the end") << QByteArray("\xFF\xD8\xFF\xE0\x7F\xFF" "abc", 9) << QSize() << false;
        QTest::newRow("tiff directory past the end") << tiffAtEnd(30, 20, 1, 10, 100000) << QSize() << false;
        QTest::newRow("png IHDR of 2^32 - 1 bytes") << pngHeader(10, 10, 0xffffffffu) << QSize() << false;
        QTest::newRow("bmp -10 wide") << bmp(-10, 10, 40) << QSize() << false;
        {
            // A baseline frame header declaring 16 x 0 (height from a later DNL marker: not known).
            QByteArray sof("\xFF\xD8\xFF\xC0", 4);
            putBe16(sof, 17);
            sof += char(8);
            putBe16(sof, 0);
            putBe16(sof, 16);
            sof += char(3);
            for (int c = 1; c <= 3; ++c) sof += QByteArray(1, char(c)) + QByteArray("\x11\x00", 2);
            QTest::newRow("jpeg 0 high") << sof + QByteArray("\xFF\xD9", 2) << QSize() << false;
        }
        {
            // A directory declaring 65535 entries, none of them there.
            QByteArray t("II*\0", 4);
            putLe32(t, 8);
            putLe16(t, 0xffff);
            QTest::newRow("tiff 65535 entries, none there") << t << QSize() << false;
        }
        QTest::newRow("tiff directory at offset 2^32 - 1") << tiffAtEnd(30, 20, 1, 10, 0xffffffffu) << QSize() << false;
        QTest::newRow("text") << QByteArray("hello, this is no image") << QSize() << false;
        QTest::newRow("empty") << QByteArray() << QSize() << false;
    }
    void sizes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        QFETCH(bool, early);
        const declared_size::Result whole = declared_size::read(bytes, true);
        if (size.isValid()) {
            QCOMPARE(int(whole.answer), int(declared_size::Answer::Known));
            QCOMPARE(QSize(int(whole.width), int(whole.height)), size);
        } else {
            QCOMPARE(int(whole.answer), int(declared_size::Answer::Unknown));
        }
        // Every start of the bytes (between the first and the last kilobyte, every 509th): the same
        // size or a request for more, never another size.
        int firstKnown = -1;
        for (int n = 0; n < bytes.size(); n += n < 1024 || n + 1024 >= bytes.size() ? 1 : 509) {
            const declared_size::Result part = declared_size::read(bytes.left(n), false);
            if (part.answer == declared_size::Answer::Known) {
                if (QSize(int(part.width), int(part.height)) != size)
                    QFAIL(qPrintable(QStringLiteral("the first %1 bytes give %2 x %3").arg(n).arg(part.width).arg(part.height)));
                if (firstKnown < 0) firstKnown = n;
            } else if (size.isValid() && part.answer != declared_size::Answer::NeedMore) {
                QFAIL(qPrintable(QStringLiteral("the first %1 bytes give nothing and ask for nothing").arg(n)));
            }
        }
        if (size.isValid()) QCOMPARE(firstKnown >= 0, early);
    }

    // Damage anywhere in the first bytes of each kind never reads outside the bytes (the sanitizers
    // watch) and gives a positive size or none.
    void damagedHeaders()
    {
        const QList<QByteArray> images{written(pattern(37, 19), "PNG"),
                                       withSegment(written(pattern(41, 23), "JPEG"), exifApp1(6)),
                                       written(pattern(13, 9), "BMP"), gif(5, 7), tiffExported(17, 11),
                                       tiffAtEnd(30, 20, 6, 10)};
        for (const QByteArray& image : images) {
            for (int at = 0; at < std::min<int>(int(image.size()), 400); ++at) {
                for (const char value : {'\x00', '\xff', '\x7f', '\x01'}) {
                    QByteArray damaged = image;
                    damaged[at] = value;
                    for (const bool complete : {true, false}) {
                        const declared_size::Result r = declared_size::read(damaged, complete);
                        if (r.answer == declared_size::Answer::Known) QVERIFY(r.width > 0 && r.height > 0);
                    }
                }
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestDeclaredSize)
#include "tst_declaredsize.moc"
