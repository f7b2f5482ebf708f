/*
 * Tests the XML form of QVariant values. writeVariantXml puts a value's Type and Value attributes,
 * and for lists and maps its Element children, onto an element the caller has just opened.
 * readVariantXml reads them back from a reader standing on that element. The helpers wrap a value
 * in a root element V to make a whole document, then read it back and drain the rest of the
 * document so well-formedness can be judged. The tests cover round trips, the exact written text,
 * lenient and refused parsing, container children and keys, the nesting cap and truncated input.
 */
#include "imaging/VariantXml.h"

#include <QColor>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtTest>

#include <limits>

namespace {

// The element "V" holding value, written as a whole document.
QByteArray written(const QVariant& value)
{
    QByteArray data;
    QXmlStreamWriter w(&data);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("V"));
    // The call comes straight after the start tag because it writes attributes onto V, and
    // attributes must precede any child; an unsupported type writes none (see
    // unknownTypeWritesNothing).
    writeVariantXml(value, w);
    w.writeEndElement();
    w.writeEndDocument();
    return data;
}

// Reads the value of the first element and checks the reader ends where the codec promises.
QVariant read(const QByteArray& data, bool* wellFormed = nullptr)
{
    QXmlStreamReader r(data);
    // Input with no start element yields an invalid QVariant without reaching the codec.
    if (!r.readNextStartElement()) return QVariant();
    const QVariant v = readVariantXml(r);
    // If the codec returned without error but short of V's end tag, its remaining content is
    // skipped so the drain below starts after the element.
    if (!r.hasError() && !r.isEndElement()) r.skipCurrentElement();
    // Draining to the end lets a mismatched tag or a premature end later in the document set the
    // reader's error, so wellFormed is true only for a complete, valid document.
    while (!r.atEnd())
        r.readNext();
    if (wellFormed) *wellFormed = r.error() == QXmlStreamReader::NoError;
    return v;
}

QByteArray element(const QByteArray& type, const QByteArray& value)
{
    // Type and value are inserted raw without escaping, so callers pass text that needs none.
    return "<V Type=\"" + type + "\" Value=\"" + value + "\"/>";
}

} // namespace

class TestVariantXml : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
    void writtenText_data();
    void writtenText();
    void parsing_data();
    void parsing();
    void attributeOrder();
    void listSkipsForeignChildren();
    void mapKeys();
    void emptyContainers();
    void unknownTypeWritesNothing();
    void deepNesting_data();
    void deepNesting();
    void truncatedDocument();
};

void TestVariantXml::roundTrip_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("bool true") << QVariant(true) << QVariant(true);
    QTest::newRow("bool false") << QVariant(false) << QVariant(false);
    QTest::newRow("int") << QVariant(-123456) << QVariant(-123456);
    QTest::newRow("int max") << QVariant(std::numeric_limits<int>::max()) << QVariant(std::numeric_limits<int>::max());
    QTest::newRow("double") << QVariant(0.123077) << QVariant(0.123077);
    // A float is written as Real and comes back as a double, so the expected type differs from the
    // written one.
    QTest::newRow("float reads double") << QVariant::fromValue(0.1f) << QVariant(0.1);
    QTest::newRow("string") << QVariant(QStringLiteral("a <b> & \"c\" ü")) << QVariant(QStringLiteral("a <b> & \"c\" ü"));
    // A null string reads back as an empty string.
    QTest::newRow("empty string") << QVariant(QString()) << QVariant(QString(""));
    QTest::newRow("point") << QVariant(QPoint(-3, 7)) << QVariant(QPoint(-3, 7));
    QTest::newRow("pointf") << QVariant(QPointF(0.1, 2.5)) << QVariant(QPointF(0.1, 2.5));
    QTest::newRow("rect") << QVariant(QRect(-5, 6, 70, 80)) << QVariant(QRect(-5, 6, 70, 80));
    QTest::newRow("colour") << QVariant(QColor(255, 128, 0, 255)) << QVariant(QColor(255, 128, 0, 255));
    QTest::newRow("colour alpha") << QVariant(QColor(1, 2, 3, 4)) << QVariant(QColor(1, 2, 3, 4));
    const QVariantList list{QVariant(1), QVariant(QStringLiteral("x")), QVariant(QPointF(0.5, 1))};
    QTest::newRow("list") << QVariant(list) << QVariant(list);
    QVariantMap inner;
    inner.insert(QStringLiteral("saturation"), 0.5);
    inner.insert(QStringLiteral("showPreview"), true);
    QVariantMap outer;
    outer.insert(QStringLiteral("Base"), inner);
    outer.insert(QStringLiteral("RGBCurve"), QVariantList{QPointF(0, 0), QPointF(1, 1)});
    outer.insert(QStringLiteral("nested"), QVariantList{QVariant(QVariantList{1, 2}), QVariant(inner)});
    QTest::newRow("nested map") << QVariant(outer) << QVariant(outer);
}

