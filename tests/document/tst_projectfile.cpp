/*
 * Tests the project file format: saving and loading every layer kind, the strip layout of surface
 * elements, and the reader's handling of any tile layout, damaged zlib planes and malformed files,
 * reported through numeric result codes. It also covers clamping of out-of-range values, failed
 * saves that keep the history and the old file, and thumbnails. Most malformed cases are built
 * word by word through ChunkStream rather than saved. A reference applies the same words in file
 * order, and zlib's own one-call inflate decides which altered streams are valid. The tests then
 * require the reader to agree with those references.
 */
#include "document/layers/AdjustmentLayer.h"
#include "document/layers/BitmapLayer.h"
#include "document/layers/CameraRawLayer.h"
#include "document/Project.h"
#include "document/ProjectFile.h"
#include "document/layers/TextLayer.h"
#include "document/layers/ToneEQLevels.h"
#include "filters/FilterRegistry.h"
#include "filters/PointFilter.h"
#include "imaging/ChunkStream.h"
#include "support/SmallFileSystem.h"

#include <FreeImage.h>
#include <zlib.h>

#include <QBuffer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

namespace {

// A point filter with two parameters, registered under its class name for the adjustment layers.
class TestLevelsFilter : public PointFilter
{
    Q_OBJECT
    Q_PROPERTY(float gamma READ gamma WRITE setGamma NOTIFY gammaChanged)
    Q_PROPERTY(int lowPoint READ lowPoint WRITE setLowPoint NOTIFY lowPointChanged)
public:
    // Does no filtering. It only needs two properties of different types for the adjustment layer
    // to store and read back. initTestCase registers it under its class name so that createFilter
    // and the reader can build it.
    TestLevelsFilter() : PointFilter(QStringLiteral("Test Levels")) {}
    float gamma() const { return m_gamma; }
    void setGamma(float g)
    {
        // Each setter emits nothing when the value is unchanged. Otherwise it emits its own signal
        // and then parameterChanged.
        if (g == m_gamma) return;
        m_gamma = g;
        Q_EMIT gammaChanged();
        Q_EMIT parameterChanged();
    }
    int lowPoint() const { return m_low; }
    void setLowPoint(int v)
    {
        if (v == m_low) return;
        m_low = v;
        Q_EMIT lowPointChanged();
        Q_EMIT parameterChanged();
    }
    void processTile(ImageSurface*, const ImageSurface*, FilterProcess*) override {}

Q_SIGNALS:
    void gammaChanged();
    void lowPointChanged();

private:
    float m_gamma = 1.0f;
    int m_low = 0;
};

unsigned int randomPixel(QRandomGenerator& rng)
{
    // The whole random 32-bit word becomes the pixel, so alpha varies too.
    return rng.generate();
}

FIBITMAP* makeRaw(int w, int h, quint32 seed)
{
    // The image has 16-bit RGB samples drawn from a generator seeded with the seed, so equal seeds
    // give equal images.
    FIBITMAP* raw = FreeImage_AllocateT(FIT_RGB16, w, h);
    QRandomGenerator rng(seed);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(raw, y));
        for (int x = 0; x < w; ++x) {
            row[x].red = WORD(rng.bounded(65536));
            row[x].green = WORD(rng.bounded(65536));
            row[x].blue = WORD(rng.bounded(65536));
        }
    }
    return raw;
}

// A project with one layer of every kind the file stores, top to bottom: text, adjustment, camera raw,
// bitmap with a mask.
Project* makeFullProject(int w, int h, int rawWidth = 37, int rawHeight = 21, int maskWidth = 20)
{
    auto* p = new Project(w, h);
    p->setDpi(150);
    p->setUserColour(QColor(10, 200, 30, 255));
    QRandomGenerator rng(7);

    // The bitmap is smaller than the canvas and placed at (3, 2), so both its size and its
    // position must survive the file.
    auto* bitmap = new BitmapLayer(p, w - 10, h - 6);
    bitmap->pixels()->setPos(3, 2);
    for (int y = 0; y < bitmap->pixels()->height(); ++y)
        for (int x = 0; x < bitmap->pixels()->width(); ++x)
            bitmap->pixels()->bits()[y * bitmap->pixels()->width() + x] = randomPixel(rng);
    bitmap->setName(QStringLiteral("Paint"));
    bitmap->setOpacity(0.75f);
    bitmap->setBlendMode(Layer::BlendMode_Screen);
    // The mask starts at a negative x and holds opaque grey values, with a white outside colour
    // that the reader must also keep.
    auto* mask = new ImageSurface(QRect(-2, 1, maskWidth, 15));
    for (int i = 0; i < maskWidth * 15; ++i)
        mask->bits()[i] = 0xff000000u | (rng.bounded(256) * 0x010101u);
    mask->setOutsideColour(0xffffffffu);
    bitmap->setMask(mask);
    p->insertLayer(bitmap, nullptr);

    // With its position at (5, 4), the layer reads back with rawRect (5, 4, 37, 21).
    auto* raw = new CameraRawLayer(p, makeRaw(rawWidth, rawHeight, 3));
    raw->setPosition(QPoint(5, 4));
    raw->setExposure(0.5f);
    raw->setBlackLevel(0.1f);
    raw->setFillLight(0.2f);
    raw->setRecovery(0.3f);
    raw->setTemperatureAdjust(-0.25f);
    raw->setVibrance(0.4f);
    raw->setContrast(-0.3f);
    raw->setClarity(0.7f);
    raw->setCrossProcess(0.15f);
    raw->setShotData(2.8f, 50.0f, 0.004f, 200.0f);
    raw->rgbLevels()->setHighlights(0.5f);
    raw->redLevels()->setShadows(-0.25f);
    raw->greenLevels()->setLights(0.125f);
    raw->blueLevels()->setDarks(-1.0f);
    raw->setOpacity(0.5f);
    p->insertLayer(raw, nullptr);

    // createFilter builds the filter by the name registered in initTestCase.
    auto* filter = qobject_cast<TestLevelsFilter*>(createFilter(QStringLiteral("TestLevelsFilter")));
    filter->setGamma(1.5f);
    filter->setLowPoint(12);
    filter->setIsAdjustmentLayer(true);
    auto* adj = new AdjustmentLayer(p, filter);
    // The adjustment layer is hidden so that visibility is also checked on a non-bitmap layer.
    adj->setIsVisible(false);
    p->insertLayer(adj, nullptr);

    auto* text = new TextLayer(p);
    // The fractional position checks that the file keeps only whole pixels; it reads back as (30,
    // 20).
    text->setPositionDirect(30.5f, 20.25f);
    text->setAlign(TextLayer::LeftJustify);
    // A transform with rotation, shear and a translation of (3, 4) must read back exactly.
    text->setTransform(QTransform(0.5, 0.25, 0, -0.25, 0.75, 0, 3, 4, 1));
    QTextCursor cursor(text->document());
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    bold.setFontPointSize(14);
    bold.setForeground(QColor(200, 10, 20));
    // Two fragments with different formats and a second block give the reader fragments and blocks
    // to rebuild.
    cursor.insertText(QStringLiteral("Bold "), bold);
    QTextCharFormat italic;
    italic.setFontItalic(true);
    italic.setFontUnderline(true);
    italic.setForeground(QColor(0, 0, 255));
    cursor.insertText(QStringLiteral("italic"), italic);
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("second"), QTextCharFormat());
    p->insertLayer(text, nullptr);
    return p;
}

