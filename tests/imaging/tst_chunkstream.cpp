#include "imaging/ChunkStream.h"

#include <QBuffer>
#include <QtTest>

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

template <typename Fn> QByteArray written(Fn&& fn)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QDataStream ds(&buffer);
    ChunkStream cs(&ds);
    fn(cs);
    return bytes;
}

// A reader over bytes; the buffer lives as long as the reader.
struct Reader
{
    QByteArray bytes;
    QBuffer buffer;
    QDataStream ds;
    ChunkStream cs;
    explicit Reader(const QByteArray& b)
        : bytes(b), buffer(&bytes), ds((buffer.open(QIODevice::ReadOnly), &buffer)), cs(&ds)
    {
    }
};

// A small document like the formats built on the stream write: a root with values, a variant, an
// element the reader does not know (with nesting) and a trailing value.
QByteArray sampleDocument()
{
    return written([](ChunkStream& cs) {
        cs.beginElement("Mvx");
        cs.writeInt("XRes", 640);
        cs.writeString("Titl", QStringLiteral("Straße ☀"));
        QVariantMap params{{"Radius", 2.5},
                           {"Points", QVariantList{QPointF(0, 0), QPoint(3, -2)}},
                           {"Colour", QColor(10, 20, 30, 40)},
                           {"On", true}};
        cs.writeVariant("Par", params);
        cs.beginElement("Unk");
        cs.writeBytes("Blob", QByteArray(100, 'x'));
        cs.beginElement("Deep");
        cs.writeFloat("Flt ", 1.5f);
        cs.endElement("Deep");
        cs.writeString("Null", QString());
        cs.endElement("Unk");
        cs.writeInt("YRes", 480);
        cs.endElement("Mvx");
    });
}

struct SampleResult
{
    int xres = 0, yres = 0;
    QString title;
    QVariant params;
    bool ended = false;
};

// The typical reading loop; stops on the root's end word or on an error.
SampleResult readSample(ChunkStream& cs)
{
    SampleResult r;
    if (cs.readElementTag() != ChunkStream::startWord("Mvx") || cs.hasError()) {
        cs.setError();
        return r;
    }
    while (!cs.hasError()) {
        const quint32 word = cs.readTag();
        if (cs.hasError()) break;
        if (word == ChunkStream::endWord("Mvx")) {
            r.ended = true;
            break;
        }
        if (word == ChunkStream::tagWord("XRes"))
            r.xres = cs.readInt();
        else if (word == ChunkStream::tagWord("YRes"))
            r.yres = cs.readInt();
        else if (word == ChunkStream::tagWord("Titl"))
            r.title = cs.readString();
        else if (word == ChunkStream::startWord("Par"))
            r.params = cs.readVariant("Par", nullptr);
        else
            cs.skipElement(word);
    }
    return r;
}

} // namespace

class TestChunkStream : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void elementAndValueBytes();
    void variantElementBytes();
    void valueRecordBytes_data();
    void valueRecordBytes();
    void typeNumbersBothWays();
    void doubleReadsBackAsFloat();
    void variantRoundTrip_data();
    void variantRoundTrip();
    void unsupportedVariantIsInvalidWithoutError();
    void mapEntryWithoutKeyIsError();
    void malformedVariants_data();
    void malformedVariants();
    void boolAnyNonZeroByte();
    void wrongLengthGivesEmptyValueAndError_data();
    void wrongLengthGivesEmptyValueAndError();
    void stringLengths();
    void lengthsBeyondDataAreErrors();
    void bytesIntoCallersMemory_data();
    void bytesIntoCallersMemory();
    void skipValueRules();
    void unknownElementIsSkippedWhole();
    void readElementTagRejectsValueTag();
    void transformRoundTrip();
    void sampleReadsBack();
    void everyPrefixIsAnError();
    void nestingIsCapped();
    void nestedVariantsAreCapped();
};