void TestVariantXml::roundTrip()
{
    QFETCH(QVariant, value);
    QFETCH(QVariant, expected);
    bool ok = false;
    const QVariant back = read(written(value), &ok);
    QVERIFY(ok);
    // The type is compared first because QVariant equality alone can match values of different
    // numeric types.
    QCOMPARE(back.typeId(), expected.typeId());
    QCOMPARE(back, expected);
}

void TestVariantXml::writtenText_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text");
    QTest::newRow("true") << QVariant(true) << "Bool"
                          << "True";
    QTest::newRow("false") << QVariant(false) << "Bool"
                           << "False";
    // Reals are written with six significant digits: 0.12307692307 becomes "0.123077", -1.0
    // becomes "-1" and 1e6 becomes "1e+06".
    QTest::newRow("real six digits") << QVariant(0.12307692307) << "Real"
                                     << "0.123077";
    QTest::newRow("real integral") << QVariant(-1.0) << "Real"
                                   << "-1";
    QTest::newRow("real exponent") << QVariant(1e6) << "Real"
                                   << "1e+06";
    QTest::newRow("float") << QVariant::fromValue(0.1f) << "Real"
                           << "0.1";
    QTest::newRow("pointf") << QVariant(QPointF(0.1, 2.5)) << "PointF"
                            << "0.1 2.5";
    // Each PointF component is narrowed the same way, so 1.0000001 is written as "1".
    QTest::newRow("pointf narrowed") << QVariant(QPointF(0.123456789012, 1.0000001)) << "PointF"
                                     << "0.123457 1";
    QTest::newRow("point") << QVariant(QPoint(3, -4)) << "Point"
                           << "3 -4";
    QTest::newRow("rect") << QVariant(QRect(1, 2, 30, 40)) << "Rect"
                          << "1 2 30 40";
    // A colour is written as red, green, blue and alpha; the opaque default shows as a trailing
    // 255.
    QTest::newRow("colour") << QVariant(QColor(255, 128, 0)) << "Colour"
                            << "255 128 0 255";
}

void TestVariantXml::writtenText()
{
    QFETCH(QVariant, value);
    QFETCH(QString, type);
    QFETCH(QString, text);
    QXmlStreamReader r(written(value));
    QVERIFY(r.readNextStartElement());
    QCOMPARE(r.attributes().value(QStringLiteral("Type")).toString(), type);
    QCOMPARE(r.attributes().value(QStringLiteral("Value")).toString(), text);
}

