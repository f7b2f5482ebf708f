#include "effects/UnsharpMaskFilter.h"

#include "effects/EffectPixels.h"
#include "filters/FilterProcess.h"

#include <cstdlib>

using namespace EffectPixels;

UnsharpMaskFilter::UnsharpMaskFilter()
{
    setName(tr("Sharpen"));
    setRadius(3.0f);
}

void UnsharpMaskFilter::setAmount(float value)
{
    if (!(value < m_amount || value > m_amount)) return;
    m_amount = value;
    Q_EMIT amountChanged();
    Q_EMIT parameterChanged();
}

void UnsharpMaskFilter::setThreshold(int value)
{
    if (value == m_threshold) return;
    m_threshold = value;
    Q_EMIT thresholdChanged();
    Q_EMIT parameterChanged();
}

QString UnsharpMaskFilter::controls() const
{
    return QStringLiteral("FilterDialogs/UnsharpMaskControls.qml");
}

FilterPassStatePtr UnsharpMaskFilter::preparePass(int)
{
    return std::make_shared<UnsharpPassState>(radius(), m_amount, std::clamp(m_threshold, 0, 255));
}

quint32 unsharpPixel(quint32 s, quint32 q, float amount, int threshold)
{
    const int h = std::min({threshold, 255 - threshold, 20});
    const int lo = threshold - h, hi = threshold + h;
    const int ls = lumaQuarter(s);
    const int d = ls - lumaQuarter(q);
    const int ad = std::abs(d);
    float c;
    if (ad < lo)
        c = 0.0f;
    else if (ad < hi)
        c = float(d) * (amount / float(hi - lo)) * float(ad - lo);
    else
        c = float(d) * amount;
    return recombine(correctedLuma(ls, c), s);
}

void unsharpFinish(ImageSurface* dst, FilterProcess* item, float amount, int threshold)
{
    if (item->stopRequested()) return;
    const RegionWalk w = regionWalk(item->region, dst->rect());
    // The blur's lanes came first; the finishing rows add to the same count.
    item->rowsTotal.fetch_add(w.rows, std::memory_order_relaxed);
    const int s = w.step;
    for (int y = w.y0; y <= w.y1; y += s) {
        if (!item->nextRow()) return;
        quint32* line = dst->scanLine(y);
        const RowReader source(item->source, y, w.x0, w.x1);
        for (int x = w.x0; x <= w.x1; x += s) {
            quint32& p = line[x - dst->x];
            p = unsharpPixel(source.at(x), p, amount, threshold);
        }
    }
}

void UnsharpMaskFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    GaussianBlurFilter::processTile(dst, src, item);
    if (item->pass + 1 != passCount(item->runMode)) return;
    float amount = m_amount;
    int threshold = std::clamp(m_threshold, 0, 255);
    if (const auto* state = dynamic_cast<const UnsharpPassState*>(item->passState.get())) {
        amount = state->amount;
        threshold = state->threshold;
    }
    unsharpFinish(dst, item, amount, threshold);
}
