#include "effects/HighPassFilter.h"

#include "effects/EffectPixels.h"
#include "filters/FilterProcess.h"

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

QString HighPassFilter::controls() const
{
    return QStringLiteral("FilterDialogs/HighPassControls.qml");
}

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
    const RegionWalk w = regionWalk(item->region, dst->rect());
    item->beginRows(w.rows);
    const int s = w.step;
    for (int y = w.y0; y <= w.y1; y += s) {
        if (!item->nextRow()) return;
        quint32* line = dst->scanLine(y);
        const RowReader source(item->source, y, w.x0, w.x1), blurred(src, y, w.x0, w.x1);
        for (int x = w.x0; x <= w.x1; x += s)
            line[x - dst->x] = highPassPixel(source.at(x), blurred.at(x));
    }
}
