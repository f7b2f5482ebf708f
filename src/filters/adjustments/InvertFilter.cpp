/*
 * Inverts colour channels with an XOR on packed pixels; the selection variant reuses the same tile
 * code under another name.
 */
#include "filters/adjustments/InvertFilter.h"

#include "filters/adjustments/PointKernel.h"

InvertFilter::InvertFilter() : PointFilter(tr("Invert Colour")) {}

void invertRow(const quint32* in, quint32* out, int count, int step)
{
    for (int i = 0; i < count; ++i) {
        const ptrdiff_t k = ptrdiff_t(i) * step;
        // XOR with 0xff turns each colour byte c into 255 - c and leaves the top alpha byte
        // untouched; e.g. 0x80102030 becomes 0x80efdfcf.
        out[k] = in[k] ^ 0x00ffffffu;
    }
}

void InvertFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    PointKernel::forEachRow(dst, src, item, [](const quint32* in, quint32* out, int count, int step, int, int) {
        invertRow(in, out, count, step);
    });
}

InvertSelectionFilter::InvertSelectionFilter()
{
    setName(tr("Invert Selection"));
}

bool InvertSelectionFilter::isSelectionFilter() const
{
    return true;
}