QByteArray saveToBytes(Project* p, const QString& path)
{
    // A nonzero save code gives an empty array. Otherwise the file just written is read back
    // whole.
    if (saveProjectFile(path, p) != 0) return QByteArray();
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Hand-built files for the malformed cases.
QByteArray buildFile(const std::function<void(ChunkStream&)>& body)
{
    // The body writes through a ChunkStream into a QByteArray, so hand-made files never touch the
    // disk.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QDataStream ds(&buffer);
    ChunkStream cs(&ds);
    body(cs);
    return bytes;
}

void writeHeader(ChunkStream& cs, int w = 16, int h = 8)
{
    // A minimal header holding a version string and the canvas size, 16 x 8 by default.
    cs.beginElement("Hdr");
    cs.writeString("Vers", QStringLiteral("1.6.0"));
    cs.writeInt("XRes", w);
    cs.writeInt("YRes", h);
    cs.endElement("Hdr");
}

QByteArray qCompressed(const QByteArray& plane)
{
    // qCompress output is a 4-byte big-endian length followed by a zlib stream, the form the
    // file's Data attributes hold. storedPlane builds the same form by hand.
    return qCompress(plane, 5);
}

void compareSurfaces(const ImageSurface* a, const ImageSurface* b)
{
    // A failing QCOMPARE or QFAIL returns from this helper only. The first differing pixel is
    // reported with its index and both values in hex.
    QCOMPARE(a->rect(), b->rect());
    QCOMPARE(a->outsideColour(), b->outsideColour());
    QCOMPARE(a->isMono(), b->isMono());
    for (qsizetype i = 0; i < a->pixelCount(); ++i)
        if (a->constBits()[i] != b->constBits()[i])
            QFAIL(qPrintable(QStringLiteral("pixel %1 differs: %2 %3")
                                 .arg(i)
                                 .arg(a->constBits()[i], 8, 16)
                                 .arg(b->constBits()[i], 8, 16)));
}

// A surface element built word by word, for the tile layouts a writer might produce (or a damaged
// file holds), and the surface a reader working strictly in file order makes of it.
struct SurfaceOp
{
    enum Kind { Size, Outside, Mono, Tile } kind = Tile;
    QRect rect;          // Size: the surface; Tile: the tile, relative to the surface
    int planes = 4;      // Tile
    quint32 value = 0;   // Outside: the colour; Mono: 0 or 1; Tile: the content seed
    bool damaged = false; // Tile: the last plane's zlib stream is cut short
};

QByteArray tilePlane(const QRect& r, int plane, quint32 seed)
{
    // The bytes depend on position, plane, seed and row, so swapped, shifted or repeated strips
    // show up as differences.
    QByteArray bytes(qsizetype(r.width()) * r.height(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + plane * 61 + seed * 13 + (i / r.width()) * 3) & 0xff);
    return bytes;
}

QByteArray surfaceElementBytes(const QList<SurfaceOp>& ops)
{
    // The ops are written in list order inside one Bmp element, with no checks, so invalid orders
    // and layouts can be written too. A damaged tile loses the second half of its last plane's
    // compressed bytes.
    return buildFile([&](ChunkStream& cs) {
        cs.beginElement("Bmp");
        for (const SurfaceOp& op : ops) {
            switch (op.kind) {
            case SurfaceOp::Size:
                cs.writeInt("XPos", op.rect.x());
                cs.writeInt("YPos", op.rect.y());
                cs.writeInt("XRes", op.rect.width());
                cs.writeInt("YRes", op.rect.height());
                break;
            case SurfaceOp::Outside:
                cs.writeColour("BCol", QColor::fromRgba(op.value));
                break;
            case SurfaceOp::Mono:
                cs.writeBool("Mono", op.value != 0);
                break;
            case SurfaceOp::Tile:
                cs.beginElement("Til");
                cs.writeInt("XPos", op.rect.x());
                cs.writeInt("YPos", op.rect.y());
                cs.writeInt("XRes", op.rect.width());
                cs.writeInt("YRes", op.rect.height());
                for (int c = 0; c < op.planes; ++c) {
                    QByteArray data = qCompressed(tilePlane(op.rect, c, op.value));
                    if (op.damaged && c == op.planes - 1) data.chop(data.size() / 2);
                    cs.writeBytes("Data", data);
                }
                cs.endElement("Til");
                break;
            }
        }
        cs.endElement("Bmp");
    });
}

// The reference: every word applied in order, every plane written channel by channel.
bool referenceSurface(const QList<SurfaceOp>& ops, ImageSurface* s)
{
    // The words are applied in the same order the file holds them. A damaged tile returns false at
    // once, and the test then expects the reader to report an error instead of comparing pixels.
    for (const SurfaceOp& op : ops) {
        switch (op.kind) {
        case SurfaceOp::Size:
            s->resizeTo(op.rect);
            break;
        case SurfaceOp::Outside:
            s->setOutsideColour(QColor::fromRgba(op.value).rgba());
            break;
        case SurfaceOp::Mono:
            s->setMono(op.value != 0);
            break;
        case SurfaceOp::Tile:
            if (op.damaged) return false;
            for (int c = 0; c < op.planes; ++c)
                s->insertChannel(op.rect.x(), op.rect.y(), op.rect.width(), op.rect.height(), c,
                                 tilePlane(op.rect, c, op.value));
            break;
        }
    }
    return true;
}

// How one plane of a strip is written: the zlib stream as a writer makes it, or altered the ways a
// damaged or unusual file would hold it.
enum class PlaneForm {
    Intact,
    Stored,          // compression level 0
    ManyBlocks,      // the stream cut into small flushed blocks
    TrailingBytes,   // bytes after the end of the stream
    OneByteShort,    // the stream holds a byte less than declared
    OneByteLong,     // and a byte more
    NoChecksum,      // the stream stops before its check value
    WrongChecksum,
    FlippedByte,     // a byte in the middle of the stream changed
    WrongLength,     // the declared length is not the strip's
    LengthOnly,      // four bytes of length and nothing else
    PresetDictionary // a stream that asks for a dictionary
};

QByteArray deflated(const QByteArray& raw, int level, int flushEvery, const QByteArray& dictionary = {})
{
    // A preset dictionary is set before any input, so the stream's header asks for that
    // dictionary. Level 0 stores without compressing.
    z_stream zs{};
    if (deflateInit(&zs, level) != Z_OK) return QByteArray();
    if (!dictionary.isEmpty())
        deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(dictionary.constData()), uInt(dictionary.size()));
    // The output buffer is sized to fit the whole stream, so one deflate call per chunk finishes
    // it. total_out then trims the buffer.
    QByteArray out(qsizetype(deflateBound(&zs, uLong(raw.size())) + raw.size() / 8 + 64), Qt::Uninitialized);
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    qsizetype at = 0;
    do {
        // With flushEvery > 0, the input goes in chunks, each ended by a full flush and the last
        // by Z_FINISH. For 16386 bytes (8193 x 2) and 1000 per chunk, that is 16 chunks of 1000
        // and one of 386. Empty input still makes one Z_FINISH pass.
        const qsizetype n = flushEvery > 0 ? std::min<qsizetype>(flushEvery, raw.size() - at) : raw.size() - at;
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.constData())) + at;
        zs.avail_in = uInt(n);
        at += n;
        deflate(&zs, at == raw.size() ? Z_FINISH : Z_FULL_FLUSH);
    } while (at < raw.size());
    out.resize(qsizetype(zs.total_out));
    deflateEnd(&zs);
    return out;
}

// A plane as it is stored: the declared length (big-endian), then the zlib stream.
QByteArray storedPlane(const QByteArray& raw, PlaneForm form)
{
    QByteArray body = raw;
    // One byte short and one byte long change only the compressed body. The declared length is
    // still raw.size().
    if (form == PlaneForm::OneByteShort) body.chop(1);
    if (form == PlaneForm::OneByteLong) body.append('\x5a');
    QByteArray stream;
    switch (form) {
    case PlaneForm::Stored:
        stream = deflated(body, 0, 0);
        break;
    case PlaneForm::ManyBlocks:
        stream = deflated(body, 6, 1000);
        break;
    case PlaneForm::PresetDictionary:
        stream = deflated(body, 6, 0, QByteArrayLiteral("a dictionary of a few words"));
        break;
    default:
        stream = deflated(body, 5, 0);
        break;
    }
    if (form == PlaneForm::TrailingBytes) stream.append("tail", 4);
    // Chopping 4 bytes removes the adler32 check value that ends a zlib stream.
    if (form == PlaneForm::NoChecksum) stream.chop(4);
    // Flipping the lowest bit of the last byte leaves the stream complete but makes its check
    // value wrong.
    if (form == PlaneForm::WrongChecksum) stream[stream.size() - 1] = char(stream.at(stream.size() - 1) ^ 0x01);
    if (form == PlaneForm::FlippedByte) stream[stream.size() / 2] = char(stream.at(stream.size() / 2) ^ 0x40);
    if (form == PlaneForm::LengthOnly) stream.clear();
    // WrongLength declares one byte more than the strip holds.
    const quint32 n = quint32(raw.size()) + (form == PlaneForm::WrongLength ? 1u : 0u);
    QByteArray out(4, Qt::Uninitialized);
    // The length is written most significant byte first, as qCompress writes it.
    out[0] = char(n >> 24), out[1] = char(n >> 16), out[2] = char(n >> 8), out[3] = char(n);
    return out + stream;
}

// What zlib's one-call inflate makes of a stored plane: the bytes when it holds exactly `expected`.
bool inflatesToExactly(const QByteArray& stored, qsizetype expected, QByteArray* out)
{
    // The plane counts as valid only if its declared length is the expected size and uncompress
    // fills a buffer of exactly that size with Z_OK. The reader is then required to accept exactly
    // these planes.
    if (stored.size() < 4) return false;
    const auto* d = reinterpret_cast<const uchar*>(stored.constData());
    const quint32 declared = quint32(d[0]) << 24 | quint32(d[1]) << 16 | quint32(d[2]) << 8 | quint32(d[3]);
    if (qsizetype(declared) != expected) return false;
    out->resize(expected);
    uLongf len = uLongf(expected);
    return uncompress(reinterpret_cast<Bytef*>(out->data()), &len, d + 4, uLong(stored.size() - 4)) == Z_OK &&
           qsizetype(len) == expected;
}

} // namespace

// These declarations let QList<SurfaceOp>, QList<RawTileOp> and PlaneForm be used as QTest data
// columns.
Q_DECLARE_METATYPE(SurfaceOp)

// A tile of a camera-raw layer's image as a file may hold it (a writer's tiles never overlap and hold
// three planes), and the image a reader applying every tile in file order makes of them.
struct RawTileOp
{
    QRect rect;           // relative to the image
    int planes = 3;       // red, green, blue, in that order
    quint32 seed = 0;     // the content
    bool damaged = false; // the last plane's zlib stream is cut short
    bool valueAfter = false; // an exposure value follows the tile
};
Q_DECLARE_METATYPE(RawTileOp)
Q_DECLARE_METATYPE(PlaneForm)

class TestProjectFile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void description();
    void stripHeight_data();
    void stripHeight();
    void stripsWritten();
    void surfaceElement_data();
    void surfaceElement();
    void tileLayouts_data();
    void tileLayouts();
    void stripPlaneStreams_data();
    void stripPlaneStreams();
    void roundTrip();
    void emptyProject();
    void rawLayerFinishedByCaller();
    void rawTileLayouts_data();
    void rawTileLayouts();
    void weights_data();
    void weights();
    void errorTexts_data();
    void errorTexts();
    void resultCodes_data();
    void resultCodes();
    void unknownBlendModeIsNormal_data();
    void unknownBlendModeIsNormal();
    void opacityClamped_data();
    void opacityClamped();
    void maskDisabledWithMask();
    void textPositionTruncated();
    void everyPrefix();
    void corruptedBytes();
    void saveFailureKeepsHistory();
    void saveToFullDisk();
    void thumbnail();

private:
    // One temporary directory serves every test. QTemporaryDir removes it when the test object is
    // destroyed.
    QTemporaryDir m_dir;
};