void TestVariantXml::parsing_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QVariant>("expected");
    // Point text is split on runs of whitespace, with leading and trailing spaces ignored; a wrong
    // number of parts reads as an invalid QVariant.
    QTest::newRow("point two spaces") << element("Point", "3  4") << QVariant(QPoint(3, 4));
    QTest::newRow("point leading space") << element("Point", " 3 4 ") << QVariant(QPoint(3, 4));
    QTest::newRow("point three parts") << element("Point", "3 4 5") << QVariant();
    QTest::newRow("point one part") << element("Point", "3") << QVariant();
    QTest::newRow("pointf") << element("PointF", "0.5 -1e3") << QVariant(QPointF(0.5, -1000));
    QTest::newRow("rect short") << element("Rect", "1 2 3") << QVariant();
    QTest::newRow("colour") << element("Colour", "255 128 0 255") << QVariant(QColor(255, 128, 0, 255));
    // A channel above 255 or below 0 yields a default QColor, while non-numeric parts read as
    // zeros and give 0 0 0 0.
    QTest::newRow("colour out of range") << element("Colour", "256 0 0 255") << QVariant(QColor());
    QTest::newRow("colour negative") << element("Colour", "0 -1 0 255") << QVariant(QColor());
    QTest::newRow("colour text") << element("Colour", "a b c d") << QVariant(QColor(0, 0, 0, 0));
    // Only the exact text "True" reads as true, so lower-case "true" reads as false.
    QTest::newRow("bool other text") << element("Bool", "true") << QVariant(false);
    QTest::newRow("int text") << element("Int", "twelve") << QVariant(0);
    // Int is parsed in decimal only; text, hex and values past int's range all read as int 0
    // rather than an invalid value.
    QTest::newRow("int hex is not read") << element("Int", "0x10") << QVariant(0);
    QTest::newRow("int overflow") << element("Int", "99999999999") << QVariant(0);
    QTest::newRow("real text") << element("Real", "abc") << QVariant(0.0);
    QTest::newRow("real huge") << element("Real", "1e300") << QVariant(1e300);
    // A missing Value parses as empty text and gives the type's zero, but a missing or unknown
    // Type gives an invalid QVariant.
    QTest::newRow("no value") << QByteArray("<V Type=\"Int\"/>") << QVariant(0);
    QTest::newRow("no type") << QByteArray("<V Value=\"3\"/>") << QVariant();
    QTest::newRow("unknown type") << element("Matrix", "1 0 0 1") << QVariant();
}

void TestVariantXml::parsing()
{
    QFETCH(QByteArray, xml);
    QFETCH(QVariant, expected);
    const QVariant v = read(xml);
    QCOMPARE(v.typeId(), expected.typeId());
    QCOMPARE(v, expected);
}

void TestVariantXml::attributeOrder()
{
    QVariantMap map;
    map.insert(QStringLiteral("k"), 5);
    const QByteArray xml = written(map);
    // The exact substring is checked because map entries are written as Element children with Name
    // before Type and Value, and the map root carries only Type.
    QVERIFY2(xml.contains("<Element Name=\"k\" Type=\"Int\" Value=\"5\"/>"), xml.constData());
    QVERIFY2(xml.contains("<V Type=\"Map\">"), xml.constData());
}

void TestVariantXml::listSkipsForeignChildren()
{
    // The Other child and the Element nested in it are skipped whole. Text and a <b/> child inside
    // a scalar Element are ignored, so 3 is still read, and the nested list stays one list item.
    const QByteArray xml = "<V Type=\"List\"><Element Type=\"Int\" Value=\"1\"/>"
                           "<Other Type=\"Int\" Value=\"9\"><Element Type=\"Int\" Value=\"8\"/></Other>"
                           "<Element Type=\"List\"><Element Type=\"Int\" Value=\"2\"/></Element>"
                           "<Element Type=\"Int\" Value=\"3\">text<b/></Element></V>";
    bool ok = false;
    const QVariant v = read(xml, &ok);
    QVERIFY(ok);
    QCOMPARE(v, QVariant(QVariantList{1, QVariant(QVariantList{2}), 3}));
}

void TestVariantXml::mapKeys()
{
    // The first Element has no Name and is keyed by the empty string; the second "a" replaces the
    // first, leaving two keys.
    const QByteArray xml = "<V Type=\"Map\"><Element Type=\"Int\" Value=\"1\"/>"
                           "<Element Name=\"a\" Type=\"Int\" Value=\"2\"/>"
                           "<Element Name=\"a\" Type=\"Int\" Value=\"3\"/></V>";
    const QVariantMap map = read(xml).toMap();
    QCOMPARE(map.size(), 2);
    QCOMPARE(map.value(QString()), QVariant(1));
    QCOMPARE(map.value(QStringLiteral("a")), QVariant(3));
}

