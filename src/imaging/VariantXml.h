#pragma once

#include <QVariant>

class QXmlStreamReader;
class QXmlStreamWriter;

// The XML form of a QVariant: booleans, integers, reals, strings, points, rectangles, colours and
// lists and maps of these. A value lives in the element the caller has open: the attribute "Type"
// names its kind, scalars carry their text in "Value", lists and maps hold one child "Element" per
// item (map entries also carry "Name").
//
//   "Bool"    "True" / "False"          "Point"   "x y" (integers)
//   "Int"     decimal                   "PointF"  "x y" (each narrowed to float, 6 digits)
//   "Real"    6 significant digits      "Rect"    "left top width height"
//   "String"  the text                  "Colour"  "red green blue alpha" (0..255)
//   "List", "Map": children only
//
// Double and Float both write "Real" and read back as Double. Any other variant type writes no
// attribute; an element without a known "Type" reads back as an invalid variant.

// Largest nesting of lists and maps the reader follows; deeper documents are an error of the reader.
constexpr int maxVariantXmlDepth = 256;

// Writes value's attributes into the element the writer has open and, for a list or map, one child
// "Element" per item. Does not open or close the outer element.
void writeVariantXml(const QVariant& value, QXmlStreamWriter& writer);

// Reads the value of the element the reader stands on (its start). A scalar leaves the reader on that
// start element (the caller skips to its end); a list or map reads its children and leaves the reader
// on the element's end. Nesting deeper than maxVariantXmlDepth raises an error on the reader and
// gives an invalid variant; malformed XML leaves the reader's own error set.
QVariant readVariantXml(QXmlStreamReader& reader);