void TestProjectFile::initTestCase()
{
    registerFilter(QStringLiteral("TestLevelsFilter"), &createFilterOf<TestLevelsFilter>);
    QVERIFY(m_dir.isValid());
}

void TestProjectFile::description()
{
    // The description text is checked by its size, its line count and its opening.
    const QByteArray text = projectFileDescription();
    QCOMPARE(text.size(), 905);
    QCOMPARE(text.count('\n'), 13);
    QVERIFY(text.endsWith('\n'));
    QVERIFY(text.startsWith("Morvanta Binary File\nFile format details:\n"));
    // Written as the Abt element's only attribute.
    Project p(4, 4);
    const QByteArray file = saveToBytes(&p, m_dir.filePath(QStringLiteral("about.mvx")));
    // The Abt start word, the Text attribute word and its length field, the description, then the
    // 0x80 end word of Abt. This shows the text is written whole as the element's only attribute.
    const QByteArray element = QByteArray("\0AbtText\0\0\x03\x89", 12) + text +
                               QByteArray("\x80"
                                          "Abt",
                                          4);
    QVERIFY(file.contains(element));
}

void TestProjectFile::stripHeight_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("rows");
    // The rows agree with taking the largest power of two up to 1024 for which width x rows x 4
    // stays within 10 MiB. 2560 x 1024 x 4 is exactly 10,485,760 bytes, while 2561 needs 512.
    // 65535 x 32 x 4 is about 8.4 MB, and 64 rows would pass the limit. A strip always keeps at
    // least one row.
    QTest::newRow("1") << 1 << 1024;
    QTest::newRow("2560") << 2560 << 1024;
    QTest::newRow("2561") << 2561 << 512;
    QTest::newRow("5120") << 5120 << 512;
    QTest::newRow("5121") << 5121 << 256;
    QTest::newRow("6000") << 6000 << 256;
    QTest::newRow("10241") << 10241 << 128;
    QTest::newRow("65535") << 65535 << 32;
    QTest::newRow("rows over 10 MiB") << 2621441 << 1;
}

void TestProjectFile::stripHeight()
{
    QFETCH(int, width);
    QFETCH(int, rows);
    QCOMPARE(surfaceStripHeight(width), rows);
}

void TestProjectFile::stripsWritten()
{
    // A 2561-pixel-wide surface: 512-row strips, the last holding what remains.
    ImageSurface s(QRect(0, 0, 2561, 1100));
    s.fill(0x80402010u);
    const QByteArray bytes = buildFile([&](ChunkStream& cs) { writeSurfaceElement(cs, "Bmp", &s); });
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream ds(&buffer);
    ChunkStream cs(&ds);
    QCOMPARE(cs.readElementTag(), ChunkStream::startWord("Bmp"));
    QList<int> ys, rows;
    int planes = 0;
    // Walks the element's words in order and skips anything that is not a tile. Inside a tile, it
    // collects each tile's YPos and YRes and inflates every Data plane.
    while (!cs.hasError()) {
        const quint32 w = cs.readTag();
        if (w == ChunkStream::endWord("Bmp")) break;
        if (w != ChunkStream::startWord("Til")) {
            cs.skipElement(w);
            continue;
        }
        while (!cs.hasError()) {
            const quint32 a = cs.readTag();
            if (a == ChunkStream::endWord("Til")) break;
            if (a == ChunkStream::tagWord("YPos"))
                ys << cs.readInt();
            else if (a == ChunkStream::tagWord("YRes"))
                rows << cs.readInt();
            else if (a == ChunkStream::tagWord("Data")) {
                const QByteArray plane = qUncompress(cs.readBytes());
                // This relies on YRes coming before Data in each tile, so rows.last() is the
                // current tile's height. Each plane holds one byte per pixel.
                QCOMPARE(plane.size(), qsizetype(2561) * rows.last());
                ++planes;
            } else
                cs.skipElement(a);
        }
    }
    QVERIFY(!cs.hasError());
    QCOMPARE(ys, (QList<int>{0, 512, 1024}));
    QCOMPARE(rows, (QList<int>{512, 512, 76}));
    QCOMPARE(planes, 12);
}

void TestProjectFile::surfaceElement_data()
{
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<bool>("mono");
    QTest::newRow("colour") << QRect(-3, 5, 33, 17) << false;
    QTest::newRow("mono") << QRect(2, 2, 9, 4) << true;
    QTest::newRow("zero height") << QRect(0, 0, 12, 0) << false;
    // Zero-sized surfaces away from the origin check that the position is stored even when there
    // are no pixels to write.
    QTest::newRow("zero width away from the origin") << QRect(-7, 40, 0, 9) << false;
    QTest::newRow("zero size away from the origin") << QRect(5, 6, 0, 0) << false;
}

void TestProjectFile::surfaceElement()
{
    QFETCH(QRect, rect);
    QFETCH(bool, mono);
    ImageSurface s(rect);
    QRandomGenerator rng(11);
    for (qsizetype i = 0; i < s.pixelCount(); ++i)
        s.bits()[i] = rng.generate();
    s.setMono(mono);
    s.setOutsideColour(0x11223344u);
    const QByteArray bytes = buildFile([&](ChunkStream& cs) { writeSurfaceElement(cs, "Msk", &s); });
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream ds(&buffer);
    ChunkStream cs(&ds);
    QCOMPARE(cs.readElementTag(), ChunkStream::startWord("Msk"));
    // The target starts at 0 x 0, so the reader itself must resize it to the stored rect.
    ImageSurface back(0, 0);
    readSurfaceElement(cs, "Msk", &back);
    QVERIFY(!cs.hasError());
    // The reader must consume the element up to its end word, leaving nothing in the buffer.
    QVERIFY(buffer.atEnd());
    QCOMPARE(back.rect(), rect); // a surface without pixels keeps its origin and size
    QCOMPARE(back.outsideColour(), 0x11223344u);
    QCOMPARE(back.isMono(), mono);
    for (qsizetype i = 0; i < s.pixelCount(); ++i) {
        // A mono surface stores one plane, and reading spreads its low byte into an opaque grey:
        // 0x12345678 reads back as 0xff787878.
        const unsigned expected = mono ? 0xff000000u | ((s.bits()[i] & 0xffu) * 0x010101u) : s.bits()[i];
        QCOMPARE(back.bits()[i], expected);
    }
    if (mono) QCOMPARE(bytes.count("Data"), 1); // one plane for a mono surface
}