void TestVariantXml::emptyContainers()
{
    for (const QVariant& v : {QVariant(QVariantList()), QVariant(QVariantMap())}) {
        const QByteArray xml = written(v);
        QXmlStreamReader r(xml);
        QVERIFY(r.readNextStartElement());
        // An empty container writes only its Type attribute and no children, and still reads back
        // equal.
        QCOMPARE(r.attributes().size(), 1);
        QCOMPARE(read(xml), v);
    }
}

void TestVariantXml::unknownTypeWritesNothing()
{
    QXmlStreamReader r(written(QVariant(QSize(3, 4))));
    QVERIFY(r.readNextStartElement());
    // QSize is not a written type, so V gets no attributes and reading gives an invalid value.
    QCOMPARE(r.attributes().size(), 0);
    QVERIFY(!read(written(QVariant(QSize(3, 4)))).isValid());
}

void TestVariantXml::deepNesting_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("accepted");
    // V counts as the first list level, so depth 3 builds V and two list Elements around the Int;
    // exactly maxVariantXmlDepth levels are read.
    QTest::newRow("at the cap") << maxVariantXmlDepth << true;
    QTest::newRow("past the cap") << maxVariantXmlDepth + 1 << false;
    QTest::newRow("far past the cap") << 100000 << false;
}

void TestVariantXml::deepNesting()
{
    QFETCH(int, depth);
    QFETCH(bool, accepted);
    QByteArray xml = "<V Type=\"List\">";
    for (int i = 1; i < depth; ++i)
        xml += "<Element Type=\"List\">";
    xml += "<Element Type=\"Int\" Value=\"7\"/>";
    for (int i = 1; i < depth; ++i)
        xml += "</Element>";
    xml += "</V>";
    QXmlStreamReader r(xml);
    QVERIFY(r.readNextStartElement());
    const QVariant v = readVariantXml(r);
    // A refused depth both sets the reader's error and returns an invalid value, so the two checks
    // must agree.
    QCOMPARE(!r.hasError(), accepted);
    QCOMPARE(v.isValid(), accepted);
}

void TestVariantXml::truncatedDocument()
{
    // Every cut before the root's end tag is an error of the reader and reads no value (never a part
    // of one); a cut after it reads the whole value.
    const QVariantMap whole{{QStringLiteral("a"), QVariantList{1, 2.5, QStringLiteral("x")}}};
    const QByteArray xml = written(whole);
    // rootEnd is the index just past "</V>", and every prefix length from 0 to the full size is
    // tried.
    const qsizetype rootEnd = xml.lastIndexOf("</V>") + 4;
    QVERIFY(rootEnd > 4);
    int refused = 0;
    for (qsizetype n = 0; n <= xml.size(); ++n) {
        QXmlStreamReader r(xml.left(n));
        // A prefix too short to hold V's start tag yields no element, which may happen only before
        // rootEnd.
        if (!r.readNextStartElement()) {
            QVERIFY(n < rootEnd);
            continue;
        }
        const QVariant v = readVariantXml(r);
        // A cut after V's start tag but before its end tag must report an error and return
        // nothing, never a partly filled map.
        if (n < rootEnd) {
            QVERIFY2(r.hasError(), qPrintable(QString::number(n)));
            QVERIFY2(!v.isValid(), qPrintable(QString::number(n)));
            ++refused;
        } else {
            QVERIFY2(!r.hasError(), qPrintable(QString::number(n)));
            QCOMPARE(v, QVariant(whole));
        }
    }
    // This proves at least one cut reached readVariantXml, so the refusal branch was really
    // exercised.
    QVERIFY(refused > 0);
}

QTEST_GUILESS_MAIN(TestVariantXml)
#include "tst_variantxml.moc"