void TestChunkStream::elementAndValueBytes()
{
    const QByteArray bytes = written([](ChunkStream& cs) {
        cs.beginElement("Hdr");
        QCOMPARE(cs.openElementNames(), QStringList{"Hdr"});
        cs.writeInt("XRes", 5);
        cs.endElement("Hdr");
        QVERIFY(cs.openElementNames().isEmpty());
    });
    QCOMPARE(bytes, hex("00486472 5852657300000004 00000005 80486472"));
}

void TestChunkStream::variantElementBytes()
{
    QCOMPARE(written([](ChunkStream& cs) { cs.writeVariant("Par", 5); }),
             hex("00506172 547970650000000400000002 5656616C0000000400000005 80506172"));
}

void TestChunkStream::valueRecordBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("expected");
    auto rec = [](auto fn) { return written(fn); };
    QTest::newRow("null string") << rec([](ChunkStream& cs) { cs.writeString("Name", QString()); })
                                 << hex("4E616D65 FFFFFFFF");
    QTest::newRow("empty string") << rec([](ChunkStream& cs) { cs.writeString("Name", QStringLiteral("")); })
                                  << hex("4E616D65 00000000");
    QTest::newRow("utf-8 string") << rec([](ChunkStream& cs) { cs.writeString("Name", QStringLiteral("é")); })
                                  << hex("4E616D65 00000002 C3A9");
    QTest::newRow("null bytes") << rec([](ChunkStream& cs) { cs.writeBytes("Blob", QByteArray()); })
                                << hex("426C6F62 FFFFFFFF");
    QTest::newRow("bool") << rec([](ChunkStream& cs) { cs.writeBool("Vis ", true); })
                          << hex("56697320 00000001 01");
    QTest::newRow("float") << rec([](ChunkStream& cs) { cs.writeFloat("Opac", 0.5f); })
                           << hex("4F706163 00000004 3F000000");
    QTest::newRow("colour rgba") << rec([](ChunkStream& cs) {
        cs.writeColour("Col ", QColor::fromHsv(0, 255, 255, 128)); // an HSV colour is written as RGB
    }) << hex("436F6C20 00000004 FF000080");
    QTest::newRow("point") << rec([](ChunkStream& cs) { cs.writePoint("Pos ", 1.0f, -2.0f); })
                           << hex("506F7320 00000008 3F800000 C0000000");
    QTest::newRow("short tag padded")
        << rec([](ChunkStream& cs) { cs.writeInt("ISO", 1); }) << hex("49534F20 00000004 00000001");
}

void TestChunkStream::valueRecordBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);
    QCOMPARE(bytes.toHex(' '), expected.toHex(' '));
}

void TestChunkStream::typeNumbersBothWays()
{
    QCOMPARE(ChunkStream::fileTypeFromMetaType(QMetaType::Float), 135);
    QCOMPARE(ChunkStream::fileTypeFromMetaType(QMetaType::QColor), 67);
    QCOMPARE(ChunkStream::fileTypeFromMetaType(QMetaType::QVariantMap), 8);
    QCOMPARE(ChunkStream::fileTypeFromMetaType(QMetaType::QByteArray), 12);
    QCOMPARE(ChunkStream::metaTypeFromFileType(135), int(QMetaType::Float));
    QCOMPARE(ChunkStream::metaTypeFromFileType(67), int(QMetaType::QColor));
    QCOMPARE(ChunkStream::metaTypeFromFileType(26), int(QMetaType::QPointF));
    QCOMPARE(ChunkStream::metaTypeFromFileType(4099), int(QMetaType::UnknownType));
    // A float and a colour variant carry the file's numbers, not Qt 6's.
    QCOMPARE(written([](ChunkStream& cs) { cs.writeVariant("Par", QVariant::fromValue(1.0f)); }).mid(4, 12),
             hex("54797065 00000004 00000087"));
    QCOMPARE(written([](ChunkStream& cs) { cs.writeVariant("Par", QColor(Qt::red)); }).mid(4, 12),
             hex("54797065 00000004 00000043"));
}

