/*
 * High Pass runs in three passes. Passes 0 and 1 are GaussianBlurFilter's blur. Pass 2 takes each
 * colour channel of the source minus the blur, offsets it by half of 255, and keeps the source
 * alpha. That pass goes row by row through the dispatched row kernels; highPassPixel is the
 * per-pixel form those kernels match.
 */
#include "effects/HighPassFilter.h"

#include "effects/DetailRows.h"
#include "effects/EffectPixels.h"
#include "filters/FilterProcess.h"

#include <algorithm>
#include <array>
#include <cmath>

using namespace EffectPixels;

HighPassFilter::HighPassFilter()
{
    setName(tr("High Pass"));
}

int HighPassFilter::passCount(int)
{
    return 3;
}

int HighPassFilter::splitMode(int pass)
{
    // The subtraction is per pixel: any split gives the same pixels, and row strips give long rows.
    return pass < 2 ? GaussianBlurFilter::splitMode(pass) : 1;
}

QString HighPassFilter::controls() const
{
    return QStringLiteral("FilterDialogs/HighPassControls.qml");
}

// Equal channels give rint(127.5) = 128 under the default rounding. A source 255 over a blur 0
// gives 382.5, which clamps to 255.
quint32 highPassPixel(quint32 s, quint32 p)
{
    quint32 out = s & 0xff000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const float sv = float((s >> shift) & 0xff), pv = float((p >> shift) & 0xff);
        const float v = std::rint(((sv - pv) / 255.0f + 0.5f) * 255.0f);
        out |= quint32(std::clamp(v, 0.0f, 255.0f)) << shift;
    }
    return out;
}

void HighPassFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    if (item->pass < 2) {
        GaussianBlurFilter::processTile(dst, src, item);
        return;
    }
    const DetailRowKernels& k = detailRowKernels();
    const RegionWalk w = regionWalk(item->region, dst->rect());
    item->beginRows(w.rows);
    const int s = w.step;
    // For x0 0, x1 10 and step 2 this gives 6 samples.
    const int count = w.x1 < w.x0 ? 0 : (w.x1 - w.x0) / s + 1;
    for (int y = w.y0; y <= w.y1; y += s) {
        if (!item->nextRow()) return;
        if (count == 0) continue;
        // Buffers 0 and 1 belong to the calling thread and are reused for its next rows.
        uint32_t* sv = detailRowBuffer(0, count);
        uint32_t* qv = detailRowBuffer(1, count);
        // The unblurred pixels come from item->source, and the blur comes from src.
        loadDetailRow(item->source, y, w.x0, s, count, sv);
        loadDetailRow(src, y, w.x0, s, count, qv);
        // The result overwrites the blur in qv, as the kernels allow.
        k.highPassRow(sv, qv, count, qv);
        // Only the grid points are written; the pixels between them keep their values.
        storeDetailRow(qv, count, s, dst, y, w.x0);
    }
}
