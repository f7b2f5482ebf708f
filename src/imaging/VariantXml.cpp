/*
 * Turns a QVariant into attributes of an XML element the caller has open, and reads it back. On
 * writing, writeVariantXml switches on the type id: scalars become a Type and a Value attribute,
 * while lists and maps recurse through writeItem, which wraps each item in an Element child with a
 * Name for map entries. On reading, readVariantXml starts readAt at depth 0. readAt decodes
 * scalars from attributes without moving the reader, and reads a List or Map by recursing into
 * each Element child with depth + 1. Bad numbers read as 0, a wrong part count gives an invalid
 * variant, and any reader error abandons the whole value.
 */
#include "imaging/VariantXml.h"

#include <QColor>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

const QString typeKey = QStringLiteral("Type");
const QString valueKey = QStringLiteral("Value");
const QString nameKey = QStringLiteral("Name");
const QString elementTag = QStringLiteral("Element");

// Six significant digits, so 0.1234567 writes as "0.123457" and the value read back can differ
// from the double written.
QString realText(double v)
{
    return QString::number(v, 'g', 6);
}

void writeItem(const QVariant& item, const QString* name, QXmlStreamWriter& writer)
{
    writer.writeStartElement(elementTag);
    if (name) writer.writeAttribute(nameKey, *name);
    writeVariantXml(item, writer);
    writer.writeEndElement();
}

// Base 10 only; text that does not parse, such as "12a" or a missing attribute, gives 0 rather
// than an error.
int intOf(QStringView text)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v : 0;
}

double realOf(QStringView text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? v : 0.0;
}

// The parts of a space-separated value, or an empty list when there are not exactly `count`.
QList<QStringView> parts(QStringView text, int count)
{
    QList<QStringView> out;
    for (QStringView part : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        out.append(part);
    if (out.size() != count) out.clear();
    return out;
}

// Moves past the child the reader stands on unless it already stands on an end element.
void finishChild(QXmlStreamReader& reader)
{
    // A scalar child leaves the reader on its start element, so it is skipped to its end; a list
    // or map child has already left the reader on its own end element.
    if (!reader.isEndElement()) reader.skipCurrentElement();
}

QVariant readAt(QXmlStreamReader& reader, int depth)
{
    const QXmlStreamAttributes attributes = reader.attributes();
    const QStringView type = attributes.value(typeKey);
    const QStringView value = attributes.value(valueKey);

    // Anything but exactly "True", including "true", reads as false.
    if (type == u"Bool") return QVariant(value == u"True");
    if (type == u"Int") return QVariant(intOf(value));
    if (type == u"Real") return QVariant(realOf(value));
    if (type == u"String") return QVariant(value.toString());
    if (type == u"Point") {
        const auto p = parts(value, 2);
        if (p.isEmpty()) return QVariant();
        return QVariant(QPoint(intOf(p[0]), intOf(p[1])));
    }
    if (type == u"PointF") {
        const auto p = parts(value, 2);
        if (p.isEmpty()) return QVariant();
        return QVariant(QPointF(realOf(p[0]), realOf(p[1])));
    }
    if (type == u"Rect") {
        const auto p = parts(value, 4);
        if (p.isEmpty()) return QVariant();
        return QVariant(QRect(intOf(p[0]), intOf(p[1]), intOf(p[2]), intOf(p[3])));
    }
    if (type == u"Colour") {
        const auto p = parts(value, 4);
        if (p.isEmpty()) return QVariant();
        // intOf turns a non-numeric component into 0, so "x 0 0 255" reads as opaque black rather
        // than invalid.
        const int c[4] = {intOf(p[0]), intOf(p[1]), intOf(p[2]), intOf(p[3])};
        for (int v : c)
            if (v < 0 || v > 255) return QVariant(QColor()); // the invalid colour, without a warning
        return QVariant(QColor(c[0], c[1], c[2], c[3]));
    }
    const bool isList = type == u"List";
    const bool isMap = type == u"Map";
    if (!isList && !isMap) return QVariant();
    // Only List and Map get here, since scalars returned above, so depth counts container levels;
    // the check comes before any child is read.
    if (depth >= maxVariantXmlDepth) {
        reader.raiseError(QStringLiteral("Values nested too deeply"));
        return QVariant();
    }

    QVariantList list;
    QVariantMap map;
    while (reader.readNextStartElement()) {
        // Children with any other name add no item and are skipped by finishChild.
        if (reader.name() == elementTag) {
            // Taken before the recursion moves the reader on. A missing Name gives an empty key,
            // and a repeated name replaces the earlier map entry.
            const QString key = reader.attributes().value(nameKey).toString();
            QVariant item = readAt(reader, depth + 1);
            // A nested error returns at once at every level, dropping the partial list or map.
            if (reader.hasError()) return QVariant();
            if (isList)
                list.append(std::move(item));
            else
                map.insert(key, std::move(item));
        }
        finishChild(reader);
        if (reader.hasError()) return QVariant();
    }
    // readNextStartElement also stops on an XML error; this keeps a half-read container from being
    // returned.
    if (reader.hasError()) return QVariant();
    return isList ? QVariant(list) : QVariant(map);
}

} // namespace