void TestChunkStream::doubleReadsBackAsFloat()
{
    const QByteArray bytes = written([](ChunkStream& cs) { cs.writeVariant("Par", 0.1); });
    QCOMPARE(bytes.mid(4, 12), hex("54797065 00000004 00000006"));
    Reader r(bytes);
    QCOMPARE(r.cs.readTag(), ChunkStream::startWord("Par"));
    const QVariant v = r.cs.readVariant("Par", nullptr);
    QVERIFY(!r.cs.hasError());
    QCOMPARE(v.typeId(), int(QMetaType::Float));
    QCOMPARE(v.toFloat(), 0.1f);
}

void TestChunkStream::variantRoundTrip_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("bool") << QVariant(true) << QVariant(true);
    QTest::newRow("int") << QVariant(-7) << QVariant(-7);
    QTest::newRow("float") << QVariant::fromValue(2.25f) << QVariant::fromValue(2.25f);
    QTest::newRow("string") << QVariant(QStringLiteral("Curves ✓")) << QVariant(QStringLiteral("Curves ✓"));
    QTest::newRow("point") << QVariant(QPoint(3, -2)) << QVariant(QPoint(3, -2));
    QTest::newRow("point beyond 2^24") << QVariant(QPoint(16777217, 0)) << QVariant(QPoint(16777216, 0));
    QTest::newRow("pointf") << QVariant(QPointF(0.25, -1.5)) << QVariant(QPointF(0.25, -1.5));
    QTest::newRow("colour") << QVariant(QColor(1, 2, 3, 4)) << QVariant(QColor(1, 2, 3, 4));
    const QVariantList list{1, QStringLiteral("a"), QVariantList{QPointF(1, 2)}};
    QTest::newRow("list") << QVariant(list) << QVariant(list);
    const QVariantMap map{{"b", 2}, {"a", QVariantMap{{"x", true}}}, {"c", QVariantList{}}};
    QTest::newRow("map") << QVariant(map) << QVariant(map);
}

void TestChunkStream::variantRoundTrip()
{
    QFETCH(QVariant, value);
    QFETCH(QVariant, expected);
    Reader r(written([&](ChunkStream& cs) { cs.writeVariant("Par", value); }));
    QCOMPARE(r.cs.readTag(), ChunkStream::startWord("Par"));
    const QVariant v = r.cs.readVariant("Par", nullptr);
    QVERIFY(!r.cs.hasError());
    QCOMPARE(v, expected);
    QCOMPARE(v.typeId(), expected.typeId());
    QVERIFY(r.cs.bytesLeft() == 0);
}

void TestChunkStream::unsupportedVariantIsInvalidWithoutError()
{
    const QByteArray bytes = written([](ChunkStream& cs) {
        cs.writeVariant("Par", QVariantMap{{"blob", QByteArray("abc")}, {"n", 1}});
    });
    Reader r(bytes);
    r.cs.readTag();
    const QVariantMap m = r.cs.readVariant("Par", nullptr).toMap();
    QVERIFY(!r.cs.hasError());
    QCOMPARE(m.size(), 2);
    QVERIFY(!m.value("blob").isValid());
    QCOMPARE(m.value("n"), QVariant(1));
}

void TestChunkStream::mapEntryWithoutKeyIsError()
{
    const QByteArray bytes = written([](ChunkStream& cs) { cs.writeVariant("Par", QVariantMap{{"", 1}}); });
    QVERIFY(!bytes.contains("Name"));
    Reader r(bytes);
    r.cs.readTag();
    QVERIFY(!r.cs.readVariant("Par", nullptr).isValid());
    QVERIFY(r.cs.hasError());
}