void TestProjectFile::roundTrip()
{
    std::unique_ptr<Project> p(makeFullProject(64, 48));
    // A new project is not clean. A successful save marks its undo stack clean.
    QVERIFY(!p->undoStack()->isClean());
    const QString path = m_dir.filePath(QStringLiteral("full.mvx"));
    QCOMPARE(saveProjectFile(path, p.get()), 0);
    QVERIFY(p->undoStack()->isClean());
    Project* loaded = nullptr;
    QCOMPARE(loadProjectFile(path, &loaded), 0);
    QVERIFY(loaded);
    std::unique_ptr<Project> q(loaded);
    QCOMPARE(q->width(), 64);
    QCOMPARE(q->height(), 48);
    QCOMPARE(q->dpi(), 150);
    QCOMPARE(q->userColour(), QColor(10, 200, 30, 255));
    QCOMPARE(q->layers().size(), 4);
    QCOMPARE(q->currentLayer(), q->layers().last()); // the bottom layer was read last

    // The common layer properties must match at every index. A layer with a mask must read back
    // with the mask selected.
    for (int i = 0; i < 4; ++i) {
        Layer* a = p->layers()[i];
        Layer* b = q->layers()[i];
        QCOMPARE(b->layerType(), a->layerType());
        QCOMPARE(b->name(), a->name());
        QCOMPARE(b->opacity(), a->opacity());
        QCOMPARE(b->blendMode(), a->blendMode());
        QCOMPARE(b->isVisible(), a->isVisible());
        QCOMPARE(b->isMaskLinked(), a->isMaskLinked());
        QCOMPARE(b->isMaskEnabled(), a->isMaskEnabled());
        QCOMPARE(b->hasMask(), a->hasMask());
        if (a->hasMask()) {
            compareSurfaces(a->mask(), b->mask());
            QVERIFY(b->isMaskSelected());
        }
    }

    auto* t0 = qobject_cast<TextLayer*>(p->layers()[0]);
    auto* t1 = qobject_cast<TextLayer*>(q->layers()[0]);
    QVERIFY(t1);
    // The saved position 30.5, 20.25 loses its fractions.
    QCOMPARE(t1->position(), QPointF(30, 20)); // whole pixels
    QCOMPARE(t1->align(), int(TextLayer::LeftJustify));
    QCOMPARE(t1->transform(), t0->transform());
    QCOMPARE(t1->document()->toPlainText(), QStringLiteral("Bold italic\nsecond"));
    QCOMPARE(t1->name(), t0->name());
    {
        QTextBlock block = t1->document()->begin();
        auto it = block.begin();
        const QTextCharFormat f0 = it.fragment().charFormat();
        QCOMPARE(it.fragment().text(), QStringLiteral("Bold "));
        QCOMPARE(f0.fontWeight(), int(QFont::Bold));
        QCOMPARE(f0.fontPointSize(), 14.0);
        QCOMPARE(f0.foreground().color(), QColor(200, 10, 20));
        QVERIFY(!f0.fontItalic());
        ++it;
        const QTextCharFormat f1 = it.fragment().charFormat();
        QCOMPARE(it.fragment().text(), QStringLiteral("italic"));
        QVERIFY(f1.fontItalic());
        QVERIFY(f1.fontUnderline());
        QVERIFY(!f1.hasProperty(QTextFormat::FontWeight)); // normal weight reads back unset
        QVERIFY(!f1.hasProperty(QTextFormat::FontPointSize));
        QCOMPARE(f1.foreground().color(), QColor(0, 0, 255));
        QCOMPARE(t1->document()->blockCount(), 2);
        // Rebuilding the text from the file leaves the document with no undo history.
        QVERIFY(!t1->document()->isUndoAvailable()); // loading is not an edit
    }

    auto* a1 = qobject_cast<AdjustmentLayer*>(q->layers()[1]);
    QVERIFY(a1);
    auto* f = qobject_cast<TestLevelsFilter*>(a1->filter());
    QVERIFY(f);
    QCOMPARE(f->gamma(), 1.5f);
    QCOMPARE(f->lowPoint(), 12);
    QVERIFY(f->isAdjustmentLayer());
    // The adjustment layer reads back accepted, with its filter's parameters and its flag
    // restored.
    QVERIFY(a1->isAccepted());

    auto* r0 = qobject_cast<CameraRawLayer*>(p->layers()[2]);
    auto* r1 = qobject_cast<CameraRawLayer*>(q->layers()[2]);
    QVERIFY(r1);
    QCOMPARE(r1->rawRect(), QRect(5, 4, 37, 21));
    QCOMPARE(r1->exposure(), 0.5f);
    QCOMPARE(r1->blackLevel(), 0.1f);
    QCOMPARE(r1->fillLight(), 0.2f);
    QCOMPARE(r1->recovery(), 0.3f);
    QCOMPARE(r1->temperatureAdjust(), -0.25f);
    QCOMPARE(r1->vibrance(), 0.4f);
    QCOMPARE(r1->contrast(), -0.3f);
    QCOMPARE(r1->clarity(), 0.7f);
    QCOMPARE(r1->crossProcess(), 0.15f);
    QCOMPARE(r1->aperture(), 2.8f);
    QCOMPARE(r1->focalLength(), 50.0f);
    QCOMPARE(r1->shutterSpeed(), 0.004f);
    QCOMPARE(r1->iso(), 200.0f);
    QCOMPARE(r1->rgbLevels()->highlights(), 0.5f);
    QCOMPARE(r1->redLevels()->shadows(), -0.25f);
    QCOMPARE(r1->greenLevels()->lights(), 0.125f);
    QCOMPARE(r1->blueLevels()->darks(), -1.0f);
    QVERIFY(r1->layerThumbnail());
    // A plain load makes the reduced copies and the thumbnail in the reader, unlike
    // RawLayerFinish::ByCaller below.
    QVERIFY(r1->reducedCopy(4));
    for (int y = 0; y < 21; ++y) {
        const auto* a = reinterpret_cast<const FIRGB16*>(FreeImage_GetScanLine(r0->rawImage(), y));
        const auto* b = reinterpret_cast<const FIRGB16*>(FreeImage_GetScanLine(r1->rawImage(), y));
        for (int x = 0; x < 37; ++x) {
            // The test expects every sample to read back with bits 0 and 2 cleared (mask 0xFFFA),
            // so it compares against the masked originals.
            QCOMPARE(b[x].red, WORD(a[x].red & 0xFFFA));
            QCOMPARE(b[x].green, WORD(a[x].green & 0xFFFA));
            QCOMPARE(b[x].blue, WORD(a[x].blue & 0xFFFA));
        }
    }

    auto* b0 = qobject_cast<BitmapLayer*>(p->layers()[3]);
    auto* b1 = qobject_cast<BitmapLayer*>(q->layers()[3]);
    QVERIFY(b1);
    compareSurfaces(b0->pixels(), b1->pixels());

    // The text layer's rendering and the composite of the layers that store their pixels exactly.
    QVERIFY(t1->renderedSurface());
    compareSurfaces(t0->renderedSurface(), t1->renderedSurface());
    r0->setExposure(0.0f); // the raw samples differ in their cleared bits; develop both the same way
    r1->setExposure(0.0f);
    // The raw layers are hidden, so the composites compare only the layers whose pixels read back
    // exactly.
    ImageSurface outA(64, 48), outB(64, 48);
    r0->setIsVisible(false);
    r1->setIsVisible(false);
    p->renderVisibleLayers(&outA, StepRect(QRect(0, 0, 64, 48), 1));
    q->renderVisibleLayers(&outB, StepRect(QRect(0, 0, 64, 48), 1));
    compareSurfaces(&outA, &outB);
}

// An open reads the file with its camera-raw layers' reduced copies and thumbnail left out and makes
// them on another thread afterwards: the layers come without them, and get all four levels (halved
// sizes, down to one pixel) and a thumbnail from finishCameraRawLayers run on a thread of its own.
void TestProjectFile::rawLayerFinishedByCaller()
{
    const QString path = m_dir.filePath(QStringLiteral("raw-finish.mvx"));
    {
        Project p(40, 30);
        auto* raw = new CameraRawLayer(&p, makeRaw(37, 21, 5));
        p.insertLayer(raw, nullptr);
        QCOMPARE(saveProjectFile(path, &p), 0);
    }
    Project* read = nullptr;
    QCOMPARE(loadProjectFile(path, &read, RawLayerFinish::ByCaller), 0);
    std::unique_ptr<Project> project(read);
    auto* raw = qobject_cast<CameraRawLayer*>(project->layers().value(0));
    QVERIFY(raw && raw->rawImage());
    QVERIFY(!raw->hasReducedCopies());
    QVERIFY(!raw->layerThumbnail());
    std::thread finishing([&] { finishCameraRawLayers(project.get()); });
    finishing.join();
    // The 37 x 21 image halves with integer division: 18 x 10, 9 x 5, 4 x 2 and 2 x 1.
    const QSize sizes[] = {{18, 10}, {9, 5}, {4, 2}, {2, 1}};
    for (int level = 1; level <= 4; ++level) {
        FIBITMAP* copy = raw->reducedCopy(level);
        QVERIFY(copy);
        QCOMPARE(QSize(int(FreeImage_GetWidth(copy)), int(FreeImage_GetHeight(copy))), sizes[level - 1]);
    }
    QVERIFY(raw->layerThumbnail());
    // The thumbnail was made on the finishing thread, yet it belongs to the layer's thread.
    QCOMPARE(raw->layerThumbnail()->thread(), raw->thread());
}

// Big-endian 16-bit samples of one plane of a raw tile.
QByteArray rawTilePlane(const QRect& r, int plane, quint32 seed)
{
    QByteArray bytes(qsizetype(r.width()) * r.height() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 11 + plane * 67 + seed * 29 + (i / (2 * r.width())) * 5) & 0xff);
    return bytes;
}

void TestProjectFile::rawTileLayouts_data()
{
    QTest::addColumn<QList<RawTileOp>>("tiles");
    QTest::addColumn<int>("code");
    // A well-formed tile: three planes, undamaged, with no value after it.
    const auto tile = [](int x, int y, int w, int h, quint32 seed) { return RawTileOp{QRect(x, y, w, h), 3, seed}; };
    // The image is 37 x 29.
    QList<RawTileOp> grid;
    // A 16-pixel grid over 37 x 29 has columns at 0, 16 and 32 (widths 16, 16 and 5) and rows at 0
    // and 16 (heights 16 and 13). That makes six tiles, seeded x + 100y.
    for (int y = 0; y < 29; y += 16)
        for (int x = 0; x < 37; x += 16)
            grid.append(tile(x, y, std::min(16, 37 - x), std::min(16, 29 - y), quint32(x + 100 * y)));
    QTest::newRow("a grid, as written") << grid << 0;
    QList<RawTileOp> reversed(grid.rbegin(), grid.rend());
    QTest::newRow("a grid in reverse") << reversed << 0;
    QTest::newRow("one tile") << QList<RawTileOp>{tile(0, 0, 37, 29, 3)} << 0;
    QTest::newRow("one row per tile") << [&] {
        QList<RawTileOp> ops;
        for (int y = 0; y < 29; ++y)
            ops.append(tile(0, y, 37, 1, quint32(y)));
        return ops;
    }() << 0;
    QTest::newRow("gaps stay black") << QList<RawTileOp>{tile(0, 0, 20, 10, 1), tile(25, 12, 12, 17, 2)} << 0;
    QTest::newRow("no tiles") << QList<RawTileOp>{} << 0;
    QTest::newRow("overlapping tiles, the later wins")
        << QList<RawTileOp>{tile(0, 0, 30, 20, 1), tile(10, 5, 27, 24, 2), tile(0, 0, 5, 5, 3)} << 0;
    QTest::newRow("the same tile twice") << QList<RawTileOp>{tile(0, 0, 37, 29, 1), tile(0, 0, 37, 29, 2)} << 0;
    QTest::newRow("one and two planes")
        << QList<RawTileOp>{RawTileOp{QRect(0, 0, 37, 15), 1, 4}, RawTileOp{QRect(0, 15, 37, 14), 2, 5}} << 0;
    QList<RawTileOp> between = grid;
    // The exposure attributes after tiles 1 and 3 check that attributes between tiles do not
    // disturb tile reading.
    between[1].valueAfter = true;
    between[3].valueAfter = true;
    QTest::newRow("values between the tiles") << between << 0;
    QList<RawTileOp> overlapBetween{tile(0, 0, 30, 20, 1), tile(10, 5, 27, 24, 2)};
    overlapBetween[0].valueAfter = true;
    QTest::newRow("overlapping tiles, a value between") << overlapBetween << 0;
    QList<RawTileOp> damaged = grid;
    damaged[2].damaged = true;
    QTest::newRow("a damaged plane") << damaged << 4;
    damaged = grid;
    damaged.last().damaged = true;
    QTest::newRow("a damaged plane, last tile") << damaged << 4;
    QList<RawTileOp> damagedOverlap{tile(0, 0, 30, 20, 1), tile(10, 5, 27, 24, 2)};
    damagedOverlap[1].damaged = true;
    QTest::newRow("a damaged plane, overlapping tiles") << damagedOverlap << 4;
    // Code 4 covers a fourth plane and tiles that run past the 37 x 29 image by one column (20 +
    // 18 = 38) or one row (20 + 10 = 30).
    QTest::newRow("four planes") << QList<RawTileOp>{RawTileOp{QRect(0, 0, 37, 29), 4, 1}} << 4;
    QTest::newRow("a tile past the right edge") << QList<RawTileOp>{tile(0, 0, 20, 29, 1), tile(20, 0, 18, 29, 2)} << 4;
    QTest::newRow("a tile past the bottom") << QList<RawTileOp>{tile(0, 20, 37, 10, 1)} << 4;
}