void writeVariantXml(const QVariant& value, QXmlStreamWriter& writer)
{
    // A type without a case writes nothing, which readAt later reads as an invalid variant.
    switch (value.typeId()) {
    case QMetaType::Bool:
        writer.writeAttribute(typeKey, QStringLiteral("Bool"));
        writer.writeAttribute(valueKey, value.toBool() ? QStringLiteral("True") : QStringLiteral("False"));
        break;
    case QMetaType::Int:
        writer.writeAttribute(typeKey, QStringLiteral("Int"));
        writer.writeAttribute(valueKey, QString::number(value.toInt()));
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        writer.writeAttribute(typeKey, QStringLiteral("Real"));
        writer.writeAttribute(valueKey, realText(value.toDouble()));
        break;
    case QMetaType::QString:
        writer.writeAttribute(typeKey, QStringLiteral("String"));
        writer.writeAttribute(valueKey, value.toString());
        break;
    case QMetaType::QPoint: {
        const QPoint p = value.toPoint();
        writer.writeAttribute(typeKey, QStringLiteral("Point"));
        writer.writeAttribute(valueKey, QStringLiteral("%1 %2").arg(p.x()).arg(p.y()));
        break;
    }
    case QMetaType::QPointF: {
        const QPointF p = value.toPointF();
        writer.writeAttribute(typeKey, QStringLiteral("PointF"));
        writer.writeAttribute(valueKey, QStringLiteral("%1 %2")
                                            .arg(realText(double(float(p.x()))))
                                            .arg(realText(double(float(p.y())))));
        break;
    }
    case QMetaType::QRect: {
        const QRect r = value.toRect();
        writer.writeAttribute(typeKey, QStringLiteral("Rect"));
        // Width and height are written, not right and bottom, to match the QRect(x, y, w, h)
        // constructor readAt uses.
        writer.writeAttribute(
            valueKey, QStringLiteral("%1 %2 %3 %4").arg(r.left()).arg(r.top()).arg(r.width()).arg(r.height()));
        break;
    }
    case QMetaType::QColor: {
        const QColor c = value.value<QColor>();
        writer.writeAttribute(typeKey, QStringLiteral("Colour"));
        writer.writeAttribute(
            valueKey, QStringLiteral("%1 %2 %3 %4").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha()));
        break;
    }
    case QMetaType::QVariantList: {
        writer.writeAttribute(typeKey, QStringLiteral("List"));
        const QVariantList list = value.toList();
        for (const QVariant& item : list)
            writeItem(item, nullptr, writer);
        break;
    }
    case QMetaType::QVariantMap: {
        writer.writeAttribute(typeKey, QStringLiteral("Map"));
        const QVariantMap map = value.toMap();
        // QMap iterates in key order, so entries are written sorted by name.
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            writeItem(it.value(), &it.key(), writer);
        break;
    }
    default:
        break;
    }
}

QVariant readVariantXml(QXmlStreamReader& reader)
{
    // The outermost container is depth 0, so with a limit of 256 the levels 0 to 255 are read and
    // a 257th nested level raises the error.
    return readAt(reader, 0);
}