void TestChunkStream::malformedVariants_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("no Type first") << hex("00506172 56566C 61 0000000400000005 80506172");
    QTest::newRow("VVal for a map") << hex(
        "00506172 547970650000000400000008 5656616C0000000400000005 80506172");
    QTest::newRow("LEl outside a list")
        << hex("00506172 547970650000000400000002 004C456C 547970650000000400000002 804C456C 80506172");
    QTest::newRow("MEl outside a map")
        << hex("00506172 547970650000000400000009 004D456C 547970650000000400000002 804D456C 80506172");
    QTest::newRow("Name where none is expected")
        << hex("00506172 547970650000000400000002 4E616D6500000001 41 80506172");
    QTest::newRow("Type with a bad length") << hex("00506172 547970650000000300000002 80506172");
}

void TestChunkStream::malformedVariants()
{
    QFETCH(QByteArray, bytes);
    Reader r(bytes);
    QCOMPARE(r.cs.readTag(), ChunkStream::startWord("Par"));
    r.cs.readVariant("Par", nullptr);
    QVERIFY(r.cs.hasError());
}

void TestChunkStream::boolAnyNonZeroByte()
{
    Reader r(hex("5669732000000001 7F 5669732000000001 00"));
    r.cs.readTag();
    QCOMPARE(r.cs.readBool(), true);
    r.cs.readTag();
    QCOMPARE(r.cs.readBool(), false);
    QVERIFY(!r.cs.hasError());
}

void TestChunkStream::wrongLengthGivesEmptyValueAndError_data()
{
    QTest::addColumn<int>("kind");
    for (int k = 0; k < 6; ++k)
        QTest::addRow("kind %d", k) << k;
}

void TestChunkStream::wrongLengthGivesEmptyValueAndError()
{
    QFETCH(int, kind);
    Reader r(hex("41414141 00000005 0102030405 00000000"));
    r.cs.readTag();
    switch (kind) {
    case 0:
        QCOMPARE(r.cs.readBool(), false);
        break;
    case 1:
        QCOMPARE(r.cs.readInt(), 0);
        break;
    case 2:
        QCOMPARE(r.cs.readFloat(), 0.0f);
        break;
    case 3:
        QVERIFY(!r.cs.readColour().isValid());
        break;
    case 4:
        QCOMPARE(r.cs.readPoint(), QPointF());
        break;
    case 5:
        QVERIFY(r.cs.readTransform().isIdentity());
        break;
    }
    QVERIFY(r.cs.hasError());
    QCOMPARE(r.cs.bytesLeft(), qint64(9)); // the data stays unread
}

void TestChunkStream::stringLengths()
{
    Reader r(hex("4E616D65 00000000 4E616D65 FFFFFFFF 4E616D65 00000003 616263"));
    r.cs.readTag();
    QVERIFY(r.cs.readString().isEmpty());
    r.cs.readTag();
    QVERIFY(r.cs.readString().isEmpty());
    r.cs.readTag();
    QCOMPARE(r.cs.readString(), QStringLiteral("abc"));
    QVERIFY(!r.cs.hasError());
}

void TestChunkStream::lengthsBeyondDataAreErrors()
{
    {
        Reader r(hex("426C6F62 7FFFFFFF 0102"));
        r.cs.readTag();
        QVERIFY(r.cs.readBytes().isEmpty());
        QVERIFY(r.cs.hasError());
    }
    {
        Reader r(hex("4E616D65 FFFFFFFE 0102"));
        r.cs.readTag();
        QVERIFY(r.cs.readString().isEmpty());
        QVERIFY(r.cs.hasError());
    }
    {
        Reader r(hex("426C6F62 FFFFFFFF 426C6F62 00000002 0102"));
        r.cs.readTag();
        QVERIFY(r.cs.readBytes().isNull());
        r.cs.readTag();
        QCOMPARE(r.cs.readBytes(), hex("0102"));
        QVERIFY(!r.cs.hasError());
    }
    {
        Reader r(hex("41414141 00000004 0102")); // an int cut short
        r.cs.readTag();
        QCOMPARE(r.cs.readInt(), 0);
        QVERIFY(r.cs.hasError());
    }
}