// However a file lays out a camera-raw image's tiles, the image read is the one every tile applied
// in file order makes (what no tile covers is black), and a damaged or misplaced tile is an error;
// the same with a wait for the pool's work, which is asked, and which may give the reading up.
void TestProjectFile::rawTileLayouts()
{
    QFETCH(QList<RawTileOp>, tiles);
    QFETCH(int, code);
    constexpr int kW = 37, kH = 29;
    const QByteArray bytes = buildFile([&](ChunkStream& cs) {
        cs.beginElement("Mvx");
        // The 37 x 29 raw image sits at (2, 1) on a 40 x 30 canvas.
        writeHeader(cs, 40, 30);
        cs.beginElement("Lyr");
        cs.writeInt("Type", Layer::LayerType_CameraRaw);
        cs.beginElement("Raw");
        cs.writeInt("XPos", 2);
        cs.writeInt("YPos", 1);
        cs.writeInt("XRes", kW);
        cs.writeInt("YRes", kH);
        for (const RawTileOp& t : tiles) {
            cs.beginElement("Til");
            cs.writeInt("XPos", t.rect.x());
            cs.writeInt("YPos", t.rect.y());
            cs.writeInt("XRes", t.rect.width());
            cs.writeInt("YRes", t.rect.height());
            for (int c = 0; c < t.planes; ++c) {
                QByteArray data = qCompressed(rawTilePlane(t.rect, c, t.seed));
                if (t.damaged && c == t.planes - 1) data.chop(data.size() / 2);
                cs.writeBytes("Data", data);
            }
            cs.endElement("Til");
            if (t.valueAfter) cs.writeFloat("Exps", 0.25f);
        }
        cs.endElement("Raw");
        cs.endElement("Lyr");
        cs.endElement("Mvx");
    });
    // The reference: every plane of every tile written in order into a black image.
    std::vector<quint16> expected(size_t(kW) * kH * 3, 0);
    for (const RawTileOp& t : tiles) {
        for (int c = 0; c < std::min(t.planes, 3); ++c) {
            const QByteArray plane = rawTilePlane(t.rect, c, t.seed);
            for (int y = 0; y < t.rect.height(); ++y)
                for (int x = 0; x < t.rect.width(); ++x) {
                    const qsizetype i = 2 * (qsizetype(y) * t.rect.width() + x);
                    const int px = t.rect.x() + x, py = t.rect.y() + y;
                    if (px < kW && py < kH)
                        expected[(size_t(py) * kW + px) * 3 + size_t(c)] =
                            quint16(quint8(plane[i]) << 8 | quint8(plane[i + 1]));
                }
        }
    }
    const auto check = [&](Project* read) {
        QVERIFY(read);
        auto* raw = qobject_cast<CameraRawLayer*>(read->layers().value(0));
        QVERIFY(raw);
        // A file with no tiles gives a layer without a raw image.
        if (tiles.isEmpty()) {
            QVERIFY(!raw->rawImage()); // no pixels were stored
            return;
        }
        QVERIFY(raw->rawImage());
        QCOMPARE(raw->rawRect(), QRect(2, 1, kW, kH));
        QVERIFY(raw->hasReducedCopies());
        for (int y = 0; y < kH; ++y) {
            const auto* row = reinterpret_cast<const FIRGB16*>(FreeImage_GetScanLine(raw->rawImage(), y));
            for (int x = 0; x < kW; ++x) {
                const quint16* e = &expected[(size_t(y) * kW + x) * 3];
                if (row[x].red != e[0] || row[x].green != e[1] || row[x].blue != e[2])
                    QFAIL(qPrintable(QStringLiteral("sample (%1, %2) is %3 %4 %5, not %6 %7 %8")
                                         .arg(x)
                                         .arg(y)
                                         .arg(row[x].red)
                                         .arg(row[x].green)
                                         .arg(row[x].blue)
                                         .arg(e[0])
                                         .arg(e[1])
                                         .arg(e[2])));
            }
        }
    };
    Project* read = nullptr;
    QCOMPARE(loadProjectData(bytes, &read), code);
    std::unique_ptr<Project> fromData(read);
    // A project exists exactly when the code is 0.
    QCOMPARE(bool(fromData), code == 0);
    if (code == 0) check(fromData.get());
    if (QTest::currentTestFailed()) return;

    const QString path = m_dir.filePath(QStringLiteral("raw-tiles.mvx"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A wait that answers only once the work is done, from another thread meanwhile.
    int waits = 0;
    // Counts the waits, then spins until the reader's work reports finished, so the result is the
    // same as without a wait.
    const ProjectReadWait wait = [&waits](const std::function<bool()>& finished) {
        ++waits;
        while (!finished())
            QThread::yieldCurrentThread();
        return true;
    };
    read = nullptr;
    QCOMPARE(loadProjectFile(path, &read, RawLayerFinish::InReader, wait), code);
    std::unique_ptr<Project> waited(read);
    QCOMPARE(bool(waited), code == 0);
    if (code == 0) check(waited.get());
    // The image is made on the pool, so a file with a tile always asks.
    QVERIFY(waits > 0 || tiles.isEmpty());
    // A wait that gives the reading up: no project, whatever the file holds after.
    if (!tiles.isEmpty() && code == 0) {
        read = nullptr;
        // A wait that returns false makes the load return ProjectFile_Cancelled and produce no
        // project.
        const ProjectReadWait giveUp = [](const std::function<bool()>&) { return false; };
        QCOMPARE(loadProjectFile(path, &read, RawLayerFinish::InReader, giveUp), int(ProjectFile_Cancelled));
        QVERIFY(!read);
    }
}

void TestProjectFile::emptyProject()
{
    Project p(20, 10);
    const QByteArray bytes = saveToBytes(&p, m_dir.filePath(QStringLiteral("empty.mvx")));
    QVERIFY(!bytes.isEmpty());
    // An empty project is just the Mvx element with its header and no Lyr element.
    QVERIFY(bytes.startsWith(QByteArray("\0Mvx\0Hdr", 8)));
    QVERIFY(!bytes.contains(QByteArray("\0Lyr", 4)));
    QVERIFY(bytes.endsWith(QByteArray("\x80Mvx", 4)));
    Project* q = nullptr;
    QCOMPARE(loadProjectData(bytes, &q), 0);
    QCOMPARE(q->layers().size(), 0);
    QCOMPARE(q->width(), 20);
    delete q;
}

void TestProjectFile::weights_data()
{
    QTest::addColumn<int>("file");
    QTest::addColumn<int>("qt");
    // The file keeps weights on a 0 to 99 scale and Qt on 100 to 900. Each row must convert both
    // ways, including 69 for 650. Values beyond the scale clamp to 100 and 900.
    QTest::newRow("thin") << 0 << 100;
    QTest::newRow("extra light") << 12 << 200;
    QTest::newRow("light") << 25 << 300;
    QTest::newRow("normal") << 50 << 400;
    QTest::newRow("medium") << 57 << 500;
    QTest::newRow("demibold") << 63 << 600;
    QTest::newRow("bold") << 75 << 700;
    QTest::newRow("extra bold") << 81 << 800;
    QTest::newRow("black") << 87 << 900;
    QTest::newRow("between") << 69 << 650;
}

void TestProjectFile::weights()
{
    QFETCH(int, file);
    QFETCH(int, qt);
    QCOMPARE(fileWeightToQt(file), qt);
    QCOMPARE(qtWeightToFile(qt), file);
    QCOMPARE(fileWeightToQt(99), 900);
    QCOMPARE(fileWeightToQt(-5), 100);
}

void TestProjectFile::errorTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // Code 0 has no text. The other tests use these codes: 1 for an unopenable path, 2 for a
    // missing file, 3 for an unrecognised file, 4 for a damaged one and 5 for a full disk.
    QTest::newRow("0") << 0 << QString();
    QTest::newRow("1") << 1 << QStringLiteral("Permission denied");
    QTest::newRow("2") << 2 << QStringLiteral("File does not exist");
    QTest::newRow("3") << 3 << QStringLiteral("Unrecognised format");
    QTest::newRow("4") << 4 << QStringLiteral("The file is damaged or incomplete");
    QTest::newRow("5") << 5 << QStringLiteral("Not enough space");
    QTest::newRow("6") << 6 << QStringLiteral("Not enough memory");
    QTest::newRow("7") << 7 << QStringLiteral("Unknown error");
}

void TestProjectFile::errorTexts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(projectFileErrorText(code), text);
}

