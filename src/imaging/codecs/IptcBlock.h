#pragma once

#include <QByteArray>
#include <QtGlobal>

// Checks of the IPTC records the codec library parses (a TIFF's IPTC tag, a JPEG's Photoshop APP13
// segment) before it is handed them: its readers trust the lengths inside and read past the end of
// the block. A block that fails is kept from it; one that passes is read by it as before.

namespace iptc_block {

// IPTC-IIM records from the first tag marker (1C 02) on, as the library reads them: each a marker
// byte 1C, the record and dataset numbers and a 16-bit length (the extended form is refused), the data
// wholly inside; the records end at the end of the block or at a byte that is no marker. False as well
// when the block has no record.
bool wellFormed(const char* data, qint64 size);

// A JPEG APP13 segment: "Photoshop 3.0\0", then image resource blocks ("8BIM", a 16-bit id, a padded
// Pascal name, a 32-bit size, the data padded to even) wholly inside, up to the end or to zero
// padding; every IPTC resource (1028) among them well formed.
bool photoshopWellFormed(const QByteArray& payload);

} // namespace iptc_block