// Bytes read into the caller's memory follow readBytes' rules: the same bytes and lengths, a null
// value without error, a length beyond the data an error before the caller is asked for room, and a
// refusal of room an error that leaves the rest unread.
void TestChunkStream::bytesIntoCallersMemory_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("giveRoom");
    QTest::addColumn<qint64>("length"); // what readBytesInto returns
    QTest::addColumn<bool>("asked");    // whether it asked for room
    QTest::addColumn<bool>("error");
    QTest::addColumn<qint64>("left");   // bytes left after the read
    QTest::newRow("two bytes") << hex("426C6F62 00000002 0102 AA") << true << qint64(2) << true << false << qint64(1);
    QTest::newRow("empty") << hex("426C6F62 00000000 AA") << true << qint64(0) << true << false << qint64(1);
    QTest::newRow("null") << hex("426C6F62 FFFFFFFF AA") << true << qint64(-1) << false << false << qint64(1);
    QTest::newRow("beyond the data") << hex("426C6F62 00000004 0102") << true << qint64(-1) << false << true
                                     << qint64(2);
    QTest::newRow("length cut short") << hex("426C6F62 0000") << true << qint64(-1) << false << true << qint64(0);
    QTest::newRow("no room") << hex("426C6F62 00000002 0102") << false << qint64(-1) << true << true << qint64(2);
}

void TestChunkStream::bytesIntoCallersMemory()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, giveRoom);
    QFETCH(qint64, length);
    QFETCH(bool, asked);
    QFETCH(bool, error);
    QFETCH(qint64, left);
    Reader r(data);
    r.cs.readTag();
    Reader plain(data);
    plain.cs.readTag();
    const QByteArray expected = plain.cs.readBytes();
    QByteArray room(16, '\xee');
    bool wasAsked = false;
    const qint64 n = r.cs.readBytesInto([&](qsizetype size) -> char* {
        wasAsked = true;
        return giveRoom && size <= room.size() ? room.data() : nullptr;
    });
    QCOMPARE(n, length);
    QCOMPARE(wasAsked, asked);
    QCOMPARE(r.cs.hasError(), error);
    QCOMPARE(r.cs.bytesLeft(), left);
    if (n >= 0) QCOMPARE(room.left(n), expected);
    if (giveRoom) QCOMPARE(r.cs.hasError(), plain.cs.hasError());
}

void TestChunkStream::skipValueRules()
{
    {
        Reader r(hex("41414141 00000000 80414141"));
        r.cs.skipElement(r.cs.readTag());
        QVERIFY(r.cs.hasError()); // an unhandled record of length 0
    }
    {
        Reader r(hex("41414141 00000002 0102 80414141"));
        r.cs.skipElement(r.cs.readTag());
        QVERIFY(!r.cs.hasError());
        QCOMPARE(r.cs.readTag(), 0x80414141u);
    }
    {
        Reader r(hex("41414141 00000002 0102")); // the skip ends at the end of the data
        r.cs.skipElement(r.cs.readTag());
        QVERIFY(r.cs.hasError());
    }
    {
        Reader r(hex("41414141 FFFFFFFF 80414141")); // a null byte array: nothing to skip
        r.cs.skipElement(r.cs.readTag());
        QVERIFY(!r.cs.hasError());
        QCOMPARE(r.cs.bytesLeft(), qint64(4));
    }
    {
        Reader r(hex("41414141 80000000 0102"));
        r.cs.skipElement(r.cs.readTag());
        QVERIFY(r.cs.hasError());
        QCOMPARE(r.cs.bytesLeft(), qint64(2)); // never past the data nor backwards
    }
}

void TestChunkStream::unknownElementIsSkippedWhole()
{
    Reader r(sampleDocument());
    const SampleResult s = readSample(r.cs);
    QVERIFY(!r.cs.hasError());
    QVERIFY(s.ended);
    QCOMPARE(s.yres, 480); // read after the skipped element
}