void TestProjectFile::tileLayouts_data()
{
    QTest::addColumn<QList<SurfaceOp>>("ops");
    QTest::addColumn<QRect>("start"); // the surface before reading (0 x 0 for a new layer)
    using K = SurfaceOp;
    // The surface is 37 x 29 at (-5, 3). The writer's layout uses 8-row full-width strips at y 0,
    // 8, 16 and 24, the last 5 rows high.
    const QRect area(-5, 3, 37, 29);
    const auto size = [](const QRect& r) { return SurfaceOp{K::Size, r}; };
    const auto outside = [](quint32 c) { return SurfaceOp{K::Outside, {}, 0, c}; };
    const auto mono = [](bool m) { return SurfaceOp{K::Mono, {}, 0, m ? 1u : 0u}; };
    const auto strip = [](int y, int h, quint32 seed, int planes = 4) {
        return SurfaceOp{K::Tile, QRect(0, y, 37, h), planes, seed};
    };
    QList<SurfaceOp> written{size(area), outside(0x80102030u), mono(false)};
    for (int y = 0; y < 29; y += 8)
        written.append(strip(y, std::min(8, 29 - y), quint32(y)));
    // A null start rect stands for a new layer's empty surface. The other starts check a surface
    // that already has the size, or is larger.
    QTest::newRow("as written") << written << QRect();
    QTest::newRow("as written, into a surface of that size") << written << area;
    QTest::newRow("as written, into a larger surface") << written << QRect(-5, 3, 40, 40);
    QList<SurfaceOp> reversed{size(area)};
    for (int y = 24; y >= 0; y -= 8)
        reversed.append(strip(y, std::min(8, 29 - y), quint32(y)));
    QTest::newRow("strips in reverse") << reversed << QRect();
    QTest::newRow("one strip") << QList<SurfaceOp>{size(area), strip(0, 29, 5)} << QRect();
    QTest::newRow("one row per strip") << [&] {
        QList<SurfaceOp> ops{size(area)};
        for (int y = 0; y < 29; ++y)
            ops.append(strip(y, 1, quint32(y)));
        return ops;
    }() << QRect();
    QTest::newRow("a gap, outside colour before the size")
        << QList<SurfaceOp>{outside(0xff00ff00u), size(area), strip(0, 10, 1), strip(20, 9, 2)} << QRect();
    QTest::newRow("a gap, outside colour after the size")
        << QList<SurfaceOp>{size(area), outside(0xff00ff00u), strip(0, 10, 1), strip(20, 9, 2)} << QRect();
    QTest::newRow("last rows missing") << QList<SurfaceOp>{size(area), strip(0, 10, 1), strip(10, 10, 2)} << QRect();
    QTest::newRow("overlapping strips, the later wins")
        << QList<SurfaceOp>{size(area), strip(0, 20, 1), strip(10, 19, 2)} << QRect();
    QTest::newRow("the same strip twice") << QList<SurfaceOp>{size(area), strip(0, 29, 1), strip(0, 29, 2)} << QRect();
    QTest::newRow("partial-width tiles")
        << QList<SurfaceOp>{size(area), SurfaceOp{K::Tile, QRect(0, 0, 20, 29), 4, 1},
                            SurfaceOp{K::Tile, QRect(20, 0, 17, 29), 4, 2}}
        << QRect();
    QTest::newRow("two-plane strips") << QList<SurfaceOp>{size(area), strip(0, 15, 1, 2), strip(15, 14, 2, 2)} << QRect();
    QTest::newRow("mono") << QList<SurfaceOp>{size(area), mono(true), strip(0, 15, 1, 1), strip(15, 14, 2, 1)}
                          << QRect();
    QTest::newRow("mono after the tiles")
        << QList<SurfaceOp>{size(area), strip(0, 15, 1), mono(true), strip(15, 14, 2)} << QRect();
    QTest::newRow("outside colour between the tiles")
        << QList<SurfaceOp>{size(area), strip(0, 15, 1), outside(0xff0000ffu), strip(15, 14, 2)} << QRect();
    // The second size grows the surface to 40 rows after the first strip, and the next strip fills
    // rows 29 to 39.
    QTest::newRow("second size after tiles")
        << QList<SurfaceOp>{size(area), strip(0, 29, 1), size(QRect(-5, 3, 37, 40)), strip(29, 11, 2)} << QRect();
    QTest::newRow("second size before tiles")
        << QList<SurfaceOp>{size(QRect(0, 0, 10, 10)), outside(0xff123456u), size(area), strip(0, 29, 1)} << QRect();
    QTest::newRow("second size, a gap") << QList<SurfaceOp>{size(QRect(-5, 3, 20, 10)), outside(0xff123456u),
                                                             size(area), strip(12, 5, 1)}
                                         << QRect();
    QTest::newRow("no tiles") << QList<SurfaceOp>{outside(0xff010203u), size(area)} << QRect();
    QList<SurfaceOp> damaged = written;
    // Index 4 is the second strip (y 8), after the size, outside-colour and mono words and the
    // first strip.
    damaged[4].damaged = true;
    QTest::newRow("a damaged plane") << damaged << QRect();
    damaged = reversed;
    damaged.last().damaged = true;
    QTest::newRow("a damaged plane, last strip") << damaged << QRect();
}

// Tiles are inflated together on the pool; whatever their layout, the surface is the one a reader
// applying every word in order makes, and a damaged plane is an error.
void TestProjectFile::tileLayouts()
{
    QFETCH(QList<SurfaceOp>, ops);
    QFETCH(QRect, start);
    // The start surface is filled with varied opaque pixels, so pixels the reader leaves alone, or
    // overwrites wrongly, differ from the reference.
    const auto prepared = [&] {
        auto s = std::make_unique<ImageSurface>(start);
        for (qsizetype i = 0; i < s->pixelCount(); ++i)
            s->bits()[i] = 0xff000000u | quint32(i * 2654435761u >> 8);
        return s;
    };
    auto expected = prepared();
    // The reference decides validity. A damaged plane means the reader must report an error and
    // the pixels are not compared.
    const bool valid = referenceSurface(ops, expected.get());
    QBuffer buffer;
    buffer.setData(surfaceElementBytes(ops));
    buffer.open(QIODevice::ReadOnly);
    QDataStream ds(&buffer);
    ChunkStream cs(&ds);
    QCOMPARE(cs.readElementTag(), ChunkStream::startWord("Bmp"));
    auto actual = prepared();
    readSurfaceElement(cs, "Bmp", actual.get());
    QCOMPARE(!cs.hasError(), valid);
    if (valid) compareSurfaces(expected.get(), actual.get());
}

// A full-width strip's four planes are inflated side by side straight into the surface. Whatever
// the strip's shape (rows ending inside or across the pieces it is inflated in) and however a plane
// is stored or damaged, the reader accepts exactly the planes zlib's one-call inflate gives the
// strip's bytes from, and then writes the pixels those bytes make.
void TestProjectFile::stripPlaneStreams_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("plane"); // the plane stored in that form; the others are intact
    QTest::addColumn<PlaneForm>("form");
    using F = PlaneForm;
    // Each shape is first read with intact planes. Every altered form is then applied to plane 0
    // or plane 3 of two shapes, with the other planes intact.
    const QList<QSize> shapes{QSize(1, 1), QSize(37, 29), QSize(8192, 1), QSize(8193, 2), QSize(3001, 7),
                              QSize(1, 20000), QSize(4096, 6)};
    for (const QSize& s : shapes)
        QTest::addRow("%dx%d intact", s.width(), s.height()) << s << 0 << F::Intact;
    const struct
    {
        const char* name;
        F form;
    } forms[] = {{"stored", F::Stored},
                 {"many blocks", F::ManyBlocks},
                 {"trailing bytes", F::TrailingBytes},
                 {"one byte short", F::OneByteShort},
                 {"one byte long", F::OneByteLong},
                 {"no checksum", F::NoChecksum},
                 {"wrong checksum", F::WrongChecksum},
                 {"flipped byte", F::FlippedByte},
                 {"wrong length", F::WrongLength},
                 {"length only", F::LengthOnly},
                 {"preset dictionary", F::PresetDictionary}};
    for (const auto& f : forms)
        for (int plane : {0, 3})
            for (const QSize& s : {QSize(8193, 2), QSize(37, 29)})
                QTest::addRow("%dx%d plane %d %s", s.width(), s.height(), plane, f.name) << s << plane << f.form;
}

void TestProjectFile::stripPlaneStreams()
{
    QFETCH(QSize, size);
    QFETCH(int, plane);
    QFETCH(PlaneForm, form);
    const QRect strip(0, 0, size.width(), size.height());
    std::array<QByteArray, 4> raw, stored;
    bool valid = true;
    // Each plane's validity comes from zlib's one-call inflate. Where that succeeds, the inflated
    // bytes must equal the raw plane.
    for (int c = 0; c < 4; ++c) {
        raw[size_t(c)] = tilePlane(strip, c, 17);
        stored[size_t(c)] = storedPlane(raw[size_t(c)], c == plane ? form : PlaneForm::Intact);
        QByteArray inflated;
        if (!inflatesToExactly(stored[size_t(c)], raw[size_t(c)].size(), &inflated))
            valid = false;
        else
            QCOMPARE(inflated, raw[size_t(c)]);
    }
    const QByteArray bytes = buildFile([&](ChunkStream& cs) {
        cs.beginElement("Bmp");
        cs.writeInt("XPos", 2);
        // The surface is placed at (2, -1) to check that a position away from the origin is kept.
        cs.writeInt("YPos", -1);
        cs.writeInt("XRes", size.width());
        cs.writeInt("YRes", size.height());
        cs.beginElement("Til");
        cs.writeInt("XPos", 0);
        cs.writeInt("YPos", 0);
        cs.writeInt("XRes", size.width());
        cs.writeInt("YRes", size.height());
        for (const QByteArray& p : stored)
            cs.writeBytes("Data", p);
        cs.endElement("Til");
        cs.endElement("Bmp");
    });
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream ds(&buffer);
    ChunkStream cs(&ds);
    QCOMPARE(cs.readElementTag(), ChunkStream::startWord("Bmp"));
    ImageSurface back(0, 0);
    readSurfaceElement(cs, "Bmp", &back);
    QCOMPARE(!cs.hasError(), valid);
    if (!valid) return;
    QCOMPARE(back.rect(), QRect(2, -1, size.width(), size.height()));
    // The expected surface gets each raw plane inserted as its channel. That is exactly what the
    // reader must make of valid planes.
    ImageSurface expected(back.rect());
    for (int c = 0; c < 4; ++c)
        expected.insertChannel(0, 0, size.width(), size.height(), c, raw[size_t(c)]);
    compareSurfaces(&expected, &back);
}

void TestProjectFile::resultCodes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("layers");

    // Wraps a body in a Lyr element that starts with its Type attribute.
    auto layer = [](ChunkStream& cs, int type, const std::function<void(ChunkStream&)>& rest) {
        cs.beginElement("Lyr");
        cs.writeInt("Type", type);
        rest(cs);
        cs.endElement("Lyr");
    };
    auto none = [](ChunkStream&) {};
    // Code 3 means the file is not recognised at all. Code 4 means a recognised root whose
    // contents are wrong or cut short.
    QTest::newRow("empty file") << QByteArray() << 3 << 0;
    QTest::newRow("not a root") << buildFile([](ChunkStream& cs) {
        cs.beginElement("Abc");
        cs.endElement("Abc");
    }) << 3 << 0;
    QTest::newRow("png") << QByteArray("\x89PNG\r\n\x1a\n", 8) << 3 << 0;
    QTest::newRow("root without header") << buildFile([](ChunkStream& cs) {
        cs.beginElement("Mvx");
        cs.endElement("Mvx");
    }) << 4 << 0;
    QTest::newRow("header only") << buildFile([](ChunkStream& cs) {
        cs.beginElement("Mvx");
        writeHeader(cs);
        cs.endElement("Mvx");
    }) << 0 << 0;
    // Mvo is accepted as a root as well as Mvx.
    QTest::newRow("Mvo root") << buildFile([](ChunkStream& cs) {
        cs.beginElement("Mvo");
        writeHeader(cs);
        cs.endElement("Mvo");
    }) << 0 << 0;
    QTest::newRow("no root end") << buildFile([](ChunkStream& cs) {
        cs.beginElement("Mvx");
        writeHeader(cs);
    }) << 4 << 0;
    QTest::newRow("second header") << buildFile([](ChunkStream& cs) {
        cs.beginElement("Mvx");
        writeHeader(cs);
        writeHeader(cs);
        cs.endElement("Mvx");
    }) << 4 << 0;
    QTest::newRow("layer before header") << buildFile([&](ChunkStream& cs) {
        cs.beginElement("Mvx");
        layer(cs, 0, none);
        writeHeader(cs);
        cs.endElement("Mvx");
    }) << 4 << 0;
    // A layer must begin with Type; the same attributes in another order are refused.
    QTest::newRow("layer starting with Name") << buildFile([](ChunkStream& cs) {
        cs.beginElement("Mvx");
        writeHeader(cs);
        cs.beginElement("Lyr");
        cs.writeString("Name", QStringLiteral("x"));
        cs.writeInt("Type", 0);
        cs.endElement("Lyr");
        cs.endElement("Mvx");
    }) << 4 << 0;
    QTest::newRow("layer type 1") << buildFile([&](ChunkStream& cs) {
        cs.beginElement("Mvx");
        writeHeader(cs);
        layer(cs, 1, none);
        cs.endElement("Mvx");
    }) << 4 << 0;
    QTest::newRow("bitmap in a text layer") << buildFile([&](ChunkStream& cs) {
        cs.beginElement("Mvx");
        writeHeader(cs);
        layer(cs, 2, [](ChunkStream& c) {
            ImageSurface s(2, 2);
            writeSurfaceElement(c, "Bmp", &s);
        });
        cs.endElement("Mvx");
    }) << 4 << 0;
    QTest::newRow("two layers and unknown elements") << buildFile([&](ChunkStream& cs) {
        cs.beginElement("Mvx");
        writeHeader(cs);
        // An unknown element at the root and an unknown Futr attribute inside a layer are skipped
        // without failing the load.
        cs.writeVariant("Zzz", QVariantMap{{QStringLiteral("a"), 1}});
        layer(cs, 0, [](ChunkStream& c) { c.writeInt("Futr", 3); });
        layer(cs, 2, none);
        cs.endElement("Mvx");
    }) << 0 << 2;
    QTest::newRow("tile outside the surface") << buildFile([&](ChunkStream& cs) {
        cs.beginElement("Mvx");
        writeHeader(cs);
        layer(cs, 0, [](ChunkStream& c) {
            c.beginElement("Bmp");
            c.writeInt("XRes", 4);
            c.writeInt("YRes", 4);
            c.beginElement("Til");
            // Starting at y 2, a 4-row tile runs two rows past the 4 x 4 surface.
            c.writeInt("YPos", 2);
            c.writeInt("XRes", 4);
            c.writeInt("YRes", 4);
            c.writeBytes("Data", qCompressed(QByteArray(16, 'a')));
            c.endElement("Til");
            c.endElement("Bmp");
        });
        cs.endElement("Mvx");
    }) << 4 << 0;
    QTest::newRow("short plane") << buildFile([&](ChunkStream& cs) {
        cs.beginElement("Mvx");
        writeHeader(cs);
        layer(cs, 0, [](ChunkStream& c) {
            c.beginElement("Bmp");
            c.writeInt("XRes", 4);
            c.writeInt("YRes", 4);
            c.beginElement("Til");
            c.writeInt("XRes", 4);
            c.writeInt("YRes", 4);
            // 15 bytes cannot fill a 16-pixel plane.
            c.writeBytes("Data", qCompressed(QByteArray(15, 'a')));
            c.endElement("Til");
            c.endElement("Bmp");
        });
        cs.endElement("Mvx");
    }) << 4 << 0;
    QTest::newRow("fifth plane") << buildFile([&](ChunkStream& cs) {
        cs.beginElement("Mvx");
        writeHeader(cs);
        layer(cs, 0, [](ChunkStream& c) {
            c.beginElement("Bmp");
            c.writeInt("XRes", 2);
            c.writeInt("YRes", 2);
            c.beginElement("Til");
            c.writeInt("XRes", 2);
            c.writeInt("YRes", 2);
            // A fifth plane is refused.
            for (int i = 0; i < 5; ++i)
                c.writeBytes("Data", qCompressed(QByteArray(4, 'a')));
            c.endElement("Til");
            c.endElement("Bmp");
        });
        cs.endElement("Mvx");
    }) << 4 << 0;
    QTest::newRow("surface larger than the file can fill") << buildFile([&](ChunkStream& cs) {
        cs.beginElement("Mvx");
        writeHeader(cs);
        layer(cs, 0, [](ChunkStream& c) {
            c.beginElement("Bmp");
            // 60000 x 4000 is 240,000,000 pixels declared with no tile bytes at all.
            c.writeInt("XRes", 60000);
            c.writeInt("YRes", 4000);
            c.endElement("Bmp");
        });
        cs.endElement("Mvx");
    }) << 4 << 0;
    QTest::newRow("raw tile with a wrong plane size") << buildFile([&](ChunkStream& cs) {
        cs.beginElement("Mvx");
        writeHeader(cs);
        layer(cs, 4, [](ChunkStream& c) {
            c.beginElement("Raw");
            c.writeInt("XRes", 2);
            c.writeInt("YRes", 2);
            c.beginElement("Til");
            c.writeInt("XRes", 2);
            c.writeInt("YRes", 2);
            // Raw samples take two bytes each.
            c.writeBytes("Data", qCompressed(QByteArray(4, 'a'))); // 4 samples need 8 bytes
            c.endElement("Til");
            c.endElement("Raw");
        });
        cs.endElement("Mvx");
    }) << 4 << 0;
    QTest::newRow("adjustment of an unknown filter") << buildFile([&](ChunkStream& cs) {
        cs.beginElement("Mvx");
        writeHeader(cs);
        layer(cs, 3, [](ChunkStream& c) {
            c.beginElement("Adj");
            c.writeString("Fltr", QStringLiteral("NoSuchFilter"));
            c.endElement("Adj");
        });
        cs.endElement("Mvx");
    }) << 4 << 0;
    QTest::newRow("blend mode out of range") << buildFile([&](ChunkStream& cs) {
        cs.beginElement("Mvx");
        writeHeader(cs);
        layer(cs, 0, [](ChunkStream& c) { c.writeInt("BMod", 20); });
        cs.endElement("Mvx");
    }) << 0 << 1; // loads, blending as Normal
    // A header declaring a canvas its few bytes cannot plausibly fill is refused before allocating.
    QTest::newRow("canvas beyond the bytes") << buildFile([](ChunkStream& cs) {
        cs.beginElement("Mvx");
        // 16000 x 13000 declared by a file of only a few bytes.
        writeHeader(cs, 16000, 13000);
        cs.endElement("Mvx");
    }) << 4 << 0;
    QTest::newRow("invalid canvas") << buildFile([](ChunkStream& cs) {
        cs.beginElement("Mvx");
        writeHeader(cs, 0, 5);
        cs.endElement("Mvx");
    }) << 4 << 0;
}

void TestProjectFile::resultCodes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, code);
    QFETCH(int, layers);
    const QString path = m_dir.filePath(QStringLiteral("codes.mvx"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // A non-null pointer that is never dereferenced. A failed load must leave the output
    // untouched, and success must overwrite it.
    Project* sentinel = reinterpret_cast<Project*>(quintptr(0x1));
    Project* out = sentinel;
    QCOMPARE(loadProjectFile(path, &out), code);
    if (code == 0) {
        QVERIFY(out != sentinel);
        QCOMPARE(out->layers().size(), layers);
        delete out;
    } else {
        QCOMPARE(out, sentinel); // left as it was
    }
}

void TestProjectFile::unknownBlendModeIsNormal_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("read");
    QTest::newRow("multiply") << int(Layer::BlendMode_Multiply) << int(Layer::BlendMode_Multiply);
    QTest::newRow("last known") << int(Layer::BlendMode_Exclusion) << int(Layer::BlendMode_Exclusion);
    // Any value outside the known range, above or below it, reads as Normal, and the load still
    // succeeds.
    QTest::newRow("one past") << int(Layer::BlendMode_Exclusion) + 1 << int(Layer::BlendMode_Normal);
    QTest::newRow("negative") << -3 << int(Layer::BlendMode_Normal);
    QTest::newRow("far") << 100000 << int(Layer::BlendMode_Normal);
}