void TestChunkStream::readElementTagRejectsValueTag()
{
    Reader r(hex("00486472 58526573"));
    QCOMPARE(r.cs.readElementTag(), ChunkStream::startWord("Hdr"));
    QVERIFY(!r.cs.hasError());
    r.cs.readElementTag();
    QVERIFY(r.cs.hasError());
}

void TestChunkStream::transformRoundTrip()
{
    const QTransform t(1.5, 0.25, 0.001, -0.5, 2, 0.002, 10, -20, 1);
    Reader r(written([&](ChunkStream& cs) { cs.writeTransform("Xfrm", t); }));
    QCOMPARE(r.bytes.size(), 8 + 36);
    r.cs.readTag();
    const QTransform back = r.cs.readTransform();
    QVERIFY(!r.cs.hasError());
    QCOMPARE(back.m11(), 1.5);
    QCOMPARE(back.m12(), 0.25);
    QCOMPARE(back.m13(), double(0.001f));
    QCOMPARE(back.m21(), -0.5);
    QCOMPARE(back.m23(), double(0.002f));
    QCOMPARE(back.dx(), 10.0);
    QCOMPARE(back.dy(), -20.0);
    QCOMPARE(back.m33(), 1.0);
}

void TestChunkStream::sampleReadsBack()
{
    Reader r(sampleDocument());
    const SampleResult s = readSample(r.cs);
    QVERIFY(!r.cs.hasError());
    QCOMPARE(s.xres, 640);
    QCOMPARE(s.title, QStringLiteral("Straße ☀"));
    const QVariantMap m = s.params.toMap();
    QCOMPARE(m.value("Radius"), QVariant::fromValue(2.5f));
    QCOMPARE(m.value("Colour").value<QColor>(), QColor(10, 20, 30, 40));
    QCOMPARE(m.value("Points").toList().at(1), QVariant(QPoint(3, -2)));
    QCOMPARE(m.value("On"), QVariant(true));
}

void TestChunkStream::everyPrefixIsAnError()
{
    const QByteArray full = sampleDocument();
    for (qsizetype n = 0; n < full.size(); ++n) {
        Reader r(full.left(n));
        readSample(r.cs);
        QVERIFY2(r.cs.hasError(), qPrintable(QStringLiteral("prefix of %1 bytes").arg(n)));
    }
}

void TestChunkStream::nestingIsCapped()
{
    auto nested = [](int levels) {
        return written([&](ChunkStream& cs) {
            for (int i = 0; i < levels; ++i)
                cs.beginElement("Nst");
            cs.writeInt("Valu", 1);
            for (int i = 0; i < levels; ++i)
                cs.endElement("Nst");
            cs.writeInt("Tail", 2);
        });
    };
    {
        Reader r(nested(100));
        r.cs.skipElement(r.cs.readTag());
        QVERIFY(!r.cs.hasError());
        QCOMPARE(r.cs.readTag(), ChunkStream::tagWord("Tail"));
    }
    {
        Reader r(nested(ChunkStream::MaxDepth + 10));
        r.cs.skipElement(r.cs.readTag());
        QVERIFY(r.cs.hasError());
    }
}

void TestChunkStream::nestedVariantsAreCapped()
{
    auto nestedList = [](int levels) {
        QVariant v = 1;
        for (int i = 0; i < levels; ++i)
            v = QVariantList{v};
        return v;
    };
    {
        Reader r(written([&](ChunkStream& cs) { cs.writeVariant("Par", nestedList(200)); }));
        r.cs.readTag();
        QCOMPARE(r.cs.readVariant("Par", nullptr), nestedList(200));
        QVERIFY(!r.cs.hasError());
    }
    {
        Reader r(
            written([&](ChunkStream& cs) { cs.writeVariant("Par", nestedList(ChunkStream::MaxDepth + 5)); }));
        r.cs.readTag();
        r.cs.readVariant("Par", nullptr);
        QVERIFY(r.cs.hasError());
    }
}

QTEST_GUILESS_MAIN(TestChunkStream)
#include "tst_chunkstream.moc"