void TestProjectFile::unknownBlendModeIsNormal()
{
    QFETCH(int, stored);
    QFETCH(int, read);
    const QByteArray bytes = buildFile([&](ChunkStream& cs) {
        cs.beginElement("Mvx");
        writeHeader(cs);
        cs.beginElement("Lyr");
        cs.writeInt("Type", 0);
        cs.writeInt("BMod", stored);
        cs.endElement("Lyr");
        cs.endElement("Mvx");
    });
    Project* out = nullptr;
    QCOMPARE(loadProjectData(bytes, &out), 0);
    QVERIFY(out);
    QCOMPARE(out->layers().size(), 1);
    QCOMPARE(int(out->layers().at(0)->blendMode()), read);
    delete out;
}

void TestProjectFile::opacityClamped_data()
{
    QTest::addColumn<float>("stored");
    QTest::addColumn<float>("read");
    // NaN reads as fully opaque. Other values are clamped into 0 to 1.
    QTest::newRow("nan") << std::nanf("") << 1.0f;
    QTest::newRow("above") << 2.0f << 1.0f;
    QTest::newRow("below") << -0.5f << 0.0f;
    QTest::newRow("inside") << 0.25f << 0.25f;
}

void TestProjectFile::opacityClamped()
{
    QFETCH(float, stored);
    QFETCH(float, read);
    const QByteArray bytes = buildFile([&](ChunkStream& cs) {
        cs.beginElement("Mvx");
        writeHeader(cs);
        cs.beginElement("Lyr");
        cs.writeInt("Type", 0);
        cs.writeFloat("Opac", stored);
        cs.endElement("Lyr");
        cs.endElement("Mvx");
    });
    Project* p = nullptr;
    QCOMPARE(loadProjectData(bytes, &p), 0);
    QCOMPARE(p->layers().first()->opacity(), read);
    delete p;
}

void TestProjectFile::maskDisabledWithMask()
{
    Project p(16, 16);
    auto* layer = new BitmapLayer(&p, 16, 16);
    layer->setMask(new ImageSurface(4, 4));
    // A disabled mask is kept, and it is not selected after loading.
    layer->setIsMaskEnabled(false);
    p.insertLayer(layer, nullptr);
    const QByteArray bytes = saveToBytes(&p, m_dir.filePath(QStringLiteral("mask.mvx")));
    Project* q = nullptr;
    QCOMPARE(loadProjectData(bytes, &q), 0);
    Layer* l = q->layers().first();
    QVERIFY(l->hasMask());
    QVERIFY(!l->isMaskEnabled());
    QVERIFY(!l->isMaskSelected());
    delete q;
}

void TestProjectFile::textPositionTruncated()
{
    Project p(100, 100);
    auto* text = new TextLayer(&p);
    text->setPositionDirect(10.7f, 5.2f);
    // The text layer's mask at (40, 30) must keep its own rect.
    text->setMask(new ImageSurface(QRect(40, 30, 8, 8)));
    p.insertLayer(text, nullptr);
    const QByteArray bytes = saveToBytes(&p, m_dir.filePath(QStringLiteral("text.mvx")));
    // An empty document: one block without fragments.
    QCOMPARE(bytes.count(QByteArray("\0Blk", 4)), 1);
    QCOMPARE(bytes.count(QByteArray("\0Frg", 4)), 0);
    Project* q = nullptr;
    QCOMPARE(loadProjectData(bytes, &q), 0);
    auto* t = qobject_cast<TextLayer*>(q->layers().first());
    QCOMPARE(t->position(), QPointF(10, 5));
    QCOMPARE(t->mask()->rect(), QRect(40, 30, 8, 8));
    // With no text, the file holds one Blk and no Frg, and reads back as an empty document.
    QVERIFY(t->document()->isEmpty());
    delete q;
}

void TestProjectFile::everyPrefix()
{
    // A tiny full project keeps the file short enough to try every prefix.
    std::unique_ptr<Project> p(makeFullProject(14, 8, 3, 2, 2));
    const QByteArray bytes = saveToBytes(p.get(), m_dir.filePath(QStringLiteral("prefix.mvx")));
    QVERIFY(bytes.size() > 100);
    // Every proper prefix, from 0 bytes up to one short of the whole, must give 3 or 4 and no
    // project.
    for (qsizetype n = 0; n < bytes.size(); ++n) {
        Project* q = nullptr;
        const int code = loadProjectData(bytes.left(n), &q);
        if (code != 3 && code != 4) QFAIL(qPrintable(QStringLiteral("prefix %1 gave %2").arg(n).arg(code)));
        QVERIFY(!q);
    }
    Project* q = nullptr;
    QCOMPARE(loadProjectData(bytes, &q), 0);
    QCOMPARE(q->layers().size(), 4);
    delete q;
}

void TestProjectFile::corruptedBytes()
{
    // Bytes of a small file changed one at a time: any result, no crash, and a project only with 0.
    std::unique_ptr<Project> p(makeFullProject(14, 8, 3, 2, 2));
    const QByteArray bytes = saveToBytes(p.get(), m_dir.filePath(QStringLiteral("corrupt.mvx")));
    QRandomGenerator rng(5);
    // Steps of 1 to 8 bytes spread the changes over the file. XOR with 1 to 255 always changes the
    // byte.
    for (qsizetype i = 0; i < bytes.size(); i += 1 + qsizetype(rng.bounded(8))) {
        QByteArray b = bytes;
        b[i] = char(b[i] ^ char(1 + rng.bounded(255)));
        Project* q = nullptr;
        const int code = loadProjectData(b, &q);
        QVERIFY(code == 0 || code == 3 || code == 4);
        QCOMPARE(q != nullptr, code == 0);
        delete q;
    }
}

void TestProjectFile::saveFailureKeepsHistory()
{
    Project p(8, 8);
    QVERIFY(!p.undoStack()->isClean());
    // A path below a plain file cannot be opened.
    const QString plain = m_dir.filePath(QStringLiteral("plain"));
    {
        QFile f(plain);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // The directory part is a plain file, so the save fails with code 1 and the history stays
    // unclean.
    QCOMPARE(saveProjectFile(plain + QStringLiteral("/p.mvx"), &p), 1);
    QVERIFY(!p.undoStack()->isClean());
    // A missing file and a directory.
    Project* q = nullptr;
    QCOMPARE(loadProjectFile(m_dir.filePath(QStringLiteral("missing.mvx")), &q), 2);
    // Loading a directory gives code 1, not 2.
    QCOMPARE(loadProjectFile(m_dir.path(), &q), 1);
    QVERIFY(!q);
    // Saving over an existing file replaces it whole.
    const QString path = m_dir.filePath(QStringLiteral("over.mvx"));
    QCOMPARE(saveProjectFile(path, &p), 0);
    QVERIFY(p.undoStack()->isClean());
    QCOMPARE(loadProjectFile(path, &q), 0);
    delete q;
}

void TestProjectFile::saveToFullDisk()
{
    // A 64 KiB file system of its own: the small project fits, the big one cannot.
    SmallFileSystem fs(64 * 1024);
    // The test is skipped when the small file system cannot be set up.
    if (!fs.isReady()) QSKIP(qPrintable(fs.reason()));
    const QString path = fs.filePath(QStringLiteral("full.mvx"));
    Project small(4, 4);
    QCOMPARE(saveProjectFile(path, &small), 0);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray old = f.readAll();
    f.close();
    // 300 x 300 random 32-bit pixels are 360,000 bytes that barely compress, far more than 64 KiB.
    Project big(300, 300);
    auto* layer = new BitmapLayer(&big, 300, 300);
    QRandomGenerator rng(3);
    for (qsizetype i = 0; i < layer->pixels()->pixelCount(); ++i)
        layer->pixels()->bits()[i] = rng.generate();
    big.insertLayer(layer, nullptr);
    QCOMPARE(saveProjectFile(path, &big), 5);
    QVERIFY(!big.undoStack()->isClean());
    QVERIFY(f.open(QIODevice::ReadOnly));
    // A save that runs out of space returns 5, keeps the history unclean and leaves the previous
    // file unchanged.
    QCOMPARE(f.readAll(), old); // the old file is intact
}

void TestProjectFile::thumbnail()
{
    std::unique_ptr<Project> p(makeFullProject(40, 30));
    const QString path = m_dir.filePath(QStringLiteral("thumb.mvx"));
    QCOMPARE(saveProjectFile(path, p.get()), 0);
    const QImage image = loadProjectThumbnail(path);
    QVERIFY(!image.isNull());
    // The stored thumbnail has the size of the project's preview surface.
    QCOMPARE(image.size(), p->previewSurface()->size());
    // Not a project, and a project without a thumbnail.
    const QString png = m_dir.filePath(QStringLiteral("image.png"));
    QVERIFY(image.save(png));
    // A null image comes back for a file that is not a project, for a project without a thumbnail,
    // and for a missing file.
    QVERIFY(loadProjectThumbnail(png).isNull());
    const QString bare = m_dir.filePath(QStringLiteral("bare.mvx"));
    {
        QFile f(bare);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(buildFile([](ChunkStream& cs) {
            cs.beginElement("Mvx");
            writeHeader(cs);
            cs.endElement("Mvx");
        }));
    }
    QVERIFY(loadProjectThumbnail(bare).isNull());
    QVERIFY(loadProjectThumbnail(m_dir.filePath(QStringLiteral("nothing.mvx"))).isNull());
}

QTEST_MAIN(TestProjectFile)
#include "tst_projectfile.moc"
